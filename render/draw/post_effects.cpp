/*
 * Draws the full-screen effects that follow the world: glow, screen overlay, distortion, outlines
 * and the colour matrix. They share one screen-sized target, the screen copy, which each effect
 * fills for itself, so they have to run one after another. Glowing objects, distorting quads and
 * outlined objects are collected first and drawn later in one pass that also empties the
 * collection. Passes set shader constants and request states, flush the states, and then draw a
 * quad through the immediate mode. The rectangle, matrix and packing helpers at the end are free
 * of device calls.
 */
#include "render/draw/post_effects.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/archive/loader.h"
#include "core/math/float_math.h"
#include "core/strings/static_object.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "render/geometry/frustum.h"
#include "render/geometry/helpers.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/textures/shared_textures.h"

namespace gfx = plat::gfx;

namespace {

constexpr int32_t kPixelRowOutline = 25;
constexpr int32_t kPixelRowGlow = 27;
constexpr int32_t kPixelRowDistortion = 38;
constexpr int32_t kVertexRowDistortion = 39;
constexpr int32_t kPixelRowColourMatrix = 40;
constexpr int32_t kPixelRowOverlay = 43;
constexpr int32_t kConstViewProjection = 12;
constexpr int32_t kFilterLinearNoMips = 1;  // SetSamplerFilter preset
constexpr int32_t kOutlineTextureStages = 15;
constexpr uint32_t kColourWriteAlpha = 8;

// The frustum set on the device takes precedence over that of the view. viewProjection chooses in
// the same way, so whoever sets one should set the other, or clipping and projection disagree.
const Frustum& viewFrustum() {
  return g_renderDevice.frustum ? *g_renderDevice.frustum : g_renderView.frustum;
}
const Mat4f& viewProjection() {
  return g_renderDevice.viewProjection ? *g_renderDevice.viewProjection
                                       : g_renderView.viewProjection;
}

// The back buffer and its depth surface as the target again.
void bindDefaultTargets() {
  BindRenderTarget0(g_renderDevice.defaultRenderTarget);
  BindDepthStencilSurface(g_renderDevice.defaultDepthStencil);
}

// A pretransformed quad over the pixel rectangle with texture coordinates (0, 0) .. (1, 1).
void drawScreenQuad(float left, float top, float right, float bottom) {
  GetImmediateMode().drawQuad(left, top, right, bottom, 1, 1, 0, 0);
}

// Holds the result of the horizontal glow pass until the vertical pass has read it.
RenderTarget& halfSizeGlowTarget() {
  static StaticObject<RenderTarget> target;
  return target.get();
}

}  // namespace

// ---- The screen copy -------------------------------------------------------------------

RenderTarget& ScreenCopy() {
  // Shared by the effects here: its contents last just until the next effect binds it or copies
  // into it.
  static StaticObject<RenderTarget> copy;
  return copy.get();
}

gfx::BaseTexture* ScreenCopyTexture() { return ScreenCopy().texture; }

// False means that there is no usable copy, and callers then leave their effect out instead of
// sampling old contents.
bool CopyBackBufferToScreenCopy(gfx::TextureFilter filter) {
  RenderTarget& copy = ScreenCopy();
  copy.create(g_renderDevice.viewportWidth, g_renderDevice.viewportHeight, gfx::fmt::A8R8G8B8,
              false);
  if (!copy.surface || !g_renderDevice.defaultRenderTarget) return false;
  return gfx::succeeded(g_device->StretchRect(g_renderDevice.defaultRenderTarget, nullptr,
                                              copy.surface, nullptr, filter));
}

// ---- Glow --------------------------------------------------------------------------------

Glower& GetGlower() {
  static StaticObject<Glower> glower;
  return glower.get();
}

// The second line rounds 2 * sigma up to a whole number. For a height of 720, sigma is 5.04 and
// the rounded value -21; shifting it right gives -11, so 11 taps before the clamp.
void GlowBlurSize(uint16_t viewportHeight, float& sigma, int32_t& taps) {
  sigma = 0.007f * static_cast<float>(viewportHeight);
  taps = std::clamp(-(FloatRound(-0.5f - 4.0f * sigma) >> 1), 1, kGlowMaxTaps);
}

// Half of a symmetric Gaussian: weight i serves the samples at +i and -i. Sigma 1 with 2 taps
// gives 0.452 and 0.274, and 0.452 + 2 * 0.274 = 1, so the blur keeps the brightness. A sigma of 0
// makes the weights equal.
void GlowWeights(float sigma, int32_t taps, float weights[kGlowMaxTaps]) {
  taps = std::clamp(taps, 1, kGlowMaxTaps);
  const float k = sigma != 0 ? -0.5f / (sigma * sigma) : 0.0f;
  weights[0] = 1;
  float sides = 0;
  for (int32_t i = 1; i < taps; ++i) {
    weights[i] = std::exp(k * static_cast<float>(i * i));
    sides += weights[i];
  }
  const float norm = 2 * sides + 1;
  for (int32_t i = 0; i < taps; ++i) weights[i] /= norm;
  // The caller copies the whole array, so the unused tail must not hold leftovers.
  for (int32_t i = taps; i < kGlowMaxTaps; ++i) weights[i] = 0;
}

