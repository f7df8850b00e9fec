/*
 * Answers height, position, normal and cell level questions about a tiled ground, and manages what
 * its tiles hold on the device. Global cell and vertex numbers, two per world unit, are split into
 * a tile and an offset, and tileAt finds the tile or returns null. Object numbers written by
 * markObjectCells decide which cells are holes, how normals are computed and which objects widen a
 * tile's box. Those numbers must therefore be in place before recomputeTileBounds runs, and update
 * then compares the resulting spheres with the camera distance to release device data.
 */
#include "world/terrain/terrain.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/math/float_math.h"
#include "render/device/render_device.h"
#include "world/data/terrain_records.h"
#include "world/scene/world.h"
#include "world/terrain/tiles_tex_cache.h"

void (*g_terrainUpdateHook)(Terrain& terrain) = nullptr;
void (*g_terrainRiverUpdateHook)(Terrain& terrain) = nullptr;

// A plain function is needed here because g_terrainUpdateHook cannot hold a pointer to the member
// function.
void TerrainUpdateStep(Terrain& terrain) { terrain.update(); }

// The box must be final first, since later merges do not reach the sphere. A box of 16 x 16 x 0
// gives a radius of about 11.3.
void TerrainBounds::sphereFromBox() {
  sphere.centre = (box.min + box.max) * 0.5f;
  sphere.radius = (box.max - box.min).length() * 0.5f;
}

namespace {

constexpr int kV = Terrain::kTileVertices;

// Tile coordinate and offset within the tile of a global cell or vertex number.
int TileOf(int g) { return g >> 5; }
// Shift and mask round down together, so negative numbers work too: cell -1 is offset 31 of tile
// -1, where / and % would give tile 0 and offset -1.
int InTile(int g) { return g & 31; }

}  // namespace

// ---- Terrain ----------------------------------------------------------------------------------

Terrain::Terrain(World* scene) : scene(scene) {}

Terrain::~Terrain() {
  // The tiles are freed through this list alone; grid only points at tiles and frees nothing.
  tiles.deleteAll();
  objects.deleteAll();
  decals.deleteAll();
  roads.deleteAll();
  rivers.deleteAll();
  bridges.deleteAll();
}

std::int32_t Terrain::tileIndexAt(float x, float y) {
  // The floor and the mask keep negative positions in range: x = -1 is tile -1, which wraps to
  // column 127.
  return ((FloatFloor(y / 16.0f) & 127) << 7) | (FloatFloor(x / 16.0f) & 127);
}

std::int32_t Terrain::gridIndex(int tx, int ty) {
  // The range test has to come before the arithmetic, or an outside tile would alias a stored one:
  // (64, 0) would give 8320, the entry of (-64, 1).
  if (tx < -64 || tx > 63 || ty < -64 || ty > 63) return -1;
  return (ty + 64) * kGridSide + (tx + 64);
}

Terrain::Tile* Terrain::tileAt(int tx, int ty) const {
  const std::int32_t i = gridIndex(tx, ty);
  return i < 0 ? nullptr : grid[i];
}

int Terrain::cellLevel(int gx, int gy) const {
  const Tile* t = tileAt(TileOf(gx), TileOf(gy));
  return t ? t->cellLevels[InTile(gy) * kTileCells + InTile(gx)] : 0;
}

int Terrain::objectAt(int gx, int gy) const {
  const Tile* t = tileAt(TileOf(gx), TileOf(gy));
  return t ? t->objectGrid[InTile(gy) * kTileCells + InTile(gx)] : -1;
}

// Working in global cell numbers gives both tiles at a border the same four cells, so their shared
// vertices get the same level and no step opens between them. Cells of missing tiles are left out
// rather than counted as 0. With levels 4, 4, 2 and 6 around the vertex, 2 is the smallest and
// adds 1.0 to the raw height.
float Terrain::vertexHeight(const Tile& tile, int row, int column) const {
  const int gx = tile.tx * kTileCells + column, gy = tile.ty * kTileCells + row;
  int lowest = INT32_MAX;
  for (int dy = -1; dy <= 0; ++dy) {
    for (int dx = -1; dx <= 0; ++dx) {
      const int cx = gx + dx, cy = gy + dy;
      const Tile* t = tileAt(TileOf(cx), TileOf(cy));
      if (!t) continue;
      lowest = std::min<int>(lowest, t->cellLevels[InTile(cy) * kTileCells + InTile(cx)]);
    }
  }
  const float level = lowest == INT32_MAX ? 0.0f : float(lowest) * 0.5f;
  return tile.heights[row * kV + column] + level;
}

