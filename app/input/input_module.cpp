/*
 * Turns key and mouse-button events into named game actions through rebindable chords. Each action
 * has two binding records, and every chord modifier has a record of its own; a record sits in the
 * list of the key code it waits for, so an event visits only the records of its key and of that
 * key's generic code. key_event updates the held and slot bits and queues an action's change of
 * state in a ring, which drain_events later sends over the messenger. before_frame and release_all
 * feed in releases that no message brought, through the same path as real ones.
 */
#include "app/input/input_module.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/modules/messenger.h"
#include "app/events/input_services.h"
#include "platform/window.h"

namespace {

module_input_c* g_input = nullptr;

// Indexed by action number, so the order has to follow the action constants. The prefix matters
// too: enable_action switches the names that begin with G_ and leaves the A_ ones as they are.
const char* const kActionNames[input_action_count] = {
    "G_CAM_GAME_NORTH", "G_CAM_GAME_ROTATE", "G_CAM_GAME_NOLIMIT", "G_PL_LMB", "G_PL_RMB", "G_PL_ROTLEFT",
    "G_PL_ROTRITE", "G_PL_PICK_ITEM", "G_PL_SKILL1", "G_PL_SKILL2", "G_PL_SKILL3", "G_PL_SKILL4", "G_PL_SKILL5",
    "G_PL_SKILL6", "G_PL_SKILL7", "G_PL_SKILL8", "G_PL_SKILL9", "G_PL_SKILL10", "G_PL_SKILL11", "G_PL_SKILL12",
    "G_PL_SKILL13", "G_PL_SKILL14", "G_PL_SKILL15", "G_PL_SKILL16", "G_PL_SKILL17", "G_PL_SKILL18",
    "G_PL_SKILL19", "G_PL_SKILL20", "G_PL_SKILL21", "G_PL_SKILL22", "G_PL_SKILL23", "G_PL_SKILL24",
    "G_PL_SKILL_REST", "G_PL_TOGGLE_UI", "G_PL_TOGGLE_BAG", "G_PL_TOGGLE_EQUIP", "G_PL_TOGGLE_ABILITIES",
    "G_PL_TOGGLE_MAP", "G_PL_TOGGLE_PVP", "G_PL_TOGGLE_OPTIONS", "G_PL_TOGGLE_GUILD", "G_PL_TOGGLE_BUDDY",
    "G_PL_TOGGLE_SHOP", "G_PL_ESCAPE", "G_PL_RESET_TARGET", "G_PL_ENTER", "G_FULLSCREEN", "G_CHATTYPE",
    "A_SCREENSHOT", "A_SEND_BUG", "G_MOVE_TO_CURSOR", "G_RESURRECT", "G_ITEM_SHOP",
    "G_DBG_SHOW_STATS_PLAYERS"};

// Scan codes of the keys the default bindings use.
enum : int {
  sc_tab = 15, sc_q = 16, sc_e = 18, sc_r = 19, sc_o = 24, sc_p = 25, sc_a = 30, sc_s = 31, sc_d = 32,
  sc_f = 33, sc_g = 34, sc_k = 37, sc_tilde = 41, sc_z = 44, sc_c = 46, sc_b = 48, sc_i = 23, sc_m = 50,
  sc_f3 = 61, sc_f10 = 68, sc_insert = 210
};

struct default_binding_s {
  int action;
  int which;
  int key, m1, m2, m3;
};

// Several actions may share a key. F alone is G_PL_TOGGLE_BUDDY, while F with C and F10 is
// G_CAM_GAME_NOLIMIT; is_action_active lets the longer chord win. A modifier can be an ordinary
// key, as C and F10 are here.
const default_binding_s kDefaults[] = {
    {G_CAM_GAME_NORTH, 0, key_mouse_middle, 0, 0, 0},
    {G_CAM_GAME_ROTATE, 0, key_mouse_right, 0, 0, 0},
    {G_CAM_GAME_NOLIMIT, 0, sc_f, sc_c, sc_f10, 0},
    {G_PL_LMB, 0, key_mouse_left, 0, 0, 0},
    {G_PL_RMB, 0, key_mouse_right, 0, 0, 0},
    {G_PL_ROTLEFT, 0, sc_a, 0, 0, 0},
    {G_PL_ROTRITE, 0, sc_d, 0, 0, 0},
    {G_PL_PICK_ITEM, 0, key_space, 0, 0, 0},
    {G_PL_PICK_ITEM, 1, sc_z, 0, 0, 0},
    {G_PL_SKILL_REST, 0, sc_insert, 0, 0, 0},
    {G_PL_TOGGLE_UI, 0, key_space, key_ctrl, key_shift, 0},
    {G_PL_TOGGLE_UI, 1, sc_z, key_alt, 0, 0},
    {G_PL_TOGGLE_BAG, 0, sc_b, 0, 0, 0},
    {G_PL_TOGGLE_BAG, 1, sc_i, 0, 0, 0},
    {G_PL_TOGGLE_EQUIP, 0, sc_c, 0, 0, 0},
    {G_PL_TOGGLE_ABILITIES, 0, sc_k, 0, 0, 0},
    {G_PL_TOGGLE_MAP, 0, sc_m, 0, 0, 0},
    {G_PL_TOGGLE_MAP, 1, sc_q, 0, 0, 0},
    {G_PL_TOGGLE_PVP, 0, sc_p, 0, 0, 0},
    {G_PL_TOGGLE_OPTIONS, 0, sc_o, 0, 0, 0},
    {G_PL_TOGGLE_GUILD, 0, sc_g, 0, 0, 0},
    {G_PL_TOGGLE_BUDDY, 0, sc_f, 0, 0, 0},
    {G_PL_TOGGLE_SHOP, 0, sc_s, 0, 0, 0},
    {G_PL_ESCAPE, 0, key_esc, 0, 0, 0},
    {G_PL_RESET_TARGET, 0, sc_tilde, 0, 0, 0},
    {G_PL_ENTER, 0, key_any_enter, 0, 0, 0},
    {G_FULLSCREEN, 0, key_enter, key_alt, 0, 0},
    {G_CHATTYPE, 0, sc_tab, key_ctrl, 0, 0},
    {A_SCREENSHOT, 0, key_print_screen, 0, 0, 0},
    {A_SEND_BUG, 0, sc_e, key_alt, 0, 0},
    {G_MOVE_TO_CURSOR, 0, sc_q, key_ctrl, 0, 0},
    {G_RESURRECT, 0, sc_r, key_ctrl, 0, 0},
    {G_ITEM_SHOP, 0, sc_s, key_ctrl, 0, 0},
    {G_DBG_SHOW_STATS_PLAYERS, 0, sc_f3, key_lctrl, 0, 0},
};

// Virtual key of each key code on a US layout (0: not checked).
void build_virtual_keys(std::uint8_t (&vk)[256]) {
  // Codes left at 0, such as 28 for Enter and 183 for Print Screen, are passed over by
  // before_frame's check for stuck keys.
  std::memset(vk, 0, sizeof vk);
  namespace v = vkey;
  vk[1] = v::escape;
  for (int i = 0; i < 9; ++i) vk[2 + i] = std::uint8_t('1' + i);
  vk[11] = '0';
  vk[12] = v::oem_minus;
  vk[13] = v::oem_plus;
  vk[14] = v::back;
  vk[15] = v::tab;
  const char row1[] = "QWERTYUIOP";
  for (int i = 0; i < 10; ++i) vk[16 + i] = std::uint8_t(row1[i]);
  vk[26] = v::oem_4;
  vk[27] = v::oem_6;
  vk[29] = v::lcontrol;
  const char row2[] = "ASDFGHJKL";
  for (int i = 0; i < 9; ++i) vk[30 + i] = std::uint8_t(row2[i]);
  vk[39] = v::oem_1;
  vk[40] = v::oem_7;
  vk[41] = v::oem_3;
  vk[42] = v::lshift;
  vk[43] = v::oem_5;
  const char row3[] = "ZXCVBNM";
  for (int i = 0; i < 7; ++i) vk[44 + i] = std::uint8_t(row3[i]);
  vk[51] = v::oem_comma;
  vk[52] = v::oem_period;
  vk[53] = v::oem_2;
  vk[54] = v::rshift;
  vk[55] = v::multiply;
  vk[56] = v::lmenu;
  vk[57] = v::space;
  vk[58] = v::capital;
  for (int i = 0; i < 10; ++i) vk[59 + i] = std::uint8_t(v::f1 + i);
  vk[69] = v::pause;
  vk[70] = v::scroll;
  vk[71] = v::numpad0 + 7;
  vk[72] = v::numpad0 + 8;
  vk[73] = v::numpad0 + 9;
  vk[74] = v::subtract;
  vk[75] = v::numpad0 + 4;
  vk[76] = v::numpad0 + 5;
  vk[77] = v::numpad0 + 6;
  vk[78] = v::add;
  vk[79] = v::numpad0 + 1;
  vk[80] = v::numpad0 + 2;
  vk[81] = v::numpad0 + 3;
  vk[82] = v::numpad0;
  vk[83] = v::decimal;
  vk[86] = v::oem_102;
  vk[87] = v::f1 + 10;
  vk[88] = v::f1 + 11;
  vk[157] = v::rcontrol;
  vk[181] = v::divide;
  vk[184] = v::rmenu;
  vk[197] = v::numlock;
  vk[199] = v::home;
  vk[200] = v::up;
  vk[201] = v::prior;
  vk[203] = v::left;
  vk[205] = v::right;
  vk[207] = v::end;
  vk[208] = v::down;
  vk[209] = v::next;
  vk[210] = v::insert;
  vk[211] = v::del;
  vk[219] = v::lwin;
  vk[220] = v::rwin;
  vk[221] = v::apps;
  vk[230] = v::lbutton;
  vk[231] = v::rbutton;
  vk[232] = v::mbutton;
  vk[233] = v::xbutton1;
  vk[234] = v::xbutton2;
}

// A binding is satisfied when it is enabled, its own key is held and all three slot bits are set.
// A slot with no modifier is set from the start; a used one follows its modifier's key.
constexpr std::uint32_t kActiveMask = ib_enabled | ib_held | ib_slots;

bool fully_satisfied(const input_binding_s& r) { return (r.flags & kActiveMask) == kActiveMask; }
int mod_count(const input_binding_s& r) { return int((r.flags & ib_mod_count_mask) >> ib_mod_count_shift); }

bool capture_thunk(void* object, int key, bool down) {
  return static_cast<module_input_c*>(object)->capture_key(key, down);
}

}  // namespace

