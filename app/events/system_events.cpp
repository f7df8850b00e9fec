/*
 * Runs system events through doubly linked lists of receivers, one head and tail pair per list
 * number. Constructors append and destructors unlink in constant time; DispatchSystemEvent walks a
 * list from its head, hands each receiver the same record and gathers the result bits. The links
 * live inside the receivers, so the lists allocate nothing.
 */
#include "app/events/system_events.h"

namespace {

struct sevt_list_s {
  system_event_receiver_c* head;
  system_event_receiver_c* tail;
};

// Zero-initialised data: usable before any constructor of the program runs, since
// receivers of static objects may register at any point of start-up.
sevt_list_s g_lists[sevt_count];
bool g_lists_enabled;

bool valid_list(int list) { return list >= 0 && list < sevt_count; }

std::uint32_t walk(int list, const void* record) {
  std::uint32_t flags = 0;
  for (system_event_receiver_c* r = g_lists[list].head; r;) {
    const std::uint32_t result = r->handle(record);
    // Read after handle: it may have linked or unlinked others; removed() may delete r.
    system_event_receiver_c* next = r->next();
    flags |= result;
    // The bits are OR-ed over the whole walk, so the remove bit has to be cleared here; otherwise
    // each later receiver would get removed() as well.
    if (flags & sevt_remove) {
      r->removed();
      flags &= ~sevt_remove;
    }
    r = next;
  }
  return flags;
}

}  // namespace

const sevt_empty_s sevt_empty_record{};

system_event_receiver_c::system_event_receiver_c(int list) : list_(list) {
  // A receiver with an unknown list number stays unlinked, and unlink then returns at once.
  if (!valid_list(list)) return;
  sevt_list_s& l = g_lists[list];
  prev_ = l.tail;
  if (l.tail)
    l.tail->next_ = this;
  else
    l.head = this;
  l.tail = this;
  linked_ = true;
}

system_event_receiver_c::~system_event_receiver_c() { unlink(); }

void system_event_receiver_c::unlink() {
  if (!linked_) return;
  sevt_list_s& l = g_lists[list_];
  if (prev_)
    prev_->next_ = next_;
  else
    l.head = next_;
  if (next_)
    next_->prev_ = prev_;
  else
    l.tail = prev_;
  next_ = prev_ = nullptr;
  linked_ = false;
}

system_event_receiver_c* sevt_list_head(int list) { return valid_list(list) ? g_lists[list].head : nullptr; }

bool sevt_lists_enabled() { return g_lists_enabled; }
void sevt_enable_lists(bool enabled) { g_lists_enabled = enabled; }

std::uint32_t DispatchSystemEvent(int list, const void* record) {
  if (!g_lists_enabled || !valid_list(list)) return 0;
  const bool frame = list == sevt_frame || list == sevt_frame_inactive;
  // Lists 19 and 20 are not frame lists themselves, so this recursion goes one level deep.
  if (frame && (DispatchSystemEvent(sevt_before_frame, record) & sevt_stop)) return sevt_stop;
  const std::uint32_t flags = walk(list, record);
  if (frame) DispatchSystemEvent(sevt_after_frame, record);
  return flags;
}
