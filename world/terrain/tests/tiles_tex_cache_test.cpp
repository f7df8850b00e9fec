// Terrain materials, layer texturing, weight textures and the tile texture cache.
#include "world/terrain/tiles_tex_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/config/applied_settings.h"
#include "core/memory/pools.h"
#include "platform/tests/scoped_restore.h"
#include "render/shaders/shader_constants.h"
#include "render/textures/shared_textures.h"
#include "world/terrain/terrain_materials.h"
#include "world/terrain/tests/terrain_device_fixture.h"
#include "world/terrain/tests/terrain_fixture.h"

namespace {

using namespace plat::gfx;
using terrain_test::TerrainScene;

// Texture names are pooled strings: the library's pools exist for the whole program.
class LibraryPools : public testing::Environment {
 public:
  void SetUp() override { servlib::initialize(); }
  void TearDown() override { servlib::shutdown(); }
};
const testing::Environment* const g_pools = testing::AddGlobalTestEnvironment(new LibraryPools);

TEST(TerrainMaterials, KeysFallBackToTheirDefaults) {
  TerrainMaterials::table().clear();
  TerrainMaterials::loadFromText(
      "plain {\n tex_name = a\n}\n"
      "full {\n tex_name = b\n tex_scale = 2, 4\n specular_tex_name = spec\n diffuse_color = 0.5, 0.25, 1\n"
      " emission_color = 0.1, 0.2, 0.3\n specular_color = 0, 0, 0.0005\n specular_shininess = 32\n}\n"
      "again {\n tex_scale = 3, 3\n specular_shininess = 5\n}\n"
      "again {\n tex_name = c\n specular_shininess\n}\n");
  const auto* plain = TerrainMaterials::find("plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->name.c_str(), "plain");
  EXPECT_EQ(plain->texScale[0], 1.0f);
  EXPECT_EQ(plain->texScale[1], 1.0f);
  EXPECT_EQ(plain->shininess, 10.0f);
  EXPECT_EQ(plain->diffuse[2], 1.0f);
  const auto* full = TerrainMaterials::find("full");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->texScale[1], 4.0f);
  EXPECT_EQ(full->diffuse[1], 0.25f);
  EXPECT_EQ(full->emission[2], 0.3f);
  EXPECT_EQ(full->specular[2], 0.0005f);
  EXPECT_EQ(full->shininess, 32.0f);
  EXPECT_STREQ(full->specularTextureName.c_str(), "spec");
  EXPECT_FALSE(full->hasSpecular());
  // A later block of the same name reads over the entry; missing keys and keys without a
  // value take the defaults, not the earlier values.
  const auto* again = TerrainMaterials::find("again");
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->textureName.c_str(), "c");
  EXPECT_EQ(again->texScale[0], 1.0f);
  EXPECT_EQ(again->shininess, 10.0f);
  EXPECT_EQ(TerrainMaterials::table().count(), 3);
  EXPECT_EQ(TerrainMaterials::find("none"), nullptr);

  // The layer texture: format 3 without specular (0.0005 is none), format 4 qualified by
  // the specular texture with it.
  SharedTexture* t = TerrainMaterials::layerTexture(*full);
  TextureFormatDesc dxt1;
  dxt1.formatIndex = 3;
  SharedTexture* same = GetSharedTextureByFormat("b", dxt1);
  EXPECT_EQ(t, same);
  Terrain::Tile::Material shiny = *full;
  shiny.specular[0] = 0.5f;
  SharedTexture* s = TerrainMaterials::layerTexture(shiny);
  TextureFormatDesc dxt5;
  dxt5.formatIndex = 4;
  dxt5.qualifier = "spec";
  SharedTexture* sameSpecular = GetSharedTextureByFormat("b", dxt5);
  EXPECT_EQ(s, sameSpecular);
  EXPECT_NE(s, t);
  for (SharedTexture* p : {t, same, s, sameSpecular}) p->release();
  TerrainMaterials::table().clear();
}

