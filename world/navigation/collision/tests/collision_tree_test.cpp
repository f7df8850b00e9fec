/*
 * Checks the byte buffer's growth, the triangle record, the split rule and the ray query of the
 * collision tree. Small helpers make triangles and segments, and one walks the raw bytes by the
 * node layout, so a change of that layout has to be made there as well. The shape tests look at
 * the nodes read back, while the query tests compare hit, parameter and tag, at the end against a
 * plain loop over all triangles. The last hit triangle is per-thread state that outlives a query,
 * so the tests that read it clear it first.
 */
#include "world/navigation/collision/collision_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "core/memory/small_alloc.h"

namespace {

using Tri = CollisionTree::TriVForBuild;

// The box stays zero here, because buildStream computes it from the vertices.
Tri MakeTri(int tag, Vect3f p, Vect3f q, Vect3f r) {
  Tri t{};
  t.tag = tag;
  t.p = p;
  t.q = q;
  t.r = r;
  return t;
}

// The direction is the full difference, not a unit vector, so t = 0 is at from and t = 1 at to.
Ray Segment(Vect3f from, Vect3f to) {
  Ray ray;
  Ray::prepare(from, ray, to - from);
  return ray;
}

// One node of a built tree, as read back from the buffer.
struct NodeView {
  Aabb box;
  std::uint32_t children = 0;
  // Triangles held by the node itself, not counting those of its children.
  std::uint32_t own = 0;
  int depth = 0;
};

// Every node of the run-time buffer in depth-first order; record is the size of one
// triangle record (44 for the tree, 64 for the build stream). Checks that every node
// lies inside the buffer and returns the byte just past the last node read.
std::size_t ReadNodes(const std::uint8_t* data, std::size_t size, std::size_t record,
                      std::vector<NodeView>& out, std::size_t at = 4, int depth = 0) {
  EXPECT_LE(at + 28, size);
  NodeView v;
  std::memcpy(&v.box.min.x, data + at, 12);
  std::memcpy(&v.box.max.x, data + at + 12, 12);
  v.children = ArenaRead<std::uint32_t>(data + at + 24);
  const std::size_t own = at + 28 + 4 * v.children;
  v.own = ArenaRead<std::uint32_t>(data + own);
  v.depth = depth;
  out.push_back(v);
  // A leaf ends after its own records; with children, the furthest end of the subtree counts.
  std::size_t end = own + 4 + record * v.own;
  for (std::uint32_t c = 0; c < v.children; ++c)
    end = std::max(end, ReadNodes(data, size, record, out,
                                  own + ArenaRead<std::uint32_t>(data + at + 28 + 4 * c), depth + 1));
  EXPECT_LE(end, size);
  return end;
}

std::vector<NodeView> Nodes(const CollisionTree& tree) {
  std::vector<NodeView> nodes;
  if (!tree.empty()) {
    // The last node must end exactly at the buffer's size, so neither a spare tail nor a wrong
    // record size goes unnoticed.
    EXPECT_EQ(ReadNodes(tree.buffer().data(), tree.buffer().size(), 44, nodes), tree.buffer().size());
  }
  return nodes;
}

// The nearest hit over every triangle tested one by one.
bool BruteNearest(const std::vector<Tri>& tris, const Ray& ray, float& t, int& tag) {
  // t doubles as the shrinking limit: a test succeeds only when it is nearer than all before, so
  // the tag of the last success belongs to the nearest hit.
  t = 1.0f;
  tag = -1;
  for (const Tri& s : tris) {
    const CollisionTriangle c = CollisionTree::makeTriangle(s.p, s.q, s.r, s.tag);
    if (CollisionTree::intersectTriangle(c, ray, t)) tag = s.tag;
  }
  return t < 1.0f;
}

// A soup of n triangles of size up to `spread` inside a cube of side `world`.
std::vector<Tri> Soup(std::mt19937& rng, int n, float world, float spread) {
  // Q and R are P moved by up to spread either way on each axis, so a triangle may stick out of
  // the cube.
  std::uniform_real_distribution<float> pos(0.0f, world), d(-spread, spread);
  std::vector<Tri> tris;
  for (int i = 0; i < n; ++i) {
    Vect3f p{pos(rng), pos(rng), pos(rng)};
    tris.push_back(MakeTri(i, p, p + Vect3f{d(rng), d(rng), d(rng)}, p + Vect3f{d(rng), d(rng), d(rng)}));
  }
  return tris;
}

TEST(ByteArena, GrowsToTheLargestOfDoubleMinimumAndNeedKeepingContent) {
  ByteArena a;
  EXPECT_EQ(a.size(), 0u);
  std::uint8_t* first = a.alloc(10);
  std::memset(first, 0xAB, 10);
  // Ten bytes are far below the minimum request of 1024. The block may come out larger, hence the
  // lower bound here and the exact comparison with MemBlockSize.
  ASSERT_GE(a.capacity(), 1024u);
  EXPECT_EQ(a.capacity(), MemBlockSize(a.data()));
  // Filling up to the capacity keeps the block; one byte more doubles it.
  const std::size_t cap = a.capacity();
  a.alloc(cap - a.size());
  EXPECT_EQ(a.capacity(), cap);
  a.alloc(1);
  EXPECT_GE(a.capacity(), 2 * cap);
  EXPECT_EQ(a.capacity(), MemBlockSize(a.data()));
  // A request beyond double the capacity gets at least what it needs.
  const std::size_t used = a.size();
  // Five times the capacity is more than doubling would give, so the needed size decides.
  const std::size_t big = 5 * a.capacity();
  std::uint8_t* at = a.alloc(big);
  EXPECT_EQ(at, a.data() + used);
  EXPECT_GE(a.capacity(), used + big);
  EXPECT_EQ(a.capacity(), MemBlockSize(a.data()));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.data()[i], 0xAB);
  // append returns an offset, not an address, so the result is the old size whether or not the
  // block moved.
  EXPECT_EQ(a.append(std::uint32_t(7)), used + big);
}

