#include "refl/DamagedInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "assert_recorder.h"
#include "platform/fs.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// The reports that reach the sink, as "<where>|<what>".
class DamagedInputTest : public testing::Test {
 protected:
  void SetUp() override {
    refl::forgetNamedDamagedFiles();
    previous_ = refl::setDamagedInputSink(
        [this](const char* where, const char* what) { reports.push_back(std::string(where) + "|" + what); });
  }
  void TearDown() override {
    refl::setDamagedInputSink(std::move(previous_));
    refl::forgetNamedDamagedFiles();
  }
  std::vector<std::string> reports;

 private:
  refl::DamagedInputSink previous_;
};

// A file read again and again is named at its first damaged reading only; a file named
// on its own (missing) is never taken for damage of another file being read, and a scope
// of the other file stays clean.
TEST_F(DamagedInputTest, FilesReadAgainAreNamedOnce) {
  for (int reading = 0; reading < 3; ++reading) {
    refl::DamagedFileScope damage("ui/forms/a.form", refl::DamagedFileScope::Naming::Once);
    refl::reportDamagedInput("layout", "first");
    refl::reportDamagedInput("layout", "second");
    EXPECT_TRUE(damage.damaged());
  }
  {
    refl::DamagedFileScope outer("ui/forms/b.form", refl::DamagedFileScope::Naming::Once);
    EXPECT_TRUE(refl::reportDamagedFileOnce("ui/forms/inner.form", "missing"));
    EXPECT_FALSE(refl::reportDamagedFileOnce("ui/forms/inner.form", "missing"));
    EXPECT_FALSE(outer.damaged());
  }
  // A scope that names each reading (a parameter file read once) is unchanged.
  for (int reading = 0; reading < 2; ++reading) {
    refl::DamagedFileScope damage("config/prm");
    refl::reportDamagedInput("refl::", "bad");
  }
  EXPECT_EQ(reports, (std::vector<std::string>{"ui/forms/a.form|layout: first (and 1 more)",
                                               "ui/forms/inner.form|missing", "config/prm|bad",
                                               "config/prm|bad"}));
  refl::forgetNamedDamagedFiles();
  EXPECT_TRUE(refl::reportDamagedFileOnce("ui/forms/inner.form", "missing"));
}

// Every report reaches the player in one form: the file named relative to the data
// folder, and bytes quoted from a damaged file escaped, never passed raw to a terminal
// or a box; printable text (Cyrillic among it) stays as it is.
TEST_F(DamagedInputTest, ReportsNameTheFileInTheDataFolderAndQuoteBytesPrintable) {
  const std::string cwd = plat::currentDirectory();
  const struct {
    std::string where, what, reported;
  } cases[] = {
      {"data/ui/fonts.txt", "font \"\x1b[2J\x07\" not found", "ui/fonts.txt|font \"\\x1b[2J\\x07\" not found"},
      {cwd + "/data/ui\\forms\\login.form", "missing", "ui/forms/login.form|missing"},
      {"config/prm", "name \"\xff\xfe\xc3\" cut", "config/prm|name \"\\xff\\xfe\\xc3\" cut"},
      {"logic.strg", "location \"Долина\"\r\n", "logic.strg|location \"Долина\"\\x0d\\x0a"},
  };
  for (const auto& c : cases) refl::reportDamagedInput(c.where.c_str(), c.what.c_str());
  ASSERT_EQ(reports.size(), std::size(cases));
  for (std::size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i], cases[i].reported);
}

