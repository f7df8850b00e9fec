#include "world/terrain/terrain_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/math/simd.h"
#include "render/draw/post_effects.h"
#include "world/navigation/collision/collision_tree.h"
#include "world/terrain/tests/terrain_fixture.h"

namespace {

using terrain_test::TerrainScene;

TEST(TerrainGeometry, CellsAlternateTheirSplitAndHolesDropTheirTriangles) {
  struct Case {
    int row, column;
    uint16_t first[3], second[3];
  } cases[] = {
      {0, 0, {33, 0, 1}, {1, 34, 33}},    // split along 33 - 1
      {0, 1, {1, 2, 35}, {35, 34, 1}},    // split along 1 - 35
      {1, 0, {33, 34, 67}, {67, 66, 33}},  // k = 33: odd, along (1,0)-(2,1)
  };
  std::vector<uint16_t> all(kFullIndexCount);
  ASSERT_EQ(TerrainTriangulate(nullptr, all.data()), kFullIndexCount);
  for (const Case& c : cases) {
    const size_t at = size_t(c.row * 32 + c.column) * 6;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(all[at + size_t(i)], c.first[i]) << c.row << "," << c.column;
      EXPECT_EQ(all[at + 3 + size_t(i)], c.second[i]) << c.row << "," << c.column;
    }
  }

  // Holes: an object cell and a cell at the hole level.
  TerrainScene s;
  Terrain::Tile& t = s.addTile(0, 0);
  s.terrain.holeLevel = -3;
  std::vector<uint16_t> list(kFullIndexCount);
  t.objectGrid[5] = 0;
  EXPECT_EQ(t.countHoles(), 1);
  EXPECT_EQ(TerrainTriangulate(&t, list.data()) * 2, 12276);  // 2,046 triangles
  t.cellLevels[40] = -3;
  EXPECT_EQ(t.countHoles(), 2);
  std::fill(std::begin(t.objectGrid), std::end(t.objectGrid), int16_t(3));
  EXPECT_EQ(t.countHoles(), 1024);
  EXPECT_EQ(TerrainTriangulate(&t, list.data()), 0);
}

TEST(TerrainGeometry, SharedStreamOneRunsFromTexelCentreToTexelCentre) {
  std::vector<uint8_t> bytes(kStream1Bytes);
  TerrainDefaultStream1(bytes.data());
  EXPECT_EQ(kStream1Bytes, 13068u);
  auto vertex = [&](int row, int column, int16_t& c, int16_t& r, float& u, float& v) {
    const uint8_t* p = bytes.data() + size_t(row * 33 + column) * 12;
    std::memcpy(&c, p, 2);
    std::memcpy(&r, p + 2, 2);
    std::memcpy(&u, p + 4, 4);
    std::memcpy(&v, p + 8, 4);
  };
  int16_t c, r;
  float u, v;
  vertex(0, 0, c, r, u, v);
  EXPECT_EQ(u, 0.00390625f);
  vertex(7, 32, c, r, u, v);
  EXPECT_EQ(c, 32);
  EXPECT_EQ(r, 7);
  EXPECT_EQ(u, 0.99609375f);
  EXPECT_EQ(v, 7 * 0.031005859375f + 0.00390625f);
}