TEST(CollisionTree, MakeTriangleGivesUnitNormalPlaneAndCounterClockwiseProjection) {
  struct Case {
    Vect3f p, q, r;
    int droppedAxis;  // 2: (x, y); 0: (y, z); 1: (z, x)
  } cases[] = {
      {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, 2},   // facing +z
      {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, 2},   // facing -z: Q and R swapped
      {{2, 0, 0}, {2, 1, 0}, {2, 0, 1}, 0},   // facing +x
      {{0, 3, 0}, {1, 3, 0}, {0, 3, 1}, 1},   // facing -y
      {{0, 0, 0}, {1, 0, 0.5f}, {0, 1, 5}, 0},  // steep: |n.z| <= 0.3, |n.x| > 0.9
  };
  for (const Case& c : cases) {
    const CollisionTriangle t = CollisionTree::makeTriangle(c.p, c.q, c.r, 42);
    EXPECT_EQ(t.tag, 42);
    const Vect3f n{t.normal[0], t.normal[1], t.normal[2]};
    EXPECT_NEAR(n.dot(n), 1.0f, 1e-5f);
    for (const Vect3f& v : {c.p, c.q, c.r}) EXPECT_NEAR(n.dot(v) + t.d, 0.0f, 1e-5f);
    // Twice the signed area of the projection. For the second case P, Q, R project to (0, 0), (0,
    // 1), (1, 0), which gives -1 before the swap of Q and R and +1 after it.
    const float area = (t.uv[1][0] - t.uv[0][0]) * (t.uv[2][1] - t.uv[0][1]) -
                       (t.uv[1][1] - t.uv[0][1]) * (t.uv[2][0] - t.uv[0][0]);
    EXPECT_GT(area, 0.0f);
    const int u = c.droppedAxis == 2 ? 0 : c.droppedAxis == 0 ? 1 : 2;
    EXPECT_EQ(t.uv[0][0], (&c.p.x)[u]);
  }
}

// Three ways to get no normal: equal points, points on one line, and edges so short that their
// product, 1e-60, underflows to 0 in a float.
TEST(CollisionTree, DegenerateTriangleKeepsZeroNormalAndIsNeverHit) {
  const Vect3f a{1, 1, 1};
  for (const CollisionTriangle& t : {CollisionTree::makeTriangle(a, a, a, 1),
                                     CollisionTree::makeTriangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 2),
                                     CollisionTree::makeTriangle({0, 0, 0}, {1e-30f, 0, 0}, {0, 1e-30f, 0}, 3)}) {
    for (float c : t.normal) EXPECT_EQ(c, 0.0f);
    // d is the negated dot product and may be -0, which compares equal to 0.
    EXPECT_EQ(t.d, 0.0f);
    float tMax = 1.0f;
    EXPECT_FALSE(CollisionTree::intersectTriangle(t, Segment({0.5f, 0.5f, 5}, {0.5f, 0.5f, -5}), tMax));
  }
}

