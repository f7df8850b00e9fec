// Size-class allocator: 128 KiB pages of one class each, taken from the general heap.
//
// Layout on this 64-bit build. A page is one general-heap allocation of kPageAlloc
// bytes: a page header, then the blocks. Every block is a 4-byte header word followed by
// the caller's bytes, which start on a 16-byte boundary; blocks of class k follow each
// other at SmallClassStride(k) bytes. The header word of a small block holds its class
// in the top 8 bits and its page's id (an index into the page table) in the low 24; a
// large block has header 0. A free block on its page keeps its header and stores the page
// offset of the next free block (0 ends the list) in its first 4 bytes.
//
// Page lists: per class a partial list (pages whose free list is not empty), the shared
// in-use list (pages whose free list is empty) and the spare list (pages whose blocks
// have all come back, reusable by any class). A page's live count starts at its block
// count N and counts blocks not on its free list, including blocks not yet carved, so it
// reaches 0 only when every block of a fully carved page is back.
//
// Exclusive access: the shared state above is only read or changed under one lock. In
// front of it each thread keeps a small last-in first-out cache of released blocks per
// class; those blocks still count as live on their pages until the cache hands them back
// (when it overflows, when the thread needs a new page, when the thread ends, and before
// the thread runs the leak check or reads the statistics). Refills take blocks in the
// shared order (partial pages, then the bump page) and never take a new page for blocks
// beyond the one requested, so a thread sees the same reuse order as without the cache.
#include "core/memory/small_alloc.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/memory/heap.h"
#include "platform/msgbox.h"

