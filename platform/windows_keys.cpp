// The Windows keys held on an X display through Xlib.
#include "platform/windows_keys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <initializer_list>

#include "platform/x11_errors.h"
#include "platform/x11_window.h"

namespace plat {

namespace {

// The errors of the grab requests, counted while they are made (main thread only, as
// every request on the screen's connection).
int g_refused = 0;
int countError(Display*, XErrorEvent*) {
  ++g_refused;
  return 0;
}

}  // namespace

bool holdWindowsKeys(void* nativeWindow, bool hold) {
  Display* d = nullptr;
  Window w = 0;
  if (!x11Handles(nativeWindow, d, w)) return false;
  // Errors of earlier requests go to the handler they were meant for.
  XSync(d, False);
  g_refused = 0;
  int keys = 0;
  {
    // Counted until every request's answer has come.
    const XErrorHandlerSwap counted(d, &countError);
    for (const KeySym sym : {XK_Super_L, XK_Super_R}) {
      const KeyCode code = XKeysymToKeycode(d, sym);
      if (code == 0) continue;
      ++keys;
      // With the game's own events: the key reaches the window as any other key does.
      if (hold)
        XGrabKey(d, code, AnyModifier, w, True, GrabModeAsync, GrabModeAsync);
      else
        XUngrabKey(d, code, AnyModifier, w);
    }
  }
  return keys > 0 && g_refused == 0;
}

}  // namespace plat
