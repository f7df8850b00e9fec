/*
 * Builds terrain datums in memory, reads them with TerrainFile::read and compares the resulting
 * Terrain and its World with the description behind the bytes. A test fills a DatumSpec, Datum
 * serialises it, and Read passes the bytes to the reader with a terrain made for that one read.
 * Two tests run tables of named cases, where one lambda builds the datum and another checks the
 * terrain. The others cover record fields, datums cut short and a material missing from the table.
 * The material table and the reader's current version are static state shared between reads, so
 * the fixture refills the first and some tests check the second.
 */
#include "world/data/terrain_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "world/data/terrain_records.h"
#include "world/data/tests/terrain_writer.h"
#include "world/scene/world.h"
#include "world/terrain/terrain.h"
#include "world/terrain/terrain_materials.h"

namespace {

using namespace terraintest;

// The layer specs in these tests name grass, sand and rock, which resolve through the table filled
// here. The name "lava" is left out on purpose by the table, so a test can use it as an unknown
// material.
class TerrainFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is reached without an instance, so entries from elsewhere in the process would
    // still be present; clearing first leaves exactly three materials.
    TerrainMaterials::table().clear();
    TerrainMaterials::loadFromText("grass { tex_name = g }\nsand { tex_name = s }\nrock { tex_name = r }\n");
  }
  void TearDown() override { TerrainMaterials::table().clear(); }

  // Reads the bytes from a buffer of their exact size (the sanitizers see any read past
  // them) into a fresh terrain of the World; returns how far the position moved.
  static size_t Read(const Bytes& bytes, Terrain& terrain) {
    std::vector<uint8_t> exact(bytes);
    // Spare capacity would let a read just past the data stay inside the allocation and go
    // unnoticed. The standard makes this call a request, not a guarantee.
    exact.shrink_to_fit();
    const uint8_t* pos = exact.data();
    // The reader advances pos itself, so the subtraction below gives the number of bytes it
    // consumed.
    TerrainFile::read(pos, exact.data() + exact.size(), terrain);
    return size_t(pos - exact.data());
  }
};

// Counts the objects linked into the world's static list by following next from staticHead. The
// downcast is valid only while each node in that list really is a StaticWorldObject.
int StaticCount(const World& w) {
  int n = 0;
  for (const StaticWorldObject* o = w.staticHead; o; o = static_cast<const StaticWorldObject*>(o->next)) ++n;
  return n;
}

// The smallest tile the tests expect to load: flat ground at height 0 and a single layer, which
// needs no weights. The rotation is 0.5 and not 0, so a reader that skipped it would be noticed.
TileSpec Plain(int16_t tx, int16_t ty) {
  TileSpec t;
  t.tx = tx;
  t.ty = ty;
  t.layers = {{"grass", 0.5f}};
  return t;
}

