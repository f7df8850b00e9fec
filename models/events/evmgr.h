// Game events: integer ids carried between model instances. Frame actions raise them
// for everybody or for the instances near a point; event handlers of model descriptions
// subscribe their instance to an id, and may run their actions after a delay. Raising
// only appends to a queue; the application delivers everything queued once per frame
// through fireQueued. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "core/math/vec.h"
#include "core/strings/hash_map.h"
#include "core/strings/safe_ptr.h"
#include "core/util/singleton.h"

class model_instance_c;
class evhandler_c;
class evhandler_gevent_c;

class evmgr_c : public servlib::singleton_c {
 public:
  // One instance listening to one id with its handlers (no repeats).
  struct subscriber_s {
    model_instance_c* instance = nullptr;
    std::vector<evhandler_c*> handlers;
  };
  using records_t = std::vector<subscriber_s>;

  // An event for the instances within radius of a point (20 bytes as queued).
  struct positioned_s {
    float x = 0, y = 0, z = 0;
    float radius = 0;
    int32_t id = 0;
  };
  static_assert(sizeof(positioned_s) == 20);

  // A handler run waiting for its delay; the link reads null once the instance is gone.
  struct timed_s {
    SafePtr<model_instance_c> instance;
    evhandler_c* handler = nullptr;
    int32_t delay = 0;  // ms
  };

  evmgr_c();
  ~evmgr_c() override;
  evmgr_c(const evmgr_c&) = delete;
  evmgr_c& operator=(const evmgr_c&) = delete;

  static evmgr_c* instance();

  // The handler's id gets the instance's record (made when absent) holding the handler once.
  void subscribe(model_instance_c* instance, evhandler_gevent_c* handler);
  // Removes every record of the instance, and every id left without records.
  void unsubscribeAll(model_instance_c* instance);
  // Raises an event for everybody at the next delivery.
  void queue(int32_t id);
  // Raises an event for the instances within radius of the point at the next delivery.
  void queuePositioned(const Vect3f& position, float radius, int32_t id);
  void addTimed(model_instance_c* instance, evhandler_c* handler, int32_t delayMs);

  // Runs every handler of every record of the id, records and handlers in order.
  void fire(int32_t id);
  // The same for the records whose instance stands within the event's radius.
  void fireNear(const positioned_s& event);
  // Delivers what was queued when it starts (an event raised meanwhile waits for the
  // next frame), then counts the timed entries down by the frame time and runs those due.
  void fireQueued();

  const HashMap<int32_t, records_t>& subscriptions() const { return subscriptions_; }
  const std::vector<int32_t>& queuedIds() const { return queuedIds_; }
  const std::vector<positioned_s>& queuedPositioned() const { return queuedPositioned_; }
  const std::vector<timed_s>& timed() const { return timed_; }

 private:
  void deliver(int32_t id, const positioned_s* near);
  bool still_subscribed(int32_t id, model_instance_c* instance, evhandler_c* handler) const;
  void run_timed();

  HashMap<int32_t, records_t> subscriptions_;
  std::vector<int32_t> queuedIds_;
  std::vector<positioned_s> queuedPositioned_;
  std::vector<timed_s> timed_;
  // Counts subscription changes, so that a walk knows whether its copy may be stale.
  uint64_t changes_ = 0;
};
