/*
 * Runs events, critical sections, threads and sleeps against real threads and a steady clock.
 * Workers report through atomics or through plain variables that are read only after a join. Lower
 * time limits sit just under the requested time and upper ones far above it, so a busy machine
 * does not fail a test. The processor pin and the sleep hook reach beyond the test that sets them,
 * so they are undone before it ends.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions: 19.9 ms reads as 19, which is why a 20 ms sleep is checked against 19.
int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct EventKind {
  const char* name;
  bool manualReset;
};

class EventTest : public testing::TestWithParam<EventKind> {};

TEST_P(EventTest, TimedWaitTimesOutWhenNobodySets) {
  plat::Event e(GetParam().manualReset, false);
  const auto t0 = Clock::now();
  EXPECT_FALSE(e.wait(60));
  EXPECT_GE(msSince(t0), 55);
  EXPECT_FALSE(e.wait(0));
}

TEST_P(EventTest, TimedWaitIsWokenByAnotherThread) {
  plat::Event e(GetParam().manualReset, false);
  plat::Thread setter;
  const auto t0 = Clock::now();
  ASSERT_TRUE(setter.start([&] {
    plat::sleepMs(30);
    e.set();
  }));
  EXPECT_TRUE(e.wait(10000));
  EXPECT_LT(msSince(t0), 5000);  // woken, not timed out
  setter.join();
}

TEST_P(EventTest, SignalOutlivesOneWaitOnlyForManualReset) {
  plat::Event e(GetParam().manualReset, true);
  EXPECT_TRUE(e.wait(0));
  // The expected value is the flag itself: a manual-reset event stays set and gives true again,
  // while the first wait used up the auto-reset one.
  EXPECT_EQ(e.wait(0), GetParam().manualReset);  // auto-reset cleared itself
  e.reset();
  EXPECT_FALSE(e.wait(0));
}

// The lambda turns each kind's name into the test's suffix, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, EventTest,
                         testing::Values(EventKind{"AutoReset", false},
                                         EventKind{"ManualReset", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One set of an auto-reset event releases exactly one of several waiters; a manual-reset
// event releases them all.
TEST(EventRelease, AutoReleasesOneWaiterManualReleasesAll) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    plat::Event e(manual, false);
    std::atomic<int> released{0};
    // Holding pointers keeps each Thread at a fixed address while the vector grows.
    std::vector<std::unique_ptr<plat::Thread>> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.push_back(std::make_unique<plat::Thread>());
      waiters.back()->start([&] {
        // The time limit lets the two waiters that an auto-reset event leaves behind finish; with
        // an endless wait the joins below would hang.
        if (e.wait(400)) ++released;
      });
    }
    // Gives the three threads time to reach their wait, so that one set meets several waiters.
    plat::sleepMs(50);
    e.set();
    for (auto& t : waiters) t->join();
    EXPECT_EQ(released.load(), manual ? 3 : 1);
  }
}

TEST(CriticalSection, RecursesOnTheOwningThreadAndExcludesOthers) {
  plat::CriticalSection cs(4000);
  EXPECT_EQ(cs.spinCount(), 4000u);
  cs.enter();
  cs.enter();
  EXPECT_TRUE(cs.tryEnter());  // third level

  std::atomic<int> otherGot{-1};
  plat::Thread other;
  // Asks from a second thread whether the lock is free, because tryEnter on the owning thread
  // would succeed by recursion. The join makes the answer final and lets the same Thread object be
  // started again.
  auto probe = [&] {
    other.start([&] {
      otherGot = cs.tryEnter() ? 1 : 0;
      // Hands the lock back, as the worker ends right after this.
      if (otherGot == 1) cs.leave();
    });
    other.join();
    return otherGot.load();
  };
  EXPECT_EQ(probe(), 0);
  cs.leave();
  cs.leave();
  EXPECT_EQ(probe(), 0);  // still held once
  cs.leave();
  EXPECT_EQ(probe(), 1);  // free after the last leave
}

TEST(CriticalSection, LeaveByANonOwnerDoesNotReleaseTheLock) {
  plat::CriticalSection cs;
  cs.enter();
  plat::Thread other;
  // Starts as true, so false afterwards shows that the worker ran and was refused.
  std::atomic<bool> got{true};
  other.start([&] {
    cs.leave();
    got = cs.tryEnter();
  });
  other.join();
  EXPECT_FALSE(got.load());
  cs.leave();
}

TEST(CriticalSection, ProtectsACounterAcrossThreads) {
  plat::CriticalSection cs(100);
  int64_t counter = 0;  // plain: only the lock keeps increments whole
  std::vector<std::unique_ptr<plat::Thread>> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(std::make_unique<plat::Thread>());
    threads.back()->start([&] {
      for (int k = 0; k < 20000; ++k) {
        // Two nested locks put recursion under contention: the lock must stay held until both are
        // gone. Four threads of 20000 increments then give exactly 80000.
        plat::CsLock outer(cs);
        plat::CsLock inner(cs);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t->join();
  EXPECT_EQ(counter, 80000);
}

TEST(Thread, ReportsIdPriorityAndJoins) {
  plat::Thread t;
  EXPECT_EQ(t.id(), 0u);
  EXPECT_FALSE(t.joinable());
  std::atomic<uint32_t> seen{0};
  ASSERT_TRUE(t.start([&] { seen = plat::currentThreadId(); }, plat::ThreadPriority::Lowest));
  EXPECT_NE(t.id(), 0u);  // known as soon as start returns
  EXPECT_NE(t.id(), plat::currentThreadId());
  EXPECT_EQ(t.priority(), plat::ThreadPriority::Lowest);
  // The short body may already have ended here, so start has to refuse until the join, not merely
  // while the body runs.
  EXPECT_FALSE(t.start([] {}));  // already running
  t.join();
  // The id outlives the join.
  EXPECT_EQ(seen.load(), t.id());
  EXPECT_FALSE(t.joinable());
}

TEST(Thread, DestructorJoins) {
  std::atomic<bool> done{false};
  {
    // The body writes to a local of the test, so leaving this scope has to wait out its 20 ms
    // sleep.
    plat::Thread t;
    t.start([&] {
      plat::sleepMs(20);
      done = true;
    });
  }
  EXPECT_TRUE(done.load());
}

// A thread started after its creator was pinned to one processor runs on every
// processor the process started with, not on the creator's pin.
TEST(Thread, WorkersDoNotInheritThePinOfTheirCreator) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2)
    GTEST_SKIP() << "the process may run on one processor only: a pinned thread and a free one look alike";
  // Must come before the pin below, while the calling thread still has its full set.
  plat::recordProcessAffinity();
  // The lowest allowed processor need not be 0: a set of 2 and 3 gives 2.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  cpu_set_t seen;
  CPU_ZERO(&seen);
  plat::Thread t;
  // The 0 means the calling thread, so the worker reads its own set.
  ASSERT_TRUE(t.start([&] { sched_getaffinity(0, sizeof seen, &seen); }));
  t.join();
  // Lifted before the check, so a mismatch does not leave later tests pinned.
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_TRUE(CPU_EQUAL(&seen, &all));
}

TEST(Sleep, SleepsAtLeastTheTimeAndZeroYields) {
  const auto t0 = Clock::now();
  plat::sleepMs(20);
  EXPECT_GE(msSince(t0), 19);
  plat::sleepMs(0);
  plat::yieldThread();
}

TEST(Sleep, HookTakesTheSleepsUntilRemoved) {
  std::vector<uint32_t> asked;
  // The result tells whether a hook was already in place: false here, true at the removal below.
  EXPECT_FALSE(plat::setSleepHook([&](uint32_t ms) { asked.push_back(ms); }));
  const auto t0 = Clock::now();
  plat::sleepMs(5000);
  plat::sleepMs(0);
  EXPECT_LT(msSince(t0), 1000);
  EXPECT_EQ(asked, (std::vector<uint32_t>{5000, 0}));
  // The hook holds a reference to the local vector, so it must be gone before the test returns.
  EXPECT_TRUE(plat::setSleepHook(nullptr));
  plat::sleepMs(10);
  EXPECT_GE(msSince(t0), 9);
  EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
