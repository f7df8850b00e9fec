/*
 * Checks the actions that an animation part fires at set frames: how they are read from storage,
 * when they may fire, and what they ask of the instance. A recording instance turns the calls it
 * overrides into strings, so that tests can compare both content and order. The first group
 * executes actions directly; the fixture group steps real animation runs with a fixed frame time,
 * to show that undo handlers fire once and that runs started by actions stay bounded and owned.
 */
#include "models/anim/frame_actions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "models/anim/tests/anim_run_fixture.h"
#include "models/events/evmgr.h"
#include "render/device/render_device.h"

namespace {

using models_test::AddBlob;
using models_test::AddFolder;
using models_test::AddInt;
using models_test::GiveAnimation;
using models_test::moving_instance_c;
using models_test::Parts;
using models_test::PartSpec;
using models_test::Program;
using servlib::storage_folder_c;

// The item is allocated here and handed over to the folder; nothing in the tests deletes it.
void AddFloat(storage_folder_c& f, const char* name, float v) {
  auto* item = new servlib::storage_float_c;
  item->name = servlib::string_c(name);
  item->value = v;
  f.add(item);
}
void AddText(storage_folder_c& f, const char* name, const char* v) {
  auto* item = new servlib::storage_str_c;
  item->name = servlib::string_c(name);
  item->value = servlib::string_c(v);
  f.add(item);
}

// An instance that records what the actions asked of it, with the logic fields 0 and 1
// as they were when a label was switched.
class recording_instance_c : public moving_instance_c {
 public:
  void stop_attachment(uint32_t uid) override { calls.push_back("stop " + std::to_string(uid)); }
  bool start_attachment(uint32_t uid) override {
    calls.push_back("start " + std::to_string(uid));
    return uid != 0;  // uid 0 names no attachment
  }
  // The logic fields are read at the moment of the call, because the action may change them just
  // for its duration and a later look would miss that.
  void set_label_visible(uint32_t label, bool show) override {
    calls.push_back((show ? "show " : "hide ") + std::to_string(label) + " f0=" + std::to_string(logic_.get(0)) +
                    " f1=" + std::to_string(logic_.get(1)));
  }
  void play_footstep(const aact_step_c& step) override { calls.push_back("step " + std::to_string(step.t)); }
  void start_alpha_fade(std::string_view part, int32_t ms, float target) override {
    calls.push_back("alpha " + std::string(part) + " " + std::to_string(ms) + " " + std::to_string(target));
  }
  void start_dk_fade(std::string_view part, int32_t ms, float) override {
    calls.push_back("dk " + std::string(part) + " " + std::to_string(ms));
  }
  void start_dks_fade(std::string_view part, int32_t ms, float) override {
    calls.push_back("dks " + std::string(part) + " " + std::to_string(ms));
  }
  // One string per call, in call order. Tests compare whole strings, so a changed format here
  // changes the expected texts below.
  std::vector<std::string> calls;
};

// The first character of the folder's name selects the kind: "3on" becomes kind '3' and "alpha"
// kind 'a'. An unknown character gives null and nothing is loaded.
std::unique_ptr<aact_c> Load(const storage_folder_c& record) {
  std::unique_ptr<aact_c> a = aact_c::create(record.name.c_str()[0]);
  if (a) a->load(record);
  return a;
}

TEST(FrameActionsTest, RecordsMakeTheirKindAndReadTheirKeys) {
  const struct {
    char kind;
    int32_t type;
  } kinds[] = {{'0', 1}, {'1', 0}, {'2', 7}, {'3', 6}, {'a', 2}, {'d', 4},
               {'s', 5}, {'e', 8}, {'f', 9}, {'l', 3}, {'n', 10}};
  for (const auto& k : kinds) {
    std::unique_ptr<aact_c> a = aact_c::create(k.kind);
    ASSERT_NE(a, nullptr) << k.kind;
    EXPECT_EQ(a->type(), k.type) << k.kind;
  }
  // Case matters, '4' has no kind, and an empty name, whose first character is '\0', makes no
  // action either.
  for (char unknown : {'x', 'A', '4', '\0'}) EXPECT_EQ(aact_c::create(unknown), nullptr) << unknown;

  storage_folder_c root("evs");
  storage_folder_c* label = AddFolder(root, "3on");
  AddFloat(*label, "fr", 12.5f);
  AddInt(*label, "fl", 0x18);
  AddBlob(*AddFolder(*label, "co"), "r", {0xFFFFFFFFu, 0xFFFFFFFEu, 0, 0, 0});
  AddInt(*label, "lbl", 77);
  AddInt(*label, "soa", 0x12345);  // a 16-bit value
  auto on = Load(*label);
  auto& l = static_cast<aact_attlabelon_c&>(*on);
  EXPECT_EQ(l.fr, 12.5f);
  EXPECT_EQ(l.fl, 0x18u);
  ASSERT_NE(l.conditions, nullptr);
  EXPECT_EQ(l.conditions->node_count(), 1u);
  EXPECT_EQ(l.lbl, 77u);
  // Only the low 16 bits of 0x12345 are kept.
  EXPECT_EQ(l.soa, 0x2345);

  storage_folder_c* fade = AddFolder(root, "alpha");
  AddText(*fade, "msh", "body*2");
  AddInt(*fade, "dur", 250);
  AddFloat(*fade, "tgt", 0.5f);
  const std::unique_ptr<aact_c> loadedFade = Load(*fade);
  auto& f = static_cast<aact_rdfloatparam_c&>(*loadedFade);
  EXPECT_EQ(f.msh, "body*2");
  EXPECT_EQ(f.dur, 250u);
  EXPECT_EQ(f.tgt, 0.5f);
  // Without a "co" folder there is no condition object at all, and a missing "fr" means frame 0.
  EXPECT_EQ(f.conditions, nullptr);
  EXPECT_EQ(f.fr, 0);

  // Footsteps: "m" is taken only as exactly 64 bytes.
  Mat4f identity;
  identity.setUniform(1);
  std::vector<uint32_t> matrix(16);
  // Each element gets its own value, index plus 0.5, so a wrong row order would show: m[0][1] is
  // index 1, hence 1.5, and m[3][3] is index 15, hence 15.5.
  for (uint32_t i = 0; i < 16; ++i) {
    const float v = static_cast<float>(i) + 0.5f;
    std::memcpy(&matrix[i], &v, 4);
  }
  for (size_t words : {size_t{16}, size_t{12}, size_t{17}}) {
    storage_folder_c* step = AddFolder(root, ("f" + std::to_string(words)).c_str());
    AddBlob(*step, "m", std::vector<uint32_t>(matrix.begin(), matrix.begin() + static_cast<long>(std::min<size_t>(words, 16))));
    // The source holds just 16 words, so for the oversized case the blob is replaced by 17 zero
    // words, 68 bytes. Had they been accepted, the matrix would be zero and not the identity.
    if (words == 17) static_cast<servlib::storage_file_c*>(step->child(0))->set(std::vector<uint32_t>(17).data(), 68);
    const std::unique_ptr<aact_c> loaded = Load(*step);
    auto& s = static_cast<aact_step_c&>(*loaded);
    if (words == 16) {
      EXPECT_EQ(s.m.m[0][1], 1.5f);
      EXPECT_EQ(s.m.m[3][3], 15.5f);
    } else {
      EXPECT_EQ(s.m, identity) << words * 4 << " bytes";
    }
    EXPECT_EQ(s.s, 1.0f);
    EXPECT_EQ(s.v0, 1.0f);
    EXPECT_EQ(s.v1, 1.0f);
    EXPECT_EQ(s.p, 0.0f);
    EXPECT_EQ(s.t, -1);
  }
}

// The condition's default result (-2) and every other result but -1 keep an action
// from firing; flag 0x1 keeps it back while an over animation runs.
TEST(FrameActionsTest, TryFireChecksFlagAndCondition) {
  using node = condition_s::node_s;
  // Rows that are not about the test itself use the same result on both sides, so the logic state
  // cannot matter. -4 jumps back to node 0 and -9 to node 5 of a one-node table; both end in the
  // default result and block the action.
  const struct {
    const char* name;
    std::vector<node> program;  // empty: none
    uint32_t fl;
    bool over;
    bool fires;
  } cases[] = {
      {"no program", {}, 0, false, true},
      {"passes", {{-1, -1, 0, 0, 0}}, 0, false, true},
      {"default result", {{-2, -2, 0, 0, 0}}, 0, false, false},
      {"a value", {{3, 3, 0, 0, 0}}, 0, false, false},
      {"loops", {{-4, -4, 0, 0, 0}}, 0, false, false},
      {"jumps outside", {{-9, -9, 0, 0, 0}}, 0, false, false},
      {"flag 0x1 without over", {}, aact_c::kNotDuringOver, false, true},
      {"flag 0x1 during over", {}, aact_c::kNotDuringOver, true, false},
      {"during over without flag", {}, 0, true, true},
  };
  for (const auto& c : cases) {
    recording_instance_c inst;
    if (c.over) GiveAnimation(inst, 1005, Parts({{.fc = 100}}));
    // The run has to stay alive until the checks below, since it is what gives the instance an
    // over animation. Id 0 starts none.
    anim_run_s run(&inst, c.over ? 1005 : 0, nullptr, 0, 0);
    ASSERT_EQ(inst.has_over_animation(), c.over) << c.name;
    aact_attoff_c a;
    a.att = 4;
    a.fl = c.fl;
    if (!c.program.empty()) a.conditions = std::make_unique<condition_s>(Program(c.program));
    EXPECT_EQ(aact_c::try_fire(a, inst, nullptr), c.fires) << c.name;
    // The return value and the effect are checked together: a blocked action must leave no call
    // behind.
    EXPECT_EQ(inst.calls.size(), c.fires ? 1u : 0u) << c.name;
  }
}

TEST(FrameActionsTest, AttachmentsFadesAndFootstepsReachTheInstance) {
  recording_instance_c inst;
  aact_attoff_c off;
  off.att = 3;
  aact_atton_c on;
  on.att = 5;
  aact_attlabeloff_c hide;
  hide.lbl = 9;
  aact_alpha_c alpha;
  alpha.msh = "hat";
  alpha.dur = 100;
  alpha.tgt = 0.25f;
  aact_dk_c dk;
  dk.msh = "x";
  aact_dks_c dks;
  dks.dur = 7;
  aact_step_c step;
  step.t = 2;
  for (aact_c* a : std::initializer_list<aact_c*>{&off, &on, &hide, &alpha, &dk, &dks, &step})
    a->execute(inst, nullptr);
  // std::to_string prints a float with six decimals, hence 0.250000. The two blanks after "dks"
  // surround its empty mesh name.
  EXPECT_EQ(inst.calls, (std::vector<std::string>{"stop 3", "start 5", "hide 9 f0=0 f1=0", "alpha hat 100 0.250000",
                                                   "dk x 0", "dks  7", "step 2"}));
  // The undo is listed once, and only for an attachment that exists.
  anim_state_s state;
  // The recorder answers false for uid 0, so the action has nothing to undo and must not be
  // listed.
  aact_atton_c missing;  // uid 0
  missing.fl = on.fl = aact_c::kUndoOrMark;
  missing.execute(inst, &state);
  EXPECT_TRUE(state.offHandlers.empty());
  on.execute(inst, &state);
  on.execute(inst, &state);
  // The list holds the address of the action itself, so an action has to outlive the state that
  // lists it.
  EXPECT_EQ(state.offHandlers, (std::vector<aact_off_handler_c*>{&on}));

  inst.calls.clear();
  inst.flags |= model_instance_c::kHidden;  // attachments hidden: no footsteps
  step.execute(inst, nullptr);
  EXPECT_TRUE(inst.calls.empty());
}

// The label's attachments see "soa" in field 1 and bit 0x2 in field 0 only while being
// shown; field 1 is 0 afterwards whatever it held before.
TEST(FrameActionsTest, LabelOnMarksTheInstanceWhileShowing) {
  // Fields 0 and 1 start at 1 and 3. The mark turns field 0 into 1 | 2 = 3 during the call and
  // back into 1 after it. A "soa" of 0 leaves field 1 alone, so 3 stays; a "soa" of 5 is seen as 5
  // and leaves 0, not the former 3.
  const struct {
    uint32_t fl;
    uint16_t soa;
    const char* shown;
    int64_t f0After, f1After;
  } cases[] = {
      {0, 5, "show 4 f0=1 f1=5", 1, 0},
      {aact_c::kUndoOrMark, 0, "show 4 f0=3 f1=3", 1, 3},
      {aact_c::kUndoOrMark, 5, "show 4 f0=3 f1=5", 1, 0},
      {0, 0, "show 4 f0=1 f1=3", 1, 3},
  };
  for (const auto& c : cases) {
    recording_instance_c inst;
    inst.logic_.set(0, 1);
    inst.logic_.set(1, 3);
    aact_attlabelon_c a;
    a.lbl = 4;
    a.fl = c.fl;
    a.soa = c.soa;
    a.execute(inst, nullptr);
    EXPECT_EQ(inst.calls, (std::vector<std::string>{c.shown})) << c.fl << " " << c.soa;
    EXPECT_EQ(inst.logic_.get(0), c.f0After);
    EXPECT_EQ(inst.logic_.get(1), c.f1After);
  }
}

// The render device is global, so the destructor puts the frame time back to 0 and removes the
// seams, or later tests would inherit them.
struct FrameActionRunTest : ::testing::Test {
  FrameActionRunTest() {
    InstallAnimSeams();
    g_renderDevice.frameDt = 0.08f;  // 2 frames at 25 per second
  }
  ~FrameActionRunTest() override {
    g_renderDevice.frameDt = 0;
    RemoveAnimSeams();
  }
};

// An undo is listed once however often its part repeats, and runs when the last pass
// ends; label undo likewise.
TEST_F(FrameActionRunTest, UndoRunsOnceWhenTheRepeatedPartEnds) {
  recording_instance_c inst;
  // The part is 4 frames long and plays three times, with both actions at frame 1. Three passes
  // make 3 * 2 = 6 calls, and the two undos bring the total to the 8 the loop waits for.
  animation_c& anim = GiveAnimation(inst, 1003, Parts({{.fc = 4, .rpt = "3"}}));
  auto& part = static_cast<animation_logical_c&>(*anim.parts[0]);
  auto on = std::make_unique<aact_atton_c>();
  on->att = 8;
  on->fr = 1;
  on->fl = aact_c::kUndoOrMark;
  part.actions.push_back(std::move(on));
  auto label = std::make_unique<aact_attlabelon_c>();
  label->lbl = 2;
  label->fr = 1;
  label->fl = aact_c::kHideAtEnd;
  part.actions.push_back(std::move(label));

  anim_run_s run(&inst, 1003, nullptr, 0, 0);
  int passes = 0;
  // The limit of 20 steps ends the loop even if an undo does not come; the checks after it then
  // fail.
  for (int i = 0; i < 20 && inst.calls.size() < 8; ++i) {
    ++g_renderDevice.frameCounter;
    run.step();
    // A further "start 8" marks a new pass. At that point both handlers must be listed, still only
    // once each, and no undo may have run.
    if (std::count(inst.calls.begin(), inst.calls.end(), "start 8") > passes) {
      ++passes;
      EXPECT_EQ(run.state.offHandlers.size(), 2u);
      EXPECT_EQ(std::count(inst.calls.begin(), inst.calls.end(), "stop 8"), 0);
    }
  }
  EXPECT_EQ(passes, 3);
  ASSERT_EQ(inst.calls.size(), 8u);
  EXPECT_EQ(inst.calls[6], "stop 8");
  EXPECT_EQ(inst.calls[7], "hide 2 f0=0 f1=0");
  EXPECT_TRUE(run.state.offHandlers.empty());

  // A run destroyed before the part ends runs the undo then.
  inst.calls.clear();
  {
    // One step covers 2 frames, enough to pass the actions at frame 1 but not the end at frame 4.
    // Leaving the inner scope then destroys the run in mid-part.
    anim_run_s early(&inst, 1003, nullptr, 0, 0);
    ++g_renderDevice.frameCounter;
    early.step();
    ASSERT_EQ(std::count(inst.calls.begin(), inst.calls.end(), "start 8"), 1);
  }
  EXPECT_EQ(std::count(inst.calls.begin(), inst.calls.end(), "stop 8"), 1);
}

TEST_F(FrameActionRunTest, AnimationActionsStartPartsOrSetThePendingAnimation) {
  recording_instance_c inst;
  GiveAnimation(inst, 1007, Parts({{.uid = 41, .fc = 100}, {.uid = 42, .fc = 100}}));

  aact_animation_c a;
  // A negative id names an animation: -1002 only leaves 1002 pending on the instance and starts no
  // run. It is no part uid either, so refers_to denies it.
  a.aid = -1002;
  a.execute(inst, nullptr);
  EXPECT_EQ(inst.pendingAnimation, 1002);
  EXPECT_TRUE(inst.updateReasons & model_instance_c::kReasonPendingAnimation);
  EXPECT_TRUE(a.refers_to(0) == false && !a.refers_to(1002));

  a.aid = 0;
  a.execute(inst, nullptr);
  a.aid = 99;  // no such part
  a.execute(inst, nullptr);
  EXPECT_TRUE(inst.runningAnimations.empty());

  // A positive id is the uid of a part in the instance's own animation, so the new run belongs to
  // 1007 but begins at part 42.
  a.aid = 42;
  EXPECT_TRUE(a.refers_to(42));
  a.execute(inst, nullptr);
  ASSERT_EQ(inst.runningAnimations.size(), 1u);
  anim_run_s* run = inst.runningAnimations[0];
  EXPECT_EQ(run->animation_id(), 1007u);
  EXPECT_EQ(run->state.part->uid, 42u);
  EXPECT_TRUE(run->state.flags & anim_state_s::kOwned);
  EXPECT_NEAR(run->state.time, 2, 1e-4);  // advanced once already
  // The call destroys the run, so the pointer taken above must not be used after it.
  inst.clear_running_animations();        // the owned run goes with it
}

// A part whose action at its first frame plays that part again (itself, or through a
// cycle of parts) starts a bounded chain of runs instead of recursing until the stack
// runs out; every run it started is owned and goes with the instance.
TEST_F(FrameActionRunTest, AnimationActionsThatPlayTheirOwnPartStayBounded) {
  // The first cycle is a part that plays itself. In the second, part 41 plays 42 and 42 plays 41,
  // so a guard that only compared a part with itself would not stop it.
  for (const std::vector<uint32_t>& cycle : {std::vector<uint32_t>{42}, {41, 42}}) {
    recording_instance_c inst;
    std::vector<std::unique_ptr<animation_part_c>> parts;
    for (size_t i = 0; i < cycle.size(); ++i) {
      PartSpec spec;
      spec.uid = cycle[i];
      spec.fc = 100;
      auto part = models_test::Part(spec);
      auto again = std::make_unique<aact_animation_c>();
      // The index wraps, so the last part of the cycle points back to the first.
      again->aid = static_cast<int32_t>(cycle[(i + 1) % cycle.size()]);
      part->actions.push_back(std::move(again));
      parts.push_back(std::move(part));
    }
    GiveAnimation(inst, 1007, std::move(parts));
    aact_animation_c a;
    a.aid = static_cast<int32_t>(cycle[0]);
    a.execute(inst, nullptr);
    EXPECT_FALSE(inst.runningAnimations.empty()) << cycle.size();
    // 64 is an upper limit, not the expected count; the test accepts any bounded number of runs
    // above zero.
    EXPECT_LE(inst.runningAnimations.size(), 64u) << cycle.size();
    inst.clear_running_animations();
  }
}

TEST_F(FrameActionRunTest, EventActionsQueueGlobalOrPositionedEvents) {
  evmgr_c events;
  recording_instance_c inst;
  inst.placementMatrix();
  inst.placement.setPosition({1, 2, 3});
  aact_gevent_c global;
  global.g = 11;
  aact_gevent_c near;
  near.g = 12;
  // The radius decides the queue: without one the event goes out by id alone, while a radius of 4
  // makes it a positioned event at the instance's place.
  near.r = 4;
  global.execute(inst, nullptr);
  near.execute(inst, nullptr);
  EXPECT_EQ(events.queuedIds(), (std::vector<int32_t>{11}));
  ASSERT_EQ(events.queuedPositioned().size(), 1u);
  const evmgr_c::positioned_s& p = events.queuedPositioned()[0];
  EXPECT_EQ((std::vector<float>{p.x, p.y, p.z, p.radius}), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(p.id, 12);
}

}  // namespace
