#include "world/scene/shadows.h"

#include <algorithm>
#include <cmath>

#include <utility>

#include "core/strings/static_object.h"
#include "core/util/messages.h"
#include "platform/gfx/states.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "render/draw/render_queue.h"
#include "render/mesh/lighting.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "world/scene/world.h"

namespace gfx = plat::gfx;

Shadows& GetShadows() {
  static StaticObject<Shadows> shadows;
  return shadows.get();
}

namespace {

constexpr uint32_t kBlendOpMin = 4;
constexpr uint32_t kFilterNone = 0, kFilterLinear = 2;
constexpr float kEmptyRect[4] = {3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f};

// The matrix that applies first, then second.
Mat4f Then(const Mat4f& first, const Mat4f& second) {
  Mat4f out;
  Mat4f::multiply(out, second, first);
  return out;
}

Mat4f Identity() {
  Mat4f m;
  m.setUniform(1);
  return m;
}

float Snap(float v, float step) { return std::nearbyint(v / step) * step; }

// The camera frustum's corners, clip depth 0 to 1.
void CameraCorners(Vect3f out[8]) {
  const Mat4f& inverse = g_renderView.inverseViewProjection;
  for (int i = 0; i < 8; ++i) {
    out[i] = inverse.transformPoint(Vect3f(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : 0.0f));
  }
}

// The x-y bounds (min x, min y, max x, max y) of the corners through m, intersected with
// [-limit, limit]^2; the empty rectangle when they miss it. zmin: the smallest depth.
void LightSpaceRect(const Vect3f corners[8], const Mat4f& m, float limit, float rect[4], float* zmin) {
  float r[4] = {kEmptyRect[0], kEmptyRect[1], kEmptyRect[2], kEmptyRect[3]};
  float z = kShadowRangeEmptyMin;
  for (int i = 0; i < 8; ++i) {
    const Vect3f p = m.transformPoint(corners[i]);
    r[0] = std::min(r[0], p.x);
    r[1] = std::min(r[1], p.y);
    r[2] = std::max(r[2], p.x);
    r[3] = std::max(r[3], p.y);
    z = std::min(z, p.z);
  }
  r[0] = std::max(r[0], -limit);
  r[1] = std::max(r[1], -limit);
  r[2] = std::min(r[2], limit);
  r[3] = std::min(r[3], limit);
  if (r[0] > r[2] || r[1] > r[3]) std::copy(kEmptyRect, kEmptyRect + 4, r);
  std::copy(r, r + 4, rect);
  if (zmin) *zmin = z;
}

bool RectEmpty(const float r[4]) { return r[0] > r[2] || r[1] > r[3]; }

bool PixelsEmpty(const int32_t r[4]) { return r[2] <= r[0] || r[3] <= r[1]; }

// 64-bit FNV-1a over the bytes of each value mixed in.
struct SceneHash {
  uint64_t value = 14695981039346656037ull;
  template <class T>
  void mix(const T& v) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v);
    for (size_t i = 0; i < sizeof(T); ++i) value = (value ^ b[i]) * 1099511628211ull;
  }
};

// What shapes the map besides the moving casters: the casters' matrix (the light, the
// window and the depth range), the camera and the focus (what the casters draw and how
// finely depends on them), the targets and the blur, and the operations in their order.
// Never 0, which stands for no scene.
uint64_t SceneKeyOf(const Shadows& s, uint64_t blurKey) {
  SceneHash h;
  h.mix(s.casterMatrix.m);
  h.mix(g_renderView.viewProjection.m);
  h.mix(s.focus);
  h.mix(s.depthFactor);
  h.mix(blurKey);
  const Array<RenderOp>& ops = RenderOps();
  for (int i = 0; i < ops.count(); ++i) {
    const RenderOp& op = ops[i];
    h.mix(op.kind);
    h.mix(op.argument);
    h.mix(op.object);
    h.mix(op.flags);
  }
  return h.value ? h.value : 1;
}

