// Text conversion, path strings and the file operations, in the test's private folder.
#include "widgets/values/file_helpers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/fs.h"

namespace {

TEST(TextConversion, Windows1251RoundTrip) {
  // Cyrillic, byte 0xB1 (the plus-minus sign) and plain ASCII.
  const std::string ansi = "\xCF\xF0\xE8\xE2\xE5\xF2 \xB1 ok";
  // The Cyrillic letters here move by 0x350, so 0xCF becomes 0x041F and 0xF0 becomes 0x0440, while
  // 0xB1 and ASCII keep their number.
  const std::u16string wide = ww::toWideString(ansi.c_str());
  EXPECT_EQ(wide, u"\u041f\u0440\u0438\u0432\u0435\u0442 \u00b1 ok");
  EXPECT_EQ(ww::fromWideString(wide.c_str()), ansi);
  EXPECT_EQ(ww::toWideString(""), u"");
  EXPECT_EQ(ww::toWideString(nullptr), u"");
  EXPECT_EQ(ww::fromWideString(u""), "");
  // The replacement is one-way: converting "?" back does not restore the character.
  EXPECT_EQ(ww::fromWideString(u"\u4e2d"), "?");  // outside the code page
}

TEST(PathStrings, Table) {
  struct Case {
    const char* path;
    std::string directory, extension, noExtension, png;
  };
  // The extension starts after the last dot, so a.b.dds gives dds and leaves a.b. Replacing adds
  // the dot when the path has none: name becomes name.png, and an empty path becomes .png.
  const Case cases[] = {
      {"ui\\icons\\a.png", "ui\\icons", "png", "ui\\icons\\a", "ui\\icons\\a.png"},
      {"ui/a.tga", "ui", "tga", "ui/a", "ui/a.png"},
      {"a.b.dds", "", "dds", "a.b", "a.b.png"},
      {"name", "", "", "name", "name.png"},
      {"\\name.png", "", "png", "\\name", "\\name.png"},  // a leading separator is not a folder
      {"", "", "", "", ".png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ww::directoryOf(c.path), c.directory);
    EXPECT_EQ(ww::extension(c.path), c.extension);
    // An empty extension takes the dot away as well.
    EXPECT_EQ(ww::replaceExtension(c.path, ""), c.noExtension);
    EXPECT_EQ(ww::replaceExtension(c.path, "png"), c.png);
  }
  EXPECT_EQ(ww::toBackslashes("a/b\\c/"), "a\\b\\c\\");
}

TEST(PathStrings, RelativePathIgnoresCaseOfTheBase) {
  const std::string cwd = ww::currentDirectory();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd.find('/'), std::string::npos);
  struct Case {
    std::string path, base, expected;
  };
  const Case cases[] = {
      {"Data\\Textures\\Fire.PNG", "data\\textures", "Fire.PNG"},
      {"Data/Textures/Sub/Fire.png", "DATA\\TEXTURES\\", "Sub\\Fire.png"},
      {cwd + "\\data\\x.png", "data", "x.png"},  // absolute against relative
      {"data\\..\\ui\\x.png", "UI", "x.png"},
      {"data\\x.png", "ui", ""},                 // outside the base
      {"data2\\x.png", "data", ""},              // a longer name is not inside
      {"data", "data", ""},
      {"\\\xCF\xE0\xEF\xEA\xE0\\a", "\\\xEF\xE0\xEF\xEA\xE0", "a"},  // Cyrillic, case-blind
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " in " + c.base);
    EXPECT_EQ(ww::relativePath(c.path.c_str(), c.base.c_str()), c.expected);
  }
  EXPECT_EQ(ww::relativePath(nullptr, "data"), "");
  EXPECT_EQ(ww::relativePath("data", nullptr), "");
}

