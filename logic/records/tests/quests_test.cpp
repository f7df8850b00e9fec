/*
 * Checks what the game shows and derives from quest records: the links between steps and answers,
 * task lines and summaries, target codes, player placeholders and the reward list. Text tests
 * share a small set of named records and one quest, which each test fills with its own tasks or
 * rewards. Progress is passed as a list of counters matched to the tasks by position. The reward
 * tests add a localization table and a recording factory for temporary items, and hand the list
 * builder a fake list that logs calls, so rows, panels and hints can be compared afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/sfi/sfi_archive.h"
#include "app/localization/localization.h"
#include "logic/records/locations.h"
#include "logic/records/quests.h"
#include "logic/records/tests/record_fixture.h"
#include "logic/script/logic_script.h"

namespace {

using namespace logic_test;
using Task = logic_quest::Task;
using WText = TString<char16_t>;

// Copies the text into a standard string, so that comparisons work on the characters and a failure
// can be printed.
std::u16string str(const WText& t) { return std::u16string(t.view()); }

// Adds to the table if it exists and creates it otherwise, so repeated calls fill one table in
// call order. The order matters: an unknown id is shown with the first record's name.
void addNamed(servlib::storage_folder_c& root, const char* table, std::uint32_t id, const char* name) {
  servlib::storage_folder_c* t = root.get_folder(table);
  if (!t) t = addFolder(root, table);
  servlib::storage_folder_c* r = addFolder(*t);
  addUint(*r, "id", id);
  addStr(*r, "name", name);
  // Goes through std::string because comparing two char pointers would compare addresses, not
  // letters.
  if (std::string(table) == "items") {
    addInt(*r, "type0", 1);
    // Item 6 gets an empty icon on purpose; the panel test expects the default picture for it.
    addStr(*r, "icon", id == 5 ? "herb.png" : "");
  }
}

// Mobs 1 Wolf and 2 Bear, items 5 Herb and 6 Chest, object 3 Altar, NPCs 4 Elder and 7
// Smith, class 3 Mage.
class QuestTexts : public RecordsWithStorage {
 protected:
  void SetUp() override {
    RecordsWithStorage::SetUp();
    useSchema(positionalSchemaXml({{"Char", 1}}));
    servlib::storage_folder_c root;
    addNamed(root, "mobs", 1, "Wolf");
    addNamed(root, "mobs", 2, "Bear");
    addNamed(root, "items", 5, "Herb");
    addNamed(root, "items", 6, "Chest");
    addNamed(root, "iobjs", 3, "Altar");
    addNamed(root, "npcs", 4, "Elder");
    addNamed(root, "npcs", 7, "Smith");
    addNamed(root, "char_class", 3, "Mage");
    load(root);
    // In the texts <npc1> is this NPC, Elder, and <npc2> is the next one, Smith.
    quest.npc = 4;
    quest.npc2 = 7;
  }
  // Leaves all record ids at their defaults; a case sets the ones its task type needs. An empty
  // text selects the built-in wording of the type.
  static Task task(std::int32_t type, std::int32_t counter = 0, const char16_t* text = u"") {
    Task t;
    t.type = type;
    t.counter = counter;
    t.text = text;
    return t;
  }
  logic_quest quest;
};

TEST_F(QuestTexts, StepsAnswersAndLinks) {
  servlib::storage_folder_c rec;
  addUint(rec, "id", 40);
  servlib::storage_folder_c* snaps = addFolder(rec, "snaps");
  struct StepSpec {
    std::uint32_t id;
    // Action 0 is an ordinary answer here, while 2 and 6 are the ones that count as actions. The
    // ids 0 and 99 lead nowhere, to check links without a step.
    std::vector<std::pair<std::int32_t, std::uint32_t>> answers;  // (action, transSnapId)
  } steps[] = {{10, {{0, 20}, {2, 0}}}, {20, {{6, 10}}}, {30, {{6, 99}, {2, 10}}}, {40, {{2, 30}, {6, 20}}}};
  // Answers are numbered across all steps: 100 and 101 belong to step 10, 102 to step 20, 103 and
  // 104 to step 30, 105 and 106 to step 40.
  std::uint32_t answerId = 100;
  for (const StepSpec& s : steps) {
    servlib::storage_folder_c* st = addFolder(*snaps);
    addUint(*st, "id", s.id);
    servlib::storage_folder_c* answers = addFolder(*st, "answers");
    for (auto [action, to] : s.answers) {
      servlib::storage_folder_c* a = addFolder(*answers);
      addUint(*a, "id", answerId++);
      addUint(*a, "transSnapId", to);
      addInt(*a, "action", action);
    }
  }
  logic_quest q;
  SFIArchive ar(rec);
  // Links can point forwards, as from step 10 to step 20, so they can be resolved only when the
  // steps are all read. The targets are addresses inside q.snaps and hold while those elements
  // stay in place.
  q.serialize(ar);
  ASSERT_EQ(q.snaps.size(), 4u);
  // The last action answer of a step decides: step 30 has 6 and then 2, which gives false, while
  // step 40 has 2 and then 6, which gives true.
  struct Want {
    bool hasAction, is6;
  } want[] = {{true, false}, {true, true}, {true, false}, {true, true}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(q.snaps[i].hasActionAnswer, want[i].hasAction) << i;
    EXPECT_EQ(q.snaps[i].actionAnswerIs6, want[i].is6) << i;
    EXPECT_EQ(q.snaps[i].owner, &q);
    for (const auto& a : q.snaps[i].answers) EXPECT_EQ(a.owner, &q);
  }
  EXPECT_EQ(q.snaps[0].answers[0].target, &q.snaps[1]);
  EXPECT_EQ(q.snaps[0].answers[1].target, nullptr);  // no step 0
  EXPECT_EQ(q.snaps[2].answers[0].target, nullptr);  // no step 99
  EXPECT_EQ(q.snaps[3].answers[0].target, &q.snaps[2]);
  // The lookup spans all steps: 103 is the first answer of the third one. Its dead link keeps the
  // stored id 99 although its target is null.
  ASSERT_NE(q.findAnswer(103), nullptr);
  EXPECT_EQ(q.findAnswer(103)->transSnapId, 99u);
  EXPECT_EQ(q.findAnswer(104)->target, &q.snaps[0]);
  EXPECT_EQ(q.findAnswer(1), nullptr);
  logic_quest::Snap loose;  // made outside a quest's reading
  EXPECT_EQ(loose.owner, nullptr);

  servlib::storage_folder_c plain;
  servlib::storage_folder_c* st = addFolder(*addFolder(plain, "snaps"));
  // Action 1 does not count as an action answer, so the step must stay without one.
  addInt(*addFolder(*addFolder(*st, "answers")), "action", 1);
  logic_quest p;
  SFIArchive ar2(plain);
  p.serialize(ar2);
  EXPECT_FALSE(p.snaps[0].hasActionAnswer);
}

TEST_F(QuestTexts, TaskLines) {
  struct Case {
    Task t;
    // The extra amount is added to the task's goal: a counter of 10 with an extra of 2 reads 3/12.
    std::int32_t count, extra;
    // Put in front of the mob's name; merged summary lines use it to list several mobs.
    const char16_t* prefix;
    const char16_t* text;
  } cases[] = {
      {task(0, 3), 1, 0, u"", u""},
      {[] { Task t = task(1, 10); t.mobId = 1; return t; }(), 3, 0, u"", u"Убить 3/10 Wolf"},
      {[] { Task t = task(1, 10); t.mobId = 9; return t; }(), 3, 2, u"Bear, ", u"Убить 3/12 Bear, Wolf"},
      {[] { Task t = task(2, 4); t.itemId = 5; return t; }(), 0, 0, u"", u"Принести 0/4 Herb"},
      {[] { Task t = task(2, 4, u"Найти <item> x<count>"); t.itemId = 5; return t; }(), 1, 0, u"",
       u"Найти Herb x1/4"},
      {[] { Task t = task(3, 2); t.itemId = 5; t.mobId = 2; return t; }(), 1, 0, u"", u"Выбить 1/2 Herb из Bear"},
      {[] { Task t = task(4); t.itemId = 6; return t; }(), 0, 0, u"", u"Доставить Chest Smith"},
      {[] { Task t = task(5, 3); t.itemId = 5; t.containerId = 6; return t; }(), 2, 0, u"",
       u"Собрать 2/3 Herb из Chest"},
      {[] { Task t = task(6, 3); t.itemId = 5; t.iobjId = 3; return t; }(), 2, 0, u"", u"Собрать 2/3 Herb из Altar"},
      {[] { Task t = task(7); t.itemId = 5; t.iobjId = 3; return t; }(), 0, 0, u"", u"Вставить Herb в Altar"},
      {[] { Task t = task(8); t.iobjId = 3; return t; }(), 0, 0, u"", u"Потрогать Altar"},
      {task(9, 1, u"Talk to <npc1> <count>"), 0, 0, u"", u"Talk to <npc1> <count>"},
      {task(2, 1, u"Ask <npc1> about <item>"), 0, 0, u"", u"Ask Elder about <item>"},  // item id 0
      {task(1, 1), 0, 0, u"", u"Убить 0/1 <mob>"},
      {task(-1, 1), 0, 0, u"", u""},
      {task(12, 1), 0, 0, u"", u""},
      {task(12, 1, u"<count> <npc2>"), 1, 0, u"", u"1/1 Smith"},
  };
  // Two failures to find a record differ: mob id 9 does not exist and shows the first mob, Wolf,
  // while id 0 leaves <mob> in the text. Type 9 returns its text untouched, and a type without
  // built-in wording gives an empty line unless the task brings its own text.
  for (const Case& c : cases) {
    EXPECT_EQ(str(questTaskText(c.t, c.count, quest, c.extra, c.prefix)), c.text) << c.t.type;
  }
  // With no npcs the names are empty, not missing.
  module.table(kTableNpcs).clear();
  // With the table empty there is no first record to stand in for mob 1, so its name becomes an
  // empty string.
  module.table(kTableMobs).clear();
  Task t = task(1, 2, u"<mob> to <npc1>");
  t.mobId = 1;
  EXPECT_EQ(str(questTaskText(t, 0, quest, 0, u"")), u" to ");
}

TEST_F(QuestTexts, SummaryMergesAndShortProgress) {
  Task loot1 = task(3, 5);
  loot1.itemId = 5;
  loot1.mobId = 1;
  Task loot2 = loot1;
  loot2.mobId = 2;
  loot2.counter = 7;
  Task altar1 = task(6, 2);
  altar1.itemId = 5;
  altar1.iobjId = 3;
  Task altar2 = altar1;
  altar2.counter = 4;
  // A task with this exact text must not show up in the summary, though it still takes its place
  // in the list of counters.
  Task hidden = task(1, 1, u"<empty>");
  Task kill = task(1, 3);
  kill.mobId = 2;
  quest.tasks = {loot1, loot2, hidden, altar1, altar2, kill};
  // The loot tasks merge into 1/5, the first task's count and goal, with the later mob named
  // first. The altar tasks add up instead: 1 + 3 of 2 + 4 gives 4/6.
  const std::vector<std::int32_t> k = {1, 2, 0, 1, 3, 2};

  // Without an earlier progress to compare with, all lines are shown.
  EXPECT_EQ(str(questSummaryText(quest, k, std::nullopt)),
            u"Выбить 1/5 Herb из Bear, Wolf<br>Собрать 4/6 Herb из Altar<br>Убить 2/3 Bear");
  // Merged lines always count as changed.
  EXPECT_EQ(str(questSummaryText(quest, k, QuestProgress(k))),
            u"Выбить 1/5 Herb из Bear, Wolf<br>Собрать 4/6 Herb из Altar");
  // No two tasks can merge now, so a line appears only if its counter differs from the earlier
  // one.
  quest.tasks = {kill, hidden, loot1};
  const std::vector<std::int32_t> same = {2, 0, 1};
  EXPECT_EQ(str(questSummaryText(quest, same, QuestProgress(same))), u"");
  const std::vector<std::int32_t> before = {1, 0, 1};
  EXPECT_EQ(str(questSummaryText(quest, same, QuestProgress(before))), u"Убить 2/3 Bear");
  // A record with fewer counters than tasks: the missing ones read 0.
  const std::vector<std::int32_t> shortRecord = {2};
  EXPECT_EQ(str(questSummaryText(quest, shortRecord, std::nullopt)), u"Убить 2/3 Bear<br>Выбить 0/5 Herb из Wolf");
  // Kill went from 2 to a missing counter, which reads 0, and counts as changed. The loot task
  // reads 0 on both sides and is left out.
  EXPECT_EQ(str(questSummaryText(quest, {}, QuestProgress(shortRecord))), u"Убить 0/3 Bear");
}

TEST_F(QuestTexts, TargetCodesAndNeeds) {
  Task kill = task(1, 3);
  kill.mobId = 2;
  // A task with a location yields two codes, the location first and then its own target.
  kill.locationId = 9;
  Task bring = task(2, 2);
  bring.itemId = 5;
  Task box = task(5, 1);
  box.containerId = 6;
  box.itemId = 5;
  Task touch = task(8, 1);
  touch.iobjId = 3;
  Task talk = task(9, 1);
  talk.locationId = 9;
  quest.tasks = {kill, bring, box, touch, talk, kill};
  // Finished tasks are skipped and repeats are kept: the last kill task stands at 1 of 3 and adds
  // its two codes again. The box task gives the container to open, item 6, and not the item 5
  // inside it.
  EXPECT_EQ(questTargetCodes(quest, std::vector<std::int32_t>{0, 0, 0, 0, 0, 1}),
            (std::vector<std::uint32_t>{kTargetLocationBase + 9, 2, 5 + kTargetItemBase, 6 + kTargetItemBase,
                                        3 + kTargetIobjBase, kTargetLocationBase + 9, kTargetLocationBase + 9, 2}));
  // Here each counter equals its task's goal, so nothing is left to look for.
  EXPECT_EQ(questTargetCodes(quest, std::vector<std::int32_t>{3, 2, 1, 1, 1, 3}), std::vector<std::uint32_t>{});
  EXPECT_EQ(questTargetCodes(quest, std::vector<std::int32_t>{3, 2}).size(), 5u);  // the rest read 0

  // The bring task stands at 1 of 2, so the item is still wanted.
  EXPECT_TRUE(questNeedsItem(quest, 5, std::vector<std::int32_t>{0, 1}));
  EXPECT_TRUE(questNeedsItem(quest, 5, std::vector<std::int32_t>{0, 2, 0}));  // the box task needs it too
  // Now both tasks that ask for item 5 have reached their goals, 2 of 2 and 1 of 1.
  EXPECT_FALSE(questNeedsItem(quest, 5, std::vector<std::int32_t>{0, 2, 1}));
  EXPECT_FALSE(questNeedsItem(quest, 7, {}));
  EXPECT_TRUE(questNeedsBox(quest, 6, {}));
  EXPECT_FALSE(questNeedsBox(quest, 6, std::vector<std::int32_t>{0, 0, 1}));
}

TEST_F(QuestTexts, PlayerPlaceholders) {
  const WText text(u"<player> (<level>) the <class>, <player>!");
  // Uses <player> twice to check that each occurrence is replaced and not just the first.
  EXPECT_EQ(str(questTextSubstitute(text)), str(text));  // no player
  withPlayer();
  player.setLevel(12);
  EXPECT_EQ(str(questTextSubstitute(text)), u"hero (12) the Mage, hero!");
  // The result is a new text; the source keeps its placeholders and can be used again for another
  // player.
  EXPECT_EQ(str(text), u"<player> (<level>) the <class>, <player>!");
  const servlib::wstring_c pooled(u"<player>:<level>");
  EXPECT_EQ(str(questTextSubstitute(pooled)), u"hero:12");
  // The player still has a class id, but no class record is left to name it, so the placeholder
  // becomes empty.
  module.table(kTableCharClass).clear();
  EXPECT_EQ(str(questTextSubstitute(WText(u"[<class>]"))), u"[]");
}

// The task counters of the current player's progress record.
TEST_F(QuestTexts, PlayerQuestProgressFromIndexFour) {
  setCurrentLogicPlayer(nullptr);
  EXPECT_TRUE(playerQuestProgress(7).empty());
  // The first four numbers are not task counters; the tasks begin at index 4, so 5 and 9 are what
  // remains.
  player.quests[7] = {2, 0, 0, 0, 5, 9};
  // Exactly four numbers leave no counters, which must give an empty progress.
  player.quests[8] = {2, 0, 0, 0};
  setCurrentLogicPlayer(&player);
  const QuestProgress p = playerQuestProgress(7);
  EXPECT_EQ(std::vector<std::int32_t>(p.begin(), p.end()), (std::vector<std::int32_t>{5, 9}));
  EXPECT_TRUE(playerQuestProgress(8).empty());
  EXPECT_TRUE(playerQuestProgress(9).empty());  // no record: nothing inserted
  EXPECT_EQ(player.quests.count(9), 0u);
  // Takes the player out again so that the current-player pointer does not outlast this test.
  setCurrentLogicPlayer(nullptr);
}

// The reward list as rows and panels.
class RecordingRewardList final : public QuestRewardList {
 public:
  struct PanelRec {
    int row;
    std::string file;
    int cell;
    // The dash shows that no picture was ever set, which an empty file name could not; -1 does the
    // same for the choice below.
    std::string picture = "-";
    std::u16string count;
    int choice = -1;
    bool hint = false;
    QuestRewardItem item;
    std::uint32_t hintItemId = 0;  // of the temporary instance the hint was built from
    std::vector<std::uint32_t> hintCards;
    std::int16_t hintCount = 0;
  };
  // Adds to rows and ids together, so that both lists stay in step.
  void addTextRow(const WText& text, int flag, int id) override {
    rows.push_back(u"text:" + str(text));
    ids.push_back(id);
    EXPECT_EQ(flag, 2);
  }
  // The handle is the index into created. A row made here is not in the list yet; it must later be
  // appended or deleted.
  Row createRow(const char* file) override {
    created.push_back(file);
    return int(created.size()) - 1;
  }
  Panel addSlotPanel(Row row, const char* file, int x, int y) override {
    // Reward panels lie in a single line, so x alone gives the cell.
    EXPECT_EQ(y, 0);
    PanelRec panel;
    panel.row = row;
    panel.file = file;
    panel.cell = x;
    panels.push_back(panel);
    return int(panels.size()) - 1;
  }
  void setPanelPicture(Panel p, const char* child, const std::string& file) override {
    EXPECT_STREQ(child, "slot");
    panels[size_t(p)].picture = file;
  }
  void setPanelText(Panel p, const char* child, const WText& text) override {
    EXPECT_STREQ(child, "count");
    panels[size_t(p)].count = str(text);
  }
  // Keeps the index and ignores the handler, since no test makes a choice.
  void setPanelChoice(Panel p, QuestRewardChoice*, int index) override { panels[size_t(p)].choice = index; }
  void setPanelItemHint(Panel p, const QuestRewardItem& item, const LogicItemInstance& instance,
                        const LogicItem&) override {
    PanelRec& rec = panels[size_t(p)];
    rec.hint = true;
    rec.item = item;
    // The values are copied out at once because the instance is temporary and may be gone after
    // this call.
    rec.hintItemId = instance.itemId();
    rec.hintCards.assign(instance.cardSlots().begin(), instance.cardSlots().end());
    rec.hintCount = instance.count();
    // A hint template sets the buff its texts read; the list clears it after each hint.
    EXPECT_EQ(currentScriptBuff(), nullptr);
    setCurrentScriptBuff(hintBuff);
  }
  void appendRow(Row row) override {
    rows.push_back(u"row:" + std::u16string(created[size_t(row)].begin(), created[size_t(row)].end()));
    // Rows take the id after the last one, or 0 in an empty list. That is why a panel row
    // following text row 10011 is expected as 10012.
    ids.push_back(ids.empty() ? 0 : ids.back() + 1);
  }
  void deleteRow(Row row) override { deleted.push_back(row); }

  std::vector<std::u16string> rows;
  std::vector<int> ids;
  std::vector<std::string> created;
  std::vector<int> deleted;
  std::vector<PanelRec> panels;
  SchemaVectorHandle hintBuff;
};

// Its presence alone matters: a non-null handler turns choice rewards into buttons.
struct NoChoice final : QuestRewardChoice {
  void rewardChoice(int) override {}
};

// The three cards are always filled in, so a test sees from the result how many of them the slot
// count lets through.
logic_quest::Reward reward(std::int32_t id, std::int32_t quantity, bool choice, std::int32_t slots = 0) {
  logic_quest::Reward r;
  r.id = id;
  r.quantity = quantity;
  r.options = choice ? 1 : 0;
  r.slots = slots;
  r.card0 = 11;
  r.card1 = 12;
  r.card2 = 13;
  return r;
}

// The reward list's texts go through the localization.
class QuestRewards : public QuestTexts {
 protected:
  void SetUp() override {
    QuestTexts::SetUp();
    localization_table().clear();
    // The file begins with a byte order mark and then has one "key=text" line per entry, the key
    // being derived from the source text.
    std::u16string file = u"\uFEFF";
    for (auto [source, text] : {std::pair{u"Золото: ", u"Gold: "}, {u"Опыт: ", u"Exp: "},
                                {u"Вознаграждение:<br>", u"Reward: "}, {u"Награда на выбор:", u"Choose:"}}) {
      const AString key = LocalizationKey(source);
      file += std::u16string(key.c_str(), key.c_str() + key.length()) + u"=" + text + u"\n";
    }
    // The size is given in bytes, two for each char16_t.
    ParseLocalizationFile(file.data(), file.size() * 2);
    // Clears requests logged by earlier tests, so that a test can count its own from zero.
    temporaryItemRequests().clear();
    setTemporaryItemFactory(&recordingTemporaryItem);
  }
  void TearDown() override {
    setTemporaryItemFactory(nullptr);
    localization_table().clear();
    QuestTexts::TearDown();
  }
};

TEST_F(QuestRewards, Rows) {
  struct Case {
    const char* what;
    std::int32_t money, exp;
    float factor;
    bool player;
    std::vector<logic_quest::Reward> rewards;
    bool handler;
    std::vector<std::u16string> rows;
    std::vector<int> ids;
    // True when the quest offers a choice, whether or not a handler was given.
    bool result;
  } cases[] = {
      {"money only", 250, 0, 1, false, {}, false,
       {u"text:Reward: Gold: 250<img=ui/icons/iface/gold1.png,3><space=20>"}, {10011}, false},
      {"experience times the factor", 0, 7, 1.23456f, true, {}, false,
       {u"text:Reward: Exp: 8.6419<img=ui/icons/iface/exp1.png,2><space=20>"}, {10011}, false},
      {"experience without a player", 0, 7, 3, false, {}, false,
       {u"text:Reward: Exp: 7<img=ui/icons/iface/exp1.png,2><space=20>"}, {10011}, false},
      {"fixed only", 0, 0, 1, false, {reward(5, 1, false), reward(6, 2, false)}, true,
       {u"row:ui/forms/questRewards.panel"}, {0}, false},
      {"choices without a handler", 0, 0, 1, false, {reward(5, 1, true)}, false,
       {u"text:Choose:", u"row:ui/forms/questRewards.panel"}, {10011, 10012}, true},
      {"both with a handler", 5, 0, 1, false, {reward(5, 1, true), reward(6, 2, false), reward(5, 3, true)}, true,
       {u"text:Reward: Gold: 5<img=ui/icons/iface/gold1.png,3><space=20>",
        u"row:ui/forms/questRewards.panel", u"text:Choose:", u"row:ui/forms/questRewardsChoice.panel"},
       {10011, 10012, 10011, 10012}, true},
  };
  for (const Case& c : cases) {
    quest.rewardMoney = c.money;
    quest.rewardExp = c.exp;
    quest.rewards = c.rewards;
    // Set even when the player is not made current: the case with factor 3 must then show 7 and
    // not 21. With a player, 7 * 1.23456 = 8.64192 appears as 8.6419.
    player.expFactor = c.factor;
    setCurrentLogicPlayer(c.player ? &player : nullptr);
    RecordingRewardList list;
    NoChoice handler;
    EXPECT_EQ(questRewardList(list, quest, c.handler ? &handler : nullptr), c.result) << c.what;
    EXPECT_EQ(list.rows, c.rows) << c.what;
    EXPECT_EQ(list.ids, c.ids) << c.what;
    // Both rows made are either appended or deleted.
    const auto appended = std::count_if(list.rows.begin(), list.rows.end(),
                                        [](const std::u16string& r) { return r.rfind(u"row:", 0) == 0; });
    // The builder makes two rows per call, one for fixed rewards and one for choices. A row that
    // stays empty must be deleted; with money only, both are.
    EXPECT_EQ(size_t(appended) + list.deleted.size(), 2u) << c.what;
  }
}

TEST_F(QuestRewards, Panels) {
  // Restarts the instance numbers, so that the four panels below carry 1 to 4.
  resetQuestRewardInstances();
  // Fixed and choice rewards alternate to show that cells are counted per row while the choice
  // index is the place in quest.rewards: the third reward sits in cell 1 but has choice 2.
  quest.rewards = {reward(5, 1, true, 4), reward(6, 2, false, 2), reward(5, 3, true, 0), reward(99, 1, false, -1)};
  RecordingRewardList list;
  NoChoice handler;
  EXPECT_TRUE(questRewardList(list, quest, &handler));
  EXPECT_EQ(currentScriptBuff(), nullptr);
  ASSERT_EQ(list.panels.size(), 4u);
  struct Want {
    int row;
    const char* file;
    int cell;
    const char* picture;
    // Stays empty for a quantity of 1; larger quantities are written out.
    const char16_t* count;
    int choice;
    // As many cards as there are slots: 4 slots give 11, 12, 13 and a padding 0, 2 slots give 11
    // and 12, and 0 or -1 gives none.
    std::vector<std::uint32_t> cards;
  } want[] = {
      {1, "ui/forms/questRewardButton.panel", 0, "ui/icons/herb.png", u"", 0, {11, 12, 13, 0}},
      {0, "ui/forms/questReward.panel", 0, "ui/icons/default.png", u"2", -1, {11, 12}},
      {1, "ui/forms/questRewardButton.panel", 1, "ui/icons/herb.png", u"3", 2, {}},
      {0, "ui/forms/questReward.panel", 1, "ui/icons/herb.png", u"", -1, {}},  // item 99: the first item
  };
  for (size_t i = 0; i < 4; ++i) {
    const auto& p = list.panels[i];
    EXPECT_EQ(p.row, want[i].row) << i;
    EXPECT_EQ(p.file, want[i].file) << i;
    EXPECT_EQ(p.cell, want[i].cell) << i;
    EXPECT_EQ(p.picture, want[i].picture) << i;
    EXPECT_EQ(p.count, want[i].count) << i;
    EXPECT_EQ(p.choice, want[i].choice) << i;
    EXPECT_TRUE(p.hint);
    EXPECT_EQ(p.item.instance, std::uint32_t(i + 1));
    EXPECT_EQ(p.item.cards, want[i].cards) << i;
    // The hint is built from a temporary instance of one item with the reward's cards.
    EXPECT_EQ(p.hintItemId, p.item.itemId) << i;
    EXPECT_EQ(p.hintCards, want[i].cards) << i;
    // Quantities of 2 and 3 must not reach the hint, which describes a single item.
    EXPECT_EQ(p.hintCount, 1) << i;
  }
  // The first item lends only its picture; the reward keeps its own id.
  EXPECT_EQ(list.panels[3].item.itemId, 99u);
  EXPECT_EQ(temporaryItemRequests().size(), 4u);

  // A slot count from damaged data is held to the largest instance a hint can show.
  RecordingRewardList huge;
  quest.rewards = {reward(5, 1, false, INT32_MAX)};
  questRewardList(huge, quest, nullptr);
  ASSERT_EQ(huge.panels.size(), 1u);
  EXPECT_EQ(huge.panels[0].item.cards.size(), std::size_t(kMaxRewardCardSlots));
  EXPECT_EQ(huge.panels[0].item.cards[0], 11u);

  // With no items at all a reward has no icon and no hint; the numbers go on.
  module.table(kTableItems).clear();
  RecordingRewardList bare;
  quest.rewards = {reward(5, 1, false)};
  EXPECT_FALSE(questRewardList(bare, quest, nullptr));
  ASSERT_EQ(bare.panels.size(), 1u);
  EXPECT_EQ(bare.panels[0].picture, "-");
  EXPECT_FALSE(bare.panels[0].hint);
  // The fixed row, handle 0, is still used for the bare panel, and just the unused choice row is
  // deleted.
  EXPECT_EQ(bare.deleted, std::vector<int>{1});
}

// Until the entities install their temporary instances the rows are built as before,
// only without item hints.
TEST_F(QuestRewards, WithoutTemporaryInstancesTheRowsHaveNoHints) {
  setTemporaryItemFactory(nullptr);
  quest.rewards = {reward(5, 2, true, 1), reward(6, 1, false)};
  RecordingRewardList list;
  NoChoice handler;
  EXPECT_TRUE(questRewardList(list, quest, &handler));
  ASSERT_EQ(list.panels.size(), 2u);
  EXPECT_EQ(list.panels[0].picture, "ui/icons/herb.png");
  EXPECT_EQ(list.panels[0].count, u"2");
  EXPECT_EQ(list.panels[0].choice, 0);
  EXPECT_FALSE(list.panels[0].hint);
  EXPECT_FALSE(list.panels[1].hint);
  EXPECT_EQ(list.rows, (std::vector<std::u16string>{u"row:ui/forms/questRewards.panel", u"text:Choose:",
                                                    u"row:ui/forms/questRewardsChoice.panel"}));
  // The rows have to come out complete without a single item instance being asked for.
  EXPECT_TRUE(temporaryItemRequests().empty());
}

}  // namespace
