#include "models/anim/anim_composer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "models/anim/tests/anim_fixture.h"

// In a namespace of the file's own: `AnimComposer` here is the models library's, which the
// other sources of the program's batch do not mean (cmake/unity.cmake).
namespace anim_composer_test {
namespace {

using namespace models_test;
using models::AnimComposer;

// ---- A matrix-palette reference, in doubles and column vectors ------------------------

using M4 = std::array<std::array<double, 4>, 4>;

M4 Rigid(const Quat& q, const Vect3f& t) {
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), t.x},
           {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), t.y},
           {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), t.z},
           {0, 0, 0, 1}}};
}

M4 Mul(const M4& a, const M4& b) {
  M4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

Vect3f Apply(const M4& m, const Vect3f& p) {
  double o[3];
  for (int i = 0; i < 3; ++i) o[i] = m[i][0] * p.x + m[i][1] * p.y + m[i][2] * p.z + m[i][3];
  return {float(o[0]), float(o[1]), float(o[2])};
}

// The keys between two frames: translations lerped, rotations lerped the short way and
// made unit again.
Quat Between(const Quat& a, const Quat& b, double f) {
  const double s = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w >= 0 ? 1 : -1;
  double r[4] = {a.x + (s * b.x - a.x) * f, a.y + (s * b.y - a.y) * f, a.z + (s * b.z - a.z) * f,
                 a.w + (s * b.w - a.w) * f};
  const double l = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
  return Quat(float(r[0] / l), float(r[1] / l), float(r[2] / l), float(r[3] / l));
}

// ---- A three-bone chain ----------------------------------------------------------------

struct Chain {
  Chain() {
    block = CodeBlock({-1, 0, 1}, {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}});
    keys = {
        {{Quat(), AxisAngle(0, 0, 1, 0.5f), AxisAngle(0, 0, 1, 1.0f)}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
        {{Quat(), AxisAngle(1, 0, 0, 0.8f), Quat()}, {{0, 1, 0}}},
        {{AxisAngle(0, 1, 0, 0.3f)}, {{0, 1.5f, 0}}},
    };
    bend = AddAnimation(*block, "bend", 10, 2, keys);
    lift = AddAnimation(*block, "lift", 1, 2, {{{AxisAngle(0, 1, 0, 0.4f)}, {{0, 0, 3}}}});
  }
  ~Chain() {
    ::AnimBlock* b = block;
    ::AnimBlock::release(b);
  }
  // A composer on the block with "bend" as its only blend layer.
  void compose(AnimComposer& c) {
    c.setAnimBlock(block);
    c.startBlend(bend, 0);
  }
  models::AnimBlock* block;
  std::vector<Keys> keys;
  int32_t bend, lift;
};

TEST(PoseComposer, ANewComposerHoldsNothingAndIsDirty) {
  InstallAnimSeams();
  std::unique_ptr<::AnimComposer> made = ::AnimComposer::create();
  RemoveAnimSeams();
  auto* c = dynamic_cast<AnimComposer*>(made.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags, 1u);
  EXPECT_EQ(made->flagsWord(), 1u);  // as the render core sees it
  EXPECT_EQ(c->animBlock(), nullptr);
  EXPECT_EQ(c->boneCount, 0);
  EXPECT_TRUE(c->localPose.empty() && c->modelPose.empty() && c->skinningPose.empty());
  EXPECT_TRUE(c->blendLayers.empty() && c->overLayers.empty() && c->interpositions.empty());
  EXPECT_EQ(c->lastUpdateStamp, 0);
  EXPECT_EQ(c->endCallback, nullptr);
  EXPECT_EQ(c->endContext, nullptr);
  EXPECT_FALSE(c->hasPoseModifier());
  EXPECT_EQ(c->pose(), nullptr);
  EXPECT_EQ(c->poseCount(), 0);
  EXPECT_EQ(dynamic_cast<AnimComposer*>(::AnimComposer::create().get()), nullptr);
}

TEST(PoseComposer, DualQuatMultiplyAppliesTheFirstArgumentFirst) {
  const DualQuat move = DualQuatFromRotationTranslation(Quat(), {1, 0, 0});
  const DualQuat turn = DualQuatFromRotationTranslation(AxisAngle(0, 0, 1, float(M_PI / 2)), {0, 0, 0});
  DualQuat out;
  DualQuatMultiply(move, turn, out);
  ExpectPointNear(DualQuatTransformPoint(out, {0, 0, 0}), {0, 1, 0}, 1e-6f);
  DualQuatMultiply(turn, move, out);
  ExpectPointNear(DualQuatTransformPoint(out, {0, 0, 0}), {1, 0, 0}, 1e-6f);
  // The output may be either input.
  DualQuat a = move, b = turn, want;
  DualQuatMultiply(move, turn, want);
  DualQuatMultiply(a, turn, a);
  DualQuatMultiply(move, b, b);
  ExpectDualQuatNear(a, want, 0);
  ExpectDualQuatNear(b, want, 0);
}

TEST(PoseComposer, BlendsTakeTheShortWayAndHonourWeightsZeroAndOne) {
  const Quat a = AxisAngle(0, 0, 1, 0.2f);
  const Quat far = AxisAngle(0, 0, 1, 0.6f);
  const Quat flipped(-far.x, -far.y, -far.z, -far.w);  // the same rotation, dot < 0
  const Quat half = AxisAngle(0, 0, 1, 0.4f);
  for (const Quat& b : {far, flipped}) {
    const Quat r = QuatNlerp(a, b, 0.5f);
    const float s = r.w < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(r.z * s, half.z, 1e-5f);
    EXPECT_NEAR(r.w * s, half.w, 1e-5f);
    EXPECT_NEAR(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w, 1.0f, 1e-6f);
  }
  const DualQuat da = DualQuatFromRotationTranslation(a, {1, 0, 0});
  const DualQuat db = DualQuatFromRotationTranslation(flipped, {0, 2, 0});
  struct Case {
    float weight;
    Vect3f want;
  } cases[] = {{0, DualQuatTransformPoint(da, {1, 1, 1})}, {1, DualQuatTransformPoint(db, {1, 1, 1})}};
  for (const Case& c : cases) {
    DualQuat out;
    DualQuatBlend(da, db, c.weight, out);
    ExpectPointNear(DualQuatTransformPoint(out, {1, 1, 1}), c.want, 1e-5f);
  }
  // Half way between the two, the short way: the rotation of 0.4 radians.
  DualQuat mid;
  DualQuatBlend(da, db, 0.5f, mid);
  const float s = mid.rw < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(mid.rz * s, half.z, 1e-5f);
}

// The composed skinning pose against matrices built from the same keys.
TEST(PoseComposer, SkinningPoseMatchesAMatrixPalette) {
  Chain chain;
  AnimComposer c;
  chain.compose(c);
  const Vect3f rest[3] = {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}};
  for (float time : {0.0f, 1.0f, 1.25f, 2.5f /* wraps to 0.5 */}) {
    SCOPED_TRACE(time);
    c.blendLayers[0].time = time;
    c.flags |= AnimComposer::kPoseDirty;
    const std::vector<DualQuat>& pose = c.getPose();
    ASSERT_EQ(pose.size(), 3u);
    const double wrapped = time >= 2 ? time - 2 : time;
    const int frame = int(wrapped);
    const double f = wrapped - frame;
    M4 model[3], bind[3];
    for (int i = 0; i < 3; ++i) {
      const Keys& k = chain.keys[size_t(i)];
      auto at = [&](size_t n, int key) { return size_t(std::min<int>(key, int(n) - 1)); };
      const Quat q = k.rotations.size() == 1 ? k.rotations[0]
                                             : Between(k.rotations[at(k.rotations.size(), frame)],
                                                       k.rotations[at(k.rotations.size(), frame + 1)], f);
      Vect3f t = k.translations[0];
      if (k.translations.size() > 1) {
        const Vect3f& a = k.translations[at(k.translations.size(), frame)];
        const Vect3f& b = k.translations[at(k.translations.size(), frame + 1)];
        t = {float(a.x + (b.x - a.x) * f), float(a.y + (b.y - a.y) * f), float(a.z + (b.z - a.z) * f)};
      }
      const M4 local = Rigid(q, t);
      const M4 restLocal = Rigid(Quat(), rest[i]);
      model[i] = i ? Mul(model[i - 1], local) : local;
      bind[i] = i ? Mul(bind[i - 1], restLocal) : restLocal;
      // The inverse of a translation.
      M4 unbind = Rigid(Quat(), {float(-bind[i][0][3]), float(-bind[i][1][3]), float(-bind[i][2][3])});
      const M4 skin = Mul(model[i], unbind);
      for (const Vect3f& p : {Vect3f{0, 0, 0}, Vect3f{1, 2, 3}, Vect3f{-1, 0.5f, 2}}) {
        ExpectPointNear(DualQuatTransformPoint(pose[size_t(i)], p), Apply(skin, p), 1e-4f);
      }
    }
  }
}

