// The terrain materials: the process-wide table read from "config/terrain_materials.txt"
// when the device is made, and the texture each material gives a layer. A layer whose
// name the table lacks draws with no texture and the neutral material; each such name is
// reported once on standard error. Main thread only.
#pragma once
#include <string_view>

#include "core/strings/hash_map.h"
#include "core/strings/tstring.h"
#include "world/terrain/terrain.h"

class TBlockPar;

struct Terrain::Tile::Material {
  TString<char> name;
  TString<char> textureName;          // "tex_name"
  TString<char> specularTextureName;  // "specular_tex_name"
  float texScale[2] = {1.0f, 1.0f};   // "tex_scale"
  float diffuse[3] = {1.0f, 1.0f, 1.0f};    // "diffuse_color"
  float emission[3] = {0, 0, 0};      // "emission_color"
  float specular[3] = {0, 0, 0};      // "specular_color"
  float shininess = 10.0f;            // "specular_shininess"

  // Reads every key of the block; a missing key or one without a value sets its default.
  void read(const TBlockPar& block);
  // Some specular component of magnitude 0.001 or more.
  bool hasSpecular() const;
};

namespace TerrainMaterials {

inline constexpr const char* kFileName = "config/terrain_materials.txt";

using Table = HashMap<TString<char>, Terrain::Tile::Material>;
Table& table();

// Reads the file through the archive file system; a missing file gives an empty table.
void load();
// The same from the file's text: every top-level block gets or creates its entry.
void loadFromText(std::string_view text);
// The entry of the name; null when the table has none.
const Terrain::Tile::Material* find(std::string_view name);
// The material of a layer whose name the table lacks: scale 1, white diffuse, no
// emission, no specular, shininess 10.
const Terrain::Tile::Material& neutral();
// The entry of the name, or the neutral material with one report per missing name.
const Terrain::Tile::Material& findForLayer(std::string_view name);

// The layer texture of a material (one reference for the caller): the texture name with
// format index 3 without specular colour, else qualified by the specular texture name
// with format index 4.
SharedTexture* layerTexture(const Terrain::Tile::Material& material);

}  // namespace TerrainMaterials
