// The world data block: chunk 0 two ignored words, chunk 1 the fog zones, chunk 2 the
// height levels, chunk 3 (optional) the plane layers, each a u32 count followed by one
// nested block per record. Fog zone and height level blocks: chunk 0 a u32 count of
// (i8 x, i8 y) tiles naming the record in the map, chunk 1 three floats. Plane layer
// blocks: chunk 1 height, 2 scale, 3 rotation, 4 colour, 5 texture name.
#include <algorithm>
#include <string_view>

#include "render/chunked/chunked_block.h"
#include "world/scene/world.h"

namespace {

// Smallest nested block: its size and count words.
constexpr std::size_t kMinBlock = 8;

// The record count at the cursor, never more than the bytes left in the chunk can hold.
std::uint32_t ReadCount(ChunkedBlock& block) {
  std::uint32_t n = 0;
  block.read(n);
  if (!block.readable()) return 0;
  const std::size_t room = std::size_t(block.chunkEnd() - block.cursor()) / kMinBlock;
  return std::uint32_t(std::min<std::size_t>(n, room));
}

// Writes index into the map entry of every tile the record's chunk 0 names.
void ReadTiles(ChunkedBlock& record, std::uint8_t* map, std::uint8_t index) {
  if (!record.findChunk(0)) return;
  std::uint32_t tiles = 0;
  record.read(tiles);
  for (std::uint32_t i = 0; i < tiles && record.readable(); ++i) {
    std::int8_t xy[2];
    record.read(xy);
    if (!record.readable()) break;
    map[((xy[1] & 127) << 7) | (xy[0] & 127)] = index;
  }
}

// Reads the (fog zone or height level) records: for each one opened, its tiles and
// three floats. The first record that is no block ends the list; those before it stay.
template <class Record, class SetFloats>
void ReadTiledRecords(ChunkedBlock& block, Array<Record>& records, std::uint8_t* map, SetFloats set) {
  const std::uint32_t n = ReadCount(block);
  records.clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    ChunkedBlock record;
    record.openIn(block);
    if (!record.base()) break;
    records.push(Record{});
    // The map holds a byte per tile with 255 for none: later records cannot be named.
    if (i < World::kNoEntry) ReadTiles(record, map, std::uint8_t(i));
    if (record.findChunk(1)) {
      float v[3] = {0, 0, 0};
      record.read(v);
      if (record.readable()) set(records[int(i)], v);
    }
  }
}

}  // namespace

void World::readFogZones(ChunkedBlock& block) {
  ReadTiledRecords(block, fogZones, fogZoneMap, [](FogZone& z, const float* v) {
    z.base = v[0];
    z.range = v[1];
    z.strength = v[2];
  });
}

void World::readHeightLevels(ChunkedBlock& block) {
  ReadTiledRecords(block, heightLevels, heightLevelMap, [](HeightLevel& l, const float* v) {
    l.period = v[0];
    l.base = v[1];
    l.amplitude = v[2];
  });
}

void World::readPlaneLayers(ChunkedBlock& block) {
  planeLayers.deleteAll();
  const std::uint32_t n = ReadCount(block);
  for (std::uint32_t i = 0; i < n; ++i) {
    ChunkedBlock record;
    record.openIn(block);
    if (!record.base()) break;
    auto* layer = new PlaneLayer();
    planeLayers.push(layer);
    if (record.findChunk(1)) record.read(layer->height);
    if (record.findChunk(2)) record.read(layer->scale);
    if (record.findChunk(3)) record.read(layer->rotation);
    if (record.findChunk(4)) record.read(layer->colour);
    std::string_view name;
    if (record.findChunk(5)) record.readString(name);
    if (!name.empty()) layer->texture.name = TString<char>(name);
    layer->texture.loadDxt5();
  }
}

void World::loadWorldData(const std::uint8_t*& position, const std::uint8_t* end) {
  ChunkedBlock block;
  block.open(position, end);
  if (block.findChunk(0)) {
    std::uint32_t ignored[2];
    block.read(ignored);
  }
  if (block.findChunk(1)) readFogZones(block);
  if (block.findChunk(2)) readHeightLevels(block);
  if (block.findChunk(3)) readPlaneLayers(block);
}
