// The size-class allocator through its own entry points. Its classes are checked in every
// build. The rest needs the allocator to itself, every test starting and ending with it
// empty: so in the sanitizer builds, where operator new stays the C++ library's. In an
// optimised build the allocator is operator new and holds the test framework's blocks as
// well; memory_nosan.cpp checks it there.
#include "core/memory/small_alloc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/memory/heap.h"
#include "core/memory/tests/block_bits.h"
#include "platform/msgbox.h"
#include "platform/tests/scoped_restore.h"

namespace {

using memory_test::aligned16;
using memory_test::headerOf;

TEST(SmallAllocClasses, RequestToClassTable) {
  struct Case {
    std::size_t n;
    unsigned k;
    std::size_t d;
  };
  const Case cases[] = {{0, 12, 8},    {1, 12, 8},    {4, 12, 8},     {5, 14, 12},      {8, 14, 12},
                        {9, 16, 16},   {13, 17, 20},  {29, 21, 40},   {100, 27, 112},   {1000, 40, 1024},
                        {1020, 40, 1024}, {1021, 41, 1280}, {16380, 56, 16384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(SmallClassOf(c.n), c.k);
    EXPECT_EQ(SmallClassSize(c.k), c.d);
    void* p = SmallAlloc(c.n);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned16(p));
    EXPECT_NE(headerOf(p), 0u);
    // A block occupies its class size rounded up to 16 bytes and holds that minus the
    // header word.
    EXPECT_EQ(SmallBlockSize(p), ((c.d + 15) & ~std::size_t{15}) - 4);
    EXPECT_GE(SmallBlockSize(p), c.n);
    SmallFree(p);
  }
}

TEST(SmallAllocClasses, ClassFormulaCoversEveryRequest) {
  std::set<unsigned> classes;
  for (std::size_t n = 0; n <= kSmallMaxRequest; ++n) {
    const unsigned k = SmallClassOf(n);
    const std::size_t m = ((n ? n : 1) + 7) & ~std::size_t{3};
    const std::size_t d = SmallClassSize(k);
    ASSERT_GE(d, m) << n;
    // Smallest of the four classes per power of two that holds m.
    if (k > 12) {
      ASSERT_LT(SmallClassSize(k - 1), m) << n;
    }
    classes.insert(k);
  }
  EXPECT_EQ(classes.size(), 43u);
  EXPECT_EQ(*classes.begin(), 12u);
  EXPECT_EQ(*classes.rbegin(), 56u);
  for (unsigned k : classes) {
    EXPECT_EQ(SmallClassStride(k) % 16, 0u);
    EXPECT_EQ(SmallBlocksPerPage(k), kSmallPageBytes / SmallClassStride(k));
  }
}

#if defined(ORV_SANITIZE)
class SmallAllocTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SmallCheckLeaks()) << "an earlier test left blocks behind"; }
  void TearDown() override { EXPECT_TRUE(SmallCheckLeaks()); }
};

TEST_F(SmallAllocTest, LargeBlocksComeFromTheHeap) {
  void* small = SmallAlloc(kSmallMaxRequest);
  EXPECT_NE(headerOf(small), 0u);
  void* large = SmallAlloc(kSmallMaxRequest + 1);
  ASSERT_NE(large, nullptr);
  EXPECT_TRUE(aligned16(large));
  EXPECT_EQ(headerOf(large), 0u);
  EXPECT_GE(SmallBlockSize(large), kSmallMaxRequest + 1);
  SmallAllocStats s = SmallGetStats();
  EXPECT_EQ(s.largeCount, 1u);
  EXPECT_EQ(s.largeBytes, SmallBlockSize(large) + 16);
  std::memset(large, 1, SmallBlockSize(large));
  SmallFree(large);
  SmallFree(small);
  s = SmallGetStats();
  EXPECT_EQ(s.largeCount, 0u);
  EXPECT_EQ(s.largeBytes, 0u);
}

TEST_F(SmallAllocTest, ImpossibleRequestsFail) {
  for (std::size_t n : {std::size_t{0xFFFFFFFF}, kMemAllocLimit, SIZE_MAX}) EXPECT_EQ(SmallAlloc(n), nullptr) << n;
  EXPECT_EQ(SmallGetStats().largeCount, 0u);
  SmallFree(nullptr);
}

