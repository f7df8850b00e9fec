/*
 * Takes an emitter through two separate passes. The queueing pass walks the emitter and its
 * children, bounds the visible particles in the emitter's frame, culls them and leaves the bounds
 * on the emitter; the render pass later reads those bounds for the fog and the vertex stream.
 * Rendering picks shader variants from the description's switches, uploads constants and then
 * writes points, quads or a ribbon. Particle positions stay in the emitter's frame throughout, so
 * view axes, planes and depth rows are brought into that frame before they are uploaded. The same
 * switches choose both the shaders and the vertex layout, so the two must change together.
 */
#include "effects/draw/emitter_drawing.h"

#include <cfloat>
#include <vector>

#include "core/archive/loader.h"
#include "effects/draw/particle_vertices.h"
#include "effects/draw/vertex_stream.h"
#include "models/ground/ground_height.h"
#include "models/instance/model_instance.h"
#include "platform/gfx/states.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/post_effects.h"
#include "render/draw/render_queue.h"
#include "render/geometry/bounds.h"
#include "render/mesh/lighting.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"

namespace gfx = plat::gfx;
namespace rs = plat::gfx::rs;
namespace samp = plat::gfx::samp;
namespace val = plat::gfx::val;

namespace {

// The anisotropic filter preset of the particle texture.
constexpr int32_t kParticleFilterPreset = 3;

// A frustum set on the device overrides the one of the render view; the view-projection below
// follows the same rule, each through its own pointer.
const Frustum& currentFrustum() {
  return g_renderDevice.frustum ? *g_renderDevice.frustum : g_renderView.frustum;
}
const Mat4f& currentViewProjection() {
  return g_renderDevice.viewProjection ? *g_renderDevice.viewProjection : g_renderView.viewProjection;
}

// The transform by first, then by then.
Mat4f product(const Mat4f& first, const Mat4f& then) {
  Mat4f out;
  // multiply takes the transform applied last as its first argument, so the order is swapped here.
  // Callers can then read product from left to right.
  Mat4f::multiply(out, then, first);
  return out;
}

Vect3f row3(const Mat4f& m, int i) { return {m.m[i][0], m.m[i][1], m.m[i][2]}; }
// With row vectors, the dot product of column j and (x, y, z, 1) is component j of the transformed
// point. This lets one vector constant yield a single coordinate such as depth or height.
Vec4f column(const Mat4f& m, int j) { return {m.m[0][j], m.m[1][j], m.m[2][j], m.m[3][j]}; }

void setVS(int32_t constant, const Vec4f& v) {
  const float f[4] = {v.x, v.y, v.z, v.w};
  SetVSFloat4(constant, f);
}
void setPS(int32_t constant, const Vec4f& v) {
  const float f[4] = {v.x, v.y, v.z, v.w};
  SetPSFloat4(constant, f);
}

// A missing texture does not count as loading, so an emitter without one is not held back.
bool textureLoading(const SharedRef<SharedTexture>& t) { return t && !t->loaded(); }

// Two or more keys count as turning whatever their values are; a single key counts only when it is
// not 0, and an empty curve does not.
bool curveTurns(const CurveDataBase<float>& c) {
  return c.keys.size() >= 2 || (!c.keys.empty() && c.keys.front().value != 0);
}

// The visible particles' box in the emitter's frame; false when there is none.
bool particleBounds(const Emitter& e, Aabb& box) {
  // Starts inside out, so the first point sets both ends. If no particle is visible it stays that
  // way, and the test at the end gives false.
  box = Aabb{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
  for (int32_t i = 0; i < e.count; ++i) {
    const Particle& p = e.at(i);
    if (!p.visible) continue;
    // The half size is taken along each axis, giving a cube around the particle: position 5 with
    // scale 2 and birthScale 0.5 covers 4 to 6.
    const float r = p.scale.value * p.birthScale;
    GrowBoxByPoint(box, p.position - Vect3f{r, r, r});
    GrowBoxByPoint(box, p.position + Vect3f{r, r, r});
  }
  return box.min.x <= box.max.x;
}

int32_t option(bool b) { return b ? 1 : 0; }

}  // namespace

bool EmitterRotates(const EmitterData& d) { return curveTurns(d.angle) || curveTurns(d.rotation); }

bool EmitterDistorts(const EmitterData& d) { return d.distortion && d.distortionTextureResource; }

// ---- Queueing ------------------------------------------------------------------------------

void DrawEmitter(Emitter& e, bool& drawnAnything) {
  const EmitterData* d = e.description;
  if (!d) return;
  if (textureLoading(d->textureResource) || textureLoading(d->distortionTextureResource)) return;
  if (const model_instance_c* owner = e.owner.get(); owner && (owner->flags & model_instance_c::kHidden)) return;

  // A ribbon child belongs to a single particle, so there is one emitter per live particle to
  // visit. Other children share the one in spawnChild.
  if (d->spawnEmitter && d->spawnEmitter->spriteType == EmitterData::RIBBON) {
    for (int32_t i = 0; i < e.count; ++i) {
      Particle& p = e.at(i);
      if (p.alive && p.childEmitter) DrawEmitter(*p.childEmitter.get(), drawnAnything);
    }
  } else if (e.spawnChild) {
    DrawEmitter(*e.spawnChild.get(), drawnAnything);
  }
  if (e.impactChild) DrawEmitter(*e.impactChild.get(), drawnAnything);

  // Comes after the children, so a parent that is switched off, empty or culled still lets its
  // children draw.
  if (!d->visible) return;
  Aabb box;
  if (!particleBounds(e, box)) return;
  e.boundsMin = box.min;
  e.boundsMax = box.max;
  Vect3f corners[8];
  // The box is in the emitter's frame, while the frustum test and the screen rectangle need world
  // positions.
  TransformBoxCorners(box, corners, e.frameMatrix);
  // A true result means that the corners are out of view.
  if (currentFrustum().testPoints(corners, 8)) return;
  drawnAnything = true;

  // The distortion list gets no sort depth or screen rectangle, so the emitter leaves here before
  // they are computed.
  if (EmitterDistorts(*d)) {
    NewDistortingObjectRenderOp() = DistortingObjectRenderOp{0, &e, 0};
    return;
  }

  RenderQueueNode& node = e.queueNode;
  const Vect3f g = e.frameMatrix.transformPoint((box.min + box.max) * 0.5f);
  if (d->landed) {
    // Landed emitters sort by height instead of camera distance: at z = 0 the depth is 100000
    // squared, at z = 10 it is 99990 squared, so the lower one counts as farther away. Both count
    // as farther than an ordinary emitter at usual distances.
    const float h = 100000.0f - g.z;
    node.depth = h * h;
  } else {
    node.depth = (g - GetCameraPosition()).lengthSq();
  }
  // The rectangle in viewport pixels, for the world renderer's reordering.
  float rect[4] = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  const Mat4f& vp = currentViewProjection();
  for (const Vect3f& c : corners) {
    const Vect3f s = vp.transformPoint(c);
    GrowRectByPoint(rect, s.x, s.y);
  }
  const float w = g_renderDevice.viewportWidth, h = g_renderDevice.viewportHeight;
  // Screen y runs downwards, so the top edge comes from the largest y, rect[3], and the bottom
  // edge from the smallest, rect[1]. With a width of 800, x = -1 gives 0, x = 0 gives 400 and x =
  // 1 gives 800.
  node.screenRect = Rect16{TruncToInt16((rect[0] + 1) * 0.5f * w), TruncToInt16((1 - rect[3]) * 0.5f * h),
                           TruncToInt16((rect[2] + 1) * 0.5f * w), TruncToInt16((1 - rect[1]) * 0.5f * h)};
  SubmitRenderOp(node, 0);
}

// ---- Rendering -----------------------------------------------------------------------------

namespace {

// The switches worked out once per emitter and shared by the three render functions. It holds
// references, so it must not outlive the RenderEmitter call that makes it.
struct RenderContext {
  Emitter& e;
  const EmitterData& d;
  bool frames;
  bool rotating;
  bool distortion;
  float opacity;  // F
};

void renderPoints(const RenderContext& c) {
  // Ties point sizes to the viewport height and the projection's vertical scale: a height of 720
  // and a factor of 1.5 give 1080.
  const float scale = static_cast<float>(g_renderDevice.viewportHeight) * g_renderView.projection.m[1][1];
  setVS(kConstPointScale, {scale, scale, scale, scale});
  const PointLayout layout{c.frames};
  VertexStream& stream = GetVertexStream();
  stream.begin(PointVertexDeclarations().get(layout.blocks()), VertexStream::kPointList, layout.stride());
  for (int32_t i = 0; i < c.e.count; ++i) {
    const Particle& p = c.e.at(i);
    if (!p.visible) continue;
    PointVertex v;
    v.position = p.position;
    v.size = p.scale.value * p.birthScale * c.e.averageScale;
    v.colour = ParticleColour(p.color.value, p.alpha.value, p.birthAlpha, c.opacity);
    // Without interpolation a frame of 2.7 is sent as 2, so the particle shows one whole frame;
    // with it the fraction is kept.
    v.frame = c.d.interpolateFrames ? p.frame.value : std::trunc(p.frame.value);
    WritePointVertex(stream, layout, v);
  }
  stream.end();
}

void renderQuads(const RenderContext& c) {
  const EmitterData& d = c.d;
  Emitter& e = c.e;
  const QuadLayout layout{QuadOrientationBlock(d.orientation), c.rotating, c.frames, c.distortion};
  VertexStream& stream = GetVertexStream();
  stream.begin(QuadVertexDeclarations().get(layout.blocks()), VertexStream::kQuads, layout.stride());

  // The camera's axes seen from the emitter's frame, where the particle positions are. They are
  // normalized below because the frame may carry a scale.
  const Mat4f m = product(g_renderView.cameraToWorld, e.inverseFrameMatrix);
  const auto axis = [&](int i) {
    const Vect3f r = row3(m, i).normalize();
    return Vec4f{r.x, r.y, r.z, 0};
  };
  switch (d.orientation) {
    case EmitterData::BILLBOARD:
    case EmitterData::VECTOR:
      setVS(kConstQuadViewAxis, axis(2));
      break;
    case EmitterData::VECTOR_Z:
      // VECTOR_Z takes the frame's own z axis in place of the camera's, which is how it can share
      // the shader variants of VECTOR.
      setVS(kConstQuadViewAxis, {0, 0, 1, 0});
      break;
    case EmitterData::GROUND:
    case EmitterData::WORLD:
    case EmitterData::PARENT:
      break;
    default:  // FLAT, and PARENT_Z drawn as FLAT
      setVS(kConstQuadAxisX, axis(0));
      setVS(kConstQuadAxisY, axis(1));
      break;
  }
  if (d.pseudoSphere) {
    // Uploaded transposed, unlike kConstParticleTransform, so each register holds one column of
    // the frame-to-clip matrix.
    const Mat4f t = product(e.frameMatrix, currentViewProjection()).transpose();
    SetPSFloat4ArrayById(kConstSphereTransform, &t.m[0][0], 4);
    const Vect3f f = GetCameraForward();
    Vec4f forward;
    // The w of 0 marks a direction, so the frame's translation does not affect it.
    Mat4f::transformVec4(forward, e.inverseFrameMatrix, Vec4f{f.x, f.y, f.z, 0});
    setVS(kConstSphereForward, forward);
  }
  if (d.soft) {
    const Vect3f o = row3(e.frameMatrix, 3);
    const Vect3f G{o.x, o.y, GroundHeightAt(o.x, o.y, o.z)};
    const Vect3f n = GroundNormal(o).normalize();
    const float k = 1.0f / d.softThickness;
    // The plane gives the height above the ground in units of softThickness. With an upright
    // normal, ground at 10 and a thickness of 2 it is (0, 0, 0.5, -5): a point at 10 gives 0, at
    // 11 gives 0.5 and at 12 gives 1. It is taken once, under the emitter's origin, and serves all
    // its particles.
    const Vec4f plane{n.x * k, n.y * k, n.z * k, -n.dot(G) * k};
    Vec4f soft;
    // Moves the plane into the emitter's frame, so it can be applied to particle positions
    // directly.
    Mat4f::transformColumn(soft, plane, e.frameMatrix);
    setPS(kConstSoftPlane, soft);
  }

  for (int32_t i = 0; i < e.count; ++i) {
    const Particle& p = e.at(i);
    if (!p.visible) continue;
    QuadVertex v;
    v.position = p.position;
    v.colour = ParticleColour(p.color.value, p.alpha.value, p.birthAlpha, c.opacity);
    v.size = p.scale.value * p.birthScale;
    v.ratio = p.ratio.value;
    v.velocity = p.velocity;
    v.angleX = p.angleX.value;
    v.angleY = p.angleY.value;
    v.birthRotation = p.birthRotation;
    v.angle = p.angle;
    v.frame = d.interpolateFrames ? p.frame.value : std::trunc(p.frame.value);
    v.distortionFactor = p.distortionFactor.value;
    v.distortionAlpha = p.distortionAlpha.value;
    WriteQuadVertices(stream, layout, v);
  }
  stream.end();
}

void renderRibbon(const RenderContext& c) {
  const EmitterData& d = c.d;
  Emitter& e = c.e;
  // Tested before the stream begins, so that no begin is left without its end.
  if (!RibbonDrawable(d.orientation, e.count)) return;
  const RibbonLayout layout{c.frames, c.distortion};
  VertexStream& stream = GetVertexStream();
  stream.begin(RibbonVertexDeclarations().get(layout.blocks()), VertexStream::kStrip, layout.stride());

  RibbonSettings s;
  s.orientation = d.orientation;
  s.viewAxis = row3(product(g_renderView.cameraToWorld, e.inverseFrameMatrix), 2).normalize();
  s.parentZ = d.parentZ;
  s.rotating = c.rotating;
  s.averageNumber = d.averageNumber;
  // The whole strip shows the emitter's one frame, whereas points and quads use each particle's
  // own.
  s.frame = e.frame.value;
  s.textureScroll = e.textureScroll;
  // Invisible particles keep their slot, so the points stay in particle order and the writer
  // learns of gaps from the visible flag.
  std::vector<RibbonPoint> points(static_cast<size_t>(e.count));
  for (int32_t i = 0; i < e.count; ++i) {
    const Particle& p = e.at(i);
    RibbonPoint& r = points[static_cast<size_t>(i)];
    r.position = p.position;
    r.birthRotation = p.birthRotation;
    r.size = p.scale.value * p.birthScale;
    r.angle = p.angle;
    r.visible = p.visible;
    if (p.visible) r.colour = ParticleColour(p.color.value, p.alpha.value, p.birthAlpha, c.opacity);
    r.textureOffset = p.textureOffset;
    r.distortionFactor = p.distortionFactor.value;
    r.distortionAlpha = p.distortionAlpha.value;
  }
  WriteRibbonVertices(stream, layout, s, points);
  stream.end();
}

}  // namespace

void RenderEmitter(Emitter& e) {
  if (!e.description) return;
  const EmitterData& d = *e.description;
  const bool frames = d.textureFrames > 1;
  const bool rotating = EmitterRotates(d);
  const bool distortion = EmitterDistorts(d);

  ResetRenderStates();
  ResetTextureStageStates();
  ResetSamplerStates();
  alphaToCoverageWanted = false;
  SetRenderState(rs::CullMode, val::CullNone);
  SetRenderState(rs::ZEnable, 1);
  // zEnable controls depth writing only; the depth test above stays on either way.
  SetRenderState(rs::ZWriteEnable, option(d.zEnable));
  SetRenderState(rs::AlphaBlendEnable, 1);
  SetRenderState(rs::SrcBlend, val::BlendSrcAlpha);
  // With an alpha of 0.25, additive blending adds a quarter of the colour to the full background,
  // while the other mode keeps three quarters of the background.
  SetRenderState(rs::DestBlend, d.blendType == EmitterData::BLEND_ADD ? val::BlendOne : val::BlendInvSrcAlpha);
  if (d.spriteType == EmitterData::POINT_SPRITE) SetRenderState(rs::PointSpriteEnable, 1);

  switch (d.spriteType) {
    case EmitterData::POINT_SPRITE:
      BindShader(GetShaderVariant(kPointSpriteVertexRow, option(frames)));
      break;
    case EmitterData::QUAD: {
      // VECTOR_Z shares the VECTOR variants; PARENT_Z is drawn as FLAT.
      int32_t orientation = d.orientation;
      if (orientation == EmitterData::VECTOR_Z) orientation = EmitterData::VECTOR;
      if (orientation == EmitterData::PARENT_Z) orientation = EmitterData::FLAT;
      // Soft and pseudo-sphere quads share one vertex variant; the pixel row below tells them
      // apart.
      BindShader(GetShaderVariant(kQuadVertexRow, orientation, option(rotating), option(frames), option(distortion),
                                  option(d.soft || d.pseudoSphere)));
      break;
    }
    default:
      BindShader(GetShaderVariant(kRibbonVertexRow, option(frames), option(distortion)));
      break;
  }
  BindShader(GetShaderVariant(kParticlePixelRow, d.spriteType, option(frames), option(distortion), option(d.soft),
                              option(d.pseudoSphere)));

  const bool ribbon = d.spriteType == EmitterData::RIBBON;
  if (d.textureResource) {
    SetSamplerFilter(0, kParticleFilterPreset);
    g_device->SetTexture(0, d.textureResource->texture);
    // Wrapping lets a ribbon's texture repeat when its V coordinate leaves the range 0 to 1.
    if (ribbon) SetSamplerState(0, samp::AddressV, val::AddressWrap);
  }
  const Mat4f frameViewProjection = product(e.frameMatrix, currentViewProjection());
  if (distortion) {
    // Stage 1 is the distortion texture and stage 2 the copy of the screen; both are read without
    // mipmaps or anisotropy.
    for (uint32_t s = 1; s <= 2; ++s) {
      SetSamplerState(s, samp::MinFilter, gfx::filter::Linear);
      SetSamplerState(s, samp::MagFilter, gfx::filter::Linear);
      SetSamplerState(s, samp::MipFilter, gfx::filter::None);
      SetSamplerState(s, samp::MaxAnisotropy, 1);
    }
    g_device->SetTexture(1, d.distortionTextureResource->texture);
    if (ribbon) SetSamplerState(1, samp::AddressV, val::AddressWrap);
    g_device->SetTexture(2, ScreenCopyTexture());
    // Extends the clip transform by the mapping into the screen copy, so the pixel shader can find
    // the picture behind a particle.
    const Mat4f m = product(frameViewProjection, ScreenCopyTextureMapping());
    SetPSFloat4ArrayById(kConstParticleTransform, &m.m[0][0], 4);
  }
  if (frames) {
    const float n = static_cast<float>(d.textureFrames);
    // For 4 frames k is 0.0625, and the pixel constant below starts with 0.25.
    const float k = (1 / n) * (1 / n);
    setVS(kConstFrameScale, {k, k, k, k});
    setPS(kConstFrames, {1 / n, n + 1e-6f, 0, 0});
  }
  // Applies the states and samplers requested above, so it has to come after the last of them and
  // before the particles are drawn.
  FlushStateRequests();

  const Vect3f centre = e.frameMatrix.transformPoint((e.boundsMin + e.boundsMax) * 0.5f);
  SetFogShaderConstants(centre, false);
  Vec4f depth;
  // Folds the view's depth column into the emitter's frame: its dot product with a particle
  // position gives the view depth.
  Mat4f::transformColumn(depth, column(g_renderView.view, 2), e.frameMatrix);
  setVS(kConstViewDepth, depth);
  // Gives world height in the same way: in an unrotated, unscaled frame at z = 5 the column is (0,
  // 0, 1, 5), so a particle at local z = 2 lies at 7.
  setVS(kConstParticleHeight, column(e.frameMatrix, 2));
  SetVSFloat4ArrayById(kConstParticleTransform, &frameViewProjection.m[0][0], 4);

  VertexStream& stream = GetVertexStream();
  // The stream is shared between emitters, so these values must be set before the render functions
  // begin it, or those of the previous emitter would still be there.
  stream.glowPower = e.glowPower.value;
  stream.boundsMin = e.boundsMin;
  stream.boundsMax = e.boundsMax;
  stream.frameMatrix = e.frameMatrix;

  const RenderContext c{e, d, frames, rotating, distortion,
                        ParticleOpacityFactor(e.fadeRemaining, d.fadeTime, e.alpha)};
  // The default branch is the ribbon here as in the shader choice above; the two switches have to
  // agree on it.
  switch (d.spriteType) {
    case EmitterData::POINT_SPRITE:
      renderPoints(c);
      break;
    case EmitterData::QUAD:
      renderQuads(c);
      break;
    default:
      renderRibbon(c);
      break;
  }
}
