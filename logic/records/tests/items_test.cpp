/*
 * Checks items from reading to use: which body and item class a record gets, where its values land
 * in the schema vector, the texts and activity of influences, and the rules for wearing items and
 * inserting cards. Some tests load a folder tree into the tables and reach bodies through
 * findItem; others serialize a single body or set its fields by hand. Schema, player, tables and
 * the prm() traits are shared state. A load replaces the tables present in its tree and leaves the
 * others, and bodies are reference counted, so a held one outlives its table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <cstdint>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "core/storage/sfi/sfi_archive.h"
#include "logic/records/items.h"
#include "logic/records/tests/record_fixture.h"
#include "logic/records/tests/recording_archive.h"

namespace {

using namespace logic_test;

// The count sets the last position that exists: 14 ends at 13, where the id goes, 23 ends at 22,
// the place of type2, and 24 adds the upgrade level at 23.
std::string itemSchema(int itemProperties) {
  return positionalSchemaXml({{"Char", 1}, {"Item", itemProperties}});
}

class ItemRecords : public RecordsWithStorage {
 protected:
  void SetUp() override {
    RecordsWithStorage::SetUp();
    useSchema(itemSchema(23));
  }
  void TearDown() override {
    // prm() is shared between tests, so the trait that InfluenceTexts adds must go here or later
    // tests would see it.
    prm().statTraits.clear();
    RecordsWithStorage::TearDown();
  }
  // The id must be loaded: a miss in findItem gives the first item, whose body would then be
  // returned without notice.
  static LogicItem& body(std::uint32_t id) { return *findItem(id)->body.get(); }
};

// Item classes 5, 7 and 9 with weapon types 50, 70 and 90; class 7 has its own icon.
void addItemClasses(servlib::storage_folder_c& root, std::int32_t weaponBase = 0) {
  servlib::storage_folder_c* classes = addFolder(root, "item_class");
  // Stored as 9, 5, 7, yet a missing class falls back to 5, the first by id. weaponBase shifts the
  // weapon types: 0 gives 50 for class 5, 1 gives 51.
  for (std::uint32_t id : {9u, 5u, 7u}) {
    servlib::storage_folder_c& c = addClassRecord(*classes, id, 0);
    addInt(c, "weaponType", weaponBase + std::int32_t(id) * 10);
    if (id == 7) addStr(c, "icon", "axe.png");
  }
}

TEST_F(ItemRecords, BodyClassesItemClassesAndIcons) {
  servlib::storage_folder_c root;
  addItemClasses(root);
  servlib::storage_folder_c* items = addFolder(root, "items");
  addItem(*items, 100, 4, 260);     // not equipment: a plain item whatever type1 says
  addItem(*items, 101, 3, 260, 9);  // a set record
  addItem(*items, 102, 3, 259);     // equipment, class 259 missing: the first class
  addItem(*items, 103, 5, 0);       // class by type0
  addStr(addItem(*items, 104, 3, 7), "icon", "sword.png");
  load(root);

  // Set 101 takes its class from type2 (9). Items 100 and 102 lead to classes that are not loaded,
  // 4 by type0 and 259 by type1, and fall back to class 5.
  struct Case {
    std::uint32_t id;
    const char* kind;
    std::uint32_t itemClass;
    std::int32_t weaponType;  // equipment only
  } cases[] = {
      {100, "item", 5, 0}, {101, "set", 9, 90}, {102, "equip", 5, 50}, {103, "item", 5, 0}, {104, "equip", 7, 70},
  };
  for (const Case& c : cases) {
    LogicItem& b = body(c.id);
    // The set is asked for first, so a set that also answers asEquip is still reported as a set.
    const char* kind = dynamic_cast<LogicSet*>(&b) ? "set" : b.asEquip() ? "equip" : "item";
    EXPECT_STREQ(kind, c.kind) << c.id;
    ASSERT_NE(b.itemClass, nullptr);
    EXPECT_EQ(b.itemClass->id, c.itemClass) << c.id;
    if (LogicEquip* e = b.asEquip()) {
      EXPECT_EQ(e->weaponType, c.weaponType) << c.id;
    }
    EXPECT_EQ(b.icon, c.id == 104 ? "sword.png" : "default.png");
  }
  EXPECT_EQ(findItemClass(5)->icon, "default.png");
  EXPECT_EQ(findItemClass(7)->icon, "axe.png");
  EXPECT_EQ(findItem(999)->id, 100u);  // a miss gives the first item
}

TEST_F(ItemRecords, SlotMasksAndSchemaPositions) {
  // slot0 is the lowest set bit; slot1 is the highest when more than one is set, else 0. Mask
  // 0b1011 gives 0 and 3 and skips bit 1, and 0x80000001 shows that the sign bit counts as bit 31.
  // An empty mask gives 0 and 0, the same as bit 0 alone would.
  struct Case {
    std::int32_t mask, slot0, slot1;
  } cases[] = {{0, 0, 0}, {0b100, 2, 0}, {0b1010, 1, 3}, {0b1011, 0, 3}, {std::int32_t(0x80000001u), 0, 31}};
  for (const Case& c : cases) {
    servlib::storage_folder_c rec;
    fillItem(rec, 1, 3, 7);
    addInt(rec, "slotMask", c.mask);
    LogicEquip e;
    SFIArchive ar(rec);
    e.serialize(ar);
    EXPECT_EQ(e.slot0, c.slot0) << c.mask;
    EXPECT_EQ(e.slot1, c.slot1) << c.mask;
  }

  servlib::storage_folder_c rec;
  fillItem(rec, 104, 3, 7, 11);
  addInt(rec, "level", -12);
  const std::pair<const char*, float> floats[] = {
      {"atk", 1.5f}, {"mAtk", 2}, {"atkSpeed", 3}, {"distanceAtkRange", 4}, {"def", 5}, {"magicDef", 6}};
  for (auto [key, v] : floats) addFloat(rec, key, v);
  addInt(rec, "hand", 7);
  addInt(rec, "combat", 8);
  // The record overwrites a value its properties give to a position it stores.
  servlib::storage_folder_c* p = addFolder(*addFolder(rec, "properties"));
  // Position 13 receives the id, so the 99 given here must end up as 104.
  addStr(*p, "name", "A13");
  addFloat(*p, "value", 99.0f);
  LogicEquip e;
  SFIArchive ar(rec);
  e.serialize(ar);
  const std::pair<int, float> want[] = {{13, 104}, {20, 3}, {21, 7}, {22, 11}, {14, -12}, {0, 1.5f}, {15, 2},
                                        {4, 3},    {8, 4},  {6, 5},  {17, 6},  {12, 7},   {5, 8}};
  for (auto [pos, v] : want) EXPECT_FLOAT_EQ(e.get(pos), v) << pos;
  EXPECT_FLOAT_EQ(e.get(1), 0.0f);

  // A schema of 14 properties receives the id but none of the types.
  useSchema(itemSchema(14));
  // Made after the schema change, so its vector has positions 0 to 13: the id just fits, while the
  // types' positions 20 to 22 do not exist and must be skipped.
  LogicItem small;
  SFIArchive ar2(rec);
  small.serialize(ar2);
  ASSERT_EQ(small.vector->size(), 14u);
  EXPECT_FLOAT_EQ(small.get(13), 104.0f);
  EXPECT_FLOAT_EQ(small.get(0), 0.0f);  // a plain item stores no attack
}

TEST_F(ItemRecords, WithoutItemClassesAndInAnEditor) {
  servlib::storage_folder_c root;
  addItem(*addFolder(root, "items"), 1, 3, 7);
  load(root);
  LogicEquip& e = *body(1).asEquip();
  EXPECT_EQ(e.itemClass, nullptr);
  EXPECT_EQ(e.weaponType, 0);
  // With no class there is nothing to nest: the edit form leaves out the itemClass rows and still
  // ends with slot1.
  RecordingArchive bare(refl::Archive::OUTPUT | refl::Archive::EDIT);
  e.serialize(bare);
  EXPECT_EQ(std::count_if(bare.rows.begin(), bare.rows.end(), [](const std::string& r) { return r.find("itemClass") != std::string::npos; }), 0);
  EXPECT_EQ(bare.rows.back(), "int slot1 | slot1");

  servlib::storage_folder_c again;
  addItemClasses(again);
  addItem(*addFolder(again, "items"), 1, 3, 7);
  // This load replaces the body that e refers to, so the body is fetched again below.
  load(again);
  RecordingArchive ed(refl::Archive::OUTPUT | refl::Archive::EDIT);
  body(1).serialize(ed);
  auto at = std::find(ed.rows.begin(), ed.rows.end(), "struct itemClass | itemClass");
  ASSERT_NE(at, ed.rows.end());
  EXPECT_EQ(at[1], "uint id | -");
  EXPECT_EQ(at[3], "uint parentid | parentid");
  // at[0] is the struct row and the class fills at[1] to at[11], so a row added to the item class
  // moves this index.
  EXPECT_EQ(at[12], "uint setId | setId");  // the equipment keys follow the class
  EXPECT_EQ(ed.rows.end()[-2], "int slot0 | slot0");
}

TEST_F(ItemRecords, InfluenceTexts) {
  // The true in the trait makes an added crit value a percentage: 0.25 reads +25%, while for atk,
  // which has no trait, it reads +0.25.
  prm().statTraits.push_back({u"crit", Prm::StatTrait{u"", true}});
  // Type 1 is an added amount, shown with its sign and rounded to two decimals (-1.125 gives
  // -1.13). Type 2 is a factor, shown as its change from 1 in percent with or without a trait: 1.5
  // gives +50% and 0.75 gives -25%. A factor of exactly 1 takes the minus sign, while an added 0
  // takes the plus. Types 0 and 3 give no text.
  struct Case {
    std::uint32_t type;
    float value;
    const char16_t* stat;
    const char16_t* text;
  } cases[] = {
      {1, -0.25f, u"crit", u"-25%"}, {1, 0.25f, u"crit", u"+25%"},  {1, 12.5f, u"atk", u"+12.5"},
      {1, 0.25f, u"atk", u"+0.25"},  {1, -1.125f, u"atk", u"-1.13"}, {1, 0.0f, u"atk", u"+0"},
      {2, 1.5f, u"atk", u"+50%"},    {2, 1.0f, u"crit", u"-0%"},     {2, 0.75f, u"atk", u"-25%"},
      {0, 3.0f, u"atk", u""},        {3, 3.0f, u"atk", u""},
  };
  for (const Case& c : cases) {
    LogicItem::Influence inf;
    inf.type = c.type;
    inf.value = c.value;
    inf.name = c.stat;
    EXPECT_EQ(influenceText(inf), c.text) << c.type << " " << c.value;
  }
}

// The name prefix of an instance from its upgrade level (23) and element (10).
TEST_F(ItemRecords, ElementTextOfAnInstance) {
  useSchema(itemSchema(24));
  // A picture ends the prefix by itself; without one, the level is followed by a plain space or
  // the non-breaking tag. Level 0 is left out, so with no picture either the prefix is empty.
  struct Case {
    float level, element;
    const char16_t* plain;
    const char16_t* nonBreaking;
  } cases[] = {
      {5, 3, u"+5<img=ui/icons/iface/element3.png,2>", u"+5<img=ui/icons/iface/element3.png,2>"},
      {5, 0, u"+5 ", u"+5<nbsp>"},
      {5.9f, 7, u"+5 ", u"+5<nbsp>"},  // element 7 has no picture; values are truncated
      {0, 3, u"<img=ui/icons/iface/element3.png,2>", u"<img=ui/icons/iface/element3.png,2>"},
      {0, 0, u"", u""},
  };
  for (const Case& c : cases) {
    FakeItemInstance item(1, {}, 6);
    ASSERT_NE(item.mutableValues().vector, nullptr);
    setValueAt(*item.mutableValues().vector, 23, c.level);
    setValueAt(*item.mutableValues().vector, 10, c.element);
    EXPECT_EQ(item.elementText(false), c.plain) << c.level << " " << c.element;
    EXPECT_EQ(item.elementText(true), c.nonBreaking) << c.level << " " << c.element;
  }
}

TEST_F(ItemRecords, InfluencesByGradeAndSetPiecesWorn) {
  // The 3.9 goes to position 11 and counts as 3 below; it is separate from the 6, which grade()
  // returns.
  FakeItemInstance grade3(1, {}, 6, 3.9f);
  LogicItem item;
  // Grade 7 is active with or without an instance. With none, grade 0 is active and grade 1 is
  // not.
  for (auto [grade, withInstance, active] : {std::tuple{3, true, true}, {4, true, false}, {7, true, true},
                                             {0, false, true}, {1, false, false}, {7, false, true}}) {
    LogicItem::Influence inf;
    inf.grade = grade;
    EXPECT_EQ(item.isInfluenceActive(inf, withInstance ? &grade3 : nullptr), active) << grade << withInstance;
  }

  LogicSet set;
  set.setItems = {1, 2, 3, 4, 5, 1};
  set.influences.resize(3);
  set.influences[0].name = u"A";
  set.influences[0].setCounter = 2;
  set.influences[1].name = u"A";
  set.influences[1].setCounter = 4;
  set.influences[2].name = u"B";
  set.influences[2].setCounter = 3;
  auto active = [&](int i) { return set.isInfluenceActive(set.influences[size_t(i)], nullptr); };
  EXPECT_EQ(countWornSetItems(set), 0);  // no player
  EXPECT_FALSE(active(0));
  withPlayer();
  // Among influences of one name, the highest counter reached wins: 3 pieces activate the A of 2,
  // and 4 pieces switch it off in favour of the A of 4. B has a name of its own and stays active
  // from 3 pieces on.
  struct Case {
    std::set<std::uint32_t> worn;
    std::int32_t count;
    bool a2, a4, b3;
  } cases[] = {
      {{2, 3, 4}, 3, true, false, true},
      {{2, 3, 4, 5}, 4, false, true, true},
      {{1, 2, 3}, 4, false, true, true},  // id 1 is listed twice
      {{1, 2, 3, 4}, 5, false, true, true},
      {{2}, 1, false, false, false},
  };
  for (const Case& c : cases) {
    player.worn = c.worn;
    EXPECT_EQ(countWornSetItems(set), c.count);
    EXPECT_EQ(active(0), c.a2) << c.count;
    EXPECT_EQ(active(1), c.a4) << c.count;
    EXPECT_EQ(active(2), c.b3) << c.count;
  }
}

TEST_F(ItemRecords, CanUseRuleByRule) {
  servlib::storage_folder_c root;
  servlib::storage_folder_c* classes = addFolder(root, "char_class");
  addClassRecord(*classes, 1, 0);   // a root class
  addClassRecord(*classes, 2, 1);   // a child of class 1
  addClassRecord(*classes, 40, 2);  // an id past the mask's bits
  load(root);
  player.setLevel(10);
  // Class id n uses mask bit n - 1, and the parent is tried too: class 2 passes with bit 1, or
  // with bit 0 through its parent 1. Sex uses the bit of its own number. Numbers out of range must
  // not wrap round: class 40 would land on bit 7 (39 mod 32), sex 200 on bit 8 (200 mod 32) and
  // the parent 0 of a root class on bit 31, and those rows expect false. An item that is not
  // equipment passes with no player, empty masks and level 99.
  struct Case {
    const char* what;
    std::uint32_t type0;
    std::uint32_t mask;
    std::int32_t level;
    std::uint32_t sexMask;
    std::uint32_t classId;
    std::uint8_t sex;
    bool player;
    bool usable;
  } cases[] = {
      {"not equipment, no player", 4, 0, 99, 0, 2, 1, false, true},
      {"own class bit", 3, 1u << 1, 10, 1u << 1, 2, 1, true, true},
      {"neither bit", 3, 1u << 3, 0, ~0u, 2, 1, true, false},
      {"parent bit only", 3, 1u << 0, 0, ~0u, 2, 1, true, true},
      {"level above", 3, ~0u, 11, ~0u, 2, 1, true, false},
      {"sex bit missing", 3, ~0u, 0, 1u << 0, 2, 1, true, false},
      {"no player", 3, ~0u, 0, ~0u, 2, 1, false, false},
      {"class id 0", 3, ~0u, 0, ~0u, 0, 1, true, false},
      {"root class without its own bit", 3, 1u << 31, 0, ~0u, 1, 1, true, false},
      {"class id 40, bit 7", 3, 1u << 7, 0, ~0u, 40, 1, true, false},
      {"class id 40 through its parent", 3, 1u << 1, 0, ~0u, 40, 1, true, true},
      {"sex 200", 3, ~0u, 0, 1u << 8, 2, 200, true, false},
      {"sex 200, every bit", 3, ~0u, 0, ~0u, 2, 200, true, false},
  };
  for (const Case& c : cases) {
    LogicItem item;
    item.type0 = c.type0;
    item.requiredClassMask = std::int32_t(c.mask);
    item.requiredLevel = c.level;
    item.requiredSex = std::int32_t(c.sexMask);
    player.classIdValue = c.classId;
    player.sexValue = c.sex;
    setCurrentLogicPlayer(c.player ? &player : nullptr);
    EXPECT_EQ(item.canUse(), c.usable) << c.what;
  }
  // At the level itself.
  LogicItem item;
  item.type0 = 3;
  // -1 sets all 32 bits of the mask, so the level alone decides here.
  item.requiredClassMask = -1;
  item.requiredSex = -1;
  item.requiredLevel = 10;
  player.classIdValue = 2;
  player.sexValue = 1;
  withPlayer();
  EXPECT_TRUE(item.canUse());
}

TEST_F(ItemRecords, SetBuffsAndCards) {
  servlib::storage_folder_c root;
  servlib::storage_folder_c* items = addFolder(root, "items");
  addUint(addItem(*items, 500, 3, 260), "buffId", 77);
  addItem(*items, 501, 3, 260);
  addUint(addItem(*items, 502, 3, 256), "buffId", 78);  // equipment: no buff field
  addItem(*items, 300, 3, 256);
  addItem(*items, 301, 3, 257, 1027);
  addItem(*items, 302, 3, 258);
  addItem(*items, 303, 3, 259);
  addItem(*items, 304, 3, 257, 1028);
  load(root);

  // The setId must name a set record that has a buff: 500 qualifies, 501 has none, and neither 0
  // nor the unknown 999 counts.
  for (auto [setId, hasBuff] : {std::pair{500u, true}, {501u, false}, {0u, false}, {502u, false}, {999u, false}}) {
    LogicItem piece;
    piece.setId = setId;
    EXPECT_EQ(itemSetHasBuff(piece), hasBuff) << setId;
  }

  // A fit needs a card (type0 4), a slot holding 0 and a piece of the right type1: card type 271
  // goes with 256, 270 with 258, 272 with 259, and 269 with 257 when the type2 values pair up.
  // Cards 1992 and 1997 fit the 256 piece with a type1 of 0. Card 1997 fails at grade 5, where
  // card 1991 of type 271 still passes.
  struct Case {
    std::uint32_t cardId, type0, type1, type2;
    std::uint32_t target;
    std::vector<std::uint32_t> slots;
    std::int32_t grade;
    bool fits;
  } cases[] = {
      {1992, 4, 0, 0, 300, {5, 0}, 6, true},
      {1997, 4, 0, 0, 300, {0}, 6, true},
      {1997, 4, 0, 0, 300, {0}, 5, false},
      {1992, 4, 271, 0, 301, {0}, 6, false},  // not a weapon of type 256
      {1991, 4, 271, 0, 300, {0}, 5, true},
      {1991, 3, 271, 0, 300, {0}, 6, false},  // not a card
      {1991, 4, 271, 0, 300, {5, 6}, 6, false},
      {1991, 4, 271, 0, 300, {}, 6, false},
      {1991, 4, 271, 0, 302, {0}, 6, false},
      {1991, 4, 270, 0, 302, {0}, 6, true},
      {1991, 4, 270, 0, 303, {0}, 6, false},
      {1991, 4, 272, 0, 303, {0}, 6, true},
      {1991, 4, 272, 0, 300, {0}, 6, false},
      {1991, 4, 268, 0, 300, {0}, 6, false},
      {1991, 4, 269, 1059, 301, {0}, 6, true},
      {1991, 4, 269, 1059, 304, {0}, 6, false},
      {1991, 4, 269, 1064, 304, {0}, 6, true},
      {1991, 4, 269, 1064, 300, {0}, 6, false},  // type 256 is not 257
      {1991, 4, 269, 1069, 301, {0}, 6, false},
  };
  for (const Case& c : cases) {
    LogicItem card;
    card.id = c.cardId;
    card.type0 = c.type0;
    card.type1 = c.type1;
    card.type2 = c.type2;
    FakeItemInstance instance(c.target, c.slots, c.grade);
    EXPECT_EQ(canInsertCard(instance, card), c.fits) << c.cardId << " " << c.type1 << " " << c.target;
  }
  // Every pair of a type-269 card and a type-257 piece; the card of the next pair fails.
  const std::uint32_t pairs[][2] = {{1059, 1027}, {1060, 1029}, {1061, 1030}, {1062, 1032}, {1063, 1033},
                                    {1064, 1028}, {1065, 1034}, {1066, 1035}, {1067, 1036}, {1068, 1037}};
  // Each round loads a table of one item, so id 1 is the piece of the current pair. The modulo
  // gives the last piece the first pair's card as its wrong one.
  for (size_t i = 0; i < std::size(pairs); ++i) {
    servlib::storage_folder_c one;
    addItem(*addFolder(one, "items"), 1, 3, 257, pairs[i][1]);
    load(one);
    FakeItemInstance instance(1, {0}, 6);
    LogicItem card;
    card.type0 = 4;
    card.type1 = 269;
    card.type2 = pairs[i][0];
    EXPECT_TRUE(canInsertCard(instance, card)) << i;
    card.type2 = pairs[(i + 1) % std::size(pairs)][0];
    EXPECT_FALSE(canInsertCard(instance, card)) << i;
  }
  // With no items at all the piece is unknown.
  module.table(kTableItems).clear();
  LogicItem card;
  card.type0 = 4;
  card.type1 = 271;
  EXPECT_FALSE(canInsertCard(FakeItemInstance(300, {0}, 6), card));
}

TEST_F(ItemRecords, BodiesOutliveTheirTableAndTakeTheNewClasses) {
  servlib::storage_folder_c root;
  addItemClasses(root);
  servlib::storage_folder_c* items = addFolder(root, "items");
  addStr(addItem(*items, 1, 3, 7), "name", "Old axe");
  addItem(*items, 2, 3, 5);
  load(root);
  // One reference belongs to the table, the other to held.
  SharedRef<LogicItem> held = findItem(1)->body;
  EXPECT_EQ(held->refCount(), 2);

  // The items again: the instance keeps the old body alone.
  servlib::storage_folder_c again;
  servlib::storage_folder_c* items2 = addFolder(again, "items");
  addStr(addItem(*items2, 1, 3, 7), "name", "New axe");
  addItem(*items2, 2, 3, 5);
  load(again);
  EXPECT_EQ(held->refCount(), 1);
  EXPECT_EQ(held->name, u"Old axe");
  EXPECT_EQ(body(1).name, u"New axe");

  // The classes alone: every body, in the table or held, takes a class of the new table.
  servlib::storage_folder_c classesOnly;
  // Base 1 turns the weapon types into 51, 71 and 91, which tells the new classes from the old
  // ones of 50, 70 and 90.
  addItemClasses(classesOnly, 1);
  load(classesOnly);
  // held is no longer in the item table, so the new classes must also reach bodies living outside
  // it; otherwise held would keep pointing into the replaced class table.
  for (const LogicItem* b : {held.get(), &body(1), &body(2)}) {
    ASSERT_NE(b->itemClass, nullptr);
    EXPECT_EQ(b->itemClass, findItemClass(b->type1));
    EXPECT_EQ(b->itemClass->weaponType, std::int32_t(b->type1) * 10 + 1);
  }
  // An empty class table leaves none.
  servlib::storage_folder_c noClasses;
  // An empty folder still replaces the class table, so the pointers must become null rather than
  // stay on classes that are gone.
  addFolder(noClasses, "item_class");
  load(noClasses);
  EXPECT_EQ(held->itemClass, nullptr);
  EXPECT_EQ(body(2).itemClass, nullptr);
}

}  // namespace
