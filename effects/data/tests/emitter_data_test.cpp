/*
 * Exercises EmitterData from its defaults through its stored form to what is derived after a read:
 * the enabled flag, texture resources, controller count, duration and mesh areas. Input is either
 * a real description, written by its own serialize, or a Stored record, which writes hand-picked
 * keys that a description would not write itself. Most of it passes through RoundTrip into a
 * second object, in each form of kForms where the form matters. The tests share three things: the
 * enumerations registered once before the first test, the texture cache cleared after each one,
 * and the random generator's state.
 */
#include "effects/data/emitter_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/loader.h"
#include "effects/curves/tests/archive_forms.h"
#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"
#include "refl/MathSerialize.h"
#include "render/geometry/helpers.h"
#include "render/mesh/mesh.h"
#include "render/textures/shared_textures.h"

namespace {

// A record of hand-chosen keys, as a damaged, older or hand-edited store may hold them.
struct Stored {
    // Serves the writing side only. The reading side is an EmitterData, which asks for the keys it
    // wants under its own conditions and keeps its defaults for the rest, so a record may hold as
    // few keys as a case needs.
    std::function<void(refl::Archive&)> write;
    void serialize(refl::Archive& ar) { write(ar); }
};

// The description that a stored record reads into, from the form's bytes.
EmitterData ReadStored(Form form, Stored stored, bool subEmitter = false) {
    // The flag goes in through the constructor because it is not stored and yet decides, during
    // the read, which keys are used.
    EmitterData out(subEmitter);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that has to return one.
    EXPECT_TRUE(RoundTrip(form, stored, out)) << FormName(form);
    return out;
}

class EmitterDataTest : public ::testing::Test {
 protected:
    static void SetUpTestSuite() { RegisterEmitterEnums(); }
    // Every request of a test is released with its descriptions; the cache drops them.
    void TearDown() override { GetSharedTextureCache().clear(); }
};

TEST_F(EmitterDataTest, DefaultsAndCurveLimits) {
    const EmitterData d;
    EXPECT_EQ(d.name, "Emitter");
    EXPECT_EQ(d.positionMode, EmitterData::CS_EEE);
    EXPECT_EQ(d.ParticlesLimit, 128);
    EXPECT_FALSE(d.subEmitter);
    EXPECT_TRUE(EmitterData(true).subEmitter);
    EXPECT_EQ(d.spawnParticlesLimit.max, 3.0f);
    EXPECT_EQ(d.softThickness, 0.5f);
    struct Curve {
        const char* what;
        // A reference, not a copy. The last row binds it to a field of a temporary controller;
        // brace initialisation of this aggregate extends the temporary's life to that of the
        // array. A constructor taking the reference would leave it dangling.
        const CurveDataBase<float>& c;
        float value, lower, upper;
        bool sign;
    };
    const Curve curves[] = {
        {"particleLifeTime", d.particleLifeTime, 1, -1e30f, 1e30f, false},
        {"rate", d.rate, 25, 0, 1e30f, false},
        {"glowBlurriness", d.glowBlurriness, 1, 0, 4, false},
        {"birthScale", d.birthScale, 1, 0, 3, false},
        {"scale", d.scale, 0.1f, 0, 100000, false},
        {"angle", d.angle, 0, -10000, 10000, true},
        {"frame", d.frame, 0, 0, 256, false},
        {"textureStaticDensity", d.textureStaticDensity, 0, -100, 100, false},
        {"textureVelocity", d.textureVelocity, 0, -10, 10, true},
        {"distortionFactor", d.distortionFactor, 1, -10, 10, false},
        {"controller value", EmitterData::Controller().value, 0, -1e30f, 1e30f, true},
    };
    for (const Curve& c : curves) {
        SCOPED_TRACE(c.what);
        // A curve built from a constant holds that constant in a single key, so keys[0] is the
        // whole curve.
        ASSERT_EQ(c.c.keys.size(), 1u);
        EXPECT_EQ(c.c.keys[0].value, c.value);
        EXPECT_EQ(c.c.lowerLimit, c.lower);
        EXPECT_EQ(c.c.upperLimit, c.upper);
        EXPECT_EQ(c.c.signAllowed, c.sign);
    }
    EXPECT_EQ(d.color.keys[0].value, Color4f(1, 1, 1, 1));
    EXPECT_EQ(d.color.lowerLimit, Color4f(0, 0, 0, 1));
}

TEST_F(EmitterDataTest, RangedValueDrawsOnlyForARange) {
    // The generator's state is global, so it is set to a known number to make the draw below
    // predictable.
    g_randomFloatState = 7;
    RangedValue fixed{4, 2, false};
    EXPECT_EQ(fixed.value(), 4.0f);
    EXPECT_EQ(g_randomFloatState, 7u);  // no draw
    RangedValue range{4, 2, true};
    // Repeats one step of the generator by hand: 7 * 214013 + 2531011 = 4029102, whose bits from
    // 16 upward give 61. So r is 61 / 32767, about 0.00186, and the drawn value is 2 + r * 2,
    // about 2.0037.
    uint32_t state = 7 * 214013u + 2531011u;
    const float r = static_cast<float>((state >> 16) & 0x7FFF) / 32767.0f;
    EXPECT_FLOAT_EQ(range.value(), 2 + r * 2);
    // Leaves the shared state at a fixed number, so what follows does not depend on how many draws
    // happened here.
    g_randomFloatState = 1;

    // Not a range: min follows max.
    RangedValue in{5, 1, false}, out{9, 9, true};
    // out starts as a range with both ends at 9, so the flag and both numbers have to be replaced.
    // The min of 1 in the input does not survive: both ends read as 5.
    ASSERT_TRUE(RoundTrip(Form::Text, in, out));
    EXPECT_FALSE(out.isRange);
    EXPECT_EQ(out.max, 5.0f);
    EXPECT_EQ(out.min, 5.0f);
}

// The conditional rows of the stored form, in every form.
TEST_F(EmitterDataTest, StoredFormRowsAndTheirConditions) {
    // Each case writes its keys, reads them into a description made with the subEmitter flag and
    // lets check look at the result. Where a row should be skipped, the stored value differs from
    // the default, so finding the default proves that the key was not used.
    struct Case {
        const char* what;
        std::function<void(refl::Archive&)> keys;
        bool subEmitter;
        std::function<void(const EmitterData&)> check;
    };
    // Takes the type by value to give the archive a variable it can refer to. Cases that do not
    // call it read as POINT_SPRITE, the default, and some depend on that.
    const auto sprite = [](refl::Archive& ar, EmitterData::SpriteType t) { ar(t, "spriteType", nullptr); };
    const Case cases[] = {
        {"a child's life is 0.1 whatever is stored",
         [](refl::Archive& ar) {
             // The next case stores the same range from 3 to 7, so the flag for a child is all
             // that separates 0.1 from the stored life.
             RangedValue life{7, 3, true};
             ar(life, "emitterLifeTime", nullptr);
         },
         true,
         [](const EmitterData& d) {
             EXPECT_EQ(d.emitterLifeTime.max, 0.1f);
             EXPECT_EQ(d.emitterLifeTime.min, 0.1f);
             EXPECT_FALSE(d.emitterLifeTime.isRange);
         }},
        {"a top-level description reads its life",
         [](refl::Archive& ar) {
             RangedValue life{7, 3, true};
             ar(life, "emitterLifeTime", nullptr);
         },
         false, [](const EmitterData& d) { EXPECT_EQ(d.emitterLifeTime.min, 3.0f); }},
        {"averageNumber 0 reads 1",
         [&](refl::Archive& ar) {
             // With the next case this pins both ends of the allowed range: 0 is raised to 1 and
             // 45 lowered to 30.
             sprite(ar, EmitterData::RIBBON);
             int n = 0;
             ar(n, "averageNumber", nullptr);
         },
         false, [](const EmitterData& d) { EXPECT_EQ(d.averageNumber, 1); }},
        {"averageNumber 45 reads 30",
         [&](refl::Archive& ar) {
             sprite(ar, EmitterData::RIBBON);
             int n = 45;
             ar(n, "averageNumber", nullptr);
         },
         false, [](const EmitterData& d) { EXPECT_EQ(d.averageNumber, 30); }},
        {"averageNumber is a ribbon's only",
         [&](refl::Archive& ar) {
             // 12 lies inside the allowed range, so a result of 1 can only mean that the key was
             // skipped and not that it was clamped.
             int n = 12;
             ar(n, "averageNumber", nullptr);
         },
         false, [](const EmitterData& d) { EXPECT_EQ(d.averageNumber, 1); }},
        {"softThickness 0 reads 0.001 for a quad",
         [&](refl::Archive& ar) {
             // The lower bound keeps a thickness of exactly 0 out of a soft quad.
             sprite(ar, EmitterData::QUAD);
             bool soft = true;
             float thickness = 0;
             ar(soft, "soft", nullptr);
             ar(thickness, "softThickness", nullptr);
         },
         false, [](const EmitterData& d) { EXPECT_EQ(d.softThickness, 0.001f); }},
        {"a point sprite neither reads nor raises softThickness",
         [&](refl::Archive& ar) {
             // Same keys as the case above without the quad. The result is neither the stored 0
             // nor the raised 0.001 but the default 0.5, so the sprite type guards both the read
             // and the raise.
             bool soft = true;
             float thickness = 0;
             ar(soft, "soft", nullptr);
             ar(thickness, "softThickness", nullptr);
         },
         false,
         [](const EmitterData& d) {
             EXPECT_FALSE(d.soft);
             EXPECT_EQ(d.softThickness, 0.5f);
         }},
        {"impactSpawnNumber is the older key of spawnParticlesLimit",
         [&](refl::Archive& ar) {
             // The description is not a child here, so taking the older key does not depend on
             // being one.
             RangedValue older{6, 2, true};
             ar(older, "impactSpawnNumber", nullptr);
         },
         false,
         [](const EmitterData& d) {
             EXPECT_TRUE(d.spawnParticlesLimit.isRange);
             EXPECT_EQ(d.spawnParticlesLimit.min, 2.0f);
             EXPECT_EQ(d.spawnParticlesLimit.max, 6.0f);
         }},
        {"the older key is read after the current one",
         [&](refl::Archive& ar) {
             RangedValue current{5, 5, false}, older{8, 8, false};
             // With both keys in one record the later read wins, so the older 8 replaces the
             // current 5. Swapping the two reads would change what such records mean.
             ar(current, "spawnParticlesLimit", nullptr);
             ar(older, "impactSpawnNumber", nullptr);
         },
         true, [](const EmitterData& d) { EXPECT_EQ(d.spawnParticlesLimit.max, 8.0f); }},
        {"spawnParticlesLimit only for a child that is not a ribbon",
         [&](refl::Archive& ar) {
             sprite(ar, EmitterData::RIBBON);
             RangedValue current{5, 5, false};
             ar(current, "spawnParticlesLimit", nullptr);
         },
         true, [](const EmitterData& d) { EXPECT_EQ(d.spawnParticlesLimit.max, 3.0f); }},
        {"ParticlesLimit is kept as stored",
         [&](refl::Archive& ar) {
             // No clamp takes place on reading, so whoever uses the field meets negative numbers
             // just as they were stored.
             int limit = -5;
             ar(limit, "ParticlesLimit", nullptr);
         },
         false, [](const EmitterData& d) { EXPECT_EQ(d.ParticlesLimit, -5); }},
        {"a quad reads a ribbon-only orientation as nothing",
         [&](refl::Archive& ar) {
             // The orientation is stored by name, and a quad looks the name up in its own set.
             // PARENT_Z is not in it, so the default FLAT stays.
             sprite(ar, EmitterData::QUAD);
             std::string o = "PARENT_Z";
             ar(o, "orientation", nullptr);
         },
         false, [](const EmitterData& d) { EXPECT_EQ(d.orientation, EmitterData::FLAT); }},
        {"angleX follows a quad's WORLD orientation read before it",
         [&](refl::Archive& ar) {
             // A chain of conditions: the quad type offers WORLD, and WORLD opens angleX. Each
             // decision rests on the value already read, so the reads must keep the order type,
             // orientation, angle.
             sprite(ar, EmitterData::QUAD);
             std::string o = "WORLD";
             ar(o, "orientation", nullptr);
             CurveDataBase<float> c(33, -10000, 10000, true);
             ar(c, "angleX", nullptr);
         },
         false,
         [](const EmitterData& d) {
             EXPECT_EQ(d.orientation, EmitterData::WORLD);
             EXPECT_EQ(d.angleX.keys[0].value, 33.0f);
         }},
        {"interpolateFrames and frame need two frames",
         [&](refl::Archive& ar) {
             // A single frame leaves nothing to interpolate between: the stored false is ignored
             // and the default true stays.
             int frames = 1;
             bool interpolate = false;
             ar(frames, "textureFrames", nullptr);
             ar(interpolate, "interpolateFrames", nullptr);
         },
         false, [](const EmitterData& d) { EXPECT_TRUE(d.interpolateFrames); }},
        {"old coordinate-system names are read",
         [&](refl::Archive& ar) {
             std::string cs = "BIRTH_POSE";
             ar(cs, "positionMode", nullptr);
         },
         false, [](const EmitterData& d) { EXPECT_EQ(d.positionMode, EmitterData::CS_GGG); }},
        {"distortion rows only with distortion",
         [&](refl::Archive& ar) {
             std::string map = "heat.tga";
             ar(map, "distortionTextureNormalMap", nullptr);
         },
         false, [](const EmitterData& d) { EXPECT_TRUE(d.distortionTextureNormalMap.empty()); }},
    };
    for (Form form : kForms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " / " + FormName(form));
            // Stored gets a copy of the writer, so the same case can run again for the next form.
            c.check(ReadStored(form, Stored{c.keys}, c.subEmitter));
        }
    }
}

