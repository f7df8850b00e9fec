#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "assert_recorder.h"
#include "text_helpers.h"
#include "refl/DamagedInput.h"
#include "refl/MathSerialize.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "zoo.h"

namespace {

using refl::Archive;
using refl::SharedPtr;
using zoo::Point;

struct Names {
  std::string first = "a rather long first value that fills the line";
  std::string second = "and a second one that certainly passes eighty";
  void serialize(Archive& ar) {
    ar(first, "first", nullptr);
    ar(second, "second", nullptr);
  }
};

struct Outer {
  Names names;
  void serialize(Archive& ar) { ar(names, "inner", nullptr); }
};

struct Zoo {
  Point size{1, 2};
  std::vector<int> list{1, 2, 3};
  std::vector<Point> points{{1, 2}, {3, 4}};
  std::string text = "a\tb\rc\"d\xE9\\";
  std::u16string wide = u"\u00e9";
  float two = 2.0f;
  float negZero = -0.0f;
  double half = 0.015625;
  zoo::Format format = zoo::Format::PNG;
  int channels = zoo::GLOBAL | zoo::GUILD | zoo::PARTY;
  SharedPtr<zoo::Shape> shape;
  SharedPtr<zoo::Shape> none;
  Outer outer;
  Color4f colour{1, 0.5f, 0, 1};
  bool flag = true;

  Zoo() {
    auto* c = new zoo::Circle;
    c->id = 7;
    c->radius = 1.5f;
    shape = c;
  }

  void serialize(Archive& ar) {
    ar(size, "size", "Size");
    ar(list, "list", "List");
    ar(points, "points", nullptr);
    ar(text, "text", nullptr);
    ar(wide, "wide", nullptr);
    if (ar.openBlock("numbers", "Numbers")) {
      ar(two, "two", nullptr);
      ar(negZero, "negZero", nullptr);
      ar(half, "half", nullptr);
      ar.closeBlock();
    }
    ar(format, "format", nullptr);
    refl::enumDescription<zoo::Channel>().serializeBitVector(ar, channels, "channels", nullptr);
    ar(shape, "shape", nullptr);
    ar(none, "none", nullptr);
    ar(outer, "outer", nullptr);
    ar(colour, "colour", nullptr);
    ar(flag, "flag", nullptr);
  }
};

const char kZooText[] =
    "size = { x = 1 y = 2 }\r\n"
    "list = [ 1 2 3 ]\r\n"
    "points = [ { x = 1 y = 2 } { x = 3 y = 4 } ]\r\n"
    "text = \"a\\tb\\x0Dc\\\"d\xE9\\\\\"\r\n"
    "wide = \"\xC3\xA9\"\r\n"
    "two = 2.\r\n"
    "negZero = -0\r\n"
    "half = 0.01563\r\n"
    "format = \"PNG\"\r\n"
    "channels = \"GLOBAL|GUILD|PARTY\"\r\n"
    "shape = { \"Circle\" { id = 7 r = 1.5 } }\r\n"
    "none = { }\r\n"
    "outer = {\r\n"
    "\tinner = {\r\n"
    "\t\tfirst = \"a rather long first value that fills the line\"\r\n"
    "\t\tsecond = \"and a second one that certainly passes eighty\"\r\n"
    "\t}\r\n"
    "}\r\n"
    "colour = { 1. 0.5 0 1. }\r\n"
    "flag = true\r\n";

class TextArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    zoo::registerShapes();
    zoo::registerEnums();
  }
};

TEST_F(TextArchive, ZooWritesTheGoldenText) {
  Zoo z;
  EXPECT_EQ(writeText(z), kZooText);
}

TEST_F(TextArchive, ZooReadsBackFromTheGoldenText) {
  Zoo in;
  in.size = {};
  in.list.clear();
  in.points.assign(5, Point{9, 9});
  in.text.clear();
  in.wide.clear();
  in.two = in.negZero = 7;
  in.half = 0;
  in.format = zoo::Format::BMP;
  in.channels = 0;
  in.shape = nullptr;
  in.none = new zoo::Square;
  in.outer.names.first.clear();
  in.outer.names.second.clear();
  in.colour = {};
  in.flag = false;
  readText(kZooText, in);

  Zoo expected;
  EXPECT_EQ(in.size, expected.size);
  EXPECT_EQ(in.list, expected.list);
  EXPECT_EQ(in.points, expected.points);
  EXPECT_EQ(in.text, expected.text);
  EXPECT_EQ(in.wide, expected.wide);
  EXPECT_EQ(in.two, 2.0f);
  EXPECT_TRUE(in.negZero == 0.0f && std::signbit(in.negZero));
  EXPECT_EQ(in.half, 0.01563);
  EXPECT_EQ(in.format, zoo::Format::PNG);
  EXPECT_EQ(in.channels, 25);
  auto* circle = dynamic_cast<zoo::Circle*>(in.shape.get());
  ASSERT_NE(circle, nullptr);
  EXPECT_EQ(circle->id, 7);
  EXPECT_EQ(circle->radius, 1.5f);
  EXPECT_EQ(in.none.get(), nullptr);  // an empty structure releases the held object
  EXPECT_EQ(in.outer.names.first, expected.outer.names.first);
  EXPECT_EQ(in.outer.names.second, expected.outer.names.second);
  EXPECT_EQ(in.colour, expected.colour);
  EXPECT_TRUE(in.flag);
}

