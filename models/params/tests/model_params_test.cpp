/*
 * Checks the model parameter record by passing it through archives and comparing what comes back.
 * FromText and ToText go one way through the text form, Authored supplies a filled record, and
 * ExpectSame compares two records. The round trips run over each form in kForms, while the other
 * tests feed small texts or blobs that single out one rule of the record, such as the older
 * dimming flag or the scale minimum.
 */
#include "models/params/model_params.h"

#include <gtest/gtest.h>

#include <string>

#include "effects/curves/tests/archive_forms.h"
#include "refl/BinArchive.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

namespace {

// Registers the capsule axes and model enumerations before each test, because the text form stores
// enumerations by their registered identifiers.
class ModelParameters : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCapsuleAxes();
    RegisterModelEnums();
  }
};

// The record read from a text archive holding only these lines, starting from the defaults.
ModelParams FromText(const std::string& text) {
  ModelParams p;
  refl::TextIArchive ar;
  // ASSERT_TRUE can only be used in a function returning void, so a failed open is recorded here
  // and the read goes on.
  EXPECT_TRUE(ar.open(text.size(), text.c_str(), false));
  p.serialize(ar);
  return p;
}

// Takes the record by non-const reference because serialize serves both directions and may clamp
// the scales even while writing.
std::string ToText(ModelParams& p) {
  refl::TextOArchive ar;
  p.serialize(ar);
  return ar.str();
}

// Gives each field of the record a value other than its default, so a field that serialize skipped
// would show up as a difference after a round trip. A field added to the record needs a value here
// and a comparison in ExpectSame.
ModelParams Authored() {
  ModelParams p;
  p.tracable = p.edgeOccluder = p.reflectedInWater = p.bridge = p.skirtOff = p.noFade = p.noFadeIn = true;
  p.stepsType = 5;
  p.Dimming = 0x00F0000Fu;
  p.passfield = ModelParams::PASSFIELD_HEXPLATFORM;
  // The fractions used in this record, such as 1.5, 0.75 and -0.25, are exact in binary, so
  // ExpectSame can compare floats for plain equality.
  p.scale = 1.5f;
  p.zScale = 0.75f;
  p.zOffset = -0.25f;
  p.attachType = AT_HIT_RADIUS;
  p.partType = PT_SKIRT;
  p.soundEnable = SEN_NO;
  p.partSize = 3;
  p.sizes[0] = -2;
  p.sizes[1] = 9;
  // A spider is chosen because it stores both halves of analyzeSize; a horse would lose x and a
  // human both.
  p.orientationType = OT_SPIDER;
  p.analyzeSize = {1.25f, 2.5f};
  p.models = {331, 4443, 0xFFFFFFFFu};
  p.leftWeapon = 17;
  p.element = ET_POISON;
  p.weaponSoundType = WST_POWDER;
  p.velocity = 12.5f;
  p.heightMax = 3;
  Capsule c;
  c.bone.name = "Spine";
  c.bone.index = 4;
  c.axis = CapsuleAxis::NegY;
  c.radius = 0.5f;
  p.capsules = {c};
  c.bone.name = "Head";
  // Two entries against one in capsules, so mixing up the two lists would already fail on their
  // sizes.
  p.hairCapsules = {c, c};
  p.deltaZTime = 0.5f;
  p.deltaZ.keys = {{0, 1}, {1, 4}};
  return p;
}

void ExpectSame(const ModelParams& a, const ModelParams& b) {
  EXPECT_EQ(a.tracable, b.tracable);
  EXPECT_EQ(a.edgeOccluder, b.edgeOccluder);
  EXPECT_EQ(a.reflectedInWater, b.reflectedInWater);
  EXPECT_EQ(a.bridge, b.bridge);
  EXPECT_EQ(a.skirtOff, b.skirtOff);
  EXPECT_EQ(a.noFade, b.noFade);
  EXPECT_EQ(a.noFadeIn, b.noFadeIn);
  EXPECT_EQ(a.stepsType, b.stepsType);
  EXPECT_EQ(a.Dimming, b.Dimming);
  EXPECT_EQ(a.passfield, b.passfield);
  EXPECT_EQ(a.scale, b.scale);
  EXPECT_EQ(a.zScale, b.zScale);
  EXPECT_EQ(a.zOffset, b.zOffset);
  EXPECT_EQ(a.attachType, b.attachType);
  EXPECT_EQ(a.partType, b.partType);
  EXPECT_EQ(a.soundEnable, b.soundEnable);
  EXPECT_EQ(a.partSize, b.partSize);
  EXPECT_EQ(a.sizes[0], b.sizes[0]);
  EXPECT_EQ(a.sizes[1], b.sizes[1]);
  EXPECT_EQ(a.orientationType, b.orientationType);
  EXPECT_EQ(a.analyzeSize, b.analyzeSize);
  EXPECT_EQ(a.models, b.models);
  EXPECT_EQ(a.leftWeapon, b.leftWeapon);
  EXPECT_EQ(a.element, b.element);
  EXPECT_EQ(a.weaponSoundType, b.weaponSoundType);
  EXPECT_EQ(a.velocity, b.velocity);
  EXPECT_EQ(a.heightMax, b.heightMax);
  ASSERT_EQ(a.capsules.size(), b.capsules.size());
  // The fatal form leaves the helper on a size mismatch, before the loop below could index past
  // the end of b.
  ASSERT_EQ(a.hairCapsules.size(), b.hairCapsules.size());
  for (size_t i = 0; i < a.hairCapsules.size(); ++i) {
    EXPECT_EQ(a.hairCapsules[i].bone.name.view(), b.hairCapsules[i].bone.name.view());
    EXPECT_EQ(a.hairCapsules[i].axis, b.hairCapsules[i].axis);
    EXPECT_EQ(a.hairCapsules[i].radius, b.hairCapsules[i].radius);
  }
  EXPECT_EQ(a.deltaZTime, b.deltaZTime);
  EXPECT_EQ(a.deltaZ.keys, b.deltaZ.keys);
}

