/*
 * Lets two senders share one send time, last_: the main loop through frame() and a background
 * thread through sendOverdue(), so a ping from either pushes back the other's due time. Each
 * frame() also leaves the switches and figures the thread will use, all guarded by lock_. start()
 * launches the loop in run(), and stop() ends and joins it.
 */
#include "net/session/keep_alive.h"

#include <chrono>

#include "net/link/message_ids.h"
#include "net/link/netlink.h"

void writeKeepAlivePing(PacketWriter& ping, std::int64_t timeMs, const KeepAlive::Figures& figures) {
  ping.putU64(static_cast<std::uint64_t>(timeMs));
  ping.putI32(figures.framesPerSecond);
  ping.putI32(figures.echoRoundTrip);
  ping.putI32(figures.pingRoundTrip);
  ping.putI32(figures.receivedRate);
  ping.putI32(figures.sentRate);
}

void writeKeepAliveEcho(PacketWriter& echo, std::int64_t timeMs) {
  echo.putU64(static_cast<std::uint64_t>(timeMs));
}

KeepAlive::KeepAlive(NetLink& link, Clock clock) : link_(link), clock_(std::move(clock)) {}

KeepAlive::~KeepAlive() { stop(); }

bool KeepAlive::start() {
  if (thread_.joinable()) return true;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    // Cleared before the thread exists, because run() leaves at once if it finds the flag still
    // set by an earlier stop().
    stopping_ = false;
  }
  return thread_.start([this] { run(); }, plat::ThreadPriority::Normal, "orv-keepalive");
}

void KeepAlive::stop() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void KeepAlive::run() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    wake_.wait_for(hold, std::chrono::milliseconds(kLookMs));
    if (stopping_) break;
    // sendOverdue() takes lock_ itself, and a std::mutex cannot be locked twice by one thread.
    hold.unlock();
    sendOverdue();
    hold.lock();
  }
}

bool KeepAlive::frame(bool wanted, bool echo, const Figures& figures, std::int64_t& timeMs) {
  const std::lock_guard<std::mutex> hold(lock_);
  wanted_ = wanted;
  echo_ = echo;
  figures_ = figures;
  if (!wanted) return false;
  const std::int64_t t = clock_();
  if (last_ != -1 && t - last_ < kPeriodMs) return false;
  last_ = t;
  timeMs = t;
  return true;
}

bool KeepAlive::sendOverdue() {
  // Held while the ping goes out, so the main loop's frame cannot send one beside it.
  const std::lock_guard<std::mutex> hold(lock_);
  if (!wanted_) return false;
  const std::int64_t t = clock_();
  // After a ping at 5000, frame() reports the next one due from 15000, while the thread steps in
  // only from 16000.
  if (last_ != -1 && t - last_ < kPeriodMs + kGraceMs) return false;
  PacketWriter ping(CQ_CONNECT_PING);
  writeKeepAlivePing(ping, t, figures_);
  // A failed send leaves last_ alone, so the next look tries again.
  if (!link_.sendNow(ping)) return false;
  last_ = t;
  // The pair the main loop sends: the echo right behind its ping.
  if (echo_) {
    PacketWriter echo(SA_ECHO_TEST_0);
    writeKeepAliveEcho(echo, t);
    link_.sendNow(echo);
  }
  return true;
}

void KeepAlive::forget() {
  const std::lock_guard<std::mutex> hold(lock_);
  last_ = -1;
}
