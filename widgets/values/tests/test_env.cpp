// Any consistency report of the serialization library fails the test; the pooled strings
// (behind the path helpers and the settings tree) exist for the whole run.
#include <gtest/gtest.h>

#include "core/memory/pools.h"
#include "refl/Assert.h"

namespace {

class FailOnReport : public ::testing::Environment {
 public:
  void SetUp() override {
    servlib::initialize();
    refl::setAssertionHandler([](const refl::AssertReport& r) {
      ADD_FAILURE() << "unexpected report in " << r.function << ": " << r.condition;
      return refl::AssertAnswer::Continue;
    });
  }
  void TearDown() override {
    refl::setAssertionHandler(nullptr);
    servlib::shutdown();
  }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new FailOnReport);

}  // namespace
