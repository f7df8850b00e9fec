/*
 * Exercises the effect pool against a real location, event manager and model store. The first
 * group of tests follows instances through spawn, release and reuse by watching their list index,
 * parent and location, and uses weak pointers to tell a destroyed instance from a pooled one. The
 * second group sends steps through an instance's play_footstep() and examines the effects that
 * turn up at the tail of the active list. Tests that touch process-wide state, such as the
 * footstep table, the shut-down flag or the frame time, put it back, because later tests share it.
 */
#include "models/fx/fxmgr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "models/anim/frame_actions.h"
#include "models/anim/tests/anim_run_fixture.h"
#include "models/events/evmgr.h"
#include "models/instance/model_instance_cl.h"
#include "models/instance/tests/placed_instance.h"
#include "models/store/tests/code_store.h"
#include "models/update/mi_updater.h"
#include "platform/tests/scoped_restore.h"
#include "render/tests/device_scene.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"

namespace {

using models_test::At;
using models_test::CodeStore;
using models_test::InLooseList;
using models_test::placed_instance_c;

// Common set-up with two parents standing in one location. The member order matters: members are
// destroyed in reverse, so the parents go first and can still hand their effects back to a living
// pool, and the pool goes before the location, the models and the updater.
class FxPool : public ::testing::Test {
 protected:
  FxPool() {
    parent.where = &location;
    other.where = &location;
  }
  // The flag is process-wide, so it is cleared even when a test ends early.
  ~FxPool() override { LocationsShuttingDown() = false; }

  mi_updater_c updater;
  evmgr_c events;
  CodeStore models{10, 11, 12};
  location_c location;
  fxmgr_c pool;
  placed_instance_c parent;
  placed_instance_c other;
};

TEST_F(FxPool, SpawnJoinsTheParentsLocationAndAReleaseIsTakenBackByUid) {
  fx_model_instance_c* e = pool.spawn(10, &parent, true);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->poolIndex, fxmgr_c::active);
  EXPECT_EQ(e->parent, &parent);
  EXPECT_EQ(e->location(), &location);
  EXPECT_TRUE(InLooseList(location, e));
  EXPECT_TRUE(e->flags & fx_model_instance_c::kInLocation);
  EXPECT_TRUE(parent.flags & model_instance_c::kSpawnedEffects);
  EXPECT_EQ(pool.parentCount(), 1);

  // After the release the instance is still alive, which is why its fields may be read through the
  // old pointer.
  pool.release(e);
  EXPECT_EQ(e->poolIndex, fxmgr_c::reusable);
  EXPECT_EQ(e->parent, nullptr);
  EXPECT_EQ(e->location(), nullptr);
  EXPECT_FALSE(InLooseList(location, e));
  EXPECT_FALSE(e->flags & (fx_model_instance_c::kInLocation | fx_model_instance_c::kPlacementGiven));

  // Another model makes a new instance; the same model takes the released one back.
  fx_model_instance_c* f = pool.spawn(11, &other, true);
  EXPECT_NE(f, e);
  EXPECT_EQ(pool.list(fxmgr_c::reusable).count, 1);
  EXPECT_EQ(pool.spawn(10, &other, true), e);
  EXPECT_EQ(e->parent, &other);
  EXPECT_TRUE(InLooseList(location, e));
  // The second spawn took the only reusable instance, so the active list now holds f and e, each
  // counted once.
  EXPECT_EQ(pool.list(fxmgr_c::reusable).count, 0);
  EXPECT_EQ(pool.list(fxmgr_c::active).count, 2);
  EXPECT_EQ(pool.parentCount(), 2);
}

TEST_F(FxPool, TheReusableListKeepsTheNewest128) {
  std::vector<fx_model_instance_c*> spawned;
  for (int i = 0; i < 129; ++i) spawned.push_back(pool.spawn(10, &parent, true));
  // Weak pointers become null when their instance is destroyed, so the checks below never read
  // through a dangling raw pointer.
  SafePtr<model_instance_c> oldest(spawned[0]), second(spawned[1]);
  // Releases in spawn order, so spawned[0] is the oldest entry at the head and the first to be
  // pushed out. With 128 entries the list is exactly full and nothing has been destroyed yet.
  for (int i = 0; i < 128; ++i) pool.release(spawned[i]);
  EXPECT_EQ(pool.list(fxmgr_c::reusable).count, 128);
  EXPECT_TRUE(oldest);
  pool.release(spawned[128]);  // the 129th release
  EXPECT_FALSE(oldest);
  EXPECT_TRUE(second);
  EXPECT_EQ(pool.list(fxmgr_c::reusable).count, 128);
  // After the push-out the second release has moved up to the head and the newest one sits at the
  // tail.
  EXPECT_EQ(pool.list(fxmgr_c::reusable).head, spawned[1]);
  EXPECT_EQ(pool.list(fxmgr_c::reusable).tail, spawned[128]);
}

