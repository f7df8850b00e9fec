#include "models/store/models_container.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "models/store/tests/store_fixture.h"
#include "platform/fs.h"
#include "models/anim/anim_block.h"
#include "models/anim/animation.h"
#include "render/mesh/material.h"
#include "render/mesh/mesh.h"
#include "render/mesh/vertex_declaration.h"
#include "render/tests/mesh_fakes.h"
#include "render/textures/shared_textures.h"

namespace {

using namespace models_test;
using render_test::floats;
using servlib::storage_folder_c;

class ModelStore : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCapsuleAxes();
    RegisterModelEnums();
  }
  void load(const storage_folder_c& root) {
    const Bytes bytes = RecordBytes(root);
    servlib::stream_input_memory_c in(bytes.data(), bytes.size());
    ASSERT_TRUE(store.load(in));
  }
  // The description of uid, which the test must give back.
  model_c* model(uint32_t uid) {
    model_c* m = store.get_model(uid);
    EXPECT_NE(m, nullptr) << uid;
    return m;
  }

  render_test::SeamFakes fakes;
  models_container_c store;
};

// Later records of a uid replace earlier ones, a record without "uid" is stored under 0,
// and a child of the root that is no folder is no record.
TEST_F(ModelStore, LoadKeepsTheLastRecordOfEveryUid) {
  storage_folder_c root;
  ModelParams first, second, unnamed;
  first.scale = 2;
  second.scale = 3;
  unnamed.scale = 4;
  AddBlob(*AddRecord(root, "a", 10), "params", ParamsBlob(first));
  root.add_uint("stray", 10);
  AddBlob(root, "blob", Bytes{1, 2, 3});
  AddBlob(*AddRecord(root, "b", 10), "params", ParamsBlob(second));
  AddBlob(*AddFolder(root, "c"), "params", ParamsBlob(unnamed));
  load(root);
  EXPECT_EQ(store.count(), 2);

  ModelParams p;
  store.get_params(10, p);
  EXPECT_EQ(p.scale, 3);
  store.get_params(0, p);
  EXPECT_EQ(p.scale, 4);
  model_c* m = model(10);
  EXPECT_EQ(m->uid, 10u);
  EXPECT_EQ(m->params.scale, 3);
  m->release();

  // A second load replaces the whole map.
  storage_folder_c other;
  AddRecord(other, "x", 11);
  load(other);
  EXPECT_EQ(store.count(), 1);
  EXPECT_EQ(store.get_model(10), nullptr);
}

// Parameters are read from the record without building the description; an unknown uid
// or a blob the archive rejects gives the defaults.
TEST_F(ModelStore, ParametersComeStraightFromTheRecord) {
  storage_folder_c root;
  ModelParams stored;
  stored.orientationType = OT_HORSE;
  stored.analyzeSize = {0.5f, 2};
  stored.element = ET_FIRE;
  AddBlob(*AddRecord(root, "a", 1), "params", ParamsBlob(stored));
  AddBlob(*AddRecord(root, "b", 2), "params", Bytes{1, 2, 3, 4, 5});
  AddFolder(*AddRecord(root, "c", 3), "params");
  load(root);

  ModelParams p;
  store.get_params(1, p);
  EXPECT_EQ(p.element, ET_FIRE);
  EXPECT_EQ(p.analyzeSize, (Vect2f{0.5f, 2}));
  for (uint32_t uid : {2u, 3u, 99u}) {
    p.element = ET_CHAOS;
    store.get_params(uid, p);
    EXPECT_EQ(p.element, ET_NEUTRAL) << uid;
  }
  EXPECT_EQ(fakes.requests, 0);
  EXPECT_EQ(store.get_model(99), nullptr);
}

// One live description per uid, shared with a count; rebuilt from the same record once
// the last holder lets it go.
TEST_F(ModelStore, DescriptionsAreSharedWhileHeldAndRebuiltAfter) {
  storage_folder_c root;
  storage_folder_c* r = AddRecord(root, "a", 5);
  storage_folder_c* hie = AddFolder(*r, "hie");
  hie->add_uint("animblocks/a.ab", 0);
  hie->add_uint("animblocks/b.ab", 0);
  load(root);

  model_c* a = model(5);
  model_c* b = model(5);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refCount(), 2);
  EXPECT_EQ(fakes.requests, 2);
  SafePtr<model_c> watch = a;
  a->release();
  b->release();
  EXPECT_EQ(watch.get(), nullptr);

  model_c* again = model(5);
  EXPECT_EQ(again->refCount(), 1);
  EXPECT_EQ(fakes.requests, 4);  // built anew: its anim blocks requested again
  ASSERT_EQ(again->hierarchy.size(), 2u);
  again->release();
}

