// The boxes placed before they show, and the crash box kept above the game's window by a
// process of its own, through Xlib.
#include "platform/box_above.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/screen_x11.h"
#include "platform/x11_errors.h"
#include "platform/x11_window.h"

namespace plat {

// Of platform/thread.h, whose names clash with the display library's in this file.
void runAsWorkerThread(const char* name, const std::function<void()>& body);

namespace {
// The socket of the display connection the last real window is on; -1 before one.
std::atomic<int> g_displaySocket{-1};
// That window, on which the connection may hold keys (the Windows keys in full screen).
std::atomic<uint64_t> g_keysWindow{0};
}  // namespace

uint64_t x11WindowOf(void* nativeWindow) {
  Display* d = nullptr;
  Window w = 0;
  if (!x11Handles(nativeWindow, d, w)) return 0;
  g_displaySocket.store(ConnectionNumber(d));
  g_keysWindow.store(static_cast<uint64_t>(w));
  return static_cast<uint64_t>(w);
}

void releaseDisplayGrabs() { releaseDisplayGrabsOn(g_displaySocket.load(), g_keysWindow.load()); }

void releaseDisplayGrabsOn(int socket, uint64_t keysWindow) {
  if (socket < 0) return;
  // UngrabPointer (opcode 27) and UngrabKeyboard (32): one byte opcode, one unused, the
  // length in 4-byte units (2), the time (CurrentTime, 0), in the connection's byte
  // order, which the display library set to this machine's own. Each also ends a grab
  // the server made itself for a button press. Should a parked thread have left a
  // request half written (a rare full socket), these bytes only go into that request
  // and the grabs stay as they were: no worse than without them.
  // Then UngrabKey (34) of every key (AnyKey, 0) with any modifiers (AnyModifier,
  // 0x8000) on the window, 3 units: the keys held there are the desktop's again.
  unsigned char requests[28] = {};
  const uint16_t units = 2;
  requests[0] = 27;
  std::memcpy(requests + 2, &units, sizeof units);
  requests[8] = 32;
  std::memcpy(requests + 10, &units, sizeof units);
  size_t length = 16;
  if (keysWindow != 0) {
    const uint16_t keyUnits = 3, anyModifier = 0x8000;
    const uint32_t window = static_cast<uint32_t>(keysWindow);
    requests[16] = 34;
    std::memcpy(requests + 18, &keyUnits, sizeof keyUnits);
    std::memcpy(requests + 20, &window, sizeof window);
    std::memcpy(requests + 24, &anyModifier, sizeof anyModifier);
    length = 28;
  }
  (void)send(socket, requests, length, MSG_NOSIGNAL | MSG_DONTWAIT);
}

namespace {

// The game's window may go (its process ended) between two requests: every error on
// this connection is passed over.
int passError(Display*, XErrorEvent*) { return 0; }

constexpr int kSearchDepth = 4;

struct Atoms {
  Atom state, above, modal, active, stacking, clients, pid, name;
  explicit Atoms(Display* d)
      : state(XInternAtom(d, "_NET_WM_STATE", False)),
        above(XInternAtom(d, "_NET_WM_STATE_ABOVE", False)),
        modal(XInternAtom(d, "_NET_WM_STATE_MODAL", False)),
        active(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)),
        stacking(XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False)),
        clients(XInternAtom(d, "_NET_CLIENT_LIST", False)),
        pid(XInternAtom(d, "_NET_WM_PID", False)),
        name(XInternAtom(d, "_NET_WM_NAME", False)) {}
};

// A window's 32-bit property values (empty when it has none).
std::vector<unsigned long> cardinals(Display* d, Window w, Atom property, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
    values.assign(v, v + count);
  }
  if (data) XFree(data);
  return values;
}

// Whether a process is `owner` or a child of it (SDL draws its box in a child).
bool ownedBy(unsigned long pid, pid_t owner) {
  if (pid == static_cast<unsigned long>(owner)) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%lu/stat", pid);
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char text[512] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
  const char* end = std::strrchr(text, ')');
  long parent = 0;
  return end && std::sscanf(end + 1, " %*c %ld", &parent) == 1 && parent == owner;
}