// --- receivers ---------------------------------------------------------------------

std::uint32_t module_input_c::kbd_receiver::handle(const void* record) {
  return owner->key_event(*static_cast<const sevt_key_s*>(record));
}
std::uint32_t module_input_c::mouse_receiver::handle(const void* record) {
  return owner->mouse_event(*static_cast<const sevt_mouse_s*>(record));
}
std::uint32_t module_input_c::activate_receiver::handle(const void* record) {
  // A key released while another window is active sends its key-up there, so a record starting
  // with 0 lets go of the held keys here.
  if (*static_cast<const std::uint8_t*>(record) == 0) owner->release_all();
  return 0;
}
std::uint32_t module_input_c::before_frame_receiver::handle(const void*) {
  owner->before_frame();
  return 0;
}

// --- construction --------------------------------------------------------------------

module_input_c::module_input_c() : basemodule_c(module_id) {
  // The record index is action + which * input_action_count, so the remainder gives each record
  // its action. All slots start set, since no modifier is bound yet.
  for (int i = 0; i < binding_count; ++i)
    bindings_[i] = input_binding_s{nullptr, nullptr, i % input_action_count, ib_enabled | ib_slots};
  build_virtual_keys(vk_);
  // Codes 2 to 13 are the keys 1 to 9, 0, - and =. Each gets two skills: key 1 is G_PL_SKILL1
  // alone and G_PL_SKILL13 with Alt.
  for (int i = 0; i < 12; ++i) {
    set_binding(2 + i, G_PL_SKILL1 + i, 0, 0, 0, 0);
    set_binding(2 + i, G_PL_SKILL13 + i, 0, key_alt, 0, 0);
  }
  for (const default_binding_s& d : kDefaults) set_binding(d.key, d.action, d.which, d.m1, d.m2, d.m3);
  // The first module built becomes the instance; a later one leaves it alone, and the destructor
  // clears it only for its own object.
  if (!g_input) g_input = this;
}

