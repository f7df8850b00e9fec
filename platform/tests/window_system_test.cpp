// Window classes, styles, show states, activation, z order, painting, sent messages,
// injected input and the close signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/window.h"
#include "platform/tests/seen_messages.h"

namespace {

using namespace plat;

using plat_test::Seen;
using plat_test::seenOnly;
using plat_test::seen;

intptr_t recordingDoublingProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  seen().push_back({w, m, wp, lp});
  if (m == WM_USER + 1) return static_cast<intptr_t>(wp * 2);
  return defaultWindowProc(w, m, wp, lp);
}


// Every posted message of the calling thread, in order (WM_PAINT excluded).
std::vector<Message> drain() {
  std::vector<Message> out;
  Message m;
  while (peekMessage(m)) {
    if (m.message == WM_PAINT) {
      beginPaint(m.window);
      continue;
    }
    out.push_back(m);
  }
  return out;
}

class WindowSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    resetDisplay();
    resetInputState();
    seen().clear();
    WindowClass cls;
    cls.name = u"testclass";
    cls.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    cls.proc = recordingDoublingProc;
    registerClass(cls);
  }
  void TearDown() override {
    for (WindowHandle w : made_)
      if (isWindow(w)) destroyWindow(w);
    unregisterClass(u"testclass");
    drain();
    resetInputState();
  }
  WindowHandle make(Rect rect, uint32_t style, uint32_t exStyle = 0,
                    std::u16string cls = u"testclass") {
    WindowCreateParams p;
    p.className = cls;
    p.rect = rect;
    p.style = style;
    p.exStyle = exStyle;
    WindowHandle w = createWindow(p);
    made_.push_back(w);
    seen().clear();  // the creation messages have tests of their own
    return w;
  }
  std::vector<WindowHandle> made_;
};

