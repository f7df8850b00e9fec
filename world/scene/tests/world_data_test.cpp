/*
 * Builds world data blocks in memory and checks what World::loadWorldData makes of them: fog
 * zones, height levels, the tile maps that index them, and plane layers. The helpers assemble a
 * block from the inside out, records first, then counted lists, then the chunks around them. After
 * well-formed blocks come cut ones and ones with counts far above their content, which must leave
 * lists and maps consistent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/chunked/tests/chunk_writer.h"
#include "world/scene/world.h"
#include "world/terrain/terrain.h"

namespace {

using namespace chunktest;

// A fog zone or height level record: its tiles and three floats.
Bytes TiledRecord(const std::vector<std::pair<int, int>>& tiles, float a, float b, float c) {
  // Chunk 0 is a count followed by two signed bytes per tile, so -1 is written as 0xFF; chunk 1
  // holds the floats, whose meaning depends on the list the record is in.
  Bytes t = u32s({uint32_t(tiles.size())});
  for (auto [x, y] : tiles) {
    t.push_back(uint8_t(int8_t(x)));
    t.push_back(uint8_t(int8_t(y)));
  }
  return block({{0, t}, {1, f32s({a, b, c})}});
}

Bytes Records(std::initializer_list<Bytes> records) {
  Bytes out = u32s({uint32_t(records.size())});
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// Two fog zones (tile (0, 0) named by both, (-1, -1) by the first), one height level,
// and, with layers, a default plane layer and a filled one.
Bytes WorldData(bool layers) {
  std::vector<Chunk> chunks = {
      {0, u32s({7, 9})},
      {1, Records({TiledRecord({{0, 0}, {-1, -1}}, 10, 20, 0.5f), TiledRecord({{3, 2}, {0, 0}}, 11, 21, 0.25f)})},
      {2, Records({TiledRecord({{1, 1}, {-128, 127}}, 2, 1, 2)})},
  };
  if (layers) {
    // The empty record has to yield a layer made of defaults; the other sets height, scale,
    // rotation, colour and texture name in chunks 1 to 5.
    chunks.push_back(
        {3, Records({block({}), block({{1, f32s({4.5f})},
                                       {2, f32s({32})},
                                       {3, f32s({0.5f})},
                                       {4, f32s({0.1f, 0.2f, 0.3f, 0.4f})},
                                       {5, cstr("sea")}})})});
  }
  return block(chunks);
}

// Reads the bytes from a block of their exact size, so that the sanitizers see any read
// past them; returns how far the position moved.
std::size_t Load(World& w, const Bytes& bytes) {
  std::vector<uint8_t> exact(bytes);
  exact.shrink_to_fit();
  const uint8_t* pos = exact.data();
  w.loadWorldData(pos, exact.data() + exact.size());
  return std::size_t(pos - exact.data());
}

TEST(WorldData, FogZonesAndHeightLevelsFillTheirMaps) {
  World w;
  const Bytes data = WorldData(false);
  EXPECT_EQ(Load(w, data), data.size());
  ASSERT_EQ(w.fogZones.count(), 2);
  EXPECT_EQ(w.fogZones[0].base, 10.0f);
  EXPECT_EQ(w.fogZones[0].range, 20.0f);
  EXPECT_EQ(w.fogZones[0].strength, 0.5f);
  EXPECT_EQ(w.fogZones[1].strength, 0.25f);
  ASSERT_EQ(w.heightLevels.count(), 1);
  const HeightLevel& l = w.heightLevels[0];
  EXPECT_EQ(l.period, 2.0f);
  EXPECT_EQ(l.base, 1.0f);
  EXPECT_EQ(l.amplitude, 2.0f);
  // Phase and offset are not in the record and start at 0.
  EXPECT_EQ(l.phase, 0.0f);
  EXPECT_EQ(l.offset, 0.0f);
  EXPECT_TRUE(w.planeLayers.empty());  // chunk 3 missing
  for (int i = 0; i < World::kTileMapSize; ++i) {
    // The index is y * 128 + x with both taken modulo 128. Tile (0, 0) is named by both zones and
    // keeps the later one, 1; (-1, -1) wraps to 127 * 128 + 127; (3, 2) is 259. 255 means no zone.
    const int fog = i == 0 ? 1 : i == 127 * 128 + 127 ? 0 : i == 2 * 128 + 3 ? 1 : 255;
    // (1, 1) is 129, and (-128, 127) wraps to x = 0 in row 127.
    const int level = i == 128 + 1 || i == 127 * 128 + 0 ? 0 : 255;
    ASSERT_EQ(w.fogZoneMap[i], fog) << i;
    ASSERT_EQ(w.heightLevelMap[i], level) << i;
    ASSERT_EQ(w.bridgeMap[i], 255) << i;
  }
  EXPECT_EQ(Terrain::tileIndexAt(-1, -1), 127 * 128 + 127);
}

TEST(WorldData, PlaneLayersTakeDefaultsAndTheirTextureAsDxt5) {
  World w;
  Load(w, WorldData(true));
  ASSERT_EQ(w.planeLayers.count(), 2);
  const PlaneLayer& d = *w.planeLayers[0];
  EXPECT_EQ(d.height, 0.0f);
  EXPECT_EQ(d.scale, 16.0f);
  EXPECT_EQ(d.rotation, 0.0f);
  for (float c : d.colour) EXPECT_EQ(c, 1.0f);
  EXPECT_TRUE(d.texture.name.empty());
  EXPECT_EQ(d.texture.texture, nullptr);
  const PlaneLayer& f = *w.planeLayers[1];
  EXPECT_EQ(f.height, 4.5f);
  EXPECT_EQ(f.scale, 32.0f);
  EXPECT_EQ(f.rotation, 0.5f);
  EXPECT_EQ(f.colour[3], 0.4f);
  EXPECT_STREQ(f.texture.name.c_str(), "sea");
  ASSERT_NE(f.texture.texture, nullptr);
  EXPECT_STREQ(f.texture.texture->name().c_str(), "sea_dxt5.dds");
  // A second load replaces the layers.
  Load(w, WorldData(true));
  EXPECT_EQ(w.planeLayers.count(), 2);
}

// Every cut of a valid block, whether its size word is kept or made to fit, reads
// nothing outside the bytes and keeps only records read before the cut.
TEST(WorldData, TruncatedBlocksKeepTheRecordsReadBeforeTheCut) {
  const Bytes full = WorldData(true);
  World whole;
  Load(whole, full);
  for (std::size_t n = 0; n < full.size(); ++n) {
    for (bool fitSize : {false, true}) {
      Bytes cut(full.begin(), full.begin() + std::ptrdiff_t(n));
      // Below 4 bytes there is no whole size word to adjust, so both variants read the same input.
      if (fitSize && n >= 4) {
        const uint32_t size = uint32_t(n);
        std::memcpy(cut.data(), &size, 4);
      }
      World w;
      EXPECT_LE(Load(w, cut), n);
      ASSERT_LE(w.fogZones.count(), whole.fogZones.count()) << n;
      ASSERT_LE(w.heightLevels.count(), whole.heightLevels.count()) << n;
      ASSERT_LE(w.planeLayers.count(), whole.planeLayers.count()) << n;
      for (int i = 0; i < w.fogZones.count(); ++i) {
        const FogZone& z = w.fogZones[i];
        // A zone whose floats were cut off stays all zero; one that has them must match the uncut
        // load.
        EXPECT_TRUE((z.base == 0 && z.range == 0 && z.strength == 0) ||
                    (z.base == whole.fogZones[i].base && z.strength == whole.fogZones[i].strength))
            << n;
      }
      for (int i = 0; i < World::kTileMapSize; ++i) {
        // An entry other than 255 is an index, so it must not name a zone or level that was not
        // kept.
        ASSERT_TRUE(w.fogZoneMap[i] == 255 || w.fogZoneMap[i] < w.fogZones.count()) << n;
        ASSERT_TRUE(w.heightLevelMap[i] == 255 || w.heightLevelMap[i] < w.heightLevels.count()) << n;
      }
      // A kept size word promises more bytes than there are, and then nothing of the block is
      // taken.
      if (!fitSize) {
        EXPECT_TRUE(w.fogZones.empty() && w.heightLevels.empty() && w.planeLayers.empty()) << n;
      }
    }
  }
}

TEST(WorldData, CountsNeverOutgrowTheBytesLeft) {
  Bytes zones = u32s({0xFFFFFFFFu});
  const Bytes r = TiledRecord({{5, 5}}, 1, 2, 3);
  zones.insert(zones.end(), r.begin(), r.end());
  zones.insert(zones.end(), r.begin(), r.end());
  const Bytes levels = u32s({0x40000000u});
  World w;
  // The zones claim 4294967295 records and carry two; levels and layers carry none.
  Load(w, block({{1, zones}, {2, levels}, {3, u32s({1000})}}));
  EXPECT_EQ(w.fogZones.count(), 2);
  EXPECT_EQ(w.fogZones[1].strength, 3.0f);
  // Both records name tile (5, 5), so the second, index 1, stays.
  EXPECT_EQ(w.fogZoneMap[5 * 128 + 5], 1);
  EXPECT_TRUE(w.heightLevels.empty());
  EXPECT_TRUE(w.planeLayers.empty());
  // Storage must follow the bytes present, not the stated count.
  EXPECT_LT(w.fogZones.capacity(), 1000);
}

}  // namespace
