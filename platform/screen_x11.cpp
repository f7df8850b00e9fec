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
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <utility>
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
  // What the root window says is supported holds only while the manager that said it
  // runs: one that ended (another took the display) may leave its list behind.
  if (!x11Handles(nativeWindow, d, w) || !windowManagerRuns(nativeWindow)) return false;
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

bool x11FocusWithAnotherProgram(void* nativeWindow) {
  Display* d = nullptr;
  ::Window w = 0;
  if (!x11Handles(nativeWindow, d, w)) return false;
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == None || focus == PointerRoot) return false;
  const XErrorHandlerSwap passed(d, +[](Display*, XErrorEvent*) { return 0; });
  // The focus may be on a window inside another's: the top one, a child of the root, is
  // the real window itself or one a box marks transient for it. (This is asked where no
  // window manager runs: no frame stands between a window and the root.)
  ::Window top = focus;
  for (int depth = 0; depth < 64; ++depth) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, top, &root, &parent, &children, &count)) return false;  // gone meanwhile
    if (children) XFree(children);
    if (parent == root || parent == None) break;
    top = parent;
  }
  ::Window over = 0;
  return top != w && !(XGetTransientForHint(d, top, &over) && over == w);
}

bool x11LowerWindow(void* nativeWindow) {
  Display* d = nullptr;
  ::Window w = 0;
  if (!x11Handles(nativeWindow, d, w)) return false;
  XLowerWindow(d, w);
  XFlush(d);
  return true;
}

bool x11OutgrowsFrame(void* nativeWindow) {
  Display* d = nullptr;
  ::Window w = 0;
  if (!x11Handles(nativeWindow, d, w)) return false;
  const XErrorHandlerSwap passed(d, +[](Display*, XErrorEvent*) { return 0; });
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
  if (children) XFree(children);
  XWindowAttributes client{}, frame{};
  if (parent == root || parent == None || !XGetWindowAttributes(d, w, &client) ||
      !XGetWindowAttributes(d, parent, &frame))
    return false;
  return frame.width < client.width && frame.height < client.height;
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

bool x11Decorate(void* nativeWindow, bool decorated) {
  Display* d = nullptr;
  ::Window w = 0;
  if (!x11Handles(nativeWindow, d, w)) return false;
  // flags (the decorations are given), functions, decorations, input mode, status
  const long hints[5] = {2, 0, decorated ? 1 : 0, 0, 0};
  const Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XChangeProperty(d, w, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints), 5);
  XFlush(d);
  return true;
}

bool x11PlainFrameWidths(int& left, int& top, int& right, int& bottom) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* d = XOpenDisplay(name);
  if (!d) return false;
  bool found = false;
  {
    const XErrorHandlerSwap passed(d, +[](Display*, XErrorEvent*) { return 0; });
    const ::Window root = DefaultRootWindow(d);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    const ::Window manager = namedWindow(d, root, check);
    const std::vector<unsigned long> offered =
        property32(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 4096);
    if (manager && namedWindow(d, manager, check) == manager &&
        std::find(offered.begin(), offered.end(), request) != offered.end()) {
      const ::Window probe = XCreateSimpleWindow(d, root, 0, 0, 640, 480, 0, 0, 0);
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = probe;
      e.xclient.message_type = request;
      e.xclient.format = 32;
      XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
      for (int i = 0; i < 200 && !found; ++i) {
        XSync(d, False);
        const std::vector<unsigned long> v = property32(d, probe, extents, XA_CARDINAL, 4);
        if (v.size() == 4) {
          left = static_cast<int>(static_cast<long>(v[0]));
          right = static_cast<int>(static_cast<long>(v[1]));
          top = static_cast<int>(static_cast<long>(v[2]));
          bottom = static_cast<int>(static_cast<long>(v[3]));
          found = true;
        } else {
          usleep(5000);
        }
      }
      XDestroyWindow(d, probe);
    }
  }
  XCloseDisplay(d);
  return found;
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

