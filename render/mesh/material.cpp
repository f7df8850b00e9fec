/*
 * Turns the material entries of a byte buffer into objects and, at draw time, into shader
 * variants, textures, sampler states and constants. LoadMaterialList reads entries through
 * LoadMaterial, which hands a kind-0 entry to MeshMaterial::load; that fills names, flags and
 * numbers but requests no texture. loadTextures then takes the texture references, isReady tells
 * whether the needed ones have arrived, and apply binds them. maskUse is the shared decision:
 * texture formats, readiness, shader option and bound stages follow from it, so they have to
 * change together. Lighting model 3 also needs a lookup table, built on first use.
 */
#include "render/mesh/material.h"

#include <cmath>
#include <cstring>
#include <vector>
#include <string_view>

#include "core/math/float_math.h"
#include "core/strings/static_object.h"
#include "render/chunked/chunked_block.h"
#include "app/config/applied_settings.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"
#include "render/device/state_cache.h"
#include "render/draw/post_effects.h"
#include "render/mesh/lighting.h"
#include "render/shaders/shader_table.h"
#include "render/shaders/shader_constants.h"
#include "render/textures/shared_textures.h"

namespace {

// Texture formats, indexes into kTextureFileSuffixes.
constexpr int32_t kFormatGray = 0;
constexpr int32_t kFormatRgb = 1;
constexpr int32_t kFormatRgba = 2;
constexpr int32_t kFormatDxt1 = 3;
// TextureSlot::loadDxt5 in the header passes this value as a literal 4, so the two must stay
// equal.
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
  // Holds four floats, the colour and its weight, while id 13 holds the weight alone; load prefers
  // this one when both are present.
  kChunkSelfIllumination = -13,
  kChunkSelfIlluminationWeight = 13,
  kChunkAlphaReference = 14,
  kChunkTintMask = 15,
};

// Copies the bytes because the cursor need not be aligned to four. The cursor moves only on
// success, so a caller can still give up without having consumed anything.
bool readU32(const uint8_t*& cursor, const uint8_t* end, uint32_t& value) {
  if (end - cursor < 4) return false;
  std::memcpy(&value, cursor, 4);
  cursor += 4;
  return true;
}

// An absent chunk leaves the name empty, which the rest of the code takes as "this material has no
// such map".
void readName(ChunkedBlock& block, int32_t id, TextureSlot& slot) {
  if (!block.findChunk(id)) return;
  std::string_view name;
  block.readString(name);
  if (block.readable()) slot.name = TString<char>(name);  // kept without its terminator
}

// A colour is one value: a chunk that ends inside it keeps the whole default (and ends the
// chunk, so what follows keeps its defaults too).
template <size_t N>
void readColour(ChunkedBlock& block, float (&colour)[N]) {
  block.read(colour);
}

}  // namespace

void FindName(TextureNameList& list, const TString<char>& name) {
  for (const TString<char>& n : list) {
    if (n.view() == name.view()) return;
  }
  list.push_back(name);
}

// The slot is emptied before the name is tested, so an empty name ends with no texture at all. The
// qualifier goes into the request only when given; loadTextures uses it to pass the mask's name
// for a merged texture.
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
  // The size is measured from the cursor and so includes its own four bytes. It is read through a
  // copy, which leaves the caller's cursor in place on refusal. The cast is sound because readU32
  // has already shown that at least four bytes remain.
  if (!readU32(at, end, size) || size < 8 || size > static_cast<size_t>(end - cursor)) return false;
  ChunkedBlock block;
  block.open(cursor, end);

  // Chunks are looked up by id, and a missing one leaves the member's initial value: without the
  // surface chunk, for example, roughness stays 0.5 and the refractive index 2.
  if (block.findChunk(kChunkFlags)) block.read(m.flags);
  readName(block, kChunkDiffuseMap, m.diffuseMap);
  readName(block, kChunkMaskMap, m.maskMap);
  readName(block, kChunkNormalMap, m.normalMap);
  if (block.findChunk(kChunkEmissive)) readColour(block, m.emissive);
  if (block.findChunk(kChunkAmbient)) readColour(block, m.ambient);
  if (block.findChunk(kChunkColours)) {
    readColour(block, m.diffuse);
    readColour(block, m.specular);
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
  if (block.findChunk(kChunkEnvironmentColour)) readColour(block, m.environmentColour);
  if (block.findChunk(kChunkGlow)) {
    block.read(m.glowIntensity);
    block.read(m.glowSecond);
  }
  // With only the weight chunk, the colour keeps its default of white.
  if (block.findChunk(kChunkSelfIllumination)) {
    readColour(block, m.selfIllumination);
  } else if (block.findChunk(kChunkSelfIlluminationWeight)) {
    block.read(m.selfIllumination[3]);
  }
  if (block.findChunk(kChunkAlphaReference)) block.read(m.alphaReference);
  readName(block, kChunkTintMask, m.tintMask);
  return true;
}

