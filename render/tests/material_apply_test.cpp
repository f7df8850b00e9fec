#include <gtest/gtest.h>

#include "app/config/applied_settings.h"
#include "render/device/render_hooks.h"
#include "render/draw/post_effects.h"
#include "render/mesh/material.h"
#include "render/tests/render_core_fixture.h"

// The graphics device's names in a namespace of this file's own: the file compiles in
// a batch with the other tests of the program (cmake/unity.cmake).
namespace render_test::material_apply_test {
namespace {

using namespace plat::gfx;

// Rows 5, 4, 26 and 28 with options whose digits are their values (water mode -1 has
// its own digit) and every variant present without code, so the bound variant tells the
// option values; the pixel variants hold constant 24 at its own register and 32 at register 20.
class MaterialApply : public RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical()));
    ShaderFile file;
    setRow(file, 5, {2, 2, 16, 17}, {0, 0, 0, 16});
    setRow(file, 4, {2, 2, 4, 4, 2, 3, 3, 2}, {0, 0, 0, 0, 0, 0, 2, 0});
    setRow(file, 26, {2}, {0});
    setRow(file, 28, {2, 2, 1}, {0, 0, 0});
    ASSERT_TRUE(loadShaderBytes(file.bytes()));
    appliedSettings() = AppliedSettings{};
    g_renderSettings.textureFilter = 0;  // point: not the samplers' default
  }
  void TearDown() override {
    g_renderSettings = RenderSettings{};
    RenderCoreTest::TearDown();
  }
  static void setRow(ShaderFile& file, int32_t row, std::vector<uint32_t> counts,
                     std::vector<uint32_t> minusOne) {
    file.rows[static_cast<size_t>(row)] =
        optionRecord(counts, minusOne, {{24, 24}, {32, 20}}, false);  // 32 inside the pixel file
  }
  static uint32_t sampler(uint32_t stage, uint32_t type) {
    FlushSamplerStates();
    uint32_t value = 0;
    g_device->GetSamplerState(stage, type, &value);
    return value;
  }
  static BaseTexture* bound(uint32_t stage) {
    BaseTexture* t = nullptr;
    g_device->GetTexture(stage, &t);
    if (t) t->Release();
    return t;
  }
};