TEST(CollisionTree, EmptyTreeNeverHits) {
  CollisionTree tree;
  // Starts at a value that is neither a miss nor a leftover, to show that a miss writes 1.
  float t = 0.5f;
  EXPECT_FALSE(tree.intersectRay(Segment({0, 0, 1}, {0, 0, -1}), t));
  EXPECT_EQ(t, 1.0f);
  std::vector<Tri> one{MakeTri(0, {-1, -1, 0}, {1, -1, 0}, {0, 1, 0})};
  tree.build(1, one.data());
  EXPECT_TRUE(tree.intersectRay(Segment({0, 0, 1}, {0, 0, -1}), t));
  // Emptying a tree that was in use must drop the old triangle, not just skip the build.
  tree.build(0, nullptr);
  EXPECT_EQ(tree.buffer().size(), 0u);
  EXPECT_FALSE(tree.intersectRay(Segment({0, 0, 1}, {0, 0, -1}), t));
  EXPECT_EQ(t, 1.0f);
}

TEST(CollisionTree, CompactedBufferIsTwentyBytesPerTriangleSmallerThanTheStream) {
  std::mt19937 rng(7);
  // 14 and 15 lie on either side of the leaf limit, so both a lone root and a split tree are
  // compared.
  for (int n : {1, 14, 15, 300}) {
    std::vector<Tri> tris = Soup(rng, n, 50.0f, 2.0f);
    ByteArena stream;
    CollisionTree::buildStream(stream, n, tris.data());
    CollisionTree tree;
    tree.build(n, tris.data());
    // The nodes have the same size in both forms; only the records differ, by 64 - 44 = 20 bytes
    // each.
    EXPECT_EQ(stream.size() - tree.buffer().size(), 20u * std::size_t(n)) << n;
    EXPECT_EQ(ArenaRead<std::uint32_t>(tree.buffer().data()), std::uint32_t(n));
    // Same shape in both, and every triangle exactly once.
    std::vector<NodeView> a, b;
    EXPECT_EQ(ReadNodes(stream.data(), stream.size(), 64, a), stream.size());
    b = Nodes(tree);
    ASSERT_EQ(a.size(), b.size());
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].children, b[i].children);
      EXPECT_EQ(a[i].own, b[i].own);
      total += b[i].own;
    }
    // With the counts adding up to n, no triangle was lost or stored twice in the split.
    EXPECT_EQ(total, std::uint32_t(n));
  }
}

TEST(CollisionTree, SplitRuleShapes) {
  struct Case {
    const char* name;
    std::function<Tri(int)> make;
    int count;
    bool leaf;
    std::uint32_t maxChildren;  // per node
  };
  // Small triangles spread on lines, planes and in space.
  auto at = [](Vect3f p) { return MakeTri(0, p, p + Vect3f{0.1f, 0, 0}, p + Vect3f{0, 0.1f, 0.05f}); };
  // The strip is about 390 long but 0.1 wide, so only x passes the 0.625 rule and a node gets at
  // most two children. In the overflow case the extent of 6e38 exceeds the float range and becomes
  // infinite, which makes a leaf.
  const Case cases[] = {
      {"14 spread triangles are one leaf", [&](int i) { return at({float(i % 4) * 10, float(i / 4) * 10, float(i % 3) * 10}); }, 14, true, 0},
      {"15 spread triangles split", [&](int i) { return at({float(i % 4) * 10, float(i / 4) * 10, float(i % 3) * 10}); }, 15, false, 8},
      {"a long strip splits only along it", [&](int i) { return at({float(i) * 10, 0, 0}); }, 40, false, 2},
      {"all at one point stay one leaf",
       [](int) { return MakeTri(0, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}); }, 100, true, 0},
      {"a flat set splits only in its plane",
       [](int i) {
         // x and y both span 46 units and z none, so z is never halved and at most four octants
         // can fill.
         Vect3f p{float(i % 10) * 5, float(i / 10) * 5, 3};
         return MakeTri(0, p, p + Vect3f{1, 0, 0}, p + Vect3f{0, 1, 0});
       },
       100, false, 4},
      {"a set reaching infinity stays one leaf",
       [&](int i) { return i == 7 ? MakeTri(0, {0, 0, 0}, {INFINITY, 0, 0}, {0, 1, 0}) : at({float(i) * 10, 0, 0}); },
       40, true, 0},
      {"a set whose extent overflows stays one leaf",
       [&](int i) { return at({i % 2 ? 3e38f : -3e38f, float(i), 0}); }, 40, true, 0},
  };
  for (const Case& c : cases) {
    std::vector<Tri> tris;
    for (int i = 0; i < c.count; ++i) {
      tris.push_back(c.make(i));
      // The makers all set tag 0; the index tells the triangles apart.
      tris.back().tag = i;
    }
    CollisionTree tree;
    tree.build(c.count, tris.data());
    const std::vector<NodeView> nodes = Nodes(tree);
    ASSERT_FALSE(nodes.empty()) << c.name;
    if (c.leaf) {
      EXPECT_EQ(nodes.size(), 1u) << c.name;
      EXPECT_EQ(nodes[0].own, std::uint32_t(c.count)) << c.name;
    } else {
      EXPECT_GT(nodes.size(), 1u) << c.name;
    }
    for (const NodeView& v : nodes) {
      EXPECT_LE(v.children, c.maxChildren) << c.name;
      // A child list of 1 or 2 is folded back: every child holds 3 or more triangles.
      if (v.depth > 0 && v.children == 0) {
        // Only leaves below the root are held to this, since an inner node may have passed all its
        // triangles on.
        EXPECT_GE(v.own, 3u) << c.name;
      }
    }
  }
}