// A description with every kind of field set away from its default, ribbon and quad.
EmitterData Full(EmitterData::SpriteType sprite) {
    // A top-level description, so its own life is stored; the two children made below get the
    // child flag.
    EmitterData d;
    d.name = "sparks";
    d.spriteType = sprite;
    d.blendType = EmitterData::BLEND_ADD;
    d.positionMode = EmitterData::CS_ZGO;
    // Each sprite type gets an orientation that it offers and that opens one more row: WORLD opens
    // angleX for a quad, PARENT_Z opens parentZ for a ribbon.
    d.orientation = sprite == EmitterData::QUAD ? EmitterData::WORLD : EmitterData::PARENT_Z;
    d.parentZ = Vect3f(0, 1, 0);
    d.emitterLifeTime = {3, 1, true};
    d.particleLifeTime.keys = {{0, 2}, {100, 4}};
    d.loopedEmitter = d.loopedParticle = d.distanceRate = true;
    d.ParticlesLimit = 77;
    d.zEnable = d.soft = d.pseudoSphere = d.generateWhenFade = d.landed = true;
    d.interpolateFrames = false;
    // More than one frame is needed for interpolateFrames and the frame curve to be stored at all.
    d.textureFrames = 4;
    d.averageNumber = 7;
    d.fadeTime = 1.5f;
    d.softThickness = 0.25f;
    // Must be on for the distortion rows, such as the alpha name, to be stored.
    d.distortion = true;
    d.distortionTextureAlpha = "alpha.tga";
    d.angleX.keys[0].value = 5;
    d.textureDensity.keys[0].value = 3;
    d.frame.keys = {{0, 0}, {100, 3}};
    d.collide = true;
    d.collisionLevel = true;
    d.collisionRadius = 0.5f;
    d.normalRest = {0.5f, 0.25f, true};
    EmitterData::Controller pivot;
    pivot.type = EmitterData::ROTATION_Y;
    // Without this flag the two children would not be stored. With the plain controller placed
    // before the pivot the tree holds 1 + 1 + 2 = 4, the count that the round trip expects.
    pivot.pivot = true;
    pivot.children.resize(2);
    pivot.children[1].type = EmitterData::GRAVITY_ACCELERATION;
    pivot.children[1].enabled = false;
    d.controllers = {EmitterData::Controller(), pivot};
    // The counted pointer takes over the new object, so nothing here deletes it. The name lets a
    // check tell this child from the spawn child.
    d.impactEmitter = new EmitterData(true);
    d.impactEmitter->name = "impact";
    d.impactEmitter->spawnParticlesLimit = {9, 9, false};
    d.spawnEmitter = new EmitterData(true);
    d.spawnEmitter->name = "trail";
    return d;
}

