// The chunked block reader on arbitrary bytes: every id of the table is searched and
// read in every width, as a string and in bulk, and every chunk is also opened as a
// sequence of nested blocks, down to a fixed depth (a block nests as deep as the input
// allows). The input is copied to a buffer of its exact length so that any read past
// the end is caught.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "render/chunked/chunked_block.h"

namespace {

constexpr int kMaxDepth = 8;
volatile uint64_t g_sink;

void readAll(ChunkedBlock& block, int depth);

void readChunks(ChunkedBlock& block, int depth) {
  const uint8_t* base = block.base();
  if (!base) return;
  uint32_t count = 0;
  std::memcpy(&count, base + 4, 4);
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = 0;
    std::memcpy(&id, base + 8 + 8 * static_cast<size_t>(i), 4);
    if (!block.findChunk(id)) continue;
    uint8_t b = 0;
    uint16_t h = 0;
    uint32_t w = 0;
    float f = 0;
    uint8_t bulk[24] = {};
    std::string_view s;
    block.read(b);
    block.read(h);
    block.read(w);
    block.read(f);
    block.readString(s);
    block.read(bulk, sizeof bulk);
    g_sink = g_sink + b + h + w + s.size() + bulk[23] + (f == f ? 1 : 0);
    if (depth >= kMaxDepth || !block.findChunk(id)) continue;
    while (block.moreInChunk()) {
      ChunkedBlock inner;
      inner.openIn(block);
      readAll(inner, depth + 1);
      if (!inner.base()) break;
    }
  }
}

void readAll(ChunkedBlock& block, int depth) {
  readChunks(block, depth);
  // A second pass searches ids that are not there, which wraps the search.
  block.findChunk(INT32_MIN);
  block.findChunk(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const uint8_t* position = copy.get();
  const uint8_t* end = copy.get() + size;
  // The input is a sequence of blocks.
  while (position < end) {
    ChunkedBlock block;
    block.open(position, end);
    readAll(block, 0);
  }
  return 0;
}