struct Empty {
  void serialize(Archive&) {}
};
struct OneEmpty {
  Empty a;
  void serialize(Archive& ar) { ar(a, "a", nullptr); }
};

TEST_F(TextArchive, FoldingThreshold) {
  // "a = { }" measures 8: three bytes of text and five of line prefix.
  struct Case {
    int width;
    const char* text;
  };
  const Case cases[] = {
      {0, "a = {\r\n}\r\n"},
      {8, "a = {\r\n}\r\n"},
      {9, "a = { }\r\n"},
      {80, "a = { }\r\n"},
  };
  for (const Case& c : cases) {
    OneEmpty o;
    EXPECT_EQ(writeText(o, c.width), c.text) << c.width;
  }
}

TEST_F(TextArchive, SaveWritesOnceAndReadsBackFromFile) {
  AssertRecorder rec;
  Zoo z;
  refl::TextOArchive out(80);
  z.serialize(out);
  ASSERT_TRUE(out.save("zoo.txt"));
  EXPECT_FALSE(out.save("zoo.txt"));
  EXPECT_EQ(rec.conditions(), std::vector<std::string>{"0 && \"stack_.size() == 1\""});
  std::ifstream f("zoo.txt", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), kZooText);

  refl::TextIArchive in;
  EXPECT_FALSE(in.load("missing.txt"));
  ASSERT_TRUE(in.load("zoo.txt"));
  Zoo back;
  back.list.clear();
  back.serialize(in);
  EXPECT_EQ(back.list, z.list);
}

struct FiveFound {
  int a = 7, b = 7, c = 7, d = 7, e = 7;
  bool found[5] = {};
  void serialize(Archive& ar) {
    found[0] = ar(a, "a", nullptr);
    found[1] = ar(b, "b", nullptr);
    found[2] = ar(c, "c", nullptr);
    found[3] = ar(d, "d", nullptr);
    found[4] = ar(e, "e", nullptr);
  }
};

struct Nested {
  FiveFound inner;
  int after = 7;
  void serialize(Archive& ar) {
    ar(inner, "inner", nullptr);
    ar(after, "after", nullptr);
  }
};

TEST_F(TextArchive, FieldLookup) {
  struct Case {
    std::string text;
    int a, b, c, d, e;
    bool foundC;
  };
  const Case cases[] = {
      {"b = 2\r\na = 1\r\n", 1, 2, 7, 7, 7, false},                     // wraps once
      {"e = 5 d = 4 c = 3 b = 2 a = 1", 1, 2, 3, 4, 5, true},           // fully reversed
      {"a = 1 b = 2 d = 4 e = 5 z = 9", 1, 2, 7, 4, 5, false},          // c absent
      {"# head\r\na = 1 # tail\r\n#\r\n## more\r\nc = 3", 1, 7, 3, 7, 7, true},
      {"A = 1 a = 2 Windowsize = 3", 2, 7, 7, 7, 7, false},             // exact case
      {"# only a comment", 7, 7, 7, 7, 7, false},
      {"x = { a = 9 } a = 1 y = [ 1 2 ] b = 2", 1, 2, 7, 7, 7, false},  // nested skipped
      {std::string("a = 1\0b = 2", 11), 1, 7, 7, 7, 7, false},          // zero ends text
  };
  for (const Case& c : cases) {
    FiveFound f;
    readText(c.text, f);
    EXPECT_EQ(f.a, c.a) << c.text;
    EXPECT_EQ(f.b, c.b) << c.text;
    EXPECT_EQ(f.c, c.c) << c.text;
    EXPECT_EQ(f.d, c.d) << c.text;
    EXPECT_EQ(f.e, c.e) << c.text;
    EXPECT_EQ(f.found[2], c.foundC) << c.text;
  }
  refl::TextIArchive empty;
  EXPECT_FALSE(empty.open(0, "", false));
}

TEST_F(TextArchive, AbsentFieldInABlockLeavesTheNextFound) {
  Nested n;
  readText("inner = { a = 1 b = 2 d = 4 e = 5 f = 6 } after = 3", n);
  EXPECT_EQ(n.inner.c, 7);
  EXPECT_FALSE(n.inner.found[2]);
  EXPECT_EQ(n.inner.d, 4);
  EXPECT_EQ(n.inner.e, 5);
  EXPECT_EQ(n.after, 3);
}

struct Scalars {
  bool flag = false;
  int i = 0;
  unsigned u = 0;
  short s = 0;
  char ch = 0;
  unsigned char uc = 0;
  long long ll = 0;
  unsigned long long ull = 0;
  float f = 0;
  double d = 0;
  void serialize(Archive& ar) {
    ar(flag, "flag", nullptr);
    ar(i, "i", nullptr);
    ar(u, "u", nullptr);
    ar(s, "s", nullptr);
    ar(ch, "ch", nullptr);
    ar(uc, "uc", nullptr);
    ar(ll, "ll", nullptr);
    ar(ull, "ull", nullptr);
    ar(f, "f", nullptr);
    ar(d, "d", nullptr);
  }
};

