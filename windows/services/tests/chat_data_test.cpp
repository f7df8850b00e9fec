// The chat message store on recording windows: the per-channel limit, the length limit,
// the window refreshes, the parsing of links and smiles, the smile folder, the windows'
// creation, showing and release, and the walk over a message's positions.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/config/config.h"
#include "app/config/tests/golden.h"
#include "app/localization/localization.h"
#include "core/strings/tstring.h"
#include "platform/text.h"
#include "windows/services/chat_data.h"
#include "windows/services/tests/chat_fakes.h"

namespace chat_test {
namespace {

using Mark = ChatData::Message::Mark;

// Comparing as UTF-8 makes a failed check print readable text instead of a list of UTF-16 code
// units.
std::string utf8(std::u16string_view text) { return plat::utf16ToUtf8(text); }

// Two lower-case digits a byte, so link data typed as 00Fe is expected as 00fe. The buffer holds
// the two digits and the terminating zero.
std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char b[3];
  for (std::uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

// The marks as one line: I<pos>:<picture>[ smile], C<pos>:<argb>, L<pos>:<argb>:<data>,
// E<pos>, separated by spaces.
std::string describe(const std::vector<Mark>& marks) {
  // Marks are written in array order, so a comparison also fixes the order of marks that share a
  // position. A kind not handled below becomes a question mark and fails it.
  std::string out;
  char argb[9];
  for (const Mark& m : marks) {
    if (!out.empty()) out += ' ';
    std::snprintf(argb, sizeof argb, "%08X", m.colour.argb());
    const std::string at = std::to_string(m.position);
    switch (m.kind) {
      case Mark::Image: out += "I" + at + ":" + m.image + (m.isSmile ? " smile" : ""); break;
      case Mark::Colour: out += "C" + at + ":" + argb; break;
      case Mark::LinkStart: out += "L" + at + ":" + argb + ":" + hexBytes(m.data); break;
      case Mark::LinkEnd: out += "E" + at; break;
      default: out += "?"; break;
    }
  }
  return out;
}

// Runs a real store against a temporary folder, a fresh global configuration and a two-entry
// localization table. Windows are made when a test calls createWindows, with a MadeWindows
// recorder set up first to log what the store tells them.
class ChatDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<config_test::ScopedTestDir>();
    RegisterChatChannels();
    Config::createGlobal();
    // The lookup hands out pointers into the table, so the table is static and outlives the call.
    // A key without an entry gives null, and a tab whose name is not found keeps it empty.
    set_localization_lookup([](const AString& key) -> const WideString* {
      static const std::map<std::string, WideString> texts = {
          {LocalizationKey(u"Основной").c_str(), WideString(u"Main")},
          {LocalizationKey(u"Лог боя").c_str(), WideString(u"Combat")}};
      auto it = texts.find(key.c_str());
      return it == texts.end() ? nullptr : &it->second;
    });
  }
  void TearDown() override {
    // Comes before the configuration goes, because destroy works with the window layout stored
    // there. The rest is undone in the reverse order of SetUp.
    store.destroy();
    set_localization_lookup(nullptr);
    Config::destroyGlobal();
    folder_.reset();
  }

  // Fetched from the global at each call, because the configuration is made anew for each test.
  ChatConfig& config() { return Config::global().chat; }
  // One window record per tab list.
  void setWindowRecords(std::vector<std::vector<int>> tabLists) {
    // Replaces the records already in the configuration. An empty tab list is a valid argument and
    // yields a record that createWindows skips.
    config().windows.clear();
    for (std::vector<int>& tabs : tabLists) {
      ChatConfig::Window w;
      w.tabs = std::move(tabs);
      config().windows.push_back(w);
    }
  }
  void add(std::u16string_view text, int channel = 2, std::u16string_view author = u"") {
    store.addMessage(text, channel, author);
  }

  ChatData store;