// The faces are clipped before they are projected, because points behind the camera would project
// to meaningless places. The result is in projected coordinates, -1 to 1 across the screen with y
// upwards.
void GlowScreenRect(const Aabb& box, const Mat4f& transform, float rect[4]) {
  Vect3f corners[8];
  TransformBoxCorners(box, corners, transform);
  ClipPolygon faces[6];
  BoxFacePolygons(faces, corners);
  const Frustum& frustum = viewFrustum();
  const Mat4f& vp = viewProjection();
  rect[0] = rect[1] = 3.4e38f;
  rect[2] = rect[3] = -3.4e38f;
  bool any = false;
  for (ClipPolygon& face : faces) {
    frustum.clipPolygon(face);
    for (int i = 0; i < face.count; ++i) {
      const Vect3f p = vp.transformPoint(face.points[i]);
      GrowRectByPoint(rect, p.x, p.y);
      any = true;
    }
  }
  // Nothing of the box is in view: the inverted start values become a point at the screen centre,
  // so callers get finite numbers.
  if (!any) rect[0] = rect[1] = rect[2] = rect[3] = 0;
}

// Prepares the screen copy for one glowing object and widens the area that render will process. On
// true the target and the additive blending are set and the caller draws the object; on false it
// must not draw.
bool Glower::addObject(const Aabb& box, const Mat4f& transform) {
  const uint16_t w = g_renderDevice.viewportWidth, h = g_renderDevice.viewportHeight;
  RenderTarget& copy = ScreenCopy();
  copy.bindMultisampled(w, h);
  // Without the screen copy there is nothing to collect the glow in: the back buffer,
  // still bound, is neither cleared nor drawn into in its place.
  const bool multisampled = g_renderDevice.presentParameters.multiSampleType != 0;
  if (!(multisampled ? copy.multisampledSurface : copy.surface)) return false;
  // The first object since the last render starts a new collection. The rectangles start inverted,
  // so the first union replaces them.
  if (composed) {
    GlowBlurSize(h, sigma, taps);
    g_device->Clear(0, nullptr, gfx::clear::Target, 0, 1.0f, 0);
    uvRect[0] = uvRect[1] = 3.4e38f;
    uvRect[2] = uvRect[3] = -3.4e38f;
    intRect[0] = intRect[1] = INT_MAX;
    intRect[2] = intRect[3] = INT_MIN + 1;
    SetRectEmpty16(pixelRect);
    composed = false;
  }
  float screen[4];
  GlowScreenRect(box, transform, screen);
  const float fw = w, fh = h;
  // The blur works at half size, so its reach of taps pixels is twice that many on the screen: 22
  // pixels for 11 taps.
  const float du = 2.0f * static_cast<float>(taps) / fw, dv = 2.0f * static_cast<float>(taps) / fh;
  // y points up in projected space and v points down, so the largest y, screen[3], gives the top
  // edge.
  const float tex[4] = {0.5f * screen[0] + 0.5f - du, 0.5f - 0.5f * screen[3] - dv,
                        0.5f * screen[2] + 0.5f + du, 0.5f - 0.5f * screen[1] + dv};
  const Rect16 whole{0, 0, static_cast<short>(w), static_cast<short>(h)};
  Rect16 pixel = IntersectRect16({TruncToInt16(tex[0] * fw), TruncToInt16(tex[1] * fh),
                                  TruncToInt16(tex[2] * fw), TruncToInt16(tex[3] * fh)},
                                 whole);
  // An empty intersection comes back inverted; the whole screen is processed then.
  if (pixel.x0 > pixel.x1) pixel = whole;  // empty
  // Rounded outwards to half-size pixels: 101 to 205 becomes 50 to 103, which covers 100 to 206.
  const Rect16 half{static_cast<short>(pixel.x0 / 2), static_cast<short>(pixel.y0 / 2),
                    static_cast<short>((pixel.x1 + 1) / 2), static_cast<short>((pixel.y1 + 1) / 2)};
  IntRect blur;
  // The blur reads taps half-size pixels beyond the drawn area, so that margin has to be resolved
  // too, as far as the screen reaches.
  IntersectRects({2 * (half.x0 - taps), 2 * (half.y0 - taps), 2 * (half.x1 + taps),
                  2 * (half.y1 + taps)},
                 blur, {0, 0, w, h});
  // Taken from the rounded half-size rectangle, not from tex, so that the texture coordinates and
  // pixelRect describe exactly the same area.
  const float halfUv[4] = {2.0f * half.x0 / fw, 2.0f * half.y0 / fh, 2.0f * half.x1 / fw,
                           2.0f * half.y1 / fh};
  UnionRect(uvRect, halfUv);
  intRect[0] = std::min(intRect[0], blur.left);
  intRect[1] = std::min(intRect[1], blur.top);
  intRect[2] = std::max(intRect[2], blur.right);
  intRect[3] = std::max(intRect[3], blur.bottom);
  UnionRect16(pixelRect, half);
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  // Overlapping glows add up instead of covering each other.
  SetRenderState(gfx::rs::DestBlend, gfx::val::BlendOne);
  FlushStateRequests();
  return true;
}

