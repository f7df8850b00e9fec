// Grass and small plants: the plant groups of config/plants_groups.txt with their meshes
// and texture files, the sway table of config/plants_anim.txt, the hash that places one
// plant per terrain cell, the layout of the plant textures in one compressed atlas and
// the copy of their blocks into it. A tile's plants are baked into one PlantsBatch
// (world/data/terrain_records.h). Main thread only.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/archive/loader.h"
#include "core/strings/tstring.h"

#include "core/math/vec.h"

class Mesh;

// Shader rows of the plants: pixel, vertex (options: self-shadowing, animated, light
// count) and the shadow-map vertex shader (option: transparent). The vertex shaders take
// vertex rows no other renderer uses (row 15 is a pixel row).
inline constexpr std::int32_t kPlantPixelRow = 14;
inline constexpr std::int32_t kPlantVertexRow = 20;
inline constexpr std::int32_t kPlantShadowVertexRow = 16;

// The view focus the plants fade around: the camera's look-at point, which the camera
// writes every update.
Vect3f& PlantsFocusPoint();

struct PlantsGroup {
  struct Vertex {
    float nx = 0, ny = 0, nz = 1;  // the mesh normal, decoded
    std::int16_t u = 0, v = 0;     // atlas coordinates, 32767 = 1.0
  };
  struct Plant {
    Plant() = default;
    Plant(const Plant&) = delete;
    Plant& operator=(const Plant&) = delete;
    Plant(Plant&& o) noexcept;
    Plant& operator=(Plant&& o) noexcept;
    ~Plant();

    Mesh* mesh = nullptr;  // counted
    SharedFileBuffer textureFile;
    TString<char> textureName;  // the file's name, which tells textures apart
    std::vector<Vertex> vertices;
    TString<char> name;
    float scale[2] = {1.0f, 1.0f};  // smallest, largest
    float weight = 1.0f;
    float animSpeed = 1.0f;
    float amplitude = 0;  // 0: still
    std::uint8_t twoSided = 0;
    std::uint8_t transparent = 1;
    std::uint8_t castShadows = 0;
  };
  TString<char> name;
  std::vector<Plant> plants;
};

namespace PlantsConfig {
inline constexpr const char* kGroupsFile = "config/plants_groups.txt";
inline constexpr const char* kAnimFile = "config/plants_anim.txt";
inline constexpr int kMaxAnimValues = 64;
// Empties the groups and the sway table and reads both files; a missing file leaves
// no groups or an empty table, and is named as a damaged one is.
void load();
// The two texts as the files would hold them; returns loadAnimation's count.
int loadFromText(std::string_view groups, std::string_view anim);
// The sway table from its text: one decimal number a line, blank lines skipped, values
// past the 64th ignored. Returns how many of the lines read are not numbers (damage of
// the file; each is read as far as it reads as a number).
int loadAnimation(std::string_view text);
std::vector<PlantsGroup>& groups();
// The sway values, at most 64.
std::vector<float>& animation();
// Loads the plant by name: its mesh from the cache (waited for), the bytes of its
// material's texture file (format index 4) and its decoded normals.
void loadPlant(PlantsGroup::Plant& plant);
// The mesh has been read: the decoded normals and the texture coordinates as stored
// (16384 = 1.0) until the atlas maps them.
void decodePlantVertices(PlantsGroup::Plant& plant);
}  // namespace PlantsConfig

// The plant of a group for hash value h1: (h1 & 65535) x (sum of weights) / 65535 walked
// down by the weights in order; -1 for a group without plants.
int ChoosePlant(const PlantsGroup& group, std::uint32_t h1);

// The two hash values of global cell (a, b) that place its plant.
void PlantCellHash(std::uint32_t a, std::uint32_t b, std::uint32_t& h1, std::uint32_t& h2);

// The width and height of a plant texture file: a DXT5 file with its whole mip chain
// down to 4 x 4 (the last levels of at least 4 texels a side), both multiples of 4.
// False for a file shorter than its header and chain, or of another size.
bool PlantTextureSize(const std::uint8_t* data, std::size_t size, int& width, int& height);

// The atlas layout of textures of the given sizes: the sort by height then width, the
// rectangle tree W0 wide (the power of two at least the square root of the total area,
// and at least the widest texture) and 4,096 high, and the power-of-two atlas holding
// every placed texture. Unplaced textures keep placed = false.
struct PlantAtlasLayout {
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool placed = false;
  };
  std::vector<Rect> rects;  // in input order
  int width = 0, height = 0;
};
PlantAtlasLayout LayoutPlantAtlas(const std::vector<std::pair<int, int>>& sizes);

// The atlas coordinate of a texture coordinate (16384 = 1.0) inside rectangle (x, w) of
// an atlas of the given size: (2 w c + 32767 x) / size in integer arithmetic, kept
// within the 16-bit range.
std::int16_t PlantAtlasCoordinate(int c, int x, int w, int size);

// The number of levels of an atlas of that size at texture quality q:
// floor(log2(min(w, h) / 4)) - q + 1 (at least 0).
int PlantAtlasLevels(int width, int height, int quality);
// Copies level s = level + quality of one placed texture into the atlas level's blocks
// (DXT5, 16 bytes a 4 x 4 block; pitch in bytes of a block row), when the texture's
// level is larger than 3 texels a side.
void CopyPlantAtlasBlocks(const std::uint8_t* file, std::size_t fileSize, int x, int y, int w, int h, int level,
                          int quality, std::uint8_t* out, std::size_t pitch, std::size_t outSize);
