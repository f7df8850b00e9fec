#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "platform/async_socket.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace {

constexpr uint32_t kMsg = 1987;
using Event = std::pair<uint32_t, uint32_t>;  // event, error

// A listening loopback socket and the window that receives a client socket's events.
class AsyncSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::WindowCreateParams p;
    p.rect = plat::Rect{0, 0, 8, 8};
    window = plat::createWindow(p);
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    ASSERT_EQ(::listen(listener, 4), 0);
    client = plat::openTcpSocket();
    ASSERT_TRUE(plat::asyncSelect(client, window, kMsg, 0x33));
  }
  void TearDown() override {
    plat::asyncSelect(client, window, kMsg, 0);
    plat::closeSocket(client);
    if (peer >= 0) ::close(peer);
    ::close(listener);
    plat::destroyWindow(window);
  }

  void connectAndAccept() {
    const bool ok = plat::asyncConnect(client, htonl(INADDR_LOOPBACK), port);
    ASSERT_TRUE(ok || plat::lastSocketError() == plat::kErrWouldBlock);
    peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
  }

  // Connected, with the connect and first write notifications taken off the queue.
  void connectedAndQuiet() {
    connectAndAccept();
    awaitEvents(2);
  }

  // The first `count` notifications, waiting up to 5 s for them on a loaded machine,
  // and any that follow within another 100 ms (which a test then sees as extra).
  std::vector<Event> awaitEvents(size_t count) {
    std::vector<Event> out;
    const uint32_t start = plat::tickCount();
    while (out.size() < count && plat::tickCount() - start < 5000) {
      for (const Event& e : events(20)) out.push_back(e);
    }
    for (const Event& e : events(100)) out.push_back(e);
    return out;
  }

  // Every notification that arrives within `ms`.
  std::vector<Event> events(uint32_t ms) {
    std::vector<Event> out;
    const uint32_t start = plat::tickCount();
    for (;;) {
      plat::Message m;
      while (plat::peekMessage(m, window, kMsg, kMsg)) {
        EXPECT_EQ(m.wParam, uintptr_t(client));
        out.emplace_back(plat::selectEvent(m.lParam), plat::selectError(m.lParam));
      }
      const uint32_t spent = plat::tickCount() - start;
      if (spent >= ms) return out;
      plat::waitMessage(ms - spent);
    }
  }

  // The process's threads: at once for a negative `expected`, else once the count has
  // settled there (a joined thread can stay listed for a moment), or after 1 s.
  static int threadCount(int expected) {
    int n = 0;
    const uint32_t start = plat::tickCount();
    do {
      n = 0;
      for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
      if (n == expected || expected < 0) return n;
      plat::waitMessage(5);
    } while (plat::tickCount() - start < 1000);
    return n;
  }

  plat::WindowHandle window = nullptr;
  int listener = -1;
  int peer = -1;
  uint16_t port = 0;
  plat::SocketHandle client = plat::kInvalidSocket;
};

TEST_F(AsyncSocketTest, ConnectThenOneWrite) {
  connectAndAccept();
  EXPECT_EQ(awaitEvents(2), (std::vector<Event>{{plat::FD_CONNECT, 0}, {plat::FD_WRITE, 0}}));
  // Sending does not bring more write events while there is room.
  EXPECT_EQ(plat::asyncSend(client, "abc", 3), 3);
  EXPECT_TRUE(events(100).empty());
}

TEST_F(AsyncSocketTest, ReadAgainAfterEachReceiveWhileDataRemains) {
  connectedAndQuiet();
  ASSERT_EQ(::send(peer, "0123456789", 10, 0), 10);
  EXPECT_EQ(awaitEvents(1), (std::vector<Event>{{plat::FD_READ, 0}}));
  char buf[16];
  ASSERT_EQ(plat::asyncReceive(client, buf, 4), 4);
  EXPECT_EQ(awaitEvents(1), (std::vector<Event>{{plat::FD_READ, 0}}));  // 6 bytes remain
  ASSERT_EQ(plat::asyncReceive(client, buf, 16), 6);
  EXPECT_TRUE(events(150).empty());
  ASSERT_EQ(::send(peer, "x", 1, 0), 1);
  EXPECT_EQ(awaitEvents(1), (std::vector<Event>{{plat::FD_READ, 0}}));
}