// Blurs the collected glow in two passes, horizontal then vertical, and adds it to the back
// buffer. Without an object since the last call it does nothing.
void Glower::render() {
  if (composed) return;
  composed = true;
  const uint16_t w = g_renderDevice.viewportWidth, h = g_renderDevice.viewportHeight;
  const float fw = w, fh = h;
  RenderTarget& copy = ScreenCopy();
  // Resolves just the area that the blur can read.
  const gfx::Rect resolved{intRect[0], intRect[1], intRect[2], intRect[3]};
  gfx::Texture* source = copy.resolve(&resolved);
  BindDepthStencilSurface(nullptr);

  float weights[kGlowMaxTaps];
  GlowWeights(sigma, taps, weights);
  BindNoVertexShader();
  // Variant n serves n + 1 taps. A single tap picks variant 0, which the composite uses as well.
  BindShader(GetShaderVariant(kPixelRowGlow, taps - 1));
  ResetStateRequests();
  SetSamplerFilter(0, kFilterLinearNoMips);
  ImmediateMode& im = GetImmediateMode();
  const float texelU = 1.0f / fw, texelV = 1.0f / fh;
  const float px0 = pixelRect.x0, py0 = pixelRect.y0, px1 = pixelRect.x1, py1 = pixelRect.y1;
  const float t = static_cast<float>(taps);

  // Horizontal: the screen copy into the half-size buffer, taps rows above and below.
  RenderTarget& half = halfSizeGlowTarget();
  half.bind(static_cast<uint16_t>(w / 2), static_cast<uint16_t>(h / 2), gfx::fmt::X8R8G8B8, false);
  g_device->SetTexture(0, source);
  // The distance between samples: two screen texels, which is one pixel of the half-size buffer.
  const float horizontal[4] = {2.0f / fw, 0, 0, 0};
  SetPSFloat4Register(0, horizontal);
  float packed[kGlowMaxTaps + 2] = {};
  std::copy(weights, weights + kGlowMaxTaps, packed);
  // Four weights fit in a register, so the number of registers is rounded up: 11 taps take 14 / 4
  // = 3.
  PSConstF().set(1, (taps + 3) / 4, packed);
  FlushStateRequests();
  // The vertical pass reads this many rows beyond its area. Without the extra rows it would pick
  // up whatever the half-size buffer held there before.
  const float rowsV = 2.0f * t / fh;  // taps rows of the half-size buffer
  im.drawQuad(px0, py0 - t, px1, py1 + t, uvRect[2] + texelU, uvRect[3] + rowsV + texelV,
              uvRect[0] + texelU, uvRect[1] - rowsV + texelV);

  // Vertical: back into the top-left quarter of the screen copy.
  const float vertical[4] = {0, 1.0f / static_cast<float>(h / 2), 0, 0};
  // Register 0 alone changes; the shader, the weights and the states of the horizontal pass stay
  // in use.
  SetPSFloat4Register(0, vertical);
  copy.bind(w, h, gfx::fmt::A8R8G8B8, false);
  g_device->SetTexture(0, half.texture);
  // uvRect fits here unchanged because the half-size buffer spans the whole screen: pixel 50 of w
  // / 2 lies at the same fraction as pixel 100 of w.
  im.drawQuad(px0, py0, px1, py1, uvRect[2], uvRect[3], uvRect[0], uvRect[1]);

  // Composite: added onto the back buffer.
  BindRenderTarget0(g_renderDevice.defaultRenderTarget);
  g_device->SetTexture(0, copy.texture);
  BindShader(GetShaderVariant(kPixelRowGlow, 0));
  // Replaces the first weight, so the single tap is scaled by the intensity.
  SetPSFloat4RegisterScalar(1, intensity);
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  SetRenderState(gfx::rs::SrcBlend, gfx::val::BlendOne);
  SetRenderState(gfx::rs::DestBlend, gfx::val::BlendOne);
  FlushStateRequests();
  // Enlarges the quarter-size picture twofold. The edges are drawn in by one blurred texel, two
  // screen pixels: with px0 = 50, screen pixel 102 starts at texel 51.
  im.drawQuad(2 * px0 + 2, 2 * py0 + 2, 2 * px1 - 2, 2 * py1 - 2, uvRect[2] / 2 - texelU,
              uvRect[3] / 2 - texelV, uvRect[0] / 2 + texelU, uvRect[1] / 2 + texelV);
  BindDepthStencilSurface(g_renderDevice.defaultDepthStencil);
}

