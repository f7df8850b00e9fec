// The cursor's decision over what lies under it: selecting and attacking by button and
// option, the cursor names, the hover tint, walking to a ground point and dropping the
// target.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/events/input_services.h"
#include "entities/dynamic/entity_update.h"
#include "entities/player/model_instance_player.h"
#include "entities/player/tests/player_fixture.h"
#include "interface/core/ui.h"
#include "render/device/render_device.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "models/store/tests/code_store.h"
#include "world/location/location.h"

namespace {

using Dyn = model_instance_dynamic_c;
using Player = model_instance_player_c;

// Ground the ray hit: a scene object that is no entity.
struct Ground final : WorldObject {
  void submit() override {}
};

// An entity of a kind, answering isInteractive as told.
class Kind final : public Dyn {
 public:
  Kind(std::uint32_t id, std::uint32_t kind, bool interactive = true) : interactive_(interactive) {
    model_instance_c::objectId = id;
    kindMask = kind;
  }
  bool isInteractive() const override { return interactive_; }

 private:
  bool interactive_;
};

class CursorTest : public player_test::PlayerOnGroundTest {
 protected:
  void SetUp() override {
    PlayerOnGroundTest::SetUp();
    ui().cursorInClient = true;
    ui().mouseOverUi = false;
    savedSecondClick_ = prm().attackBySecondClick;
    savedAdd_ = prm().selectionColorAdd;
    savedColour_ = prm().selectionColor;
    // The default attack: an ability of any target in the ability storage.
    addAbility(1).skillInt34 = 1;
    hero->items.lookup(Player::kDefaultAttack).typeId = 1;
  }
  logic_ability& addAbility(std::uint32_t id) {
    auto* ability = new logic_ability;
    ability->id = id;
    ability->kind = kSubjectAbility;
    ability->vector = std::make_shared<SchemaVector>();
    ability->vector->entries.resize(40);
    logic.table(kTableAbilities).append(ability);
    return *ability;
  }
  void TearDown() override {
    prm().attackBySecondClick = savedSecondClick_;
    prm().selectionColorAdd = savedAdd_;
    prm().selectionColor = savedColour_;
    HoveredEntity() = nullptr;
    hero->setTarget(static_cast<Dyn*>(nullptr));
    PlayerOnGroundTest::TearDown();
  }
  std::string cursor() const { return ui().requestedCursor.c_str(); }
  void decide(WorldObject* object, Vect3f point, bool pressed, bool rightClick = false) {
    ui().requestedCursor = "";
    hero->cursorDecision(object, point, pressed, false, rightClick);
  }

