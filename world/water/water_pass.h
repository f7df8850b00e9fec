// The water pass: once per frame it draws the visible water rectangles (the world's
// list B, which it empties) grouped by parameter block and level, with the surface
// shaders fed by the animated normal map, the Fresnel table, the copy of the scene
// behind the water and the block's textures. Rectangles without parameters only write
// depth. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec.h"
#include "render/device/resources.h"
#include "world/water/water_surface.h"

// Shader rows of the surface.
inline constexpr std::int32_t kWaterPixelRow = 33;
inline constexpr std::int32_t kWaterVertexRow = 34;
// The vertex shaders' view-projection constant (four registers).
inline constexpr std::int32_t kConstWaterViewProjection = 12;
// Render feature bits of the reflection setting: marked objects, the whole scene.
inline constexpr std::uint32_t kFeatureReflectObjects = 0x20;
inline constexpr std::uint32_t kFeatureReflectScene = 0x40;
// Pixel constants of the surface shader: c0 .. c13.
inline constexpr int kWaterPixelConstants = 14;
// Depth bias of the rectangles that only write depth.
inline constexpr float kWaterDepthOnlyBias = -0.0001f;

// Moving point sprites rendered into a map that the surface shader could sample. Nothing
// sets a spawn rate, so the map never holds splashes: the update returns at once.
struct WaterSplashes {
  float spawnRate = 0;
  float strength = 0.5f;  // the shader's splash strength (c3.z)
  bool holdsSplashes() const { return false; }
  void update() {}
};
WaterSplashes& GetWaterSplashes();

// The pass's reflection target and depth surface (three quarters of the back buffer).
struct WaterReflection {
  RenderTarget target;
  DepthStencilSurface depth;
};
WaterReflection& GetWaterReflection();

// The flow envelope: rising over fadeIn, falling over the last fadeOut, 1 between.
float WaterFlowEnvelope(float p, float fadeIn, float fadeOut);
// The surface's pixel constants for a block: light direction L (normalised here), eye E,
// scene copy size W x H, fog colour, and the block's weight sums.
struct WaterConstantInputs {
  Vect3f light;
  Vect3f eye;
  float width = 1, height = 1;
  Vect3f fogColour;
  float sums[2] = {};
  float splashStrength = 0.5f;
};
void ComputeWaterPixelConstants(const WaterParams& p, const WaterConstantInputs& in,
                                float (&c)[kWaterPixelConstants][4]);
// The light direction normalised as the surface shader expects it: one reciprocal
// square-root estimate refined by a Newton step.
Vect3f WaterLightDirection(const Vect3f& v);
// The pixel shader's options for a block: detail texture, reflection variant, splashes.
struct WaterPixelOptions {
  int detail = 0, reflection = 0, splashes = 0;
};
WaterPixelOptions ChooseWaterPixelOptions(const WaterParams& p, bool reflectionValid);

// The water pass over the world's list B.
void renderWater();