// ---- The world's overlay and the distortion --------------------------------------------

bool ScreenOverlay::active() const {
  return textures[0] && textures[1] && textures[0]->loaded() && textures[1]->loaded() &&
         count > 0;
}

ScreenOverlay& screenOverlay() {
  static ScreenOverlay overlay;
  return overlay;
}

// AddDistortingObject fills this queue, PostWorldComposite draws and empties it, and the
// destructor of a quad blanks its entries.
Array<DistortingObjectRenderOp>& DistortionQueue() {
  static StaticObject<Array<DistortingObjectRenderOp>> queue;
  return queue.get();
}

namespace {
// Takes the write when the queue cannot grow. The pass walks the queue alone, so what lands here
// is not drawn.
DistortingObjectRenderOp& distortionSpare() {
  static StaticObject<DistortingObjectRenderOp> spare;  // zeroed again by its reset
  return spare.get();
}
}  // namespace

DistortingObjectRenderOp& NewDistortingObjectRenderOp() {
  Array<DistortingObjectRenderOp>& queue = DistortionQueue();
  if (queue.push(DistortingObjectRenderOp{})) return queue[queue.count() - 1];
  return distortionSpare();
}

// The glow comes first: it uses the screen copy itself, and its result has to be in the back
// buffer when that is copied. The overlay and the distortions then sample this one copy, so none
// of them sees another's result.
void PostWorldComposite(const ScreenOverlay& overlay) {
  GetGlower().render();
  Array<DistortingObjectRenderOp>& queue = DistortionQueue();
  const bool overlayActive = overlay.active();
  if (queue.empty() && !overlayActive) return;
  // The overlay and the distortions draw the screen copy over the back buffer: without
  // one they are left out.
  if (!CopyBackBufferToScreenCopy(gfx::filter::Linear)) {
    // The entries point at objects that may not live until the next frame, so they are dropped
    // even though they were not drawn.
    queue.clear();
    return;
  }
  bindDefaultTargets();
  if (overlayActive) WorldScreenOverlay(overlay);
  for (const DistortingObjectRenderOp& op : queue) {
    // The object is null when its quad was destroyed while queued.
    if (op.object) op.object->render(op.argument, op.flags);
  }
  queue.clear();
}

// rect[0] is the margin on both sides: 0.25 of a width of 1280 gives 320 and 960. rect[1] and
// rect[2] are the top and bottom edges.
Rect16 OverlayPixelRect(const ScreenOverlay& overlay, uint16_t width, uint16_t height) {
  const float fw = width, fh = height;
  return {TruncToInt16(fw * overlay.rect[0]), TruncToInt16(fh * overlay.rect[1]),
          TruncToInt16(fw * (1 - overlay.rect[0])), TruncToInt16(fh * overlay.rect[2])};
}

void WorldScreenOverlay(const ScreenOverlay& overlay) {
  const uint16_t w = g_renderDevice.viewportWidth, h = g_renderDevice.viewportHeight;
  const float fw = w, fh = h;
  const Rect16 r = OverlayPixelRect(overlay, w, h);
  BindNoVertexShader();
  BindShader(GetShaderVariant(kPixelRowOverlay));
  const float k1 = overlay.factors[0], k2 = overlay.factors[1], k3 = overlay.factors[2];
  // Width, height, top and left of the band as fractions of the screen. The quad's own coordinates
  // run from 0 to 1 over the band, so these numbers relate them to the whole screen.
  const float band[4] = {r.x1 / fw - r.x0 / fw, r.y1 / fh - r.y0 / fh, r.y0 / fh, r.x0 / fw};
  const float first[4] = {k1 * fw / fh, k1, k3, 0};
  const float second[4] = {k2 * fh / fw, k2, 0, overlay.count};
  SetPSFloat4Register(0, band);
  SetPSFloat4Register(1, first);
  SetPSFloat4Register(2, second);
  ResetStateRequests();
  SetRenderState(gfx::rs::ZEnable, 0);
  SetRenderState(gfx::rs::ZWriteEnable, 0);
  // From a count of 1 on the overlay is drawn without blending.
  if (overlay.count < 1) SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  for (uint32_t s = 0; s < 3; ++s) SetSamplerFilter(s, kFilterLinearNoMips);
  // Coordinates beyond 0 to 1 repeat the third texture instead of smearing its edge.
  SetSamplerState(2, gfx::samp::AddressU, gfx::val::AddressWrap);
  SetSamplerState(2, gfx::samp::AddressV, gfx::val::AddressWrap);
  g_device->SetTexture(0, ScreenCopyTexture());
  for (uint32_t i = 0; i < 2; ++i) {
    g_device->SetTexture(i + 1, overlay.textures[i] ? overlay.textures[i]->texture : nullptr);
  }
  FlushStateRequests();
  drawScreenQuad(r.x0, r.y0, r.x1, r.y1);
}