// The half-size pixels (left, top, right, bottom) whose blur may read a map texel the
// casters' light-space bounds reach, through the first pass (its lookups reach at most
// five texels of the map to each side, half-size pixels of two) and, for the second,
// the rows it reads around (one of the first pass's rows to each side), with a margin
// for the rasterising of the casters and the bilinear neighbours of each lookup; within
// width x height. Empty (right <= left) without casters.
constexpr int32_t kFirstPassReach = 8, kSecondPassReach = 4;
// The map's own pixels the casters may draw: the margin of their rasterising.
constexpr int32_t kMapReach = 2;
void CasterPixels(const float light[4], int32_t width, int32_t height, int32_t reach, int32_t out[4]) {
  std::fill(out, out + 4, 0);
  if (RectEmpty(light)) return;
  // Map texture coordinates u = (x + 1) / 2, v = (1 - y) / 2, held to just outside the
  // target before they become integers (a NaN to the side that takes in more).
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const auto low = [](float v, float size) { return v >= -1.0f ? std::min(v, size + 1.0f) : -1.0f; };
  const auto high = [](float v, float size) { return v <= size + 1.0f ? std::max(v, -1.0f) : size + 1.0f; };
  const float l = low((light[0] + 1.0f) * 0.5f * w, w), r = high((light[2] + 1.0f) * 0.5f * w, w);
  const float t = low((1.0f - light[3]) * 0.5f * h, h), b = high((1.0f - light[1]) * 0.5f * h, h);
  out[0] = std::max(static_cast<int32_t>(std::floor(l)) - reach, 0);
  out[1] = std::max(static_cast<int32_t>(std::floor(t)) - reach, 0);
  out[2] = std::min(static_cast<int32_t>(std::ceil(r)) + reach, width);
  out[3] = std::min(static_cast<int32_t>(std::ceil(b)) + reach, height);
  if (out[2] <= out[0] || out[3] <= out[1]) std::fill(out, out + 4, 0);
}

// The rectangle holding both (either may be empty); `into` becomes `now`, the union is
// returned in `both`.
void Union(const int32_t now[4], int32_t into[4], int32_t both[4]) {
  const bool emptyNow = now[2] <= now[0] || now[3] <= now[1];
  const bool emptyInto = into[2] <= into[0] || into[3] <= into[1];
  if (emptyNow || emptyInto) {
    std::copy(emptyNow ? into : now, (emptyNow ? into : now) + 4, both);
  } else {
    both[0] = std::min(now[0], into[0]);
    both[1] = std::min(now[1], into[1]);
    both[2] = std::max(now[2], into[2]);
    both[3] = std::max(now[3], into[3]);
  }
  std::copy(now, now + 4, into);
}

// Draws the blur quad within the rectangle (the whole target when `whole`); nothing when
// it is empty.
void BlurQuad(ImmediateMode& im, uint16_t w, uint16_t h, const int32_t rect[4], bool whole, float u1, float v1,
              float u0, float v0) {
  if (!whole && (rect[2] <= rect[0] || rect[3] <= rect[1])) return;
  SetRenderState(gfx::rs::ScissorTestEnable, whole ? 0 : 1);
  FlushStateRequests();
  if (!whole) {
    const gfx::Rect r{rect[0], rect[1], rect[2], rect[3]};
    g_device->SetScissorRect(&r);
  }
  im.drawQuad(0, 0, w, h, u1, v1, u0, v0);
  SetRenderState(gfx::rs::ScissorTestEnable, 0);
  FlushStateRequests();
}

template <class Take>
void ExecuteOps(const Take& take) {
  const Array<RenderOp>& ops = RenderOps();
  for (int i = 0; i < ops.count(); ++i) {
    const RenderOp& op = ops[i];
    if (take(op)) op.object->render(op.argument, op.flags);
  }
}

