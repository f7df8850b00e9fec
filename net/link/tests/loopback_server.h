// The loopback peer of the link tests (link_server.py) and a pump that plays the part
// of the application's message loop: socket notifications go to the link, the link is
// flushed once per round, and whole frames are collected.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "net/link/netlink.h"
#include "net/link/tests/python.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace linktest {

// Test command ids understood by the server.
constexpr uint16_t kEcho = 60001, kEchoReply = 60002, kRaw = 60003, kClose = 60004,
                   kStats = 60005, kStatsReply = 60006, kHello = 60007, kHelloReply = 60008,
                   kStall = 60009, kFlood = 60010, kFloodItem = 60011, kTail = 60020;

class ServerProcess {
 public:
  // `beforeWait` runs before waiting for the server to end (it closes the client's side
  // so that the server sees the end of its connection).
  ServerProcess(std::function<void()> beforeWait, const std::string& args)
      : m_beforeWait(std::move(beforeWait)) {
    const std::string cmd =
        PythonInterpreter() + " " + ORV_TEST_DIR + "/link_server.py " + args;
    m_pipe = popen(cmd.c_str(), "r");
    if (m_pipe) {
      char line[64] = {};
      if (fgets(line, sizeof line, m_pipe)) m_port = uint16_t(std::atoi(line));
    }
  }
  ~ServerProcess() {
    if (m_beforeWait) m_beforeWait();
    if (m_pipe) pclose(m_pipe);
  }
  uint16_t port() const { return m_port; }

 private:
  std::function<void()> m_beforeWait;
  FILE* m_pipe = nullptr;
  uint16_t m_port = 0;
};

struct Frame {
  uint16_t id;
  std::vector<uint8_t> bytes;  // the whole frame
};

class Pump {
 public:
  Pump(NetLink& link, plat::WindowHandle window) : m_link(link), m_window(window) {}

  // One round: hand every queued notification to the link, flush, take frames.
  void round() {
    plat::Message m;
    while (plat::peekMessage(m, m_window, NetLink::kSocketMessage, NetLink::kSocketMessage))
      m_link.onSocketEvent(m.wParam, m.lParam);
    m_link.flushSend();
    PacketReader r;
    FrameStatus st;
    while ((st = m_link.takeFrame(r)) == FrameStatus::Frame)
      frames.push_back(Frame{r.id(), std::vector<uint8_t>(r.begin(), r.end())});
    if (st == FrameStatus::Corrupt) ++corrupt;
  }

  bool until(const std::function<bool()>& done, uint32_t timeoutMs = 10000) {
    const uint32_t start = plat::tickCount();
    for (;;) {
      round();
      if (done()) return true;
      if (plat::tickCount() - start > timeoutMs) return false;
      plat::waitMessage(5);
    }
  }

  bool established() {
    return until([&] { return m_link.crypto().handshakeState() == CCrypto::kEstablished; });
  }

  const Frame* find(uint16_t id) const {
    for (const Frame& f : frames)
      if (f.id == id) return &f;
    return nullptr;
  }

  std::vector<Frame> frames;
  int corrupt = 0;

 private:
  NetLink& m_link;
  plat::WindowHandle m_window;
};

}  // namespace linktest