DistortingQuad::DistortingQuad() noexcept = default;

DistortingQuad::~DistortingQuad() {
  // A quad that goes while queued leaves the queue, so the pass never reaches it.
  Array<DistortingObjectRenderOp>& queue = DistortionQueue();
  // Entries are blanked rather than removed, and the search goes on after a hit because a quad can
  // be queued more than once.
  for (DistortingObjectRenderOp& op : queue) {
    if (op.object == this) op.object = nullptr;
  }
  SharedTextureRef::clear(normalMap);
}

void DistortingQuad::setTexture(const char* name) {
  // The old texture is released after the new one has been fetched, so setting the same name again
  // does not let it go in between. A null or empty name leaves the quad without a texture.
  SharedTexture* previous = normalMap;
  normalMap = nullptr;
  if (name && *name) {
    TextureFormatDesc desc;
    desc.formatIndex = 6;  // "_la.dds"
    desc.mipmapped = false;
    normalMap = GetSharedTextureByFormat(name, std::move(desc));
  }
  SharedTextureRef::clear(previous);
}

// Turns the quad to the camera: rows 0 to 2 are the camera's axes scaled by size and row 3 is the
// centre. The corners are not touched; AddDistortingObject derives them from this frame, so it has
// to come afterwards.
void DistortingQuad::update(const Vect3f& centre, float size) {
  oriented = true;
  const Mat4f& camera = g_renderView.cameraToWorld;
  const auto axis = [&](int r) { return Vect3f(camera.m[r][0], camera.m[r][1], camera.m[r][2]) * size; };
  RowsFromVectors(frame, axis(0), axis(1), axis(2));
  frame[3][0] = centre.x;
  frame[3][1] = centre.y;
  frame[3][2] = centre.z;
  frame[3][3] = 1.0f;
}

// Maps projected positions to texture coordinates with y flipped, for row vectors: (-1, 1) goes to
// (0, 0) and (1, -1) to (1, 1). The offsets sit in the last row, so they scale with w and survive
// a later division by it.
Mat4f ScreenCopyTextureMapping() {
  Mat4f m;
  m.m[0][0] = 0.5f;
  m.m[1][1] = -0.5f;
  m.m[2][2] = 1;
  m.m[3][0] = 0.5f;
  m.m[3][1] = 0.5f;
  m.m[3][3] = 1;
  return m;
}