TEST(Files, CreateCopyTimeAndRemove) {
  // Levels that exist already count as done, absolute paths included.
  EXPECT_TRUE(ww::createDirectories("out\\a/b"));
  EXPECT_TRUE(ww::createDirectories("out\\a\\b\\c"));
  EXPECT_TRUE(ww::createDirectories((ww::currentDirectory() + "\\out\\a\\d\\").c_str()));
  EXPECT_TRUE(ww::isDirectory("OUT\\A\\D"));
  EXPECT_TRUE(ww::createDirectoryOf("out\\e\\file.txt"));
  EXPECT_TRUE(ww::isDirectory("out\\e"));
  // A bare file name has no folder to create, which counts as success, unlike a null path.
  EXPECT_TRUE(ww::createDirectoryOf("file.txt"));
  EXPECT_FALSE(ww::createDirectoryOf(nullptr));

  std::FILE* f = ww::openFile("out\\a\\one.txt", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("one", f);
  std::fclose(f);
  // A plain fopen for reading can succeed on a folder under POSIX systems, so this result must not
  // be left to it.
  EXPECT_EQ(ww::openFile("out\\a", "rb"), nullptr);  // a folder is no file
  EXPECT_TRUE(ww::fileExists("OUT/A/ONE.TXT"));
  EXPECT_FALSE(ww::fileExists("out\\a"));
  EXPECT_FALSE(ww::isDirectory("out\\a\\one.txt"));
  EXPECT_GT(ww::fileTime("out\\a\\one.txt"), 0);
  // Zero stands for no file; a real time is above it.
  EXPECT_EQ(ww::fileTime("out\\a\\none.txt"), 0);
  // A file in the way of a folder.
  EXPECT_FALSE(ww::createDirectories("out\\a\\one.txt\\x"));

  EXPECT_TRUE(ww::copyFile("out\\a\\one.txt", "out\\e\\two.txt"));
  f = ww::openFile("out/e/two.txt", "rb");
  ASSERT_NE(f, nullptr);
  // The buffer is zeroed and larger than the three bytes read, so the text is terminated for the
  // comparison below.
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 3u);
  std::fclose(f);
  EXPECT_EQ(std::string(buf), "one");
  EXPECT_FALSE(ww::copyFile("out\\a\\none.txt", "out\\e\\three.txt"));

  EXPECT_TRUE(ww::removeFile("out\\e\\two.txt"));
  EXPECT_FALSE(ww::fileExists("out\\e\\two.txt"));
  EXPECT_FALSE(ww::removeFile("out\\e\\two.txt"));
}

TEST(Files, DirectoryIterator) {
  ASSERT_TRUE(ww::createDirectories("list\\empty"));
  ASSERT_TRUE(ww::createDirectories("list\\full\\sub"));
  for (const char* name : {"list\\full\\b.png", "list\\full\\A.tga"}) {
    std::FILE* f = ww::openFile(name, "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // An empty folder and a missing one look the same: the iterator is invalid from the start. So
  // the entries "." and ".." are not reported.
  EXPECT_FALSE(ww::DirectoryIterator("list\\empty\\*").isValid());
  EXPECT_FALSE(ww::DirectoryIterator("list\\missing\\*").isValid());
  EXPECT_FALSE(ww::DirectoryIterator(nullptr).isValid());
  EXPECT_EQ(ww::DirectoryIterator("list\\empty\\*"), ww::DirectoryIterator());

  ww::DirectoryIterator it("LIST/full\\*");
  ASSERT_TRUE(it.isValid());
  ww::DirectoryIterator copy = it;  // copies share the search
  EXPECT_EQ(copy, it);
  EXPECT_NE(ww::DirectoryIterator("list\\full\\*"), it);
  EXPECT_NE(it, ww::DirectoryIterator());
  // The names go into a set so that the test does not depend on listing order; the folder sub is
  // expected along with the files.
  std::set<std::string> names;
  for (; it.isValid(); it.next()) names.insert(it.name());
  EXPECT_EQ(names, (std::set<std::string>{"A.tga", "b.png", "sub"}));
  EXPECT_EQ(it.name(), nullptr);
  EXPECT_FALSE(copy.next().isValid());  // the shared search is used up

  // The pattern's case does not matter: *.PNG finds b.png.
  ww::DirectoryIterator pngs("list\\full\\*.PNG");
  ASSERT_TRUE(pngs.isValid());
  EXPECT_STREQ(pngs.name(), "b.png");
  pngs.reset();
  EXPECT_FALSE(pngs.isValid());
}

}  // namespace
