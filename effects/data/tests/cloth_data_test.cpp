/*
 * Checks cloth descriptions from three sides: helpers that work on memory alone (grid position
 * from a bone name, bind lookup, blending of parameter sets), the stored form, and the form an
 * editor is given. Stored-form tests loop over kForms and read into a separate object, so a field
 * lost on the way shows up as its default. Editor tests build both archives with true, and the one
 * about choices passes a ClothEditModel through setContext and reads the bytes into small structs
 * that name just the keys of interest.
 */
#include "effects/data/cloth_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/curves/tests/archive_forms.h"
#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"
#include "refl/StringAdapters.h"

namespace {

class ClothDataTest : public ::testing::Test {
 protected:
    static void SetUpTestSuite() { RegisterCapsuleAxes(); }
};

// Leaves the bone's index at its default; tests that care about an index set it or read it back
// themselves.
ClothData::BindNode Node(const char* bone, float weight) {
    ClothData::BindNode n;
    n.bone.name = bone;
    n.weight = weight;
    return n;
}

// An empty node list is a meaningful input: such a bind is stored like the others, but findBind
// passes over it.
ClothData::Bind Bind(const char* bone, std::vector<ClothData::BindNode> nodes) {
    ClothData::Bind b;
    b.bone.name = bone;
    b.nodes = std::move(nodes);
    return b;
}

// The row number starts right behind the first occurrence of the mask. With a one-digit row the
// column starts two characters after that digit, otherwise three: cape3_12 gives 12, cape12_3
// gives 3, and in cape123_4 the third character on is the underscore, which reads as 0.
TEST_F(ClothDataTest, GridBoneNames) {
    struct Case {
        const char* mask;
        const char* bone;
        bool grid;
        int32_t row, column;
    };
    const Case cases[] = {
        {"cape", "Bip01 cape3_12", true, 3, 12},
        {"cape", "cape3_12", true, 3, 12},
        {"cape", "cape12_3", true, 12, 3},
        {"cape", "cape123_4", true, 123, 0},  // the column is read 3 after the digit
        {"cape", "capeX_1", false, 0, 0},
        {"cape", "Bip01 Spine", false, 0, 0},
        {"cape", "cape", false, 0, 0},
        {"cape", "capeX cape2_1", false, 0, 0},  // only the first occurrence counts
        {"cape", "cape7", true, 7, 0},           // no column: past the name reads 0
        {"cape", "cape7_", true, 7, 0},
        {"cape", "cape99999999999_1", true, 0, 99999999},  // a row that does not fit reads 0
        {"skirt", "skirt0_0", true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bone);
        ClothData d;
        d.capeMask = c.mask;
        // No case expects -1, so an output that was never written cannot pass for a match.
        int32_t row = -1, column = -1;
        ASSERT_EQ(d.gridPosition(c.bone, row, column), c.grid);
        // For a name that is not a grid bone just the returned flag is compared; what the two
        // outputs then hold is left open.
        if (!c.grid) continue;
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(column, c.column);
    }
}

// Weights 1 and 3 sum to 4 and read as 0.25 and 0.75. The bind without nodes and the one whose
// weights sum to 0 cover the edges of that division: neither may fail the read, and the zero must
// come back as 0 and not as a NaN.
TEST_F(ClothDataTest, BindWeightsAreNormalisedWhenRead) {
    ClothData in;
    in.binds = {Bind("cape1_1", {Node("Spine", 1), Node("Neck", 3)}), Bind("cape1_2", {}),
                Bind("cape1_3", {Node("Spine", 0)})};
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        ClothData out;
        ASSERT_TRUE(RoundTrip(form, in, out));
        // Sizes are asserted, not merely expected, before an element is used, because indexing a
        // vector past its end is undefined.
        ASSERT_EQ(out.binds.size(), 3u);
        ASSERT_EQ(out.binds[0].nodes.size(), 2u);
        EXPECT_NEAR(out.binds[0].nodes[0].weight, 0.25f, 1e-7f);
        EXPECT_NEAR(out.binds[0].nodes[1].weight, 0.75f, 1e-7f);
        EXPECT_EQ(out.binds[0].nodes[1].bone.name.view(), "Neck");
        EXPECT_EQ(out.binds[2].nodes[0].weight, 0.0f);  // a zero sum divides by the epsilon
    }
    // Editors see the weights as authored.
    refl::BinaryOArchive w(true);
    // The loop above read into its own outputs, so in still holds 1 and 3 here. With the editing
    // flag on both archives the 3 must come back undivided.
    w(in, "v", nullptr);
    const std::string bytes = w.bytes();
    refl::BinaryIArchive r(true);
    ASSERT_TRUE(r.open(bytes.data(), bytes.size()));
    ClothData edited;
    ASSERT_TRUE(r(edited, "v", nullptr));
    ASSERT_EQ(edited.binds.size(), 3u);
    EXPECT_EQ(edited.binds[0].nodes[1].weight, 3.0f);
}

