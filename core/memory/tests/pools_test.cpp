/*
 * Tests the binned pool allocator and the start-up and shutdown of the library that owns four such
 * pools. The fixture builds each pool on hooks that log their calls and hand out patterned memory,
 * so a test can tell from the log whether a request was served from a chunk already held or went
 * to the hooks. The hooks reach the log through one global pointer, which must be set before the
 * pool's first allocation and stay set until its destroy has run. The last test swaps the
 * library's global hooks and file provider directly and leaves the provider empty.
 */
#include "core/memory/pools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/memory/heap.h"
#include "core/memory/tests/block_bits.h"

namespace {

using servlib::mem_pool_c;

using memory_test::aligned16;
using memory_test::headerOf;

// Hooks that record every call. Fresh memory is filled with 0xCD so that a copy that
// should not happen shows.
struct HookLog {
  std::mutex lock;
  std::map<void*, std::size_t> live;  // address -> requested size
  std::vector<std::size_t> allocSizes;
  std::vector<std::size_t> reallocSizes;
  int frees = 0;
  bool fail = false;
};
// Null except between a fixture's SetUp and TearDown. The recording hooks dereference it
// unchecked, so they must not be called outside that span.
HookLog* g_log = nullptr;

void* recAlloc(std::size_t n) {
  std::lock_guard<std::mutex> g(g_log->lock);
  if (g_log->fail) return nullptr;
  void* p = std::malloc(n);
  std::memset(p, 0xCD, n);
  g_log->live[p] = n;
  g_log->allocSizes.push_back(n);
  return p;
}
// A simulated failure returns before the log or the block is touched, so the old block stays live
// as with the real realloc. Unlike recAlloc it does not fill the added bytes with a pattern.
void* recRealloc(void* p, std::size_t n) {
  std::lock_guard<std::mutex> g(g_log->lock);
  if (g_log->fail) return nullptr;
  g_log->live.erase(p);
  void* q = std::realloc(p, n);
  g_log->live[q] = n;
  g_log->reallocSizes.push_back(n);
  return q;
}
void recFree(void* p) {
  std::lock_guard<std::mutex> g(g_log->lock);
  // An erase count of 0 means a second free or an address from elsewhere.
  EXPECT_EQ(g_log->live.erase(p), 1u) << "freed something the hooks never gave out";
  ++g_log->frees;
  std::free(p);
}

// A pool built on the recording hooks; the library's hooks are restored afterwards.
class PoolTest : public ::testing::Test {
 protected:
  // The recording hooks are installed only while the constructor runs, because the pool copies
  // them there. The log pointer is set first in case construction already allocates.
  void SetUp() override {
    g_log = &log;
    servlib::mem_alloc_hook = recAlloc;
    servlib::mem_realloc_hook = recRealloc;
    servlib::mem_free_hook = recFree;
    pool = std::make_unique<mem_pool_c>();
    servlib::mem_alloc_hook = MemAlloc;
    servlib::mem_realloc_hook = MemRealloc;
    servlib::mem_free_hook = MemFree;
  }
  void TearDown() override {
    // Destroy has to come before the check, since bin blocks a test left allocated are released
    // only with their chunks, and before g_log is cleared, since it frees through recFree.
    pool->destroy();
    EXPECT_TRUE(log.live.empty()) << log.live.size() << " hook allocations never released";
    g_log = nullptr;
  }
  // Counts successful recAlloc calls only; reallocations and simulated failures are not included.
  std::size_t calls() const { return log.allocSizes.size(); }

