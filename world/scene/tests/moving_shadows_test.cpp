// The shadow map drawn again only where casters move, over casters whose shadows change
// while the camera and the scene stand: a tile's plants swaying with the clock (their
// shadow program reads it and the sway table), a placed object and still plants on a
// height level that oscillates, a placed object on a level that stands raised, and a
// skinned caster walking far across the map from frame to frame. Frame after frame, the
// pass drawn in part gives the map and both blur targets of the pass drawn whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/config/applied_settings.h"
#include "platform/fs.h"
#include "render/device/render_device.h"
#include "render/draw/render_queue.h"
#include "render/mesh/lighting.h"
#include "render/mesh/mesh_render.h"
#include "render/shaders/shader_table.h"
#include "render/tests/mesh_scene.h"
#include "render/tests/render_core_fixture.h"
#include "world/data/terrain_records.h"
#include "world/scene/shadows.h"
#include "world/scene/tests/static_object_fixture.h"
#include "world/terrain/plants.h"
#include "world/terrain/tests/terrain_fixture.h"

namespace {

using namespace plat::gfx;
using static_test::AddObject;
using static_test::Attach;
using static_test::MeshOf;
using static_test::TestPart;
using terrain_test::TerrainScene;

// The plants' shadow program of the sample table with a sway: a vertex moves along x by
// its sway weight (the stored weight / 3276.7) times the table value (registers 2 to 64)
// its phase and speed pick at the animation time (c0.w).
constexpr const char* kSwayingPlantShadow = R"(; row 16
; option transparent 0,1
; const 12 c66
vs_3_0
#include common_vs.inc
def c249, 0.000030518509, 0.00030518509, 0.0000152587890625, 63
dcl_position v0
dcl_texcoord0 v1
dcl_normal v2
dcl_texcoord1 v3
dcl_position o0
dcl_texcoord0 o1
mul r1.x, v3.x, c249.z
mul r1.y, v3.y, c249.y
mad r1.x, c0.w, r1.y, r1.x
frc r1.x, r1.x
mul r1.x, r1.x, c249.w
mova a0.x, r1.x
mul r2.x, v2.w, c249.y
mul r2.x, r2.x, c[a0.x + 2].x
mov r0.xyz, v0
add r0.x, r0.x, r2.x
add r0.z, r0.z, c1.z
mov r0.w, c251.x
mul r5, r0.x, c66
mad r5, r0.y, c67, r5
mad r5, r0.z, c68, r5
add r5, r5, c69
mov o0, r5
#if transparent
mul o1.xy, v1.xy, c249.x
#else
mov o1.xy, c251.y
#endif
mov o1.z, r5.z
mov o1.w, c251.x
)";

// The sample table with the swaying plant shadow program in its row.
void LoadShadersWithTheSway() {
  namespace fs = std::filesystem;
  const fs::path sources = fs::current_path() / "moving_shadows_shaders";
  fs::remove_all(sources);
  fs::create_directories(sources);
  for (const auto& entry : fs::directory_iterator(fs::path(ORV_SOURCE_DIR) / "render/shaders/data")) {
    fs::copy_file(entry.path(), sources / entry.path().filename());
  }
  std::ofstream(sources / "16_plant_shadow_vs.asm", std::ios::trunc) << kSwayingPlantShadow;
  const std::string file = "moving_shadows_shaders.bin";
  const std::string command = "python3 " ORV_SOURCE_DIR "/scripts/make-shaders --sources " + sources.string() +
                              " " + file + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(plat::readWholeFile(file, bytes));
  ReleaseCompiledShaders();
  ASSERT_TRUE(LoadCompiledShadersFromBytes(bytes.data(), bytes.size(), file.c_str()));
}

// A caster of the test filling a rectangle of the map's pixels, counting its draws.
class PixelCaster : public RenderObject {
 public:
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t colour = 0;
  int draws = 0;
  void render(uintptr_t, uint32_t) override {
    ++draws;
    const plat::gfx::Rect r{left, top, right, bottom};
    g_device->Clear(1, &r, clear::Target, colour, 1.0f, 0);
  }
};