 private:
  std::unique_ptr<config_test::ScopedTestDir> folder_;
};

// The limit counts lines per channel, not in the whole store: 100 guild lines and one party line
// make 101 messages, and one more guild line pushes out the oldest guild line while the older
// party line stays.
TEST_F(ChatDataTest, TheHundredAndFirstLineOfAChannelDropsItsOldestOnly) {
  MadeWindows made(store);
  setWindowRecords({{0}, {-1}});
  store.createWindows();
  ASSERT_EQ(made.windows.size(), 2u);
  // A removal must reach even a window that filters the channel out, since the indices of later
  // messages shift for it as well.
  made.windows[1]->filter = CHAT_PARTY;  // shows none of channel 3's lines
  add(u"party", 4);
  for (int i = 0; i < 100; ++i) add(u"guild " + std::u16string(1, char16_t(u'0' + i % 10)), 3);
  EXPECT_EQ(store.channelCount[3], 100);
  EXPECT_EQ(store.messages.size(), 101u);
  made.log.clear();
  add(u"guild new", 3);
  // The oldest guild line (index 1, after the party line) went; both windows were told.
  EXPECT_EQ(store.channelCount[3], 100);
  EXPECT_EQ(store.channelCount[4], 1);
  ASSERT_EQ(store.messages.size(), 101u);
  EXPECT_EQ(store.messages[0].text, u"party");
  // The guild texts end in i % 10. With "guild 0" dropped, index 1 now holds "guild 1".
  EXPECT_EQ(store.messages[1].text, u"guild 1");
  EXPECT_EQ(store.messages.back().text, u"guild new");
  EXPECT_EQ(made.windows[0]->removed, std::vector<int>{1});
  EXPECT_EQ(made.windows[1]->removed, std::vector<int>{1});
  // Removal comes before the new line's layout, and the filtered window gets the removal alone.
  EXPECT_EQ(made.log, (std::vector<std::string>{"w0: removed 1", "w1: removed 1", "w0: layout last", "w0: to newest"}));

  // Every channel at its limit: 1500 lines, each channel's last 100 in arrival order.
  for (int round = 0; round < 120; ++round)
    for (int c = 0; c < kChatChannelCount; ++c) add(u"line " + std::u16string(1, char16_t(u'A' + round % 26)), c);
  // 15 channels with 100 lines each. The 120 rounds also push out the party and guild lines from
  // the first part.
  EXPECT_EQ(store.messages.size(), 1500u);
  for (int c = 0; c < kChatChannelCount; ++c) EXPECT_EQ(store.channelCount[c], 100) << c;
  for (std::size_t i = 0; i < store.messages.size(); ++i) {
    // Each round adds one line to each channel in turn, and the first 20 rounds are dropped. Index
    // i thus belongs to channel i % 15 and round 20 + i / 15: index 0 is round 20 with the letter
    // U, index 1499 is round 119 with the letter P.
    EXPECT_EQ(store.messages[i].channel, int(i % kChatChannelCount)) << i;
    EXPECT_EQ(store.messages[i].text, u"line " + std::u16string(1, char16_t(u'A' + (20 + i / 15) % 26))) << i;
  }
}

TEST_F(ChatDataTest, TextLengthLimitAndChannelRange) {
  MadeWindows made(store);
  store.createWindows();
  made.log.clear();
  // The longest text kept is 32766 units, and an empty one is kept as well. Channels run from 0 to
  // 14. A refused line must leave both the store and the windows untouched, which the empty log
  // shows.
  struct Case {
    std::size_t length;
    int channel;
    bool kept;
  } cases[] = {{32767, 2, false}, {40000, 2, false}, {32766, 2, true}, {0, 2, true},
               {5, -1, false}, {5, 15, false}, {5, 14, true}};
  std::size_t held = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " on " << c.channel);
    made.log.clear();
    add(std::u16string(c.length, u'x'), c.channel);
    // Adds one for a kept line and nothing for a refused one, so a refusal that still stored its
    // text is caught at once.
    held += c.kept;
    ASSERT_EQ(store.messages.size(), held);
    EXPECT_EQ(made.log.empty(), !c.kept);
    if (c.kept) {
      EXPECT_EQ(store.messages.back().text.size(), c.length);
    }
  }
  // Two lines on channel 2 were kept, the one of 32766 units and the empty one. Refused lines must
  // not raise the counter.
  EXPECT_EQ(store.channelCount[2], 2);
  EXPECT_EQ(store.channelCount[14], 1);
}

