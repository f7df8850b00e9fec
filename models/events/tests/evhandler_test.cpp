/*
 * The tests follow event handlers from their stored folders, through the model that owns them, to
 * the instance that fires them. Handlers built here carry an action that writes a name to a log,
 * so the log shows what ran and in which order. Time and movement advance only by hand: fireQueued
 * counts delays down by the chosen frameDt, and idle_tick compares entity distances with the
 * trigger radii. Managers are declared before the instances that use them, so that instances are
 * destroyed first.
 */
#include "models/events/evhandler.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "models/anim/frame_actions.h"
#include "models/anim/tests/anim_run_fixture.h"
#include "models/events/evmgr.h"
#include "models/instance/model_instance_cl.h"
#include "models/store/tests/code_store.h"
#include "models/update/mi_updater.h"
#include "render/device/render_device.h"
#include "world/location/location.h"

namespace {

using models_test::AddFolder;
using models_test::AddInt;
using models_test::moving_instance_c;
using servlib::storage_folder_c;

// An action that counts its runs in the log under its name.
struct logging_action_c final : aact_c {
  logging_action_c(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  void execute(model_instance_c&, anim_state_s*) override { log->push_back(name); }
  int32_t type() const override { return 99; }
  std::vector<std::string>* log;
  std::string name;
};

// The handler owns the action, but the action only borrows the log, which must still exist
// whenever the handler fires.
template <class H>
std::unique_ptr<H> Logging(std::vector<std::string>* log, const std::string& name) {
  auto h = std::make_unique<H>();
  h->actions.push_back(std::make_unique<logging_action_c>(log, name));
  return h;
}

void AddFloat(storage_folder_c& f, const char* name, float v) {
  auto* item = new servlib::storage_float_c;
  item->name = servlib::string_c(name);
  item->value = v;
  f.add(item);
}

// Handlers come out in folder order: r0 and radius give radius handlers, gone gives a game event
// handler.
TEST(EventHandlerList, ReadsTheRadiusAndGameEventKindsAndSkipsTheRest) {
  storage_folder_c evhs("evhs");
  storage_folder_c* r = AddFolder(evhs, "r0");
  // Of the three action folders, z is dropped without disturbing its neighbours, so e and n end up
  // as actions 0 and 1.
  storage_folder_c* act = AddFolder(*r, "act");
  AddInt(*AddFolder(*act, "e"), "g", 5);
  AddFolder(*act, "z");  // no such action
  AddFolder(*act, "n");
  r->add_uint("d1", 10);
  r->add_uint("d2", 20);
  // The sign must survive loading, because a negative radius turns the handler into a leave
  // trigger.
  AddFloat(*r, "r", -5);
  AddInt(*AddFolder(evhs, "gone"), "g", 7);
  AddFolder(evhs, "x1");     // no such kind
  AddFolder(evhs, "radius");  // the defaults
  AddInt(evhs, "r9", 1);      // not a folder

  std::vector<std::unique_ptr<evhandler_c>> handlers;
  LoadEventHandlers(&evhs, handlers);
  // Five children give three handlers: x1 has an unknown kind and r9 is an integer instead of a
  // folder.
  ASSERT_EQ(handlers.size(), 3u);
  auto* first = dynamic_cast<evhandler_inradius_c*>(handlers[0].get());
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->type_letter(), "r");
  EXPECT_EQ(first->r, -5.0f);
  EXPECT_EQ(first->d1, 10u);
  EXPECT_EQ(first->d2, 20u);
  ASSERT_EQ(first->actions.size(), 2u);
  EXPECT_EQ(first->actions[0]->type(), 8);
  EXPECT_EQ(static_cast<aact_gevent_c&>(*first->actions[0]).g, 5);
  EXPECT_EQ(first->actions[1]->type(), 10);
  auto* second = dynamic_cast<evhandler_gevent_c*>(handlers[1].get());
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->type_letter(), "g");
  EXPECT_EQ(second->g, 7);
  auto* third = dynamic_cast<evhandler_inradius_c*>(handlers[2].get());
  ASSERT_NE(third, nullptr);
  // A folder without values keeps radius 5 and d2 0, and a d2 of 0 means the handler runs without
  // delay.
  EXPECT_EQ(third->r, 5.0f);
  EXPECT_EQ(third->d2, 0u);

  // The model record's "evhs" replaces the list; without it the list is empty.
  model_c m(3);
  // The record gets a clone because evhs itself is a local object of this test.
  storage_folder_c record("m");
  record.add(evhs.clone());
  m.load(record);
  EXPECT_EQ(m.handlers.size(), 3u);
  m.load(storage_folder_c("m"));
  EXPECT_TRUE(m.handlers.empty());
}

