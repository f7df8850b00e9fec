// The window manager's presence on an X display, through Xlib.
#include "platform/screen_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

namespace plat {

namespace {

// Only calls that are safe anywhere: the display library is not called again, and no
// exit handler runs.
int displayLost(Display*) {
  static const char kLine[] = "orvessa: the display was lost; the game ends\n";
  ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  (void)written;
  _exit(kDisplayLostStatus);
}

// The window a property of `owner` names, 0 when it names none.
Window namedWindow(Display* d, Window owner, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window named = 0;
  if (XGetWindowProperty(d, owner, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      data && type == XA_WINDOW && format == 32 && count == 1)
    named = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
  if (data) XFree(data);
  return named;
}

}  // namespace

bool windowManagerRuns(void* nativeWindow) {
  if (!nativeWindow) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(nativeWindow), &info)) return false;
  if (info.subsystem != SDL_SYSWM_X11) return true;
  Display* d = info.info.x11.display;
  // A manager names its check window on the root window, and the check window names
  // itself: a name left behind by a manager that ended names a window that no longer does.
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  const Window child = namedWindow(d, DefaultRootWindow(d), check);
  if (!child) return false;
  int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const bool runs = namedWindow(d, child, check) == child;
  XSync(d, False);
  XSetErrorHandler(previous);
  return runs;
}

void endOnLostDisplay() { XSetIOErrorHandler(&displayLost); }

}  // namespace plat
