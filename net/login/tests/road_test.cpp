#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "interface/controls/text.h"
#include "interface/text/markup.h"
#include "net/link/message_ids.h"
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
    ASSERT_TRUE(until([&] { return servers.last(CQ_SELECT_CHAR).has_value(); })) << describe(servers);
    EXPECT_EQ(withoutPings(servers.received()),
              (std::vector<std::uint16_t>{CQ_PLACE_INFO, CQ_CHECK_PROTOCOL, CQ_AUTH, CQ_SELECT_CHAR}));
    EXPECT_EQ(withoutPings(servers.received("world2.")),
              (std::vector<std::uint16_t>{CQ_CHECK_PROTOCOL, CQ_AUTH, CQ_SELECT_CHAR}));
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
    // On into the first location.
    ASSERT_TRUE(until([&] { return servers.last(CA_TELEPORTED).has_value(); }));
    EXPECT_EQ(client->state, ClientState::InGame);
    EXPECT_EQ(locations.entered, (std::vector<std::uint32_t>{7}));
  }
}

}  // namespace
}  // namespace login_test

namespace login_test {
namespace {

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
  std::vector<std::uint16_t> checks;
  for (const RoadEvent& e : servers.record())
    if (e.kind == "recv" && e.id == CQ_CHECK_NAME) checks.push_back(static_cast<std::uint16_t>(e.payload.size()));
  EXPECT_EQ(checks.size(), 2u);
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

TEST_F(RoadTest, AWrongPasswordShowsTheAuthorisationError) {
  RoadServer servers(twoWorlds(1));
  ASSERT_TRUE(servers.started());
  useServers(servers);
  newSession();
  logIn(u"player", u"wrong");
  ASSERT_TRUE(until([] { return window("error") != nullptr; })) << describe(servers);
  EXPECT_EQ(shownError(), u"Ошибка авторизации: неверный логин или пароль.");
  EXPECT_EQ(withoutPings(servers.received()), (std::vector<std::uint16_t>{CQ_PLACE_INFO}));
  press("error", "ok");
  EXPECT_NE(window("login"), nullptr);
  EXPECT_EQ(window("error"), nullptr);
}

}  // namespace
}  // namespace login_test
