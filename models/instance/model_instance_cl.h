// The location layer of model instances: what a model that stands in a location adds to
// the model instance so that the location can place, register and drop it as one of its
// objects. Location models and entities derive from it. Main thread only.
#pragma once
#include <cstdint>
#include <memory>

#include "core/storage/storage.h"
#include "models/instance/model_instance.h"
#include "world/location/hexagons.h"
#include "world/location/location_links.h"

class model_instance_cl_c;

// The record of an object that the player can click (states, label, use radius). The
// interactive objects' record derives from it; the layer only creates, loads, drops and
// tells it.
struct interact_state_s {
  virtual ~interact_state_s() = default;
  // Shows the current state on its object again (the location re-activated it).
  virtual void refresh(model_instance_cl_c& /*owner*/) {}
  // Reads the record's keys over its defaults; the owner is the object.
  virtual void load(model_instance_cl_c& /*owner*/, const servlib::storage_folder_c& /*record*/) {}
  // The state the server gives the object (SA_IOB_STATE).
  virtual void setVisualState(int32_t /*state*/) {}
  // Drops the label the record shows.
  virtual void stopLabel() {}
};
// Makes the interactive record of a location record's "i"; none by default, and then
// "i" is skipped.
using InteractStateMaker = interact_state_s* (*)();
InteractStateMaker& interactStateMaker();

class model_instance_cl_c : public model_instance_c, public LocationObject {
 public:
  // Kinds of kindMask.
  static constexpr uint32_t kKindStatic = 2;
  // Logic fields the layer writes: the location's light stamp and the region under the
  // model.
  static constexpr int32_t kLogicLightStamp = 9;
  static constexpr int32_t kLogicRegion = 10;

  // Both bases keep flags, an id and running animations: the model instance's are the
  // object's own, and the location's copies follow them (syncLocationFields).
  using model_instance_c::flags;
  using model_instance_c::objectId;
  using model_instance_c::runningAnimations;

  model_instance_cl_c() = default;
  ~model_instance_cl_c() override;

  // ---- the layer's own operations ----------------------------------------------------
  // Joins the location: the instance takes it and registers with the updater.
  virtual void onAddedToLocation(location_c& location);
  // Releases the effects it spawned, drops its finished attached models, and leaves the
  // updater and the location.
  virtual void onRemovedFromLocation(location_c& location);
  // Enters or leaves the updater's list and array by the update reasons.
  virtual void registerForUpdate(location_c& location);
  // Leaves the updater's list and array.
  virtual void leaveUpdate(location_c& location);
  // True for entities, false for location models.
  virtual bool isDynamic() const { return false; }
  // Reads the object from its location record: false without a model uid "m" or an
  // instance id "u". With a model: the id, scale "s", angles "0" to "2", flags "n" and
  // position "p"; then the interactive record "i" and the collision record "c", made
  // when missing and dropped when the record has none.
  virtual bool loadFromRecord(location_c& location, const servlib::storage_folder_c& record);

  // Moves the model to the point. In a location the region under it on the layer (the
  // location's default region where the point has none; 0 without a location) goes to
  // logic field 10, notified only when it changes.
  virtual void setLayeredPosition(const Vect3f& point, int32_t layer);

  // ---- the model instance --------------------------------------------------------------
  location_c* location() override { return location_; }
  location_c* set_location(location_c* location) override;
  // Tests the radius triggers against the location's other entities, then leaves the
  // idle array when no idle reason is left.
  void idle_tick() override;
  // Also drops the interactive label.
  void detach_all() override;

