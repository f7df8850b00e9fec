// The condition nodes over records made in code and the fake player.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "hints/conditions.h"
#include "hints/general_nodes.h"
#include "hint_fixture.h"
#include "hint_support.h"
#include "refl/ClassFactory.h"
#include "refl/EnumDescription.h"
#include "refl/StringList.h"

using hint_test::built;
using hint_test::node;
using hint_test::text;
using refl::SharedPtr;

namespace {

// The condition with one child printing "x" (inverted when asked).
SharedPtr<Lexem> guarded(LexemIf* condition, bool invert = false) {
  // With the child printing x, a build gives x exactly when the test differs from invert, so the
  // output alone shows the outcome.
  condition->invert = invert;
  return node(condition, text(u"x"));
}

// Makes a node and lets the callback fill its fields. The type has to be named at the call, as it
// cannot be deduced from a lambda.
template <class T>
T* with(std::function<void(T&)> set) {
  auto* n = new T;
  set(*n);
  return n;
}

// Records and a player whose values sit on the edges of the checks: level 5 against required
// levels 5 and 6, and class 3 under its parent 1. The table rows refer to the records by id.
class Conditions : public hint_test::HintRecords {
 protected:
  void SetUp() override {
    HintRecords::SetUp();
    addCharClass(1, 0, u"Воин");
    addCharClass(3, 1, u"Рыцарь");
    addCharClass(5, 0, u"Маг");
    auto& plain = addItem<LogicItem>(100, 3, 10);
    plain.requiredLevel = 5;
    // Sexes are bits: the player's sexValue 1 selects bit 1, which is 2, so this item fits. A 1
    // asks for bit 0, and 3 accepts both.
    plain.requiredSex = 2;
    plain.requiredClassMask = 1;  // class 1, the parent of the player's class 3
    auto& shield = addItem<LogicItem>(101, 3, 11, 7);
    // -1 stands for any class. The 4095 of item 102 sets the low twelve bits and still is not
    // taken as any.
    shield.requiredClassMask = -1;
    shield.requiredSex = 3;
    shield.influences.push_back({u"Str", 1, 1, 0, 7, 0});  // active at every grade
    auto& helmet = addItem<LogicItem>(102, 3, 12);
    helmet.requiredLevel = 6;  // above the player's
    helmet.requiredSex = 1;    // male only
    helmet.requiredClassMask = 4095;
    auto& sword = addItem<LogicEquip>(200, 3, 12);
    sword.setId = 300;
    // Class ids count from 1 and bits from 0, so class 5 is bit 4, with the value 16. The player's
    // class 3 and its parent 1 are bits 2 and 0, so neither matches.
    sword.requiredClassMask = 1 << 4;  // class 5 only
    sword.influences.push_back({u"Str", 1, 1, 0, 5, 0});  // from grade 5
    auto& set = addItem<LogicSet>(300, 3, 13);
    set.buffId = 50;
    set.setItems = {200, 201};
    addItem<LogicEquip>(301).setId = 302;  // a set without a buff
    addItem<LogicSet>(302);
    addBuff(50, u"Сила сета", 3);
    player.setLevel(5);
    player.classIdValue = 3;
    player.sexValue = 1;  // female: bit 1
    player.worn = {100};
    withPlayer();
  }
  const LogicItem* body(std::uint32_t id) { return findItem(id)->body.get(); }
};

TEST_F(Conditions, TestsAsATable) {
  // Grade 1 and 3 seals: an item counts as sealed while its grade is below the number of seals, so
  // the next one, with grade 3, is open.
  const auto sealed = instance(100, 1, 3);
  const auto unsealed = instance(100, 3, 3);
  const auto shadow = [] {
    auto i = instance(100);
    // Flag 256 is what makes this a shadow item to LexemIfItemOptions.
    i->flagsValue = 256;
    return i;
  }();
  const auto flagged64 = [] {
    auto i = instance(100);
    i->flagsValue = 64;
    return i;
  }();
  const auto plainItem = instance(100);
  logic_buff& buff = *findBuff(50);
  // The handles get vectors of their own, so levels 3 and 2 stay out of record 50. The row that
  // expects the buff's own level to be 0 depends on that.
  SchemaVectorHandle atMax = buff;
  atMax.vector = std::make_shared<SchemaVector>(*buff.vector);
  setValue(atMax, 18, 3);
  SchemaVectorHandle belowMax = buff;
  belowMax.vector = std::make_shared<SchemaVector>(*buff.vector);
  setValue(belowMax, 18, 2);

  // One case of the table. The tree is a function, so its nodes are made when the row runs; the
  // last two members have defaults and can be left out of a row.
  struct Row {
    const char* what;
    std::function<SharedPtr<Lexem>()> tree;
    std::function<void(HintContext&)> context;
    bool childrenBuilt;
    const SchemaVectorHandle* scriptBuff = nullptr;
    bool noPlayer = false;
  };
  const auto none = [](HintContext&) {};
  // The returned function copies id and instance, because it runs after this call's parameters are
  // gone.
  const auto item = [&](std::uint32_t id, const LogicItemInstance* instance = nullptr) {
    return [this, id, instance](HintContext& c) {
      c.logicItem = body(id);
      c.item = instance;
    };
  };
  // The flag in a row is the final outcome, after invert. Conditions on a missing item, buff or
  // player fail, so with invert their children are built. LexemIfItemInfluencesEmpty differs and
  // holds without an item; LexemIfString takes a null sub-node as empty text, which equals an
  // empty string1.
  const std::vector<Row> rows = {
      {"not empty: colour tag around nothing",
       [] { return guarded(with<LexemIfNotEmpty>([](auto& n) { n.lexem = new LexemColor; })); }, none, true},
      {"not empty: empty block", [] { return guarded(with<LexemIfNotEmpty>([](auto& n) { n.lexem = new Lexem; })); },
       none, false},
      {"not empty: no sub-node", [] { return guarded(new LexemIfNotEmpty); }, none, false},
      {"not empty: inverted, no sub-node", [] { return guarded(new LexemIfNotEmpty, true); }, none, true},
      {"string: null sub-node, empty string1", [] { return guarded(new LexemIfString); }, none, true},
      {"string: second of two",
       [] {
         // Size 2 brings string2 into the comparison; one equal string is enough.
         return guarded(with<LexemIfString>([](auto& n) {
           n.size = 2;
           n.string1 = u"a";
           n.string2 = u"b";
           n.lexem = text(u"b");
         }));
       },
       none, true},
      {"string: beyond size",
       [] {
         return guarded(with<LexemIfString>([](auto& n) {
           n.string1 = u"a";
           n.string2 = u"b";
           n.lexem = text(u"b");
         }));
       },
       none, false},
      {"string: strings are not localized",
       [] {
         // The strings are compared as written: B stays different from the b the sub-node prints.
         return guarded(with<LexemIfString>([](auto& n) {
           n.string1 = u"B";
           n.lexem = text(u"b");
         }));
       },
       none, false},
      {"or: inverted sealed element for a sealed item",
       [] {
         // The item is sealed, so the element's test holds, although its invert would turn the
         // result round. The row expects the child, which shows that LexemIfOr asks test()
         // directly and leaves the element's invert out.
         return guarded(with<LexemIfOr>([](auto& n) {
           auto* e = new LexemIfItemSealed;
           e->invert = true;
           n.lexemsOr.push_back(e);
         }));
       },
       item(100, sealed.get()), true},
      {"or: empty list", [] { return guarded(new LexemIfOr); }, none, false},
      {"or: non-conditions and disabled ones passed over",
       [] {
         // The buff in the context would satisfy the disabled element, so a child built here would
         // mean that it had been asked. The text node and the null pointer have no test to offer.
         return guarded(with<LexemIfOr>([](auto& n) {
           n.lexemsOr.push_back(text(u"y"));
           SharedPtr<Lexem> off(new LexemIfBuff);
           off->enabled = false;
           n.lexemsOr.push_back(off);
           n.lexemsOr.push_back(SharedPtr<Lexem>());
         }));
       },
       [&](HintContext& c) { c.buff = &buff; }, false},
      {"or: second element holds",
       [] {
         return guarded(with<LexemIfOr>([](auto& n) {
           n.lexemsOr.push_back(new LexemIfItemSealed);
           n.lexemsOr.push_back(new LexemIfBuff);
         }));
       },
       [&](HintContext& c) { c.buff = &buff; }, true},
      {"storage: bag", [] { return guarded(new LexemIfStorageType); }, [](HintContext& c) { c.storage = IS_BAG; },
       true},
      {"storage: none", [] { return guarded(new LexemIfStorageType); }, none, false},
      {"item on: worn", [] { return guarded(new LexemIfItemOn); }, item(100), true},
      {"item on: not worn", [] { return guarded(new LexemIfItemOn); }, item(101), false},
      {"item on: no player", [] { return guarded(new LexemIfItemOn); }, item(100), false, nullptr, true},
      {"item on: no item, inverted", [] { return guarded(new LexemIfItemOn, true); }, none, true},
      {"type: type0 3 holds for every item of type0 3",
       [] { return guarded(with<LexemIfItemType>([](auto& n) { n.type0 = 3; })); }, item(101), true},
      {"type: type0 3 for a set record", [] { return guarded(with<LexemIfItemType>([](auto& n) { n.type0 = 3; })); },
       item(300), true},
      {"type: type1 differs",
       [] {
         // A field left at 0 matches any value, as in the rows above; one that is set must agree.
         // Here 3 fits, but 10 meets the item's 11.
         return guarded(with<LexemIfItemType>([](auto& n) {
           n.type0 = 3;
           n.type1 = 10;
         }));
       },
       item(101), false},
      {"type: all three",
       [] {
         return guarded(with<LexemIfItemType>([](auto& n) {
           n.type0 = 3;
           n.type1 = 11;
           n.type2 = 7;
         }));
       },
       item(101), true},
      {"type: no item", [] { return guarded(with<LexemIfItemType>([](auto& n) { n.type0 = 0; })); }, none, false},
      {"options: normal", [] { return guarded(new LexemIfItemOptions); }, item(100, plainItem.get()), true},
      {"options: normal for a shadow item", [] { return guarded(new LexemIfItemOptions); },
       item(100, shadow.get()), false},
      {"options: shadow", [] { return guarded(with<LexemIfItemOptions>([](auto& n) { n.type = SHADOW; })); },
       item(100, shadow.get()), true},
      {"options: unknown never matches",
       [] { return guarded(with<LexemIfItemOptions>([](auto& n) { n.type = UNKNOWN; })); },
       item(100, flagged64.get()), false},
      {"sealed: grade 1 of 3 seals", [] { return guarded(new LexemIfItemSealed); }, item(100, sealed.get()), true},
      {"sealed: grade 3 of 3 seals", [] { return guarded(new LexemIfItemSealed); }, item(100, unsealed.get()), false},
      {"sealed: no item, inverted", [] { return guarded(new LexemIfItemSealed, true); }, none, true},
      {"level ok: 5 of 5", [] { return guarded(new LexemIfItemRequiredLevelOk); }, item(100), true},
      {"level ok: 6 of 5", [] { return guarded(new LexemIfItemRequiredLevelOk); }, item(102), false},
      {"level ok: no player", [] { return guarded(new LexemIfItemRequiredLevelOk); }, item(100), false, nullptr,
       true},
      {"class any: mask -1", [] { return guarded(new LexemIfRequiredClassAny); }, item(101), true},
      {"class any: mask 1", [] { return guarded(new LexemIfRequiredClassAny); }, item(100), false},
      {"class any: mask 4095 is not any", [] { return guarded(new LexemIfRequiredClassAny); }, item(102), false},
      {"class ok: the player's class", [] { return guarded(new LexemIfRequiredClassOk); },
       [](HintContext& c) { c.classId = 3; }, true},
      {"class ok: another class", [] { return guarded(new LexemIfRequiredClassOk); },
       [](HintContext& c) { c.classId = 1; }, false},
      {"class ok: no player", [] { return guarded(new LexemIfRequiredClassOk); },
       [](HintContext& c) { c.classId = 3; }, false, nullptr, true},
      {"classes ok: through the parent class", [] { return guarded(new LexemIfRequiredClassesOk); }, item(100), true},
      {"classes ok: every class", [] { return guarded(new LexemIfRequiredClassesOk); }, item(101), true},
      {"classes ok: another class only", [] { return guarded(new LexemIfRequiredClassesOk); }, item(200), false},
      {"classes ok: no player", [] { return guarded(new LexemIfRequiredClassesOk); }, item(101), false, nullptr, true},
      {"sex ok: female item, female player", [] { return guarded(new LexemIfRequiredSexOk); }, item(100), true},
      {"sex ok: male item, female player", [] { return guarded(new LexemIfRequiredSexOk); }, item(102), false},
      {"sex ok: no player", [] { return guarded(new LexemIfRequiredSexOk); }, item(101), false, nullptr, true},
      {"sex ok: no player, inverted", [] { return guarded(new LexemIfRequiredSexOk, true); }, item(101), true, nullptr,
       true},
      {"sex both: 3", [] { return guarded(new LexemIfRequiredSexBoth); }, item(101), true},
      {"sex both: 2", [] { return guarded(new LexemIfRequiredSexBoth); }, item(100), false},
      {"influences empty: none", [] { return guarded(new LexemIfItemInfluencesEmpty); }, item(100), true},
      {"influences empty: one at every grade", [] { return guarded(new LexemIfItemInfluencesEmpty); }, item(101),
       false},
      {"influences empty: grade 5 influence of a grade 1 item", [] { return guarded(new LexemIfItemInfluencesEmpty); },
       item(200, sealed.get()), true},
      {"influences empty: no item", [] { return guarded(new LexemIfItemInfluencesEmpty); }, none, true},
      {"equip: equipment", [] { return guarded(new LexemIfEquip); }, item(200), true},
      {"equip: a set record", [] { return guarded(new LexemIfEquip); }, item(300), true},
      {"equip: a plain item", [] { return guarded(new LexemIfEquip); }, item(100), false},
      {"equip: inverted in an ability hint", [] { return guarded(new LexemIfEquip, true); }, none, true},
      {"buff: set", [] { return guarded(new LexemIfBuff); }, [&](HintContext& c) { c.buff = &buff; }, true},
      {"buff: none", [] { return guarded(new LexemIfBuff); }, none, false},
      {"buff level min: own level 0", [] { return guarded(new LexemIfBuffLevelMin); },
       [&](HintContext& c) { c.buff = &buff; }, true},
      {"buff level max: the script buff at 3 of 3", [] { return guarded(new LexemIfBuffLevelMax); },
       [&](HintContext& c) { c.buff = &buff; }, true, &atMax},
      {"buff level max: the script buff at 2 of 3", [] { return guarded(new LexemIfBuffLevelMax); },
       [&](HintContext& c) { c.buff = &buff; }, false, &belowMax},
      {"buff level max: no buff", [] { return guarded(new LexemIfBuffLevelMax); }, none, false, &atMax},
  };
  for (const Row& r : rows) {
    // Player and script buff are process-wide, so a row sets what it needs, and the end of the
    // loop puts the player back and clears the buff for the next one.
    if (r.noPlayer) setCurrentLogicPlayer(nullptr);
    if (r.scriptBuff) setCurrentScriptBuff(*r.scriptBuff);
    HintContext context;
    context.serial = 1;
    r.context(context);
    SharedPtr<Lexem> tree = r.tree();
    EXPECT_EQ(built(*tree, context), r.childrenBuilt ? u"x" : u"") << r.what;
    clearScriptBuff();
    withPlayer();
  }
}

// The buff's own level is 2 and the script buff's is 0. Reading the script buff would print x, so
// the empty text shows that the buff's own values count.
TEST_F(Conditions, BuffLevelMinReadsTheBuffsOwnValues) {
  logic_buff& buff = *findBuff(50);
  SharedPtr<Lexem> tree = guarded(new LexemIfBuffLevelMin);
  HintContext context;
  context.buff = &buff;
  setValue(buff, 18, 2);
  SchemaVectorHandle levelZero = buff;
  levelZero.vector = std::make_shared<SchemaVector>(*buff.vector);
  setValue(levelZero, 18, 0);
  setCurrentScriptBuff(levelZero);  // not what it reads
  EXPECT_EQ(built(*tree, context), u"");
  clearScriptBuff();
}

// Without a settings record the condition simply fails. The setting is looked up at each build, so
// the same tree changes its output as the flag changes.
TEST_F(Conditions, AdvancedHintsFollowTheSetting) {
  SharedPtr<Lexem> tree = guarded(new LexemIfAdvancedHints);
  EXPECT_EQ(built(*tree), u"");  // no settings record
  Config& config = Config::createGlobal();
  config.advancedHints = false;
  EXPECT_EQ(built(*tree), u"");
  config.advancedHints = true;
  EXPECT_EQ(built(*tree), u"x");
  config.advancedHints = false;
  Config::destroyGlobal();
}

// The set's buff switches the context to the set record and clears the script buff.
TEST_F(Conditions, IfSetBuildsItsChildrenWithTheSetRecord) {
  // The tree owns the recorder; the raw pointer is kept to look at the contexts it was built with
  // and stays valid as long as the tree.
  auto* recorder = new hint_test::RecordingLexem;
  SharedPtr<Lexem> tree = node(new LexemIfSet, SharedPtr<Lexem>(recorder));
  const auto held = instance(200);
  HintContext context;
  context.serial = 9;
  context.item = held.get();
  context.logicItem = body(200);
  context.storage = IS_EQUIP;
  logic_buff& buff = *findBuff(50);
  setCurrentScriptBuff(buff);
  EXPECT_EQ(built(*tree, context), u"*");
  ASSERT_EQ(recorder->contexts.size(), 1u);
  const HintContext& seen = recorder->contexts[0];
  // Item 200 names set 300, and that set's buff 50 makes the condition hold. The set's record
  // replaces the piece in logicItem, while item keeps pointing at the instance of the piece.
  EXPECT_EQ(seen.logicItem, body(300));
  EXPECT_NE(dynamic_cast<const LogicSet*>(seen.logicItem), nullptr);
  EXPECT_EQ(seen.item, held.get());
  EXPECT_EQ(seen.serial, 9);
  EXPECT_EQ(seen.storage, IS_EQUIP);
  EXPECT_EQ(currentScriptBuff(), nullptr);

  // Equipment of a set without a buff, a plain item, no item: nothing at all.
  for (std::uint32_t id : {301u, 100u, 0u}) {
    context.logicItem = id ? body(id) : nullptr;
    // The successful build above cleared the script buff, so it is set again. When the condition
    // fails it must survive, which the last check of the loop sees.
    setCurrentScriptBuff(buff);
    EXPECT_EQ(built(*tree, context), u"") << id;
    EXPECT_NE(currentScriptBuff(), nullptr) << id;
  }
  clearScriptBuff();
}

// "size" is kept within 1 to 3, and strings beyond it are neither read nor written.
TEST_F(Conditions, IfStringSizeClampsAndLimitsItsStrings) {
  LexemIfString five;
  ASSERT_TRUE(hint_test::readText(five, "size = 5\r\nstring1 = \"a\"\r\nstring2 = \"b\"\r\nstring3 = \"c\"\r\n"));
  EXPECT_EQ(five.size, 3);
  EXPECT_EQ(five.string3, TString<char16_t>(u"c"));

  // string2 holds a value beforehand to show that the text's entry is passed over and the field
  // left alone, not reset to empty.
  LexemIfString one;
  one.string2 = u"keep";
  ASSERT_TRUE(hint_test::readText(one, "size = 1\r\nstring1 = \"a\"\r\nstring2 = \"b\"\r\nstring3 = \"c\"\r\n"));
  EXPECT_EQ(one.string2, TString<char16_t>(u"keep"));
  EXPECT_EQ(one.string3, TString<char16_t>(u""));
  const std::string written = hint_test::writeText(one);
  EXPECT_EQ(written.find("string2"), std::string::npos);
  EXPECT_EQ(written.find("string3"), std::string::npos);

  // On output the held value is written first and clamped afterwards: the text has -4 and the node
  // ends with 1.
  LexemIfString low;
  low.size = -4;
  EXPECT_NE(hint_test::writeText(low).find("size = -4"), std::string::npos);  // written as held
  EXPECT_EQ(low.size, 1);
}

// Keys and labels of the conditions, and their sub-nodes without a header.
TEST_F(Conditions, KeysAndLabels) {
  // At size 2 the listing stops at string2. The sub-node's comment is set to prove that it does
  // not come out: without a header, its block starts at the children, after the line with its
  // class name.
  LexemIfString s;
  s.size = 2;
  s.lexem = new LexemText;
  s.lexem->comment = "dropped";
  EXPECT_EQ(hint_test::writeLabels(s),
            "\"comment\" \"^^!!>100>\" = \n"
            "\"\" \"^^\" = true\n"
            "\"lexems\" \"^[<>100>]\" [\n"
            "\"invert\" \"^Инв.\" = false\n"
            "\"size\" \"^>20>Кол-во\" = 2\n"
            "\"string1\" \"^>50>Строка1\" = \n"
            "\"string2\" \"^>50>Строка2\" = \n"
            "\"lexem\" \"^>100>Проверить\" {\n"
            "  \"\" \"(null)\" = LexemText\n"
            "  \"\" \"(null)\" {\n"
            "    \"lexems\" \"^[<>100>]\" [\n"
            "    \"text\" \"^\" = \n");
  LexemIfStorageType storage;
  EXPECT_NE(hint_test::writeText(storage).find("storage = \"IS_BAG\""), std::string::npos);
  LexemIfItemOptions options;
  options.type = SHADOW;
  EXPECT_NE(hint_test::writeText(options).find("type = \"SHADOW\""), std::string::npos);
  // The enum descriptions in registration order, names and labels.
  const auto joined = [](const refl::StringList& list) {
    std::string out;
    for (const char* s : list) out += std::string(s) + " ";
    return out;
  };
  const refl::EnumDescription& storages = refl::enumDescription<ItemStorageType>();
  EXPECT_EQ(joined(storages.names()),
            "IS_NONE IS_EQUIP IS_BAG IS_WAREHOUSE IS_ABILITY IS_QBAR IS_SHOP IS_TRADE IS_GRIND ");
  EXPECT_EQ(joined(storages.labels()), "none equip bag warehouse ability qbar shop trade grind ");
  EXPECT_STREQ(storages.name(IS_QBAR), "IS_QBAR");
  const refl::EnumDescription& optionKinds = refl::enumDescription<ItemOptionType>();
  EXPECT_EQ(joined(optionKinds.names()), "NORMAL SHADOW UNKNOWN ");
  EXPECT_EQ(joined(optionKinds.labels()), "normal shadow unknown ");
  EXPECT_STREQ(optionKinds.name(UNKNOWN), "UNKNOWN");
}

// An editing archive that shows the item-type choices and picks an index per key.
class ChoiceArchive final : public refl::Archive {
 public:
  // EDIT is what makes LexemIfItemType offer choices; without that flag it keeps plain ints, as
  // the end of the next test shows.
  explicit ChoiceArchive(bool input) : refl::Archive((input ? INPUT : OUTPUT) | EDIT) {}
  struct Shown {
    int index;
    std::vector<std::string> names;
  };
  std::map<std::string, Shown> shown;
  std::map<std::string, int> picks;

