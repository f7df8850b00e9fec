// Key presses (a virtual-key code with Ctrl, Shift and Alt bits in one int), their
// names, and the dispatchers that offer key presses to a signal and a hot-key table.
#pragma once
#include <map>
#include <string>

#include "refl/SharedPtr.h"
#include "widgets/native_window.h"
#include "widgets/signals.h"

namespace refl {
class Archive;
}

namespace ww {

class Application;
class HotkeyFilter;

// The virtual-key codes and the modifier bits as serialized enumerations.
enum KeyCode : int {};
enum KeyModifier : int {
  KEY_MOD_CONTROL = 0x100,
  KEY_MOD_SHIFT = 0x200,
  KEY_MOD_ALT = 0x400,
};

// Bits 0-7 the key code (0: none), bits 8-15 the modifiers (Ctrl 1, Shift 2, Alt 4).
struct KeyPress {
  KeyPress() = default;
  // A modifier key always carries its own modifier bit.
  explicit KeyPress(int packed);
  KeyPress(int key, int modifiers) : value(key | modifiers) {}

  // The key with the modifiers held now.
  static KeyPress current(int virtualKey);

  int key() const { return value & 0xFF; }
  int modifiers() const { return value & 0xFF00; }
  // "Ctrl+Z" compact, "Ctrl + Z" otherwise; unnamed codes as "0x%02X".
  std::string toString(bool compact) const;
  // The key by name ("Key"), the modifiers as flags ("Modifiers"); both unnamed.
  void serialize(refl::Archive& ar);

  bool operator==(const KeyPress& o) const { return value == o.value; }
  bool operator!=(const KeyPress& o) const { return value != o.value; }
  bool operator<(const KeyPress& o) const { return value < o.value; }

  int value = 0;
};

// Fills the descriptions of the key codes (196 names) and the modifier bits; the
// toolkit's registration calls it.
bool registerKeyEnums();

// Offers key presses to its signal, then to its hot-key table. One per top-level window.
class KeyDispatcher : public refl::RefCounter {
 public:
  // True when a slot set its flag or the table holds the key (whose signal then runs).
  bool filterKey(KeyPress key);
  // The same for a key reaching a window's key handler: a key down that the main loop is
  // dispatching after this dispatcher's filter offered it is not offered again.
  bool filterWindowKey(uint32_t virtualKey);
  // Puts a hot-key filter for this dispatcher into the application's loop, or takes it
  // out again.
  void attach(Application& application);
  void detach(Application& application);

  std::map<KeyPress, sig::signal0> hotkeys;
  sig::signal2<KeyPress, bool&> signalKey;
  HotkeyFilter* filter = nullptr;  // held by the loop while attached
};

// Offers WM_KEYDOWN, with the modifiers held now, to a dispatcher: the keys aimed at its
// window or the window's descendants (every key while it has no window), so that a loop
// with the filters of several windows gives each window its own keys only.
class HotkeyFilter : public Win32::MessageFilter {
 public:
  explicit HotkeyFilter(KeyDispatcher* dispatcher) : dispatcher(dispatcher) {}
  bool filter(Win32::MSG* message) override;
  // Whether filter offers the message to the dispatcher.
  bool offers(const Win32::MSG& message) const;

  refl::SharedPtr<KeyDispatcher> dispatcher;
  Win32::HWND window = nullptr;  // the top-level window whose keys it offers
};

}  // namespace ww
