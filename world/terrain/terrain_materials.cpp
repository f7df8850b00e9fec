/*
 * Turns the text of the materials file into table entries and answers lookups by layer name. load
 * empties the table, reads the file and hands its text to loadFromText, which parses it into
 * blocks and has Material::read fill one entry for each block it accepts. find and findForLayer
 * then search that table, and layerTexture chooses the texture request from an entry's specular
 * colour. The table and the set of names already reported are process-wide and have no lock, so
 * lookups must not overlap a load.
 */
#include "world/terrain/terrain_materials.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/archive/loader.h"
#include "core/strings/static_object.h"
#include "interface/blockpar/tblockpar.h"
#include "refl/DamagedInput.h"
#include "render/textures/shared_textures.h"

namespace {

struct MaterialTableTag {};
struct ReportedNamesTag {};

// n numbers separated by commas; false when the key is missing or has no value.
bool ReadNumbers(const TBlockPar& block, std::string_view key, float* out, int n) {
  const TBlockPar* entry = block.find(key);
  if (!entry || !entry->hasValue()) return false;
  std::string_view parts[3];
  const AString& text = entry->text();
  // The array holds three parts, so n must not exceed 3. Fewer parts than n leave the remaining
  // components as they were, and the result is still true.
  const int count = SplitText(std::string_view(text.c_str(), size_t(text.length())), ',', parts, 3);
  for (int i = 0; i < n && i < count; ++i) out[i] = float(TBlockPar::parseNumber(parts[i]));
  return true;
}

TString<char> ReadText(const TBlockPar& block, std::string_view key) {
  const TBlockPar* entry = block.find(key);
  if (!entry || !entry->hasValue()) return {};
  return TString<char>(entry->text().c_str(), entry->text().length());
}

}  // namespace

void Terrain::Tile::Material::read(const TBlockPar& block) {
  // A fresh Material supplies the fallback values, so the defaults stay in one place, the member
  // initialisers, and an entry read again returns to them where a key is gone.
  const Material defaults;
  textureName = ReadText(block, "tex_name");
  if (!ReadNumbers(block, "tex_scale", texScale, 2)) std::copy_n(defaults.texScale, 2, texScale);
  specularTextureName = ReadText(block, "specular_tex_name");
  if (!ReadNumbers(block, "diffuse_color", diffuse, 3)) std::copy_n(defaults.diffuse, 3, diffuse);
  if (!ReadNumbers(block, "emission_color", emission, 3)) std::copy_n(defaults.emission, 3, emission);
  if (!ReadNumbers(block, "specular_color", specular, 3)) std::copy_n(defaults.specular, 3, specular);
  if (!ReadNumbers(block, "specular_shininess", &shininess, 1)) shininess = defaults.shininess;
}

bool Terrain::Tile::Material::hasSpecular() const {
  return std::fabs(specular[0]) >= 0.001f || std::fabs(specular[1]) >= 0.001f || std::fabs(specular[2]) >= 0.001f;
}

namespace TerrainMaterials {

Table& table() { return staticObject<MaterialTableTag, Table>(); }

void load() {
  // Clearing comes before the file is looked for, so a reload that finds no file leaves no entries
  // of the earlier one.
  table().clear();
  const SharedFileBuffer file = LoadFileSync(kFileName);
  if (!file) {
    refl::reportDamagedFileOnce(kFileName, "missing; the terrain is drawn without its textures");
    return;
  }
  loadFromText(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

namespace {

// A name or a texture path as a text file holds it: printable characters only (control
// bytes come from a damaged file).
bool printable(const AString& text) {
  // The cast keeps bytes of 0x80 and above from turning negative where char is signed; they would
  // then compare below 0x20 and be refused.
  for (int i = 0; i < text.length(); ++i)
    if (static_cast<unsigned char>(text.c_str()[i]) < 0x20 || text.c_str()[i] == 0x7F) return false;
  return true;
}

}  // namespace

void loadFromText(std::string_view text) {
  TBlockPar root;
  auto cursor = root.parse(text.data(), int(text.size()));
  while (cursor.next()) {
  }
  // A file cut short ends inside its last material: that one is not taken (its texture
  // name would be made of what was left of it).
  const bool cut = TBlockPar::endedInside();
  int refused = 0;
  for (const TBlockPar::Entry* e = root.firstEntry(); e; e = e->next) {
    // The text ends inside the last top-level entry, so the entries before it are complete and are
    // read as usual.
    if (cut && !e->next) {
      ++refused;
      break;
    }
    const TBlockPar* tex = e->block.find("tex_name");
    if (!printable(e->name) || (tex && !printable(tex->text()))) {
      ++refused;
      continue;
    }
    const TString<char> name(e->name.c_str(), e->name.length());
    Terrain::Tile::Material& m = table().findOrInsert(name)->value;
    m.name = name;
    m.read(e->block);
  }
  if (cut || refused)
    refl::reportDamagedFileOnce(kFileName, (std::string(cut ? "cut short" : "damaged") + ": " +
                                            std::to_string(refused) +
                                            " material(s) not read; their layers draw without texture")
                                               .c_str());
}

const Terrain::Tile::Material* find(std::string_view name) {
  const auto* node = table().find(TString<char>(name));
  return node ? &node->value : nullptr;
}

const Terrain::Tile::Material& neutral() {
  static const Terrain::Tile::Material material;
  return material;
}

const Terrain::Tile::Material& findForLayer(std::string_view name) {
  if (const Terrain::Tile::Material* m = find(name)) return *m;
  bool inserted = false;
  // The map serves as a set: inserted is true only for a name not met before, so a layer looked up
  // repeatedly does not repeat its report.
  staticObject<ReportedNamesTag, HashMap<TString<char>, bool>>().findOrInsert(TString<char>(name), inserted);
  if (inserted) {
    refl::reportDamagedFileOnce(kFileName, ("has no material \"" + std::string(name) +
                                            "\"; its layers draw without texture")
                                               .c_str());
  }
  return neutral();
}

SharedTexture* layerTexture(const Terrain::Tile::Material& material) {
  TextureFormatDesc descriptor;
  if (!material.hasSpecular()) {
    descriptor.formatIndex = 3;
  } else {
    descriptor.formatIndex = 4;
    descriptor.qualifier = material.specularTextureName;
  }
  return GetSharedTextureByFormat(material.textureName.c_str(), descriptor);
}

}  // namespace TerrainMaterials
