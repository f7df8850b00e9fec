/*
 * Builds and draws the ground geometry of a terrain tile. A cell is split into two triangles by
 * one shared rule, which feeds both the index buffers and the collision tree, so rays meet the
 * same triangles that are drawn. submit() culls the patch and then either draws it at once or
 * queues an operation that ends in render(). GPU buffers and the collision tree are made on first
 * use; the hole count, -1 while unknown, decides between the shared index buffer, an own one and
 * no drawing. The tile's vertex mode selects the vertex layout, the shader variants and the
 * constants together.
 */
#include <algorithm>
#include <cstring>

#include "app/config/applied_settings.h"
#include "core/strings/static_object.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/post_effects.h"
#include "render/mesh/lighting.h"
#include "render/mesh/material.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "world/scene/shadows.h"
#include "world/scene/static_geometry.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"
#include "world/terrain/terrain_geometry.h"
#include "world/terrain/terrain_materials.h"
#include "world/terrain/tiles_tex_cache.h"
#include "world/water/water_params.h"

namespace gfx = plat::gfx;

// While this is null, render() leaves caustics off and picks the shader variant without them, so
// the call there needs no check of its own.
void (*g_terrainCausticsHook)(const WaterQuad& water) = nullptr;

namespace {

constexpr int kV = Terrain::kTileVertices;
constexpr int kCells = Terrain::kTileCells;
constexpr float kTexelStep = 0.031005859375f;  // 127/4096 a vertex
// Half a texel at 128 texels, so coordinates start at 1/256; after 32 steps of 127/4096 they reach
// 0.99609375, which is 255/256, keeping samples on texel centres at both edges.
constexpr float kHalfTexel = 0.00390625f;

using namespace gfx::decltype_;
namespace usage = gfx::declusage;

// Slot 0 has one block per vertex mode: nothing for mode 0, height and packed normal (8 bytes) for
// mode 1, full position and packed normal (16 bytes) for mode 2. The order of the blocks must
// match the mode numbers, because render() uses the mode as the block index. Slot 1 is the shared
// stream of grid indices and texture coordinates.
struct TerrainDeclaration : MultiVertexDeclaration {
  TerrainDeclaration()
      : MultiVertexDeclaration(Streams::PerSlot,
                               {Slot{{},
                                     {{Float1, usage::Position, 0, 0}, {Short2, usage::Normal, 0, 0}},
                                     {{Float3, usage::Position, 0, 0}, {Short2, usage::Normal, 0, 0}}},
                                Slot{{{Short2, usage::TexCoord, 0, 0}, {Float2, usage::TexCoord, 1, 0}}},
                                Slot{}, Slot{}, Slot{}}) {}
};
struct TerrainDeclarationTag;
struct DefaultBuffersTag;

// The corner (row, column) offsets q(0) .. q(3) of a cell.
constexpr int kCorner[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};

}  // namespace

MultiVertexDeclaration& TerrainVertexDeclaration() { return staticObject<TerrainDeclarationTag, TerrainDeclaration>(); }

// Both triangles run through the corner ring from starts that lie two apart, so they share a
// diagonal and cover the cell. For row 0, column 0, k is 0 and the starts are 0 and 2: q0 q1 q2
// and q2 q3 q0, split along q0-q2. For column 1 the starts are 1 and 3, split along q1-q3, so the
// diagonal flips from one column to the next.
void TerrainCellTriangles(int row, int column, int corners[2][3][2], int starts[2]) {
  const int k = kV * row + column;
  starts[0] = k & 3;
  starts[1] = (k ^ 2) & 3;
  for (int t = 0; t < 2; ++t) {
    for (int j = 0; j < 3; ++j) {
      const int q = (starts[t] + j) & 3;
      corners[t][j][0] = row + kCorner[q][0];
      corners[t][j][1] = column + kCorner[q][1];
    }
  }
}

// Writes six indices for each cell that is not a hole and returns how many were written. A null
// tile means no holes, so out needs room for the full index count.
int TerrainTriangulate(const Terrain::Tile* tile, std::uint16_t* out) {
  int n = 0;
  for (int r = 0; r < kCells; ++r) {
    for (int c = 0; c < kCells; ++c) {
      if (tile && tile->isHole(r, c)) continue;
      int corners[2][3][2], starts[2];
      TerrainCellTriangles(r, c, corners, starts);
      for (auto& tri : corners)
        for (auto& v : tri) out[n++] = std::uint16_t(v[0] * kV + v[1]);
    }
  }
  return n;
}

