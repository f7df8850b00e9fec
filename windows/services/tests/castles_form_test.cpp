// The castles window on the social kit with the player's own entity: the castle list and
// a castle's bets as the session hands them to the window the port made, the category
// and the selection, the bet panel, the bet's checks as chat lines and the requests as
// the bytes queued on the link.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/panel.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "windows/services/castles_form.h"
#include "windows/services/tests/social_kit.h"

namespace social_test {
namespace {

// The hero's guild, set in SetUp. A castle or bet carrying 40 counts as the player's guild.
// Castles default to owner 9, so they belong to someone else unless a test says otherwise.
constexpr std::uint32_t kGuild = 40;

// The defaults describe a castle the fixture's hero may bet on: level 30 lies in 10 to 60, the
// siege is a day away against a ready period of 3600 s, and the purse of 1000 and 50 covers the
// least bets of 100 and 5. Tests fill the fields by position, so a new field belongs at the end.
struct Castle {
  std::uint32_t id;
  const char16_t* name;
  std::uint8_t category = 2;
  std::uint32_t owner = 9;
  const char16_t* ownerName = u"Owls";
  std::int64_t siege = kNow + 86400;
  std::uint8_t minLevel = 10;
  std::uint8_t maxLevel = 60;
  std::uint32_t minMoney = 100;
  std::uint32_t minReal = 5;
  std::uint32_t status = 0;
};

// Writes the list payload: a 16-bit count, then the castles one after another. The message order
// differs from the struct's: category follows the siege time and two extra bytes. Those bytes are
// 0xAA and 0xBB, unlike any category used here, so a reader that skips too few of them puts a
// castle in no expected category.
Bytes castleList(const std::vector<Castle>& castles) {
  Bytes b;
  b.u16(static_cast<std::uint16_t>(castles.size()));
  for (const Castle& c : castles)
    b.u32(c.id).wstr(c.name).u32(c.owner).wstr(c.ownerName).i64(c.siege).u8(0xAA).u8(0xBB).u8(c.category).u8(c.minLevel)
        .u8(c.maxLevel).u32(c.minMoney).u32(c.minReal).u32(c.status);
  return b;
}

// One bet as it travels in the message. Both ids matter to the window: charId tells the player's
// own bet from a guild mate's, and guildId decides whether the bet counts towards the guild's
// limit.
struct Bet {
  std::uint32_t charId;
  std::uint32_t guildId;
  const char16_t* guild;
  std::uint32_t amount;
};

// Writes a castle's bets: the header with the most bets a guild may have and the castle's new
// status, then the money list and the real list, each behind its own 16-bit count. An empty list
// still writes its count of 0, which keeps the second list where the reader looks for it.
Bytes betsOf(std::uint8_t most, std::uint32_t status, const std::vector<Bet>& money, const std::vector<Bet>& real) {
  Bytes b;
  b.u32(0x1234).u8(most).u32(status);
  for (const std::vector<Bet>* list : {&money, &real}) {
    b.u16(static_cast<std::uint16_t>(list->size()));
    for (const Bet& bet : *list) b.u32(bet.charId).u32(bet.guildId).wstr(bet.guild).u32(bet.amount);
  }
  return b;
}

class CastlesTest : public SocialTest {
 protected:
  // Gives the hero values that sit right at the limits the tests probe, and sets global constants,
  // colours and the time zone. TearDown has to undo the globals, as they outlive the fixture.
  void SetUp() override {
    SocialTest::SetUp();
    localizeAsIs({u"Не в гильдии, чтобы делать ставку", u"Не тот уровень, чтобы делать ставку", u"Слишком много ставок",
                  u"Неверная сумма для ставки", u"Ставки нужно делать за одну валюту", u"Недостаточно денег для ставки",
                  u"Ставка меньше минимальной", u"До осады осталось слишком мало времени",
                  u"Этот замок уже принадлежит вашей гильдии"});
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    hero->level_ = 30;
    hero->guildId = static_cast<std::int32_t>(kGuild);
    // The first two amounts are the money and the real balance. The bet test goes one past each,
    // with 1001 and 51, and also bets the whole 50.
    hero->purse = {1000, 50, 0, 0};
    // In seconds. A siege 3599 s ahead is therefore already too close for a bet.
    gameConstants().siegeReadyPeriod = 3600;
    prm().castleMyColor = {1, 0, 0, 1};
    prm().castleMyGuildColor = {0, 1, 0, 1};
    // The old value is copied into a string before setenv, since the pointer from getenv may not
    // survive a change to the environment. The flag keeps an unset variable apart from an empty
    // one.
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    previousTz_ = tz ? tz : "";
    // Siege times are shown in local time, so the expected rows hold on every machine only with a
    // fixed zone. tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", previousTz_.c_str(), 1);
    else
      unsetenv("TZ");
    // Has to follow the restored variable, otherwise the C library could go on using UTC for later
    // tests in the process.
    tzset();
    gameConstants().siegeReadyPeriod = 0;
    prm().castleMyColor = {};
    prm().castleMyGuildColor = {};
    SocialTest::TearDown();
  }

