// The main window's frame on a real X server (the program's own Xvfb) under a window
// manager of the test's own that behaves as some real ones do on an un-maximise: it marks
// the window plain and moves it first, and publishes the plain frame's widths only a
// moment later.
// A window that starts maximised and is restored by the manager gets back its rectangle,
// its client area inside the manager's plain frame, whatever the game read in between.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/desktop.h"
#include "platform/display.h"
#include "platform/screen.h"
#include "platform/tests/plain_window.h"
#include "platform/tests/x_server.h"
#include "platform/window.h"
// Last: the display library's macros (None, Bool, Status) would clash with names above.
#include "platform/x11_window.h"
#include "platform/tests/x_window_state.h"

#include <X11/Xatom.h>
#include <poll.h>

namespace {


using orv_test::pump;
using orv_test::within;

// A window manager that does not reparent: it maps what asks to be mapped, configures as
// asked, answers the frame-widths request with its plain frame's, and maximises and
// restores on the window state request. Its maximised frame has no borders and a 19-pixel
// title bar; its plain frame 1, 1, 20, 5. A restore marks the window plain and gives back
// its rectangle, and publishes the plain widths only `lag` later (openbox's order, its
// lag a moment on a loaded machine).
class LaggingManager {
 public:
  static constexpr long kPlain[4] = {1, 1, 20, 5}, kMaximised[4] = {0, 0, 19, 0};

  explicit LaggingManager(std::chrono::milliseconds lag) : lag_(lag) {}
  ~LaggingManager() { stop(); }

  // Empty once it manages the display; else why not.
  std::string start() {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return "no display";
    const ::Window root = DefaultRootWindow(d_);
    XSelectInput(d_, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d_, False);
    check_ = XCreateSimpleWindow(d_, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom checkAtom = atom("_NET_SUPPORTING_WM_CHECK");
    XChangeProperty(d_, root, checkAtom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check_), 1);
    XChangeProperty(d_, check_, checkAtom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check_),
                    1);
    const long supported[] = {static_cast<long>(atom("_NET_REQUEST_FRAME_EXTENTS")),
                              static_cast<long>(atom("_NET_FRAME_EXTENTS")), static_cast<long>(atom("_NET_WM_STATE")),
                              static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                              static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ"))};
    XChangeProperty(d_, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported), 5);
    XSync(d_, False);
    thread_ = std::thread([this] { run(); });
    return {};
  }

  void stop() {
    if (!d_) return;
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    const ::Window root = DefaultRootWindow(d_);
    XDeleteProperty(d_, root, atom("_NET_SUPPORTING_WM_CHECK"));
    XDeleteProperty(d_, root, atom("_NET_SUPPORTED"));
    XDestroyWindow(d_, check_);
    XCloseDisplay(d_);
    d_ = nullptr;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }
  void setExtents(::Window w, const long (&widths)[4]) {
    XChangeProperty(d_, w, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(widths), 4);
  }
  void setMaximised(::Window w, bool maximised) {
    const long states[] = {static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                           static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ"))};
    XChangeProperty(d_, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), maximised ? 2 : 0);
  }
  bool askedMaximised(::Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int found = 0;
    if (XGetWindowProperty(d_, w, atom("_NET_WM_STATE"), 0, 16, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      for (unsigned long i = 0; i < count; ++i) {
        const Atom a = static_cast<Atom>(reinterpret_cast<long*>(data)[i]);
        found += a == atom("_NET_WM_STATE_MAXIMIZED_VERT") || a == atom("_NET_WM_STATE_MAXIMIZED_HORZ");
      }
      XFree(data);
    }
    return found == 2;
  }
  void maximise(::Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    normal_[0] = a.x;
    normal_[1] = a.y;
    normal_[2] = a.width;
    normal_[3] = a.height;
    setMaximised(w, true);
    setExtents(w, kMaximised);
    const Screen* screen = DefaultScreenOfDisplay(d_);
    XMoveResizeWindow(d_, w, 0, kMaximised[2], static_cast<unsigned>(WidthOfScreen(screen)),
                      static_cast<unsigned>(HeightOfScreen(screen) - kMaximised[2]));
  }
  void restore(::Window w) {
    setMaximised(w, false);
    XMoveResizeWindow(d_, w, normal_[0], normal_[1], static_cast<unsigned>(normal_[2]),
                      static_cast<unsigned>(normal_[3]));
    XSync(d_, False);
    std::this_thread::sleep_for(lag_);
    setExtents(w, kPlain);
  }

  void run() {
    const int fd = ConnectionNumber(d_);
    while (!stopping_) {
      if (!XPending(d_)) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 50);
        continue;
      }
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == MapRequest) {
        const ::Window w = e.xmaprequest.window;
        if (askedMaximised(w)) maximise(w);
        else setExtents(w, kPlain);
        XMapWindow(d_, w);
      } else if (e.type == ConfigureRequest) {
        const XConfigureRequestEvent& r = e.xconfigurerequest;
        XWindowChanges c{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
        XConfigureWindow(d_, r.window, static_cast<unsigned>(r.value_mask), &c);
      } else if (e.type == ClientMessage) {
        const XClientMessageEvent& m = e.xclient;
        if (m.message_type == atom("_NET_REQUEST_FRAME_EXTENTS")) {
          setExtents(m.window, kPlain);
        } else if (m.message_type == atom("_NET_WM_STATE") &&
                   (static_cast<Atom>(m.data.l[1]) == atom("_NET_WM_STATE_MAXIMIZED_VERT") ||
                    static_cast<Atom>(m.data.l[1]) == atom("_NET_WM_STATE_MAXIMIZED_HORZ"))) {
          const bool add = m.data.l[0] == 1 || (m.data.l[0] == 2 && !askedMaximised(m.window));
          if (add && !askedMaximised(m.window)) maximise(m.window);
          else if (!add && askedMaximised(m.window)) restore(m.window);
        }
      }
      XSync(d_, False);
    }
  }

  Display* d_ = nullptr;
  ::Window check_ = 0;
  std::chrono::milliseconds lag_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  int normal_[4] = {0, 0, 0, 0};
};

