/*
 * Draws the frame's visible water and empties its list, in rounds that each take one parameter
 * block and, where the scene is reflected, one level. A round of renderWater renders the mirrored
 * scene if the level is new, refreshes the noise textures, sets shaders and textures, rebinds the
 * frame's own targets and then draws; the rebinding comes late because the earlier steps leave
 * other targets bound. The two reflection passes borrow global state (render list, view, lights,
 * fog, feature bits) and put it back before they return. The matrix, rectangle and constant
 * functions keep no state, so they can be checked on numbers alone.
 */
#include "world/water/water_pass.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/config/applied_settings.h"
#include "core/math/simd.h"
#include "core/strings/static_object.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "render/draw/post_effects.h"
#include "render/mesh/lighting.h"
#include "render/mesh/material.h"
#include "render/mesh/mesh_render.h"
#include "render/mesh/mesh_set.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"

namespace gfx = plat::gfx;

WaterSplashes& GetWaterSplashes() {
  static StaticObject<WaterSplashes> splashes;
  return splashes.get();
}

// Shared because the reflection passes draw into these surfaces and SetWaterTextures samples the
// target later in the same frame.
WaterReflection& GetWaterReflection() {
  static StaticObject<WaterReflection> reflection;
  return reflection.get();
}

// The fade-in test comes first and wins where the two ramps overlap. With both fades at 0.25, p =
// 0.1 gives 0.1 / 0.25 = 0.4, p = 0.5 gives 1 and p = 0.9 gives 0.4 again. For p in [0, 1) a fade
// of 0 fails its comparison, so its divisor is not reached.
float WaterFlowEnvelope(float p, float fadeIn, float fadeOut) {
  if (p < fadeIn) return p / WaterDivisor(fadeIn);
  if (1.0f - p < fadeOut) return (1.0f - p) / WaterDivisor(fadeOut);
  return 1.0f;
}

Vect3f WaterLightDirection(const Vect3f& v) {
  const float lengthSquared = v.x * v.x + v.y * v.y + v.z * v.z;
  const float r = orvmath::RsqrtEstimate(lengthSquared);
  // The Newton step r' = r(3 - r²·L) / 2 removes most of the estimate's error. For v = (0, 0, 2),
  // L is 4 and the exact factor 0.5; an estimate of 0.49 becomes (3 - 0.9604) · 0.49 · 0.5 =
  // 0.4997.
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
  // The second flow phase runs half a cycle apart from the first: a = 0.75 gives b = 0.25. When
  // one phase wraps, the other is near 0.5, where its envelope is 1 as long as neither fade
  // exceeds 0.5.
  const float b = (a + 0.5f) - std::floor(a + 0.5f);
  // The depth scale cancels, so k is flowScaleNum / flowScaleDen apart from rounding. In row 8
  // each offset then shrinks from k to 0 as its phase runs from 0 to 1.
  const float k = (p.flowScaleNum / depthScale) * (depthScale / flowScaleDen);
  row(0, l.x, l.y, l.z, p.c0w);
  row(1, in.eye.x, in.eye.y, in.eye.z, p.c1w);
  row(2, 1.0f / (waveScale * 4096.0f), 1.0f / (waveScale * 256.0f), 0.25f, 0);
  // BlendWaterLayers divides each group of four layers by its weight sum; the sums come back in
  // here as part of the amplitude. The 16 on the second group matches the ratio of the two scales
  // in row 2, 4096 / 256.
  row(3, p.waveAmplitude * in.sums[0], p.waveAmplitude * in.sums[1] * 16.0f, in.splashStrength, 0);
  row(4, p.c4xyz[0], p.c4xyz[1], p.c4xyz[2], p.c4w);
  row(5, p.causticsColour[0], p.causticsColour[1], p.causticsColour[2], p.c5w);
  row(6, in.fogColour.x, in.fogColour.y, in.fogColour.z, 0);
  row(7, p.c7xyz[0], p.c7xyz[1], p.c7xyz[2], 0);
  row(8, (1.0f - a) * k, (1.0f - b) * k, 0, depthScale / flowScaleDen);
  row(9, WaterFlowEnvelope(a, p.flowFadeIn, p.flowFadeOut), WaterFlowEnvelope(b, p.flowFadeIn, p.flowFadeOut),
      p.c9z, p.c9w);
  row(10, depthScale / c10xDen, p.c10y, 0, 0);
  // One half plus half a texel of the scene copy: a width of 1280 gives 0.5 + 0.5 / 1280 =
  // 0.50039. Rows 11 and 12 divide by both sizes, so neither may be 0; SetWaterShaders puts in 1
  // for a missing copy.
  row(11, 0.5f + 0.5f / in.width, 0.5f + 0.5f / in.height, -0.5f, 0.5f);
  row(12, 1.0f / in.width, 1.0f / in.height, -1.0f / in.height, 1.0f / in.width);
  row(13, p.c13xyz[0], p.c13xyz[1], p.c13xyz[2], p.reflectionBlend);
}

