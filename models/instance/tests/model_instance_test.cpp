/*
 * These tests drive a model instance through its placement, fades, running animations, shading,
 * model binding and destruction, using hand-built models in place of loaded ones. Most of them
 * create a test_instance_c, hand it a two-part model through UseModel, make a few calls and then
 * read the instance's public fields. Recording runs and small local structs stand in for
 * animations and updatables, so a test can count what the instance did to them. Frame time, frame
 * counter and random state are globals shared by the tests, so a test that depends on a value sets
 * it or steps it itself.
 */
#include "models/instance/model_instance.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include "models/anim/tests/anim_fixture.h"
#include "models/instance/tests/shading_values.h"
#include "models/store/models_container.h"
#include "models/update/mi_updater.h"
#include "render/device/render_device.h"

namespace {

// Supplies the location accessors over a plain pointer and logs the index of each changed logic
// field, so tests can compare both which fields were notified and in what order.
class test_instance_c final : public model_instance_c {
 public:
  location_c* location() override { return location_; }
  // Hands back the previous location, as the override's callers may need the one being left.
  location_c* set_location(location_c* l) override {
    location_c* before = location_;
    location_ = l;
    return before;
  }
  void on_logic_param_changed(int32_t index) override { changes.push_back(index); }

  std::vector<int32_t> changes;
  location_c* location_ = nullptr;
};

// The animation a recording run plays: built before the run and gone after it.
struct with_animation_s {
  // A base of its own, because bases are constructed in declaration order and before members: as a
  // member of the run it would be built after anim_run_s and destroyed before it.
  animation_c played;
};

// A running animation that records what the instance did with it.
struct recording_run_s final : with_animation_s, anim_run_s {
  // In the initialiser the inner name is the parameter, so the member takes over the caller's
  // function. The animation pointer can refer to played because that base is already built.
  explicit recording_run_s(uint32_t id, std::function<bool()> onStep = {}) : onStep(std::move(onStep)) {
    played.id = id;
    animation = &played;
  }
  // Without a callback the step reports false; with one, the callback decides the result and may
  // even delete the instance.
  bool step() override { return onStep && onStep(); }
  void stop() override { stopped = true; }
  void fire_off_handlers() override { ++offHandlers; }

  std::function<bool()> onStep;
  bool stopped = false;
  int offHandlers = 0;
};

// A loaded model of two parts without meshes, given defaults for alpha, dk and dks.
model_c* TwoPartModel() {
  // The reference added here belongs to whoever takes the model: UseModel stores the pointer
  // without adding another.
  auto* m = new model_c(7);
  m->addRef();
  m->core.parts.resize(2);
  m->core.parts[0].meshName = "body";
  m->core.parts[1].meshName = "head";
  m->core.loaded = true;
  m->alphas = {0.5f, 1.0f};
  m->dk = {0.2f, 0.4f};
  m->dks = {0.0f, 0.0f};
  return m;
}

// Puts a model in directly, without set_model and a store lookup. The old model's reference is
// given up first, and the parts are rebuilt last because they are derived from the new model.
void UseModel(model_instance_c& inst, model_c* m) {
  if (inst.model) inst.model->release();
  inst.model = m;
  inst.refresh_parts();
}

// Row-vector products in doubles: the reference for the placement rebuild.
using M3 = std::array<std::array<double, 3>, 3>;
// Entries are summed into r, so it must start zeroed. With row vectors the left factor acts first:
// Mul(a, b) applies a, then b.
M3 Mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}
// The positive sine sits above the diagonal because vectors are rows: a quarter turn takes (1, 0,
// 0) to the first row, (0, 1, 0).
M3 Rz(double a) { return {{{std::cos(a), std::sin(a), 0}, {-std::sin(a), std::cos(a), 0}, {0, 0, 1}}}; }
// Same convention about x: a quarter turn takes (0, 1, 0) to (0, 0, 1).
M3 Rx(double a) { return {{{1, 0, 0}, {0, std::cos(a), std::sin(a)}, {0, -std::sin(a), std::cos(a)}}}; }
M3 S(double s) { return {{{s, 0, 0}, {0, s, 0}, {0, 0, s}}}; }

