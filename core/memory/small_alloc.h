// Size-class allocator for small objects, the program's operator new / operator delete.
//
// Requests up to kSmallMaxRequest bytes are served from 128 KiB pages taken from the
// general heap, one size class per page; larger requests go to the general heap.
// Classes come from the block size m = 4 header bytes + n rounded up to 4 (at least 8):
// four classes per power of two (8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, ...,
// 16384). On this 64-bit build every block sits on a 16-byte boundary, so a block
// occupies its class size rounded up to 16 (SmallClassStride) and holds that minus the
// 4-byte header; MemBlockSize tells the real figure.
//
// Every operation runs as one exclusive step on the shared state; any thread may call.
// Each thread keeps a small cache of its released blocks in front of the shared state
// (last released, first reused); the cache goes back to the shared lists when it
// overflows, when the thread needs a new page and when the thread ends.
//
// Optimised builds install this allocator as the global operator new / delete. In
// sanitizer builds (ORV_SANITIZE) operator new / delete stay the C++ library's so the
// sanitizers can see every block; MemBlockSize / MemRenew then work on those blocks
// (the usable size comes from the C library) and the Small* entry points below reach
// this allocator directly.
#pragma once
#include <cstddef>
#include <cstdint>

// Largest request served from a page.
inline constexpr std::size_t kSmallMaxRequest = 16380;
// Bytes of blocks in one page.
inline constexpr std::size_t kSmallPageBytes = 0x20000;

// --- the operator new family of the program -------------------------------------------

// Usable bytes of a block from operator new (p not null).
std::size_t MemBlockSize(const void* p);
// Null p gives operator new of n; a block that already holds n bytes is returned as it
// is; otherwise a new block of n bytes receives the old block's whole usable size and
// the old block is released. Throws std::bad_alloc on exhaustion (p stays valid).
void* MemRenew(void* p, std::size_t n);
// True when no block of the size-class allocator is live. Returns every page whose
// blocks have all come back to the general heap; pages that still hold live blocks stay,
// so a release after the check (an exit-time destructor) remains harmless.
bool MemCheckLeaks();
// The exit-time step: MemCheckLeaks, and when it finds a leak the box
// "Memory leak detected!" with caption "MB Allocator". Returns the check's result.
bool MemCheckLeaksAndReport();

// --- the size-class allocator's own entry points --------------------------------------

// A block of at least n bytes (16-byte aligned), or null on exhaustion (including
// requests whose size plus header does not fit in 32 bits).
void* SmallAlloc(std::size_t n);
// Releases a block from SmallAlloc / SmallRenew; null is ignored.
void SmallFree(void* p);
// Usable bytes of a block from SmallAlloc (p not null).
std::size_t SmallBlockSize(const void* p);
// MemRenew on this allocator; null when a new block cannot be had (p stays valid).
void* SmallRenew(void* p, std::size_t n);
// MemCheckLeaks on this allocator. Hands back the calling thread's cache first; other
// threads still running hold their cached blocks as live.
bool SmallCheckLeaks();

// Class index k of a small request (n <= kSmallMaxRequest), 12 .. 56.
unsigned SmallClassOf(std::size_t n);
// Class size d(k) (block size including the 4-byte header).
std::size_t SmallClassSize(unsigned k);
// Bytes one block of class k occupies in a page: d(k) rounded up to 16.
std::size_t SmallClassStride(unsigned k);
// Blocks per page of class k.
std::size_t SmallBlocksPerPage(unsigned k);

// A snapshot of the allocator's bookkeeping, for tests and diagnostics (after handing
// back the calling thread's cache).
struct SmallAllocStats {
  std::uint64_t pagesFromHeap = 0;  // pages ever taken from the general heap
  std::uint64_t pagesReturned = 0;  // pages given back by the leak check
  std::size_t inUsePages = 0;       // pages on the in-use list
  std::size_t partialPages = 0;     // pages on all partial lists
  std::size_t sparePages = 0;       // pages on the spare list
  std::size_t largeCount = 0;       // live large blocks
  std::size_t largeBytes = 0;       // general-heap usable bytes behind them
};
SmallAllocStats SmallGetStats();