// Merged means that one diffuse texture is requested with the mask's name as qualifier, so no mask
// is loaded or bound by itself. A non-zero alpha mode or one of the three flags makes the mask a
// texture of its own. Example: with a mask name, flags 0 and alpha mode 0 give Merged; alpha mode
// 1 gives Separate.
MeshMaterial::MaskUse MeshMaterial::maskUse() const {
  if (maskMap.name.empty()) return MaskUse::None;
  if ((flags & (kSeparateMask | kMaskMode3 | kDiffuseAlphaSeparateMask)) != 0 || alphaMode != 0) {
    return MaskUse::Separate;
  }
  return MaskUse::Merged;
}

// The flag is tested before the name, so it yields 3 even where maskUse is None.
int32_t MeshMaterial::maskMode() const {
  if (flags & kMaskMode3) return 3;
  switch (maskUse()) {
    case MaskUse::None: return 0;
    case MaskUse::Merged: return 1;
    case MaskUse::Separate: return 2;
  }
  return 0;
}

namespace {

using namespace plat::gfx;

constexpr int32_t kVertexRowMesh = 5;
constexpr int32_t kPixelRowLit = 4;
constexpr int32_t kPixelRowUnlit = 26;
constexpr int32_t kConstEnvironmentColour = 32;
constexpr int32_t kConstSpecular = 24;
constexpr uint32_t kAddressMirror = 2;
constexpr uint32_t kStageDiffuse = 0, kStageMask = 1, kStageNormal = 2, kStageEnvironment = 3,
                   kStageScreenCopy = 4, kStageTint = 5, kStageSpecular = 7;

// Prefers the plain texture and falls back to the cube map. The result is null while the slot
// holds neither, and callers bind that null as it is.
BaseTexture* deviceTexture(const TextureSlot& slot) {
  if (!slot.texture) return nullptr;
  return slot.texture->texture ? slot.texture->texture : slot.texture->cubeTexture;
}

void wrap(uint32_t stage) {
  SetSamplerState(stage, samp::AddressU, val::AddressWrap);
  SetSamplerState(stage, samp::AddressV, val::AddressWrap);
}

// Linear minification and magnification, no mip filter, anisotropy 1.
void linearNoMips(uint32_t stage) { SetSamplerFilter(stage, 1); }

// A texture with the "textureFilter" preset, wrapping when asked.
void bindFiltered(uint32_t stage, BaseTexture* texture, bool wrapping) {
  g_device->SetTexture(stage, texture);
  SetSamplerFilter(stage, g_renderSettings.textureFilter);
  if (wrapping) wrap(stage);
}

void resetRequests(bool twoSided) {
  ResetStateRequests();
  alphaToCoverageWanted = false;
  // Set after the reset, since the reset could otherwise undo it.
  if (twoSided) SetRenderState(rs::CullMode, val::CullNone);
}

}  // namespace

ShaderVariantRef ShadowMapPixelVariant(bool alphaTested) {
  return GetShaderVariant(kShadowMapPixelRow, alphaTested ? 1 : 0, appliedSettings().selfShadowing ? 1 : 0, 0);
}

