// The socket service over loopback: connecting, the error numbers callers compare,
// non-blocking use, time-outs and waking a blocked receiver.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// A listening loopback socket on a free port, closed at the end of the test.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  explicit Listener(int backlog = 8) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = kLoopback;
    // sin_port is still zero from the initialiser, so the kernel picks a free port; getsockname
    // then tells which one.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  int accept() { return ::accept(fd, nullptr, nullptr); }
  ~Listener() { ::close(fd); }
};

// A port on which nothing listens: bound once, then released.
uint16_t closedPort() {
  Listener l;
  // The number is copied out before the listener's destructor closes the socket.
  return l.port;
}

// A connected pair: client goes through the layer, server is a raw descriptor. One thread is
// enough, because the kernel completes the connection into the listen queue before accept is
// called. A test that closes server itself must set it to -1, or the destructor would close that
// number a second time.
struct Connected {
  Listener listener;
  plat::SocketHandle client = plat::kInvalidSocket;
  int server = -1;
  Connected() {
    client = plat::openTcpSocket();
    EXPECT_TRUE(plat::connectSocket(client, kLoopback, listener.port));
    server = listener.accept();
  }
  ~Connected() {
    if (server >= 0) ::close(server);
    if (client != plat::kInvalidSocket) plat::closeSocket(client);
  }
};

TEST(SocketErrors, SystemErrorsMapToWindowsNumbers) {
  // EINPROGRESS maps to 10035, so a non-blocking connect that has started reads as "would block".
  // EDOM is no socket error: it shows that an errno without a number of its own gives 10022.
  const struct {
    int err;
    int expected;
  } cases[] = {
      {ECONNREFUSED, 10061}, {EWOULDBLOCK, 10035}, {EAGAIN, 10035},    {EINPROGRESS, 10035},
      {ETIMEDOUT, 10060},    {ECONNRESET, 10054},  {EPIPE, 10054},     {ENOTCONN, 10057},
      {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051}, {EADDRINUSE, 10048}, {ENOTSOCK, 10038},
      {EISCONN, 10056},      {EALREADY, 10037},    {0, 0},             {EDOM, 10022},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::socketErrorFromErrno(c.err), c.expected) << "errno " << c.err;
  }
}

TEST(SocketAddress, ParsesDottedNumbersAndRejectsNames) {
  EXPECT_EQ(plat::parseIPv4("127.0.0.1"), kLoopback);
  EXPECT_EQ(plat::parseIPv4("10.1.2.3"), htonl(0x0A010203));
  EXPECT_EQ(plat::ipv4ToText(htonl(0xC0A80001)), "192.168.0.1");
  for (const char* bad : {"", "localhost", "1.2.3.4.5", "300.1.1.1", "1.2.3.x"}) {
    EXPECT_EQ(plat::parseIPv4(bad), plat::kAddrNone) << bad;
  }
}

TEST(SocketAddress, LookupGoesThroughTheReplaceableResolver) {
  std::string asked;
  plat::setHostLookup([&](std::string_view name) {
    asked = std::string(name);
    return name == "game.test" ? htonl(0x0A000001) : plat::kAddrNone;
  });
  EXPECT_EQ(plat::lookupHost("game.test"), htonl(0x0A000001));
  EXPECT_EQ(asked, "game.test");
  // Cleared so that the error checked below can only come from the second lookup.
  plat::setLastSocketError(0);
  EXPECT_EQ(plat::lookupHost("other.test"), plat::kAddrNone);
  EXPECT_EQ(plat::lastSocketError(), plat::kErrHostNotFound);
  // The lambda refers to the local variable asked, so it must not stay installed after the test.
  plat::setHostLookup(nullptr);
}