TEST(ModelInstancePlacement, RebuildIsScaleThenSpinTiltYaw) {
  struct Case {
    float scale, yaw, tilt, spin;
  };
  // Single angles come before combinations, so a wrong sign shows apart from a wrong order. For
  // scale 2 and yaw 0.3 the first row should be about 1.911, 0.591, 0.
  const Case cases[] = {{1, 0, 0, 0}, {2, 0.3f, 0, 0}, {1, 0.3f, 0, 0.5f}, {1.5f, 0.3f, 0.7f, -0.4f},
                        {1, 0, 0.7f, 0}, {0.5f, -2.0f, 0.2f, 1.0f}};
  for (const Case& c : cases) {
    mi_placement_s p;
    // The whole matrix is filled before the position is set; the other way round the position row
    // would be overwritten.
    p.matrix.setUniform(1);
    p.setPosition({3, 4, 5});
    model_instance_c::set_transform(p, c.scale, c.yaw, c.tilt, c.spin);
    // Read from left to right, this is the order in which a point is transformed.
    const M3 want = Mul(Mul(Mul(S(c.scale), Rz(c.spin)), Rx(c.tilt)), Rz(c.yaw));
    for (int i = 0; i < 3; ++i) {
      // The message is the row and column run together: 12 means row 1, column 2.
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(p.matrix.m[i][j], want[i][j], 1e-5) << i << j;
      EXPECT_EQ(p.matrix.m[i][3], 0.0f);
    }
    // Compared exactly, since the rebuild has to leave the position row alone and not recompute
    // it.
    EXPECT_EQ(p.matrix.m[3][0], 3.0f);
    EXPECT_EQ(p.matrix.m[3][1], 4.0f);
    EXPECT_EQ(p.matrix.m[3][2], 5.0f);
  }
}

TEST(ModelInstancePlacement, GivenMatrixSurvivesAngleAndScaleButNotPosition) {
  // Two marks are planted in the matrix: 0.25 at [0][1], which a rebuild from angle and scale
  // would replace, and an x of 9, which only a move should replace.
  Mat4f given;
  given.setUniform(1);
  given.m[0][1] = 0.25f;
  given.m[3][0] = 9;
  struct Case {
    const char* what;
    std::function<void(model_instance_c&)> change;
    bool positionMoves;
  };
  const Case cases[] = {
      {"angle", [](model_instance_c& i) { i.set_placement_value(1.2f); }, false},
      {"scale", [](model_instance_c& i) { i.set_scale(3.0f); }, false},
      {"position", [](model_instance_c& i) { i.set_position({1, 2, 3}); }, true},
  };
  for (const Case& c : cases) {
    test_instance_c inst;
    inst.set_placement_matrix(given);
    c.change(inst);
    const Mat4f& m = inst.placementMatrix();
    // A tilt of FLT_MAX goes with a given matrix and has to outlast all three changes; an ordinary
    // angle there would mean the mark was lost.
    EXPECT_EQ(inst.placement.tilt, FLT_MAX) << c.what;
    EXPECT_EQ(m.m[0][1], 0.25f) << c.what;
    // Only the position case writes the new x of 1; after the other two the given 9 remains.
    EXPECT_EQ(m.m[3][0], c.positionMoves ? 1.0f : 9.0f) << c.what;
  }
  // Without a given matrix the angle and the scale are rebuilt into it.
  test_instance_c inst;
  // The angle is set to 0 explicitly because a new instance starts with a random yaw; [0][0] is
  // then 2 x cos 0 = 2.
  inst.set_position({1, 2, 0});
  inst.set_placement_value(0);
  inst.set_scale(2.0f);
  const Mat4f& m = inst.placementMatrix();
  EXPECT_FLOAT_EQ(m.m[0][0], 2.0f);
  EXPECT_FLOAT_EQ(m.m[3][0], 1.0f);
  EXPECT_EQ(inst.scale(), 2.0f);
}