// Expects the screen copy to hold the current picture, as PostWorldComposite arranges, and the
// corners to be filled by AddDistortingObject.
void DistortingQuad::render(uintptr_t, uint32_t) {
  // The shift uses the camera's axes and the length of the first row, so it waits for a frame made
  // by update.
  const bool shifted = oriented && forwardShift > 0;
  BindShader(GetShaderVariant(kVertexRowDistortion, shifted, 0));
  BindShader(GetShaderVariant(kPixelRowDistortion, shifted, variant != 1));
  const Mat4f& vp = viewProjection();
  SetVSFloat4ArrayById(kConstViewProjection, &vp.m[0][0], 4);
  SetVSFloat4Register(0, frame[3]);
  const Mat4f toTexture = ScreenCopyTextureMapping();
  Mat4f projected;
  Mat4f::multiply(projected, toTexture, vp);  // the view-projection, then the mapping
  // Transposed, each register holds the four factors of one texture coordinate, which then takes a
  // single dot product with the position.
  const Mat4f projectedT = projected.transpose();
  SetPSFloat4ArrayById(kConstViewProjection, &projectedT.m[0][0], 4);
  // As factor and offset, 2 * scale and -scale take 0 to 1 onto -scale to scale, with 0.5 landing
  // on 0.
  const float params[4] = {strength, 2 * scale, -scale, static_cast<float>(variant)};
  SetPSFloat4Register(0, params);
  if (shifted) {
    const Mat4f& camera = g_renderView.cameraToWorld;
    const float side = std::sqrt(frame[0][0] * frame[0][0] + frame[0][1] * frame[0][1] +
                                 frame[0][2] * frame[0][2]);
    // The shift grows with the quad: a side length of 2 and a forwardShift of 0.5 move it by 1
    // along the negated third camera axis, if that axis has unit length.
    const float k = side * forwardShift;
    const float shift[4] = {-camera.m[2][0] * k, -camera.m[2][1] * k, -camera.m[2][2] * k, 0};
    SetPSFloat4Register(1, shift);
  }
  ResetStateRequests();
  SetRenderState(gfx::rs::ZWriteEnable, 0);
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  if (!depthTested) SetRenderState(gfx::rs::ZEnable, 0);
  for (uint32_t s = 0; s < 2; ++s) SetSamplerFilter(s, kFilterLinearNoMips);
  g_device->SetTexture(0, ScreenCopyTexture());
  g_device->SetTexture(1, normalMap ? normalMap->texture : nullptr);
  FlushStateRequests();
  ImmediateMode& im = GetImmediateMode();
  im.begin(gfx::prim::TriangleStrip, false);
  // In the order in which AddDistortingObject lays out the corners: left top, left bottom, right
  // top, right bottom. Changing one order without the other twists the picture.
  static constexpr float kCornerUv[4][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
  for (int i = 0; i < 4; ++i) {
    im.u = kCornerUv[i][0];
    im.v = kCornerUv[i][1];
    im.addVertices(corners[i][0], corners[i][1], corners[i][2], 1.0f);
  }
  if (im.count > im.batchStart) im.flush();
  im.primitive = 0;
}

// Fixes the corners from the frame as it is now and queues the quad if it is in view. Later
// changes to the frame do not move the corners until the quad is added again.
void AddDistortingObject(DistortingQuad& quad) {
  const float* side = quad.frame[0];
  const float* up = quad.frame[1];
  const float* centre = quad.frame[3];
  Vect3f points[4];
  int i = 0;
  for (int j = 0; j < 2; ++j) {
    for (int k = 0; k < 2; ++k, ++i) {
      const float s = static_cast<float>(2 * j - 1), u = static_cast<float>(1 - 2 * k);
      for (int c = 0; c < 3; ++c) quad.corners[i][c] = centre[c] + s * side[c] + u * up[c];
      points[i] = {quad.corners[i][0], quad.corners[i][1], quad.corners[i][2]};
    }
  }
  // True means that the four points lie outside the view, so the quad is not queued.
  if (viewFrustum().testPoints(points, 4)) return;
  NewDistortingObjectRenderOp() = {0, &quad, 0};
}

// ---- Outlines ----------------------------------------------------------------------------

uint32_t (*g_outlineColourOf)(const RenderOp& op) = nullptr;

AdvancedEdgeDetector& GetAdvancedEdgeDetector() {
  static StaticObject<AdvancedEdgeDetector> detector;
  return detector.get();
}

EdgeDetector& GetEdgeDetector() {
  static StaticObject<EdgeDetector> detector;
  return detector.get();
}

namespace {
void drawOps(const Array<RenderOp>& ops) {
  for (const RenderOp& op : ops) {
    if (op.object) op.object->render(op.argument, op.flags);
  }
}
}  // namespace

// Draws the outlined objects and then the masked ones into the screen copy, and runs the outline
// shader over the result onto the back buffer. Both lists are emptied on every way out, so no
// object pointer is kept for the next frame.
void AdvancedEdgeDetector::render() {
  bool coloured = false;
  for (const RenderOp& op : outlined) {
    // A colour counts when its top 8 bits are not zero: 0x00FFFFFF does not, 0x01000000 does.
    if (g_outlineColourOf && g_outlineColourOf(op) >= 0x1000000u) coloured = true;
  }
  if (outlined.empty() || (masked.empty() && !coloured)) {
    outlined.clear();
    masked.clear();
    return;
  }
  const uint16_t w = g_renderDevice.viewportWidth, h = g_renderDevice.viewportHeight;
  RenderTarget& copy = ScreenCopy();
  copy.bind(w, h, gfx::fmt::A8R8G8B8, false);
  depth.bind(w, h);
  // The outlines are drawn into the screen copy and then over the back buffer: without
  // either target they are left out, and the back buffer is not cleared in its place.
  if (!copy.surface || !depth.surface) {
    bindDefaultTargets();
    outlined.clear();
    masked.clear();
    return;
  }
  g_device->Clear(0, nullptr, gfx::clear::Target | gfx::clear::ZBuffer, 0, 1.0f, 0);
  // Other passes leave the screen copy bound as a texture, and it must not be read while it is the
  // render target.
  for (uint32_t s = 0; s < kOutlineTextureStages; ++s) g_device->SetTexture(s, nullptr);

  // Objects drawn in this pass read the flag; FindWaterAreaForBox, for one, then reports no water.
  g_renderDevice.passFlags = kPassUnlit;
  drawOps(outlined);
  ResetStateRequests();
  SetRenderState(gfx::rs::ColorWriteEnable, kColourWriteAlpha);
  StateSaveRecord saved;
  // Objects reset the state requests before they draw, which would bring back colour writing. As a
  // default, the alpha-only mask survives those resets.
  PushStateDefaults(saved);
  drawOps(masked);
  PopStateDefaults(saved);
  bindDefaultTargets();
  g_renderDevice.passFlags = 0;

  // The pop restores the defaults but leaves the device values alone; this reset and the flush
  // below bring back the normal write mask.
  ResetStateRequests();
  SetRenderState(gfx::rs::ZEnable, 0);
  SetRenderState(gfx::rs::ZWriteEnable, 0);
  FlushStateRequests();
  BindNoVertexShader();
  BindShader(GetShaderVariant(kPixelRowOutline));
  const float texel[4] = {1.0f / w, 0, 1.0f / h, 0};
  SetPSFloat4Register(0, texel);
  SetPSFloat4RegisterScalar(1, 1.0f);
  g_device->SetTexture(0, copy.texture);
  drawScreenQuad(0, 0, w, h);
  outlined.clear();
  masked.clear();
}

// ---- Colour matrix -----------------------------------------------------------------------

ScreenColourMatrix& screenColourMatrix() {
  static ScreenColourMatrix matrix;
  return matrix;
}

// Redraws the picture through the matrix from a copy, because the back buffer cannot be its own
// source.
void ApplyScreenColourMatrix(const float matrix[4][4]) {
  static constexpr float kIdentity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // A matrix close to the identity would change nothing visible, so the pass is skipped, except
  // when alpha to coverage is usable.
  if (MatricesNearlyEqual(matrix, kIdentity) && !IsAlphaToCoverageUsable()) return;
  if (!CopyBackBufferToScreenCopy(gfx::filter::None)) return;  // the picture stays as drawn
  BindRenderTarget0(g_renderDevice.defaultRenderTarget);
  BindDepthStencilSurface(nullptr);
  BindNoVertexShader();
  BindShader(GetShaderVariant(kPixelRowColourMatrix));
  g_device->SetTexture(0, ScreenCopyTexture());
  ResetStateRequests();
  FlushStateRequests();
  // Uploads the first three rows; the fourth does not reach the shader.
  PSConstF().set(0, 3, &matrix[0][0]);
  static constexpr float kUv0[2] = {0, 0}, kUv1[2] = {1, 1};
  DrawImageRect(kUv0, kUv1, 0, 0, static_cast<int16_t>(g_renderDevice.viewportWidth),
                static_cast<int16_t>(g_renderDevice.viewportHeight));
  BindDepthStencilSurface(g_renderDevice.defaultDepthStencil);
}

// Touching each static object here builds it at start-up in this order, not in the middle of a
// frame.
void PostEffectsStaticStartup() {
  GetEdgeDetector();
  GetAdvancedEdgeDetector();
  GetGlower();
  ScreenCopy();
  DistortionQueue();
  halfSizeGlowTarget();
  distortionSpare();
}

// ---- Small operations ----------------------------------------------------------------------

void SetRectEmpty16(Rect16& r) {
  // Inverted extremes, 32767 and -32767: a union with an ordinary rectangle gives that rectangle,
  // and x0 > x1 shows that it is empty.
  r.x0 = r.y0 = 0x7FFF;
  r.x1 = r.y1 = static_cast<int16_t>(0x8001);
}

void UnionRect16(Rect16& r, const Rect16& o) {
  r.x0 = std::min(r.x0, o.x0);
  r.y0 = std::min(r.y0, o.y0);
  r.x1 = std::max(r.x1, o.x1);
  r.y1 = std::max(r.y1, o.y1);
}

// Rectangles that just touch have no area in common and give the empty rectangle: 0 to 10 and 10
// to 20, for instance.
Rect16 IntersectRect16(const Rect16& a, const Rect16& b) {
  Rect16 r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  if (r.x0 >= r.x1 || r.y0 >= r.y1) SetRectEmpty16(r);
  return r;
}

// Edges count here, so rectangles that touch do overlap, unlike in IntersectRect16.
bool RectsOverlap16(const Rect16& a, const Rect16& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// Keeps the low 16 bits, so values out of range wrap instead of saturating: 40000 becomes -25536.
int16_t TruncToInt16(float v) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(FloatToIntTrunc(v))));
}

