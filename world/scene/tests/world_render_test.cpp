/*
 * Exercises the helpers behind a render pass: the draw-operation sort, the linked depth list, the
 * haze polygon, the render-environment swap and the choice and packing of mesh lights. The sort
 * and the haze are compared with a second computation made here, the rest with literal results.
 * Much of the state is global (the list head and tail, the view, the operations, the shadows, the
 * visible lights, the current World), so a test sets what it needs first and puts back or clears
 * what would otherwise point at its locals.
 */
#include "world/scene/world_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "world/scene/world.h"
#include "world/terrain/terrain.h"

namespace {

// ---- The sort of the draw operations -----------------------------------------------------

TEST(SortRenderOps, OrdersByClassThenKeyLikeStdSort) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int size : {0, 1, 2, 3, 17, 64, 500}) {
    Array<RenderOp> ops;
    std::vector<std::pair<int32_t, float>> expected;
    for (int i = 0; i < size; ++i) {
      // Few classes and keys, so equal entries are common.
      const RenderOp op{static_cast<int32_t>(random() % 9), static_cast<uint32_t>(i),
                        static_cast<float>(random() % 7) - 3.0f, nullptr, 0};
      ops.push(op);
      // Pairs compare by first and then second, which is the order wanted from the sort: class
      // first, key second.
      expected.emplace_back(op.kind, op.sortKey);
    }
    sortRenderOps(ops, 0, ops.count());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(ops.count(), size);
    // Entries with equal class and key may come out in either order, so the insertion indices held
    // in argument are checked as a set and not by position.
    std::vector<uint32_t> arguments;
    for (int i = 0; i < size; ++i) {
      EXPECT_EQ(ops[i].kind, expected[i].first) << size << " at " << i;
      EXPECT_EQ(ops[i].sortKey, expected[i].second) << size << " at " << i;
      arguments.push_back(ops[i].argument);
    }
    // Every entry is still there once.
    std::sort(arguments.begin(), arguments.end());
    for (int i = 0; i < size; ++i) EXPECT_EQ(arguments[i], static_cast<uint32_t>(i));
  }
}

TEST(SortRenderOps, SortsOnlyTheRange) {
  Array<RenderOp> ops;
  for (int32_t k : {9, 8, 3, 1, 2, 0}) ops.push(RenderOp{k, 0, 0, nullptr, 0});
  // The range is half-open: positions 1 to 4 become 1, 2, 3, 8, while the 9 in front and the 0
  // behind stay, although a full sort would move both.
  sortRenderOps(ops, 1, 5);
  const int32_t expected[] = {9, 1, 2, 3, 8, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ops[i].kind, expected[i]);
}

// ---- The depth-ordered list ------------------------------------------------------------

class Drawn : public RenderObject {
 public:
  explicit Drawn(int id) : id(id) {}
  // Nothing is drawn by these tests; the override just makes the class concrete.
  void render(uintptr_t, uint32_t) override {}
  int id;
};

struct Entry {
  float depth;
  Rect16 rect;
  // The default lets a case give depth and rectangle alone, as {1, a}, for an entry that survives
  // pruning.
  bool submitted = true;
};

