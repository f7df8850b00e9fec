/*
 * Runs one table of number texts through parse_number in its narrow and UTF-16 forms, which must
 * agree.
 */
#include "core/strings/parse_number.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ParseNumber, Forms) {
  struct Case {
    const char* text;
    double expect;
  };
  // A trailing b means binary when the digits before it are 0 or 1: 1011b is 11, yet 12b falls
  // back to decimal 12. Overflow, as in 1e999, gives 0.
  const Case cases[] = {
      {"42", 42},        {"007", 7},       {"-12", -12},      {"+3", 3},       {"  5", 5},
      {"0x1F", 31},      {"0XfF", 255},    {"$10", 16},       {"-0x10", -16},  {"1011b", 11},
      {"1B", 1},         {"3.25", 3.25},   {"-0.5", -0.5},    {".5", 0.5},     {"1e3", 1000},
      {"12abc", 12},     {"", 0},          {"abc", 0},        {"0x", 0},       {"$", 0},
      {"-", 0},          {"12b", 12},      {"nan", 0},        {"inf", 0},      {"1e999", 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(servlib::parse_number(std::string_view(c.text)), c.expect) << c.text;
    const std::string n(c.text);
    const std::u16string w(n.begin(), n.end());
    EXPECT_DOUBLE_EQ(servlib::parse_number(std::u16string_view(w)), c.expect) << c.text;
  }
  // Unit 0x0416 does not fit a byte and must end the number as a letter does.
  EXPECT_DOUBLE_EQ(servlib::parse_number(std::u16string_view(u"7\u0416")), 7);
}

}  // namespace