TEST_F(WindowSystemTest, ClassesGiveProcedureStyleAndIcon) {
  WindowClass dup;
  dup.name = u"testclass";
  EXPECT_FALSE(registerClass(dup));
  EXPECT_FALSE(registerClass(WindowClass{}));
  EXPECT_EQ(classStyle(u"testclass"), 11u);
  EXPECT_EQ(setClassIcon(u"testclass", 103), 0u);
  EXPECT_EQ(classIcon(u"testclass"), 103u);
  EXPECT_EQ(setClassIcon(u"nosuchclass", 1), 0u);

  WindowHandle w = make({0, 0, 640, 480}, WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(windowProc(w), &recordingDoublingProc);
  EXPECT_FALSE(isWindowVisible(w));
  EXPECT_EQ(windowStyle(w), WS_OVERLAPPEDWINDOW);
}

TEST_F(WindowSystemTest, CaptionedWindowsHaveAFrame) {
  struct Case {
    uint32_t style;
    Rect client;   // in screen coordinates
  } cases[] = {
      {WS_OVERLAPPEDWINDOW, {100 + 8, 50 + 31, 740 - 8, 530 - 8}},
      {WS_POPUP, {100, 50, 740, 530}},
      {WS_POPUP | WS_BORDER, {100, 50, 740, 530}},  // a border alone is no caption
  };
  for (const Case& c : cases) {
    WindowHandle w = make({100, 50, 740, 530}, c.style);
    Rect r;
    ASSERT_TRUE(getClientRect(w, r));
    EXPECT_EQ(r, (Rect{0, 0, c.client.width(), c.client.height()})) << std::hex << c.style;
    Point p{0, 0};
    clientToScreen(w, p);
    EXPECT_EQ(p, (Point{c.client.left, c.client.top}));
  }
  // Dropping the caption drops the frame.
  WindowHandle w = made_[0];
  EXPECT_EQ(setWindowStyle(w, WS_POPUP), WS_OVERLAPPEDWINDOW);
  Rect r;
  getClientRect(w, r);
  EXPECT_EQ(r, (Rect{0, 0, 640, 480}));
}

TEST_F(WindowSystemTest, ShowMinimiseMaximiseRestoreSendTheirMessages) {
  WindowHandle w = make({10, 20, 650, 500}, WS_POPUP);
  const auto interesting = {WM_SHOWWINDOW, WM_ACTIVATEAPP, WM_ACTIVATE, WM_SETFOCUS,
                            WM_KILLFOCUS, WM_SIZE, WM_MOVE};

  EXPECT_FALSE(showWindow(w, SW_SHOW));
  EXPECT_EQ(seenOnly(interesting),
            (std::vector<Seen>{{w, WM_SHOWWINDOW, 1, 0},
                               {w, WM_ACTIVATEAPP, 1, 0},
                               {w, WM_ACTIVATE, WA_ACTIVE, 0},
                               {w, WM_SETFOCUS, 0, 0},
                               {w, WM_SIZE, SIZE_RESTORED, makeLParam(640, 480)},
                               {w, WM_MOVE, 0, makeLParam(10, 20)}}));
  EXPECT_EQ(activeWindow(), w);
  EXPECT_EQ(focusWindow(), w);

  seen().clear();
  EXPECT_TRUE(showWindow(w, SW_MINIMIZE));
  EXPECT_TRUE(isIconic(w));
  EXPECT_EQ(seenOnly(interesting),
            (std::vector<Seen>{{w, WM_SIZE, SIZE_MINIMIZED, 0},
                               {w, WM_ACTIVATE, WA_INACTIVE | 1u << 16, 0},
                               {w, WM_KILLFOCUS, 0, 0},
                               {w, WM_ACTIVATEAPP, 0, 0}}));
  Rect r;
  getClientRect(w, r);
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(activeWindow(), nullptr);

  seen().clear();
  showWindow(w, SW_MAXIMIZE);  // from minimised straight to the work area
  EXPECT_TRUE(isZoomed(w));
  EXPECT_FALSE(isIconic(w));
  getWindowRect(w, r);
  EXPECT_EQ(r, primaryWorkArea());
  EXPECT_EQ(seenOnly({WM_SIZE}),
            (std::vector<Seen>{{w, WM_SIZE, SIZE_MAXIMIZED,
                                makeLParam(kDefaultScreenWidth,
                                           kDefaultScreenHeight - kDefaultTaskBarHeight)}}));

  // Minimised from maximised, a restore gives the maximised window back; a second
  // restore gives the normal placement.
  showWindow(w, SW_MINIMIZE);
  showWindow(w, SW_RESTORE);
  EXPECT_TRUE(isZoomed(w));
  showWindow(w, SW_RESTORE);
  EXPECT_FALSE(isZoomed(w));
  getWindowRect(w, r);
  EXPECT_EQ(r, (Rect{10, 20, 650, 500}));

  seen().clear();
  showWindow(w, SW_HIDE);
  EXPECT_FALSE(isWindowVisible(w));
  EXPECT_EQ(seenOnly({WM_SHOWWINDOW, WM_ACTIVATEAPP}),
            (std::vector<Seen>{{w, WM_SHOWWINDOW, 0, 0}, {w, WM_ACTIVATEAPP, 0, 0}}));
}

TEST_F(WindowSystemTest, ActivationMovesBetweenWindowsAndLeavesWithTheApplication) {
  WindowHandle a = make({0, 0, 100, 100}, WS_POPUP | WS_VISIBLE);
  WindowHandle b = make({0, 0, 100, 100}, WS_POPUP);
  seen().clear();
  EXPECT_EQ(setActiveWindow(b), a);
  EXPECT_EQ(seenOnly({WM_ACTIVATEAPP, WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS}),
            (std::vector<Seen>{{a, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<intptr_t>(b)},
                               {a, WM_KILLFOCUS, reinterpret_cast<uintptr_t>(b), 0},
                               {b, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<intptr_t>(a)},
                               {b, WM_SETFOCUS, reinterpret_cast<uintptr_t>(a), 0}}));
  seen().clear();
  deactivateApplication();  // as Alt+Tab to another program
  EXPECT_EQ(seenOnly({WM_ACTIVATEAPP, WM_ACTIVATE, WM_KILLFOCUS}),
            (std::vector<Seen>{{b, WM_ACTIVATE, WA_INACTIVE, 0},
                               {b, WM_KILLFOCUS, 0, 0},
                               {b, WM_ACTIVATEAPP, 0, 0}}));
  EXPECT_EQ(activeWindow(), nullptr);
  seen().clear();
  setActiveWindow(b);
  EXPECT_EQ(seenOnly({WM_ACTIVATEAPP}), (std::vector<Seen>{{b, WM_ACTIVATEAPP, 1, 0}}));
}

TEST_F(WindowSystemTest, TopmostOrderAndWindowUnderAPoint) {
  WindowHandle low = make({0, 0, 200, 200}, WS_POPUP | WS_VISIBLE);
  WindowHandle top = make({100, 100, 300, 300}, WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST);
  WindowHandle late = make({150, 150, 250, 250}, WS_POPUP | WS_VISIBLE);
  // A later ordinary window stays below the topmost one.
  EXPECT_EQ(windowFromPoint({160, 160}), top);
  EXPECT_EQ(windowFromPoint({50, 50}), low);
  EXPECT_EQ(windowFromPoint({500, 500}), nullptr);

  ASSERT_TRUE(setWindowPos(top, hwndNoTopmost(), 0, 0, 0, 0,
                           SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_FRAMECHANGED));
  EXPECT_EQ(windowExStyle(top) & WS_EX_TOPMOST, 0u);
  setWindowPos(late, hwndTopmost(), 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  EXPECT_EQ(windowExStyle(late) & WS_EX_TOPMOST, WS_EX_TOPMOST);
  EXPECT_EQ(windowFromPoint({160, 160}), late);
  EXPECT_EQ(zOrder().front(), late);

  // Hidden and minimised windows are not under any point.
  showWindow(late, SW_MINIMIZE);
  showWindow(top, SW_HIDE);
  EXPECT_EQ(windowFromPoint({160, 160}), low);
}

TEST_F(WindowSystemTest, SetWindowPosSendsMoveAndSize) {
  WindowHandle w = make({0, 0, 100, 100}, WS_OVERLAPPEDWINDOW);
  seen().clear();
  setWindowPos(w, nullptr, 5, 6, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(seenOnly({WM_SIZE, WM_MOVE}),
            (std::vector<Seen>{{w, WM_SIZE, SIZE_RESTORED, makeLParam(300 - 16, 200 - 39)},
                               {w, WM_MOVE, 0, makeLParam(5 + 8, 6 + 31)}}));
  seen().clear();
  moveWindow(w, {5, 6, 305, 206});  // nothing changes, nothing is sent
  EXPECT_TRUE(seenOnly({WM_SIZE, WM_MOVE}).empty());
}

TEST_F(WindowSystemTest, PaintComesAfterPostedMessagesAndStaysUntilValidated) {
  WindowHandle w = make({0, 0, 100, 100}, WS_POPUP | WS_VISIBLE);
  postMessage(w, WM_USER, 0, 0);
  Message m;
  ASSERT_TRUE(peekMessage(m));
  EXPECT_EQ(m.message, WM_USER);
  ASSERT_TRUE(peekMessage(m));
  EXPECT_EQ(m.message, WM_PAINT);
  ASSERT_TRUE(peekMessage(m));  // not validated yet
  EXPECT_EQ(m.message, WM_PAINT);
  dispatchMessage(m);  // the default procedure validates
  EXPECT_FALSE(peekMessage(m));
  invalidateWindow(w);
  EXPECT_TRUE(needsPaint(w));
  beginPaint(w);
  endPaint(w);
  EXPECT_FALSE(peekMessage(m));
}

TEST_F(WindowSystemTest, SendFromAnotherThreadRunsOnTheOwnerAndReturnsItsAnswer) {
  WindowHandle w = make({0, 0, 10, 10}, WS_POPUP);
  EXPECT_EQ(sendMessage(w, WM_USER + 1, 21, 0), 42);  // same thread: a direct call
  std::atomic<intptr_t> answer{0};
  std::thread other([&] { answer = sendMessage(w, WM_USER + 1, 50, 0); });
  // The sent message runs inside the owner's read of its queue.
  while (answer == 0) {
    waitMessage(20);
    Message m;
    peekMessage(m);
  }
  other.join();
  EXPECT_EQ(answer.load(), 100);
  EXPECT_EQ(sendMessage(nullptr, WM_USER + 1, 1, 0), 0);
}

TEST_F(WindowSystemTest, InjectedKeysCarryTheWindowsLParamLayout) {
  WindowHandle w = make({0, 0, 100, 100}, WS_POPUP | WS_VISIBLE);
  drain();
  struct Case {
    uint32_t vk, scan;
    bool extended, down;
    uint32_t message;
    uint32_t lParam;
  } cases[] = {
      {'A', 0x1E, false, true, WM_KEYDOWN, 0x001E0001},
      {'A', 0x1E, false, true, WM_KEYDOWN, 0x401E0001},  // auto-repeat: previous state
      {'A', 0x1E, false, false, WM_KEYUP, 0xC01E0001},
      {0x25 /* left */, 0x4B, true, true, WM_KEYDOWN, 0x014B0001},
      {0x25, 0x4B, true, false, WM_KEYUP, 0xC14B0001},
      {VK_F10, 0x44, false, true, WM_SYSKEYDOWN, 0x00440001},
      {VK_F10, 0x44, false, false, WM_SYSKEYUP, 0xC0440001},
      {VK_MENU, 0x38, false, true, WM_SYSKEYDOWN, 0x20380001},
      {VK_F4, 0x3E, false, true, WM_SYSKEYDOWN, 0x203E0001},  // Alt+F4
      {VK_F4, 0x3E, false, false, WM_SYSKEYUP, 0xE03E0001},
      {VK_MENU, 0x38, false, false, WM_SYSKEYUP, 0xE0380001},
  };
  for (const Case& c : cases) {
    injectKey(c.vk, c.scan, c.extended, c.down);
    auto got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].window, w);
    EXPECT_EQ(got[0].message, c.message) << c.vk;
    EXPECT_EQ(got[0].wParam, c.vk);
    EXPECT_EQ(static_cast<uint32_t>(got[0].lParam), c.lParam) << std::hex << c.vk;
  }
}

TEST_F(WindowSystemTest, KeyStateAndCharacters) {
  WindowHandle w = make({0, 0, 100, 100}, WS_POPUP | WS_VISIBLE);
  drain();
  EXPECT_EQ(getAsyncKeyState(VK_MENU), 0);
  injectKey(VK_LMENU, 0x38, false, true);
  EXPECT_TRUE(asyncKeyDown(VK_MENU));
  EXPECT_EQ(static_cast<uint16_t>(getAsyncKeyState(VK_MENU)), 0x8001);
  EXPECT_EQ(static_cast<uint16_t>(getAsyncKeyState(VK_MENU)), 0x8000);  // pressed bit read
  EXPECT_TRUE(asyncKeyDown(VK_MENU));
  injectChar(u'x');
  injectKey(VK_LMENU, 0x38, false, false);
  injectChar(u'ж');
  auto got = drain();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].message, WM_SYSCHAR);
  EXPECT_EQ(got[3].message, WM_CHAR);
  EXPECT_EQ(got[3].wParam, static_cast<uintptr_t>(u'ж'));
  EXPECT_EQ(got[3].window, w);
  EXPECT_EQ(getKeyState(VK_MENU), 0);
  EXPECT_EQ(getAsyncKeyState(1000), 0);
  EXPECT_FALSE(asyncKeyDown(1000));
}

