/*
 * Draws one frame of a World and supplies the point light constants for its meshes. The frame runs
 * in a fixed order: shadow map, sky or clear, haze and water backdrop, then a scene walk whose
 * operations are sorted by class and executed in ranges, with plane layers, water, refracting and
 * glowing objects between them. The passes share globals such as the current World, the cull
 * frustum, the visible water lists and the operation queues, so moving a step changes what later
 * ones see. Mesh lights can be selected only while a World is being drawn.
 */
#include "world/scene/world_render.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <cmath>
#include <utility>

#include "app/config/applied_settings.h"
#include "platform/gfx/states.h"
#include "render/device/render_hooks.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "render/draw/post_effects.h"
#include "render/mesh/lighting.h"
#include "render/mesh/mesh_render.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "core/archive/loader.h"
#include "core/math/float_math.h"
#include "world/scene/shadows.h"
#include "world/scene/world.h"
#include "world/terrain/terrain.h"

namespace gfx = plat::gfx;

WorldRenderHooks g_worldRenderHooks;
World* g_currentWorld = nullptr;
RequestedSurfaces g_requestedSurfaces;

Array<VisibleWaterQuad>& VisibleWaterListA() {
  static Array<VisibleWaterQuad> list;
  return list;
}

Array<const WaterQuad*>& VisibleWaterListB() {
  static Array<const WaterQuad*> list;
  return list;
}

namespace {

constexpr int32_t kVertexRowColoured = 34;
constexpr uint32_t kArgDiffuse = 0;
constexpr int32_t kConstViewProjection = 12;
constexpr int kPrimitiveTriangleList = 4;
constexpr int kPrimitiveTriangleStrip = 5;
constexpr int kPrimitiveTriangleFan = 6;

// Kind decides before sortKey, so (3, 900) comes before (4, 1). ExecuteOps depends on this, as it
// stops at the first kind beyond its range.
bool OpLess(const RenderOp& a, const RenderOp& b) {
  return a.kind < b.kind || (a.kind == b.kind && a.sortKey < b.sortKey);
}

// The global head and tail stand in for a missing neighbour, so they stay right when the first,
// last or sole node leaves.
void Unlink(RenderQueueNode& n) {
  (n.prev ? n.prev->next : g_renderListHead) = n.next;
  (n.next ? n.next->prev : g_renderListTail) = n.prev;
  n.next = n.prev = nullptr;
}

// Links e right behind n.
void LinkBehind(RenderQueueNode& e, RenderQueueNode& n) {
  // The old links of e are overwritten, so it must be off the list already.
  e.prev = &n;
  e.next = n.next;
  (n.next ? n.next->prev : g_renderListTail) = &e;
  n.next = &e;
}

void UploadViewProjection() {
  const Mat4f& vp = g_renderView.viewProjection;
  SetVSFloat4ArrayById(kConstViewProjection, &vp.m[0][0], 4);
}

// Row 34 with the view-projection, no pixel shader, default states with z test off and
// the vertex colour and alpha on stage 0, blending as asked.
void BeginColouredWorldPass(bool blend) {
  g_device->SetPixelShader(nullptr);
  ForgetBoundShaderVariants();
  BindShader(GetShaderVariant(kVertexRowColoured));
  UploadViewProjection();
  ResetStateRequests();
  SetRenderState(gfx::rs::ZEnable, 0);
  SetTextureStageState(0, gfx::tss::ColorOp, gfx::val::TopSelectArg2);
  SetTextureStageState(0, gfx::tss::ColorArg2, kArgDiffuse);
  SetTextureStageState(0, gfx::tss::AlphaOp, gfx::val::TopSelectArg2);
  SetTextureStageState(0, gfx::tss::AlphaArg2, kArgDiffuse);
  if (blend) SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  FlushStateRequests();
}

void ExecuteOps(const Array<RenderOp>& ops, int& index, int32_t classEnd) {
  // The caller's index carries over between calls, so each call continues where the last one
  // stopped: after a call with classEnd 4, the next starts at the first operation of kind 4 or
  // above.
  for (; index < ops.count() && ops[index].kind < classEnd; ++index) {
    const RenderOp& op = ops[index];
    op.object->render(op.argument, op.flags);
  }
}

uint32_t PackFogColour(const Vect3f& c) {
  // Each channel has to lie within 0 to 1, as the byte cast keeps only the low eight bits. The
  // colour (1, 0.5, 0) packs to 0xFFFF7F00.
  auto channel = [](float v) { return static_cast<uint32_t>(static_cast<uint8_t>(FloatToIntTrunc(v * 255.0f))); };
  return 0xFF000000u | channel(c.x) << 16 | channel(c.y) << 8 | channel(c.z);
}

// A stencil clear on a depth surface without stencil fails the whole clear, so the
// stencil is cleared only where there is one.
bool HasStencil(gfx::Surface* surface) {
  gfx::SurfaceDesc desc{};
  return surface && surface->GetDesc(&desc) == gfx::kOk && desc.format == gfx::fmt::D24S8;
}

void SetRenderSurfaces() {
  gfx::Surface* target = g_requestedSurfaces.target ? g_requestedSurfaces.target
                                                    : g_renderDevice.defaultRenderTarget;
  gfx::Surface* depth = g_requestedSurfaces.depthStencil ? g_requestedSurfaces.depthStencil
                                                         : g_renderDevice.defaultDepthStencil;
  // The bound fields mirror the device, so each change is written to both. If they drifted apart,
  // a needed switch would be skipped.
  if (target != g_renderDevice.boundRenderTargets[0]) {
    g_device->SetRenderTarget(0, target);
    g_renderDevice.boundRenderTargets[0] = target;
  }
  if (depth != g_renderDevice.boundDepthStencil) {
    g_device->SetDepthStencilSurface(depth);
    g_renderDevice.boundDepthStencil = depth;
  }
}

}  // namespace

