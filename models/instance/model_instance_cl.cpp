/*
 * Makes a model instance behave as an object of a location. Joining stores the location, writes
 * its light stamp to the logic fields and registers with the updater; leaving drops effects and
 * finished attachments, leaves the updater and clears the location last. Both bases hold their own
 * flags, id and position, so a change on the model-instance side reaches the location only through
 * syncLocationFields or an explicit second write. The derived location models add looping runners,
 * which they own while the instance's running list also points at them, so a runner must leave
 * that list before it is freed.
 */
#include "models/instance/model_instance_cl.h"

#include <algorithm>
#include <iterator>

#include "models/attach/attachment.h"
#include "models/anim/record_read.h"
#include "models/fx/fxmgr.h"
#include "models/update/mi_updater.h"
#include "world/location/location.h"

// A virtual call from a destructor stops at this class, so an override of leaveUpdate in a derived
// class does not run here. After onRemovedFromLocation the location is null and nothing is done.
model_instance_cl_c::~model_instance_cl_c() {
  // Out of the updater before the model instance's own teardown.
  if (location_) leaveUpdate(*location_);
}

location_c* model_instance_cl_c::set_location(location_c* location) {
  location_c* before = location_;
  location_ = location;
  // The qualified call is needed: this class overrides setOwningLocation to call set_location, so
  // an unqualified one would recurse without end.
  LocationObject::setOwningLocation(location);
  return before;
}

void model_instance_cl_c::syncLocationFields() {
  LocationObject::objectId = model_instance_c::objectId;
  LocationObject::modelUid = model ? model->uid : 0;
  const Mat4f& m = placement.matrix;
  LocationObject::position = {m.m[3][0], m.m[3][1], m.m[3][2]};
  uint32_t& mirrored = LocationObject::flags;
  // Replaces a single bit and keeps the location's other flags, such as kObjectOwnPlacement. This
  // relies on kObjectNoActiveUpdate and kNeverActive being the same bit.
  mirrored = (mirrored & ~kObjectNoActiveUpdate) | (model_instance_c::flags & kNeverActive);
  // Reasons of 0x00020005 give 5 as running work and 2 as idle work.
  LocationObject::runningAnimations = static_cast<uint16_t>(updateReasons & 0xFFFFu);
  LocationObject::idleWork = static_cast<uint16_t>(updateReasons >> 16);
}

InteractStateMaker& interactStateMaker() {
  // Returned by reference so that a caller installs its maker by assignment. It stays null until
  // then, which loadFromRecord checks.
  static InteractStateMaker maker = nullptr;
  return maker;
}

void model_instance_cl_c::onAddedToLocation(location_c& location) {
  set_location(&location);
  // The location's light stamp.
  logic_params().setAndNotify(kLogicLightStamp, location.ltype);
  registerForUpdate(location);
}

void model_instance_cl_c::onRemovedFromLocation(location_c& location) {
  // What it spawned and what finished on it go with it.
  if (fxmgr_c* pool = fxmgr_c::instance()) pool->releaseAll(this);
  removeFinishedAttachedModels();
  leaveUpdate(location);
  set_location(nullptr);
}

// Runs on joining and again in secondAttach, so that work started between the two, such as a
// looping animation, is counted.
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

