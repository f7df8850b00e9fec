#include "core/timer/ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/thread.h"
#include "platform/window.h"

namespace {

class TickerWindow : public testing::Test {
 protected:
  TickerWindow() {
    plat::WindowCreateParams p;
    p.rect = {0, 0, 100, 100};
    window_ = plat::createWindow(p);
  }
  ~TickerWindow() override { plat::destroyWindow(window_); }

  // Takes one message for the window if it comes within ms milliseconds and checks
  // that it is a tick.
  bool tickWithin(uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      plat::Message m;
      if (plat::peekMessage(m, window_)) {
        EXPECT_EQ(m.message, servlib::kTickerMessage);
        EXPECT_EQ(m.wParam, servlib::kTickerWParam);
        EXPECT_EQ(m.lParam, 0);
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      plat::waitMessage(5);
    }
  }
  // Generous bound for a tick that must come (the machine may be busy).
  static constexpr uint32_t kMustArriveMs = 5000;
  // Quiet period in which no tick may come.
  static constexpr uint32_t kQuietMs = 100;

  plat::WindowHandle window_ = nullptr;
};

TEST_F(TickerWindow, PostsAgainOnlyAfterEachAcknowledgement) {
  servlib::Ticker t;
  t.set_interval_ms(1);
  servlib::ticker_start(t, window_);
  EXPECT_TRUE(t.running());
  EXPECT_TRUE(tickWithin(kMustArriveMs));
  EXPECT_FALSE(tickWithin(kQuietMs));  // no acknowledgement: no second tick
  EXPECT_TRUE(t.posted());
  for (int i = 0; i < 3; ++i) {
    servlib::ticker_ack(t);
    EXPECT_TRUE(tickWithin(kMustArriveMs));
    EXPECT_FALSE(tickWithin(20));
  }
  servlib::ticker_stop(t);
  EXPECT_FALSE(t.running());
  servlib::ticker_ack(t);
  EXPECT_FALSE(tickWithin(kQuietMs));
}

TEST_F(TickerWindow, StopOnAStoppedTickerAndRestart) {
  servlib::Ticker t;
  servlib::ticker_stop(t);  // never started: returns at once
  EXPECT_FALSE(t.running());

  t.set_interval_ms(1);
  servlib::ticker_start(t, window_);
  EXPECT_TRUE(tickWithin(kMustArriveMs));
  // Starting again restarts the thread with a clear state: a fresh tick comes without
  // an acknowledgement.
  servlib::ticker_start(t, window_);
  EXPECT_TRUE(t.running());
  EXPECT_TRUE(tickWithin(kMustArriveMs));
  EXPECT_FALSE(tickWithin(kQuietMs));
  servlib::ticker_stop(t);
  servlib::ticker_stop(t);
  EXPECT_FALSE(t.running());
}

TEST_F(TickerWindow, IntervalSeparatesAcknowledgedTicks) {
  servlib::Ticker t;
  EXPECT_EQ(t.interval_ms(), 50);
  t.set_interval_ms(60);
  servlib::ticker_start(t, window_);
  plat::Message first, second;
  ASSERT_GT(plat::getMessage(first, window_), 0);
  servlib::ticker_ack(t);  // at once: the interval still holds the next tick back
  ASSERT_GT(plat::getMessage(second, window_), 0);
  EXPECT_EQ(second.message, servlib::kTickerMessage);
  EXPECT_GE(second.time - first.time, 59u);  // post times in whole milliseconds
  servlib::ticker_stop(t);
}

TEST_F(TickerWindow, DestroyingARunningTickerStopsIt) {
  auto t = std::make_unique<servlib::Ticker>();
  t->set_interval_ms(1);
  servlib::ticker_start(*t, window_);
  while (!t->posted()) plat::yieldThread();
  t.reset();
  EXPECT_TRUE(tickWithin(kMustArriveMs));  // the tick posted before; nothing after
  EXPECT_FALSE(tickWithin(kQuietMs));
}

TEST(TickerLock, ReadersShareWritersExclude) {
  servlib::Ticker t;
  // Nested and upgraded access on one thread.
  t.read_lock();
  t.write_lock();
  t.write_lock();
  t.read_lock();
  t.read_unlock();
  t.write_unlock();
  t.write_unlock();
  t.read_unlock();

  // A writer on another thread waits for this thread's read access to end.
  std::atomic<bool> wrote{false};
  t.read_lock();
  plat::Thread w;
  w.start([&] {
    t.write_lock();
    wrote = true;
    t.write_unlock();
  });
  plat::sleepMs(30);
  EXPECT_FALSE(wrote);
  t.read_unlock();
  w.join();
  EXPECT_TRUE(wrote);
}

}  // namespace
