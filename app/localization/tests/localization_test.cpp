/*
 * Checks how localization tables are parsed, loaded, reported when damaged and keyed by hash.
 * Parsing tests pass buffers built by file_bytes straight to ParseLocalizationFile and compare the
 * whole table as a std::map. Loading tests install fake list and read functions that serve files
 * from g_files, then call LoadLocalization. The fixture resets the table, the file functions and
 * the lookup hook, but not g_files or g_listed_folders, so a test that relies on those must set
 * them first.
 */
#include "app/localization/localization.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/config/build_prm.h"
#include "platform/tests/scoped_restore.h"
#include "refl/DamagedInput.h"

namespace {

// The published MurmurHash2 (32-bit, m = 0x5bd1e995, r = 24), written out here so the
// keys are checked against an implementation other than the library's.
std::uint32_t reference_murmur2(const void* key, int len, std::uint32_t seed) {
  const std::uint32_t m = 0x5bd1e995;
  const int r = 24;
  std::uint32_t h = seed ^ std::uint32_t(len);
  const auto* data = static_cast<const unsigned char*>(key);
  while (len >= 4) {
    std::uint32_t k = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
                      std::uint32_t(data[3]) << 24;
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    len -= 4;
  }
  // The one to three bytes left over fall through to a single multiply; none left skips the
  // switch. UTF-16 texts have an even length in bytes, so the tests here reach case 2 or skip it.
  switch (len) {
    case 3:
      h ^= std::uint32_t(data[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= std::uint32_t(data[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= data[0];
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

// Each byte gives its high digit first, while the bytes run from the lowest: 0x0A1B2C3D becomes
// "3D2C1B0A".
std::string hex_lowest_byte_first(std::uint32_t h) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const unsigned b = (h >> (8 * i)) & 0xFF;
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// UTF-16LE bytes of a text, with the byte-order mark unless told otherwise.
std::vector<std::uint8_t> file_bytes(std::u16string_view text, bool bom = true) {
  std::u16string all = bom ? std::u16string(1, u'\xFEFF') : std::u16string();
  all.append(text);
  std::vector<std::uint8_t> bytes;
  for (char16_t c : all) {
    // Low byte first whatever the host: U+0417 is stored as 17 04.
    bytes.push_back(std::uint8_t(c & 0xFF));
    bytes.push_back(std::uint8_t(c >> 8));
  }
  return bytes;
}

// Copied into a sorted map so that comparisons do not depend on the order in which the hash map is
// walked.
std::map<std::string, std::u16string> table_contents() {
  std::map<std::string, std::u16string> out;
  for (auto& node : localization_table()) out[std::string(node.key.view())] = std::u16string(node.value.view());
  return out;
}

// Tests share the process-wide table, file functions and hook, so both ends clear the table and
// TearDown also puts the defaults back: null members and a null hook select them.
class Localization : public testing::Test {
 protected:
  void SetUp() override { localization_table().clear(); }
  void TearDown() override {
    localization_table().clear();
    set_localization_files({});
    set_localization_lookup(nullptr);
  }
};

TEST_F(Localization, ParsesLinesOfOneFile) {
  using entries = std::map<std::string, std::u16string>;
  struct Case {
    const char* what;
    std::u16string text;
    bool bom;
    entries expected;
  } cases[] = {
      {"further '=' belong to the text", u"a=b=c\n", true, {{"a", u"b=c"}}},
      {"LF lines", u"k1=one\nk2=two\n", true, {{"k1", u"one"}, {"k2", u"two"}}},
      {"CRLF lines give the same texts", u"k1=one\r\nk2=two\r\n", true, {{"k1", u"one"}, {"k2", u"two"}}},
      {"last line ending in CR", u"k1=one\r\nk2=two\r", true, {{"k1", u"one"}, {"k2", u"two"}}},
      {"no byte-order mark loses the first character", u"ab=1\n", false, {{"b", u"1"}}},
      {"a line starting with '=' has the empty key", u"=x\n", true, {{"", u"x"}}},
      {"<br> becomes a line feed", u"t=one<br>two<br><br>\n", true, {{"t", u"one\ntwo\n\n"}}},
      {"comments, empty lines and lines without '='", u"//c=1\n\n\r\nplain\nk=v\n", true, {{"k", u"v"}}},
      {"the key is not trimmed", u" k = v\n", true, {{" k ", u" v"}}},
      {"a later line wins", u"k=1\nk=2\n", true, {{"k", u"2"}}},
      {"non-ASCII key characters become '?' and can collide",
       u"\u043a\u043b=1\n\u0434\u043e=2\n", true, {{"??", u"2"}}},
      {"a text of UTF-16 units", u"k=\u0417\u043e\u043b\u043e\u0442\u043e\n", true, {{"k", u"\u0417\u043e\u043b\u043e\u0442\u043e"}}},
  };
  for (const Case& c : cases) {
    localization_table().clear();
    const std::vector<std::uint8_t> bytes = file_bytes(c.text, c.bom);
    ParseLocalizationFile(bytes.data(), bytes.size());
    EXPECT_EQ(table_contents(), c.expected) << c.what;
  }
}

TEST_F(Localization, OddOrTinyFilesAreSafe) {
  const std::uint8_t one[] = {0xFF};
  ParseLocalizationFile(one, 1);
  // Mark and text take 8 bytes, 9 with the extra one; 9 / 2 - 1 = 3 units leave "k=v", whose line
  // has no line feed.
  std::vector<std::uint8_t> bytes = file_bytes(u"k=v");
  bytes.push_back('x');  // a trailing odd byte is no unit
  ParseLocalizationFile(bytes.data(), bytes.size());
  // Unaligned contents.
  std::vector<std::uint8_t> shifted(1, 0);
  const std::vector<std::uint8_t> b2 = file_bytes(u"q=w\n");
  shifted.insert(shifted.end(), b2.begin(), b2.end());
  ParseLocalizationFile(shifted.data() + 1, b2.size());
  EXPECT_EQ(table_contents(), (std::map<std::string, std::u16string>{{"k", u"v"}, {"q", u"w"}}));
}

// Files of the fake language folders.
std::map<std::string, std::vector<std::uint8_t>> g_files;
std::vector<std::string> g_listed_folders;

std::vector<std::string> fake_list(std::string_view folder) {
  g_listed_folders.emplace_back(folder);
  std::vector<std::string> names;
  // The map is sorted by name, so 1.txt is listed, and loaded, before 2.txt.
  for (const auto& [name, bytes] : g_files)
    if (name.compare(0, folder.size(), folder) == 0) names.push_back(name);
  return names;
}
bool fake_read(std::string_view path, std::vector<std::uint8_t>& out) {
  auto it = g_files.find(std::string(path));
  if (it == g_files.end()) return false;
  out = it->second;
  return true;
}

TEST_F(Localization, LoadReadsEveryFileOfTheLanguageFolderInOrder) {
  g_files = {
      {"localization/en/1.txt", file_bytes(u"a=first\nb=only\n")},
      {"localization/en/2.txt", file_bytes(u"a=second\n")},
      {"localization/en/3.txt", {}},  // empty: skipped
      {"localization/ru/1.txt", file_bytes(u"a=ru\n")},
  };
  g_listed_folders.clear();
  set_localization_files({fake_list, fake_read});
  // An old entry that must be gone after loading. Both temporary vectors live until the end of the
  // statement, so the pointer stays valid during the call.
  ParseLocalizationFile(file_bytes(u"stale=1\n").data(), file_bytes(u"stale=1\n").size());

  LoadLocalization("en");
  EXPECT_EQ(g_listed_folders, std::vector<std::string>{"localization/en/"});
  EXPECT_EQ(table_contents(), (std::map<std::string, std::u16string>{{"a", u"second"}, {"b", u"only"}}));

  LoadLocalization();  // the deployment parameters' language, "ru" by default
  EXPECT_EQ(table_contents(), (std::map<std::string, std::u16string>{{"a", u"ru"}}));
  // buildPrm() is shared with the other tests, hence the set_defaults() below once the switch to
  // "en" is checked.
  buildPrm().language = "en";
  LoadLocalization();
  EXPECT_EQ(g_listed_folders.back(), "localization/en/");
  EXPECT_EQ(table_contents(), (std::map<std::string, std::u16string>{{"a", u"second"}, {"b", u"only"}}));
  buildPrm().set_defaults();

  LoadLocalization("de");  // a missing folder leaves the table empty
  EXPECT_TRUE(table_contents().empty());
}

// A language folder without files, and each file that is damaged or cut short, are named
// through the damaged-input warning, once a file with its first fault; what can be read
// is still loaded. A whole table is named nowhere.
TEST_F(Localization, DamagedTablesAreNamedAndReadAsFarAsTheyGo) {
  // Mark and 8 units take 18 bytes; 17 remain. The last complete unit is then '2' rather than a
  // line feed, so the file has two faults, which arrive as one report with "(and 1 more)".
  std::vector<std::uint8_t> odd = file_bytes(u"a=1\nb=2\n");
  odd.pop_back();
  std::vector<std::uint8_t> noise(64);
  // A fixed formula keeps the noise the same on every run; it begins with 11 and 48, which is no
  // byte-order mark.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::uint8_t(i * 37 + 11);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;  // of localization/en/t.txt; none: an empty folder
    bool present;
    std::vector<std::string> named;  // "<where>|<part of what>" of each report, in order
    std::map<std::string, std::u16string> read;
  } cases[] = {
      {"whole", file_bytes(u"a=1\r\nb=2\r\n"), true, {}, {{"a", u"1"}, {"b", u"2"}}},
      {"no file", {}, false, {"localization/en/|no localization table"}, {}},
      {"empty", {}, true, {"localization/en/t.txt|empty file"}, {}},
      {"cut inside a line", file_bytes(u"a=1\nb=tw"), true, {"localization/en/t.txt|no line end"},
       {{"a", u"1"}, {"b", u"tw"}}},
      {"cut inside a unit", odd, true, {"localization/en/t.txt|odd number of bytes (cut short?) (and 1 more)"},
       {{"a", u"1"}, {"b", u"2"}}},
      {"no byte-order mark", file_bytes(u"a=1\n", false), true, {"localization/en/t.txt|no byte-order mark"}, {{"", u"1"}}},
      {"random bytes", noise, true, {"localization/en/t.txt|no byte-order mark"}, {}},
  };
  // Declared before sinkBack and so destroyed after it, because the sink writes into it by
  // reference.
  std::vector<std::string> reports;
  auto sinkBack = test_support::Install(refl::setDamagedInputSink, [&](const char* where, const char* what) {
    reports.push_back(std::string(where) + "|" + what);
  });
  set_localization_files({fake_list, fake_read});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_files.clear();
    // An empty file and a missing one are different cases: the first is listed and read as no
    // bytes, the second leaves the folder without names.
    if (c.present) g_files["localization/en/t.txt"] = c.bytes;
    reports.clear();
    LoadLocalization("en");
    // Must stop on a mismatch, since the loop below indexes c.named by the number of reports.
    ASSERT_EQ(reports.size(), c.named.size()) << (reports.empty() ? "" : reports[0]);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const std::string& want = c.named[i];
      const std::size_t bar = want.find('|');
      // The part up to the bar must open the report, while the rest may stand anywhere in it.
      EXPECT_EQ(reports[i].rfind(want.substr(0, bar + 1), 0), 0u) << reports[i];
      EXPECT_NE(reports[i].find(want.substr(bar + 1)), std::string::npos) << reports[i];
    }
    if (std::string_view(c.what) != "random bytes") EXPECT_EQ(table_contents(), c.read);
  }
}

TEST_F(Localization, DefaultFilesComeFromTheDataRoot) {
  // The tests run in an empty private folder, where the default reader finds nothing.
  set_localization_files({});
  const localization_files_s files = localization_files();
  ASSERT_NE(files.list, nullptr);
  ASSERT_NE(files.read, nullptr);
  EXPECT_TRUE(files.list("localization/ru/").empty());
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(files.read("localization/ru/none.txt", out));
  LoadLocalization("ru");
  EXPECT_TRUE(table_contents().empty());
}

TEST_F(Localization, KeysAreTheHashOfTheUtf16UnitsLowestByteFirst) {
  // The first four lengths cover the hash's paths: 0 bytes, 2 (tail alone), 4 (one block) and 6
  // (block and tail).
  const std::u16string texts[] = {u"", u"a", u"ab", u"abc", u"\u0417\u043e\u043b\u043e\u0442\u043e: ",
                                  u"\u041e\u043f\u044b\u0442: ", u"\u0412\u043e\u0437\u043d\u0430\u0433\u0440\u0430\u0436\u0434\u0435\u043d\u0438\u0435:<br>"};
  for (const std::u16string& t : texts) {
    const std::uint32_t h = reference_murmur2(t.data(), int(t.size() * 2), 0);
    EXPECT_EQ(std::string(LocalizationKey(t).view()), hex_lowest_byte_first(h));
  }
  // With length 0 and seed 0 the hash starts at 0, and the final shifts and multiply keep it
  // there.
  EXPECT_EQ(std::string(LocalizationKey(u"").view()), "00000000");
  // The digits are upper case and the lowest byte comes first.
  const std::uint32_t h = reference_murmur2(u"a", 2, 0);
  char expect[3];
  std::snprintf(expect, sizeof expect, "%02X", h & 0xFF);
  EXPECT_EQ(std::string(LocalizationKey(u"a").view()).substr(0, 2), expect);
}

TEST_F(Localization, LookupAndMissingKeyMarkup) {
  const std::u16string source = u"\u0417\u043e\u043b\u043e\u0442\u043e: ";
  const AString key = LocalizationKey(source);
  // The table is still empty, so the markup shows the hash key; its hex digits are ASCII, so each
  // char widens to one unit.
  EXPECT_EQ(std::u16string(Localize(source).view()),
            u"<color=255,0,0><|=" + std::u16string(key.view().begin(), key.view().end()) + u"></color>");
  EXPECT_EQ(std::u16string(LocalizeKey("free key").view()), u"<color=255,0,0><|=free key></color>");

  std::u16string line = std::u16string(key.view().begin(), key.view().end()) + u"=Gold: \n";
  const std::vector<std::uint8_t> bytes = file_bytes(line);
  ParseLocalizationFile(bytes.data(), bytes.size());
  EXPECT_EQ(std::u16string(Localize(source).view()), u"Gold: ");
  ASSERT_NE(LookupLocalization(key), nullptr);
  EXPECT_EQ(LookupLocalization("other"), nullptr);

  // Every lookup goes through the installed hook.
  set_localization_lookup([](const AString&) -> const WideString* {
    // Static because the hook hands out a pointer that is read after it returns.
    static WideString fixed(u"hooked");
    return &fixed;
  });
  EXPECT_EQ(std::u16string(LocalizeKey("anything").view()), u"hooked");
}

}  // namespace
