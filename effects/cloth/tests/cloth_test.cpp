#include "effects/cloth/cloth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/config/applied_settings.h"
#include "effects/cloth/tests/cloth_fixture.h"
#include "models/anim/tests/anim_fixture.h"
#include "models/ground/tests/ground_height_fake.h"

namespace {

using cloth_test::CapeData;
using models_test::ExpectPointNear;
using cloth_test::CapeRest;
using cloth_test::Scene;

class ClothTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallAnimSeams();
    appliedSettings().clothesEnabled = true;
  }
  void TearDown() override {
    appliedSettings().clothesEnabled = true;
    RemoveAnimSeams();
  }
};

// A parameter set without damping, inertia or spring forces: free particles fall
// under the force alone.
ClothData::Prm FreeFall() {
  ClothData::Prm p;
  p.damping = 0;
  p.damping2 = 0;
  p.inertia = 0;
  p.stretch = {0, 0};
  p.shear = {0, 0};
  p.bend = {0, 0};
  return p;
}

// Hair: every row a strand held at column 1.
ClothData HairData(int32_t rows) {
  ClothData d = CapeData(0);
  d.hair = true;
  for (int32_t r = 1; r <= rows; ++r) {
    ClothData::Bind& b = d.binds.emplace_back();
    b.bone.name = TString<char>(cloth_test::CapeBone(r, 1).c_str());
    b.nodes.emplace_back().bone.index = 1;
  }
  return d;
}

TEST_F(ClothTest, SetupBuildsTheGridItsLinksAndBends) {
  Scene s(5, 3, {"clasp"});
  ClothData d = CapeData(3);
  ClothData::Bind& clasp = d.binds.emplace_back();
  clasp.bone.name = "clasp";
  clasp.nodes.emplace_back().bone.index = 2;
  Cloth cloth(d, s.instance);
  EXPECT_EQ(cloth.capePart, 0);
  cloth.update(0.0f);  // finds the parts and sets up; nothing is stepped
  ASSERT_EQ(cloth.capePart, 2);
  ASSERT_EQ(cloth.bodyPart, 1);
  ASSERT_EQ(cloth.particles.size(), 16u);

  // Grid bones in bone order, then the held bone outside the grid.
  const ClothParticle& first = cloth.particles[0];
  EXPECT_EQ(first.bone, 1);
  EXPECT_EQ(first.row, 1);
  EXPECT_EQ(first.column, 1);
  ExpectPointNear(first.position, CapeRest(1, 1), 1e-6f);
  const ClothParticle& off = cloth.particles[15];
  EXPECT_EQ(off.column, -100);
  EXPECT_EQ(off.row, -100);
  EXPECT_EQ(off.bind, &d.binds.back());
  for (const ClothParticle& p : cloth.particles) EXPECT_EQ(p.held(), p.row == 1 || p.row == -100) << p.bone;

  int stretch = 0, shear = 0;
  for (const ClothLink& l : cloth.links) {
    (l.kind == ClothLink::kStretch ? stretch : shear) += 1;
    EXPECT_NEAR(l.restLength, (l.b->position - l.a->position).length(), 1e-6f);
  }
  EXPECT_EQ(stretch, 2 * 5 + 3 * 4);
  EXPECT_EQ(shear, 2 * 2 * 4);
  ASSERT_NE(cloth.findLink(1, 1, 2, 2), nullptr);
  EXPECT_EQ(cloth.findLink(1, 1, 2, 2)->kind, ClothLink::kShear);
  EXPECT_EQ(cloth.findLink(2, 1, 1, 2)->kind, ClothLink::kShear);
  EXPECT_EQ(cloth.findLink(2, 1, 1, 1), nullptr);  // links run towards higher columns

  // Bends continue a stretch link from its end to the right and downwards.
  EXPECT_EQ(cloth.bends.size(), 30u);
  ASSERT_FALSE(cloth.bends.empty());
  EXPECT_EQ(cloth.bends[0].first, cloth.findLink(1, 1, 2, 1));
  EXPECT_EQ(cloth.bends[0].second, cloth.findLink(2, 1, 3, 1));

  // Neighbours: the particle itself on the edges.
  ClothParticle* corner = cloth.findParticle(1, 1);
  EXPECT_EQ(corner->columnPrev, corner);
  EXPECT_EQ(corner->rowPrev, corner);
  EXPECT_EQ(corner->columnNext, cloth.findParticle(2, 1));
  EXPECT_EQ(corner->rowNext, cloth.findParticle(1, 2));
  EXPECT_EQ(cloth.findParticle(1, 2)->rowPrev, corner);

  // Straightening pulls the edges outwards, fully in the top row and not at all in the last.
  struct Straighten {
    int32_t column, row;
    float value;
  };
  const Straighten cases[] = {{1, 1, -1}, {3, 1, 1}, {2, 1, 0}, {1, 3, -0.5f},
                              {3, 3, 0.5f}, {1, 5, 0}, {3, 5, 0}, {2, 4, 0}};
  for (const Straighten& c : cases) {
    EXPECT_FLOAT_EQ(cloth.findParticle(c.column, c.row)->straighten, c.value) << c.column << "," << c.row;
  }
}

