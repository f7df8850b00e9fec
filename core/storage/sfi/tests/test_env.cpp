// The library pools exist for the whole run; any consistency report of the
// serialization library that a test does not expect fails it.
#include <gtest/gtest.h>

#include "core/memory/pools.h"
#include "refl/Assert.h"

namespace {

class Env : public ::testing::Environment {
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

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

}  // namespace