TEST(PoseComposer, AZeroSecondBlendReplacesTheStackAndAFullLayerDropsTheOnesBelow) {
  Chain chain;
  AnimComposer c;
  c.setAnimBlock(chain.block);
  c.startBlend(chain.bend, 1);
  const int32_t second = c.startBlend(chain.lift, 0.5f).id;
  EXPECT_GT(second, c.blendLayers[0].id);
  ASSERT_EQ(c.blendLayers.size(), 2u);
  c.advance(0.25f);
  EXPECT_FLOAT_EQ(c.blendLayers[1].weight, 0.5f);
  c.advance(0.25f);
  ASSERT_EQ(c.blendLayers.size(), 1u);
  EXPECT_EQ(c.blendLayers[0].id, second);
  EXPECT_FLOAT_EQ(c.blendLayers[0].time, 0.5f);  // 1 frame a second, two quarter seconds

  c.startBlend(chain.bend, 1);
  c.startBlend(chain.lift, 1);
  const AnimComposer::BlendLayer& only = c.startBlend(chain.bend, 0);
  ASSERT_EQ(c.blendLayers.size(), 1u);
  EXPECT_EQ(&only, &c.blendLayers[0]);
  EXPECT_EQ(only.fadeInRate, 1.0f);
  EXPECT_EQ(only.weight, 0.0f);
  EXPECT_EQ(only.speed, 10.0f);
  // The bone map: bones keyed by "bend" (all three have translations).
  EXPECT_EQ(only.bones, (std::vector<uint16_t>{0, 0, 0}));
  std::vector<int32_t> running;
  c.startOver(chain.lift, 1, 1);
  c.runningAnimations(running);
  EXPECT_EQ(running, (std::vector<int32_t>{chain.bend, chain.lift}));
}

