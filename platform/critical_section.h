// A recursive critical section and its scoped lock: all a header that holds a lock needs,
// apart from platform/thread.h, whose threads and events bring <condition_variable> (in
// C++20 also <stop_token> and <semaphore>) and <functional> into every file including it.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

namespace plat {

// Recursive lock; the spin count is how often enter() spins before it blocks.
class CriticalSection {
 public:
  explicit CriticalSection(uint32_t spinCount = 0);
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter();
  bool tryEnter();
  void leave();
  uint32_t spinCount() const { return spinCount_; }

 private:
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