  HookLog log;
  std::unique_ptr<mem_pool_c> pool;
};

TEST(PoolBinsTest, RequestToBinTable) {
  struct Case {
    std::size_t n;
    int bin;
  };
  // Bin b takes requests up to 4 << b bytes. For example 100 is above 64 and at most 128, so it
  // lands in bin 5; 524288 is the limit of bin 17, and one byte more gives -1, meaning a large
  // block. Zero gives -1 as well.
  const Case cases[] = {{1, 0},     {4, 0},      {5, 1},         {8, 1},        {9, 2},        {16, 2},
                        {17, 3},    {32, 3},     {33, 4},        {100, 5},      {128, 5},      {129, 6},
                        {4096, 10}, {4097, 11},  {262144, 16},   {262145, 17},  {524288, 17},  {524289, -1},
                        {0, -1},    {SIZE_MAX, -1}};
  for (const Case& c : cases) EXPECT_EQ(mem_pool_c::bin_of(c.n), c.bin) << c.n;
  for (int b = 0; b < mem_pool_c::kBins; ++b) {
    EXPECT_EQ(mem_pool_c::bin_payload(b), std::size_t{4} << b);
    EXPECT_EQ(mem_pool_c::bin_of(mem_pool_c::bin_payload(b)), b);
    EXPECT_EQ(mem_pool_c::bin_of(mem_pool_c::bin_payload(b) + 1), b == 17 ? -1 : b + 1);
    // Strides are multiples of 16 so that every block carved from a chunk keeps the alignment of
    // the first. The 4 bytes beyond the payload leave room for the header word.
    EXPECT_EQ(mem_pool_c::bin_stride(b) % 16, 0u);
    EXPECT_GE(mem_pool_c::bin_stride(b), mem_pool_c::bin_payload(b) + 4);
  }
  const std::int32_t perChunk[18] = {131072, 87392, 52448, 29152, 15424, 7968, 8096, 4064, 2048,
                                     1024,   512,   256,   128,   64,    31,   15,   7,    5};
  for (int b = 0; b < mem_pool_c::kBins; ++b) EXPECT_EQ(mem_pool_c::kBlocksPerChunk[b], perChunk[b]) << b;
}

TEST_F(PoolTest, FirstRequestCarvesOneChunkAndLaterOnesReuseIt) {
  EXPECT_EQ(pool->spin_count(), 4000u);
  const int bin = 14;  // 31 blocks per chunk
  const std::size_t count = static_cast<std::size_t>(mem_pool_c::kBlocksPerChunk[bin]);
  // 40000 is above 32768 and at most 65536, hence bin 14. The requests for 65536 below share that
  // bin and fill the rest of the chunk.
  char* first = static_cast<char*>(pool->alloc(40000));
  ASSERT_EQ(calls(), 2u);  // bin record, then one chunk
  EXPECT_EQ(log.allocSizes[1], mem_pool_c::chunk_bytes(bin));
  EXPECT_EQ(mem_pool_c::chunk_bytes(bin), count * mem_pool_c::bin_stride(bin) + 12);

  std::vector<char*> blocks{first};
  for (std::size_t i = 1; i < count; ++i) blocks.push_back(static_cast<char*>(pool->alloc(65536)));
  EXPECT_EQ(calls(), 2u);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(aligned16(blocks[i]));
    // The header stores the bin number plus one, here 15, which leaves 0 to mark a large block.
    EXPECT_EQ(headerOf(blocks[i]), static_cast<std::uint32_t>(bin + 1));
    ASSERT_EQ(blocks[i], first + i * mem_pool_c::bin_stride(bin));  // carved in address order
  }
  std::memset(blocks.back(), 0x11, 65536);  // the last block holds its whole payload
  pool->alloc(65536);
  EXPECT_EQ(calls(), 3u);  // a second chunk

  // Last freed, first reused.
  pool->free(blocks[4]);
  pool->free(blocks[9]);
  // Sizes 33000 and 60000 both fall in bin 14, so either could take either block. Freed blocks are
  // used before the uncarved rest of the second chunk.
  EXPECT_EQ(pool->alloc(33000), blocks[9]);
  EXPECT_EQ(pool->alloc(60000), blocks[4]);
  EXPECT_EQ(calls(), 3u);
}

TEST_F(PoolTest, LargeBlocksGoStraightToTheHooks) {
  char* p = static_cast<char*>(pool->alloc(524289));
  ASSERT_EQ(calls(), 1u);
  // A large block costs 16 bytes on top of the request, which hold the header and keep the payload
  // aligned.
  EXPECT_EQ(log.allocSizes[0], 524289u + 16);
  EXPECT_TRUE(aligned16(p));
  EXPECT_EQ(headerOf(p), 0u);
  pool->free(p);
  EXPECT_EQ(log.frees, 1);

  // A 0-byte request is a large block with no usable bytes.
  void* z = pool->alloc(0);
  EXPECT_EQ(headerOf(z), 0u);
  EXPECT_EQ(log.allocSizes.back(), 16u);
  pool->free(z);
}

TEST_F(PoolTest, HooksAreCopiedAtConstruction) {
  // The library hooks are the general heap again; the pool keeps the recording ones.
  void* p = pool->alloc(1000000);
  // A large request makes exactly one hook call, so a count of 1 shows that the recording hook
  // served it.
  EXPECT_EQ(calls(), 1u);
  pool->free(p);
}

