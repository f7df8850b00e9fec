// Random-value texts with a seeded state: fixed values, ranges reaching both ends,
// choices, series, malformed numbers and the ranges that hold only their start.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "audio/random_spec.h"
#include "core/math/random.h"

namespace {

uint32_t inverseOdd(uint32_t a) {
  uint32_t x = a;
  for (int i = 0; i < 5; ++i) x *= 2 - a * x;
  return x;
}
uint32_t undoXorShift(uint32_t h, int k) {
  uint32_t x = h;
  for (int i = 0; i < 32; ++i) x = h ^ (x >> k);
  return x;
}
// The state from which the next full 32-bit draw is `value`: the draw's steps undone.
uint32_t stateBefore(uint32_t value) {
  uint32_t h = undoXorShift(value, 17);
  h = (h + 1) * inverseOdd(1u - 512u);  // h + ~(h << 9) is h * (1 - 2^9) - 1
  h = undoXorShift(h, 13);
  h *= inverseOdd(9);
  h = undoXorShift(h, 5);
  h = (h + 1) * inverseOdd(1u - 65536u);
  return (h - 1013904223u) * inverseOdd(1664525u);
}

TEST(RandomSpecTest, ExtremeStatesGiveExtremeDraws) {
  for (uint32_t v : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
    uint32_t s = stateBefore(v);
    EXPECT_EQ(RandomBelow(&s, uint64_t(1) << 32), v);
  }
}

TEST(RandomSpecTest, FixedValuesAndMalformedTexts) {
  const struct {
    const char* text;
    float def;
    float want;
  } cases[] = {
      {"", 7.5f, 7.5f},        // no part
      {"5", 7.5f, 5.0f},
      {"0.25", 7.5f, 0.25f},
      {"x5", 7.5f, 7.5f},      // not a number
      {"5x", 7.5f, 7.5f},
      {"1-2", 7.5f, 7.5f},     // "-" only in front
      {"-1.5", 7.5f, -1.5f},
      {"1.2.3", 7.5f, 1.23f},  // the second point is ignored
      {":", 7.5f, 7.5f},       // both ends missing take the default
      {"1:0:5", 7.5f, 1.0f},   // a step of 0: the start
      {"9:2:1", 7.5f, 9.0f},   // an end below the start: the start
      {"1:2:2", 7.5f, 1.0f},   // a count below 1: the start
      {"1:2:3:4", 7.5f, 7.5f}, // four parts: the whole text, not a number
  };
  for (const auto& c : cases) {
    uint32_t s = 12345;
    EXPECT_FLOAT_EQ(RandomSpec::evaluate(&s, c.text, c.def), c.want) << c.text;
  }
}

TEST(RandomSpecTest, RangesReachBothEndsAndStayWithin) {
  const struct {
    const char* text;
    float def, low, high;
  } cases[] = {
      {"2:8", 0, 2, 8},
      {"1:", 4, 1, 4},    // a missing end takes the default
      {":3", -2, -2, 3},
      {"8:2", 0, 2, 8},   // reversed ends still span the two
  };
  for (const auto& c : cases) {
    uint32_t lowState = stateBefore(0), highState = stateBefore(0xFFFFFFFFu);
    const float atZero = RandomSpec::evaluate(&lowState, c.text, c.def);
    const float atTop = RandomSpec::evaluate(&highState, c.text, c.def);
    EXPECT_FLOAT_EQ(std::min(atZero, atTop), c.low) << c.text;
    EXPECT_FLOAT_EQ(std::max(atZero, atTop), c.high) << c.text;
    uint32_t s = 99;
    for (int i = 0; i < 2000; ++i) {
      const float v = RandomSpec::evaluate(&s, c.text, c.def);
      ASSERT_GE(v, c.low) << c.text;
      ASSERT_LE(v, c.high) << c.text;
    }
  }
}

TEST(RandomSpecTest, ChoicesAndSeriesGiveOnlyTheirValuesAndAllOfThem) {
  const struct {
    const char* text;
    std::set<float> values;
  } cases[] = {
      {"3,10,20", {3, 10, 20}},
      {"1:2:9", {1, 3, 5, 7}},
      {"9:-3:0", {9, 6, 3}},      // a negative step counts down
      {"4,,x", {4, 0}},           // empty and bad choices give 0, not the caller's default
      {"1:1:3,7", {1, 2, 7}},     // a choice is a text of its own
  };
  for (const auto& c : cases) {
    uint32_t s = 7;
    std::set<float> seen;
    for (int i = 0; i < 400; ++i) {
      const float v = RandomSpec::evaluate(&s, c.text, 100.0f);
      ASSERT_TRUE(c.values.count(v)) << c.text << " gave " << v;
      seen.insert(v);
    }
    EXPECT_EQ(seen, c.values) << c.text;
  }
}

TEST(RandomSpecTest, SplitKeepsEmptyParts) {
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    V parts;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"?", {"", ""}},
      {"a??b?", {"a", "", "b", ""}},
      {"track1.ogg?track2.ogg", {"track1.ogg", "track2.ogg"}},
  };
  for (const auto& c : cases) {
    V got;
    for (std::string_view p : RandomSpec::split(c.text, '?')) got.emplace_back(p);
    EXPECT_EQ(got, c.parts) << c.text;
  }
}

}  // namespace
