// The entity's per-frame update and its movement messages on the fake frame clock, over
// locations whose cells are made in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/events/input_services.h"
#include "entities/dynamic/entity_update.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "entities/dynamic/tests/entity_fixture.h"
#include "entities/helpers/helpers.h"
#include "entities/texts/dynamic_text.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "models/attach/attachment.h"
#include "models/store/tests/code_store.h"
#include "net/link/message_ids.h"
#include "world/location/location.h"
#include "world/location/tests/ground_fixture.h"
#include "world/location/tests/location_fixture.h"  // the library pools of the model records
#include "world/navigation/tests/pfd_writer.h"

namespace {

using entity_test::EntityTest;
using session_test::Bytes;
using Dyn = model_instance_dynamic_c;

constexpr float kPi = 3.14159265f;

// Heights of page (0, 0) (cells 0..31, world 0..16) as a function of the cell's corner,
// clearance 5 everywhere on layer 0 but for the blocked cells; layer 1 optional.
struct Ground {
  template <class Height>
  Ground(Height height, std::vector<std::pair<int, int>> blocked = {}, bool secondLayer = false) {
    navtest::PfdWriter cells;
    cells.addFlags(0, 0, 0x22);
    navtest::FloatPage& h = cells.addHeights(0, 0, 0);
    for (int cy = 0; cy < 32; ++cy)
      for (int cx = 0; cx < 32; ++cx) h.cells[cy * 32 + cx] = height(cx * 0.5f, cy * 0.5f);
    navtest::BytePage& c = cells.addClearance(0, 0, 0, 0x05);
    for (auto [cx, cy] : blocked) c.cells[cy * 32 + cx] = 0x00;
    if (secondLayer) {
      navtest::FloatPage& upper = cells.addHeights(1, 0, 0);
      for (float& v : upper.cells) v = 5.0f;
      cells.addClearance(1, 0, 0, 0x05);
    }
    cells.loadInto(here.passField);
    here.rebuildTree();
  }
  location_c here;
};

float flat(float, float) { return 0.0f; }

// An entity of the given kind standing at (x, y) of the location.
struct Placed {
  Placed(location_c* at, float x, float y, std::uint32_t kind = Dyn::kKindDynamic) {
    e.kindMask = kind;
    if (at) e.set_location(at);
    e.setPosition(x, y, 0);
  }
  ~Placed() { e.set_location(nullptr); }
  Dyn e;
};

std::vector<std::uint8_t> framed(std::uint16_t id, const Bytes& body) { return session_test::framed(id, body.b); }

class EntityUpdateTest : public EntityTest {
 protected:
  // Runs frames of dt seconds, the frame clock going with them.
  void run(Dyn& e, float seconds, float dt = 0.1f) {
    const int frames = static_cast<int>(std::lround(seconds / dt));
    for (int i = 0; i < frames; ++i) {
      advance(std::lround(dt * 1000));
      e.tick(dt);
    }
  }
  // A path message after the entity id.
  static void pathMove(Dyn& e, float x, float y, std::uint32_t flags, float yaw, float speed) {
    std::vector<std::uint8_t> m = framed(SA_UPDATE_INTER_PC_POS, Bytes().f32(x).f32(y).u32(flags).f32(yaw).f32(speed));
    PacketReader reader(m.data(), m.size());
    e.readPositionUpdate(reader);
  }
  static void jump(Dyn& e, float delay, float duration, float x, float y, std::uint32_t layer, bool face) {
    Bytes b;
    b.f32(delay).f32(duration).u32(0).u32(0).u32(0).f32(x).f32(y).u32(layer);
    std::vector<std::uint8_t> m = framed(SQ_JUMP, b);
    PacketReader reader(m.data(), m.size());
    e.readMovement(reader, face);
  }
  std::vector<std::uint16_t> sentIds() {
    std::vector<std::uint16_t> ids;
    for (const session_test::Frame& f : sent()) ids.push_back(f.id);
    return ids;
  }
};

// ---- legs ------------------------------------------------------------------------------------

TEST_F(EntityUpdateTest, PathLegsOnFlatGround) {
  Ground g(flat);
  Placed p(&g.here, 2, 2);
  Dyn& e = p.e;
  // Speed 2 taken from the record (0x040); a walk of 4 units east takes 2 s.
  pathMove(e, 6, 2, 0x040 | 0x002, 0, 2.0f);
  EXPECT_TRUE(e.motionFlags & Dyn::kMotionPath);
  EXPECT_FLOAT_EQ(e.moveTimeLeft, 2.0f);
  EXPECT_FLOAT_EQ(e.moveSpeed, 2.0f);
  EXPECT_NEAR(e.turnDelta, kPi / 2, 1e-5f);  // east is atan2(1, 0)
  run(e, 1.0f);
  EXPECT_NEAR(e.position.x, 4.0f, 1e-4f);
  EXPECT_NEAR(e.position.y, 2.0f, 1e-4f);
  EXPECT_EQ(e.animState, 2);  // walking
  run(e, 1.5f);
  EXPECT_NEAR(e.position.x, 6.0f, 1e-4f);
  EXPECT_EQ(e.velocity.x, 0.0f);
  EXPECT_EQ(e.moveTimeLeft, 0.0f);
  EXPECT_NEAR(entityYaw(e.orientation), kPi / 2, 1e-3f);
  // The model stands where the entity stands.
  EXPECT_NEAR(e.placementMatrix().m[3][0], 6.0f, 1e-4f);

  // 0x080 with 0x040 runs and rescales the leg: twice the speed, half the time.
  pathMove(e, 6, 10, 0x040, 0, 2.0f);
  run(e, 1.0f);
  std::vector<std::uint8_t> m = framed(SA_UPDATE_IPC_WM, Bytes().u8(1).f32(4.0f));
  PacketReader walk(m.data(), m.size());
  const float left = e.moveTimeLeft;
  const Vect2f v = e.velocity;
  e.readWalkMode(walk);
  EXPECT_TRUE(e.stateFlags_ & Dyn::kStateRun);
  EXPECT_FLOAT_EQ(e.moveTimeLeft, left / 2);
  EXPECT_FLOAT_EQ(e.velocity.y, v.y * 2);
  run(e, 0.1f);
  EXPECT_EQ(e.animState, 4);  // running
  run(e, 2.0f);
  EXPECT_NEAR(e.position.y, 10.0f, 1e-4f);
}

TEST_F(EntityUpdateTest, ABlockedLineWithASpeedChangeGoesStraightToTheEnd) {
  // A wall of blocked cells across x = 4 with a gap far to the north.
  std::vector<std::pair<int, int>> wall;
  for (int cy = 0; cy < 24; ++cy) wall.push_back({8, cy});
  Ground g(flat, wall);
  Placed p(&g.here, 2, 2);
  Dyn& e = p.e;
  e.moveSpeed = 1;
  // With 0x040 the computed points carry speed 0 and are passed over; the end point's
  // speed holds.
  pathMove(e, 6, 2, 0x001 | 0x040, 0, 2.0f);
  EXPECT_TRUE(e.waypoints.empty());
  EXPECT_FLOAT_EQ(e.moveTarget.x, 6.0f);
  EXPECT_FLOAT_EQ(e.moveSpeed, 2.0f);
  run(e, 2.0f);
  EXPECT_NEAR(e.position.x, 6.0f, 1e-4f);

  // Without 0x040 the same request walks the computed points first.
  Placed q(&g.here, 2, 2);
  q.e.moveSpeed = 2;
  pathMove(q.e, 6, 2, 0x001, 0, 2.0f);
  EXPECT_FALSE(q.e.waypoints.empty());
  for (std::size_t i = 0; i + 1 < q.e.waypoints.size(); ++i) EXPECT_EQ(q.e.waypoints[i].speed, 0.0f);
  EXPECT_NEAR(q.e.waypoints.back().x, 6.0f, 1e-4f);  // the end point comes last
  EXPECT_GT(q.e.moveTarget.y, 2.0f);                 // the first leg heads for the gap
}

TEST_F(EntityUpdateTest, TurnsFollowTheHalfCosineAndStopWhenHeld) {
  const struct {
    const char* what;
    int holdBuffs;
    std::int32_t busyMs;
    float afterHalf, afterWhole;
  } cases[] = {
      {"free: 0.5 rad in one second", 0, 0, 0.5f * (1 - std::cos(0.5f * kPi)) / 2, 0.5f},
      {"immobilised by a buff", 1, 0, 0, 0},
      {"busy (a temporary stop)", 0, 5000, 0, 0},
  };
  for (const auto& c : cases) {
    Dyn e;
    e.controlFlags = static_cast<std::uint8_t>(c.holdBuffs);
    if (c.busyMs) e.busyUntil = Client::now() + c.busyMs;
    e.animState = 3;
    e.turnTo(0.5f);
    run(e, 0.5f, 0.5f);
    EXPECT_NEAR(entityYaw(e.orientation), c.afterHalf, 1e-5f) << c.what;
    run(e, 0.5f, 0.5f);
    EXPECT_NEAR(entityYaw(e.orientation), c.afterWhole, 1e-5f) << c.what;
    if (c.holdBuffs) EXPECT_EQ(e.animState, 1) << c.what;  // chosen by the rules: standing, not walking
  }
  // An immobilised entity does not walk either.
  Ground g(flat);
  Placed p(&g.here, 2, 2);
  p.e.controlFlags = 1;
  pathMove(p.e, 6, 2, 0x040, 0, 2.0f);
  run(p.e, 1.0f);
  EXPECT_EQ(p.e.position.x, 2.0f);
}

TEST_F(EntityUpdateTest, TeleportsFacingAndThePlayersTeleportReports) {
  Ground g(flat, {}, true);
  Placed p(&g.here, 2, 2);
  Dyn& e = p.e;
  pathMove(e, 6, 2, 0x040, 0, 2.0f);
  // 0x004 places at once on the layer of 0x008.
  pathMove(e, 8, 9, 0x004 | 0x008, 0, 0);
  EXPECT_EQ(e.position.x, 8.0f);
  EXPECT_EQ(e.position.y, 9.0f);
  EXPECT_EQ(e.layer(), 1);
  EXPECT_EQ(e.position.z, 5.0f);  // the upper layer's height
  EXPECT_EQ(e.moveTimeLeft, 0.0f);

  // A record cut short by the message's end changes nothing.
  std::vector<std::uint8_t> cut = framed(SA_UPDATE_INTER_PC_POS, Bytes().f32(1).f32(1).u32(0x004).f32(0));
  PacketReader short_(cut.data(), cut.size());
  e.readPositionUpdate(short_);
  EXPECT_EQ(e.position.x, 8.0f);

  // 0x100: no end point; the next message heads from the model to its own point.
  pathMove(e, 8, 5, 0x100, 0, 0);
  EXPECT_TRUE(e.waypoints.empty());
  EXPECT_EQ(e.moveTimeLeft, 0.0f);
  e.moveSpeed = 1;
  pathMove(e, 12, 9, 0, 0.25f, 0);
  EXPECT_NEAR(e.legYaw, kPi / 2, 1e-5f);  // the message's 0.25 replaced by the heading east

  // Only the player's own entity reports a teleport, and only for 0x800 with a recompute.
  EXPECT_TRUE(sentIds().empty());
  Placed own(&g.here, 2, 2, Dyn::kKindPlayer);
  pathMove(own.e, 3, 2, 0x800, 0, 1);
  EXPECT_TRUE(sentIds().empty());
  pathMove(own.e, 3, 2, 0x800 | 0x001, 0, 1);
  EXPECT_EQ(sentIds(), std::vector<std::uint16_t>{CA_TELEPORTED});
  pathMove(e, 3, 2, 0x800 | 0x001, 0, 1);
  EXPECT_TRUE(sentIds().empty());
}

TEST_F(EntityUpdateTest, JumpsLandOnTheirLayer) {
  Ground g(flat, {}, true);
  struct Case {
    const char* what;
    std::uint32_t kind;
    float delay, duration;
    bool reports;
  } cases[] = {
      {"a jump of duration 0 lands on the next update", Dyn::kKindDynamic, 0, 0, false},
      {"a negative duration lands the same way", Dyn::kKindDynamic, 0, -2, false},
      {"the player's landing reports the teleport", Dyn::kKindPlayer, 0, 0, true},
  };
  for (const Case& c : cases) {
    Placed p(&g.here, 2, 2, c.kind);
    jump(p.e, c.delay, c.duration, 5, 5, 0x101, true);
    EXPECT_TRUE(p.e.motionFlags & Dyn::kMotionJumping) << c.what;
    EXPECT_NEAR(p.e.turnDelta, std::atan2(3.0f, -3.0f), 1e-5f) << c.what;
    run(p.e, 0.1f);
    EXPECT_EQ(p.e.position.x, 5.0f) << c.what;
    EXPECT_EQ(p.e.position.y, 5.0f) << c.what;
    EXPECT_EQ(p.e.layer(), 1) << c.what;
    EXPECT_FALSE(p.e.motionFlags & Dyn::kMotionJumping) << c.what;
    EXPECT_EQ(sentIds().size(), c.reports ? 1u : 0u) << c.what;
  }
  // A delayed jump waits, then flies its duration.
  Placed p(&g.here, 2, 2);
  jump(p.e, 0.5f, 1.0f, 4, 2, 0, false);
  EXPECT_EQ(p.e.turnDelta, 0.0f);
  run(p.e, 0.4f);
  EXPECT_EQ(p.e.position.x, 2.0f);
  run(p.e, 0.5f);  // from the frame at 0.5 s on
  EXPECT_NEAR(p.e.position.x, 3.0f, 1e-4f);
  run(p.e, 0.6f);
  EXPECT_EQ(p.e.position.x, 4.0f);
}

TEST_F(EntityUpdateTest, TheCellCheckSwitchesLayersAndStopsThePlayer) {
  // Cells of column 10 (x 5 to 5.5) lead to the upper layer; in the second location
  // column 12 (x 6 to 6.5) is blocked.
  auto cells = [](bool passage) {
    navtest::PfdWriter w;
    w.addFlags(0, 0, 0x22);
    w.addHeights(0, 0, 0);
    navtest::BytePage& lower = w.addClearance(0, 0, 0, 0x05);
    w.addClearance(1, 0, 0, 0x05);
    for (int cy = 0; cy < 32; ++cy) lower.cells[cy * 32 + (passage ? 10 : 12)] = passage ? 0x85 : 0x00;
    return w;
  };
  location_c passage;
  cells(true).loadInto(passage.passField);
  Placed p(&passage, 4, 2);
  pathMove(p.e, 7, 2, 0x040, 0, 1.0f);
  run(p.e, 0.9f);
  EXPECT_EQ(p.e.layer(), 0);
  run(p.e, 0.2f);  // x 5.1: on the passage
  EXPECT_EQ(p.e.layer(), 1);
  run(p.e, 0.2f);  // the upper layer's cells have no top bit: it stays
  EXPECT_EQ(p.e.layer(), 1);

  location_c walled;
  cells(false).loadInto(walled.passField);
  for (std::uint32_t kind : {Dyn::kKindDynamic, Dyn::kKindPlayer}) {
    Placed q(&walled, 4, 2, kind);
    pathMove(q.e, 7, 2, 0x040, 0, 1.0f);
    run(q.e, 3.5f);
    if (kind == Dyn::kKindPlayer) {
      EXPECT_NEAR(q.e.position.x, 6.0f, 1e-3f);  // the last point before the blocked column
      EXPECT_LT(q.e.position.x, 6.0f);
      EXPECT_EQ(q.e.moveTimeLeft, 0.0f);
    } else {
      EXPECT_EQ(q.e.position.x, 7.0f);  // the server's entities go where they are sent
    }
  }
}

// ---- casts -----------------------------------------------------------------------------------

TEST_F(EntityUpdateTest, CastsAndChannelsSetTheirTimes) {
  Dyn e;
  const std::int32_t t = Client::now();
  e.startCast(3, 0.0f);
  EXPECT_EQ(e.castPhaseEnd, t + 100);  // 0 s still casts for 100 ms
  EXPECT_EQ(e.castEndPad, t + 100);
  EXPECT_EQ(e.moveLockEnd, t);
  EXPECT_TRUE(e.isCasting());
  e.startCast(3, 1.5f);
  EXPECT_EQ(e.castPhaseEnd, t + 1500);
  EXPECT_EQ(e.castEndPad, t + 1600);
  EXPECT_EQ(e.castAbility, 3);
  run(e, 1.5f);
  EXPECT_FALSE(e.isCasting());
  EXPECT_EQ(e.castPhaseEnd, -1);

  // A channel shows on the target window's cast bar while the entity is shown there.
  e.startChannel(4, 2.0f);
  EXPECT_TRUE(e.motionFlags & Dyn::kMotionChannelling);
  EXPECT_EQ(e.moveLockEnd, Client::now() + 2000);
  run(e, 0.1f);
  EXPECT_EQ(e.animState, 7);
  e.startChannel(4, 0);
  // An ability with flag 0x4000 plays its animation as the state animation at once.
  auto* channelled = new logic_ability;
  channelled->id = 9;
  channelled->options = 0x4000;
  channelled->animation = 12;
  logic.table(kTableAbilities).append(channelled);
  Dyn c;
  c.animState = 1;
  c.startChannel(9, 1.0f);
  EXPECT_EQ(c.animState, 7);
  EXPECT_FALSE(e.motionFlags & Dyn::kMotionChannelling);
  EXPECT_EQ(e.castPhaseEnd, -1);

  // An immobile entity neither casts nor channels.
  Dyn still;
  still.stateFlags_ &= static_cast<std::uint8_t>(~Dyn::kStateMobile);
  still.startCast(3, 1);
  still.startChannel(3, 1);
  EXPECT_EQ(still.castPhaseEnd, -1);
  EXPECT_EQ(still.motionFlags, 0);
}

TEST_F(EntityUpdateTest, FadingOutTakesTheRemoveTime) {
  models_test::CodeStore models{13};
  for (bool noFade : {false, true}) {
    models[13].params.noFade = noFade;
    Dyn e;
    e.set_model(13);
    EXPECT_EQ(e.fadeOut(), prm().removeTime) << noFade;
    const bool fading = !e.alphaFades.empty() && e.alphaFades[0] && e.alphaFades[0]->target == 0.0f;
    EXPECT_EQ(fading, !noFade);
    EXPECT_EQ(e.get_attach_point(18, false), nullptr);  // no point made to be emptied
  }
}

// ---- ground ----------------------------------------------------------------------------------

// A bridge over the whole tile that records the loads it is told of.
class LoadBridge : public WorldBridge {
 public:
  LoadBridge() { inverse_.setUniform(1); }
  float surfaceHeightAt(float, float) override { return -3.4028235e38f; }
  void addLoad(const Vect3f& point) override { loads.push_back(point); }
  const Mat4f& inversePlacement() const override { return inverse_; }
  std::vector<Vect3f> loads;

