#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "windows/inventory/names/name_check.h"
#include "windows/inventory/names/tests/name_cases.h"
#include "windows/inventory/names/tests/test_roots.h"

namespace {

std::string utf8(const char16_t* s) { return plat::utf16ToUtf8(s); }

bool clean(const std::string& text) {
  std::vector<char> work(kNameWorkBufferSize), out(kNameWorkBufferSize);
  return isTextClean(work.data(), out.data(), text.data(), text.size());
}

std::string normalized(const std::string& text) {
  std::string out;
  EXPECT_TRUE(normalizeNameText(text.data(), text.size(), out)) << text;
  return out;
}

// The patterns with the tests' own censored roots, "халва" and "зубр".
class NameCheck : public testing::Test {
 protected:
  void SetUp() override { nameRegexInit(kTestRoots); }
  void TearDown() override { nameRegexFree(); }
};

TEST_F(NameCheck, NamesPassOrFailEachCheck) {
  for (const NameCase& c : kNameCases) {
    const std::string bytes = utf8(c.name);
    EXPECT_EQ(checkNamePatterns(bytes.data(), bytes.size()), c.character) << bytes;
    EXPECT_EQ(isGuildNameValid(c.name), c.guild) << bytes;
    EXPECT_EQ(clean(bytes), c.clean) << bytes;
  }
  // A valid name with a censored root fails every check; a word only containing one does not.
  for (const char16_t* name : {u"Халва", u"Халва-Мария", u"Халва Мария"}) {
    const std::string bytes = utf8(name);
    EXPECT_FALSE(checkNamePatterns(bytes.data(), bytes.size())) << bytes;
    EXPECT_FALSE(isGuildNameValid(name)) << bytes;
  }
  const std::string word = utf8(u"Шахалва");
  EXPECT_TRUE(checkNamePatterns(word.data(), word.size()));
  // A lone surrogate is no name.
  EXPECT_FALSE(isGuildNameValid(std::u16string(u"Борис") + char16_t(0xD800)));
}

TEST_F(NameCheck, CamelCaseIsSplitBeforeTheFilter) {
  EXPECT_EQ(normalized("ИванПетровСидор"), " иван петров сидор");
  EXPECT_EQ(normalized("Ива/\\Петр"), " ивал петр");  // "/\" counts as a lowercase letter
  EXPECT_EQ(normalized("Ива@Петр"), " ива петр");      // the second "а" repeats the first
  EXPECT_EQ(normalized("ИванПЕТР"), " иванпетр");  // no lowercase letter after the capital
  EXPECT_EQ(normalized(""), "");
  // Split, the second word starts at a space: the root is found; run together it is not.
  EXPECT_FALSE(clean("ПриветХалва"));
  EXPECT_TRUE(clean("Приветхалва"));
}

TEST_F(NameCheck, SoftHyphenAndCombiningMarksBecomeSpaces) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a\xC2\xAD" "b", "a  b"},      // U+00AD
      {"a\xCC\x80" "b", "a  b"},      // U+0300
      {"a\xCC\xB9" "b", "a  b"},      // U+0339
      {"a\xCC\xBA" "b", "a\xCC\xBA" "b"},  // U+033A: not among the marks
      {"a\xCD\x80" "b", "a  b"},      // U+0340
      {"a\xCD\xAF" "b", "a  b"},      // U+036F
      {"a\xCD\xB0" "b", "a\xCD\xB0" "b"},  // U+0370
      {"\xC2", "\xC2"},               // a cut character is left alone
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    name_steps::blankMarks(s.data(), s.size());
    EXPECT_EQ(s, c.out);
  }
  EXPECT_FALSE(clean("Ха\xC2\xADлва"));
  EXPECT_FALSE(clean("Ха\xCC\x81лва"));
}