TEST(TerrainWeights, TexelsByLayerCount) {
  struct Case {
    int layers;
    std::vector<uint8_t> in;   // one texel
    std::vector<uint8_t> out;  // its bytes in the row
  } cases[] = {
      {2, {40}, {40}},
      {3, {40, 50}, {40, 50}},
      {4, {100, 100, 100}, {100, 100, 100, 211}},  // blue, green, red, 255 - 300 mod 256
      {4, {10, 20, 30}, {30, 20, 10, 195}},
      {5, {10, 20, 30, 40}, {30, 20, 10, 40}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> row(128 * c.in.size());
    for (size_t x = 0; x < 128; ++x) std::copy(c.in.begin(), c.in.end(), row.begin() + std::ptrdiff_t(x * c.in.size()));
    std::vector<uint8_t> out(128 * 4, 0xEE);
    TerrainWeightRow(row.data(), c.layers, out.data());
    for (size_t i = 0; i < c.out.size(); ++i) {
      EXPECT_EQ(out[i], c.out[i]) << c.layers << " layers, byte " << i;
      EXPECT_EQ(out[127 * c.out.size() + i], c.out[i]) << c.layers << " layers, last texel";
    }
  }
}

TEST(TilesTexCacheCapacity, EveryCellOfTheTable) {
  const uint32_t memory[] = {100, 149, 150, 299, 300, 599, 600, 700};
  const int expected[3][8] = {{1, 1, 4, 4, 8, 8, 16, 16}, {4, 4, 8, 8, 16, 16, 16, 16}, {8, 8, 16, 16, 32, 32, 32, 32}};
  for (int q = 0; q < 3; ++q)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(TilesTexCache::capacityFor(memory[i], q), expected[q][i]) << memory[i] << " MiB, q " << q;
}

class TilesCache : public terrain_test::TerrainDeviceTest {
 public:
  void SetUp() override {
    TerrainDeviceTest::SetUp();
    // Above the middle of tile (0, 0), looking down, the view inside the tile.
    lookDownFrom(Vect3f(8, 8, 5));
    appliedSettings().tilesTexCacheDisabled = false;
    g_renderDevice.videoMemoryMB = 100;  // one entry at quality 0
    g_textureQuality = 0;
    TilesTexCache::get().candidateArea = 0;
    TilesTexCache::get().compositions = 0;
    TerrainMaterials::table().clear();
  }
  static Terrain::Tile& layered(TerrainScene& s, int tx, int ty, int layers) {
    Terrain::Tile& t = s.addTile(tx, ty);
    for (int i = 0; i < layers; ++i) t.layers.push({nullptr, &TerrainMaterials::neutral(), 0});
    t.weights.assign(size_t(layers - 1) * 16384, 50);
    return t;
  }
  static void nextFrame() { ++g_renderDevice.frameCounter; }
};

TEST_F(TilesCache, ScreenAreaOfAFullViewIsEightAndTwoLayersAreNeverMeasured) {
  TerrainScene s;
  Terrain::Tile& three = layered(s, 0, 0, 3);
  EXPECT_NEAR(three.measureScreenArea(), 8.0f, 1e-3f);
  three.bindTextures(-1, 0);
  EXPECT_EQ(three.frameStamp, int(g_renderDevice.frameCounter));
  EXPECT_NEAR(TilesTexCache::get().candidateArea, 8.0f, 1e-3f);
  // Not in the ordinary colour pass, or a second time in the frame: not measured.
  three.screenArea = 0;
  three.bindTextures(-1, 0);
  EXPECT_EQ(three.screenArea, 0.0f);
  nextFrame();
  three.bindTextures(-1, kPassReflection);
  EXPECT_EQ(three.screenArea, 0.0f);

  TilesTexCache::get().candidateArea = 0;
  Terrain::Tile& two = layered(s, 1, 0, 2);
  two.bindTextures(-1, 0);
  EXPECT_EQ(two.frameStamp, -1);
  EXPECT_EQ(TilesTexCache::get().candidateArea, 0.0f);
  // The two-layer tile binds its layers and an L8 weight texture.
  ASSERT_NE(two.weightTexture.texture, nullptr);
  SurfaceDesc desc{};
  two.weightTexture.texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.format, fmt::L8);
  TilesTexCache::update(s.terrain);
  EXPECT_EQ(TilesTexCache::get().compositions, 0);
}

TEST_F(TilesCache, LayerMatrixAndRecordsReachTheirRegisters) {
  TerrainScene s;
  Terrain::Tile& t = layered(s, 2, -1, 2);
  Terrain::Tile::Material m;
  m.texScale[0] = 2;
  m.texScale[1] = 4;
  m.diffuse[0] = 0.5f;
  m.specular[2] = 0.25f;
  m.shininess = 7;
  const float a = 0.5f;
  t.layers[1] = {nullptr, &m, a};
  t.bindTextures(-1, 0);
  const Terrain::Tile::LayerConstants& k = Terrain::Tile::layerConstants();
  // Without texture the source is one texel: T = (32, 0; 0, -32; 2048, 1024).
  const float c = std::cos(a), sn = std::sin(a);
  const float d00 = 32 * c / 2, d01 = 32 * sn / 4, d10 = -32 * -sn / 2, d11 = -32 * c / 4;
  const float d20 = (2048 * c + 1024 * -sn) / 2, d21 = (2048 * sn + 1024 * c) / 4;
  EXPECT_FLOAT_EQ(k.rows[0][3], d00);  // odd layer: D00 in w, D01 in z
  EXPECT_FLOAT_EQ(k.rows[0][2], d01);
  EXPECT_FLOAT_EQ(k.rows[0][0], 32.0f);  // layer 0, identity rotation and scale
  EXPECT_FLOAT_EQ(k.rows[0][1], 0.0f);
  const float* r = k.records[4];
  EXPECT_FLOAT_EQ(r[0], d10);
  EXPECT_FLOAT_EQ(r[1], d11);
  EXPECT_NEAR(r[2], d21 - std::floor(d21), 1e-3f);
  EXPECT_NEAR(r[3], d20 - std::floor(d20), 1e-3f);
  EXPECT_EQ(k.records[5][0], 0.5f);
  EXPECT_EQ(k.records[5][3], 1.0f);
  EXPECT_EQ(k.records[7][2], 0.25f);
  EXPECT_EQ(k.records[7][3], 7.0f);
  // Uploaded: records to registers 0 .. 7, rows from 20.
  EXPECT_EQ(PSConstF().pending[5][0], 0.5f);
  EXPECT_FLOAT_EQ(PSConstF().pending[20][3], d00);
}

