// The core library's block pools, heap hooks, error hook and start-up.
//
// Each pool is a segregated free-list allocator with 18 power-of-two bins (payload
// 4 << bin). A bin carves fixed chunks of blocks from the pool's allocate hook and
// reuses freed blocks last-in first-out; chunks go back only when the pool is
// destroyed. Requests of 0 bytes or above 524288 bytes are large blocks taken from the
// hooks directly. Every block is 16-byte aligned and preceded by a 4-byte header word:
// the bin index + 1 for a bin block, 0 for a large block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/critical_section.h"
#include "platform/types.h"

namespace servlib {

using mem_alloc_fn = void* (*)(std::size_t);
using mem_realloc_fn = void* (*)(void*, std::size_t);
using mem_free_fn = void (*)(void*);
using error_fn = void (*)(const char* message);

// The library's heap; defaults are MemAlloc, MemRealloc, MemFree.
extern mem_alloc_fn mem_alloc_hook;
extern mem_realloc_fn mem_realloc_hook;
extern mem_free_fn mem_free_hook;
// Called with a text by library code that meets input it cannot handle; the caller
// carries on after it returns. The default stops in an attached debugger.
extern error_fn error_hook;
void default_error_hook(const char* message);

class mem_pool_c {
 public:
  static constexpr int kBins = 18;
  static constexpr std::size_t kMaxBinPayload = 524288;
  // Blocks carved per chunk, by bin.
  static const std::int32_t kBlocksPerChunk[kBins];

  struct bin_s {
    mem_pool_c* owner;
    std::int32_t index;
    std::int32_t blocks_per_chunk;
    char* newest_chunk;
    char* free_head;  // a free block keeps the next one's address in its first 8 bytes
  };

  // Copies the library's current three hooks.
  mem_pool_c();
  ~mem_pool_c();
  mem_pool_c(const mem_pool_c&) = delete;
  mem_pool_c& operator=(const mem_pool_c&) = delete;

  // At least n usable bytes; null only when the hooks fail. A block its bin holds free
  // is taken inline; the rest (a new bin, a new chunk, a large block) out of line.
  void* alloc(std::size_t n) {
    const int bin = bin_of(n);
    if (bin >= 0) {
      plat::CsLock guard(lock_);
      bin_s* b = bins_[bin];
      if (b && b->free_head) {
        char* blk = b->free_head;
        b->free_head = *reinterpret_cast<char**>(blk);
        return blk;
      }
    }
    return alloc_slow(n);
  }
  // Null p allocates. A bin block never moves to a smaller bin; a large block stays
  // large. Unless discard is set, min(old payload, n) bytes are kept.
  void* realloc(void* p, std::size_t n, bool discard);
  // p must not be null and must come from this pool.
  void free(void* p) {
    plat::CsLock guard(lock_);
    const std::uint32_t h = *reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(p) - 4);
    if (h == 0) {
      free_large(p);
      return;
    }
    bin_s* b = bins_[h - 1];
    *static_cast<char**>(p) = b->free_head;
    b->free_head = static_cast<char*>(p);
  }
  // Releases all chunks and bin records; the pool is empty (and usable) afterwards.
  void destroy();

  // Bin of a request, or -1 for a large block (n = 0 or n > 524288).
  static int bin_of(std::size_t n) {
    if (n == 0 || n > kMaxBinPayload) return -1;
    const auto v = static_cast<std::uint32_t>((n - 1) >> 2);
    return v ? 32 - __builtin_clz(v) : 0;
  }
  static std::size_t bin_payload(int bin) { return std::size_t{4} << bin; }
  // Bytes one block of the bin occupies in a chunk (header + payload, rounded to 16).
  static std::size_t bin_stride(int bin);
  // Bytes of one chunk of the bin as taken from the allocate hook.
  static std::size_t chunk_bytes(int bin);
  std::uint32_t spin_count() const { return lock_.spinCount(); }

  // Holds the pool's lock for a run of allocations and releases by this thread: the lock
  // is recursive, so each call inside the run skips the atomic operations of taking it.
  // Holders take item_pool before array_pool, never the other way; a pool's own calls
  // take no other pool's lock, so no cycle can form with them.
  class hold_s {
   public:
    explicit hold_s(mem_pool_c* pool) : pool_(pool) {
      if (pool_) pool_->lock_.enter();
    }
    ~hold_s() {
      if (pool_) pool_->lock_.leave();
    }
    hold_s(const hold_s&) = delete;
    hold_s& operator=(const hold_s&) = delete;

    // Gives the lock up for a moment (it goes to a waiting thread only when this thread
    // holds it through no other holder), so a long run does not starve other threads.
    void pause() {
      suspend();
      resume();
    }
    // Gives the lock up until resume(), e.g. while calling code that may take other locks.
    void suspend() {
      if (pool_) pool_->lock_.leave();
    }
    void resume() {
      if (pool_) pool_->lock_.enter();
    }

   private:
    mem_pool_c* pool_;
  };

 private:
  void* alloc_slow(std::size_t n);  // what alloc does not do inline
  void free_large(void* p);        // lock held, p a large block
  void* take_from_bin(int bin);    // lock held; null when the hooks fail
  void release_locked(void* p);  // lock held, p a bin block
  bool carve(bin_s* b);          // lock held

  plat::CriticalSection lock_;
  mem_alloc_fn alloc_hook_;
  mem_realloc_fn realloc_hook_;
  mem_free_fn free_hook_;
  std::int32_t blocks_per_chunk_[kBins];
  bin_s* bins_[kBins];
};

extern mem_pool_c* map_pool;
extern mem_pool_c* string_pool;
extern mem_pool_c* array_pool;
extern mem_pool_c* item_pool;

// Releases a pooled-string body into the string pool; null is ignored.
void string_pool_free(void* body);

// Plain forward copy of n bytes.
void MemCopy(void* dst, const void* src, std::size_t n);

// Handles for the library's message boxes, set by the application shell.
extern void* instance_handle;
extern plat::WindowHandle owner_window;

// The process-wide file-access object (declared by the file layer).
class servfile_c;
extern servfile_c* file_access;

// How initialize creates the default file-access object and how the library destroys
// an installed one. By default these are the file layer's default_fileop_c (core/file);
// a provider with no create function makes initialize leave file_access null.
struct file_access_provider_s {
  servfile_c* (*create_default)() = nullptr;  // allocates through mem_alloc_hook
  void (*destroy)(servfile_c*) = nullptr;     // virtual destructor + mem_free_hook
};
void set_file_access_provider(const file_access_provider_s& provider);
// Installs obj as file_access, destroying the object installed before (if another).
void install_file_access(servfile_c* obj);

// Library start-up and tear-down, on the main thread while no other thread runs.
void initialize();
void shutdown();

}  // namespace servlib