TEST_F(TextArchive, BoolsReadOnlyTheThreeSpellingsOfTrue) {
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"True", true}, {"TRUE", true}, {"yes", false},
      {"1", false},   {"on", false},  {"tRUE", false}, {"false", false},
  };
  for (const auto& [token, expected] : cases) {
    Scalars s;
    s.flag = !expected;
    readText(std::string("flag = ") + token, s);
    EXPECT_EQ(s.flag, expected) << token;
  }
}

TEST_F(TextArchive, NumberConversions) {
  Scalars s;
  readText(
      "i = 12abc u = -3 s = 70000 ch = 255 uc = -1 ll = -9000000000 "
      "ull = 18446744073709551615 f = 1e3 d = -12.5e-3",
      s);
  EXPECT_EQ(s.i, 12);
  EXPECT_EQ(s.u, 4294967293u);
  EXPECT_EQ(s.s, short(70000 - 65536));
  EXPECT_EQ(s.ch, char(-1));
  EXPECT_EQ(s.uc, 255);
  EXPECT_EQ(s.ll, -9000000000LL);
  EXPECT_EQ(s.ull, 18446744073709551615ULL);
  EXPECT_EQ(s.f, 1000.0f);
  EXPECT_EQ(s.d, -12.5e-3);

  Scalars clamp;
  readText("i = 99999999999 u = 99999999999 s = x", clamp);
  EXPECT_EQ(clamp.i, 2147483647);  // a 32-bit strtol clamps
  EXPECT_EQ(clamp.u, 4294967295u);
  EXPECT_EQ(clamp.s, 0);
}

// A float or double entry that is not a number reads as missing: the field keeps the
// value it had (the writer refuses such a value, so a kept one would fail every later
// write of the file), and the entries around it still read.
TEST_F(TextArchive, ANumberThatIsNotANumberReadsAsMissing) {
  for (const char* token : {"-nan", "nan", "NaN", "-NAN"}) {
    SCOPED_TRACE(token);
    Scalars s;
    s.f = 2.5f;
    s.d = -7.25;
    readText(std::string("i = 3 f = ") + token + " d = " + token + " ll = 4", s);
    EXPECT_EQ(s.f, 2.5f);
    EXPECT_EQ(s.d, -7.25);
    EXPECT_EQ(s.i, 3);
    EXPECT_EQ(s.ll, 4);
  }
  // A vector keeps the part that is a number.
  Tvec<float, 2> v{0.25f, 0.75f};
  struct Holder {
    Tvec<float, 2>* v;
    void serialize(Archive& ar) { ar(*v, "v", nullptr); }
  } holder{&v};
  readText("v = { -nan 0.5 }", holder);
  EXPECT_EQ(v, (Tvec<float, 2>{0.25f, 0.5f}));
}

TEST_F(TextArchive, DoublesOfEveryMagnitudeRoundTrip) {
  // The fixed form has no exponent: the largest doubles are tokens of over 300 digits.
  const double values[] = {1e300, -1e300, std::numeric_limits<double>::max(), 1e254, 123456.5,
                           std::numeric_limits<double>::infinity()};
  for (double v : values) {
    Scalars out;
    out.d = v;
    std::string text = writeText(out);
    Scalars back;
    readText(text, back);
    EXPECT_EQ(back.d, v) << text;
  }
}

// A number token reads as strtod reads the same token, to the bit: short decimals,
// long ones, exponents, hexadecimal forms, words, values past a double's range and below
// its smallest, and prefixes strtod stops inside; then many random doubles in the
// writer's form and in the shortest exact form, and random long integers and decimals.
TEST_F(TextArchive, DoublesReadAsStrtodReadsTheirToken) {
  auto check = [](const std::string& token) {
    Scalars s;
    readText("d = " + token + "\r\n", s);
    const double want = std::strtod(token.c_str(), nullptr);
    std::uint64_t got = 0, expected = 0;
    std::memcpy(&got, &s.d, 8);
    std::memcpy(&expected, &want, 8);
    if (std::isnan(want)) {
      EXPECT_EQ(got, 0u) << token << ": not a number, read as missing";
    } else {
      EXPECT_EQ(got, expected) << token << " read " << s.d << ", strtod " << want;
    }
  };
  for (const char* token :
       {"0", "-0", "0.", "-0.0", "5.", "12.5", "-12.5", "0.1", "0.30000000000000004", "123456789012345",
        "1234567890123456", "12345678901234567890", "999999999999999.9", "0.000000000000001",
        "000000000000000000001.5", "9007199254740993", "9007199254740993.0", "4.9e-324", "2e-324", "1e-400",
        "2.2250738585072011e-308", "1.7976931348623157e308", "1.8e308", "1e999", "-1e999", "1e", "1e-",
        "1.2.3", "1-2", "12abc", "0x1p3", "0x10", "-0x1.8", "0X1A", "inf", "-inf", "infinity", "nan",
        "-nan", "-", ".5", "-.5", ".", "e5", "1e22", "1e23", "123.456e-7", "7.00000000000000000001"})
    check(token);
  check(std::string(320, '9') + ".5");
  check("0." + std::string(400, '0') + "1");

  std::mt19937_64 gen(19);
  for (int i = 0; i < 20000; ++i) {
    const double v = randomDouble(gen, i, -20, 80);
    char buf[400];
    check(std::string(buf, std::size_t(refl::renderDouble(buf, v, int(gen() % 10)))));
    std::snprintf(buf, sizeof buf, "%.17g", v);
    if (!std::strchr(buf, '+')) check(buf);  // "e+" would end the token at the '+'
    check(std::to_string(gen() % 100000000000000000ull) + "." + std::to_string(gen() % 1000000));
  }
}

