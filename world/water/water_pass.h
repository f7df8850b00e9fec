// The water pass: once per frame it draws the visible water rectangles (the world's
// list B, which it empties) grouped by parameter block and level, with the surface
// shaders fed by the animated normal map, the Fresnel table, the copy of the scene
// behind the water, the block's textures and, with the reflection setting, a mirrored
// picture of the scene above it. Rectangles without parameters only write depth. Main
// thread only.
#pragma once
#include <cstdint>

#include "core/math/matrix.h"
#include "core/math/vec.h"
#include "core/strings/array.h"
#include "render/device/render_device.h"
#include "render/device/resources.h"
#include "render/mesh/mesh_render.h"
#include "world/water/water_surface.h"

// Shader rows of the surface and of the reflection's depth mask.
inline constexpr std::int32_t kWaterPixelRow = 33;
inline constexpr std::int32_t kWaterVertexRow = 34;
inline constexpr std::int32_t kWaterDepthMaskPixelRow = 41;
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
// Levels closer than this share one reflection.
inline constexpr float kWaterLevelTolerance = 0.001f;
// The draw word's bit of a draw into the reflection: a mesh then draws only its part
// above the water it stands in.
inline constexpr std::uint32_t kDrawnInReflection = mesh_pass::kAboveWaterHalf;
// The user clip plane that keeps what lies below the water out of the reflection.
inline constexpr std::uint32_t kWaterReflectionClipPlane = 5;

// The reflection in the plane (a, b, c, d): I - 2P with the rows of P (a·a, a·b, a·c, 0),
// (a·b, b·b, b·c, 0), (a·c, b·c, c·c, 0), (a·d, b·d, c·d, 0). For (0, 0, 1, -h) it maps
// z to 2h - z.
Mat4f WaterMirrorMatrix(const float (&plane)[4]);
// The pixel rectangle [x0, x1) x [y0, y1) of the reflection target (size tw x th) that
// the list's quads at level h cover in the camera's view; empty (x0 == x1) when none
// is seen.
struct WaterPixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};
WaterPixelRect WaterReflectionRect(const Array<const WaterQuad*>& quads, float level,
                                   const RenderView& view, int tw, int th);
// The projection that shows, in a viewport on the rectangle, exactly the part of the
// full tw x th view that the rectangle covers.
Mat4f WaterSubRectProjection(const Mat4f& projection, const WaterPixelRect& r, int tw, int th);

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

// The water pass over the world's list B. With the reflection setting it first draws
// the marked objects mirrored at their water's level into the reflection target, or,
// for the whole scene, draws the scene mirrored once per level of reflecting water.
void renderWater();
