/*
 * Grows and frees the byte buffer: appends use up the block first, and the capacity recorded is
 * what the allocator granted, which may exceed the request.
 */
#include "world/navigation/collision/byte_arena.h"

#include <algorithm>

#include "core/memory/small_alloc.h"

ByteArena::~ByteArena() { release(); }

std::uint8_t* ByteArena::alloc(std::size_t n) {
  if (m_used + n > m_capacity) {
    const std::size_t want = std::max({2 * m_capacity, std::size_t(1024), m_used + n});
    void* fresh = MemRenew(m_data, want);
    m_data = static_cast<std::uint8_t*>(fresh);
    m_capacity = MemBlockSize(fresh);
  }
  std::uint8_t* at = m_data + m_used;
  m_used += n;
  return at;
}

void ByteArena::release() {
  ::operator delete(m_data);
  // Reset so that a later alloc starts afresh.
  m_data = nullptr;
  m_used = 0;
  m_capacity = 0;
}
