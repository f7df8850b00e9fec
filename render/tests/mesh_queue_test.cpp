/*
 * Drives MeshMaterial::queue with one node and one instance state, then looks at every place the
 * draw may have gone: the op array, the depth-ordered list, the edge detector's two lists, the
 * refraction queue and the glower. A table covers the combinations of opacity, alpha mode,
 * settings and pass. Three smaller tests pin the 0.98 threshold, the disabled glower and the
 * colour that MeshOutlineColour reads back through an op's argument. Material, state and node are
 * locals, while the queues are reached through globals, so the table loop resets the frame before
 * each row and unlinks its node after it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "render/tests/mesh_scene.h"

namespace render_test {
namespace {

// The part of a RenderOp that differs between rows; object and argument are the same for every row
// and are checked apart. The defaulted comparison lets whole vectors be compared, so a missing,
// extra or reordered op fails too.
struct Op {
  int32_t kind;
  uint32_t word;
  float key;
  friend bool operator==(const Op&, const Op&) = default;
};

// gtest finds this by argument-dependent lookup when a comparison fails. The word is printed in
// hex to match the table, and std::dec puts the stream back for whatever is printed next.
void PrintTo(const Op& o, std::ostream* os) {
  *os << "{.what = " << o.kind << ", .opacity = 0x" << std::hex << o.word << std::dec << ", .alpha = " << o.key << "}";
}

class MeshQueue : public MeshSceneTest {};

// One node queued for a state through one material, .mode = with two unrelated ops in the array
// before it (the shadow pass's sequence key counts them).
TEST_F(MeshQueue, OneTableOverOpacityModesSettingsAndLists) {
  // Inputs come first, then the expected results, whose defaults mean that nothing was queued, so
  // a row names only what differs. Designated initialisers must follow the declaration order,
  // which a new field has to respect.
  struct Case {
    const char* what;
    float opacity, alpha;
    uint32_t mode;
    int quality = 1;
    bool coverage = false;  // alpha to coverage detected on a multisampled buffer
    bool sorted = true;
    float refraction = 0;
    float glow = 0;
    uint32_t stateFlags = 0;
    bool shadowPass = false;
    float shadowAlpha = 0;
    // Expected ops after the two fillers. The key is the node's depth, 5, for kinds 0 and 5, its
    // negative for kind 7, and 2 in the shadow pass, where two ops are already in the array.
    std::vector<Op> ops{};
    uint32_t listedWord = 0;  // 0: not in the depth-ordered list
    // The value queue() must return: true for a listed node and for a kind 7 op, false for the
    // rest, refraction included.
    bool sortedEntry = false;
    int outlined = 0, masked = 0;
    uint32_t listWord = 0;
    uint32_t refractionWord = 0;
    // The node's own flags once collected: the draw's word with 0x20 added, so word 1 gives 0x21
    // and the coverage word 0x80 gives 0xA0.
    uint32_t glowFlags = 0;  // 0: not a glow node
  } cases[] = {
      {.what = "opaque at alpha 0.99", .opacity = 1, .alpha = 0.99f, .mode = 0, .ops = {{0, 1, 5}}},
      {.what = "alpha 0.98 takes the depth pass first", .opacity = 1, .alpha = 0.98f, .mode = 0, .listedWord = 0x5008, .sortedEntry = true},
      {.what = "unsorted two-pass op", .opacity = 1, .alpha = 0.98f, .mode = 0, .sorted = false, .ops = {{7, 0x5008, -5}}, .sortedEntry = true},
      {.what = "mode 1 transparent", .opacity = 1, .alpha = 0.5f, .mode = 1, .listedWord = 0x500A, .sortedEntry = true},
      {.what = "mode 2 transparent", .opacity = 0.5f, .alpha = 1, .mode = 2, .listedWord = 0x100C, .sortedEntry = true},
      {.what = "mode 3 always blended", .opacity = 1, .alpha = 1, .mode = 3, .listedWord = 0x10, .sortedEntry = true},
      {.what = "mode 1 opaque", .opacity = 1, .alpha = 1, .mode = 1, .ops = {{0, 2, 5}}},
      {.what = "mode 2 at quality 0", .opacity = 1, .alpha = 1, .mode = 2, .quality = 0, .ops = {{0, 2, 5}}},
      {.what = "mode 2 with coverage", .opacity = 1, .alpha = 1, .mode = 2, .quality = 2, .coverage = true, .ops = {{5, 0x80, 5}}},
      {.what = "mode 2 at quality 2 without coverage", .opacity = 1, .alpha = 1, .mode = 2, .quality = 2, .ops = {{7, 0x100C, -5}},
       .sortedEntry = true},
      {.what = "mode 2 at quality 1", .opacity = 1, .alpha = 1, .mode = 2, .quality = 1, .ops = {{7, 0x100C, -5}}, .sortedEntry = true},
      {.what = "below 0.01 queues nothing", .opacity = 1, .alpha = 0.009f, .mode = 0},
      {.what = "shadow pass uses the shadow alpha", .opacity = 1, .alpha = 0.009f, .mode = 0, .shadowPass = true, .shadowAlpha = 0.5f,
       .ops = {{0, 1, 2}}},
      {.what = "shadow pass below 0.01", .opacity = 1, .alpha = 0.005f, .mode = 0, .shadowPass = true, .shadowAlpha = 0.005f},
      {.what = "shadow pass ignores the mode and lists", .opacity = 1, .alpha = 0.5f, .mode = 3, .stateFlags = 3, .shadowPass = true,
       .ops = {{0, 1, 2}}},
      {.what = "refraction, opaque", .opacity = 1, .alpha = 1, .mode = 0, .refraction = 0.5f, .refractionWord = 1},
      {.what = "refraction, transparent", .opacity = 1, .alpha = 0.9f, .mode = 0, .refraction = 0.5f, .refractionWord = 0x1009},
      {.what = "refraction, mode 1 transparent", .opacity = 1, .alpha = 0.9f, .mode = 1, .refraction = 0.5f, .refractionWord = 0x100A},
      {.what = "refraction, mode 3", .opacity = 1, .alpha = 0.9f, .mode = 3, .refraction = 0.5f, .refractionWord = 0x10},
      {.what = "refraction unsorted draws as usual", .opacity = 1, .alpha = 1, .mode = 0, .sorted = false, .refraction = 0.5f,
       .ops = {{0, 1, 5}}},
      {.what = "glow, mode 0", .opacity = 1, .alpha = 1, .mode = 0, .glow = 1, .ops = {{0, 1, 5}}, .glowFlags = 0x21},
      {.what = "glow, mode 1", .opacity = 1, .alpha = 1, .mode = 1, .glow = 1, .ops = {{0, 2, 5}}, .glowFlags = 0x22},
      {.what = "glow with coverage", .opacity = 1, .alpha = 1, .mode = 2, .quality = 2, .coverage = true, .glow = 1,
       .ops = {{5, 0x80, 5}}, .glowFlags = 0xA0},
      {.what = "glow unsorted", .opacity = 1, .alpha = 1, .mode = 0, .sorted = false, .glow = 1, .ops = {{0, 1, 5}}},
      {.what = "outlined", .opacity = 1, .alpha = 1, .mode = 0, .stateFlags = 1, .ops = {{0, 1, 5}}, .outlined = 1, .listWord = 1},
      {.what = "masked", .opacity = 1, .alpha = 1, .mode = 1, .stateFlags = 2, .ops = {{0, 2, 5}}, .masked = 1, .listWord = 2},
      {.what = "outlined and masked", .opacity = 1, .alpha = 1, .mode = 0, .stateFlags = 3, .ops = {{0, 1, 5}}, .outlined = 1, .masked = 1,
       .listWord = 1},
      {.what = "lists need opacity above 0.5", .opacity = 1, .alpha = 0.5f, .mode = 0, .stateFlags = 3, .listedWord = 0x5008,
       .sortedEntry = true},
      {.what = "lists need sorted submission", .opacity = 1, .alpha = 1, .mode = 0, .sorted = false, .stateFlags = 3, .ops = {{0, 1, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetMeshFrame();
    MeshMaterial m;
    m.opacity = c.opacity;
    m.alphaMode = c.mode;
    m.glowIntensity = c.glow;
    MeshInstanceState state;
    state.alpha = c.alpha;
    // In the shadow pass either alpha can be enough: 0.009 with a shadow alpha of 0.5 queues, so
    // does 0.5 with 0, but 0.005 for both does not.
    state.shadowAlpha = c.shadowAlpha;
    state.refractionStrength = c.refraction;
    state.flags = c.stateFlags;
    appliedSettings().ptransparencyQuality = c.quality;
    // Both the mode and the sample count are written on every row, in either direction, so that a
    // coverage row does not affect the next one.
    alphaToCoverageMode = c.coverage ? kAlphaToCoverageDirect : kAlphaToCoverageNone;
    g_renderDevice.presentParameters.multiSampleType = c.coverage ? 4 : 0;
    g_renderDevice.sortedSubmission = c.sorted;
    g_renderDevice.passFlags = c.shadowPass ? kPassShadowMap : 0;
    SubMesh drawable;
    RenderQueueNode node;
    node.object = &drawable;
    node.argument = reinterpret_cast<uintptr_t>(&state);
    node.depth = 5;
    NewRenderOp(RenderOps()) = RenderOp{1, 0, 0, nullptr, 0};
    NewRenderOp(RenderOps()) = RenderOp{1, 0, 0, nullptr, 0};

    EXPECT_EQ(m.queue(node, state), c.sortedEntry);

    std::vector<Op> ops;
    // Starts at 2 to skip the fillers.
    for (int i = 2; i < RenderOps().count(); ++i) {
      const RenderOp& op = RenderOps()[i];
      EXPECT_EQ(op.object, &drawable);
      EXPECT_EQ(op.argument, node.argument);
      ops.push_back({op.kind, op.flags, op.sortKey});
    }
    EXPECT_EQ(ops, c.ops);
    EXPECT_EQ(g_renderListHead == &node, c.listedWord != 0);
    if (c.listedWord) {
      // The table leaves out the listed bit, which is added here.
      EXPECT_EQ(node.flags, c.listedWord | kRenderQueueListed);
    }
    const AdvancedEdgeDetector& d = GetAdvancedEdgeDetector();
    ASSERT_EQ(d.outlined.count(), c.outlined);
    ASSERT_EQ(d.masked.count(), c.masked);
    for (const Array<RenderOp>* list : {&d.outlined, &d.masked}) {
      for (const RenderOp& op : *list) {
        EXPECT_EQ(op.flags, c.listWord);
        EXPECT_EQ(op.object, &drawable);
        EXPECT_EQ(op.argument, node.argument);
      }
    }
    // Fatal on a mismatch, because element 0 is read next.
    ASSERT_EQ(RefractionQueue().count(), c.refractionWord ? 1 : 0);
    if (c.refractionWord) {
      EXPECT_EQ(RefractionQueue()[0].flags, c.refractionWord);
      EXPECT_EQ(RefractionQueue()[0].object, &drawable);
    }
    ASSERT_EQ(GetGlower().nodes.count(), c.glowFlags ? 1 : 0);
    if (c.glowFlags) {
      EXPECT_EQ(GetGlower().nodes[0], &node);
      EXPECT_EQ(node.flags, c.glowFlags);
    }
    // The node dies at the end of this iteration, so the list must not keep its address.
    RemoveFromRenderQueue(node);
  }
}

TEST_F(MeshQueue, ThresholdsAreSinglePrecision) {
  // 0.98f is a little above the double 0.98: an instance at alpha 0.98 is transparent.
  MeshMaterial m;
  MeshInstanceState state;
  // Compared as a double, 0.98f would exceed 0.98 and count as opaque, giving word 1 instead of
  // 0x5008.
  state.alpha = 0.98f;
  // Unsorted, the two-pass draw goes into the op array, where its word can be read at index 0.
  g_renderDevice.sortedSubmission = false;
  SubMesh drawable;
  RenderQueueNode node;
  node.object = &drawable;
  m.queue(node, state);
  ASSERT_EQ(RenderOps().count(), 1);
  EXPECT_EQ(RenderOps()[0].flags, 0x5008u);
}

TEST_F(MeshQueue, TheGlowerOffCollectsNoNode) {
  MeshMaterial m;
  m.glowIntensity = 1;
  MeshInstanceState state;
  // Unsorted submission collects no glow node either, so it is on here to leave the glower's
  // switch as the only cause.
  g_renderDevice.sortedSubmission = true;
  GetGlower().enabled = false;
  SubMesh drawable;
  RenderQueueNode node;
  node.object = &drawable;
  m.queue(node, state);
  EXPECT_EQ(GetGlower().nodes.count(), 0);
  EXPECT_EQ(node.flags, 0u);
}

TEST_F(MeshQueue, OutlineColourIsTheStatesForSubMeshOpsOnly) {
  MeshInstanceState state;
  state.unlitColour = 0x80112233u;
  SubMesh drawable;
  EXPECT_EQ(MeshOutlineColour(RenderOp{0, reinterpret_cast<uintptr_t>(&state), 0, &drawable, 1}),
            0x80112233u);
  // An object that is not a SubMesh. Its op still carries a valid state with a colour, so the 0
  // must come from the object's type.
  struct Other final : RenderObject {
    void render(uintptr_t, uint32_t) override {}
  } other;
  EXPECT_EQ(MeshOutlineColour(RenderOp{0, reinterpret_cast<uintptr_t>(&state), 0, &other, 1}), 0u);
  // A null argument gives 0 even for a sub-mesh.
  EXPECT_EQ(MeshOutlineColour(RenderOp{0, 0, 0, &drawable, 1}), 0u);
}

}  // namespace
}  // namespace render_test