Vect3f Terrain::vertexPosition(int gx, int gy) const {
  int tx = TileOf(gx), ty = TileOf(gy);
  int k = InTile(gx), r = InTile(gy);
  const Tile* t = tileAt(tx, ty);
  // A tile stores 33 vertices a side, so its last column and row repeat the first ones of its
  // neighbours. When the tile that starts at the vertex is missing, that copy is used: vertex 32
  // with no tile 1 becomes column 32 of tile 0.
  if (!t && k == 0 && (t = tileAt(tx - 1, ty))) {
    k = 32;
  } else if (!t && r == 0 && (t = tileAt(tx, ty - 1))) {
    r = 32;
  } else if (!t && k == 0 && r == 0 && (t = tileAt(tx - 1, ty - 1))) {
    k = r = 32;
  }
  if (!t) return {gx * 0.5f, gy * 0.5f, 0.0f};
  const int i = r * kV + k;
  if (t->positions) return {t->positions[2 * i], t->positions[2 * i + 1], t->heights[i]};
  return {gx * 0.5f, gy * 0.5f, t->heights[i]};
}

// InTile is at most 31, so the vertices one column and one row further on are still inside the 33
// x 33 table and no neighbour is needed. Cell levels and a positions table are ignored; x and y
// are taken on the regular half-unit grid.
float Terrain::bilinearHeight(float x, float y) const {
  const int cx = FloatFloor(2.0f * x), cy = FloatFloor(2.0f * y);
  const Tile* t = tileAt(TileOf(cx), TileOf(cy));
  if (!t) return 0.0f;
  const float fx = 2.0f * x - float(cx), fy = 2.0f * y - float(cy);
  const float* h = t->heights + InTile(cy) * kV + InTile(cx);
  const float low = h[0] + (h[1] - h[0]) * fx;
  const float high = h[kV] + (h[kV + 1] - h[kV]) * fx;
  return low + (high - low) * fy;
}

Vect3f Terrain::vertexNormal(int gx, int gy) const {
  bool underObject = false;
  for (int dy = -1; dy <= 0 && !underObject; ++dy)
    for (int dx = -1; dx <= 0; ++dx)
      if (objectAt(gx + dx, gy + dy) != -1) underObject = true;
  const Vect3f p = vertexPosition(gx, gy);
  if (underObject) {
    // The samples lie half a unit to each side, exactly one unit apart, so each difference is
    // already the slope and z can be 1 without scaling.
    const float hl = bilinearHeight(p.x - 0.5f, p.y), hr = bilinearHeight(p.x + 0.5f, p.y);
    const float hd = bilinearHeight(p.x, p.y - 0.5f), hu = bilinearHeight(p.x, p.y + 0.5f);
    return Vect3f(hl - hr, hd - hu, 1.0f).normalize();
  }
  // The pairs run counter-clockwise, so on flat ground every cross product points up. Swapping the
  // operands of one pair would make it cancel another.
  const Vect3f left = vertexPosition(gx - 1, gy) - p, right = vertexPosition(gx + 1, gy) - p;
  const Vect3f down = vertexPosition(gx, gy - 1) - p, up = vertexPosition(gx, gy + 1) - p;
  const Vect3f sum = right.cross(up) + up.cross(left) + left.cross(down) + down.cross(right);
  return sum.normalize();
}

// The cell and the fractions come from the regular grid. On a tile with a positions table the
// returned x and y can therefore differ from those passed in.
Vect3f Terrain::surfacePointAt(float x, float y) const {
  const int cx = FloatFloor(2.0f * x), cy = FloatFloor(2.0f * y);
  const float fx = 2.0f * x - float(cx), fy = 2.0f * y - float(cy);
  const Vect3f a = vertexPosition(cx, cy), b = vertexPosition(cx + 1, cy);
  const Vect3f c = vertexPosition(cx, cy + 1), d = vertexPosition(cx + 1, cy + 1);
  const Vect3f low = a + (b - a) * fx, high = c + (d - c) * fx;
  return low + (high - low) * fy;
}