TEST(TerrainGeometry, HeightsPositionsAndNormalsAcrossTileBorders) {
  TerrainScene s;
  Terrain::Tile& a = s.addTile(0, 0, [](int r, int c) { return float(r + c); });
  Terrain::Tile& b = s.addTile(1, 0, [](int r, int c) { return 100.0f + float(r * 100 + c); });
  // Cell levels: the last column of a is 4 (2 units); the first column of b is -2.
  for (int r = 0; r < 32; ++r) {
    a.cellLevels[r * 32 + 31] = 4;
    b.cellLevels[r * 32 + 0] = -2;
  }
  b.cellLevels[5 * 32 + 3] = 6;
  struct Case {
    const char* what;
    const Terrain::Tile* tile;
    int row, column;
    float expected;
  } cases[] = {
      {"a's border vertex takes the smaller level of b", &a, 3, 32, 35.0f - 1.0f},
      {"b's column 0 the same", &b, 3, 0, 400.0f - 1.0f},
      {"inside b, one cell at 3", &b, 6, 4, 100.0f + 604.0f + 0.0f},
      {"level 6 alone with 0s around: the smallest is 0", &b, 5, 4, 100.0f + 504.0f},
      {"a vertex of the outer border without neighbour cells", &a, 0, 0, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(s.terrain.vertexHeight(*c.tile, c.row, c.column), c.expected) << c.what;

  // Positions: no cell-level term; a column-0 vertex whose left tile is missing takes
  // its own tile; a vertex on b's right border falls back to b's column 32 through no
  // neighbour (tile 2 is missing) only when the column is 0, so it is of no tile.
  EXPECT_EQ(s.terrain.vertexPosition(32, 3), Vect3f(16.0f, 1.5f, 400.0f));  // tile b, column 0
  EXPECT_EQ(s.terrain.vertexPosition(0, 3), Vect3f(0.0f, 1.5f, 3.0f));      // tile a, left missing
  EXPECT_EQ(s.terrain.vertexPosition(64, 3), Vect3f(32.0f, 1.5f, 100.0f + 332.0f));  // left tile b, column 32
  EXPECT_EQ(s.terrain.vertexPosition(-5, 3), Vect3f(-2.5f, 1.5f, 0.0f));
  // Below-left diagonal: vertex (32, 32) of a is taken from tile (0, 0) as row 32 when
  // tile (1, 1) and (0, 1)... vertex (32, 32) lies in missing tile (1, 1); left (0, 1) is
  // missing, below (1, 0) is b at row 32.
  EXPECT_EQ(s.terrain.vertexPosition(32, 32).z, 100.0f + 3200.0f);
  // Positions table.
  a.positions.reset(new float[2 * 1089]);
  for (int i = 0; i < 1089; ++i) {
    a.positions[2 * i] = 100.0f + float(i);
    a.positions[2 * i + 1] = -1.0f;
  }
  EXPECT_EQ(s.terrain.vertexPosition(2, 1), Vect3f(100.0f + 35.0f, -1.0f, 3.0f));
  EXPECT_EQ(a.vertexMode(), 2);
  EXPECT_EQ(b.vertexMode(), 1);
  a.positions.reset();

  // Bilinear height and the surface point; 0 outside every tile.
  EXPECT_FLOAT_EQ(s.terrain.bilinearHeight(1.25f, 2.75f), 2.5f + 5.5f);
  EXPECT_EQ(s.terrain.bilinearHeight(-3, 4), 0.0f);
  const Vect3f p = s.terrain.surfacePointAt(1.25f, 2.75f);
  EXPECT_FLOAT_EQ(p.x, 1.25f);
  EXPECT_FLOAT_EQ(p.z, 8.0f);

  // Normals: the plane z = 2x + 2y (heights r + c at half-unit spacing) has normal
  // (-2, -2, 1) / 3 inside a; an object on a touching cell takes the gradient rule,
  // which agrees on a plane.
  const Vect3f n = s.terrain.vertexNormal(10, 10);
  EXPECT_NEAR(n.x, -2.0f / 3, 1e-5f);
  EXPECT_NEAR(n.z, 1.0f / 3, 1e-5f);
  a.objectGrid[9 * 32 + 9] = 0;
  const Vect3f g = s.terrain.vertexNormal(10, 10);
  EXPECT_NEAR(g.x, -2.0f / 3, 1e-5f);
  EXPECT_NEAR(g.y, -2.0f / 3, 1e-5f);
}

TEST(TerrainGeometry, PackedNormalsRoundTrip) {
  // v is a unit vector only within the refined estimate's error, and packing normalises it
  // once more: a component moves by up to twice that (and a few roundings) before it is
  // cut to a step of 1/32767, on any processor.
  const float kRenormalised = 3.0f * orvmath::kRefinedRelativeError;
  std::mt19937 random(5);
  std::normal_distribution<float> d;
  for (int i = 0; i < 2000; ++i) {
    Vect3f v(d(random), d(random), d(random));
    if (i % 50 == 0) v.y = 0.0005f;  // the near-zero rule
    v = v.normalize();
    const float n[3] = {v.x, v.y, v.z};
    int16_t packed[2];
    PackNormalShort2(n, packed);
    const int second = std::abs(packed[1]);
    ASSERT_GE(second, 1);
    ASSERT_LE(second, 32766);
    EXPECT_EQ(packed[1] < 0, v.z < 0) << i;
    if (std::fabs(v.y) < 0.001f) {
      EXPECT_EQ(second, 16384);
      EXPECT_NEAR(packed[0] / 32767.0f, v.x, 2.0f / 32767) << i;
      continue;
    }
    const float y = float(second - (v.y >= 0 ? 16383 : 16384)) * 2.0f / 32767.0f;
    EXPECT_NEAR(packed[0] / 32767.0f, v.x, 1.0f / 32767 + kRenormalised) << i;
    EXPECT_NEAR(y, v.y, 3.0f / 32767 + kRenormalised) << i;
  }
}

TEST(TerrainGeometry, CollisionFollowsTheHeightsAndCarriesTheTags) {
  TerrainScene s;
  // A plane, so the triangles and the bilinear height agree everywhere.
  Terrain::Tile& t = s.addTile(-1, 2, [](int r, int c) { return 3.0f + 0.25f * float(c) - 0.5f * float(r); });
  // Points a little inside their cell (cells are 0.5 across). On a shared edge both
  // neighbours pass the edge test's tolerance and the nearer hit of the two is decided by
  // the last bits of their normals, which are the processor's.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> cell(0, 31);
  std::uniform_real_distribution<float> inside(0.02f, 0.48f);
  for (int i = 0; i < 200; ++i) {
    const int column = cell(random), row = cell(random);
    const float x = -16.0f + 0.5f * float(column) + inside(random);
    const float y = 32.0f + 0.5f * float(row) + inside(random);
    Ray ray;
    Ray::prepare(Vect3f(x, y, 100.0f), ray, Vect3f(0, 0, -200.0f));
    float hit = 1;
    ASSERT_TRUE(t.patch->intersectRay(ray, hit)) << x << ", " << y;
    EXPECT_NEAR(100.0f - 200.0f * hit, s.terrain.bilinearHeight(x, y), 1e-4f);
    // The tag names the cell and the starting corner.
    const CollisionTriangle* tri = CollisionTree::lastHitTriangle();
    ASSERT_NE(tri, nullptr);
    const uint32_t tag = uint32_t(tri->tag);
    EXPECT_EQ(int(tag & 0xFFFF), column);
    EXPECT_EQ(int((tag >> 16) & 0x3FFF), row);
    const int k = (33 * row + column) & 3;
    const int start = int(tag >> 30);
    EXPECT_TRUE(start == k || start == (k ^ 2)) << start;
  }
  EXPECT_EQ(t.patch->holes, 0);
  EXPECT_EQ(TerrainTriangleTag(31, 2, 3), int32_t(2 + 31 * 65536 + 3u * 0x40000000u));

  // Every cell under an object: never hit.
  Terrain::Tile& full = s.addTile(5, 5);
  std::fill(std::begin(full.objectGrid), std::end(full.objectGrid), int16_t(0));
  Ray ray;
  Ray::prepare(Vect3f(88, 88, 10), ray, Vect3f(0, 0, -20));
  float hit = 1;
  EXPECT_FALSE(full.patch->intersectRay(ray, hit));
  EXPECT_EQ(full.patch->holes, 1024);
  EXPECT_FALSE(full.patch->intersectRay(ray, hit));
}

TEST(TerrainGeometry, CellLevelRangeAndObjectMarksStayInTheGrid) {
  TerrainScene s;
  Terrain::Tile& t = s.addTile(0, 0);
  t.cellLevels[0] = -4;
  t.cellLevels[2 * 32 + 2] = 6;
  t.cellLevels[1] = 9;  // skipped by step 2
  struct Case {
    int x0, y0, x1, y1, step;
    float low, high;
  } cases[] = {
      {0, 0, 4, 4, 2, -2.0f, 3.0f},
      {0, 0, 4, 4, 1, -2.0f, 4.5f},
      {-4, 0, 2, 2, 2, -2.0f, 0.0f},          // cells of no tile count 0
      {2, 2, 3, 3, 0, 3.0f, 3.0f},            // a step of 0 samples as 1
      {-32768, -32768, 32767, 32767, 1, -2.0f, 4.5f},  // the whole i16 range, bounded work
      {5, 5, 5, 9, 1, 0.0f, 0.0f},            // empty
  };
  for (const Case& c : cases) {
    float low = 99, high = 99;
    s.terrain.cellLevelRange(c.x0, c.y0, c.x1, c.y1, c.step, low, high);
    EXPECT_EQ(low, c.low) << c.x0 << "," << c.y0 << " step " << c.step;
    EXPECT_EQ(high, c.high) << c.x0 << "," << c.y0 << " step " << c.step;
  }
  // Marks across tile borders into a missing tile.
  Terrain::Tile& right = s.addTile(1, 0);
  s.terrain.markObjectCells(30, 31, 34, 40, 7);
  EXPECT_EQ(t.objectGrid[31 * 32 + 30], 7);
  EXPECT_EQ(t.objectGrid[31 * 32 + 29], -1);
  EXPECT_EQ(right.objectGrid[31 * 32 + 1], 7);
  EXPECT_EQ(right.objectGrid[31 * 32 + 2], -1);
  EXPECT_EQ(s.terrain.objectAt(33, 31), 7);
  EXPECT_EQ(s.terrain.objectAt(33, 32), -1);  // tile (1, 1) is missing
}

TEST(TerrainGeometry, LightsInBoxTakeAtMostTwelveInListOrder) {
  TerrainScene s;
  std::vector<PointLight> lights(15);
  Array<PointLight*>& visible = VisibleLights();
  visible.clear();
  for (size_t i = 0; i < lights.size(); ++i) {
    lights[i].centre = Vect3f(float(i), 0, 0);
    lights[i].radius = 2;
    visible.push(&lights[i]);
  }
  lights[0].centre = Vect3f(-10, 0, 0);  // within its radius of the box? no: 10 away
  lights[1].centre = Vect3f(0, 0, 50);   // reaches neither sphere nor box
  BoundingSphere sphere;
  sphere.centre = Vect3f(8, 0, 0);
  sphere.radius = 20;
  const Aabb box{{0, -1, -1}, {16, 1, 1}};
  PointLight* out[Terrain::kMaxLights];
  const int n = s.terrain.lightsInBox(sphere, box, out);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(out[0], &lights[2]);
  EXPECT_EQ(out[11], &lights[13]);
  // A light whose sphere only touches: distance equal to the radii is outside.
  visible.clear();
  PointLight touching;
  touching.centre = Vect3f(30, 0, 0);
  touching.radius = 2;
  visible.push(&touching);
  EXPECT_EQ(s.terrain.lightsInBox(sphere, Aabb{{0, 0, 0}, {40, 1, 1}}, out), 0);
  visible.clear();
}

TEST(TerrainGeometry, BridgeMapMarksOverlappedTiles) {
  TerrainScene s;
  World& w = s.world;
  auto* along = new PBridge(&w);  // from (2, 8) to (40, 8), 2 wide: tiles x 0..2 of row 0
  along->startPoint[0] = 2;
  along->startPoint[1] = 8;
  along->endPoint[0] = 40;
  along->endPoint[1] = 8;
  along->plankWidth = 2;
  // From (10, 2) to (30, 22): its bounds span tiles (0..1, 0..1), but the separating
  // axes keep it off tile (0, 1).
  auto* diagonal = new PBridge(&w);
  diagonal->startPoint[0] = 10;
  diagonal->startPoint[1] = 2;
  diagonal->endPoint[0] = 30;
  diagonal->endPoint[1] = 22;
  diagonal->plankWidth = 1;
  auto* far = new PBridge(&w);  // far outside the grid: clipped, nothing computed from it
  far->startPoint[0] = -5000;
  far->endPoint[0] = -4000;
  far->plankWidth = 4;
  auto* unset = new PBridge(&w);  // no width yet: no footprint
  unset->endPoint[0] = 10;
  s.terrain.bridges.push(along);
  s.terrain.bridges.push(diagonal);
  s.terrain.bridges.push(far);
  s.terrain.bridges.push(unset);
  s.terrain.buildBridgeMap();
  auto at = [&](int tx, int ty) { return int(w.bridgeMap[(ty & 127) * 128 + (tx & 127)]); };
  EXPECT_EQ(at(0, 0), 254);
  EXPECT_EQ(at(1, 0), 254);
  EXPECT_EQ(at(2, 0), 0);
  EXPECT_EQ(at(3, 0), 255);
  EXPECT_EQ(at(1, 1), 1);
  EXPECT_EQ(at(0, 1), 255);
  for (int tx = -64; tx < 64; ++tx) EXPECT_NE(at(tx, 0), 2) << tx;
}

}  // namespace
