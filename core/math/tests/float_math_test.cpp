/*
 * Pins down the scalar math helpers at the inputs where they are easiest to break: halfway values,
 * NaN, infinity, the ends of the int range and angles next to a full turn. Most expected results
 * are worked out in tables; the rotation matrix is instead checked against the quaternion for the
 * same axis and angle, so the two must agree on the direction of turn.
 */
#include "core/math/float_math.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "core/math/matrix.h"
#include "core/math/quat.h"
#include "core/math/tests/special_floats.h"

namespace {

using math_test::kInf;
using math_test::kNaN;

TEST(FloatConversion, FloorAndRoundIncludingOutOfRange) {
    struct Case {
        float x;
        int floor, round;
    };
    // Halves round to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2, and 1000000.5
    // gives 1000000. Floor goes down for negatives, so even -1e-7 gives -1.
    const Case cases[] = {
        {-0.5f, -1, 0},      {1.0f, 1, 1},          {2.999f, 2, 3},     {0.5f, 0, 0},
        {1.5f, 1, 2},        {2.5f, 2, 2},          {-1.5f, -2, -2},    {-2.5f, -3, -2},
        {3.0f, 3, 3},        {-0.0f, 0, 0},         {-1e-7f, -1, 0},    {1000000.5f, 1000000, 1000000},
        // x86 gives INT_MIN for anything it cannot convert; the floor shifts that right.
        {kNaN, INT_MIN >> 1, INT_MIN}, {kInf, INT_MIN >> 1, INT_MIN}, {3e9f, INT_MIN >> 1, INT_MIN},
        {-3e9f, INT_MIN >> 1, INT_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatFloor(c.x), c.floor) << c.x;
        EXPECT_EQ(FloatRound(c.x), c.round) << c.x;
    }
    EXPECT_EQ(FloatToIntTrunc(-2.9f), -2);
    EXPECT_EQ(FloatToIntTrunc(kNaN), INT_MIN);
    // 2^31 is one past INT_MAX and so cannot be converted. A result of INT_MIN alone does not tell
    // such an input from the valid -2^31.
    EXPECT_EQ(FloatToIntTrunc(2147483648.0f), INT_MIN);
    EXPECT_EQ(FloatToIntTrunc(-2147483648.0f), INT_MIN);  // in range and exactly INT_MIN
}

TEST(FloatCompare, MinMaxClampSign) {
    EXPECT_EQ(FloatMin(1, 2), 1);
    EXPECT_EQ(FloatMax(1, 2), 2);
    // Either argument NaN: the second one comes back.
    EXPECT_EQ(FloatMin(kNaN, 3), 3);
    EXPECT_TRUE(std::isnan(FloatMin(3, kNaN)));
    EXPECT_EQ(FloatMax(kNaN, 3), 3);
    EXPECT_TRUE(std::isnan(FloatMax(3, kNaN)));

    // The bounds go in by pointer, the upper one before the lower.
    float lo = -1, hi = 1;
    for (auto [v, want] : {std::pair{5.0f, 1.0f}, {-5.0f, -1.0f}, {0.25f, 0.25f}}) {
        EXPECT_EQ(FloatClamp(&v, &hi, &lo), want);
    }

    EXPECT_EQ(FloatSign(2.0f), 1.0f);
    EXPECT_EQ(FloatSign(-2.0f), -1.0f);
    EXPECT_EQ(FloatSign(-0.0f), 0.0f);
    EXPECT_EQ(FloatSign(kNaN), 0.0f);
}

TEST(FloatRoots, RsqrtEstimateRefinedOnce) {
    // The estimate is about 12 bits; one Newton step brings it close to full precision.
    for (float x : {1e-6f, 0.01f, 0.5f, 1.0f, 2.0f, 3.0f, 100.0f, 12345.0f, 1e12f}) {
        // The tolerance is relative because the results run from 1000 down to 1e-6.
        double exact = 1.0 / std::sqrt(double(x));
        EXPECT_NEAR(FloatRsqrt(x), exact, exact * 1e-5) << x;
    }
    EXPECT_EQ(FloatSqrt(9.0f), 3.0f);
    EXPECT_EQ(Sqrtf(16.0f), 4.0f);
    EXPECT_FLOAT_EQ(Vect3f(3, 4, 12).length(), 13.0f);
    EXPECT_DOUBLE_EQ(FloatAcos(0.5f), std::acos(0.5));
}

TEST(Angles, WrapAndDiff) {
    struct Case {
        float a, b, diff;
    };
    // The difference is a - b brought into (-pi, pi]: 0 - 13 gains two turns, and -13 + 12.56637 =
    // -0.43363.
    const Case diffs[] = {
        {0.1f, 6.2f, 0.1831853f},          // across zero: short way round, not -6.1
        {3.1415927f, 0.0f, 3.1415927f},    // exactly half a turn stays +pi
        {6.2f, 0.1f, -0.1831853f},
        {1.0f, 0.5f, 0.5f},
        {0.0f, 13.0f, -0.4336293f},        // more than a turn apart
    };
    for (const Case& c : diffs) EXPECT_NEAR(AngleDiff(c.a, c.b), c.diff, 2e-6f) << c.a << " " << c.b;

    struct Wrap {
        float x, want;
    };
    // Adding a turn to -1e-8 rounds to kTwoPi itself in float, which lies outside [0, kTwoPi), so
    // the wanted result is 0.
    const Wrap wraps[] = {{-0.5f, 5.7831855f}, {0.0f, 0.0f}, {kTwoPi, 0.0f}, {7.0f, 0.7168145f}, {-1e-8f, 0.0f}};
    for (const Wrap& w : wraps) {
        float r = AngleWrap(w.x);
        EXPECT_NEAR(r, w.want, 2e-6f) << w.x;
        EXPECT_GE(r, 0.0f);
        EXPECT_LT(r, kTwoPi);
    }
}

TEST(FloatPowInt, Table) {
    struct Case {
        int n;
        float x, want;
    };
    const Case cases[] = {
        {-2, 2.0f, 0.25f}, {0, 7.0f, 1.0f}, {0, 0.0f, 1.0f}, {1, -3.0f, -3.0f},
        {3, -2.0f, -8.0f}, {10, 2.0f, 1024.0f}, {-1, 4.0f, 0.25f}, {5, 0.5f, 0.03125f},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatPowInt(c.n, c.x), c.want) << c.n << " " << c.x;
    // INT_MIN has no positive counterpart in int, so an exponent negated as an int would overflow.
    EXPECT_EQ(FloatPowInt(INT_MIN, 1.0f), 1.0f);
    EXPECT_EQ(FloatPowInt(INT_MIN, 2.0f), 0.0f);  // 1 / inf
}

TEST(RotationMatrix, AgreesWithAxisAngleQuaternion) {
    const Vect3f axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, Vect3f(1, 2, -3).normalize()};
    for (const Vect3f& ax : axes) {
        for (float angle : {0.3f, -1.2f, 2.9f}) {
            Mat4f m = servlib::rotation_matrix(ax.x, ax.y, ax.z, angle);
            Quat4f q = Quat4f::fromAxisAngle(ax, angle);
            for (Vect3f v : {Vect3f(1, 0, 0), Vect3f(0.5f, -2, 3)}) {
                Vect3f a = m.transformPoint(v);
                Vect3f b = q.rotate(v);
                EXPECT_NEAR(a.x, b.x, 1e-5f);
                EXPECT_NEAR(a.y, b.y, 1e-5f);
                EXPECT_NEAR(a.z, b.z, 1e-5f);
            }
            for (int i = 0; i < 3; ++i) EXPECT_EQ(m.m[3][i], 0.0f);
            EXPECT_EQ(m.m[3][3], 1.0f);
        }
    }
    // About z, (1, 0, 0) turns towards +y.
    Mat4f z = servlib::rotation_matrix(0, 0, 1, 1.5707964f);
    // With points as row vectors, row 0 is the image of (1, 0, 0), and its column 1 is that
    // image's y, sin(90 degrees) = 1.
    EXPECT_NEAR(z.m[0][1], 1.0f, 1e-6f);
}

