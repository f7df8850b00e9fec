/*
 * Checks the file layer's promise that names are found whatever their case and with either slash,
 * on a file system where case may matter. Most cases use a small tree that the fixture builds
 * afresh and deletes afterwards; they call a function with a differently spelled path and compare
 * the result with the names as stored. Wildcard matching is checked by itself, without files. The
 * last tests cover the program's own folders and the separate working folder each run needs, on
 * which the fixture's tree and the temporary files rely.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Keeps the listing's order, so comparisons with it check the sorting as well as the names.
std::vector<std::string> names(const std::vector<plat::DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// A small tree in a fresh folder below the test's working directory:
//   root/Data/UI/Button.PNG   root/Data/UI/icon.png   root/Data/UI/readme
//   root/Data/UI/Sub/         root/Screenshots/shot1.jpg  root/Screenshots/shot2.JPG
//   root/Screenshots/notes.txt  root/Данные/Файл.txt
class FsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the trees of different cases apart, and the full path stays valid when
    // a case changes the current folder.
    root_ = plat::currentDirectory() + "/fs_" +
            testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(plat::createDirectories(root_ + "/Data/UI/Sub"));
    ASSERT_TRUE(plat::createDirectories(root_ + "/Screenshots"));
    ASSERT_TRUE(plat::createDirectories(root_ + "/Данные"));
    write("Data/UI/Button.PNG", "png-bytes");
    write("Data/UI/icon.png", "icon");
    write("Data/UI/readme", "no extension");
    write("Screenshots/shot1.jpg", "1");
    write("Screenshots/shot2.JPG", "22");
    write("Screenshots/notes.txt", "n");
    write("Данные/Файл.txt", "cyrillic");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // A failed assertion here leaves only this helper; the calling test is marked as failed but runs
  // on.
  void write(const std::string& rel, const std::string& text) {
    ASSERT_TRUE(plat::writeWholeFile(root_ + "/" + rel, text.data(), text.size()));
  }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  std::string root_;
};

TEST_F(FsTest, ListsPatternsIgnoringCaseWithEitherSeparator) {
  struct Case {
    std::string pattern;
    std::vector<std::string> expected;
  };
  // Results come in byte order, so capitals precede small letters: "Sub" stands before "icon.png".
  // A missing folder and a path ending in a slash, which has no pattern, both give an empty list,
  // not an error.
  const Case cases[] = {
      {"Screenshots/*.jpg", {"shot1.jpg", "shot2.JPG"}},
      {"screenshots\\*.JPG", {"shot1.jpg", "shot2.JPG"}},
      {"SCREENSHOTS/shot?.*", {"shot1.jpg", "shot2.JPG"}},
      {"Data\\UI\\*.png", {"Button.PNG", "icon.png"}},
      {"data/ui/*", {"Button.PNG", "Sub", "icon.png", "readme"}},
      {"data/ui/*.*", {"Button.PNG", "Sub", "icon.png", "readme"}},  // "*.*" is everything
      {"data/ui/button.png", {"Button.PNG"}},
      {"Data/UI/*.bmp", {}},
      {"Missing/*.png", {}},
      {"Data/UI/", {}},
      {"данные/*.TXT", {"Файл.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(names(plat::listDirectory(path(c.pattern))), c.expected);
  }
}

TEST_F(FsTest, ListingReportsFoldersAndSizes) {
  const auto entries = plat::listDirectory(path("Data/UI/*"));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "Button.PNG");
  EXPECT_FALSE(entries[0].isDirectory);
  // The length of "png-bytes", the text SetUp wrote.
  EXPECT_EQ(entries[0].size, 9u);
  EXPECT_EQ(entries[1].name, "Sub");
  EXPECT_TRUE(entries[1].isDirectory);
}

TEST_F(FsTest, RelativePatternsUseTheCurrentFolder) {
  // The current folder belongs to the whole process and later fixtures build their root from it,
  // so it has to be put back.
  const std::string saved = plat::currentDirectory();
  ASSERT_TRUE(plat::setCurrentDirectory(path("SCREENSHOTS")));
  EXPECT_EQ(names(plat::listDirectory("*.txt")), std::vector<std::string>{"notes.txt"});
  EXPECT_TRUE(plat::fileExists("SHOT1.JPG"));
  ASSERT_TRUE(plat::setCurrentDirectory(saved));
}

TEST_F(FsTest, ResolvePathFindsAnEntryWhoseCaseDiffers) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Data/UI/Button.PNG", "Data/UI/Button.PNG"},
      {"data\\ui\\button.png", "Data/UI/Button.PNG"},
      {"DATA/ui/SUB/", "Data/UI/Sub/"},
      {"ДАННЫЕ\\файл.TXT", "Данные/Файл.txt"},
      {"data/ui/./../UI/icon.PNG", "Data/UI/./../UI/icon.png"},
      {"data\\ui\\nothing.png", "data/ui/nothing.png"},  // unresolved: separators only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(plat::resolvePath(path(c.in)), path(c.out));
  }
  // Every folded Cyrillic range, and names that are not UTF-8 only match byte for byte.
  write("Ёлка-Љ-Я", "");
  write("bad\xFF", "");
  // The three letters fold by different distances: Ё and Љ are 0x50 from their small forms, Я only
  // 0x20.
  EXPECT_EQ(plat::resolvePath(path("ёЛКА-љ-я")), path("Ёлка-Љ-Я"));
  // The ASCII letters still fold in a name that is not valid UTF-8; the odd byte itself has to be
  // equal, so the FE below finds nothing.
  EXPECT_EQ(plat::resolvePath(path("BAD\xFF")), path("bad\xFF"));
  EXPECT_EQ(plat::resolvePath(path("BAD\xFE")), path("BAD\xFE"));
  // Backslashes are turned even when no such file exists.
  EXPECT_EQ(plat::resolvePath("a\\b/c"), "a/b/c");
  EXPECT_EQ(plat::resolvePath(""), "");
}

TEST_F(FsTest, ReadsWholeAndPositionedThroughOtherCase) {
  std::vector<uint8_t> data;
  ASSERT_TRUE(plat::readWholeFile(path("data\\UI\\BUTTON.png"), data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "png-bytes");
  EXPECT_EQ(plat::fileSize(path("DATA/ui/button.png")), 9u);
  EXPECT_FALSE(plat::fileSize(path("Data/UI")).has_value());
  // A failed read must also empty the vector, which still holds the nine bytes read above.
  EXPECT_FALSE(plat::readWholeFile(path("Data/none"), data));
  EXPECT_TRUE(data.empty());

  plat::File f;
  EXPECT_FALSE(f.open(path("Data/UI")));  // a folder is not a file
  ASSERT_TRUE(f.open(path("data/ui/button.png")));
  EXPECT_EQ(f.size(), 9u);
  char buf[16] = {};
  // Offsets count from 0, so three bytes from 3 in "png-bytes" are "-by".
  EXPECT_EQ(f.readAt(3, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "-by");
  EXPECT_EQ(f.readAt(6, buf, sizeof buf), 3);  // short at the end
  EXPECT_EQ(std::string(buf, 3), "tes");
  // Starting beyond the end reads 0 bytes and is no error; a closed file gives -1 instead, as
  // checked below.
  EXPECT_EQ(f.readAt(100, buf, 4), 0);
  // Moving hands over the open file, so the source must report itself closed and only one object
  // is left to close it.
  plat::File moved(std::move(f));
  EXPECT_FALSE(f.isOpen());
  EXPECT_TRUE(moved.isOpen());
  moved.close();
  EXPECT_EQ(moved.readAt(0, buf, 1), -1);
}

TEST_F(FsTest, WritingAnExistingFileInOtherCaseReplacesIt) {
  write("SCREENSHOTS/NOTES.TXT", "replaced");
  // The pattern would list a second file if the write had created one under the new spelling; the
  // stored name stays as it was.
  EXPECT_EQ(names(plat::listDirectory(path("Screenshots/notes*"))),
            std::vector<std::string>{"notes.txt"});
  std::vector<uint8_t> data;
  ASSERT_TRUE(plat::readWholeFile(path("Screenshots/notes.txt"), data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "replaced");
}

TEST_F(FsTest, CreatesFoldersWithParentsReusingExistingCase) {
  EXPECT_TRUE(plat::createDirectories(path("data\\ui\\new\\deeper")));
  EXPECT_TRUE(plat::directoryExists(path("Data/UI/new/deeper")));
  // Still three entries: "data" was resolved to the existing "Data" and only the missing folders
  // were made. The Cyrillic name sorts last because its bytes are above ASCII.
  EXPECT_EQ(names(plat::listDirectory(path("*"))),
            (std::vector<std::string>{"Data", "Screenshots", "Данные"}));
  EXPECT_TRUE(plat::createDirectories(path("Data/UI")));  // already there
  EXPECT_FALSE(plat::createDirectories(path("Data/UI/readme/x")));  // a file in the way
  // The failed call must leave the file in the way as it is, neither replaced by a folder nor
  // removed.
  EXPECT_FALSE(plat::directoryExists(path("Data/UI/readme")));
  EXPECT_TRUE(plat::fileExists(path("Data/UI/readme")));
}

TEST_F(FsTest, RemovesAndRenamesFiles) {
  // The target already exists, and renaming onto it succeeds; the source is found under another
  // case.
  EXPECT_TRUE(plat::renameFile(path("screenshots/SHOT1.jpg"), path("Screenshots/notes.txt")));
  EXPECT_FALSE(plat::fileExists(path("Screenshots/shot1.jpg")));
  EXPECT_EQ(plat::fileSize(path("Screenshots/notes.txt")), 1u);
  EXPECT_TRUE(plat::removeFile(path("SCREENSHOTS/notes.TXT")));
  EXPECT_FALSE(plat::fileExists(path("Screenshots/notes.txt")));
  EXPECT_FALSE(plat::removeFile(path("Screenshots")));  // never a folder
  EXPECT_TRUE(plat::directoryExists(path("Screenshots")));
}

TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Matching ignores case and covers the whole name, so "*b*b" takes "abab" but not "abba", which
  // ends in a. A final ".*" also accepts a name without a dot. Characters are counted, not bytes:
  // "Ё" is two bytes but fits one "?", and a byte that is not valid UTF-8 counts as one character.
  const Case cases[] = {
      {"*", "anything", true},       {"*", "", true},
      {"*.png", "a.PNG", true},      {"*.png", "a.png.bak", false},
      {"a?c", "abc", true},          {"a?c", "ac", false},
      {"*b*b", "abab", true},        {"*b*b", "abba", false},
      {"*.*", "noext", true},        {"name.*", "name", true},
      {"ПРИВЕТ*", "привет.txt", true}, {"Ёж", "ёж", true},
      {"?ж", "Ёж", true},            {"?", "Ё", true},  // "?" is one character, not a byte
      {"??", "Ё", false},            {"x?", "x\xFF", true},
      {"*\xFF", "a\xFE", false},    {"*Я", "ая", true},
      {"", "", true},                {"", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(plat::wildcardMatch(c.pattern, c.name), c.match);
  }
}

TEST(Folders, ProgramAndCurrentFolder) {
  const std::string exe = plat::programPath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  // Ties the test to the executable's name: it fails if the program is built or copied as anything
  // but platform_tests. The folder comes without a final slash.
  EXPECT_EQ(plat::programDirectory() + "/platform_tests", exe);
  EXPECT_TRUE(plat::directoryExists(plat::programDirectory()));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(plat::currentDirectory(), cwd);
  // A missing folder must be reported by the return value.
  EXPECT_FALSE(plat::setCurrentDirectory("/no/such/folder/here"));
}

// Every test program runs in a folder named after its process and keeps its temporary
// files in it: two runs of one program side by side never write the same file, whether
// a test writes below its working folder, testing::TempDir(), the library's temporary
// folder or the TEMP/TMPDIR folder the program's state files go to.
TEST(Folders, EachRunWritesInAFolderOfItsOwn) {
  const std::filesystem::path run = std::filesystem::current_path();
  // The process number makes the folder differ between runs that are alive at the same time.
  EXPECT_EQ(run.filename(), "run-" + std::to_string(::getpid()));
  const std::string temp = (run / "temp").string();
  EXPECT_TRUE(std::filesystem::is_directory(temp));
  // The test library's folder ends in a slash, unlike the standard library's path on the next
  // line.
  EXPECT_EQ(testing::TempDir(), temp + "/");
  EXPECT_EQ(std::filesystem::temp_directory_path(), temp);
  for (const char* variable : {"TEMP", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    // Stops before the comparison, since a null pointer must not be compared with a string.
    ASSERT_NE(value, nullptr) << variable;
    EXPECT_EQ(value, temp) << variable;
  }
}

}  // namespace