// The read description b holds a's stored fields; rows whose conditions do not hold for
// a's sprite type keep their defaults.
void ExpectSameStoredFields(const EmitterData& a, const EmitterData& b) {
    const EmitterData defaults;
    const bool quad = a.spriteType == EmitterData::QUAD, ribbon = a.spriteType == EmitterData::RIBBON;
    // Picks the input's value when the row applies and the default otherwise. It returns a
    // reference to one of its arguments, so it must be given named objects that outlive the
    // comparison, never a temporary.
    const auto row = [](bool applies, const auto& in, const auto& def) -> const auto& { return applies ? in : def; };
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.spriteType, a.spriteType);
    EXPECT_EQ(b.blendType, a.blendType);
    EXPECT_EQ(b.positionMode, a.positionMode);
    EXPECT_EQ(b.orientation, a.orientation);
    EXPECT_EQ(b.emitterLifeTime.min, a.emitterLifeTime.min);
    EXPECT_EQ(b.emitterLifeTime.isRange, a.emitterLifeTime.isRange);
    EXPECT_EQ(b.particleLifeTime.keys, a.particleLifeTime.keys);
    EXPECT_EQ(b.loopedParticle, a.loopedParticle);
    EXPECT_EQ(b.ParticlesLimit, a.ParticlesLimit);
    EXPECT_EQ(b.soft, row(quad, a.soft, defaults.soft));
    EXPECT_EQ(b.softThickness, row(quad, a.softThickness, defaults.softThickness));
    EXPECT_EQ(b.interpolateFrames, a.interpolateFrames);
    EXPECT_EQ(b.averageNumber, row(ribbon, a.averageNumber, defaults.averageNumber));
    EXPECT_EQ(b.distanceRate, row(ribbon, a.distanceRate, defaults.distanceRate));
    EXPECT_EQ(b.fadeTime, a.fadeTime);
    EXPECT_EQ(b.angleX.keys, row(quad && a.orientation == EmitterData::WORLD, a.angleX.keys, defaults.angleX.keys));
    EXPECT_EQ(b.textureDensity.keys, row(ribbon, a.textureDensity.keys, defaults.textureDensity.keys));
    EXPECT_EQ(b.frame.keys, a.frame.keys);
    EXPECT_EQ(b.parentZ.y, row(ribbon && a.orientation == EmitterData::PARENT_Z, a.parentZ.y, defaults.parentZ.y));
    EXPECT_EQ(b.distortionTextureAlpha, a.distortionTextureAlpha);
    EXPECT_EQ(b.collisionRadius, a.collisionRadius);
    EXPECT_EQ(b.normalRest.min, a.normalRest.min);
    // A failed ASSERT leaves only this helper and not the calling test; its use is to keep the
    // indexing below from running on vectors that are too short.
    ASSERT_EQ(b.controllers.size(), a.controllers.size());
    ASSERT_EQ(b.controllers[1].children.size(), a.controllers[1].children.size());
    EXPECT_EQ(b.controllers[1].type, a.controllers[1].type);
    EXPECT_EQ(b.controllers[1].children[1].type, a.controllers[1].children[1].type);
    EXPECT_EQ(b.controllers[1].children[1].enabled, a.controllers[1].children[1].enabled);
    ASSERT_TRUE(b.impactEmitter);
    ASSERT_TRUE(b.spawnEmitter);
    EXPECT_EQ(b.impactEmitter->name, "impact");
    EXPECT_EQ(b.impactEmitter->spawnParticlesLimit.max, 9.0f);
    EXPECT_EQ(b.spawnEmitter->name, "trail");
}