TEST(ModelInstancePlacement, FreshInstanceIsScatteredBySeededGenerator) {
  ModelsRandomState() = 12345;
  // A local copy of the seed is advanced by the same generator, predicting the draws without
  // touching the global state.
  uint32_t s = 12345;
  const int32_t r1 = ModelsRandomDraw(s), r2 = ModelsRandomDraw(s), r3 = ModelsRandomDraw(s);
  test_instance_c first;
  // Equal states show that construction used exactly three draws; one more or fewer would shift
  // the placement of each instance built later.
  EXPECT_EQ(ModelsRandomState(), s);
  const Mat4f& m = first.placementMatrix();
  // The second draw gives x and the first gives y, so the order of the draws matters. A draw of 0
  // lands on -5 and one of 32767 on 5.
  EXPECT_FLOAT_EQ(m.m[3][0], r2 * 10.0f / 32767.0f - 5.0f);
  EXPECT_FLOAT_EQ(m.m[3][1], r1 * 10.0f / 32767.0f - 5.0f);
  EXPECT_EQ(m.m[3][2], 0.0f);
  // The third draw is spread over a full turn, 0 giving -pi and 32767 giving pi.
  EXPECT_FLOAT_EQ(first.placement.yaw, r3 * 6.2831855f / 32767.0f - 3.1415927f);
  EXPECT_FLOAT_EQ(m.m[0][0], std::cos(first.placement.yaw));
  // These instances go on from the seeded state, so the same 200 placements are checked on each
  // run.
  for (int i = 0; i < 200; ++i) {
    test_instance_c inst;
    const Mat4f& p = inst.placementMatrix();
    EXPECT_TRUE(p.m[3][0] >= -5 && p.m[3][0] <= 5 && p.m[3][1] >= -5 && p.m[3][1] <= 5);
    EXPECT_TRUE(inst.placement.yaw >= -3.1415927f && inst.placement.yaw <= 3.1415927f);
  }
}

TEST(ModelInstanceFades, TableOfFades) {
  // A frame of 0.1 s moves a 1000 ms fade by a tenth of its way, which is where the 0.9 in the
  // restart case comes from.
  g_renderDevice.frameDt = 0.1f;
  struct Case {
    const char* what;
    std::function<void(model_instance_c&)> run;
    float alpha0, alpha1, dk1;
    bool fadesLeft;
  };
  const Case cases[] = {
      {"0 ms applies at once and ends the running fade",
       [](model_instance_c& i) {
         // The arguments are part, milliseconds, target and start. This fade would still be
         // running if the 0 ms call after it did not end it.
         i.start_alpha_mutator(0, 1000, 0.0f, 1.0f);
         i.start_alpha_mutator(0, 0, 0.3f, 1.0f);
       },
       0.3f, 1.0f, 0.4f, false},
      {"a restart continues from the running value",
       [](model_instance_c& i) {
         i.start_alpha_mutator(0, 1000, 0.0f, 1.0f);  // applies 1.0, then 0.9 is current
         i.start_alpha_mutator(0, 1000, 1.0f, 0.2f);  // the given start is not used
       },
       0.9f, 1.0f, 0.4f, true},
      {"a dk fade of one part starts from that part's dk",
       [](model_instance_c& i) { i.start_dk_mutator(1, 1000, 0.0f); }, 0.5f, 1.0f, 0.4f, true},
      {"a negative alpha target goes back to the model's defaults",
       [](model_instance_c& i) {
         // Moves the alpha away from the defaults first, so that getting 0.5 and 1.0 back shows
         // they were read from the model again.
         i.apply_alpha(-1, 0.1f);
         i.fade_alpha(0, -1, -1);
       },
       0.5f, 1.0f, 0.4f, false},
  };
  for (const Case& c : cases) {
    test_instance_c inst;
    UseModel(inst, TwoPartModel());
    c.run(inst);
    EXPECT_FLOAT_EQ(inst.parts[0].alpha, c.alpha0) << c.what;
    EXPECT_FLOAT_EQ(inst.parts[1].alpha, c.alpha1) << c.what;
    EXPECT_FLOAT_EQ(inst.parts[1].refractionStrength, c.dk1) << c.what;
    // The list and its update reason have to agree: a fade without the reason bit would not be
    // reported as work, and a stale bit would outlive the fade.
    EXPECT_EQ(inst.updatablesHead != nullptr, c.fadesLeft) << c.what;
    EXPECT_EQ((inst.updateReasons & model_instance_c::kReasonUpdatables) != 0, c.fadesLeft) << c.what;
  }
}

