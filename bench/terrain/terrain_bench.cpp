// The terrain of a large location: reading a synthetic datum of 64 x 64 tiles (heights,
// three layers with their weights, one object a tile) beside a plain copy of its bytes
// in the same run; building the collision data and the triangle lists (the index buffers'
// content) of all 4,096 patches; the bilinear height and vertical ray tests against the
// patches per second. Figures: time per read or build and items_per_second; no target.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/memory/pools.h"
#include "world/data/terrain_file.h"
#include "world/data/tests/terrain_writer.h"
#include "world/scene/world.h"
#include "world/terrain/terrain.h"
#include "world/terrain/terrain_geometry.h"
#include "world/terrain/terrain_materials.h"

namespace {

using namespace terraintest;

// Tiles run from -32 to 31 on both axes, 64 x 64 = 4,096 in all. A tile is 32 cells of 0.5 units,
// so 16 units wide, and the terrain spans -512 to 512.
constexpr int kSide = 64;

// Built on the first call and kept for the whole run. The benchmarks call it before their timed
// loops, so making the datum is never part of a figure.
const Bytes& Datum() {
  static const Bytes bytes = [] {
    DatumSpec d;
    std::vector<Bytes> objects;
    for (int ty = -kSide / 2; ty < kSide / 2; ++ty) {
      for (int tx = -kSide / 2; tx < kSide / 2; ++tx) {
        TileSpec t;
        t.tx = int16_t(tx);
        t.ty = int16_t(ty);
        // The wave is taken over terrain-wide cell coordinates, not per tile: column 32 of tile tx
        // has the same height as column 0 of tile tx + 1, so the surface has no steps at tile
        // borders. Its amplitude is at most 4 + 3 = 7, which stays inside the patch box's -8 to 8.
        t.height = [tx, ty](int r, int c) {
          return 4.0f * std::sin(float(tx * 32 + c) * 0.05f) + 3.0f * std::cos(float(ty * 32 + r) * 0.07f);
        };
        t.layers = {{"grass", 0.1f}, {"sand", 0.2f}, {"rock", 0.3f}};
        t.patchBox[0] = float(tx) * 16;
        t.patchBox[1] = float(ty) * 16;
        t.patchBox[2] = -8;
        t.patchBox[3] = float(tx) * 16 + 16;
        t.patchBox[4] = float(ty) * 16 + 16;
        t.patchBox[5] = 8;
        d.tiles.push_back(std::move(t));
        // Object corners are in cells, the box in world units at half a unit per cell. For tx =
        // -32, x0 is -1024 + 4 = -1020 and the box runs from -510 to -508, matching the 4 cells
        // covered.
        const int16_t x0 = int16_t(tx * 32 + 4), y0 = int16_t(ty * 32 + 4);
        const float box[6] = {float(x0) * 0.5f, float(y0) * 0.5f, 0, float(x0) * 0.5f + 2, float(y0) * 0.5f + 2, 3};
        objects.push_back(ObjectBlock(x0, y0, int16_t(x0 + 4), int16_t(y0 + 4), box));
      }
    }
    d.objects = std::move(objects);
    return terraintest::Datum(d);
  }();
  return bytes;
}

// The member order matters: world has to exist before its address goes to the Terrain constructor.
struct Loaded {
  World world;
  Terrain* terrain = new Terrain(&world);
  Loaded() {
    world.terrain = terrain;
    const Bytes& bytes = Datum();
    const uint8_t* p = bytes.data();
    TerrainFile::read(p, bytes.data() + bytes.size(), *terrain);
  }
};

// One loaded terrain serves the benchmarks that do not time reading, so what one of them leaves in
// the patches is still there for the next.
Loaded& Shared() {
  static Loaded loaded;
  return loaded;
}

void BM_ReadDatum(benchmark::State& state) {
  const Bytes& bytes = Datum();
  for (auto _ : state) {
    // World and terrain are new in each pass, so the figure covers their construction and the
    // world's destruction as well as the read.
    World world;
    world.terrain = new Terrain(&world);
    const uint8_t* p = bytes.data();
    TerrainFile::read(p, bytes.data() + bytes.size(), *world.terrain);
    benchmark::DoNotOptimize(world.terrain->tiles.count());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadDatum)->Unit(benchmark::kMillisecond);

void BM_CopyDatumBytes(benchmark::State& state) {
  const Bytes& bytes = Datum();
  std::vector<uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_CopyDatumBytes)->Unit(benchmark::kMillisecond);

void BM_BuildCollisionAllPatches(benchmark::State& state) {
  Terrain& t = *Shared().terrain;
  for (auto _ : state) {
    for (Terrain::Tile* tile : t.tiles) tile->patch->buildCollision();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * t.tiles.count());
}
BENCHMARK(BM_BuildCollisionAllPatches)->Unit(benchmark::kMillisecond);

void BM_TriangulateAllPatches(benchmark::State& state) {
  Terrain& t = *Shared().terrain;
  // One buffer of the full index count is reused, each patch overwriting the previous one's
  // indices, so no allocation of it is timed.
  std::vector<uint16_t> indices(kFullIndexCount);
  for (auto _ : state) {
    for (Terrain::Tile* tile : t.tiles) {
      // The hole count is refreshed before the triangulation, and its cost is part of the figure.
      tile->patch->holes = tile->countHoles();
      benchmark::DoNotOptimize(TerrainTriangulate(tile, indices.data()));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * t.tiles.count());
}
BENCHMARK(BM_TriangulateAllPatches)->Unit(benchmark::kMillisecond);

void BM_BilinearHeight(benchmark::State& state) {
  Terrain& t = *Shared().terrain;
  std::mt19937 rng(3);
  // 64 * 8 = 512, half the terrain's width, so the points fall over the tiles.
  std::uniform_real_distribution<float> p(-kSide * 8.0f, kSide * 8.0f);
  std::vector<std::pair<float, float>> points(4096);
  for (auto& q : points) q = {p(rng), p(rng)};
  size_t i = 0;
  float sum = 0;
  for (auto _ : state) {
    // The mask wraps the index without a division and relies on 4,096 being a power of two: 4,096
    // & 4,095 is 0 again.
    const auto& q = points[i++ & 4095];
    sum += t.bilinearHeight(q.first, q.second);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BilinearHeight);

void BM_PatchRayTest(benchmark::State& state) {
  Terrain& t = *Shared().terrain;
  // Fills in only missing collision data, so this benchmark also works when a filter leaves out
  // the one that builds it.
  for (Terrain::Tile* tile : t.tiles)
    if (tile->patch->collision.empty()) tile->patch->buildCollision();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> p(-kSide * 8.0f, kSide * 8.0f);
  std::vector<std::pair<Terrain::Tile::Patch*, Ray>> rays(4096);
  for (auto& r : rays) {
    const float x = p(rng), y = p(rng);
    // floor, not a plain cast, picks the tile: x = -0.5 gives -1, where a cast would give 0. The
    // tile is used at once, so the point must lie over one.
    r.first = t.tileAt(int(std::floor(x / 16)), int(std::floor(y / 16)))->patch;
    Ray::prepare(Vect3f(x, y, 50), r.second, Vect3f(0.3f, -0.2f, -100));
  }
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    auto& r = rays[i++ & 4095];
    // Reset for every ray so that one test's result does not carry into the next.
    float hit = 1;
    hits += r.first->intersectRay(r.second, hit) ? 1 : 0;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_PatchRayTest);

}  // namespace

// A main of its own, because the library and the materials must be set up before any benchmark
// reads the datum. The three material names are those of the tiles' layers.
int main(int argc, char** argv) {
  servlib::initialize();
  TerrainMaterials::loadFromText("grass {\n tex_name = g\n}\nsand {\n tex_name = s\n}\nrock {\n tex_name = r\n}\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
