// Placed meshes submitted for one frame: 10,000 instances of a mesh of 5 sub-meshes,
// static and skinned (the skinned ones running one animation whose boxes are cached, so
// each frame only moves them), culled and queued into the real render-op array. Beside
// them, in the same run, the frustum tests alone over the same spheres and boxes. Then
// the first computation of a sub-mesh's box for an animation of 60 frames over 50 bones.
// The counter "ns/instance" gives the cost per placed instance.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

#include "core/memory/pools.h"
#include "render/device/render_device.h"
#include "render/mesh/material.h"
#include "render/mesh/mesh_render.h"
#include "render/mesh/mesh_set.h"
#include "render/tests/mesh_fakes.h"
#include "render/tests/mesh_fixture.h"

namespace {

using namespace render_test;

// Each submit benchmark sets up a view and a Scene once, outside the timed loop, and then times
// SubMesh::submit over all the placed states. The frustum benchmark builds the same Scene, so its
// figure can be set against theirs. The view, device and op array are globals shared by the runs,
// so every run sets the view again before it builds its scene. The counts are tied together: ten
// bones a sub-mesh times five sub-meshes gives kBones, and the placement grid in Scene has 100
// columns and, for kInstances, 100 rows.
constexpr int kInstances = 10000;
constexpr int kSubMeshes = 5;
constexpr int kBones = 50;
constexpr int kFrames = 60;

// A pure translation as a dual quaternion: the real part is the identity rotation, so the dual
// part is half the offset. A move of 2 along x is stored as 1.
DualQuat moved(float x, float y, float z) { return DualQuat{0, 0, 0, 1, x / 2, y / 2, z / 2, 0}; }

MeshFixture meshOf(bool skinned) {
  MeshFixture f;
  f.sphere = std::vector<float>{0, 0, 0, 3};
  std::vector<SubMeshFixture> subs;
  for (int i = 0; i < kSubMeshes; ++i) {
    SubMeshFixture s;
    if (skinned) {
      std::vector<BoneFixture> bones;
      // Sub-mesh i takes the ten bones from i * 10, so the last one uses bone40 to bone49. The
      // names must match those that Scene gives the animation block.
      for (int b = i * 10; b < i * 10 + 10; ++b) bones.push_back({"bone" + std::to_string(b)});
      s = skinnedSubMesh(bones, 2);
    } else {
      s = stripSubMesh(1);
    }
    // The boxes stand side by side, with x starting at -1, -0.5, 0, 0.5 and 1. Their farthest
    // corner, (1.5, 0.5, 2), is about 2.55 from the origin, inside the mesh sphere of radius 3.
    const float x = static_cast<float>(i) * 0.5f - 1;
    s.box = std::vector<float>{x, -0.5f, 0, x + 0.5f, 0.5f, 2};
    subs.push_back(s);
  }
  f.subMeshes = subs;
  if (skinned) f.skeleton = "body";
  return f;
}

// An orthographic view over x and y in [-1000, 1000].
void setView() {
  RenderView& v = g_renderView;
  Mat4f vp{};
  // Matrices here keep the translation in row 3. An x of 1000 becomes 1, and a z from -1000 to
  // 1000 becomes 0 to 1 through z * 0.0005 + 0.5.
  vp.m[0][0] = vp.m[1][1] = 0.001f;
  vp.m[2][2] = 0.0005f;
  vp.m[3][2] = 0.5f;
  vp.m[3][3] = 1;
  v.viewProjection = vp;
  Mat4f::inverse(vp, v.inverseViewProjection);
  v.cameraToWorld.setUniform(1);
  // Static because the global view's frustum goes on pointing at this array after the function
  // returns.
  static Vect3f corners[8];
  v.frustum.corners = corners;
  Frustum::fromMatrix(vp, v.frustum, v.inverseViewProjection);
  g_renderDevice.frustum = &v.frustum;
  g_renderDevice.viewProjection = &v.viewProjection;
  g_renderDevice.inverseViewProjection = &v.inverseViewProjection;
  g_renderDevice.sortedSubmission = true;
}

// The states point at the materials member, so a Scene must stay where it was built. Members are
// destroyed in reverse order: states go first and the fakes last.
struct Scene {
  SeamFakes fakes;
  std::unique_ptr<DeliveredMesh> mesh;
  MaterialArray materials;
  std::vector<MeshInstanceState> states;

