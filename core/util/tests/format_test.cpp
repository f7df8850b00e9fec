/*
 * Pins the text helpers: placeholder formatting, UTF-8 conversion, time texts, URL encoding, digit
 * checks, the millisecond clock and the root paths. The forms that write to a string are given one
 * with old text in it, which shows that they replace and do not append. The time, clock and root
 * tests first change process-wide state (the TZ variable, the installed clock, the two roots) and
 * restore or empty it before they end.
 */
#include "core/util/format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/util/roots.h"
#include "platform/clock.h"

namespace {

TEST(FormatStringText, PlaceholdersAndLiterals) {
  EXPECT_EQ(FormatString(u"<i>%", 50).view(), u"50%");
  EXPECT_EQ(FormatString(u"100% <s> and <S>!", u"wide", "narrow").view(),
            u"100% wide and narrow!");
  // In "<<i>>" the first "<" opens no placeholder and is copied, so the inner <i> takes the 8 and
  // the outer brackets stay: "<8>".
  EXPECT_EQ(FormatString(u"%s %i %% <i> <<i>>", -7, 8).view(), u"%s %i %% -7 <8>");
  EXPECT_EQ(FormatString(u"<S>", "\xCF\xF0\xE8").view(), u"\u041F\u0440\u0438");  // ANSI
  EXPECT_EQ(FormatString(u"no placeholders").view(), u"no placeholders");
  EXPECT_EQ(FormatString(u"<I> <x> <i").view(), u"<I> <x> <i");

  // Each argument is written by its own kind; a missing one gives nothing, extra ones
  // are ignored.
  EXPECT_EQ(FormatString(u"[<s>][<i>][<S>]", 5, u"w").view(), u"[5][w][]");
  EXPECT_EQ(FormatString(u"<i>", 1, 2, 3).view(), u"1");
  // The argument's type decides how it is written: 4000000000u stays unsigned, and the char16_t
  // comes out as the number 65, not as "A".
  EXPECT_EQ(FormatString(u"<i> <i> <i>", 4000000000u, int64_t{-5000000000}, char16_t(65)).view(),
            u"4000000000 -5000000000 65");

  // TString and standard strings pass as well; a null text reads "(null)".
  const WideString w(u"long enough to live in a body");
  EXPECT_EQ(FormatString(u"<s>|<S>|<S>", w, std::string("std"), static_cast<const char*>(nullptr))
                .view(),
            u"long enough to live in a body|std|(null)");

  WideString out(u"old");
  FormatString(out, u"<i>+<i>", 1, 2);
  EXPECT_EQ(out.view(), u"1+2");
}

TEST(FormatStringText, CutAtTheLimitButNeverInsideAPair) {
  const std::u16string many(3000, u'a');
  EXPECT_EQ(FormatString(u"<s>", many.c_str()).length(), kFormatStringMaxUnits);

  // A surrogate pair straddling the limit goes as a whole.
  std::u16string pairAtEnd(kFormatStringMaxUnits - 1, u'b');
  // The b's fill units 0 to limit - 2 and the pair takes limit - 1 and limit, so only its first
  // half would fit.
  pairAtEnd += u"\U0001F600tail";
  const WideString cut = FormatString(u"<s>", pairAtEnd.c_str());
  EXPECT_EQ(cut.length(), kFormatStringMaxUnits - 1);
  EXPECT_EQ(cut[cut.length() - 1], u'b');
}

TEST(Utf8, Conversions) {
  EXPECT_TRUE(ToUtf8(WideString()).empty());
  EXPECT_EQ(ToUtf8(WideString(u"a\u041F\U0001F600")).view(), "a\xD0\x9F\xF0\x9F\x98\x80");
  const char16_t withNul[] = {u'a', 0, u'b'};
  EXPECT_EQ(ToUtf8(WideString(withNul, 3)).view(), "a");  // up to the first NUL
  AString out("x");
  const char16_t lone[] = {0xD800, 0};
  ToUtf8(out, WideString(lone));  // a lone surrogate
  EXPECT_EQ(out.view(), "\xEF\xBF\xBD");
}

TEST(Time, FormattedInLocalTime) {
  const char* oldTz = std::getenv("TZ");
  // A copy is needed, since setenv may invalidate the text getenv returned.
  const std::string saved = oldTz ? oldTz : "";
  // FormatTime works in local time, so the zone is fixed to make the expected texts hold on every
  // machine; tzset makes the C library take up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatTime("%Y-%m-%d %H:%M:%S", 1700000000).view(), u"2023-11-14 22:13:20");
  EXPECT_EQ(FormatTime("%Y-%m-%d", 4102444800).view(), u"2100-01-01");  // past 2038
  // Too long for 80 bytes: empty rather than a half-written buffer.
  const std::string longFormat(100, 'x');
  EXPECT_TRUE(FormatTime(longFormat.c_str(), 0).empty());
  EXPECT_EQ(FormatTime("\xE9%Y", 0).view(), u"?1970");  // the ASCII rule
  // EST5 is five hours behind UTC, so 22:13 UTC falls in hour 17.
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(FormatTime("%H", 1700000000).view(), u"17");
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Bytes that are not kept become "%" and two lower-case hex digits. That includes ".", "-" and
// "_", which many other encoders leave alone.
TEST(UrlEncoding, KeepsTheUnreservedSetOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Az09", "Az09"},
      {"a.b-c_d", "a%2eb%2dc%5fd"},
      {"!*()~'", "!*()~'"},
      {"a b&c=d/e?", "a%20b%26c%3dd%2fe%3f"},
      {"\xCF\xFF\x80", "%cf%ff%80"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlEncode(AString(c.in)).view(), c.out) << c.in;
  AString out("old");
  UrlEncode(out, AString(" "));
  EXPECT_EQ(out.view(), "%20");
  EXPECT_EQ(HexByte('\x0a').view(), "0a");
  EXPECT_EQ(HexByte('\xff').view(), "ff");
}

TEST(Digits, EveryCharacterADigit) {
  EXPECT_TRUE(IsAllDigits(WideString(u"0123456789")));
  // An empty text passes, as it has no character that is not a digit.
  EXPECT_TRUE(IsAllDigits(WideString()));
  EXPECT_FALSE(IsAllDigits(WideString(u"12a")));
  EXPECT_FALSE(IsAllDigits(WideString(u"-1")));
  EXPECT_FALSE(IsAllDigits(WideString(u"\u0661")));  // Arabic-Indic one
}

// A counter at a chosen value and frequency.
class CounterClock : public plat::FakeClock {
 public:
  int64_t counter = 0;
  int64_t frequency = 1;
  int64_t performanceCounter() override { return counter; }
  int64_t performanceFrequency() override { return frequency; }
};

TEST(Milliseconds, FromThePerformanceCounter) {
  // The clock is declared before the scope that points to it, so it is destroyed after the scope
  // has ended.
  CounterClock clock;
  plat::ScopedClock scope(&clock);
  // Results are whole milliseconds, rounded down: 1999999 counts at 1000000 per second are
  // 1999.999 ms and give 1999.
  struct Case {
    int64_t counter, frequency, ms;
  } cases[] = {
      {0, 1000000, 0},
      {1999999, 1000000, 1999},
      {3579545 * 10 + 1, 3579545, 10000},
      // A nanosecond counter after 200 days: counter * 1000 would overflow 64 bits.
      {int64_t{200} * 86400 * 1000000000, 1000000000, int64_t{200} * 86400 * 1000},
      {INT64_MAX, 1000000000, INT64_MAX / 1000000},
  };
  for (const Case& c : cases) {
    clock.counter = c.counter;
    clock.frequency = c.frequency;
    EXPECT_EQ(TimeMs(), c.ms) << c.counter;
  }
}

TEST(Roots, PathsOnTheDataRoots) {
  servlib::data_root() = u"/game/\u0434\u0430\u043D\u043D\u044B\u0435/";  // "данные"
  servlib::source_root() = u"/src/\u0434/";
  std::string out = "old";
  DataRootPath(out, "ui/");
  EXPECT_EQ(out, "/game/\xE4\xE0\xED\xED\xFB\xE5/ui/");
  SourceRootPath(out, "x.png");
  EXPECT_EQ(out, "/src/?/x.png");
  SlashPath(out, "a\\b/c\\");
  EXPECT_EQ(out, "a/b/c/");
  // The roots outlive the test, so they are emptied for the tests that follow. With an empty root
  // the path is the name alone.
  servlib::data_root().clear();
  servlib::source_root().clear();
  DataRootPath(out, "n");
  EXPECT_EQ(out, "n");
}

}  // namespace