TEST_F(TilesCache, SlotsGoToFreeStaleOrClearlySmallerTilesOnePerFrame) {
  TerrainScene s;
  Terrain::Tile& cached = layered(s, 0, 0, 4);
  Terrain::Tile& candidate = layered(s, 1, 0, 4);
  // Frame 1: the cached tile enters the free slot.
  TilesTexCache::offer(cached, 5);
  TilesTexCache::update(s.terrain);
  TilesTexCache& c = TilesTexCache::get();
  ASSERT_EQ(c.count, 1);
  EXPECT_EQ(TilesTexCache::find(cached), 0);
  EXPECT_EQ(c.compositions, 1);
  const DrawRecord& d = ref->currentFrame().draws.back();
  EXPECT_EQ(d.renderTargets[0], c.entries[0].target.surface);
  EXPECT_EQ(d.textures[kWeightStage], cached.weightTexture.texture);
  EXPECT_EQ(g_renderDevice.boundRenderTargets[0], g_renderDevice.defaultRenderTarget);
  SurfaceDesc desc{};
  c.entries[0].target.texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.width, 1024u);
  EXPECT_EQ(desc.format, fmt::A8R8G8B8);

  struct Case {
    float cachedArea;
    bool replaced;
  } cases[] = {{8.1f, false}, {7.9f, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cachedArea);
    nextFrame();
    cached.frameStamp = int(g_renderDevice.frameCounter);
    cached.screenArea = k.cachedArea;
    const int before = c.compositions;
    TilesTexCache::offer(candidate, 10);
    TilesTexCache::update(s.terrain);
    EXPECT_EQ(TilesTexCache::find(candidate) == 0, k.replaced);
    EXPECT_EQ(c.compositions, before + (k.replaced ? 1 : 0));
    EXPECT_EQ(c.candidateArea, 0.0f);
  }
  // A stale entry (not measured this frame) is taken at once, and only one tile is
  // composed per frame however many offer themselves.
  nextFrame();
  const int before = c.compositions;
  TilesTexCache::offer(cached, 1);
  TilesTexCache::offer(layered(s, 2, 0, 3), 0.5f);
  TilesTexCache::update(s.terrain);
  EXPECT_EQ(TilesTexCache::find(cached), 0);
  EXPECT_EQ(c.compositions, before + 1);
  // No candidate: nothing.
  TilesTexCache::update(s.terrain);
  EXPECT_EQ(c.compositions, before + 1);
}

TEST_F(TilesCache, DeviceLossQualityAndSettingsEmptyTheCache) {
  TerrainScene s;
  Terrain::Tile& t = layered(s, 0, 0, 3);
  TilesTexCache::offer(t, 3);
  TilesTexCache::update(s.terrain);
  TilesTexCache& c = TilesTexCache::get();
  ASSERT_EQ(c.count, 1);
  ASSERT_NE(c.entries[0].target.texture, nullptr);
  ASSERT_NO_FATAL_FAILURE(loseAndReset());
  EXPECT_EQ(c.count, 0);
  EXPECT_EQ(c.entries[0].target.texture, nullptr);
  EXPECT_EQ(TilesTexCache::find(t), -1);
  // The next update sets the capacity again; a larger memory and quality 2 give more
  // entries at (1024 >> 2) texels.
  g_renderDevice.videoMemoryMB = 700;
  test_support::Restore quality(g_textureQuality, 2);
  TilesTexCache::offer(t, 3);
  TilesTexCache::update(s.terrain);
  EXPECT_EQ(c.count, 32);
  ASSERT_NE(c.entries[0].target.texture, nullptr);
  SurfaceDesc desc{};
  c.entries[0].target.texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.width, 256u);
  // Shrinking releases the entries beyond the capacity; disabling releases all.
  TilesTexCache::resize(0);
  EXPECT_EQ(c.entries[0].target.texture, nullptr);
  appliedSettings().tilesTexCacheDisabled = true;
  TilesTexCache::update(s.terrain);
  EXPECT_EQ(c.count, 0);
  // Unload keeps nothing keyed.
  c.count = 1;
  c.entries[0].tx = 0;
  c.entries[0].ty = 0;
  s.terrain.releaseDeviceData();
  EXPECT_EQ(TilesTexCache::find(t), -1);
}

}  // namespace
