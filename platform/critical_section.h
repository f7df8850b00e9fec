// A recursive critical section and its scoped lock: all a header that holds a lock needs,
// apart from platform/thread.h, whose threads and events bring <condition_variable> (in
// C++20 also <stop_token> and <semaphore>) and <functional> into every file including it.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

namespace plat {

namespace detail {
// The calling thread's kernel id, kept once asked (0 before: no thread has id 0). Read
// inline, so that taking a section the thread already holds costs no call.
inline thread_local uint32_t t_threadId = 0;
uint32_t fetchThreadId();
inline uint32_t threadId() {
  const uint32_t id = t_threadId;
  return id ? id : fetchThreadId();
}
}  // namespace detail

// Recursive lock; the spin count is how often enter() spins before it blocks.
class CriticalSection {
 public:
  explicit CriticalSection(uint32_t spinCount = 0);
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Other threads only read the owner to learn that they are not it.
  void enter() {
    const uint32_t self = detail::threadId();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    acquire(self);
  }
  bool tryEnter();
  void leave() {
    // Leaving a section the thread does not hold would corrupt the lock; it is ignored.
    if (owner_.load(std::memory_order_relaxed) != detail::threadId()) return;
    if (--depth_ == 0) release();
  }
  uint32_t spinCount() const { return spinCount_; }

 private:
  void acquire(uint32_t self);  // the section is not held by this thread
  void release();               // the last leave of the holder
  // Held inline, so that constructing a section never allocates (the allocator itself
  // is guarded by one).
  std::mutex mutex_;
  std::atomic<uint32_t> owner_{0};  // thread id of the holder, 0 when free
  uint32_t depth_ = 0;              // written only by the holder
  uint32_t spinCount_;
};

class CsLock {
 public:
  explicit CsLock(CriticalSection& cs) : cs_(cs) { cs_.enter(); }
  ~CsLock() { cs_.leave(); }
  CsLock(const CsLock&) = delete;
  CsLock& operator=(const CsLock&) = delete;

 private:
  CriticalSection& cs_;
};

}  // namespace plat