TEST_F(EmitterDataTest, RoundTripsInEveryForm) {
    for (EmitterData::SpriteType sprite : {EmitterData::QUAD, EmitterData::RIBBON}) {
        EmitterData in = Full(sprite);
        for (Form form : kForms) {
            SCOPED_TRACE(std::string(FormName(form)) + (sprite == EmitterData::QUAD ? " quad" : " ribbon"));
            // A fresh object for each form, so a value read in one form cannot hide its loss in
            // the next.
            EmitterData out;
            ASSERT_TRUE(RoundTrip(form, in, out));
            ExpectSameStoredFields(in, out);
            // The flag is not stored, so the reader itself has to make nested descriptions as
            // children.
            EXPECT_TRUE(out.impactEmitter->subEmitter);
            EXPECT_EQ(out.controllerCount, 4);
        }
    }
}

// The shared value of WORLD_POSE, BIRTH_POSE and PARENT_POSE is written under the name
// registered later; the bytes say which.
TEST_F(EmitterDataTest, SharedCoordinateValuesAreWrittenUnderTheLaterName) {
    struct Case {
        EmitterData::CoordinateSystem value;
        const char* written;
        const char* older;
    };
    const Case cases[] = {{EmitterData::WORLD_POSE, "CS_OOO", "WORLD_POSE"},
                          {EmitterData::BIRTH_POSE, "CS_GGG", "BIRTH_POSE"},
                          {EmitterData::PARENT_POSE, "CS_EEE", "PARENT_POSE"}};
    for (const Case& c : cases) {
        EmitterData d;
        d.positionMode = c.value;
        // The text form is used because the name stands in it as plain characters and can be
        // searched for. Reading still accepts both names, so older records open and take the later
        // name when written again.
        const std::string text = WriteForm(Form::Text, d);
        EXPECT_NE(text.find(c.written), std::string::npos) << c.written;
        EXPECT_EQ(text.find(c.older), std::string::npos) << c.older;
    }
}