  // ---- the location object -------------------------------------------------------------
  location_c* owningLocation() const override { return location_; }
  void setOwningLocation(location_c* location) override { set_location(location); }
  void setPosition(float x, float y, float z, bool flag) override;
  void setPlacementAngle(float angle) override { set_placement_value(angle); }
  void setScaleFactor(float factor) override { set_scale(factor); }
  void setModel(uint32_t uid) override;
  void detachAll() override { detach_all(); }
  void firstAttach(location_c& location) override { onAddedToLocation(location); }
  void firstDetach(location_c& location) override { onRemovedFromLocation(location); }
  bool isEntity() const override { return isDynamic(); }
  bool readFromFolder(location_c& location, const servlib::storage_folder_c& folder) override {
    return loadFromRecord(location, folder);
  }
  // The adjustment is the instance's own shading record (null: back to the shared
  // defaults); the parts take it at their next refresh.
  void setPlacementAdjust(const PlacementAdjust* adjust) override;
  // Models hung on it that are location objects themselves (hex platforms) go.
  void dropLocationAttachments() override { removeFinishedAttachedModels(); }
  // At activation: every attach point shown again, the conditional attachments
  // re-evaluated, the lights' records cleared.
  void restartAttachments() override;
  // The model's handlers attached again: radius triggers back to unknown, game events
  // subscribed once more.
  void rearmEventHandlers() override { attach_event_handlers(); }
  // The interactive record is the object's state holder.
  bool hasStateHolder() const override { return interactState != nullptr; }
  // A changed mode marks the part states for their next refresh.
  void setDisplayMode(int mode) override;
  void refreshStateHolder() override {
    if (interactState) interactState->refresh(*this);
  }
  void setVisualState(uint32_t state) override;
  bool rayTest(const Ray& ray, float& t) override { return ray_test(ray, t); }

  // Copies the instance's id, model, position, never-active flag and update reasons into
  // the fields the location reads (the low reasons as running work, the high ones as
  // idle work).
  void syncLocationFields();

  std::unique_ptr<interact_state_s> interactState;  // null: not interactive
  uint32_t kindMask = 0;
  int displayMode = 0;  // 3 with a state holder, else 0, set when it joins a location
  // The record's "c", kept as it came (null without one).
  std::unique_ptr<servlib::storage_folder_c> collisionRecord;

  // Model-instance flags of the record's "n" bits 0, 1 and 2.
  static constexpr uint32_t kRecordFlagBits[3] = {0x80000, 0x100000, 0x800};

 protected:
  // The owned looping runner of a location model: id 0 releases it, another id switches
  // a runner that plays a different animation, or starts a new one.
  void setOwnedRunner(std::unique_ptr<anim_run_s>& runner, uint32_t animationId);
  void releaseOwnedRunner(std::unique_ptr<anim_run_s>& runner);

 private:
  location_c* location_ = nullptr;
};

// A location model that is also a loose scene object of its location: it joins the
// location's loose list once its model has loaded (from then on the location draws it
// and its rays find it) and leaves it with the location.
class model_instance_scene_c : public WorldObject, public model_instance_cl_c {
 public:
  // Draws the parts once the model has loaded.
  void submit() override;
  bool intersectRay(const Ray& ray, float& t) override { return ray_test(ray, t); }
  void update() override;
  void onAddedToLocation(location_c& location) override;
  void onRemovedFromLocation(location_c& location) override;

 protected:
  // Joins the location's loose list when the model has loaded and it is not there yet.
  void linkWhenLoaded();
};

// An animated static object of a location: it loops its state animation (id 1 once it
// joins) and remembers the height it joined at.
class model_instance_static_dynamic_c final : public model_instance_scene_c {
 public:
  model_instance_static_dynamic_c();
  ~model_instance_static_dynamic_c() override;

  void setLoopingAnimation(uint32_t animationId) override {
    setOwnedRunner(stateAnimation, animationId);
  }
  // Starts the looping animation 1, registers, rides the hexagon platform under it when
  // the location has platforms, and keeps the height as the base height.
  void secondAttach(location_c& location) override;
  // Also leaves the platform it rides.
  void firstDetach(location_c& location) override;
  // Releases the state animation and registers again.
  void secondDetach(location_c& location) override;

  float baseHeight = 0;
  std::unique_ptr<anim_run_s> stateAnimation;
  HexagonRider hexagonRider{*this};
};

// The model of one hexagon platform; its runner exists once an animation is set.
class model_instance_hexplatform_c final : public model_instance_scene_c {
 public:
  model_instance_hexplatform_c();
  ~model_instance_hexplatform_c() override;

  void setLoopingAnimation(uint32_t animationId) override { setOwnedRunner(runner, animationId); }
  void secondAttach(location_c& location) override { registerForUpdate(location); }

  std::unique_ptr<anim_run_s> runner;
};
