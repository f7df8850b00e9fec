// Temporary forwarding implementation; replaced by the block pools.
#include "core/memory/pools.h"

#include <cstring>
#include <new>

#include "core/memory/heap.h"

namespace servlib {

mem_alloc_fn mem_alloc_hook = MemAlloc;
mem_realloc_fn mem_realloc_hook = MemRealloc;
mem_free_fn mem_free_hook = MemFree;
void default_error_hook(const char*) {}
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
void* mem_pool_c::alloc(std::size_t n) { return MemAlloc(n); }
void* mem_pool_c::realloc(void* p, std::size_t n, bool) { return MemRealloc(p, n); }
void mem_pool_c::free(void* p) { MemFree(p); }
void mem_pool_c::destroy() {}
int mem_pool_c::bin_of(std::size_t) { return -1; }
std::size_t mem_pool_c::bin_stride(int) { return 0; }
std::size_t mem_pool_c::chunk_bytes(int) { return 0; }
std::size_t mem_pool_c::usable_size(const void* p) const { return MemUsableSize(p); }
void* mem_pool_c::take_from_bin(int) { return nullptr; }
void mem_pool_c::release_locked(void*) {}
bool mem_pool_c::carve(bin_s*) { return false; }

void string_pool_free(void* body) {
  if (body) string_pool->free(body);
}
void MemCopy(void* dst, const void* src, std::size_t n) {
  if (n) std::memmove(dst, src, n);
}
void set_file_access_provider(const file_access_provider_s&) {}
void install_file_access(servfile_c* obj) { file_access = obj; }
void initialize() {
  for (mem_pool_c** pp : {&map_pool, &string_pool, &array_pool, &item_pool}) {
    void* mem = mem_alloc_hook(sizeof(mem_pool_c));
    *pp = mem ? new (mem) mem_pool_c() : nullptr;
  }
}
void shutdown() {
  for (mem_pool_c** pp : {&map_pool, &string_pool, &array_pool, &item_pool}) {
    if (*pp) {
      (*pp)->destroy();
      (*pp)->~mem_pool_c();
      mem_free_hook(*pp);
      *pp = nullptr;
    }
  }
}

}  // namespace servlib