TEST_F(EmitterDataTest, SubEmitterSwitches) {
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        {
            // Switches off release what exists.
            EmitterData out = Full(EmitterData::QUAD);
            // Starts from a description that has both children, so their absence afterwards is the
            // work of the switches. collide is stored as true because the impact switch is looked
            // at only when collisions are on.
            Stored off{[](refl::Archive& ar) {
                bool collide = true, no = false;
                ar(collide, "collide", nullptr);
                ar(no, "generateAtImpact", nullptr);
                ar(no, "spawn", nullptr);
            }};
            ASSERT_TRUE(RoundTrip(form, off, out));
            EXPECT_FALSE(out.impactEmitter);
            EXPECT_FALSE(out.spawnEmitter);
        }
        {
            // A switch on with no child makes a default child; a collision switch read off
            // leaves the impact child alone.
            EmitterData out;
            // Put in place before the read to show that the impact switch is skipped along with
            // collisions: the child is neither released nor given the fade time of 2.5. The spawn
            // switch has no such condition.
            out.impactEmitter = new EmitterData(true);
            Stored on{[](refl::Archive& ar) {
                bool collide = false, yes = true;
                float fade = 2.5f;
                ar(fade, "fadeTime", nullptr);
                ar(collide, "collide", nullptr);
                ar(yes, "generateAtImpact", nullptr);
                ar(yes, "spawn", nullptr);
            }};
            ASSERT_TRUE(RoundTrip(form, on, out));
            ASSERT_TRUE(out.spawnEmitter);
            EXPECT_EQ(out.spawnEmitter->name, "Emitter");
            EXPECT_TRUE(out.spawnEmitter->subEmitter);
            EXPECT_EQ(out.spawnEmitter->fadeTime, 2.5f);
            ASSERT_TRUE(out.impactEmitter);
            EXPECT_EQ(out.impactEmitter->fadeTime, 0.0f);  // not reached: collide is off
        }
    }
}

TEST_F(EmitterDataTest, NestedDescriptionsTakeTheParentsFadeTime) {
    EmitterData in = Full(EmitterData::QUAD);
    // The children get 9 and 4, different from each other and from the parent's 1.5, so that value
    // can come only from the parent.
    in.impactEmitter->fadeTime = 9;
    in.spawnEmitter->fadeTime = 4;
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        EmitterData out;
        ASSERT_TRUE(RoundTrip(form, in, out));
        EXPECT_EQ(out.impactEmitter->fadeTime, 1.5f);
        EXPECT_EQ(out.spawnEmitter->fadeTime, 1.5f);
    }
    // Writing sets them as well.
    WriteForm(Form::Bin, in);
    // Writing changes the child object in memory, not just the bytes. Copies of a description
    // share their children, so they see the changed fade time too.
    EXPECT_EQ(in.impactEmitter->fadeTime, 1.5f);
}