WaterPixelOptions ChooseWaterPixelOptions(const WaterParams& p, bool reflectionValid) {
  WaterPixelOptions o;
  // A block with a detail texture still gets option 0 when the device reports fewer than 128
  // instruction slots for ps_2_0.
  o.detail = p.detailTexture && g_renderDevice.caps.ps20Caps.numInstructionSlots >= 128 ? 1 : 0;
  // 0 is no reflection, 1 a blend of exactly 0, 2 any other blend. SetWaterTextures tests the same
  // two conditions before it fills stage 6, and the two places have to agree.
  o.reflection = !reflectionValid || !p.reflect ? 0 : p.reflectionBlend == 0.0f ? 1 : 2;
  o.splashes = GetWaterSplashes().holdsSplashes() ? 1 : 0;
  return o;
}

// The normal (a, b, c) must have length 1, or the result also scales. Points are row vectors, so
// the shift sits in row 3. For the plane (0, 0, 1, -5), m[2][2] is 1 - 2 = -1 and m[3][2] is 0 - 2
// · (-5) = 10, which takes z = 3 to 7.
Mat4f WaterMirrorMatrix(const float (&plane)[4]) {
  const float a = plane[0], b = plane[1], c = plane[2], d = plane[3];
  const float p[4][3] = {{a * a, a * b, a * c}, {a * b, b * b, b * c}, {a * c, b * c, c * c}, {a * d, b * d, c * d}};
  Mat4f r;
  r.setUniform(1);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] -= 2.0f * p[i][j];
  return r;
}

WaterPixelRect WaterReflectionRect(const Array<const WaterQuad*>& quads, float level,
                                   const RenderView& view, int tw, int th) {
  float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
  for (const WaterQuad* q : quads) {
    // Written as a negated "less than" so that a level that is not a number is skipped too.
    if (!(std::fabs(q->level - level) < kWaterLevelTolerance)) continue;
    ClipPolygon poly;
    poly.count = 4;
    poly.points[0] = Vect3f(q->x0, q->y0, level);
    poly.points[1] = Vect3f(q->x1, q->y0, level);
    poly.points[2] = Vect3f(q->x1, q->y1, level);
    poly.points[3] = Vect3f(q->x0, q->y1, level);
    // Clipping comes before projection because a corner behind the camera would project to a
    // meaningless place. A quad wholly outside the view should leave no points and so does not
    // widen the bounds.
    view.frustum.clipPolygon(poly);
    for (int i = 0; i < poly.count; ++i) {
      const Vect3f p = view.viewProjection.transformPoint(poly.points[i]);
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      // Clip space has y pointing up and pixel rows run down, so y is negated here and the minimum
      // becomes the top edge.
      minY = std::min(minY, -p.y);
      maxY = std::max(maxY, -p.y);
    }
  }
  WaterPixelRect r;
  // The bounds still hold their reversed start values when no point was added; the default
  // rectangle is then the empty result.
  if (minX > maxX || minY > maxY) return r;
  // Corners rounded to whole pixels and kept inside the target; the clamp comes first
  // so that no far-off corner overflows the conversion.
  auto pixel = [](float ndc, int size) {
    // Maps -1..1 to 0..size: for a size of 960, -0.5 gives 0.5 · 960 · 0.5 = 240.
    const float p = std::nearbyint((ndc + 1.0f) * float(size) * 0.5f);
    return static_cast<int>(std::clamp(p, 0.0f, float(size)));
  };
  r.x0 = pixel(minX, tw);
  r.x1 = pixel(maxX, tw);
  r.y0 = pixel(minY, th);
  r.y1 = pixel(maxY, th);
  // A rectangle that rounds to no width or height becomes all zeros, so callers see one form of
  // empty.
  if (r.x0 >= r.x1 || r.y0 >= r.y1) r = WaterPixelRect{};
  return r;
}

