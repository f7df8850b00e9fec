// Mesh files parsed from memory, 200 per iteration: 100 static and 100 skinned meshes of
// 20,000 vertices each (one sub-mesh with a strip of 19,998 triangles, and a collision
// tree of one leaf per 16 triangles under a root), with and without the first query of
// the collision tree. Reports MB/s of file bytes beside, in the same run, a plain copy of
// the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/memory/pools.h"
#include "render/mesh/mesh.h"
#include "render/tests/mesh_fixture.h"

namespace {

using render_test::Bytes;

constexpr int kMeshes = 200;
constexpr uint32_t kVertices = 20000;

Bytes meshFile(bool skinned) {
  render_test::MeshFixture f;
  f.box = {{0, 0, 0, 10000, 1, 0}};
  render_test::SubMeshFixture s = render_test::stripSubMesh(kVertices - 2);
  if (skinned) {
    s.stride = 28;  // four indices and four weights
    std::vector<float> xyz;
    for (uint32_t i = 0; i < kVertices; ++i) {
      xyz.insert(xyz.end(), {static_cast<float>(i / 2), static_cast<float>(i % 2), 0});
    }
    s.setPositions(xyz);
    s.bones = {{{"hip"}, {"spine"}, {"arm"}, {"hand"}}};
    s.maxInfluences = 4;
    f.skeleton = "body.skel";
  }
  f.subMeshes = {{s}};
  render_test::TreeNodeFixture root;
  root.box = {0, 0, 0, 10000, 1, 0};
  const uint32_t triangles = kVertices - 2;
  for (uint32_t first = 0; first < triangles; first += 16) {
    render_test::TreeNodeFixture leaf;
    for (uint32_t t = first; t < first + 16 && t < triangles; ++t) leaf.refs.push_back(t);
    root.children.push_back(leaf);
  }
  f.tree = render_test::storedTree(root);
  return f.bytes();
}

struct Fixture {
  Bytes files[2];
  size_t bytesPerIteration = 0;
};

Fixture& fixture() {
  static Fixture* f = [] {
    servlib::initialize();
    auto* x = new Fixture{{meshFile(false), meshFile(true)}};
    x->bytesPerIteration = (x->files[0].size() + x->files[1].size()) * (kMeshes / 2);
    return x;
  }();
  return *f;
}

// The load checks the collision tree; its records are made when it is first asked for,
// which the second case adds.
void parse(benchmark::State& state, bool queryTree) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (int i = 0; i < kMeshes; ++i) {
      const Bytes& file = f.files[i % 2];
      Mesh mesh;
      mesh.load(file.data(), static_cast<uint32_t>(file.size()));
      benchmark::DoNotOptimize(queryTree ? mesh.collisionTree().data() : mesh.serializedTree.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.bytesPerIteration));
}
void BM_MeshFilesParsed(benchmark::State& state) { parse(state, false); }
void BM_MeshFilesParsedAndTreeQueried(benchmark::State& state) { parse(state, true); }
BENCHMARK(BM_MeshFilesParsed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshFilesParsedAndTreeQueried)->Unit(benchmark::kMillisecond);

void BM_PlainCopyOfTheSameBytes(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint8_t> target(f.files[1].size());
  for (auto _ : state) {
    for (int i = 0; i < kMeshes; ++i) {
      const Bytes& file = f.files[i % 2];
      std::memcpy(target.data(), file.data(), file.size());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.bytesPerIteration));
}
BENCHMARK(BM_PlainCopyOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
