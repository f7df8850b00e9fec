// Clocks: performance counter, millisecond tick counts and the time-stamp counter.
// Every clock reads through one replaceable source, so tests can drive time by hand.
#pragma once
#include <cstdint>

namespace plat {

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual int64_t performanceCounter() = 0;
  virtual int64_t performanceFrequency() = 0;  // counts per second
  virtual uint32_t tickCount() = 0;            // milliseconds, wraps at 2^32
  virtual uint32_t multimediaTime() = 0;       // milliseconds, wraps at 2^32
  virtual uint64_t timeStampCounter() = 0;     // processor cycles (or a monotonic stand-in)
  // Wall clock: whole seconds since 1970-01-01 UTC. Sources that do not keep one read the
  // system's.
  virtual int64_t unixTime();
};

// Installs a source for every clock below; nullptr restores the real clocks.
// Returns the previous source (nullptr when the real clocks were active).
ClockSource* setClockSource(ClockSource* source);

int64_t performanceCounter();
int64_t performanceFrequency();
uint32_t tickCount();
uint32_t multimediaTime();
uint64_t timeStampCounter();
int64_t unixTime();

// A clock that only moves when told to. Frequency 1 MHz; all clocks derive from one
// microsecond count.
class FakeClock : public ClockSource {
 public:
  explicit FakeClock(uint64_t startMicros = 0) : micros_(startMicros) {}
  void advanceMs(uint64_t ms) { micros_ += ms * 1000; }
  void advanceMicros(uint64_t us) { micros_ += us; }
  void setMicros(uint64_t us) { micros_ = us; }
  uint64_t micros() const { return micros_; }

  int64_t performanceCounter() override { return static_cast<int64_t>(micros_); }
  int64_t performanceFrequency() override { return 1000000; }
  uint32_t tickCount() override { return static_cast<uint32_t>(micros_ / 1000); }
  uint32_t multimediaTime() override { return static_cast<uint32_t>(micros_ / 1000); }
  uint64_t timeStampCounter() override { return micros_ * 1000; }
  // The wall clock is set on its own (it is not derived from the microsecond count).
  void setUnixTime(int64_t seconds) { unixSeconds_ = seconds; }
  int64_t unixTime() override { return unixSeconds_; }

 private:
  uint64_t micros_;
  int64_t unixSeconds_ = 0;
};

// Installs a source for the lifetime of the object and restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(ClockSource* source) : previous_(setClockSource(source)) {}
  ~ScopedClock() { setClockSource(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  ClockSource* previous_;
};

}  // namespace plat