// Links the entries in the given order (head first), stamping the submitted ones with
// frame 5, and returns the ids in list order after pruning and one reordering pass.
std::vector<int> Reordered(const std::vector<Entry>& entries, std::vector<Drawn*>& objects) {
  // The globals are overwritten without unlinking anything, so the list must hold no live nodes on
  // entry.
  g_renderListHead = g_renderListTail = nullptr;
  RenderQueueNode* last = nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto* o = new Drawn(static_cast<int>(i) + 1);
    // The nodes lie inside the objects and stay linked after the return, so the caller must keep
    // the objects until it has finished with the list and then delete them.
    objects.push_back(o);
    RenderQueueNode& n = o->queueNode;
    n.depth = entries[i].depth;
    n.screenRect = entries[i].rect;
    n.flags = kRenderQueueListed;
    n.frameStamp = entries[i].submitted ? 5 : 4;
    // The first node goes into the global head, each later one into its predecessor's next.
    n.prev = last;
    (last ? last->next : g_renderListHead) = &n;
    last = &n;
  }
  g_renderListTail = last;
  // Pruning comes first because reordering compares neighbours: in 1, 2 (stale), 3 the entries 1
  // and 3 become adjacent once 2 has gone, and can then change places.
  PruneRenderList(5);
  // One pass has to be enough to turn depths 1, 2, 3 into 3, 2, 1, so an entry can move by more
  // than one place.
  ReorderRenderList();
  std::vector<int> ids;
  for (RenderQueueNode* n = g_renderListHead; n; n = n->next) {
    ids.push_back(static_cast<Drawn*>(n->object)->id);
    if (n->next) {
      // The walk follows next alone, so this is what catches a swap or removal that left a prev
      // link behind.
      EXPECT_EQ(n->next->prev, n);
    }
  }
  EXPECT_EQ(g_renderListTail ? g_renderListTail->next : nullptr, nullptr);
  return ids;
}

TEST(DepthOrderedList, ReordersOnlyDisjointNeighboursAndDropsStaleEntries) {
  const Rect16 a{0, 0, 10, 10}, b{20, 0, 30, 10}, c{40, 0, 50, 10};
  const Rect16 touchingA{10, 10, 20, 20};  // shares the corner (10, 10) with a
  const Rect16 overlapsA{5, 5, 15, 15};
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    // Ids count from 1 in entry order, so {3, 1} means the third entry followed by the first. The
    // larger depth comes first where the rectangles allow it.
    std::vector<int> expected;
  } cases[] = {
      {"three disjoint, keys 1 2 3", {{1, a}, {2, b}, {3, c}}, {3, 2, 1}},
      {"overlapping never swapped", {{1, a}, {2, overlapsA}}, {1, 2}},
      {"touching edges overlap", {{1, a}, {2, touchingA}}, {1, 2}},
      {"already descending", {{3, a}, {2, b}, {1, c}}, {1, 2, 3}},
      {"equal keys kept", {{2, a}, {2, b}}, {1, 2}},
      {"stale entry dropped", {{1, a}, {2, b, false}, {3, c}}, {3, 1}},
      {"only stale", {{1, a, false}}, {}},
  };
  for (const Case& k : cases) {
    std::vector<Drawn*> objects;
    EXPECT_EQ(Reordered(k.entries, objects), k.expected) << k.name;
    for (size_t i = 0; i < objects.size(); ++i) {
      // A dropped node must lose its listed flag as well as its links, or its object would still
      // count as queued.
      const bool listed = objects[i]->queueNode.flags & kRenderQueueListed;
      EXPECT_EQ(listed, k.entries[i].submitted) << k.name << " entry " << i;
      if (!listed) {
        EXPECT_EQ(objects[i]->queueNode.next, nullptr);
      }
    }
    // Deleting the objects must also take their nodes off the list, since the head is expected to
    // be null afterwards.
    for (Drawn* o : objects) delete o;
    EXPECT_EQ(g_renderListHead, nullptr) << k.name;
  }
}

// ---- Horizon haze --------------------------------------------------------------------------