// getKeyState answers as of the key input being handled: a chord typed quicker than its
// messages are handled (Ctrl and C pressed and released before the first is handled)
// still reads Ctrl down at the C and at its character, whether the messages are taken
// and dispatched one by one or all taken first and dispatched after (the client's pump
// reads a batch); meanwhile the asynchronous state is already up. Key input dropped with
// its window, or pressed with no window to take it, counts at once.
struct KeysAtDispatch {
  uint32_t message;
  bool ctrl, c;
  bool operator==(const KeysAtDispatch&) const = default;
};
std::vector<KeysAtDispatch>& keysAtDispatch() {
  static std::vector<KeysAtDispatch> v;
  return v;
}
intptr_t keyStateProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  if (m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR)
    keysAtDispatch().push_back({m, getKeyState(VK_CONTROL) < 0, getKeyState('C') < 0});
  return defaultWindowProc(w, m, wp, lp);
}

TEST_F(WindowSystemTest, KeyStateIsThatOfTheKeyInputBeingHandled) {
  WindowClass cls;
  cls.name = u"keystate";
  cls.proc = keyStateProc;
  registerClass(cls);
  WindowHandle w = make({0, 0, 100, 100}, WS_POPUP | WS_VISIBLE, 0, u"keystate");
  drain();
  const auto chord = [] {
    injectKey(VK_CONTROL, 0x1D, false, true);
    injectKey('C', 0x2E, false, true);
    injectChar(3);
    injectKey('C', 0x2E, false, false);
    injectKey(VK_CONTROL, 0x1D, false, false);
  };
  const std::vector<KeysAtDispatch> expected = {
      {WM_KEYDOWN, true, false}, {WM_KEYDOWN, true, true}, {WM_CHAR, true, true},
      {WM_KEYUP, true, false},   {WM_KEYUP, false, false},
  };
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "taken in one batch, then dispatched" : "taken and dispatched one by one");
    keysAtDispatch().clear();
    chord();
    EXPECT_FALSE(asyncKeyDown(VK_CONTROL));
    EXPECT_EQ(getKeyState(VK_CONTROL), 0);  // nothing taken yet
    if (batch) {
      const std::vector<Message> taken = drain();
      for (const Message& m : taken) dispatchMessage(m);
    } else {
      for (Message m; peekMessage(m);) dispatchMessage(m);
    }
    EXPECT_EQ(keysAtDispatch(), expected);
    EXPECT_EQ(getKeyState(VK_CONTROL), 0);
  }

  // Taken without being dispatched: the state of the last one taken.
  injectKey(VK_SHIFT, 0x2A, false, true);
  injectKey('X', 0x2D, false, true);
  Message m;
  ASSERT_TRUE(peekMessage(m));
  EXPECT_LT(getKeyState(VK_SHIFT), 0);
  EXPECT_EQ(getKeyState('X'), 0);
  // Key input dropped with its window leaves the state current.
  destroyWindow(w);
  EXPECT_LT(getKeyState('X'), 0);
  // No focus window: nothing waits, the state is current at once.
  injectKey('X', 0x2D, false, false);
  injectKey(VK_SHIFT, 0x2A, false, false);
  EXPECT_EQ(getKeyState('X'), 0);
  EXPECT_EQ(getKeyState(VK_SHIFT), 0);
  drain();
  unregisterClass(u"keystate");
}