struct Text1 {
  std::string s = "unchanged";
  bool found = false;
  void serialize(Archive& ar) { found = ar(s, "s", nullptr); }
};

TEST_F(TextArchive, Strings) {
  struct Case {
    std::string text;
    bool found;
    std::string value;
  };
  const Case cases[] = {
      {"s = \"\\n\\x41\\\\\\\"\"", true, "\nA\\\""},  // escapes in a row
      {"s = \"#not a comment\"", true, "#not a comment"},
      {"s = \"\\r\\X41\\q\"", true, "rX41q"},
      {"s = \"\\x4\"", true, "x4"},
      {"s = \"a\\0b\"", true, std::string("a\0b", 3)},
      {"s = \"ab\\", false, "unchanged"},  // ends inside the string after a backslash
      {"s = \"ab", false, "unchanged"},
      {"s = 12", false, "unchanged"},
      {"s = \"a\\\"", true, "a"},
  };
  for (const Case& c : cases) {
    Text1 t;
    readText(c.text, t);
    EXPECT_EQ(t.found, c.found) << c.text;
    EXPECT_EQ(t.s, c.value) << c.text;
  }
}

struct Lists {
  std::vector<int> v;
  int fixed[2] = {0, 0};
  bool ok = false;
  void serialize(Archive& ar) {
    ok = ar(v, "v", nullptr);
    ar(fixed, "v", nullptr);
  }
};

