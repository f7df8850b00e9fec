#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cstring>
#include <cmath>

#include "render/tests/mesh_scene.h"

namespace render_test {
namespace {

Vect3f add(const Vect3f& a, const Vect3f& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vect3f scale(const Vect3f& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
Vect3f cross(const Vect3f& a, const Vect3f& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The rigid transform: a rotation about z by angle (radians), then a move by t.
DualQuat rigid(float angle, const Vect3f& t) {
  const Vect3f rv{0, 0, std::sin(angle / 2)};
  const float rw = std::cos(angle / 2);
  // dual = 0.5 (t, 0) r
  const Vect3f dv = scale(add(scale(t, rw), cross(t, rv)), 0.5f);
  const float dw = -0.5f * (t.x * rv.x + t.y * rv.y + t.z * rv.z);
  return DualQuat{rv.x, rv.y, rv.z, rw, dv.x, dv.y, dv.z, dw};
}

DualQuat negated(DualQuat q) {
  for (float* f : {&q.rx, &q.ry, &q.rz, &q.rw, &q.dx, &q.dy, &q.dz, &q.dw}) *f = -*f;
  return q;
}

void expectBoxNear(const Aabb& a, const Aabb& b, float tolerance = 1e-4f) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.at(i), b.at(i), tolerance) << "coordinate " << i;
}

// A skeleton of five bones: 0 the root, 1 under 0, 2 under 1, 3 naming parent 5 (not
// below it: a root), 4 naming itself. Animation 0 stores frames 0 to 3; bone 2 has
// only two keys, bone 4 no track. Animation 1 stores frame 0 only.
void buildSkeleton(FakeAnimBlock& b) {
  b.bones = {"root", "arm", "hand", "odd", "self"};
  b.parents = {-1, 0, 1, 5, 4};
  b.bind = {rigid(0, {0, 0, 0}), rigid(0, {-1, 0, 0}), rigid(0.3f, {-2, 0, 0}),
            rigid(0, {0, -1, 0}), rigid(0, {0, 0, -1})};
  b.animations = 2;
  b.frames = {3, 0};
  for (int f = 0; f < 4; ++f) {
    b.tracks[{0, 0}].keys.push_back(rigid(0.2f * f, {float(f), 0, 0}));
    b.tracks[{0, 3}].keys.push_back(rigid(-0.1f * f, {0, float(f), 1}));
  }
  b.tracks[{0, 1}].keys = {rigid(0.5f, {1, 0, 0})};  // one key: constant
  b.tracks[{0, 2}].keys = {rigid(0.1f, {1, 1, 0}), rigid(0.9f, {1, 0, 2})};
  b.tracks[{1, 2}].keys = {rigid(0, {0, 0, 50})};
}

// The box swept by the sub-mesh's bone boxes, evaluated corner by corner along each
// bone's chain of parents with dual quaternions, the rules of the animated bounds: a
// frame past a track's keys reads its last key, no track is the identity, a parent not
// below its bone makes a root.
Aabb bruteForceBox(const FakeAnimBlock& b, int32_t animation, const SubMesh& s, const Mat4f& world) {
  Aabb out{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
  auto local = [&](int32_t bone, int32_t frame) {
    auto it = b.tracks.find({animation, bone});
    if (it == b.tracks.end() || it->second.keys.empty()) return DualQuat{};
    const auto& keys = it->second.keys;
    return keys[std::min<size_t>(static_cast<size_t>(frame), keys.size() - 1)];
  };
  for (int32_t f = 0; f <= b.frames[static_cast<size_t>(animation)]; ++f) {
    for (size_t j = 0; j < s.bones.size(); ++j) {
      const int32_t bone = s.boneMap[j];
      Vect3f corners[8];
      Aabb::corners(corners, s.bones[j].box);
      for (Vect3f p : corners) {
        p = DualQuatTransformPoint(b.bind[static_cast<size_t>(bone)], p);
        for (int32_t at = bone;;) {
          p = DualQuatTransformPoint(local(at, f), p);
          const int32_t parent = b.parents[static_cast<size_t>(at)];
          if (at == 0 || parent < 0 || parent >= at) break;
          at = parent;
        }
        GrowBoxByPoint(out, world.transformPoint(p));
      }
    }
  }
  return out;
}

MeshFixture skeletonMesh() {
  MeshFixture f;
  f.sphere = std::vector<float>{0, 0, 0, 10};
  SubMeshFixture s = skinnedSubMesh(
      {{"hand", {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f}}, {"odd", {0, 0, 0, 1, 2, 3}}, {"self"}}, 2);
  s.box = std::vector<float>{-1, -1, -1, 1, 1, 1};
  SubMeshFixture t = skinnedSubMesh({{"arm", {0, 0, 0, 0.1f, 0.1f, 0.1f}}, {"root"}}, 2);
  t.box = std::vector<float>{-2, -2, -2, 2, 2, 2};
  f.subMeshes = std::vector<SubMeshFixture>{s, t};
  f.skeleton = "skel";
  return f;
}

class MeshBounds : public MeshSceneTest {
 public:
  void SetUp() override {
    MeshSceneTest::SetUp();
    placed = std::make_unique<PlacedMesh>(skeletonMesh(), translation4(5, 6, 7));
    block = fakes.block("skel");
    buildSkeleton(*block);
    block->markLoaded();
    placed->state.initSubMeshes(*placed->mesh);  // sizes the caches to two animations
    composer = &static_cast<FakeComposer&>(*placed->state.composer);
    composer->setAnimBlock(block);
    composer->poseData.assign(5, DualQuat{});
  }
  void TearDown() override {
    placed.reset();
    MeshSceneTest::TearDown();
  }
  SubMesh& sub(size_t i) { return *placed->mesh->subMeshes[i]; }
  const Aabb& worldBox(size_t i) { return placed->state.subMeshes[i].worldBox; }
  const Aabb& bounds() { return placed->state.animatedBounds(*placed->mesh); }

  std::unique_ptr<PlacedMesh> placed;
  FakeAnimBlock* block = nullptr;
  FakeComposer* composer = nullptr;
};

TEST_F(MeshBounds, RunningAnimationBoxesAgainstTheBruteForceRule) {
  composer->running = {0};
  const Mat4f& world = placed->state.world;
  const Aabb& box = bounds();
  EXPECT_EQ(block->unpacked, (std::vector<int32_t>{0, 0}));  // unpacked before each first use
  expectBoxNear(worldBox(0), bruteForceBox(*block, 0, sub(0), world));
  expectBoxNear(worldBox(1), bruteForceBox(*block, 0, sub(1), world));
  Aabb both = worldBox(0);
  both.merge(worldBox(1));
  expectBoxNear(box, both);

  // Two animations: the union of their boxes.
  ++g_renderDevice.frameCounter;
  composer->running = {0, 1};
  bounds();
  Aabb expected = bruteForceBox(*block, 0, sub(0), world);
  expected.merge(bruteForceBox(*block, 1, sub(0), world));
  expectBoxNear(worldBox(0), expected);
}

TEST_F(MeshBounds, ComputedOncePerAnimationAndAtMostOncePerFrame) {
  composer->running = {0};
  bounds();
  const Aabb first = worldBox(0);
  const Aabb model = sub(0).animationBoxes[0];

  // The same frame: nothing is computed, a moved instance keeps its box.
  placed->state.world = translation4(100, 0, 0);
  bounds();
  expectBoxNear(worldBox(0), first, 0);

  // A new frame moves the cached model box with the instance; changed keys are not read.
  block->tracks[{0, 0}].keys[0] = rigid(0, {40, 0, 0});
  ++g_renderDevice.frameCounter;
  bounds();
  expectBoxNear(sub(0).animationBoxes[0], model, 0);
  EXPECT_NEAR(worldBox(0).min.x, model.min.x + 100, 1e-4f);
  EXPECT_EQ(block->unpacked.size(), 2u);  // once for each sub-mesh's first computation
}

TEST_F(MeshBounds, WithoutAnimationsTheStaticBox) {
  bounds();
  expectBoxNear(worldBox(0), Aabb{{4, 5, 6}, {6, 7, 8}});
  expectBoxNear(worldBox(1), Aabb{{3, 4, 5}, {7, 8, 9}});
  expectBoxNear(placed->state.box, Aabb{{3, 4, 5}, {7, 8, 9}});
}

TEST_F(MeshBounds, PoseModifierUsesTheCurrentPose) {
  composer->modifier = true;
  composer->running = {0};  // not asked for
  composer->poseData[2] = rigid(0, {1, 0, 0});  // "hand"
  composer->poseData[3] = rigid(0, {0, 0, 2});  // "odd"
  bounds();
  // hand: [-0.5, 0.5] + (1, 0, 0); odd: [0..1, 0..2, 0..3] + (0, 0, 2); self: [-1, 1]; then the world.
  expectBoxNear(worldBox(0), Aabb{{4, 5, 6}, {6.5f, 8, 12}});
  EXPECT_TRUE(block->unpacked.empty());
}

TEST_F(MeshBounds, AnimationDataNotThereGivesTheStaticBoxCached) {
  // An animation outside the skeleton's animations: the static box.
  EXPECT_EQ(sub(0).animationBox(7, *block).max.x, 1);
  // A skeleton not loaded: the static box, kept for the animation.
  FakeAnimBlock unloaded;
  buildSkeleton(unloaded);
  const Aabb box = sub(0).animationBox(1, unloaded);
  EXPECT_EQ(box.max.x, 1);
  EXPECT_EQ(sub(0).animationBoxes[1].max.x, 1);
  EXPECT_EQ(sub(0).animationBox(1, *block).max.x, 1);  // cached like a computed one
  EXPECT_TRUE(unloaded.unpacked.empty());
}

TEST_F(MeshBounds, ClipPlaneKeys) {
  MeshInstanceState s;
  const float planes[5][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 1, 0, 0}, {0, 1, 1, 0}};
  for (uint32_t k = 0; k < 5; ++k) s.setClipPlane(k + 10, planes[k]);
  ASSERT_EQ(s.clipPlaneCount, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.clipPlanes[i].key, uint32_t(10 + i));
  const float replaced[4] = {9, 9, 9, 9};
  s.setClipPlane(12, replaced);
  EXPECT_EQ(s.clipPlanes[2].plane[0], 9);
  EXPECT_EQ(s.clipPlaneCount, 4);
}

// ---- Vertices for effects ----------------------------------------------------------------

// One sub-mesh whose three vertices carry bone data at the end of a 28-byte vertex.
struct SkinnedVertices {
  explicit SkinnedVertices(uint32_t bones, uint32_t influences,
                           const std::vector<std::array<uint8_t, 8>>& boneBytes) {
    std::vector<BoneFixture> list;
    for (uint32_t i = 0; i < bones; ++i) list.push_back({"b" + std::to_string(i)});
    SubMeshFixture s = skinnedSubMesh(list, influences);
    s.setPositions({1, 0, 0, 0, 2, 0, 0, 0, 3});
    for (size_t v = 0; v < boneBytes.size(); ++v) {
      std::memcpy(s.vertices.data() + v * s.stride + s.stride - 8, boneBytes[v].data(), 8);
    }
    fixture.sphere = std::vector<float>{0, 0, 0, 10};
    fixture.subMeshes = std::vector<SubMeshFixture>{s};
    fixture.skeleton = "skel";
  }
  MeshFixture fixture;
};

class SkinnedVertexPositions : public MeshSceneTest {
 public:
  PlacedMesh& place(const SkinnedVertices& v, std::vector<DualQuat> pose) {
    placed = std::make_unique<PlacedMesh>(v.fixture, translation4(0, 0, 10));
    FakeAnimBlock* block = fakes.block("skel");
    if (!block->loaded()) {
      block->bones = {"b0", "b1", "b2", "b3"};
      block->markLoaded();
    }
    auto& composer = static_cast<FakeComposer&>(*placed->state.composer);
    composer.setAnimBlock(block);
    composer.poseData = std::move(pose);
    SkinnedVertexCache::prepare(cache, *placed->mesh, placed->state);
    return *placed;
  }
  Vect3f at(int32_t k) {
    Vect3f out;
    return SkinnedVertexCache::position(0, k, cache, out, *placed->mesh->subMeshes[0]);
  }
  // The matrix-palette blend of the bones at the weights, then the instance's move.
  static Vect3f reference(const std::vector<std::pair<DualQuat, float>>& bones, const Vect3f& p) {
    Vect3f sum{0, 0, 0};
    for (const auto& [q, w] : bones) {
      Mat4f m;
      DualQuatToMatrix(q, m);
      sum = add(sum, scale(m.transformPoint(p), w));
    }
    return add(sum, {0, 0, 10});
  }
  void TearDown() override {
    placed.reset();
    MeshSceneTest::TearDown();
  }
  std::unique_ptr<PlacedMesh> placed;
  SkinnedVertexCache cache;
};

void expectNear(const Vect3f& a, const Vect3f& b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST_F(SkinnedVertexPositions, OneBoneMovesEveryVertexRigidly) {
  const DualQuat q = rigid(0.7f, {1, 2, 3});
  place(SkinnedVertices(1, 1, {}), {DualQuat{}, q});
  placed->mesh->subMeshes[0]->boneMap = {1};
  expectNear(at(1), reference({{q, 1}}, {0, 2, 0}), 1e-5f);
}

// The dual-quaternion blend and the matrix blend part by a few hundredths for these
// rotations; a wrong bone or weight moves the point by a tenth or more.
TEST_F(SkinnedVertexPositions, BlendsAgainstTheMatrixPalette) {
  const DualQuat a = rigid(0.1f, {1, 0, 0}), b = rigid(0.3f, {0, 1, 0}), c = rigid(0.2f, {0, 0, 1});
  // Class 1: index 0, index 1, weight 0, weight 1 in the last four bytes.
  place(SkinnedVertices(2, 2, {{0, 0, 0, 0, 0, 1, 153, 102}, {0, 0, 0, 0, 1, 0, 255, 0}}), {a, b});
  expectNear(at(0), reference({{a, 0.6f}, {b, 0.4f}}, {1, 0, 0}), 0.05f);
  expectNear(at(1), reference({{b, 1}}, {0, 2, 0}), 1e-5f);

  // Class 2: four indices, then four weights.
  place(SkinnedVertices(3, 3, {{2, 0, 1, 0, 128, 64, 63, 0}}), {a, b, c});
  expectNear(at(0), reference({{c, 128 / 255.0f}, {a, 64 / 255.0f}, {b, 63 / 255.0f}}, {1, 0, 0}), 0.05f);
}

TEST_F(SkinnedVertexPositions, NegatedQuaternionsBlendWithTheirSignCorrected) {
  const DualQuat a = rigid(0.1f, {1, 0, 0}), b = rigid(0.3f, {0, 1, 0});
  const std::vector<std::array<uint8_t, 8>> bytes = {{0, 0, 0, 0, 0, 1, 128, 127}};
  place(SkinnedVertices(2, 2, bytes), {a, b});
  const Vect3f plain = at(0);
  place(SkinnedVertices(2, 2, bytes), {a, negated(b)});
  expectNear(at(0), plain, 1e-5f);
}

TEST_F(SkinnedVertexPositions, TheBlendStopsAtTheFirstZeroWeight) {
  const DualQuat a = rigid(0.1f, {1, 0, 0}), b = rigid(0.3f, {0, 1, 0}), c = rigid(0, {0, 0, 5});
  place(SkinnedVertices(3, 4, {{0, 1, 2, 0, 128, 0, 127, 0}}), {a, b, c});
  expectNear(at(0), reference({{a, 1}}, {1, 0, 0}), 1e-5f);
}

TEST_F(SkinnedVertexPositions, IndicesPastTheBonesReadBoneZero) {
  const DualQuat a = rigid(0.1f, {1, 0, 0}), b = rigid(0.3f, {0, 1, 0});
  place(SkinnedVertices(2, 2, {{0, 0, 0, 0, 200, 1, 255, 0}}), {a, b});
  expectNear(at(0), reference({{a, 1}}, {1, 0, 0}), 1e-5f);
}

TEST_F(SkinnedVertexPositions, CachedPerFrame) {
  place(SkinnedVertices(2, 2, {{0, 0, 0, 0, 0, 1, 255, 0}}), {rigid(0, {1, 0, 0}), DualQuat{}});
  expectNear(at(0), {2, 0, 10}, 1e-5f);
  static_cast<FakeComposer&>(*placed->state.composer).poseData[0] = rigid(0, {5, 0, 0});
  expectNear(at(0), {2, 0, 10}, 1e-5f);  // the same frame
  ++g_renderDevice.frameCounter;
  SkinnedVertexCache::prepare(cache, *placed->mesh, placed->state);
  expectNear(at(0), {6, 0, 10}, 1e-5f);
}

TEST_F(SkinnedVertexPositions, PosesThatDoNotFitTheMapGiveTheRigidPosition) {
  // A pose of one bone for a map naming bone 1.
  place(SkinnedVertices(2, 2, {{0, 0, 0, 0, 0, 1, 0, 255}}), {rigid(0, {1, 0, 0})});
  expectNear(at(0), {1, 0, 10}, 1e-6f);
}

}  // namespace
}  // namespace render_test
