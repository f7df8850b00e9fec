// The real display through a video driver that needs no display (offscreen, or dummy
// where offscreen is not built in): the main window, its pictures and its input.
#include "platform/screen.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/display.h"
#include "platform/gfx/gfx.h"
#include "platform/gfx/reference_device.h"
#include "platform/window.h"
#include "platform/tests/seen_messages.h"

namespace {

using plat::Rect;
using plat::WindowHandle;

using plat_test::Seen;

std::vector<Seen> g_seen;

intptr_t recordingProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  g_seen.push_back({w, m, wp, lp});
  return m == plat::WM_CLOSE ? 0 : plat::defaultWindowProc(w, m, wp, lp);
}

bool saw(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  for (const Seen& s : g_seen)
    if (s.message == message && s.wParam == wParam && s.lParam == lParam) return true;
  return false;
}

// A captioned 8x6 client area at (18, 51) on the screen.
constexpr Rect kWindowRect{10, 20, 10 + 8 + 2 * plat::kFrameBorder,
                           20 + 6 + 2 * plat::kFrameBorder + plat::kCaptionHeight};
constexpr int kClientW = 8, kClientH = 6;

WindowHandle makeWindow(const char16_t* title, uint32_t style = plat::WS_OVERLAPPEDWINDOW) {
  plat::WindowCreateParams p;
  p.className = u"screen test";
  p.title = title;
  p.rect = kWindowRect;
  p.proc = recordingProc;
  p.style = style;
  return plat::createWindow(p);
}

class ScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    ASSERT_TRUE(plat::openScreen("offscreen") || plat::openScreen("dummy")) << SDL_GetError();
    window_ = makeWindow(u"Orvessa");
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    for (WindowHandle w : {window_, other_})
      if (w && plat::isWindow(w)) plat::destroyWindow(w);
    plat::closeScreen();
    drain();
    plat::resetInputState();
  }
  // Reads the queue (which turns the display's events into input) and dispatches.
  static std::vector<plat::Message> drain() {
    std::vector<plat::Message> out;
    plat::Message m;
    while (plat::peekMessage(m)) {
      out.push_back(m);
      plat::dispatchMessage(m);
    }
    return out;
  }
  static std::vector<plat::Message> only(const std::vector<plat::Message>& all, uint32_t lo,
                                         uint32_t hi) {
    std::vector<plat::Message> out;
    for (const plat::Message& m : all)
      if (m.message >= lo && m.message <= hi) out.push_back(m);
    return out;
  }
  WindowHandle window_ = nullptr;
  WindowHandle other_ = nullptr;
};