  // SA_CASTLES as the session handles it: the registered window, or one the port makes.
  CastlesForm* castlesMessage(const Bytes& payload) {
    // A window is made just for the first message; later calls feed the registered one, so a test
    // can send a second list to the same window and see what it keeps.
    Form* window = client->findForm("castles");
    if (!window) {
      GameWindowArgs args;
      args.name = "castles";
      window = client->addForm(gameWindows().create(GameWindow::Castles, args));
    }
    EXPECT_NE(window, nullptr);
    // The reader gets a pointer into this vector, so the vector must stay alive until the port has
    // read the message.
    const std::vector<std::uint8_t> bytes = session_test::framed(SA_CASTLES, payload.b);
    PacketReader reader(bytes.data(), bytes.size());
    gameWindows().readCastles(*window, reader);
    return dynamic_cast<CastlesForm*>(window);
  }
  void infoMessage(const Bytes& payload) {
    Form* window = client->findForm("castles");
    // Needs a castlesMessage call first. The assertion leaves this helper alone, not the calling
    // test, which goes on with its next line.
    ASSERT_NE(window, nullptr);
    const std::vector<std::uint8_t> bytes = session_test::framed(SA_CASTLE_INFO, payload.b);
    PacketReader reader(bytes.data(), bytes.size());
    gameWindows().readCastleInfo(*window, reader);
  }
  // Joins the columns with bars. Escaped markup contains a bar too, so a castle named North<i>
  // begins its row as North<|i>| and the first bar there is part of the name.
  static std::vector<std::string> castleRows(CastlesForm* window) {
    std::vector<std::string> out;
    for (ListBox::Item* row : rows(window->getChild<ListBox>("list")))
      out.push_back(rowText(row, "castle") + "|" + rowText(row, "owner") + "|" + rowText(row, "time") + "|" +
                    rowText(row, "status"));
    return out;
  }
  static std::vector<std::string> betRows(CastlesForm* window, const char* list) {
    std::vector<std::string> out;
    for (ListBox::Item* row : rows(window->getChild<ListBox>(list))) out.push_back(rowText(row, "guild") + " " + rowText(row, "money"));
    return out;
  }
  // The castle row of that castle id chosen in the list, and the window's frame.
  static void choose(CastlesForm* window, std::uint32_t castleId) {
    // A row's id is an index into window->castles, not the castle's id, hence the lookup. A castle
    // outside the shown category has no row, and then the selection stays as it was.
    ListBox* list = window->getChild<ListBox>("list");
    for (ListBox::Item* row : rows(list))
      if (window->castles.at(static_cast<std::size_t>(row->id)).castleId == castleId) list->select(row);
    // Runs the window's frame, so that callers can check the requests, chat lines and panel that
    // follow from the new selection.
    window->windowQuant();
  }
  static void showCategory(CastlesForm* window, const char* checked) {
    // Sets both buttons each time, so at most one stays checked. With null neither is checked,
    // which the window takes as category 8; testing the pointer first keeps null out of the string
    // comparison.
    for (const char* name : {"2", "4"})
      dynamic_cast<CheckButton*>(window->findChild(name, true))->setChecked(checked && std::string(name) == checked);
    window->windowQuant();
  }
  static bool panelShown(CastlesForm* window) { return shown(window->getChild<Panel>("bet")); }
  // Looks inside the bet panel, because the window itself has texts with the same names, money and
  // real, for the balances.
  static EditBox* field(CastlesForm* window, const char* name) {
    return dynamic_cast<EditBox*>(window->getChild<Panel>("bet")->findChild(name, false));
  }
  // Amounts typed into the fields and the bet clicked; the chat lines and requests after.
  void bet(CastlesForm* window, const char16_t* money, const char16_t* real) {
    field(window, "money")->setText(money, true);
    field(window, "real")->setText(real, true);
    click(window->getChild<Panel>("bet"), "bet");
    window->windowQuant();
  }
  static std::string info(std::uint32_t id) { return request(CQ_CASTLE_INFO, Bytes().u32(id)); }
  static std::string line(const char* text) { return std::string("12||") + text; }

