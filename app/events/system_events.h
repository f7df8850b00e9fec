// System-event lists: the 22 lists of hook objects through which window messages, the
// frame and the life-cycle steps of the process reach the components.
//
// A component derives a small receiver class per list it listens on and embeds one
// instance of it; the receiver joins the tail of its list when constructed and leaves
// it when destroyed, so a list runs in creation order. Main thread only.
#pragma once
#include <cstdint>

#include "platform/types.h"

enum sevt_id : int {
  sevt_before_init = 0,
  sevt_init = 1,
  sevt_shutdown = 2,
  sevt_exit = 3,
  sevt_char = 4,
  sevt_activate = 5,
  sevt_command = 6,
  sevt_close_query = 7,
  sevt_close_refused = 8,
  sevt_resized = 9,
  sevt_moved = 10,
  sevt_pump_mouse = 11,
  sevt_pump_key = 12,
  sevt_mouse = 13,
  sevt_key = 14,
  sevt_setcursor = 15,
  sevt_frame = 16,
  sevt_frame_inactive = 17,
  sevt_paint = 18,
  sevt_before_frame = 19,
  sevt_after_frame = 20,
  sevt_any_message = 21,
  sevt_count = 22
};

// Result bits of a receiver, OR-ed over one dispatch.
constexpr std::uint32_t sevt_stop = 1;      // stop / refuse / skip (read by the caller)
constexpr std::uint32_t sevt_remove = 2;    // remove me (the dispatcher calls removed())
constexpr std::uint32_t sevt_consumed = 4;  // key and mouse lists: do not dispatch further

// Event records.
struct sevt_empty_s {};
struct sevt_size_s {
  std::uint32_t width;  // x for sevt_moved
  std::uint32_t height; // y for sevt_moved
};
struct sevt_mouse_s {
  std::uint32_t message;
  std::uint32_t wparam;
  std::int32_t x;  // screen coordinates
  std::int32_t y;
};
struct sevt_key_s {
  plat::WindowHandle window;
  std::uint32_t key;  // key code 0..255
  std::uint8_t down;  // 1 pressed, 0 released
};
struct sevt_paint_s {
  plat::WindowHandle window;
  void* dc;
};
struct sevt_reply_s {
  std::intptr_t result;
  bool handled;
};
struct sevt_message_s {
  std::uint32_t message;
  std::uint32_t wparam;
  std::uint32_t lparam;
  sevt_reply_s* reply;
};

// The record of the events without data (init, shutdown, the frame lists ...).
extern const sevt_empty_s sevt_empty_record;

class system_event_receiver_c {
 public:
  // Appends the receiver at the tail of list `list`.
  explicit system_event_receiver_c(int list);
  // Unlinks it from its list.
  virtual ~system_event_receiver_c();
  system_event_receiver_c(const system_event_receiver_c&) = delete;
  system_event_receiver_c& operator=(const system_event_receiver_c&) = delete;

  // Handles one event; `record` is the list's event record.
  virtual std::uint32_t handle(const void* record) = 0;
  // Called right after handle answered bit 2. The dispatcher does not unlink the
  // receiver: this or the owner does (deleting the receiver here is allowed).
  virtual void removed() = 0;

  int list() const { return list_; }
  system_event_receiver_c* next() const { return next_; }
  system_event_receiver_c* prev() const { return prev_; }
  // Takes the receiver out of its list (also done by the destructor; twice is harmless).
  void unlink();

 private:
  system_event_receiver_c* next_ = nullptr;  // toward the tail
  system_event_receiver_c* prev_ = nullptr;  // toward the head
  int list_;
  bool linked_ = false;
};

// Head of a list (null when empty).
system_event_receiver_c* sevt_list_head(int list);

// The lists-enabled byte: false at load; the entry code sets it as its very first step
// and never clears it. Until then every dispatch calls nobody and answers 0.
bool sevt_lists_enabled();
void sevt_enable_lists(bool enabled = true);

// Dispatches `record` to list `list` and answers the OR of the results (bit 2 taken
// out). The frame lists 16 and 17 are framed by list 19 before (its bit 1 skips the
// frame and its list 20, answering 1) and list 20 after.
std::uint32_t DispatchSystemEvent(int list, const void* record);

// The key code of a keyboard message's lparam: the 7-bit scan code (bits 16..22) with
// the extended-key flag (bit 24) as bit 7.
inline std::uint32_t sevt_key_code(std::intptr_t lparam) {
  const auto l = static_cast<std::uint32_t>(lparam);
  return ((l >> 16) & 0x7F) | (((l >> 24) & 1) << 7);
}