// Hierarchy children name the anim blocks in order; the description is ready once the
// blocks and the core's resources have loaded.
TEST_F(ModelStore, HierarchyBlocksAndReadiness) {
  storage_folder_c root;
  storage_folder_c* r = AddRecord(root, "a", 1);
  storage_folder_c* hie = AddFolder(*r, "hie");
  hie->add_uint("A.ab", 7);
  hie->add_float("B.ab", 1);
  AddBlob(*r, "core", CoreBlob({}));
  AddBlob(*AddRecord(root, "b", 2), "core", CoreBlob({"body.mesh"}));
  load(root);

  model_c* m = model(1);
  ASSERT_EQ(m->hierarchy.size(), 2u);
  EXPECT_EQ(m->hierarchy[0].block, fakes.block("A.ab"));
  EXPECT_EQ(m->hierarchy[1].block, fakes.block("B.ab"));
  EXPECT_EQ(m->find_hierarchy("A.ab"), 0);
  EXPECT_EQ(m->find_hierarchy("B.ab"), 1);
  EXPECT_EQ(m->find_hierarchy("C.ab"), -1);
  EXPECT_EQ(m->find_hierarchy("A"), -1);
  EXPECT_FALSE(m->resources_ready());
  fakes.block("A.ab")->markLoaded();
  EXPECT_FALSE(m->resources_ready());
  fakes.block("B.ab")->markLoaded();
  EXPECT_TRUE(m->resources_ready());
  m->release();

  // A sub-mesh whose mesh has not loaded keeps the description waiting.
  model_c* unready = model(2);
  EXPECT_EQ(unready->subMeshCount(), 1);
  EXPECT_FALSE(unready->resources_ready());
  unready->release();
}

// Per sub-mesh defaults are brought up to the sub-mesh count when the record gives at
// least one value; the core gives the count.
TEST_F(ModelStore, ShadingDefaultsAreFilledUpToTheSubMeshCount) {
  storage_folder_c root;
  storage_folder_c* r = AddRecord(root, "five", 1);
  AddBlob(*r, "core", CoreBlob({"a", "b", "c", "d", "e"}));
  AddBlob(*r, "alphas", floats({0.25f, 0.5f}));
  AddBlob(*r, "dks", floats({2}));
  r = AddRecord(root, "ragged", 2);
  AddBlob(*r, "core", CoreBlob({"a", "b", "c"}));
  Bytes ragged = floats({0.75f});
  ragged.push_back(0x3F);
  ragged.push_back(0x80);  // half of a second float
  AddBlob(*r, "alphas", ragged);
  AddBlob(*r, "dk", Bytes{1, 2, 3});  // less than one value
  AddBlob(*r, "dks", floats({1, 2, 3, 4}));  // more values than sub-meshes stay
  r = AddRecord(root, "coreless", 3);
  AddBlob(*r, "alphas", floats({0.25f, 0.5f}));

  load(root);
  model_c* m = model(1);
  EXPECT_EQ(m->subMeshCount(), 5);
  EXPECT_EQ(m->alphas, (std::vector<float>{0.25f, 0.5f, 1, 1, 1}));
  EXPECT_TRUE(m->dk.empty());
  EXPECT_EQ(m->dks, (std::vector<float>{2, 0, 0, 0, 0}));
  m->release();

  m = model(2);
  EXPECT_EQ(m->alphas, (std::vector<float>{0.75f, 1, 1}));
  EXPECT_TRUE(m->dk.empty());
  EXPECT_EQ(m->dks, (std::vector<float>{1, 2, 3, 4}));
  m->release();

  m = model(3);
  EXPECT_EQ(m->subMeshCount(), 0);
  EXPECT_EQ(m->alphas, (std::vector<float>{0.25f, 0.5f}));
  m->release();
}