namespace {

// The samples lo + k x step (k >= 0) below hi that fall in [from, to): first sample and
// count.
void SamplesIn(long long lo, long long hi, long long step, long long from, long long to, long long& first,
               long long& count) {
  from = std::max(from, lo);
  to = std::min(to, hi);
  count = 0;
  first = 0;
  if (from >= to) return;
  // Rounds up to the first sample at or after from. With lo = 5, hi = 50, step = 4 and the range
  // 32 to 64, k0 is 7, first is 33, and count is 5: 33, 37, 41, 45 and 49.
  const long long k0 = (from - lo + step - 1) / step;
  first = lo + k0 * step;
  if (first >= to) return;
  count = (to - 1 - first) / step + 1;
}

}  // namespace

void Terrain::cellLevelRange(int x0, int y0, int x1, int y1, int step, float& low, float& high) const {
  // A step below 1 would never advance.
  const long long s = std::max(step, 1);
  int lo = INT32_MAX, hi = INT32_MIN;
  auto take = [&](int level) {
    lo = std::min(lo, level);
    hi = std::max(hi, level);
  };
  // Only the samples on stored tiles are visited; every other sample counts level 0, so
  // a damaged rectangle costs no more than the grid.
  constexpr long long kLow = -64 * kTileCells, kHigh = 64 * kTileCells;
  long long fx, nx, fy, ny, allX, allY;
  // The first two calls count all samples and the next two only those inside the grid. If the
  // products differ, some sample lies outside and level 0 joins the range once.
  SamplesIn(x0, x1, s, LLONG_MIN / 4, LLONG_MAX / 4, fx, allX);
  SamplesIn(y0, y1, s, LLONG_MIN / 4, LLONG_MAX / 4, fy, allY);
  SamplesIn(x0, x1, s, kLow, kHigh, fx, nx);
  SamplesIn(y0, y1, s, kLow, kHigh, fy, ny);
  if (allX * allY > nx * ny) take(0);
  if (nx > 0 && ny > 0) {
    // The tiles the in-grid samples fall on.
    const long long tx0 = (std::max<long long>(x0, kLow) - kLow) / kTileCells - 64;
    const long long tx1 = (std::min<long long>(x1, kHigh) - 1 - kLow) / kTileCells - 64;
    const long long ty0 = (std::max<long long>(y0, kLow) - kLow) / kTileCells - 64;
    const long long ty1 = (std::min<long long>(y1, kHigh) - 1 - kLow) / kTileCells - 64;
    for (long long ty = ty0; ty <= ty1; ++ty) {
      long long ry, cy;
      SamplesIn(y0, y1, s, ty * kTileCells, (ty + 1) * kTileCells, ry, cy);
      if (cy == 0) continue;
      for (long long tx = tx0; tx <= tx1; ++tx) {
        long long rx, cx;
        SamplesIn(x0, x1, s, tx * kTileCells, (tx + 1) * kTileCells, rx, cx);
        if (cx == 0) continue;
        const Tile* t = tileAt(int(tx), int(ty));
        if (!t) {
          take(0);
          continue;
        }
        for (long long y = ry, j = 0; j < cy; ++j, y += s)
          for (long long x = rx, i = 0; i < cx; ++i, x += s)
            take(t->cellLevels[InTile(int(y)) * kTileCells + InTile(int(x))]);
      }
    }
  }
  // No sample was taken, as for an empty rectangle, so both results become 0 instead of the start
  // values.
  if (lo == INT32_MAX) lo = hi = 0;
  low = float(lo) * 0.5f;
  high = float(hi) * 0.5f;
}

int Terrain::lightsInBox(const BoundingSphere& sphere, const Aabb& box, PointLight* out[kMaxLights]) const {
  int n = 0;
  for (PointLight* light : VisibleLights()) {
    // The first kMaxLights matches in list order win; they are not sorted by distance or strength.
    if (n == kMaxLights) break;
    const float r = light->radius;
    const Vect3f d = light->centre - sphere.centre;
    const float reach = r + sphere.radius;
    // The cheap sphere test comes first. Written as a negated less-than, it also rejects a light
    // whose distance is not a number.
    if (!(d.lengthSq() < reach * reach)) continue;
    const Vect3f& c = light->centre;
    if (c.x < box.min.x - r || c.x > box.max.x + r || c.y < box.min.y - r || c.y > box.max.y + r ||
        c.z < box.min.z - r || c.z > box.max.z + r)
      continue;
    out[n++] = light;
  }
  return n;
}

