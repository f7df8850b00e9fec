/*
 * Turns the two plant texts into groups with meshes, texture bytes and decoded vertices, and does
 * the arithmetic that places plants and packs their textures. PlantsConfig::load passes the texts
 * to loadFromText, which refills the shared groups, calling loadPlant for each accepted plant, and
 * then the shared sway table. The functions after that keep no state: sizes read by
 * PlantTextureSize go into LayoutPlantAtlas, and its rectangles go on to PlantAtlasCoordinate and
 * CopyPlantAtlasBlocks.
 */
#include "world/terrain/plants.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/strings/static_object.h"
#include "interface/blockpar/tblockpar.h"
#include "refl/DamagedInput.h"
#include "render/mesh/mesh.h"
#include "render/textures/shared_textures.h"
#include "world/scene/static_geometry.h"

namespace {

struct PlantGroupsTag {};
struct PlantAnimationTag {};

// The number of a key; the default when the key is missing or empty.
float Number(const TBlockPar& block, std::string_view key, float fallback) {
  const TBlockPar* entry = block.find(key);
  if (!entry || !entry->hasValue()) return fallback;
  const AString& text = entry->text();
  return float(TBlockPar::parseNumber(std::string_view(text.c_str(), std::size_t(text.length()))));
}

std::uint32_t ReadU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Where level s of a DXT5 chain starts behind the header: the levels before it hold
// (w h - (w h >> 2s)) x 4/3 bytes.
std::uint64_t LevelOffset(std::uint64_t w, std::uint64_t h, int s) {
  // A DXT5 texel takes one byte, so 64 x 64 at s = 2 gives 128 + (4096 - 256) x 4 / 3 = 5248: the
  // header and levels of 4096 and 1024 bytes.
  const std::uint64_t area = w * h;
  return 128 + (area - (area >> (2 * s))) * 4 / 3;
}

}  // namespace

PlantsGroup::Plant::Plant(Plant&& o) noexcept { *this = std::move(o); }

PlantsGroup::Plant& PlantsGroup::Plant::operator=(Plant&& o) noexcept {
  if (this == &o) return *this;
  if (mesh) mesh->release();
  mesh = o.mesh;
  // The counted reference moves with the pointer; left in the source, its destructor would release
  // the mesh a second time.
  o.mesh = nullptr;
  textureFile = std::move(o.textureFile);
  textureName = std::move(o.textureName);
  vertices = std::move(o.vertices);
  name = std::move(o.name);
  std::copy_n(o.scale, 2, scale);
  weight = o.weight;
  animSpeed = o.animSpeed;
  amplitude = o.amplitude;
  twoSided = o.twoSided;
  transparent = o.transparent;
  castShadows = o.castShadows;
  return *this;
}

PlantsGroup::Plant::~Plant() {
  if (mesh) mesh->release();
}