TEST(ModelInstanceFades, FadeRunsToItsTargetAndLeaves) {
  g_renderDevice.frameDt = 0.1f;
  test_instance_c inst;
  UseModel(inst, TwoPartModel());
  // The model did not come through set_model, so the loaded flag is set by hand before updating.
  inst.flags |= model_instance_c::kLoaded;
  // Part -1 addresses all parts, which is why both are checked against the target below.
  inst.start_dk_mutator(-1, 300, 1.0f);
  // 300 ms at 0.1 s a frame takes about three steps; the spare frames show that the value then
  // stays at its target.
  for (int frame = 0; frame < 5; ++frame) {
    ++g_renderDevice.frameCounter;
    inst.update();
  }
  EXPECT_FLOAT_EQ(inst.parts[0].refractionStrength, 1.0f);
  EXPECT_FLOAT_EQ(inst.parts[1].refractionStrength, 1.0f);
  EXPECT_EQ(inst.updatablesHead, nullptr);
  // A fade over all parts takes a single slot. The slot stays in the vector and only its pointer
  // is cleared, so code walking dkFades must expect null entries.
  ASSERT_EQ(inst.dkFades.size(), 1u);
  EXPECT_EQ(inst.dkFades[0], nullptr);
}

TEST(ModelInstanceAnimations, LogicFieldsFollowAddAndRemoveButNotClear) {
  test_instance_c inst;
  // The ids pick the logic field: 5 is reported in field 2 as a base animation, 1003 in field 3 as
  // an over animation.
  auto* base = new recording_run_s(5);
  auto* over = new recording_run_s(1003);
  base->instance = over->instance = &inst;
  inst.add_running_animation(base);
  inst.add_running_animation(over);
  inst.add_running_animation(over);  // listed once
  EXPECT_EQ(inst.runningAnimations.size(), 2u);
  EXPECT_EQ(inst.logic_params().get(2), 5);
  EXPECT_EQ(inst.logic_params().get(3), 1003);
  EXPECT_EQ(inst.changes, (std::vector<int32_t>{2, 3}));
  EXPECT_TRUE(inst.updateReasons & model_instance_c::kReasonAnimations);
  inst.remove_running_animation(over);  // another remains: nothing reset
  EXPECT_EQ(over->offHandlers, 1);
  delete over;
  // Removing the last run resets field 2 and notifies it. Field 3 gets no notification and keeps
  // 1003, which the assignment at the end of this test relies on.
  inst.remove_running_animation(base);
  EXPECT_EQ(inst.logic_params().get(2), 0);
  EXPECT_EQ(inst.changes, (std::vector<int32_t>{2, 3, 2}));
  EXPECT_FALSE(inst.updateReasons & model_instance_c::kReasonAnimations);
  delete base;

  auto* a = new recording_run_s(6);
  auto* b = new recording_run_s(7);
  a->state.flags = b->state.flags = anim_run_s::kOwned;  // the instance deletes owned runs
  inst.add_running_animation(a);
  inst.add_running_animation(b);
  inst.changes.clear();
  // Unlike removal one by one, clearing leaves field 2 at 7, the last run added, and notifies
  // nobody. Both runs are owned, so neither pointer may be used afterwards.
  inst.clear_running_animations();
  EXPECT_TRUE(inst.changes.empty());
  EXPECT_EQ(inst.logic_params().get(2), 7);
  EXPECT_FALSE(inst.updateReasons & model_instance_c::kReasonAnimations);

  // Assigning a record notifies the fields that differ, in field order.
  test_instance_c other;
  // Field 2 gets the value inst already holds, so it must be missing from the notifications;
  // fields 0 and 13 are set out of order to show that the order comes from the index.
  other.logic_params().set(13, 9);
  other.logic_params().set(0, 3);
  other.logic_params().set(2, 7);
  inst.changes.clear();
  inst.logic_params().assign(other.logic_params());
  EXPECT_EQ(inst.changes, (std::vector<int32_t>{0, 3, 13}));  // field 3 still held 1003
  // Field 11 was set on neither record, so both hold its starting value 6 and no change is
  // reported.
  EXPECT_EQ(inst.logic_params().get(11), 6);
}

