/*
 * Turns keyboard and mouse window messages into system event records and hands them to the
 * listener lists. Messages from the pump and messages for the main window enter by separate
 * functions and go to separate lists, but share the key rules and the building of mouse records.
 * The two answer in opposite senses: the pump function returns false for a consumed key, the other
 * returns true for a consumed message.
 */
#include "app/events/input_routing.h"

#include "app/events/system_events.h"
#include "app/events/input_services.h"

namespace {

bool is_key_message(std::uint32_t m) {
  return m == plat::WM_KEYDOWN || m == plat::WM_SYSKEYDOWN || m == plat::WM_KEYUP || m == plat::WM_SYSKEYUP;
}

// Shared key rules of both routings; `list` is 12 or 14, `window` the window of the key
// record. Answers true when the message was consumed.
bool route_key(int list, plat::WindowHandle window, plat::WindowHandle mainWindow, std::uint32_t message,
               std::uintptr_t wParam, std::intptr_t lParam) {
  const bool down = message == plat::WM_KEYDOWN || message == plat::WM_SYSKEYDOWN;
  const int vk = static_cast<int>(wParam);
  // The key code comes from lParam; the virtual key in wParam serves only the special cases below.
  sevt_key_s key{window, sevt_key_code(lParam), std::uint8_t(down ? 1 : 0)};

  // Windows normally reports just the release of Print Screen, so one message is dispatched as a
  // press and then a release. Both are sent even if the press is consumed.
  if (vk == vkey::snapshot) {
    key.down = 1;
    const std::uint32_t pressed = DispatchSystemEvent(list, &key);
    key.down = 0;
    const std::uint32_t released = DispatchSystemEvent(list, &key);
    return ((pressed | released) & sevt_consumed) != 0;
  }
  if (vk != vkey::menu) {
    // Alt+F4 asks the main window to close and never reaches the listeners.
    if (down && vk == vkey::f4 && input_services().key_down(vkey::menu)) {
      plat::postMessage(mainWindow, plat::WM_CLOSE, 0, 0);
      return true;
    }
    input_services_c& services = input_services();
    if ((vk == 'D' || vk == 'M') && (services.key_down(vkey::lwin) || services.key_down(vkey::rwin))) {
      services.minimize_window(mainWindow);
      services.toggle_desktop();
      return true;
    }
  }
  return (DispatchSystemEvent(list, &key) & sevt_consumed) != 0;
}

sevt_mouse_s mouse_record(plat::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
  // The halves are signed 16-bit values: 0xFFFF is -1, as happens left of or above the window's
  // origin.
  plat::Point p{static_cast<std::int16_t>(lParam & 0xFFFF), static_cast<std::int16_t>((lParam >> 16) & 0xFFFF)};
  if (message != plat::WM_MOUSEWHEEL) plat::clientToScreen(window, p);  // the wheel comes in screen units
  return sevt_mouse_s{message, static_cast<std::uint32_t>(wParam), p.x, p.y};
}

}  // namespace

bool IsRoutedMouseMessage(std::uint32_t m) {
  switch (m) {
    case plat::WM_MOUSEMOVE:
    case plat::WM_LBUTTONDOWN:
    case plat::WM_LBUTTONUP:
    case plat::WM_LBUTTONDBLCLK:
    case plat::WM_RBUTTONDOWN:
    case plat::WM_RBUTTONUP:
    case plat::WM_MBUTTONDOWN:
    case plat::WM_MBUTTONUP:
    case plat::WM_MOUSEWHEEL:
    case plat::WM_XBUTTONDOWN:
    case plat::WM_XBUTTONUP:
      return true;
    default:
      return false;
  }
}

bool RoutePumpMessage(const plat::Message& msg, plat::WindowHandle mainWindow) {
  if (is_key_message(msg.message))
    return !route_key(sevt_pump_key, msg.window, mainWindow, msg.message, msg.wParam, msg.lParam);
  if (IsRoutedMouseMessage(msg.message)) {
    const sevt_mouse_s m = mouse_record(msg.window, msg.message, msg.wParam, msg.lParam);
    // The result is dropped: listeners cannot hold back a mouse message here.
    DispatchSystemEvent(sevt_pump_mouse, &m);
  }
  return true;
}

bool TranslateInputMessage(plat::WindowHandle mainWindow, std::uint32_t message, std::uintptr_t wParam,
                           std::intptr_t lParam) {
  if (is_key_message(message)) return route_key(sevt_key, mainWindow, mainWindow, message, wParam, lParam);
  if (IsRoutedMouseMessage(message)) {
    // With the lists switched off, mouse messages count as not consumed; keys do not pass this
    // check.
    if (!sevt_lists_enabled()) return false;
    const sevt_mouse_s m = mouse_record(mainWindow, message, wParam, lParam);
    return (DispatchSystemEvent(sevt_mouse, &m) & sevt_consumed) != 0;
  }
  return false;
}
