// The battle windows on the windows' kit with the player's own entity, their messages
// arriving through the session's dispatch: the battle menu's lines by the player's level,
// its updates, the choice sent as one byte; the results counted up on the game clock with
// the rewards revealed into their slots; the session counters of a battle location.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "app/state/app_state.h"
#include "interface/controls/list_box.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "logic/records/locations.h"
#include "windows/services/pvp_windows.h"
#include "windows/services/tests/battle_merchant_kit.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::pvp_windows_test {
namespace {

using session_test::utf8;

constexpr std::int32_t kPotion = 30;

struct Line {
  std::uint32_t location, minLevel, maxLevel;
};

// Builds the menu message's payload: a u16 line count, then three u32 per line in the order
// location, minimum level, maximum level. The count is cast to 16 bits, so a vector of more than
// 65535 lines would announce fewer than it writes.
Bytes menu(const std::vector<Line>& lines) {
  Bytes b;
  b.u16(static_cast<std::uint16_t>(lines.size()));
  for (const Line& l : lines) b.u32(l.location).u32(l.minLevel).u32(l.maxLevel);
  return b;
}

class PvpWindowsTest : public BattleMerchantTest {
 protected:
  // Sets the hero's level to 10, the level against which the menu tests choose their bands, and
  // adds the three locations whose names the rows are expected to show. The game clock is reset so
  // that the results test counts from zero.
  void SetUp() override {
    BattleMerchantTest::SetUp();
    knowTexts({u"<i>-<i>", u"Убито <i> чел. за <i> мин."});
    for (auto [id, name] : {std::pair{1u, u"Arena"}, {2u, u"Ruins"}, {3u, u"Keep"}}) {
      auto* record = new logic_location;
      record->id = id;
      record->name = name;
      logic.table(kTableLocations).append(record);
    }
    hero->setLevel(10);
    ResetGameClock();
  }
  // The game clock and the form settings outlive a test, so both are put back here, where it
  // happens even after a failed assertion.
  void TearDown() override {
    prm().formsPrm.pvpCompleteTime = 3;
    ResetGameClock();
    BattleMerchantTest::TearDown();
  }