// A flat grid of n x n quads of one unit at height z from the mesh origin.
TestPart Slab(int n, float z) {
  TestPart part;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) part.vertices.push_back({float(x), float(y), z});
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const uint16_t a = uint16_t(y * (n + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + n + 1), d = uint16_t(c + 1);
      part.triangles.insert(part.triangles.end(), {a, b, c, b, d, c});
    }
  }
  return part;
}

// The light-space x-y bounds of a box in the map's pixels (left, top, right, bottom).
std::array<float, 4> MapPixelsOf(const Shadows& s, const Aabb& box) {
  Vect3f corners[8];
  Aabb::corners(corners, box);
  std::array<float, 4> r{1e30f, 1e30f, -1e30f, -1e30f};
  for (const Vect3f& c : corners) {
    const Vect3f p = s.lightMatrix.transformPoint(c);
    const float x = (p.x + 1) * 0.5f * float(s.width), y = (1 - p.y) * 0.5f * float(s.height);
    r[0] = std::min(r[0], x), r[1] = std::min(r[1], y), r[2] = std::max(r[2], x), r[3] = std::max(r[3], y);
  }
  return r;
}

// A caster that walks as a creature does: a skinned square of two units on one bone,
// drawn standing on the bone's rest offset three units up, where the keys of its running
// animation (an identity key, the bone's rest left to the pose) put it on the ground. It
// reports its box through the mesh renderer, as the client's models do.
struct Walker {
  render_test::SeamFakes fakes;  // before the state: its composer is made through them
  std::unique_ptr<render_test::DeliveredMesh> mesh;
  MaterialArray materials;
  MeshInstanceState state;

  Walker() {
    render_test::SubMeshFixture square = render_test::stripSubMesh(2);
    square.box = std::vector<float>{0, 0, -0.1f, 1, 1, 0.1f};
    square.bones = std::vector<render_test::BoneFixture>{{"a", {0, 0, -0.1f, 1, 1, 0.1f}}};
    render_test::MeshFixture f;
    f.sphere = std::vector<float>{0.5f, 0.5f, 0, 1};
    f.subMeshes = std::vector<render_test::SubMeshFixture>{square};
    f.skeleton = "walker";
    mesh = std::make_unique<render_test::DeliveredMesh>("walker.mesh");
    mesh->deliverBytes(f.bytes());
    render_test::FakeAnimBlock* block = fakes.block("walker");
    block->bones = {"a"};
    block->animations = 1;
    block->frames = {0};
    block->tracks[{0, 0}].keys = {DualQuat{}};
    block->markLoaded();
    state.initSubMeshes(*mesh);
    materials.push_back(render_test::meshMaterial());
    state.materials = &materials;
    auto& composer = static_cast<render_test::FakeComposer&>(*state.composer);
    composer.setAnimBlock(block);
    composer.running = {0};
    DualQuat up;  // three units up: the dual part is half the translation
    up.dz = 1.5f;
    composer.poseData = {up};
    g_meshWorldSeams.addShadowCaster = [](const Vect3f corners[8]) { GetShadows().addCasterPoints(corners); };
  }
  ~Walker() { g_meshWorldSeams = MeshWorldSeams{}; }

  void submitAt(float x, float y) {
    state.world.setUniform(2);
    state.world.m[3][0] = x, state.world.m[3][1] = y, state.world.m[3][2] = 0, state.world.m[3][3] = 1;
    SubMesh::submit(*mesh, state);
  }
};

