// A road read again: only the new segments stay (and only they are in the World), and
// the textures are fetched by their names.
#include <gtest/gtest.h>

#include "render/chunked/chunked_block.h"
#include "render/textures/shared_textures.h"
#include "world/data/terrain_records.h"
#include "world/data/tests/terrain_writer.h"
#include "world/terrain/tests/terrain_fixture.h"

namespace {

using namespace terraintest;

// Reads the road block as the terrain reader does: nested in a chunk of an outer block.
void ReadRoad(Road& road, const Bytes& roadBlock) {
  const Bytes outer = chunktest::block({{1, roadBlock}});
  ChunkedBlock block;
  const uint8_t* position = outer.data();
  block.open(position, outer.data() + outer.size());
  ASSERT_TRUE(block.findChunk(1));
  road.readBlock(block);
}

int StaticCount(const World& world) {
  int n = 0;
  for (const WorldObject* o = world.staticHead; o; o = o->next) ++n;
  return n;
}

TEST(RoadRead, ReadingAgainKeepsOnlyTheNewSegmentsAndFetchesTheTextures) {
  terrain_test::TerrainScene s;
  Road road(&s.world);
  ReadRoad(road, RoadBlock());
  ASSERT_EQ(road.segments.count(), 2);
  EXPECT_EQ(StaticCount(s.world), 2);
  ASSERT_NE(road.texture, nullptr);
  EXPECT_STREQ(road.texture->name().c_str(), "road_dxt5.dds");
  EXPECT_EQ(road.detailTexture, nullptr);

  ReadRoad(road, chunktest::block({{5, chunktest::cstr("lane")},
                                   {-5, chunktest::cstr("grain")},
                                   {7, cat({u32s({1}), SegmentBlock()})}}));
  ASSERT_EQ(road.segments.count(), 1);
  EXPECT_EQ(StaticCount(s.world), 1);
  EXPECT_EQ(&road.segments[0]->road, &road);
  EXPECT_STREQ(road.texture->name().c_str(), "lane_dxt5.dds");
  ASSERT_NE(road.detailTexture, nullptr);
  EXPECT_STREQ(road.detailTexture->name().c_str(), "grain_gray.png");
}

}  // namespace