void GrowRectByPoint(float rect[4], float x, float y) {
  rect[0] = std::min(rect[0], x);
  rect[1] = std::min(rect[1], y);
  rect[2] = std::max(rect[2], x);
  rect[3] = std::max(rect[3], y);
}

// Both corners take part in both the minimum and the maximum, so other must be a real rectangle.
// An inverted empty one would stretch rect to its extremes, unlike in UnionRect16.
void UnionRect(float rect[4], const float other[4]) {
  GrowRectByPoint(rect, other[0], other[1]);
  GrowRectByPoint(rect, other[2], other[3]);
}

bool MatricesNearlyEqual(const float a[4][4], const float b[4][4]) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Written as a negated comparison so that a NaN element counts as a difference.
      if (!(std::fabs(a[r][c] - b[r][c]) < 0.001f)) return false;
    }
  }
  return true;
}

void MakeTranslationMatrix(float out[4][4], const Vect3f& t) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out[r][c] = r == c ? 1.0f : 0.0f;
  }
  // The translation goes into the last row, as row vectors need it.
  out[3][0] = t.x;
  out[3][1] = t.y;
  out[3][2] = t.z;
}

void RowsFromVectors(float out[3][4], const Vect3f& a, const Vect3f& b, const Vect3f& c) {
  const Vect3f* rows[3] = {&a, &b, &c};
  for (int r = 0; r < 3; ++r) {
    out[r][0] = rows[r]->x;
    out[r][1] = rows[r]->y;
    out[r][2] = rows[r]->z;
    out[r][3] = 0;
  }
}

