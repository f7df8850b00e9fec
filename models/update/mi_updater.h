// The model-instance updater: drives the model instances of the current location every
// frame. Instances with per-frame work sit in the intrusive active list and get their
// update every frame; instances that need only occasional checks sit in the idle array
// and get idle_tick in a round-robin slice sized by the frame time, so that a whole round
// takes about 273 ms at any frame rate. The world reaches it through its updater
// interface, whose objects are model instances. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "core/util/singleton.h"
#include "world/location/location_links.h"

class location_c;
class model_instance_c;

class mi_updater_c : public servlib::singleton_c, public ModelUpdater {
 public:
  mi_updater_c();
  ~mi_updater_c() override;
  mi_updater_c(const mi_updater_c&) = delete;
  mi_updater_c& operator=(const mi_updater_c&) = delete;

  // The process's updater; null before it is created and after it is destroyed.
  static mi_updater_c* instance();

  // Appends at the tail unless loading, already listed, or of another location.
  void add(model_instance_c* instance);
  // Unlinks when listed; nothing otherwise.
  void remove(model_instance_c* instance);
  // Adds unless present, under the same rule as add.
  void idle_add(model_instance_c* instance);
  // Swaps the last entry into the instance's slot.
  void idle_remove(model_instance_c* instance);
  // The per-frame pass with the frame time in seconds.
  void update(float frameSeconds);

  // The world's interface: objects that are not model instances are ignored; update()
  // takes the render device's frame time.
  void addActive(LocationObject& object) override;
  void removeActive(LocationObject& object) override;
  void addIdle(LocationObject& object) override;
  void removeIdle(LocationObject& object) override;
  void setCurrentLocation(location_c* location) override { current_ = location; }
  location_c* currentLocation() const override { return current_; }
  void beginLoading() override { ++loading_; }
  void endLoading() override { --loading_; }
  int loadingDepth() const override { return loading_; }
  void update() override;

  // The number of idle entries visited by a pass of that frame time over n entries.
  static int32_t idleSlice(float frameSeconds, int32_t n);

  const std::vector<model_instance_c*>& idle() const { return idle_; }
  model_instance_c* activeHead() const { return head_; }

  int32_t sliceStart = -1;
  int32_t sliceEnd = -1;

 private:
  void compactIdle();

  location_c* current_ = nullptr;
  int32_t loading_ = 0;
  model_instance_c* head_ = nullptr;
  model_instance_c* tail_ = nullptr;
  std::vector<model_instance_c*> idle_;
  // During a pass: the next instance the active walk visits, moved on when that one
  // leaves the list, so that an update that destroys or removes it is never followed.
  model_instance_c* cursor_ = nullptr;
  // During the idle slice: removals leave a null slot, swapped out when the slice ends.
  bool idlePass_ = false;
  bool idleHoles_ = false;
};

// Raises the updater's loading depth for the life of the guard (no updater: nothing).
class mi_loading_guard_s {
 public:
  mi_loading_guard_s();
  ~mi_loading_guard_s();
  mi_loading_guard_s(const mi_loading_guard_s&) = delete;
  mi_loading_guard_s& operator=(const mi_loading_guard_s&) = delete;
};