TEST_F(WindowSystemTest, MouseMessagesGoToTheWindowUnderTheCursorOrTheCapture) {
  WindowHandle w = make({100, 100, 500, 400}, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  WindowHandle noDbl = make({600, 100, 700, 200}, WS_POPUP | WS_VISIBLE, 0, u"");
  drain();
  FakeClock clock(1000000);
  ScopedClock useClock(&clock);

  injectMouseMove({150, 200});
  auto got = drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_SETCURSOR);
  EXPECT_EQ(got[0].wParam, reinterpret_cast<uintptr_t>(w));
  EXPECT_EQ(got[0].lParam, makeLParam(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(got[1].message, WM_MOUSEMOVE);
  EXPECT_EQ(got[1].lParam, makeLParam(150 - 108, 200 - 131));
  EXPECT_EQ(cursorPos(), (Point{150, 200}));

  // Two presses in time make a double click in a CS_DBLCLKS class.
  injectMouseButton(0, true);
  injectMouseButton(0, false);
  clock.advanceMs(100);
  injectMouseButton(0, true);
  injectMouseButton(0, false);
  clock.advanceMs(600);
  injectMouseButton(0, true);  // too late for a third: a plain press
  got = drain();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(got[0].wParam, MK_LBUTTON);
  EXPECT_EQ(got[1].message, WM_LBUTTONUP);
  EXPECT_EQ(got[1].wParam, 0u);
  EXPECT_EQ(got[2].message, WM_LBUTTONDBLCLK);
  EXPECT_EQ(got[4].message, WM_LBUTTONDOWN);

  // The capture takes the mouse outside the window, with negative client coordinates.
  setCapture(w);
  injectMouseMove({50, 60});
  injectMouseButton(0, false);
  got = drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(got[0].window, w);
  EXPECT_EQ(signedLoWord(got[0].lParam), 50 - 108);
  EXPECT_EQ(signedHiWord(got[0].lParam), 60 - 131);
  releaseCapture();

  // No CS_DBLCLKS: two quick presses stay presses. X buttons name themselves.
  injectMouseMove({650, 150});
  injectMouseButton(1, true);
  injectMouseButton(1, false);
  injectMouseButton(1, true);
  injectMouseButton(4, true);
  got = drain();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[1].window, noDbl);
  EXPECT_EQ(got[4].message, WM_RBUTTONDOWN);
  EXPECT_EQ(got[5].message, WM_XBUTTONDOWN);
  EXPECT_EQ(got[5].wParam, MK_RBUTTON | MK_XBUTTON2 | 2u << 16);

  // The wheel goes to the focus window with the screen position.
  setActiveWindow(w);
  drain();
  injectMouseWheel(-WHEEL_DELTA);
  got = drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].window, w);
  EXPECT_EQ(got[0].message, WM_MOUSEWHEEL);
  EXPECT_EQ(static_cast<int16_t>(hiWord(got[0].wParam)), -120);
  EXPECT_EQ(got[0].lParam, makeLParam(650, 150));
}

