/*
 * Checks the updater, the camera shaker and the random source by what they leave behind. Most
 * updater tests use instances that write their id into a shared log, so one comparison covers both
 * who was visited and in which order; sliceEnd is set by hand where a pass has to start at a given
 * index. The shaker tests turn a forward and an up vector and measure the angles, and the last
 * test swaps the clock to pin the seed.
 */
#include "models/update/mi_updater.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "core/math/random.h"
#include "models/instance/model_instance.h"
#include "models/instance/model_instance_cl.h"
#include "models/update/camshaker.h"
#include "world/location/location.h"
#include "platform/clock.h"
#include "platform/tests/scoped_restore.h"

namespace {

// The updater only compares location pointers, so made-up addresses are enough here. They must not
// be dereferenced.
location_c* const kHere = reinterpret_cast<location_c*>(0x1000);
location_c* const kThere = reinterpret_cast<location_c*>(0x2000);

// An instance that records its visits in a shared log and may run a hook on update.
class visit_instance_c final : public model_instance_c {
 public:
  visit_instance_c(int id, std::vector<int>& log, location_c* where = kHere)
      : id(id), log(log), where(where) {
    updateReasons = kReasonEntity;
  }
  location_c* location() override { return where; }
  location_c* set_location(location_c* l) override {
    location_c* before = where;
    where = l;
    return before;
  }
  void update() override {
    log.push_back(id);
    // The id is logged before the hook runs, so an update that destroys others still counts as a
    // visit.
    if (onUpdate) onUpdate();
  }
  void idle_tick() override { log.push_back(id); }

  int id;
  std::vector<int>& log;
  location_c* where;
  std::function<void()> onUpdate;
};

struct UpdaterFixture : ::testing::Test {
  UpdaterFixture() { updater.setCurrentLocation(kHere); }
  // Ids run from 0 in the order of adding, so an id is also the instance's first position in the
  // list or array. The caller owns the instances, while the updater holds plain pointers.
  std::vector<std::unique_ptr<visit_instance_c>> make(int n, bool idle) {
    std::vector<std::unique_ptr<visit_instance_c>> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(std::make_unique<visit_instance_c>(i, log));
      if (idle) updater.idle_add(out.back().get());
      else updater.add(out.back().get());
    }
    return out;
  }
  mi_updater_c updater;
  std::vector<int> log;
};

TEST_F(UpdaterFixture, IdleSliceFollowsTheFrameTime) {
  struct Case {
    int n;
    float seconds;
    std::vector<int> visits;
  };
  // The second case works out as 1000 · 3 / 273, about 11, cut to 3; the last as 0.1 · 10 / 273,
  // about 0.004, rounded to 0 and raised to 1.
  const Case cases[] = {
      {10, 0.0273f, {0}},      // one of ten at 27.3 ms
      {3, 1.0f, {0, 1, 2}},    // clamped to all three
      {0, 0.016f, {}},         // nothing to visit
      {10, 0.0001f, {0}},      // at least one
  };
  for (const Case& c : cases) {
    // A new updater per case starts with sliceEnd at -1, so its first slice begins at index 0. The
    // instances are declared after it and therefore die before it.
    mi_updater_c u;
    u.setCurrentLocation(kHere);
    std::vector<int> visits;
    std::vector<std::unique_ptr<visit_instance_c>> insts;
    for (int i = 0; i < c.n; ++i) {
      insts.push_back(std::make_unique<visit_instance_c>(i, visits));
      u.idle_add(insts.back().get());
    }
    u.update(c.seconds);
    EXPECT_EQ(visits, c.visits) << c.n << " at " << c.seconds;
  }
  EXPECT_EQ(mi_updater_c::idleSlice(0.0273f, 10), 1);
  EXPECT_EQ(mi_updater_c::idleSlice(1.0f, 3), 3);
}