TEST_F(ChatDataTest, WindowsRefreshedByChannelAndKeptAtTheNewestLine) {
  MadeWindows made(store);
  setWindowRecords({{0}, {0}, {0}});
  store.createWindows();
  ASSERT_EQ(made.windows.size(), 3u);
  // Three situations at once: a window at the newest line follows new text, one scrolled up is
  // laid out but not moved, and one whose filter leaves the channel out is not touched.
  made.windows[0]->atNewest = true;
  made.windows[1]->atNewest = false;  // scrolled up
  made.windows[2]->filter = CHAT_GUILD;
  made.log.clear();
  add(u"near", 2);
  EXPECT_EQ(made.log, (std::vector<std::string>{"w0: layout last", "w0: to newest", "w1: layout last"}));
  made.log.clear();
  // With kAllChannels the filter no longer matters and the layout is done in full. The scrolled-up
  // window still keeps its place.
  store.notifyWindows(ChatData::kAllChannels, false);
  EXPECT_EQ(made.log, (std::vector<std::string>{"w0: layout all", "w0: to newest", "w1: layout all", "w2: layout all",
                                                "w2: to newest"}));
  made.log.clear();
  // Clearing has to reset the counters along with the messages. Otherwise a channel could seem
  // full and start dropping lines from an empty store.
  store.clear();
  EXPECT_TRUE(store.messages.empty());
  EXPECT_EQ(store.channelCount[2], 0);
  EXPECT_EQ(made.log, (std::vector<std::string>{"w0: layout all", "w0: to newest", "w1: layout all", "w2: layout all",
                                                "w2: to newest"}));
  add(u"again", 2);
  EXPECT_EQ(store.messages.size(), 1u);
  EXPECT_EQ(store.channelCount[2], 1);
}

class ChatParseTest : public ChatDataTest {
 protected:
  void SetUp() override {
    // The base comes first, as it makes the temporary folder the smile files go into.
    ChatDataTest::SetUp();
    // In folder order: ":)", ":-", ":-D", ":3", ":30".
    for (const char* name : {"!).png", "!-.png", "!-D.png", "!3.png", "!30.png"}) addSmileFile(name);
  }
};