// Grid positions come from bone names: rows and columns at the 32-bit limit still find
// their neighbours without overflowing.
TEST_F(ClothTest, GridPositionsAtTheIntegerLimit) {
  // The last reads row 2147483647 and, 3 characters after its first digit, column 7483647.
  Scene s(1, 2, {"cape1_2147483646", "cape1_2147483647", "cape2147483647"});
  ClothData d = CapeData(0);
  Cloth cloth(d, s.instance);
  ASSERT_TRUE(cloth.setup());
  ASSERT_EQ(cloth.particles.size(), 5u);
  EXPECT_NE(cloth.findLink(2147483646, 1, 2147483647, 1), nullptr);
  EXPECT_NE(cloth.findParticle(7483647, 2147483647), nullptr);
  for (const ClothParticle& p : cloth.particles) EXPECT_TRUE(std::isfinite(p.straighten));
}

TEST_F(ClothTest, MissingPartsOrResourcesLeaveTheSetupForLater) {
  Scene s(2, 2);
  ClothData d = CapeData(2);
  d.capeName = "cloak";
  Cloth cloth(d, s.instance);
  cloth.update(0.01f);
  EXPECT_EQ(cloth.capePart, 0);
  EXPECT_TRUE(cloth.particles.empty());
  d.capeName = "cape";
  s.instance.model->core.loaded = false;
  cloth.update(0.01f);
  EXPECT_TRUE(cloth.particles.empty());
  s.instance.model->core.loaded = true;
  cloth.update(0.01f);
  EXPECT_EQ(cloth.capePart, 2);
  EXPECT_EQ(cloth.particles.size(), 4u);
}

TEST_F(ClothTest, HairStrandsHaveNoShearLinksAndNoStraightening) {
  Scene s(3, 4);
  ClothData d = HairData(3);
  d.slow.straightenForce = 5;
  Cloth cloth(d, s.instance);
  cloth.update(0.0f);
  ASSERT_EQ(cloth.particles.size(), 12u);
  EXPECT_EQ(cloth.links.size(), 9u);
  for (const ClothLink& l : cloth.links) {
    EXPECT_EQ(l.kind, ClothLink::kStretch);
    EXPECT_EQ(l.a->row, l.b->row);
  }
  for (const ClothParticle& p : cloth.particles) {
    EXPECT_EQ(p.columnPrev, nullptr);
    EXPECT_EQ(p.columnNext, nullptr);
    EXPECT_EQ(p.straighten, 0.0f);
  }
  ClothParticle* root = cloth.findParticle(1, 2);
  EXPECT_EQ(root->rowPrev, root);
  EXPECT_EQ(root->rowNext, cloth.findParticle(2, 2));
  EXPECT_EQ(cloth.findParticle(4, 2)->rowNext, cloth.findParticle(4, 2));
  // Bends follow the strands only.
  EXPECT_EQ(cloth.bends.size(), 6u);
  // Hair is stepped for a second at once: the free ends have fallen below their roots.
  EXPECT_LT(cloth.findParticle(4, 2)->position.z, CapeRest(2, 4).z - 0.01f);
  ExpectPointNear(root->position, CapeRest(2, 1), 1e-6f);
}

