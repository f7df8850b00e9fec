// The players list on the social kit: series of statistics messages as the session hands
// them to the window it opens, the filter, the rows' texts, and the menu's requests as
// the bytes queued on the link.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "interface/controls/edit_box.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "windows/services/players_list_form.h"
#include "net/login/tests/chat_input_kit.h"
#include "windows/services/tests/social_kit.h"

namespace social_test {
namespace {

struct P {
  std::uint32_t id;
  const char16_t* name;
  std::uint32_t flags = 0;
  std::uint32_t guild = 0;
  std::uint16_t level = 10;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

// A kind-2 message: a location and its players.
Bytes group(std::uint32_t location, const std::vector<P>& players) {
  Bytes b;
  b.u32(2).u32(location).u32(0xdeadbeef).u16(static_cast<std::uint16_t>(players.size()));
  for (const P& p : players) b.u32(p.id).u32(p.x).u32(p.y).u16(p.level).u32(p.flags).u32(p.guild).wstr(p.name);
  return b;
}
Bytes end() { return Bytes().u32(0); }

class PlayersListTest : public SocialTest {
 protected:
  void SetUp() override {
    SocialTest::SetUp();
    localizeAsIs({u"Перейти", u"Шепнуть", u"Локации: ", u"Игроки: "});
    locations.names = {{1, u"Town"}, {2, u"Cave"}, {3, u"Bay"}};
    PlayersListGuildNames().clear();
  }
  void TearDown() override {
    PlayersListGuildNames().clear();
    SocialTest::TearDown();
  }