// A link is a marker, the display text, a marker, eight hex digits of colour, hex data and a
// closing marker. The colour digits are bytes with the lowest first: 11223344 becomes 44332211.
// Square brackets around the display text are dropped. A link that breaks off loses the rest of
// the line, but keeps its display text if the second marker was reached.
TEST_F(ChatParseTest, LinksColoursPicturesAndSmiles) {
  // Data bytes before the first zero each name a picture by a letter: 61 62 00 01 02 gives a.png
  // and b.png, while the link's mark keeps all five bytes. Data starting with 00 gives no picture.
  const std::string pictures = "ui/images/forms/chat/itemlinks/";
  const std::string smiles = "ui/images/forms/chat/smiles/";
  // The literals are split after \x01 wherever a hex digit follows, because the escape would
  // otherwise swallow that digit. In the smile cases the first matching code in folder order
  // decides: :- beats :-D and leaves the D. In 8:30 the code :3 is followed by a digit, so the
  // text stays, although :30 is a smile too.
  struct Case {
    const char* what;
    std::u16string in;
    std::u16string text;
    std::string marks;
  } cases[] = {
      {"link with brackets and two pictures", u"a\x01[Sword]\x01" u"11223344" u"6162000102\x01" u"b", u"aSwordb",
       "L1:44332211:6162000102 I1:" + pictures + "a.png I1:" + pictures + "b.png E6"},
      {"third marker right after the colour", u"\x01x\x01" u"FF00FF00\x01", u"x", "L0:00FF00FF: E1"},
      {"empty display text", u"a\x01\x01" u"FF0000FF\x01" u"b", u"ab", "C1:FF0000FF"},
      {"empty brackets", u"a\x01[]\x01" u"01020304\x01", u"a", "C1:04030201"},
      {"ends before the second marker", u"ab\x01" u"cd", u"ab", ""},
      {"ends before the third marker", u"ab\x01" u"cd\x01" u"12345678", u"abcd", ""},
      {"too few colour digits", u"ab\x01" u"cd\x01" u"1234567\x01" u"ef", u"abcd", ""},
      {"odd last digit", u"\x01x\x01" u"00000000" u"0012" u"3\x01", u"x", "L0:00000000:0012 E1"},
      {"upper- and lower-case digits", u"\x01x\x01" u"aBcDeF01" u"00Fe\x01", u"x", "L0:01EFCDAB:00fe E1"},
      {"second link after the first", u"\x01p\x01" u"00000000\x01" u"-\x01q\x01" u"00000000\x01", u"p-q",
       "L0:00000000: E1 L2:00000000: E3"},
      {"smile", u"hi :) there", u"hi  there", "I3:" + smiles + "!).png smile"},
      {"smile at the end", u"ok:)", u"ok", "I2:" + smiles + "!).png smile"},
      {"smile before a digit stays text", u"at 8:30", u"at 8:30", ""},
      {"first smile in folder order wins", u":-D", u"D", "I0:" + smiles + "!-.png smile"},
      {"smile inside a link's display text is text", u"\x01:)\x01" u"00000000\x01", u":)", "L0:00000000: E2"},
      {"plain", u"plain text", u"plain text", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    add(c.in);
    const ChatData::Message& m = store.messages.back();
    EXPECT_EQ(utf8(m.text), utf8(c.text));
    EXPECT_EQ(describe(m.marks), c.marks);
  }
}

TEST_F(ChatDataTest, LinksParseWithoutSmilesAndAnEmptyFolderIsListedAgain) {
  // The folder exists but is empty, so the smile characters must stay in the text while the link
  // before them is still parsed.
  std::filesystem::create_directories(smileFolder());
  add(u"\x01x\x01" u"00000000\x01:)");
  EXPECT_TRUE(store.smiles.empty());
  EXPECT_EQ(store.messages.back().text, u"x:)");
  EXPECT_EQ(describe(store.messages.back().marks), "L0:00000000: E1");
  // The link marker is flagged even with no smile loaded; the table tells the parser where to look
  // closer, and links must not depend on the smiles.
  EXPECT_TRUE(store.smileStart[1]);
  // A lone marker opens a link that never gets its display text, so nothing of the line is left.
  add(u"\x01");
  EXPECT_EQ(store.messages.back().text, u"");
  // The next line lists the folder again and finds the smile added since.
  addSmileFile("!).png");
  add(u"a:)");
  ASSERT_EQ(store.smiles.size(), 1u);
  EXPECT_EQ(store.messages.back().text, u"a");
  EXPECT_EQ(describe(store.messages.back().marks), "I1:ui/images/forms/chat/smiles/!).png smile");
}

TEST_F(ChatDataTest, SmileCodesFromFileNames) {
  // File names are turned into codes: ! stands for a colon, } for > and the backquote for a
  // backslash. Just the last extension is cut, so a.b.png gives a.b. The accented letter is two
  // bytes in UTF-8 and becomes two question marks.
  for (const char* name : {"!).png", "}:.png", "\xc3\xa9x.png", "noext", "`|.gif", "a.b.png"}) addSmileFile(name);
  add(u"x");
  std::vector<std::string> codes, paths;
  for (const ChatData::SmileInfo& s : store.smiles) {
    codes.push_back(utf8(s.code));
    paths.push_back(s.path);
  }
  // Listed by name; "noext" skipped.
  EXPECT_EQ(codes, (std::vector<std::string>{":)", "\\|", "a.b", ">:", "??x"}));
  // The paths keep the file names as they are on disk; only the codes are translated.
  EXPECT_EQ(paths, (std::vector<std::string>{"ui/images/forms/chat/smiles/!).png", "ui/images/forms/chat/smiles/`|.gif",
                                             "ui/images/forms/chat/smiles/a.b.png", "ui/images/forms/chat/smiles/}:.png",
                                             "ui/images/forms/chat/smiles/\xc3\xa9x.png"}));
  // The table must hold the first character of each code plus the link marker, and nothing else.
  // The skipped file noext must therefore leave n unmarked.
  for (int c = 0; c < 128; ++c)
    EXPECT_EQ(store.smileStart[c], c == 1 || c == ':' || c == 'a' || c == '\\' || c == '>' || c == '?') << c;
  add(u"1 >: 2 ??x 3 \\|");
  EXPECT_EQ(store.messages.back().text, u"1  2  3 ");
  EXPECT_EQ(store.messages.back().marks.size(), 3u);
}

TEST_F(ChatDataTest, WindowsMadeFromRecordsWithTabs) {
  MadeWindows made(store);
  config().tabs.resize(3);
  config().tabs[0].id = 0;
  config().tabs[0].name = WideString(u"");
  config().tabs[1].id = -1;
  config().tabs[1].name = WideString(u"");
  config().tabs[2].id = 5;
  config().tabs[2].name = WideString(u"");
  // Tab 77 has no entry in the configuration, yet its window is still made with the id in its
  // list. The two empty records make no window.
  setWindowRecords({{}, {0, 77}, {}, {-1, 5}});
  store.createWindows();
  // Empty lists skipped; a missing tab id is the window's own business.
  ASSERT_EQ(made.windows.size(), 2u);
  EXPECT_EQ(made.windows[0]->record.tabs, (std::vector<int>{0, 77}));
  EXPECT_EQ(made.windows[1]->record.tabs, (std::vector<int>{-1, 5}));
  // Empty names of tabs 0 and -1 are filled in from the localization. Tab 5 has no such default
  // and stays empty.
  EXPECT_EQ(utf8(config().tabs[0].name.view()), "Main");
  EXPECT_EQ(utf8(config().tabs[1].name.view()), "Combat");
  EXPECT_EQ(utf8(config().tabs[2].name.view()), "");
  // Names set already are kept; existing windows stop a second creation.
  config().tabs[0].name = WideString(u"Mine");
  // Emptying the store's list lets creation run again. The recorder keeps its earlier entries, so
  // the new windows are numbers 2 and 3, which the searches below must return.
  store.windows.clear();
  store.createWindows();
  EXPECT_EQ(utf8(config().tabs[0].name.view()), "Mine");
  ASSERT_EQ(made.windows.size(), 4u);
  store.createWindows();
  EXPECT_EQ(made.windows.size(), 4u);

  // The first window holding a tab, its index, and the label.
  int index = -1;
  const std::u16string label = u"Renamed";
  // A label passed to the search renames the tab found, at its index in that window. Without one,
  // as in the next search, nothing is renamed, and the index pointer may be left out too.
  EXPECT_EQ(store.findWindowOfTab(5, &index, &label), made.windows[3]);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(made.windows[3]->labels, (std::vector<std::u16string>{u"", u"Renamed"}));
  EXPECT_EQ(store.findWindowOfTab(77, &index), made.windows[2]);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(store.findWindowOfTab(4), nullptr);
}

TEST_F(ChatDataTest, WindowsShownHiddenAndReleased) {
  MadeWindows made(store);
  setWindowRecords({{0}, {-1}});
  store.createWindows();
  ASSERT_EQ(made.windows.size(), 2u);
  // Showing skips a window whose button is off, while hiding goes to both, so a hidden button
  // cannot leave its window on screen.
  made.windows[1]->visibleButton = false;
  made.log.clear();
  store.setWindowsVisible(true);
  EXPECT_EQ(made.log, std::vector<std::string>{"w0: show"});
  made.log.clear();
  store.setWindowsVisible(false);
  EXPECT_EQ(made.log, (std::vector<std::string>{"w0: hide", "w1: hide"}));

  // A window in the interface tree leaves it with the store.
  Control parent;
  // Puts one window under a parent and leaves the other without, so destroy has to cope with both
  // and unlink the first from its parent.
  parent.appendChild(made.windows[0]);
  add(u"line");
  made.log.clear();
  // A copy, since destroy may write the layout. The repeated destroy has no windows to take a
  // layout from and must not replace the stored one with nothing.
  const std::vector<ChatConfig::Window> stored = config().windows;
  store.destroy();
  EXPECT_EQ(made.log, (std::vector<std::string>{"w0: gone", "w1: gone"}));
  EXPECT_EQ(parent.firstChild(), nullptr);
  EXPECT_TRUE(store.windows.empty());
  EXPECT_TRUE(store.messages.empty());
  EXPECT_TRUE(store.smiles.empty());
  EXPECT_EQ(store.channelCount[2], 0);
  // A second tear-down without windows leaves the stored layout alone.
  store.destroy();
  ASSERT_EQ(config().windows.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(config().windows[i].tabs, stored[i].tabs);
  // The next line fills the store again.
  add(u"after");
  // The store has to be usable again after destroy, with counters starting from zero.
  ASSERT_EQ(store.messages.size(), 1u);
  EXPECT_EQ(store.channelCount[2], 1);
}

TEST(ChatMessageWalkTest, MarksBeforeTheirCharacterInArrayOrder) {
  // Marks sit before the character at their position. Those at 3, the length of the text, come
  // after the last character and must still be visited before the walk ends.
  ChatData::Message m;
  m.text = u"abc";
  for (int at : {0, 0, 2, 3, 3}) m.marks.emplace_back().position = at;
  std::string steps;
  for (ChatMessageWalk walk(m); !walk.atEnd(); walk.next()) {
    if (walk.atMark())
      steps += "m" + std::to_string(walk.position().mark);
    else
      steps += char(walk.character());
    steps += ' ';
  }
  EXPECT_EQ(steps, "m0 m1 a b m2 c m3 m4 ");
  // From a position inside the message.
  ChatMessageWalk walk(m, ChatPosition{2, 2});
  // Position {2, 2} is character 2 with mark 2 next. One step moves on to mark 3 and leaves the
  // character alone; mark 3 sits at position 3, so c is read first.
  EXPECT_TRUE(walk.atMark());
  walk.next();
  EXPECT_EQ(walk.position(), (ChatPosition{2, 3}));
  EXPECT_EQ(walk.character(), u'c');
  ChatData::Message empty;
  // With neither text nor marks the walk is at its end from the start, so a loop like the one
  // above never reads a character.
  EXPECT_TRUE(ChatMessageWalk(empty).atEnd());
}

}  // namespace
}  // namespace chat_test
