// The cursor the X server shows over the real window (the program's own Xvfb, read back
// through XFixes): the window system's cursor made from a cursor file shows its picture
// with its hotspot, an animated one its frames in turn, the shape none and a hidden
// display counter show nothing. Here beside the other tests on a real display (one
// server and one screen for the whole program).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/cursor_file.h"
#include "platform/desktop.h"
#include "platform/screen.h"
#include "platform/tests/x_server.h"
#include "platform/window.h"
// Last: the display library's macros (None, Bool, Status) would clash with names above.
#include "platform/tests/x_cursor.h"

namespace {

using Clock = std::chrono::steady_clock;
using orv_test::ShownCursor;

class ScreenCursor : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(orv_test::startDisplayOnce([] { return plat::openScreen("x11") && plat::desktopReady(); }), "")
        << "no real display";
    plat::WindowCreateParams p;
    p.className = u"cursor test";
    p.title = u"cursor test";
    p.rect = {40, 40, 240, 200};
    p.style = plat::WS_OVERLAPPEDWINDOW;
    window_ = plat::createWindow(p);
    ASSERT_NE(window_, nullptr);
    plat::showWindow(window_, plat::SW_SHOWNORMAL);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    // The pointer over the middle of the real window, once it is on the screen (from
    // elsewhere: a move to where the pointer already is never ends its wait).
    const std::string id = orv_test::waitForCaption("cursor test");
    ASSERT_FALSE(id.empty()) << "the real window is not shown";
    const orv_test::WindowGeometry g = orv_test::windowGeometry(id);
    orv_test::xdotool("mousemove 0 0");
    orv_test::xdotool("mousemove --sync " + std::to_string(g.x + g.width / 2) + " " +
                      std::to_string(g.y + g.height / 2));
  }
  void TearDown() override {
    plat::setCursor(0);
    for (uintptr_t c : made_) plat::destroyCursor(c);
    if (window_) plat::destroyWindow(window_);
    pump();
    if (display_) XCloseDisplay(display_);
  }
  static void pump() {
    plat::Message m;
    while (plat::peekMessage(m)) plat::dispatchMessage(m);
  }
  uintptr_t make(const std::vector<uint8_t>& bytes) {
    const uintptr_t c = plat::createCursor(bytes.data(), bytes.size());
    made_.push_back(c);
    return c;
  }
  // Reads the display's events (which keeps the real window's cursor up to date) until
  // the server's cursor passes `want`, within a generous bound; the last one read.
  ShownCursor await(const std::function<bool(const ShownCursor&)>& want) {
    ShownCursor shown;
    for (const auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
      pump();
      shown = orv_test::shownCursor(display_);
      if (want(shown)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return shown;
  }

  plat::WindowHandle window_ = nullptr;
  Display* display_ = nullptr;
  std::vector<uintptr_t> made_;
};

// A picture of 3 x 2 with its hotspot inside, each pixel its own: opaque, clear and half
// covered ones.
const std::vector<uint32_t> kPicture = {0xFFFF0000u, 0xFF00FF00u, 0x00000000u,  //
                                        0x80FFFFFFu, 0xFF0000FFu, 0x40204080u};
const std::vector<uint32_t> kOther = {0xFF000000u, 0xFFFFFFFFu, 0xFF808080u,  //
                                      0xFF123456u, 0x00000000u, 0xFFFFFF00u};

TEST_F(ScreenCursor, AShapeFromACursorFileShowsItsPictureAndNoneShowsNothing) {
  const std::vector<uint8_t> file = orv_test::cursorFile(3, 2, 2, 1, kPicture);
  const plat::CursorPictures read = plat::readCursorPictures(file.data(), file.size());
  ASSERT_TRUE(read.complete);
  ASSERT_EQ(read.frames.size(), 1u);
  plat::setCursor(make(file));
  const ShownCursor shown = await([&](const ShownCursor& c) { return orv_test::showsPicture(c, read.frames[0]); });
  EXPECT_TRUE(orv_test::showsPicture(shown, read.frames[0]))
      << shown.width << "x" << shown.height << " hotspot " << shown.hotspotX << "," << shown.hotspotY << ": "
      << testing::PrintToString(shown.pixels);
  EXPECT_EQ(plat::screenWindowState().cursorFrame, 0);

  // The shape none: nothing over the window (the game draws its own cursor).
  plat::setCursor(0);
  EXPECT_TRUE(await([](const ShownCursor& c) { return c.empty(); }).empty());
  EXPECT_EQ(plat::screenWindowState().cursorFrame, -1);
  EXPECT_FALSE(plat::screenWindowState().cursorShown);

  // Back, then hidden by the display counter, then shown again.
  plat::setCursor(made_[0]);
  EXPECT_TRUE(orv_test::showsPicture(await([&](const ShownCursor& c) { return !c.empty(); }), read.frames[0]));
  plat::showCursor(false);
  EXPECT_TRUE(await([](const ShownCursor& c) { return c.empty(); }).empty());
  plat::showCursor(true);
  EXPECT_TRUE(orv_test::showsPicture(await([&](const ShownCursor& c) { return !c.empty(); }), read.frames[0]));
}

TEST_F(ScreenCursor, AnAnimatedCursorShowsItsFramesInTurnAndAnotherShapeReplacesIt) {
  const std::vector<uint8_t> first = orv_test::cursorFile(3, 2, 0, 0, kPicture);
  const std::vector<uint8_t> second = orv_test::cursorFile(3, 2, 1, 1, kOther);
  const std::vector<uint8_t> file = orv_test::animatedCursorFile({first, second}, 6);  // 0.1 s each
  const plat::CursorPictures read = plat::readCursorPictures(file.data(), file.size());
  ASSERT_TRUE(read.complete);
  ASSERT_EQ(read.frames.size(), 2u);
  plat::setCursor(make(file));
  // Each frame comes, more than once: the steps play round.
  for (int round = 0; round < 2; ++round) {
    for (const plat::CursorPictures::Frame& f : read.frames) {
      const ShownCursor shown = await([&](const ShownCursor& c) { return orv_test::showsPicture(c, f); });
      EXPECT_TRUE(orv_test::showsPicture(shown, f)) << "round " << round << ", hotspot " << f.hotspotX;
    }
  }
  // A still cursor set instead.
  const std::vector<uint8_t> still = orv_test::cursorFile(3, 2, 2, 0, kOther);
  const plat::CursorPictures stillRead = plat::readCursorPictures(still.data(), still.size());
  plat::setCursor(make(still));
  const plat::CursorPictures::Frame& replacing = stillRead.frames[0];
  EXPECT_TRUE(orv_test::showsPicture(
      await([&](const ShownCursor& c) { return orv_test::showsPicture(c, replacing); }), replacing));
}

}  // namespace
