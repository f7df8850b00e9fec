// The player's entity as the camera, the input and the frame drive it, and its movement
// report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/input/input_module.h"
#include "entities/dynamic/entity_update.h"
#include "entities/objects/model_instance_item.h"
#include "models/fx/fxmgr.h"
#include "models/store/tests/code_store.h"
#include "entities/player/model_instance_player.h"
#include "entities/player/tests/player_fixture.h"
#include "interface/core/ui.h"
#include "logic/records/storage_id.h"
#include "net/session/client.h"
#include "net/link/message_ids.h"
#include "world/location/location.h"
#include "world/navigation/path_finder.h"
#include "platform/tests/scoped_restore.h"

namespace {

using Dyn = model_instance_dynamic_c;
using Player = model_instance_player_c;

class PlayerInLocationTest : public player_test::PlayerOnGroundTest {
 protected:
  void SetUp() override {
    PlayerOnGroundTest::SetUp();
    sent();
  }
  void input(std::int32_t action, bool pressed) {
    auto param = gmessage_param_s::of(input_event_s{action, static_cast<std::uint8_t>(pressed ? 1 : 0)});
    bus.send(gmsg_input, param);
  }
  // Frames of one id queued since the last call.
  std::vector<session_test::Frame> sentOf(std::uint16_t id) {
    std::vector<session_test::Frame> out;
    for (auto& f : sent())
      if (f.id == id) out.push_back(f);
    return out;
  }
  void walkEast() {
    hero->waypoints.clear();
    hero->moveTimeLeft = 1;
    hero->velocity = {5, 0};
  }
};

// The camera's eight questions inside and outside a location.
TEST_F(PlayerInLocationTest, CameraTargetAnswers) {
  constexpr float kPi = 3.1415927f;
  hero->velocity = {1.5f, -2};
  hero->actionFlags |= Player::kActionGroundHeld;
  camera_target_c& camera = *hero;
  float x = 0, y = 0;
  camera.moveDirection(x, y);
  EXPECT_EQ(x, 1.5f);
  EXPECT_EQ(y, -2);
  EXPECT_TRUE(camera.isMoving());

  struct Case {
    const char* what;
    bool inLocation;
    float limcama, limcamd, limcamdi, limcamf;
    float factors[2];
    float yaw, wantYaw;
    float pitch, wantPitch;     // scalePitchRange
    float distance, wantDistance;
    float fov, wantFov;
  };
  const Case cases[] = {
      {"no location: the yaw wrapped, the rest unchanged", false, 0, 0.5f, 3, 0.5f, {2, 3}, 4, 4 - 2 * kPi, 2, 2, 10, 10,
       0.9f, 0.9f},
      {"limits, factors, no fixed distance or angle", true, 0, 0.5f, 0.5f, 0.01f, {2, 3}, 1.0f, 0.5f, 2, 6, 10, 20,
       0.9f, 0.9f},
      {"a fixed distance of 1 and an angle of one degree", true, 0, kPi, 1, 0.017453292f, {2, 3}, 1.0f, 1.0f, 2, 6, 10,
       1, 0.9f, 0.017453292f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    here.limcama = c.limcama;
    here.limcamd = c.limcamd;
    here.limcamdi = c.limcamdi;
    here.limcamf = c.limcamf;
    here.cameraFactors[0] = c.factors[0];
    here.cameraFactors[1] = c.factors[1];
    hero->set_location(c.inLocation ? &here : nullptr);
    EXPECT_NEAR(camera.clampYaw(c.yaw), c.wantYaw, 1e-5f);
    EXPECT_EQ(camera.scalePitchRange(c.pitch), c.wantPitch);
    EXPECT_EQ(camera.maxDistance(c.distance), c.wantDistance);
    EXPECT_EQ(camera.adjustFov(c.fov), c.wantFov);
  }
  hero->set_location(&here);
}

// The jump point after a teleport: a listed point once, an unlisted id or a point at -100
// refused; the id is cleared every time.
TEST_F(PlayerInLocationTest, TakeJumpTarget) {
  here.teleports = {{7, {1, 2, 3}}, {8, {1, -100, 3}}};
  struct Case {
    std::uint32_t id;
    bool taken;
  };
  for (const Case& c : {Case{7, true}, Case{9, false}, Case{8, false}, Case{0, false}}) {
    SCOPED_TRACE(c.id);
    hero->teleportJumpPoint = c.id;
    float x = 0, y = 0, z = 0;
    EXPECT_EQ(static_cast<camera_target_c*>(hero)->takeCameraPreset(x, y, z), c.taken);
    if (c.taken) EXPECT_EQ((Vect3f{x, y, z}), (Vect3f{1, 2, 3}));
    EXPECT_EQ(hero->teleportJumpPoint, 0u);
  }
}

// The per-frame step: the steering bit, the location's player flags and point, and the
// head-gear option as one signal per change.
TEST_F(PlayerInLocationTest, FrameStep) {
  struct Case {
    const char* what;
    std::uint8_t control;
    bool moving;
    bool pathBit;
  };
  for (const Case& c : {Case{"steered and moving", 0x20, true, true}, Case{"steered, standing", 0x20, false, false},
                        Case{"moving on its own", 0, true, false}}) {
    SCOPED_TRACE(c.what);
    hero->controlFlags = c.control;
    hero->moveTimeLeft = c.moving ? 10.0f : 0.0f;
    hero->velocity = {c.moving ? 0.001f : 0.0f, 0};
    hero->tick(0);
    EXPECT_EQ((hero->motionFlags & Dyn::kMotionPath) != 0, c.pathBit);
  }
  hero->controlFlags = 0;
  EXPECT_EQ(here.pending & 7u, 7u);
  EXPECT_EQ(here.zonePoint.x, hero->position.x);
  EXPECT_EQ(here.zonePoint.y, hero->position.y);

  Config::global().headGear = true;
  hero->lookFlags = 0;
  sent();
  hero->tick(0);
  auto signals = sentOf(CQ_CLIENT_SIGNAL);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].payload, (std::vector<std::uint8_t>{0, 1}));
  hero->tick(0);
  EXPECT_TRUE(sentOf(CQ_CLIENT_SIGNAL).empty());  // unchanged: nothing
  Config::global().headGear = false;
  hero->tick(0);
  signals = sentOf(CQ_CLIENT_SIGNAL);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].payload, (std::vector<std::uint8_t>{0, 0}));
}