// The holds are read, changed and written by one process at a time, so that two games
// never take each other's mode for the desktop's. The lock is a selection owned by a
// window of the connection the change is made on: the X server gives it up with that
// window or that connection, so a game that ends in any way (killed too) leaves it free.
// Nothing is grabbed, so no other program of the desktop ever waits on a game: a game
// stopped or hung while it owns the lock (a signal, a debugger, a fault) holds up only
// the other games, and those only for kLockPatience, after which the lock is taken from
// it. A game whose lock was taken finds it out before it writes (`held`) and does its
// change again from a fresh reading.
constexpr const char* kLockName = "_ORV_DESKTOP_MODES_LOCK";
// Who owns the lock: "<host> <process id>" on the owning window.
constexpr const char* kOwnerName = "_ORV_DESKTOP_MODES_OWNER";
constexpr auto kLockPatience = std::chrono::seconds(3);

class NoteLock {
 public:
  // `crashed`: a process of this host that faulted (the crash box's parent), whose lock
  // is taken at once: its threads are parked and it writes nothing more.
  explicit NoteLock(Display* d, long crashed = 0) : display_(d), lock_(XInternAtom(d, kLockName, False)) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &attributes);
    const std::string owner = hostName() + " " + std::to_string(long(getpid()));
    XChangeProperty(d, window_, XInternAtom(d, kOwnerName, False), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(owner.data()), int(owner.size()));
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    for (;;) {
      const ::Window now = XGetSelectionOwner(d, lock_);
      if (now == window_) return;
      const auto waited = std::chrono::steady_clock::now();
      // A server that never gives the lock (no window could be made for it) is not waited
      // on for ever: the change goes on without it.
      if (waited >= deadline + kLockPatience) return;
      if (now == None || ownedBy(now, crashed) || waited >= deadline) {
        // The time of the request: one older than the last change of owner is refused.
        XSetSelectionOwner(d, lock_, window_, serverTime());
        continue;
      }
      usleep(2000);
    }
  }
  ~NoteLock() {
    // The selection goes with the window, and only while the window owns it.
    XDestroyWindow(display_, window_);
    XFlush(display_);
  }
  NoteLock(const NoteLock&) = delete;
  NoteLock& operator=(const NoteLock&) = delete;

  // Whether the lock is still this one's (not taken after this process stood still).
  bool held() const { return XGetSelectionOwner(display_, lock_) == window_; }

 private:
  // The server's time now: that of a change of the window's own property, as its event
  // tells.
  Time serverTime() {
    XChangeProperty(display_, window_, XInternAtom(display_, kOwnerName, False), XA_STRING, 8, PropModeAppend,
                    nullptr, 0);
    XSync(display_, False);
    Time time = CurrentTime;
    for (XEvent e{}; XCheckWindowEvent(display_, window_, PropertyChangeMask, &e);) time = e.xproperty.time;
    return time;
  }
  // Whether the window that owns the lock is the crashed process's.
  bool ownedBy(::Window owner, long crashed) const {
    if (crashed <= 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool its = false;
    if (XGetWindowProperty(display_, owner, XInternAtom(display_, kOwnerName, False), 0, 256, False, XA_STRING, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 8)
      its = std::string(reinterpret_cast<const char*>(data), count) == hostName() + " " + std::to_string(crashed);
    if (data) XFree(data);
    return its;
  }

  Display* display_;
  Atom lock_;
  ::Window window_ = 0;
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

// Reads the holds, changes them (`change` answers whether there is anything to note) and
// notes them, then runs `after` (the changes of modes that follow the note), all under
// the note's lock. Where the lock was taken meanwhile (this process stood still past the
// others' patience), the change is made again from a fresh reading; after a few such
// rounds it is noted as it is. `crashed` as NoteLock's. The holds noted.
template <class Change, class After>
std::vector<Hold> changeHolds(Display* d, long crashed, Change change, After after) {
  for (int round = 0;; ++round) {
    const NoteLock lock(d, crashed);
    std::vector<Hold> holds = readHolds(d);
    const bool changed = change(holds);
    if (round < 3 && !lock.held()) continue;
    if (changed) writeHolds(d, holds);
    after();
    XSync(d, False);
    return holds;
  }
}
template <class Change>
std::vector<Hold> changeHolds(Display* d, long crashed, Change change) {
  return changeHolds(d, crashed, change, [] {});
}

// An output as the server has it now: the screen's resources, the output's and its crtc's
// (each null where there is none).
struct OutputNow {
  XRRScreenResources* res = nullptr;
  XRROutputInfo* out = nullptr;
  XRRCrtcInfo* crtc = nullptr;
  OutputNow() = default;
  OutputNow(const OutputNow&) = delete;
  OutputNow& operator=(const OutputNow&) = delete;
  ~OutputNow() { clear(); }
  void read(Display* d, RROutput output) {
    clear();
    res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    out = res ? XRRGetOutputInfo(d, res, output) : nullptr;
    crtc = out && out->crtc ? XRRGetCrtcInfo(d, res, out->crtc) : nullptr;
  }
  void clear() {
    if (crtc) XRRFreeCrtcInfo(crtc);
    if (out) XRRFreeOutputInfo(out);
    if (res) XRRFreeScreenResources(res);
    res = nullptr, out = nullptr, crtc = nullptr;
  }
};

void (*g_notedHook)() = nullptr;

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
      const std::vector<Hold> holds = changeHolds(d, 0, [&](std::vector<Hold>& noted) {
        const size_t before = noted.size();
        noted = sweep(d, std::move(noted));
        return noted.size() != before;
      });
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
  const ErrorsIgnored errors(d);
  if (!hasRandr(d)) return false;
  OutputNow now;
  RRMode chosen = 0;
  bool done = false;
  changeHolds(
      d, 0,
      [&](std::vector<Hold>& holds) {
        now.read(d, RROutput(output));
        chosen = 0;
        if (!now.crtc) return false;
        // The output's mode of that size whose rate is nearest the one asked for.
        long best = 0;
        for (int k = 0; k < now.out->nmode; ++k) {
          const XRRModeInfo* info = modeInfo(now.res, now.out->modes[k]);
          if (!info || info->width != mode.width || info->height != mode.height || (info->modeFlags & RR_Interlace))
            continue;
          const long off = mode.frequency == 0 ? 0 : std::labs(long(refreshOf(*info)) - long(mode.frequency));
          if (!chosen || off < best) chosen = info->id, best = off;
        }
        if (!chosen) return false;
        // The hold is noted before the mode changes: a game killed in between leaves a note
        // the next start gives back. The desktop's mode and the screen's size are those
        // another game noted where one did (the output is at that game's mode now).
        const long self = long(getpid());
        auto mine = std::find_if(holds.begin(), holds.end(),
                                 [&](const Hold& h) { return isOurs(h, self) && h.output == RROutput(output); });
        if (mine == holds.end()) {
          Hold h;
          h.host = hostName();
          h.pid = self;
          h.started = startTimeOf(self);
          h.output = RROutput(output);
          h.crtc = now.out->crtc;
          h.desktop = now.crtc->mode;
          h.x = now.crtc->x, h.y = now.crtc->y, h.rotation = now.crtc->rotation;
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
        return true;
      },
      [&] {
        if (!chosen) return;
        if (std::find(m.held.begin(), m.held.end(), RROutput(output)) == m.held.end())
          m.held.push_back(RROutput(output));
        if (g_notedHook) std::exchange(g_notedHook, nullptr)();
        // The output as it is now: the server refuses a change made on an older reading
        // of its configuration (another game may have changed it while this one stood
        // still).
        now.read(d, RROutput(output));
        done = now.crtc && (chosen == now.crtc->mode || setCrtc(d, now.res, now.out->crtc, RROutput(output), chosen,
                                                                now.crtc->x, now.crtc->y, now.crtc->rotation));
      });
  return done;
}

void setModesNotedHook(void (*hook)()) {
  Modes& m = modes();
  std::lock_guard<std::mutex> lock(m.mutex);
  g_notedHook = hook;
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
    const long self = long(getpid());
    changeHolds(m.display, 0, [&](std::vector<Hold>& holds) {
      holds = giveBack(m.display, std::move(holds), [&](const Hold& h) { return isOurs(h, self) || !alive(h); });
      return true;
    });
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
      changeHolds(d, pid, [&](std::vector<Hold>& holds) {
        holds = giveBack(d, std::move(holds), [&](const Hold& h) { return isOurs(h, pid) || !alive(h); });
        return true;
      });
    }
  }
  XCloseDisplay(d);
}

}  // namespace plat
