// Mobs spawned through the session's spawn case (kind 9) into a recording location, with
// small mob, element and ability tables made in code: the spawn record, the label's
// colour and its rebuild, the aggro sign, turning, the repeated attack, the camera tint,
// the info values and the talk request.
#include <cmath>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/state/app_state.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/dynamic/tests/entity_fixture.h"
#include "entities/mob/model_instance_mob.h"
#include "interface/script/tests/script_fixture.h"
#include "logic/records/creatures.h"
#include "logic/records/records.h"
#include "render/device/render_device.h"
#include "world/location/location.h"

namespace entity_test {
namespace {

// A player whose level the test sets.
class LevelledPlayer : public session_test::FakeEntity {
 public:
  using FakeEntity::FakeEntity;
  std::uint8_t level() const override { return levelValue; }
  std::uint8_t levelValue = 10;
};

// Spawn kind 9 as the server sends it: the kind, the mob record (id 0x1234, mob 5, level
// 12, empty name, 80 health, at (30, 40) on layer 1, yaw 0, flags run | mobile | noTurn |
// talkable, target 77, 120 maximum health, speed 2.5, no buffs), the skipped byte and the
// relation word 0.
const std::vector<std::uint8_t> kMobSpawn = {
    0x09,                                            // kind
    0x34, 0x12, 0x00, 0x00,                          // server id
    0x05, 0x00,                                      // mob id
    0x0C, 0x00,                                      // level
    0x00, 0x00,                                      // name: no bytes
    0x50, 0x00, 0x00, 0x00,                          // health
    0x00, 0x00, 0xF0, 0x41, 0x00, 0x00, 0x20, 0x42,  // x 30, y 40
    0x01,                                            // layer
    0x00, 0x00, 0x00, 0x00,                          // yaw
    0x1B, 0x00, 0x00, 0x00,                          // flags
    0x4D, 0x00, 0x00, 0x00,                          // target
    0x78, 0x00, 0x00, 0x00,                          // maximum health
    0x00, 0x00, 0x20, 0x40,                          // speed
    0x00, 0x00,                                      // no buffs
    0x00,                                            // skipped
    0x00, 0x00, 0x00, 0x00,                          // relation
};

class MobTest : public EntityTest {
 protected:
  void SetUp() override {
    EntityTest::SetUp();
    setEntitiesPort(&mobKinds);
    hero = new LevelledPlayer(1);
    client->setPlayer(hero);
    addMob(3, 1, u"Rat");
    wolf = &addMob(5, 2, u"Wolf");
    wolf->atkTime = 1.5f;
    wolf->element = 2;
    wolf->elementLevel = 4;
    wolf->defType = 3;
    wolf->magicDefType = 7;
    wolf->race.front() = u"Beast";
    wolf->portrait = u"wolf.png";
    wolf->attackRadius = 1.25f;
    wolf->agroRadius = 6;
    wolf->combatRadius = 9;
    wolf->distanceAtkRange = 4;
    wolf->bulletModel = 66;
    addElement(1, u"Fire");
    addElement(2, u"Water");
    addAbility(1, 0x4);
    addAbility(2, 0);
    savedColours = prm().mobColors;
    prm().mobColors = {{-3, {0, 0, 1, 1}}, {0, {0, 1, 0, 1}}, {3, {1, 1, 0, 1}}};
  }
  void TearDown() override {
    prm().mobColors = savedColours;
    EntityTest::TearDown();
  }

  logic_mob& addMob(std::uint32_t id, std::int32_t grade, std::u16string name) {
    auto* r = new logic_mob;
    r->id = id;
    r->grade = grade;
    r->name = std::move(name);
    logic.table(kTableMobs).append(r);
    return *r;
  }
  void addElement(std::uint32_t id, std::u16string name) {
    auto* r = new logic_element;
    r->id = id;
    r->name = std::move(name);
    logic.table(kTableElements).append(r);
  }
  void addAbility(std::uint32_t id, std::int32_t options) {
    auto* r = new logic_ability;
    r->id = id;
    r->options = options;
    logic.table(kTableAbilities).append(r);
  }
  model_instance_mob_c* spawnMob(std::vector<std::uint8_t> payload = kMobSpawn) {
    receive(SA_INSERT_INTER_PC, payload);
    client->receiveQuant();
    auto it = place.objects.find(payload[1] | payload[2] << 8 | payload[3] << 16 | std::uint32_t(payload[4]) << 24);
    return it == place.objects.end() ? nullptr : dynamic_cast<model_instance_mob_c*>(it->second);
  }
  // A mob spawned with that id, mob id and level, named, with no target.
  model_instance_mob_c* spawnOther(std::uint32_t id, std::uint16_t mobId, std::int16_t level, std::uint32_t flags = 3) {
    Bytes b;
    b.u8(9).u32(id).u16(mobId).i16(level).u16(2).u8('M').u8(0).i32(10).f32(1).f32(1).u8(0).f32(0).u32(flags);
    b.u32(0).i32(10).f32(1).i16(0).u8(0).u32(0);
    return spawnMob(b.b);
  }