TEST_F(WindowSystemTest, CursorsMadeFromBytesKeepThemUntilDestroyed) {
  const uint8_t bytes[] = {0, 0, 2, 0, 1, 0};
  EXPECT_EQ(createCursor(bytes, 0), 0u);
  EXPECT_EQ(createCursor(nullptr, 6), 0u);
  const uintptr_t a = createCursor(bytes, sizeof bytes);
  const uintptr_t b = createCursor(bytes, 2);
  ASSERT_NE(a, 0u);
  EXPECT_NE(a, b);
  size_t size = 0;
  EXPECT_TRUE(cursorExists(a, &size));
  EXPECT_EQ(size, sizeof bytes);
  EXPECT_TRUE(destroyCursor(a));
  EXPECT_FALSE(cursorExists(a));
  EXPECT_FALSE(destroyCursor(a));
  // A later cursor never takes a destroyed one's handle.
  const uintptr_t c = createCursor(bytes, 1);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_TRUE(destroyCursor(b));
  EXPECT_TRUE(destroyCursor(c));
}

TEST_F(WindowSystemTest, HooksAndDesktopToggleAreAcceptedAndDoNothing) {
  HookHandle h = setWindowsHook(WH_KEYBOARD_LL, [](int, uintptr_t, intptr_t) -> intptr_t {
    return 1;
  });
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(callNextHook(h, HC_ACTION, WM_KEYDOWN, 0), 0);
  EXPECT_TRUE(unhookWindowsHook(h));
  EXPECT_FALSE(toggleDesktop());
}

