// What the screen asks of an X display itself, through Xlib: the window manager's
// presence, the desktop's monitors and their display modes.
#include "platform/screen_x11.h"
#include "platform/x11_monitors.h"
#include "platform/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/box_above.h"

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

// The 32-bit items of a window's property of that type, at most `most` of them; none
// when it has no such property.
std::vector<unsigned long> property32(Display* d, ::Window w, Atom property, Atom type, long most) {
  std::vector<unsigned long> items;
  Atom got = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, most, False, type, &got, &format, &count, &after, &data) == Success &&
      data && got == type && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

// The window a property of `owner` names, 0 when it names none.
::Window namedWindow(Display* d, ::Window owner, Atom property) {
  const std::vector<unsigned long> named = property32(d, owner, property, XA_WINDOW, 1);
  return named.size() == 1 ? static_cast<::Window>(named[0]) : 0;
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
  const ::Window child = namedWindow(d, DefaultRootWindow(d), check);
  if (!child) return false;
  int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const bool runs = namedWindow(d, child, check) == child;
  XSync(d, False);
  XSetErrorHandler(previous);
  return runs;
}

bool x11Handles(void* nativeWindow, Display*& display, ::Window& window) {
  if (!nativeWindow) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(nativeWindow), &info) || info.subsystem != SDL_SYSWM_X11 ||
      !info.info.x11.display)
    return false;
  display = info.info.x11.display;
  window = info.info.x11.window;
  return true;
}

bool x11WindowState(void* nativeWindow, bool& minimised, bool& maximised) {
  Display* d = nullptr;
  ::Window w = 0;
  if (!x11Handles(nativeWindow, d, w)) return false;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(d, w, &attributes)) return false;
  const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  const Atom vertical = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horizontal = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  bool isHidden = false, isVertical = false, isHorizontal = false;
  for (const unsigned long atom : property32(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 64)) {
    isHidden = isHidden || atom == hidden;
    isVertical = isVertical || atom == vertical;
    isHorizontal = isHorizontal || atom == horizontal;
  }
  // Unmapped: iconified by a manager that does not say so, or unmapped on a bare display.
  // (A window whose frame the manager has not mapped yet is mapped, not shown: it is
  // not minimised.)
  minimised = isHidden || attributes.map_state == IsUnmapped;
  maximised = isVertical && isHorizontal;
  return true;
}

bool x11Window(void* nativeWindow) {
  Display* d = nullptr;
  ::Window w = 0;
  return x11Handles(nativeWindow, d, w);
}

bool x11UseStaticGravity(void* nativeWindow) {
  Display* d = nullptr;
  ::Window w = 0;
  if (!x11Handles(nativeWindow, d, w)) return false;
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return false;
  long given = 0;
  if (!XGetWMNormalHints(d, w, hints, &given)) hints->flags = 0;
  hints->flags |= PWinGravity;
  hints->win_gravity = StaticGravity;
  XSetWMNormalHints(d, w, hints);
  XFree(hints);
  XFlush(d);
  return true;
}

bool x11FrameExtents(void* nativeWindow, int& left, int& top) {
  Display* d = nullptr;
  ::Window w = 0;
  if (!x11Handles(nativeWindow, d, w)) return false;
  const std::vector<unsigned long> v = property32(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 4);
  if (v.size() != 4) return false;
  left = static_cast<int>(static_cast<long>(v[0]));
  top = static_cast<int>(static_cast<long>(v[2]));
  return true;
}

bool x11AskFrameExtents(void* nativeWindow) {
  Display* d = nullptr;
  ::Window w = 0;
  if (!x11Handles(nativeWindow, d, w)) return false;
  const Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
  const std::vector<unsigned long> offered =
      property32(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 4096);
  if (std::find(offered.begin(), offered.end(), request) == offered.end()) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = request;
  e.xclient.format = 32;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  // The manager answers at once when it answers at all; a busy machine gets a second.
  int left = 0, top = 0;
  for (int i = 0; i < 200; ++i) {
    XSync(d, False);
    if (x11FrameExtents(nativeWindow, left, top)) return true;
    usleep(5000);
  }
  return false;
}