TEST_F(SmallAllocTest, EmptiedPageIsReusedByAnotherClassWithoutTheHeap) {
  const unsigned k = SmallClassOf(1000);
  const std::size_t N = SmallBlocksPerPage(k);
  const std::uint64_t before = SmallGetStats().pagesFromHeap;
  std::vector<char*> blocks;
  for (std::size_t i = 0; i < N; ++i) blocks.push_back(static_cast<char*>(SmallAlloc(1000)));
  EXPECT_EQ(SmallGetStats().pagesFromHeap, before + 1);
  for (std::size_t i = 1; i < N; ++i) ASSERT_EQ(blocks[i], blocks[0] + i * SmallClassStride(k));
  EXPECT_EQ(SmallGetStats().inUsePages, 1u);

  for (char* p : blocks) SmallFree(p);
  SmallAllocStats s = SmallGetStats();
  EXPECT_EQ(s.sparePages, 1u);
  EXPECT_EQ(s.inUsePages + s.partialPages, 0u);

  // A class with neither a partial nor a bump page takes the spare page.
  void* q = SmallAlloc(100);
  EXPECT_EQ(q, blocks[0]);
  EXPECT_EQ(SmallBlockSize(q), SmallClassStride(SmallClassOf(100)) - 4);
  s = SmallGetStats();
  EXPECT_EQ(s.pagesFromHeap, before + 1);
  EXPECT_EQ(s.sparePages, 0u);
  SmallFree(q);
}

TEST_F(SmallAllocTest, ReuseOrderPartialThenBumpThenNewPage) {
  const unsigned k = SmallClassOf(1000);
  const std::size_t N = SmallBlocksPerPage(k);
  const std::size_t stride = SmallClassStride(k);
  const std::uint64_t pagesBefore = SmallGetStats().pagesFromHeap;
  std::vector<char*> first;  // the whole first page
  for (std::size_t i = 0; i < N; ++i) first.push_back(static_cast<char*>(SmallAlloc(1000)));
  char* second = static_cast<char*>(SmallAlloc(1000));  // starts the bump page
  EXPECT_EQ(SmallGetStats().pagesFromHeap, pagesBefore + 2);

  // A block released from the full page is the next one served, even after the
  // statistics handed the thread's cache back to the page lists.
  SmallFree(first[5]);
  EXPECT_GE(SmallGetStats().partialPages, 1u);
  EXPECT_EQ(SmallAlloc(1000), first[5]);

  // Last freed, first reused; the bump page only when no partial page is left.
  SmallFree(first[7]);
  SmallFree(first[3]);
  EXPECT_EQ(SmallAlloc(1000), first[3]);
  EXPECT_EQ(SmallAlloc(1000), first[7]);
  char* next = static_cast<char*>(SmallAlloc(1000));
  EXPECT_EQ(next, second + stride);
  EXPECT_EQ(SmallGetStats().pagesFromHeap, pagesBefore + 2);

  for (char* p : first) SmallFree(p);
  SmallFree(second);
  SmallFree(next);
}

TEST_F(SmallAllocTest, RenewKeepsOrGrows) {
  char* p = static_cast<char*>(SmallRenew(nullptr, 29));
  ASSERT_NE(p, nullptr);
  const std::size_t usable = SmallBlockSize(p);
  for (std::size_t i = 0; i < usable; ++i) p[i] = static_cast<char>(i + 1);
  EXPECT_EQ(SmallRenew(p, usable), p);
  EXPECT_EQ(SmallRenew(p, 1), p);
  char* q = static_cast<char*>(SmallRenew(p, 20000));
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  EXPECT_EQ(headerOf(q), 0u);
  for (std::size_t i = 0; i < usable; ++i) ASSERT_EQ(q[i], static_cast<char>(i + 1));
  // A failed renew leaves the block alone.
  EXPECT_EQ(SmallRenew(q, SIZE_MAX), nullptr);
  EXPECT_EQ(q[0], 1);
  SmallFree(q);
}