// For tw = 960 and pixels 0 to 480, cx is 240, ox is (960 - 480) / 960 = 0.5 and the x scale is
// 960 / 480 = 2, which gives x' = 2x + 1 after the divide by w. The left half of the view, x from
// -1 to 0, then fills -1 to 1.
Mat4f WaterSubRectProjection(const Mat4f& projection, const WaterPixelRect& r, int tw, int th) {
  const float cx = (float(r.x0) + float(r.x1)) * 0.5f, cy = (float(r.y0) + float(r.y1)) * 0.5f;
  // An empty rectangle gets a tiny size, which keeps the scale below finite.
  const float sx = r.width() != 0 ? float(r.width()) : 0.000001f;
  const float sy = r.height() != 0 ? float(r.height()) : 0.000001f;
  const float ox = (float(tw) - 2.0f * cx) / float(tw), oy = (float(th) - 2.0f * cy) / float(th);
  // Clip-space translation, then scale: x' = (x + ox·w)·tw/sx, y' = (y - oy·w)·th/sy.
  Mat4f fit;
  fit.setUniform(1);
  fit.m[0][0] = float(tw) / sx;
  fit.m[1][1] = float(th) / sy;
  fit.m[3][0] = ox * fit.m[0][0];
  fit.m[3][1] = -oy * fit.m[1][1];
  Mat4f out;
  // The last argument acts on a point first, so the fit is applied to coordinates that are already
  // projected. The mirror matrices further down rely on the same order.
  Mat4f::multiply(out, fit, projection);
  return out;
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
    // The ramp is (fogEnd - depth) / (fogEnd - fogStart) split into factor and offset. With 100
    // and 300 these are -0.005 and 1.5, which gives 1 at depth 100 and 0 at depth 300. The start
    // values above give a constant 1.
    fog[0] = -1.0f / (l.fogEnd - l.fogStart);
    fog[3] = l.fogEnd / (l.fogEnd - l.fogStart);
  }
  SetVSFloat4(kConstFog, fog);
  const Mat4f& v = g_renderView.view;
  // Column 2 of the view matrix; its dot product with (x, y, z, 1) is the depth in view space.
  const float depth[4] = {v.m[0][2], v.m[1][2], v.m[2][2], v.m[3][2]};
  SetVSFloat4(kConstViewDepth, depth);
}

void SetWaterShaders(WaterParams& params, bool reflectionValid) {
  float sums[2] = {};
  // Must come before the shaders are bound, because the noise passes bind shaders, constants,
  // textures and targets of their own. It adds to sums, which therefore start at 0, and fills them
  // even when the noise itself needs no redraw.
  updateWaterNoise(params, sums);
  BindShader(GetShaderVariant(kWaterVertexRow));
  SetWaterVertexConstants();
  const WaterPixelOptions o = ChooseWaterPixelOptions(params, reflectionValid);
  BindShader(GetShaderVariant(kWaterPixelRow, o.detail, o.reflection, o.splashes));
  WaterConstantInputs in;
  in.light = sceneLighting().direction;
  const Mat4f& eye = g_renderView.cameraToWorld;
  // Row 3 of the camera-to-world matrix is its translation, the camera's position in world space.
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

// Runs after SetWaterShaders, whose noise update may create the normal map bound here and leaves
// its own textures on the stages.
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
  // The scene copy is bound twice, here and on stage 5, so that the shader can read it with two
  // different filters.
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
  // The pixel shader was cleared on the device directly, past BindShader, so the remembered
  // variants are dropped and the next round binds its shaders afresh.
  ForgetBoundShaderVariants();
  ResetStateRequests();
  SetRenderState(gfx::rs::ColorWriteEnable, 0);
  float bias = kWaterDepthOnlyBias;
  std::uint32_t bits;
  // Render states take 32-bit integers, and the depth bias is passed as the bit pattern of its
  // float. The copy gets those bits without converting the value.
  std::memcpy(&bits, &bias, sizeof bits);
  SetRenderState(gfx::rs::DepthBias, bits);
}

