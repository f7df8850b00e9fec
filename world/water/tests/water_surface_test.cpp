// The water surface: the Fresnel table, the noise bank and its blend, the time step, the
// numbered sequences, and on the reference device the resources, the two noise passes
// and the caustics constants of the ground under water.
#include "world/water/water_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "render/shaders/shader_table.h"
#include "render/textures/shared_textures.h"
#include "world/scene/static_geometry.h"
#include "world/water/tests/water_device_fixture.h"

namespace {

namespace gfx = plat::gfx;
using water_test::WaterDeviceTest;

TEST(WaterFresnel, KnownEntriesAndEveryEntryAgainstDoubleEvaluation) {
  std::uint16_t table[kWaterFresnelSize];
  BuildFresnelTable(table);
  const struct {
    int i;
    std::uint16_t value;
  } known[] = {{0, 65535}, {1, 64730}, {255, 3892}, {510, 1314}, {511, 1314}};
  for (const auto& k : known) EXPECT_EQ(table[k.i], k.value) << "entry " << k.i;
  for (int i = 0; i < kWaterFresnelSize; ++i) {
    const double c = i / 511.0;
    const double g = std::sqrt(c * c + 1.33 * 1.33 - 1.0);
    const double a = (g - c) / (g + c);
    const double b = (c * (g + c) - 1.0) / (c * (g - c) + 1.0);
    const double expected = 32767.5 * a * a * (1.0 + b * b);
    EXPECT_NEAR(table[i], std::trunc(expected), 1.0) << "entry " << i;
  }
  for (int i = 1; i < kWaterFresnelSize; ++i) EXPECT_LE(table[i], table[i - 1]) << "entry " << i;
}

TEST(WaterNoise, BlurWrapsAroundTheTorus) {
  // One texel of 14 in the corner: 6 stays on it, 1 goes to each of its eight
  // neighbours, three of them across the top and left edges.
  float slice[kWaterNoiseTexels] = {};
  slice[0] = 14.0f;
  BlurNoiseSlice(slice);
  auto at = [&](int x, int y) { return slice[y * kWaterNoiseEdge + x]; };
  EXPECT_FLOAT_EQ(at(0, 0), 6.0f);
  for (auto [x, y] : {std::pair{1, 0}, {31, 0}, {0, 1}, {0, 31}, {1, 1}, {31, 31}, {31, 1}, {1, 31}}) {
    EXPECT_FLOAT_EQ(at(x, y), 1.0f) << x << "," << y;
  }
  EXPECT_FLOAT_EQ(at(2, 0), 0.0f);
  EXPECT_FLOAT_EQ(at(30, 30), 0.0f);

  // The bank: 256 slices, values in [0, 1] (a blur of values in [0, 1]).
  std::vector<float> bank;
  BuildNoiseSlices(bank);
  ASSERT_EQ(bank.size(), std::size_t(kWaterNoiseSlices) * kWaterNoiseTexels);
  for (float v : bank) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
}

TEST(WaterNoise, LayerWeightsAndSliceBlend) {
  float w[kWaterLayers], sums[2] = {0.5f, 0.0f};  // the caller's running sums are kept
  WaterLayerWeights(0.5f, w, sums);
  EXPECT_FLOAT_EQ(w[0], 1.0f);
  EXPECT_FLOAT_EQ(w[3], 0.125f);
  EXPECT_FLOAT_EQ(w[7], 1.0f / 128);
  EXPECT_FLOAT_EQ(sums[0], 0.5f + 1.875f);
  EXPECT_FLOAT_EQ(sums[1], 0.1171875f);

  // octaveGain 0: layer 0 alone has weight 1.
  float zero[kWaterLayers], zeroSums[2] = {};
  WaterLayerWeights(0.0f, zero, zeroSums);
  EXPECT_EQ(zero[0], 1.0f);
  for (int i = 1; i < kWaterLayers; ++i) EXPECT_EQ(zero[i], 0.0f);
  EXPECT_EQ(zeroSums[0], 1.0f);
  EXPECT_EQ(zeroSums[1], 0.0f);

  // The three weights sum to the share for any fraction; f = 1 blends as the next slice
  // at f = 0.
  for (float f : {0.0f, 0.25f, 0.5f, 0.99f, 1.0f}) {
    float b[3];
    WaterSliceBlend(0.3f, f, b);
    EXPECT_NEAR(b[0] + b[1] + b[2], 0.3f, 1e-6f) << f;
  }
  float atOne[3], atZero[3];
  WaterSliceBlend(1.0f, 1.0f, atOne);
  WaterSliceBlend(1.0f, 0.0f, atZero);
  EXPECT_NEAR(atOne[0], 0.0f, 1e-6f);
  EXPECT_NEAR(atOne[1], atZero[0], 1e-6f);
  EXPECT_NEAR(atOne[2], atZero[1], 1e-6f);
  EXPECT_NEAR(atZero[2], 0.0f, 1e-6f);
}

TEST(WaterNoise, BlendedLayersFollowTheirSlices) {
  // Slice k holds k / 256 everywhere: a layer at phase p (whole n, fraction f) is the
  // blend of n, n + 1, n + 2 (wrapping past 255).
  std::vector<float> bank(std::size_t(kWaterNoiseSlices) * kWaterNoiseTexels);
  for (int k = 0; k < kWaterNoiseSlices; ++k) {
    std::fill_n(bank.begin() + k * kWaterNoiseTexels, kWaterNoiseTexels, float(k) / 256.0f);
  }
  WaterParams params;
  params.octaveGain = 0.0f;  // the high layers' weights all vanish
  const float phases[kWaterLayers] = {10.0f, 254.5f, 0, 0, 3.0f, 0, 0, 0};
  std::memcpy(params.layerPhase, phases, sizeof phases);
  float w[kWaterLayers], sums[2] = {};
  WaterLayerWeights(params.octaveGain, w, sums);
  std::vector<std::uint16_t> texels(std::size_t(kWaterLayers) * kWaterNoiseTexels);
  BlendWaterLayers(params, bank, w, sums, texels.data());
  // Layer 0, phase 10: slices 10 and 11 half each.
  EXPECT_NEAR(texels[0], 65535.0 * 10.5 / 256, 1.0);
  EXPECT_EQ(texels[kWaterNoiseTexels - 1], texels[0]);
  // Layer 1 weighs nothing with octaveGain 0; layer 4 belongs to a group whose sum is 0
  // and contributes 0 rather than 0 / 0.
  EXPECT_EQ(texels[kWaterNoiseTexels], 0);
  EXPECT_EQ(texels[4 * kWaterNoiseTexels], 0);

  // Phase 254.5 with weight 1: slices 254, 255 and 0.
  params.octaveGain = 1.0f;
  float w1[kWaterLayers], sums1[2] = {};
  WaterLayerWeights(1.0f, w1, sums1);
  BlendWaterLayers(params, bank, w1, sums1, texels.data());
  float b[3];
  WaterSliceBlend(0.25f, 0.5f, b);
  EXPECT_NEAR(texels[kWaterNoiseTexels], 65535.0 * (b[0] * 254 + b[1] * 255 + b[2] * 0) / 256, 1.0);
}

TEST(WaterParamsStep, PhasesStayInRangeOverAMillionSteps) {
  const struct {
    float baseSpeed, speedRatio, flowSpeed, causticsSpeed, dt;
  } cases[] = {{0.7f, 1.27f, 0.3f, 0.5f, 0.016f}, {500.0f, 3.0f, 97.3f, -13.0f, 0.25f}, {-0.7f, 1.27f, -0.3f, 0.0f, 0.033f}};
  for (const auto& c : cases) {
    WaterParams p;
    p.baseSpeed = c.baseSpeed;
    p.speedRatio = c.speedRatio;
    p.flowSpeed = c.flowSpeed;
    p.causticsSpeed = c.causticsSpeed;
    for (int step = 0; step < 1000000; ++step) p.advance(c.dt);
    for (float phase : p.layerPhase) {
      EXPECT_GE(phase, 0.0f);
      EXPECT_LT(phase, 256.0f);
    }
    for (float phase : {p.flowPhase, p.causticsPhase}) {
      EXPECT_GE(phase, 0.0f);
      EXPECT_LT(phase, 1.0f);
    }
    EXPECT_TRUE(p.dirty);
  }
}

TEST(TextureSequence, FrameNamesCountUpFromTheTrailingNumber) {
  const struct {
    const char* first;
    int count;
    std::vector<std::string> names;
  } cases[] = {
      {"fx/caustic08", 3, {"fx/caustic08", "fx/caustic09", "fx/caustic10"}},
      {"fx/wave9", 2, {"fx/wave9", "fx/wav10"}},  // the counter overwrites the 'e'
      {"c98", 4, {"c98", "c99", "100", "101"}},
      {"ab", 3, {"ab", "a1", "a2"}},  // no digits: counting starts at 0
      {"7", 2, {"7", "8"}},
      {"x1", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::vector<TString<char>> names = TextureSequenceNames(c.first, c.count);
    ASSERT_EQ(names.size(), c.names.size());
    for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(std::string(names[k].view()), c.names[k]);
  }
}

TEST(WaterDivisors, ZeroCountsAsOneHundredth) {
  EXPECT_EQ(WaterDivisor(0.0f), 0.01f);
  EXPECT_EQ(WaterDivisor(-0.0f), 0.01f);
  EXPECT_EQ(WaterDivisor(3.0f), 3.0f);
  EXPECT_EQ(WaterDivisor(-2.0f), -2.0f);
  EXPECT_EQ(WaterDivisor(1e-6f), 1e-6f);
}

// ---- On the reference device -----------------------------------------------------------

TEST_F(WaterDeviceTest, ResourcesOnTheTypicalAdapter) {
  start(gfx::AdapterConfig::typical());
  WaterResources& r = GetWaterResources();
  // The Fresnel table is in the managed L16 texture.
  ASSERT_NE(r.fresnel.texture, nullptr);
  EXPECT_EQ(r.fresnel.format, gfx::fmt::L16);
  gfx::LockedRect locked{};
  ASSERT_EQ(r.fresnel.texture->LockRect(0, &locked, nullptr, gfx::lock::ReadOnly), gfx::kOk);
  std::uint16_t table[kWaterFresnelSize];
  BuildFresnelTable(table);
  EXPECT_EQ(std::memcmp(locked.bits, table, sizeof table), 0);
  r.fresnel.texture->UnlockRect(0);
  for (const Texture& layer : r.layers) {
    ASSERT_NE(layer.texture, nullptr);
    EXPECT_EQ(layer.format, gfx::fmt::L16);
    EXPECT_EQ(layer.width, kWaterNoiseEdge);
    EXPECT_TRUE(layer.managed);
  }
  EXPECT_EQ(r.noiseSlices.size(), std::size_t(kWaterNoiseSlices) * kWaterNoiseTexels);
}

TEST_F(WaterDeviceTest, TargetFormatsTakeTheFirstAcceptedCandidate) {
  constexpr std::uint32_t rt = gfx::usage::RenderTarget, qf = gfx::usage::QueryFilter,
                          ag = gfx::usage::AutoGenMipMap;
  const struct {
    const char* what;
    std::map<gfx::Format, std::uint32_t> usages;
    gfx::Format height, normal;
    bool splash;
  } cases[] = {
      {"all", {{gfx::fmt::G16R16, rt | qf}, {gfx::fmt::G32R32F, rt | qf}, {gfx::fmt::A32B32G32R32F, rt | qf | ag},
               {gfx::fmt::A8R8G8B8, rt | qf | ag}},
       gfx::fmt::G16R16, gfx::fmt::A32B32G32R32F, true},
      {"no filtering of the first", {{gfx::fmt::G16R16, rt}, {gfx::fmt::G32R32F, rt | qf}, {gfx::fmt::A32B32G32R32F, rt | qf},
                                     {gfx::fmt::A16B16G16R16F, rt | qf | ag}, {gfx::fmt::A8R8G8B8, rt}},
       gfx::fmt::G32R32F, gfx::fmt::A16B16G16R16F, false},
      {"none", {}, gfx::fmt::Unknown, gfx::fmt::Unknown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gfx::AdapterConfig config = gfx::AdapterConfig::typical();
    for (gfx::Format f : {gfx::fmt::G16R16, gfx::fmt::G32R32F, gfx::fmt::A8R8G8B8, gfx::fmt::A32B32G32R32F,
                          gfx::fmt::A16B16G16R16, gfx::fmt::A16B16G16R16F}) {
      config.formatUsages[f] = 0;
    }
    for (const auto& [f, u] : c.usages) config.formatUsages[f] = u;
    start(config);
    const WaterResources& r = GetWaterResources();
    EXPECT_EQ(r.heightFormat, c.height);
    EXPECT_EQ(r.normalFormat, c.normal);
    EXPECT_EQ(r.splashMapFormat, c.splash);
    g_device->EndScene();
    ReleaseCompiledShaders();
  }
  g_device->BeginScene();
}

TEST_F(WaterDeviceTest, DirtyBlockRunsTheHeightAndNormalPasses) {
  start(gfx::AdapterConfig::typical());
  WaterResources& r = GetWaterResources();
  WaterParams params;
  params.advance(0.5f);
  float sums[2] = {};
  updateWaterNoise(params, sums);
  EXPECT_FALSE(params.dirty);
  EXPECT_NEAR(sums[0], 1 + 0.607f + 0.607f * 0.607f + 0.607f * 0.607f * 0.607f, 1e-5f);
  const gfx::FrameLog& log = frame();
  ASSERT_EQ(log.draws.size(), 2u);

  // The uploaded layers hold the blend of the bank at the block's phases.
  std::vector<std::uint16_t> expected(std::size_t(kWaterLayers) * kWaterNoiseTexels);
  float w[kWaterLayers], fresh[2] = {};
  WaterLayerWeights(params.octaveGain, w, fresh);
  BlendWaterLayers(params, r.noiseSlices, w, fresh, expected.data());
  for (int i = 0; i < kWaterLayers; ++i) {
    gfx::LockedRect locked{};
    ASSERT_EQ(r.layers[i].texture->LockRect(0, &locked, nullptr, gfx::lock::ReadOnly), gfx::kOk);
    for (int y = 0; y < kWaterNoiseEdge; ++y) {
      EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(locked.bits) + y * locked.pitch,
                            expected.data() + i * kWaterNoiseTexels + y * kWaterNoiseEdge, 64),
                0)
          << "layer " << i << " row " << y;
    }
    r.layers[i].texture->UnlockRect(0);
  }

  const gfx::DrawRecord& height = log.draws[0];
  EXPECT_EQ(height.renderTargets[0], r.heightTarget.surface);
  EXPECT_EQ(height.depthStencil, nullptr);
  EXPECT_EQ(height.viewport.width, 256u);
  EXPECT_EQ(height.vertexShader, nullptr);
  EXPECT_EQ(height.pixelShader, ShaderRows()[kWaterHeightPixelRow].shaderOf(0));
  EXPECT_EQ(r.heightTarget.format, gfx::fmt::G16R16);
  for (std::uint32_t i = 0; i < kWaterLayers; ++i) {
    EXPECT_EQ(height.textures[i], r.layers[i].texture) << i;
    EXPECT_EQ(log.samplerState(height, i, gfx::samp::AddressU), gfx::val::AddressWrap);
    EXPECT_EQ(log.samplerState(height, i, gfx::samp::AddressV), gfx::val::AddressWrap);
    EXPECT_EQ(log.samplerState(height, i, gfx::samp::MinFilter), gfx::filter::Linear);
    EXPECT_EQ(log.samplerState(height, i, gfx::samp::MipFilter), gfx::filter::None);
  }
  const gfx::DrawRecord& normal = log.draws[1];
  EXPECT_EQ(normal.renderTargets[0], r.normalTarget.surface);
  EXPECT_EQ(normal.pixelShader, ShaderRows()[kWaterNormalPixelRow].shaderOf(0));
  EXPECT_EQ(normal.textures[0], r.heightTarget.texture);
  EXPECT_EQ(r.normalTarget.format, gfx::fmt::A16B16G16R16);
  float c0[4];
  ASSERT_TRUE(registerAt(log, normal, gfx::ConstFile::PixelF, 0, c0));
  EXPECT_EQ(c0[0], 1.0f / 256);
  EXPECT_EQ(c0[1], 0.0f);
  EXPECT_EQ(c0[2], 1.0f / 256);

  // Not dirty: the sums grow, nothing is drawn.
  updateWaterNoise(params, sums);
  EXPECT_EQ(log.draws.size(), 2u);
  EXPECT_NEAR(sums[0], 2 * (1 + 0.607f + 0.607f * 0.607f + 0.607f * 0.607f * 0.607f), 1e-5f);
}

TEST_F(WaterDeviceTest, TargetsWithoutAFormatDrawNothing) {
  gfx::AdapterConfig config = gfx::AdapterConfig::typical();
  for (gfx::Format f : {gfx::fmt::G16R16, gfx::fmt::G32R32F, gfx::fmt::A8R8G8B8}) config.formatUsages[f] = 0;
  start(config);
  ASSERT_EQ(GetWaterResources().heightFormat, gfx::fmt::Unknown);
  WaterParams params;
  float sums[2] = {};
  updateWaterNoise(params, sums);
  EXPECT_FALSE(params.dirty);
  EXPECT_TRUE(frame().draws.empty());
  EXPECT_EQ(GetWaterResources().heightTarget.surface, nullptr);
}

// The noise passes run only when what they draw from changed: the layers blended from
// the block's phases and octave gain, the targets (a lost device drops them), the
// device's resources and what the targets were last drawn with. Each step changes one
// thing and says whether the passes draw again.
TEST_F(WaterDeviceTest, NoisePassesRunOnlyWhenTheirInputsChange) {
  start(gfx::AdapterConfig::typical());
  WaterResources& r = GetWaterResources();
  WaterParams a, b, same;
  b.baseSpeed = 1.1f;
  struct Step {
    const char* what;
    std::function<void()> change;
    WaterParams* block;
    bool drawn;
  };
  const Step steps[] = {
      {"the first rebuild", [&] { a.advance(0.5f); }, &a, true},
      {"a time step of no time", [&] { a.advance(0.0f); }, &a, false},
      {"a time step", [&] { a.advance(0.02f); }, &a, true},
      {"a block that stands still", [&] { a.baseSpeed = 0; a.advance(0.25f); a.baseSpeed = 0.7f; }, &a, false},
      {"another block of the same noise",
       [&] { std::memcpy(same.layerPhase, a.layerPhase, sizeof a.layerPhase); }, &same, false},
      {"the octave gain", [&] { a.octaveGain = 0.5f; a.dirty = true; }, &a, true},
      {"another block's noise", [&] { b.advance(0.3f); }, &b, true},
      {"back to the first block's", [&] { a.advance(0.0f); }, &a, true},
      {"the targets lost", [&] { r.heightTarget.onLost(); r.normalTarget.onLost(); a.advance(0.0f); }, &a, true},
      {"the normal target lost", [&] { r.normalTarget.onLost(); a.advance(0.0f); }, &a, true},
      {"the device's resources made again", [&] { createWaterResources(); a.advance(0.0f); }, &a, true},
      {"forgotten", [&] { ForgetWaterNoise(); a.advance(0.0f); }, &a, true},
  };
  const gfx::FrameLog& log = frame();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    BindRenderTarget0(g_renderDevice.defaultRenderTarget);
    BindDepthStencilSurface(g_renderDevice.defaultDepthStencil);
    const std::size_t before = log.draws.size();
    float sums[2] = {};
    updateWaterNoise(*s.block, sums);
    EXPECT_FALSE(s.block->dirty);
    EXPECT_GT(sums[0], 0.0f);  // the weights are summed either way
    EXPECT_EQ(log.draws.size() - before, s.drawn ? 2u : 0u);
    if (s.drawn) continue;
    // Left bound as the passes leave the device, so the caller's next binds change the
    // same things.
    gfx::Surface* target = nullptr;
    gfx::Surface* depth = nullptr;
    ASSERT_EQ(g_device->GetRenderTarget(0, &target), gfx::kOk);
    EXPECT_EQ(target, r.normalTarget.surface);
    if (target) target->Release();
    g_device->GetDepthStencilSurface(&depth);
    EXPECT_EQ(depth, nullptr);
    if (depth) depth->Release();
  }
}