// Each case builds a well-formed datum around one rule of the format. The loop at the end adds two
// checks common to them all: the whole block is consumed and the current version is reset.
TEST_F(TerrainFileTest, EdgeCasesOfTheFormat) {
  struct Case {
    const char* name;
    std::function<DatumSpec()> datum;
    std::function<void(const Terrain&)> check;
  };
  const float objectBox[6] = {0, 0, 0, 2, 2, 2};
  const std::vector<Case> cases = {
      {"no chunk 0 reads as version 1: layers carry their rotation",
       [] {
         DatumSpec d;
         // Without a version the writer still stores rotations, as Datum falls back to version 1
         // for the tile blocks, so the 0.5 from Plain has to come back.
         d.version.reset();
         d.tiles = {Plain(0, 0)};
         return d;
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.tiles.count(), 1);
         ASSERT_EQ(t.tiles[0]->layers.count(), 1);
         EXPECT_EQ(t.tiles[0]->layers[0].rotation, 0.5f);
         EXPECT_EQ(t.tiles[0]->layers[0].material, TerrainMaterials::find("grass"));
       }},
      {"version 0 reads bare names",
       [] {
         DatumSpec d;
         // Version 0 entries are names with no float behind them. A reader that expected a
         // rotation after "grass" would swallow the start of "sand", which is why the second layer
         // is the one checked.
         d.version = 0;
         TileSpec s = Plain(0, 0);
         s.layers = {{"grass"}, {"sand"}};
         d.tiles = {s};
         return d;
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.tiles.count(), 1);
         ASSERT_EQ(t.tiles[0]->layers.count(), 2);
         EXPECT_EQ(t.tiles[0]->layers[1].material, TerrainMaterials::find("sand"));
         EXPECT_EQ(t.tiles[0]->layers[1].rotation, 0.0f);
       }},
      {"size 128 without chunk -1, else the stored one",
       [] { return DatumSpec{}; },
       [](const Terrain& t) { EXPECT_EQ(t.size, 128); }},
      {"stored size",
       [] {
         DatumSpec d;
         d.size = 64;
         return d;
       },
       [](const Terrain& t) { EXPECT_EQ(t.size, 64); }},
      {"tiles (-64, -64) and (63, 63) take grid entries 0 and 16,383",
       [] {
         DatumSpec d;
         // The grid has 128 x 128 entries and tile keys run from -64 to 63. Adding 64 to each key
         // gives (0, 0) for the first tile and (127, 127) for the second, and 127 * 128 + 127 =
         // 16,383.
         d.tiles = {Plain(-64, -64), Plain(63, 63)};
         return d;
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.tiles.count(), 2);
         EXPECT_EQ(t.grid[0], t.tiles[0]);
         EXPECT_EQ(t.grid[16383], t.tiles[1]);
         EXPECT_EQ(t.tileAt(-64, -64), t.tiles[0]);
       }},
      {"a 4,360-byte height chunk gives the flat height, 4,356 bytes none",
       [] {
         DatumSpec d;
         TileSpec flat = Plain(0, 0), hilly = Plain(1, 0);
         // The flat height is one extra float after the 33 x 33 vertex heights: 1,089 * 4 = 4,356
         // bytes, and 4,360 with it. Its presence is what separates the two tiles.
         flat.flat = 2.5f;
         hilly.height = [](int r, int c) { return float(r + c); };
         d.tiles = {flat, hilly};
         return d;
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.tiles.count(), 2);
         EXPECT_EQ(t.tiles[0]->flatHeight, 2.5f);
         EXPECT_EQ(t.tiles[0]->vertexMode(), 0);
         EXPECT_EQ(t.tiles[1]->flatHeight, kTerrainNotFlat);
         // Heights are stored row by row with 33 to a row, so this is the last vertex, row 32 and
         // column 32, whose height function gives 32 + 32 = 64.
         EXPECT_EQ(t.tiles[1]->heights[32 * 33 + 32], 64.0f);
       }},
      {"one layer has no weights, three have 32,768 bytes",
       [] {
         DatumSpec d;
         TileSpec three = Plain(1, 0);
         // The first layer has no weights of its own, so three layers store (3 - 1) * 16,384 =
         // 32,768 bytes. The writer fills them with 7, and the check on the last byte shows that
         // the block was read to its end.
         three.layers = {{"grass"}, {"sand"}, {"rock"}};
         d.tiles = {Plain(0, 0), three};
         return d;
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.tiles.count(), 2);
         EXPECT_TRUE(t.tiles[0]->weights.empty());
         EXPECT_EQ(t.tiles[1]->weights.size(), 32768u);
         EXPECT_EQ(t.tiles[1]->weights[32767], 7);
       }},
      {"no chunk 7: plant bytes 255 and no batch; the built group map",
       [] {
         DatumSpec d;
         TileSpec a = Plain(0, 0), b = Plain(1, 0);
         b.plants.assign(1024, 255);
         // Two different groups are used, 3 twice and 7 once. The map built from them has 7 + 1 =
         // 8 entries: a used group maps to itself, and the unused numbers hold 65535. The byte 255
         // means no plant and does not enlarge the map.
         b.plants[0] = 3;
         b.plants[5] = 7;
         b.plants[6] = 3;
         d.tiles = {a, b};
         return d;
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.tiles.count(), 2);
         EXPECT_EQ(t.tiles[0]->plants, nullptr);
         for (uint8_t v : t.tiles[0]->plantBytes) ASSERT_EQ(v, 255);
         ASSERT_NE(t.tiles[1]->plants, nullptr);
         const std::vector<uint16_t> expected = {65535, 65535, 65535, 3, 65535, 65535, 65535, 7};
         ASSERT_EQ(t.plantGroups.count(), 8);
         for (int i = 0; i < 8; ++i) EXPECT_EQ(t.plantGroups[i], expected[size_t(i)]) << i;
       }},
      {"a stored group map is taken as it is",
       [] {
         DatumSpec d;
         d.plantGroups = std::vector<uint16_t>{9, 8};
         return d;
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.plantGroups.count(), 2);
         EXPECT_EQ(t.plantGroups[1], 8);
       }},
      {"no records",
       [] {
         DatumSpec d;
         d.tiles = {Plain(0, 0)};
         return d;
       },
       [](const Terrain& t) {
         EXPECT_TRUE(t.objects.empty());
         EXPECT_TRUE(t.decals.empty());
         EXPECT_TRUE(t.roads.empty());
         EXPECT_TRUE(t.rivers.empty());
         EXPECT_TRUE(t.bridges.empty());
         // INT_MIN stands for a datum that stores no hole level.
         EXPECT_EQ(t.holeLevel, INT_MIN);
       }},
      {"two objects on one cell: the later number; tile bounds recomputed",
       [objectBox] {
         DatumSpec d;
         TileSpec s = Plain(0, 0);
         // Leaving out chunk -6 forces the reader to work out the tile's bounds from the patch and
         // the objects that lie on it.
         s.tileBounds = false;
         d.tiles = {s};
         const float far[6] = {10, 10, 0, 30, 12, 9};
         // Rectangles exclude their upper ends. Object 0 covers cells 0 and 1 each way; object 1
         // covers columns 1 to 39 and rows 1 and 2, and reaches beyond this 32-cell tile. They
         // share cell (1, 1), where the later object wins.
         d.objects = {ObjectBlock(0, 0, 2, 2, objectBox), ObjectBlock(1, 1, 40, 3, far)};
         d.holeLevel = -5;
         return d;
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.objects.count(), 2);
         const Terrain::Tile& tile = *t.tiles[0];
         EXPECT_EQ(tile.objectGrid[0], 0);
         EXPECT_EQ(tile.objectGrid[1 * 32 + 1], 1);
         // Column 31 is the tile's last, so the rectangle's end at 40 is cut there. Row 3, checked
         // next, stays empty because y1 = 3 is excluded.
         EXPECT_EQ(tile.objectGrid[2 * 32 + 31], 1);
         EXPECT_EQ(tile.objectGrid[3 * 32 + 1], -1);
         EXPECT_EQ(t.holeLevel, -5);
         // Patch box (0, 0, 0)-(16, 16, 1) joined with both objects.
         EXPECT_EQ(tile.bounds.box.max.x, 30.0f);
         EXPECT_EQ(tile.bounds.box.max.z, 9.0f);
         // The joined box runs from x = 0 to x = 30, so the sphere is centred at 15 and not at the
         // patch's 8.
         EXPECT_EQ(tile.bounds.sphere.centre.x, 15.0f);
         EXPECT_FALSE(t.tileBoundsMissing);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    auto* terrain = new Terrain(&world);
    world.terrain = terrain;
    // Starts from a value other than INT32_MAX, so the check after the read passes only if this
    // read has reset the version, not because an earlier case left it so.
    TerrainFile::setCurrentVersion(5);
    const Bytes bytes = Datum(c.datum());
    EXPECT_EQ(Read(bytes, *terrain), bytes.size());
    EXPECT_EQ(TerrainFile::currentVersion(), INT32_MAX);
    c.check(*terrain);
  }
}