TEST(EventHandlerList, InstancesAttachTheHandlersOfTheirModel) {
  // The updater, the event manager and the models outlive inst, which is declared last and drops
  // its subscriptions when it is destroyed.
  mi_updater_c updater;
  evmgr_c events;
  models_test::CodeStore models{20, 21};
  std::vector<std::string> log;
  auto g = Logging<evhandler_gevent_c>(&log, "g");
  g->g = 7;
  auto r = Logging<evhandler_inradius_c>(&log, "r");
  // The raw pointer is taken before the handler moves into the model, so the subscription can be
  // compared with it later.
  evhandler_c* gp = g.get();
  models[20].handlers.push_back(std::move(g));
  models[20].handlers.push_back(std::move(r));

  moving_instance_c inst;
  inst.set_model(20);
  ASSERT_NE(events.subscriptions().find(7), nullptr);
  EXPECT_EQ(events.subscriptions().find(7)->value[0].instance, &inst);
  EXPECT_EQ(events.subscriptions().find(7)->value[0].handlers, std::vector<evhandler_c*>{gp});
  ASSERT_EQ(inst.inradiusHandlers.size(), 1u);
  // State -1 means not yet known, so the first idle visit decides between inside and outside.
  EXPECT_EQ(inst.inradiusHandlers[0].state, -1);
  EXPECT_TRUE(inst.updateReasons & model_instance_c::kReasonInRadius);
  // fire delivers directly, without the queue. The radius handler stays silent because it is
  // attached to the instance and not subscribed to an id.
  events.fire(7);
  EXPECT_EQ(log, std::vector<std::string>{"g"});

  // Another model drops the triggers and subscriptions of the one before.
  inst.set_model(21);
  EXPECT_TRUE(inst.inradiusHandlers.empty());
  EXPECT_FALSE(inst.updateReasons & model_instance_c::kReasonInRadius);
  EXPECT_EQ(events.subscriptions().find(7), nullptr);
}

// ---- delays --------------------------------------------------------------------------------------

struct Delays : ::testing::Test {
  // The frame time is a global, so it is put back to 0 to keep one test from changing the next.
  ~Delays() override { g_renderDevice.frameDt = 0; }
  evmgr_c events;
  moving_instance_c inst;
  std::vector<std::string> log;
};

// A d2 of 0 runs the handler at once even with d1 at 500. With bounds 0 and UINT_MAX each draw
// must still be queued, with a delay from 1 up to INT_MAX, the largest value the signed delay
// field holds.
TEST_F(Delays, TheDelayIsDrawnBetweenTheTwoBoundsEitherWayRound) {
  struct Case {
    uint32_t d1, d2;
    int64_t lo, hi;  // -1: runs at once
  } cases[] = {
      {200, 200, 200, 200}, {0, 0, -1, -1}, {500, 0, -1, -1}, {100, 300, 100, 300},
      {300, 100, 100, 300},  // the bounds the other way round name the same range
      {0, UINT_MAX, 1, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.d1) + ".." + std::to_string(c.d2));
    auto h = Logging<evhandler_gevent_c>(&log, "h");
    h->d1 = c.d1, h->d2 = c.d2;
    int64_t low = INT64_MAX, high = INT64_MIN;
    for (int i = 0; i < 200; ++i) {
      log.clear();
      // Nothing drains the timed list in this test, so it keeps growing and each round compares
      // with its own starting size.
      const size_t before = events.timed().size();
      h->fire(inst, false);
      if (c.lo < 0) {
        EXPECT_EQ(log.size(), 1u);
        EXPECT_EQ(events.timed().size(), before);
        continue;
      }
      ASSERT_EQ(events.timed().size(), before + 1);
      EXPECT_TRUE(log.empty());
      const int64_t d = events.timed().back().delay;
      low = std::min(low, d), high = std::max(high, d);
    }
    if (c.lo >= 0) {
      EXPECT_GE(low, c.lo);
      EXPECT_LE(high, c.hi);
      // Only the cases between 100 and 300 are this wide. With even draws, the chance that 200 of
      // them all miss the lowest 40 ms is about 0.8 to the power 200, so the check does not fail
      // by bad luck.
      if (c.hi - c.lo == 200) {  // the draws spread over the range
        EXPECT_LT(low, c.lo + 40);
        EXPECT_GT(high, c.hi - 40);
      }
    }
    // An immediate firing never waits.
    log.clear();
    // The second argument overrides the delay, so even the case with both bounds at 200 runs here
    // and now.
    h->fire(inst, true);
    EXPECT_EQ(log.size(), 1u);
  }
}

TEST_F(Delays, ADelayOf200MsRunsOnTheFrameThatReachesIt) {
  // The handler has to belong to the model of the instance, since a timed entry whose handler the
  // model does not hold is dropped without running.
  models_test::CodeStore models{30};
  inst.set_model(30);
  auto h = Logging<evhandler_gevent_c>(&log, "late");
  h->d1 = h->d2 = 200;
  evhandler_c* handler = h.get();
  models[30].handlers.push_back(std::move(h));
  handler->fire(inst, false);
  // Each delivery takes off 100 ms: 200 becomes 100, then 0, and an entry that reaches 0 runs in
  // that same frame.
  g_renderDevice.frameDt = 0.1f;
  events.fireQueued();
  EXPECT_TRUE(log.empty());  // 100 ms left
  events.fireQueued();
  EXPECT_EQ(log, std::vector<std::string>{"late"});
  EXPECT_TRUE(events.timed().empty());
}

