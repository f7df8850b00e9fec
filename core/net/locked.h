// servlib::locked_c: a value behind a critical section that many readers or one writer
// may hold at a time.
//
// write() gives exclusive access and keeps the critical section entered until the
// accessor dies; the holder may nest write() and read(). read() gives shared access
// without keeping the section entered. A writer that waits sets a flag that keeps new
// readers out, except the thread that already owns the lock as its only reader (so
// that it can go on and take exclusive access). Waiting is by yielding the processor.
#pragma once
#include <cstdint>

#include "platform/thread.h"

namespace servlib {

template <class T>
class locked_c {
 public:
  class write_access {
   public:
    explicit write_access(locked_c& lock) : lock_(&lock) { lock_->acquire_write(); }
    ~write_access() {
      if (lock_) lock_->release_write();
    }
    write_access(write_access&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    write_access(const write_access&) = delete;
    write_access& operator=(const write_access&) = delete;
    write_access& operator=(write_access&&) = delete;

    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }

   private:
    locked_c* lock_;
  };

  class read_access {
   public:
    explicit read_access(locked_c& lock) : lock_(&lock) { lock_->acquire_read(); }
    ~read_access() {
      if (lock_) lock_->release_read();
    }
    read_access(read_access&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    read_access(const read_access&) = delete;
    read_access& operator=(const read_access&) = delete;
    read_access& operator=(read_access&&) = delete;

    const T& operator*() const { return lock_->value_; }
    const T* operator->() const { return &lock_->value_; }

   private:
    locked_c* lock_;
  };

  locked_c() = default;
  explicit locked_c(const T& value) : value_(value) {}
  locked_c(const locked_c&) = delete;
  locked_c& operator=(const locked_c&) = delete;

  [[nodiscard]] write_access write() { return write_access(*this); }
  [[nodiscard]] read_access read() { return read_access(*this); }

  // Whether a writer is waiting for the readers to leave (tests wait for this state).
  bool writer_waiting() {
    cs_.enter();
    const bool waiting = writer_waiting_;
    cs_.leave();
    return waiting;
  }

 private:
  void acquire_write() {
    cs_.enter();
    if (exclusive_ > 0) {  // only the holder can be inside the section now
      ++exclusive_;
      return;
    }
    const uint32_t self = plat::currentThreadId();
    for (;;) {
      if (shared_ == 0 || owner_ == self) {
        // Free, or this thread is its only reader.
        exclusive_ += 1;
        owner_ = self;
        writer_waiting_ = false;
        return;
      }
      writer_waiting_ = true;
      cs_.leave();
      plat::yieldThread();
      cs_.enter();
    }
  }

  void release_write() {
    --exclusive_;
    if (exclusive_ == 0 && shared_ == 0) owner_ = 0;
    cs_.leave();
  }

  void acquire_read() {
    const uint32_t self = plat::currentThreadId();
    for (;;) {
      cs_.enter();
      if (!writer_waiting_ || owner_ == self) break;
      cs_.leave();
      plat::yieldThread();
    }
    if (exclusive_ == 0) {
      if (shared_ == 0) {
        owner_ = self;  // the first reader owns the lock while it reads alone
      } else if (owner_ != self) {
        owner_ = 0;  // a second thread reads: nobody may upgrade now
      }
    }
    ++shared_;
    cs_.leave();
  }

  void release_read() {
    cs_.enter();
    --shared_;
    if (exclusive_ == 0 && shared_ == 0) owner_ = 0;
    cs_.leave();
  }

  plat::CriticalSection cs_;
  T value_{};
  int exclusive_ = 0;
  int shared_ = 0;
  uint32_t owner_ = 0;
  bool writer_waiting_ = false;
};

}  // namespace servlib
