// The item, requirement, influence, equipment and set nodes over records made in code.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "hints/ability_nodes.h"
#include "hints/conditions.h"
#include "hints/general_nodes.h"
#include "hints/hint_build.h"
#include "hints/item_nodes.h"
#include "hint_fixture.h"
#include "hint_support.h"
#include "logic/script/logic_script.h"
#include "platform/text.h"

using hint_test::built;
using hint_test::node;
using hint_test::text;
using refl::SharedPtr;

namespace {

// The tests run single nodes and small node trees over records made in code and compare the text
// they write. The fixture fills the class, item, set and buff tables, the stat traits, the grade
// colours and the fake player; its context method pairs a record and an instance with a fresh
// serial, and built turns a tree into text. The separator made here writes its first text once per
// serial and the subsequent text after that, so each evaluation needs a new serial to start over.
SharedPtr<Lexem> separator(const char16_t* first, const char16_t* subsequent) {
  auto* n = new LexemTextFor;
  n->first = first;
  n->subsequent = subsequent;
  return SharedPtr<Lexem>(n);
}

// The localized words the nodes use, in English.
const WideString* englishWords(const AString& key) {
  // The list is static because the function returns the address of one of its words, which must
  // outlive the call. The loop binds by reference for the same reason.
  static const std::vector<std::pair<std::u16string, WideString>> words = {
      {u"Мужской", u"male"}, {u"Женский", u"female"}, {u"Любой", u"any"}, {u"сек.", u"s"}, {u"мин.", u"min"}};
  for (const auto& [source, word] : words) {
    if (key == LocalizationKey(source)) return &word;
  }
  return nullptr;
}

class ItemNodes : public hint_test::HintRecords {
 protected:
  void SetUp() override {
    HintRecords::SetUp();
    set_localization_lookup(&englishWords);
    // The red part is a tenth of the grade, so each grade has its own colour: grade 6 gives 0.6 *
    // 255 = 153 in the expected tags.
    for (int g = 0; g < 7; ++g) prm().gradeColors[g] = Color4f{float(g) / 10.0f, 0, 0, 1};
    addCharClass(1, 0, u"Воин");
    addCharClass(3, 1, u"Рыцарь");
    addCharClass(5, 0, u"Маг");
    // Class 1000 lies outside the range that the requirement loop lists, and the class tests check
    // that it stays out.
    addCharClass(1000, 0, u"Все");
    addItemClass(3, 0, u"Оружие");
    // The item classes form a chain from 3 over 10 to 20, so items with one, two or three types
    // set show which level supplies the type name.
    addItemClass(10, 3, u"Меч");
    addItemClass(20, 10, u"Двуручный меч");
    auto& plain = addItem<LogicItem>(100, 3, 10, 20);
    plain.name = u"Старый добрый меч";
    plain.desc = u"Описание";
    plain.cost = 100;
    // As an unsigned number this is 4294967280; read as signed it would print as -16.
    plain.chanceBonus = 0xFFFFFFF0u;
    plain.requiredLevel = 12;
    plain.requiredSex = 2;
    addItem<LogicItem>(101, 3, 10).name = u"Второй";
    addItem<LogicItem>(102, 3).name = u"Третий";
    auto& sword = addItem<LogicEquip>(200, 3, 10);
    sword.name = u"Меч";
    sword.atk = 50;
    sword.atkSpeed = 1.5f;
    sword.def = 2.25f;
    // The weapon type decides the attack time: type 2 takes atkSpeed as it is, 1.5, while type 1
    // doubles it, so the axe below with the same speed has 3.
    sword.weaponType = 2;
    sword.requiredClassMask = 4095;
    auto& axe = addItem<LogicEquip>(201, 3, 10);
    axe.name = u"Топор";
    axe.atk = 50;
    axe.atkSpeed = 1.5f;
    axe.magicDef = 3;
    axe.weaponType = 1;
    axe.requiredClassMask = -1;
    auto& set = addItem<LogicSet>(300, 3);
    set.name = u"Набор";
    set.buffId = 50;
    set.setItems = {200, 201, 101};
    // The last number of each influence is the count of worn pieces it needs: 1 and 2 for the two
    // Str bonuses, 3 for Dex.
    set.influences = {{u"Str", 5, 1, 1}, {u"Str", 9, 1, 2}, {u"Dex", 0.25f, 1, 3}};
    addBuff(50, u"Сила набора", 4);
    addBuff(51, u"Ярость", 3);
    // The flag marks a stat shown in percent, so a Dex gain of 0.25 reads +25%, while a Str gain
    // of 5 reads +5 under its display name.
    prm().statTraits = {{u"Dex", Prm::StatTrait{u"", true}}, {u"Str", Prm::StatTrait{u"Сила", false}}};
    // Two of the three pieces of set 300 are worn, item 201 being the one left out.
    player.worn = {200, 101};
    withPlayer();
  }
  void TearDown() override {
    // The lookup and the parameters are shared by the whole process, so both are put back for the
    // tests that follow.
    set_localization_lookup(nullptr);
    prm().set_defaults();
    HintRecords::TearDown();
  }
  const LogicItem* body(std::uint32_t id) { return findItem(id)->body.get(); }
  // Each call takes a new serial, which restarts the separators. Id 0 stands for a context without
  // an item record.
  HintContext context(std::uint32_t id, const LogicItemInstance* item = nullptr) {
    HintContext c;
    c.serial = nextHintSerial();
    c.logicItem = id ? body(id) : nullptr;
    c.item = item;
    return c;
  }
};

TEST_F(ItemNodes, NodesAsATable) {
  auto stack = instance(100);
  stack->countValue = 5;
  stack->priceValue = 120;
  auto single = instance(100);
  single->priceValue = 120;
  auto catalogue = instance(100);
  // A count of -1 marks a catalogue record, whose sale price is that of one piece: 100, against 3
  // * 100 = 300 for the stack of three.
  catalogue->countValue = -1;
  auto three = instance(100);
  three->countValue = 3;
  // Grade 1 with 3 seals: the first picture is the disabled one, as the grade has reached it, and
  // pictures 2 and 3 stay plain.
  auto sealed = instance(100, 1, 3);
  // A chat link carries another player's values: a seal count of a million.
  auto flooded = instance(100, 0, 1e6f);
  std::u16string floodedSeals;
  // The expected text stops at kMaxSealPictures, so a huge count from outside cannot make the hint
  // grow without bound.
  for (int i = 1; i <= kMaxSealPictures; ++i) {
    floodedSeals += u"<img=ui/icons/iface/stamp" + std::u16string(Int64ToWString(i).view()) + u".png,3>";
  }
  auto upgraded = instance(100);
  setValue(upgraded->mutableValues(), 23, 2);
  // The named property follows the 24 positional values 0 to 23, which puts it at position 24.
  setValue(upgraded->mutableValues(), 24, 2.5f);  // "Weight"
  auto grade6 = instance(100, 6);
  // Grades 7 and -1 lie just outside the seven colours and must be clamped to 6 and 0 instead of
  // indexing past the array.
  auto grade7 = instance(100, 7);
  auto gradeMinus = instance(100, -1);
  auto bonus = instance(200);
  setValue(bonus->mutableValues(), 1, 10);

  // The child "|" shows whether the children were built: a row expecting "|" has no value but
  // keeps its children, a row expecting an empty text dropped them too.
  const auto calc = [](const char* type) {
    auto* n = new LexemItemCalc;
    n->type = type;
    return node(n, text(u"|"));
  };
  struct Row {
    const char* what;
    SharedPtr<Lexem> tree;
    HintContext context;
    std::u16string expected;
  };
  // The contexts hold plain pointers to the instances above, which must live until the loop has
  // run. The damage per second rows add the attack bonus before dividing by the attack time: (50 +
  // 10) / 1.5 = 40 for the sword and (50 + 10) / 3 = 20 for the axe.
  const std::vector<Row> rows = {
      {"cost of a stack", calc("Cost"), context(100, stack.get()), u"5 х 120|"},
      {"cost of one", calc("Cost"), context(100, single.get()), u"120|"},
      {"cost at price 0", calc("Cost"), context(100, three.get()), u"|"},
      {"cost without an item: not even the children", calc("Cost"), context(100), u""},
      {"chance bonus read as unsigned", calc("ChanceBonus"), context(100, single.get()), u"4294967280|"},
      {"chance bonus 0", calc("ChanceBonus"), context(101, single.get()), u"|"},
      {"a schema property by name", calc("Weight"), context(100, upgraded.get()), u"2.5|"},
      {"a property the schema lacks", calc("Nope"), context(100, upgraded.get()), u"|"},
      {"seals of grade 1 and 3 seals", node(new LexemItemSeals, text(u"never")), context(100, sealed.get()),
       u"<img=ui/icons/iface/stamp1disabled.png,3><img=ui/icons/iface/stamp2.png,3>"
       u"<img=ui/icons/iface/stamp3.png,3>"},
      {"no seals", node(new LexemItemSeals, text(u"never")), context(100, single.get()), u""},
      {"seals of a flooded count stop at the limit", node(new LexemItemSeals), context(100, flooded.get()),
       floodedSeals},
      {"name with blanks", node(new LexemItemName, text(u"|")), context(100),
       u"Старый<nbsp>добрый<nbsp>меч|"},
      {"name with the upgrade level", node(new LexemItemName), context(100, upgraded.get()),
       u"+2<nbsp>Старый<nbsp>добрый<nbsp>меч"},
      {"name without records", node(new LexemItemName, text(u"|")), context(0), u"|"},
      {"set name", node(new LexemSetName), context(300), u"Набор"},
      {"description", node(new LexemItemDescription), context(100), u"Описание"},
      {"type by type2", node(new LexemItemType), context(100), u"Двуручный меч"},
      {"type by type1", node(new LexemItemType), context(101), u"Меч"},
      {"type by type0", node(new LexemItemType), context(102), u"Оружие"},
      {"sale price of three", node(new LexemItemSalePrice), context(100, three.get()), u"300"},
      {"sale price of a catalogue record", node(new LexemItemSalePrice), context(100, catalogue.get()), u"100"},
      {"sale price without an item", node(new LexemItemSalePrice, text(u"|")), context(100), u"|"},
      {"grade colour 0", node(new LexemItemGradeColor, text(u"g")), context(100, single.get()),
       u"<color=0,0,0,255>g</color>"},
      {"grade colour 6", node(new LexemItemGradeColor), context(100, grade6.get()), u"<color=153,0,0,255></color>"},
      {"grade colour 7 takes 6", node(new LexemItemGradeColor), context(100, grade7.get()),
       u"<color=153,0,0,255></color>"},
      {"grade colour -1 takes 0", node(new LexemItemGradeColor), context(100, gradeMinus.get()),
       u"<color=0,0,0,255></color>"},
      {"grade colour without an item", node(new LexemItemGradeColor, text(u"g")), context(100), u""},
      {"required level", node(new LexemItemRequiredLevel), context(100), u"12"},
      {"required sex 2", node(new LexemRequiredSex), context(100), u"female"},
      {"weapon type 2: attack time", node(new LexemEquipAttackTime), context(200), u"1.5"},
      {"weapon type 1: attack time", node(new LexemEquipAttackTime), context(201), u"3"},
      {"weapon type 2: DPS", node(new LexemEquipDPS), context(200, bonus.get()), u"40"},
      {"weapon type 1: DPS", node(new LexemEquipDPS), context(201, bonus.get()), u"20"},
      {"DPS without an item", node(new LexemEquipDPS, text(u"|")), context(200), u"|"},
      {"attack", node(new LexemEquipAtk), context(200, bonus.get()), u"50"},
      {"attack bonus", node(new LexemEquipAtkBonus), context(200, bonus.get()), u"10"},
      {"attack bonus 0", node(new LexemEquipAtkBonus), context(200, single.get()), u""},
      {"defence", node(new LexemEquipDef), context(200), u"2.25"},
      {"defence 0", node(new LexemEquipDef), context(201), u""},
      {"magic defence", node(new LexemEquipMagicDef), context(201), u"3"},
      {"equipment nodes on a plain item", node(new LexemEquipAttackTime, text(u"|")), context(100), u"|"},
      {"set size", node(new LexemSetSize), context(300), u"3"},
      {"set items worn", node(new LexemSetItemsOn), context(300), u"2"},
      {"set size of equipment", node(new LexemSetSize, text(u"|")), context(200), u"|"},
  };
  for (const Row& r : rows) EXPECT_EQ(built(*r.tree, r.context), r.expected) << r.what;
}

TEST_F(ItemNodes, RequiredSexes) {
  SharedPtr<Lexem> tree = node(new LexemRequiredSex);
  // The record is changed in place through the const body, so the next build sees the new value
  // without another table entry.
  auto& item = const_cast<LogicItem&>(*body(100));
  for (auto [sex, word] : {std::pair{1, u"male"}, {2, u"female"}, {3, u"any"}}) {
    item.requiredSex = sex;
    EXPECT_EQ(built(*tree, context(100)), word) << sex;
  }
}

TEST_F(ItemNodes, RequirementsLoopOverTheAllowedClasses) {
  auto* loop = new LexemItemRequirements;
  loop->textAny = u"Любой класс";
  SharedPtr<Lexem> tree = node(loop, separator(u"", u", "), node(new LexemRequiredClass));
  // A script buff is left set on purpose, to show that the build does not leave it behind.
  setCurrentScriptBuff(*findBuff(50));
  // A mask of 4095, the twelve lowest bits, counts as open to everyone and gives textAny instead
  // of a list.
  EXPECT_EQ(built(*tree, context(200)), u"Любой класс");  // 4095
  EXPECT_EQ(currentScriptBuff(), nullptr);
  EXPECT_EQ(built(*tree, context(201)), u"Воин, Рыцарь, Маг");  // -1: below 1000 only
  auto& one = const_cast<LogicItem&>(*body(201));
  // Class id n owns bit n - 1, so bit 2 stands for class 3.
  one.requiredClassMask = 1 << 2;
  EXPECT_EQ(built(*tree, context(201)), u"Рыцарь");
  // 1000 % 32 - 1 is 7, the bit that class 1000 would hit if its shift wrapped around at 32.
  // Setting it shows that the class is kept out by its id and not by a clear bit.
  one.requiredClassMask = (1 << 2) | (1 << 4) | (1 << (1000 % 32 - 1));  // 1000 stays out
  EXPECT_EQ(built(*tree, context(201)), u"Рыцарь, Маг");
  EXPECT_EQ(built(*tree, context(100)), u"");  // not equipment: nothing at all
}

TEST_F(ItemNodes, InfluencesByGradeBuffAndWornCount) {
  auto& sword = const_cast<LogicItem&>(*body(200));
  // The fifth value is the grade and the sixth the buff id. For an item of grade 2, Dex at grade 2
  // is reached, Luk at 7 applies to every grade and Hp at 5 is out of reach. The third value is
  // the kind of change: Dex with 1 adds -0.25, shown as -25%, and Luk with 2 multiplies by 1.5,
  // shown as +50%.
  sword.influences = {{u"Str", 5, 1, 0, 0}, {u"Dex", -0.25f, 1, 0, 2}, {u"Luk", 1.5f, 2, 0, 7},
                      {u"Buff", 0, 1, 0, 0, 51}, {u"Hp", 3, 1, 0, 5}};
  auto grade2 = instance(200, 2);
  auto* loop = new LexemItemInfluences;
  SharedPtr<Lexem> tree =
      node(loop, separator(u"", u"; "), node(new LexemInfluenceName), text(u" "), node(new LexemInfluenceGain),
           node(new LexemIfBuff, text(u"("), node(new LexemBuffName), text(u")")));
  // Graded influences the item's grade reaches (7: every grade); buffs left out.
  EXPECT_EQ(built(*tree, context(200, grade2.get())), u"Dex -25%; Luk +50%");
  // The flag switches the loop to the influences of grade 0. Str remains; the buff influence has
  // grade 0 too, but is left out while lexemBuff is unset.
  loop->zeroGrade = true;
  EXPECT_EQ(built(*tree, context(200, grade2.get())), u"Сила +5");
  // With "lexemBuff" the buff's pass lists it with the buff as context and script buff.
  loop->lexemBuff = new Lexem;
  auto* recorder = new hint_test::RecordingLexem;
  loop->lexems.push_back(SharedPtr<Lexem>(recorder));
  EXPECT_EQ(built(*tree, context(200, grade2.get())), u"Сила +5*; Buff +0(Ярость)*");
  ASSERT_EQ(recorder->scriptBuffs.size(), 2u);
  // The ordinary influence is built without a script buff; only the buff's own pass sets one, here
  // that of buff 51.
  EXPECT_EQ(recorder->scriptBuffs[0], nullptr);
  EXPECT_EQ(recorder->scriptBuffs[1], findBuff(51)->vector.get());
  // The context points into the record's influence list, so that list must not be reassigned
  // before this check.
  EXPECT_EQ(recorder->contexts[1].influence, &sword.influences[3]);
  EXPECT_EQ(currentScriptBuff(), nullptr);
  EXPECT_EQ(built(*tree, context(0)), u"");  // no item: nothing at all

  // A set influence is active by the worn count: 2 pieces worn.
  loop->zeroGrade = true;  // set bonuses are influences of grade 0
  loop->lexemBuff = nullptr;
  // The recorder was appended last, so this removes it and its "*" from the text. The raw recorder
  // pointer must not be used from here on.
  loop->lexems.pop_back();
  // With two pieces worn both Str bonuses are reached, but only the one with the higher count is
  // listed: +9, neither +5 nor the sum 14. Dex needs a third piece.
  EXPECT_EQ(built(*tree, context(300)), u"Сила +9");
  player.worn = {200, 201, 101};
  EXPECT_EQ(built(*tree, context(300)), u"Сила +9; Dex +25%");
}

TEST_F(ItemNodes, SetItemsStartAFreshSerial) {
  SharedPtr<Lexem> sep = separator(u"[", u", ");
  // One separator serves both levels. The outer use writes "[" before "x"; the inner list writes
  // "[" again because it runs under its own serial, and then ", " between the names. With the
  // outer serial the first name would follow ", ".
  SharedPtr<Lexem> tree = node(new Lexem, sep, text(u"x"), node(new LexemSetItems, sep, node(new LexemItemName)),
                               text(u"]"));
  setCurrentScriptBuff(*findBuff(50));
  EXPECT_EQ(built(*tree, context(300)), u"[x[Меч, Топор, Второй]");
  EXPECT_EQ(currentScriptBuff(), nullptr);
  // Equipment is not a set, so the inner node writes nothing and only the outer text remains.
  EXPECT_EQ(built(*tree, context(200)), u"[x]");
}

TEST_F(ItemNodes, SetBuffTakesThePlayersActiveEntry) {
  auto* recorder = new hint_test::RecordingLexem;
  SharedPtr<Lexem> tree = node(new LexemSetBuff, SharedPtr<Lexem>(recorder), node(new LexemBuffName));
  EXPECT_EQ(built(*tree, context(300)), u"*Сила набора");
  // The player does not have buff 50 yet, so the record's own values are the script buff.
  EXPECT_EQ(recorder->scriptBuffs.back(), findBuff(50)->vector.get());
  // Inside the node the context describes the buff, and the set's item record is taken out of it.
  EXPECT_EQ(recorder->contexts.back().logicItem, nullptr);
  EXPECT_EQ(recorder->contexts.back().buff, findBuff(50));
  SchemaVectorHandle active = *findBuff(50);
  // A separate copy of the values is needed because both cases give the same text; only the
  // vector's address shows that the active entry was taken over the record.
  active.vector = std::make_shared<SchemaVector>(*active.vector);
  player.buffs[50] = active;
  EXPECT_EQ(built(*tree, context(300)), u"*Сила набора");
  EXPECT_EQ(recorder->scriptBuffs.back(), active.vector.get());
  EXPECT_EQ(currentScriptBuff(), nullptr);
  EXPECT_EQ(built(*tree, context(200)), u"");
}

// The sample templates of the data folder give a full tooltip over a weapon.
TEST_F(ItemNodes, TheSampleTemplatesDescribeAWeapon) {
  const std::string sample = hint_test::readFile(std::string(ORV_SOURCE_DIR) + "/hints/samples/templates.txt");
  // The sample is read into the live templates that buildItemHint uses, so the real template file
  // is tested together with the nodes.
  ASSERT_TRUE(hint_test::readText(*hintTemplates(), sample));
  auto held = instance(200, 2);
  // The bonus of 10 shows up twice in the result: as "50 +10" in the attack line and within the
  // damage per second of 60 / 1.5 = 40.
  setValue(held->mutableValues(), 1, 10);
  const TString<char16_t> text = buildItemHint(held.get(), body(200), IS_BAG);
  const std::u16string hint(text.c_str(), std::size_t(text.length()));
  // Each part is searched on its own, so lines may be added to the sample or moved without
  // breaking the test. The class line reads "любой" because of the sword's mask 4095.
  for (const char16_t* part : {u"Меч</color>", u"<br>Атака: 50 +10", u"<br>Время атаки: 1.5", u"<br>Урон в секунду: 40",
                               u"<br>Защита: 2.25", u"<br>Классы: любой", u"<br>Продажа: 0<img=ui/icons/iface/gold1.png,3>"}) {
    EXPECT_NE(hint.find(part), std::u16string::npos) << plat::utf16ToUtf8(std::u16string(part));
  }
  EXPECT_EQ(currentScriptBuff(), nullptr);
}

}  // namespace
