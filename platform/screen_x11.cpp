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
#include <sstream>
#include <string>
#include <vector>

#include "platform/box_above.h"
#include "platform/x11_errors.h"

namespace plat {

namespace {

int displayLost(Display*) { endForLostDisplay(); }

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
  const XErrorHandlerSwap passed(d, +[](Display*, XErrorEvent*) { return 0; });
  return namedWindow(d, child, check) == child;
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

bool x11ManagerMaximises(void* nativeWindow) {
  Display* d = nullptr;
  ::Window w = 0;
  if (!x11Handles(nativeWindow, d, w)) return false;
  const Atom vertical = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horizontal = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  bool isVertical = false, isHorizontal = false;
  for (const unsigned long atom : property32(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTED", False),
                                             XA_ATOM, 4096)) {
    isVertical = isVertical || atom == vertical;
    isHorizontal = isHorizontal || atom == horizontal;
  }
  return isVertical && isHorizontal;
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
  // The manager answers at once when it answers at all; a busy machine gets three
  // seconds (a manager that does not answer in time is read again once the window shows).
  int left = 0, top = 0;
  for (int i = 0; i < 600; ++i) {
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

// Only calls that are safe anywhere: the display library is not called again, and no
// exit handler runs.
void endForLostDisplay() {
  static const char kLine[] = "orvessa: the display was lost; the game ends\n";
  ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  (void)written;
  _exit(kDisplayLostStatus);
}

namespace {

// An X error on the connections below (a mode the server refuses, an output gone meanwhile)
// fails the request that caused it; it never ends the process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

struct ErrorsIgnored {
  XErrorHandlerSwap swap;
  explicit ErrorsIgnored(Display* d) : swap(d, &ignoreXError) {}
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

// One game's hold on an output, noted on the root window for every game on the display
// and for the crash box's process: the game (host, process id and the process's start
// time, so that a process id used again is not taken for the game), the output and its
// crtc, the desktop's mode there (the mode before any game changed it, with the crtc's
// place and rotation), the mode the game set, and the screen's size before any game
// changed it.
struct Hold {
  std::string host;
  long pid = 0;
  unsigned long long started = 0;
  RROutput output = 0;
  RRCrtc crtc = 0;
  RRMode desktop = 0;
  int x = 0, y = 0;
  Rotation rotation = RR_Rotate_0;
  RRMode held = 0;
  int screenW = 0, screenH = 0, screenMmW = 0, screenMmH = 0;
};

constexpr const char* kHoldsName = "_ORV_DESKTOP_MODES";

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !*name) return "-";
  for (char* c = name; *c; ++c)
    if (*c == ' ' || *c == '\n') *c = '_';
  return name;
}

// A process's start time (in clock ticks since boot), 0 when there is no such process.
unsigned long long startTimeOf(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  char text[1024] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  // "pid (name) state ..." with the start time the 22nd field; the name ends at the last ')'.
  const char* at = std::strrchr(text, ')');
  if (!at) return 0;
  ++at;
  for (int field = 3; field < 22 && at; ++field) at = std::strchr(at + 1, ' ');
  return at ? std::strtoull(at + 1, nullptr, 10) : 0;
}

// Whether the hold's game still runs: one of another host is taken to run (its processes
// cannot be seen from here).
bool alive(const Hold& h) {
  if (h.host != hostName()) return true;
  return h.started != 0 && startTimeOf(h.pid) == h.started;
}

bool isOurs(const Hold& h, long pid) { return h.pid == pid && h.host == hostName(); }

// The holds noted on the display; a damaged line is passed over.
std::vector<Hold> readHolds(Display* d) {
  std::vector<Hold> holds;
  const Atom name = XInternAtom(d, kHoldsName, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), name, 0, 1 << 16, False, XA_STRING, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 8) {
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), count));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream in(line);
      Hold h;
      unsigned long output = 0, crtc = 0, desktop = 0, held = 0;
      unsigned rotation = 0;
      if (in >> h.host >> h.pid >> h.started >> output >> crtc >> desktop >> h.x >> h.y >> rotation >> held >>
          h.screenW >> h.screenH >> h.screenMmW >> h.screenMmH) {
        h.output = output, h.crtc = crtc, h.desktop = desktop, h.held = held, h.rotation = Rotation(rotation);
        holds.push_back(std::move(h));
      }
    }
  }
  if (data) XFree(data);
  return holds;
}

