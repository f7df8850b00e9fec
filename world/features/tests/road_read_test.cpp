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

// A segment keeps its triangles only while every index names one of its vertices: one
// past the last would be drawn from outside its vertex buffer.
TEST(RoadRead, ASegmentNamingAVertexItLacksKeepsNoTriangles) {
  struct Case {
    const char* what;
    std::vector<uint16_t> indices;
    size_t kept;
  };
  const Case cases[] = {
      {"indices within the two vertices", {0, 1, 1}, 3},
      {"an index one past the last vertex", {0, 1, 2}, 0},
      {"an index far past", {0, 0xFFFF, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    terrain_test::TerrainScene s;
    Road road(&s.world);
    Bytes vertices = u32s({2});
    for (int i = 0; i < 12; ++i) putF(vertices, float(i));
    Bytes indices = u32s({uint32_t(c.indices.size())});
    for (uint16_t i : c.indices) putU16(indices, i);
    const Bytes segment = chunktest::block({{3, vertices}, {4, indices}});
    ReadRoad(road, chunktest::block({{7, cat({u32s({1}), segment})}}));
    ASSERT_EQ(road.segments.count(), 1);
    EXPECT_EQ(road.segments[0]->vertices.size(), 12u);
    EXPECT_EQ(road.segments[0]->indices.size(), c.kept);
  }
}

}  // namespace