// Reads one datum holding every record kind and compares fields with the constants written by the
// block functions in terrain_writer.h. Changing a constant there means changing the expectation
// here.
TEST_F(TerrainFileTest, RecordsHoldTheirFieldsAndJoinTheWorld) {
  World world;
  world.terrain = new Terrain(&world);
  Terrain& t = *world.terrain;
  DatumSpec d;
  TileSpec s = Plain(0, 0);
  // All 1,024 cells are without plants, yet the tile still gets a batch, because chunk 7 is
  // present. The batch is one of the ten objects counted below.
  s.plants.assign(1024, 255);
  s.plantHeights = {1.5f, 2.5f};
  d.tiles = {s};
  const float box[6] = {1, 2, 3, 4, 5, 6};
  d.objects = {ObjectBlock(0, 0, 1, 1, box, "cliff")};
  d.decals = {DecalBlock()};
  d.roads = {RoadBlock(true), RoadBlock(false)};
  d.rivers = {RiverBlock()};
  d.bridges = {BridgeBlock(0, 8, 20, 8, 2)};
  Read(Datum(d), t);
  // Patch, plant batch, object, decal, four road segments, river, bridge.
  EXPECT_EQ(StaticCount(world), 10);

  ASSERT_EQ(t.tiles[0]->plants->heights.count(), 2);
  EXPECT_EQ(t.tiles[0]->plants->heights[1], 2.5f);
  const InTerObject& o = *t.objects[0];
  EXPECT_EQ(o.box.max.z, 6.0f);
  EXPECT_EQ(o.rotation, 1);
  EXPECT_EQ(o.value, 42u);
  EXPECT_TRUE(o.conforming);
  EXPECT_EQ(o.cellStep, 2);
  // The rectangle is held as x0, y0, x1, y1, so index 2 is x1.
  EXPECT_EQ(o.cellRect[2], 1);
  EXPECT_EQ(o.heightOffset, 0.25f);
  EXPECT_STREQ(o.meshName.c_str(), "cliff");

  const Decal& dc = *t.decals[0];
  EXPECT_TRUE(dc.onObjects);
  EXPECT_TRUE(dc.additive);
  EXPECT_STREQ(dc.textureName.c_str(), "mud");
  EXPECT_EQ(dc.corners[4], 4.0f);
  EXPECT_EQ(dc.alpha, 0.5f);
  EXPECT_EQ(dc.colourB[2], 0.3f);

  ASSERT_EQ(t.roads.count(), 2);
  const Road& r = *t.roads[0];
  EXPECT_EQ(r.controlPoints.size(), 4u);
  EXPECT_EQ(r.pointPairs[1], 6.0f);
  EXPECT_EQ(r.value, 0.75f);
  EXPECT_EQ(r.repeat, 12.0f);
  EXPECT_EQ(r.detail[3], 10.0f);  // no chunk -6: the default
  ASSERT_EQ(r.segments.count(), 2);
  EXPECT_EQ(r.segments[1]->distance, 3.5f);
  // Two vertices of six floats each; the size counts floats, not vertices.
  EXPECT_EQ(r.segments[1]->vertices.size(), 12u);
  EXPECT_EQ(r.segments[1]->indices.size(), 3u);
  EXPECT_EQ(r.mappingOffset, 1.5f);
  EXPECT_EQ(t.roads[1]->mappingOffset, 0.0f);  // without chunk 8

  const WaterRoad& w = *t.rivers[0];
  EXPECT_EQ(w.edgePoints.size(), 4u);
  EXPECT_TRUE(w.centrePoints.empty());
  EXPECT_EQ(w.halfWidth, 2.0f);
  EXPECT_EQ(w.sequences[0].frameCount, 4);
  EXPECT_STREQ(w.sequences[1].firstName.c_str(), "foam01");
  EXPECT_EQ(w.phases[0], 0.5f);  // 2 / 4 frames
  EXPECT_EQ(w.phases[1], 3.0f);  // 3 / max(1, 0)
  // No chunk of RiverBlock holds 0.1, so this is a default, like the road detail above.
  EXPECT_EQ(w.speeds[0], 0.1f);

  auto* b = dynamic_cast<PBridge*>(t.bridges[0]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->endPoint[0], 20.0f);
  EXPECT_EQ(b->slack, 1.2f);
  EXPECT_EQ(b->modelRef, 77u);
  EXPECT_EQ(b->widthOverride, 2.0f);
}

