/*
 * Exercises TString, which keeps short text in an inline buffer and longer text in a shared,
 * reference-counted body that is copied on write. The first tests pin down when a body is taken,
 * how large it becomes and when a writer detaches from it; since capacity comes from the real
 * block size, they compute it with a probe allocation. Others feed a string its own text while its
 * storage changes. The rest run tables of cases through searching, editing, comparing, number and
 * hex formatting, and the line splitter.
 */
#include "core/strings/tstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "core/memory/small_alloc.h"

namespace {

using A = TString<char>;
using W = TString<char16_t>;

// The capacity a body asked for with `requested` units records: what its block holds.
template <class Ch>
int expectedCapacity(int requested) {
  // A body is 8 bytes of header, then the units and a terminator. The allocator may return more
  // than was asked, and the string counts that surplus as capacity, so an equal request is made
  // and measured. For 22 narrow units it asks for 31 bytes; a block of 32 would give (32 - 8) - 1
  // = 23.
  void* probe = ::operator new(8 + std::size_t(requested + 1) * sizeof(Ch));
  const int cap = int((MemBlockSize(probe) - 8) / sizeof(Ch)) - 1;
  ::operator delete(probe);
  return cap;
}

// Copies by length instead of stopping at a NUL, so a wrong length shows up in the comparison.
std::string str(const A& s) { return std::string(s.c_str(), std::size_t(s.length())); }
std::u16string str(const W& s) { return std::u16string(s.c_str(), std::size_t(s.length())); }

TEST(TString, ShortTextsStayInlineAndLongOnesTakeABodySizedByTheBlock) {
  A s;
  // Fifteen units are the most that fit inline; the terminator needs room besides.
  s.assign("123456789012345", 15);
  EXPECT_TRUE(s.isInline());
  EXPECT_EQ(s.capacity(), 15);

  s.assign("1234567890123456", 16);  // asks for max(16, 15 * 3 / 2) = 22
  ASSERT_FALSE(s.isInline());
  EXPECT_EQ(s.capacity(), expectedCapacity<char>(22));
  EXPECT_GE(s.capacity(), 22);
  EXPECT_EQ(str(s), "1234567890123456");

  s.assign("abc", 3);  // back inline, body dropped
  EXPECT_TRUE(s.isInline());
  EXPECT_EQ(str(s), "abc");
  EXPECT_EQ(s.c_str()[3], 0);

  // The inline limit counts units, not bytes, so 16 wide units need a body too and ask for the
  // same 22 units, here 8 + 23 * 2 = 54 bytes.
  W w(u"0123456789abcdef");  // 16 wide units
  ASSERT_FALSE(w.isInline());
  EXPECT_EQ(w.capacity(), expectedCapacity<char16_t>(22));
}

TEST(TString, GrowthIsOneAndAHalfTimesTheCapacityTakenFromTheBlock) {
  A s("1234567890123456");
  // The starting capacity depends on the allocator's block, so the fill loop runs up to the
  // measured value and not to a fixed number.
  const int first = s.capacity();
  std::string expect = "1234567890123456";
  // Append until the body must grow, then check the next capacity.
  while (s.length() < first) {
    s.append('x');
    expect += 'x';
  }
  EXPECT_EQ(s.capacity(), first);
  s.append('y');
  expect += 'y';
  // With a first capacity of 22 the request is max(23, 33) = 33; the block found for it then sets
  // the real capacity.
  EXPECT_EQ(s.capacity(), expectedCapacity<char>(std::max(first + 1, first * 3 / 2)));
  EXPECT_EQ(str(s), expect);
}

TEST(TString, CopiesShareTheBodyUntilOneWrites) {
  A a("twenty characters!!!");
  ASSERT_EQ(a.length(), 20);
  A b(a);
  EXPECT_EQ(a.shareCount(), 2);
  // Equal pointers show that the copy took a reference and not a new block.
  EXPECT_EQ(a.c_str(), b.c_str());

  b.append("+", 1);
  EXPECT_EQ(str(a), "twenty characters!!!");
  EXPECT_EQ(str(b), "twenty characters!!!+");
  EXPECT_EQ(a.shareCount(), 1);
  EXPECT_EQ(b.shareCount(), 1);

  // Every writing operation detaches: splice, replace, last, truncate.
  A c(a);
  // The arguments are a start, a count to remove and the new text: the six units of twenty give
  // way to the five of forty.
  c.splice(0, 6, "forty", 5);
  A d(a);
  d.replace("!", "?");
  A e(a);
  *e.last() = '.';
  A f(a);
  f.truncate(6);
  EXPECT_EQ(str(a), "twenty characters!!!");
  EXPECT_EQ(str(c), "forty characters!!!");
  EXPECT_EQ(str(d), "twenty characters???");
  EXPECT_EQ(str(e), "twenty characters!!.");
  EXPECT_EQ(str(f), "twenty");
  EXPECT_EQ(a.shareCount(), 1);

  // Self-assignment of a shared body is harmless.
  A g(a);
  // The count must stay at 2, for a and g. Releasing the old body without first holding the new
  // one could drop text that is still in use.
  const A& same = g;  // through a reference, as code that assigns one to itself meets it
  g = same;
  EXPECT_EQ(a.shareCount(), 2);
  EXPECT_EQ(str(g), str(a));
}

TEST(TString, ReserveKeepsASharedBodyThatIsLargeEnough) {
  A a("a body of some twenty-six");
  A b(a);
  const int cap = b.capacity();
  // reserve promises room, not sole ownership: while the capacity suffices it leaves the body
  // shared. Code that writes afterwards must still detach, as append does here.
  EXPECT_EQ(b.reserve(cap), cap);
  EXPECT_EQ(a.shareCount(), 2);  // still shared
  b.append('!');
  EXPECT_EQ(a.shareCount(), 1);
  EXPECT_EQ(str(a), "a body of some twenty-six");

  // Reserving beyond the capacity of a shared body copies it.
  A c(a);
  c.reserve(cap + 100);
  EXPECT_EQ(a.shareCount(), 1);
  EXPECT_EQ(str(c), str(a));
}

TEST(TString, AppendingTheStringsOwnTextSurvivesTheBlockMoving) {
  A s("0123456789abcdefghij");
  while (s.length() < s.capacity()) s.append('.');  // full: the next append must move
  const std::string before = str(s);
  // The argument lives in the very block that has to be replaced, so its text must be copied
  // before the old block goes, and its length taken before the string's own length changes.
  s.append(s);
  EXPECT_EQ(str(s), before + before);

  A t("0123456789abcdefghij");
  while (t.length() < t.capacity()) t.append('.');
  const std::string tb = str(t);
  // Here the source is a bare pointer into the middle of the block, so the string can recognise it
  // by address alone.
  t.append(t.c_str() + 2, 5);
  EXPECT_EQ(str(t), tb + tb.substr(2, 5));

  // Assigning and splicing from the string itself.
  A u("0123456789abcdefghijklmnop");
  // Source and target overlap within one body: 17 units move down by three places, and still need
  // a body as they exceed 15.
  u.assign(u.c_str() + 3, 17);
  EXPECT_EQ(str(u), "3456789abcdefghij");
  // Four units fit inline, so the body is dropped while the source still points into it; the text
  // has to be taken out first.
  u.assign(u.c_str() + 1, 4);
  EXPECT_EQ(str(u), "4567");
  W v(u"inline");
  // Inserting at the front shifts the inline text over the source. Without care for the overlap,
  // the copy would read units already moved.
  v.splice(0, 0, v.c_str() + 2, 4);
  EXPECT_EQ(str(v), u"lineinline");
}

TEST(TString, AnAllZeroStringIsEmpty) {
  // No constructor runs on this storage. Zero bytes alone must form a valid empty string, so a
  // member whose empty state is not zero would break this.
  alignas(A) unsigned char raw[sizeof(A)];
  std::memset(raw, 0, sizeof raw);
  A& z = *reinterpret_cast<A*>(raw);
  EXPECT_EQ(z.length(), 0);
  EXPECT_STREQ(z.c_str(), "");
  z.append("grows from zero-filled storage");
  EXPECT_EQ(str(z), "grows from zero-filled storage");
  // The 30 units moved into a body, and raw storage has no destructor of its own, so the string
  // must be destroyed by hand to release it.
  z.~A();
}

TEST(TString, ClearDropsASharedBodyAndKeepsAPrivateOne) {
  A a("long enough for a body");
  const int cap = a.capacity();
  wstringClear(a);
  EXPECT_EQ(a.length(), 0);
  EXPECT_FALSE(a.isInline());
  // A private body survives the clear with its capacity, so refilling the string needs no new
  // block. A shared one cannot be emptied without harming b, so c lets go of it and returns to the
  // inline buffer.
  EXPECT_EQ(a.capacity(), cap);
  EXPECT_STREQ(a.c_str(), "");

  A b("long enough for a body");
  A c(b);
  wstringClear(c);
  EXPECT_TRUE(c.isInline());
  EXPECT_EQ(str(b), "long enough for a body");
  EXPECT_EQ(b.shareCount(), 1);

  A d = A::clone(b);
  // clone copies the text at once: the pointers differ and b's count stays at 1, unlike a plain
  // copy.
  EXPECT_NE(d.c_str(), b.c_str());
  EXPECT_EQ(d, b);
  EXPECT_EQ(b.shareCount(), 1);
}

TEST(TString, AsciiConversionsTurnOtherUnitsIntoQuestionMarks) {
  // 0x00E9 would fit a byte, but ASCII ends at 0x7F, so it turns into a question mark like 0x044F.
  const char16_t wide[] = {u'h', 0x00E9, u'l', 0x044F, u'o', 0};
  const A n = A::fromWide(wide);
  EXPECT_EQ(str(n), "h?l?o");
  EXPECT_EQ(str(stringFromWide(wide)), "h?l?o");

  // Where char is signed these two bytes are negative. The conversion reads them as unsigned char,
  // or they would pass the test for being below 0x80.
  const char narrow[] = {'a', char(0x80), 'b', char(0xFF), 0};
  EXPECT_EQ(str(wstringFromAscii(narrow)), u"a?b?");
  EXPECT_EQ(str(wstringFromStdString(std::string(narrow))), u"a?b?");
  EXPECT_EQ(str(wstringFromAscii(A("plain"))), u"plain");

  // A long conversion lands in a body.
  const W longWide(u"a wide text that needs a body");
  EXPECT_EQ(str(A::fromWide(longWide)), "a wide text that needs a body");
}

TEST(TString, ReplaceSpliceFindAndSubstr) {
  struct Case {
    std::u16string text, find, repl, expect;
  };
  // The scan goes on after the inserted text: in aaa the first pair becomes a and the last a is
  // left over, giving aa, which is not searched again. The row with 17 letters o grows from 5 to
  // 21 units and so moves from the inline buffer into a body.
  const std::vector<Case> cases = {
      {u"100%", u"%", u"%%", u"100%%"},
      {u"%a%b%", u"%", u"%%", u"%%a%%b%%"},
      {u"abcabc", u"bc", u"", u"aa"},
      {u"short", u"o", u"ooooooooooooooooo", u"shooooooooooooooooort"},
      {u"no match here", u"xyz", u"!", u"no match here"},
      {u"aaa", u"aa", u"a", u"aa"},
      {u"text", u"", u"x", u"text"},  // an empty find changes nothing
  };
  for (const Case& c : cases) {
    W s(c.text.c_str());
    s.replace(c.find.c_str(), int(c.find.size()), c.repl.c_str(), int(c.repl.size()));
    EXPECT_EQ(str(s), c.expect) << "in " << std::string(c.text.begin(), c.text.end());
  }

  W s(u"hello world, hello");
  EXPECT_EQ(s.find(u"hello"), 0);
  // The search may begin anywhere, but the result is still counted from the start of the string.
  EXPECT_EQ(s.find(u"hello", 1), 13);
  EXPECT_EQ(s.find(u"bye"), -1);
  EXPECT_EQ(s.findChar(u'o', 5), 7);
  EXPECT_EQ(s.findChar(u'z'), -1);
  EXPECT_EQ(*s.last(), u'o');
  // The arguments are a start and an end index, with the end left out: units 6 to 10. An end past
  // the text, as in the next check, is cut back to its length.
  EXPECT_EQ(str(wstringSubstr(s, 6, 11)), u"world");
  EXPECT_EQ(str(wstringSubstr(s, 13, 100)), u"hello");
  // Units 5 to 11, the blank, world and the comma, are replaced by one mark.
  s.splice(5, 7, u"!", 1);
  EXPECT_EQ(str(s), u"hello! hello");
}

TEST(TString, TrimRemovesTheGivenSetFromBothEnds) {
  struct Case {
    std::u16string text, set, expect;
  };
  const std::vector<Case> cases = {
      {u"   ", u" ", u""},
      {u" a b ", u" ", u"a b"},
      {u"\"quoted\"", u"\"", u"quoted"},
      {u"\tx\t", u" ", u"\tx\t"},  // only the given set
      {u"", u" ", u""},
      {u"      leading blanks before a long text", u" ", u"leading blanks before a long text"},
  };
  for (const Case& c : cases) {
    W s(c.text.c_str());
    wstringTrim(s, c.set.c_str());
    EXPECT_EQ(str(s), c.expect);
  }
  // Trimming a shared string leaves the other copy alone.
  W a(u"  shared text with blanks  ");
  W b(a);
  wstringTrim(b, u" ");
  EXPECT_EQ(str(a), u"  shared text with blanks  ");
  EXPECT_EQ(str(b), u"shared text with blanks");
}

TEST(TString, ComparisonsAndOrdering) {
  A a("abc");
  EXPECT_TRUE(a.equals("abc", 3));
  EXPECT_FALSE(a.equals("abcd", 4));
  EXPECT_FALSE(a.equals("abd", 3));
  EXPECT_TRUE(a.equals("abc"));
  EXPECT_TRUE(a.differs("ab"));
  // compare answers "sorts before", not a three-way result: a prefix comes first, and the same
  // pair swapped gives false.
  EXPECT_TRUE(A::compare(A("ab"), A("abc")));
  EXPECT_FALSE(A::compare(A("abc"), A("ab")));
  EXPECT_TRUE(A::compare(A("a"), A("\xC0")));  // unsigned units: 0xC0 sorts after 'a'
  EXPECT_TRUE(wstringCompare(W(u"Z"), W(u"a")));
  const char16_t high[] = {0xFF00, 0};
  EXPECT_TRUE(wstringCompare(W(u"z"), W(high)));
  // Equal strings give false both ways, as the strict ordering of sorts and ordered containers
  // requires.
  EXPECT_FALSE(wstringCompare(W(u"same"), W(u"same")));

  // Equality at every length around the word sizes, with a difference at each position.
  for (int n = 0; n <= 40; ++n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += char('a' + i % 26);
    const A x(text.c_str()), y(text.c_str());
    EXPECT_TRUE(x == y) << n;
    EXPECT_TRUE(x.equals(text.c_str(), n)) << n;
    for (int pos = 0; pos < n; ++pos) {
      std::string other = text;
      // The mark does not occur among the letters a to z, so the two texts differ at exactly this
      // position.
      other[std::size_t(pos)] = '#';
      EXPECT_FALSE(x == A(other.c_str())) << n << " at " << pos;
    }
    const std::u16string wt(text.begin(), text.end());
    for (int pos = 0; pos < n; ++pos) {
      std::u16string other = wt;
      other[std::size_t(pos)] = u'\u0100';  // differs in the high byte only
      EXPECT_FALSE(W(wt.c_str()) == W(other.c_str())) << n << " at " << pos;
    }
  }
}

TEST(TString, ToIntReadsBlanksSignAndDigits) {
  struct Case {
    const char* text;
    int expect;
  };
  // Reading skips leading blanks, takes one sign and then digits up to the first other character.
  // The digits must follow the sign directly, so " - 5" gives 0, as does text without digits.
  const Case cases[] = {
      {"  -42abc", -42}, {"+7", 7},       {"abc", 0},          {"", 0},
      {"\t 12 34", 12},  {"-", 0},        {"2147483647", INT_MAX}, {"2147483648", INT_MIN},  // wraps
      {"007", 7},        {" - 5", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(A(c.text).toInt(), c.expect) << c.text;
    EXPECT_EQ(WString::toInt(wstringFromAscii(c.text)), c.expect) << c.text;
  }
  // The value is beyond 32 bits, so it shows that the digits are gathered in 64; the x ends them.
  EXPECT_EQ(WString::toInt64(W(u" -9000000000x")), -9000000000LL);
}

TEST(TString, IntegerTexts) {
  struct Case {
    int value;
    const char16_t* grouped;
    const char16_t* plain;
  };
  // Digits are produced from the last one, with a blank after each three and the sign at the end,
  // then reversed: 12345 builds up as "543 21-" and reads "-12 345". INT_MIN works because its
  // magnitude is taken in unsigned 64-bit arithmetic.
  const Case cases[] = {
      {-12345, u"-12 345", u"-12345"}, {-123, u"-123", u"-123"},   {999, u"999", u"999"},
      {1000, u"1 000", u"1000"},       {0, u"0", u"0"},            {1234567, u"1 234 567", u"1234567"},
      {INT_MIN, u"-2 147 483 648", u"-2147483648"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(formatNumberGrouped(c.value, true)), c.grouped) << c.value;
    EXPECT_EQ(str(formatNumberGrouped(c.value, false)), c.plain) << c.value;
  }

  EXPECT_EQ(str(A::fromInt(-305)), "-305");
  EXPECT_EQ(str(A::fromInt(INT_MIN)), "-2147483648");
  // The longest int text has 11 units and stays inline; the longest 64-bit text below has 20 and
  // needs a body.
  EXPECT_TRUE(A::fromInt(INT_MIN).isInline());
  const A big = A::fromInt64(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(str(big), "-9223372036854775808");
  EXPECT_FALSE(big.isInline());
  EXPECT_EQ(str(Int64ToWString(1234567890123LL)), u"1234567890123");
  EXPECT_EQ(str(A("id") + 42), "id42");
  EXPECT_EQ(str(u'#' + W(u"tag")), u"#tag");
  EXPECT_EQ(str(A("left ") + A("right")), "left right");
  EXPECT_EQ(str("pre" + A("fix")), "prefix");
  EXPECT_EQ(str(A("suf") + "fix"), "suffix");

  char nb[12];
  int size = 0;
  // Digits are written backwards from the end of the buffer, so the text starts at the returned
  // pointer, not at nb. Ten digits and the NUL make the size 11, and the pointer is valid for as
  // long as the buffer is.
  const char* p = UIntToDecimal(4294967295u, nb, &size);
  EXPECT_STREQ(p, "4294967295");
  EXPECT_EQ(size, 11);
  p = UIntToDecimal(0, nb, &size);
  EXPECT_STREQ(p, "0");
  EXPECT_EQ(size, 2);
  char16_t wb[12];
  const char16_t* wp = UIntToDecimal(507, wb, &size);
  EXPECT_EQ(std::u16string(wp), u"507");
  EXPECT_EQ(size, 8);  // bytes of "507" and its NUL
}

TEST(TString, FormatFloatRoundsHalfAwayFromZero) {
  struct Case {
    int decimals;
    double x;
    const char16_t* expect;
  };
  // Magnitudes above 1e9 are scaled down and formatted again with an exponent: 2.5e12 has a
  // floored logarithm of 12, giving 2.5 and e12. Exactly 1e9 is still written out. Trailing zeros
  // and a bare point are dropped, so 7.00 becomes 7. The sign comes from the value before
  // rounding, which is why -0.004 reads -0.
  const Case cases[] = {
      {0, 2.5, u"3"},
      {0, -2.5, u"-3"},
      {3, -0.0001, u"-0"},
      {1, 2.5e12, u"2.5e12"},
      {1, 1.5e10, u"1.5e10"},
      {2, 3.14159, u"3.14"},
      {2, 2.5, u"2.5"},
      {2, 7.0, u"7"},
      {2, 0.004, u"0"},
      {2, 0.125, u"0.13"},
      {2, -1234.5678, u"-1234.57"},
      {4, 0.00005, u"0.0001"},
      {0, 1e9, u"1000000000"},
      {0, 0.0, u"0"},
      {2, -0.004, u"-0"},
      {3, -1.0e11, u"-1e11"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(formatFloat(c.decimals, c.x)), c.expect) << c.decimals << " " << c.x;
  }
  EXPECT_EQ(str(formatFloat(3.14159, 2)), u"3.14");  // value-first order
  // No digits for values that have none.
  EXPECT_EQ(formatFloat(2, std::nan("")).length(), 0);
  EXPECT_EQ(formatFloat(2, std::numeric_limits<double>::infinity()).length(), 0);
  EXPECT_EQ(formatFloat(2, -std::numeric_limits<double>::infinity()).length(), 0);
}

// A value's exact binary expansion decides: an exact half goes away from zero however
// large the integer part, and the doubles just either side of it go their own way.
TEST(TString, FormatFloatRoundsExactHalvesAtEverySize) {
  const double up = std::numeric_limits<double>::infinity();
  struct Case {
    int decimals;
    double x;
    const char16_t* expect;
  };
  // For 441.25 at one decimal, the exact scaled value is 4412.5; the remainder equals half a unit,
  // so it rounds to 4413 and splits into 441 and 3. A carry may reach the integer part, as in
  // 999999.5. For 1.005 the stored double scales to just under 100.5, so 100 remains and its zeros
  // are trimmed.
  const Case cases[] = {
      {1, 1.25, u"1.3"},
      {1, 441.25, u"441.3"},
      {1, -441.25, u"-441.3"},
      {1, std::nextafter(441.25, 0.0), u"441.2"},
      {1, std::nextafter(441.25, up), u"441.3"},
      {2, 5780.125, u"5780.13"},
      {2, -5780.125, u"-5780.13"},
      {2, std::nextafter(5780.125, 0.0), u"5780.12"},
      {0, 999999.5, u"1000000"},
      {0, -8388607.5, u"-8388608"},
      {1, 123456.75, u"123456.8"},
      {2, 999999999.875, u"999999999.88"},
      {2, -999999999.875, u"-999999999.88"},
      {4, 1024.00005, u"1024.0001"},  // not a half in binary: just above it
      {4, 0.00015, u"0.0001"},        // just below it
      {4, 0.15625, u"0.1563"},
      {4, -0.03125, u"-0.0313"},
      {1, 0.15, u"0.1"},   // 0.1499999...
      {1, 0.35, u"0.3"},   // 0.3499999...
      {1, 2.675, u"2.7"},  // 2.67499999... still goes up at one decimal
      {2, 2.675, u"2.67"},
      {2, 1.005, u"1"},    // 1.00499999...
      {0, 0.49999999999999994, u"0"},
      {0, 0.5, u"1"},
      {0, -0.5, u"-1"},
      {2, -0.005, u"-0.01"},  // -0.005000000000000000104...
  };
  for (const Case& c : cases) {
    // Twenty digits in the failure message tell the nextafter neighbours apart, which the default
    // precision would print alike.
    EXPECT_EQ(str(formatFloat(c.decimals, c.x)), c.expect) << c.decimals << " " << std::setprecision(20) << c.x;
  }
}

TEST(TString, HexDigits) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  char out[8];
  BytesToHex(bytes, 4, out);
  // BytesToHex writes two digits for a byte, high half first, and no terminator, so the length
  // must be given here.
  EXPECT_EQ(std::string(out, 8), "000FA5FF");

  A s("key:");
  // Four units and eight digits make 12, still inline; the second call brings the text to 20.
  s.appendHex(bytes, 4);
  EXPECT_EQ(str(s), "key:000FA5FF");
  s.appendHex(bytes, 4);  // now beyond the inline buffer
  EXPECT_EQ(str(s), "key:000FA5FF000FA5FF");
}

TEST(TStringSplitter, YieldsLinesSkippingEmptyOnes) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> lines;
  };
  const Case cases[] = {
      {u"a\n\nb", {u"a", u"b"}},
      {u"", {}},
      {u"\n\n", {}},
      {u"one\r\ntwo\r\n", {u"one\r", u"two\r"}},
      {u"a line longer than fifteen units\nshort", {u"a line longer than fifteen units", u"short"}},
  };
  for (const Case& c : cases) {
    // The splitter keeps a pointer into the text, which must outlive it. The constructor already
    // reads the first line, so the loop uses token() before calling next(). An empty token can
    // mark the end because empty lines are skipped.
    TStringSplitter sp(c.text);
    std::vector<std::u16string> got;
    // The guard ends the loop after 100 tokens, so a splitter that failed to advance would fail
    // the test and not hang it.
    for (int guard = 0; sp.token().length() && guard < 100; ++guard) {
      got.push_back(str(sp.token()));
      sp.next();
    }
    EXPECT_EQ(got, c.lines);
    // The cursor rests on the closing NUL and does not move past it, so further calls keep giving
    // an empty token.
    EXPECT_EQ(sp.next().length(), 0);  // stays exhausted
  }
}

}  // namespace