TEST(ModelInstanceAnimations, StopOverAnimationsLeavesBaseOnes) {
  test_instance_c inst;
  // These runs live on the stack and are not marked as owned, so the instance must not delete
  // them.
  recording_run_s base(5), over1(1002), over2(1003);
  for (recording_run_s* r : {&base, &over1, &over2}) {
    r->instance = &inst;
    inst.add_running_animation(r);
  }
  // An id of 0 selects all over animations, and the second argument is the fade time. With a fade
  // time the runs stay listed while they fade.
  inst.stop_over_animations(0, 0.5f);  // fading: still listed
  EXPECT_EQ(inst.runningAnimations.size(), 3u);
  EXPECT_TRUE(over1.state.flags & anim_run_s::kFading);
  EXPECT_FALSE(base.state.flags & anim_run_s::kFading);
  EXPECT_TRUE(over1.stopped);  // a fade stops the part, its layer fades on
  // Clears the fading marks and the stop records, so that the next checks see only the effects of
  // the next calls.
  for (recording_run_s* r : {&base, &over1, &over2}) r->state.flags = 0, r->stopped = false;
  // A given id stops only the run with that id: over2 is 1003, while over1 is 1002.
  inst.stop_over_animations(1003, 0);
  EXPECT_TRUE(over2.stopped);
  EXPECT_FALSE(over1.stopped);
  inst.stop_over_animations(0, 0);
  EXPECT_TRUE(over1.stopped);
  EXPECT_FALSE(base.stopped);
  ASSERT_EQ(inst.runningAnimations.size(), 1u);
  EXPECT_EQ(inst.runningAnimations[0], &base);
  // The runs are declared after inst and therefore destroyed before it; the list has to be emptied
  // while they still exist.
  inst.clear_running_animations();
}

TEST(ModelInstanceAnimations, RunThatDestroysItsInstanceIsNotFollowed) {
  auto* inst = new test_instance_c;
  UseModel(*inst, TwoPartModel());
  // The pointer is captured by reference and the instance is deleted in the middle of its own loop
  // over the runs. From then on inst dangles, and the test reads only the run.
  auto* run = new recording_run_s(5, [&inst] {
    delete inst;
    return true;
  });
  run->instance = inst;
  inst->add_running_animation(run);
  ++g_renderDevice.frameCounter;
  EXPECT_TRUE(inst->advance_animations(false));
  EXPECT_EQ(run->instance, nullptr);  // the destructor let it go
  // The run is not owned, so it outlived the instance and is deleted here.
  delete run;
}