// A datum with every kind of record, for the damage tests.
Bytes FullDatum() {
  DatumSpec d;
  TileSpec a = Plain(0, 0), b = Plain(1, 0);
  b.layers = {{"grass"}, {"sand"}, {"rock"}};
  b.plants.assign(1024, 2);
  b.plantHeights = {1};
  a.levels.assign(1024, 1);
  a.positions = true;
  d.tiles = {a, b, Plain(2, 0)};
  const float box[6] = {0, 0, 0, 2, 2, 2};
  // The second object spans columns 30 to 35 and so crosses from tile (0, 0) into tile (1, 0),
  // which makes the reader enter one object in two tiles.
  d.objects = {ObjectBlock(0, 0, 4, 4, box), ObjectBlock(30, 0, 36, 4, box)};
  d.decals = {DecalBlock(), DecalBlock()};
  d.roads = {RoadBlock()};
  d.rivers = {RiverBlock()};
  d.bridges = {BridgeBlock(0, 8, 20, 8, 2)};
  d.holeLevel = 3;
  return Datum(d);
}

// Cuts the full datum at many lengths and reads each cut twice: once with the original size field,
// which then claims more bytes than exist, and once with the size corrected to the cut. Neither
// read may leave the buffer, leave the version changed or give a tile more than five layers.
TEST_F(TerrainFileTest, EveryTruncationKeepsWhatWasReadAndStaysInside) {
  const Bytes full = FullDatum();
  int lastTiles = 0;
  // Byte by byte through the block header and table, in small steps through the records
  // at the end, in large ones through the tiles.
  for (size_t length = 0; length <= full.size(); length += length < 80 ? 1 : full.size() - length < 300 ? 5 : 401) {
    for (bool resized : {false, true}) {
      Bytes cut(full.begin(), full.begin() + std::ptrdiff_t(length));
      // A resized block claims exactly the bytes it has, so its last chunks are short.
      if (resized && length >= 4) {
        const uint32_t size = uint32_t(length);
        std::memcpy(cut.data(), &size, 4);
      }
      World world;
      world.terrain = new Terrain(&world);
      Read(cut, *world.terrain);
      EXPECT_EQ(TerrainFile::currentVersion(), INT32_MAX);
      const Terrain& t = *world.terrain;
      // Five is the most layers a tile may hold, so a damaged count must not get through as a
      // larger number.
      for (const Terrain::Tile* tile : t.tiles) ASSERT_LE(tile->layers.count(), 5);
      if (resized) {
        // Tiles only join as their blocks complete.
        EXPECT_GE(t.tiles.count(), lastTiles) << length;
        // Lengths only grow, so each resized cut contains the previous one and must yield at least
        // as many tiles. The variable therefore has to live outside the loop.
        lastTiles = t.tiles.count();
      }
    }
  }
  // The steps above need not land on the exact full length, so the undamaged datum is read once
  // more on its own, to prove that the input is complete.
  World world;
  world.terrain = new Terrain(&world);
  Read(full, *world.terrain);
  EXPECT_EQ(world.terrain->tiles.count(), 3);
  EXPECT_EQ(world.terrain->objects.count(), 2);
  EXPECT_EQ(world.terrain->decals.count(), 2);
  EXPECT_EQ(world.terrain->holeLevel, 3);
}

