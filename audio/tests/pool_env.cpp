// The pooled strings and pointer arrays take their memory from the library's pools,
// which exist between servlib::initialize and servlib::shutdown.
#include <gtest/gtest.h>

#include "core/memory/pools.h"

namespace {
class LibraryPools : public testing::Environment {
 public:
  void SetUp() override { servlib::initialize(); }
  void TearDown() override { servlib::shutdown(); }
};
const testing::Environment* const g_pools = testing::AddGlobalTestEnvironment(new LibraryPools);
}  // namespace