// Two triangles that share the diagonal from (x0, y0) to (x1, y1). The height is a parameter
// because the callers draw at the reflection's level, the quad's own or the world's default.
void AddQuadTriangles(ImmediateMode& im, const WaterQuad& q, float z) {
  im.addVertices(q.x0, q.y0, z, 1);
  im.addVertices(q.x1, q.y0, z, 1);
  im.addVertices(q.x1, q.y1, z, 1);
  im.addVertices(q.x0, q.y0, z, 1);
  im.addVertices(q.x1, q.y1, z, 1);
  im.addVertices(q.x0, q.y1, z, 1);
}

// ---- Reflections ------------------------------------------------------------------------

constexpr float kNoLevel = FLT_MAX;

// Multiplying before dividing loses less: 1366 gives 4098 / 4 = 1024, while dividing first would
// give 341 · 3 = 1023.
int ReflectionWidth() { return g_renderDevice.viewportWidth * 3 / 4; }
int ReflectionHeight() { return g_renderDevice.viewportHeight * 3 / 4; }

// The reflection target exists (made on first use and after a device reset); a target
// the device cannot make is never sampled.
bool ReflectionTargetReady() {
  RenderTarget& target = GetWaterReflection().target;
  target.create(static_cast<uint16_t>(ReflectionWidth()), static_cast<uint16_t>(ReflectionHeight()),
                gfx::fmt::A8R8G8B8, false);
  return target.texture != nullptr;
}

// Binds the reflection target and its depth surface; false when either is missing.
bool BindReflectionSurfaces() {
  WaterReflection& r = GetWaterReflection();
  const auto w = static_cast<uint16_t>(ReflectionWidth()), h = static_cast<uint16_t>(ReflectionHeight());
  r.target.bind(w, h, gfx::fmt::A8R8G8B8, false);
  r.depth.bind(w, h);
  return r.target.surface && r.depth.surface;
}

void SetDeviceTransform(gfx::TransformType type, const Mat4f& m) {
  gfx::Matrix d;
  // Copies the floats as they lie, so Mat4f has to keep the element order of the device's matrix.
  std::memcpy(d.m, m.m, sizeof d.m);
  g_device->SetTransform(type, &d);
}

// The plane (a, b, c, d) of world space in the clip space of the view-projection.
void ClipSpacePlane(const float (&plane)[4], const Mat4f& inverseViewProjection, float (&out)[4]) {
  const Mat4f& inv = inverseViewProjection;
  for (int j = 0; j < 4; ++j) {
    // With row vectors a world point is clip · inverse, so its plane equation turns into clip ·
    // (inverse · plane). Direct3D 9 takes user clip planes in clip space when a vertex shader is
    // bound, which is why the world plane is converted.
    out[j] = inv.m[j][0] * plane[0] + inv.m[j][1] * plane[1] + inv.m[j][2] * plane[2] + inv.m[j][3] * plane[3];
  }
}

// A second list that trades places with the frame's list during a reflection, so the frame's
// operations wait here untouched. Being static, it can reuse its storage.
Array<RenderOp>& ReflectionOps() {
  static StaticObject<Array<RenderOp>> ops;
  return ops.get();
}

Array<PointLight*>& ReflectionLights() {
  static StaticObject<Array<PointLight*>> lights;
  return lights.get();
}

