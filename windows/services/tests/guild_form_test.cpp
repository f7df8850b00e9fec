// The guild window and its rank window on the windows' kit with the player's own entity:
// the guild message as the session hands it over, the member rows by filter and sort
// column, the member and rank menus with the requests they queue on the link (byte for
// byte), the questions and prompts, the periodic request on the game clock, and the rank
// edits up to "ok".
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "interface/controls/button.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/forms/form_links.h"
#include "interface/skin/picture_box.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/login/tests/chat_input_kit.h"
#include "windows/inventory/tests/inventory_kit.h"
#include "windows/services/guild_form.h"
#include "windows/services/services_windows.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::guild_form_test {
namespace {

using session_test::utf8;
using Strings = std::vector<std::string>;
using Items = std::vector<std::u16string>;

// The object id of the player's own entity. A member row with this character id is the player,
// which changes what its menu offers.
constexpr std::uint32_t kMe = 501;
// A fixed time, so that the "not in the game" texts, which are counted from the clock, come out
// exactly.
constexpr std::int64_t kNow = 1'700'000'000;  // the wall clock, seconds

// Ranks top first: ids 11.. by place unless given.
struct RankSpec {
  std::uint32_t id;
  const char* name;
  std::uint64_t rights;
};
// rankId refers to RankSpec::id, not to a place in the list. A locationId of 0 puts the member out
// of the game: the row then shows the time since lastSeen instead of a location name.
struct MemberSpec {
  std::uint32_t charId;
  const char* name;
  std::uint32_t rankId;
  std::uint16_t classId;
  std::uint32_t level;
  std::uint32_t locationId;
  std::int64_t lastSeen;
};

const std::vector<RankSpec> kRanks = {
    {11, "Leader", 0xFFF}, {12, "Officer", 0xC07}, {13, "Member", 0x300}, {14, "Recruit", 0x100}};

// Location names of the fake logic.
class Locations final : public FormLogicPort {
 public:
  // The names sort as Abyss, Bay, Town while their ids run 2, 3, 1, so sorting by name gives
  // another order than sorting by id.
  std::u16string locationName(std::uint32_t id) override {
    switch (id) {
      case 1: return u"Town";
      case 2: return u"Abyss";
      case 3: return u"Bay";
      default: return u"?";
    }
  }
};

// The services' port that keeps the text prompts' actions and titles.
class GuildPort final : public ServicesWindowsPort {
 public:
  // The action is kept before the call goes on to the real prompt. Tests then run exec() on it
  // directly, as if the text had been confirmed, even after the guild window has closed.
  Form* createEditText(EditTextAction* action, const std::u16string& title, bool allowEmpty) override {
    promptAction = action;
    promptTitle = title;
    return ServicesWindowsPort::createEditText(action, title, allowEmpty);
  }
  SharedRef<EditTextAction> promptAction;
  std::u16string promptTitle;
};

// A test usually brings a guild message in with guildOf(), works the window through menus, clicks
// and check buttons, runs windowQuant() where the window has to notice them, and compares the
// queued requests with sent().
class GuildTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    writeLayouts("windows/services/guild_layouts");
    setGameWindows(&guildPort);
    previousLogic_ = setFormLogic(&locations);
    // The filter and the sort settings live outside the window and outlast it, so each test has to
    // start from the defaults: everyone shown, sorted by name, ascending.
    guildOnlineOnly = false;
    guildSortColumn = 0;
    guildSortDescending = false;
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    hero->objectId = kMe;
    // Full rights by default; tests of narrower rights overwrite this before the message arrives
    // or the next frame runs.
    hero->guildRights = 0xFFF;
    hero->guildName = u"Owls";
    clock.setUnixTime(kNow);
    client->state = ClientState::InGame;
    // Each text is its own translation, so menu entries, questions and titles can be compared with
    // the literals used in the tests.
    for (const char16_t* text :
         {u"Не в игре ", u"Состав (<i> из <i>)", u"Пригласить в гильдию", u"Шепнуть", u"Добавить в друзья",
          u"Пригласить в группу", u"Повысить", u"Понизить", u"Удалить", u"Покинуть гильдию", u"Сделать лидером",
          u"Удалить <s> из гильдии", u"Хотите расформировать гильдию?", u"Хотите покинуть гильдию?",
          u"Передать лидерство <s>?", u"Переименовать", u"Повысить в иерархии", u"Понизить в иерархии",
          u"Удалить звание", u"Звание", u"Новое звание"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    queued.clear();
  }
  void TearDown() override {
    // The kept prompt action is released before the base teardown takes the session's objects
    // away.
    guildPort.promptAction = nullptr;
    setFormLogic(previousLogic_);
    guildOnlineOnly = false;
    guildSortColumn = 0;
    guildSortDescending = false;
    InventoryTest::TearDown();
  }

  // Writes the payload in the order the window reads it: guild name, counted ranks, counted
  // members, member limit. A rank's order is its index in the vector. A subject of 0 or the
  // player's own id means the player's guild, another id that of another character.
  static session_test::Bytes message(const std::vector<RankSpec>& ranks, const std::vector<MemberSpec>& members,
                                     std::uint32_t subject = 0, std::uint16_t limit = 50) {
    session_test::Bytes b;
    b.u32(9).u32(subject).str("<Owls>").u16(static_cast<std::uint16_t>(ranks.size()));
    std::uint32_t order = 0;
    for (const RankSpec& r : ranks) b.u32(r.id).str(r.name).u64(r.rights).u32(order++);
    b.u16(static_cast<std::uint16_t>(members.size()));
    for (const MemberSpec& m : members)
      b.u32(m.charId).str(m.name).u32(m.rankId).u8(0).u16(m.classId).u32(m.level).u32(m.locationId).i64(m.lastSeen);
    b.u16(limit);
    return b;
  }
  // The message as the session hands it over: to the open window, else to one the port
  // makes; the guild window.
  GuildForm* arrive(const session_test::Bytes& payload) {
    // The reader is given a pointer into this buffer, so the bytes are held in a named variable
    // for as long as it reads.
    const std::vector<std::uint8_t> bytes = session_test::framed(SA_GUILD_INFO_EX, payload.b);
    PacketReader reader(bytes.data(), bytes.size());
    Form* open = client->findForm("guild");
    // Toggled only when no guild window is open, so a second message reaches the same window
    // instead of toggling it.
    if (!open) open = client->toggleGuildForm();
    EXPECT_TRUE(open && gameWindows().readPacket(*open, reader));
    return window();
  }
  GuildForm* window() { return dynamic_cast<GuildForm*>(client->findForm("guild")); }
  // Clears the queue after the message has arrived, so that later checks see just the requests the
  // test itself causes.
  GuildForm* guildOf(const std::vector<MemberSpec>& members, const std::vector<RankSpec>& ranks = kRanks) {
    GuildForm* guild = arrive(message(ranks, members));
    queued.clear();
    return guild;
  }

  // The shown rows, "name|class frame|level|location|rank".
  static Strings rows(GuildForm* guild) {
    Strings out;
    for (Control* c = guild->getChild<ListBox>("list")->container->firstChild(); c; c = c->nextSibling()) {
      // The picture's frame is the class id less one: Bob's class 3 is expected as 2.
      std::string row = text(c, "name") + "|" + std::to_string(c->getChild<PictureBox>("classIcon")->cell[0]) + "|" +
                        text(c, "level") + "|" + text(c, "location") + "|" + text(c, "rank");
      out.push_back(row);
    }
    return out;
  }
  static Strings names(GuildForm* guild) {
    Strings out;
    for (Control* c = guild->getChild<ListBox>("list")->container->firstChild(); c; c = c->nextSibling())
      out.push_back(text(c, "name"));
    return out;
  }
  // Returns the text with its markup, so a "<" that came from the server reads as "<|".
  static std::string text(Control* c, const char* child) { return utf8(c->getChild<Text>(child)->text.view()); }
  // Compares with the shown text, so a name containing "<" must be passed in its escaped form. The
  // first match is returned, or null when no row has the name.
  static ListBox::Item* rowNamed(GuildForm* guild, const char* name) {
    for (Control* c = guild->getChild<ListBox>("list")->container->firstChild(); c; c = c->nextSibling())
      if (text(c, "name") == name) return static_cast<ListBox::Item*>(c);
    return nullptr;
  }
  // The member menu of a row, as opened by a right press on the row's name.
  static Items memberMenu(GuildForm* guild, const char* name) {
    // Cleared first, because a press that opens no menu would otherwise leave the entries of the
    // previous one to be returned.
    guild->menuItems.clear();
    ListBox::Item* row = rowNamed(guild, name);
    EXPECT_NE(row, nullptr) << name;
    // The press goes to the name control inside the row, not to the row itself.
    if (row) row->getChild<Control>("name")->fireEvent(MouseEventType::rbDown, {1, 1});
    return guild->menuItems;
  }
  // Finds an entry of the open menu by its text and reports its index, as picking it would. The
  // menu has to be opened first, and rank is true for menus of the rank window, which have a
  // notifier of their own.
  static void choose(GuildForm* guild, std::u16string_view entry, bool rank = false) {
    const auto at = std::find(guild->menuItems.begin(), guild->menuItems.end(), entry);
    // This leaves just the helper when the entry is missing; the calling test runs on and fails at
    // its next check.
    ASSERT_NE(at, guild->menuItems.end()) << utf8(entry);
    const auto index = static_cast<std::int32_t>(at - guild->menuItems.begin());
    if (rank)
      guild->menuNotifierRank(index);
    else
      guild->menuNotifierMember(index);
  }
  static bool enabled(Control* c) { return !(c->flags & Control::disabled); }

  std::vector<std::string> sent() { return sentFrames(); }
  static std::string request(std::uint16_t id, const session_test::Bytes& payload) {
    return std::to_string(id) + ":" + session_test::hex(payload.b);
  }

  // ---- the rank window ----
  FormHandle* openRanks(GuildForm* guild) {
    // The click is noticed in the window's next frame, hence the windowQuant(). The result is null
    // when that frame closed the rank window or did not open it.
    click(guild, "ranks");
    guild->windowQuant();
    return guild->openRankWindow();
  }
  static Strings rankRows(FormHandle* ranks) {
    Strings out;
    for (Control* c = ranks->getChild<ListBox>("list")->container->firstChild(); c; c = c->nextSibling()) {
      auto* row = static_cast<ListBox::Item*>(c);
      // Rank rows are text items. The row for adding a rank is not, so it is listed by its id,
      // "#10000".
      auto* textRow = dynamic_cast<ListBox::TextItem*>(row);
      out.push_back(textRow ? utf8(textRow->text->text.view()) : "#" + std::to_string(row->id));
    }
    return out;
  }
  // Rank rows have their place in the list as id, so index 0 is the leader's rank. Null when no
  // row has the id.
  static ListBox::Item* rankRow(FormHandle* ranks, std::int32_t id) {
    return ranks->getChild<ListBox>("list")->findItem(id);
  }
  // A right press on the row also selects the rank. The row must exist, as the result of rankRow()
  // is used unchecked.
  static Items rankMenu(GuildForm* guild, FormHandle* ranks, std::int32_t index) {
    guild->menuItems.clear();
    rankRow(ranks, index)->fireEvent(MouseEventType::rbDown, {1, 1});
    return guild->menuItems;
  }
  // Flips the box without a mouse event; the window takes the new state over in its next
  // windowQuant().
  static void toggle(FormHandle* ranks, const char* check) {
    auto* box = ranks->getChild<CheckButton>(check);
    box->setChecked(!(box->flags & CheckButton::checked));
  }
  // Reads the list being edited, which can differ from guild->ranks until "ok" is pressed.
  static std::uint64_t rights(const GuildForm* guild, std::size_t index) { return guild->editRanks[index].rights; }

  GuildPort guildPort;
  Locations locations;
  model_instance_player_c* hero = nullptr;

 private:
  FormLogicPort* previousLogic_ = nullptr;
};

// Me (leader), an officer in town, a member in the abyss, a recruit not seen for a day.
const std::vector<MemberSpec> kGuild = {
    {kMe, "Me", 11, 1, 30, 1, 0},
    {502, "Olga", 12, 2, 25, 2, 0},
    {503, "Bob", 13, 3, 25, 0, kNow - 90061},
    {504, "Ann", 14, 1, 7, 3, 0},
};

// ---- the member list ----------------------------------------------------------------------

TEST_F(GuildTest, TheMessageFillsTheWindowThroughTheSessionsPort) {
  GuildForm* guild = arrive(message(kRanks, kGuild));
  ASSERT_NE(guild, nullptr);
  // Rows come sorted by name. Bob was last seen 90061 seconds ago, which is 86400 + 3600 + 60 + 1,
  // so one day, one hour and one minute are shown and the odd second is dropped.
  EXPECT_EQ(rows(guild), (Strings{"Ann|0|7|Bay|Recruit", "Bob|2|25|Не в игре  1 дн. 01 час. 01 мин.|Member",
                                  "Me|0|30|Town|Leader", "Olga|1|25|Abyss|Officer"}));
  EXPECT_EQ(text(guild, "guildName"), "<|Owls>");  // the server's text shown as it is
  EXPECT_EQ(text(guild, "number"), "Состав (4 из 50)");
  EXPECT_TRUE(enabled(guild->getChild<Control>("ranks")));
  EXPECT_TRUE(enabled(guild->getChild<Control>("invite")));
  // With no edits under way the list for editing is a plain copy of the received ranks.
  EXPECT_EQ(guild->editRanks, guild->ranks);
  // Another message goes to the same window.
  EXPECT_EQ(arrive(message(kRanks, {kGuild[0]})), guild);
  EXPECT_EQ(names(guild), Strings{"Me"});
  EXPECT_TRUE(sent().empty());
}

TEST_F(GuildTest, ShowOnlineListsMembersInTheGameAndTheCountKeepsAll) {
  GuildForm* guild = guildOf(kGuild);
  guild->getChild<CheckButton>("showOnline")->setChecked(true);
  // The check button is read in the frame, so the list changes here and not when the box is set.
  guild->windowQuant();
  EXPECT_TRUE(guildOnlineOnly);
  EXPECT_EQ(names(guild), (Strings{"Ann", "Me", "Olga"}));
  // The count comes from the full member list: Bob is filtered out of the rows but still belongs
  // to the four.
  EXPECT_EQ(text(guild, "number"), "Состав (4 из 50)");
  guild->getChild<CheckButton>("showOnline")->setChecked(false);
  guild->windowQuant();
  EXPECT_EQ(names(guild), (Strings{"Ann", "Bob", "Me", "Olga"}));
}

TEST_F(GuildTest, LastSeenTextNeverOverflowsNorGoesNegative) {
  const struct {
    std::int64_t lastSeen;
    const char* shown;
  } cases[] = {
      {kNow - 59, "Не в игре 59 сек."},
      {kNow + 3600, "Не в игре 0 сек."},  // seen in the future: 0
      {std::numeric_limits<std::int64_t>::max(), "Не в игре 0 сек."},
      {std::numeric_limits<std::int64_t>::min(), "Не в игре  24855 дн. 03 час. 14 мин."},  // held at the longest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastSeen);
    // Location 0 makes the row show the time. Subtracting the smallest 64-bit value from the clock
    // would overflow, so the span is held at 2147483647 seconds: 24855 days take 2147472000, and
    // the remaining 11647 are 3 hours, 14 minutes and 7 seconds.
    GuildForm* guild = guildOf({{kMe, "Me", 11, 1, 1, 0, c.lastSeen}});
    EXPECT_EQ(text(rowNamed(guild, "Me"), "location"), c.shown);
  }
}

TEST_F(GuildTest, HeadersSortByTheirColumnAndReverseOnTheSameOne) {
  GuildForm* guild = guildOf(kGuild);
  Control* head = guild->getChild<Control>("head");
  const auto header = [&](int column) {
    Control* c = head->firstChild();
    for (int i = 0; i < column; ++i) c = c->nextSibling();
    // A click is simulated by raising the header's own click count, which the window looks at in
    // its next frame.
    ++c->eventCounts[static_cast<int>(MouseEventType::lbClick)];
    guild->windowQuant();
  };
  // The sort starts at column 0, ascending. Clicking the column already in use flips the
  // direction, and another column keeps it. Column 3 goes by the rank's place, not its name:
  // descending puts Bob the Member before Olga the Officer, where names would give the reverse.
  const struct {
    int column;  // the header clicked
    bool descending;
    Strings order;
  } steps[] = {
      // In the game first by location name, then the most recently seen.
      {4, false, {"Olga", "Ann", "Me", "Bob"}},
      {4, true, {"Bob", "Me", "Ann", "Olga"}},
      {1, true, {"Bob", "Olga", "Ann", "Me"}},  // another column keeps the direction (equal classes either way)
      {3, true, {"Ann", "Bob", "Olga", "Me"}},
      {3, false, {"Me", "Olga", "Bob", "Ann"}},
      {0, false, {"Ann", "Bob", "Me", "Olga"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.column);
    header(s.column);
    EXPECT_EQ(guildSortColumn, s.column);
    EXPECT_EQ(guildSortDescending, s.descending);
    Strings shown = names(guild);
    if (s.column == 1) {  // Ann and Me share class 1: only the groups are fixed
      EXPECT_EQ(Strings(shown.begin(), shown.begin() + 2), (Strings{"Bob", "Olga"}));
    } else {
      EXPECT_EQ(shown, s.order);
    }
    int index = 0;
    for (Control* c = head->firstChild(); c; c = c->nextSibling(), ++index) {
      const PictureBox* arrow = c->getChild<PictureBox>("arrow");
      // The arrow shows on the sorted column alone, but the direction frame is set on the hidden
      // arrows as well.
      EXPECT_EQ((arrow->flags & Control::hidden) == 0, index == s.column) << index;
      EXPECT_EQ(arrow->cell[0], s.descending ? 1 : 0) << index;
    }
  }
  // The settings outlive the window.
  client->closeForm("guild");
  // Both settings were left at column 0, ascending, and a newly made window picks them up, arrow
  // included.
  GuildForm* again = guildOf(kGuild);
  EXPECT_EQ(names(again), (Strings{"Ann", "Bob", "Me", "Olga"}));
  EXPECT_FALSE(again->getChild<Control>("head")->firstChild()->getChild<PictureBox>("arrow")->flags & Control::hidden);
}

TEST_F(GuildTest, EqualKeysSortInBothDirections) {
  std::vector<MemberSpec> many;
  // The members differ in character id and in being in the game or not, so in most columns they
  // compare equal.
  for (std::uint32_t i = 0; i < 300; ++i) many.push_back({1000 + i, "Same", 13, 2, 40, i % 2, kNow - 5});
  for (int column = 0; column < 5; ++column) {
    for (bool descending : {false, true}) {
      SCOPED_TRACE(testing::Message() << column << " " << descending);
      guildSortColumn = column;
      guildSortDescending = descending;
      GuildForm* guild = guildOf(many);
      EXPECT_EQ(rows(guild).size(), 300u);
      EXPECT_TRUE(std::is_sorted(guild->members.begin(), guild->members.end(),
                                 [&](const GuildMember& a, const GuildMember& b) {
                                   // The descending order swaps the arguments rather than negating
                                   // the result. Negation would put equal members before each
                                   // other, which breaks the strict ordering std::sort requires.
                                   return descending ? guild->compareGuildMembers(b, a) : guild->compareGuildMembers(a, b);
                                 }));
    }
  }
}

TEST_F(GuildTest, AskesForFreshDataEveryFiveSecondsOnTheGameClock) {
  GuildForm* guild = guildOf(kGuild);
  // The message has just arrived, so the first frame is not due to ask for another.
  guild->windowQuant();
  EXPECT_TRUE(sent().empty());
  advance(4999);
  guild->windowQuant();
  EXPECT_TRUE(sent().empty());
  // 4999 + 1 reaches the 5000 milliseconds exactly, and the request is due at that point, not
  // after it.
  advance(1);
  guild->windowQuant();
  EXPECT_EQ(sent(), Strings{request(CQ_GUILD_INFO_EX, session_test::Bytes().u32(0))});
  // Another character's guild is asked for by its id.
  arrive(message(kRanks, kGuild, 777));
  // Makes the request due at once, without moving the clock.
  guild->nextRefresh = -1;
  guild->windowQuant();
  EXPECT_EQ(sent(), Strings{request(CQ_GUILD_INFO_EX, session_test::Bytes().u32(777))});
  // Sending started a new period of five seconds, so one millisecond short of it nothing more goes
  // out.
  advance(4999);
  guild->windowQuant();
  EXPECT_TRUE(sent().empty());
}

TEST_F(GuildTest, InviteAsksForANameAndSendsTheCommand) {
  GuildForm* guild = guildOf(kGuild);
  click(guild, "invite");
  guild->windowQuant();
  ASSERT_TRUE(guildPort.promptAction);
  EXPECT_EQ(utf8(guildPort.promptTitle), "Пригласить в гильдию");
  // Stands for the player confirming the prompt with this name.
  guildPort.promptAction->exec(u"Zed");
  session_test::Bytes command;
  command.str("ginvite Zed");
  EXPECT_EQ(sent(), Strings{request(CQ_SYS_MESSAGE, command)});
  // The window gone while the prompt is open: the invitation still goes.
  client->closeForm("guild");
  ASSERT_EQ(window(), nullptr);
  // The action does not depend on the guild window, so it can still send the same command.
  guildPort.promptAction->exec(u"Zed");
  EXPECT_EQ(sent(), Strings{request(CQ_SYS_MESSAGE, command)});
}

// ---- the member menu ----------------------------------------------------------------------

TEST_F(GuildTest, MenuEntriesFollowRightsAndRanks) {
  // These three entries are offered on another member whatever the player's rights are.
  const Items social = {u"Шепнуть", u"Добавить в друзья", u"Пригласить в группу"};
  const auto with = [&](Items more) {
    Items all = social;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    const char* what;
    std::uint64_t rights;
    std::uint32_t myRank;
    const char* member;
    Items entries;
  };
  // Promotion stops one rank below the player's own, so Olga cannot be raised to leader this way,
  // and the lowest rank has nowhere to go down. A leader cannot leave while others remain, so the
  // own row gives no entry at all.
  const Case cases[] = {
      {"leader on an officer: no promotion one rank below", 0xFFF, 11, "Olga",
       with({u"Понизить", u"Удалить", u"Сделать лидером"})},
      {"leader on a member", 0xFFF, 11, "Bob", with({u"Повысить", u"Понизить", u"Удалить", u"Сделать лидером"})},
      {"leader on the lowest rank: no demotion", 0xFFF, 11, "Ann", with({u"Повысить", u"Удалить", u"Сделать лидером"})},
      {"leader on self with others in the guild", 0xFFF, 11, "Me", {}},
      {"officer on self", 0xC06, 12, "Me", {u"Покинуть гильдию"}},
      {"officer on the leader", 0xC06, 12, "Olga", with({})},
      {"no rights", 0, 13, "Ann", social},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hero->guildRights = c.rights;
    std::vector<MemberSpec> members = kGuild;
    members[0].rankId = c.myRank;
    // Puts Olga at the top, above the player, who is an officer in these cases.
    if (c.myRank == 12) members[1].rankId = 11;  // Olga leads
    GuildForm* guild = guildOf(members);
    EXPECT_EQ(memberMenu(guild, c.member), c.entries);
    // With nothing to offer, no menu is created, rather than an empty one.
    EXPECT_EQ(guild->menu.get() != nullptr, !c.entries.empty());
    guild->closeMenu();
  }
}

TEST_F(GuildTest, AnotherCharactersGuildOffersOnlyTheSocialEntries) {
  // The subject 900 is another character, so the full rights of the player count for nothing in
  // this guild.
  GuildForm* guild = arrive(message(kRanks, kGuild, 900));
  EXPECT_FALSE(enabled(guild->getChild<Control>("ranks")));
  EXPECT_FALSE(enabled(guild->getChild<Control>("invite")));
  EXPECT_EQ(memberMenu(guild, "Bob"), (Items{u"Шепнуть", u"Добавить в друзья", u"Пригласить в группу"}));
  EXPECT_TRUE(memberMenu(guild, "Me").empty());
  // Its own again: the buttons by the player's rights.
  hero->guildRights = kGuildInvite;
  // Named by the player's own id, the guild is the player's again and the buttons follow the
  // rights held now: inviting is allowed, editing ranks is not.
  arrive(message(kRanks, kGuild, kMe));
  EXPECT_FALSE(enabled(guild->getChild<Control>("ranks")));
  EXPECT_TRUE(enabled(guild->getChild<Control>("invite")));
}

TEST_F(GuildTest, AMemberOfAnUnknownRankShowsNoRankAndNoPromotion) {
  std::vector<MemberSpec> members = kGuild;
  members[2].rankId = 99;  // Bob
  GuildForm* guild = guildOf(members);
  EXPECT_EQ(text(rowNamed(guild, "Bob"), "rank"), "");
  // A rank missing from the list has no place to compare with, so promotion, demotion and removal
  // are left out even for a leader. Handing over the leadership needs no such place and stays.
  EXPECT_EQ(memberMenu(guild, "Bob"), (Items{u"Шепнуть", u"Добавить в друзья", u"Пригласить в группу",
                                            u"Сделать лидером"}));
}

TEST_F(GuildTest, ALeaderAloneMayDisbandTheGuild) {
  GuildForm* guild = guildOf({kGuild[0]});
  EXPECT_EQ(memberMenu(guild, "Me"), Items{u"Покинуть гильдию"});
  choose(guild, u"Покинуть гильдию");
  // The entry is the one for leaving, but for the last member the question speaks of disbanding.
  EXPECT_EQ(boxText(), "Хотите расформировать гильдию?");
  answer("no");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(window(), guild);
  // The menu is opened again because the first choice used it up; "no" left both the window and
  // the guild as they were.
  memberMenu(guild, "Me");
  choose(guild, u"Покинуть гильдию");
  answer("yes");
  // Disbanding uses the ordinary leave request, without a payload, and the window closes along
  // with it.
  EXPECT_EQ(sent(), Strings{request(CQ_GUILD_LEAVE, {})});
  EXPECT_EQ(window(), nullptr);
}

TEST_F(GuildTest, ChosenEntriesSendTheirRequests) {
  hero->guildRights = 0xFFF;
  GuildForm* guild = guildOf(kGuild);
  const auto str = [](const char* s) { return session_test::Bytes().str(s); };
  // Rank requests carry the character id and the id of the new rank. Bob holds rank 13, so up is
  // 12 and down is 14. Down still gives 14 right after the promotion, since the window does not
  // change the rank itself before the server sends a new list.
  const struct {
    const char* member;
    std::u16string entry;
    Strings requests;
  } cases[] = {
      {"Bob", u"Добавить в друзья", {request(CQ_SYS_MESSAGE, str("buddy Bob"))}},
      {"Bob", u"Пригласить в группу", {request(CQ_SYS_MESSAGE, str("invite Bob"))}},
      {"Bob", u"Повысить", {request(CQ_GUILD_SET_RANK, session_test::Bytes().u32(503).u32(12))}},
      {"Bob", u"Понизить", {request(CQ_GUILD_SET_RANK, session_test::Bytes().u32(503).u32(14))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.entry));
    memberMenu(guild, c.member);
    choose(guild, c.entry);
    EXPECT_EQ(sent(), c.requests);
  }
  {
    // The whisper opens the chat input on the whisper line, and what the player types
    // after it reaches the server as a whisper to the member.
    login_test::ChatInputWindow chat;
    memberMenu(guild, "Bob");
    choose(guild, u"Шепнуть");
    EXPECT_EQ(client->messageType, 0x700u);
    // The target already ends in the separator, so typing "hi" sends "Bob: hi".
    EXPECT_EQ(utf8(client->whisperTarget), "Bob: ");
    login_test::ChatInputWindow::typeAndEnter(*client, u"hi");
    EXPECT_EQ(login_test::TakeChatLines(queued), std::vector<std::string>{login_test::WhisperLine(u"Bob: hi")});
  }
  // The questions: nothing on "no", the request on "yes".
  const struct {
    std::u16string entry;
    const char* question;
    std::string request;
  } questions[] = {
      {u"Удалить", "Удалить Bob из гильдии", request(CQ_GUILD_KICK, session_test::Bytes().u32(503))},
      {u"Сделать лидером", "Передать лидерство Bob?", request(CQ_GUILD_SET_LEADER, session_test::Bytes().u32(503))},
  };
  for (const auto& q : questions) {
    SCOPED_TRACE(q.question);
    // "no" is tried first, which also shows that a declined question leaves nothing behind for the
    // next one.
    for (const char* button : {"no", "yes"}) {
      memberMenu(guild, "Bob");
      choose(guild, q.entry);
      EXPECT_EQ(boxText(), q.question);
      answer(button);
      EXPECT_EQ(sent(), std::string(button) == "yes" ? Strings{q.request} : Strings{});
    }
  }
}

TEST_F(GuildTest, TheMenuActsOnItsMemberAfterANewListAndQuestionsOutliveTheWindow) {
  GuildForm* guild = guildOf(kGuild);
  // The menu is opened on the old list and stays open while the new message replaces the members.
  memberMenu(guild, "Bob");
  // A new list moves another member to Bob's place.
  std::vector<MemberSpec> members = kGuild;
  // Abe now has the place Bob had, and Bob is added at the end with his id 503. A menu that
  // remembered the place would remove Abe.
  members[2].name = "Abe";
  members[2].charId = 600;
  members.push_back({503, "Bob", 13, 3, 25, 0, kNow});
  arrive(message(kRanks, members));
  choose(guild, u"Удалить");
  EXPECT_EQ(boxText(), "Удалить Bob из гильдии");
  // The window goes while the question is open: the answer still holds its character.
  client->closeForm("guild");
  ASSERT_EQ(window(), nullptr);
  answer("yes");
  // The request carries 503, the character the question was asked about, though neither the list
  // nor the window exists any more.
  EXPECT_EQ(sent(), Strings{request(CQ_GUILD_KICK, session_test::Bytes().u32(503))});
}

TEST_F(GuildTest, ServerNamesAreShownAsText) {
  GuildForm* guild = guildOf({kGuild[0], {600, "<b>Eve", 12, 1, 3, 1, 0}},
                             {{11, "Leader", 0xFFF}, {12, "<i>Tag", 0}, {13, "Low", 0}});
  ListBox::Item* row = rowNamed(guild, "<|b>Eve");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(text(row, "rank"), "<|i>Tag");
  // The row is looked up by its escaped text, which is what the list shows.
  memberMenu(guild, "<|b>Eve");
  choose(guild, u"Сделать лидером");
  // The question escapes the name as well, so "<b>" cannot turn the text of the box bold.
  EXPECT_EQ(boxText(), "Передать лидерство <|b>Eve?");
}

// ---- the rank window ----------------------------------------------------------------------

TEST_F(GuildTest, RanksOpensTheRankWindowAndDisablesTheGuildWindow) {
  GuildForm* guild = guildOf(kGuild);
  FormHandle* ranks = openRanks(guild);
  ASSERT_NE(ranks, nullptr);
  EXPECT_EQ(ranks->name.view(), "guildManage");
  EXPECT_EQ(client->findForm("guildManage"), ranks);
  EXPECT_EQ(rankRows(ranks), (Strings{"Leader", "Officer", "Member", "Recruit", "#10000"}));
  // The title is the guild name of the player's entity, "Owls", not the "<Owls>" the message
  // brought.
  EXPECT_EQ(text(ranks, "guildName"), "Owls");
  // The leader's rank is selected as soon as the window opens, and the value goes back to -1 when
  // it closes.
  EXPECT_EQ(guild->selectedRank, 0);
  EXPECT_FALSE(enabled(guild));
  // Nothing differs from the received ranks yet, so there is nothing to send.
  EXPECT_FALSE(enabled(ranks->getChild<Control>("ok")));
  // "ranks" again closes it.
  click(guild, "ranks");
  guild->windowQuant();
  EXPECT_EQ(guild->openRankWindow(), nullptr);
  EXPECT_EQ(client->findForm("guildManage"), nullptr);
  EXPECT_TRUE(enabled(guild));
  EXPECT_EQ(guild->selectedRank, -1);
  // The guild window's end takes the rank window with it.
  ASSERT_NE(openRanks(guild), nullptr);
  client->closeForm("guild");
  EXPECT_EQ(client->findForm("guildManage"), nullptr);
}

TEST_F(GuildTest, RightsChecksEditTheSelectedRankWithinTheClamps) {
  GuildForm* guild = guildOf(kGuild);
  FormHandle* ranks = openRanks(guild);
  // The leader's rank: whatever is clicked, its rights come back.
  toggle(ranks, "readChat");
  toggle(ranks, "rankUp");
  // The frame puts the leader's rights back and sets both check buttons again, so the window
  // cannot show a state the rank does not have.
  guild->windowQuant();
  EXPECT_EQ(rights(guild, 0), 0xFFFu);
  EXPECT_TRUE(ranks->getChild<CheckButton>("readChat")->flags & CheckButton::checked);
  EXPECT_TRUE(ranks->getChild<CheckButton>("rankUp")->flags & CheckButton::checked);
  // An officer: the checks become its rights.
  rankRow(ranks, 1)->fireEvent(MouseEventType::lbDown, {1, 1});
  EXPECT_EQ(guild->selectedRank, 1);
  EXPECT_TRUE(ranks->getChild<CheckButton>("rankDown")->flags & CheckButton::checked);
  toggle(ranks, "invite");
  toggle(ranks, "warehouseOut");
  guild->windowQuant();
  // From 0xC07 to 0xC44 three bits change: 0x40 is gained, 0x1 and 0x2 are lost. The two toggles
  // explain two of these; the third goes because the mask is rebuilt from the check buttons.
  EXPECT_EQ(rights(guild, 1), 0xC44u);  // bits without a check button are not kept
  // One more frame before "ok" is looked at, since the first one was busy taking the checks over.
  guild->windowQuant();
  EXPECT_TRUE(enabled(ranks->getChild<Control>("ok")));
  // The two lowest never keep rankUp or rankDown.
  for (std::int32_t index : {2, 3}) {
    SCOPED_TRACE(index);
    rankRow(ranks, index)->fireEvent(MouseEventType::lbDown, {1, 1});
    toggle(ranks, "rankUp");
    toggle(ranks, "rankDown");
    // Both the stored mask and the boxes are corrected in the same frame, so the two stay in step.
    guild->windowQuant();
    EXPECT_EQ(rights(guild, static_cast<std::size_t>(index)) & (kGuildRankUp | kGuildRankDown), 0u);
    EXPECT_FALSE(ranks->getChild<CheckButton>("rankUp")->flags & CheckButton::checked);
    EXPECT_FALSE(ranks->getChild<CheckButton>("rankDown")->flags & CheckButton::checked);
  }
}

TEST_F(GuildTest, RankMenuEntriesByPlaceAndUse) {
  std::vector<RankSpec> five = kRanks;
  five.insert(five.begin() + 3, {15, "Sergeant", 0});
  std::vector<MemberSpec> members = kGuild;  // ranks 11 to 14 held, 15 free
  GuildForm* guild = guildOf(members, five);
  FormHandle* ranks = openRanks(guild);
  // The top and the lowest rank keep their places. So place 1 cannot move up, place 3 cannot move
  // down, and neither end can be moved or deleted. Between them deletion needs a rank no member
  // holds, which here is the Sergeant alone.
  const struct {
    std::int32_t index;
    Items entries;
  } cases[] = {
      {0, {u"Переименовать"}},
      {1, {u"Переименовать", u"Понизить в иерархии"}},  // held by Olga: no deletion
      {2, {u"Переименовать", u"Повысить в иерархии", u"Понизить в иерархии"}},
      {3, {u"Переименовать", u"Повысить в иерархии", u"Удалить звание"}},
      {4, {u"Переименовать"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(rankMenu(guild, ranks, c.index), c.entries);
    EXPECT_EQ(guild->selectedRank, c.index);
  }
  // Up: the two change places, each place keeps its order.
  rankMenu(guild, ranks, 3);
  choose(guild, u"Повысить в иерархии", true);
  EXPECT_EQ(rankRows(ranks), (Strings{"Leader", "Officer", "Sergeant", "Member", "Recruit", "#10000"}));
  // The selection follows the moved rank from place 3 to place 2, so the check buttons go on
  // editing the same rank.
  EXPECT_EQ(guild->selectedRank, 2);
  for (std::size_t i = 0; i < guild->editRanks.size(); ++i) EXPECT_EQ(guild->editRanks[i].order, i);
  rankMenu(guild, ranks, 2);
  choose(guild, u"Понизить в иерархии", true);
  EXPECT_EQ(rankRows(ranks), (Strings{"Leader", "Officer", "Member", "Sergeant", "Recruit", "#10000"}));
  EXPECT_EQ(guild->selectedRank, 3);
  // Deleted: the selection stays in the list, the orders close up.
  rankMenu(guild, ranks, 3);
  choose(guild, u"Удалить звание", true);
  EXPECT_EQ(rankRows(ranks), (Strings{"Leader", "Officer", "Member", "Recruit", "#10000"}));
  // The Recruit moved up into place 3, so the old selection is still a valid index and now means
  // that rank.
  EXPECT_EQ(guild->selectedRank, 3);
  EXPECT_EQ(guild->editRanks[3].order, 3u);
  EXPECT_TRUE(sent().empty());  // nothing goes before "ok"
}

TEST_F(GuildTest, RenamingAndAddingRefuseANameInUse) {
  GuildForm* guild = guildOf(kGuild);
  FormHandle* ranks = openRanks(guild);
  rankMenu(guild, ranks, 2);
  choose(guild, u"Переименовать", true);
  EXPECT_EQ(utf8(guildPort.promptTitle), "Звание");
  // Another rank has this name, so the action does nothing and the row keeps its text.
  guildPort.promptAction->exec(u"Officer");
  EXPECT_EQ(rankRows(ranks)[2], "Member");
  guildPort.promptAction->exec(u"<u>Knight");
  EXPECT_EQ(rankRows(ranks)[2], "<|u>Knight");
  // The edited list holds the name as typed; just the row shows it escaped, so "ok" would send the
  // plain text.
  EXPECT_EQ(utf8(guild->editRanks[2].name), "<u>Knight");
  click(ranks, "addRank");
  guild->windowQuant();
  EXPECT_EQ(utf8(guildPort.promptTitle), "Новое звание");
  // The action is run directly and refuses the name itself, so the list stays at four ranks.
  guildPort.promptAction->exec(u"Recruit");
  EXPECT_EQ(guild->editRanks.size(), 4u);
  guildPort.promptAction->exec(u"");  // an empty name is free
  EXPECT_EQ(guild->editRanks.size(), 5u);
}

TEST_F(GuildTest, TenRanksHideTheAddRowAndADeletionBringsItBack) {
  std::vector<RankSpec> ten;
  for (std::uint32_t i = 0; i < 10; ++i) ten.push_back({20 + i, "", 0});
  const char* tenNames[] = {"R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9"};
  // RankSpec keeps a plain pointer, so the names are string literals, which stay valid until the
  // message is built.
  for (std::uint32_t i = 0; i < 10; ++i) ten[i].name = tenNames[i];
  GuildForm* guild = guildOf({{kMe, "Me", 20, 1, 1, 1, 0}}, ten);
  FormHandle* ranks = openRanks(guild);
  EXPECT_EQ(rankRows(ranks).size(), 10u);
  EXPECT_EQ(rankRow(ranks, GuildForm::kAddRankRow), nullptr);
  // With its row gone the prompt cannot be reached, so the method is called directly to show that
  // it keeps the limit itself.
  guild->addRank(u"Eleventh");  // refused at 10
  EXPECT_EQ(guild->editRanks.size(), 10u);
  // Place 5 is neither the top nor the lowest, and the one member holds rank 20 at place 0, so
  // this rank may be deleted.
  rankMenu(guild, ranks, 5);
  choose(guild, u"Удалить звание", true);
  EXPECT_EQ(rankRows(ranks).back(), "#10000");
}

TEST_F(GuildTest, OkSendsTheEditedListWithANewRankAboveTheLowest) {
  GuildForm* guild = guildOf(kGuild);
  FormHandle* ranks = openRanks(guild);
  Control* ok = ranks->getChild<Control>("ok");
  click(ranks, "addRank");
  guild->windowQuant();
  guildPort.promptAction->exec(u"Squire");
  EXPECT_EQ(rankRows(ranks), (Strings{"Leader", "Officer", "Member", "Squire", "Recruit", "#10000"}));
  guild->windowQuant();
  EXPECT_TRUE(enabled(ok));
  click(ranks, "ok");
  guild->windowQuant();
  session_test::Bytes list;
  list.u16(5);
  // The new rank goes in just above the lowest with id 0 and no rights. The Recruit moves from
  // order 3 to 4, as orders are written by place.
  const RankSpec expected[] = {{11, "Leader", 0xFFF}, {12, "Officer", 0xC07}, {13, "Member", 0x300},
                               {0, "Squire", 0}, {14, "Recruit", 0x100}};
  std::uint32_t order = 0;
  for (const RankSpec& r : expected) list.u32(r.id).str(r.name).u64(r.rights).u32(order++);
  EXPECT_EQ(sent(), Strings{request(CQ_GUILD_PUSH_RANK_LIST, list)});
  // The edits count as the current ranks at once, without waiting for the server, so "ok" has
  // nothing more to send and is disabled again.
  EXPECT_EQ(guild->ranks, guild->editRanks);
  guild->windowQuant();
  EXPECT_FALSE(enabled(ok));
  // The next edit enables it again.
  rankRow(ranks, 1)->fireEvent(MouseEventType::lbDown, {1, 1});
  toggle(ranks, "remove");
  // Two frames, as in the rights test: the first takes the check button over, and by the second
  // "ok" has followed.
  guild->windowQuant();
  guild->windowQuant();
  EXPECT_TRUE(enabled(ok));
}

TEST_F(GuildTest, UnsavedEditsOutliveANewMessageAndDropWhenTheWindowCloses) {
  GuildForm* guild = guildOf(kGuild);
  FormHandle* ranks = openRanks(guild);
  rankMenu(guild, ranks, 3);
  choose(guild, u"Переименовать", true);
  guildPort.promptAction->exec(u"Novice");
  std::vector<RankSpec> renamed = kRanks;
  renamed[1].name = "Captain";
  arrive(message(renamed, kGuild));
  // The rank window keeps the edited list whole: "Novice" stays, and "Captain" does not show there
  // although guild->ranks already has it.
  EXPECT_EQ(rankRows(ranks), (Strings{"Leader", "Officer", "Member", "Novice", "#10000"}));
  EXPECT_EQ(utf8(guild->ranks[1].name), "Captain");
  guild->windowQuant();
  EXPECT_TRUE(enabled(ranks->getChild<Control>("ok")));
  // Closed: on the next frame the edits are gone.
  client->closeForm("guildManage");
  // The rank window was closed through the session, so the guild window learns of it in this
  // frame, drops the edits and clears the selection.
  guild->windowQuant();
  EXPECT_EQ(guild->editRanks, guild->ranks);
  EXPECT_EQ(guild->selectedRank, -1);
  // Member rows take rank names from the received list, so the new name shows here while the edits
  // are gone.
  EXPECT_EQ(text(rowNamed(guild, "Olga"), "rank"), "Captain");
  // Without unsaved edits a message replaces both lists.
  arrive(message(kRanks, kGuild));
  EXPECT_EQ(guild->editRanks, guild->ranks);
  EXPECT_EQ(utf8(guild->editRanks[1].name), "Officer");
}

TEST_F(GuildTest, LosingLeadershipClosesTheRankWindow) {
  GuildForm* guild = guildOf(kGuild);
  FormHandle* ranks = openRanks(guild);
  ASSERT_NE(ranks, nullptr);
  guild->windowQuant();
  EXPECT_NE(guild->openRankWindow(), nullptr);
  // Leaves the player the right to invite and nothing else, as if the leadership had been handed
  // to someone while the rank window was open.
  hero->guildRights = kGuildInvite;
  guild->windowQuant();
  EXPECT_EQ(guild->openRankWindow(), nullptr);
  EXPECT_EQ(guild->selectedRank, -1);
  // The guild window is checked after one more frame, when it has to be usable again without its
  // rank window.
  guild->windowQuant();
  EXPECT_TRUE(enabled(guild));
}

}  // namespace
}  // namespace inventory_test::guild_form_test