class MovingShadows : public render_test::RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    AdapterConfig config = AdapterConfig::typical();
    for (Format f : {fmt::R32F, fmt::G16R16, fmt::A16B16G16R16, fmt::R16F, fmt::G16R16F, fmt::A16B16G16R16F, fmt::A8R8G8B8}) {
      config.formatUsages[f] = f == fmt::G16R16 ? kShadowMapUsage : 0;
    }
    ASSERT_TRUE(createDeviceWithHooks(config));
    ASSERT_NO_FATAL_FAILURE(LoadShadersWithTheSway());
    appliedSettings() = AppliedSettings{};
    // Towards the sun, high in the sky.
    sceneLighting().direction = Vect3f(0.3f, 0.2f, 1.0f);
    SetProjection(1.0f, 1.0f, 1.0f, 60.0f);
    Mat4f view;
    view.lookAt(Vect3f(0, 0.2f, -1), Vect3f(0, 0, 1), Vect3f(16, 12, 40));
    SetView(view);
    g_device->BeginScene();
  }
  void TearDown() override {
    g_device->EndScene();
    EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
    PlantsConfig::groups().clear();
    PlantsConfig::animation().clear();
    PlantsFocusPoint() = Vect3f(0, 0, 0);
    g_renderDevice.frameCounter = 0;
    g_renderDevice.frameDt = 0;
    g_renderDevice.passFlags = 0;
    g_worldCullFrustum = nullptr;
    sceneLighting() = SceneLighting{};
    RenderCoreTest::TearDown();
  }
  std::vector<uint8_t> pixels(const RenderTarget& t) {
    ref->flushDraws();
    uint32_t pitch = 0;
    const uint8_t* p = ref->surfaceBytes(t.surface, &pitch);
    return std::vector<uint8_t>(p, p + size_t(pitch) * t.height);
  }
};

// The scene: four tiles and a ground object under everything whose box holds every
// caster's reach (so that the casters' depth range, and with it the scene, stays). The
// plants of tile (0, 0) sway at its corners (the sway carries them out of the tile's
// box); tiles (1, 0) and (1, 1) are on a level that oscillates, the first with a placed
// object, the second with still plants; tile (0, 1) is on a level that stands 6 units up,
// with a placed object.
struct Scene {
  TerrainScene s;
  PlantsBatch* swaying = nullptr;
  PlantsBatch* levelled = nullptr;
  InTerObject* ground = nullptr;
  InTerObject* bobbing = nullptr;
  InTerObject* raised = nullptr;

  Scene() {
    for (int ty = 0; ty < 2; ++ty)
      for (int tx = 0; tx < 2; ++tx) s.addTile(tx, ty);
    s.world.heightLevels.push(HeightLevel{1.3f, 0.0f, 2.0f, 0.1f, 0.0f});  // oscillates
    s.world.heightLevels.push(HeightLevel{0.0f, 6.0f, 0.0f, 0.0f, 6.0f});  // stands raised
    s.world.heightLevelMap[Terrain::tileIndexAt(24, 8)] = 0;
    s.world.heightLevelMap[Terrain::tileIndexAt(24, 24)] = 0;
    s.world.heightLevelMap[Terrain::tileIndexAt(8, 24)] = 1;

    // Plants: a blade three units high; group 0 sways and casts shadows, group 1 casts
    // shadows and stands still. The sway table: a sine of one.
    for (int g = 0; g < 2; ++g) {
      PlantsGroup::Plant& plant = PlantsConfig::groups().emplace_back().plants.emplace_back();
      TestPart blade;
      blade.vertices = {{-0.3f, 0, 0}, {0.3f, 0, 0}, {0, 0.1f, 3}};
      blade.triangles = {0, 1, 2};
      auto* mesh = new Mesh();
      mesh->addRef();
      const render_test::Bytes bytes = MeshOf({blade}).bytes();
      mesh->onLoaded(bytes.data(), uint32_t(bytes.size()));
      plant.mesh = mesh;
      PlantsConfig::decodePlantVertices(plant);
      plant.castShadows = 1;
      plant.transparent = 0;
      plant.twoSided = 1;
      plant.amplitude = g == 0 ? 1.0f : 0.0f;
    }
    std::string table;
    for (int i = 0; i < 64; ++i) table += std::to_string(std::sin(float(i) * 0.09817477f)) + "\n";
    PlantsConfig::loadAnimation(table);
    s.terrain.plantGroups.push(0);
    s.terrain.plantGroups.push(1);
    const auto plant = [&](int tx, int ty, uint8_t group, const std::vector<int>& cells) {
      Terrain::Tile& tile = *s.terrain.tileAt(tx, ty);
      auto* batch = new PlantsBatch(&s.world);
      batch->tile = &tile;
      tile.plants = batch;
      std::fill(std::begin(tile.plantBytes), std::end(tile.plantBytes), uint8_t(255));
      for (int row : cells)
        for (int column : cells) tile.plantBytes[row * Terrain::kTileCells + column] = group;
      batch->bounds.box = Aabb{{tx * 16.0f, ty * 16.0f, 0}, {tx * 16.0f + 16, ty * 16.0f + 16, 3.5f}};
      batch->bounds.sphereFromBox();
      batch->box = batch->bounds.box;
      return batch;
    };
    swaying = plant(0, 0, 0, {1, 30});
    levelled = plant(1, 1, 1, {6, 12, 18, 24});

    const auto place = [&](int x0, int y0, int x1, int y1, const TestPart& part, const Aabb* box) {
      InTerObject& o = AddObject(s, x0, y0, x1, y1);
      Attach(o, MeshOf({part}));
      if (box) {
        o.bounds.box = *box;
      } else {
        // Where it draws without a level: its mesh's box placed by its matrix.
        const Mat4f w = o.matrix(0);
        Vect3f corners[8];
        Aabb::corners(corners, o.mesh()->box);
        o.bounds.box = Aabb{w.transformPoint(corners[0]), w.transformPoint(corners[0])};
        for (const Vect3f& c : corners) {
          const Vect3f p = w.transformPoint(c);
          o.bounds.box.min = Vect3f(std::min(o.bounds.box.min.x, p.x), std::min(o.bounds.box.min.y, p.y),
                                    std::min(o.bounds.box.min.z, p.z));
          o.bounds.box.max = Vect3f(std::max(o.bounds.box.max.x, p.x), std::max(o.bounds.box.max.y, p.y),
                                    std::max(o.bounds.box.max.z, p.z));
        }
      }
      o.bounds.sphereFromBox();
      o.box = o.bounds.box;
      return &o;
    };
    const Aabb groundBox{{-6, -6, -6}, {38, 38, 14}};
    ground = place(0, 0, 64, 64, Slab(32, 0), &groundBox);
    bobbing = place(44, 10, 50, 16, Slab(3, 1.5f), nullptr);
    raised = place(8, 40, 14, 46, Slab(3, 1.0f), nullptr);
  }
};

