// Threads, critical sections and events on pthreads and the standard library.
#include "platform/thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace plat {

uint32_t currentThreadId() {
  // Kernel thread ids are small positive numbers, unique among live threads.
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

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

}  // namespace

struct Thread::Impl {
  std::thread thread;
  std::atomic<uint32_t> id{0};
  ThreadPriority priority = ThreadPriority::Normal;
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() { join(); }

bool Thread::start(std::function<void()> body, ThreadPriority priority) {
  if (impl_->thread.joinable() || !body) return false;
  impl_->priority = priority;
  impl_->id = 0;
  // The new thread publishes its id before it runs the body, so id() is valid as soon
  // as start() returns.
  std::promise<void> published;
  std::future<void> ready = published.get_future();
  Impl* impl = impl_.get();
  try {
    impl_->thread = std::thread(
        [impl, priority, published = std::move(published), body = std::move(body)]() mutable {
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

// Owner and depth are only written by the owning thread while it holds the mutex; other
// threads read the owner to learn that they are not it.
struct CriticalSection::Impl {
  std::mutex mutex;
  std::atomic<uint32_t> owner{0};
  uint32_t depth = 0;
};

CriticalSection::CriticalSection(uint32_t spinCount)
    : impl_(std::make_unique<Impl>()), spinCount_(spinCount) {}

CriticalSection::~CriticalSection() = default;

void CriticalSection::enter() {
  const uint32_t self = currentThreadId();
  if (impl_->owner.load(std::memory_order_relaxed) == self) {
    ++impl_->depth;
    return;
  }
  bool locked = false;
  for (uint32_t i = 0; i < spinCount_ && !locked; ++i) locked = impl_->mutex.try_lock();
  if (!locked) impl_->mutex.lock();
  impl_->owner.store(self, std::memory_order_relaxed);
  impl_->depth = 1;
}

bool CriticalSection::tryEnter() {
  const uint32_t self = currentThreadId();
  if (impl_->owner.load(std::memory_order_relaxed) == self) {
    ++impl_->depth;
    return true;
  }
  if (!impl_->mutex.try_lock()) return false;
  impl_->owner.store(self, std::memory_order_relaxed);
  impl_->depth = 1;
  return true;
}

void CriticalSection::leave() {
  // Leaving a section the thread does not hold would corrupt the lock; it is ignored.
  if (impl_->owner.load(std::memory_order_relaxed) != currentThreadId()) return;
  if (--impl_->depth == 0) {
    impl_->owner.store(0, std::memory_order_relaxed);
    impl_->mutex.unlock();
  }
}

struct Event::Impl {
  std::mutex mutex;
  std::condition_variable cv;
  bool manualReset = false;
  bool signalled = false;
};

Event::Event(bool manualReset, bool initiallySet) : impl_(std::make_unique<Impl>()) {
  impl_->manualReset = manualReset;
  impl_->signalled = initiallySet;
}

Event::~Event() = default;

void Event::set() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->signalled = true;
  }
  if (impl_->manualReset) {
    impl_->cv.notify_all();
  } else {
    impl_->cv.notify_one();
  }
}

void Event::reset() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->signalled = false;
}

bool Event::wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  const auto ready = [this] { return impl_->signalled; };
  if (timeoutMs == kInfinite) {
    impl_->cv.wait(lock, ready);
  } else if (!impl_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  if (!impl_->manualReset) impl_->signalled = false;
  return true;
}

void sleepMs(uint32_t ms) {
  if (ms == 0) {
    sched_yield();  // a zero sleep gives up the rest of the time slice
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void yieldThread() { sched_yield(); }

}  // namespace plat
