/*
 * Checks how a single particle moves under its controllers, where it is born, how it changes
 * coordinate frame and how it follows its parents. Most tests fill an EmitterData, build an
 * Emitter that works from a pointer to it, place the emitter, spawn one particle and then call
 * update on that particle directly with fixed 0.1 s steps. The placement comes before the spawn,
 * because birth uses the emitter's frame. The frame conversion test spawns nothing and sets the
 * emitters' matrices by hand. The tests share the global random state, which the fixture seeds and
 * puts back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "effects/emitter/emitter.h"
#include "effects/emitter/tests/controller_fixture.h"
#include "render/geometry/helpers.h"

namespace {

using emitter_test::Controller;
using emitter_test::Make;
using emitter_test::SetControllers;

// One particle of a placed emitter (identity frame), born at origin with velocity.
struct OneParticle {
    // Sets the data up in full before the emitter and the spawn use it. The lifetime of 100 keeps
    // the particle alive through the few short updates a test makes.
    OneParticle(std::vector<Controller> controllers, const Vect3f& origin = {0, 0, 0}, const Vect3f& velocity = {0, 0, 0},
                EmitterData::CoordinateSystem system = EmitterData::CS_OOO) {
        data.positionMode = system;
        data.particleLifeTime.keys[0].value = 100;
        SetControllers(data, std::move(controllers));
        emitter = std::make_unique<Emitter>(&data, nullptr, 0);
        EmitterPlacement p;
        emitter->setPlacement(p);
        emitter->spawn(1, Quat4f(), origin, velocity, 0, nullptr);
    }
    Particle& particle() { return emitter->at(0); }

    // Declared before the emitter, which points to it, so that it is destroyed after the emitter.
    EmitterData data;
    std::unique_ptr<Emitter> emitter;
};

void ExpectNear(const Vect3f& a, const Vect3f& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

// Starts every test from the same random state and leaves 1 behind, so the order in which tests
// run cannot change their numbers.
class ParticleMotionTest : public ::testing::Test {
 protected:
    void SetUp() override { g_randomFloatState = 777; }
    void TearDown() override { g_randomFloatState = 1; }
};

TEST_F(ParticleMotionTest, ControllersBuildThePositionFromTheOrigin) {
    struct Case {
        const char* what;
        std::vector<Controller> controllers;
        Vect3f inheritedVelocity;
        std::vector<Vect3f> offsets;  // after each update of 0.1 s, from the origin (1, 2, 3)
    };
    // Offsets follow from 0.1 s steps. Acceleration -10 raises the speed before moving: speeds -1,
    // -2, -3 give -0.1, -0.3, -0.6. Rotation z 90 takes (1, 0, 0) to (0, -1, 0), so positive
    // angles turn clockwise seen from above. The translation pivot at 5 moves 0 to -5, turns it to
    // 5 and adds 5 back, giving 10. Angular velocity 900 turns 90 degrees per update, so the
    // second update shows 180. The scale pivot of 0 must lose the x of 1 as a finite 0, while its
    // child's y survives.
    const std::vector<Case> cases = {
        {"velocity z 2", {Make(EmitterData::VELOCITY_Z, 2)}, {}, {{0, 0, 0.2f}, {0, 0, 0.4f}, {0, 0, 0.6f}}},
        {"acceleration z -10", {Make(EmitterData::ACCELERATION_Z, -10)}, {}, {{0, 0, -0.1f}, {0, 0, -0.3f}, {0, 0, -0.6f}}},
        // The list is applied from its end: the translation first, then the rotation.
        {"[rotation z 90, translation x 1]",
         {Make(EmitterData::ROTATION_Z, 90), Make(EmitterData::TRANSLATION_X, 1)},
         {},
         {{0, -1, 0}}},
        {"pivot translation x 5 around rotation z 180",
         {Make(EmitterData::TRANSLATION_X, 5, true, {Make(EmitterData::ROTATION_Z, 180)})},
         {},
         {{10, 0, 0}}},
        {"a disabled pivot still applies its children",
         {Make(EmitterData::TRANSLATION_X, 5, true, {Make(EmitterData::TRANSLATION_Y, 1)}, false)},
         {},
         {{0, 1, 0}}},
        {"a child of a plain controller is not applied",
         {Make(EmitterData::TRANSLATION_X, 5, false, {Make(EmitterData::TRANSLATION_Y, 1)})},
         {},
         {{5, 0, 0}}},
        {"parent 1 outside a pivot does nothing", {Make(EmitterData::PARENT_1, 1)}, {}, {{0, 0, 0}}},
        {"scale pivot 0 divides before and multiplies after",
         {Make(EmitterData::SCALE_X, 0, true, {Make(EmitterData::TRANSLATION_Y, 1)}), Make(EmitterData::TRANSLATION_X, 1)},
         {},
         {{0, 1, 0}}},
        {"angular velocity z 900 turns a translation",
         {Make(EmitterData::ANGULAR_VELOCITY_Z, 900), Make(EmitterData::TRANSLATION_X, 1)},
         {},
         {{0, -1, 0}, {-1, 0, 0}}},
        {"gravity velocity -10 pulls down", {Make(EmitterData::GRAVITY_VELOCITY, -10)}, {}, {{0, 0, -1}, {0, 0, -2}}},
        {"parent velocity 1 carries the inherited velocity",
         {Make(EmitterData::PARENT_VELOCITY, 1)},
         {2, 0, 0},
         {{0.2f, 0, 0}, {0.4f, 0, 0}}},
        {"no parent controller keeps the origin", {}, {2, 0, 0}, {{0, 0, 0}, {0, 0, 0}}},
    };
    // An origin away from zero shows that rotations and scales act on the offset from the birth
    // point and not on the position itself.
    const Vect3f origin{1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new emitter for each case, so no controller state carries over from the case before.
        OneParticle one(c.controllers, origin, c.inheritedVelocity);
        Particle& p = one.particle();
        Vect3f previous = p.position;
        for (const Vect3f& offset : c.offsets) {
            p.update(0.1f, nullptr);
            ExpectNear(p.position - origin, offset, "offset");
            // The reported velocity is the displacement of the last update divided by its time,
            // whichever controllers caused it: from 0.2 to 0.4 in 0.1 s is 2.
            ExpectNear(p.velocity, (p.position - previous) / 0.1f, "velocity");
            previous = p.position;
        }
    }
}

TEST_F(ParticleMotionTest, IntegralsRunPerControllerState) {
    OneParticle one({Make(EmitterData::VELOCITY_Z, 2), Make(EmitterData::ACCELERATION_Z, -10)});
    Particle& p = one.particle();
    // Stops the test here on a wrong size, since the loop below indexes both states.
    ASSERT_EQ(p.controllerStates.size(), 2u);
    // The last controller of the list owns the first state.
    const float E[] = {-1, -2}, D[] = {-0.1f, -0.3f};
    // The acceleration's state goes by -10 x 0.1 to -1 and then -2, and adds those up over time to
    // -0.1 and -0.1 - 0.2 = -0.3. The velocity's state grows by 2 x 0.1 per update, untouched by
    // the other.
    for (int i = 0; i < 2; ++i) {
        p.update(0.1f, nullptr);
        EXPECT_NEAR(p.controllerStates[0].E, E[i], 1e-6f);
        EXPECT_NEAR(p.controllerStates[0].D, D[i], 1e-6f);
        EXPECT_NEAR(p.controllerStates[1].D, 0.2f * static_cast<float>(i + 1), 1e-6f);
        // The two controllers add up: 2 - 1 = 1 after the first update, 2 - 2 = 0 after the
        // second. The tolerance is wider because dividing a position difference by 0.1 enlarges
        // its rounding error tenfold.
        EXPECT_NEAR(p.velocity.z, 2 - 10 * 0.1f * static_cast<float>(i == 0 ? 1 : 2), 1e-4f);
    }
}

TEST_F(ParticleMotionTest, BirthSystemsTurnTheOffsetByTheBirthRotation) {
    // CS_GGG: born with the attach point's rotation (a quarter turn about z).
    EmitterData d;
    d.positionMode = EmitterData::CS_GGG;
    d.particleLifeTime.keys[0].value = 100;
    SetControllers(d, {Make(EmitterData::TRANSLATION_X, 1), Make(EmitterData::GRAVITY_VELOCITY, -10)});
    Emitter e(&d, nullptr, 0);
    EmitterPlacement placement;
    // Each row is the image of an axis: x goes to (0, 1) and y to (-1, 0).
    placement.attach.m[0][0] = 0, placement.attach.m[0][1] = 1;
    placement.attach.m[1][0] = -1, placement.attach.m[1][1] = 0;
    e.setPlacement(placement);
    // Reads the birth rotation and position from the emitter, so it has to follow setPlacement.
    e.spawn(1, e.birthRotation, e.birthPosition, Vect3f{0, 0, 0}, 0, nullptr);
    Particle& p = e.at(0);
    p.update(0.1f, nullptr);
    // x turns to y; gravity stays along the world's z.
    ExpectNear(p.position, {0, 1, -1}, "position");
}

TEST_F(ParticleMotionTest, PositionsChangeFrameOnlyAcrossParentBits) {
    struct Case {
        EmitterData::CoordinateSystem from, to;
        bool converted;
    };
    // A conversion is expected when the parent letters differ, even if just some of them do, as
    // from CS_EEE to CS_EOO. Adding or dropping G alone leaves the coordinates as they are.
    const Case cases[] = {
        {EmitterData::CS_OOO, EmitterData::CS_GGG, false},  // G bits only
        {EmitterData::CS_EOO, EmitterData::CS_EGG, false},
        {EmitterData::CS_OOO, EmitterData::CS_EOO, true},
        {EmitterData::CS_EEE, EmitterData::CS_EOO, true},
        {EmitterData::CS_ZOO, EmitterData::CS_EOO, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EmitterData a, b;
        a.positionMode = c.from;
        b.positionMode = c.to;
        Emitter from(&a, nullptr, 0), to(&b, nullptr, 0);
        // Only one entry of each matrix is changed; the expected y and z of 1 rely on the rest
        // being identity from construction.
        from.frameMatrix.m[3][0] = 10;  // from's frame sits at x 10
        to.inverseFrameMatrix.m[0][0] = 2;  // to's frame is half as large along x
        // A converted point leaves through the first frame and enters the second: (1 + 10) x 2 =
        // 22. A velocity ignores the frame's translation, so it gives 1 x 2 = 2.
        const Vect3f p = PositionInFrame(from, {1, 1, 1}, to);
        const Vect3f v = VelocityInFrame(from, {1, 1, 1}, to);
        ExpectNear(p, c.converted ? Vect3f{22, 1, 1} : Vect3f{1, 1, 1}, "position");
        ExpectNear(v, c.converted ? Vect3f{2, 1, 1} : Vect3f{1, 1, 1}, "velocity");
    }
}

TEST_F(ParticleMotionTest, ParentControllersFollowTheParentAndItsParent) {
    // Three generations in three emitters of one frame: the grandchild follows its parent
    // by PARENT_POSITION 1 and halves its offset from its grandparent in a PARENT_2 pivot.
    OneParticle grand({}, {100, 0, 0});
    OneParticle parent({}, {10, 0, 0});
    OneParticle child({Make(EmitterData::PARENT_POSITION, 1),
                       Make(EmitterData::PARENT_2, 1, true, {Make(EmitterData::SCALE_X, 0.5f)})},
                      {1, 0, 0});
    Particle& g = grand.particle();
    Particle& p = parent.particle();
    Particle& c = child.particle();
    // A link is the parent's pointer together with the generation it had when linked. Both are
    // needed, because slots are reused and the pointer alone cannot tell a new particle from the
    // old one.
    p.parentParticle = &g;
    p.parentGeneration = g.generation;
    c.parentParticle = &p;
    c.parentGeneration = p.generation;
    // Only the child is updated; its ancestors are read where they were born.
    c.update(0.1f, nullptr);
    // (0 - 100) x 0.5 + 100, then the origin (1) and the parent (10).
    ExpectNear(c.position, {61, 0, 0}, "followed");
    // A renewed grandparent slot is not followed any more.
    grand.emitter->count = 0;
    // With the count set back to 0, the spawn fills the same slot again, so the parent's pointer
    // still leads there but the generation no longer matches. Following the new particle would
    // give (0 - 50) x 0.5 + 50 = 25 and a final x of 36 instead of 11.
    grand.emitter->spawn(1, Quat4f(), {50, 0, 0}, {0, 0, 0}, 0, nullptr);
    c.update(0.1f, nullptr);
    ExpectNear(c.position, {11, 0, 0}, "grandparent gone");
}

}  // namespace