TEST_F(EmitterDataTest, EnabledComesFromTheDescriptionOrItsSpawnChild) {
    struct Case {
        bool visible;
        std::optional<bool> spawnVisible;
        bool enabled;
    };
    // No value means no spawn child. A hidden description stays enabled when its spawn child is
    // visible, since its particles feed that child; a hidden child takes nothing away from a
    // visible parent.
    const Case cases[] = {{true, std::nullopt, true},
                          {false, std::nullopt, false},
                          {false, true, true},
                          {false, false, false},
                          {true, false, true}};
    for (const Case& c : cases) {
        EmitterData in;
        in.visible = c.visible;
        // Asks whether the optional holds a value, not what the value is, so a row with false
        // still gets a child, a hidden one.
        if (c.spawnVisible) {
            in.spawnEmitter = new EmitterData(true);
            in.spawnEmitter->visible = *c.spawnVisible;
        }
        EmitterData out;
        ASSERT_TRUE(RoundTrip(Form::Bin, in, out));
        EXPECT_EQ(out.enabled, c.enabled) << c.visible << " " << c.spawnVisible.value_or(false);
    }
}

TEST_F(EmitterDataTest, ControllerCountCoversTheWholeTree) {
    EmitterData in;
    // Three controllers at the top and two below the pivot make 5. The four below the last one are
    // dropped because it is not a pivot; counting them would give 9.
    in.controllers.resize(3);
    in.controllers[1].pivot = true;
    in.controllers[1].children.resize(2);
    // Children of a controller that is not a pivot are not stored.
    in.controllers[2].children.resize(4);
    EmitterData out;
    ASSERT_TRUE(RoundTrip(Form::Text, in, out));
    EXPECT_EQ(out.controllerCount, 5);
    EXPECT_TRUE(out.controllers[2].children.empty());
}

