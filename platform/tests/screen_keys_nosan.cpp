// The Windows keys of the program's main window on a real X server (the program's own
// Xvfb), seen as another program sees them: while the named frameless window covers its
// monitor whole, another client is refused a grab of both keys on it; while it leaves
// part of its monitor free, or has a caption again, the keys are free. Here beside the
// other tests on a real display (one server and one screen for the whole program).
#include <gtest/gtest.h>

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
#include "platform/tests/x_grabs.h"

namespace {

using Clock = std::chrono::steady_clock;

using orv_test::pump;

// Whether another client sees the Windows keys held on `window` as `held`, within a
// generous bound (the window's events read meanwhile).
bool keysHeldBecome(unsigned long window, bool held) {
  for (const auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
    pump();
    if (orv_test::windowsKeysHeldOn(window) == held) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return orv_test::windowsKeysHeldOn(window) == held;
}

TEST(ScreenWindowsKeys, AMainWindowCoveringItsMonitorHoldsTheWindowsKeysOnTheDisplay) {
  ASSERT_EQ(orv_test::startDisplayOnce([] { return plat::openScreen("x11") && plat::desktopReady(); }), "")
      << "no real display";
  const auto primary = plat::primaryMonitor();
  ASSERT_TRUE(primary);
  const plat::Rect m = primary->rect;

  plat::WindowHandle window = orv_test::mainWindow(u"keys test", {0, 0, 100, 50}, plat::WS_POPUP);
  ASSERT_NE(window, nullptr);
  plat::showWindow(window, plat::SW_SHOW);
  ASSERT_FALSE(orv_test::waitForCaption("keys test", 60).empty()) << "the real window is not shown";
  pump();
  Display* display = nullptr;
  ::Window x = 0;
  ASSERT_TRUE(plat::x11Handles(plat::screenNativeWindow(), display, x)) << "the main window is no X window";

  EXPECT_TRUE(keysHeldBecome(x, false)) << "a frameless window that leaves part of its monitor free holds the keys";

  plat::setWindowPos(window, nullptr, m.left, m.top, m.width(), m.height(), plat::SWP_NOZORDER);
  EXPECT_TRUE(plat::screenWindowState().fullScreen);
  EXPECT_TRUE(keysHeldBecome(x, true)) << "the full-screen window does not hold the Windows keys";

  plat::setWindowStyle(window, plat::WS_OVERLAPPEDWINDOW);
  plat::setWindowPos(window, nullptr, 10, 20, 300, 200, plat::SWP_NOZORDER | plat::SWP_FRAMECHANGED);
  EXPECT_FALSE(plat::screenWindowState().fullScreen);
  EXPECT_TRUE(keysHeldBecome(x, false)) << "a window with a caption holds the Windows keys";

  plat::destroyWindow(window);
  pump();
}

}  // namespace
