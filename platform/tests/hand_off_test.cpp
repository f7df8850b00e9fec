#include "platform/hand_off.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <thread>

#include "platform/thread.h"

namespace {

bool alwaysSpin() { return true; }
bool neverSpin() { return false; }

// A waiter that only sleeps, one that spins for long, and one whose short spin often
// ends just as the set comes, so that it goes to sleep while being set. The napping
// kinds take every other wait in naps (the setter does not wake them), the others with a
// plain wait, as the loader's main thread mixes both on one event.
struct WaitKind {
  const char* name;
  uint32_t spinMicroseconds;
  plat::HandOffEvent::SpinGate gate;
  uint32_t napMicroseconds = 0;
};

void PrintTo(const WaitKind& kind, std::ostream* out) { *out << kind.name; }

class HandOffTest : public testing::TestWithParam<WaitKind> {
 protected:
  plat::HandOffEvent make() const { return plat::HandOffEvent(GetParam().spinMicroseconds, GetParam().gate); }
  static void wait(plat::HandOffEvent& e, int turn) {
    if (GetParam().napMicroseconds && turn % 2 == 0)
      e.waitNapping(GetParam().napMicroseconds);
    else
      e.wait();
  }
};

TEST_P(HandOffTest, ASetIsKeptForOneWaitOnly) {
  plat::HandOffEvent e = make();
  e.set();
  e.set();  // counts once
  wait(e, 0);
  std::atomic<bool> setAgain{false};
  plat::Thread setter;
  ASSERT_TRUE(setter.start([&] {
    plat::sleepMs(30);
    setAgain = true;
    e.set();
  }));
  wait(e, 0);  // not released by the two sets before
  EXPECT_TRUE(setAgain.load());
  setter.join();
}

// Two threads pass a turn back and forth through two events: every set wakes its waiter
// exactly once, whether the waiter is spinning, going to sleep or asleep.
TEST_P(HandOffTest, TurnsPassedBackAndForthAreNeitherLostNorDoubled) {
  plat::HandOffEvent toOther = make(), toMain = make();
  constexpr int kTurns = 20000;
  int64_t shared = 0;  // plain: the events alone order the two threads' turns
  std::atomic<bool> ok{true};
  plat::Thread other;
  ASSERT_TRUE(other.start([&] {
    for (int i = 0; i < kTurns; ++i) {
      wait(toOther, i);
      if (shared != 2 * i + 1) ok = false;
      ++shared;
      if (i % 1000 == 999) std::this_thread::sleep_for(std::chrono::microseconds(200));
      toMain.set();
    }
  }));
  for (int i = 0; i < kTurns; ++i) {
    if (shared != 2 * i) ok = false;
    ++shared;
    if (i % 777 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    toOther.set();
    wait(toMain, i);
  }
  other.join();
  EXPECT_TRUE(ok.load());
  EXPECT_EQ(shared, 2 * kTurns);
}

INSTANTIATE_TEST_SUITE_P(Waiters, HandOffTest,
                         testing::Values(WaitKind{"Sleeps", 1000, neverSpin}, WaitKind{"Spins", 1000000, alwaysSpin},
                                         WaitKind{"SpinsBriefly", 1, alwaysSpin}, WaitKind{"Naps", 1000, neverSpin, 50},
                                         WaitKind{"SpinsBrieflyThenNaps", 1, alwaysSpin, 50}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
