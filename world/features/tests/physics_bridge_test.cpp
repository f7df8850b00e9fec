// Rope bridges: the build from a model of start, end and numbered plank parts, the chain
// under gravity and loads, the pinned ends, the blow-up guard, and the height and ray
// queries against a plain evaluation over the published segments.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include "render/mesh/mesh.h"
#include "world/data/terrain_records.h"
#include "world/location/location_links.h"
#include "world/scene/tests/static_object_fixture.h"
#include "refl/DamagedInput.h"

namespace {

// A skeleton of the three plank bones, joint1 one link before joint2 and joint3 one
// link after it (none named "joint3" when asked).
class PlankSkeleton : public AnimBlock {
 public:
  PlankSkeleton(float link, bool withJoint3) : link_(link), joint3_(withJoint3) { markLoaded(); }
  int32_t boneCount() const override { return 3; }
  int32_t findBone(std::string_view name) const override {
    if (name == "joint1") return 0;
    if (name == "joint2") return 1;
    if (name == "joint3" && joint3_) return 2;
    return -1;
  }
  DualQuat inverseBindPose(int32_t bone) const override {
    // A pure translation by minus the bone's bind position: dual = -t / 2 (w = 0).
    DualQuat d;
    d.dx = -0.5f * link_ * float(bone - 1);
    return d;
  }