module_input_c::~module_input_c() {
  if (g_input == this) g_input = nullptr;
}

module_input_c* module_input_c::instance() { return g_input; }

const char* module_input_c::action_name(int action) {
  return (action >= 1 && action < input_action_count) ? kActionNames[action] : kActionNames[0];
}

// Maps left and right variants to one shared code, so a binding on key_ctrl answers to either Ctrl
// key. Any other code comes back unchanged, which tells key_event that there is no second list to
// visit.
int module_input_c::generic_key(int code) {
  switch (code) {
    case key_enter:
    case key_pad_enter:
      return key_any_enter;
    case key_lctrl:
    case key_rctrl:
      return key_ctrl;
    case key_lshift:
    case key_rshift:
      return key_shift;
    case key_lalt:
    case key_ralt:
      return key_alt;
    case key_lwin:
    case key_rwin:
      return key_win;
    default:
      return code;
  }
}

// Ranks the modifiers 12 to 23, with Ctrl before Alt, Shift and Win; 0 means not a modifier. Left
// Ctrl gives 12, key_shift 20.
int module_input_c::modifier_order(int code) {
  static const int kOrder[] = {key_lctrl, key_rctrl, key_ctrl,   key_lalt, key_ralt, key_alt,
                               key_lshift, key_rshift, key_shift, key_lwin, key_rwin, key_win};
  for (int i = 0; i < 12; ++i)
    if (kOrder[i] == code) return 12 + i;
  return 0;
}