TEST(SocketStartup, CallsNestAndEachCleanupUndoesOne) {
  const int base = plat::networkStartupDepth();
  EXPECT_TRUE(plat::startupNetwork());
  EXPECT_TRUE(plat::startupNetwork());
  EXPECT_EQ(plat::networkStartupDepth(), base + 2);
  plat::cleanupNetwork();
  EXPECT_EQ(plat::networkStartupDepth(), base + 1);
  plat::cleanupNetwork();
  EXPECT_EQ(plat::networkStartupDepth(), base);
}

TEST(SocketConnect, RefusedPortGivesConnectionRefused) {
  const uint16_t port = closedPort();
  const plat::SocketHandle s = plat::openTcpSocket();
  ASSERT_NE(s, plat::kInvalidSocket);
  EXPECT_FALSE(plat::connectSocket(s, kLoopback, port));
  EXPECT_EQ(plat::lastSocketError(), plat::kErrConnRefused);
  // This socket has already failed a connect, so only the result is checked; the error number is
  // checked on a fresh socket below.
  EXPECT_FALSE(plat::connectWithTimeout(s, kLoopback, port, 2000));
  plat::closeSocket(s);

  const plat::SocketHandle t = plat::openTcpSocket();
  EXPECT_FALSE(plat::connectWithTimeout(t, kLoopback, port, 2000));
  EXPECT_EQ(plat::lastSocketError(), plat::kErrConnRefused);
  plat::closeSocket(t);
}

TEST(SocketConnect, NonBlockingConnectReportsWouldBlockThenCompletes) {
  Listener listener;
  const plat::SocketHandle s = plat::openTcpSocket();
  ASSERT_TRUE(plat::setNonBlocking(s, true));
  const bool immediate = plat::connectSocket(s, kLoopback, listener.port);
  // A loopback connect may finish at once or still be under way; both are accepted.
  if (!immediate) {
    EXPECT_EQ(plat::lastSocketError(), plat::kErrWouldBlock);
    EXPECT_EQ(plat::waitWritable(s, 2000), 1);
    // Writable only means that the attempt ended, well or badly; connectResult tells which.
    EXPECT_TRUE(plat::connectResult(s));
  }
  EXPECT_EQ(plat::peerAddress(s), kLoopback);
  // Nothing to read yet: a non-blocking receive says so instead of waiting.
  char byte = 0;
  EXPECT_EQ(plat::receiveSome(s, &byte, 1), plat::kSocketError);
  EXPECT_EQ(plat::lastSocketError(), plat::kErrWouldBlock);
  plat::closeSocket(s);
}

TEST(SocketConnect, ConnectToAFullListenerTimesOutAndKeepsBlockingMode) {
  // A listener with a full accept queue drops further connection requests, so the
  // connect neither succeeds nor fails until the time-out.
  Listener listener(0);
  // Kept open so that they go on filling the queue. Even a backlog of 0 admits a connection on
  // Linux, so the first connects may succeed and the loop runs until one times out.
  std::vector<plat::SocketHandle> fillers;
  bool timedOut = false;
  for (int i = 0; i < 8 && !timedOut; ++i) {
    const plat::SocketHandle s = plat::openTcpSocket();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = plat::connectWithTimeout(s, kLoopback, listener.port, 300);
    const auto spent = std::chrono::steady_clock::now() - start;
    if (!ok) {
      EXPECT_EQ(plat::lastSocketError(), plat::kErrTimedOut);
      // The lower bound shows that the call really waited, with some slack under its 300 ms; the
      // upper one that it did not sit through the kernel's own, far longer, connect retries.
      EXPECT_GE(spent, std::chrono::milliseconds(250));
      EXPECT_LT(spent, std::chrono::milliseconds(2000));
      timedOut = true;
    }
    // The socket that timed out is added too, so it is the last one when the loop ends.
    fillers.push_back(s);
  }
  EXPECT_TRUE(timedOut);
  // The socket that timed out was blocking before and still is.
  const int flags = fcntl(fillers.back(), F_GETFL, 0);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  for (plat::SocketHandle s : fillers) plat::closeSocket(s);
}