// The left button: held while pressed; a release after the click window stops the
// player, a quick one does not; the loading window swallows clicks and forgets a held one.
TEST_F(PlayerInLocationTest, LeftButton) {
  struct Case {
    const char* what;
    std::int64_t heldMs;
    bool stops;
  };
  for (const Case& c : {Case{"quick click", 500, false}, Case{"held past clickTime", 1100, true}}) {
    SCOPED_TRACE(c.what);
    walkEast();
    input(G_PL_LMB, true);
    EXPECT_NE(hero->actionFlags & Player::kActionLeftHeld, 0);
    advance(c.heldMs);
    hero->actionFlags |= Player::kActionGroundHeld | Player::kActionCursorPoint;
    input(G_PL_LMB, false);
    EXPECT_EQ(hero->actionFlags & (Player::kActionLeftHeld | Player::kActionGroundHeld | Player::kActionCursorPoint),
              0);
    EXPECT_EQ(hero->moveTimeLeft == 0, c.stops);
  }

  Form* loading = client->addForm(windows.create(GameWindow::Loading, GameWindowArgs{"loading"}));
  client->setHeldForm(kHeldLoading, loading);
  hero->actionFlags |= Player::kActionLeftHeld;
  const std::int32_t due = hero->lmbPressDue;
  input(G_PL_LMB, true);
  EXPECT_EQ(hero->actionFlags & Player::kActionLeftHeld, 0);
  EXPECT_EQ(hero->lmbPressDue, due);
}

