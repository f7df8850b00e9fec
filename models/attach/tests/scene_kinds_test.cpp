// The omni light in a location's light list, the distortion quad on the drawer list and
// in the distortion queue, and the collision capsule in the owner's ray test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "models/attach/tests/kinds_fixture.h"
#include "world/location/location.h"

namespace {

using namespace kinds_testing;

bool InList(const World& world, const PointLight* light) {
  for (const PointLight* l = world.lights; l; l = l->next)
    if (l == light) return true;
  return false;
}

Mat4f Scaled(float s, float x, float y, float z) {
  Mat4f m = At(x, y, z);
  for (int r = 0; r < 3; ++r) m.m[r][r] = s;
  return m;
}

// ---- omni light -------------------------------------------------------------------------------

class OmniLights : public AttachKinds {
 protected:
  void SetUp() override {
    AttachKinds::SetUp();
    owner.where = &scene;
    ResetLightFlicker();
  }
  void TearDown() override {
    made.clear();
    ResetLightFlicker();
    AttachKinds::TearDown();
  }
  attmnt_omni_c* Light(uint32_t flags, uint32_t period = 500) {
    storage_folder_c record("o");
    record.add_uint("flg", flags);
    record.add_uint("per", period);
    return Make<attmnt_omni_c>(record);
  }

