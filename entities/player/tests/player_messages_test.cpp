// The player's spawn record, its messages and action messages, the quests, talents and
// shown values, and the quick bar and quest tracker layout, driven through the session
// as the server sends them, over tables made in code.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/config/prm.h"
#include "entities/player/tests/player_fixture.h"
#include "entities/objects/model_instance_npc.h"
#include "interface/forms/dialog_actions.h"
#include "logic/formula/functions.h"
#include "logic/records/creatures.h"
#include "logic/records/items.h"
#include "logic/records/quests.h"
#include "logic/script/logic_script.h"
#include "models/attach/attachment.h"
#include "models/params/model_enums.h"
#include "models/store/tests/code_store.h"
#include "net/link/message_ids.h"
#include "platform/tests/scoped_restore.h"
#include "platform/text.h"
#include "refl/BinArchive.h"
#include "script/squirrel.h"

namespace {

#include "entities/player/tests/player_records.inc"

using session_test::Bytes;
using session_test::hex;
using Player = model_instance_player_c;

// The payload opens with a kind byte: the cases below send 0 for a quest taken, 1 for its
// conditions met, 2 for a quest done with rewards and 4 for a mob killed; kind 3 leaves no line.
constexpr std::uint16_t kQuestNotice = 1017;
// Carries a single u32 that replaces the player's experience; it is a new total, not a gain to
// add.
constexpr std::uint16_t kExperienceUpdate = 1018;

// Chat lines as "channel:text".
class ChatLines : public ChatPort {
 public:
  // The third argument is ignored, so the cases compare channel and text only.
  void addMessage(const std::u16string& text, int channel, const std::u16string&) override {
    lines.push_back(std::to_string(channel) + ":" + plat::utf16ToUtf8(text));
  }
  std::vector<std::string> lines;
};

std::string utf8(std::u16string_view text) { return plat::utf16ToUtf8(text); }

// The whole frame of a queued request, as the golden bytes hold it.
std::vector<std::uint8_t> whole(const session_test::Frame& f) {
  // Built again from id and payload, so a comparison with golden bytes covers the framing as well
  // as the payload.
  return session_test::framed(f.id, f.payload);
}

// Fills the tables with the few records the cases name, then catches what a message causes: chat
// lines in chat, window calls in windows.log, requests through sent(). The records are made with
// new and handed to the tables by pointer; nothing here deletes them.
class PlayerMessages : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    // Goes first, since the lines below already use the base fixture's tables and hero.
    PlayerTest::SetUp();
    // The chat port points at a member of this fixture, so TearDown has to put the old one back
    // before the fixture is destroyed, or later chat lines would go to a dead object.
    previousChat_ = setChatPort(&chat);
    previousItems_ = setPlayerItemMapSource(&PlayerCharacterItems);
    for (const char16_t* text :
         {u"Получен предмет: <s>", u"Получен предмет: <s> (<i>шт.)", u"Поднят теневой предмет",
          u"Для входа вам необходимо иметь: <s>.", u"Для перехода будет потрачен <s>. Вы согласны?",
          u"Получено задание \"<s>\"", u"Условия задания \"<s>\" выполнены",
          u"Задание \"<s>\" выполнено.<br>Получено опыта: <i>.<br>Получено золото: <i>.", u"<br>Получен предмет ",
          u"<s> погибает. Получено опыта: <i>.", u"<s>! Вы заслужили награду за активное участие в вельтской охоте!",
          u"Инфанта"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    // Abilities 3, 8 and 9, in table order.
    for (std::uint32_t id : {3u, 8u, 9u}) {
      // The order of appending matters: the spawn case expects 3 at kDefaultAttack, 8 one place
      // after it and 9 two places after it.
      auto* a = new logic_ability;
      a->id = id;
      logic.table(kTableAbilities).append(a);
    }
    // Type 11 on item 502 makes its gain line carry a count even for a single piece; 501 and 503
    // share another type, so 501 shows the ordinary wording.
    addItem(501, u"Зелье", 3);
    addItem(502, u"Стрела", 11);
    addItem(503, u"Ключ", 3);
    // Quests: 101 of type 1, 102 of type 0 to NPC 40, 103 of type 2, 104 of type 0 with a
    // task to NPC 41 then 42.
    addQuest(101, u"Первое", 1, 40, 0);
    addQuest(102, u"Второе", 0, 40, 0);
    addQuest(103, u"Третье", 2, 40, 0);
    // addQuest hands back the record already in the table, so the task added through this
    // reference is part of the quest the player code finds.
    logic_quest& tasks = addQuest(104, u"Четвёртое", 0, 41, 42);
    logic_quest::Task task;
    task.type = 1;
    task.mobId = 9;
    // The task asks for five; a stored progress of 3 leaves it open and 5 closes it.
    task.counter = 5;
    task.text = u"Волки";
    tasks.tasks.push_back(task);
    auto* wolf = new logic_mob;
    wolf->id = 9;
    wolf->name = u"Волк";
    logic.table(kTableMobs).append(wolf);
    auto* infanta = new logic_npc;
    // ShownValues expects this name once infantaId is 60, and the general localized word before
    // that.
    infanta->id = 60;
    infanta->name = u"Инфанта Севера";
    logic.table(kTableNpcs).append(infanta);
    auto* confirm = new logic_teleport_confirm;
    confirm->id = 0x1234;
    // The location mark stands twice, so the expected question shows that both places are filled
    // in, not just the first.
    confirm->t = u"Перейти в <location> за <item>? (<location>)";
    logic.table(kTableTelconfirms).append(confirm);
    hero->name_ = u"Ann";
    // sent() returns the queued requests and empties the queue; this call drops what the setup
    // queued, so a case sees only its own requests.
    sent();
  }
  void TearDown() override {
    setChatPort(previousChat_);
    setPlayerItemMapSource(previousItems_);
    PlayerTest::TearDown();
  }

  // The name and the type live in a separate body that the item record points to, so both objects
  // have to be made before the record can be used.
  void addItem(std::uint32_t id, std::u16string_view name, std::uint32_t type0) {
    auto* record = new logic_item;
    record->id = id;
    record->body = new LogicItem;
    record->body->name = name;
    record->body->type0 = type0;
    logic.table(kTableItems).append(record);
  }
  // npc2 of 0 means the quest has one NPC; when it is set, trackedQuestTarget() prefers it to npc
  // once the conditions are met.
  logic_quest& addQuest(std::uint32_t id, std::u16string_view name, std::int32_t type, std::uint32_t npc,
                        std::uint32_t npc2) {
    auto* q = new logic_quest;
    q->id = id;
    q->name = name;
    q->type = type;
    q->npc = npc;
    q->npc2 = npc2;
    logic.table(kTableQuests).append(q);
    return *q;
  }
  // The player as the session now holds it (the game start makes a new one).
  Player& player() { return *dynamic_cast<Player*>(client->playerModel()); }
  // Queues the message and runs the client's receive step at once, so its effects can be checked
  // right after the call.
  void deliver(std::uint16_t id, const Bytes& payload) {
    receive(id, payload.b);
    client->receiveQuant();
  }
  // An item entry: type, count, flags, no cards.
  static Bytes& item(Bytes& b, std::int32_t type, std::int16_t count, std::uint32_t flags = 0) {
    // Returns the same buffer, so entries can be nested: item(item(b, ...), ...) writes the inner
    // one first.
    return b.i32(type).i16(count).u32(flags).u16(0);
  }
  std::u16string boxText() {
    Form* box = client->heldForm(kHeldMessageBox, true);
    // A missing box gives a text that no case expects, so the comparison fails with a readable
    // message instead of going through a null form.
    return box ? windows.text(*box, "text") : u"<no box>";
  }
  // Keeps only the row, timer, quest window and rebuild lines. Cases that need other lines, such
  // as the refill in ClassChange, read windows.log directly.
  std::vector<std::string> windowLog() {
    std::vector<std::string> out;
    for (const std::string& line : windows.log)
      if (line.rfind("row:", 0) == 0 || line.rfind("timer:", 0) == 0 || line.rfind("questWindows", 0) == 0 ||
          line.rfind("rebuild:", 0) == 0)
        out.push_back(line);
    // The lines filtered out are dropped too, so each call covers only what happened since the
    // last clearing.
    windows.log.clear();
    return out;
  }

  ChatLines chat;

 private:
  ChatPort* previousChat_ = nullptr;
  player_item_map_fn previousItems_ = nullptr;
};

// ---- the spawn record ---------------------------------------------------------------------

TEST_F(PlayerMessages, SpawnRecordThroughTheGameStart) {
  // Taken as a base, because the checks are about the step: one more for the spawn record and one
  // more for the revival.
  const std::uint32_t counter = client->questStateCounter;
  receive(SA_GAME_STARTED, kPlayerSpawn);
  client->receiveQuant();
  // Bound after the receive step, because the game start replaces the player and hero need not
  // name the new one.
  Player& p = player();
  EXPECT_EQ(p.serverId(), 0x77u);
  EXPECT_EQ(p.experience, 60u);
  // Quest 999 is unknown and dropped; 101 is of type 1, so the first trackable is 102.
  ASSERT_EQ(p.quests.size(), 2u);
  // The first value is kept whole, with its 0x100 bit still in it; OfferedQuests shows that this
  // bit is what makes a quest count as offered.
  EXPECT_EQ(p.quests.at(101).values, (std::vector<std::int32_t>{0x102}));
  EXPECT_EQ(p.quests.at(102).values, (std::vector<std::int32_t>{3, 0, 0, 0, 7}));
  EXPECT_EQ(p.quests.at(102).tracked, 1);
  EXPECT_EQ(p.trackedQuest, 102u);
  EXPECT_EQ(client->questStateCounter, counter + 1);
  // A timer line holds the id, the byte and the number in the order sent, as in the timer case
  // below, where 5, 1 and 60 give "timer:message:5:1:60".
  EXPECT_EQ(windowLog(), (std::vector<std::string>{"timer:message:7:1:30", "timer:message:8:0:0"}));
  EXPECT_EQ(p.valueParts[1].components[0], 4.0f);
  EXPECT_EQ(p.valueParts[0].components[2], 3.0f);
  EXPECT_EQ(p.privileges, 0x400u);
  EXPECT_EQ(p.talents, (std::map<std::uint32_t, std::int32_t>{{11, 2}, {12, 0}}));
  // Cooldowns are stored as the client time at which they end, not as the time left, so the
  // expected value is built from the clock.
  EXPECT_EQ(p.cooldowns, (std::map<std::uint32_t, std::int32_t>{{5, Client::now() + 1500}}));
  EXPECT_FLOAT_EQ(p.huntProgress, 0.25f);
  ASSERT_EQ(p.teleportPointsB.size(), 1u);
  EXPECT_EQ(p.teleportPointsB[0].id, 3u);
  EXPECT_EQ(p.teleportPointsB[0].values[2], 12u);
  ASSERT_EQ(p.teleportPointsA.size(), 2u);
  EXPECT_EQ(p.teleportPointsA[0].values[0], 20u);
  EXPECT_EQ(p.teleportPointsA[1].id, 0u);
  // One record per ability (its id as the type), in table order; the default attack is the
  // first ability.
  std::vector<std::pair<StorageId, std::int32_t>> abilities;
  // The item map holds other kinds of records as well, so the abilities are picked out by the kind
  // encoded in the storage id.
  for (const auto& [id, record] : p.items)
    if (storageKind(id) == IS_ABILITY) abilities.emplace_back(id, record.typeId);
  EXPECT_EQ(abilities, (std::vector<std::pair<StorageId, std::int32_t>>{
                           {Player::kDefaultAttack, 3}, {Player::kDefaultAttack + 1, 8}, {Player::kDefaultAttack + 2, 9}}));
  EXPECT_EQ(p.pvpValues, (std::array<std::uint32_t, 3>{7, 8, 9}));
  // Pages 0, 2 and 3 and the warehouse as sent; page 1 from the largest of them.
  EXPECT_EQ(p.bagSizes, (std::array<std::uint16_t, 5>{30, 30, 0, 0, 20}));
  EXPECT_EQ(p.purse, (std::array<std::uint64_t, 4>{1000, 2, 3, 4}));

  // Revived: the lone 0 leaves the cooldowns as they were, and a hunt ratio over 0 the
  // progress; the quest list is read again.
  advance(200);
  receive(SA_REVIVE, kPlayerRevive);
  client->receiveQuant();
  // Unlike the game start, a revival reads into the existing player, so the reference p stays
  // valid.
  EXPECT_EQ(&player(), &p);
  // The clock has moved on by 200, so taking 200 off again gives the end time set at the spawn; an
  // unchanged cooldown must still equal it.
  EXPECT_EQ(p.cooldowns, (std::map<std::uint32_t, std::int32_t>{{5, Client::now() - 200 + 1500}}));
  EXPECT_FLOAT_EQ(p.huntProgress, 0.25f);
  EXPECT_EQ(client->questStateCounter, counter + 2);
  EXPECT_EQ(p.purse[0], 1000u);
}

// Counts and lists the server's bytes cannot back: the reading stops at the end of the
// message and nothing is reserved beyond it.
TEST_F(PlayerMessages, SpawnRecordCountsBeyondTheMessage) {
  struct Case {
    const char* name;
    Bytes part;
    std::size_t quests;
    std::size_t cooldowns;
  };
  // An entry is the quest id, a byte with the number of values, then the values themselves; here a
  // single value of 2.
  const auto questEntry = [](Bytes& b, std::uint32_t id) -> Bytes& { return b.u32(id).u8(1).i32(2); };
  Bytes huge;
  // The reader has to stop on its own when the bytes run out: the one real entry is kept and the
  // rest of the count is given up.
  questEntry(huge.u32(1).i32(0x7fffffff), 102);  // a count of two billion with one entry
  Bytes negative;
  // A negative count is taken as no quests, so the entry behind it must not end up in the quest
  // map.
  questEntry(negative.u32(1).i32(-5), 102);       // a negative count, then the timers' count
  Bytes openCooldowns;
  // Cooldowns are pairs of a u16 id and an i32 time, closed by an id of 0. Here 5 and 6 follow
  // without the closing 0, and both are still kept.
  openCooldowns.u32(1).i32(0).i32(0).u16(0).u16(0).u64(0).i16(0).u16(5).i32(100).u16(6).i32(100);
  const Case cases[] = {
      {"a quest count beyond the message", huge, 1, 0},
      {"a negative quest count", negative, 0, 0},
      {"a cooldown list without its 0", openCooldowns, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three cases read into the same hero, so what the last one left would falsify the sizes.
    hero->quests.clear();
    hero->cooldowns.clear();
    const std::vector<std::uint8_t> frame = session_test::framed(SA_GAME_STARTED, c.part.b);
    PacketReader reader(frame.data(), frame.size());
    // Called directly and not through the session, so the record lands in hero itself and no new
    // player is made.
    hero->readPlayerRecord(reader);
    EXPECT_EQ(hero->quests.size(), c.quests);
    EXPECT_EQ(hero->cooldowns.size(), c.cooldowns);
    EXPECT_EQ(hero->purse[0], 0u);  // the record never reached its end
  }
}

// ---- the player's messages ------------------------------------------------------------------

TEST_F(PlayerMessages, MessagesAsTheServerSendsThem) {
  // Being constexpr, the ids can be used inside the lambdas below without a capture, even in the
  // one that captures nothing.
  constexpr StorageId bag = makeStorageId(IS_BAG, 1, 4);
  constexpr StorageId equip = makeStorageId(IS_EQUIP, 0, 3);
  // One row is one message: prepare sets up the player, the payload is delivered, then chat, rows
  // and box are compared and check looks at the player. A null prepare or check is skipped.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::uint16_t id;
    Bytes payload;
    std::vector<std::string> chat;
    std::vector<std::string> rows;  // message window rows and timers
    std::string box;                // the message box's text, "" for none
    std::function<void()> check;
  };
  // Returns the setup instead of doing it, because the loop empties the items before each row. The
  // type and count are captured by value, since the returned function runs long after this call
  // has ended.
  const auto stack = [this](std::int32_t type, std::int16_t count) {
    return [this, type, count] {
      ItemRecord& r = hero->items.lookup(bag);
      r.typeId = type;
      r.count = count;
    };
  };
  // The leading byte says whether a gain is announced: the raise from 3 to 5 gives a chat line
  // with 1 and none with 0.
  const auto change = [](std::uint8_t show, std::int32_t type, std::int16_t count, std::uint32_t flags = 0) {
    Bytes b;
    b.u8(show).u32(bag);
    return item(b, type, count, flags);
  };
  // A single piece in the first bag slot is enough for the teleport cases to find the item they
  // ask for.
  const auto bagItem = [this](std::int32_t type) {
    return [this, type] {
      ItemRecord& r = hero->items.lookup(makeStorageId(IS_BAG, 0, 0));
      r.typeId = type;
      r.count = 1;
    };
  };
  Bytes equipChange;
  // The equipment slot receives item 501 with the show byte at 0, so the case is about the change
  // of look and not about a chat line.
  equipChange.u8(0).u32(equip);
  item(equipChange, 501, 1);
  Bytes rewards;
  // Kind 2, quest 102, then gold 30 before experience 70: the text names them the other way round,
  // so swapped fields would show. The final 2 is the number of item entries.
  rewards.u8(2).u32(102).u32(30).u32(70).u16(2);
  // The key comes with a count of 2, yet the reward text names each item once and without a
  // number.
  item(item(rewards, 501, 1), 503, 2);
  // Lives outside the table because one row's prepare writes it and the same row's check reads it,
  // both by reference.
  std::int32_t looks = 0;
  // Gain lines show the difference, not the new count: 3 raised to 5 gives "(2шт.)", and 3 raised
  // to 4 gives no number unless the item is of type 11. Currency 4 is one past the four purse
  // entries and must leave the purse alone. A teleport id without a confirm record is printed in
  // decimal, so 0x99 reads 153.
  const Case cases[] = {
      {"money", nullptr, SQ_UPDATE_PURSE, Bytes().u8(2).u64(77), {}, {}, "",
       [this] { EXPECT_EQ(hero->purse, (std::array<std::uint64_t, 4>{0, 0, 77, 0})); }},
      {"money of a currency that does not exist", nullptr, SQ_UPDATE_PURSE, Bytes().u8(4).u64(77), {}, {}, "",
       [this] { EXPECT_EQ(hero->purse, (std::array<std::uint64_t, 4>{})); }},
      {"a stack of 3 raised to 5", stack(501, 3), SA_ITEM_CHANGE, change(1, 501, 5), {"11:Получен предмет: Зелье (2шт.)"},
       {}, "", [this] { EXPECT_EQ(hero->items.find(bag)->count, 5); }},
      {"a stack of 3 raised to 4", stack(501, 3), SA_ITEM_CHANGE, change(1, 501, 4), {"11:Получен предмет: Зелье"}, {}, "",
       nullptr},
      {"one more of an item of type 11", stack(502, 3), SA_ITEM_CHANGE, change(1, 502, 4),
       {"11:Получен предмет: Стрела (1шт.)"}, {}, "", nullptr},
      {"a gain not shown", stack(501, 3), SA_ITEM_CHANGE, change(0, 501, 5), {}, {}, "", nullptr},
      {"a stack lowered", stack(501, 3), SA_ITEM_CHANGE, change(1, 501, 2), {}, {}, "", nullptr},
      {"a shadow item", stack(0, 0), SA_ITEM_CHANGE, change(1, 501, 1, kItemUnmergedFlag),
       {"11:Поднят теневой предмет"}, {}, "", nullptr},
      {"a new record emptied by count 0", [this] { hero->partsReady = 0; }, SA_ITEM_CHANGE, change(0, 501, 0), {}, {}, "",
       [this] {
         // A count of 0 empties the record but leaves it in the map, so a lookup by slot finds an
         // empty record and not null.
         ASSERT_NE(hero->items.find(bag), nullptr);
         EXPECT_TRUE(hero->items.find(bag)->empty());
         // prepare set this to 0, so the 1 comes from the message, even though the record it
         // brought is empty.
         EXPECT_EQ(hero->partsReady, 1);
       }},
      {"an equipment slot put on again", [this, &looks] { looks = hero->lookCounter; }, SA_ITEM_CHANGE, equipChange, {}, {},
       "",
       [this, &looks] {
         EXPECT_EQ(hero->items.find(equip)->typeId, 501);
         EXPECT_EQ(hero->lookCounter, looks + 2);  // taken off, then put on
       }},
      {"a teleport whose item is not in the bag", nullptr, SQ_CONFIRM_TELEPORT, Bytes().u32(0x1234).u32(9).u32(503), {},
       {}, "Для входа вам необходимо иметь: Ключ.", [this] { EXPECT_EQ(windows.boxAction.get(), nullptr); }},
      {"a teleport with its text", bagItem(503), SQ_CONFIRM_TELEPORT, Bytes().u32(0x1234).u32(9).u32(503), {}, {},
       "Перейти в location 9 за Ключ? (location 9)", nullptr},
      {"a teleport without text and item", nullptr, SQ_CONFIRM_TELEPORT, Bytes().u32(0x99).u32(9).u32(0), {}, {},
       "teleid: 153, locid: 9", nullptr},
      {"a teleport without text, with an item", bagItem(503), SQ_CONFIRM_TELEPORT, Bytes().u32(0x99).u32(9).u32(503), {},
       {}, "Для перехода будет потрачен Ключ. Вы согласны?", nullptr},
      {"the infanta", nullptr, SA_INFANTA, Bytes().u32(60), {}, {}, "", [this] { EXPECT_EQ(hero->infantaId, 60u); }},
      {"a quest taken", nullptr, kQuestNotice, Bytes().u8(0).u32(102), {"10:Получено задание \"Второе\""},
       {"row:message:0:Получено задание \"Второе\""}, "", nullptr},
      {"a quest's conditions met", nullptr, kQuestNotice, Bytes().u8(1).u32(102),
       {"10:Условия задания \"Второе\" выполнены"}, {"row:message:0:Условия задания \"Второе\" выполнены"}, "", nullptr},
      {"a quest done with rewards", nullptr, kQuestNotice, rewards,
       {"10:Задание \"Второе\" выполнено.<br>Получено опыта: 70.<br>Получено золото: 30."
        "<br>Получен предмет Зелье.<br>Получен предмет Ключ."},
       {}, "", nullptr},
      {"a mob killed", nullptr, kQuestNotice, Bytes().u8(4).u32(9).u32(12), {"10:Волк погибает. Получено опыта: 12."}, {},
       "", nullptr},
      {"another notice kind", nullptr, kQuestNotice, Bytes().u8(3).u32(9).u32(12), {}, {}, "", nullptr},
      {"experience", nullptr, kExperienceUpdate, Bytes().u32(4321), {}, {}, "",
       [this] { EXPECT_EQ(hero->experience, 4321u); }},
      {"a timer", nullptr, SA_UPDATE_TIMER, Bytes().u32(5).u8(1).u32(60), {}, {"timer:message:5:1:60"}, "", nullptr},
      {"a property", nullptr, SA_UPDATE_PROPERTY, Bytes().u32(1).f32(5).f32(6), {}, {}, "",
       [this] {
         // The message names the value and gives two floats, which become its first two
         // components.
         EXPECT_EQ(hero->valueParts[1].components[0], 5.0f);
         EXPECT_EQ(hero->valueParts[1].components[1], 6.0f);
       }},
      {"a property beyond the character's values", nullptr, SA_UPDATE_PROPERTY, Bytes().u32(500).f32(5).f32(6), {}, {},
       "", nullptr},
      {"the pvp values", nullptr, SA_PVP_SESSION_UPDATE, Bytes().u32(4).u32(5).u32(6), {}, {}, "",
       [this] { EXPECT_EQ(hero->pvpValues, (std::array<std::uint32_t, 3>{4, 5, 6})); }},
      {"teleport points of the first list", nullptr, SQ_UPDATE_TELEPORT_POINTS,
       Bytes().u8(1).u16(1).u32(7).u32(1).u32(2).u32(3), {}, {}, "",
       [this] {
         // The leading byte picks the list: 1 fills teleportPointsA, 0 teleportPointsB. A point is
         // an id and three values. In the next row the count says 2 but only one point follows,
         // and the list stays empty rather than half filled.
         ASSERT_EQ(hero->teleportPointsA.size(), 1u);
         EXPECT_EQ(hero->teleportPointsA[0].id, 7u);
         EXPECT_TRUE(hero->teleportPointsB.empty());
       }},
      {"teleport points of the second list, cut short", nullptr, SQ_UPDATE_TELEPORT_POINTS,
       Bytes().u8(0).u16(2).u32(7).u32(1).u32(2).u32(3), {}, {}, "", [this] { EXPECT_TRUE(hero->teleportPointsB.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one hero and one window log, so whatever a row touches is reset here, before
    // its own setup.
    hero->items.clear();
    hero->purse = {};
    chat.lines.clear();
    windows.log.clear();
    windows.boxAction = nullptr;
    // Closed so that boxText() cannot read a box left open by an earlier row.
    client->closeForm("messageBox");
    // Has to come after the resets, or items.clear() would remove the stack it puts in the bag.
    if (c.prepare) c.prepare();
    deliver(c.id, c.payload);
    EXPECT_EQ(chat.lines, c.chat);
    EXPECT_EQ(windowLog(), c.rows);
    // Only rows that name a text look at the box.
    if (!c.box.empty()) EXPECT_EQ(utf8(boxText()), c.box);
    if (c.check) c.check();
    // None of these messages is answered with a request; even the teleport question sends nothing
    // until the player replies.
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(PlayerMessages, TeleportQuestionAnswers) {
  // Without item 503 in the bag the message would only report the missing item and leave no action
  // to run.
  hero->items.lookup(makeStorageId(IS_BAG, 0, 0)).typeId = 503;
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    // Delivered anew for each answer, so the refusal is tested on a fresh question and not on one
    // already answered.
    deliver(SQ_CONFIRM_TELEPORT, Bytes().u32(0x1234).u32(9).u32(503));
    ASSERT_NE(windows.boxAction.get(), nullptr);
    // Stands in for the player's click: true must send exactly the golden request, false nothing.
    windows.boxAction->exec(yes);
    const auto frames = sent();
    if (yes) {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(hex(whole(frames[0])), hex(kConfirmTeleport));
    } else {
      EXPECT_TRUE(frames.empty());
    }
  }
}

// The hunt reward line comes once, when the ratio reaches 1 from below; the name the
// server sent shows literally.
TEST_F(PlayerMessages, HuntProgress) {
  // The tag in the name must not be taken as markup; the expected row has it broken up as "<|b>".
  hero->name_ = u"<b>Ann";
  // In turn: 1/2 gives 0.5; 3/0 cannot be divided and keeps 0.5; 2/2 reaches 1 and shows the line;
  // 4/4 is still 1 and shows nothing; 1/2 falls back to 0.5; 2/2 reaches 1 again and shows the
  // second line.
  const std::pair<float, float> steps[] = {{1, 2}, {3, 0}, {2, 2}, {4, 4}, {1, 2}, {2, 2}};
  std::vector<float> progress;
  for (const auto& [a, b] : steps) {
    deliver(SQ_VELTHUNT_COUNTER_UPDATE, Bytes().f32(a).f32(b));
    progress.push_back(hero->huntProgress);
  }
  EXPECT_EQ(progress, (std::vector<float>{0.5f, 0.5f, 1, 1, 0.5f, 1}));
  const std::string row = "row:message:0:<|b>Ann! Вы заслужили награду за активное участие в вельтской охоте!";
  EXPECT_EQ(windowLog(), (std::vector<std::string>{row, row}));
}

TEST_F(PlayerMessages, QuestUpdates) {
  struct Case {
    const char* name;
    std::uint32_t quest;
    std::vector<std::int32_t> before;  // empty: not stored
    bool text;
  };
  // The chat text needs three things: the quest stored as in progress before the update, a type
  // other than 2, and tasks to report on. The other rows each lack one of them.
  const Case cases[] = {
      {"in progress", 104, {2, 0, 0, 0, 1}, true},
      {"taken just now", 104, {1, 0, 0, 0, 0}, false},
      {"unknown to the player", 104, {}, false},
      {"a quest of type 2", 103, {2, 0, 0, 0, 1}, false},
      {"a quest without tasks", 102, {2, 0, 0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hero->quests.clear();
    // The entry is made only when the case has earlier values; indexing the map for the empty case
    // would already make the quest known.
    if (!c.before.empty()) hero->quests[c.quest].values = c.before;
    chat.lines.clear();
    windows.log.clear();
    const std::uint32_t counter = client->questStateCounter;
    // The byte 5 is the number of values. The first is the state, and the fifth, 3, is the counter
    // of the quest's only task.
    deliver(SA_UPDATE_QUEST, Bytes().u32(c.quest).u8(5).i32(2).i32(0).i32(0).i32(0).i32(3));
    // Checked for the unknown quest too: the update stores the values even when the player did not
    // have the quest.
    EXPECT_EQ(hero->quests[c.quest].values, (std::vector<std::int32_t>{2, 0, 0, 0, 3}));
    std::vector<std::string> expected;
    if (c.text) {
      // These are the fifth values after and before the update. The expected text comes from the
      // same function the game uses, so the case checks which counters are handed over, not the
      // wording.
      const std::int32_t now[] = {3}, then[] = {1};
      const std::u16string summary(
          questSummaryText(*findQuest(c.quest), QuestProgress(now), QuestProgress(then)).view());
      // An empty summary would make the comparison below meaningless, so it ends the case here.
      ASSERT_FALSE(summary.empty());
      expected.push_back("12:" + utf8(summary));
    }
    EXPECT_EQ(chat.lines, expected);
    // The quest windows are refreshed once for each update, whether or not a chat line was
    // written.
    EXPECT_EQ(windowLog(), (std::vector<std::string>{"questWindows:map"}));
    EXPECT_EQ(client->questStateCounter, counter + 1);
  }
}

// A class change: the class, the shown abilities window refilled, the class-change model
// hung on the player and made to play its idle animation.
TEST_F(PlayerMessages, ClassChange) {
  // Two classes, with the wanted one second, so the class has to be found by its id and not by
  // being first.
  for (std::uint32_t id : {1u, 6u}) {
    auto* c = new logic_char_class;
    c->id = id;
    logic.table(kTableCharClass).append(c);
  }
  fabrika_c fabrika;  // the attachment kinds
  models_test::CodeStore store{900};
  // Puts the shared parameter back when the test ends, also when an ASSERT leaves early; it has to
  // be made before the assignment below to keep the old value.
  test_support::Restore keepModel(prm().professionUp);
  prm().professionUp = 900;
  // Ties the form name to the ability records, so that opening the form counts as showing
  // abilities.
  windows.kinds["abilities"] = IS_ABILITY;
  client->toggleAbilitiesForm();
  // Drops the lines from opening the form, leaving only what the class change itself causes.
  windows.log.clear();
  // Set by hand so that the last check can see it cleared: hanging the new model on makes the
  // player count as not loaded.
  hero->model_instance_c::flags |= model_instance_c::kLoaded;
  deliver(SA_CLASS_CHANGED, Bytes().u16(6));
  ASSERT_NE(hero->charClass, nullptr);
  EXPECT_EQ(hero->charClass->id, 6u);
  EXPECT_EQ(windows.log, (std::vector<std::string>{"refill:abilities"}));
  model_instance_c* sign = hero->find_attached_model(kAttachPointNone, 900);
  ASSERT_NE(sign, nullptr);
  EXPECT_TRUE(sign->flags & 0x400u);
  EXPECT_FALSE(hero->model_instance_c::flags & model_instance_c::kLoaded);
}

// SA_UPDATE_NPC: the NPC reads its quest flags; for any other entity the rest is passed over.
TEST_F(PlayerMessages, NpcQuestFlags) {
  auto* npc = new model_instance_npc_c;
  npc->model_instance_c::objectId = 0x600;
  // The message finds the NPC by this key, so it has to match the objectId set above.
  place.objects[0x600] = npc;
  deliver(SA_UPDATE_NPC, Bytes().u32(0x600).u32(model_instance_npc_c::kQuestInProgress));
  EXPECT_EQ(npc->questFlags, model_instance_npc_c::kQuestInProgress);
  // No object 0x601 exists in the place. The flags sent differ from the first ones, so writing
  // them to the wrong NPC would show.
  deliver(SA_UPDATE_NPC, Bytes().u32(0x601).u32(model_instance_npc_c::kQuestAvailable));
  EXPECT_EQ(npc->questFlags, model_instance_npc_c::kQuestInProgress);
}

// The dropped items ask whether a quest of the player still needs an item: its task
// counters (from the fifth task value on) against the task's count.
TEST_F(PlayerMessages, QuestsNeedingItems) {
  logic_quest& quest = *findQuest(104);
  // The quest record is the shared one from the table, so the player's check sees these ids at
  // once.
  quest.tasks[0].itemId = 503;
  quest.tasks[0].containerId = 510;
  struct Case {
    std::vector<std::int32_t> values;
    bool needed;
  };
  // With a task count of 5: progress 3 still needs the item, progress 5 does not, and a list
  // without a fifth value counts as no progress. The 9s sit in the second to fourth values, which
  // must not be read as counters.
  const Case cases[] = {{{2, 0, 0, 0, 3}, true}, {{2, 9, 9, 9, 5}, false}, {{2}, true}};
  for (const Case& c : cases) {
    hero->quests.clear();
    hero->quests[104].values = c.values;
    EXPECT_EQ(hero->questNeedsItem(503, false), c.needed);
    // The second argument selects what is compared: 510 matches as the task's container only when
    // it is true and is no needed item otherwise.
    EXPECT_EQ(hero->questNeedsItem(510, true), c.needed);
    EXPECT_FALSE(hero->questNeedsItem(510, false));
  }
}

// What the session hands over for its own cases: the travel points, the privileges, the
// talents reset and the guild.
TEST_F(PlayerMessages, SessionValues) {
  deliver(SQ_INFANTAS_LIST, Bytes().u16(2).u32(60).u32(61));
  EXPECT_EQ(hero->infantaPoints, (std::vector<std::uint32_t>{60, 61}));
  deliver(SQ_INFANTAS_LIST, Bytes().u16(3).u32(7));  // cut short: kept as it was
  EXPECT_EQ(hero->infantaPoints, (std::vector<std::uint32_t>{60, 61}));
  // One 64-bit mask read as two words: the low one holds 0x400 and the high one 1, which are the
  // two arguments of hasPrivilege.
  deliver(SQ_PRIVS_UPDATE, Bytes().u64(0x100000400ull));
  EXPECT_TRUE(hero->hasPrivilege(0x400, 0));
  EXPECT_TRUE(hero->hasPrivilege(0, 1));
  hero->talents = {{11, 2}};
  deliver(SQ_RESET_TALENTS, Bytes());
  EXPECT_TRUE(hero->talents.empty());
  deliver(SA_GUILD_INFO, Bytes().u32(44).u32(3).wstr(u"Орден"));
  EXPECT_EQ(hero->guildId, 44);
  EXPECT_EQ(hero->guildValue, 3);
  EXPECT_EQ(hero->guildName, u"Орден");
}

// A teleport: the place, the layer and its transparency bit, the stop, the facing, every
// buff taken off and put on again in order, and the fade.
TEST_F(PlayerMessages, Teleport) {
  // The ids are out of numeric order on purpose of the check below: a list rebuilt in sorted order
  // would not match.
  for (std::int32_t id : {4, 2, 7}) {
    auto b = std::make_shared<model_instance_dynamic_c::Buff>();
    b->buffId = id;
    b->casterId = 1;
    hero->applyBuff(b);
  }
  hero->actionFlags |= Player::kActionGroundHeld;
  // Records id and sequence together: the ids show that the order is kept, the sequences that the
  // buffs were applied anew.
  const auto order = [this] {
    std::vector<std::pair<std::int32_t, std::uint32_t>> out;
    for (const auto& b : hero->buffs) out.emplace_back(b->buffId, b->sequence);
    return out;
  };
  const auto before = order();
  // The last byte packs two things: 0x11 is layer 1 with the transparency bit 0x10 set, while the
  // 0x01 sent further down is the same layer without it.
  deliver(SA_TELEPORT, Bytes().u32(12).f32(5).f32(6).f32(1.5f).u8(0x11));
  EXPECT_EQ(hero->teleportJumpPoint, 12u);
  EXPECT_EQ(hero->position.x, 5.0f);
  EXPECT_EQ(hero->position.y, 6.0f);
  EXPECT_EQ(hero->layer_, 1);
  EXPECT_TRUE(hero->targetingFlags & Player::kTargetHalfTransparent);
  EXPECT_FALSE(hero->actionFlags & Player::kActionGroundHeld);
  const auto after = order();
  ASSERT_EQ(after.size(), 3u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].first, before[i].first);
    if (i > 0) EXPECT_GT(after[i].second, after[i - 1].second);  // put on again in list order
    // Even the smallest new sequence lies above the largest old one, so no buff was simply left in
    // place.
    EXPECT_GT(after[i].second, before.back().second);
  }
  ASSERT_FALSE(hero->alphaFades.empty());
  ASSERT_NE(hero->alphaFades[0], nullptr);
  // The fade goes to half for a transparent layer, and back to 1 after the second teleport clears
  // the bit.
  EXPECT_EQ(hero->alphaFades[0]->target, 0.5f);
  EXPECT_EQ(sent().size(), 1u);  // CA_TELEPORTED

  deliver(SA_TELEPORT, Bytes().u32(0).f32(5).f32(6).f32(-200).u8(0x01));
  EXPECT_FALSE(hero->targetingFlags & Player::kTargetHalfTransparent);
  EXPECT_EQ(hero->alphaFades[0]->target, 1.0f);
}

// ---- quests, talents and shown values ---------------------------------------------------------

TEST_F(PlayerMessages, TrackedQuest) {
  // The first value is the state: 2 is in progress, 3 has its conditions met and 4 is finished.
  hero->quests[102].values = {3};
  hero->quests[104].values = {2};
  hero->quests[103].values = {4};
  struct Case {
    std::uint32_t quest;
    std::uint32_t tracked;
    std::uint32_t target;
  };
  const Case cases[] = {
      {102, 102, 40},  // state 3, "npc" without "npc2"
      {104, 104, 0},   // state 2: no target yet
      {103, 0, 0},     // finished: tracking cleared
      {0, 0, 0},
      {555, 555, 0},   // not the player's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quest);
    // A value none of the cases uses, so a call that leaves the field untouched cannot pass as one
    // that cleared it.
    hero->trackedQuest = 77;
    hero->setTrackedQuest(c.quest);
    EXPECT_EQ(hero->trackedQuest, c.tracked);
    EXPECT_EQ(hero->trackedQuestTarget(), c.target);
  }
  // Quest 104 names both NPC 41 and NPC 42, so state 3 now shows which of them is preferred.
  hero->quests[104].values = {3};
  hero->setTrackedQuest(104);
  EXPECT_EQ(hero->trackedQuestTarget(), 42u);  // "npc2" before "npc"
}

TEST_F(PlayerMessages, OfferedQuests) {
  hero->openOfferedQuest();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(hero->offeredQuestCount(), 0);
  // Offered means that 0x100 is set in the first value, whatever else is there: 0x102 and 0x100
  // count, a plain 3 does not.
  hero->quests[104].values = {0x102};
  hero->quests[101].values = {0x100, 5};
  hero->quests[102].values = {3};
  // A quest without values must be passed over without reading a first value that is not there.
  hero->quests[103].values = {};
  EXPECT_EQ(hero->offeredQuestCount(), 2);
  // Two quests are offered, but a call opens only one, so a single request goes out.
  hero->openOfferedQuest();
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(hex(whole(frames[0])), hex(kBeginQuestDialog));
}

TEST_F(PlayerMessages, Talents) {
  hero->talents = {{11, 2}, {12, 0}, {13, 4}};
  // The levels equal those held, so nothing is learned, yet a request is still sent, with an empty
  // list.
  hero->learnTalents({{11, 2}, {13, 4}});
  auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(hex(whole(frames[0])), hex(kLearnNothing));
  // Talent 11 goes from 2 to 3 and 13 from 4 down to 1, while 12 stays at 0: two changes, so a
  // lowered level is sent as well as a raised one.
  hero->learnTalents({{11, 3}, {12, 0}, {13, 1}});
  frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(hex(whole(frames[0])), hex(kLearnTwo));
  // The new levels are taken over at once, without waiting for an answer from the server.
  EXPECT_EQ(hero->talents, (std::map<std::uint32_t, std::int32_t>{{11, 3}, {12, 0}, {13, 1}}));

  auto b = std::make_shared<model_instance_dynamic_c::Buff>();
  b->buffId = 12;
  hero->applyBuff(b);
  auto c = std::make_shared<model_instance_dynamic_c::Buff>();
  c->buffId = 20;
  hero->applyBuff(c);
  EXPECT_FALSE(hero->hasTalent(0));
  EXPECT_TRUE(hero->hasTalent(11));
  EXPECT_FALSE(hero->hasTalent(12));  // stored at level 0: the buff of that id does not count
  EXPECT_TRUE(hero->hasTalent(20));   // not stored: a buff of that id
  EXPECT_FALSE(hero->hasTalent(21));
}

TEST_F(PlayerMessages, ShownValues) {
  const auto value = [this](const char* key) {
    std::u16string text;
    // Tells a key that is not known apart from one whose text is empty.
    return hero->infoValue(key, text) ? utf8(text) : std::string("<none>");
  };
  const std::pair<std::int16_t, const char*> levels[] = {{1, "17"}, {4, "94"}, {5, "185"}, {10, "1119"}};
  for (const auto& [level, expected] : levels) {
    hero->level_ = level;
    EXPECT_EQ(value("ExpMax"), expected) << level;
  }
  hero->level_ = 4;
  hero->experience = 100;
  EXPECT_EQ(value("Exp"), "100");
  // Level 4 needs 94, so 100 points give 94 - 100 = -6; the result is not held at 0.
  EXPECT_EQ(value("ExpToLv"), "-6");
  EXPECT_EQ(value("Infanta"), "Инфанта");
  hero->infantaId = 60;
  EXPECT_EQ(value("Infanta"), "Инфанта Севера");
  EXPECT_EQ(value("Nothing"), "<none>");
}

// The interface scripts read the session's player.
TEST_F(PlayerMessages, ScriptFunctions) {
  HSQUIRRELVM vm = sq_open(1024);
  // BindLogicScript takes no argument, so the machine it binds to has to be published before the
  // call.
  publishLogicScriptVm(vm);
  BindLogicScript();
  const auto run = [vm](const char* source) {
    const std::u16string src = plat::utf8ToUtf16(std::string("return ") + source + ";");
    // The compiled closure, the root table and the result pile up on the stack, so its height is
    // noted here and restored after each run, failed or not.
    const SQInteger top = sq_gettop(vm);
    // Stays at -1 when compiling or calling fails, a value none of the expected results has.
    SQFloat f = -1;
    if (SQ_SUCCEEDED(sq_compilebuffer(vm, src.c_str(), SQInteger(src.size()), u"test", SQFalse))) {
      // The root table is the "this" of the call and the one parameter counted; the flag after it
      // keeps the return value on the stack for sq_getfloat.
      sq_pushroottable(vm);
      if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQFalse))) sq_getfloat(vm, -1, &f);
    }
    sq_settop(vm, top);
    return f;
  };
  hero->level_ = 5;
  hero->experience = 37;
  EXPECT_EQ(run("Exp()"), 37.0f);
  EXPECT_EQ(run("ExpMax()"), 185.0f);
  // The share of the level in percent: 37 * 100 / 185 = 20.
  EXPECT_FLOAT_EQ(run("ExpPrc()"), 37.0f * 100.0f / 185.0f);
  // Withdrawn before it is closed, so the script layer is not left holding a closed machine.
  withdrawLogicScriptVm(vm);
  sq_close(vm);
}

TEST_F(PlayerMessages, MoneyText) {
  // Prm is shared by the whole test program, so both colours are saved here and put back at the
  // end.
  const Prm::Color savedColor = prm().currencyColors[0];
  prm().currencyColors[0] = Prm::Color(1, 1, 0, 1);
  const Color4f saved = prm().noMoneyColor;
  prm().noMoneyColor = Color4f(1, 0, 0, 1);
  hero->purse[0] = 500;
  // A price equal to the purse can still be paid and takes the currency's colour; one coin more
  // switches to the colour for too little money. Colour parts of 1 are written as 255.
  EXPECT_EQ(utf8(hero->moneyText(500)), "<img=ui/icons/iface/gold1.png,3><color=255,255,0,255>500</color>");
  EXPECT_EQ(utf8(hero->moneyText(501)), "<img=ui/icons/iface/gold1.png,3><color=255,0,0,255>501</color>");
  prm().noMoneyColor = saved;
  prm().currencyColors[0] = savedColor;
}

// Stealthed entities: party and allies always; anyone within value 119; past it, only
// those whose level the player's value 118 allows, within the radius of the difference.
// The entity update shows or hides them by the same rule.
TEST_F(PlayerMessages, StealthedEntities) {
  logic_config& constants = gameConstants();
  // A full copy, because gameConstants() gives a reference to shared values that later tests read
  // too.
  const logic_config saved = constants;
  constants.stealthViewMaxLevelDiff = 10;
  constants.stealthViewMinRadius = 2;
  constants.stealthViewMaxRadius = 12;
  model_instance_dynamic_c other;
  struct Case {
    const char* name;
    // The first two rows carry 0x2 and 0x4 and are seen at distance 50 and ten levels above the
    // player; 0x8 gives no such right.
    std::uint32_t relation;
    float distance;
    std::int16_t otherLevel;
    // Up to this distance the level plays no part: at 4 with a value of 5, even level 40 is seen
    // by the level 20 player.
    float sure;       // value 119
    // Taken off both the level difference and its maximum. For five levels and a value of 2 that
    // gives (5 - 2) / (10 - 2) * (12 - 2) + 2 = 5.75, so a distance of 5.9 is too far.
    float allowance;  // value 118
    bool seen;
  };
  // Player level 20 throughout.
  const Case cases[] = {
      {"a party member far away", 0x2, 50, 30, 0, 0, true},
      {"an ally far away", 0x4, 50, 30, 0, 0, true},
      {"an enemy far away", 0x8, 50, 20, 0, 0, false},
      {"within value 119", 0, 4, 40, 5, 0, true},
      {"higher than value 118 allows", 0, 1, 21, 0, 0, false},
      {"five levels lower, inside the radius", 0, 6.9f, 15, 0, 0, true},   // 5 / 10 * 10 + 2 = 7
      {"five levels lower, outside the radius", 0, 7.1f, 15, 0, 0, false},
      {"value 118 narrows the radius", 0, 5.9f, 15, 0, 2, false},          // 3 / 8 * 10 + 2 = 5.75
      {"value 118 above the difference", 0, 0.5f, 18, 0, 3, false},
  };
  hero->level_ = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    other.relationFlags = c.relation;
    other.level_ = c.otherLevel;
    hero->set_position({0, 0, 0});
    // 0.6 and 0.8 form a right triangle with 1, so the distance on the ground is exactly the
    // case's. The height of 3 must not count: with it, 6.9 would become about 7.5 and fall outside
    // the radius of 7.
    other.position = {c.distance * 0.6f, c.distance * 0.8f, 3};  // where the update places it
    other.set_position(other.position);
    hero->valueParts[119].components[0] = c.sure;
    hero->valueParts[118].components[0] = c.allowance;
    EXPECT_EQ(hero->canSeeStealthed(other), c.seen);
    // The entity update hides a stealthed entity exactly when the player cannot see it.
    other.effectCounters = 1u << 3;
    ++LabelOptionsCounter();
    other.tick(0);
    EXPECT_EQ((other.flags & model_instance_c::kHidden) == 0, c.seen);
    // Out of stealth it shows to anyone.
    other.effectCounters = 0;
    ++LabelOptionsCounter();
    other.tick(0);
    // Checked after the hidden cases as well, so the flag has to be taken away again and not
    // merely never set.
    EXPECT_EQ(other.flags & model_instance_c::kHidden, 0u);
  }
  constants = saved;
}

// ---- the quick bar and quest tracker layout ---------------------------------------------------

class QuickBar : public PlayerMessages {
 protected:
  // The layout a CQ_QBAR_CHANGE holds: every "id" and "ref" in order, then the tracker
  // flags it names.
  struct Layout {
    std::vector<std::pair<std::uint32_t, std::int32_t>> slots;
    std::map<std::uint32_t, bool> quests;
  };
  // Reads the layout back through the archive itself, by field name. The caller gives the quest
  // ids to ask for, which may include ids that should be missing.
  static Layout layoutOf(const session_test::Frame& f, const std::vector<std::uint32_t>& questIds) {
    Layout out;
    EXPECT_EQ(f.id, CQ_QBAR_CHANGE);
    // The payload starts with the length of the archive, low byte first; the check below wants it
    // to cover exactly the remaining bytes.
    const std::uint16_t n = static_cast<std::uint16_t>(f.payload[0] | (f.payload[1] << 8));
    EXPECT_EQ(f.payload.size(), 2u + n);
    refl::BinIArchive ar;
    EXPECT_TRUE(ar.open(f.payload.data() + 2, n));
    struct Bar {
      Layout* out;
      void serialize(refl::Archive& a) {
        for (int i = 0; i < 24; ++i) {
          // Starting values that no real slot in these cases has, so a field missing from the
          // archive is not mistaken for an empty slot, which reads 0 and 0.
          std::uint32_t id = 0xdead;
          std::int32_t ref = -1;
          a(id, "id", nullptr);
          a(ref, "ref", nullptr);
          out->slots.emplace_back(id, ref);
        }
      }
    } bar{&out};
    struct Quests {
      Layout* out;
      const std::vector<std::uint32_t>* ids;
      void serialize(refl::Archive& a) {
        for (std::uint32_t id : *ids) {
          bool flag = false;
          // The call tells whether the field was there, so a quest that is not written stays out
          // of the map and differs from one written as false.
          if (a(flag, std::to_string(id).c_str(), nullptr)) out->quests[id] = flag;
        }
      }
    } quests{&out, &questIds};
    ar(bar, "qBar");
    ar(quests, "quests");
    return out;
  }
  // A slot only refers to something: typeId says what it shows and storageId which record it
  // stands for.
  void setSlot(std::uint32_t position, std::int32_t type, StorageId ref) {
    ItemRecord& r = hero->items.lookup(makeStorageId(IS_QBAR, 0, position));
    r.typeId = type;
    r.storageId = ref;
  }
};

TEST_F(QuickBar, SaveHoldsTheWholeBarAndTheTrackableQuests) {
  const StorageId potion = makeStorageId(IS_BAG, 0, 2);
  setSlot(0, 501, potion);
  setSlot(5, 8, Player::kDefaultAttack + 1);
  hero->quests[101].values = {2};       // type 1, in progress
  hero->quests[102].values = {3};       // done
  hero->quests[102].tracked = 0;
  hero->quests[103].values = {2};       // type 2
  hero->quests[104].values = {4};       // finished
  hero->quests[999].values = {2};       // unknown: counts as the first quest (type 1)
  hero->saveQuickBar();
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  // Quests 103 and 104 are asked for too, so their absence from the result proves that type 2 and
  // finished quests are left out.
  const Layout layout = layoutOf(frames[0], {101, 102, 103, 104, 999});
  ASSERT_EQ(layout.slots.size(), 24u);
  EXPECT_EQ(layout.slots[0], (std::pair<std::uint32_t, std::int32_t>{501, static_cast<std::int32_t>(potion)}));
  EXPECT_EQ(layout.slots[5], (std::pair<std::uint32_t, std::int32_t>{8, static_cast<std::int32_t>(Player::kDefaultAttack + 1)}));
  // Unused slots are written as well, as 0 and 0, so the layout has 24 entries however few are
  // filled.
  EXPECT_EQ(layout.slots[23], (std::pair<std::uint32_t, std::int32_t>{0, 0}));
  EXPECT_EQ(layout.quests, (std::map<std::uint32_t, bool>{{101, true}, {102, false}, {999, true}}));
}

// Taking one entry off the bar sends the whole bar once, that position empty.
TEST_F(QuickBar, RemovingAnEntrySavesTheWholeBar) {
  for (std::uint32_t i = 0; i < 3; ++i) setSlot(i, 501, makeStorageId(IS_BAG, 0, i));
  ASSERT_TRUE(hero->dropItem(makeStorageId(IS_QBAR, 0, 1)));
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  const Layout layout = layoutOf(frames[0], {});
  ASSERT_EQ(layout.slots.size(), 24u);
  EXPECT_EQ(layout.slots[0], (std::pair<std::uint32_t, std::int32_t>{501, static_cast<std::int32_t>(makeStorageId(IS_BAG, 0, 0))}));
  EXPECT_EQ(layout.slots[1].first, 0u);
  EXPECT_EQ(layout.slots[2].first, 501u);
}

TEST_F(QuickBar, ReadBindsRecordsAndKeepsUnwrittenFlags) {
  const StorageId potion = makeStorageId(IS_BAG, 0, 2);
  ItemRecord& held = hero->items.lookup(potion);
  held.typeId = 501;
  held.count = 6;
  setSlot(0, 501, potion);
  // A slot with a type but no record behind it, to show that the type alone survives the round
  // trip.
  setSlot(3, 503, 0);
  hero->quests[101].values = {2};
  hero->quests[101].tracked = 0;
  hero->quests[103].values = {2};
  hero->quests[104].values = {4};
  hero->saveQuickBar();
  const session_test::Frame saved = sent().at(0);

  // Everything changes, then the layout comes back from the server.
  for (std::uint32_t i = 0; i < 24; ++i) hero->items.erase(makeStorageId(IS_QBAR, 0, i));
  // Changed from 6 to 9 after saving, so the count seen later can only come from the live record.
  hero->items.lookup(potion).count = 9;
  // Turns the flag of quest 101 to the opposite of what was saved; the others go to 0, so a flag
  // written by mistake would show.
  for (auto& [id, entry] : hero->quests) entry.tracked = id == 101 ? 1 : 0;
  windows.kinds["qBar"] = IS_QBAR;
  client->openQBar();
  windows.log.clear();
  Bytes payload;
  payload.b = saved.payload;
  deliver(SQ_QBAR, payload);
  const ItemRecord* first = hero->items.find(makeStorageId(IS_QBAR, 0, 0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->typeId, 501);
  EXPECT_EQ(first->storageId, potion);
  EXPECT_EQ(first->count, 9);  // filled from the record it refers to
  EXPECT_EQ(hero->items.find(makeStorageId(IS_QBAR, 0, 3))->typeId, 503);
  EXPECT_EQ(hero->quests[101].tracked, 0);  // read back
  EXPECT_EQ(hero->quests[103].tracked, 0);  // type 2 and finished quests are not in the
  EXPECT_EQ(hero->quests[104].tracked, 0);  // layout: their flags stay as they are
  EXPECT_EQ(windowLog(), (std::vector<std::string>{"rebuild:qBar"}));

  // Written again, the same layout.
  hero->saveQuickBar();
  // The potion's count has changed since the first save, yet the bytes are equal: counts are not
  // part of the layout, and the flag of 101 has come back as saved.
  EXPECT_EQ(hex(sent().at(0).payload), hex(saved.payload));
}

TEST_F(QuickBar, EmptyOrUnreadableLayoutOnlyRefreshes) {
  setSlot(2, 501, makeStorageId(IS_BAG, 0, 2));
  windows.kinds["qBar"] = IS_QBAR;
  client->openQBar();
  // An empty layout, three bytes that are no archive, and a length of 40 with one byte behind it.
  for (const Bytes& payload : {Bytes().u16(0), Bytes().u16(3).u8(1).u8(2).u8(3), Bytes().u16(40).u8(1)}) {
    windows.log.clear();
    deliver(SQ_QBAR, payload);
    EXPECT_EQ(windowLog(), (std::vector<std::string>{"rebuild:qBar"}));
    // A layout that cannot be read must not clear the bar: the slot set before the message is
    // still there.
    EXPECT_EQ(hero->items.find(makeStorageId(IS_QBAR, 0, 2))->typeId, 501);
  }
}

}  // namespace
