// The library's pools set up once for a whole test program and shut down at its end, for
// tests of code that allocates from them. Including this header registers them.
#pragma once
#include <gtest/gtest.h>

#include "core/memory/pools.h"

namespace pools_test {

class PoolsEnv : public ::testing::Environment {
 public:
  void SetUp() override { servlib::initialize(); }
  void TearDown() override { servlib::shutdown(); }
};
// Registered once for the whole test program.
inline const ::testing::Environment* const g_poolsEnv = ::testing::AddGlobalTestEnvironment(new PoolsEnv);

}  // namespace pools_test
