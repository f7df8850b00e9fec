/*
 * Pins the tables of states.h by value: how many numbers count as real states, what a selection of
 * them default to, and what the cache starts from. The loops run over the whole number range below
 * each bound and tie the predicates to the lookups, so a render or stage number that its predicate
 * rejects must yield kNoStateMarker. Float settings are compared as bit patterns, because the
 * lookups return uint32_t.
 */
#include <gtest/gtest.h>

#include <bit>

#include "platform/gfx/states.h"

namespace plat::gfx {
namespace {

TEST(GfxStates, CountsOfRealStates) {
  int render = 0, stage = 0, sampler = 0;
  // Each accepted number adds 1, so the sum is the size of the accepted set; a state added or
  // dropped by mistake changes it.
  for (uint32_t s = 0; s < kRenderStateCount; ++s) render += isRenderState(s);
  for (uint32_t t = 0; t < kTextureStageStateTypes; ++t) stage += isTextureStageStateType(t);
  for (uint32_t t = 0; t < kSamplerStateTypes; ++t) sampler += isSamplerStateType(t);
  EXPECT_EQ(render, 103);
  EXPECT_EQ(stage, 18);
  EXPECT_EQ(sampler, 13);
  // The bounds are exclusive: the first number past each range must be refused.
  EXPECT_FALSE(isRenderState(kRenderStateCount));
  EXPECT_FALSE(isTextureStageStateType(kTextureStageStateTypes));
  EXPECT_FALSE(isSamplerStateType(kSamplerStateTypes));
}

TEST(GfxStates, NumbersThatNameNoStateHoldTheMarker) {
  for (uint32_t s = 0; s < kRenderStateCount; ++s) {
    if (!isRenderState(s)) {
      EXPECT_EQ(renderStateDefault(s), kNoStateMarker) << s;
      EXPECT_EQ(renderStateCacheInitial(s), kNoStateMarker) << s;
    }
  }
  for (uint32_t t = 0; t < kTextureStageStateTypes; ++t) {
    if (!isTextureStageStateType(t)) {
      EXPECT_EQ(textureStageStateDefault(0, t), kNoStateMarker) << t;
    }
  }
  EXPECT_EQ(samplerStateDefault(0), kNoStateMarker);
}

TEST(GfxStates, CacheStartsFromTheDefaultsExceptTwo) {
  // The debug-monitor token and the largest point size are the two render states whose
  // cache value is not the documented default.
  EXPECT_EQ(renderStateDefault(rs::DebugMonitorToken), 0u);
  EXPECT_EQ(renderStateCacheInitial(rs::DebugMonitorToken), kNoStateMarker);
  EXPECT_EQ(renderStateDefault(rs::PointSizeMax), std::bit_cast<uint32_t>(64.0f));
  // The sign is 0, the exponent field 140 and the mantissa 0, so the value is 2^(140 - 127) =
  // 2^13, which the next check confirms as a float.
  EXPECT_EQ(renderStateCacheInitial(rs::PointSizeMax), 0x46000000u);
  EXPECT_EQ(std::bit_cast<float>(renderStateCacheInitial(rs::PointSizeMax)), 8192.0f);
  // Counting over the full range shows that no third number differs. Numbers that name no state
  // add nothing, since both lookups return the marker there.
  int differing = 0;
  for (uint32_t s = 0; s < kRenderStateCount; ++s) {
    differing += renderStateCacheInitial(s) != renderStateDefault(s);
  }
  EXPECT_EQ(differing, 2);
}

TEST(GfxStates, DocumentedDefaults) {
  struct Case {
    uint32_t state, value;
  };
  const Case cases[] = {
      {rs::ZEnable, 1},          {rs::FillMode, 3},
      {rs::ZWriteEnable, 1},     {rs::SrcBlend, val::BlendOne},
      {rs::DestBlend, val::BlendZero}, {rs::CullMode, val::CullCcw},
      {rs::ZFunc, val::CmpLessEqual},  {rs::AlphaFunc, val::CmpAlways},
      {rs::Lighting, 1},         {rs::FogEnd, std::bit_cast<uint32_t>(1.0f)},
      {rs::StencilMask, 0xFFFFFFFFu},  {rs::ColorWriteEnable, 0xF},
      {rs::BlendOp, 1},          {rs::AdaptiveTessZ, std::bit_cast<uint32_t>(1.0f)},
      {rs::MultisampleMask, 0xFFFFFFFFu}, {rs::BlendOpAlpha, 1},
  };
  // The state number is streamed so that a failure tells which entry broke.
  for (const Case& c : cases) EXPECT_EQ(renderStateDefault(c.state), c.value) << c.state;

  // The operation defaults depend on the stage: stage 0 is active, while the later stages tried
  // here start disabled.
  EXPECT_EQ(textureStageStateDefault(0, tss::ColorOp), val::TopModulate);
  EXPECT_EQ(textureStageStateDefault(1, tss::ColorOp), val::TopDisable);
  EXPECT_EQ(textureStageStateDefault(0, tss::AlphaOp), val::TopSelectArg1);
  EXPECT_EQ(textureStageStateDefault(7, tss::AlphaOp), val::TopDisable);
  // The default is the stage's own number, so a stage other than 0 is needed to tell it from a
  // constant 0.
  EXPECT_EQ(textureStageStateDefault(5, tss::TexCoordIndex), 5u);
  EXPECT_EQ(textureStageStateDefault(3, tss::ColorArg1), val::TaTexture);
  EXPECT_EQ(textureStageStateDefault(3, tss::ResultArg), val::TaCurrent);

  EXPECT_EQ(samplerStateDefault(samp::AddressU), val::AddressWrap);
  EXPECT_EQ(samplerStateDefault(samp::MinFilter), 1u);
  EXPECT_EQ(samplerStateDefault(samp::MipFilter), 0u);
  EXPECT_EQ(samplerStateDefault(samp::MaxAnisotropy), 1u);
  EXPECT_EQ(samplerStateDefault(samp::BorderColor), 0u);
}

}  // namespace
}  // namespace plat::gfx