  model_instance_player_c* hero = nullptr;

 private:
  bool hadTz_ = false;
  std::string previousTz_;
};

// The castles cover the three categories and the status letters: 0x5 shows HR, 0x7 adds the M for
// bit 0x2, and 0 shows nothing. 1'704'067'140 is one minute before the new year in UTC, so it must
// read 31-12 23:59. Names with angle brackets must come out escaped.
TEST_F(CastlesTest, ListShowsTheCategoryWithSiegeTimeAndStatusLetters) {
  CastlesForm* window = castlesMessage(castleList({
      {1, u"North<i>", 2, 9, u"<Owls>", 1'700'000'000, 10, 60, 100, 5, 0x5},
      {2, u"Isle", 4},
      {3, u"South", 2, 9, u"Owls", 1'704'067'140, 10, 60, 100, 5, 0x7},
      {4, u"Deep", 8},
  }));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(chat.lines.empty());  // the player is in a guild
  EXPECT_EQ(castleRows(window), (std::vector<std::string>{"North<|i>|<|Owls>|14-11 22:13|HR", "South|Owls|31-12 23:59|HMR"}));
  showCategory(window, "4");
  EXPECT_EQ(castleRows(window), std::vector<std::string>{"Isle|Owls|15-11 22:13|"});
  // With both buttons off, the castle of category 8 is listed.
  showCategory(window, nullptr);
  EXPECT_EQ(castleRows(window), std::vector<std::string>{"Deep|Owls|15-11 22:13|"});
  EXPECT_EQ(window->category, 8);
}

TEST_F(CastlesTest, PlayerInNoGuildIsToldAtOpening) {
  // Zero means no guild. It has to be set before the first message, because the line is said when
  // the window is made.
  hero->guildId = 0;
  castlesMessage(castleList({{1, u"North"}}));
  castlesMessage(castleList({{1, u"North"}}));  // the window is made once
  EXPECT_EQ(chat.lines, std::vector<std::string>{line("Не в гильдии, чтобы делать ставку")});
}

// Castle 2 takes levels 40 to 60 and the hero is 30: its bets are requested and listed, but a chat
// line explains the refusal and the panel stays hidden.
TEST_F(CastlesTest, SelectingACastleRequestsItsBetsAndShowsThePanelOnlyWhenTheLevelFits) {
  CastlesForm* window = castlesMessage(castleList({{1, u"North"}, {2, u"High", 2, 9, u"Owls", kNow + 86400, 40, 60}}));
  ASSERT_NE(window, nullptr);
  window->windowQuant();
  EXPECT_FALSE(panelShown(window));
  // Takes what opening the window queued, so that the next comparison sees the selection's request
  // alone.
  sent();
  choose(window, 2);
  EXPECT_EQ(sent(), std::vector<std::string>{info(2)});
  EXPECT_EQ(chat.lines, std::vector<std::string>{line("Не тот уровень, чтобы делать ставку")});
  EXPECT_FALSE(panelShown(window));
  // Its bets are shown all the same, coloured by whose they are.
  const std::uint32_t me = hero->serverId();
  // Bettor 7 stands for a guild mate below. Were the hero's own id 7, that row would get the
  // player's colour and the check would prove nothing.
  ASSERT_NE(me, 7u);
  infoMessage(betsOf(3, 0x2, {{me, kGuild, u"Mine", 300}, {7, kGuild, u"Ours", 200}, {8, 77, u"<Theirs>", 100}},
                     {{8, 77, u"Cats", 9}}));
  EXPECT_EQ(betRows(window, "listMoney"), (std::vector<std::string>{"Mine 300", "Ours 200", "<|Theirs> 100"}));
  EXPECT_EQ(betRows(window, "listReal"), std::vector<std::string>{"Cats 9"});
  const std::vector<ListBox::Item*> money = rows(window->getChild<ListBox>("listMoney"));
  // The first bet matches both the player and the guild, so this also fixes the precedence: the
  // player's own colour wins over the guild's. A bet from guild 77 stays white.
  EXPECT_EQ(money[0]->getChild<Text>("guild")->colour, prm().castleMyColor.argb());
  EXPECT_EQ(money[1]->getChild<Text>("guild")->colour, prm().castleMyGuildColor.argb());
  EXPECT_EQ(money[2]->getChild<Text>("guild")->colour, 0xFFFFFFFFu);
  // The bets message carries a status as well. It replaces the 0 from the list on the selected
  // castle, here index 1.
  EXPECT_EQ(window->castles[1].status, 0x2u);
  // A castle within the level: the panel shows; the same selection asks nothing again.
  choose(window, 1);
  EXPECT_EQ(sent(), std::vector<std::string>{info(1)});
  EXPECT_TRUE(panelShown(window));
  window->windowQuant();
  EXPECT_TRUE(sent().empty());
}

// The selection is an index into the castle list and its bets belong to that castle, so none of it
// may survive a switch to a category where the castle has no row.
TEST_F(CastlesTest, SwitchingTheCategoryClearsTheSelectionAndTheBetLists) {
  CastlesForm* window = castlesMessage(castleList({{1, u"North"}, {2, u"Isle", 4}}));
  ASSERT_NE(window, nullptr);
  choose(window, 1);
  infoMessage(betsOf(3, 0, {{7, 77, u"Cats", 200}}, {}));
  ASSERT_EQ(betRows(window, "listMoney").size(), 1u);
  ASSERT_TRUE(panelShown(window));
  showCategory(window, "4");
  EXPECT_EQ(window->selected, -1);
  EXPECT_TRUE(betRows(window, "listMoney").empty());
  EXPECT_FALSE(panelShown(window));
}

// Castle 2 is one second inside the ready period and castle 3 belongs to the hero's guild; castle
// 1 has no such obstacle, so its refusals come from the amounts.
TEST_F(CastlesTest, BetChecksInOrderThenTheBet) {
  CastlesForm* window = castlesMessage(castleList({
      {1, u"North", 2, 9, u"Owls", kNow + 86400, 10, 60, 100, 5},
      {2, u"Soon", 2, 9, u"Owls", kNow + 3599, 10, 60, 100, 5},
      {3, u"Ours", 2, kGuild, u"Us", kNow + 86400, 10, 60, 100, 5},
  }));
  ASSERT_NE(window, nullptr);
  struct Case {
    std::uint32_t castle;
    const char16_t* money;
    const char16_t* real;
    const char* refusal;  // null: the bet is sent
  };
  // 4294967396 is 2^32 + 100: cut to 32 bits it would pass as a valid bet of 100. The pair 0 and 0
  // must be refused as a wrong amount, not as below the least bet. 100 with 5 would be fine in
  // either currency alone, so that refusal comes from using both.
  const Case cases[] = {
      {1, u"", u"", "Неверная сумма для ставки"},
      {1, u"0", u"0", "Неверная сумма для ставки"},
      {1, u"4294967396", u"", "Неверная сумма для ставки"},  // more than the message carries
      {1, u"100", u"5", "Ставки нужно делать за одну валюту"},
      {1, u"1001", u"", "Недостаточно денег для ставки"},
      {1, u"", u"51", "Недостаточно денег для ставки"},
      {1, u"99", u"", "Ставка меньше минимальной"},
      {1, u"", u"4", "Ставка меньше минимальной"},
      {2, u"100", u"", "До осады осталось слишком мало времени"},
      {3, u"100", u"", "Этот замок уже принадлежит вашей гильдии"},
      {1, u"100", u"", nullptr},  // exactly the least bet
      {1, u"", u"50", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.money) + "/" + utf8(c.real));
    // Choosing another castle queues a request for its bets, so the queue and the chat are emptied
    // after this and before the bet.
    choose(window, c.castle);
    sent();
    chat.lines.clear();
    bet(window, c.money, c.real);
    if (c.refusal) {
      EXPECT_EQ(chat.lines, std::vector<std::string>{line(c.refusal)});
      EXPECT_TRUE(sent().empty());
      // A refused bet leaves the typed amount in place for correction; an accepted one empties
      // both fields.
      EXPECT_EQ(field(window, "money")->getText(), c.money);
    } else {
      EXPECT_TRUE(chat.lines.empty());
      // The leading zero lets stoul read an empty field as 0 instead of throwing. The default base
      // is 10, so "0100" is still 100.
      const std::uint32_t money = static_cast<std::uint32_t>(std::stoul("0" + utf8(c.money)));
      const std::uint32_t real = static_cast<std::uint32_t>(std::stoul("0" + utf8(c.real)));
      EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_SIEGE_BET, Bytes().u32(c.castle).u32(money).u32(real))});
      EXPECT_EQ(field(window, "money")->getText(), u"");
      EXPECT_EQ(field(window, "real")->getText(), u"");
    }
  }
}