TEST_F(FxPool, ParentsReleaseTheirEffectsAndTheLastOneEmptiesTheReusableList) {
  fx_model_instance_c* a = pool.spawn(10, &parent, true);
  fx_model_instance_c* b = pool.spawn(11, &parent, true);
  // Allocated on the heap so that the test can destroy this parent while the pool and its effect
  // are still in use.
  auto* dying = new placed_instance_c;
  dying->where = &location;
  fx_model_instance_c* c = pool.spawn(12, dying, true);
  EXPECT_EQ(pool.parentCount(), 2);

  // Only the effects of this parent may move. The one of the dying parent stays active, which
  // keeps the parent count at 1 and so keeps the reusable list from being emptied.
  pool.releaseAll(&parent);
  EXPECT_EQ(a->poolIndex, fxmgr_c::reusable);
  EXPECT_EQ(b->poolIndex, fxmgr_c::reusable);
  EXPECT_EQ(c->poolIndex, fxmgr_c::active);
  EXPECT_FALSE(parent.flags & model_instance_c::kSpawnedEffects);
  EXPECT_EQ(pool.parentCount(), 1);
  pool.releaseAll(&parent);  // without the flag: nothing
  EXPECT_EQ(pool.parentCount(), 1);

  // A parent destroyed while its effect plays releases it; as the last parent it also
  // empties the reusable list.
  SafePtr<model_instance_c> ka(a), kc(c);
  delete dying;
  EXPECT_EQ(pool.parentCount(), 0);
  EXPECT_FALSE(ka);
  EXPECT_FALSE(kc);
  EXPECT_EQ(pool.list(fxmgr_c::reusable).count, 0);
  EXPECT_EQ(pool.list(fxmgr_c::active).count, 0);
}

TEST_F(FxPool, AnObjectTheLocationRemovesReleasesItsEffects) {
  auto* object = new model_instance_cl_c;
  object->objectId = 77;
  object->syncLocationFields();
  location.addObject(object);
  ASSERT_EQ(object->location(), &location);
  pool.spawn(11, &parent, true);  // another parent keeps the reusable list
  fx_model_instance_c* e = pool.spawn(10, object, true);
  EXPECT_TRUE(InLooseList(location, e));
  location.removeObjectById(77, true);  // kept: the object lives on out of the location
  EXPECT_EQ(e->poolIndex, fxmgr_c::reusable);
  EXPECT_FALSE(object->flags & model_instance_c::kSpawnedEffects);
  delete object;
}

TEST_F(FxPool, PreCreatedEffectsComeFromTheFootstepTableAndGoBackThere) {
  test_support::Restore keepPrm(modelPrm());
  ModelPrm& prm = modelPrm();
  // The table names 12, then 10, 11 and 10 for step type 1, then 0 and 12 for step type 4.
  // Dropping the repeats and the 0 leaves 12, 10, 11, the order expected below.
  prm.noStep = {12, false};
  prm.stepTypePrms = {{1, {{10, false}, {{2, {11, true}}, {3, {10, false}}}}},
                      {4, {{0, false}, {{1, {12, false}}}}}};
  pool.precreate();
  const fxmgr_c::list_s& pre = pool.list(fxmgr_c::precreated);
  ASSERT_EQ(pre.count, 3);  // 12, 10, 11: no repeats, no 0, in table order
  std::vector<uint32_t> uids;
  for (fx_model_instance_c* e = pre.head; e; e = e->poolNext) {
    uids.push_back(e->model->uid);
    EXPECT_EQ(e->parent, nullptr);
    EXPECT_TRUE(e->flags & fx_model_instance_c::kPrecreated);
  }
  EXPECT_EQ(uids, (std::vector<uint32_t>{12, 10, 11}));

  // The tail is the instance of model 11, the last one created. Spawning that uid must hand out
  // this very instance instead of building another.
  fx_model_instance_c* eleven = pre.tail;
  EXPECT_EQ(pool.spawn(11, &parent, true), eleven);
  EXPECT_EQ(eleven->parent, &parent);
  EXPECT_EQ(pre.count, 2);
  pool.release(eleven);
  // A pre-created instance returns to its own list, so it takes no room in the capped reusable
  // list.
  EXPECT_EQ(eleven->poolIndex, fxmgr_c::precreated);
  EXPECT_EQ(pool.list(fxmgr_c::reusable).count, 0);

  // The shut-down destroys everything the pool keeps.
  pool.spawn(12, &parent, true);  // takes the pre-created one
  // The single pre-created 12 is in use, so this spawn has to make a new instance, and that one
  // goes to the reusable list on release.
  fx_model_instance_c* plain = pool.spawn(12, &parent, true);
  pool.release(plain);
  ASSERT_EQ(pool.list(fxmgr_c::reusable).count, 1);
  pool.destroyPooled();
  EXPECT_EQ(pool.list(fxmgr_c::precreated).count, 0);
  EXPECT_EQ(pool.list(fxmgr_c::reusable).count, 0);
  // The pre-created 12 is still playing, and destroyPooled() leaves active instances alone.
  EXPECT_EQ(pool.list(fxmgr_c::active).count, 1);
}

