/*
 * Checks the small vector types, the 16-bit rectangle and the 2D float bounds against worked
 * values. Each test builds its own inputs and shares no state, so they can run in any order.
 * Results are compared exactly, because the inputs mostly have exact float forms; normalize alone
 * gets a tolerance, since it refines an estimate.
 */
#include "core/math/vec.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>

namespace {

bool SignBit(float f) { return std::signbit(f); }

TEST(Vect3f, NormalizeUsesRefinedEstimate) {
    // The fixed seed repeats the same vectors on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-100, 100);
    for (int i = 0; i < 1000; ++i) {
        Vect3f v(d(rng), d(rng), d(rng));
        Vect3f n = v.normalize();
        EXPECT_NEAR(n.length(), 1.0f, 2e-6f);
        // Same direction: the cross product with the input vanishes.
        EXPECT_NEAR(n.cross(v).length(), 0.0f, v.length() * 1e-5f);
    }
    // No guard for the zero vector.
    Vect3f z = Vect3f::ZERO.normalize();
    // The squared length is 0, and 0 * r is NaN only if the estimate r is infinite or NaN; a
    // finite estimate would give 0 and fail here.
    EXPECT_FALSE(std::isfinite(z.x));
}

TEST(Vect3f, Arithmetic) {
    Vect3f a(1, 2, 3), b(-4, 5, 0.5f);
    EXPECT_EQ(a + b, Vect3f(-3, 7, 3.5f));
    EXPECT_EQ(a - b, Vect3f(5, -3, 2.5f));
    EXPECT_EQ(a * b, Vect3f(-4, 10, 1.5f));
    EXPECT_EQ(a.scaled(2), Vect3f(2, 4, 6));
    EXPECT_EQ(a.dot(b), -4 + 10 + 1.5f);
    EXPECT_EQ(a.lengthSq(), 14.0f);
    // Works out to (-14, -12.5, 13); swapping the operands would flip every sign.
    EXPECT_EQ(a.cross(b), Vect3f(2 * 0.5f - 3 * 5, 3 * -4 - 1 * 0.5f, 1 * 5 - 2 * -4));
    EXPECT_EQ(Vect3f(1, 0, 0).cross(Vect3f(0, 1, 0)), Vect3f::K);
    // Division multiplies by the reciprocal: 3 / 3 through 1/3 is not exactly 1 for every value.
    Vect3f q = Vect3f(3, 6, 9) / 3.0f;
    EXPECT_EQ(q.x, 3.0f * (1.0f / 3.0f));
    Vect3f c = a;
    c += b;
    c *= 2;
    EXPECT_EQ(c, Vect3f(-6, 14, 7));
    Vect3f s;
    s.fill(4);
    EXPECT_EQ(s, Vect3f(4, 4, 4));
    s.set(1, 2, 3);
    EXPECT_EQ(s, a);
}

TEST(Vect3f, NegateFlipsSignBits) {
    Vect3f n = Vect3f(0, -1, 2).negate();
    // Float comparison treats -0 and 0 as equal, so only the sign bit tells negation from 0 - x,
    // which gives +0.
    EXPECT_TRUE(SignBit(n.x));
    EXPECT_EQ(n.y, 1.0f);
    EXPECT_EQ(n.z, -2.0f);
}

TEST(Vect3f, NearlyEqualIsStrict) {
    struct Case {
        Vect3f a, b;
        bool eq;
    };
    // A difference of exactly 0.001f must fail the strict test, and the negative one shows that
    // the absolute difference is used.
    const Case cases[] = {
        {{0, 0, 0}, {0.001f, 0, 0}, false},
        {{0, 0, 0}, {0, 0, -0.001f}, false},
        {{0, 0, 0}, {0.0009f, -0.0009f, 0.0009f}, true},
        {{5, 5, 5}, {5, 5, 5}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a.nearlyEqual(c.b), c.eq);
    EXPECT_FALSE(Vec2(0, 0).nearlyEqual(Vec2(0, 0.001f)));
    EXPECT_TRUE(Vec2(0, 0).nearlyEqual(Vec2(0, 0.0009f)));
}

TEST(Constants, Vectors) {
    EXPECT_EQ(Vect3f::ZERO, Vect3f(0, 0, 0));
    EXPECT_EQ(Vect3f::J, Vect3f(0, 1, 0));
    EXPECT_EQ(Vect3f::K, Vect3f(0, 0, 1));
}

TEST(Vec4, SetAndDot) {
    Vec4f v;
    v.set(1, 2, 3, 4);
    v.set(7);
    // The one-argument set clears the 1, 2, 3 stored just before.
    EXPECT_EQ(v, Vec4f(0, 0, 0, 7));
    EXPECT_EQ(Vec4f(1, 2, 3, 4).dot(Vec4f(1, 1, 1, 2)), 14.0f);
    EXPECT_EQ(ToVec4(Vect3f(1, 2, 3), 1), Vec4f(1, 2, 3, 1));
    EXPECT_EQ(alignof(Vec4f), 16u);
}

TEST(Vec2, ComponentOpsClampRound) {
    EXPECT_EQ(Tvec2f(2, 3).mul(Tvec2f(4, 5)), Tvec2f(8, 15));
    EXPECT_EQ(Tvec2f(8, 15).div(Tvec2f(4, 5)), Tvec2f(2, 3));
    EXPECT_EQ(Tvec2f(2, 3) * 2.0f, Tvec2f(4, 6));
    EXPECT_EQ(Tvec2f(2, 3) + Tvec2f(1, 1), Tvec2f(3, 4));
    EXPECT_EQ(Tvec2f(2, 3) - Tvec2f(1, 1), Tvec2f(1, 2));

    // Below the minimum wins over above the maximum when the range is inverted.
    EXPECT_EQ(Vec2(-5, 5).clamp(Vec2(0, 0), Vec2(1, 1)), Vec2(0, 1));
    // 0.5 is below lo = 1, so 1 is returned before hi = 0 is looked at.
    EXPECT_EQ(Vec2(0.5f, 0.5f).clamp(Vec2(1, 1), Vec2(0, 0)), Vec2(1, 1));
    EXPECT_EQ(ClampTvec2s(Tvec2s(-7, 300), Tvec2s(-5, 0), Tvec2s(5, 200)), Tvec2s(-5, 200));

    // Both are ties and go to the even neighbour; rounding half up would give 3 and -1.
    EXPECT_EQ(Tvec2f(2.5f, -1.5f).roundToInt(), Tvec2i(2, -2));
    EXPECT_EQ(Tvec2f(3e9f, 0.4f).roundToInt(), Tvec2i(INT_MIN, 0));
    EXPECT_TRUE(Tvec2s(1, 2).equals(Tvec2s(1, 2)));
    EXPECT_FALSE(Tvec2s(1, 2).equals(Tvec2s(2, 1)));
}

TEST(Rect16, ContainsIncludesEdges) {
    const Rect16 r{10, 20, 30, 40};
    struct Case {
        short x, y;
        bool in;
    };
    // For x = 9 the test is |10 + 30 - 18| = 22 against a width of 20, so it is outside; x = 10
    // gives 20 and is inside.
    const Case cases[] = {{10, 20, true}, {30, 40, true}, {20, 30, true}, {9, 30, false},
                          {31, 30, false}, {20, 19, false}, {20, 41, false}};
    for (const Case& c : cases) EXPECT_EQ(rectContains16(r, Tvec2s(c.x, c.y)), c.in) << c.x << "," << c.y;
    // Extreme coordinates do not overflow the 16-bit arithmetic.
    const Rect16 wide{-32768, -32768, 32767, 32767};
    // Shorts promote to int: |-1 + 65536| = 65535, equal to the width.
    EXPECT_TRUE(rectContains16(wide, Tvec2s(-32768, 32767)));
}

TEST(Bounds2f, SetEmpty) {
    Bounds2f b;
    boundsSetEmpty(b, 0);
    EXPECT_EQ(b.min, Vec2(3.4028235e38f, 3.4028235e38f));
    EXPECT_EQ(b.max, Vec2(-3.4028235e38f, -3.4028235e38f));
    // Inverted limits mark the range as empty, and the first finite point merged by min and max
    // replaces both.
    EXPECT_GT(b.min.x, b.max.x);
    boundsSetEmpty(b, 2);
    EXPECT_EQ(b.min, Vec2(-2, -2));
    EXPECT_EQ(b.max, Vec2(2, 2));
}

}  // namespace
