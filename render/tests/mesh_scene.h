// A small scene for the mesh renderer's tests: an orthographic view over x and y in
// [-100, 100] and z in [-100, 100] whose view-projection carries w = 2 (so the screen
// rectangle needs its divide), placed meshes made from fixtures, their materials and
// states, and recording fakes of the world's seams. The scene puts the render core's
// globals it touches back when it goes.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/config/applied_settings.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/post_effects.h"
#include "render/draw/render_queue.h"
#include "render/mesh/material.h"
#include "render/mesh/mesh_render.h"
#include "render/mesh/mesh_set.h"
#include "render/tests/mesh_fakes.h"
#include "render/tests/mesh_fixture.h"

namespace render_test {

// What the world's seams were asked.
struct WorldSeamLog {
  std::vector<std::array<Vect3f, 8>> casters;
  struct Selection {
    BoundingSphere sphere;
    bool withBox;
    Aabb box;
  };
  std::vector<Selection> selections;
  std::vector<int32_t> uploads;
  int32_t lightsOffered = 0;  // what a selection finds before the limit
  WaterSurface water;         // what every water area reads as

  static WorldSeamLog*& current() {
    static WorldSeamLog* log = nullptr;
    return log;
  }
  void install() {
    current() = this;
    g_meshWorldSeams.addShadowCaster = [](const Vect3f c[8]) {
      std::array<Vect3f, 8> a;
      std::copy(c, c + 8, a.begin());
      current()->casters.push_back(a);
    };
    g_meshWorldSeams.selectLights = [](const BoundingSphere& s, const Aabb* box, int32_t max) {
      current()->selections.push_back({s, box != nullptr, box ? *box : Aabb{}});
      (void)max;
      return current()->lightsOffered;
    };
    g_meshWorldSeams.uploadLights = [](int32_t count) { current()->uploads.push_back(count); };
    visibleWater().surface = [](const WaterQuad&) { return current()->water; };
  }
  ~WorldSeamLog() {
    if (current() != this) return;
    g_meshWorldSeams = MeshWorldSeams{};
    visibleWater() = VisibleWater{};
    current() = nullptr;
  }
};

inline Mat4f identity4() {
  Mat4f m;
  m.setUniform(1);
  return m;
}

inline Mat4f translation4(float x, float y, float z) {
  Mat4f m = identity4();
  m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
  return m;
}

// The view of the scene with the camera at eye.
inline void setSceneView(const Vect3f& eye = {0, 0, 0}) {
  RenderView& v = g_renderView;
  Mat4f vp{};
  vp.m[0][0] = 0.02f;  // x / 100, times w = 2
  vp.m[1][1] = 0.02f;
  vp.m[2][2] = 0.01f;  // depth (z + 100) / 200, times 2
  vp.m[3][2] = 1.0f;
  vp.m[3][3] = 2.0f;
  v.viewProjection = vp;
  Mat4f::inverse(vp, v.inverseViewProjection);
  v.view = identity4();
  v.cameraToWorld = translation4(eye.x, eye.y, eye.z);
  static Vect3f corners[8];
  v.frustum.corners = corners;
  Frustum::fromMatrix(v.viewProjection, v.frustum, v.inverseViewProjection);
  g_renderDevice.frustum = &v.frustum;
  g_renderDevice.viewProjection = &v.viewProjection;
  g_renderDevice.inverseViewProjection = &v.inverseViewProjection;
}

// A sub-mesh of one triangle whose box is the given one.
inline SubMeshFixture boxedSubMesh(std::vector<float> box, uint32_t material = 0) {
  SubMeshFixture s = stripSubMesh(1, material);
  s.box = box;
  const float cx = (box[0] + box[3]) / 2, cy = (box[1] + box[4]) / 2, cz = (box[2] + box[5]) / 2;
  s.sphere = std::vector<float>{cx, cy, cz, 1};
  return s;
}

inline std::unique_ptr<MeshMaterial> meshMaterial(uint32_t alphaMode = 0, float opacity = 1) {
  auto m = std::make_unique<MeshMaterial>();
  m->alphaMode = alphaMode;
  m->opacity = opacity;
  return m;
}

// A mesh loaded from the fixture with its materials and one state placed by world.
struct PlacedMesh {
  explicit PlacedMesh(const MeshFixture& f, const Mat4f& world = identity4()) {
    mesh = std::make_unique<DeliveredMesh>();
    mesh->deliverBytes(f.bytes());
    state.initSubMeshes(*mesh);
    state.world = world;
    state.materials = &materials;
    materials.push_back(meshMaterial());
  }
  MeshMaterial& material(size_t i = 0) { return static_cast<MeshMaterial&>(*materials[i]); }
  bool submit() { return SubMesh::submit(*mesh, state); }

  std::unique_ptr<DeliveredMesh> mesh;
  MaterialArray materials;
  MeshInstanceState state;
};

// The globals the mesh queueing reads and writes, back at their start.
inline void resetMeshFrame() {
  while (g_renderListHead) RemoveFromRenderQueue(*g_renderListHead);
  RenderOps().clear();
  RefractionQueue().clear();
  ReflectedObjects().clear();
  GetAdvancedEdgeDetector().outlined.clear();
  GetAdvancedEdgeDetector().masked.clear();
  Glower& g = GetGlower();
  g.nodes.clear();
  g.enabled = true;
  g.intensity = 2.0f;
}

class MeshSceneTest : public ::testing::Test {
 public:
  void SetUp() override {
    resetMeshFrame();
    g_renderDevice = RenderDevice{};
    g_renderView = RenderView{};
    appliedSettings() = AppliedSettings{};
    setSceneView();
    world.install();
  }
  void TearDown() override {
    resetMeshFrame();
    g_renderDevice = RenderDevice{};
    g_renderView = RenderView{};
    appliedSettings() = AppliedSettings{};
    alphaToCoverageMode = kAlphaToCoverageNone;
  }
  WorldSeamLog world;
  SeamFakes fakes;
};

}  // namespace render_test