void SwapTarget(RenderTarget& a, RenderTarget& b) noexcept {
  std::swap(a.texture, b.texture);
  std::swap(a.multisampledSurface, b.multisampledSurface);
  std::swap(a.surface, b.surface);
  std::swap(a.format, b.format);
  std::swap(a.width, b.width);
  std::swap(a.height, b.height);
}

}  // namespace

void Shadows::swap(Shadows& o) noexcept {
  std::swap(lightFrustum, o.lightFrustum);
  std::swap(lightMatrix, o.lightMatrix);
  std::swap(casterMatrix, o.casterMatrix);
  std::swap(textureMatrix, o.textureMatrix);
  std::swap(rangeMin, o.rangeMin);
  std::swap(rangeMax, o.rangeMax);
  SwapTarget(map, o.map);
  SwapTarget(blurA, o.blurA);
  SwapTarget(blurB, o.blurB);
  std::swap(depth.surface, o.depth.surface);
  std::swap(depth.format, o.depth.format);
  std::swap(depth.width, o.depth.width);
  std::swap(depth.height, o.depth.height);
  std::swap(mapFormat, o.mapFormat);
  std::swap(focus, o.focus);
  std::swap(extent, o.extent);
  std::swap(width, o.width);
  std::swap(height, o.height);
  std::swap(selfShadowing, o.selfShadowing);
  std::swap(strength, o.strength);
  std::swap(depthFactor, o.depthFactor);
  std::swap(sharpness, o.sharpness);
  std::swap(casterRect, o.casterRect);
  std::swap(blurRectB, o.blurRectB);
  std::swap(blurRectA, o.blurRectA);
  std::swap(blurKey, o.blurKey);
  std::swap(mapRect, o.mapRect);
  std::swap(movingRect, o.movingRect);
  std::swap(lastMovingRect, o.lastMovingRect);
  std::swap(sceneKey, o.sceneKey);
  std::swap(staticCasters, o.staticCasters);
}

void Shadows::fit() {
  // A direction snapped to 1/1024 and a window snapped to whole texels keep the map from
  // shimmering while the camera moves.
  Vect3f dir = sceneLighting().direction.normalize();
  dir = Vect3f(Snap(dir.x, 1.0f / 1024), Snap(dir.y, 1.0f / 1024), Snap(dir.z, 1.0f / 1024)).normalize();
  const Vect3f up(0, 0, 1);
  Mat4f view;
  view.lookAt(dir.negate(), up, focus);

  Vect3f corners[8];
  CameraCorners(corners);
  const float j = 0.9f * extent;
  float rect[4];
  LightSpaceRect(corners, view, j, rect, nullptr);
  Vect3f eye = focus;
  if (!RectEmpty(rect)) {
    // Slide the window until the visible part touches its low edge, or else its high one.
    for (int i = 0; i < 2; ++i) {
      const Vect3f axis(view.m[0][i], view.m[1][i], view.m[2][i]);
      const float lo = rect[i], hi = rect[i + 2];
      if (lo > -j + 0.001f) {
        eye += axis * (lo + j);
      } else if (hi < j - 0.001f) {
        eye -= axis * (j - hi);
      }
    }
  }
  view.lookAt(dir.negate(), up, eye);
  view.m[3][0] = Snap(view.m[3][0], 2.0f * extent / static_cast<float>(width / 2));
  view.m[3][1] = Snap(view.m[3][1], 2.0f * extent / static_cast<float>(height / 2));
  Mat4f scale = Identity();
  scale.m[0][0] = scale.m[1][1] = 1.0f / extent;
  lightMatrix = Then(view, scale);

  float zmin = 0;
  LightSpaceRect(corners, lightMatrix, 1.0f, rect, &zmin);
  if (!RectEmpty(rect)) {
    // The visible rectangle onto [-1, 1]^2, depths zmin .. zmin + 1000 onto 1 .. 0.
    Mat4f box = Identity();
    box.m[0][0] = 2.0f / (rect[2] - rect[0]);
    box.m[3][0] = -(rect[0] + rect[2]) / (rect[2] - rect[0]);
    box.m[1][1] = 2.0f / (rect[3] - rect[1]);
    box.m[3][1] = -(rect[1] + rect[3]) / (rect[3] - rect[1]);
    box.m[2][2] = -1.0f / 1000;
    box.m[3][2] = (zmin + 1000) / 1000;
    const Mat4f cull = Then(lightMatrix, box);
    Mat4f inverse;
    Mat4f::inverse(cull, inverse);
    Frustum::fromMatrix(cull, lightFrustum, inverse);
  }
  resetRange();
}

