/*
 * Builds and keeps what the water shaders sample: a Fresnel table, a bank of random noise slices,
 * eight noise layers and the height and normal targets made from them. updateWaterNoise blends
 * slices into layers on the processor, uploads them, and lets the graphics device sum them into
 * heights and turn those into normals; it skips the drawing when the targets already match.
 * createWaterResources has to run first, since it picks the target formats and makes the layer
 * textures. The rest loads the textures of a parameter block and binds the caustics for ground
 * under water.
 */
#include "world/water/water_surface.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/math/float_math.h"
#include "core/strings/static_object.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/textures/shared_textures.h"
#include "world/scene/static_geometry.h"

namespace gfx = plat::gfx;

WaterResources& GetWaterResources() {
  static StaticObject<WaterResources> resources;
  return resources.get();
}

// Entry i is the unpolarised Fresnel reflectance of water for a cosine of i / 511, scaled to 16
// bits. 1.7689 is 1.33 squared, the refractive index, and 32767.5 is half of 65535. At i = 0, a is
// 1 and b is -1, which gives the full 65535; at a cosine of 1, a is 0.33 / 2.33 and b is 1, about
// 1314 or 2 percent.
void BuildFresnelTable(std::uint16_t (&table)[kWaterFresnelSize]) {
  for (int i = 0; i < kWaterFresnelSize; ++i) {
    const float c = float(i) * 0.0019569471f;
    const float g = std::sqrt(c * c + 1.7689f - 1.0f);
    const float a = (g - c) / (g + c);
    const float b = (c * (g + c) - 1.0f) / (c * (g - c) + 1.0f);
    table[i] = std::uint16_t(FloatToIntTrunc(32767.5f * a * a * (1.0f + b * b)));
  }
}

void BlurNoiseSlice(float* slice) {
  // The blur reads from a copy, otherwise later texels would mix in neighbours that are already
  // blurred.
  float source[kWaterNoiseTexels];
  std::memcpy(source, slice, sizeof source);
  constexpr int n = kWaterNoiseEdge;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      float neighbours = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // Adding n before the remainder turns index -1 into n - 1, so the blur wraps around the
          // edges and the slice tiles without a seam.
          if (dx != 0 || dy != 0) neighbours += source[((y + dy + n) % n) * n + (x + dx + n) % n];
        }
      }
      // The weights are 6 for the centre and 1 for each of 8 neighbours, 14 in all. A constant
      // slice keeps its value and the result stays within 0 to 1.
      slice[y * n + x] = (6.0f * source[y * n + x] + neighbours) / 14.0f;
    }
  }
}

void BuildNoiseSlices(std::vector<float>& slices) {
  slices.resize(std::size_t(kWaterNoiseSlices) * kWaterNoiseTexels);
  for (int s = 0; s < kWaterNoiseSlices; ++s) {
    float* slice = slices.data() + s * kWaterNoiseTexels;
    // The generator's 15-bit range whatever the library's RAND_MAX.
    for (int i = 0; i < kWaterNoiseTexels; ++i) slice[i] = float(std::rand() & 0x7FFF) * (1.0f / 32767.0f);
    BlurNoiseSlice(slice);
  }
}