// Layout of a vertex: column and row as 16-bit integers at offsets 0 and 2, then u and v as floats
// at 4 and 8. It must agree with slot 1 of the declaration. Nothing here depends on a tile, which
// is why a single copy serves them all.
void TerrainDefaultStream1(std::uint8_t* out) {
  for (int r = 0; r < kV; ++r) {
    for (int c = 0; c < kV; ++c) {
      const std::int16_t column = std::int16_t(c), row = std::int16_t(r);
      const float u = float(c) * kTexelStep + kHalfTexel, v = float(r) * kTexelStep + kHalfTexel;
      std::memcpy(out, &column, 2);
      std::memcpy(out + 2, &row, 2);
      std::memcpy(out + 4, &u, 4);
      std::memcpy(out + 8, &v, 4);
      out += kStream1Stride;
    }
  }
}

// Fills stream 0 for modes 1 and 2. Mode 2 puts x and y in front, which moves the height to offset
// 8 and the normal to offset 12; in mode 1 they sit at 0 and 4.
void TerrainPatchVertices(const Terrain::Tile& tile, std::vector<std::uint8_t>& out) {
  const int mode = tile.vertexMode();
  const int stride = mode == 2 ? 16 : 8;
  out.assign(size_t(Terrain::kVerticesPerTile) * size_t(stride), 0);
  std::uint8_t* p = out.data();
  const Terrain& terrain = *tile.terrain;
  for (int r = 0; r < kV; ++r) {
    for (int c = 0; c < kV; ++c) {
      const int i = r * kV + c;
      if (mode == 2) {
        std::memcpy(p, &tile.positions[2 * i], 8);
        p += 8;
      }
      const float h = terrain.vertexHeight(tile, r, c);
      std::memcpy(p, &h, 4);
      // The normal is looked up by terrain-wide vertex number: the last column of one tile and the
      // first of the next give the same number, so both tiles ask for the same normal along their
      // seam.
      const Vect3f n = terrain.vertexNormal(tile.tx * kCells + c, tile.ty * kCells + r);
      const float normal[3] = {n.x, n.y, n.z};
      std::int16_t packed[2];
      PackNormalShort2(normal, packed);
      std::memcpy(p + 4, packed, 4);
      p += 8;
    }
  }
}

// ---- Default buffers ----------------------------------------------------------------------

Terrain::Tile::Patch::DefaultBuffers& Terrain::Tile::Patch::defaultBuffers() {
  return staticObject<DefaultBuffersTag, DefaultBuffers>();
}

// Creates only what is missing, so it is cheap to call before each draw, and a buffer that could
// not be created is tried again on the next call.
bool Terrain::Tile::Patch::DefaultBuffers::ensure() {
  if (!stream1.buffer) {
    std::vector<std::uint8_t> bytes(kStream1Bytes);
    TerrainDefaultStream1(bytes.data());
    VertexBuffer::createAndFill(stream1, kStream1Bytes, bytes.data());
  }
  if (!indices.buffer) {
    std::vector<std::uint16_t> all(kFullIndexCount);
    TerrainTriangulate(nullptr, all.data());
    IndexBuffer::createAndFill(indices, kFullIndexCount * 2, all.data());
  }
  return stream1.buffer && indices.buffer;
}

// ---- Patch ------------------------------------------------------------------------------------

Terrain::Tile::Patch::Patch(Tile& tile) : StaticWorldObject(tile.terrain->scene), tile(tile) {}

void Terrain::Tile::Patch::releaseBuffers() {
  vertices.onLost();
  indices.onLost();
  // Forces render() to count the holes again before it chooses or rebuilds an index buffer.
  holes = -1;
}

void Terrain::Tile::Patch::submit() {
  if (!(appliedSettings().renderFeatures & kFeatureStaticGeometry)) return;
  // A count of -1 passes this test; render() then does the counting.
  if (holes == kCells * kCells) return;
  if (!g_worldCullFrustum || g_worldCullFrustum->testSphere(bounds.sphere)) return;
  // Registered before the immediate or queued choice, so the patch becomes a shadow caster either
  // way.
  GetShadows().addCasterBox(bounds.box, this);
  const std::uint32_t flags = g_renderDevice.passFlags;
  if (flags & kPassImmediate) {
    render(0, flags);
    return;
  }
  Array<RenderOp>& ops = RenderOps();
  // The list length before the append serves as the key: an operation added as the sixth entry
  // gets 5, so patches of equal class keep their submission order after the sort.
  const float key = float(ops.count());
  NewRenderOp(ops) = RenderOp{1, 0, key, this, flags};
}

