// The pick of a model: the cursor's ray meets the model where the last frame drew it,
// whichever of its parts were shown, not where it stands since nor where a hidden part
// was last placed.
#include <gtest/gtest.h>

#include <string>

#include "models/instance/tests/placed_instance.h"
#include "models/store/model.h"
#include "render/tests/mesh_fakes.h"
#include "render/tests/mesh_fixture.h"

namespace {

using models_test::At;
using models_test::placed_instance_c;
using render_test::DeliveredMesh;
using render_test::MeshFixture;

// A model of two parts at its origin, each the unit square at height 0 (two triangles
// with their collision tree); loaded, without materials.
model_c* TwoSquares() {
  auto* m = new model_c(7);
  m->addRef();
  MeshFixture square;
  square.subMeshes = {{render_test::stripSubMesh(2)}};
  square.tree = render_test::leafTree({0, 1});
  m->core.parts.resize(2);
  for (int i = 0; i < 2; ++i) {
    auto* mesh = new DeliveredMesh(i == 0 ? "body.mesh" : "head.mesh");  // the part's reference keeps it
    mesh->deliverBytes(square.bytes());
    m->core.parts[size_t(i)].mesh = mesh;
  }
  m->core.loaded = true;
  return m;
}

// A vertical ray from above down through (x + 0.5, 0.5).
bool PickedAt(model_instance_c& instance, float x) {
  Ray ray;
  Ray::prepare(Vect3f{x + 0.5f, 0.5f, 5}, ray, Vect3f{0, 0, -10});
  float t = 0;
  return instance.ray_test(ray, t) && t > 0.49f && t < 0.51f;
}

TEST(ModelPick, MeetsTheModelWhereTheLastDrawPlacedIt) {
  for (const bool hideFirst : {false, true}) {
    SCOPED_TRACE(hideFirst ? "part 0 hidden" : "every part shown");
    placed_instance_c instance;
    instance.model->release();  // the default model the instance starts with
    instance.model = TwoSquares();
    instance.set_placement_matrix(At(0, 0, 0));
    instance.refresh_parts();  // the parts' states start at the first place
    ASSERT_EQ(instance.parts.size(), 2u);
    // Not drawn yet: met where it stands.
    EXPECT_TRUE(PickedAt(instance, 0));

    if (hideFirst) instance.parts[0].flags |= MeshInstanceState::kHidden;
    instance.flags |= model_instance_c::kLoadSeen;
    instance.set_placement_matrix(At(10, 0, 0));
    instance.draw_parts(0);
    // A server's move read after the frame: the picture stays where it was drawn.
    instance.set_placement_matrix(At(20, 0, 0));
    EXPECT_TRUE(PickedAt(instance, 10));
    EXPECT_FALSE(PickedAt(instance, 20));
    EXPECT_FALSE(PickedAt(instance, 0));

    // The next frame draws it at the new place.
    instance.draw_parts(0);
    EXPECT_TRUE(PickedAt(instance, 20));
    EXPECT_FALSE(PickedAt(instance, 10));
  }
}

}  // namespace
