/*
 * Drives the camera module and its controllers without a renderer, a world or a real player. The
 * fixture fills the camera links with small functions that read their answers from one global
 * record and store the transforms they receive there. A bus receiver offers a fake entity as the
 * player, so a test sets the record and the entity, calls update() and compares the controller's
 * open state or the recorded output. The record and the links are reset for each test, and the
 * module is created after the bus and deleted before it.
 */
#include "app/camera/camera.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "core/memory/pools.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDeg = kPi / 180.0f;

class LibraryPools : public testing::Environment {
 public:
  void SetUp() override { servlib::initialize(); }
  void TearDown() override { servlib::shutdown(); }
};
// Registration happens during static initialization, so the pools are ready before the first
// fixture is built. The test framework owns and deletes the environment.
const testing::Environment* const g_pools = testing::AddGlobalTestEnvironment(new LibraryPools);

// A followed entity whose answers the tests set.
class FakeTarget : public camera_target_c {
 public:
  void moveDirection(float& x, float& y) override { x = move[0], y = move[1]; }
  bool isMoving() override { return moving; }
  void position(Vect3f& out) override { out = pos; }
  bool takeCameraPreset(float& y, float& b, float& d) override {
    // A preset is handed out once: the flag is cleared on reading, and the next update sees none.
    if (!presetPending) return false;
    presetPending = false;
    y = presetYaw, b = presetBlend, d = presetDistance;
    return true;
  }
  float clampYaw(float yaw) override { return yaw; }
  float scalePitchRange(float half) override { return half * pitchFactor; }
  float maxDistance(float d) override { return std::min(d, maxDist); }
  float adjustFov(float fov) override { return fov; }

  float move[2] = {0, 0};
  bool moving = false;
  Vect3f pos{0, 0, 0};
  bool presetPending = false;
  float presetYaw = 0, presetBlend = 0, presetDistance = 0;
  float pitchFactor = 1;
  float maxDist = 1000;
};

// Answers "get the player" with the fake entity when there is one.
class PlayerAnswer : public gmessage_receiver_c {
 public:
  PlayerAnswer() : gmessage_receiver_c(gmsg_get_player) {}
  std::uint32_t handle(gmessage_param_s& p) override {
    // A zero reply lacks kGetPlayerFound, which makes followPlayer() give up.
    if (!target) return 0;
    p.set(get_player_s{target});
    return kGetPlayerFound;
  }
  void removed() override {}
  camera_target_c* target = nullptr;
};

// The links are plain function pointers, so the lambdas assigned to them cannot capture; what they
// share with the tests has to be global.
struct Recorded {
  std::vector<std::array<float, 4>> projections;
  std::vector<Mat4f> views;
  float dt = 0.01f;
  bool device = true;
  int width = 800, height = 600;
  bool rotate = false;
  int dx = 0, dy = 0;
  bool location = false;
  float wallTop = 0;  // wall behind the look-at point at y = -5, up to this height
  bool roofed = false;  // every ray hits a quarter of the way
} g_rec;

class CameraTest : public testing::Test {
 protected:
  void SetUp() override {
    g_rec = Recorded{};
    auto& l = cameraLinks();
    // Links not set below stay null, so the camera uses the default settings and publishes no
    // listener, plants or shadow point.
    l = camera_links_s{};
    l.frameDt = [] { return g_rec.dt; };
    l.deviceExists = [] { return g_rec.device; };
    l.clientSize = [](int& w, int& h) {
      w = g_rec.width, h = g_rec.height;
      return true;
    };
    l.setProjection = [](float fov, float aspect, float zn, float zf) {
      g_rec.projections.push_back({fov, aspect, zn, zf});
    };
    l.setView = [](const Mat4f& v) { g_rec.views.push_back(v); };
    l.rotateActive = [] { return g_rec.rotate; };
    l.mouseDelta = [](int& dx, int& dy) { dx = g_rec.dx, dy = g_rec.dy; };
    l.locationLoaded = [] { return g_rec.location; };
    l.locationCameraScale = [] { return 3.0f; };
    l.locationLevelled = [] { return false; };
    l.rayCast = [](const Vect3f& ray, const Vect3f& start, float& q, bool,
                   bool (*filter)(const camera_blocker_s&)) {
      // A default blocker is of the kind other, which the camera's filter has to accept before the
      // wall or the roof counts.
      if (!filter(camera_blocker_s{})) return false;
      if (g_rec.roofed) {
        q = 0.25f;
        return true;
      }
      if (ray.y >= 0) return false;
      // The fraction at which the ray reaches the plane y = -5: from y = 0 with a ray of -10 along
      // y it is 0.5. A ray that passes this plane at wallTop or higher clears the wall.
      const float s = (-5.0f - start.y) / ray.y;
      if (s < 0 || s > 1) return false;
      if (start.z + s * ray.z >= g_rec.wallTop) return false;
      q = s;
      return true;
    };
    module = new module_camera_processor_c;
  }
  void TearDown() override {
    delete module;
    // Some links may still point at objects local to the finished test, such as its settings
    // record, so they are emptied.
    cameraLinks() = camera_links_s{};
    set_app_shutting_down(false);
  }
  // Starts following the fake entity.
  camctl_lookatplayer_c* follow() {
    answer.target = &entity;
    EXPECT_TRUE(module->followPlayer());
    return dynamic_cast<camctl_lookatplayer_c*>(module->controller());
  }

