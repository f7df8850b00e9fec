// The input module: turns key and mouse-button transitions into the state changes of
// 54 named game actions and queues an event each time an action becomes active or
// inactive; once per frame the queued events go out on the message bus as message 3.
//
// Each action has a primary and a secondary binding: one key plus up to three modifier
// keys. A record per binding and per modifier is linked into the list of its key code;
// a key event visits the list of its code and then the list of its generic code (either
// Alt, Ctrl, Shift, Windows or Enter key), so a binding on a generic code reacts to
// both physical keys. Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "app/events/system_events.h"
#include "app/modules/module.h"
#include "platform/types.h"

// Key codes: keyboard keys are the scan code with bit 7 for extended keys; these are
// the module's own.
enum input_key : int {
  key_esc = 1,
  key_enter = 28,
  key_lctrl = 29,
  key_lshift = 42,
  key_rshift = 54,
  key_lalt = 56,
  key_space = 57,
  key_pad_enter = 156,
  key_rctrl = 157,
  key_print_screen = 183,
  key_ralt = 184,
  key_lwin = 219,
  key_rwin = 220,
  key_mouse_left = 230,
  key_mouse_right = 231,
  key_mouse_middle = 232,
  key_mouse_4 = 233,
  key_mouse_5 = 234,
  key_wheel_up = 236,
  key_wheel_down = 237,
  key_alt = 238,
  key_ctrl = 239,
  key_win = 241,
  key_any_enter = 242,
  key_shift = 249,
};

enum input_action : int {
  G_CAM_GAME_NORTH = 0,
  G_CAM_GAME_ROTATE,
  G_CAM_GAME_NOLIMIT,
  G_PL_LMB,
  G_PL_RMB,
  G_PL_ROTLEFT,
  G_PL_ROTRITE,
  G_PL_PICK_ITEM,
  G_PL_SKILL1,  // .. G_PL_SKILL24 = 31
  G_PL_SKILL13 = G_PL_SKILL1 + 12,
  G_PL_SKILL24 = G_PL_SKILL1 + 23,
  G_PL_SKILL_REST,
  G_PL_TOGGLE_UI,
  G_PL_TOGGLE_BAG,
  G_PL_TOGGLE_EQUIP,
  G_PL_TOGGLE_ABILITIES,
  G_PL_TOGGLE_MAP,
  G_PL_TOGGLE_PVP,
  G_PL_TOGGLE_OPTIONS,
  G_PL_TOGGLE_GUILD,
  G_PL_TOGGLE_BUDDY,
  G_PL_TOGGLE_SHOP,
  G_PL_ESCAPE,
  G_PL_RESET_TARGET,
  G_PL_ENTER,
  G_FULLSCREEN,
  G_CHATTYPE,
  A_SCREENSHOT,
  A_SEND_BUG,
  G_MOVE_TO_CURSOR,
  G_RESURRECT,
  G_ITEM_SHOP,
  G_DBG_SHOW_STATS_PLAYERS,
  input_action_count
};
static_assert(input_action_count == 54);

// The payload of bus message 3.
struct input_event_s {
  std::int32_t action;
  std::uint8_t state;  // 1 became active, 0 became inactive
};

// One binding or modifier record.
struct input_binding_s {
  input_binding_s* prev;
  input_binding_s* next;
  // Binding record: the action 0..53. Modifier record: the index of its binding record
  // (0..53 primary, 54..107 secondary).
  std::int32_t number;
  std::uint32_t flags;
};

// Bits of input_binding_s::flags.
constexpr std::uint32_t ib_key_mask = 0xFF;         // key code of the list it is in
constexpr std::uint32_t ib_mod_count_shift = 8;     // binding: modifier count (2 bits)
constexpr std::uint32_t ib_mod_count_mask = 0x300;
constexpr std::uint32_t ib_held = 0x400;
constexpr std::uint32_t ib_slot1 = 0x800;           // .. slot 3 = 0x2000
constexpr std::uint32_t ib_slots = 0x3800;
constexpr std::uint32_t ib_enabled = 0x4000;
constexpr std::uint32_t ib_was_active = 0x8000;     // binding: active before the key event
constexpr std::uint32_t ib_reported = 0x20000;      // primary: change reported in this event

class module_input_c : public basemodule_c {
 public:
  static constexpr int module_id = 4;
  static constexpr int binding_count = input_action_count * 2;
  static constexpr int ring_size = 32;

  // Builds the default bindings and registers the receivers (lists 14, 13, 5, 19).
  module_input_c();
  ~module_input_c() override;

  // The live module, or null.
  static module_input_c* instance();

