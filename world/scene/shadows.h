// The shadow state of the scene's directional light: the map's size, format and targets,
// the caster depth range of the frame, and the parts of the pass that can be computed on
// their own (format choice, caster range, blur size and weights, the published depth
// offset). Main thread only.
#pragma once
#include <cstdint>

#include "core/math/matrix.h"
#include "core/math/vec.h"
#include "platform/gfx/gfx.h"
#include "render/geometry/bounds.h"
#include "render/geometry/frustum.h"

inline constexpr float kShadowRangeEmptyMin = 3.4028235e38f;
inline constexpr float kShadowRangeEmptyMax = -3.4028235e38f;
// Render target with filtering: the usage the map format is checked with.
inline constexpr uint32_t kShadowMapUsage = 0x20001;

struct Shadows {
  Frustum lightFrustum;
  Mat4f lightMatrix;   // light view-projection; after the pass, world to map texture space
  Mat4f casterMatrix;  // light view-projection with depth normalised to the casters' range
  float rangeMin = kShadowRangeEmptyMin;
  float rangeMax = kShadowRangeEmptyMax;
  plat::gfx::Format mapFormat = 0;
  Vect3f focus{0, 0, 0};  // the camera controller's look-at point
  float extent = 30;
  int16_t width = 2048;
  int16_t height = 2048;
  bool selfShadowing = true;
  float strength = 1.0f;
  float depthFactor = 1.0f;
  float sharpness = 4.0f;

  // Empties the caster depth range.
  void resetRange() {
    rangeMin = kShadowRangeEmptyMin;
    rangeMax = kShadowRangeEmptyMax;
  }
  // During the shadow pass only: widens the caster depth range by the light-space depths
  // (lightMatrix) of the eight points, or of the box's corners.
  void addCasterPoints(const Vect3f points[8]);
  void addCasterBox(const Aabb& box);
  // The start of the pass: a frame without casters keeps the range [0, 0.01] (and the
  // previous matrices). False then.
  bool finishRange();
};

// The process-wide shadow state.
Shadows& GetShadows();

namespace ShadowMapFormat {
// The first of R32F, G16R16, A16B16G16R16, R16F, G16R16F, A16B16G16R16F, A8R8G8B8 the
// adapter accepts with kShadowMapUsage; none: the box "Can't choose shadow map format"
// and the format stays 0.
void choose(Shadows& shadows);
}  // namespace ShadowMapFormat

// The blur of the map: size d (halved without self-shadowing), taps n on each side of
// the centre (1 to 5) and their weights (w0 first), which over the 2n - 1 taps sum to 1.
struct ShadowBlur {
  float d = 0;
  int32_t taps = 1;
  float weights[5] = {1, 0, 0, 0, 0};
};
ShadowBlur ComputeShadowBlur(int32_t width, int32_t height, bool selfShadowing);

// The depth offset of the shadow matrix: none for R32F, -0.3 for every other format.
inline float ShadowDepthOffset(plat::gfx::Format format) {
  return format == plat::gfx::fmt::R32F ? 0.0f : -0.3f;
}

// Whether the frame draws with shadows: the feature bit and, with self-shadowing, a
// chosen map format (without one the targets cannot be made and the frame is drawn as
// with shadows off).
bool ShadowsUsable(uint32_t renderFeatures, const Shadows& shadows);
