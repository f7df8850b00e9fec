/*
 * Textures terrain tiles, either from separate layers blended by a weight texture or from one
 * composed image held in a small cache of render targets. While a frame is drawn, bindTextures
 * measures how much of the screen a tile covers and offers uncached ones; update then composes at
 * most one of them into a slot. Both sides meet in the cache's candidate fields and the tiles'
 * frameStamp and screenArea, so update has to run after the frame's tiles are bound and before the
 * frame counter moves on.
 */
#include "world/terrain/tiles_tex_cache.h"

#include <cmath>
#include <cstring>

#include "app/config/applied_settings.h"
#include "core/math/float_math.h"
#include "core/strings/static_object.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/textures/shared_textures.h"
#include "world/terrain/terrain_materials.h"

namespace gfx = plat::gfx;

namespace {

struct CacheTag {};
struct LayerConstantsTag {};

constexpr int kLinearPreset = 1;  // linear, no mips, anisotropy 1

bool CacheEnabled() { return !appliedSettings().tilesTexCacheDisabled; }

bool AnySpecular(const Terrain::Tile& tile) {
  for (const Terrain::Tile::Layer& l : tile.layers)
    if (l.material && l.material->hasSpecular()) return true;
  return false;
}

void BindWeightTexture(Terrain::Tile& tile) {
  if (!tile.ensureWeightTexture()) return;
  g_device->SetTexture(kWeightStage, tile.weightTexture.texture);
  SetSamplerFilter(kWeightStage, kLinearPreset);
}

// Sends what bindLayer left in the shared constants, so it must follow the bindLayer calls of the
// same tile. Two layers share a row, hence the rounding up: 3 layers need 2 rows, 5 need 3.
void UploadLayerConstants(int layers) {
  Terrain::Tile::LayerConstants& k = Terrain::Tile::layerConstants();
  PSConstF().set(kLayerRecordRegister, 4 * layers, &k.records[0][0]);
  PSConstF().set(kLayerRowRegister, (layers + 1) / 2, &k.rows[0][0]);
}

using M3 = float[3][3];
// out must not be a or b: its cells are written while both are still being read.
void Multiply(const M3 a, const M3 b, M3 out) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

}  // namespace

// ---- Tile texturing ---------------------------------------------------------------------------

void TerrainWeightRow(const std::uint8_t* in, int layers, std::uint8_t* out) {
  // A texel has one byte less than there are layers. For two or three layers the bytes are copied
  // unchanged; above that they are reordered into four.
  const size_t per = size_t(layers - 1);
  if (layers <= 3) {
    std::memcpy(out, in, 128 * per);
    return;
  }
  for (int x = 0; x < 128; ++x, in += per, out += 4) {
    // Bytes of an A8R8G8B8 texel: blue, green, red, alpha.
    out[2] = in[0];
    out[1] = in[1];
    out[0] = in[2];
    // With four layers the last weight is what the others leave of 255: 10, 20, 30 give 195. A sum
    // above 255 wraps instead of clamping. Five layers bring their own fourth byte.
    out[3] = layers == 5 ? in[3] : std::uint8_t(255 - in[0] - in[1] - in[2]);
  }
}

Terrain::Tile::LayerConstants& Terrain::Tile::layerConstants() {
  return staticObject<LayerConstantsTag, LayerConstants>();
}