bool model_instance_cl_c::loadFromRecord(location_c& /*location*/, const servlib::storage_folder_c& record) {
  using models::record::Next;
  servlib::storage_cursor_s c{&record, 0};
  const uint32_t uid = models::record::ReadUint(c, "m");
  const uint32_t id = models::record::ReadUint(c, "u");
  // Rejected before anything is written, so the object keeps its former state.
  if (uid == 0 || id == 0) return false;
  setModel(uid);
  // With kNoModel set, the id, placement and flags are skipped, but the "i" and "c" records are
  // still handled and the result is still true.
  if (!(model_instance_c::flags & kNoModel)) {
    model_instance_c::objectId = id;
    set_scale(models::record::ReadFloat(c, "s", 1.0f));
    placement.setAngle(models::record::ReadFloat(c, "0"));
    placement.tilt = models::record::ReadFloat(c, "1");
    placement.mark();
    placement.spin = models::record::ReadFloat(c, "2");
    placement.mark();
    const uint32_t bits = models::record::ReadUint(c, "n");
    for (int i = 0; i < 3; ++i) {
      // Bits that are off clear their flag, so a second load leaves none behind: "n" of 5 sets
      // 0x80000 and 0x800 and clears 0x100000.
      if (bits & (1u << i)) model_instance_c::flags |= kRecordFlagBits[i];
      else model_instance_c::flags &= ~kRecordFlagBits[i];
    }
    const float origin[3] = {0, 0, 0};
    float p[3];
    servlib::storage_folder_c::read_vec3(c, "p", p, origin);
    setPosition(p[0], p[1], p[2], false);
    // The copy made inside setModel predates the id and the "n" flags, so the fields are copied
    // again.
    syncLocationFields();
  }
  const auto* interact = dynamic_cast<const servlib::storage_folder_c*>(Next(c, "i"));
  // An existing state is reused and loaded over. With a record but no maker it is left as it is;
  // only a missing "i", or one that is not a folder, drops it.
  if (interact && interactStateMaker()) {
    if (!interactState) interactState.reset(interactStateMaker()());
    if (interactState) interactState->load(*this, *interact);
  } else if (!interact) {
    interactState.reset();
  }
  const auto* collision = dynamic_cast<const servlib::storage_folder_c*>(Next(c, "c"));
  // A clone, so the object owns its copy independently of the location record.
  if (collision) collisionRecord.reset(static_cast<servlib::storage_folder_c*>(collision->clone()));
  else collisionRecord.reset();
  return true;
}

void model_instance_cl_c::detach_all() {
  model_instance_c::detach_all();
  if (interactState) interactState->stopLabel();
}

void model_instance_cl_c::setVisualState(uint32_t state) {
  if (interactState) interactState->setVisualState(static_cast<int32_t>(state));
}

void model_instance_cl_c::setPosition(float x, float y, float z, bool /*flag*/) { setLayeredPosition({x, y, z}, 0); }

void model_instance_cl_c::setLayeredPosition(const Vect3f& point, int32_t layer) {
  set_position(point);
  LocationObject::position = point;
  // Only x, y and whether the layer is zero choose the region: layers 1 and 2 give the same
  // answer, and z has no effect.
  const int64_t region = location_ ? location_->surfaceAt(point.x, point.y, layer != 0) : 0;
  logic_params().setAndNotify(kLogicRegion, region);
}

void model_instance_cl_c::setModel(uint32_t uid) {
  set_model(uid);
  syncLocationFields();
}

void model_instance_cl_c::setPlacementAdjust(const PlacementAdjust* adjust) {
  if (!adjust) {
    set_shading_params(nullptr);
    LocationObject::flags &= ~kObjectOwnPlacement;
    return;
  }
  mi_shading_params_s own;
  std::copy(std::begin(adjust->e), std::end(adjust->e), own.e);
  std::copy(std::begin(adjust->m), std::end(adjust->m), own.m);
  std::copy(std::begin(adjust->a), std::end(adjust->a), own.a);
  std::copy(std::begin(adjust->s), std::end(adjust->s), own.s);
  std::copy(std::begin(adjust->c), std::end(adjust->c), own.c);
  // Twelve floats: three rows of four, copied as one contiguous run.
  std::copy(&adjust->matrix[0][0], &adjust->matrix[0][0] + 12, &own.cm[0][0]);
  // The record is a local, so set_shading_params has to copy it and not keep the pointer.
  set_shading_params(&own);
  LocationObject::flags |= kObjectOwnPlacement;
}

void model_instance_cl_c::restartAttachments() {
  if (!attachments) return;
  attachments->update_conditions();
  attachments->reset_lights();
}

void model_instance_cl_c::setDisplayMode(int mode) {
  if (mode == displayMode) return;
  displayMode = mode;
  model_instance_c::flags |= kShadingChanged;
}

namespace {

// The runner a location model holds: a fading stop fades it like any run but leaves it
// with its holder, so the running list never deletes it.
struct held_runner_s final : anim_run_s {
  held_runner_s(model_instance_c* instance, uint32_t animationId) : anim_run_s(instance, animationId, nullptr, 0, 0) {}
  void fade_out(float seconds) override {
    anim_run_s::fade_out(seconds);
    // Cleared after the base call, so the flag is off whatever the base fade set; a runner marked
    // owned would be deleted by the list as well as by its holder.
    state.flags &= ~kOwned;
  }
};

}  // namespace