TEST(ScreenChoice, OpensOnlyWithADisplayAndWithoutTheHeadlessSwitch) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char16_t* line;
    bool wants;
  };
  static std::map<std::string, std::string> current;
  const Case cases[] = {
      {"no display", {}, u"orvessa", false},
      {"X display", {{"DISPLAY", ":0"}}, u"orvessa", true},
      {"Wayland display", {{"WAYLAND_DISPLAY", "wayland-0"}}, u"orvessa -window", true},
      {"named video driver", {{"SDL_VIDEODRIVER", "offscreen"}}, u"orvessa", true},
      {"empty DISPLAY", {{"DISPLAY", ""}}, u"orvessa", false},
      {"headless switch", {{"DISPLAY", ":0"}}, u"orvessa -headless", false},
      {"headless switch in capitals", {{"DISPLAY", ":0"}}, u"orvessa -HEADLESS", false},
      {"a longer switch is another switch", {{"DISPLAY", ":0"}}, u"orvessa -headlessly", true},
      {"ORV_HEADLESS=1", {{"DISPLAY", ":0"}, {"ORV_HEADLESS", "1"}}, u"orvessa", false},
      {"ORV_HEADLESS=0", {{"DISPLAY", ":0"}, {"ORV_HEADLESS", "0"}}, u"orvessa", true},
  };
  for (const Case& c : cases) {
    current = c.env;
    const bool wants = plat::wantsScreen(c.line, [](const char* name) -> const char* {
      auto it = current.find(name);
      return it == current.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(wants, c.wants) << c.name;
  }
  // A desktop a person sees: not the drivers that need no display.
  const Case desktops[] = {
      {"X display", {{"DISPLAY", ":0"}}, u"orvessa", true},
      {"offscreen driver", {{"DISPLAY", ":0"}, {"SDL_VIDEODRIVER", "offscreen"}}, u"orvessa", false},
      {"dummy driver", {{"SDL_VIDEODRIVER", "DUMMY"}}, u"orvessa", false},
      {"x11 driver", {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", ":0"}}, u"orvessa", true},
      {"headless switch", {{"DISPLAY", ":0"}}, u"orvessa -headless", false},
  };
  for (const Case& c : desktops) {
    current = c.env;
    const bool desktop = plat::wantsDesktop(c.line, [](const char* name) -> const char* {
      auto it = current.find(name);
      return it == current.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(desktop, c.wants) << c.name;
  }
}

// How long a run of presents takes, from the first one's call to the last one's return:
// as many refreshes as presents after the first when each holds one back a refresh.
constexpr int kPacedRefreshes = 10;
template <class Present>
std::chrono::nanoseconds timePresents(const Present& present) {
  const auto called = std::chrono::steady_clock::now();
  for (int i = 0; i <= kPacedRefreshes; ++i) present();
  return std::chrono::steady_clock::now() - called;
}

// A Present that waits for the vertical blank keeps the display's cadence: each is due one
// refresh after the previous one was due (at once when its caller comes back later than
// that), the first of a run no sooner than it is called. So a run takes at least its
// refreshes (a present that does not wait returns at once), and a present that waits a
// refresh too long makes it twice as long. What lies between is the late wake-ups a loaded
// machine gives the process, which the cadence absorbs rather than adds up; a run held
// back for most of its length is tried again.
template <class Present>
void expectOnePicturePerRefresh(const Present& present, int32_t refreshRate) {
  const auto refreshes = kPacedRefreshes * std::chrono::microseconds(1000000 / refreshRate);
  std::chrono::nanoseconds took{};
  for (int run = 0; run < 3; ++run) {
    took = timePresents(present);
    ASSERT_GE(took, refreshes);
    if (took < 2 * refreshes) break;
  }
  EXPECT_LT(took, 2 * refreshes);
}

// Without a display a Present that waits for the vertical blank is paced only when the
// device asked for one picture per refresh by name: still one per 60th of a second.
TEST(ScreenHeadless, VerticalBlankWaitWithoutADisplayOnlyWhenAskedFor) {
  ASSERT_FALSE(plat::screenOpen());
  WindowHandle w = makeWindow(u"Orvessa");
  const uint32_t pixel = 0;
  const auto present = [&](bool withoutDisplay) {
    plat::presentToScreen(w, reinterpret_cast<const uint8_t*>(&pixel), 4, 1, 1, nullptr, nullptr, true, withoutDisplay);
  };
  expectOnePicturePerRefresh([&] { present(true); }, 60);
  EXPECT_EQ(plat::screenRefreshRate(), 60);
  // The default interval, every test's and benchmark's, does not wait: the presents take
  // less than the refreshes they would be held to.
  EXPECT_LT(timePresents([&] { present(false); }), kPacedRefreshes * std::chrono::microseconds(1000000 / 60));
  plat::destroyWindow(w);
}

TEST(ScreenHeadless, NoRealWindowWhileTheDisplayIsClosed) {
  ASSERT_FALSE(plat::screenOpen());
  WindowHandle w = makeWindow(u"Orvessa");
  plat::showWindow(w, plat::SW_SHOWNORMAL);
  plat::presentToScreen(w, nullptr, 0, 0, 0, nullptr, nullptr, false);
  EXPECT_EQ(plat::screenWindow(), nullptr);
  EXPECT_FALSE(plat::screenWindowState().exists);
  plat::destroyWindow(w);
}

TEST_F(ScreenTest, TheDisplayServiceTakesTheRealDisplays) {
  ASSERT_GE(SDL_GetNumVideoDisplays(), 1);
  SDL_Rect bounds{}, usable{};
  ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
  ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0);
  const auto primary = plat::primaryMonitor();
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->rect, (Rect{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h}));
  EXPECT_EQ(primary->workArea, (Rect{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h}));
  EXPECT_EQ(primary->deviceName, u"\\\\.\\DISPLAY1");
  EXPECT_EQ(plat::monitorCount(), static_cast<size_t>(SDL_GetNumVideoDisplays()));
  // Its modes are the display's own (its desktop size when it lists none, as this
  // driver does: its one mode is 0x0), never the headless default list with its larger
  // modes.
  std::vector<std::pair<uint32_t, uint32_t>> own;
  for (int k = 0, n = SDL_GetNumDisplayModes(0); k < n; ++k) {
    SDL_DisplayMode dm{};
    if (SDL_GetDisplayMode(0, k, &dm) == 0 && dm.w > 0 && dm.h > 0) own.emplace_back(uint32_t(dm.w), uint32_t(dm.h));
  }
  if (own.empty()) own.emplace_back(uint32_t(bounds.w), uint32_t(bounds.h));
  const std::vector<plat::DisplayMode> modes = plat::displayModes(u"");
  EXPECT_FALSE(modes.empty());
  for (const plat::DisplayMode& m : modes) {
    EXPECT_EQ(m.bitsPerPixel, 32u);
    EXPECT_NE(std::find(own.begin(), own.end(), std::pair(m.width, m.height)), own.end()) << m.width << "x" << m.height;
  }

  // Maximising fills the real display's work area.
  plat::showWindow(window_, plat::SW_MAXIMIZE);
  Rect wr;
  plat::getWindowRect(window_, wr);
  EXPECT_EQ(wr, primary->workArea);

  plat::closeScreen();
  EXPECT_EQ(plat::screenWidth(), plat::kDefaultScreenWidth);
  EXPECT_EQ(plat::screenHeight(), plat::kDefaultScreenHeight);
}

TEST_F(ScreenTest, MainWindowFollowsTheWindowSystem) {
  EXPECT_FALSE(plat::screenWindowState().exists) << "opens when shown, not when created";
  plat::showWindow(window_, plat::SW_SHOWNORMAL);
  ASSERT_EQ(plat::screenWindow(), window_);
  plat::ScreenWindowState st = plat::screenWindowState();
  EXPECT_TRUE(st.exists);
  EXPECT_TRUE(st.shown);
  EXPECT_TRUE(st.bordered);
  EXPECT_EQ(st.title, u"Orvessa");
  EXPECT_EQ(st.width, kClientW);
  EXPECT_EQ(st.height, kClientH);

  // Another captioned window stays headless.
  other_ = makeWindow(u"Other");
  plat::showWindow(other_, plat::SW_SHOWNORMAL);
  EXPECT_EQ(plat::screenWindow(), window_);
  EXPECT_EQ(plat::screenWindowState().title, u"Orvessa");

  EXPECT_EQ(st.x, kWindowRect.left + plat::kFrameBorder);
  EXPECT_EQ(st.y, kWindowRect.top + plat::kFrameBorder + plat::kCaptionHeight);
  plat::setWindowPos(window_, nullptr, 300, 200, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER);
  st = plat::screenWindowState();
  EXPECT_EQ(st.x, 300 + plat::kFrameBorder);
  EXPECT_EQ(st.y, 200 + plat::kFrameBorder + plat::kCaptionHeight);

  plat::setWindowText(window_, u"Орвесса");
  EXPECT_EQ(plat::screenWindowState().title, u"Орвесса");
  plat::setWindowPos(window_, nullptr, 0, 0, 40 + 2 * plat::kFrameBorder,
                     30 + 2 * plat::kFrameBorder + plat::kCaptionHeight,
                     plat::SWP_NOMOVE | plat::SWP_NOZORDER);
  st = plat::screenWindowState();
  EXPECT_EQ(st.width, 40);
  EXPECT_EQ(st.height, 30);

  // Full screen: a window without caption the size of the mode is borderless.
  plat::setWindowStyle(window_, plat::WS_POPUP);
  plat::setWindowPos(window_, nullptr, 0, 0, 800, 600, plat::SWP_FRAMECHANGED | plat::SWP_NOZORDER);
  st = plat::screenWindowState();
  EXPECT_FALSE(st.bordered);
  EXPECT_EQ(st.width, 800);
  EXPECT_EQ(st.height, 600);

  plat::showWindow(window_, plat::SW_HIDE);
  EXPECT_FALSE(plat::screenWindowState().shown);
  plat::showWindow(window_, plat::SW_SHOWNORMAL);
  EXPECT_TRUE(plat::screenWindowState().shown);

  plat::showCursor(false);
  EXPECT_FALSE(plat::screenWindowState().cursorShown);
  plat::showCursor(true);
  EXPECT_TRUE(plat::screenWindowState().cursorShown);

  plat::destroyWindow(window_);
  EXPECT_FALSE(plat::screenWindowState().exists);
  EXPECT_EQ(plat::screenWindow(), nullptr);
}

// A front buffer whose every pixel differs: 0xAARRGGBB with a junk alpha.
std::vector<uint32_t> pattern(int w, int h) {
  std::vector<uint32_t> p(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = 0x5A000000u | (x * 0x21u) << 16 | (y * 0x29u) << 8 | 0x80u;
  return p;
}

TEST_F(ScreenTest, PresentPutsTheFrontBufferIntoTheWindow) {
  plat::showWindow(window_, plat::SW_SHOWNORMAL);
  const std::vector<uint32_t> front = pattern(kClientW, kClientH);
  const auto* bytes = reinterpret_cast<const uint8_t*>(front.data());
  plat::presentToScreen(window_, bytes, kClientW * 4, kClientW, kClientH, nullptr, nullptr, false);
  int32_t w = 0, h = 0;
  std::vector<uint32_t> shown = plat::screenPixels(&w, &h);
  ASSERT_EQ(w, kClientW);
  ASSERT_EQ(h, kClientH);
  for (size_t i = 0; i < front.size(); ++i) ASSERT_EQ(shown[i], front[i] & 0xFFFFFF) << i;

  // Source and destination rectangles: the 2x2 block at (1, 1) goes to (5, 3).
  const Rect src{1, 1, 3, 3}, dst{5, 3, 7, 5};
  std::vector<uint32_t> black(front.size(), 0);
  plat::presentToScreen(window_, reinterpret_cast<const uint8_t*>(black.data()), kClientW * 4,
                        kClientW, kClientH, nullptr, nullptr, false);
  plat::presentToScreen(window_, bytes, kClientW * 4, kClientW, kClientH, &src, &dst, false);
  shown = plat::screenPixels(&w, &h);
  for (int y = 0; y < kClientH; ++y)
    for (int x = 0; x < kClientW; ++x) {
      const bool inside = x >= 5 && x < 7 && y >= 3 && y < 5;
      const uint32_t want = inside ? front[(y - 2) * kClientW + (x - 4)] & 0xFFFFFF : 0;
      ASSERT_EQ(shown[y * kClientW + x], want) << x << "," << y;
    }

  // A window of another picture or another window: nothing changes.
  other_ = makeWindow(u"Other");
  plat::presentToScreen(other_, reinterpret_cast<const uint8_t*>(black.data()), kClientW * 4,
                        kClientW, kClientH, nullptr, nullptr, false);
  EXPECT_EQ(plat::screenPixels(&w, &h), shown);
}

TEST_F(ScreenTest, PresentWithVerticalBlankWaitGivesOnePicturePerRefresh) {
  plat::showWindow(window_, plat::SW_SHOWNORMAL);
  const std::vector<uint32_t> front = pattern(kClientW, kClientH);
  const auto* bytes = reinterpret_cast<const uint8_t*>(front.data());
  expectOnePicturePerRefresh(
      [&] { plat::presentToScreen(window_, bytes, kClientW * 4, kClientW, kClientH, nullptr, nullptr, true); },
      plat::screenRefreshRate());
}

TEST_F(ScreenTest, PresentScalesToTheRealSizeAndAResizeReachesTheWindowAsWmSize) {
  plat::showWindow(window_, plat::SW_SHOWNORMAL);
  drain();
  g_seen.clear();
  // The real window is made twice as large; until the queue is read the window system
  // still has the old client size, and a picture is stretched to the real window.
  plat::pushScreenResize(2 * kClientW, 2 * kClientH);
  const std::vector<uint32_t> front = pattern(kClientW, kClientH);
  plat::presentToScreen(window_, reinterpret_cast<const uint8_t*>(front.data()), kClientW * 4,
                        kClientW, kClientH, nullptr, nullptr, false);
  int32_t w = 0, h = 0;
  const std::vector<uint32_t> shown = plat::screenPixels(&w, &h);
  ASSERT_EQ(w, 2 * kClientW);
  ASSERT_EQ(h, 2 * kClientH);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(shown[y * w + x], front[(y / 2) * kClientW + x / 2] & 0xFFFFFF) << x << "," << y;

  drain();
  EXPECT_TRUE(saw(plat::WM_SIZE, plat::SIZE_RESTORED, plat::makeLParam(2 * kClientW, 2 * kClientH)));
  Rect c;
  plat::getClientRect(window_, c);
  EXPECT_EQ(c, (Rect{0, 0, 2 * kClientW, 2 * kClientH}));
}

TEST_F(ScreenTest, RealMoveMinimiseRestoreAndCloseReachTheWindowSystem) {
  plat::showWindow(window_, plat::SW_SHOWNORMAL);
  drain();
  g_seen.clear();
  plat::pushScreenMove(200, 150);
  drain();
  plat::Point origin{0, 0};
  plat::clientToScreen(window_, origin);
  EXPECT_EQ(origin, (plat::Point{200, 150}));
  EXPECT_TRUE(saw(plat::WM_MOVE, 0, plat::makeLParam(200, 150)));

  plat::pushScreenMinimize(true);
  drain();
  EXPECT_TRUE(plat::isIconic(window_));
  EXPECT_TRUE(saw(plat::WM_SIZE, plat::SIZE_MINIMIZED, 0));
  plat::pushScreenMinimize(false);
  drain();
  EXPECT_FALSE(plat::isIconic(window_));
  Rect c;
  plat::getClientRect(window_, c);
  EXPECT_EQ(c, (Rect{0, 0, kClientW, kClientH}));

  plat::pushScreenClose();
  const auto closes = only(drain(), plat::WM_CLOSE, plat::WM_CLOSE);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].window, window_);
}

// The program's named main window is shown for real without a caption too. While it
// covers its monitor whole it covers the display (the Windows keys it then holds are seen
// on a real X server: screen_keys_nosan.cpp); in a display
// mode the display has not (the window system's monitor changed to it), its picture is
// scaled into the display keeping its shape, black beside it, and the mouse lands where
// the picture shows it. Given a caption again it is a window of its size again.
TEST_F(ScreenTest, ANamedFramelessWindowCoveringItsMonitorIsFullScreen) {
  SDL_Rect display{};
  ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
  const auto primary = plat::primaryMonitor();
  ASSERT_TRUE(primary);
  // A mode half as wide and a quarter as high as the display: its picture fills the
  // display's width and half its height, between black bars.
  const plat::DisplayMode desktop{uint32_t(display.w), uint32_t(display.h), 32, 60};
  const plat::DisplayMode narrow{uint32_t(display.w / 2), uint32_t(display.h / 4), 32, 60};
  plat::setDisplayModes(primary->deviceName, {narrow, desktop});

  other_ = makeWindow(u"Full", plat::WS_POPUP);
  plat::nameScreenMainWindow(other_);
  plat::setWindowPos(other_, nullptr, 0, 0, 100, 50, plat::SWP_NOZORDER);
  plat::showWindow(other_, plat::SW_SHOW);
  ASSERT_EQ(plat::screenWindow(), other_);
  plat::ScreenWindowState st = plat::screenWindowState();
  EXPECT_FALSE(st.fullScreen) << "a frameless window that leaves part of its monitor free is a window";
  EXPECT_EQ(st.width, 100);
  EXPECT_EQ(st.height, 50);

  ASSERT_EQ(plat::changeDisplayMode(primary->deviceName, &narrow, plat::DisplayChangeFlags::Fullscreen),
            plat::DisplayChange::Successful);
  const int mw = int(narrow.width), mh = int(narrow.height);
  plat::setWindowPos(other_, nullptr, 0, 0, mw, mh, plat::SWP_NOZORDER);
  st = plat::screenWindowState();
  EXPECT_TRUE(st.fullScreen);
  ASSERT_EQ(st.width, display.w);
  ASSERT_EQ(st.height, display.h);

  // Left half red, right half blue.
  std::vector<uint32_t> front(std::size_t(mw) * std::size_t(mh));
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) front[std::size_t(y) * std::size_t(mw) + std::size_t(x)] = x < mw / 2 ? 0xFF0000 : 0x0000FF;
  SDL_Surface* target = SDL_GetWindowSurface(static_cast<SDL_Window*>(plat::screenNativeWindow()));
  ASSERT_NE(target, nullptr);
  SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 255, 255, 255));  // what was there before
  plat::presentToScreen(other_, reinterpret_cast<const uint8_t*>(front.data()), uint32_t(mw) * 4, uint32_t(mw),
                        uint32_t(mh), nullptr, nullptr, false);
  int32_t w = 0, h = 0;
  const std::vector<uint32_t> shown = plat::screenPixels(&w, &h);
  ASSERT_EQ(w, display.w);
  ASSERT_EQ(h, display.h);
  const auto at = [&](int x, int y) { return shown[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };
  const int top = h / 4, bottom = h / 4 + h / 2;
  for (int x : {0, w / 4, w / 2, w - 1}) {
    EXPECT_EQ(at(x, 0), 0u) << x;
    EXPECT_EQ(at(x, top - 1), 0u) << x;
    EXPECT_EQ(at(x, bottom), 0u) << x;
    EXPECT_EQ(at(x, h - 1), 0u) << x;
  }
  for (int y : {top, h / 2, bottom - 1}) {
    EXPECT_EQ(at(0, y), 0xFF0000u) << y;
    EXPECT_EQ(at(w / 2 - 1, y), 0xFF0000u) << y;
    EXPECT_EQ(at(w / 2, y), 0x0000FFu) << y;
    EXPECT_EQ(at(w - 1, y), 0x0000FFu) << y;
  }
  drain();
  plat::pushScreenMouseMove(w / 2, top + h / 4);
  drain();
  EXPECT_EQ(plat::cursorPos(), (plat::Point{mw / 2, mh / 2}));

  // Back in a window with a caption, at the desktop's mode.
  plat::changeDisplayMode(primary->deviceName, nullptr, plat::DisplayChangeFlags::Fullscreen);
  plat::setWindowStyle(other_, plat::WS_OVERLAPPEDWINDOW);
  plat::setWindowPos(other_, nullptr, 10, 20, 300, 200, plat::SWP_NOZORDER | plat::SWP_FRAMECHANGED);
  st = plat::screenWindowState();
  EXPECT_FALSE(st.fullScreen);
  EXPECT_TRUE(st.bordered);
  Rect c;
  plat::getClientRect(other_, c);
  EXPECT_EQ(st.width, c.width());
  EXPECT_EQ(st.height, c.height());
}