 private:
  Mat4f inverse_;
};

TEST_F(EntityUpdateTest, GroundModesFollowTheSlope) {
  // A slope rising 0.5 per unit to the east; the entity faces north (yaw 0 looks down -y)
  // or east.
  Ground g([](float x, float) { return 0.5f * x; });
  models_test::CodeStore models{11};
  model_c& description = models[11];
  description.params.analyzeSize = {0.5f, 1.0f};  // half width 0.5, half length 1
  const struct {
    const char* what;
    OrientationType mode;
    bool mobile;
    float yaw;
    Vect3f normal;
  } cases[] = {
      {"mode 0 mobile stands on the cell height, no tilt", OT_HUMAN, true, kPi / 2, {0, 0, 1}},
      {"mode 3 likewise", OT_FIXED, false, kPi / 2, {0, 0, 1}},
      // Two samples along the facing axis: f = (1, 0), hb - hf = -1: (-1, 0, 2).
      {"mode 1 facing up the slope", OT_HORSE, true, kPi / 2, Vect3f(-1, 0, 2) / std::sqrt(5.0f)},
      // Facing north the two samples lie level: straight up.
      {"mode 1 facing across", OT_HORSE, true, 0, {0, 0, 1}},
      // Four samples: across (east-west) rises 0.5 over 1 unit, along is level.
      {"mode 2 facing across", OT_SPIDER, true, 0, Vect3f(-0.5f, 0, 1) / std::sqrt(1.25f)},
      {"mode 0 on an immobile entity uses four samples", OT_HUMAN, false, 0, Vect3f(-0.5f, 0, 1) / std::sqrt(1.25f)},
  };
  for (const auto& c : cases) {
    description.params.orientationType = c.mode;
    Placed p(&g.here, 6, 6);
    Dyn& e = p.e;
    e.set_model(11);
    if (!c.mobile) e.stateFlags_ &= static_cast<std::uint8_t>(~Dyn::kStateMobile);
    e.set_placement_value(c.yaw);
    run(e, 0.1f);
    EXPECT_NEAR(e.groundNormal.x, c.normal.x, 1e-5f) << c.what;
    EXPECT_NEAR(e.groundNormal.y, c.normal.y, 1e-5f) << c.what;
    EXPECT_NEAR(e.groundNormal.z, c.normal.z, 1e-5f) << c.what;
    EXPECT_NEAR(e.position.z, 3.0f, 1e-4f) << c.what;  // the mean of samples on a plane
  }
  // The tilt: the normal in the entity's own frame drives the angular velocity, damped
  // each frame by min(2 sqrt(stiffness) dt, 1).
  description.params.orientationType = OT_HORSE;
  Placed p(&g.here, 6, 6);
  p.e.set_model(11);
  p.e.set_placement_value(kPi / 2);
  const float dt = 0.05f;
  advance(50);
  p.e.tick(dt);
  const Prm& prmNow = prm();
  // Facing east, the world normal (-1, 0, 2)/sqrt 5 is (0, 1, 2)/sqrt 5 in the own frame:
  // the first component falls by its y part.
  const float k = std::min(dt, prmNow.dtMax) * prmNow.angularStiffness;
  const float damping = std::min(2 * std::sqrt(prmNow.angularStiffness) * dt, 1.0f);
  EXPECT_NEAR(p.e.tiltVelocity.x, -(1.0f / std::sqrt(5.0f)) * k * (1 - damping), 1e-5f);
  EXPECT_NEAR(p.e.tiltVelocity.y, 0.0f, 1e-5f);
}

TEST_F(EntityUpdateTest, BridgesAreToldOfEveryKindButTheBase) {
  Ground g(flat);
  auto* bridge = new LoadBridge;
  groundtest::AddBridge(g.here, bridge, 2, 2);
  for (std::uint32_t kind : {Dyn::kKindDynamic, 0x00Cu, Dyn::kKindPlayer}) {
    Placed p(&g.here, 2, 2, kind);
    run(p.e, 0.1f);
  }
  EXPECT_EQ(bridge->loads.size(), 2u);
}

TEST_F(EntityUpdateTest, TheGlideComesFromTheSourceIntoPlace) {
  Dyn e;
  e.setPosition(0, 0, 0);
  Mat4f source;
  source.setUniform(1);
  // The source stands at (10, 0, 0), turned half a turn about z.
  source.m[0][0] = -1, source.m[1][1] = -1;
  source.m[3][0] = 10;
  e.emergeFrom(source, 2.0f);
  EXPECT_EQ(e.glideEnd, Client::now() + 2000);
  const struct {
    float after;
    float x, yaw;
  } steps[] = {{0.0f, 10.0f, kPi}, {1.0f, 5.0f, kPi / 2}, {1.0f, 0.0f, 0.0f}};
  for (const auto& s : steps) {
    if (s.after > 0) run(e, s.after, s.after);
    else e.tick(0);
    const Mat4f& m = e.placementMatrix();
    EXPECT_NEAR(m.m[3][0], s.x, 1e-3f) << s.x;
    EXPECT_NEAR(std::fabs(std::atan2(m.m[0][1], m.m[0][0])), s.yaw, 1e-3f) << s.x;
  }
}

// ---- the state animation ---------------------------------------------------------------------

TEST_F(EntityUpdateTest, StateAnimationsByTheFlags) {
  const struct {
    const char* what;
    std::uint8_t motion, control, buffs, run;
    bool moving, busy, stateRunning;
    std::int32_t before, expected;
  } cases[] = {
      {"standing", 0, 0, 0, 0, false, false, false, 0, 1},
      {"walking", 0, 0, 0, 0, true, false, false, 0, 2},
      {"on a path", Dyn::kMotionPath, 0, 0, 0, false, false, false, 0, 2},
      {"standing in combat", 0, Dyn::kControlCombat, 0, 0, false, false, false, 0, 3},
      {"running", 0, 0, 0, 1, true, false, false, 0, 4},
      {"stopping from a run while busy", 0, 0, 0, 1, false, true, false, 4, 5},
      {"busy from standing stays standing", 0, 0, 0, 0, false, true, false, 0, 1},
      {"channelling", Dyn::kMotionChannelling, 0, 0, 0, true, false, false, 0, 7},
      {"held in the rest pose", Dyn::kMotionRestPose, 1, 0, 0, true, false, false, 0, 1},
      {"held fast by a buff of both kinds", 0, 1, 0x11, 0, true, false, false, 0, 8},
      {"held with one kind: not walking, standing", 0, 1, 0x01, 0, true, false, false, 2, 1},
      {"held on a path still walks in place", Dyn::kMotionPath, 1, 0, 0, false, false, false, 0, 2},
      {"a held state is not changed", 0, 0, 0, 0, true, false, true, 3, 3},
  };
  for (const auto& c : cases) {
    Dyn e;
    e.motionFlags = c.motion;
    e.controlFlags = c.control;
    e.buffCounters = c.buffs;
    e.stateFlags_ = static_cast<std::uint8_t>((e.stateFlags_ & ~Dyn::kStateRun) | c.run);
    e.animState = c.before;
    if (c.moving) e.moveTimeLeft = 1;
    if (c.busy) e.busyUntil = Client::now() + 1000;
    if (c.stateRunning) e.stateHold = Client::now() + 1000;
    e.chooseStateAnimation();
    EXPECT_EQ(e.animState, c.expected) << c.what;
  }
}

// Counts the change notifications of the logic fields.
class NotedEntity : public Dyn {
 public:
  void on_logic_param_changed(std::int32_t index) override {
    notes.push_back(index);
    Dyn::on_logic_param_changed(index);
  }
  std::vector<std::int32_t> notes;
};

TEST_F(EntityUpdateTest, AnImmobileEntityShowsItsModelBitOnce) {
  NotedEntity e;
  e.stateFlags_ &= static_cast<std::uint8_t>(~Dyn::kStateMobile);
  e.chooseStateAnimation();
  e.chooseStateAnimation();
  EXPECT_EQ(e.animState, 6);
  EXPECT_EQ(e.logic_.f.stateBits & 1, 1);
  EXPECT_EQ(e.notes, std::vector<std::int32_t>{0});
  e.controlFlags |= Dyn::kControlHideModel;
  e.chooseStateAnimation();
  EXPECT_EQ(e.logic_.f.stateBits & 1, 0);
  EXPECT_EQ(e.notes.size(), 2u);
}

// ---- dying -----------------------------------------------------------------------------------

TEST_F(EntityUpdateTest, DyingMarksCorpsesThatDoNotLieOpen) {
  const struct {
    const char* what;
    float slope;
    bool wall;
    bool natural;
    std::uint16_t bits;
  } cases[] = {
      {"flat and open", 0, false, false, 0},
      {"a slope", 0.2f, false, false, 4},
      {"a wall behind", 0, true, false, 4},
      {"a natural death on open ground", 0, false, true, 8},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<int, int>> wall;
    if (c.wall)
      for (int cx = 0; cx < 32; ++cx) wall.push_back({cx, 4});  // y 2: behind a body facing -y
    const float slope = c.slope;
    Ground g([slope](float, float y) { return slope * y; }, wall);
    Placed p(&g.here, 8, 6);
    p.e.set_placement_value(0);  // a new model stands at a random yaw
    p.e.setTarget(&p.e);
    if (c.natural) {
      p.e.die();
    } else {
      p.e.stateFlags_ &= static_cast<std::uint8_t>(~Dyn::kStateAlive);
      run(p.e, 0.1f);
    }
    EXPECT_FALSE(p.e.stateFlags_ & (Dyn::kStateMobile | Dyn::kStateAlive)) << c.what;
    EXPECT_TRUE(p.e.controlFlags & Dyn::kControlHideModel) << c.what;
    EXPECT_EQ(p.e.targetEntity(), nullptr) << c.what;
    EXPECT_EQ(p.e.logic_.f.stateBits & 0xC, c.bits) << c.what;
  }
}

// ---- labels ----------------------------------------------------------------------------------

TEST_F(EntityUpdateTest, LabelHealthFractions) {
  const struct {
    std::int32_t hp, maxHp;
    bool alive;
    float expected;
  } cases[] = {{50, 100, true, 0.5f}, {50, 0, true, 0.0f},  {50, 100, false, 0.0f},
               {1, 100, true, 0.01f}, {0, 100, true, 0.01f}, {150, 100, true, 1.0f}};
  for (const auto& c : cases) {
    Dyn e;
    e.hp = c.hp;
    e.maxHp = c.maxHp;
    if (!c.alive) e.stateFlags_ &= static_cast<std::uint8_t>(~Dyn::kStateAlive);
    EXPECT_FLOAT_EQ(e.labelView().health, c.expected) << c.hp << "/" << c.maxHp;
  }
}

TEST_F(EntityUpdateTest, LabelVisibilityByTheOptions) {
  Config& config = Config::global();
  struct Case {
    const char* what;
    std::uint32_t kind;
    bool targeted, hovered, party, banner, alt, typeTwo;
    bool Config::*off;
    bool name, bar;
  } cases[] = {
      {"a mob: nothing", 0x00C, false, false, false, false, false, false, nullptr, false, false},
      {"the target", 0x00C, true, false, false, false, false, false, nullptr, true, true},
      {"the target without its name option", 0x00C, true, false, false, false, false, false, &Config::showTargetName,
       false, true},
      {"the target without its bar option", 0x00C, true, false, false, false, false, false, &Config::showTargetHealth,
       true, false},
      {"hovered", 0x00C, false, true, false, false, false, false, nullptr, true, false},
      {"hovered without the option", 0x00C, false, true, false, false, false, false, &Config::showHoveredName, false,
       false},
      {"an NPC", 0x024, false, false, false, false, false, false, nullptr, true, false},
      {"an NPC without the option", 0x024, false, false, false, false, false, false, &Config::showNpcNames, false,
       false},
      {"a character", 0x044, false, false, false, false, false, false, nullptr, true, false},
      {"a character without the option", 0x044, false, false, false, false, false, false, &Config::showCharNames,
       false, false},
      {"a party member without the character option", 0x044, false, false, true, false, false, false,
       &Config::showCharNames, true, false},
      {"Alt held", 0x00C, false, false, false, false, true, false, nullptr, true, false},
      {"a location of type 2", 0x00C, false, false, false, false, false, true, nullptr, true, false},
      {"a banner", 0x00C, false, false, false, true, false, false, nullptr, true, false},
      {"the player", Dyn::kKindPlayer, false, false, false, false, false, false, nullptr, true, true},
      {"the player without its name", Dyn::kKindPlayer, false, false, false, false, false, false, &Config::showMyName,
       false, true},
      {"the player without its bar", Dyn::kKindPlayer, false, false, false, false, false, false,
       &Config::showMyHealth, true, false},
  };
  location_c typed;
  for (const Case& c : cases) {
    config.showMyName = config.showMyHealth = config.showTargetName = config.showTargetHealth = true;
    config.showHoveredName = config.showNpcNames = config.showCharNames = config.showPartyNames = true;
    if (c.off) config.*(c.off) = false;
    Dyn e;
    e.kindMask = c.kind;
    e.model_instance_c::flags |= model_instance_c::kLoadSeen;
    if (c.targeted) e.controlFlags |= Dyn::kControlTarget;
    if (c.hovered) HoveredEntity() = &e;
    if (c.party) {
      PartyMember member;
      member.id = e.serverId();
      client->party.push_back(member);
    }
    Control shown;
    if (c.banner) e.banner = &shown;
    injected_input().set_key_down(static_cast<int>(plat::VK_MENU), c.alt);
    typed.ftype = c.typeTwo ? 2 : 0;
    e.set_location(&typed);
    const Dyn::LabelView view = e.labelView();
    EXPECT_EQ(view.name, c.name) << c.what;
    EXPECT_EQ(view.bar, c.bar) << c.what;
    // Hidden models and models not yet seen show neither.
    e.model_instance_c::flags |= model_instance_c::kHidden;
    EXPECT_FALSE(e.labelView().name || e.labelView().bar) << c.what;
    e.model_instance_c::flags &= ~(model_instance_c::kHidden | model_instance_c::kLoadSeen);
    EXPECT_FALSE(e.labelView().name || e.labelView().bar) << c.what;
    e.set_location(nullptr);
    injected_input().reset();
    client->party.clear();
    HoveredEntity() = nullptr;
  }
}

TEST_F(EntityUpdateTest, TheLabelStandsOverTheModelsBox) {
  models_test::CodeStore models{12};
  models[12].core.box = Aabb{{-1, -1, 0}, {1, 1, 2}};
  Dyn e;
  e.set_model(12);
  e.set_scale(1.5f / e.scale());
  e.kindMask = Dyn::kKindPlayer;
  e.name_ = u"Ann";
  e.setLabel(e.name_);
  e.setPosition(3, 4, 0);
  run(e, 0.1f);
  ASSERT_TRUE(e.label);
  EXPECT_NEAR(e.label->position.x, 3.0f, 1e-5f);
  EXPECT_NEAR(e.label->position.z, 2 * 1.5f + prm().nameHeight, 1e-5f);
  // The label stands above the box's top: its corners at the label's height, through the
  // model's place, scale and turn. Turned a quarter, the box's length (3 from x -1 to 2)
  // lies across y and its width (1) across x, each times the scale.
  models[12].core.box = Aabb{{-1, -0.5f, 0}, {2, 0.5f, 2}};
  for (const float turn : {0.0f, 1.5707964f}) {
    SCOPED_TRACE(turn);
    e.set_placement_value(turn);
    run(e, 0.1f);
    ASSERT_TRUE(e.label->hasTop);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (const Vect3f& corner : e.label->topCorners) {
      EXPECT_NEAR(corner.z, e.label->position.z, 1e-5f);
      minX = std::min(minX, corner.x), maxX = std::max(maxX, corner.x);
      minY = std::min(minY, corner.y), maxY = std::max(maxY, corner.y);
    }
    const float across = turn == 0 ? 3 * 1.5f : 1 * 1.5f, along = turn == 0 ? 1 * 1.5f : 3 * 1.5f;
    EXPECT_NEAR(maxX - minX, across, 1e-4f);
    EXPECT_NEAR(maxY - minY, along, 1e-4f);
    EXPECT_LE(minX, 3.0f);
    EXPECT_GE(maxX, 3.0f);
    EXPECT_LE(minY, 4.0f);
    EXPECT_GE(maxY, 4.0f);
  }
  // With a label point the label stands where that point is.
  attach_point_c* point = e.get_attach_point(18, true);
  ASSERT_NE(point, nullptr);
  Mat4f lifted;
  lifted.setUniform(1);
  lifted.m[3][2] = 7;
  point->set_matrix(lifted);
  run(e, 0.1f);
  Mat4f pose;
  point->pose(pose, 0);
  EXPECT_NEAR(e.label->position.x, pose.m[3][0], 1e-5f);
  EXPECT_NEAR(e.label->position.z, pose.m[3][2], 1e-5f);
  EXPECT_GT(std::fabs(pose.m[3][2] - 3.0f), 0.5f);  // not the box rule
  EXPECT_FALSE(e.label->hasTop) << "the point alone";
}

// The label's text and bar are shown as the view says, each on its own: showing the label
// once made its bar shown too, so a dropped item's empty bar stood under its name.
TEST_F(EntityUpdateTest, TheLabelShowsItsTextAndBarAsTheViewSays) {
  models_test::CodeStore models{12};
  models[12].core.box = Aabb{{-1, -1, 0}, {1, 1, 2}};
  Config& config = Config::global();
  const struct {
    bool name, bar;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    config.showMyName = c.name;
    config.showMyHealth = c.bar;
    Dyn e;
    e.set_model(12);
    e.kindMask = Dyn::kKindPlayer;
    e.name_ = u"Ann";
    e.setLabel(e.name_);
    e.setPosition(3, 4, 0);
    e.model_instance_c::flags |= model_instance_c::kLoadSeen;
    run(e, 0.1f);
    ASSERT_TRUE(e.label && e.label->textControl && e.label->progressBar);
    EXPECT_EQ(e.label->shown, c.name || c.bar) << c.name << c.bar;
    EXPECT_EQ(!(e.label->textControl->flags & Control::hidden), c.name) << c.name << c.bar;
    EXPECT_EQ(!(e.label->progressBar->flags & Control::hidden), c.bar) << c.name << c.bar;
  }
  config.showMyName = config.showMyHealth = true;
}

// ---- held actions ----------------------------------------------------------------------------

// Records the actions handed back to it.
class ReplayEntity : public Dyn {
 public:
  void readAction(std::int32_t time, PacketReader& reader) override {
    replayed.push_back({reader.id(), time, reader.getU8()});
  }
  struct Entry {
    std::uint16_t id;
    std::int32_t time;
    std::uint8_t first;  // the first byte after what the reader skipped
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> replayed;
};

TEST_F(EntityUpdateTest, HeldActionsReplayUpToTheNewestDueOne) {
  ReplayEntity e;
  const std::int32_t t = Client::now();
  auto hold = [&](std::int32_t at, std::uint16_t id, std::uint8_t first) {
    Bytes b;
    if (id <= 89) b.u32(7);
    b.u8(first);
    e.actionQueue.push_back({at, framed(id, b)});
  };
  hold(t + 500, 80, 1);
  hold(t + 300, 83, 2);
  hold(t + 900, 91, 3);
  run(e, 0.2f);
  EXPECT_TRUE(e.replayed.empty());
  // The second entry's time has passed: it and the older one before it go, the first
  // with its own time still ahead; the third waits for its own.
  run(e, 0.1f);
  EXPECT_EQ(e.replayed, (std::vector<ReplayEntity::Entry>{{80, t + 500, 1}, {83, t + 300, 2}}));
  EXPECT_EQ(e.actionQueue.size(), 1u);
  run(e, 0.5f);
  EXPECT_EQ(e.replayed.size(), 2u);
  run(e, 0.1f);
  ASSERT_EQ(e.replayed.size(), 3u);
  EXPECT_EQ(e.replayed[2], (ReplayEntity::Entry{91, t + 900, 3}));  // no entity id to skip
  EXPECT_TRUE(e.actionQueue.empty());
}

}  // namespace
