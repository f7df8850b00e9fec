// Frame timers: a timer manager counts its timers down once per frame and calls their
// subscriber back when one runs out.
//
// A subscriber keeps a list of its running timer records; destroying the subscriber
// orphans them (the next update sweeps them without calling anyone). The manager runs
// on the main thread only and has no lock.
#pragma once
#include <cstdint>

#include "core/strings/ptr_array.h"

namespace servlib {

class timer_subscriber_c;
class timer_manager_c;

// One timer, allocated through the library's allocate hook.
struct timer_record_s {
  std::int32_t id;
  double remaining;  // in the unit of the frame time passed to update
  timer_record_s* prev;
  timer_record_s* next;
  timer_subscriber_c* owner;  // null once the record is unlinked or its subscriber is gone
};

class timer_subscriber_c {
 public:
  timer_subscriber_c() = default;
  timer_subscriber_c(const timer_subscriber_c&) = delete;
  timer_subscriber_c& operator=(const timer_subscriber_c&) = delete;
  // Orphans every record still in the list.
  virtual ~timer_subscriber_c();

  // Spare hook; empty here.
  virtual void on_timer_hook() {}
  // Called when one of its records is destroyed while still linked (cancel, destruction
  // of the manager).
  virtual void on_timer_destroyed(timer_record_s* /*record*/) {}
  // A timer ran out.
  virtual void on_timer(int id) = 0;

  timer_record_s* first_timer() const { return first_; }

 private:
  friend class timer_manager_c;
  void link(timer_record_s* r);
  void unlink(timer_record_s* r);

  timer_record_s* first_ = nullptr;
};

class timer_manager_c {
 public:
  explicit timer_manager_c(std::uint32_t activeCapacity = 32, std::uint32_t expiredCapacity = 32);
  // Destroys every record of both lists.
  ~timer_manager_c();
  timer_manager_c(const timer_manager_c&) = delete;
  timer_manager_c& operator=(const timer_manager_c&) = delete;

  // Starts a timer of the subscriber that runs out once more than `remaining` has passed.
  // Another timer with the same id is not touched (cancel removes the first of them).
  void set(timer_subscriber_c* subscriber, int id, double remaining);

  // Counts every running timer down by frameTime and calls on_timer for those that went
  // below zero (exactly zero still waits), in the order they ran out. Callbacks may set
  // and cancel timers and destroy subscribers; a subscriber destroyed during the update
  // is not called any more.
  void update(double frameTime);

  // Destroys the first running timer with that subscriber and id; nothing when none.
  void cancel(timer_subscriber_c* subscriber, int id);
  bool is_set(timer_subscriber_c* subscriber, int id) const;

  std::uint32_t active_count() const { return active_.count(); }

 private:
  static void destroy(timer_record_s* r);
  static void remove_swap(ptr_array_c<timer_record_s, ptr_growth::spare32>& a, std::uint32_t i);
  void destroy_expired();

  ptr_array_c<timer_record_s, ptr_growth::spare32> active_;
  ptr_array_c<timer_record_s, ptr_growth::spare32> expired_;
};

}  // namespace servlib