TEST_F(EmitterDataTest, ReadingRequestsTheParticleTextures) {
    struct Case {
        const char* what;
        const char* texture;
        bool distortion;
        const char* normalMap;
        const char* textureFile;  // null: none
        const char* distortionFile;
    };
    // The stored name gets the folder in front and a converted file behind: fx/spark.tga becomes
    // textures/particles/fx/spark_dxt5.dds, while heat.png stays a png and becomes heat_rgba.png.
    // An empty name requests nothing.
    const Case cases[] = {
        {"both", "fx/spark.tga", true, "heat.png", "textures/particles/fx/spark_dxt5.dds",
         "textures/particles/heat_rgba.png"},
        {"no distortion: the map is not loaded", "spark.tga", false, "heat.png",
         "textures/particles/spark_dxt5.dds", nullptr},
        {"empty names", "", true, "", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmitterData in;
        in.texture = c.texture;
        in.distortion = c.distortion;
        in.distortionTextureNormalMap = c.normalMap;
        in.distortionTextureAlpha = "never.tga";
        EmitterData out;
        out.texture = "old.tga";
        // Setting the name requests nothing by itself; the resource is fetched in the step after a
        // read, so the description is read back into itself.
        ASSERT_TRUE(RoundTrip(Form::Bin, out, out));  // a resource to replace
        ASSERT_TRUE(out.textureResource);
        SharedTexture* old = out.textureResource.get();
        // An extra reference keeps the old texture alive once the description lets go, so its
        // count can still be asked for. A count of 1 then means that only this reference is left.
        old->addRef();
        ASSERT_TRUE(RoundTrip(Form::Bin, in, out));
        EXPECT_EQ(old->refCount(), 1);  // released by the description
        // Gives back the reference taken above; old must not be used from here on.
        old->SharedObject::release();
        const auto file = [](const SharedRef<SharedTexture>& r) { return std::string(r->name().view()); };
        if (c.textureFile) {
            ASSERT_TRUE(out.textureResource);
            EXPECT_EQ(file(out.textureResource), c.textureFile);
        } else {
            // The earlier texture must be gone too, not just left unreplaced: out held one before
            // this read.
            EXPECT_FALSE(out.textureResource);
        }
        if (c.distortionFile) {
            ASSERT_TRUE(out.distortionTextureResource);
            EXPECT_EQ(file(out.distortionTextureResource), c.distortionFile);
        } else {
            EXPECT_FALSE(out.distortionTextureResource);
        }
        // Copies share the resources.
        if (c.textureFile) {
            const int before = out.textureResource->refCount();
            EmitterData copy = out;
            EXPECT_EQ(copy.textureResource.get(), out.textureResource.get());
            EXPECT_EQ(out.textureResource->refCount(), before + 1);
        }
    }
}

TEST_F(EmitterDataTest, CopiesShareTheChildDescriptions) {
    EmitterData a = Full(EmitterData::QUAD);
    EmitterData* impact = a.impactEmitter.get();
    {
        EmitterData b = a;
        EXPECT_EQ(b.impactEmitter.get(), impact);
        // One reference from a and one from its copy: copying adds to the count and makes no
        // second child. A change made to the child through either description therefore shows in
        // both.
        EXPECT_EQ(impact->refCount(), 2);
        // A count belongs to its object and is not carried over by a copy; no counted pointer
        // holds b, which lives on the stack.
        EXPECT_EQ(b.refCount(), 0);
    }
    EXPECT_EQ(impact->refCount(), 1);
}

TEST_F(EmitterDataTest, Duration) {
    struct Case {
        const char* what;
        float life;
        float firstKey;
        std::optional<float> spawnLife, impactLife;
        float expected;
    };
    // The first key of the particle life counts, never the 50 of the second: 2 + 3 = 5. A spawn
    // child with life 10 and the default particle life of 1 lasts 11, longer than the parent's own
    // 2 + 1 = 3. A life of 0 is endless and gives 1e30.
    const Case cases[] = {
        {"life and first key", 2, 3, std::nullopt, std::nullopt, 5},
        {"endless", 0, 1, std::nullopt, std::nullopt, 1e30f},
        {"a longer spawn child", 2, 1, 10.0f, std::nullopt, 11},
        {"a longer impact child", 2, 1, 1.0f, 20.0f, 21},
        {"shorter children", 5, 1, 1.0f, 1.0f, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmitterData d;
        // Setting max is enough: isRange is false by default, so no number is drawn and repeated
        // calls agree.
        d.emitterLifeTime.max = c.life;
        d.particleLifeTime.keys = {{0, c.firstKey}, {100, 50}};
        if (c.spawnLife) {
            d.spawnEmitter = new EmitterData(true);
            d.spawnEmitter->emitterLifeTime.max = *c.spawnLife;
        }
        if (c.impactLife) {
            d.impactEmitter = new EmitterData(true);
            d.impactEmitter->emitterLifeTime.max = *c.impactLife;
        }
        // Together the two checks allow a rounding error upward only: the result may be a few
        // steps above the expected length but never below it.
        EXPECT_GE(d.duration(), c.expected);
        EXPECT_FLOAT_EQ(d.duration(), c.expected);
    }
}

// A mesh whose sub-meshes are made here, marked loaded as the loader would.
struct LoadedMesh : Mesh {
    // Stands in for the loader, since loaded_ can be set from a derived type and the area table is
    // built only for a loaded mesh.
    void markLoaded() { loaded_ = true; }
    void add(std::vector<Vect3f> points, std::vector<uint16_t> triangles, uint32_t stride = 20) {
        auto s = std::make_unique<SubMesh>();
        s->vertexStride = stride;
        s->vertexCount = static_cast<uint32_t>(points.size());
        // Everything outside the positions holds a filler that is not zero, so code that steps by
        // anything other than the stride reads wrong coordinates instead of harmless zeros.
        s->vertexData.assign(points.size() * stride, 0xAB);
        // Copies the three floats of a position, 12 bytes, to the start of its vertex. memcpy is
        // used because the buffer is plain bytes.
        for (size_t i = 0; i < points.size(); ++i) std::memcpy(&s->vertexData[i * stride], &points[i], 12);
        // Has to come before the move on the next line, which takes the indices out of the
        // parameter.
        s->triangleCount = static_cast<uint32_t>(triangles.size() / 3);
        s->triangles = std::move(triangles);
        subMeshes.push_back(std::move(s));
    }
};

TEST_F(EmitterDataTest, MeshAreaTableRunsAcrossSubMeshes) {
    LoadedMesh mesh;
    // Two right triangles of area 2 and 0.5, then an empty sub-mesh, then one of area 3.
    mesh.add({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 5}, {1, 1, 5}}, {0, 1, 2, 3, 4, 1});
    // An empty sub-mesh keeps its own empty row, so the table's index stays equal to the sub-mesh
    // index.
    mesh.add({}, {});
    mesh.add({{0, 0, 1}, {0, 3, 1}, {0, 0, 3}}, {0, 1, 2}, 12);
    EmitterData d;
    d.meshEmission = true;
    d.buildMeshAreaTable(&mesh);
    EXPECT_TRUE(d.meshAreaTable.empty()) << "not loaded";
    mesh.markLoaded();
    d.buildMeshAreaTable(&mesh);
    ASSERT_EQ(d.meshAreaTable.size(), 3u);
    // The second triangle uses points 3, 4 and 1. Its edges (0, 1, 0) and (1, 0, -5) have the
    // cross product (-5, 0, -1) of length about 5.10, so the area is about 2.55 and the running
    // sum about 4.55. The sums are compared exactly, so this must add in the same order as the
    // table.
    const float second = 2 + 0.5f * Vect3f(0, 1, 0).cross(Vect3f(1, 0, -5)).length();
    EXPECT_EQ(d.meshAreaTable[0], (std::vector<float>{2, second}));
    EXPECT_TRUE(d.meshAreaTable[1].empty());
    // The sum carries on from the first sub-mesh instead of starting at 0, so the last entry of
    // the table equals meshArea, about 7.55.
    EXPECT_EQ(d.meshAreaTable[2], (std::vector<float>{second + 3}));
    EXPECT_EQ(d.meshArea, second + 3);

    // The table is full at this point, so finding it empty shows that the call cleared it.
    d.meshEmission = false;
    d.buildMeshAreaTable(&mesh);
    EXPECT_TRUE(d.meshAreaTable.empty());
    // Turned on again so that the null mesh is the only reason for an empty table.
    d.meshEmission = true;
    d.buildMeshAreaTable(nullptr);
    EXPECT_TRUE(d.meshAreaTable.empty());
}

// Writes a chain of descriptions (each the spawn child of the one before) or of pivot
// controllers, levels deep.
EmitterData Chain(int descriptions, int controllers) {
    EmitterData root;
    EmitterData* at = &root;
    // Starts at 1 because the root is the first description of the chain.
    for (int i = 1; i < descriptions; ++i) {
        at->spawnEmitter = new EmitterData(true);
        at = at->spawnEmitter.get();
    }
    at->name = "innermost";
    // Points at the vector that receives the next controller. It moves on into the newest
    // element's children, and a vector is not touched again once left, so the pointer stays valid.
    std::vector<EmitterData::Controller>* level = &at->controllers;
    for (int i = 0; i < controllers; ++i) {
        level->emplace_back();
        // Each level must be a pivot, or the levels below it would not be stored.
        level->back().pivot = true;
        level->back().type = EmitterData::SCALE_Y;
        level = &level->back().children;
    }
    return root;
}

TEST_F(EmitterDataTest, NestingBeyondTheBoundReadsAsDefaults) {
    struct Case {
        const char* what;
        int descriptions, controllers;
        bool opens;
    };
    // The two bounds count separately: 32 controllers still open inside the 32nd description. One
    // level too many of either kind spoils the outermost description and not just the level that
    // went too deep.
    const Case cases[] = {
        {"32 descriptions", 32, 0, true},
        {"33 descriptions", 33, 0, false},
        {"32 controllers", 1, 32, true},
        {"33 controllers", 1, 33, false},
        {"32 controllers in the 32nd description", 32, 32, true},
        {"33 controllers in the 32nd description", 32, 33, false},
    };
    for (Form form : kForms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " / " + FormName(form));
            EmitterData chain = Chain(c.descriptions, c.controllers);
            const std::string bytes = WriteForm(form, chain);
            EmitterData out;
            // Neither the default nor the chain's name, so a refused read that left the object as
            // it was would be noticed.
            out.name = "before";
            ReadForm(form, bytes, out);
            EXPECT_EQ(out.spawnEmitter != nullptr, c.opens && c.descriptions > 1);
            // The root carries the name "innermost" only when the chain is one description long.
            // In a longer chain the root was never renamed, so "Emitter" is right there as well,
            // whether or not the read succeeded.
            EXPECT_EQ(out.name, c.opens && c.descriptions == 1 ? "innermost" : "Emitter");
            if (!c.opens) {
                EXPECT_TRUE(out.controllers.empty());
                continue;
            }
            const EmitterData* inner = &out;
            while (inner->spawnEmitter) inner = inner->spawnEmitter.get();
            EXPECT_EQ(inner->name, "innermost");
            EXPECT_EQ(inner->controllerCount, c.controllers);
        }
    }

    // A reader of a whole record supplies the count and learns of the failure.
    EmitterData chain = Chain(40, 0);
    const std::string bytes = WriteForm(Form::Bin, chain);
    refl::BinIArchive ar;
    ASSERT_TRUE(ar.open(bytes.data(), bytes.size()));
    // Belongs to the caller and must be in the context before the read; the archive is given only
    // its address, so it has to live as long as the reading goes on.
    EmitterReadNesting nesting;
    ar.setContext(&nesting);
    EmitterData out;
    ar(out, "v", nullptr);
    EXPECT_TRUE(nesting.tooDeep);
    // Each level that was entered is left again even when the read fails, so the count returns to
    // 0.
    EXPECT_EQ(nesting.descriptions, 0);
}