// The root box is about 70.1 x 40.1 x 40, so only x is halved, at 35.05. The large triangle spans
// x from 0 to 50: its middle, 25, puts it in octant 0, where it overhangs by 14.95. That is more
// than a quarter of the smallest cell side, 8.76, so the root keeps it.
TEST(CollisionTree, LargeTriangleStaysInTheParent) {
  std::vector<Tri> tris;
  for (int i = 0; i < 40; ++i) {
    Vect3f p{float(i % 8) * 10, float(i / 8) * 10, float(i % 5) * 10};
    tris.push_back(MakeTri(i, p, p + Vect3f{0.1f, 0, 0}, p + Vect3f{0, 0.1f, 0}));
  }
  // Its centre lies deep in octant 0, but it reaches far out of it.
  tris.push_back(MakeTri(99, {0, 0, 0}, {50, 0, 1}, {0, 30, 1}));
  CollisionTree tree;
  tree.build(int(tris.size()), tris.data());
  const std::uint8_t* d = tree.buffer().data();
  const std::uint32_t n = ArenaRead<std::uint32_t>(d + 4 + 24);
  const std::size_t own = 4 + 28 + 4 * n;
  const std::uint32_t t = ArenaRead<std::uint32_t>(d + own);
  // Without a split every triangle would be the root's own, and finding tag 99 there would prove
  // nothing.
  ASSERT_GT(n, 0u);
  bool found = false;
  // The tag follows 24 bytes of projected vertices, 12 of normal and 4 of plane distance, hence
  // offset 40.
  for (std::uint32_t i = 0; i < t; ++i) found |= ArenaRead<std::int32_t>(d + own + 4 + 44 * i + 40) == 99;
  EXPECT_TRUE(found);
}