  EntityKindsPort mobKinds;
  LevelledPlayer* hero = nullptr;
  logic_mob* wolf = nullptr;
  std::vector<std::pair<int, Prm::Color>> savedColours;
};

TEST_F(MobTest, SpawnRecord) {
  model_instance_mob_c* mob = spawnMob();
  ASSERT_NE(mob, nullptr);
  EXPECT_EQ(mob->kindMask, 0x0Cu);
  EXPECT_EQ(mob->serverId(), 0x1234u);
  EXPECT_EQ(mob->record, wolf);
  EXPECT_EQ(mob->name(), u"Wolf");  // the empty name takes the record's
  EXPECT_EQ(mob->level_, 12);
  EXPECT_EQ(mob->hp, 80);
  EXPECT_EQ(mob->maxHp, 120);
  EXPECT_EQ(mob->moveSpeed, 2.5f);
  EXPECT_EQ(mob->position.x, 30.0f);
  EXPECT_EQ(mob->position.y, 40.0f);
  EXPECT_EQ(mob->layer_, 1);
  EXPECT_EQ(mob->stateFlags_, 0x07);
  EXPECT_EQ(mob->controlFlags & model_instance_dynamic_c::kControlCombat, 0);
  EXPECT_EQ(mob->noTurn, 1);
  EXPECT_EQ(mob->talkable, 1);
  EXPECT_TRUE(mob->isInteractive());
  EXPECT_EQ(mob->pendingTarget, 77u);
  EXPECT_EQ(mob->radius, 1.25f);
  EXPECT_EQ(mob->agroRadius, 6.0f);
  EXPECT_EQ(mob->combatRadius, 9.0f);
  EXPECT_EQ(mob->distanceAtkRange, 4.0f);
  EXPECT_EQ(mob->logic_params().get(8), 1);
  EXPECT_EQ(mob->ownProjectile(), 66u);
  EXPECT_EQ(mob->infoIcon(), "wolf.png");

  // A named mob keeps its name; an unknown mob id takes the table's first record; flag
  // bit 2 puts it in combat.
  model_instance_mob_c* other = spawnOther(0x99, 42, 3, 0x4);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->name(), u"M");
  EXPECT_EQ(other->record->id, 3u);
  EXPECT_EQ(other->stateFlags_, 0x04);
  EXPECT_NE(other->controlFlags & model_instance_dynamic_c::kControlCombat, 0);
  EXPECT_FALSE(other->isInteractive());

  // The session's threat and aggro messages reach it.
  receive(SA_MOB_THREAT, Bytes().u32(0x1234).u8(60).b);
  receive(SA_MOB_AGGRO, Bytes().u32(0x1234).u8(1).b);
  client->receiveQuant();
  EXPECT_EQ(mob->threat, 60);
  EXPECT_EQ(mob->aggro, 1);
}

TEST_F(MobTest, InfoPanelsAndValues) {
  model_instance_mob_c* mob = spawnMob();
  ASSERT_NE(mob, nullptr);
  for (auto [grade, panel] : std::vector<std::pair<int, std::string>>{
           {1, "mobInfo"}, {2, "eliteMobInfo"}, {0, "BossInfo"}, {3, "BossInfo"}}) {
    wolf->grade = grade;
    EXPECT_EQ(mob->infoPanelName(), panel) << grade;
  }
  struct Case {
    const char* key;
    std::u16string text;
  } cases[] = {
      {"MobName", u"Wolf"},    {"MobLevel", u"12"},      {"MobElement", u"Water"}, {"MobElementLv", u"4"},
      {"MobRace", u"Beast"},   {"MobDef", u"высокая"},   {"MobMDef", u""},
  };
  for (const Case& c : cases) {
    std::u16string text = u"old";
    EXPECT_TRUE(mob->infoValue(c.key, text)) << c.key;
    EXPECT_EQ(text, c.text) << c.key;
  }
  // The answers are markup: the server's name is escaped.
  mob->name_ = u"W<b>olf";
  std::u16string text = u"kept";
  EXPECT_TRUE(mob->infoValue("MobName", text));
  EXPECT_EQ(text, u"W<|b>olf");
  text = u"kept";
  EXPECT_FALSE(mob->infoValue("MobHp", text));
  EXPECT_EQ(text, u"kept");
  // An element id the table lacks takes its first element.
  wolf->element = 9;
  EXPECT_TRUE(mob->infoValue("MobElement", text));
  EXPECT_EQ(text, u"Fire");
  const std::u16string levels[] = {u"нет", u"низкая", u"средняя", u"высокая"};
  for (int level = 0; level < 4; ++level) EXPECT_EQ(MobDefenceText(level), levels[level]);
  EXPECT_EQ(MobDefenceText(-1), u"");

  // The talk request: length 8, id 122, the mob's id.
  sent();
  mob->activateSpeaking();
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, 122);
  EXPECT_EQ(frames[0].payload, (std::vector<std::uint8_t>{0x34, 0x12, 0, 0}));
}

