// Little-endian reads from a blob of known size that never go past its end: a read
// beyond the end gives zeros and leaves the reader exhausted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

class BlobReader {
 public:
  BlobReader(const void* data, std::size_t size)
      : m_data(static_cast<const std::uint8_t*>(data)), m_size(data ? size : 0) {}

  std::size_t remaining() const { return m_size - m_at; }
  // Whether count records of recordBytes each fit in what remains (no overflow).
  bool fits(std::size_t count, std::size_t recordBytes) const {
    return recordBytes == 0 || count <= remaining() / recordBytes;
  }
  bool skip(std::size_t n) {
    if (n > remaining()) {
      m_at = m_size;
      return false;
    }
    m_at += n;
    return true;
  }
  // Copies n bytes into out (when out is null they are skipped).
  bool bytes(void* out, std::size_t n) {
    if (n > remaining()) {
      m_at = m_size;
      return false;
    }
    if (out) std::memcpy(out, m_data + m_at, n);
    m_at += n;
    return true;
  }
  std::uint32_t u32() {
    std::uint8_t b[4] = {};
    bytes(b, 4);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
  }
  std::int32_t i32() { return std::int32_t(u32()); }
  std::uint16_t u16() {
    std::uint8_t b[2] = {};
    bytes(b, 2);
    return std::uint16_t(b[0] | b[1] << 8);
  }
  std::int16_t i16() { return std::int16_t(u16()); }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};