TEST(ModelInstanceAnimations, FreezeMarksRunsAndComposersUntilARunIsAdded) {
  // The inner block makes the instance and its composers end before the seams are removed.
  InstallAnimSeams();
  {
    test_instance_c inst;
    UseModel(inst, TwoPartModel());
    recording_run_s run(5);
    inst.add_running_animation(&run);
    inst.freeze_animations();
    EXPECT_TRUE(inst.flags & model_instance_c::kFrozen);
    EXPECT_TRUE(run.state.flags & anim_run_s::kFrozen);
    auto* c = dynamic_cast<models::AnimComposer*>(GetPoseSource(inst.parts[0]));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->flags & models::AnimComposer::kFrozen);
    // Adding a run that is already listed is enough to lift the freeze from the instance, the run
    // and the part's composer alike.
    inst.add_running_animation(&run);
    EXPECT_FALSE(inst.flags & model_instance_c::kFrozen);
    EXPECT_FALSE(run.state.flags & anim_run_s::kFrozen);
    EXPECT_FALSE(c->flags & models::AnimComposer::kFrozen);
    // Empties the list directly, since the run is destroyed before the instance and must not be
    // reached from its destructor.
    inst.runningAnimations.clear();
  }
  RemoveAnimSeams();
}

// The shading record reaches every part's draw state at the next refresh: the instance's
// own record, or the defaults once it has none.
TEST(ModelInstanceShading, RecordIsCopiedIntoEveryPart) {
  mi_shading_params_s shaded;
  // Distinct numbers expose swapped fields or indices: row 1, column 2 of the matrix is 12, for
  // example.
  models_test::FillShading(shaded, shaded.cm);
  test_instance_c inst;
  UseModel(inst, TwoPartModel());
  // The own record goes first, so the second pass has to overwrite its values with the defaults
  // and cannot pass on untouched parts.
  const mi_shading_params_s* const sources[] = {&shaded, nullptr};
  for (const mi_shading_params_s* source : sources) {
    SCOPED_TRACE(source ? "own record" : "defaults");
    inst.set_shading_params(source);
    inst.refresh_parts();
    const mi_shading_params_s& want = source ? *source : mi_shading_params_s::defaults();
    ASSERT_EQ(inst.parts.size(), 2u);
    for (const MeshInstanceState& p : inst.parts) {
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.emissiveOffset[i], want.e[i]);
        EXPECT_EQ(p.colourMultiplier[i], want.m[i]);
        EXPECT_EQ(p.additiveColour[i], want.a[i]);
        EXPECT_EQ(p.tintColours[0][i], want.s[i]);
        EXPECT_EQ(p.tintColours[1][i], want.s[i]);
        EXPECT_EQ(p.tintColours[2][i], want.c[i]);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(p.tintMatrix[i][k], want.cm[i][k]);
      }
    }
  }
}

TEST(ModelInstanceModel, UnknownUidNeverLoadsAndNoAnimBlocksNeverReachIndexZero) {
  // Declared before the instances, so the store outlives them.
  models_container_c store;
  test_instance_c inst;
  inst.set_model(999);
  EXPECT_TRUE(inst.flags & model_instance_c::kNoModel);
  ASSERT_NE(inst.model, nullptr);  // an empty description stands in
  EXPECT_FALSE(inst.is_loaded());
  inst.update();
  EXPECT_FALSE(inst.flags & model_instance_c::kLoadSeen);

  test_instance_c plain;
  UseModel(plain, TwoPartModel());  // binds the parts' composers: asks for no shared one
  EXPECT_TRUE(plain.flags & model_instance_c::kComposersBound);
  EXPECT_TRUE(plain.sharedComposers.empty());
  // Index -1 asks for the first shared composer, and this instance has none.
  EXPECT_EQ(plain.get_anim_composer(-1), nullptr);
  // A part index past the parts (as resolve_animation gives before the parts are built)
  // has no composer.
  EXPECT_EQ(plain.get_anim_composer(3), nullptr);
  EXPECT_EQ(inst.get_anim_composer(1), nullptr);
  // This call ends the process with status 255. The check runs it in a child process, so the test
  // itself goes on.
  EXPECT_EXIT(plain.get_anim_composer(0), ::testing::ExitedWithCode(255), "");
}