 public:
  // Members are built in this order before SetUp and destroyed in reverse after TearDown, so the
  // bus outlives the receivers that use it. They are public because walkUntilSwing() is not a
  // member of the fixture.
  basemodule_list_c modules;
  gmessenger_c bus;
  PlayerAnswer answer;
  FakeTarget entity;
  module_camera_processor_c* module = nullptr;
};

TEST_F(CameraTest, StartsAtTheOriginLookingAlongXWithZUp) {
  const camera_s& s = module->state();
  EXPECT_EQ(s.position, (Vect3f{0, 0, 0}));
  EXPECT_EQ(s.direction, (Vect3f{1, 0, 0}));
  EXPECT_EQ(s.up, (Vect3f{0, 0, 1}));
  EXPECT_FLOAT_EQ(s.fov, 1.0471976f);
  EXPECT_NE(dynamic_cast<camctl_passive_c*>(module->controller()), nullptr);

  // The passive controller reports a change on every update, so one call is enough to build both
  // transforms.
  module->update();
  ASSERT_EQ(g_rec.projections.size(), 1u);
  EXPECT_FLOAT_EQ(g_rec.projections[0][1], 800.0f / 600.0f);
  EXPECT_FLOAT_EQ(g_rec.projections[0][2], 0.1f);
  EXPECT_FLOAT_EQ(g_rec.projections[0][3], 100.0f);
  Mat4f expected;
  expected.lookAt({1, 0, 0}, {0, 0, 1}, {0, 0, 0});
  EXPECT_EQ(g_rec.views[0], expected);

  // No client area or no device: nothing is built and the rebuild stays asked for.
  module->markRebuild();
  g_rec.height = 0;
  module->update();
  // The height is restored before the device is taken away, so each condition is tried alone.
  g_rec.height = 600;
  g_rec.device = false;
  module->update();
  EXPECT_EQ(g_rec.projections.size(), 1u);
  EXPECT_TRUE(module->rebuildPending());

  // The resize message asks for a rebuild.
  g_rec.device = true;
  module->update();
  EXPECT_FALSE(module->rebuildPending());
  // The resize receiver ignores the message's content, so an empty parameter will do.
  gmessage_param_s none{};
  bus.send(gmsg_render_resized, none);
  EXPECT_TRUE(module->rebuildPending());
}

TEST_F(CameraTest, FovReadFromTheSettingsTurnsIntoRadians) {
  CameraPrm prm;
  prm.Fov = 60;
  CameraFovRead(prm.fovRadians());
  EXPECT_NEAR(module->state().fov, 1.0471976f, 1e-7f);
  EXPECT_TRUE(module->rebuildPending());
}

TEST_F(CameraTest, FollowPlayerNeedsThePlayerAndSetsThePlanes) {
  camctl_c* passive = module->controller();
  // No target has been set in the answer yet, so the request fails, and the same passive
  // controller must still be current.
  EXPECT_FALSE(module->followPlayer());
  EXPECT_EQ(module->controller(), passive);
  EXPECT_FALSE(module->started());

  camctl_lookatplayer_c* c = follow();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(module->started());
  EXPECT_FLOAT_EQ(module->state().znear, 0.1f);
  EXPECT_FLOAT_EQ(module->state().zfar, 100.0f);

  g_rec.location = true;  // the location's camera scale is 3
  // A second call replaces the running follow controller and computes the planes anew from the
  // location's scale: 0.1 * 3 and 100 * 3.
  ASSERT_NE(follow(), nullptr);
  EXPECT_FLOAT_EQ(module->state().znear, 0.3f);
  EXPECT_FLOAT_EQ(module->state().zfar, 300.0f);
}

