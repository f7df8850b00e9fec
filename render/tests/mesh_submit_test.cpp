/*
 * Checks what submitting a placed mesh leaves behind for the frame: ops in the array, nodes in the
 * depth-ordered list, shadow casters and reflected objects. A test builds a fixture with boxes at
 * chosen places in the scene's view, sets the globals, materials and state that steer the choice,
 * submits, and reads the lists back. The lists are global and keep growing, so a test that counts
 * entries again after another submit calls resetMeshFrame first. Entries refer to sub-meshes,
 * states and queue nodes by address, which is why the checks compare pointers and the placed mesh
 * has to outlive them.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "render/tests/mesh_scene.h"

namespace render_test {
namespace {

// A static mesh of two sub-meshes: one near the origin, one at x = 300 (out of view).
MeshFixture twoBoxes(float sphereRadius = 400) {
  // The default radius of 400 encloses both boxes, so the sphere lets the mesh through and the
  // sub-mesh corners decide. The second box starts at x = 300, which lands at 300 / 100 = 3 on
  // screen, past the edge at 1.
  MeshFixture f;
  f.sphere = std::vector<float>{0, 0, 0, sphereRadius};
  f.subMeshes = std::vector<SubMeshFixture>{boxedSubMesh({-1, -1, -1, 1, 1, 1}),
                                            boxedSubMesh({300, 0, 0, 301, 1, 1})};
  return f;
}

// A skinned mesh of two sub-meshes (bones "a" and "b") on the skeleton "skel".
MeshFixture skinnedBoxes() {
  MeshFixture f;
  f.sphere = std::vector<float>{1000, 1000, 1000, 1};  // out of view: not what decides
  SubMeshFixture near = skinnedSubMesh({{"a"}, {"b"}}, 2);
  near.box = std::vector<float>{-1, -1, -1, 1, 1, 1};
  SubMeshFixture far = skinnedSubMesh({{"a"}, {"b"}}, 2);
  // Same place as the far box of the static mesh, so one sub-mesh stays and one goes. The mesh
  // sphere at (1000, 1000, 1000) would reject both if it were consulted.
  far.box = std::vector<float>{300, 0, 0, 301, 1, 1};
  f.subMeshes = std::vector<SubMeshFixture>{near, far};
  f.skeleton = "skel";
  return f;
}

// Turns sorted submission on for the tests below. It has to follow the base SetUp, which replaces
// g_renderDevice with a fresh one and would wipe the setting.
class MeshSubmit : public MeshSceneTest {
 public:
  void SetUp() override {
    MeshSceneTest::SetUp();
    g_renderDevice.sortedSubmission = true;
  }
  std::vector<const RenderOp*> opsOf(const RenderObject* object) {
    std::vector<const RenderOp*> out;
    for (const RenderOp& op : RenderOps()) {
      if (op.object == object) out.push_back(&op);
    }
    return out;
  }
};

TEST_F(MeshSubmit, StaticMeshCulledBySphereThenBySubMeshCorners) {
  PlacedMesh placed(twoBoxes());
  EXPECT_TRUE(placed.submit());
  ASSERT_EQ(RenderOps().count(), 1);
  EXPECT_EQ(RenderOps()[0].object, placed.mesh->subMeshes[0].get());
  EXPECT_EQ(RenderOps()[0].argument, reinterpret_cast<uintptr_t>(&placed.state));

  resetMeshFrame();
  // Radius 1 at z = 500 has depth (500 + 100) / 200 = 3, outside the view, so the mesh is refused
  // as a whole and submit returns false. The default radius of 400 would still reach back to z =
  // 100, the edge of the view.
  PlacedMesh small(twoBoxes(1), translation4(0, 0, 500));
  EXPECT_FALSE(small.submit());
  EXPECT_EQ(RenderOps().count(), 0);
}

TEST_F(MeshSubmit, SkinnedMeshCulledByItsAnimatedBoxes) {
  PlacedMesh placed(skinnedBoxes());
  fakes.block("skel")->markLoaded();
  EXPECT_TRUE(placed.submit());
  ASSERT_EQ(RenderOps().count(), 1);
  EXPECT_EQ(RenderOps()[0].object, placed.mesh->subMeshes[0].get());

  resetMeshFrame();
  // A new frame number, so that bounds kept for the frame just submitted cannot stand in for those
  // of the moved mesh.
  ++g_renderDevice.frameCounter;
  placed.state.world = translation4(0, 0, 500);  // every box out of view
  EXPECT_FALSE(placed.submit());
  EXPECT_EQ(RenderOps().count(), 0);
}

TEST_F(MeshSubmit, ShadowPassListsCastersAndSkipsNonCasters) {
  MeshFixture f;
  f.sphere = std::vector<float>{0, 0, 0, 50};
  f.subMeshes = std::vector<SubMeshFixture>{boxedSubMesh({-1, -1, -1, 1, 1, 1}, 0),
                                            boxedSubMesh({2, 2, 2, 3, 3, 3}, 1)};
  PlacedMesh placed(f, translation4(10, 0, 0));
  // PlacedMesh already holds one material, so this one gets index 1, the index the second box
  // uses. That box is in view too, at x from 12 to 13, so only the material's flag can keep it out
  // of the casters and the ops.
  placed.materials.push_back(meshMaterial());
  placed.material(1).flags = MeshMaterial::kCastsNoShadow;
  g_renderDevice.passFlags = kPassShadowMap;
  EXPECT_TRUE(placed.submit());
  ASSERT_EQ(world.casters.size(), 1u);
  // Corner 0 is the box's minimum and corner 7 its maximum, already in world space: -1 + 10 = 9
  // and 1 + 10 = 11.
  EXPECT_FLOAT_EQ(world.casters[0][0].x, 9);
  EXPECT_FLOAT_EQ(world.casters[0][7].x, 11);
  EXPECT_FLOAT_EQ(world.casters[0][7].z, 1);
  ASSERT_EQ(RenderOps().count(), 1);
  EXPECT_EQ(RenderOps()[0].object, placed.mesh->subMeshes[0].get());
  EXPECT_EQ(RenderOps()[0].flags, 1u);
  EXPECT_EQ(placed.state.waterArea, nullptr);  // no water in the shadow pass
}

// A skinned caster reports the box it draws within: its bones' boxes under the pose it is
// drawn with, placed by the world matrix. Its running animation's box, built from the
// keys alone (here an identity key, where the pose stands the bone on a rest offset of 3
// up), lies beside it and still decides the culling.
TEST_F(MeshSubmit, ShadowPassSkinnedCasterReportsWhereItsPoseDrawsIt) {
  MeshFixture f;
  f.sphere = std::vector<float>{0, 0, 0, 50};
  SubMeshFixture body = skinnedSubMesh({{"a", {-1, -1, 0, 1, 1, 2}}}, 1);
  body.box = std::vector<float>{-1, -1, 0, 1, 1, 2};
  f.subMeshes = std::vector<SubMeshFixture>{body};
  f.skeleton = "skel";
  PlacedMesh placed(f, translation4(10, 0, 0));
  FakeAnimBlock* block = fakes.block("skel");
  block->bones = {"a"};
  block->animations = 1;
  block->frames = {0};
  block->tracks[{0, 0}].keys = {DualQuat{}};
  block->markLoaded();
  // The PlacedMesh constructor ran this before the block had its bones, its animation and its
  // loaded mark, so it is run again for the state to take them in.
  placed.state.initSubMeshes(*placed.mesh);
  auto& composer = static_cast<FakeComposer&>(*placed.state.composer);
  composer.setAnimBlock(block);
  composer.running = {0};
  DualQuat up;  // 3 up: the dual part is half the translation
  up.dz = 1.5f;
  composer.poseData = {up};
  g_renderDevice.passFlags = kPassShadowMap;
  EXPECT_TRUE(placed.submit());
  ASSERT_EQ(world.casters.size(), 1u);
  // Starts as a point at corner 0 and grows by all eight corners, so the check does not depend on
  // the corners' order.
  Aabb reported{world.casters[0][0], world.casters[0][0]};
  for (const Vect3f& c : world.casters[0]) GrowBoxByPoint(reported, c);
  // The bone's box is z 0 to 2; the pose lifts it by 3 to z 3 to 5, and the world matrix moves x
  // from -1 to 1 to 9 to 11.
  const float want[6] = {9, -1, 3, 11, 1, 5};
  const float got[6] = {reported.min.x, reported.min.y, reported.min.z, reported.max.x, reported.max.y, reported.max.z};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << i;
  EXPECT_NEAR(placed.state.subMeshes[0].worldBox.max.z, 2, 1e-5f);  // the culling box: the keys'
  ASSERT_EQ(RenderOps().count(), 1);
}

TEST_F(MeshSubmit, SortKeysByCameraDistanceOrHeight) {
  // Moving the eye changes the camera position only; the view-projection stays the same, so
  // culling is unaffected.
  setSceneView({3, 4, 0});
  PlacedMesh placed(twoBoxes(), translation4(0, 0, 12));
  EXPECT_TRUE(placed.submit());
  ASSERT_EQ(RenderOps().count(), 1);
  // The key is the squared distance, with no root taken: from (3, 4, 0) to (0, 0, 12) it is 9 + 16
  // + 144 = 169. The queue node gets the same value as the op.
  EXPECT_FLOAT_EQ(RenderOps()[0].sortKey, 9 + 16 + 144);
  EXPECT_FLOAT_EQ(placed.state.subMeshes[0].queueNode.depth, 169);

  resetMeshFrame();
  placed.material().flags = MeshMaterial::kSortByHeight;
  EXPECT_TRUE(placed.submit());
  // By height, the key is the square of 100000 minus z, so a higher object gets a smaller key and
  // the camera plays no part.
  EXPECT_FLOAT_EQ(placed.state.subMeshes[0].queueNode.depth, (100000.0f - 12) * (100000.0f - 12));
}

TEST_F(MeshSubmit, WaterReflectionEntryNeedsAllFourConditions) {
  // Opaque to the render core: only the address matters, the seam answers for it.
  ::WaterQuad* quad = reinterpret_cast<::WaterQuad*>(0x1000);
  struct Case {
    const char* what;
    uint32_t features;
    bool reflective;
    uint32_t flags;
    float level;
    bool listed;
  } cases[] = {
      {"all four", 0x20, true, MeshInstanceState::kReflectionCandidate, 0.5f, true},
      {"setting off", 0x00, true, MeshInstanceState::kReflectionCandidate, 0.5f, false},
      {"water does not reflect", 0x20, false, MeshInstanceState::kReflectionCandidate, 0.5f, false},
      {"not a candidate", 0x20, true, 0, 0.5f, false},
      {"top below the water", 0x20, true, MeshInstanceState::kReflectionCandidate, 1.5f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the entry listed by the first case would still be counted in the cases that
    // expect none.
    resetMeshFrame();
    MeshFixture f;
    f.sphere = std::vector<float>{0, 0, 0, 1};  // top at z = 1
    // The box spans z 0.8 to 1, wholly above the level of 0.5 and wholly below 1.5, so no case has
    // the object crossing the water.
    f.subMeshes = std::vector<SubMeshFixture>{boxedSubMesh({-1, -1, 0.8f, 1, 1, 1})};
    PlacedMesh placed(f);
    appliedSettings().renderFeatures = c.features;
    world.water = WaterSurface{c.level, c.reflective, {0, 0, 0}, 1};
    visibleWater().locationWater = quad;
    placed.state.flags = c.flags;
    EXPECT_TRUE(placed.submit());
    // The water area is found in every case, so a missing entry comes from the condition under
    // test and not from a failed lookup.
    EXPECT_EQ(placed.state.waterArea, quad);
    ASSERT_EQ(ReflectedObjects().count(), c.listed ? 1 : 0);
    if (c.listed) {
      EXPECT_EQ(ReflectedObjects()[0].material, &placed.material());
      EXPECT_EQ(ReflectedObjects()[0].object, &placed.state.subMeshes[0].queueNode);
    }
  }
}

TEST_F(MeshSubmit, WaterAreaIsTheFirstFlaggedRectangleHoldingTheSquare) {
  ::WaterQuad* a = reinterpret_cast<::WaterQuad*>(0x1000);
  ::WaterQuad* b = reinterpret_cast<::WaterQuad*>(0x2000);
  ::WaterQuad* own = reinterpret_cast<::WaterQuad*>(0x3000);
  // The square is the mesh's extent in x and y, -1 to 1. The first rectangle ends at x = 0.5, so
  // it holds only part of it.
  const VisibleWaterQuad quads[] = {
      {{-10, -10, 0.5f, 10}, 1, a},  // overlaps the square without holding it
      {{-10, -10, 10, 10}, 0, a},    // holds it, not flagged
      {{-10, -10, 10, 10}, 1, b},
  };
  visibleWater().quads = quads;
  visibleWater().count = 3;
  visibleWater().locationWater = own;
  MeshFixture f;
  f.sphere = std::vector<float>{0, 0, 0, 1};
  f.subMeshes = std::vector<SubMeshFixture>{boxedSubMesh({-1, -1, -1, 1, 1, 1})};
  PlacedMesh placed(f);
  placed.submit();
  EXPECT_EQ(placed.state.waterArea, b);
  // Hides the third rectangle. Neither of the two left qualifies, so the lookup falls back to the
  // location's own water.
  visibleWater().count = 2;
  placed.submit();
  EXPECT_EQ(placed.state.waterArea, own);
  placed.state.flags = MeshInstanceState::kSkipWaterLookup;
  // A lookup would give the location's water here, as it just did, so finding this value
  // afterwards shows that none was made.
  placed.state.waterArea = a;
  placed.submit();
  EXPECT_EQ(placed.state.waterArea, a);  // kept as the owner set it
}

TEST_F(MeshSubmit, ScreenRectangleOfADepthOrderedObject) {
  MeshFixture f;
  f.sphere = std::vector<float>{0, 0, 0, 50};
  f.subMeshes = std::vector<SubMeshFixture>{boxedSubMesh({-10, -20, 0, 30, 40, 5})};
  PlacedMesh placed(f);
  placed.state.alpha = 0.5f;  // 0x5008: into the depth-ordered list
  EXPECT_TRUE(placed.submit());
  const MeshSubMeshState& r = placed.state.subMeshes[0];
  ASSERT_TRUE(r.queueNode.flags & kRenderQueueListed);
  // The order is minimum x, minimum y, maximum x, maximum y. For x = -10 the projection gives -10
  // * 0.02 = -0.2, and dividing by w = 2 gives -0.1; without the divide each value would be twice
  // as large.
  EXPECT_FLOAT_EQ(r.screenRect[0], -0.1f);
  EXPECT_FLOAT_EQ(r.screenRect[1], -0.2f);
  EXPECT_FLOAT_EQ(r.screenRect[2], 0.3f);
  EXPECT_FLOAT_EQ(r.screenRect[3], 0.4f);

  // A sorted op in the array: the rectangle stays empty.
  resetMeshFrame();
  // Full alpha again, otherwise the object would go back into the depth-ordered list and get a
  // rectangle.
  placed.state.alpha = 1;
  placed.material().alphaMode = 2;
  appliedSettings().ptransparencyQuality = 2;
  EXPECT_TRUE(placed.submit());
  ASSERT_EQ(RenderOps().count(), 1);
  EXPECT_EQ(RenderOps()[0].kind, kRenderOpObject);
  // The first submit filled this same rectangle, so submit must clear it each time. Empty means
  // inverted limits, with the minimum above the maximum.
  EXPECT_EQ(r.screenRect[0], FLT_MAX);
  EXPECT_EQ(r.screenRect[2], -FLT_MAX);
}

TEST_F(MeshSubmit, ObjectsCrossingTheWaterAreDrawnInTwoHalves) {
  ::WaterQuad* quad = reinterpret_cast<::WaterQuad*>(0x1000);
  visibleWater().locationWater = quad;
  MeshFixture f;
  f.sphere = std::vector<float>{0, 0, 0, 50};
  f.subMeshes = std::vector<SubMeshFixture>{boxedSubMesh({-1, -1, -1, 1, 1, 1})};
  PlacedMesh placed(f);
  RenderQueueNode& node = placed.state.subMeshes[0].queueNode;
  SubMesh* sub = placed.mesh->subMeshes[0].get();

  // The op at the end of the array (mode 2 without alpha to coverage).
  world.water.level = 0;
  // Level 0 cuts the box, which spans z -1 to 1. Both halves go into the array, the one above the
  // water first, with the same sub-mesh and state and differing in kind and half flag.
  placed.material().alphaMode = 2;
  appliedSettings().ptransparencyQuality = 2;
  EXPECT_TRUE(placed.submit());
  ASSERT_EQ(RenderOps().count(), 2);
  EXPECT_EQ(RenderOps()[0].flags, 0x100Cu | mesh_pass::kAboveWaterHalf);
  EXPECT_EQ(RenderOps()[1].kind, kRenderOpWaterHalf);
  EXPECT_EQ(RenderOps()[1].flags, 0x100Cu | mesh_pass::kUnderWaterHalf);
  EXPECT_EQ(RenderOps()[1].object, sub);
  EXPECT_EQ(RenderOps()[1].argument, reinterpret_cast<uintptr_t>(&placed.state));

  // A depth-ordered object.
  resetMeshFrame();
  placed.material().alphaMode = 0;
  placed.state.alpha = 0.5f;
  EXPECT_TRUE(placed.submit());
  // Here the halves part ways: the one above the water sits in the depth-ordered list through its
  // node, and only the one under water becomes an op.
  EXPECT_EQ(node.flags, 0x5008u | mesh_pass::kAboveWaterHalf | kRenderQueueListed);
  ASSERT_EQ(RenderOps().count(), 1);
  EXPECT_EQ(RenderOps()[0].kind, kRenderOpWaterHalf);
  EXPECT_EQ(RenderOps()[0].flags, 0x5008u | mesh_pass::kUnderWaterHalf);

  // Wholly above the water: one draw.
  resetMeshFrame();
  // The box's bottom at -1 is above this level. The exact comparison of the flags also shows that
  // the half bit from the previous submit is gone.
  world.water.level = -1.5f;
  EXPECT_TRUE(placed.submit());
  EXPECT_EQ(node.flags, 0x5008u | kRenderQueueListed);
  EXPECT_EQ(RenderOps().count(), 0);
}

TEST_F(MeshSubmit, SubMeshesWithoutADrawableMaterialAreSkipped) {
  MeshFixture f;
  f.sphere = std::vector<float>{0, 0, 0, 50};
  SubMeshFixture empty = boxedSubMesh({-1, -1, -1, 1, 1, 1});
  empty.triangles.clear();
  // All boxes are in view, so culling explains none of the gaps. Index 1 is a terrain material,
  // index 7 is past the two materials, and the fourth has no triangles; the last one shows that
  // the walk goes on after a skip.
  f.subMeshes = std::vector<SubMeshFixture>{
      boxedSubMesh({-1, -1, -1, 1, 1, 1}, 0), boxedSubMesh({-1, -1, -1, 1, 1, 1}, 1),
      boxedSubMesh({-1, -1, -1, 1, 1, 1}, 7), empty, boxedSubMesh({-1, -1, -1, 1, 1, 1}, 0)};
  PlacedMesh placed(f);
  placed.materials.push_back(std::make_unique<TerrainMaterial>());
  EXPECT_TRUE(placed.submit());
  ASSERT_EQ(RenderOps().count(), 2);
  EXPECT_EQ(RenderOps()[0].object, placed.mesh->subMeshes[0].get());
  EXPECT_EQ(RenderOps()[1].object, placed.mesh->subMeshes[4].get());
}

TEST_F(MeshSubmit, MeshSetPlacesVisiblePartsAndSkipsHiddenOnes) {
  MeshFixture f;
  f.sphere = std::vector<float>{0, 0, 0, 2};
  f.subMeshes = std::vector<SubMeshFixture>{boxedSubMesh({-1, -1, -1, 1, 1, 1})};
  auto* mesh = new DeliveredMesh("part.mesh");  // the parts' references keep it
  mesh->deliverBytes(f.bytes());
  MeshSet set;
  set.parts.resize(2);
  for (MeshPart& part : set.parts) {
    part.mesh = mesh;
    part.materials.push_back(meshMaterial());
  }
  set.parts[1].matrix = translation4(5, 0, 0);
  std::vector<MeshInstanceState> states;
  MeshSet::setupInstance(set, states, nullptr);
  // Set after setupInstance, which is what creates the two states.
  states[0].flags = MeshInstanceState::kHidden;

  EXPECT_TRUE(MeshSet::submit(set, translation4(0, 10, 0), states, 3));
  // The part's offset (5, 0, 0) and the instance's (0, 10, 0) add up, and submit's last argument,
  // 3, is added to z.
  EXPECT_FLOAT_EQ(states[1].world.m[3][0], 5);
  EXPECT_FLOAT_EQ(states[1].world.m[3][1], 10);
  EXPECT_FLOAT_EQ(states[1].world.m[3][2], 3);
  EXPECT_EQ(states[1].materials, &set.parts[1].materials);
  // A hidden part is skipped before its state is filled in, so its material pointer is still null.
  EXPECT_EQ(states[0].materials, nullptr);
  ASSERT_EQ(RenderOps().count(), 1);
  EXPECT_EQ(RenderOps()[0].argument, reinterpret_cast<uintptr_t>(&states[1]));

  resetMeshFrame();
  states[1].flags = MeshInstanceState::kHidden;
  // With both parts hidden nothing is queued, and the set reports false just as a culled mesh
  // does.
  EXPECT_FALSE(MeshSet::submit(set, translation4(0, 10, 0), states, 3));
  EXPECT_EQ(RenderOps().count(), 0);
}

}  // namespace
}  // namespace render_test