// Runs the round trip both ways: authored values into a default record, then defaults into an
// authored one. The second direction shows that default values are really stored and read, since a
// field left out would keep its authored value.
TEST_F(ModelParameters, DefaultsAndRoundTripInEveryForm) {
  const ModelParams d;
  EXPECT_EQ(d.passfield, ModelParams::PASSFIELD_SIMPLE);
  EXPECT_EQ(d.element, ET_NEUTRAL);
  EXPECT_EQ(d.scale, 1.0f);
  EXPECT_EQ(d.zScale, 1.0f);
  EXPECT_EQ(d.analyzeSize, (Vect2f{0.5f, 0.5f}));
  // The member initializer {0, 0, 10, false} is expected to give one key of value 0, an upper
  // limit of 10 and no sign allowed.
  ASSERT_EQ(d.deltaZ.keys.size(), 1u);
  EXPECT_EQ(d.deltaZ.keys[0].value, 0.0f);
  EXPECT_EQ(d.deltaZ.upperLimit, 10.0f);
  EXPECT_FALSE(d.deltaZ.signAllowed);

  ModelParams authored = Authored();
  for (Form form : kForms) {
    SCOPED_TRACE(FormName(form));
    ModelParams back;
    ASSERT_TRUE(RoundTrip(form, authored, back));
    ExpectSame(back, authored);
    // Every stored field goes back to its default (a human's footprint is not stored).
    ModelParams defaults, backDefaults = authored;
    // The default orientation is human, so reading would leave the authored {1.25, 2.5} in place
    // and the comparison would fail without this line.
    backDefaults.analyzeSize = defaults.analyzeSize;
    ASSERT_TRUE(RoundTrip(form, defaults, backDefaults));
    ExpectSame(backDefaults, defaults);
  }
}

// Enumerations travel by identifier; the pass-field kind, the sound enable and every
// other enumeration of the record.
TEST_F(ModelParameters, EnumerationsAreWrittenByIdentifier) {
  ModelParams p = Authored();
  const std::string text = ToText(p);
  for (const char* line : {"passfield = \"PASSFIELD_HEXPLATFORM\"", "attachType = \"AT_HIT_RADIUS\"",
                           "partType = \"PT_SKIRT\"", "soundEnable = \"SEN_NO\"",
                           "orientationType = \"OT_SPIDER\"", "element = \"ET_POISON\"",
                           "weaponSoundType = \"WST_POWDER\""}) {
    // The line ending is part of the match, so the identifier must be the last thing on its line.
    EXPECT_NE(text.find(std::string(line) + "\r\n"), std::string::npos) << line << "\n" << text;
  }
  // An identifier the description does not know leaves the value alone.
  EXPECT_EQ(FromText("element = \"ET_UNKNOWN\"\r\n").element, ET_NEUTRAL);
  // A known identifier does change the value, which shows that the neutral result above comes from
  // the unknown name and not from an unread field.
  EXPECT_EQ(FromText("element = \"ET_WIND\"\r\n").element, ET_WIND);
}