// --- lists -------------------------------------------------------------------------

void module_input_c::link(input_binding_s* r, int code) {
  key_list_s& l = lists_[code & 0xFF];
  r->prev = l.tail;
  r->next = nullptr;
  if (l.tail)
    l.tail->next = r;
  else
    l.head = r;
  l.tail = r;
}

void module_input_c::unlink(input_binding_s* r, int code) {
  key_list_s& l = lists_[code & 0xFF];
  if (r->prev)
    r->prev->next = r->next;
  else if (l.head == r)
    l.head = r->next;
  else
    return;  // not in this list
  if (r->next)
    r->next->prev = r->prev;
  else
    l.tail = r->prev;
  r->prev = r->next = nullptr;
}

// Writes into each record the code of the list that holds it, because unbind and is_bound find the
// list through those low bits. A binding in no list ends up with code 0.
void module_input_c::refresh_key_codes() {
  for (input_binding_s& b : bindings_) b.flags &= ~ib_key_mask;
  for (int code = 0; code < 256; ++code)
    for (input_binding_s* r = lists_[code].head; r; r = r->next) r->flags = (r->flags & ~ib_key_mask) | std::uint32_t(code);
}

// --- bindings ----------------------------------------------------------------------

void module_input_c::unbind(int action, int which) {
  if (action < 0 || action >= input_action_count) return;
  for (int w = 0; w < 2; ++w) {
    if (which >= 0 && which != w) continue;
    const int index = action + w * input_action_count;
    input_binding_s& b = bindings_[index];
    // A modifier record's number is the index of its binding, so this finds all modifiers of the
    // chord. Each must leave its list before erase destroys it, or the list would keep a dangling
    // pointer.
    for (auto it = modifiers_.begin(); it != modifiers_.end();) {
      if ((*it)->number == index) {
        unlink(it->get(), int((*it)->flags & ib_key_mask));
        it = modifiers_.erase(it);
      } else {
        ++it;
      }
    }
    if (b.prev || b.next || lists_[b.flags & ib_key_mask].head == &b) unlink(&b, int(b.flags & ib_key_mask));
    // A record in no list cannot be held; a stale held bit would keep the action
    // active on its next key until that key is pressed and released.
    b.flags &= ~(ib_mod_count_mask | ib_held);
    b.prev = b.next = nullptr;
  }
}