// With the sample shaders, the normal map after each rebuild (every level) is the one
// drawn when nothing is known of the rebuilds before: over phases that move, stand
// still, a second block of the same noise, another block's noise and a lost device.
TEST_F(WaterDeviceTest, SkippedPassesLeaveTheNormalMapOfAFullRebuild) {
  start(gfx::AdapterConfig::typical());
  loadSampleShaders();
  WaterResources& r = GetWaterResources();
  enum Block { kA, kB, kSame };
  struct Step {
    Block block;
    float dt;
    bool lose;  // the device lost before it
  };
  const Step steps[] = {{kA, 0.5f, false},   {kA, 0.0f, false}, {kA, 0.04f, false}, {kSame, 0.0f, false},
                        {kB, 0.3f, false},   {kA, 0.0f, false}, {kA, 0.0f, true},   {kA, 0.7f, false},
                        {kSame, 0.0f, false}, {kA, 0.0f, false}};
  std::vector<std::vector<std::uint8_t>> maps[2];
  std::size_t draws[2] = {};
  for (const bool forget : {false, true}) {
    WaterParams blocks[3];
    blocks[kB].baseSpeed = 1.1f;
    blocks[kB].octaveGain = 0.5f;
    const std::size_t before = frame().draws.size();
    for (const Step& s : steps) {
      WaterParams& p = blocks[s.block];
      if (s.block == kSame) std::memcpy(p.layerPhase, blocks[kA].layerPhase, sizeof p.layerPhase);
      p.advance(s.dt);
      if (s.lose) {
        r.heightTarget.onLost();
        r.normalTarget.onLost();
      }
      if (forget) ForgetWaterNoise();
      float sums[2] = {};
      updateWaterNoise(p, sums);
      maps[forget].push_back(levelBytes(r.normalTarget.texture));
    }
    draws[forget] = frame().draws.size() - before;
  }
  EXPECT_EQ(draws[1], 2 * std::size(steps));
  EXPECT_EQ(draws[0], 2u * 6u);  // steps 2, 4, 9 and 10 left out
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(maps[0][i].empty());
    EXPECT_TRUE(maps[0][i] == maps[1][i]);
  }
  // The pictures are not all alike: a step of time changes the map.
  EXPECT_FALSE(maps[0][1] == maps[0][2]);
  EXPECT_FALSE(maps[0][3] == maps[0][4]);
}