TEST_F(TextArchive, ContainersTakeTheCountRead) {
  struct Case {
    std::vector<int> before;
    std::vector<int> after;
  };
  const Case cases[] = {
      {{9, 9, 9, 9, 9}, {1, 2, 3}},
      {{9}, {1, 2, 3}},
      {{}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    Lists l;
    l.v = c.before;
    readText("v = [ 1 2 3 ]", l);
    EXPECT_TRUE(l.ok);
    EXPECT_EQ(l.v, c.after);
    EXPECT_EQ(l.fixed[0], 1);
    EXPECT_EQ(l.fixed[1], 2);
  }
  Lists empty;
  empty.v = {4, 5};
  readText("v = [ ]", empty);
  EXPECT_TRUE(empty.v.empty());
}

TEST_F(TextArchive, ExistingElementsAreUpdatedInPlace) {
  struct Holder {
    std::vector<Point> p{{5, 6}, {7, 8}};
    void serialize(Archive& ar) { ar(p, "p", nullptr); }
  } h;
  readText("p = [ { x = 1 } { y = 2 } { x = 3 } ]", h);
  ASSERT_EQ(h.p.size(), 3u);
  EXPECT_EQ(h.p[0], (Point{1, 6}));
  EXPECT_EQ(h.p[1], (Point{7, 2}));
  EXPECT_EQ(h.p[2], (Point{3, 0}));
}

TEST_F(TextArchive, DamagedTextsEndWithAReport) {
  struct Case {
    const char* text;
    const char* report;  // the first report
  };
  const Case cases[] = {
      {"inner = {", "0"},
      {"inner = { a = 1 \r\n\t ", "0"},
      {"inner = { a = { b = 1 ", "0"},
      {"inner = { a = 1 } after = [ 1 2", nullptr},
      {"a 5", "0"},
  };
  for (const Case& c : cases) {
    AssertRecorder rec;
    Nested n;
    readText(c.text, n);  // must return
    if (c.report) {
      ASSERT_FALSE(rec.reports.empty()) << c.text;
      EXPECT_EQ(rec.reports[0].condition, c.report) << c.text;
    }
  }

  AssertRecorder rec;
  Nested n;
  readText("inner = {", n);
  EXPECT_EQ(n.inner.a, 7);
  ASSERT_FALSE(rec.reports.empty());
  EXPECT_EQ(rec.reports[0].extra, ": 1 line: End of file while no matching bracket found");

  AssertRecorder rec2;
  FiveFound f;
  readText("b = 1\r\na 5", f);
  EXPECT_EQ(f.a, 5);  // the missing "=" is reported and the value still read
  ASSERT_FALSE(rec2.reports.empty());
  EXPECT_EQ(rec2.reports[0].extra, "Error parsing file, expected '=' at line 2:\n5");
  EXPECT_EQ(rec2.reports[0].function, "refl::TextIArchive::expect");

  AssertRecorder rec3;
  Lists l;
  readText("v = [ 1 } ]", l);
  EXPECT_FALSE(l.ok);
  ASSERT_FALSE(rec3.reports.empty());
  EXPECT_EQ(rec3.reports[0].condition, "0 && \"Syntax error: closing container with '}'\"");

  AssertRecorder rec4;
  Lists m;
  readText("v = [ 1 2", m);
  EXPECT_FALSE(m.ok);
  ASSERT_FALSE(rec4.reports.empty());
  EXPECT_EQ(rec4.reports[0].condition, "0 && \"Reached end of file while reading container!\"");
}

TEST_F(TextArchive, NamedFieldsInsideAContainerDoNotLoopForever) {
  // The unnamed search for the second element wraps back to the first; the element is
  // skipped instead of being read again and again.
  Lists l;
  readText("v = [ 1 a = 2 3 ]", l);
  EXPECT_TRUE(l.ok);
  EXPECT_LE(l.v.size(), 4u);
  ASSERT_FALSE(l.v.empty());
  EXPECT_EQ(l.v[0], 1);
}

TEST_F(TextArchive, PolymorphicPointers) {
  struct Holder {
    SharedPtr<zoo::Shape> p;
    void serialize(Archive& ar) { ar(p, "p", nullptr); }
  };
  Holder h;
  auto* original = new zoo::Circle;
  h.p = original;
  readText("p = { \"Circle\" { id = 3 r = 2. } }", h);
  EXPECT_EQ(h.p.get(), original);  // the same class keeps its object
  EXPECT_EQ(original->radius, 2.0f);
  EXPECT_EQ(original->id, 3);

  readText("p = { \"Square\" { side = 4 } }", h);
  auto* square = dynamic_cast<zoo::Square*>(h.p.get());
  ASSERT_NE(square, nullptr);
  EXPECT_EQ(square->side, 4);

  readText("p = { \"Pentagon\" { side = 4 } }", h);
  EXPECT_EQ(h.p.get(), nullptr);

  // An unregistered class is written under its C++ name and cannot be read back.
  AssertRecorder rec;
  Holder unregistered;
  unregistered.p = new zoo::Hexagon;
  std::string text = writeText(unregistered);
  EXPECT_EQ(text, "p = { \"zoo::Hexagon\" { id = 0 } }\r\n");
}

TEST_F(TextArchive, RandomRecordsRoundTrip) {
  struct Item {
    int n = 0;
    double d = 0;
    std::string s;
    std::vector<Point> pts;
    void serialize(Archive& ar) {
      ar(n, "n", nullptr);
      ar(d, "d", nullptr);
      ar(s, "s", nullptr);
      ar(pts, "pts", nullptr);
    }
  };
  struct Root {
    std::vector<Item> items;
    float f = 0;
    unsigned long long big = 0;
    zoo::Format fmt = zoo::Format::BMP;
    void serialize(Archive& ar) {
      ar(f, "f", nullptr);
      ar(items, "items", nullptr);
      ar(big, "big", nullptr);
      ar(fmt, "fmt", nullptr);
    }
  };
  std::mt19937 rng(12345);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 50; ++round) {
    Root r;
    r.f = float(rnd(-100000, 100000)) / 32.0f;
    r.big = (std::uint64_t(rng()) << 32) | rng();
    r.fmt = zoo::Format(rnd(0, 2));
    r.items.resize(std::size_t(rnd(0, 6)));
    for (Item& it : r.items) {
      it.n = int(rng());
      it.d = double(rnd(-1000000, 1000000)) / 32.0;
      it.s.resize(std::size_t(rnd(0, 20)));
      for (char& c : it.s) c = char(rnd(0, 255));
      it.pts.resize(std::size_t(rnd(0, 4)));
      for (Point& p : it.pts) p = {rnd(-50, 50), rnd(-50, 50)};
    }
    std::string text = writeText(r, rnd(0, 1) ? 80 : 0);
    Root back;
    readText(text, back);
    EXPECT_EQ(back.f, r.f);
    EXPECT_EQ(back.big, r.big);
    EXPECT_EQ(back.fmt, r.fmt);
    ASSERT_EQ(back.items.size(), r.items.size()) << text;
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      EXPECT_EQ(back.items[i].n, r.items[i].n);
      EXPECT_EQ(back.items[i].d, r.items[i].d);
      EXPECT_EQ(back.items[i].s, r.items[i].s);
      EXPECT_EQ(back.items[i].pts, r.items[i].pts);
    }
  }
}

}  // namespace

namespace {

// Keys read in a given order from a text holding them in another: numbers, strings and a
// nested block per key by its number.
struct Keyed {
  std::vector<int> order;  // the keys in reading order
  std::vector<int> ints;
  std::vector<std::string> strings;
  std::vector<Point> points;
  explicit Keyed(int n) : ints(std::size_t(n), -1), strings(std::size_t(n)), points(std::size_t(n), Point{-1, -1}) {
    for (int i = 0; i < n; ++i) order.push_back(i);
  }
  void serialize(Archive& ar) {
    for (int i : order) {
      const std::string name = "key" + std::to_string(i);
      switch (i % 3) {
        case 0: ar(ints[std::size_t(i)], name.c_str(), nullptr); break;
        case 1: ar(strings[std::size_t(i)], name.c_str(), nullptr); break;
        default: ar(points[std::size_t(i)], name.c_str(), nullptr); break;
      }
    }
  }
};

// A file's keys read in any order give what reading them in file order gives, with keys
// missing from the text and keys the text holds that nobody reads.
TEST_F(TextArchive, KeysReadInAnyOrderGiveTheValuesOfTheFileOrder) {
  std::mt19937 gen(7);
  for (int n : {1, 2, 3, 10, 100, 1000, 3000}) {
    Keyed written(n);
    for (int i = 0; i < n; ++i) {
      written.ints[std::size_t(i)] = i * 7 - 50;
      written.strings[std::size_t(i)] = "s" + std::to_string(i);
      written.points[std::size_t(i)] = Point{i, -i};
    }
    std::shuffle(written.order.begin(), written.order.end(), gen);
    if (n > 2) written.order.pop_back();  // a key the text lacks
    const std::string text = writeText(written) + " extra = 5";

    Keyed inOrder(n);
    inOrder.order = written.order;
    readText(text, inOrder);
    for (int pass = 0; pass < 3; ++pass) {
      Keyed other(n);
      if (pass == 1) std::reverse(other.order.begin(), other.order.end());
      if (pass == 2) std::shuffle(other.order.begin(), other.order.end(), gen);
      readText(text, other);
      EXPECT_EQ(other.ints, inOrder.ints) << n << " keys, pass " << pass;
      EXPECT_EQ(other.strings, inOrder.strings) << n << " keys, pass " << pass;
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(other.points[std::size_t(i)].x, inOrder.points[std::size_t(i)].x) << n << " keys, key " << i;
        EXPECT_EQ(other.points[std::size_t(i)].y, inOrder.points[std::size_t(i)].y) << n << " keys, key " << i;
      }
    }
  }
}