void MakeRotationFirstAxis(float out[3][3], float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  const float m[3][3] = {{1, 0, 0}, {0, c, s}, {0, -s, c}};
  std::memcpy(out, m, sizeof m);
}

// out must not be the same array as a, since elements would be overwritten before they are read.
void Transpose3(const float a[3][3], float out[3][3]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = a[c][r];
  }
}

// e to the x equals 2 to the x / ln 2, and the factor is 1 / ln 2.
float ExpThroughPow2(float x) { return std::exp2(x * 1.44269504f); }

namespace {

using Mat3 = float[3][3];

void multiply3(const Mat3& a, const Mat3& b, Mat3& out) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
  }
}

// R, which turns the grey axis onto the third axis, and its transpose.
struct GreyAxisFrame {
  Mat3 r;
  Mat3 rt;
  GreyAxisFrame() {
    // 35.26 and -45 degrees. Applied to the column (1, 1, 1), B gives (1, 0, 1.414) and A then
    // gives (0, 0, 1.732), so grey lies on the third axis.
    const float a = 0.6154797f, b = -0.7853982f;
    const Mat3 A = {{std::cos(a), 0, -std::sin(a)}, {0, 1, 0}, {std::sin(a), 0, std::cos(a)}};
    Mat3 B;
    MakeRotationFirstAxis(B, b);
    multiply3(A, B, r);
    Transpose3(r, rt);
  }
};

}  // namespace

// Turns grey onto the third axis, rotates around it by x half turns and turns back, so grey tones
// stay as they are. x = 0 gives the identity, and 2/3 is a turn of 120 degrees, which passes the
// three channels round.
void MakeHueRotationMatrix(float out[4][4], float x) {
  static const GreyAxisFrame frame;  // computed once; plain data, no start-up order
  const float t = x * 3.1415927f;
  const Mat3 Z = {{std::cos(t), std::sin(t), 0}, {-std::sin(t), std::cos(t), 0}, {0, 0, 1}};
  Mat3 rtz, m, mt;
  multiply3(frame.rt, Z, rtz);
  multiply3(rtz, frame.r, m);
  Transpose3(m, mt);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out[r][c] = (r < 3 && c < 3) ? mt[r][c] : (r == c ? 1.0f : 0.0f);
  }
}

// Packs a normal into two shorts: x in the first, y in the size of the second and the side of z in
// its sign. y from -1 to 1 becomes 1 to 32766, so the second value is not zero and can carry the
// sign. (0, 0, -1) gives 0 and -16384.
void PackNormalShort2(const float normal[3], int16_t out[2]) {
  const float x0 = normal[0], y0 = normal[1], z0 = normal[2];
  const float s = FloatRsqrt(x0 * x0 + y0 * y0 + z0 * z0);
  const float x = x0 * s, y = y0 * s, z = z0 * s;
  int32_t s0 = FloatToIntTrunc(x * 32767.0f);
  int32_t s1 = FloatToIntTrunc(y * 32767.0f) / 2 + 0x3FFF + (y < 0 ? 1 : 0);
  // A y this close to zero takes the exact middle value, and x moves one step towards zero, 32767
  // to 32766.
  if (std::fabs(y) < 0.001f) {
    s1 = 0x4000;
    s0 += s0 > 0 ? -1 : (s0 < 0 ? 1 : 0);
  }
  if (z < 0) s1 = -s1;
  out[0] = static_cast<int16_t>(s0);
  out[1] = static_cast<int16_t>(s1);
}

VisibleWater& visibleWater() {
  static VisibleWater water;
  return water;
}

// Without a registered callback the caller gets a default WaterSurface.
WaterSurface DescribeWater(const WaterQuad& area) {
  const VisibleWater& water = visibleWater();
  return water.surface ? water.surface(area) : WaterSurface{};
}

const WaterQuad* FindWaterAreaForBox(const float box[4]) {
  if (g_renderDevice.passFlags & (kPassImmediate | kPassUnlit | kPassShadowMap)) return nullptr;
  const VisibleWater& water = visibleWater();
  for (int32_t i = 0; i < water.count; ++i) {
    const VisibleWaterQuad& q = water.quads[i];
    if (q.rect[0] <= box[2] && box[0] <= q.rect[2] && q.rect[1] <= box[3] && box[1] <= q.rect[3]) {
      // The first area that touches the box decides: if its flags are zero the answer is null,
      // without a look at later areas or at locationWater.
      return q.flags ? q.quad : nullptr;
    }
  }
  return water.locationWater;
}
