/*
 * Counts timer records down once per frame and calls back the subscribers of those that ran out.
 * The manager's two arrays own the records; until a record fires it is also linked into its
 * subscriber's list, through which a dying subscriber clears the owner field. An update moves
 * finished records to expired_, makes the calls, sweeps orphans out of active_ and frees the
 * expired records last.
 */
#include "core/timer/timer_manager.h"

#include <new>

#include "core/memory/pools.h"

namespace servlib {

timer_subscriber_c::~timer_subscriber_c() {
  for (timer_record_s* r = first_; r;) {
    timer_record_s* next = r->next;
    r->prev = r->next = nullptr;
    r->owner = nullptr;
    r = next;
  }
  first_ = nullptr;
}

void timer_subscriber_c::link(timer_record_s* r) {
  r->owner = this;
  r->prev = nullptr;
  r->next = first_;
  if (first_) first_->prev = r;
  first_ = r;
}

void timer_subscriber_c::unlink(timer_record_s* r) {
  if (r->prev)
    r->prev->next = r->next;
  else if (first_ == r)
    first_ = r->next;
  if (r->next) r->next->prev = r->prev;
  r->prev = r->next = nullptr;
  r->owner = nullptr;
}

timer_manager_c::timer_manager_c(std::uint32_t activeCapacity, std::uint32_t expiredCapacity)
    : active_(activeCapacity), expired_(expiredCapacity) {}

timer_manager_c::~timer_manager_c() {
  for (timer_record_s* r : active_) destroy(r);
  for (timer_record_s* r : expired_) destroy(r);
  active_.release_storage();
  expired_.release_storage();
}

void timer_manager_c::destroy(timer_record_s* r) {
  // The subscriber is told while the record is still linked and readable; only then is it unlinked
  // and freed. An orphan is freed without a call.
  if (timer_subscriber_c* owner = r->owner) {
    owner->on_timer_destroyed(r);
    owner->unlink(r);
  }
  mem_free_hook(r);
}

void timer_manager_c::remove_swap(ptr_array_c<timer_record_s, ptr_growth::spare32>& a,
                                  std::uint32_t i) {
  // The last record fills the gap, so order is not kept; i must be below the count.
  const std::uint32_t last = a.count() - 1;
  a[i] = a[last];
  a[last] = nullptr;
  a.removeAt(last);
}

void timer_manager_c::destroy_expired() {
  for (timer_record_s* r : expired_) destroy(r);
  expired_.reset_count();
}

void timer_manager_c::set(timer_subscriber_c* subscriber, int id, double remaining) {
  if (!subscriber) return;
  void* mem = mem_alloc_hook(sizeof(timer_record_s));
  if (!mem) return;
  auto* r = new (mem) timer_record_s{id, remaining, nullptr, nullptr, nullptr};
  subscriber->link(r);
  active_.push(r);
}

void timer_manager_c::update(double frameTime) {
  destroy_expired();

  for (std::uint32_t i = 0; i < active_.count();) {
    timer_record_s* r = active_[i];
    if (!r->owner) {
      ++i;
      continue;
    }
    // With 0.5 remaining and frames of 0.25 the value goes 0.25, 0, -0.25, so the third update
    // fires the timer.
    r->remaining -= frameTime;
    if (r->remaining < 0) {
      expired_.push(r);
      // i stays put because another record now sits there. If A, B and C all run out at once, they
      // are called as A, C, B.
      remove_swap(active_, i);
    } else {
      ++i;
    }
  }

  // The records stay in their subscriber's list until just before the call, so a
  // subscriber destroyed by an earlier callback orphans them and is not called.
  for (std::uint32_t i = 0; i < expired_.count(); ++i) {
    timer_record_s* r = expired_[i];
    timer_subscriber_c* owner = r->owner;
    if (!owner) continue;
    // Unlinked before the call because the callback may destroy its own subscriber; owner is not
    // used afterwards.
    owner->unlink(r);
    owner->on_timer(r->id);
  }

  for (std::uint32_t i = 0; i < active_.count();) {
    if (!active_[i]->owner) {
      destroy(active_[i]);
      remove_swap(active_, i);
    } else {
      ++i;
    }
  }

  destroy_expired();
}

void timer_manager_c::cancel(timer_subscriber_c* subscriber, int id) {
  for (std::uint32_t i = 0; i < active_.count(); ++i) {
    timer_record_s* r = active_[i];
    // The test of subscriber keeps a null argument from matching orphans, whose owner is null too.
    if (r->owner == subscriber && r->id == id && subscriber) {
      destroy(r);
      remove_swap(active_, i);
      return;
    }
  }
}

bool timer_manager_c::is_set(timer_subscriber_c* subscriber, int id) const {
  if (!subscriber) return false;
  for (timer_record_s* r : active_)
    if (r->owner == subscriber && r->id == id) return true;
  return false;
}

}  // namespace servlib