TEST_F(AsyncSocketTest, CloseOnceAfterTheDataWasRead) {
  connectedAndQuiet();
  ASSERT_EQ(::send(peer, "bye", 3, 0), 3);
  ::close(peer);
  peer = -1;
  EXPECT_EQ(awaitEvents(1), (std::vector<Event>{{plat::FD_READ, 0}}));
  char buf[8];
  EXPECT_EQ(plat::asyncReceive(client, buf, 8), 3);
  EXPECT_EQ(awaitEvents(1), (std::vector<Event>{{plat::FD_CLOSE, 0}}));
  EXPECT_EQ(plat::asyncReceive(client, buf, 8), 0);
  EXPECT_TRUE(events(150).empty());
}

TEST_F(AsyncSocketTest, WriteAgainOnlyAfterWouldBlock) {
  connectedAndQuiet();
  std::vector<char> chunk(65536, 'z');
  int sent = 0;
  while (plat::asyncSend(client, chunk.data(), int(chunk.size())) > 0) sent += 1;
  EXPECT_GT(sent, 0);  // the buffers took some writes before they filled
  EXPECT_EQ(plat::lastSocketError(), plat::kErrWouldBlock);
  EXPECT_TRUE(events(100).empty());
  // The peer reads everything: room again, one write event.
  std::vector<char> sink(1 << 20);
  bool got = false;
  const uint32_t start = plat::tickCount();
  std::vector<Event> seen;
  while (!got && plat::tickCount() - start < 5000) {
    while (::recv(peer, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
    }
    for (const Event& e : events(20)) {
      seen.push_back(e);
      got = true;
    }
  }
  EXPECT_EQ(seen, (std::vector<Event>{{plat::FD_WRITE, 0}}));
  while (::recv(peer, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
  }
  EXPECT_TRUE(events(100).empty());
}

TEST_F(AsyncSocketTest, FailedConnectReportsTheErrorOnce) {
  ::close(listener);  // nobody listens on the port any more
  listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const bool ok = plat::asyncConnect(client, htonl(INADDR_LOOPBACK), port);
  ASSERT_FALSE(ok);
  EXPECT_EQ(awaitEvents(1),
            (std::vector<Event>{{plat::FD_CONNECT, uint32_t(plat::kErrConnRefused)}}));
}

// The notifying thread ends with the cancel of the last selected socket, so nothing it
// holds outlives the sockets (the program checks its memory at exit), and the next
// selection starts it again.
TEST_F(AsyncSocketTest, NotifierRunsOnlyWhileASocketIsSelected) {
  const int selected = threadCount(-1);
  const plat::SocketHandle second = plat::openTcpSocket();
  ASSERT_TRUE(plat::asyncSelect(second, window, kMsg, 0x33));
  ASSERT_TRUE(plat::asyncSelect(client, window, kMsg, 0));
  EXPECT_EQ(threadCount(selected), selected) << "one socket still selected";
  ASSERT_TRUE(plat::asyncSelect(second, window, kMsg, 0));
  plat::closeSocket(second);
  EXPECT_EQ(threadCount(selected - 1), selected - 1);
  ASSERT_TRUE(plat::asyncSelect(client, window, kMsg, 0x33));
  EXPECT_EQ(threadCount(selected), selected);
  connectAndAccept();
  EXPECT_EQ(awaitEvents(2), (std::vector<Event>{{plat::FD_CONNECT, 0}, {plat::FD_WRITE, 0}}));
}

TEST_F(AsyncSocketTest, CancelDropsQueuedNotificationsOfThatSocketOnly) {
  connectAndAccept();
  plat::Message m;
  // Wait for the two notifications to be queued, without taking them.
  const uint32_t start = plat::tickCount();
  int queued = 0;
  while (plat::tickCount() - start < 2000 && queued < 2) {
    queued = 0;
    std::vector<plat::Message> taken;
    while (plat::peekMessage(m, window, kMsg, kMsg)) taken.push_back(m);
    for (const plat::Message& t : taken) plat::postMessage(t.window, t.message, t.wParam, t.lParam);
    queued = int(taken.size());
    plat::waitMessage(10);
  }
  ASSERT_EQ(queued, 2);
  plat::postMessage(window, kMsg, uintptr_t(client + 1), plat::makeSelectParam(plat::FD_READ, 0));
  plat::postMessage(window, plat::WM_USER, 1, 2);
  ASSERT_TRUE(plat::asyncSelect(client, window, kMsg, 0));
  ASSERT_TRUE(plat::peekMessage(m, window));
  EXPECT_EQ(m.message, plat::WM_USER);
  ASSERT_TRUE(plat::peekMessage(m, window));
  EXPECT_EQ(m.wParam, uintptr_t(client + 1));
  EXPECT_FALSE(plat::peekMessage(m, window));
  ASSERT_EQ(::send(peer, "late", 4, 0), 4);
  EXPECT_FALSE(plat::waitMessage(150));
}

}  // namespace
