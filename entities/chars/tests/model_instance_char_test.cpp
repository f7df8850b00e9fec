#include "entities/chars/model_instance_char.h"
#include "entities/chars/preview_character.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/dynamic/tests/entity_fixture.h"
#include "entities/objects/model_instance_item.h"
#include "interface/core/tests/device_scope.h"
#include "interface/core/tests/loose_files.h"
#include "interface/core/tests/sample_data.h"
#include "interface/core/ui.h"
#include "interface/skin/picture_box.h"
#include "interface/text/markup.h"
#include "logic/records/items.h"
#include "logic/records/tests/record_fixture.h"
#include "models/attach/attachment.h"
#include "models/params/model_prm.h"
#include "models/store/model.h"
#include "models/store/tests/code_store.h"
#include "models/store/tests/store_fixture.h"
#include "net/link/message_ids.h"
#include "net/session/frame_time.h"
#include "platform/fs.h"
#include "platform/tests/scoped_restore.h"
#include "render/device/render_device.h"

namespace {

using session_test::Bytes;
using Char = model_instance_char_c;

// Characters spawned through the session with the entities' own kinds port, over a
// class table made in code: class 1 and class 5 (whose parent is 1), both sharing one
// value vector of 133 numbers with a formula at 7, a reference at 70 and a list at 26.
class CharTest : public entity_test::EntityTest {
 protected:
  void SetUp() override {
    EntityTest::SetUp();
    setEntitiesPort(&realKinds);
    saved_ = prm();
    Prm& p = prm();
    p.hairColors.assign(2, {});
    p.skinColors.assign(3, {});
    p.faceModels[1] = {11, 12};
    p.hairModels[1] = {21, 22};
    p.charNameColors[0] = Color4f(1, 1, 1, 1);
    p.charNameColors[1] = Color4f(0, 1, 0, 1);
    p.charNameColors[2] = Color4f(1, 0, 0, 1);
    nodes.resize(Char::kValueCount);
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].type = kNodeNumber;
    nodes[7].type = kNodeFormula;
    nodes[26].type = kNodeList;
    nodes[70].type = kNodeReference;
    nodes[30].type = kNodeObject;
    classValues = std::make_shared<SchemaVector>();
    classValues->entries.resize(Char::kValueCount);
    for (std::size_t i = 0; i < nodes.size(); ++i) classValues->entries[i].descriptor = &nodes[i];
    classValues->entries[3].value = 2.5f;  // a default that becomes the part's floor
    addClass(1, 1);
    addClass(5, 1);
    addClass(13, 13);
  }
  void TearDown() override {
    prm().hairColors = saved_.hairColors;
    prm().skinColors = saved_.skinColors;
    for (int s = 0; s < 2; ++s) {
      prm().faceModels[s] = saved_.faceModels[s];
      prm().hairModels[s] = saved_.hairModels[s];
    }
    for (int i = 0; i < 3; ++i) prm().charNameColors[i] = saved_.charNameColors[i];
    for (auto& map : prm().charStringMaps) map.entries.clear();
    EntityTest::TearDown();
  }

  void addClass(std::uint32_t id, std::uint32_t parent) {
    auto* record = new logic_char_class;
    record->id = id;
    record->parentId = parent;
    record->vector = classValues;
    logic.table(kTableCharClass).append(record);
  }
  logic_ability& addAbility(std::uint32_t id, std::int32_t options) {
    auto* record = new logic_ability;
    record->id = id;
    record->options = options;
    logic.table(kTableAbilities).append(record);
    return *record;
  }
  // An equipment record of the weapon type with its class's speeds.
  LogicEquip* weapon(std::int32_t type, float speed, float dual) {
    auto cls = std::make_unique<logic_item_class>();
    cls->atkSpeed = speed;
    cls->atkSpeedDual = dual;
    auto equip = std::make_unique<LogicEquip>();
    equip->weaponType = type;
    equip->itemClass = cls.get();
    classes_.push_back(std::move(cls));
    equips_.push_back(std::move(equip));
    return equips_.back().get();
  }

  // The 29-field record of a character (the session's own trailer after it).
  static Bytes record(std::uint32_t id, std::uint16_t classId, std::uint8_t rank, std::u16string_view name,
                      std::u16string_view guild, std::uint8_t mobile = 1, std::int32_t mountItem = 0) {
    Bytes b;
    b.u32(id).u16(classId).i16(33).u8(1).u8(1).u8(rank).wstr(name).i32(50).i32(20).u32(2);
    b.f32(3).f32(4).u8(0).f32(0.5f).u8(1).u8(mobile).u8(1).u8(mountItem != 0).u8(0);
    b.i32(7).i32(-2).i32(99).i32(22);     // appearance: colours out of range, an unknown face
    b.i32(0).i32(-5).f32(4.5f);           // maximum health and skill points below 1
    b.u16(mountItem ? 3 : 2);             // equipment: slots 3 and 4 (and the mount's 17)
    b.u32(makeStorageId(IS_EQUIP, 0, 3)).i32(3001).i16(1).u32(0).u16(1).u32(1993);
    b.u32(makeStorageId(IS_EQUIP, 0, 4)).i32(3002).i16(1).u32(0).u16(0);
    if (mountItem) b.u32(makeStorageId(IS_EQUIP, 0, 17)).i32(mountItem).i16(1).u32(0).u16(0);
    b.u64(1).i32(7).i32(44).wstr(guild);  // guild rights, value, id, name
    b.u8(0).wstr(u"").u32(0);             // no banner
    b.i16(0);                             // no buffs
    return b;
  }
  Char* spawnChar(std::uint32_t id, std::uint16_t classId = 5, std::uint8_t rank = 1,
                  std::u16string_view name = u"Bob", std::u16string_view guild = u"", std::int32_t mountItem = 0) {
    Bytes b;
    b.u8(8);
    const Bytes r = record(id, classId, rank, name, guild, 1, mountItem);
    b.b.insert(b.b.end(), r.b.begin(), r.b.end());
    b.u8(0).u32(2);  // the session's trailer: a skipped byte and the relation word
    receive(SA_INSERT_INTER_PC, b.b);
    client->receiveQuant();
    return dynamic_cast<Char*>(place.findObject(id));
  }
  // A frame of a made-up id for the entity's own readers.
  static std::vector<std::uint8_t> frame(std::uint16_t id, const Bytes& payload) {
    return session_test::framed(id, payload.b);
  }

  EntityKindsPort realKinds;
  std::vector<SchemaNode> nodes;
  std::shared_ptr<SchemaVector> classValues;

 private:
  Prm saved_;
  std::vector<std::unique_ptr<logic_item_class>> classes_;
  std::vector<std::unique_ptr<LogicEquip>> equips_;
};

TEST_F(CharTest, ConstructionStartsFromTheDefaults) {
  Char e(1);
  EXPECT_EQ(e.kindMask, 0x44u);
  EXPECT_EQ(e.sex, 1);
  ASSERT_NE(e.charClass, nullptr);
  EXPECT_EQ(e.charClass->id, 1u);  // class 0 is the table's first
  EXPECT_EQ(e.partsReady, 1);
  EXPECT_EQ(e.weaponsHiddenUntil, -1);
  EXPECT_EQ(e.scaleValue, 1.0f);
  EXPECT_EQ(e.values, nullptr);
  EXPECT_TRUE(e.items.empty());
  for (const Char::CharPartSlot& part : e.parts) EXPECT_EQ(part.owner, nullptr);
  for (const Char::CharValuePart& part : e.valueParts) {
    EXPECT_EQ(part.components[0] + part.components[1] + part.components[2], 0.0f);
    EXPECT_EQ(part.floor, -3.4028235e38f);
  }
  EXPECT_EQ(e.infoPanelName(), "charInfo");
}

