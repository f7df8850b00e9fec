#include "core/memory/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "core/memory/tests/block_bits.h"

namespace {

using memory_test::aligned16;

TEST(HeapTest, AllocationsAreAlignedAndHoldTheRequest) {
  std::vector<void*> blocks;
  for (std::size_t n : {0u, 1u, 11u, 12u, 13u, 236u, 237u, 4096u, 262143u, 262144u, 1u << 20}) {
    void* p = MemAlloc(n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_TRUE(aligned16(p)) << n;
    EXPECT_GE(MemUsableSize(p), n) << n;
    std::memset(p, 0x5A, MemUsableSize(p));
    blocks.push_back(p);
  }
  for (void* p : blocks) MemFree(p);
  MemFree(nullptr);
  EXPECT_EQ(MemUsableSize(nullptr), 0u);
}

TEST(HeapTest, OversizedRequestsFail) {
  struct Case {
    std::size_t count, size;
  };
  for (std::size_t n : {kMemAllocLimit, kMemAllocLimit + 1, std::size_t{0xFFFFFFFF}, SIZE_MAX})
    EXPECT_EQ(MemAlloc(n), nullptr) << n;
  // Products that overflow or reach the limit.
  for (Case c : {Case{65536, 65536}, Case{SIZE_MAX, 2}, Case{2, SIZE_MAX}, Case{kMemAllocLimit, 1},
})
    EXPECT_EQ(MemCalloc(c.count, c.size), nullptr) << c.count << " x " << c.size;
}

TEST(HeapTest, CallocZeroes) {
  // Reuse a dirty block first so a cleared result is not an accident of fresh memory.
  void* dirty = MemAlloc(4000);
  std::memset(dirty, 0xEE, 4000);
  MemFree(dirty);
  for (std::size_t count : {1u, 1000u, 300000u}) {
    auto* p = static_cast<unsigned char*>(MemCalloc(count, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned16(p));
    for (std::size_t i = 0; i < count * 4; ++i) ASSERT_EQ(p[i], 0) << count << " at " << i;
    MemFree(p);
  }
}

TEST(HeapTest, ReallocKeepsContentsAndFailsSafely) {
  // Null allocates.
  void* fresh = MemRealloc(nullptr, 40);
  ASSERT_NE(fresh, nullptr);
  EXPECT_GE(MemUsableSize(fresh), 40u);
  MemFree(fresh);

  auto* p = static_cast<unsigned char*>(MemAlloc(100));
  for (int i = 0; i < 100; ++i) p[i] = static_cast<unsigned char>(i);

  // Too large: null, old block intact and still owned by the caller.
  EXPECT_EQ(MemRealloc(p, kMemAllocLimit), nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], i);

  // Grow far enough to move, then shrink: min(old, new) bytes survive.
  p = static_cast<unsigned char*>(MemRealloc(p, 1 << 20));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(aligned16(p));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], i);
  p = static_cast<unsigned char*>(MemRealloc(p, 10));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(p[i], i);

  // Size 0 keeps a valid block instead of freeing behind the caller's back.
  p = static_cast<unsigned char*>(MemRealloc(p, 0));
  ASSERT_NE(p, nullptr);
  MemFree(p);
}

TEST(HeapTest, RecallocZeroesFromTheOldUsableSize) {
  auto* p = static_cast<unsigned char*>(MemAlloc(10));
  const std::size_t oldUsable = MemUsableSize(p);
  ASSERT_GE(oldUsable, 10u);
  std::memset(p, 0xAB, oldUsable);
  p = static_cast<unsigned char*>(MemRecalloc(p, 25, 4));
  ASSERT_NE(p, nullptr);
  for (std::size_t i = 0; i < oldUsable; ++i) ASSERT_EQ(p[i], 0xAB) << i;
  for (std::size_t i = oldUsable; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;

  // Shrinking zeroes nothing.
  p = static_cast<unsigned char*>(MemRecalloc(p, 1, 5));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], 0xAB);

  // An overflowing product fails and leaves the block alone.
  EXPECT_EQ(MemRecalloc(p, SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(p[0], 0xAB);
  MemFree(p);

  // Null behaves as a zeroed allocation.
  auto* q = static_cast<unsigned char*>(MemRecalloc(nullptr, 8, 8));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(q[i], 0);
  MemFree(q);
}

}  // namespace

namespace {

TEST(HeapTest, AllocationCallsAreCounted) {
  const std::uint64_t start = MemAllocCalls();
  void* a = MemAlloc(10);
  void* b = MemCalloc(2, 8);
  a = MemRealloc(a, 100);
  void* c = MemRealloc(nullptr, 4);  // one call, though it allocates through the same path
  b = MemRecalloc(b, 4, 8);
  EXPECT_EQ(MemAllocCalls() - start, 5u);
  MemFree(a);
  MemFree(b);
  MemFree(c);
  MemFree(nullptr);
  EXPECT_EQ(MemAllocCalls() - start, 5u);  // releases are no allocation calls
  // The count is the calling thread's own. Starting a thread may allocate on the calling
  // thread (through operator new, counted in optimised builds): the count is read after.
  std::uint64_t other = 0;
  std::thread worker([&] {
    const std::uint64_t before = MemAllocCalls();
    MemFree(MemAlloc(1));
    other = MemAllocCalls() - before;
  });
  const std::uint64_t started = MemAllocCalls();
  worker.join();
  EXPECT_EQ(other, 1u);
  EXPECT_EQ(MemAllocCalls(), started);
}

}  // namespace