  // A choice arrives as a structure holding index and stringList. Its key is kept in key_, since
  // the inner calls carry just their own names.
  bool operator()(const refl::Serializer& ser, const char* name, const char*) override {
    key_ = name;
    ser(*this);
    return true;
  }
  bool operator()(refl::ContainerSerializationInterface& ser, const char* name, const char*) override {
    // Other containers, such as the node's children, are refused, and on input the name list as
    // well, since a choice comes back as an index alone.
    if (isInput() || std::string(name) != "stringList") return false;
    // The loop handles an element before it asks for the next, so an empty list has to be kept out
    // of it.
    if (ser.size() != 0) {
      do {
        ser(*this, "", "");
      } while (ser.next());
    }
    return true;
  }
  bool operator()(std::string& v, const char* name, const char*) override {
    if (isOutput() && !*name) shown[key_].names.push_back(v);
    return false;
  }
  bool operator()(int& v, const char* name, const char*) override {
    if (std::string(name) != "index") return false;
    if (isOutput()) {
      // Starts the entry anew and drops names from an earlier pass, so the index has to come
      // before the list, or the names would be lost.
      shown[key_] = {v, {}};
      return true;
    }
    auto it = picks.find(key_);
    // False reports that nothing was read; the value stays as it was.
    if (it == picks.end()) return false;
    v = it->second;
    return true;
  }
  bool operator()(bool&, const char*, const char*) override { return false; }
  using refl::Archive::operator();