// A single free particle falling under the force: the frame time is cut into slices of
// the data's step, the last one shorter.
TEST_F(ClothTest, StepSlicesTheFrameTime) {
  struct Case {
    const char* what;
    float dataDt, timeFactor, frame;
    std::vector<float> slices;  // the expected slices after the time factor
  };
  const Case cases[] = {
      {"0.035 in steps of 0.01", 0.01f, 1, 0.035f, {0.01f, 0.01f, 0.01f, 0.005f}},
      {"one short step", 0.01f, 1, 0.004f, {0.004f}},
      {"a stored step of 0 takes 0.01", 0.0f, 1, 0.035f, {0.01f, 0.01f, 0.01f, 0.005f}},
      {"a negative stored step takes 0.01", -1.0f, 1, 0.025f, {0.01f, 0.01f, 0.005f}},
      {"the time factor scales each slice", 0.02f, 0.5f, 0.05f, {0.01f, 0.01f, 0.005f}},
      {"a time factor of 0 does nothing", 0.01f, 0, 0.02f, {}},
      {"a negative time factor does nothing", 0.01f, -1, 0.02f, {}},
      {"a step below 1.1920929e-7 does nothing", 0.01f, 1, 1e-7f, {}},
      {"a frame time of no number does nothing", 0.01f, 1, NAN, {}},
      {"an endless frame time does nothing", 0.01f, 1, INFINITY, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s(1, 1);
    ClothData d = CapeData(0);
    d.dt = c.dataDt;
    d.timeFactor = c.timeFactor;
    d.slow = FreeFall();
    d.fast.use = false;
    Cloth cloth(d, s.instance);
    ASSERT_TRUE(cloth.setup());
    ASSERT_EQ(cloth.particles.size(), 1u);
    cloth.step(c.frame);
    float v = 0, z = CapeRest(1, 1).z;
    for (float h : c.slices) {
      v += -10 * h;
      z += v * h;
    }
    const ClothParticle& p = cloth.particles[0];
    EXPECT_NEAR(p.position.z, z, 1e-6f);
    EXPECT_NEAR(p.velocity.z, c.slices.empty() ? 0.0f : v, 1e-4f);
    EXPECT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.position.y));
  }
}

