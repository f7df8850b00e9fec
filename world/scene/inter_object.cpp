/*
 * Places, picks and draws static objects that stand on the terrain, either rigid (one matrix for
 * the whole mesh) or conforming (vertices moved onto the ground one by one). Loading the mesh
 * yields the footprint, origin offset and textures; the placement methods turn these and the cell
 * rectangle into world positions. submit culls the object, registers its shadow box and then draws
 * or queues it; render later builds whatever vertices and buffers are still lacking. Where a part
 * covers tiles with differing materials, its triangles are divided among the tiles and drawn piece
 * by piece, each with its tile's textures. Cell coordinates run at two per world unit, hence the
 * factors 2 and 0.5 throughout.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/config/applied_settings.h"
#include "core/math/float_math.h"
#include "core/strings/static_object.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"
#include "render/device/state_cache.h"
#include "render/draw/post_effects.h"
#include "render/mesh/lighting.h"
#include "render/mesh/material.h"
#include "render/mesh/vertex_declaration.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/textures/shared_textures.h"
#include "world/data/terrain_records.h"
#include "world/scene/shadows.h"
#include "world/scene/static_geometry.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"
#include "world/terrain/terrain_geometry.h"
#include "world/terrain/terrain_materials.h"
#include "world/terrain/tiles_tex_cache.h"
#include "world/water/water_params.h"

namespace gfx = plat::gfx;

namespace {

constexpr int kCells = Terrain::kTileCells;
constexpr float kTexelStep = 0.031005859375f;
constexpr float kHalfTexel = 0.00390625f;

using namespace gfx::decltype_;
namespace usage = gfx::declusage;

// Slot 0: nothing (rigid) or the placed vertices (conforming); slot 1: the mesh vertices.
struct StaticObjectDeclaration : MultiVertexDeclaration {
  // The elements of slot 1 add up to 12 + 4 + 4 = 20 bytes, which puts the packed normal at offset
  // 16, where StaticMeshNormal reads it. Slot 0 has two alternatives, and render picks the second
  // for conforming objects.
  StaticObjectDeclaration()
      : MultiVertexDeclaration(Streams::PerSlot,
                               {Slot{{}, {{Float3, usage::Position, 0, 0}, {Short2, usage::Normal, 0, 0}}},
                                Slot{{{Float3, usage::TexCoord, 1, 0},
                                      {Short2, usage::TexCoord, 0, 0},
                                      {Short2, usage::Normal, 1, 0}}},
                                Slot{}, Slot{}, Slot{}}) {}
};
struct StaticObjectDeclarationTag;


void Grow(Aabb& box, const InTerObject::PlacedVertex& v) {
  box.min = Vect3f(std::min(box.min.x, v.x), std::min(box.min.y, v.y), std::min(box.min.z, v.z));
  box.max = Vect3f(std::max(box.max.x, v.x), std::max(box.max.y, v.y), std::max(box.max.z, v.z));
}

bool StartsWithUnderscore(const std::u16string& s) { return !s.empty() && s[0] == u'_'; }

// The tile range of the rectangle: first tile column and row, and the counts (at least
// one, at most the grid's side).
struct TileRange {
  int tx0, ty0, columns, rows;
};
// The shift divides by 32 rounding down, so cell -1 falls in tile -1 and not in tile 0. Both ends
// are inclusive: cells 30 to 70 give tiles 0 to 2, three columns. The lower clamp keeps a reversed
// rectangle at one tile, so the split array is never empty.
TileRange TileRangeOf(const std::int16_t rect[4]) {
  TileRange r;
  r.tx0 = rect[0] >> 5;
  r.ty0 = rect[1] >> 5;
  r.columns = std::clamp((rect[2] >> 5) - r.tx0 + 1, 1, Terrain::kGridSide);
  r.rows = std::clamp((rect[3] >> 5) - r.ty0 + 1, 1, Terrain::kGridSide);
  return r;
}

bool InGrid(int t) { return t >= -64 && t <= 63; }

}  // namespace

const Frustum& SceneFrustum() { return g_renderDevice.frustum ? *g_renderDevice.frustum : g_renderView.frustum; }
const Mat4f& SceneViewProjection() {
  return g_renderDevice.viewProjection ? *g_renderDevice.viewProjection : g_renderView.viewProjection;
}

bool SceneShadowsOn() { return (appliedSettings().renderFeatures & kFeatureShadows) != 0 && g_shadowMapReady; }

// Returns 0 for no shadows, 1 with self-shadowing and -1 for shadows without it. render passes the
// value straight on as a pixel shader variant index, so the three numbers must keep their meaning.
int SceneShadowMode() {
  if (!SceneShadowsOn()) return 0;
  return appliedSettings().selfShadowing ? 1 : -1;
}

MultiVertexDeclaration& StaticObjectVertexDeclaration() {
  return staticObject<StaticObjectDeclarationTag, StaticObjectDeclaration>();
}

// The vertex data is raw bytes with a run-time stride, so the position is copied out instead of
// cast. Nothing checks i: it must be below the part's vertex count.
Vect3f StaticMeshPosition(const SubMesh& part, std::uint32_t i) {
  float p[3];
  std::memcpy(p, part.vertexData.data() + size_t(i) * part.vertexStride, 12);
  return Vect3f(p[0], p[1], p[2]);
}

Vect3f StaticMeshNormal(const SubMesh& part, std::uint32_t i) {
  std::int16_t packed[2];
  std::memcpy(packed, part.vertexData.data() + size_t(i) * part.vertexStride + 16, 4);
  return UnpackNormalShort2(packed);
}

// Two shorts carry three components: the first is x, the magnitude of the second is y mapped from
// 0..32767 to -1..1, and its sign is the sign of z. For example {0, -16384} gives y near 0 and z
// near -1. The length of z follows from the unit length, with the max keeping rounding from
// putting a negative number under the root.
Vect3f UnpackNormalShort2(const std::int16_t packed[2]) {
  const float x = float(packed[0]) / 32767.0f;
  // Widened to int because the magnitude of -32768 does not fit in 16 bits.
  const int h = packed[1];
  const float y = float(h < 0 ? -h : h) * 2.0f / 32767.0f - 1.0f;
  const float z = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
  return Vect3f(x, y, h < 0 ? -z : z);
}

// ---- Life ---------------------------------------------------------------------------------

InTerObject::InTerObject(Terrain& terrain)
    : StaticWorldObject(terrain.scene),
      terrain(terrain),
      meshHandle(this, [](void* self, Mesh& mesh) { static_cast<InTerObject*>(self)->onMeshLoaded(mesh); }) {}

InTerObject::~InTerObject() {
  meshHandle.release();
  for (SharedTexture*& t : partTextures) SharedTextureRef::clear(t);
}

void InTerObject::onLost() {
  // The entries' triangle lists were emptied into their buffers: the split is gathered
  // again at the next draw.
  for (auto& part : parts) part->tiles.clear();
}

// Sizes are doubled into cells and rounded to the nearest multiple of cellStep. With a step of 4,
// a width of 5.3 becomes 10.6 cells, then 2.65 steps, then 3, so 12 cells. The lower bound of 1 on
// the step avoids a division by zero.
void InTerObject::onMeshLoaded(Mesh& mesh) {
  const float s = float(std::max<std::int16_t>(cellStep, 1));
  const Vect3f size = mesh.box.max - mesh.box.min;
  auto cells = [s](float v) { return std::int16_t(FloatToIntTrunc(std::nearbyint(v / s) * s)); };
  footprint[0] = cells(2.0f * size.x);
  footprint[1] = cells(2.0f * size.y);
  // This is the way from the box's minimum corner to the mesh origin, in cells. It is rounded
  // before the rotation, then turned with the object, so originCell can simply add it to a corner
  // of the rectangle.
  const float ox = cells(-2.0f * mesh.box.min.x), oy = cells(-2.0f * mesh.box.min.y);
  const float c = cosine(), sn = sine();
  originOffset[0] = std::int16_t(FloatToIntTrunc(ox * c - oy * sn));
  originOffset[1] = std::int16_t(FloatToIntTrunc(ox * sn + oy * c));
  // Textures held from an earlier load are released before the array is refilled. The new array
  // runs parallel to the mesh's texture pairs, so a part's materialIndex serves both.
  for (SharedTexture*& t : partTextures) SharedTextureRef::clear(t);
  partTextures.assign(mesh.texturePairs.size(), nullptr);
  for (size_t i = 0; i < mesh.texturePairs.size(); ++i) {
    const MeshTexturePair& pair = mesh.texturePairs[i];
    TextureFormatDesc format;
    format.formatIndex = pair.flags == 0 ? 4 : 3;
    partTextures[i] = GetSharedTextureByFormat(pair.textureName.c_str(), format);
  }
}

// ---- Placement ----------------------------------------------------------------------------

void InTerObject::originCell(int& x, int& y) const {
  // Each pair indexes cellRect and names the corner where the mesh's own minimum corner lands:
  // rotation 0 takes (rect[0], rect[1]), rotation 1 takes (rect[2], rect[1]), and so on around.
  // Masking with 3 wraps larger or negative rotations.
  static constexpr int kCorner[4][2] = {{0, 1}, {2, 1}, {2, 3}, {0, 3}};
  x = cellRect[kCorner[rotation & 3][0]] + originOffset[0];
  y = cellRect[kCorner[rotation & 3][1]] + originOffset[1];
}

// The rigid case adds the ground height at the rectangle's first corner. The conforming case
// leaves it out because buildVertices adds the ground under every vertex, and it would otherwise
// count twice.
float InTerObject::baseHeight() const {
  float low = 0, high = 0;
  terrain.cellLevelRange(cellRect[0], cellRect[1], cellRect[2], cellRect[3], cellStep, low, high);
  float h = high - heightOffset;
  if (!conforming) h += terrain.vertexPosition(cellRect[0], cellRect[1]).z;
  return h;
}

// Laid out for row vectors, with the translation in row 3, and the origin halved from cells to
// world units. extraHeight is how render adds the tile's current level without touching the stored
// placement.
Mat4f InTerObject::matrix(float extraHeight) const {
  const float c = cosine(), s = sine();
  int ox = 0, oy = 0;
  originCell(ox, oy);
  Mat4f m;
  m.m[0][0] = c;
  m.m[0][1] = s;
  m.m[1][0] = -s;
  m.m[1][1] = c;
  m.m[2][2] = 1;
  m.m[3][0] = float(ox) * 0.5f;
  m.m[3][1] = float(oy) * 0.5f;
  m.m[3][2] = baseHeight() + extraHeight;
  m.m[3][3] = 1;
  return m;
}

// Runs once: filled parts make it return at once, so a changed placement has no effect on the
// vertices until parts is emptied. Rigid objects need these vertices too, for the boxes of a tile
// split, though they are drawn from the mesh's own stream.
void InTerObject::buildVertices() {
  Mesh* m = mesh();
  // A mesh holds its parts only once its file has been read and the callback has run.
  if (!m || m->subMeshes.empty() || !parts.empty()) return;
  const float c = cosine(), s = sine();
  int ocx = 0, ocy = 0;
  originCell(ocx, ocy);
  const float ox = float(ocx) * 0.5f, oy = float(ocy) * 0.5f;
  const float h = baseHeight();
  parts.resize(m->subMeshes.size());
  for (size_t p = 0; p < m->subMeshes.size(); ++p) {
    const SubMesh& sub = *m->subMeshes[p];
    parts[p] = std::make_unique<VB>();
    std::vector<PlacedVertex>& out = parts[p]->vertices;
    out.resize(sub.vertexCount);
    for (std::uint32_t i = 0; i < sub.vertexCount; ++i) {
      const Vect3f v = StaticMeshPosition(sub, i);
      const Vect3f n = StaticMeshNormal(sub, i);
      const float px = v.x * c - v.y * s + ox, py = v.x * s + v.y * c + oy;
      float normal[3] = {n.x * c - n.y * s, n.x * s + n.y * c, n.z};
      PlacedVertex& o = out[i];
      if (!conforming) {
        o.x = px;
        o.y = py;
        o.z = v.z + h;
      } else {
        // x and y are taken from the surface point as well, not just the height, and the vertex's
        // own z is stacked on top of it.
        const Vect3f q = terrain.surfacePointAt(px, py);
        o.x = q.x;
        o.y = q.y;
        o.z = q.z + v.z + h;
        // Dividing by z turns the normal into a slope, to which the ground's fall across one unit
        // is added before normalising again. An upward normal on ground rising 1 per unit in x
        // gets bx = -1 and becomes about (-0.71, 0, 0.71). The sign is put back at the end so that
        // undersides still face down. Nearly vertical faces are left alone, since a z close to
        // zero would make the quotient explode.
        if (std::fabs(normal[2]) >= 0.1f) {
          const float hx = terrain.bilinearHeight(px - 0.5f, py) - terrain.bilinearHeight(px + 0.5f, py);
          const float hy = terrain.bilinearHeight(px, py - 0.5f) - terrain.bilinearHeight(px, py + 0.5f);
          const float bx = hx + normal[0] / normal[2], by = hy + normal[1] / normal[2];
          const float len = std::sqrt(bx * bx + by * by + 1.0f);
          const float sign = normal[2] < 0 ? -1.0f : 1.0f;
          normal[0] = bx / len * sign;
          normal[1] = by / len * sign;
          normal[2] = 1.0f / len * sign;
        }
      }
      PackNormalShort2(normal, o.normal);
    }
  }
}

// Creates just the buffers that do not exist yet, so render can call it on every draw. For a rigid
// object without a split, parts is empty and the first loop does nothing.
void InTerObject::prepareBuffers() {
  Mesh* m = mesh();
  if (!m) return;
  for (size_t p = 0; p < parts.size() && p < m->subMeshes.size(); ++p) {
    VB& part = *parts[p];
    if (!part.buffer.buffer && !part.vertices.empty()) {
      VertexBuffer::createAndFill(part.buffer, std::uint32_t(part.vertices.size() * sizeof(PlacedVertex)),
                                  part.vertices.data());
    }
  }
  // The mesh's own vertex buffer, as the mesh renderer makes it (one file may be both a
  // placed object and a model); the declaration reads the first 20 bytes of each vertex.
  for (auto& sub : m->subMeshes) {
    // Mesh buffers belong to the shared mesh, so another user of the same mesh may have filled
    // them already.
    if (sub->vertexBuffer.buffer || sub->empty()) continue;
    VertexBuffer::createAndFill(sub->vertexBuffer, sub->vertexCount * sub->vertexStride, sub->vertexData.data());
  }
}

// ---- Scene ----------------------------------------------------------------------------------

void InTerObject::submit() {
  if (!(appliedSettings().renderFeatures & kFeatureStaticGeometry)) return;
  // A true result from testSphere ends the submission here, before the shadow calls, so a culled
  // object registers no caster box either.
  if (!g_worldCullFrustum || g_worldCullFrustum->testSphere(bounds.sphere)) return;
  // The shadow map sees the object where render draws it: raised by the level of the
  // tile under the box's minimum corner. While that level oscillates, its shadow moves
  // with it from frame to frame.
  const World* scene = terrain.scene;
  Aabb box = bounds.box;
  if (scene) {
    const float u = scene->levelOffsetAt(box.min.x, box.min.y);
    box.min.z += u;
    box.max.z += u;
  }
  // The level is looked up at the unraised corner in both calls, the same point render uses, so
  // shadow and object agree on the tile.
  if (scene && scene->levelMovesAt(bounds.box.min.x, bounds.box.min.y)) {
    GetShadows().addMovingCasterBox(box);
  } else {
    GetShadows().addCasterBox(box, this);
  }
  const std::uint32_t flags = g_renderDevice.passFlags;
  // An immediate pass draws on the spot; otherwise an operation pointing at this object is queued,
  // so the object has to outlive the queue's use of it.
  if (flags & kPassImmediate) {
    render(0, 0);
    return;
  }
  Array<RenderOp>& ops = RenderOps();
  RenderOp& op = NewRenderOp(ops);
  op = RenderOp{1, 0, float(ops.count()), this, 0};
}

// A conforming object is tested in world space against a tree of its placed triangles, built on
// the first query and then kept. A rigid one shares the mesh's tree, and the ray is brought to the
// mesh instead.
bool InTerObject::intersectRay(const Ray& ray, float& t) {
  Mesh* m = mesh();
  if (conforming) {
    if (collision.empty()) {
      buildVertices();
      if (parts.empty() || !m) return false;
      std::vector<CollisionTree::TriVForBuild> tris;
      for (size_t p = 0; p < parts.size() && p < m->subMeshes.size(); ++p) {
        const SubMesh& sub = *m->subMeshes[p];
        const std::vector<PlacedVertex>& v = parts[p]->vertices;
        for (std::uint32_t i = 0; i < sub.triangleCount; ++i) {
          const std::uint16_t* idx = &sub.triangles[size_t(i) * 3];
          // Triangles with an index beyond the placed vertices are dropped, as buildSplit does
          // too, instead of reading past the array.
          if (idx[0] >= v.size() || idx[1] >= v.size() || idx[2] >= v.size()) continue;
          CollisionTree::TriVForBuild b{};
          // The tag packs the part into the high 16 bits and the triangle into the low ones: part
          // 2, triangle 5 gives 0x00020005.
          b.tag = std::int32_t((std::uint32_t(p) << 16) | i);
          b.p = Vect3f(v[idx[0]].x, v[idx[0]].y, v[idx[0]].z);
          b.q = Vect3f(v[idx[1]].x, v[idx[1]].y, v[idx[1]].z);
          b.r = Vect3f(v[idx[2]].x, v[idx[2]].y, v[idx[2]].z);
          tris.push_back(b);
        }
      }
      if (tris.empty()) return false;
      collision.build(int(tris.size()), tris.data());
    }
    return collision.intersectRay(ray, t);
  }
  if (!m || m->collisionTree().empty()) return false;
  // Into object space: the origin as a point, the segment by the rotation only.
  const Mat4f world = matrix(0);
  const float c = cosine(), s = sine();
  const Vect3f d = ray.origin - Vect3f(world.m[3][0], world.m[3][1], world.m[3][2]);
  // The inverse of a rotation is its transpose, hence the flipped signs of s compared with
  // buildVertices. Lengths do not change under it, so t needs no conversion back to world space.
  const Vect3f origin(d.x * c + d.y * s, -d.x * s + d.y * c, d.z);
  const Vect3f direction(ray.direction.x * c + ray.direction.y * s, -ray.direction.x * s + ray.direction.y * c,
                         ray.direction.z);
  Ray local;
  Ray::prepare(origin, local, direction);
  return CollisionTree::intersectRay(m->collisionTree().data(), m->collisionTree().size(), local, t);
}

// ---- Drawing ----------------------------------------------------------------------------------

bool InTerObject::splitsPart(const SubMesh& part, std::uint32_t passFlags) const {
  // Decides whether one tile's textures can serve the whole part. The unlit pass binds no tile
  // textures, and parts whose texture pair name begins with an underscore use their own, so
  // neither is ever split.
  if (passFlags & kPassUnlit) return false;
  const Mesh* m = mesh();
  if (part.materialIndex < m->texturePairs.size() && StartsWithUnderscore(m->texturePairs[part.materialIndex].name)) {
    return false;
  }
  const TileRange r = TileRangeOf(cellRect);
  if (r.columns == 1 && r.rows == 1) return false;
  const Terrain::Tile::Material* common = nullptr;
  bool first = true;
  for (int ty = r.ty0; ty < r.ty0 + r.rows; ++ty) {
    for (int tx = r.tx0; tx < r.tx0 + r.columns; ++tx) {
      const Terrain::Tile* tile = terrain.tileAt(tx, ty);
      if (!tile) continue;
      // One tile with no layer or several is enough to force a split, as are two tiles with
      // different single materials. Absent tiles have no say. When the answer is no, every tile
      // present has the same single material, so render may use the first one it finds.
      if (tile->layers.count() != 1) return true;
      const Terrain::Tile::Material* material = tile->layers[0].material;
      if (!first && material != common) return true;
      common = material;
      first = false;
    }
  }
  return false;
}

// Assigns each triangle whole to the tile under its centroid; triangles are not cut at tile
// borders. The placed vertices must exist already. Entries lie row by row, and render finds them
// with the same row * columns + column formula.
void InTerObject::buildSplit(std::size_t partIndex) {
  const Mesh& m = *mesh();
  const SubMesh& sub = *m.subMeshes[partIndex];
  VB& part = *parts[partIndex];
  const TileRange r = TileRangeOf(cellRect);
  part.tiles.clear();
  part.tiles.resize(size_t(r.columns) * size_t(r.rows));
  for (auto& tile : part.tiles) tile = std::make_unique<VB::IB>();
  const float c = cosine(), s = sine();
  int ox = 0, oy = 0;
  originCell(ox, oy);
  // Clearing the low five bits rounds down to the tile's corner, for negatives too: 70 gives 64
  // and -5 gives -32. The result is the mesh origin in cells, measured from the corner of the
  // range's first tile.
  const float baseX = float(ox - (cellRect[0] & ~31)), baseY = float(oy - (cellRect[1] & ~31));
  const std::vector<PlacedVertex>& placed = part.vertices;
  for (std::uint32_t i = 0; i < sub.triangleCount; ++i) {
    const std::uint16_t* idx = &sub.triangles[size_t(i) * 3];
    if (idx[0] >= placed.size() || idx[1] >= placed.size() || idx[2] >= placed.size()) continue;
    const Vect3f a = StaticMeshPosition(sub, idx[0]), b = StaticMeshPosition(sub, idx[1]),
                 d = StaticMeshPosition(sub, idx[2]);
    const float mx = (a.x + b.x + d.x) / 3.0f, my = (a.y + b.y + d.y) / 3.0f;
    // With no rotation and the origin at cell 70, baseX is 6. A centroid at x = 10 gives 26 / 32
    // and falls in column 0, while x = 15 gives 36 / 32 and falls in column 1.
    const float fx = ((mx * c - my * s) * 2.0f + baseX) / 32.0f;
    const float fy = ((mx * s + my * c) * 2.0f + baseY) / 32.0f;
    // A centroid outside the range (or not a number) is clamped into it.
    const int column = std::isnan(fx) ? 0 : int(std::clamp(fx, 0.0f, float(r.columns - 1)));
    const int row = std::isnan(fy) ? 0 : int(std::clamp(fy, 0.0f, float(r.rows - 1)));
    VB::IB& entry = *part.tiles[size_t(row) * size_t(r.columns) + size_t(column)];
    for (int k = 0; k < 3; ++k) {
      entry.triangles.push_back(idx[k]);
      Grow(entry.box, placed[idx[k]]);
    }
  }
  for (auto& entry : part.tiles) {
    if (entry->triangles.empty()) continue;
    // The indices still count from the start of the part's vertices, so all pieces share one
    // vertex stream. Once they are in the buffer the list is freed and triangleCount alone tells
    // render what to draw, which is why onLost has to drop the whole split.
    IndexBuffer::createAndFill(entry->buffer, std::uint32_t(entry->triangles.size() * 2), entry->triangles.data());
    entry->triangleCount = int(entry->triangles.size() / 3);
    entry->triangles.clear();
    entry->triangles.shrink_to_fit();
  }
}

void InTerObject::render(std::uintptr_t /*argument*/, std::uint32_t /*flags*/) {
  // The operation carries no pass: the device's pass mode tells the shadow and the
  // reflection passes apart.
  const std::uint32_t flags = g_renderDevice.passFlags;
  Mesh* m = mesh();
  if (!m || m->subMeshes.empty()) return;
  // 1. Placed vertices and device buffers.
  if (conforming) buildVertices();
  // The stream for slot 0 is taken from parts by index below, so there must be one entry per mesh
  // part.
  if (conforming && parts.size() != m->subMeshes.size()) return;
  prepareBuffers();

  // 2. A clean start; the height level of the tile under the box's minimum corner.
  ResetStateRequests();
  const World* scene = terrain.scene;
  const float u = scene ? scene->levelOffsetAt(bounds.box.min.x, bounds.box.min.y) : 0.0f;
  const bool shadowPass = (flags & kPassUnlit) != 0;

  // 3. The shadow pass binds its shaders once; the other passes filter stage 6.
  if (shadowPass) {
    BindShader(GetShaderVariant(kStaticObjectVertexRow, 0, 0, conforming ? 1 : 0, -1));
    if (flags & kPassShadowMap) {
      BindShader(ShadowMapPixelVariant(false));
      const float one[4] = {1, 1, 1, 1};
      SetPSFloat4(kConstShadowAlpha, one);
    } else {
      g_device->SetPixelShader(nullptr);
      // The pixel shader was cleared directly on the device, behind BindShader's back, so its
      // record of what is bound must be dropped as well.
      ForgetBoundShaderVariants();
    }
    g_device->SetTexture(0, nullptr);
  } else {
    SetSamplerFilter(kStaticObjectTextureStage, g_renderSettings.textureFilter);
  }

  // 4. A rigid object's placement, transposed: rows 0 to 2 are the matrix's columns.
  if (!conforming) {
    const Mat4f w = matrix(u);
    for (int r = 0; r < 3; ++r) {
      const float row[4] = {w.m[0][r], w.m[1][r], w.m[2][r], w.m[3][r]};
      // Registers 5 to 7 hold for the whole object, while the tile loop rewrites 0 to 4.
      SetVSFloat4Register(5 + r, row);
    }
  }

  // 5. The declaration of the kind.
  MultiVertexDeclaration& declaration = StaticObjectVertexDeclaration();
  g_device->SetVertexDeclaration(declaration.get({conforming ? 1 : 0, 0, 0, 0, 0}));

  const TileRange range = TileRangeOf(cellRect);
  int ox = 0, oy = 0;
  originCell(ox, oy);
  const float c = cosine(), s = sine();
  const bool shadows = SceneShadowsOn();
  const int shadowMode = SceneShadowMode();

  // 6. Each part.
  for (size_t p = 0; p < m->subMeshes.size(); ++p) {
    SubMesh& sub = *m->subMeshes[p];
    if (sub.empty() || !sub.vertexBuffer.buffer) continue;
    const bool ownTexture =
        sub.materialIndex < m->texturePairs.size() && StartsWithUnderscore(m->texturePairs[sub.materialIndex].name);
    // 6.1 The part's texture and streams.
    if (!shadowPass) {
      SharedTexture* texture = sub.materialIndex < partTextures.size() ? partTextures[sub.materialIndex] : nullptr;
      g_device->SetTexture(kStaticObjectTextureStage, texture ? texture->texture : nullptr);
    }
    g_device->SetStreamSource(1, sub.vertexBuffer.buffer, 0, sub.vertexStride);
    if (conforming) g_device->SetStreamSource(0, parts[p]->buffer.buffer, 0, sizeof(PlacedVertex));

    // 6.3, 6.4 Split by tile, or the part's own indices.
    const bool split = !ownTexture && splitsPart(sub, flags);
    if (split) {
      if (!conforming) buildVertices();
      if (p >= parts.size()) continue;
      // An empty list means the split was never made or onLost cleared it. Otherwise the split is
      // reused from frame to frame.
      if (parts[p]->tiles.empty()) buildSplit(p);
    } else {
      if (!sub.indexBuffer.buffer) {
        IndexBuffer::createAndFill(sub.indexBuffer, sub.triangleCount * 6, sub.triangles.data());
      }
      if (!sub.indexBuffer.buffer) continue;
      g_device->SetIndices(sub.indexBuffer.buffer);
    }

    // 6.5 The tiles of the range.
    bool drawn = false;
    // For an unsplit part the loop is a search: it skips tiles that are absent or outside the
    // grid, draws the whole part with the first usable one and stops. If there is none, the part
    // is not drawn.
    for (int row = 0; row < range.rows && !drawn; ++row) {
      for (int column = 0; column < range.columns && !drawn; ++column) {
        const int tx = range.tx0 + column, ty = range.ty0 + row;
        if (!InGrid(tx) || !InGrid(ty)) continue;
        Terrain::Tile* tile = terrain.tileAt(tx, ty);
        if (!tile) continue;
        int triangles = int(sub.triangleCount);
        if (shadowPass) {
          // The shadow pass needs just the level, in the same component of register 0 as in the
          // lit pass.
          const float c0[4] = {0, 0, u, 0};
          SetVSFloat4Register(0, c0);
        } else {
          // 6.6.1 Bounds.
          BoundingSphere sphere = bounds.sphere;
          Aabb box = bounds.box;
          if (split) {
            VB::IB& entry = *parts[p]->tiles[size_t(row) * size_t(range.columns) + size_t(column)];
            if (entry.triangleCount == 0 || !entry.buffer.buffer) continue;
            box = entry.box;
            // Entry boxes come from the placed vertices, which do not include the tile level, so
            // it is added here on a copy. Adding it to the stored box would pile up with each
            // frame.
            box.min.z += u;
            box.max.z += u;
            if (SceneFrustum().testBox(box, false)) continue;
            g_device->SetIndices(entry.buffer.buffer);
            sphere.centre = (box.min + box.max) * 0.5f;
            const Vect3f diagonal = box.max - box.min;
            sphere.radius = 0.5f * std::sqrt(diagonal.x * diagonal.x + diagonal.y * diagonal.y + diagonal.z * diagonal.z);
            triangles = entry.triangleCount;
          } else {
            sphere.centre.z += u;
            box.min.z += u;
            box.max.z += u;
          }
          // 6.6.2 Lights, 6.6.3 specular, 6.6.4 the tile texture cache.
          PointLight* lights[Terrain::kMaxLights];
          const int lightCount = terrain.lightsInBox(sphere, box, lights);
          bool specular = false;
          if (!ownTexture) {
            for (const Terrain::Tile::Layer& l : tile->layers) specular = specular || (l.material && l.material->hasSpecular());
          }
          // Tiles with three or more layers may have a slot in the texture cache. With one, the
          // layer mode is -1; without, the shader variant follows the real layer count.
          const int slot = tile->layers.count() >= 3 ? TilesTexCache::find(*tile) : -1;
          // 6.6.5 Shaders and the tile's textures.
          BindShader(GetShaderVariant(kStaticObjectVertexRow, shadows ? 1 : 0, specular ? 1 : 0, conforming ? 1 : 0,
                                      lightCount));
          const int layerMode = ownTexture ? 0 : (slot >= 0 ? -1 : tile->layers.count());
          BindShader(GetShaderVariant(kStaticObjectPixelRow, shadowMode, specular ? 1 : 0, 0, layerMode,
                                      (flags & kPassReflection) ? 1 : 0));
          if (!ownTexture) tile->bindTextures(slot, flags);
          // 6.6.6 Lighting with white material colours; the point lights.
          const Vect3f white(1, 1, 1);
          // Lighting is taken at the centre of the whole object, not of the piece, so neighbouring
          // pieces get equal values and no seam appears from this term.
          SetLightingShaderConstants(bounds.sphere.centre, white, white, Vect3f(0, 0, 0), 1.0f, white,
                                     Vec4f{0, 0, 0, 0});
          if (lightCount > 0) {
            const float scale[3] = {1, 1, 1};
            SetPointLightConstants(scale, lightCount, lights);
          }
          // 6.6.7 Caustics of the water the object stands in.
          if (!(flags & kPassReflection)) {
            const float rect[4] = {bounds.box.min.x, bounds.box.min.y, bounds.box.max.x, bounds.box.max.y};
            const WaterQuad* water = FindWaterAreaForBox(rect);
            float fade[4] = {0, 0, 0, 0};
            if (water && water->params && water->params->depthScale != 0.0f) {
              const WaterParams& w = *water->params;
              const float colour[4] = {w.causticsColour[0], w.causticsColour[1], w.causticsColour[2], 0};
              SetVSFloat4(kConstCausticsColour, colour);
              // Together these form (level - z) / depthScale as z * fade[0] + fade[1]. Level 10
              // and scale 4 give -0.25 and 2.5, which is 0 at the surface and 1 at z = 6. The
              // zeros are uploaded even without water, so that values from an earlier draw do not
              // linger.
              fade[0] = -1.0f / w.depthScale;
              fade[1] = water->level / w.depthScale;
            }
            SetVSFloat4(kConstCausticsFade, fade);
          }
          // 6.7 Tile-local constants: object space to cells from the tile's corner.
          const float c0[4] = {kTexelStep, kHalfTexel, u, 0};
          // Rows 1 and 2 rotate the mesh's x and y, double them into cells and shift them to this
          // tile's corner. The mesh stream in slot 1 stays in object space for both kinds, so the
          // same constants fit rigid and conforming objects.
          const float c1[4] = {2 * c, -2 * s, float(ox - tx * kCells), 0};
          const float c2[4] = {2 * s, 2 * c, float(oy - ty * kCells), 0};
          const float c3[4] = {column > 0 ? 1.0f : 0.0f, row > 0 ? 1.0f : 0.0f, 0, 0};
          const bool nextColumn = column + 1 < range.columns, nextRow = row + 1 < range.rows;
          // Each pair is the slope and offset of a line that is 1 at cell 0 and 0 at cell 32. It
          // is zeroed at the last column or row, where the range has no further neighbour; c3
          // marks in the same way whether there is a previous one.
          const float c4[4] = {nextColumn ? -1.0f / 32 : 0.0f, nextColumn ? 1.0f : 0.0f, nextRow ? -1.0f / 32 : 0.0f,
                               nextRow ? 1.0f : 0.0f};
          SetVSFloat4Register(0, c0);
          SetVSFloat4Register(1, c1);
          SetVSFloat4Register(2, c2);
          SetVSFloat4Register(3, c3);
          SetVSFloat4Register(4, c4);
        }
        // 6.8 Draw.
        FlushStateRequests();
        const Mat4f& vp = SceneViewProjection();
        SetVSFloat4ArrayById(kConstStaticViewProjection, &vp.m[0][0], 4);
        // The matrix is uploaded, transposed, just when the lookup yields a register; a negative
        // result skips the work.
        if (ShaderConstRegisterVS(kConstShadowMatrix) >= 0) {
          const Mat4f& shadow = GetShadows().textureMatrix;
          float columns[4][4];
          for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j) columns[k][j] = shadow.m[j][k];
          SetVSFloat4ArrayById(kConstShadowMatrix, &columns[0][0], 4);
        }
        FlushShaderConstants();
        // The vertex count is that of the full part even for a piece, because a piece's indices
        // may reach any of its vertices.
        g_device->DrawIndexedPrimitive(gfx::prim::TriangleList, 0, 0, sub.vertexCount, 0, std::uint32_t(triangles));
        // 6.9 Drawn once without split.
        drawn = !split;
      }
    }
  }
}