void model_instance_cl_c::setOwnedRunner(std::unique_ptr<anim_run_s>& runner,
                                         uint32_t animationId) {
  if (animationId == 0) {
    releaseOwnedRunner(runner);
    return;
  }
  // An unknown id is ignored and the current animation goes on. For a model with animations 1 and
  // 4 playing 1, id 4 switches the same runner, 9 then changes nothing, and 0 releases it.
  if (!model || !model->find_animation(animationId)) return;
  if (runner) {
    if (runner->animation_id() != animationId) runner->start(animationId, 0, 0);
    return;
  }
  runner = std::make_unique<held_runner_s>(this, animationId);
}

void model_instance_cl_c::releaseOwnedRunner(std::unique_ptr<anim_run_s>& runner) {
  if (!runner) return;
  // The order matters: freeing the runner before the list has let go of it would leave a dangling
  // pointer there.
  runner->stop();
  remove_running_animation(runner.get());  // not marked owned: the list leaves it to us
  runner.reset();
}

// ---- location models --------------------------------------------------------------------

void model_instance_scene_c::submit() {
  if (is_loaded()) draw_parts(0);
}

void model_instance_scene_c::update() {
  model_instance_c::update();
  linkWhenLoaded();
}

void model_instance_scene_c::onAddedToLocation(location_c& location) {
  model_instance_cl_c::onAddedToLocation(location);
  linkWhenLoaded();
}

void model_instance_scene_c::onRemovedFromLocation(location_c& location) {
  WorldObject::unlink();
  model_instance_cl_c::onRemovedFromLocation(location);
}

// Called on joining and on each update, because the model may finish loading later. The owner test
// prevents a second link, and a null location stops an object that has left from linking again.
void model_instance_scene_c::linkWhenLoaded() {
  location_c* here = location();
  if (!here || WorldObject::owner == here || !is_loaded()) return;
  linkLoose(*here);
}

model_instance_static_dynamic_c::model_instance_static_dynamic_c() {
  kindMask = kKindStatic;
  // Set on both sides by hand, since syncLocationFields mirrors only the never-active bit.
  model_instance_c::flags |= kObjectAnimatedStatic;
  LocationObject::flags |= kObjectAnimatedStatic;
}

model_instance_static_dynamic_c::~model_instance_static_dynamic_c() {
  // Done here while the model-instance base still exists; the member's own destruction would free
  // the runner without taking it off the running list.
  releaseOwnedRunner(stateAnimation);
}

void model_instance_static_dynamic_c::secondAttach(location_c& location) {
  // Started before registering so that the updater sees the animation as work. A model without
  // animation 1 gets no runner, and the remaining steps still run.
  setLoopingAnimation(1);
  registerForUpdate(location);
  if (!location.hexagons.empty()) hexagonRider.attachToHexagon(location);
  baseHeight = placement.matrix.m[3][2];
  // Written after attaching, and also when there is no platform: an object joining at z 3 gets 3
  // in both fields.
  hexagonRider.baseHeight = baseHeight;
}

void model_instance_static_dynamic_c::firstDetach(location_c& location) {
  hexagonRider.unlink();
  model_instance_cl_c::firstDetach(location);
}

void model_instance_static_dynamic_c::secondDetach(location_c& location) {
  releaseOwnedRunner(stateAnimation);
  registerForUpdate(location);
}

model_instance_hexplatform_c::model_instance_hexplatform_c() {
  model_instance_c::flags |= kObjectHexPlatform;
  LocationObject::flags |= kObjectHexPlatform;
}

// Leaving the location does not release this runner, so it can still be present and listed here.
model_instance_hexplatform_c::~model_instance_hexplatform_c() { releaseOwnedRunner(runner); }

void model_instance_cl_c::idle_tick() {
  // A handler may destroy this object, so no member may be touched after the test until the guard
  // has been checked; the base tick therefore comes last.
  if (updateReasons & kReasonInRadius) {
    SafePtr<model_instance_c> alive(this);
    test_inradius_handlers(this);
    if (!alive) return;  // a handler's actions took the instance away
  }
  model_instance_c::idle_tick();
}
