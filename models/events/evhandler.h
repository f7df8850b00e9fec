// Model event handlers as the game-event manager sees them: a list of frame actions run
// on an instance when the handler fires, at once or after a random delay. Handlers
// belong to their model description and are shared by its instances. Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "models/anim/animation.h"

class model_instance_c;

class evhandler_c {
 public:
  evhandler_c() = default;
  evhandler_c(const evhandler_c&) = delete;
  evhandler_c& operator=(const evhandler_c&) = delete;
  virtual ~evhandler_c() = default;

  // With a delay ("d2" not 0) and not immediate: queues itself in the event manager for
  // d1 + a random [0, d2 - d1] ms when that is above 0. Otherwise runs its actions in
  // order on the instance, outside any running animation.
  void fire(model_instance_c& instance, bool immediate);

  std::vector<std::unique_ptr<aact_c>> actions;
  uint32_t d1 = 0;  // shortest delay, ms
  uint32_t d2 = 0;  // longest delay, ms; 0 runs at once
};

// A handler that listens to one game event.
class evhandler_gevent_c : public evhandler_c {
 public:
  int32_t g = 0;  // the game event id
};