TEST_F(CharTest, SpawnReadsTheWholeRecordThroughTheSession) {
  Char* e = spawnChar(900, 5, 1, u"Bob<img=x>", u"Guild<b>");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->serverId(), 900u);
  EXPECT_EQ(e->charClass->id, 5u);
  EXPECT_EQ(e->level_, 33);
  EXPECT_EQ(e->sex, 1);
  EXPECT_EQ(e->lookFlags, 1);
  EXPECT_EQ(e->rank, 1);
  EXPECT_EQ(e->name_, u"Bob<img=x>");
  EXPECT_EQ(e->hp, 50);
  EXPECT_EQ(e->sp, 20);
  EXPECT_EQ(e->relationFlags, 2u);
  EXPECT_FLOAT_EQ(e->position.x, 3);
  EXPECT_FLOAT_EQ(e->position.y, 4);
  EXPECT_EQ(e->stateFlags_ & 7, 7);
  EXPECT_TRUE(e->controlFlags & Char::kControlCombat);
  // Colours clamped into their lists, the unknown face replaced by the list's first.
  EXPECT_EQ(e->appearance.hairColor, 1);
  EXPECT_EQ(e->appearance.skinColor, 0);
  EXPECT_EQ(e->appearance.faceModel, 11);
  EXPECT_EQ(e->appearance.hairModel, 22);
  EXPECT_EQ(e->maxHp, 1);
  EXPECT_EQ(e->maxSp, 1);
  EXPECT_FLOAT_EQ(e->moveSpeed, 4.5f);
  // The equipment under its slots, with its cards.
  ASSERT_EQ(e->items.size(), 2u);
  const ItemRecord* armour = e->items.find(makeStorageId(IS_EQUIP, 0, 3));
  ASSERT_NE(armour, nullptr);
  EXPECT_EQ(armour->typeId, 3001);
  EXPECT_EQ(armour->cards, std::vector<std::uint32_t>{1993});
  EXPECT_EQ(e->guildRights, 1u);
  EXPECT_EQ(e->guildValue, 7);
  EXPECT_EQ(e->guildId, 44);
  EXPECT_EQ(e->guildName, u"Guild<b>");
  // A private copy of the class's values, the floors from their defaults.
  ASSERT_NE(e->values, nullptr);
  EXPECT_NE(e->values, classValues);
  EXPECT_EQ(e->valueParts[3].floor, 2.5f);
  EXPECT_EQ(e->valueParts[4].floor, 0.0f);
  // First spawn: the state value of another character; the parts were built.
  EXPECT_EQ(e->logic_.get(8), 4);
  EXPECT_EQ(e->parts[PT_HEAD].owner, e);
  // The label: the rank icon, the name and the guild shown literally, the party colour.
  ASSERT_TRUE(e->label);
  EXPECT_EQ(e->label->text,
            u"<img=ui/icons/iface/icon_gm.png> " + EscapeMarkup(u"Bob<img=x>") + u", " + EscapeMarkup(u"Guild<b>"));
  EXPECT_EQ(e->label->colour.g, 1.0f);
  EXPECT_EQ(e->label->colour.r, 0.0f);

  // A later spawn of the same object, which the earlier record left without the mobile
  // bit, refreshes the look instead; one with the bit builds it again.
  std::int32_t looks = 0;
  for (std::uint8_t mobile : {0, 1}) {
    looks = e->lookCounter;
    e->parts[PT_HEAD].owner = nullptr;  // a rebuild would give it back
    const std::vector<std::uint8_t> again = frame(SA_INSERT_INTER_PC, record(900, 5, 1, u"Bob", u"", mobile));
    PacketReader reader(again.data(), again.size());
    e->readSpawn(reader);
    EXPECT_FALSE(reader.failed());
    EXPECT_TRUE(reader.atEnd());
  }
  EXPECT_EQ(e->lookCounter, looks + 1);
  EXPECT_EQ(e->parts[PT_HEAD].owner, nullptr);
}

// Value 26 of the character's own values reaches its buff list when it is a list; the class's
// values and the values a later spawn replaced do not.
TEST_F(CharTest, TheBuffListHangsOnTheListValueOfTheOwnValues) {
  Char* e = spawnChar(902);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->values, nullptr);
  EXPECT_EQ(e->values->entries[26].list, &e->buffs);
  EXPECT_EQ(classValues->entries[26].list, nullptr);

  const std::shared_ptr<SchemaVector> before = e->values;
  const std::vector<std::uint8_t> again = frame(SA_INSERT_INTER_PC, record(902, 5, 1, u"Bob", u""));
  PacketReader reader(again.data(), again.size());
  e->readSpawn(reader);
  ASSERT_NE(e->values, before);
  EXPECT_EQ(e->values->entries[26].list, &e->buffs);
  EXPECT_EQ(before->entries[26].list, nullptr);

  // A class whose value 26 is a plain number gets no list.
  nodes[26].type = kNodeNumber;
  Char* plain = spawnChar(903);
  nodes[26].type = kNodeList;
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->values->entries[26].list, nullptr);
}

TEST_F(CharTest, ARecordCutShortLeavesNoCharacter) {
  const Bytes whole = record(901, 5, 0, u"Bob", u"");
  for (std::size_t cut : {std::size_t(10), whole.b.size() / 2, whole.b.size() - 20}) {
    Bytes b;
    b.u8(8);
    b.b.insert(b.b.end(), whole.b.begin(), whole.b.begin() + static_cast<std::ptrdiff_t>(cut));
    receive(SA_INSERT_INTER_PC, b.b);
    client->receiveQuant();
    EXPECT_EQ(place.findObject(901), nullptr) << cut;
  }
}

TEST_F(CharTest, TheGuildUpdateRenewsTheLabelAndACutRecordChangesNothing) {
  Char* e = spawnChar(911, 5, 0, u"Ann", u"");
  ASSERT_NE(e, nullptr);
  Bytes guild;
  guild.u32(911).u64(0x101).i32(3).i32(77).wstr(u"Wardens");
  receive(SA_GUILD_UPDATE, guild.b);
  client->receiveQuant();
  EXPECT_EQ(e->guildRights, 0x101u);
  EXPECT_EQ(e->guildValue, 3);
  EXPECT_EQ(e->guildId, 77);
  EXPECT_EQ(e->label->text, u"Ann, Wardens");
  const std::vector<std::uint8_t> cut = frame(SA_GUILD_UPDATE, Bytes().u64(1).i32(1));
  PacketReader reader(cut.data(), cut.size());
  e->readGuild(reader);
  EXPECT_EQ(e->guildId, 77);
  EXPECT_EQ(e->guildName, u"Wardens");
}

TEST_F(CharTest, LabelsCarryTheRankIconAndTheRelationColour) {
  struct Case {
    std::uint8_t rank;
    std::uint32_t relation;
    std::u16string_view prefix;
    float r, g;
  };
  const Case cases[] = {
      {0, 0, u"", 1, 1},
      {1, 2, u"<img=ui/icons/iface/icon_gm.png> ", 0, 1},
      {2, 8, u"<img=ui/icons/iface/icon_ga.png> ", 1, 0},
      {3, 10, u"<img=ui/icons/iface/icon_lumbrith.png> ", 1, 0},
      {9, 0, u"", 1, 1},  // no icon for an unknown rank
  };
  for (const Case& c : cases) {
    Char e(0);
    e.rank = c.rank;
    e.relationFlags = c.relation;
    e.guildName = u"Order";
    e.setLabel(u"Ann");
    ASSERT_TRUE(e.label);
    EXPECT_EQ(e.label->text, std::u16string(c.prefix) + u"Ann, Order") << int(c.rank);
    EXPECT_EQ(e.label->colour.r, c.r) << int(c.rank);
    EXPECT_EQ(e.label->colour.g, c.g) << int(c.rank);
    e.guildName.clear();
    e.setLabel(u"Ann");  // an existing label takes the new text
    EXPECT_EQ(e.label->text, std::u16string(c.prefix) + u"Ann");
  }
}

TEST_F(CharTest, InfoValuesComeFromTheClassMapThenTheParentsAndOnlyForKnownClasses) {
  Prm& p = prm();
  p.charStringMaps[0].entries.push_back({u"role", {u"Fighter"}});
  p.charStringMaps[0].entries.push_back({u"weapon", {u"Sword"}});
  p.charStringMaps[4].entries.push_back({u"role", {u"Knight"}});
  for (auto& map : p.charStringMaps) map.sort();
  struct Case {
    std::uint32_t classId;
    std::string key;
    bool found;
    std::u16string text;
  };
  const Case cases[] = {
      {5, "role", true, u"Knight"},                            // the class's own
      {5, "weapon", true, u"Sword"},                           // the parent's
      {1, "role", true, u"Fighter"},
      {5, "ApIcon", true, u"<img=ui/icons/iface/ap1.png>"},    // the parent's id
      {1, "ApIcon", true, u"<img=ui/icons/iface/ap1.png>"},
      {13, "ApIcon", true, u"<img=ui/icons/iface/ap13.png>"},  // no map for 13
      {13, "role", false, u""},
      {5, "none", false, u""},
  };
  for (const Case& c : cases) {
    Char e(0);
    e.setCharClass(c.classId);
    std::u16string text;
    EXPECT_EQ(e.infoValue(c.key, text), c.found) << c.classId << " " << c.key;
    EXPECT_EQ(text, c.text) << c.classId << " " << c.key;
  }
}

TEST_F(CharTest, CastSpeedFollowsTheWeapons) {
  addAbility(1, 0);
  addAbility(2, Char::kAbilityWeaponSpeed);
  LogicEquip* sword = weapon(3, 1.5f, 3.0f);
  LogicEquip* fist = weapon(1, 1.5f, 3.0f);
  LogicEquip* pistol = weapon(15, 1.0f, 2.0f);
  LogicEquip* shield = weapon(17, 0, 0);
  LogicEquip* dagger = weapon(4, 0, 0);
  struct Case {
    std::uint32_t ability;
    float seconds;
    LogicEquip* right;
    LogicEquip* left;
    float speed;
  };
  const Case cases[] = {
      {1, 2, sword, nullptr, 1.0f},      // the ability lacks the weapon-speed flag
      {2, 0, sword, nullptr, 1.0f},      // no time
      {2, 2, nullptr, nullptr, 0.35f},   // no weapon: 0.7 / s
      {2, 2, sword, nullptr, 0.75f},     // the class's speed
      {2, 2, sword, shield, 0.75f},      // a shield is no second weapon
      {2, 2, sword, dagger, 1.5f},       // dual speed
      {2, 2, fist, nullptr, 1.5f},       // fists twice
      {2, 2, pistol, pistol, 2.0f},      // pistols twice, dual
  };
  for (const Case& c : cases) {
    Char e(0);
    e.rightWeapon = c.right;
    e.leftWeapon = c.left;
    EXPECT_FLOAT_EQ(e.castSpeed(c.ability, c.seconds), c.speed) << c.ability << " " << c.seconds;
    EXPECT_FLOAT_EQ(e.actionAnimSpeed(c.ability, c.seconds), c.speed);
  }
}

