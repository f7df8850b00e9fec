// Whether the pointer and the keyboard of the test's display are free: a client of its
// own tries to grab them. Include it last: the display library's macros (None, Bool,
// Status) would clash with names in other headers.
#pragma once
#include <X11/Xlib.h>

#include <string>

namespace orv_test {

// What a client of its own cannot grab now: "pointer ", "keyboard" or both; empty when
// it got both (and let them go at once).
inline std::string grabsRefused() {
  Display* other = XOpenDisplay(nullptr);
  if (!other) return "no display";
  const Window root = DefaultRootWindow(other);
  std::string refused;
  if (XGrabPointer(other, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) ==
      GrabSuccess)
    XUngrabPointer(other, CurrentTime);
  else
    refused += "pointer ";
  if (XGrabKeyboard(other, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess)
    XUngrabKeyboard(other, CurrentTime);
  else
    refused += "keyboard";
  XSync(other, False);
  XCloseDisplay(other);
  return refused;
}

}  // namespace orv_test
