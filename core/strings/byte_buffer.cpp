#include "core/strings/byte_buffer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/memory/pools.h"
#include "core/memory/small_alloc.h"

namespace servlib {

void byte_buffer_init(byte_buffer& b) {
  b.data = static_cast<std::uint8_t*>(mem_alloc_hook(1024));
  b.size = 0;
  b.capacity = b.data ? 1024 : 0;
}

void byte_buffer_append(byte_buffer& b, const void* bytes, std::uint32_t n) {
  if (std::uint64_t(b.size) + n > b.capacity) {
    const std::uint32_t cap = b.size + n + 1024;
    b.data = static_cast<std::uint8_t*>(mem_realloc_hook(b.data, cap));
    b.capacity = cap;
  }
  if (n) std::memcpy(b.data + b.size, bytes, n);
  b.size += n;
}

void byte_buffer_free(byte_buffer& b) {
  if (b.data) mem_free_hook(b.data);
  b.data = nullptr;
  b.size = b.capacity = 0;
}

namespace {
std::uint32_t readLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
}  // namespace

bool unpack_slcb(const std::uint8_t* packed, std::uint32_t packedSize, byte_buffer& out) {
  out.size = 0;
  if (packedSize < kSlcbHeaderSize || std::memcmp(packed, "slcb", 4) != 0) return false;
  const std::uint32_t unpacked = readLe32(packed + 4);
  const std::uint32_t packedLen = readLe32(packed + 8);
  // The sizes come from the data: the packed bytes must be there, and no zlib stream of
  // P bytes can unpack to more than about 1032 x P bytes.
  if (packedLen > packedSize - kSlcbHeaderSize) return false;
  if (std::uint64_t(unpacked) > std::uint64_t(packedLen) * kZlibMaxExpansion) return false;
  if (out.capacity < unpacked) {
    void* grown = mem_realloc_hook(out.data, unpacked);
    if (!grown) return false;
    out.data = static_cast<std::uint8_t*>(grown);
    out.capacity = unpacked;
  }
  uLongf destLen = unpacked;
  // zlib reads no more than the P bytes it is given and writes no more than U.
  const int rc = uncompress(out.data, &destLen, packed + kSlcbHeaderSize, packedLen);
  if (rc != Z_OK || destLen != unpacked) return false;
  out.size = unpacked;
  return true;
}

}  // namespace servlib

ByteBuffer::~ByteBuffer() { ::operator delete(m_data); }

void ByteBuffer::append(const void* bytes, int n) {
  if (std::int64_t(m_used) + n > m_capacity) {
    const std::int64_t want =
        std::max<std::int64_t>({std::int64_t(m_capacity) * 2, 1024, std::int64_t(m_used) + n});
    m_data = static_cast<std::uint8_t*>(MemRenew(m_data, std::size_t(want)));
    const std::size_t got = MemBlockSize(m_data);
    m_capacity = got > std::size_t(INT32_MAX) ? INT32_MAX : std::int32_t(got);
  }
  if (n > 0) std::memcpy(m_data + m_used, bytes, std::size_t(n));
  m_used += n;
}