TEST_F(CharTest, CastsHideTheWeaponsAndLockMovementForCombatTwo) {
  addAbility(1, 0);
  addAbility(2, Char::kAbilityHideWeapons);
  LogicEquip* bow = weapon(12, 1, 1);
  bow->combat = 2;
  Char e(0);
  e.startCast(1, 2.0f);
  EXPECT_EQ(e.weaponsHiddenUntil, -1);
  e.startCast(2, 2.0f);
  EXPECT_EQ(e.weaponsHiddenUntil, Client::now() + 2100);
  e.startCast(2, 0.0f);  // shown at once: the pending time becomes now
  EXPECT_EQ(e.weaponsHiddenUntil, Client::now());
  e.rightWeapon = bow;
  e.startCast(1, 3.0f);
  EXPECT_EQ(e.moveLockEnd, DelayToDueTime(3.0f));
}

TEST_F(CharTest, ChannelsHideTheWeaponsUnlessTheAbilityKeepsThem) {
  addAbility(1, 0);
  addAbility(2, Char::kAbilityKeepWeapons);
  addAbility(3, Char::kAbilityKeepWeapons | Char::kAbilityHideWeapons);
  struct Case {
    std::uint32_t ability;
    bool hidden;
  };
  for (const Case c : {Case{1, true}, Case{2, false}, Case{3, true}}) {
    Char e(0);
    e.startChannel(c.ability, 1.0f);
    EXPECT_EQ(e.weaponsHiddenUntil != -1, c.hidden) << c.ability;
  }
}

TEST_F(CharTest, AValueListUpdatesOnlyTheValuesItCarries) {
  Char* e = spawnChar(902);
  ASSERT_NE(e, nullptr);
  e->valueParts[3].floor = 9.0f;  // the floor wins over a smaller sum
  const std::vector<std::uint8_t> bytes =
      frame(1, Bytes().u16(4).f32(1).f32(2).f32(3).f32(4).f32(0).f32(0).f32(5).f32(6).f32(7).f32(1).f32(1).f32(1));
  PacketReader reader(bytes.data(), bytes.size());
  e->readValueList(reader);
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(e->values->entries[0].value, 6.0f);
  EXPECT_EQ(e->values->entries[1].value, 4.0f);
  EXPECT_EQ(e->values->entries[3].value, 9.0f);
  EXPECT_EQ(e->values->entries[4].value, 0.0f);  // beyond the list
  EXPECT_EQ(e->valueParts[2].components[1], 6.0f);
  EXPECT_EQ(e->valueParts[4].components[0], 0.0f);
}

TEST_F(CharTest, AnOversizedValueListIsReadToItsEndOrTheFrames) {
  Char* e = spawnChar(903);
  ASSERT_NE(e, nullptr);
  // 140 whole records: those past the 133 parts are read and passed over.
  Bytes whole;
  whole.u16(140);
  for (int i = 0; i < 140; ++i) whole.f32(1).f32(0).f32(0);
  whole.u32(0xABCD);
  std::vector<std::uint8_t> bytes = frame(1, whole);
  PacketReader reader(bytes.data(), bytes.size());
  e->readValueList(reader);
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(reader.getU32(), 0xABCDu);  // the reader stands after the list
  EXPECT_EQ(e->values->entries[132].value, 1.0f);
  // A count far beyond the frame: the records there are applied, the rest never read.
  bytes = frame(1, Bytes().u16(60000).f32(2).f32(0).f32(0).f32(3).f32(0));
  PacketReader cut(bytes.data(), bytes.size());
  e->readValueList(cut);
  EXPECT_EQ(e->values->entries[0].value, 2.0f);
  EXPECT_EQ(e->values->entries[1].value, 1.0f);  // its record was cut short
}

TEST_F(CharTest, ValuesWithEffectsOfTheirOwn) {
  struct Case {
    std::int32_t index;
    float v;
    std::function<void(Char&)> check;
  };
  const Case cases[] = {
      {12, 2.5f, [](Char& e) { EXPECT_EQ(e.value12, 2.5f); }},
      {40, 1.25f, [](Char& e) { EXPECT_EQ(e.scaleValue, 1.25f); }},
      {60, 1, [](Char& e) { EXPECT_TRUE(e.stateFlags_ & Char::kStateValue60); }},
      {72, 77.9f, [](Char& e) { EXPECT_EQ(e.hp, 77); }},
      {73, 40, [](Char& e) { EXPECT_EQ(e.maxHp, 40); }},
      {73, -4, [](Char& e) { EXPECT_EQ(e.maxHp, 1); }},  // at least 1
      {80, 1, [](Char& e) {
         EXPECT_TRUE(e.motionFlags & Char::kMotionRestPose);
         EXPECT_EQ(e.logic_.get(7), 10);
         EXPECT_NE(e.weaponsHiddenUntil, -1);
       }},
      {90, 41, [](Char& e) { EXPECT_EQ(e.level_, 41); }},
      {113, 12, [](Char& e) { EXPECT_EQ(e.sp, 12); }},
      {114, 30, [](Char& e) { EXPECT_EQ(e.maxSp, 30); }},
      {114, 0, [](Char& e) { EXPECT_EQ(e.maxSp, 1); }},
      {200, 5, [](Char& e) { EXPECT_EQ(e.values->entries[0].value, 0.0f); }},  // no such value
  };
  for (const Case& c : cases) {
    Char* e = spawnChar(904);
    ASSERT_NE(e, nullptr);
    if (c.index >= 0 && c.index < static_cast<std::int32_t>(Char::kValueCount)) {
      e->valueParts[static_cast<std::size_t>(c.index)].components[0] = c.v;
      e->valueParts[static_cast<std::size_t>(c.index)].floor = -INFINITY;
      e->applyValue(c.index, false);
      EXPECT_EQ(e->values->entries[static_cast<std::size_t>(c.index)].value, c.v) << c.index;
    } else {
      e->applyValue(c.index, true);
    }
    c.check(*e);
    e->destroy();
    place.objects.erase(904);
  }
}

TEST_F(CharTest, AValueBeyondTheSchemaValuesKeepsOnlyItsEffect) {
  Char e(0);
  e.values = std::make_shared<SchemaVector>();
  e.values->entries.resize(20);
  e.valueParts[90].components[0] = 7;
  e.applyValue(90, false);
  EXPECT_EQ(e.level_, 7);
  EXPECT_EQ(e.values->size(), 20u);
}

TEST_F(CharTest, ValueSixtyStopsTheMovement) {
  Char* e = spawnChar(905);
  ASSERT_NE(e, nullptr);
  e->moveTimeLeft = 2.0f;
  e->velocity = {1, 1};
  e->valueParts[60].components[0] = 1;
  e->applyValue(60, true);
  EXPECT_EQ(e->moveTimeLeft, 0.0f);
}

TEST_F(CharTest, LevelWithNotificationAnnouncesItselfAndAListDoesNot) {
  windows.kinds["abilities"] = IS_ABILITY;
  GameWindowArgs args;
  args.name = "abilities";
  Form* abilities = windows.create(GameWindow::Message, args);
  ui().root.appendChild(abilities);
  client->held[kHeldStorage + IS_ABILITY] = abilities;
  Char* e = spawnChar(906);
  ASSERT_NE(e, nullptr);
  // In a list: the level only.
  std::vector<std::uint8_t> bytes = frame(1, [] {
    Bytes b;
    b.u16(91);
    for (int i = 0; i < 91; ++i) b.f32(i == 90 ? 12.0f : 0.0f).f32(0).f32(0);
    return b;
  }());
  PacketReader reader(bytes.data(), bytes.size());
  e->readValueList(reader);
  EXPECT_EQ(e->level_, 12);
  EXPECT_TRUE(windows.rows.empty());
  EXPECT_EQ(std::count(windows.log.begin(), windows.log.end(), "refill:abilities"), 0);
  // With notification: the message window's row and one refill of the abilities window.
  e->valueParts[90].components[0] = 13;
  e->applyValue(90, true);
  EXPECT_EQ(e->level_, 13);
  EXPECT_EQ(windows.rows, std::vector<std::u16string>{u"Новый уровень!"});
  EXPECT_EQ(std::count(windows.log.begin(), windows.log.end(), "refill:abilities"), 1);
}

TEST_F(CharTest, ValueTargetRotatesItsBitsAndTakesTheEntity) {
  Char* other = spawnChar(0x40000001u);
  Char* e = spawnChar(907);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(e, nullptr);
  // The id's bits rotated right by one travel in the float.
  const std::uint32_t bits = (0x40000001u >> 1) | (0x40000001u << 31);
  float v;
  std::memcpy(&v, &bits, 4);
  e->valueParts[105].components[0] = v;
  e->valueParts[105].floor = -INFINITY;
  e->applyValue(105, true);
  EXPECT_EQ(static_cast<std::uint32_t>(e->valueTarget), 0x40000001u);
  EXPECT_EQ(e->targetEntity(), other);
}