namespace PlantsConfig {

std::vector<PlantsGroup>& groups() { return staticObject<PlantGroupsTag, std::vector<PlantsGroup>>(); }
std::vector<float>& animation() { return staticObject<PlantAnimationTag, std::vector<float>>(); }

int loadAnimation(std::string_view text) {
  std::vector<float>& table = animation();
  table.clear();
  int notNumbers = 0;
  std::size_t start = 0;
  while (start <= text.size() && table.size() < std::size_t(kMaxAnimValues)) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty()) {
      // Stored before the check, so a damaged line keeps its slot and the values after it keep
      // their index in the table.
      table.push_back(float(TBlockPar::parseNumber(line)));
      // strtod needs a terminated string, which the view is not; 1.5abc stops it before the end
      // and is counted.
      const std::string copy(line);
      char* after = nullptr;
      std::strtod(copy.c_str(), &after);
      if (after != copy.c_str() + copy.size()) ++notNumbers;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return notNumbers;
}

int loadFromText(std::string_view groupsText, std::string_view animText) {
  std::vector<PlantsGroup>& all = groups();
  all.clear();
  TBlockPar root;
  auto cursor = root.parse(groupsText.data(), int(groupsText.size()));
  while (cursor.next()) {
  }
  // A file cut short ends inside its last plant, which is not taken (its mesh name would
  // be what was left of it); names with control bytes come from a damaged file.
  const bool cut = TBlockPar::endedInside();
  int refused = 0;
  auto printable = [](const AString& text) {
    for (int i = 0; i < text.length(); ++i)
      if (static_cast<unsigned char>(text.c_str()[i]) < 0x20 || text.c_str()[i] == 0x7F) return false;
    return true;
  };
  for (const TBlockPar::Entry* g = root.firstEntry(); g; g = g->next) {
    if (!printable(g->name)) {
      ++refused;
      continue;
    }
    PlantsGroup& group = all.emplace_back();
    group.name = TString<char>(g->name.c_str(), g->name.length());
    for (const TBlockPar::Entry* e = g->block.firstEntry(); e; e = e->next) {
      // In a cut text only the last entry of the last group is dropped; the plants before it are
      // kept.
      if (!printable(e->name) || (cut && !g->next && !e->next)) {
        ++refused;
        continue;
      }
      PlantsGroup::Plant& plant = group.plants.emplace_back();
      plant.name = TString<char>(e->name.c_str(), e->name.length());
      const TBlockPar& b = e->block;
      if (const TBlockPar* scale = b.find("scale"); scale && scale->hasValue()) {
        std::string_view parts[2];
        const AString& text = scale->text();
        const int n = SplitText(std::string_view(text.c_str(), std::size_t(text.length())), ',', parts, 2);
        for (int i = 0; i < n && i < 2; ++i) plant.scale[i] = float(TBlockPar::parseNumber(parts[i]));
      }
      plant.weight = Number(b, "w", 1.0f);
      plant.animSpeed = Number(b, "animspeed", 1.0f);
      plant.amplitude = Number(b, "amplitude", 0.0f);
      plant.twoSided = std::uint8_t(int(Number(b, "twosided", 0.0f)));
      plant.transparent = std::uint8_t(int(Number(b, "ptransparent", 1.0f)));
      plant.castShadows = std::uint8_t(int(Number(b, "castshadows", 0.0f)));
      loadPlant(plant);
    }
  }
  const int notNumbers = loadAnimation(animText);
  if (cut || refused)
    refl::reportDamagedFileOnce(kGroupsFile, (std::string(cut ? "cut short" : "damaged") + ": " +
                                              std::to_string(refused) + " plant(s) or group(s) not read, not drawn")
                                                 .c_str());
  return notNumbers;
}

void load() {
  const SharedFileBuffer groupsFile = LoadFileSync(kGroupsFile);
  if (!groupsFile) refl::reportDamagedFileOnce(kGroupsFile, "missing; no grass or small plants are drawn");
  const SharedFileBuffer animFile = LoadFileSync(kAnimFile);
  if (!animFile) refl::reportDamagedFileOnce(kAnimFile, "missing; the plants do not sway");
  // A missing file becomes an empty view, so loadFromText still clears what an earlier load left.
  // The views point into the buffers, which must outlive the call.
  auto text = [](const SharedFileBuffer& f) {
    return f ? std::string_view(reinterpret_cast<const char*>(f.data()), f.size()) : std::string_view();
  };
  if (const int notNumbers = loadFromText(text(groupsFile), text(animFile)); notNumbers > 0)
    refl::reportDamagedFileOnce(kAnimFile, (std::to_string(notNumbers) +
                                            " line(s) not a number; the plants sway by the table as read")
                                               .c_str());
}

void decodePlantVertices(PlantsGroup::Plant& plant) {
  plant.vertices.clear();
  if (!plant.mesh) return;
  for (const auto& sub : plant.mesh->subMeshes) {
    // MeshPositions and buildGeometry skip the same sub-meshes. Positions, vertices and triangle
    // indices are paired by running number, so changing the limit in one place alone would shift
    // them against each other.
    if (sub->vertexStride < 20) continue;
    for (std::uint32_t i = 0; i < sub->vertexCount; ++i) {
      const std::uint8_t* v = sub->vertexData.data() + std::size_t(i) * sub->vertexStride;
      std::int16_t uv[2];
      std::memcpy(uv, v + 12, 4);
      const Vect3f n = StaticMeshNormal(*sub, i);
      plant.vertices.push_back({n.x, n.y, n.z, uv[0], uv[1]});
    }
  }
}

void loadPlant(PlantsGroup::Plant& plant) {
  if (plant.mesh) plant.mesh->release();
  plant.mesh = Mesh::get(plant.name.c_str());
  while (!plant.mesh->loaded() && WaitForLoader()) {
  }
  plant.textureFile = SharedFileBuffer();
  plant.textureName = TString<char>();
  const Mesh& mesh = *plant.mesh;
  if (!mesh.subMeshes.empty()) {
    const std::uint32_t material = mesh.subMeshes[0]->materialIndex;
    if (material < mesh.texturePairs.size()) {
      TextureFormatDesc format;
      format.formatIndex = 4;
      plant.textureName = BuildTextureFileName(mesh.texturePairs[material].textureName.c_str(), format);
      plant.textureFile = LoadFileSync(plant.textureName.c_str());
      int width = 0, height = 0;
      if (!plant.textureFile)
        refl::reportDamagedFileOnce(plant.textureName.c_str(), "missing; the plant is drawn without its texture");
      else if (!PlantTextureSize(plant.textureFile.data(), plant.textureFile.size(), width, height))
        refl::reportDamagedFileOnce(plant.textureName.c_str(),
                                    "refused as a texture; the plant is drawn without its texture");
    }
  }
  decodePlantVertices(plant);
}

}  // namespace PlantsConfig