void createWaterResources() {
  WaterResources& r = GetWaterResources();
  // The layer textures are replaced below, so the record of what they and the targets hold is
  // dropped first.
  ForgetWaterNoise();
  std::uint16_t table[kWaterFresnelSize];
  BuildFresnelTable(table);
  ResetTexture(r.fresnel);
  gfx::LockedRect locked{};
  if (r.fresnel.create(true, 1, kWaterFresnelSize, 1, gfx::fmt::L16) && r.fresnel.lock(0, &locked)) {
    // The table is one row high, so a single copy will do and the row pitch does not matter.
    std::memcpy(locked.bits, table, sizeof table);
    r.fresnel.unlock();
  }
  // The slices live in ordinary memory and survive a repeated call, so the noise pattern stays the
  // same.
  if (r.noiseSlices.empty()) BuildNoiseSlices(r.noiseSlices);

  static constexpr gfx::Format kHeightFormats[] = {gfx::fmt::G16R16, gfx::fmt::G32R32F, gfx::fmt::A8R8G8B8};
  static constexpr gfx::Format kNormalFormats[] = {gfx::fmt::A32B32G32R32F, gfx::fmt::A16B16G16R16,
                                                   gfx::fmt::A16B16G16R16F, gfx::fmt::A8R8G8B8};
  constexpr std::uint32_t kTargetUsage = gfx::usage::RenderTarget | gfx::usage::QueryFilter;
  r.heightFormat = ChooseSupportedFormat(kHeightFormats, std::size(kHeightFormats), kTargetUsage);
  // The normal target is also asked for automatic mip levels, which narrows its choice of formats.
  // The height target does without them.
  r.normalFormat = ChooseSupportedFormat(kNormalFormats, std::size(kNormalFormats),
                                         kTargetUsage | gfx::usage::AutoGenMipMap);
  for (Texture& layer : r.layers) {
    ResetTexture(layer);
    layer.create(true, 1, kWaterNoiseEdge, kWaterNoiseEdge, gfx::fmt::L16);
  }
  static constexpr gfx::Format kSplash[] = {gfx::fmt::A8R8G8B8};
  r.splashMapFormat = ChooseSupportedFormat(kSplash, 1, kTargetUsage) != gfx::fmt::Unknown;
}

// ---- Noise layers and the normal map ---------------------------------------------------

void WaterLayerWeights(float octaveGain, float (&w)[kWaterLayers], float (&sums)[2]) {
  // Weight i is octaveGain to the power i; layers 0 to 3 add to sums[0] and 4 to 7 to sums[1]. A
  // gain of 0.5 gives 1.875 and 0.1171875. The sums are added to, not set, so the caller passes
  // zeros.
  float power = 1.0f;
  for (int i = 0; i < kWaterLayers; ++i) {
    w[i] = power;
    sums[i / 4] += power;
    power *= octaveGain;
  }
}

// Squared sines 60 degrees apart add up to 3/2, so the factor 2/3 makes the three weights sum to
// share. At f = 0 they are share/2, share/2 and 0; at f = 1 they are 0, share/2 and share/2. That
// equals f = 0 one slice further on, so the blend does not jump when the phase passes a whole
// number.
void WaterSliceBlend(float share, float f, float (&out)[3]) {
  constexpr float kThirdPi = 1.0471976f;
  const float scale = share * (2.0f / 3.0f);
  const float s0 = std::sin((2.0f + f) * kThirdPi), s1 = std::sin((1.0f + f) * kThirdPi),
              s2 = std::sin(f * kThirdPi);
  out[0] = scale * s0 * s0;
  out[1] = scale * s1 * s1;
  out[2] = scale * s2 * s2;
}

void BlendWaterLayers(const WaterParams& params, const std::vector<float>& slices,
                      const float (&w)[kWaterLayers], const float (&sums)[2],
                      std::uint16_t* texels) {
  for (int i = 0; i < kWaterLayers; ++i) {
    const float phase = params.layerPhase[i];
    const float whole = std::floor(phase);
    // A phase outside [0, 256) (never left so by advance) still picks slices in the bank.
    const int n = FloatToIntTrunc(whole) & (kWaterNoiseSlices - 1);
    // A group whose weights all vanish (octaveGain 0 for the high layers) contributes 0
    // instead of 0 / 0.
    const float sum = sums[i / 4];
    float blend[3];
    WaterSliceBlend(sum != 0.0f ? w[i] / sum : 0.0f, phase - whole, blend);
    // The three slices wrap around the bank: a phase of 255.25 blends slices 255, 0 and 1 with a
    // fraction of 0.25.
    const float* a = slices.data() + n * kWaterNoiseTexels;
    const float* b = slices.data() + ((n + 1) & (kWaterNoiseSlices - 1)) * kWaterNoiseTexels;
    const float* c = slices.data() + ((n + 2) & (kWaterNoiseSlices - 1)) * kWaterNoiseTexels;
    std::uint16_t* out = texels + i * kWaterNoiseTexels;
    for (int t = 0; t < kWaterNoiseTexels; ++t) {
      const float value = blend[0] * a[t] + blend[1] * b[t] + blend[2] * c[t];
      // Dividing by the group's sum keeps the four layers of a group at a total of at most 65535
      // for a gain that is not negative, so no texel overflows its 16 bits.
      out[t] = std::uint16_t(FloatToIntTrunc(65535.0f * value));
    }
  }
}