// Without stored positions, vertices lie on a grid of 0.5 units counted from the terrain's origin.
// The hole count is refreshed as a side effect. The tag holds the cell and the triangle's start
// corner.
void Terrain::Tile::Patch::buildCollision() {
  const Terrain& terrain = *tile.terrain;
  Vect3f p[Terrain::kVerticesPerTile];
  for (int r = 0; r < kV; ++r) {
    for (int c = 0; c < kV; ++c) {
      const int i = r * kV + c;
      const float x = tile.positions ? tile.positions[2 * i] : float(tile.tx * kCells + c) * 0.5f;
      const float y = tile.positions ? tile.positions[2 * i + 1] : float(tile.ty * kCells + r) * 0.5f;
      p[i] = Vect3f(x, y, terrain.vertexHeight(tile, r, c));
    }
  }
  std::vector<CollisionTree::TriVForBuild> tris;
  tris.reserve(2 * kCells * kCells);
  holes = 0;
  for (int r = 0; r < kCells; ++r) {
    for (int c = 0; c < kCells; ++c) {
      if (tile.isHole(r, c)) {
        ++holes;
        continue;
      }
      int corners[2][3][2], starts[2];
      TerrainCellTriangles(r, c, corners, starts);
      for (int t = 0; t < 2; ++t) {
        CollisionTree::TriVForBuild b{};
        b.tag = TerrainTriangleTag(r, c, starts[t]);
        b.p = p[corners[t][0][0] * kV + corners[t][0][1]];
        b.q = p[corners[t][1][0] * kV + corners[t][1][1]];
        b.r = p[corners[t][2][0] * kV + corners[t][2][1]];
        tris.push_back(b);
      }
    }
  }
  collision.build(int(tris.size()), tris.data());
}

// The tree is built by the first ray that needs it. If that build finds only holes, the updated
// count makes later calls return at the first test.
bool Terrain::Tile::Patch::intersectRay(const Ray& ray, float& t) {
  if (holes == kCells * kCells) return false;
  if (collision.empty()) buildCollision();
  return collision.intersectRay(ray, t);
}

