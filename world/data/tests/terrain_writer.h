// Writer of terrain datums for the tests, the fuzz seeds and the benchmark: a tile block
// or a record block from a small description, and the whole datum from its parts.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "render/chunked/tests/chunk_writer.h"

namespace terraintest {

using chunktest::Bytes;
using chunktest::Chunk;
using chunktest::cat;
using chunktest::cstr;
using chunktest::f32s;
using chunktest::u32s;

inline void putF(Bytes& out, float v) {
  const Bytes b = f32s({v});
  out.insert(out.end(), b.begin(), b.end());
}
// Low byte first, matching the little-endian layout that the reader expects.
inline void putU16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

struct LayerSpec {
  std::string name;
  float rotation = 0;
};

// Describes one tile; the defaults give a complete block with heights, a layer chunk without
// entries, and both bounds. The fields can contradict each other on purpose, as nothing here
// checks that they agree.
struct TileSpec {
  int16_t tx = 0, ty = 0;
  // Raw height of vertex (row, column); 0 when unset.
  std::function<float(int row, int column)> height;
  std::optional<float> flat;  // adds the flat height to chunk 2
  bool positions = false;     // chunk 3 from the regular grid
  std::vector<int8_t> levels;  // 1,024 cell levels; empty: no chunk 4
  std::vector<LayerSpec> layers;
  std::vector<uint8_t> weights;  // empty: (layers - 1) x 16,384 bytes of 7
  // Changes only the number written in front; the entries and weights still follow the layers
  // vector.
  std::optional<uint32_t> layerCount;  // overrides the stored count
  float patchBox[6] = {0, 0, 0, 16, 16, 1};
  bool tileBounds = true;             // chunk -6
  std::vector<uint8_t> plants;        // 1,024 plant bytes; empty: no chunk 7
  // Written only when plants is filled too, because the heights are a tail of the same chunk.
  std::vector<float> plantHeights;    // optional tail of chunk 7
  std::set<int32_t> omit;             // chunk ids left out
};

// Writes 24 bytes for the box, or 40 with the sphere. The centre is the middle of the box, but the
// last value is a constant 12 that does not follow the box's size.
inline Bytes Bounds(const float box[6], bool sphere) {
  Bytes out;
  for (int i = 0; i < 6; ++i) putF(out, box[i]);
  if (sphere) {
    const float cx = (box[0] + box[3]) / 2, cy = (box[1] + box[4]) / 2, cz = (box[2] + box[5]) / 2;
    putF(out, cx);
    putF(out, cy);
    putF(out, cz);
    putF(out, 12.0f);
  }
  return out;
}

// The layer chunk: count, entries (names, and rotations from version 1), weights.
inline Bytes LayerChunk(const TileSpec& s, int version) {
  Bytes out = u32s({s.layerCount ? *s.layerCount : uint32_t(s.layers.size())});
  for (const LayerSpec& l : s.layers) {
    const Bytes name = cstr(l.name);
    out.insert(out.end(), name.begin(), name.end());
    if (version >= 1) putF(out, l.rotation);
  }
  // Weights given by the caller go out unchanged, even when their size does not suit the layer
  // count, which is how a test makes a misfit.
  if (!s.weights.empty()) {
    out.insert(out.end(), s.weights.begin(), s.weights.end());
  } else if (s.layers.size() > 1) {
    // The test for more than one layer also keeps size() - 1 from wrapping around on an empty
    // list.
    out.insert(out.end(), (s.layers.size() - 1) * 16384, uint8_t(7));
  }
  return out;
}

inline Bytes TileBlock(const TileSpec& s, int version = 1) {
  std::vector<Chunk> chunks;
  auto add = [&](int32_t id, Bytes data) {
    // The omit set is applied here, in one place, so any chunk of the tile can be left out by its
    // id.
    if (!s.omit.count(id)) chunks.push_back({id, std::move(data)});
  };
  // The key packs tx into the low half and ty into the high half. The cast to uint16_t keeps a
  // negative tx from spreading its sign bits over ty: (-64, -64) becomes 0xFFC0FFC0.
  add(1, u32s({uint32_t(uint16_t(s.tx)) | uint32_t(uint16_t(s.ty)) << 16}));
  Bytes heights;
  for (int r = 0; r < 33; ++r)
    for (int c = 0; c < 33; ++c) putF(heights, s.height ? s.height(r, c) : 0.0f);
  if (s.flat) putF(heights, *s.flat);
  add(2, heights);
  if (s.positions) {
    Bytes p;
    for (int r = 0; r < 33; ++r) {
      for (int c = 0; c < 33; ++c) {
        // Vertices are 0.5 apart, so the 32 cells of a tile span 16 units and tile 1 begins at x =
        // 16, on the last column of tile 0.
        putF(p, float(s.tx * 32 + c) * 0.5f);
        putF(p, float(s.ty * 32 + r) * 0.5f);
      }
    }
    add(3, p);
  }
  if (!s.levels.empty()) add(4, Bytes(s.levels.begin(), s.levels.end()));
  add(5, LayerChunk(s, version));
  add(6, Bounds(s.patchBox, true));
  if (s.tileBounds) {
    // One unit larger than the patch box on each side, so the two stored bounds can be told apart.
    const float box[6] = {s.patchBox[0] - 1, s.patchBox[1] - 1, s.patchBox[2] - 1,
                          s.patchBox[3] + 1, s.patchBox[4] + 1, s.patchBox[5] + 1};
    add(-6, Bounds(box, true));
  }
  if (!s.plants.empty()) {
    const float box[6] = {0, 0, 0, 16, 16, 2};
    Bytes p = cat({Bytes(s.plants.begin(), s.plants.end()), Bounds(box, true)});
    if (!s.plantHeights.empty()) {
      const Bytes n = u32s({uint32_t(s.plantHeights.size())});
      p.insert(p.end(), n.begin(), n.end());
      for (float h : s.plantHeights) putF(p, h);
    }
    add(7, p);
  }
  return chunktest::block(chunks);
}

// An object on cells x0 .. x1, y0 .. y1 with its box.
inline Bytes ObjectBlock(int16_t x0, int16_t y0, int16_t x1, int16_t y1, const float box[6], const char* mesh = "rock") {
  Bytes c2;
  c2.push_back(uint8_t(1));  // rotation
  const Bytes v = u32s({42});
  c2.insert(c2.end(), v.begin(), v.end());
  c2.push_back(uint8_t(1));  // conforming
  Bytes c3;
  putU16(c3, 2);
  // All four bounds pass through this loop, not just the x values. The reader's cells stop before
  // x1 and y1, and negative values survive the cast as their 16-bit patterns.
  for (int16_t x : {x0, y0, x1, y1}) putU16(c3, uint16_t(x));
  putF(c3, 0.25f);
  return chunktest::block({{1, Bounds(box, true)}, {2, c2}, {3, c3}, {4, cat({cstr("obj"), cstr(mesh)})}});
}

// Without corners the other chunks stay intact, so a dropped decal can only be due to the missing
// chunk 4.
inline Bytes DecalBlock(bool withCorners = true) {
  std::vector<Chunk> chunks = {{1, f32s({0, 0, 0, 4, 4, 1})}, {2, Bytes{1}}, {-2, Bytes{1}}, {3, cstr("mud")}};
  if (withCorners) chunks.push_back({4, f32s({0, 0, 4, 0, 4, 4, 0, 4})});
  chunks.push_back({5, f32s({0.5f})});
  chunks.push_back({6, f32s({1, 0.5f, 0.25f, 0.1f, 0.2f, 0.3f})});
  return chunktest::block(chunks);
}

inline Bytes SegmentBlock() {
  // The count is in vertices, each of six floats, so 2 is followed by the twelve values 0 to 11.
  Bytes vertices = u32s({2});
  for (int i = 0; i < 12; ++i) putF(vertices, float(i));
  Bytes indices = u32s({3});
  for (uint16_t i : {0, 1, 0}) putU16(indices, i);
  const float box[6] = {0, 0, 0, 1, 1, 1};
  return chunktest::block({{1, Bounds(box, true)}, {2, f32s({3.5f})}, {3, vertices}, {4, indices}});
}

// Leaves out chunk -6 so that the reader's default detail values apply, and chunk 8 on request.
inline Bytes RoadBlock(bool withOffset = true) {
  std::vector<Chunk> chunks = {
      {1, cat({u32s({1}), f32s({1, 2, 3, 4}), u32s({1}), f32s({5, 6}), f32s({0.75f})})},
      {2, f32s({2})},
      {3, f32s({0.5f, 0.25f})},
      {4, f32s({12})},
      {5, cstr("road")},
      {6, f32s({1, 1, 1, 0.5f, 0.5f, 0.5f})},
      {7, cat({u32s({2}), SegmentBlock(), SegmentBlock()})},
  };
  if (withOffset) chunks.push_back({8, f32s({1.5f})});
  return chunktest::block(chunks);
}

// The frame count is stored unchecked, so a test can claim far more frames than are sensible. The
// second sequence has a count of 0, which exercises the divisor's lower limit of 1 when phases are
// computed.
inline Bytes RiverBlock(uint32_t frames = 4) {
  return chunktest::block({{1, f32s({0, 0, 0, 8, 8, 1})},
                           {2, cat({u32s({1}), f32s({1, 2, 3, 4}), u32s({0}), f32s({2, 0.5f})})},
                           {7, cat({u32s({frames}), cstr("water01"), u32s({0}), cstr("foam01")})},
                           {-8, f32s({2, 3})}});
}

inline Bytes BridgeBlock(float x0, float y0, float x1, float y1, float width) {
  return chunktest::block({{1, f32s({x0, y0, 0, x1, y1, 2})},
                           {2, f32s({x0, y0, x1, y1, 0.5f})},
                           {3, f32s({1.2f})},
                           {4, u32s({77})},
                           {5, f32s({width})}});
}

// Records follow the count without padding or a table of offsets, so each block must carry its own
// size for the next one to be found.
inline Bytes List(const std::vector<Bytes>& records) {
  Bytes out = u32s({uint32_t(records.size())});
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// Empty record lists and unset optionals leave their chunks out. An engaged but empty plantGroups
// still writes chunk 5, with a count of 0.
struct DatumSpec {
  std::optional<uint32_t> version = 1;  // none: no chunk 0
  std::optional<uint32_t> size;
  std::vector<TileSpec> tiles;
  std::vector<Bytes> objects, decals, roads, rivers, bridges;
  std::optional<int32_t> holeLevel;
  std::optional<std::vector<uint16_t>> plantGroups;
};

inline Bytes Datum(const DatumSpec& s) {
  std::vector<Chunk> chunks;
  // The tiles need a definite version even when none is stored, and 1 is what the reader assumes
  // in that case.
  const int version = s.version ? int(*s.version) : 1;
  if (s.version) chunks.push_back({0, u32s({*s.version, 0})});
  if (s.size) chunks.push_back({-1, u32s({*s.size})});
  std::vector<Bytes> tiles;
  for (const TileSpec& t : s.tiles) tiles.push_back(TileBlock(t, version));
  // Unlike the record lists below, the tile list is written even when empty, with a count of 0.
  chunks.push_back({1, List(tiles)});
  if (!s.objects.empty()) chunks.push_back({2, List(s.objects)});
  if (!s.decals.empty()) chunks.push_back({3, List(s.decals)});
  if (!s.roads.empty()) chunks.push_back({-3, List(s.roads)});
  if (!s.rivers.empty()) chunks.push_back({-4, List(s.rivers)});
  if (!s.bridges.empty()) chunks.push_back({-5, List(s.bridges)});
  if (s.holeLevel) chunks.push_back({4, u32s({uint32_t(*s.holeLevel)})});
  if (s.plantGroups) {
    Bytes m = u32s({uint32_t(s.plantGroups->size())});
    for (uint16_t v : *s.plantGroups) putU16(m, v);
    chunks.push_back({5, m});
  }
  return chunktest::block(chunks);
}

}  // namespace terraintest
