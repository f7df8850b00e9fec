/*
 * Checks the conversions between UTF-8, UTF-16 and code page 1251, in both directions and on bad
 * input. Tables of cases run each row under SCOPED_TRACE, so a failure names its row. A converter
 * returns false once something had to be replaced, yet still fills its output string, so the tests
 * check the result and the text together. The string tests use fixed samples, while the
 * single-unit functions are held against a full table read from disk.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

TEST(Utf8, RoundTripsEveryPlaneIncludingSurrogatePairs) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"plain ascii", u"plain ascii"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", u"Привет"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},            // surrogate pair D83D DE00
      {"\xF0\x90\x80\x80", u"\U00010000"},            // first pair D800 DC00
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},            // last pair DBFF DFFF
      {"a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::u16string wide;
    EXPECT_TRUE(plat::utf8ToUtf16(c.utf8, wide));
    EXPECT_EQ(wide, c.utf16);
    std::string narrow;
    EXPECT_TRUE(plat::utf16ToUtf8(wide, narrow));
    EXPECT_EQ(narrow, c.utf8);
  }
  // U+1F600 is two UTF-16 units but one four-byte UTF-8 sequence; converting each half alone would
  // give six bytes.
  EXPECT_EQ(plat::utf16ToUtf8(u"\U0001F600").size(), 4u);
  // The explicit length 3 keeps the zero byte inside both strings; without it they would end after
  // the "a".
  EXPECT_EQ(plat::utf8ToUtf16(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
}

// Every byte of a malformed sequence becomes one U+FFFD; what follows still converts.
TEST(Utf8, MalformedInputBecomesReplacementPerBadByte) {
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  };
  // Three rows have well-formed lead and continuation bits but a forbidden value: E0 80 80 would
  // decode to 0, ED A0 80 to the surrogate D800, and F4 90 80 80 to 0x110000. In the last row the
  // first D0 is replaced alone, and decoding resumes at the second D0, which pairs with 9F.
  const Case cases[] = {
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"bad lead bytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "ok\xE2\x82", u"ok\uFFFD\uFFFD"},
      {"truncated before ascii", "\xE2\x82z", u"\uFFFD\uFFFDz"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lead then new lead", "\xD0\xD0\x9F", u"\uFFFDП"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string wide;
    EXPECT_FALSE(plat::utf8ToUtf16(c.in, wide));
    EXPECT_EQ(wide, c.out);
  }
}

TEST(Utf16, LoneSurrogatesBecomeReplacement) {
  struct Case {
    const char* name;
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {"lone high at end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"lone low", u"\xDE00z", "\xEF\xBF\xBDz"},
      {"reversed pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high then ascii", u"\xD83Dx", "\xEF\xBF\xBDx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string narrow;
    EXPECT_FALSE(plat::utf16ToUtf8(c.in, narrow));
    EXPECT_EQ(narrow, c.out);
  }
}

TEST(Cp1251, RussianTextBothWays) {
  const std::string bytes = "\xCF\xF0\xE8\xE2\xE5\xF2";
  std::u16string wide;
  EXPECT_TRUE(plat::cp1251ToUtf16(bytes, wide));
  EXPECT_EQ(wide, u"Привет");
  std::string narrow;
  // Starts as true so that the check below proves the converter wrote false.
  bool usedDefault = true;
  EXPECT_TRUE(plat::utf16ToCp1251(u"Привет", narrow, '?', &usedDefault));
  EXPECT_FALSE(usedDefault);
  EXPECT_EQ(narrow, bytes);
  EXPECT_TRUE(plat::narrowToWide(plat::kCodePageAnsi, "\xA8\xB8 \xB9", wide));
  EXPECT_EQ(wide, u"Ёё №");
}

TEST(Cp1251, UnmappableUnitsBecomeTheDefaultCharacter) {
  std::string narrow;
  bool usedDefault = false;
  // CJK, a C1 control and each half of a surrogate pair have no byte in the code page.
  EXPECT_FALSE(plat::utf16ToCp1251(u"a\u4E2D\u0098b\U0001F600", narrow, '#', &usedDefault));
  EXPECT_TRUE(usedDefault);
  // One byte comes out per UTF-16 unit: the input has six units, the pair counting as two, so two
  // # marks end the result.
  EXPECT_EQ(narrow, "a##b##");
  EXPECT_FALSE(plat::wideToNarrow(plat::kCodePageAnsi, u"\u00E9", narrow, &usedDefault));
  EXPECT_EQ(narrow, "?");
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ(plat::unitToCp1251(0xFFFD), -1);  // the table's marker for 0x98 maps nowhere
}

TEST(Cp1251, UnassignedByteIsInvalid) {
  std::u16string wide;
  EXPECT_FALSE(plat::cp1251ToUtf16("a\x98z", wide));
  EXPECT_EQ(wide, u"a\uFFFDz");
  EXPECT_EQ(plat::cp1251ToUnit(0x98), u'\uFFFD');
}

// The whole table against one written by an independent codec (tests/data/cp1251.txt).
TEST(Cp1251, FullTableMatchesReferenceCodec) {
  // ORV_TEST_DIR must be a string literal, since it is joined to the path at compile time.
  std::ifstream file(ORV_TEST_DIR "/data/cp1251.txt");
  ASSERT_TRUE(file.is_open());
  std::string line;
  int rows = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string byteText, unitText;
    fields >> byteText >> unitText;
    const auto byte = static_cast<uint8_t>(std::stoul(byteText, nullptr, 16));
    SCOPED_TRACE(line);
    // A row holds a byte and its unit, both in hex, or "-" where the byte has no character.
    if (unitText == "-") {
      EXPECT_EQ(plat::cp1251ToUnit(byte), u'\uFFFD');
    } else {
      const auto unit = static_cast<char16_t>(std::stoul(unitText, nullptr, 16));
      EXPECT_EQ(plat::cp1251ToUnit(byte), unit);
      EXPECT_EQ(plat::unitToCp1251(unit), byte);
    }
    ++rows;
  }
  EXPECT_EQ(rows, 256);
  // Units of no byte: every other value in the Basic Multilingual Plane.
  int mapped = 0;
  // The counter is wider than char16_t, which would wrap from FFFF to 0 and never end the loop.
  for (uint32_t u = 0; u < 0x10000; ++u) {
    const int b = plat::unitToCp1251(static_cast<char16_t>(u));
    if (b >= 0) {
      ++mapped;
      EXPECT_EQ(plat::cp1251ToUnit(static_cast<uint8_t>(b)), u);
    }
  }
  // All 256 bytes but 0x98. Each unit counted came back from its byte, so no two units share one.
  EXPECT_EQ(mapped, 255);
}

TEST(CodePages, UnknownCodePageFails) {
  std::u16string wide = u"x";
  std::string narrow = "x";
  EXPECT_FALSE(plat::narrowToWide(866, "abc", wide));
  EXPECT_FALSE(plat::wideToNarrow(866, u"abc", narrow));
  EXPECT_TRUE(plat::narrowToWide(plat::kCodePageUtf8, "\xD0\x9F", wide));
  EXPECT_EQ(wide, u"П");
}

}  // namespace