TEST_F(CastlesTest, BetFieldsTakeDigitsOnly) {
  CastlesForm* window = castlesMessage(castleList({{1, u"North"}}));
  ASSERT_NE(window, nullptr);
  for (const char* name : {"money", "real"}) {
    EditBox* box = field(window, name);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->changeApproval);
    EXPECT_TRUE(box->changeApproval(u"0123456789"));
    EXPECT_TRUE(box->changeApproval(u""));
    // The last text is a digit outside ASCII. It must be refused too, so a general Unicode digit
    // test would not do here. The empty text above is accepted, or a field could not be cleared.
    for (const char16_t* refused : {u"12a", u"-1", u" 1", u"1.5", u"١"}) EXPECT_FALSE(box->changeApproval(refused));
  }
}

// The limit is 2 bets for the guild. One money bet leaves room; one money bet and one real bet
// reach it, although different characters made them, so the count runs over both lists and goes by
// guild.
TEST_F(CastlesTest, GuildOutOfBetsHidesThePanelAndSaysSoAtEachArrival) {
  CastlesForm* window = castlesMessage(castleList({{1, u"North"}}));
  ASSERT_NE(window, nullptr);
  choose(window, 1);
  ASSERT_TRUE(panelShown(window));
  chat.lines.clear();
  infoMessage(betsOf(2, 0, {{7, kGuild, u"Us", 200}}, {}));
  window->windowQuant();
  EXPECT_TRUE(panelShown(window));
  EXPECT_TRUE(chat.lines.empty());
  for (int arrival = 0; arrival < 2; ++arrival) {
    infoMessage(betsOf(2, 0, {{7, kGuild, u"Us", 200}}, {{8, kGuild, u"Us", 9}}));
    window->windowQuant();
    EXPECT_TRUE(window->tooManyBets);
    EXPECT_FALSE(panelShown(window));
  }
  EXPECT_EQ(chat.lines, std::vector<std::string>(2, line("Слишком много ставок")));
}

