/*
 * Checks MurmurHash2 against a table of expected hashes, then checks that one key hashes alike at
 * seven unaligned addresses.
 */
#include "core/strings/murmur.h"

#include <gtest/gtest.h>

namespace {

struct Vector {
  const char* bytes;
  int length;
  std::uint32_t seed;
  std::uint32_t expect;
};

// Values computed by fixtures/murmur2_vectors.py, an implementation independent of ours.
const Vector kVectors[] = {
#include "fixtures/murmur2_vectors.inc"
};

TEST(MurmurHash2, MatchesAnIndependentImplementation) {
  for (const Vector& v : kVectors)
    EXPECT_EQ(MurmurHash2(v.bytes, v.length, v.seed), v.expect) << "length " << v.length;
}

TEST(MurmurHash2, IgnoresTheAlignmentOfTheData) {
  alignas(8) char buf[40] = {};
  const char text[] = "misaligned key";
  const std::uint32_t h = MurmurHash2(text, 14);
  // Offsets 1 to 7 from the 8-aligned buffer give the seven misaligned starts; the last copy ends
  // at buf[20], inside the 40 bytes.
  for (int off = 1; off < 8; ++off) {
    for (int i = 0; i < 14; ++i) buf[off + i] = text[i];
    EXPECT_EQ(MurmurHash2(buf + off, 14), h);
  }
}

}  // namespace
