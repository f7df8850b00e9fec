// Writers of chunked blocks and their payloads for the render tests, fuzz targets and
// benchmarks.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace render_test {

using Bytes = std::vector<uint8_t>;

inline void put(Bytes& out, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}
template <class T>
void put(Bytes& out, T value) {
  put(out, &value, sizeof value);
}
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline Bytes floats(std::initializer_list<float> values) {
  Bytes out;
  for (float v : values) put(out, v);
  return out;
}
inline Bytes u32s(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values) put(out, v);
  return out;
}
// An 8-bit text with its terminating zero.
inline Bytes text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }

// A chunked block of (id, payload) chunks in table order.
inline Bytes block(const std::vector<std::pair<int32_t, Bytes>>& chunks) {
  Bytes table, data;
  uint32_t offset = 8 + 8 * static_cast<uint32_t>(chunks.size());
  for (const auto& [id, payload] : chunks) {
    put(table, id);
    put(table, offset + static_cast<uint32_t>(data.size()));
    data.insert(data.end(), payload.begin(), payload.end());
  }
  Bytes out;
  put(out, static_cast<uint32_t>(8 + table.size() + data.size()));
  put(out, static_cast<uint32_t>(chunks.size()));
  append(out, table);
  append(out, data);
  return out;
}

// One material-list entry: kind, UTF-16 name with its zero unit, and the block for
// kind 0.
inline Bytes entry(uint32_t kind, const std::u16string& name, const Bytes& body = {}) {
  Bytes out;
  put(out, kind);
  put(out, name.data(), name.size() * 2);
  put(out, char16_t{0});
  append(out, body);
  return out;
}

// A material list: the count, then the entries.
inline Bytes list(uint32_t count, const std::vector<Bytes>& entries) {
  Bytes out;
  put(out, count);
  for (const Bytes& e : entries) append(out, e);
  return out;
}

}  // namespace render_test
