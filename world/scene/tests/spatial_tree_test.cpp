/*
 * Checks a World's object tree against brute force over the same objects, and its raw buffer
 * against the expected shape. Fake objects with plain boxes note their ids in a shared list when
 * submitted, so a test clears the list, submits and compares. The usual order is to add objects,
 * set height levels if wanted, call rebuildTree and then run frustum, ray or rectangle queries.
 * Further tests cover objects or worlds that go away and the order of the linked lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "render/geometry/tests/test_util.h"
#include "world/scene/world.h"

namespace {

std::vector<int> g_submitted;

// A solid box: submitting records its id, a ray hits it where it enters the box.
class BoxObject : public StaticWorldObject {
 public:
  BoxObject(World* w, int id, const Aabb& b) : StaticWorldObject(w), id(id) { box = b; }
  void submit() override {
    g_submitted.push_back(id);
    submittedBoxes.push_back(box);
  }
  bool intersectRay(const Ray& ray, float& t) override {
    // Set before the box test, on a miss too, so the checks for 1000 + id hold only if a cast
    // leaves the detail of the object it returns and not that of the last one tried.
    WorldHitDetail() = 1000 + id;
    return RayIntersectsBox(ray, box, t);
  }
  int id;
  std::vector<Aabb> submittedBoxes;
};

// An object outside the tree, reached once linkLoose has put it in a world's loose list. It leaves
// WorldHitDetail alone.
class LooseObject : public WorldObject {
 public:
  LooseObject(int id, const Aabb& b) : id(id), box(b) {}
  void submit() override { g_submitted.push_back(id); }
  bool intersectRay(const Ray& ray, float& t) override { return RayIntersectsBox(ray, box, t); }
  int id;
  Aabb box;
};

int IdOf(WorldObject* o) {
  if (auto* b = dynamic_cast<BoxObject*>(o)) return b->id;
  if (auto* l = dynamic_cast<LooseObject*>(o)) return l->id;
  return -1;
}

// Members are destroyed in reverse order, so the objects go first and unlink from a world that is
// still alive.
struct TreeScene {
  World world;
  std::vector<std::unique_ptr<BoxObject>> objects;

  BoxObject& add(const Aabb& b) {
    // The id is taken before the push and so equals the index; lookups such as stored[o->id] and
    // objects[7] count on it.
    objects.push_back(std::make_unique<BoxObject>(&world, int(objects.size()), b));
    return *objects.back();
  }
  // The box an object has at the moment, raised by its tile level when levelled.
  Aabb raised(const BoxObject& o, bool levelled) const {
    Aabb b = o.box;
    if (levelled) {
      const float off = world.levelOffsetAt(b.min.x, b.min.y);
      b.min.z += off;
      b.max.z += off;
    }
    return b;
  }
};

Aabb RandomBox(std::mt19937& rng, float world, float size) {
  std::uniform_real_distribution<float> p(-world, world), s(0.0f, size);
  Vect3f a{p(rng), p(rng), p(rng) * 0.2f};
  return {a, a + Vect3f{s(rng), s(rng), s(rng)}};
}

// Reads the nodes of the tree buffer: (depth, box, children, objects).
struct NodeInfo {
  int depth;
  Aabb box;
  uint32_t children, objects;
};
// Walks the buffer depth first. A node holds min and max, the child count at byte 24, a 4-byte
// offset per child from 28, then its object count and objects. Child offsets count from that
// object count, not from the node: with two children and the node at 4, it lies at 4 + 28 + 8 =
// 40, and an offset of 100 leads to 140.
void ReadTree(const ByteArena& tree, std::size_t at, int depth, std::vector<NodeInfo>& out) {
  const uint8_t* d = tree.data();
  NodeInfo n{depth, {}, 0, 0};
  std::memcpy(&n.box.min.x, d + at, 12);
  std::memcpy(&n.box.max.x, d + at + 12, 12);
  n.children = ArenaRead<uint32_t>(d + at + 24);
  const std::size_t own = at + 28 + 4 * n.children;
  n.objects = ArenaRead<uint32_t>(d + own);
  out.push_back(n);
  for (uint32_t c = 0; c < n.children; ++c) ReadTree(tree, own + ArenaRead<uint32_t>(d + at + 28 + 4 * c), depth + 1, out);
}
std::vector<NodeInfo> Nodes(const World& w) {
  std::vector<NodeInfo> out;
  // The first word is the total object count, so the root starts at byte 4. An empty buffer has no
  // root to read and gives no nodes.
  if (w.tree.size() != 0) ReadTree(w.tree, 4, 0, out);
  return out;
}

// Height levels on the tiles with an odd tile x, with the offsets of the last update.
void AddLevels(World& w) {
  w.heightLevels.push(HeightLevel{4, 1, 2, 0.2f, 0});
  w.heightLevels.push(HeightLevel{3, -2, 0.5f, 0.7f, 0});
  // Odd entries alternate between the two levels (1 gives 0, 3 gives 1, 5 gives 0); even entries
  // stay without a level.
  for (int i = 0; i < World::kTileMapSize; ++i)
    if (i & 1) w.heightLevelMap[i] = uint8_t((i >> 1) & 1);
  for (HeightLevel& l : w.heightLevels) l.offset = l.base + l.amplitude * std::sin(6.2831855f * l.phase);
}

bool AcceptEven(void*, WorldObject* o) { return IdOf(o) % 2 == 0; }

// Visibility walk, ray casts and rectangles against brute force over the same objects.
TEST(SpatialTree, QueriesMatchBruteForce) {
  std::mt19937 rng(2024);
  for (int n : {0, 5, 14, 15, 60, 400, 3000}) {
    for (bool levelled : {false, true}) {
      TreeScene s;
      const float extent = 20.0f + n * 0.05f;
      for (int i = 0; i < n; ++i) s.add(RandomBox(rng, extent, i % 10 == 0 ? extent : 3.0f));
      if (levelled) AddLevels(s.world);
      s.world.rebuildTree();
      // Every object appears once.
      uint32_t total = 0;
      for (const NodeInfo& info : Nodes(s.world)) total += info.objects;
      ASSERT_EQ(total, uint32_t(n));

      std::vector<Aabb> stored;
      for (auto& o : s.objects) stored.push_back(o->box);
      std::size_t seen = 0, hits = 0, found = 0;
      std::uniform_real_distribution<float> p(-extent * 1.2f, extent * 1.2f), u(-1, 1);
      for (int k = 0; k < 20; ++k) {
        CameraFrustum cam({p(rng), p(rng), p(rng) * 0.3f}, Vect3f{u(rng), u(rng), u(rng) * 0.5f}.normalize(),
                          0.4f + 0.5f * (u(rng) + 1), 1.5f, 1, extent);
        // The walk reads the frustum through this pointer, so it has to be set before the
        // submission.
        g_worldCullFrustum = &cam.frustum;
        g_submitted.clear();
        for (auto& o : s.objects) o->submittedBoxes.clear();
        s.world.submitTreeObjects();
        std::multiset<int> got(g_submitted.begin(), g_submitted.end()), want;
        for (auto& o : s.objects)
          if (!cam.frustum.testBox(s.raised(*o, levelled), true)) want.insert(o->id);
        ASSERT_EQ(got, want) << n << " frustum " << k;
        // The submission saw the raised box, and the stored box is back.
        for (auto& o : s.objects) {
          for (const Aabb& b : o->submittedBoxes) EXPECT_EQ(b.min.z, s.raised(*o, levelled).min.z);
          // Compared without tolerance: taking the offset off again in float arithmetic could miss
          // the stored value by a rounding step.
          EXPECT_EQ(o->box.min.z, stored[std::size_t(o->id)].min.z);
          EXPECT_EQ(o->box.max.z, stored[std::size_t(o->id)].max.z);
        }
        seen += want.size();
      }
      g_worldCullFrustum = nullptr;

      for (int k = 0; k < 200; ++k) {
        const Vect3f from{p(rng), p(rng), p(rng) * 0.3f}, to{p(rng), p(rng), p(rng) * 0.3f};
        for (bool filtered : {false, true}) {
          RayFilter filter;
          if (filtered) filter.accept = AcceptEven;
          float t = -1;
          WorldObject* hit = levelled ? s.world.rayCastLevelled(from, to - from, filter, t)
                                      : s.world.rayCast(from, to - from, filter, t);
          float best = 1.0f;
          for (auto& o : s.objects) {
            if (filtered && o->id % 2) continue;
            // Lowering the ray by an object's offset has the same effect as raising its box, and
            // leaves the stored box untouched. The offset is looked up per object since it depends
            // on the tile.
            Ray ray;
            Ray::prepare(from - Vect3f{0, 0, levelled ? s.world.levelOffsetAt(o->box.min.x, o->box.min.y) : 0},
                         ray, to - from);
            float tb;
            // The direction is not normalized, so t is a fraction of the segment. Starting best at
            // 1 with a strict comparison leaves out a hit at the very end or beyond it.
            if (RayIntersectsBox(ray, o->box, tb) && tb >= 0 && tb < best) best = tb;
          }
          ASSERT_EQ(t, best) << n << " ray " << k;
          if (best < 1.0f) {
            ++hits;
            ASSERT_NE(hit, nullptr);
            EXPECT_EQ(WorldHitDetail(), 1000 + IdOf(hit));
            if (filtered) {
              EXPECT_EQ(IdOf(hit) % 2, 0);
            }
          } else {
            EXPECT_EQ(hit, nullptr);
          }
        }
      }

      for (int k = 0; k < 100; ++k) {
        const float x = p(rng), y = p(rng), w = std::abs(u(rng)) * extent, h = std::abs(u(rng)) * extent;
        const float rect[4] = {x, y, x + w, y + h};
        std::multiset<int> got, want;
        // The lambda captures nothing, because the callback takes a plain function and hands it
        // the state pointer. Returning false asks for the next object.
        RectCallback all{&got, [](void* seen, StaticWorldObject* o) {
                           static_cast<std::multiset<int>*>(seen)->insert(IdOf(o));
                           return false;
                         }};
        EXPECT_FALSE(s.world.queryRect(rect, all));
        for (auto& o : s.objects)
          if (o->box.min.x <= rect[2] && o->box.max.x >= rect[0] && o->box.min.y <= rect[3] && o->box.max.y >= rect[1])
            want.insert(o->id);
        ASSERT_EQ(got, want) << n << " rect " << k;
        found += want.size();
        // A true answer ends the walk at once.
        if (!want.empty()) {
          int calls = 0;
          RectCallback first{&calls, [](void* c, StaticWorldObject*) {
                               ++*static_cast<int*>(c);
                               return true;
                             }};
          EXPECT_TRUE(s.world.queryRect(rect, first));
          EXPECT_EQ(calls, 1);
        }
      }
      // The random cases reach into the scene.
      if (n >= 400) {
        // Without these floors the comparisons above could pass on empty results alone. The hits
        // come from 400 casts per scene, 200 rays with and without the filter.
        EXPECT_GT(seen, 0u);
        EXPECT_GT(hits, 20u);
        EXPECT_GT(found, 100u);
      }
    }
  }
}

Aabb Unit(Vect3f at, float size = 1) { return {at, at + Vect3f{size, size, size}}; }

// The limit is 14 objects; one more splits the node. A strip is divided along one axis, so a node
// gets at most two children instead of eight. A hundred identical points cannot be separated and
// must end as one leaf.
TEST(SpatialTree, SplitRuleShapes) {
  struct Case {
    const char* name;
    int count;
    Aabb (*box)(int i);
    bool leaf;
    uint32_t maxChildren;
  } cases[] = {
      {"14 spread objects are one leaf", 14, [](int i) { return Unit({float(i % 4) * 10, float(i / 4) * 10, float(i % 3) * 10}); }, true, 0},
      {"15 spread objects split", 15, [](int i) { return Unit({float(i % 4) * 10, float(i / 4) * 10, float(i % 3) * 10}); }, false, 8},
      {"a long strip splits only along it", 15, [](int i) { return Unit({float(i) * 10, 0, 0}); }, false, 2},
      {"a long strip of many", 200, [](int i) { return Unit({float(i) * 3, 0, 0}); }, false, 2},
      {"all at one point", 100, [](int) { return Aabb{{1, 2, 3}, {1, 2, 3}}; }, true, 0},
  };
  for (const Case& c : cases) {
    TreeScene s;
    for (int i = 0; i < c.count; ++i) s.add(c.box(i));
    s.world.rebuildTree();
    EXPECT_EQ(ArenaRead<uint32_t>(s.world.tree.data()), uint32_t(c.count)) << c.name;
    const std::vector<NodeInfo> nodes = Nodes(s.world);
    ASSERT_FALSE(nodes.empty()) << c.name;
    if (c.leaf) {
      EXPECT_EQ(nodes.size(), 1u) << c.name;
      EXPECT_EQ(nodes[0].objects, uint32_t(c.count)) << c.name;
    } else {
      EXPECT_GT(nodes.size(), 1u) << c.name;
    }
    for (const NodeInfo& n : nodes) {
      EXPECT_LE(n.children, c.maxChildren) << c.name;
      if (n.depth > 0 && n.children == 0) {
        EXPECT_GE(n.objects, 3u) << c.name;  // 1 or 2 are folded back
      }
    }
  }
}

// Octant numbers take bit 0 from x, bit 1 from y and bit 2 from z, so (90, 0, 0) is 1 and (90, 90,
// 90) is 7. Ids follow the order of adding: 0 to 14 for the clusters, 15 and 16 for the pair, 17
// and 18 for the last two.
TEST(SpatialTree, LargeObjectsAndSparseOctantsStayInTheParent) {
  TreeScene s;
  // Three clusters of 5 in octants 0, 1 and 7, a pair in octant 2, one object in octant 4,
  // and a large object centred in octant 0 reaching far out of it.
  auto cluster = [&](Vect3f at, int k) {
    for (int i = 0; i < k; ++i) s.add(Unit(at + Vect3f{float(i) * 0.1f, 0, 0}, 0.5f));
  };
  cluster({0, 0, 0}, 5);
  cluster({90, 0, 0}, 5);
  cluster({90, 90, 90}, 5);
  cluster({0, 90, 0}, 2);
  cluster({0, 0, 90}, 1);
  // Its centre (30, 10, 10) is in the low half of each axis, but it reaches x = 60, past the
  // middle of the scene near 45.
  BoxObject& large = s.add({{0, 0, 0}, {60, 20, 20}});
  s.world.rebuildTree();
  const std::vector<NodeInfo> nodes = Nodes(s.world);
  ASSERT_GE(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].children, 3u);
  EXPECT_EQ(nodes[0].objects, 4u);  // the large one, the pair and the single one
  const uint8_t* d = s.world.tree.data();
  // The root at 4 with three children puts its object count at 4 + 28 + 12 = 44, and the 8-byte
  // object pointers start at 48.
  const std::size_t own = 4 + 28 + 4 * 3;
  std::set<int> rootIds;
  for (uint32_t i = 0; i < 4; ++i) rootIds.insert(ArenaRead<BoxObject*>(d + own + 4 + 8 * i)->id);
  EXPECT_EQ(rootIds, (std::set<int>{15, 16, 17, large.id}));
}

// The level swings by 2 around 1, so flat boxes at height 0 must give a root box from -1 to 3.
// Covering the full swing lets the offset change later without a rebuild, which the second half
// relies on.
TEST(SpatialTree, LevelledTreeWidensBoxesAndRayFindsTheRaisedObject) {
  TreeScene s;
  for (int i = 0; i < 20; ++i) s.add({{float(i % 5) * 3 + 0.5f, float(i / 5) * 3 + 0.5f, 0}, {float(i % 5) * 3 + 1.5f, float(i / 5) * 3 + 1.5f, 0}});
  s.world.heightLevels.push(HeightLevel{4, 1, 2, 0, 0});
  s.world.heightLevelMap[0] = 0;  // every object lies on tile (0, 0)
  s.world.rebuildTree();
  const std::vector<NodeInfo> nodes = Nodes(s.world);
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes[0].box.min.z, -1.0f);
  EXPECT_EQ(nodes[0].box.max.z, 3.0f);
  // After a quarter period the level stands at +3: a ray at height 3 hits the raised
  // object only in the levelled cast.
  s.world.heightLevels[0].phase = 0.25f;
  s.world.heightLevels[0].offset = 3.0f;
  s.add({});  // an object added after the build is not in the tree
  float t;
  // The ray goes from 3.5 down to 2.5 above object 0, so the box raised to 3 is met halfway, while
  // the stored box at 0 is out of reach for the plain cast.
  WorldObject* hit = s.world.rayCastLevelled({1, 1, 3.5f}, {0, 0, -1}, RayFilter{}, t);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(IdOf(hit), 0);
  EXPECT_NEAR(t, 0.5f, 1e-6f);
  EXPECT_EQ(s.world.rayCast({1, 1, 3.5f}, {0, 0, -1}, RayFilter{}, t), nullptr);
  EXPECT_EQ(t, 1.0f);
  EXPECT_EQ(s.objects[0]->box.min.z, 0.0f);
}

// From x = 20 to -5 the ray enters object 2 at x = 11, 9 of 25 units in. From 8 to -2 it enters
// the loose object at x = 6, 2 of 10 units in, before object 0 at 7 of 10. Without an accepted hit
// the cast gives null and t = 1.
TEST(SpatialTree, RayEdgeCases) {
  TreeScene s;
  s.add(Unit({0, 0, 0}));
  s.add(Unit({0, 2, 0}));   // same distance along x as object 0 for a ray between them
  s.add(Unit({10, 0, 0}));
  LooseObject loose(99, Unit({5, 0, 0}));
  loose.linkLoose(s.world);
  s.world.rebuildTree();
  struct Case {
    const char* name;
    Vect3f from, to;
    bool rejectAll;
    int id;
    float t;
  } cases[] = {
      {"nearest of tree and loose objects", {20, 0.5f, 0.5f}, {-5, 0.5f, 0.5f}, false, 2, 9.0f / 25},
      {"loose object nearer than the tree's", {8, 0.5f, 0.5f}, {-2, 0.5f, 0.5f}, false, 99, 0.2f},
      {"segment ending just before an object", {20, 0.5f, 0.5f}, {11.001f, 0.5f, 0.5f}, false, -1, 1},
      {"filter rejecting everything", {20, 0.5f, 0.5f}, {-5, 0.5f, 0.5f}, true, -1, 1},
  };
  for (Case& c : cases) {
    RayFilter filter;
    if (c.rejectAll) filter.accept = [](void*, WorldObject*) { return false; };
    float t = -1;
    WorldObject* hit = s.world.rayCast(c.from, c.to - c.from, filter, t);
    EXPECT_EQ(hit ? IdOf(hit) : -1, c.id) << c.name;
    EXPECT_NEAR(t, c.t, 1e-6f) << c.name;
    if (c.id >= 0 && c.id != 99) {
      EXPECT_EQ(WorldHitDetail(), 1000 + c.id) << c.name;
    }
  }
}

// The three equal boxes are entered at y = 1, 2 of 6 units from the start. A later hit at the same
// distance must not replace an earlier one, so object 0 stays ahead of its twin and of the loose
// object.
TEST(SpatialTree, EqualDistanceKeepsTheFirstTested) {
  TreeScene s;
  s.add(Unit({0, 0, 0}));
  s.add(Unit({0, 0, 0}));
  LooseObject loose(99, Unit({0, 0, 0}));
  loose.linkLoose(s.world);
  s.world.rebuildTree();
  float t;
  WorldObject* hit = s.world.rayCast({0.5f, 3, 0.5f}, {0, -6, 0}, RayFilter{}, t);
  EXPECT_EQ(IdOf(hit), 0);
  EXPECT_NEAR(t, 2.0f / 6, 1e-6f);
}

// The tree is built once and not rebuilt, so destroying an object has to take its pointer out of
// the buffer and lower the count at the front: three of 40 go, 37 remain.
TEST(SpatialTree, DestroyedObjectIsNeverReachedThroughTheTree) {
  TreeScene s;
  for (int i = 0; i < 40; ++i) s.add(Unit({float(i % 8) * 4, float(i / 8) * 4, 0}));
  s.world.rebuildTree();
  const float rect[4] = {-100, -100, 100, 100};
  auto query = [&] {
    std::set<int> seen;
    RectCallback cb{&seen, [](void* p, StaticWorldObject* o) {
                      static_cast<std::set<int>*>(p)->insert(static_cast<BoxObject*>(o)->id);
                      return false;
                    }};
    s.world.queryRect(rect, cb);
    return seen;
  };
  EXPECT_EQ(query().size(), 40u);
  s.objects[7].reset();  // a decal-like object goes away between two queries
  EXPECT_EQ(query().size(), 39u);
  EXPECT_EQ(query().count(7), 0u);
  s.objects[9].reset();
  float t;
  EXPECT_EQ(s.world.rayCast({36 + 0.5f, 4.5f, 5}, {0, 0, -10}, RayFilter{}, t), nullptr);  // object 9 was there
  s.objects[12].reset();
  CameraFrustum cam({16, 16, 60}, {0, 0, -1}, 1.2f, 1.0f, 1, 100);
  g_worldCullFrustum = &cam.frustum;
  g_submitted.clear();
  s.world.submitTreeObjects();
  g_worldCullFrustum = nullptr;
  EXPECT_EQ(g_submitted.size(), 37u);
  EXPECT_EQ(std::count(g_submitted.begin(), g_submitted.end(), 12), 0);
  EXPECT_EQ(ArenaRead<uint32_t>(s.world.tree.data()), 37u);
}

// Turns the usual order round: the world goes first and has to clear the owner of the objects it
// still lists. Their own destruction then has no list to unlink from, which matters because the
// old one is gone.
TEST(SpatialTree, ObjectsOutlivingTheirWorldLeaveNothingBehind) {
  auto world = std::make_unique<World>();
  auto statik = std::make_unique<BoxObject>(world.get(), 1, Unit({0, 0, 0}));
  LooseObject loose(2, Unit({0, 0, 0}));
  loose.linkLoose(*world);
  world->rebuildTree();
  world.reset();
  EXPECT_EQ(statik->owner, nullptr);
  EXPECT_EQ(loose.owner, nullptr);
  statik.reset();  // unlinks from nothing
}

// Constructing a static object appends it to the world's list. Taking out the middle, then the
// head, then the last one covers updates to neighbours, to the head and to both ends.
TEST(SpatialTree, ListsLinkAndUnlinkInOrder) {
  World w;
  auto a = std::make_unique<BoxObject>(&w, 0, Aabb{});
  auto b = std::make_unique<BoxObject>(&w, 1, Aabb{});
  auto c = std::make_unique<BoxObject>(&w, 2, Aabb{});
  EXPECT_EQ(w.staticHead, a.get());
  EXPECT_EQ(w.staticTail, c.get());
  EXPECT_EQ(b->previous, a.get());
  EXPECT_EQ(b->owner, &w);
  b.reset();
  EXPECT_EQ(a->next, c.get());
  EXPECT_EQ(c->previous, a.get());
  a.reset();
  EXPECT_EQ(w.staticHead, c.get());
  c.reset();
  EXPECT_EQ(w.staticHead, nullptr);
  EXPECT_EQ(w.staticTail, nullptr);
  LooseObject l1(1, {}), l2(2, {});
  l1.linkLoose(w);
  l2.linkLoose(w);
  EXPECT_EQ(w.looseHead, &l1);
  EXPECT_EQ(w.looseTail, &l2);
  g_submitted.clear();
  w.resubmitScene();
  EXPECT_EQ(g_submitted, (std::vector<int>{1, 2}));
  l1.unlink();
  EXPECT_EQ(w.looseHead, &l2);
  EXPECT_EQ(l1.owner, nullptr);
}

}  // namespace