// The stored "dimming" of older archives sets every bit; a "Dimming" stored beside it
// is read after it and wins. Editing archives never look for it.
TEST_F(ModelParameters, LegacyDimmingSetsEveryBit) {
  struct Case {
    const char* text;
    uint32_t dimming;
  };
  // In the third case the flag first sets all bits, then the stored Dimming brings the value down
  // to 5. In the second a false flag leaves the default 0.
  const Case cases[] = {
      {"dimming = true\r\n", 0xFFFFFFFFu},
      {"dimming = false\r\n", 0},
      {"dimming = true\r\nDimming = 5\r\n", 5},
      {"Dimming = 7\r\n", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FromText(c.text).Dimming, c.dimming);
  }

  // The same in the Bin form of a "params" blob.
  struct Legacy {
    // ModelParams visits this flag only on input and cannot write such a blob itself, so a small
    // local type does. It opens no "params" block, and the record is expected to find the flag all
    // the same.
    bool dimming = true;
    void serialize(refl::Archive& ar) { ar(dimming, "dimming", nullptr); }
  } legacy;
  refl::BinOArchive out;
  legacy.serialize(out);
  ModelParams p;
  ASSERT_TRUE(ReadModelParams(out.buffer(), out.length(), p));
  EXPECT_EQ(p.Dimming, 0xFFFFFFFFu);
}

TEST_F(ModelParameters, ScalesAreKeptAboveZeroBothWays) {
  // Zero and a negative number both fall below the minimum and are raised to it; the 0.5 further
  // down is above it and passes unchanged.
  ModelParams read = FromText("scale = 0.\r\nzScale = -2.\r\n");
  EXPECT_EQ(read.scale, 1.1920929e-7f);
  EXPECT_EQ(read.zScale, 1.1920929e-7f);
  EXPECT_EQ(FromText("scale = 0.5\r\n").scale, 0.5f);

  ModelParams written;
  written.scale = 0;
  // The text is dropped on purpose: the check is on what writing does to the record itself.
  ToText(written);
  EXPECT_EQ(written.scale, kModelScaleMin);
}

// A horse stores its half length alone, a spider both halves, others none.
TEST_F(ModelParameters, AnalyzeSizeFollowsTheOrientationType) {
  struct Case {
    OrientationType type;
    const char* text;  // after the orientation type
    Vect2f read;
    const char* written;  // the analyzeSize line (value 3, 4), or null for none
  };
  // For the horse, the single 3 goes to y and x keeps 0.5, and writing {3, 4} emits only the 4.
  // Human and fixed ignore an analyzeSize that is present in the text. The spider's expected text
  // stops at the brace, which leaves the layout of the numbers open.
  const Case cases[] = {
      {OT_HUMAN, "analyzeSize = 3.\r\n", {0.5f, 0.5f}, nullptr},
      {OT_HORSE, "analyzeSize = 3.\r\n", {0.5f, 3}, "analyzeSize = 4.\r\n"},
      {OT_SPIDER, "analyzeSize = { 3. 4. }\r\n", {3, 4}, "analyzeSize = {"},
      {OT_FIXED, "analyzeSize = { 3. 4. }\r\n", {0.5f, 0.5f}, nullptr},
  };
  for (const Case& c : cases) {
    const char* name = refl::enumDescription<OrientationType>().name(c.type);
    SCOPED_TRACE(name);
    const ModelParams p = FromText(std::string("orientationType = \"") + name + "\"\r\n" + c.text);
    EXPECT_EQ(p.analyzeSize, c.read);

    ModelParams w;
    w.orientationType = c.type;
    w.analyzeSize = {3, 4};
    const std::string text = ToText(w);
    if (c.written) {
      EXPECT_NE(text.find(c.written), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("analyzeSize"), std::string::npos) << text;
    }
  }
}

TEST_F(ModelParameters, AttachTypesLeadToTheirAttachPoints) {
  // The two hit kinds share point 17 and AT_INFO alone gives 18. The raw value 99 is expected to
  // give 28, the same as AT_ROOT.
  const std::pair<AttachType, int32_t> cases[] = {
      {AT_ROOT, 28}, {AT_HIT, 17},  {AT_HIT_RADIUS, 17}, {AT_BILLBOARD, 28},
      {AT_MOUNT, 28}, {AT_INFO, 18}, {AT_WORLD, 28},     {AttachType(99), 28},
  };
  for (const auto& [type, point] : cases) EXPECT_EQ(AttachPointOfType(type), point) << type;
}

// A blob that is no Bin archive leaves the record alone.
TEST_F(ModelParameters, ABlobWithoutTheArchiveHeaderLeavesTheRecord) {
  // Starting from authored values makes a reset to defaults visible as well as a partial read. The
  // junk bytes are refused by the archive's open, the null pointer before open is called.
  ModelParams p = Authored();
  const uint8_t junk[] = {0x7E, 0xC1, 0xA4, 0xB1, 1, 2, 3};  // the other binary form's magic
  EXPECT_FALSE(ReadModelParams(junk, sizeof junk, p));
  EXPECT_FALSE(ReadModelParams(nullptr, 0, p));
  ExpectSame(p, Authored());
}

}  // namespace
