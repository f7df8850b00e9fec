#include "render/mesh/mesh_set.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "render/tests/loader_fixture.h"
#include "render/tests/mesh_fakes.h"
#include "render/tests/mesh_fixture.h"
#include "render/textures/shared_textures.h"

namespace render_test {
namespace {

std::vector<float> translation(float x, float y, float z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

Mat4f matrixOf(const std::vector<float>& f) {
  Mat4f m;
  std::memcpy(m.m, f.data(), sizeof m.m);
  return m;
}

// A mesh material list of one material with a diffuse map of that name (a DXT1 file).
Bytes diffuseList(const char* diffuse) {
  return list(1, {entry(0, u"skin", block({{0, text(diffuse)}}))});
}

// A shared texture whose loaded flag the test sets.
class ReadyTexture : public SharedTexture {
 public:
  void setLoaded(bool on) { loaded_ = on; }
};

// A material that counts how often it is asked whether it is ready.
class CountingMaterial : public Material {
 public:
  void apply(MaterialVariant) const override {}
  void loadTextures() override {}
  bool isReady() const override {
    ++asked;
    return ready;
  }
  bool ready = true;
  mutable int asked = 0;
};

MeshSetFixture twoParts() {
  MeshSetFixture f;
  f.value = 0x51;
  f.box = {{-1, -1, -1, 2, 2, 2}};
  PartFixture a;
  a.value = 3;
  a.mesh = "a.mesh";
  a.matrix = translation(1, 2, 3);
  a.materials = diffuseList("skin_a");
  PartFixture b;
  b.mesh = "b.mesh";
  f.parts = {a, b};
  f.collisionMesh = "c.mesh";
  return f;
}

TEST(MeshSetBlock, ReadsThePartsAndMovesBehindTheBlock) {
  Bytes bytes = twoParts().bytes();
  const size_t size = bytes.size();
  bytes.push_back(0xEE);  // whatever follows the block
  MeshSet set;
  const uint8_t* cursor = bytes.data();
  ASSERT_TRUE(MeshSet::read(cursor, bytes.data() + bytes.size(), set));
  EXPECT_EQ(cursor, bytes.data() + size);
  EXPECT_EQ(set.value, 0x51u);
  EXPECT_FLOAT_EQ(set.box.max.y, 2);
  EXPECT_EQ(set.collisionMeshName, "c.mesh");
  ASSERT_EQ(set.parts.size(), 2u);
  const MeshPart& a = set.parts[0];
  EXPECT_EQ(a.value, 3u);
  EXPECT_EQ(a.meshName, "a.mesh");
  EXPECT_EQ(a.matrix, matrixOf(translation(1, 2, 3)));
  ASSERT_EQ(a.materials.size(), 1u);
  EXPECT_EQ(a.materials[0]->name, u"skin");
  const MeshPart& b = set.parts[1];  // absent chunks: defaults
  EXPECT_EQ(b.value, 0u);
  EXPECT_EQ(b.matrix, matrixOf(translation(0, 0, 0)));
  EXPECT_TRUE(b.materials.empty());
  EXPECT_EQ(b.mesh.get(), nullptr);
}

TEST(MeshSetBlock, DamageKeepsThePartsReadBeforeIt) {
  struct Case {
    const char* what;
    std::function<void(MeshSetFixture&)> edit;
    size_t partsKept;
  } cases[] = {
      {"the second part's matrix is short",
       [](MeshSetFixture& f) { f.parts[1].matrix = std::vector<float>(15, 1.0f); }, 1},
      {"the second part's mesh name has no end",
       [](MeshSetFixture& f) { f.parts[1].raw = block({{1, Bytes{'a', 'b'}}}); }, 1},
      {"the second part's block runs past the part chunk",
       [](MeshSetFixture& f) { f.parts[1].raw = u32s({64, 0}); }, 1},
      {"the first part's material list is damaged",
       [](MeshSetFixture& f) { f.parts[0].materials = list(2, {entry(7, u"bad")}); }, 0},
      {"a part count past its chunk", [](MeshSetFixture& f) { f.partCount = 3; }, 2},
      {"a part count far past its chunk", [](MeshSetFixture& f) { f.partCount = 0xFFFFFFFFu; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeshSetFixture f = twoParts();
    c.edit(f);
    Bytes bytes = f.bytes();
    bytes.shrink_to_fit();
    MeshSet set;
    const uint8_t* cursor = bytes.data();
    EXPECT_FALSE(MeshSet::read(cursor, bytes.data() + bytes.size(), set));
    EXPECT_EQ(set.parts.size(), c.partsKept);
  }
  // Every cut of a whole block: no block at all, and nothing read outside the bytes.
  const Bytes whole = twoParts().bytes();
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    cut.shrink_to_fit();
    MeshSet set;
    const uint8_t* cursor = cut.data();
    EXPECT_FALSE(MeshSet::read(cursor, cut.data() + cut.size(), set));
    EXPECT_TRUE(set.parts.empty());
  }
}

// ---- Resolving and loading -----------------------------------------------------------

// The loader thread over loose mesh files; textures the test puts in the texture cache
// itself, with their loaded flags in its hands.
class MeshSetLoading : public ::testing::Test {
 public:
  static void SetUpTestSuite() { WriteTestArchiveSet(); }
  void SetUp() override {
    plat::createDirectories("data");
    LoaderPicks::start();
    ASSERT_TRUE(StartArchiveFS());
  }
  void TearDown() override {
    DrainLoader();
    ShutdownArchiveFS();
    loader_pick_hook = nullptr;
    for (ReadyTexture* t : textures_) t->release();
    GetSharedTextureCache().clear();
  }
  static void writeFile(const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(plat::writeWholeFile("data/" + name, bytes.data(), bytes.size()));
  }
  ReadyTexture* texture(const char* fileName) {
    auto* t = new ReadyTexture();
    t->addRef();
    GetSharedTextureCache().findOrInsert(TString<char>(fileName))->value = t;
    textures_.push_back(t);
    return t;
  }

 private:
  std::vector<ReadyTexture*> textures_;
};

MeshFixture staticMesh(uint32_t triangles) {
  MeshFixture f;
  f.subMeshes = {{stripSubMesh(triangles)}};
  return f;
}

TEST_F(MeshSetLoading, PartsShareMeshesAndTheSetLoadsWithTheirTextures) {
  writeFile("a.mesh", staticMesh(1).bytes());
  writeFile("b.mesh", staticMesh(2).bytes());
  writeFile("c.mesh", staticMesh(3).bytes());
  ReadyTexture* skinA = texture("skin_a_dxt1.dds");
  ReadyTexture* skinB = texture("skin_b_dxt1.dds");
  MeshSetFixture f;
  PartFixture a;
  a.mesh = "a.mesh";
  a.materials = diffuseList("skin_a");
  PartFixture b = a;
  b.materials = diffuseList("skin_b");
  PartFixture c;
  c.mesh = "b.mesh";
  f.parts = {a, b, c};
  f.collisionMesh = "c.mesh";
  const Bytes bytes = f.bytes();

  MeshSet set;
  MeshSet::resolve(set, bytes.data(), static_cast<uint32_t>(bytes.size()));
  ASSERT_EQ(set.parts.size(), 3u);
  ASSERT_NE(set.parts[0].mesh.get(), nullptr);
  EXPECT_EQ(set.parts[0].mesh.get(), set.parts[1].mesh.get());
  EXPECT_EQ(set.parts[0].mesh->refCount(), 2);
  EXPECT_NE(set.parts[2].mesh.get(), set.parts[0].mesh.get());
  ASSERT_NE(set.collisionMesh.get(), nullptr);
  EXPECT_EQ(static_cast<MeshMaterial*>(set.parts[0].materials[0].get())->diffuseMap.texture, skinA);
  EXPECT_EQ(static_cast<MeshMaterial*>(set.parts[1].materials[0].get())->diffuseMap.texture, skinB);
  auto counting = std::make_unique<CountingMaterial>();
  CountingMaterial* second = counting.get();
  set.parts[0].materials.push_back(std::move(counting));

  DrainLoader();
  EXPECT_EQ(LoaderPicks::of("a.mesh"), 1);
  EXPECT_TRUE(set.parts[0].mesh->loaded());
  EXPECT_EQ(set.collisionMesh->subMeshes.at(0)->triangleCount, 3u);
  EXPECT_FALSE(MeshSetIsLoaded(set));
  EXPECT_EQ(second->asked, 0);  // the first material that is not ready ends the test
  skinA->setLoaded(true);
  EXPECT_FALSE(MeshSetIsLoaded(set));  // part b's texture
  EXPECT_EQ(second->asked, 1);
  skinB->setLoaded(true);
  EXPECT_TRUE(MeshSetIsLoaded(set));
  EXPECT_TRUE(set.loaded);
  skinA->setLoaded(false);
  EXPECT_TRUE(MeshSetIsLoaded(set));  // cached once true
  EXPECT_EQ(second->asked, 2);
}

TEST_F(MeshSetLoading, ASkinnedPartWaitsForItsSkeleton) {
  MeshFixture skinned;
  skinned.subMeshes = {{skinnedSubMesh({{"hip"}, {"tail"}}, 3)}};
  skinned.skeleton = "body.skel";
  writeFile("s.mesh", skinned.bytes());
  MeshSetFixture f;
  PartFixture p;
  p.mesh = "s.mesh";
  f.parts = {p};
  const Bytes bytes = f.bytes();
  {
    SCOPED_TRACE("the default skeleton never loads");
    MeshSet set;
    MeshSet::resolve(set, bytes.data(), static_cast<uint32_t>(bytes.size()));
    DrainLoader();
    EXPECT_TRUE(set.parts[0].mesh->loaded());
    EXPECT_FALSE(set.parts[0].isLoaded());
    EXPECT_FALSE(MeshSetIsLoaded(set));
  }
  {
    SCOPED_TRACE("a skeleton that loads later");
    SeamFakes fakes;
    MeshSet set;
    MeshSet::resolve(set, bytes.data(), static_cast<uint32_t>(bytes.size()));
    DrainLoader();
    Mesh* mesh = set.parts[0].mesh.get();
    ASSERT_TRUE(mesh->loaded());
    EXPECT_FALSE(MeshSetIsLoaded(set));
    FakeAnimBlock* skeleton = fakes.block("body.skel");
    ASSERT_NE(skeleton, nullptr);
    skeleton->bones = {"root", "hip"};
    skeleton->markLoaded();
    EXPECT_TRUE(MeshSetIsLoaded(set));
    EXPECT_EQ(mesh->subMeshes[0]->boneMap, (std::vector<uint16_t>{1, 0}));
  }
}

// ---- Instances -------------------------------------------------------------------------

// A set of parts over meshes handed in by the test; the set counts as loaded.
struct PlacedSet {
  MeshSet set;
  std::vector<Mesh*> meshes;
  ~PlacedSet() {
    set.parts.clear();
    set.collisionMesh.reset();
    for (Mesh* m : meshes) m->release();
  }
  Mesh* add(const MeshFixture& f) {
    auto* m = new DeliveredMesh();
    m->addRef();
    m->deliverBytes(f.bytes());
    meshes.push_back(m);
    return m;
  }
  MeshPart& part(Mesh* m, const std::vector<float>& matrix) {
    set.parts.emplace_back();
    set.parts.back().mesh = m;
    set.parts.back().matrix = matrixOf(matrix);
    return set.parts.back();
  }
};

TEST(MeshSetInstance, ANewStateHasTheDefaultComposerInItsInitialState) {
  MeshInstanceState state;
  ASSERT_NE(state.composer, nullptr);
  const AnimComposer& c = *state.composer;
  EXPECT_EQ(c.animBlock(), nullptr);
  EXPECT_EQ(c.poseCount(), 0);
  EXPECT_EQ(c.pose(), nullptr);
  std::vector<int32_t> running{7};
  c.runningAnimations(running);
  EXPECT_TRUE(running.empty());
  EXPECT_FALSE(c.hasPoseModifier());
  EXPECT_EQ(c.flagsWord(), kComposerPoseDirty);  // the first pose request composes
  EXPECT_EQ(GetPoseSource(state), state.composer.get());
}

TEST(MeshSetInstance, SetupGrowsAndShrinksTheStatesAndFillsThem) {
  SeamFakes fakes;
  PlacedSet placed;
  MeshFixture skinned;
  const SubMeshFixture s = skinnedSubMesh({{"hip"}, {"knee"}}, 2);
  skinned.subMeshes = {{s, s}};
  skinned.skeleton = "body.skel";
  Mesh* skinnedMesh = placed.add(skinned);
  fakes.block("body.skel")->animations = 3;
  Mesh* staticOne = placed.add(staticMesh(2));
  placed.part(skinnedMesh, translation(1, 0, 0));
  placed.part(staticOne, translation(0, 2, 0));
  placed.part(staticOne, translation(0, 0, 3));

  std::vector<MeshInstanceState> states(1);
  states[0].alpha = 0.5f;
  const Mat4f instance = matrixOf(translation(10, 20, 30));
  const float alpha[] = {0.1f, 0.2f, 0.3f};
  const float strength[] = {1, 2};  // shorter: the third state keeps its default
  MeshPartValues values{alpha, strength, {}};
  MeshSet::setupInstance(placed.set, states, &instance, &values);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].world, matrixOf(translation(11, 20, 30)));  // part, then instance
  EXPECT_EQ(states[2].world, matrixOf(translation(10, 20, 33)));
  EXPECT_FLOAT_EQ(states[1].alpha, 0.2f);
  EXPECT_FLOAT_EQ(states[1].refractionStrength, 2);
  EXPECT_FLOAT_EQ(states[2].refractionStrength, 0);
  EXPECT_FLOAT_EQ(states[2].refractionScale, 1);
  // The new states have their defaults.
  EXPECT_EQ(states[2].boundsFrame, -1);
  EXPECT_EQ(states[2].unlitColour, 0xFFFFFFFFu);
  EXPECT_EQ(states[2].externalComposer, nullptr);

  EXPECT_EQ(states[0].composer->animBlock(), skinnedMesh->animBlock);
  EXPECT_EQ(states[1].composer->animBlock(), nullptr);
  EXPECT_EQ(GetPoseSource(states[0]), states[0].composer.get());
  ASSERT_EQ(states[0].subMeshes.size(), 2u);
  EXPECT_EQ(states[0].subMeshes[1].subMesh, skinnedMesh->subMeshes[1].get());
  EXPECT_EQ(states[0].subMeshes[1].queueNode.object, skinnedMesh->subMeshes[1].get());
  for (const auto& sub : skinnedMesh->subMeshes) {
    ASSERT_EQ(sub->animationBoxes.size(), 3u);
    EXPECT_EQ(sub->animationBoxes[2].min.x, FLT_MAX);
    EXPECT_EQ(sub->animationBoxes[2].max.z, -FLT_MAX);
  }
  EXPECT_EQ(states[1].subMeshes.size(), 1u);
  EXPECT_TRUE(staticOne->subMeshes[0]->animationBoxes.empty());

  // Without a matrix the world matrices stay; the states shrink with the parts.
  placed.set.parts.resize(1);
  MeshSet::setupInstance(placed.set, states, nullptr);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].world, matrixOf(translation(11, 20, 30)));

