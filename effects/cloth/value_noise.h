// Smooth value noise over the plane with three independent channels, the source of the
// cloth's wind. Every lattice point (i, j) gets one value per channel from a fixed
// integer hash; between lattice points the four corner values of the cell are blended
// with the quintic fade 6t^5 - 15t^4 + 10t^3, so the noise and its first two
// derivatives are continuous. Each channel lies in [-1, 1).
//
// The hash (fixed, so the wind is the same on every run and machine): the coordinates
// are mixed as h = i * 0x8DA6B343 + j * 0xD8163841 + seed of the channel (wrapping
// 32-bit arithmetic), then run through the 32-bit finaliser
//   h ^= h >> 16; h *= 0x85EBCA6B; h ^= h >> 13; h *= 0xC2B2AE35; h ^= h >> 16.
// The value is the top 24 bits of h scaled to [0, 2) minus 1, (h >> 8) * 2^-23 - 1,
// which a float holds exactly, so no value rounds up to 1.
#pragma once

#include <cstdint>

#include "core/math/vec.h"

class ValueNoise3 {
 public:
  static constexpr uint32_t kChannelSeeds[3] = {0x68E31DA4u, 0xB5297A4Du, 0x1B56C4E9u};

  // The value of a lattice point in one channel (0, 1 or 2).
  static float latticeValue(int32_t i, int32_t j, int channel);

  // The three channels at p. The corner values of the last cell asked for are kept and
  // reused while p stays in that cell.
  Vect3f operator()(const Vect2f& p);

 private:
  void fillCorners(int32_t i, int32_t j);

  bool haveCell_ = false;
  int32_t cellX_ = 0, cellY_ = 0;
  // Per channel: (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1).
  float corners_[3][4] = {};
};