// Ints read by name in the order given; -1 where a name is not found.
struct Reads {
  std::vector<std::string> names;
  std::vector<int> values;
  void serialize(Archive& ar) {
    values.assign(names.size(), -1);
    for (std::size_t i = 0; i < names.size(); ++i) ar(values[i], names[i].c_str(), nullptr);
  }
};

// A name written twice: the search finds the first one after the field read last, and
// wraps to the block's start when there is none after it.
TEST_F(TextArchive, RepeatedNamesAreFoundFromWhereTheReadingStands) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    std::vector<int> values;
  };
  const Case cases[] = {
      {"a = 1 b = 2 a = 3 c = 4", {"b", "a"}, {2, 3}},
      {"a = 1 b = 2 a = 3 c = 4", {"c", "a"}, {4, 1}},
      {"a = 1 b = 2 a = 3 c = 4", {"a", "a", "a"}, {1, 3, 1}},
      {"a = 1 b = { a = 9 } a = 3 c = 5", {"c", "a", "z", "a"}, {5, 1, -1, 3}},
      {"x = [ 1 2 ] a = 1 y = { } a = 2", {"a", "a", "a"}, {1, 2, 1}},
      // Read backwards: the entry before the one found last is taken only when its name is
      // the only one of its kind.
      {"a = 1 b = 2 c = 3 a = 4", {"c", "b", "a"}, {3, 2, 4}},
      {"a = 1 b = 2 c = 3 d = 4", {"d", "c", "b", "a"}, {4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    Reads r;
    r.names = c.names;
    readText(c.text, r);
    EXPECT_EQ(r.values, c.values) << c.text;
  }
}

// Names whose "=" stands apart from them (spaces, line breaks, a comment of any length
// between) and names that begin alike, read in an order that makes the reader look them up:
// each gives its own value.
TEST_F(TextArchive, LookedUpNamesFindTheirEqualsWhereverItStands) {
  // What stands between a name and its "=".
  const std::vector<std::string> gaps = {"",
                                         " ",
                                         "\t\t",
                                         "\n\n  ",
                                         " #" + std::string(250, 'c') + "\n",
                                         " #" + std::string(251, 'c') + "\n",
                                         " #" + std::string(252, 'c') + "\n",
                                         " #" + std::string(253, 'c') + "\n",
                                         " #" + std::string(1000, 'c') + "\n"};
  std::string text;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    for (const std::string& stem : {std::string("k"), std::string("k1"), std::string("k10x")}) {
      names.push_back(stem + std::to_string(i));
      text += names.back() + gaps[i] + "= " + std::to_string(names.size()) + "\n";
    }
  }
  std::mt19937 gen(3);
  for (int pass = 0; pass < 4; ++pass) {
    Reads r;
    r.names = names;
    if (pass == 1) std::reverse(r.names.begin(), r.names.end());
    if (pass >= 2) std::shuffle(r.names.begin(), r.names.end(), gen);
    r.names.push_back("k");  // absent: a prefix of every name
    readText(text, r);
    for (std::size_t i = 0; i + 1 < r.names.size(); ++i) {
      const auto at = std::find(names.begin(), names.end(), r.names[i]);
      EXPECT_EQ(r.values[i], int(at - names.begin()) + 1) << r.names[i] << ", pass " << pass;
    }
    EXPECT_EQ(r.values.back(), -1) << "pass " << pass;
  }
}

// Names of every length a look-up hashes differently (short, within one word, within two,
// longer), each differing from the next in one character at every position, read out of
// file order: each gives its own value, and a name one character away from them all is
// absent.
TEST_F(TextArchive, NamesAlikeButForOneCharacterAreFoundApart) {
  std::vector<std::string> names;
  for (std::size_t length : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 31u, 32u, 33u, 47u, 300u}) {
    const std::string stem = "n" + std::string(length - 1, 'a');
    names.push_back(stem);
    for (std::size_t at = 1; at < length; at += length > 40 ? 37 : 1) {
      std::string other = stem;
      other[at] = 'b';
      names.push_back(other);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) text += names[i] + " = " + std::to_string(i) + "\n";
  std::mt19937 gen(5);
  for (int pass = 0; pass < 3; ++pass) {
    Reads r;
    r.names = names;
    if (pass == 1) std::reverse(r.names.begin(), r.names.end());
    if (pass == 2) std::shuffle(r.names.begin(), r.names.end(), gen);
    for (std::size_t length : {2u, 9u, 17u, 33u}) r.names.push_back("n" + std::string(length - 1, 'a') + "c");
    readText(text, r);
    for (std::size_t i = 0; i < r.names.size(); ++i) {
      const auto at = std::find(names.begin(), names.end(), r.names[i]);
      EXPECT_EQ(r.values[i], at == names.end() ? -1 : int(at - names.begin())) << r.names[i].size() << " bytes, pass " << pass;
    }
  }
}