// The marked objects, queued again with their mesh states and drawn mirrored at the
// level of the water each stands in. True when something was drawn.
bool RenderObjectReflection() {
  Array<RenderOp>& frameOps = RenderOps();
  std::swap(frameOps, ReflectionOps());
  const bool sorted = g_renderDevice.sortedSubmission;
  g_renderDevice.sortedSubmission = false;
  frameOps.clear();
  for (const ReflObject& entry : ReflectedObjects()) {
    // An entry without an argument is dropped here because the argument is dereferenced now for
    // queue() and again below for its waterArea.
    if (!entry.material || !entry.object || !entry.object->argument) continue;
    entry.material->queue(*entry.object, *reinterpret_cast<MeshInstanceState*>(entry.object->argument));
  }
  // The frame's own list and sorted mode come back on every way out.
  auto restore = [&] {
    std::swap(frameOps, ReflectionOps());
    ReflectionOps().clear();
    g_renderDevice.sortedSubmission = sorted;
  };
  // Nothing has been pushed or redirected yet, so restore() is enough. The caller takes false as
  // no valid reflection and picks the shader variant without one.
  if (frameOps.empty() || !BindReflectionSurfaces()) {
    restore();
    return false;
  }
  sortRenderOps(frameOps, 0, frameOps.count());
  ResetStateRequests();
  FlushStateRequests();
  g_device->Clear(0, nullptr, gfx::clear::Target | gfx::clear::ZBuffer, 0, 1.0f, 0);
  // Mirroring reverses the winding of every triangle, so the cull mode is set for the mirrored
  // image before the defaults are pushed.
  SetRenderState(gfx::rs::CullMode, gfx::val::CullCcw);
  StateSaveRecord defaults;
  PushStateDefaults(defaults);
  g_renderDevice.passFlags = kPassReflection;
  Mat4f* const viewProjection = g_renderDevice.viewProjection;
  Mat4f* const inverseViewProjection = g_renderDevice.inverseViewProjection;
  const Mat4f main = g_renderView.viewProjection;
  Mat4f mirrored, mirroredInverse;
  float level = kNoLevel;
  bool drawn = false;
  for (const RenderOp& op : frameOps) {
    const WaterQuad* water = reinterpret_cast<MeshInstanceState*>(op.argument)->waterArea;
    if (!water) continue;  // nothing to mirror it in
    // The matrices are rebuilt only when the level changes from one operation to the next. No real
    // level equals the start value, so the first operation with water sets them.
    if (water->level != level) {
      level = water->level;
      const float plane[4] = {0, 0, 1, -level};
      Mat4f::multiply(mirrored, main, WaterMirrorMatrix(plane));
      Mat4f::inverse(mirrored, mirroredInverse);
      // The device now points at two local matrices; the saved pointers have to be put back before
      // this function returns.
      g_renderDevice.viewProjection = &mirrored;
      g_renderDevice.inverseViewProjection = &mirroredInverse;
    }
    op.object->render(op.argument, op.flags | kDrawnInReflection);
    drawn = true;
  }
  g_renderDevice.passFlags = 0;
  g_renderDevice.viewProjection = viewProjection;
  g_renderDevice.inverseViewProjection = inverseViewProjection;
  PopStateDefaults(defaults);
  restore();
  return drawn;
}