TEST_F(WaterDeviceTest, CausticsConstantsAndFrames) {
  start(gfx::AdapterConfig::typical());
  BindShader(GetShaderVariant(kStaticObjectVertexRow));
  const struct {
    float depthScale, level, phase;
    float fade[2];
    int first, next;
  } cases[] = {
      {3.0f, 6.0f, 0.3f, {-1.0f / 3.0f, 2.0f}, 1, 2},
      {0.0f, 1.0f, 0.99f, {-100.0f, 100.0f}, 3, 0},  // depthScale 0 counts as 0.01
  };
  WaterParams params;
  params.causticsColour[0] = 0.25f;
  params.caustics.firstName = "fx/c1";
  params.caustics.frameCount = 4;
  loadTextureSequence(params.caustics, 0);
  ASSERT_EQ(params.caustics.frames.count(), 4);
  // Stand-in device textures for the frames the loader has not delivered.
  gfx::Texture* frames[4] = {};
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(g_device->CreateTexture(4, 4, 1, 0, gfx::fmt::A8R8G8B8, gfx::pool::Managed, &frames[k]), gfx::kOk);
    params.caustics.frames[k]->texture = frames[k];
    frames[k]->AddRef();
  }
  for (const auto& c : cases) {
    params.depthScale = c.depthScale;
    params.causticsPhase = c.phase;
    WaterQuad quad{0, 0, 8, 8, c.level, &params};
    BindTerrainCaustics(quad);
    g_device->EndScene();
    render_test::RenderDeviceTest::draw();  // a scene of its own
    g_device->BeginScene();
    const gfx::DrawRecord& d = frame().draws.back();
    float fade[4], colour[4];
    ASSERT_TRUE(registerAt(frame(), d, gfx::ConstFile::VertexF, 56, fade));
    ASSERT_TRUE(registerAt(frame(), d, gfx::ConstFile::VertexF, 57, colour));
    EXPECT_FLOAT_EQ(fade[0], c.fade[0]);
    EXPECT_FLOAT_EQ(fade[1], c.fade[1]);
    EXPECT_TRUE(std::isfinite(fade[0]) && std::isfinite(fade[1]));
    EXPECT_EQ(colour[0], 0.25f);
    EXPECT_EQ(colour[3], 0.0f);
    EXPECT_EQ(d.textures[6], frames[c.first]);
    EXPECT_EQ(d.textures[7], frames[c.next]);
  }
  for (gfx::Texture* t : frames) t->Release();
}