namespace {

// False when the layer could not be written.
bool UploadLayer(Texture& layer, const std::uint16_t* texels) {
  gfx::LockedRect locked{};
  if (!layer.texture || !layer.lock(0, &locked)) return false;
  auto* rows = static_cast<std::uint8_t*>(locked.bits);
  constexpr std::size_t kRowBytes = kWaterNoiseEdge * sizeof(std::uint16_t);
  for (int y = 0; y < kWaterNoiseEdge; ++y) {
    // Copied row by row because the locked pitch may be larger than the bytes of a row.
    std::memcpy(rows + std::size_t(y) * std::size_t(locked.pitch), texels + y * kWaterNoiseEdge, kRowBytes);
  }
  layer.unlock();
  return true;
}

void DrawTargetQuad() {
  FlushStateRequests();
  GetImmediateMode().drawQuad(0, 0, kWaterTargetEdge, kWaterTargetEdge, 1, 1, 0, 0);
}

// The device shader of a variant; null for the empty variant.
gfx::Object* ShaderObjectOf(const ShaderVariantRef& ref) {
  if (ref.row < 0 || ref.variant < 0) return nullptr;
  return ShaderRows()[ref.row].shaderOf(std::uint32_t(ref.variant));
}

}  // namespace

// With these fields cleared, the comparison in updateWaterNoise fails and the next dirty block
// uploads and draws everything again. Call it whenever the textures or the slice bank are
// replaced.
void ForgetWaterNoise() {
  WaterResources& r = GetWaterResources();
  r.layersHeld = false;
  r.targetsHeld = false;
  r.heightShader = r.normalShader = nullptr;
}

