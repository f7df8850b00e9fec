#include "world/terrain/terrain.h"

#include "core/math/float_math.h"

void (*g_terrainUpdateHook)(Terrain& terrain) = nullptr;

std::int32_t Terrain::tileIndexAt(float x, float y) {
  return ((FloatFloor(y / 16.0f) & 127) << 7) | (FloatFloor(x / 16.0f) & 127);
}
