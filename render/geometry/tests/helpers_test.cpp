/*
 * Pins down the exact results of the small geometry helpers, edge cases included. The random tests
 * overwrite the shared g_randomFloatState, so its start value is captured beforehand in a
 * constant. The other tests work on local values, and the transform test carries one object
 * through successive conversions, where each check relies on the steps before it.
 */
#include "render/geometry/helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

// Taken while the test program starts, before any test draws: the generator's first state.
const uint32_t kStartState = g_randomFloatState;

TEST(RandomFloat, FirstValueAndSequence) {
    EXPECT_EQ(kStartState, 1u);
    // Reset so the result does not depend on draws made by earlier tests.
    g_randomFloatState = 1;
    // One step from state 1 gives 2745024; shifted right by 16 bits that is 41.
    EXPECT_FLOAT_EQ(RandomFloat(1), 41.0f / 32767);
    EXPECT_EQ(g_randomFloatState, 214013u + 2531011u);

    // Against the generator written out independently.
    uint32_t s = 987654321u;
    g_randomFloatState = s;
    for (int i = 0; i < 1000; ++i) {
        // The 64-bit product reduced modulo 2^32 must match the helper's 32-bit state.
        s = uint32_t((uint64_t{s} * 214013u + 2531011u) % (uint64_t{1} << 32));
        unsigned bits = (s >> 16) % 32768;
        // Alternating the two functions shows that each call advances the same state by one step.
        if (i % 2) {
            EXPECT_EQ(RandomInt15(), int(bits));
        } else {
            float f = RandomFloat(10);
            EXPECT_FLOAT_EQ(f, bits * 10.0f / 32767);
            EXPECT_GE(f, 0);
            EXPECT_LE(f, 10);
        }
    }
}

TEST(PackColorRGB, LowBytesWithoutClamping) {
    struct Case {
        Vect3f rgb;
        uint32_t want;
    };
    // Channels are scaled by 255 and truncated, so 0.5 gives 127 (0x7F). For 2 the result 510 is
    // 0x1FE, of which the low byte 0xFE stays.
    const Case cases[] = {
        {{1, 0.5f, 0}, 0xFFFF7F00u},
        {{2, 0, 1}, 0xFFFE00FFu},
        {{0, 0, 0}, 0xFF000000u},
        {{std::numeric_limits<float>::quiet_NaN(), 1, 0}, 0xFF00FF00u},
    };
    for (const Case& c : cases) EXPECT_EQ(packColorRGB(c.rgb), c.want) << std::hex << c.want;
}

TEST(IntersectRects, Table) {
    const IntRect empty{INT_MAX, INT_MAX, INT_MIN + 1, INT_MIN + 1};
    struct Case {
        IntRect a, b, want;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}},
        {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}},  // touching: zero width
        {{0, 0, 10, 10}, {0, 10, 10, 20}, {0, 10, 10, 10}},  // touching: zero height
        {{0, 0, 10, 10}, {11, 0, 20, 10}, empty},
        {{0, 0, 10, 10}, {0, -20, 10, -1}, empty},
    };
    for (const Case& c : cases) {
        // Starts with unrelated values, so a result left unwritten would fail the comparison.
        IntRect out{1, 2, 3, 4};
        IntersectRects(c.a, out, c.b);
        EXPECT_EQ(out, c.want);
        IntersectRects(c.b, out, c.a);
        EXPECT_EQ(out, c.want);
    }
}

TEST(LocalTransform, PlainAndDecomposedForms) {
    Mat4f m;
    m.setScale({2, 3, 4});
    m.m[0][1] = 0;
    m.m[3][0] = 7, m.m[3][1] = 8, m.m[3][2] = 9;

    LocalTransform lt;
    EXPECT_FALSE(lt.isDecomposed());
    lt.convert(true);  // nothing to convert yet
    EXPECT_FALSE(lt.matrix);
    lt.set(m);
    ASSERT_TRUE(lt.matrix);
    EXPECT_EQ(*lt.matrix, m);
    EXPECT_FALSE(lt.isDecomposed());

    lt.convert(true);
    EXPECT_TRUE(lt.isDecomposed());
    // Each of the first three rows is split into a unit direction and, in column 3, its length:
    // (2, 0, 0) becomes (1, 0, 0) and 2.
    const auto& d = lt.matrix->m;
    EXPECT_EQ(d[0][0], 1);
    EXPECT_EQ(d[0][3], 2);
    EXPECT_EQ(d[1][1], 1);
    EXPECT_EQ(d[1][3], 3);
    EXPECT_EQ(d[2][3], 4);
    EXPECT_EQ(d[3][0], 7);
    EXPECT_EQ(d[3][3], -1);
    lt.convert(true);  // already decomposed: unchanged
    EXPECT_EQ(d[0][3], 2);

    lt.convert(false);
    EXPECT_EQ(*lt.matrix, m);

    // A new matrix given to a decomposed transform is stored decomposed.
    Mat4f id;
    id.setUniform(1);
    lt.set(id);
    lt.convert(true);
    Mat4f rotated = m;
    rotated.m[0][0] = 0, rotated.m[0][1] = 5;  // row 0 = (0, 5, 0)
    lt.set(rotated);
    EXPECT_TRUE(lt.isDecomposed());
    EXPECT_EQ(lt.matrix->m[0][1], 1);
    EXPECT_EQ(lt.matrix->m[0][3], 5);
}

TEST(MakeLevelsMatrix, MapsInputRangeToOutputRange) {
    // The output range comes first: the scale is 0.6 / 0.8 = 0.75 and the offset 0.2 - 0.1 * 0.75
    // = 0.125, so 0.5 maps to itself.
    Mat4f m = MakeLevelsMatrix(0.2f, 0.8f, 0.1f, 0.9f);
    Vec4f out;
    Mat4f::transformColumn(out, Vec4f(0.1f, 0.9f, 0.5f, 1), m);
    EXPECT_NEAR(out.x, 0.2f, 1e-6f);
    EXPECT_NEAR(out.y, 0.8f, 1e-6f);
    EXPECT_NEAR(out.z, 0.5f, 1e-6f);
    EXPECT_EQ(out.w, 1);
    EXPECT_EQ(m.m[3][0], 0);
    EXPECT_EQ(m.m[0][1], 0);
    Mat4f bad = MakeLevelsMatrix(0, 1, 0.5f, 0.5f);
    EXPECT_FALSE(std::isfinite(bad.m[0][0]));
}

TEST(SmallFloatHelpers, NonZeroAndScale) {
    EXPECT_EQ(NonZeroFloat(0.0f), 1e-6f);
    // Negative zero compares equal to zero and is replaced too, while NaN compares unequal and
    // passes through.
    EXPECT_EQ(NonZeroFloat(-0.0f), 1e-6f);
    EXPECT_EQ(NonZeroFloat(-2.0f), -2.0f);
    EXPECT_TRUE(std::isnan(NonZeroFloat(std::numeric_limits<float>::quiet_NaN())));
    float v[4] = {1, -2, 3, 0.5f};
    ScaleFloat4(v, 2);
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], -4);
    EXPECT_EQ(v[3], 1);
}

}  // namespace
