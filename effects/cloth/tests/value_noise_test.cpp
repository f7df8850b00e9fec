#include "effects/cloth/value_noise.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/data/cloth_data.h"

namespace {

TEST(ValueNoise3, LatticePointsTakeTheHashValues) {
  // The documented hash of a few lattice points, per channel; a value is the hash's top
  // 24 bits scaled to [0, 2) minus 1.
  struct Point {
    int32_t i, j;
    uint32_t hash[3];
  };
  const Point points[] = {
      {0, 0, {0x4B49FA20u, 0x9DDFF9A7u, 0x518BBB87u}},
      {1, 0, {0x9552F686u, 0x77DF40FCu, 0x06D14EA3u}},
      {-1, -1, {0x86178EA0u, 0x60ABC385u, 0xFF7795ACu}},
      {17, -40, {0x664E868Eu, 0x1AC5BBC1u, 0xA316BEEBu}},
  };
  ValueNoise3 noise;
  for (const Point& p : points) {
    SCOPED_TRACE(testing::Message() << p.i << "," << p.j);
    const Vect3f v = noise(Vect2f(static_cast<float>(p.i), static_cast<float>(p.j)));
    const float channels[3] = {v.x, v.y, v.z};
    for (int c = 0; c < 3; ++c) {
      const auto expected = static_cast<float>(static_cast<double>(p.hash[c] >> 8) / 8388608.0 - 1.0);
      EXPECT_EQ(ValueNoise3::latticeValue(p.i, p.j, c), expected);
      EXPECT_EQ(channels[c], expected);
    }
  }
  // Far from the origin the lattice points are still the noise's values.
  for (const int32_t i : {123456, 16777216, -16777216}) {
    const Vect3f v = noise(Vect2f(static_cast<float>(i), 3.0f));
    EXPECT_EQ(v.y, ValueNoise3::latticeValue(i, 3, 1)) << i;
  }
}

TEST(ValueNoise3, StaysInRangeAndSpreadsOverIt) {
  ValueNoise3 noise;
  float lo[3] = {1, 1, 1}, hi[3] = {-1, -1, -1};
  double sum[3] = {};
  int n = 0;
  for (int a = 0; a < 200; ++a) {
    for (int b = 0; b < 200; ++b, ++n) {
      const Vect3f v = noise(Vect2f(static_cast<float>(a) * 0.37f - 30, static_cast<float>(b) * 0.29f - 20));
      const float c[3] = {v.x, v.y, v.z};
      for (int k = 0; k < 3; ++k) {
        ASSERT_GE(c[k], -1.0f);
        ASSERT_LT(c[k], 1.0f);
        lo[k] = std::min(lo[k], c[k]);
        hi[k] = std::max(hi[k], c[k]);
        sum[k] += c[k];
      }
    }
  }
  // A well-mixed hash covers the range and centres on 0.
  for (int k = 0; k < 3; ++k) {
    EXPECT_LT(lo[k], -0.9f) << k;
    EXPECT_GT(hi[k], 0.9f) << k;
    EXPECT_NEAR(sum[k] / n, 0.0, 0.1) << k;
  }
  // Lattice values reach both ends of [-1, 1) without touching 1.
  float latticeMax = -1;
  for (int32_t i = -300; i < 300; ++i) latticeMax = std::max(latticeMax, ValueNoise3::latticeValue(i, 7, 0));
  EXPECT_LT(latticeMax, 1.0f);
  EXPECT_GT(latticeMax, 0.99f);
}

TEST(ValueNoise3, IsContinuousAcrossCells) {
  ValueNoise3 noise;
  // Along a diagonal through many cell borders: steps of 1e-3 change each channel by
  // at most the fade's steepest slope (1.875) times the largest corner difference (2)
  // times the step, on both axes.
  const float step = 1e-3f;
  Vect3f last = noise(Vect2f(-3.0f, -2.5f));
  for (int k = 1; k < 8000; ++k) {
    const float t = static_cast<float>(k) * step;
    const Vect3f v = noise(Vect2f(-3.0f + t, -2.5f + t * 0.5f));
    const Vect3f d = v - last;
    ASSERT_LE(std::fabs(d.x), 2 * 1.875f * 2 * step * 1.01f) << t;
    ASSERT_LE(std::fabs(d.y), 2 * 1.875f * 2 * step * 1.01f) << t;
    ASSERT_LE(std::fabs(d.z), 2 * 1.875f * 2 * step * 1.01f) << t;
    last = v;
  }
  // The fade is flat at the borders: approaching a lattice line from both sides gives
  // the blend of the two corners on it.
  const Vect3f left = noise(Vect2f(4.0f - 1e-4f, 0.5f));
  const Vect3f right = noise(Vect2f(4.0f + 1e-4f, 0.5f));
  EXPECT_NEAR(left.x, right.x, 1e-6f);
  const float onLine = (ValueNoise3::latticeValue(4, 0, 0) + ValueNoise3::latticeValue(4, 1, 0)) * 0.5f;
  EXPECT_NEAR(noise(Vect2f(4.0f, 0.5f)).x, onLine, 1e-6f);
}

TEST(ValueNoise3, ReusedCornersGiveTheSameValues) {
  // One noise asked in and out of cells in turn against a fresh noise for each point.
  ValueNoise3 kept;
  const Vect2f points[] = {{0.25f, 0.75f}, {0.5f, 0.5f}, {5.5f, 0.5f}, {0.1f, 0.9f}, {-0.5f, 0.5f}, {0.9f, 0.1f}};
  for (const Vect2f& p : points) {
    ValueNoise3 fresh;
    const Vect3f a = kept(p), b = fresh(p);
    EXPECT_EQ(a, b) << p.x << "," << p.y;
  }
}

TEST(ClothWind, HarmonicsShapeTheWind) {
  ClothData d;
  EXPECT_EQ(d.windAt(Vect3f(3, 4, 0), 5000), Vect3f());  // no harmonics, no wind

  ClothData::Harmonic& h = d.harmonics.emplace_back();
  h.Ax = 2;
  h.Az = 3;
  h.AyMin = 1;
  h.AyMax = 1;  // a constant lift
  h.fx = 10;
  h.fy = 10;
  h.velocity = 1;
  d.noiseScale = 2;
  // At the cloth point (0.5, 0.25) the noise is read at f x 0.1 times it.
  ValueNoise3 noise;
  const Vect3f n = noise(Vect2f(0.5f, 0.25f));
  const Vect3f w = d.windAt(Vect3f(0.5f, 0.25f, 0), 0);
  EXPECT_NEAR(w.x, n.x * 2 * 2, 1e-5f);
  EXPECT_NEAR(w.y, 1 * 2, 1e-6f);
  EXPECT_NEAR(w.z, n.z * 3 * 2, 1e-5f);

  // Time moves the wave along y at its velocity (times the wind time scale).
  d.noiseTimeScale = 0.5f;
  const Vect3f later = d.windAt(Vect3f(0.5f, 0.25f, 0), 3000);  // 1.5 s of wave time
  const Vect3f m = noise(Vect2f(0.5f, 0.25f - 1.5f));
  EXPECT_NEAR(later.x, m.x * 4, 1e-5f);
  EXPECT_NEAR(later.z, m.z * 6, 1e-5f);

  // A disabled harmonic adds nothing; enabled ones add up.
  d.harmonics.push_back(h);
  d.harmonics.back().enable = false;
  EXPECT_EQ(d.windAt(Vect3f(0.5f, 0.25f, 0), 3000), later);
  d.harmonics.back().enable = true;
  const Vect3f twice = d.windAt(Vect3f(0.5f, 0.25f, 0), 3000);
  EXPECT_NEAR(twice.x, later.x * 2, 1e-5f);
  EXPECT_NEAR(twice.y, later.y * 2, 1e-5f);
}

}  // namespace
