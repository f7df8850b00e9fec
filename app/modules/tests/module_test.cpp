/*
 * Checks module starts, stops and notices by comparing g_moduleCalls with the exact call sequence
 * expected. The Modules fixture owns the list, so modules made in a test join it and leave before
 * it is destroyed. The shutting-down flag is process-wide and is therefore reset before and after
 * each test.
 */
#include "app/modules/module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_moduleCalls;

class test_module : public basemodule_c {
 public:
  test_module(int id, std::string name, bool start_ok = true)
      : basemodule_c(id), name_(std::move(name)), start_ok_(start_ok) {}
  // Stops here rather than in the base, while stop() and name_ still exist; nothing happens if the
  // module is not started.
  ~test_module() override { module_stop(this); }
  bool start() override {
    g_moduleCalls.push_back(name_ + ".start");
    return start_ok_;
  }
  void stop() override { g_moduleCalls.push_back(name_ + ".stop"); }
  void module_started(basemodule_c* m) override {
    // The cast holds because every module on the list in these tests is a test_module.
    g_moduleCalls.push_back(name_ + ".started(" + static_cast<test_module*>(m)->name_ + ")");
  }
  void module_stopped(basemodule_c* m) override {
    g_moduleCalls.push_back(name_ + ".stopped(" + static_cast<test_module*>(m)->name_ + ")");
  }
  std::string name_;
  bool start_ok_;
};

class Modules : public testing::Test {
 protected:
  void SetUp() override {
    // Modules still started at the end of an earlier test log their stop while being destroyed,
    // after its last check.
    g_moduleCalls.clear();
    set_app_shutting_down(false);
  }
  void TearDown() override { set_app_shutting_down(false); }
  basemodule_list_c list_;
};

TEST_F(Modules, StartCallsStartThenTellsEveryModuleInListOrder) {
  test_module a(0, "a"), b(1, "b"), c(3, "c");
  EXPECT_EQ(list_.head(), &a);
  EXPECT_EQ(list_.tail(), &c);
  EXPECT_TRUE(basemodule_c::module_start(&b));
  EXPECT_TRUE(b.started());
  EXPECT_EQ(g_moduleCalls, (std::vector<std::string>{"b.start", "a.started(b)", "b.started(b)", "c.started(b)"}));

  g_moduleCalls.clear();
  EXPECT_TRUE(basemodule_c::module_start(&b));  // already started: nothing happens
  EXPECT_TRUE(g_moduleCalls.empty());

  basemodule_c::module_stop(&b);
  EXPECT_FALSE(b.started());
  EXPECT_EQ(g_moduleCalls, (std::vector<std::string>{"b.stop", "a.stopped(b)", "b.stopped(b)", "c.stopped(b)"}));
  g_moduleCalls.clear();
  basemodule_c::module_stop(&b);  // not started: nothing
  EXPECT_TRUE(g_moduleCalls.empty());
}

TEST_F(Modules, AFailingStartLeavesTheModuleStoppedAndTellsNobody) {
  test_module a(0, "a"), b(5, "b", false);
  EXPECT_FALSE(basemodule_c::module_start(&b));
  EXPECT_FALSE(b.started());
  EXPECT_EQ(g_moduleCalls, std::vector<std::string>{"b.start"});
}

TEST_F(Modules, StartedFromAStartNoticeNestsItsOwnNotices) {
  // The render window starts itself when it hears that module 1 started.
  struct follower : test_module {
    using test_module::test_module;
    void module_started(basemodule_c* m) override {
      test_module::module_started(m);
      // The notice of r's own start carries id 0, so it does not lead to another start.
      if (m->id() == 1) module_start(this);
    }
  };
  follower r(0, "r");
  test_module ui(1, "ui");
  EXPECT_TRUE(basemodule_c::module_start(&ui));
  EXPECT_TRUE(r.started());
  // The nested start makes its whole announcement inside r's notice, so ui hears of r before it
  // hears of itself.
  EXPECT_EQ(g_moduleCalls, (std::vector<std::string>{"ui.start", "r.started(ui)", "r.start", "r.started(r)", "ui.started(r)",
                                             "ui.started(ui)"}));
}

TEST_F(Modules, NothingStartsOrStopsWhileShuttingDown) {
  test_module a(0, "a"), b(1, "b");
  ASSERT_TRUE(basemodule_c::module_start(&a));
  g_moduleCalls.clear();
  // Stays set while a is destroyed, so the module_stop in its destructor does nothing either.
  set_app_shutting_down(true);
  EXPECT_FALSE(basemodule_c::module_start(&b));
  basemodule_c::module_stop(&a);
  EXPECT_TRUE(a.started());
  EXPECT_FALSE(b.started());
  EXPECT_TRUE(g_moduleCalls.empty());
}

TEST_F(Modules, DestructionUnlinksFromAnyPosition) {
  auto* a = new test_module(0, "a");
  auto* b = new test_module(1, "b");
  auto* c = new test_module(2, "c");
  // The middle module goes first, then the head, then the only one left, which takes unlink
  // through each of its branches.
  delete b;
  EXPECT_EQ(a->next(), c);
  EXPECT_EQ(c->prev(), a);
  delete a;
  EXPECT_EQ(list_.head(), c);
  delete c;
  EXPECT_EQ(list_.head(), nullptr);
  EXPECT_EQ(list_.tail(), nullptr);
}

TEST_F(Modules, AStartedModuleStopsWhenDestroyedAndTellsTheOthers) {
  test_module a(0, "a");
  {
    test_module b(1, "b");
    ASSERT_TRUE(basemodule_c::module_start(&b));
    g_moduleCalls.clear();
  }
  // b is still linked while its destructor stops it, so it hears its own notice too.
  EXPECT_EQ(g_moduleCalls, (std::vector<std::string>{"b.stop", "a.stopped(b)", "b.stopped(b)"}));
}

}  // namespace
