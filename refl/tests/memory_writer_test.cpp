#include "refl/MemoryWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "assert_recorder.h"
#include "text_helpers.h"

namespace {

std::string render(double v) {
  refl::MemoryWriter w(16, true);
  w << v;
  return std::string(w.c_str(), w.position());
}

TEST(MemoryWriterNumbers, DoublesInFixedFormWithFiveDecimals) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {3.14159265, "3.14159"},
      {2.5, "2.5"},
      {100.0, "100."},
      {2.0, "2."},
      {0.5, "0.5"},
      {0.001234, "0.00123"},
      {0.000004, "0"},
      {0.999999, "1."},
      {-0.25, "-0.25"},
      {0.0, "0"},
      {-0.0, "-0"},
      {-0.000001, "-0"},
      {1e-7, "0"},
      {-1e-7, "-0"},
      // Exact binary halves at the fifth decimal round away from zero.
      {0.015625, "0.01563"},
      {-0.015625, "-0.01563"},
      {0.000005, "0.00001"},  // the double lies just above the half
      {1.015625, "1.01563"},
      {2.000005, "2."},  // the nearest double lies below the half
      {0.078125, "0.07813"},
      {1.5, "1.5"},
      {12345.678901, "12345.6789"},
      {1e20, "100000000000000000000."},
      {4294967296.5, "4294967296.5"},
      {9007199254740993.0, "9007199254740992."},
      // Infinities in a form the text reader takes back as numbers.
      {std::numeric_limits<double>::infinity(), "1e999"},
      {-std::numeric_limits<double>::infinity(), "-1e999"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.value), c.text) << c.value;
}

// The fixed form worked out from the exact decimal expansion printf gives: rounded at
// `digits` decimals with halves away from zero, trailing zeros dropped, the point kept
// after a whole number.
std::string fixedReference(double v, int digits) {
  std::vector<char> exact(1200);
  std::snprintf(exact.data(), exact.size(), "%.1100f", std::fabs(v));
  std::string text = exact.data();
  const std::size_t point = text.find('.');
  std::string whole = text.substr(0, point), fraction = text.substr(point + 1, std::size_t(digits));
  if (text[point + 1 + std::size_t(digits)] >= '5') {  // a half or more: one up in the last place
    std::string number = whole + fraction;
    int at = int(number.size()) - 1;
    for (; at >= 0 && number[std::size_t(at)] == '9'; --at) number[std::size_t(at)] = '0';
    if (at < 0) number.insert(number.begin(), '1');
    else ++number[std::size_t(at)];
    whole = number.substr(0, number.size() - std::size_t(digits));
    fraction = number.substr(number.size() - std::size_t(digits));
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string out = std::signbit(v) ? "-" : "";
  if (whole != "0") return out + whole + "." + fraction;
  return out + (fraction.empty() ? "0" : "0." + fraction);
}

TEST(MemoryWriterNumbers, DoublesOfEveryMagnitudeAndPrecisionMatchTheExactExpansion) {
  std::mt19937_64 gen(5);
  for (int i = 0; i < 20000; ++i) {
    // Mostly the magnitudes files hold, halves at the last place, and some of every size.
    double v = randomDouble(gen, i, -30, 90);
    if (i % 4 == 2) v = std::ldexp(double(std::int64_t(gen() % 2000001) - 1000000), -int(gen() % 12));
    const int digits = int(gen() % 10);
    char buf[400];
    const std::string got(buf, std::size_t(refl::renderDouble(buf, v, digits)));
    ASSERT_EQ(got, fixedReference(v, digits)) << v << " at " << digits << " digits";
  }
}

TEST(MemoryWriterNumbers, IntegersAndCharacters) {
  refl::MemoryWriter w(128, true);
  w << -5 << " " << 4000000000u << " " << (-9000000000LL) << " " << 18000000000000000000ULL << " "
    << char(0xFF) << " " << static_cast<unsigned char>(0xFF) << " " << static_cast<signed char>(-3)
    << " " << 1.25f;
  EXPECT_STREQ(w.c_str(), "-5 4000000000 -9000000000 18000000000000000000 -1 255 -3 1.25");
}

TEST(MemoryWriterNumbers, NanIsReported) {
  AssertRecorder rec;
  EXPECT_EQ(render(std::numeric_limits<double>::quiet_NaN()), "-nan");
  ASSERT_EQ(rec.reports.size(), 1u);
  EXPECT_EQ(rec.reports[0].condition, "!isnan(value)");
}

TEST(MemoryWriterBuffer, GrowsByDoublingWhenFewerBytesThanFreeDoNotFit) {
  refl::MemoryWriter w(128, true);
  std::string bytes(127, 'a');
  ASSERT_TRUE(w.write(bytes.data(), 127));
  EXPECT_EQ(w.size(), 128u);
  w.write('b');  // the 128th byte
  EXPECT_EQ(w.size(), 256u);
  EXPECT_EQ(w.position(), 128u);

  refl::MemoryWriter exact(128, true);
  std::string full(128, 'c');
  ASSERT_TRUE(exact.write(full.data(), 128));  // exactly the free capacity grows
  EXPECT_EQ(exact.size(), 256u);
  EXPECT_EQ(std::string(exact.buffer(), 128), full);
}

TEST(MemoryWriterBuffer, FixedWriterKeepsWhatItHas) {
  AssertRecorder rec;
  refl::MemoryWriter w(8, false);
  EXPECT_TRUE(w.write("1234567", 7));
  EXPECT_FALSE(w.write("x", 1));
  EXPECT_EQ(w.position(), 7u);
  w.write('y');
  EXPECT_EQ(w.position(), 7u);
  ASSERT_EQ(rec.conditions(), std::vector<std::string>{"0 && \"reallocate_\""});

  refl::MemoryWriter t(8, false);
  t << "abcdefghijk";  // what does not fit is lost, the terminator stays
  EXPECT_STREQ(t.c_str(), "abcdefg");
  EXPECT_EQ(w.size(), 8u);
}

TEST(MemoryWriterBuffer, SetPositionMovesOnlyBackwards) {
  AssertRecorder rec;
  refl::MemoryWriter w(32, true);
  w << "hello";
  w.setPosition(5);
  EXPECT_TRUE(rec.reports.empty());
  w.setPosition(2);
  EXPECT_EQ(w.position(), 2u);
  w.setPosition(4);
  EXPECT_EQ(w.position(), 2u);
  ASSERT_EQ(rec.conditions(), std::vector<std::string>{"memory_ + pos <= position_"});
}

TEST(MemoryWriterBuffer, WideTextIsRawUnits) {
  refl::MemoryWriter w(16, true);
  w << u"A\u00e9";
  ASSERT_EQ(w.position(), 4u);
  EXPECT_EQ(std::string(w.buffer(), 4), std::string("A\0\xe9\0", 4));
  EXPECT_EQ(w.buffer()[4], 0);
}

}  // namespace
