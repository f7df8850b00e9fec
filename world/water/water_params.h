// Standing water: a rectangle at a level pointing at one block of water parameters, and
// the parameter block with its per-frame time step. The parameters' reader, textures and
// device passes belong to the water renderer.
#pragma once
#include <cstdint>

#include "core/archive/loader.h"
#include "core/strings/array.h"
#include "core/strings/tstring.h"

// Frames of an animated texture: a count, the shared textures, the first frame's name.
namespace servlib {
class storage_folder_c;
}

// A sequence read with more frames than this is damaged data, not an animation.
inline constexpr std::int32_t kMaxTextureSequenceFrames = 1024;

struct TextureSequence {
  TextureSequence() = default;
  TextureSequence(const TextureSequence&) = delete;
  TextureSequence& operator=(const TextureSequence&) = delete;
  ~TextureSequence() { release(); }
  // Drops every frame's reference and empties the sequence.
  void release();

  std::int32_t frameCount = 0;
  Array<SharedTexture*> frames;
  TString<char> firstName;
};

struct WaterParams {
  WaterParams() = default;
  WaterParams(const WaterParams&) = delete;
  WaterParams& operator=(const WaterParams&) = delete;
  ~WaterParams();

  // One time step of dt seconds: the noise layers move on, each speedRatio times faster
  // than the one before and kept in [0, 256); the flow and caustics phases in [0, 1).
  void advance(float dt);
  // Fetches the surface and detail textures of the names read and the caustics frames;
  // a texture held is released when replaced, and an empty detail name drops it.
  void loadTextures();
  // Reads the keys of a location file's water block (no folder: an empty one), then
  // loads the textures.
  static void readBlock(WaterParams& params, const servlib::storage_folder_c* folder);

  bool dirty = true;
  float depthScale = 3.0f;
  TString<char> surfaceTextureName;
  TString<char> detailTextureName;
  SharedTexture* surfaceTexture = nullptr;
  SharedTexture* detailTexture = nullptr;
  TextureSequence caustics;
  float c1w = 1.0f;
  float c0w = 0.5f;
  float reflectionBlend = 0.0f;
  float value5 = 0.5f;
  float c13xyz[3] = {1, 1, 1};
  float octaveGain = 0.607f;
  float baseSpeed = 0.7f;
  float speedRatio = 1.27f;
  float c5w = 0.3f;
  float waveScale = 0.25f;
  float waveAmplitude = 0.600568f;
  float c4xyz[3] = {0.5f, 0.5f, 0.5f};
  float causticsColour[3] = {0.5f, 0.5f, 1.0f};
  float c4w = 30.0f;
  float c7xyz[3] = {0.7f, 0.7f, 0.7f};
  float flowFadeIn = 0.4f;
  float flowFadeOut = 0.1f;
  float c9w = 0.1f;
  float flowScaleNum = 1.0f;
  float flowScaleDen = 0.3f;
  float flowSpeed = 0.3f;
  float c9z = 0.2f;
  float c10xDen = 0.375f;
  float c10y = 0.15f;
  float vectorV[3] = {1, 1, 1};
  float vectorW[3] = {2, 2, 2};
  float valueP = 0.0f;
  float valueQ = 1.0f;
  float valueR = 0.1f;
  float causticsSpeed = 0.5f;
  float valueT = 0.0f;
  float valueU = 1.0f;
  float layerPhase[8] = {};
  float flowPhase = 0.0f;
  float causticsPhase = 0.0f;
  bool reflect = false;
};

// One water rectangle: min x, min y, max x, max y, the surface level and its parameters
// (null: the rectangle only writes depth).
struct WaterQuad {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float level = 0;
  WaterParams* params = nullptr;
};
