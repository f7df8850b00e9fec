// The library's pools exist for the whole program, and the node classes and their enum
// descriptions are registered once, as start-up does.
#include <gtest/gtest.h>

#include "core/memory/pools.h"
#include "hints/conditions.h"
#include "hints/templates.h"

namespace {
class HintsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    servlib::initialize();
    registerLexemClasses();
    registerHintEnums();
  }
  void TearDown() override { servlib::shutdown(); }
};
const testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new HintsEnvironment);
}  // namespace
