/*
 * Answers which render, texture stage and sampler states exist and what value each starts with.
 * Render states come from a list of state and value pairs that is expanded at compile time into
 * arrays indexed by state number, so a query is a bounds test and one read. Stage and sampler
 * states are worked out by range tests and switches instead. Values are raw 32-bit words, with
 * floats stored as their bit patterns, and kNoStateMarker is the answer for a number that names no
 * state.
 */
#include "platform/gfx/states.h"

#include <array>
#include <bit>

namespace plat::gfx {
namespace {

// Keeps the float's bits rather than converting its value: f(1.0f) is 0x3F800000, not 1.
constexpr uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }

struct StateDefault {
  uint32_t state;
  uint32_t value;
};

// Every render state that exists, with its documented default.
constexpr StateDefault kRenderStates[] = {
    {rs::ZEnable, 1},  // on: the device is created with an automatic depth buffer
    {rs::FillMode, 3},
    {rs::ShadeMode, 2},
    {rs::ZWriteEnable, 1},
    {rs::AlphaTestEnable, 0},
    {rs::LastPixel, 1},
    {rs::SrcBlend, val::BlendOne},
    {rs::DestBlend, val::BlendZero},
    {rs::CullMode, val::CullCcw},
    {rs::ZFunc, val::CmpLessEqual},
    {rs::AlphaRef, 0},
    {rs::AlphaFunc, val::CmpAlways},
    {rs::DitherEnable, 0},
    {rs::AlphaBlendEnable, 0},
    {rs::FogEnable, 0},
    {rs::SpecularEnable, 0},
    {rs::FogColor, 0},
    {rs::FogTableMode, 0},
    {rs::FogStart, f(0.0f)},
    {rs::FogEnd, f(1.0f)},
    {rs::FogDensity, f(1.0f)},
    {rs::RangeFogEnable, 0},
    {rs::StencilEnable, 0},
    {rs::StencilFail, 1},
    {rs::StencilZFail, 1},
    {rs::StencilPass, 1},
    {rs::StencilFunc, val::CmpAlways},
    {rs::StencilRef, 0},
    {rs::StencilMask, 0xFFFFFFFFu},
    {rs::StencilWriteMask, 0xFFFFFFFFu},
    {rs::TextureFactor, 0xFFFFFFFFu},
    {rs::Wrap0 + 0, 0},
    {rs::Wrap0 + 1, 0},
    {rs::Wrap0 + 2, 0},
    {rs::Wrap0 + 3, 0},
    {rs::Wrap0 + 4, 0},
    {rs::Wrap0 + 5, 0},
    {rs::Wrap0 + 6, 0},
    {rs::Wrap0 + 7, 0},
    {rs::Clipping, 1},
    {rs::Lighting, 1},
    {rs::Ambient, 0},
    {rs::FogVertexMode, 0},
    {rs::ColorVertex, 1},
    {rs::LocalViewer, 1},
    {rs::NormalizeNormals, 0},
    {rs::DiffuseMaterialSource, 1},
    {rs::SpecularMaterialSource, 2},
    {rs::AmbientMaterialSource, 0},
    {rs::EmissiveMaterialSource, 0},
    {rs::VertexBlend, 0},
    {rs::ClipPlaneEnable, 0},
    {rs::PointSize, f(1.0f)},
    {rs::PointSizeMin, f(1.0f)},
    {rs::PointSpriteEnable, 0},
    {rs::PointScaleEnable, 0},
    {rs::PointScaleA, f(1.0f)},
    {rs::PointScaleB, f(0.0f)},
    {rs::PointScaleC, f(0.0f)},
    {rs::MultisampleAntialias, 1},
    {rs::MultisampleMask, 0xFFFFFFFFu},
    {rs::PatchEdgeStyle, 0},
    {rs::DebugMonitorToken, 0},
    {rs::PointSizeMax, f(64.0f)},
    {rs::IndexedVertexBlendEnable, 0},
    {rs::ColorWriteEnable, 0xF},
    {rs::TweenFactor, f(0.0f)},
    {rs::BlendOp, 1},
    {rs::PositionDegree, 3},
    {rs::NormalDegree, 1},
    {rs::ScissorTestEnable, 0},
    {rs::SlopeScaleDepthBias, 0},
    {rs::AntialiasedLineEnable, 0},
    {rs::MinTessellationLevel, f(1.0f)},
    {rs::MaxTessellationLevel, f(1.0f)},
    {rs::AdaptiveTessX, f(0.0f)},
    {rs::AdaptiveTessY, f(0.0f)},
    {rs::AdaptiveTessZ, f(1.0f)},
    {rs::AdaptiveTessW, f(0.0f)},
    {rs::EnableAdaptiveTessellation, 0},
    {rs::TwoSidedStencilMode, 0},
    {rs::CcwStencilFail, 1},
    {rs::CcwStencilZFail, 1},
    {rs::CcwStencilPass, 1},
    {rs::CcwStencilFunc, val::CmpAlways},
    {rs::ColorWriteEnable1, 0xF},
    {rs::ColorWriteEnable2, 0xF},
    {rs::ColorWriteEnable3, 0xF},
    {rs::BlendFactor, 0xFFFFFFFFu},
    {rs::SrgbWriteEnable, 0},
    {rs::DepthBias, 0},
    {rs::Wrap8 + 0, 0},
    {rs::Wrap8 + 1, 0},
    {rs::Wrap8 + 2, 0},
    {rs::Wrap8 + 3, 0},
    {rs::Wrap8 + 4, 0},
    {rs::Wrap8 + 5, 0},
    {rs::Wrap8 + 6, 0},
    {rs::Wrap8 + 7, 0},
    {rs::SeparateAlphaBlendEnable, 0},
    {rs::SrcBlendAlpha, val::BlendOne},
    {rs::DestBlendAlpha, val::BlendZero},
    {rs::BlendOpAlpha, 1},
};

// The pair list spread out by state number. Existence has its own array, so isRenderState() does
// not depend on comparing a value with the marker.
struct RenderStateTable {
  std::array<uint32_t, kRenderStateCount> value{};
  std::array<bool, kRenderStateCount> real{};
  constexpr RenderStateTable() {
    // The marker goes in everywhere first, so numbers absent from the list keep it. If a state
    // were listed twice, the later entry would win.
    for (auto& v : value) v = kNoStateMarker;
    for (const StateDefault& d : kRenderStates) {
      value[d.state] = d.value;
      real[d.state] = true;
    }
  }
};
// Being constexpr, the table is ready before any dynamic initialization, and a listed state beyond
// the arrays' end would fail to compile.
constexpr RenderStateTable kRenderTable;

// The valid numbers have gaps: 12 to 21, 25 and 29 to 31 are refused, so a plain upper bound would
// not do.
constexpr bool realStageType(uint32_t type) {
  return (type >= 1 && type <= 11) || type == 22 || type == 23 || type == 24 || type == 26 ||
         type == 27 || type == 28 || type == 32;
}

}  // namespace