TEST(ScreenKeys, TableGivesTheWindowsKeys) {
  struct Case {
    SDL_Scancode code;
    plat::ScreenKey key;
  };
  const Case cases[] = {
      {SDL_SCANCODE_A, {'A', 0x1E, false}},        {SDL_SCANCODE_Q, {'Q', 0x10, false}},
      {SDL_SCANCODE_W, {'W', 0x11, false}},        {SDL_SCANCODE_M, {'M', 0x32, false}},
      {SDL_SCANCODE_Z, {'Z', 0x2C, false}},        {SDL_SCANCODE_1, {'1', 0x02, false}},
      {SDL_SCANCODE_9, {'9', 0x0A, false}},        {SDL_SCANCODE_0, {'0', 0x0B, false}},
      {SDL_SCANCODE_F1, {0x70, 0x3B, false}},      {SDL_SCANCODE_F10, {0x79, 0x44, false}},
      {SDL_SCANCODE_F11, {0x7A, 0x57, false}},     {SDL_SCANCODE_F12, {0x7B, 0x58, false}},
      {SDL_SCANCODE_ESCAPE, {0x1B, 0x01, false}},  {SDL_SCANCODE_RETURN, {0x0D, 0x1C, false}},
      {SDL_SCANCODE_BACKSPACE, {0x08, 0x0E, false}}, {SDL_SCANCODE_TAB, {0x09, 0x0F, false}},
      {SDL_SCANCODE_SPACE, {0x20, 0x39, false}},   {SDL_SCANCODE_GRAVE, {0xC0, 0x29, false}},
      {SDL_SCANCODE_MINUS, {0xBD, 0x0C, false}},   {SDL_SCANCODE_EQUALS, {0xBB, 0x0D, false}},
      {SDL_SCANCODE_LEFTBRACKET, {0xDB, 0x1A, false}}, {SDL_SCANCODE_RIGHTBRACKET, {0xDD, 0x1B, false}},
      {SDL_SCANCODE_BACKSLASH, {0xDC, 0x2B, false}}, {SDL_SCANCODE_SEMICOLON, {0xBA, 0x27, false}},
      {SDL_SCANCODE_APOSTROPHE, {0xDE, 0x28, false}}, {SDL_SCANCODE_COMMA, {0xBC, 0x33, false}},
      {SDL_SCANCODE_PERIOD, {0xBE, 0x34, false}},  {SDL_SCANCODE_SLASH, {0xBF, 0x35, false}},
      {SDL_SCANCODE_CAPSLOCK, {0x14, 0x3A, false}},
      // The numeric keypad: digits and operators; Enter and Divide are extended.
      {SDL_SCANCODE_KP_0, {0x60, 0x52, false}},    {SDL_SCANCODE_KP_1, {0x61, 0x4F, false}},
      {SDL_SCANCODE_KP_5, {0x65, 0x4C, false}},    {SDL_SCANCODE_KP_9, {0x69, 0x49, false}},
      {SDL_SCANCODE_KP_PERIOD, {0x6E, 0x53, false}}, {SDL_SCANCODE_KP_PLUS, {0x6B, 0x4E, false}},
      {SDL_SCANCODE_KP_MINUS, {0x6D, 0x4A, false}}, {SDL_SCANCODE_KP_MULTIPLY, {0x6A, 0x37, false}},
      {SDL_SCANCODE_KP_DIVIDE, {0x6F, 0x35, true}}, {SDL_SCANCODE_KP_ENTER, {0x0D, 0x1C, true}},
      {SDL_SCANCODE_NUMLOCKCLEAR, {0x90, 0x45, true}},
      // The block above the arrows and the arrows are extended keys.
      {SDL_SCANCODE_INSERT, {0x2D, 0x52, true}},   {SDL_SCANCODE_DELETE, {0x2E, 0x53, true}},
      {SDL_SCANCODE_HOME, {0x24, 0x47, true}},     {SDL_SCANCODE_END, {0x23, 0x4F, true}},
      {SDL_SCANCODE_PAGEUP, {0x21, 0x49, true}},   {SDL_SCANCODE_PAGEDOWN, {0x22, 0x51, true}},
      {SDL_SCANCODE_LEFT, {0x25, 0x4B, true}},     {SDL_SCANCODE_UP, {0x26, 0x48, true}},
      {SDL_SCANCODE_RIGHT, {0x27, 0x4D, true}},    {SDL_SCANCODE_DOWN, {0x28, 0x50, true}},
      {SDL_SCANCODE_PRINTSCREEN, {0x2C, 0x37, true}}, {SDL_SCANCODE_PAUSE, {0x13, 0x45, false}},
      {SDL_SCANCODE_SCROLLLOCK, {0x91, 0x46, false}},
      // Left and right modifiers: the generic key, told apart by scan code and extended flag.
      {SDL_SCANCODE_LSHIFT, {0x10, 0x2A, false}},  {SDL_SCANCODE_RSHIFT, {0x10, 0x36, false}},
      {SDL_SCANCODE_LCTRL, {0x11, 0x1D, false}},   {SDL_SCANCODE_RCTRL, {0x11, 0x1D, true}},
      {SDL_SCANCODE_LALT, {0x12, 0x38, false}},    {SDL_SCANCODE_RALT, {0x12, 0x38, true}},
      {SDL_SCANCODE_LGUI, {0x5B, 0x5B, true}},     {SDL_SCANCODE_RGUI, {0x5C, 0x5C, true}},
      {SDL_SCANCODE_APPLICATION, {0x5D, 0x5D, true}}, {SDL_SCANCODE_NONUSBACKSLASH, {0xE2, 0x56, false}},
  };
  for (const Case& c : cases) {
    const auto key = plat::screenKeyFor(c.code);
    ASSERT_TRUE(key.has_value()) << SDL_GetScancodeName(c.code);
    EXPECT_EQ(*key, c.key) << SDL_GetScancodeName(c.code);
  }
  for (SDL_Scancode none : {SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_F24, SDL_SCANCODE_AUDIOPLAY,
                            SDL_SCANCODE_LANG1, static_cast<SDL_Scancode>(SDL_NUM_SCANCODES)})
    EXPECT_FALSE(plat::screenKeyFor(none).has_value()) << SDL_GetScancodeName(none);
}

