#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "net/link/message_ids.h"
#include "net/link/netlink.h"
#include "platform/async_socket.h"
#include "platform/socket.h"
#include "platform/tests/scoped_restore.h"
#include "platform/window.h"

using namespace linktest;

namespace {

// One link for the whole run, as in the program: its key pair is generated once.
class LinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    linkStartup();
    plat::WindowCreateParams p;
    p.title = u"link test";
    p.rect = plat::Rect{0, 0, 64, 64};
    s_window = plat::createWindow(p);
    s_link = new NetLink(s_window);
  }
  static void TearDownTestSuite() {
    delete s_link;
    s_link = nullptr;
    plat::destroyWindow(s_window);
  }
  void SetUp() override {
    link().close(true, 0);
    link().setLag(0);
    link().setFrameClock(nullptr);
  }
  void TearDown() override { link().close(true, 0); }

  static NetLink& link() { return *s_link; }
  static void closeLink() { s_link->close(true, 0); }
  static uint32_t loopback() { return plat::parseIPv4("127.0.0.1"); }

  // Opens the link to the server and waits for the key exchange.
  ::testing::AssertionResult openTo(const ServerProcess& srv, Pump& pump) {
    if (srv.port() == 0) return ::testing::AssertionFailure() << "server did not start";
    if (!link().open(loopback(), srv.port())) return ::testing::AssertionFailure() << "open";
    if (!pump.established()) return ::testing::AssertionFailure() << "no key exchange";
    return ::testing::AssertionSuccess();
  }

  static bool queue(uint16_t id, const std::vector<uint8_t>& payload = {}) {
    PacketWriter w(id);
    w.putBytes(payload.data(), payload.size());
    return link().queuePacket(w);
  }
  static bool queueRaw(const std::vector<uint8_t>& bytes) { return queue(kRaw, bytes); }

  static plat::WindowHandle s_window;
  static NetLink* s_link;
};

plat::WindowHandle LinkTest::s_window = nullptr;
NetLink* LinkTest::s_link = nullptr;

TEST_F(LinkTest, ExchangeAndEchoBothWays) {
  ServerProcess srv(closeLink, "");
  Pump pump(link(), s_window);
  EXPECT_EQ(netLink(), &link());
  // Queued before open: the open resets the send buffer and the message is lost.
  PacketWriter lost(kEcho);
  lost.writeUtf8("lost");
  ASSERT_TRUE(link().queuePacket(lost));
  ASSERT_TRUE(link().open(loopback(), srv.port()));
  EXPECT_TRUE(link().connected());
  EXPECT_FALSE(link().writable());
  // Queued while the key exchange runs: leaves, encrypted, once the reply is in.
  PacketWriter early(kEcho);
  early.writeString(u"early \U0001F600 \u0436");
  ASSERT_TRUE(link().queuePacket(early));
  ASSERT_TRUE(pump.established());
  ASSERT_TRUE(queue(kStats));
  ASSERT_TRUE(pump.until([&] { return pump.find(kStatsReply) != nullptr; }));

  int echoes = 0;
  for (const Frame& f : pump.frames) {
    if (f.id != kEchoReply) continue;
    ++echoes;
    PacketReader r(f.bytes.data(), f.bytes.size());
    EXPECT_EQ(r.readString(), u"early \U0001F600 \u0436");
    EXPECT_TRUE(r.atEnd());
  }
  EXPECT_EQ(echoes, 1);
  PacketReader stats(pump.find(kStatsReply)->bytes.data(), pump.find(kStatsReply)->bytes.size());
  EXPECT_EQ(stats.getU32(), 2u);  // the early echo and the stats request
  EXPECT_TRUE(link().connected());
  EXPECT_EQ(link().lastError(), 0);
}

TEST_F(LinkTest, ReplyInPiecesEstablishesAndDecryptsTheTail) {
  ServerProcess srv(closeLink, "--split 600,40");
  Pump pump(link(), s_window);
  ASSERT_TRUE(openTo(srv, pump));
  ASSERT_TRUE(pump.until([&] { return pump.find(kTail) != nullptr; }));
  const Frame* tail = pump.find(kTail);
  EXPECT_EQ(std::string(tail->bytes.begin() + 4, tail->bytes.end()), "tail!!");
}

