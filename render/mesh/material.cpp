#include "render/mesh/material.h"

#include <cmath>
#include <cstring>
#include <vector>
#include <string_view>

#include "core/math/float_math.h"
#include "core/strings/static_object.h"
#include "render/chunked/chunked_block.h"
#include "render/mesh/lighting.h"
#include "render/shaders/shader_constants.h"
#include "render/textures/shared_textures.h"

namespace {

// Texture formats, indexes into kTextureFileSuffixes.
constexpr int32_t kFormatGray = 0;
constexpr int32_t kFormatRgb = 1;
constexpr int32_t kFormatRgba = 2;
constexpr int32_t kFormatDxt1 = 3;
constexpr int32_t kFormatDxt5 = 4;
constexpr int32_t kFormatUv = 5;

// Chunk ids of a kind-0 block.
enum MaterialChunk : int32_t {
  kChunkFlags = -1,
  kChunkDiffuseMap = 0,
  kChunkMaskMap = 1,
  kChunkNormalMap = 2,
  kChunkEmissive = 3,
  kChunkAmbient = 4,
  kChunkColours = 5,
  kChunkOpacity = 6,
  kChunkSurface = 7,
  kChunkLightingModel = 8,
  kChunkAlphaMode = 9,
  kChunkEnvironmentMap = 10,
  kChunkEnvironmentColour = 11,
  kChunkGlow = 12,
  kChunkSelfIllumination = -13,
  kChunkSelfIlluminationWeight = 13,
  kChunkAlphaReference = 14,
  kChunkTintMask = 15,
};

bool readU32(const uint8_t*& cursor, const uint8_t* end, uint32_t& value) {
  if (end - cursor < 4) return false;
  std::memcpy(&value, cursor, 4);
  cursor += 4;
  return true;
}

void readName(ChunkedBlock& block, int32_t id, TextureSlot& slot) {
  if (!block.findChunk(id)) return;
  std::string_view name;
  block.readString(name);
  if (block.readable()) slot.name = TString<char>(name);  // kept without its terminator
}

template <size_t N>
void readFloats(ChunkedBlock& block, float (&values)[N]) {
  for (float& v : values) block.read(v);
}

}  // namespace

void FindName(TextureNameList& list, const TString<char>& name) {
  for (const TString<char>& n : list) {
    if (n.view() == name.view()) return;
  }
  list.push_back(name);
}

void TextureSlot::load(int32_t formatIndex, const char* qualifier) {
  SharedTexture* previous = texture;
  texture = nullptr;
  if (!name.empty()) {
    TextureFormatDesc desc;
    desc.formatIndex = formatIndex;
    if (qualifier) desc.qualifier = qualifier;
    texture = GetSharedTextureByFormat(name.c_str(), std::move(desc));
  }
  // Dropped after the new request, so that a reload of the same file keeps it alive.
  SharedTextureRef::clear(previous);
}

bool MeshMaterial::load(const uint8_t*& cursor, const uint8_t* end, MeshMaterial& m) {
  uint32_t size = 0;
  const uint8_t* at = cursor;
  if (!readU32(at, end, size) || size < 8 || size > static_cast<size_t>(end - cursor)) return false;
  ChunkedBlock block;
  block.open(cursor, end);

  if (block.findChunk(kChunkFlags)) block.read(m.flags);
  readName(block, kChunkDiffuseMap, m.diffuseMap);
  readName(block, kChunkMaskMap, m.maskMap);
  readName(block, kChunkNormalMap, m.normalMap);
  if (block.findChunk(kChunkEmissive)) readFloats(block, m.emissive);
  if (block.findChunk(kChunkAmbient)) readFloats(block, m.ambient);
  if (block.findChunk(kChunkColours)) {
    readFloats(block, m.diffuse);
    readFloats(block, m.specular);
    block.read(m.specularPower);
  }
  if (block.findChunk(kChunkOpacity)) block.read(m.opacity);
  if (block.findChunk(kChunkSurface)) {
    block.read(m.roughness);
    block.read(m.refractiveIndex);
  }
  if (block.findChunk(kChunkLightingModel)) block.read(m.lightingModel);
  if (block.findChunk(kChunkAlphaMode)) block.read(m.alphaMode);
  readName(block, kChunkEnvironmentMap, m.environmentMap);
  if (block.findChunk(kChunkEnvironmentColour)) readFloats(block, m.environmentColour);
  if (block.findChunk(kChunkGlow)) {
    block.read(m.glowIntensity);
    block.read(m.glowSecond);
  }
  if (block.findChunk(kChunkSelfIllumination)) {
    readFloats(block, m.selfIllumination);
  } else if (block.findChunk(kChunkSelfIlluminationWeight)) {
    block.read(m.selfIllumination[3]);
  }
  if (block.findChunk(kChunkAlphaReference)) block.read(m.alphaReference);
  readName(block, kChunkTintMask, m.tintMask);
  return true;
}

MeshMaterial::MaskUse MeshMaterial::maskUse() const {
  if (maskMap.name.empty()) return MaskUse::None;
  if ((flags & (kSeparateMask | kMaskMode3 | kDiffuseAlphaSeparateMask)) != 0 || alphaMode != 0) {
    return MaskUse::Separate;
  }
  return MaskUse::Merged;
}