// A parameter text cut short is damage of its file: a string never closed, a block or a
// list still open at the end. What was read before the cut is kept; a whole text is
// named nowhere.
TEST_F(DamagedInputTest, ParameterTextsCutShortAreDamage) {
  struct Case {
    const char* text;
    const char* first;  // the start of the one report's text; null: none
    int number;         // "n" as read
  } cases[] = {
      {"n = 3\nkey = \"0xAB\"\n", nullptr, 3},
      {"n = 3\nkey = \"0xAB", "Reached end of file while reading string (and 1 more); the defaults stand", 3},
      // The walk past the open block finds it too: two reports, one message.
      {"n = 3\nblock = { a = 1", "1 line: End of file while no matching bracket found (and 1 more); the defaults stand", 3},
      // No reader's function in the text, and what the game does next.
      {"n = 3\nkey \"0xAB\"\n", "Error parsing file, expected '=' at line 2:\\x0a\"0xAB\"; the defaults stand", 3},
      {"n = 3 # a { in a comment\nkey = \"{[\"\n", nullptr, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reports.clear();
    int number = 0;
    std::string key;
    {
      refl::DamagedFileScope damage("config/some", refl::DamagedFileScope::Naming::EachRead, "the defaults stand");
      refl::TextIArchive ar;
      ASSERT_TRUE(ar.open(std::strlen(c.text), c.text, false));
      ar(number, "n", nullptr);
      ar(key, "key", nullptr);
    }
    EXPECT_EQ(number, c.number);
    if (!c.first) {
      EXPECT_TRUE(reports.empty()) << reports.front();
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind(std::string("config/some|") + c.first, 0), 0u) << reports[0];
  }
}

namespace cutshort {

// A record whose reading takes none of its fields, the first one, all of them in the
// text's order, or all of them in the reverse order (through the block's index).
struct Inner {
  int a = 0;
  std::string s;
  void serialize(refl::Archive& ar) {
    ar(a, "a", nullptr);
    ar(s, "s", nullptr);
  }
};
enum class Reading { kNone, kFirst, kInOrder, kReversed };
struct Record {
  explicit Record(Reading r) : reading(r) {}
  Reading reading;
  int n = 0;
  std::string key;
  Inner block;
  std::vector<int> list;
  void field(refl::Archive& ar, int i) {
    if (i == 0) ar(n, "n", nullptr);
    if (i == 1) ar(key, "key", nullptr);
    if (i == 2) ar(block, "block", nullptr);
    if (i == 3) ar(list, "list", nullptr);
  }
  void serialize(refl::Archive& ar) {
    if (reading == Reading::kFirst) field(ar, 0);
    if (reading == Reading::kInOrder)
      for (int i = 0; i < 4; ++i) field(ar, i);
    if (reading == Reading::kReversed)
      for (int i = 3; i >= 0; --i) field(ar, i);
  }
};
constexpr Reading kReadings[] = {Reading::kNone, Reading::kFirst, Reading::kInOrder, Reading::kReversed};

// Whether the whole text ends with a block, a list or a string open, counted from its
// start: brackets outside strings and "#" comments; in a string a backslash takes the
// character after it, two after an "x".
bool endsOpenFromTheStart(const std::string& text) {
  int depth = 0;
  enum { kPlain, kString, kComment } at = kPlain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (at == kComment) {
      if (c == '\n') at = kPlain;
    } else if (at == kString) {
      if (c == '"') at = kPlain;
      if (c == '\\') i += i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') ? 2 : 1;
    } else {
      if (c == '"') at = kString;
      if (c == '#') at = kComment;
      depth += (c == '{' || c == '[') - (c == '}' || c == ']');
    }
  }
  return at == kString || depth > 0;
}

}  // namespace cutshort

