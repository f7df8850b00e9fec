#include <gtest/gtest.h>

#include <vector>

#include "effects/emitter/emitter.h"
#include "models/anim/anim_composer.h"
#include "models/attach/attachment.h"
#include "models/instance/model_instance.h"

namespace {

// An instance whose every anim composer is the test's.
class composed_instance_c final : public model_instance_c {
 public:
    location_c* location() override { return nullptr; }
    location_c* set_location(location_c*) override { return nullptr; }
    models::AnimComposer* get_anim_composer(int32_t) override { return &composer; }

    models::AnimComposer composer;
};

class plain_attachment_c final : public attachment_c {
 public:
    using attachment_c::attachment_c;
    uint32_t start() override { return 0; }
    uint32_t update_pose(const Mat4f&) override { return 0; }
    uint32_t bind() override { return 0; }
    uint32_t stop() override { return 0; }
    const char* type_letter() const override { return "p"; }
};

Mat4f Translated(float x) {
    Mat4f m;
    m.setUniform(1);
    m.m[3][0] = x;
    return m;
}

// A ribbon on a bone whose composer kept sub-steps this frame: one point per sub-step,
// then one at the current pose.
TEST(RibbonBoneSamplesTest, OnePointPerBoneSampleWithinTheRing) {
    struct Case {
        const char* what;
        int32_t limit;
        int32_t samples;
        std::vector<float> xs;  // of the points born, oldest first
    };
    const Case cases[] = {
        {"three sub-steps", 128, 3, {5, 6, 7, 4}},
        {"a ring of two", 2, 3, {5, 6}},
        {"no sub-steps", 128, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        composed_instance_c owner;
        owner.set_placement_matrix(Translated(4));
        attach_point_ab_c point(&owner);
        point.source = ~0;  // anim block 0
        point.bone = 0;
        point.cached.setUniform(1);
        plain_attachment_c attachment(&point);
        std::vector<DualQuat>& steps = owner.composer.setBoneInterposition(0, 300);
        for (int32_t i = 1; i <= c.samples; ++i)
            steps.push_back(DualQuatFromRotationTranslation(Quat(), Vect3f{float(i), 0, 0}));

        EmitterData d;
        d.spriteType = EmitterData::RIBBON;
        d.positionMode = EmitterData::CS_GGG;
        d.ParticlesLimit = c.limit;
        d.particleLifeTime.keys[0].value = 10;
        Emitter e(&d, nullptr, 0);
        EmitterPlacement p;
        p.attachPoint = &point;
        p.attachment = &attachment;
        e.setPlacement(p);
        e.update(0.1f, false);
        ASSERT_EQ(e.count, static_cast<int32_t>(c.xs.size()));
        for (int32_t i = 0; i < e.count; ++i) EXPECT_NEAR(e.at(i).position.x, c.xs[size_t(i)], 1e-5f) << i;
        // The points are aged from the oldest: each younger by a quarter of the frame.
        if (e.count == 4) {
            EXPECT_NEAR(e.at(0).remainingLife - e.at(1).remainingLife, -0.025f, 1e-5f);
        }
        EXPECT_EQ(e.placement.attachPoint.get(), nullptr);  // dropped after the samples
    }
}

}  // namespace
