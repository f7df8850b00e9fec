/*
 * Checks the global list of device-lost notifiers through the order in which their callbacks write
 * to a shared log. Notifiers are created and destroyed in chosen orders, and after each change a
 * walk must reach exactly those still alive, newest first. Because the list is shared by the whole
 * process, each notifier must be gone before its test ends.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/device/device_lost.h"

namespace {

class Named final : public DeviceLostNotifier {
 public:
  Named(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  void onLost() override { log_.push_back(name_ + " lost"); }
  void onReset() override { log_.push_back(name_ + " reset"); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

// The log is declared before the probe, so it outlives it; the probe leaves the list when the
// function returns.
std::vector<std::string> walk() {
  std::vector<std::string> log;
  Named probe(log, "probe");  // newest: it comes first
  DeviceLostNotifier::notifyLost();
  DeviceLostNotifier::notifyReset();
  return log;
}

TEST(DeviceLostNotifier, ListRunsNewestFirstAndSurvivesRemovals) {
  ASSERT_EQ(DeviceLostNotifier::head(), nullptr);
  std::vector<std::string> log;
  {
    auto a = std::make_unique<Named>(log, "a");
    auto b = std::make_unique<Named>(log, "b");
    auto c = std::make_unique<Named>(log, "c");
    EXPECT_EQ(DeviceLostNotifier::head(), c.get());
    EXPECT_EQ(c->nextNotifier(), b.get());
    EXPECT_EQ(b->prevNotifier(), c.get());

    // Both walks start at the head: the reset order is not the reverse of the lost order.
    DeviceLostNotifier::notifyLost();
    DeviceLostNotifier::notifyReset();
    EXPECT_EQ(log, (std::vector<std::string>{"c lost", "b lost", "a lost", "c reset", "b reset",
                                             "a reset"}));

    struct Case {
      const char* what;
      // Points at the owning pointer, so the loop can destroy the notifier itself and thereby
      // unlink it.
      std::unique_ptr<Named>* remove;
      std::vector<std::string> left;
    };
    // Middle, then head, then tail: what is left still walks in order.
    Case cases[] = {{"middle", &b, {"c", "a"}}, {"head", &c, {"a"}}, {"last", &a, {}}};
    for (Case& k : cases) {
      SCOPED_TRACE(k.what);
      k.remove->reset();
      log.clear();
      DeviceLostNotifier::notifyLost();
      std::vector<std::string> expected;
      for (const std::string& n : k.left) expected.push_back(n + " lost");
      EXPECT_EQ(log, expected);
    }
  }
  EXPECT_EQ(DeviceLostNotifier::head(), nullptr);
  EXPECT_EQ(walk(), (std::vector<std::string>{"probe lost", "probe reset"}));
  EXPECT_EQ(DeviceLostNotifier::head(), nullptr);
}

// A notifier may take itself out of the list from its own callback.
TEST(DeviceLostNotifier, ANotifierMayUnlinkItselfDuringTheWalk) {
  std::vector<std::string> log;
  struct SelfRemoving final : DeviceLostNotifier {
    std::unique_ptr<SelfRemoving>* owner = nullptr;
    std::vector<std::string>* log = nullptr;
    void onLost() override {
      log->push_back("self");
      // Destroys this object inside its own callback, so no member may be touched afterwards.
      // unique_ptr clears itself before deleting, so self is empty at the end of the test.
      owner->reset();
    }
    void onReset() override {}
  };
  Named older(log, "older");
  auto self = std::make_unique<SelfRemoving>();
  self->owner = &self;
  self->log = &log;
  Named newer(log, "newer");
  DeviceLostNotifier::notifyLost();
  EXPECT_EQ(log, (std::vector<std::string>{"newer lost", "self", "older lost"}));
  EXPECT_EQ(newer.nextNotifier(), &older);
  EXPECT_EQ(older.prevNotifier(), &newer);
}

}  // namespace
