// Writing a record to text and reading it back, for the archive tests.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

template <class T>
std::string writeText(T& root, int width = 80) {
  refl::TextOArchive ar(width);
  root.serialize(ar);
  return ar.str();
}

template <class T>
void readText(const std::string& text, T& root) {
  refl::TextIArchive ar;
  ASSERT_TRUE(ar.open(text.size(), text.c_str(), false));
  root.serialize(ar);
}

// A finite double of any bit pattern (every magnitude, subnormal ones included), or every
// second one scaled into the magnitudes files hold (2^lowest to 2^(lowest + spread)).
inline double randomDouble(std::mt19937_64& gen, int i, int lowest, int spread) {
  double v;
  do {
    const std::uint64_t bits = gen();
    std::memcpy(&v, &bits, sizeof v);
  } while (!std::isfinite(v));
  if (i % 2) v = std::ldexp(std::fmod(v, 1.0), int(gen() % unsigned(spread)) + lowest);
  return v;
}
