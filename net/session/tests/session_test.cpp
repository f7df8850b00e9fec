// The session's state machine, pings and traffic, delayed queues and reset, over the link
// fixture and the fake clocks.
#include <cstring>
#include <thread>
#include <mutex>
#include <chrono>
#include <atomic>

#include "app/config/prm.h"
#include "net/link/tests/loopback_listener.h"
#include "core/util/format.h"
#include "net/link/message_ids.h"
#include "net/link/tests/netlink_access.h"
#include "platform/clipboard.h"
#include "platform/socket.h"
#include "render/device/render_device.h"
#include "session_fixture.h"
#include "platform/tests/scoped_restore.h"

using namespace session_test;

namespace {

std::uint32_t u32At(const std::vector<std::uint8_t>& b, size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::vector<std::uint16_t> ids(const std::vector<Frame>& frames) {
  std::vector<std::uint16_t> out;
  for (const Frame& f : frames) out.push_back(f.id);
  return out;
}

TEST_F(SessionTest, ConstructionPublishesTheSessionAndReadsTheModelParameters) {
  EXPECT_EQ(currentClient(), client.get());
  EXPECT_EQ(models.loads, 1);
  EXPECT_EQ(client->state, ClientState::Start);
  EXPECT_EQ(client->messageType, 768u);
  EXPECT_EQ(client->lastChannel, 768u);
  client.reset();
  EXPECT_EQ(currentClient(), nullptr);
}

// The game parameters' "connectionDelay" holds every sent message back by that many
// milliseconds of the frame clock (the system clock's advance alone sends nothing), and
// the held messages leave in the order they were sent.
TEST_F(SessionTest, ConnectionDelayHoldsSentMessagesOnTheFrameClock) {
  const int saved = prm().connectionDelay;
  prm().connectionDelay = 200;
  client.reset();
  client = std::make_unique<Client>(s_window, linkKey());
  prm().connectionDelay = saved;
  EXPECT_EQ(client->link.lag(), 200);
  sent();
  const auto queue = [this](std::uint16_t id) {
    PacketWriter message(id);
    message.putU32(id);
    ASSERT_TRUE(client->link.queuePacket(message));
  };
  const auto ids = [this] {
    client->link.flushSend();
    std::vector<std::uint16_t> out;
    for (const Frame& f : sent()) out.push_back(f.id);
    return out;
  };
  queue(501);
  advance(100);
  queue(502);
  EXPECT_EQ(ids(), std::vector<std::uint16_t>{});
  clock_.advanceMs(1000);  // the system clock only
  EXPECT_EQ(ids(), std::vector<std::uint16_t>{});
  UpdateGameClock(0.05f);
  EXPECT_EQ(ids(), std::vector<std::uint16_t>{});
  UpdateGameClock(0.05f);  // 200 ms after the first
  EXPECT_EQ(ids(), std::vector<std::uint16_t>{501});
  advance(100);
  EXPECT_EQ(ids(), std::vector<std::uint16_t>{502});
  EXPECT_EQ(client->link.lagQueueSize(), 0u);
}

TEST_F(SessionTest, StartDecidesBetweenAgreementLoginAndConnect) {
  auto lookupBack = test_support::Install(plat::setHostLookup, [](std::string_view) { return plat::kAddrNone; });
  struct Case {
    const char* what;
    int protocol;
    bool autoConnect;
    const char* host;
    const char16_t* login;
    ClientState state;
    const char* window;  // the window created, or ""
    bool checksProtocol;
  } cases[] = {
      {"agreement first", 109, true, "game.test", u"me", ClientState::Start, "licence", false},
      {"no auto connect", 110, false, "game.test", u"me", ClientState::Login, "login", false},
      {"empty login", 110, true, "game.test", u"", ClientState::Login, "login", false},
      {"empty host", 110, true, "", u"me", ClientState::Login, "login", false},
      // The test host does not resolve: the check is queued, and the lookup's error shows.
      {"connect", 110, true, "game.test", u"me", ClientState::Error, "error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client.reset();
    windows.created.clear();
    Config& config = Config::global();
    config.protocolVersion = c.protocol;
    config.connectHost = c.host;
    config.login = c.login;
    client = std::make_unique<Client>(s_window, linkKey());
    sent();
    client->autoConnect = c.autoConnect;
    client->quant();
    EXPECT_EQ(client->state, c.state);
    std::vector<Frame> frames = sent();
    if (*c.window) { EXPECT_NE(client->findForm(c.window), nullptr); }
    if (c.checksProtocol) {
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames[0].id, CQ_CHECK_PROTOCOL);
      ASSERT_EQ(frames[0].payload.size(), 8u);
      EXPECT_EQ(u32At(frames[0].payload, 0) - u32At(frames[0].payload, 4), 110u);
      EXPECT_EQ(u32At(frames[0].payload, 4), plat::multimediaTime());
      EXPECT_EQ(errorText(), std::u16string(socketErrorText(plat::kErrHostNotFound)) + u"\nCode: 11001");
    } else {
      for (const Frame& f : frames) EXPECT_NE(f.id, CQ_CHECK_PROTOCOL);
    }
  }
}

TEST_F(SessionTest, SocketErrorsShowTheirTextOnce) {
  std::u16string other = socketErrorText(plat::kErrConnReset);
  std::erase(other, u'\r');
  struct Case {
    int code;
    std::u16string shown;  // empty: nothing shown
  } cases[] = {
      {0, u""},
      {plat::kErrWouldBlock, u""},
      {plat::kErrConnRefused, u"Сервер не найден\nCode: 10061"},
      {plat::kErrConnReset, other + u"\nCode: 10054"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    client->state = ClientState::Connecting;
    client->link.setLastError(c.code);
    client->quant();
    if (c.shown.empty()) {
      EXPECT_EQ(client->heldForm(kHeldError, true), nullptr);
      EXPECT_EQ(client->state, ClientState::Connecting);
    } else {
      EXPECT_EQ(errorText(), c.shown);
      EXPECT_EQ(client->state, ClientState::Error);
      EXPECT_EQ(client->link.lastError(), 0);  // the reset's close cleared it
      EXPECT_FALSE(client->autoConnect);
    }
    client->showLogin();
  }
}

TEST_F(SessionTest, ClosedLinkIsReportedAfterThePendingMessagesAndOnlyWhileConnected) {
  const std::u16string closed = u"Соединение с сервером закрыто";
  for (ClientState state : {ClientState::Login, ClientState::Connecting, ClientState::InGame}) {
    SCOPED_TRACE(static_cast<int>(state));
    client->showLogin();
    client->state = state;
    receive(1003, {20, 0, 0, 0});  // an id without a case
    client->link.testLoseConnection(LinkCloseReason::Peer);
    client->quant();  // the whole message goes to the dispatch first
    EXPECT_EQ(client->heldForm(kHeldError, true), nullptr);
    EXPECT_EQ(client->link.receiveWrite(), client->link.receiveRead());
    client->quant();
    if (state == ClientState::Login) {
      EXPECT_EQ(client->heldForm(kHeldError, true), nullptr);
      EXPECT_EQ(client->state, ClientState::Login);
      continue;
    }
    EXPECT_EQ(errorText(), closed);
    EXPECT_EQ(client->state, ClientState::Error);
    const size_t before = windows.created.size();
    client->quant();
    EXPECT_EQ(windows.created.size(), before);  // shown once: the reset closed the link
  }
}

TEST_F(SessionTest, ErrorWindowButtonsAndNoTrafficWhileItIsOpen) {
  client->state = ClientState::Connecting;
  client->showError(u"bad\nthing");
  Form* error = client->heldForm(kHeldError, false);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(errorText(), u"bad\nthing");
  receive(SA_ERROR, {1, 0, 0, 0});
  client->state = ClientState::InGame;  // a state that would ping
  click(error, "copy");
  client->quant();
  EXPECT_EQ(plat::clipboardGetText().value_or(u""), u"bad\nthing");
  EXPECT_TRUE(sent().empty());                                       // no ping
  EXPECT_NE(client->link.receiveWrite(), client->link.receiveRead());  // no dispatch
  client->showError(nullptr);  // the reset closed the old error window
  EXPECT_EQ(errorText(), u"Unknown error");
  click(client->heldForm(kHeldError, false), "ok");
  client->quant();
  EXPECT_EQ(client->state, ClientState::Login);
  EXPECT_EQ(client->heldForm(kHeldError, true), nullptr);
  ASSERT_NE(client->findForm("login"), nullptr);
}

TEST_F(SessionTest, PingsEveryTenSecondsInTheConnectedStatesOnly) {
  framesPerSecond = 59.9f;
  client->echoRoundTrip.add(-25.0f);  // average -2.5
  client->pingRoundTrip.add(99.0f);   // 9.9
  for (ClientState state : {ClientState::Start, ClientState::Login, ClientState::Error}) {
    client->state = state;
    client->autoConnect = false;
    Config::global().protocolVersion = 1;  // Start stays in Start (the agreement opens)
    client->quant();
    client->state = state;
    client->quant();
    for (const Frame& f : sent()) EXPECT_NE(f.id, CQ_CONNECT_PING) << static_cast<int>(state);
    client->showLogin();
  }
  std::unique_ptr<FakeEntity> keep;
  for (ClientState state : {ClientState::Connecting, ClientState::InGame}) {
    SCOPED_TRACE(static_cast<int>(state));
    client->state = state;
    client->keepAlive.forget();
    sent();
    client->quant();
    std::vector<Frame> frames = sent();
    const bool withPlayer = state == ClientState::InGame;
    ASSERT_EQ(ids(frames), withPlayer ? (std::vector<std::uint16_t>{CQ_CONNECT_PING, 244})
                                      : (std::vector<std::uint16_t>{CQ_CONNECT_PING}));
    const std::vector<std::uint8_t>& p = frames[0].payload;
    ASSERT_EQ(p.size(), 28u);
    std::uint64_t ms = 0;
    std::memcpy(&ms, p.data(), 8);
    EXPECT_EQ(static_cast<std::int64_t>(ms), TimeMs());
    EXPECT_EQ(static_cast<std::int32_t>(u32At(p, 8)), 59);
    EXPECT_EQ(static_cast<std::int32_t>(u32At(p, 12)), -2);  // toward zero
    EXPECT_EQ(static_cast<std::int32_t>(u32At(p, 16)), 9);
    advance(9999);
    client->quant();
    for (const Frame& f : sent()) EXPECT_NE(f.id, CQ_CONNECT_PING);
    advance(1);
    client->quant();
    EXPECT_EQ(sent().front().id, CQ_CONNECT_PING);
    if (!withPlayer) {
      auto* player = new FakeEntity(5);
      client->setPlayer(player);
    }
  }
  framesPerSecond = 0;
}

// The ping is due every 10 s of the wall clock: frames of 2 s, whose frame clock moves a
// quarter of a second each, still send it every fifth frame.
TEST_F(SessionTest, PingsEveryTenSecondsOfTheWallClockHoweverSlowTheFrames) {
  client->state = ClientState::Connecting;
  client->quant();
  ASSERT_EQ(ids(sent()), std::vector<std::uint16_t>{CQ_CONNECT_PING});
  std::vector<int> pingFrames;
  for (int frame = 1; frame <= 10; ++frame) {
    clock_.advanceMs(2000);
    UpdateGameClock(0.25f);
    client->quant();
    for (const Frame& f : sent())
      if (f.id == CQ_CONNECT_PING) pingFrames.push_back(frame);
  }
  EXPECT_EQ(pingFrames, (std::vector<int>{5, 10}));
}

// While the main loop stands (no frame at all), the keep-alive's look sends the ping once
// it is a second overdue, with the last frame's figures and the time it goes out, and
// the echo right behind it while the player's entity exists (none once the last frame had
// no player); the main loop's next ping is then due 10 s after that one. Nothing is sent
// outside the connected states.
TEST_F(SessionTest, AnOverduePingGoesOutWithoutTheMainLoop) {
  framesPerSecond = 1.5f;
  client->pingRoundTrip.add(70.0f);  // average 7
  client->setPlayer(new FakeEntity(5));
  client->state = ClientState::InGame;
  client->quant();
  ASSERT_EQ(ids(sent()), (std::vector<std::uint16_t>{CQ_CONNECT_PING, SA_ECHO_TEST_0}));
  clock_.advanceMs(KeepAlive::kPeriodMs + KeepAlive::kGraceMs - 1);
  EXPECT_FALSE(client->keepAlive.sendOverdue());
  EXPECT_TRUE(sent().empty());
  clock_.advanceMs(1);
  EXPECT_TRUE(client->keepAlive.sendOverdue());
  std::vector<Frame> frames = sent();
  ASSERT_EQ(ids(frames), (std::vector<std::uint16_t>{CQ_CONNECT_PING, SA_ECHO_TEST_0}));
  const std::vector<std::uint8_t>& p = frames[0].payload;
  ASSERT_EQ(p.size(), 28u);
  std::uint64_t ms = 0;
  std::memcpy(&ms, p.data(), 8);
  EXPECT_EQ(static_cast<std::int64_t>(ms), TimeMs());
  EXPECT_EQ(static_cast<std::int32_t>(u32At(p, 8)), 1);
  EXPECT_EQ(static_cast<std::int32_t>(u32At(p, 16)), 7);
  ASSERT_EQ(frames[1].payload.size(), 8u);
  std::memcpy(&ms, frames[1].payload.data(), 8);
  EXPECT_EQ(static_cast<std::int64_t>(ms), TimeMs());
  EXPECT_FALSE(client->keepAlive.sendOverdue()) << "one ping per period";

  clock_.advanceMs(KeepAlive::kPeriodMs - 1);
  client->quant();
  for (const Frame& f : sent()) EXPECT_NE(f.id, CQ_CONNECT_PING);
  clock_.advanceMs(1);
  client->quant();
  EXPECT_EQ(ids(sent()).front(), CQ_CONNECT_PING);

  // Without the player's entity the overdue ping goes alone.
  client->setPlayer(nullptr);
  client->quant();
  sent();
  clock_.advanceMs(KeepAlive::kPeriodMs + KeepAlive::kGraceMs);
  EXPECT_TRUE(client->keepAlive.sendOverdue());
  EXPECT_EQ(ids(sent()), std::vector<std::uint16_t>{CQ_CONNECT_PING});

  client->showLogin();
  client->quant();
  sent();
  clock_.advanceMs(10 * KeepAlive::kPeriodMs);
  EXPECT_FALSE(client->keepAlive.sendOverdue());
  EXPECT_TRUE(sent().empty());
  framesPerSecond = 0;
}

// The keep-alive's own thread sends the overdue ping while nothing else runs the link.
TEST_F(SessionTest, TheKeepAliveThreadSendsTheOverduePing) {
  std::atomic<std::int64_t> now{0};
  std::mutex seenLock;
  std::vector<std::uint16_t> seen;
  NetLinkTestAccess::observeQueued(client->link, [&](const std::uint8_t* frame, std::uint16_t) {
    const std::lock_guard<std::mutex> hold(seenLock);
    seen.push_back(static_cast<std::uint16_t>(frame[2] | frame[3] << 8));
  });
  {
    KeepAlive keeper(client->link, [&] { return now.load(); });
    std::int64_t at = 0;
    ASSERT_TRUE(keeper.frame(true, false, KeepAlive::Figures{}, at));
    ASSERT_TRUE(keeper.start());
    now = KeepAlive::kPeriodMs + KeepAlive::kGraceMs;
    bool sentOne = false;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !sentOne && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::lock_guard<std::mutex> hold(seenLock);
      sentOne = !seen.empty();
    }
    keeper.stop();
  }
  NetLinkTestAccess::observeQueued(client->link, nullptr);
  EXPECT_EQ(seen, std::vector<std::uint16_t>{CQ_CONNECT_PING});
}

TEST(RunningAverage, CountsTheInitialZerosAndWrapsAtTen) {
  struct Case {
    std::vector<float> values;
    float average;
  } cases[] = {
      {{}, 0.0f},
      {{10}, 1.0f},
      {{10, 20}, 3.0f},
      {{10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 10.0f},
      {{10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 30}, 12.0f},  // the first 10 replaced
  };
  for (const Case& c : cases) {
    RunningAverage a;
    for (float v : c.values) a.add(v);
    EXPECT_NEAR(a.average, c.average, 1e-4f) << c.values.size();
  }
  RunningAverage a;
  a.add(5);
  EXPECT_EQ(a.index, 1);
  EXPECT_FLOAT_EQ(a.samples[1], 0.5f);  // stored divided by N
}

TEST_F(SessionTest, RateSamplesDivideByTheElapsedSeconds) {
  client->state = ClientState::Login;
  traffic().lastRateSample = TimeMs();
  traffic().receivedBytes = 2500;
  advance(1000);
  client->quant();  // 1000 ms is not more than a second: no sample
  EXPECT_EQ(client->receivedRate.average, 0.0f);
  advance(1500);
  client->quant();
  EXPECT_NEAR(client->receivedRate.average, 100.0f, 1e-3f);  // 2500 / 2.5 s, one of ten samples
  EXPECT_EQ(traffic().receivedBytes, 0);
  EXPECT_EQ(traffic().lastRateSample, TimeMs());
  traffic().lastRateSample = TimeMs() + 5000;  // a clock that went back counts nothing
  traffic().receivedBytes = 100;
  advance(2000);
  client->quant();
  EXPECT_EQ(traffic().receivedBytes, 100);
}

TEST_F(SessionTest, DelayedInsertsAndRemovals) {
  std::vector<std::string> log;
  FakeLocation location;
  holder.held = &location;
  client->state = ClientState::Login;
  FakeEntity source(50, &log);
  auto* never = new FakeEntity(1, &log);
  auto* due = new FakeEntity(3, &log);
  client->delayedInsert(3).entity = due;
  client->delayedInsert(3).source = &source;
  client->delayedInsert(3).due = 100;
  client->delayedInsert(1).entity = never;  // due -1
  client->delayedInsert(2).due = 0;         // no entity yet
  ASSERT_EQ(client->delayedInserts.size(), 3u);
  EXPECT_EQ(client->delayedInserts[1].id, 2u);  // kept by id
  // The location let go of the leaving ones: their entries destroy them.
  auto* gone = new FakeEntity(9, &log);
  auto* later = new FakeEntity(10, &log);
  {
    FakeEntity vanished(8, &log);
    client->delayedRemovals.push_back({50, SafePtr<SessionEntity>(&vanished)});
  }
  client->delayedRemovals.push_back({60, SafePtr<SessionEntity>(gone)});
  client->delayedRemovals.push_back({-1, SafePtr<SessionEntity>(later)});
  client->delayedRemovals.push_back({0, SafePtr<SessionEntity>(later)});  // behind a -1
  advance(99);
  client->quant();
  EXPECT_EQ(log, (std::vector<std::string>{"destroy:9"}));  // the vanished one skipped
  EXPECT_TRUE(location.log.empty());                        // nothing asked of the location
  advance(1);
  client->quant();
  EXPECT_EQ(location.log, (std::vector<std::string>{"add:3"}));
  EXPECT_TRUE(due->flags & kEntityShown);
  EXPECT_EQ(due->emergedFrom.m[3][0], 50.0f);  // the source's placement
  EXPECT_EQ(due->emergeSeconds, prm().birthBlendPoseTime);
  ASSERT_EQ(client->delayedInserts.size(), 2u);
  EXPECT_EQ(client->delayedInserts[0].id, 1u);
  EXPECT_EQ(client->delayedInserts[1].id, 2u);
  EXPECT_EQ(client->delayedRemovals.size(), 2u);  // only the front is examined
  delete due;                                     // the fake location does not own it
  holder.held = nullptr;
  client->closeForms(0);
  // The waiting entity and the one still leaving go with the queues (once each).
  EXPECT_EQ(log, (std::vector<std::string>{"destroy:9", "emerge:3", "destroy:1", "destroy:10"}));
  EXPECT_TRUE(client->delayedInserts.empty());
  EXPECT_TRUE(client->delayedRemovals.empty());
}

TEST_F(SessionTest, ResetWithoutSocketClosesEverythingWithoutPause) {
  FakeLocation location;
  holder.held = &location;
  client->echoDeadline = 500;
  client->chatInputOpen = true;
  app_state().flags &= ~kAppInterfaceVisible;
  ui().root.setVisible(false);
  client->showLogin();
  sent();
  EXPECT_EQ(holder.drops, 1);
  EXPECT_EQ(client->echoDeadline, -1);
  EXPECT_FALSE(client->chatInputOpen);
  EXPECT_TRUE(app_state().flags & kAppInterfaceVisible);
  EXPECT_FALSE(ui().root.flags & Control::hidden);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(client->findForm("login")->name.view(), "login");
  client->reset();
  EXPECT_EQ(client->findForm("login"), nullptr);  // escape level 0 closes at level 0
}

TEST_F(SessionTest, ResetWithSocketQueuesTheCloseAndPauses) {
  // A listening socket of this machine: the link connects, and the reset says goodbye.
  linktest::LoopbackListener listener;
  ASSERT_NE(listener.port(), 0);
  ASSERT_TRUE(client->link.open(plat::parseIPv4("127.0.0.1"), listener.port()));
  sent();
  client->reset();
  EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{1000}));
  std::vector<Frame> frames = sent();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().id, CQ_LOGIN_CLOSE);
  EXPECT_TRUE(frames.back().payload.empty());
  EXPECT_FALSE(client->link.connected());
}

