// The World's spatial tree: a loose octree over the static objects' boxes in one flat
// buffer of words. Header: u32 object count. Node: box (min x, y, z, max x, y, z), u32
// child count, one u32 offset per child (the child starts at the position of the
// node's object count plus its offset), u32 K and K object pointers. A levelled tree
// (a World with height levels) widens each box in z by its tile level's range.
#include <vector>

#include "world/navigation/collision/collision_tree.h"
#include "world/navigation/collision/loose_octree.h"
#include "world/scene/world.h"
#include "world/terrain/terrain.h"

namespace {

constexpr std::size_t kPointer = sizeof(StaticWorldObject*);

Aabb ReadBox(const std::uint8_t* at) {
  Aabb b;
  std::memcpy(&b.min.x, at, 12);
  std::memcpy(&b.max.x, at + 12, 12);
  return b;
}

// Where the parts of the node at `at` lie.
struct NodeLayout {
  std::uint32_t children;
  std::size_t own;  // position of the object count
  std::uint32_t objects;

  NodeLayout(const std::uint8_t* data, std::size_t at)
      : children(ArenaRead<std::uint32_t>(data + at + 24)),
        own(at + 28 + 4 * std::size_t(children)),
        objects(ArenaRead<std::uint32_t>(data + own)) {}

  std::size_t child(const std::uint8_t* data, std::size_t at, std::uint32_t i) const {
    return own + ArenaRead<std::uint32_t>(data + at + 28 + 4 * std::size_t(i));
  }
  StaticWorldObject* object(const std::uint8_t* data, std::uint32_t i) const {
    return ArenaRead<StaticWorldObject*>(data + own + 4 + kPointer * i);
  }
};

// The object's box raised in z by its tile level's offset for the duration of a test;
// the stored values are put back afterwards.
class RaisedBox {
 public:
  RaisedBox(const World& world, StaticWorldObject& object, bool levelled)
      : m_object(object), m_minZ(object.box.min.z), m_maxZ(object.box.max.z) {
    if (!levelled) return;
    const float offset = world.levelOffsetAt(object.box.min.x, object.box.min.y);
    object.box.min.z += offset;
    object.box.max.z += offset;
  }
  ~RaisedBox() {
    m_object.box.min.z = m_minZ;
    m_object.box.max.z = m_maxZ;
  }

 private:
  StaticWorldObject& m_object;
  float m_minZ, m_maxZ;
};

struct TreeBuilder {
  ByteArena& out;
  const World& world;
  bool levelled;

  Aabb boxOf(StaticWorldObject* o) const {
    Aabb b = o->box;
    if (levelled) {
      const std::uint8_t index = world.heightLevelMap[Terrain::tileIndexAt(b.min.x, b.min.y)];
      if (index != World::kNoEntry && index < world.heightLevels.count()) {
        const HeightLevel& level = world.heightLevels[index];
        b.min.z += level.base - level.amplitude;
        b.max.z += level.base + level.amplitude;
      }
    }
    return b;
  }

  void build(std::vector<StaticWorldObject*> items) {
    WriteLooseNode(
        out, std::move(items), [this](StaticWorldObject* o) { return boxOf(o); },
        [](ByteArena& to, StaticWorldObject* o) { to.append(o); });
  }
};

struct VisibilityWalk {
  const std::uint8_t* data;
  const World& world;
  const Frustum& frustum;
  bool levelled;

  void submitAll(std::size_t at) {
    const NodeLayout n(data, at);
    for (std::uint32_t i = 0; i < n.objects; ++i) {
      StaticWorldObject* o = n.object(data, i);
      RaisedBox raised(world, *o, levelled);
      o->submit();
    }
    for (std::uint32_t c = 0; c < n.children; ++c) submitAll(n.child(data, at, c));
  }

  void walk(std::size_t at) {
    const Aabb box = ReadBox(data + at);
    if (frustum.testBox(box, false)) return;
    if (frustum.containsBox(box)) {
      submitAll(at);
      return;
    }
    const NodeLayout n(data, at);
    for (std::uint32_t i = 0; i < n.objects; ++i) {
      StaticWorldObject* o = n.object(data, i);
      RaisedBox raised(world, *o, levelled);
      if (!frustum.testBox(o->box, true)) o->submit();
    }
    for (std::uint32_t c = 0; c < n.children; ++c) walk(n.child(data, at, c));
  }
};

struct RayWalk {
  const World& world;
  const Ray& ray;
  const RayFilter& filter;
  bool levelled;
  float best = 1.0f;
  WorldObject* hit = nullptr;
  std::intptr_t detail = 0;

  bool accepts(WorldObject* o) const { return !filter.accept || filter.accept(filter.object, o); }