void sortRenderOps(Array<RenderOp>& ops, int first, int last) {
  // Partition around the middle element, recurse into the lower part, loop on the upper.
  while (last - first > 1) {
    // A copy, because the swaps below can move the element it was taken from.
    const RenderOp pivot = ops[first + (last - first) / 2];
    int i = first, j = last - 1;
    while (i <= j) {
      while (OpLess(ops[i], pivot)) ++i;
      while (OpLess(pivot, ops[j])) --j;
      // Elements equal to the pivot stop both scans and are swapped too, so operations with the
      // same kind and key may change their order.
      if (i <= j) std::swap(ops[i++], ops[j--]);
    }
    // Now j is below i, and an element left between them equals the pivot and is in place. The
    // parameter last is exclusive, hence j + 1.
    if (first < j) sortRenderOps(ops, first, j + 1);
    first = i;
  }
}

void PruneRenderList(uint32_t frame) {
  for (RenderQueueNode* n = g_renderListHead; n;) {
    // Read ahead because Unlink clears the node's own links.
    RenderQueueNode* next = n->next;
    if ((n->flags & kRenderQueueListed) && n->frameStamp != frame) {
      Unlink(*n);
      n->flags &= ~kRenderQueueListed;
    }
    n = next;
  }
}

void ReorderRenderList() {
  RenderQueueNode* e = g_renderListHead;
  while (e && e->next) {
    RenderQueueNode* n = e->next;
    if (n->depth > e->depth && !RectsOverlap16(e->screenRect, n->screenRect)) {
      Unlink(*e);
      LinkBehind(*e, *n);
      // After the swap n stands before e, so the walk steps back to compare n with its new
      // predecessor; a deep node can thus move forward several places in one call. At the head it
      // goes on with e.
      e = n->prev ? n->prev : n->next;
    } else {
      e = n;
    }
  }
}

// Cuts the polygon off above level + height and fades alpha from 1 at the water to 0 at the top.
// It returns 0 when fewer than three points remain or they exceed capacity. The height is a
// divisor and must not be 0.
int BuildHorizonHaze(const Vect3f corners[4], float level, float height, HazeVertex* out,
                     int capacity) {
  Vect3f clipped[16];
  const Vec4f top{0, 0, 1, -(level + height)};  // inside: z <= L + h
  const int clippedCount = ClipPolygonByPlane(clipped, 16, top, corners, 4);
  Vect3f split[32];
  // Alpha is constant below the water level and falls above it. Interpolation can follow that bend
  // only with vertices on the level, which this split adds.
  const Vec4f water{0, 0, 1, -level};
  const int n = SplitPolygonByPlane(split, 32, water, clipped, clippedCount);
  if (n < 3 || n > capacity) return 0;
  // The result is drawn as a fan around out[0]. With that hub on one water-line point, the fan
  // also has an edge to the other, so no triangle spans the bend in alpha.
  int start = 0;
  for (int i = 0; i < n; ++i) {
    if (std::fabs(split[i].z - level) <= 0.001f) {
      start = i;
      break;
    }
  }
  for (int i = 0; i < n; ++i) {
    const Vect3f& p = split[(start + i) % n];
    out[i].position = p;
    // With level 10 and height 20, z = 15 gives 0.75, while z = 5 gives 1.25 and is clamped to 1.
    out[i].alpha = std::clamp(1.0f - (p.z - level) / height, 0.0f, 1.0f);
  }
  return n;
}