// A cell spans 32 source texels and a tile 1024, so the pattern runs on across tile borders.
// Before rotation and scale, on a texture 256 texels wide, tile 0 ends at u = 32 * 32 / 256 = 4,
// where tile 1 begins.
void Terrain::Tile::bindLayer(int i, int filter) const {
  const Layer& layer = layers[i];
  const Material& m = layer.material ? *layer.material : TerrainMaterials::neutral();
  // 1. Texture and sampler.
  g_device->SetTexture(std::uint32_t(i), layer.texture ? layer.texture->texture : nullptr);
  SetSamplerFilter(std::uint32_t(i), filter);
  SetSamplerState(std::uint32_t(i), gfx::samp::AddressU, gfx::val::AddressWrap);
  SetSamplerState(std::uint32_t(i), gfx::samp::AddressV, gfx::val::AddressWrap);
  // 2. Source size, scale, rotation.
  const float sw = layer.texture ? float(std::max<int>(1, layer.texture->width)) : 1.0f;
  const float sh = layer.texture ? float(std::max<int>(1, layer.texture->height)) : 1.0f;
  const float c = std::cos(layer.rotation), s = std::sin(layer.rotation);
  // 3. D = T x R x S for row vectors [column, row, 1].
  const M3 t = {{32.0f / sw, 0, 0}, {0, -32.0f / sh, 0}, {float(tx) * 1024.0f / sw, -float(ty) * 1024.0f / sh, 1}};
  const M3 r = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
  const M3 scale = {{1.0f / m.texScale[0], 0, 0}, {0, 1.0f / m.texScale[1], 0}, {0, 0, 1}};
  M3 tr, d;
  Multiply(t, r, tr);
  Multiply(tr, scale, d);
  // 4. The packed row and the layer record.
  LayerConstants& k = layerConstants();
  // An even layer fills x and y; an odd one fills the other half in swapped order, D00 in w and
  // D01 in z.
  float* row = k.rows[i / 2];
  if (i % 2 == 0) {
    row[0] = d[0][0];
    row[1] = d[0][1];
  } else {
    row[3] = d[0][0];
    row[2] = d[0][1];
  }
  float (*rec)[4] = k.records + 4 * i;
  // Wrap addressing makes whole repeats of the offset invisible, so only the fraction is kept,
  // which stays small far from the origin: 4.25 becomes 0.25, and -0.25 becomes 0.75. D21 is
  // stored before D20.
  const float record[4][4] = {{d[1][0], d[1][1], d[2][1] - std::floor(d[2][1]), d[2][0] - std::floor(d[2][0])},
                              {m.diffuse[0], m.diffuse[1], m.diffuse[2], 1.0f},
                              {m.emission[0], m.emission[1], m.emission[2], 1.0f},
                              {m.specular[0], m.specular[1], m.specular[2], m.shininess}};
  std::memcpy(rec, record, sizeof record);
}

// An existing texture is returned untouched, so changed weights show only after it has been
// dropped.
bool Terrain::Tile::ensureWeightTexture() {
  const int n = layers.count();
  if (n < 2 || n > kMaxLayers) return false;
  if (weightTexture.texture) return true;
  const size_t per = size_t(n - 1);
  if (weights.size() < per * kWeightTexels) return false;
  const gfx::Format format = n == 2 ? gfx::fmt::L8 : n == 3 ? gfx::fmt::A8L8 : gfx::fmt::A8R8G8B8;
  ResetTexture(weightTexture);
  if (!weightTexture.create(false, 1, 128, 128, format)) return false;
  gfx::LockedRect locked{};
  // A failed lock leaves the texture unfilled.
  if (!weightTexture.lock(0, &locked)) return true;
  const size_t rowBytes = 128 * per;
  // The locked pitch can exceed the bytes of 128 texels, so source and target rows advance by
  // their own strides.
  for (int y = 0; y < 128; ++y) {
    TerrainWeightRow(weights.data() + size_t(y) * rowBytes, n,
                     static_cast<std::uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch));
  }
  weightTexture.unlock();
  return true;
}

// Returns twice the covered area in normalized device coordinates: a tile filling the 2 x 2 view
// gives 8, not 4. Only the four corners are sampled, so hills between them do not count.
float Terrain::Tile::measureScreenArea() const {
  const Terrain& t = *terrain;
  auto corner = [&](int row, int column) {
    const int i = row * kTileVertices + column;
    const float x = positions ? positions[2 * i] : float(tx * kTileCells + column) * 0.5f;
    const float y = positions ? positions[2 * i + 1] : float(ty * kTileCells + row) * 0.5f;
    return Vect3f(x, y, t.vertexHeight(*this, row, column));
  };
  const Vect3f triangles[2][3] = {{corner(0, 0), corner(0, 32), corner(32, 0)},
                                  {corner(0, 32), corner(32, 32), corner(32, 0)}};
  const Mat4f& vp = g_renderView.viewProjection;
  float area = 0;
  for (const auto& tri : triangles) {
    ClipPolygon poly;
    for (const Vect3f& p : tri) poly.append(p);
    // Clipping comes before the divide by w, so points behind the eye cannot project mirrored into
    // the area.
    g_renderView.frustum.clipPolygon(poly);
    if (poly.count < 3) continue;
    float ndc[ClipPolygon::kCapacity][2];
    for (int i = 0; i < poly.count; ++i) {
      Vec4f p;
      Mat4f::transformVec4(p, vp, ToVec4(poly.points[i], 1));
      const float w = p.w == 0.0f ? 0.000001f : p.w;
      ndc[i][0] = p.x / w;
      ndc[i][1] = p.y / w;
    }
    // A triangle cut by the frustum stays convex, so a fan from point 0 covers it without overlap.
    for (int i = 1; i + 1 < poly.count; ++i) {
      const float ax = ndc[i][0] - ndc[0][0], ay = ndc[i][1] - ndc[0][1];
      const float bx = ndc[i + 1][0] - ndc[0][0], by = ndc[i + 1][1] - ndc[0][1];
      area += std::fabs(ax * by - ay * bx);
    }
  }
  return area;
}

