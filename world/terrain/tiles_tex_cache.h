// The tile texture cache: up to 32 render targets into which the most visible tiles of
// three or more layers are composed once, so that they draw with one texture instead of
// blending every layer per pixel. Tiles measure their screen area while they bind their
// textures; once per frame the largest uncached one may take a free, stale or clearly
// smaller slot. One composition per frame at most. Main thread only.
#pragma once
#include <cstdint>

#include "render/device/resources.h"
#include "world/terrain/terrain.h"

struct CachedTileTex {
  static constexpr std::int16_t kEmpty = 32767;
  std::int16_t tx = kEmpty, ty = kEmpty;
  RenderTarget target;
};

// Empties the cache at device loss (every render target released, count 0); a reset
// does nothing, the cache refills itself.
class TilesTexCacheClearer : public DeviceLostNotifier {
 public:
  void onLost() override;
  void onReset() override {}
};

class TilesTexCache {
 public:
  static constexpr int kEntries = 32;

  // The process-wide cache.
  static TilesTexCache& get();

  // The entry holding the tile's texture; -1 when none does.
  static int find(const Terrain::Tile& tile);
  // Once per frame before the scene is drawn: capacity from the settings, then at most
  // one composition of the frame's candidate.
  static void update(Terrain& terrain);
  // New entries are empty; entries at or beyond the capacity release their targets.
  static void resize(int capacity);
  // Every key set to empty (location unload); the targets stay.
  static void emptyKeys();
  // Every target released and the count 0 (device loss, texture-quality change).
  static void clear();
  // The capacity for the video memory (MiB) and texture quality q: 1, 4, 8, 16 entries
  // at q = 0 below 150, 300, 600 MiB and above; 4, 8, 16, 16 at q = 1; 8, 16, 32, 32 at
  // q = 2.
  static int capacityFor(std::uint32_t videoMemoryMB, int quality);
  // A tile that measured this frame and is not cached offers itself.
  static void offer(const Terrain::Tile& tile, float area);

  int count = 0;
  CachedTileTex entries[kEntries];
  std::int16_t candidateX = CachedTileTex::kEmpty, candidateY = CachedTileTex::kEmpty;
  float candidateArea = 0;
  int compositions = 0;  // composed so far, for the frame budget's tests
  TilesTexCacheClearer clearer;

 private:
  void compose(Terrain::Tile& tile, CachedTileTex& entry);
};

// One 128-texel row of a tile's weight texture from its stored weights (layers - 1 bytes
// a texel): copied for 2 and 3 layers (L8, A8L8); for 4 and 5 layers A8R8G8B8 texels with
// red, green, blue the first three weights and alpha the fourth, or 255 minus the three
// (modulo 256) with four layers.
void TerrainWeightRow(const std::uint8_t* in, int layers, std::uint8_t* out);

// The terrain and composition shader rows of the compiled table.
inline constexpr std::int32_t kTerrainPixelRow = 10;
inline constexpr std::int32_t kTerrainVertexRow = 11;
inline constexpr std::int32_t kTerrainDepthVertexRow = 12;
inline constexpr std::int32_t kTerrainComposePixelRow = 13;
// Pixel-shader registers of the layer records (four per layer) and the packed rows (one
// per two layers).
inline constexpr std::int32_t kLayerRecordRegister = 0;
inline constexpr std::int32_t kLayerRowRegister = 20;
inline constexpr std::int32_t kWeightStage = 5;