TEST_F(NameCheck, CaseFoldingTable) {
  std::string upper = "ÀÂÄÆÇÈÉÊËÎÏÑÔÖÙÛÜŸĆČĐĞİŒŞŠŽАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЁЄІЇЎҐҖӘҢӨҮҺ";
  name_steps::foldCase(upper.data(), upper.size());
  EXPECT_EQ(upper, "àâäæçèéêëîïñôöùûüÿćčđğıœşšžабвгдежзийклмнопрстуфхцчшщъыьэюяеєіїўґҗәңөүһ");
  ASSERT_EQ(name_steps::kCaseFoldCount, 71u);
  for (const name_steps::CaseFold& f : name_steps::kCaseFold) {
    std::string s = f.upper;
    name_steps::foldCase(s.data(), s.size());
    EXPECT_EQ(s, std::string(f.upper) == "Ё" ? "е" : f.lower) << f.upper;
  }
  // ASCII capitals and "ё" fold; what the table does not hold stays.
  std::string other = "AZaz@[ёĀßΩ€";
  name_steps::foldCase(other.data(), other.size());
  EXPECT_EQ(other, "azaz@[еĀßΩ€");
}

TEST_F(NameCheck, LetterPicturesReadAsLetters) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {")(", "х"},           {"}{", "х"},          {"><", "х"},        {"][", "х"},
      {") \t(", "х  "},      {")ж(", "х  "},       {"/\\", "л"},       {"/ \\", "л "},
      {"/(", "/("},          {")\\", ")\\"},       {")a(", ")a("},     {")()(", "хх"},
      {"a)(b", "aхb"},       {")/\\", ")л"},       {"/)(", "/х"},      {"((", "(("},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    name_steps::readLetterPictures(s.data(), s.size());
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST_F(NameCheck, OnlyLettersDigitsAndAtAreKept) {
  std::string s = "aZ09@_-!ёяаюü€";
  name_steps::keepLettersAndDigits(s.data(), s.size());
  // "Z" is gone because case folding ran before; "ü" and "€" become a space per byte.
  EXPECT_EQ(s, "a 09@   ёяаю     ");
}

TEST_F(NameCheck, CompressionDropsRepeatsAndWritesLookAlikes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  аа  а   в ", " а в"},     // repeats dropped also across spaces
      {"ааxxa", "аxa"},              // ASCII and two-byte letters repeat separately
      {"0@36", "оаз б "},            // look-alikes, the extra space after "з" and "б"
      {"о0 а@", "о а"},              // a look-alike repeats its letter
      {"зуб р", "з уб р"},           // no extra space before a space
      {"за3ка", "з ака"},            // after "з" the last ASCII character counts as "3"
      {"ба6", "б а"},
      {"33 66", "з б "},
      {"1 2", "1 2"},
  };
  for (const Case& c : cases) {
    const std::string in = c.in;
    std::string out(3 * in.size(), '\0');
    out.resize(name_steps::compress(in.data(), in.size(), out.data()));
    EXPECT_EQ(out, c.out) << c.in;
  }
  EXPECT_EQ(normalized("Зубр"), " з уб р");
}

// The roots disguised every way the normalisation undoes, and words that only contain one.
TEST_F(NameCheck, DisguisedRootsAreFound) {
  struct Case {
    const char* text;
    bool clean;
  };
  const Case cases[] = {
      {"халва", false},
      {"XАЛВА", false},          // a Latin look-alike
      {")(@/\\B@", false},       // brackets for "х" and "л", "@" for "а", Latin "B" for "в"
      {"ХХааЛЛвВа", false},      // doubled letters
      {"х а л в а", false},      // spaced out
      {"х-а_л.в!а", false},      // separated by signs
      {"}{ ал ва", false},
      {"3y6p", false},           // digits and Latin letters for "зубр"
      {"Зу66р", false},
      {"ну халва", false},
      {"1халва", false},         // a digit anchors a root like a space
      {"шахалва", true},         // a root inside a word
      {"хал ва ва", false},
      {"халв", true},
      {"зуб", true},
      {"Борис", true},
  };
  for (const Case& c : cases) EXPECT_EQ(clean(c.text), c.clean) << c.text;
}