TEST_F(UpdaterFixture, IdleSliceWrapsAroundAndContinues) {
  auto insts = make(10, true);
  // Pretends the previous pass stopped at 8: 8 + 4 = 12 is past the end and wraps to 2, where the
  // second pass goes on.
  updater.sliceEnd = 8;
  const float dt = 4 * 0.0273f;  // k = 4
  ASSERT_EQ(mi_updater_c::idleSlice(dt, 10), 4);
  updater.update(dt);
  EXPECT_EQ(log, (std::vector<int>{8, 9, 0, 1}));
  EXPECT_EQ(updater.sliceStart, 8);
  EXPECT_EQ(updater.sliceEnd, 2);
  log.clear();
  updater.update(dt);
  EXPECT_EQ(log, (std::vector<int>{2, 3, 4, 5}));
}

TEST_F(UpdaterFixture, ActiveListKeepsOrderAndDropsOtherLocations) {
  auto insts = make(3, false);
  visit_instance_c stranger(9, log, kThere);
  updater.add(&stranger);  // refused
  EXPECT_FALSE(stranger.in_active_list());
  updater.update(0.016f);
  EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
  // The field is changed behind the updater's back, so it is the next walk that notices the
  // foreign location and unlinks the instance without updating it.
  insts[1]->where = kThere;  // moved away while listed
  log.clear();
  updater.update(0.016f);
  EXPECT_EQ(log, (std::vector<int>{0, 2}));
  EXPECT_FALSE(insts[1]->in_active_list());

  updater.beginLoading();
  // The location fits again, so only the loading depth can be the cause of the two refusals below.
  insts[1]->where = kHere;
  updater.add(insts[1].get());  // refused while loading
  EXPECT_FALSE(insts[1]->in_active_list());
  updater.idle_add(insts[1].get());
  EXPECT_TRUE(updater.idle().empty());
}

TEST_F(UpdaterFixture, UpdateThatDestroysOthersIsNeverFollowed) {
  // While 0 updates, the cursor already points at 1; destroying 1 moves it on to 2. While 2
  // updates, destroying 3 leaves the cursor null and the walk ends.
  auto insts = make(4, false);
  // 0 destroys 1, the next one; 2 destroys 3 and itself survives.
  insts[0]->onUpdate = [&] { insts[1].reset(); };
  insts[2]->onUpdate = [&] { insts[3].reset(); };
  updater.update(0.016f);
  EXPECT_EQ(log, (std::vector<int>{0, 2}));
  log.clear();
  updater.update(0.016f);
  EXPECT_EQ(log, (std::vector<int>{0, 2}));
}

TEST_F(UpdaterFixture, IdleTickThatRemovesOthersKeepsTheSliceSafe) {
  auto insts = make(4, true);
  struct remover_c final : model_instance_c {
    location_c* location() override { return kHere; }
    location_c* set_location(location_c*) override { return kHere; }
    // Destroys four idle entries from inside the slice. Each removal must leave its slot in place,
    // since the slice goes on by index.
    void idle_tick() override { victims.clear(); }
    std::vector<std::unique_ptr<visit_instance_c>> victims;
  };
  remover_c remover;
  updater.idle_add(&remover);  // index 4: idles 0..3 go with it
  for (auto& i : insts) remover.victims.push_back(std::move(i));
  // One second over 5 entries covers all 5, and 4 + 5 wraps back to 4. Start equals end, which
  // must mean a full round and not an empty one.
  updater.sliceEnd = 4;
  updater.update(1.0f);  // visits 4, then 0..3, which are gone by then
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(updater.idle().size(), 1u);
  // The compaction moves the remover down one slot at a time, from index 4 to 0, as it swaps out
  // the four holes.
  EXPECT_EQ(updater.idle()[0], &remover);
}

TEST_F(UpdaterFixture, BaseInstanceLeavesTheListWhenNothingIsLeftToDo) {
  // Keeps the base class's update and idle_tick, which are what this test exercises; only the
  // location methods are filled in.
  struct plain_c final : model_instance_c {
    location_c* location() override { return kHere; }
    location_c* set_location(location_c*) override { return kHere; }
  };
  plain_c inst;
  inst.updateReasons = 0;
  // Joining does not look at the reasons; the instance's own update finds that none is left and
  // takes it off the list.
  updater.add(&inst);
  ASSERT_TRUE(inst.in_active_list());
  updater.update(0.016f);
  EXPECT_FALSE(inst.in_active_list());
  inst.updateReasons = model_instance_c::kReasonInRadius;
  inst.register_idle();
  EXPECT_EQ(updater.idle().size(), 1u);
  inst.updateReasons = 0;
  // 16 ms over one entry rounds to 0, but at least one entry is visited, so the tick is sure to
  // run.
  updater.update(0.016f);  // its idle tick finds no high reason
  EXPECT_TRUE(updater.idle().empty());
}

