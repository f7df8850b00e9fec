// The window ticker: a worker thread that posts message 1990 (wParam 17171) to a window
// every intervalMs milliseconds, but only after the window acknowledged the previous
// tick. It keeps frames coming while the window system runs its own modal loop (moving,
// sizing, the system menu).
//
// Start and stop are called from the main thread and return once the thread has reached
// the new state. The fields are shared with the thread under a reader/writer lock built
// on one critical section; every wait yields instead of blocking.
#pragma once
#include <cstdint>

#include "platform/thread.h"
#include "platform/types.h"

namespace servlib {

constexpr std::uint32_t kTickerMessage = 1990;
constexpr std::uint32_t kTickerWParam = 17171;

class Ticker {
 public:
  Ticker() = default;
  // Stops the thread.
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Sleep after each post; the shell sets 50.
  void set_interval_ms(std::int32_t ms);
  std::int32_t interval_ms();
  bool running();
  bool posted();

  // Reader/writer access (nested and upgradable by the thread that holds it).
  void read_lock();
  void read_unlock();
  void write_lock();
  void write_unlock();

 private:
  friend void ticker_start(Ticker&, plat::WindowHandle);
  friend void ticker_stop(Ticker&);
  friend void ticker_ack(Ticker&);
  void thread_main();

  plat::CriticalSection lock_;
  plat::WindowHandle hwnd_ = nullptr;
  std::uint32_t message_ = kTickerMessage;
  std::uint32_t wparam_ = kTickerWParam;
  std::uint32_t lparam_ = 0;
  bool running_ = false;
  bool stop_ = false;
  bool posted_ = false;
  std::int32_t writers_ = 0;
  std::int32_t readers_ = 0;
  std::uint32_t owner_thread_ = 0;
  bool writer_waiting_ = false;
  std::int32_t interval_ms_ = 50;
  plat::Thread thread_;
};

// Stops a running thread, then starts one posting to the window.
void ticker_start(Ticker& t, plat::WindowHandle hwnd);
// Ends the thread and waits for it; nothing when it is not running.
void ticker_stop(Ticker& t);
// Acknowledges the last tick, so the next one may be posted.
void ticker_ack(Ticker& t);

}  // namespace servlib
