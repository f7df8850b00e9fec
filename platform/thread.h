// Threads, a recursive critical section (platform/critical_section.h), events, sleep and
// yield.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/critical_section.h"
#include "platform/types.h"

namespace plat {

// Scheduling hint for a new thread. Linux ignores hints it cannot honour without
// privileges; the value is kept so that callers read as on the original platform.
enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

class Thread {
 public:
  Thread();
  ~Thread();  // joins a thread that is still joinable
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // `name` (at most 15 bytes are kept) is the thread's name in /proc/<pid>/task/*/comm,
  // so that a thread can be told from the others in the system's tools.
  bool start(std::function<void()> body, ThreadPriority priority = ThreadPriority::Normal,
             const char* name = nullptr);
  void join();
  bool joinable() const;
  uint32_t id() const;  // 0 before start
  ThreadPriority priority() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

uint32_t currentThreadId();

// The processors the process may run on, as it started. The engine pins the main
// thread to one processor; threads it creates afterwards would inherit that pin, so
// every worker thread calls useProcessAffinity() first to run on all of them again.
// initProcess records the mask before anything is pinned.
void recordProcessAffinity();
void useProcessAffinity();
// How many processors the process may run on, as it started (at least 1).
int processProcessorCount();

// What every worker thread does first, for as long as it runs: useProcessAffinity(),
// its name when given (see Thread::start), an alternate signal stack of its own, so
// that a fatal signal on the thread (a stack overflow included) can still be handled and
// reported (one the thread has from its start is kept: outside the sanitizers' trees
// every thread of the program has one, see platform/thread.cpp), and parkSignal()
// unblocked whatever the thread that started it blocked. plat::Thread does this itself;
// threads started another way hold one of these around their body.
class WorkerThreadScope {
 public:
  explicit WorkerThreadScope(const char* name = nullptr);
  ~WorkerThreadScope();
  WorkerThreadScope(const WorkerThreadScope&) = delete;
  WorkerThreadScope& operator=(const WorkerThreadScope&) = delete;

 private:
  void* stack_ = nullptr;
};

// Runs `body` on the calling thread inside a WorkerThreadScope named `name`.
void runAsWorkerThread(const char* name, const std::function<void()>& body);

// For a thread another library started that runs code of ours (SDL's audio output calls
// back on a thread of its own): its first call gives the calling thread what a worker
// thread has for a fault on it (an alternate signal stack, parkSignal() accepted), for
// as long as the thread runs; later calls cost a thread-local check. Called first thing
// in every such callback.
void adoptThisThread();

// Auto-reset (one waiter released per set, then the event clears) or manual-reset
// (stays set until reset) event.
class Event {
 public:
  Event(bool manualReset, bool initiallySet);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  // True when the event was set within timeoutMs (kInfinite waits for ever).
  bool wait(uint32_t timeoutMs = kInfinite);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool manualReset_;
  bool signalled_;
};

// The real-time signal with which the crash handler stops every other thread of the
// process for good (core/diag/crash_log.h). No thread of the program blocks it.
int parkSignal();
// Unblocks parkSignal() on the calling thread.
void acceptParkSignal();
// Names the calling thread (at most 15 bytes are kept).
void nameThisThread(const char* name);

// Tests: while on, Thread::start fails as when the system has no thread left to give.
void failThreadStarts(bool on);

void sleepMs(uint32_t ms);
// Tests: while a hook is set, sleepMs calls it instead of sleeping (every thread). Returns
// the previous hook; an empty one restores real sleeps.
using SleepHook = std::function<void(uint32_t ms)>;
SleepHook setSleepHook(SleepHook hook);
void yieldThread();

}  // namespace plat