// Double-precision reference: clip to z <= L + h, split at L, start at the first vertex
// within 0.001 of L, alpha clamp(1 - (z - L) / h, 0, 1).
struct D3 {
  double x, y, z;
};
// Both passes walk the closed polygon along edges from the previous vertex to the current one,
// beginning with the edge from the last vertex to the first. For z from -40 to 60 with level 0 and
// height 20, the clip replaces the two upper corners by points at z 20, and the split adds two
// points at z 0, giving 6 vertices.
std::vector<std::pair<D3, double>> ReferenceHaze(const D3 in[4], double level, double height) {
  const double top = level + height;
  std::vector<D3> clipped;
  for (int i = 0; i < 4; ++i) {
    const D3& prev = in[(i + 3) % 4];
    const D3& cur = in[i];
    const double m = prev.z - top, o = cur.z - top;
    // Runs just for edges whose ends are at least 0.001 apart in z, so the division is never by
    // zero. The z is set to top directly and carries no rounding.
    auto cross = [&] {
      const double t = (top - prev.z) / (cur.z - prev.z);
      return D3{prev.x + t * (cur.x - prev.x), prev.y + t * (cur.y - prev.y), top};
    };
    if (o <= 0) {
      if (m >= 0.001) clipped.push_back(cross());
      clipped.push_back(cur);
    } else if (m <= -0.001) {
      clipped.push_back(cross());
    }
  }
  std::vector<D3> split;
  // Adding n before subtracting 1 keeps the unsigned index from wrapping at i = 0. With n zero the
  // loop is skipped, and so is the modulo.
  const size_t n = clipped.size();
  for (size_t i = 0; i < n; ++i) {
    const D3& prev = clipped[(i + n - 1) % n];
    const D3& cur = clipped[i];
    const double m = prev.z - level, o = cur.z - level;
    // The product is negative only with the ends strictly on opposite sides. A vertex exactly on
    // the level gives 0, so no duplicate is inserted beside it.
    if (m * o < 0) {
      const double t = (level - prev.z) / (cur.z - prev.z);
      split.push_back({prev.x + t * (cur.x - prev.x), prev.y + t * (cur.y - prev.y), level});
    }
    split.push_back(cur);
  }
  std::vector<std::pair<D3, double>> out;
  if (split.size() < 3) return out;
  size_t start = 0;
  for (size_t i = 0; i < split.size(); ++i) {
    if (std::fabs(split[i].z - level) <= 0.001) {
      start = i;
      break;
    }
  }
  for (size_t i = 0; i < split.size(); ++i) {
    // Rotating the start keeps the cyclic order, so the outline is unchanged and only the fan's
    // first vertex differs.
    const D3& p = split[(start + i) % split.size()];
    // With level 0 and height 20, z 10 gives 0.5 and z 20 gives 0; below the level the value would
    // exceed 1 and is clamped.
    out.push_back({p, std::clamp(1.0 - (p.z - level) / height, 0.0, 1.0)});
  }
  return out;
}

TEST(HorizonHaze, MatchesADoublePrecisionEvaluation) {
  struct Case {
    const char* name;
    float bottom, top;  // z of the far plane's lower and upper edge
    // A literal count, so that the test fails even if both computations make the same mistake in
    // the number of vertices.
    size_t vertices;
  } cases[] = {
      {"entirely above L + h", 120, 200, 0},
      {"entirely below L", -50, -5, 4},
      {"crossing both planes", -40, 60, 6},
      {"from L to inside the band", 0, 10, 4},
      {"crossing only L + h", 5, 40, 4},
  };
  const float level = 0, height = 20;
  for (const Case& k : cases) {
    const Vect3f corners[4] = {{-100, 500, k.bottom}, {100, 500, k.bottom}, {100, 500, k.top},
                               {-100, 500, k.top}};
    const D3 dcorners[4] = {{-100, 500, k.bottom}, {100, 500, k.bottom}, {100, 500, k.top},
                            {-100, 500, k.top}};
    HazeVertex out[32];
    const int n = BuildHorizonHaze(corners, level, height, out, 32);
    const auto expected = ReferenceHaze(dcorners, level, height);
    // Must stop the test on a mismatch, because the loop below indexes the reference with the
    // tested function's count.
    ASSERT_EQ(static_cast<size_t>(n), expected.size()) << k.name;
    EXPECT_EQ(expected.size(), k.vertices) << k.name;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(out[i].position.x, expected[i].first.x, 1e-3) << k.name << " " << i;
      EXPECT_NEAR(out[i].position.z, expected[i].first.z, 1e-3) << k.name << " " << i;
      EXPECT_NEAR(out[i].alpha, expected[i].second, 1e-5) << k.name << " " << i;
    }
    // Selects the case wholly below the level, the one four-vertex case whose top (-5) is under 0;
    // the haze there is at full strength, without tolerance.
    if (k.vertices == 4 && k.top < level) {
      for (int i = 0; i < n; ++i) EXPECT_EQ(out[i].alpha, 1.0f) << k.name;
    }
  }
}

