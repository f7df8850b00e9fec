#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refl/EnumDescription.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "windows/services/prm/chat_config.h"

namespace {

// The channel names as the settings module registers them at start-up.
void registerChannels() {
  refl::EnumDescription& d = refl::enumDescription<ChatChannel>();
  if (d.indexOf(CHAT_GLOBAL) >= 0) return;
  for (int i = 0; i < kChatChannelCount; ++i) d.add(1 << i, kChatChannelNames[i], kChatChannelNames[i]);
}

std::string writeText(ChatConfig& c) {
  refl::TextOArchive ar(80);
  c.serialize(ar);
  return ar.str();
}

void readText(ChatConfig& c, const std::string& text) {
  refl::TextIArchive ar;
  ASSERT_TRUE(ar.open(text.size(), text.c_str(), false));
  c.serialize(ar);
}

class ChatConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { registerChannels(); }
};

TEST_F(ChatConfigTest, DefaultsHoldTwoTabsAndOneWindow) {
  ChatConfig c;
  ASSERT_EQ(c.tabs.size(), 2u);
  EXPECT_EQ(c.tabs[0].id, 0);
  EXPECT_EQ(c.tabs[0].filter, 0x787Fu);
  EXPECT_EQ(c.tabs[1].id, -1);
  EXPECT_EQ(c.tabs[1].filter, 0x780u);
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].tabs, (std::vector<int>{0, -1}));
  EXPECT_EQ(c.windows[0].pos, (Tvec<float, 2>{0.0f, 0.9f}));
  EXPECT_EQ(c.windows[0].size, (Tvec<float, 2>{380.0f, 150.0f}));
  EXPECT_EQ(c.colors[0], 0xFFFDEA00u);
  EXPECT_EQ(c.colors[14], 0u);
  EXPECT_EQ(c.messageColors[0], 0u);

  const std::string text = writeText(c);
  EXPECT_NE(text.find("filter = \"DEALT_DAMAGE|RECVD_DAMAGE|HEAL|EXP\""), std::string::npos);
  ChatConfig back;
  back.tabs.clear();
  back.windows.clear();
  back.fontScale = 1;
  readText(back, text);
  EXPECT_EQ(writeText(back), text);
}

TEST_F(ChatConfigTest, ReadingRepairsAndMigratesTabs) {
  struct Case {
    const char* text;
    std::uint32_t mainFilter, combatFilter;
    std::size_t tabs, windows;
  } cases[] = {
      // No "colors" key: every combat channel joins the combat tab.
      {"tabs = [ { id = 0 filter = \"GLOBAL\" } { id = -1 filter = \"\" } ]", 0x6001, 0x780, 2, 1},
      // Colours present but HEAL and EXP missing: only those two are added.
      {"colors = { GLOBAL = 1 DEALT_DAMAGE = 2 RECVD_DAMAGE = 3 } "
       "tabs = [ { id = 0 filter = \"GLOBAL|NEAR\" } { id = -1 filter = \"\" } ]",
       0x6005, 0x600, 2, 1},
      // Every colour present: tab -1 is left as it was; tab 0 always regains GLOBAL2 and GM.
      {"colors = { DEALT_DAMAGE = 2 RECVD_DAMAGE = 3 HEAL = 4 EXP = 5 } "
       "tabs = [ { id = 0 filter = \"\" } { id = -1 filter = \"HEAL\" } { id = 4 filter = \"GM\" } ] "
       "windows = [ { tabs = [ 4 9 ] pos = { 0.5 0.5 } size = { 100 50 } activeTab = 1 } ]",
       0x6000, 0x200, 3, 1},
  };
  for (const Case& k : cases) {
    ChatConfig c;
    readText(c, k.text);
    ASSERT_EQ(c.tabs.size(), k.tabs) << k.text;
    EXPECT_EQ(c.tabs[0].filter, k.mainFilter) << k.text;
    EXPECT_EQ(c.tabs[1].filter, k.combatFilter) << k.text;
    EXPECT_EQ(c.windows.size(), k.windows);
  }
}

