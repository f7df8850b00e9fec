/*
 * Exercises pooled, reference-counted strings in their narrow and wide forms. Copies share one
 * body and raise its count; an edit on a shared body takes a new one first, so the tests look at
 * the text and the refcount on both sides. A string may also be null, which differs from an empty
 * string that still has a body. The later tests cover search, replacement, splitting, arrays of
 * strings and conversions built on those bodies.
 */
#include "core/strings/pooled_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using servlib::string_c;
using servlib::wstring_c;

std::string str(const string_c& s) { return std::string(s.view()); }
std::u16string str(const wstring_c& s) { return std::u16string(s.view()); }

// The element type follows from the str overload chosen: std::string for narrow arrays,
// std::u16string for wide ones.
template <class A>
auto pieces(const A& arr) {
  std::vector<decltype(str(arr[0]))> out;
  for (std::uint32_t i = 0; i < arr.count(); ++i) out.push_back(str(arr[i]));
  return out;
}

TEST(PooledString, CapacityIsThePowerOfTwoRule) {
  struct Case {
    int n, narrow, wide;
  };
  // The rows fit n + 5 rounded up to a power of two for narrow text, at least 16, and n + 3 for
  // wide text, at least 8. So narrow 11 gives 16, while 12 makes 17 and takes 32; wide 13 gives
  // 16, while 14 makes 17 and takes 32.
  const Case cases[] = {{0, 16, 8},   {5, 16, 8},   {6, 16, 16},  {11, 16, 16},
                        {12, 32, 16}, {13, 32, 16}, {14, 32, 32}, {27, 32, 32},
                        {28, 64, 32}, {29, 64, 32}, {30, 64, 64}, {100, 128, 128}};
  for (const Case& c : cases) {
    EXPECT_EQ(string_c::capacity_for(c.n), c.narrow) << c.n;
    EXPECT_EQ(wstring_c::capacity_for(c.n), c.wide) << c.n;
    string_c::body* b = string_c::alloc(c.n);
    EXPECT_EQ(b->capacity, c.narrow);
    EXPECT_EQ(b->length, c.n);
    EXPECT_EQ(b->refcount, 1);
    EXPECT_EQ(string_c::chars(b)[c.n], 0);
    // alloc hands out a bare body that no string object owns, so the test must free it itself.
    servlib::string_pool_free(b);
  }
  // Reserve keeps a body that already has room and grows one that has not.
  string_c::body* b = string_c::alloc(3);
  std::memcpy(string_c::chars(b), "abc", 3);
  // Fifteen units and the terminator fill the 16 exactly, so the body stays, although a fresh
  // alloc(15) would take 32.
  EXPECT_EQ(string_c::reserve(b, 15), b);
  // Sixteen units and the terminator need 17, so the text moves; b must be replaced by the result,
  // since the old pointer no longer stands for the text.
  b = string_c::reserve(b, 16);
  EXPECT_EQ(b->capacity, 32);
  EXPECT_EQ(std::string(string_c::chars(b), 3), "abc");
  servlib::string_pool_free(b);
}

