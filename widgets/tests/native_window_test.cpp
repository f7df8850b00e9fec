// The window wrapper: creation, the shared procedure, dispatch to handlers, WM_COMMAND
// reflection, destruction, timers, deferred moves, the default window and the dialog
// filter.
#include "widgets/native_window.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/gdi.h"
#include "widgets/tests/test_support.h"

namespace {

using ww_test::Got;
using ww_test::received;
using ww_test::RecordingWindow;

class NativeWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    plat::resetInputState();
    received().clear();
  }
  void TearDown() override {
    ww_test::dropQueue();
    plat::resetInputState();
  }
};

// Records the handle known to the wrapper at WM_CREATE and WM_SIZE.
class CreationWindow : public RecordingWindow {
 public:
  // WM_SIZE is sent while create() is still running, so the handle saved here shows whether the
  // wrapper knew it before the call returned.
  Win32::LRESULT onSize(uint32_t type, uint16_t width, uint16_t height) override {
    handleAtSize = handle();
    size = ww::Vect2(width, height);
    return RecordingWindow::onSize(type, width, height);
  }
  Win32::HWND handleAtSize = nullptr;
  ww::Vect2 size;
};

TEST_F(NativeWindowTest, MessagesSentDuringCreationReachTheWrapperWithItsHandle) {
  refl::SharedPtr<CreationWindow> w(new CreationWindow);
  ASSERT_TRUE(w->create(u"title", plat::WS_POPUP, ww::Rect(10, 20, 110, 70), nullptr));
  ASSERT_NE(w->handle(), nullptr);
  EXPECT_EQ(w->handleAtSize, w->handle());
  // The rectangle is given by its corners: 110 - 10 = 100 and 70 - 20 = 50. A popup without a
  // border has a client area of that full size.
  EXPECT_EQ(w->size, ww::Vect2(100, 50));
  // WM_GETMINMAXINFO comes before the link exists; everything from WM_NCCREATE on
  // reaches the wrapper, already knowing its handle.
  ASSERT_GE(received().size(), 3u);
  EXPECT_EQ(received()[0].message, plat::WM_NCCREATE);
  EXPECT_EQ(received()[0].window, w->handle());
  EXPECT_EQ(received()[1].message, plat::WM_CREATE);
  // The window's user data holds the wrapper's address. This is the link by which a procedure
  // shared by all windows of the class can find the right object.
  EXPECT_EQ(w->userData(), reinterpret_cast<intptr_t>(w.get()));

  // The shared class: double clicks, arrow cursor, button-face background.
  EXPECT_TRUE(Win32::isClassRegistered(u"ww.Window"));
  EXPECT_EQ(plat::classStyle(u"ww.Window"), plat::CS_DBLCLKS);
  EXPECT_NE(Win32::moduleInstance(), 0u);
  EXPECT_EQ(plat::windowClassName(w->handle()), u"ww.Window");
  EXPECT_EQ(plat::windowText(w->handle()), u"title");
}

// Sends a message to its own window while handling WM_DESTROY.
class SelfSendingWindow : public RecordingWindow {
 public:
  Win32::LRESULT onDestroy() override {
    // Sent, not posted, so it is handled before the destruction goes on. It probes whether the
    // wrapper is still reachable at this point.
    plat::sendMessage(handle(), plat::WM_USER + 9, 0, 0);
    return RecordingWindow::onDestroy();
  }
};

TEST_F(NativeWindowTest, AfterDestroyMessagesNoLongerReachTheWrapper) {
  refl::SharedPtr<SelfSendingWindow> w(new SelfSendingWindow);
  ASSERT_TRUE(w->makeTopLevel());
  // The handle is saved because the wrapper forgets it during destruction, and the checks below
  // still need it.
  const Win32::HWND h = w->handle();
  received().clear();
  ASSERT_TRUE(w->destroyWindow());
  EXPECT_EQ(w->handle(), nullptr);
  // One entry means that neither the message sent from inside onDestroy() nor the later
  // WM_NCDESTROY reached the wrapper.
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0], (Got{h, plat::WM_DESTROY, 0, 0}));
  EXPECT_FALSE(plat::isWindow(h));
}

