// The hand-off event on a futex word, and the look at the machine's runnable threads.
#include "platform/hand_off.h"

#include <fcntl.h>
#include <sched.h>
#include <linux/futex.h>
#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The most processors a thread that looked could run on: a process confined to some
// processors counts only those (a thread pinned to one, such as the main thread, does
// not lower the count the others have seen).
std::atomic<int> g_processors{0};

// The fourth field of /proc/loadavg ("0.52 0.58 0.59 3/467 12345") counts the threads
// of the whole machine that are running or ready to run, now.
bool readProcessorsToSpare() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    int seen = g_processors.load(std::memory_order_relaxed);
    while (count > seen && !g_processors.compare_exchange_weak(seen, count, std::memory_order_relaxed)) {
    }
  }
  const int processors = g_processors.load(std::memory_order_relaxed);
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  const char* p = text;
  for (int field = 0; field < 3; ++field) {
    p = std::strchr(p, ' ');
    if (!p) return false;
    ++p;
  }
  char* end = nullptr;
  const long runnable = std::strtol(p, &end, 10);
  if (end == p || *end != '/') return false;
  return processors > 0 && runnable <= processors;
}

constexpr int64_t kLookAgainNs = 10'000'000;
std::atomic<int64_t> g_lookedAt{0};
std::atomic<bool> g_toSpare{false};

}  // namespace

bool processorsToSpare() {
  const int64_t now = nowNs();
  int64_t at = g_lookedAt.load(std::memory_order_relaxed);
  // One thread looks again; the others take the last answer meanwhile.
  if (now - at < kLookAgainNs || !g_lookedAt.compare_exchange_strong(at, now, std::memory_order_relaxed))
    return g_toSpare.load(std::memory_order_relaxed);
  const bool spare = readProcessorsToSpare();
  g_toSpare.store(spare, std::memory_order_relaxed);
  return spare;
}

void HandOffEvent::set() {
  if (state_.exchange(1, std::memory_order_release) == 2)
    syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool HandOffEvent::spin() {
  if (!spinMicroseconds_ || !gate_ || !gate_()) return false;
  const int64_t until = nowNs() + int64_t(spinMicroseconds_) * 1000;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (state_.load(std::memory_order_relaxed) == 1) {
        state_.exchange(0, std::memory_order_acquire);
        return true;
      }
      cpuRelax();
    }
    if (nowNs() >= until) return false;
  }
}

void HandOffEvent::wait() {
  if (spin()) return;
  for (;;) {
    uint32_t s = state_.load(std::memory_order_acquire);
    if (s == 1) {
      state_.exchange(0, std::memory_order_acquire);
      return;
    }
    // Announce the sleep; a set in between turns the word to 1 and the futex returns.
    if (s == 0 && !state_.compare_exchange_weak(s, 2, std::memory_order_acquire, std::memory_order_acquire)) continue;
    syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
  }
}

void HandOffEvent::waitNapping(uint32_t napMicroseconds) {
  if (spin()) return;
  if (napMicroseconds > 999'999) napMicroseconds = 999'999;  // one nap stays under a second
  // The first naps are short (the turn may be near), then up to napMicroseconds.
  uint32_t nap = napMicroseconds < 25 ? napMicroseconds : 25;
  for (;;) {
    // The word is 0 or 1 here: only wait() announces a sleeper, and it is the same waiter.
    if (state_.load(std::memory_order_acquire) == 1) {
      state_.exchange(0, std::memory_order_acquire);
      return;
    }
    const timespec t{0, long(nap) * 1000};
    syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, 0, &t, nullptr, 0);
    nap = nap * 2 < napMicroseconds ? nap * 2 : napMicroseconds;
  }
}

}  // namespace plat
