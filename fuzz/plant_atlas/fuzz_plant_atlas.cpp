// Plant texture files of arbitrary bytes through the terrain's atlas layout and the copy
// of their blocks into every level of the atlas at both texture qualities. The input is
// a count byte, then per file a 16-bit length and that many bytes (the last file takes
// what remains); each file is copied to a buffer of its exact length so that any read
// past its end is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memory/pools.h"
#include "world/scene/world.h"
#include "world/terrain/plants.h"
#include "world/terrain/terrain.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int files = 1 + data[0] % 12;
  std::size_t at = 1;
  std::vector<PlantsGroup>& groups = PlantsConfig::groups();
  groups.clear();
  PlantsGroup& group = groups.emplace_back();
  for (int i = 0; i < files && at <= size; ++i) {
    std::size_t length = size - at;
    if (i + 1 < files && at + 2 <= size) {
      length = std::min<std::size_t>(size - at - 2, std::size_t(data[at]) | std::size_t(data[at + 1]) << 8);
      at += 2;
    }
    PlantsGroup::Plant& plant = group.plants.emplace_back();
    plant.textureFile = SharedFileBuffer::allocate(std::uint32_t(length));
    if (length) std::memcpy(plant.textureFile.core()->data, data + at, length);
    plant.textureName = TString<char>(std::to_string(i).c_str());
    plant.vertices.push_back({0, 0, 1, std::int16_t(i * 4000), std::int16_t(-i * 3000)});
    at += length;
  }
  World world;
  world.terrain = new Terrain(&world);
  Terrain& terrain = *world.terrain;
  terrain.plantGroups.push(0);
  terrain.plantGroups.push(65535);
  terrain.plantGroups.push(3);
  terrain.buildPlantsAtlas();
  // Atlases beyond 4096 x 4096 are not filled: the layout is the point there.
  if (terrain.plantAtlasWidth <= 4096 && terrain.plantAtlasHeight <= 4096) {
    for (int quality = 0; quality < 2; ++quality) {
      const int levels = PlantAtlasLevels(terrain.plantAtlasWidth, terrain.plantAtlasHeight, quality);
      for (int level = 0; level < levels; ++level) {
        const int s = level + quality;
        const std::size_t pitch = std::size_t(terrain.plantAtlasWidth >> s) * 4;
        const std::size_t rows = std::size_t(std::max(1, (terrain.plantAtlasHeight >> s) / 4));
        std::vector<std::uint8_t> out(pitch * rows);
        terrain.fillPlantsAtlasLevel(level, quality, out.data(), pitch, out.size());
      }
    }
  }
  groups.clear();
  return 0;
}
