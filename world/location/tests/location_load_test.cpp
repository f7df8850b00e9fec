// Loading a location: the sample file end to end, and the keys, defaults and odd items of
// each section from folders built here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/storage/storage.h"
#include "render/chunked/tests/chunk_writer.h"
#include "render/draw/post_effects.h"
#include "world/data/terrain_records.h"
#include "world/location/tests/location_fixture.h"
#include "world/navigation/tests/pfd_writer.h"
#include "world/terrain/terrain.h"
#include "world/terrain/terrain_materials.h"

namespace locationtest {
namespace {

using servlib::storage_file_c;
using servlib::storage_folder_c;
using servlib::storage_item_base_c;


// Settings-tree items made here.
storage_folder_c* Folder(const char* name, std::initializer_list<storage_item_base_c*> children) {
  auto* f = new storage_folder_c(name);
  for (storage_item_base_c* c : children) f->add(c);
  return f;
}
storage_item_base_c* Float(const char* name, float v) {
  auto* i = new servlib::storage_float_c();
  i->name = servlib::string_c(name);
  i->value = v;
  return i;
}
storage_item_base_c* Uint(const char* name, std::uint32_t v) {
  auto* i = new servlib::storage_uint_c();
  i->name = servlib::string_c(name);
  i->value = v;
  return i;
}
storage_item_base_c* Int(const char* name, std::int32_t v) {
  auto* i = new servlib::storage_int_c();
  i->name = servlib::string_c(name);
  i->value = v;
  return i;
}
storage_item_base_c* Text(const char* name, const char* v) {
  auto* i = new servlib::storage_str_c();
  i->name = servlib::string_c(name);
  i->value = servlib::string_c(v);
  return i;
}
storage_item_base_c* Blob(const char* name, const std::vector<std::uint8_t>& bytes) {
  auto* i = new storage_file_c();
  i->name = servlib::string_c(name);
  i->set(bytes.data(), std::uint32_t(bytes.size()));
  return i;
}
storage_item_base_c* Floats(const char* name, std::initializer_list<float> values) {
  return Blob(name, chunktest::f32s(values));
}

// Loads a location from the root folder (owned by the caller's unique_ptr).
struct Loaded {
  std::unique_ptr<storage_folder_c> root;
  std::unique_ptr<location_c> location = std::make_unique<location_c>();
  explicit Loaded(storage_folder_c* folder) : root(folder) { location->load(3, root.get()); }
};

TEST_F(LocationTest, TheSampleLocationLoadsEveryPart) {
  module_loc_mgr_c& m = makeManager();
  location_c* l = m.enterLocation(1);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(l->terrain, nullptr);
  EXPECT_EQ(l->terrain->tiles.count(), 16);
  EXPECT_EQ(l->tileMinX, -2);
  EXPECT_EQ(l->tileMinY, -2);
  EXPECT_EQ(l->tileMaxX, 2);
  EXPECT_EQ(l->tileMaxY, 2);
  EXPECT_FLOAT_EQ(l->heightAt(-8.0f, 4.0f, 0), 1.5f);  // a flat tile's cell heights
  EXPECT_EQ(l->surf, 3);
  EXPECT_EQ(l->ltype, 2u);
  // Land with a pond: no water plane of its own, which would be drawn over the sky.
  EXPECT_FALSE(l->hasDefaultWater);
  EXPECT_FLOAT_EQ(l->defaultWaterQuad.level, 0.5f);
  ASSERT_EQ(l->waterQuads.count(), 1);
  EXPECT_EQ(l->waterQuads[0].params, l->waterPresets[0].get());
  EXPECT_FLOAT_EQ(l->waterQuads[0].x0, 4.0f);
  EXPECT_FLOAT_EQ(l->waterLevelAt(9.0f, 23.0f), 1.1f);
  EXPECT_EQ(l->cameraZones.size(), 2u);
  EXPECT_EQ(l->cameraZonePages.pageCount(), 1);
  EXPECT_EQ(l->lightZones.size(), 1u);
  EXPECT_EQ(l->landlitRecords.size(), 2u);
  ASSERT_EQ(l->teleports.size(), 1u);
  EXPECT_EQ(l->teleports[0].id, 7u);
  EXPECT_FLOAT_EQ(l->teleports[0].cam[2], 10.0f);
  EXPECT_EQ(l->music, (std::vector<std::string>{"music/track1.wav", "music/track2.wav"}));
  EXPECT_FLOAT_EQ(l->lighting.sha, 0.8f);
  EXPECT_FLOAT_EQ(l->lighting.fds, 0.6f);
  EXPECT_FLOAT_EQ(l->lighting.fht, 0.0f);  // a reader default, not the load value
  // The colour grading of "pef" is in the application's colour matrix after activation.
  EXPECT_EQ(links.only("extras readColourGrading"), (Log{"extras readColourGrading"}));
  EXPECT_FLOAT_EQ(screenColourMatrix().m[0][0], 0.5f);
  EXPECT_EQ(links.only("extras readOmniLights"), (Log{"extras readOmniLights"}));
  EXPECT_EQ(links.only("updater").front(), "updater beginLoading");
  screenColourMatrix() = ScreenColourMatrix{};
  // The script's terrain materials name the layers of the tiles and their textures.
  std::vector<std::uint8_t> materials;
  ASSERT_TRUE(plat::readWholeFile("data/config/terrain_materials.txt", materials));
  TerrainMaterials::table().clear();
  TerrainMaterials::loadFromText(std::string_view(reinterpret_cast<const char*>(materials.data()), materials.size()));
  for (const char* name : {"meadow", "stone"}) {
    const auto* material = TerrainMaterials::find(name);
    ASSERT_NE(material, nullptr) << name;
    EXPECT_TRUE(plat::fileExists("data/" + std::string(material->textureName.c_str()) + "_dxt1.dds")) << name;
  }
  EXPECT_FLOAT_EQ(TerrainMaterials::find("stone")->texScale[0], 2.0f);
  TerrainMaterials::table().clear();
}

// Neighbouring patches draw their shared edge from their own vertices: the heights there
// must agree, or the ground opens along the tile edge (the sample mixes flat and hilly
// tiles).
TEST_F(LocationTest, TheSampleTilesMeetOnTheirSharedEdges) {
  module_loc_mgr_c& m = makeManager();
  location_c* l = m.enterLocation(1);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(l->terrain, nullptr);
  const Terrain& terrain = *l->terrain;
  constexpr int kLast = Terrain::kTileCells;
  int edges = 0;
  for (int ty = l->tileMinY; ty < l->tileMaxY; ++ty) {
    for (int tx = l->tileMinX; tx < l->tileMaxX; ++tx) {
      const Terrain::Tile* tile = terrain.tileAt(tx, ty);
      ASSERT_NE(tile, nullptr) << tx << " " << ty;
      const Terrain::Tile* right = terrain.tileAt(tx + 1, ty);
      const Terrain::Tile* below = terrain.tileAt(tx, ty + 1);
      for (int k = 0; k <= kLast; ++k) {
        if (right) {
          EXPECT_EQ(terrain.vertexHeight(*tile, k, kLast), terrain.vertexHeight(*right, k, 0))
              << "tile " << tx << " " << ty << " right edge, row " << k;
        }
        if (below) {
          EXPECT_EQ(terrain.vertexHeight(*tile, kLast, k), terrain.vertexHeight(*below, 0, k))
              << "tile " << tx << " " << ty << " lower edge, column " << k;
        }
      }
      edges += (right ? 1 : 0) + (below ? 1 : 0);
    }
  }
  EXPECT_EQ(edges, 24);  // 4 x 4 tiles: 12 edges across x, 12 across y
}

// The ground the terrain draws at (x, y): the patch's two triangles of the cell under the
// point over its vertex heights (the split as the patch's index list makes it), blended at
// the point. The sample location has no height levels, so nothing raises the patch.
float DrawnGround(const Terrain& terrain, float x, float y) {
  const int gx = int(std::floor(2 * x)), gy = int(std::floor(2 * y));
  const int tx = int(std::floor(float(gx) / Terrain::kTileCells)), ty = int(std::floor(float(gy) / Terrain::kTileCells));
  const Terrain::Tile* tile = terrain.tileAt(tx, ty);
  if (!tile) return 0;
  const int column = gx - tx * Terrain::kTileCells, row = gy - ty * Terrain::kTileCells;
  const float fx = 2 * x - float(gx), fy = 2 * y - float(gy);
  const float h00 = terrain.vertexHeight(*tile, row, column), h10 = terrain.vertexHeight(*tile, row, column + 1);
  const float h01 = terrain.vertexHeight(*tile, row + 1, column), h11 = terrain.vertexHeight(*tile, row + 1, column + 1);
  if ((row + column) % 2 == 0) {  // split from (row + 1, column) to (row, column + 1)
    if (fx + fy <= 1) return h00 + (h10 - h00) * fx + (h01 - h00) * fy;
    return h11 + (h01 - h11) * (1 - fx) + (h10 - h11) * (1 - fy);
  }
  // split from (row, column) to (row + 1, column + 1)
  if (fx >= fy) return h00 + (h10 - h00) * fx + (h11 - h10) * fy;
  return h00 + (h01 - h00) * fy + (h11 - h01) * fx;
}

// Whoever stands on the sample's hills stands on the ground drawn there: the ground query
// (cell heights, then what stands on them) gives the height of the patch's triangles,
// which are also boxed in the location's tree; the cells' bilinear blend and the
// triangles' differ by a little inside a cell and agree at its corners.
TEST_F(LocationTest, TheGroundOfTheSampleHillsIsTheGroundDrawn) {
  module_loc_mgr_c& m = makeManager();
  location_c* l = m.enterLocation(1);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(l->terrain, nullptr);
  const struct {
    const char* what;
    float x, y;
  } cases[] = {
      {"the sample server's player spot, a vertex", 12, 10},
      {"the keeper's spot", 14, 6},
      {"the hill top of tile (0, 0)", 8, 8},
      {"inside a cell of row + column even", 5.2f, 3.1f},
      {"inside a cell of row + column odd", 5.7f, 3.1f},
      {"a hill of another tile (-1, -1)", -4.3f, -11.6f},
      {"a flat tile beside them", 20, 12},
  };
  for (const auto& c : cases) {
    const float drawn = DrawnGround(*l->terrain, c.x, c.y);
    EXPECT_NEAR(l->groundHeightAt(c.x, c.y, 0), drawn, 0.01f) << c.what;
    EXPECT_NEAR(l->heightAt(c.x, c.y, 0), drawn, 0.01f) << c.what;
  }
  EXPECT_GT(DrawnGround(*l->terrain, 8, 8), 2.9f) << "a hill, not flat ground";
}

// The sample's pond: its water rectangle lies over a hollow whose bottom is under the
// water and whose rim (the rectangle's corners and edge middles) is above it, so the
// water shows as a pond and nowhere else; the bottom stays above the location's own
// water, which would otherwise show through the pond (its surface hides nothing behind).
TEST_F(LocationTest, TheSamplePondHoldsItsWaterInAHollow) {
  module_loc_mgr_c& m = makeManager();
  location_c* l = m.enterLocation(1);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(l->terrain, nullptr);
  ASSERT_EQ(l->waterQuads.count(), 1);
  const WaterQuad& pond = l->waterQuads[0];
  ASSERT_NE(pond.params, nullptr) << "the pond's preset";
  const Terrain& terrain = *l->terrain;
  const float cx = (pond.x0 + pond.x1) / 2, cy = (pond.y0 + pond.y1) / 2;
  EXPECT_LT(terrain.bilinearHeight(cx, cy), pond.level - 0.25f) << "the pond's bottom under its water";
  EXPECT_GT(terrain.bilinearHeight(cx, cy), l->defaultWaterQuad.level) << "above the location's own water";
  const float rim[][2] = {{pond.x0, pond.y0}, {pond.x1, pond.y0}, {pond.x0, pond.y1}, {pond.x1, pond.y1},
                          {cx, pond.y0},      {cx, pond.y1},      {pond.x0, cy},      {pond.x1, cy}};
  for (const auto& p : rim) EXPECT_GT(terrain.bilinearHeight(p[0], p[1]), pond.level) << p[0] << " " << p[1];
}

// The sample's standing stone and reeds by the pond: one static object of the terrain
// bound to its mesh, and the reeds' cells of tile (0, 1) all on dry ground (above the
// pond's water), so that each shows in the frame.
TEST_F(LocationTest, TheSampleHasAStandingStoneAndReedsOnThePondsBanks) {
  module_loc_mgr_c& m = makeManager();
  location_c* l = m.enterLocation(1);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(l->terrain, nullptr);
  const Terrain& terrain = *l->terrain;
  ASSERT_EQ(terrain.objects.count(), 1);
  const InTerObject& stone = *terrain.objects[0];
  EXPECT_STREQ(stone.meshName.c_str(), "meshes/objects/standing_stone.mesh");
  EXPECT_FALSE(stone.conforming);
  EXPECT_EQ((std::vector<int>{stone.cellRect[0], stone.cellRect[1], stone.cellRect[2], stone.cellRect[3]}),
            (std::vector<int>{4, 42, 8, 46}));
  ASSERT_EQ(l->waterQuads.count(), 1);
  const float level = l->waterQuads[0].level;
  const Terrain::Tile* tile = terrain.tileAt(0, 1);
  ASSERT_NE(tile, nullptr);
  ASSERT_NE(tile->plants, nullptr);
  int reeds = 0;
  for (int cell = 0; cell < Terrain::kTileCells * Terrain::kTileCells; ++cell) {
    if (tile->plantBytes[cell] == 255) continue;
    ++reeds;
    EXPECT_EQ(tile->plantBytes[cell], 0) << "the one plant group";
    const float x = (cell % Terrain::kTileCells) * 0.5f + 0.25f, y = 16 + (cell / Terrain::kTileCells) * 0.5f + 0.25f;
    EXPECT_GT(terrain.bilinearHeight(x, y), level) << x << " " << y;
  }
  EXPECT_EQ(reeds, 7);
}

TEST_F(LocationTest, AFileWithModelsAndBridgesLoadsWithTheDefaultLinks) {
  ResetLocationLinks();
  std::unique_ptr<storage_folder_c> root(Folder(
      "", {Folder("models", {Folder("a", {Uint("n", 8)}), Folder("b", {}), Int("c", 1)}),
           Folder("landscape", {Blob("ldata", {})})}));
  location_c location;
  location.load(9, root.get());
  EXPECT_TRUE(location.objects().empty());
  EXPECT_EQ(location.tileMaxX, 0);  // no tile: all four bounds 0
}

TEST_F(LocationTest, GeneralKeysAndTheirDefaults) {
  {
    location_c l;
    l.horizonHazeHeight = 7.0f;
    std::unique_ptr<storage_folder_c> root(Folder("", {Folder("general", {Text("music", "a.wav?b.wav?c.wav")})}));
    l.load(1, root.get());
    EXPECT_FLOAT_EQ(l.limcamd, 3.1415927f);
    EXPECT_FLOAT_EQ(l.zk, 1.0f);
    EXPECT_FLOAT_EQ(l.horizonHazeHeight, 7.0f);
    EXPECT_EQ(l.music, (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
    // Without "heat": the World's initial values.
    EXPECT_FLOAT_EQ(l.heatHaze.y0, 0.1f);
    EXPECT_FLOAT_EQ(l.heatHaze.d, 0.003f);
    EXPECT_EQ(l.heatHaze.first, nullptr);
  }
  {
    location_c l;
    std::unique_ptr<storage_folder_c> root(Folder(
        "", {Folder("general", {Float("horizonh", 2.5f), Text("music", ""), Float("zk", 3.0f),
                                Folder("heat", {Float("x", 0.25f)})})}));
    l.load(1, root.get());
    EXPECT_FLOAT_EQ(l.horizonHazeHeight, 2.5f);
    EXPECT_TRUE(l.music.empty());
    EXPECT_FLOAT_EQ(l.zk, 3.0f);
    // A "heat" folder: missing keys are 0.
    EXPECT_FLOAT_EQ(l.heatHaze.x, 0.25f);
    EXPECT_FLOAT_EQ(l.heatHaze.y0, 0.0f);
    EXPECT_FLOAT_EQ(l.heatHaze.a, 0.0f);
    // No music is started for an empty list, even with the game interface started.
    int started = 0;
    static int* counter;
    counter = &started;
    LocationLinksScope::GameStarted() = true;
    gameInterfaceLinks().startMusic = [](location_c&) { ++*counter; };
    l.activateExtras();
    EXPECT_EQ(started, 0);
    l.music = {"x.wav"};
    l.activateExtras();
    EXPECT_EQ(started, 1);
  }
}

TEST(LightingRecordRead, WrongSizesGiveTheReaderDefaults) {
  std::unique_ptr<storage_folder_c> lit(Folder(
      "lit", {Floats("dir", {0, 0, 1}), Floats("dif", {0.1f, 0.2f}), Text("sha", "x"), Floats("amb", {1, 2, 3, 4}),
              Float("fde", 2.0f), Floats("pic", {0.1f, 0.2f, 0.3f, 0.4f}), Floats("pam", {5, 6, 7})}));
  LightingRecord r;
  r.read(*lit);
  EXPECT_FLOAT_EQ(r.dir[2], 1.0f);
  EXPECT_FLOAT_EQ(r.dif[0], 0.9f);  // 8 bytes: default
  EXPECT_FLOAT_EQ(r.amb[0], 0.2f);  // 16 bytes for three floats: default
  EXPECT_FLOAT_EQ(r.sha, 1.0f);     // text is no number
  EXPECT_FLOAT_EQ(r.fds, 0.0f);     // missing: reader default 0, not the load value 0.8
  EXPECT_FLOAT_EQ(r.fde, 2.0f);
  EXPECT_FLOAT_EQ(r.fht, 0.0f);
  EXPECT_FLOAT_EQ(r.pic[3], 0.4f);
  EXPECT_FLOAT_EQ(r.pam[2], 7.0f);
  EXPECT_FLOAT_EQ(r.pdf[0], 1.0f);
  LightingRecord fresh;
  EXPECT_FLOAT_EQ(fresh.fds, 0.8f);
  EXPECT_FLOAT_EQ(fresh.dir[0], 0.57735026f);
}

TEST_F(LocationTest, WorldDataFallsBackToTheLandscapes) {
  // A world data block with one fog zone.
  using namespace chunktest;
  Bytes t = u32s({1});
  t.push_back(0);
  t.push_back(0);
  const Bytes fog = block({{0, t}, {1, f32s({10, 20, 0.5f})}});
  const Bytes wdata = block({{0, u32s({7, 9})}, {1, cat({u32s({1}), fog})}});
  Loaded withFallback(Folder("", {Folder("landscape", {Blob("wdata", wdata)}), Folder("world", {})}));
  EXPECT_EQ(withFallback.location->fogZones.count(), 1);
  Loaded withoutWorld(Folder("", {Folder("landscape", {Blob("wdata", wdata)})}));
  EXPECT_EQ(withoutWorld.location->fogZones.count(), 0);
}

TEST_F(LocationTest, WaterQuadsAndPresets) {
  Loaded l(Folder(
      "", {Folder("general", {Uint("fl", 0)}),
           Folder("water", {Float("lev", 2.0f), Folder("prs", {Folder("p", {}), Int("notAFolder", 1)}),
                            Folder("quads", {Folder("a", {Floats("q", {1, 2, 3}), Int("i", -1), Float("l", 4)}),
                                             Folder("b", {Floats("q", {1, 2, 3, 4}), Int("i", 1)}),
                                             Folder("c", {Int("i", 2)}), Int("skipped", 0)})})}));
  location_c& loc = *l.location;
  EXPECT_FALSE(loc.hasDefaultWater);
  EXPECT_FLOAT_EQ(loc.defaultWaterQuad.level, 2.0f);
  ASSERT_EQ(loc.waterPresets.size(), 2u);
  EXPECT_EQ(links.only("extras readWaterBlock"),
            (Log{"extras readWaterBlock null", "extras readWaterBlock", "extras readWaterBlock null"}));
  ASSERT_EQ(loc.waterQuads.count(), 3);
  EXPECT_FLOAT_EQ(loc.waterQuads[0].x1, 0.0f);  // a 12-byte rectangle is left unset
  EXPECT_EQ(loc.waterQuads[0].params, nullptr);
  EXPECT_FLOAT_EQ(loc.waterQuads[0].level, 4.0f);
  EXPECT_FLOAT_EQ(loc.waterQuads[1].y1, 4.0f);
  EXPECT_EQ(loc.waterQuads[1].params, loc.waterPresets[1].get());
  EXPECT_EQ(loc.waterQuads[2].params, nullptr);
}

TEST_F(LocationTest, LandlitZonesPagesAndRecords) {
  navtest::PageListWriter pages{1024, {}};
  pages.add(0, 0)[0] = 1;
  const auto blob = pages.build();
  navtest::PageListWriter two{1024, {}};
  two.add(1, 1);
  two.add(2, 2);
  struct Case {
    const char* name;
    storage_folder_c* landlit;
    std::size_t zones, records;
    int pageCount;
  };
  const Case cases[] = {
      {"no blob", Folder("landlit", {Folder("z", {}), Folder("z2", {})}), 2, 0, 0},
      {"folders after the blob are records; a second blob is ignored",
       Folder("landlit", {Folder("z", {}), Blob("p", blob), Folder("r1", {}), Blob("p2", two.build()),
                          Folder("r2", {})}),
       1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l(Folder("", {c.landlit}));
    EXPECT_EQ(l.location->lightZones.size(), c.zones);
    EXPECT_EQ(l.location->landlitRecords.size(), c.records);
    EXPECT_EQ(l.location->landlitPages.pageCount(), c.pageCount);
  }
}

TEST(LightCurveRead, WholePairsOnly) {
  struct Case {
    std::vector<float> values;
    std::size_t extraBytes;
    std::vector<std::pair<float, float>> expected;
  };
  const std::vector<std::pair<float, float>> def = {{1, 0}, {1, 1}};
  const Case cases[] = {
      {{0.5f, 0, 0.25f, 1}, 0, {{0.5f, 0}, {0.25f, 1}}},
      {{0.5f, 0, 0.25f, 1}, 4, {{0.5f, 0}, {0.25f, 1}}},  // 20 bytes: two whole pairs
      {{0.5f, 0}, 4, def},                              // 12 bytes: one pair
      {{}, 0, def},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(c.values.size() * 4 + c.extraBytes, 0);
    if (!c.values.empty()) std::memcpy(bytes.data(), c.values.data(), c.values.size() * 4);
    LightCurve curve;
    curve.read(bytes.empty() ? nullptr : bytes.data(), std::uint32_t(bytes.size()));
    EXPECT_EQ(curve.points, c.expected) << bytes.size();
  }
}

TEST_F(LocationTest, TeleportsAndCameraZones) {
  navtest::PageListWriter pages{1024, {}};
  pages.add(0, 0);
  Loaded l(Folder("", {Folder("tels", {Folder("a", {Uint("id", 3), Floats("cam", {1, 2, 3})}), Int("b", 0),
                                       Folder("c", {Floats("cam", {1, 2})})}),
                       Folder("camzo", {Folder("z", {Float("1", 0.5f)}), Blob("pages", pages.build()), Int("x", 1)})}));
  location_c& loc = *l.location;
  ASSERT_EQ(loc.teleports.size(), 3u);
  EXPECT_EQ(loc.teleports[0].id, 3u);
  EXPECT_FLOAT_EQ(loc.teleports[0].cam[1], 2.0f);
  EXPECT_EQ(loc.teleports[1].id, 0u);
  EXPECT_FLOAT_EQ(loc.teleports[1].cam[0], -3.4028235e38f);
  EXPECT_FLOAT_EQ(loc.teleports[2].cam[2], -3.4028235e38f);
  ASSERT_EQ(loc.cameraZones.size(), 1u);
  EXPECT_FLOAT_EQ(loc.cameraZones[0]->value1, 0.5f);
  EXPECT_FLOAT_EQ(loc.cameraZones[0]->value2, 1.0f);
  EXPECT_EQ(loc.cameraZonePages.pageCount(), 1);
  // Loading again without the folders empties both.
  std::unique_ptr<storage_folder_c> empty(Folder("", {}));
  loc.load(3, empty.get());
  EXPECT_TRUE(loc.teleports.empty());
  EXPECT_TRUE(loc.cameraZones.empty());
  EXPECT_EQ(loc.cameraZonePages.pageCount(), 0);
}

TEST_F(LocationTest, ModelEntriesByTheGameInterface) {
  for (bool game : {false, true}) {
    SCOPED_TRACE(game);
    LocationLinksScope::GameStarted() = game;
    links.log.clear();
    Loaded l(Folder("", {Folder("models", {Folder("a", {Uint("n", 8), Uint("id", 11)}), Folder("b", {Uint("n", 1)}),
                                           Int("notAFolder", 0)})}));
    const Log expected = {game ? "factory animatedStatic" : "factory staticModel", "factory staticModel"};
    EXPECT_EQ(links.only("factory"), expected);
    ASSERT_EQ(l.location->objects().size(), 2u);
    EXPECT_EQ(l.location->findObject(11), l.location->objects()[0]);
    EXPECT_EQ((l.location->objects()[0]->flags & kObjectAnimatedStatic) != 0, game);
  }
  // An object that fails to read itself is deleted and not added.
  struct Refusing {
    static LocationObject* make() {
      auto* o = new RecordingObject(*FactoryLog(), 0);
      o->readResult = false;
      return o;
    }
  };
  locationObjectFactories().staticModel = &Refusing::make;
  links.log.clear();
  Loaded refused(Folder("", {Folder("models", {Folder("a", {})})}));
  EXPECT_TRUE(refused.location->objects().empty());
  EXPECT_EQ(links.only("object"), (Log{"object 0 readFromFolder", "object 0 deleted"}));
}

TEST_F(LocationTest, ANullFolderLoadsTheDefaults) {
  location_c l;
  messages.clear();
  l.load(4, nullptr);
  EXPECT_EQ(l.id, 4u);
  ASSERT_NE(l.terrain, nullptr);
  EXPECT_EQ(l.terrain->tiles.count(), 0);
  EXPECT_EQ(l.skyMesh, nullptr);
  EXPECT_EQ(messages, (Log{"14"}));
}

}  // namespace
}  // namespace locationtest