TEST(PoseComposer, ASpeedFactorOfZeroKeepsTheFrameAndTheOverLayerLivesOnItsRemainingFrames) {
  Chain chain;
  AnimComposer c;
  c.setAnimBlock(chain.block);
  const int32_t blend = c.startBlend(chain.bend, 0).id;
  c.advance(0.1f);
  c.setBlendSpeed(blend, 0);
  c.advance(5);
  EXPECT_FLOAT_EQ(c.blendLayers[0].time, 1.0f);
  // An id no layer has: a zeroed record, and writing to it changes nothing.
  AnimComposer::BlendLayer& none = c.setBlendSpeed(12345, 3);
  EXPECT_EQ(none.id, 0);
  none.speed = 99;
  EXPECT_EQ(c.setOverSpeed(12345, 1).speed, 0.0f);
  EXPECT_EQ(c.setBlendSpeed(12345, 3).speed, 0.0f);

  const int32_t over = c.startOver(chain.lift, 0.5f, 0.5f).id;
  EXPECT_FLOAT_EQ(c.overLayers[0].fadeOutStart, 1.5f);  // 2 frames - 1 frame/s x 0.5 s
  c.advance(0.25f);
  EXPECT_FLOAT_EQ(c.overLayers[0].weight, 0.5f);
  const AnimComposer::OverLayer& paused = c.setOverSpeed(over, 0);
  EXPECT_FLOAT_EQ(paused.lifetime, 1.75f);  // (2 - 0.25) frames at 1 frame a second
  EXPECT_FLOAT_EQ(paused.fadeOutStart, 2.0f);
  c.advance(1.5f);
  ASSERT_EQ(c.overLayers.size(), 1u);
  EXPECT_FLOAT_EQ(c.overLayers[0].time, 0.25f);
  EXPECT_FLOAT_EQ(c.overLayers[0].weight, 1.0f);
  c.advance(0.5f);
  EXPECT_TRUE(c.overLayers.empty());

  // Fading out: by rate from the current time, or at once for 0 seconds.
  c.startOver(chain.lift, 1, 1);
  const int32_t kept = c.startOver(chain.lift, 1, 1).id;
  c.fadeOutOverById(c.overLayers[0].id, 0);
  ASSERT_EQ(c.overLayers.size(), 1u);
  c.advance(0.5f);
  c.fadeOutOver(0.25f);
  EXPECT_EQ(c.overLayers[0].id, kept);
  EXPECT_FLOAT_EQ(c.overLayers[0].fadeOutRate, 4.0f);
  EXPECT_FLOAT_EQ(c.overLayers[0].fadeOutStart, 0.5f);
  c.advance(0.125f);
  EXPECT_FLOAT_EQ(c.overLayers[0].weight, 0.0f);
  c.fadeOutOver(0);
  EXPECT_TRUE(c.overLayers.empty());
}