bool x11MoveClient(void* nativeWindow, int x, int y) {
  Display* d = nullptr;
  ::Window w = 0;
  if (!x11Handles(nativeWindow, d, w)) return false;
  XMoveWindow(d, w, x, y);
  XFlush(d);
  return true;
}

bool x11PlaceClient(void* nativeWindow, int x, int y, int width, int height) {
  Display* d = nullptr;
  ::Window w = 0;
  if (!x11Handles(nativeWindow, d, w) || width <= 0 || height <= 0) return false;
  XMoveResizeWindow(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(d);
  return true;
}

void endOnLostDisplay() { XSetIOErrorHandler(&displayLost); }

namespace {

// An X error on the connections below (a mode the server refuses, an output gone meanwhile)
// fails the request that caused it; it never ends the process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

struct ErrorsIgnored {
  Display* display;
  int (*previous)(Display*, XErrorEvent*);
  explicit ErrorsIgnored(Display* d) : display(d), previous(XSetErrorHandler(&ignoreXError)) {}
  ~ErrorsIgnored() {
    XSync(display, False);
    XSetErrorHandler(previous);
  }
};

bool hasRandr(Display* d) {
  int event = 0, error = 0, major = 0, minor = 0;
  return XRRQueryExtension(d, &event, &error) && XRRQueryVersion(d, &major, &minor) &&
         (major > 1 || (major == 1 && minor >= 5));
}

uint32_t refreshOf(const XRRModeInfo& m) {
  if (m.hTotal == 0 || m.vTotal == 0) return 60;
  double rate = double(m.dotClock) / (double(m.hTotal) * double(m.vTotal));
  if (m.modeFlags & RR_DoubleScan) rate /= 2;
  if (m.modeFlags & RR_Interlace) rate *= 2;
  return static_cast<uint32_t>(std::lround(rate));
}

const XRRModeInfo* modeInfo(const XRRScreenResources* res, RRMode id) {
  for (int i = 0; i < res->nmode; ++i)
    if (res->modes[i].id == id) return &res->modes[i];
  return nullptr;
}

// The desktop's work area (_NET_WORKAREA of the first desktop, a window manager's), or
// nothing.
bool workAreaOf(Display* d, Rect& area) {
  const std::vector<unsigned long> v =
      property32(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WORKAREA", False), XA_CARDINAL, 4);
  if (v.size() < 4) return false;
  const auto at = [&](int i) { return static_cast<int32_t>(static_cast<long>(v[i])); };
  area = {at(0), at(1), at(0) + at(2), at(1) + at(3)};
  return area.width() > 0 && area.height() > 0;
}

// A change this process made: the output, its crtc, and the mode and place it had.
struct Changed {
  RROutput output = 0;
  RRCrtc crtc = 0;
  RRMode mode = 0;
  int x = 0, y = 0;
  Rotation rotation = RR_Rotate_0;
};

struct Modes {
  std::mutex mutex;
  Display* display = nullptr;  // the connection the changes are made on
  std::vector<Changed> changed;
};

// Never destroyed: the display is given back at exit (closeScreen, run by atexit), after
// the static objects made later than its registration are gone. Its storage is static
// and the list empties its memory when it is given back, so the leak check at exit sees
// nothing of it.
Modes& modes() {
  alignas(Modes) static unsigned char storage[sizeof(Modes)];
  static Modes* m = ::new (static_cast<void*>(storage)) Modes;
  return *m;
}

std::string noteName(long pid) { return "_ORV_DESKTOP_MODES_" + std::to_string(pid); }

// The changes noted on the display's root window, for the crash box's process to undo.
void writeNote(Display* d, const std::vector<Changed>& changed) {
  const Atom name = XInternAtom(d, noteName(long(getpid())).c_str(), False);
  if (changed.empty()) {
    XDeleteProperty(d, DefaultRootWindow(d), name);
    return;
  }
  std::string text;
  for (const Changed& c : changed)
    text += std::to_string(c.output) + " " + std::to_string(c.crtc) + " " + std::to_string(c.mode) + " " +
            std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.rotation) + "\n";
  XChangeProperty(d, DefaultRootWindow(d), name, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
}

// The screen grows to hold a crtc of that size at that place (it never shrinks here: the
// desktop's windows keep their room).
void fitScreen(Display* d, int right, int bottom) {
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  if (right <= width && bottom <= height) return;
  const int w = std::max(width, right), h = std::max(height, bottom);
  const int mmW = DisplayWidthMM(d, screen) > 0 ? int(int64_t(DisplayWidthMM(d, screen)) * w / width) : w / 4;
  const int mmH = DisplayHeightMM(d, screen) > 0 ? int(int64_t(DisplayHeightMM(d, screen)) * h / height) : h / 4;
  XRRSetScreenSize(d, DefaultRootWindow(d), w, h, mmW, mmH);
}

// Sets a crtc to a mode for one output; the screen grows first where it must.
bool setCrtc(Display* d, XRRScreenResources* res, RRCrtc crtc, RROutput output, RRMode mode, int x, int y,
             Rotation rotation) {
  const XRRModeInfo* info = modeInfo(res, mode);
  if (!info) return false;
  const bool turned = rotation & (RR_Rotate_90 | RR_Rotate_270);
  fitScreen(d, x + int(turned ? info->height : info->width), y + int(turned ? info->width : info->height));
  return XRRSetCrtcConfig(d, res, crtc, CurrentTime, x, y, mode, rotation, &output, 1) == RRSetConfigSuccess;
}

void restore(Display* d, const std::vector<Changed>& changed) {
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
  if (!res) return;
  for (const Changed& c : changed) setCrtc(d, res, c.crtc, c.output, c.mode, c.x, c.y, c.rotation);
  XRRFreeScreenResources(res);
}

}  // namespace

std::vector<X11Monitor> x11Monitors() {
  std::vector<X11Monitor> found;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return found;
  Display* d = XOpenDisplay(name);
  if (!d) return found;
  {
    const ErrorsIgnored errors(d);
    if (hasRandr(d)) {
      Rect work{};
      const bool hasWork = workAreaOf(d, work);
      XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
      int count = 0;
      XRRMonitorInfo* monitors = res ? XRRGetMonitors(d, DefaultRootWindow(d), True, &count) : nullptr;
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        X11Monitor mon;
        mon.rect = {m.x, m.y, m.x + m.width, m.y + m.height};
        mon.primary = m.primary;
        mon.workArea = mon.rect;
        if (hasWork) {
          const Rect w{std::max(mon.rect.left, work.left), std::max(mon.rect.top, work.top),
                       std::min(mon.rect.right, work.right), std::min(mon.rect.bottom, work.bottom)};
          if (w.width() > 0 && w.height() > 0) mon.workArea = w;
        }
        // An output that this monitor shows whole offers its modes; a part of one (a
        // monitor defined on a split screen) only its own size.
        if (m.noutput == 1) {
          if (XRROutputInfo* out = XRRGetOutputInfo(d, res, m.outputs[0])) {
            XRRCrtcInfo* crtc = out->crtc ? XRRGetCrtcInfo(d, res, out->crtc) : nullptr;
            if (crtc && crtc->x == m.x && crtc->y == m.y && int(crtc->width) == m.width &&
                int(crtc->height) == m.height && crtc->rotation == RR_Rotate_0) {
              mon.output = m.outputs[0];
              for (int k = 0; k < out->nmode; ++k) {
                const XRRModeInfo* info = modeInfo(res, out->modes[k]);
                if (!info || (info->modeFlags & RR_Interlace)) continue;
                const DisplayMode mode{info->width, info->height, 32, refreshOf(*info)};
                if (std::find(mon.modes.begin(), mon.modes.end(), mode) == mon.modes.end()) mon.modes.push_back(mode);
              }
            }
            if (crtc) XRRFreeCrtcInfo(crtc);
            XRRFreeOutputInfo(out);
          }
        }
        if (mon.modes.empty())
          mon.modes.push_back({uint32_t(m.width), uint32_t(m.height), 32, 60});
        found.push_back(std::move(mon));
      }
      if (monitors) XRRFreeMonitors(monitors);
      if (res) XRRFreeScreenResources(res);
    }
  }
  XCloseDisplay(d);
  return found;
}

bool x11SetOutputMode(uint64_t output, const DisplayMode& mode) {
  Modes& m = modes();
  std::lock_guard<std::mutex> lock(m.mutex);
  if (!m.display) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name || !(m.display = XOpenDisplay(name))) return false;
  }
  Display* d = m.display;
  bool done = false;
  const ErrorsIgnored errors(d);
  XRRScreenResources* res = hasRandr(d) ? XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)) : nullptr;
  XRROutputInfo* out = res ? XRRGetOutputInfo(d, res, RROutput(output)) : nullptr;
  XRRCrtcInfo* crtc = out && out->crtc ? XRRGetCrtcInfo(d, res, out->crtc) : nullptr;
  if (crtc) {
    // The output's mode of that size whose rate is nearest the one asked for.
    RRMode chosen = 0;
    long best = 0;
    for (int k = 0; k < out->nmode; ++k) {
      const XRRModeInfo* info = modeInfo(res, out->modes[k]);
      if (!info || info->width != mode.width || info->height != mode.height || (info->modeFlags & RR_Interlace))
        continue;
      const long off = mode.frequency == 0 ? 0 : std::labs(long(refreshOf(*info)) - long(mode.frequency));
      if (!chosen || off < best) chosen = info->id, best = off;
    }
    if (chosen == crtc->mode) {
      done = true;
    } else if (chosen) {
      const auto known = std::find_if(m.changed.begin(), m.changed.end(),
                                      [&](const Changed& c) { return c.output == RROutput(output); });
      if (known == m.changed.end()) {
        m.changed.push_back({RROutput(output), out->crtc, crtc->mode, crtc->x, crtc->y, crtc->rotation});
        writeNote(d, m.changed);
      }
      done = setCrtc(d, res, out->crtc, RROutput(output), chosen, crtc->x, crtc->y, crtc->rotation);
    }
  }
  if (crtc) XRRFreeCrtcInfo(crtc);
  if (out) XRRFreeOutputInfo(out);
  if (res) XRRFreeScreenResources(res);
  return done;
}