TEST_F(CastlesTest, NewListKeepsTheSelectedCastleByIdAndRefreshAsksAgain) {
  CastlesForm* window = castlesMessage(castleList({{1, u"North"}, {2, u"South"}, {3, u"East"}}));
  ASSERT_NE(window, nullptr);
  choose(window, 2);
  sent();
  // Reordered: the selection follows the castle, not its place.
  castlesMessage(castleList({{3, u"East"}, {2, u"South"}, {1, u"North"}}));
  ASSERT_NE(window->selected, -1);
  // selected is an index into the current list, so the castle is checked through its id, and the
  // list control's own selected row separately.
  EXPECT_EQ(window->castles[static_cast<std::size_t>(window->selected)].castleId, 2u);
  EXPECT_EQ(rowText(window->getChild<ListBox>("list")->selectedItem(), "castle"), "South");
  window->windowQuant();
  EXPECT_TRUE(sent().empty());  // still the same castle: nothing asked
  click(window, "refresh");
  window->windowQuant();
  // Refresh asks for the list first and then for the bets of the castle still selected, although
  // the selection has not changed.
  EXPECT_EQ(sent(), (std::vector<std::string>{request(CQ_CASTLES, Bytes()), info(2)}));
  // A list without it: no selection.
  castlesMessage(castleList({{3, u"East"}, {4, u"West"}}));
  EXPECT_EQ(window->selected, -1);
  EXPECT_EQ(window->getChild<ListBox>("list")->selectedItem(), nullptr);
}

TEST_F(CastlesTest, BalancesShowThePlayersMoney) {
  CastlesForm* window = castlesMessage(castleList({}));
  ASSERT_NE(window, nullptr);
  // Changed after the window was made, so the next frame has to read the purse again. The amount
  // is beyond 32 bits and would come out wrong if it were narrowed on the way to the text.
  hero->purse = {123456789012ull, 77, 0, 0};
  window->windowQuant();
  EXPECT_EQ(utf8(dynamic_cast<Text*>(window->findChild("money", false))->text.view()), "123456789012");
  EXPECT_EQ(utf8(dynamic_cast<Text*>(window->findChild("real", false))->text.view()), "77");
}

}  // namespace
}  // namespace social_test