// A window's name as it gives it (SDL's boxes name themselves in UTF-8 only, which the
// display library's own name lookup does not read).
std::string windowName(Display* d, Window w, const Atoms& atoms) {
  for (Atom property : {atoms.name, static_cast<Atom>(XA_WM_NAME)}) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, w, property, 0, 1024, False, AnyPropertyType, &actual, &format, &count, &after, &data) ==
            Success &&
        data && format == 8)
      name.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    if (!name.empty()) return name;
  }
  return {};
}

bool isTheBox(Display* d, Window w, const std::string& caption, pid_t owner, const Atoms& atoms) {
  if (windowName(d, w, atoms) != caption) return false;
  const std::vector<unsigned long> pid = cardinals(d, w, atoms.pid, XA_CARDINAL);
  return pid.empty() || ownedBy(pid[0], owner);
}

// The owner's window titled `caption`: among the window manager's clients when it lists
// them, else searched from `w` down (a window manager puts it inside a frame of its own);
// 0 when not shown yet.
Window findBox(Display* d, Window w, const std::string& caption, pid_t owner, const Atoms& atoms, int depth) {
  if (depth == kSearchDepth) {
    for (unsigned long client : cardinals(d, w, atoms.clients, XA_WINDOW))
      if (isTheBox(d, client, caption, owner, atoms)) return client;
  }
  if (isTheBox(d, w, caption, owner, atoms)) return w;
  if (depth == 0) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned i = count; i-- > 0 && !found;) found = findBox(d, children[i], caption, owner, atoms, depth - 1);
    if (children) XFree(children);
  }
  return found;
}

// Whether `under` is stacked above `box`: in the window manager's stacking list when it
// keeps one, else among the root's children (no manager: both are the root's own).
bool stackedAbove(Display* d, Window root, Window under, Window box, const Atoms& atoms) {
  std::vector<unsigned long> order = cardinals(d, root, atoms.stacking, XA_WINDOW);
  if (order.empty()) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &r, &parent, &children, &count)) {
      order.assign(children, children + count);
      if (children) XFree(children);
    }
  }
  int boxAt = -1, underAt = -1;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == box) boxAt = static_cast<int>(i);
    if (order[i] == under) underAt = static_cast<int>(i);
  }
  return boxAt >= 0 && underAt > boxAt;
}

void sendToRoot(Display* d, Window root, Window w, Atom type, long a, long b, long c) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = a;
  e.xclient.data.l[1] = b;
  e.xclient.data.l[2] = c;
  e.xclient.data.l[3] = 2;  // the request comes from a pager-like tool: honoured as asked
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// Gives the box the keyboard's focus once it is shown (a window not yet mapped cannot
// take it); whether it could. Without a window manager nobody else would: the focus would
// stay on the frozen game's window, and only a click would answer the box.
bool focus(Display* d, Window box) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(d, box, &attributes) || attributes.map_state != IsViewable) return false;
  XSetInputFocus(d, box, RevertToPointerRoot, CurrentTime);
  return true;
}

// Whether `w` has the keyboard's focus (a manager may give it to the game's window on a
// click without raising that window over its box, which it keeps above as the window's
// transient).
bool hasTheFocus(Display* d, Window w) {
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(d, &focused, &revert);
  return focused == w;
}

// On top and focused: the manager is asked (as a pager asks), and the window raised
// and focused itself where there is none.
bool bringUp(Display* d, Window root, Window box, const Atoms& atoms) {
  sendToRoot(d, root, box, atoms.active, 2, CurrentTime, 0);
  XRaiseWindow(d, box);
  return focus(d, box);
}

