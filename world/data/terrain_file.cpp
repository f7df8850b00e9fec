#include "world/data/terrain_file.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "render/chunked/chunked_block.h"
#include "world/data/terrain_records.h"
#include "world/terrain/terrain.h"
#include "world/terrain/terrain_materials.h"

namespace {

std::int32_t g_version = INT32_MAX;

constexpr size_t kHeightBytes = sizeof(float) * Terrain::kVerticesPerTile;  // 4,356
constexpr size_t kFlatHeightChunk = kHeightBytes + 4;
constexpr size_t kBlockHeader = 8;  // the smallest nested block
constexpr int kMaxLayers = Terrain::kMaxLayers;

size_t Remaining(const ChunkedBlock& b) { return b.readable() ? size_t(b.chunkEnd() - b.cursor()) : 0; }

// A count of nested blocks: never more than the chunk's remaining bytes can hold.
size_t ReadBlockCount(ChunkedBlock& b) {
  std::uint32_t n = 0;
  b.read(n);
  return std::min<size_t>(n, Remaining(b) / kBlockHeader);
}

// Chunk 5: the layer entries and their weights. A count above five, an entry cut short
// or weights that do not fit leave the tile without layers.
void ReadLayers(ChunkedBlock& b, Terrain::Tile& tile) {
  tile.clearLayers();
  std::uint32_t n = 0;
  b.read(n);
  if (n > std::uint32_t(kMaxLayers)) return;
  struct Entry {
    std::string_view name;
    float rotation;
  } entries[kMaxLayers];
  for (std::uint32_t i = 0; i < n; ++i) {
    entries[i] = {};
    b.readString(entries[i].name);
    if (TerrainFile::currentVersion() >= 1) b.read(entries[i].rotation);
    if (!b.readable()) return;
  }
  const size_t weightBytes = n > 1 ? size_t(n - 1) * Terrain::kWeightTexels : 0;
  if (weightBytes > Remaining(b)) return;
  if (weightBytes) {
    // The tile's buffer grows when too small and is reused otherwise.
    if (tile.weights.size() < weightBytes) tile.weights.resize(weightBytes);
    b.read(tile.weights.data(), weightBytes);
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    Terrain::Tile::Layer layer;
    layer.material = &TerrainMaterials::findForLayer(entries[i].name);
    if (layer.material != &TerrainMaterials::neutral()) layer.texture = TerrainMaterials::layerTexture(*layer.material);
    layer.rotation = entries[i].rotation;
    tile.layers.push(layer);
  }
}

// One tile block; false when the block lacks its key, heights or layers or its key lies
// outside the grid: such a tile is not entered.
bool ReadTile(ChunkedBlock& outer, Terrain& terrain, Terrain::Tile& tile) {
  ChunkedBlock b;
  b.openIn(outer);
  bool complete = true;
  if (b.findChunk(1) && Remaining(b) >= 4) {
    std::uint32_t key = 0;
    b.read(key);
    tile.tx = std::int16_t(key & 0xFFFF);
    tile.ty = std::int16_t(key >> 16);
    complete = Terrain::gridIndex(tile.tx, tile.ty) >= 0;
  } else {
    complete = false;
  }
  if (b.findChunk(2) && Remaining(b) >= kHeightBytes) {
    const bool withFlat = Remaining(b) == kFlatHeightChunk;
    b.read(tile.heights, kHeightBytes);
    tile.flatHeight = kTerrainNotFlat;
    if (withFlat) b.read(tile.flatHeight);
  } else {
    complete = false;
  }
  // A position table cut short is taken as absent: read in part it would leave the rest
  // of the tile's vertices at the origin.
  if (b.findChunk(3) && Remaining(b) >= sizeof(float) * Terrain::kVerticesPerTile * 2) {
    if (!tile.positions) tile.positions.reset(new float[Terrain::kVerticesPerTile * 2]());
    b.read(tile.positions.get(), sizeof(float) * Terrain::kVerticesPerTile * 2);
  }
  if (b.findChunk(4)) b.read(tile.cellLevels, sizeof tile.cellLevels);
  if (b.findChunk(5)) {
    ReadLayers(b, tile);
  } else {
    complete = false;
  }
  delete tile.patch;
  tile.patch = new Terrain::Tile::Patch(tile);
  if (b.findChunk(6)) ReadTerrainBounds(b, tile.patch->bounds, true);
  tile.patch->box = tile.patch->bounds.box;
  if (b.findChunk(-6)) {
    ReadTerrainBounds(b, tile.bounds, true);
  } else {
    terrain.tileBoundsMissing = true;
  }
  std::memset(tile.plantBytes, 0xFF, sizeof tile.plantBytes);
  delete tile.plants;
  tile.plants = nullptr;
  if (b.findChunk(7)) {
    b.read(tile.plantBytes, sizeof tile.plantBytes);
    tile.plants = new PlantsBatch(terrain.scene);
    tile.plants->tile = &tile;
    ReadTerrainBounds(b, tile.plants->bounds, true);
    tile.plants->box = tile.plants->bounds.box;
    if (b.moreInChunk()) {
      std::uint32_t k = 0;
      b.read(k);
      const size_t count = std::min<size_t>(k, Remaining(b) / 4);
      for (size_t i = 0; i < count; ++i) {
        float h = 0;
        b.read(h);
        tile.plants->heights.push(h);
      }
    }
  }
  return complete;
}

template <class Record>
void ReadRecords(ChunkedBlock& top, std::int32_t id, Array<Record*>& list, World* scene) {
  if (!top.findChunk(id)) return;
  const size_t n = ReadBlockCount(top);
  for (size_t i = 0; i < n; ++i) {
    auto* record = new Record(scene);
    record->readBlock(top);
    list.push(record);
  }
}

}  // namespace