TEST_F(FxPool, WhileLocationsShutDownNothingEntersAndReleasesDestroy) {
  fx_model_instance_c* e = pool.spawn(10, &parent, true);
  SafePtr<model_instance_c> kept(e);
  {
    // The flag holds only inside this block. Spawning still returns an instance, but without a
    // location, and a release destroys the instance instead of pooling it.
    test_support::Restore shuttingDown(LocationsShuttingDown(), true);
    fx_model_instance_c* late = pool.spawn(11, &parent, true);
    EXPECT_FALSE(InLooseList(location, late));
    EXPECT_EQ(late->location(), nullptr);
    pool.release(e);
    EXPECT_FALSE(kept);
    EXPECT_EQ(pool.list(fxmgr_c::reusable).count, 0);
  }

  // Nor into a location being destroyed; released from there, it enters the next one.
  fx_model_instance_c* f;
  {
    test_support::Restore beingDestroyed(LocationBeingDestroyed(), &location);
    // Spawned while its parent's location is marked as being destroyed, so it plays without one.
    // It is then pooled as usual, and the next spawn joins the location because the mark is gone.
    f = pool.spawn(12, &parent, true);
    EXPECT_FALSE(InLooseList(location, f));
  }
  pool.release(f);
  EXPECT_EQ(pool.spawn(12, &parent, true), f);
  EXPECT_TRUE(InLooseList(location, f));
}

TEST_F(FxPool, TheEndOfTheEffectAnimationReleasesTheInstance) {
  models_test::GiveAnimation(models[10], 1001, models_test::Parts({{.uid = 1, .fc = 2}}));
  // The default frame time would not move the animation. With 0.05 seconds a frame the loop below
  // covers at most one second, so an animation that never ended would fail the test instead of
  // hanging it.
  g_renderDevice.frameDt = 0.05f;
  fx_model_instance_c* e = pool.spawn(10, &parent, false);
  ASSERT_NE(e->effectRun, nullptr);
  EXPECT_EQ(e->effectRun->animation_id(), 1001u);
  for (int frame = 0; frame < 20 && e->poolIndex == fxmgr_c::active; ++frame) {
    // advance_animations(false) does nothing a second time under the same frame counter, so each
    // pass has to count as a new frame.
    ++g_renderDevice.frameCounter;
    e->advance_animations(false);
  }
  EXPECT_EQ(e->poolIndex, fxmgr_c::reusable);
  EXPECT_EQ(e->effectRun, nullptr);
  EXPECT_TRUE(e->runningAnimations.empty());
  // A spawn with the flag plays animation 1 until released, which destroys it.
  models_test::GiveAnimation(models[10], 1, models_test::Parts({{.uid = 2}}));
  EXPECT_EQ(pool.spawn(10, &parent, true), e);
  ASSERT_NE(e->effectRun, nullptr);
  EXPECT_EQ(e->effectRun->animation_id(), 1u);
  pool.release(e);
  EXPECT_EQ(e->effectRun, nullptr);
  // The render device is global, so its frame time goes back to 0 for the tests that follow.
  g_renderDevice.frameDt = 0;
}