TEST_F(ChatConfigTest, TabsWithoutWindowsGetOneWindowHoldingAll) {
  ChatConfig c;
  c.windows.clear();
  c.tabs.clear();
  readText(c, "tabs = [ { id = 3 } { id = 0 } { id = -1 } ] windows = [ ]");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].tabs, (std::vector<int>{3, 0, -1}));
  EXPECT_FLOAT_EQ(c.tabs[0].authorColumnWidth, 50.0f);
}

// Chat windows that a damaged file would hide or place nowhere are read as shown ones, and
// the text written next holds them so: a window none of whose tabs exists gets the main
// tab, or the first tab no other window shows (and goes when every tab is shown
// elsewhere); an active tab beyond its tabs becomes the first; a place outside 0..1 comes
// to the nearest edge, one that is not a number is missing; a size that is not a positive
// number is the default window's. (The file's first window is read over the default
// one, so what it lacks is the default window's.)
TEST_F(ChatConfigTest, DamagedWindowsReadAsShownOnes) {
  struct Case {
    const char* what;
    const char* windows;
    std::vector<std::vector<int>> tabs;  // each window's tabs as read
    int activeTab;                       // the last window's
    Tvec<float, 2> pos, size;            // the last window's
  };
  const Case cases[] = {
      {"every tab id missing", "{ tabs = [ 7 8 ] pos = { 0 0.9 } size = { 380 150 } }", {{0}}, 0, {0, 0.9f}, {380, 150}},
      {"no tab ids", "{ tabs = [ ] pos = { 0.5 0.5 } size = { 300 100 } }", {{0}}, 0, {0.5f, 0.5f}, {300, 100}},
      {"no tab list", "{ tabs = [ -1 ] } { pos = { 0.5 0.5 } size = { 300 100 } }", {{-1}, {0}}, 0, {0.5f, 0.5f},
       {300, 100}},
      {"the main tab shown by another window",
       "{ tabs = [ 0 ] } { tabs = [ 9 ] pos = { 1 1 } size = { 200 100 } activeTab = 3 }", {{0}, {-1}}, 0, {1, 1},
       {200, 100}},
      {"every tab shown by other windows", "{ tabs = [ 0 ] } { tabs = [ -1 ] } { tabs = [ 9 ] }", {{0}, {-1}}, 0, {0, 0},
       {380, 150}},
      {"an active tab beyond its tabs", "{ tabs = [ 0 -1 ] activeTab = 2 pos = { 0 0 } }", {{0, -1}}, 0, {0, 0},
       {380, 150}},
      {"places that are not numbers, a second window's",
       "{ tabs = [ 0 ] } { tabs = [ -1 ] pos = { -nan -nan } size = { -nan 120 } }", {{0}, {-1}}, 0, {0, 0},
       {380, 120}},
      {"places beyond the edges, sizes of no pixels",
       "{ tabs = [ 0 ] pos = { 5 -1 } size = { -5 0 } }", {{0}}, 0, {1, 0}, {380, 150}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ChatConfig c;
    readText(c, std::string("tabs = [ { id = 0 } { id = -1 } ] windows = [ ") + k.windows + " ]");
    const std::string written = writeText(c);
    EXPECT_EQ(written.find("nan"), std::string::npos) << written;
    ChatConfig back;
    readText(back, written);
    for (const ChatConfig* read : {&c, &back}) {
      ASSERT_EQ(read->windows.size(), k.tabs.size());
      for (std::size_t i = 0; i < k.tabs.size(); ++i) EXPECT_EQ(read->windows[i].tabs, k.tabs[i]) << i;
      const ChatConfig::Window& last = read->windows.back();
      EXPECT_EQ(last.activeTab, k.activeTab);
      EXPECT_EQ(last.pos, k.pos);
      EXPECT_EQ(last.size, k.size);
    }
  }
}

}  // namespace
