// Writer of chunked binary blocks for tests and fixtures: a block is laid out from its
// chunks in table order, with helpers for the little-endian values inside chunks.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace chunktest {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}

struct Chunk {
  int32_t id;
  Bytes data;
};

// A well-formed block of the chunks, in table order.
inline Bytes block(const std::vector<Chunk>& chunks) {
  Bytes out;
  put32(out, 0);
  put32(out, static_cast<uint32_t>(chunks.size()));
  uint32_t offset = 8 + 8 * static_cast<uint32_t>(chunks.size());
  for (const Chunk& c : chunks) {
    put32(out, static_cast<uint32_t>(c.id));
    put32(out, offset);
    offset += static_cast<uint32_t>(c.data.size());
  }
  for (const Chunk& c : chunks) out.insert(out.end(), c.data.begin(), c.data.end());
  const uint32_t size = static_cast<uint32_t>(out.size());
  std::memcpy(out.data(), &size, 4);
  return out;
}

inline Bytes u32s(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values) put32(out, v);
  return out;
}

inline Bytes f32s(std::initializer_list<float> values) {
  Bytes out;
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put32(out, bits);
  }
  return out;
}

// A zero-terminated 8-bit string.
inline Bytes cstr(std::string_view s) {
  Bytes out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace chunktest