// The vertex shader is bound first because both kinds of pass need it; a light count of -1 then
// leaves through the unlit branch. In the lit pass the same conditions choose the pixel shader's
// options and the stages that get a texture. An option added to one side needs its counterpart on
// the other.
void MeshMaterial::apply(MaterialVariant v) const {
  const AppliedSettings& settings = appliedSettings();
  // All four must hold: the material allows shadows, feature bit 0 is on, self-shadowing is set,
  // and a shadow map is ready.
  const bool shadowReceive =
      !(flags & kReceivesNoShadow) && (settings.renderFeatures & 0x1) && settings.selfShadowing &&
      g_shadowMapReady;
  // The count is a signed 5-bit field: stored as 0x1F, it decodes as (0x1F ^ 0x10) - 0x10 = 15 -
  // 16 = -1.
  const int32_t lights = v.lights();
  const bool normal = !normalMap.name.empty();
  const bool wrapping = v.has(MaterialVariant::kWrap);
  BindShader(GetShaderVariant(kVertexRowMesh, shadowReceive && lights != -1, normal, v.bones(),
                              lights));
  if (lights == -1) {
    resetRequests(flags & kTwoSided);
    bool bindDiffuse;
    // In the shadow-map pass the material's own alpha mode decides whether the diffuse map is
    // needed; in other unlit passes the caller's variant bit does.
    if (g_renderDevice.passFlags & kPassShadowMap) {
      BindShader(ShadowMapPixelVariant(alphaMode != 0));
      bindDiffuse = alphaMode != 0;
    } else {
      bindDiffuse = v.has(MaterialVariant::kAlphaDiffuseInUnlit);
      BindShader(GetShaderVariant(kPixelRowUnlit, bindDiffuse));
    }
    if (bindDiffuse) {
      bindFiltered(kStageDiffuse, deviceTexture(diffuseMap), wrapping);
    } else {
      // Clears the stage, which would otherwise keep the texture of an earlier draw.
      g_device->SetTexture(kStageDiffuse, nullptr);
    }
    return;
  }
  const MaskUse mask = maskUse();
  const bool environment = !environmentMap.name.empty();
  const bool tint = !tintMask.name.empty();
  // The tint option is 2 with a tint mask, 1 when only the variant bit asks for tinting, and 0
  // otherwise; the mask wins over the bit.
  BindShader(GetShaderVariant(kPixelRowLit, shadowReceive, normal, static_cast<int32_t>(lightingModel),
                              maskMode(), environment, tint ? 2 : v.has(MaterialVariant::kTint),
                              v.waterMode(), v.has(MaterialVariant::kScreenCopy)));
  resetRequests(flags & kTwoSided);
  bindFiltered(kStageDiffuse, deviceTexture(diffuseMap), wrapping);
  // A merged mask has already arrived with the diffuse texture, so stage 1 is left alone.
  if (mask == MaskUse::Separate) bindFiltered(kStageMask, deviceTexture(maskMap), wrapping);
  if (normal) {
    g_device->SetTexture(kStageNormal, deviceTexture(normalMap));
    linearNoMips(kStageNormal);
    if (wrapping) wrap(kStageNormal);
  }
  if (environment) {
    const float colour[4] = {environmentColour[0], environmentColour[1], environmentColour[2], 1};
    SetPSFloat4(kConstEnvironmentColour, colour);
    g_device->SetTexture(kStageEnvironment, deviceTexture(environmentMap));
    linearNoMips(kStageEnvironment);
  }
  if (lightingModel == 3) {
    const SpecularLookup& lookup = SpecularLookupTexture();
    g_device->SetTexture(kStageSpecular, lookup.texture.texture);
    SetSamplerState(kStageSpecular, samp::AddressU, kAddressMirror);
    SetSamplerState(kStageSpecular, samp::AddressV, val::AddressClamp);
    linearNoMips(kStageSpecular);
    // Reflectance at normal incidence from the refractive index: n = 2 gives f = 1/3 and f0 = 1/9,
    // so the first two constants are about 0.889 and 0.111. The third places the roughness among
    // the table's rows, 0 at m = 0.2 and 1 at m = 0.7; roughness 0.5 gives 0.6. The range is
    // passed because the texture stores values scaled to 0..1.
    const float n = refractiveIndex;
    const float f = (n - 1) / (n + 1);
    const float f0 = f * f;
    const float specular[4] = {1 - f0, f0, (roughness - 0.2f) * 2, lookup.range};
    SetPSFloat4(kConstSpecular, specular);
  }
  if (v.has(MaterialVariant::kScreenCopy)) {
    g_device->SetTexture(kStageScreenCopy, ScreenCopyTexture());
    linearNoMips(kStageScreenCopy);
  }
  if (tint) bindFiltered(kStageTint, deviceTexture(tintMask), wrapping);
}

