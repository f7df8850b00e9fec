// General heap: the process-wide allocator under everything else (the size-class
// allocator's pages and large blocks, the library pools' chunks, the process
// singletons).
//
// It sits on the C library's allocator, which already is a boundary-tag heap with
// per-thread arenas and its own locking; this layer adds the program's rules:
//   - every address is 16-byte aligned;
//   - requests of kMemAllocLimit bytes or more fail with null;
//   - MemCalloc fails (null) when count x size overflows or reaches that limit;
//   - MemRealloc never frees on size 0 (it keeps a minimum block) and leaves the old
//     block valid when it fails;
//   - MemRecalloc zeroes the grown part from the old usable size on.
// The process-wide malloc is not replaced.
#pragma once
#include <cstddef>
#include <cstdint>

// Requests at or above this size are refused.
inline constexpr std::size_t kMemAllocLimit = 0xFFFFFFC0u;

// n bytes (at least 1 usable byte even for n = 0), or null on exhaustion.
void* MemAlloc(std::size_t n);
// Null is ignored.
void MemFree(void* p);
// Null p allocates. Grows or shrinks, keeping min(old usable, n) bytes; on failure
// returns null and the old block stays valid.
void* MemRealloc(void* p, std::size_t n);
// count x size zeroed bytes, or null on overflow or exhaustion.
void* MemCalloc(std::size_t count, std::size_t size);
// Usable bytes of a block from this heap; 0 for null.
std::size_t MemUsableSize(const void* p);
// Reallocates p to count x size bytes; when that succeeds and the block grew, the bytes
// from the old usable size up to count x size are zeroed. An overflowing product fails
// with null and leaves p valid.
void* MemRecalloc(void* p, std::size_t count, std::size_t size);

// Keeps freed memory in the process for the next blocks (start-up calls it once, before
// anything is allocated in earnest): blocks under 32 MiB come from the C library's heap
// instead of mappings of their own, and the heap hands its free top back to the kernel
// only past 64 MiB. By default the C library maps the size-class allocator's 128 KiB
// pages and larger blocks (text textures, vertex arrays) one by one and unmaps them when
// freed, and trims its heap's top past 128 KiB, so a window rebuilt every few seconds
// faulted its memory in again each time. No effect where the C library's allocator is
// replaced (the sanitizers').
void MemKeepFreedMemory();

// Allocation calls the calling thread has made: MemAlloc, MemCalloc and MemRealloc (each
// call once, MemRecalloc through MemRealloc) and, in optimised builds, the program's
// operator new. Tests and benchmarks read it around a piece of code to see that the code
// allocates nothing: a count of live blocks cannot see a block allocated and freed inside.
std::uint64_t MemAllocCalls();
namespace mem_detail {
extern thread_local std::uint64_t allocCalls;
// MemAlloc without counting: the size-class allocator's pages and large blocks, taken
// inside an operator new that has counted itself.
void* heapAlloc(std::size_t n);
}  // namespace mem_detail
inline void MemCountAllocCall() { ++mem_detail::allocCalls; }
