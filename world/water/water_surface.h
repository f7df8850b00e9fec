// The water surface's device side: the process-wide Fresnel table, the bank of blurred
// noise slices, the eight noise layer textures and the height and normal targets that
// turn the animated layers into the surface's normal map, the numbered texture
// sequences and the caustics constants of the ground under water. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gfx/gfx.h"
#include "render/device/resources.h"
#include "world/water/water_params.h"

inline constexpr int kWaterFresnelSize = 512;
inline constexpr int kWaterNoiseSlices = 256;
inline constexpr int kWaterNoiseEdge = 32;
inline constexpr int kWaterNoiseTexels = kWaterNoiseEdge * kWaterNoiseEdge;
inline constexpr int kWaterLayers = 8;
inline constexpr std::uint16_t kWaterTargetEdge = 256;
// Shader rows of the two passes: the layers summed into a height field, and the height
// field turned into normals.
inline constexpr std::int32_t kWaterHeightPixelRow = 30;
inline constexpr std::int32_t kWaterNormalPixelRow = 31;

struct WaterResources {
  Texture fresnel;                     // 512 x 1 L16, indexed by the view cosine
  std::vector<float> noiseSlices;      // kWaterNoiseSlices slices of 32 x 32, row-major
  Texture layers[kWaterLayers];        // 32 x 32 L16 each
  plat::gfx::Format heightFormat = 0;  // 0: no candidate accepted
  plat::gfx::Format normalFormat = 0;
  RenderTarget heightTarget;
  RenderTarget normalTarget;           // with automatic mips
  bool splashMapFormat = false;        // A8R8G8B8 is a filterable render-target format
  std::vector<std::uint16_t> layerTexels;  // the last rebuilt layers, 8 x 1024
  // What the device objects hold, so that a rebuild which would draw the same pictures
  // again is left out: the layer textures hold layerTexels while layersHeld, and the
  // height and normal targets hold the two passes drawn from them with these shader
  // objects while targetsHeld (and while the targets exist: a lost device drops them).
  bool layersHeld = false;
  bool targetsHeld = false;
  plat::gfx::Object* heightShader = nullptr;
  plat::gfx::Object* normalShader = nullptr;

  const float* slice(int n) const { return noiseSlices.data() + n * kWaterNoiseTexels; }
};

// The process-wide instance, built on first use and emptied with the other static
// objects at the engine shut-down.
WaterResources& GetWaterResources();

// Fills the Fresnel table: reflectance of water (index 1.33) for the view cosine i / 511,
// scaled to 0..65535.
void BuildFresnelTable(std::uint16_t (&table)[kWaterFresnelSize]);
// Draws kWaterNoiseSlices slices of values in [0, 1] from the C library's generator and
// blurs each one over its 32 x 32 torus.
void BuildNoiseSlices(std::vector<float>& slices);
// One slice's 3 x 3 blur with wrap-around: (6 x centre + the 8 neighbours) / 14.
void BlurNoiseSlice(float* slice);

// The device's water resources: the Fresnel texture, the noise bank (built once), the two
// target formats, the layer textures and the splash-map format check.
void createWaterResources();

// Layer weights octaveGain^i, added into sums (the four low layers into sums[0], the four
// high ones into sums[1]).
void WaterLayerWeights(float octaveGain, float (&w)[kWaterLayers], float (&sums)[2]);
// The three slice weights of a layer at fraction f of its phase for a layer weight
// share: share x (2/3) sin^2((2 + f) pi / 3), sin^2((1 + f) pi / 3), sin^2(f pi / 3).
void WaterSliceBlend(float share, float f, float (&out)[3]);
// Rebuilds the layer texels of a parameter block from the slice bank (8 x 1024 texels).
void BlendWaterLayers(const WaterParams& params, const std::vector<float>& slices,
                      const float (&w)[kWaterLayers], const float (&sums)[2],
                      std::uint16_t* texels);
// Adds the block's layer weights to sums; when the block is dirty, rebuilds its layers,
// uploads them and runs the height and normal passes (skipped when a target cannot be
// made). A rebuild whose layers come out as those the layer textures and the targets
// hold already (a time step that moved no phase, a still block, another block of the
// same noise drawn before it) uploads and draws nothing: the targets keep the same
// pictures. It still binds the normal target and no depth surface, as the passes leave
// the device, so that the caller's next binds are the same changes.
void updateWaterNoise(WaterParams& params, float (&sums)[2]);
// Forgets what the layer textures and the targets hold: the next rebuild uploads and
// draws everything. Device start-up calls it.
void ForgetWaterNoise();

// The frames' names of a numbered sequence: frame 0 is the first name, frame k the first
// name with its tail overwritten by the decimal text of (trailing number + k).
std::vector<TString<char>> TextureSequenceNames(const TString<char>& firstName, int count);
// Loads the frames of a sequence through the shared-texture cache with the format index,
// each replacing and releasing the texture held in its slot.
void loadTextureSequence(TextureSequence& sequence, std::int32_t formatIndex);

// The vertex constants of the ground under the water rectangle: the caustics colour and
// the depth fade (level - z) / depthScale.
void setCausticsConstants(const WaterQuad& quad);
// The terrain's caustics: the constants, and the two frames of the running animation on
// stages 6 and 7.
void BindTerrainCaustics(const WaterQuad& quad);

// A divisor read from a location file: 0 counts as 0.01, every other value as it is.
inline float WaterDivisor(float value) { return value == 0.0f ? 0.01f : value; }