TEST_F(MaterialApply, UnlitPassesChooseTheirRowsAndTheDiffuseForAlpha) {
  MeshMaterial m;
  m.flags = MeshMaterial::kTwoSided;
  m.normalMap.name = "n";
  struct Case {
    const char* what;
    uint32_t passFlags;
    uint32_t alphaMode;
    uint32_t bits;
    ShaderVariantRef pixel;
    bool diffuseBound;
  } cases[] = {
      {"shadow map, alpha tested", kPassShadowMap, 1, 0, GetShaderVariant(28, 1, 1, 0), true},
      {"shadow map, opaque", kPassShadowMap, 0, 0, GetShaderVariant(28, 0, 1, 0), false},
      {"depth, alpha bit", 0, 0, MaterialVariant::kAlphaDiffuseInUnlit | MaterialVariant::kWrap,
       GetShaderVariant(26, 1), true},
      {"depth", 0, 0, 0, GetShaderVariant(26, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_renderDevice.passFlags = c.passFlags;
    m.alphaMode = c.alphaMode;
    m.apply(MaterialVariant::make(3, -1, 0, c.bits));
    EXPECT_EQ(BoundVertexShader(), GetShaderVariant(5, 0, 1, 3, -1));
    EXPECT_EQ(BoundPixelShader(), c.pixel);
    FlushRenderStates();
    uint32_t cull = 0;
    g_device->GetRenderState(rs::CullMode, &cull);
    EXPECT_EQ(cull, val::CullNone);
    if (c.diffuseBound) {
      EXPECT_EQ(sampler(0, samp::MinFilter), filter::Point);  // the setting's preset
      EXPECT_EQ(sampler(0, samp::AddressU),
                (c.bits & MaterialVariant::kWrap) ? val::AddressWrap : val::AddressClamp);
    }
  }
  g_renderDevice.passFlags = 0;
}

TEST_F(MaterialApply, LitPassOptionsStagesAndConstants) {
  MeshMaterial m;
  m.maskMap.name = "mask";
  m.flags = MeshMaterial::kSeparateMask;
  m.normalMap.name = "n";
  m.environmentMap.name = "env";
  m.tintMask.name = "tint";
  m.lightingModel = 3;
  m.refractiveIndex = 2;
  m.roughness = 0.7f;
  m.environmentColour[0] = 0.25f;
  const MaterialVariant v = MaterialVariant::make(
      0, 4, -1, MaterialVariant::kWrap | MaterialVariant::kScreenCopy);
  ScreenCopy().create(8, 8, fmt::A8R8G8B8, false);
  m.apply(v);
  ASSERT_NE(ScreenCopyTexture(), nullptr);
  EXPECT_EQ(bound(4), ScreenCopyTexture());
  EXPECT_EQ(BoundVertexShader(), GetShaderVariant(5, 1, 1, 0, 4));
  EXPECT_EQ(BoundPixelShader(), GetShaderVariant(4, 1, 1, 3, 2, 1, 2, -1, 1));
  const float* c24 = PSConstF().pending[24];
  EXPECT_NEAR(c24[1], 1.0 / 9, 1e-6);
  EXPECT_NEAR(c24[0], 8.0 / 9, 1e-6);
  EXPECT_NEAR(c24[2], 1.0, 1e-6);
  EXPECT_FLOAT_EQ(c24[3], SpecularLookupTexture().range);
  EXPECT_FLOAT_EQ(PSConstF().pending[20][0], 0.25f);
  EXPECT_FLOAT_EQ(PSConstF().pending[20][3], 1);
  EXPECT_EQ(bound(7), SpecularLookupTexture().texture.texture);
  EXPECT_EQ(sampler(7, samp::AddressU), 2u);  // mirror
  EXPECT_EQ(sampler(7, samp::AddressV), val::AddressClamp);
  for (uint32_t stage : {2u, 3u, 4u, 7u}) {
    SCOPED_TRACE(stage);
    EXPECT_EQ(sampler(stage, samp::MinFilter), filter::Linear);
    EXPECT_EQ(sampler(stage, samp::MipFilter), filter::None);
  }
  for (uint32_t stage : {0u, 1u, 2u, 5u}) EXPECT_EQ(sampler(stage, samp::AddressV), val::AddressWrap);

  // Self-shadowing without a shadow map (no format offered): shadowReceive off.
  g_shadowMapReady = false;
  m.apply(v);
  g_shadowMapReady = true;
  EXPECT_EQ(BoundVertexShader(), GetShaderVariant(5, 0, 1, 0, 4));
  EXPECT_EQ(BoundPixelShader(), GetShaderVariant(4, 0, 1, 3, 2, 1, 2, -1, 1));

  // Without the shadow settings, the tint mask and the screen copy: shadowReceive off,
  // the tint option from bit 15, and nothing on stage 4's option.
  appliedSettings().selfShadowing = false;
  m.tintMask.name = "";
  m.lightingModel = 0;
  m.apply(MaterialVariant::make(0, 2, 1, MaterialVariant::kTint));
  EXPECT_EQ(BoundVertexShader(), GetShaderVariant(5, 0, 1, 0, 2));
  EXPECT_EQ(BoundPixelShader(), GetShaderVariant(4, 0, 1, 0, 2, 1, 1, 1, 0));
}

TEST_F(MaterialApply, LitPassFiltersTheColourStagesByTheTextureFilterPreset) {
  MeshMaterial m;
  m.maskMap.name = "mask";
  m.flags = MeshMaterial::kSeparateMask;
  m.normalMap.name = "n";
  m.tintMask.name = "tint";
  struct Case {
    int32_t preset;
    uint32_t minFilter, mipFilter, anisotropy;
  } cases[] = {{0, filter::Point, filter::None, 1},
               {2, filter::Linear, filter::Linear, 1},
               {5, filter::Anisotropic, filter::Linear, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    g_renderSettings.textureFilter = c.preset;
    m.apply(MaterialVariant::make(0, 2, 0, 0));
    for (uint32_t stage : {0u, 1u, 5u}) {  // diffuse, separate mask, tint mask
      SCOPED_TRACE(stage);
      EXPECT_EQ(sampler(stage, samp::MinFilter), c.minFilter);
      EXPECT_EQ(sampler(stage, samp::MipFilter), c.mipFilter);
      EXPECT_EQ(sampler(stage, samp::MaxAnisotropy), c.anisotropy);
    }
    EXPECT_EQ(sampler(2, samp::MinFilter), filter::Linear);  // the normal map keeps its own
    EXPECT_EQ(sampler(2, samp::MipFilter), filter::None);
  }
}

TEST_F(MaterialApply, EveryPassDropsAnEarlierAlphaToCoverageRequest) {
  MeshMaterial m;
  for (int32_t lights : {-1, 3}) {
    SCOPED_TRACE(lights);
    alphaToCoverageWanted = true;
    m.apply(MaterialVariant::make(0, lights, 0, 0));
    EXPECT_FALSE(alphaToCoverageWanted);
  }
}

}  // namespace
}  // namespace render_test::material_apply_test