// The whole scene mirrored in the water at level h, drawn into the part of the
// reflection target that the water of that level covers on screen.
void RenderPlanarReflection(float h) {
  World* world = g_currentWorld;
  if (!world) return;
  const int tw = ReflectionWidth(), th = ReflectionHeight();
  const Array<const WaterQuad*>& quads = VisibleWaterListB();
  const WaterPixelRect rect = WaterReflectionRect(quads, h, g_renderView, tw, th);
  // Too little water of this level on screen: the target keeps what it holds.
  if (std::min(rect.width(), rect.height()) <= 2) return;

  // A full copy, because the projection and view changes below also alter values derived from
  // them.
  const RenderView saved = g_renderView;
  g_renderView.projection = WaterSubRectProjection(saved.projection, rect, tw, th);
  SetDeviceTransform(gfx::xform::Projection, g_renderView.projection);
  const float plane[4] = {0, 0, 1, -h};
  Mat4f view;
  // Points are mirrored first and then seen through the normal camera, which equals a camera below
  // the water looking up.
  Mat4f::multiply(view, saved.view, WaterMirrorMatrix(plane));
  SetView(view);

  // The scene's operations and lights as the mirrored camera sees them, without fog.
  Array<RenderOp>& ops = RenderOps();
  Array<PointLight*>& lights = VisibleLights();
  std::swap(ops, ReflectionOps());
  std::swap(lights, ReflectionLights());
  world->collectVisibleLights();
  SceneLighting& lighting = sceneLighting();
  const float fogStart = lighting.fogStart, fogEnd = lighting.fogEnd;
  // Pushes the fog beyond the scene. The range keeps a length of 1 since the fog ramp divides by
  // it.
  lighting.fogStart = 100000;
  lighting.fogEnd = 100001;
  std::uint32_t& features = appliedSettings().renderFeatures;
  const std::uint32_t savedFeatures = features;
  const bool sorted = g_renderDevice.sortedSubmission;
  // The bit is cleared only while the scene is queued, so that the reflection does not ask for
  // water inside water. It is a live setting and is put back right after resubmitScene.
  features &= ~kFeatureWater;
  g_renderDevice.sortedSubmission = false;
  ops.clear();
  g_renderDevice.passFlags = kPassReflection;
  world->resubmitScene();
  features = savedFeatures;
  sortRenderOps(ops, 0, ops.count());

  // Stage 6 may still hold the reflection target from the previous round, and a texture must not
  // be sampled while it is being drawn into.
  g_device->SetTexture(6, nullptr);
  StateSaveRecord defaults;
  bool pushed = false;
  if (BindReflectionSurfaces()) {
    const gfx::Viewport viewport{std::uint32_t(rect.x0), std::uint32_t(rect.y0), std::uint32_t(rect.width()),
                                 std::uint32_t(rect.height()), 0.0f, 1.0f};
    // Set after the surfaces are bound, because binding a render target in Direct3D 9 resets the
    // viewport to the whole target. The clear below is confined to this rectangle as well.
    g_device->SetViewport(&viewport);

    // Depth 0 everywhere but on this level's water, which gets the far depth: the scene
    // drawn next shows only where the water is.
    ResetStateRequests();
    SetRenderState(gfx::rs::ZFunc, gfx::val::CmpAlways);
    SetRenderState(gfx::rs::ColorWriteEnable, 0);
    FlushStateRequests();
    BindNoVertexShader();
    BindShader(GetShaderVariant(kWaterDepthMaskPixelRow));
    const float one[4] = {1, 1, 1, 1};
    SetPSFloat4Register(0, one);
    FlushShaderConstants();
    g_device->Clear(0, nullptr, gfx::clear::Target | gfx::clear::ZBuffer, 0, 0.0f, 0);
    ImmediateMode& im = GetImmediateMode();
    im.begin(gfx::prim::TriangleList, false);
    for (const WaterQuad* q : quads) {
      // Points on the mirror plane stay where they are, so these quads cover the same part of the
      // view as the visible water. Using h for all of them keeps the mask on one plane.
      if (std::fabs(q->level - h) < kWaterLevelTolerance) AddQuadTriangles(im, *q, h);
    }
    if (im.count > im.batchStart) im.flush();
    im.primitive = 0;

    // The scene, cut at the water's plane; an operation may use plane 5 itself, so it
    // is set again before each.
    ResetStateRequests();
    SetRenderState(gfx::rs::CullMode, gfx::val::CullCcw);
    SetRenderState(gfx::rs::ClipPlaneEnable, 1u << kWaterReflectionClipPlane);
    float clip[4];
    // Needs the inverse of the mirrored view set up above, so it has to run before g_renderView is
    // restored.
    ClipSpacePlane(plane, g_renderView.inverseViewProjection, clip);
    PushStateDefaults(defaults);
    // The surfaces may fail to bind, so this records whether there is a push to undo at the end.
    pushed = true;
    for (const RenderOp& op : ops) {
      g_device->SetClipPlane(kWaterReflectionClipPlane, clip);
      op.object->render(op.argument, op.flags);
    }
  }

  g_renderDevice.passFlags = 0;
  // Assigning the saved view restores only the program's copy; the device transforms need the two
  // calls that follow.
  g_renderView = saved;
  SetDeviceTransform(gfx::xform::Projection, saved.projection);
  SetDeviceTransform(gfx::xform::View, saved.view);
  // Swapped back before clearing, so what gets emptied is the reflection's list and not the
  // frame's.
  std::swap(ops, ReflectionOps());
  std::swap(lights, ReflectionLights());
  ReflectionOps().clear();
  ReflectionLights().clear();
  lighting.fogStart = fogStart;
  lighting.fogEnd = fogEnd;
  g_renderDevice.sortedSubmission = sorted;
  if (pushed) PopStateDefaults(defaults);
}

}  // namespace

