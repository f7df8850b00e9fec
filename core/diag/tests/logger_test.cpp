/*
 * Checks that a logger_c makes one 1024-byte request to the library's allocation hook and gives
 * that same block back when it is deleted through its singleton_c base. CountingHooks swaps the
 * global hooks for counting ones and restores the old pair in its destructor.
 */
#include "core/diag/logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/memory/pools.h"

namespace {

// Library hooks that count what goes through them.
struct CountingHooks {
  static inline int allocs = 0;
  static inline int frees = 0;
  static inline std::size_t lastSize = 0;
  static inline void* lastBlock = nullptr;
  static void* alloc(std::size_t n) {
    ++allocs;
    lastSize = n;
    return lastBlock = std::malloc(n);
  }
  static void free(void* p) {
    ++frees;
    // Only the latest block is remembered, so this suits code under test that holds one hook block
    // at a time.
    EXPECT_EQ(p, lastBlock);
    std::free(p);
  }

  CountingHooks() : oldAlloc(servlib::mem_alloc_hook), oldFree(servlib::mem_free_hook) {
    allocs = frees = 0;
    servlib::mem_alloc_hook = &alloc;
    servlib::mem_free_hook = &free;
  }
  ~CountingHooks() {
    servlib::mem_alloc_hook = oldAlloc;
    servlib::mem_free_hook = oldFree;
  }
  servlib::mem_alloc_fn oldAlloc;
  servlib::mem_free_fn oldFree;
};

TEST(Logger, EmptyNameAndA1024ByteBufferFromTheLibraryHooks) {
  // Installed before the logger exists and destroyed after owner, so the buffer's allocation and
  // release both meet the counting pair.
  CountingHooks hooks;
  std::unique_ptr<servlib::singleton_c> owner;
  {
    auto logger = std::make_unique<servlib::logger_c>();
    EXPECT_TRUE(logger->name().empty());
    EXPECT_EQ(logger->buffer_size(), 0u);
    EXPECT_EQ(logger->buffer_capacity(), 1024u);
    EXPECT_EQ(logger->buffer_data(), CountingHooks::lastBlock);
    EXPECT_EQ(CountingHooks::allocs, 1);
    EXPECT_EQ(CountingHooks::lastSize, 1024u);
    owner = std::move(logger);
  }
  // Destroyed through the singleton base, as the singleton table does.
  owner.reset();
  EXPECT_EQ(CountingHooks::frees, 1);
}

}  // namespace