void updateWaterNoise(WaterParams& params, float (&sums)[2]) {
  float w[kWaterLayers];
  // Runs before the dirty test because the caller needs the sums for its shader constants in every
  // round.
  WaterLayerWeights(params.octaveGain, w, sums);
  if (!params.dirty) return;
  params.dirty = false;
  WaterResources& r = GetWaterResources();
  if (r.noiseSlices.empty()) {
    BuildNoiseSlices(r.noiseSlices);
    // A new bank means the layers and targets no longer match anything that can be computed from
    // it.
    ForgetWaterNoise();
  }
  constexpr std::size_t kTexels = std::size_t(kWaterLayers) * kWaterNoiseTexels;
  std::uint16_t fresh[kTexels];
  BlendWaterLayers(params, r.noiseSlices, w, sums, fresh);
  bool layersExist = true;
  for (const Texture& layer : r.layers) layersExist = layersExist && layer.texture;
  // Compares the quantised texels themselves, so a phase change too small to alter any 16-bit
  // value causes no upload.
  const bool sameLayers = r.layersHeld && layersExist && r.layerTexels.size() == kTexels &&
                          std::memcmp(r.layerTexels.data(), fresh, sizeof fresh) == 0;
  const ShaderVariantRef heightShader = GetShaderVariant(kWaterHeightPixelRow);
  const ShaderVariantRef normalShader = GetShaderVariant(kWaterNormalPixelRow);
  if (sameLayers && r.targetsHeld && r.heightTarget.texture && r.normalTarget.texture &&
      r.normalTarget.surface && r.heightShader == ShaderObjectOf(heightShader) &&
      r.normalShader == ShaderObjectOf(normalShader)) {
    // Leaves the same targets bound as a full redraw does, so the caller finds one state on both
    // paths and has to rebind its own.
    BindRenderTarget0(r.normalTarget.surface);
    BindDepthStencilSurface(nullptr);
    return;
  }

  // Cleared before the work starts: if a target cannot be made and the function returns early, the
  // next dirty update draws again.
  r.targetsHeld = false;
  if (!sameLayers) {
    r.layerTexels.assign(fresh, fresh + kTexels);
    r.layersHeld = true;
    for (int i = 0; i < kWaterLayers; ++i) {
      // UploadLayer stands on the left of the && so that the remaining layers are still uploaded
      // after one has failed.
      r.layersHeld = UploadLayer(r.layers[i], r.layerTexels.data() + i * kWaterNoiseTexels) && r.layersHeld;
    }
  }

  // Height pass: the eight layers summed into the height target. A target the device
  // cannot make (format 0) leaves the pass undrawn rather than drawing into whatever is
  // bound.
  r.heightTarget.bind(kWaterTargetEdge, kWaterTargetEdge, r.heightFormat, false);
  if (!r.heightTarget.surface) return;
  BindDepthStencilSurface(nullptr);
  ResetStateRequests();
  for (std::uint32_t i = 0; i < kWaterLayers; ++i) {
    SetSamplerState(i, gfx::samp::AddressU, gfx::val::AddressWrap);
    SetSamplerState(i, gfx::samp::AddressV, gfx::val::AddressWrap);
    SetSamplerFilter(i, 1);  // linear, no mips, anisotropy 1
    g_device->SetTexture(i, r.layers[i].texture);
  }
  BindNoVertexShader();
  BindShader(heightShader);
  DrawTargetQuad();

  // Normal pass: neighbouring height texels one texel apart.
  r.normalTarget.bind(kWaterTargetEdge, kWaterTargetEdge, r.normalFormat, true);
  if (!r.normalTarget.surface) return;
  BindShader(normalShader);
  // One texel is 1 / kWaterTargetEdge, so these literals have to follow any change of that edge.
  const float texel[4] = {1.0f / 256.0f, 0, 1.0f / 256.0f, 0};
  SetPSFloat4Register(0, texel);
  // The height target is bound as a texture only after the normal target has taken its place as
  // render target, since a surface must not be read while it is drawn into.
  g_device->SetTexture(0, r.heightTarget.texture);
  DrawTargetQuad();
  // After a failed layer upload the picture is drawn but does not count as held, so it is not
  // reused.
  r.targetsHeld = r.layersHeld;
  r.heightShader = ShaderObjectOf(heightShader);
  r.normalShader = ShaderObjectOf(normalShader);
}

// ---- Texture sequences and parameter textures ------------------------------------------

namespace {

// The new texture is taken before the held one is released, so that reloading a name
// keeps its texture instead of dropping and fetching it again.
void ReplaceTexture(SharedTexture*& slot, const char* name, const TextureFormatDesc& format) {
  SharedTexture* fresh = GetSharedTextureByFormat(name, format);
  SharedTextureRef::clear(slot);
  slot = fresh;
}

}  // namespace