TEST_F(SmallAllocTest, LeakCheck) {
  struct Case {
    const char* name;
    std::vector<std::size_t> kept;   // sizes left live at the check
    std::vector<std::size_t> freed;  // sizes allocated and released before it
    bool clean;
  };
  const std::size_t fullPage = SmallBlocksPerPage(SmallClassOf(1000));
  const Case cases[] = {
      {"nothing allocated", {}, {}, true},
      {"bump page back on its partial list", {}, {24, 24, 24}, true},
      {"large block released", {}, {100000}, true},
      {"one small block", {24}, {24, 24}, false},
      {"one large block", {100000}, {}, false},
      {"a full page", std::vector<std::size_t>(fullPage, 1000), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<void*> live, gone;
    for (std::size_t n : c.freed) gone.push_back(SmallAlloc(n));
    for (std::size_t n : c.kept) {
      live.push_back(SmallAlloc(n));
      std::memset(live.back(), 0x3C, n);
    }
    for (void* p : gone) SmallFree(p);
    EXPECT_EQ(SmallCheckLeaks(), c.clean);

    // Blocks still live at the check stay usable and can be released afterwards, as
    // exit-time destructors do; the allocator keeps working.
    for (std::size_t i = 0; i < live.size(); ++i) {
      EXPECT_GE(SmallBlockSize(live[i]), c.kept[i]);
      EXPECT_EQ(static_cast<unsigned char*>(live[i])[0], 0x3C);
    }
    void* extra = SmallAlloc(24);
    ASSERT_NE(extra, nullptr);
    SmallFree(extra);
    for (void* p : live) SmallFree(p);
    EXPECT_TRUE(SmallCheckLeaks());
    const SmallAllocStats s = SmallGetStats();
    EXPECT_EQ(s.inUsePages + s.partialPages + s.sparePages, 0u);
    EXPECT_EQ(s.pagesFromHeap, s.pagesReturned);
  }
}

TEST_F(SmallAllocTest, LeakReportShowsTheBox) {
  std::vector<plat::MessageBoxRequest> boxes;
  auto boxesBack = test_support::Install(plat::setMessageBoxHandler, [&](const plat::MessageBoxRequest& r) {
    boxes.push_back(r);
    return plat::MsgAnswer::Ok;
  });
  EXPECT_TRUE(MemCheckLeaksAndReport());
  EXPECT_TRUE(boxes.empty());

  void* p = SmallAlloc(10);
  test_support::AtExit release([p] { SmallFree(p); });
  EXPECT_FALSE(MemCheckLeaksAndReport());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"MB Allocator");
  EXPECT_EQ(boxes[0].text, u"Memory leak detected!");
  EXPECT_EQ(boxes[0].buttons, plat::MsgButtons::Ok);
}

// A thread that only releases a few blocks (fewer than its cache holds) and then ends
// still gives them back to their pages.
TEST_F(SmallAllocTest, BlocksReleasedByAnEndedThreadGoBack) {
  std::vector<void*> blocks;
  for (int i = 0; i < 3; ++i) blocks.push_back(SmallAlloc(40));
  std::thread releaser([&] {
    for (void* p : blocks) SmallFree(p);
  });
  releaser.join();
  EXPECT_TRUE(SmallCheckLeaks());
}

// Three threads share the allocator the way the main, loader and sound threads do: each
// allocates and releases its own blocks and also releases blocks the others made.
TEST_F(SmallAllocTest, ThreeThreadStress) {
  constexpr int kThreads = 3;
  constexpr int kRounds = 60000;
  std::mutex handoffLock;
  std::vector<std::pair<unsigned char*, std::size_t>> handoff;
  std::atomic<int> bad{0};

  auto fill = [](unsigned char* p, std::size_t n, unsigned seed) {
    for (std::size_t i = 0; i < n; i += 7) p[i] = static_cast<unsigned char>(seed + i);
    if (n) p[n - 1] = static_cast<unsigned char>(seed);
  };
  auto intact = [](const unsigned char* p, std::size_t n, unsigned seed) {
    for (std::size_t i = 0; i < n; i += 7)
      if (p[i] != static_cast<unsigned char>(seed + i) && !(i == n - 1)) return false;
    return n == 0 || p[n - 1] == static_cast<unsigned char>(seed);
  };

  auto body = [&](int t) {
    std::mt19937 rng(1234 + t);
    std::vector<std::pair<unsigned char*, std::size_t>> mine;
    for (int r = 0; r < kRounds; ++r) {
      const unsigned op = rng() % 8;
      if (op < 4 || mine.empty()) {
        std::size_t n = rng() % 4 == 0 ? rng() % 20000 : rng() % 600;
        auto* p = static_cast<unsigned char*>(SmallAlloc(n));
        if (!p || SmallBlockSize(p) < n || !aligned16(p)) ++bad;
        // The seed is the low byte of the address so any overlap shows.
        fill(p, n, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) >> 4));
        mine.emplace_back(p, n);
      } else {
        const std::size_t i = rng() % mine.size();
        auto [p, n] = mine[i];
        mine[i] = mine.back();
        mine.pop_back();
        if (!intact(p, n, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) >> 4))) ++bad;
        if (op == 7) {
          std::lock_guard<std::mutex> g(handoffLock);
          handoff.emplace_back(p, n);
        } else {
          SmallFree(p);
        }
      }
      if (r % 64 == 0) {
        std::vector<std::pair<unsigned char*, std::size_t>> theirs;
        {
          std::lock_guard<std::mutex> g(handoffLock);
          theirs.swap(handoff);
        }
        for (auto [p, n] : theirs) {
          if (!intact(p, n, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) >> 4))) ++bad;
          SmallFree(p);
        }
      }
    }
    for (auto [p, n] : mine) SmallFree(p);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (std::thread& th : threads) th.join();
  for (auto [p, n] : handoff) SmallFree(p);
  EXPECT_EQ(bad.load(), 0);
  const SmallAllocStats s = SmallGetStats();
  EXPECT_EQ(s.inUsePages, 0u);
  EXPECT_EQ(s.largeCount, 0u);
}

#endif  // ORV_SANITIZE

}  // namespace