void Terrain::Tile::bindTextures(int slot, std::uint32_t passFlags) {
  const int frame = int(g_renderDevice.frameCounter);
  // 1. The ordinary colour pass measures a tile of three or more layers once a frame.
  const bool ordinary = (passFlags & (kPassImmediate | kPassUnlit | kPassShadowMap | kPassReflection)) == 0;
  if (ordinary && CacheEnabled() && layers.count() >= 3 && frameStamp != frame) {
    frameStamp = frame;
    screenArea = measureScreenArea();
    // Cached tiles are measured too, because update needs their fresh stamp and area to let them
    // keep their slots, but only uncached ones are offered.
    if (slot < 0) TilesTexCache::offer(*this, screenArea);
  }
  const int filter = g_renderSettings.textureFilter;
  if (slot >= 0) {
    // 2. The composed texture.
    g_device->SetTexture(0, TilesTexCache::get().entries[slot].target.texture);
    SetSamplerFilter(0, filter);
    if (AnySpecular(*this)) BindWeightTexture(*this);
    return;
  }
  // 3. The layers with their weights.
  for (int i = 0; i < layers.count(); ++i) bindLayer(i, filter);
  if (layers.count() >= 2) BindWeightTexture(*this);
  UploadLayerConstants(layers.count());
}

// ---- The cache --------------------------------------------------------------------------------

void TilesTexCacheClearer::onLost() { TilesTexCache::clear(); }

TilesTexCache& TilesTexCache::get() { return staticObject<CacheTag, TilesTexCache>(); }

// Matches by coordinates, not by tile object, so an entry stays valid for any tile at that place
// until its key is emptied.
int TilesTexCache::find(const Terrain::Tile& tile) {
  const TilesTexCache& c = get();
  for (int i = 0; i < c.count; ++i)
    if (c.entries[i].tx == tile.tx && c.entries[i].ty == tile.ty) return i;
  return -1;
}

// Added slots are keyed empty because clear leaves old keys behind. An unchanged capacity keeps
// the entries, so update can call this every time.
void TilesTexCache::resize(int capacity) {
  TilesTexCache& c = get();
  capacity = std::clamp(capacity, 0, kEntries);
  for (int i = c.count; i < capacity; ++i) c.entries[i].tx = c.entries[i].ty = CachedTileTex::kEmpty;
  for (int i = capacity; i < kEntries; ++i) c.entries[i].target.onLost();
  c.count = capacity;
}

// Targets and count stay: find no longer matches the old tiles, and update sees each slot as free.
void TilesTexCache::emptyKeys() {
  for (CachedTileTex& e : get().entries) e.tx = e.ty = CachedTileTex::kEmpty;
}

void TilesTexCache::clear() {
  TilesTexCache& c = get();
  for (CachedTileTex& e : c.entries) e.target.onLost();
  c.count = 0;
}

// Each quality step halves the texture's side, so four times as many fit in the same memory. 700
// MiB at quality 2 gives (8 << 4) / 4 = 32 entries.
int TilesTexCache::capacityFor(std::uint32_t videoMemoryMB, int quality) {
  static constexpr int kTable[4][3] = {{4, 4, 2}, {16, 8, 4}, {32, 16, 8}, {64, 16, 8}};
  const int q = std::clamp(quality, 0, 2);
  const int cls = videoMemoryMB < 150 ? 0 : videoMemoryMB < 300 ? 1 : videoMemoryMB < 600 ? 2 : 3;
  return (kTable[cls][q] << (2 * q)) / 4;
}

