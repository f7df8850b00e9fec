// The friends window on the social kit: the request cycle on the fake game clock with the
// answers as the session hands them over, the sort header, the friend and ignore menus
// with their confirmations as the bytes queued on the link, and the port's answers.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "net/link/message_ids.h"
#include "net/session/account_config.h"
#include "net/session/client.h"
#include "windows/services/buddies_form.h"
#include "net/login/tests/chat_input_kit.h"
#include "windows/services/tests/social_kit.h"

namespace social_test {
namespace {

struct Friend {
  std::uint32_t id;
  const char16_t* name;
  std::uint32_t location;  // 0: not in the game
  std::uint8_t level = 1;
  std::uint16_t classId = 1;
  std::int64_t lastSeen = kNow;
};

Bytes info(const Friend& f) {
  return Bytes().u32(f.id).u32(f.location).wstr(f.name).u8(f.level).u16(f.classId).i64(f.lastSeen);
}

class BuddiesTest : public SocialTest {
 protected:
  void SetUp() override {
    SocialTest::SetUp();
    localizeAsIs({u"Не в игре ", u"Шепнуть", u"Пригласить в группу", u"Удалить", u"Удалить <s> из списка друзей?",
                  u"Удалить <s> из списка игнорируемых?", u"мин.", u"час.", u"сек."});
    locations.names = {{7, u"Town"}, {8, u"Cave"}};
    buddiesSortColumn = 0;
    buddiesSortDescending = false;
    accountConfig().clear();
  }
  void TearDown() override {
    accountConfig().clear();
    buddiesSortColumn = 0;
    buddiesSortDescending = false;
    SocialTest::TearDown();
  }