TEST_F(ScreenTest, DisplayInputArrivesAsWindowMessages) {
  plat::showWindow(window_, plat::SW_SHOWNORMAL);
  drain();

  // Keys and text.
  plat::pushScreenKey(SDL_SCANCODE_W, true);
  plat::pushScreenText("w\xD0\xB6\xF0\x9F\x98\x80");  // w, Cyrillic zhe, a face outside the BMP
  plat::pushScreenKey(SDL_SCANCODE_W, false);
  plat::pushScreenKey(SDL_SCANCODE_RCTRL, true);
  plat::pushScreenKey(SDL_SCANCODE_F13, true);  // no counterpart: dropped
  auto keys = only(drain(), plat::WM_KEYDOWN, plat::WM_CHAR);
  ASSERT_EQ(keys.size(), 7u);
  EXPECT_EQ(keys[0].message, plat::WM_KEYDOWN);
  EXPECT_EQ(keys[0].wParam, uintptr_t{'W'});
  EXPECT_EQ(keys[0].lParam, 0x00110001);
  const char16_t chars[] = {u'w', u'ж', 0xD83D, 0xDE00};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(keys[1 + i].message, plat::WM_CHAR);
    EXPECT_EQ(keys[1 + i].wParam, uintptr_t{chars[i]}) << i;
  }
  EXPECT_EQ(keys[5].message, plat::WM_KEYUP);
  EXPECT_EQ(static_cast<uint32_t>(keys[5].lParam), 0xC0110001u);
  EXPECT_EQ(keys[6].wParam, uintptr_t{plat::VK_CONTROL});
  EXPECT_EQ(keys[6].lParam, 0x011D0001);
  EXPECT_LT(plat::getKeyState(plat::VK_RCONTROL), 0);
  EXPECT_EQ(plat::getKeyState(plat::VK_LCONTROL), 0);
  plat::pushScreenKey(SDL_SCANCODE_RCTRL, false);
  drain();

  // The mouse, at client coordinates of the window.
  plat::pushScreenMouseMove(3, 2);
  plat::pushScreenMouseButton(1, true, 5, 4);
  plat::pushScreenMouseButton(1, false, 5, 4);
  plat::pushScreenMouseButton(3, true, 5, 4);
  plat::pushScreenWheel(-2);
  auto mouse = only(drain(), plat::WM_MOUSEMOVE, plat::WM_XBUTTONDOWN);
  ASSERT_EQ(mouse.size(), 6u);
  EXPECT_EQ(mouse[0].message, plat::WM_MOUSEMOVE);
  EXPECT_EQ(mouse[0].lParam, plat::makeLParam(3, 2));
  EXPECT_EQ(mouse[1].message, plat::WM_MOUSEMOVE);
  EXPECT_EQ(mouse[1].lParam, plat::makeLParam(5, 4));
  EXPECT_EQ(mouse[2].message, plat::WM_RBUTTONDOWN);
  EXPECT_EQ(mouse[2].lParam, plat::makeLParam(5, 4));
  EXPECT_EQ(mouse[3].message, plat::WM_RBUTTONUP);
  EXPECT_EQ(mouse[4].message, plat::WM_XBUTTONDOWN);
  EXPECT_EQ(plat::hiWord(mouse[4].wParam), 1u);
  EXPECT_EQ(mouse[5].message, plat::WM_MOUSEWHEEL);
  EXPECT_EQ(static_cast<int16_t>(plat::hiWord(mouse[5].wParam)), -240);
  const plat::Point screen = plat::cursorPos();
  EXPECT_EQ(screen.x, kWindowRect.left + plat::kFrameBorder + 5);
  EXPECT_EQ(screen.y, kWindowRect.top + plat::kFrameBorder + plat::kCaptionHeight + 4);

  // Focus: lost deactivates, gained activates the main window again.
  g_seen.clear();
  plat::pushScreenFocus(false);
  drain();
  EXPECT_EQ(plat::activeWindow(), nullptr);
  plat::pushScreenFocus(true);
  drain();
  EXPECT_EQ(plat::activeWindow(), window_);
  EXPECT_EQ(plat::focusWindow(), window_);
  std::vector<uint32_t> order;
  for (const Seen& s : g_seen)
    if (s.message == plat::WM_ACTIVATE || s.message == plat::WM_SETFOCUS || s.message == plat::WM_KILLFOCUS)
      order.push_back(s.message);
  EXPECT_EQ(order, (std::vector<uint32_t>{plat::WM_ACTIVATE, plat::WM_KILLFOCUS, plat::WM_ACTIVATE,
                                          plat::WM_SETFOCUS}));
}

