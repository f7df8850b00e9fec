// Clocks on the monotonic system clock and the processor's time-stamp counter.
#include "platform/clock.h"

#include <time.h>

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define ORV_HAVE_RDTSC 1
#endif

namespace plat {
namespace {

std::atomic<ClockSource*> g_source{nullptr};

uint64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

ClockSource* setClockSource(ClockSource* source) { return g_source.exchange(source); }

// The performance counter counts microseconds from the first time it is read. Callers
// turn counts into milliseconds as count * 1000 / frequency; counting from the process's
// first read with a 1 MHz frequency keeps that product far from overflowing, however long
// the machine has been up.
int64_t performanceCounter() {
  if (ClockSource* s = g_source.load()) return s->performanceCounter();
  static const uint64_t origin = monotonicNanos();
  return static_cast<int64_t>((monotonicNanos() - origin) / 1000u);
}

int64_t performanceFrequency() {
  if (ClockSource* s = g_source.load()) return s->performanceFrequency();
  return 1000000;
}

// Milliseconds since boot, wrapping at 2^32 as the Windows tick count does.
uint32_t tickCount() {
  if (ClockSource* s = g_source.load()) return s->tickCount();
  return static_cast<uint32_t>(monotonicNanos() / 1000000u);
}

uint32_t multimediaTime() {
  if (ClockSource* s = g_source.load()) return s->multimediaTime();
  return static_cast<uint32_t>(monotonicNanos() / 1000000u);
}

int64_t ClockSource::unixTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

int64_t unixTime() {
  if (ClockSource* s = g_source.load()) return s->unixTime();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

uint64_t timeStampCounter() {
  if (ClockSource* s = g_source.load()) return s->timeStampCounter();
#ifdef ORV_HAVE_RDTSC
  return __rdtsc();
#else
  return monotonicNanos();
#endif
}

}  // namespace plat