TEST(HorizonHaze, FanStartsAtTheFirstVertexOnTheWaterLevel) {
  // Crossing L: the split inserts points on L; the fan starts at the first of them.
  const Vect3f corners[4] = {{-1, 5, -10}, {1, 5, -10}, {1, 5, 10}, {-1, 5, 10}};
  HazeVertex out[32];
  const int n = BuildHorizonHaze(corners, 0, 50, out, 32);
  // Nothing reaches z 50, so no corner is clipped. The two side edges cross z 0, and the order is
  // (-1, 0), (-1, -10), (1, -10), (1, 0), (1, 10), (-1, 10) in x and z.
  ASSERT_EQ(n, 6);
  EXPECT_NEAR(out[0].position.z, 0, 1e-6);
  EXPECT_NEAR(out[0].position.x, -1, 1e-6);  // on the closing edge (-1, 10) .. (-1, -10)
  EXPECT_EQ(out[1].position.z, -10);
  EXPECT_NEAR(out[3].position.z, 0, 1e-6);
  EXPECT_NEAR(out[3].position.x, 1, 1e-6);
  // No vertex on L: the fan starts at vertex 0.
  const Vect3f high[4] = {{-1, 5, 3}, {1, 5, 3}, {1, 5, 9}, {-1, 5, 9}};
  ASSERT_EQ(BuildHorizonHaze(high, 0, 50, out, 32), 4);
  EXPECT_EQ(out[0].position.x, -1);
  EXPECT_EQ(out[0].position.z, 3);
}

// ---- Render environment ---------------------------------------------------------------------

TEST(RenderEnvironment, SwappingTwiceRestoresCameraAndOperations) {
  g_renderView = RenderView{};
  g_renderView.view.m[3][0] = 7;
  g_renderView.frustum.planes[2] = Vec4f{1, 2, 3, 4};
  RenderOps().clear();
  RenderOps().push(RenderOp{3, 1, 2, nullptr, 0});

  GetShadows().extent = 12;
  RenderEnvironment env;
  env.view.view.m[3][0] = -1;
  env.ops.push(RenderOp{5, 0, 0, nullptr, 0});
  env.ops.push(RenderOp{6, 0, 0, nullptr, 0});
  // Exchanges the global view, operations and shadows with those in env, so env now holds what was
  // current and a second swap with the same object brings it back.
  World::swapRenderEnvironment(env);
  EXPECT_EQ(g_renderView.view.m[3][0], -1);
  EXPECT_EQ(RenderOps().count(), 2);
  EXPECT_EQ(env.view.frustum.planes[2].z, 3);
  // Nothing here sets env's extent, so 30 is the value a new environment starts with.
  EXPECT_EQ(GetShadows().extent, 30);
  EXPECT_EQ(env.shadows.extent, 12);
  World::swapRenderEnvironment(env);
  EXPECT_EQ(g_renderView.view.m[3][0], 7);
  EXPECT_EQ(g_renderView.frustum.planes[2].w, 4);
  ASSERT_EQ(RenderOps().count(), 1);
  EXPECT_EQ(RenderOps()[0].kind, 3);
  EXPECT_EQ(env.ops.count(), 2);
  EXPECT_EQ(GetShadows().extent, 12);
  EXPECT_EQ(env.shadows.extent, 30);
  // Swapping in a new Shadows keeps the extent of 12 from reaching later tests; the used one is
  // destroyed with this local.
  Shadows fresh;
  GetShadows().swap(fresh);
  RenderOps().clear();
  g_renderView = RenderView{};
}

}  // namespace