  Ground ground;
  bool savedSecondClick_ = false, savedAdd_ = true;
  Color4f savedColour_;
};

// A press of the primary button only selects a new entity; the other button attacks it.
// "swapMouse" exchanges the buttons, "attackBySecondClick" the roles.
TEST_F(CursorTest, SelectOrAttackByButtonAndOptions) {
  struct Case {
    bool swap, secondClick, rightClick;
    bool attacks;
  };
  const Case cases[] = {
      {false, false, false, false}, {false, false, true, true}, {true, false, false, true},
      {true, false, true, false},   {false, true, false, true}, {false, true, true, false},
      {true, true, false, false},   {true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "swap " << c.swap << " second click " << c.secondClick << " right "
                                    << c.rightClick);
    Config::global().swapMouse = c.swap;
    prm().attackBySecondClick = c.secondClick;
    Kind enemy(900, Dyn::kKindDynamic);
    hero->setTarget(static_cast<Dyn*>(nullptr));
    hero->selectedAction = 0;
    decide(&enemy, enemy.position, !c.rightClick, c.rightClick);
    EXPECT_EQ(cursor(), "swords");
    EXPECT_EQ(hero->targetEntity(), &enemy);
    EXPECT_NE(enemy.flashEnd, -1);  // the selection flash
    EXPECT_EQ(hero->selectedAction == Player::kDefaultAttack, c.attacks);
    hero->setTarget(static_cast<Dyn*>(nullptr));
  }
  Config::global().swapMouse = false;
}

// A second primary press on the target itself attacks only with "attackBySecondClick".
TEST_F(CursorTest, SecondClickOnTheTarget) {
  Kind enemy(900, Dyn::kKindDynamic);
  for (bool secondClick : {false, true}) {
    prm().attackBySecondClick = secondClick;
    hero->setTarget(&enemy);
    hero->selectedAction = 0;
    decide(&enemy, enemy.position, true);
    EXPECT_EQ(hero->targetEntity(), &enemy);
    // With the option the primary button attacks at once.
    EXPECT_EQ(hero->selectedAction == Player::kDefaultAttack, secondClick) << secondClick;
  }
}

// The cursor's name over each kind of thing, and what a press does to those that can be
// talked to.
TEST_F(CursorTest, CursorNames) {
  Kind npc(700, 0x024), merchant(701, 0x804), talkingMob(702, 0x00C), quietMob(703, 0x00C, false),
      closedNpc(704, 0x024, false), enemy(705, Dyn::kKindDynamic);
  struct Case {
    const char* what;
    WorldObject* object;
    Vect3f point;
    std::uint8_t targeting;
    const char* name;
  };
  const Case cases[] = {
      {"an NPC", &npc, {5, 5, 0}, 0, "take"},
      {"a hired merchant", &merchant, {5, 5, 0}, 0, "take"},
      {"a mob that talks", &talkingMob, {5, 5, 0}, 0, "take"},
      {"an NPC that does not talk", &closedNpc, {5, 5, 0}, 0, "takeDisabled"},
      {"a mob that does not talk: an enemy", &quietMob, {5, 5, 0}, 0, "swords"},
      {"an enemy", &enemy, {5, 5, 0}, 0, "swords"},
      {"reachable ground", &ground, {8, 8, 0}, 0, "ui"},
      {"ground under a roof", &ground, {8, 8, 2.5f}, 0, "nopath"},
      {"nothing", nullptr, {8, 8, 0}, 0, "nopath"},
      {"ground, choosing an area point", &ground, {8, 8, 0}, Player::kTargetChoosingArea, "pointAoe"},
      {"nothing, choosing an area point", nullptr, {8, 8, 0}, Player::kTargetChoosingArea, "pointAoeDisabled"},
      {"ground, an area around the player", &ground, {8, 8, 0},
       Player::kTargetChoosingArea | Player::kTargetAreaOnSelf, "ui"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hero->targetingFlags = c.targeting;
    decide(c.object, c.point, false);
    EXPECT_EQ(cursor(), c.name);
    hero->hideAreaMarker(true);
  }
  hero->targetingFlags = 0;

  decide(&npc, npc.position, true);
  EXPECT_EQ(hero->targetEntity(), &npc);
  EXPECT_NE(hero->targetingFlags & Player::kTargetInteract, 0);  // talk on arrival
  hero->targetingFlags = 0;
  decide(&closedNpc, closedNpc.position, true);
  EXPECT_EQ(hero->targetEntity(), &npc);  // not taken
}

// The hovered entity takes the selection colour and the larger label font, and the next
// pick gives both back.
TEST_F(CursorTest, HoverTint) {
  prm().selectionColor = Color4f(0.25f, 0.5f, 0.75f, 1);
  prm().selectedFontSize = 135;
  for (bool add : {true, false}) {
    SCOPED_TRACE(add);
    prm().selectionColorAdd = add;
    Kind enemy(900, Dyn::kKindDynamic);
    enemy.setLabel(u"enemy");
    ASSERT_TRUE(enemy.label);
    decide(&enemy, enemy.position, false);
    EXPECT_EQ(HoveredEntity().get(), static_cast<SessionEntity*>(&enemy));
    ASSERT_TRUE(enemy.shading);
    const float* tint = add ? enemy.shading->e : enemy.shading->m;
    EXPECT_EQ((Vect3f{tint[0], tint[1], tint[2]}), (Vect3f{0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(enemy.label->fontSize, 135);
    hero->cursorAction(false, false, false);  // nothing under the cursor now
    EXPECT_EQ(HoveredEntity().get(), nullptr);
    const float neutral = add ? 0.0f : 1.0f;
    EXPECT_EQ((Vect3f{tint[0], tint[1], tint[2]}), (Vect3f{neutral, neutral, neutral}));
    EXPECT_EQ(enemy.label->fontSize, 100);
  }
  prm().selectedFontSize = 120;
}

// A ground press close to a standing player does nothing; the same press while walking
// moves; a farther press walks and holds the ground press.
TEST_F(CursorTest, GroundPressNearAndFar) {
  struct Case {
    const char* what;
    bool walking;
    float dx;
    bool moves;
  };
  for (const Case& c : {Case{"0.2 from a standing player", false, 0.2f, false},
                        Case{"0.2 while walking", true, 0.2f, true}, Case{"3 units away", false, 3, true}}) {
    SCOPED_TRACE(c.what);
    hero->stopMovement(false);
    hero->setPosition(4, 4, 0);
    hero->actionFlags = Player::kActionOnSchedule;
    if (c.walking) {
      hero->moveTimeLeft = 1;
      hero->velocity = {0, 5};
    }
    decide(&ground, {4 + c.dx, 4, 0}, true);
    EXPECT_EQ(hero->moveTarget.x == 4 + c.dx && hero->moveTimeLeft > 0, c.moves);
    EXPECT_EQ((hero->actionFlags & Player::kActionGroundHeld) != 0, c.moves);
  }
}

// Choosing an area ability's point: the marker follows the cursor while choosing and goes
// once a press chooses the point; an area around the player takes the point one unit from
// the player toward the cursor.
TEST_F(CursorTest, ChoosingAnAreaPoint) {
  struct Case {
    const char* what;
    std::uint8_t targeting;
    Vect3f chosen;
  };
  for (const Case& c : {Case{"at the cursor", Player::kTargetChoosingArea, {8, 4, 0}},
                        Case{"around the player", Player::kTargetChoosingArea | Player::kTargetAreaOnSelf, {5, 4, 0}}}) {
    SCOPED_TRACE(c.what);
    hero->targetingFlags = c.targeting;
    decide(&ground, {8, 7, 0}, false);
    EXPECT_NE(hero->areaMarker.get(), nullptr);  // shown while choosing
    if (c.targeting & Player::kTargetAreaOnSelf) {
      auto* marker = dynamic_cast<Dyn*>(hero->areaMarker.get());
      ASSERT_NE(marker, nullptr);
      EXPECT_EQ(marker->position.x, hero->position.x);  // on the player
    }
    decide(&ground, {8, 4, 0}, true);
    EXPECT_EQ(hero->targetingFlags & (Player::kTargetChoosingArea | Player::kTargetAreaChosen),
              Player::kTargetAreaChosen);
    EXPECT_EQ(hero->areaPoint.point.x, c.chosen.x);
    EXPECT_EQ(hero->areaPoint.point.y, c.chosen.y);
    EXPECT_EQ(hero->areaMarker.get(), nullptr);  // gone once chosen
    EXPECT_EQ(hero->moveTimeLeft, 0);            // choosing walks nowhere
  }
  hero->targetingFlags = 0;
}

// The marker while choosing: the selected ability's own model, else the default one for
// an area at the cursor or around the player.
TEST_F(CursorTest, TheAreaMarkersModel) {
  models_test::CodeStore store{600, 133794, 138520};
  addAbility(5).aoeCursorModel = 600;
  const StorageId slot = makeStorageId(IS_ABILITY, 0, 3);
  hero->items.lookup(slot).typeId = 5;
  struct Case {
    const char* what;
    StorageId selected;
    std::uint8_t targeting;
    std::uint32_t model;
  };
  for (const Case& c : {Case{"the ability's own", slot, Player::kTargetChoosingArea, 600},
                        Case{"the default at the cursor", 0, Player::kTargetChoosingArea, 133794},
                        Case{"the default around the player", 0,
                             Player::kTargetChoosingArea | Player::kTargetAreaOnSelf, 138520}}) {
    SCOPED_TRACE(c.what);
    hero->selectedAction = c.selected;
    hero->targetingFlags = c.targeting;
    decide(&ground, {8, 7, 0}, false);
    model_instance_c* marker = hero->areaMarker.get();
    ASSERT_NE(marker, nullptr);
    ASSERT_NE(marker->model, nullptr);
    EXPECT_EQ(marker->model->uid, c.model);
    hero->hideAreaMarker(true);
  }
  hero->selectedAction = 0;
  hero->targetingFlags = 0;
}

// A right click on nothing drops the target; a right click on ground keeps it.
TEST_F(CursorTest, RightClickOnNothingDropsTheTarget) {
  Kind enemy(900, Dyn::kKindDynamic);
  hero->setTarget(&enemy);
  decide(&ground, {8, 8, 0}, false, true);
  EXPECT_EQ(hero->targetEntity(), &enemy);
  decide(nullptr, {8, 8, 0}, false, true);
  EXPECT_EQ(hero->targetEntity(), nullptr);
}

// What the cursor's ray meets, at fixed fractions of the ray: an entity in front of the
// ground.
class RayEntity final : public Dyn {
 public:
  bool intersectRay(const Ray&, float& t) override {
    t = 0.3f;
    return true;
  }
  bool model_flag() const override { return true; }
};
struct RayGround final : WorldObject {
  void submit() override {}
  bool intersectRay(const Ray&, float& t) override {
    t = 0.6f;
    return true;
  }
};

// The ray takes the entity in front; with Ctrl held it passes through entities to the
// ground behind them.
TEST_F(CursorTest, CtrlPassesThroughEntities) {
  RayEntity entity;
  RayGround behind;
  entity.linkLoose(here);
  behind.linkLoose(here);
  injected_input_c& keys = injected_input();
  for (bool ctrl : {false, true}) {
    SCOPED_TRACE(ctrl);
    keys.reset();
    keys.set_key_down(static_cast<int>(plat::VK_CONTROL), ctrl);
    hero->cursorAction(false, false, false);
    EXPECT_EQ(HoveredEntity().get(), ctrl ? nullptr : static_cast<SessionEntity*>(&entity));
  }
  keys.reset();
  entity.unlink();
  behind.unlink();
}

// A wall across the ray where x is the given value.
struct RayWall final : WorldObject {
  explicit RayWall(float at) : x(at) {}
  void submit() override {}
  bool intersectRay(const Ray& ray, float& t) override {
    if (ray.direction.x == 0) return false;
    t = (x - ray.origin.x) / ray.direction.x;
    return t >= 0 && t <= 1;
  }
  float x;
};

// A held ground press follows the cursor: the cast repeats beyond each hit and the hit
// nearest to the point followed so far wins; without a held press the first hit does.
TEST_F(CursorTest, HeldPressTakesTheHitNearestTheFollowedPoint) {
  player_test::LoadFlatGround(here, 4);
  const RenderView saved = g_renderView;
  // The eye at (0, 4, 1), the cursor's far point at (100, 4, 1).
  g_renderView.cameraToWorld.setUniform(1);
  g_renderView.cameraToWorld.m[3][0] = 0;
  g_renderView.cameraToWorld.m[3][1] = 4;
  g_renderView.cameraToWorld.m[3][2] = 1;
  g_renderView.inverseViewProjection = Mat4f{};
  g_renderView.inverseViewProjection.m[3][0] = 100;
  g_renderView.inverseViewProjection.m[3][1] = 4;
  g_renderView.inverseViewProjection.m[3][2] = 1;
  g_renderView.inverseViewProjection.m[3][3] = 1;
  RayWall walls[] = {RayWall(10), RayWall(30), RayWall(50)};
  for (RayWall& w : walls) w.linkLoose(here);
  struct Case {
    const char* what;
    bool held;
    float followed;
    float taken;
  };
  for (const Case& c : {Case{"no held press: the first hit", false, 29, 10}, Case{"held, near 29", true, 29, 30},
                        Case{"held, near 47", true, 47, 50}}) {
    SCOPED_TRACE(c.what);
    hero->stopMovement(false);
    hero->actionFlags = static_cast<std::uint8_t>(Player::kActionOnSchedule | Player::kActionCursorPoint |
                                                  (c.held ? Player::kActionGroundHeld : 0));
    hero->cursorPoint = {c.followed, 4, 1};
    hero->cursorAction(false, false, false);
    EXPECT_NEAR(hero->cursorPoint.x, c.taken, 1e-3f);
  }
  for (RayWall& w : walls) w.unlink();
  g_renderView = saved;
}

}  // namespace
