/*
 * Keeps one doubly linked receiver list per message id and walks it in registration order on a
 * send. A receiver links itself in its constructor, so the bus must exist first; one created
 * without a bus or with an id out of range stays unlinked. Delayed messages wait in a table whose
 * index is also the timer index: send_delayed arms the timer, pump runs the timers and on_timer
 * delivers through send.
 */
#include "app/modules/messenger.h"

namespace {
gmessenger_c* g_bus = nullptr;
}

gmessage_receiver_c::gmessage_receiver_c(int id) : id_(id) {
  gmessenger_c* bus = g_bus;
  if (!bus || id < 0 || id >= gmsg_count) return;
  gmessenger_c::list_s& l = bus->lists_[id];
  prev_ = l.tail;
  if (l.tail)
    l.tail->next_ = this;
  else
    l.head = this;
  l.tail = this;
  bus_ = bus;
}

gmessage_receiver_c::~gmessage_receiver_c() { unlink(); }

void gmessage_receiver_c::unlink() {
  if (!bus_) return;
  gmessenger_c::list_s& l = bus_->lists_[id_];
  if (prev_)
    prev_->next_ = next_;
  else
    l.head = next_;
  if (next_)
    next_->prev_ = prev_;
  else
    l.tail = prev_;
  prev_ = next_ = nullptr;
  bus_ = nullptr;
}

gmessenger_c::gmessenger_c() {
  if (!g_bus) g_bus = this;
}

gmessenger_c::~gmessenger_c() {
  for (list_s& l : lists_) {
    for (gmessage_receiver_c* r = l.head; r;) {
      gmessage_receiver_c* next = r->next_;
      r->prev_ = r->next_ = nullptr;
      r->bus_ = nullptr;
      r = next;
    }
    l.head = l.tail = nullptr;
  }
  if (g_bus == this) g_bus = nullptr;
  // The timer manager member goes next; this subscriber's base orphans what is left.
}

gmessenger_c* gmessenger_c::instance() { return g_bus; }

std::uint32_t gmessenger_c::send(int id, std::uint32_t* outFlags, gmessage_param_s& param) {
  std::uint32_t flags = 0;
  if (id >= 0 && id < gmsg_count) {
    for (gmessage_receiver_c* r = lists_[id].head; r;) {
      const std::uint32_t result = r->handle(param);
      flags |= result;
      // Read after handle, so a receiver linked during the call is still reached, and before
      // removed(), which may delete r.
      gmessage_receiver_c* next = r->next_;
      if (result & gmsg_remove) {
        r->removed();
        flags &= ~gmsg_remove;
      }
      if (flags & gmsg_break) {
        flags &= ~gmsg_break;
        break;
      }
      r = next;
    }
  }
  if (outFlags) *outFlags = flags;
  return flags;
}

bool gmessenger_c::send_delayed(int id, const gmessage_param_s& param, double seconds) {
  if (id < 0 || id >= gmsg_count) return false;
  std::size_t index = 0;
  while (index < delayed_.size() && delayed_[index].id != gmsg_count) ++index;
  if (index == delayed_.size()) delayed_.push_back(delayed_s{});
  delayed_[index].param = param;
  delayed_[index].id = std::uint32_t(id);
  timers_.set(this, int(index), seconds);
  return true;
}

void gmessenger_c::on_timer(int index) {
  if (index < 0 || std::size_t(index) >= delayed_.size() || delayed_[index].id >= gmsg_count) return;
  // A copy: receivers may queue more delayed messages, which can grow the table.
  delayed_s record = delayed_[index];
  send(int(record.id), nullptr, record.param);
  // Freed only after delivery: while the record is still taken, a receiver's send_delayed picks
  // another index, whose timer the cancel below leaves alone.
  delayed_[index].id = gmsg_count;
  timers_.cancel(this, index);
}

void gmessenger_c::pump(double frameSeconds) {
  timers_.update(frameSeconds);
  if (delayed_.empty()) return;
  // Checks one record per call, in rotation: with 3 records sweep_ goes 1, 2, 0. The empty check
  // above keeps the modulo from dividing by zero.
  sweep_ = (sweep_ + 1) % delayed_.size();
  if (delayed_[sweep_].id < gmsg_count && !timers_.is_set(this, int(sweep_))) delayed_[sweep_].id = gmsg_count;
}

std::size_t gmessenger_c::delayed_pending() const {
  std::size_t n = 0;
  for (const delayed_s& d : delayed_) n += d.id < gmsg_count;
  return n;
}