// The index a block's first missed search builds reads the block from maps of 64
// characters; its entries, closing bracket and refusals must be those of the
// token-at-a-time walk for any text: comments, escapes, brackets, strings holding '#'
// and quotes, line ends, far "=" signs, damaged texts, texts cut anywhere and without a
// terminator, and tokens across every 64-character boundary.
TEST_F(TextArchive, IndexBuiltFromCharacterMapsMatchesTheTokenWalk) {
  Zoo zoo;
  refl::TextOArchive out(80);
  zoo.serialize(out);
  const std::string texts[] = {
      "a = 1\nb = \"two\"\nc = -3.5e+2\n",
      "# head\na = 1 # after\n#x\nb#c\n= 2\nc = # between\n 3\n#",
      "s = \"a\\\"b\" t = \"\\x41\\x\"\nu = \"\\\\\" w = \"#\\t\" v = \"end\\",
      "p = { x = 1 y = [ 1 2 { z = 3 } ] }\nq = [ ]\nr = {}\nlast = 4",
      "s = \"# no comment\" t = \"a'b\" u = \"\" v = \"\"\"\"\n",
      "a = 1\r\n\tb = 2\r\n\t\tc = { d = 3 }\r\n\r\n",
      "a = \"no end",
      "a 5\nb = 1",
      "a = { b = 1",
      "a = 1 } b = 2",
      "true = 1\nTrue = 2\nfalse = 3\nFALSE4 = 4\nx = true\n",
      std::string(70, 'n') + " = 1\n" + std::string(300, 'm') + " = \"" + std::string(200, 'v') + "\"\n" + "w = " +
          std::string(150, '9') + "\n",
      "a = \xE9t\xE9\nb\x01 = 2\n\x7F = 3\n\"\xFF\" = 4",
      "a\n\n   = 1\nb # c\n = 2\nc\t=\t3",
      "a = 1\nb = 2\na = 3\nb = { a = 4 }\n",
      "a = 1 2 3\n= 4\n\"str\" = 5\n[ 6 ] = 7\n",
      std::string("a = 1\0b = 2", 11),
      "   \n\t # only a comment",
      "a =" + std::string(100, ' ') + "1\n" + std::string(130, '\n') + "b = \"" + std::string(70, ' ') + "\"",
      out.str(),
  };
  for (const std::string& base : texts) {
    for (int pad = 0; pad < 2; ++pad) {
      for (std::size_t shift = 0; shift <= 64; ++shift) {
        // The text after a first entry of every length, so its tokens meet the end of the
        // 64 characters read from that entry anywhere.
        const std::string text = (pad ? "k =" + std::string(shift, ' ') + "1\n" : "k = " + std::string(shift, '7') + "\n") + base;
        for (std::size_t size = shift % 16 == 0 ? 1 : text.size(); size <= text.size(); ++size) {
          std::unique_ptr<char[]> exact(new char[size]);  // no terminator: a read past it is caught
          std::memcpy(exact.get(), text.data(), size);
          ASSERT_TRUE(refl::TextIArchive::indexBuildsAgree(size, exact.get()))
              << "shift " << shift << ", " << size << " bytes of: " << text;
        }
      }
    }
  }
}

}  // namespace

namespace shapes {

struct Address {
  std::string address = "a";
  int port = 1;
  void serialize(Archive& ar) {
    ar(address, "address", nullptr);
    ar(port, "port", nullptr);
  }
};

struct Record {
  std::vector<Address> logins;
  int number = 7;
  bool flag = true;
  std::string text = "t";
  Point point{5, 6};
  std::vector<int> list{8, 9};
  int after = 0;
  void serialize(Archive& ar) {
    ar(logins, "logins", nullptr);
    ar(number, "number", nullptr);
    ar(flag, "flag", nullptr);
    ar(text, "text", nullptr);
    ar(point, "point", nullptr);
    ar(list, "list", nullptr);
    ar(after, "after", nullptr);
  }
  // Every value, to compare a reading with what it should give.
  std::string summary() const {
    std::string s = "logins";
    for (const Address& a : logins) s += " " + a.address + ":" + std::to_string(a.port);
    s += " | number " + std::to_string(number) + " | flag " + std::to_string(flag) + " | text " + text + " | point " +
         std::to_string(point.x) + "," + std::to_string(point.y) + " | list";
    for (int v : list) s += " " + std::to_string(v);
    return s + " | after " + std::to_string(after);
  }
};

// `logins = [ [ ... [ "x" ] ... ] ]`, the element a list nested `levels` deep.
std::string nestedLogins(std::size_t levels) {
  return "logins = [ " + std::string(levels - 1, '[') + " \"x\" " + std::string(levels - 1, ']') + " ]\r\nafter = 3\r\n";
}

}  // namespace shapes