// Replaces one of the action's two chords; key 0 only removes it. For Ctrl+Shift+Space the binding
// goes into the list of Space with its first two slot bits cleared and a modifier count of 2, and
// two modifier records go into the lists of Ctrl and Shift.
void module_input_c::set_binding(int key, int action, int which, int m1, int m2, int m3) {
  if (action < 0 || action >= input_action_count) return;
  unbind(action, which);
  if (which < 0) which = 0;
  if (which > 1) which = 1;
  const int index = action + which * input_action_count;
  input_binding_s& b = bindings_[index];
  if (key != 0) {
    link(&b, key);
    b.flags = (b.flags & ~ib_key_mask) | std::uint32_t(key & 0xFF);
    b.flags |= ib_slots;
    b.number = action;
    const int mods[3] = {m1, m2, m3};
    for (int slot = 0; slot < 3; ++slot) {
      if (mods[slot] == 0) continue;
      const std::uint32_t slot_bit = ib_slot1 << slot;
      // The lists keep raw pointers to these records; each is allocated separately so that growing
      // modifiers_ does not move it.
      auto rec = std::make_unique<input_binding_s>(
          input_binding_s{nullptr, nullptr, index, ib_enabled | slot_bit | std::uint32_t(mods[slot] & 0xFF)});
      // In a binding a clear slot bit means a modifier is awaited; in the modifier's own record
      // the same bit tells which slot it fills.
      b.flags &= ~slot_bit;
      link(rec.get(), mods[slot]);
      modifiers_.push_back(std::move(rec));
      const int count = mod_count(b) + 1;
      b.flags = (b.flags & ~ib_mod_count_mask) | (std::uint32_t(count) << ib_mod_count_shift);
    }
  }
  refresh_key_codes();
}

bool module_input_c::is_bound(int action, int which) const {
  if (action < 0 || action >= input_action_count) return false;
  for (int w = 0; w < 2; ++w) {
    if (which >= 0 && which != w) continue;
    const input_binding_s& b = bindings_[action + w * input_action_count];
    const int code = int(b.flags & ib_key_mask);
    if (b.prev || b.next || lists_[code].head == &b) return true;
  }
  return false;
}

bool module_input_c::get_binding(int which, int action, int& key, int& m1, int& m2, int& m3) const {
  key = m1 = m2 = m3 = 0;
  if (which < 0 || which > 1 || !is_bound(action, which)) return false;
  const int index = action + which * input_action_count;
  key = int(bindings_[index].flags & ib_key_mask);
  int* mods[3] = {&m1, &m2, &m3};
  for (const auto& m : modifiers_) {
    if (m->number != index) continue;
    for (int slot = 0; slot < 3; ++slot)
      if (m->flags & (ib_slot1 << slot)) *mods[slot] = int(m->flags & ib_key_mask);
  }
  return true;
}

void module_input_c::enable_action(bool enabled) {
  for (int a = 0; a < input_action_count; ++a) {
    if (std::strncmp(kActionNames[a], "G_", 2) != 0) continue;
    for (int w = 0; w < 2; ++w) {
      input_binding_s& b = bindings_[a + w * input_action_count];
      if (enabled)
        b.flags |= ib_enabled;
      else
        b.flags &= ~ib_enabled;
    }
  }
}