TEST_F(PoolTest, ReallocMatrix) {
  // Where the result lies: the pool decides for bin blocks; a large block goes to the
  // realloc hook, which may resize it in place or move it.
  enum Place { Same, Moved, HooksChoice };
  struct Case {
    const char* name;
    std::size_t from;  // 0 = start from null
    std::size_t to;
    bool discard;
    Place place;
    int bin;           // of the result, -1 = large
    std::size_t kept;  // leading bytes that must equal the old ones
  };
  // A bin block stays put whenever the new size fits its bin, even 100 to 3, and so still reports
  // bin 5. A new size of 0 is no bin size, so it moves to an empty large block.
  const Case cases[] = {
      {"null allocates", 0, 100, false, Moved, 5, 0},
      {"same bin", 100, 128, false, Same, 5, 100},
      {"smaller bin", 100, 3, false, Same, 5, 100},
      {"grow 16 to 100", 16, 100, false, Moved, 5, 16},
      {"grow 16 to 200, discard", 16, 200, true, Moved, 6, 0},
      {"bin block to large", 4096, 600000, false, Moved, -1, 4096},
      {"bin block to 0, discard", 64, 0, true, Moved, -1, 0},
      {"bin block to 0", 64, 0, false, Moved, -1, 0},
      {"large block to 8", 600000, 8, false, HooksChoice, -1, 8},
      {"large block to 8, discard", 600000, 8, true, HooksChoice, -1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char* p = nullptr;
    if (c.from) {
      p = static_cast<unsigned char*>(pool->alloc(c.from));
      for (std::size_t i = 0; i < c.from; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    // Also -1 when starting from null, which is why the checks below test p as well.
    const int oldBin = c.from ? mem_pool_c::bin_of(c.from) : -1;
    const std::size_t hookReallocs = log.reallocSizes.size();
    auto* q = static_cast<unsigned char*>(pool->realloc(p, c.to, c.discard));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(aligned16(q));
    if (c.place != HooksChoice) EXPECT_EQ(q == p, c.place == Same);
    // Only a large block is resized by the hook, header included.
    if (p && oldBin < 0) {
      ASSERT_EQ(log.reallocSizes.size(), hookReallocs + 1);
      EXPECT_EQ(log.reallocSizes.back(), c.to + 16);
    } else {
      EXPECT_EQ(log.reallocSizes.size(), hookReallocs);
    }
    EXPECT_EQ(headerOf(q), static_cast<std::uint32_t>(c.bin + 1));
    for (std::size_t i = 0; i < c.kept; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 1)) << i;
    // This applies to the 16 to 200 case. Bin 6 is first used there, so its block still shows the
    // hook's fill, and the check stops at 16 because the old block held only that many bytes.
    if (c.discard && c.bin >= 0) {
      // Nothing copied into the block, fresh from a new chunk (its first 8 bytes held
      // the free-list link).
      for (int i = 8; i < 16; ++i) EXPECT_EQ(q[i], 0xCD) << i;
    }
    if (c.to) std::memset(q, 0, c.to);
    // A moved bin block went back to its bin.
    if (p && c.place == Moved && oldBin >= 0) {
      // Bins reuse the last freed block first, so an equal request returns the old address if the
      // move released it.
      void* again = pool->alloc(c.from);
      EXPECT_EQ(again, p);
      pool->free(again);
    }
    pool->free(q);
  }
}

TEST_F(PoolTest, FailingHooksLeaveBlocksValid) {
  auto* p = static_cast<unsigned char*>(pool->alloc(16));
  p[0] = 42;
  auto* big = static_cast<unsigned char*>(pool->alloc(600000));
  big[0] = 43;
  log.fail = true;
  EXPECT_EQ(pool->alloc(5000), nullptr);     // new bin, no record
  EXPECT_EQ(pool->alloc(1000000), nullptr);  // large
  // Sizes 4000 and 5000 need bins with no chunk yet, so both depend on the hooks. The old block
  // may be given up only after the new one is obtained.
  EXPECT_EQ(pool->realloc(p, 4000, false), nullptr);
  EXPECT_EQ(pool->realloc(p, 700000, false), nullptr);
  EXPECT_EQ(pool->realloc(big, 800000, false), nullptr);
  EXPECT_EQ(pool->alloc(SIZE_MAX), nullptr);
  log.fail = false;
  EXPECT_EQ(p[0], 42);
  EXPECT_EQ(big[0], 43);
  // The pool still works once the hooks recover.
  auto* q = static_cast<unsigned char*>(pool->realloc(p, 4000, false));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[0], 42);
  // Only q and big are freed, because the successful realloc already gave p back.
  pool->free(q);
  pool->free(big);
}

TEST_F(PoolTest, DestroyReleasesEveryChunkAndRecord) {
  // These sizes use five different bins and none of the blocks is freed, so destroy alone must
  // return the chunks and the bin records.
  for (std::size_t n : {1u, 8u, 100u, 5000u, 300000u}) {
    for (int i = 0; i < 3; ++i) pool->alloc(n);
  }
  pool->destroy();
  EXPECT_TRUE(log.live.empty());
  // The pool is empty and usable again.
  void* p = pool->alloc(8);
  EXPECT_NE(p, nullptr);
}

TEST_F(PoolTest, ConcurrentUse) {
  std::atomic<int> bad{0};
  auto body = [&](int t) {
    std::mt19937 rng(77 + t);
    std::vector<std::pair<unsigned char*, std::size_t>> mine;
    for (int r = 0; r < 20000; ++r) {
      if (mine.empty() || rng() % 2) {
        std::size_t n = 1 + rng() % 3000;
        auto* p = static_cast<unsigned char*>(pool->alloc(n));
        // Each thread writes its own number plus one over the whole block, so a block handed to
        // two threads shows up as a foreign byte when checked.
        std::memset(p, t + 1, n);
        mine.emplace_back(p, n);
      } else {
        auto [p, n] = mine.back();
        mine.pop_back();
        for (std::size_t i = 0; i < n; ++i)
          if (p[i] != t + 1) {
            ++bad;
            break;
          }
        // The new size lies between 5001 and 8000, always bin 11, while the old one needed bin 10
        // at most. Every such realloc therefore moves the block.
        if (rng() % 3 == 0) p = static_cast<unsigned char*>(pool->realloc(p, n + 5000, false));
        pool->free(p);
      }
    }
    for (auto [p, n] : mine) pool->free(p);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(body, t);
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

// --- library start-up ------------------------------------------------------------------

// Stands in for the file layer's object; the library only stores the pointer.
struct FakeFile {
  int serial;
};
int g_created = 0;
int g_destroyed = 0;
servlib::servfile_c* createFile() {
  // Allocates through whichever hook is current. During initialize that must already be the
  // restored MemAlloc, because recAlloc would dereference the null g_log.
  auto* f = static_cast<FakeFile*>(servlib::mem_alloc_hook(sizeof(FakeFile)));
  f->serial = ++g_created;
  return reinterpret_cast<servlib::servfile_c*>(f);
}
void destroyFile(servlib::servfile_c* f) {
  ++g_destroyed;
  servlib::mem_free_hook(f);
}
int serialOf(servlib::servfile_c* f) { return reinterpret_cast<FakeFile*>(f)->serial; }
void noisyHook(const char*) {}

TEST(LibraryStartTest, InitializeAndShutdown) {
  servlib::set_file_access_provider({createFile, destroyFile});
  servlib::error_hook = noisyHook;
  servlib::mem_alloc_hook = recAlloc;  // reset by initialize
  servlib::initialize();
  EXPECT_EQ(servlib::mem_alloc_hook, &MemAlloc);
  EXPECT_EQ(servlib::mem_realloc_hook, &MemRealloc);
  EXPECT_EQ(servlib::mem_free_hook, &MemFree);
  EXPECT_EQ(servlib::error_hook, &servlib::default_error_hook);
  for (mem_pool_c* p : {servlib::map_pool, servlib::string_pool, servlib::array_pool, servlib::item_pool}) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->spin_count(), 4000u);
  }
  EXPECT_NE(servlib::map_pool, servlib::item_pool);
  ASSERT_NE(servlib::file_access, nullptr);
  EXPECT_EQ(g_created, 1);

  // Installing another object destroys the previous one.
  servlib::install_file_access(createFile());
  EXPECT_EQ(g_destroyed, 1);
  // The argument was created before the old object was destroyed, so the installed one carries
  // serial 2.
  EXPECT_EQ(serialOf(servlib::file_access), 2);

  void* body = servlib::string_pool->alloc(20);
  // 19 bytes are the 18 characters and the terminating zero.
  servlib::MemCopy(body, "pooled string body", 19);
  EXPECT_STREQ(static_cast<char*>(body), "pooled string body");
  servlib::string_pool_free(body);
  servlib::string_pool_free(nullptr);
  // Getting the same address back shows that string_pool_free returned the block to string_pool.
  EXPECT_EQ(servlib::string_pool->alloc(20), body);
  servlib::string_pool->free(body);

  servlib::error_hook("no debugger attached: returns");

  servlib::shutdown();
  EXPECT_EQ(g_destroyed, 2);
  EXPECT_EQ(servlib::file_access, nullptr);
  EXPECT_EQ(servlib::map_pool, nullptr);
  EXPECT_EQ(servlib::string_pool, nullptr);
  EXPECT_EQ(servlib::array_pool, nullptr);
  EXPECT_EQ(servlib::item_pool, nullptr);
  // The provider is global, so it is cleared to keep this test's functions from being called by a
  // later initialize.
  servlib::set_file_access_provider({});
}

}  // namespace
