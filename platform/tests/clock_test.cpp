#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/thread.h"

namespace {

TEST(Clock, RealClocksAdvance) {
  EXPECT_GT(plat::performanceFrequency(), 0);
  const int64_t pc0 = plat::performanceCounter();
  const uint32_t tick0 = plat::tickCount();
  const uint32_t mm0 = plat::multimediaTime();
  const uint64_t tsc0 = plat::timeStampCounter();
  plat::sleepMs(30);
  const int64_t elapsedMs = (plat::performanceCounter() - pc0) * 1000 / plat::performanceFrequency();
  EXPECT_GE(elapsedMs, 29);
  EXPECT_LT(elapsedMs, 5000);
  EXPECT_GE(static_cast<uint32_t>(plat::tickCount() - tick0), 25u);
  EXPECT_GE(static_cast<uint32_t>(plat::multimediaTime() - mm0), 25u);
  EXPECT_GT(plat::timeStampCounter(), tsc0);
}

TEST(Clock, FakeClockDrivesEveryClockAndIsRestored) {
  plat::FakeClock fake(5000);  // 5 ms
  {
    plat::ScopedClock use(&fake);
    EXPECT_EQ(plat::performanceFrequency(), 1000000);
    EXPECT_EQ(plat::performanceCounter(), 5000);
    EXPECT_EQ(plat::tickCount(), 5u);
    fake.advanceMs(1500);
    EXPECT_EQ(plat::tickCount(), 1505u);
    EXPECT_EQ(plat::multimediaTime(), 1505u);
    EXPECT_EQ(plat::performanceCounter(), 1505000);
    EXPECT_EQ(plat::timeStampCounter(), 1505000000u);
    // The tick counts wrap at 2^32 milliseconds.
    fake.setMicros((uint64_t{1} << 32) * 1000 + 7000);
    EXPECT_EQ(plat::tickCount(), 7u);
  }
  EXPECT_EQ(plat::setClockSource(nullptr), nullptr);  // the real clocks are back
  EXPECT_NE(plat::tickCount(), 7u);
}

TEST(Clock, WallClockIsSecondsSince1970AndFakeable) {
  // Any real date after 2020-01-01 and before 2200.
  EXPECT_GT(plat::unixTime(), 1577836800);
  EXPECT_LT(plat::unixTime(), 7258118400);
  plat::FakeClock fake;
  fake.setUnixTime(1700000000);
  plat::ScopedClock use(&fake);
  fake.advanceMs(5000);  // the wall clock is set on its own
  EXPECT_EQ(plat::unixTime(), 1700000000);
}

// Callers convert counts to milliseconds as count * 1000 / frequency; the real counter
// must leave room for that product however long the machine has been up.
TEST(Clock, MillisecondConversionCannotOverflow) {
  const int64_t c = plat::performanceCounter();
  EXPECT_GE(c, 0);
  EXPECT_LT(c, INT64_MAX / 1000 / 1000);
}

}  // namespace