TEST_F(MobTest, CastSpeed) {
  model_instance_mob_c* mob = spawnMob();
  ASSERT_NE(mob, nullptr);
  struct Case {
    std::uint32_t ability;
    float seconds, atkTime, speed;
  } cases[] = {
      {1, 3.0f, 1.5f, 0.5f}, {1, 0.0f, 1.5f, 1.0f}, {1, 3.0f, 0.0f, 1.0f}, {2, 3.0f, 1.5f, 1.0f},
      {9, 0.75f, 1.5f, 2.0f},  // an unknown ability is the table's first
  };
  for (const Case& c : cases) {
    wolf->atkTime = c.atkTime;
    EXPECT_EQ(mob->castSpeed(c.ability, c.seconds), c.speed) << c.ability << " " << c.seconds;
  }
}

TEST_F(MobTest, LabelColours) {
  model_instance_mob_c* mob = spawnMob();
  ASSERT_NE(mob, nullptr);
  // Mob level 12; the first entry whose difference is above level - player - 1.
  struct Case {
    std::uint8_t player;
    Color4f colour;
  } cases[] = {
      {20, {0, 0, 1, 1}},  // -9
      {13, {0, 1, 0, 1}},  // -2
      {11, {1, 1, 0, 1}},  // 0: the entry must be above it
      {9, {1, 1, 0, 1}},   // 2
      {5, {1, 1, 1, 1}},   // 6: above every entry, the default colour
  };
  for (const Case& c : cases) {
    hero->levelValue = c.player;
    mob->setLabel(mob->name());
    EXPECT_EQ(mob->levelDiff, 12 - c.player - 1);
    ASSERT_TRUE(mob->label);
    EXPECT_EQ(mob->label->colour, c.colour) << int(c.player);
  }

  // In a location of type 2 the relation bits choose among the character name colours.
  Prm& p = prm();
  const Color4f savedNames[3] = {p.charNameColors[0], p.charNameColors[1], p.charNameColors[2]};
  p.charNameColors[0] = {0.1f, 0, 0, 1};
  p.charNameColors[1] = {0.2f, 0, 0, 1};
  p.charNameColors[2] = {0.3f, 0, 0, 1};
  location_c arena;
  arena.ftype = 2;
  mob->set_location(&arena);
  for (auto [relation, entry] : std::vector<std::pair<std::uint32_t, int>>{{0, 0}, {4, 1}, {8, 2}, {12, 2}, {3, 0}}) {
    mob->relationFlags = relation;
    mob->setLabel(mob->name());
    EXPECT_EQ(mob->label->colour, p.charNameColors[entry]) << relation;
  }
  mob->set_location(nullptr);
  mob->relationFlags = 0;
  for (int i = 0; i < 3; ++i) p.charNameColors[i] = savedNames[i];

  // The player levels up: every mob's label is made again in the next frame.
  model_instance_mob_c* other = spawnOther(0x99, 3, 13);
  ASSERT_NE(other, nullptr);
  hero->levelValue = 11;
  mob->tick(0);
  other->tick(0);
  const DynamicText::MyText* before[] = {mob->label.get(), other->label.get()};
  hero->levelValue = 12;
  mob->tick(0);
  other->tick(0);
  EXPECT_NE(mob->label.get(), before[0]);
  EXPECT_NE(other->label.get(), before[1]);
  EXPECT_EQ(mob->levelDiff, -1);
  EXPECT_EQ(other->levelDiff, 0);
  EXPECT_EQ(mob->label->colour, Color4f(0, 1, 0, 1));
  EXPECT_EQ(other->label->colour, Color4f(1, 1, 0, 1));
}