bool x11ModeChanged(uint64_t output) {
  Modes& m = modes();
  std::lock_guard<std::mutex> lock(m.mutex);
  return std::any_of(m.changed.begin(), m.changed.end(), [&](const Changed& c) { return c.output == RROutput(output); });
}

void x11RestoreModes() {
  Modes& m = modes();
  std::lock_guard<std::mutex> lock(m.mutex);
  if (!m.display) return;
  {
    const ErrorsIgnored errors(m.display);
    restore(m.display, m.changed);
    std::vector<Changed>().swap(m.changed);
    writeNote(m.display, m.changed);
  }
  XCloseDisplay(m.display);
  m.display = nullptr;
}

void restoreDisplayModesOf(int pid) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return;
  Display* d = XOpenDisplay(name);
  if (!d) return;
  {
    const ErrorsIgnored errors(d);
    const Atom note = XInternAtom(d, noteName(pid).c_str(), True);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (note != 0 && hasRandr(d) &&
        XGetWindowProperty(d, DefaultRootWindow(d), note, 0, 1 << 16, True, XA_STRING, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 8) {
      std::vector<Changed> changed;
      const std::string text(reinterpret_cast<const char*>(data), count);
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        unsigned long output = 0, crtc = 0, mode = 0;
        int x = 0, y = 0;
        unsigned rotation = 0;
        if (std::sscanf(text.substr(start, end - start).c_str(), "%lu %lu %lu %d %d %u", &output, &crtc, &mode, &x, &y,
                        &rotation) == 6)
          changed.push_back({RROutput(output), RRCrtc(crtc), RRMode(mode), x, y, Rotation(rotation)});
        start = end + 1;
      }
      restore(d, changed);
    }
    if (data) XFree(data);
  }
  XCloseDisplay(d);
}

}  // namespace plat
