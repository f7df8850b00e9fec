#include "world/water/water_pass.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "app/config/applied_settings.h"
#include "core/strings/static_object.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "render/draw/post_effects.h"
#include "render/mesh/lighting.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"

namespace gfx = plat::gfx;

WaterSplashes& GetWaterSplashes() {
  static StaticObject<WaterSplashes> splashes;
  return splashes.get();
}

WaterReflection& GetWaterReflection() {
  static StaticObject<WaterReflection> reflection;
  return reflection.get();
}

float WaterFlowEnvelope(float p, float fadeIn, float fadeOut) {
  if (p < fadeIn) return p / WaterDivisor(fadeIn);
  if (1.0f - p < fadeOut) return (1.0f - p) / WaterDivisor(fadeOut);
  return 1.0f;
}

Vect3f WaterLightDirection(const Vect3f& v) {
  const float lengthSquared = v.x * v.x + v.y * v.y + v.z * v.z;
  const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(lengthSquared)));
  const float scale = (3.0f - r * r * lengthSquared) * r * 0.5f;
  return Vect3f(v.x * scale, v.y * scale, v.z * scale);
}

void ComputeWaterPixelConstants(const WaterParams& p, const WaterConstantInputs& in,
                                float (&c)[kWaterPixelConstants][4]) {
  std::memset(c, 0, sizeof c);
  auto row = [&](int r, float x, float y, float z, float w) {
    c[r][0] = x;
    c[r][1] = y;
    c[r][2] = z;
    c[r][3] = w;
  };
  // Divisors read from a location file: a 0 counts as 0.01.
  const float depthScale = WaterDivisor(p.depthScale), flowScaleDen = WaterDivisor(p.flowScaleDen);
  const float waveScale = WaterDivisor(p.waveScale), c10xDen = WaterDivisor(p.c10xDen);
  const Vect3f l = WaterLightDirection(in.light);
  const float a = p.flowPhase;
  const float b = (a + 0.5f) - std::floor(a + 0.5f);
  const float k = (p.flowScaleNum / depthScale) * (depthScale / flowScaleDen);
  row(0, l.x, l.y, l.z, p.c0w);
  row(1, in.eye.x, in.eye.y, in.eye.z, p.c1w);
  row(2, 1.0f / (waveScale * 4096.0f), 1.0f / (waveScale * 256.0f), 0.25f, 0);
  row(3, p.waveAmplitude * in.sums[0], p.waveAmplitude * in.sums[1] * 16.0f, in.splashStrength, 0);
  row(4, p.c4xyz[0], p.c4xyz[1], p.c4xyz[2], p.c4w);
  row(5, p.causticsColour[0], p.causticsColour[1], p.causticsColour[2], p.c5w);
  row(6, in.fogColour.x, in.fogColour.y, in.fogColour.z, 0);
  row(7, p.c7xyz[0], p.c7xyz[1], p.c7xyz[2], 0);
  row(8, (1.0f - a) * k, (1.0f - b) * k, 0, depthScale / flowScaleDen);
  row(9, WaterFlowEnvelope(a, p.flowFadeIn, p.flowFadeOut), WaterFlowEnvelope(b, p.flowFadeIn, p.flowFadeOut),
      p.c9z, p.c9w);
  row(10, depthScale / c10xDen, p.c10y, 0, 0);
  row(11, 0.5f + 0.5f / in.width, 0.5f + 0.5f / in.height, -0.5f, 0.5f);
  row(12, 1.0f / in.width, 1.0f / in.height, -1.0f / in.height, 1.0f / in.width);
  row(13, p.c13xyz[0], p.c13xyz[1], p.c13xyz[2], p.reflectionBlend);
}

WaterPixelOptions ChooseWaterPixelOptions(const WaterParams& p, bool reflectionValid) {
  WaterPixelOptions o;
  o.detail = p.detailTexture && g_renderDevice.caps.ps20Caps.numInstructionSlots >= 128 ? 1 : 0;
  o.reflection = !reflectionValid || !p.reflect ? 0 : p.reflectionBlend == 0.0f ? 1 : 2;
  o.splashes = GetWaterSplashes().holdsSplashes() ? 1 : 0;
  return o;
}