// A key of the wrong kind counts as absent.
TEST_F(ModelStore, KeysOfTheWrongKindAreAbsent) {
  storage_folder_c root;
  storage_folder_c* right = AddRecord(root, "right", 1);
  storage_folder_c* attchs = AddFolder(*right, "attchs");
  attchs->add_uint("x", 1);
  storage_folder_c* wrong = AddRecord(root, "wrong", 2);
  AddBlob(*wrong, "hie", Bytes{'a', 0});
  AddBlob(*wrong, "attchs", Bytes{1});
  AddFolder(*wrong, "core");
  wrong->add_float("alphas", 1);
  AddFolder(*wrong, "dk");
  load(root);

  model_c* m = model(1);
  ASSERT_NE(m->attachments, nullptr);
  EXPECT_EQ(m->attachments->count(), 1u);
  m->release();
  m = model(2);
  EXPECT_TRUE(m->hierarchy.empty());
  EXPECT_EQ(m->attachments, nullptr);
  EXPECT_EQ(m->subMeshCount(), 0);
  EXPECT_TRUE(m->alphas.empty());
  EXPECT_TRUE(m->dk.empty());
  EXPECT_EQ(fakes.requests, 0);
  m->release();
}

// "name*N" names sub-mesh N when that sub-mesh has the name; any other text, and an N
// that is no index of the core (negative, too large, past 32 bits), is a whole name.
TEST_F(ModelStore, SubMeshLookups) {
  storage_folder_c root;
  AddBlob(*AddRecord(root, "a", 1), "core", CoreBlob({"arm", "leg", "arm", "arm*1"}));
  load(root);
  model_c* m = model(1);
  struct Case {
    const char* text;
    int32_t index;
  };
  const Case indexed[] = {
      {"arm*2", 2},  {"arm*0", 0},  {"arm*1", 3},  {"leg*2", -1},  {"arm*-1", -1},
      {"arm*-0", 0}, {"arm*4", -1}, {"arm*", 0},   {"arm*2x", 2},  {"arm*99999999999", -1},
      {"arm*4294967298", -1},       {"arm", 0},    {"leg", 1},     {"hand", -1},
  };
  for (const Case& c : indexed) EXPECT_EQ(m->find_submesh_indexed(c.text), c.index) << c.text;
  EXPECT_EQ(m->find_submesh("arm*1"), 3);
  EXPECT_EQ(m->find_submesh("ar"), -1);

  struct Prefix {
    const char* text;
    int32_t n;
    int32_t index;
  };
  const Prefix prefixes[] = {{"ar", 2, 0}, {"legs", 3, 1}, {"legs", 4, -1}, {"arm*9", 4, 3}, {"x", 1, -1}, {"x", 0, 0}};
  for (const Prefix& p : prefixes) EXPECT_EQ(m->find_submesh_prefix(p.text, p.n), p.index) << p.text << " " << p.n;
  m->release();
}

// The store's lock is held across a build: a second thread asking for the uid while the
// first builds waits, and gets the same description.
TEST_F(ModelStore, ASecondThreadWaitsForTheBuildAndSharesIt) {
  storage_folder_c root;
  AddFolder(*AddRecord(root, "a", 8), "hie")->add_uint("slow.ab", 0);
  load(root);

  static std::mutex lock;
  static std::condition_variable changed;
  static bool entered, open;
  static int builds;
  entered = open = false;
  builds = 0;
  g_animSeams.getAnimBlock = [](const char*) -> AnimBlock* {
    std::unique_lock<std::mutex> hold(lock);
    ++builds;
    entered = true;
    changed.notify_all();
    changed.wait(hold, [] { return open; });
    auto* block = new AnimBlock();
    block->addRef();
    return block;
  };

  model_c* first = nullptr;
  model_c* second = nullptr;
  std::atomic<bool> secondDone{false};
  std::thread builder([&] { first = store.get_model(8); });
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [] { return entered; });
  }
  std::thread asker([&] {
    second = store.get_model(8);
    secondDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(secondDone);
  {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
  }
  changed.notify_all();
  builder.join();
  asker.join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->refCount(), 2);
  EXPECT_EQ(builds, 1);
  first->release();
  second->release();
}