  location_c scene;
};

// Shown and started, a light runs its period (0.125 s frames over 500 ms) and then follows
// its end option: loop keeps it running, stop at the end takes it out of the list, and
// without an option it stays lit at its last value.
TEST_F(OmniLights, EndOptionsAtTheEndOfThePeriod) {
  struct Case {
    const char* what;
    uint32_t flags;
    uint32_t last;  // the fourth update's answer
    bool listed;
    bool running;
  };
  const Case cases[] = {
      {"none", 0, 1, true, true},
      {"loop", attmnt_omni_c::kLoop, 3, true, true},
      {"stop at end", attmnt_omni_c::kStopAtEnd, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attmnt_omni_c* o = Light(c.flags);
    EXPECT_EQ(o->bind(), 1u);
    EXPECT_EQ(o->show(true), 1u);
    EXPECT_FALSE(InList(scene, &o->light));  // not running yet
    EXPECT_EQ(o->start(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(o->update_pose(At(1, 2, 3)), 3u);
    EXPECT_TRUE(InList(scene, &o->light));
    EXPECT_EQ(o->update_pose(At(1, 2, 3)), c.last);
    EXPECT_EQ(InList(scene, &o->light), c.listed);
    EXPECT_EQ((o->flags & attachment_c::kRunning) != 0, c.running);
    if (c.flags == 0) {
      // The value of the last update (t = 0.75 of the default ramps) stays.
      EXPECT_FLOAT_EQ(o->light.colour[0], 0.75f * 0.75f);
      EXPECT_FLOAT_EQ(o->light.radius, 0.75f);
    }
    if (c.flags == attmnt_omni_c::kLoop) {
      EXPECT_FLOAT_EQ(o->light.anim.countdown, 0.5f);
    }
    made.clear();
    EXPECT_EQ(scene.lights, nullptr);  // a light that goes leaves the list
  }
}

// The light leaves the list when hidden, stopped, or when the owner has no location; a
// stop at the end lets a shown light finish its period.
TEST_F(OmniLights, LeavesTheListWhenHiddenOrStopped) {
  attmnt_omni_c* o = Light(attachment_c::kOptionDefault);
  EXPECT_EQ(o->bind(), 3u);  // runs at once
  EXPECT_EQ(o->show(true), 3u);
  EXPECT_TRUE(InList(scene, &o->light));
  EXPECT_EQ(o->flags & attachment_c::kRegistered, attachment_c::kRegistered);
  o->show(false);
  EXPECT_FALSE(InList(scene, &o->light));
  EXPECT_EQ(o->update_pose(At(0, 0, 0)), 3u);  // still running, not listed while hidden
  EXPECT_FALSE(InList(scene, &o->light));
  o->show(true);
  EXPECT_TRUE(InList(scene, &o->light));
  EXPECT_EQ(o->stop(), 1u);
  EXPECT_FALSE(InList(scene, &o->light));
  EXPECT_EQ(o->flags & attachment_c::kRunning, 0u);

  attmnt_omni_c* finishing = Light(attmnt_omni_c::kStopAtEnd);
  finishing->start();
  finishing->show(true);
  EXPECT_EQ(finishing->stop(), 3u);
  EXPECT_TRUE(InList(scene, &finishing->light));

  owner.where = nullptr;
  attmnt_omni_c* nowhere = Light(0);
  nowhere->start();
  EXPECT_EQ(nowhere->show(true), 1u);
  EXPECT_EQ(nowhere->update_pose(At(0, 0, 0)), 3u);
  EXPECT_EQ(nowhere->flags & attachment_c::kRegistered, 0u);
}

// Position from the pose, radius times the pose's mean axis length, colour times the
// amplitude, which the flicker scales by a phase whose step comes from the light's
// sequence number.
TEST_F(OmniLights, EvaluationWithScaleAndFlicker) {
  storage_folder_c record("o");
  record.add_uint("per", 500);
  record.add_float("fre", 2);
  record.add_float("ash", 0.25f);
  auto* o = Make<attmnt_omni_c>(record);
  EXPECT_FLOAT_EQ(o->light.w, 0.25f);
  o->light.sequence = 100;
  o->start();
  o->show(true);
  const Mat4f pose = Scaled(2, 1, 2, 3);
  for (int i = 0; i < 3; ++i) o->update_pose(pose);  // the third at t = 0.5
  EXPECT_FLOAT_EQ(o->light.centre.x, 1);
  EXPECT_FLOAT_EQ(o->light.centre.z, 3);
  EXPECT_FLOAT_EQ(o->light.radius, 0.5f * 2);
  // One step in this frame: (0.45 + 100 / 2550) x 2 x 0.125.
  const float phase = (0.45f + 100.0f / 2550.0f) * 2 * 0.125f;
  const auto sq = [](float x) { return x * x; };
  const float s = 0.4f * sq(std::sin(phase)) + 0.35f * sq(std::sin(2.7f * phase)) +
                  0.3f * sq(std::sin(4.9f * phase)) + 0.2f * sq(std::sin(8.8f * phase));
  EXPECT_NEAR(o->light.colour[1], 0.5f * 0.5f * (1 - s), 1e-6f);

  storage_folder_c saved;
  o->save(saved);
  EXPECT_STREQ(saved.name.c_str(), "o");
  auto* back = Make<attmnt_omni_c>(saved);
  EXPECT_EQ(back->light.anim.period, 500u);
  EXPECT_FLOAT_EQ(back->light.anim.frequency, 2);
  EXPECT_FLOAT_EQ(back->light.w, 0.25f);
}

// A new light follows the level; the owner's entering a location clears that.
TEST_F(OmniLights, ResetLightsClearsTheFlagByte) {
  attachments_c set(&owner);
  auto* p = new attach_point_model_c(&owner);
  set.points.push_back(p);
  storage_folder_c record("o");
  auto* o = static_cast<attmnt_omni_c*>(fabrika.create_attachment(&record, p));
  ASSERT_NE(o, nullptr);
  p->append(o);
  EXPECT_TRUE(o->light.followsLevel);
  set.reset_lights();
  EXPECT_FALSE(o->light.followsLevel);
}

// ---- distortion -------------------------------------------------------------------------------

class LoadedTexture : public SharedTexture {
 public:
  LoadedTexture() { loaded_ = true; }
};

class Distortions : public AttachKinds {
 protected:
  void SetUp() override {
    AttachKinds::SetUp();
    saved = g_renderView.frustum;
    for (Vec4f& plane : g_renderView.frustum.planes) plane = Vec4f{0, 0, 0, -1};  // all in view
  }
  void TearDown() override {
    made.clear();
    DistortionQueue().clear();
    g_renderView.frustum = saved;
    AttachKinds::TearDown();
  }
  attmnt_distortion_c* Quad(uint32_t flags) {
    storage_folder_c record("d");
    record.add_uint("flg", flags);
    AddRamp(record, "str");
    AddRamp(record, "siz");
    record.add_float("elp", 0.3f);
    return Make<attmnt_distortion_c>(record);
  }

  drawer_c drawer;
  Frustum saved;
};

// Progress (the quad's scale) over 0.125 s frames of a 500 ms period for each end option.
TEST_F(Distortions, TimerEndOptionsIncludingPingPong) {
  struct Case {
    const char* what;
    uint32_t flags;
    std::vector<float> progress;
    std::vector<uint32_t> answers;
  };
  const Case cases[] = {
      {"ping-pong", attmnt_distortion_c::kPingPong,
       {0, 0.25f, 0.5f, 0.75f, 1, 0.75f, 0.5f, 0.25f, 0, 0.25f},
       {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
      {"loop", attmnt_distortion_c::kLoop, {0, 0.25f, 0.5f, 0.75f, 0, 0.25f}, {3, 3, 3, 3, 3, 3}},
      {"none", 0, {0, 0.25f, 0.5f, 0.75f, 1, 1}, {3, 3, 3, 3, 3, 3}},
      {"stop at end", attmnt_distortion_c::kStopAtEnd, {0, 0.25f, 0.5f, 0.75f}, {3, 3, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attmnt_distortion_c* d = Quad(c.flags);
    EXPECT_EQ(d->bind(), 1u);
    d->show(true);
    EXPECT_EQ(drawer.first, nullptr);  // not running yet
    EXPECT_EQ(d->start(), 3u);
    for (size_t i = 0; i < c.progress.size(); ++i) {
      EXPECT_EQ(d->update_pose(At(0, 5, 0)), c.answers[i]) << i;
      EXPECT_FLOAT_EQ(d->quad.scale, c.progress[i]) << i;
      EXPECT_FLOAT_EQ(d->quad.strength, c.progress[i]) << i;
    }
    EXPECT_EQ(drawer.first == d, c.flags != attmnt_distortion_c::kStopAtEnd);
    made.clear();
    EXPECT_EQ(drawer.first, nullptr);
  }
}

// A billboard faces the camera at the pose with the size times the mean axis length and
// takes "elp"; otherwise the quad takes the pose's axes times the size. The depth test
// stays on unless the flag switches it off.
TEST_F(Distortions, PlacementByMode) {
  struct Case {
    const char* what;
    uint32_t flags;
    bool oriented;
    float side[3];
    bool depthTested;
    float shift;
  };
  const Case cases[] = {
      {"billboard", attmnt_distortion_c::kBillboard, true, {1, 0, 0}, true, 0.3f},
      {"matrix, no depth test", attmnt_distortion_c::kNoDepthTest, false, {1, 0, 0}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attmnt_distortion_c* d = Quad(c.flags | attachment_c::kOptionDefault);
    EXPECT_EQ(d->bind(), 3u);
    d->show(true);
    const Mat4f pose = Scaled(2, 0, 5, 0);
    d->update_pose(pose);
    d->update_pose(pose);
    d->update_pose(pose);  // t = 0.5: size 0.5
    EXPECT_EQ(d->quad.oriented, c.oriented);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(d->quad.frame[0][k], c.side[k]) << k;
    EXPECT_FLOAT_EQ(d->quad.frame[3][1], 5);
    EXPECT_FLOAT_EQ(d->quad.frame[3][3], 1);
    EXPECT_EQ(d->quad.depthTested, c.depthTested);
    EXPECT_FLOAT_EQ(d->quad.forwardShift, c.shift);
    EXPECT_TRUE(d->flags & attmnt_distortion_c::kPlaced);
  }
  // The matrix quad keeps the pose's own up axis (y) scaled; the billboard the camera's up (z).
  EXPECT_FLOAT_EQ(static_cast<attmnt_distortion_c*>(made[0].get())->quad.frame[1][2], 1);
  EXPECT_FLOAT_EQ(static_cast<attmnt_distortion_c*>(made[1].get())->quad.frame[1][1], 1);
}

// The drawer queues the quad only once its texture has loaded; hidden, it is off the list.
TEST_F(Distortions, QueuedOnlyWithALoadedTextureWhileShown) {
  attmnt_distortion_c* d = Quad(attachment_c::kOptionDefault);
  d->bind();
  EXPECT_EQ(d->show(true), 3u);
  d->update_pose(At(0, 5, 0));
  location_c scene;
  drawer.draw_all(scene);
  EXPECT_EQ(DistortionQueue().count(), 0);  // no texture

  auto* texture = new LoadedTexture();
  texture->addRef();
  d->quad.normalMap = texture;
  drawer.draw_all(scene);
  ASSERT_EQ(DistortionQueue().count(), 1);
  EXPECT_EQ(DistortionQueue()[0].object, &d->quad);

  d->show(false);
  EXPECT_EQ(drawer.first, nullptr);
  EXPECT_EQ(d->stop(), 1u);
  EXPECT_EQ(d->flags & attachment_c::kRunning, 0u);

  storage_folder_c saved;
  d->save(saved);
  EXPECT_STREQ(saved.name.c_str(), "d");
  auto* back = Make<attmnt_distortion_c>(saved);
  EXPECT_EQ(back->period, 500u);
  EXPECT_FLOAT_EQ(back->elp, 0.3f);
  EXPECT_FLOAT_EQ(CurveData::evaluate(back->siz, 0.25f), 0.25f);
}

// ---- collision capsule ------------------------------------------------------------------------

class Capsules : public AttachKinds {
 protected:
  attmnt_ccapsule_c* Capsule(float le, float ra, const uint32_t* flags) {
    storage_folder_c record("k");
    if (flags) record.add_uint("flg", *flags);
    record.add_float("le", le);
    record.add_float("ra", ra);
    return Make<attmnt_ccapsule_c>(record);
  }
};

// Rays against a capsule from the origin up the Z axis (length 2, radius 0.5) and against
// scaled and zero-length ones; t is the distance along the unit direction.
TEST_F(Capsules, RayAgainstCapsule) {
  struct Case {
    const char* what;
    float le, scale;
    Vect3f origin, direction;
    bool hit;
    float t;
  };
  const Case cases[] = {
      {"side of the cylinder: its closest point", 2, 1, {0, -5, 1}, {0, 1, 0}, true, 5},
      {"start sphere", 2, 1, {0, -5, 0}, {0, 1, 0}, true, 4.5f},
      {"end sphere", 2, 1, {0, -5, 2}, {0, 1, 0}, true, 4.5f},
      {"above the end", 2, 1, {0, -5, 2.6f}, {0, 1, 0}, false, 0},
      {"pointing away", 2, 1, {0, -5, 1}, {0, -1, 0}, false, 0},
      {"inside the start sphere, pointing away", 2, 1, {0, 0.1f, 0}, {0, 1, 0}, false, 0},
      {"below the start", 2, 1, {0, -5, -0.6f}, {0, 1, 0}, false, 0},
      {"zero length: a sphere", 0, 1, {0, -5, 0}, {0, 1, 0}, true, 4.5f},
      {"zero length: off the sphere", 0, 1, {0, -5, 1}, {0, 1, 0}, false, 0},
      {"scaled twice: radius 1, length 4", 2, 2, {0, -5, 2.5f}, {0, 1, 0}, true, 5},
      {"scaled twice: start sphere", 2, 2, {0, -5, 0}, {0, 1, 0}, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attmnt_ccapsule_c* k = Capsule(c.le, 0.5f, nullptr);
    float t = -1;
    EXPECT_EQ(k->intersect_at(Scaled(c.scale, 0, 0, 0), c.origin, c.direction, t), c.hit);
    if (c.hit) {
      EXPECT_NEAR(t, c.t, 1e-5f);
    }
  }
}

// Without "flg" a capsule is always in the owner's list; with its own flags it is in the
// list from start to stop. The owner's ray test reaches it through its pose.
TEST_F(Capsules, OwnersListByFlags) {
  attmnt_ccapsule_c* always = Capsule(2, 0.5f, nullptr);
  EXPECT_EQ(always->flags & attachment_c::kOptionDefault, attachment_c::kOptionDefault);
  EXPECT_EQ(always->bind(), 1u);
  ASSERT_EQ(owner.capsules.size(), 1u);
  EXPECT_EQ(always->stop(), 1u);
  EXPECT_EQ(owner.capsules.size(), 1u);
  EXPECT_EQ(always->update_pose(At(0, 0, 0)), 1u);

  const uint32_t none = 0;
  attmnt_ccapsule_c* timed = Capsule(2, 0.5f, &none);
  EXPECT_EQ(timed->bind(), 1u);
  EXPECT_EQ(owner.capsules.size(), 1u);
  EXPECT_EQ(timed->start(), 1u);
  EXPECT_EQ(timed->start(), 1u);  // once
  EXPECT_EQ(owner.capsules.size(), 2u);
  EXPECT_EQ(timed->flags & attmnt_ccapsule_c::kInList, attmnt_ccapsule_c::kInList);
  timed->stop();
  EXPECT_EQ(owner.capsules.size(), 1u);

  float t = 0;
  point.set_matrix(At(10, 0, 0));
  EXPECT_TRUE(owner.intersect_capsules(t, {10, -5, 1}, {0, 2, 0}));
  EXPECT_NEAR(t, 2.5f, 1e-5f);  // in lengths of the direction
  EXPECT_FALSE(owner.intersect_capsules(t, {0, -5, 1}, {0, 2, 0}));

  storage_folder_c saved;
  always->save(saved);
  auto* back = Make<attmnt_ccapsule_c>(saved);
  EXPECT_FLOAT_EQ(back->le, 2);
  EXPECT_FLOAT_EQ(back->ra, 0.5f);
  made.clear();
  EXPECT_TRUE(owner.capsules.empty());
}

}  // namespace
