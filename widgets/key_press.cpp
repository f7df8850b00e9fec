/*
 * Packs a virtual-key code and its Ctrl, Shift and Alt bits into one comparable int, converts it
 * to text and archive fields, and routes key presses to listeners. A WM_KEYDOWN taken by the main
 * loop reaches HotkeyFilter, which adds the modifiers held and passes the result to its
 * KeyDispatcher. A key arriving through a window's own handler enters by filterWindowKey, which
 * applies the filter's own test to avoid offering it twice. Serializing keys by name relies on
 * registerKeyEnums having run; toString uses a separate table and needs no registration.
 */
#include "widgets/key_press.h"

#include <cstdio>

#include "platform/window.h"
#include "refl/Archive.h"
#include "refl/EnumDescription.h"
#include "refl/Serializer.h"
#include "widgets/message_loop.h"

namespace ww {

namespace {

// registerKeyEnums adds the entries in table order, so those that share a code, such as the three
// for 0x15, are registered in the order written here.
struct KeyName {
  int code;
  const char* name;
  const char* label;
};

// The serialized names of the key codes; several names share a code where the
// window system's constants do.
const KeyName kKeyNames[] = {
    {0x01, "KEY_LBUTTON", "LButton"},
    {0x02, "KEY_RBUTTON", "RButton"},
    {0x03, "KEY_CANCEL", "Cancel"},
    {0x04, "KEY_MBUTTON", "MButton"},
    {0x05, "KEY_XBUTTON1", "XButton1"},
    {0x06, "KEY_XBUTTON2", "XButton2"},
    {0x08, "KEY_BACK", "Back"},
    {0x09, "KEY_TAB", "Tab"},
    {0x0C, "KEY_CLEAR", "Clear"},
    {0x0D, "KEY_RETURN", "Enter"},
    {0x10, "KEY_SHIFT", "Shift"},
    {0x11, "KEY_CONTROL", "Control"},
    {0x12, "KEY_MENU", "Alt"},
    {0x13, "KEY_PAUSE", "Pause"},
    {0x14, "KEY_CAPITAL", "Capital"},
    {0x15, "KEY_KANA", "Kana"},
    {0x15, "KEY_HANGEUL", "Hangeul"},
    {0x15, "KEY_HANGUL", "Hangul"},
    {0x17, "KEY_JUNJA", "Junja"},
    {0x18, "KEY_FINAL", "Final"},
    {0x19, "KEY_HANJA", "Hanja"},
    {0x19, "KEY_KANJI", "Kanji"},
    {0x1B, "KEY_ESCAPE", "Escape"},
    {0x1C, "KEY_CONVERT", "Convert"},
    {0x1D, "KEY_NONCONVERT", "Nonconvert"},
    {0x1E, "KEY_ACCEPT", "Accept"},
    {0x1F, "KEY_MODECHANGE", "Modechange"},
    {0x20, "KEY_SPACE", "Space"},
    {0x21, "KEY_PRIOR", "Prior"},
    {0x22, "KEY_NEXT", "Next"},
    {0x23, "KEY_END", "End"},
    {0x24, "KEY_HOME", "Home"},
    {0x25, "KEY_LEFT", "Left"},
    {0x26, "KEY_UP", "Up"},
    {0x27, "KEY_RIGHT", "Right"},
    {0x28, "KEY_DOWN", "Down"},
    {0x29, "KEY_SELECT", "Select"},
    {0x2A, "KEY_PRINT", "Print"},
    {0x2B, "KEY_EXECUTE", "Execute"},
    {0x2C, "KEY_SNAPSHOT", "Snapshot"},
    {0x2D, "KEY_INSERT", "Insert"},
    {0x2E, "KEY_DELETE", "Delete"},
    {0x2F, "KEY_HELP", "Help"},
    {0x41, "KEY_A", "A"},
    {0x42, "KEY_B", "B"},
    {0x43, "KEY_C", "C"},
    {0x44, "KEY_D", "D"},
    {0x45, "KEY_E", "E"},
    {0x46, "KEY_F", "F"},
    {0x47, "KEY_G", "G"},
    {0x48, "KEY_H", "H"},
    {0x49, "KEY_I", "I"},
    {0x4A, "KEY_J", "J"},
    {0x4B, "KEY_K", "K"},
    {0x4C, "KEY_L", "L"},
    {0x4D, "KEY_M", "M"},
    {0x4E, "KEY_N", "N"},
    {0x4F, "KEY_O", "O"},
    {0x50, "KEY_P", "P"},
    {0x51, "KEY_Q", "Q"},
    {0x52, "KEY_R", "R"},
    {0x53, "KEY_S", "S"},
    {0x54, "KEY_T", "T"},
    {0x55, "KEY_U", "U"},
    {0x56, "KEY_V", "V"},
    {0x57, "KEY_W", "W"},
    {0x58, "KEY_X", "X"},
    {0x59, "KEY_Y", "Y"},
    {0x5A, "KEY_Z", "Z"},
    {0x30, "KEY_0", "0"},
    {0x31, "KEY_1", "1"},
    {0x32, "KEY_2", "2"},
    {0x33, "KEY_3", "3"},
    {0x34, "KEY_4", "4"},
    {0x35, "KEY_5", "5"},
    {0x36, "KEY_6", "6"},
    {0x37, "KEY_7", "7"},
    {0x38, "KEY_8", "8"},
    {0x39, "KEY_9", "9"},
    {0x5B, "KEY_LWIN", "Lwin"},
    {0x5C, "KEY_RWIN", "Rwin"},
    {0x5D, "KEY_APPS", "Apps"},
    {0x5F, "KEY_SLEEP", "Sleep"},
    {0x60, "KEY_NUMPAD0", "Numpad0"},
    {0x61, "KEY_NUMPAD1", "Numpad1"},
    {0x62, "KEY_NUMPAD2", "Numpad2"},
    {0x63, "KEY_NUMPAD3", "Numpad3"},
    {0x64, "KEY_NUMPAD4", "Numpad4"},
    {0x65, "KEY_NUMPAD5", "Numpad5"},
    {0x66, "KEY_NUMPAD6", "Numpad6"},
    {0x67, "KEY_NUMPAD7", "Numpad7"},
    {0x68, "KEY_NUMPAD8", "Numpad8"},
    {0x69, "KEY_NUMPAD9", "Numpad9"},
    {0x6A, "KEY_MULTIPLY", "Multiply"},
    {0x6B, "KEY_ADD", "Add"},
    {0x6C, "KEY_SEPARATOR", "Separator"},
    {0x6D, "KEY_SUBTRACT", "Subtract"},
    {0x6E, "KEY_DECIMAL", "Decimal"},
    {0x6F, "KEY_DIVIDE", "Divide"},
    {0x70, "KEY_F1", "F1"},
    {0x71, "KEY_F2", "F2"},
    {0x72, "KEY_F3", "F3"},
    {0x73, "KEY_F4", "F4"},
    {0x74, "KEY_F5", "F5"},
    {0x75, "KEY_F6", "F6"},
    {0x76, "KEY_F7", "F7"},
    {0x77, "KEY_F8", "F8"},
    {0x78, "KEY_F9", "F9"},
    {0x79, "KEY_F10", "F10"},
    {0x7A, "KEY_F11", "F11"},
    {0x7B, "KEY_F12", "F12"},
    {0x7C, "KEY_F13", "F13"},
    {0x7D, "KEY_F14", "F14"},
    {0x7E, "KEY_F15", "F15"},
    {0x7F, "KEY_F16", "F16"},
    {0x80, "KEY_F17", "F17"},
    {0x81, "KEY_F18", "F18"},
    {0x82, "KEY_F19", "F19"},
    {0x83, "KEY_F20", "F20"},
    {0x84, "KEY_F21", "F21"},
    {0x85, "KEY_F22", "F22"},
    {0x86, "KEY_F23", "F23"},
    {0x87, "KEY_F24", "F24"},
    {0x90, "KEY_NUMLOCK", "Numlock"},
    {0x91, "KEY_SCROLL", "Scroll"},
    {0x92, "KEY_OEM_NEC_EQUAL", "OEM NEC EQUAL"},
    {0x92, "KEY_OEM_FJ_JISHO", "OEM FJ JISHO"},
    {0x93, "KEY_OEM_FJ_MASSHOU", "OEM FJ MASSHOU"},
    {0x94, "KEY_OEM_FJ_TOUROKU", "OEM FJ TOUROKU"},
    {0x95, "KEY_OEM_FJ_LOYA", "OEM FJ LOYA"},
    {0x96, "KEY_OEM_FJ_ROYA", "OEM FJ ROYA"},
    {0xA0, "KEY_LSHIFT", "LShift"},
    {0xA1, "KEY_RSHIFT", "RShift"},
    {0xA2, "KEY_LCONTROL", "LControl"},
    {0xA3, "KEY_RCONTROL", "RControl"},
    {0xA4, "KEY_LMENU", "LMenu"},
    {0xA5, "KEY_RMENU", "RMenu"},
    {0xA6, "KEY_BROWSER_BACK", "Browser Back"},
    {0xA7, "KEY_BROWSER_FORWARD", "Browser Forward"},
    {0xA8, "KEY_BROWSER_REFRESH", "Browser Refresh"},
    {0xA9, "KEY_BROWSER_STOP", "Browser Stop"},
    {0xAA, "KEY_BROWSER_SEARCH", "Browser Search"},
    {0xAB, "KEY_BROWSER_FAVORITES", "Browser Favorites"},
    {0xAC, "KEY_BROWSER_HOME", "Browser Home"},
    {0xAD, "KEY_VOLUME_MUTE", "Volume Mute"},
    {0xAE, "KEY_VOLUME_DOWN", "Volume Down"},
    {0xAF, "KEY_VOLUME_UP", "Volume Up"},
    {0xB0, "KEY_MEDIA_NEXT_TRACK", "Media Next Track"},
    {0xB1, "KEY_MEDIA_PREV_TRACK", "Media Prev Track"},
    {0xB2, "KEY_MEDIA_STOP", "Media Stop"},
    {0xB3, "KEY_MEDIA_PLAY_PAUSE", "Media Play Pause"},
    {0xB4, "KEY_LAUNCH_MAIL", "Launch Mail"},
    {0xB5, "KEY_LAUNCH_MEDIA_SELECT", "Launch Media Select"},
    {0xB6, "KEY_LAUNCH_APP1", "Launch App1"},
    {0xB7, "KEY_LAUNCH_APP2", "Launch App2"},
    {0xBA, "KEY_OEM_1", "OEM_1"},
    {0xBB, "KEY_OEM_PLUS", "OEM Plus"},
    {0xBC, "KEY_OEM_COMMA", "OEM Comma"},
    {0xBD, "KEY_OEM_MINUS", "OEM Minus"},
    {0xBE, "KEY_OEM_PERIOD", "OEM Period"},
    {0xBF, "KEY_OEM_2", "OEM 2"},
    {0xC0, "KEY_OEM_3", "OEM 3"},
    {0xDB, "KEY_OEM_4", "OEM 4"},
    {0xDC, "KEY_OEM_5", "OEM 5"},
    {0xDD, "KEY_OEM_6", "OEM 6"},
    {0xDE, "KEY_OEM_7", "OEM 7"},
    {0xDF, "KEY_OEM_8", "OEM 8"},
    {0xE1, "KEY_OEM_AX", "OEM AX"},
    {0xE2, "KEY_OEM_102", "OEM 102"},
    {0xE3, "KEY_ICO_HELP", "Ico_help"},
    {0xE4, "KEY_ICO_00", "Ico_00"},
    {0xE5, "KEY_PROCESSKEY", "Processkey"},
    {0xE6, "KEY_ICO_CLEAR", "Ico_clear"},
    {0xE7, "KEY_PACKET", "Packet"},
    {0xE9, "KEY_OEM_RESET", "OEM Reset"},
    {0xEA, "KEY_OEM_JUMP", "OEM Jump"},
    {0xEB, "KEY_OEM_PA1", "OEM Pa1"},
    {0xEC, "KEY_OEM_PA2", "OEM Pa2"},
    {0xED, "KEY_OEM_PA3", "OEM Pa3"},
    {0xEE, "KEY_OEM_WSCTRL", "OEM Wsctrl"},
    {0xEF, "KEY_OEM_CUSEL", "OEM Cusel"},
    {0xF0, "KEY_OEM_ATTN", "OEM Attn"},
    {0xF1, "KEY_OEM_FINISH", "OEM Finish"},
    {0xF2, "KEY_OEM_COPY", "OEM Copy"},
    {0xF3, "KEY_OEM_AUTO", "OEM Auto"},
    {0xF4, "KEY_OEM_ENLW", "OEM Enlw"},
    {0xF5, "KEY_OEM_BACKTAB", "OEM Backtab"},
    {0xF6, "KEY_ATTN", "Attn"},
    {0xF7, "KEY_CRSEL", "Crsel"},
    {0xF8, "KEY_EXSEL", "Exsel"},
    {0xF9, "KEY_EREOF", "Ereof"},
    {0xFA, "KEY_PLAY", "Play"},
    {0xFB, "KEY_ZOOM", "Zoom"},
    {0xFC, "KEY_NONAME", "NoName"},
    {0xFD, "KEY_PA1", "Pa1"},
    {0xFE, "KEY_OEM_CLEAR", "OEM_clear"},
};

// These texts are independent of the labels in KeyName: 0x08 is Back there and Backspace here. The
// code serves as an unmasked index into 256 slots, so it must stay within 0x00 to 0xFF.
struct DisplayName {
  int code;
  const char* text;
};

// What toString shows for a key code; the codes not listed have no name.
const DisplayName kDisplayNames[] = {
    {0x01, "LMB"},
    {0x02, "RMB"},
    {0x03, "Cancel"},
    {0x04, "MMB"},
    {0x08, "Backspace"},
    {0x09, "Tab"},
    {0x0C, "Clear"},
    {0x0D, "Enter"},
    {0x10, "Shift"},
    {0x11, "Control"},
    {0x12, "Alt"},
    {0x13, "Pause"},
    {0x14, "Caps"},
    {0x1B, "Escape"},
    {0x20, "Space"},
    {0x21, "PgUP"},
    {0x22, "PgDN"},
    {0x23, "End"},
    {0x24, "Home"},
    {0x25, "Left"},
    {0x26, "Up"},
    {0x27, "Right"},
    {0x28, "Down"},
    {0x2C, "PrSrc"},
    {0x2D, "Ins"},
    {0x2E, "Del"},
    {0x30, "0"},
    {0x31, "1"},
    {0x32, "2"},
    {0x33, "3"},
    {0x34, "4"},
    {0x35, "5"},
    {0x36, "6"},
    {0x37, "7"},
    {0x38, "8"},
    {0x39, "9"},
    {0x3A, "0"},
    {0x41, "A"},
    {0x42, "B"},
    {0x43, "C"},
    {0x44, "D"},
    {0x45, "E"},
    {0x46, "F"},
    {0x47, "G"},
    {0x48, "H"},
    {0x49, "I"},
    {0x4A, "J"},
    {0x4B, "K"},
    {0x4C, "L"},
    {0x4D, "M"},
    {0x4E, "N"},
    {0x4F, "O"},
    {0x50, "P"},
    {0x51, "Q"},
    {0x52, "R"},
    {0x53, "S"},
    {0x54, "T"},
    {0x55, "U"},
    {0x56, "V"},
    {0x57, "W"},
    {0x58, "X"},
    {0x59, "Y"},
    {0x5A, "Z"},
    {0x5B, "LWin"},
    {0x5C, "RWin"},
    {0x5D, "Apps"},
    {0x5F, "Sleep"},
    {0x60, "num0"},
    {0x61, "num1"},
    {0x62, "num2"},
    {0x63, "num3"},
    {0x64, "num4"},
    {0x65, "num5"},
    {0x66, "num6"},
    {0x67, "num7"},
    {0x68, "num8"},
    {0x69, "num9"},
    {0x6A, "num*"},
    {0x6B, "num+"},
    {0x6D, "num-"},
    {0x6E, "num."},
    {0x6F, "num/"},
    {0x70, "F1"},
    {0x71, "F2"},
    {0x72, "F3"},
    {0x73, "F4"},
    {0x74, "F5"},
    {0x75, "F6"},
    {0x76, "F7"},
    {0x77, "F8"},
    {0x78, "F9"},
    {0x79, "F10"},
    {0x7A, "F11"},
    {0x7B, "F12"},
    {0x7C, "F13"},
    {0x7D, "F14"},
    {0x7E, "F15"},
    {0x7F, "F16"},
    {0x80, "F17"},
    {0x81, "F18"},
    {0x82, "F19"},
    {0x83, "F20"},
    {0x84, "F21"},
    {0x85, "F22"},
    {0x86, "F23"},
    {0x87, "F24"},
    {0x88, "LDBL"},
    {0x89, "RDBL"},
    {0x90, "NumLock"},
    {0x91, "ScrollLock"},
    {0x92, "LShift"},
    {0x93, "RShift"},
    {0x94, "LCtrl"},
    {0x95, "RCtrl"},
    {0x96, "LAlt"},
    {0x97, "RAlt"},
    {0xA7, "WheelUp"},
    {0xA8, "WheelDn"},
    {0xBA, ";"},
    {0xBB, "+"},
    {0xBC, ","},
    {0xBD, "-"},
    {0xBE, "."},
    {0xBF, "/"},
    {0xC0, "~"},
    {0xDB, "["},
    {0xDC, "\\"},
    {0xDD, "]"},
    {0xDE, "\""},
    {0xFF, "WakeUp"},
};

// Returns null for a code that kDisplayNames does not list; otherwise the pointer is to a string
// literal and stays valid for the whole run.
const char* displayName(int code) {
  static const char* table[256] = {};
  // The initializer of a function-local static runs once, even with several threads calling, so
  // only the first call fills the array. Slots it leaves untouched stay null.
  static const bool filled = [] {
    for (const DisplayName& d : kDisplayNames) table[d.code] = d.text;
    return true;
  }();
  (void)filled;
  return table[code & 0xFF];
}

}  // namespace

// Adds a modifier key's own bit to the value given: 0x11 (Control) becomes 0x111 and so compares
// equal to a Control press that already had the bit.
KeyPress::KeyPress(int packed) : value(packed) {
  switch (key()) {
    case plat::VK_CONTROL: value |= KEY_MOD_CONTROL; break;
    case plat::VK_SHIFT: value |= KEY_MOD_SHIFT; break;
    case plat::VK_MENU: value |= KEY_MOD_ALT; break;
    default: break;
  }
}

// Starts from the packing constructor and sets the bit of each modifier that is down, so Z (0x5A)
// with Ctrl held gives 0x15A.
KeyPress KeyPress::current(int virtualKey) {
  KeyPress k(virtualKey);
  // A pressed key shows in the sign bit; the low bit is only the toggle state, so a test for
  // non-zero would misread it. The state follows the messages this thread has taken from its
  // queue, which keeps it in step with the key message being handled.
  if (plat::getKeyState(plat::VK_CONTROL) < 0) k.value |= KEY_MOD_CONTROL;
  if (plat::getKeyState(plat::VK_SHIFT) < 0) k.value |= KEY_MOD_SHIFT;
  if (plat::getKeyState(plat::VK_MENU) < 0) k.value |= KEY_MOD_ALT;
  return k;
}

// Joins the modifiers in the fixed order Ctrl, Shift, Alt and then the key, so 0x35A gives
// Ctrl+Shift+Z when compact. A value of 0 gives an empty string, and modifiers without a key give
// just their names.
std::string KeyPress::toString(bool compact) const {
  const char* separator = compact ? "+" : " + ";
  std::string text;
  auto append = [&](const char* part) {
    if (!text.empty()) text += separator;
    text += part;
  };
  // Each modifier key skips its own bit, which would otherwise show twice: 0x111 gives Control,
  // and 0x311 gives Shift+Control.
  if ((value & KEY_MOD_CONTROL) && key() != int(plat::VK_CONTROL)) append("Ctrl");
  if ((value & KEY_MOD_SHIFT) && key() != int(plat::VK_SHIFT)) append("Shift");
  if ((value & KEY_MOD_ALT) && key() != int(plat::VK_MENU)) append("Alt");
  if (key() != 0) {
    if (const char* name = displayName(key())) {
      append(name);
    } else {
      // key() is at most 0xFF, so four characters and the terminator fit. Code 0x05, for instance,
      // has no display name and takes this path.
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", key());
      append(hex);
    }
  }
  return text;
}

// The archive works on local copies of the code and the flags; what it reads reaches the object
// only through the repacking at the end.
void KeyPress::serialize(refl::Archive& ar) {
  int code = key();
  int flags = value & (KEY_MOD_CONTROL | KEY_MOD_SHIFT | KEY_MOD_ALT);
  refl::enumDescription<KeyCode>().serialize(ar, code, "", "Key");
  const refl::EnumDescription& modifiers = refl::enumDescription<KeyModifier>();
  if (ar.isEdit()) {
    // The editor shows the flags as a bit-flag row; the copy comes back when the
    // wrapper ends.
    refl::BitVectorWrapper wrapper(&flags, &modifiers);
    ar(wrapper, "", "Modifiers");
  } else {
    modifiers.serializeBitVector(ar, flags, "", "Modifiers");
  }
  // Runs after the wrapper's block has closed, so flags holds the edited bits. The mask keeps a
  // code above 0xFF out of the modifier bits: 0x15A would otherwise add Ctrl to Z.
  value = KeyPress(code & 0xFF, flags).value;
}

// Fills each description only when one of its known entries is missing, so a repeated call adds no
// duplicates. The key check depends on 0x01 staying in kKeyNames.
bool registerKeyEnums() {
  refl::EnumDescription& keys = refl::enumDescription<KeyCode>();
  if (keys.indexOf(0x01) < 0)
    for (const KeyName& k : kKeyNames) keys.add(k.code, k.name, k.label);
  refl::EnumDescription& modifiers = refl::enumDescription<KeyModifier>();
  if (modifiers.indexOf(KEY_MOD_CONTROL) < 0) {
    modifiers.add(KEY_MOD_CONTROL, "KEY_MOD_CONTROL", "Ctrl");
    modifiers.add(KEY_MOD_SHIFT, "KEY_MOD_SHIFT", "Shift");
    modifiers.add(KEY_MOD_ALT, "KEY_MOD_ALT", "Alt");
  }
  return true;
}

// The slots of signalKey come first, and one that sets the flag keeps the key from the hot-key
// table.
bool KeyDispatcher::filterKey(KeyPress key) {
  bool consumed = false;
  signalKey.emit(key, consumed);
  if (consumed) return true;
  // The map orders by the whole packed value, so modifiers must match exactly: Ctrl+Shift+Z
  // (0x35A) does not find an entry for Ctrl+Z (0x15A). Unlike operator[], find adds no entry,
  // which would turn an unknown key into a hot key.
  auto it = hotkeys.find(key);
  if (it == hotkeys.end()) return false;
  it->second.emit();
  return true;
}

// The loop's list holds the counted reference to the filter, and the filter holds one to this
// dispatcher, which keeps the dispatcher alive while attached. The new filter has no window and
// offers every key until one is set.
void KeyDispatcher::attach(Application& application) {
  filter = new HotkeyFilter(this);
  application.loop()->addFilter(filter);
}

// Needs the application given to attach: another loop would ignore the unknown filter, yet the
// field here would be cleared.
void KeyDispatcher::detach(Application& application) {
  if (!filter) return;
  HotkeyFilter* leaving = filter;
  // Cleared first because removeFilter can release the filter and, through it, the last reference
  // to this dispatcher; no member may be touched after that call.
  filter = nullptr;
  application.loop()->removeFilter(leaving);
}

// Under a modal loop or processPending filteredMessage is null, so the key gets its first offer
// here.
bool KeyDispatcher::filterWindowKey(uint32_t virtualKey) {
  const Win32::MSG* dispatching = Win32::MessageLoop::filteredMessage();
  // False leaves the key unconsumed for the handler. A key from another kind of message, such as
  // WM_SYSKEYDOWN, fails offers and is offered below.
  if (filter && dispatching && dispatching->wParam == virtualKey && filter->offers(*dispatching)) return false;
  return filterKey(KeyPress::current(static_cast<int>(virtualKey)));
}

// The single test behind both paths: filter asks it whether to offer a message, filterWindowKey
// whether the message was offered. It must therefore stay free of side effects.
bool HotkeyFilter::offers(const Win32::MSG& message) const {
  if (message.message != plat::WM_KEYDOWN) return false;
  // isChild covers descendants at any depth but not the window itself, hence the separate
  // comparison.
  return !window || message.window == window || plat::isChild(window, message.window);
}

// True makes the main loop skip its dispatch and the translateMessage before it, so that loop
// produces no character message for a consumed key. The remaining filters still see the message.
bool HotkeyFilter::filter(Win32::MSG* message) {
  if (!offers(*message)) return false;
  return dispatcher->filterKey(KeyPress::current(int(message->wParam)));
}

}  // namespace ww
