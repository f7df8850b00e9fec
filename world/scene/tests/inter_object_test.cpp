// Static objects on the terrain: their placement by rotation, footprint and origin,
// the base height, the vertices bent onto the ground and the ray queries against a
// brute-force test of every placed triangle.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "world/navigation/collision/collision_tree.h"
#include "world/scene/tests/static_object_fixture.h"

namespace {

using static_test::AddObject;
using static_test::Attach;
using static_test::MeshOf;
using static_test::TestPart;
using static_test::TestVertex;
using terrain_test::TerrainScene;

// One triangle spanning the box from (minX, minY) over (sx, sy).
TestPart Corner(float minX, float minY, float sx, float sy) {
  return TestPart{{{minX, minY, 0}, {minX + sx, minY, 0}, {minX, minY + sy, 1}}, {0, 1, 2}};
}

TEST(InTerObjectPlacement, FootprintOriginAndRotationFollowTheMeshAndTheStep) {
  struct Case {
    const char* what;
    int rotation, step;
    int rect[4];
    float minX, minY, sx, sy;
    int footprint[2], offset[2], origin[2];
  } cases[] = {
      // 2 x 1.25 = 2.5 cells rounds to 2, the origin's 0.5 to 0: ties go to even.
      {"step 1, ties to even", 0, 1, {0, 0, 4, 4}, -0.5f, -0.25f, 2, 1.25f, {4, 2}, {1, 0}, {1, 0}},
      // 1.5 and 2.5 steps of 2 cells round to 2 and 2 steps.
      {"step 2", 0, 2, {0, 0, 4, 4}, -1.5f, -0.5f, 1.5f, 2.5f, {4, 4}, {4, 0}, {4, 0}},
      {"rotation 1 from (x1, y0)", 1, 1, {0, 0, 4, 6}, -0.5f, 0, 1, 1, {2, 2}, {0, 1}, {4, 1}},
      {"rotation 2 from (x1, y1)", 2, 1, {10, 20, 14, 26}, -0.5f, -1, 1, 2, {2, 4}, {-1, -2}, {13, 24}},
      {"rotation 3 from (x0, y1)", 3, 1, {0, 0, 4, 6}, -0.5f, 0, 1, 1, {2, 2}, {0, -1}, {0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerrainScene s;
    InTerObject& o = AddObject(s, c.rect[0], c.rect[1], c.rect[2], c.rect[3], c.rotation);
    o.cellStep = int16_t(c.step);
    Attach(o, MeshOf({Corner(c.minX, c.minY, c.sx, c.sy)}));
    EXPECT_EQ(o.footprint[0], c.footprint[0]);
    EXPECT_EQ(o.footprint[1], c.footprint[1]);
    EXPECT_EQ(o.originOffset[0], c.offset[0]);
    EXPECT_EQ(o.originOffset[1], c.offset[1]);
    int x = 0, y = 0;
    o.originCell(x, y);
    EXPECT_EQ(x, c.origin[0]);
    EXPECT_EQ(y, c.origin[1]);

    // Rigid placement: the rotated mesh vertex from the origin cell, and the matrix
    // places every vertex where buildVertices did.
    o.buildVertices();
    ASSERT_EQ(o.parts.size(), 1u);
    const float cs = InTerObject::kRotation[c.rotation][0], sn = InTerObject::kRotation[c.rotation][1];
    const Mat4f m = o.matrix(0);
    const Mat4f raised = o.matrix(1.5f);
    const TestVertex in[3] = {{c.minX, c.minY, 0}, {c.minX + c.sx, c.minY, 0}, {c.minX, c.minY + c.sy, 1}};
    for (int i = 0; i < 3; ++i) {
      const InTerObject::PlacedVertex& p = o.parts[0]->vertices[size_t(i)];
      EXPECT_FLOAT_EQ(p.x, in[i].x * cs - in[i].y * sn + float(x) * 0.5f);
      EXPECT_FLOAT_EQ(p.y, in[i].x * sn + in[i].y * cs + float(y) * 0.5f);
      EXPECT_FLOAT_EQ(p.z, in[i].z);
      const Vect3f q = m.transformPoint(Vect3f(in[i].x, in[i].y, in[i].z));
      EXPECT_NEAR(q.x, p.x, 1e-5f);
      EXPECT_NEAR(q.y, p.y, 1e-5f);
      EXPECT_NEAR(q.z, p.z, 1e-5f);
      EXPECT_NEAR(raised.transformPoint(Vect3f(in[i].x, in[i].y, in[i].z)).z, p.z + 1.5f, 1e-5f);
    }
  }
  // Rotation 2 mirrors both local axes: the mesh's +x vertex lies left of the origin.
  TerrainScene s;
  InTerObject& o = AddObject(s, 10, 20, 14, 26, 2);
  Attach(o, MeshOf({Corner(-0.5f, -1, 1, 2)}));
  o.buildVertices();
  EXPECT_FLOAT_EQ(o.parts[0]->vertices[1].x, 6.5f - 0.5f);
  EXPECT_FLOAT_EQ(o.parts[0]->vertices[2].y, 12.0f - 1.0f);
}

TEST(InTerObjectPlacement, BaseHeightTakesTheHighestLevelAndARigidObjectTheCornerVertex) {
  TerrainScene s;
  Terrain::Tile& t = s.addTile(0, 0, [](int, int c) { return 3.0f + float(c); });
  t.cellLevels[1 * 32 + 3] = 4;  // level 2 on cell (3, 1)
  struct Case {
    const char* what;
    bool conforming;
    int x0;
    float height;
  } cases[] = {
      {"rigid at (0, 0)", false, 0, 2.0f - 0.5f + 3.0f},
      {"rigid at (2, 0)", false, 2, 2.0f - 0.5f + 5.0f},
      {"conforming", true, 0, 2.0f - 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InTerObject& o = AddObject(s, c.x0, 0, c.x0 + 4, 4, 0, c.conforming);
    o.heightOffset = 0.5f;
    EXPECT_FLOAT_EQ(o.baseHeight(), c.height);
    EXPECT_FLOAT_EQ(o.matrix(0).m[3][2], c.height);
  }
}

TEST(InTerObjectPlacement, ConformingVerticesFollowTheSurfaceAndTiltTheirNormals) {
  TerrainScene s;
  s.addTile(0, 0, [](int, int c) { return float(c) * 0.5f; });  // height = x
  InTerObject& o = AddObject(s, 4, 4, 8, 8, 0, true);
  const float r = 1.0f / std::sqrt(2.0f);
  TestPart part{{{0, 0, 0, 0, 0, 1},           // up: tilted against the slope
                 {1, 0, 0.5f, 0, 0, -1},       // down: tilted and kept down
                 {0, 1, 0, 1, 0, 0.05f},       // nearly flat: |n.z| < 0.1 stays
                 {1, 1, 0, 0, 0.6f, 0.8f}},    // leaning along y: x takes the slope
                {0, 1, 2, 1, 3, 2}};
  Attach(o, MeshOf({part}));
  o.buildVertices();
  ASSERT_EQ(o.parts.size(), 1u);
  const auto& v = o.parts[0]->vertices;
  struct Expect {
    float x, y, z;
    Vect3f n;
  } expect[] = {
      {2, 2, 2, {-r, 0, r}},
      {3, 2, 3.5f, {r, 0, -r}},
      {2, 3, 2, {0.998752f, 0, 0.0499376f}},
      {3, 3, 3, Vect3f(-1, 0.75f, 1) * (1.0f / std::sqrt(1 + 0.5625f + 1))},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(v[i].x, expect[i].x);
    EXPECT_FLOAT_EQ(v[i].y, expect[i].y);
    EXPECT_FLOAT_EQ(v[i].z, expect[i].z);
    const Vect3f n = static_test::Unpacked(v[i]);
    EXPECT_NEAR(n.x, expect[i].n.x, 2e-3f);
    EXPECT_NEAR(n.y, expect[i].n.y, 2e-3f);
    EXPECT_NEAR(n.z, expect[i].n.z, 2e-3f);
  }
  // Built once: a second call keeps the parts.
  const InTerObject::VB* first = o.parts[0].get();
  o.buildVertices();
  EXPECT_EQ(o.parts[0].get(), first);
}

// A bumpy grid of n x n quads over [0, n] x [0, n].
TestPart Grid(int n, std::mt19937& random) {
  std::uniform_real_distribution<float> bump(0, 0.8f);
  TestPart part;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) part.vertices.push_back({float(x), float(y), bump(random)});
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const uint16_t a = uint16_t(y * (n + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + n + 1), d = uint16_t(c + 1);
      part.triangles.insert(part.triangles.end(), {a, b, c, b, d, c});
    }
  }
  return part;
}

// The nearest hit over the triangles, by the same triangle test the tree uses.
bool BruteForce(const std::vector<Vect3f>& corners, const Ray& ray, float& t) {
  t = 1;
  bool hit = false;
  for (size_t i = 0; i + 2 < corners.size(); i += 3) {
    const CollisionTriangle tri = CollisionTree::makeTriangle(corners[i], corners[i + 1], corners[i + 2], 0);
    hit = CollisionTree::intersectTriangle(tri, ray, t) || hit;
  }
  return hit;
}

TEST(InTerObjectRays, QueriesAgreeWithEveryPlacedTriangle) {
  std::mt19937 random(7);
  TerrainScene s;
  s.addTile(0, 0, [](int r, int c) { return std::sin(float(r) * 0.4f) + float(c) * 0.1f; });
  const TestPart grid = Grid(6, random);
  InTerObject& conforming = AddObject(s, 2, 2, 14, 14, 0, true);
  Attach(conforming, MeshOf({grid}));
  InTerObject& rigid = AddObject(s, 16, 2, 28, 14, 1, false);
  rigid.heightOffset = -0.75f;
  Attach(rigid, MeshOf({grid}));

  // The triangles as placed: the conforming object's placed vertices, the rigid one's
  // mesh vertices through its matrix.
  EXPECT_TRUE(conforming.collision.empty());
  conforming.buildVertices();
  std::vector<Vect3f> bent, turned;
  const Mat4f m = rigid.matrix(0);
  for (uint16_t i : grid.triangles) {
    const InTerObject::PlacedVertex& p = conforming.parts[0]->vertices[i];
    bent.push_back(Vect3f(p.x, p.y, p.z));
    const TestVertex& v = grid.vertices[i];
    turned.push_back(m.transformPoint(Vect3f(v.x, v.y, v.z)));
  }

  std::uniform_real_distribution<float> across(0, 8), height(-2, 4);
  int hits = 0;
  const std::uint8_t* tree = nullptr;
  for (int i = 0; i < 400; ++i) {
    const Vect3f from(across(random), across(random), height(random) + 4);
    const Vect3f to(across(random), across(random), height(random) - 2);
    Ray ray;
    Ray::prepare(from, ray, to - from);
    float expected = 1, t = 1;
    const bool want = BruteForce(bent, ray, expected);
    ASSERT_EQ(conforming.intersectRay(ray, t), want) << i;
    if (want) {
      EXPECT_NEAR(t, expected, 1e-4f) << i;
    }
    hits += want;
    // The first query built the tree; the later ones reuse it.
    if (!tree) tree = conforming.collision.buffer().data();
    EXPECT_EQ(conforming.collision.buffer().data(), tree);

    const Vect3f shift(7, 0, 0);
    Ray moved;
    Ray::prepare(from + shift, moved, to - from);
    const bool wantRigid = BruteForce(turned, moved, expected);
    t = 1;
    ASSERT_EQ(rigid.intersectRay(moved, t), wantRigid) << i;
    if (wantRigid) {
      EXPECT_NEAR(t, expected, 1e-4f) << i;
    }
    hits += wantRigid;
  }
  EXPECT_GT(hits, 100);
  EXPECT_TRUE(rigid.collision.empty());
}

TEST(InTerObjectRays, AnObjectWhoseMeshNeverLoadedIsNotHit) {
  TerrainScene s;
  InTerObject& conforming = AddObject(s, 0, 0, 4, 4, 0, true);
  InTerObject& rigid = AddObject(s, 0, 0, 4, 4, 0, false);
  auto* waiting = new Mesh();
  waiting->addRef();
  MeshHandle::bind(rigid.meshHandle, waiting);
  Ray ray;
  Ray::prepare(Vect3f(1, 1, 5), ray, Vect3f(0, 0, -10));
  float t = 1;
  EXPECT_FALSE(conforming.intersectRay(ray, t));
  EXPECT_FALSE(rigid.intersectRay(ray, t));
  EXPECT_TRUE(conforming.parts.empty());
  EXPECT_TRUE(rigid.meshHandle.waiting());
}

}  // namespace