TEST(PooledString, EditsCopyASharedBodyAndLeaveTheOtherStringAlone) {
  string_c a("shared text");
  string_c b(a);
  EXPECT_EQ(a.refcount(), 2);
  EXPECT_TRUE(a == b);

  b.append("+more", 5);
  EXPECT_EQ(str(a), "shared text");
  EXPECT_EQ(str(b), "shared text+more");
  // The append gave b its own body and released the shared one, which leaves a as sole owner.
  EXPECT_EQ(a.refcount(), 1);

  struct Edit {
    const char* name;
    void (*apply)(wstring_c&);
    const char16_t* expect;
  };
  // Positions are a start and a count: erase(2, 3) drops units 2 to 4, and replace_range(1, 8,
  // ...) turns units 1 to 8 into one dash.
  const Edit edits[] = {
      {"append", [](wstring_c& s) { s.append(u"!", 1); }, u"0123456789!"},
      {"append unit", [](wstring_c& s) { s.append(u'?'); }, u"0123456789?"},
      {"prepend", [](wstring_c& s) { s.prepend(u">>", 2); }, u">>0123456789"},
      {"erase", [](wstring_c& s) { s.erase(2, 3); }, u"0156789"},
      {"erase_front", [](wstring_c& s) { s.erase_front(4); }, u"456789"},
      {"assign", [](wstring_c& s) { s.assign(u"new", 3); }, u"new"},
      {"zeros", [](wstring_c& s) { s.append_zeros(3); }, u"0123456789000"},
      {"replace_range", [](wstring_c& s) { s.replace_range(1, 8, u"-", 1); }, u"0-9"},
      {"make_writable", [](wstring_c& s) { s.make_writable()[0] = u'X'; }, u"X123456789"},
  };
  for (const Edit& e : edits) {
    // The first pass edits a private body, the second a shared one. In the second, other must keep
    // its text and end as the sole owner of the old body.
    for (bool shared : {false, true}) {
      wstring_c s(u"0123456789");
      wstring_c other;
      if (shared) other = s;
      e.apply(s);
      EXPECT_EQ(str(s), e.expect) << e.name << (shared ? " (shared)" : "");
      if (shared) {
        EXPECT_EQ(str(other), u"0123456789") << e.name;
        EXPECT_EQ(other.refcount(), 1) << e.name;
      }
    }
  }
  // A null string takes a fresh body for an edit.
  wstring_c n;
  n.append(u"x", 1);
  EXPECT_EQ(str(n), u"x");
}

TEST(PooledString, AssignEmptyResizeAndSubstr) {
  string_c unshared("text");
  const void* body = unshared.get_body();
  unshared.assign("");
  EXPECT_FALSE(unshared.is_null());
  // The same address shows that a private body is kept at length 0; the shared case below gives up
  // its reference and becomes null instead.
  EXPECT_EQ(unshared.get_body(), body);
  EXPECT_EQ(unshared.length(), 0);

  string_c a("text");
  string_c shared(a);
  shared.assign("");
  EXPECT_TRUE(shared.is_null());
  EXPECT_STREQ(shared.c_str(), "");
  EXPECT_EQ(a.refcount(), 1);

  string_c ten("0123456789");
  string_c copy(ten);
  copy.resize(20);
  // What the ten added units hold is not checked, just the old text before them and the terminator
  // at index 20.
  EXPECT_EQ(copy.length(), 20);
  EXPECT_EQ(std::string(copy.c_str(), 10), "0123456789");
  EXPECT_EQ(copy.c_str()[20], 0);
  copy.resize(4);
  EXPECT_EQ(str(copy), "0123");
  EXPECT_EQ(str(ten), "0123456789");

  // Growing an unshared string across several capacities keeps its text.
  string_c grow;
  std::string expect;
  for (int i = 0; i < 300; ++i) {
    grow.append(char('a' + i % 26));
    expect += char('a' + i % 26);
  }
  EXPECT_EQ(str(grow), expect);
  // The capacity rule for 300 units: 300 + 5 rounded up to a power of two is 512.
  EXPECT_EQ(grow.capacity(), 512);
  grow.append(grow.c_str(), grow.length());  // its own text, while the body moves
  EXPECT_EQ(str(grow), expect + expect);

  // The last argument is an end index, not a count: units 2, 3 and 4 are taken.
  EXPECT_EQ(str(string_c::substr(ten, 2, 5)), "234");
  EXPECT_TRUE(string_c::substr(string_c(), 0, 0).is_null());
  EXPECT_FALSE(string_c("").is_null());  // an empty source still gives a body
}

