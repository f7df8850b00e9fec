/*
 * Checks how capsules and bone selectors pass through refl archives and how a skeleton becomes a
 * bone list. The plain tests write a value, read it into a fresh one and compare, in the forms
 * listed by kForms. The editor tests open the archives with true and read the written bytes a
 * second way, through small structs with the same field names, which shows what an editor would be
 * offered.
 */
#include "effects/bones/capsule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/curves/tests/archive_forms.h"

namespace {

class Bones : public ::testing::Test {
 protected:
    // Axis names are known to refl only after this; repeating it for every test adds nothing.
    void SetUp() override { RegisterCapsuleAxes(); }
};

Capsule MakeCapsule(const char* bone, int32_t index, CapsuleAxis axis, float r, float len, float x, float y, float z) {
    Capsule c;
    c.bone.name = bone;
    c.bone.index = index;
    c.axis = axis;
    c.radius = r;
    c.length = len;
    c.offsetX = x;
    c.offsetY = y;
    c.offsetZ = z;
    return c;
}

void ExpectSame(const Capsule& got, const Capsule& want) {
    EXPECT_EQ(got.bone.name.view(), want.bone.name.view());
    EXPECT_EQ(got.bone.index, want.bone.index);
    EXPECT_EQ(got.axis, want.axis);
    EXPECT_EQ(got.radius, want.radius);
    EXPECT_EQ(got.length, want.length);
    EXPECT_EQ(got.offsetX, want.offsetX);
    EXPECT_EQ(got.offsetY, want.offsetY);
    EXPECT_EQ(got.offsetZ, want.offsetZ);
}

TEST_F(Bones, CapsuleListsRoundTripInEveryForm) {
    // The numbers are exact binary fractions, so they can be compared with EXPECT_EQ after the
    // text form too. The entries reach the ends of the slider ranges and include an empty bone
    // name.
    std::vector<Capsule> list = {
        MakeCapsule("Spine1", 3, CapsuleAxis::X, 0.5f, 0.75f, -0.25f, 0.125f, 0.5f),
        MakeCapsule("L Thigh", 12, CapsuleAxis::NegZ, 1, 0, 0, 0, -0.5f),
        MakeCapsule("", 0, CapsuleAxis::NegY, 0, 1, 0.5f, -0.5f, 0),
    };
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        std::vector<Capsule> in;
        ASSERT_TRUE(RoundTrip(form, list, in));
        // Stops here on a wrong count, since the loop indexes in by the size of list.
        ASSERT_EQ(in.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) ExpectSame(in[i], list[i]);

        BoneSelector bone{"Bip01 Head", 7}, boneIn;
        ASSERT_TRUE(RoundTrip(form, bone, boneIn));
        EXPECT_EQ(boneIn.name.view(), "Bip01 Head");
        EXPECT_EQ(boneIn.index, 7);
    }
}

