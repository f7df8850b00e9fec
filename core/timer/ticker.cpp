/*
 * Runs a worker thread that posts a window message, then waits for both an acknowledgement and a
 * sleep before it posts the next. thread_main looks at stop_ and posted_ at the top of its loop;
 * ticker_stop sets the first, ticker_ack clears the second. The shared fields are guarded by a
 * reader/writer lock: readers are counted and leave lock_ at once, while a writer keeps lock_
 * entered until write_unlock.
 */
#include "core/timer/ticker.h"

#include "platform/window.h"

namespace servlib {

Ticker::~Ticker() { ticker_stop(*this); }

void Ticker::read_lock() {
  lock_.enter();
  const std::uint32_t self = plat::currentThreadId();
  // New readers step aside for a waiting writer. The thread that is the sole reader may still
  // nest, because the writer waits for it to finish and both would otherwise wait forever.
  while (writer_waiting_ && owner_thread_ != 0 && owner_thread_ != self) {
    lock_.leave();
    plat::yieldThread();
    lock_.enter();
  }
  if (writers_ > 0) {  // this thread writes: reading inside is fine
    ++readers_;
    lock_.leave();
    return;
  }
  if (readers_ == 0)
    owner_thread_ = self;
  else if (owner_thread_ != self)
    owner_thread_ = 0;
  ++readers_;
  lock_.leave();
}

void Ticker::read_unlock() {
  lock_.enter();
  --readers_;
  if (readers_ == 0 && writers_ == 0) owner_thread_ = 0;
  lock_.leave();
}

// Returns with lock_ entered once more, so each call needs its own write_unlock on the same
// thread.
void Ticker::write_lock() {
  lock_.enter();
  if (writers_ > 0) {  // nested write: the section is held already
    ++writers_;
    return;
  }
  const std::uint32_t self = plat::currentThreadId();
  while (readers_ > 0) {
    if (owner_thread_ == self) {  // upgrade of this thread's own read access
      ++writers_;
      return;
    }
    writer_waiting_ = true;
    lock_.leave();
    plat::yieldThread();
    lock_.enter();
  }
  ++writers_;
  owner_thread_ = self;
  writer_waiting_ = false;
}

void Ticker::write_unlock() {
  --writers_;
  if (writers_ == 0 && readers_ == 0) owner_thread_ = 0;
  lock_.leave();
}

void Ticker::set_interval_ms(std::int32_t ms) {
  write_lock();
  interval_ms_ = ms;
  write_unlock();
}

std::int32_t Ticker::interval_ms() {
  read_lock();
  const std::int32_t v = interval_ms_;
  read_unlock();
  return v;
}

bool Ticker::running() {
  read_lock();
  const bool v = running_;
  read_unlock();
  return v;
}

bool Ticker::posted() {
  read_lock();
  const bool v = posted_;
  read_unlock();
  return v;
}

void Ticker::thread_main() {
  write_lock();
  running_ = true;
  write_unlock();
  for (;;) {
    read_lock();
    // Leaves the loop with read access held; the read_unlock after the loop gives it back.
    if (stop_) break;
    if (posted_) {
      read_unlock();
      plat::yieldThread();
      continue;
    }
    const plat::WindowHandle hwnd = hwnd_;
    const std::uint32_t message = message_, wparam = wparam_, lparam = lparam_;
    const std::int32_t interval = interval_ms_;
    read_unlock();
    write_lock();
    // Set before the post: an acknowledgement arriving earlier than this write would be
    // overwritten, and no further tick would go out.
    posted_ = true;
    write_unlock();
    plat::postMessage(hwnd, message, wparam, static_cast<intptr_t>(lparam));
    plat::sleepMs(interval > 0 ? static_cast<std::uint32_t>(interval) : 0);
  }
  read_unlock();
  write_lock();
  running_ = false;
  write_unlock();
}

void ticker_start(Ticker& t, plat::WindowHandle hwnd) {
  ticker_stop(t);
  t.write_lock();
  t.hwnd_ = hwnd;
  t.message_ = kTickerMessage;
  t.wparam_ = kTickerWParam;
  t.lparam_ = 0;
  t.running_ = false;
  t.stop_ = false;
  t.posted_ = false;
  t.write_unlock();
  // The wait for running_ matters: a ticker_stop that still saw it false would join a thread
  // nobody had told to stop.
  if (!t.thread_.start([&t] { t.thread_main(); }, plat::ThreadPriority::Normal, "orv-ticker")) return;
  while (!t.running()) plat::yieldThread();
}

void ticker_stop(Ticker& t) {
  if (!t.running()) {
    // A thread that has ended may still be finishing its last instructions.
    if (t.thread_.joinable()) t.thread_.join();
    return;
  }
  // The thread notices stop_ only at the top of its loop, so stopping can take one whole sleep. An
  // outstanding acknowledgement does not hold it up.
  t.write_lock();
  t.stop_ = true;
  t.write_unlock();
  while (t.running()) plat::yieldThread();
  // The thread touches the lock once more after clearing running: wait for it to end
  // before anything may destroy the ticker.
  t.thread_.join();
  t.write_lock();
  t.stop_ = false;
  t.write_unlock();
}

void ticker_ack(Ticker& t) {
  t.write_lock();
  t.posted_ = false;
  t.write_unlock();
}

}  // namespace servlib