TEST_F(CameraTest, WheelZoomsOneUnitPerNotchWithinTheLimits) {
  camctl_lookatplayer_c* c = follow();
  struct Step {
    int notches;
    float maxDist;
    float expected;
  } steps[] = {{+1, 1000, 19}, {-3, 1000, 20}, {+20, 1000, 4}, {-6, 7, 7}};
  for (const Step& s : steps) {
    entity.maxDist = s.maxDist;
    // The signed delta travels in the high word: -3 notches are -360, stored as 65176, which the
    // camera reads back as a signed 16-bit value.
    sevt_mouse_s wheel{0x20A, static_cast<std::uint32_t>(static_cast<std::uint16_t>(s.notches * 120)) << 16, 0, 0};
    c->onMouse(wheel);
    module->update();
    EXPECT_FLOAT_EQ(c->target.distance, s.expected) << s.notches;
  }
}

TEST_F(CameraTest, RotationStepIsCappedAndTheRestCarries) {
  camctl_lookatplayer_c* c = follow();
  g_rec.rotate = true;
  g_rec.dx = static_cast<int>(std::lround(4.0 / 0.011));  // about 4 radians this frame
  const float step = static_cast<float>(g_rec.dx) * 0.011f;
  const float before = c->target.yaw;
  module->update();
  EXPECT_FLOAT_EQ(c->target.yaw - before, 3.1241395f);
  EXPECT_NEAR(c->yawCarry, step - 3.1241395f, 1e-5f);
  EXPECT_NEAR(c->yawCarry, 0.876f, 0.01f);
  // The mouse rests but the rotate action stays held, which is what lets the carried remainder be
  // applied.
  g_rec.dx = 0;
  module->update();
  EXPECT_NEAR(c->target.yaw - before, step, 1e-5f);
  EXPECT_FLOAT_EQ(c->yawCarry, 0);
}

TEST_F(CameraTest, PitchRangeFollowsTheDistance) {
  camctl_lookatplayer_c* c = follow();
  struct Case {
    float distance, blend, factor, degrees;
  } cases[] = {{4, 0, 1, 15}, {4, 1, 1, 80}, {20, 0, 1, 35}, {20, 1, 1, 80},
               {12, 0.5f, 1, (25 + 80) / 2.0f}, {20, 0, 0, (35 + 80) / 2.0f}};
  for (const Case& k : cases) {
    c->target.distance = k.distance;
    c->pitchBlend = k.blend;
    entity.pitchFactor = k.factor;
    module->update();
    // The target is checked because the current pitch only glides towards it.
    EXPECT_NEAR(c->target.pitch, k.degrees * kDeg, 1e-5f) << k.distance << " " << k.blend;
  }
}

TEST_F(CameraTest, UnlimitedSettingsToggle) {
  camctl_lookatplayer_c* c = follow();
  c->onAction(2, true);
  ASSERT_NE(c->unlimited, nullptr);
  EXPECT_FLOAT_EQ(c->settings().distanceMin, 1);
  EXPECT_FLOAT_EQ(c->settings().distanceMax, 30);
  // From 20 this would lead to -30, so the new minimum of 1 has to stop it.
  c->pendingDistance = -50;
  module->update();
  EXPECT_FLOAT_EQ(c->target.distance, 1);
  c->target.distance = 1;
  c->pitchBlend = 1;
  module->update();
  EXPECT_NEAR(c->target.pitch, 89 * kDeg, 1e-5f);
  c->onAction(2, false);  // a release does nothing
  EXPECT_NE(c->unlimited, nullptr);
  c->onAction(2, true);
  EXPECT_EQ(c->unlimited, nullptr);
  EXPECT_FLOAT_EQ(c->settings().distanceMax, 20);
  c->target.yaw = 1.5f;
  // The camera reads the message as its own private event type, so this copy must keep the same
  // fields in the same order.
  struct Event {
    std::int32_t action;
    std::uint8_t state;
  };
  gmessage_param_s north = gmessage_param_s::of(Event{0, 1});  // G_CAM_GAME_NORTH pressed
  // Sending over the bus also exercises the controller's registered input receiver, which the
  // direct onAction() calls bypass.
  bus.send(gmsg_input, north);
  EXPECT_FLOAT_EQ(c->target.yaw, 0);
}

