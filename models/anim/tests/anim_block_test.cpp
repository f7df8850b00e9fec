#include "models/anim/anim_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "models/anim/anim_composer.h"
#include "models/anim/tests/anim_fixture.h"
#include "render/mesh/mesh_render.h"
#include "render/mesh/mesh_set.h"
#include "render/tests/block_writer.h"
#include "render/tests/loader_fixture.h"
#include "render/tests/mesh_fakes.h"
#include "render/tests/mesh_fixture.h"

// In a namespace of the file's own: `AnimBlock` here is the models library's, which the
// other sources of the program's batch do not mean (cmake/unity.cmake).
namespace anim_block_test {
namespace {

using namespace models_test;
using models::AnimBlock;

// A skeleton of four bones, the last one repeating the second one's name, a bone set
// and three animations: one with keys, an additive one and one whose additive byte is 0.
const char* const kSkeleton = R"({
  "flags": 6,
  "bones": [
    {"name": "root", "parent": -1},
    {"name": "arm", "parent": 0, "rotation": [0, 0, 0.70710678, 0.70710678], "translation": [1, 2, 3]},
    {"name": "hand", "parent": 1, "translation": [0, 1, 0]},
    {"name": "arm", "parent": 0, "translation": [0, 0, 1]}
  ],
  "bone_sets": [{"name": "upper", "bones": [1, 2]}],
  "animations": [
    {"id": 7, "name": "walk", "fps": 30, "frames": 2, "extra": 5,
     "tracks": [{"rotations": [[0, 0, 0, 1], [0, 0, 0.38268343, 0.92387953], [0.6, 0, 0, -0.8]],
                 "translations": [[0, 0, 0], [1, 0, 0], [2, 0, 0]]},
                {"rotations": [[0, 0, 0, 1]], "translations": []},
                {"rotations": [[0, 0, 0, 1]], "translations": [[0, 1, 0]]}]},
    {"id": 8, "name": "wave", "fps": 15, "frames": 1, "additive": 1},
    {"id": 9, "name": "still", "additive": 0}
  ]
})";