// Keys that give control characters give them once, beside their key messages, as the
// window system's key translation does: the display's text never carries them.
TEST_F(ScreenTest, ControlKeysGiveTheirCharacters) {
  plat::showWindow(window_, plat::SW_SHOWNORMAL);
  drain();
  struct Case {
    SDL_Scancode key;
    bool ctrl;
    char16_t ch;  // 0: no character
  };
  const Case cases[] = {
      {SDL_SCANCODE_BACKSPACE, false, 8}, {SDL_SCANCODE_TAB, false, 9},
      {SDL_SCANCODE_RETURN, false, 13},   {SDL_SCANCODE_KP_ENTER, false, 13},
      {SDL_SCANCODE_ESCAPE, false, 27},   {SDL_SCANCODE_A, true, 1},
      {SDL_SCANCODE_Z, true, 26},         {SDL_SCANCODE_BACKSPACE, true, 0x7F},
      {SDL_SCANCODE_RETURN, true, 10},    {SDL_SCANCODE_TAB, true, 0},
      {SDL_SCANCODE_A, false, 0},         {SDL_SCANCODE_F5, false, 0},
  };
  for (const Case& c : cases) {
    if (c.ctrl) plat::pushScreenKey(SDL_SCANCODE_LCTRL, true);
    plat::pushScreenKey(c.key, true);
    plat::pushScreenKey(c.key, false);
    if (c.ctrl) plat::pushScreenKey(SDL_SCANCODE_LCTRL, false);
    std::vector<uintptr_t> chars;
    for (const plat::Message& m : only(drain(), plat::WM_KEYDOWN, plat::WM_CHAR))
      if (m.message == plat::WM_CHAR) chars.push_back(m.wParam);
    const std::vector<uintptr_t> expected = c.ch ? std::vector<uintptr_t>{c.ch} : std::vector<uintptr_t>{};
    EXPECT_EQ(chars, expected) << SDL_GetScancodeName(c.key) << (c.ctrl ? " with Ctrl" : "");
  }
  // Alt with Ctrl is the layout's own character, which comes as text.
  EXPECT_EQ(plat::controlCharOf('A', true, true), 0);
}