  // A statistics message as the session passes one nobody took: to the window it shows
  // or creates.
  PlayersListForm* deliver(const Bytes& payload) {
    Form* window = client->openPlayersList();
    EXPECT_TRUE(window && offer(*window, SA_STATS, payload));
    return dynamic_cast<PlayersListForm*>(window);
  }
  static std::vector<std::string> locationRows(PlayersListForm* window) {
    std::vector<std::string> out;
    for (ListBox::Item* row : rows(window->getChild<ListBox>("locations"))) out.push_back(rowText(row));
    return out;
  }
  static std::vector<std::string> playerRows(PlayersListForm* window) {
    std::vector<std::string> out;
    for (ListBox::Item* row : rows(window->getChild<ListBox>("players"))) out.push_back(rowText(row));
    return out;
  }
  static std::string title(PlayersListForm* window, const char* name) {
    return utf8(window->getChild<Text>(name)->text.view());
  }
  static void pick(PlayersListForm* window, std::uint32_t location) {
    for (ListBox::Item* row : rows(window->getChild<ListBox>("locations")))
      if (row->id == static_cast<std::int32_t>(location)) rightOrLeft(row, MouseEventType::lbDown);
  }
  static void rightOrLeft(ListBox::Item* row, MouseEventType type) {
    Control* target = row->firstChild() ? row->firstChild() : row;
    target->fireEvent(type, {1, 1});
  }
  static std::vector<std::string> names(const LocationGroup& g) {
    std::vector<std::string> out;
    for (const StatsPlayer& p : g.players) out.push_back(utf8(p.name));
    return out;
  }
};

TEST_F(PlayersListTest, SeriesOfMessagesBuildAndReplaceTheGroups) {
  struct Step {
    Bytes message;
    std::vector<std::string> locations;  // the location rows after the message
  };
  const Step steps[] = {
      {group(1, {{10, u"Ann"}, {11, u"Bob"}}), {"Town [1]<pr>2"}},
      {group(2, {{12, u"Cid"}}), {"Cave [2]<pr>1", "Town [1]<pr>2"}},
      // A listed location: its players replaced, the others kept.
      {group(1, {{13, u"Dan"}}), {"Cave [2]<pr>1", "Town [1]<pr>1"}},
      {end(), {"Cave [2]<pr>1", "Town [1]<pr>1"}},
      // After the end, the next message of any kind empties the list first.
      {Bytes().u32(5), {"Cave [2]<pr>1", "Town [1]<pr>1"}},
      {group(3, {{14, u"Eve"}}), {"Bay [3]<pr>1"}},
  };
  PlayersListForm* window = nullptr;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    window = deliver(steps[i].message);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(locationRows(window), steps[i].locations);
  }
  EXPECT_EQ(window->groups.size(), 1u);
  // Others' messages are left to others.
  EXPECT_FALSE(offer(*window, SA_BUDDY_INFO, Bytes()));
}

TEST_F(PlayersListTest, EndOfSeriesEmptiesTheGuildNamesWithTheList) {
  PlayersListForm* window = deliver(group(1, {{10, u"Owls", StatsPlayer::kNamesGuild, 500}, {11, u"Ann", 0, 500}}));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(PlayersListGuildNames().at(500), u"Owls");
  deliver(end());
  EXPECT_EQ(PlayersListGuildNames().size(), 1u);
  deliver(Bytes().u32(7));
  EXPECT_TRUE(PlayersListGuildNames().empty());
  EXPECT_TRUE(window->groups.empty());
}

TEST_F(PlayersListTest, RowsShowLevelStaffMarkGuildAndId) {
  PlayersListForm* window = deliver(group(1, {
                                                 {20, u"Gil", StatsPlayer::kNamesGuild, 500, 1},
                                                 {21, u"Dev", StatsPlayer::kGameMaster | StatsPlayer::kDeveloper, 500, 50},
                                                 {22, u"Gm", StatsPlayer::kGameMaster, 0, 7},
                                                 {23, u"Ga", StatsPlayer::kAssistant, 777, 8},
                                                 {24, u"Own", 0, 24, 9},  // its guild id is its own id
                                                 {25, u"<b>", 0, 0, 3},
                                             }));
  ASSERT_NE(window, nullptr);
  pick(window, 1);
  EXPECT_EQ(window->selectedLocation, 1u);
  EXPECT_EQ(playerRows(window), (std::vector<std::string>{
                                    "Gil  (1)  <pr>  {Gil}  [20] ",
                                    "Dev  (50)  (DEV)<pr>  {Gil}  [21] ",
                                    "Gm  (7)  (GM)<pr>  [22] ",
                                    "Ga  (8)  (GA)<pr>  {777}  [23] ",  // a guild missing from the table: its number
                                    "Own  (9)  <pr>  [24] ",
                                    "<|b>  (3)  <pr>  [25] ",  // a name shown literally
                                }));
  EXPECT_EQ(title(window, "locationsTitle"), "Локации: 1");
  EXPECT_EQ(title(window, "playersTitle"), "Игроки: 6");
}

TEST_F(PlayersListTest, FilterIgnoresSpacesAndCaseAndDropsEmptiedLocations) {
  deliver(group(1, {{10, u"Abc"}, {11, u"Zed"}}));
  deliver(group(2, {{12, u"Yan"}}));
  PlayersListForm* window = deliver(group(3, {{13, u"xAB"}, {14, u"Ивa"}}));
  ASSERT_NE(window, nullptr);
  pick(window, 1);
  EditBox* filter = window->getChild<EditBox>("filter");
  struct Case {
    const char16_t* typed;
    std::vector<std::string> locations;
    std::vector<std::string> players;  // of location 1
    const char* playersTitle;
  };
  const Case cases[] = {
      {u" ab ", {"Bay [3]<pr>1", "Town [1]<pr>1"}, {"Abc  (10)  <pr>  [10] "}, "Игроки: 2"},
      {u"ИВ", {"Bay [3]<pr>1"}, {}, "Игроки: 1"},
      {u"", {"Bay [3]<pr>2", "Cave [2]<pr>1", "Town [1]<pr>2"}, {"Abc  (10)  <pr>  [10] ", "Zed  (10)  <pr>  [11] "},
       "Игроки: 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.typed));
    filter->setText(c.typed, true);
    window->windowQuant();
    EXPECT_EQ(locationRows(window), c.locations);
    EXPECT_EQ(playerRows(window), c.players);
    EXPECT_EQ(title(window, "locationsTitle"), "Локации: " + std::to_string(c.locations.size()));
    EXPECT_EQ(title(window, "playersTitle"), c.playersTitle);
  }
  EXPECT_EQ(window->filter, u"");
  // The groups themselves are never filtered.
  EXPECT_EQ(names(window->groups[2]), (std::vector<std::string>{"Abc", "Zed"}));
}

// Each message changes only its location's rows; after any series of messages, filters
// and choices the window shows what building both lists anew from its groups shows.
TEST_F(PlayersListTest, RowsChangedByEachMessageEqualTheListsBuiltAnew) {
  const char16_t* const names[] = {u"Ann", u"Bob", u"abe", u"Zoe", u"Bab"};
  const char16_t* const filters[] = {u"", u"a", u"b", u"zz"};
  std::mt19937 random(158);
  auto pickOf = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Rows as text, id and place; the selected row's id; the titles; the area's height.
  auto shown = [](PlayersListForm* window) {
    std::string out;
    for (const char* list : {"locations", "players"}) {
      auto* box = window->getChild<ListBox>(list);
      for (ListBox::Item* row : rows(box))
        out += rowText(row) + " #" + std::to_string(row->id) + " @" + std::to_string(row->pos.x) + "," +
               std::to_string(row->pos.y) + " " + std::to_string(row->size.x) + "x" + std::to_string(row->size.y) + "\n";
      const ListBox::Item* chosen = box->selectedItem();
      out += std::string(list) + " chosen " + (chosen ? std::to_string(chosen->id) : "none") + ", height " +
             std::to_string(box->container->size.y) + "\n";
    }
    return out + title(window, "locationsTitle") + " / " + title(window, "playersTitle");
  };
  PlayersListForm* window = deliver(end());
  ASSERT_NE(window, nullptr);
  std::uint32_t charId = 1;
  for (int step = 0; step < 300; ++step) {
    // Only a location's message or a new filter changes the rows; an end, another kind of
    // message or a choice (which refills the players list alone) leaves them for the
    // next one, as it always has.
    const int roll = pickOf(100);
    if (roll < 70) {
      std::vector<P> players;
      for (int n = pickOf(5); n > 0; --n) {
        const std::uint32_t flags = pickOf(4) == 0 ? StatsPlayer::kNamesGuild : 0;
        players.push_back({charId++, names[pickOf(5)], flags, static_cast<std::uint32_t>(pickOf(4)),
                           static_cast<std::uint16_t>(pickOf(60))});
      }
      deliver(group(static_cast<std::uint32_t>(1 + pickOf(6)), players));
    } else if (roll < 80) {
      const std::u16string before = window->filter;
      window->getChild<EditBox>("filter")->setText(filters[pickOf(4)], true);
      window->windowQuant();
      if (window->filter == before) continue;  // the same filter again changes nothing
    } else {
      if (roll < 87)
        deliver(end());
      else if (roll < 97)
        pick(window, static_cast<std::uint32_t>(1 + pickOf(6)));
      else
        deliver(Bytes().u32(5));
      continue;
    }
    auto* anew = new PlayersListForm;
    const SharedRef<Control> hold(anew);
    anew->groups = window->groups;
    anew->filter = window->filter;
    anew->selectedLocation = window->selectedLocation;
    anew->refresh();
    ASSERT_EQ(shown(window), shown(anew)) << "step " << step;
    ui().root.removeChild(anew);
  }
}

// A message that changes nothing shown leaves every text as laid out; changed titles and
// rows wait for the frame and are laid out once there, however many messages changed
// them, as a window built anew lays them out.
TEST_F(PlayersListTest, TextsAreLaidOutAtTheFrameOnlyWhenTheirTextChanged) {
  const Bytes owls = group(2, {{20, u"Owls", StatsPlayer::kNamesGuild, 500}});
  deliver(group(1, {{10, u"Ann", 0, 500}, {11, u"Bob"}}));
  PlayersListForm* window = deliver(owls);
  ASSERT_NE(window, nullptr);
  pick(window, 1);
  window->layOutChangedTexts();
  const std::vector<ListBox::Item*> before = rows(window->getChild<ListBox>("players"));
  ASSERT_EQ(before.size(), 2u);
  auto* ann = static_cast<ListBox::TextItem*>(before[0])->text;

  deliver(owls);  // the same location, players and guild name again
  EXPECT_TRUE(window->unlaidTexts.empty());
  EXPECT_EQ(rows(window->getChild<ListBox>("players")), before);

  // Two renames before a frame: the one row naming the guild waits, its text already
  // the last one.
  deliver(group(2, {{20, u"Hawks", StatsPlayer::kNamesGuild, 500}}));
  deliver(group(2, {{20, u"Crows", StatsPlayer::kNamesGuild, 500}}));
  ASSERT_EQ(window->unlaidTexts.size(), 1u);
  EXPECT_EQ(window->unlaidTexts[0].get(), ann);
  EXPECT_EQ(playerRows(window)[0], "Ann  (10)  <pr>  {Crows}  [10] ");
  window->layOutChangedTexts();
  EXPECT_TRUE(window->unlaidTexts.empty());

  auto* anew = new PlayersListForm;
  const SharedRef<Control> hold(anew);
  anew->groups = window->groups;
  anew->selectedLocation = window->selectedLocation;
  anew->refresh();
  const Text* built = static_cast<ListBox::TextItem*>(rows(anew->getChild<ListBox>("players"))[0])->text;
  ASSERT_FALSE(built->glyphs.empty());
  ASSERT_EQ(ann->glyphs.size(), built->glyphs.size());
  for (std::size_t i = 0; i < built->glyphs.size(); ++i) {
    EXPECT_EQ(ann->glyphs[i].x, built->glyphs[i].x) << i;
    EXPECT_EQ(ann->glyphs[i].pixels, built->glyphs[i].pixels) << i;
  }
  EXPECT_EQ(ann->contentHeight, built->contentHeight);
  ui().root.removeChild(anew);
}

TEST_F(PlayersListTest, MenuTeleportsWithThePositionWordsAsReceivedOrWhispers) {
  PlayersListForm* window = deliver(group(2, {{30, u"Ann", 0, 0, 5, 0xFFFFFFFFu, 0x80000001u}}));
  ASSERT_NE(window, nullptr);
  pick(window, 2);
  const std::vector<ListBox::Item*> players = rows(window->getChild<ListBox>("players"));
  ASSERT_EQ(players.size(), 1u);
  rightOrLeft(players[0], MouseEventType::rbDown);
  EXPECT_EQ(window->menuPlayer.charId, 30u);
  ASSERT_EQ(window->menuItems, (std::vector<std::u16string>{u"Перейти", u"Шепнуть"}));
  queued.clear();
  window->menuNotifier(0);
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_TELEPORT, Bytes().u32(2).u32(0xFFFFFFFFu).u32(0x80000001u))});
  // The whisper opens the input on the whisper line; nothing goes out until the player
  // sends, and then as a whisper to the player.
  login_test::ChatInputWindow chat;
  window->menuNotifier(1);
  EXPECT_EQ(client->whisperTarget, u"Ann: ");
  EXPECT_TRUE(sent().empty());
  login_test::ChatInputWindow::typeAndEnter(*client, u"hi");
  EXPECT_EQ(login_test::TakeChatLines(queued), std::vector<std::string>{login_test::WhisperLine(u"Ann: hi")});
}

TEST_F(PlayersListTest, RefreshButtonAsksForTheStatistics) {
  PlayersListForm* window = deliver(end());
  ASSERT_NE(window, nullptr);
  click(window, "refresh");
  window->windowQuant();
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_SYS_MESSAGE, Bytes().wstr(u"stat"))});
  window->windowQuant();
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace social_test
