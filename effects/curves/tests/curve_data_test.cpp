#include "effects/curves/curve_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "effects/curves/tests/archive_forms.h"
#include "refl/MathSerialize.h"
#include "render/geometry/helpers.h"

namespace {

using FKey = SingleCurveIterator<float>::Key;
using CKey = SingleCurveIterator<Color4f>::Key;
constexpr float kEps = 1.1920929e-7f;

CurveDataBase<float> Curve(std::vector<FKey> keys, std::vector<FKey> down = {}, bool change = false,
                           bool sign = false) {
    CurveDataBase<float> c(0, -100, 100, true);
    c.keys = std::move(keys);
    c.downKeys = std::move(down);
    c.change = change;
    c.sign = sign;
    return c;
}

// The shared generator written out: the state after one step and that step's number in
// [0, 1].
uint32_t Step(uint32_t s) { return s * 214013u + 2531011u; }
float NumberAt(uint32_t s) { return static_cast<float>((s >> 16) & 0x7FFFu) * (1.0f / 32767.0f); }
// The state whose next step gives s (the multiplier's inverse modulo 2^32 by Newton steps).
uint32_t Previous(uint32_t s) {
    uint32_t inv = 214013u;
    for (int i = 0; i < 5; ++i) inv *= 2u - 214013u * inv;
    return (s - 2531011u) * inv;
}
struct Draws {
    uint32_t state;
    float next() { return NumberAt(state = Step(state)); }
};

constexpr uint32_t kSeed = 12345;

class Curves : public ::testing::Test {
 protected:
    void SetUp() override { g_randomFloatState = kSeed; }
    void TearDown() override { g_randomFloatState = 1; }
};

TEST_F(Curves, ModesByKeyCounts) {
    const float r = Draws{kSeed}.next();
    ASSERT_GT(r, 0.0f);
    ASSERT_LT(r, 1.0f);
    struct Case {
        const char* what;
        CurveDataBase<float> data;
        int draws;                                   // numbers a start takes
        std::optional<float> atStart;                // value right after the start
        std::vector<std::pair<float, float>> steps;  // dt, value after it
    };
    const Case cases[] = {
        {"constant", Curve({{0, 5}}), 0, 5.0f, {{0, 5}, {3, 5}, {1000, 5}}},
        {"range, fixed per start", Curve({{0, 10}}, {{0, 2}}), 1, (1 - r) * 2 + r * 10,
         {{0.5f, (1 - r) * 2 + r * 10}, {50, (1 - r) * 2 + r * 10}}},
        {"range with a lower curve stays a range", Curve({{0, 10}}, {{0, 2}, {1, 40}}), 1, (1 - r) * 2 + r * 10,
         {{0.5f, (1 - r) * 2 + r * 10}}},
        {"curve, holding its last key", Curve({{0, 0}, {1, 10}}), 0, std::nullopt,
         {{0, 0}, {0.25f, 2.5f}, {2, 10}, {5, 10}}},
        {"zero-length middle segment", Curve({{0, 0}, {1, 10}, {1, 20}, {2, 30}}), 0, std::nullopt, {{1.5f, 25}}},
        {"backward segment passed over", Curve({{0, 0}, {2, 10}, {1, 50}, {3, 70}}), 0, std::nullopt,
         {{2.5f, 65}}},
        {"curve range, blend per start", Curve({{0, 10}, {1, 20}}, {{0, 0}, {1, 0}}), 1, std::nullopt,
         {{0, r * 10}, {0.5f, r * 15}, {1, r * 20}}},
        {"curve over a single lower key", Curve({{0, 10}, {1, 20}}, {{0, 4}}), 1, std::nullopt,
         {{0.5f, (1 - r) * 4 + r * 15}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_randomFloatState = kSeed;
        CurvePair<float> p;
        p.reset();
        p.sample(c.data);
        uint32_t expectState = kSeed;
        for (int i = 0; i < c.draws; ++i) expectState = Step(expectState);
        EXPECT_EQ(g_randomFloatState, expectState);
        if (c.atStart) {
            EXPECT_EQ(p.value, *c.atStart);
        }
        for (const auto& [dt, want] : c.steps) {
            p.advance(dt);
            EXPECT_EQ(p.value, want) << "after " << dt;
        }
        EXPECT_EQ(g_randomFloatState, expectState);  // advancing without change draws nothing
    }
}

TEST_F(Curves, IteratorReportsEnteredSegmentsAndHoldsAtTheEnd) {
    const std::vector<FKey> keys = {{0, 0}, {1, 10}, {3, 30}};
    SingleCurveIterator<float> it;
    it.keys = &keys;
    EXPECT_FALSE(it.advance(0.5f));
    EXPECT_EQ(it.segmentLength(), 1);
    EXPECT_TRUE(it.advance(1.5f));  // into segment 1, time 1 of 2
    EXPECT_EQ(it.index, 1);
    EXPECT_EQ(it.value, 20);
    EXPECT_EQ(it.segmentLength(), 2);
    EXPECT_FALSE(it.advance(7));  // past the end: holds the last key, no segment entered
    EXPECT_EQ(it.index, 1);
    EXPECT_EQ(it.time, 2);
    EXPECT_EQ(it.value, 30);
    EXPECT_FALSE(it.advance(1));
    EXPECT_EQ(it.value, 30);

    SingleCurveIterator<float> none;  // no key list: nothing moves
    none.value = 4;
    EXPECT_FALSE(none.advance(1));
    EXPECT_EQ(none.value, 4);
    EXPECT_EQ(none.time, 0);
}

TEST_F(Curves, SignAlternatesAcrossEveryUserOfTheDescription) {
    const CurveDataBase<float> constant = Curve({{0, 5}}, {}, false, true);
    const CurveDataBase<float> curve = Curve({{0, 0}, {1, 10}}, {}, false, true);
    CurvePair<float> a, b;
    a.sample(constant);
    b.sample(constant);
    EXPECT_EQ(a.value, -5);
    EXPECT_EQ(b.value, 5);
    EXPECT_TRUE(a.negate);
    EXPECT_FALSE(b.negate);
    a.sample(constant);
    EXPECT_EQ(a.value, -5);
    EXPECT_TRUE(constant.signToggle);

    // A copy of a description carries its toggle; curves negate on every advance.
    CurveDataBase<float> copy = constant;
    b.sample(copy);
    EXPECT_EQ(b.value, 5);
    a.sample(curve);
    a.advance(0.25f);
    EXPECT_EQ(a.value, -2.5f);
    a.advance(0.25f);
    EXPECT_EQ(a.value, -5);

    // Without sign nothing flips.
    const CurveDataBase<float> plain = Curve({{0, 5}});
    a.sample(plain);
    EXPECT_EQ(a.value, 5);
    EXPECT_FALSE(plain.signToggle);
}

// The blend moves at the start's speed toward its target and gets a new speed at every
// segment boundary of either curve. The target is 1 when a fresh number is above 0, so
// only a draw of exactly 0 sends it to 0.
TEST_F(Curves, ChangingBlendWandersBetweenTheCurves) {
    // Upper segments of 1 and 2, lower segments of 2 and 1.
    const CurveDataBase<float> data = Curve({{0, 0}, {1, 10}, {3, 10}}, {{0, 0}, {2, 0}, {3, 0}}, true);
    const uint32_t zeroDrawSecond = Previous(Previous(0x80000000u));  // second number is 0
    for (uint32_t seed : {kSeed, zeroDrawSecond}) {
        SCOPED_TRACE(seed);
        g_randomFloatState = seed;
        Draws d{seed};
        CurvePair<float> p;
        p.sample(data);
        float blend = d.next();
        float target = d.next() > 0 ? 1.0f : 0.0f;
        EXPECT_EQ(target, seed == kSeed ? 1.0f : 0.0f);
        float speed = (target - blend) / (1 + kEps);
        ASSERT_TRUE(p.change);
        EXPECT_EQ(p.blend, blend);
        EXPECT_EQ(p.blendSpeed, speed);

        struct Step {
            float dt;
            float newSegment;  // length of the segment entered by either curve, 0 for none
            float up;          // the upper value (the lower one stays 0)
        };
        const Step steps[] = {
            {0.5f, 0, 5},   // inside both first segments
            {0.5f, 2, 10},  // the upper curve enters its second segment
            {1, 1, 10},     // the lower curve enters its second segment
        };
        for (const Step& s : steps) {
            p.advance(s.dt);
            blend += speed * s.dt;
            if (s.newSegment > 0) speed = ((d.next() > 0 ? 1.0f : 0.0f) - blend) / (s.newSegment + kEps);
            EXPECT_EQ(p.blend, blend);
            EXPECT_EQ(p.blendSpeed, speed);
            EXPECT_EQ(p.value, blend * s.up);
        }
        EXPECT_EQ(g_randomFloatState, d.state);
    }
}

TEST_F(Curves, RewindRestartsWithoutANewSign) {
    const CurveDataBase<float> data = Curve({{0, 0}, {1, 10}, {3, 10}}, {{0, 0}, {2, 0}, {3, 0}}, true, true);
    CurvePair<float> p;
    p.sample(data);
    p.advance(1.5f);
    const float before = p.value;
    ASSERT_TRUE(p.negate);

    Draws d{g_randomFloatState};
    p.rewind();
    const float blend = d.next();
    const float speed = ((d.next() > 0 ? 1.0f : 0.0f) - blend) / (1 + kEps);
    EXPECT_EQ(p.up.index, 0);
    EXPECT_EQ(p.up.time, 0);
    EXPECT_EQ(p.down.index, 0);
    EXPECT_EQ(p.down.time, 0);
    EXPECT_EQ(p.blend, blend);
    EXPECT_EQ(p.blendSpeed, speed);
    EXPECT_EQ(p.value, before);  // the value changes at the next advance
    EXPECT_TRUE(p.negate);
    EXPECT_TRUE(data.signToggle);
    p.advance(0.5f);
    EXPECT_EQ(p.value, -((blend + speed * 0.5f) * 5));

    // Without change the blend stays and nothing is drawn.
    const CurveDataBase<float> range = Curve({{0, 10}, {1, 20}}, {{0, 0}, {1, 0}});
    p.sample(range);
    const float kept = p.blend;
    const uint32_t state = g_randomFloatState;
    p.advance(0.5f);
    p.rewind();
    EXPECT_EQ(g_randomFloatState, state);
    EXPECT_EQ(p.blend, kept);
    p.advance(0);
    EXPECT_EQ(p.value, kept * 10);

    // A reset pair does nothing on advance.
    p.reset();
    p.advance(1);
    EXPECT_EQ(p.value, kept * 10);
    EXPECT_EQ(p.up.keys, nullptr);
}

TEST_F(Curves, RandomValueDrawsBetweenTheCurrentValues) {
    const CurveDataBase<float> range = Curve({{0, 10}}, {{0, 2}}, false, true);
    CurvePair<float> p;
    p.sample(range);  // negated
    const float value = p.value;
    Draws d{g_randomFloatState};
    const float got = p.randomValue();
    const float r = d.next();
    EXPECT_EQ(got, -(2 + r * (10 - 2)));
    EXPECT_EQ(g_randomFloatState, d.state);
    EXPECT_EQ(p.value, value);

    const CurveDataBase<float> curve = Curve({{0, 0}, {1, 10}});
    p.sample(curve);
    p.advance(0.5f);
    const uint32_t state = g_randomFloatState;
    EXPECT_EQ(p.randomValue(), 5);
    EXPECT_EQ(g_randomFloatState, state);  // not a range: no draw
}

TEST_F(Curves, ColoursWorkOnAllFourComponents) {
    CurveDataBase<Color4f> curve({}, {}, Color4f::WHITE, true);
    curve.keys = {{0, {0, 0, 0, 0}}, {1, {1, 0.5f, 0.25f, 1}}};
    CurvePair<Color4f> p;
    p.sample(curve);
    p.advance(0.5f);
    EXPECT_EQ(p.value, Color4f(0.5f, 0.25f, 0.125f, 0.5f));

    CurveDataBase<Color4f> range({1, 2, 3, 4}, {}, Color4f::WHITE, true);
    range.sign = true;
    range.downKeys = {{0, {3, 2, 1, 0}}};
    const float r = Draws{g_randomFloatState}.next();
    p.sample(range);
    const auto mix = [r](float lo, float hi) { return -((1 - r) * lo + r * hi); };
    EXPECT_EQ(p.value, Color4f(mix(3, 1), mix(2, 2), mix(1, 3), mix(0, 4)));
}

// A wandering blend walks the segments of both curves; stored data with fewer than two
// keys in either list starts without it instead of reading a segment that is not there.
TEST_F(Curves, ChangeNeedsTwoKeysInBothLists) {
    struct Case {
        const char* what;
        CurveDataBase<float> data;
        float dt;
        float (*want)(float r);
    };
    const Case cases[] = {
        {"single lower key", Curve({{0, 0}, {1, 10}}, {{0, 4}}, true), 0.5f,
         [](float r) { return (1 - r) * 4 + r * 5; }},
        {"single upper key", Curve({{0, 7}}, {{0, 0}, {1, 10}}, true), 0.5f,
         [](float r) { return r * 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Draws d{g_randomFloatState};
        CurvePair<float> p;
        p.sample(c.data);
        const float r = d.next();
        EXPECT_FALSE(p.change);
        EXPECT_EQ(p.blendSpeed, 0);
        EXPECT_EQ(g_randomFloatState, d.state);  // no target drawn
        p.advance(c.dt);
        p.rewind();
        p.advance(c.dt);
        EXPECT_EQ(p.value, c.want(r));
        EXPECT_EQ(g_randomFloatState, d.state);
    }
}

// ---- stored form ----------------------------------------------------------------------

TEST(CurveStorage, RoundTripsInEveryForm) {
    CurveDataBase<float> f(1, -5, 5, true);
    f.keys = {{0, 1}, {50, 2.5f}, {100, -3}};
    f.downKeys = {{0, 0}, {100, 1}};
    f.change = true;
    f.sign = true;
    f.signToggle = true;
    CurveDataBase<Color4f> c({}, {}, Color4f::WHITE, false);
    c.keys = {{0, {0.1f, 0.2f, 0.3f, 0.4f}}, {100, {1, 1, 0.5f, 0}}};
    c.sign = true;
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        CurveDataBase<float> fin(9, 0, 1, false);
        ASSERT_TRUE(RoundTrip(form, f, fin));
        EXPECT_EQ(fin.keys, f.keys);
        EXPECT_EQ(fin.downKeys, f.downKeys);
        EXPECT_TRUE(fin.change);
        EXPECT_TRUE(fin.sign);
        // Limits, the editor's sign switch and the run-time toggle are not stored.
        EXPECT_EQ(fin.lowerLimit, 0);
        EXPECT_EQ(fin.upperLimit, 1);
        EXPECT_FALSE(fin.signAllowed);
        EXPECT_FALSE(fin.signToggle);

        CurveDataBase<Color4f> cin(Color4f::RED, {}, Color4f::WHITE, false);
        cin.downKeys = {{0, Color4f::BLUE}};
        ASSERT_TRUE(RoundTrip(form, c, cin));
        EXPECT_EQ(cin.keys, c.keys);
        EXPECT_TRUE(cin.downKeys.empty());
        EXPECT_FALSE(cin.change);
        EXPECT_TRUE(cin.sign);
    }
}

TEST(CurveStorage, KeysAreBareTimeAndValueWithoutLabels) {
    CurveDataBase<float> f(0, 0, 1, false);
    f.keys = {{1.5f, 5}};
    // Bin form: after the element count the key is its two floats and nothing else.
    const std::string bin = WriteForm(Form::Bin, f);
    char raw[8];
    const float time = 1.5f, value = 5;
    std::memcpy(raw, &time, 4);
    std::memcpy(raw + 4, &value, 4);
    EXPECT_NE(bin.find(std::string(raw, 8)), std::string::npos);

    // Text form: the four keys in order.
    const std::string text = WriteForm(Form::Text, f);
    const size_t k = text.find("keys"), d = text.find("downKeys"), ch = text.find("change"), s = text.find("sign");
    ASSERT_NE(k, std::string::npos);
    EXPECT_LT(k, d);
    EXPECT_LT(d, ch);
    EXPECT_LT(ch, s);
}

// A stored curve with an empty "keys" list (damaged or hand-edited) keeps the key its
// owner constructed, as a missing list would; every mode reads the first key.
TEST(CurveStorage, EmptyKeysKeepTheOwnersKey) {
    CurveDataBase<float> damaged(0, 0, 1, false);
    damaged.keys.clear();
    damaged.downKeys = {{0, 3}};
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        CurveDataBase<float> in(7, 0, 10, false);
        ASSERT_TRUE(RoundTrip(form, damaged, in));
        EXPECT_EQ(in.keys, (std::vector<FKey>{{0, 7}}));
        EXPECT_EQ(in.downKeys, damaged.downKeys);
        CurvePair<float> p;
        p.sample(in);
        EXPECT_GE(p.value, 3);
        EXPECT_LE(p.value, 7);
    }
}

// ---- editing view -------------------------------------------------------------------

// What a property editor hands back: the lists and the switches it shows.
template <class T>
struct EditorAnswer {
    using Key = typename SingleCurveIterator<T>::Key;
    EditorAnswer(std::vector<Key> keys_, std::vector<Key> downKeys_, bool isCurve_, bool isRange_,
                 std::optional<T> value_ = {}, std::optional<T> min_ = {}, std::optional<T> max_ = {},
                 std::optional<bool> change_ = {})
        : keys(std::move(keys_)), downKeys(std::move(downKeys_)), isCurve(isCurve_), isRange(isRange_),
          value(value_), min(min_), max(max_), change(change_) {}

    std::vector<Key> keys, downKeys;
    bool isCurve = false, isRange = false;
    std::optional<T> value, min, max;
    std::optional<bool> change, sign;

    void serialize(refl::Archive& ar) {
        ar(keys, "keys", nullptr);
        ar(downKeys, "downKeys", nullptr);
        ar(isCurve, "isCurve", nullptr);
        ar(isRange, "isRange", nullptr);
        if (value) ar(*value, "value", nullptr);
        if (min) ar(*min, "min", nullptr);
        if (max) ar(*max, "max", nullptr);
        if (change) ar(*change, "change", nullptr);
        if (sign) ar(*sign, "sign", nullptr);
    }
};

template <class T>
void ApplyEdit(EditorAnswer<T> answer, CurveDataBase<T>& curve) {
    refl::BinaryOArchive out(true);
    out(answer, "v", nullptr);
    const std::string bytes = out.bytes();
    refl::BinaryIArchive in(true);
    ASSERT_TRUE(in.isEdit());
    ASSERT_TRUE(in.open(bytes.data(), bytes.size()));
    ASSERT_TRUE(in(curve, "v", nullptr));
}

TEST(CurveEditing, ListsFollowTheSwitches) {
    struct Case {
        const char* what;
        EditorAnswer<float> answer;
        std::vector<FKey> keys, downKeys;
        bool change;
    };
    const Case cases[] = {
        {"constant switched to a curve", {{{0, 7}}, {}, true, false}, {{0, 7}, {100, 7}}, {}, false},
        {"constant switched to a range", {{{0, 7}}, {}, false, true, 7.0f}, {{0, 7}}, {{0, 7}}, false},
        {"range values clamped, change cleared",
         {{{0, 10}}, {{0, 2}}, false, true, std::nullopt, -5.0f, 50.0f, true},
         {{0, 20}},
         {{0, 0}},
         false},
        {"constant value clamped", {{{0, 1}}, {}, false, false, 30.0f}, {{0, 20}}, {}, false},
        {"curve range switched to a constant",
         {{{0, 1}, {5, 2}}, {{0, 0}, {5, 3}}, false, true, std::nullopt, 4.0f, 6.0f},
         {{0, 6}},
         {{0, 4}},
         false},
        {"curve switched to a curve range", {{{0, 1}, {5, 2}}, {}, true, true, {}, {}, {}, false},
         {{0, 1}, {5, 2}},
         {{0, 1}, {5, 2}},
         false},
        {"curve range with one lower key", {{{0, 1}, {5, 2}}, {{0, 9}}, true, true, std::nullopt, {}, {}, true},
         {{0, 1}, {5, 2}},
         {{0, 9}, {5, 2}},
         true},
        {"range switched off", {{{0, 1}, {5, 2}}, {{0, 0}, {5, 3}}, true, false}, {{0, 1}, {5, 2}}, {}, false},
        {"empty keys keep the old ones", {{}, {}, false, false}, {{0, 3}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CurveDataBase<float> curve(3, 0, 20, false);
        curve.change = true;
        ApplyEdit(c.answer, curve);
        EXPECT_EQ(curve.keys, c.keys);
        EXPECT_EQ(curve.downKeys, c.downKeys);
        // A curve without a range keeps the flag it had; the pair ignores it then.
        if (!c.answer.isCurve || c.answer.isRange) {
            EXPECT_EQ(curve.change, c.change);
        }
    }
}

TEST(CurveEditing, SignOnlyWhereOffered) {
    for (bool allowed : {false, true}) {
        CurveDataBase<float> curve(3, 0, 20, allowed);
        EditorAnswer<float> answer{{{0, 3}}, {}, false, false, 3.0f};
        answer.sign = true;
        ApplyEdit(answer, curve);
        EXPECT_EQ(curve.sign, allowed);
    }
}

// Colours are clamped by comparing squared lengths over the four components, not one
// component at a time.
TEST(CurveEditing, ColoursClampBySquaredLength) {
    struct Case {
        Color4f entered, kept;
    };
    const Color4f lower{0.1f, 0, 0, 0}, upper = Color4f::WHITE;  // squared lengths 0.01 and 4
    const Case cases[] = {
        {{1.5f, 0, 0, 0}, {1.5f, 0, 0, 0}},  // a component above 1, but shorter than white
        {{2, 1, 0, 0}, upper},
        {{0, 0, 0.05f, 0}, lower},
        {{0, 0, 0.1f, 0}, {0, 0, 0.1f, 0}},  // as long as the lower limit
    };
    for (const Case& c : cases) {
        CurveDataBase<Color4f> curve({}, lower, upper, false);
        EditorAnswer<Color4f> answer{{{0, {}}}, {}, false, false, c.entered};
        ApplyEdit(answer, curve);
        ASSERT_EQ(curve.keys.size(), 1u);
        EXPECT_EQ(curve.keys[0].value, c.kept);
    }
}

}  // namespace