// A text that ends inside a block, a list or a string is damage however far the reading
// went before it ended: taking no value, the first one, every value in the text's order
// or in the reverse order. Whatever the reading took, the report is the one a count
// over the whole text gives.
TEST_F(DamagedInputTest, ACutIsFoundWhereverTheReadingStopped) {
  using namespace cutshort;
  const std::string cut = "refl::TextIArchive|the text ends inside a block, a list or a string (cut short?)";
  // A comment line in front makes every text long enough that the reading, not the
  // opening, decides where the count starts.
  const std::string lead = "# { [ \"" + std::string(300, '.') + "\n";
  auto cutReported = [&](const std::string& text, Reading reading) {
    reports.clear();
    AssertRecorder failures;  // what the reading itself finds in a damaged text
    Record r(reading);
    const std::string led = lead + text;
    {
      refl::TextIArchive ar;
      EXPECT_TRUE(ar.open(led.size(), led.data(), false));
      r.serialize(ar);
    }
    return std::count(reports.begin(), reports.end(), cut);
  };
  const struct {
    const char* text;
    bool cut;
  } cases[] = {
      {"n = 3\nkey = \"k\"\nblock = { a = 1 s = \"x\" }\nlist = [ 1 2 ]\n", false},
      {"n = 3\nkey = \"k\"\nblock = { a = 1 s = \"x\" }\nlist = [ 1 2 ]", false},
      {"n = 3\nkey = \"k\"\nblock = { a = 1 s = \"x\" }\nlist = [ 1 2", true},
      {"n = 3\nkey = \"k\"\nblock = { a = 1 s = \"x", true},
      {"n = 3\nkey = \"k\"\nblock = { a = 1 s = \"x\"", true},
      {"n = 3\nkey = \"k\"\nblock = { a = 1 # }\n", true},
      {"n = 3\nkey = \"k\"\nblock = { a = 1 }\nlater = { b = [ 1 2 ] }\n", false},
      {"n = 3\nkey = \"k\"\nblock = { a = 1 }\nlater = { b = [ 1 2 ]\n", true},
      {"n = 3\nkey = \"{[\" # [ {\nlist = [ 1 ]\n", false},
      {"n = 3\nkey = \"k\\\"\n", true},
      {"n = 3\nkey = \"\\x\"\n", true},  // "\x" takes the two characters after it, the quote among them
      {"n = 3 } list = [ 1", false},  // one bracket too many closes the list's
      // A block where a number stands: the reading steps into it, and what it reads after
      // it no longer tells where the text is whole.
      {"n = 3\nblock = { a = { } ", true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(endsOpenFromTheStart(c.text), c.cut) << c.text;
    for (Reading reading : kReadings)
      EXPECT_EQ(cutReported(c.text, reading), c.cut ? 1 : 0) << c.text << "\nreading " << int(reading);
  }

  // Every cut of written records: strings with quotes, backslashes, brackets, "#" and
  // control bytes (written "\xNN"), comment lines with brackets and quotes between the
  // lines; the record whole, then cut after each of its bytes.
  const char kChars[] = {'a', '"', '\\', '{', '}', '[', ']', '#', '\n', '\x01', ' '};
  std::mt19937 gen(5);
  for (int t = 0; t < 60; ++t) {
    Record r(Reading::kInOrder);
    r.n = int(gen() % 1000);
    for (std::string* s : {&r.key, &r.block.s})
      for (int i = int(gen() % 6); i > 0; --i) s->push_back(kChars[gen() % std::size(kChars)]);
    r.block.a = int(gen() % 100) - 50;
    r.list.resize(gen() % 3, 7);
    refl::TextOArchive out(int(gen() % 2) ? 80 : 20);
    r.serialize(out);
    std::string text;
    for (std::string written = out.str(); !written.empty();) {
      const std::size_t line = written.find('\n') + 1;
      text += written.substr(0, line ? line : written.size());
      written.erase(0, line ? line : written.size());
      if (gen() % 3 == 0) text += "# a { [ \"\\ comment\n";
    }
    ASSERT_FALSE(endsOpenFromTheStart(text)) << text;
    for (std::size_t size = 1; size <= text.size(); ++size) {
      const std::string cutText = text.substr(0, size);
      const bool open = endsOpenFromTheStart(cutText);
      for (Reading reading : kReadings)
        ASSERT_EQ(cutReported(cutText, reading), open ? 1 : 0) << cutText << "\nreading " << int(reading);
    }
  }
}

// A reading that took its values to the end of a long text has settled by then whether
// the text ends open: the caller's text may go before the archive does.
TEST_F(DamagedInputTest, AReadingToTheEndSettlesTheCutBeforeTheTextGoes) {
  using namespace cutshort;
  const std::string cut = "refl::TextIArchive|the text ends inside a block, a list or a string (cut short?)";
  for (bool cutShort : {false, true}) {
    SCOPED_TRACE(cutShort);
    std::string text;
    for (int i = 0; i < 100; ++i) text += "filler" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    text += "n = 3\nblock = { a = 1 }\n";
    if (cutShort) text.erase(text.size() - 3);  // "block = { a = 1"
    reports.clear();
    {
      AssertRecorder failures;  // the block's bracket not found
      Record r(Reading::kInOrder);
      refl::TextIArchive ar;
      auto caller = std::make_unique<std::string>(text);
      ASSERT_TRUE(ar.open(caller->size(), caller->data(), false));
      r.serialize(ar);
      EXPECT_EQ(r.n, 3);
      caller.reset();
    }
    EXPECT_EQ(std::count(reports.begin(), reports.end(), cut), cutShort ? 1 : 0);
  }
}

// The player's notice takes the files the warnings named, each once, in order: a file's
// own report, a scope's end, a warning whose place is a path; not the places that are no
// file (a reader's function), nor the reports a scope collected. Files named later come in
// a later notice, once none came for the quiet time.
TEST_F(DamagedInputTest, TheNoticeTakesEachNamedFileOnce) {
  refl::forgetUntoldDamagedFiles();
  const auto now = std::chrono::milliseconds(0);
  refl::reportDamagedFileOnce("textures/a.dds", "missing");
  refl::reportDamagedFileOnce("textures/a.dds", "missing");
  {
    refl::DamagedFileScope damage("logic.strg");
    refl::reportDamagedInput("refl::BinIArchive::closeNode", "inside a scope");
  }
  refl::reportDamagedInput("refl::BinaryIArchive::operator ()", "a peer's message");
  refl::reportDamagedInput("config/buildPrm", "not read");
  {
    refl::DamagedFileScope damage("ui/forms/a.form", refl::DamagedFileScope::Naming::Once);
    refl::reportDamagedInput("layout", "bad");
  }
  EXPECT_TRUE(refl::takeUntoldDamagedFiles(std::chrono::hours(1)).empty());  // not quiet yet
  EXPECT_EQ(refl::takeUntoldDamagedFiles(now),
            (std::vector<std::string>{"textures/a.dds", "logic.strg", "config/buildPrm", "ui/forms/a.form"}));
  EXPECT_TRUE(refl::takeUntoldDamagedFiles(now).empty());
  refl::reportDamagedInput("config/buildPrm", "not read again");
  refl::reportDamagedFileOnce("meshes/b.mesh", "missing");
  EXPECT_EQ(refl::takeUntoldDamagedFiles(now), std::vector<std::string>{"meshes/b.mesh"});
  refl::forgetUntoldDamagedFiles();
}

}  // namespace