TEST_F(LinkTest, ReconnectSendsTheSameModulusAndTakesFreshStates) {
  ServerProcess srv(closeLink, "--connections 2");
  Pump pump(link(), s_window);
  std::vector<std::vector<uint8_t>> hellos;
  Rc4State firstRecv{};
  for (int round = 0; round < 2; ++round) {
    pump.frames.clear();
    ASSERT_TRUE(openTo(srv, pump)) << round;
    if (round == 0) firstRecv = link().crypto().receiveState();
    if (round == 1) {
      EXPECT_NE(0, std::memcmp(firstRecv.s, link().crypto().receiveState().s, 256));
    }
    ASSERT_TRUE(queue(kHello));
    ASSERT_TRUE(pump.until([&] { return pump.find(kHelloReply) != nullptr; })) << round;
    const Frame* f = pump.find(kHelloReply);
    hellos.emplace_back(f->bytes.begin() + 4, f->bytes.end());
    link().close(true, 0);
  }
  ASSERT_EQ(hellos[0].size(), 132u);
  EXPECT_EQ(hellos[0], hellos[1]);
  uint8_t n[128];
  bnToBytes(link().crypto().key().n, n);
  EXPECT_EQ(0, std::memcmp(hellos[0].data(), n, 128));
  EXPECT_EQ(hellos[0][127], 0);  // about 1015 bits
  EXPECT_EQ(hellos[0][128], 0x01);  // e = 65537
  EXPECT_EQ(hellos[0][130], 0x01);
}

TEST_F(LinkTest, WouldBlockLeavesBytesInPlaceAndKeepsTheStreamAligned) {
  ServerProcess srv(closeLink, "--rcvbuf 4096");
  Pump pump(link(), s_window);
  ASSERT_TRUE(openTo(srv, pump));
  uint32_t sum = 0, bytes = 0, frames = 0;
  auto account = [&](const uint8_t* f) {
    uint16_t len;
    std::memcpy(&len, f, 2);
    for (int k = 0; k < len; ++k) sum += f[k];
    bytes += len;
    ++frames;
  };
  // The server stops reading for long enough that the frames below fill the socket first.
  // Under ThreadSanitizer encrypting them takes seconds, and a short stall ends before
  // they block.
#if defined(ORV_TSAN)
  constexpr uint32_t kStallMs = 15000;
#else
  constexpr uint32_t kStallMs = 1500;
#endif
  PacketWriter stall(kStall);
  stall.putU32(kStallMs);
  account(stall.start());
  ASSERT_TRUE(link().queuePacket(stall));
  link().flushSend();
  // Big frames until a send would block.
  std::vector<uint8_t> big(60000);
  bool blocked = false;
  for (int k = 0; k < 200 && !blocked; ++k) {
    for (size_t x = 0; x < big.size(); ++x) big[x] = uint8_t(x * 31 + k);
    big[0] = uint8_t(big.size() & 0xFF);
    big[1] = uint8_t(big.size() >> 8);
    big[2] = 1;  // id 1: counted, otherwise ignored by the server
    big[3] = 0;
    account(big.data());
    ASSERT_TRUE(link().queuePacket(big.data()));
    link().flushSend();
    blocked = link().lastError() == plat::kErrWouldBlock;
  }
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(link().writable());
  EXPECT_NE(link().sendCursor(), link().sendEnd());
  // More after the block, until the end of the send buffer is reached: the next frame
  // only fits once the unsent bytes move to the front, and those that are already
  // encrypted must stay encrypted exactly once.
  big[4] = 0xEE;
  const uint8_t* limit = link().sendStart() + NetLink::kBufferSize;
  while (link().sendEnd() + big.size() <= limit) {
    account(big.data());
    ASSERT_TRUE(link().queuePacket(big.data()));
  }
  ASSERT_GT(link().sendCursor(), link().sendStart());
  big[5] = 0xDD;
  account(big.data());
  ASSERT_TRUE(link().queuePacket(big.data()));
  EXPECT_EQ(link().sendCursor(), link().sendStart());
  EXPECT_FALSE(link().connectionLost());
  ASSERT_TRUE(pump.until([&] { return link().sendCursor() == link().sendEnd(); }, 30000));
  PacketWriter ask(kStats);
  account(ask.start());
  ASSERT_TRUE(link().queuePacket(ask));
  ASSERT_TRUE(pump.until([&] { return pump.find(kStatsReply) != nullptr; }, 30000));
  const Frame* f = pump.find(kStatsReply);
  PacketReader r(f->bytes.data(), f->bytes.size());
  EXPECT_EQ(r.getU32(), frames);
  EXPECT_EQ(r.getU32(), bytes);
  EXPECT_EQ(r.getU32(), sum);
}

