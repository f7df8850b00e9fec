#include "models/events/evmgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/anim/frame_actions.h"
#include "models/anim/tests/anim_run_fixture.h"
#include "models/events/evhandler.h"
#include "render/device/render_device.h"

namespace {

using models_test::moving_instance_c;

// What the handlers ran, as "name@instance".
struct Log {
  std::vector<std::string> runs;
  std::vector<const model_instance_c*> instances;
};

// An action that writes its name and instance to the log, then does what it is told.
struct instance_logging_action_c final : aact_c {
  instance_logging_action_c(Log* log, std::string name) : log(log), name(std::move(name)) {}
  void execute(model_instance_c& instance, anim_state_s*) override {
    log->runs.push_back(name);
    log->instances.push_back(&instance);
    if (then) then(instance);
  }
  int32_t type() const override { return 99; }
  Log* log;
  std::string name;
  std::function<void(model_instance_c&)> then;
};

// A game-event handler of id g running one logging action.
std::unique_ptr<evhandler_gevent_c> Handler(int32_t g, Log* log, const std::string& name,
                                            std::function<void(model_instance_c&)> then = {}) {
  auto h = std::make_unique<evhandler_gevent_c>();
  h->g = g;
  auto a = std::make_unique<instance_logging_action_c>(log, name);
  a->then = std::move(then);
  h->actions.push_back(std::move(a));
  return h;
}

void PlaceAt(model_instance_c& inst, float x, float y, float z) {
  inst.placementMatrix();  // settles the placement, so the position stays as set
  inst.placement.setPosition({x, y, z});
}

struct EvmgrTest : ::testing::Test {
  EvmgrTest() { g_renderDevice.frameDt = 0.016f; }
  ~EvmgrTest() override { g_renderDevice.frameDt = 0; }
  evmgr_c events;
};

TEST_F(EvmgrTest, SubscriptionsKeepOneCopyAndGoWithTheirInstance) {
  Log log;
  auto h1 = Handler(7, &log, "h1");
  auto h2 = Handler(7, &log, "h2");
  auto other = Handler(8, &log, "other");
  auto a = std::make_unique<moving_instance_c>();
  moving_instance_c b;
  events.subscribe(a.get(), h1.get());
  events.subscribe(a.get(), h1.get());
  events.subscribe(a.get(), h2.get());
  events.subscribe(&b, h1.get());
  events.subscribe(a.get(), other.get());
  ASSERT_NE(events.subscriptions().find(7), nullptr);
  const evmgr_c::records_t& records = events.subscriptions().find(7)->value;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].handlers.size(), 2u);

  events.fire(7);
  EXPECT_EQ(log.runs, (std::vector<std::string>{"h1", "h2", "h1"}));  // records, then handlers, in order
  events.fire(99);                                                      // nobody listens
  EXPECT_EQ(log.runs.size(), 3u);

  a.reset();  // its records go, and id 8 with them
  EXPECT_EQ(events.subscriptions().find(8), nullptr);
  ASSERT_EQ(events.subscriptions().find(7)->value.size(), 1u);
  EXPECT_EQ(events.subscriptions().find(7)->value[0].instance, &b);
  events.unsubscribeAll(&b);
  EXPECT_EQ(events.subscriptions().count(), 0);
}

TEST_F(EvmgrTest, AnEventRaisedDuringDeliveryWaitsForTheNextFrame) {
  Log log;
  moving_instance_c inst;
  // Handler of 1 raises 2 through a real event action; 2 raises 1 again.
  auto h1 = Handler(1, &log, "one");
  auto raise2 = std::make_unique<aact_gevent_c>();
  raise2->g = 2;
  h1->actions.push_back(std::move(raise2));
  auto h2 = Handler(2, &log, "two", [this](model_instance_c&) { events.queue(1); });
  events.subscribe(&inst, h1.get());
  events.subscribe(&inst, h2.get());
  events.queue(1);
  events.fireQueued();
  EXPECT_EQ(log.runs, (std::vector<std::string>{"one"}));
  EXPECT_EQ(events.queuedIds(), (std::vector<int32_t>{2}));
  events.fireQueued();
  EXPECT_EQ(log.runs, (std::vector<std::string>{"one", "two"}));
  events.fireQueued();
  EXPECT_EQ(log.runs.size(), 3u);

  // Positioned events wait the same way.
  log.runs.clear();
  auto near = Handler(3, &log, "near", [this](model_instance_c&) { events.queuePositioned({0, 0, 0}, 1, 3); });
  events.subscribe(&inst, near.get());
  PlaceAt(inst, 0, 0, 0);
  events.queuePositioned({0, 0, 0}, 1, 3);
  events.fireQueued();
  EXPECT_EQ(std::count(log.runs.begin(), log.runs.end(), "near"), 1);
  EXPECT_EQ(events.queuedPositioned().size(), 1u);
}