// The mesh renderer's light selection over the current World's terrain: the sphere alone
// without a box, the box's reach with one, the caller's maximum, and nothing without a
// World or a terrain; the upload packs the selected lights into the point-light constants.
TEST(MeshLights, SelectionFollowsTheCurrentWorldsVisibleLights) {
  PointLight lights[3];
  lights[0].centre = {0, 0, 0};
  lights[0].radius = 2;
  lights[1].centre = {10, 0, 0};
  lights[1].radius = 4;
  lights[2].centre = {100, 0, 0};  // out of reach of the sphere
  lights[2].radius = 1;
  for (int i = 0; i < 3; ++i) {
    lights[i].colour[0] = 0.5f + float(i);
    lights[i].colour[1] = 0.25f;
    lights[i].colour[2] = 1;
  }
  VisibleLights().clear();
  // The list holds pointers to this local array, so it is cleared again before the test ends.
  for (PointLight& l : lights) VisibleLights().push(&l);

  // Light 0 is 4 from the centre with a combined reach of 7, light 1 is 6 away with 9, and light 2
  // is 96 away with 6, so two are selected. The box then excludes light 1, whose centre is 9 from
  // its nearest face.
  const BoundingSphere sphere{{4, 0, 0}, 5};
  const Aabb nearFirst{{-1, -1, -1}, {1, 1, 1}};  // more than 4 from light 1's centre
  ASSERT_EQ(g_currentWorld, nullptr);
  EXPECT_EQ(SelectMeshLights(sphere, nullptr, 12), 0);
  World w;
  g_currentWorld = &w;
  EXPECT_EQ(SelectMeshLights(sphere, nullptr, 12), 0);  // no terrain
  w.terrain = new Terrain();
  struct Case {
    const Aabb* box;
    int32_t max;
    int32_t expected;
  } cases[] = {{nullptr, 12, 2}, {&nearFirst, 12, 1}, {nullptr, 1, 1}, {nullptr, 0, 0}, {nullptr, 40, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "box " << (c.box != nullptr) << " max " << c.max);
    EXPECT_EQ(SelectMeshLights(sphere, c.box, c.max), c.expected);
  }

  // Packing: positions with w 1, scaled colours with w 0, 1 / r^2 by component.
  PointLight* selected[2] = {&lights[0], &lights[1]};
  const float scale[3] = {2, 4, 1};
  PointLightConstants c;
  PackPointLightConstants(scale, 2, selected, c);
  const float position1[4] = {10, 0, 0, 1};
  // Light 1's colour (1.5, 0.25, 1) times the scale (2, 4, 1). These values are exact in binary,
  // which allows comparison without a tolerance.
  const float colour1[4] = {3, 1, 1, 0};
  const float radii[4] = {0.25f, 1.0f / 16, 0, 0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(c.positions[1][k], position1[k]);
    EXPECT_EQ(c.colours[1][k], colour1[k]);
    EXPECT_EQ(c.radii[0][k], radii[k]);
    // The slot after the last selected light must read as zero.
    EXPECT_EQ(c.positions[2][k], 0.0f);
  }
  // Light 5 lands in component 1 of the second radius register.
  PointLight* six[6];
  for (PointLight*& p : six) p = &lights[1];
  PackPointLightConstants(scale, 6, six, c);
  // Four lights share a register: light 5 falls in register 5 / 4 = 1, component 5 % 4 = 1. The
  // next component belongs to no light and stays 0.
  EXPECT_EQ(c.radii[1][1], 1.0f / 16);
  EXPECT_EQ(c.radii[1][2], 0.0f);

  g_currentWorld = nullptr;
  VisibleLights().clear();
}