// The world reaches the updater through its interface: location objects that are model
// instances join and leave the list and the array, other objects are ignored.
TEST_F(UpdaterFixture, WorldInterfaceDrivesLocationModels) {
  // Calls through modelUpdater() must land in the fixture's updater, whose state is checked below.
  auto updaterBack = test_support::Install(setModelUpdater, &updater);
  location_c here;  // a real one: an object that joins reads the location's light stamp
  updater.setCurrentLocation(&here);
  {
    model_instance_cl_c inst;
    LocationObject other;  // not a model instance
    // One reason for each side, so that attaching puts the instance into the active list and the
    // idle array together.
    inst.updateReasons = model_instance_c::kReasonEntity | model_instance_c::kReasonInRadius;

    LocationObject& object = inst;
    object.firstAttach(here);
    EXPECT_EQ(object.owningLocation(), &here);
    EXPECT_TRUE(inst.in_active_list());
    EXPECT_EQ(updater.idle().size(), 1u);

    modelUpdater().removeActive(object);
    modelUpdater().removeIdle(object);
    modelUpdater().addActive(other);
    modelUpdater().addIdle(other);
    EXPECT_FALSE(inst.in_active_list());
    EXPECT_TRUE(updater.idle().empty());
    EXPECT_EQ(updater.activeHead(), nullptr);

    // The world's own rule reads the fields the layer keeps in step.
    registerForUpdate(object);
    // The low half of the reasons appears as runningAnimations, and the high half, shifted down by
    // 16, as idleWork.
    EXPECT_EQ(object.runningAnimations, model_instance_c::kReasonEntity);
    EXPECT_EQ(object.idleWork, model_instance_c::kReasonInRadius >> 16);
    EXPECT_TRUE(inst.in_active_list());
    EXPECT_EQ(updater.idle().size(), 1u);

    modelUpdater().beginLoading();
    // Leaving works at any loading depth, but joining does not, so the instance ends up in neither
    // container.
    object.firstDetach(here);
    object.firstAttach(here);  // refused while a location loads
    EXPECT_FALSE(inst.in_active_list());
    EXPECT_TRUE(updater.idle().empty());
    modelUpdater().endLoading();
    EXPECT_EQ(updater.loadingDepth(), 0);

    inst.registerForUpdate(here);
    ASSERT_TRUE(inst.in_active_list());
    inst.flags |= model_instance_c::kNeverActive;  // the location sees the flag too
    inst.syncLocationFields();
    EXPECT_NE(object.flags & kObjectNoActiveUpdate, 0u);
    inst.flags &= ~model_instance_c::kNeverActive;
  }  // destroyed while listed: it leaves both
  EXPECT_EQ(updater.activeHead(), nullptr);
  EXPECT_TRUE(updater.idle().empty());
  updater.update();  // with the device's frame time: nothing left to visit
}

// ---- camera shaker ----------------------------------------------------------------------

struct test_shaker_c final : shaker_c {
  uint32_t sample(Vect3f& angles, Quat4f& slot) override {
    // The angles are a running sum over all sources, so a source adds to them and must not
    // overwrite them.
    angles = angles + add;
    ++samples;
    if (quaternion) slot = *quaternion;
    return (finished ? kFinished : 0) | (quaternion ? kQuaternion : 0);
  }
  Vect3f add{0, 0, 0};
  bool finished = false;
  const Quat4f* quaternion = nullptr;
  int samples = 0;
};

float Angle(const Vect3f& a, const Vect3f& b) {
  // Rounding can push the cosine of near-parallel vectors just past 1, where acos would give NaN.
  return std::acos(std::clamp(a.dot(b) / (a.length() * b.length()), -1.0f, 1.0f));
}