void Shadows::begin() {
  g_device->SetTexture(kShadowSampler, nullptr);
  width = static_cast<int16_t>(width & ~1);
  height = static_cast<int16_t>(height & ~1);
  const uint16_t w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height);
  const bool freshMap = map.bind(w, h, selfShadowing ? mapFormat : gfx::fmt::R5G6B5, false);
  const bool freshDepth = depth.bind(w, h);
  // The depth surface is D16: it has no stencil to clear. A new target is cleared whole
  // here; otherwise render clears what the last frame's casters drew, once it knows
  // whether the scene is the last frame's.
  if (freshMap || freshDepth || blurKey == 0) {
    g_device->Clear(0, nullptr, gfx::clear::Target | gfx::clear::ZBuffer, 0xFFFFFFFFu, 1.0f, 0);
    std::fill(mapRect, mapRect + 4, 0);
    sceneKey = 0;
  }
  g_renderDevice.passFlags = kPassShadowMap | kPassUnlit;
  fit();
  g_renderDevice.frustum = &lightFrustum;
  g_worldCullFrustum = &lightFrustum;
  RenderOps().clear();
}

void Shadows::render() {
  // The caster depth range: depth 0 at the largest light-space depth, 1 at the smallest.
  if (finishRange()) {
    // A range of no length (casters flat across the light) would divide by zero: it
    // takes the length of the empty frame's range.
    if (rangeMax - rangeMin <= 0) rangeMin = rangeMax - 0.01f;
    Mat4f toRange = Identity();
    toRange.m[2][2] = 1.0f / (rangeMin - rangeMax);
    toRange.m[3][2] = -rangeMax * toRange.m[2][2];
    casterMatrix = Then(lightMatrix, toRange);
    Mat4f toTexture = Identity();
    toTexture.m[0][0] = 0.5f;
    toTexture.m[1][1] = -0.5f;
    toTexture.m[3][0] = 0.5f;  // (x + 1) * 0.5
    toTexture.m[3][1] = 0.5f;  // (y - 1) * -0.5
    textureMatrix = Then(casterMatrix, toTexture);
    lightMatrix = textureMatrix;
  }
  const float range = rangeMax - rangeMin;
  g_renderDevice.viewProjection = &casterMatrix;

  const ShadowBlur blur = ComputeShadowBlur(width, height, selfShadowing);
  const uint16_t hw = static_cast<uint16_t>(width / 2), hh = static_cast<uint16_t>(height / 2);
  const uint64_t key = 1u + (static_cast<uint64_t>(blur.taps) | (selfShadowing ? 8u : 0u) |
                             (static_cast<uint64_t>(map.format) & 0xFFFFu) << 4 | static_cast<uint64_t>(hw) << 20 |
                             static_cast<uint64_t>(hh) << 40);

  // The scene as in the last frame: only where the moving casters are or were can the
  // map change (sceneKey).
  const uint64_t scene = SceneKeyOf(*this, key);
  const bool sameScene = scene == sceneKey && blurKey == key;
  sceneKey = scene;
  float moved[4];
  for (int i = 0; i < 2; ++i) {
    moved[i] = std::min(movingRect[i], lastMovingRect[i]);
    moved[i + 2] = std::max(movingRect[i + 2], lastMovingRect[i + 2]);
  }
  if (RectEmpty(movingRect)) std::copy(lastMovingRect, lastMovingRect + 4, moved);
  if (RectEmpty(lastMovingRect)) std::copy(movingRect, movingRect + 4, moved);
  std::copy(movingRect, movingRect + 4, lastMovingRect);
  int32_t redraw[4];  // the map's pixels cleared and drawn again
  if (sameScene) {
    // Whole rows, in pairs from an even row: the device interpolates a triangle's depth
    // from the first drawn pixel of each row and shades pixels in squares of two rows,
    // so a region cut at its sides, or between the rows of a pair, would give what
    // crosses its edge values a rounding apart from the whole pass; pairs of rows are
    // drawn alike whichever pairs are drawn with them.
    CasterPixels(moved, width, height, kMapReach, redraw);
    if (!PixelsEmpty(redraw)) {
      redraw[0] = 0;
      redraw[1] &= ~1;
      redraw[2] = width;
      redraw[3] = std::min<int32_t>(height, (redraw[3] + 1) & ~1);
    }
  } else {
    std::copy(mapRect, mapRect + 4, redraw);
  }
  if (!PixelsEmpty(redraw)) {
    const gfx::Rect r{redraw[0], redraw[1], redraw[2], redraw[3]};
    g_device->Clear(1, &r, gfx::clear::Target | gfx::clear::ZBuffer, 0xFFFFFFFFu, 1.0f, 0);
  }
  if (!sameScene) {
    redraw[0] = redraw[1] = 0;
    redraw[2] = width;
    redraw[3] = height;
  }

  // The casters, within the scissor rectangle of the pixels drawn again: it is a
  // default of the state requests while they draw, so their own resets keep it.
  if (!PixelsEmpty(redraw)) {
    ResetStateRequests();
    SetRenderState(gfx::rs::ScissorTestEnable, 1);
    StateSaveRecord scissored;
    PushStateDefaults(scissored);
    FlushStateRequests();
    const gfx::Rect r{redraw[0], redraw[1], redraw[2], redraw[3]};
    g_device->SetScissorRect(&r);
    // The static casters whose pixels lie outside the pixels drawn again (sorted by
    // object, to be looked up by each operation's).
    std::vector<const RenderObject*> outside;
    if (sameScene) {
      for (const StaticCaster& c : staticCasters) {
        int32_t p[4];
        CasterPixels(c.rect, width, height, kMapReach, p);
        if (PixelsEmpty(p) || p[2] <= redraw[0] || p[0] >= redraw[2] || p[3] <= redraw[1] || p[1] >= redraw[3]) {
          outside.push_back(c.object);
        }
      }
      std::sort(outside.begin(), outside.end());
    }
    const auto drawn = [&outside](const RenderOp& op) {
      return outside.empty() || !std::binary_search(outside.begin(), outside.end(), op.object);
    };
    if (selfShadowing) {
      ExecuteOps(drawn);
    } else {
      // Static objects write depth only; everything else keeps the lowest value it draws.
      SetRenderState(gfx::rs::ColorWriteEnable, 0);
      FlushStateRequests();
      ExecuteOps([&drawn](const RenderOp& op) { return op.kind == 1 && drawn(op); });
      SetRenderState(gfx::rs::ColorWriteEnable, 0xF);
      SetRenderState(gfx::rs::ZWriteEnable, 0);
      SetRenderState(gfx::rs::AlphaBlendEnable, 1);
      SetRenderState(gfx::rs::BlendOp, kBlendOpMin);
      FlushStateRequests();
      ExecuteOps([&drawn](const RenderOp& op) { return op.kind != 1 && drawn(op); });
    }
    PopStateDefaults(scissored);
    SetRenderState(gfx::rs::ScissorTestEnable, 0);
    FlushStateRequests();
  }

  // The blur: two passes at half size.
  const float strengthUsed = selfShadowing ? strength : strength * 1.3f;
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  const gfx::Format blurFormat = selfShadowing ? mapFormat : gfx::fmt::X8R8G8B8;
  SetSamplerState(0, gfx::samp::MinFilter, kFilterLinear);
  SetSamplerState(0, gfx::samp::MagFilter, kFilterLinear);
  SetSamplerState(0, gfx::samp::MipFilter, kFilterNone);
  SetSamplerState(0, gfx::samp::MaxAnisotropy, 1);
  FlushStateRequests();
  BindNoVertexShader();
  BindShader(GetShaderVariant(kShadowBlurRow, blur.taps - 1, selfShadowing ? 1 : 0, 0));
  const float texel[4] = {1.0f / fw, 0, 0, 0};
  SetPSFloat4Register(0, texel);
  const float e = range * depthFactor;
  const float scales[4] = {e, 1.0f / e, 0, 0};
  SetPSFloat4Register(1, scales);
  float weights[8] = {};
  std::copy(blur.weights, blur.weights + blur.taps, weights);
  PSConstF().set(2, (blur.taps + 3) / 4, weights);
  ImmediateMode& im = GetImmediateMode();
  im.colour = 0xFFFFFFFFu;

  // The regions the passes draw this frame (see blurRectB), or the whole targets; with
  // the last frame's scene, only what reads the pixels drawn again.
  int32_t nowB[4], nowA[4], drawB[4], drawA[4];
  CasterPixels(casterRect, hw, hh, kFirstPassReach, nowB);
  CasterPixels(casterRect, hw, hh, kFirstPassReach + kSecondPassReach, nowA);
  Union(nowB, blurRectB, drawB);
  Union(nowA, blurRectA, drawA);
  if (sameScene) {
    CasterPixels(moved, hw, hh, kFirstPassReach, drawB);
    CasterPixels(moved, hw, hh, kFirstPassReach + kSecondPassReach, drawA);
  }

  g_device->SetTexture(0, map.texture);
  BindDepthStencilSurface(nullptr);
  const bool freshB = blurB.bind(hw, hh, blurFormat, false);
  const bool wholeB = freshB || blurKey != key;
  BlurQuad(im, hw, hh, drawB, wholeB, 1.0f + 1.0f / fw, 1.0f + 1.0f / fh, 1.0f / fw, 1.0f / fh);

  BindShader(GetShaderVariant(kShadowBlurRow, blur.taps - 1, selfShadowing ? 1 : 0, selfShadowing ? 2 : 1));
  const float rows[4] = {0, 0.5f / fh, 0, 0};
  SetPSFloat4Register(0, rows);
  g_device->SetTexture(0, blurB.texture);
  const bool freshA = blurA.bind(hw, hh, blurFormat, false);
  BlurQuad(im, hw, hh, drawA, wholeB || freshA, 1, 1, 0, 0);
  blurKey = key;  // both targets hold this frame's blur everywhere now
  CasterPixels(casterRect, width, height, kMapReach, mapRect);

  // The camera again; the receivers' map and registers.
  g_renderDevice.passFlags = 0;
  g_renderDevice.viewProjection = &g_renderView.viewProjection;
  g_renderDevice.frustum = &g_renderView.frustum;
  g_worldCullFrustum = &g_renderView.frustum;
  g_device->SetTexture(kShadowSampler, blurA.texture);
  const float scale = range * depthFactor * sharpness;
  Mat4f depthScale = Identity();
  depthScale.m[2][2] = scale;
  depthScale.m[3][2] = ShadowDepthOffset(mapFormat);  // scaled first, then offset
  const Mat4f shadow = Then(textureMatrix, depthScale);
  const float s4[4] = {strengthUsed, strengthUsed, strengthUsed, strengthUsed};
  SetVSFloat4Register(kShadowStrengthRegisterVS, s4);
  for (int c = 0; c < 3; ++c) {
    const float column[4] = {shadow.m[0][c], shadow.m[1][c], shadow.m[2][c], shadow.m[3][c]};
    SetVSFloat4Register(kShadowMatrixRegisterVS + c, column);
  }
  const float params[4] = {strengthUsed, 1.0f - strengthUsed, scale, sharpness};
  SetPSFloat4Register(kShadowParamsRegisterPS, params);
}

