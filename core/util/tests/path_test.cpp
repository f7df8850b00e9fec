/*
 * Checks how paths are made absolute, normalised, created as folders and split. Expected values
 * for relative paths are built from the process's current folder, so the tests do not depend on
 * where they run. The folder test works on the real file system below that folder and clears its
 * own leftovers first.
 */
#include "core/util/path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "platform/text.h"

namespace {

// The current folder as full_path spells it: "\\" separators and a trailing "\\".
std::u16string cwdBackslashed() {
  std::u16string cwd = plat::utf8ToUtf16(plat::currentDirectory());
  for (char16_t& c : cwd)
    if (c == u'/') c = u'\\';
  // The root already ends in a separator and must not get a second one.
  if (cwd.back() != u'\\') cwd += u'\\';
  return cwd;
}

// Lowers A to Z only, which is why the Cyrillic name in the expected text below is written in
// lower case by hand.
std::u16string lowered(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c += 32;
  return s;
}

// Only the separators change and the current folder is added; dots and doubled separators come
// through as they were. An empty path gives the folder itself with its trailing separator.
TEST(FullPath, RootedStaysRelativeGetsTheCurrentFolder) {
  const std::u16string cwd = cwdBackslashed();
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"/data", u"\\data"},
      {u"\\Data\\.\\x\\\\y", u"\\Data\\.\\x\\\\y"},  // not normalised
      {u"data", cwd + u"data"},
      {u"data/x/../y", cwd + u"data\\x\\..\\y"},
      {u"", cwd},
      {u"d:data/x", cwd + u"d:data\\x"},  // no drive letters: just a name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(servlib::full_path(servlib::wstring_c(c.in.c_str()), false).view(), c.out);
  }
  EXPECT_EQ(servlib::full_path(servlib::wstring_c(u"Data/ПАПКА"), true).view(),
            lowered(cwd) + u"data\\папка");
}

// In the first case "." is dropped, ".." takes "b" away with it and the last separator goes, which
// leaves "\\a\\e". Only names that are exactly "." or ".." count, so "..x" is kept.
TEST(CanonicalPath, ResolvesDotsAndSeparators) {
  const std::u16string cwd = cwdBackslashed();
  const std::u16string cwdNoSlash = cwd.substr(0, cwd.size() - 1);
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"\\a\\.\\b\\..\\e\\", u"\\a\\e"},
      {u"\\a\\\\b", u"\\a\\b"},
      {u"/a//b///c/", u"\\a\\b\\c"},
      {u"\\a\\.hidden\\..x\\.", u"\\a\\.hidden\\..x"},  // names starting with a dot stay
      {u"\\a\\b\\..\\..\\c", u"\\c"},
      {u"\\..\\..\\a", u"\\a"},  // never above the root
      {u"\\a\\..", u"\\"},
      {u"\\", u"\\"},
      {u"x\\..\\y", cwd + u"y"},
      {u".", cwdNoSlash},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(servlib::canonical_path(servlib::wstring_c(c.in.c_str())).view(), c.out)
        << plat::utf16ToUtf8(c.in);
  }
}

TEST(CreateDirectories, CreatesTheChainLowerCasedAndStopsAtAFile) {
  // Tests run in a private working folder; start from a clean one.
  std::filesystem::remove_all("out");
  std::filesystem::remove_all("abs");
  // The path is resolved before anything is created: "Deep" is cancelled by the ".." after it and
  // never appears on disk.
  servlib::create_directories(servlib::wstring_c(u"Out/Sub/./Deep/../Leaf"));
  EXPECT_TRUE(plat::directoryExists("out/sub/leaf"));
  EXPECT_FALSE(plat::directoryExists("out/sub/deep"));

  // Everything exists: nothing new appears.
  servlib::create_directories(servlib::wstring_c(u"out\\sub"));
  // The one entry is "sub"; a second would mean that a folder had been created beside it.
  EXPECT_EQ(plat::listDirectory("out/*").size(), 1u);

  // A file in the way: creation stops there, silently.
  ASSERT_TRUE(plat::writeWholeFile("out/blocker", "x", 1));
  servlib::create_directories(servlib::wstring_c(u"out/blocker/inner/more"));
  EXPECT_FALSE(plat::directoryExists("out/blocker/inner"));
  EXPECT_TRUE(plat::fileExists("out/blocker"));

  // An absolute path works the same way.
  const std::string abs = plat::currentDirectory() + "/Abs/One";
  // The whole path is lower-cased, the current folder's part included, so "Abs/One" is looked for
  // as "abs/one".
  servlib::create_directories(servlib::wstring_c(plat::utf8ToUtf16(abs).c_str()));
  EXPECT_TRUE(plat::directoryExists(plat::currentDirectory() + "/abs/one"));
}

// Only a dot after the last separator starts an extension, and only the last such dot counts. In
// ".png" it is the first character, so nothing is left.
TEST(PathBaseName, NameWithoutFolderAndLastExtension) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"dir/archive.tar.gz", "archive.tar"},
      {"c\\d\\file.txt", "file"},
      {"name", "name"},
      {".png", ""},
      {"dir.v2/name", "name"},  // a dot in a folder is no extension
      {"dir/", ""},
      {"a.", "a"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(servlib::path_base_name(servlib::string_c(c.in)).view(), c.out) << c.in;
  }
}

// The later of the two kinds wins: in "a/b\\c" the "/" is at 1 and the "\\" at 3, so the result is
// 3.
TEST(LastSeparator, EitherSlash) {
  EXPECT_EQ(servlib::last_separator(servlib::string_c("a/b\\c")), 3);
  EXPECT_EQ(servlib::last_separator(servlib::string_c("a\\b/c")), 3);
  EXPECT_EQ(servlib::last_separator(servlib::string_c("abc")), -1);
  EXPECT_EQ(servlib::last_separator(servlib::string_c()), -1);
}

}  // namespace
