// Static scenery built on the CPU: the placement of a conforming object of 20,000
// triangles (10,201 vertices bent onto a sloped terrain), its first ray query (the
// collision tree built from the placed triangles, then one query), and the geometry of a
// decal over 16 tiles (every terrain triangle under the quad copied and mapped). Each is
// beside a plain loop copying the same vertices in the same run. Figures: time per build
// and items_per_second (vertices); no target.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/pools.h"
#include "world/data/terrain_records.h"
#include "world/features/decal_geometry.h"
#include "world/scene/tests/static_object_fixture.h"
#include "world/terrain/tests/terrain_fixture.h"

namespace {

constexpr int kQuads = 100;  // 100 x 100 quads: 20,000 triangles

struct Scene {
  terrain_test::TerrainScene scene;
  InTerObject* object = nullptr;
  Decal* decal = nullptr;
  Scene() {
    for (int ty = 0; ty < 4; ++ty) {
      for (int tx = 0; tx < 4; ++tx) {
        scene.addTile(tx, ty, [tx, ty](int r, int c) {
          return 2.0f * std::sin(float(tx * 32 + c) * 0.05f) + 1.5f * std::cos(float(ty * 32 + r) * 0.07f);
        });
      }
    }
    static_test::TestPart grid;
    for (int y = 0; y <= kQuads; ++y)
      for (int x = 0; x <= kQuads; ++x) grid.vertices.push_back({float(x) * 0.25f, float(y) * 0.25f, 0.1f});
    for (int y = 0; y < kQuads; ++y) {
      for (int x = 0; x < kQuads; ++x) {
        const auto a = uint16_t(y * (kQuads + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + kQuads + 1),
                   d = uint16_t(c + 1);
        grid.triangles.insert(grid.triangles.end(), {a, b, c, b, d, c});
      }
    }
    object = &static_test::AddObject(scene, 8, 8, 58, 58, 1, true);
    static_test::Attach(*object, static_test::MeshOf({grid}));
    decal = new Decal(&scene.world);
    const float corners[8] = {0.5f, 0.5f, 63.5f, 0.5f, 63.5f, 63.5f, 0.5f, 63.5f};
    std::memcpy(decal->corners, corners, sizeof corners);
    decal->box = Aabb{{-1, -1, -10}, {65, 65, 10}};
    scene.terrain.decals.push(decal);
    scene.world.rebuildTree();
  }
};

Scene& TheScene() {
  static Scene* scene = new Scene();  // kept to the end: the benchmark exits without tearing down
  return *scene;
}

void BM_BuildVertices(benchmark::State& state) {
  InTerObject& o = *TheScene().object;
  for (auto _ : state) {
    o.parts.clear();
    o.buildVertices();
    benchmark::DoNotOptimize(o.parts[0]->vertices.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(o.parts[0]->vertices.size()));
}
BENCHMARK(BM_BuildVertices)->Unit(benchmark::kMicrosecond);

// The mesh vertices copied into placed-vertex records, nothing computed.
void BM_CopyObjectVertices(benchmark::State& state) {
  const SubMesh& sub = *TheScene().object->mesh()->subMeshes[0];
  std::vector<InTerObject::PlacedVertex> out(sub.vertexCount);
  for (auto _ : state) {
    for (uint32_t i = 0; i < sub.vertexCount; ++i) {
      std::memcpy(&out[i], sub.vertexData.data() + size_t(i) * sub.vertexStride, 12);
      std::memcpy(out[i].normal, sub.vertexData.data() + size_t(i) * sub.vertexStride + 16, 4);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(sub.vertexCount));
}
BENCHMARK(BM_CopyObjectVertices)->Unit(benchmark::kMicrosecond);

void BM_FirstRayQuery(benchmark::State& state) {
  InTerObject& o = *TheScene().object;
  o.buildVertices();
  Ray ray;
  Ray::prepare(Vect3f(14, 14, 20), ray, Vect3f(1, 2, -40));
  float t = 1;
  for (auto _ : state) {
    o.collision.build(0, nullptr);
    benchmark::DoNotOptimize(o.intersectRay(ray, t));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(o.parts[0]->vertices.size()));
}
BENCHMARK(BM_FirstRayQuery)->Unit(benchmark::kMicrosecond);

void BM_DecalGeometry(benchmark::State& state) {
  Decal& d = *TheScene().decal;
  size_t vertices = 0;
  for (auto _ : state) {
    const DecalScratch& s = buildDecalGeometry(d);
    vertices = s.vertices.size();
    benchmark::DoNotOptimize(s.indices.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(vertices));
  state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_DecalGeometry)->Unit(benchmark::kMicrosecond);

// The same number of grid points copied into decal vertices, nothing tested or mapped.
void BM_CopyDecalVertices(benchmark::State& state) {
  const Terrain& terrain = TheScene().scene.terrain;
  std::vector<DecalVert> out(size_t(terrain.tiles.count()) * Terrain::kVerticesPerTile);
  for (auto _ : state) {
    size_t n = 0;
    for (const Terrain::Tile* tile : terrain.tiles) {
      for (int i = 0; i < Terrain::kVerticesPerTile; ++i) {
        DecalVert& v = out[n++];
        v.x = float(tile->tx * 32 + i % 33) * 0.5f;
        v.y = float(tile->ty * 32 + i / 33) * 0.5f;
        v.z = tile->heights[i];
        v.u = v.v = 0;
        v.normal[0] = v.normal[1] = 0;
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(out.size()));
}
BENCHMARK(BM_CopyDecalVertices)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  servlib::initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
