// Render, texture-stage and sampler state numbers, which numbers name real states, and
// the documented default of each. The renderers' state caches are indexed by these
// numbers and start from these defaults; the device starts from them too.
#pragma once
#include <array>
#include <bit>
#include <cstdint>

namespace plat::gfx {

// Gives the numbers by which render, texture-stage and sampler states are addressed, and constexpr
// functions that tell whether a number is a real state and what value it starts with. Render-state
// rows are spread at compile time into two arrays indexed by number, so a query is a bounds check
// and one read. Texture-stage and sampler queries use ranges and switches instead. Numbers that
// name nothing come back as kNoStateMarker. The counts below serve as array sizes or exclusive
// limits, so a valid index stays below its count.
inline constexpr uint32_t kRenderStateCount = 210;     // numbers 0..209
inline constexpr uint32_t kTextureStages = 8;
// One more than the highest type, Constant at 32, so that an array of this size can be indexed by
// the type itself. Raise it together with any higher type number; the gaps in between stay unused.
inline constexpr uint32_t kTextureStageStateTypes = 33;  // types 0..32
inline constexpr uint32_t kSamplers = 16;
inline constexpr uint32_t kSamplerStateTypes = 14;       // types 0..13
// Larger than kTextureStages: textures go to 16 slots, while stage states exist for 8 stages. A
// check for one must not use the other's limit; slot 12 is valid for SetTexture, yet there is no
// stage 12.
inline constexpr uint32_t kTextureSlots = 16;            // SetTexture stages 0..15
inline constexpr uint32_t kRenderTargets = 4;
inline constexpr uint32_t kClipPlanes = 6;
inline constexpr uint32_t kStreams = 16;
// Counts registers of four floats, not single floats. A write must fit as start plus count: from
// register 255 one register fits, while two would reach 257 and go past the end.
inline constexpr uint32_t kVertexFloatConsts = 256;
inline constexpr uint32_t kPixelFloatConsts = 32;
inline constexpr uint32_t kIntConsts = 16;
inline constexpr uint32_t kBoolConsts = 16;

// Held by the state caches for numbers that name no state; such entries are never sent.
inline constexpr uint32_t kNoStateMarker = 0xBAADCAFEu;

namespace rs {
inline constexpr uint32_t ZEnable = 7;
inline constexpr uint32_t FillMode = 8;
inline constexpr uint32_t ShadeMode = 9;
inline constexpr uint32_t ZWriteEnable = 14;
inline constexpr uint32_t AlphaTestEnable = 15;
inline constexpr uint32_t LastPixel = 16;
inline constexpr uint32_t SrcBlend = 19;
inline constexpr uint32_t DestBlend = 20;
inline constexpr uint32_t CullMode = 22;
inline constexpr uint32_t ZFunc = 23;
inline constexpr uint32_t AlphaRef = 24;
inline constexpr uint32_t AlphaFunc = 25;
inline constexpr uint32_t DitherEnable = 26;
inline constexpr uint32_t AlphaBlendEnable = 27;
inline constexpr uint32_t FogEnable = 28;
inline constexpr uint32_t SpecularEnable = 29;
inline constexpr uint32_t FogColor = 34;
inline constexpr uint32_t FogTableMode = 35;
inline constexpr uint32_t FogStart = 36;
inline constexpr uint32_t FogEnd = 37;
inline constexpr uint32_t FogDensity = 38;
inline constexpr uint32_t RangeFogEnable = 48;
inline constexpr uint32_t StencilEnable = 52;
inline constexpr uint32_t StencilFail = 53;
inline constexpr uint32_t StencilZFail = 54;
inline constexpr uint32_t StencilPass = 55;
inline constexpr uint32_t StencilFunc = 56;
inline constexpr uint32_t StencilRef = 57;
inline constexpr uint32_t StencilMask = 58;
inline constexpr uint32_t StencilWriteMask = 59;
inline constexpr uint32_t TextureFactor = 60;
// First of eight consecutive numbers, 128 to 135, reached as Wrap0 + n with n from 0 to 7. The
// other eight do not follow on: Wrap0 + 8 would be 136, which is Clipping, so they start again at
// Wrap8.
inline constexpr uint32_t Wrap0 = 128;
inline constexpr uint32_t Clipping = 136;
inline constexpr uint32_t Lighting = 137;
inline constexpr uint32_t Ambient = 139;
inline constexpr uint32_t FogVertexMode = 140;
inline constexpr uint32_t ColorVertex = 141;
inline constexpr uint32_t LocalViewer = 142;
inline constexpr uint32_t NormalizeNormals = 143;
inline constexpr uint32_t DiffuseMaterialSource = 145;
inline constexpr uint32_t SpecularMaterialSource = 146;
inline constexpr uint32_t AmbientMaterialSource = 147;
inline constexpr uint32_t EmissiveMaterialSource = 148;
inline constexpr uint32_t VertexBlend = 151;
inline constexpr uint32_t ClipPlaneEnable = 152;
inline constexpr uint32_t PointSize = 154;
inline constexpr uint32_t PointSizeMin = 155;
inline constexpr uint32_t PointSpriteEnable = 156;
inline constexpr uint32_t PointScaleEnable = 157;
inline constexpr uint32_t PointScaleA = 158;
inline constexpr uint32_t PointScaleB = 159;
inline constexpr uint32_t PointScaleC = 160;
inline constexpr uint32_t MultisampleAntialias = 161;
inline constexpr uint32_t MultisampleMask = 162;
inline constexpr uint32_t PatchEdgeStyle = 163;
inline constexpr uint32_t DebugMonitorToken = 165;
inline constexpr uint32_t PointSizeMax = 166;
inline constexpr uint32_t IndexedVertexBlendEnable = 167;
inline constexpr uint32_t ColorWriteEnable = 168;
inline constexpr uint32_t TweenFactor = 170;
inline constexpr uint32_t BlendOp = 171;
inline constexpr uint32_t PositionDegree = 172;
inline constexpr uint32_t NormalDegree = 173;
inline constexpr uint32_t ScissorTestEnable = 174;
inline constexpr uint32_t SlopeScaleDepthBias = 175;
inline constexpr uint32_t AntialiasedLineEnable = 176;
inline constexpr uint32_t MinTessellationLevel = 178;
inline constexpr uint32_t MaxTessellationLevel = 179;
inline constexpr uint32_t AdaptiveTessX = 180;
inline constexpr uint32_t AdaptiveTessY = 181;
inline constexpr uint32_t AdaptiveTessZ = 182;
inline constexpr uint32_t AdaptiveTessW = 183;
inline constexpr uint32_t EnableAdaptiveTessellation = 184;
inline constexpr uint32_t TwoSidedStencilMode = 185;
inline constexpr uint32_t CcwStencilFail = 186;
inline constexpr uint32_t CcwStencilZFail = 187;
inline constexpr uint32_t CcwStencilPass = 188;
inline constexpr uint32_t CcwStencilFunc = 189;
// The masks for targets 1 to 3 do not follow ColorWriteEnable, so a target index cannot be added
// to 168. Target 2 is 191 here, whereas 168 + 2 would hit TweenFactor.
inline constexpr uint32_t ColorWriteEnable1 = 190;
inline constexpr uint32_t ColorWriteEnable2 = 191;
inline constexpr uint32_t ColorWriteEnable3 = 192;
inline constexpr uint32_t BlendFactor = 193;
inline constexpr uint32_t SrgbWriteEnable = 194;
inline constexpr uint32_t DepthBias = 195;
inline constexpr uint32_t Wrap8 = 198;
inline constexpr uint32_t SeparateAlphaBlendEnable = 206;
inline constexpr uint32_t SrcBlendAlpha = 207;
inline constexpr uint32_t DestBlendAlpha = 208;
inline constexpr uint32_t BlendOpAlpha = 209;
}  // namespace rs

namespace tss {
inline constexpr uint32_t ColorOp = 1;
inline constexpr uint32_t ColorArg1 = 2;
inline constexpr uint32_t ColorArg2 = 3;
inline constexpr uint32_t AlphaOp = 4;
inline constexpr uint32_t AlphaArg1 = 5;
inline constexpr uint32_t AlphaArg2 = 6;
inline constexpr uint32_t BumpEnvMat00 = 7;
inline constexpr uint32_t BumpEnvMat01 = 8;
inline constexpr uint32_t BumpEnvMat10 = 9;
inline constexpr uint32_t BumpEnvMat11 = 10;
inline constexpr uint32_t TexCoordIndex = 11;
// The numbering jumps here: 12 to 21 name no type, and neither do 25 and 29 to 31. realStageType
// repeats these gaps by hand, so a type added here must be added there too.
inline constexpr uint32_t BumpEnvLScale = 22;
inline constexpr uint32_t BumpEnvLOffset = 23;
inline constexpr uint32_t TextureTransformFlags = 24;
inline constexpr uint32_t ColorArg0 = 26;
inline constexpr uint32_t AlphaArg0 = 27;
inline constexpr uint32_t ResultArg = 28;
inline constexpr uint32_t Constant = 32;
}  // namespace tss

namespace samp {
inline constexpr uint32_t AddressU = 1;
inline constexpr uint32_t AddressV = 2;
inline constexpr uint32_t AddressW = 3;
inline constexpr uint32_t BorderColor = 4;
inline constexpr uint32_t MagFilter = 5;
inline constexpr uint32_t MinFilter = 6;
inline constexpr uint32_t MipFilter = 7;
inline constexpr uint32_t MipMapLodBias = 8;
inline constexpr uint32_t MaxMipLevel = 9;
inline constexpr uint32_t MaxAnisotropy = 10;
inline constexpr uint32_t SrgbTexture = 11;
inline constexpr uint32_t ElementIndex = 12;
// Highest sampler type. isSamplerStateType and kSamplerStateTypes both carry this limit as a
// literal and have to move with it.
inline constexpr uint32_t DMapOffset = 13;
}  // namespace samp

// A few values the renderers name.
namespace val {
inline constexpr uint32_t CullNone = 1, CullCw = 2, CullCcw = 3;
inline constexpr uint32_t BlendZero = 1, BlendOne = 2, BlendSrcAlpha = 5, BlendInvSrcAlpha = 6;
inline constexpr uint32_t CmpLessEqual = 4, CmpGreaterEqual = 7, CmpAlways = 8;
inline constexpr uint32_t TopDisable = 1, TopSelectArg1 = 2, TopSelectArg2 = 3, TopModulate = 4;
inline constexpr uint32_t TaCurrent = 1, TaTexture = 2;
inline constexpr uint32_t AddressWrap = 1, AddressClamp = 3, AddressBorder = 4;
}  // namespace val

// Tables and defaults are constant expressions, so the renderers' caches can be
// constant-initialised with them and hold the defaults from process start.
namespace detail {

// States are passed as 32-bit words, so a float state carries the bit pattern, not a converted
// integer: 1.0f becomes 0x3F800000, where a cast would give 1. 0.0f is all zero bits, so a plain 0
// in the table means the same.
constexpr uint32_t floatBits(float v) { return std::bit_cast<uint32_t>(v); }

struct StateDefault {
  uint32_t state;
  uint32_t value;
};

// Every render state that exists, with its documented default.
inline constexpr StateDefault kRenderStates[] = {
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
    {rs::FogStart, floatBits(0.0f)},
    {rs::FogEnd, floatBits(1.0f)},
    {rs::FogDensity, floatBits(1.0f)},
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
    {rs::PointSize, floatBits(1.0f)},
    {rs::PointSizeMin, floatBits(1.0f)},
    {rs::PointSpriteEnable, 0},
    {rs::PointScaleEnable, 0},
    {rs::PointScaleA, floatBits(1.0f)},
    {rs::PointScaleB, floatBits(0.0f)},
    {rs::PointScaleC, floatBits(0.0f)},
    {rs::MultisampleAntialias, 1},
    {rs::MultisampleMask, 0xFFFFFFFFu},
    {rs::PatchEdgeStyle, 0},
    {rs::DebugMonitorToken, 0},
    {rs::PointSizeMax, floatBits(64.0f)},
    {rs::IndexedVertexBlendEnable, 0},
    {rs::ColorWriteEnable, 0xF},
    {rs::TweenFactor, floatBits(0.0f)},
    {rs::BlendOp, 1},
    {rs::PositionDegree, 3},
    {rs::NormalDegree, 1},
    {rs::ScissorTestEnable, 0},
    {rs::SlopeScaleDepthBias, 0},
    {rs::AntialiasedLineEnable, 0},
    {rs::MinTessellationLevel, floatBits(1.0f)},
    {rs::MaxTessellationLevel, floatBits(1.0f)},
    {rs::AdaptiveTessX, floatBits(0.0f)},
    {rs::AdaptiveTessY, floatBits(0.0f)},
    {rs::AdaptiveTessZ, floatBits(1.0f)},
    {rs::AdaptiveTessW, floatBits(0.0f)},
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

// Turns the row list into arrays indexed by state number, so lookups need no search. The two
// arrays are filled together, and real answers whether a number exists without relying on what
// value holds.
struct RenderStateDefaults {
  std::array<uint32_t, kRenderStateCount> value{};
  std::array<bool, kRenderStateCount> real{};
  constexpr RenderStateDefaults() {
    // Must run before the rows are applied, or it would wipe them. What no row overwrites, such as
    // entry 10, keeps the marker.
    for (auto& v : value) v = kNoStateMarker;
    for (const StateDefault& d : kRenderStates) {
      // A second row for the same state would silently win over the first, so each state should
      // have one row.
      value[d.state] = d.value;
      real[d.state] = true;
    }
  }
};
// Evaluated by the compiler, so a row whose number is 210 or more fails the build instead of
// writing past the arrays.
inline constexpr RenderStateDefaults kRenderTable;

constexpr bool realStageType(uint32_t type) {
  // Accepts 18 types: 1 to 11, 22 to 24, 26 to 28, and 32. Number 0 is refused, as are the gaps,
  // for example 12 and 25.
  return (type >= 1 && type <= 11) || type == 22 || type == 23 || type == 24 || type == 26 ||
         type == 27 || type == 28 || type == 32;
}

}  // namespace detail

// Which numbers name real states.
constexpr bool isRenderState(uint32_t state) {
  // The bound is tested first, and && then skips the array read for numbers of 210 and above.
  // Being in range is not enough: 209 is listed and gives true, 10 is not and gives false.
  return state < kRenderStateCount && detail::kRenderTable.real[state];
}

constexpr bool isTextureStageStateType(uint32_t type) { return detail::realStageType(type); }

constexpr bool isSamplerStateType(uint32_t type) { return type >= 1 && type <= 13; }

// The documented default the device starts from. Numbers that name no state give
// kNoStateMarker. Texture-stage defaults depend on the stage.
constexpr uint32_t renderStateDefault(uint32_t state) {
  return state < kRenderStateCount ? detail::kRenderTable.value[state] : kNoStateMarker;
}

// The value a renderer's render-state cache starts from: the documented default, the
// marker for numbers that name no state, and two exceptions: the debug-monitor token
// (165) holds the marker and the largest point size (166) holds 8192.0.
constexpr uint32_t renderStateCacheInitial(uint32_t state) {
  // Both exceptions have to come before the lookup, since both are real states and the table would
  // return 0 and 64.0 for them.
  if (state == rs::DebugMonitorToken) return kNoStateMarker;
  if (state == rs::PointSizeMax) return detail::floatBits(8192.0f);
  return renderStateDefault(state);
}

constexpr uint32_t textureStageStateDefault(uint32_t stage, uint32_t type) {
  // Weeds out unknown types first, so that the default branch below returns 0 for real types
  // alone. The stage is not checked: stage 8 gets the same kind of values as stages 1 to 7, so
  // keeping it below kTextureStages is up to the caller.
  if (!detail::realStageType(type)) return kNoStateMarker;
  switch (type) {
    // Stage 0 alone is on by default and multiplies texture by current colour; later stages are
    // off until set. For alpha, stage 0 just takes its first argument, the texture.
    case tss::ColorOp: return stage == 0 ? val::TopModulate : val::TopDisable;
    case tss::AlphaOp: return stage == 0 ? val::TopSelectArg1 : val::TopDisable;
    case tss::ColorArg1:
    case tss::AlphaArg1: return val::TaTexture;
    case tss::ColorArg2:
    case tss::AlphaArg2:
    case tss::ColorArg0:
    case tss::AlphaArg0:
    case tss::ResultArg: return val::TaCurrent;
    // Each stage reads the coordinate set with its own number, so stage 3 defaults to 3.
    case tss::TexCoordIndex: return stage;
    default: return 0;  // bump matrix, luminance scale and offset, transform flags, constant
  }
}

constexpr uint32_t samplerStateDefault(uint32_t type) {
  switch (type) {
    case samp::AddressU:
    case samp::AddressV:
    case samp::AddressW: return val::AddressWrap;
    case samp::MagFilter:
    case samp::MinFilter: return 1;  // point
    case samp::MaxAnisotropy: return 1;
    // Real types without a case, such as BorderColor, MipFilter and SrgbTexture, start at 0, while
    // type 0 and types from 14 upwards give the marker. Without the check an unknown type would
    // look like a state set to 0.
    default: return isSamplerStateType(type) ? 0 : kNoStateMarker;
  }
}

}  // namespace plat::gfx