// A held key's repeats stand for its press: they come while Ctrl and Alt are as they were
// when the key went down, with the display's text of each, and are left out (text too)
// while those differ; the key's release comes all the same. Alt+Enter held past Alt's
// release gives no Enter and no Enter character, Ctrl+A held past Ctrl's release types
// no A. Each case lists its key messages: the message, "+" for a repeat, the virtual key
// or character.
TEST_F(ScreenTest, AHeldKeysRepeatsComeOnlyWithTheModifiersOfItsPress) {
  plat::showWindow(window_, plat::SW_SHOWNORMAL);
  drain();
  enum Kind { Down, Repeat, Up };
  struct Step {
    SDL_Scancode key;
    Kind kind;
    const char* text = nullptr;  // the display's text that comes with it
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* messages;
  };
  const Case cases[] = {
      {"Alt+Enter held past Alt's release",
       {{SDL_SCANCODE_LALT, Down}, {SDL_SCANCODE_RETURN, Down}, {SDL_SCANCODE_LALT, Up},
        {SDL_SCANCODE_RETURN, Repeat}, {SDL_SCANCODE_RETURN, Repeat}, {SDL_SCANCODE_RETURN, Up}},
       "sysdown 12, sysdown 0D, syschar 0D, sysup 12, up 0D"},
      {"Alt+Enter held with Alt",
       {{SDL_SCANCODE_LALT, Down}, {SDL_SCANCODE_RETURN, Down}, {SDL_SCANCODE_RETURN, Repeat},
        {SDL_SCANCODE_LALT, Up}, {SDL_SCANCODE_RETURN, Up}},
       "sysdown 12, sysdown 0D, syschar 0D, sysdown+ 0D, syschar 0D, sysup 12, up 0D"},
      {"Ctrl+A held past Ctrl's release",
       {{SDL_SCANCODE_LCTRL, Down}, {SDL_SCANCODE_A, Down}, {SDL_SCANCODE_LCTRL, Up},
        {SDL_SCANCODE_A, Repeat, "a"}, {SDL_SCANCODE_A, Repeat, "a"}, {SDL_SCANCODE_A, Up}},
       "down 11, down 41, char 01, up 11, up 41"},
      {"E held, Alt pressed and released meanwhile",
       {{SDL_SCANCODE_E, Down, "e"}, {SDL_SCANCODE_LALT, Down}, {SDL_SCANCODE_E, Repeat, "e"},
        {SDL_SCANCODE_LALT, Up}, {SDL_SCANCODE_E, Repeat, "e"}, {SDL_SCANCODE_E, Up}},
       "down 45, char 65, sysdown 12, sysup 12, down+ 45, char 65, up 45"},
      {"A held alone",
       {{SDL_SCANCODE_A, Down, "a"}, {SDL_SCANCODE_A, Repeat, "a"}, {SDL_SCANCODE_A, Repeat, "a"},
        {SDL_SCANCODE_A, Up}},
       "down 41, char 61, down+ 41, char 61, down+ 41, char 61, up 41"},
  };
  for (const Case& c : cases) {
    for (const Step& step : c.steps) {
      plat::pushScreenKey(step.key, step.kind != Up, step.kind == Repeat);
      if (step.text) plat::pushScreenText(step.text);
    }
    std::string seen;
    for (const plat::Message& m : only(drain(), plat::WM_KEYDOWN, plat::WM_SYSCHAR)) {
      const char* name = m.message == plat::WM_KEYDOWN      ? "down"
                          : m.message == plat::WM_KEYUP     ? "up"
                          : m.message == plat::WM_CHAR      ? "char"
                          : m.message == plat::WM_SYSKEYDOWN ? "sysdown"
                          : m.message == plat::WM_SYSKEYUP  ? "sysup"
                          : m.message == plat::WM_SYSCHAR   ? "syschar"
                                                            : "other";
      const bool down = m.message == plat::WM_KEYDOWN || m.message == plat::WM_SYSKEYDOWN;
      char line[32];
      std::snprintf(line, sizeof line, "%s%s%s %02X", seen.empty() ? "" : ", ", name,
                    down && (m.lParam & (1 << 30)) ? "+" : "", static_cast<unsigned>(m.wParam));
      seen += line;
    }
    EXPECT_EQ(seen, c.messages) << c.name;
  }
}