TEST_F(TerrainFileTest, DamagedTilesAndRecordsAreMended) {
  struct Case {
    const char* name;
    std::function<Bytes()> datum;
    std::function<void(const Terrain&)> check;
  };
  const std::vector<Case> cases = {
      {"six layers leave the tile without layers",
       [] {
         DatumSpec d;
         TileSpec s = Plain(0, 0);
         // One layer above the limit of five. The tile itself survives and keeps its patch; only
         // the layers are discarded.
         s.layers.assign(6, {"grass"});
         d.tiles = {s};
         return Datum(d);
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.tiles.count(), 1);
         EXPECT_TRUE(t.tiles[0]->layers.empty());
         ASSERT_NE(t.tiles[0]->patch, nullptr);
       }},
      {"weights that do not fit leave the tile without layers",
       [] {
         DatumSpec d;
         TileSpec s = Plain(0, 0);
         s.layers = {{"grass"}, {"sand"}};
         // Two layers call for 16,384 weight bytes, and 100 are stored.
         s.weights.assign(100, 1);
         d.tiles = {s};
         return Datum(d);
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.tiles.count(), 1);
         EXPECT_TRUE(t.tiles[0]->layers.empty());
       }},
      {"tile blocks without chunk 1, 2 or 5, or with a key outside the grid, are dropped",
       [] {
         DatumSpec d;
         // Key 100 lies above the highest key, 63. Tile (3, 0) is intact and comes last, so it
         // loads only if the reader carries on after each dropped block.
         TileSpec a = Plain(0, 0), b = Plain(1, 0), c = Plain(2, 0), e = Plain(100, 0), ok = Plain(3, 0);
         a.omit = {1};
         b.omit = {2};
         c.omit = {5};
         d.tiles = {a, b, c, e, ok};
         return Datum(d);
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.tiles.count(), 1);
         EXPECT_EQ(t.tiles[0]->tx, 3);
         int entered = 0;
         // A dropped tile must leave no pointer behind in the grid, so the entries are counted as
         // well as the list.
         for (const Terrain::Tile* g : t.grid) entered += g ? 1 : 0;
         EXPECT_EQ(entered, 1);
       }},
      {"a count beyond the bytes sizes nothing beyond them",
       [] {
         DatumSpec d;
         d.tiles = {Plain(0, 0)};
         Bytes bytes = Datum(d);
         // The tile count is the first u32 of chunk 1 (after chunk 0's eight bytes).
         const uint32_t huge = 0x7FFFFFFF;
         // The offset adds the block's first 8 bytes, 16 for chunk 0 with its own 8-byte header,
         // and 8 for the header of chunk 1. It holds only while chunk 1 directly follows chunk 0,
         // so this datum must not set a size, which would put chunk -1 between them.
         std::memcpy(bytes.data() + 8 + 16 + 8, &huge, 4);
         return bytes;
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.tiles.count(), 1);
         // Reserving for the claimed count would take 2,147,483,647 pointers, about 16 GiB on a
         // 64-bit build, for a single tile.
         EXPECT_LT(t.tiles.capacity(), 100000);
       }},
      {"a river's frame count beyond the limit loads no more frames than the limit",
       [] {
         DatumSpec d;
         d.rivers = {RiverBlock(0x7FFFFFFF)};
         return Datum(d);
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.rivers.count(), 1);
         const TextureSequence& s = t.rivers[0]->sequences[0];
         EXPECT_EQ(s.frameCount, kMaxTextureSequenceFrames);
         EXPECT_EQ(s.frames.count(), kMaxTextureSequenceFrames);
       }},
      {"a decal without its corners is dropped",
       [] {
         DatumSpec d;
         d.decals = {DecalBlock(false), DecalBlock(true)};
         return Datum(d);
       },
       [](const Terrain& t) {
         ASSERT_EQ(t.decals.count(), 1);
         EXPECT_EQ(t.decals[0]->corners[2], 4.0f);
       }},
      {"an object rectangle reaching outside the grid is clipped to it",
       [] {
         DatumSpec d;
         d.tiles = {Plain(-64, -64), Plain(63, 63)};
         const float box[6] = {0, 0, 0, 1, 1, 1};
         // Tile -64 starts at cell -64 * 32 = -2048, so an end at -2047 leaves only its first
         // cell. Tile 63 starts at cell 2016, so a start at 2046 is its local cell 30, and cells
         // 30 and 31 are covered while 29 is not.
         d.objects = {ObjectBlock(-32000, -32000, -2047, -2047, box), ObjectBlock(2046, 2046, 32000, 32000, box)};
         return Datum(d);
       },
       [](const Terrain& t) {
         const Terrain::Tile& low = *t.grid[0];
         EXPECT_EQ(low.objectGrid[0], 0);
         EXPECT_EQ(low.objectGrid[1], -1);  // x1 = -2047 excluded from cell 1
         const Terrain::Tile& high = *t.grid[16383];
         EXPECT_EQ(high.objectGrid[31 * 32 + 31], 1);
         EXPECT_EQ(high.objectGrid[29 * 32 + 29], -1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.terrain = new Terrain(&world);
    Read(c.datum(), *world.terrain);
    c.check(*world.terrain);
  }
}

TEST_F(TerrainFileTest, UnknownMaterialGivesANeutralLayerReportedOnce) {
  World world;
  world.terrain = new Terrain(&world);
  DatumSpec d;
  TileSpec a = Plain(0, 0), b = Plain(1, 0);
  a.layers = {{"lava"}, {"grass"}};
  b.layers = {{"lava"}};
  d.tiles = {a, b};
  // Capture covers the read alone, so the text searched below comes from loading this datum.
  testing::internal::CaptureStderr();
  Read(Datum(d), *world.terrain);
  const std::string err = testing::internal::GetCapturedStderr();
  const Terrain& t = *world.terrain;
  ASSERT_EQ(t.tiles[0]->layers.count(), 2);
  const Terrain::Tile::Layer& l = t.tiles[0]->layers[0];
  EXPECT_EQ(l.texture, nullptr);
  // Compared by address: the layer points to the one shared neutral material, not to a copy of it.
  EXPECT_EQ(l.material, &TerrainMaterials::neutral());
  EXPECT_EQ(l.material->texScale[0], 1.0f);
  EXPECT_EQ(l.material->diffuse[1], 1.0f);
  EXPECT_EQ(l.material->emission[0], 0.0f);
  EXPECT_FALSE(l.material->hasSpecular());
  EXPECT_EQ(l.material->shininess, 10.0f);
  EXPECT_NE(t.tiles[0]->layers[1].texture, nullptr);
  // The first and last match coincide when the name occurs once, though two tiles use it. They
  // also coincide when it is absent, since both give npos, so the next check is needed too.
  EXPECT_EQ(err.find("lava"), err.rfind("lava")) << err;
  EXPECT_NE(err.find("lava"), std::string::npos);
}

}  // namespace