// The counter replaces as many characters at the end as it has digits, so the length of the name
// stays the same. "foam08" with a count of 3 gives "foam08", "foam09" and "foam10". The first name
// therefore needs enough digits for the highest counter, or characters before the number are
// replaced too.
std::vector<TString<char>> TextureSequenceNames(const TString<char>& firstName, int count) {
  std::vector<TString<char>> names;
  if (count < 1) return names;
  const std::string first(firstName.view());
  std::size_t digits = first.size();
  while (digits > 0 && first[digits - 1] >= '0' && first[digits - 1] <= '9') --digits;
  // The trailing number, kept within 32 bits however long the digit run.
  std::uint32_t start = 0;
  for (std::size_t i = digits; i < first.size(); ++i) start = start * 10u + std::uint32_t(first[i] - '0');
  names.emplace_back(firstName);
  for (int k = 1; k < count; ++k) {
    const std::string number = std::to_string(start + std::uint32_t(k));
    std::string name = first;
    // A counter longer than the whole name replaces all of it.
    const std::size_t m = std::min(number.size(), name.size());
    name.replace(name.size() - m, m, number);
    names.emplace_back(std::string_view(name));
  }
  return names;
}

// The frame list only grows, and new slots start as null because ReplaceTexture clears the slot
// before it fills it. A count below 1 returns early and leaves loaded frames as they are.
void loadTextureSequence(TextureSequence& sequence, std::int32_t formatIndex) {
  if (sequence.frameCount < 1) return;
  while (sequence.frames.count() < sequence.frameCount) sequence.frames.push(nullptr);
  const std::vector<TString<char>> names = TextureSequenceNames(sequence.firstName, sequence.frameCount);
  for (int k = 0; k < sequence.frameCount; ++k) {
    TextureFormatDesc format;
    format.formatIndex = formatIndex;
    ReplaceTexture(sequence.frames[k], names[std::size_t(k)].c_str(), format);
  }
}

void WaterParams::loadTextures() {
  // The two names differ when empty: an empty surface name keeps the texture already held, while
  // an empty detail name releases it, which also turns off the detail shader option.
  if (!surfaceTextureName.empty()) {
    TextureFormatDesc format;
    format.formatIndex = 3;
    ReplaceTexture(surfaceTexture, surfaceTextureName.c_str(), format);
  }
  if (detailTextureName.empty()) {
    SharedTextureRef::clear(detailTexture);
  } else {
    TextureFormatDesc format;
    format.formatIndex = 2;
    ReplaceTexture(detailTexture, detailTextureName.c_str(), format);
  }
  loadTextureSequence(caustics, 0);
}

// ---- Caustics on the ground under water ------------------------------------------------

void setCausticsConstants(const WaterQuad& quad) {
  if (!quad.params) return;
  const WaterParams& p = *quad.params;
  const float colour[4] = {p.causticsColour[0], p.causticsColour[1], p.causticsColour[2], 0};
  const float depth = WaterDivisor(p.depthScale);
  // The shader gets factor and offset of (level - z) / depth, which is 0 at the surface and 1 at
  // the full depth. For level 10 and depth 4 these are -0.25 and 2.5, so z = 8 gives 0.5.
  const float fade[4] = {-1.0f / depth, quad.level / depth, 0, 0};
  SetVSFloat4(kConstCausticsColour, colour);
  SetVSFloat4(kConstCausticsFade, fade);
}

void BindTerrainCaustics(const WaterQuad& quad) {
  setCausticsConstants(quad);
  if (!quad.params) return;
  const TextureSequence& s = quad.params->caustics;
  const int count = s.frameCount;
  if (count < 1) return;
  // Picks the frame from the phase: 16 frames at 0.5 give frame 8. A phase of 1 would give 16 and
  // is held at 15, and a negative one falls back to 0 in the next line.
  const int frame = std::min(FloatToIntTrunc(std::floor(float(count) * quad.params->causticsPhase)), count - 1);
  const int first = frame < 0 ? 0 : frame;
  // The frame after the last is the first, so the sequence loops; with a single frame both stages
  // get the same texture.
  const int next = (first + 1) % count;
  // Frames not loaded yet (or a count raised without a reload) bind nothing.
  auto textureOf = [&](int k) -> gfx::BaseTexture* {
    return k < s.frames.count() && s.frames[k] ? s.frames[k]->texture : nullptr;
  };
  g_device->SetTexture(6, textureOf(first));
  g_device->SetTexture(7, textureOf(next));
}
