// Ending a crashed process's grabs on a real display: a client holding the keyboard and
// the pointer (SDL while a button is held, or a press on a key it holds) and the Windows
// keys on its window (as a full-screen game does) has its grabs ended by the requests
// written straight to its connection's socket, and another client then grabs them all. Here and not in the checked tree: the screen is the desktop
// toolkit's, as in desktop_nosan.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/box_above.h"
#include "platform/desktop.h"
#include "platform/screen.h"
#include "platform/tests/x_server.h"
// Last: the display library's macros (None, Bool, Status) would clash with names above.
#include "platform/tests/x_grabs.h"

namespace {

using orv_test::grabsRefused;

TEST(BoxAbove, TheGrabsOfAConnectionEndWithoutItsDisplayLibrary) {
  ASSERT_EQ(orv_test::startDisplayOnce([] { return plat::openScreen("x11") && plat::desktopReady(); }), "");
  Display* game = XOpenDisplay(nullptr);
  ASSERT_NE(game, nullptr);
  const Window window = XCreateSimpleWindow(game, DefaultRootWindow(game), 0, 0, 200, 200, 0, 0, 0);
  XSelectInput(game, window, StructureNotifyMask);
  XMapWindow(game, window);
  for (XEvent e{}; e.type != MapNotify;) XNextEvent(game, &e);
  ASSERT_EQ(XGrabPointer(game, window, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime),
            GrabSuccess);
  ASSERT_EQ(XGrabKeyboard(game, window, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
  for (const KeySym sym : {XK_Super_L, XK_Super_R})
    XGrabKey(game, XKeysymToKeycode(game, sym), AnyModifier, window, True, GrabModeAsync, GrabModeAsync);
  XSync(game, False);
  ASSERT_EQ(grabsRefused(), "pointer keyboard");
  ASSERT_TRUE(orv_test::windowsKeysHeldOn(window));

  // The connection is left as the crashed process leaves it: nothing more of the display
  // library is called on it (its count of requests no longer matches the server's).
  plat::releaseDisplayGrabsOn(ConnectionNumber(game), window);
  std::string refused;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !(refused = grabsRefused()).empty() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(refused, "");
  bool keysHeld = true;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       (keysHeld = orv_test::windowsKeysHeldOn(window)) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(keysHeld) << "the Windows keys are still held on the window";
}

}  // namespace
