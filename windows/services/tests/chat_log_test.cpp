// The chat log export against a golden page written under a fake clock in UTC: the file
// name, the rows of the tab's channels, authors, colour and link marks, pictures copied
// (a missing one as an empty file), CR LF line ends, and chat text
// written as character references where it would be markup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "core/file/file_access.h"
#include "platform/clock.h"
#include "windows/services/chat_log.h"
#include "windows/services/tests/chat_fakes.h"

namespace chat_test {
namespace {

// 3 March 2027, 09:05:30 UTC.
constexpr std::int64_t kExportTime = 1804064730;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ChatLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = previousDir_ / (std::string("chatlog.") + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    const char* tz = std::getenv("TZ");
    previousTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
    clock_.setUnixTime(kExportTime);
    previousClock_ = plat::setClockSource(&clock_);
    // The pools may be up for the whole program already (another fixture of this
    // program starts them once); then they stay up.
    ownsPools_ = servlib::map_pool == nullptr;
    if (ownsPools_) servlib::initialize();
  }
  void TearDown() override {
    store.destroy();
    if (ownsPools_) servlib::shutdown();
    plat::setClockSource(previousClock_);
    if (hadTz_)
      setenv("TZ", previousTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    std::filesystem::current_path(previousDir_);
    std::filesystem::remove_all(dir_);
  }

  ChatData store;
  ChatConfig config;
  plat::FakeClock clock_{1000000};

 private:
  std::filesystem::path previousDir_;
  std::filesystem::path dir_;
  std::string previousTz_;
  bool hadTz_ = false;
  bool ownsPools_ = false;
  plat::ClockSource* previousClock_ = nullptr;
};

TEST_F(ChatLogTest, PageOfTheTabsLinesWithPicturesAndEscapedText) {
  // ":)" has a picture the file layer reads, ":(" none; the link's picture "a" is missing.
  addSmileFile("!).png");
  addSmileFile("!(.png");
  std::filesystem::create_directories("ui/images/forms/chat/smiles");
  std::ofstream("ui/images/forms/chat/smiles/!).png", std::ios::binary) << "PNG-BYTES";
  for (int i = 0; i < kChatChannelCount; ++i) config.colors[i] = 0xFF000000u | std::uint32_t(0x10101 * i);
  ChatConfig::Tab tab;
  tab.id = 3;
  tab.name = WideString(u"a/b");
  tab.filter = CHAT_GLOBAL | CHAT_NEAR | CHAT_INFO;
  // A server line keeps the session's "name: "; the page shows one colon all the same.
  store.addMessage(u":) hi :) and :) \x01[Sword]\x01" u"FF8000FF" u"6100\x01 :(", 0, u"Ann: ");
  store.addMessage(u"not in the tab", 1, u"Bob");
  store.addMessage(u"warm \x01\x01" u"0000FFFF\x01red to the end", 2, u"");
  store.addMessage(u"<script>alert('x')</script> & \"q\" \u00e9\U0001F600", 12, u"<b>");

  exportTabHistory(config, tab, &store);
  const std::filesystem::path page = "chatlogs/a_b (2027.03.03  09-05).htm";
  ASSERT_TRUE(std::filesystem::exists(page));
  const std::string written = readFile(page);
  EXPECT_EQ(written, readFile(ORV_TEST_DIR "/golden/chat_log.htm"));
  // A picture used again lands in the same one file; a missing one is empty.
  EXPECT_EQ(readFile("chatlogs/images/!).png"), "PNG-BYTES");
  EXPECT_TRUE(std::filesystem::exists("chatlogs/images/!(.png"));
  EXPECT_EQ(readFile("chatlogs/images/!(.png"), "");
  EXPECT_EQ(readFile("chatlogs/images/a.png"), "");
  // Every line ends in CR LF.
  std::size_t lf = 0, crlf = 0;
  for (std::size_t i = 0; i < written.size(); ++i)
    if (written[i] == '\n') {
      ++lf;
      crlf += i > 0 && written[i - 1] == '\r';
    }
  EXPECT_GT(lf, 3u);
  EXPECT_EQ(crlf, lf);

  // The page read back by an HTML parser gives the chat text exactly as it came.
  const std::string command =
      "python3 -c \"import html.parser,sys\n"
      "class P(html.parser.HTMLParser):\n"
      "  def __init__(s):\n    super().__init__(convert_charrefs=True); s.out=[]\n"
      "  def handle_data(s,d): s.out.append(d)\n"
      "p=P(); p.feed(open(sys.argv[1],encoding='utf-8').read()); sys.stdout.write(''.join(p.out))\" '" +
      page.string() + "' > parsed.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string parsed = readFile("parsed.txt");
  EXPECT_NE(parsed.find("a/b"), std::string::npos);
  EXPECT_NE(parsed.find("<b>:<script>alert('x')</script> & \"q\" \xc3\xa9\xf0\x9f\x98\x80"), std::string::npos) << parsed;
  EXPECT_EQ(parsed.find("not in the tab"), std::string::npos);
}

// A smile and an item-link picture of the same file name take turns in one file: it
// ends up holding the picture used last, although each was used before.
TEST_F(ChatLogTest, PicturesOfOneNameLeaveTheOneUsedLast) {
  addSmileFile("a.png");
  std::filesystem::create_directories("ui/images/forms/chat/smiles");
  std::ofstream("ui/images/forms/chat/smiles/a.png", std::ios::binary) << "SMILE";
  std::filesystem::create_directories("ui/images/forms/chat/itemlinks");
  std::ofstream("ui/images/forms/chat/itemlinks/a.png", std::ios::binary) << "LINK";
  ChatConfig::Tab tab;
  tab.name = WideString(u"t");
  tab.filter = CHAT_NEAR;
  const std::u16string link = u"\x01[x]\x01" u"FFFFFFFF" u"6100\x01";
  store.addMessage(u"a " + link + u" a " + link, 2, u"");
  exportTabHistory(config, tab, &store);
  EXPECT_EQ(readFile("chatlogs/images/a.png"), "LINK");
  store.addMessage(u"a", 2, u"");
  exportTabHistory(config, tab, &store);
  EXPECT_EQ(readFile("chatlogs/images/a.png"), "SMILE");
}

TEST_F(ChatLogTest, FileNamesAndASecondExportInTheSameMinute) {
  struct Case {
    std::u16string name;
    std::string file;
  } cases[] = {
      {u"a/b", "chatlogs/a/b"},
      {u"x\"<>|:*?\\/y", "chatlogs/x_________y"},
      {u"t\x01\x1f\x20", "chatlogs/t__ "},
      {u"Основной", "chatlogs/\xd0\x9e\xd1\x81\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbd\xd0\xbe\xd0\xb9"},
  };
  cases[0].file = "chatlogs/a_b";
  for (const Case& c : cases) EXPECT_EQ(ChatLogFileName(c.name, kExportTime), c.file + " (2027.03.03  09-05).htm");

  ChatConfig::Tab tab;
  tab.name = WideString(u"t");
  tab.filter = CHAT_NEAR;
  store.addMessage(u"first", 2, u"");
  exportTabHistory(config, tab, &store);
  store.addMessage(u"second", 2, u"");
  clock_.setUnixTime(kExportTime + 20);
  exportTabHistory(config, tab, &store);
  const std::string written = readFile("chatlogs/t (2027.03.03  09-05).htm");
  EXPECT_NE(written.find("first"), std::string::npos);
  EXPECT_NE(written.find("second"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("chatlogs"), std::filesystem::directory_iterator()), 1);

  // A log that cannot be created writes nothing, pictures included.
  std::filesystem::remove_all("chatlogs");
  std::ofstream("chatlogs") << "a file where the folder should be";
  store.addMessage(u"\x01[x]\x01" u"00000000" u"6100\x01", 2, u"");
  exportTabHistory(config, tab, &store);
  EXPECT_TRUE(std::filesystem::is_regular_file("chatlogs"));
}

}  // namespace
}  // namespace chat_test
