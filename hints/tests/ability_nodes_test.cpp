// The ability, buff and card nodes, and the duration text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/localization/localization.h"
#include "hints/ability_nodes.h"
#include "hints/general_nodes.h"
#include "hint_fixture.h"
#include "hint_support.h"
#include "logic/script/logic_script.h"

using hint_test::built;
using hint_test::node;
using hint_test::str;
using hint_test::text;
using refl::SharedPtr;

namespace {

// Translates the two unit keys of the duration text and leaves other keys without a translation,
// so the expected durations are in English while the record texts stay as entered.
const WideString* englishUnits(const AString& key) {
  static const WideString seconds(u"s"), minutes(u"min");
  if (key == LocalizationKey(u"сек.")) return &seconds;
  if (key == LocalizationKey(u"мин.")) return &minutes;
  return nullptr;
}

class AbilityNodes : public hint_test::HintRecords {
 protected:
  void SetUp() override {
    HintRecords::SetUp();
    set_localization_lookup(&englishUnits);
    addCharClass(2, 0, u"Лучник");
    addItem<LogicItem>(10, 4).icon = "cards/fire.png";
    addItem<LogicItem>(11, 4).icon = "misc/cards/ice.png";
    auto& strike = addAbility(70, u"Удар");
    strike.classId = 2;
    strike.hint = u"Урон <<d A05>>";
    // The hint's A05 reads this value: 12.25 prints as 12.3, rounded to one decimal.
    setValue(strike, 5, 12.25f);
    setValue(strike, 11, 1.5f);
    setValue(strike, 13, 2.5f);
    setValue(strike, 16, 90);
    setValue(strike, 17, 30);
    auto& rage = addBuff(50, u"Ярость", 3);
    rage.hint = u"Сила << A05>> на уровне << A18>>";
    withPlayer();  // formula values are read for the player, who exists whenever hints are built
  }
  void TearDown() override {
    set_localization_lookup(nullptr);
    HintRecords::TearDown();
  }
};

// Below ten seconds the fraction stays (9.75); from ten on it is cut, not rounded (12.7 gives 12).
// Whole minutes are split off without an hour unit: 3725 = 62 * 60 + 5. An exact minute keeps its
// trailing space, and zero gives an empty text.
TEST_F(AbilityNodes, FormatDuration) {
  const std::vector<std::pair<float, std::u16string>> cases = {
      {0, u""},          {2.5f, u"2.5 s"},   {12.7f, u"12 s"},          {60, u"1 min "},
      {90, u"1 min 30 s"}, {3725, u"62 min 5 s"}, {10.5f, u"10 s"}, {9.75f, u"9.75 s"}, {-2, u"-2 s"},
  };
  for (const auto& [seconds, want] : cases) EXPECT_EQ(str(formatDuration(seconds)), want) << seconds;
}

TEST_F(AbilityNodes, AbilityNodesPrintTheAbilitysValues) {
  HintContext context;
  context.ability = findAbility(70);
  struct Row {
    SharedPtr<Lexem> tree;
    std::u16string expected;
  };
  const std::vector<Row> rows = {
      {node(new LexemAbilityName), u"Удар"},
      {node(new LexemAbilityDescription), u"Урон 12.3"},
      {node(new LexemAbilityCharClass), u"Лучник"},
      {node(new LexemAbilityCost), u"0"},
      {node(new LexemAbilityCastTime), u"2.5 s"},
      {node(new LexemAbilityAttackTime), u"1.5 s"},
      {node(new LexemAbilityCooldownTime), u"1 min 30 s"},
      {node(new LexemAbilityDistance), u"30"},
  };
  for (const Row& r : rows) EXPECT_EQ(built(*r.tree, context), r.expected);
  // The cooldown is the larger of the cooldown and the attack time.
  setValue(*findAbility(70), 16, 1);
  // Position 16 is now 1, below the 1.5 at position 11, so the attack time is printed.
  EXPECT_EQ(built(*node(new LexemAbilityCooldownTime), context), u"1.5 s");
  // Without an ability only the children.
  auto* name = new LexemAbilityName;
  EXPECT_EQ(built(*node(name, text(u"|")), HintContext{}), u"|");
}

TEST_F(AbilityNodes, BuffNodesAndTheNextLevel) {
  logic_buff& rage = *findBuff(50);
  HintContext context;
  context.buff = &rage;
  // Position 18 holds the level. The node with up set raises it by one for its own text, 1 to 2,
  // which takes the strength from 10 to 20, and then puts it back.
  setPosition18Formula(*rage.vector, "1");
  auto* up = new LexemBuffDescription;
  up->up = true;
  SharedPtr<Lexem> next(up);
  EXPECT_EQ(built(*node(new LexemBuffDescription), context), u"Сила 10 на уровне 1");
  EXPECT_EQ(built(*next, context), u"Сила 20 на уровне 2");
  EXPECT_EQ(rage.get(18), 1.0f);
  // At the maximum level the next level is the maximum again; the level is put back.
  setPosition18Formula(*rage.vector, "3");
  EXPECT_EQ(built(*next, context), u"Сила 30 на уровне 3");
  // The formula's text is compared too: restoring the value alone could leave a changed formula
  // behind.
  EXPECT_EQ(rage.vector->entries[18].text, "3");
  EXPECT_EQ(built(*node(new LexemBuffName), context), u"Ярость");
  EXPECT_EQ(built(*node(new LexemBuffLevelMax), context), u"3");
  // The level is the script buff's.
  SchemaVectorHandle entry = rage;
  // Copying the handle still shares the vector, so it gets a copy of its own; otherwise the level
  // 2 would also land in the record of buff 50.
  entry.vector = std::make_shared<SchemaVector>(*rage.vector);
  setValue(entry, 18, 2);
  setCurrentScriptBuff(entry);
  EXPECT_EQ(built(*node(new LexemBuffLevel), context), u"2");
  clearScriptBuff();
  // The buff's own formula still says 3, so the 0 shows there is no fallback to it.
  EXPECT_EQ(built(*node(new LexemBuffLevel), context), u"0");
  EXPECT_EQ(built(*node(new LexemBuffLevel), HintContext{}), u"");
}

TEST_F(AbilityNodes, CardsShowTheirHintIcons) {
  SharedPtr<Lexem> tree = node(new LexemCards, text(u"|"));
  // Card 0 is an empty slot and shows empty.png. For the others the folder cards in the icon path
  // becomes cardsHint, with a folder before it kept: misc/cards/ice.png gives
  // misc/cardsHint/ice.png.
  const auto carded = instance(100, 0, 0, {10, 0, 11});
  HintContext context;
  context.item = carded.get();
  EXPECT_EQ(built(*tree, context),
            u"<img=ui/icons/cardsHint/fire.png><space=3><img=ui/icons/cardsHint/empty.png><space=3>"
            u"<img=ui/icons/misc/cardsHint/ice.png><space=3>|");
  const auto bare = instance(100);
  context.item = bare.get();
  EXPECT_EQ(built(*tree, context), u"|");
  EXPECT_EQ(built(*tree, HintContext{}), u"|");
}

}  // namespace