TEST(PooledString, ComparisonAndSearch) {
  const string_c s("alpha,beta");
  EXPECT_TRUE(s.equals("alpha,beta"));
  EXPECT_FALSE(s.equals("alpha"));
  EXPECT_TRUE(string_c().equals(""));
  EXPECT_TRUE(s.equals_chars(10, "alpha,beta"));
  // The five units do match, but the lengths 5 and 10 differ, so a prefix does not count as equal.
  EXPECT_FALSE(s.equals_chars(5, "alpha"));
  EXPECT_EQ(s.find_char(','), 5);
  EXPECT_EQ(s.find_char('z'), -1);
  EXPECT_EQ(string_c().find_char('a'), -1);
  EXPECT_TRUE(string_c("x") == string_c("x"));

  const wstring_c w(u"one two one two");
  struct Case {
    int from;
    const char16_t* needle;
    int expect;
  };
  // The search starts at from itself: from 5 skips the match at 4 and finds 12, and from 13 is
  // already past the last one. An empty needle matches where the search starts, hence 3.
  const Case cases[] = {{0, u"two", 4},  {5, u"two", 12}, {0, u"three", -1},
                        {13, u"two", -1}, {0, u"o", 0},    {3, u"", 3}};
  for (const Case& c : cases) {
    const int len = int(std::char_traits<char16_t>::length(c.needle));
    EXPECT_EQ(WString::find(w, c.from, c.needle, len), c.expect) << c.from;
  }
  // A null string searches like an empty one: the empty needle is found at 0, anything longer is
  // not found.
  EXPECT_EQ(WString::find(wstring_c(), 0, u"", 0), 0);
  EXPECT_EQ(WString::find(wstring_c(), 0, u"a", 1), -1);
}

TEST(PooledString, ReplaceAll) {
  struct Case {
    const char16_t *text, *find, *repl, *expect;
  };
  // Matches are taken left to right without overlap, and inserted text is not searched again: aaaa
  // becomes bb, and doubling a percent sign ends. A find longer than the text, or an empty one,
  // changes nothing.
  const Case cases[] = {
      {u"a%b%", u"%", u"%%", u"a%%b%%"},
      {u"path/to/file", u"/", u"\\", u"path\\to\\file"},
      {u"xx", u"xxx", u"y", u"xx"},
      {u"aaaa", u"aa", u"b", u"bb"},
      {u"same", u"", u"z", u"same"},
  };
  for (const Case& c : cases) {
    wstring_c s(c.text);
    WString::replaceAll(s, wstring_c(c.find), wstring_c(c.repl));
    EXPECT_EQ(str(s), c.expect);
  }
  // The string being edited is also the pattern, so the pattern must survive the edit. The
  // inserted abab holds two more matches, which stay as they are.
  wstring_c self(u"ab");
  WString::replaceAll(self, self, wstring_c(u"abab"));
  EXPECT_EQ(str(self), u"abab");
  wstring_c empty;
  WString::replaceAll(empty, wstring_c(u"a"), wstring_c(u"b"));
  EXPECT_TRUE(empty.is_null());
}

TEST(PooledString, FromDouble) {
  struct Case {
    double x;
    const char* expect;
  };
  // Eight decimals are kept, with trailing zeros and a bare point dropped: 0.000000001 becomes 0,
  // while 0.000000005 rounds up to 0.00000001. Large values are written out in full, without an
  // exponent.
  const Case cases[] = {
      {2.5, "2.5"},          {3.0, "3"},          {0.001234, "0.001234"}, {-7.125, "-7.125"},
      {1.0, "1"},            {-0.5, "-0.5"},      {0.000000001, "0"},     {0.0, "0"},
      {0.000000005, "0.00000001"}, {123456789.123456789, "123456789.12345679"},
      {1e20, "100000000000000000000"},
  };
  for (const Case& c : cases) {
    string_c s("v=");
    s.append_double(c.x);
    EXPECT_EQ(str(s), std::string("v=") + c.expect) << c.x;
    wstring_c w;
    w.append_double(c.x);
    EXPECT_EQ(std::string(w.view().begin(), w.view().end()), c.expect);
  }
}