TEST_F(FxPool, VariantMemoryKeepsTheLastValuePerId) {
  const int32_t a = pool.variant_key(70);
  const int32_t b = pool.variant_key(71);
  EXPECT_EQ(pool.variant_key(70), a);
  EXPECT_NE(a, b);
  EXPECT_EQ(pool.exchange_variant(a, 3), -1);
  EXPECT_EQ(pool.exchange_variant(a, 4), 3);
  EXPECT_EQ(pool.exchange_variant(b, 1), -1);
  // Two ids are stored, at the first two indices, so 5 lies past the end and -1 before the start.
  // Both answer -1, the same answer as a valid index whose value has not been set yet.
  EXPECT_EQ(pool.exchange_variant(5, 1), -1);
  EXPECT_EQ(pool.exchange_variant(-1, 1), -1);
  fx_model_instance_c* e = pool.spawn(10, &parent, true);
  EXPECT_EQ(e->variant_key(70), a);  // effect instances share the pool's memory
  // An ordinary instance has no variant memory and answers -1.
  EXPECT_EQ(parent.variant_key(70), -1);
}

// ---- footsteps --------------------------------------------------------------------------------

// A camera at the origin looking along +X, with a far plane well beyond the step range.
struct Camera {
  // The device member is constructed before this body runs, so the projection and view are set on
  // a device that exists. The rows describe the camera in the world, and the view is the inverse
  // of that matrix.
  Camera() : device(4) {
    SetProjection(1.0f, 1.0f, 0.1f, 1000.0f);
    Mat4f toWorld;
    toWorld.setUniform(1);
    const float rows[3][3] = {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}};  // right, up, back
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) toWorld.m[r][c] = rows[r][c];
    Mat4f view;
    Mat4f::inverse(toWorld, view);
    SetView(view);
  }
  render_test::DeviceScene device;
};

// Adds a camera, a walking instance and a one-type footstep table to the pool. Step type 3 plays
// model 10 in general and model 11 on surface 5. The walker is a member of this derived class, so
// it is destroyed before the pool it spawned from.
class Footsteps : public FxPool {
 protected:
  Footsteps() {
    saved = modelPrm();
    modelPrm().noStep = {};
    modelPrm().stepTypePrms = {{3, {{10, false}, {{5, {11, true}}}}}};
    walker.where = &location;
    // Logic value 10 is the first of the four elements, and the footstep lookup reads the surface
    // from it.
    walker.logic_.set(10, 5);  // the surface under the walker
    step.t = 3;
  }
  ~Footsteps() override { modelPrm() = saved; }

  // The effects the step at the walker's placement spawned.
  std::vector<fx_model_instance_c*> stepAt(const Mat4f& placement) {
    walker.set_placement_matrix(placement);
    const int32_t before = pool.list(fxmgr_c::active).count;
    walker.play_footstep(step);
    std::vector<fx_model_instance_c*> out;
    // New effects are appended at the tail, so walking back by the growth of the count yields just
    // those of this step, newest first.
    fx_model_instance_c* e = pool.list(fxmgr_c::active).tail;
    for (int32_t i = before; i < pool.list(fxmgr_c::active).count; ++i, e = e->poolPrev) out.push_back(e);
    return out;
  }

  Camera camera;
  ModelPrm saved;
  placed_instance_c walker;
  aact_step_c step;
};