// The order of the binds matters: the first two names both contain cape1_1, so a search that
// stopped at the first matching name would end at the bind without nodes. The expected pointers
// refer into d.binds and hold while that vector is not changed.
TEST_F(ClothDataTest, FindBindNeedsANodeAndMatchesContainedNames) {
    ClothData d;
    d.binds = {Bind("Bip01 cape1_1", {}), Bind("Bip01 cape1_1 end", {Node("Spine", 1)}),
               Bind("cape2_1", {Node("Neck", 1)})};
    EXPECT_EQ(d.findBind("cape1_1"), &d.binds[1]);  // the first one holds no node
    EXPECT_EQ(d.findBind("cape2_1"), &d.binds[2]);
    EXPECT_EQ(d.findBind("cape3_1"), nullptr);
}

// The factor weighs the first set and its complement the second: at 0.25 the stretch stiffness is
// 100 * 0.25 + 50 * 0.75 = 62.5. Fields that slow does not set take part with their defaults, such
// as the 50 here.
TEST_F(ClothDataTest, LerpBlendsEveryFieldButUse) {
    ClothData::Prm fast, slow, current;
    fast.stretch = {100, 10};
    fast.bend = {1, 1};
    fast.damping = 3;
    fast.inertia = 1;
    fast.force = Vect3f(4, 0, -2);
    fast.use = false;
    slow.force = Vect3f(0, 8, -10);
    current.lerp(0.25f, fast, slow);
    EXPECT_FLOAT_EQ(current.stretch.stiffness, 100 * 0.25f + 50 * 0.75f);
    EXPECT_FLOAT_EQ(current.stretch.damping, 10 * 0.25f + 5 * 0.75f);
    // Neither set changes shear, so both ends hold the same default and the blend must give that
    // default back.
    EXPECT_FLOAT_EQ(current.shear.damping, 0.5f);
    EXPECT_FLOAT_EQ(current.bend.stiffness, 0.25f + 0.1f * 0.75f);
    EXPECT_FLOAT_EQ(current.damping, 3 * 0.25f + 0.75f);
    EXPECT_FLOAT_EQ(current.damping2, 0.1f);
    EXPECT_FLOAT_EQ(current.inertia, 0.25f + 0.5f * 0.75f);
    EXPECT_FLOAT_EQ(current.force.x, 1);
    EXPECT_FLOAT_EQ(current.force.y, 6);
    EXPECT_FLOAT_EQ(current.force.z, -0.5f - 7.5f);
    // current keeps the value it had before the call, even though fast.use is false.
    EXPECT_TRUE(current.use);
}

