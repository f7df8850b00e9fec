// Checked reads of the mesh and mesh-set blocks: each tells whether the whole value was
// in the chunk, so that a short chunk refuses the block instead of leaving defaults.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "render/chunked/chunked_block.h"
#include "render/geometry/bounds.h"

namespace mesh_reading {

// Bytes left in the chunk being read; 0 once it has ended.
inline size_t remaining(const ChunkedBlock& b) {
  return b.readable() ? static_cast<size_t>(b.chunkEnd() - b.cursor()) : 0;
}

inline bool readU32(ChunkedBlock& b, uint32_t& v) {
  if (remaining(b) < 4) return false;
  b.read(v);
  return true;
}

inline bool readFloats(ChunkedBlock& b, float* out, size_t count) {
  if (remaining(b) < count * 4) return false;
  b.read(out, count * 4);
  return true;
}

// Six floats: min x, y, z, max x, y, z.
inline bool readBox(ChunkedBlock& b, Aabb& box) {
  float f[6];
  if (!readFloats(b, f, 6)) return false;
  box.min = {f[0], f[1], f[2]};
  box.max = {f[3], f[4], f[5]};
  return true;
}

// An 8-bit text ending with a zero byte.
inline bool readText(ChunkedBlock& b, std::string& out) {
  std::string_view text;
  if (remaining(b) == 0) return false;
  b.readString(text);
  if (!b.readable()) return false;
  out.assign(text);
  return true;
}

// Chunk 0 of a mesh, sub-mesh, set or part: a u32 that is not read, then the values.
template <class... T>
bool readHeader(ChunkedBlock& b, T&... values) {
  uint32_t unused = 0;
  return readU32(b, unused) && (readU32(b, values) && ...);
}

}  // namespace mesh_reading
