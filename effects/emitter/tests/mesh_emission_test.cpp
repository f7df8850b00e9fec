#include <gtest/gtest.h>

#include <cstdint>

#include "effects/emitter/emitter.h"
#include "models/instance/model_instance.h"
#include "models/store/model.h"
#include "render/geometry/helpers.h"
#include "render/mesh/mesh.h"
#include "render/tests/mesh_fixture.h"

namespace {

using render_test::MeshFixture;
using render_test::SubMeshFixture;

class plain_instance_c final : public model_instance_c {
 public:
    location_c* location() override { return nullptr; }
    location_c* set_location(location_c*) override { return nullptr; }
};

// A mesh read from bytes in the test, marked loaded as the loader would.
class ReadyMesh final : public Mesh {
 public:
    void setLoaded() { loaded_ = true; }
};

// One triangle of a static sub-mesh (stride 20).
SubMeshFixture Triangle(float x0, float y0, float size) {
    SubMeshFixture s;
    s.header = {{0, 0}};
    s.setPositions({x0, y0, 0, x0 + size, y0, 0, x0, y0 + size, 0});
    s.triangles = {0, 1, 2};
    return s;
}

// A model of one part whose mesh holds a small triangle at the origin (area 0.5) and a
// large one at x 10 (area 4.5), placed by a part matrix that lifts it by 1, on an
// instance standing at x 100.
struct EmittingModel {
    EmittingModel() {
        MeshFixture f;
        f.sphere = std::vector<float>{0, 0, 0, 20};
        f.subMeshes = std::vector<SubMeshFixture>{Triangle(0, 0, 1), Triangle(10, 0, 3)};
        const render_test::Bytes bytes = f.bytes();
        mesh = new ReadyMesh();
        EXPECT_TRUE(mesh->load(bytes.data(), static_cast<uint32_t>(bytes.size())));
        mesh->setLoaded();
        model = new model_c(9);
        model->addRef();
        model->core.parts.resize(1);
        model->core.parts[0].mesh = mesh;
        model->core.parts[0].matrix.setUniform(1);
        model->core.parts[0].matrix.m[3][2] = 1;
        model->core.loaded = true;
        model->alphas = {1.0f};
        model->dk = {0.0f};
        model->dks = {0.0f};
        if (instance.model) instance.model->release();
        instance.model = model;
        Mat4f placement;
        placement.setUniform(1);
        placement.m[3][0] = 100;  // the instance stands at x 100
        instance.set_placement_matrix(placement);
    }

    ReadyMesh* mesh;
    model_c* model;
    plain_instance_c instance;
};

TEST(MeshEmissionTest, ParticlesAreBornOnTheSurfaceByArea) {
    g_randomFloatState = 99;
    EmittingModel m;
    EmitterData d;
    d.meshEmission = true;
    d.ParticlesLimit = 256;
    d.particleLifeTime.keys[0].value = 100;
    Emitter e(&d, &m.instance, 0);
    e.setPlacement(EmitterPlacement());
    const Vect3f birth{0, 0, 5};
    ASSERT_EQ(e.spawn(200, Quat4f(), birth, Vect3f{0, 0, 0}, 0, nullptr), 200);
    ASSERT_EQ(d.meshAreaTable.size(), 2u);
    EXPECT_FLOAT_EQ(d.meshArea, 5.0f);
    int32_t onLarge = 0;
    for (int32_t i = 0; i < e.count; ++i) {
        const Vect3f p = e.at(i).origin - birth - Vect3f{100, 0, 0};
        EXPECT_FLOAT_EQ(p.z, 1.0f);  // the part matrix's lift
        const bool small = p.x >= 0 && p.y >= 0 && p.x + p.y <= 1.0001f;
        const bool large = p.x >= 10 && p.y >= 0 && (p.x - 10) + p.y <= 3.0001f;
        EXPECT_TRUE(small || large) << p.x << ", " << p.y;
        onLarge += large ? 1 : 0;
    }
    // 90 % of the area: the first spawn already spreads by area.
    EXPECT_GT(onLarge, 160);
    EXPECT_LT(onLarge, 200);
    g_randomFloatState = 1;
}

TEST(MeshEmissionTest, NoMeshNoBirths) {
    plain_instance_c bare;
    EmitterData d;
    d.meshEmission = true;
    Emitter withoutModel(&d, &bare, 0);
    withoutModel.setPlacement(EmitterPlacement());
    EXPECT_EQ(withoutModel.spawn(5, Quat4f(), Vect3f{0, 0, 0}, Vect3f{0, 0, 0}, 0, nullptr), 0);
    // Without an owner the pose itself is used.
    Emitter withoutOwner(&d, nullptr, 0);
    withoutOwner.setPlacement(EmitterPlacement());
    EXPECT_EQ(withoutOwner.spawn(5, Quat4f(), Vect3f{0, 0, 0}, Vect3f{0, 0, 0}, 0, nullptr), 5);
}

}  // namespace
