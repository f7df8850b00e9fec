#include "refl/DamagedInput.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/fs.h"
#include "refl/TextIArchive.h"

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
