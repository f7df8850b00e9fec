/*
 * Draws a road as separate segments blended over the ground. The road holds what its segments have
 * in common: textures, colours, detail values and mapping scales; each segment has its own
 * vertices, indices and bounds. Submitting a segment adds an op pointing at it, so the segment
 * must outlive the op list's use. Rendering waits until the road's textures are loaded, creates
 * the segment's buffers when they are absent, and finishes through DrawSurfaceTriangles.
 */
#include <algorithm>
#include <cmath>

#include "app/config/applied_settings.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"
#include "render/device/state_cache.h"
#include "render/mesh/lighting.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/textures/shared_textures.h"
#include "world/data/terrain_records.h"
#include "world/features/surface_features.h"
#include "world/scene/static_geometry.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"

namespace gfx = plat::gfx;

Road::~Road() {
  // The segments belong to the road and are deleted; the textures are shared, so only the road's
  // references are given up.
  segments.deleteAll();
  SharedTextureRef::clear(texture);
  SharedTextureRef::clear(detailTexture);
}

void Road::fetchTextures() {
  // The old reference is released before the member is overwritten, which lets this be called
  // again after a name changes.
  SharedTextureRef::clear(texture);
  TextureFormatDesc format;
  format.formatIndex = 4;
  texture = GetSharedTextureByFormat(textureName.c_str(), format);
  SharedTextureRef::clear(detailTexture);
  if (!detailTextureName.empty()) {
    TextureFormatDesc detailFormat;
    detailFormat.formatIndex = 0;
    detailTexture = GetSharedTextureByFormat(detailTextureName.c_str(), detailFormat);
  }
}

bool Road::detailLayer() const {
  return detailTexture &&
         (std::fabs(detail[0]) >= 0.001f || std::fabs(detail[1]) >= 0.001f || std::fabs(detail[2]) >= 0.001f);
}

void Road::Segment::submit() {
  if (!(appliedSettings().renderFeatures & kFeatureStaticGeometry)) return;
  if (g_renderDevice.passFlags & kPassShadowMap) return;
  Array<RenderOp>& ops = RenderOps();
  RenderOp& op = NewRenderOp(ops);
  op = RenderOp{2, 0, float(ops.count()), this, 0};
}

// Repeat 2, lengthScale 4, widthScale 1, distance 3 and no mappingOffset give 0.5, -1.5, -2 and 6.
// Scales below 0.01, including zero and negative ones, count as 0.01.
void Road::Segment::mappingConstant(float out[4]) const {
  const float r = road.repeat;
  const float l = std::max(0.01f, road.lengthScale);
  const float w = std::max(0.01f, road.widthScale);
  out[0] = r / l;
  out[1] = -distance * r / l;
  out[2] = -r / w;
  out[3] = (distance * r + road.mappingOffset) / w;
}

void Road::Segment::render(std::uintptr_t /*argument*/, std::uint32_t /*flags*/) {
  if (indices.size() < 3 || vertices.empty()) return;
  // A texture still loading: the segment waits for it.
  if (!SurfaceTextureReady(road.texture) || !SurfaceTextureReady(road.detailTexture)) return;
  // 1. Buffers on the first draw.
  if (!vertexBuffer.buffer) {
    VertexBuffer::createAndFill(vertexBuffer, std::uint32_t(vertices.size() * sizeof(float)), vertices.data());
  }
  if (!indexBuffer.buffer) {
    IndexBuffer::createAndFill(indexBuffer, std::uint32_t(indices.size() * 2), indices.data());
  }
  // A buffer that could not be made skips this draw; the checks above try again at the next one.
  if (!vertexBuffer.buffer || !indexBuffer.buffer) return;

  // 2. A clean start.
  ResetStateRequests();
  alphaToCoverageWanted = false;

  // 3, 4. The level offset raises the box; the lights of the raised bounds.
  const float a = SurfaceLevelOffset(road.scene, box.min.x, box.min.y);
  // Copies are raised, not the stored bounds, or the offset would add up from draw to draw.
  Aabb raised = box;
  raised.min.z += a;
  raised.max.z += a;
  BoundingSphere sphere = bounds.sphere;
  sphere.centre.z += a;
  PointLight* lights[Terrain::kMaxLights];
  const int lightCount = SurfaceLights(road.scene, sphere, raised, lights);

  // 5, 6. Detail layer and shaders.
  const bool detail = road.detailLayer();
  // The light count and detail flag choose the variants here, so the textures and constants set
  // below must follow the same two values.
  BindShader(GetShaderVariant(kRoadVertexRow, SceneShadowsOn() ? 1 : 0, detail ? 1 : 0, lightCount));
  BindShader(GetShaderVariant(kRoadPixelRow, SceneShadowMode(), detail ? 1 : 0));

  // 7. Mapping along and across the road; the level offset.
  float mapping[4];
  mappingConstant(mapping);
  SetVSFloat4Register(0, mapping);
  const float level[4] = {a, a, a, a};
  SetVSFloat4Register(1, level);

  // 8. Blended over the terrain, leaving the target's alpha alone.
  SetRenderState(gfx::rs::ZWriteEnable, 0);
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  // Without separate alpha blending the colour factors would apply to the alpha channel too.
  SetRenderState(gfx::rs::SeparateAlphaBlendEnable, 1);
  SetRenderState(gfx::rs::SrcBlendAlpha, gfx::val::BlendZero);
  SetRenderState(gfx::rs::DestBlendAlpha, gfx::val::BlendOne);
  for (std::uint32_t sampler = 0; sampler < (detail ? 2u : 1u); ++sampler) {
    SetSamplerFilter(sampler, g_renderSettings.textureFilter);
    SetSamplerState(sampler, gfx::samp::AddressU, gfx::val::AddressWrap);
    // Across the road the texture does not repeat: beyond its edge the sampler returns the border
    // colour.
    SetSamplerState(sampler, gfx::samp::AddressV, gfx::val::AddressBorder);
  }

  // 9. Textures.
  g_device->SetTexture(0, road.texture ? road.texture->texture : nullptr);
  if (detail) {
    // Needs no null check, because detailLayer is true only with a texture.
    g_device->SetTexture(1, road.detailTexture->texture);
    SetPSFloat4(kConstDetailParameters, road.detail);
  }

  // 10. Lighting with the road's colours; the point lights.
  const Vect3f c1(road.colour1[0], road.colour1[1], road.colour1[2]);
  const Vect3f c2(road.colour2[0], road.colour2[1], road.colour2[2]);
  SetLightingShaderConstants(sphere.centre, c1, c2, Vect3f(0, 0, 0), 1.0f, Vect3f(1, 1, 1), Vec4f{0, 0, 0, 0});
  if (lightCount > 0) {
    const float white[3] = {1, 1, 1};
    SetPointLightConstants(white, lightCount, lights);
  }

  // 11. Draw.
  DrawSurfaceTriangles(vertexBuffer.buffer, indexBuffer.buffer, std::uint32_t(vertices.size() / 6),
                       std::uint32_t(indices.size() / 3));
}
