/*
 * Tests how the logic records are searched, sorted, kept in tables and read from archives. Search
 * and sort work on records that hold an id alone, laid out in one vector and reached through an
 * array of pointers. The character class and the lists are read through an SFIArchive from
 * settings trees built in memory. Where the order of keys and labels matters, a RecordingArchive
 * notes each call and leaves the values as they were. The LogicRecords tests share a compiled Char
 * schema and a current player, without which a formula property reads as 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/memory/pools.h"
#include "core/memory/tests/pools_env.h"
#include "core/storage/sfi/sfi_archive.h"
#include "logic/formula/context.h"
#include "logic/records/records.h"
#include "logic/records/sub_records.h"
#include "logic/records/tests/recording_archive.h"
#include "logic/records/tests/tree_builder.h"
#include "logic/schema/tests/schema_fixture.h"

namespace {

using namespace logic_test;

// A record of an id alone, for sorting and searching large tables from one block.
struct IdRecord final : logic_entity {
  void serialize(refl::Archive&) override {}
};

// Record i takes ids[i]. Pointers into the result hold as long as the vector lives and is not
// resized.
std::vector<IdRecord> block(const std::vector<std::uint32_t>& ids) {
  std::vector<IdRecord> records(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) records[i].id = ids[i];
  return records;
}

// Sorting reorders these pointers and leaves the records in place, so the vector behind them must
// outlive the result.
std::vector<logic_entity*> pointers(std::vector<IdRecord>& records) {
  std::vector<logic_entity*> p;
  p.reserve(records.size());
  for (IdRecord& r : records) p.push_back(&r);
  return p;
}

std::vector<std::uint32_t> idsOf(const std::vector<logic_entity*>& p) {
  std::vector<std::uint32_t> ids;
  for (const logic_entity* e : p) ids.push_back(e->id);
  return ids;
}

// A miss gives the index of the first larger id, where the key could be inserted: 25 in {10, 20,
// 30} gives 2, and 35 gives the count, 3. The ids at 0x80000000 tell unsigned from signed order,
// since as a signed number that id would sort before 5.
TEST(LogicSearch, FindsPositionOrInsertionPoint) {
  struct Case {
    std::vector<std::uint32_t> ids;
    std::uint32_t key;
    bool found;
    int index;
  } cases[] = {
      {{}, 7, false, 0},
      {{5}, 5, true, 0},
      {{5}, 3, false, 0},
      {{5}, 9, false, 1},
      {{10, 20, 30}, 25, false, 2},
      {{10, 20, 30}, 35, false, 3},
      {{10, 20, 30}, 10, true, 0},
      {{10, 20, 30}, 5, false, 0},
      {{5, 0x80000000u}, 0x80000000u, true, 1},  // unsigned order
      {{5, 0x80000000u}, 0x7fffffffu, false, 1},
      {{1, 2, 3, 4, 5, 6, 7, 8}, 8, true, 7},
      {{1, 2, 3, 4, 5, 6, 7, 8}, 9, false, 8},
  };
  for (const Case& c : cases) {
    std::vector<IdRecord> records = block(c.ids);
    std::vector<logic_entity*> p = pointers(records);
    const LogicFindResult r = findLogicEntity(p.data(), int(p.size()), c.key);
    EXPECT_EQ(r.found, c.found) << c.key;
    EXPECT_EQ(r.index, c.index) << c.key;
  }
  // With duplicates the search meets one of the equal records.
  std::vector<IdRecord> dup = block({3, 5, 5, 5, 9});
  std::vector<logic_entity*> p = pointers(dup);
  const LogicFindResult r = findLogicEntity(p.data(), int(p.size()), 5);
  // Index 1, 2 or 3 would each be right, so the id found is compared and not the index. The assert
  // keeps the index of a miss from being used.
  ASSERT_TRUE(r.found);
  EXPECT_EQ(p[size_t(r.index)]->id, 5u);
}

// Equal ids all stay in the table: {5, 5, 1, 5, 0} must come out as 0, 1, 5, 5, 5. Which of the
// equal records comes first is not checked, as idsOf sees the ids alone.
TEST(LogicSort, OrdersByUnsignedIdKeepingDuplicates) {
  const std::vector<std::vector<std::uint32_t>> cases = {
      {},
      {4},
      {9, 7, 5, 3, 1},
      {0x80000000u, 5, 0xffffffffu, 0, 7},
      {5, 5, 1, 5, 0},
      {2, 1, 2, 1, 2, 1, 2},
  };
  for (const auto& ids : cases) {
    std::vector<IdRecord> records = block(ids);
    std::vector<logic_entity*> p = pointers(records);
    sortLogicTable(p.data(), int(p.size()));
    std::vector<std::uint32_t> want = ids;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(idsOf(p), want);
  }
}

TEST(LogicSort, LargeTablesAndTheRangeStack) {
  constexpr std::uint32_t kLarge = 1u << 20;
  std::vector<std::uint32_t> descending(kLarge), shuffled(kLarge);
  // The ids run from 1048576 down to 1, so no two are equal and the strict order checked below has
  // one right result.
  for (std::uint32_t i = 0; i < kLarge; ++i) descending[i] = shuffled[i] = kLarge - i;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  for (const auto* ids : {&descending, &shuffled}) {
    std::vector<IdRecord> records = block(*ids);
    std::vector<logic_entity*> p = pointers(records);
    // Reset before each sort, so that the peak read afterwards belongs to this table and not to an
    // earlier one.
    resetLogicSortPeak();
    sortLogicTable(p.data(), int(p.size()));
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end(), [](auto* a, auto* b) { return a->id < b->id; }));
    EXPECT_LE(logicSortPeakRanges(), 21);
  }
  // Ascending ids in a table of 2^22 records keep more ranges pending than a stack of 20
  // holds; the stack of 32 is enough for any count.
  constexpr std::uint32_t kHuge = 1u << 22;
  std::vector<IdRecord> records(kHuge);
  for (std::uint32_t i = 0; i < kHuge; ++i) records[i].id = i + 1;
  std::vector<logic_entity*> p = pointers(records);
  resetLogicSortPeak();
  sortLogicTable(p.data(), int(p.size()));
  // An exact count and not a bound: a change in how the sort splits or queues its ranges shows
  // here even if the table still comes out sorted.
  EXPECT_EQ(logicSortPeakRanges(), 21);
  // ASSERT ends the test at the first wrong id, where EXPECT could report some four million.
  for (std::uint32_t i = 0; i < kHuge; ++i) ASSERT_EQ(p[i]->id, i + 1);
}

TEST(StorageIds, PackKindPageAndSlot) {
  constexpr StorageId id = makeStorageId(IS_BAG, 3, 0x1234);
  // The kind takes the top byte, the page the next one and the slot the low 16 bits: 02, 03 and
  // 1234.
  static_assert(id == 0x02031234u);
  EXPECT_EQ(storageKind(id), IS_BAG);
  EXPECT_EQ(storagePage(id), 3u);
  EXPECT_EQ(storageSlot(id), 0x1234u);
  EXPECT_EQ(storageKind(makeStorageId(15, 0, 0)), 15);  // the windows' unnamed kinds fit too
}

TEST(LogicTableGrowth, GrowsToIndexPlus33AndDeletesRecords) {
  LogicTable t;
  EXPECT_EQ(t.capacity(), 32);
  // The first 32 records fill the starting capacity. The 33rd has index 32, so the table grows to
  // 32 + 33 = 65. The test does not delete the records itself; that is left to the table's clear.
  for (int i = 0; i < 33; ++i) t.append(new IdRecord());
  EXPECT_EQ(t.count(), 33);
  EXPECT_EQ(t.capacity(), 65);
  t.clear();
  EXPECT_EQ(t.count(), 0);
}


// Type 1 is a schema, 3 a number and 5 a formula. The formula makes "power" 10 * 2 = 20 until a
// record replaces it, so a test can tell the template's value from one it read.
std::string classSchemaXml() {
  return schema_test::schemaXml({
      {1, 0, 1, "Char"},
      {2, 1, 3, "hp", "10"},
      {3, 1, 5, "power", "", "hp * 2"},
      {4, 1, 3, "speed", "1"},
  });
}

class LogicRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    // The schema comes first: makeSchemaVectorByName copies the template from the loaded data set
    // and would give an empty vector without it.
    ASSERT_TRUE(schema_test::loadAndCompile(classSchemaXml()).ok);
    player.charHandle = makeSchemaVectorByName("Char");
    // Reading a formula property gives 0 while there is no current player, so "power" could not be
    // checked without this.
    setCurrentLogicPlayer(&player);
  }
  void TearDown() override { resetLogicFormulaState(); }
  schema_test::FakePlayer player;
};

TEST_F(LogicRecords, SchemaPropertiesApplyOnlyWhenRead) {
  servlib::storage_folder_c rec;
  addUint(rec, "id", 12);
  addStr(rec, "name", "Knight");
  servlib::storage_folder_c* props = addFolder(rec, "properties");
  servlib::storage_folder_c* p1 = addFolder(*props);
  addStr(*p1, "name", "speed");
  addFloat(*p1, "value", 3.5f);
  servlib::storage_folder_c* p2 = addFolder(*props);
  addStr(*p2, "name", "power");
  // Replaces the schema's "hp * 2". With hp at 10 the property must then read 50 and not 20.
  addStr(*p2, "expr", "hp * 5");
  // The Char schema has no property of this name. The entry must be passed over without disturbing
  // the others, as the check that hp is still 10 confirms.
  servlib::storage_folder_c* p3 = addFolder(*props);
  addStr(*p3, "name", "nonesuch");
  addFloat(*p3, "value", 9.0f);
  logic_char_class c;
  SFIArchive ar(rec);
  c.serialize(ar);
  EXPECT_EQ(c.id, 12u);
  EXPECT_EQ(c.name, u"Knight");
  EXPECT_FLOAT_EQ(c.get(c.vector->positionOf("speed")), 3.5f);
  EXPECT_FLOAT_EQ(c.get(c.vector->positionOf("power")), 50.0f);
  EXPECT_FLOAT_EQ(c.get(c.vector->positionOf("hp")), 10.0f);

  // Output archives see id and name of the schema part only.
  RecordingArchive out(refl::Archive::OUTPUT);
  // The qualified call bypasses virtual dispatch, so the schema part runs without the fields that
  // logic_char_class adds.
  static_cast<LogicSchema&>(c).LogicSchema::serialize(out);
  EXPECT_EQ(out.rows, (std::vector<std::string>{"uint id | -", "wstring name | -"}));
}

TEST_F(LogicRecords, CharacterClassReadsItsListsAndTree) {
  servlib::storage_folder_c rec;
  addUint(rec, "id", 3);
  addUint(rec, "parentId", 1);
  addStr(rec, "sysName", "mage");
  servlib::storage_folder_c* app = addFolder(rec, "appearances");
  servlib::storage_folder_c* a0 = addFolder(*app);
  addInt(*a0, "hairColor", 4);
  addInt(*a0, "hairModel", 9);
  servlib::storage_folder_c* eq = addFolder(rec, "startEquips");
  servlib::storage_folder_c* e0 = addFolder(*eq);
  // A packed storage id: kind 1, page 0, slot 2.
  addUint(*e0, "storageId", 0x01000002u);
  addInt(*e0, "itemId", 77);
  addInt(*e0, "sex", 1);
  servlib::storage_folder_c* tree = addFolder(rec, "talentTree");
  servlib::storage_folder_c* g = addFolder(*tree);
  addStr(*g, "name", "Fire");
  addInt(*g, "req", 2);
  addInt(*g, "talentsMax", 5);
  servlib::storage_folder_c* talents = addFolder(*g, "talents");
  // Talents are unnamed numbers placed straight in their folder, whereas each child group is an
  // unnamed folder inside "groups".
  addUint(*talents, nullptr, 100);
  addUint(*talents, nullptr, 101);
  // The inner call makes the "groups" list and the outer one its first element.
  servlib::storage_folder_c* sub = addFolder(*addFolder(*g, "groups"));
  addStr(*sub, "name", "Inferno");
  servlib::storage_folder_c* leaf = addFolder(*addFolder(*sub, "groups"));
  addInt(*leaf, "req", 9);

  logic_char_class c;
  SFIArchive ar(rec);
  c.serialize(ar);
  EXPECT_EQ(c.parentId, 1u);
  EXPECT_EQ(c.sysName, "mage");
  // One "appearances" entry: the wrap-around reads it for both elements.
  for (const AppearenceData& a : c.appearances) {
    EXPECT_EQ(a.hairColor, 4);
    EXPECT_EQ(a.hairModel, 9);
    // The entry has no "skinColor", so the field must keep its zero.
    EXPECT_EQ(a.skinColor, 0);
  }
  ASSERT_EQ(c.startEquips.size(), 1u);
  EXPECT_EQ(c.startEquips[0].storageId, 0x01000002u);
  EXPECT_EQ(c.startEquips[0].itemId, 77);
  EXPECT_EQ(c.startEquips[0].sex, 1);
  ASSERT_EQ(c.talentTree.size(), 1u);
  const auto& fire = c.talentTree[0];
  EXPECT_EQ(fire.name, "Fire");
  EXPECT_EQ(fire.req, 2);
  EXPECT_EQ(fire.talentsMax, 5);
  EXPECT_EQ(fire.talents, (std::vector<std::uint32_t>{100, 101}));
  ASSERT_EQ(fire.groups.size(), 1u);
  EXPECT_EQ(fire.groups[0].name, "Inferno");
  ASSERT_EQ(fire.groups[0].groups.size(), 1u);
  EXPECT_EQ(fire.groups[0].groups[0].req, 9);

  // A class without "appearances" keeps two zeroed entries; an empty folder reads nothing.
  logic_char_class bare;
  servlib::storage_folder_c none;
  SFIArchive ar2(none);
  bare.serialize(ar2);
  EXPECT_EQ(bare.appearances[1].faceModel, 0);
  EXPECT_TRUE(bare.talentTree.empty());
}

TEST_F(LogicRecords, TalentTreeIsOneGroupInAnEditor) {
  logic_char_class c;
  RecordingArchive ed(refl::Archive::OUTPUT | refl::Archive::EDIT);
  c.serialize(ed);
  ASSERT_EQ(c.talentTree.size(), 1u);  // a class without groups gains one
  // The rows after this one must be the group's fields and nothing else, so the tree has to be the
  // last thing the class hands over. The archive notes the lists without entering them, so no
  // child group adds rows.
  auto at = std::find(ed.rows.begin(), ed.rows.end(), "struct talentTree | talentTree");
  ASSERT_NE(at, ed.rows.end());
  EXPECT_EQ(std::vector<std::string>(at + 1, ed.rows.end()),
            (std::vector<std::string>{"string name | ^>80>", "int req | ^>40>req", "int talentsMax | ^>40>max",
                                      "list talents | ^", "list groups | Children"}));
  // Reading in an editor must also end with one group: two of the three are dropped.
  c.talentTree.resize(3);
  RecordingArchive ed2(refl::Archive::INPUT | refl::Archive::EDIT);
  c.serialize(ed2);
  EXPECT_EQ(c.talentTree.size(), 1u);
}

TEST(LogicConfigRecord, ReadsTheThirteenKeysInOrder) {
  logic_config_record r;
  r.id = 9;
  RecordingArchive rec(refl::Archive::INPUT);
  r.serialize(rec);
  // The recording archive changes no value and has no row for the id, so the 0 in place of 9 comes
  // from serialize itself.
  EXPECT_EQ(r.id, 0u);
  EXPECT_EQ(rec.rows, (std::vector<std::string>{
                          "float LOOT_PICK_DISTANCE | lootPickDistance LOOT_PICK_DISTANCE",
                          "float DIALOG_DISTANCE | dialogDistance DIALOG_DISTANCE",
                          "float CASTLE_SIEGE_READY_PERIOD | siegeReadyPeriod CASTLE_SIEGE_READY_PERIOD",
                          "float STEALTH_VIEW_MAX_LEVEL_DIFF | stealthViewMaxLevelDiff STEALTH_VIEW_MAX_LEVEL_DIFF",
                          "float STEALTH_VIEW_MIN_RADIUS | stealthViewMinRadius STEALTH_VIEW_MIN_RADIUS",
                          "float STEALTH_VIEW_MAX_RADIUS | stealthViewMaxRadius STEALTH_VIEW_MAX_RADIUS",
                          "uint ABILITY_DASH_ID | abilityDashId ABILITY_DASH_ID",
                          "int ABILITY_DASH_DISABLE_ON_DAMAGE_TIME | abilityDashDisableOnDamageTime "
                          "ABILITY_DASH_DISABLE_ON_DAMAGE_TIME",
                          "uint DEFAULT_SHOP_NPC_ID | shopNpc DEFAULT_SHOP_NPC_ID",
                          "uint COST_MAIL_SEND | mailCost COST_MAIL_SEND",
                          "int MAX_EQUIP_UPGRADE_LEVEL | equipUpgradeLevelMax MAX_EQUIP_UPGRADE_LEVEL",
                          "int MAX_ACTIVE_QUESTS | activeQuestsMax MAX_ACTIVE_QUESTS",
                          "int MAX_ACTIVE_QUESTS_PREMIUM | activeQuestsMaxPremium MAX_ACTIVE_QUESTS_PREMIUM",
                      }));
}

TEST(LogicSubRecords, ListsThroughTheStorageArchive) {
  servlib::storage_folder_c root;
  servlib::storage_folder_c* pairs = addFolder(root, "slotPrice");
  // Out of order, with a negative key and a repeated one. After reading, the keys must be -1, 5,
  // 5.
  for (auto [k, v] : {std::pair{5, 10}, {-1, 20}, {5, 1}}) {
    servlib::storage_folder_c* e = addFolder(*pairs);
    addInt(*e, "first", k);
    addInt(*e, "second", v);
  }
  servlib::storage_folder_c* points = addFolder(root, "points");
  addInt(*points, nullptr, 3);  // not a folder: the element keeps its new values
  addFloat(*addFolder(*points), "y", 2.5f);
  std::vector<std::pair<int, int>> slots;
  std::vector<LogicLocationPoint> pts;
  SFIArchive ar(root);
  EXPECT_TRUE(serializeIdKeyedList(ar, slots, "slotPrice", nullptr));
  ar(pts, "points", "^points");
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0], std::pair(-1, 20));
  // Both entries with key 5 are kept. Their second values are not checked, so the test leaves the
  // order of equal keys open.
  EXPECT_EQ(slots[1].first, 5);
  EXPECT_EQ(slots[2].first, 5);
  ASSERT_EQ(pts.size(), 2u);
  // A new point has weight 1 and zero coordinates, and fields missing from its folder leave these
  // as they are.
  EXPECT_EQ(pts[0].weight, 1);
  EXPECT_EQ(pts[0].x, 0.0f);
  EXPECT_EQ(pts[1].x, 0.0f);
  EXPECT_EQ(pts[1].y, 2.5f);
  EXPECT_EQ(pts[1].weight, 1);

  // A write through an archive that cannot edit sorts too; an editor leaves the order.
  std::vector<std::pair<int, int>> list = {{3, 5}, {1, 9}, {-2, 2}};
  // The recording archive does not touch the list, so a change of order can come only from
  // serializeIdKeyedList.
  RecordingArchive ed(refl::Archive::OUTPUT | refl::Archive::EDIT);
  serializeIdKeyedList(ed, list, "slotPrice", nullptr);
  EXPECT_EQ(list.front(), std::pair(3, 5));
  RecordingArchive out(refl::Archive::OUTPUT);
  serializeIdKeyedList(out, list, "slotPrice", nullptr);
  EXPECT_EQ(list, (std::vector<std::pair<int, int>>{{-2, 2}, {1, 9}, {3, 5}}));
}

}  // namespace