TEST_F(ClothTest, ParameterSetFollowsTheBodySpeed) {
  // Each set's springs, damping, damping2, straighten force, inertia and force.
  const auto set = [](ClothData::SD stretch, ClothData::SD shear, ClothData::SD bend, const float v[4], Vect3f force) {
    ClothData::Prm p;
    p.stretch = stretch, p.shear = shear, p.bend = bend;
    p.damping = v[0], p.damping2 = v[1], p.straightenForce = v[2], p.inertia = v[3];
    p.force = force;
    return p;
  };
  const float slowValues[4] = {2, 0.2f, 1, 0.2f}, fastValues[4] = {6, 0.6f, 5, 0.6f};
  const ClothData::Prm slow = set({40, 4}, {8, 0.8f}, {0.4f, 0.04f}, slowValues, {0, 0, -8});
  const ClothData::Prm fast = set({80, 8}, {4, 0.4f}, {0.8f, 0.08f}, fastValues, {4, 0, -12});
  const auto mix = [](float s, float f, float w) { return s * (1 - w) + f * w; };

  struct Case {
    const char* what;
    bool slowUse, fastUse;
    Vect3f linear, angular, pivotAngular;
    float w;  // of the expected set between slow (0) and fast (1)
  };
  // Linear velocity max 5, angular velocity max 10.
  const Case cases[] = {
      {"still", true, true, {}, {}, {}, 0},
      {"a quarter of the linear speed", true, true, {0, 1.25f, 0}, {}, {}, 0.25f},
      {"turning: pose and pivot add up", true, true, {}, {0, 0, 1}, {2, 0, 0}, 0.3f},
      {"the larger of the two", true, true, {2.5f, 0, 0}, {0, 0, 1}, {}, 0.5f},
      {"capped at the fast set", true, true, {50, 0, 0}, {}, {}, 1},
      {"slow unused: the fast set", false, true, {}, {}, {}, 1},
      {"fast unused: the slow set", true, false, {50, 0, 0}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s(2, 2);
    ClothData d = CapeData(2);
    d.slow = slow;
    d.fast = fast;
    d.slow.use = c.slowUse;
    d.fast.use = c.fastUse;
    Cloth cloth(d, s.instance);
    ASSERT_TRUE(cloth.setup());
    cloth.linearVelocity = c.linear;
    cloth.angularVelocity = c.angular;
    cloth.pivotAngularVelocity = c.pivotAngular;
    if (c.slowUse && c.fastUse) {
      EXPECT_NEAR(cloth.speedFactor(), c.w, 1e-6f);
    }
    cloth.step(0.01f);
    const ClothData::Prm& p = Cloth::currentPrm();
    const float w = c.w;
    EXPECT_NEAR(p.stretch.stiffness, mix(40, 80, w), 1e-4f);
    EXPECT_NEAR(p.stretch.damping, mix(4, 8, w), 1e-5f);
    EXPECT_NEAR(p.shear.stiffness, mix(8, 4, w), 1e-5f);
    EXPECT_NEAR(p.shear.damping, mix(0.8f, 0.4f, w), 1e-6f);
    EXPECT_NEAR(p.bend.stiffness, mix(0.4f, 0.8f, w), 1e-6f);
    EXPECT_NEAR(p.bend.damping, mix(0.04f, 0.08f, w), 1e-6f);
    EXPECT_NEAR(p.damping, mix(2, 6, w), 1e-5f);
    EXPECT_NEAR(p.damping2, mix(0.2f, 0.6f, w), 1e-6f);
    EXPECT_NEAR(p.straightenForce, mix(1, 5, w), 1e-5f);
    EXPECT_NEAR(p.inertia, mix(0.2f, 0.6f, w), 1e-6f);
    ExpectPointNear(p.force, Vect3f(mix(0, 4, w), 0, mix(-8, -12, w)), 1e-5f);
  }
}

TEST_F(ClothTest, IterationsGrowWithSpeed) {
  struct Case {
    int32_t steps;
    float w;
    int32_t iterations;
  };
  const Case cases[] = {{3, 0.5f, 3}, {3, 0, 2}, {3, 1, 5}, {1, 0.99f, 2}, {4, 0.75f, 5}, {0, 1, 2}};
  for (const Case& c : cases) EXPECT_EQ(Cloth::iterationCount(c.steps, c.w), c.iterations) << c.steps << " " << c.w;
}

// The constraint passes: a stretched link between a held and a free particle closes by
// the same share in each pass, so the number of passes shows in where the free one ends.
TEST_F(ClothTest, ConstraintPassesRunTheIterationCount) {
  Scene s(2, 1);
  ClothData d = CapeData(1);
  d.steps = 3;
  d.slow = FreeFall();
  d.slow.force = {0, 0, 0};
  d.slow.stretch = {50, 0};
  d.fast = d.slow;
  Cloth cloth(d, s.instance);
  ASSERT_TRUE(cloth.setup());
  ClothParticle* free = cloth.findParticle(1, 2);
  const float rest = cloth.links[0].restLength;
  free->position.z -= 0.05f;  // stretched by 5 cm
  free->previous = free->position;
  cloth.linearVelocity = {2.5f, 0, 0};  // w = 0.5: trunc(1.5) + 2 passes
  cloth.step(0.01f);
  // Each pass takes s x 50 x 0.01 of the stretch s (over the link's length + 1 mm).
  float stretch = 0.05f;
  for (int i = 0; i < 3; ++i) {
    const float l = rest + stretch;
    stretch -= (l - rest) * 0.5f * l / (l + 0.001f);
  }
  EXPECT_NEAR(rest - (cloth.findParticle(1, 1)->position.z - free->position.z), -stretch, 2e-6f);
}

TEST_F(ClothTest, HeldParticlesNeverMove) {
  Scene s(4, 3);
  ClothData d = CapeData(3);
  d.slow.straightenForce = 3;
  d.fast = d.slow;
  ClothData::Harmonic& wind = d.harmonics.emplace_back();
  wind.Ax = 5;
  wind.AyMin = 2;
  wind.AyMax = 4;
  // A capsule around the spine that reaches the top row.
  Capsule& c = s.instance.model->params.capsules.emplace_back();
  c.bone.index = 1;
  c.axis = CapsuleAxis::NegZ;
  c.radius = 0.35f;
  c.length = 0.3f;
  ground_test::RecordingGround ground(1.45f);  // below the top row, above the others
  Cloth cloth(d, s.instance);
  for (int i = 0; i < 20; ++i) cloth.update(1.0f / 60);
  bool freeMoved = false;
  for (const ClothParticle& p : cloth.particles) {
    if (!p.held()) {
      freeMoved = freeMoved || !(p.position - CapeRest(p.row, p.column)).nearlyEqual(Vect3f());
      continue;
    }
    EXPECT_EQ(p.position, CapeRest(p.row, p.column)) << p.bone;
    EXPECT_EQ(p.velocity, Vect3f()) << p.bone;
  }
  EXPECT_TRUE(freeMoved);
}

// The cape pose carries each particle: a vertex bound at its bone's rest position is
// drawn where the particle is, and held bones at rest keep the identity.
TEST_F(ClothTest, WritesParticlesIntoTheCapePose) {
  Scene s(4, 3);
  ClothData d = CapeData(3);
  Cloth cloth(d, s.instance);
  for (int i = 0; i < 10; ++i) cloth.update(1.0f / 30);
  const std::vector<DualQuat>& pose = s.capeComposer().getPose();
  ASSERT_EQ(pose.size(), 13u);
  for (const ClothParticle& p : cloth.particles) {
    SCOPED_TRACE(p.bone);
    const DualQuat& skin = pose[static_cast<size_t>(p.bone)];
    ExpectPointNear(DualQuatTransformPoint(skin, CapeRest(p.row, p.column)), p.position, 1e-5f);
    if (p.held()) {
      EXPECT_NEAR(skin.rw, 1, 1e-6f);
      ExpectPointNear(DualQuatTranslation(skin), Vect3f(), 1e-6f);
    }
  }
  EXPECT_LT(cloth.findParticle(2, 4)->position.z, CapeRest(4, 2).z);
  EXPECT_TRUE(s.capeComposer().hasPoseModifier());
}

TEST_F(ClothTest, HeldParticlesFollowTheBlendOfTheirBodyBones) {
  Scene s(2, 1);
  ClothData d = CapeData(1);
  d.binds[0].nodes[0].weight = 0.25f;
  ClothData::BindNode& hand = d.binds[0].nodes.emplace_back();
  hand.bone.index = 2;
  hand.weight = 0.75f;
  Cloth cloth(d, s.instance);
  ASSERT_TRUE(cloth.setup());
  // The spine's skinning moves by (0, 0, 0.4), the hand's by (0.8, 0, 0).
  std::vector<DualQuat>& body = s.bodyComposer().skinningPose;
  s.bodyComposer().getPose();
  body[1] = DualQuatFromRotationTranslation(Quat(), {0, 0, 0.4f});
  body[2] = DualQuatFromRotationTranslation(Quat(), {0.8f, 0, 0});
  cloth.step(0.01f);
  const ClothParticle& held = *cloth.findParticle(1, 1);
  ExpectPointNear(held.position, CapeRest(1, 1) + Vect3f(0.6f, 0, 0.1f), 1e-6f);
  EXPECT_EQ(held.velocity, Vect3f());  // held particles end every step at rest
}

TEST_F(ClothTest, GroundLiftsFreeParticles) {
  // The ground at 2.5 m under a model standing 0.5 m up: a lone free particle at 1.5 m
  // (2 m in the world) comes up to the ground plus the cloth radius.
  ground_test::RecordingGround ground(2.5f);
  {
    Scene s(1, 1);
    ClothData d = CapeData(0);
    d.radius = 0.02f;
    Cloth cloth(d, s.instance);
    ASSERT_TRUE(cloth.setup());
    cloth.pose.m[3][0] = 10;
    cloth.pose.m[3][2] = 0.5f;
    cloth.step(0.01f);
    EXPECT_NEAR(cloth.particles[0].position.z + 0.5f, 2.5f + d.radius, 1e-5f);
    ASSERT_FALSE(ground.asked.empty());
    EXPECT_NEAR(ground.asked[0].x, 10, 1e-5f);  // asked in world space
    EXPECT_NEAR(ground.asked[0].z, 2.0f, 0.01f);
  }
  // A cape whose free rows lie below the ground ends above it; the held row stays.
  ground.height = 2.0f;
  Scene s(3, 2);
  ClothData d = CapeData(2);
  Cloth cloth(d, s.instance);
  ASSERT_TRUE(cloth.setup());
  cloth.pose.m[3][2] = 0.5f;
  for (int i = 0; i < 3; ++i) cloth.step(0.01f);
  for (const ClothParticle& p : cloth.particles) {
    if (p.held()) {
      EXPECT_EQ(p.position, CapeRest(p.row, p.column));
    } else {
      EXPECT_GE(p.position.z + 0.5f, 2.0f + d.radius - 1e-5f) << p.bone;
    }
  }
}

TEST_F(ClothTest, CapsulesPushParticlesOut) {
  struct Case {
    const char* what;
    Vect3f p;
    bool inside;
    Vect3f pushed;  // where p ends when inside
  };
  // A capsule from (0, 0, 1) up 0.5 along z, radius 0.2 + 0.1 of the cloth.
  const Case cases[] = {
      {"beside the segment", {0.1f, 0, 1.2f}, true, {0.3f, 0, 1.2f}},
      {"beyond its end", {0, 0.1f, 1.6f}, true, {0, 0.2121320f, 1.7121320f}},
      {"before its start", {0, 0, 0.9f}, true, {0, 0, 0.7f}},
      {"outside", {0.31f, 0, 1.2f}, false, {}},
      {"on the axis segment", {0, 0, 1.2f}, false, {}},
  };
  Capsule c;
  c.axis = CapsuleAxis::Z;
  c.radius = 0.2f;
  c.length = 0.5f;
  c.offsetZ = 0.5f;
  ClothCapsule placed;
  placed.place(c, DualQuatFromRotationTranslation(Quat(), {0, 0, 0.5f}), 0.1f);
  EXPECT_NEAR(placed.radiusSquared, 0.09f, 1e-6f);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Vect3f push;
    ASSERT_EQ(placed.push(k.p, push), k.inside);
    if (k.inside) ExpectPointNear(k.p + push, k.pushed, 1e-6f);
  }
  // The axis turns with the bone: a quarter turn about y lays a Z capsule along x.
  const float s = std::sqrt(0.5f);
  placed.place(c, DualQuatFromRotationTranslation(Quat(0, s, 0, s), {0, 0, 0}), 0.1f);
  ExpectPointNear(placed.axis, Vect3f(1, 0, 0), 1e-6f);
  ExpectPointNear(placed.base, Vect3f(0.5f, 0, 0), 1e-6f);
}

