#include "core/memory/heap.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

// glibc hands out 16-byte aligned blocks on x86-64 (MALLOC_ALIGNMENT), which is the
// alignment this heap promises.
static_assert(alignof(std::max_align_t) == 16, "the C library's blocks must be 16-byte aligned");

namespace mem_detail {
constinit thread_local std::uint64_t allocCalls = 0;
}

std::uint64_t MemAllocCalls() { return mem_detail::allocCalls; }

void MemKeepFreedMemory() {
  // Setting either value also ends the C library's own adjustment of the thresholds.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void* mem_detail::heapAlloc(std::size_t n) {
  if (n >= kMemAllocLimit) return nullptr;
  return std::malloc(n);
}

void* MemAlloc(std::size_t n) {
  MemCountAllocCall();
  return mem_detail::heapAlloc(n);
}

void MemFree(void* p) { std::free(p); }

void* MemRealloc(void* p, std::size_t n) {
  MemCountAllocCall();
  if (!p) return mem_detail::heapAlloc(n);
  if (n >= kMemAllocLimit) return nullptr;
  // The C library's realloc frees the block and may return null for size 0, which a
  // caller would take for a failure while the old block is already gone: keep a
  // minimum block instead.
  if (n == 0) n = 1;
  return std::realloc(p, n);
}

void* MemCalloc(std::size_t count, std::size_t size) {
  MemCountAllocCall();
  std::size_t total;
  if (__builtin_mul_overflow(count, size, &total) || total >= kMemAllocLimit) return nullptr;
  // calloc skips clearing memory that comes fresh from the system.
  return std::calloc(count, size);
}

std::size_t MemUsableSize(const void* p) {
  if (!p) return 0;
  return malloc_usable_size(const_cast<void*>(p));
}

void* MemRecalloc(void* p, std::size_t count, std::size_t size) {
  std::size_t total;
  if (__builtin_mul_overflow(count, size, &total)) return nullptr;
  const std::size_t oldUsable = MemUsableSize(p);
  void* q = MemRealloc(p, total);
  if (q && total > oldUsable) std::memset(static_cast<char*>(q) + oldUsable, 0, total - oldUsable);
  return q;
}