struct Corner {
  int x = 0, y = 0;
};

// Where the real window's client area is on the screen.
Corner realClientCorner(::Window window) {
  Corner c;
  Display* d = XOpenDisplay(nullptr);
  ::Window child = 0;
  if (d) {
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &c.x, &c.y, &child);
    XCloseDisplay(d);
  }
  return c;
}

TEST(ScreenFrame, AMaximisedStartRestoredByALaggingManagerGetsItsRectangleBack) {
  ASSERT_EQ(orv_test::startDisplayOnce([] { return plat::openScreen("x11") && plat::desktopReady(); }), "")
      << "no real display";
  LaggingManager manager(std::chrono::milliseconds(700));
  ASSERT_EQ(manager.start(), "");

  // 900x600 at 200,150
  plat::WindowHandle window = orv_test::mainWindow(u"frame test", {200, 150, 1100, 750}, plat::WS_OVERLAPPEDWINDOW);
  ASSERT_NE(window, nullptr);
  plat::showWindow(window, plat::SW_SHOWMAXIMIZED);
  ASSERT_FALSE(orv_test::waitForCaption("frame test", 60).empty()) << "the real window is not shown";
  Display* display = nullptr;
  ::Window x = 0;
  ASSERT_TRUE(plat::x11Handles(plat::screenNativeWindow(), display, x)) << "the main window is no X window";
  ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return plat::isZoomed(window); })) << "not maximised";

  Display* pager = XOpenDisplay(nullptr);
  ASSERT_NE(pager, nullptr);
  orv_test::askMaximised(pager, x, false);
  XCloseDisplay(pager);
  plat::Rect shown;
  Corner real;
  const auto restored = [&] {
    plat::getWindowRect(window, shown);
    real = realClientCorner(x);
    return !plat::isZoomed(window) && shown.left == 200 && shown.top == 150 && shown.width() == 900 &&
           shown.height() == 600 && real.x == 200 + LaggingManager::kPlain[0] &&
           real.y == 150 + LaggingManager::kPlain[2];
  };
  // Held for a while after the manager's lag: no late step moves it.
  EXPECT_TRUE(within(std::chrono::seconds(20), restored) &&
              !within(std::chrono::seconds(2), [&] { return !restored(); }))
      << "window " << shown.left << "," << shown.top << " " << shown.width() << "x" << shown.height()
      << ", its client area on the display at " << real.x << "," << real.y;

  plat::destroyWindow(window);
  pump();
  manager.stop();
}

}  // namespace