bool module_input_c::is_action_active(int action) const {
  if (action < 0 || action >= input_action_count) return false;
  const input_binding_s* rec = nullptr;
  if (fully_satisfied(bindings_[action]))
    rec = &bindings_[action];
  else if (fully_satisfied(bindings_[action + input_action_count]))
    rec = &bindings_[action + input_action_count];
  else
    return false;
  // The longer chord on the same key wins: Ctrl+Shift+Space suppresses Space alone. A
  // binding on a generic code (either Enter) shares its key with the bindings on each
  // physical key of that code, so Alt with the main Enter switches full screen without
  // also being an Enter.
  const int n = mod_count(*rec);
  const int k = int(rec->flags & ib_key_mask);
  const bool generic = k == key_any_enter || k == key_alt || k == key_ctrl || k == key_shift || k == key_win;
  // For a generic key all 256 lists are scanned and those with the same generic code kept; a
  // physical key needs only its own list. With Ctrl, Shift and Space down, Space alone has n = 0
  // and the chord has 2, so the shorter action is not active.
  for (int code = generic ? 0 : k; code < (generic ? 256 : k + 1); ++code) {
    if (code != k && generic_key(code) != k) continue;
    for (const input_binding_s* r = lists_[code].head; r; r = r->next) {
      if (!is_binding(r) || r->number == action) continue;
      if (mod_count(*r) > n && fully_satisfied(*r)) return false;
    }
  }
  return true;
}

// --- events ------------------------------------------------------------------------

void module_input_c::push_event(int action, bool active) {
  // One place stays free so that equal positions can mean empty. When the ring is full the new
  // event is dropped, but the held bits were already updated, so is_action_active still answers
  // from the current state.
  const int next = (write_ + 1) % ring_size;
  if (next == read_) return;  // full: 31 unread events
  ring_[write_] = input_event_s{action, std::uint8_t(active ? 1 : 0)};
  write_ = next;
}

// Works in three passes over the lists of the physical and the generic code, since a binding's
// answer can depend on other records that the same event changes. A press repeated by the keyboard
// sets bits that are already set, so no state changes, nothing is queued and the answer is 0.
std::uint32_t module_input_c::key_event(const sevt_key_s& key) {
  const int k = int(key.key & 0xFF);
  const bool down = key.down != 0;
  if (interceptor_ && interceptor_(interceptor_object_, k, down)) return 1;

  const int g = generic_key(k);
  const int codes[2] = {k, g};
  const int lists = g != k ? 2 : 1;

  // Pass 1: the state before this event.
  for (int l = 0; l < lists; ++l) {
    for (input_binding_s* r = lists_[codes[l]].head; r; r = r->next) {
      input_binding_s& b = binding_of(r);
      const int a = b.number;
      if ((b.flags & ib_enabled) && is_action_active(a))
        b.flags |= ib_was_active;
      else
        b.flags &= ~ib_was_active;
      bindings_[a].flags &= ~ib_reported;
    }
  }
  // Pass 2: the transition.
  for (int l = 0; l < lists; ++l) {
    for (input_binding_s* r = lists_[codes[l]].head; r; r = r->next) {
      input_binding_s& b = binding_of(r);
      if (!(b.flags & ib_enabled)) continue;
      if (down)
        r->flags |= ib_held;
      else
        r->flags &= ~ib_held;
      if (&b != r) {
        // A modifier's key also sets or clears its slot in the binding, which is how the chord
        // learns of it.
        const std::uint32_t slot = r->flags & ib_slots;
        if (down)
          b.flags |= slot;
        else
          b.flags &= ~slot;
      }
    }
  }
  // Pass 3: report the actions whose state changed, once per action.
  bool changed = false;
  for (int l = 0; l < lists; ++l) {
    for (input_binding_s* r = lists_[codes[l]].head; r; r = r->next) {
      input_binding_s& b = binding_of(r);
      const int a = b.number;
      // The reported mark is kept in the action's first record, so an action with both bindings in
      // these lists is queued once.
      if (!(b.flags & ib_enabled) || (bindings_[a].flags & ib_reported)) continue;
      const bool now = is_action_active(a);
      if (now != ((b.flags & ib_was_active) != 0)) {
        bindings_[a].flags |= ib_reported;
        push_event(a, now);
        changed = true;
      }
    }
  }
  return changed ? sevt_consumed : 0;
}