namespace {

// Adds the low 32 bits of x y, wrapping, to nearly its high 32 bits. The last two terms are the
// cross products of the 16-bit halves: each half drops its lowest bit, so the shift is 14 rather
// than 16. x = y = 0x10000 gives 0 + 1 + 0 + 0 = 1.
std::uint32_t M(std::uint32_t x, std::uint32_t y) {
  return x * y + (x >> 16) * (y >> 16) + ((((x >> 1) & 32767u) * (y >> 17)) >> 14) +
         (((x >> 17) * ((y >> 1) & 32767u)) >> 14);
}

constexpr std::uint32_t kHash[2][7] = {
    {0xB45BBACD, 0xD3616C35, 0x8EB1A1E5, 0xE4938749, 0x8DA3D947, 0xC874BC43, 0xC6B262C7},
    {0xA167A2F1, 0xAE763D8D, 0xF48D6D23, 0x94D172D3, 0x96C5D88F, 0xCD7AC697, 0x874B3865},
};

}  // namespace

// Depends on nothing but a, b and the constants, so a rebuilt tile gets the same values.
// buildGeometry picks the plant by the low 16 bits of h1 and the sway phase by the high 16; the
// bytes of h2 give, from the lowest, the two jitters, the angle and the scale.
void PlantCellHash(std::uint32_t a, std::uint32_t b, std::uint32_t& h1, std::uint32_t& h2) {
  std::uint32_t h[2];
  for (int j = 0; j < 2; ++j) {
    const std::uint32_t* k = kHash[j];
    const std::uint32_t f = k[0] ^ M(a, k[5]) ^ M(b, k[6]);
    h[j] = M(f, k[1]) + k[2] + M(a, k[3]) + M(b, k[4]);
  }
  h1 = h[0];
  h2 = h[1];
}

bool PlantTextureSize(const std::uint8_t* data, std::size_t size, int& width, int& height) {
  if (!data || size < 128) return false;
  const std::uint32_t h = ReadU32(data + 12), w = ReadU32(data + 16);
  if (w == 0 || h == 0 || w % 4 != 0 || h % 4 != 0 || w > 0x10000 || h > 0x10000) return false;
  // Every level the atlas may copy must be in the file.
  std::uint64_t needed = 128;
  // For 64 x 32 the levels s = 0 to 3 count, and the last one ends at 128 + (2048 - 32) x 4 / 3 +
  // 32 = 2848 bytes, the least size accepted.
  for (int s = 0; s < 31 && (std::min(w, h) >> s) > 3; ++s) {
    const std::uint64_t rows = (h >> s) / 4, rowBytes = std::uint64_t(w >> s) * 4;
    needed = std::max(needed, LevelOffset(w, h, s) + rows * rowBytes);
  }
  if (size < needed) return false;
  width = int(w);
  height = int(h);
  return true;
}

namespace {

// The rectangle tree of the atlas layout.
struct PackNode {
  int x, y, w, h;
  // Set together when the node is split; -1 marks a leaf, and only a leaf can be taken.
  int child[2] = {-1, -1};
  bool taken = false;
};

// Returns the index of a leaf of exactly w x h, or -1. A larger free leaf is cut by height first,
// then its first part by width: 64 x 64 into an empty 128 x 4096 root makes a 128 x 64 strip, then
// two 64 x 64 halves, and takes the left one.
int Insert(std::vector<PackNode>& nodes, int index, int w, int h) {
  if (nodes[std::size_t(index)].child[0] >= 0) {
    const int first = Insert(nodes, nodes[std::size_t(index)].child[0], w, h);
    if (first >= 0) return first;
    return Insert(nodes, nodes[std::size_t(index)].child[1], w, h);
  }
  // A copy, because push_back below may move the nodes; a reference would dangle.
  PackNode n = nodes[std::size_t(index)];
  if (n.taken || w > n.w || h > n.h) return -1;
  if (w == n.w && h == n.h) {
    nodes[std::size_t(index)].taken = true;
    return index;
  }
  PackNode a{}, b{};
  if (n.h == h) {
    a = {n.x, n.y, w, n.h};
    b = {n.x + w, n.y, n.w - w, n.h};
  } else {
    a = {n.x, n.y, n.w, h};
    b = {n.x, n.y + h, n.w, n.h - h};
  }
  nodes.push_back(a);
  nodes.push_back(b);
  nodes[std::size_t(index)].child[0] = int(nodes.size()) - 2;
  nodes[std::size_t(index)].child[1] = int(nodes.size()) - 1;
  return Insert(nodes, int(nodes.size()) - 2, w, h);
}

int PowerOfTwoAtLeast(std::uint64_t v) {
  int p = 1;
  while (std::uint64_t(p) < v && p < (1 << 30)) p <<= 1;
  return p;
}

}  // namespace

