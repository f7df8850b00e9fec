/*
 * Supplies the steps that surface draws share, with null input treated as the plain case: no
 * texture to wait for, no offset, no lights. DrawSurfaceTriangles comes last in a draw, once the
 * caller has bound its shaders and textures and requested its states and constants.
 */
#include "world/features/surface_features.h"

#include "core/archive/loader.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/shaders/shader_constants.h"
#include "world/scene/static_geometry.h"
#include "core/strings/static_object.h"
#include "render/draw/post_effects.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"

namespace {

using namespace plat::gfx::decltype_;
namespace usage = plat::gfx::declusage;

// Twelve bytes of position, eight of texture coordinate and four of packed normal make the 24 of
// kSurfaceVertexStride; a change to one needs the other.
struct SurfaceDeclaration : MultiVertexDeclaration {
  SurfaceDeclaration()
      : MultiVertexDeclaration(Streams::PerSlot,
                               {Slot{{{Float3, usage::Position, 0, 0},
                                      {Float2, usage::TexCoord, 0, 0},
                                      {Short2, usage::Normal, 0, 0}}},
                                Slot{}, Slot{}, Slot{}, Slot{}}) {}
};
struct SurfaceDeclarationTag;

}  // namespace

MultiVertexDeclaration& SurfaceVertexDeclaration() {
  return staticObject<SurfaceDeclarationTag, SurfaceDeclaration>();
}

bool SurfaceTextureReady(const SharedTexture* texture) { return !texture || texture->loaded(); }

float SurfaceLevelOffset(const World* scene, float x, float y) {
  return scene ? scene->levelOffsetAt(x, y) : 0.0f;
}

int SurfaceLights(const World* scene, const BoundingSphere& sphere, const Aabb& box,
                  PointLight* out[Terrain::kMaxLights]) {
  // On this path out is left unwritten, so callers must read only as many entries as the returned
  // count.
  if (!scene || !scene->terrain) return 0;
  return scene->terrain->lightsInBox(sphere, box, out);
}

void DrawSurfaceTriangles(plat::gfx::VertexBuffer* vertices, plat::gfx::IndexBuffer* indices,
                          std::uint32_t vertexCount, std::uint32_t triangleCount) {
  FlushStateRequests();
  SetVSFloat4ArrayById(kConstStaticViewProjection, &SceneViewProjection().m[0][0], 4);
  g_device->SetVertexDeclaration(SurfaceVertexDeclaration().get({0, 0, 0, 0, 0}));
  g_device->SetStreamSource(0, vertices, 0, kSurfaceVertexStride);
  g_device->SetIndices(indices);
  // Must follow the view-projection set above and precede the draw, or the draw would miss that
  // constant.
  FlushShaderConstants();
  g_device->DrawIndexedPrimitive(plat::gfx::prim::TriangleList, 0, 0, vertexCount, 0, triangleCount);
}
