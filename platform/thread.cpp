// Threads, critical sections and events on pthreads and the standard library.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace plat {

namespace detail {
uint32_t fetchThreadId() {
  // Kernel thread ids are small positive numbers, unique among live threads.
  t_threadId = static_cast<uint32_t>(gettid());
  return t_threadId;
}
}  // namespace detail

uint32_t currentThreadId() { return detail::threadId(); }

namespace {

// Lower priorities map onto a higher nice value of the thread, which needs no
// privilege; raising a thread above normal would, so those hints are only recorded.
void applyPriority(ThreadPriority priority) {
  int nice = 0;
  switch (priority) {
    case ThreadPriority::Idle: nice = 19; break;
    case ThreadPriority::Lowest: nice = 10; break;
    case ThreadPriority::BelowNormal: nice = 5; break;
    default: return;
  }
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

cpu_set_t g_processAffinity;
std::atomic<bool> g_haveProcessAffinity{false};

}  // namespace

void recordProcessAffinity() {
  if (g_haveProcessAffinity.load()) return;
  if (sched_getaffinity(0, sizeof g_processAffinity, &g_processAffinity) == 0)
    g_haveProcessAffinity.store(true);
}

void useProcessAffinity() {
  if (g_haveProcessAffinity.load()) sched_setaffinity(0, sizeof g_processAffinity, &g_processAffinity);
}

int processProcessorCount() {
  cpu_set_t allowed;
  if (g_haveProcessAffinity.load())
    allowed = g_processAffinity;
  else if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
    return 1;
  return std::max(1, CPU_COUNT(&allowed));
}

namespace {
// Large enough for the crash report's handler; the pages are only touched when used.
constexpr size_t kSignalStackSize = 256 * 1024;
}  // namespace

int parkSignal() { return SIGRTMAX - 3; }

void acceptParkSignal() {
  sigset_t park;
  sigemptyset(&park);
  sigaddset(&park, parkSignal());
  pthread_sigmask(SIG_UNBLOCK, &park, nullptr);
}

void nameThisThread(const char* name) {
  if (!name) return;
  char kept[16] = {};
  std::strncpy(kept, name, sizeof kept - 1);
  pthread_setname_np(pthread_self(), kept);
}

namespace {
std::atomic<bool> g_failThreadStarts{false};
}  // namespace

void failThreadStarts(bool on) { g_failThreadStarts = on; }

namespace {

// An alternate signal stack for the calling thread; its memory, or null when none could
// be made.
void* giveSignalStack() {
  void* memory = mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kSignalStackSize;
  if (sigaltstack(&stack, nullptr) == 0) return memory;
  munmap(memory, kSignalStackSize);
  return nullptr;
}

void takeSignalStack(void* memory) {
  if (!memory) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(memory, kSignalStackSize);
}

// What adoptThisThread() gave the thread, taken back when the thread ends.
struct Adopted {
  void* stack = nullptr;
  ~Adopted() { takeSignalStack(stack); }
};
thread_local bool t_adopted = false;

}  // namespace

WorkerThreadScope::WorkerThreadScope(const char* name) {
  useProcessAffinity();
  nameThisThread(name);
  acceptParkSignal();
  stack_ = giveSignalStack();
}

WorkerThreadScope::~WorkerThreadScope() { takeSignalStack(stack_); }

void adoptThisThread() {
  if (t_adopted) return;
  t_adopted = true;
  acceptParkSignal();
  // A thread that has an alternate stack already keeps it.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  thread_local Adopted adopted;
  adopted.stack = giveSignalStack();
}

struct Thread::Impl {
  std::thread thread;
  std::atomic<uint32_t> id{0};
  ThreadPriority priority = ThreadPriority::Normal;
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() { join(); }

bool Thread::start(std::function<void()> body, ThreadPriority priority, const char* name) {
  if (impl_->thread.joinable() || !body || g_failThreadStarts.load()) return false;
  impl_->priority = priority;
  impl_->id = 0;
  // The new thread publishes its id before it runs the body, so id() is valid as soon
  // as start() returns.
  std::promise<void> published;
  std::future<void> ready = published.get_future();
  Impl* impl = impl_.get();
  try {
    impl_->thread = std::thread(
        [impl, priority, name, published = std::move(published), body = std::move(body)]() mutable {
          WorkerThreadScope worker(name);
          applyPriority(priority);
          impl->id = currentThreadId();
          published.set_value();
          body();
        });
  } catch (const std::system_error&) {
    return false;
  }
  ready.wait();
  return true;
}

void Thread::join() {
  if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id()) {
    impl_->thread.join();
  }
}

bool Thread::joinable() const { return impl_->thread.joinable(); }
uint32_t Thread::id() const { return impl_->id; }
ThreadPriority Thread::priority() const { return impl_->priority; }

CriticalSection::CriticalSection(uint32_t spinCount) : spinCount_(spinCount) {}

CriticalSection::~CriticalSection() = default;

void CriticalSection::acquire(uint32_t self) {
  bool locked = false;
  for (uint32_t i = 0; i < spinCount_ && !locked; ++i) locked = mutex_.try_lock();
  if (!locked) mutex_.lock();
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
}

bool CriticalSection::tryEnter() {
  const uint32_t self = detail::threadId();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return true;
  }
  if (!mutex_.try_lock()) return false;
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

void CriticalSection::release() {
  owner_.store(0, std::memory_order_relaxed);
  mutex_.unlock();
}

Event::Event(bool manualReset, bool initiallySet)
    : manualReset_(manualReset), signalled_(initiallySet) {}

Event::~Event() = default;

void Event::set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  if (manualReset_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void Event::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool Event::wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ready = [this] { return signalled_; };
  if (timeoutMs == kInfinite) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  if (!manualReset_) signalled_ = false;
  return true;
}

namespace {
std::mutex g_sleepHookMutex;
SleepHook g_sleepHook;
std::atomic<bool> g_sleepHooked{false};
}  // namespace

SleepHook setSleepHook(SleepHook hook) {
  std::lock_guard<std::mutex> lock(g_sleepHookMutex);
  SleepHook previous = std::move(g_sleepHook);
  g_sleepHook = std::move(hook);
  g_sleepHooked = static_cast<bool>(g_sleepHook);
  return previous;
}

void sleepMs(uint32_t ms) {
  if (g_sleepHooked.load()) {
    SleepHook hook;
    {
      std::lock_guard<std::mutex> lock(g_sleepHookMutex);
      hook = g_sleepHook;
    }
    if (hook) {
      hook(ms);
      return;
    }
  }
  if (ms == 0) {
    sched_yield();  // a zero sleep gives up the rest of the time slice
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void yieldThread() { sched_yield(); }

}  // namespace plat
