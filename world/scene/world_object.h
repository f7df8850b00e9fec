// Scene objects of a World. Every drawable object derives from WorldObject; the static
// ones (StaticWorldObject) link themselves into their World's static list when they are
// made and are found through its spatial tree, the loose ones (model instances) join the
// loose list when they are ready and are tested one by one.
#pragma once

#include "render/geometry/bounds.h"
#include "render/geometry/ray.h"

class World;

class WorldObject {
 public:
  WorldObject() = default;
  WorldObject(const WorldObject&) = delete;
  WorldObject& operator=(const WorldObject&) = delete;
  // Leaves its World's list.
  virtual ~WorldObject();

  // Queues the object's draw operations for the current pass.
  virtual void submit() = 0;
  // True, with the hit parameter t, when the prepared ray hits the object. An object may
  // write a detail of the hit to WorldHitDetail().
  virtual bool intersectRay(const Ray& ray, float& t);

  // Appends a loose object to the World's loose list (after leaving any list it is in).
  void linkLoose(World& world);
  // Leaves the list it is in and clears the owner.
  void unlink();

  WorldObject* previous = nullptr;
  WorldObject* next = nullptr;
  World* owner = nullptr;

 protected:
  friend class World;
  bool m_static = false;
};

class StaticWorldObject : public WorldObject {
 public:
  // Appends the object at the tail of the World's static list (none for null).
  explicit StaticWorldObject(World* world);
  // Links the object at the head of the World's static list (after leaving any list it
  // is in); the spatial tree takes it at its next rebuild.
  void linkStatic(World& world);

  // True for scenery one can stand on (rocks, walls, placed models): the ground under a
  // point is raised by its height above its base. The terrain's own patches, plants,
  // decals, roads, rivers and bridges are not: their boxes only bound what they draw, and
  // the ground there is the cell height (or the bridge's deck).
  virtual bool carriesWalkers() const { return false; }

  Aabb box;
};

// The detail of the last ray hit on this thread (for example the part of a model that
// was hit); World::rayCast resets it before each object test and leaves the nearest
// hit's detail in it.
std::intptr_t& WorldHitDetail();