void Terrain::Tile::Patch::render(std::uintptr_t /*argument*/, std::uint32_t flags) {
  // 1. Index buffer: the default one without holes, an own one with some, nothing with
  // every cell a hole.
  if (holes < 0) holes = tile.countHoles();
  if (holes == kCells * kCells) return;
  DefaultBuffers& shared = defaultBuffers();
  if (!shared.ensure()) return;
  // The list is sized for a tile without holes, but only the n indices written go into the buffer,
  // which is kept until releaseBuffers().
  if (holes > 0 && !indices.buffer) {
    std::vector<std::uint16_t> list(kFullIndexCount);
    const int n = TerrainTriangulate(&tile, list.data());
    IndexBuffer::createAndFill(indices, std::uint32_t(n) * 2, list.data());
  }
  if (holes > 0 && !indices.buffer) return;

  // 2. Vertex buffer of modes 1 and 2.
  const int mode = tile.vertexMode();
  if (mode != 0 && !vertices.buffer) {
    std::vector<std::uint8_t> bytes;
    TerrainPatchVertices(tile, bytes);
    VertexBuffer::createAndFill(vertices, std::uint32_t(bytes.size()), bytes.data());
  }
  if (mode != 0 && !vertices.buffer) return;

  // 3. A clean start for the state requests.
  ResetStateRequests();

  const Terrain& terrain = *tile.terrain;
  const World* scene = terrain.scene;
  float heightOffset = 0;
  if (flags & kPassUnlit) {
    // 4. The shadow pass: depth only.
    BindShader(GetShaderVariant(kTerrainDepthVertexRow, mode));
    if (flags & kPassShadowMap) {
      BindShader(ShadowMapPixelVariant(false));
      const float one[4] = {1, 1, 1, 1};
      SetPSFloat4Register(0, one);
    } else {
      // The pixel shader is cleared directly on the device, past BindShader, so the record of
      // bound variants has to be dropped as well or it would no longer match the device.
      g_device->SetPixelShader(nullptr);
      ForgetBoundShaderVariants();
      g_device->SetTexture(0, nullptr);
    }
  } else {
    // 5. Colour passes. 5.1: the tile's height level raises the box.
    const float cx = float(tile.tx) * 16.0f + 8.0f, cy = float(tile.ty) * 16.0f + 8.0f;
    // Sampled once at the tile's centre, for example x = 40 for tx = 2, and applied to the whole
    // patch.
    if (scene) heightOffset = scene->levelOffsetAt(cx, cy);
    Aabb box = bounds.box;
    if (heightOffset != 0.0f) {
      box.min.z += heightOffset;
      box.max.z += heightOffset;
    }
    // 5.2 Lights.
    PointLight* lights[kMaxLights];
    const int lightCount = terrain.lightsInBox(bounds.sphere, box, lights);
    // 5.3 Water over the patch.
    const WaterQuad* water = nullptr;
    bool caustics = false;
    if (!(flags & kPassReflection)) {
      const float rect[4] = {box.min.x, box.min.y, box.max.x, box.max.y};
      water = FindWaterAreaForBox(rect);
      // Water counts only if the raised box reaches below its level: with a lowest point of 3 and
      // a level of 3 it is dropped, which also rules out caustics.
      if (water && !(box.min.z < water->level)) water = nullptr;
      caustics = water && water->params && water->params->caustics.frameCount > 0 &&
                 g_renderDevice.caps.ps20Caps.numInstructionSlots >= 128 && g_terrainCausticsHook;
    }
    // 5.4 Specular, 5.5 texture source.
    bool specular = false;
    for (const Layer& l : tile.layers) specular = specular || (l.material && l.material->hasSpecular());
    // The cached tile texture is considered only from three layers up. The slot drives both the
    // pixel shader variant (-1 in place of the layer count) and bindTextures(), so the two must
    // receive the same value.
    const int slot = tile.layers.count() >= 3 ? TilesTexCache::find(tile) : -1;
    // 5.6 Shaders and textures.
    BindShader(GetShaderVariant(kTerrainVertexRow, SceneShadowsOn() ? 1 : 0, specular ? 1 : 0, mode, lightCount));
    BindShader(GetShaderVariant(kTerrainPixelRow, SceneShadowMode(), specular ? 1 : 0,
                                slot >= 0 ? -1 : tile.layers.count(), caustics ? 1 : 0,
                                (flags & kPassReflection) ? 1 : 0));
    tile.bindTextures(slot, flags);
    // 5.7 Caustics of the water above.
    if (caustics) g_terrainCausticsHook(*water);
    // 5.8 Lighting: the box, the lights, the underwater parameters or zeros.
    const Vect3f centre = (box.min + box.max) * 0.5f;
    const SceneLighting& l = sceneLighting();
    // White material colours: the constants multiply in the scene light themselves.
    const Vect3f white(1, 1, 1);
    SetLightingShaderConstants(centre, white, white, Vect3f(0, 0, 0), 1.0f, white,
                               Vec4f{l.inc.x, l.inc.y, l.inc.z, 0});
    // Has to follow BindShader, since the upload goes to the registers that the bound vertex
    // shader maps.
    if (lightCount > 0) {
      const float scale[3] = {1, 1, 1};
      SetPointLightConstants(scale, lightCount, lights);
    }
    // Uploaded even without water, so values from a patch drawn earlier do not carry over.
    float underwater[4] = {0, 0, 0, 0};
    if (water) {
      underwater[0] = water->level;
      underwater[1] = 1.0f;
    }
    SetPSFloat4(kConstTerrainUnderwater, underwater);
  }

  // 6. States.
  FlushStateRequests();

  // 7. Draw.
  // The current view-projection: the camera's, the casters' light matrix in the shadow
  // map (the depth shader places the patch in the map with it).
  SetVSFloat4ArrayById(kConstTerrainViewProjection, &SceneViewProjection().m[0][0], 4);
  // Grid spacing and tile origin, for the modes whose vertices carry no x and y. With tx = 2,
  // column 3 lies at 32 + 3 * 0.5 = 33.5.
  if (mode != 2) {
    const float grid[4] = {0.5f, 0.5f, float(tile.tx) * 16.0f, float(tile.ty) * 16.0f};
    SetVSFloat4(kConstTerrainGrid, grid);
  }
  // Mode 0 has no heights in a vertex buffer, so its flat height travels in this constant: an
  // offset of 1.5 and a flat height of 10 give 11.5. The other modes add the offset alone.
  const float h = heightOffset + (mode == 0 ? tile.flatHeight : 0.0f);
  const float height[4] = {h, h, h, h};
  SetVSFloat4(kConstTerrainHeight, height);
  MultiVertexDeclaration& declaration = TerrainVertexDeclaration();
  const std::array<std::int32_t, MultiVertexDeclaration::kSlots> blocks{mode, 0, 0, 0, 0};
  g_device->SetVertexDeclaration(declaration.get(blocks));
  g_device->SetStreamSource(0, mode == 0 ? nullptr : vertices.buffer, 0, declaration.stride(blocks, 0));
  g_device->SetStreamSource(1, shared.stream1.buffer, 0, kStream1Stride);
  g_device->SetIndices(holes > 0 ? indices.buffer : shared.indices.buffer);
  FlushShaderConstants();
  // Each hole removes two triangles, so the hole count must agree with the index buffer bound
  // above.
  g_device->DrawIndexedPrimitive(gfx::prim::TriangleList, 0, 0, Terrain::kVerticesPerTile, 0,
                                 std::uint32_t(2 * kCells * kCells - 2 * holes));
}