void Terrain::markObjectCells(int x0, int y0, int x1, int y1, std::int16_t number) {
  // Only cells of tiles inside the grid take part: the rectangle is clipped to it first.
  constexpr int kLow = -64 * kTileCells, kHigh = 64 * kTileCells;
  x0 = std::max(x0, kLow);
  y0 = std::max(y0, kLow);
  x1 = std::min(x1, kHigh);
  y1 = std::min(y1, kHigh);
  if (x0 >= x1 || y0 >= y1) return;
  // Clearing the low five bits rounds down to a tile start for negative cells as well: -5 becomes
  // -32. Each pass then covers one tile, and the limits below cut the rectangle to it.
  for (int sy = y0 & ~31; sy < y1; sy += kTileCells) {
    for (int sx = x0 & ~31; sx < x1; sx += kTileCells) {
      Tile* t = tileAt(TileOf(sx), TileOf(sy));
      if (!t) continue;
      const int ax = std::max(x0, sx), bx = std::min(x1, sx + kTileCells);
      const int ay = std::max(y0, sy), by = std::min(y1, sy + kTileCells);
      for (int y = ay; y < by; ++y)
        for (int x = ax; x < bx; ++x) t->objectGrid[(y - sy) * kTileCells + (x - sx)] = number;
    }
  }
}

void Terrain::recomputeTileBounds() {
  for (Tile* t : tiles) {
    // Starting from the inverted default box lets the first merge set the limits and drops what an
    // earlier run left.
    t->bounds = TerrainBounds{};
    if (t->patch) t->bounds.box = t->patch->bounds.box;
    bool seen[1024] = {};
    Array<int> numbers;
    // An object usually covers many cells, so each number is merged once: the table catches
    // numbers below 1024 and a search of the list the rest. Empty cells and numbers beyond the
    // object list are skipped, so the objects must already be loaded with their boxes set.
    for (std::int16_t n : t->objectGrid) {
      if (n < 0 || n >= objects.count()) continue;
      if (n < 1024) {
        if (seen[n]) continue;
        seen[n] = true;
      } else if (std::find(numbers.begin(), numbers.end(), int(n)) != numbers.end()) {
        continue;
      }
      numbers.push(n);
      t->bounds.box.merge(objects[n]->bounds.box);
    }
    t->bounds.sphereFromBox();
  }
}

void Terrain::update() {
  if (g_terrainRiverUpdateHook) g_terrainRiverUpdateHook(*this);
  // The view distance of the camera: the far plane of the projection.
  const Mat4f& p = g_renderView.projection;
  const float denominator = p.m[2][2] + 1.0f;
  // With near 1 and far 101, m[2][2] and m[3][2] are both -1.01, and -1.01 / -0.01 gives 101. A
  // zero denominator yields range 0, so every tile whose sphere does not contain the eye counts as
  // far away.
  const float range = denominator != 0.0f ? p.m[3][2] / denominator : 0.0f;
  const Vect3f eye = GetCameraPosition();
  for (Tile* t : tiles) {
    const float distance = (t->bounds.sphere.centre - eye).length();
    // The distance is measured to the sphere's surface by adding its radius. The weight texture
    // goes at 1.2 times the range, and the patch vertices and plants only at 1.5 times, which
    // leaves a margin beyond the far plane before anything has to be made again.
    if (distance > t->bounds.sphere.radius + 1.2f * range) t->releaseWeightTexture();
    if (distance > t->bounds.sphere.radius + 1.5f * range) {
      if (t->patch) t->patch->vertices.onLost();
      if (t->plants) t->plants->release();
    }
  }
}