// The widths of the frame a window manager is to put round the window `w`, not yet
// mapped: asked of the manager (_NET_REQUEST_FRAME_EXTENTS) where it says it answers
// that, and zeros otherwise (no manager, or one that does not tell).
struct FrameWidths {
  long left = 0, right = 0, top = 0, bottom = 0;
};
FrameWidths frameToCome(Display* d, Window w) {
  FrameWidths widths;
  const Window root = DefaultRootWindow(d);
  const Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
  const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
  const std::vector<unsigned long> supported = cardinals(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM);
  if (std::find(supported.begin(), supported.end(), request) == supported.end()) return widths;
  sendToRoot(d, root, w, request, 0, 0, 0);
  XFlush(d);
  // The manager answers at once; one that has not within a second leaves the box placed
  // as if it had no frame.
  for (int tries = 0; tries < 100; ++tries) {
    const std::vector<unsigned long> told = cardinals(d, w, extents, XA_CARDINAL);
    if (told.size() == 4) {
      widths = {long(told[0]), long(told[1]), long(told[2]), long(told[3])};
      break;
    }
    usleep(10000);
  }
  return widths;
}

// Puts the box, not yet mapped, in the middle of the monitor that shows the most of
// `over` (an X window of any process; the primary monitor when it is 0, gone or off every
// monitor), so that it never stands across two monitors nor on one the game is not on.
// Its place and its size hints are set; a window manager puts its frame's corner where
// the window asked to be (the window's gravity, north-west), so the place asked for is
// that of the frame to come, centred whole.
void centreOnMonitorOf(Display* d, Window box, Window over) {
  const Window root = DefaultRootWindow(d);
  int ox = 0, oy = 0;
  XWindowAttributes game{};
  Window child = 0;
  const bool placed = over && XGetWindowAttributes(d, over, &game) &&
                      XTranslateCoordinates(d, over, root, 0, 0, &ox, &oy, &child);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
  const XRRMonitorInfo* chosen = nullptr;
  long most = 0;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    const long w = std::min(ox + (placed ? game.width : 0), m.x + m.width) - std::max(ox, m.x);
    const long h = std::min(oy + (placed ? game.height : 0), m.y + m.height) - std::max(oy, m.y);
    const long shared = placed && w > 0 && h > 0 ? w * h : 0;
    if (shared > most || (!most && !chosen && m.primary)) most = shared, chosen = &m;
  }
  if (!chosen && count > 0) chosen = &monitors[0];
  XWindowAttributes a{};
  if (chosen && XGetWindowAttributes(d, box, &a)) {
    const FrameWidths frame = frameToCome(d, box);
    const long width = a.width + 2L * a.border_width + frame.left + frame.right;
    const long height = a.height + 2L * a.border_width + frame.top + frame.bottom;
    const int x = int(chosen->x + (chosen->width - width) / 2), y = int(chosen->y + (chosen->height - height) / 2);
    XMoveWindow(d, box, x, y);
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d, box, &hints, &supplied)) hints.flags = 0;
    hints.flags |= USPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(d, box, &hints);
  }
  if (monitors) XRRFreeMonitors(monitors);
}

// In the child that draws a box: the window the box goes over, and whether the next
// window mapped (the box's, the one window that child makes) is to be placed first.
Window g_placeOver = 0;
bool g_placeNextMapped = false;
std::atomic<uint64_t> g_boxesOver{0};

}  // namespace

namespace {

[[noreturn]] void keepAbove(const std::string& caption, pid_t owner, Window under) {
  endOnLostDisplay();
  Display* d = XOpenDisplay(nullptr);
  if (!d) _exit(0);
  // Set directly, not under the lock of plat::setXErrorHandler: this process is a fork
  // with this one thread, and the lock may have been held by another thread at the fork.
  XSetErrorHandler(&passError);
  const Atoms atoms(d);
  const Window root = DefaultRootWindow(d);
  Window box = 0;
  bool focused = false;
  for (;;) {
    if (!box) {
      box = findBox(d, root, caption, owner, atoms, kSearchDepth);
      if (box) {
        // Transient for the game and modal: a manager keeps it above the game and gives it
        // the focus a click on the game would take; above the other windows besides.
        if (under) XSetTransientForHint(d, box, under);
        constexpr long kAdd = 1;
        sendToRoot(d, root, box, atoms.state, kAdd, static_cast<long>(atoms.above), static_cast<long>(atoms.modal));
        focused = bringUp(d, root, box, atoms);
      }
    } else if (under && (stackedAbove(d, root, under, box, atoms) || hasTheFocus(d, under))) {
      focused = bringUp(d, root, box, atoms);
    } else if (!focused) {
      focused = focus(d, box);
    }
    XFlush(d);
    usleep(box ? 100000 : 20000);
  }
}

}  // namespace

