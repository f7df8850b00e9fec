// The decal's quad coordinates and the triangles it copies from the terrain and from
// static objects, with their surface heights and normals and the decal's box.
#include "world/features/decal_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "render/draw/post_effects.h"
#include "world/data/terrain_records.h"
#include "world/scene/tests/static_object_fixture.h"
#include "world/terrain/tests/terrain_fixture.h"

namespace {

using terrain_test::TerrainScene;

// The largest finite float, used for the limits of boxes that are still to be computed or are
// empty.
constexpr float kBig = 3.4028235e38f;

// The corners go round the quad: v grows along the first edge and u along the last, so corner 1 is
// (u 0, v 1) and corner 3 is (u 1, v 0). Points outside are extrapolated, not clamped: in the unit
// square (2, -1) gives u = -1 and v = 2.
TEST(DecalQuad, MapsCornersAndInnerPointsToTheQuadCoordinates) {
  struct Point {
    float x, y, u, v;
  };
  struct Case {
    const char* what;
    float corners[8];
    bool parallel;
    std::vector<Point> points;
  } cases[] = {
      {"unit square",
       {0, 0, 1, 0, 1, 1, 0, 1},
       true,
       {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 1, 1, 1}, {0, 1, 1, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, {2, -1, -1, 2}}},
      // e = g = (1, 1): the linear branch, the affine map p = c0 + v f + u e.
      {"parallelogram",
       {0, 0, 2, 0, 3, 1, 1, 1},
       true,
       {{1.5f, 0.5f, 0.5f, 0.5f}, {2, 0.25f, 0.25f, 0.875f}, {3, 1, 1, 1}, {-1, 0, 0, -0.5f}}},
      {"trapezoid",
       {0, 0, 4, 0, 3, 2, 1, 2},
       false,
       {{0, 0, 0, 0}, {4, 0, 0, 1}, {3, 2, 1, 1}, {1, 2, 1, 0}, {2, 1, 0.5f, 0.5f}, {2, 0, 0, 0.5f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DecalQuad quad(c.corners);
    EXPECT_EQ(quad.parallel(), c.parallel);
    for (const Point& p : c.points) {
      // No case expects -9, so an output that map leaves unwritten fails the test.
      float u = -9, v = -9;
      quad.map(p.x, p.y, u, v);
      EXPECT_NEAR(u, p.u, 1e-5f) << p.x << "," << p.y;
      EXPECT_NEAR(v, p.v, 1e-5f) << p.x << "," << p.y;
    }
  }
  // Outcodes: a bit for each edge the point lies beyond; the edges themselves are in.
  const float square[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const DecalQuad quad(square);
  EXPECT_EQ(quad.outcode(0.5f, 0.5f), 0);
  EXPECT_EQ(quad.outcode(1, 1), 0);
  // Bit values 1, 2, 4 and 8 follow the edges in corner order, starting with the one from corner 0
  // to corner 1; a point past a corner sets two of them.
  EXPECT_EQ(quad.outcode(0.5f, -1), 1);
  EXPECT_EQ(quad.outcode(2, 0.5f), 2);
  EXPECT_EQ(quad.outcode(2, 2), 2 | 4);
  EXPECT_EQ(quad.outcode(-1, -1), 1 | 8);
}

class DecalBuild : public ::testing::Test {
 public:
  DecalBuild() {
    // Rows and columns rise by different amounts, so a mix-up of the two shows in the heights.
    tile = &s.addTile(0, 0, [](int r, int c) { return float(r) * 0.1f + float(c) * 0.01f; });
  }
  Decal& decal(std::initializer_list<float> corners, bool computeBox = true) {
    auto* d = new Decal(&s.world);
    std::copy(corners.begin(), corners.end(), d->corners);
    // Limits of -kBig to kBig ask the build to compute the box; the box of 5 each way stands for
    // one already stored.
    d->box = computeBox ? Aabb{{-kBig, -kBig, -kBig}, {kBig, kBig, kBig}} : Aabb{{-5, -5, -5}, {5, 5, 5}};
    s.terrain.decals.push(d);
    return *d;
  }
  // The copied vertices by position.
  static std::map<std::pair<float, float>, DecalVert> byPosition(const DecalScratch& scratch) {
    std::map<std::pair<float, float>, DecalVert> out;
    // Exact float keys work because the looked-up grid positions are multiples of 0.5. Vertices at
    // the same x and y would collapse into one entry.
    for (const DecalVert& v : scratch.vertices) out[{v.x, v.y}] = v;
    return out;
  }
  TerrainScene s;
  Terrain::Tile* tile;
};

TEST_F(DecalBuild, AQuadInsideOneCellCopiesItsTwoTrianglesWithSharedVerticesOnce) {
  Decal& d = decal({1.1f, 1.1f, 1.4f, 1.1f, 1.4f, 1.4f, 1.1f, 1.4f});
  s.world.rebuildTree();
  const DecalScratch& out = buildDecalGeometry(d);
  ASSERT_EQ(out.indices.size(), 6u);
  ASSERT_EQ(out.vertices.size(), 4u) << "the diagonal's two vertices are emitted once";
  for (const DecalVert& v : out.vertices) {
    // Grid vertices are half a unit apart, so x = 1.5 is column 3.
    const int column = int(std::lround(v.x * 2)), row = int(std::lround(v.y * 2));
    EXPECT_FLOAT_EQ(v.z, s.terrain.vertexHeight(*tile, row, column));
    const Vect3f n = s.terrain.vertexNormal(column, row);
    const float nv[3] = {n.x, n.y, n.z};
    int16_t packed[2];
    // The vertex keeps only the packed normal, so the expected one is packed the same way before
    // comparing.
    PackNormalShort2(nv, packed);
    EXPECT_EQ(v.normal[0], packed[0]);
    EXPECT_EQ(v.normal[1], packed[1]);
    // Corner (1.1, 1.1) is (0, 0); x runs along v, y along u.
    EXPECT_NEAR(v.v, (v.x - 1.1f) / 0.3f, 1e-5f);
    // Whole triangles are copied without clipping, so coordinates pass the quad's limits: y = 1.0
    // gives -0.1 / 0.3 = -0.33 and y = 1.5 gives 1.33.
    EXPECT_NEAR(v.u, (v.y - 1.1f) / 0.3f, 1e-5f);
  }
  // The compute marker became the copied vertices' bounds.
  EXPECT_FLOAT_EQ(d.box.min.x, 1.0f);
  EXPECT_FLOAT_EQ(d.box.max.x, 1.5f);
  EXPECT_FLOAT_EQ(d.box.min.y, 1.0f);
  EXPECT_FLOAT_EQ(d.box.max.y, 1.5f);
  // Heights rise with row and column, so vertex (2, 2) is the lowest of the cell and (3, 3) the
  // highest.
  EXPECT_FLOAT_EQ(d.box.min.z, s.terrain.vertexHeight(*tile, 2, 2));
  EXPECT_FLOAT_EQ(d.box.max.z, s.terrain.vertexHeight(*tile, 3, 3));

  // A stored box is not changed by the build.
  Decal& stored = decal({1.1f, 1.1f, 1.4f, 1.1f, 1.4f, 1.4f, 1.1f, 1.4f}, false);
  s.world.rebuildTree();
  EXPECT_EQ(buildDecalGeometry(stored).indices.size(), 6u);
  EXPECT_FLOAT_EQ(stored.box.min.x, -5);
  EXPECT_FLOAT_EQ(stored.box.max.z, 5);
}

TEST_F(DecalBuild, ATriangleUnderOnlyACornerIsCopiedWithCoordinatesOutsideTheQuad) {
  // Corner (0.9, 0.9) lies in the upper-right triangle of cell (1, 1), which is split
  // along (1, 0.5) - (0.5, 1).
  Decal& d = decal({0.9f, 0.9f, 1.4f, 0.9f, 1.4f, 1.4f, 0.9f, 1.4f});
  s.world.rebuildTree();
  const auto copied = byPosition(buildDecalGeometry(d));
  ASSERT_TRUE(copied.count({0.5f, 1.0f}));
  // The quad is 0.5 wide from 0.9: u = (1.0 - 0.9) / 0.5 = 0.2 and v = (0.5 - 0.9) / 0.5 = -0.8.
  EXPECT_NEAR(copied.at({0.5f, 1.0f}).u, 0.2f, 1e-5f);
  EXPECT_NEAR(copied.at({0.5f, 1.0f}).v, -0.8f, 1e-5f);
  EXPECT_TRUE(copied.count({1.0f, 0.5f}));
  EXPECT_FALSE(copied.count({0.5f, 0.5f})) << "the lower-left triangle lies outside the quad";
  // The box follows the copied vertices, not the quad, whose own smallest x is 0.9.
  EXPECT_FLOAT_EQ(d.box.min.x, 0.5f);
}

TEST_F(DecalBuild, HolesAreLeftOutAndObjectsTakenOnlyWhenAsked) {
  // Cell (2, 2) is a hole; a static object stands over it.
  tile->objectGrid[2 * 32 + 2] = 0;
  InTerObject& o = static_test::AddObject(s, 2, 2, 3, 3);
  o.box = Aabb{{1, 1, 0}, {1.5f, 1.5f, 2}};
  static_test::Attach(o, static_test::MeshOf({{{{0, 0, 1}, {0.5f, 0, 1}, {0, 0.5f, 1}}, {0, 1, 2}}}));
  Decal& ground = decal({1.1f, 1.1f, 1.4f, 1.1f, 1.4f, 1.4f, 1.1f, 1.4f});
  s.world.rebuildTree();
  EXPECT_TRUE(buildDecalGeometry(ground).indices.empty());
  // An empty box is inverted, with its minimum at +kBig, unlike the compute marker, whose minimum
  // is -kBig.
  EXPECT_EQ(ground.box.min.x, kBig) << "nothing copied: the box stays empty";

  Decal& onObjects = decal({1.1f, 1.1f, 1.4f, 1.1f, 1.4f, 1.4f, 1.1f, 1.4f});
  onObjects.onObjects = true;
  s.world.rebuildTree();
  const DecalScratch& out = buildDecalGeometry(onObjects);
  // Three indices are the object's single triangle; the hole under it still adds nothing.
  ASSERT_EQ(out.indices.size(), 3u);
  // The object's vertices are expected as already placed in the world, with their packed normals
  // taken over unchanged.
  const InTerObject::PlacedVertex& top = o.parts[0]->vertices[0];
  EXPECT_FLOAT_EQ(out.vertices[0].x, top.x);
  EXPECT_FLOAT_EQ(out.vertices[0].z, top.z);
  EXPECT_EQ(out.vertices[0].normal[1], top.normal[1]);
}

}  // namespace
