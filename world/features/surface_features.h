// What roads and decals share: their shader rows, the 24-byte vertex (position, texture
// coordinate, packed normal) with its declaration, and the steps of their draws that are
// alike (texture readiness, level offset, light selection).
#pragma once
#include <cstdint>

#include "platform/gfx/gfx.h"
#include "render/geometry/bounds.h"
#include "render/mesh/vertex_declaration.h"
#include "world/terrain/terrain.h"

class SharedTexture;

inline constexpr std::int32_t kRoadPixelRow = 6;
inline constexpr std::int32_t kRoadVertexRow = 7;
inline constexpr std::int32_t kDecalPixelRow = 8;
inline constexpr std::int32_t kDecalVertexRow = 9;
inline constexpr std::uint32_t kSurfaceVertexStride = 24;

// One declaration of the 24-byte vertex, made on first use and released at shut-down.
MultiVertexDeclaration& SurfaceVertexDeclaration();

// A texture may be bound: none was asked for, or the one asked for has been delivered
// (a missing file delivers no device texture and draws without one).
bool SurfaceTextureReady(const SharedTexture* texture);

// The current offset of the height level of the tile under (x, y); 0 without a World.
float SurfaceLevelOffset(const World* scene, float x, float y);

// The visible point lights reaching the sphere and box through the World's terrain; 0
// without one.
int SurfaceLights(const World* scene, const BoundingSphere& sphere, const Aabb& box,
                  PointLight* out[Terrain::kMaxLights]);

// The end of a road's or decal's draw: states flushed, the view-projection, the 24-byte
// declaration, stream 0, the indices, the constants, one indexed triangle list.
void DrawSurfaceTriangles(plat::gfx::VertexBuffer* vertices, plat::gfx::IndexBuffer* indices,
                          std::uint32_t vertexCount, std::uint32_t triangleCount);