TEST(CollisionTree, RayEdgeCases) {
  const Tri lower = MakeTri(1, {-1, -1, 1}, {1, -1, 1}, {0, 1, 1});
  const Tri upper = MakeTri(2, {-1, -1, 2}, {1, -1, 2}, {0, 1, 2});
  // Stands in the plane y = 0, in which its test segment also runs, so the normal and the
  // direction are perpendicular and den is 0.
  const Tri edgeOn = MakeTri(3, {-1, 0, 0}, {1, 0, 0}, {0, 0, 5});
  // From z = 3 to -1 the upper triangle is hit at (3 - 2) / 4 = 0.25 and the lower at 0.5, and
  // both list orders must give 0.25. The segment that stops at 1.001 would need t just above 1.
  // Points exactly on an edge or vertex give an edge value of 0, inside the tolerance, while 0.01
  // outside the 2-unit edge gives -0.02.
  struct Case {
    const char* name;
    std::vector<Tri> tris;
    Vect3f from, to;
    bool hit;
    float t;
    int tag;
  } cases[] = {
      {"nearer of two, in buffer order", {lower, upper}, {0, 0, 3}, {0, 0, -1}, true, 0.25f, 2},
      {"nearer of two, reversed", {upper, lower}, {0, 0, 3}, {0, 0, -1}, true, 0.25f, 2},
      {"origin inside the root box", {lower, upper}, {0, 0, 1.5f}, {0, 0, -0.5f}, true, 0.25f, 1},
      {"segment ending before the triangle", {lower}, {0, 0, 3}, {0, 0, 1.001f}, false, 1.0f, -1},
      {"edge-on triangle", {edgeOn}, {-2, 0, 1}, {2, 0, 1}, false, 1.0f, -1},
      {"hit exactly on an edge", {lower}, {0, -1, 2}, {0, -1, 0}, true, 0.5f, 1},
      {"hit exactly on a vertex", {lower}, {1, -1, 2}, {1, -1, 0}, true, 0.5f, 1},
      {"just outside an edge", {lower}, {0, -1.01f, 2}, {0, -1.01f, 0}, false, 1.0f, -1},
      {"from below", {lower}, {0, 0, 0}, {0, 0, 2}, true, 0.5f, 1},
  };
  for (Case& c : cases) {
    CollisionTree tree;
    tree.build(int(c.tris.size()), c.tris.data());
    // After a miss the pointer must still be null, which only shows if the previous case's hit is
    // gone.
    CollisionTree::clearLastHit();
    float t = -1;
    EXPECT_EQ(tree.intersectRay(Segment(c.from, c.to), t), c.hit) << c.name;
    EXPECT_NEAR(t, c.t, 1e-5f) << c.name;
    if (c.hit) {
      ASSERT_NE(CollisionTree::lastHitTriangle(), nullptr) << c.name;
      EXPECT_EQ(CollisionTree::lastHitTriangle()->tag, c.tag) << c.name;
    } else {
      EXPECT_EQ(CollisionTree::lastHitTriangle(), nullptr) << c.name;
    }
  }
}

// The tree answers every segment as the brute-force nearest hit over its triangles.
TEST(CollisionTree, NearestHitMatchesBruteForceOverRandomSoups) {
  // A fixed seed, so a failing ray number can be run again with the same library.
  std::mt19937 rng(12345);
  // The sizes run from a single leaf, over both sides of the limit of 15, to deep trees. In the
  // last soup a spread of 15 in a world of 20 gives triangles that can overhang their octants
  // widely.
  struct Soupcase {
    int n;
    float world, spread;
  } soups[] = {{5, 10, 3}, {14, 10, 3}, {15, 10, 3}, {200, 40, 4}, {2000, 100, 3}, {500, 20, 15}};
  for (const Soupcase& s : soups) {
    std::vector<Tri> tris = Soup(rng, s.n, s.world, s.spread);
    CollisionTree tree;
    tree.build(s.n, tris.data());
    // Endpoints reach a fifth of the side beyond the cube, so segments start inside as well as
    // outside the root box.
    std::uniform_real_distribution<float> pos(-0.2f * s.world, 1.2f * s.world);
    int hits = 0;
    for (int k = 0; k < 400; ++k) {
      const Ray ray = Segment({pos(rng), pos(rng), pos(rng)}, {pos(rng), pos(rng), pos(rng)});
      float bt, tt;
      int tag;
      const bool bh = BruteNearest(tris, ray, bt, tag);
      // The brute-force pass sets the last hit too, to a local record that is gone by now.
      CollisionTree::clearLastHit();
      const bool th = tree.intersectRay(ray, tt);
      // Both sides use the same triangle test, so a difference here points to the tree: a box
      // wrongly skipped or a triangle lost.
      ASSERT_EQ(th, bh) << s.n << " ray " << k;
      EXPECT_NEAR(tt, bt, 0.001f) << s.n << " ray " << k;
      if (th) {
        ++hits;
        ASSERT_NE(CollisionTree::lastHitTriangle(), nullptr);
        // Equal t on two triangles may name either; the tag's triangle is hit at that t.
        const Tri& h = tris[std::size_t(CollisionTree::lastHitTriangle()->tag)];
        // Tested alone with a fresh limit, so that no nearer triangle can hide the reported one.
        float one = 1.0f;
        const CollisionTriangle c = CollisionTree::makeTriangle(h.p, h.q, h.r, h.tag);
        EXPECT_TRUE(CollisionTree::intersectTriangle(c, ray, one));
        EXPECT_NEAR(one, tt, 0.001f);
      }
    }
    // Guards against a run in which nearly all segments miss and the comparison says little; the
    // small soups are exempt, as they may be hit rarely.
    if (s.n >= 200) {
      EXPECT_GT(hits, 20) << s.n;
    }
  }
}

}  // namespace