TEST_F(CharTest, FormulaValuesSumTheirListenersAndANegativeFactorStartsAnew) {
  Char* e = spawnChar(908);
  ASSERT_NE(e, nullptr);
  SchemaEntry& formula = e->values->entries[7];
  // Another contribution joined first: addend 10, factor 2.
  SchemaModifier first;
  first.addend = 10;
  first.factor = 2;
  linkSchemaModifier(formula, first);
  e->valueParts[7].components[0] = 100;  // the base component is not the part's addend
  e->valueParts[7].components[1] = 3;
  e->valueParts[7].components[2] = 4;
  e->applyValue(7, false);
  EXPECT_EQ(formula.mods.add, 17.0f);
  EXPECT_EQ(formula.mods.mul, 2.0f);
  EXPECT_EQ(formula.value, 0.0f);  // a formula takes no value
  // Applied again: the part is in the list once.
  e->applyValue(7, false);
  EXPECT_EQ(formula.mods.add, 17.0f);
  // A negative factor after the first resets the sum to its addend.
  SchemaModifier reset;
  reset.addend = 1;
  reset.factor = -1;
  linkSchemaModifier(formula, reset);
  e->applyValue(7, false);  // the part moves behind it
  EXPECT_EQ(formula.mods.add, 8.0f);
  EXPECT_EQ(formula.mods.mul, 1.0f);
  unlinkSchemaModifier(first);
  unlinkSchemaModifier(reset);
  // Object and list values take nothing.
  e->valueParts[30].components[0] = 5;
  e->applyValue(30, false);
  EXPECT_EQ(e->values->entries[30].value, 0.0f);
}

TEST_F(CharTest, TheLookRefreshPointsLinkedValuesAtTheWornItems) {
  auto* emptySlot = new logic_item;
  emptySlot->id = 171;
  emptySlot->body = new LogicEquip;
  emptySlot->body->vector = std::make_shared<SchemaVector>();
  logic.table(kTableItems).append(emptySlot);
  Char* e = spawnChar(909);
  ASSERT_NE(e, nullptr);
  e->setEquipmentModel(0);
  EXPECT_EQ(e->values->entries[70].referenced, emptySlot->body->vector);
  ItemRecord& helmet = e->items.lookup(makeStorageId(IS_EQUIP, 0, 1));
  helmet.typeId = 4000;
  helmet.vector = std::make_shared<SchemaVector>();
  const std::int32_t before = e->lookCounter;
  e->setEquipmentModel(0);
  EXPECT_EQ(e->values->entries[70].referenced, helmet.vector);
  EXPECT_EQ(e->lookCounter, before + 1);
  // The weapons' state values; the elements of slots 4 and 5.
  EXPECT_EQ(e->logic_.get(5), 0);
  EXPECT_EQ(e->logic_.get(6), 0);
  EXPECT_EQ(e->logic_.get(11), kNeutralElement);  // slot 4's item has no element card
  // Records without values take the element of their element card.
  e->items.find(makeStorageId(IS_EQUIP, 0, 4))->vector.reset();
  e->items.find(makeStorageId(IS_EQUIP, 0, 4))->cards = {1994};
  e->items.lookup(makeStorageId(IS_EQUIP, 0, 5)).cards = {1992};
  e->setEquipmentModel(0);
  EXPECT_EQ(e->logic_.get(11), 1);
  EXPECT_EQ(e->logic_.get(12), 3);
}

TEST_F(CharTest, ItemQuestions) {
  Char e(0);
  auto* sword = new logic_item;
  sword->id = 3002;
  sword->body = new LogicEquip;
  auto* potion = new logic_item;
  potion->id = 3003;
  potion->body = new LogicItem;
  logic.table(kTableItems).append(sword);
  logic.table(kTableItems).append(potion);
  e.items.lookup(makeStorageId(IS_EQUIP, 0, 4)).typeId = 3002;
  e.items.lookup(makeStorageId(IS_BAG, 0, 0)).typeId = 3003;
  e.items.lookup(makeStorageId(IS_BAG, 0, 1));
  e.items.lookup(makeStorageId(IS_ABILITY, 0, 1)).typeId = 3003;
  EXPECT_TRUE(e.hasItem(3002));
  EXPECT_FALSE(e.hasItem(3003));  // only equipment counts
  EXPECT_EQ(e.findItemFrom(makeStorageId(IS_EQUIP, 0, 4)), sword->body.get());
  EXPECT_EQ(e.findEquipFrom(makeStorageId(IS_EQUIP, 0, 4)), sword->body->asEquip());
  EXPECT_EQ(e.findItemFrom(makeStorageId(IS_BAG, 0, 0)), potion->body.get());
  EXPECT_EQ(e.findEquipFrom(makeStorageId(IS_BAG, 0, 0)), nullptr);
  EXPECT_EQ(e.findItemFrom(makeStorageId(IS_BAG, 0, 1)), nullptr);  // empty
  EXPECT_EQ(e.findItemFrom(makeStorageId(IS_BAG, 0, 9)), nullptr);  // absent
  e.itemsInStorage(IS_BAG);
  EXPECT_EQ(e.items.size(), 2u);
  EXPECT_NE(e.items.find(makeStorageId(IS_EQUIP, 0, 4)), nullptr);
  EXPECT_NE(e.items.find(makeStorageId(IS_ABILITY, 0, 1)), nullptr);
}

TEST_F(CharTest, ActionSubCodesOfCharacters) {
  Char* e = spawnChar(910);
  ASSERT_NE(e, nullptr);
  auto act = [&](const Bytes& b) {
    const std::vector<std::uint8_t> bytes = frame(SA_ACTION1, b);
    PacketReader reader(bytes.data(), bytes.size());
    e->readAction(Client::now(), reader);
    EXPECT_TRUE(reader.atEnd());
  };
  act(Bytes().i16(6).u32(40));
  EXPECT_EQ(e->sp, 40);
  act(Bytes().i16(7).u32(25));
  EXPECT_EQ(e->maxSp, 25);
  EXPECT_EQ(e->sp, 25);  // lowered to the maximum
  act(Bytes().i16(10).u16(1));
  EXPECT_EQ(e->charClass->id, 1u);
  const std::int32_t looks = e->lookCounter;
  act(Bytes().i16(2));
  EXPECT_EQ(e->lookCounter, looks + 1);
  act(Bytes().i16(5));
  act(Bytes().i16(11));
  EXPECT_TRUE(e->mountPending);
  e->mountPending = false;
  act(Bytes().i16(12));
  EXPECT_TRUE(e->mountPending);
  act(Bytes().i16(3).u32(9));  // the base's own
  EXPECT_EQ(e->hp, 9);
}

TEST_F(CharTest, LookFlagsReportOnlyAChange) {
  Char e(0);
  e.lookFlags = 1;
  EXPECT_FALSE(e.setStance(1));
  EXPECT_TRUE(e.setStance(0));
  EXPECT_EQ(e.lookFlags, 0);
  EXPECT_EQ(e.lookCounter, 1);
}

// On the emotion form of the sample data folder (scripts/make-data-folder).
TEST_F(CharTest, EmotionsAreClampedAndNamedWithTwoDigits) {
  const std::vector<std::uint8_t> layout = ui_test::SampleDataFile("ui/forms/emotion.form");
  ASSERT_FALSE(layout.empty());
  ui_test::LooseFiles::makeArchive();
  ui_test::LooseFiles::start("ui/forms");
  ui_test::LooseFiles::write("ui/forms/emotion.form", layout.data(), layout.size());
  {
    ui_test::DeviceScope device{640, 480};
    struct Case {
      std::uint8_t n;
      const char* image;
    };
    for (const Case c : {Case{0, "ui/icons/emotions/emo_01.png"}, Case{7, "ui/icons/emotions/emo_07.png"},
                         Case{12, "ui/icons/emotions/emo_12.png"}, Case{20, "ui/icons/emotions/emo_12.png"}}) {
      Char e(0);
      e.showEmotion(c.n);
      ASSERT_TRUE(e.label);
      Control* shown = e.banner.get();
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(e.label->banner.get(), shown);
      auto* picture = dynamic_cast<PictureBox*>(shown->findChild("picture", true));
      ASSERT_NE(picture, nullptr);
      EXPECT_EQ(std::string(picture->image.c_str()), c.image) << int(c.n);
      EXPECT_EQ(picture->flags & 0x30000u, 0x30000u);
      // A second emotion replaces the first (told by a handle: the new banner may get the
      // first one's address).
      const SafePtr<Control> first(shown);
      e.showEmotion(3);
      EXPECT_EQ(first.get(), nullptr);
      EXPECT_NE(e.banner.get(), nullptr);
    }
  }
  ui_test::LooseFiles::drain();
  ShutdownArchiveFS();
}

}  // namespace

