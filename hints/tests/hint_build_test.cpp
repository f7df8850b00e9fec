// The builders of the hint texts: their contexts, serials and script buff, over small
// templates and the fake player.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hints/conditions.h"
#include "hints/general_nodes.h"
#include "hints/hint_build.h"
#include "hint_fixture.h"
#include "hint_support.h"
#include "interface/script/script_host.h"
#include "interface/script/script_text.h"
#include "logic/records/quests.h"
#include "net/session/client.h"

using hint_test::node;
using hint_test::text;
using hint_test::str;
using refl::SharedPtr;

namespace {

// The tests build item, ability, buff, talent and upgrade hints from small templates and check the
// text, the recorded contexts, the serial counter and the script buff left afterwards. SetUp
// creates the records and the fake player, then fetches the templates that the base fixture has
// started. A test hangs nodes under a template root and calls the matching builder, which passes
// its context and serial down to those nodes. Tests with script snippets must call withScripts
// before they build.
class Builders : public hint_test::HintRecords {
 protected:
  void SetUp() override {
    HintRecords::SetUp();
    // Ids are appended in ascending order, as the tables require. Item 100 is therefore the first
    // record, which the test of a missing id relies on, and its type pair 3/10 differs from the
    // 3/12 of item 200.
    addItem<LogicItem>(100, 3, 10).name = u"Первый";
    addItem<LogicEquip>(200, 3, 12).name = u"Меч";
    addBuff(50, u"Ярость", 5);
    addAbility(70, u"Удар");
    withPlayer();
    templates = hintTemplates();
    ASSERT_NE(templates, nullptr);
  }
  void TearDown() override {
    // The scripts are closed while the hooks are still installed; resetting the hooks first would
    // leave nothing to call when the machine goes away.
    CloseUIScripts();
    g_uiScriptVmHooks = UiScriptVmHooks{};
    HintRecords::TearDown();
  }
  // The interface script machine with the logic bound into it, for text snippets.
  void withScripts() {
    // Both hooks go in before InitUIScripts so that they are already in place when the machine
    // starts.
    g_uiScriptVmHooks.published = &publishLogicScriptVm;
    g_uiScriptVmHooks.withdrawn = &withdrawLogicScriptVm;
    InitUIScripts();
    BindLogicScript();
  }
  // A recorder under the template root, which it returns.
  hint_test::RecordingLexem& record(Lexem& root) {
    // The shared pointer in the root owns the recorder, so the returned reference is valid only
    // while the root keeps that node.
    auto* recorder = new hint_test::RecordingLexem;
    root.lexems.push_back(SharedPtr<Lexem>(recorder));
    return *recorder;
  }
  HintTemplates* templates = nullptr;
};

TEST_F(Builders, EachBuilderFillsTheContextOfItsTemplate) {
  logic_buff& buff = *findBuff(50);
  SchemaVectorHandle entry = buff;
  // The entry gets its own copy of the values. Its vector address then differs from the record's,
  // which lets the table below tell whether a builder used the entry or the record.
  entry.vector = std::make_shared<SchemaVector>(*buff.vector);
  hint_test::RecordingLexem& onItem = record(templates->item);
  hint_test::RecordingLexem& onAbility = record(templates->ability);
  hint_test::RecordingLexem& onBuff = record(templates->buff);
  hint_test::RecordingLexem& onTalent = record(templates->talent);
  hint_test::RecordingLexem& onGrind = record(templates->grindItem);
  hint_test::RecordingLexem& onUnseal = record(templates->unsealItem);
  const auto held = instance(200);

  // The counter is read before the first build, so the expected serials are relative and do not
  // depend on tests that ran earlier.
  const std::uint32_t before = hintBuildCounter();
  EXPECT_EQ(str(buildItemHint(held.get(), logicItemBody(200), IS_BAG)), u"*");
  EXPECT_EQ(str(buildAbilityHint(findAbility(70))), u"*");
  EXPECT_EQ(str(buildBuffHint(&buff, entry)), u"*");
  EXPECT_EQ(str(buildTalentHint(&buff, 0)), u"*");
  // The last argument picks the template: false builds grindItem, true builds unsealItem.
  EXPECT_EQ(str(buildUpgradeHint(held.get(), logicItemBody(200), false)), u"*");
  EXPECT_EQ(str(buildUpgradeHint(held.get(), logicItemBody(200), true)), u"*");
  EXPECT_EQ(hintBuildCounter(), before + 6);

  // One row per call above, in call order, so the serials run from before + 1 to before + 6. Only
  // the item hint was given a storage, and only the buff and talent hints have a script buff: the
  // entry's vector for the first, the record's own for the second.
  struct Want {
    const char* what;
    hint_test::RecordingLexem& recorder;
    const LogicItemInstance* item;
    const LogicItem* logicItem;
    const logic_ability* ability;
    const logic_buff* buff;
    ItemStorageType storage;
    const SchemaVector* scriptBuff;
    std::uint32_t serial;
  } wants[] = {
      {"item", onItem, held.get(), logicItemBody(200), nullptr, nullptr, IS_BAG, nullptr, before + 1},
      {"ability", onAbility, nullptr, nullptr, findAbility(70), nullptr, IS_NONE, nullptr, before + 2},
      {"buff", onBuff, nullptr, nullptr, nullptr, &buff, IS_NONE, entry.vector.get(), before + 3},
      {"talent", onTalent, nullptr, nullptr, nullptr, &buff, IS_NONE, buff.vector.get(), before + 4},
      {"grindItem", onGrind, held.get(), logicItemBody(200), nullptr, nullptr, IS_NONE, nullptr, before + 5},
      {"unsealItem", onUnseal, held.get(), logicItemBody(200), nullptr, nullptr, IS_NONE, nullptr, before + 6},
  };
  for (const Want& w : wants) {
    // Exactly one context per recorder shows that no builder ran another's template; the assertion
    // also guards the index 0 below.
    ASSERT_EQ(w.recorder.contexts.size(), 1u) << w.what;
    const HintContext& c = w.recorder.contexts[0];
    EXPECT_EQ(c.serial, int(w.serial)) << w.what;
    EXPECT_EQ(c.item, w.item) << w.what;
    EXPECT_EQ(c.logicItem, w.logicItem) << w.what;
    EXPECT_EQ(c.influence, nullptr) << w.what;
    EXPECT_EQ(c.classId, 0) << w.what;
    EXPECT_EQ(c.ability, w.ability) << w.what;
    EXPECT_EQ(c.buff, w.buff) << w.what;
    EXPECT_EQ(c.storage, w.storage) << w.what;
    EXPECT_EQ(w.recorder.scriptBuffs[0], w.scriptBuff) << w.what;
  }
  EXPECT_EQ(currentScriptBuff(), nullptr);

  // A serial handed in is used instead of a new one.
  EXPECT_EQ(str(buildItemHint(held.get(), logicItemBody(200), IS_NONE, 77)), u"*");
  EXPECT_EQ(onItem.contexts.back().serial, 77);
  // The counter has not moved, so a build with a given serial uses up no number.
  EXPECT_EQ(hintBuildCounter(), before + 6);
}

TEST_F(Builders, TwoHintsOfOneItemGiveTheSameText) {
  auto* sep = new LexemTextFor;
  sep->first = u"[";
  sep->subsequent = u",";
  SharedPtr<Lexem> shared(sep);
  // The same separator node stands in the list twice. Within one build it writes "[" first and ","
  // the second time, giving "[a,b". The second build has a new serial, so the node begins with "["
  // again.
  templates->item.lexems = {shared, text(u"a"), shared, text(u"b")};
  const auto held = instance(100);
  const TString<char16_t> first = buildItemHint(held.get(), logicItemBody(100));
  EXPECT_EQ(str(first), u"[a,b");
  EXPECT_EQ(buildItemHint(held.get(), logicItemBody(100)), first);
}

TEST_F(Builders, EmptyOrMissingTemplatesGiveEmptyTexts) {
  EXPECT_EQ(str(buildItemHint(nullptr, nullptr)), u"");
  HintsStaticShutdown();
  EXPECT_EQ(str(buildAbilityHint(findAbility(70))), u"");
  EXPECT_EQ(currentScriptBuff(), nullptr);
  // Started again so that the shutdown in TearDown has a matching startup. The templates member is
  // not fetched anew and still holds the address from SetUp.
  HintsStaticStartup();
}

// An id the tables lack gives the table's first record.
TEST_F(Builders, AMissingIdBuildsTheTablesFirstRecord) {
  // The condition matches types 3/10, which item 100 has and item 200 lacks, so the text appears
  // only if the first record is used.
  auto* type = new LexemIfItemType;
  type->type0 = 3;
  type->type1 = 10;
  templates->item.lexems = {node(type, text(u"первый"))};
  EXPECT_EQ(logicItemBody(999), logicItemBody(100));
  EXPECT_EQ(str(buildItemHint(nullptr, logicItemBody(999))), u"первый");
}

// The ability template of a quick-bar slot sees no item.
TEST_F(Builders, TheAbilityTemplateSeesNoItem) {
  auto* sealed = new LexemIfItemSealed;
  auto* notEquip = new LexemIfEquip;
  // Without an item both plain conditions fail and drop their children, while the inverted one
  // holds and keeps its text.
  notEquip->invert = true;
  templates->ability.lexems = {node(new LexemIfEquip, text(u"equip")), node(sealed, text(u"sealed")),
                               node(notEquip, text(u"no item"))};
  EXPECT_EQ(str(buildAbilityHint(findAbility(70))), u"no item");
}

// Snippets read the script buff: a buff tag's entry while its text is expanded; an item
// hint expanded later sees none. The script buff is cleared after every build, also
// when a snippet fails.
TEST_F(Builders, SnippetsReadTheBuffOfTheBuild) {
  withScripts();
  ASSERT_NE(UIScriptVm(), nullptr);
  logic_buff& buff = *findBuff(50);
  SchemaVectorHandle entry = buff;
  entry.vector = std::make_shared<SchemaVector>(*buff.vector);
  // Only the entry's copy is set to 42; the record keeps its own value, so a result of 42 proves
  // that the entry was read.
  setValue(entry, 3, 42);
  templates->buff.lexems = {text(u"<$buff.A03$>")};
  templates->item.lexems = {text(u"<$buff.A03$>")};
  EXPECT_EQ(str(buildBuffHint(&buff, entry)), u"42");
  EXPECT_EQ(currentScriptBuff(), nullptr);
  TString<char16_t> item = buildItemHint(nullptr, logicItemBody(100));
  EXPECT_EQ(str(item), u"<$buff.A03$>");  // the slot expands it later
  TranslateTextTags(item, nullptr);
  EXPECT_EQ(str(item).find(u"42"), std::u16string::npos);

  // The parenthesis is left open on purpose to make the snippet fail. The returned text is not
  // checked, only that the script buff is gone afterwards.
  templates->buff.lexems = {text(u"<$nosuch.value(1$>")};
  buildBuffHint(&buff, entry);
  EXPECT_EQ(currentScriptBuff(), nullptr);
}

// A talent at level 3 is described with level-3 values; its level value is empty again
// afterwards.
TEST_F(Builders, ATalentIsDescribedAtItsLevel) {
  withScripts();
  logic_buff& buff = *findBuff(50);
  templates->talent.lexems = {text(u"<$buff.A05$>/<$buff.A18$>")};
  // Position 5 is the formula A18 * 10, so level 3 gives 30 for A05 and 3 for A18.
  EXPECT_EQ(str(buildTalentHint(&buff, 3)), u"30/3");
  EXPECT_EQ(buff.vector->entries[18].text, "");
  EXPECT_EQ(buff.get(18), 0.0f);
  EXPECT_EQ(currentScriptBuff(), nullptr);
  // Level 0 leaves the level value as it is.
  setPosition18Formula(*buff.vector, "2");
  // With level 0 the stored formula "2" stays in force: 2 * 10 = 20, hence "20/2".
  EXPECT_EQ(str(buildTalentHint(&buff, 0)), u"20/2");
  EXPECT_EQ(buff.vector->entries[18].text, "2");
}

// The quest reward list builds each reward's hint through the item builder.
class RewardHints final : public QuestRewardList {
 public:
  // The row and panel calls do nothing and hand out 0 as handle, as the test needs only the item
  // hints.
  void addTextRow(const TString<char16_t>&, int, int) override {}
  Row createRow(const char*) override { return 0; }
  Panel addSlotPanel(Row, const char*, int, int) override { return 0; }
  void setPanelPicture(Panel, const char*, const std::string&) override {}
  void setPanelText(Panel, const char*, const TString<char16_t>&) override {}
  void setPanelChoice(Panel, QuestRewardChoice*, int) override {}
  void setPanelItemHint(Panel, const QuestRewardItem&, const LogicItemInstance& instance,
                        const LogicItem& body) override {
    hints.push_back(str(buildItemHint(&instance, &body)));
  }
  void appendRow(Row) override {}
  void deleteRow(Row) override {}
  std::vector<std::u16string> hints;
};

TEST_F(Builders, QuestRewardsBuildTheItemHint) {
  setTemporaryItemFactory(&logic_test::recordingTemporaryItem);
  auto* name = new LexemTextFor;
  name->first = u"(";
  name->subsequent = u"!";
  templates->item.lexems = {SharedPtr<Lexem>(name), node(new LexemIfEquip, text(u"оружие"))};
  logic_quest quest;
  logic_quest::Reward sword;
  sword.id = 200;
  sword.quantity = 1;
  sword.slots = 2;
  // Two equal rewards show that each hint is a build of its own: both begin with "(". Under a
  // shared serial the second would begin with "!".
  quest.rewards = {sword, sword};
  RewardHints list;
  questRewardList(list, quest, nullptr);
  EXPECT_EQ(list.hints, (std::vector<std::u16string>{u"(оружие", u"(оружие"}));
  EXPECT_EQ(currentScriptBuff(), nullptr);
  // The factory is a global setting, so it is taken back before other tests run.
  setTemporaryItemFactory(nullptr);
}

}  // namespace
