// The main window on a real X server (the program's own Xvfb) under real window managers
// that treat a window their own way: metacity, which makes a window without decorations
// that covers its monitor full screen by itself (and takes its resize for a full-screen
// request), and twm, which keeps no maximised state; and openbox, met as it takes the
// display. A window that starts in full screen goes back to a plain window at its
// rectangle every time; a maximised window that twm sizes otherwise is a plain window from
// then on, at the rectangle it has; a window shown maximised as its manager starts comes
// back to its rectangle from the manager's restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/display.h"
#include "platform/screen.h"
#include "platform/tests/plain_window.h"
#include "platform/tests/x_server.h"
#include "platform/tests/x_window_manager.h"
#include "platform/window.h"
// Last: the display library's macros (None, Bool, Status) would clash with names above.
#include "platform/x11_window.h"
#include "platform/tests/x_window_state.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

using orv_test::holdsAndStays;
using orv_test::pump;
using orv_test::within;

// The real window as the display has it: its client area on the screen, whether it is
// shown, the manager's frame widths (left, right, top, bottom; none unpublished) and
// whether the manager keeps it full screen.
struct Real {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false, fullScreen = false, maximised = false;
  std::vector<long> frame;
  std::string text() const {
    std::string t = std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                    std::to_string(height) + (viewable ? " shown" : " hidden") + (fullScreen ? " full screen" : "") +
                    (maximised ? " maximised" : "") +
                    " frame";
    for (long f : frame) t += " " + std::to_string(f);
    return t;
  }
};

// A connection of the test's own, for reading what the display has.
class Reader {
 public:
  Reader() : d_(XOpenDisplay(nullptr)) {}
  ~Reader() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  Real read(::Window w) {
    Real r;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a)) return r;
    ::Window child = 0;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &r.x, &r.y, &child);
    r.width = a.width;
    r.height = a.height;
    r.viewable = a.map_state == IsViewable;
    const Atom full = XInternAtom(d_, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom vertical = XInternAtom(d_, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom horizontal = XInternAtom(d_, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    bool isVertical = false, isHorizontal = false;
    for (long atom : longs(w, "_NET_WM_STATE", XA_ATOM)) {
      r.fullScreen = r.fullScreen || Atom(atom) == full;
      isVertical = isVertical || Atom(atom) == vertical;
      isHorizontal = isHorizontal || Atom(atom) == horizontal;
    }
    r.maximised = isVertical && isHorizontal;
    r.frame = longs(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    return r;
  }
  // A window directly under the root window (one no manager framed yet) of that name; 0
  // where there is none.
  ::Window named(const char* name) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* got = nullptr;
      if (XFetchName(d_, children[i], &got) && got) {
        if (std::string(got) == name) found = children[i];
        XFree(got);
      }
    }
    if (children) XFree(children);
    return found;
  }
  // Whether the window asks for the static gravity (the screen asks for it right after it
  // looked for a window manager).
  bool staticGravity(::Window w) {
    XSizeHints hints{};
    long given = 0;
    return XGetWMNormalHints(d_, w, &hints, &given) && (hints.flags & PWinGravity) &&
           hints.win_gravity == StaticGravity;
  }
  // The running manager's check window names itself, or not: a manager that is taking the
  // display has named its check window on the root window, and the check window itself a
  // moment later.
  void checkWindowNamesItself(bool names) {
    const std::vector<long> check = longs(DefaultRootWindow(d_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.empty()) return;
    const ::Window child = ::Window(check[0]);
    const Atom atom = XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False);
    if (names)
      XChangeProperty(d_, child, atom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&child), 1);
    else
      XDeleteProperty(d_, child, atom);
    XSync(d_, False);
  }
  // Asks the manager to maximise the window or to restore it, as a pager does.
  void askMaximised(::Window w, bool maximised) { orv_test::askMaximised(d_, w, maximised); }
  // Sizes the window as another client does (a pager, xdotool): the manager gets the
  // request and gives the size.
  void resize(::Window w, int width, int height) {
    XResizeWindow(d_, w, unsigned(width), unsigned(height));
    XSync(d_, False);
  }

 private:
  std::vector<long> longs(::Window w, const char* name, Atom type) { return orv_test::propertyLongs(d_, w, name, type); }

  Display* d_;
};