TEST(PooledString, Split) {
  struct Case {
    const char* text;
    std::vector<std::string> expect;
  };
  // Separators divide the text into one piece more than their number, empty pieces included, so a
  // lone comma gives two. Empty text is the exception and gives none.
  const Case cases[] = {
      {"a,,b", {"a", "", "b"}},
      {"", {}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {"single", {"single"}},
  };
  for (const Case& c : cases) {
    const auto arr = string_c::split(string_c(c.text), ',');
    EXPECT_EQ(pieces(arr), c.expect) << c.text;
    EXPECT_GE(arr.capacity(), 8u);
  }
  EXPECT_EQ(string_c::split(string_c(), ',').count(), 0u);
  EXPECT_EQ(pieces(wstring_c::split_path(wstring_c(u"c:\\games\\data"))),
            (std::vector<std::u16string>{u"c:", u"games", u"data"}));
}

TEST(PooledString, SplitArgs) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> expect;
  };
  // A quote opens a quoted piece just at the start of a piece; inside a word, as in mid"dle", it
  // is plain text. The closing quote ends the piece even with no blank after it, so "q"rest gives
  // two. Runs of blanks give no empty pieces, but a pair of quotes does.
  const Case cases[] = {
      {u"game.exe \"C:\\Program Files\\Game\\data\" -user bob",
       {u"game.exe", u"C:\\Program Files\\Game\\data", u"-user", u"bob"}},
      {u"  a   b  ", {u"a", u"b"}},
      {u"", {}},
      {u"\"unterminated piece", {u"unterminated piece"}},
      {u"\"q\"rest", {u"q", u"rest"}},
      {u"mid\"dle\" x", {u"mid\"dle\"", u"x"}},
      {u"\"\"", {u""}},
  };
  for (const Case& c : cases) EXPECT_EQ(pieces(wstring_c::split_args(wstring_c(c.text))), c.expect);
}

TEST(PooledString, StringArraysShareAndReleaseBodies) {
  const string_c a("first"), b("second"), c("third");
  {
    servlib::string_array_c arr;
    arr.push(a);
    arr.push(b);
    arr.push(c);
    EXPECT_EQ(a.refcount(), 2);
    arr.erase(0);
    EXPECT_EQ(a.refcount(), 1);
    EXPECT_EQ(pieces(arr), (std::vector<std::string>{"second", "third"}));
    arr.clear();
    EXPECT_EQ(arr.count(), 0u);
    EXPECT_EQ(b.refcount(), 1);
    for (int i = 0; i < 20; ++i) arr.push(c);
    EXPECT_EQ(c.refcount(), 21);
    // The move hands over the 20 references without adding any. Both arrays end with this block,
    // so a reference released by both would spoil the final count of 1.
    servlib::string_array_c moved(std::move(arr));
    EXPECT_EQ(moved.count(), 20u);
  }
  EXPECT_EQ(c.refcount(), 1);  // destroying the array released every copy
}

TEST(PooledString, Conversions) {
  const TString<char> t("from a TString");
  EXPECT_EQ(str(string_c::from_tstring(t)), "from a TString");

  const char16_t cyr[] = {0x041F, 0x0440, u'!', 0x20AC, 0x4E00, 0};  // П р ! € (CJK: none)
  // Narrow text is Windows-1251 here: 0x041F becomes 0xCF, 0x0440 becomes 0xF0 and the euro sign
  // 0x88. A character the code page lacks becomes a question mark.
  const string_c n = string_c::from_wide(cyr);
  EXPECT_EQ(str(n), "\xCF\xF0!\x88?");
  const wstring_c back = string_c("\xCF\xF0!").toWide();
  EXPECT_EQ(str(back), (std::u16string{0x041F, 0x0440, u'!'}));
}

}  // namespace