struct EndLog {
  int calls = 0;
  float time = -1;
  static void record(void* context, AnimComposer&, float time) {
    auto* log = static_cast<EndLog*>(context);
    ++log->calls;
    log->time = time;
  }
};

TEST(PoseComposer, TheTopLayerLoopsOrHoldsJustShortOfItsEnd) {
  Chain chain;
  AnimComposer c;
  c.setAnimBlock(chain.block);
  EndLog log;
  c.startBlend(chain.bend, 0, &EndLog::record, &log);
  c.advance(0.25f);  // 2.5 frames of 2
  EXPECT_FLOAT_EQ(c.blendLayers[0].time, 0.5f);
  EXPECT_EQ(log.calls, 1);

  c.blendLayers[0].hold = 1;
  c.advance(0.2f);
  EXPECT_EQ(c.blendLayers[0].time, 2.0f - 0.00001f);
  EXPECT_EQ(c.blendLayers[0].speed, 0.0f);
  EXPECT_EQ(log.calls, 2);
  EXPECT_EQ(log.time, 2.0f - 0.00001f);
  const DualQuat held = c.getPose()[0];
  c.advance(1);
  c.flags |= AnimComposer::kPoseDirty;
  ExpectDualQuatNear(c.getPose()[0], held, 0);
  EXPECT_EQ(log.calls, 2);
  // Near the last key of the root: rotation 1.0 radians, translation (2, 0, 0).
  ExpectPointNear(DualQuatTransformPoint(held, {0, 0, 0}), {2, 0, 0}, 1e-3f);

  // An end too large for the step of 0.00001 frames holds on the float below it.
  chain.block->animations[size_t(chain.bend)].frameCount = 1000;
  c.startBlend(chain.bend, 0);
  c.blendLayers[0].hold = 1;
  c.advance(200);
  EXPECT_LT(c.blendLayers[0].time, 1000.0f);
  EXPECT_GT(c.blendLayers[0].time, 999.99f);
}

TEST(PoseComposer, LayerWeightsAndAdditiveAnimationsBlendOverTheBottom) {
  Chain chain;
  const int32_t add = AddAnimation(*chain.block, "nod", 1, 1, {{{AxisAngle(1, 0, 0, 0.5f)}, {{0, 0, 1}}}}, 1);
  auto poseOf = [&](std::vector<std::pair<int32_t, float>> layers) {
    AnimComposer c;
    c.setAnimBlock(chain.block);
    for (auto [animation, weight] : layers) c.startBlend(animation, 1).weight = weight;
    return c.getPose()[0];
  };
  const DualQuat bottom = poseOf({{chain.bend, 0}});
  const DualQuat lift = poseOf({{chain.lift, 0}});
  ExpectDualQuatNear(poseOf({{chain.bend, 0}, {chain.lift, 0}}), bottom, 1e-6f);
  ExpectDualQuatNear(poseOf({{chain.bend, 0}, {chain.lift, 1}}), lift, 1e-6f);
  // Additive: the sample is composed onto the bone (the bottom's frame 1) before the
  // blend; a plain layer would replace the bone instead.
  AnimComposer added;
  added.setAnimBlock(chain.block);
  added.startBlend(chain.bend, 0).time = 1;
  added.startBlend(add, 1).weight = 1;
  DualQuat want;
  const DualQuat frame1 = DualQuatFromRotationTranslation(chain.keys[0].rotations[1], chain.keys[0].translations[1]);
  DualQuatMultiply(DualQuatFromRotationTranslation(AxisAngle(1, 0, 0, 0.5f), {0, 0, 1}), frame1, want);
  ExpectDualQuatNear(added.getPose()[0], want, 1e-6f);
  // An over layer at half weight sits half way.
  AnimComposer c;
  c.setAnimBlock(chain.block);
  c.startBlend(chain.bend, 0);
  c.startOver(chain.lift, 1, 1).weight = 0.5f;
  DualQuat half;
  DualQuatBlend(bottom, lift, 0.5f, half);
  ExpectDualQuatNear(c.getPose()[0], half, 1e-6f);
}