std::string rectText(const plat::Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// A failed wait's report: the real window and the window system's, maximised or not when
// the window is given.
std::string bothWindows(const Real& real, const plat::Rect& shown, plat::WindowHandle window = nullptr) {
  std::string text = "the real window " + real.text() + ", the window system's " + rectText(shown);
  if (window) text += plat::isZoomed(window) ? " maximised" : " plain";
  return text;
}

::Window realWindow() {
  Display* display = nullptr;
  ::Window x = 0;
  return plat::x11Handles(plat::screenNativeWindow(), display, x) ? x : 0;
}

// Twenty times a window that starts in full screen (frameless, covering the monitor), then
// is given its caption and its rectangle (200,150 900x600) as the game does on Alt+Enter:
// every time the real window leaves the manager's full screen, framed, its frame's corner
// at 200,150 and its client area the window's less the window system's frame, and it
// stays so; the window system keeps the rectangle.
TEST(ScreenManagers, AStartInFullScreenUnderMetacityGoesBackToItsWindowEveryTime) {
  ASSERT_EQ(orv_test::startDisplayOnce([] { return plat::openScreen("x11") && plat::desktopReady(); }), "") << "no real display";
  orv_test::WindowManager manager;
  ASSERT_EQ(manager.start(orv_test::ManagerKind::Metacity), "");
  Reader reader;
  ASSERT_TRUE(reader.ok());
  const auto monitor = plat::primaryMonitor();
  ASSERT_TRUE(monitor.has_value());
  const plat::Rect placed{200, 150, 1100, 750};
  const int clientW = placed.width() - 2 * plat::kFrameBorder;
  const int clientH = placed.height() - 2 * plat::kFrameBorder - plat::kCaptionHeight;
  for (int start = 1; start <= 20 && !testing::Test::HasFailure(); ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    plat::WindowHandle window = orv_test::mainWindow(u"managers test", monitor->rect, plat::WS_POPUP);
    ASSERT_NE(window, nullptr);
    plat::showWindow(window, plat::SW_SHOW);
    ::Window x = 0;
    Real real;
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
      x = realWindow();
      real = x ? reader.read(x) : Real{};
      return real.viewable && real.fullScreen && real.x == monitor->rect.left && real.y == monitor->rect.top &&
             real.width == monitor->rect.width() && real.height == monitor->rect.height();
    })) << "not full screen: " << real.text();
    // Alt+Enter: the caption, the rectangle, shown plain.
    plat::setWindowStyle(window, plat::WS_OVERLAPPEDWINDOW);
    plat::setWindowPos(window, plat::hwndNoTopmost(), placed.left, placed.top, placed.width(), placed.height(), 0);
    plat::showWindow(window, plat::SW_SHOWNORMAL);
    plat::Rect shown;
    const auto back = [&] {
      real = reader.read(x);
      plat::getWindowRect(window, shown);
      return real.viewable && !real.fullScreen && real.frame.size() == 4 && real.frame[2] > 0 &&
             real.x - real.frame[0] == placed.left && real.y - real.frame[2] == placed.top && real.width == clientW &&
             real.height == clientH && shown == placed;
    };
    EXPECT_TRUE(holdsAndStays(std::chrono::seconds(30), back))
        << bothWindows(real, shown);
    plat::destroyWindow(window);
    pump();
  }
  manager.stop();
}