// Stored bone indices are checked against the body skeleton: a capsule, a bind node or a
// pivot on a bone it does not have is passed over.
TEST_F(ClothTest, BoneIndicesOutsideTheBodySkeletonArePassedOver) {
  Scene s(3, 2);
  ClothData d = CapeData(2);
  d.pivotBone.index = 999;
  d.binds[0].nodes[0].bone.index = 999;   // its only node: the bone is not moved by it
  d.binds[1].nodes.emplace_back().bone.index = -5;
  s.instance.model->params.capsules.emplace_back().bone.index = 999;
  Capsule& good = s.instance.model->params.capsules.emplace_back();
  good.bone.index = 1;
  good.radius = 0.5f;
  Cloth cloth(d, s.instance);
  for (int i = 0; i < 5; ++i) {
    cloth.pose.m[3][0] = 0.1f * static_cast<float>(i);
    cloth.update(0.01f);
  }
  // No valid pivot: no motion is measured.
  EXPECT_EQ(cloth.linearVelocity, Vect3f());
  EXPECT_EQ(cloth.pivotAngularVelocity, Vect3f());
  for (const ClothParticle& p : cloth.particles) {
    EXPECT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.position.z));
    if (p.held()) {
      EXPECT_EQ(p.position, CapeRest(p.row, p.column));
    }
  }
  // The valid capsule (radius 0.5 about the spine) still keeps the cloth out.
  const Vect3f spine(0, 0, cloth_test::kTop);
  for (const ClothParticle& p : cloth.particles) {
    if (p.held()) continue;
    Vect3f d2 = p.position - spine;
    const float along = std::clamp(d2.z, 0.0f, 0.2f);
    d2.z -= along;
    EXPECT_GE(d2.length(), 0.5f + 0.01f - 1e-4f) << p.bone;
  }
}