  FakeComposer external;
  states[0].externalComposer = &external;
  EXPECT_EQ(GetPoseSource(states[0]), &external);
  states[0].release();
  EXPECT_TRUE(states[0].subMeshes.empty());
  EXPECT_EQ(states[0].composer->animBlock(), nullptr);
}

// ---- Ray tests ---------------------------------------------------------------------------

Ray segment(const Vect3f& origin, const Vect3f& direction) {
  Ray r;
  r.origin = origin;
  r.direction = direction;
  return r;
}

TEST(MeshSetRay, TheCollisionMeshIsAskedWithTheRayInTheSetsSpace) {
  PlacedSet placed;
  MeshFixture collision = staticMesh(1);  // the triangle (0, 0, 0), (0, 1, 0), (1, 0, 0)
  collision.tree = leafTree({0});
  placed.set.collisionMesh = placed.add(collision);
  MeshPart& part = placed.part(placed.add(staticMesh(1)), translation(0, 0, 0));
  auto material = std::make_unique<CountingMaterial>();
  material->ready = false;
  CountingMaterial* waiting = material.get();
  part.materials.push_back(std::move(material));
  // Scale 2, moved by (4, 0, 0), with w = 2: the inverse has rows (1/2, 0, 0, 0) ..
  // (-1, 0, 0, 1/2), so (2.25, 0.25, 1) becomes (0.25, 0.25, 1) once divided by w, and
  // the direction (0, 0, -8) becomes (0, 0, -4) (no translation, no w): the hit is at
  // t = 1/4. A direction divided by w, or an origin left undivided, would hit at 1/8.
  std::vector<float> m = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 4, 0, 0, 2};
  float t = 0;
  const Ray ray = segment({2.25f, 0.25f, 1}, {0, 0, -8});
  EXPECT_FALSE(MeshSet::intersectRay(placed.set, t, ray, matrixOf(m), nullptr));  // not loaded
  waiting->ready = true;
  ASSERT_TRUE(MeshSet::intersectRay(placed.set, t, ray, matrixOf(m), nullptr));
  EXPECT_FLOAT_EQ(t, 0.25f);
  // Beside the triangle in the set's space (the part's mesh is not asked).
  EXPECT_FALSE(MeshSet::intersectRay(placed.set, t, segment({3.25f, 0.25f, 1}, {0, 0, -8}), matrixOf(m),
                                     nullptr));
}