 private:
  float link_;
  bool joint3_;
};

// A mesh read from its bytes and marked as delivered by the loader.
struct LoadedMesh : Mesh {
  void markLoaded() { loaded_ = true; }
};

// A loaded plank mesh 1 wide (x) with the skeleton.
Mesh* PlankMesh(float link, bool withJoint3 = true) {
  static_test::TestPart part;
  part.vertices = {{-0.5f, -0.2f, 0}, {0.5f, -0.2f, 0}, {0.5f, 0.2f, 0}};
  part.triangles = {0, 1, 2};
  auto* mesh = new LoadedMesh();
  mesh->addRef();
  const render_test::Bytes bytes = static_test::MeshOf({part}).bytes();
  mesh->onLoaded(bytes.data(), uint32_t(bytes.size()));
  mesh->markLoaded();
  mesh->animBlock = new PlankSkeleton(link, withJoint3);
  mesh->animBlock->addRef();
  return mesh;
}

struct TestModel {
  BridgeModel model;
  std::vector<Mesh*> meshes;
  TestModel(std::vector<std::u16string> names, float link = 1.0f, bool withJoint3 = true) {
    for (const std::u16string& name : names) {
      meshes.push_back(PlankMesh(link, withJoint3));
      model.parts.push_back({name, meshes.back(), 0.0f});
    }
  }
  ~TestModel() {
    for (Mesh* m : meshes) m->release();
  }
};

// A bridge whose anchors lie at (1, 0) and (1 + span, 0), 1 wide.
struct Bridge {
  World world;
  PBridge bridge{&world};
  explicit Bridge(const BridgeModel& model, float span = 9.0f) {
    bridge.startPoint[0] = 0;
    bridge.endPoint[0] = span + 2.0f;
    bridge.widthOverride = 1.0f;
    bridge.setModel(&model);
  }
};

BridgePhysics Physics(float gravity) {
  BridgePhysics p;
  p.gravity = gravity;
  return p;
}

TEST(PhysicsBridge, BuildsOneJointPerLinkOfTheSlackSpan) {
  TestModel m({u"start", u"end", u"1 plank"});
  Bridge b(m.model);
  b.bridge.update(0, 0, 0.0f, Physics(0));
  ASSERT_EQ(b.bridge.joints.size(), 11u);
  EXPECT_FLOAT_EQ(b.bridge.span, 9.0f);
  EXPECT_FLOAT_EQ(b.bridge.linkLength, 1.0f);
  for (int i = 0; i < 11; ++i) EXPECT_NEAR(b.bridge.joints[size_t(i)].pos.x, 0.9f * float(i), 1e-5f) << i;
  EXPECT_FALSE(b.bridge.joints.front().free);
  EXPECT_FALSE(b.bridge.joints.back().free);
  EXPECT_EQ(b.bridge.joints.front().part, 0);
  EXPECT_EQ(b.bridge.joints.back().part, 1);
  EXPECT_EQ(b.bridge.joints[5].part, 2);
  EXPECT_EQ(b.bridge.joints[5].bones[2], 2);
}

TEST(PhysicsBridge, GravityLiftsOrSagsTheFreeJointsBetweenThePinnedEnds) {
  for (float gravity : {9.8f, -9.8f}) {
    TestModel m({u"start", u"end", u"1"});
    Bridge b(m.model);
    for (int frame = 0; frame < 30; ++frame) b.bridge.update(2.0f, 2.0f, 0.05f, Physics(gravity));
    const auto& j = b.bridge.joints;
    EXPECT_FLOAT_EQ(j.front().pos.y, 2.0f);
    EXPECT_FLOAT_EQ(j.back().pos.y, 2.0f);
    const float middle = j[j.size() / 2].pos.y;
    if (gravity > 0) {
      EXPECT_GT(middle, 2.05f);
    } else {
      EXPECT_LT(middle, 1.95f);
    }
  }
}

TEST(PhysicsBridge, LoadsGoToTheJointsAroundThePointOnTheDeckOnly) {
  TestModel m({u"start", u"end", u"1"});
  Bridge b(m.model);
  b.bridge.update(0, 0, 0.01f, Physics(0));
  // Anchor A is at world x = 1: joint 4 stands at x = 1 + 3.6.
  b.bridge.addLoad(Vect3f(1.0f + 3.6f, 0.0f, 0.0f));
  EXPECT_FLOAT_EQ(b.bridge.joints[4].load, 1.0f);
  EXPECT_FLOAT_EQ(b.bridge.joints[3].load, 0.0f);
  EXPECT_FLOAT_EQ(b.bridge.loadCount, 1.0f);
  // Half way between joints 4 and 5.
  b.bridge.addLoad(Vect3f(1.0f + 4.05f, 0.2f, 0.0f));
  EXPECT_NEAR(b.bridge.joints[5].load, 0.5f, 1e-4f);
  EXPECT_NEAR(b.bridge.joints[4].load, 1.5f, 1e-4f);
  // |y| = W / 2 and beyond the ends: off the deck.
  for (const Vect3f& off : {Vect3f(5, 0.5f, 0), Vect3f(5, -0.5f, 0), Vect3f(0.5f, 0, 0), Vect3f(10.5f, 0, 0)}) {
    b.bridge.addLoad(off);
    EXPECT_EQ(b.bridge.heightAt(off.x - 1.0f, off.y), -FLT_MAX);
  }
  EXPECT_FLOAT_EQ(b.bridge.loadCount, 2.0f);
  EXPECT_NE(b.bridge.heightAt(4.0f, 0.49f), -FLT_MAX);
  // A load presses the joints down against gravity 0: the step weighs it.
  b.bridge.update(0, 0, 0.05f, Physics(-9.8f));
  EXPECT_FLOAT_EQ(b.bridge.loadCount, 0.0f);
}

TEST(PhysicsBridge, AnEndJumpShowsInTheEndJointsVelocity) {
  TestModel m({u"start", u"end", u"1"});
  Bridge b(m.model);
  b.bridge.update(0, 0, 0.1f, Physics(0));
  b.bridge.update(3.0f, 0, 0.1f, Physics(0));
  EXPECT_FLOAT_EQ(b.bridge.joints.front().pos.y, 3.0f);
  EXPECT_NEAR(b.bridge.joints.front().vel.y, 30.0f, 1e-3f);
  EXPECT_NEAR(b.bridge.joints.back().vel.y, 0.0f, 1e-3f);
}

TEST(PhysicsBridge, TheSameEndsGiveTheSamePlanks) {
  TestModel m({u"start", u"end", u"1 light", u"3 dark", u"rope"});
  auto planks = [&](float endX) {
    World world;
    PBridge bridge(&world);
    bridge.startPoint[0] = 0;
    bridge.endPoint[0] = endX;
    bridge.widthOverride = 1.0f;
    bridge.setModel(&m.model);
    bridge.update(0, 0, 0.0f, Physics(0));
    std::vector<int> parts;
    for (const auto& j : bridge.joints) parts.push_back(j.part);
    return parts;
  };
  const std::vector<int> first = planks(62.0f);
  EXPECT_EQ(planks(62.0f), first);
  // Both numbered parts are used, about one in four the light one; the unnamed rope never.
  int light = 0, dark = 0;
  for (size_t i = 1; i + 1 < first.size(); ++i) {
    light += first[i] == 2;
    dark += first[i] == 3;
  }
  EXPECT_EQ(light + dark, int(first.size()) - 2);
  EXPECT_GT(light, 3);
  EXPECT_GT(dark, light);
}

TEST(PhysicsBridge, ABlownChainIsLaidStraightAgain) {
  TestModel m({u"start", u"end", u"1"});
  Bridge b(m.model);
  b.bridge.update(0, 2.0f, 0.05f, Physics(-9.8f));
  b.bridge.joints[5].pos.y = 500.0f;
  b.bridge.joints[5].prevPos.y = 500.0f;
  b.bridge.update(0, 2.0f, 0.05f, Physics(-9.8f));
  const auto& j = b.bridge.joints;
  for (size_t i = 0; i < j.size(); ++i) {
    EXPECT_NEAR(j[i].pos.x, 0.9f * float(i), 1e-4f) << i;
    EXPECT_NEAR(j[i].pos.y, 0.2f * float(i), 1e-4f) << i;
    EXPECT_FLOAT_EQ(j[i].queryPos.y, j[i].pos.y);
    if (j[i].free) { EXPECT_EQ(j[i].vel, Vec2(0, 0)); }
  }
  EXPECT_NEAR(b.bridge.maxZ, 2.0f, 1e-5f);
}

// The deck height over the published segments, walked plainly.
float PlainHeight(const PBridge& bridge, float x, float y) {
  if (std::fabs(y) >= bridge.halfWidth || x < 0 || x > bridge.span) return -FLT_MAX;
  const auto& j = bridge.joints;
  for (size_t i = 1; i < j.size(); ++i) {
    if (j[i].queryPos.x >= x) {
      const Vec2 a = j[i - 1].queryPos, b = j[i].queryPos;
      return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
    }
  }
  return j.back().queryPos.y;
}

// The nearest crossing of segment origin .. origin + d with the deck strips, plainly:
// each strip between two joints is a quad across the width.
bool PlainHit(const PBridge& bridge, const Vect3f& origin, const Vect3f& d, float& t) {
  bool hit = false;
  t = 2.0f;
  const auto& j = bridge.joints;
  for (size_t i = 1; i < j.size(); ++i) {
    const Vec2 a = j[i - 1].queryPos, b = j[i].queryPos;
    // Solve origin + d s on the line through a, b in (x, z).
    const float ex = b.x - a.x, ez = b.y - a.y;
    const float den = d.x * ez - d.z * ex;
    if (std::fabs(den) < 1e-6f) continue;
    const float s = ((a.x - origin.x) * ez - (a.y - origin.z) * ex) / den;
    const Vect3f p = origin + d * s;
    if (s < 0 || s > 1 || std::fabs(p.y) >= bridge.halfWidth || p.x < a.x || p.x > b.x) continue;
    if (s < t) {
      t = s;
      hit = true;
    }
  }
  return hit;
}

TEST(PhysicsBridge, HeightsAndRayHitsMatchAPlainWalkOverThePublishedSegments) {
  TestModel m({u"start", u"end", u"1"});
  Bridge b(m.model);
  for (int frame = 0; frame < 40; ++frame) b.bridge.update(1.0f, 3.0f, 0.05f, Physics(-9.8f));
  std::mt19937 random(7);
  std::uniform_real_distribution<float> across(-0.7f, 0.7f), along(-0.5f, 9.5f), height(-3.0f, 6.0f);
  int decks = 0, hits = 0;
  for (int k = 0; k < 2000; ++k) {
    const float x = along(random), y = across(random);
    const float expected = PlainHeight(b.bridge, x, y);
    const float h = b.bridge.heightAt(x, y);
    if (expected == -FLT_MAX) {
      EXPECT_EQ(h, -FLT_MAX);
    } else {
      ++decks;
      EXPECT_NEAR(h, expected, 2e-3f) << x;
    }
    // A ray in bridge space (anchor A at world (1, 0): the frame is a plain shift).
    const Vect3f from(x, y, height(random));
    const Vect3f to(along(random), across(random), height(random));
    Ray ray;
    Ray::prepare(from + Vect3f(1, 0, 0), ray, to - from);
    float expectedT = 0, t = 0;
    const bool plain = PlainHit(b.bridge, from, to - from, expectedT);
    const bool got = b.bridge.intersectRay(ray, t);
    // The end parts' collision may add hits near the ends; the deck hits must agree.
    if (plain) {
      ++hits;
      ASSERT_TRUE(got);
      EXPECT_NEAR(t, expectedT, 2e-3f);
    }
  }
  EXPECT_GT(decks, 1000);
  EXPECT_GT(hits, 100);
  // A vertical ray onto the deck from above.
  Ray down;
  const float deck = b.bridge.heightAt(4.5f, 0);
  Ray::prepare(Vect3f(5.5f, 0, deck + 2.0f), down, Vect3f(0, 0, -4.0f));
  float t = 0;
  ASSERT_TRUE(b.bridge.intersectRay(down, t));
  EXPECT_NEAR(t, 0.5f, 1e-4f);
}

TEST(PhysicsBridge, AModelThatCannotMakeABridgeBuildsNothingAndIsReportedOnce) {
  struct Case {
    const char* what;
    std::vector<std::u16string> parts;
    bool joint3;
    float link;
    float slack = 1.1f;
  };
  const Case cases[] = {
      {"no start", {u"end", u"1"}, true, 1.0f},
      {"no end", {u"start", u"1"}, true, 1.0f},
      {"no numbered part", {u"start", u"end", u"plank"}, true, 1.0f},
      {"no joint3", {u"start", u"end", u"1"}, false, 1.0f},
      {"a link of 0", {u"start", u"end", u"1"}, true, 0.0f},
      {"a damaged slack asking for a billion links", {u"start", u"end", u"1"}, true, 1.0f, 1e8f},
  };
  for (const Case& c : cases) {
    TestModel m(c.parts, c.link, c.joint3);
    Bridge b(m.model);
    b.bridge.slack = c.slack;
    refl::forgetNamedDamagedFiles();  // each case's model is named anew
    testing::internal::CaptureStderr();
    b.bridge.update(0, 0, 0.05f, Physics(-9.8f));
    b.bridge.update(0, 0, 0.05f, Physics(-9.8f));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(b.bridge.joints.empty()) << c.what;
    EXPECT_TRUE(b.bridge.unusable()) << c.what;
    EXPECT_NE(err.find("not built"), std::string::npos) << c.what;
    EXPECT_EQ(err.find("not built"), err.rfind("not built")) << c.what;
    b.bridge.addLoad(Vect3f(5, 0, 0));
    EXPECT_EQ(b.bridge.heightAt(4, 0), -FLT_MAX) << c.what;
    Ray ray;
    Ray::prepare(Vect3f(5, 0, 5), ray, Vect3f(0, 0, -10));
    float t = 0;
    EXPECT_FALSE(b.bridge.intersectRay(ray, t)) << c.what;
    b.bridge.submit();
  }
  // Without a model nothing is built and nothing reported.
  World world;
  PBridge bare(&world);
  bare.update(0, 0, 0.05f, Physics(-9.8f));
  EXPECT_TRUE(bare.joints.empty());
  EXPECT_FALSE(bare.unusable());
}

TEST(PhysicsBridge, ASpanOf0StillHasItsTwoEnds) {
  TestModel m({u"start", u"end", u"1"});
  Bridge b(m.model, 0.0f);
  b.bridge.update(1.0f, 1.0f, 0.05f, Physics(-9.8f));
  ASSERT_EQ(b.bridge.joints.size(), 2u);
  EXPECT_FLOAT_EQ(b.bridge.joints[1].pos.x, 0.0f);
  EXPECT_TRUE(std::isfinite(b.bridge.joints[1].pos.y));
}

TEST(PhysicsBridge, TheLocationsDefaultLinksBindAndStepTheBridge) {
  TestModel m({u"start", u"end", u"1"});
  m.model.parts[0].verticalOffset = 0.25f;
  Bridge b(m.model);
  b.bridge.setModel(nullptr);
  LocationExtras extras;
  extras.setBridgeModel(b.bridge, &m.model);
  EXPECT_EQ(b.bridge.startPart, 0);
  EXPECT_FLOAT_EQ(b.bridge.startLift, -0.25f);
  extras.updateBridge(b.bridge, 2.0f, 2.0f);
  ASSERT_EQ(b.bridge.joints.size(), 11u);
  EXPECT_FLOAT_EQ(b.bridge.joints.front().pos.y, 1.75f);
}

}  // namespace