TEST_F(LinkTest, FullReceiveBufferMovesThePartialFrameAndReadsOn) {
  ServerProcess srv(closeLink, "--timeout 60");
  Pump pump(link(), s_window);
  ASSERT_TRUE(openTo(srv, pump));
  // 1.5 MB of 1000-byte frames: more than the receive buffer holds.
  const uint32_t count = 1500;
  PacketWriter flood(kFlood);
  flood.putU32(count).putU16(996);
  ASSERT_TRUE(link().queuePacket(flood));
  // Nobody takes frames for a while: the buffer fills up to its last byte.
  const uint8_t* limit = link().receiveStart() + NetLink::kBufferSize;
  const uint32_t start = plat::tickCount();
  while (link().receiveWrite() != limit && plat::tickCount() - start < 20000) {
    plat::Message m;
    while (plat::peekMessage(m, s_window, NetLink::kSocketMessage, NetLink::kSocketMessage))
      link().onSocketEvent(m.wParam, m.lParam);
    link().flushSend();
    plat::waitMessage(5);
  }
  ASSERT_EQ(link().receiveWrite(), limit);
  // Now frames are taken again; a partial frame is left at the end each time.
  ASSERT_TRUE(pump.until([&] { return pump.frames.size() >= count; }, 30000))
      << pump.frames.size();
  EXPECT_EQ(pump.frames.size(), count);
  for (const Frame& f : pump.frames) {
    ASSERT_EQ(f.id, kFloodItem);
    ASSERT_EQ(f.bytes.size(), 1000u);
    for (size_t k = 4; k < f.bytes.size(); ++k) ASSERT_EQ(f.bytes[k], uint8_t(k - 4)) << k;
  }
  EXPECT_FALSE(link().connectionLost());
}

TEST_F(LinkTest, LagQueueKeepsOrderAndWaitsForTheClock) {
  uint32_t now = 1000;
  link().setFrameClock([&] { return now; });
  link().setLag(100);
  auto frame = [](uint16_t id) {
    PacketWriter w(id);
    w.putU32(id);
    return std::vector<uint8_t>(w.start(), w.start() + w.length());
  };
  ASSERT_TRUE(queue(1, {1, 0, 0, 0}));
  now = 1050;
  ASSERT_TRUE(queue(2, {2, 0, 0, 0}));
  ASSERT_TRUE(queue(3, {3, 0, 0, 0}));
  EXPECT_EQ(link().lagQueueSize(), 3u);
  auto sent = [&] { return std::vector<uint8_t>(link().sendCursor(), link().sendEnd()); };
  now = 1099;
  link().flushSend();
  EXPECT_TRUE(sent().empty());
  now = 1100;
  link().flushSend();
  EXPECT_EQ(sent(), frame(1));
  now = 1149;
  link().flushSend();
  EXPECT_EQ(link().lagQueueSize(), 2u);
  now = 1150;
  link().flushSend();
  std::vector<uint8_t> all = frame(1);
  for (uint16_t id : {2, 3}) {
    const std::vector<uint8_t> f = frame(id);
    all.insert(all.end(), f.begin(), f.end());
  }
  EXPECT_EQ(sent(), all);
  EXPECT_EQ(link().lagQueueSize(), 0u);
  // A close drops what is still delayed.
  ASSERT_TRUE(queue(4));
  link().close(true, 0);
  EXPECT_EQ(link().lagQueueSize(), 0u);
}

TEST_F(LinkTest, SendBufferOverflowEndsTheConnection) {
  ServerProcess srv(closeLink, "");
  Pump pump(link(), s_window);
  ASSERT_TRUE(openTo(srv, pump));
  std::vector<uint8_t> payload(2000, 0x42);
  int taken = 0;
  while (queue(1, payload)) ++taken;
  EXPECT_EQ(taken, int(NetLink::kBufferSize / 2004));
  EXPECT_TRUE(link().connectionLost());
  EXPECT_TRUE(link().connected());
  EXPECT_EQ(link().closeReason(), LinkCloseReason::SendOverflow);
  // Later messages are refused without touching anything.
  EXPECT_FALSE(queue(1, payload));
  link().close(true, 0);
  EXPECT_FALSE(link().connected());
}