  // Null means that no such form is open or that it has another type; the tests use this to tell
  // that the window has closed.
  PvPStart* start() { return dynamic_cast<PvPStart*>(client->findForm("pvpStart")); }
  static std::vector<ListBox::Item*> rows(PvPStart* window) {
    std::vector<ListBox::Item*> out;
    // Rows are gathered in sibling order, so a position in the vector is also the index of the
    // line in the menu message. A child that is not a list item would come back as null, and
    // rowText would dereference it.
    for (Control* c = window->getChild<ListBox>("list")->container->firstChild(); c; c = c->nextSibling())
      out.push_back(dynamic_cast<ListBox::Item*>(c));
    return out;
  }
  // A row as "location|levels|parties|activity|progress|disabled".
  static std::string rowText(ListBox::Item* row) {
    // std::to_string prints six decimals and substr cuts them without rounding: 0.4 gives
    // "0.400000" and then "0.40". Four characters are two decimals only while the value is below
    // 10.
    std::string progress = std::to_string(row->getChild<ProgressBar>("progress")->progress);
    return textOf(row, "location") + "|" + textOf(row, "levels") + "|" + textOf(row, "parties") + "|" +
           textOf(row, "activity") + "|" + progress.substr(0, 4) + "|" + ((row->flags & Control::disabled) ? "off" : "on");
  }
  static std::vector<std::string> shown(PvPStart* window) {
    std::vector<std::string> out;
    for (ListBox::Item* row : rows(window)) out.push_back(rowText(row));
    return out;
  }
  // Goes through mouse events at the control's centre, so a disabled row or button gets the chance
  // to refuse it. Calling select() on the list skips that path.
  void press(Control* c) {
    mouse(MouseEventType::lbDown, centre(c));
    mouse(MouseEventType::lbUp, centre(c));
  }
};

// ---- the battle menu ------------------------------------------------------------------------

TEST_F(PvpWindowsTest, MenuLinesFollowThePlayersLevelAndTheirUpdates) {
  arrive(SQ_TELEPORT_MENU_UPDATE, Bytes().u8(0).u8(1).u8(1).u8(1).u8(1));
  EXPECT_EQ(start(), nullptr);  // an update without a menu is dropped
  // At level 10 the four bands cover both edges: 5-15 and 10-10 admit the player, so the bounds
  // are inclusive, while 11-20 and 1-9 each miss by one level. Location 1 is listed twice, so a
  // line can be told apart by its index but not by its location.
  arrive(SQ_TELEPORT_MENU, menu({{1, 5, 15}, {2, 11, 20}, {3, 1, 9}, {1, 10, 10}}));
  PvPStart* window = start();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(shown(window), (std::vector<std::string>{"Arena|5-15|0|Убито 0 чел. за 0 мин.|0.00|on",
                                                     "Ruins|11-20|0|Убито 0 чел. за 0 мин.|0.00|off",
                                                     "Keep|1-9|0|Убито 0 чел. за 0 мин.|0.00|off",
                                                     "Arena|10-10|0|Убито 0 чел. за 0 мин.|0.00|on"}));
  struct Case {
    const char* what;
    std::array<std::uint8_t, 5> update;  // index, parties, kills, killsMax, minutes
    std::size_t row;
    std::string shows;  // the row afterwards
  };
  // The bar is kills over killsMax, with killsMax raised to at least 1 and the result held to 1.
  // So 4 of 10 gives 0.40, 5 of 0 becomes 5/1 and is cut to 1.00, 0 of 0 stays 0.00, and 30 of 20
  // is cut to 1.00. The text keeps the raw kills, and an update leaves the row's on or off state
  // as the level set it.
  const Case cases[] = {
      {"a part of the bar", {1, 3, 4, 10, 15}, 1, "Ruins|11-20|3|Убито 4 чел. за 15 мин.|0.40|off"},
      {"killsMax 0 counts as 1, clamped", {0, 2, 5, 0, 10}, 0, "Arena|5-15|2|Убито 5 чел. за 10 мин.|1.00|on"},
      {"no kills over killsMax 0", {3, 1, 0, 0, 5}, 3, "Arena|10-10|1|Убито 0 чел. за 5 мин.|0.00|on"},
      {"more kills than the bar holds", {2, 9, 30, 20, 60}, 2, "Keep|1-9|9|Убито 30 чел. за 60 мин.|1.00|off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& u = c.update;
    arrive(SQ_TELEPORT_MENU_UPDATE, Bytes().u8(u[0]).u8(u[1]).u8(u[2]).u8(u[3]).u8(u[4]));
    // The pointer must be the same: an update changes the open window and does not build a new
    // one, which would lose the player's choice.
    ASSERT_EQ(start(), window);
    EXPECT_EQ(shown(window).at(c.row), c.shows);
  }
  // An index beyond the list (or just past it) changes nothing.
  const std::vector<std::string> before = shown(window);
  // With four lines, 4 is the first index past the end and 255 is the largest one a byte can
  // carry.
  for (std::uint8_t index : {4, 7, 255}) {
    arrive(SQ_TELEPORT_MENU_UPDATE, Bytes().u8(index).u8(50).u8(50).u8(50).u8(50));
    EXPECT_EQ(shown(window), before) << int(index);
  }
  EXPECT_EQ(window->entries.size(), 4u);
}

TEST_F(PvpWindowsTest, OnlyAnAdmittedLineIsChosenAndSentAsOneByte) {
  // At level 10 the third line alone admits the player: 1-9 ends one level below and 11-20 starts
  // one above.
  arrive(SQ_TELEPORT_MENU, menu({{1, 1, 9}, {2, 11, 20}, {3, 1, 30}}));
  PvPStart* window = start();
  ASSERT_NE(window, nullptr);
  Control* ok = window->getChild<Control>("ok");
  client->updateForms();
  EXPECT_TRUE(ok->flags & Control::disabled);
  // "ok" without a choice sends nothing.
  login_test::LoginTest::click(window, "ok");
  // A frame runs between input and check, so an empty queue shows that the click was refused and
  // not merely still waiting to be handled.
  client->updateForms();
  EXPECT_TRUE(sent().empty());
  ASSERT_EQ(start(), window);
  // The line outside the player's band takes no press.
  press(rows(window).at(1));
  client->updateForms();
  EXPECT_EQ(window->selected, -1);
  EXPECT_TRUE(ok->flags & Control::disabled);
  press(rows(window).at(2));
  client->updateForms();
  EXPECT_EQ(window->selected, 2);
  EXPECT_FALSE(ok->flags & Control::disabled);
  press(ok);
  client->updateForms();
  // The payload is the line's index in the menu, 2, and not its location id, which is 3. sent()
  // also empties the queue, so this list holds what was queued since the check above.
  EXPECT_EQ(sent(), std::vector<std::string>{request(CA_TELEPORT_MENU, Bytes().u8(2))});
  // Sending the choice also closes the window.
  EXPECT_EQ(start(), nullptr);
}

TEST_F(PvpWindowsTest, AChoiceNoLongerOnTheMenuIsDropped) {
  arrive(SQ_TELEPORT_MENU, menu({{1, 1, 9}, {2, 1, 20}, {3, 1, 30}}));
  PvPStart* window = start();
  ASSERT_NE(window, nullptr);
  window->getChild<ListBox>("list")->select(rows(window).at(2));
  client->updateForms();
  ASSERT_EQ(window->selected, 2);
  arrive(SQ_TELEPORT_MENU, menu({{1, 1, 9}}));
  // A second menu refills the window that is already open, so a selection from the old list could
  // survive into the new one.
  ASSERT_EQ(start(), window);
  client->updateForms();
  // Index 2 does not exist in a menu of one line; had it been kept, "ok" could have sent a line
  // the server no longer offers.
  EXPECT_EQ(window->selected, -1);
  EXPECT_TRUE(window->getChild<Control>("ok")->flags & Control::disabled);
}

TEST_F(PvpWindowsTest, ALinePastWhatOneByteNamesCannotBeChosen) {
  // 257 lines the player may all join: line 256 would go out as 0.
  arrive(SQ_TELEPORT_MENU, menu(std::vector<Line>(257, Line{1, 1, 30})));
  PvPStart* window = start();
  ASSERT_NE(window, nullptr);
  const std::vector<ListBox::Item*> all = rows(window);
  ASSERT_EQ(all.size(), 257u);
  EXPECT_FALSE(all.at(255)->flags & Control::disabled);
  // The level band admits this line too, so it is disabled purely for its index: 256 cast to a
  // byte is 0, which would name the first line.
  EXPECT_TRUE(all.at(256)->flags & Control::disabled);
  // select() sets the list's choice without a mouse press, so the disabled row cannot stop it.
  // This shows that the window itself also refuses the index.
  window->getChild<ListBox>("list")->select(all.at(256));
  client->updateForms();
  EXPECT_EQ(window->selected, -1);
  EXPECT_TRUE(window->getChild<Control>("ok")->flags & Control::disabled);
  login_test::LoginTest::click(window, "ok");
  client->updateForms();
  EXPECT_TRUE(sent().empty());
  // The last line a byte names is still sent.
  window->getChild<ListBox>("list")->select(all.at(255));
  client->updateForms();
  ASSERT_EQ(window->selected, 255);
  login_test::LoginTest::click(window, "ok");
  client->updateForms();
  EXPECT_EQ(sent(), std::vector<std::string>{request(CA_TELEPORT_MENU, Bytes().u8(255))});
}

TEST_F(PvpWindowsTest, AnEmptyMenuClosesTheWindowAndLetsTheHeldControlGo) {
  arrive(SQ_TELEPORT_MENU, menu({{1, 1, 9}}));
  ASSERT_NE(start(), nullptr);
  // The extra reference keeps the control alive after the window lets it go, so that its parent
  // can still be read below.
  SharedRef<Control> held(new Control);
  ui().root.appendChild(held.get());
  client->heldItemControl = held.get();
  // A count of zero closes the window; it also detaches the control held by the client, which
  // would otherwise stay under the interface root.
  arrive(SQ_TELEPORT_MENU, menu({}));
  EXPECT_EQ(start(), nullptr);
  EXPECT_EQ(held->parent(), nullptr);
  // The next menu opens the window again.
  arrive(SQ_TELEPORT_MENU, menu({{2, 1, 9}}));
  ASSERT_NE(start(), nullptr);
  EXPECT_EQ(shown(start()).size(), 1u);
}

// ---- the results ------------------------------------------------------------------------------

TEST_F(PvpWindowsTest, ResultsCountUpAndRevealTheRewardsWithinAPage) {
  addItem(static_cast<std::uint32_t>(kPotion), u"Potion", "items/potion.png");
  FormPrm& settings = entry("pvpComplete");
  settings.fillGrid = true;
  settings.panelInSlot = true;
  // Four by two makes eight slots, fewer than the ten rewards sent below, so the reveal has to
  // deal with rewards that do not fit on the first page.
  settings.gridSize = {4, 2};  // eight slots a page
  settings.gridElement = "ui/forms/storageCell.panel";
  prm().formsPrm.pvpCompleteTime = 3;
  Bytes results;
  // The order here is money, exp, elenium and then the u16 number of rewards. The session update
  // further down carries exp first, so the two payloads are not interchangeable.
  results.u32(300).u32(0).u32(7).u16(10);
  // The counts run from 1 to 10, which makes each reward recognisable: the one at index i must end
  // up in slot i with the count i + 1.
  for (int i = 0; i < 10; ++i) results.u32(kPotion).i16(static_cast<std::int16_t>(i + 1)).u32(0).u16(0);
  arrive(SA_PVP_RESULTS, results);
  auto* window = dynamic_cast<PvPComplete*>(client->findForm("pvpComplete"));
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->rewards.size(), 10u);
  // Counts the filled records of the window's own storage kind and checks on the way that slot + 1
  // equals the count. Slot numbers run on past the eight of a page, so the tenth reward is in slot
  // 9.
  const auto placed = [&] {
    int n = 0;
    for (const auto& [id, record] : map())
      if (::storageKind(id) == PvPComplete::kStorageKind && !record.empty()) {
        EXPECT_EQ(static_cast<int>(storageSlot(id)) + 1, record.count);  // in their order
        ++n;
      }
    return n;
  };
  const auto panel = [&](const char* name) {
    Control* p = window->getChild<Control>(name);
    return textOf(p, "text") + "/" + std::to_string(p->getChild<ProgressBar>("bar")->progress).substr(0, 4);
  };
  struct Case {
    int atMs;  // game clock since the results came
    const char* money;
    const char* elenium;
    int placed;
  };
  // The count-up lasts three seconds. At 1000 ms a third has passed: 300 gives 100, and 7 gives
  // 2.33, shown as 2; at 2000 ms 4.67 is shown as 5, so amounts are rounded. The reveal runs over
  // the page's eight slots and rounds down: 2.67 gives 2, 5.33 gives 5, 7.997 gives 7. At 3000 ms
  // all ten are placed at once, and later frames add nothing.
  const Case cases[] = {
      {0, "0/0.00", "0/0.00", 0},       {1000, "100/0.33", "2/0.33", 2}, {2000, "200/0.66", "5/0.66", 5},
      {2999, "300/0.99", "7/0.99", 7}, {3000, "300/1.00", "7/1.00", 10}, {5000, "300/1.00", "7/1.00", 10},
  };
  int now = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.atMs);
    // The clock is advanced by a step in seconds, so the previous case's time is subtracted: from
    // 2000 to 2999 ms the step is 0.999.
    UpdateGameClock(static_cast<float>(c.atMs - now) / 1000.0f);
    now = c.atMs;
    client->updateForms();
    EXPECT_EQ(panel("money"), c.money);
    EXPECT_EQ(panel("exp"), "0/0.00");  // nothing won shows 0 and an empty bar throughout
    EXPECT_EQ(panel("elenium"), c.elenium);
    EXPECT_EQ(placed(), c.placed);
    EXPECT_EQ(window->shownItems, c.placed);
  }
  EXPECT_NE(itemOf(window, 7), nullptr);
  // Rewards are not taken out.
  for (int i : {0, 9})
    EXPECT_FALSE(gameWindows().canGive(*window, makeStorageId(PvPComplete::kStorageKind, 0, static_cast<std::uint32_t>(i))));
  // Another results message gets a window of its own.
  arrive(SA_PVP_RESULTS, Bytes().u32(1).u32(2).u32(3).u16(0));
  int windows = 0;
  // The windows are counted among the root's children because a lookup by name returns one form
  // and could not show that there are two.
  for (Control* c = ui().root.firstChild(); c; c = c->nextSibling()) windows += dynamic_cast<PvPComplete*>(c) != nullptr;
  EXPECT_EQ(windows, 2);
  // The first window keeps its own 300; the second message's 1 must not overwrite it.
  EXPECT_EQ(window->money, 300u);
}

// ---- the session counters -----------------------------------------------------------------------

TEST_F(PvpWindowsTest, ABattleLocationShowsTheSessionCounters) {
  location.kindValue = 3;
  // The values are in the order exp, money, elenium, as the expected text below shows.
  hero->pvpValues = {120, 45, 7};
  client->buildGameInterface();
  auto* counters = dynamic_cast<PvPSession*>(client->findForm("pvpSession"));
  ASSERT_NE(counters, nullptr);
  client->updateForms();
  EXPECT_EQ(textOf(counters, "exp") + " " + textOf(counters, "money") + " " + textOf(counters, "elenium"), "120 45 7");
  // 4000000000 is above the largest signed 32-bit value, 2147483647, so a counter kept or printed
  // as signed would show a negative number.
  arrive(SA_PVP_SESSION_UPDATE, Bytes().u32(4000000000u).u32(0).u32(12));
  client->updateForms();
  EXPECT_EQ(textOf(counters, "exp") + " " + textOf(counters, "money") + " " + textOf(counters, "elenium"),
            "4000000000 0 12");
}

}  // namespace
}  // namespace inventory_test::pvp_windows_test