void World::swapRenderEnvironment(RenderEnvironment& environment) {
  std::swap(g_renderView, environment.view);
  std::swap(RenderOps(), environment.ops);
  GetShadows().swap(environment.shadows);
}

void World::endRenderEnvironment(RenderEnvironment& environment) {
  swapRenderEnvironment(environment);
  if (environment.storedTarget != g_renderDevice.boundRenderTargets[0]) {
    g_device->SetRenderTarget(0, environment.storedTarget);
    g_renderDevice.boundRenderTargets[0] = environment.storedTarget;
  }
  if (environment.storedDepthStencil != g_renderDevice.boundDepthStencil) {
    g_device->SetDepthStencilSurface(environment.storedDepthStencil);
    g_renderDevice.boundDepthStencil = environment.storedDepthStencil;
  }
  g_renderDevice.sortedSubmission = true;
}

void World::render(bool clear) {
  const WorldRenderHooks& hooks = g_worldRenderHooks;
  const uint32_t features = appliedSettings().renderFeatures;
  const Frustum& camera = g_renderView.frustum;
  const Aabb& bounds = camera.box;
  SceneLighting& lighting = sceneLighting();
  ImmediateMode& im = GetImmediateMode();

  // 1. The World being drawn; the edge detector's lists fill while objects draw.
  g_currentWorld = this;
  GetAdvancedEdgeDetector().outlined.clear();
  GetAdvancedEdgeDetector().masked.clear();

  // 2. Shadow map.
  Shadows& shadows = GetShadows();
  shadows.selfShadowing = appliedSettings().selfShadowing;
  shadows.width = static_cast<int16_t>(appliedSettings().shadowMapWidth);
  shadows.height = static_cast<int16_t>(appliedSettings().shadowMapHeight);
  // False only when self-shadowing is asked for while the map format is still Unknown.
  g_shadowMapReady = !(shadows.selfShadowing && shadows.mapFormat == gfx::fmt::Unknown);
  if (ShadowsUsable(features, shadows) && hooks.beginShadows && hooks.renderShadows) {
    hooks.beginShadows();
    submitTreeObjects();
    for (WorldObject* o = looseHead; o; o = o->next) o->submit();
    hooks.renderShadows();
  }

  // 3. Target surfaces.
  SetRenderSurfaces();

  // 4. Sky or clear.
  if (clear) {
    if (skyMesh) {
      Mat4f world;
      world.setUniform(1);
      const Vect3f eye = GetCameraPosition();
      // The sky is centred on the eye, so the viewer never gets nearer to it by moving.
      world.m[3][0] = eye.x;
      world.m[3][1] = eye.y;
      world.m[3][2] = eye.z;
      const float fogStart = lighting.fogStart, fogEnd = lighting.fogEnd;
      const float fogStrength = lighting.heightFogStrength;
      // Moves the distance fog far out and turns height fog off for the sky alone. The lighting is
      // shared, so without the restore below the rest of the scene would lose its fog.
      lighting.fogStart = 100000;
      lighting.fogEnd = 100001;
      lighting.heightFogStrength = 0;
      if (hooks.drawSky) hooks.drawSky(*skyMesh, world, skyMaterials);
      lighting.fogStart = fogStart;
      lighting.fogEnd = fogEnd;
      lighting.heightFogStrength = fogStrength;
      // Only depth is cleared: the sky's colour has to stay, but its depth must not hide the
      // scene.
      g_device->Clear(0, nullptr, gfx::clear::ZBuffer, 0, 1.0f, 0);
    } else {
      ResetStateRequests();
      alphaToCoverageWanted = false;
      FlushStateRequests();
      const uint32_t stencil = HasStencil(g_renderDevice.boundDepthStencil) ? gfx::clear::Stencil : 0;
      g_device->Clear(0, nullptr, gfx::clear::Target | gfx::clear::ZBuffer | stencil, PackFogColour(lighting.fogColour), 1.0f, 0);
    }
  }

  // 5. Horizon haze.
  const float waterLevel = defaultWaterQuad.level;
  if (horizonHazeHeight != 0) {
    Vect3f corners[4];
    // The screen corners at clip depth 1, the far plane, in ring order so that they form a
    // polygon. The divide by w takes them to world space.
    const float clip[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
      Vec4f p;
      Mat4f::transformVec4(p, g_renderView.inverseViewProjection, Vec4f{clip[i][0], clip[i][1], 1, 1});
      corners[i] = Vect3f(p.x / p.w, p.y / p.w, p.z / p.w);
    }
    HazeVertex haze[32];
    const int n = BuildHorizonHaze(corners, waterLevel, horizonHazeHeight, haze, 32);
    if (n >= 3) {
      BeginColouredWorldPass(true);
      // The polygon lies on the far plane; moving it 0.1 units towards the camera keeps rounding
      // from clipping it away.
      const Vect3f pull = GetCameraForward() * 0.1f;
      im.begin(kPrimitiveTriangleFan, false);
      for (int i = 0; i < n; ++i) {
        SetArgbColor(im, lighting.fogColour.x, lighting.fogColour.y, lighting.fogColour.z, haze[i].alpha);
        const Vect3f p = haze[i].position - pull;
        im.addVertices(p.x, p.y, p.z, 1);
      }
      im.flush();
      im.primitive = 0;
    }
  }

  // 6. Visible water and its flat backdrop.
  Array<VisibleWaterQuad>& listA = VisibleWaterListA();
  Array<const WaterQuad*>& listB = VisibleWaterListB();
  if (features & kFeatureWater) {
    for (const WaterQuad& q : waterQuads) {
      // A quad without params takes the default water's level instead of its own.
      const float level = q.params ? q.level : waterLevel;
      if (q.x1 < bounds.min.x || q.x0 > bounds.max.x || q.y1 < bounds.min.y || q.y0 > bounds.max.y) continue;
      // The box reaches 10000 units below the surface, so list A also holds quads of which only
      // the space under water is in view. List B takes just those whose surface is visible.
      const Aabb volume{{q.x0, q.y0, level - 10000}, {q.x1, q.y1, level}};
      if (camera.testBox(volume, false)) continue;
      listA.push(VisibleWaterQuad{{q.x0, q.y0, q.x1, q.y1}, q.params ? 1u : 0u, &q});
      const Aabb surface{{q.x0, q.y0, level}, {q.x1, q.y1, level}};
      if (camera.testBox(surface, false)) continue;
      ClipPolygon poly;
      poly.count = 4;
      poly.points[0] = Vect3f(q.x0, q.y0, level);
      poly.points[1] = Vect3f(q.x1, q.y0, level);
      poly.points[2] = Vect3f(q.x1, q.y1, level);
      poly.points[3] = Vect3f(q.x0, q.y1, level);
      // A box test can pass a quad that misses the view, so the exact clip decides; fewer than
      // three points leave no area.
      camera.clipPolygon(poly);
      if (poly.count >= 3) listB.push(&q);
    }
    // The lookups of the objects drawn from here on see list A.
    visibleWater().quads = listA.data();
    // The lookup borrows list A's storage, so nothing may be pushed to that list until step 15 has
    // cleared both.
    visibleWater().count = listA.count();
    BeginColouredWorldPass(false);
    im.begin(kPrimitiveTriangleList, false);
    auto backdrop = [&](float x0, float y0, float x1, float y1, float z, const WaterParams& p) {
      SetArgbColor(im, p.causticsColour[0], p.causticsColour[1], p.causticsColour[2], 1.0f);
      const float v[6][2] = {{x0, y1}, {x0, y0}, {x1, y1}, {x1, y1}, {x0, y0}, {x1, y0}};
      for (const auto& c : v) im.addVertices(c[0], c[1], z, 1);
    };
    if (hasDefaultWater) {
      backdrop(bounds.min.x, bounds.min.y, bounds.max.x, bounds.max.y, waterLevel, defaultWater);
    }
    // With the depth test off, later quads cover earlier ones. Going backwards leaves the first
    // quad on top, in line with waterLevelAt, which answers with the first match.
    for (int i = listB.count() - 1; i >= 0; --i) {
      const WaterQuad& q = *listB[i];
      if (q.params) backdrop(q.x0, q.y0, q.x1, q.y1, q.level, *q.params);
    }
    if (im.count > im.batchStart) im.flush();
    im.primitive = 0;
  }

  // 7. Effects, 8. lights, 9. the scene walk, 10. the sort.
  if (effectDispatcher && hooks.drawEffects) hooks.drawEffects(*effectDispatcher);
  collectVisibleLights();
  Array<RenderOp>& ops = RenderOps();
  // Drops whatever the shadow walk may have queued, so only operations from the camera's walk are
  // sorted and drawn.
  ops.clear();
  g_worldCullFrustum = &camera;
  submitTreeObjects();
  for (WorldObject* o = looseHead; o; o = o->next) o->submit();
  sortRenderOps(ops, 0, ops.count());

  // 11. Classes 0 to 3.
  int next = 0;
  ExecuteOps(ops, next, 4);

  // 12. Plane layers.
  for (PlaneLayer* layer : planeLayers) {
    if (!layer->texture.texture || !layer->texture.texture->texture) continue;
    BindNoVertexShader();
    g_device->SetPixelShader(nullptr);
    ForgetBoundShaderVariants();
    g_device->SetTexture(0, layer->texture.texture->texture);
    ResetStateRequests();
    // Without depth writes a blended plane does not hide what later steps draw behind it.
    SetRenderState(gfx::rs::ZWriteEnable, 0);
    SetRenderState(gfx::rs::AlphaBlendEnable, 1);
    SetSamplerFilter(0, g_renderSettings.textureFilter);
    SetSamplerState(0, gfx::samp::AddressU, gfx::val::AddressWrap);
    SetSamplerState(0, gfx::samp::AddressV, gfx::val::AddressWrap);
    FlushStateRequests();
    const float c = std::cos(layer->rotation), s = std::sin(layer->rotation);
    im.begin(kPrimitiveTriangleStrip, false);
    SetArgbColor(im, layer->colour[0], layer->colour[1], layer->colour[2], layer->colour[3]);
    const float v[4][2] = {{bounds.min.x, bounds.max.y}, {bounds.min.x, bounds.min.y},
                           {bounds.max.x, bounds.max.y}, {bounds.max.x, bounds.min.y}};
    for (const auto& p : v) {
      // Coordinates come from the world position, so the pattern stays put while the quad follows
      // the camera's bounds. At scale 16, x = 32 gives u0 = 2 before the rotation.
      const float u0 = p[0] / layer->scale, v0 = p[1] / layer->scale;
      im.u = u0 * c - v0 * s;
      im.v = v0 * c + u0 * s;
      im.addVertices(p[0], p[1], layer->height, 1);
    }
    im.flush();
    im.primitive = 0;
  }

  // 13. Classes 4 to 6.
  ExecuteOps(ops, next, 7);

  // 14. Water surfaces and rivers.
  if (features & kFeatureWater) {
    if (hasDefaultWater) {
      // The default water has no extent of its own, so its quad is stretched over the camera's
      // bounds each frame.
      defaultWaterQuad.x0 = bounds.min.x;
      defaultWaterQuad.y0 = bounds.min.y;
      defaultWaterQuad.x1 = bounds.max.x;
      defaultWaterQuad.y1 = bounds.max.y;
      // The null only makes room: entries shift up by one and [a, b] becomes [default, a, b].
      listB.push(nullptr);
      for (int i = listB.count() - 1; i > 0; --i) listB[i] = listB[i - 1];
      listB[0] = &defaultWaterQuad;
    }
    if (hooks.renderWater) hooks.renderWater();
    if (hooks.drawRivers) hooks.drawRivers();
  }
  // The refracting meshes sample the frame's copy of the scene behind them, which the
  // water pass makes; they queue themselves every frame, so the queue empties here with
  // or without water.
  Array<RenderOp>& refracting = RefractionQueue();
  for (const RenderOp& op : refracting) op.object->render(op.argument, op.flags);
  refracting.clear();

  // 15. The lists of the frame; the glowing objects.
  listA.clear();
  visibleWater().quads = nullptr;
  visibleWater().count = 0;
  if (hooks.clearReflectedObjects) hooks.clearReflectedObjects();
  Array<RenderQueueNode*>& glowing = GetGlower().nodes;
  for (RenderQueueNode* node : glowing) {
    // The listed flag is bookkeeping for the depth-ordered list and is masked out of what the
    // object receives.
    node->object->render(node->argument, node->flags & ~kRenderQueueListed);
  }
  glowing.clear();

  // 16. Classes 7 and above.
  ExecuteOps(ops, next, INT32_MAX);

  // 17. The depth-ordered list.
  if (g_renderDevice.sortedSubmission) {
    // Pruning comes first, so nodes not stamped with this frame are neither reordered nor drawn.
    PruneRenderList(g_renderDevice.frameCounter);
    ReorderRenderList();
    for (RenderQueueNode* n = g_renderListHead; n; n = n->next) {
      n->object->render(n->argument, n->flags & ~kRenderQueueListed);
    }
  }

  // 18. Heat haze, 19. tile textures, 20. done.
  PostWorldComposite();
  if (terrain && hooks.updateTilesTexCache) hooks.updateTilesTexCache(*terrain);
  // From here SelectMeshLights returns 0 until the next render.
  g_currentWorld = nullptr;
}

