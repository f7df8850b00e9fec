/*
 * Drives the server selection window through the login fixture's client. Each list test describes
 * a server list as a PlaceInfo, delivers its bytes as SA_PLACE_INFO and runs frames, since the
 * window acts on the list and on clicks as frames pass. The results are read from the window's
 * rows and scanPosition, from the link's socket and peer, and from the global Config. Timing
 * checks count fixed frame steps, so the pause and wait settings show up as exact milliseconds. A
 * successful connection is seen by the window being destroyed, which clears a SafePtr held on it.
 */
#include "net/login/select_server_form.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "app/config/prm.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/skin/picture_box.h"
#include "interface/text/markup.h"
#include "net/login/tests/login_fixture.h"

namespace login_test {
namespace {

// The contents of one SA_PLACE_INFO message in editable form. Worlds, loads, servers and counts
// are separate lists joined by world id, so a test can leave a world without a server or a count
// simply by omitting its entry.
struct PlaceInfo {
  struct Server {
    std::uint32_t address;
    std::uint16_t port, world, order;
  };
  std::vector<std::pair<std::uint16_t, std::string>> worlds;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> loads;
  std::vector<Server> servers;
  std::uint32_t preferred = 0;
  std::uint16_t lastWorld = 0;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> counts;

  // Writes the message in wire order, each list preceded by its u16 length. The literal zeros fill
  // fields that no test varies; they must keep their widths, because everything after them is
  // found by position.
  std::vector<std::uint8_t> bytes() const {
    Bytes b;
    b.u8(0).u16(static_cast<std::uint16_t>(worlds.size()));
    for (const auto& [id, name] : worlds) b.u16(id).u8(0).str(name);
    b.u16(static_cast<std::uint16_t>(loads.size()));
    for (const auto& [id, load] : loads) b.u16(id).u16(load);
    b.u16(static_cast<std::uint16_t>(servers.size()));
    for (const Server& s : servers) b.u32(s.address).u16(s.port).u16(s.world).u16(s.order);
    b.u32(preferred).u8(0).u32(0).u64(0).u32(0).u16(lastWorld).u64(0);
    b.u16(static_cast<std::uint16_t>(counts.size()));
    for (const auto& [id, count] : counts) b.u16(id).u16(count);
    return b.b;
  }
};

// 127.0.0.n as the wire carries it.
constexpr std::uint32_t loopback(int n) { return 0x7f | (static_cast<std::uint32_t>(n) << 24); }

class SelectServerTest : public LoginTest {
 protected:
  // The cast gives null when the client returns no window or one of another type.
  SelectServerForm* open(bool interactive) {
    return dynamic_cast<SelectServerForm*>(client->openSelectServer(interactive));
  }
  ListBox* list(SelectServerForm* window) { return window->getChild<ListBox>("list"); }
  // Collects the rows in display order by following the sibling chain. The pointers are borrowed
  // from the list and must be fetched again once it has been rebuilt.
  std::vector<Control*> rows(SelectServerForm* window) {
    std::vector<Control*> out;
    for (Control* c = list(window)->container->firstChild(); c; c = c->nextSibling()) out.push_back(c);
    return out;
  }
  // Runs frames of the step until the link's socket changes; the time it took.
  int untilSocketChange(int stepMs, int limitMs) {
    const int before = client->link.socket();
    // The peer's port is compared as well as the socket, because the system may give a new socket
    // the number of the one just closed. The time returned is a multiple of stepMs, and -1 means
    // that the limit passed without a change.
    const int peer = peerPort();
    for (int t = stepMs; t <= limitMs; t += stepMs) {
      frame(stepMs, false);
      if (client->link.socket() != before || peerPort() != peer) return t;
    }
    return -1;
  }
};

TEST_F(SelectServerTest, ListOfWorlds) {
  PlaceInfo info;
  info.worlds = {{1, "Альфа"}, {2, "<b>Beta"}, {3, "Gamma"}};
  info.loads = {{1, 57}, {2, 140}, {3, 30}};
  // World 3 has a load but no server record, which is what makes its row offline. World 2 has a
  // server but no entry in counts, so its row shows "0" characters.
  info.servers = {{loopback(1), 5000, 1, 0}, {loopback(1), 5001, 2, 0}};
  info.counts = {{1, 3}};
  prm().disabledServerColor = Color4f(0.5f, 0.25f, 0.0f, 1.0f);
  SelectServerForm* window = open(true);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(shown(window));
  EXPECT_EQ(open(true), window);  // shown again, not a second one
  // Hidden again so that the later check proves that the arriving list brings the window back.
  window->show(false);
  receive(SA_PLACE_INFO, info.bytes());
  frame();
  EXPECT_TRUE(shown(window));
  std::vector<Control*> r = rows(window);
  ASSERT_EQ(r.size(), 3u);
  struct Row {
    std::int32_t id;
    std::u16string name;
    const char16_t* count;
    short frame;  // -1: offline
  } expected[] = {
      {1, u"Альфа", u"3", 5},
      {2, u"<b>Beta", u"0", 10},
      {3, u"Gamma", u"", -1},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto* row = static_cast<ListBox::Item*>(r[i]);
    const Row& e = expected[i];
    EXPECT_EQ(row->id, e.id);
    // One set of the panel's controls: a second capacity bar would cover "offline".
    EXPECT_EQ(childNames(row), (std::vector<std::string>{"world", "charCount", "capacity", "offline"}));
    // Names come from the server: their markup is escaped.
    EXPECT_EQ(row->getChild<Text>("world")->text.view(), EscapeMarkup(e.name));
    EXPECT_EQ(row->getChild<Text>("charCount")->text.view(), e.count);
    auto* capacity = row->getChild<PictureBox>("capacity");
    if (e.frame >= 0) {
      EXPECT_EQ(capacity->cell[1], e.frame);
      EXPECT_TRUE(shown(capacity));
      EXPECT_FALSE(shown(row->findChild("offline", true)));
    } else {
      EXPECT_FALSE(shown(capacity));
      EXPECT_TRUE(shown(row->findChild("offline", true)));
      EXPECT_EQ(row->getChild<Text>("world")->colour, prm().disabledServerColor.argb());
    }
  }

  // The same list again rebuilds nothing.
  SafePtr<Control> first(r[0]);
  receive(SA_PLACE_INFO, info.bytes());
  frame();
  // A destroyed row would have cleared the SafePtr, so this also fails for a new row that happens
  // to reuse the old address.
  EXPECT_EQ(rows(window)[0], first.get());
  EXPECT_EQ(window->listDue, Client::now() + SelectServerForm::kListPeriodMs);

  // An offline world cannot be chosen.
  Control* ok = window->findChild("ok", true);
  // The selection itself is accepted: selectedWorld becomes 3, and it is the disabled "ok" button
  // that blocks the connection. Both are checked after a frame.
  list(window)->select(static_cast<ListBox::Item*>(r[2]));
  frame();
  EXPECT_EQ(window->selectedWorld, 3u);
  EXPECT_TRUE(ok->flags & Control::disabled);
  list(window)->select(static_cast<ListBox::Item*>(r[0]));
  frame();
  EXPECT_FALSE(ok->flags & Control::disabled);
}

TEST_F(SelectServerTest, CapacityFrames) {
  // The expected frame is the load divided by 10, rounded down and capped at 10: 57 gives 5, 9
  // gives 0, and 140 and 65535 both give 10.
  const std::pair<std::uint16_t, int> cases[] = {{0, 0}, {9, 0}, {57, 5}, {100, 10}, {140, 10}, {65535, 10}};
  for (const auto& [load, frame] : cases) EXPECT_EQ(CapacityFrame(load), frame) << load;
  PictureBox across;
  // With cell[2] at 11 the frame number goes into cell[0] and cell[1] stays 0, whereas the
  // capacity bars in the list carry theirs in cell[1].
  across.cell[2] = 11;
  ShowPictureFrame(across, 4);
  EXPECT_EQ(across.cell[0], 4);
  EXPECT_EQ(across.cell[1], 0);
}

TEST_F(SelectServerTest, AutomaticConnectionStartsAtThePreferredAddress) {
  Listener first(loopback(2)), second(loopback(3));
  ASSERT_NE(first.port(), 0);
  ASSERT_NE(second.port(), 0);
  PlaceInfo info;
  info.worlds = {{1, "One"}, {3, "Три"}};
  // After sorting by order: world 3's records are [first, second].
  info.servers = {{loopback(3), second.port(), 3, 7}, {loopback(1), 1, 1, 0}, {loopback(2), first.port(), 3, 5}};
  info.preferred = loopback(3);
  info.lastWorld = 3;
  SelectServerForm* window = open(false);
  SafePtr<Control> held(window);
  receive(SA_PLACE_INFO, info.bytes());
  frame();
  EXPECT_FALSE(shown(window));
  EXPECT_EQ(window->selectedWorld, 3u);
  EXPECT_EQ(window->scanPosition, 2);
  // A pause first, then the preferred record.
  EXPECT_EQ(untilSocketChange(100, 3000), 1100);
  EXPECT_EQ(peerAddress(), loopback(3));
  // The window destroys itself once the record answers; the Config checks below read what it left
  // behind.
  ASSERT_TRUE(frameUntil([&] { return held.get() == nullptr; }));
  const Config& config = Config::global();
  EXPECT_EQ(std::string(config.connectHost.view()), "127.0.0.3");
  EXPECT_EQ(config.connectPort, second.port());
  EXPECT_EQ(config.worldName.view(), u"Три");
  ASSERT_FALSE(queued.empty());
  // The protocol check has to be the last message queued when the window goes away.
  const Frame& check = queued.back();
  EXPECT_EQ(check.id, CQ_CHECK_PROTOCOL);
  ASSERT_EQ(check.payload.size(), 8u);
  std::uint32_t values[2];
  std::memcpy(values, check.payload.data(), 8);
  // The first word is the second plus 110. Subtracting unsigned values keeps this true even if the
  // sum wraps around. The next check needs the tick count to stand still between the sending and
  // this point.
  EXPECT_EQ(values[0] - values[1], 110u);
  EXPECT_EQ(values[1], plat::tickCount());
}

TEST_F(SelectServerTest, WaitAndPauseOnTheFrameClock) {
  Listener a, b;
  PlaceInfo info;
  info.worlds = {{4, "Four"}};
  info.servers = {{kLoopback, a.port(), 4, 0}, {kLoopback, b.port(), 4, 1}};
  // These settings are in seconds while frames are in milliseconds, so a wait is expected to last
  // 5000 and a pause 1000.
  prm().connectWaitTime = 5.0f;
  prm().connectPauseTime = 1.0f;
  SelectServerForm* window = open(true);
  receive(SA_PLACE_INFO, info.bytes());
  frame();
  list(window)->select(static_cast<ListBox::Item*>(rows(window)[0]));
  frame();
  click(window, "ok");
  frame(100, false);
  EXPECT_FALSE(shown(window));
  EXPECT_EQ(window->scanPosition, 0);
  EXPECT_EQ(client->link.socket(), plat::kInvalidSocket);
  // The pause, record 0 for the wait, the pause, record 1 for the wait, the pause.
  EXPECT_EQ(untilSocketChange(100, 3000), 1000);
  EXPECT_EQ(peerPort(), a.port());
  // This change is the link being closed at the end of the wait, hence the invalid socket below;
  // the change after it is the opening of record 1.
  EXPECT_EQ(untilSocketChange(100, 8000), 5000);
  EXPECT_EQ(client->link.socket(), plat::kInvalidSocket);
  EXPECT_EQ(untilSocketChange(100, 3000), 1000);
  EXPECT_EQ(peerPort(), b.port());
  EXPECT_EQ(untilSocketChange(100, 8000), 5000);
  // No record left: the window waits for the player again.
  for (int i = 0; i < 15; ++i) frame(100, false);
  // The 15 frames make 1500 ms, enough to outlast the final pause of 1000 ms.
  EXPECT_TRUE(shown(window));
  EXPECT_TRUE(window->interactive);
  EXPECT_EQ(window->scanPosition, -1);
  EXPECT_EQ(client->link.socket(), plat::kInvalidSocket);
}

TEST_F(SelectServerTest, ListIsAskedForEveryTenSecondsOnlyWhileWaiting) {
  Listener login;
  BuildPrm::Address address;
  address.address = "127.0.0.1";
  address.port = login.port();
  // Both entries are the same address, so the connection reaches the listener whichever of them is
  // used.
  buildPrm().logins = {address, address};
  Config::global().loginIndex = -3;  // read as 1
  PlaceInfo info;
  info.worlds = {{4, "Four"}};
  info.servers = {{kLoopback, login.port(), 4, 0}};
  SelectServerForm* window = open(true);
  frame(10, false);  // the first frame asks at once
  EXPECT_EQ(takeIds(), std::vector<std::uint16_t>{CQ_PLACE_INFO});
  EXPECT_EQ(peerPort(), login.port());
  receive(SA_PLACE_INFO, info.bytes());
  frame(10, false);
  client->link.close(true, 0);
  // Ninety-nine frames of 100 ms end at 9.9 s, when no request may have gone out yet; the
  // hundredth brings it.
  for (int i = 0; i < 99; ++i) frame(100, false);
  EXPECT_EQ(takeIds(), std::vector<std::uint16_t>{});
  frame(100, false);
  EXPECT_EQ(takeIds(), std::vector<std::uint16_t>{CQ_PLACE_INFO});

  // While a connect server is tried the list waits.
  receive(SA_PLACE_INFO, info.bytes());
  frame(10, false);
  list(window)->select(static_cast<ListBox::Item*>(rows(window)[0]));
  click(window, "ok");
  // Empties the recorded ids, so that the checks below see only what is sent during the walk.
  takeIds();
  // The walk: a pause, the wait, a pause; then the window waits for the player.
  for (int i = 0; i < 60; ++i) frame(100, false);
  EXPECT_GE(window->scanPosition, 0);
  EXPECT_EQ(takeIds(), std::vector<std::uint16_t>{});
  // Together with the 60 frames before, this makes 11 s: the walk is over and the list's ten
  // seconds have passed, so exactly one request is expected.
  for (int i = 0; i < 50; ++i) frame(100, false);
  EXPECT_EQ(window->scanPosition, -1);
  EXPECT_EQ(takeIds(), std::vector<std::uint16_t>{CQ_PLACE_INFO});
}

TEST_F(SelectServerTest, AListThatComesDuringTheWalkDoesNotChangeTheRecordsTried) {
  Listener a;
  PlaceInfo info;
  info.worlds = {{4, "Four"}};
  info.servers = {{kLoopback, a.port(), 4, 0}};
  prm().connectPauseTime = 0.1f;
  SelectServerForm* window = open(true);
  SafePtr<Control> held(window);
  receive(SA_PLACE_INFO, info.bytes());
  frame();
  list(window)->select(static_cast<ListBox::Item*>(rows(window)[0]));
  click(window, "ok");
  // Record 0 must already be on the link before the second list arrives, otherwise the test would
  // not cover a list that comes in mid-walk.
  ASSERT_NE(untilSocketChange(100, 3000), -1);
  ASSERT_EQ(peerPort(), a.port());
  // Another list while record 0 is tried: its record 0 is another server, which must not
  // be taken for the one that answers (nor may a shorter list be indexed past its end).
  PlaceInfo other = info;
  other.worlds = {{4, "Other"}};
  other.servers = {{loopback(5), 9, 4, 0}};
  receive(SA_PLACE_INFO, other.bytes());
  frame(10, false);
  // Both lists hold one record, so the host, port and world name below are what tell which of them
  // was used.
  EXPECT_EQ(window->servers.size(), 1u);
  ASSERT_TRUE(frameUntil([&] { return held.get() == nullptr; }));
  EXPECT_EQ(std::string(Config::global().connectHost.view()), "127.0.0.1");
  EXPECT_EQ(Config::global().connectPort, a.port());
  EXPECT_EQ(Config::global().worldName.view(), u"Four");
}

TEST_F(SelectServerTest, AnOpenConnectionBeforeAnyRecordIsNotTakenForOne) {
  Listener other, world;
  // A connection that became writable, made before the window tried anything.
  ASSERT_TRUE(client->link.open(kLoopback, other.port()));
  ASSERT_TRUE(frameUntil([&] { return client->link.writable(); }));
  PlaceInfo info;
  info.worlds = {{2, "Two"}};
  info.servers = {{kLoopback, world.port(), 2, 0}};
  info.lastWorld = 2;
  // No record has this address, so the automatic walk has no preferred place to start from and
  // begins at record 0.
  info.preferred = loopback(9);
  // Copied into a string, because the comparison at the end needs the host as it was before the
  // walk.
  const std::string host(Config::global().connectHost.view());
  SelectServerForm* window = open(false);
  SafePtr<Control> held(window);
  receive(SA_PLACE_INFO, info.bytes());
  frame(10, false);
  EXPECT_EQ(window->scanPosition, 0);
  frame(10, false);
  // The walk starts with record 0 instead of taking a record before it.
  EXPECT_NE(held.get(), nullptr);
  // The link has moved from the earlier listener to the world's port, but nothing has answered
  // yet, so the window still exists and the configured host is unchanged.
  EXPECT_EQ(peerPort(), world.port());
  EXPECT_EQ(std::string(Config::global().connectHost.view()), host);
}

}  // namespace
}  // namespace login_test
