// The location's animated objects and hexagon platforms drawn on the reference device
// through the location's frame: nothing while their model's mesh is still loading, one
// draw each once it has arrived.
#include <gtest/gtest.h>

#include "models/instance/model_instance_cl.h"
#include "models/store/tests/code_store.h"
#include "render/tests/mesh_scene.h"
#include "render/tests/render_core_fixture.h"
#include "world/location/location.h"

namespace {

using namespace render_test;

class LocationModelsDrawn : public RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical()));
    setSceneView();
    seams.install();
    appliedSettings().selfShadowing = false;
    // The mesh draw's vertex and pixel rows, every variant without code.
    ShaderFile file;
    file.rows[5] = optionRecord({2, 2, 16, 17}, {0, 0, 0, 16}, {}, false);
    file.rows[4] = optionRecord({2, 2, 4, 4, 2, 3, 3, 2}, {0, 0, 0, 0, 0, 0, 2, 0}, {}, false);
    ASSERT_TRUE(loadShaderBytes(file.bytes()));
    g_device->BeginScene();
  }
  void TearDown() override {
    g_device->EndScene();
    EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
    resetMeshFrame();
    appliedSettings() = AppliedSettings{};
    RenderCoreTest::TearDown();
  }
  // The device draws one frame of the location adds.
  size_t drawsOfAFrame(location_c& location) {
    const size_t before = ref->currentFrame().draws.size();
    location.render();
    return ref->currentFrame().draws.size() - before;
  }

  WorldSeamLog seams;
  SeamFakes fakes;
};

TEST_F(LocationModelsDrawn, OnceTheirModelHasLoaded) {
  models_test::CodeStore store{9};
  // One sub-mesh (a triangle inside the view) whose mesh has not arrived yet.
  MeshFixture shape;
  shape.sphere = std::vector<float>{0, 0, 0, 2};
  shape.subMeshes = std::vector<SubMeshFixture>{boxedSubMesh({-1, -1, -1, 1, 1, 1})};
  auto* mesh = new DeliveredMesh("part.mesh");  // the part's reference keeps it
  MeshPart& part = store[9].core.parts.emplace_back();
  part.mesh = mesh;
  part.materials.push_back(meshMaterial());
  store[9].core.loaded = false;

  location_c here;
  const size_t empty = drawsOfAFrame(here);
  model_instance_static_dynamic_c animated;
  model_instance_hexplatform_c platform;
  model_instance_scene_c* const objects[] = {&animated, &platform};
  for (model_instance_scene_c* o : objects) {
    o->set_model(9);
    o->set_placement_value(0);
    o->setPosition(0, 0, 0, false);
    o->onAddedToLocation(here);
    o->update();
  }
  EXPECT_EQ(drawsOfAFrame(here), empty);

  mesh->deliverBytes(shape.bytes());
  // The updater's ticks: the first finds the model loaded and joins the location's
  // scene, the next marks the load seen, from which the parts draw.
  for (int tick = 0; tick < 2; ++tick)
    for (model_instance_scene_c* o : objects) o->update();
  for (model_instance_scene_c* o : objects) EXPECT_EQ(o->WorldObject::owner, &here);
  EXPECT_EQ(drawsOfAFrame(here), empty + 2);

  for (model_instance_scene_c* o : objects) o->onRemovedFromLocation(here);
  EXPECT_EQ(drawsOfAFrame(here), empty);
}

}  // namespace