TEST_F(ClothTest, MeasuresThePoseAndPivotMotion) {
  Scene s(2, 2);
  ClothData d = CapeData(2);
  Cloth cloth(d, s.instance);
  ASSERT_TRUE(cloth.setup());
  // The pose turned a quarter about z and moved by (0.5, 0, 0) in 0.1 s from the
  // identity at the origin.
  cloth.pose.m[0][0] = 0, cloth.pose.m[0][1] = 1;
  cloth.pose.m[1][0] = -1, cloth.pose.m[1][1] = 0;
  cloth.pose.m[3][0] = 0.5f;
  cloth.measureMotion(0.1f);
  ExpectPointNear(cloth.linearVelocity, Vect3f(0, -5, 0), 1e-5f);  // in the model's frame
  // (q - 1) q* over 0.1 s, doubled: a quarter turn gives 2 sin(pi/4) / 0.1 about z.
  ExpectPointNear(cloth.angularVelocity, Vect3f(0, 0, 2 * std::sqrt(0.5f) * 10), 1e-4f);
  ExpectPointNear(cloth.pivotPosition, Vect3f(0, 0, cloth_test::kTop), 1e-6f);
  EXPECT_EQ(cloth.pivotAngularVelocity, Vect3f());

  // Standing still; a frame shorter than the data's step counts as the step.
  cloth.measureMotion(0.005f);
  ExpectPointNear(cloth.linearVelocity, Vect3f(), 1e-6f);
  ExpectPointNear(cloth.angularVelocity, Vect3f(), 1e-6f);
  cloth.pose.m[3][1] = 0.01f;
  cloth.measureMotion(0.005f);
  ExpectPointNear(cloth.linearVelocity, Vect3f(1, 0, 0), 1e-4f);

  // The pivot bone turning a little about x.
  s.bodyComposer().getPose();
  const float a = 0.01f;
  s.bodyComposer().skinningPose[1] = DualQuatFromRotationTranslation(Quat(std::sin(a / 2), 0, 0, std::cos(a / 2)), {});
  cloth.measureMotion(0.01f);
  EXPECT_NEAR(cloth.pivotAngularVelocity.x, 2 * std::sin(a / 2) * 100, 1e-3f);
  // A frame too short to measure changes nothing.
  const Vect3f before = cloth.linearVelocity;
  cloth.pose.m[3][1] = 5;
  cloth.measureMotion(1e-8f);
  EXPECT_EQ(cloth.linearVelocity, before);
}

