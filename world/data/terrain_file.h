// The reader of a location's terrain datum ("ldata"): one chunked block holding the
// tiles with their heights, layers, cell grids, patch and plant bounds, and the lists of
// placed objects, decals, roads, rivers and bridges.
//
// The datum comes from outside. On top of the chunk reader's own bounds (a read that
// would pass its chunk keeps the caller's value), the reader never sizes a list beyond
// what the remaining bytes can hold, drops a tile block that lacks its key, heights or
// layers (or whose key lies outside the grid), leaves a tile without layers when the
// layer count exceeds five or the weights do not fit, and drops a decal without its
// corners. Whatever was read before a damaged datum is kept. Main thread only.
#pragma once
#include <cstdint>

class Terrain;

namespace TerrainFile {

// The format version of the datum being read: chunk 0's value during a read (1 without
// it), the largest int32 outside a read. Record readers consult it.
std::int32_t currentVersion();
void setCurrentVersion(std::int32_t version);

// Reads the datum at position (readable bytes end at end) into a freshly made terrain
// and moves position behind the block.
void read(const std::uint8_t*& position, const std::uint8_t* end, Terrain& terrain);

}  // namespace TerrainFile