TEST_F(EmitterDataTest, EditingArchives) {
    // The editor sees texture names through a file chooser and never the older key.
    EmitterData in;
    in.texture = "fx/a.tga";
    in.spawnParticlesLimit = {4, 4, false};
    refl::BinaryOArchive out(true);
    out(in, "v", nullptr);
    const std::string edited = out.bytes();
    // The ordinary binary form, written without the editing flag, holds the same path as plain
    // characters.
    EXPECT_EQ(WriteForm(Form::Binary, in).find("fx/a.tga") != std::string::npos, true);

    refl::BinaryIArchive ed(true);
    ASSERT_TRUE(ed.open(edited.data(), edited.size()));
    EmitterData back;
    ASSERT_TRUE(ed(back, "v", nullptr));
    EXPECT_EQ(back.texture, "fx/a.tga");

    // The ordinary forms take this key, but an editing archive does not: the 8 is ignored and the
    // default 3 stays.
    Stored older{[](refl::Archive& ar) {
        RangedValue v{8, 8, false};
        ar(v, "impactSpawnNumber", nullptr);
    }};
    refl::BinaryOArchive w(true);
    w(older, "v", nullptr);
    const std::string olderBytes = w.bytes();
    refl::BinaryIArchive r(true);
    ASSERT_TRUE(r.open(olderBytes.data(), olderBytes.size()));
    EmitterData d;
    r(d, "v", nullptr);
    EXPECT_EQ(d.spawnParticlesLimit.max, 3.0f);
}

}  // namespace