// Records the WM_COMMAND handlers in the order they run.
std::vector<std::pair<Win32::HWND, int>> g_commands;
class CommandWindow : public RecordingWindow {
 public:
  // Each window logs itself before it calls the base handler, so the log shows the order in which
  // the windows are reached.
  Win32::LRESULT onCommand(uint16_t code, uint16_t id, Win32::HWND control) override {
    g_commands.push_back({handle(), id});
    return RecordingWindow::onCommand(code, id, control);
  }
};

TEST_F(NativeWindowTest, ACommandReachesTheControlThenTheParent) {
  refl::SharedPtr<CommandWindow> parent(new CommandWindow);
  refl::SharedPtr<CommandWindow> control(new CommandWindow);
  ASSERT_TRUE(parent->makeTopLevel());
  ASSERT_TRUE(control->makeChild(parent->handle(), 42));
  EXPECT_EQ(control->parentWrapper(), parent.get());
  EXPECT_EQ(parent->parentWrapper(), nullptr);
  g_commands.clear();
  // WM_COMMAND packs the control id into the low word and the notification code into the high
  // word. That is the layout makeLParam() builds, so it serves for wParam here.
  const auto wParam = static_cast<uintptr_t>(plat::makeLParam(42, plat::BN_CLICKED));
  // The message goes to the parent, as a real control would send it, with the control's handle in
  // lParam. From that handle the parent finds the wrapper to offer the command to first.
  plat::sendMessage(parent->handle(), plat::WM_COMMAND, wParam,
                    reinterpret_cast<intptr_t>(control->handle()));
  EXPECT_EQ(g_commands, (std::vector<std::pair<Win32::HWND, int>>{{control->handle(), 42},
                                                                  {parent->handle(), 42}}));
  // A command without a control (a menu) stays with the window.
  g_commands.clear();
  // An lParam of 0 names no control, so there is nothing to reflect to, and 7 is taken as the id.
  plat::sendMessage(parent->handle(), plat::WM_COMMAND, 7, 0);
  EXPECT_EQ(g_commands, (std::vector<std::pair<Win32::HWND, int>>{{parent->handle(), 7}}));
}

// Unpacked mouse, wheel and key parameters.
class InputWindow : public RecordingWindow {
 public:
  void onMouseWheel(int delta) override { wheel.push_back(delta); }
  void onLeftButtonDown(uint32_t keys, int x, int y) override { down = {int(keys), x, y}; }
  Win32::LRESULT onKeyDown(uint32_t key, uint16_t count, uint16_t flags) override {
    keyDown = {int(key), count, flags};
    return 0;
  }
  std::vector<int> wheel;
  std::vector<int> down;
  std::vector<int> keyDown;
};

TEST_F(NativeWindowTest, HandlersGetTheUnpackedParameters) {
  refl::SharedPtr<InputWindow> w(new InputWindow);
  ASSERT_TRUE(w->create(u"", plat::WS_POPUP | plat::WS_VISIBLE, ww::Rect(0, 0, 100, 100), nullptr));
  // Injected keys go to the window with the focus, so without this the key handler would see
  // nothing.
  plat::setFocus(w->handle());
  plat::injectMouseWheel(-plat::WHEEL_DELTA);  // towards the user
  plat::injectMouseWheel(plat::WHEEL_DELTA);
  plat::injectKey('B', 0x30, false, true);
  plat::injectKey('B', 0x30, false, false);
  plat::Message m;
  while (plat::peekMessage(m)) plat::dispatchMessage(m);
  EXPECT_EQ(w->wheel, (std::vector<int>{-120, 120}));
  // The low word of lParam is the repeat count, here 1, and the high word holds the flags, whose
  // low byte is the scan code 0x30. The release that was also injected leaves no trace, as only
  // key-downs are recorded.
  EXPECT_EQ(w->keyDown, (std::vector<int>{'B', 1, 0x30}));
  // Negative client coordinates come through signed.
  plat::sendMessage(w->handle(), plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, plat::makeLParam(-3, 7));
  EXPECT_EQ(w->down, (std::vector<int>{int(plat::MK_LBUTTON), -3, 7}));
}