namespace {

// Equipment records of the items table for the equipment-change message.
class EquipTest : public CharTest {
 protected:
  void SetUp() override {
    CharTest::SetUp();
    add(100, 0, 0, 0);          // the table's first: no model
    add(3001, 501, 0, 3);       // a sword
    add(3002, 502, 0, 12);      // a bow
    add(3003, 503, 0, 4);       // a dagger for the left hand
    add(3004, 504, 514, 5, 257);  // a robe with a female model
  }
  LogicEquip& add(std::uint32_t id, std::uint32_t model, std::int32_t female, std::int32_t weaponType,
                  std::uint32_t type1 = 0) {
    LogicEquip& equip = logic_test::appendItemRecord<LogicEquip>(logic, id, 0, type1);
    equip.modelId = model;
    equip.modelIdFemale = female;
    equip.weaponType = weaponType;
    return equip;
  }
  void equip(Char& e, std::uint8_t slot, std::int32_t item) {
    const std::vector<std::uint8_t> bytes = frame(1, Bytes().i32(item).i16(1).u32(0).u16(0));
    PacketReader reader(bytes.data(), bytes.size());
    e.equipSlot(slot, &reader);
  }
  LogicEquip* body(std::uint32_t id) { return findItem(id)->body->asEquip(); }
};

TEST_F(EquipTest, TheEquipmentChangeMessageFillsAndEmptiesTheSlot) {
  Char e(0);
  equip(e, 4, 3001);
  ASSERT_NE(e.items.find(makeStorageId(IS_EQUIP, 0, 4)), nullptr);
  EXPECT_EQ(e.rightWeapon, body(3001));
  EXPECT_EQ(e.logic_.get(5), 3);
  RangedWeapon weapon;
  ASSERT_TRUE(e.rangedWeapon(weapon));
  EXPECT_EQ(weapon.attachKind, 3);
  EXPECT_EQ(weapon.weaponKind, 3);
  equip(e, 4, 3002);  // a bow hangs in the left palm
  ASSERT_TRUE(e.rangedWeapon(weapon));
  EXPECT_EQ(weapon.attachKind, 2);
  equip(e, 5, 3003);
  EXPECT_EQ(e.leftWeapon, body(3003));
  EXPECT_EQ(e.logic_.get(6), 1);
  e.equipSlot(5, nullptr);
  EXPECT_EQ(e.leftWeapon, nullptr);
  EXPECT_EQ(e.items.find(makeStorageId(IS_EQUIP, 0, 5)), nullptr);
  e.equipSlot(4, nullptr);
  EXPECT_FALSE(e.rangedWeapon(weapon));
  EXPECT_EQ(e.logic_.get(5), 0);
  // An entry cut short changes nothing.
  const std::vector<std::uint8_t> cut = frame(1, Bytes().i32(3001).i16(1));
  PacketReader reader(cut.data(), cut.size());
  e.equipSlot(4, &reader);
  EXPECT_EQ(e.items.find(makeStorageId(IS_EQUIP, 0, 4)), nullptr);
}

TEST_F(EquipTest, MountStateDecidesWhichWeaponSlotsCount) {
  Char e(0);
  equip(e, 15, 3001);  // not mounted: slot 15 is ignored
  EXPECT_EQ(e.rightWeapon, nullptr);
  Char standIn(0);  // any instance stands for the mount
  e.mount = &standIn;
  equip(e, 4, 3001);  // mounted: slot 4 is ignored
  EXPECT_EQ(e.rightWeapon, nullptr);
  equip(e, 15, 3002);
  EXPECT_EQ(e.rightWeapon, body(3002));
  e.mount = nullptr;
}

TEST_F(EquipTest, ItemModelsByTypeAndSex) {
  Char male(0);
  Char female(1);
  EXPECT_EQ(male.itemModel(3004), 504u);
  EXPECT_EQ(female.itemModel(3004), 514u);
  EXPECT_EQ(female.itemModel(3001), 501u);  // no female model type
  EXPECT_EQ(female.itemModel(100), 0u);
  equip(female, 4, 100);  // an item without a model leaves the slot empty
  EXPECT_EQ(female.rightWeapon, nullptr);
}

}  // namespace

namespace {

// A character model made in code: the base model 1000 with head 1001, hair 1002, face
// 1004, armour 1005, knees 1007, trousers 1011, boots 1012 (sizes 1112 and 1212) and
// skirt 1013; helmets 2003 (variant 2) and 2004 (variant 3, hair variant 1), armour 2005
// without skirt, gloves 2009 (variant 2), trousers 2011 (variant 1); a fist weapon 4001
// whose left model is 4002, a sword 4003; items 500x wear them.
class LookTest : public EquipTest {
 protected:
  void SetUp() override {
    EquipTest::SetUp();
    part(1001, PT_HEAD);
    part(1002, PT_HAIR);
    part(1004, PT_FACE);
    part(1005, PT_ARMOR);
    part(1007, PT_KNEES);
    part(1011, PT_PANTS);
    part(1012, PT_FOOTGEAR).sizes[0] = 1112;
    store[1012].params.sizes[1] = 1212;
    part(1013, PT_SKIRT);
    store[1000].params.models = {1001, 1002, 1004, 1005, 1007, 1011, 1012, 1013};
    part(2003, PT_HEADGEAR, 2);
    part(2004, PT_HEADGEAR, 3);
    part(2005, PT_ARMOR).skirtOff = true;
    part(2009, PT_GLOVES, 2);
    part(2011, PT_PANTS, 1);
    store[4001].params.leftWeapon = 4002;
    add(5003, 2003, 0, 0);
    add(5004, 2004, 0, 0);
    add(5005, 2005, 0, 0);
    add(5009, 2009, 0, 0);
    add(5011, 2011, 0, 0);
    add(5101, 4001, 0, 1);   // fists
    add(5103, 4003, 0, 3);   // a sword
    add(5104, 4003, 0, 4);   // a dagger for the left hand
    add(5105, 4003, 0, 17);  // a shield
    add(5106, 4003, 0, 18);  // an orb
    add(5117, 4010, 0, 0);   // a mount
  }
  ModelParams& part(std::uint32_t uid, PartType type, std::int32_t size = 0) {
    ModelParams& p = store[uid].params;
    p.partType = type;
    p.partSize = size;
    return p;
  }
  void wear(Char& e, std::int32_t slot, std::int32_t item) {
    e.items.lookup(makeStorageId(IS_EQUIP, 0, static_cast<std::uint32_t>(slot))).typeId = item;
    e.equipItem(slot, item);
  }
  // A sword in the right hand of a character with the base model, and a model hung on
  // the sword: {sword, model on it}.
  std::pair<model_instance_c*, model_instance_c*> swordWithAModelOnIt(Char& e) {
    e.set_model(1000);
    wear(e, 4, 5103);
    model_instance_c* sword = e.find_attached_model(3, 4003);
    if (!sword) return {nullptr, nullptr};
    return {sword, sword->attachModelAt(kAttachPointNone, 4003, 0, true)};
  }
  void takeOff(Char& e, std::int32_t slot) {
    e.takeOff(slot);
    e.items.erase(makeStorageId(IS_EQUIP, 0, static_cast<std::uint32_t>(slot)));
  }
  // The models hung on the body parts, "part:uid" (with "/variant" when not 0).
  static std::string look(Char& e) {
    std::string out;
    for (std::int32_t i = 1; i < static_cast<std::int32_t>(Char::kPartCount); ++i) {
      const Char::CharPartSlot& slot = e.parts[static_cast<std::size_t>(i)];
      if (!slot.instance) continue;
      if (e.find_attached_model(i, slot.instance->model ? slot.instance->model->uid : 0) != slot.instance)
        return "part " + std::to_string(i) + " is not hung";
      out += (out.empty() ? "" : " ") + std::to_string(i) + ":" + std::to_string(slot.instance->model->uid);
      if (slot.variant) out += "/" + std::to_string(slot.variant);
    }
    return out;
  }