TEST_F(ClothDataTest, DefaultsAndRoundTrips) {
    const ClothData d;
    EXPECT_EQ(d.name, "Cloth");
    EXPECT_EQ(d.radius, 0.01f);
    EXPECT_EQ(d.steps, 1);
    EXPECT_EQ(d.slow.stretch.stiffness, 50.0f);
    EXPECT_EQ(d.fast.bend.damping, 0.01f);
    EXPECT_EQ(d.fast.force.z, -10.0f);
    const ClothData::Harmonic h;
    EXPECT_EQ(h.AyMax, 1.0f);
    EXPECT_EQ(h.velocity, 1.0f);

    // Values are chosen away from the defaults where it counts: steps is 3 and defaults to 1, so a
    // key lost in writing or reading would come back as 1 and fail.
    ClothData in;
    in.name = "cape";
    in.skeletonName = "body";
    in.capeName = "cloak";
    in.capeMask = "cape";
    in.steps = 3;
    in.dt = 0.02f;
    in.hair = true;
    in.fast.shear = {7, 0.7f};
    in.fast.use = false;
    in.slow.force = Vect3f(1, 2, 3);
    in.pivotBone.name = "Spine1";
    in.pivotBone.index = 4;
    in.binds = {Bind("cape1_1", {Node("Spine", 2)})};
    in.noiseTimeScale = 0.5f;
    in.harmonics.resize(2);
    in.harmonics[1].enable = false;
    in.harmonics[1].fy = 3;
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        ClothData out;
        out.harmonics.resize(5);  // replaced by the stored list
        ASSERT_TRUE(RoundTrip(form, in, out));
        EXPECT_EQ(out.name, "cape");
        EXPECT_EQ(out.skeletonName, "body");
        EXPECT_EQ(out.capeName, "cloak");
        EXPECT_EQ(out.capeMask, "cape");
        EXPECT_EQ(out.steps, 3);
        EXPECT_EQ(out.dt, 0.02f);
        EXPECT_TRUE(out.hair);
        EXPECT_EQ(out.fast.shear.stiffness, 7.0f);
        EXPECT_EQ(out.fast.shear.damping, 0.7f);
        EXPECT_FALSE(out.fast.use);
        EXPECT_TRUE(out.slow.use);
        EXPECT_EQ(out.slow.force.y, 2.0f);
        EXPECT_EQ(out.pivotBone.name.view(), "Spine1");
        EXPECT_EQ(out.pivotBone.index, 4);
        ASSERT_EQ(out.binds.size(), 1u);
        // The lone weight of 2 is divided by its own sum and reads as 1; the tolerance leaves room
        // for the epsilon in that division.
        EXPECT_NEAR(out.binds[0].nodes[0].weight, 1.0f, 1e-6f);
        EXPECT_EQ(out.noiseTimeScale, 0.5f);
        ASSERT_EQ(out.harmonics.size(), 2u);
        EXPECT_TRUE(out.harmonics[0].enable);
        EXPECT_FALSE(out.harmonics[1].enable);
        EXPECT_EQ(out.harmonics[1].fy, 3.0f);
    }
}

