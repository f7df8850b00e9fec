/*
 * Checks the plain arithmetic helpers behind the post effects by value: colour and transform
 * matrices, packed normals, 16-bit and float rectangles, and the search for the water under a box.
 * The matrix, normal and rectangle tests work on local data alone and can run in any order. The
 * water test instead writes the shared visibleWater() record and g_renderDevice.passFlags, which
 * the lookup reads, and puts both back before it ends.
 */
#include "render/draw/post_effects.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>

#include "render/device/render_device.h"

namespace {

// Takes the vector as a column, with the offset in the fourth column of each row.
// MakeTranslationMatrix below is the other way round: its offset sits in the fourth row.
void applyRows(const float m[4][4], const float in[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2] + m[r][3];
}

TEST(HueRotation, KeepsGreyTurnsRedToGreenAndIsIdentityAtZero) {
  float m[4][4];
  MakeHueRotationMatrix(m, 0);
  const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  EXPECT_TRUE(MatricesNearlyEqual(m, identity));

  // Red landing exactly on green shows that a full cycle of hue is 1, not 2 pi; 2/3 taken as
  // radians would leave red between the primaries.
  MakeHueRotationMatrix(m, 2.0f / 3.0f);
  const float red[3] = {1, 0, 0};
  float out[3];
  applyRows(m, red, out);
  EXPECT_NEAR(out[0], 0, 1e-4);
  EXPECT_NEAR(out[1], 1, 1e-4);
  EXPECT_NEAR(out[2], 0, 1e-4);
  EXPECT_EQ(m[3][3], 1);
  EXPECT_EQ(m[0][3], 0);
  EXPECT_EQ(m[3][0], 0);
  // Grey lies on the axis of the rotation, so each of the three rows must sum to 1 whatever the
  // angle, negative or beyond a full cycle included.
  for (float x : {0.1f, 0.5f, -1.3f}) {
    MakeHueRotationMatrix(m, x);
    const float grey[3] = {0.4f, 0.4f, 0.4f};
    applyRows(m, grey, out);
    for (float v : out) EXPECT_NEAR(v, 0.4f, 1e-5) << x;
  }
}

TEST(MatrixNearEquality, ThresholdIsStrict) {
  float a[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float b[4][4];
  std::memcpy(b, a, sizeof a);
  b[2][3] = 0.0009f;
  EXPECT_TRUE(MatricesNearlyEqual(a, b));
  b[2][3] = 0.002f;
  EXPECT_FALSE(MatricesNearlyEqual(a, b));
  // A comparison with NaN is false, so the helper has to ask whether a difference is small enough;
  // asking whether it is too large would let NaN pass as equal.
  b[2][3] = NAN;
  EXPECT_FALSE(MatricesNearlyEqual(a, b));
}

TEST(SmallMatrixOperations, TranslationRowsRotationTransposeAndExponential) {
  float t[4][4];
  MakeTranslationMatrix(t, Vect3f(2, -3, 5));
  const float expected[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {2, -3, 5, 1}};
  EXPECT_EQ(std::memcmp(t, expected, sizeof t), 0);

  float rows[3][4];
  // Filling with 0xFF makes each float a NaN, so the zeros expected in the fourth column must have
  // been written by the call.
  std::memset(rows, 0xFF, sizeof rows);
  RowsFromVectors(rows, Vect3f(1, 2, 3), Vect3f(4, 5, 6), Vect3f(7, 8, 9));
  const float expectedRows[3][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
  EXPECT_EQ(std::memcmp(rows, expectedRows, sizeof rows), 0);

  // A quarter turn about the first axis takes the second axis onto the third (row vectors).
  float r[3][3];
  MakeRotationFirstAxis(r, 1.5707964f);
  EXPECT_EQ(r[0][0], 1);
  EXPECT_NEAR(r[1][2], 1, 1e-6);
  EXPECT_NEAR(r[2][1], -1, 1e-6);
  EXPECT_NEAR(r[1][1], 0, 1e-6);
  float rt[3][3];
  Transpose3(r, rt);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(rt[i][j], r[j][i]);
  }

  // The quotient checks relative error, since the results run from about 2e-9 to 5e34 and one
  // absolute tolerance could not serve both ends.
  for (float x : {-20.0f, -1.0f, 0.0f, 0.5f, 1.0f, 10.0f, 80.0f}) {
    EXPECT_NEAR(ExpThroughPow2(x) / std::exp(x), 1.0f, 1e-5f) << x;
  }
  EXPECT_EQ(ExpThroughPow2(0), 1.0f);
  EXPECT_TRUE(std::isinf(ExpThroughPow2(100.0f)));
}

TEST(PackNormal, AxesAndRandomNormalsDecode) {
  struct Case {
    float n[3];
    int16_t s0, s1;
  } cases[] = {{{0, 0, 1}, 0, 0x4000}, {{0, 0, -1}, 0, -0x4000}, {{1, 0, 0}, 32766, 0x4000}};
  for (const Case& c : cases) {
    int16_t out[2];
    PackNormalShort2(c.n, out);
    // The reciprocal-square-root estimate differs between processors by a step.
    EXPECT_NEAR(out[0], c.s0, 1);
    EXPECT_EQ(out[1], c.s1);
  }
  std::mt19937 rng(7);
  std::normal_distribution<float> d;
  for (int i = 0; i < 2000; ++i) {
    float n[3] = {d(rng), d(rng), d(rng)};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len < 1e-3f) continue;
    for (float& v : n) v /= len;
    int16_t s[2];
    PackNormalShort2(n, s);
    // Undoes the packing: the first short is x over 32767, the size of the second is y moved from
    // -1..1 to 0..1, so 0x4000 decodes to y of about 0. The third component survives only as the
    // sign of the second short.
    const double x = s[0] / 32767.0;
    const double y = std::abs(s[1]) * 2 / 32767.0 - 1;
    EXPECT_NEAR(x, n[0], 4 / 32767.0);
    EXPECT_NEAR(y, n[1], 4 / 32767.0);
    if (std::fabs(n[2]) > 1e-3f) {
      EXPECT_EQ(s[1] < 0, n[2] < 0);
    }
  }
}

TEST(Rect16, UnionIntersectionOverlapAndTruncation) {
  Rect16 e;
  SetRectEmpty16(e);
  // Empty is an inverted rectangle, minimum 32767 and maximum -32767, so the first union simply
  // takes over the other rectangle.
  EXPECT_EQ(e.x0, 0x7FFF);
  EXPECT_EQ(e.x1, static_cast<int16_t>(0x8001));
  const Rect16 a{0, 0, 10, 10}, touching{10, 5, 20, 8}, disjoint{11, 0, 20, 10};
  UnionRect16(e, a);
  EXPECT_EQ(e.x0, 0);
  EXPECT_EQ(e.y1, 10);
  UnionRect16(e, disjoint);
  EXPECT_EQ(e.x1, 20);
  EXPECT_TRUE(RectsOverlap16(a, touching));
  EXPECT_FALSE(RectsOverlap16(a, disjoint));
  const Rect16 none = IntersectRect16(a, disjoint);
  EXPECT_EQ(none.x0, 0x7FFF);
  EXPECT_EQ(none.y1, static_cast<int16_t>(0x8001));
  // The larger minimum and the smaller maximum win on each axis: x runs from 5 to 10 and y from 0
  // to 7.
  const Rect16 part = IntersectRect16(a, Rect16{5, -5, 30, 7});
  EXPECT_EQ(part.x0, 5);
  EXPECT_EQ(part.y0, 0);
  EXPECT_EQ(part.x1, 10);
  EXPECT_EQ(part.y1, 7);
  // Out of the int32 range: INT_MIN, whose low 16 bits are 0; else the low 16 bits.
  EXPECT_EQ(TruncToInt16(1e12f), 0);
  EXPECT_EQ(TruncToInt16(NAN), 0);
  EXPECT_EQ(TruncToInt16(70000.7f), static_cast<int16_t>(70000 & 0xFFFF));
  EXPECT_EQ(TruncToInt16(-1.9f), -1);

  float r[4] = {3.4e38f, 3.4e38f, -3.4e38f, -3.4e38f};
  GrowRectByPoint(r, 1, 2);
  const float other[4] = {-1, 5, 0, 6};
  UnionRect(r, other);
  EXPECT_EQ(r[0], -1);
  EXPECT_EQ(r[1], 2);
  EXPECT_EQ(r[2], 1);
  EXPECT_EQ(r[3], 6);
}

TEST(WaterLookup, PassesOverlapFlagsAndLocationWater) {
  // Made-up addresses that serve only as distinct values; the lookup may return them but must not
  // read through them.
  const WaterQuad* const first = reinterpret_cast<const WaterQuad*>(0x10);
  const WaterQuad* const second = reinterpret_cast<const WaterQuad*>(0x20);
  const WaterQuad* const own = reinterpret_cast<const WaterQuad*>(0x30);
  // The second and third boxes both cover x from 20 to 30. The second comes first and has 0 flags,
  // so a box at 25 gets null, although the third would offer water there.
  const VisibleWaterQuad quads[] = {{{0, 0, 10, 10}, 1, first},
                                    {{20, 0, 30, 10}, 0, nullptr},
                                    {{20, 0, 40, 10}, 1, second}};
  visibleWater() = {quads, 3, own};
  struct Case {
    const char* what;
    uint32_t passFlags;
    float box[4];
    const WaterQuad* expected;
  } cases[] = {
      {"overlap", 0, {5, 5, 6, 6}, first},
      {"touching counts", 0, {10, 10, 12, 12}, first},
      {"first overlapping quad without flags gives none", 0, {25, 1, 26, 2}, nullptr},
      {"no overlap gives the location's water", 0, {50, 50, 60, 60}, own},
      {"shadow-map pass", kPassShadowMap, {5, 5, 6, 6}, nullptr},
      {"unlit pass", kPassUnlit, {5, 5, 6, 6}, nullptr},
      {"immediate pass", kPassImmediate, {5, 5, 6, 6}, nullptr},
      {"reflection pass looks up", kPassReflection, {5, 5, 6, 6}, first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_renderDevice.passFlags = c.passFlags;
    EXPECT_EQ(FindWaterAreaForBox(c.box), c.expected);
  }
  g_renderDevice.passFlags = 0;
  visibleWater().locationWater = nullptr;
  const float far[4] = {50, 50, 60, 60};
  EXPECT_EQ(FindWaterAreaForBox(far), nullptr);
  // The record points into the local array above, so it must be emptied before that array goes out
  // of scope.
  visibleWater() = {};
}

}  // namespace