// Walks the entity in a fixed direction and returns when the swing started (seconds).
float walkUntilSwing(CameraTest* t, camctl_lookatplayer_c* c, float degrees) {
  t->entity.moving = true;
  t->entity.move[0] = std::sin(degrees * kDeg);
  t->entity.move[1] = std::cos(degrees * kDeg);
  // At the default 0.01 seconds per frame this covers 20 seconds of walking; -1 means that no
  // swing began in that time.
  for (int i = 1; i <= 2000; ++i) {
    t->module->update();
    if (c->swingRemaining != 0) return i * g_rec.dt;
  }
  return -1;
}

TEST_F(CameraTest, SwingBehindTheWalkingPlayerAfterItsDelay) {
  camctl_lookatplayer_c* c = follow();
  const float started = walkUntilSwing(this, c, 30);
  EXPECT_NEAR(started, 5.0f, 0.1f);
  // The swing covers the 30 degrees less the dead zone of 10. The spring already takes a tiny
  // first step in the frame that starts it, hence the tolerance.
  EXPECT_NEAR(c->swingRemaining, 20 * kDeg, 1e-4f);
  // These 8 seconds let the yaw settle at the edge of the dead zone. The entity keeps walking, but
  // the 10 degrees left over raise hardly any new urge.
  for (int i = 0; i < 800; ++i) module->update();  // the spring runs out
  EXPECT_NEAR(c->target.yaw, 20 * kDeg, 0.5f * kDeg);
}

TEST_F(CameraTest, EveryUpdatePublishesTheLookAtPointAsTheShadowFocus) {
  // Static storage lets the lambda reach the variable without a capture. The -1 values cannot be
  // mistaken for the published point, which stays at the origin with the resting entity.
  static Vect3f focus;
  focus = Vect3f{-1, -1, -1};
  cameraLinks().setShadowFocus = [](const Vect3f& f) { focus = f; };
  camctl_lookatplayer_c* c = follow();
  ASSERT_NE(c, nullptr);
  module->update();
  EXPECT_EQ(focus.x, c->lookAtPoint.x);
  EXPECT_EQ(focus.y, c->lookAtPoint.y);
  EXPECT_EQ(focus.z, c->lookAtPoint.z);
}

TEST_F(CameraTest, NoSwingInsideTheDeadZone) {
  camctl_lookatplayer_c* c = follow();
  // Eight degrees lie inside the dead zone, so the urge is reset on each frame and the yaw must
  // stay exactly 0.
  EXPECT_LT(walkUntilSwing(this, c, 8), 0);
  EXPECT_FLOAT_EQ(c->target.yaw, 0);
}

TEST_F(CameraTest, WalkingTowardsTheCameraAlignsWithTheReversedMovement) {
  camctl_lookatplayer_c* c = follow();
  // The difference of 150 degrees is mirrored to -30, and taking off the dead zone leaves a swing
  // of -20.
  EXPECT_GT(walkUntilSwing(this, c, 150), 0);  // 30 degrees off the reversed movement
  EXPECT_NEAR(c->swingRemaining, -20 * kDeg, 1e-4f);
}

TEST_F(CameraTest, ClipRisesOverAWallBeforeMovingCloser) {
  CameraPrm prm;
  prm.clip = true;
  // The link holds a pointer, so the record has to stay alive while the camera uses it; it is set
  // before follow(), whose constructor already reads the settings.
  cameraLinks().globalPrm = &prm;
  g_rec.dt = 1;  // smoothing factors of 1: the camera lands on its aim
  g_rec.location = true;
  camctl_lookatplayer_c* c = follow();

  // A low wall: the lowest free pitch, found to anglePrecision.
  g_rec.wallTop = 5;
  module->update();
  EXPECT_FLOAT_EQ(c->current.distance, 20);
  // collide() shortens the distance it is given on a hit, so the checks use a copy. Free at this
  // pitch and blocked one anglePrecision lower shows that the search stopped at the edge.
  camctl_lookatplayer_c::triple_s at = c->current;
  EXPECT_FALSE(c->collide(c->lookAtPoint, at));
  at.pitch -= prm.anglePrecision;
  EXPECT_TRUE(c->collide(c->lookAtPoint, at));
  EXPECT_GT(c->current.pitch, c->target.pitch);

  // Blocked even at the top pitch: the camera stops castDeltaZ in front of the hit.
  g_rec.roofed = true;
  module->update();
  EXPECT_NEAR(c->current.distance, 20 * 0.25f - prm.castDeltaZ, 1e-5f);
  EXPECT_NEAR(c->current.pitch, c->target.pitch, 1e-6f);
}