// Each case has one kind of caster whose shadow changes (and, for the raised object, a
// caster that moves, as a model would, over its shadow on the side away from where its
// box would lie unraised); the ground, the raised object and a still caster near the
// map's corner stay; the walker leaves the rows it was drawn in behind it each frame, and
// is drawn where its pose stands it, not where its animation's keys would. From the
// second frame on, the pass is drawn in part (the far caster is left out), and each
// frame's map and both blur targets are those of the pass drawn whole; with and without
// self-shadowing.
TEST_F(MovingShadows, PartialFramesInARowMatchTheWholePass) {
  struct Case {
    const char* what;
    bool swaying, levelledPlants, bobbing, mover, walker;
  } cases[] = {
      {"plants swaying with the clock", true, false, false, false, false},
      {"still plants on a level that oscillates", false, true, false, false, false},
      {"an object on a level that oscillates", false, false, true, false, false},
      {"a caster moving over an object on a raised level", false, false, false, true, false},
      {"a caster walking across the map", false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    PlantsFocusPoint() = Vect3f(16, 16, 0);
    const auto submit = [&] {
      scene.ground->submit();
      scene.raised->submit();
      if (c.swaying) scene.swaying->submit();
      if (c.levelledPlants) scene.levelled->submit();
      if (c.bobbing) scene.bobbing->submit();
    };
    for (const bool self : {true, false}) {
      SCOPED_TRACE(self ? "self-shadowing" : "without self-shadowing");
      // The pass drawn in part keeps its state from frame to frame; the whole pass starts
      // afresh each frame.
      appliedSettings().selfShadowing = self;
      Shadows part, whole;
      for (Shadows* r : {&part, &whole}) {
        ShadowMapFormat::choose(*r);
        r->selfShadowing = self;
        r->width = r->height = 1024;
        r->focus = Vect3f(16, 16, 0);
      }
      PixelCaster far, mover;
      far.colour = 0x40208000u;
      mover.colour = 0x40309000u;
      std::unique_ptr<Walker> walker;
      if (c.walker) walker = std::make_unique<Walker>();
      std::vector<uint8_t> lastMap;
      for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        g_renderDevice.frameCounter = 100u + uint32_t(frame);
        g_renderDevice.frameDt = 0.1f;
        if (frame > 0) scene.s.world.update();
        std::vector<uint8_t> map[2], blurB[2], blurA[2];
        int farDraws[2] = {0, 0};
        for (const bool drawnWhole : {false, true}) {
          Shadows& record = drawnWhole ? whole : part;
          Shadows& s = GetShadows();
          s.swap(record);
          if (drawnWhole) s.blurKey = 0;
          far.draws = 0;
          s.begin();
          submit();
          Mat4f toWorld;
          Mat4f::inverse(s.lightMatrix, toWorld);
          const auto boxOfPixels = [&](const std::array<float, 4>& r) {
            Aabb box{{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
            for (int k = 0; k < 8; ++k) {
              const float x = (k & 1 ? r[2] : r[0]) / 512.0f - 1.0f, y = 1.0f - (k & 2 ? r[3] : r[1]) / 512.0f;
              const Vect3f p = toWorld.transformPoint(Vect3f(x, y, k & 4 ? 0.25f : -0.25f));
              box.min = Vect3f(std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z));
              box.max = Vect3f(std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z));
            }
            return box;
          };
          far.left = 31, far.top = 951, far.right = 59, far.bottom = 979;
          RenderOps().push(RenderOp{2, 0, 0, &far, 0});
          s.addCasterBox(boxOfPixels({30, 950, 60, 980}), &far);
          if (c.mover) {
            // Along the axis the level moves the pixels most, the far side of the drawn
            // box, a pixel further each frame; across it, the middle.
            Aabb unraised = scene.raised->bounds.box, drawn = unraised;
            drawn.min.z += 6, drawn.max.z += 6;
            const std::array<float, 4> at = MapPixelsOf(s, drawn), low = MapPixelsOf(s, unraised);
            const int axis = std::fabs(at[1] - low[1]) > std::fabs(at[0] - low[0]) ? 1 : 0;
            const bool beyond = at[axis] > low[axis];
            const float along = beyond ? at[axis + 2] - 6 + float(frame) : at[axis] - 4 - float(frame);
            ASSERT_TRUE(beyond ? along > low[axis + 2] + 6 : along + 10 < low[axis] - 6)
                << "the unraised box is not under the mover";
            std::array<float, 4> moverAt{};
            moverAt[size_t(axis)] = std::floor(along);
            moverAt[size_t(1 - axis)] = std::floor((at[1 - axis] + at[3 - axis]) * 0.5f - 5);
            moverAt[size_t(axis + 2)] = moverAt[size_t(axis)] + 10;
            moverAt[size_t(3 - axis)] = moverAt[size_t(1 - axis)] + 10;
            mover.left = int32_t(moverAt[0]) + 1, mover.top = int32_t(moverAt[1]) + 1;
            mover.right = int32_t(moverAt[2]) - 1, mover.bottom = int32_t(moverAt[3]) - 1;
            RenderOps().push(RenderOp{2, 0, 0, &mover, 0});
            Vect3f corners[8];
            Aabb::corners(corners, boxOfPixels(moverAt));
            s.addCasterPoints(corners);
          }
          // Five units further each frame, across the map (some 85 of its pixels).
          if (walker) walker->submitAt(4.0f + 5.0f * float(frame), 6.0f + 5.0f * float(frame));
          s.render();
          map[drawnWhole] = pixels(s.map);
          blurB[drawnWhole] = pixels(s.blurB);
          blurA[drawnWhole] = pixels(s.blurA);
          farDraws[drawnWhole] = far.draws;
          s.swap(record);
        }
        // The case's caster changes the map from frame to frame (without self-shadowing
        // the map keeps only the colour of casters that are not static objects).
        if (frame > 0 && self) EXPECT_FALSE(map[1] == lastMap);
        lastMap = map[1];
        EXPECT_TRUE(map[0] == map[1]);
        EXPECT_TRUE(blurB[0] == blurB[1]);
        EXPECT_TRUE(blurA[0] == blurA[1]);
        EXPECT_EQ(farDraws[0], frame == 0 ? 1 : 0);
        EXPECT_EQ(farDraws[1], 1);
      }
    }
  }
}

}  // namespace