// The right button: a quick still click over nothing drops the target; a long press that
// moved and ended over another entity does nothing; ending over the entity it began on
// counts as a click.
TEST_F(PlayerInLocationTest, RightButton) {
  Dyn first, second;
  struct Case {
    const char* what;
    std::int64_t heldMs;
    bool moved;
    Dyn* atPress;
    Dyn* atRelease;
    bool clicked;
  };
  const Case cases[] = {
      {"quick and still", 200, false, nullptr, nullptr, true},
      {"long, moved, over another entity", 1500, true, &first, &second, false},
      {"long, moved, over the same entity", 1500, true, &first, &first, true},
      {"quick but moved", 200, true, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hero->setTarget(&second);
    ui().mousePos = {10, 10};
    HoveredEntity() = c.atPress;
    input(G_PL_RMB, true);
    advance(c.heldMs);
    if (c.moved) ui().mousePos = {40, 10};
    HoveredEntity() = c.atRelease;
    input(G_PL_RMB, false);
    // A click over nothing under the cursor drops the target.
    EXPECT_EQ(hero->targetEntity() == nullptr, c.clicked);
    EXPECT_EQ(hero->rmbPressDue, -1);
    EXPECT_EQ(hero->rmbPressObject.get(), nullptr);
  }
  HoveredEntity() = nullptr;
  hero->setTarget(static_cast<Dyn*>(nullptr));
}

// The movement report's bytes: position, flags, facing and the optional direction and
// distance bytes.
TEST_F(PlayerInLocationTest, MovementReportBytes) {
  hero->set_location(nullptr);  // no walls to test against
  hero->setPosition(3, 4, 0);
  struct Case {
    const char* what;
    Vect2f velocity;
    float timeLeft;
    float facing;  // turn start + delta
    std::uint8_t control;
    std::uint8_t layer;
    std::int32_t moveDirty;
    bool wasMoving;
    std::vector<std::uint8_t> payload;  // empty: nothing sent
  };
  const std::vector<std::uint8_t> xy = {0, 0, 0x40, 0x40, 0, 0, 0x80, 0x40};
  auto with = [&](std::vector<std::uint8_t> tail) {
    std::vector<std::uint8_t> all = xy;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const Case cases[] = {
      {"walking east", {5, 0}, 1, 1.0f, 0, 0, 0, false, with({0x00, 0x04, 0xBE, 0x28, 64, 38})},
      {"a negative yaw, standing after walking", {0, 0}, 0, -0.5f, 0, 0, 0, true, with({0x20, 0x00, 0xA1, 0xEB})},
      {"standing as before: nothing", {0, 0}, 0, 1.0f, 0, 0, 0, false, {}},
      {"farther than 5 units", {40, 0}, 1, 1.0f, 0, 0, 0, false, with({0x00, 0x04, 0xBE, 0x28, 64, 255})},
      {"a distance byte of 0 drops the bytes", {0.01f, 0}, 1, 1.0f, 0, 0, 0, false, with({0x00, 0x00, 0xBE, 0x28})},
      {"dirty", {0, 0}, 0, 1.0f, 0, 0, 1, true, with({0x21, 0x00, 0xBE, 0x28})},
      {"steered: tracking", {5, 0}, 1, 1.0f, 0x20, 0, 0, false, with({0x13, 0x04, 0xBE, 0x28, 64, 38})},
      {"upper layer", {0, 0}, 0, 1.0f, 0, 1, 0, true, with({0x28, 0x00, 0xBE, 0x28})},
      {"the leg ends before the prediction", {5, 0}, 0.1f, 1.0f, 0, 0, 0, false,
       with({0x20, 0x04, 0xBE, 0x28, 64, 26})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hero->velocity = c.velocity;
    hero->moveTimeLeft = c.timeLeft;
    hero->turnStartYaw = c.facing - 0.25f;
    hero->turnDelta = 0.25f;
    hero->controlFlags = c.control;
    hero->layer_ = c.layer;
    hero->moveDirty = c.moveDirty;
    hero->actionFlags = c.wasMoving ? Player::kActionWasMoving : 0;
    sent();
    hero->sendMove(0);
    const auto frames = sentOf(CQ_MOVE_XY);
    if (c.payload.empty()) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, c.payload);
    EXPECT_EQ(hero->moveDirty, 0);
    EXPECT_EQ((hero->actionFlags & Player::kActionWasMoving) != 0, c.timeLeft > 0);
  }
  hero->controlFlags = 0;
  hero->layer_ = 0;
}

// The report's pacing: the next one is due dtMoveXY later, and the on-schedule bit tells
// whether the last went out when due.
TEST_F(PlayerInLocationTest, MovementReportPacing) {
  walkEast();
  hero->nextMoveTime = -1;
  hero->sendMove(0);
  EXPECT_EQ(hero->nextMoveTime, Client::now() + prm().dtMoveXY);
  EXPECT_NE(hero->actionFlags & Player::kActionOnSchedule, 0);
  advance(100);
  hero->sendMove(0);
  EXPECT_EQ(hero->actionFlags & Player::kActionOnSchedule, 0);  // early
  advance(300);
  hero->sendMove(0);
  EXPECT_NE(hero->actionFlags & Player::kActionOnSchedule, 0);
}

// A walk of 2.5 units east as the session's frames report it: a report when due (every
// dtMoveXY), then the stop. The session's own "report now" bits (4: the order was
// urgent, 32: the last report went out on time) decide that a report is due but are
// never the report's flags: 4 on the wire is the move to the cursor, 32 the end of a leg.
TEST_F(PlayerInLocationTest, TheReportsOfAWalkFromTheSessionsFrame) {
  client->state = ClientState::InGame;
  hero->nextMoveTime = -1;
  hero->actionFlags = 0;
  ASSERT_TRUE(hero->moveTo(6.5f, 4, 0, 0, true, 0));
  ASSERT_NE(hero->actionFlags & Player::kActionUrgent, 0);  // the session's bit 4
  std::vector<std::vector<std::uint8_t>> reports;
  for (int frame = 0; frame < 8; ++frame) {
    client->quant();
    for (const session_test::Frame& f : sentOf(CQ_MOVE_XY)) reports.push_back(f.payload);
    advance(100);
    hero->tick(0.1f);
  }
  // x, y (f32), flags (u16), facing (u16: east), direction and distance (u8, while
  // moving): 0x401 at the start (a new leg: dirty), 0x400 under way after 300 ms at
  // x 5.5, 0x20 standing at the end.
  const std::vector<std::vector<std::uint8_t>> golden = {
      {0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0x80, 0x40, 0x01, 0x04, 0x00, 0x40, 0x40, 0x26},
      {0x00, 0x00, 0xB0, 0x40, 0x00, 0x00, 0x80, 0x40, 0x00, 0x04, 0x00, 0x40, 0x40, 0x26},
      {0x00, 0x00, 0xD0, 0x40, 0x00, 0x00, 0x80, 0x40, 0x20, 0x00, 0x00, 0x40},
  };
  EXPECT_EQ(reports, golden);
}

// Walking orders: the stop circle (a segment entering it, a player already inside it),
// the dirty rule, the urgent bit and the node budget.
TEST_F(PlayerInLocationTest, MoveToStopCircle) {
  ThePathFinder().setSearchSize(50);
  hero->setPosition(2, 4, 0);
  hero->actionFlags = 0;
  ASSERT_TRUE(hero->moveTo(12, 4, 0, 0, true, 4));
  EXPECT_EQ(ThePathFinder().searchSize(), 300);
  // P0 (2, 4) to T (12, 4): a = 100, b = -200, c = 96, s = 40, t = (200 - 40) / 200.
  EXPECT_NEAR(hero->moveTarget.x, 10.0f, 1e-4f);
  EXPECT_NEAR(hero->moveTarget.y, 4.0f, 1e-4f);
  EXPECT_EQ(hero->moveDirty, 1);
  EXPECT_NE(hero->actionFlags & Player::kActionUrgent, 0);  // from standing to 5 units/s

  hero->stopMovement(false);
  hero->setPosition(11, 4, 0);
  ASSERT_TRUE(hero->moveTo(12, 4, 0, 0, true, 4));
  EXPECT_TRUE(hero->waypoints.empty());
  EXPECT_EQ(hero->moveTimeLeft, 0);

  struct Case {
    float x;
    bool dirty;
  };
  for (const Case& c : {Case{6.2f, false}, Case{6.5f, true}}) {
    hero->setPosition(2, 4, 0);
    hero->waypoints = {Dyn::Waypoint{6, 4}};
    hero->moveDirty = 0;
    ASSERT_TRUE(hero->moveTo(c.x, 4, 0, 0, true, 0));
    EXPECT_EQ(hero->moveDirty != 0, c.dirty) << c.x;
  }
  // A point 2.5 above the ground there (a roof) is refused.
  EXPECT_FALSE(hero->moveTo(8, 4, 0, 2.5f, true, 0));
}

// The Client replacing the player on a second game start destroys the first once.
TEST_F(PlayerInLocationTest, SecondGameStartReplacesThePlayer) {
  hero->set_location(nullptr);
  SafePtr<SessionEntity> first(static_cast<SessionEntity*>(hero));
  receive(SA_GAME_STARTED, session_test::Bytes().u8(0).b);
  client->receiveQuant();
  EXPECT_EQ(first.get(), nullptr);
  hero = dynamic_cast<Player*>(client->playerModel());
  ASSERT_NE(hero, nullptr);
  hero->set_location(&here);
}

// A buff id appearing or going refills a shown abilities window; a renewed one does not.
TEST_F(PlayerInLocationTest, BuffChangesRefillTheAbilitiesWindow) {
  windows.kinds = {{"abilities", IS_ABILITY}};
  Form* abilities = client->addForm(windows.create(GameWindow::Abilities, GameWindowArgs{"abilities"}));
  client->setHeldForm(kHeldStorage + IS_ABILITY, abilities);
  auto refills = [this] {
    const auto n = std::count(windows.log.begin(), windows.log.end(), std::string("refill:abilities"));
    windows.log.clear();
    return n;
  };
  refills();
  hero->applyBuff(buff(5, 1));
  EXPECT_EQ(refills(), 1);
  hero->applyBuff(buff(5, 1));  // renewed
  EXPECT_EQ(refills(), 0);
  hero->removeBuff(5, 1);
  EXPECT_EQ(refills(), 1);
  hero->removeBuff(5, 1);  // nothing to remove
  EXPECT_EQ(refills(), 0);
}

// The location's follower model: made when the location names one, kept on the player's
// placement every frame, made again in the next location and dropped where none is named.
TEST_F(PlayerInLocationTest, Follower) {
  models_test::CodeStore models{77};
  fxmgr_c pool;
  here.fxm = 77;
  hero->tick(0);
  model_instance_c* first = hero->follower.get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->location(), &here);
  hero->setPosition(6, 5, 0);
  hero->tick(0);
  EXPECT_EQ(hero->follower.get(), first);
  EXPECT_EQ(first->placementMatrix().m[3][0], hero->placementMatrix().m[3][0]);
  EXPECT_EQ(first->placementMatrix().m[3][1], hero->placementMatrix().m[3][1]);

  location_c other;
  player_test::LoadFlatGround(other);
  other.fxm = 77;
  // However the test ends, the player is back home before the other location goes.
  test_support::AtExit backHome([this] { hero->set_location(&here); });
  hero->set_location(&other);
  hero->tick(0);
  ASSERT_NE(hero->follower.get(), nullptr);
  EXPECT_EQ(hero->follower->location(), &other);

  other.fxm = 0;
  hero->tick(0);
  EXPECT_EQ(hero->follower.get(), nullptr);
}

// Gold lying on the ground is taken within reach only: the movement report first, then
// CQ_TAKE with the item's id; out of reach the player keeps it as the thing to take. The
// pick-up key takes the nearest one in reach.
TEST_F(PlayerInLocationTest, TakingGold) {
  EntityQueriesPort queries;
  auto queriesBack = test_support::Install(setEntityQueries, &queries);
  auto gold = [this](std::uint32_t id, float x) {
    const auto frame = session_test::framed(
        SA_INSERT_INTER_OBJ,
        session_test::Bytes().u8(0).u8(kItemKindGold).u32(id).f32(x).f32(4).u8(0).f32(0).u32(25).u32(0).u16(0).b);
    PacketReader reader(frame.data(), frame.size());
    ItemTask task(reader);
    auto* item = new model_instance_item_c(task);
    item->model_instance_c::objectId = item->LocationObject::objectId = id;
    here.addObject(item);
    item->setPosition(x, 4, 0);
    return item;
  };
  model_instance_item_c* near = gold(0x901, 5);
  model_instance_item_c* far = gold(0x902, 12);
  hero->radius = 0.5f;
  struct Case {
    const char* what;
    model_instance_item_c* item;
    std::vector<std::uint16_t> ids;
  };
  for (const Case& c : {Case{"out of reach", far, {}}, Case{"in reach", near, {CQ_MOVE_XY, CQ_TAKE}}}) {
    SCOPED_TRACE(c.what);
    hero->stopMovement(false);
    hero->actionFlags = Player::kActionWasMoving;
    sent();
    hero->takeItem(*c.item, false);
    std::vector<std::uint16_t> ids;
    std::vector<std::uint8_t> last;
    for (const auto& f : sent()) {
      ids.push_back(f.id);
      last = f.payload;
    }
    EXPECT_EQ(ids, c.ids);
    if (!c.ids.empty()) {
      EXPECT_EQ(last, session_test::Bytes().u32(c.item->serverId()).b);
      EXPECT_EQ(hero->takeTarget.get(), nullptr);
    } else {
      EXPECT_EQ(hero->takeTarget.get(), static_cast<SessionEntity*>(c.item));
    }
  }
  EXPECT_EQ(hero->nearestPickableItem(), static_cast<SessionEntity*>(near));

  // The pick-up key takes the nearest one in reach.
  model_instance_item_c* nearest = gold(0x903, 4.5f);
  hero->actionFlags = 0;
  sent();
  input(G_PL_PICK_ITEM, true);
  const auto takes = sentOf(CQ_TAKE);
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0].payload, session_test::Bytes().u32(nearest->serverId()).b);
}

// The game master's move to the cursor: privilege bit 7 alone, or bit 8 alone for a
// living player (the player's flag that bit asks for), ends in a movement report; bit 8
// for a dead player, or neither bit, does nothing.
TEST_F(PlayerInLocationTest, MoveToCursorByPrivilege) {
  struct Case {
    const char* what;
    std::uint64_t privileges;
    bool alive, moves;
  } cases[] = {
      {"bit 7", 0x80, true, true},
      {"bit 8, alive", 0x100, true, true},
      {"bit 8, dead", 0x100, false, false},
      {"bit 7, dead", 0x80, false, true},
      {"neither", 0x200, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hero->setPrivileges(c.privileges);
    if (c.alive) hero->stateFlags_ |= Dyn::kStateMobile;
    else hero->stateFlags_ &= static_cast<std::uint8_t>(~Dyn::kStateMobile);
    EXPECT_EQ(hero->cursorMoveFlag(), c.alive);
    sent();
    client->moveToCursor();
    EXPECT_EQ(sentOf(CQ_MOVE_XY).size(), c.moves ? 1u : 0u);
  }
  hero->stateFlags_ |= Dyn::kStateMobile;
  hero->setPrivileges(0);
}

}  // namespace
