/*
 * Lays a textured quad over the ground by copying the surface triangles beneath it, then draws the
 * copy as a blended mesh. submit queues the decal, and its first render gathers the geometry: the
 * owner's query hands terrain patches and objects to Build, which tests their triangles against
 * DecalQuad and fills one shared scratch. render copies that scratch into the decal's own buffers
 * at once, since the next build overwrites it. The box links the steps: a full-range box asks the
 * build for bounds, and an inverted one means there is nothing to draw.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/config/applied_settings.h"
#include "core/strings/static_object.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"
#include "render/device/state_cache.h"
#include "render/draw/post_effects.h"
#include "render/mesh/lighting.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/textures/shared_textures.h"
#include "world/data/terrain_records.h"
#include "world/features/decal_geometry.h"
#include "world/features/surface_features.h"
#include "world/scene/static_geometry.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"
#include "world/terrain/terrain_geometry.h"

namespace gfx = plat::gfx;

namespace {

// The largest finite float. The box tests below compare with it exactly, so marker boxes must be
// written with this very value.
constexpr float kBig = 3.4028235e38f;
// Cannot clash with a real index: a build holds at most 0xFFFF vertices, so the highest index is
// 0xFFFE.
constexpr std::uint16_t kNotEmitted = 0xFFFF;
// Indices are 16 bits: a build stops taking vertices at this count.
constexpr size_t kMaxDecalVertices = 0xFFFF;

bool IsComputeMarker(const Aabb& b) {
  return b.min.x == -kBig && b.min.y == -kBig && b.min.z == -kBig && b.max.x == kBig && b.max.y == kBig &&
         b.max.z == kBig;
}
// Looking at x is enough, because the first copied vertex replaces both x limits of the inverted
// box.
bool IsEmpty(const Aabb& b) { return b.min.x == kBig && b.max.x == -kBig; }

// The surface of the source vertices being visited: height and packed normal of one.
struct SourceSurface {
  // source is an index into the scratch cache, so each implementation must number its vertices in
  // the order they were added there.
  virtual void at(std::uint16_t source, float& z, std::int16_t normal[2]) const = 0;
};

// Splits the index back into row and column, matching the row-by-row order in which Build::patch
// fills the cache. Normals are looked up by terrain-wide grid position, hence the tile's offset in
// cells.
struct PatchSurface final : SourceSurface {
  const Terrain::Tile& tile;
  explicit PatchSurface(const Terrain::Tile& t) : tile(t) {}
  void at(std::uint16_t source, float& z, std::int16_t normal[2]) const override {
    const int row = source / Terrain::kTileVertices, column = source % Terrain::kTileVertices;
    const Terrain& terrain = *tile.terrain;
    z = terrain.vertexHeight(tile, row, column);
    const Vect3f n = terrain.vertexNormal(tile.tx * Terrain::kTileCells + column, tile.ty * Terrain::kTileCells + row);
    const float v[3] = {n.x, n.y, n.z};
    PackNormalShort2(v, normal);
  }
};

// The placed vertices already carry packed normals, so they are copied as they are. Only a
// reference is held, and the vector must outlive the surface.
struct ObjectSurface final : SourceSurface {
  const std::vector<InTerObject::PlacedVertex>& placed;
  explicit ObjectSurface(const std::vector<InTerObject::PlacedVertex>& p) : placed(p) {}
  void at(std::uint16_t source, float& z, std::int16_t normal[2]) const override {
    z = placed[source].z;
    normal[0] = placed[source].normal[0];
    normal[1] = placed[source].normal[1];
  }
};

// One build: the quad, the box to grow (or not) and the scratch.
struct Build {
  DecalScratch& s;
  const DecalQuad& quad;
  Aabb& box;
  bool grow;

  // Copies one triangle if it may overlap the quad. Both rejections are separating-line tests in
  // the ground plane, first against the quad's edges and then against the triangle's own. The
  // triangle is kept whole, not clipped, so its texture coordinates may run outside 0 to 1.
  void emit(const std::uint16_t tri[3], const SourceSurface& surface) {
    const DecalScratch::Source* v[3] = {&s.cache[tri[0]], &s.cache[tri[1]], &s.cache[tri[2]]};
    // 1. All three outside one quad edge.
    if (v[0]->outcode & v[1]->outcode & v[2]->outcode) return;
    // 2. The quad outside one edge of the triangle (the negative side is inside).
    for (int i = 0; i < 3; ++i) {
      const DecalScratch::Source& p = *v[i];
      const DecalScratch::Source& q = *v[(i + 1) % 3];
      // The same line form as the quad's edges, with the inside negative for a counter-clockwise
      // triangle. For p (0, 0) and q (1, 0) it gives a = 0, b = -1, c = 0, so the point (0, 1)
      // yields -1 and is inside.
      const float a = q.y - p.y, b = p.x - q.x, c = -(a * p.x + b * p.y);
      bool outside = true;
      for (int k = 0; k < 4 && outside; ++k) {
        // Zero counts as outside here, so a quad that merely touches the triangle's edge does not
        // take the triangle.
        outside = a * quad.corners()[2 * k] + b * quad.corners()[2 * k + 1] + c >= 0;
      }
      if (outside) return;
    }
    // 3. The vertices, each emitted once per build.
    std::uint16_t out[3];
    for (int i = 0; i < 3; ++i) {
      DecalScratch::Source& p = s.cache[tri[i]];
      if (p.emitted == kNotEmitted) {
        // At the limit the triangle is dropped before its indices are added. Vertices it has
        // already emitted stay, and other triangles may still use them.
        if (s.vertices.size() >= kMaxDecalVertices) return;
        DecalVert d;
        d.x = p.x;
        d.y = p.y;
        surface.at(tri[i], d.z, d.normal);
        quad.map(p.x, p.y, d.u, d.v);
        // Taken before the push, so it is the index the new vertex is about to get.
        p.emitted = std::uint16_t(s.vertices.size());
        s.vertices.push_back(d);
        if (grow) {
          box.min = Vect3f(std::min(box.min.x, d.x), std::min(box.min.y, d.y), std::min(box.min.z, d.z));
          box.max = Vect3f(std::max(box.max.x, d.x), std::max(box.max.y, d.y), std::max(box.max.z, d.z));
        }
      }
      out[i] = p.emitted;
    }
    s.indices.insert(s.indices.end(), out, out + 3);
  }

  void addSource(float x, float y) {
    // The outcode is worked out once per source vertex, however many triangles share it.
    s.cache.push_back(DecalScratch::Source{quad.outcode(x, y), kNotEmitted, x, y});
  }

  void patch(const Terrain::Tile::Patch& p) {
    const Terrain::Tile& tile = p.tile;
    // Triangle indices are local to the patch, so the cache restarts with each one. Vertices on
    // the border of two patches are therefore emitted once for each.
    s.cache.clear();
    for (int r = 0; r < Terrain::kTileVertices; ++r) {
      for (int c = 0; c < Terrain::kTileVertices; ++c) {
        const int i = r * Terrain::kTileVertices + c;
        // A tile without its own x, y pairs lies on a regular grid of half a unit: column 3 of
        // tile 0 is at x = 1.5.
        const float x = tile.positions ? tile.positions[2 * i] : float(tile.tx * Terrain::kTileCells + c) * 0.5f;
        const float y = tile.positions ? tile.positions[2 * i + 1] : float(tile.ty * Terrain::kTileCells + r) * 0.5f;
        addSource(x, y);
      }
    }
    s.patchIndices.resize(kFullIndexCount);
    const int n = TerrainTriangulate(&tile, s.patchIndices.data());
    const PatchSurface surface(tile);
    // The returned count n bounds the loop, not the size of the array, which can hold more than
    // this patch uses.
    for (int i = 0; i + 2 < n; i += 3) emit(&s.patchIndices[size_t(i)], surface);
  }

  void object(InTerObject& o) {
    // Must come before the parts are read, as their placed vertices are the source of the copy.
    o.buildVertices();
    const Mesh* mesh = o.mesh();
    if (!mesh) return;
    for (size_t p = 0; p < o.parts.size() && p < mesh->subMeshes.size(); ++p) {
      const std::vector<InTerObject::PlacedVertex>& placed = o.parts[p]->vertices;
      const SubMesh& sub = *mesh->subMeshes[p];
      // Each part numbers its triangles from 0, so each needs a fresh cache.
      s.cache.clear();
      for (const InTerObject::PlacedVertex& v : placed) addSource(v.x, v.y);
      const ObjectSurface surface(placed);
      for (std::uint32_t t = 0; t < sub.triangleCount; ++t) {
        const std::uint16_t* tri = &sub.triangles[size_t(t) * 3];
        // The cache has one entry per placed vertex, and an index past it would read outside the
        // array.
        if (tri[0] >= placed.size() || tri[1] >= placed.size() || tri[2] >= placed.size()) continue;
        emit(tri, surface);
      }
    }
  }
};

struct DecalScratchTag;

}  // namespace

// ---- The quad -------------------------------------------------------------------------------

DecalQuad::DecalQuad(const float corners[8]) {
  std::memcpy(m_corners, corners, sizeof m_corners);
  for (int k = 0; k < 4; ++k) {
    const float x0 = corners[2 * k], y0 = corners[2 * k + 1];
    const float x1 = corners[2 * ((k + 1) % 4)], y1 = corners[2 * ((k + 1) % 4) + 1];
    // The outward normal of the edge for counter-clockwise corners. The edge (0, 0) to (1, 0)
    // gives (0, -1), so a point below it, with y negative, comes out positive, that is outside.
    m_edges[k][0] = y1 - y0;
    m_edges[k][1] = x0 - x1;
    m_edges[k][2] = -(m_edges[k][0] * x0 + m_edges[k][1] * y0);
  }
  // Sets up P(u, v) = origin + u e + v f + u v h. e and g are the two sides along u, at v = 0 and
  // v = 1, and h is their difference, which is zero for a parallelogram.
  auto at = [&](int k, int axis) { return double(corners[2 * k + axis]); };
  double g[2];
  for (int a = 0; a < 2; ++a) {
    m_origin[a] = at(0, a);
    m_e[a] = at(3, a) - at(0, a);
    m_f[a] = at(1, a) - at(0, a);
    g[a] = at(2, a) - at(1, a);
    m_h[a] = g[a] - m_e[a];
  }
  const double k = m_e[0] * g[1] - m_e[1] * g[0];
  // The squared cross product against the squared lengths: the sides count as parallel when the
  // sine of their angle is at most 0.001. The quadratic term then nearly vanishes, and dividing by
  // it would be unstable.
  m_parallel = k * k <= (m_e[0] * m_e[0] * 0.000001 + m_e[1] * m_e[1] * 0.000001) * (g[0] * g[0] + g[1] * g[1]);
  m_a = 4 * k;
  m_b = m_parallel ? 0.0 : 1.0 / (2 * k);
  m_c = m_e[0] * m_f[1] - m_e[1] * m_f[0];
}

std::uint16_t DecalQuad::outcode(float x, float y) const {
  std::uint16_t code = 0;
  for (int k = 0; k < 4; ++k) {
    if (m_edges[k][0] * x + m_edges[k][1] * y + m_edges[k][2] > 0) code = std::uint16_t(code | (1u << k));
  }
  return code;
}

// Solves k u u + m u - n = 0 for u, then gets v from what is left. For corners (0, 0), (2, 0), (2,
// 2), (0, 2) and the point (1, 0.5), m is -4 and n is -1, so u = 0.25 and v = 0.5.
void DecalQuad::map(float x, float y, float& u, float& v) const {
  const double d[2] = {double(x) - m_origin[0], double(y) - m_origin[1]};
  const double m = m_c - (m_h[1] * d[0] - m_h[0] * d[1]);
  const double n = m_f[1] * d[0] - m_f[0] * d[1];
  // With counter-clockwise corners m is negative inside the quad, so the minus sign picks the root
  // that is 0 along the side u = 0. Vertices far outside can make the discriminant negative, and
  // the clamp keeps the square root from giving NaN.
  const double uu = m_parallel ? n / m : (-m - std::sqrt(std::max(0.0, m * m + n * m_a))) * m_b;
  const double q[2] = {m_f[0] + uu * m_h[0], m_f[1] + uu * m_h[1]};
  // Divides by the larger component, since the other may be zero when the side runs along an axis.
  const int a = std::fabs(q[0]) >= std::fabs(q[1]) ? 0 : 1;
  u = float(uu);
  v = float((d[a] - uu * m_e[a]) / q[a]);
}

void DecalQuad::bounds(float rect[4]) const {
  rect[0] = rect[2] = m_corners[0];
  rect[1] = rect[3] = m_corners[1];
  for (int k = 1; k < 4; ++k) {
    rect[0] = std::min(rect[0], m_corners[2 * k]);
    rect[1] = std::min(rect[1], m_corners[2 * k + 1]);
    rect[2] = std::max(rect[2], m_corners[2 * k]);
    rect[3] = std::max(rect[3], m_corners[2 * k + 1]);
  }
}

// ---- The build ------------------------------------------------------------------------------

DecalScratch& DecalBuildScratch() { return staticObject<DecalScratchTag, DecalScratch>(); }

const DecalScratch& buildDecalGeometry(Decal& decal) {
  DecalScratch& s = DecalBuildScratch();
  // 1. The compute marker asks for the copied vertices' bounds.
  const bool grow = IsComputeMarker(decal.box);
  // Inverted, so the first vertex sets every limit. If nothing is copied it stays inverted, which
  // IsEmpty recognises.
  if (grow) decal.box = Aabb{{kBig, kBig, kBig}, {-kBig, -kBig, -kBig}};
  // 2. Empty scratch, the quad and its rectangle.
  s.vertices.clear();
  s.indices.clear();
  const DecalQuad quad(decal.corners);
  float rect[4];
  quad.bounds(rect);
  // 3. Every static object over the rectangle.
  Build build{s, quad, decal.box, grow};
  struct Visit {
    Build* build;
    bool onObjects;
  } visit{&build, decal.onObjects};
  if (decal.owner) {
    decal.owner->queryRect(rect, RectCallback{&visit, [](void* self, StaticWorldObject* found) {
                                                auto& v = *static_cast<Visit*>(self);
                                                // Terrain is always taken, objects only if the decal
                                                // asks for them. Anything else the query finds, such
                                                // as another decal, is passed over.
                                                if (auto* patch = dynamic_cast<Terrain::Tile::Patch*>(found)) {
                                                  v.build->patch(*patch);
                                                } else if (auto* object = dynamic_cast<InTerObject*>(found)) {
                                                  if (v.onObjects) v.build->object(*object);
                                                }
                                                return false;
                                              }});
  }
  return s;
}

// ---- The decal ------------------------------------------------------------------------------

Decal::Decal(World* scene) : StaticWorldObject(scene) {}

Decal::~Decal() { SharedTextureRef::clear(texture); }

void Decal::fetchTexture() {
  SharedTextureRef::clear(texture);
  TextureFormatDesc format;
  format.formatIndex = 4;
  texture = GetSharedTextureByFormat(textureName.c_str(), format);
}

void Decal::submit() {
  if (!(appliedSettings().renderFeatures & kFeatureStaticGeometry)) return;
  if (g_renderDevice.passFlags & kPassShadowMap) return;
  // A box still holding the compute marker is not empty, so a new decal gets through to its first
  // render, where the bounds are found.
  if (IsEmpty(box)) return;
  Array<RenderOp>& ops = RenderOps();
  RenderOp& op = NewRenderOp(ops);
  op = RenderOp{3, 0, float(ops.count()), this, 0};
}

void Decal::render(std::uintptr_t /*argument*/, std::uint32_t /*flags*/) {
  // 1. The geometry: gathered once, gathered again after the buffers were lost.
  if (!built || (triangleCount > 0 && (!vertexBuffer.buffer || !indexBuffer.buffer))) {
    const DecalScratch& s = buildDecalGeometry(*this);
    // Set even when no triangle was found, so a decal over nothing does not repeat the search at
    // each render.
    built = true;
    vertexCount = int(s.vertices.size());
    triangleCount = int(s.indices.size() / 3);
    if (triangleCount > 0 && !IsEmpty(box)) {
      VertexBuffer::createAndFill(vertexBuffer, std::uint32_t(s.vertices.size() * sizeof(DecalVert)),
                                  s.vertices.data());
      IndexBuffer::createAndFill(indexBuffer, std::uint32_t(s.indices.size() * 2), s.indices.data());
    }
  }
  if (triangleCount == 0 || IsEmpty(box) || !vertexBuffer.buffer || !indexBuffer.buffer) return;
  // A texture still loading: the decal waits for it.
  if (!SurfaceTextureReady(texture)) return;

  // 2. A clean start; 3. the level offset raises the box.
  ResetStateRequests();
  const float offset = SurfaceLevelOffset(owner, box.min.x, box.min.y);
  Aabb raised = box;
  raised.min.z += offset;
  raised.max.z += offset;
  // 4. The lights reaching the box's sphere.
  BoundingSphere sphere;
  // The sphere encloses the whole box, its radius being half the diagonal: a flat box of 6 by 8
  // gives 5.
  sphere.centre = (raised.min + raised.max) * 0.5f;
  const Vect3f diagonal = raised.max - raised.min;
  sphere.radius = 0.5f * std::sqrt(diagonal.x * diagonal.x + diagonal.y * diagonal.y + diagonal.z * diagonal.z);
  PointLight* lights[Terrain::kMaxLights];
  const int lightCount = SurfaceLights(owner, sphere, raised, lights);

  // 5. Shaders; 6. opacity and level offset.
  BindShader(GetShaderVariant(kDecalVertexRow, SceneShadowsOn() ? 1 : 0, lightCount));
  BindShader(GetShaderVariant(kDecalPixelRow, SceneShadowMode()));
  SetPSFloat4RegisterScalar(0, alpha);
  // The vertex buffer holds heights without the offset, so the offset goes to the vertex shader
  // and can change without a new build.
  const float level[4] = {offset, offset, offset, offset};
  SetVSFloat4Register(0, level);

  // 7. Blended without depth writes; bordered with a transparent border.
  SetRenderState(gfx::rs::ZWriteEnable, 0);
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  if (additive) SetRenderState(gfx::rs::DestBlend, gfx::val::BlendOne);
  SetSamplerFilter(0, g_renderSettings.textureFilter);
  // The copied triangles reach past the quad. Outside 0 to 1 the sampler returns the border
  // instead of repeating the picture.
  SetSamplerState(0, gfx::samp::AddressU, gfx::val::AddressBorder);
  SetSamplerState(0, gfx::samp::AddressV, gfx::val::AddressBorder);
  SetSamplerState(0, gfx::samp::BorderColor, 0);
  g_device->SetTexture(0, texture ? texture->texture : nullptr);

  // 8. Lighting with the decal's colours; no fog brightening an additive decal.
  const Vect3f a(colourA[0], colourA[1], colourA[2]), b(colourB[0], colourB[1], colourB[2]);
  SetLightingShaderConstants(sphere.centre, a, b, Vect3f(0, 0, 0), 1.0f, Vect3f(1, 1, 1), Vec4f{0, 0, 0, 0});
  if (additive) {
    const float none[4] = {0, 0, 0, 0};
    SetPSFloat4(kConstFogColour, none);
  }
  if (lightCount > 0) {
    const float white[3] = {1, 1, 1};
    SetPointLightConstants(white, lightCount, lights);
  }

  // 9. Draw.
  DrawSurfaceTriangles(vertexBuffer.buffer, indexBuffer.buffer, std::uint32_t(vertexCount),
                       std::uint32_t(triangleCount));
}
