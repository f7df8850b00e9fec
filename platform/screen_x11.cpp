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

bool x11WindowState(void* nativeWindow, bool& minimised, bool& maximised) {
  if (!nativeWindow) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(nativeWindow), &info) || info.subsystem != SDL_SYSWM_X11)
    return false;
  Display* d = info.info.x11.display;
  const Window w = info.info.x11.window;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(d, w, &attributes)) return false;
  const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  const Atom vertical = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horizontal = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  bool isHidden = false, isVertical = false, isHorizontal = false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data && type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      isHidden = isHidden || atoms[i] == hidden;
      isVertical = isVertical || atoms[i] == vertical;
      isHorizontal = isHorizontal || atoms[i] == horizontal;
    }
  }
  if (data) XFree(data);
  // Unmapped: iconified by a manager that does not say so, or unmapped on a bare display.
  // (A window whose frame the manager has not mapped yet is mapped, not shown: it is
  // not minimised.)
  minimised = isHidden || attributes.map_state == IsUnmapped;
  maximised = isVertical && isHorizontal;
  return true;
}

void endOnLostDisplay() { XSetIOErrorHandler(&displayLost); }

}  // namespace plat
