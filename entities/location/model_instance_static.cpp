/*
 * Keeps a placed model's axis-aligned world box in step with its placement while it joins and
 * leaves a location. Loading computes the box once the base class has read the record; later moves
 * shift it instead of recomputing it. Joining links after the base class has done its part, and
 * leaving unlinks before it.
 */
#include "entities/location/model_instance_static.h"

#include "world/location/location.h"

model_instance_static_c::model_instance_static_c() : StaticWorldObject(nullptr) { kindMask = kKindStatic; }

model_instance_static_c::~model_instance_static_c() { releaseOwnedRunner(stateAnimation); }

bool model_instance_static_c::loadFromRecord(location_c& location, const servlib::storage_folder_c& record) {
  if (!model_instance_cl_c::loadFromRecord(location, record)) return false;
  computeBox();
  return true;
}

void model_instance_static_c::computeBox() {
  Aabb local{{-0.5f, -0.5f, 0}, {0.5f, 0.5f, 1}};
  if (model) {
    const Aabb& own = model->core.box;
    // An all-zero box counts as no box, so the unit-sized default stays.
    const bool none = own.min.x == 0 && own.min.y == 0 && own.min.z == 0 && own.max.x == 0 && own.max.y == 0 &&
                      own.max.z == 0;
    if (!none) local = own;
  }
  Vect3f corners[8];
  TransformBoxCorners(local, corners, placementMatrix());
  // Starting from a real corner keeps the world origin out of the box.
  box = Aabb{corners[0], corners[0]};
  for (const Vect3f& c : corners) GrowBoxByPoint(box, c);
}

void model_instance_static_c::onAddedToLocation(location_c& location) {
  model_instance_cl_c::onAddedToLocation(location);
  linkStatic(location);
}

void model_instance_static_c::onRemovedFromLocation(location_c& location) {
  WorldObject::unlink();
  model_instance_cl_c::onRemovedFromLocation(location);
}

void model_instance_static_c::registerForUpdate(location_c& location) {
  setLoopingAnimation(1);
  model_instance_cl_c::registerForUpdate(location);
}

void model_instance_static_c::setLayeredPosition(const Vect3f& point, int32_t layer) {
  const Mat4f& before = placement.matrix;
  // Taken before the base call, since before refers to the live matrix. Moving x from 10 to 13
  // shifts a box of 9 to 11 to 12 to 14.
  const Vect3f offset{point.x - before.m[3][0], point.y - before.m[3][1], point.z - before.m[3][2]};
  model_instance_cl_c::setLayeredPosition(point, layer);
  box.min = {box.min.x + offset.x, box.min.y + offset.y, box.min.z + offset.z};
  box.max = {box.max.x + offset.x, box.max.y + offset.y, box.max.z + offset.z};
}

void model_instance_static_c::submit() {
  if (is_loaded()) draw_parts(0);
}