 private:
  std::string key_;
};

// The second argument of addItemClass is the parent: 3 and 4 are top classes, 10 and 11 lie under
// 3, 12 under 4 and 20 under 10. The choices at a level are the children of the class chosen one
// level up, with an empty entry first.
TEST_F(Conditions, ItemTypeOffersTheClassesByParentToEditors) {
  addItemClass(3, 0, u"Оружие");
  addItemClass(4, 0, u"Броня");
  addItemClass(10, 3, u"Меч");
  addItemClass(11, 3, u"Топор");
  addItemClass(12, 4, u"Шлем");
  addItemClass(20, 10, u"Двуручный");

  LexemIfItemType n;
  n.type0 = 3;
  n.type1 = 10;
  n.type2 = 99;  // not among the choices
  ChoiceArchive show(false);
  n.serialize(show);
  EXPECT_EQ(show.shown["type0"].index, 1);
  EXPECT_EQ(show.shown["type0"].names, (std::vector<std::string>{"", "Оружие", "Броня"}));
  EXPECT_EQ(show.shown["type1"].index, 1);
  EXPECT_EQ(show.shown["type1"].names, (std::vector<std::string>{"", "Меч", "Топор"}));
  EXPECT_EQ(show.shown["type2"].index, 0);
  EXPECT_EQ(show.shown["type2"].names, (std::vector<std::string>{"", "Двуручный"}));
  // Writing is enough to clear a value that is not offered: 99 is no child of 10 and becomes 0.
  EXPECT_EQ(n.type2, 0);

  // A new type1 clears type2; a new type0 clears type1 and so type2.
  n.type2 = 20;
  ChoiceArchive pick1(true);
  // Index 2 under class 3 is 11. The 20 in type2 then has no place, as it is a child of 10.
  pick1.picks["type1"] = 2;
  n.serialize(pick1);
  EXPECT_EQ(n.type0, 3);
  EXPECT_EQ(n.type1, 11);
  EXPECT_EQ(n.type2, 0);
  n.type1 = 10;
  n.type2 = 20;
  ChoiceArchive pick0(true);
  // Index 2 is class 4. Its one child is 12, so the 10 is not offered and falls to 0, and the 20
  // goes with it.
  pick0.picks["type0"] = 2;
  n.serialize(pick0);
  EXPECT_EQ(n.type0, 4);
  EXPECT_EQ(n.type1, 0);
  EXPECT_EQ(n.type2, 0);
  ChoiceArchive same(true);
  // Index 2 picks the 4 already held; the list for type1 is built from it, so index 1 there is 12.
  same.picks["type0"] = 2;
  same.picks["type1"] = 1;
  n.serialize(same);
  EXPECT_EQ(n.type1, 12);

  // Other archives keep three plain ints, whatever the classes.
  LexemIfItemType plain;
  // None of 7, 99 and 5 is a class here, yet they come through reading and writing unchanged; the
  // clearing above belongs to the editing archive.
  ASSERT_TRUE(hint_test::readText(plain, "type0 = 7\r\ntype1 = 99\r\ntype2 = 5\r\n"));
  EXPECT_EQ(plain.type0, 7);
  EXPECT_EQ(plain.type1, 99);
  EXPECT_EQ(plain.type2, 5);
  EXPECT_NE(hint_test::writeText(plain).find("type0 = 7\r\ntype1 = 99\r\ntype2 = 5\r\n"), std::string::npos);
  EXPECT_NE(hint_test::writeLabels(plain).find("\"type0\" \"(null)\" = 7\n"), std::string::npos);
}

}  // namespace
