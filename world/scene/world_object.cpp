/*
 * Keeps scene objects on their World's two doubly linked lists, whose links live in the objects
 * themselves. The owner says whether an object is on a list and m_static says which, so both
 * linking methods unlink first, while the old flag still holds, and only then set the new one.
 */
#include "world/scene/world_object.h"

#include "world/scene/world.h"

namespace {
// One value per thread, so ray casts on different threads do not overwrite each other's detail.
thread_local std::intptr_t t_hitDetail = 0;
}  // namespace

std::intptr_t& WorldHitDetail() { return t_hitDetail; }

WorldObject::~WorldObject() { unlink(); }

bool WorldObject::intersectRay(const Ray& /*ray*/, float& /*t*/) { return false; }

void WorldObject::linkLoose(World& world) {
  unlink();
  m_static = false;
  owner = &world;
  previous = world.looseTail;
  next = nullptr;
  (world.looseTail ? world.looseTail->next : world.looseHead) = this;
  world.looseTail = this;
}

void WorldObject::unlink() {
  if (!owner) return;
  World& w = *owner;
  if (m_static) {
    // Every member of the static list is a StaticWorldObject.
    if (previous)
      previous->next = next;
    else
      w.staticHead = static_cast<StaticWorldObject*>(next);
    if (next)
      next->previous = previous;
    else
      w.staticTail = static_cast<StaticWorldObject*>(previous);
    // The tree may still point at this object: it is rebuilt before its next use.
    if (w.tree.size() != 0) w.m_treeStale = true;
  } else {
    (previous ? previous->next : w.looseHead) = next;
    (next ? next->previous : w.looseTail) = previous;
  }
  previous = next = nullptr;
  // A null owner makes a repeated unlink, such as the destructor's after an explicit one, return
  // at once.
  owner = nullptr;
}

StaticWorldObject::StaticWorldObject(World* world) {
  m_static = true;
  if (!world) return;
  owner = world;
  previous = world->staticTail;
  if (world->staticTail)
    world->staticTail->next = this;
  else
    world->staticHead = this;
  world->staticTail = this;
}

void StaticWorldObject::linkStatic(World& world) {
  unlink();
  m_static = true;
  owner = &world;
  previous = nullptr;
  next = world.staticHead;
  if (world.staticHead)
    world.staticHead->previous = this;
  else
    world.staticTail = this;
  world.staticHead = this;
  world.m_treeStale = true;
}