void PackPointLightConstants(const float scale[3], int count, PointLight* const* lights,
                             PointLightConstants& out) {
  out = PointLightConstants{};
  count = std::clamp(count, 0, kMaxPointLights);
  for (int i = 0; i < count; ++i) {
    const PointLight& l = *lights[i];
    const float position[4] = {l.centre.x, l.centre.y, l.centre.z, 1};
    const float colour[4] = {l.colour[0] * scale[0], l.colour[1] * scale[1], l.colour[2] * scale[2], l.w};
    std::copy(position, position + 4, out.positions[i]);
    std::copy(colour, colour + 4, out.colours[i]);
    // Four inverse squared radii share one row: light 5 lands in row 1, column 1, and radius 4 is
    // stored as 0.0625. A radius of 0 must not get here.
    out.radii[i / 4][i % 4] = 1.0f / (l.radius * l.radius);
  }
}

void SetPointLightConstants(const float scale[3], int count, PointLight* const* lights) {
  count = std::clamp(count, 0, kMaxPointLights);
  // With no lights nothing is uploaded and the constants keep their previous values.
  if (count == 0) return;
  PointLightConstants c;
  PackPointLightConstants(scale, count, lights, c);
  SetVSFloat4ArrayById(kConstPointLightPositions, &c.positions[0][0], count);
  SetVSFloat4ArrayById(kConstPointLightColours, &c.colours[0][0], count);
  // Rounds up to whole rows: 4 lights need one, 5 need two.
  SetVSFloat4ArrayById(kConstPointLightRadii, &c.radii[0][0], (count + 3) / 4);
}

