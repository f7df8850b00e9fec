/*
 * Steps emitters in frames of 0.1 s and checks births, motion, death, collisions, child emitters
 * and ribbons. The usual order is to fill a description, construct the emitter on it, then call
 * setPlacement and update for each frame, and read the particles back through count and at(). Most
 * expected numbers follow from rate, life or velocity times the frame length, with long lives and
 * tiny rings used to keep unrelated deaths and births out of the result. The random state and the
 * ground query are process-wide, so the fixture resets both around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "effects/emitter/emitter.h"
#include "effects/emitter/tests/controller_fixture.h"
#include "models/ground/ground_height.h"
#include "render/geometry/helpers.h"

namespace {

using emitter_test::Make;
using emitter_test::SetControllers;

constexpr float kFrame = 0.1f;

Mat4f Translated(float x, float y, float z) {
    Mat4f m;
    m.setUniform(1);
    // The translation is in the fourth row, as for points multiplied as row vectors.
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

EmitterPlacement At(const Mat4f& attach, const Mat4f& model) {
    EmitterPlacement p;
    p.attach = attach;
    p.model = model;
    return p;
}

// Only the attach point moves; the model stays at the origin.
EmitterPlacement AtPoint(float x, float y, float z) { return At(Translated(x, y, z), Translated(0, 0, 0)); }

// Seeds the shared generator and empties the ground query for every test.
class EmitterSimTest : public ::testing::Test {
 protected:
    void SetUp() override {
        g_randomFloatState = 12345;
        SetGroundHeightQuery({});
    }
    void TearDown() override {
        g_randomFloatState = 1;
        SetGroundHeightQuery({});
    }
};

// Counts by the alive flag, because count alone tells how many slots are occupied, not whether
// their particles live.
int32_t LiveCount(const Emitter& e) {
    int32_t n = 0;
    for (int32_t i = 0; i < e.count; ++i) n += e.at(i).alive ? 1 : 0;
    return n;
}

TEST_F(EmitterSimTest, BirthsByRateOverTheEmitterLife) {
    struct Case {
        const char* what;
        float rate;
        float life;  // emitterLifeTime; 0 endless
        bool looped;
        int32_t limit;
        bool placed;
        std::vector<int32_t> births;  // per frame of 0.1 s
    };
    // Rate 25 asks for 2.5 births a frame. The fraction is carried over, so the first frame gives
    // 2 and keeps 0.5, and the second gives 3 and keeps nothing. Rate 1000 asks for 100 at once,
    // but only the 64 slots of the ring are filled.
    const Case cases[] = {
        {"rate 25, endless", 25, 0, false, 128, true, {2, 3, 2, 3, 2, 3}},
        {"life 0.25 s", 25, 0.25f, false, 128, true, {2, 3, 2, 0, 0, 0}},
        {"life 0.25 s looped", 25, 0.25f, true, 128, true, {2, 3, 2, 3, 2, 3}},
        // 0.2 - 0.1 - 0.1 is exactly 0: the life that runs out on a frame's end is over.
        {"life 0.2 s, a whole number of frames", 25, 0.2f, false, 128, true, {2, 3, 2, 0, 0, 0}},
        {"life 0.2 s looped", 25, 0.2f, true, 128, true, {2, 3, 2, 3, 2, 3}},
        {"no placement", 25, 0, false, 128, false, {0, 0, 0}},
        {"empty ring", 25, 0, false, 0, true, {0, 0, 0}},
        {"capacity 64 of limit 90", 1000, 0, false, 90, true, {64, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmitterData d;
        d.rate.keys[0].value = c.rate;
        d.emitterLifeTime.max = c.life;
        d.loopedEmitter = c.looped;
        d.ParticlesLimit = c.limit;
        // No particle dies within these few frames, so the change in count is exactly the number
        // of births.
        d.particleLifeTime.keys[0].value = 100;
        Emitter e(&d, nullptr, 0);
        for (size_t f = 0; f < c.births.size(); ++f) {
            if (c.placed) e.setPlacement(AtPoint(0, 0, 0));
            const int32_t before = e.count;
            e.update(kFrame, false);
            EXPECT_EQ(e.count - before, c.births[f]) << "frame " << f;
            // Births must stop at the capacity, even when the rate asks for more.
            EXPECT_LE(e.count, std::max(e.capacity(), 0));
        }
    }
}

TEST_F(EmitterSimTest, TheRingNeverOverwritesLiveParticles) {
    EmitterData d;
    d.ParticlesLimit = 90;
    // 100 births are asked for in each frame against 64 slots, so the first frame fills the ring
    // and the next two find no room.
    d.rate.keys[0].value = 1000;
    d.particleLifeTime.keys[0].value = 100;
    Emitter e(&d, nullptr, 0);
    ASSERT_EQ(e.capacity(), 64);
    for (int f = 0; f < 3; ++f) {
        e.setPlacement(AtPoint(0, 0, 0));
        e.update(kFrame, false);
    }
    EXPECT_EQ(e.count, 64);
    EXPECT_EQ(LiveCount(e), 64);
    // Every slot holds the particle born first into it: 64 distinct births.
    std::vector<uint32_t> generations;
    for (int32_t i = 0; i < e.count; ++i) generations.push_back(e.at(i).generation);
    std::sort(generations.begin(), generations.end());
    // After sorting, equal values are neighbours, so unique returns the end only when no
    // generation occurs twice.
    EXPECT_EQ(std::unique(generations.begin(), generations.end()), generations.end());
    // A direct spawn obeys the same bound: with a full ring it reports 0 births out of the 5
    // requested.
    EXPECT_EQ(e.spawn(5, Quat4f(), Vect3f{0, 0, 0}, Vect3f{0, 0, 0}, kFrame, nullptr), 0);
}

TEST_F(EmitterSimTest, StopEndsEmissionAndFadesTheParticles) {
    struct Case {
        const char* what;
        float fadeTime;
        bool generateWhenFade;
        std::vector<int32_t> births;  // per frame after the stop
        int32_t countAfterFade;
    };
    // Changes in count include the final emptying. While generating, 2 particles exist at the stop
    // and 3 + 2 + 3 + 2 join them, so the fifth frame, where 0.5 s exceeds the fade of 0.45 s,
    // removes 12. Without generating there are 2 + 3 = 5 to remove.
    const Case cases[] = {
        {"no fade: empty at once", 0, false, {0, 0}, 0},
        // 0.5 owed from the first frame: 3, 2, 3, ...; the frame whose fade ends empties
        // the ring after its births.
        {"fade 0.45 s: one more frame of births", 0.45f, false, {3, 0, 0, 0, -5, 0}, 0},
        {"fade 0.45 s generating while it fades", 0.45f, true, {3, 2, 3, 2, -12, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmitterData d;
        d.fadeTime = c.fadeTime;
        d.generateWhenFade = c.generateWhenFade;
        d.particleLifeTime.keys[0].value = 100;
        Emitter e(&d, nullptr, 0);
        e.setPlacement(AtPoint(0, 0, 0));
        e.update(kFrame, false);
        ASSERT_EQ(e.count, 2);
        e.stop();
        // Checked before any further update: without a fade, stop itself empties the ring and
        // finishes the emitter.
        if (c.fadeTime == 0) {
            EXPECT_EQ(e.count, 0);
            EXPECT_TRUE(e.isFinished());
        }
        // Runs on past the end of the fade, so that births resuming in an emptied ring would show
        // up.
        for (size_t f = 0; f < c.births.size(); ++f) {
            const int32_t before = e.count;
            e.setPlacement(AtPoint(0, 0, 0));
            e.update(kFrame, false);
            EXPECT_EQ(e.count - before, c.births[f]) << "frame " << f;
        }
        EXPECT_EQ(e.count, c.countAfterFade);
        EXPECT_TRUE(e.isFinished());
    }
}

TEST_F(EmitterSimTest, ParticlesFollowTheirCoordinateSystem) {
    struct Case {
        const char* what;
        EmitterData::CoordinateSystem system;
        Vect3f worldAfterMove;
    };
    // Attach point and model both shift by 5 in x, so x tells whether a particle was carried
    // along. z tells where it was born: 0 + 1 at the model, 2 + 1 at the attach point.
    const Case cases[] = {
        {"CS_EOO moves with the model", EmitterData::CS_EOO, {5, 0, 1}},
        {"CS_OOO stays where it was born", EmitterData::CS_OOO, {0, 0, 3}},
        {"CS_EEE moves with the attach point", EmitterData::CS_EEE, {5, 0, 3}},
        {"CS_EGO keeps its place on the model", EmitterData::CS_EGO, {5, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmitterData d;
        d.positionMode = c.system;
        // One slot, so the second frame cannot add a birth and at(0) stays the particle under
        // test.
        d.ParticlesLimit = 1;
        d.particleLifeTime.keys[0].value = 100;
        // A translation is an offset, not a speed: after two updates the particle is still 1 from
        // its birth place, not 2.
        SetControllers(d, {Make(EmitterData::TRANSLATION_Z, 1)});
        Emitter e(&d, nullptr, 0);
        // The attach point sits 2 above the model; the particle 1 above its birth place.
        e.setPlacement(At(Translated(0, 0, 2), Translated(0, 0, 0)));
        e.update(kFrame, false);
        ASSERT_EQ(e.count, 1);
        e.setPlacement(At(Translated(5, 0, 2), Translated(5, 0, 0)));
        e.update(kFrame, false);
        // Positions are stored in the emitter's frame, so they have to pass through the current
        // frameMatrix before they can be compared in the world.
        const Vect3f world = e.frameMatrix.transformPoint(e.at(0).position);
        EXPECT_NEAR(world.x, c.worldAfterMove.x, 1e-5f);
        EXPECT_NEAR(world.y, c.worldAfterMove.y, 1e-5f);
        EXPECT_NEAR(world.z, c.worldAfterMove.z, 1e-5f);
    }
}

TEST_F(EmitterSimTest, BirthsInheritTheMovementOfTheBirthPlace) {
    EmitterData d;
    d.positionMode = EmitterData::CS_OOO;
    d.particleLifeTime.keys[0].value = 100;
    Emitter e(&d, nullptr, 0);
    // The first placement far from the frame's origin is no movement.
    e.setPlacement(AtPoint(100, 0, 0));
    // Taking the step from the origin as movement would give 100 / 0.1 = 1000 units per second to
    // the first births.
    EXPECT_EQ(e.displacement, (Vect3f{0, 0, 0}));
    e.update(kFrame, false);
    ASSERT_EQ(e.count, 2);
    EXPECT_EQ(e.at(0).inheritedVelocity, (Vect3f{0, 0, 0}));
    // Then 0.5 per frame of 0.1 s: 5 per second.
    e.setPlacement(AtPoint(100.5f, 0, 0));
    const int32_t before = e.count;
    e.update(kFrame, false);
    ASSERT_GT(e.count, before);
    // New particles are appended, so the old count is the index of the first one born after the
    // move. Its velocity is 0.5 / 0.1 = 5.
    EXPECT_NEAR(e.at(before).inheritedVelocity.x, 5.0f, 1e-3f);
}

TEST_F(EmitterSimTest, ParticlesDieAtTheEndOfTheirLifeUnlessLooped) {
    for (bool looped : {false, true}) {
        SCOPED_TRACE(looped ? "looped" : "not looped");
        EmitterData d;
        d.ParticlesLimit = 1;
        d.particleLifeTime.keys[0].value = 0.25f;
        d.loopedParticle = looped;
        d.emitterLifeTime.max = 0.05f;  // one birth
        SetControllers(d, {Make(EmitterData::VELOCITY_Z, 1)});
        Emitter e(&d, nullptr, 0);
        // A particle is also updated in the frame of its birth, so a life of 0.25 goes 0.15, 0.05,
        // then below zero in the third update. When looped it starts again at 0.25 and two more
        // updates leave 0.05.
        for (int f = 0; f < 5; ++f) {
            e.setPlacement(AtPoint(0, 0, 0));
            e.update(kFrame, false);
        }
        ASSERT_EQ(e.count, looped ? 1 : 0);
        if (looped) {
            // Five updates: past its end in the third, restarted with the life it was
            // born with; the motion goes on.
            EXPECT_NEAR(e.at(0).remainingLife, 0.25f - 0.2f, 1e-4f);
            // Five updates at speed 1 make 5 x 0.1 = 0.5; a restart that reset the motion would
            // leave less.
            EXPECT_NEAR(e.at(0).position.z, 0.5f, 1e-5f);
        }
        // An emitter is finished only when its own life is over and its ring is empty, so a looped
        // particle holds it open.
        EXPECT_EQ(e.isFinished(), !looped);
    }
}

TEST_F(EmitterSimTest, UprightFrameKeepsTheHeadingOnly) {
    EmitterData d;
    d.positionMode = EmitterData::CS_ZOO;
    Emitter e(&d, nullptr, 0);
    // A model tilted 90 degrees about x (its y axis points up) and scaled by 2, at (1, 2, 3).
    Mat4f m;
    m.m[0][0] = 2;
    // 0.6 and 0.8 are the cosine and sine of the tilt, about 53 degrees. As 0.36 + 0.64 = 1, the
    // rows keep length 2, which is the scale that must survive.
    m.m[1][1] = 0.6f * 2, m.m[1][2] = 0.8f * 2;
    m.m[2][1] = -0.8f * 2, m.m[2][2] = 0.6f * 2;
    m.m[3][0] = 1, m.m[3][1] = 2, m.m[3][2] = 3, m.m[3][3] = 1;
    e.setPlacement(At(Translated(0, 0, 0), m));
    // The x axis already lies level and gives the heading; y and z are made upright again, while
    // scale and translation stay. The matrix is ready right after setPlacement, without an update.
    const float expected[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 1}};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(e.frameMatrix.m[r][k], expected[r][k], 1e-5f) << r << "," << k;
}

// Flat ground at height 0 through the process-wide query.
float FlatGround(void*, float, float, float) { return 0; }

TEST_F(EmitterSimTest, ParticlesBounceOffOrDieOnTheGround) {
    struct Case {
        const char* what;
        bool bounce;
        bool level;  // collide with the attach point's height instead of the ground
        float vx;
        float tangentRest;
        Vect3f inheritedChange;
        bool alive;
    };
    // The controllers supply the same velocity again each frame, so the bounce is stored as a
    // change to the inherited velocity. Falling at -4 with a normal rest of 0.5 must become +2, a
    // change of +6. Sideways, 3 with a tangent rest of 0.5 must become 1.5, a change of -1.5.
    const Case cases[] = {
        {"straight down", true, false, 0, 1, {0, 0, 6}, true},
        {"down and sideways", true, false, 3, 0.5f, {-1.5f, 0, 6}, true},
        {"onto the level", true, true, 0, 1, {0, 0, 6}, true},
        {"no bounce", false, false, 0, 1, {0, 0, 0}, false},
    };
    SetGroundHeightQuery({nullptr, FlatGround});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmitterData d;
        d.positionMode = EmitterData::CS_OOO;
        d.ParticlesLimit = 1;
        d.particleLifeTime.keys[0].value = 100;
        d.collide = true;
        d.collisionLevel = c.level;
        d.collisionRadius = 0;
        d.bounceAtImpact = c.bounce;
        d.normalRest.max = 0.5f;
        d.tangentRest.max = c.tangentRest;
        d.impactEmitter = new EmitterData(true);
        d.impactEmitter->spawnParticlesLimit.max = 3;
        d.impactEmitter->particleLifeTime.keys[0].value = 100;
        SetControllers(d, {Make(EmitterData::VELOCITY_X, c.vx), Make(EmitterData::VELOCITY_Z, -4)});
        Emitter e(&d, nullptr, 0);
        // Born 0.2 above the ground (and the level): the first frame takes it 0.2 below.
        e.setPlacement(AtPoint(0, 0, 0.2f));
        // Spawning and updating the particle by hand gives exactly one step of 0.1 s. It also
        // leaves a dead particle in its slot to be inspected, where the emitter's own update would
        // drop it.
        e.spawn(1, Quat4f(), e.birthPosition, Vect3f{0, 0, 0}, 0, nullptr);
        Particle& p = e.at(0);
        p.update(kFrame, e.impactChild.get());
        EXPECT_TRUE(p.impacted);
        EXPECT_EQ(p.alive, c.alive);
        // The particle is put back on the surface it hit: height 0 for the ground, 0.2 for the
        // level. The bool counts as 0 or 1.
        EXPECT_NEAR(p.position.z, 0.2f * c.level, 1e-6f);
        EXPECT_NEAR(p.inheritedVelocity.x, c.inheritedChange.x, 1e-5f);
        EXPECT_NEAR(p.inheritedVelocity.z, c.inheritedChange.z, 1e-5f);
        // The impact child is fed whether the particle bounces or dies.
        EXPECT_EQ(e.impactChild->count, 3);  // spawnParticlesLimit of the impact description
        EXPECT_EQ(e.impactChild->at(0).parent(), &p);
    }
}

// A particle that dies on the ground but is kept for the ribbon it draws stays dead: it
// does not move on, hit the ground again and feed the impact child every frame.
TEST_F(EmitterSimTest, AParticleKeptForItsRibbonHitsTheGroundOnce) {
    SetGroundHeightQuery({nullptr, FlatGround});
    EmitterData d;
    d.positionMode = EmitterData::CS_OOO;
    d.ParticlesLimit = 1;
    d.particleLifeTime.keys[0].value = 100;
    d.collide = true;
    d.collisionRadius = 0;
    d.bounceAtImpact = false;
    d.impactEmitter = new EmitterData(true);
    d.impactEmitter->spawnParticlesLimit.max = 3;
    d.impactEmitter->particleLifeTime.keys[0].value = 100;
    d.spawnEmitter = new EmitterData(true);
    d.spawnEmitter->spriteType = EmitterData::RIBBON;
    d.spawnEmitter->positionMode = EmitterData::CS_OOO;
    // The ribbon's points outlast the test, so the particle that owns the ribbon must keep its
    // slot through all five frames.
    d.spawnEmitter->particleLifeTime.keys[0].value = 100;
    SetControllers(d, {Make(EmitterData::VELOCITY_Z, -4)});
    Emitter e(&d, nullptr, 0);
    e.setPlacement(AtPoint(0, 0, 0.2f));
    ASSERT_EQ(e.spawn(1, Quat4f(), e.birthPosition, Vect3f{0, 0, 0}, 0, nullptr), 1);
    // Speed -4 takes the particle from 0.2 to -0.2 in the first frame, so the hit comes at once
    // and the later frames must change nothing.
    for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        e.setPlacement(AtPoint(0, 0, 0.2f));
        e.update(kFrame, false);
        ASSERT_EQ(e.count, 1);
        const Particle& p = e.at(0);
        EXPECT_TRUE(p.alive) << "kept while its ribbon lives";
        // alive stays true to hold the slot; visible is what tells a particle kept for its ribbon
        // from a living one.
        EXPECT_FALSE(p.visible);
        EXPECT_TRUE(p.childEmitter);
        EXPECT_NEAR(p.position.z, 0, 1e-6f) << "left where it hit the ground";
        EXPECT_EQ(e.impactChild->count, 3) << "one impact only";
    }
}

TEST_F(EmitterSimTest, EachParentKeepsAtMostItsBudgetOfChildrenAlive) {
    EmitterData d;
    // With a single parent, the children in the shared ring all count against the same budget.
    d.ParticlesLimit = 1;
    d.particleLifeTime.keys[0].value = 100;
    d.spawnEmitter = new EmitterData(true);
    EmitterData& child = *d.spawnEmitter;
    // 100 children are wanted per frame, so the budget of 3 is what limits them, not the rate.
    child.rate.keys[0].value = 1000;
    child.spawnParticlesLimit.max = 3;
    child.particleLifeTime.keys[0].value = 0.25f;
    Emitter e(&d, nullptr, 0);
    int32_t bornInAll = 0;
    for (int f = 0; f < 12; ++f) {
        e.setPlacement(AtPoint(0, 0, 0));
        const int32_t before = e.spawnChild->count;
        e.update(kFrame, false);
        ASSERT_EQ(e.count, 1);
        Emitter& c = *e.spawnChild.get();
        // Deaths and births in one frame cancel out in count, so this sum is a lower bound of the
        // births. That is enough for the last check.
        bornInAll += std::max(0, c.count - before);
        const int32_t live = LiveCount(c);
        EXPECT_LE(live, 3) << "frame " << f;
        // Budget left plus children in the ring is the whole budget.
        EXPECT_EQ(e.at(0).remainingSpawn + c.count, 3) << "frame " << f;
    }
    EXPECT_GT(bornInAll, 3);  // children that died gave their budget back
}

TEST_F(EmitterSimTest, ReusedOrFreedParentSlotsAreNotRead) {
    // Three ways for a parent slot to go away under a living child. Reuse keeps the memory but
    // changes its occupant; a rebind to another capacity and destruction free the memory, so a
    // stale pointer must not be followed at all.
    enum How { kReused, kRebound, kDestroyed };
    for (How how : {kReused, kRebound, kDestroyed}) {
        SCOPED_TRACE(how);
        EmitterData d;
        d.positionMode = EmitterData::CS_OOO;
        d.ParticlesLimit = 1;
        d.rate.keys[0].value = 10;
        d.particleLifeTime.keys[0].value = 0.15f;
        d.spawnEmitter = new EmitterData(true);
        EmitterData& childData = *d.spawnEmitter;
        childData.positionMode = EmitterData::CS_OOO;
        childData.rate.keys[0].value = 10;
        childData.spawnParticlesLimit.max = 1;
        childData.particleLifeTime.keys[0].value = 100;
        // Children follow their parent's position.
        SetControllers(childData, {Make(EmitterData::PARENT_POSITION, 1)});
        SetControllers(d, {Make(EmitterData::VELOCITY_X, 10)});

        // Held by pointer so that one case can destroy the parent in the middle of the test.
        auto parent = std::make_unique<Emitter>(&d, nullptr, 0);
        // This extra reference keeps the child emitter alive after the parent emitter is gone.
        SharedRef<Emitter> children = parent->spawnChild;
        parent->setPlacement(AtPoint(0, 0, 0));
        parent->update(kFrame, false);  // the parent is born
        parent->setPlacement(AtPoint(0, 0, 0));
        parent->update(kFrame, false);  // it moves and feeds its first child
        ASSERT_EQ(children->count, 1);
        Particle& child = children->at(0);
        ASSERT_NE(child.parent(), nullptr);
        const Particle* firstParent = child.parent();

        if (how == kReused) {
            // The parent dies and its only slot goes to a new particle far away.
            for (int f = 0; f < 3; ++f) {
                parent->setPlacement(AtPoint(100, 0, 0));
                parent->update(kFrame, false);
            }
            ASSERT_EQ(parent->count, 1);
            // The new occupant has the same address as the old parent and is alive, so neither
            // fact is enough to recognise the parent; the child must still report none.
            EXPECT_EQ(&parent->at(0), firstParent);
            EXPECT_TRUE(parent->at(0).alive);
        } else if (how == kRebound) {
            EmitterData bigger = d;
            // A capacity of 16 instead of 1 forces a new store, which frees the slot the child was
            // born from.
            bigger.ParticlesLimit = 16;
            parent->bind(&bigger);
            children->update(kFrame, true);
            // The emitter keeps a pointer to its description, so it has to be bound back to d
            // before bigger goes out of scope.
            parent->bind(&d);
        } else {
            parent.reset();
        }
        EXPECT_EQ(child.parent(), nullptr);
        children->update(kFrame, true);
        // The child follows nothing: it stays where it was born.
        EXPECT_LT(child.position.x, 50.0f);
        if (how == kReused) {
            // Its removal gives nothing to the new occupant of the slot.
            const int32_t budget = parent->at(0).remainingSpawn;
            children->stop();
            parent->update(kFrame, false);
            EXPECT_EQ(parent->at(0).remainingSpawn, budget);
        }
    }
}

TEST_F(EmitterSimTest, RibbonPointsComeAlongTheMovedDistance) {
    struct Case {
        const char* what;
        int32_t limit;
        float moveBy;
        int32_t points;  // born in the frame of the move
    };
    // Rate 5.5 counts per unit of distance here, so one unit gives 5 points and no movement gives
    // none, however much time passes. Moving by 100 asks for 550 points and is cut to the 4 slots.
    const Case cases[] = {
        {"standing still", 128, 0, 0},
        {"one unit at rate 5.5 per unit", 128, 1, 5},
        {"more points than the ring holds", 4, 100, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmitterData d;
        d.spriteType = EmitterData::RIBBON;
        d.positionMode = EmitterData::CS_OOO;
        d.distanceRate = true;
        d.rate.keys[0].value = 5.5f;
        d.ParticlesLimit = c.limit;
        d.particleLifeTime.keys[0].value = 1;
        Emitter e(&d, nullptr, 0);
        e.setPlacement(AtPoint(0, 0, 0));
        // A path needs two poses, so the first update only records where it begins and bears no
        // points.
        e.update(kFrame, false);  // starts the path
        EXPECT_EQ(e.count, 0);
        e.setPlacement(AtPoint(c.moveBy, 0, 0));
        e.update(kFrame, false);
        EXPECT_EQ(e.count, c.points);
        // The k-th point of n is aged by (n - k) / n of the frame: the first is the oldest.
        for (int32_t k = 1; k <= e.count && c.limit == 128; ++k) {
            // With 5 points, the first is aged by 0.1 x 4 / 5 = 0.08 and ends at 1 - 0.08 - 0.1 =
            // 0.82; the fifth is not aged and ends at 0.9.
            const float aged = kFrame * static_cast<float>(e.count - k) / static_cast<float>(e.count);
            // Born with life 1, aged at once, then updated once more by the emitter.
            EXPECT_NEAR(e.at(k - 1).remainingLife, 1 - aged - kFrame, 1e-5f) << k;
            // On the first push after a start, the interpolator's smoothed path is set equal to
            // the straight one. The blend is then the straight line for any tension, and 5 points
            // lie at 0.2, 0.4 and so on up to 1.
            EXPECT_NEAR(e.at(k - 1).position.x, static_cast<float>(k) / static_cast<float>(e.count), 1e-4f) << k;
        }
    }
}

TEST_F(EmitterSimTest, ARibbonChildKeepsItsParentSlotUntilTheRibbonDies) {
    EmitterData d;
    d.positionMode = EmitterData::CS_OOO;
    d.ParticlesLimit = 1;
    d.particleLifeTime.keys[0].value = 0.2f;
    d.emitterLifeTime.max = 0.1f;  // one parent only
    SetControllers(d, {Make(EmitterData::VELOCITY_X, 10)});
    d.spawnEmitter = new EmitterData(true);
    EmitterData& ribbon = *d.spawnEmitter;
    ribbon.spriteType = EmitterData::RIBBON;
    ribbon.positionMode = EmitterData::CS_OOO;
    ribbon.rate.keys[0].value = 100;
    ribbon.particleLifeTime.keys[0].value = 0.3f;
    Emitter e(&d, nullptr, 0);
    // A ribbon is not shared between parents: each particle gets its own childEmitter, which is
    // checked after the first birth.
    EXPECT_FALSE(e.spawnChild);
    int frames = 0;
    bool keptInvisible = false;
    // At least two updates run before the emitter may count as finished. The bound of 30 frames
    // ends the loop if it never does, and the check after the loop then fails.
    for (; frames < 30 && !(frames > 1 && e.isFinished()); ++frames) {
        e.setPlacement(AtPoint(0, 0, 0));
        e.update(kFrame, false);
        if (frames == 0) {
            ASSERT_EQ(e.count, 1);
            ASSERT_TRUE(e.at(0).childEmitter);
            // For a ribbon child the budget comes from its ParticlesLimit, whereas a shared child
            // takes it from spawnParticlesLimit.
            EXPECT_EQ(e.at(0).remainingSpawn, ribbon.ParticlesLimit);
        }
        // The parent lives 0.2 s and its ribbon points 0.3 s, so there must be frames in which the
        // parent is over but its slot is still held.
        if (e.count == 1 && e.at(0).alive && !e.at(0).visible) {
            keptInvisible = true;
            EXPECT_TRUE(e.at(0).childEmitter);
        }
    }
    EXPECT_TRUE(keptInvisible);
    EXPECT_TRUE(e.isFinished());
    // Once the last ribbon point has died, the parent slot has to be released as well.
    EXPECT_EQ(e.count, 0);
}

}  // namespace