TEST_F(LinkTest, FrameLengthsBelowFourCloseTheLink) {
  ServerProcess srv(closeLink, "--connections 4");
  for (uint8_t len = 0; len < 4; ++len) {
    Pump pump(link(), s_window);
    ASSERT_TRUE(openTo(srv, pump)) << int(len);
    ASSERT_TRUE(queueRaw({6, 0, 9, 0, 1, 2, len, 0, 7, 0}));  // a good frame, then the bad one
    ASSERT_TRUE(pump.until([&] { return link().connectionLost(); })) << int(len);
    EXPECT_EQ(link().closeReason(), LinkCloseReason::ProtocolError);
    EXPECT_EQ(pump.corrupt, 1);
    ASSERT_EQ(pump.frames.size(), 1u);
    EXPECT_EQ(pump.frames[0].id, 9);
    EXPECT_EQ(link().receiveRead(), link().receiveWrite());
    link().close(true, 0);
  }
}

TEST_F(LinkTest, MalformedFramesNeitherCrashNorStallTheLink) {
  ServerProcess srv(closeLink, "");
  Pump pump(link(), s_window);
  ASSERT_TRUE(openTo(srv, pump));
  // A string whose count runs past its frame, a huge list count, a string without its
  // bytes, then a good frame.
  ASSERT_TRUE(queueRaw({8, 0, 50, 0, 0xFF, 0xFF, 'a', 'b',            //
                        10, 0, 51, 0, 0x60, 0xEA, 1, 0, 2, 0,         //
                        6, 0, 52, 0, 5, 0,                            //
                        6, 0, 53, 0, 1, 0}));
  ASSERT_TRUE(pump.until([&] { return pump.find(53) != nullptr; }));
  for (const Frame& f : pump.frames) {
    PacketReader r(f.bytes.data(), f.bytes.size());
    if (f.id == 50 || f.id == 52) {
      EXPECT_EQ(r.readString(), u"");
      EXPECT_TRUE(r.failed());
    } else if (f.id == 51) {
      const uint16_t count = r.getU16();
      EXPECT_EQ(count, 60000);
      uint32_t total = 0;
      for (int k = 0; k < count && !r.failed(); ++k) total += r.getU16();
      EXPECT_EQ(total, 3u);
      EXPECT_TRUE(r.failed());
    }
  }
  EXPECT_FALSE(link().connectionLost());
  ASSERT_TRUE(queue(kEcho, {1, 0, 0}));
  EXPECT_TRUE(pump.until([&] { return pump.find(kEchoReply) != nullptr; }));
}

TEST_F(LinkTest, ServerCloseIsReportedAndWholeFramesStayReadable) {
  ServerProcess srv(closeLink, "");
  Pump pump(link(), s_window);
  ASSERT_TRUE(openTo(srv, pump));
  // A whole frame, then a header promising more than ever comes, then the close.
  ASSERT_TRUE(queueRaw({6, 0, 9, 0, 1, 2, 0xE8, 0x03, 9, 0, 1, 2, 3}));
  ASSERT_TRUE(queue(kClose));
  ASSERT_TRUE(pump.until([&] { return link().connectionLost(); }));
  EXPECT_EQ(link().closeReason(), LinkCloseReason::Peer);
  EXPECT_EQ(link().lastError(), 0);
  pump.round();
  ASSERT_EQ(pump.frames.size(), 1u);
  EXPECT_EQ(pump.frames[0].id, 9);
  EXPECT_EQ(link().receiveWrite() - link().receiveRead(), 7);  // the partial frame waits
  // The session's own close clears the state.
  link().close(true, 0);
  EXPECT_FALSE(link().connected());
  EXPECT_FALSE(link().connectionLost());
}

TEST_F(LinkTest, MalformedRepliesCloseTheLink) {
  for (const char* mode : {"bad-count", "short"}) {
    ServerProcess srv(closeLink, std::string("--reply ") + mode);
    Pump pump(link(), s_window);
    ASSERT_NE(srv.port(), 0);
    ASSERT_TRUE(link().open(loopback(), srv.port()));
    ASSERT_TRUE(pump.until([&] { return link().connectionLost(); })) << mode;
    EXPECT_EQ(link().closeReason(), LinkCloseReason::BadReply) << mode;
    EXPECT_NE(link().crypto().handshakeState(), uint32_t(CCrypto::kEstablished)) << mode;
    link().close(true, 0);
  }
}

TEST_F(LinkTest, RefusedConnectionReportsItsError) {
  // A port nobody listens on.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = loopback();
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(s);
  Pump pump(link(), s_window);
  ASSERT_TRUE(link().open(loopback(), ntohs(sa.sin_port)));
  ASSERT_TRUE(pump.until([&] { return link().lastError() != 0; }));
  EXPECT_EQ(link().lastError(), plat::kErrConnRefused);
  EXPECT_FALSE(link().writable());
  EXPECT_EQ(std::u16string(socketErrorText(plat::kErrConnRefused)), u"Connection refused");
}