// Bytes in a heap block of exactly their size, so that a read past them is seen.
struct ExactBytes {
  explicit ExactBytes(const uint8_t* data, size_t size) : size(size), data(new uint8_t[size ? size : 1]) {
    if (size) std::memcpy(this->data.get(), data, size);
  }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

void ExpectEmpty(const AnimBlock& b) {
  EXPECT_EQ(b.boneCount(), 0);
  EXPECT_EQ(b.animationCount(), 0);
  EXPECT_TRUE(b.parents.empty());
  EXPECT_TRUE(b.boneNames.empty());
  EXPECT_EQ(b.boneIndex.count(), 0);
  EXPECT_TRUE(b.bindInverse.empty());
  EXPECT_TRUE(b.boneSets.empty());
  EXPECT_EQ(b.flags, 0u);
}

TEST(AnimBlockFile, ReadsTheDescribedSkeletonAndAnimations) {
  const Bytes bytes = AnimBlockFile(kSkeleton);
  AnimBlock b;
  ASSERT_TRUE(b.parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_EQ(b.flags, 6u);
  EXPECT_EQ(b.parents, (std::vector<int32_t>{-1, 0, 1, 0}));
  EXPECT_EQ(b.boneNames, (std::vector<std::string>{"root", "arm", "hand", "arm"}));
  EXPECT_EQ(b.findBone("arm"), 3);  // the later bone of a repeated name
  EXPECT_EQ(b.findBone("hand"), 2);
  EXPECT_EQ(b.findBone("Hand"), -1);
  EXPECT_EQ(b.boneParent(0), -1);
  EXPECT_EQ(b.boneParent(2), 1);
  ASSERT_EQ(b.boneCount(), 4);

  const Quat quarter(0, 0, 0.70710678f, 0.70710678f);
  ExpectDualQuatNear(b.restPose[1], DualQuatFromRotationTranslation(quarter, {1, 2, 3}), 1e-6f);
  ExpectDualQuatNear(b.restPose[2], DualQuatFromRotationTranslation(Quat(), {0, 1, 0}), 1e-6f);
  // Every bone's model transform at rest undone by its inverse bind pose.
  std::vector<DualQuat> model(4);
  for (int i = 0; i < 4; ++i) {
    const int p = b.boneParent(i);
    model[size_t(i)] = b.restPose[size_t(i)];
    if (p >= 0) DualQuatMultiply(b.restPose[size_t(i)], model[size_t(p)], model[size_t(i)]);
    DualQuat skin;
    DualQuatMultiply(b.inverseBindPose(i), model[size_t(i)], skin);
    ExpectDualQuatNear(skin, DualQuat{}, 1e-6f);
  }
  ASSERT_EQ(b.boneSets.size(), 1u);
  EXPECT_EQ(b.boneSets[0].name, "upper");
  EXPECT_EQ(b.boneSets[0].bones, (std::vector<int16_t>{1, 2}));

  EXPECT_EQ(b.findAnimation("walk"), 0);
  EXPECT_EQ(b.findAnimation("still"), 2);
  EXPECT_EQ(b.findAnimation("Walk"), -1);
  EXPECT_EQ(b.findAnimation(""), -1);
  const AnimBlock::Animation& walk = b.animations[0];
  EXPECT_EQ(walk.id, 7u);
  EXPECT_EQ(walk.framesPerSecond, 30.0f);
  EXPECT_EQ(walk.frameCount, 2);
  EXPECT_EQ(b.animationFrame(0), 2);
  EXPECT_EQ(walk.extraValue, 5u);
  EXPECT_EQ(walk.keyedTracks, (std::vector<int16_t>{0, 2}));
  EXPECT_EQ(walk.needsDecompression, 1);
  EXPECT_EQ(b.animations[1].extraValue, 0u);
  // Sub-chunk 6 absent or 0: not additive.
  EXPECT_EQ(walk.additive, 0);
  EXPECT_EQ(b.animations[1].additive, 1);
  EXPECT_EQ(b.animations[2].additive, 0);

  // Unpacking gives the keys back to within a step of the 15-bit magnitudes, with w
  // never negative (the last key was stored flipped).
  b.decompressAnimation(0);
  EXPECT_EQ(walk.needsDecompression, 0);
  const AnimBlock::Track& t = walk.tracks[0];
  EXPECT_TRUE(t.packedRotations.empty());
  ASSERT_EQ(t.rotations.size(), 3u);
  const Quat want[3] = {Quat(), Quat(0, 0, 0.38268343f, 0.92387953f), Quat(-0.6f, 0, 0, 0.8f)};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(t.rotations[size_t(k)].x, want[k].x, 1e-4f) << k;
    EXPECT_NEAR(t.rotations[size_t(k)].z, want[k].z, 1e-4f) << k;
    EXPECT_NEAR(t.rotations[size_t(k)].w, want[k].w, 1e-4f) << k;
  }
  // The seam's view of a key: frame 1's translation and rotation; past the keys the last.
  ExpectDualQuatNear(b.track(0, 0)->keyDualQuat(1), DualQuatFromRotationTranslation(t.rotations[1], {1, 0, 0}), 1e-6f);
  ExpectDualQuatNear(b.track(0, 0)->keyDualQuat(9), DualQuatFromRotationTranslation(t.rotations[2], {2, 0, 0}), 1e-6f);
  EXPECT_EQ(b.track(0, 3), nullptr);
  EXPECT_EQ(b.track(5, 0), nullptr);
}

TEST(AnimBlockFile, UnpacksRotationKeysAtTheirEdges) {
  struct Case {
    float base, range;
    uint16_t packed;
    float want;
  } cases[] = {
      {0.25f, 0.5f, 0x0000, 0.25f},   // the smallest magnitude
      {0.25f, 0.5f, 0x8000, -0.25f},  // the sign alone: -base
      {0.25f, 0.5f, 0x7FFF, 0.75f},   // the largest magnitude: base + range
      {0.25f, 0.5f, 0xFFFF, -0.75f},
      {-0.1f, 0.5f, 0x0000, -0.1f},  // a negative sum stays negative
      {-0.1f, 0.5f, 0x8000, -0.1f},  // and the key's sign does not flip it back
  };
  for (const Case& c : cases) {
    AnimBlock::Track t;
    for (int j = 0; j < 3; ++j) t.base[j] = c.base, t.range[j] = c.range;
    t.packedRotations = {static_cast<int16_t>(c.packed), 0, 0};
    AnimBlock::decompressTrack(t);
    ASSERT_EQ(t.rotations.size(), 1u);
    EXPECT_FLOAT_EQ(t.rotations[0].x, c.want) << std::hex << c.packed << " over " << c.base;
  }
  // w = sqrt(max(0, 1 - |xyz|^2)): 0 once x, y and z are longer than 1.
  AnimBlock::Track t;
  for (int j = 0; j < 3; ++j) t.base[j] = 0, t.range[j] = 1;
  t.packedRotations = {0x7FFF, 0x7FFF, 0x7FFF, 0x2000, 0x2000, 0x2000};
  AnimBlock::decompressTrack(t);
  ASSERT_EQ(t.rotations.size(), 2u);
  EXPECT_EQ(t.rotations[0].w, 0.0f);
  const float v = 0x2000 * 3.0518509e-05f;
  EXPECT_FLOAT_EQ(t.rotations[1].w, std::sqrt(1 - 3 * v * v));
  EXPECT_TRUE(t.packedRotations.empty());
}

// Blocks whose counts or strings do not fit their chunks: the parse fails with nothing
// kept, and a delivered file of that kind still marks the block loaded.
TEST(AnimBlockFile, RefusesCountsAndStringsPastTheirChunk) {
  using render_test::block;
  using render_test::put;
  using render_test::u32s;
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes oneDualQuat(32, 0);
  Bytes noTerminator = u32s({0, 1});
  noTerminator.insert(noTerminator.end(), {'a', 'b', 'c'});
  Bytes shortKey = u32s({1});
  for (int i = 0; i < 6; ++i) put(shortKey, 0.0f);
  render_test::append(shortKey, u32s({2, 0, 0}));  // two packed keys: 12 bytes, 8 there
  const struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"short flags", block({{0, u32s({0})}})},
      {"parents", block({{1, u32s({1000, 0, 0})}})},
      {"names", block({{1, cat({u32s({0, 1000}), render_test::text("a")})}})},
      {"name without terminator", block({{1, noTerminator}})},
      {"rest poses", block({{2, cat({u32s({2}), oneDualQuat})}})},
      {"inverse bind poses", block({{3, cat({u32s({0x08000001}), oneDualQuat})}})},
      {"bone set indices", block({{4, cat({u32s({1}), render_test::text("s"), u32s({4, 0})})}})},
      {"animations", block({{5, u32s({3})}})},
      {"animation past its chunk", block({{5, cat({u32s({1, 64, 0})})}})},
      {"tracks", block({{5, cat({u32s({1}), block({{3, u32s({1000})}})})}})},
      {"rotation keys", block({{5, cat({u32s({1}), block({{3, shortKey}})})}})},
      {"animation name", block({{5, cat({u32s({1}), block({{1, Bytes{'w'}}})})}})},
      {"frames", block({{5, cat({u32s({1}), block({{2, u32s({0})}})})}})},
      {"extra value", block({{5, cat({u32s({1}), block({{5, Bytes{1, 2}}})})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A good chunk ahead of the bad one is dropped too.
    Bytes file = c.file;
    AnimBlock b;
    ExactBytes exact(file.data(), file.size());
    EXPECT_FALSE(b.parse(exact.data.get(), static_cast<uint32_t>(exact.size)));
    ExpectEmpty(b);
    EXPECT_FALSE(b.loaded());
    b.onLoaded(exact.data.get(), static_cast<uint32_t>(exact.size));
    EXPECT_TRUE(b.loaded());
    ExpectEmpty(b);
  }
  // Chunks that are absent leave their fields empty; that is no failure.
  AnimBlock b;
  const Bytes bones = block({{1, cat({u32s({1, 0xFFFFFFFF, 1}), render_test::text("root")})}, {6, u32s({1})}});
  EXPECT_TRUE(b.parse(bones.data(), static_cast<uint32_t>(bones.size())));
  EXPECT_EQ(b.parents.size(), 1u);
  EXPECT_EQ(b.boneCount(), 0);  // no rest pose
  EXPECT_EQ(b.inverseBindPose(0).rw, 1.0f);
}

TEST(AnimBlockFile, EveryTruncationIsRefusedWithoutReadingPastIt) {
  const Bytes bytes = AnimBlockFile(kSkeleton);
  for (size_t n = 0; n < bytes.size(); ++n) {
    ExactBytes cut(bytes.data(), n);
    AnimBlock b;
    EXPECT_FALSE(b.parse(cut.data.get(), static_cast<uint32_t>(n))) << n;
    ExpectEmpty(b);
  }
  // The same cuts with the block's size made to match them: the table or the last
  // chunks lose their tails, which the reads must notice.
  for (size_t n = 8; n < bytes.size(); ++n) {
    ExactBytes cut(bytes.data(), n);
    const auto size = static_cast<uint32_t>(n);
    std::memcpy(cut.data.get(), &size, 4);
    AnimBlock b;
    EXPECT_FALSE(b.parse(cut.data.get(), size)) << n;
    ExpectEmpty(b);
  }
}

// ---- Loading by name -------------------------------------------------------------------

class AnimBlockLoading : public ::testing::Test {
 public:
  static void SetUpTestSuite() { render_test::WriteTestArchiveSet(); }
  void SetUp() override {
    plat::createDirectories("data/animblocks");
    render_test::LoaderPicks::start();
    ASSERT_TRUE(StartArchiveFS());
    InstallAnimSeams();
  }
  void TearDown() override {
    releaseLoader();
    render_test::DrainLoader();
    ShutdownArchiveFS();
    loader_pick_hook = nullptr;
    RemoveAnimSeams();
    AnimBlock::cache().clear();
  }
  static void writeFile(const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(plat::writeWholeFile("data/" + name, bytes.data(), bytes.size()));
  }
  // The loader thread waits as it picks a file, until released, so that what the test
  // looks at in between is still loading.
  static std::atomic<bool>& held() {
    static std::atomic<bool> h;
    return h;
  }
  static void holdLoader() {
    held() = true;
    loader_pick_hook = [](const char* name) {
      render_test::LoaderPicks::record(name);
      while (held()) std::this_thread::yield();
    };
  }
  static void releaseLoader() { held() = false; }
};

struct CountingWaiter final : AnimBlockWaiter {
  void onAnimBlockLoaded(::AnimBlock& block) override {
    ++calls;
    bones = block.boneCount();
  }
  int calls = 0;
  int32_t bones = -1;
};

TEST_F(AnimBlockLoading, RequestsShareOneBlockUntilTheLastReleaseThenLoadAfresh) {
  writeFile("animblocks/a.ab", AnimBlockFile(kSkeleton));
  holdLoader();
  ::AnimBlock* first = ::AnimBlock::get("animblocks/a.ab");
  ::AnimBlock* second = ::AnimBlock::get("animblocks/a.ab");
  ASSERT_NE(dynamic_cast<AnimBlock*>(first), nullptr);
  EXPECT_FALSE(first->loaded());
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->refCount(), 2);
  CountingWaiter waiter;
  first->wait(waiter);
  EXPECT_EQ(waiter.calls, 0);
  releaseLoader();
  render_test::DrainLoader();
  EXPECT_TRUE(first->loaded());
  EXPECT_EQ(waiter.calls, 1);
  EXPECT_EQ(waiter.bones, 4);
  EXPECT_EQ(render_test::LoaderPicks::of("animblocks/a.ab"), 1);

  ::AnimBlock::release(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_TRUE(AnimBlock::cache().find(TString<char>("animblocks/a.ab"))->value);
  ::AnimBlock::release(second);
  EXPECT_FALSE(AnimBlock::cache().find(TString<char>("animblocks/a.ab"))->value);

  ::AnimBlock* fresh = ::AnimBlock::get("animblocks/a.ab");
  render_test::DrainLoader();
  EXPECT_EQ(fresh->refCount(), 1);
  EXPECT_TRUE(fresh->loaded());
  EXPECT_EQ(fresh->boneCount(), 4);
  EXPECT_EQ(render_test::LoaderPicks::of("animblocks/a.ab"), 2);
  ::AnimBlock::release(fresh);
}

TEST_F(AnimBlockLoading, AMissingFileNeverLoadsAndADamagedOneLoadsEmpty) {
  writeFile("animblocks/bad.ab", Bytes{12, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
  ::AnimBlock* missing = ::AnimBlock::get("animblocks/none.ab");
  ::AnimBlock* bad = ::AnimBlock::get("animblocks/bad.ab");
  CountingWaiter waiter;
  bad->wait(waiter);
  render_test::DrainLoader();
  EXPECT_FALSE(missing->loaded());
  EXPECT_TRUE(bad->loaded());
  EXPECT_EQ(waiter.calls, 1);
  EXPECT_EQ(waiter.bones, 0);
  ::AnimBlock::release(missing);
  ::AnimBlock::release(bad);
}

// A skinned mesh waits for its skeleton, and its vertices follow the composer's pose.
TEST_F(AnimBlockLoading, ASkinnedMeshLoadsWithItsSkeletonAndFollowsThePose) {
  writeFile("animblocks/skel.ab", AnimBlockFile(kSkeleton));
  render_test::MeshFixture f;
  f.subMeshes = std::vector<render_test::SubMeshFixture>{render_test::skinnedSubMesh({{"hand"}}, 1)};
  f.skeleton = "animblocks/skel.ab";
  holdLoader();
  render_test::DeliveredMesh mesh;
  mesh.deliverBytes(f.bytes());
  ASSERT_NE(mesh.animBlock, nullptr);
  EXPECT_FALSE(mesh.ready());
  releaseLoader();
  render_test::DrainLoader();
  EXPECT_TRUE(mesh.ready());
  SubMesh& s = *mesh.subMeshes[0];
  ASSERT_EQ(s.boneMap, (std::vector<uint16_t>{2}));

  MeshInstanceState state;
  auto* composer = dynamic_cast<models::AnimComposer*>(state.composer.get());
  ASSERT_NE(composer, nullptr);
  composer->setAnimBlock(mesh.animBlock);
  composer->startBlend(static_cast<AnimBlock*>(mesh.animBlock)->findAnimation("walk"), 0);
  SkinnedVertexCache cache;
  for (float time : {0.0f, 1.0f, 1.5f}) {
    SCOPED_TRACE(time);
    composer->blendLayers[0].time = time;
    composer->flags |= models::AnimComposer::kPoseDirty;
    SkinnedVertexCache::prepare(cache, mesh, state);
    Vect3f out;
    const Vect3f p = SkinnedVertexCache::position(0, 1, cache, out, s);
    const DualQuat& hand = composer->getPose()[2];
    ExpectPointNear(p, DualQuatTransformPoint(hand, {1, 0, 0}), 1e-5f);
  }
  // Frame 1 moves the hand's parent chain: the vertex is no longer where it was bound.
  Vect3f out;
  EXPECT_GT(std::fabs(SkinnedVertexCache::position(0, 1, cache, out, s).x - 1.0f), 0.1f);
}

}  // namespace
}  // namespace anim_block_test