namespace {

// ---- classes -----------------------------------------------------------------------

constexpr unsigned kFirstClass = 12;
constexpr unsigned kLastClass = 56;
constexpr unsigned kClassCount = 128;

constexpr unsigned classOf(std::size_t n) {
  const std::uint32_t m = (static_cast<std::uint32_t>(n ? n : 1) + 7) & ~3u;
  const unsigned e = 31u - static_cast<unsigned>(__builtin_clz(m - 1));
  const unsigned b = ((m - 1) >> (e - 2)) & 3u;
  return 4 * e + b + 1;
}

constexpr std::size_t classSize(unsigned k) {
  return (std::size_t{k & 3u} << ((k >> 2) - 2)) | (std::size_t{1} << (k >> 2));
}

constexpr std::size_t classStride(unsigned k) { return (classSize(k) + 15) & ~std::size_t{15}; }

static_assert(classOf(0) == 12 && classSize(12) == 8);
static_assert(classOf(8) == 14 && classSize(14) == 12);
static_assert(classOf(29) == 21 && classSize(21) == 40);
static_assert(classOf(100) == 27 && classSize(27) == 112);
static_assert(classOf(1000) == 40 && classSize(40) == 1024);
static_assert(classOf(16380) == 56 && classSize(56) == 16384);

// Per-thread cache limits: up to cap blocks (about 64 KiB, 8 to 64 blocks) per class;
// refills and overflows move half of that.
struct ClassTables {
  std::uint32_t stride[kClassCount] = {};
  std::uint32_t blocks[kClassCount] = {};
  std::uint32_t cap[kClassCount] = {};
  constexpr ClassTables() {
    for (unsigned k = kFirstClass; k <= kLastClass; ++k) {
      stride[k] = static_cast<std::uint32_t>(classStride(k));
      blocks[k] = static_cast<std::uint32_t>(kSmallPageBytes / classStride(k));
      const std::uint32_t c = static_cast<std::uint32_t>(65536 / classStride(k));
      cap[k] = c < 8 ? 8 : c > 64 ? 64 : c;
    }
  }
};
constexpr ClassTables kTables;

// ---- pages -------------------------------------------------------------------------

struct mem_page_s {
  mem_page_s* prev;    // links in the list that holds the page (spare: next only)
  mem_page_s* next;
  std::uint32_t free;  // page offset of the first free block, 0 when none
  std::uint32_t k;     // class index
  std::int32_t live;   // N minus the length of the free list
  std::uint32_t id;    // the value in the headers of this page's blocks
};

// Caller bytes of block i start at kFirstBlock + i * stride; the header is the 4 bytes
// before. The page header fits in front of the first block's header.
constexpr std::uint32_t kFirstBlock = 48;
static_assert(sizeof(mem_page_s) <= kFirstBlock - 4);
constexpr std::size_t kPageAlloc = kFirstBlock + kSmallPageBytes;

// Large blocks keep the caller's bytes 16-byte aligned as well.
constexpr std::size_t kLargeOffset = 16;

struct mem_class_s {
  mem_page_s* partial;      // pages of this class with a non-empty free list
  mem_page_s* bumpPage;     // page being carved, or null
  std::uint32_t bumpOff;    // page offset of the next never-used block
  std::uint32_t bumpLeft;   // never-used blocks left in the bump page
};

// Page ids index this table. An entry is a page address, or (next free id << 1) | 1 for
// an id whose page went back to the general heap. Id 0 is never used.
constexpr std::uint32_t kMaxPages = 1u << 20;
constexpr unsigned kIdBits = 24;
constexpr std::uint32_t kIdMask = (1u << kIdBits) - 1;
static_assert(kMaxPages <= kIdMask + 1 && kLastClass < 256);

inline std::uint32_t makeHeader(unsigned k, std::uint32_t id) { return (k << kIdBits) | id; }

// All state starts zeroed, so the allocator works before any start-up code runs.
struct State {
  std::atomic<std::uint32_t> lockWord;
  mem_class_s classes[kClassCount];
  mem_page_s* inUse;
  mem_page_s* spare;
  std::size_t largeCount;
  std::size_t largeBytes;
  std::uint32_t nextId;   // ids handed out so far (the highest id in use)
  std::uint32_t freeIds;  // head of the recycled ids, 0 when none
  std::uint64_t pagesFromHeap;
  std::uint64_t pagesReturned;
  std::uintptr_t pages[kMaxPages];
};
constinit State g{};

// ---- the lock ----------------------------------------------------------------------

// A plain spin lock: every operation is a few dozen instructions, so waiting threads
// spin briefly and then yield. It needs no construction and never allocates, which
// operator new requires.
void lockSlow() {
  unsigned spins = 0;
  for (;;) {
    while (g.lockWord.load(std::memory_order_relaxed) != 0) {
      if (++spins < 1024) {
        __builtin_ia32_pause();
      } else {
        spins = 0;
        sched_yield();
      }
    }
    if (g.lockWord.exchange(1, std::memory_order_acquire) == 0) return;
  }
}

inline void lock() {
  if (g.lockWord.exchange(1, std::memory_order_acquire) != 0) lockSlow();
}
inline void unlock() { g.lockWord.store(0, std::memory_order_release); }

struct Guard {
  Guard() { lock(); }
  ~Guard() { unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

// ---- helpers -----------------------------------------------------------------------

inline std::uint32_t& header(void* p) { return *reinterpret_cast<std::uint32_t*>(static_cast<char*>(p) - 4); }
inline std::uint32_t header(const void* p) {
  std::uint32_t h;
  std::memcpy(&h, static_cast<const char*>(p) - 4, 4);
  return h;
}
inline std::uint32_t& link(char* blk) { return *reinterpret_cast<std::uint32_t*>(blk); }
inline char* at(mem_page_s* P, std::uint32_t off) { return reinterpret_cast<char*>(P) + off; }

// The page behind an id, or null when the id is unknown or its page is gone.
inline mem_page_s* pageOf(std::uint32_t id) {
  if (id == 0 || id > g.nextId) return nullptr;
  const std::uintptr_t e = g.pages[id];
  if (e & 1) return nullptr;
  return reinterpret_cast<mem_page_s*>(e);
}

void unlinkPage(mem_page_s*& head, mem_page_s* P) {
  if (P->prev) P->prev->next = P->next;
  else head = P->next;
  if (P->next) P->next->prev = P->prev;
  P->prev = P->next = nullptr;
}

void pushPage(mem_page_s*& head, mem_page_s* P) {
  P->prev = nullptr;
  P->next = head;
  if (head) head->prev = P;
  head = P;
}

// A page with an id, from the spare list or the general heap; null on exhaustion.
mem_page_s* takePage() {
  if (mem_page_s* P = g.spare) {
    g.spare = P->next;
    return P;
  }
  std::uint32_t id;
  if (g.freeIds) {
    id = g.freeIds;
  } else if (g.nextId + 1 < kMaxPages) {
    id = g.nextId + 1;
  } else {
    return nullptr;
  }
  auto* P = static_cast<mem_page_s*>(mem_detail::heapAlloc(kPageAlloc));
  if (!P) return nullptr;
  if (id == g.freeIds) g.freeIds = static_cast<std::uint32_t>(g.pages[id] >> 1);
  else g.nextId = id;
  g.pages[id] = reinterpret_cast<std::uintptr_t>(P);
  P->id = id;
  ++g.pagesFromHeap;
  return P;
}

void returnPage(mem_page_s* P) {
  const std::uint32_t id = P->id;
  g.pages[id] = (std::uintptr_t{g.freeIds} << 1) | 1;
  g.freeIds = id;
  ++g.pagesReturned;
  MemFree(P);
}

void* allocLarge(std::size_t n) {
  if (n >= kMemAllocLimit - kLargeOffset) return nullptr;
  char* base = static_cast<char*>(mem_detail::heapAlloc(n + kLargeOffset));
  if (!base) return nullptr;
  char* p = base + kLargeOffset;
  header(p) = 0;
  Guard guard;
  ++g.largeCount;
  g.largeBytes += MemUsableSize(base);
  return p;
}

// A block of class k in the shared order; a new page is taken only when allowed.
void* allocSmallLocked(unsigned k, bool mayTakePage) {
  mem_class_s& c = g.classes[k];
  if (mem_page_s* P = c.partial) {
    char* blk = at(P, P->free);
    P->free = link(blk);
    ++P->live;
    if (P->free == 0) {
      c.partial = P->next;
      if (P->next) P->next->prev = nullptr;
      pushPage(g.inUse, P);
    }
    return blk;
  }
  if (mem_page_s* P = c.bumpPage) {
    char* blk = at(P, c.bumpOff);
    header(blk) = makeHeader(k, P->id);
    c.bumpOff += kTables.stride[k];
    if (--c.bumpLeft == 0) c.bumpPage = nullptr;
    return blk;
  }
  if (!mayTakePage) return nullptr;
  mem_page_s* P = takePage();
  if (!P) return nullptr;
  const std::uint32_t N = kTables.blocks[k];
  P->free = 0;
  P->k = k;
  P->live = static_cast<std::int32_t>(N);
  pushPage(g.inUse, P);
  c.bumpPage = P;
  c.bumpLeft = N - 1;
  c.bumpOff = kFirstBlock + kTables.stride[k];
  char* blk = at(P, kFirstBlock);
  header(blk) = makeHeader(k, P->id);
  return blk;
}

void freeSmallLocked(void* p) {
  mem_page_s* P = pageOf(header(p) & kIdMask);
  // The page went back to the general heap with the leak check; nothing to do.
  if (!P) return;
  if (--P->live > 0) {
    if (P->free == 0) {
      unlinkPage(g.inUse, P);
      pushPage(g.classes[P->k].partial, P);
    }
    char* blk = static_cast<char*>(p);
    link(blk) = P->free;
    P->free = static_cast<std::uint32_t>(blk - reinterpret_cast<char*>(P));
    return;
  }
  unlinkPage(g.classes[P->k].partial, P);
  P->next = g.spare;
  g.spare = P;
}

// ---- per-thread caches --------------------------------------------------------------

// Zero-initialised and trivially destructible, so it costs nothing to reach and works in
// any thread at any time; a cached block holds the next cached block in its first 8 bytes.
struct ThreadCache {
  void* head[kClassCount];
  std::uint32_t count[kClassCount];
  bool registered;
};
thread_local constinit ThreadCache t_cache{};

inline void*& nextCached(void* blk) { return *static_cast<void**>(blk); }

// Hands blocks back to their pages, oldest first, so that the most recently released
// one ends up on top of its page's free list. Lock held.
void handBack(void* list, std::uint32_t n) {
  void* blocks[64];
  while (n) {
    const std::uint32_t m = n < 64 ? n : 64;
    for (std::uint32_t i = 0; i < m; ++i) {
      blocks[i] = list;
      list = nextCached(list);
    }
    for (std::uint32_t i = m; i-- > 0;) freeSmallLocked(blocks[i]);
    n -= m;
  }
}

// Lock held.
void flushCacheLocked(ThreadCache& c) {
  for (unsigned k = kFirstClass; k <= kLastClass; ++k) {
    if (!c.count[k]) continue;
    handBack(c.head[k], c.count[k]);
    c.head[k] = nullptr;
    c.count[k] = 0;
  }
}

pthread_key_t g_cacheKey;
pthread_once_t g_cacheKeyOnce = PTHREAD_ONCE_INIT;

void threadEnds(void* cache) {
  auto* c = static_cast<ThreadCache*>(cache);
  // Released blocks that arrive later (other exit-time destructors) register again.
  c->registered = false;
  Guard guard;
  flushCacheLocked(*c);
}

void createCacheKey() { pthread_key_create(&g_cacheKey, threadEnds); }

void registerCacheSlow(ThreadCache& c) {
  pthread_once(&g_cacheKeyOnce, createCacheKey);
  pthread_setspecific(g_cacheKey, &c);
  c.registered = true;
}

// The cache is handed back when the thread ends.
inline void registerCache(ThreadCache& c) {
  if (__builtin_expect(!c.registered, 0)) registerCacheSlow(c);
}

// The cache of class k is empty: take up to half its capacity in the shared order and
// return the first block.
void* refill(unsigned k) {
  ThreadCache& c = t_cache;
  registerCache(c);
  Guard guard;
  void* first = allocSmallLocked(k, false);
  if (!first) {
    // A new page is due: blocks this thread holds may empty a page that can serve.
    flushCacheLocked(c);
    first = allocSmallLocked(k, true);
    if (!first) return nullptr;
  }
  const std::uint32_t want = kTables.cap[k] / 2;
  void** tail = &c.head[k];
  std::uint32_t got = 0;
  while (got + 1 < want) {
    void* blk = allocSmallLocked(k, false);
    if (!blk) break;
    *tail = blk;
    tail = &nextCached(blk);
    ++got;
  }
  *tail = nullptr;
  c.count[k] = got;
  return first;
}

// The cache of class k is over its capacity: keep the most recent half, hand back the rest.
void overflow(unsigned k) {
  ThreadCache& c = t_cache;
  registerCache(c);
  const std::uint32_t keep = kTables.cap[k] / 2;
  void* blk = c.head[k];
  for (std::uint32_t i = 1; i < keep; ++i) blk = nextCached(blk);
  void* rest = nextCached(blk);
  nextCached(blk) = nullptr;
  const std::uint32_t n = c.count[k] - keep;
  c.count[k] = keep;
  Guard guard;
  handBack(rest, n);
}

}  // namespace

// ---- entry points ------------------------------------------------------------------

unsigned SmallClassOf(std::size_t n) { return classOf(n); }
std::size_t SmallClassSize(unsigned k) { return classSize(k); }
std::size_t SmallClassStride(unsigned k) { return classStride(k); }
std::size_t SmallBlocksPerPage(unsigned k) { return kSmallPageBytes / classStride(k); }

void* SmallAlloc(std::size_t n) {
  if (n > kSmallMaxRequest) return allocLarge(n);
  const unsigned k = classOf(n);
  ThreadCache& c = t_cache;
  if (void* p = c.head[k]) {
    c.head[k] = nextCached(p);
    --c.count[k];
    return p;
  }
  return refill(k);
}

void SmallFree(void* p) {
  if (!p) return;
  const std::uint32_t h = header(p);
  if (h == 0) {
    char* base = static_cast<char*>(p) - kLargeOffset;
    {
      Guard guard;
      --g.largeCount;
      g.largeBytes -= MemUsableSize(base);
    }
    MemFree(base);
    return;
  }
  const unsigned k = h >> kIdBits;
  ThreadCache& c = t_cache;
  // A thread that only releases must still hand its cache back when it ends.
  registerCache(c);
  nextCached(p) = c.head[k];
  c.head[k] = p;
  if (++c.count[k] > kTables.cap[k]) overflow(k);
}

// Reads only the block's own header.
std::size_t SmallBlockSize(const void* p) {
  const std::uint32_t h = header(p);
  if (h == 0) return MemUsableSize(static_cast<const char*>(p) - kLargeOffset) - kLargeOffset;
  return kTables.stride[h >> kIdBits] - 4;
}

void* SmallRenew(void* p, std::size_t n) {
  if (!p) return SmallAlloc(n);
  const std::size_t have = SmallBlockSize(p);
  if (n <= have) return p;
  void* q = SmallAlloc(n);
  if (!q) return nullptr;
  std::memcpy(q, p, have);
  SmallFree(p);
  return q;
}

bool SmallCheckLeaks() {
  Guard guard;
  flushCacheLocked(t_cache);
  bool clean = g.inUse == nullptr && g.largeCount == 0 && g.largeBytes == 0;
  for (unsigned k = 0; k < kClassCount; ++k) {
    const mem_class_s& c = g.classes[k];
    if (!c.partial) continue;
    if (c.partial != c.bumpPage || c.partial->next != nullptr ||
        c.partial->live != static_cast<std::int32_t>(c.bumpLeft))
      clean = false;
  }
  // Give back every page none of whose blocks is live: the spare pages and bump pages
  // whose carved blocks have all come back. Pages that still hold live blocks stay in
  // their lists, so those blocks can still be released (exit-time destructors run after
  // this check) and the allocator keeps working.
  for (unsigned k = 0; k < kClassCount; ++k) {
    mem_class_s& c = g.classes[k];
    mem_page_s* B = c.bumpPage;
    if (B && B->live == static_cast<std::int32_t>(c.bumpLeft)) {
      if (B->free != 0) unlinkPage(c.partial, B);
      else unlinkPage(g.inUse, B);
      c.bumpPage = nullptr;
      c.bumpLeft = 0;
      c.bumpOff = 0;
      returnPage(B);
    }
  }
  while (mem_page_s* P = g.spare) {
    g.spare = P->next;
    returnPage(P);
  }
  return clean;
}

SmallAllocStats SmallGetStats() {
  Guard guard;
  flushCacheLocked(t_cache);
  SmallAllocStats s;
  s.pagesFromHeap = g.pagesFromHeap;
  s.pagesReturned = g.pagesReturned;
  for (mem_page_s* P = g.inUse; P; P = P->next) ++s.inUsePages;
  for (const mem_class_s& c : g.classes)
    for (mem_page_s* P = c.partial; P; P = P->next) ++s.partialPages;
  for (mem_page_s* P = g.spare; P; P = P->next) ++s.sparePages;
  s.largeCount = g.largeCount;
  s.largeBytes = g.largeBytes;
  return s;
}

bool MemCheckLeaks() { return SmallCheckLeaks(); }

bool MemCheckLeaksAndReport() {
  const bool clean = MemCheckLeaks();
  if (!clean)
    plat::showMessageBox(nullptr, u"MB Allocator", u"Memory leak detected!", plat::MsgButtons::Ok);
  return clean;
}

#if defined(ORV_SANITIZE)

// operator new stays the C++ library's; these work on its blocks.
std::size_t MemBlockSize(const void* p) { return malloc_usable_size(const_cast<void*>(p)); }

void* MemRenew(void* p, std::size_t n) {
  if (!p) return ::operator new(n);
  const std::size_t have = MemBlockSize(p);
  if (n <= have) return p;
  void* q = ::operator new(n);
  std::memcpy(q, p, have);
  ::operator delete(p);
  return q;
}

#else

namespace {

void* newOrThrow(std::size_t n) {
  MemCountAllocCall();
  for (;;) {
    if (void* p = SmallAlloc(n)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* newNoThrow(std::size_t n) noexcept {
  try {
    return newOrThrow(n);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

std::size_t MemBlockSize(const void* p) { return SmallBlockSize(p); }

void* MemRenew(void* p, std::size_t n) {
  if (!p) return newOrThrow(n);
  const std::size_t have = SmallBlockSize(p);
  if (n <= have) return p;
  void* q = newOrThrow(n);
  std::memcpy(q, p, have);
  SmallFree(p);
  return q;
}

// The program's operator new / delete. The over-aligned forms stay the C++ library's.
void* operator new(std::size_t n) { return newOrThrow(n); }
void* operator new[](std::size_t n) { return newOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return newNoThrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return newNoThrow(n); }
void operator delete(void* p) noexcept { SmallFree(p); }
void operator delete[](void* p) noexcept { SmallFree(p); }
void operator delete(void* p, std::size_t) noexcept { SmallFree(p); }
void operator delete[](void* p, std::size_t) noexcept { SmallFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { SmallFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { SmallFree(p); }

#endif
