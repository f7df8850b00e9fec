// The shadow state of the scene's directional light: the map's size, format and targets,
// the caster depth range of the frame, and the parts of the pass that can be computed on
// their own (format choice, caster range, blur size and weights, the published depth
// offset). Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "core/math/matrix.h"
#include "core/math/vec.h"
#include "platform/gfx/gfx.h"
#include "render/device/resources.h"
#include "render/geometry/bounds.h"
#include "render/geometry/frustum.h"

inline constexpr float kShadowRangeEmptyMin = 3.4028235e38f;
inline constexpr float kShadowRangeEmptyMax = -3.4028235e38f;
// Render target with filtering: the usage the map format is checked with.
inline constexpr uint32_t kShadowMapUsage = 0x20001;

// The registers the receivers' shaders read: the strength and the shadow matrix's first
// three columns (vertex), the strength, its complement and the depth scales (pixel), and
// the blurred map's sampler.
inline constexpr int32_t kShadowStrengthRegisterVS = 252;
inline constexpr int32_t kShadowMatrixRegisterVS = 253;
inline constexpr int32_t kShadowParamsRegisterPS = 31;
inline constexpr uint32_t kShadowSampler = 15;
// The blur's pixel-shader row; options (taps - 1, self-shadowing, pass).
inline constexpr int32_t kShadowBlurRow = 29;

class RenderObject;

struct Shadows {
  Shadows() = default;
  Shadows(const Shadows&) = delete;
  Shadows& operator=(const Shadows&) = delete;

  Frustum lightFrustum;
  Mat4f lightMatrix;    // light view-projection; after the pass, world to map texture space
  Mat4f casterMatrix;   // light view-projection with depth normalised to the casters' range
  Mat4f textureMatrix;  // the last pass's world to map texture space: what is published
  float rangeMin = kShadowRangeEmptyMin;
  float rangeMax = kShadowRangeEmptyMax;
  RenderTarget map;    // full size: the casters are drawn into it
  RenderTarget blurA;  // half size: the blurred map the receivers sample
  RenderTarget blurB;  // half size: the first blur pass
  DepthStencilSurface depth;
  plat::gfx::Format mapFormat = 0;
  Vect3f focus{0, 0, 0};  // the camera controller's look-at point
  float extent = 30;
  int16_t width = 2048;
  int16_t height = 2048;
  bool selfShadowing = true;
  float strength = 1.0f;
  float depthFactor = 1.0f;
  float sharpness = 4.0f;
  // The light-space x-y bounds (lightMatrix; min x, min y, max x, max y) of the frame's
  // casters, from the same points as the depth range: outside them the map stays clear.
  float casterRect[4] = {kShadowRangeEmptyMin, kShadowRangeEmptyMin, kShadowRangeEmptyMax, kShadowRangeEmptyMax};
  // The blur drawn only where the map may differ from clear: where every texel a blurred
  // pixel reads is clear, it has the same value frame after frame, so the two passes are
  // drawn within the rectangles (half-size pixels, left, top, right, bottom; empty when
  // right <= left) that the casters can reach this frame or reached in the last, and the
  // rest keeps what an earlier frame drew. blurKey names the blur those hold (0: none
  // yet, or a target made anew: the next pass is drawn whole).
  int32_t blurRectB[4] = {0, 0, 0, 0};
  int32_t blurRectA[4] = {0, 0, 0, 0};
  uint64_t blurKey = 0;
  // The same for the map: the full-size pixels the last frame's casters may have drawn,
  // the only ones the next frame clears (all of them with a new target or blurKey 0).
  int32_t mapRect[4] = {0, 0, 0, 0};
  // The casters that move: the light-space x-y bounds of those reported through
  // addCasterPoints or addMovingCasterBox this frame and in the last (the boxes of
  // addCasterBox are the static scene's). While everything else that shapes the map is
  // as in the last frame (the casters' matrix, the camera, the focus, the blur, the
  // operations drawn: sceneKey), the map and the blur keep the last frame's pixels and are
  // drawn again only where the moving casters are or were (the map in whole rows), with
  // the same pixels as drawn whole. sceneKey 0: none yet.
  float movingRect[4] = {kShadowRangeEmptyMin, kShadowRangeEmptyMin, kShadowRangeEmptyMax, kShadowRangeEmptyMax};
  float lastMovingRect[4] = {kShadowRangeEmptyMin, kShadowRangeEmptyMin, kShadowRangeEmptyMax,
                             kShadowRangeEmptyMax};
  uint64_t sceneKey = 0;
  // The static casters that said which operation draws them (addCasterBox's object) and
  // their light-space x-y bounds: while only a part of the map is drawn again, those whose
  // pixels lie outside it are not drawn at all.
  struct StaticCaster {
    const RenderObject* object;
    float rect[4];
  };
  std::vector<StaticCaster> staticCasters;

  // Empties the caster depth range.
  void resetRange() {
    rangeMin = kShadowRangeEmptyMin;
    rangeMax = kShadowRangeEmptyMax;
    casterRect[0] = casterRect[1] = kShadowRangeEmptyMin;
    casterRect[2] = casterRect[3] = kShadowRangeEmptyMax;
    movingRect[0] = movingRect[1] = kShadowRangeEmptyMin;
    movingRect[2] = movingRect[3] = kShadowRangeEmptyMax;
    staticCasters.clear();
  }
  // During the shadow pass only: widens the caster depth range and the casters' x-y
  // bounds by the light-space positions (lightMatrix) of the eight points of a caster
  // that may move (also movingRect), or of the corners of a static caster's box; a static
  // caster drawn by one operation of `object`, all within the box, may name it. The box
  // is where the caster draws this frame, whatever raises or bends it. A caster whose
  // own shadow may differ from the last frame's while the rest of the scene stays (it
  // sways with the clock, it stands on a height level that oscillates) reports its box
  // through addMovingCasterBox: it counts as a caster that moves.
  void addCasterPoints(const Vect3f points[8]);
  void addCasterBox(const Aabb& box, const RenderObject* object = nullptr);
  void addMovingCasterBox(const Aabb& box);
  void addCaster(const Vect3f points[8], bool moving, float rect[4]);
  // The start of the pass: a frame without casters keeps the range [0, 0.01] (and the
  // previous matrices). False then.
  bool finishRange();

  // The shadow pass of a frame. begin fits the light's projection around the camera's
  // view, makes the light's frustum current and empties the operation list for the
  // casters to fill; render clears the map where the casters drew in the last frame (see
  // mapRect; only where moving casters are or were when the scene is the last frame's,
  // see sceneKey), draws them, blurs the map into blurA, binds it on kShadowSampler,
  // publishes the receivers' registers and makes the camera current again.
  void begin();
  void render();
  // Fits the light projection to the camera (lightMatrix, lightFrustum) and empties the
  // caster depth range.
  void fit();

  // Exchanges every field with other, targets included (the offscreen drawing's own state).
  void swap(Shadows& other) noexcept;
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
