// The water pass on the reference device: grouping by parameter block, the rectangles
// that only write depth, the surface's constants and texture stages.
#include "world/water/water_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/config/applied_settings.h"
#include "render/draw/immediate_mode.h"
#include "render/draw/post_effects.h"
#include "render/mesh/lighting.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"
#include "world/water/tests/water_device_fixture.h"

namespace {

namespace gfx = plat::gfx;

// Apart from the flow phase and the depth scale the block keeps its defaults, and the expected
// table leans on them: the 0.25 in row 2 is the default wave scale, so a changed default needs a
// changed row. The light (1, 2, -2) has length 3 and must come out normalised as (1/3, 2/3, -2/3).
TEST(WaterConstants, PixelConstantsAgainstDoubleEvaluation) {
  WaterParams p;
  p.flowPhase = 0.8f;
  p.depthScale = 2.5f;
  WaterConstantInputs in;
  in.light = Vect3f(1, 2, -2);
  in.eye = Vect3f(10, 20, 30);
  in.width = 640;
  in.height = 480;
  in.fogColour = Vect3f(0.1f, 0.2f, 0.3f);
  in.sums[0] = 2.0f;
  in.sums[1] = 0.5f;
  float c[kWaterPixelConstants][4];
  ComputeWaterPixelConstants(p, in, c);
  const double a = 0.8, b = 0.3;  // frac(a + 0.5)
  const double k = double(p.flowScaleNum) / p.flowScaleDen;
  // Rises from 0 to 1 over the first flowFadeIn of the cycle, falls back to 0 over the last
  // flowFadeOut, and is 1 between. The fade-in is tested first, so it wins where the two ranges
  // overlap.
  auto env = [&](double x) {
    return x < p.flowFadeIn ? x / p.flowFadeIn : 1 - x < p.flowFadeOut ? (1 - x) / p.flowFadeOut : 1.0;
  };
  const double expected[kWaterPixelConstants][4] = {
      {1 / 3.0, 2 / 3.0, -2 / 3.0, p.c0w},
      {10, 20, 30, p.c1w},
      {1 / (0.25 * 4096), 1 / (0.25 * 256), 0.25, 0},
      {p.waveAmplitude * 2.0, p.waveAmplitude * 0.5 * 16, 0.5, 0},
      {0.5, 0.5, 0.5, 30},
      {0.5, 0.5, 1.0, p.c5w},
      {0.1, 0.2, 0.3, 0},
      {0.7, 0.7, 0.7, 0},
      {(1 - a) * k, (1 - b) * k, 0, 2.5 / p.flowScaleDen},
      {env(a), env(b), p.c9z, p.c9w},
      {2.5 / p.c10xDen, p.c10y, 0, 0},
      {0.5 + 0.5 / 640, 0.5 + 0.5 / 480, -0.5, 0.5},
      {1 / 640.0, 1 / 480.0, -1 / 480.0, 1 / 640.0},
      {1, 1, 1, 0},
  };
  for (int r = 0; r < kWaterPixelConstants; ++r) {
    // The tolerance is absolute up to a magnitude of 1 and relative above it: 2e-4 for an expected
    // 0.3, but 6e-3 for the eye's z of 30, since the function works in floats and the table in
    // doubles.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[r][i], expected[r][i], 2e-4 * std::max(1.0, std::fabs(expected[r][i]))) << "c" << r << "[" << i << "]";
  }

  // Divisors of 0 in a file count as 0.01: every constant stays finite.
  WaterParams zero;
  zero.depthScale = zero.flowScaleDen = zero.c10xDen = zero.waveScale = 0;
  zero.flowFadeIn = zero.flowFadeOut = 0;
  // At 0.999 the first phase is almost at the end of its cycle, where a fade-out of length 0 would
  // matter if it were divided by.
  zero.flowPhase = 0.999f;
  ComputeWaterPixelConstants(zero, in, c);
  for (auto& reg : c)
    for (float v : reg) EXPECT_TRUE(std::isfinite(v));
  // The wave scale of 0 has become 0.01, so the constant is 1 / 40.96, about 0.0244.
  EXPECT_FLOAT_EQ(c[2][0], 1 / (0.01f * 4096));
  EXPECT_FLOAT_EQ(c[8][3], 1.0f);           // 0.01 / 0.01
  EXPECT_FLOAT_EQ(c[10][0], 1.0f);
  EXPECT_EQ(c[9][0], 1.0f);  // no edge of length 0 to divide by
}

TEST(WaterConstants, FlowEnvelopeAndPixelOptions) {
  // With a fade-in of 0.4 and a fade-out of 0.1: 0.2 / 0.4 gives 0.5 on the way up, (1 - 0.95) /
  // 0.1 gives 0.5 on the way down, and 0.5 lies on the flat part between 0.4 and 0.9.
  const struct {
    float p, expected;
  } envelope[] = {{0.0f, 0.0f}, {0.2f, 0.5f}, {0.5f, 1.0f}, {0.95f, 0.5f}};
  for (const auto& e : envelope) EXPECT_NEAR(WaterFlowEnvelope(e.p, 0.4f, 0.1f), e.expected, 1e-6f) << e.p;

  WaterParams p;
  // The reflection option needs both the block's reflect flag and the second argument. With both
  // set, the default blend picks 1 and a blend of 0.5 picks 2; with either one off the option is
  // 0, even though the blend is still 0.5 in the last case.
  p.reflect = true;
  EXPECT_EQ(ChooseWaterPixelOptions(p, false).reflection, 0);
  EXPECT_EQ(ChooseWaterPixelOptions(p, true).reflection, 1);
  p.reflectionBlend = 0.5f;
  EXPECT_EQ(ChooseWaterPixelOptions(p, true).reflection, 2);
  p.reflect = false;
  EXPECT_EQ(ChooseWaterPixelOptions(p, true).reflection, 0);
  EXPECT_EQ(ChooseWaterPixelOptions(p, true).splashes, 0);
}

class WaterPass : public water_test::WaterDeviceTest {
 public:
  void SetUp() override {
    WaterDeviceTest::SetUp();
    startPass();
  }
  // The tests put pointers to their own local quads and worlds into globals, so these are emptied
  // before the base class ends the scene and checks the device.
  void TearDown() override {
    VisibleWaterListB().clear();
    g_currentWorld = nullptr;
    sceneLighting() = SceneLighting{};
    WaterDeviceTest::TearDown();
  }
  // The z of the first vertex of a draw of the immediate batches.
  static float firstZ(const gfx::DrawRecord& d) { return GetImmediateMode().vertices[d.startVertex].z; }
};

// The pass works from the end of the list: the last quad, qa2, picks block a and pulls qa1 into
// the same batch although qb stands between them. Then qb follows, and the rectangle with no block
// comes last.
TEST_F(WaterPass, GroupsByParametersAndDrawsNullQuadsAsDepthOnly) {
  World world;
  world.defaultWaterQuad.level = 7.0f;
  // The rectangle without a block takes its level from the world's default water, so this test has
  // to set a world.
  g_currentWorld = &world;
  WaterParams a, b;
  WaterQuad qa1{0, 0, 4, 4, 10.0f, &a}, qb{4, 0, 8, 4, 11.0f, &b}, qa2{8, 0, 12, 4, 10.0f, &a},
      depthOnly{0, 4, 4, 8, 3.0f, nullptr};
  Array<const WaterQuad*>& list = VisibleWaterListB();
  for (const WaterQuad* q : {&depthOnly, &qa1, &qb, &qa2}) list.push(q);
  renderWater();
  EXPECT_TRUE(list.empty());
  const gfx::FrameLog& log = frame();
  EXPECT_EQ(log.stretchRects, 1u);  // the scene copy
  // The noise passes of a (b has the same noise and draws none) and one batch per
  // group: a (from the last quad), b, the depth-only rectangle.
  std::vector<const gfx::DrawRecord*> batches;
  for (const gfx::DrawRecord& d : log.draws)
    if (d.type == gfx::prim::TriangleList) batches.push_back(&d);
  ASSERT_EQ(batches.size(), 3u);
  // Two triangles a quad: 2 quads make 4 primitives.
  EXPECT_EQ(batches[0]->primitiveCount, 4u);  // qa1 and qa2
  EXPECT_EQ(firstZ(*batches[0]), 10.0f);
  EXPECT_EQ(batches[1]->primitiveCount, 2u);
  EXPECT_EQ(firstZ(*batches[1]), 11.0f);

  const gfx::DrawRecord& surface = *batches[0];
  // The noise passes have drawn into targets of their own, so the surface proves that the back
  // buffer and its depth buffer were bound again.
  EXPECT_EQ(surface.renderTargets[0], g_renderDevice.defaultRenderTarget);
  EXPECT_EQ(surface.depthStencil, g_renderDevice.defaultDepthStencil);
  EXPECT_EQ(surface.pixelShader, ShaderRows()[kWaterPixelRow].shaderOf(uint32_t(GetShaderVariant(kWaterPixelRow, 0, 0, 0).variant)));
  EXPECT_EQ(log.renderState(surface, gfx::rs::ZWriteEnable), 0u);
  const WaterResources& r = GetWaterResources();
  EXPECT_EQ(surface.textures[0], r.normalTarget.texture);
  EXPECT_EQ(surface.textures[1], r.fresnel.texture);
  // Stages 3 and 5 read the same scene copy, which is why one copy per pass is enough.
  EXPECT_EQ(surface.textures[3], ScreenCopyTexture());
  EXPECT_EQ(surface.textures[5], ScreenCopyTexture());
  EXPECT_EQ(surface.textures[4], nullptr);  // no detail texture
  EXPECT_EQ(surface.textures[6], nullptr);  // no reflection
  EXPECT_EQ(surface.textures[7], nullptr);
  EXPECT_EQ(log.samplerState(surface, 0, gfx::samp::AddressU), gfx::val::AddressWrap);
  EXPECT_EQ(log.samplerState(surface, 3, gfx::samp::MinFilter), gfx::filter::Point);

  const gfx::DrawRecord& depth = *batches[2];
  EXPECT_EQ(depth.primitiveCount, 2u);
  EXPECT_EQ(firstZ(depth), 7.0f);  // the default water's level, not the quad's
  EXPECT_EQ(depth.pixelShader, nullptr);
  EXPECT_EQ(depth.vertexShader, nullptr);
  EXPECT_EQ(log.renderState(depth, gfx::rs::ColorWriteEnable), 0u);
  float bias;
  // The device keeps a float render state as its 32 bits, so the bits are copied back into a float
  // rather than converted as a number.
  const std::uint32_t bits = log.renderState(depth, gfx::rs::DepthBias);
  std::memcpy(&bias, &bits, sizeof bias);
  EXPECT_EQ(bias, kWaterDepthOnlyBias);
}

TEST_F(WaterPass, ShaderConstantsOfTheGroup) {
  sceneLighting().fogStart = 20;
  sceneLighting().fogEnd = 60;
  sceneLighting().fogColour = Vect3f(0.25f, 0.5f, 0.75f);
  sceneLighting().direction = Vect3f(0, 0, -2);
  WaterParams p;
  WaterQuad q{0, 0, 4, 4, 1.0f, &p};
  VisibleWaterListB().push(&q);
  renderWater();
  const gfx::FrameLog& log = frame();
  // With one quad and no depth-only rectangle, the surface batch is the last draw of the frame.
  const gfx::DrawRecord& d = log.draws.back();
  float fog[4], c0[4], c6[4], c11[4];
  ASSERT_TRUE(registerAt(log, d, gfx::ConstFile::VertexF, 4, fog));
  // The fog factor is linear, scale times distance plus offset, with scale -1 / (60 - 20) and
  // offset 60 / 40. At distance 20 it gives -0.5 + 1.5 = 1, no fog; at 60 it gives -1.5 + 1.5 = 0,
  // full fog.
  EXPECT_FLOAT_EQ(fog[0], -1.0f / 40);
  EXPECT_FLOAT_EQ(fog[3], 60.0f / 40);
  ASSERT_TRUE(registerAt(log, d, gfx::ConstFile::PixelF, 0, c0));
  EXPECT_NEAR(c0[2], -1.0f, 1e-5f);
  ASSERT_TRUE(registerAt(log, d, gfx::ConstFile::PixelF, 6, c6));
  EXPECT_EQ(c6[2], 0.75f);
  ASSERT_TRUE(registerAt(log, d, gfx::ConstFile::PixelF, 11, c11));
  EXPECT_FLOAT_EQ(c11[0], 0.5f + 0.5f / float(ScreenCopy().width));
  EXPECT_TRUE(VisibleWaterListB().empty());
}

// With the sample shaders, frames whose water keeps its noise (no time passed; a
// second group of the same noise) draw the same picture as frames that rebuild it, with
// a smaller viewport left on the back buffer by an earlier pass.
TEST_F(WaterPass, FramesThatKeepTheNoiseDrawTheSamePicture) {
  loadSampleShaders();
  Mat4f view;
  // The middle ray meets the water plane z = 1 after falling 29 units, at y = -20 + 29 = 9, well
  // inside the quads' range of 0 to 20.
  view.lookAt(Vect3f(0, 0.70710678f, -0.70710678f), Vect3f(0, 0, 1), Vect3f(0, -20, 30));
  SetView(view);
  sceneLighting().direction = Vect3f(0.3f, 0.2f, -1);
  constexpr std::uint32_t kClear = 0xFF405060u;
  const float dts[] = {0.5f, 0.0f, 1.5f, 0.0f};
  std::vector<std::vector<std::uint8_t>> pictures[2];
  for (const bool forget : {false, true}) {
    // Fresh blocks in both runs start at the same flow phase, so frame i of one run can be
    // compared with frame i of the other.
    WaterParams a, b;  // another look, the same noise
    b.c4xyz[0] = 0.9f;
    b.c7xyz[2] = 0.2f;
    WaterQuad qa{-10, 0, 0, 20, 1.0f, &a}, qb{0, 0, 10, 20, 1.0f, &b};
    for (const float dt : dts) {
      a.advance(dt);
      b.advance(dt);
      BindRenderTarget0(g_renderDevice.defaultRenderTarget);
      BindDepthStencilSurface(g_renderDevice.defaultDepthStencil);
      g_device->Clear(0, nullptr, gfx::clear::Target | gfx::clear::ZBuffer, kClear, 1.0f, 0);
      const gfx::Viewport small{0, 0, std::uint32_t(g_renderDevice.viewportWidth / 2),
                                std::uint32_t(g_renderDevice.viewportHeight / 2), 0.0f, 1.0f};
      // Set after the clear, so that the whole back buffer holds the clear colour and the pass
      // alone has to cope with the small viewport.
      g_device->SetViewport(&small);
      if (forget) ForgetWaterNoise();
      VisibleWaterListB().push(&qa);
      VisibleWaterListB().push(&qb);
      renderWater();
      ref->flushDraws();
      std::uint32_t pitch = 0;
      const std::uint8_t* bytes = ref->surfaceBytes(g_renderDevice.defaultRenderTarget, &pitch);
      ASSERT_NE(bytes, nullptr);
      // Copied at once, because the next frame draws over the same surface.
      pictures[forget].emplace_back(bytes, bytes + std::size_t(pitch) * g_renderDevice.viewportHeight);
    }
  }
  for (std::size_t i = 0; i < std::size(dts); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(pictures[0][i] == pictures[1][i]);
  }
  // The water is in the picture and moves with time.
  const std::uint8_t* p = pictures[0][0].data();
  std::size_t unchanged = 0;
  for (std::size_t i = 0; i + 4 <= pictures[0][0].size(); i += 4) {
    std::uint32_t texel;
    std::memcpy(&texel, p + i, 4);
    unchanged += texel == kClear;
  }
  // More than a tenth of the texels must differ from the clear colour: of 1000, fewer than 900 may
  // be unchanged. Without this, two equally empty pictures would pass the comparison above.
  EXPECT_LT(unchanged, pictures[0][0].size() / 4 * 9 / 10);
  // Between these two frames 1.5 units of time have passed.
  EXPECT_FALSE(pictures[0][1] == pictures[0][2]);
}

// Even the scene copy must be left out when no water is visible.
TEST_F(WaterPass, EmptyListDrawsNothing) {
  renderWater();
  EXPECT_TRUE(frame().draws.empty());
  EXPECT_EQ(frame().stretchRects, 0u);
}

}  // namespace