void Shadows::addCasterPoints(const Vect3f points[8]) {
  float rect[4];
  addCaster(points, true, rect);
}

void Shadows::addCasterBox(const Aabb& box, const RenderObject* object) {
  Vect3f corners[8];
  Aabb::corners(corners, box);
  StaticCaster caster{object, {}};
  addCaster(corners, false, caster.rect);
  if (object && (g_renderDevice.passFlags & kPassShadowMap)) staticCasters.push_back(caster);
}

void Shadows::addMovingCasterBox(const Aabb& box) {
  Vect3f corners[8];
  Aabb::corners(corners, box);
  float rect[4];
  addCaster(corners, true, rect);
}

void Shadows::addCaster(const Vect3f points[8], bool moving, float rect[4]) {
  std::copy(kEmptyRect, kEmptyRect + 4, rect);
  if (!(g_renderDevice.passFlags & kPassShadowMap)) return;
  for (int i = 0; i < 8; ++i) {
    Vec4f p;
    Mat4f::transformVec4(p, lightMatrix, ToVec4(points[i], 1));
    rangeMin = std::min(rangeMin, p.z);
    rangeMax = std::max(rangeMax, p.z);
    rect[0] = std::min(rect[0], p.x);
    rect[1] = std::min(rect[1], p.y);
    rect[2] = std::max(rect[2], p.x);
    rect[3] = std::max(rect[3], p.y);
  }
  for (int i = 0; i < 2; ++i) {
    casterRect[i] = std::min(casterRect[i], rect[i]);
    casterRect[i + 2] = std::max(casterRect[i + 2], rect[i + 2]);
    if (moving) {
      movingRect[i] = std::min(movingRect[i], rect[i]);
      movingRect[i + 2] = std::max(movingRect[i + 2], rect[i + 2]);
    }
  }
}