TEST_F(SessionTest, FindEntityNeedsThePlayer) {
  FakeLocation location;
  holder.held = &location;
  FakeEntity other(77);
  location.objects[77] = &other;
  for (std::uint32_t id : {0u, 5u, 77u}) EXPECT_EQ(client->findEntity(id), nullptr) << id;
  auto* player = new FakeEntity(5);
  client->setPlayer(player);
  EXPECT_EQ(client->findEntity(5), player);
  EXPECT_EQ(client->findEntity(77), &other);
  EXPECT_EQ(client->findEntity(78), nullptr);
  EXPECT_EQ(client->playerModel(), player);
}

TEST_F(SessionTest, PremiumComparesWithTheWallClock) {
  clock_.setUnixTime(1000);
  client->premiumEnd = 1001;
  EXPECT_TRUE(client->isPremium());
  client->premiumEnd = 1000;
  EXPECT_FALSE(client->isPremium());
}

TEST_F(SessionTest, ChangeCharQueuesTheRequest) {
  sent();
  client->changeChar();
  std::vector<Frame> frames = sent();
  ASSERT_EQ(ids(frames), (std::vector<std::uint16_t>{CQ_CHANGE_CHAR}));
  EXPECT_TRUE(frames[0].payload.empty());
  EXPECT_TRUE(client->changingCharacter);
}

}  // namespace