TEST(ModelInstanceModel, DestructionClearsWeakReferencesAndReleasesUpdatables) {
  struct counted_s final : updatable_c {
    bool update(model_instance_c&) override { return true; }
    void released(model_instance_c&) override { ++*releases; }
    // A pointer to the counter, because a local struct cannot use the enclosing function's
    // variables directly.
    int* releases;
  };
  int releases = 0;
  counted_s u;
  u.releases = &releases;
  auto* inst = new test_instance_c;
  inst->attach_updatable(&u, true);
  // Attaching twice must not list the updatable twice, or the destructor would release it twice
  // and the count would be 2.
  inst->attach_updatable(&u, true);  // already attached
  SafePtr<model_instance_c> weak(inst);
  delete inst;
  EXPECT_FALSE(weak);
  EXPECT_EQ(releases, 1);
}

// The off handlers that the instance's end fires may remove other runs of its list: each
// run is still released exactly once.
TEST(ModelInstanceModel, DestructionReleasesRunsThatOffHandlersRemove) {
  struct chained_run_s final : anim_run_s {
    void fire_off_handlers() override {
      ++*offHandlers;
      // The instance pointer is tested as well, because a run may already have been let go when
      // its handlers fire.
      if (removes && instance) instance->remove_running_animation(removes);
    }
    anim_run_s* removes = nullptr;
    int* offHandlers = nullptr;
  };
  int offHandlers = 0;
  auto* inst = new test_instance_c;
  auto* first = new chained_run_s;
  auto* second = new chained_run_s;
  for (chained_run_s* r : {first, second}) {
    r->state.flags = anim_run_s::kOwned;  // the instance deletes owned runs
    r->offHandlers = &offHandlers;
    r->instance = inst;
    inst->add_running_animation(r);
  }
  // The destructor reaches second first; its handler takes first off the list while the list is
  // being released. Each handler then has fired once, giving 2.
  second->removes = first;  // released last-added first
  delete inst;              // the sanitizer reports a run released twice
  EXPECT_EQ(offHandlers, 2);
}

TEST(ModelInstanceModel, EffectInstanceIsBuiltWithoutEnteringTheUpdater) {
  mi_updater_c updater;
  models_container_c store;
  // Owned by a pointer declared after updater and store, so the instance goes before both even if
  // a check ends the test early.
  std::unique_ptr<fx_model_instance_c> fx(fx_model_instance_c::create(nullptr, 42));
  EXPECT_EQ(updater.activeHead(), nullptr);
  EXPECT_EQ(updater.loadingDepth(), 0);
  EXPECT_EQ(fx->poolIndex, 3);
  EXPECT_EQ(fx->sound_volume(), 1.0f);
  // The same uid as at creation: what differs is only that the call now comes after construction,
  // and that makes the instance the head of the active list.
  fx->set_model(42);  // outside the constructor it registers
  EXPECT_EQ(updater.activeHead(), fx.get());
  fx.reset();
  EXPECT_EQ(updater.activeHead(), nullptr);
}

// A two-part model whose hierarchy names one anim block with the animations "walk" and
// "run"; its sub-meshes have no meshes.
model_c* AnimatedModel(models::AnimBlock*& block) {
  // The block is also handed back through the parameter, so the test can compare pointers.
  // Animation indices follow the order of adding: walk is 0, run is 1.
  model_c* m = TwoPartModel();
  block = models_test::CodeBlock({-1, 0}, {{0, 0, 0}, {0, 0, 1}});
  models_test::AddAnimation(*block, "walk", 30, 2, {});
  models_test::AddAnimation(*block, "run", 30, 2, {});
  m->hierarchy.push_back({block, "m.ab"});
  return m;
}