// Frame + 1 past the keys reads the last key; a keyed track without rotation keys turns
// nothing.
TEST(PoseComposer, SamplesStayWithinTheKeys) {
  models::AnimBlock::Track t;
  t.translations = {{0, 0, 0}, {4, 0, 0}};
  for (auto [frame, fraction, x] : {std::tuple{1, 0.5f, 4.0f}, {0, 0.5f, 2.0f}, {-3, 0.0f, 0.0f}, {INT_MIN, 0.0f, 0.0f}}) {
    const DualQuat d = AnimComposer::sampleTrack(frame, fraction, t);
    ExpectPointNear(DualQuatTransformPoint(d, {0, 0, 0}), {x, 0, 0}, 1e-6f);
    EXPECT_EQ(d.rw, 1.0f);
  }
  AnimComposer::sampleTrack(INT_MAX, 0.5f, t);
  ExpectDualQuatNear(AnimComposer::sampleTrack(3, 0.5f, models::AnimBlock::Track{}), DualQuat{}, 0);
}

TEST(PoseComposer, UpdateTakesSubStepsForInterposedBones) {
  Chain chain;
  AnimComposer c, reference;
  chain.compose(c);
  chain.compose(reference);
  std::vector<DualQuat>& steps = c.setBoneInterposition(2, 60);
  c.update(1, 0.05f);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_FLOAT_EQ(c.blendLayers[0].time, 0.5f);
  EXPECT_EQ(c.interpositions[0].rate, 0.0f);
  for (int k = 0; k < 2; ++k) {
    reference.advance(0.05f / 3);
    reference.flags |= AnimComposer::kPoseDirty;
    ExpectDualQuatNear(steps[size_t(k)], reference.getPose()[2], 1e-6f);
  }
  // Once per frame stamp; without a rate one step and nothing stored.
  c.update(1, 0.05f);
  EXPECT_FLOAT_EQ(c.blendLayers[0].time, 0.5f);
  c.getPose();
  EXPECT_EQ(c.flags & AnimComposer::kPoseDirty, 0u);
  c.update(2, 0.05f);
  EXPECT_TRUE(steps.empty());
  EXPECT_FLOAT_EQ(c.blendLayers[0].time, 1.0f);
  EXPECT_NE(c.flags & AnimComposer::kPoseDirty, 0u);
  // A rate that one step satisfies stores nothing either.
  c.setBoneInterposition(2, 10);
  c.update(3, 0.05f);
  EXPECT_TRUE(steps.empty());
  // The steps of a bone stay where they are when other bones ask for theirs: callers
  // keep the reference from frame to frame.
  for (int32_t bone : {0, 1}) c.setBoneInterposition(bone, 60);
  c.setBoneInterposition(2, 60);
  c.update(4, 0.05f);
  EXPECT_EQ(steps.size(), 2u);
}

TEST(PoseComposer, BoneModelTransformFollowsTheLayersWithoutTouchingThePose) {
  Chain chain;
  AnimComposer c;
  chain.compose(c);
  c.startBlend(chain.lift, 1).weight = 0.3f;
  c.startOver(chain.bend, 1, 1).weight = 0.6f;
  c.blendLayers[0].time = 1.5f;
  c.overLayers[0].time = 0.5f;
  DualQuat one[3];
  for (int bone = 0; bone < 3; ++bone) c.boneModelTransform(one[bone], bone);
  EXPECT_TRUE(c.modelPose.empty());
  EXPECT_NE(c.flags & AnimComposer::kPoseDirty, 0u);
  EXPECT_EQ(c.localPose[1].dy, chain.block->restPose[1].dy);
  c.getPose();
  for (int bone = 0; bone < 3; ++bone) ExpectDualQuatNear(one[bone], c.modelPose[size_t(bone)], 1e-5f);
  // Without layers: the rest pose down the chain.
  AnimComposer still;
  still.setAnimBlock(chain.block);
  DualQuat head;
  still.boneModelTransform(head, 2);
  ExpectPointNear(DualQuatTransformPoint(head, {0, 0, 0}), {0, 2, 0}, 1e-6f);
}

