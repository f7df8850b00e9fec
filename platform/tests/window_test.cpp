/*
 * Exercises one window and the message queue of the thread that created it, from creation through
 * posting, reading and dispatching to destruction. The fixture makes the window on the test
 * thread, and its procedure logs each call in the list behind seen() before answering. A posted
 * message only waits in the queue; it reaches that log once peekMessage or getMessage has taken it
 * and dispatchMessage has passed it on. Tests that need a second thread hand results over through
 * atomics and a join or an event, because queue and window stay tied to their owning thread.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/tests/seen_messages.h"

namespace {

using plat::Message;
using plat::Rect;
using plat::WindowHandle;

using plat_test::seen;

// The fixed 1234 lets a test prove that dispatchMessage hands back the procedure's own result.
// Everything else must go on to the default procedure, which is what destroys the window on
// WM_CLOSE.
intptr_t recordingFixedAnswerProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  seen().push_back({w, m, wp, lp});
  if (m == plat::WM_USER + 7) return 1234;
  return plat::defaultWindowProc(w, m, wp, lp);
}

// Owns a window of the calling thread and empties the thread's queue afterwards.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    seen().clear();
    plat::WindowCreateParams p;
    p.className = u"mainwindowclass";
    p.title = u"Orvessa";
    // No style is set, so the window has no frame and its client area is the whole rectangle: 740
    // - 100 = 640 wide, 530 - 50 = 480 high.
    p.rect = {100, 50, 740, 530};
    p.proc = recordingFixedAnswerProc;
    window_ = plat::createWindow(p);
    ASSERT_NE(window_, nullptr);
    seen().clear();  // the creation messages have tests of their own
  }
  void TearDown() override {
    // A test may already have destroyed the window, so the handle is checked first.
    if (plat::isWindow(window_)) plat::destroyWindow(window_);
    Message m;
    // The queue belongs to the thread, not to the window, so thread messages or a quit left by one
    // test would otherwise turn up in the next.
    while (plat::peekMessage(m)) {
    }
  }
  // Keeps its value after the window is destroyed; tests use the stale handle to check that it is
  // refused.
  WindowHandle window_ = nullptr;
};

TEST_F(WindowTest, KeepsRectanglesTextAndSlots) {
  EXPECT_TRUE(plat::isWindow(window_));
  EXPECT_EQ(plat::windowThreadId(window_), plat::currentThreadId());
  Rect r;
  ASSERT_TRUE(plat::getClientRect(window_, r));
  EXPECT_EQ(r, (Rect{0, 0, 640, 480}));
  ASSERT_TRUE(plat::getWindowRect(window_, r));
  EXPECT_EQ(r, (Rect{100, 50, 740, 530}));

  // Rectangles are edges, not sizes: 1910 - (-10) = 1920 and 1100 - 20 = 1080. The client origin
  // is then (-10, 20), which takes client point (5, 6) to screen (-5, 26) and back.
  ASSERT_TRUE(plat::moveWindow(window_, {-10, 20, 1910, 1100}));
  ASSERT_TRUE(plat::getClientRect(window_, r));
  EXPECT_EQ(r, (Rect{0, 0, 1920, 1080}));
  plat::Point p{5, 6};
  ASSERT_TRUE(plat::clientToScreen(window_, p));
  EXPECT_EQ(p, (plat::Point{-5, 26}));
  ASSERT_TRUE(plat::screenToClient(window_, p));
  EXPECT_EQ(p, (plat::Point{5, 6}));
  EXPECT_FALSE(plat::moveWindow(window_, {10, 10, 0, 0}));  // negative size

  EXPECT_EQ(plat::windowText(window_), u"Orvessa");
  EXPECT_TRUE(plat::setWindowText(window_, u"Заголовок"));
  EXPECT_EQ(plat::windowText(window_), u"Заголовок");
  EXPECT_EQ(plat::windowClassName(window_), u"mainwindowclass");
  int data = 0;
  EXPECT_EQ(plat::windowUserData(window_), nullptr);
  EXPECT_TRUE(plat::setWindowUserData(window_, &data));
  EXPECT_EQ(plat::windowUserData(window_), &data);
  EXPECT_EQ(plat::windowProc(window_), &recordingFixedAnswerProc);
  // Setting a null procedure installs the default one and still returns the procedure it replaced.
  EXPECT_EQ(plat::setWindowProc(window_, nullptr), &recordingFixedAnswerProc);
  EXPECT_EQ(plat::windowProc(window_), &plat::defaultWindowProc);
  plat::setWindowProc(window_, recordingFixedAnswerProc);

  plat::WindowCreateParams bad;
  // The right edge 5 lies left of the left edge 10, a width of -5, so creation gives a null
  // handle.
  bad.rect = {10, 10, 5, 20};
  EXPECT_EQ(plat::createWindow(bad), nullptr);
}

TEST_F(WindowTest, PeekWithAndWithoutRemoveKeepsPostOrder) {
  // Message times are the clock's reading divided by 1000: 42000 here comes out as 42 in m.time.
  plat::FakeClock clock(42000);
  plat::ScopedClock useClock(&clock);
  ASSERT_TRUE(plat::postMessage(window_, 1990, 17171, 0));
  ASSERT_TRUE(plat::postMessage(window_, plat::WM_CLOSE, 0, -1));
  ASSERT_TRUE(plat::postMessage(nullptr, plat::WM_USER, 1, 2));  // thread message

  Message m;
  ASSERT_TRUE(plat::peekMessage(m, nullptr, 0, 0, plat::PM_NOREMOVE));
  EXPECT_EQ(m.message, 1990u);
  ASSERT_TRUE(plat::peekMessage(m, nullptr, 0, 0, plat::PM_NOREMOVE));
  EXPECT_EQ(m.message, 1990u);  // still there
  ASSERT_TRUE(plat::peekMessage(m));
  EXPECT_EQ(m.window, window_);
  EXPECT_EQ(m.message, 1990u);
  EXPECT_EQ(m.wParam, 17171u);
  EXPECT_EQ(m.time, 42u);
  ASSERT_TRUE(plat::peekMessage(m));
  EXPECT_EQ(m.message, plat::WM_CLOSE);
  EXPECT_EQ(m.lParam, -1);
  ASSERT_TRUE(plat::peekMessage(m));
  EXPECT_EQ(m.window, nullptr);
  EXPECT_EQ(m.message, plat::WM_USER);
  EXPECT_FALSE(plat::peekMessage(m));
}

// Each filtered read takes its match from the middle of the queue and leaves the others in place.
// USER + 2 goes by window, USER + 3 as a thread message and the key by range, so the first one
// posted, USER + 1, is the last one read.
TEST_F(WindowTest, FiltersByWindowAndMessageRange) {
  plat::WindowCreateParams p;
  WindowHandle other = plat::createWindow(p);
  plat::postMessage(window_, plat::WM_USER + 1, 0, 0);
  plat::postMessage(other, plat::WM_USER + 2, 0, 0);
  plat::postMessage(nullptr, plat::WM_USER + 3, 0, 0);
  plat::postMessage(window_, plat::WM_KEYDOWN, 0x41, 0);

  Message m;
  ASSERT_TRUE(plat::peekMessage(m, other));
  EXPECT_EQ(m.message, plat::WM_USER + 2);
  ASSERT_TRUE(plat::peekMessage(m, plat::threadMessagesOnly()));
  EXPECT_EQ(m.message, plat::WM_USER + 3);
  ASSERT_TRUE(plat::peekMessage(m, nullptr, plat::WM_KEYDOWN, plat::WM_KEYUP));
  EXPECT_EQ(m.message, plat::WM_KEYDOWN);
  EXPECT_FALSE(plat::peekMessage(m, other));
  EXPECT_FALSE(plat::peekMessage(m, nullptr, plat::WM_KEYDOWN, plat::WM_KEYUP));
  ASSERT_EQ(plat::getMessage(m, window_), 1);
  EXPECT_EQ(m.message, plat::WM_USER + 1);
  EXPECT_TRUE(plat::destroyWindow(other));
  EXPECT_EQ(plat::getMessage(m, other), -1);  // an invalid filter window fails at once
}

TEST_F(WindowTest, PostFromAnotherThreadWakesGetAndWait) {
  std::atomic<bool> posted{false};
  plat::Thread poster;
  ASSERT_TRUE(poster.start([&] {
    // The delay makes it likely that the test thread is already blocked in getMessage when the
    // post arrives, so the wake-up itself is tested.
    plat::sleepMs(30);
    posted = plat::postMessage(window_, 1990, 17171, 0);
  }));
  Message m;
  ASSERT_EQ(plat::getMessage(m), 1);
  EXPECT_EQ(m.window, window_);
  EXPECT_EQ(m.message, 1990u);
  poster.join();
  EXPECT_TRUE(posted.load());

  // waitMessage: times out on an empty queue, returns when another thread posts.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(plat::waitMessage(40));
  // The bound is 5 ms below the requested 40 to tolerate a slightly early wake-up.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(35));
  // Taken here because inside the lambda currentThreadId would name the poster.
  const uint32_t self = plat::currentThreadId();
  ASSERT_TRUE(poster.start([&] {
    plat::sleepMs(30);
    plat::postThreadMessage(self, plat::WM_USER, 5, 6);
  }));
  EXPECT_TRUE(plat::waitMessage(10000));
  EXPECT_TRUE(plat::waitMessage(0));  // waiting does not take the message
  ASSERT_TRUE(plat::peekMessage(m));
  EXPECT_EQ(m.wParam, 5u);
  poster.join();
}

// wParam carries the poster's index and lParam its running number, so next[t] is the number
// expected from poster t. The four posters may interleave freely, but a gap or swap within one of
// them breaks its count.
TEST_F(WindowTest, ManyPostersLoseNothing) {
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::unique_ptr<plat::Thread>> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.push_back(std::make_unique<plat::Thread>());
    posters.back()->start([this, t] {
      for (int i = 0; i < kEach; ++i) plat::postMessage(window_, plat::WM_APP, t, i);
    });
  }
  std::vector<int> next(kThreads, 0);
  Message m;
  for (int n = 0; n < kThreads * kEach; ++n) {
    ASSERT_EQ(plat::getMessage(m), 1);
    // Each poster's messages arrive in the order it posted them.
    ASSERT_EQ(m.lParam, next[m.wParam]++);
  }
  // Joining first means nobody can still post when the queue is checked for leftovers.
  for (auto& p : posters) p->join();
  EXPECT_FALSE(plat::peekMessage(m));
}

TEST_F(WindowTest, QuitComesAfterPostedMessages) {
  plat::postMessage(window_, plat::WM_USER, 0, 0);
  plat::postQuitMessage(3);
  Message m;
  EXPECT_TRUE(plat::waitMessage(0));
  ASSERT_EQ(plat::getMessage(m), 1);
  EXPECT_EQ(m.message, plat::WM_USER);
  ASSERT_TRUE(plat::peekMessage(m, nullptr, 0, 0, plat::PM_NOREMOVE));
  EXPECT_EQ(m.message, plat::WM_QUIT);
  // The quit passes a filter that matches neither its window nor its number. getMessage reports it
  // by returning 0, and wParam holds the exit code given to postQuitMessage.
  ASSERT_EQ(plat::getMessage(m, window_, plat::WM_KEYDOWN, plat::WM_KEYDOWN), 0);  // any filter
  EXPECT_EQ(m.message, plat::WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(plat::peekMessage(m));  // delivered once
}

TEST_F(WindowTest, DispatchCallsTheProcedureAndCloseDestroys) {
  Message m;
  plat::postMessage(window_, plat::WM_USER + 7, 11, 22);
  ASSERT_TRUE(plat::peekMessage(m));
  EXPECT_EQ(plat::dispatchMessage(m), 1234);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].wParam, 11u);
  EXPECT_EQ(seen()[0].lParam, 22);

  // A message still queued for the window is dropped when the window goes.
  plat::postMessage(window_, plat::WM_CLOSE, 0, 0);
  // Queued behind the close, so it is still waiting when the close is dispatched. The log then
  // grows from 1 to 3 entries, WM_CLOSE and the WM_DESTROY sent while it is handled, and this
  // message never arrives.
  plat::postMessage(window_, plat::WM_USER, 0, 0);
  ASSERT_TRUE(plat::peekMessage(m));
  EXPECT_EQ(plat::dispatchMessage(m), 0);  // default procedure destroys on WM_CLOSE
  ASSERT_EQ(seen().size(), 3u);
  EXPECT_EQ(seen()[1].message, plat::WM_CLOSE);
  EXPECT_EQ(seen()[2].message, plat::WM_DESTROY);
  EXPECT_FALSE(plat::isWindow(window_));
  EXPECT_FALSE(plat::peekMessage(m));
  EXPECT_FALSE(plat::postMessage(window_, plat::WM_USER, 0, 0));
  EXPECT_FALSE(plat::destroyWindow(window_));
  Rect r;
  EXPECT_FALSE(plat::getClientRect(window_, r));
  // Dispatching to a window that is gone gives 0 instead of failing.
  m.window = window_;
  EXPECT_EQ(plat::dispatchMessage(m), 0);

  // A new window never reuses the old handle.
  plat::WindowCreateParams p;
  WindowHandle next = plat::createWindow(p);
  EXPECT_NE(next, window_);
  EXPECT_FALSE(plat::isWindow(window_));
  plat::destroyWindow(next);
}

TEST_F(WindowTest, OnlyTheOwnerDestroysAndReadsItsWindows) {
  plat::Thread other;
  // Both results start at the opposite of what is expected, so a thread that never ran would fail
  // the checks.
  std::atomic<bool> destroyed{true};
  std::atomic<int> got{1};
  other.start([&] {
    destroyed = plat::destroyWindow(window_);
    Message m;
    // Another thread's window is an invalid filter, so this returns -1 at once; if it waited, the
    // join below would never finish.
    got = plat::getMessage(m, window_);
  });
  other.join();
  EXPECT_FALSE(destroyed.load());
  EXPECT_EQ(got.load(), -1);
  EXPECT_TRUE(plat::isWindow(window_));
}

// Uses no fixture, since the window must belong to the thread that ends. The owner stores handle
// and id before setting created, so both are valid after the wait, and it stays alive until finish
// so that the first two posts have a queue to go to. It never destroys its window: the thread's
// end does that.
TEST(WindowThreads, AnEndedThreadTakesItsQueueAndWindows) {
  std::atomic<uint32_t> tid{0};
  std::atomic<WindowHandle> w{nullptr};
  plat::Event created(true, false), finish(true, false);
  plat::Thread owner;
  owner.start([&] {
    plat::WindowCreateParams p;
    w = plat::createWindow(p);
    tid = plat::currentThreadId();
    created.set();
    finish.wait();
  });
  ASSERT_TRUE(created.wait(10000));
  EXPECT_TRUE(plat::postThreadMessage(tid, plat::WM_USER, 0, 0));
  EXPECT_TRUE(plat::postMessage(w, plat::WM_USER, 0, 0));
  finish.set();
  owner.join();
  EXPECT_FALSE(plat::postThreadMessage(tid, plat::WM_USER, 0, 0));
  EXPECT_FALSE(plat::isWindow(w));
  EXPECT_FALSE(plat::postThreadMessage(0, plat::WM_USER, 0, 0));
}

TEST(WindowMessages, NumbersAreTheWindowsOnes) {
  EXPECT_EQ(plat::WM_DESTROY, 0x0002u);
  EXPECT_EQ(plat::WM_CLOSE, 0x0010u);
  EXPECT_EQ(plat::WM_QUIT, 0x0012u);
  EXPECT_EQ(plat::WM_KEYUP, 0x0101u);
  EXPECT_EQ(plat::WM_USER, 0x0400u);
  // Both parameters must be able to hold a pointer or handle. lParam is signed so that values such
  // as -1 or negative coordinates survive.
  static_assert(sizeof(Message::wParam) == sizeof(void*) && sizeof(Message::lParam) == sizeof(void*));
  static_assert(std::is_signed_v<decltype(Message::lParam)> && std::is_unsigned_v<decltype(Message::wParam)>);
}

}  // namespace