TEST_F(MobTest, CombatSignAndTarget) {
  model_instance_mob_c* far = spawnMob();  // 50 from the player
  model_instance_mob_c* near = spawnOther(0x99, 5, 3);  // within agroSignsDistance
  ASSERT_TRUE(far && near);
  ASSERT_LT(std::hypot(1.0f, 1.0f), prm().agroSignsDistance);
  for (model_instance_mob_c* m : {far, near}) m->model_instance_c::flags |= model_instance_c::kLoaded;
  near->setCombat(true);
  EXPECT_NE(near->model_instance_c::flags & model_instance_c::kLoaded, 0u);  // no sign
  far->setCombat(true);
  EXPECT_EQ(far->model_instance_c::flags & model_instance_c::kLoaded, 0u);  // the sign reloads it
  EXPECT_NE(far->controlFlags & model_instance_dynamic_c::kControlCombat, 0);

  // Hidden interface with the hiding setting on: no sign.
  far->setCombat(false);
  far->model_instance_c::flags |= model_instance_c::kLoaded;
  app_state().flags &= ~kAppInterfaceVisible;
  far->setCombat(true);
  EXPECT_NE(far->model_instance_c::flags & model_instance_c::kLoaded, 0u);
  app_state().flags |= kAppInterfaceVisible;

  // The target: the party member sets targetsGroup; leaving combat drops the target.
  far->setTarget(near);
  EXPECT_EQ(far->targetsGroup, 0);
  client->party.push_back(PartyMember{0x99, 0, u"M"});
  far->setTarget(static_cast<model_instance_dynamic_c*>(nullptr));
  far->setTarget(near);
  EXPECT_EQ(far->targetsGroup, 1);
  far->setCombat(false);
  EXPECT_EQ(far->targetEntity(), nullptr);
  EXPECT_EQ(far->targetsGroup, 0);
  EXPECT_EQ(far->controlFlags & model_instance_dynamic_c::kControlCombat, 0);
}

TEST_F(MobTest, FrameSteps) {
  model_instance_mob_c* mob = spawnMob();  // names target 77
  ASSERT_NE(mob, nullptr);
  mob->tick(0);
  EXPECT_EQ(mob->targetEntity(), nullptr);
  EXPECT_EQ(mob->pendingTarget, 77u);  // kept and tried again
  model_instance_mob_c* target = spawnOther(77, 3, 1);
  ASSERT_NE(target, nullptr);
  mob->tick(0);
  EXPECT_EQ(mob->targetEntity(), target);
  EXPECT_EQ(mob->pendingTarget, 0u);
  // Alive, mobile and with a target: the basic attack starts.
  EXPECT_TRUE(mob->isCasting());

  // Without a target, immobile or dead: none.
  struct Case {
    std::uint8_t state;
    bool withTarget;
    bool casts;
  } cases[] = {{0x07, true, true}, {0x07, false, false}, {0x05, true, false}, {0x03, true, false}};
  for (const Case& c : cases) {
    model_instance_mob_c* m = spawnOther(0x500, 5, 1);
    ASSERT_NE(m, nullptr);
    m->stateFlags_ = c.state;
    m->setTarget(c.withTarget ? target : nullptr);
    m->tick(0);
    EXPECT_EQ(m->isCasting(), c.casts) << int(c.state) << c.withTarget;
    place.objects.erase(0x500);
    m->destroy();
  }

  // The red tint while the camera is within silhouetteDistance on the ground.
  const Mat4f savedCamera = g_renderView.cameraToWorld;
  const float d = prm().silhouetteDistance;
  for (auto [dx, tinted] : std::vector<std::pair<float, bool>>{{d - 0.5f, true}, {d + 0.5f, false}}) {
    Mat4f& camera = g_renderView.cameraToWorld;
    camera.m[3][0] = mob->position.x + dx;
    camera.m[3][1] = mob->position.y;
    camera.m[3][2] = 50;  // height does not count
    mob->tick(0);
    EXPECT_EQ((mob->model_instance_c::flags & model_instance_c::kColourEnabled) != 0, tinted) << dx;
  }
  g_renderView.cameraToWorld = savedCamera;
}

class MobScriptTest : public script_test::ScriptTest {};

TEST_F(MobScriptTest, GradeForScripts) {
  logic_mob record;
  record.grade = 2;
  model_instance_mob_c mob;
  mob.record = &record;
  mob.bindInfo();
  EXPECT_EQ(print("mobGrade"), "2");
}

}  // namespace
}  // namespace entity_test
