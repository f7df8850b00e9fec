#include "core/util/text_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/pools.h"

namespace {

// Collects what library code passes to the error hook.
class ErrorHookRecorder {
 public:
  ErrorHookRecorder() : previous_(servlib::error_hook) {
    messages().clear();
    servlib::error_hook = [](const char* m) { messages().push_back(m); };
  }
  ~ErrorHookRecorder() { servlib::error_hook = previous_; }
  static std::vector<std::string>& messages() {
    static std::vector<std::string> m;
    return m;
  }

 private:
  servlib::error_fn previous_;
};

TEST(ToWide, ConvertsOrReportsTheErrorByName) {
  struct Case {
    const char* src;
    int srcBytes;
    int dstChars;
    std::u16string expected;
    const char* error;  // null: none
    int result;
  } cases[] = {
      {"abc", 3, 4, u"abc", nullptr, 3},
      {"\xC0\xE1\xE2", 3, 4, u"\u0410\u0431\u0432", nullptr, 3},  // Cyrillic
      {"abc", -1, 4, u"abc", nullptr, 3},                        // up to the NUL
      {"a\x98z", 3, 4, u"", "MultiByteToWideChar error: ERROR_NO_UNICODE_TRANSLATION", 0},
      {"abcd", 4, 4, u"", "MultiByteToWideChar error: ERROR_INSUFFICIENT_BUFFER", 0},
      {"abc", 3, -2, u"", "MultiByteToWideChar error: ERROR_INVALID_PARAMETER", 0},
  };
  for (const Case& c : cases) {
    ErrorHookRecorder rec;
    char16_t dst[8];
    std::fill(std::begin(dst), std::end(dst), u'#');
    const int n = servlib::to_wide(dst, c.dstChars, c.src, c.srcBytes);
    EXPECT_EQ(n, c.result) << c.src;
    if (c.dstChars > 0) {
      EXPECT_EQ(std::u16string(dst), c.expected) << c.src;
    }
    if (c.error) {
      ASSERT_EQ(rec.messages().size(), 1u) << c.src;
      EXPECT_EQ(rec.messages()[0], c.error);
    } else {
      EXPECT_TRUE(rec.messages().empty()) << c.src;
    }
  }
}

TEST(ToWide, ZeroCountsTouchNothing) {
  ErrorHookRecorder rec;
  char16_t dst[2] = {u'#', u'#'};
  EXPECT_EQ(servlib::to_wide(dst, 0, "ab", 2), 0);
  EXPECT_EQ(servlib::to_wide(dst, 2, "ab", 0), 0);
  EXPECT_EQ(dst[0], u'#');
  EXPECT_TRUE(rec.messages().empty());
}

TEST(PooledConversions, WideFromNarrowAndBack) {
  ErrorHookRecorder rec;
  const servlib::wstring_c wide = servlib::to_wide(servlib::string_c("\xCF\xF0\xE8 x"));
  EXPECT_EQ(wide.view(), u"\u041F\u0440\u0438 x");
  EXPECT_TRUE(rec.messages().empty());

  // An invalid byte is reported and kept visible as U+FFFD.
  const servlib::wstring_c bad = servlib::to_wide(servlib::string_c("a\x98"));
  EXPECT_EQ(bad.view(), u"a\uFFFD");
  EXPECT_EQ(rec.messages().size(), 1u);

  // Units the code page cannot hold become "?", silently.
  const servlib::string_c narrow = servlib::to_narrow(servlib::wstring_c(u"\u041F\u4E2D!"));
  EXPECT_EQ(narrow.view(), "\xCF?!");
  EXPECT_EQ(rec.messages().size(), 1u);
  EXPECT_TRUE(servlib::to_narrow(servlib::wstring_c()).is_null());
}

TEST(CaseMapping, LatinAndCyrillicUnits) {
  struct Case {
    char16_t upper, lower;
  } pairs[] = {
      {u'A', u'a'},           {u'Z', u'z'},           {u'\u00C0', u'\u00E0'},  // À à
      {u'\u00DE', u'\u00FE'}, {u'\u0178', u'\u00FF'},  // Ÿ ÿ
      {u'\u0100', u'\u0101'}, {u'\u0141', u'\u0142'},  // Ā ā, Ł ł
      {u'\u0410', u'\u0430'}, {u'\u042F', u'\u044F'},  // А а, Я я
      {u'\u0401', u'\u0451'}, {u'\u0406', u'\u0456'},  // Ё ё, І і
      {u'\u0490', u'\u0491'}, {u'\u04E8', u'\u04E9'},  // Ґ ґ, Ө ө
      {u'\u1E9E', u'\u00DF'},                          // capital sharp s lowers to ß
  };
  for (const Case& c : pairs) {
    EXPECT_EQ(servlib::to_lower(c.upper), c.lower) << int(c.upper);
    if (c.lower != u'\u00DF') {
      EXPECT_EQ(servlib::to_upper(c.lower), c.upper) << int(c.lower);
    }
  }
  // Unchanged: ß has no one-unit capital, digits, signs, other scripts, the Latin µ
  // (whose capital would be Greek), × and ÷.
  for (char16_t c : {u'\u00DF', u'5', u'-', u'\u00D7', u'\u00F7', u'\u00B5', u'\u03A3', u'\u4E2D'}) {
    EXPECT_EQ(servlib::to_lower(c), c) << int(c);
    EXPECT_EQ(servlib::to_upper(c), c) << int(c);
  }
  EXPECT_EQ(servlib::to_lower(u'\u0130'), u'i');  // İ
  EXPECT_EQ(servlib::to_upper(u'\u0131'), u'I');  // ı
}

TEST(CaseMapping, InPlaceForms) {
  char16_t text[] = u"ПРИВЕТ World";
  servlib::make_lower(text, 3);
  EXPECT_EQ(std::u16string(text), u"приВЕТ World");
  servlib::make_upper(text);
  EXPECT_EQ(std::u16string(text), u"ПриВЕТ World");

  // Pooled strings are copy-on-write: the copy keeps its text.
  servlib::wstring_c w(u"ЁЛКА Tree");
  const servlib::wstring_c wCopy = w;
  servlib::make_lower(w);
  EXPECT_EQ(w.view(), u"ёлка tree");
  EXPECT_EQ(wCopy.view(), u"ЁЛКА Tree");

  // Narrow strings map through the code page: Cyrillic bytes change case too.
  servlib::string_c n("\xC0\xE1\xA8\xB8 Ab\x98");  // Аб Ёё Ab and the unassigned byte
  const servlib::string_c nCopy = n;
  servlib::make_lower(n);
  EXPECT_EQ(n.view(), "\xE0\xE1\xB8\xB8 ab\x98");
  servlib::make_upper(n);
  EXPECT_EQ(n.view(), "\xC0\xC1\xA8\xA8 AB\x98");
  EXPECT_EQ(nCopy.view(), "\xC0\xE1\xA8\xB8 Ab\x98");

  servlib::string_c null;
  servlib::make_lower(null);
  EXPECT_TRUE(null.is_null());
}

TEST(SlashesToBackslashes, TurnsEverySlashAndSharesWhenNothingChanges) {
  servlib::wstring_c s(u"a/b\\c/");
  const servlib::wstring_c copy = s;
  servlib::slashes_to_backslashes(s);
  EXPECT_EQ(s.view(), u"a\\b\\c\\");
  EXPECT_EQ(copy.view(), u"a/b\\c/");

  servlib::wstring_c plain(u"a\\b");
  const servlib::wstring_c plainCopy = plain;
  servlib::slashes_to_backslashes(plain);
  EXPECT_EQ(plain.get_body(), plainCopy.get_body());
}

}  // namespace