// Each signal (a logout's, Ctrl+C's, a closed terminal's) runs the given function on the
// watcher thread before the close is posted.
TEST_F(WindowSystemTest, TerminationSignalsPostCloseToTheWindow) {
  WindowHandle w = make({0, 0, 10, 10}, WS_POPUP);
  static std::atomic<int> first{0};
  first = 0;
  closeWindowOnSignals(w, [] { ++first; });
  int signals = 0;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    raise(sig);
    Message m;
    ASSERT_TRUE(waitMessage(5000));
    ASSERT_TRUE(peekMessage(m));
    EXPECT_EQ(m.window, w);
    EXPECT_EQ(m.message, WM_CLOSE);
    EXPECT_EQ(first.load(), ++signals);
    EXPECT_EQ(closeSignalTaken(), sig);
  }
  closeWindowOnSignals(nullptr);
}

// Once the program ends through exit(), a close signal ends it by its default action: no
// main loop would take the close any more, and an exit handler that waits (one giving the
// display back over a connection that went away) no longer holds the program.
TEST_F(WindowSystemTest, ACloseSignalWhileTheProgramExitsEndsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    static int s_signal = 0;
    s_signal = sig;
    EXPECT_EXIT(
        {
          // Registered before the window system's own exit handler, so it runs after it.
          std::atexit([] {
            raise(s_signal);
            // Still here: the signal only posted a close.
            _exit(3);
          });
          closeWindowOnSignals(make({0, 0, 10, 10}, WS_POPUP));
          std::exit(0);
        },
        ::testing::KilledBySignal(sig), "");
  }
}

// A program started to outlive its terminal (nohup: SIGHUP ignored from the start) keeps
// ignoring it; the other close signals close its window as ever.
TEST_F(WindowSystemTest, ASignalIgnoredFromTheStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        const WindowHandle w = make({0, 0, 10, 10}, WS_POPUP);
        closeWindowOnSignals(w);
        raise(SIGHUP);  // a handler would have taken it before raise returns
        if (closeSignalTaken() != 0) _exit(4);
        raise(SIGTERM);
        Message m;
        _exit(waitMessage(5000) && peekMessage(m) && m.window == w && m.message == WM_CLOSE ? 3 : 5);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
