// Plants, rivers and bridges on the CPU, each beside a plain loop over the same data in
// the same run: the batch of a fully planted tile, the atlas layout of 200 plant
// textures, the quads of a 200-point river, and one frame of 20 bridges of 30 joints
// with a frame-time spike every tenth frame. Figures: time per call; no target.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "world/data/terrain_records.h"
#include "world/features/river.h"
#include "world/location/location_links.h"
#include "world/scene/tests/static_object_fixture.h"
#include "world/terrain/plants.h"
#include "world/terrain/tests/terrain_fixture.h"

namespace {

// ---- Plants -----------------------------------------------------------------------------

// A plant of 12 vertices (four triangles), in one group that every cell of a tile uses.
struct PlantedTile {
  terrain_test::TerrainScene scene;
  PlantsBatch* batch;
  // PlantsConfig::groups() is shared by the whole process, so it is emptied before the new group
  // is added; that puts the group at index 0, the value pushed to plantGroups at the end.
  PlantedTile() {
    Terrain::Tile& tile = scene.addTile(1, 2, [](int r, int c) { return 0.05f * float(r * c % 7); });
    batch = new PlantsBatch(&scene.world);
    // The link is set in both directions, batch to tile and tile to batch, before any geometry is
    // asked for.
    batch->tile = &tile;
    tile.plants = batch;
    std::memset(tile.plantBytes, 0, sizeof tile.plantBytes);
    PlantsConfig::groups().clear();
    PlantsGroup& group = PlantsConfig::groups().emplace_back();
    // The two plants differ only in castShadows: 0 for the first, 1 for the second.
    for (int k = 0; k < 2; ++k) {
      PlantsGroup::Plant& plant = group.plants.emplace_back();
      static_test::TestPart part;
      // Since 3 and 4 share no factor, i % 3 and i % 4 give twelve different x, y pairs, and z
      // climbs from 0 to 1.1, so no two vertices coincide.
      for (int i = 0; i < 12; ++i) part.vertices.push_back({0.1f * float(i % 3), 0.2f * float(i % 4), 0.1f * float(i)});
      for (std::uint16_t i = 0; i < 12; ++i) part.triangles.push_back(i);
      auto* mesh = new Mesh();
      mesh->addRef();
      const render_test::Bytes bytes = static_test::MeshOf({part}).bytes();
      // The mesh is filled straight from memory, and bytes has to live until this call returns.
      mesh->onLoaded(bytes.data(), uint32_t(bytes.size()));
      plant.mesh = mesh;
      plant.amplitude = 0.3f;
      plant.castShadows = std::uint8_t(k);
      // Comes last, when the plant already has its loaded mesh and its amplitude.
      PlantsConfig::decodePlantVertices(plant);
    }
    scene.terrain.plantGroups.push(0);
  }
  // Leaves the shared groups empty for the next benchmark. The body runs before the members are
  // destroyed, so the scene still exists at this point.
  ~PlantedTile() { PlantsConfig::groups().clear(); }
};

void BM_PlantsBatchBuildFullTile(benchmark::State& state) {
  PlantedTile t;
  std::vector<PBVert> vertices;
  std::vector<std::uint16_t> indices;
  for (auto _ : state) {
    t.batch->buildGeometry(vertices, indices);
    benchmark::DoNotOptimize(vertices.data());
  }
  state.counters["vertices"] = double(vertices.size());
}
BENCHMARK(BM_PlantsBatchBuildFullTile);

void BM_PlainLoopFullTileVertices(benchmark::State& state) {
  std::vector<PBVert> source(1024 * 12), out;
  for (std::size_t i = 0; i < source.size(); ++i) source[i].position[0] = float(i);
  for (auto _ : state) {
    // clear() keeps the capacity, so the vector grows in the first iteration only and later ones
    // time just the copying of 12288 vertices.
    out.clear();
    for (const PBVert& v : source) {
      PBVert w = v;
      w.position[2] += 1.0f;
      out.push_back(w);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainLoopFullTileVertices);

// 200 DXT5 files of 16 to 128 texels a side with their levels.
std::vector<SharedFileBuffer> TextureFiles() {
  std::vector<SharedFileBuffer> files;
  for (int i = 0; i < 200; ++i) {
    // The width changes with each file and the height with every fourth, giving 16 size pairs that
    // then repeat: file 6 is 64 wide and 32 high.
    const std::uint32_t w = 16u << (i % 4), h = 16u << ((i / 4) % 4);
    std::size_t bytes = 128;
    // A level takes one byte per texel, and levels stop once the shorter side falls below 4. File
    // 1, 32 x 16, has 512 + 128 + 32 bytes after the first 128, 800 in all.
    for (int s = 0; (std::min(w, h) >> s) > 3; ++s) bytes += std::size_t(w >> s) * (h >> s);
    SharedFileBuffer f = SharedFileBuffer::allocate(std::uint32_t(bytes));
    // The fill covers the whole buffer, so it has to come before the height at 12 and the width at
    // 16 are written.
    std::memset(f.core()->data, i, bytes);
    std::memcpy(f.core()->data + 12, &h, 4);
    std::memcpy(f.core()->data + 16, &w, 4);
    files.push_back(f);
  }
  return files;
}

void BM_BuildPlantsAtlas200Textures(benchmark::State& state) {
  terrain_test::TerrainScene scene;
  const std::vector<SharedFileBuffer> files = TextureFiles();
  PlantsConfig::groups().clear();
  PlantsGroup& group = PlantsConfig::groups().emplace_back();
  for (std::size_t i = 0; i < files.size(); ++i) {
    PlantsGroup::Plant& plant = group.plants.emplace_back();
    plant.textureFile = files[i];
    // The index serves as the name, so all 200 names differ even though the sizes repeat.
    plant.textureName = TString<char>(std::to_string(i).c_str());
  }
  scene.terrain.plantGroups.push(0);
  for (auto _ : state) {
    scene.terrain.buildPlantsAtlas();
    benchmark::DoNotOptimize(scene.terrain.plantAtlasWidth);
  }
  state.counters["atlas_w"] = scene.terrain.plantAtlasWidth;
  state.counters["atlas_h"] = scene.terrain.plantAtlasHeight;
  // Drops the 200 plants from the shared configuration, so that a later benchmark does not find
  // them.
  PlantsConfig::groups().clear();
}
BENCHMARK(BM_BuildPlantsAtlas200Textures);

// Reads the two sizes of each file and sums the areas, without placing anything: the cost of
// visiting the same input.
void BM_PlainLoopReadSizes200Textures(benchmark::State& state) {
  const std::vector<SharedFileBuffer> files = TextureFiles();
  for (auto _ : state) {
    std::uint64_t area = 0;
    for (const SharedFileBuffer& f : files) {
      std::uint32_t w, h;
      std::memcpy(&h, f.data() + 12, 4);
      std::memcpy(&w, f.data() + 16, 4);
      area += std::uint64_t(w) * h;
    }
    benchmark::DoNotOptimize(area);
  }
}
BENCHMARK(BM_PlainLoopReadSizes200Textures);

// ---- Rivers -----------------------------------------------------------------------------

void RiverPoints(WaterRoad& river) {
  for (int i = 0; i < 200; ++i) {
    river.centrePoints.push_back(float(i) * 3.0f);
    river.centrePoints.push_back(8.0f * std::sin(float(i) * 0.4f));
  }
  river.halfWidth = 2.0f;
}

void BM_RiverGeometry200Points(benchmark::State& state) {
  World world;
  WaterRoad river(&world);
  RiverPoints(river);
  std::size_t floats = 0;
  for (auto _ : state) {
    // Starts from 0 in each iteration and goes through RiverSections before RiverVertices uses it,
    // so the two calls cannot be swapped. Both vectors are made anew each time, and their
    // allocation is part of the measured time.
    float length = 0;
    const std::vector<RiverSection> sections = RiverSections(river, length);
    const std::vector<float> vertices = RiverVertices(river, sections, length);
    floats = vertices.size();
    benchmark::DoNotOptimize(vertices.data());
  }
  // A quad is 28 floats: four corners of seven floats each.
  state.counters["quads"] = double(floats / 28);
}
BENCHMARK(BM_RiverGeometry200Points);

void BM_PlainLoopRiverVertices(benchmark::State& state) {
  World world;
  WaterRoad river(&world);
  RiverPoints(river);
  float length = 0;
  // Worked out once, outside the timing, so the loop below measures only the writing of quads.
  const std::vector<RiverSection> sections = RiverSections(river, length);
  for (auto _ : state) {
    std::vector<float> out;
    // Room for one quad more than the n - 1 written, so the inserts never reallocate.
    out.reserve(sections.size() * 28);
    // Each quad joins a section to the one before it, hence the start at 1; with no section or a
    // single one nothing is written.
    for (std::size_t k = 1; k < sections.size(); ++k) {
      const RiverSection& a = sections[k - 1];
      const RiverSection& b = sections[k];
      // The corners run round the quad: left and right of a, then right and left of b. The third
      // float is the distance along the river, the fourth 0 on the left and 1 on the right.
      const float q[28] = {a.left[0], a.left[1], a.distance, 0, 1, 1, 1, a.right[0], a.right[1], a.distance,
                           1, 1, 1, 1, b.right[0], b.right[1], b.distance, 1, 1, 1, 1, b.left[0],
                           b.left[1], b.distance, 0, 1, 1, 1};
      out.insert(out.end(), q, q + 28);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainLoopRiverVertices);

// ---- Bridges ----------------------------------------------------------------------------

class PlankSkeleton : public AnimBlock {
 public:
  // Nothing is read from a file, so the block declares itself loaded.
  PlankSkeleton() { markLoaded(); }
  int32_t boneCount() const override { return 3; }
  int32_t findBone(std::string_view name) const override {
    return name == "joint1" ? 0 : name == "joint2" ? 1 : name == "joint3" ? 2 : -1;
  }
  // Gives dx of 0.5, 0 and -0.5 for bones 0, 1 and 2, symmetrical about the middle one; the other
  // components keep their defaults.
  DualQuat inverseBindPose(int32_t bone) const override {
    DualQuat d;
    d.dx = -0.5f * float(bone - 1);
    return d;
  }
};

// A mesh of one flat triangle, built in memory and given a three-bone skeleton. It takes a
// reference to itself on construction, which the benchmark gives up with release().
struct LoadedMesh : Mesh {
  LoadedMesh() {
    static_test::TestPart part;
    part.vertices = {{-0.5f, -0.2f, 0}, {0.5f, -0.2f, 0}, {0.5f, 0.2f, 0}};
    part.triangles = {0, 1, 2};
    addRef();
    const render_test::Bytes bytes = static_test::MeshOf({part}).bytes();
    onLoaded(bytes.data(), uint32_t(bytes.size()));
    loaded_ = true;
    animBlock = new PlankSkeleton();
    animBlock->addRef();
  }
};

void BM_PBridgeUpdate20x30WithSpikes(benchmark::State& state) {
  std::vector<Mesh*> meshes;
  BridgeModel model;
  for (const char16_t* name : {u"start", u"end", u"1 a", u"2 b"}) {
    meshes.push_back(new LoadedMesh());
    model.parts.push_back({name, meshes.back(), 0.0f});
  }
  World world;
  std::vector<std::unique_ptr<PBridge>> bridges;
  for (int i = 0; i < 20; ++i) {
    auto b = std::make_unique<PBridge>(&world);
    b->startPoint[0] = float(i) * 3.0f;
    b->startPoint[1] = 0;
    b->endPoint[0] = float(i) * 3.0f;
    b->endPoint[1] = 28.3f;  // 26.3 between the anchors: 30 joints
    b->widthOverride = 1.0f;
    b->setModel(&model);
    bridges.push_back(std::move(b));
  }
  BridgePhysics physics;
  physics.gravity = -9.8f;
  int frame = 0;
  for (auto _ : state) {
    // Frames 10, 20 and so on take the 0.5 s step. The counter runs on across iterations, so ten
    // of them simulate 9 x 0.016 + 0.5 = 0.644 s.
    const float dt = ++frame % 10 == 0 ? 0.5f : 0.016f;
    for (auto& b : bridges) {
      // The load is added again before each update, at 10 along a bridge that runs from 0 to 28.3.
      b->addLoad(Vect3f(b->startPoint[0], 10.0f, 0));
      b->update(0.0f, 1.0f, dt, physics);
    }
    benchmark::DoNotOptimize(bridges.back()->joints.data());
  }
  state.counters["joints"] = double(bridges[0]->joints.size());
  // The bridges go first, while the model they were given and its meshes still exist; only then
  // are the mesh references released.
  bridges.clear();
  for (Mesh* m : meshes) m->release();
}
BENCHMARK(BM_PBridgeUpdate20x30WithSpikes);

void BM_PlainLoop20x30Joints(benchmark::State& state) {
  // 600 is 20 bridges of 30 joints. Each joint falls on its own, with no link to its neighbours,
  // under the same gravity and the same pattern of time steps as the bridges.
  std::vector<Vec2> pos(600, Vec2{1, 2}), vel(600, Vec2{0, 0});
  int frame = 0;
  for (auto _ : state) {
    const float dt = ++frame % 10 == 0 ? 0.5f : 0.016f;
    for (std::size_t i = 0; i < pos.size(); ++i) {
      // The velocity is updated first, and the position then moves by the new value.
      vel[i].y -= 9.8f * dt;
      pos[i] += vel[i] * dt;
    }
    benchmark::DoNotOptimize(pos.data());
  }
}
BENCHMARK(BM_PlainLoop20x30Joints);

}  // namespace

BENCHMARK_MAIN();
