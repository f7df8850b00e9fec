// Whether the pointer and the keyboard of the test's display are free: a client of its
// own tries to grab them; and whether a window's Windows keys are held by another client. Include it last: the display library's macros (None, Bool,
// Status) would clash with names in other headers.
#pragma once
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <initializer_list>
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

// Whether both Windows keys (Super_L, Super_R), with any modifiers, are held on
// `window` by another client: a client of its own is refused a passive grab of each of
// them there (one it gets is let go at once).
inline bool windowsKeysHeldOn(unsigned long window) {
  Display* other = XOpenDisplay(nullptr);
  if (!other) return false;
  static int refused = 0;
  refused = 0;
  int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler([](Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) ++refused;
    return 0;
  });
  int keys = 0;
  for (const KeySym sym : {XK_Super_L, XK_Super_R}) {
    const KeyCode code = XKeysymToKeycode(other, sym);
    if (code == 0) continue;
    ++keys;
    const int before = refused;
    XGrabKey(other, code, AnyModifier, window, True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    if (refused == before) XUngrabKey(other, code, AnyModifier, window);
  }
  XSync(other, False);
  XSetErrorHandler(previous);
  XCloseDisplay(other);
  return keys == 2 && refused == 2;
}

}  // namespace orv_test
