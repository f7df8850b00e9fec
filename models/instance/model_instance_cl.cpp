#include "models/instance/model_instance_cl.h"

#include "models/update/mi_updater.h"

model_instance_cl_c::~model_instance_cl_c() {
  // Out of the updater before the model instance's own teardown.
  if (location_) leaveUpdate(*location_);
}

location_c* model_instance_cl_c::set_location(location_c* location) {
  location_c* before = location_;
  location_ = location;
  LocationObject::setOwningLocation(location);
  return before;
}

void model_instance_cl_c::syncLocationFields() {
  LocationObject::objectId = model_instance_c::objectId;
  LocationObject::modelUid = model ? model->uid : 0;
  const Mat4f& m = placement.matrix;
  LocationObject::position = {m.m[3][0], m.m[3][1], m.m[3][2]};
  uint32_t& mirrored = LocationObject::flags;
  mirrored = (mirrored & ~kObjectNoActiveUpdate) | (model_instance_c::flags & kNeverActive);
  LocationObject::runningAnimations = static_cast<uint16_t>(updateReasons & 0xFFFFu);
  LocationObject::idleWork = static_cast<uint16_t>(updateReasons >> 16);
}

void model_instance_cl_c::onAddedToLocation(location_c& location) {
  set_location(&location);
  registerForUpdate(location);
}

void model_instance_cl_c::onRemovedFromLocation(location_c& location) {
  leaveUpdate(location);
  set_location(nullptr);
}

void model_instance_cl_c::registerForUpdate(location_c& /*location*/) {
  syncLocationFields();
  register_active();
  register_idle();
}

void model_instance_cl_c::leaveUpdate(location_c& /*location*/) {
  if (mi_updater_c* u = mi_updater_c::instance()) {
    u->remove(this);
    u->idle_remove(this);
  }
}

bool model_instance_cl_c::loadFromRecord(location_c& /*location*/, const servlib::storage_folder_c& /*record*/) {
  return false;
}

void model_instance_cl_c::setPosition(float x, float y, float z, bool /*flag*/) {
  set_position({x, y, z});
  LocationObject::position = {x, y, z};
}

void model_instance_cl_c::setModel(uint32_t uid) {
  set_model(uid);
  syncLocationFields();
}
