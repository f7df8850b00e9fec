#include <gtest/gtest.h>

#include <string>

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

}  // namespace