// A window maximised under twm (the window system sizes it to the work area), then sized
// 800x500 by the manager on another client's request, as its own resize does: the window
// system's window is plain from then on, of that client size, its corner where the real
// window stands (the window system's own frame around it); and maximised again by the
// program, it fills the work area once more.
TEST(ScreenManagers, AMaximisedWindowThatTwmResizesIsPlainFromThen) {
  ASSERT_EQ(orv_test::startDisplayOnce([] { return plat::openScreen("x11") && plat::desktopReady(); }), "") << "no real display";
  orv_test::WindowManager manager;
  ASSERT_EQ(manager.start(orv_test::ManagerKind::Twm), "");
  Reader reader;
  ASSERT_TRUE(reader.ok());
  plat::WindowHandle window = orv_test::mainWindow(u"managers test", {200, 150, 1100, 750}, plat::WS_OVERLAPPEDWINDOW);
  ASSERT_NE(window, nullptr);
  plat::showWindow(window, plat::SW_SHOWMAXIMIZED);
  ::Window x = 0;
  Real real;
  plat::Rect client;
  const auto realIsClient = [&] {
    x = realWindow();
    real = x ? reader.read(x) : Real{};
    plat::getClientRect(window, client);
    return real.viewable && real.width == client.width() && real.height == client.height();
  };
  ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return plat::isZoomed(window) && realIsClient(); }))
      << real.text();
  const plat::Rect maximised = [&] {
    plat::Rect r;
    plat::getWindowRect(window, r);
    return r;
  }();
  const int maximisedWidth = client.width();
  reader.resize(x, 800, 500);
  plat::Rect shown;
  const auto plain = [&] {
    real = reader.read(x);
    plat::getWindowRect(window, shown);
    plat::getClientRect(window, client);
    return !plat::isZoomed(window) && real.width == 800 && real.height == 500 && client.width() == 800 &&
           client.height() == 500 && shown.left == real.x - plat::kFrameBorder &&
           shown.top == real.y - plat::kFrameBorder - plat::kCaptionHeight;
  };
  EXPECT_TRUE(holdsAndStays(std::chrono::seconds(30), plain))
      << bothWindows(real, shown, window);
  plat::showWindow(window, plat::SW_SHOWMAXIMIZED);
  EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
    plat::getWindowRect(window, shown);
    return plat::isZoomed(window) && shown == maximised && realIsClient() && real.width > 800;
  })) << bothWindows(real, shown);
  // Plain again, then maximised and resized by the manager before the program reads its
  // events: the display tells the maximised size and the resize in one read.
  reader.resize(x, 800, 500);
  ASSERT_TRUE(within(std::chrono::seconds(30), plain)) << "the real window " << real.text();
  plat::showWindow(window, plat::SW_SHOWMAXIMIZED);
  const auto unpumped = [&](auto holds) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < end && !holds();)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return holds();
  };
  ASSERT_TRUE(unpumped([&] {
    real = reader.read(x);
    return real.width == maximisedWidth;
  })) << "the real window " << real.text();
  reader.resize(x, 700, 450);
  const auto plainAgain = [&] {
    real = reader.read(x);
    plat::getWindowRect(window, shown);
    plat::getClientRect(window, client);
    return !plat::isZoomed(window) && real.width == 700 && real.height == 450 && client.width() == 700 &&
           client.height() == 450;
  };
  EXPECT_TRUE(holdsAndStays(std::chrono::seconds(30), plainAgain))
      << bothWindows(real, shown, window);
  plat::destroyWindow(window);
  pump();
  manager.stop();
}

// A window shown maximised as its window manager (openbox) takes the display: the manager
// has named its check window on the root window, and the check window does not name itself
// yet when the window is made (the screen finds no manager then), but does once the
// manager, held till then, maps the window. The manager maximises the window
// and keeps the rectangle it had before for its restore: that is the window's restored
// one, never the window system's maximised one, and the manager's restore (_NET_WM_STATE)
// gives it back, which the window system keeps.
TEST(ScreenManagers, AWindowShownMaximisedAsTheManagerStartsComesBackToItsRectangle) {
  ASSERT_EQ(orv_test::startDisplayOnce([] { return plat::openScreen("x11") && plat::desktopReady(); }), "") << "no real display";
  const plat::Rect placed{200, 150, 1100, 750};
  const int clientW = placed.width() - 2 * plat::kFrameBorder;
  const int clientH = placed.height() - 2 * plat::kFrameBorder - plat::kCaptionHeight;
  {
    orv_test::WindowManager manager;
    ASSERT_EQ(manager.start(orv_test::ManagerKind::Openbox), "");
    Reader reader;
    ASSERT_TRUE(reader.ok());
    plat::WindowHandle window = orv_test::mainWindow(u"manager start test", placed, plat::WS_OVERLAPPEDWINDOW);
    ASSERT_NE(window, nullptr);
    // This thread makes the real window and shows it, which waits for the held manager to
    // map it; another names the check window once the screen has looked for a manager (it
    // asks for the static gravity right after), and lets the manager go on.
    manager.hold(true);
    reader.checkWindowNamesItself(false);
    bool looked = false;
    std::thread starting([&] {
      Reader own;
      ::Window x = 0;
      for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
           !looked && std::chrono::steady_clock::now() < end;) {
        if (!x) x = own.named("manager start test");
        looked = x && own.staticGravity(x);
        if (!looked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      own.checkWindowNamesItself(true);
      manager.hold(false);
    });
    plat::showWindow(window, plat::SW_SHOWMAXIMIZED);
    starting.join();
    EXPECT_TRUE(looked) << "the real window never asked for the static gravity";
    ::Window x = 0;
    Real real;
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
      x = realWindow();
      real = x ? reader.read(x) : Real{};
      return real.viewable && real.maximised && plat::isZoomed(window);
    })) << "not maximised: " << real.text();
    reader.askMaximised(x, false);
    plat::Rect shown;
    const auto restored = [&] {
      real = reader.read(x);
      plat::getWindowRect(window, shown);
      return real.viewable && !real.maximised && real.width == clientW && real.height == clientH &&
             !plat::isZoomed(window) && shown == placed;
    };
    EXPECT_TRUE(holdsAndStays(std::chrono::seconds(30), restored))
        << bothWindows(real, shown, window);
    plat::destroyWindow(window);
    pump();
    manager.stop();
  }
}

}  // namespace