  models_test::CodeStore store{1000, 1001, 1002, 1004, 1005, 1007, 1011, 1012, 1112, 1212, 1013,
                               2003, 2004, 2005, 2009, 2011, 4001, 4002, 4003, 4010, 501,  502, 503, 504, 514};
  fabrika_c fabrika;  // the attachment kinds
};

constexpr const char* kNaked = "1:1001 2:1002 4:1004 5:1005 7:1007 11:1011 12:1212/2 13:1013";

TEST_F(LookTest, TheBaseModelBuildsItsBodyPartsWithTheBootsOfVariantTwo) {
  Char e(0);
  e.lookFlags = 1;
  e.set_model(1000);
  EXPECT_EQ(look(e), kNaked);
  EXPECT_EQ(e.flags & model_instance_c::kReflected, model_instance_c::kReflected);
  for (const Char::CharPartSlot& slot : e.parts) EXPECT_EQ(slot.owner, &e);
}

TEST_F(LookTest, EquipmentChangesTheVisiblePartsBothWays) {
  struct Case {
    const char* what;
    std::int32_t slot;
    std::int32_t item;
    const char* worn;
    const char* off = kNaked;
  };
  const Case cases[] = {
      {"a helmet of variant 2 hides head, hair and face", 1, 5003, "3:2003/2 5:1005 7:1007 11:1011 12:1212/2 13:1013"},
      {"a helmet of variant 3 gives the hair variant 1", 1, 5004,
       "1:1001 2:1002/1 3:2004/3 4:1004 5:1005 7:1007 11:1011 12:1212/2 13:1013"},
      // The naked trousers keep the variant they had (their model has no sized forms).
      {"trousers of variant 1 give boots 1", 8, 5011, "1:1001 2:1002 4:1004 5:1005 7:1007 11:2011/1 12:1112/1 13:1013",
       "1:1001 2:1002 4:1004 5:1005 7:1007 11:1011/1 12:1212/2 13:1013"},
      {"gloves set the armour's variant", 9, 5009,
       "1:1001 2:1002 4:1004 5:1005/2 7:1007 9:2009/2 11:1011 12:1212/2 13:1013"},
      {"armour without a skirt hides it", 3, 5005, "1:1001 2:1002 4:1004 5:2005 7:1007 11:1011 12:1212/2"},
  };
  for (const Case& c : cases) {
    Char e(0);
    e.lookFlags = 1;
    e.set_model(1000);
    const std::int32_t before = e.lookCounter;
    wear(e, c.slot, c.item);
    EXPECT_EQ(look(e), c.worn) << c.what;
    EXPECT_GT(e.lookCounter, before);
    takeOff(e, c.slot);
    EXPECT_EQ(look(e), c.off) << c.what << " (taken off)";
    EXPECT_EQ(e.parts[PT_HAIR].variant, 0);
    EXPECT_EQ(e.parts[PT_FOOTGEAR].variant, 2);  // trousers off: boots 2, not 0
  }
}

TEST_F(LookTest, TheHeadgearFlagTakesTheHelmetOffAndPutsItBack) {
  Char e(0);
  e.lookFlags = 1;
  e.set_model(1000);
  wear(e, 1, 5003);
  ASSERT_EQ(e.parts[PT_HEADGEAR].model, 2003u);
  EXPECT_TRUE(e.setLookFlags(0));
  EXPECT_EQ(look(e), kNaked);
  EXPECT_TRUE(e.setLookFlags(1));
  EXPECT_EQ(look(e), "3:2003/2 5:1005 7:1007 11:1011 12:1212/2 13:1013");
  EXPECT_FALSE(e.setLookFlags(1));
  // Without the helmet the empty headgear slot hides nothing, also when the face is
  // taken off after it.
  takeOff(e, 1);
  takeOff(e, 10);
  EXPECT_EQ(look(e), kNaked);
  wear(e, 1, 5003);
  // A helmet put on while the flag is clear does not stay.
  e.setLookFlags(0);
  takeOff(e, 1);
  wear(e, 1, 5004);
  EXPECT_EQ(look(e), kNaked);
}

TEST_F(LookTest, AFistWeaponHangsTwoModelsAndTakesBothOff) {
  Char e(0);
  e.set_model(1000);
  wear(e, 4, 5101);
  EXPECT_EQ(e.find_attached_model(3, 4001), e.rightWeaponModel.get());
  EXPECT_EQ(e.find_attached_model(2, 4002), e.leftWeaponModel.get());
  ASSERT_NE(e.rightWeaponModel.get(), nullptr);
  ASSERT_NE(e.leftWeaponModel.get(), nullptr);
  EXPECT_EQ(e.logic_.get(5), 1);
  takeOff(e, 4);
  EXPECT_EQ(e.find_attached_model(3, 4001), nullptr);
  EXPECT_EQ(e.find_attached_model(2, 4002), nullptr);
  EXPECT_EQ(look(e), "1:1001 2:1002 4:1004 5:1005 7:1007 11:1011 12:1212/2 13:1013");
}

TEST_F(LookTest, ASwordAndADaggerHangInTheirHands) {
  Char e(0);
  e.set_model(1000);
  wear(e, 4, 5103);
  wear(e, 5, 5104);
  EXPECT_EQ(e.find_attached_model(3, 4003), e.rightWeaponModel.get());
  EXPECT_EQ(e.find_attached_model(2, 4003), e.leftWeaponModel.get());
  EXPECT_EQ(e.logic_.get(6), 1);
  takeOff(e, 5);
  EXPECT_EQ(e.find_attached_model(2, 4003), nullptr);
  EXPECT_NE(e.find_attached_model(3, 4003), nullptr);  // the right hand keeps its sword
}

// The plain pass puts the part colour on every model hung on the character (and on what
// hangs on those) but the one at the info point; other passes leave the parts alone.
TEST_F(LookTest, ThePlainPassColoursTheHungModelsButNotTheInfoPoint) {
  Char e(0);
  auto [sword, onSword] = swordWithAModelOnIt(e);
  ASSERT_NE(sword, nullptr);
  ASSERT_NE(onSword, nullptr);
  model_instance_c* info = e.attachModelAt(kAttachPointInfo, 4003, 0, true);
  ASSERT_NE(info, nullptr);
  for (model_instance_c* m : {sword, onSword, info}) m->parts.resize(2);
  const std::uint32_t savedPass = g_renderDevice.passFlags;
  struct Case {
    std::uint32_t pass;
    bool coloured;
  } cases[] = {{kPassReflection, false}, {kPassShadowMap, false}, {0, true}};
  for (const Case& c : cases) {
    g_renderDevice.passFlags = c.pass;
    e.submit();
    for (model_instance_c* m : {sword, onSword, info}) {
      const bool expected = c.coloured && m != info;
      for (const MeshInstanceState& part : m->parts) {
        EXPECT_EQ((part.flags & 1) != 0, expected) << c.pass;
        EXPECT_EQ(part.unlitColour == 0x0000FFFFu, expected) << c.pass;
      }
    }
  }
  g_renderDevice.passFlags = savedPass;
}

TEST_F(LookTest, AModelHungOnTheCharacterStandsForItWhenPicked) {
  Char e(0);
  auto [sword, onSword] = swordWithAModelOnIt(e);
  ASSERT_NE(sword, nullptr);
  ASSERT_NE(onSword, nullptr);
  Char other(0);
  other.set_model(1000);
  model_instance_c* onOther = other.attachModelAt(kAttachPointInfo, 4003, 0, true);
  ASSERT_NE(onOther, nullptr);
  EXPECT_EQ(EntityOfPick(&e), &e);
  EXPECT_EQ(EntityOfPick(dynamic_cast<WorldObject*>(sword)), &e);
  EXPECT_EQ(EntityOfPick(dynamic_cast<WorldObject*>(onSword)), &e);
  EXPECT_EQ(EntityOfPick(dynamic_cast<WorldObject*>(onOther)), &other);
  EXPECT_EQ(EntityOfPick(nullptr), nullptr);
}

TEST_F(LookTest, StateValuesFollowWeaponsMountAndRestPose) {
  struct Case {
    const char* what;
    std::int32_t right, left;
    bool mounted, rest;
    std::int64_t weapon, dual, pose;
  };
  const Case cases[] = {
      {"bare hands", 0, 0, false, false, 0, 0, 0},
      {"sword", 5103, 0, false, false, 3, 0, 0},
      {"sword and dagger", 5103, 5104, false, false, 3, 1, 0},
      {"sword and shield", 5103, 5105, false, false, 3, 0, 0},
      {"sword and orb", 5103, 5106, false, false, 3, 0, 0},
      {"mounted", 0, 0, true, false, 0, 0, 6},
      {"rest pose", 0, 0, false, true, 0, 0, 10},
      {"rest pose mounted", 0, 0, true, true, 0, 0, 11},
  };
  for (const Case& c : cases) {
    Char e(0);
    e.set_model(1000);
    if (c.right) wear(e, 4, c.right);
    if (c.left) wear(e, 5, c.left);
    if (c.mounted) {
      wear(e, 17, 5117);
      e.toggleMount();
    }
    if (c.rest) e.setRestPose(true);
    e.setEquipmentModel(0);
    EXPECT_EQ(e.logic_.get(5), c.weapon) << c.what;
    EXPECT_EQ(e.logic_.get(6), c.dual) << c.what;
    EXPECT_EQ(e.logic_.get(7), c.pose) << c.what;
  }
  // The weapon models and what hangs on them are told which hand they are in.
  Char e(0);
  e.set_model(1000);
  wear(e, 4, 5103);
  wear(e, 5, 5104);
  EXPECT_EQ(e.rightWeaponModel.get()->logic_.get(8), 7);
  EXPECT_EQ(e.leftWeaponModel.get()->logic_.get(8), 8);
}

// The weapon models carry an element point: the element of their slot's item (by its
// element card) hangs that element's model there, a pair's second hand included, the
// mounted right hand by slot 15's item; an item without an element leaves it empty.
TEST_F(LookTest, WeaponModelsShowTheElementOfTheirSlotsItem) {
  servlib::storage_folder_c attchs("attchs");
  models_test::AddFolder(*models_test::AddFolder(attchs, "pts"), "m0")->add_uint("typ", APT_ELEMENT_POINT);
  for (std::uint32_t uid : {4001u, 4002u, 4003u}) store[uid].attachments = &attchs;
  ModelPrm& models = modelPrm();
  const ModelPrm saved = models;
  for (ModelPrm::Element& element : models.elements) element.point = 0;
  models.elements[3].point = 501;  // the element of card 1992
  models.elements[2].point = 503;  // the element of card 1993
  struct Case {
    const char* what;
    bool mounted;
    std::int32_t slot, item;
    std::uint32_t card;
    std::uint32_t right, left;  // the model at each hand's element point; 0 none
  } cases[] = {
      {"sword", false, 4, 5103, 1992, 501, 0},
      {"dagger in the left hand", false, 5, 5104, 1993, 0, 503},
      {"fists: both hands", false, 4, 5101, 1993, 503, 503},
      {"mounted: slot 15", true, 15, 5103, 1992, 501, 0},
      {"no element", false, 4, 5103, 0, 0, 0},
  };
  auto elementModel = [](model_instance_c* weapon) -> std::uint32_t {
    attach_point_c* point = weapon ? weapon->get_attach_point(APT_ELEMENT_POINT, false) : nullptr;
    if (!point || point->attachments.empty()) return 0;
    model_instance_c* held = AttachedInstance(*point->attachments.front());
    return held && held->model ? held->model->uid : 0;
  };
  for (const Case& c : cases) {
    Char e(0);
    e.set_model(1000);
    if (c.mounted) {
      wear(e, 17, 5117);
      e.toggleMount();
    }
    if (c.card) e.items.lookup(makeStorageId(IS_EQUIP, 0, static_cast<std::uint32_t>(c.slot))).cards = {c.card};
    wear(e, c.slot, c.item);
    EXPECT_EQ(elementModel(e.rightWeaponModel.get()), c.right) << c.what;
    EXPECT_EQ(elementModel(e.leftWeaponModel.get()), c.left) << c.what;
    const std::int64_t element = c.card == 1992 ? 3 : c.card == 1993 ? 2 : 6;
    EXPECT_EQ(e.logic_.get(c.slot == 5 ? 12 : 11), element) << c.what;
  }
  models = saved;
  for (std::uint32_t uid : {4001u, 4002u, 4003u}) store[uid].attachments = nullptr;
}

TEST_F(LookTest, HairAndSkinColoursGoToTheirPartsOnlyForValidIndexes) {
  Prm& p = prm();
  p.hairColors[1].matrix[0][0] = 0.25f;
  p.skinColors[2].matrix[1][1] = 0.5f;
  Char e(0);
  e.appearance.hairColor = 1;
  e.appearance.skinColor = 2;
  e.set_model(1000);
  EXPECT_EQ(e.parts[PT_HAIR].instance->shading_params().cm[0][0], 0.25f);
  EXPECT_EQ(e.parts[PT_HAIR].instance->shading_params().cm[1][1], 0.0f);  // the whole matrix, not the skin's
  EXPECT_EQ(e.parts[PT_HEAD].instance->shading_params().cm[1][1], 0.5f);
  EXPECT_EQ(e.parts[PT_ARMOR].instance->shading_params().cm[1][1], 0.5f);
  EXPECT_TRUE(e.parts[PT_HEAD].instance->flags & model_instance_c::kShadingChanged);
  Char outside(0);
  outside.appearance.hairColor = 5;
  outside.appearance.skinColor = -1;
  outside.set_model(1000);
  EXPECT_EQ(outside.parts[PT_HAIR].instance->shading_params().cm[0][0], 1.0f);
  EXPECT_EQ(outside.parts[PT_HEAD].instance->shading_params().cm[1][1], 1.0f);
}

TEST_F(LookTest, MountedTheRightWeaponMovesToSlotFifteenAndComesBack) {
  Char e(0);
  e.set_model(1000);
  wear(e, 4, 5103);
  wear(e, 5, 5104);
  e.items.lookup(makeStorageId(IS_EQUIP, 0, 15)).typeId = 5101;
  wear(e, 17, 5117);
  e.toggleMount();
  ASSERT_NE(e.mount.get(), nullptr);
  EXPECT_EQ(e.find_attached_model(0, 4010), e.mount.get());
  EXPECT_EQ(e.rightWeapon, body(5101));  // slot 15's fists
  EXPECT_EQ(e.leftWeapon, nullptr);
  EXPECT_EQ(e.find_attached_model(3, 4001), e.rightWeaponModel.get());
  EXPECT_EQ(e.find_attached_model(2, 4003), nullptr);
  wear(e, 4, 5103);  // ignored while mounted
  EXPECT_EQ(e.rightWeapon, body(5101));
  EXPECT_FALSE(e.aux_flag());
  e.toggleMount();
  EXPECT_EQ(e.mount.get(), nullptr);
  EXPECT_EQ(e.find_attached_model(0, 4010), nullptr);
  EXPECT_EQ(e.rightWeapon, body(5103));
  EXPECT_EQ(e.leftWeapon, body(5104));
  EXPECT_EQ(e.find_attached_model(3, 4003), e.rightWeaponModel.get());
  EXPECT_EQ(e.find_attached_model(2, 4003), e.leftWeaponModel.get());
  EXPECT_EQ(e.find_attached_model(3, 4001), nullptr);
}

// A character that comes mounted sits on the mount of its slot 17 from its first spawn.
TEST_F(LookTest, AMountedSpawnPutsTheMountOn) {
  const std::uint32_t boy = prm().boy;
  prm().boy = 1000;
  Char* mounted = spawnChar(920, 5, 0, u"Rider", u"", 5117);
  Char* walking = spawnChar(921);
  prm().boy = boy;
  ASSERT_NE(mounted, nullptr);
  ASSERT_NE(walking, nullptr);
  ASSERT_NE(mounted->mount.get(), nullptr);
  EXPECT_EQ(mounted->find_attached_model(0, 4010), mounted->mount.get());
  EXPECT_FALSE(mounted->aux_flag());
  EXPECT_EQ(walking->mount.get(), nullptr);
}

// A point of the kind on the instance at an offset in its frame.
void PointAt(model_instance_c& m, std::int32_t kind, const Vect3f& at) {
  attach_point_c* point = m.get_attach_point(kind, true);
  point->mat.setUniform(1);
  point->mat.m[3][0] = at.x;
  point->mat.m[3][1] = at.y;
  point->mat.m[3][2] = at.z;
}

Vect3f Row3(const Mat4f& m) { return {m.m[3][0], m.m[3][1], m.m[3][2]}; }

void ExpectNear(const Vect3f& got, const Vect3f& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

// While mounted every placement goes to the mount and the rider sits on its chair point;
// scale and carrier matrix come from the mount without asking back (a loop would
// overflow the stack); the name stands over the mount's info point. On foot again, or
// once the mount is gone another way, the character places itself.
TEST_F(LookTest, ARiderIsPlacedThroughItsMountAndOnFootByItself) {
  store[4010].params.attachType = AT_MOUNT;  // the mount keeps the placement it is given
  Char e(0);
  e.set_model(1000);
  e.setLabel(u"Rider");
  wear(e, 17, 5117);
  e.toggleMount();
  model_instance_c* mount = e.mount.get();
  ASSERT_NE(mount, nullptr);
  PointAt(*mount, APT_CHAIR, {1, 0, 1.5f});
  PointAt(*mount, APT_INFO, {0, 0, 3});
  mount->set_scale(2);
  EXPECT_FLOAT_EQ(e.scale(), 2);
  EXPECT_FLOAT_EQ(mount->scale(), 2);  // a hung instance asks its carrier

  auto seated = [&](const char* what) {
    EXPECT_EQ(e.placement.tilt, FLT_MAX) << what;
    EXPECT_FALSE(e.placement.marked()) << what;
    ExpectNear(Row3(e.placement.matrix), mount->placementMatrix().transformPoint({1, 0, 1.5f}), what);
  };
  e.set_placement_value(0);  // a new instance stands at a random yaw
  e.setPosition(10, 20, 0);
  ExpectNear(Row3(mount->placementMatrix()), {10, 20, 0}, "position");
  ExpectNear(Row3(e.placement.matrix), {12, 20, 3}, "position");
  seated("position");
  e.set_placement_value(1.5707964f);
  EXPECT_FLOAT_EQ(mount->placement.yaw, 1.5707964f);
  EXPECT_NEAR(e.orientation.z, std::sin(0.7853982f), 1e-6f);  // the entity turns with it
  seated("yaw");
  Mat4f given;
  given.setUniform(1);
  given.m[3][0] = 5, given.m[3][1] = 6, given.m[3][2] = 7;
  e.set_placement_matrix(given);
  EXPECT_EQ(mount->placementMatrix(), given);
  ExpectNear(Row3(e.placement.matrix), {6, 6, 8.5f}, "matrix");
  // The rider relative to the mount: the chair's offset.
  const Mat4f carrier = e.carrier_matrix();
  ExpectNear(Row3(carrier), {1, 0, 1.5f}, "carrier");
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(carrier.m[r][c], r == c ? 1.0f : 0.0f, 1e-5f);
  // A frame places the mount where the entity stands, at the mount's scale.
  e.tick(0.0f);
  ExpectNear(Row3(mount->placementMatrix()), {10, 20, 0}, "frame");
  EXPECT_NEAR(mount->placementMatrix().m[2][2], 2.0f, 1e-5f);
  seated("frame");
  ASSERT_TRUE(e.label);
  ExpectNear(e.label->position, {10, 20, 6}, "label");

  e.toggleMount();
  ASSERT_EQ(e.mount.get(), nullptr);
  EXPECT_FLOAT_EQ(e.scale(), 1);
  Mat4f identity;
  identity.setUniform(1);
  EXPECT_EQ(e.carrier_matrix(), identity);
  e.setPosition(1, 2, 0);
  ExpectNear(Row3(e.placementMatrix()), {1, 2, 0}, "on foot");

  // A mount removed without the toggle leaves no pointer behind.
  e.toggleMount();
  ASSERT_NE(e.mount.get(), nullptr);
  e.detach_model_instance(e.mount.get());
  EXPECT_EQ(e.mount.get(), nullptr);
  e.setPosition(3, 4, 0);
  EXPECT_FLOAT_EQ(e.scale(), 1);
  ExpectNear(Row3(e.placementMatrix()), {3, 4, 0}, "mount gone");
  store[4010].params.attachType = AT_ROOT;
}

TEST_F(LookTest, TheMountTogglesOnceTheCastIsOverAndHiddenWeaponsComeBack) {
  Char e(0);
  e.set_model(1000);
  wear(e, 17, 5117);
  wear(e, 4, 5103);
  e.mountPending = true;
  e.castEndPad = Client::now() + 1000;
  e.tick(0.0f);
  EXPECT_EQ(e.mount.get(), nullptr);
  e.castEndPad = Client::now();
  e.tick(0.0f);
  EXPECT_NE(e.mount.get(), nullptr);
  EXPECT_FALSE(e.mountPending);
  e.toggleMount();
  // Hidden weapons hang again once their time has passed.
  e.hideWeapons(2.0f);
  EXPECT_EQ(e.find_attached_model(3, 4003), nullptr);
  e.tick(0.0f);
  EXPECT_EQ(e.find_attached_model(3, 4003), nullptr);
  e.hideWeapons(0);  // the pending time becomes now
  e.tick(0.0f);
  EXPECT_EQ(e.weaponsHiddenUntil, -1);
  EXPECT_EQ(e.find_attached_model(3, 4003), e.rightWeaponModel.get());
}

// Runs the instance's dk fades over that many seconds, as a frame's update does.
void RunDkFades(model_instance_c& m, float seconds) {
  const float saved = g_renderDevice.frameDt;
  g_renderDevice.frameDt = seconds;
  for (std::size_t i = 0; i < m.dkFades.size(); ++i)
    if (model_instance_c::mutator_s* fade = m.dkFades[i]; fade && !fade->update(m)) m.attach_updatable(fade, false);
  g_renderDevice.frameDt = saved;
}

// A look refresh while tinted darkens every part (dk 0.5 over 500 ms); the last tint
// going fades them back to their models' dk. A base model with parts of its own fades
// those; one without hands the fade to the models hung on it, which go back to their own
// values.
TEST_F(LookTest, ATintDarkensThePartsOnALookRefreshAndTheirDkComesBackWithoutIt) {
  addBuff(61, Char::kBuffTint);
  addBuff(62, Char::kBuffTint);
  store[1000].core.parts.resize(2);
  store[1000].core.parts[0].meshName = "body";
  store[1000].core.parts[1].meshName = "cape";
  store[1000].dk = {0.25f};  // the cape's is missing: 0
  store[4003].core.parts.resize(1);
  store[4003].core.parts[0].meshName = "blade";
  store[4003].dk = {0.75f};
  test_support::Restore keepDt(g_renderDevice.frameDt);
  g_renderDevice.frameDt = 0;  // fades start where they are
  struct Case {
    const char* what;
    bool ownParts;
  } cases[] = {{"own parts", true}, {"parts on hung models", false}};
  for (const Case& c : cases) {
    if (!c.ownParts) store[1000].core.parts.clear();
    Char e(0);
    e.set_model(1000);
    wear(e, 4, 5103);
    model_instance_c* sword = e.rightWeaponModel.get();
    ASSERT_NE(sword, nullptr);
    sword->parts.resize(1);
    if (c.ownParts) e.model_instance_c::parts.resize(2);  // the part states, not the body slots
    auto dk = [&] {
      std::vector<float> out;
      for (model_instance_c* m : {static_cast<model_instance_c*>(&e), sword})
        for (const MeshInstanceState& part : m->parts) out.push_back(part.refractionStrength);
      return out;
    };
    const std::vector<float> plain = dk();
    const std::vector<float> dark = c.ownParts ? std::vector<float>{0.5f, 0.5f, plain[2]} : std::vector<float>{0.5f};
    const std::vector<float> back = c.ownParts ? std::vector<float>{0.25f, 0.0f, plain[2]} : std::vector<float>{0.75f};
    const std::vector<float> half = c.ownParts ? std::vector<float>{0.375f, 0.25f, plain[2]} : std::vector<float>{0.625f};

    // A tint that comes and goes without a look refresh changes nothing.
    e.applyBuff(buff(61, 1));
    e.removeBuff(61, 1);
    RunDkFades(e, 1.0f);
    EXPECT_EQ(dk(), plain) << c.what;

    e.applyBuff(buff(61, 1));
    e.applyBuff(buff(62, 1));
    e.setEquipmentModel(0);
    ASSERT_FALSE(e.dkFades.empty()) << c.what;
    RunDkFades(e, 1.0f);
    EXPECT_EQ(dk(), dark) << c.what;
    e.removeBuff(61, 1);  // one tint is left: still dark
    RunDkFades(e, 1.0f);
    RunDkFades(*sword, 1.0f);
    EXPECT_EQ(dk(), dark) << c.what;
    e.removeBuff(62, 1);
    for (float step : {0.25f, 0.01f}) {  // half way (a fade shows its value, then moves on)
      RunDkFades(e, step);
      RunDkFades(*sword, step);
    }
    EXPECT_EQ(dk(), half) << c.what;
    RunDkFades(e, 1.0f);
    RunDkFades(*sword, 1.0f);
    EXPECT_EQ(dk(), back) << c.what;
  }
  store[4003].core.parts.clear();
}

// The yaw a turn ends at, as an angle from `want` in (-pi, pi].
float TurnEndsOff(const model_instance_dynamic_c& e, float want) {
  return std::remainder(e.turnStartYaw + e.turnDelta - want, 6.2831855f);
}

// A character at (3, 4) uses a collectable at (3, 10) through the session's messages: the
// item's animation (3 without one) plays, its time holds the character and puts the
// weapons away meanwhile, the character turns to it and, when the item asks, it turns
// back; the end of the use, or a use of an object that is not there, cancels a hold still
// running and brings the weapons back, and changes nothing once the hold has passed.
TEST_F(LookTest, UsingAnObjectHoldsTheCharacterAndEndingItEarlyLetsGo) {
  const std::uint32_t boy = prm().boy;
  prm().boy = 1000;
  auto usable = [&](std::uint32_t id, std::int32_t animation, float seconds, std::uint32_t options) {
    auto* record = new logic_item;
    record->id = id;
    auto* body = new LogicItem;
    std::tie(body->modelId, body->collectAnimation, body->collectTime, body->options) =
        std::tuple(4003u, animation, seconds, options);
    record->body = body;
    logic.table(kTableItems).append(record);
  };
  usable(7001, 9, 2.0f, 0x8);
  usable(7002, 0, 0.0f, 0);
  struct Case {
    const char* what;
    std::int16_t item;
    std::uint16_t end;
    bool unknownObject;
    std::int32_t animation;
    float seconds;
    bool objectTurns, ends;
  } cases[] = {
      {"held, turned both ways, broken off", 7001, SA_COLLECT_BREAK, false, 9, 2.0f, true, true},
      {"no animation nor time of its own", 7002, SA_COLLECT_OK, false, 3, 0.0f, false, false},
      {"a use of an object not there cancels", 7001, SA_COLLECT, true, 9, 2.0f, true, true},
  };
  std::uint32_t id = 940;
  for (const Case& c : cases) {
    const std::uint32_t charId = id++, objectId = id++;
    Char* e = spawnChar(charId);
    ASSERT_NE(e, nullptr);
    receive(SA_INSERT_INTER_OBJ, Bytes().u8(0).u8(2).u32(objectId).f32(3).f32(10).u8(0).f32(0.5f).i16(c.item).b);
    client->receiveQuant();
    auto* object = dynamic_cast<model_instance_item_c*>(place.findObject(objectId));
    ASSERT_NE(object, nullptr) << c.what;
    ASSERT_NE(e->rightWeaponModel.get(), nullptr) << c.what;

    receive(SA_COLLECT, Bytes().u32(charId).u32(objectId).b);
    client->receiveQuant();
    EXPECT_EQ(e->animState, c.animation) << c.what;
    const std::int32_t hold = DelayToDueTime(c.seconds);
    EXPECT_EQ(e->stateHold, hold) << c.what;
    EXPECT_NEAR(TurnEndsOff(*e, 3.1415927f), 0.0f, 1e-5f) << c.what;
    EXPECT_TRUE(object->controlFlags & Char::kControlCombat) << c.what;
    if (c.objectTurns)
      EXPECT_NEAR(TurnEndsOff(*object, 0.0f), 0.0f, 1e-5f) << c.what;
    else
      EXPECT_EQ(object->turnDelta, 0.0f) << c.what;
    const std::int32_t hidden = DelayToDueTime(c.seconds + 0.1f);
    EXPECT_EQ(e->weaponsHiddenUntil, hidden) << c.what;
    EXPECT_EQ(e->rightWeaponModel.get(), nullptr) << c.what;

    receive(c.end, Bytes().u32(charId).u32(c.unknownObject ? 999u : objectId).b);
    client->receiveQuant();
    EXPECT_EQ(e->stateHold, c.ends ? -1 : hold) << c.what;
    EXPECT_EQ(e->weaponsHiddenUntil, c.ends ? Client::now() : hidden) << c.what;
    e->tick(0.0f);
    EXPECT_EQ(e->rightWeaponModel.get() != nullptr, c.ends) << c.what;
  }
  prm().boy = boy;
}

TEST_F(LookTest, ThePreviewCharacterDressesFromARecord) {
  prm().boy = 1000;
  CharacterPreview preview;
  const std::uint32_t appearance[4] = {0, 0, 1001, 1002};  // the face model goes to the head slot
  preview.setAppearance(appearance);
  preview.setSex(0);
  preview.clearEquipment();
  preview.equipSlot(1, 5003);
  preview.equipSlot(4, 5103);
  preview.setEquipmentModel(1);
  Char& e = preview.instance();
  EXPECT_TRUE(e.stateFlags_ & Char::kStatePreview);
  EXPECT_EQ(look(e), "3:2003/2 5:1005 7:1007 11:1011 12:1212/2 13:1013");
  EXPECT_EQ(e.find_attached_model(3, 4003), e.rightWeaponModel.get());
  preview.clearEquipment();
  EXPECT_EQ(look(e), kNaked);
  EXPECT_EQ(e.rightWeapon, nullptr);
  EXPECT_TRUE(e.items.empty());
  prm().boy = 331;
  // The windows' head-gear test reads the part kind.
  EXPECT_EQ(ModelPartType(2003), PT_HEADGEAR);
  EXPECT_EQ(ModelPartType(1004), PT_FACE);
  EXPECT_EQ(ModelPartType(99999), -1);
}

}  // namespace