  static const char* action_name(int action);
  static int generic_key(int code);
  static int modifier_order(int code);

  // List 14: a key transition. 1 = the interceptor took the key, 4 = an action changed.
  std::uint32_t key_event(const sevt_key_s& key);
  // List 13: mouse buttons and the wheel as key transitions of the module's codes.
  std::uint32_t mouse_event(const sevt_mouse_s& mouse);
  // Sends the queued events as bus message 3; true means that the frame is skipped.
  bool drain_events();
  // Releases every held key (the window became inactive).
  void release_all();
  // List 19: checks one key code for a release the window never saw; mouse delta.
  void before_frame();

  void set_binding(int key, int action, int which, int m1, int m2, int m3);
  bool get_binding(int which, int action, int& key, int& m1, int& m2, int& m3) const;
  void unbind(int action, int which);
  bool is_bound(int action, int which) const;
  // Enables or disables both bindings of every "G_" action.
  void enable_action(bool enabled);
  bool is_action_active(int action) const;

  // Chord capture: begin_capture clears the captured keys and installs capture_key as
  // the interceptor; get_captured_chord answers once the capture has ended.
  using interceptor_fn = bool (*)(void* object, int key, bool down);
  void set_interceptor(void* object, interceptor_fn fn);
  bool capturing() const { return interceptor_ != nullptr; }
  void begin_capture();
  bool capture_key(int key, bool down);
  bool get_captured_chord(int& k1, int& k2, int& k3, int& k4) const;

  // The interface cursor position read by before_frame (window pixels).
  using cursor_fn = plat::Point (*)();
  void set_cursor_source(cursor_fn fn) { cursor_ = fn; }

  int mouse_dx() const { return mouse_dx_; }
  int mouse_dy() const { return mouse_dy_; }
  int pending_events() const { return (write_ - read_ + ring_size) % ring_size; }
  const input_binding_s& binding(int index) const { return bindings_[index]; }
  const input_binding_s* key_list(int code) const { return lists_[code & 0xFF].head; }
  int virtual_key(int code) const { return vk_[code & 0xFF]; }

 private:
  struct key_list_s {
    input_binding_s* head = nullptr;
    input_binding_s* tail = nullptr;
  };
  struct kbd_receiver : system_event_receiver_c {
    explicit kbd_receiver(module_input_c* m) : system_event_receiver_c(sevt_key), owner(m) {}
    std::uint32_t handle(const void* record) override;
    void removed() override {}
    module_input_c* owner;
  };
  struct mouse_receiver : system_event_receiver_c {
    explicit mouse_receiver(module_input_c* m) : system_event_receiver_c(sevt_mouse), owner(m) {}
    std::uint32_t handle(const void* record) override;
    void removed() override {}
    module_input_c* owner;
  };
  struct activate_receiver : system_event_receiver_c {
    explicit activate_receiver(module_input_c* m) : system_event_receiver_c(sevt_activate), owner(m) {}
    std::uint32_t handle(const void* record) override;
    void removed() override {}
    module_input_c* owner;
  };
  struct before_frame_receiver : system_event_receiver_c {
    explicit before_frame_receiver(module_input_c* m) : system_event_receiver_c(sevt_before_frame), owner(m) {}
    std::uint32_t handle(const void* record) override;
    void removed() override {}
    module_input_c* owner;
  };

  bool is_binding(const input_binding_s* r) const { return r >= bindings_ && r < bindings_ + binding_count; }
  input_binding_s& binding_of(input_binding_s* r) { return is_binding(r) ? *r : bindings_[r->number]; }
  void link(input_binding_s* r, int code);
  void unlink(input_binding_s* r, int code);
  void refresh_key_codes();
  void push_event(int action, bool active);
  void release_key(int code);
  void release_action_keys(int action);

  kbd_receiver kbd_{this};
  mouse_receiver mouse_{this};
  activate_receiver act_{this};
  before_frame_receiver bfr_{this};

  input_binding_s bindings_[binding_count];
  key_list_s lists_[256];
  std::vector<std::unique_ptr<input_binding_s>> modifiers_;
  std::uint8_t vk_[256];

  std::uint8_t stuck_counter_ = 0;
  int mouse_x_ = 0, mouse_y_ = 0, prev_x_ = 0, prev_y_ = 0, mouse_dx_ = 0, mouse_dy_ = 0;

  input_event_s ring_[ring_size] = {};
  int read_ = 0;
  int write_ = 0;
  std::vector<int> consumed_;

  int captured_[4] = {};
  int captured_count_ = 0;
  void* interceptor_object_ = nullptr;
  interceptor_fn interceptor_ = nullptr;
  cursor_fn cursor_ = nullptr;
};