// "models.strg" through the file access, packed or not; a missing or damaged file
// leaves the store empty.
TEST_F(ModelStore, LoadsTheFileOrEndsEmpty) {
  storage_folder_c root;
  AddRecord(root, "a", 21);
  AddRecord(root, "b", 22);
  const Bytes plain = RecordBytes(root);
  servlib::byte_buffer packed{};
  ASSERT_TRUE(servlib::pack_slcb(plain.data(), static_cast<uint32_t>(plain.size()), packed));
  const Bytes slcb(packed.data, packed.data + packed.size);
  servlib::byte_buffer_free(packed);
  Bytes damaged = plain;
  damaged.resize(plain.size() - 3);

  struct Case {
    const char* what;
    const Bytes* file;  // null: no file
    int records;
  };
  const Case cases[] = {{"plain", &plain, 2}, {"packed", &slcb, 2}, {"damaged", &damaged, 0}, {"missing", nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(root);  // records loaded before go in any case
    std::filesystem::remove("models.strg");
    if (c.file) {
      FILE* f = std::fopen("models.strg", "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(c.file->data(), 1, c.file->size(), f);
      std::fclose(f);
    }
    store.load();
    EXPECT_EQ(store.count(), c.records);
  }
  std::filesystem::remove("models.strg");
}

// The "params" blob of the data folder's models (scripts/make-data-folder): the defaults
// in the Bin form. With ORV_WRITE_GOLDEN=1 the file is written instead of compared.
TEST_F(ModelStore, DefaultParametersBlobIsTheDataFoldersBlob) {
  ModelParams defaults;
  const Bytes blob = ParamsBlob(defaults);
  const std::string path = std::string(ORV_TEST_DIR) + "/golden/params.bin";
  if (const char* w = std::getenv("ORV_WRITE_GOLDEN"); w && std::string(w) == "1") {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(blob.data(), 1, blob.size(), f);
    std::fclose(f);
    return;
  }
  std::vector<uint8_t> golden;
  ASSERT_TRUE(plat::readWholeFile(path, golden)) << path;
  EXPECT_EQ(Bytes(golden.begin(), golden.end()), blob);
  ModelParams back;
  back.scale = 5;
  ASSERT_TRUE(ReadModelParams(golden.data(), static_cast<uint32_t>(golden.size()), back));
  EXPECT_EQ(back.scale, 1.0f);
}

// The data folder that `make run` starts with (scripts/make-data-folder), made once for
// the tests that read it.
class DataFolderModels : public ModelStore {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::remove_all(kDir);
    made_ = std::system(("python3 " ORV_SOURCE_DIR "/scripts/make-data-folder " + std::string(kDir)).c_str()) == 0;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(kDir); }
  void SetUp() override {
    ModelStore::SetUp();
    ASSERT_TRUE(made_);
    std::vector<uint8_t> file;
    ASSERT_TRUE(plat::readWholeFile(std::string(kDir) + "/data/models.strg", file));
    servlib::stream_input_memory_c in(file.data(), file.size());
    ASSERT_TRUE(store.load(in));
  }
  static std::vector<uint8_t> dataFile(const std::string& name) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(plat::readWholeFile(std::string(kDir) + "/data/" + name, bytes)) << name;
    return bytes;
  }

  static constexpr const char* kDir = "data_folder";
  static inline bool made_ = false;
};

// It holds a static model, one with a skeleton hierarchy, the sample location's bridge,
// whose core names its three plank meshes, the drawn models below and the pile of coins
// the game parameters' money model names.
TEST_F(DataFolderModels, TheDataFoldersModelsLoad) {
  EXPECT_EQ(store.count(), 7);
  model_c* coins = model(600);
  ASSERT_NE(coins, nullptr);
  ASSERT_EQ(coins->core.parts.size(), 1u);
  EXPECT_EQ(coins->core.parts[0].meshName, "meshes/coins/pile.mesh");
  coins->release();
  model_c* still = model(1);
  model_c* animated = model(2);
  model_c* bridge = model(3);
  ASSERT_EQ(bridge->core.parts.size(), 3u);
  EXPECT_EQ(bridge->core.parts[0].meshName, "meshes/bridge/start.mesh");
  EXPECT_EQ(bridge->core.parts[1].meshName, "meshes/bridge/end.mesh");
  EXPECT_EQ(bridge->core.parts[2].meshName, "meshes/bridge/1.mesh");
  bridge->release();
  EXPECT_TRUE(still->hierarchy.empty());
  EXPECT_EQ(animated->find_hierarchy("animblocks/equipment/male/male.ab"), 0);
  EXPECT_EQ(animated->subMeshCount(), 0);
  EXPECT_EQ(animated->params.scale, 1.0f);
  EXPECT_TRUE(still->resources_ready());
  still->release();
  animated->release();
}