BoxAboveKeeper::BoxAboveKeeper(const std::string& caption, uint64_t under) {
  const pid_t owner = getpid();
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != owner) _exit(0);
    keepAbove(caption, owner, static_cast<Window>(under));
  }
  keeper_ = child;
}

BoxAboveKeeper::~BoxAboveKeeper() {
  if (keeper_ <= 0) return;
  kill(keeper_, SIGKILL);
  waitpid(keeper_, nullptr, 0);
}

namespace {

// The focusing thread's use of the display library, which a fork waits out: SDL forks
// the box's drawer while that thread runs, and the child would find a lock of the library
// taken for good.
pthread_mutex_t g_displayLibraryUse = PTHREAD_MUTEX_INITIALIZER;
void waitForTheDisplayLibrary() { pthread_mutex_lock(&g_displayLibraryUse); }
void freeTheDisplayLibrary() { pthread_mutex_unlock(&g_displayLibraryUse); }

// Gives the box titled `caption` the focus once it shows (or until `stop`).
void focusTheBox(const std::string& caption, const std::atomic<bool>& stop) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  const Atoms atoms(d);
  const Window root = DefaultRootWindow(d);
  const pid_t owner = getpid();
  Window box = 0;
  // The box may close between two requests: the errors are passed over. The handler is
  // the process's: it is swapped under the lock every swap of it takes, and only while
  // these requests are answered.
  bool focused = false;
  while (!stop.load() && !focused) {
    freeTheDisplayLibrary();
    usleep(20000);
    waitForTheDisplayLibrary();
    const XErrorHandlerSwap passed(d, &passError);
    if (!box) box = findBox(d, root, caption, owner, atoms, kSearchDepth);
    focused = box && focus(d, box);
  }
  XCloseDisplay(d);
}

}  // namespace

BoxFocus::BoxFocus(const std::string& caption) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  static const int registered = pthread_atfork(&waitForTheDisplayLibrary, &freeTheDisplayLibrary,
                                               &freeTheDisplayLibrary);
  (void)registered;
  thread_ = std::thread([this, caption] {
    // A worker thread like every other of the game's.
    runAsWorkerThread("orv-box-focus", [&] {
      waitForTheDisplayLibrary();
      focusTheBox(caption, stop_);
      freeTheDisplayLibrary();
    });
  });
}

BoxFocus::~BoxFocus() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void placeBoxOver(uint64_t over) {
  g_placeOver = static_cast<Window>(over);
  g_placeNextMapped = true;
}

bool x11DisplayAnswers() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

void setBoxesOver(uint64_t window) { g_boxesOver.store(window); }
uint64_t boxesOver() { return g_boxesOver.load(); }

}  // namespace plat

namespace {

using MapRaised = int (*)(Display*, Window);
std::atomic<MapRaised> g_systemMapRaised{nullptr};

}  // namespace

// The program's own XMapRaised comes before the display library's for every library
// loaded into it (platform/CMakeLists.txt exports it): SDL maps its box's window with
// it, in the child that draws the box, and there the window is placed before it shows.
// Every other call is the library's alone.
extern "C" __attribute__((visibility("default"))) int XMapRaised(Display* d, Window w) {
  MapRaised system = g_systemMapRaised.load(std::memory_order_acquire);
  if (!system) {
    system = reinterpret_cast<MapRaised>(dlsym(RTLD_NEXT, "XMapRaised"));
    g_systemMapRaised.store(system, std::memory_order_release);
  }
  if (plat::g_placeNextMapped) {
    plat::g_placeNextMapped = false;
    // The child has one thread: the handler is set directly. The window gone over may
    // have gone; its errors are passed over.
    XSync(d, False);
    const XErrorHandler previous = XSetErrorHandler(&plat::passError);
    plat::centreOnMonitorOf(d, w, plat::g_placeOver);
    XSync(d, False);
    XSetErrorHandler(previous);
  }
  return system ? system(d, w) : 0;
}