namespace {

// The range of a shape's corners projected on an axis.
void Project(const float (*corners)[2], int n, float ax, float ay, float& lo, float& hi) {
  lo = hi = corners[0][0] * ax + corners[0][1] * ay;
  for (int i = 1; i < n; ++i) {
    const float v = corners[i][0] * ax + corners[i][1] * ay;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
}

bool Separated(const float (*a)[2], const float (*b)[2], float ax, float ay) {
  float alo, ahi, blo, bhi;
  Project(a, 4, ax, ay, alo, ahi);
  Project(b, 4, ax, ay, blo, bhi);
  return ahi < blo || bhi < alo;
}

}  // namespace

// Entries are only added to, never cleared, so the map must hold kNoEntry throughout beforehand. A
// second run over the same map would turn every covered tile into kSeveralBridges.
void Terrain::buildBridgeMap() {
  if (!scene) return;
  for (int i = 0; i < bridges.count(); ++i) {
    float rect[4][2];
    if (!bridges[i] || !bridges[i]->footprint(rect)) continue;
    float minX = rect[0][0], maxX = minX, minY = rect[0][1], maxY = minY;
    for (const auto& c : rect) {
      minX = std::min(minX, c[0]);
      maxX = std::max(maxX, c[0]);
      minY = std::min(minY, c[1]);
      maxY = std::max(maxY, c[1]);
    }
    // The tile range, clipped to the grid so that no index is made from outside it.
    const int tx0 = std::max(FloatFloor(minX / 16.0f), -64), tx1 = std::min(FloatFloor(maxX / 16.0f), 63);
    const int ty0 = std::max(FloatFloor(minY / 16.0f), -64), ty1 = std::min(FloatFloor(maxY / 16.0f), 63);
    // The two edges leaving corner 0 also serve as the separating axes, which relies on the
    // footprint being a rectangle with its corners listed in order around it.
    const float ex = rect[1][0] - rect[0][0], ey = rect[1][1] - rect[0][1];
    const float fx = rect[3][0] - rect[0][0], fy = rect[3][1] - rect[0][1];
    for (int ty = ty0; ty <= ty1; ++ty) {
      for (int tx = tx0; tx <= tx1; ++tx) {
        const float x0 = tx * 16.0f, y0 = ty * 16.0f;
        const float square[4][2] = {{x0, y0}, {x0 + 16, y0}, {x0 + 16, y0 + 16}, {x0, y0 + 16}};
        // Two convex shapes are apart if their projections on one of these axes do not meet. The
        // bounding range alone would also mark tiles that a diagonal bridge passes by. Axes need
        // no unit length because both projections scale alike, and shapes that merely touch count
        // as overlapping.
        if (Separated(rect, square, 1, 0) || Separated(rect, square, 0, 1) || Separated(rect, square, ex, ey) ||
            Separated(rect, square, fx, fy))
          continue;
        std::uint8_t& entry = scene->bridgeMap[(ty & 127) * 128 + (tx & 127)];
        // Indices from 254 on cannot be told apart from the markers: they count as
        // several, which makes the World try every bridge.
        entry = entry == World::kNoEntry && i < World::kSeveralBridges ? std::uint8_t(i) : World::kSeveralBridges;
      }
    }
  }
}

void Terrain::releaseDeviceData() {
  for (Tile* t : tiles) {
    t->releaseWeightTexture();
    if (t->patch) {
      t->patch->releaseBuffers();
      // Building from zero triangles empties the tree. Heights, layers and object numbers stay, so
      // the geometry can be built again from them.
      t->patch->collision.build(0, nullptr);
    }
    if (t->plants) t->plants->release();
  }
  for (WaterRoad* river : rivers) river->vertexBuffer.onLost();
  TilesTexCache::emptyKeys();
  ResetTexture(plantAtlas);
}

// ---- Tile -------------------------------------------------------------------------------------

Terrain::Tile::Tile(Terrain& owner) : terrain(&owner) {
  // Neither array has an initialiser in the class, and a zero in objectGrid would mean object 0
  // stands on every cell.
  std::fill(std::begin(objectGrid), std::end(objectGrid), std::int16_t(-1));
  std::memset(plantBytes, 0xFF, sizeof plantBytes);
}

Terrain::Tile::~Tile() {
  clearLayers();
  delete patch;
  delete plants;
}

int Terrain::Tile::vertexMode() const {
  // A positions table takes precedence, even when flatHeight is set as well.
  if (positions) return 2;
  return flatHeight == kTerrainNotFlat ? 1 : 0;
}

bool Terrain::Tile::isHole(int row, int column) const {
  const int i = row * kTileCells + column;
  // With holeLevel left at kNoHoleLevel the second test cannot succeed, since no 8-bit level
  // reaches that value; only objects then make holes.
  return objectGrid[i] != -1 || cellLevels[i] == terrain->holeLevel;
}

int Terrain::Tile::countHoles() const {
  int n = 0;
  for (int r = 0; r < kTileCells; ++r)
    for (int c = 0; c < kTileCells; ++c) n += isHole(r, c) ? 1 : 0;
  return n;
}

void Terrain::Tile::clearLayers() {
  // The counted references are given back before the list is emptied, as clearing the list alone
  // would lose the pointers.
  for (Layer& l : layers) SharedTextureRef::clear(l.texture);
  layers.clear();
}

void Terrain::Tile::releaseWeightTexture() {
  // update comes here every frame for each distant tile, so the test skips the reset once nothing
  // is held. The weights array is kept for filling the texture again.
  if (weightTexture.texture || weightTexture.staging) ResetTexture(weightTexture);
}