PlantAtlasLayout LayoutPlantAtlas(const std::vector<std::pair<int, int>>& sizes) {
  PlantAtlasLayout layout;
  layout.rects.resize(sizes.size());
  std::uint64_t area = 0;
  for (const auto& s : sizes) area += std::uint64_t(s.first) * std::uint64_t(s.second);
  std::vector<std::size_t> order(sizes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Tall textures open the strips and shorter ones fill them. Only indices are sorted, so rects
  // keeps the input order, and equal sizes keep theirs too, which makes the layout repeatable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (sizes[a].second != sizes[b].second) return sizes[a].second > sizes[b].second;
    return sizes[a].first > sizes[b].first;
  });
  // The root is at least as wide as the widest texture, so that no texture is left out
  // for want of width alone.
  int widest = 0;
  for (const auto& s : sizes) widest = std::max(widest, s.first);
  const int rootWidth = std::max(PowerOfTwoAtLeast(std::uint64_t(std::sqrt(double(area)))),
                                 PowerOfTwoAtLeast(std::uint64_t(std::max(widest, 1))));
  std::vector<PackNode> nodes;
  nodes.reserve(sizes.size() * 2 + 1);
  nodes.push_back({0, 0, rootWidth, 4096});
  int right = 0, bottom = 0;
  for (std::size_t i : order) {
    const int w = sizes[i].first, h = sizes[i].second;
    if (w <= 0 || h <= 0) continue;
    const int at = Insert(nodes, 0, w, h);
    if (at < 0) continue;
    PlantAtlasLayout::Rect& r = layout.rects[i];
    r = {nodes[std::size_t(at)].x, nodes[std::size_t(at)].y, w, h, true};
    right = std::max(right, r.x + w);
    bottom = std::max(bottom, r.y + h);
  }
  // Sized by what was placed, not by the root. Three 64 x 64 textures have an area of 12288, whose
  // square root 110 is rounded up to 128; they land at (0, 0), (64, 0) and (0, 64), so the atlas
  // is 128 x 128. With nothing placed it is 0 x 0.
  layout.width = right > 0 ? PowerOfTwoAtLeast(std::uint64_t(right)) : 0;
  layout.height = bottom > 0 ? PowerOfTwoAtLeast(std::uint64_t(bottom)) : 0;
  return layout;
}

// For c = 8192 (half), x = 64, w = 64 and size = 128 this is (1048576 + 2097088) / 128 = 24575,
// three quarters of the atlas. The 64-bit sum is needed: 2 w c passes the int range for w = 65536
// and c = 32767.
std::int16_t PlantAtlasCoordinate(int c, int x, int w, int size) {
  if (size <= 0) return 0;
  // The right edge of a texture at the atlas's right edge gives 32768: kept at 32767
  // rather than wrapped to -1.0.
  const std::int64_t v = (2 * std::int64_t(w) * c + 32767 * std::int64_t(x)) / size;
  return std::int16_t(std::clamp<std::int64_t>(v, -32768, 32767));
}

// The last level keeps the shorter side at 4 texels, one block. 1024 x 512 at quality 1 has side
// 128 and log 7, so 7 levels, from 512 x 256 down to 8 x 4.
int PlantAtlasLevels(int width, int height, int quality) {
  const int side = std::min(width, height) / 4;
  if (side < 1) return 0;
  int log = 0;
  while ((side >> (log + 1)) > 0) ++log;
  return std::max(0, log - quality + 1);
}

void CopyPlantAtlasBlocks(const std::uint8_t* file, std::size_t fileSize, int x, int y, int w, int h, int level,
                          int quality, std::uint8_t* out, std::size_t pitch, std::size_t outSize) {
  const int s = level + quality;
  if (s < 0 || s > 30 || (std::min(w, h) >> s) <= 3) return;
  const std::uint64_t offset = LevelOffset(std::uint64_t(w), std::uint64_t(h), s);
  const std::size_t rows = std::size_t((h >> s) / 4), rowBytes = std::size_t(w >> s) * 4;
  // x and y are full-size texels. At s = 2, x = 64 becomes texel 16, block 4, byte 64 of the row,
  // and y = 64 becomes block row 4.
  const std::size_t row0 = std::size_t((y >> s) / 4), column = std::size_t(x >> s) * 4;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint64_t from = offset + r * rowBytes;
    const std::size_t to = (row0 + r) * pitch + column;
    // Tested per row: the pitch test keeps a row from running into the next one, the other two
    // keep it inside the file and the output.
    if (from + rowBytes > fileSize || to + rowBytes > outSize || column + rowBytes > pitch) return;
    std::memcpy(out + to, file + from, rowBytes);
  }
}