TEST_F(EvmgrTest, PositionedEventsReachInstancesWithinTheirRadius) {
  Log log;
  auto h = Handler(5, &log, "h");
  moving_instance_c at5, beyond, above;
  PlaceAt(at5, 13, 4, 0);      // 5 from (10, 0, 0)
  PlaceAt(beyond, 15.01f, 0, 0);
  PlaceAt(above, 10, 0, 5);
  for (model_instance_c* i : {static_cast<model_instance_c*>(&at5), static_cast<model_instance_c*>(&beyond),
                              static_cast<model_instance_c*>(&above)})
    events.subscribe(i, h.get());
  events.fireNear({10, 0, 0, 5, 5});
  EXPECT_EQ(log.instances, (std::vector<const model_instance_c*>{&at5, &above}));
}

TEST_F(EvmgrTest, TimedEntriesCountDownByTheFrameTime) {
  Log log;
  moving_instance_c inst;
  auto h = Handler(4, &log, "late");
  h->d1 = h->d2 = 30;
  evhandler_c* raw = h.get();
  inst.model->handlers.push_back(std::move(h));
  raw->fire(inst, false);  // queued, not run
  ASSERT_EQ(events.timed().size(), 1u);
  EXPECT_EQ(events.timed()[0].delay, 30);
  events.fireQueued();  // 16 ms: 14 left
  EXPECT_TRUE(log.runs.empty());
  events.fireQueued();  // 32 ms
  EXPECT_EQ(log.runs, (std::vector<std::string>{"late"}));
  EXPECT_TRUE(events.timed().empty());

  // A handler no longer held by the instance's model is dropped without running.
  auto stray = Handler(4, &log, "stray");
  events.addTimed(&inst, stray.get(), 10);
  events.fireQueued();
  EXPECT_EQ(log.runs.size(), 1u);
  EXPECT_TRUE(events.timed().empty());

  // d2 0 runs at once whatever d1 says.
  raw->d2 = 0;
  raw->d1 = 500;
  raw->fire(inst, false);
  EXPECT_EQ(log.runs.size(), 2u);
  EXPECT_TRUE(events.timed().empty());
}

TEST_F(EvmgrTest, DestroyingAnInstanceDropsItsTimedEntries) {
  Log log;
  auto doomed = std::make_unique<moving_instance_c>();
  moving_instance_c keeper;
  auto h = Handler(4, &log, "h");
  events.addTimed(doomed.get(), h.get(), 100);
  events.addTimed(&keeper, h.get(), 100);
  doomed.reset();
  events.fireQueued();
  ASSERT_EQ(events.timed().size(), 1u);
  EXPECT_EQ(events.timed()[0].instance.get(), &keeper);
  EXPECT_EQ(events.timed()[0].delay, 84);
}

// Handlers that change the subscriptions or destroy instances while a walk goes over
// them: the walk skips what went away and stays within its copy.
TEST_F(EvmgrTest, HandlersMayChangeSubscriptionsDuringTheWalk) {
  Log log;
  auto first = std::make_unique<moving_instance_c>();
  auto second = std::make_unique<moving_instance_c>();
  auto third = std::make_unique<moving_instance_c>();
  std::vector<std::unique_ptr<evhandler_gevent_c>> late;
  auto unsubscriber = Handler(6, &log, "unsubscribe", [&](model_instance_c&) {
    events.unsubscribeAll(second.get());
    for (int i = 0; i < 40; ++i) {  // enough to move every array
      late.push_back(Handler(6, &log, "late"));
      events.subscribe(third.get(), late.back().get());
    }
  });
  auto plain = Handler(6, &log, "plain");
  auto destroyer = Handler(6, &log, "destroy", [&](model_instance_c&) { third.reset(); });
  events.subscribe(first.get(), unsubscriber.get());
  events.subscribe(second.get(), plain.get());
  events.subscribe(first.get(), destroyer.get());
  events.subscribe(third.get(), plain.get());
  events.fire(6);
  EXPECT_EQ(log.runs, (std::vector<std::string>{"unsubscribe", "destroy"}));
  EXPECT_EQ(events.subscriptions().find(6)->value.size(), 1u);  // first's record alone

  // Without changes the order is the records' and handlers' own.
  log.runs.clear();
  events.unsubscribeAll(first.get());
  events.subscribe(second.get(), plain.get());
  events.subscribe(first.get(), destroyer.get());
  events.fire(6);
  EXPECT_EQ(log.runs, (std::vector<std::string>{"plain", "destroy"}));
}

}  // namespace
