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

  // Ticks that arrive within ms milliseconds; checks each one's parameters.
  int ticksWithin(uint32_t ms) {
    int n = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      plat::Message m;
      if (plat::peekMessage(m, window_)) {
        EXPECT_EQ(m.message, servlib::kTickerMessage);
        EXPECT_EQ(m.wParam, servlib::kTickerWParam);
        EXPECT_EQ(m.lParam, 0);
        ++n;
      } else {
        plat::waitMessage(5);
      }
    }
    return n;
  }

  plat::WindowHandle window_ = nullptr;
};

TEST_F(TickerWindow, PostsAgainOnlyAfterEachAcknowledgement) {
  servlib::Ticker t;
  t.set_interval_ms(1);
  servlib::ticker_start(t, window_);
  EXPECT_TRUE(t.running());
  EXPECT_EQ(ticksWithin(150), 1);  // no acknowledgement: no second tick
  EXPECT_TRUE(t.posted());
  for (int i = 0; i < 3; ++i) {
    servlib::ticker_ack(t);
    EXPECT_EQ(ticksWithin(100), 1);
  }
  servlib::ticker_stop(t);
  EXPECT_FALSE(t.running());
  servlib::ticker_ack(t);
  EXPECT_EQ(ticksWithin(50), 0);
}

TEST_F(TickerWindow, StopOnAStoppedTickerAndRestart) {
  servlib::Ticker t;
  servlib::ticker_stop(t);  // never started: returns at once
  EXPECT_FALSE(t.running());

  t.set_interval_ms(1);
  servlib::ticker_start(t, window_);
  EXPECT_EQ(ticksWithin(50), 1);
  // Starting again restarts the thread with a clear state: a fresh tick comes without
  // an acknowledgement.
  servlib::ticker_start(t, window_);
  EXPECT_TRUE(t.running());
  EXPECT_EQ(ticksWithin(100), 1);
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
  t.reset();
  EXPECT_EQ(ticksWithin(30), 1);  // the tick posted before; nothing after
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