TEST_F(ScreenTest, TheDevicePresentsItsPictureToTheMainWindow) {
  using namespace plat::gfx;
  plat::showWindow(window_, plat::SW_SHOWNORMAL);
  Factory* factory = createReferenceFactory(AdapterConfig::typical());
  PresentParameters params;
  params.backBufferFormat = fmt::X8R8G8B8;
  params.backBufferCount = 1;
  params.windowed = true;
  params.presentationInterval = present::IntervalImmediate;
  Device* device = nullptr;
  ASSERT_EQ(factory->CreateDevice(0, devtype::Hal, window_, create::HardwareVertexProcessing,
                                  &params, &device),
            kOk);
  const Rect left{0, 0, 3, kClientH};
  ASSERT_EQ(device->Clear(0, nullptr, clear::Target, 0xFF102030u, 1.0f, 0), kOk);
  ASSERT_EQ(device->Clear(1, &left, clear::Target, 0xFFC08040u, 1.0f, 0), kOk);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr), kOk);
  int32_t w = 0, h = 0;
  const std::vector<uint32_t> shown = plat::screenPixels(&w, &h);
  ASSERT_EQ(w, kClientW);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(shown[y * w + x], x < 3 ? 0xC08040u : 0x102030u) << x << "," << y;
  EXPECT_EQ(device->Release(), 0u);
  factory->Release();
}