bool Shadows::finishRange() {
  if (rangeMin > rangeMax) {
    rangeMin = 0;
    rangeMax = 0.01f;
    return false;
  }
  return true;
}

void ShadowMapFormat::choose(Shadows& shadows) {
  static constexpr gfx::Format kFormats[] = {gfx::fmt::R32F,    gfx::fmt::G16R16,
                                             gfx::fmt::A16B16G16R16, gfx::fmt::R16F,
                                             gfx::fmt::G16R16F, gfx::fmt::A16B16G16R16F,
                                             gfx::fmt::A8R8G8B8};
  shadows.mapFormat = ChooseSupportedFormat(kFormats, std::size(kFormats), kShadowMapUsage);
  if (shadows.mapFormat == gfx::fmt::Unknown) ErrorMessage("Can't choose shadow map format");
}

ShadowBlur ComputeShadowBlur(int32_t width, int32_t height, bool selfShadowing) {
  ShadowBlur blur;
  blur.d = static_cast<float>(std::max(width, height)) * 0.0018310547f;
  if (!selfShadowing) blur.d *= 0.5f;
  // ceil(1.5 d) within 1 .. 5, through the nearest integer (ties to even) of -0.5 - 3d.
  const int32_t e = static_cast<int32_t>(std::nearbyint(-0.5f - 3.0f * blur.d));
  blur.taps = e >= 0 ? 1 : e < -10 ? 5 : -(e >> 1);
  float sum = 0;
  for (int32_t i = 1; i < blur.taps; ++i) {
    blur.weights[i] = std::exp(-static_cast<float>(i * i) / (2.0f * blur.d * blur.d));
    sum += blur.weights[i];
  }
  const float norm = 1.0f + 2.0f * sum;
  for (int32_t i = 0; i < blur.taps; ++i) blur.weights[i] /= norm;
  return blur;
}

bool ShadowsUsable(uint32_t renderFeatures, const Shadows& shadows) {
  return (renderFeatures & 0x1) && !(shadows.selfShadowing && shadows.mapFormat == gfx::fmt::Unknown);
}