TEST_F(NativeWindowTest, DestroyingTheWrapperDrainsItsWindowsMessages) {
  refl::SharedPtr<RecordingWindow> keep(new RecordingWindow);
  ASSERT_TRUE(keep->makeTopLevel());
  // Declared outside the block so that the handle can still be tested after its wrapper is gone.
  Win32::HWND h;
  {
    refl::SharedPtr<RecordingWindow> w(new RecordingWindow);
    ASSERT_TRUE(w->makeTopLevel(plat::WS_POPUP | plat::WS_VISIBLE));
    h = w->handle();
    plat::postMessage(h, plat::WM_USER, 1, 0);
    // This message sits between the two for the dying window. Draining has to pick out messages by
    // window, and a drain of the whole queue would lose it.
    plat::postMessage(keep->handle(), plat::WM_USER, 2, 0);
    plat::postMessage(h, plat::WM_USER, 3, 0);
  }  // the last reference: hidden, destroyed, drained
  EXPECT_FALSE(plat::isWindow(h));
  // Creation and destruction were logged as well. After this the log can hold only what was still
  // queued.
  received().clear();
  plat::Message m;
  while (plat::peekMessage(m)) plat::dispatchMessage(m);
  EXPECT_EQ(received(), (std::vector<Got>{{keep->handle(), plat::WM_USER, 2, 0}}));

  // A wrapper around a window it did not create leaves the window alone.
  { refl::SharedPtr<Win32::Window32> borrowed(new Win32::Window32(keep->handle())); }
  EXPECT_TRUE(plat::isWindow(keep->handle()));
}

class CountingTimer : public Win32::TimerCallback {
 public:
  void onTimer() override { ++fired; }
  int fired = 0;
};

TEST_F(NativeWindowTest, TimersTakeTheFirstFreeIdAndDieWithTheWindow) {
  plat::FakeClock clock(5000000);
  plat::ScopedClock useClock(&clock);
  refl::SharedPtr<RecordingWindow> w(new RecordingWindow);
  ASSERT_TRUE(w->makeTopLevel());
  refl::SharedPtr<CountingTimer> a(new CountingTimer), b(new CountingTimer), c(new CountingTimer);
  w->setTimer(a, 10);
  w->setTimer(b, 20);
  EXPECT_EQ(a->window, w.get());
  // The wParam of WM_TIMER is the timer's id. The log is emptied on each call, so one phase does
  // not see the ticks of the one before.
  auto timerIds = [&] {
    std::vector<uintptr_t> ids;
    for (const Got& g : received())
      if (g.message == plat::WM_TIMER) ids.push_back(g.wParam);
    received().clear();
    return ids;
  };
  // The clock jumps once and the queue is emptied after that. A timer that fell due several times
  // during the jump ticks once, without catching up.
  auto pumpAfter = [&](uint64_t ms) {
    clock.advanceMs(ms);
    plat::Message m;
    while (plat::peekMessage(m)) plat::dispatchMessage(m);
  };
  received().clear();
  pumpAfter(20);
  // Ids start at 100 and go to the timers in the order they are set. The 10 ms timer has fired
  // once after 20 ms, not twice.
  EXPECT_EQ(timerIds(), (std::vector<uintptr_t>{100, 101}));
  EXPECT_EQ(a->fired, 1);
  EXPECT_EQ(b->fired, 1);

  w->killTimer(a);  // id 100 is free again
  EXPECT_EQ(a->window, nullptr);
  w->setTimer(c, 10);
  pumpAfter(20);
  // The new timer took the freed id 100, yet 101 ticks first, so the order of the ticks does not
  // follow the ids.
  EXPECT_EQ(timerIds(), (std::vector<uintptr_t>{101, 100}));
  EXPECT_EQ(a->fired, 1);
  EXPECT_EQ(c->fired, 1);

  // Registering with another window moves the callback there.
  refl::SharedPtr<RecordingWindow> other(new RecordingWindow);
  ASSERT_TRUE(other->makeTopLevel());
  // No killTimer() comes first: setting the timer on another window also takes it away from the
  // old one. Ids are counted per window, so it gets 100 here whatever ids the first window uses.
  other->setTimer(c, 10);
  EXPECT_EQ(c->window, other.get());
  pumpAfter(20);
  std::vector<std::pair<Win32::HWND, uintptr_t>> fired;
  for (const Got& g : received())
    if (g.message == plat::WM_TIMER) fired.push_back({g.window, g.wParam});
  received().clear();
  // The first window now ticks only for b. Had c stayed there too, an entry with id 100 for that
  // window would show up.
  EXPECT_EQ(fired, (std::vector<std::pair<Win32::HWND, uintptr_t>>{{w->handle(), 101},
                                                                  {other->handle(), 100}}));

  // WM_DESTROY kills every timer: the callbacks forget their window.
  w->destroyWindow();
  // The wrapper object is still alive here; destroying the window was enough to clear the
  // callback's pointer.
  EXPECT_EQ(b->window, nullptr);
  // This drops the last reference to the wrapper itself. The callback lives on, so its pointer
  // must be cleared or it would be left dangling.
  other.reset();
  EXPECT_EQ(c->window, nullptr);
}