TEST_F(LinkTest, NotificationsOfOtherSocketsAreIgnored) {
  ServerProcess srv(closeLink, "--connections 2");
  Pump pump(link(), s_window);
  ASSERT_TRUE(openTo(srv, pump));
  const plat::SocketHandle first = link().socket();
  // A close for some other socket changes nothing.
  link().onSocketEvent(uintptr_t(first + 100), plat::makeSelectParam(plat::FD_CLOSE, 0));
  EXPECT_FALSE(link().connectionLost());
  // A close of the first socket still waiting in the queue when the link opens again
  // (a login attempt that timed out) never reaches the new socket, even when the
  // system hands out the same number.
  plat::postMessage(s_window, NetLink::kSocketMessage, uintptr_t(first),
                    plat::makeSelectParam(plat::FD_CLOSE, 0));
  ASSERT_TRUE(link().open(loopback(), srv.port()));
  ASSERT_TRUE(pump.established());
  EXPECT_FALSE(link().connectionLost());
  ASSERT_TRUE(queue(kEcho, {1, 0, 0}));
  EXPECT_TRUE(pump.until([&] { return pump.find(kEchoReply) != nullptr; }));
}

// The entries that session tests drive the link with, without a socket.
TEST_F(LinkTest, TestEntriesFeedFramesAndLoseTheConnection) {
  const uint8_t bytes[] = {6, 0, 9, 0, 1, 2, 5, 0, 7};
  ASSERT_TRUE(link().testAppendReceived(bytes, sizeof bytes));
  PacketReader r;
  ASSERT_EQ(link().takeFrame(r), FrameStatus::Frame);
  EXPECT_EQ(r.id(), 9);
  EXPECT_EQ(r.getU16(), 0x0201);
  EXPECT_EQ(link().takeFrame(r), FrameStatus::Incomplete);  // the partial frame waits
  std::vector<uint8_t> tooMany(NetLink::kBufferSize, 0);
  EXPECT_FALSE(link().testAppendReceived(tooMany.data(), tooMany.size()));
  link().testLoseConnection(LinkCloseReason::Peer);
  EXPECT_TRUE(link().connectionLost());
  EXPECT_EQ(link().closeReason(), LinkCloseReason::Peer);
  EXPECT_EQ(link().receiveWrite() - link().receiveRead(), 3);  // kept readable
  link().close(true, 0);
  EXPECT_FALSE(link().connectionLost());
}

TEST_F(LinkTest, ResolveUsesDottedTextAsItIs) {
  int lookups = 0;
  auto lookupBack = test_support::Install(plat::setHostLookup, [&](std::string_view name) -> uint32_t {
    ++lookups;
    return name == "game.test" ? plat::parseIPv4("10.1.2.3") : plat::kAddrNone;
  });
  EXPECT_EQ(link().resolve("127.0.0.1"), loopback());
  EXPECT_EQ(lookups, 0);
  EXPECT_EQ(link().resolve("game.test"), plat::parseIPv4("10.1.2.3"));
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(link().resolve("nowhere.test"), 0xFFFFFFFFu);
  EXPECT_EQ(link().lastError(), plat::kErrHostNotFound);
  EXPECT_FALSE(link().connect("nowhere.test", 1));
  EXPECT_EQ(link().lastError(), plat::kErrHostNotFound);
  EXPECT_EQ(link().socket(), plat::kInvalidSocket);
}

TEST(SocketErrorText, SystemTextsOrUnknown) {
  struct Case {
    int code;
    std::u16string text;
  } cases[] = {
      {plat::kErrConnRefused, u"Connection refused"},
      {plat::kErrWouldBlock, u"Resource temporarily unavailable"},
      {plat::kErrConnReset, u"Connection reset by peer"},
      {12345, u"Unknown error."},
      {0, u"Unknown error."},
  };
  for (const Case& c : cases) EXPECT_EQ(std::u16string(socketErrorText(c.code)), c.text) << c.code;
  const char16_t* a = socketErrorText(plat::kErrTimedOut);
  socketErrorText(plat::kErrConnRefused);
  EXPECT_EQ(std::u16string(a), u"Connection refused");  // one buffer, overwritten
}

}  // namespace