void renderWater() {
  GetWaterSplashes().update();
  Array<const WaterQuad*>& list = VisibleWaterListB();
  if (list.empty()) return;
  const std::uint32_t features = appliedSettings().renderFeatures;
  const bool wholeScene = features & kFeatureReflectScene;
  // The scene's reflection is drawn per level below; a target that cannot be made is
  // not sampled.
  bool reflectionValid = wholeScene && ReflectionTargetReady();
  if (!wholeScene && (features & kFeatureReflectObjects) && !ReflectedObjects().empty()) {
    reflectionValid = RenderObjectReflection();
  }
  // Taken once before any water is drawn, so no water surface shows up in the picture seen through
  // another.
  CopyBackBufferToScreenCopy(gfx::filter::None);
  const float defaultLevel = g_currentWorld ? g_currentWorld->defaultWaterQuad.level : 0.0f;
  // The level of the last planar reflection: quads of a reflecting group at another
  // level wait for a later round, after their own reflection.
  float lastLevel = kNoLevel;
  ImmediateMode& im = GetImmediateMode();
  while (!list.empty()) {
    // The last quad picks the round's block and level, and the loop below draws at least this
    // quad. That is what makes the list shrink every round and the outer loop end.
    const WaterQuad* last = list[list.count() - 1];
    WaterParams* group = last->params;
    if (!group) {
      DepthOnlyStates();
    } else {
      if (wholeScene && reflectionValid && group->reflect &&
          std::fabs(lastLevel - last->level) >= kWaterLevelTolerance) {
        // Recorded before the call, so the level counts as done even when the pass finds too
        // little water on screen and returns early.
        lastLevel = last->level;
        RenderPlanarReflection(lastLevel);
      }
      SetWaterShaders(*group, reflectionValid);
      SetWaterTextures(*group, reflectionValid);
    }
    FlushStateRequests();
    ApplyAlphaToCoverage();
    // The noise update and the reflection leave their own targets bound, so the frame's colour and
    // depth surfaces are put back before the draw.
    BindRenderTarget0(g_renderDevice.defaultRenderTarget);
    BindDepthStencilSurface(g_renderDevice.defaultDepthStencil);
    FlushShaderConstants();
    im.begin(gfx::prim::TriangleList, false);
    // The group's quads are drawn; the others keep their order for the next rounds.
    int deferred = -1;
    int kept = 0;
    for (int i = 0; i < list.count(); ++i) {
      const WaterQuad* q = list[i];
      const bool other = q->params != group;
      // Without a planar reflection lastLevel stays at its start value and levels do not split a
      // group; one round then draws all quads of the block.
      const bool otherLevel = group && group->reflect && lastLevel != kNoLevel &&
                              std::fabs(lastLevel - q->level) >= kWaterLevelTolerance;
      if (!other && otherLevel) deferred = kept;
      if (other || otherLevel) {
        // Compacts in place: kept is never above i, so no unread entry is overwritten.
        list[kept++] = q;
        continue;
      }
      AddQuadTriangles(im, *q, group ? q->level : defaultLevel);
    }
    while (list.count() > kept) list.pop();
    if (im.count > im.batchStart) im.flush();
    im.primitive = 0;
    if (deferred >= 0) {
      const WaterQuad* q = list[deferred];
      // Moves the last waiting quad of this block to the end, so the next round goes on with the
      // same block. For [A at 0, B, A at 5], the first round draws A at 5 and leaves [A at 0, B],
      // which becomes [B, A at 0].
      for (int i = deferred; i + 1 < list.count(); ++i) list[i] = list[i + 1];
      list[list.count() - 1] = q;
    }
  }
  // Later passes start from the default states.
  ResetStateRequests();
}