TEST(SocketTransfer, SendReceiveAndPeerClose) {
  Connected c;
  const char text[] = "hello";
  EXPECT_EQ(plat::sendSome(c.client, text, 5), 5);
  char got[8] = {};
  EXPECT_EQ(::recv(c.server, got, 5, MSG_WAITALL), 5);
  EXPECT_STREQ(got, "hello");

  EXPECT_EQ(::send(c.server, "abc", 3, 0), 3);
  EXPECT_EQ(plat::waitReadable(c.client, 2000), 1);
  char back[4] = {};
  EXPECT_EQ(plat::receiveSome(c.client, back, 3), 3);
  EXPECT_STREQ(back, "abc");

  // A time-out of 0 only polls: the three bytes are consumed, so nothing is readable.
  EXPECT_EQ(plat::waitReadable(c.client, 0), 0);
  ::close(c.server);
  c.server = -1;
  // The peer's close also counts as readable, and the receive then returns 0 for the end of the
  // stream.
  EXPECT_EQ(plat::waitReadable(c.client, 2000), 1);
  EXPECT_EQ(plat::receiveSome(c.client, back, 3), 0);
}

TEST(SocketTransfer, SendingToAGonePeerFailsWithoutKillingTheProcess) {
  Connected c;
  ::close(c.server);
  c.server = -1;
  std::string block(65536, 'x');
  int result = 0;
  // The first sends can succeed, since the kernel merely buffers them; the error appears once the
  // peer's reset has arrived, hence the repeats and pauses.
  for (int i = 0; i < 100 && result != plat::kSocketError; ++i) {
    result = plat::sendSome(c.client, block.data(), static_cast<int>(block.size()));
    if (result != plat::kSocketError) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(result, plat::kSocketError);
  EXPECT_EQ(plat::lastSocketError(), plat::kErrConnReset);
}

TEST(SocketTransfer, ShutdownWakesABlockedReceiver) {
  Connected c;
  auto blocked = std::async(std::launch::async, [&] {
    char byte = 0;
    return plat::receiveSome(c.client, &byte, 1);
  });
  // Still waiting after 100 ms: the receiver is taken to be blocked before the shutdown.
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_TRUE(plat::shutdownSocket(c.client, plat::ShutdownHow::Both));
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(blocked.get(), 0);
}

// What a crash does to the game's connections: every socket open now is shut down (its
// peer sees the end), and the number of one closed before is left alone, whoever has it
// now.
TEST(SocketTransfer, ShuttingDownTheOpenSocketsEndsThoseOnly) {
  Connected open;
  const plat::SocketHandle closed = plat::openTcpSocket();
  ASSERT_NE(closed, plat::kInvalidSocket);
  plat::closeSocket(closed);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // The kernel hands out the lowest free number, so pair[0] gets the one just closed. Without that
  // match the test would prove nothing, so it stops here.
  ASSERT_EQ(pair[0], closed) << "the closed socket's number is handed out again";

  plat::shutDownOpenSockets();
  char byte = 0;
  EXPECT_EQ(::recv(open.server, &byte, 1, 0), 0);
  // MSG_NOSIGNAL makes a wrongly shut down pair fail this check instead of ending the run with
  // SIGPIPE.
  EXPECT_EQ(::send(pair[0], "x", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(::recv(pair[1], &byte, 1, 0), 1);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(SocketErrors, ErrorsAreKeptPerThread) {
  plat::setLastSocketError(plat::kErrWouldBlock);
  std::thread other([] {
    // A new thread starts at 0 whatever this one has set, and what it stores stays its own.
    EXPECT_EQ(plat::lastSocketError(), 0);
    plat::setLastSocketError(plat::kErrConnRefused);
  });
  other.join();
  EXPECT_EQ(plat::lastSocketError(), plat::kErrWouldBlock);
}

}  // namespace
