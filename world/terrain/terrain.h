// The location's terrain as the World scene sees it so far: its owner's per-tile index
// rule, the bridges registered on it and the per-frame update, which the terrain
// renderer installs.
#pragma once
#include <cstdint>

#include "core/strings/array.h"

class WorldBridge;

class Terrain {
 public:
  Terrain() = default;
  Terrain(const Terrain&) = delete;
  Terrain& operator=(const Terrain&) = delete;
  virtual ~Terrain() = default;

  // The entry of a World's 128 x 128 per-tile maps for a world position: tiles of 16
  // units, coordinates wrapping every 128 tiles, ((floor(y / 16) & 127) << 7) |
  // (floor(x / 16) & 127).
  static std::int32_t tileIndexAt(float x, float y);

  // The bridges of the location; the World's bridge map holds indices into it. Not owned.
  Array<WorldBridge*> bridges;
};

// The terrain's per-frame step, run by World::update when the World has a terrain; null
// until the terrain renderer installs it.
extern void (*g_terrainUpdateHook)(Terrain& terrain);