std::uint32_t module_input_c::mouse_event(const sevt_mouse_s& mouse) {
  sevt_key_s key{input_services().window_from_point(plat::Point{mouse.x, mouse.y}), 0, 0};
  switch (mouse.message) {
    case plat::WM_LBUTTONDOWN:
    case plat::WM_LBUTTONUP:
      key.key = key_mouse_left;
      key.down = mouse.message == plat::WM_LBUTTONDOWN;
      return key_event(key);
    case plat::WM_RBUTTONDOWN:
    case plat::WM_RBUTTONUP:
      key.key = key_mouse_right;
      key.down = mouse.message == plat::WM_RBUTTONDOWN;
      return key_event(key);
    case plat::WM_MBUTTONDOWN:
    case plat::WM_MBUTTONUP:
      key.key = key_mouse_middle;
      key.down = mouse.message == plat::WM_MBUTTONDOWN;
      return key_event(key);
    case plat::WM_XBUTTONDOWN:
    case plat::WM_XBUTTONUP:
      // The high word of wparam numbers the side buttons from 1, so the first one lands on the
      // code after the middle button.
      key.key = key_mouse_middle + ((mouse.wparam >> 16) & 0xFFFF);
      key.down = mouse.message == plat::WM_XBUTTONDOWN;
      return key_event(key);
    case plat::WM_MOUSEWHEEL: {
      // The delta is signed: 0xFF88 is -120, one notch down. A small turn such as 30 gives 0.25,
      // rounds to 0 and is raised to one notch; large ones are capped at 10.
      const int delta = static_cast<std::int16_t>((mouse.wparam >> 16) & 0xFFFF);
      int n = int(std::lrintf(float(delta) * 0.008333334f));  // one notch per 120
      if (n == 0 && delta != 0) n = delta > 0 ? 1 : -1;
      n = std::clamp(n, -10, 10);
      key.key = n > 0 ? key_wheel_up : key_wheel_down;
      std::uint32_t flags = 0;
      // Each notch is a full press and release, so the wheel is not left held and the next notch
      // can trigger its action again.
      for (int i = 0; i < (n > 0 ? n : -n); ++i) {
        key.down = 1;
        flags |= key_event(key);
        key.down = 0;
        flags |= key_event(key);
      }
      return flags;
    }
    default:
      return 0;
  }
}

void module_input_c::release_key(int code) { key_event(sevt_key_s{nullptr, std::uint32_t(code), 0}); }

void module_input_c::release_action_keys(int action) {
  for (int code = 0; code < 256; ++code) {
    for (const input_binding_s* r = lists_[code].head; r; r = r->next) {
      if (r->number == action || (r->flags & ib_held)) {
        // One release handles every record in the list of that code, so the walk can stop here.
        release_key(code);
        break;
      }
    }
  }
}

bool module_input_c::drain_events() {
  // The ring is copied and emptied before anything is sent, so events pushed by a handler go into
  // a fresh ring and wait for the next call instead of changing this loop.
  input_event_s events[ring_size];
  std::memcpy(events, ring_, sizeof events);
  const int first = read_, last = write_;
  read_ = write_ = 0;
  consumed_.clear();

  bool skip = false;
  gmessenger_c* bus = gmessenger_c::instance();
  for (int i = first; i != last; i = (i + 1) % ring_size) {
    gmessage_param_s param = gmessage_param_s::of(events[i]);
    // Without a messenger the events are dropped with answer 0. Only a handled press, state 1, is
    // remembered for the release below.
    const std::uint32_t answer = bus ? bus->send(gmsg_input, param) : 0;
    if (answer & gmsg_stop) skip = true;
    if ((answer & gmsg_handled) && events[i].state == 1) consumed_.push_back(events[i].action);
  }
  // A taken press releases every held key, so no action stays active behind it.
  for (std::size_t i = 0; i < consumed_.size(); ++i) release_action_keys(consumed_[i]);
  return skip;
}

