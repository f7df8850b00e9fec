#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <string>

#include "core/strings/static_object.h"
#include "interface/blockpar/tblockpar.h"

namespace {

// The whole tree in one line: entries separated by ";", each its name, "='value'" when
// it has a value, and "(children)" when it has entries.
std::string dump(const TBlockPar& b) {
  std::string out;
  for (const TBlockPar::Entry* e = b.firstEntry(); e; e = e->next) {
    if (!out.empty()) out += ';';
    out += e->name.c_str();
    if (e->block.hasValue()) out += "='" + std::string(e->block.text().view()) + "'";
    if (e->block.firstEntry()) out += "(" + dump(e->block) + ")";
  }
  return out;
}

// Every top-level entry, read the way multi-entry files are.
void parseAll(TBlockPar& root, const std::string& text) {
  for (TBlockPar::Cursor c = root.parse(text.data(), int(text.size())); c.next();) {
  }
}

struct SyntaxCase {
  const char* what;
  const char* text;
  const char* tree;
  bool endsInside = false;  // the text ends inside a block or a backquoted value
};

TEST(TBlockPar, SyntaxTable) {
  const SyntaxCase cases[] = {
      {"two entries with one name", "a = 1\na = 2\n", "a='1';a='2'"},
      {"name alone, block on the next line", "a\n{\n b = 1\n}\nc = 2", "a(b='1');c='2'"},
      {"value, block on the next line", "a = v\n{\n b = 1\n}", "a='v'(b='1')"},
      {"backquoted over two lines, doubled backquote", "a = `x\r\ny``z`  \nb = 1",
       "a='x\r\ny`z';b='1'"},
      {"backquoted value with a block on its line", "a = `q` { b = 1 }", "a='q'(b='1')"},
      {"line comment after a value", "a = v   // note\nb = 1", "a='v';b='1'"},
      {"single slash stays, double slash comments", "a = w/x\nc = p//q\nd = 1",
       "a='w/x';c='p';d='1'"},
      {"block comment between entries", "a = 1 /* b = 2\n*/ c = 3", "a='1';c='3'"},
      {"= with nothing after it", "a =\nb = 1", "a='';b='1'"},
      {"} after a value on the same line", "p {\n a = 1}\nb = 2", "p(a='1');b='2'"},
      {"top-level } ends the file", "a = 1\n}\nb = 2", "a='1'"},
      {"= inside a plain value", "a = x=y = z", "a='x=y = z'"},
      {"} inside a name keeps the block open", "p {\n a}\n b = 1\n}\nc", "p(a};b='1');c"},
      {"{ inside a plain value opens the block", "a = x{ b = 1 }", "a='x'(b='1')"},
      {"names keep inner blanks, lose trailing ones", "a b \t= 1\r\nc d", "a b='1';c d"},
      {"empty name", "= 5\n{ }", "='5'"},
      {"unterminated block comment", "a = 1 /* b = 2\n c = 3", "a='1'"},
      {"unterminated backquote holds the rest", "a = `abc\nd = 1", "a='abc\nd = 1'", true},
      {"unterminated block keeps its entries", "p { a = 1 { b", "p(a='1'(b))", true},
  };
  for (const SyntaxCase& c : cases) {
    TBlockPar root;
    parseAll(root, c.text);
    EXPECT_EQ(dump(root), c.tree) << c.what;
    EXPECT_EQ(TBlockPar::endedInside(), c.endsInside) << c.what;
    // The whole text at once reads the same tree and tells the same.
    TBlockPar whole;
    const std::string text = c.text;
    EXPECT_EQ(TBlockPar::parseWhole(whole, text.data(), text.data() + text.size()), !c.endsInside) << c.what;
    EXPECT_EQ(dump(whole), c.tree) << c.what;
  }
}

// A text cut short inside a block: the plain value the cut ended is not taken (a picture's
// file cut to "ui/images/rac" would be a file of its own), the entries before it are;
// a whole text's last value, ended by the text without a line break, stays.
TEST(TBlockPar, AValueTheCutEndedIsNotTaken) {
  const struct {
    const char* what;
    const char* text;
    const char* tree;
    bool whole;
  } cases[] = {
      {"a file name cut", "form=w {\n size=2,3\n picture=ui/images/rac", "form='w'(size='2,3';picture)", false},
      {"a number cut", "p {\n a = 1\n b = 2", "p(a='1';b)", false},
      {"cut after a line break", "p {\n a = 1\n", "p(a='1')", false},
      {"a whole text's last value", "p {\n a = 1\n}\nb = ui/images/rack", "p(a='1');b='ui/images/rack'", true},
  };
  for (const auto& c : cases) {
    TBlockPar root;
    const std::string text = c.text;
    EXPECT_EQ(TBlockPar::parseWhole(root, text.data(), text.data() + text.size()), c.whole) << c.what;
    EXPECT_EQ(dump(root), c.tree) << c.what;
  }
}

TEST(TBlockPar, DoubledBackquotesAtEveryLength) {
  // Values with doubled backquotes at the start, the middle and the end, of lengths around
  // the 16-byte steps of the scan and the sizes values are put together in.
  for (int length : {1, 2, 14, 15, 16, 17, 31, 32, 33, 254, 255, 256, 257, 258, 1000}) {
    for (int at : {0, length / 2, length - 1}) {
      std::string value(static_cast<std::size_t>(length), 'v');
      value[static_cast<std::size_t>(at)] = '`';
      if (length > 40) value[static_cast<std::size_t>(length - 20)] = '`';  // a second pair
      std::string quoted;
      for (char c : value) quoted += c == '`' ? std::string("``") : std::string(1, c);
      TBlockPar root;
      parseAll(root, "a = `" + quoted + "` { b = 1 }\nc = `" + quoted + "`");
      const std::string want = "a='" + value + "'(b='1');c='" + value + "'";
      EXPECT_EQ(dump(root), want) << length << " bytes, pair at " << at;
    }
  }
}

TEST(TBlockPar, LookupFindsTheLastOfTwoNames) {
  TBlockPar root;
  parseAll(root, "a = 1\nb { x = 1 }\na = 2\n");
  EXPECT_EQ(root.entryCount(), 3);
  EXPECT_EQ(root.getInt("a", -1), 2);
  EXPECT_EQ(root.getBlock("b").getInt("x", 0), 1);
  // A missing block reads as one shared empty block.
  const TBlockPar& none = root.getBlock("nothing");
  EXPECT_EQ(&none, &root.getBlock("other"));
  EXPECT_EQ(none.firstEntry(), nullptr);
  EXPECT_EQ(root.find("nothing"), nullptr);
  EXPECT_EQ(root.find("A"), nullptr);  // names are case-sensitive
}

// The last entry of each name, found by walking the entries: what every lookup must give.
const TBlockPar* lastByWalk(const TBlockPar& b, std::string_view name) {
  const TBlockPar* found = nullptr;
  for (const TBlockPar::Entry* e = b.firstEntry(); e; e = e->next)
    if (e->name.view() == name) found = &e->block;
  return found;
}

TEST(TBlockPar, LookupsAgreeWithAWalkAtEverySize) {
  // Blocks small enough to be walked and large enough to keep a name index, with names
  // repeating (the last one wins) and entries added after the parse.
  for (int n : {0, 1, 2, 5, 11, 12, 13, 24, 100}) {
    std::string text = "p {\n";
    for (int i = 0; i < n; ++i) text += "k" + std::to_string(i % 7) + " = " + std::to_string(i) + "\n";
    text += "}\n";
    TBlockPar root;
    parseAll(root, text);
    TBlockPar& p = *root.findMutable("p");
    ASSERT_EQ(p.entryCount(), n);
    for (int extra = 0; extra < 2; ++extra) {
      for (int k = 0; k < 8; ++k) {
        const std::string name = "k" + std::to_string(k);
        EXPECT_EQ(p.find(name), lastByWalk(p, name)) << n << " entries, " << name;
        if (const TBlockPar* b = lastByWalk(p, name)) EXPECT_EQ(p.getInt(name, -1), int(b->number()));
      }
      EXPECT_EQ(p.find("k"), nullptr);
      EXPECT_EQ(p.find("k10"), nullptr);
      p.addEntry("k3", "77");
      EXPECT_EQ(p.getInt("k3", -1), 77) << n << " entries";
    }
  }
}

TEST(TBlockPar, ClearedBlocksTakeNewEntries) {
  TBlockPar root;
  std::string text = "a { x = 1 }\nb { y = 2 }\n";
  for (int i = 0; i < 20; ++i) text += "c" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  parseAll(root, text);
  TBlockPar& a = *root.findMutable("a");
  a.clear();
  EXPECT_EQ(a.entryCount(), 0);
  EXPECT_EQ(a.find("x"), nullptr);
  a.addEntry("z", "3");
  EXPECT_EQ(dump(a), "z='3'");
  EXPECT_EQ(root.getBlock("b").getInt("y", 0), 2);
  EXPECT_EQ(root.getInt("c19", 0), 19);
  // The root cleared and filled again, twice, through the same cursor API.
  for (int round = 0; round < 2; ++round) {
    parseAll(root, "q = 1\nq { r = 2 }\n");
    EXPECT_EQ(dump(root), "q='1';q(r='2')");
    EXPECT_EQ(root.getBlock("q").getInt("r", 0), 2);
  }
  // Large enough for a name index each time: every lookup sees the entries of this parse.
  for (int round = 0; round < 3; ++round) {
    std::string large;
    for (int i = 0; i < 20 + round; ++i) large += "d" + std::to_string(i) + " = " + std::to_string(i + 100 * round) + "\n";
    parseAll(root, large);
    for (int i : {0, 7, 19}) EXPECT_EQ(root.getInt("d" + std::to_string(i), -1), i + 100 * round) << round;
    EXPECT_EQ(root.find("d" + std::to_string(20 + round)), nullptr) << round;
  }
}

TEST(TBlockPar, ParseEndsAtTheFirstTopLevelEntryUnlessContinued) {
  TBlockPar root;
  const std::string text = "a = 1\nb = 2\n";
  TBlockPar::Cursor c = root.parse(text.data(), int(text.size()));
  EXPECT_TRUE(c.more);
  EXPECT_EQ(dump(root), "a='1'");
  // Read one entry at a time, clearing between them.
  root.clear();
  // The last entry is read, and the text's end is reported with it.
  EXPECT_FALSE(c.next());
  EXPECT_EQ(dump(root), "b='2'");
  root.clear();
  EXPECT_FALSE(c.next());
  EXPECT_EQ(dump(root), "");
  // A layout file read whole as one block ends without its closing brace: null.
  TBlockPar whole;
  EXPECT_EQ(TBlockPar::parseBlock(whole, text.data(), text.data() + text.size()), nullptr);
  EXPECT_EQ(dump(whole), "a='1';b='2'");
  const std::string closed = "a = 1 } tail";
  const char* after = TBlockPar::parseBlock(whole, closed.data(), closed.data() + closed.size());
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(std::string(after), " tail");
}

struct GetterCase {
  const char* text;
  double number;  // getNumber with the default -1
  int integer;    // getInt with the default -1
  const char* string;  // getString with the default "dflt"
};

TEST(TBlockPar, GettersTable) {
  const GetterCase cases[] = {
      {"h = 1", 1, 1, "1"},
      {"h = 0", 0, 0, "0"},
      {"h", -1, -1, "dflt"},     // a name alone has no value
      {"other = 1", -1, -1, "dflt"},  // missing
      {"h = true", 0, 0, "true"},
      {"h =", 0, 0, ""},
      {"h = `  -12.75x`", -12.75, -12, "  -12.75x"},
      {"h = -2.7", -2.7, -2, "-2.7"},
      {"h = 1.5e3", 1.5, 1, "1.5e3"},
      {"h = 99999999999", 99999999999.0, INT_MIN, "99999999999"},
      {"h = 123456789012345678901234", 123456789012345678901234.0, INT_MIN,
       "123456789012345678901234"},
  };
  for (const GetterCase& c : cases) {
    TBlockPar root;
    parseAll(root, c.text);
    EXPECT_DOUBLE_EQ(root.getNumber("h", -1), c.number) << c.text;
    EXPECT_DOUBLE_EQ(root.getNumber("h", -1), c.number) << c.text << " (cached)";
    EXPECT_FLOAT_EQ(root.getFloat("h", -1), float(c.number)) << c.text;
    EXPECT_EQ(root.getInt("h", -1), c.integer) << c.text;
    EXPECT_EQ(std::string(root.getString("h", "dflt").view()), c.string) << c.text;
  }
}

TEST(TBlockPar, VectorsTable) {
  struct Case {
    const char* text;
    std::array<short, 4> vec4;  // default (9, 9, 9, 9)
    short x, y;                 // getVec2s with the default (7, 8)
  };
  const Case cases[] = {
      {"v = 1,2", {1, 2, 9, 9}, 1, 2},
      {"v = 1, 2, 3, 4, 5", {1, 2, 3, 4}, 1, 2},
      {"v = 1.9, -2.9", {1, -2, 9, 9}, 1, -2},
      {"v = 70000", {4464, 9, 9, 9}, 4464, 8},  // wrapped to 16 bits
      {"v = 5,", {5, 0, 9, 9}, 5, 0},
      {"v =", {9, 9, 9, 9}, 7, 8},
      {"v", {9, 9, 9, 9}, 7, 8},
      {"w = 1", {9, 9, 9, 9}, 7, 8},
  };
  for (const Case& c : cases) {
    TBlockPar root;
    parseAll(root, c.text);
    EXPECT_EQ(root.getVec4s("v", {9, 9, 9, 9}), c.vec4) << c.text;
    EXPECT_EQ(root.getVec2s("v", {7, 8}), (Tvec<short, 2>{c.x, c.y})) << c.text;
  }
}

TEST(TBlockPar, ParseNumberAndSplitText) {
  const std::pair<const char*, double> numbers[] = {
      {"1.5e3", 1.5}, {"-.5", -0.5}, {"true", 0},  {"", 0},     {"  -12.75x", -12.75},
      {"+7", 7},      {"\t3", 3},    {"0x10", 0}, {"1.", 1.0}, {"- 1", 0},
  };
  for (const auto& [text, value] : numbers) EXPECT_DOUBLE_EQ(TBlockPar::parseNumber(text), value) << text;

  std::string_view parts[3];
  ASSERT_EQ(SplitText(" a, b ,c,d", ',', parts, 3), 3);
  EXPECT_EQ(parts[0], " a");
  EXPECT_EQ(parts[1], " b ");
  EXPECT_EQ(parts[2], "c");
  ASSERT_EQ(SplitText("", ',', parts, 3), 1);
  EXPECT_EQ(parts[0], "");
}

TEST(TBlockPar, DeepNestingEndsWithoutExhaustingTheStack) {
  const std::string braces(100000, '{');
  TBlockPar root;
  TBlockPar::Cursor c = root.parse(braces.data(), int(braces.size()));
  EXPECT_FALSE(c.more);
  EXPECT_TRUE(TBlockPar::endedInside());
  int depth = 0;
  for (const TBlockPar* b = &root; b->firstEntry(); b = &b->firstEntry()->block) ++depth;
  EXPECT_EQ(depth, TBlockPar::kMaxNesting + 1);

  // Nesting within the limit parses completely.
  const std::string ok = std::string(TBlockPar::kMaxNesting, '{') + "a = 1" +
                         std::string(TBlockPar::kMaxNesting, '}') + "\nb = 2";
  TBlockPar shallow;
  parseAll(shallow, ok);
  EXPECT_EQ(shallow.getInt("b", 0), 2);
}

// What a reader names of a text that ends inside a block: a text cut short, or blocks
// nested past the bound (a million deep as well as one level past it), each parsed both
// ways readers parse; a text just within the bound is whole.
TEST(TBlockPar, TheDamageSaysWhetherTheTextWasCutOrNestedTooDeep) {
  const int bound = TBlockPar::kMaxNesting;
  const std::string cut = "a {\n b = 1\n";
  struct Case {
    const char* what;
    std::string text;
    bool whole, tooDeep;
  } cases[] = {
      {"whole below the bound", std::string(bound - 1, '{') + std::string(bound - 1, '}'), true, false},
      {"cut short", cut, false, false},
      {"one level past the bound", std::string(bound + 1, '{') + std::string(bound + 1, '}'), false, true},
      {"a million levels", std::string(1'000'000, '{'), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBlockPar whole;
    EXPECT_EQ(TBlockPar::parseWhole(whole, c.text.data(), c.text.data() + c.text.size()), c.whole);
    EXPECT_EQ(TBlockPar::nestedTooDeep(), c.tooDeep);
    TBlockPar byCursor;
    TBlockPar::Cursor cursor = byCursor.parse(c.text.data(), int(c.text.size()));
    while (cursor.next()) {
    }
    EXPECT_EQ(TBlockPar::endedInside(), !c.whole);
    EXPECT_EQ(TBlockPar::nestedTooDeep(), c.tooDeep);
    if (!c.whole)
      EXPECT_STREQ(TBlockPar::damage(), c.tooDeep ? "blocks nested deeper than 256 levels"
                                                  : "the text ends inside a block (cut short?)");
  }
}

TEST(TBlockPar, TextIsNeverReadPastItsLength) {
  // Each prefix of the text, copied into a block of exactly its length, so the address
  // sanitizer sees any read beyond it.
  const std::string text = "p = `a``b` { q = 1 // c\n r /* d */ = 2, 3 } s = x{";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    std::unique_ptr<char[]> copy(new char[n ? n : 1]);
    std::copy_n(text.data(), n, copy.get());
    TBlockPar root;
    for (TBlockPar::Cursor c = root.parse(copy.get(), int(n)); c.next();) {
    }
    root.getVec4s("p", {});
  }
}

TEST(TBlockPar, EmptyBlockIsRebuiltByTheStaticReset) {
  TBlockPar root;
  const TBlockPar* before = &root.getBlock("x");
  StaticObjectBase::resetAll();
  EXPECT_EQ(&root.getBlock("x"), before);  // the same storage, rebuilt empty
  EXPECT_EQ(before->firstEntry(), nullptr);
}

}  // namespace