int32_t MeshMaterial::maskMode() const {
  if (flags & kMaskMode3) return 3;
  switch (maskUse()) {
    case MaskUse::None: return 0;
    case MaskUse::Merged: return 1;
    case MaskUse::Separate: return 2;
  }
  return 0;
}

void MeshMaterial::setFrameConstants(float factor) const {
  const SceneLighting& l = sceneLighting();
  const float value[4] = {diffuse[0] * l.dif.x - ambient[0] * l.amb.x,
                          diffuse[1] * l.dif.y - ambient[1] * l.amb.y,
                          diffuse[2] * l.dif.z - ambient[2] * l.amb.z, opacity * factor};
  SetVSFloat4(kConstLitDiffuse, value);
}

void MeshMaterial::loadTextures() {
  int32_t plain = kFormatRgb;
  int32_t alpha = kFormatRgba;
  if (!(flags & kDiffusePng)) {
    plain = (flags & kDiffuseAlphaSeparateMask) ? kFormatDxt5 : kFormatDxt1;
    alpha = kFormatDxt5;
  }
  const MaskUse mask = maskUse();
  if (mask == MaskUse::Merged) {
    diffuseMap.load(alpha, maskMap.name.c_str());
  } else {
    if (mask == MaskUse::Separate) maskMap.load(kFormatGray);
    int32_t format = alpha;
    if (alphaMode == 0) {
      format = plain;
    } else if (alphaMode == 1) {
      format = (flags & kDiffusePng) ? alpha : plain;
    }
    diffuseMap.load(format);
  }
  normalMap.load(kFormatUv);
  environmentMap.load(kFormatDxt1);
  tintMask.load(kFormatDxt1);
}

bool MeshMaterial::isReady() const {
  if (!diffuseMap.name.empty() && !diffuseMap.ready()) return false;
  if (maskUse() == MaskUse::Separate && !maskMap.ready()) return false;
  if (!normalMap.name.empty() && !normalMap.ready()) return false;
  return true;
}

void MeshMaterial::listTextures(TextureNameList& list) const {
  for (const TextureSlot* slot : {&diffuseMap, &maskMap, &normalMap, &environmentMap, &tintMask}) {
    FindName(list, slot->name);
  }
}

std::unique_ptr<Material> LoadMaterial(const uint8_t*& cursor, const uint8_t* end) {
  const uint8_t* at = cursor;
  uint32_t kind = 0;
  if (!readU32(at, end, kind) || kind > 2) return nullptr;
  // The name: UTF-16 units up to and including a zero unit, inside the bytes given.
  std::u16string name;
  for (;;) {
    if (end - at < 2) return nullptr;
    char16_t unit;
    std::memcpy(&unit, at, 2);
    at += 2;
    if (unit == 0) break;
    name.push_back(unit);
  }
  std::unique_ptr<Material> material;
  if (kind == 0) {
    auto mesh = std::make_unique<MeshMaterial>();
    if (!MeshMaterial::load(at, end, *mesh)) return nullptr;
    material = std::move(mesh);
  } else if (kind == 1) {
    material = std::make_unique<TerrainMaterial>();
  } else {
    material = std::make_unique<UVScrollableMaterial>();
  }
  material->name = std::move(name);
  cursor = at;
  return material;
}

bool LoadMaterialList(const uint8_t*& cursor, const uint8_t* end, MaterialArray& materials) {
  materials.clear();
  uint32_t count = 0;
  if (!readU32(cursor, end, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<Material> material = LoadMaterial(cursor, end);
    if (!material) return false;
    materials.push_back(std::move(material));
  }
  return true;
}

namespace {
struct SpecularLookupTag {};
}  // namespace

SpecularLookup& SpecularLookupTexture() {
  SpecularLookup& lookup = staticObject<SpecularLookupTag, SpecularLookup>();
  if (lookup.texture.texture) return lookup;
  constexpr int32_t W = kSpecularLookupWidth, H = kSpecularLookupHeight;
  std::vector<float> table(static_cast<size_t>(W) * H);
  float lo = 3.4028235e38f, hi = -3.4028235e38f;
  for (int32_t j = 0; j < H; ++j) {
    const float m = 0.2f + 0.5f * static_cast<float>(j) / 127.0f;
    for (int32_t k = 0; k < W; ++k) {
      const float t = static_cast<float>(k) / 1023.0f;
      const float a = t * t, b = m * m * a;
      const float v = k == 0 ? 0.0f : std::exp((a - 1) / b) / (4 * a * b);
      table[static_cast<size_t>(j) * W + k] = v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  lookup.range = hi - lo;
  // The device calls are not checked: a texture the device refuses stays empty.
  if (!lookup.texture.create(true, 1, W, H, plat::gfx::fmt::L16)) return lookup;
  plat::gfx::LockedRect locked{};
  if (!lookup.texture.lock(0, &locked)) return lookup;
  for (int32_t j = 0; j < H; ++j) {
    auto* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(locked.bits) + static_cast<ptrdiff_t>(j) * locked.pitch);
    for (int32_t k = 0; k < W; ++k) {
      const float q = (table[static_cast<size_t>(j) * W + k] - lo) * 65535.0f / (hi - lo);
      row[k] = static_cast<uint16_t>(FloatToIntTrunc(q));
    }
  }
  lookup.texture.unlock();
  return lookup;
}