namespace {

// The vertex side: the current view-projection, the fog ramp without its height terms
// and the view-depth row.
void SetWaterVertexConstants() {
  const Mat4f& viewProjection =
      g_renderDevice.viewProjection ? *g_renderDevice.viewProjection : g_renderView.viewProjection;
  SetVSFloat4ArrayById(kConstWaterViewProjection, &viewProjection.m[0][0], 4);
  const SceneLighting& l = sceneLighting();
  float fog[4] = {0, 0, 0, 1};
  // An empty range is no fog, as for the other renderers.
  if (l.fogEnd != l.fogStart) {
    fog[0] = -1.0f / (l.fogEnd - l.fogStart);
    fog[3] = l.fogEnd / (l.fogEnd - l.fogStart);
  }
  SetVSFloat4(kConstFog, fog);
  const Mat4f& v = g_renderView.view;
  const float depth[4] = {v.m[0][2], v.m[1][2], v.m[2][2], v.m[3][2]};
  SetVSFloat4(kConstViewDepth, depth);
}

void SetWaterShaders(WaterParams& params, bool reflectionValid) {
  float sums[2] = {};
  updateWaterNoise(params, sums);
  BindShader(GetShaderVariant(kWaterVertexRow));
  SetWaterVertexConstants();
  const WaterPixelOptions o = ChooseWaterPixelOptions(params, reflectionValid);
  BindShader(GetShaderVariant(kWaterPixelRow, o.detail, o.reflection, o.splashes));
  WaterConstantInputs in;
  in.light = sceneLighting().direction;
  const Mat4f& eye = g_renderView.cameraToWorld;
  in.eye = Vect3f(eye.m[3][0], eye.m[3][1], eye.m[3][2]);
  const RenderTarget& copy = ScreenCopy();
  in.width = copy.width ? float(copy.width) : 1.0f;
  in.height = copy.height ? float(copy.height) : 1.0f;
  in.fogColour = sceneLighting().fogColour;
  in.sums[0] = sums[0];
  in.sums[1] = sums[1];
  in.splashStrength = GetWaterSplashes().strength;
  float c[kWaterPixelConstants][4];
  ComputeWaterPixelConstants(params, in, c);
  PSConstF().set(0, kWaterPixelConstants, &c[0][0]);
}

void SetWaterTextures(const WaterParams& params, bool reflectionValid) {
  const WaterResources& r = GetWaterResources();
  const int userFilter = appliedSettings().textureFilter;
  ResetStateRequests();
  auto wrap = [](std::uint32_t stage) {
    SetSamplerState(stage, gfx::samp::AddressU, gfx::val::AddressWrap);
    SetSamplerState(stage, gfx::samp::AddressV, gfx::val::AddressWrap);
  };
  g_device->SetTexture(0, r.normalTarget.texture);
  SetSamplerFilter(0, userFilter);
  wrap(0);
  g_device->SetTexture(1, r.fresnel.texture);
  SetSamplerFilter(1, 1);
  g_device->SetTexture(2, params.surfaceTexture ? params.surfaceTexture->texture : nullptr);
  SetSamplerFilter(2, 1);
  g_device->SetTexture(3, ScreenCopyTexture());
  SetSamplerFilter(3, 0);
  // Stages 4, 6 and 7 are emptied when unused: the noise passes leave layers there.
  g_device->SetTexture(4, params.detailTexture ? params.detailTexture->texture : nullptr);
  if (params.detailTexture) {
    SetSamplerFilter(4, userFilter);
    wrap(4);
  }
  g_device->SetTexture(5, ScreenCopyTexture());
  SetSamplerFilter(5, 1);
  const bool reflection = reflectionValid && params.reflect;
  g_device->SetTexture(6, reflection ? GetWaterReflection().target.texture : nullptr);
  if (reflection) SetSamplerFilter(6, 1);
  g_device->SetTexture(7, nullptr);  // the splash map never holds splashes
  // The surface does not hide what lies behind it from later water.
  SetRenderState(gfx::rs::ZWriteEnable, 0);
}

void DepthOnlyStates() {
  BindNoVertexShader();
  g_device->SetPixelShader(nullptr);
  ForgetBoundShaderVariants();
  ResetStateRequests();
  SetRenderState(gfx::rs::ColorWriteEnable, 0);
  float bias = kWaterDepthOnlyBias;
  std::uint32_t bits;
  std::memcpy(&bits, &bias, sizeof bits);
  SetRenderState(gfx::rs::DepthBias, bits);
}

void AddQuadTriangles(ImmediateMode& im, const WaterQuad& q, float z) {
  im.addVertices(q.x0, q.y0, z, 1);
  im.addVertices(q.x1, q.y0, z, 1);
  im.addVertices(q.x1, q.y1, z, 1);
  im.addVertices(q.x0, q.y0, z, 1);
  im.addVertices(q.x1, q.y1, z, 1);
  im.addVertices(q.x0, q.y1, z, 1);
}

}  // namespace

void renderWater() {
  GetWaterSplashes().update();
  Array<const WaterQuad*>& list = VisibleWaterListB();
  if (list.empty()) return;
  // The reflections are drawn by the reflection passes; until one has drawn this frame
  // no reflection is sampled.
  const bool reflectionValid = false;
  CopyBackBufferToScreenCopy(gfx::filter::None);
  const float defaultLevel = g_currentWorld ? g_currentWorld->defaultWaterQuad.level : 0.0f;
  ImmediateMode& im = GetImmediateMode();
  while (!list.empty()) {
    WaterParams* group = list[list.count() - 1]->params;
    if (!group) {
      DepthOnlyStates();
    } else {
      SetWaterShaders(*group, reflectionValid);
      SetWaterTextures(*group, reflectionValid);
    }
    FlushStateRequests();
    ApplyAlphaToCoverage();
    BindRenderTarget0(g_renderDevice.defaultRenderTarget);
    BindDepthStencilSurface(g_renderDevice.defaultDepthStencil);
    FlushShaderConstants();
    im.begin(gfx::prim::TriangleList, false);
    // The group's quads are drawn; the others keep their order for the next rounds.
    int kept = 0;
    for (int i = 0; i < list.count(); ++i) {
      const WaterQuad* q = list[i];
      if (q->params != group) {
        list[kept++] = q;
        continue;
      }
      AddQuadTriangles(im, *q, group ? q->level : defaultLevel);
    }
    while (list.count() > kept) list.pop();
    if (im.count > im.batchStart) im.flush();
    im.primitive = 0;
  }
  // Later passes start from the default states.
  ResetStateRequests();
}
