#include "core/timer/timer_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records its callbacks into a shared log as "<name>:<id>" and "<name>~<id>" (record
// destroyed); an optional action runs inside on_timer.
class Sub : public servlib::timer_subscriber_c {
 public:
  Sub(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void on_timer(int id) override {
    log_.push_back(name_ + ":" + std::to_string(id));
    if (action) action(id);
  }
  void on_timer_destroyed(servlib::timer_record_s* r) override {
    log_.push_back(name_ + "~" + std::to_string(r->id));
  }
  std::function<void(int)> action;

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

using Log = std::vector<std::string>;

TEST(TimerManager, FiresBelowZeroInExpiryOrder) {
  Log log;
  servlib::timer_manager_c tm;
  Sub a("a", log), b("b", log);
  tm.set(&a, 1, 1.0);
  tm.set(&b, 2, 0.5);
  tm.set(&a, 3, 2.0);
  EXPECT_TRUE(tm.is_set(&a, 1));
  EXPECT_FALSE(tm.is_set(&b, 1));

  tm.update(0.5);  // b:2 reaches exactly zero: not yet
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(tm.is_set(&b, 2));

  tm.update(0.5);  // a:1 at exactly zero, b:2 below
  EXPECT_EQ(log, (Log{"b:2"}));
  EXPECT_FALSE(tm.is_set(&b, 2));

  tm.update(1.5);  // a:1 and a:3 together
  EXPECT_EQ(log, (Log{"b:2", "a:1", "a:3"}));
  EXPECT_EQ(tm.active_count(), 0u);
  EXPECT_EQ(a.first_timer(), nullptr);
}

TEST(TimerManager, CancelDestroysTheFirstMatchOnly) {
  Log log;
  servlib::timer_manager_c tm;
  Sub a("a", log), b("b", log);
  tm.set(&a, 1, 1.0);
  tm.set(&a, 1, 5.0);
  tm.set(&b, 1, 1.0);

  tm.cancel(&a, 7);  // unknown id
  tm.cancel(&b, 2);
  tm.cancel(nullptr, 1);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(tm.active_count(), 3u);

  tm.cancel(&a, 1);  // the first one, with its hook
  EXPECT_EQ(log, (Log{"a~1"}));
  EXPECT_TRUE(tm.is_set(&a, 1));
  tm.update(2.0);  // the one of 5.0 is left
  EXPECT_EQ(log, (Log{"a~1", "b:1"}));
  EXPECT_TRUE(tm.is_set(&a, 1));
}

TEST(TimerManager, CallbacksSetAndCancelTimers) {
  Log log;
  servlib::timer_manager_c tm;
  Sub a("a", log), b("b", log);
  // a re-arms itself and cancels b's other timer.
  a.action = [&](int id) {
    if (id == 1) {
      tm.set(&a, 1, 1.0);
      tm.cancel(&b, 9);
    }
  };
  tm.set(&a, 1, 0.5);
  tm.set(&b, 9, 10.0);
  tm.update(1.0);
  EXPECT_EQ(log, (Log{"a:1", "b~9"}));
  EXPECT_TRUE(tm.is_set(&a, 1));  // the new one, not fired in the same update
  EXPECT_FALSE(tm.is_set(&b, 9));
  tm.update(1.5);
  EXPECT_EQ(log, (Log{"a:1", "b~9", "a:1"}));
}

TEST(TimerManager, DestroyedSubscribersAreNeverCalled) {
  Log log;
  servlib::timer_manager_c tm;
  auto gone = std::make_unique<Sub>("g", log);
  Sub keep("k", log);
  tm.set(gone.get(), 1, 1.0);
  tm.set(gone.get(), 2, 0.1);
  tm.set(&keep, 3, 5.0);
  gone.reset();  // its records are orphaned, swept by the next update
  EXPECT_EQ(tm.active_count(), 3u);
  tm.update(2.0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(tm.active_count(), 1u);

  // A subscriber destroyed by an earlier callback of the same update is skipped.
  auto victim = std::make_unique<Sub>("v", log);
  keep.action = [&](int) { victim.reset(); };
  tm.set(victim.get(), 4, 0.5);  // runs out after keep:3 below (later in the array)
  tm.update(6.0);
  EXPECT_EQ(log, (Log{"k:3"}));
  EXPECT_EQ(tm.active_count(), 0u);
}

TEST(TimerManager, DestructionOfTheManagerReleasesEveryRecord) {
  Log log;
  Sub a("a", log);
  {
    servlib::timer_manager_c tm(4, 4);
    for (int i = 0; i < 40; ++i) tm.set(&a, i, 1.0 + i);  // grows past the first capacity
    tm.update(2.5);  // 0 and 1 fire
    EXPECT_EQ(tm.active_count(), 38u);
  }
  EXPECT_EQ(log.size(), 2u + 38u);
  EXPECT_EQ(log[2].substr(0, 2), "a~");
  EXPECT_EQ(a.first_timer(), nullptr);
}

}  // namespace
