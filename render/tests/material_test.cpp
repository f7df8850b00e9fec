/*
 * Feeds hand-built byte lists to LoadMaterialList and checks the materials, the return value and
 * where the cursor stops, for whole, shortened and damaged input. The bytes are nested: chunks go
 * into a block, a block into an entry, and entries into a list behind their count. Further tests
 * cover the packing of MaterialVariant and how a MeshMaterial turns its names, flags and alpha
 * mode into texture files. Those textures come from one cache shared by the whole program, so the
 * fixture clears it after each test.
 */
#include "render/mesh/material.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render/tests/block_writer.h"
#include "render/textures/shared_textures.h"

namespace {

using namespace render_test;

// Gives null when the entry is of another kind, so callers assert on the result before they use
// it; an index past the end throws.
const MeshMaterial* mesh(const MaterialArray& a, size_t i) {
  return dynamic_cast<const MeshMaterial*>(a.at(i).get());
}

TEST(MaterialList, ReadsEntriesOfEveryKindAndStopsBehindTheList) {
  // One chunk for each field group, with values that differ so that a mix-up of fields shows.
  // Chunk 5 packs three things in a row: diffuse (1, 2, 3), specular (4, 5, 6) and specular power
  // 7.
  const Bytes full = block({{-1, Bytes{0x99, 0, 0, 0}},
                            {0, text("rock")},
                            {1, text("rock_mask")},
                            {2, text("rock_n")},
                            {3, floats({0.1f, 0.2f, 0.3f})},
                            {4, floats({0.4f, 0.5f, 0.6f})},
                            {5, floats({1, 2, 3, 4, 5, 6, 7})},
                            {6, floats({0.25f})},
                            {7, floats({0.75f, 1.5f})},
                            {8, Bytes{3, 0, 0, 0}},
                            {9, Bytes{2, 0, 0, 0}},
                            {10, text("sky")},
                            {11, floats({0.7f, 0.8f, 0.9f})},
                            {12, floats({2.5f, 3.5f})},
                            {14, floats({0.5f})},
                            {15, text("tint")}});
  // Only kind 0 carries a block after its name; entries of kinds 1 and 2 end with the name.
  Bytes bytes = list(3, {entry(0, u"_stone", full), entry(1, u"ground"), entry(2, u"water")});
  bytes.push_back(0xEE);  // whatever follows the list
  const uint8_t* cursor = bytes.data();
  MaterialArray materials;
  ASSERT_TRUE(LoadMaterialList(cursor, bytes.data() + bytes.size(), materials));
  // The cursor must stop on the extra byte, because the caller goes on reading from there.
  EXPECT_EQ(cursor, bytes.data() + bytes.size() - 1);
  ASSERT_EQ(materials.size(), 3u);
  EXPECT_NE(dynamic_cast<TerrainMaterial*>(materials[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<UVScrollableMaterial*>(materials[2].get()), nullptr);
  EXPECT_EQ(materials[1]->name, u"ground");
  EXPECT_EQ(materials[2]->name, u"water");
  EXPECT_TRUE(materials[1]->isReady());

  const MeshMaterial* m = mesh(materials, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, u"_stone");
  EXPECT_TRUE(m->tintable());
  // The four bytes 99 00 00 00 are read with the lowest byte first.
  EXPECT_EQ(m->flags, 0x99u);
  EXPECT_EQ(m->diffuseMap.name.view(), "rock");
  EXPECT_EQ(m->maskMap.name.view(), "rock_mask");
  EXPECT_EQ(m->normalMap.name.view(), "rock_n");
  EXPECT_EQ(m->environmentMap.name.view(), "sky");
  EXPECT_EQ(m->tintMask.name.view(), "tint");
  EXPECT_FLOAT_EQ(m->emissive[2], 0.3f);
  EXPECT_FLOAT_EQ(m->ambient[0], 0.4f);
  EXPECT_FLOAT_EQ(m->diffuse[1], 2);
  EXPECT_FLOAT_EQ(m->specular[2], 6);
  EXPECT_FLOAT_EQ(m->specularPower, 7);
  EXPECT_FLOAT_EQ(m->opacity, 0.25f);
  EXPECT_FLOAT_EQ(m->roughness, 0.75f);
  EXPECT_FLOAT_EQ(m->refractiveIndex, 1.5f);
  EXPECT_EQ(m->lightingModel, 3u);
  EXPECT_EQ(m->alphaMode, 2u);
  EXPECT_FLOAT_EQ(m->environmentColour[1], 0.8f);
  EXPECT_FLOAT_EQ(m->glowIntensity, 2.5f);
  EXPECT_FLOAT_EQ(m->glowSecond, 3.5f);
  EXPECT_FLOAT_EQ(m->alphaReference, 0.5f);
}

TEST(MaterialList, EmptyBlockKeepsDefaultsAndSelfIlluminationChunks) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, Bytes>> chunks;
    // Three colour components and then the weight. Chunk 13 sets the weight alone, while chunk -13
    // sets all four, so in the second case nothing of the 0.9 is left.
    float expected[4];
  } cases[] = {
      {"empty block", {}, {1, 1, 1, 0}},
      {"-13 wins over 13", {{13, floats({0.9f})}, {-13, floats({0.1f, 0.2f, 0.3f, 0.4f})}},
       {0.1f, 0.2f, 0.3f, 0.4f}},
      {"13 alone sets the weight", {{13, floats({0.9f})}}, {1, 1, 1, 0.9f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = list(1, {entry(0, u"m", block(c.chunks))});
    const uint8_t* cursor = bytes.data();
    MaterialArray materials;
    ASSERT_TRUE(LoadMaterialList(cursor, bytes.data() + bytes.size(), materials));
    const MeshMaterial* m = mesh(materials, 0);
    ASSERT_NE(m, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(m->selfIllumination[i], c.expected[i]);
    EXPECT_FALSE(m->tintable());
    // The remaining defaults are checked only for the empty block, where no chunk could have set
    // them.
    if (c.chunks.empty()) {
      EXPECT_FLOAT_EQ(m->opacity, 1);
      EXPECT_FLOAT_EQ(m->specularPower, 10);
      EXPECT_FLOAT_EQ(m->alphaReference, 200.0f / 255.0f);
      EXPECT_FLOAT_EQ(m->refractiveIndex, 2);
      EXPECT_FLOAT_EQ(m->roughness, 0.5f);
      EXPECT_FLOAT_EQ(m->environmentColour[0], 0.5f);
      EXPECT_FLOAT_EQ(m->glowSecond, 1);
      EXPECT_TRUE(m->diffuseMap.name.empty());
    }
  }
}

// A colour is one value: a chunk that ends inside one keeps that colour's default whole,
// and what follows it in the chunk too.
TEST(MaterialList, ColourCutShortKeepsItsDefault) {
  // The defaults of a MeshMaterial, written out again here so that each case states just its
  // differences and all other fields are still compared.
  struct Colours {
    float emissive[3] = {0, 0, 0};
    float ambient[3] = {1, 1, 1};
    float diffuse[3] = {1, 1, 1};
    float specular[3] = {0, 0, 0};
    float specularPower = 10;
    float environment[3] = {0.5f, 0.5f, 0.5f};
    float selfIllumination[4] = {1, 1, 1, 0};
  };
  // Chunk 5 shows the rule best: with five floats, 2, 3, 4 fill the diffuse colour, but 5, 6 are
  // too few for the specular one, so it stays at 0 and the power at 10. With six floats both
  // colours are set and only the power keeps its default.
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, Bytes>> chunks;
    std::function<void(Colours&)> read;  // what differs from the defaults
  } cases[] = {
      {"emissive cut after two components", {{3, floats({0.5f, 0.25f})}}, [](Colours&) {}},
      {"ambient cut after one component, emissive whole",
       {{3, floats({0.1f, 0.2f, 0.3f})}, {4, floats({0.5f})}},
       [](Colours& c) { c.emissive[0] = 0.1f, c.emissive[1] = 0.2f, c.emissive[2] = 0.3f; }},
      {"chunk 5 cut inside the diffuse colour", {{5, floats({2, 3})}}, [](Colours&) {}},
      {"chunk 5 cut inside the specular colour", {{5, floats({2, 3, 4, 5, 6})}},
       [](Colours& c) { c.diffuse[0] = 2, c.diffuse[1] = 3, c.diffuse[2] = 4; }},
      {"chunk 5 without the specular power", {{5, floats({2, 3, 4, 5, 6, 7})}},
       [](Colours& c) {
         c.diffuse[0] = 2, c.diffuse[1] = 3, c.diffuse[2] = 4;
         c.specular[0] = 5, c.specular[1] = 6, c.specular[2] = 7;
       }},
      {"environment colour cut", {{11, floats({0.7f, 0.8f})}}, [](Colours&) {}},
      {"self-illumination cut before its weight", {{-13, floats({0.1f, 0.2f, 0.3f})}}, [](Colours&) {}},
  };
  const auto expectAll = [](const float* got, const float* want, int n, const char* field) {
    for (int i = 0; i < n; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << field << "[" << i << "]";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = list(1, {entry(0, u"", block(c.chunks))});
    auto copy = std::make_unique<uint8_t[]>(bytes.size());  // exact length: no read past it
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    const uint8_t* cursor = copy.get();
    MaterialArray materials;
    ASSERT_TRUE(LoadMaterialList(cursor, copy.get() + bytes.size(), materials));
    // A short chunk is not damage: the load succeeds and the cursor still reaches the end of the
    // list.
    EXPECT_EQ(cursor, copy.get() + bytes.size());
    const MeshMaterial* m = mesh(materials, 0);
    ASSERT_NE(m, nullptr);
    Colours want;
    c.read(want);
    expectAll(m->emissive, want.emissive, 3, "emissive");
    expectAll(m->ambient, want.ambient, 3, "ambient");
    expectAll(m->diffuse, want.diffuse, 3, "diffuse");
    expectAll(m->specular, want.specular, 3, "specular");
    EXPECT_FLOAT_EQ(m->specularPower, want.specularPower);
    expectAll(m->environmentColour, want.environment, 3, "environment");
    expectAll(m->selfIllumination, want.selfIllumination, 4, "self-illumination");
  }
}

// A damaged entry ends the load with false, but the materials before it stay in the array and the
// cursor goes back to where that entry starts.
TEST(MaterialList, DamagedListsEndWithTheMaterialsRead) {
  const Bytes good = entry(1, u"ok");
  Bytes cutBlock = entry(0, u"m", block({{6, floats({0.5f})}}));
  // Takes one byte off the end, so the block's stated size reaches one byte past the data.
  cutBlock.resize(cutBlock.size() - 1);
  Bytes smallBlock = entry(0, u"m");
  // The block is a size field alone, with the value 4. In its case another good entry follows, so
  // it is the size itself that is refused, not the end of the data.
  put(smallBlock, uint32_t{4});
  Bytes unterminated;
  // Kind 1 with the name "ab" and no zero unit behind it, so the search for the name's end runs
  // into the end of the data.
  put(unterminated, uint32_t{1});
  put(unterminated, u'a');
  put(unterminated, u'b');
  Bytes halfUnit = unterminated;
  // One zero byte is only half of a UTF-16 unit and must not count as the name's end.
  halfUnit.push_back(0);
  struct Case {
    const char* what;
    Bytes bytes;
    // How many materials must be left. With the count 0x7FFFFFFF and a single entry it is 1, so
    // the array's size follows the entries read and not the count.
    size_t read;
  } cases[] = {
      {"no count", Bytes{1, 0}, 0},
      {"count beyond the entries", list(0x7FFFFFFF, {good}), 1},
      {"unknown kind", list(3, {good, entry(3, u"x"), good}), 1},
      {"name without its zero unit", list(2, {good, unterminated}), 1},
      {"name cut inside a unit", list(2, {good, halfUnit}), 1},
      {"block past the end", list(2, {good, cutBlock}), 1},
      {"block smaller than its header", list(2, {good, smallBlock, good}), 1},
      {"block without size", list(2, {good, entry(0, u"m")}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An exact-length copy so that any read outside it is caught.
    auto copy = std::make_unique<uint8_t[]>(c.bytes.size());
    std::memcpy(copy.get(), c.bytes.data(), c.bytes.size());
    const uint8_t* cursor = copy.get();
    MaterialArray materials;
    // Three old materials go in first: the sizes 0 and 1 expected below show that even a failed
    // load throws away the earlier contents.
    materials.push_back(std::make_unique<TerrainMaterial>());
    materials.push_back(std::make_unique<TerrainMaterial>());
    materials.push_back(std::make_unique<TerrainMaterial>());
    EXPECT_FALSE(LoadMaterialList(cursor, copy.get() + c.bytes.size(), materials));
    ASSERT_EQ(materials.size(), c.read);
    if (c.read) {
      EXPECT_EQ(materials[0]->name, u"ok");
      // The 4 bytes are the list's count, and the good entry follows them.
      EXPECT_EQ(cursor, copy.get() + 4 + good.size());  // at the damaged entry
    }
  }
}

TEST(MaterialVariant, FieldsAndSignedValues) {
  const MaterialVariant v = MaterialVariant::make(4, -1, -1, MaterialVariant::kWrap);
  // The bones take the lowest bits, the lights five bits from bit 4 and the water mode three bits
  // from bit 9. A -1 sets every bit of its field: 31 << 4 = 0x1F0 and 7 << 9 = 0xE00. With 4 bones
  // and the wrap bit the word is 0x4FF4.
  EXPECT_EQ(v.word, 0x4u | 0x1F0u | 0xE00u | 0x4000u);
  EXPECT_EQ(v.bones(), 4);
  EXPECT_EQ(v.lights(), -1);
  EXPECT_EQ(v.waterMode(), -1);
  EXPECT_TRUE(v.has(MaterialVariant::kWrap));
  EXPECT_FALSE(v.has(MaterialVariant::kScreenCopy));
  const MaterialVariant w = MaterialVariant::make(0, 15, 2, MaterialVariant::kTint);
  // 15 is the largest value that five signed bits hold, one below the sign bit, so it must not
  // come back negative.
  EXPECT_EQ(w.lights(), 15);
  EXPECT_EQ(w.waterMode(), 2);
  EXPECT_TRUE(w.has(MaterialVariant::kTint));
}

// A shared texture whose loaded flag the test sets.
class ReadyTexture : public SharedTexture {
 public:
  void markLoaded() { loaded_ = true; }
};

class MaterialTextures : public ::testing::Test {
 protected:
  void TearDown() override { GetSharedTextureCache().clear(); }

  // The file names of the slots' textures, "-" for an empty slot.
  static std::vector<std::string> files(const MeshMaterial& m) {
    std::vector<std::string> out;
    for (const TextureSlot* s : {&m.diffuseMap, &m.maskMap, &m.normalMap, &m.environmentMap,
                                 &m.tintMask}) {
      out.push_back(s->texture ? std::string(s->texture->name().view()) : "-");
    }
    return out;
  }
  // Names all five slots ("d", the mask, "n", "e", "t") and requests their textures.
  static void requestAll(MeshMaterial& m, const char* mask) {
    m.diffuseMap.name = "d";
    m.maskMap.name = mask;
    m.normalMap.name = "n";
    m.environmentMap.name = "e";
    m.tintMask.name = "t";
    m.loadTextures();
  }
  // Puts a texture of that file name in the cache, loaded or not; the cache's handle
  // does not keep it: the test holds it.
  SharedTexture* preload(const char* fileName, bool loaded) {
    auto* t = new ReadyTexture();
    t->addRef();
    if (loaded) t->markLoaded();
    // The entry is made before the material asks, so loadTextures() finds this texture under its
    // file name. The name must be exactly the one the material derives, suffix included, or the
    // material gets a different texture.
    GetSharedTextureCache().findOrInsert(TString<char>(fileName))->value = t;
    held_.push_back(t);
    return t;
  }
  // Gives back the references taken in preload(). TearDown() does not do this, so a test that
  // preloads calls it itself and then empties held_.
  void TearDownHeld() {
    for (SharedTexture*& t : held_) SharedTextureRef::clear(t);
  }
  std::vector<SharedTexture*> held_;
};

// A mask is merged into the diffuse file, as in "d__m_dxt5.dds", unless flag 0x80, 0x20 or 0x10 or
// alpha mode 2 keeps it separate as "m_gray.png". A diffuse file of its own is dxt5 with flag 0x10
// or alpha mode 2 and otherwise dxt1. Flag 0x01 picks png instead: rgba for a merged mask or alpha
// mode 1, rgb for alpha mode 0 without a mask. The other three files are the same in every case.
TEST_F(MaterialTextures, FileNamesFromFlagsAlphaModeAndNames) {
  struct Case {
    const char* what;
    uint32_t flags;
    uint32_t alphaMode;
    const char* mask;
    std::vector<std::string> expected;  // diffuse, mask, normal, environment, tint
  } cases[] = {
      {"merged mask", 0, 0, "m", {"d__m_dxt5.dds", "-", "n_uv.dds", "e_dxt1.dds", "t_dxt1.dds"}},
      {"merged mask, png", 0x01, 0, "m", {"d__m_rgba.png", "-", "n_uv.dds", "e_dxt1.dds", "t_dxt1.dds"}},
      {"separate mask by flag 0x80", 0x80, 0, "m",
       {"d_dxt1.dds", "m_gray.png", "n_uv.dds", "e_dxt1.dds", "t_dxt1.dds"}},
      {"separate mask by flag 0x20", 0x20, 0, "m",
       {"d_dxt1.dds", "m_gray.png", "n_uv.dds", "e_dxt1.dds", "t_dxt1.dds"}},
      {"separate mask by flag 0x10", 0x10, 0, "m",
       {"d_dxt5.dds", "m_gray.png", "n_uv.dds", "e_dxt1.dds", "t_dxt1.dds"}},
      {"separate mask by alpha mode", 0, 2, "m",
       {"d_dxt5.dds", "m_gray.png", "n_uv.dds", "e_dxt1.dds", "t_dxt1.dds"}},
      {"alpha mode 1, png", 0x01, 1, "", {"d_rgba.png", "-", "n_uv.dds", "e_dxt1.dds", "t_dxt1.dds"}},
      {"alpha mode 1", 0, 1, "", {"d_dxt1.dds", "-", "n_uv.dds", "e_dxt1.dds", "t_dxt1.dds"}},
      {"alpha mode 1, flag 0x10", 0x10, 1, "", {"d_dxt5.dds", "-", "n_uv.dds", "e_dxt1.dds", "t_dxt1.dds"}},
      {"alpha mode 0, png", 0x01, 0, "", {"d_rgb.png", "-", "n_uv.dds", "e_dxt1.dds", "t_dxt1.dds"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeshMaterial m;
    m.flags = c.flags;
    m.alphaMode = c.alphaMode;
    requestAll(m, c.mask);
    EXPECT_EQ(files(m), c.expected);
  }
}

TEST_F(MaterialTextures, EmptyNameReleasesItsSlotAndReloadKeepsOneReference) {
  MeshMaterial m;
  m.diffuseMap.name = "d";
  m.loadTextures();
  SharedTexture* first = m.diffuseMap.texture;
  ASSERT_NE(first, nullptr);
  // The test's own reference keeps the texture alive once the slot lets go, so that its count can
  // still be read.
  first->addRef();
  m.loadTextures();  // the same file again: the same texture, the old reference dropped
  EXPECT_EQ(m.diffuseMap.texture, first);
  // One reference is the slot's and one the test's; a reload that kept its old reference would
  // make it 3.
  EXPECT_EQ(first->refCount(), 2);
  m.diffuseMap.name = "";
  m.loadTextures();
  EXPECT_EQ(m.diffuseMap.texture, nullptr);
  EXPECT_EQ(first->refCount(), 1);
  // Gives up the last reference, the one taken by the test above.
  first->release();
}

TEST_F(MaterialTextures, IsReadyWaitsForDiffuseSeparateMaskAndNormalMapOnly) {
  struct Case {
    const char* what;
    uint32_t flags;
    const char* mask;
    bool diffuseLoaded, maskLoaded, normalLoaded;
    bool ready;
  } cases[] = {
      {"all loaded", 0x80, "m", true, true, true, true},
      {"diffuse missing", 0x80, "m", false, true, true, false},
      {"separate mask missing", 0x80, "m", true, false, true, false},
      {"normal map missing", 0x80, "m", true, true, false, false},
      {"merged mask is not waited for", 0, "m", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With no flags the mask goes into the diffuse file, so the texture must be preloaded under
    // the merged name for the material to find it.
    const bool merged = c.flags == 0;
    preload(merged ? "d__m_dxt5.dds" : "d_dxt1.dds", c.diffuseLoaded);
    // Preloaded in the merged case too, and not loaded there: the material must be ready all the
    // same.
    preload("m_gray.png", c.maskLoaded);
    preload("n_uv.dds", c.normalLoaded);
    // The environment map and tint mask never load here.
    MeshMaterial m;
    m.flags = c.flags;
    requestAll(m, c.mask);
    EXPECT_EQ(m.isReady(), c.ready);
    // Empty names make loadTextures() release these three slots, so the material lets go of the
    // preloaded textures before the test does. The cache is emptied last, because the next case
    // puts textures with other loaded flags under the same names.
    m.diffuseMap.name = m.maskMap.name = m.normalMap.name = "";
    m.loadTextures();
    TearDownHeld();
    held_.clear();
    GetSharedTextureCache().clear();
  }
  // Without any names there is nothing to wait for.
  MeshMaterial none;
  EXPECT_TRUE(none.isReady());
}

TEST(MaterialNames, ListTexturesDropsEqualNames) {
  MeshMaterial m;
  TextureNameList names;
  m.listTextures(names);
  // Five empty slots give five equal names, of which one is kept: an empty name is listed like any
  // other.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].empty());

  m.diffuseMap.name = "a";
  m.maskMap.name = "b";
  m.normalMap.name = "a";
  m.environmentMap.name = "A";
  m.tintMask.name = "b";
  // The list already holds "b", so both of the material's "b" are dropped, as is the second "a".
  // "A" stays, because names are compared with their case, and new names go behind the old ones.
  names = {TString<char>("b")};
  m.listTextures(names);
  std::vector<std::string> got;
  for (const auto& n : names) got.emplace_back(n.view());
  EXPECT_EQ(got, (std::vector<std::string>{"b", "a", "A"}));
}

}  // namespace