TEST_F(NativeWindowTest, DeferredMovesHappenWhenTheLastHolderLetsGo) {
  refl::SharedPtr<RecordingWindow> parent(new RecordingWindow);
  refl::SharedPtr<RecordingWindow> a(new RecordingWindow), b(new RecordingWindow);
  ASSERT_TRUE(parent->makeTopLevel());
  ASSERT_TRUE(a->makeChild(parent->handle(), 1));
  ASSERT_TRUE(b->makeChild(parent->handle(), 2));
  // getWindowRect() gives screen coordinates. They equal the client coordinates passed to
  // deferMove() only because the parent's client area starts at the screen's origin.
  auto place = [](Win32::HWND h) {
    plat::Rect r;
    plat::getWindowRect(h, r);
    return r;
  };
  {
    auto first = parent->deferredPositions(2);
    auto second = parent->deferredPositions(2);
    // While a batch is held, asking again returns the same one, so moves requested from several
    // places end up together.
    EXPECT_EQ(first.get(), second.get());
    parent->deferMove(first, a->handle(), ww::Rect(5, 5, 25, 15));
    first.reset();
    parent->deferMove(second, b->handle(), ww::Rect(30, 5, 60, 15));
    // One holder has let go, but the second keeps the batch open, so the child still has the 20 by
    // 10 rectangle it was created with.
    EXPECT_EQ(place(a->handle()), (plat::Rect{0, 0, 20, 10}));  // not yet
  }
  EXPECT_EQ(place(a->handle()), (plat::Rect{5, 5, 25, 15}));
  EXPECT_EQ(place(b->handle()), (plat::Rect{30, 5, 60, 15}));
  // A new batch after the old one ended, which outlives the window's wrapper safely.
  auto later = parent->deferredPositions(1);
  parent->deferMove(later, a->handle(), ww::Rect(0, 0, 1, 1));
  // The batch is still held at this point, so it is released when there is no parent wrapper left
  // for it to refer to.
  parent.reset();
  later.reset();
}

TEST_F(NativeWindowTest, ThinWrappersAndARedrawOfTheNewStyle) {
  class PaintingWindow : public RecordingWindow {
   public:
    void onPaint() override {
      ++paints;
      RecordingWindow::onPaint();
    }
    int paints = 0;
  };
  refl::SharedPtr<PaintingWindow> w(new PaintingWindow);
  ASSERT_TRUE(w->create(u"", plat::WS_POPUP | plat::WS_VISIBLE, ww::Rect(100, 100, 300, 200), nullptr));
  // Whatever creation queued is dropped first, so the one paint counted below belongs to
  // setStyle().
  ww_test::dropQueue();
  w->setStyle(plat::WS_POPUP | plat::WS_VISIBLE | plat::WS_BORDER);
  EXPECT_EQ(w->paints, 1);  // painted inside the call
  EXPECT_EQ(w->style() & plat::WS_BORDER, plat::WS_BORDER);
  // The border is drawn inside the window's outer rectangle, which stays the same.
  EXPECT_EQ(w->windowRect(), ww::Rect(100, 100, 300, 200));
  // The window's corner at (100, 100) is the whole offset: 1 + 100 = 101 and 2 + 100 = 102. The
  // new border does not move the client origin.
  EXPECT_EQ(w->clientToScreen(ww::Rect(1, 2, 3, 4)), ww::Rect(101, 102, 103, 104));
  EXPECT_EQ(w->screenToClient(ww::Rect(101, 102, 103, 104)), ww::Rect(1, 2, 3, 4));
  w->move(ww::Rect(0, 0, 50, 60), true);
  EXPECT_EQ(w->windowRect(), ww::Rect(0, 0, 50, 60));
  // Text outside ASCII has to survive being set and read back.
  w->setText(u"Окно");
  EXPECT_EQ(plat::windowText(w->handle()), u"Окно");
  w->enable(false);
  EXPECT_FALSE(plat::isWindowEnabled(w->handle()));
  w->showWindow(plat::SW_HIDE);
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(Win32::isKeyDown('Q'));
  plat::injectKey('Q', 0x10, false, true);
  EXPECT_TRUE(Win32::isKeyDown('Q'));
  // The key is released again so that it does not count as held in what follows.
  plat::injectKey('Q', 0x10, false, false);
  {
    plat::FixedTextMeasurerScope fixed;
    // Under the fixed measurer the three characters are 21 wide, 7 for each, whatever fonts are
    // installed. The scope ends before the comparison below, which needs the real widths of the
    // two faces.
    EXPECT_EQ(Win32::textExtent(w->handle(), Win32::defaultFont(), u"abc"), ww::Vect2(21, 13));
  }
  // The face itself: the bold font is wider than the regular one.
  EXPECT_GT(Win32::textExtent(w->handle(), Win32::defaultBoldFont(), u"abc").x,
            Win32::textExtent(w->handle(), Win32::defaultFont(), u"abc").x);
  EXPECT_NE(Win32::defaultFont(), Win32::defaultBoldFont());
}