  explicit Scene(bool skinned) {
    mesh = std::make_unique<DeliveredMesh>(skinned ? "skinned.mesh" : "static.mesh");
    mesh->deliverBytes(meshOf(skinned).bytes());
    if (skinned) {
      FakeAnimBlock* block = fakes.block("body");
      for (int b = 0; b < kBones; ++b) block->bones.push_back("bone" + std::to_string(b));
      block->parents.assign(kBones, -1);
      block->animations = 1;
      // The stored value is 59 while each track gets 60 keys, numbered 0 to 59.
      block->frames = {kFrames - 1};
      for (int b = 0; b < kBones; ++b) {
        for (int f = 0; f < kFrames; ++f) block->tracks[{0, b}].keys.push_back(moved(0.01f * f, 0, 0));
      }
      block->markLoaded();
    }
    materials.push_back(std::make_unique<MeshMaterial>());
    states.resize(kInstances);
    for (int i = 0; i < kInstances; ++i) {
      MeshInstanceState& s = states[static_cast<size_t>(i)];
      s.initSubMeshes(*mesh);
      s.materials = &materials;
      s.world.setUniform(1);
      // A grid with a step of 19 from -950 to 931 on both axes, so each sphere of radius 3 lies
      // inside the view. Instance 250 lands at x = 50 * 19 - 950 = 0 and y = 2 * 19 - 950 = -912.
      s.world.m[3][0] = static_cast<float>(i % 100) * 19 - 950;
      s.world.m[3][1] = static_cast<float>(i / 100) * 19 - 950;
      if (skinned) {
        // The cast is unchecked: the composer must really be a FakeComposer.
        auto& c = static_cast<FakeComposer&>(*s.composer);
        c.setAnimBlock(mesh->animBlock);
        c.poseData.assign(kBones, DualQuat{});
        // Index 0 is the block's single animation, the same index that keys its tracks.
        c.running = {0};
      }
    }
  }
};

void submitFrames(benchmark::State& state, bool skinned) {
  servlib::initialize();
  setView();
  Scene scene(skinned);
  for (auto _ : state) {
    ++g_renderDevice.frameCounter;
    // Emptied on every pass, inside the timed part, so ops do not pile up and the count read after
    // the loop is that of the last frame alone.
    RenderOps().clear();
    int visible = 0;
    for (MeshInstanceState& s : scene.states) visible += SubMesh::submit(*scene.mesh, s);
    benchmark::DoNotOptimize(visible);
  }
  // The inverted rate is in seconds per instance: 100 iterations taking 0.2 s give 2e-7, which the
  // console shows as 200n.
  state.counters["ns/instance"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kInstances,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ops"] = RenderOps().count();
  // Comes after the count is read, and empties the global array before the scene behind its ops is
  // destroyed.
  RenderOps().clear();
}

void BM_SubmitStatic(benchmark::State& state) { submitFrames(state, false); }
void BM_SubmitSkinned(benchmark::State& state) { submitFrames(state, true); }

// The culling tests alone: the instance sphere and each sub-mesh's transformed corners
// (static), or the instance box and each sub-mesh's box (skinned).
void BM_FrustumTestsAlone(benchmark::State& state) {
  servlib::initialize();
  setView();
  const bool skinned = state.range(0) != 0;
  Scene scene(skinned);
  ++g_renderDevice.frameCounter;
  // Done once ahead of the timing, so the loop below only reads the boxes and pays nothing for
  // working them out.
  for (MeshInstanceState& s : scene.states) s.animatedBounds(*scene.mesh);
  const Frustum& frustum = g_renderView.frustum;
  for (auto _ : state) {
    int visible = 0;
    for (MeshInstanceState& s : scene.states) {
      if (skinned) {
        // A true result means outside the view: the instance is dropped without testing its
        // sub-meshes, and the inner tests are negated to count what is visible.
        if (frustum.testBox(s.box, false)) continue;
        for (const MeshSubMeshState& r : s.subMeshes) visible += !frustum.testBox(r.worldBox, false);
      } else {
        if (frustum.testSphere(TransformSphere(s.world, scene.mesh->sphere))) continue;
        for (const auto& sub : scene.mesh->subMeshes) {
          Vect3f corners[8];
          TransformBoxCorners(sub->box, corners, s.world);
          visible += !frustum.testPoints(corners, 8);
        }
      }
    }
    benchmark::DoNotOptimize(visible);
  }
  state.counters["ns/instance"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kInstances,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AnimationBoxFirstTime(benchmark::State& state) {
  servlib::initialize();
  SeamFakes fakes;
  MeshFixture f;
  f.sphere = std::vector<float>{0, 0, 0, 3};
  std::vector<BoneFixture> bones;
  for (int b = 0; b < kBones; ++b) bones.push_back({"bone" + std::to_string(b)});
  f.subMeshes = std::vector<SubMeshFixture>{skinnedSubMesh(bones, 4)};
  f.skeleton = "body";
  DeliveredMesh mesh("box.mesh");
  mesh.deliverBytes(f.bytes());
  FakeAnimBlock* block = fakes.block("body");
  for (int b = 0; b < kBones; ++b) {
    block->bones.push_back("bone" + std::to_string(b));
    block->parents.push_back(b - 1);  // a chain
  }
  block->animations = 1;
  block->frames = {kFrames - 1};
  for (int b = 0; b < kBones; ++b) {
    for (int fr = 0; fr < kFrames; ++fr) block->tracks[{0, b}].keys.push_back(moved(0.01f * fr, 0, 0.1f));
  }
  block->markLoaded();
  SubMesh& sub = *mesh.subMeshes[0];
  sub.animationBoxes.assign(1, Aabb{});
  for (auto _ : state) {
    // Minimum above maximum makes an empty box. Putting it back before every call keeps each
    // iteration a first computation, not a lookup of the box left by the previous one.
    sub.animationBoxes[0] = Aabb{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
    benchmark::DoNotOptimize(sub.animationBox(0, *block));
  }
}

BENCHMARK(BM_SubmitStatic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubmitSkinned)->Unit(benchmark::kMillisecond);
// Argument 0 runs the static tests and 1 the skinned ones.
BENCHMARK(BM_FrustumTestsAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnimationBoxFirstTime)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