TEST(MeshSetRay, WithoutACollisionMeshEachPartIsTriedInTurn) {
  PlacedSet placed;
  MeshFixture withTree = staticMesh(2);  // the unit square at z = 0
  withTree.tree = leafTree({0, 1});
  Mesh* a = placed.add(withTree);
  placed.part(a, translation(1, 0, 0));
  placed.part(a, translation(1.5f, 0, 2));
  placed.set.loaded = true;
  std::vector<MeshInstanceState> states(2);
  struct Case {
    const char* what;
    float x;
    bool hit;
    float t;
  } cases[] = {
      {"beside both parts", 0.5f, false, 1},
      {"only the second part, in its own space", 2.25f, true, 0.3f},
      // The second part lies nearer, but the first hit ends the search.
      {"both parts", 1.75f, true, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ray ray = segment({c.x, 0.5f, 5}, {0, 0, -10});
    float t = 0;
    EXPECT_FALSE(MeshSet::intersectRay(placed.set, t, ray, matrixOf(translation(0, 0, 0)), nullptr));  // no states
    EXPECT_EQ(MeshSet::intersectRay(placed.set, t, ray, matrixOf(translation(0, 0, 0)), &states), c.hit);
    if (c.hit) {
      EXPECT_NEAR(t, c.t, 1e-6f);
    }
  }
}

TEST(MeshSetRay, SkinnedPartsTestTheBoxThenEveryBoneUnderThePose) {
  SeamFakes fakes;
  PlacedSet placed;
  MeshFixture skinned;  // both bones' boxes span -1 to 1
  skinned.subMeshes = {{skinnedSubMesh({{"hip"}, {"knee"}}, 2)}};
  skinned.skeleton = "body.skel";
  Mesh* mesh = placed.add(skinned);
  FakeAnimBlock* skeleton = fakes.block("body.skel");
  skeleton->bones = {"hip", "knee"};
  skeleton->markLoaded();
  placed.part(mesh, translation(0, 0, 0));
  ASSERT_TRUE(MeshSetIsLoaded(placed.set));

  std::vector<MeshInstanceState> states(1);
  FakeComposer pose;
  states[0].externalComposer = &pose;
  // Both bones turned a quarter about z and moved up by 5: real part (0, 0, s, c), dual
  // part half the translation times the rotation, (0, 0, 2.5 c, -2.5 s). With the
  // instance moved along x the ray must leave the world before the pose is undone.
  const float s = std::sqrt(0.5f);
  DualQuat up;
  up.rz = s;
  up.rw = s;
  up.dz = 2.5f * s;
  up.dw = -2.5f * s;
  pose.poseData = {up, up};
  const Mat4f instance = matrixOf(translation(10, 0, 0));
  // Down the line x = 10 from z = -10 to z = 10: the bones' boxes span z 4 to 6, so
  // the segment enters at z = 4, t = 14 / 20.
  const Ray ray = segment({10, 0, -10}, {0, 0, 20});
  struct Case {
    const char* what;
    Aabb box;
    std::vector<uint16_t> map;
    bool hit;
  } cases[] = {
      {"box and bone hit", {{8, -2, 3}, {12, 2, 7}}, {0, 1}, true},
      {"the part's box is missed", {{20, -2, 3}, {24, 2, 7}}, {0, 1}, false},
      {"a map entry past the pose", {{8, -2, 3}, {12, 2, 7}}, {0, 2}, false},
      {"no map", {{8, -2, 3}, {12, 2, 7}}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    states[0].box = c.box;
    mesh->subMeshes[0]->boneMap = c.map;
    float t = 0;
    EXPECT_EQ(MeshSet::intersectRay(placed.set, t, ray, instance, &states), c.hit);
    if (c.hit) {
      EXPECT_NEAR(t, 0.7f, 1e-6f);
    }
  }
  EXPECT_TRUE(mesh->collisionTree().empty());  // the hits came from the bones
}

}  // namespace
}  // namespace render_test
