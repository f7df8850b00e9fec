// The effect instance's own operations: its effect animation, its place in the parent's
// location and its answers as a scene object and as the receiver of its animation's end.
#include "models/attach/attachment.h"
#include "models/events/evmgr.h"
#include "models/fx/fxmgr.h"
#include "models/instance/model_instance.h"
#include "models/update/mi_updater.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"

fx_model_instance_c::fx_model_instance_c(model_instance_c* parent, uint32_t uid) : parent(parent) {
  mi_loading_guard_s loading;
  set_model(uid);
}

fx_model_instance_c::~fx_model_instance_c() {
  delete effectRun;
  effectRun = nullptr;
  updateReasons = 0;
  leave_updates();
  if (poolIndex != 3)
    if (fxmgr_c* pool = fxmgr_c::instance()) pool->unlink(this);
}

fx_model_instance_c* fx_model_instance_c::create(model_instance_c* parent, uint32_t uid) {
  return new fx_model_instance_c(parent, uid);
}

location_c* fx_model_instance_c::set_location(location_c* location) {
  location_c* before = location_;
  location_ = location;
  return before;
}

void fx_model_instance_c::set_placement_matrix(const Mat4f& m) {
  model_instance_c::set_placement_matrix(m);
  flags |= kPlacementGiven;
}

void fx_model_instance_c::play_animation(int32_t id, int32_t flag) {
  (void)flag;
  if (id == 0) {
    anim_run_s* run = effectRun;
    effectRun = nullptr;
    delete run;
    return;
  }
  if (!model || !model->find_animation(static_cast<uint32_t>(id))) return;
  if (effectRun) {
    if (effectRun->animation_id() != static_cast<uint32_t>(id)) effectRun->start(static_cast<uint32_t>(id), 0, 0);
    return;
  }
  effectRun = new anim_run_s(this, static_cast<uint32_t>(id), this, 0, 0);
}

void fx_model_instance_c::start_effect_animation(int32_t k) {
  const auto id = static_cast<uint32_t>(1000 + k);
  if (!model || !model->find_animation(id)) return;
  if (effectRun && effectRun->animation_id() != id) {
    effectRun->start(id, 0, 0);
    return;
  }
  delete effectRun;
  effectRun = new anim_run_s(this, id, this, 0, 0);
}

bool fx_model_instance_c::onAnimationEnd(anim_run_s& run) {
  if (&run != effectRun) return false;
  // The instance's list destroys the finished run, also when the release below destroys
  // the instance itself.
  effectRun = nullptr;
  run.state.flags |= anim_state_s::kOwned;
  if (fxmgr_c* pool = fxmgr_c::instance()) pool->release(this);
  return true;
}

int32_t fx_model_instance_c::variant_key(int32_t id) {
  fxmgr_c* pool = fxmgr_c::instance();
  return pool ? pool->variant_key(id) : -1;
}

int32_t fx_model_instance_c::exchange_variant(int32_t index, int32_t value) {
  fxmgr_c* pool = fxmgr_c::instance();
  return pool ? pool->exchange_variant(index, value) : -1;
}

void fx_model_instance_c::enterLocation() {
  if (flags & kInLocation) return;
  if (LocationsShuttingDown()) return;
  location_c* here = parent ? parent->location() : nullptr;
  if (!here || here == LocationBeingDestroyed()) return;
  linkLoose(*here);
  set_location(here);
  if (attachments) attachments->update_conditions();
  register_active();
  register_idle();
  if (evmgr_c* events = evmgr_c::instance()) events->unsubscribeAll(this);
  reset_part_values();
  flags |= kInLocation;
}

void fx_model_instance_c::leaveLocation() {
  if ((flags & kInLocation) && !LocationsShuttingDown() && location_ && location_ != LocationBeingDestroyed()) {
    if (attachments) attachments->hide_everything();
    WorldObject::unlink();
    leave_updates();
  }
  // Cleared in every case: an instance released while its location was going away must
  // be able to enter the next one when it is reused.
  flags &= ~(kInLocation | kPlacementGiven);
}

void fx_model_instance_c::submit() {
  if (flags & kPlacementGiven) draw_parts(0);
}

bool fx_model_instance_c::intersectRay(const Ray& ray, float& t) {
  (void)ray, (void)t;
  return false;
}
