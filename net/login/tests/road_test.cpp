#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "interface/controls/text.h"
#include "interface/text/markup.h"
#include "net/link/message_ids.h"
#include "net/link/rsa.h"
#include "net/login/char_forms.h"
#include "net/login/tests/road_fixture.h"

namespace login_test {
namespace {

// Pings and echoes come and go with the frame clock; the road's record leaves them out.
std::vector<std::uint16_t> withoutPings(const std::vector<std::uint16_t>& ids) {
  std::vector<std::uint16_t> out;
  for (std::uint16_t id : ids)
    if (id != CQ_CONNECT_PING && id != SA_ECHO_TEST_0) out.push_back(id);
  return out;
}

constexpr const char16_t* kPassword = u"secret";

// Two worlds; the account "player" with one character in slot 0.
RoadScenario twoWorlds(int lastWorld) {
  RoadScenario s;
  s.worlds = {RoadWorld{1, "Альфа", 57}, RoadWorld{2, "Beta & <b>", 140}};
  RoadAccount a;
  a.name = "player";
  a.digest = passwordDigest(kPassword);
  a.lastWorld = lastWorld;
  a.slots[0] = RoadCharacter{"Hero"};
  s.accounts.push_back(a);
  return s;
}

TEST_F(RoadTest, LoginReachesTheSavedCharacterOfAWorld) {
  struct Case {
    const char* what;
    int lastWorld;
    bool chosenByClick;  // the world list is shown and the world picked from it
  } cases[] = {
      {"the last world, connected by itself", 2, false},
      {"no last world, the list", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoadServer servers(twoWorlds(c.lastWorld));
    ASSERT_TRUE(servers.started());
    useServers(servers);
    newSession();
    logIn(u"player", kPassword);
    ASSERT_TRUE(until([&] { return servers.last(CQ_PLACE_INFO).has_value(); }));
    ASSERT_TRUE(until([&] { return client->findForm("selectChar") != nullptr; }));
    // The character window waits hidden for the character list.
    EXPECT_FALSE(shown(client->findForm("selectChar")));
    if (c.chosenByClick) {
      ASSERT_TRUE(until([] { return window("selectServer") != nullptr; }));
      // Server names come from the server: shown literally.
      auto* name = dynamic_cast<Text*>(worldRow(2));
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name->text.view(), EscapeMarkup(u"Beta & <b>"));
      clickAt(worldRow(2));
      step();
      press("selectServer", "ok");
    }
    // On into the first location.
    ASSERT_TRUE(until([&] { return servers.last(CA_TELEPORTED).has_value(); })) << describe(servers);
    EXPECT_EQ(client->state, ClientState::InGame);
    EXPECT_EQ(locations.entered, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(withoutPings(servers.received()),
              (std::vector<std::uint16_t>{CQ_PLACE_INFO, CQ_CHECK_PROTOCOL, CQ_AUTH, CQ_SELECT_CHAR,
                                          CA_LOCATION_READY, CA_TELEPORTED}));
    EXPECT_EQ(withoutPings(servers.received("world2.")),
              (std::vector<std::uint16_t>{CQ_CHECK_PROTOCOL, CQ_AUTH, CQ_SELECT_CHAR, CA_LOCATION_READY,
                                          CA_TELEPORTED}));
    // The account and the digest to both servers; the saved slot played.
    const std::vector<std::uint8_t> credentials =
        session_test::Bytes().str("player").str(passwordDigest(kPassword)).b;
    EXPECT_EQ(servers.last(CQ_PLACE_INFO)->payload, credentials);
    EXPECT_EQ(servers.last(CQ_AUTH)->payload, credentials);
    EXPECT_EQ(servers.last(CQ_SELECT_CHAR)->payload, session_test::Bytes().u32(0).u32(0).b);
    const std::vector<std::uint8_t> check = servers.last(CQ_CHECK_PROTOCOL)->payload;
    ASSERT_EQ(check.size(), 8u);
    std::uint32_t sum, tick;
    std::memcpy(&sum, check.data(), 4);
    std::memcpy(&tick, check.data() + 4, 4);
    EXPECT_EQ(sum - tick, 110u);
    EXPECT_EQ(Config::global().connectPort, servers.worldPorts()[1]);
    EXPECT_EQ(Config::global().worldName.view(), u"Beta & <b>");
  }
}


TEST_F(RoadTest, ANewAccountCreatesACharacterAndDeletesIt) {
  RoadScenario scenario = twoWorlds(1);
  scenario.accounts[0].slots[0].reset();
  scenario.takenNames = {"Taken"};
  RoadServer servers(scenario);
  ASSERT_TRUE(servers.started());
  useServers(servers);
  newSession();
  logIn(u"player", kPassword);
  // Every slot empty: the hidden window shows itself instead of playing.
  ASSERT_TRUE(until([] { return window("selectChar") != nullptr; })) << describe(servers);
  settle();
  EXPECT_FALSE(servers.last(CQ_SELECT_CHAR).has_value());
  clickAt(slotButton(1));
  step();
  ASSERT_TRUE(until([] { return window("createChar") != nullptr; }));

  // A taken name, then a free one after the checks' spacing.
  type("createChar", "name", u"Taken");
  ASSERT_TRUE(until([] { return shown(window("createChar")->findChild("nameUsed", true)); })) << describe(servers);
  type("createChar", "name", u"Mira");
  ASSERT_TRUE(until([] { return shown(window("createChar")->findChild("nameFree", true)); })) << describe(servers);
  step();
  press("createChar", "ok");
  ASSERT_TRUE(until([] { return window("createChar") == nullptr; })) << describe(servers);
  step();  // the window's next frame enables play and delete for the new character
  EXPECT_EQ(servers.last(CQ_CHECK_NAME)->payload, session_test::Bytes().str("Mira").b);
  // Slot, name, class 5 (no class chosen), sex, the four appearance values.
  EXPECT_EQ(servers.last(CQ_CREATE_CHAR)->payload,
            session_test::Bytes().u32(1).str("Mira").u16(5).u8(0).u32(0).u32(0).u32(0).u32(0).b);
  auto* select = dynamic_cast<SelectCharForm*>(client->findForm("selectChar"));
  ASSERT_NE(select, nullptr);
  ASSERT_EQ(select->records.size(), 5u);
  EXPECT_EQ(select->records[1].name, u"Mira");
  EXPECT_EQ(Config::global().charIndex, 1);

  // Deleted after the question, with the digest.
  press("selectChar", "delete");
  ASSERT_NE(window("messageBoxYesNo"), nullptr) << describe(servers);
  EXPECT_EQ(gameWindows().text(*client->heldForm(kHeldMessageBox, true), "text"), u"Удалить персонажа Mira?");
  press("messageBoxYesNo", "yes");
  ASSERT_TRUE(until([&] { return select->records[1].id == 0; })) << describe(servers);
  EXPECT_EQ(servers.last(CQ_DELETE_CHAR)->payload, session_test::Bytes().str(passwordDigest(kPassword)).u32(1).b);
  EXPECT_EQ(Config::global().charIndex, 0);
  EXPECT_EQ(withoutPings(servers.received("world")),
            (std::vector<std::uint16_t>{CQ_CHECK_PROTOCOL, CQ_AUTH, CQ_CHECK_NAME, CQ_CHECK_NAME, CQ_CREATE_CHAR,
                                        CQ_DELETE_CHAR}));
}

// The login server answers, but its key-exchange reply does not open with the servers'
// key the deployment names (a whole key, but another one): the player is told that the
// key check failed, at once, rather than that the server cannot be reached after the
// wait; nothing of the account was sent.
TEST_F(RoadTest, AServerKeyThatDoesNotFitIsReportedAsAFailedKeyCheck) {
  constexpr const char16_t* kKeyCheck =
      u"Сервер не прошёл проверку ключа: ключ serverPublicKey в config/buildPrm не подходит к этому серверу";
  sourceTexts()[std::string(LocalizationKey(kKeyCheck).c_str())] = WideString(std::u16string_view(kKeyCheck));
  RoadServer servers(twoWorlds(2));
  ASSERT_TRUE(servers.started());
  useServers(servers);
  const std::string kept = serverPublicKeyText();
  std::string other = kept;
  other[10] = other[10] == '1' ? '2' : '1';
  ASSERT_TRUE(setServerPublicKeyText(other));
  newSession();
  logIn(u"player", kPassword);
  const bool ended = until([&] { return client->state == ClientState::Error; });
  ASSERT_TRUE(setServerPublicKeyText(kept));
  ASSERT_TRUE(ended) << describe(servers);
  EXPECT_EQ(errorText(), kKeyCheck);
  EXPECT_FALSE(servers.last(CQ_PLACE_INFO).has_value());
}

// The whole way in as scripts: each starts a session against its own servers, plays the
// player's part and is checked by what the connect servers received (pings aside) and by
// the windows on screen.
TEST_F(RoadTest, TheWayInEndToEnd) {
  // The ids of the first location's entry, from the character's selection on.
  const std::vector<std::uint16_t> enter = {CQ_SELECT_CHAR, CA_LOCATION_READY, CA_TELEPORTED};
  const auto join = [](std::vector<std::uint16_t> a, const std::vector<std::uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto received = [](const RoadServer& servers, std::uint16_t id) {
    int n = 0;
    for (std::uint16_t x : servers.received()) n += x == id;
    return n;
  };
  // Into the first location: the player's entity, the location entered, the game
  // interface built through the game windows (the quick bar among them).
  const auto inGame = [&](const RoadServer& servers, int entries) {
    ASSERT_TRUE(until([&] { return received(servers, CA_TELEPORTED) == entries; })) << describe(servers);
    EXPECT_EQ(client->state, ClientState::InGame);
    ASSERT_NE(client->playerModel(), nullptr);
    EXPECT_EQ(client->playerModel()->serverId(), 1000u);
    EXPECT_EQ(locations.entered, std::vector<std::uint32_t>(static_cast<std::size_t>(entries), 1));
    EXPECT_NE(std::find(roadWindows.created.begin(), roadWindows.created.end(), "qBar"), roadWindows.created.end());
    EXPECT_EQ(client->heldForm(kHeldLoading, true), nullptr);
  };
  const auto logInToGame = [&](RoadServer& servers) {
    logIn(u"player", kPassword);
    inGame(servers, 1);
  };
  // The error window with the text of code 20; its "ok" leads back to the login.
  const auto wrongPassword = [&](RoadServer& servers) {
    logIn(u"player", u"wrong");
    ASSERT_TRUE(until([] { return window("error") != nullptr; })) << describe(servers);
    EXPECT_EQ(shownError(), u"Ошибка авторизации: неверный логин или пароль.");
    EXPECT_EQ(withoutPings(servers.received("login")), (std::vector<std::uint16_t>{CQ_PLACE_INFO}));
    settle();
    press("error", "ok");
    EXPECT_NE(window("login"), nullptr);
    EXPECT_EQ(window("error"), nullptr);
  };
  const auto counter = [] {
    Control* queue = window("queue");
    return queue ? std::u16string(queue->getChild<Text>("counter")->text.view()) : u"<no queue window>";
  };

  struct Script {
    const char* what;
    std::function<void(RoadScenario&)> prepare;
    std::function<void(RoadServer&)> play;
    std::vector<std::uint16_t> world;  // what the connect servers received, in order
  } scripts[] = {
      {"fresh settings, no last world: agreement, login, world list, queue, game",
       [](RoadScenario& s) {
         s.accounts[0].lastWorld = 0;
         s.accounts[0].queue = {3, 2, 1};
         Config::global().protocolVersion = 0;
       },
       [&](RoadServer& servers) {
         ASSERT_TRUE(until([] { return window("licence") != nullptr; }));
         EXPECT_EQ(window("login"), nullptr);
         press("licence", "ok");
         EXPECT_EQ(savedValue("protocolVersion"), "110");
         logIn(u"player", kPassword);
         ASSERT_TRUE(until([] { return window("selectServer") != nullptr; })) << describe(servers);
         EXPECT_EQ(withoutPings(servers.received()), (std::vector<std::uint16_t>{CQ_PLACE_INFO}));
         clickAt(worldRow(1));
         step();
         press("selectServer", "ok");
         // Each place in the queue shown as it comes, the window gone in the frame that
         // takes the character list.
         const SafePtr<Form> select = client->findForm("selectChar");
         for (const char16_t* place : {u"3", u"2", u"1"}) {
           ASSERT_TRUE(until([&] { return counter() == place; })) << describe(servers);
           ASSERT_TRUE(servers.control("queue"));
         }
         ASSERT_TRUE(until([&] {
           auto* w = dynamic_cast<SelectCharForm*>(select.get());
           return w && w->listReceived;
         })) << describe(servers);
         EXPECT_EQ(client->findForm("queue"), nullptr);
         inGame(servers, 1);
       },
       join({CQ_CHECK_PROTOCOL, CQ_AUTH}, enter)},
      {"the last world: connected by itself, the saved slot played",
       [](RoadScenario& s) { s.accounts[0].lastWorld = 2; },
       [&](RoadServer& servers) {
         logIn(u"player", kPassword);
         bool listShown = false;
         ASSERT_TRUE(until([&] {
           listShown = listShown || window("selectServer") || window("selectChar");
           return received(servers, CA_TELEPORTED) == 1;
         })) << describe(servers);
         EXPECT_FALSE(listShown);
         EXPECT_EQ(withoutPings(servers.received("world2.")), join({CQ_CHECK_PROTOCOL, CQ_AUTH}, enter));
         inGame(servers, 1);
       },
       join({CQ_CHECK_PROTOCOL, CQ_AUTH}, enter)},
      {"a wrong password, refused by the login server", nullptr, wrongPassword, {}},
      {"a wrong password, the connect server closing after the error",
       [](RoadScenario& s) {
         s.loginChecksDigest = false;
         s.closeAfterError = true;
       },
       wrongPassword, {CQ_CHECK_PROTOCOL, CQ_AUTH}},
      {"a wrong password, the connect server staying open: the session says goodbye as it resets",
       [](RoadScenario& s) {
         s.loginChecksDigest = false;
         s.closeAfterError = false;
       },
       wrongPassword, {CQ_CHECK_PROTOCOL, CQ_AUTH, CQ_LOGIN_CLOSE}},
      {"a refused connection",
       nullptr,
       [&](RoadServer& servers) {
         buildPrm().logins[0].port = servers.refusedPort();
         logIn(u"player", kPassword);
         ASSERT_TRUE(until([] { return window("error") != nullptr; })) << describe(servers);
         EXPECT_EQ(shownError(), u"Сервер не найден\nCode: 10061");
         EXPECT_TRUE(servers.received().empty());
       },
       {}},
      {"the server closing the link in the game",
       nullptr,
       [&](RoadServer& servers) {
         logInToGame(servers);
         ASSERT_TRUE(servers.control("close"));
         ASSERT_TRUE(until([] { return window("error") != nullptr; })) << describe(servers);
         EXPECT_EQ(shownError(), u"Соединение с сервером закрыто");
         EXPECT_EQ(client->state, ClientState::Error);
       },
       join({CQ_CHECK_PROTOCOL, CQ_AUTH}, enter)},
      {"SQ_CLOSE_NOW in the game: reset and connected again",
       nullptr,
       [&](RoadServer& servers) {
         logInToGame(servers);
         ASSERT_TRUE(servers.control("closenow"));
         inGame(servers, 2);
         EXPECT_EQ(window("error"), nullptr);
         // The second session runs on a connection of its own.
         std::vector<int> connections;
         for (const RoadEvent& e : servers.record())
           if (e.kind == "open" && e.role != "login") connections.push_back(e.connection);
         EXPECT_EQ(connections.size(), 2u);
       },
       join(join(join({CQ_CHECK_PROTOCOL, CQ_AUTH}, enter), {CQ_LOGIN_CLOSE, CQ_CHECK_PROTOCOL, CQ_AUTH}), enter)},
      {"a move to a location the client cannot load: the error, the session ended, nothing reported ready",
       nullptr,
       [&](RoadServer& servers) {
         logInToGame(servers);
         ASSERT_TRUE(servers.control("location 4294967295"));
         ASSERT_TRUE(until([] { return window("error") != nullptr; })) << describe(servers);
         EXPECT_EQ(shownError(), u"Локация 4294967295 не найдена или доступ запрещен");
         EXPECT_EQ(client->state, ClientState::Error);
         EXPECT_EQ(locations.entered, (std::vector<std::uint32_t>{1, RoadLocations::kUnknown}));
       },
       // The session says goodbye as it resets.
       join(join({CQ_CHECK_PROTOCOL, CQ_AUTH}, enter), {CQ_LOGIN_CLOSE})},
      {"the queue given up",
       [](RoadScenario& s) { s.accounts[0].queue = {5}; },
       [&](RoadServer& servers) {
         logIn(u"player", kPassword);
         ASSERT_TRUE(until([&] { return counter() == u"5"; })) << describe(servers);
         press("queue", "cancel");
         ASSERT_NE(window("messageBoxYesNo"), nullptr);
         EXPECT_EQ(gameWindows().text(*client->heldForm(kHeldMessageBox, true), "text"),
                   u"Вы потеряете свое место в очереди. Продолжить?");
         press("messageBoxYesNo", "yes");
         ASSERT_TRUE(until([&] { return servers.last(CQ_LOGIN_CLOSE).has_value(); })) << describe(servers);
         EXPECT_NE(window("login"), nullptr);
         EXPECT_EQ(window("queue"), nullptr);
       },
       {CQ_CHECK_PROTOCOL, CQ_AUTH, CQ_LOGIN_CLOSE}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.what);
    Config::global().protocolVersion = Client::kProtocolVersion;
    Config::global().charIndex = 0;
    RoadScenario scenario = twoWorlds(1);
    if (script.prepare) script.prepare(scenario);
    RoadServer servers(scenario);
    ASSERT_TRUE(servers.started());
    useServers(servers);
    newSession();
    script.play(servers);
    // What is on its way to the servers arrives within a few frames; nothing more comes.
    until([&] { return withoutPings(servers.received("world")) == script.world; }, 100);
    settle();
    EXPECT_EQ(withoutPings(servers.received("world")), script.world) << describe(servers);
  }
}

}  // namespace
}  // namespace login_test