namespace {

// A value of the wrong shape for its field (a list where a block belongs, a string where
// a number belongs, ...) is damaged input: one report naming the line, the field's place
// and both shapes; the value is skipped whole and the field keeps what it had, and the
// fields after it read as they stand. A key the reader does not know, of any shape, is
// passed over without a word, and a well-formed text reads with no report.
TEST_F(TextArchive, AValueOfTheWrongShapeIsReportedAndSkippedWhole) {
  const std::string untouched = "logins | number 7 | flag 1 | text t | point 5,6 | list 8 9 | after 3";
  struct Case {
    std::string text;
    std::string report;  // the one report; empty for none
    std::string summary;
  };
  const Case cases[] = {
      {"logins = [ { address = \"h\" port = 2 } ] number = 3 flag = false text = \"x\" point = { x = 1 y = 2 }"
       " list = [ 4 ] after = 3",
       "", "logins h:2 | number 3 | flag 0 | text x | point 1,2 | list 4 | after 3"},
      {"unknown = [ [ 1 ] ] other = { \"s\" } more = \"s\" after = 3", "", untouched},
      // The element of a list of blocks a list: two levels, a thousand, a million.
      {shapes::nestedLogins(2), "line 1: logins, element 1: a list where a block belongs",
       "logins a:1 | number 7 | flag 1 | text t | point 5,6 | list 8 9 | after 3"},
      {shapes::nestedLogins(1025), "line 1: logins, element 1: a list where a block belongs",
       "logins a:1 | number 7 | flag 1 | text t | point 5,6 | list 8 9 | after 3"},
      {shapes::nestedLogins(1000000), "line 1: logins, element 1: a list where a block belongs",
       "logins a:1 | number 7 | flag 1 | text t | point 5,6 | list 8 9 | after 3"},
      {"number = 1\r\nlogins = [\r\n\t{ address = \"h\" }\r\n\t\"x\"\r\n]\r\nafter = 3",
       "line 4: logins, element 2: a string where a block belongs",
       "logins h:1 a:1 | number 1 | flag 1 | text t | point 5,6 | list 8 9 | after 3"},
      {"logins = \"x\" after = 3", "line 1: logins: a string where a list belongs", untouched},
      {"logins = [ { address = 5 port = 6 } ] after = 3", "line 1: logins, element 1, address: 5 where a string belongs",
       "logins a:6 | number 7 | flag 1 | text t | point 5,6 | list 8 9 | after 3"},
      {"number = \"5\" after = 3", "line 1: number: a string where a number belongs", untouched},
      {"number = { 1 } after = 3", "line 1: number: a block where a number belongs", untouched},
      {"number = [ 1 [ 2 ] ] after = 3", "line 1: number: a list where a number belongs", untouched},
      {"flag = \"false\" after = 3", "line 1: flag: a string where true or false belongs", untouched},
      {"text = 12 after = 3", "line 1: text: 12 where a string belongs", untouched},
      {"text = { a = \"b\" } after = 3", "line 1: text: a block where a string belongs", untouched},
      {"point = 5 after = 3", "line 1: point: 5 where a block belongs", untouched},
      {"point = [ 1 2 ] after = 3", "line 1: point: a list where a block belongs", untouched},
      {"point = { x = \"1\" y = 2 } after = 3", "line 1: point, x: a string where a number belongs",
       "logins | number 7 | flag 1 | text t | point 5,2 | list 8 9 | after 3"},
      {"list = { 1 } after = 3", "line 1: list: a block where a list belongs", untouched},
      {"list = [ 1 \"2\" 3 ] after = 3", "line 1: list, element 2: a string where a number belongs",
       "logins | number 7 | flag 1 | text t | point 5,6 | list 1 9 3 | after 3"},
      {"number = + after = 3", "line 1: number: '+' where a number belongs", untouched},
      // A named entry where a list's element belongs: reported, skipped, and the element
      // after it read in its place.
      {"list = [ 1 a = 2 3 ] after = 3", "line 1: list, element 2: an entry named a where an element belongs",
       "logins | number 7 | flag 1 | text t | point 5,6 | list 1 3 | after 3"},
      // A value missing before its block's closing bracket: the bracket still closes the
      // block, for a field read and for a key the reader passes over.
      {"point = { x = } after = 3", "line 1: point, x: nothing where a number belongs", untouched},
      {"point = { y = 2 z = } after = 3", "", "logins | number 7 | flag 1 | text t | point 5,2 | list 8 9 | after 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    std::vector<std::string> reports;
    refl::DamagedInputSink previous = refl::setDamagedInputSink(
        [&](const char* where, const char* what) { reports.push_back(std::string(where) + ": " + what); });
    AssertRecorder asserts;
    shapes::Record r;
    readText(c.text, r);
    refl::setDamagedInputSink(std::move(previous));
    EXPECT_EQ(reports, c.report.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{"refl::TextIArchive::operator (): " + c.report});
    EXPECT_TRUE(asserts.reports.empty()) << asserts.reports[0].condition << " " << asserts.reports[0].extra;
    EXPECT_EQ(r.summary(), c.summary);
  }
}

}  // namespace