// ---- radius triggers -----------------------------------------------------------------------------

// An entity of the location that stands where the test puts it.
class standing_entity_c final : public LocationObject {
 public:
  bool isEntity() const override { return true; }
};

// The trigger stands at the origin and entities are placed around it. It keeps plain pointers to
// the handlers, which the fixture owns; as the last member it is destroyed before them.
struct RadiusTriggers : ::testing::Test {
  RadiusTriggers() {
    trigger.set_location(&location);
    trigger.set_position({0, 0, 0});
    trigger.placementMatrix();
  }
  // The trigger leaves the location here, while the location member still exists.
  ~RadiusTriggers() override { trigger.set_location(nullptr); }

  standing_entity_c* entityAt(float x) {
    auto* e = new standing_entity_c;
    e->position = {x, 0, 0};
    location.addObject(e);  // the location owns it
    return e;
  }
  // The radius is set before attaching, so the trigger first sees the handler with its final
  // value.
  evhandler_inradius_c* add(float r, const std::string& name) {
    handlers.push_back(Logging<evhandler_inradius_c>(&log, name));
    handlers.back()->r = r;
    trigger.add_inradius_handler(handlers.back().get());
    return handlers.back().get();
  }
  // The values are -1 for unknown, 0 for outside and 1 for inside. Their order need not be the
  // order of attaching: eight added before three is listed after it.
  std::vector<int32_t> states() const {
    std::vector<int32_t> out;
    for (const auto& e : trigger.inradiusHandlers) out.push_back(e.state);
    return out;
  }
  // One idle visit; the names of the handlers it fired.
  std::vector<std::string> tick() {
    log.clear();
    trigger.idle_tick();
    return log;
  }

  mi_updater_c updater;
  evmgr_c events;
  location_c location;
  std::vector<std::unique_ptr<evhandler_inradius_c>> handlers;
  std::vector<std::string> log;
  model_instance_cl_c trigger;
};

// A positive radius fires on the change to inside. At distance 5 the eight goes from -1 to 1 and
// fires, while the three goes from -1 to 0 silently.
TEST_F(RadiusTriggers, AnEntityAtFiveIsInsideTheEightOnlyAndMovingInEntersTheThree) {
  add(8, "eight");
  add(3, "three");
  standing_entity_c* e = entityAt(5);
  EXPECT_EQ(tick(), std::vector<std::string>{"eight"});
  EXPECT_EQ(states(), (std::vector<int32_t>{0, 1}));  // three, eight
  EXPECT_TRUE(tick().empty());                        // nothing changed
  // At distance 2 the three goes from 0 to 1 and fires; the eight was already at 1.
  e->position = {2, 0, 0};
  EXPECT_EQ(tick(), std::vector<std::string>{"three"});
  EXPECT_EQ(states(), (std::vector<int32_t>{1, 1}));
  // The boundary counts as inside, so distance 8 keeps the eight at 1. The three falls back to 0,
  // which a positive radius does not report.
  e->position = {0, 0, 8};  // on the boundary: still inside the eight
  EXPECT_TRUE(tick().empty());
  EXPECT_EQ(states(), (std::vector<int32_t>{0, 1}));
  // Re-attaching a handler sets its state back to unknown: it fires again.
  trigger.add_inradius_handler(handlers[0].get());
  EXPECT_EQ(tick(), std::vector<std::string>{"eight"});
}

// A negative radius uses its size as the range, here 5, and fires on the change to outside.
TEST_F(RadiusTriggers, ALeaveTriggerFiresWhenTheLastEntityWithinItsRadiusMovesAway) {
  add(-5, "leave");
  EXPECT_EQ(tick(), std::vector<std::string>{"leave"});  // unknown to outside counts
  standing_entity_c* a = entityAt(4);
  EXPECT_TRUE(tick().empty());  // arriving does not fire
  standing_entity_c* b = entityAt(3);
  // With a at 10 and b at 3 the state stays 1, because one entity in range is enough to hold it.
  a->position = {10, 0, 0};
  EXPECT_TRUE(tick().empty());  // one is still within 5
  // Moving along y to distance 6 empties the range, so the state goes from 1 to 0 and the trigger
  // fires once.
  b->position = {0, 6, 0};
  EXPECT_EQ(tick(), std::vector<std::string>{"leave"});
  EXPECT_TRUE(tick().empty());
  EXPECT_EQ(states(), std::vector<int32_t>{0});
}

}  // namespace
