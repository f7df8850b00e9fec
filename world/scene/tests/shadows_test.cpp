#include "world/scene/shadows.h"

#include <gtest/gtest.h>

#include <cmath>

#include "render/device/render_device.h"
#include "render/tests/render_fixture.h"

namespace {

using namespace plat::gfx;

TEST(Shadows, StartsWithItsDefaults) {
  const Shadows s;
  EXPECT_EQ(s.extent, 30);
  EXPECT_EQ(s.width, 2048);
  EXPECT_EQ(s.height, 2048);
  EXPECT_TRUE(s.selfShadowing);
  EXPECT_EQ(s.strength, 1);
  EXPECT_EQ(s.depthFactor, 1);
  EXPECT_EQ(s.sharpness, 4);
  EXPECT_EQ(s.mapFormat, 0u);
  EXPECT_GT(s.rangeMin, s.rangeMax);
}

TEST(ShadowBlur, SizeTapsAndWeights) {
  struct Case {
    int32_t size;
    bool self;
    float d;
    int32_t taps;
  } cases[] = {
      {2048, true, 3.75f, 5}, {2048, false, 1.875f, 3}, {1024, true, 1.875f, 3},
      {1024, false, 0.9375f, 2}, {0, true, 0.0f, 1},  // e = nearest(-0.5) = 0 with ties to even
      {8192, true, 15.0f, 5},
  };
  for (const Case& k : cases) {
    const ShadowBlur b = ComputeShadowBlur(k.size, k.size, k.self);
    EXPECT_FLOAT_EQ(b.d, k.d) << k.size << " " << k.self;
    EXPECT_EQ(b.taps, k.taps) << k.size << " " << k.self;
    double sum = b.weights[0];
    for (int i = 1; i < b.taps; ++i) {
      sum += 2.0 * b.weights[i];
      // wi / w0 = exp(-i^2 / (2 d^2)).
      EXPECT_NEAR(b.weights[i] / b.weights[0], std::exp(-double(i * i) / (2.0 * k.d * k.d)), 1e-6);
    }
    EXPECT_NEAR(sum, 1.0, 1e-6) << k.size << " " << k.self;
    EXPECT_TRUE(std::isfinite(b.weights[0]));
  }
  // The larger side decides.
  EXPECT_EQ(ComputeShadowBlur(512, 2048, true).taps, 5);
}

TEST(Shadows, DepthOffsetByFormat) {
  EXPECT_EQ(ShadowDepthOffset(fmt::R32F), 0.0f);
  for (Format f : {fmt::G16R16, fmt::A16B16G16R16, fmt::R16F, fmt::G16R16F, fmt::A16B16G16R16F, fmt::A8R8G8B8}) {
    EXPECT_EQ(ShadowDepthOffset(f), -0.3f) << f;
  }
}

TEST(Shadows, CasterRangeOnlyDuringTheShadowPass) {
  Shadows s;
  s.lightMatrix.setUniform(1);
  const Aabb box{{0, 0, -2}, {1, 1, 5}};
  g_renderDevice.passFlags = 0;
  s.addCasterBox(box);
  EXPECT_FALSE(s.finishRange());  // no caster: [0, 0.01]
  EXPECT_EQ(s.rangeMin, 0);
  EXPECT_EQ(s.rangeMax, 0.01f);
  s.resetRange();
  g_renderDevice.passFlags = kPassShadowMap | kPassUnlit;
  s.addCasterBox(box);
  const Vect3f points[8] = {{0, 0, 7}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  s.addCasterPoints(points);
  EXPECT_TRUE(s.finishRange());
  EXPECT_EQ(s.rangeMin, -2);
  EXPECT_EQ(s.rangeMax, 7);
  g_renderDevice.passFlags = 0;
}

TEST(Shadows, UsableOnlyWithTheFeatureAndAFormatWhenSelfShadowing) {
  Shadows s;
  EXPECT_FALSE(ShadowsUsable(0x1, s));  // self-shadowing without a format: drawn as off
  s.selfShadowing = false;
  EXPECT_TRUE(ShadowsUsable(0x1, s));
  EXPECT_FALSE(ShadowsUsable(0x2, s));
  s.selfShadowing = true;
  s.mapFormat = fmt::R32F;
  EXPECT_TRUE(ShadowsUsable(0xFFFFFFFFu, s));
}

class ShadowFormat : public render_test::RenderDeviceTest {};

TEST_F(ShadowFormat, ChoosesTheFirstAcceptedFormatOrShowsTheBox) {
  const Format order[] = {fmt::R32F, fmt::G16R16, fmt::A16B16G16R16, fmt::R16F,
                          fmt::G16R16F, fmt::A16B16G16R16F, fmt::A8R8G8B8};
  for (size_t first = 0; first <= std::size(order); ++first) {
    AdapterConfig config = AdapterConfig::typical();
    // The adapter accepts the formats from `first` on (none when first is past the end).
    for (size_t i = 0; i < std::size(order); ++i) config.formatUsages[order[i]] = i < first ? 0 : kShadowMapUsage;
    ASSERT_TRUE(createDevice(config));
    boxes.clear();
    Shadows s;
    ShadowMapFormat::choose(s);
    if (first < std::size(order)) {
      EXPECT_EQ(s.mapFormat, order[first]) << first;
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_EQ(s.mapFormat, 0u);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, u"Can't choose shadow map format");
    }
  }
}

}  // namespace