TEST_F(Footsteps, StepsBeyondFiftyUnitsOrOutOfViewPlayNothing) {
  // The limit is squared: 49 gives 2401, under 2500, while 51 gives 2601. The other two points are
  // well within range, 100 and 1625, so only the view can reject them.
  struct Case {
    const char* what;
    Vect3f at;
    bool plays;
  } cases[] = {
      {"49 ahead", {49, 0, 0}, true},
      {"51 ahead", {51, 0, 0}, false},
      {"behind the camera", {-10, 0, 0}, false},
      {"far to the side", {5, 40, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(stepAt(At(c.at.x, c.at.y, c.at.z)).size(), c.plays ? 1u : 0u);
  }
}

TEST_F(Footsteps, TheTableChoosesTheEffectByStepTypeAndSurface) {
  // The rows in turn: the entry of surface 5, the type's default for an unlisted surface, an
  // unknown type that falls to the empty noStep, and two steps of type -1, which take the type
  // from the model: 3 is in the table, 8 is not.
  struct Case {
    int32_t t, surface, modelStepsType;
    uint32_t uid;  // 0: nothing plays
  } cases[] = {
      {3, 5, 0, 11}, {3, 9, 0, 10}, {7, 5, 0, 0}, {-1, 5, 3, 11}, {-1, 5, 8, 0},
  };
  for (const Case& c : cases) {
    step.t = c.t;
    walker.logic_.set(10, c.surface);
    walker.model->params.stepsType = c.modelStepsType;
    const auto spawned = stepAt(At(10, 0, 0));
    ASSERT_EQ(spawned.size(), c.uid ? 1u : 0u) << c.t << " " << c.surface;
    if (c.uid) {
      EXPECT_EQ(spawned[0]->model->uid, c.uid);
    }
  }
}

TEST_F(Footsteps, VolumeAndPitchAreDrawnFromTheModelsGenerator) {
  step.v0 = 0.2f, step.v1 = 0.6f, step.p = 12;
  // A new instance draws its scatter from the same generator: the step reuses one.
  pool.release(stepAt(At(10, 0, 0)).at(0));
  // The two draws of one step, from the generator as it stands.
  uint32_t state = ModelsRandomState();
  // The draws work on a copy, so the generator itself does not move before the step makes the same
  // two draws.
  const float r1 = static_cast<float>(ModelsRandomDraw(state));
  const float r2 = static_cast<float>(ModelsRandomDraw(state));
  auto spawned = stepAt(At(10, 0, 0));
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_FLOAT_EQ(spawned[0]->volume, 0.2f + 0.4f * r1 / 32767.0f);
  EXPECT_FLOAT_EQ(spawned[0]->pitch, std::pow(2.0f, (-12.0f + 24.0f * r2 / 32767.0f) / 12.0f));
  // Equal states show that the step took exactly two numbers: the reused instance drew no scatter
  // of its own.
  EXPECT_EQ(ModelsRandomState(), state);

  // A range of 12 semitones keeps every pitch within an octave either way.
  float low = 2, high = 0;
  for (int i = 0; i < 300; ++i) {
    const auto one = stepAt(At(10, 0, 0));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_GE(one[0]->pitch, 0.5f);
    EXPECT_LE(one[0]->pitch, 2.0f);
    EXPECT_GE(one[0]->volume, 0.2f);
    EXPECT_LE(one[0]->volume, 0.6f);
    low = std::min(low, one[0]->pitch), high = std::max(high, one[0]->pitch);
  }
  // Checks that the draws spread over the range. About 7 percent of uniform draws fall under 0.55
  // and about 4 percent over 1.9, so 300 steps should reach both ends.
  EXPECT_LT(low, 0.55f);
  EXPECT_GT(high, 1.9f);
}

TEST_F(Footsteps, PlacementIsOrthonormalAndAStepOverWaterSitsAtTheWaterLevel) {
  location.hasDefaultWater = true;
  location.defaultWaterQuad.level = 2.0f;
  step.m.m[3][0] = 1.0f;  // one unit ahead of the foot
  Mat4f scaled = At(10, 0, 0);
  scaled.m[0][0] = scaled.m[1][1] = scaled.m[2][2] = 2.0f;
  // Surface 5 has the water flag: the position rises to the level; surface 9 does not.
  walker.logic_.set(10, 5);
  auto wet = stepAt(scaled);
  ASSERT_EQ(wet.size(), 1u);
  const Mat4f& w = wet[0]->placementMatrix();
  EXPECT_FLOAT_EQ(w.m[3][0], 12.0f);  // the position keeps the placement's scale
  EXPECT_FLOAT_EQ(w.m[3][2], 2.0f);
  // The rows come out with length 1 although the walker is scaled by 2. The scale moves the step's
  // offset, 10 + 2 * 1 = 12, but does not enlarge the effect.
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(std::hypot(w.m[r][0], w.m[r][1], w.m[r][2]), 1.0f, 1e-6) << r;
  EXPECT_TRUE(wet[0]->flags & fx_model_instance_c::kPlacementGiven);

  walker.logic_.set(10, 9);
  auto dry = stepAt(scaled);
  ASSERT_EQ(dry.size(), 1u);
  EXPECT_FLOAT_EQ(dry[0]->placementMatrix().m[3][2], 0.0f);

  // Water below the foot leaves it where it is.
  walker.logic_.set(10, 5);
  auto above = stepAt(At(10, 0, 3));
  ASSERT_EQ(above.size(), 1u);
  EXPECT_FLOAT_EQ(above[0]->placementMatrix().m[3][2], 3.0f);
}

}  // namespace
