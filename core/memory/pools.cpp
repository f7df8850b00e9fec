// Block pools of the core library.
//
// Layout on this 64-bit build. A chunk starts with the address of the bin's previous
// chunk; its blocks follow at bin_stride(bin) bytes, each a 4-byte header word and then
// the caller's bytes, which start on a 16-byte boundary (header of block i at
// 12 + i * stride). The header holds bin + 1 for as long as the block belongs to the
// bin, in use or free; a free block keeps the address of the next free block of its bin
// in its first 8 bytes (every bin block holds at least 12). Large blocks are taken from
// the hooks with 16 bytes in front and header 0.
#include "core/memory/pools.h"

#include <csignal>
#include <cstring>
#include <new>

#include "core/memory/heap.h"
#include "core/storage/storage.h"
#include "platform/process.h"

namespace servlib {

namespace {

constexpr std::size_t kLargeOffset = 16;
constexpr std::size_t kFirstHeader = 12;

inline std::uint32_t& header(void* p) { return *reinterpret_cast<std::uint32_t*>(static_cast<char*>(p) - 4); }
inline char*& next_free(char* blk) { return *reinterpret_cast<char**>(blk); }
inline char*& chunk_link(char* chunk) { return *reinterpret_cast<char**>(chunk); }

}  // namespace

mem_alloc_fn mem_alloc_hook = MemAlloc;
mem_realloc_fn mem_realloc_hook = MemRealloc;
mem_free_fn mem_free_hook = MemFree;

void default_error_hook(const char*) {
  if (plat::debuggerAttached()) std::raise(SIGTRAP);
}
error_fn error_hook = default_error_hook;

mem_pool_c* map_pool = nullptr;
mem_pool_c* string_pool = nullptr;
mem_pool_c* array_pool = nullptr;
mem_pool_c* item_pool = nullptr;
void* instance_handle = nullptr;
plat::WindowHandle owner_window = nullptr;
servfile_c* file_access = nullptr;

const std::int32_t mem_pool_c::kBlocksPerChunk[kBins] = {131072, 87392, 52448, 29152, 15424, 7968,
                                                         8096,   4064,  2048,  1024,  512,   256,
                                                         128,    64,    31,    15,    7,     5};

mem_pool_c::mem_pool_c()
    : lock_(4000), alloc_hook_(mem_alloc_hook), realloc_hook_(mem_realloc_hook), free_hook_(mem_free_hook) {
  for (int i = 0; i < kBins; ++i) {
    blocks_per_chunk_[i] = kBlocksPerChunk[i];
    bins_[i] = nullptr;
  }
}

mem_pool_c::~mem_pool_c() = default;

std::size_t mem_pool_c::bin_stride(int bin) { return (bin_payload(bin) + 4 + 15) & ~std::size_t{15}; }

std::size_t mem_pool_c::chunk_bytes(int bin) {
  return kFirstHeader + static_cast<std::size_t>(kBlocksPerChunk[bin]) * bin_stride(bin);
}

bool mem_pool_c::carve(bin_s* b) {
  const std::size_t stride = bin_stride(b->index);
  char* chunk = static_cast<char*>(alloc_hook_(chunk_bytes(b->index)));
  if (!chunk) return false;
  chunk_link(chunk) = b->newest_chunk;
  b->newest_chunk = chunk;
  // Thread the blocks in address order; the last one ends the list (the list is empty
  // whenever a chunk is carved).
  const auto tag = static_cast<std::uint32_t>(b->index + 1);
  char* blk = chunk + kFirstHeader + 4;
  b->free_head = blk;
  for (std::int32_t i = 1; i < b->blocks_per_chunk; ++i, blk += stride) {
    header(blk) = tag;
    next_free(blk) = blk + stride;
  }
  header(blk) = tag;
  next_free(blk) = nullptr;
  return true;
}

void* mem_pool_c::take_from_bin(int bin) {
  bin_s* b = bins_[bin];
  if (!b) {
    b = static_cast<bin_s*>(alloc_hook_(sizeof(bin_s)));
    if (!b) return nullptr;
    b->owner = this;
    b->index = bin;
    b->blocks_per_chunk = blocks_per_chunk_[bin];
    b->newest_chunk = nullptr;
    b->free_head = nullptr;
    bins_[bin] = b;
  }
  if (!b->free_head && !carve(b)) return nullptr;
  char* blk = b->free_head;
  b->free_head = next_free(blk);
  return blk;
}

void mem_pool_c::release_locked(void* p) {
  bin_s* b = bins_[header(p) - 1];
  char* blk = static_cast<char*>(p);
  next_free(blk) = b->free_head;
  b->free_head = blk;
}

void* mem_pool_c::alloc_slow(std::size_t n) {
  const int bin = bin_of(n);
  if (bin < 0) {
    if (n >= kMemAllocLimit - kLargeOffset) return nullptr;
    char* base = static_cast<char*>(alloc_hook_(n + kLargeOffset));
    if (!base) return nullptr;
    header(base + kLargeOffset) = 0;
    return base + kLargeOffset;
  }
  plat::CsLock guard(lock_);
  return take_from_bin(bin);
}

void mem_pool_c::free_large(void* p) { free_hook_(static_cast<char*>(p) - kLargeOffset); }

void* mem_pool_c::realloc(void* p, std::size_t n, bool discard) {
  if (!p) return alloc(n);
  lock_.enter();
  const std::uint32_t h = header(p);
  if (h == 0) {
    lock_.leave();
    // A large block stays large; its contents survive whatever the flag says.
    if (n >= kMemAllocLimit - kLargeOffset) return nullptr;
    char* base = static_cast<char*>(realloc_hook_(static_cast<char*>(p) - kLargeOffset, n + kLargeOffset));
    return base ? base + kLargeOffset : nullptr;
  }
  const int old_bin = static_cast<int>(h) - 1;
  const int new_bin = bin_of(n);
  char* q;
  if (new_bin < 0) {
    char* base = n < kMemAllocLimit - kLargeOffset ? static_cast<char*>(alloc_hook_(n + kLargeOffset)) : nullptr;
    if (!base) {
      lock_.leave();
      return nullptr;
    }
    q = base + kLargeOffset;
    header(q) = 0;
  } else if (new_bin <= old_bin) {
    lock_.leave();
    return p;
  } else {
    q = static_cast<char*>(take_from_bin(new_bin));
    if (!q) {
      lock_.leave();
      return nullptr;
    }
  }
  // Never copy more than the new block holds (a 0-byte request holds nothing).
  if (!discard) {
    const std::size_t keep = bin_payload(old_bin) < n ? bin_payload(old_bin) : n;
    std::memcpy(q, p, keep);
  }
  release_locked(p);
  lock_.leave();
  return q;
}

void mem_pool_c::destroy() {
  plat::CsLock guard(lock_);
  for (bin_s*& b : bins_) {
    if (!b) continue;
    for (char* chunk = b->newest_chunk; chunk;) {
      char* older = chunk_link(chunk);
      free_hook_(chunk);
      chunk = older;
    }
    free_hook_(b);
    b = nullptr;
  }
}

void string_pool_free(void* body) {
  if (body) string_pool->free(body);
}

void MemCopy(void* dst, const void* src, std::size_t n) {
  if (n) std::memmove(dst, src, n);
}

servfile_c* create_default_file_access();
void destroy_file_access(servfile_c* obj);

namespace {

// The file layer's default object (core/file); constant-initialised, no start-up code.
file_access_provider_s g_file_access_provider{create_default_file_access, destroy_file_access};

mem_pool_c* create_pool() {
  void* mem = mem_alloc_hook(sizeof(mem_pool_c));
  return mem ? new (mem) mem_pool_c() : nullptr;
}

void destroy_pool(mem_pool_c*& pool) {
  if (!pool) return;
  pool->destroy();
  pool->~mem_pool_c();
  mem_free_hook(pool);
  pool = nullptr;
}

}  // namespace

void set_file_access_provider(const file_access_provider_s& provider) { g_file_access_provider = provider; }

void install_file_access(servfile_c* obj) {
  if (file_access && file_access != obj && g_file_access_provider.destroy)
    g_file_access_provider.destroy(file_access);
  file_access = obj;
}

void initialize() {
  mem_alloc_hook = MemAlloc;
  mem_realloc_hook = MemRealloc;
  mem_free_hook = MemFree;
  map_pool = create_pool();
  string_pool = create_pool();
  array_pool = create_pool();
  item_pool = create_pool();
  instance_handle = nullptr;
  owner_window = nullptr;
  error_hook = default_error_hook;
  file_access = nullptr;
  if (g_file_access_provider.create_default) install_file_access(g_file_access_provider.create_default());
}

void shutdown() {
  install_file_access(nullptr);
  release_kept_blobs();
  destroy_pool(map_pool);
  destroy_pool(string_pool);
  destroy_pool(array_pool);
  destroy_pool(item_pool);
}

}  // namespace servlib