namespace {
// Filled by SelectMeshLights and read by UploadSelectedMeshLights. The lights are not owned and
// must stay alive between the two calls.
PointLight* g_selectedMeshLights[kMaxPointLights];
int32_t g_selectedMeshLightCount = 0;
}  // namespace

int32_t SelectMeshLights(const BoundingSphere& sphere, const Aabb* box, int32_t max) {
  // Reset before the early return, so a later upload cannot use the previous mesh's lights.
  g_selectedMeshLightCount = 0;
  if (!g_currentWorld || !g_currentWorld->terrain || max <= 0) return 0;
  // Without a box only the spheres decide: an unbounded box keeps every light.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const Aabb everywhere{{-kInf, -kInf, -kInf}, {kInf, kInf, kInf}};
  PointLight* found[Terrain::kMaxLights];
  const int n = g_currentWorld->terrain->lightsInBox(sphere, box ? *box : everywhere, found);
  g_selectedMeshLightCount = std::min({n, int(max), kMaxPointLights});
  std::copy(found, found + g_selectedMeshLightCount, g_selectedMeshLights);
  return g_selectedMeshLightCount;
}

void UploadSelectedMeshLights(int32_t count) {
  const float white[3] = {1, 1, 1};
  // The caller may ask for fewer lights than were selected, but never gets more.
  SetPointLightConstants(white, std::min(count, g_selectedMeshLightCount), g_selectedMeshLights);
}
static_assert(Terrain::kMaxLights == kMaxPointLights);