TEST_F(NativeWindowTest, TheDefaultWindowIsAHiddenMessageOnlyWindow) {
  Win32::Window32* w = ww::defaultWindow();
  ASSERT_NE(w, nullptr);
  // Repeated calls return the same window, so callers share it and must not treat it as their own.
  EXPECT_EQ(ww::defaultWindow(), w);
  EXPECT_EQ(ww::defaultWindowHandle(), w->handle());
  EXPECT_EQ(plat::windowText(w->handle()), u"Default Dummy Window");
  EXPECT_FALSE(w->isVisible());
  // Asking to show it has no effect, since a message-only window does not appear on the screen.
  w->showWindow(plat::SW_SHOW);
  EXPECT_FALSE(w->isVisible());
  // This also relies on the earlier tests having left no visible window at that point.
  EXPECT_EQ(plat::windowFromPoint({50, 50}), nullptr);
}

TEST_F(NativeWindowTest, TheWindowFilterNavigatesOnlyAmongTheChildren) {
  refl::SharedPtr<RecordingWindow> top(new RecordingWindow);
  refl::SharedPtr<RecordingWindow> a(new RecordingWindow), b(new RecordingWindow);
  ASSERT_TRUE(top->makeTopLevel(plat::WS_POPUP | plat::WS_VISIBLE));
  // Both children need WS_TABSTOP, because Tab skips controls without it.
  ASSERT_TRUE(a->makeChild(top->handle(), 1, plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP));
  ASSERT_TRUE(b->makeChild(top->handle(), 2, plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP));
  refl::SharedPtr<ww::WindowMessageFilter> filter(new ww::WindowMessageFilter(top->handle()));
  plat::setFocus(a->handle());
  struct Case {
    Win32::HWND window;
    uint32_t message;
    uintptr_t key;
    bool consumed;
  };
  // Only a message for a child of the filter's window can be taken as navigation. Tab sent to the
  // top window itself or to no window is passed on, and so is a letter sent to a child.
  for (const Case& c : {Case{a->handle(), plat::WM_KEYDOWN, plat::VK_TAB, true},
                        Case{top->handle(), plat::WM_KEYDOWN, plat::VK_TAB, false},
                        Case{nullptr, plat::WM_KEYDOWN, plat::VK_TAB, false},
                        Case{b->handle(), plat::WM_KEYDOWN, 'A', false}}) {
    plat::Message m;
    m.window = c.window;
    m.message = c.message;
    m.wParam = c.key;
    EXPECT_EQ(filter->filter(&m), c.consumed) << c.window;
  }
  // The focus went from the first child to the second. One more accepted Tab would have wrapped
  // round to the first.
  EXPECT_EQ(plat::focusWindow(), b->handle());  // only the first case moved it
}

}  // namespace