// Of equal areas the first offered wins, and an area of zero never enters. Coordinates are kept
// instead of a pointer, so update can check that the tile still exists.
void TilesTexCache::offer(const Terrain::Tile& tile, float area) {
  TilesTexCache& c = get();
  if (area > c.candidateArea) {
    c.candidateArea = area;
    c.candidateX = tile.tx;
    c.candidateY = tile.ty;
  }
}

void TilesTexCache::update(Terrain& terrain) {
  TilesTexCache& c = get();
  // 1. Capacity.
  if (!CacheEnabled()) {
    clear();
    c.candidateArea = 0;
    return;
  }
  resize(capacityFor(g_renderDevice.videoMemoryMB, g_textureQuality));
  // 2. The frame's candidate; its area is cleared for the next frame in every case, so a
  // candidate whose tile went cannot hold later, smaller ones off.
  const float candidateArea = c.candidateArea;
  c.candidateArea = 0;
  Terrain::Tile* candidate = terrain.tileAt(c.candidateX, c.candidateY);
  if (candidateArea == 0.0f || !candidate) return;
  // 3. A free or stale slot at once, else the smallest visible tile under 80 % of it.
  const int frame = int(g_renderDevice.frameCounter);
  int chosen = -1;
  float smallest = 0;
  for (int i = 0; i < c.count; ++i) {
    CachedTileTex& e = c.entries[i];
    const Terrain::Tile* t =
        e.tx == CachedTileTex::kEmpty && e.ty == CachedTileTex::kEmpty ? nullptr : terrain.tileAt(e.tx, e.ty);
    if (!t || t->frameStamp != frame) {
      chosen = i;
      break;
    }
    // The margin keeps tiles of similar size from taking a slot from each other frame after frame.
    // Against a candidate of 10, a cached tile at 7.9 gives way and one at 8.1 stays.
    if (t->screenArea < 0.8f * candidateArea && (chosen < 0 || t->screenArea < smallest)) {
      chosen = i;
      smallest = t->screenArea;
    }
  }
  if (chosen < 0) return;
  // 4. Compose.
  c.compose(*candidate, c.entries[chosen]);
}

void TilesTexCache::compose(Terrain::Tile& tile, CachedTileTex& entry) {
  entry.tx = tile.tx;
  entry.ty = tile.ty;
  const std::uint16_t size = std::uint16_t(1024 >> std::clamp(g_textureQuality, 0, 2));
  // After a quality change the old target has the wrong size; qualities 0, 1 and 2 use 1024, 512
  // and 256 texels.
  if (entry.target.texture && entry.target.width != size) entry.target.onLost();
  entry.target.create(size, size, gfx::fmt::A8R8G8B8, true);
  ++compositions;
  // A failed creation leaves the slot keyed but without texture.
  if (!entry.target.surface) return;
  // Composing redirects drawing into the cache, so the caller's target and depth surface are
  // remembered and bound again afterwards.
  gfx::Surface* previousTarget = g_renderDevice.boundRenderTargets[0];
  gfx::Surface* previousDepth = g_renderDevice.boundDepthStencil;
  BindRenderTarget0(entry.target.surface);
  BindDepthStencilSurface(nullptr);
  BindNoVertexShader();
  ResetStateRequests();
  BindShader(GetShaderVariant(kTerrainComposePixelRow, AnySpecular(tile) ? 1 : 0, tile.layers.count()));
  for (int i = 0; i < tile.layers.count(); ++i) tile.bindLayer(i, kLinearPreset);
  BindWeightTexture(tile);
  UploadLayerConstants(tile.layers.count());
  FlushStateRequests();
  // The coordinates run in cells, the [column, row] that bindLayer's matrices expect, so the image
  // covers the whole tile at any size.
  const float uv0[2] = {0, 0}, uv1[2] = {32, 32};
  DrawImageRect(uv0, uv1, 0, 0, std::int16_t(size), std::int16_t(size));
  BindRenderTarget0(previousTarget);
  BindDepthStencilSurface(previousDepth);
  // The draw fills only the top level; the smaller ones are derived from it, so this has to come
  // last.
  if (entry.target.texture) entry.target.texture->GenerateMipSubLevels();
}