TEST_F(WaterDeviceTest, ParameterTexturesComeFromTheSharedCache) {
  start(gfx::AdapterConfig::typical());
  WaterParams params;
  params.surfaceTextureName = "water/surface";
  params.detailTextureName = "water/detail";
  params.caustics.firstName = "fx/caustic08";
  params.caustics.frameCount = 3;
  params.loadTextures();
  TextureFormatDesc dxt1, rgba, gray;
  dxt1.formatIndex = 3;
  rgba.formatIndex = 2;
  gray.formatIndex = 0;
  SharedTexture* surface = GetSharedTextureByFormat("water/surface", dxt1);
  SharedTexture* detail = GetSharedTextureByFormat("water/detail", rgba);
  SharedTexture* frame10 = GetSharedTextureByFormat("fx/caustic10", gray);
  EXPECT_EQ(params.surfaceTexture, surface);
  EXPECT_EQ(params.detailTexture, detail);
  ASSERT_EQ(params.caustics.frames.count(), 3);
  EXPECT_EQ(params.caustics.frames[2], frame10);
  EXPECT_NE(params.caustics.frames[0], params.caustics.frames[1]);
  // Loaded again: the same textures, each held once by the block (the references do not
  // pile up).
  params.loadTextures();
  EXPECT_EQ(params.surfaceTexture, surface);
  EXPECT_EQ(surface->refCount(), 2);
  EXPECT_EQ(frame10->refCount(), 2);
  // An empty detail name drops the detail texture; an empty surface name keeps the held one.
  params.detailTextureName = "";
  params.surfaceTextureName = "";
  params.loadTextures();
  EXPECT_EQ(params.detailTexture, nullptr);
  EXPECT_EQ(params.surfaceTexture, surface);
  for (SharedTexture* t : {surface, detail, frame10}) t->release();
}

}  // namespace