void module_input_c::release_all() {
  for (int code = 0; code < 256; ++code) {
    for (const input_binding_s* r = lists_[code].head; r; r = r->next) {
      if (r->flags & ib_held) {
        release_key(code);
        break;
      }
    }
  }
}

// Looks at one key code per call, so a checked key whose release never arrived is reached within
// 256 calls. If the window system says it is up, a release goes through key_event and the action's
// end is reported as usual.
void module_input_c::before_frame() {
  const int code = ++stuck_counter_;
  if (const int vk = vk_[code & 0xFF]) {
    for (const input_binding_s* r = lists_[code & 0xFF].head; r; r = r->next) {
      if ((r->flags & ib_held) && !input_services().key_down(vk)) {
        release_key(code & 0xFF);
        break;
      }
    }
  }
  const plat::Point p = cursor_ ? cursor_() : plat::Point{mouse_x_, mouse_y_};
  mouse_dx_ = p.x - prev_x_;
  mouse_dy_ = p.y - prev_y_;
  prev_x_ = mouse_x_ = p.x;
  prev_y_ = mouse_y_ = p.y;
}

// --- chord capture -------------------------------------------------------------------

void module_input_c::set_interceptor(void* object, interceptor_fn fn) {
  interceptor_object_ = fn ? object : nullptr;
  interceptor_ = fn;
}

void module_input_c::begin_capture() {
  captured_count_ = 0;
  set_interceptor(this, capture_thunk);
}

// Esc, both Enters and the left and right mouse buttons are held back but not recorded. Any other
// new press is recorded, up to four, and the first release after that ends the capture. A release
// with nothing recorded belongs to a key pressed earlier and goes on to the bindings, so its held
// bit can clear.
bool module_input_c::capture_key(int key, bool down) {
  if (key == key_esc || key == key_enter || key == key_pad_enter || key == key_mouse_left || key == key_mouse_right)
    return true;
  if (down) {
    for (int i = 0; i < captured_count_; ++i)
      if (captured_[i] == key) return true;
    if (captured_count_ < 4) captured_[captured_count_++] = key;
    if (captured_count_ == 4) set_interceptor(nullptr, nullptr);
    return true;
  }
  if (captured_count_ == 0) return false;
  set_interceptor(nullptr, nullptr);
  return true;
}

// No chord is given while an interceptor is installed. Left Ctrl with K comes out as K then
// key_ctrl; if both Ctrl keys were captured they keep their own codes, because one generic code
// could not tell them apart. The plain key comes first, as in set_binding's parameters.
bool module_input_c::get_captured_chord(int& k1, int& k2, int& k3, int& k4) const {
  if (interceptor_) return false;
  int keys[4] = {};
  const int n = captured_count_;
  for (int i = 0; i < n; ++i) {
    const int g = generic_key(captured_[i]);
    bool shared = false;
    for (int j = 0; j < n; ++j)
      if (j != i && generic_key(captured_[j]) == g) shared = true;
    keys[i] = shared ? captured_[i] : g;
  }
  // Keys first by code, then the modifiers in their fixed order.
  std::stable_sort(keys, keys + n, [](int a, int b) {
    const int ma = modifier_order(a), mb = modifier_order(b);
    if ((ma != 0) != (mb != 0)) return ma == 0;
    return ma != 0 ? ma < mb : a < b;
  });
  k1 = n > 0 ? keys[0] : 0;
  k2 = n > 1 ? keys[1] : 0;
  k3 = n > 2 ? keys[2] : 0;
  k4 = n > 3 ? keys[3] : 0;
  return true;
}