void writeHolds(Display* d, const std::vector<Hold>& holds) {
  const Atom name = XInternAtom(d, kHoldsName, False);
  if (holds.empty()) {
    XDeleteProperty(d, DefaultRootWindow(d), name);
    return;
  }
  std::string text;
  for (const Hold& h : holds)
    text += h.host + " " + std::to_string(h.pid) + " " + std::to_string(h.started) + " " + std::to_string(h.output) +
            " " + std::to_string(h.crtc) + " " + std::to_string(h.desktop) + " " + std::to_string(h.x) + " " +
            std::to_string(h.y) + " " + std::to_string(h.rotation) + " " + std::to_string(h.held) + " " +
            std::to_string(h.screenW) + " " + std::to_string(h.screenH) + " " + std::to_string(h.screenMmW) + " " +
            std::to_string(h.screenMmH) + "\n";
  XChangeProperty(d, DefaultRootWindow(d), name, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
}

// The server grabbed while the holds are read, changed and written, so that two games
// never take each other's mode for the desktop's.
struct ServerGrab {
  Display* display;
  explicit ServerGrab(Display* d) : display(d) { XGrabServer(d); }
  ~ServerGrab() {
    XUngrabServer(display);
    XFlush(display);
  }
};

// The screen's size now, as the server has it (the connection's own idea of it is the
// size it had when the connection opened).
void screenSizeNow(Display* d, int& width, int& height) {
  const int screen = DefaultScreen(d);
  width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (XGetGeometry(d, DefaultRootWindow(d), &root, &x, &y, &w, &h, &border, &depth) && w > 0 && h > 0)
    width = int(w), height = int(h);
}

// The screen grows to hold a crtc of that size at that place (it never shrinks here: the
// desktop's windows keep their room).
void fitScreen(Display* d, int right, int bottom) {
  const int screen = DefaultScreen(d);
  int width = 0, height = 0;
  screenSizeNow(d, width, height);
  if (right <= width && bottom <= height) return;
  const int w = std::max(width, right), h = std::max(height, bottom);
  // The physical size at the same pixel size as the one the connection opened at.
  const int openW = DisplayWidth(d, screen), openH = DisplayHeight(d, screen);
  const int mmW = DisplayWidthMM(d, screen) > 0 ? int(int64_t(DisplayWidthMM(d, screen)) * w / openW) : w / 4;
  const int mmH = DisplayHeightMM(d, screen) > 0 ? int(int64_t(DisplayHeightMM(d, screen)) * h / openH) : h / 4;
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

// The screen back at the size it had before any game changed it, or as near as the
// crtcs on it now allow.
void restoreScreenSize(Display* d, const Hold& h) {
  if (h.screenW <= 0 || h.screenH <= 0) return;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
  if (!res) return;
  int w = h.screenW, hh = h.screenH;
  for (int i = 0; i < res->ncrtc; ++i) {
    if (XRRCrtcInfo* c = XRRGetCrtcInfo(d, res, res->crtcs[i])) {
      if (c->mode) w = std::max(w, c->x + int(c->width)), hh = std::max(hh, c->y + int(c->height));
      XRRFreeCrtcInfo(c);
    }
  }
  XRRFreeScreenResources(res);
  int width = 0, height = 0;
  screenSizeNow(d, width, height);
  if (w == width && hh == height) return;
  const bool same = w == h.screenW && hh == h.screenH && h.screenMmW > 0 && h.screenMmH > 0;
  XRRSetScreenSize(d, DefaultRootWindow(d), w, hh, same ? h.screenMmW : w / 4, same ? h.screenMmH : hh / 4);
}

// Gives back the holds `given` picks: each output goes back to the mode of the game that
// still holds it (the last to take it), or to the desktop's mode when none does, and
// then the screen to its size. The holds that remain are returned.
template <class Given>
std::vector<Hold> giveBack(Display* d, std::vector<Hold> holds, Given given) {
  std::vector<Hold> gone, kept;
  for (Hold& h : holds) (given(h) ? gone : kept).push_back(std::move(h));
  if (gone.empty()) return kept;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
  if (!res) return kept;
  std::vector<RROutput> done;
  for (const Hold& h : gone) {
    if (std::find(done.begin(), done.end(), h.output) != done.end()) continue;
    done.push_back(h.output);
    const auto holder = std::find_if(kept.rbegin(), kept.rend(), [&](const Hold& k) { return k.output == h.output; });
    const RRMode mode = holder != kept.rend() ? holder->held : h.desktop;
    XRRCrtcInfo* now = XRRGetCrtcInfo(d, res, h.crtc);
    const bool differs = !now || now->mode != mode || now->x != h.x || now->y != h.y;
    if (now) XRRFreeCrtcInfo(now);
    if (differs) setCrtc(d, res, h.crtc, h.output, mode, h.x, h.y, h.rotation);
  }
  XRRFreeScreenResources(res);
  restoreScreenSize(d, gone.front());
  return kept;
}

// The games that are gone give their outputs back.
std::vector<Hold> sweep(Display* d, std::vector<Hold> holds) {
  return giveBack(d, std::move(holds), [](const Hold& h) { return !alive(h); });
}

struct Modes {
  std::mutex mutex;
  Display* display = nullptr;  // the connection the changes are made on
  std::vector<RROutput> held;  // the outputs this process holds at its mode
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
      // The outputs of games that are gone have the desktop's modes back first; those
      // another game holds are the desktop's at the mode they had before it.
      std::vector<Hold> holds;
      {
        const ServerGrab grab(d);
        holds = readHolds(d);
        const size_t noted = holds.size();
        holds = sweep(d, std::move(holds));
        if (holds.size() != noted) writeHolds(d, holds);
      }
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
              const auto held = std::find_if(holds.begin(), holds.end(),
                                             [&](const Hold& h) { return h.output == mon.output; });
              if (held != holds.end() && held->rotation == RR_Rotate_0) {
                if (const XRRModeInfo* desktop = modeInfo(res, held->desktop))
                  mon.rect = {held->x, held->y, held->x + int(desktop->width), held->y + int(desktop->height)};
              }
            }
            if (crtc) XRRFreeCrtcInfo(crtc);
            XRRFreeOutputInfo(out);
          }
        }
        mon.workArea = mon.rect;
        if (hasWork) {
          const Rect w{std::max(mon.rect.left, work.left), std::max(mon.rect.top, work.top),
                       std::min(mon.rect.right, work.right), std::min(mon.rect.bottom, work.bottom)};
          if (w.width() > 0 && w.height() > 0) mon.workArea = w;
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
  if (!hasRandr(d)) return false;
  const ServerGrab grab(d);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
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
    if (chosen) {
      // The hold is noted before the mode changes: a game killed in between leaves a note
      // the next start gives back. The desktop's mode and the screen's size are those
      // another game noted where one did (the output is at that game's mode now).
      std::vector<Hold> holds = readHolds(d);
      const long self = long(getpid());
      auto mine = std::find_if(holds.begin(), holds.end(),
                               [&](const Hold& h) { return isOurs(h, self) && h.output == RROutput(output); });
      if (mine == holds.end()) {
        Hold h;
        h.host = hostName();
        h.pid = self;
        h.started = startTimeOf(self);
        h.output = RROutput(output);
        h.crtc = out->crtc;
        h.desktop = crtc->mode;
        h.x = crtc->x, h.y = crtc->y, h.rotation = crtc->rotation;
        const int screen = DefaultScreen(d);
        screenSizeNow(d, h.screenW, h.screenH);
        // The connection's physical size is that of the size it opened at.
        const int openW = DisplayWidth(d, screen), openH = DisplayHeight(d, screen);
        h.screenMmW = openW > 0 ? int(int64_t(DisplayWidthMM(d, screen)) * h.screenW / openW) : 0;
        h.screenMmH = openH > 0 ? int(int64_t(DisplayHeightMM(d, screen)) * h.screenH / openH) : 0;
        const auto other = std::find_if(holds.begin(), holds.end(),
                                        [&](const Hold& o) { return o.output == RROutput(output); });
        if (other != holds.end()) h.crtc = other->crtc, h.desktop = other->desktop, h.x = other->x, h.y = other->y,
                                  h.rotation = other->rotation;
        if (!holds.empty()) h.screenW = holds.front().screenW, h.screenH = holds.front().screenH,
                            h.screenMmW = holds.front().screenMmW, h.screenMmH = holds.front().screenMmH;
        holds.push_back(std::move(h));
        mine = holds.end() - 1;
      } else {
        // Taken again: the last to take the output is the one it goes back to.
        Hold h = std::move(*mine);
        holds.erase(mine);
        holds.push_back(std::move(h));
        mine = holds.end() - 1;
      }
      mine->held = chosen;
      writeHolds(d, holds);
      if (std::find(m.held.begin(), m.held.end(), RROutput(output)) == m.held.end()) m.held.push_back(RROutput(output));
      done = chosen == crtc->mode || setCrtc(d, res, out->crtc, RROutput(output), chosen, crtc->x, crtc->y, crtc->rotation);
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
  return std::find(m.held.begin(), m.held.end(), RROutput(output)) != m.held.end();
}

void x11RestoreModes() {
  Modes& m = modes();
  std::lock_guard<std::mutex> lock(m.mutex);
  if (!m.display) return;
  {
    const ErrorsIgnored errors(m.display);
    const ServerGrab grab(m.display);
    const long self = long(getpid());
    writeHolds(m.display, giveBack(m.display, readHolds(m.display),
                                   [&](const Hold& h) { return isOurs(h, self) || !alive(h); }));
    std::vector<RROutput>().swap(m.held);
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
    if (hasRandr(d)) {
      const ServerGrab grab(d);
      writeHolds(d, giveBack(d, readHolds(d), [&](const Hold& h) { return isOurs(h, pid) || !alive(h); }));
    }
  }
  XCloseDisplay(d);
}

}  // namespace plat
