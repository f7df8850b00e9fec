// Render, texture-stage and sampler state numbers, which numbers name real states, and
// the documented default of each. The renderers' state caches are indexed by these
// numbers and start from these defaults; the device starts from them too.
#pragma once
#include <cstdint>

namespace plat::gfx {

inline constexpr uint32_t kRenderStateCount = 210;     // numbers 0..209
inline constexpr uint32_t kTextureStages = 8;
inline constexpr uint32_t kTextureStageStateTypes = 33;  // types 0..32
inline constexpr uint32_t kSamplers = 16;
inline constexpr uint32_t kSamplerStateTypes = 14;       // types 0..13
inline constexpr uint32_t kTextureSlots = 16;            // SetTexture stages 0..15
inline constexpr uint32_t kRenderTargets = 4;
inline constexpr uint32_t kClipPlanes = 6;
inline constexpr uint32_t kStreams = 16;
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

bool isRenderState(uint32_t state);
bool isTextureStageStateType(uint32_t type);
bool isSamplerStateType(uint32_t type);

// The documented default the device starts from. Numbers that name no state give
// kNoStateMarker. Texture-stage defaults depend on the stage.
uint32_t renderStateDefault(uint32_t state);
uint32_t textureStageStateDefault(uint32_t stage, uint32_t type);
uint32_t samplerStateDefault(uint32_t type);

// The value a renderer's render-state cache starts from: the documented default, the
// marker for numbers that name no state, and two exceptions: the debug-monitor token
// (165) holds the marker and the largest point size (166) holds 8192.0.
uint32_t renderStateCacheInitial(uint32_t state);

}  // namespace plat::gfx
