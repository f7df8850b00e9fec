#include "models/anim/anim_run.h"

#include <gtest/gtest.h>

#include <climits>

#include "models/anim/tests/anim_run_fixture.h"
#include "render/device/render_device.h"

namespace {

using models_test::GiveAnimation;
using models_test::moving_instance_c;
using models_test::Part;
using models_test::Parts;
using models_test::PartSpec;
using models_test::recording_receiver_c;
using Started = recording_receiver_c::Started;

// Frames of dt seconds; each gets its own frame stamp.
struct AnimRunTest : ::testing::Test {
  AnimRunTest() {
    InstallAnimSeams();
    g_renderDevice.frameDt = 0.125f;
  }
  ~AnimRunTest() override {
    g_renderDevice.frameDt = 0;
    RemoveAnimSeams();
  }
  static void frame(anim_run_s& run) {
    ++g_renderDevice.frameCounter;
    run.step();
  }
};

// Steps until the receiver hears of a repeat of 1 (the second pass of a part repeated
// twice), that is until the first pass has ended; -1 when it never does.
int StepsToFirstEnd(anim_run_s& run, recording_receiver_c& receiver) {
  for (int steps = 1; steps <= 100; ++steps) {
    ++g_renderDevice.frameCounter;
    run.step();
    for (const Started& s : receiver.started)
      if (s.repeat == 1) return steps;
  }
  return -1;
}

TEST_F(AnimRunTest, PartTimeFollowsSpeedFactorMovementAndScale) {
  struct Case {
    const char* name;
    uint32_t id;
    int32_t sp;
    float factor, mo, moving, scale;
    int steps;  // of 1/8 s: 16 is 2 seconds of 50 frames at 25 per second
  };
  const Case cases[] = {
      {"own pace", 5, 100, 1, 0, 0, 1, 16},
      {"factor 2", 5, 100, 2, 0, 0, 1, 8},
      {"speed 200", 1001, 200, 1, 0, 0, 1, 8},
      {"moving twice the reference", 5, 100, 1, 4, 8, 1, 8},
      {"at the reference", 5, 100, 1, 4, 4, 1, 16},
      {"standing: no movement scaling", 5, 100, 1, 4, 0, 1, 16},
      {"base on a scale 2 instance", 5, 100, 1, 4, 8, 2, 16},
      {"over on a scale 2 instance", 1001, 100, 1, 4, 8, 2, 8},
      {"no speed", 5, 0, 1, 0, 0, 1, -1},
  };
  for (const Case& c : cases) {
    moving_instance_c inst;
    inst.speed = c.moving;
    inst.placement.scale = c.scale;
    GiveAnimation(inst, c.id, Parts({{.sp = c.sp, .fc = 50, .rpt = "2", .mo = c.mo}}));
    recording_receiver_c receiver;
    anim_run_s run(&inst, c.id, &receiver, 0, 0);
    run.set_factor(c.factor);
    ASSERT_EQ(receiver.started, (std::vector<Started>{{c.id, 1, 2}})) << c.name;
    EXPECT_EQ(StepsToFirstEnd(run, receiver), c.steps) << c.name;
    EXPECT_EQ(run.state.frameRate, 25.0f) << c.name;
  }
}

TEST_F(AnimRunTest, RepeatsChainsAndEnds) {
  moving_instance_c inst;
  // Part 1 three times, then part 2 once (it holds: final), never part 3.
  GiveAnimation(inst, 1002,
                Parts({{.uid = 1, .fc = 5, .rpt = "3", .nxt = {{2, 1}}, .total = 1},
                       {.uid = 2, .fc = 5, .rpt = "1"},
                       {.uid = 3, .fc = 5}}));
  recording_receiver_c receiver;
  anim_run_s run(&inst, 1002, &receiver, 0, 0);
  for (int i = 0; i < 20; ++i) frame(run);
  EXPECT_EQ(receiver.started, (std::vector<Started>{{1002, 1, 3}, {1002, 1, 2}, {1002, 1, 1}, {1002, 2, 1}}));
  EXPECT_EQ(receiver.ends, 0);
  ASSERT_NE(run.state.part, nullptr);
  EXPECT_EQ(run.state.part->uid, 2u);
  EXPECT_EQ(inst.logic_.get(3), 1002);

  // An over animation whose last part repeats without end ends after one pass: field 3
  // is cleared before the receiver is asked, once; the run stays without a part.
  moving_instance_c other;
  GiveAnimation(other, 1003, Parts({{.fc = 5}}));
  recording_receiver_c ending;
  anim_run_s over(&other, 1003, &ending, 0, 0);
  EXPECT_EQ(other.logic_.get(3), 1003);
  for (int i = 0; i < 4; ++i) frame(over);
  EXPECT_EQ(ending.ends, 1);
  EXPECT_EQ(ending.endedField3, 0);
  EXPECT_EQ(over.state.part, nullptr);
  EXPECT_FALSE(over.step());  // not owned: it waits for its owner
  EXPECT_EQ(other.runningAnimations.size(), 1u);

  // A base animation plays its part without end.
  moving_instance_c third;
  GiveAnimation(third, 4, Parts({{.fc = 5}}));
  recording_receiver_c base;
  anim_run_s forever(&third, 4, &base, 0, 0);
  for (int i = 0; i < 40; ++i) frame(forever);
  EXPECT_EQ(base.ends, 0);
  ASSERT_NE(forever.state.part, nullptr);
  EXPECT_EQ(third.logic_.get(2), 4);
}

// Parts of no length pass within the frame that reaches them; a cycle of them (a record
// without "fc" reads as no length) takes each frame a bounded number of passes.
TEST_F(AnimRunTest, PartsOfNoLengthPassWithinAFrameAndACycleOfThemEndsTheFrame) {
  struct Case {
    const char* what;
    uint32_t id;
    uint32_t after;  // the part met after one frame
  };
  const Case cases[] = {{"base: into the part of a length", 5, 3},
                        {"over: into the part of a length", 1005, 3},
                        {"base: a cycle", 6, 0},
                        {"over: a cycle", 1006, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool cycle = c.after == 0;
    moving_instance_c inst;
    GiveAnimation(inst, c.id,
                  Parts({{.uid = 1, .fc = 0, .rpt = "1", .nxt = {{2, 1}}, .total = 1},
                         {.uid = 2, .fc = 0, .rpt = "1", .nxt = {{cycle ? 1u : 3u, 1}}, .total = 1},
                         {.uid = 3, .fc = 50, .rpt = "1"}}));
    recording_receiver_c receiver;
    anim_run_s run(&inst, c.id, &receiver, 0, 0);
    for (int i = 0; i < 3; ++i) {
      const size_t before = receiver.started.size();
      frame(run);
      ASSERT_NE(run.state.part, nullptr);
      if (cycle) EXPECT_GT(receiver.started.size(), before);  // it goes on each frame
      else EXPECT_EQ(run.state.part->uid, c.after);
      EXPECT_LE(receiver.started.size(), before + 4);
    }
  }
}

// A run keeps the description it plays: the instance may drop or change its model while
// the run is listed (the old description goes with the instance's last reference).
TEST_F(AnimRunTest, ARunOutlivesItsInstancesModelChange) {
  for (const uint32_t id : {5u, 1005u}) {
    SCOPED_TRACE(id);
    moving_instance_c inst;
    GiveAnimation(inst, id, Parts({{.uid = 1, .fc = 50, .rpt = "2"}}));
    recording_receiver_c receiver;
    auto* run = new anim_run_s(&inst, id, &receiver, 0, 0);
    frame(*run);
    const model_c* before = inst.model;
    inst.set_model(0);
    ASSERT_NE(inst.model, before);
    for (int i = 0; i < 3; ++i) {
      ++g_renderDevice.frameCounter;
      inst.advance_animations(false);
    }
    ASSERT_NE(run->state.part, nullptr);
    EXPECT_EQ(run->state.part->uid, 1u);
    EXPECT_EQ(run->animation_id(), id);
    delete run;
    EXPECT_TRUE(inst.runningAnimations.empty());
  }
}

TEST_F(AnimRunTest, EndingOverAnimationIsRemovedWhenTheReceiverOwnsIt) {
  moving_instance_c inst;
  GiveAnimation(inst, 1004, Parts({{.fc = 5}}));
  recording_receiver_c receiver;
  receiver.answer = true;
  new anim_run_s(&inst, 1004, &receiver, 0, 0);  // the instance deletes it once owned
  for (int i = 0; i < 4 && !inst.runningAnimations.empty(); ++i) {
    ++g_renderDevice.frameCounter;
    inst.advance_animations(false);
  }
  EXPECT_TRUE(inst.runningAnimations.empty());
  EXPECT_EQ(receiver.ends, 1);
  EXPECT_EQ(receiver.runs, nullptr);
}

TEST_F(AnimRunTest, QueuedPartHandsOverByItsCrossFade) {
  struct Case {
    int32_t bs;
    int steps;  // of 5 frames
  };
  for (const Case& c : {Case{200, 9}, Case{0, 10}, Case{400, 8}}) {
    g_renderDevice.frameDt = 0.2f;
    moving_instance_c inst;
    GiveAnimation(inst, 6,
                  Parts({{.uid = 1, .fc = 50, .rpt = "1", .nxt = {{2, 1}}, .total = 1},
                         {.uid = 2, .fc = 50, .rpt = "1", .bs = c.bs}}));
    recording_receiver_c receiver;
    anim_run_s run(&inst, 6, &receiver, 0, 0);
    int steps = 0;
    while (receiver.started.size() < 2 && steps < 20) {
      ++steps;
      frame(run);
    }
    EXPECT_EQ(steps, c.steps) << c.bs;
    EXPECT_EQ(run.state.next, nullptr) << c.bs;
  }
}

TEST_F(AnimRunTest, LoopingRangeRestartsItsBlockAnimation) {
  struct Case {
    int32_t r1, r2;
    std::vector<float> restarts;  // part times at which a new layer started
  };
  const Case cases[] = {{10, 40, {30, 60, 90}}, {0, 0, {}}};
  for (const Case& c : cases) {
    g_renderDevice.frameDt = 0.2f;  // 5 frames
    moving_instance_c inst;
    GiveAnimation(inst, 7,
                  Parts({{.fc = 100, .bnd = "m.ab?clip", .r1 = c.r1, .r2 = c.r2, .fl = animation_logical_c::kLooping}}));
    anim_run_s run(&inst, 7, nullptr, 0, 0);
    frame(run);
    models::AnimComposer* composer = inst.get_anim_composer(-1);
    ASSERT_NE(composer, nullptr);
    ASSERT_EQ(composer->blendLayers.size(), 1u);
    // Started at r1, then played one frame's 5 frames (the block runs at 25 a second).
    EXPECT_FLOAT_EQ(composer->blendLayers.back().time, static_cast<float>(c.r1 + 5));
    std::vector<float> restarts;
    int32_t layer = run.state.layer;
    for (int i = 0; i < 19; ++i) {
      frame(run);
      if (run.state.layer != layer) {
        restarts.push_back(run.state.time);
        layer = run.state.layer;
        EXPECT_NEAR(composer->blendLayers.back().time, static_cast<float>(c.r1 + 5), 1e-4) << c.r1;
      }
    }
    EXPECT_EQ(restarts, c.restarts) << c.r1 << " first " << (restarts.empty() ? -1.0f : restarts[0]);
  }
}

// A looping range's head and tail are reached by whole ranges counted at once: a head
// far beyond the range (as a record may give) neither stalls a restart nor, in a
// placement, loops for ever on a time that no longer grows.
TEST_F(AnimRunTest, LoopingRangeHeadAndTailCountedAtOnce) {
  struct placing_instance_c : moving_instance_c {
    void on_animation_started(animation_part_c&, float at, bool) override { position = at; }
    float position = -1;
  };
  struct Case {
    int32_t he, ta;
    float time;
    float started;   // the first frame's block time: the start plus its 5 frames
    float position;  // where a placement at `time` puts the range
  };
  const float far = 1e8f;
  const Case cases[] = {
      {0, 0, 5, 15, 15},
      {36, 0, 5, 39, 10 + 65 - 36},  // 5 + 2 ranges is past the head
      {0, 70, 75, 15, 25},           // 75 - 60 is before the tail at 30
      {INT32_MAX, 0, 5, 38, 10 + 95 - static_cast<float>(INT32_MAX)},
      {100000000, 0, 5, 10 + 20 + 5, 105.0f - far},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.he);
    g_renderDevice.frameDt = 0.2f;
    placing_instance_c inst;
    GiveAnimation(inst, 15,
                  Parts({{.fc = 100, .bnd = "m.ab?clip", .he = c.he, .ta = c.ta, .r1 = 10, .r2 = 40,
                          .fl = animation_logical_c::kLooping}}));
    anim_run_s run(&inst, 15, nullptr, 0, 0);
    frame(run);
    models::AnimComposer* composer = inst.get_anim_composer(-1);
    ASSERT_NE(composer, nullptr);
    ASSERT_FALSE(composer->blendLayers.empty());
    EXPECT_FLOAT_EQ(composer->blendLayers.back().time, c.started);
    EXPECT_NE(run.state.part->sync(inst, c.time, true), 0);
    EXPECT_FLOAT_EQ(inst.position, c.position);
  }
}

// A run started again on another animation (as a location model's held run is) forgets
// the successor its old part had queued: it plays only parts of the new animation.
TEST_F(AnimRunTest, ARunStartedAgainForgetsTheSuccessorQueuedBefore) {
  for (const uint32_t link : {0u, 7u}) {
    SCOPED_TRACE(link);
    moving_instance_c inst;
    GiveAnimation(inst, 1,
                  Parts({{.uid = 1, .fc = 50, .rpt = "1", .nxt = {{2, 1}}, .total = 1}, {.uid = 2, .fc = 5, .rpt = "1"}}));
    GiveAnimation(inst, 2, Parts({{.uid = 3, .fc = 5, .rpt = "2"}}));
    recording_receiver_c receiver;
    anim_run_s run(&inst, 1, &receiver, 0, 0);
    frame(run);
    ASSERT_NE(run.state.next, nullptr);  // part 2 queued to blend in
    run.start(2, link, 0);               // no part of that link: the first part
    EXPECT_EQ(run.state.next, nullptr);
    for (int i = 0; i < 10; ++i) frame(run);
    EXPECT_EQ(receiver.started, (std::vector<Started>{{1, 1, 1}, {2, 3, 2}, {2, 3, 1}}));
    EXPECT_EQ(run.state.part, nullptr);
  }
}

// A block animation whose record gives no frame rate plays at 25 frames a second: its
// part's time runs and the part ends.
TEST_F(AnimRunTest, BlockAnimationWithoutFrameRatePlaysAtTwentyFive) {
  moving_instance_c inst;
  GiveAnimation(inst, 8, Parts({{.fc = 50, .rpt = "2", .bnd = "m.ab?clip"}}), 0);
  recording_receiver_c receiver;
  anim_run_s run(&inst, 8, &receiver, 0, 0);
  EXPECT_EQ(StepsToFirstEnd(run, receiver), 16);
  EXPECT_EQ(run.state.frameRate, 25.0f);
  EXPECT_EQ(run.state.blockAnimation, 0);
  EXPECT_EQ(run.state.duration, 60);
}

TEST_F(AnimRunTest, ReceiverThatDestroysItsInstanceStopsTheAdvance) {
  struct destroying_receiver_c : animation_event_receiver_c {
    bool onAnimationEnd(anim_run_s& run) override {
      current = anim_run_s::current;
      delete run.instance;  // takes its owned run with it
      return true;
    }
    anim_run_s* current = reinterpret_cast<anim_run_s*>(1);
  };
  destroying_receiver_c receiver;
  auto* inst = new moving_instance_c;
  GiveAnimation(*inst, 1009, Parts({{.fc = 5}}));
  auto* run = new anim_run_s(inst, 1009, &receiver, 0, 0);
  run->state.flags |= anim_state_s::kOwned;
  SafePtr<model_instance_c> weak(inst);
  for (int i = 0; i < 4 && weak; ++i) {
    ++g_renderDevice.frameCounter;
    const bool gone = inst->advance_animations(false);
    EXPECT_EQ(gone, !weak);
  }
  EXPECT_FALSE(weak);
  EXPECT_EQ(receiver.current, nullptr);  // the part's advance had ended
  EXPECT_EQ(anim_run_s::current, nullptr);
  EXPECT_EQ(receiver.runs, nullptr);
}

TEST_F(AnimRunTest, StopFadeAndLinkedStart) {
  moving_instance_c inst;
  GiveAnimation(inst, 1010,
                Parts({{.uid = 1, .fc = 20, .bnd = "m.ab?clip", .bl = 500},
                       {.uid = 2, .fc = 30, .bnd = "m.ab?clip"}}));
  inst.model->animations.back()->parts[1]->link = 9;
  recording_receiver_c receiver;
  auto* run = new anim_run_s(&inst, 1010, &receiver, 9, 30);  // enters the part of link 9
  EXPECT_EQ(run->state.part->uid, 2u);
  frame(*run);
  models::AnimComposer* composer = inst.get_anim_composer(-1);
  ASSERT_EQ(composer->overLayers.size(), 1u);
  inst.stop_over_animations(0, 0.5f);  // fades: owned, finished once the fade is used up
  EXPECT_TRUE(run->state.flags & anim_state_s::kFading);
  EXPECT_EQ(composer->overLayers[0].speed, 0.0f);
  for (int i = 0; i < 3; ++i) {
    ++g_renderDevice.frameCounter;
    inst.advance_animations(false);
  }
  EXPECT_EQ(inst.runningAnimations.size(), 1u);
  ++g_renderDevice.frameCounter;
  inst.advance_animations(false);  // 4 x 0.125 s
  EXPECT_TRUE(inst.runningAnimations.empty());

  // No link matches: the first part.
  anim_run_s first(&inst, 1010, nullptr, 4, 0);
  EXPECT_EQ(first.state.part->uid, 1u);
  frame(first);
  first.stop();
  EXPECT_TRUE(composer->overLayers.empty());
  // An id the model lacks plays nothing and is not listed.
  anim_run_s none(&inst, 77, nullptr, 0, 0);
  EXPECT_EQ(none.animation, nullptr);
  EXPECT_FALSE(none.step());
  EXPECT_EQ(inst.runningAnimations.size(), 1u);
}

// An action that records the part time it fired at.
struct recording_action_c final : aact_c {
  explicit recording_action_c(std::vector<float>* fired) : fired(fired) {}
  void execute(model_instance_c&, anim_state_s* state) override { fired->push_back(state ? state->time : -1); }
  int32_t type() const override { return 99; }
  void load(const servlib::storage_folder_c&) override {}
  std::vector<float>* fired;
};

animation_logical_c& WithActions(animation_c& a, std::vector<float>* fired,
                                 std::initializer_list<std::pair<float, uint32_t>> actions) {
  auto& part = static_cast<animation_logical_c&>(*a.parts[0]);
  for (auto [frame, flags] : actions) {
    auto action = std::make_unique<recording_action_c>(fired);
    action->fr = frame;
    action->fl = flags;
    part.actions.push_back(std::move(action));
  }
  return part;
}

TEST_F(AnimRunTest, FrameActionsFireWhenTheirFrameIsPassed) {
  g_renderDevice.frameDt = 0.08f;  // 2 frames
  moving_instance_c inst;
  std::vector<float> fired;
  animation_c& a = GiveAnimation(inst, 1011, Parts({{.fc = 20}}));
  WithActions(a, &fired, {{5, aact_c::kSetsOverFlag}, {5.5f, 0}, {9, aact_c::kClearsOverFlag}, {15, 0}});
  anim_run_s run(&inst, 1011, nullptr, 0, 0);
  frame(run);  // 0 -> 2
  frame(run);  // 2 -> 4
  EXPECT_TRUE(fired.empty());
  frame(run);  // 4 -> 6: both actions between
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_NEAR(fired[0], 6, 1e-4);
  EXPECT_TRUE(run.state.flags & anim_state_s::kOverFlag);
  EXPECT_TRUE(inst.over_animation_flag());
  frame(run);
  frame(run);  // 8 -> 10
  EXPECT_EQ(fired.size(), 3u);
  EXPECT_FALSE(run.state.flags & anim_state_s::kOverFlag);
  run.stop();  // the rest fire at once
  EXPECT_EQ(fired.size(), 4u);

  // A random start places the first step's end anywhere up to the part's length; the
  // actions from the part's start up to there fire in that step.
  fired.clear();
  moving_instance_c other;
  ModelsRandomState() = 7;
  animation_c& b = GiveAnimation(other, 12, Parts({{.fc = 100}}));
  WithActions(b, &fired, {{1, 0}, {0.5f, 0}, {99.99f, 0}});
  anim_run_s late(&other, 12, true);
  late.step();
  EXPECT_GT(late.state.time, 2.0f);
  EXPECT_LT(late.state.time, 99.0f);
  EXPECT_FALSE(late.state.flags & anim_state_s::kRandomStart);
  ASSERT_EQ(fired.size(), 2u);  // frames 1 and 0.5, both within [0, t1]
  EXPECT_EQ(fired[0], late.state.time);
}

// The scan of a step stops at the first action whose frame is below the step's start:
// an action listed after a later one never fires in that pass, nor any after it.
TEST_F(AnimRunTest, ActionBelowTheStepStopsTheScan) {
  g_renderDevice.frameDt = 0.08f;  // 2 frames
  moving_instance_c inst;
  std::vector<float> fired;
  animation_c& a = GiveAnimation(inst, 14, Parts({{.fc = 20, .rpt = "2"}}));
  WithActions(a, &fired, {{3, 0}, {1, 0}, {7, 0}});
  anim_run_s run(&inst, 14, nullptr, 0, 0);
  for (int i = 0; i < 9; ++i) frame(run);  // to 18 of the first pass
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_NEAR(fired[0], 4, 1e-4);
}

TEST_F(AnimRunTest, PhaseControlOfLogicFieldFour) {
  struct Case {
    int32_t ph;
    int64_t before;
    std::vector<int64_t> after;  // after the start and after each of two restarts
  };
  const Case cases[] = {{0, 5, {5, 5, 5}}, {1, 5, {0, 0, 0}}, {3, 0, {1, 2, 0}}, {-4, 0, {4, 4, 4}}};
  for (const Case& c : cases) {
    moving_instance_c inst;
    inst.logic_.set(4, c.before);
    animation_c& a = GiveAnimation(inst, 13, Parts({{.fc = 2}}));
    static_cast<animation_logical_c&>(*a.parts[0]).ph = c.ph;
    anim_run_s run(&inst, 13, nullptr, 0, 0);
    std::vector<int64_t> seen;
    for (int i = 0; i < 3; ++i) {
      frame(run);  // 0.125 s: 3.125 frames, one pass of 2
      seen.push_back(inst.logic_.get(4));
    }
    EXPECT_EQ(seen, c.after) << c.ph;
  }
}

}  // namespace
