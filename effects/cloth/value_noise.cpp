/*
 * Maps a point to its lattice cell and the offset inside it, then blends the cell's corners along
 * x and then y, once per channel. Hashing runs only when the cell changes. Because a lookup may
 * rewrite that cache, concurrent calls on one object need outside locking.
 */
#include "effects/cloth/value_noise.h"

#include <cmath>

#include "core/math/float_math.h"

namespace {

uint32_t Hash(int32_t i, int32_t j, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(i) * 0x8DA6B343u + static_cast<uint32_t>(j) * 0xD8163841u + seed;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// Fade(0) = 0 and Fade(1) = 1, so neighbouring cells meet at their shared corners; Fade(0.25) is
// about 0.104.
float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

}  // namespace

float ValueNoise3::latticeValue(int32_t i, int32_t j, int channel) {
  // A hash of 0x80000000 gives 0x800000 * 2^-23 - 1 = 0.
  return static_cast<float>(Hash(i, j, kChannelSeeds[channel]) >> 8) * 0x1p-23f - 1.0f;
}

void ValueNoise3::fillCorners(int32_t i, int32_t j) {
  // Wrapping neighbours: the cell at INT_MAX borders the one at INT_MIN.
  const auto i1 = static_cast<int32_t>(static_cast<uint32_t>(i) + 1u);
  const auto j1 = static_cast<int32_t>(static_cast<uint32_t>(j) + 1u);
  for (int c = 0; c < 3; ++c) {
    corners_[c][0] = latticeValue(i, j, c);
    corners_[c][1] = latticeValue(i1, j, c);
    corners_[c][2] = latticeValue(i, j1, c);
    corners_[c][3] = latticeValue(i1, j1, c);
  }
  cellX_ = i, cellY_ = j, haveCell_ = true;
}

Vect3f ValueNoise3::operator()(const Vect2f& p) {
  const float fx = std::floor(p.x), fy = std::floor(p.y);
  // Flooring first matters below zero: x = -0.25 belongs to cell -1 at offset 0.75, while
  // truncation alone would pick cell 0.
  const int32_t i = FloatToIntTrunc(fx), j = FloatToIntTrunc(fy);
  // Without haveCell_, a first lookup in cell (0, 0) would match the initial indices and blend
  // zeroed corners.
  if (!haveCell_ || i != cellX_ || j != cellY_) fillCorners(i, j);
  // A coordinate past the 32-bit lattice (or not a number) blends nothing in between.
  const float tx = std::isfinite(p.x - fx) ? p.x - fx : 0.0f;
  const float ty = std::isfinite(p.y - fy) ? p.y - fy : 0.0f;
  const float sx = Fade(tx), sy = Fade(ty);
  float out[3];
  for (int c = 0; c < 3; ++c) {
    const float* v = corners_[c];
    const float bottom = v[0] + (v[1] - v[0]) * sx;
    const float top = v[2] + (v[3] - v[2]) * sx;
    out[c] = bottom + (top - bottom) * sy;
  }
  return Vect3f(out[0], out[1], out[2]);
}