void MeshMaterial::setFrameConstants(float factor) const {
  const SceneLighting& l = sceneLighting();
  const float value[4] = {diffuse[0] * l.dif.x - ambient[0] * l.amb.x,
                          diffuse[1] * l.dif.y - ambient[1] * l.amb.y,
                          diffuse[2] * l.dif.z - ambient[2] * l.amb.z, opacity * factor};
  SetVSFloat4(kConstLitDiffuse, value);
}

// Picks an opaque and an alpha format first, then chooses between them by mask use and alpha mode.
// With flags 0 and no mask, alpha modes 0 and 1 request DXT1 and mode 2 requests DXT5; with
// kDiffusePng, mode 1 requests RGBA instead.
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

// Environment and tint maps are not waited for, so apply may run before they have loaded. The mask
// is checked only when separate, as a merged one never fills its own slot.
bool MeshMaterial::isReady() const {
  if (!diffuseMap.name.empty() && !diffuseMap.ready()) return false;
  if (maskUse() == MaskUse::Separate && !maskMap.ready()) return false;
  if (!normalMap.name.empty() && !normalMap.ready()) return false;
  return true;
}

void MeshMaterial::listTextures(TextureNameList& list) const {
  for (const TextureSlot* slot : {&diffuseMap, &maskMap, &normalMap, &environmentMap, &tintMask}) {
    // A map without a name contributes the empty name, which the list then holds once.
    FindName(list, slot->name);
  }
}

// Works on a copy of the cursor and stores it back only at the end, so every early return leaves
// the caller at the start of the entry.
std::unique_ptr<Material> LoadMaterial(const uint8_t*& cursor, const uint8_t* end) {
  const uint8_t* at = cursor;
  uint32_t kind = 0;
  if (!readU32(at, end, kind) || kind > 2) return nullptr;
  // The name: UTF-16 units up to and including a zero unit, inside the bytes given.
  std::u16string name;
  for (;;) {
    // Checked before each unit, so a name without its zero unit fails instead of reading past the
    // end. A two-letter name takes six bytes.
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

// The old contents go first, even if the count then turns out to be missing. A count of zero
// succeeds with an empty list.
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
  // The texture pointer marks the table as built; while it is null, each call computes the table
  // again.
  if (lookup.texture.texture) return lookup;
  constexpr int32_t W = kSpecularLookupWidth, H = kSpecularLookupHeight;
  std::vector<float> table(static_cast<size_t>(W) * H);
  float lo = 3.4028235e38f, hi = -3.4028235e38f;
  for (int32_t j = 0; j < H; ++j) {
    const float m = 0.2f + 0.5f * static_cast<float>(j) / 127.0f;
    for (int32_t k = 0; k < W; ++k) {
      const float t = static_cast<float>(k) / 1023.0f;
      const float a = t * t, b = m * m * a;
      // At k = 0 both a and b are 0 and the quotient is undefined, hence the fixed 0. At t = 1 the
      // exponent is 0 and the value is 1 / (4 m^2): 6.25 in the first row, about 0.51 in the last.
      const float v = k == 0 ? 0.0f : std::exp((a - 1) / b) / (4 * a * b);
      table[static_cast<size_t>(j) * W + k] = v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // The minimum is the 0 of the first column and the maximum lies at t = 1 in the first row, so
  // the range is about 6.25. It is set before the device calls and so is valid even if they fail.
  lookup.range = hi - lo;
  // The device calls are not checked: a texture the device refuses stays empty.
  if (!lookup.texture.create(true, 1, W, H, plat::gfx::fmt::L16)) return lookup;
  plat::gfx::LockedRect locked{};
  if (!lookup.texture.lock(0, &locked)) return lookup;
  for (int32_t j = 0; j < H; ++j) {
    // The pitch counts bytes and may exceed the 2048 that a row of texels takes, so the row
    // address is computed in bytes before the cast.
    auto* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(locked.bits) + static_cast<ptrdiff_t>(j) * locked.pitch);
    for (int32_t k = 0; k < W; ++k) {
      // Maps the minimum to 0 and the maximum to 65535; the last row's 0.51 at t = 1 becomes about
      // 5349.
      const float q = (table[static_cast<size_t>(j) * W + k] - lo) * 65535.0f / (hi - lo);
      row[k] = static_cast<uint16_t>(FloatToIntTrunc(q));
    }
  }
  lookup.texture.unlock();
  return lookup;
}
