// The session's keep-alive: the ping a logged-in game must send the server at least every
// 30 seconds (the server drops a silent connection) is due every 10 seconds of the wall
// clock, whatever the frames do. The main loop sends it with its frame (and, while the
// player's entity exists, the echo with it, for the round trip); when the main loop is
// held up past the due time (a display that stops answering, frames seconds long) the
// keep-alive thread sends the ping itself, with the echo when the last frame had the
// player, straight through the link's locked send path, so a stalled display never costs
// the player the connection.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "net/link/packet.h"
#include "platform/thread.h"

class NetLink;

class KeepAlive {
 public:
  static constexpr std::int64_t kPeriodMs = 10000;
  // How far past its due time the main loop may be before the thread sends the ping.
  static constexpr std::int64_t kGraceMs = 1000;
  // How often the thread looks.
  static constexpr std::int64_t kLookMs = 250;

  // What a ping carries besides the time it is sent at: the main loop's last figures.
  struct Figures {
    std::int32_t framesPerSecond = 0;
    std::int32_t echoRoundTrip = 0;
    std::int32_t pingRoundTrip = 0;
    std::int32_t receivedRate = 0;
    std::int32_t sentRate = 0;
  };
  // Milliseconds on a clock that runs on while the frames stand still.
  using Clock = std::function<std::int64_t()>;

  KeepAlive(NetLink& link, Clock clock);
  ~KeepAlive();  // stops the thread
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

  // The thread that sends an overdue ping; false when it cannot start.
  bool start();
  void stop();

  // The main loop's part, once a frame: whether the session wants pings (it is
  // connected), whether the echo goes with each (the player's entity exists) and the
  // figures they carry. Returns whether the main loop's ping is due now; when it is, it
  // counts as sent at `timeMs`, which the ping carries.
  bool frame(bool wanted, bool echo, const Figures& figures, std::int64_t& timeMs);
  // The thread's look: sends the ping (and the echo when the last frame asked for it)
  // through the link when the session wants pings and the last went out kPeriodMs +
  // kGraceMs or more ago. Whether it sent the ping.
  bool sendOverdue();
  // The next ping is due at once.
  void forget();

  std::int64_t now() const { return clock_(); }

 private:
  void run();

  NetLink& link_;
  const Clock clock_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool wanted_ = false;
  bool echo_ = false;
  Figures figures_{};
  std::int64_t last_ = -1;  // when the last ping went out; -1: none yet
  plat::Thread thread_;
};

// Writes the ping's payload into a CQ_CONNECT_PING writer: the time it is sent at and
// the figures.
void writeKeepAlivePing(PacketWriter& ping, std::int64_t timeMs, const KeepAlive::Figures& figures);
// Writes the echo's payload into an SA_ECHO_TEST_0 writer: the time it is sent at.
void writeKeepAliveEcho(PacketWriter& echo, std::int64_t timeMs);