  // The intersect call; a hit below best is recorded with its detail (the object's own,
  // else the collision triangle it hit).
  void test(WorldObject* o, const Ray& r) {
    WorldHitDetail() = 0;
    CollisionTree::clearLastHit();
    float t = 1.0f;
    if (!o->intersectRay(r, t) || !(t >= 0.0f && t < best)) return;
    best = t;
    hit = o;
    detail = WorldHitDetail();
    if (detail == 0) detail = reinterpret_cast<std::intptr_t>(CollisionTree::lastHitTriangle());
  }

  void testStatic(StaticWorldObject* o) {
    Ray r = ray;
    if (levelled) r.origin.z -= world.levelOffsetAt(o->box.min.x, o->box.min.y);
    float t;
    if (!RayIntersectsBox(r, o->box, t) || !(t >= 0.0f && t < best)) return;
    if (!accepts(o)) return;
    test(o, r);
  }

  void visit(const std::uint8_t* data, std::size_t at) {
    float t;
    if (!RayIntersectsBox(ray, ReadBox(data + at), t) || !(t >= 0.0f && t < best)) return;
    const NodeLayout n(data, at);
    for (std::uint32_t i = 0; i < n.objects; ++i) testStatic(n.object(data, i));
    for (std::uint32_t c = 0; c < n.children; ++c) visit(data, n.child(data, at, c));
  }
};

struct RectWalk {
  const std::uint8_t* data;
  const float* rect;
  const RectCallback& callback;

  bool overlaps(const Aabb& b) const {
    return b.min.x <= rect[2] && b.max.x >= rect[0] && b.min.y <= rect[3] && b.max.y >= rect[1];
  }
  bool call(StaticWorldObject* o) const { return callback.call && callback.call(callback.object, o); }

  bool all(std::size_t at) const {
    const NodeLayout n(data, at);
    for (std::uint32_t i = 0; i < n.objects; ++i)
      if (call(n.object(data, i))) return true;
    for (std::uint32_t c = 0; c < n.children; ++c)
      if (all(n.child(data, at, c))) return true;
    return false;
  }

  bool walk(std::size_t at) const {
    const Aabb b = ReadBox(data + at);
    if (!overlaps(b)) return false;
    if (b.min.x >= rect[0] && b.max.x <= rect[2] && b.min.y >= rect[1] && b.max.y <= rect[3]) return all(at);
    const NodeLayout n(data, at);
    for (std::uint32_t i = 0; i < n.objects; ++i) {
      StaticWorldObject* o = n.object(data, i);
      if (overlaps(o->box) && call(o)) return true;
    }
    for (std::uint32_t c = 0; c < n.children; ++c)
      if (walk(n.child(data, at, c))) return true;
    return false;
  }
};

}  // namespace

void World::rebuildTree() {
  m_treeStale = false;
  // One build at a time (main thread): the array is reused between builds.
  static std::vector<StaticWorldObject*> objects;
  objects.clear();
  for (WorldObject* o = staticHead; o; o = o->next) objects.push_back(static_cast<StaticWorldObject*>(o));
  tree.release();
  if (objects.empty()) return;
  tree.append(std::uint32_t(objects.size()));
  TreeBuilder{tree, *this, !heightLevels.empty()}.build(objects);
}

void World::refreshTree() {
  if (m_treeStale) rebuildTree();
}

void World::submitTreeObjects() {
  refreshTree();
  if (tree.size() == 0 || !g_worldCullFrustum) return;
  VisibilityWalk{tree.data(), *this, *g_worldCullFrustum, !heightLevels.empty()}.walk(4);
}

void World::resubmitScene() {
  submitTreeObjects();
  for (WorldObject* o = looseHead; o; o = o->next) o->submit();
}

template <bool Levelled>
WorldObject* World::castRay(const Vect3f& origin, const Vect3f& vector, const RayFilter& filter, float& t) {
  refreshTree();
  Ray ray;
  Ray::prepare(origin, ray, vector);
  RayWalk walk{*this, ray, filter, Levelled};
  if (tree.size() != 0) walk.visit(tree.data(), 4);
  for (WorldObject* o = looseHead; o; o = o->next)
    if (walk.accepts(o)) walk.test(o, ray);
  WorldHitDetail() = walk.detail;
  t = walk.best;
  return walk.hit;
}

WorldObject* World::rayCast(const Vect3f& origin, const Vect3f& vector, const RayFilter& filter, float& t) {
  return castRay<false>(origin, vector, filter, t);
}

WorldObject* World::rayCastLevelled(const Vect3f& origin, const Vect3f& vector, const RayFilter& filter,
                                    float& t) {
  return castRay<true>(origin, vector, filter, t);
}

bool World::queryRect(const float rect[4], const RectCallback& callback) {
  refreshTree();
  if (tree.size() == 0) return false;
  return RectWalk{tree.data(), rect, callback}.walk(4);
}
