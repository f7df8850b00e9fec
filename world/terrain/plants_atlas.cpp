// The terrain's plant atlas: the layout of the plant textures its groups use, the
// plants' atlas coordinates, and the compressed atlas texture assembled from their
// blocks on first draw.
#include <algorithm>

#include "render/textures/shared_textures.h"
#include "world/terrain/plants.h"
#include "world/terrain/terrain.h"

// Goes through the terrain's own map: the byte indexes plantGroups, whose entry indexes the shared
// groups, with 65535 for none. Null means nothing grows there. The pointer leads into the vector
// that PlantsConfig clears on each load, so it must not be kept across one.
const PlantsGroup* Terrain::plantGroupOf(std::uint8_t plantByte) const {
  if (plantByte >= plantGroups.count()) return nullptr;
  const std::uint16_t group = plantGroups.data()[plantByte];
  const std::vector<PlantsGroup>& groups = PlantsConfig::groups();
  if (group == 65535 || group >= groups.size()) return nullptr;
  return &groups[group];
}

// Needs the groups loaded, because it reads their texture files and writes the mapped coordinates
// into their vertices. No device texture is made here; ensurePlantsAtlas does that later from
// plantTextures.
void Terrain::buildPlantsAtlas() {
  plantTextures.clear();
  plantAtlasWidth = plantAtlasHeight = 0;
  // ensurePlantsAtlas returns early while a texture exists, so the old one has to go for the new
  // layout to be used.
  ResetTexture(plantAtlas);
  std::vector<PlantsGroup>& groups = PlantsConfig::groups();
  // 1. The distinct textures of the used groups, in map and plant order.
  std::vector<PlantsGroup*> used;
  for (std::uint16_t g : plantGroups) {
    if (g == 65535 || g >= groups.size()) continue;
    if (std::find(used.begin(), used.end(), &groups[g]) == used.end()) used.push_back(&groups[g]);
  }
  // One plant stands for each texture name; sizes and layout.rects run parallel to this list.
  std::vector<const PlantsGroup::Plant*> textures;
  std::vector<std::pair<int, int>> sizes;
  for (PlantsGroup* group : used) {
    for (const PlantsGroup::Plant& plant : group->plants) {
      const bool known = std::any_of(textures.begin(), textures.end(), [&](const PlantsGroup::Plant* p) {
        return p->textureName == plant.textureName;
      });
      if (known) continue;
      int w = 0, h = 0;
      // A file shorter than its header and levels, or of a size not a multiple of 4,
      // stays out of the atlas.
      if (!PlantTextureSize(plant.textureFile.data(), plant.textureFile.size(), w, h)) w = h = 0;
      textures.push_back(&plant);
      sizes.emplace_back(w, h);
    }
  }
  // 2-4. The layout.
  const PlantAtlasLayout layout = LayoutPlantAtlas(sizes);
  plantAtlasWidth = layout.width;
  plantAtlasHeight = layout.height;
  // 5. The placed textures.
  for (std::size_t i = 0; i < textures.size(); ++i) {
    if (!layout.rects[i].placed) continue;
    PlantTex t;
    t.x = layout.rects[i].x;
    t.y = layout.rects[i].y;
    t.file = textures[i]->textureFile;
    plantTextures.push(t);
  }
  // 6. The plants' atlas coordinates.
  for (PlantsGroup* group : used) {
    for (PlantsGroup::Plant& plant : group->plants) {
      // Stays all zero for a plant whose texture was not placed, which maps its coordinates to 0.
      PlantAtlasLayout::Rect r;
      for (std::size_t i = 0; i < textures.size(); ++i) {
        if (textures[i]->textureName == plant.textureName) {
          if (layout.rects[i].placed) r = layout.rects[i];
          break;
        }
      }
      // Restores the coordinates stored in the mesh; a second build would otherwise map values
      // already mapped.
      PlantsConfig::decodePlantVertices(plant);
      for (PlantsGroup::Vertex& v : plant.vertices) {
        v.u = PlantAtlasCoordinate(v.u, r.x, r.w, plantAtlasWidth);
        v.v = PlantAtlasCoordinate(v.v, r.y, r.h, plantAtlasHeight);
      }
    }
  }
}

void Terrain::fillPlantsAtlasLevel(int level, int quality, std::uint8_t* out, std::size_t pitch,
                                   std::size_t size) const {
  // Blocks outside the rectangles, and those of textures too small at this level, keep these
  // zeros.
  std::fill(out, out + size, std::uint8_t(0));
  for (const PlantTex& t : plantTextures) {
    int w = 0, h = 0;
    if (!PlantTextureSize(t.file.data(), t.file.size(), w, h)) continue;
    CopyPlantAtlasBlocks(t.file.data(), t.file.size(), t.x, t.y, w, h, level, quality, out, pitch, size);
  }
}

bool Terrain::ensurePlantsAtlas() {
  if (plantAtlas.texture) return true;
  const int q = std::max(0, g_textureQuality);
  const int w = plantAtlasWidth >> q, h = plantAtlasHeight >> q;
  // Levels are counted from the full size, as PlantAtlasLevels takes off the quality itself;
  // passing w and h would take it off twice.
  const int levels = PlantAtlasLevels(plantAtlasWidth, plantAtlasHeight, q);
  if (w < 4 || h < 4 || levels < 1) return false;
  ResetTexture(plantAtlas);
  if (!plantAtlas.create(true, std::int16_t(levels), std::uint16_t(w), std::uint16_t(h), plat::gfx::fmt::DXT5))
    return false;
  for (int level = 0; level < levels; ++level) {
    plat::gfx::LockedRect locked{};
    if (!plantAtlas.lock(std::int16_t(level), &locked)) return false;
    const std::size_t pitch = std::size_t(locked.pitch);
    // Block rows of this level: h = 256 at level 5 gives 8 / 4 = 2. With the pitch they bound what
    // the copy may write.
    const std::size_t rows = std::size_t(std::max(1, (h >> level) / 4));
    fillPlantsAtlasLevel(level, q, static_cast<std::uint8_t*>(locked.bits), pitch, pitch * rows);
    plantAtlas.unlock();
  }
  return true;
}