TEST_F(CameraTest, AnglesApproachTheShorterWay) {
  struct Case {
    float from, to, factor, expected;  // degrees
  } cases[] = {{350, 10, 0.25f, -5}, {10, 350, 0.25f, 5}, {350, 10, 1, 10}, {90, 91, 0.5f, 91}};
  for (const Case& k : cases) {
    camctl_lookatplayer_c::triple_s cur{10, 0, k.from * kDeg};
    camctl_lookatplayer_c::approach(cur, {10, 0, k.to * kDeg}, 1, 1, k.factor);
    float got = cur.yaw / kDeg;
    if (got > 180) got -= 360;
    float want = k.expected > 180 ? k.expected - 360 : k.expected;
    EXPECT_NEAR(got, want, 1e-3f) << k.from << " -> " << k.to;
  }
}

TEST_F(CameraTest, ADeadEntityLeavesTheCameraStill) {
  auto* target = new FakeTarget;
  answer.target = target;
  ASSERT_TRUE(module->followPlayer());
  camera_s before = module->state();
  // Deleting the entity clears the controller's weak handle, so the next update finds no entity
  // and returns before it writes the state.
  delete target;
  answer.target = nullptr;
  camctl_lookatplayer_c* c = dynamic_cast<camctl_lookatplayer_c*>(module->controller());
  EXPECT_FALSE(c->update(&module->state(), false));
  EXPECT_EQ(module->state().position, before.position);
}

TEST_F(CameraTest, APreviousControllerComesBackWhenTheCurrentOneEnds) {
  basemodule_c::module_start(module);
  auto* previous = new camctl_passive_c;
  auto* current = new camctl_passive_c;
  current->setPrevious(previous);
  module->setController(current);
  // Counted after setController(), whose forced update has already built a view; the restored
  // controller must add exactly one more.
  const size_t built = g_rec.views.size();
  delete current;
  EXPECT_EQ(module->controller(), previous);
  EXPECT_EQ(g_rec.views.size(), built + 1);  // made current with a forced update

  // A module that is not started deletes the previous controller instead.
  basemodule_c::module_stop(module);
  auto* another = new camctl_passive_c;
  another->setPrevious(new camctl_passive_c);
  module->setController(another);
  delete another;
  EXPECT_EQ(module->controller(), nullptr);
}

int g_liveControllers = 0;

struct CountedController : camctl_c {
  CountedController() { ++g_liveControllers; }
  // The count drops before the base destructor runs, which is where a previous controller is
  // restored or deleted.
  ~CountedController() override { --g_liveControllers; }
  bool update(camera_s*, bool) override { return true; }
};

CountedController* withPrevious() {
  auto* c = new CountedController;
  c->setPrevious(new CountedController);
  return c;
}

// A controller that gives way to another one (a new controller, the follow-player
// camera, the module's end) takes the previous controller it restores along with it.
TEST_F(CameraTest, AReplacedControllerLeavesNoRestoredPreviousBehind) {
  basemodule_c::module_start(module);
  module->setController(withPrevious());
  auto* next = new CountedController;
  // Three controllers are alive just before this call. The old one and the previous one it
  // restores must both go, leaving only the new one.
  module->setController(next);
  EXPECT_EQ(module->controller(), next);
  EXPECT_EQ(g_liveControllers, 1);

  module->setController(withPrevious());
  EXPECT_EQ(g_liveControllers, 2);
  ASSERT_NE(follow(), nullptr);
  EXPECT_EQ(g_liveControllers, 0);

  module->setController(withPrevious());
  delete module;
  // TearDown deletes the module as well, so the pointer is cleared to make that delete do nothing.
  module = nullptr;
  EXPECT_EQ(g_liveControllers, 0);
}

}  // namespace