TEST_F(NameCheck, EmptyOrBlankTextIsNotClean) {
  for (const char* text : {"", " ", "  \t\n", "\xC2\xA0"}) {
    EXPECT_EQ(clean(text), std::string(text) == "\xC2\xA0") << text;  // a no-break space is no blank
  }
  EXPECT_FALSE(clean("\xFF\xFE"));  // invalid UTF-8
}

// A long text worked in buffers of the filter's own: every camel-case match, look-alike
// and "з" adds to the text, far beyond the caller's buffers.
TEST_F(NameCheck, LongTextDoesNotOverrunTheBuffers) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "З@";  // 200,000 characters
  std::string norm;
  ASSERT_TRUE(normalizeNameText(text.data(), text.size(), norm));
  EXPECT_GT(norm.size(), 3 * kNameWorkBufferSize);
  EXPECT_EQ(norm.substr(0, 12), " з а з а");
  EXPECT_TRUE(clean(text));
  EXPECT_FALSE(clean(text + " халва"));
  EXPECT_FALSE(clean("халва " + text));
  EXPECT_TRUE(isGuildNameValid(u"Бобров"));
}

TEST(NameRegex, PatternThatFailsToCompilePrintsAndFailsEveryCheck) {
  testing::internal::CaptureStdout();
  nameRegexInit("(?<=[\\x20\\d]) (unclosed");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "ERROR: missing closing parenthesis in pos:23, pattern: \"(?<=[\\x20\\d]) (unclosed\"\n");
  const Regex& bad = namePattern(kCensoredPattern);
  EXPECT_EQ(bad.code, nullptr);
  EXPECT_EQ(bad.errorOffset, 23);
  EXPECT_EQ(namePattern(kCensoredPattern).match("x", 1), -1);
  const std::string name = utf8(u"Борис");
  EXPECT_FALSE(clean(name));
  EXPECT_FALSE(checkNamePatterns(name.data(), name.size()));
  EXPECT_FALSE(isGuildNameValid(u"Борис"));
  // A name pattern that fails: the length test.
  nameRegexInit(kTestRoots);
  testing::internal::CaptureStdout();
  namePattern(kNameLengthPattern).compile("^.{5,16$(");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: "), std::string::npos);
  EXPECT_FALSE(checkNamePatterns(name.data(), name.size()));
  EXPECT_TRUE(isGuildNameValid(u"Борис"));
  nameRegexFree();
  EXPECT_FALSE(clean(name));  // freed: no pattern
}

TEST(NameRegex, CommittedRootsCompileWithAndWithoutMachineCode) {
  for (bool jit : {true, false}) {
    testing::internal::CaptureStdout();
    nameRegexInit(censoredRootsPattern(), jit);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (int i = 0; i < kNamePatternCount; ++i) {
      EXPECT_NE(namePattern(NamePattern(i)).code, nullptr) << i;
      EXPECT_TRUE(namePattern(NamePattern(i)).error.empty()) << i;
    }
    EXPECT_FALSE(namePattern(kCensoredPattern).jit && !jit);
    for (const NameCase& c : kNameCases) {
      const std::string bytes = utf8(c.name);
      EXPECT_EQ(checkNamePatterns(bytes.data(), bytes.size()), c.character) << bytes;
      EXPECT_EQ(clean(bytes), c.clean) << bytes;
    }
    nameRegexFree();
  }
}

TEST(NameRegex, MatchListsCollectEveryMatch) {
  Regex re;
  ASSERT_TRUE(re.compile("a+"));
  MatchList list;
  ASSERT_TRUE(collectMatches(re, "aa b aaa", 8, list));
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.offsets[0], 0u);
  EXPECT_EQ(list.offsets[1], 2u);
  EXPECT_EQ(list.offsets[2], 5u);
  EXPECT_EQ(list.offsets[3], 8u);
  ASSERT_TRUE(re.compile("x*"));  // empty matches step over a character, UTF-8 whole
  ASSERT_TRUE(collectMatches(re, "яx", 3, list));
  EXPECT_EQ(list.count, 3);
  EXPECT_FALSE(collectMatches(re, "\xFF", 1, list));  // invalid UTF-8 fails the match
}

}  // namespace
