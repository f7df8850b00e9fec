#include "world/scene/shadows.h"

#include <algorithm>
#include <cmath>

#include "core/util/messages.h"
#include "render/device/render_device.h"

namespace gfx = plat::gfx;

Shadows& GetShadows() {
  static Shadows shadows;
  return shadows;
}

void Shadows::addCasterPoints(const Vect3f points[8]) {
  if (!(g_renderDevice.passFlags & kPassShadowMap)) return;
  for (int i = 0; i < 8; ++i) {
    Vec4f p;
    Mat4f::transformVec4(p, lightMatrix, ToVec4(points[i], 1));
    rangeMin = std::min(rangeMin, p.z);
    rangeMax = std::max(rangeMax, p.z);
  }
}

void Shadows::addCasterBox(const Aabb& box) {
  Vect3f corners[8];
  Aabb::corners(corners, box);
  addCasterPoints(corners);
}

bool Shadows::finishRange() {
  if (rangeMin > rangeMax) {
    rangeMin = 0;
    rangeMax = 0.01f;
    return false;
  }
  return true;
}

void ShadowMapFormat::choose(Shadows& shadows) {
  static constexpr gfx::Format kFormats[] = {gfx::fmt::R32F,    gfx::fmt::G16R16,
                                             gfx::fmt::A16B16G16R16, gfx::fmt::R16F,
                                             gfx::fmt::G16R16F, gfx::fmt::A16B16G16R16F,
                                             gfx::fmt::A8R8G8B8};
  shadows.mapFormat = ChooseSupportedFormat(kFormats, std::size(kFormats), kShadowMapUsage);
  if (shadows.mapFormat == gfx::fmt::Unknown) ErrorMessage("Can't choose shadow map format");
}

ShadowBlur ComputeShadowBlur(int32_t width, int32_t height, bool selfShadowing) {
  ShadowBlur blur;
  blur.d = static_cast<float>(std::max(width, height)) * 0.0018310547f;
  if (!selfShadowing) blur.d *= 0.5f;
  // ceil(1.5 d) within 1 .. 5, through the nearest integer (ties to even) of -0.5 - 3d.
  const int32_t e = static_cast<int32_t>(std::nearbyint(-0.5f - 3.0f * blur.d));
  blur.taps = e >= 0 ? 1 : e < -10 ? 5 : -(e >> 1);
  float sum = 0;
  for (int32_t i = 1; i < blur.taps; ++i) {
    blur.weights[i] = std::exp(-static_cast<float>(i * i) / (2.0f * blur.d * blur.d));
    sum += blur.weights[i];
  }
  const float norm = 1.0f + 2.0f * sum;
  for (int32_t i = 0; i < blur.taps; ++i) blur.weights[i] /= norm;
  return blur;
}

bool ShadowsUsable(uint32_t renderFeatures, const Shadows& shadows) {
  return (renderFeatures & 0x1) && !(shadows.selfShadowing && shadows.mapFormat == gfx::fmt::Unknown);
}