TEST(CamShaker, SumsSourcesAndDropsFinishedOrDeadOnes) {
  camshaker_c shaker;
  const Vect3f f0{0, 1, 0}, u0{0, 0, 1};
  Vect3f f = f0, u = u0;
  // Without links no rotation is applied at all, so the vectors can be compared exactly.
  shaker.apply(f, u);
  EXPECT_EQ(f, f0);
  EXPECT_EQ(u, u0);

  test_shaker_c a, b;
  a.add = b.add = {0.1f, 0, 0};
  shaker.add(&a);
  shaker.add(&b);
  shaker.add(&a);  // one link each
  EXPECT_EQ(shaker.linkCount(), 2);
  shaker.apply(f, u);
  EXPECT_NEAR(Angle(f, f0), 0.2f, 1e-5);
  EXPECT_NEAR(f.dot(u0), 0.0f, 1e-6);  // turned about up
  EXPECT_EQ(u, u0);

  // The link goes after the sample has been added, so this frame still turns by 0.1 + 0.1 and the
  // next only by 0.1.
  b.finished = true;
  f = f0;
  shaker.apply(f, u);
  EXPECT_NEAR(Angle(f, f0), 0.2f, 1e-5);  // its last frame still counts
  EXPECT_EQ(shaker.linkCount(), 1);
  f = f0;
  shaker.apply(f, u);
  EXPECT_NEAR(Angle(f, f0), 0.1f, 1e-5);
  EXPECT_EQ(b.samples, 2);

  {
    test_shaker_c gone;
    shaker.add(&gone);
    EXPECT_EQ(shaker.linkCount(), 2);
  }
  // The dead source's link stays counted until an apply finds it null and drops it.
  shaker.apply(f, u);
  EXPECT_EQ(shaker.linkCount(), 1);
}

TEST(CamShaker, PitchRollAndStoredRotations) {
  camshaker_c shaker;
  const Vect3f f0{0, 1, 0}, u0{0, 0, 1};
  const Quat4f quarter = Quat4f::fromAxisAngle({0, 0, 1}, 1.5707964f);
  struct Case {
    Vect3f angles;
    const Quat4f* q;
    float forwardTurn, upTurn;
  };
  // Pitch turns both vectors, roll turns only up, and the stored quarter turn about up moves only
  // forward.
  const Case cases[] = {{{0, 0.3f, 0}, nullptr, 0.3f, 0.3f},
                        {{0, 0, 0.3f}, nullptr, 0.0f, 0.3f},
                        {{0, 0, 0}, &quarter, 1.5707964f, 0.0f}};
  for (const Case& c : cases) {
    test_shaker_c s;
    s.add = c.angles;
    s.quaternion = c.q;
    // One apply empties the shaker again, so no case leaks into the next.
    s.finished = true;
    shaker.add(&s);
    Vect3f f = f0, u = u0;
    shaker.apply(f, u);
    EXPECT_NEAR(Angle(f, f0), c.forwardTurn, 1e-5);
    EXPECT_NEAR(Angle(u, u0), c.upTurn, 1e-5);
    EXPECT_NEAR(f.dot(u), 0.0f, 1e-5);
    EXPECT_FALSE(shaker.active());
  }
}

TEST(Randomer, SeededFromThePerformanceCounterAndDrawnInPlace) {
  plat::FakeClock clock;
  // Bit 32 is set so that the cut to 32 bits shows in the seed.
  clock.setMicros(0x1'2345'6789ll);
  plat::ClockSource* before = plat::setClockSource(&clock);
  randomer_c r;
  plat::setClockSource(before);
  EXPECT_EQ(randomer_c::instance(), &r);
  EXPECT_EQ(r.state, 0x2345'6789u);  // the counter's low 32 bits
  r.state = 7;
  RandomBelow(&r.state, 10);
  // One draw advances the state by a single multiply-and-add step modulo 2^32, written back
  // through the pointer.
  EXPECT_EQ(r.state, 7u * 1664525u + 1013904223u);
}

}  // namespace