// The bound is tested first, which keeps the array read in range for any number.
bool isRenderState(uint32_t state) { return state < kRenderStateCount && kRenderTable.real[state]; }

bool isTextureStageStateType(uint32_t type) { return realStageType(type); }

bool isSamplerStateType(uint32_t type) { return type >= 1 && type <= 13; }

uint32_t renderStateDefault(uint32_t state) {
  return state < kRenderStateCount ? kRenderTable.value[state] : kNoStateMarker;
}

// Differs from renderStateDefault() for two states: DebugMonitorToken gives the marker instead of
// 0, and PointSizeMax gives 8192 instead of 64. Other states, and numbers out of range, get the
// same answer from both.
uint32_t renderStateCacheInitial(uint32_t state) {
  if (state == rs::DebugMonitorToken) return kNoStateMarker;
  if (state == rs::PointSizeMax) return f(8192.0f);
  return renderStateDefault(state);
}

// The stage number is not range-checked here. It matters only for the two operations, which are
// enabled on stage 0 alone, and for TexCoordIndex, where each stage defaults to its own number:
// stage 3 gives 3.
uint32_t textureStageStateDefault(uint32_t stage, uint32_t type) {
  if (!realStageType(type)) return kNoStateMarker;
  switch (type) {
    case tss::ColorOp: return stage == 0 ? val::TopModulate : val::TopDisable;
    case tss::AlphaOp: return stage == 0 ? val::TopSelectArg1 : val::TopDisable;
    case tss::ColorArg1:
    case tss::AlphaArg1: return val::TaTexture;
    case tss::ColorArg2:
    case tss::AlphaArg2:
    case tss::ColorArg0:
    case tss::AlphaArg0:
    case tss::ResultArg: return val::TaCurrent;
    case tss::TexCoordIndex: return stage;
    // Unknown types were turned away above, so 0 here is a real default.
    default: return 0;  // bump matrix, luminance scale and offset, transform flags, constant
  }
}

uint32_t samplerStateDefault(uint32_t type) {
  switch (type) {
    case samp::AddressU:
    case samp::AddressV:
    case samp::AddressW: return val::AddressWrap;
    case samp::MagFilter:
    case samp::MinFilter: return 1;  // point
    case samp::MaxAnisotropy: return 1;
    // A type from 1 to 13 without a case above starts at 0, while 0 or 14 gives the marker.
    default: return isSamplerStateType(type) ? 0 : kNoStateMarker;
  }
}

}  // namespace plat::gfx