TEST_F(ClothTest, ClothesOffHidesTheCapePart) {
  struct Case {
    const char* what;
    bool clothes, aux, hair;
    bool hidden, simulated;
  };
  const Case cases[] = {
      {"on", true, true, false, false, true},
      {"\"clothes\" off", false, true, false, true, false},
      {"the root instance says no", true, false, false, true, false},
      {"hair is never hidden", false, true, true, false, false},
      {"hair ignores the root instance", true, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s(3, 2);
    const ClothData d = c.hair ? HairData(3) : CapeData(2);
    Cloth cloth(d, s.instance);
    cloth.update(0.01f);  // set up while everything is on
    ASSERT_EQ(cloth.capePart, 2);
    const std::vector<Vect3f> start = [&] {
      std::vector<Vect3f> v;
      for (const ClothParticle& p : cloth.particles) v.push_back(p.position);
      return v;
    }();
    appliedSettings().clothesEnabled = c.clothes;
    s.instance.aux = c.aux;
    s.instance.parts[1].flags |= 0x4;  // other bits stay
    cloth.update(0.05f);
    EXPECT_EQ((s.instance.parts[1].flags & MeshInstanceState::kHidden) != 0, c.hidden);
    EXPECT_EQ(s.instance.parts[0].flags & MeshInstanceState::kHidden, 0u);
    EXPECT_NE(s.instance.parts[1].flags & 0x4, 0u);
    bool moved = false;
    for (size_t i = 0; i < start.size(); ++i) moved = moved || !(cloth.particles[i].position == start[i]);
    EXPECT_EQ(moved, c.simulated);
    // Switched back on, the next update shows the part again.
    appliedSettings().clothesEnabled = true;
    s.instance.aux = true;
    cloth.update(0.01f);
    EXPECT_EQ(s.instance.parts[1].flags & MeshInstanceState::kHidden, 0u);
  }
}

TEST_F(ClothTest, InverseRestTransformsArePreparedOncePerSkeleton) {
  Scene s(3, 3);
  ClothData d = CapeData(3);
  Cloth first(d, s.instance);
  ASSERT_TRUE(first.setup());
  EXPECT_EQ(s.cape->flags & 1u, 1u);
  // A free grid bone now rests in its particle's frame: x backwards along the row, y the
  // normal, at its old position.
  const int32_t bone = first.findParticle(2, 2)->bone;
  const DualQuat prepared = s.cape->bindInverse[static_cast<size_t>(bone)];
  const Quat frame = first.findParticle(2, 2)->rotation;
  ExpectPointNear(frame.rotate(Vect3f(1, 0, 0)), Vect3f(-1, 0, 0), 1e-5f);
  EXPECT_NEAR(std::fabs(frame.rotate(Vect3f(0, 1, 0)).y), 1, 1e-5f);
  ExpectPointNear(DualQuatTransformPoint(prepared, CapeRest(2, 2)), Vect3f(), 1e-5f);
  // Held bones keep their rest transforms.
  const int32_t top = first.findParticle(2, 1)->bone;
  EXPECT_EQ(s.cape->bindInverse[static_cast<size_t>(top)].rw, 1.0f);

  // A second cloth on the same skeleton leaves it as it is, and takes its rotations from it.
  const DualQuat marker = DualQuatFromRotationTranslation(Quat(0, 0, 1, 0), {0, 0, 0});
  s.cape->bindInverse[static_cast<size_t>(bone)] = marker;
  Cloth second(d, s.instance);
  ASSERT_TRUE(second.setup());
  EXPECT_EQ(s.cape->bindInverse[static_cast<size_t>(bone)].rz, marker.rz);
  EXPECT_NEAR(std::fabs(second.findParticle(2, 2)->rotation.z), 1, 1e-6f);
}

}  // namespace
