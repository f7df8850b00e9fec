/*
 * Checks how ability and buff records take their values from stored folders, and how the player's
 * class, rights, level and talents decide whether an ability can be used. A test builds a folder
 * tree in code and either passes it to load, which fills the tables that findAbility and findBuff
 * search, or reads one record directly through an SFIArchive. Schema and current player are shared
 * state: a formula read with no player gives 0, so the order of useSchema, load and withPlayer
 * matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/storage/sfi/sfi_archive.h"
#include "logic/records/abilities.h"
#include "logic/records/tests/record_fixture.h"
#include "logic/records/tests/recording_archive.h"

namespace {

using namespace logic_test;

// "Skill" of 35 positions, 25 and 5 formulas and 28 a formula the options replace;
// "Buff" of 19 positions with a talent formula at 5, then the properties read by name.
SchemaSpec skill(int count = 35) { return {"Skill", count, {{5, "7"}, {25, "1"}, {28, "100"}}}; }
// durationType 5 makes "Duration" a formula read from text, 3 a plain number. The formula at 5
// uses position 18, so A18 = 3 gives 30.
SchemaSpec buff(int durationType) {
  return {"Buff",
          19,
          {{5, "A18 * 10"}},
          {{"AtkElement", 3, "0"}, {"Duration", durationType, durationType == 5 ? "" : "0"}, {"Freq", 3, "0"}}};
}
// to_id picks the record that the following A00 is read from and adds nothing to the sum itself:
// with A00 = 42 in ability 7, ViaAbility is 42.
SchemaSpec character() {
  return {"Char",
          1,
          {},
          {{"ViaAbility", 5, "ability.to_id(7) + ability.A00"},
           {"ViaBuff", 5, "buff.to_id(4) + buff.A00"},
           {"ViaMissing", 5, "ability.to_id(8) + ability.A00"},
           {"Talent", 5, "talent_f(9)"}}};
}

servlib::storage_folder_c& addRecord(servlib::storage_folder_c& table, std::uint32_t id) {
  servlib::storage_folder_c* r = addFolder(table);
  addUint(*r, "id", id);
  return *r;
}

class AbilityRecords : public RecordsWithStorage {
 protected:
  void SetUp() override {
    RecordsWithStorage::SetUp();
    useSchema(positionalSchemaXml({character(), skill(), buff(5)}));
  }
  // Reads the value afresh, so a load between two calls shows in the second.
  float charValue(const char* name) { return player.charHandle.get(player.charHandle.vector->positionOf(name)); }
};

TEST_F(AbilityRecords, AbilityKeysAndCachedValuesWhileLoading) {
  servlib::storage_folder_c root;
  servlib::storage_folder_c& a = addRecord(*addFolder(root, "abilities"), 7);
  // 7.9 is cut to 7 in skillInt34. The 2 in A12 leaves skillFlag12 clear, while the 1 in A15 sets
  // skillFlag15, so a nonzero value alone does not set skillFlag12.
  for (auto [name, v] : {std::pair{"A34", 7.9f}, {"A15", 1.0f}, {"A12", 2.0f}, {"A10", 3.0f}}) addProp(a, name, v);
  addInt(a, "options", 6);
  addUint(a, "class", 1000);
  addInt(a, "enabled", 1);
  addStr(a, "errorMessage", "Cannot use");
  addInt(a, "portalKind", 1);
  addInt(a, "rememberPoint", 1);
  load(root);  // no player: the formulas at 5 and 25 read 0
  const logic_ability& r = *findAbility(7);
  EXPECT_EQ(r.skillInt34, 7);
  EXPECT_TRUE(r.skillFlag15);
  EXPECT_FALSE(r.skillFlag12);
  EXPECT_TRUE(r.skillIs3At10);
  EXPECT_FALSE(r.skillFlag25);
  EXPECT_EQ(r.skillInt5, 0);
  EXPECT_EQ(r.icon, "default.png");
  EXPECT_EQ(r.classId, 1000u);
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.errorMessage, u"Cannot use");
  EXPECT_EQ(r.portalKind, 1);
  EXPECT_TRUE(r.rememberPoint);
  // skillFlag25 was filled during the load, without a player; get evaluates the formula at 25 now
  // and gives 1.
  withPlayer();
  EXPECT_FLOAT_EQ(r.get(28), 6.0f);  // the options replaced the formula
  EXPECT_FLOAT_EQ(r.get(25), 1.0f);

  // A "Skill" of 28 positions has no place for the options.
  useSchema(positionalSchemaXml({character(), skill(28), buff(5)}));
  withPlayer();
  logic_ability small;
  SFIArchive ar(a);
  small.serialize(ar);
  EXPECT_EQ(small.vector->size(), 28u);
  // Positions run from 0 to 27 here, so the record's A34 has no place and the cached integer stays
  // 0.
  EXPECT_EQ(small.skillInt34, 0);
  EXPECT_EQ(small.skillInt5, 7);  // a player now: the formula gives its value

  // The comparison is exact in order, key and label, so a field added to or moved in serialize
  // needs the same change here. The cached skill values are not among the rows.
  RecordingArchive out(refl::Archive::OUTPUT);
  small.serialize(out);
  EXPECT_EQ(out.rows, (std::vector<std::string>{
                          "uint id | -", "wstring name | -", "uint class | class", "int abilityUser | abilityUser",
                          "wstring hint | hint", "string icon | &Icon", "int animation | animation",
                          "uint hitModel | hitModel", "uint hitModel2 | hitModel2", "uint bulletModel | bulletModel",
                          "uint aoeCursorModel | aoeCursorModel", "bool enabled | enabled", "uint talentId | talentId",
                          "int options | options", "uint useRights | useRights", "wstring errorMessage | errorMessage",
                          "int portalKind | portalKind", "bool rememberPoint | rememberPoint"}));
}

TEST_F(AbilityRecords, BuffPropertiesByNameAndStoredPositions) {
  for (int durationType : {5, 3}) {
    useSchema(positionalSchemaXml({character(), skill(), buff(durationType)}));
    withPlayer();
    servlib::storage_folder_c rec;
    addUint(rec, "id", 21);
    addInt(rec, "level", 4);
    addInt(rec, "kind", 2);
    addInt(rec, "options", -3);
    if (durationType == 5) {
      addStr(rec, "Duration", "2 * 3");
    } else {
      addFloat(rec, "Duration", 6.0f);
    }
    addFloat(rec, "Freq", 2.5f);
    addFloat(rec, "F4", 9.0f);  // not in the schema: read by no one
    logic_buff b;
    SFIArchive ar(rec);
    b.serialize(ar);
    EXPECT_FLOAT_EQ(b.get(b.vector->positionOf("Duration")), 6.0f) << durationType;
    EXPECT_FLOAT_EQ(b.get(b.vector->positionOf("Freq")), 2.5f);
    EXPECT_FLOAT_EQ(b.get(b.vector->positionOf("AtkElement")), 0.0f);
    // serialize also copies the record's own fields to fixed positions: id to 11, kind to 12,
    // level to 13 and options to 16, where -3 keeps its sign.
    for (auto [pos, v] : {std::pair{11, 21.0f}, {13, 4.0f}, {12, 2.0f}, {16, -3.0f}, {0, 0.0f}}) {
      EXPECT_FLOAT_EQ(b.get(pos), v) << pos;
    }
    EXPECT_EQ(b.level, 4);
    EXPECT_EQ(b.options, -3);
  }
}

TEST_F(AbilityRecords, CanUseAbilityNow) {
  servlib::storage_folder_c root;
  servlib::storage_folder_c* classes = addFolder(root, "char_class");
  addClassRecord(*classes, 2, 0);
  addClassRecord(*classes, 3, 2);
  load(root);
  player.rightsValue = 3;
  player.talentLevel(9) = 1;
  // The player holds rights bits 0 and 1, so useRights 4 (bit 2) fails, 1 passes and 0 asks for
  // nothing. Class 3 also passes through its parent 2. Having the ability's talent overrides a
  // foreign class and a clear enabled flag. In the last row class 0 equals the root class's parent
  // id and still must not match.
  struct Case {
    const char* what;
    std::uint32_t classId;
    bool enabled;
    std::uint32_t talentId;
    std::uint32_t useRights;
    std::uint32_t playerClass;
    bool usable;
  } cases[] = {
      {"every class", 1000, true, 0, 0, 3, true},
      {"rights 4 against 3", 3, true, 0, 4, 3, false},
      {"a shared right", 3, true, 0, 1, 3, true},
      {"own class", 3, true, 0, 0, 3, true},
      {"parent class", 2, true, 0, 0, 3, true},
      {"another class", 5, true, 0, 0, 3, false},
      {"another class with the talent", 5, true, 9, 0, 3, true},
      {"enabled clear, no talent", 1000, false, 0, 0, 3, false},
      {"enabled clear, the talent", 1000, false, 9, 0, 3, true},
      {"enabled clear, a talent the player lacks", 3, false, 8, 0, 3, false},
      {"class 0 for a root class", 0, true, 0, 0, 2, false},
  };
  withPlayer();
  for (const Case& c : cases) {
    logic_ability a;
    a.classId = c.classId;
    a.enabled = c.enabled;
    a.talentId = c.talentId;
    a.useRights = c.useRights;
    player.classIdValue = c.playerClass;
    EXPECT_EQ(CanUseAbilityNow(a), c.usable) << c.what;
  }
  setCurrentLogicPlayer(nullptr);
  logic_ability any;
  any.classId = 1000;
  any.enabled = true;
  EXPECT_FALSE(CanUseAbilityNow(any));
}

TEST_F(AbilityRecords, RightsAndLevels) {
  EXPECT_FALSE(playerHasRights(~0u, ~0u));  // no player
  EXPECT_FALSE(meetsLevelRequirement(logic_ability()));
  withPlayer();
  // The arguments of playerHasRights are the low and high halves of these 64 bits: bit 40 is bit 8
  // of the high half (40 - 32). The pair 1, 1 asks for bits 0 and 32, and neither is held.
  player.rightsValue = (std::uint64_t(1) << 40) | 2;
  EXPECT_TRUE(playerHasRights(2, 0));
  EXPECT_TRUE(playerHasRights(0, 1u << 8));
  EXPECT_FALSE(playerHasRights(1, 1));

  logic_ability a;
  // Position 26 holds the required level, truncated before the comparison: 10.7 lets level 10 pass
  // and stops 9.
  setValueAt(*a.vector, 26, 10.7f);
  for (auto [level, meets] : {std::pair{10, true}, {9, false}, {11, true}}) {
    player.setLevel(std::int16_t(level));
    EXPECT_EQ(meetsLevelRequirement(a), meets) << level;
  }
}

TEST_F(AbilityRecords, FormulasReadTheLoadedRecords) {
  withPlayer();
  EXPECT_FLOAT_EQ(charValue("ViaAbility"), 0.0f);  // empty tables: nothing bound
  servlib::storage_folder_c root;
  servlib::storage_folder_c* abilities = addFolder(root, "abilities");
  addProp(addRecord(*abilities, 7), "A00", 42.0f);
  addProp(addRecord(*abilities, 3), "A00", 5.0f);
  servlib::storage_folder_c* buffs = addFolder(root, "buffs");
  addProp(addRecord(*buffs, 4), "A00", 8.0f);
  addRecord(*buffs, 9);
  load(root);
  EXPECT_FLOAT_EQ(charValue("ViaAbility"), 42.0f);
  EXPECT_FLOAT_EQ(charValue("ViaMissing"), 5.0f);  // the first record by id
  EXPECT_FLOAT_EQ(charValue("ViaBuff"), 8.0f);
  // talent_f(9) evaluates the formula of buff 9, A18 * 10, with this level as A18: 3 gives 30.
  // Position 18 of the buff still holds the 3 afterwards.
  player.talentLevel(9) = 3;
  EXPECT_FLOAT_EQ(charValue("Talent"), 30.0f);
  EXPECT_FLOAT_EQ(findBuff(9)->get(18), 3.0f);
}

}  // namespace
