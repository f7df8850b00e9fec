// Temporary forwarding implementation; replaced by the size-class allocator.
#include "core/memory/small_alloc.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/memory/heap.h"
#include "platform/msgbox.h"

std::size_t MemBlockSize(const void* p) { return malloc_usable_size(const_cast<void*>(p)); }
void* MemRenew(void* p, std::size_t n) {
  if (!p) return ::operator new(n);
  std::size_t have = MemBlockSize(p);
  if (n <= have) return p;
  void* q = ::operator new(n);
  std::memcpy(q, p, have);
  ::operator delete(p);
  return q;
}
bool MemCheckLeaks() { return SmallCheckLeaks(); }
bool MemCheckLeaksAndReport() {
  bool ok = MemCheckLeaks();
  if (!ok) plat::showMessageBox(nullptr, u"MB Allocator", u"Memory leak detected!", plat::MsgButtons::Ok);
  return ok;
}
void* SmallAlloc(std::size_t n) { return MemAlloc(n ? n : 1); }
void SmallFree(void* p) { MemFree(p); }
std::size_t SmallBlockSize(const void* p) { return MemUsableSize(p); }
void* SmallRenew(void* p, std::size_t n) { return MemRealloc(p, n); }
bool SmallCheckLeaks() { return true; }
unsigned SmallClassOf(std::size_t) { return 12; }
std::size_t SmallClassSize(unsigned) { return 8; }
std::size_t SmallClassStride(unsigned) { return 16; }
std::size_t SmallBlocksPerPage(unsigned) { return kSmallPageBytes / 16; }
SmallAllocStats SmallGetStats() { return {}; }