// The drawn models (scripts/make-model-data): the character the game parameters give
// both sexes (331), the creature (400) and the NPC (500). Each has one part whose mesh
// is skinned on two bones of its skeleton with two influences a vertex, a material whose
// diffuse map is in the folder under the name the shared-texture rule gives, and
// animation records whose parts play animations the skeleton has.
TEST_F(DataFolderModels, TheDrawnModelsHaveSkinnedMeshesMaterialsAndAnimations) {
  struct Case {
    uint32_t uid;
    const char* mesh;
    const char* skeleton;
    const char* texture;
    std::vector<std::pair<uint32_t, std::string>> animations;  // record id, block animation
  };
  const Case cases[] = {
      {331, "meshes/hero/body.mesh", "animblocks/hero/hero.ab", "textures/models/hero.dds",
       {{1, "idle"}, {4, "run"}, {13, "idle"}}},
      {400, "meshes/creature/body.mesh", "animblocks/creature/creature.ab", "textures/models/creature.dds",
       {{1, "idle"}, {4, "run"}}},
      {500, "meshes/hero/body.mesh", "animblocks/hero/hero.ab", "textures/models/npc.dds", {{1, "idle"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    model_c* m = model(c.uid);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->core.parts.size(), 1u);
    const MeshPart& part = m->core.parts[0];
    EXPECT_EQ(part.meshName, c.mesh);

    // The material and its texture file (an opaque material without the PNG flag loads
    // its diffuse map as DXT1, format 3).
    ASSERT_EQ(part.materials.size(), 1u);
    const auto* material = dynamic_cast<const MeshMaterial*>(part.materials[0].get());
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(std::string(material->diffuseMap.name.c_str()), c.texture);
    EXPECT_EQ(material->alphaMode, 0u);
    EXPECT_EQ(material->flags & MeshMaterial::kDiffusePng, 0u);
    TextureFormatDesc dxt1;
    dxt1.formatIndex = 3;
    const std::vector<uint8_t> texture = dataFile(BuildTextureFileName(c.texture, dxt1).c_str());
    ASSERT_GE(texture.size(), 128u + 8u);
    EXPECT_EQ(std::memcmp(texture.data() + 84, "DXT1", 4), 0);

    // The mesh, read by the mesh reader.
    const std::vector<uint8_t> meshBytes = dataFile(c.mesh);
    Mesh mesh;
    ASSERT_TRUE(mesh.load(meshBytes.data(), static_cast<uint32_t>(meshBytes.size())));
    EXPECT_EQ(mesh.skeletonName, c.skeleton);
    ASSERT_EQ(mesh.subMeshes.size(), 1u);
    const SubMesh& sub = *mesh.subMeshes[0];
    EXPECT_LT(sub.materialIndex, part.materials.size());
    ASSERT_GE(sub.bones.size(), 2u);  // one bone would fold into the world matrix
    EXPECT_EQ(sub.maxInfluences, 2u);
    EXPECT_EQ(sub.boneClass, 1);
    EXPECT_GE(sub.vertexStride, MeshVertexSize(false, 1));
    ASSERT_GT(sub.triangleCount, 0u);
    // Each vertex's bone bytes (index 0, index 1, weight 0, weight 1 after the position,
    // texture coordinate and normal) name bones of the list, with weights adding to one.
    for (uint32_t v = 0; v < sub.vertexCount; ++v) {
      const uint8_t* b = sub.vertexData.data() + size_t{v} * sub.vertexStride + 20;
      EXPECT_LT(b[0], sub.bones.size()) << v;
      EXPECT_LT(b[1], sub.bones.size()) << v;
      EXPECT_EQ(b[2] + b[3], 255) << v;
    }

    // The skeleton has the mesh's bones and the animations the records play.
    const std::vector<uint8_t> skeletonBytes = dataFile(c.skeleton);
    models::AnimBlock skeleton;
    ASSERT_TRUE(skeleton.parse(skeletonBytes.data(), static_cast<uint32_t>(skeletonBytes.size())));
    for (const SubMeshBone& bone : sub.bones) EXPECT_GE(skeleton.findBone(bone.name), 0) << bone.name;
    for (const auto& [id, name] : c.animations) {
      SCOPED_TRACE(name);
      const animation_c* a = m->find_animation(id);
      ASSERT_NE(a, nullptr);
      ASSERT_EQ(a->parts.size(), 1u);
      const auto* logical = dynamic_cast<const animation_logical_c*>(a->parts[0].get());
      ASSERT_NE(logical, nullptr);
      EXPECT_EQ(logical->bnd, std::string(c.mesh) + "?" + name);
      EXPECT_EQ(logical->fl & animation_logical_c::kLooping, animation_logical_c::kLooping);
      EXPECT_NE(logical->fc, 0);
      const int32_t index = skeleton.findAnimation(name);
      ASSERT_GE(index, 0);
      EXPECT_GT(skeleton.animations[static_cast<size_t>(index)].frameCount, 1);
    }
    m->release();
  }
}

// The character carries the right palm's attachment point (type 3), on a bone of its
// skeleton, where a weapon is put.
TEST_F(DataFolderModels, TheCharacterHasAnEquipmentPoint) {
  model_c* hero = model(331);
  ASSERT_NE(hero, nullptr);
  ASSERT_NE(hero->attachments, nullptr);
  const servlib::storage_folder_c* points = hero->attachments->get_folder("pts");
  ASSERT_NE(points, nullptr);
  ASSERT_EQ(points->count(), 1u);
  const auto* point = dynamic_cast<const servlib::storage_folder_c*>(points->child(0));
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(std::string(point->name.c_str()), "a");  // a point on a bone
  const int typ = point->find("typ");
  ASSERT_GE(typ, 0);
  EXPECT_EQ(point->child(static_cast<uint32_t>(typ))->get_uint(), 3u);
  const int bnd = point->find("bnd");
  ASSERT_GE(bnd, 0);
  const std::string path = point->child(static_cast<uint32_t>(bnd))->get_str().c_str();
  const size_t q = path.find('?');
  ASSERT_NE(q, std::string::npos);
  EXPECT_EQ(hero->find_submesh(path.substr(0, q)), 0);
  const std::vector<uint8_t> bytes = dataFile("animblocks/hero/hero.ab");
  models::AnimBlock skeleton;
  ASSERT_TRUE(skeleton.parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_GE(skeleton.findBone(path.substr(q + 1)), 0) << path;
  hero->release();
}

// The creature and the NPC are what the cursor's ray can pick (their skinned meshes carry
// no collision tree): their parameters are traceable, and a point at the model's origin
// holds one collision capsule standing up over the model's height. The player's
// character is not picked.
TEST_F(DataFolderModels, TheCreatureAndTheNpcArePickedByACapsule) {
  struct Case {
    uint32_t uid;
    bool picked;
    float height;  // the capsule's reach from its point: its length plus its radius (the npc's
                   // upright one to its top, the creature's lying one to the snout)
  };
  for (const Case& c : {Case{331, false, 0}, Case{400, true, 0.93f}, Case{500, true, 1.8f}}) {
    SCOPED_TRACE(c.uid);
    model_c* m = model(c.uid);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->params.tracable, c.picked);
    const servlib::storage_folder_c* capsule = nullptr;
    const servlib::storage_folder_c* points = m->attachments ? m->attachments->get_folder("pts") : nullptr;
    for (uint32_t i = 0; points && i < points->count(); ++i) {
      const auto* point = dynamic_cast<const servlib::storage_folder_c*>(points->child(i));
      const servlib::storage_folder_c* ats = point ? point->get_folder("ats") : nullptr;
      if (!ats || std::string(point->name.c_str()) != "m") continue;  // a point on the model's origin
      for (uint32_t k = 0; k < ats->count(); ++k)
        if (const auto* a = dynamic_cast<const servlib::storage_folder_c*>(ats->child(k)); a && std::string(a->name.c_str()) == "k")
          capsule = a;
    }
    if (!c.picked) {
      EXPECT_EQ(capsule, nullptr);
    } else {
      ASSERT_NE(capsule, nullptr);
      const int le = capsule->find("le"), ra = capsule->find("ra");
      ASSERT_GE(le, 0);
      ASSERT_GE(ra, 0);
      const float length = capsule->child(static_cast<uint32_t>(le))->get_float();
      const float radius = capsule->child(static_cast<uint32_t>(ra))->get_float();
      EXPECT_GT(radius, 0.0f);
      EXPECT_NEAR(length + radius, c.height, 1e-5f);
    }
    m->release();
  }
}

}  // namespace