TEST(PoseComposer, FreezingStopsTimeAndThePostProcessRunsBeforeTheHierarchy) {
  Chain chain;
  AnimComposer c;
  chain.compose(c);
  c.flags |= AnimComposer::kFrozen;
  c.advance(0.1f);
  EXPECT_EQ(c.blendLayers[0].time, 0.0f);
  c.postProcess = [](void* context, AnimComposer& composer) {
    ++*static_cast<int*>(context);
    composer.localPose[0] = DualQuatFromRotationTranslation(Quat(), {0, 0, 5});
  };
  int calls = 0;
  c.postProcessContext = &calls;
  EXPECT_TRUE(c.hasPoseModifier());
  c.getPose();
  c.getPose();
  EXPECT_EQ(calls, 1);
  ExpectPointNear(DualQuatTranslation(c.modelPose[2]), {0, 2.5f, 5}, ComposedTolerance(Vect3f(0, 2.5f, 5).length(), 3));
}

// With the layers' times standing still, every recomputation gives the same pose: a bone
// that the bottom layer does not drive starts from its rest transform each time, so an
// over layer, an additive layer or the post-process applies to it once, not once more
// per frame. A bone's model transform asked for after a frame matches that frame's pose.
TEST(PoseComposer, AStillStackComposesTheSamePoseEveryFrame) {
  Chain chain;
  const int32_t nod = AddAnimation(*chain.block, "nod", 1, 1,
                                   {{}, {}, {{AxisAngle(1, 0, 0, 0.5f)}, {{0, 0, 1}}}}, 1);
  struct Case {
    const char* name;
    void (*start)(AnimComposer& c, const Chain& chain, int32_t nod);
    bool layersOnly;  // the bone transforms leave the post-process out
  };
  const Case cases[] = {
      {"over layer", [](AnimComposer& c, const Chain& chain, int32_t) {
         c.startBlend(chain.lift, 0);
         c.startOver(chain.bend, 1, 1).weight = 0.5f;
       },
       true},
      {"additive layer", [](AnimComposer& c, const Chain& chain, int32_t nod) {
         c.startBlend(chain.lift, 0);
         c.startBlend(nod, 1).weight = 0.5f;
       },
       true},
      {"post-process without layers", [](AnimComposer& c, const Chain&, int32_t) {
         c.postProcess = [](void*, AnimComposer& composer) {
           const Vect3f t = DualQuatTranslation(composer.localPose[1]);
           composer.localPose[1] = DualQuatFromRotationTranslation(Quat(), {t.x, t.y * 0.5f, t.z + 1});
         };
       },
       false},
  };
  for (const Case& k : cases) {
    AnimComposer c;
    c.setAnimBlock(chain.block);
    k.start(c, chain, nod);
    c.flags |= AnimComposer::kFrozen;
    const std::vector<DualQuat> first = c.getPose();
    for (int32_t frame = 1; frame <= 3; ++frame) {
      c.update(frame, 0.1f);
      const std::vector<DualQuat>& again = c.getPose();
      ASSERT_EQ(again.size(), first.size()) << k.name;
      for (size_t b = 0; b < first.size(); ++b) {
        SCOPED_TRACE(std::string(k.name) + ", bone " + std::to_string(b) + ", frame " + std::to_string(frame));
        ExpectDualQuatNear(again[b], first[b], 1e-6f);
      }
    }
    if (!k.layersOnly) continue;
    for (int32_t b = 0; b < 3; ++b) {
      DualQuat model;
      c.boneModelTransform(model, b);
      SCOPED_TRACE(std::string(k.name) + ", model transform of bone " + std::to_string(b));
      ExpectDualQuatNear(model, c.modelPose[static_cast<size_t>(b)], 1e-5f);
    }
  }
}

TEST(PoseComposer, ABlockThatLoadsLaterGivesItsRestPose) {
  auto* block = new models::AnimBlock();
  block->addRef();
  AnimComposer c;
  c.setAnimBlock(block);
  EXPECT_EQ(block->refCount(), 2);
  EXPECT_TRUE(c.getPose().empty());
  block->restPose = {DualQuatFromRotationTranslation(Quat(), {0, 1, 0})};
  c.flags |= AnimComposer::kPoseDirty;
  ASSERT_EQ(c.getPose().size(), 1u);
  EXPECT_EQ(c.boneCount, 1);
  ExpectPointNear(DualQuatTranslation(c.getPose()[0]), {0, 1, 0}, 1e-6f);
  c.setAnimBlock(nullptr);
  EXPECT_EQ(block->refCount(), 1);
  ::AnimBlock* b = block;
  ::AnimBlock::release(b);
}

}  // namespace
}  // namespace anim_composer_test