namespace TerrainFile {

std::int32_t currentVersion() { return g_version; }
void setCurrentVersion(std::int32_t version) { g_version = version; }

void read(const std::uint8_t*& position, const std::uint8_t* end, Terrain& terrain) {
  ChunkedBlock top;
  top.open(position, end);
  // 1. Version and size.
  std::int32_t version = 1;
  if (top.findChunk(0)) top.read(version);
  g_version = version;
  if (top.findChunk(-1)) top.read(terrain.size);

  // 2. Tiles.
  if (top.findChunk(1)) {
    terrain.tiles.deleteAll();
    const size_t n = ReadBlockCount(top);
    terrain.tiles.grow(int(n));
    for (size_t i = 0; i < n; ++i) {
      auto* tile = new Terrain::Tile(terrain);
      if (!ReadTile(top, terrain, *tile)) {
        delete tile;
        continue;
      }
      // A later tile of the same key takes the grid entry; both stay listed.
      terrain.grid[Terrain::gridIndex(tile->tx, tile->ty)] = tile;
      terrain.tiles.push(tile);
    }
  }

  // 3. Objects, with their cells marked by object number.
  if (top.findChunk(2)) {
    const size_t n = ReadBlockCount(top);
    for (size_t i = 0; i < n; ++i) {
      auto* object = new InTerObject(terrain);
      object->readBlock(top);
      const int number = terrain.objects.count();
      // The object grids hold 16-bit numbers: later objects cannot be marked.
      if (number <= INT16_MAX) {
        terrain.markObjectCells(object->cellRect[0], object->cellRect[1], object->cellRect[2], object->cellRect[3],
                                std::int16_t(number));
      }
      terrain.objects.push(object);
    }
  }

  // 4. Tile bounds that were not stored.
  if (terrain.tileBoundsMissing) {
    terrain.recomputeTileBounds();
    terrain.tileBoundsMissing = false;
  }

  // 5. Decals; one without its corners is dropped.
  if (top.findChunk(3)) {
    const size_t n = ReadBlockCount(top);
    for (size_t i = 0; i < n; ++i) {
      auto* decal = new Decal(terrain.scene);
      if (decal->readBlock(top)) {
        terrain.decals.push(decal);
      } else {
        delete decal;
      }
    }
  }

  // 6. Roads, rivers and bridges.
  ReadRecords(top, -3, terrain.roads, terrain.scene);
  ReadRecords(top, -4, terrain.rivers, terrain.scene);
  if (top.findChunk(-5)) {
    const size_t n = ReadBlockCount(top);
    for (size_t i = 0; i < n; ++i) {
      auto* bridge = new PBridge(terrain.scene);
      bridge->readBlock(top);
      terrain.bridges.push(bridge);
    }
  }

  // 7. Hole level.
  if (top.findChunk(4)) top.read(terrain.holeLevel);

  // 8. Plant-group map: stored, or built from the tiles' plant bytes.
  if (top.findChunk(5)) {
    std::uint32_t m = 0;
    top.read(m);
    const size_t count = std::min<size_t>(m, Remaining(top) / 2);
    terrain.plantGroups.clear();
    for (size_t i = 0; i < count; ++i) {
      std::uint16_t v = 0;
      top.read(v);
      terrain.plantGroups.push(v);
    }
  } else {
    for (Terrain::Tile* tile : terrain.tiles) {
      if (!tile->plants) continue;
      for (std::uint8_t value : tile->plantBytes) {
        if (value == 255) continue;
        while (terrain.plantGroups.count() <= value) terrain.plantGroups.push(65535);
        terrain.plantGroups[value] = value;
      }
    }
  }

  // 9. Outside a read, record readers see the largest version.
  g_version = INT32_MAX;
}

}  // namespace TerrainFile
