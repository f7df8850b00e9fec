// Model event handlers: a list of frame actions run on an instance when the handler
// fires, at once or after a random delay. A radius handler ('r') fires when an entity
// comes within (or, with a negative radius, leaves) a distance of the instance; a
// game-event handler ('g') fires when its game event is raised for the instance. Handlers
// belong to their model description ("evhs" of the model record) and are shared by its
// instances; each instance attaches them when its model is set. Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/storage/storage.h"
#include "models/anim/animation.h"

class model_instance_c;

class evhandler_c {
 public:
  evhandler_c() { actions.reserve(2); }
  evhandler_c(const evhandler_c&) = delete;
  evhandler_c& operator=(const evhandler_c&) = delete;
  virtual ~evhandler_c() = default;

  // "r" or "g".
  virtual const char* type_letter() const = 0;
  // Registers the handler for the instance.
  virtual void attach(model_instance_c& instance) = 0;
  // Reads "act" (replacing the actions), "d1" and "d2".
  virtual void load(const servlib::storage_folder_c& folder);

  // With a delay ("d2" not 0) and not immediate: queues itself in the event manager for
  // a random time between "d1" and "d2" ms (either way round) when that is above 0.
  // Otherwise runs its actions in order on the instance, outside any running animation.
  void fire(model_instance_c& instance, bool immediate);
  // The delay of a firing: lo + a uniform draw of [0, hi - lo], lo and hi the smaller
  // and the larger of "d1" and "d2", at most the largest signed 32-bit value.
  int32_t draw_delay() const;

  std::vector<std::unique_ptr<aact_c>> actions;
  uint32_t d1 = 0;  // shortest delay, ms
  uint32_t d2 = 0;  // longest delay, ms; 0 runs at once
};

// Fires while something is within its radius of the instance: a positive radius on
// entering, a negative one on leaving (its absolute value is the distance).
class evhandler_inradius_c : public evhandler_c {
 public:
  const char* type_letter() const override { return "r"; }
  void attach(model_instance_c& instance) override;
  void load(const servlib::storage_folder_c& folder) override;

  float r = 5.0f;
};

// A handler that listens to one game event.
class evhandler_gevent_c : public evhandler_c {
 public:
  const char* type_letter() const override { return "g"; }
  void attach(model_instance_c& instance) override;
  void load(const servlib::storage_folder_c& folder) override;

  int32_t g = 0;  // the game event id
};

// Replaces the list by the handlers of the folder ("evhs"; null: none): the old ones go
// last to first, then every child folder whose name starts with 'r' or 'g' becomes a
// handler of that kind, in order; other children are skipped.
void LoadEventHandlers(const servlib::storage_folder_c* evhs, std::vector<std::unique_ptr<evhandler_c>>& handlers);