  // The window as the toggle makes it, after its first frame.
  BuddiesForm* open() {
    auto* window = dynamic_cast<BuddiesForm*>(client->toggleBuddiesForm());
    EXPECT_NE(window, nullptr);
    if (window) window->windowQuant();
    return window;
  }
  void deliver(BuddiesForm* window, std::initializer_list<Friend> friends) {
    for (const Friend& f : friends) EXPECT_TRUE(offer(*window, SA_BUDDY_INFO, info(f)));
  }
  // The game clock forward and a frame of the window.
  static void tick(BuddiesForm* window, int ms) {
    advance(ms);
    window->windowQuant();
  }
  static ListBox* friendList(BuddiesForm* window) { return window->getChild<Control>("tab1")->getChild<ListBox>("list"); }
  static ListBox* ignoreList(BuddiesForm* window) { return window->getChild<Control>("tab2")->getChild<ListBox>("list"); }
  static std::vector<std::string> names(BuddiesForm* window) {
    std::vector<std::string> out;
    for (ListBox::Item* row : rows(friendList(window))) out.push_back(rowText(row, "name"));
    return out;
  }
  static std::vector<std::string> ignored(BuddiesForm* window) {
    std::vector<std::string> out;
    for (ListBox::Item* row : rows(ignoreList(window))) out.push_back(rowText(row));
    return out;
  }
  static void ignore(std::initializer_list<const char16_t*> list) {
    for (const char16_t* name : list) accountConfig().enemyFlag(WideString(std::u16string_view(name)));
  }
  static std::string command(const char16_t* text) { return request(CQ_SYS_MESSAGE, Bytes().wstr(text)); }
  static std::string listRequest() { return request(CQ_GET_BUDDY_LIST, Bytes()); }
  // The entry of the open menu with that text chosen.
  template <class Notify>
  static void choose(BuddiesForm* window, const char16_t* entry, Notify notify) {
    const auto at = std::find(window->menuItems.begin(), window->menuItems.end(), std::u16string(entry));
    ASSERT_NE(at, window->menuItems.end()) << utf8(entry);
    (window->*notify)(static_cast<std::int32_t>(at - window->menuItems.begin()));
  }
};

TEST_F(BuddiesTest, FirstListShowsAsItArrivesLaterListsSwapTwoSecondsAfterEachRequest) {
  BuddiesForm* window = open();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(sent(), std::vector<std::string>{listRequest()});
  deliver(window, {{1, u"Ann", 7}});
  EXPECT_EQ(names(window), std::vector<std::string>{"Ann"});
  deliver(window, {{2, u"Bob", 7}, {1, u"Ann", 8}});  // Ann again: her entry replaced
  EXPECT_EQ(names(window), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(rowText(rows(friendList(window))[0], "location"), "Cave");

  // The next cycle: asked 5 s after the first request; the old list stays for 2 s.
  tick(window, 4900);
  EXPECT_TRUE(sent().empty());
  tick(window, 100);
  EXPECT_EQ(sent(), std::vector<std::string>{listRequest()});
  EXPECT_TRUE(window->incoming.empty());
  deliver(window, {{3, u"Cid", 7}});
  tick(window, 1900);
  EXPECT_EQ(names(window), (std::vector<std::string>{"Ann", "Bob"}));
  tick(window, 100);
  EXPECT_EQ(names(window), std::vector<std::string>{"Cid"});
  EXPECT_EQ(window->showAt, -1);
  // Others' messages are left to others.
  EXPECT_FALSE(offer(*window, SA_STATS, Bytes().u32(0)));
}

TEST_F(BuddiesTest, RowsShowClassLevelAndLocationOrTimeSinceLastSeen) {
  BuddiesForm* window = open();
  ASSERT_NE(window, nullptr);
  struct Case {
    Friend f;
    const char* location;
  };
  const Case cases[] = {
      {{1, u"A<b>", 7, 42, 3}, "Town"},
      {{2, u"B", 0, 5, 1, kNow - 3720}, "Не в игре 1 час. 02 мин."},
      {{3, u"C", 0, 5, 1, kNow + 50}, "Не в игре 0 сек."},  // seen "later" than now
      {{4, u"D", 0, 5, 1, INT64_MIN}, "Не в игре  24855 дн. 03 час. 14 мин."},  // held, no overflow
  };
  for (const Case& c : cases) deliver(window, {c.f});
  const std::vector<ListBox::Item*> shown = rows(friendList(window));
  ASSERT_EQ(shown.size(), std::size(cases));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rowText(shown[i], "location"), cases[i].location);
    EXPECT_EQ(shown[i]->id, static_cast<std::int32_t>(i));
  }
  EXPECT_EQ(rowText(shown[0], "name"), "A<|b>");  // a name is shown as typed, never as markup
  EXPECT_EQ(rowText(shown[0], "level"), "42");
}

TEST_F(BuddiesTest, HeaderSortsByColumnAndTheSameHeaderReverses) {
  BuddiesForm* window = open();
  ASSERT_NE(window, nullptr);
  deliver(window, {{1, u"Dan", 0, 9, 2, kNow - 10},
                   {2, u"Eve", 8, 3, 4},
                   {3, u"Abe", 0, 5, 1, kNow - 5},
                   {4, u"Bea", 7, 7, 3}});
  Control* head = window->getChild<Control>("tab1")->getChild<Control>("head");
  struct Case {
    const char* header;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"byLocation", {"Eve", "Bea", "Abe", "Dan"}},  // in the game by location name, then the last seen first
      {"byLocation", {"Dan", "Abe", "Bea", "Eve"}},  // the same header: reversed
      {"byLevel", {"Dan", "Bea", "Abe", "Eve"}},     // another column keeps the direction
      {"byClass", {"Eve", "Bea", "Dan", "Abe"}},
      {"byName", {"Eve", "Dan", "Bea", "Abe"}},
      {"byName", {"Abe", "Bea", "Dan", "Eve"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    click(head, c.header);
    window->windowQuant();
    EXPECT_EQ(names(window), c.order);
  }
  EXPECT_EQ(buddiesSortColumn, 0);
  EXPECT_FALSE(buddiesSortDescending);
}

TEST_F(BuddiesTest, EqualKeysSortInBothDirections) {
  BuddiesForm* window = open();
  ASSERT_NE(window, nullptr);
  // Many friends of one level: an order that is no strict weak ordering reads past the list.
  for (std::uint32_t i = 1; i <= 60; ++i) deliver(window, {{i, u"Same", 7, 10}});
  buddiesSortColumn = 2;
  const BuddyInfo& any = window->incoming.front();
  for (bool descending : {false, true}) {
    buddiesSortDescending = descending;
    EXPECT_FALSE(compareBuddies(any, any));
    window->refresh();
    EXPECT_EQ(rows(friendList(window)).size(), 60u);
  }
}

TEST_F(BuddiesTest, FriendMenuWhispersInvitesAndRemovesAfterYes) {
  localizeAsIs({u"Да", u"Нет"});
  BuddiesForm* window = open();
  ASSERT_NE(window, nullptr);
  deliver(window, {{1, u"Ann", 7}});
  sent();
  rightPress(rows(friendList(window))[0]);
  EXPECT_EQ(window->selectedBuddy, 0);
  ASSERT_EQ(window->menuItems.size(), 3u);
  choose(window, u"Пригласить в группу", &BuddiesForm::menuNotifierBuddy);
  EXPECT_EQ(sent(), std::vector<std::string>{command(u"invite Ann")});
  {
    // What the player types after the whisper line reaches the server as a whisper.
    login_test::ChatInputWindow chat;
    choose(window, u"Шепнуть", &BuddiesForm::menuNotifierBuddy);
    EXPECT_EQ(client->whisperTarget, u"Ann: ");
    login_test::ChatInputWindow::typeAndEnter(*client, u"hi");
    EXPECT_EQ(login_test::TakeChatLines(queued), std::vector<std::string>{login_test::WhisperLine(u"Ann: hi")});
  }
  choose(window, u"Удалить", &BuddiesForm::menuNotifierBuddy);
  EXPECT_EQ(boxText(), "Удалить Ann из списка друзей?");
  answer("no");
  EXPECT_TRUE(sent().empty());
  // Removing the only friend: the command, an empty page, the selection at 0.
  choose(window, u"Удалить", &BuddiesForm::menuNotifierBuddy);
  answer("yes");
  EXPECT_EQ(sent(), std::vector<std::string>{command(u"nobuddy Ann")});
  EXPECT_TRUE(window->shown.empty());
  EXPECT_TRUE(rows(friendList(window)).empty());
  EXPECT_EQ(window->selectedBuddy, 0);
  // The next request waits its full period from the removal.
  tick(window, 4999);
  EXPECT_TRUE(sent().empty());
}

TEST_F(BuddiesTest, RemovalConfirmedAfterTheListChangedDoesNothing) {
  BuddiesForm* window = open();
  ASSERT_NE(window, nullptr);
  deliver(window, {{1, u"Ann", 7}, {2, u"Bob", 7}});
  rightPress(rows(friendList(window))[1]);
  choose(window, u"Удалить", &BuddiesForm::menuNotifierBuddy);
  EXPECT_EQ(boxText(), "Удалить Bob из списка друзей?");
  // A new cycle brings a list without Bob but with someone else at his place.
  tick(window, 5000);
  deliver(window, {{1, u"Ann", 7}, {3, u"Cid", 7}});
  tick(window, 2000);
  ASSERT_EQ(names(window), (std::vector<std::string>{"Ann", "Cid"}));
  sent();
  answer("yes");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(names(window), (std::vector<std::string>{"Ann", "Cid"}));

  // A box answered after its window went away does nothing either.
  rightPress(rows(friendList(window))[0]);
  choose(window, u"Удалить", &BuddiesForm::menuNotifierBuddy);
  client->closeForm("buddies");
  client->updateForms();
  answer("yes");
  EXPECT_TRUE(sent().empty());
}

TEST_F(BuddiesTest, IgnoreMenuRemovesTheNameAndSendsTheConfiguration) {
  ignore({u"Mal", u"Zed"});
  BuddiesForm* window = open();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ignored(window), (std::vector<std::string>{"Mal", "Zed"}));
  sent();
  rightPress(rows(ignoreList(window))[1]);
  EXPECT_EQ(window->selectedEnemy, u"Zed");
  choose(window, u"Удалить", &BuddiesForm::menuNotifierEnemy);
  EXPECT_EQ(boxText(), "Удалить Zed из списка игнорируемых?");
  // The name goes even when something else changed the list meanwhile.
  accountConfig().clear();
  ignore({u"Mal", u"Zed", u"Abe"});
  answer("yes");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].id, CQ_ACCCONF_CHANGE);
  queued.clear();
  ASSERT_EQ(accountConfig().enemies.size(), 2u);
  EXPECT_EQ(utf8(accountConfig().enemies[0].first.view()), "Abe");
  EXPECT_EQ(utf8(accountConfig().enemies[1].first.view()), "Mal");
  // A name no longer in the list: the configuration is sent all the same.
  rightPress(rows(ignoreList(window))[1]);
  choose(window, u"Удалить", &BuddiesForm::menuNotifierEnemy);
  answer("yes");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].id, CQ_ACCCONF_CHANGE);
  EXPECT_EQ(accountConfig().enemies.size(), 2u);
}

TEST_F(BuddiesTest, PortRefreshShowsTheNewIgnorePage) {
  ignore({u"Mal"});
  BuddiesForm* window = open();
  ASSERT_NE(window, nullptr);
  ignore({u"Abe"});
  EXPECT_EQ(ignored(window), std::vector<std::string>{"Mal"});
  gameWindows().refreshBuddies(*window);
  EXPECT_EQ(ignored(window), (std::vector<std::string>{"Abe", "Mal"}));
  // The second toggle closes the registered window.
  EXPECT_NE(client->findForm("buddies"), nullptr);
  client->toggleBuddiesForm();
  client->updateForms();
  EXPECT_TRUE(client->findForm("buddies") == nullptr || !shown(client->findForm("buddies")));
}

}  // namespace
}  // namespace social_test