// Edited against a model, a cloth offers the model's part names for its skeleton and cape
// and the bone lists of those parts: the body's for the pivot and the bind nodes, the
// cape's for the held bones. A part chosen in the editor offers its own bones at once.
TEST_F(ClothDataTest, TheEditorOffersThePartNamesAndTheirBoneLists) {
    // Each part has a name, its bones and one number per bone. The numbers -1, 0, 1 make a chain
    // in which each bone hangs from the one before it, which the dashes in the offered lists
    // reflect.
    ClothEditModel model;
    model.parts = {{"body", {"Root", "Pelvis", "Spine"}, {-1, 0, 1}},
                   {"cloak", {"Root", "cape1_1", "cape2_1"}, {-1, 0, 1}},
                   {"hat", {}, {}}};
    ClothData cloth;
    cloth.skeletonName = "body";
    cloth.capeName = "cloak";
    cloth.pivotBone.name = "Spine";
    cloth.binds = {Bind("cape2_1", {Node("Pelvis", 1)})};

    // What the editor sees: the choices under the cloth's keys.
    struct Choice {
        refl::StringListValue bone;
        void serialize(refl::Archive& ar) { ar(bone, "bone", nullptr); }
    };
    // The doubled key is intended: the outer bone key holds an object whose own bone key holds the
    // choice, hence the bone.bone in the expectations.
    struct NodeChoice {
        Choice bone;
        void serialize(refl::Archive& ar) { ar(bone, "bone", nullptr); }
    };
    struct BindChoice {
        Choice bone;
        std::vector<NodeChoice> nodes;
        void serialize(refl::Archive& ar) {
            ar(bone, "bone", nullptr);
            ar(nodes, "nodes", nullptr);
        }
    };
    // Used in both directions: first it receives what the editor is offered, then, once changed,
    // it is written as the editor's answer.
    struct Offer {
        refl::StringListValue skeletonName, capeName;
        Choice pivotBone;
        std::vector<BindChoice> binds;
        void serialize(refl::Archive& ar) {
            ar(skeletonName, "skeletonName", nullptr);
            ar(capeName, "capeName", nullptr);
            ar(pivotBone, "pivotBone", nullptr);
            ar(binds, "binds", nullptr);
        }
    };
    // The choices are made from the model while the cloth is being written, so the context has to
    // be set before the write. Reading them back needs no model. The result is false when the
    // bytes do not open or do not read.
    const auto offered = [&model](ClothData& edited, Offer& offer) {
        refl::BinaryOArchive out(true);
        out.setContext(&model);
        out(edited, "v", nullptr);
        const std::string bytes = out.bytes();
        refl::BinaryIArchive peek(true);
        return peek.open(bytes.data(), bytes.size()) && peek(offer, "v", nullptr);
    };
    using Names = std::vector<std::string>;
    Offer offer;
    ASSERT_TRUE(offered(cloth, offer));
    EXPECT_EQ(offer.skeletonName.stringList(), (Names{"body", "cloak", "hat"}));
    EXPECT_EQ(offer.skeletonName.index(), 0);
    EXPECT_EQ(offer.capeName.index(), 1);
    // The root bone is not offered and a dash marks each level below the first offered bone, so
    // Spine appears as "- Spine" at index 1.
    EXPECT_EQ(offer.pivotBone.bone.stringList(), (Names{"Pelvis", "- Spine"}));
    EXPECT_EQ(offer.pivotBone.bone.index(), 1);
    ASSERT_EQ(offer.binds.size(), 1u);
    EXPECT_EQ(offer.binds[0].bone.bone.stringList(), (Names{"cape1_1", "- cape2_1"}));
    EXPECT_EQ(offer.binds[0].bone.bone.index(), 1);
    ASSERT_EQ(offer.binds[0].nodes.size(), 1u);
    EXPECT_EQ(offer.binds[0].nodes[0].bone.bone.stringList(), (Names{"Pelvis", "- Spine"}));
    EXPECT_EQ(offer.binds[0].nodes[0].bone.bone.index(), 0);

    // The editor makes the cloak the body and picks its first bone as the pivot.
    offer.skeletonName = "cloak";
    // The pivot's choice comes from the cloak's bones while the cloth still names the body, so the
    // read must resolve it against the part chosen in the same bytes.
    offer.pivotBone.bone = refl::StringListValue(Names{"cape1_1", "- cape2_1"}, 0);
    refl::BinaryOArchive back(true);
    back(offer, "v", nullptr);
    const std::string bytes = back.bytes();
    refl::BinaryIArchive in(true);
    in.setContext(&model);
    ASSERT_TRUE(in.open(bytes.data(), bytes.size()));
    ASSERT_TRUE(in(cloth, "v", nullptr));
    EXPECT_EQ(cloth.skeletonName, "cloak");
    EXPECT_EQ(cloth.pivotBone.name.view(), "cape1_1");
    // The stored index counts in the part's full bone list, where Root is 0, so cape1_1 is 1 here
    // although it was 0 in the offered list.
    EXPECT_EQ(cloth.pivotBone.index, 1);
    ASSERT_TRUE(offered(cloth, offer));
    EXPECT_EQ(offer.pivotBone.bone.stringList(), (Names{"cape1_1", "- cape2_1"}));

    // A model without parts leaves the names as plain text.
    struct Plain {
        std::string skeletonName;
        void serialize(refl::Archive& ar) { ar(skeletonName, "skeletonName", nullptr); }
    } plain;
    ClothEditModel empty;
    refl::BinaryOArchive out(true);
    out.setContext(&empty);
    out(cloth, "v", nullptr);
    refl::BinaryIArchive peek(true);
    // The bytes are read straight from out's own buffer, so out has to outlive peek and must not
    // be written to in between.
    ASSERT_TRUE(peek.open(out.buffer(), out.length()));
    ASSERT_TRUE(peek(plain, "v", nullptr));
    EXPECT_EQ(plain.skeletonName, "cloak");
}

}  // namespace