TEST(Hsv, WorkedValuesAndRoundTrip) {
    struct Case {
        float r, g, b, h, s, v;
    };
    // Hue counts in turns, from 0 up to 1: for (1, 0.5, 0) it is (0.5 - 0) / (1 - 0) / 6 = 1/12.
    // Grey and black have no hue, and 0 is expected for it.
    const Case cases[] = {
        {1, 0, 0, 0, 1, 1},         {0, 0, 0, 0, 0, 0},       {0, 0, 1, 2.0f / 3, 1, 1},
        {0, 1, 0, 1.0f / 3, 1, 1},  {1, 0, 1, 5.0f / 6, 1, 1}, {0.5f, 0.5f, 0.5f, 0, 0, 0.5f},
        {1, 0.5f, 0, 1.0f / 12, 1, 1},
    };
    for (const Case& c : cases) {
        servlib::Hsv hsv = servlib::rgb_to_hsv(c.r, c.g, c.b);
        EXPECT_NEAR(hsv.h, c.h, 1e-6f);
        EXPECT_NEAR(hsv.s, c.s, 1e-6f);
        EXPECT_NEAR(hsv.v, c.v, 1e-6f);
        // The way back starts from the table's values, not from hsv, so an error in one conversion
        // cannot be hidden by the other.
        servlib::Rgb rgb = servlib::hsv_to_rgb(c.h, c.s, c.v);
        EXPECT_NEAR(rgb.r, c.r, 1e-5f);
        EXPECT_NEAR(rgb.g, c.g, 1e-5f);
        EXPECT_NEAR(rgb.b, c.b, 1e-5f);
    }
    // Hue outside [0, 1) wraps; a non-finite hue does not hang.
    servlib::Rgb w = servlib::hsv_to_rgb(2.0f / 3 + 3, 1, 1);
    EXPECT_NEAR(w.b, 1, 1e-5f);
    servlib::Rgb n = servlib::hsv_to_rgb(-1.0f / 3, 1, 1);  // same as 2/3
    EXPECT_NEAR(n.b, 1, 1e-5f);
    EXPECT_NEAR(n.r, 0, 1e-5f);
    (void)servlib::hsv_to_rgb(kInf, 1, 1);
    (void)servlib::hsv_to_rgb(-1e-9f, 1, 1);
}

}  // namespace