// A full-screen device shows its picture through the gamma ramp set on it: each channel
// through its own table, the entry's top byte; a windowed one shows it as drawn, and the
// back buffer and the front buffer read back keep what was drawn either way. The ramp
// stays through a Reset.
TEST_F(ScreenTest, AFullScreenDeviceShowsItsPictureThroughTheGammaRamp) {
  using namespace plat::gfx;
  plat::showWindow(window_, plat::SW_SHOWNORMAL);
  Factory* factory = createReferenceFactory(AdapterConfig::typical());
  PresentParameters params;
  params.backBufferFormat = fmt::X8R8G8B8;
  params.backBufferWidth = kClientW;
  params.backBufferHeight = kClientH;
  params.backBufferCount = 1;
  params.windowed = false;
  params.presentationInterval = present::IntervalImmediate;
  Device* device = nullptr;
  ASSERT_EQ(factory->CreateDevice(0, devtype::Hal, window_, create::HardwareVertexProcessing, &params, &device), kOk);
  // Red through a square law, green inverted, blue a step of 0x20 up (to the top).
  GammaRamp ramp{};
  for (int i = 0; i < 256; ++i) {
    ramp.red[i] = static_cast<uint16_t>(i * i);
    ramp.green[i] = static_cast<uint16_t>((255 - i) * 256 + 0xFF);
    ramp.blue[i] = static_cast<uint16_t>(std::min(255, i + 0x20) * 256);
  }
  const auto through = [&](uint32_t rgb) {
    const auto top = [](uint16_t entry) { return static_cast<uint32_t>(entry >> 8); };
    return top(ramp.red[rgb >> 16 & 255]) << 16 | top(ramp.green[rgb >> 8 & 255]) << 8 | top(ramp.blue[rgb & 255]);
  };
  const Rect left{0, 0, 3, kClientH};
  const auto drawAndShow = [&](Device* d) {
    ASSERT_EQ(d->Clear(0, nullptr, clear::Target, 0xFF102030u, 1.0f, 0), kOk);
    ASSERT_EQ(d->Clear(1, &left, clear::Target, 0xFFC08040u, 1.0f, 0), kOk);
    ASSERT_EQ(d->Present(nullptr, nullptr, nullptr), kOk);
  };
  const auto expectShown = [&](const char* when, bool mapped) {
    SCOPED_TRACE(when);
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> shown = plat::screenPixels(&w, &h);
    ASSERT_EQ(w, kClientW);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t drawn = x < 3 ? 0xC08040u : 0x102030u;
        ASSERT_EQ(shown[y * w + x], mapped ? through(drawn) : drawn) << x << "," << y;
      }
  };
  const auto expectReadBackAsDrawn = [&](Device* d) {
    Surface* front = nullptr;
    ASSERT_EQ(d->CreateOffscreenPlainSurface(kClientW, kClientH, fmt::A8R8G8B8, pool::SystemMem, &front), kOk);
    ASSERT_EQ(d->GetFrontBufferData(0, front), kOk);
    LockedRect lr{};
    ASSERT_EQ(front->LockRect(&lr, nullptr, lock::ReadOnly), kOk);
    EXPECT_EQ(static_cast<const uint32_t*>(lr.bits)[0] & 0xFFFFFFu, 0xC08040u);
    front->UnlockRect();
    front->Release();
  };

  // The linear ramp it starts with changes nothing.
  drawAndShow(device);
  expectShown("linear", false);
  ASSERT_EQ(device->SetGammaRamp(0, 0, &ramp), kOk);
  drawAndShow(device);
  expectShown("full screen", true);
  expectReadBackAsDrawn(device);
  // 0xC0 red through the square law: 192 * 192 / 256 = 144.
  int32_t w = 0, h = 0;
  EXPECT_EQ(plat::screenPixels(&w, &h)[0] >> 16, 144u);

  // Windowed, the same ramp is not used; back in full screen it is again.
  params.windowed = true;
  ASSERT_EQ(device->Reset(&params), kOk);
  drawAndShow(device);
  expectShown("windowed", false);
  params.windowed = false;
  params.backBufferWidth = kClientW;
  params.backBufferHeight = kClientH;
  ASSERT_EQ(device->Reset(&params), kOk);
  drawAndShow(device);
  expectShown("full screen again", true);
  expectReadBackAsDrawn(device);
  EXPECT_EQ(device->Release(), 0u);
  factory->Release();
}

// While the display is open the clipboard's text is the display's (UTF-8 there, up to a
// NUL), both ways; closed, it is the process's again.
TEST_F(ScreenTest, ClipboardTextIsTheDisplays) {
  EXPECT_FALSE(plat::screenOnDesktop());  // the test's drivers need no display
  plat::clipboardSetText(u"line one\r\nПривет \U0001F600");
  char* there = SDL_GetClipboardText();
  EXPECT_STREQ(there, "line one\r\nПривет \U0001F600");
  SDL_free(there);
  SDL_SetClipboardText("from another program: ёж");
  EXPECT_EQ(plat::clipboardGetText(), u"from another program: ёж");
  plat::clipboardSetText(std::u16string(u"a\0b", 3));
  EXPECT_EQ(plat::clipboardGetText(), u"a");
  plat::clipboardClear();
  EXPECT_FALSE(plat::clipboardHasText());
  plat::clipboardSetText(u"on the display");
  plat::closeScreen();
  EXPECT_FALSE(plat::clipboardGetText().has_value());
  plat::clipboardSetText(u"in the process");
  EXPECT_EQ(plat::clipboardGetText(), u"in the process");
  plat::clipboardClear();
}

}  // namespace