// The stored identifiers of the axes and their unit vectors.
TEST_F(Bones, AxesStoreTheirIdentifiers) {
    struct Case {
        CapsuleAxis axis;
        const char* stored;
        Vect3f vector;
    };
    const Case cases[] = {
        {CapsuleAxis::X, "X", {1, 0, 0}},     {CapsuleAxis::Y, "Y", {0, 1, 0}},
        {CapsuleAxis::Z, "Z", {0, 0, 1}},     {CapsuleAxis::NegX, "_X", {-1, 0, 0}},
        {CapsuleAxis::NegY, "_Y", {0, -1, 0}}, {CapsuleAxis::NegZ, "_Z", {0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(Capsule::axisVector(c.axis), c.vector);
        Capsule cap;
        cap.axis = c.axis;
        std::string text = WriteForm(Form::Text, cap);
        // The identifier is what gets stored, so "_X" is expected here and not the label "-X".
        EXPECT_NE(text.find(std::string("axis = \"") + c.stored + "\"\r\n"), std::string::npos) << text;
        Capsule in;
        // Starts away from the default Z, so that a read which left the axis alone would show in
        // the cases other than Y.
        in.axis = CapsuleAxis::Y;
        ASSERT_TRUE(ReadForm(Form::Text, text, in));
        EXPECT_EQ(in.axis, c.axis);
    }
}

// A capsule appended to a list on reading starts from the defaults: without "axis" it
// keeps Z, without the numbers 0.2 and offsets 0.
TEST_F(Bones, MissingFieldsKeepTheDefaults) {
    // Writes radius alone, under the name Capsule uses, so that a Capsule reading it finds its
    // other fields missing.
    struct Partial {
        float radius = 0.7f;
        void serialize(refl::Archive& ar) { ar(radius, "radius", nullptr); }
    };
    std::vector<Partial> stored(2);
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        std::vector<Capsule> in;
        ASSERT_TRUE(RoundTrip(form, stored, in));
        ASSERT_EQ(in.size(), 2u);
        // Only 0.7 was stored; the length 0.2 and the rest come from the Capsule's initializers.
        ExpectSame(in[1], MakeCapsule("", 0, CapsuleAxis::Z, 0.7f, 0.2f, 0, 0, 0));
    }
}

// Editors get each number as a slider over the range authors may enter.
TEST_F(Bones, EditorsGetSlidersOverTheRanges) {
    struct Slider {
        // -9 lies outside the ranges, so a field that was not read is noticed.
        float value = -9, min = -9, max = -9;
        void serialize(refl::Archive& ar) {
            ar(value, "value", nullptr);
            ar(min, "min", nullptr);
            ar(max, "max", nullptr);
        }
    };
    // Has Capsule's names for the numbers but reads each as value, min and max, the parts a slider
    // writes to an editing archive.
    struct Shown {
        Slider radius, length, offsetX, offsetY, offsetZ;
        void serialize(refl::Archive& ar) {
            ar(radius, "radius", nullptr);
            ar(length, "length", nullptr);
            ar(offsetX, "offsetX", nullptr);
            ar(offsetY, "offsetY", nullptr);
            ar(offsetZ, "offsetZ", nullptr);
        }
    } shown;
    Capsule cap = MakeCapsule("Spine", 2, CapsuleAxis::X, 0.5f, 0.75f, -0.25f, 0.125f, 0.5f);
    refl::BinaryOArchive out(true);
    out(cap, "v", nullptr);
    refl::BinaryIArchive in(true);
    ASSERT_TRUE(in.open(out.buffer(), out.length()));
    ASSERT_TRUE(in(shown, "v", nullptr));
    struct Want {
        const Slider& got;
        float value, min, max;
    };
    const Want want[] = {
        {shown.radius, 0.5f, 0, 1},          {shown.length, 0.75f, 0, 1},
        {shown.offsetX, -0.25f, -0.5f, 0.5f}, {shown.offsetY, 0.125f, -0.5f, 0.5f},
        {shown.offsetZ, 0.5f, -0.5f, 0.5f},
    };
    for (const Want& w : want) {
        EXPECT_EQ(w.got.value, w.value);
        EXPECT_EQ(w.got.min, w.min);
        EXPECT_EQ(w.got.max, w.max);
    }
}

// Root 0 with children 1 and 3; 1 has children 2 and 5; 2 has child 4. Bone 6 names a
// later bone as its parent and bone 7 none: neither is reached from the root.
TEST_F(Bones, BoneListIsDepthFirstWithoutTheRoot) {
    const std::vector<TString<char>> names = {"Root", "Pelvis", "Spine", "L Thigh", "Neck", "R Arm", "Loop", "Lost"};
    const std::vector<int32_t> parents = {-1, 0, 1, 0, 2, 1, 7, -1};
    const BoneList list = BuildBoneList(names, parents);
    struct Want {
        const char* label;
        const char* name;
        int32_t index;
    };
    // Bone 1 is followed by its whole subtree, 2, 4 and 5, before its sibling 3 has its turn, so
    // the expected order is 1, 2, 4, 5, 3.
    const Want want[] = {
        {"Pelvis", "Pelvis", 1}, {"- Spine", "Spine", 2},       {"- - Neck", "Neck", 4},
        {"- R Arm", "R Arm", 5}, {"L Thigh", "L Thigh", 3},
    };
    ASSERT_EQ(list.entries.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(list.entries[i].label, want[i].label);
        EXPECT_EQ(list.entries[i].name.view(), want[i].name);
        EXPECT_EQ(list.entries[i].index, want[i].index);
    }
    EXPECT_TRUE(BuildBoneList({}, {}).entries.empty());
    // A lone root gives an empty list as well, because the root is not offered.
    EXPECT_TRUE(BuildBoneList(std::span(names).first(1), std::span(parents).first(1)).entries.empty());
}

// An editor that puts a bone list into its archive's context offers it; choosing a bone
// stores its name and takes its index from the list.
TEST_F(Bones, EditorsChooseFromTheBoneList) {
    const std::vector<TString<char>> names = {"Root", "Pelvis", "Spine", "Neck"};
    const std::vector<int32_t> parents = {-1, 0, 1, 2};
    BoneList list = BuildBoneList(names, parents);

    BoneSelector shown{"Spine", 99};  // a stale index
    refl::BinaryOArchive out(true);
    out.setContext(&list);
    out(shown, "v", nullptr);
    const std::string bytes = out.bytes();

    // Reads the "bone" field as the list of labels that was written in place of the name.
    struct Offer {
        refl::StringListValue choice;
        void serialize(refl::Archive& ar) { ar(choice, "bone", nullptr); }
    } offered;
    refl::BinaryIArchive peek(true);
    ASSERT_TRUE(peek.open(bytes.data(), bytes.size()));
    ASSERT_TRUE(peek(offered, "v", nullptr));
    EXPECT_EQ(offered.choice.stringList(), (std::vector<std::string>{"Pelvis", "- Spine", "- - Neck"}));
    // The position in the list, not the bone index: without the root, bone 2 stands at position 1.
    EXPECT_EQ(offered.choice.index(), 1);

    BoneSelector chosen;
    refl::BinaryIArchive in(true);
    // Set before reading, since serialize looks for the list to decide which form the field has.
    in.setContext(&list);
    ASSERT_TRUE(in.open(bytes.data(), bytes.size()));
    ASSERT_TRUE(in(chosen, "v", nullptr));
    EXPECT_EQ(chosen.name.view(), "Spine");
    // Taken from the list entry; the stale 99 was not written.
    EXPECT_EQ(chosen.index, 2);

    // Without a list an editor sees the plain form.
    refl::BinaryOArchive plain(true);
    plain(shown, "v", nullptr);
    BoneSelector back;
    refl::BinaryIArchive plainIn(true);
    ASSERT_TRUE(plainIn.open(plain.buffer(), plain.length()));
    ASSERT_TRUE(plainIn(back, "v", nullptr));
    EXPECT_EQ(back.name.view(), "Spine");
    // The plain form carries the index as it is, so 99 survives.
    EXPECT_EQ(back.index, 99);
}

}  // namespace
