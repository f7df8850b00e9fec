// The terrain file reader on arbitrary bytes, into a fresh terrain of a World with a
// small material table; then height, position, normal and ray queries at points spread
// over every tile read, and the cell level ranges of the objects. The input is copied to
// a buffer of its exact length so that any read past the end is caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/memory/pools.h"
#include "render/geometry/ray.h"
#include "world/data/terrain_file.h"
#include "world/data/terrain_records.h"
#include "world/scene/world.h"
#include "world/terrain/terrain.h"
#include "world/terrain/terrain_materials.h"

namespace {
volatile float g_sink;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  TerrainMaterials::loadFromText("grass { tex_name = g }\nsand { tex_name = s specular_color = 1,1,1 }\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const uint8_t* position = copy.get();
  World world;
  world.terrain = new Terrain(&world);
  Terrain& terrain = *world.terrain;
  TerrainFile::read(position, copy.get() + size, terrain);
  float sum = 0;
  uint32_t seed = uint32_t(size) * 2654435761u;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / 16777216.0f;
  };
  for (Terrain::Tile* tile : terrain.tiles) {
    for (int i = 0; i < 4; ++i) {
      const float x = (float(tile->tx) + next()) * 16.0f, y = (float(tile->ty) + next()) * 16.0f;
      sum += terrain.bilinearHeight(x, y) + terrain.surfacePointAt(x, y).z;
      const int gx = tile->tx * 32 + int(next() * 33), gy = tile->ty * 32 + int(next() * 33);
      sum += terrain.vertexPosition(gx, gy).x + terrain.vertexNormal(gx, gy).z;
      if (tile->patch) {
        Ray ray;
        Ray::prepare(Vect3f(x, y, 1000.0f), ray, Vect3f(0, 0, -2000.0f));
        float t = 1;
        if (tile->patch->intersectRay(ray, t)) sum += t;
      }
    }
  }
  for (const InTerObject* o : terrain.objects) {
    float low = 0, high = 0;
    terrain.cellLevelRange(o->cellRect[0], o->cellRect[1], o->cellRect[2], o->cellRect[3], o->cellStep, low, high);
    sum += low + high;
  }
  terrain.buildBridgeMap();
  g_sink = sum;
  return 0;
}