TEST(ModelInstanceModel, SharedComposersAndAnimationReferences) {
  InstallAnimSeams();
  {
    test_instance_c inst;
    models::AnimBlock* block = nullptr;
    UseModel(inst, AnimatedModel(block));
    // A part whose skeleton is one of the model's blocks is driven by the shared composer.
    inst.parts[1].composer->setAnimBlock(block);
    inst.bind_part_composers();
    ASSERT_EQ(inst.sharedComposers.size(), 1u);
    EXPECT_EQ(inst.sharedComposers[0]->block(), block);
    EXPECT_EQ(inst.parts[0].externalComposer, nullptr);
    EXPECT_EQ(inst.parts[1].externalComposer, inst.sharedComposers[0].get());
    EXPECT_EQ(inst.get_anim_composer(-1), inst.sharedComposers[0].get());
    // Negative indices count through the shared composers: -1 is the first, -2 would be the
    // second, and only one exists.
    EXPECT_EQ(inst.get_anim_composer(-2), nullptr);

    struct Case {
      const char* reference;
      bool found;
      int32_t animation, composer;
    };
    // The text before the question mark names the block, the text after it the animation. A known
    // block with an unknown animation still returns the block, with index -1; a failed lookup sets
    // the animation to -1 but leaves the composer at 77.
    const Case cases[] = {{"m.ab?run", true, 1, -1}, {"m.ab?walk", true, 0, -1},
                          {"m.ab?swim", true, -1, -1}, {"m.ab", false, -1, 77},
                          {"x.ab?run", false, -1, 77}, {"body?run", false, -1, 77}};
    for (const Case& c : cases) {
      // Starting values that no case expects as a result of success, so it shows whether each
      // output was written.
      int32_t animation = 5, composer = 77;
      ::AnimBlock* got = inst.resolve_animation(c.reference, animation, composer);
      EXPECT_EQ(got != nullptr, c.found) << c.reference;
      EXPECT_EQ(animation, c.animation) << c.reference;
      EXPECT_EQ(composer, c.composer) << c.reference;
    }
  }
  RemoveAnimSeams();
}

TEST(ModelInstanceModel, RootCorrectionFollowsTheModelsParameters) {
  InstallAnimSeams();
  {
    test_instance_c inst;
    model_c* m = TwoPartModel();
    // The parameters are set before UseModel because binding the composers decides from them
    // whether a correction is installed.
    m->params.scale = 2.0f;
    m->params.zScale = 1.0f;
    m->params.zOffset = 0.5f;
    UseModel(inst, m);
    auto* c = dynamic_cast<models::AnimComposer*>(GetPoseSource(inst.parts[0]));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->postProcess, &RootCorrection);
    // A single joint at (1, 2, 3) is enough, and the hook is called directly with its own context,
    // without running an animation.
    c->localPose = {DualQuatFromRotationTranslation(Quat(), {1, 2, 3})};
    c->postProcess(c->postProcessContext, *c);
    const Vect3f t = DualQuatTranslation(c->localPose[0]);
    // x and y are divided by the scale of 2: 1 becomes 0.5 and 2 becomes 1.
    EXPECT_NEAR(t.x, 0.5f, 1e-6);
    EXPECT_NEAR(t.y, 1.0f, 1e-6);
    EXPECT_NEAR(t.z, 1.75f, 1e-6);  // 1.5 + (2 - 1) x 0.5 / 2
    // The scale stays at 2, so this also shows that scale alone installs no correction; binding
    // again has to remove the earlier hook.
    m->params.zScale = 1.0f;
    m->params.zOffset = 0.0f;
    inst.bind_part_composers();
    EXPECT_EQ(c->postProcess, nullptr);
  }
  RemoveAnimSeams();
}

}  // namespace
