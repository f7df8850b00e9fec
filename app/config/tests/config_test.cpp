#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/config/save_seam.h"
#include "fake_links.h"
#include "golden.h"
#include "platform/display.h"
#include "platform/process.h"
#include "refl/TextOArchive.h"

namespace {

using config_test::FakeInput;
using config_test::readText;
using config_test::writeText;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterScreenshotTypes();
    RegisterChatChannels();
    FakeInput::install();
    plat::setCommandLine(u"orvessa.exe");
    plat::resetDisplay();
    dir_.emplace();
  }
  void TearDown() override {
    Config::destroyGlobal();
    FakeInput::uninstall();
    plat::setCommandLine(u"orvessa.exe");
    config_save_seam::beforeRename = nullptr;
    dir_.reset();
  }
  std::optional<config_test::ScopedTestDir> dir_;
};

TEST_F(ConfigTest, DefaultsWriteTheGoldenFileAndReadBack) {
  Config c;
  c.add_default_events();
  c.formsPos = {{"inventory", {0.25f, 0.5f}}};
  c.formsSize = {{"inventory", {300, 200}}};
  const std::string text = writeText(c);
  config_test::expectGolden(text, "config.txt");

  // Graphics, sound and interface keys stand at the root, beside the nested values.
  EXPECT_NE(text.find("\r\nshadowsRes = 2048\r\n"), std::string::npos);
  EXPECT_EQ(text.find("graphics"), std::string::npos);
  EXPECT_NE(text.find("screenShotsType = \"JPG\""), std::string::npos);

  Config back;
  back.shadowsRes = 1;
  back.screenShotsType = SCREENSHOT_BMP;
  back.add_default_events();
  back.event(34).slots[0] = {};
  readText(back, text);
  EXPECT_EQ(writeText(back), text);
  EXPECT_EQ(back.events.size(), 39u);
  EXPECT_EQ(back.event(34).slots[0], (Config::Scans{48, 0, 0, 0}));
}

TEST_F(ConfigTest, PartialFileKeepsTheDefaultsOfWhatItLacks) {
  Config c;
  readText(c, "shadowsRes = 512\r\nuiScale = 80\r\nunknownKey = 5\r\n");
  EXPECT_EQ(c.shadowsRes, 512);
  EXPECT_EQ(c.uiScale, 80);
  Config fresh;
  fresh.shadowsRes = 512;
  fresh.uiScale = 80;
  EXPECT_EQ(writeText(c), writeText(fresh));
}

TEST_F(ConfigTest, LoginIsWrittenOnlyWhileSaveLoginIsSet) {
  Config c;
  c.login = u"игрок";
  EXPECT_NE(writeText(c).find("login = "), std::string::npos);
  c.saveLogin = false;
  const std::string text = writeText(c);
  EXPECT_EQ(text.find("login = "), std::string::npos);

  Config back;
  back.login = u"kept";
  readText(back, text);
  EXPECT_EQ(back.login, TString<char16_t>(u"kept"));
  EXPECT_FALSE(back.saveLogin);
}

TEST_F(ConfigTest, WindowListsAreSortedByNameAfterLoading) {
  Config c;
  readText(c,
           "formsPos = [ { first = \"b\" second = { 0.5 0.5 } } { first = \"a\" second = { 0.1 0.2 } } "
           "{ first = \"\xD0\xB1\" second = { 0 0 } } ]\r\n"
           "formsSize = [ { first = \"z\" second = { 10 20 } } { first = \"y\" second = { 1 2 } } ]\r\n");
  ASSERT_EQ(c.formsPos.size(), 3u);
  EXPECT_EQ(c.formsPos[0].first, TString<char>("a"));
  EXPECT_EQ(c.formsPos[1].first, TString<char>("b"));
  EXPECT_EQ(c.formsPos[2].first, TString<char>("\xD0\xB1"));  // bytes compare unsigned
  EXPECT_EQ(c.formsPos[0].second, (Tvec<float, 2>{0.1f, 0.2f}));
  ASSERT_EQ(c.formsSize.size(), 2u);
  EXPECT_EQ(c.formsSize[0].first, TString<char>("y"));
  EXPECT_EQ(c.formsSize[1].second, (Tvec<short, 2>{10, 20}));
}

// Damaged places and sizes of the game's windows are read as usable ones, and the file
// written next holds those: a place (a fraction of the free room) beyond an edge stands
// at that edge, one that is not a number at the left or top edge (the value is missing,
// the entry's default 0 stays), a size of no pixels or fewer is dropped and the window
// opens at its layout's size.
TEST_F(ConfigTest, DamagedWindowPlacesAndSizesReadAsUsableOnes) {
  struct Case {
    const char* entry;
    bool size;                // a formsSize entry (else formsPos)
    std::vector<float> kept;  // what is read (none: the entry is dropped)
  };
  const Case cases[] = {
      {"{ -1 -1 }", false, {0, 0}},
      {"{ 5 5 }", false, {1, 1}},
      {"{ 1.5 -0.25 }", false, {1, 0}},
      {"{ -nan 0.5 }", false, {0, 0.5f}},
      {"{ -nan -nan }", false, {0, 0}},
      {"{ 1e999 -1e999 }", false, {1, 0}},
      {"{ 0.25 1 }", false, {0.25f, 1}},
      {"{ -1 -1 }", true, {}},
      {"{ 0 200 }", true, {}},
      {"{ 300 -32768 }", true, {}},
      {"{ 65535 65535 }", true, {}},  // read as 16 bits: -1
      {"{ 300 200 }", true, {300, 200}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.entry);
    const std::string list = k.size ? "formsSize" : "formsPos";
    Config c;
    readText(c, list + " = [ { first = \"w\" second = " + k.entry + " } ]\r\n");
    const std::string written = writeText(c);
    Config back;
    readText(back, written);
    for (const Config* read : {&c, &back}) {
      if (k.size) {
        const Tvec<short, 2>* size = FindFormEntry(read->formsSize, "w");
        if (k.kept.empty()) {
          EXPECT_EQ(size, nullptr);
        } else {
          ASSERT_NE(size, nullptr);
          EXPECT_EQ(*size, (Tvec<short, 2>{short(k.kept[0]), short(k.kept[1])}));
        }
      } else {
        const Tvec<float, 2>* place = FindFormEntry(read->formsPos, "w");
        ASSERT_NE(place, nullptr);
        EXPECT_EQ(*place, (Tvec<float, 2>{k.kept[0], k.kept[1]}));
      }
    }
    EXPECT_EQ(written.find("nan"), std::string::npos) << written;
  }
}

TEST_F(ConfigTest, FileNameFollowsTheUserSwitch) {
  EXPECT_EQ(Config::file_name(), TString<char>("config.txt"));
  plat::setCommandLine(u"orvessa.exe -user bob");
  EXPECT_EQ(Config::file_name(), TString<char>("bob.txt"));
}

TEST_F(ConfigTest, GraphicsSwitchesOverrideTheFile) {
  config_test::writeFile("config.txt", "shadowsRes = 512\r\nvSync = false\r\nuiScale = 70\r\n");
  struct Case {
    const char16_t* line;
    int shadowsRes;
    bool vSync;
    int uiScale;
  } cases[] = {
      {u"orvessa.exe", 512, false, 70},
      {u"orvessa.exe -def_graphics", 2048, false, 100},
      {u"orvessa.exe /min_graphics", 1024, true, 100},
  };
  for (const Case& k : cases) {
    plat::setCommandLine(k.line);
    Config c;
    c.init();
    EXPECT_EQ(c.shadowsRes, k.shadowsRes);
    EXPECT_EQ(c.vSync, k.vSync);
    EXPECT_EQ(c.uiScale, k.uiScale);
  }
}

// The main window's rectangle read from config.txt is brought onto the virtual screen
// (the headless one: 1920x1080) keeping its size, cut to the screen's size where larger;
// a size of none, a value that is not a number and one past a short's range are read as
// missing (the default 700x400 at 100,100).
TEST_F(ConfigTest, WindowRectangleIsBroughtOntoTheVirtualScreen) {
  struct Case {
    const char* what;
    Tvec<short, 2> pos, size;
    Tvec<short, 2> wantPos, wantSize;
  } cases[] = {
      {"on the screen: unchanged", {100, 100}, {700, 400}, {100, 100}, {700, 400}},
      {"left of the screen: moved right", {-5000, 100}, {700, 400}, {0, 100}, {700, 400}},
      {"across the right edge: moved left", {1500, 100}, {700, 400}, {1220, 100}, {700, 400}},
      {"far right and below: moved onto it", {3000, 3000}, {700, 400}, {1220, 680}, {700, 400}},
      {"larger than the screen: cut to it", {50, 50}, {5000, 3000}, {0, 0}, {1920, 1080}},
      {"a size of none: the default", {100, 100}, {-1, -1}, {100, 100}, {700, 400}},
      {"a negative width: the default", {100, 100}, {-32768, 500}, {100, 100}, {700, 400}},
      {"a zero height: the default", {100, 100}, {800, 0}, {100, 100}, {700, 400}},
      {"the ends of the range", {-32768, 32767}, {32767, 32767}, {0, 0}, {1920, 1080}},
  };
  for (const Case& k : cases) {
    Tvec<short, 2> pos = k.pos, size = k.size;
    ClampWindowRect(pos, size, 0, 0, 1920, 1080);
    EXPECT_EQ(pos, k.wantPos) << k.what;
    EXPECT_EQ(size, k.wantSize) << k.what;
  }

  // A window as shown 6 px narrower and 13 px shorter than its rectangle (a manager's
  // frame thinner than the game's own) and one 4 px wider and 5 px taller: the shown
  // window is what lies on the screen.
  struct Shown {
    const char* what;
    int shownW, shownH;
    Tvec<short, 2> pos, size;
    Tvec<short, 2> wantPos, wantSize;
  } shown[] = {
      {"thinner, at the right and bottom edges: unchanged", -6, -13, {1226, 693}, {700, 400}, {1226, 693}, {700, 400}},
      {"thinner, past the edges: moved to them", -6, -13, {1500, 900}, {700, 400}, {1226, 693}, {700, 400}},
      {"thinner, as wide as the screen shown: unchanged", -6, -13, {0, 0}, {1926, 1093}, {0, 0}, {1926, 1093}},
      {"thinner, larger than the screen: cut to it shown", -6, -13, {0, 0}, {5000, 3000}, {0, 0}, {1926, 1093}},
      {"wider, at the edges: moved onto the screen", 4, 5, {1220, 680}, {700, 400}, {1216, 675}, {700, 400}},
      {"wider, larger than the screen: cut to it shown", 4, 5, {0, 0}, {5000, 3000}, {0, 0}, {1916, 1075}},
  };
  for (const Shown& k : shown) {
    Tvec<short, 2> pos = k.pos, size = k.size;
    ClampWindowRect(pos, size, 0, 0, 1920, 1080, k.shownW, k.shownH);
    EXPECT_EQ(pos, k.wantPos) << k.what;
    EXPECT_EQ(size, k.wantSize) << k.what;
  }

  struct Read {
    const char* text;
    Tvec<short, 2> wantPos, wantSize;
  } reads[] = {
      {"windowPos = { -5000 900 }\r\nwindowSize = { 700 400 }\r\n", {0, 680}, {700, 400}},
      {"windowPos = { 200 150 }\r\nwindowSize = { -1 -1 }\r\n", {200, 150}, {700, 400}},
      {"windowPos = { 200 150 }\r\nwindowSize = { 65535 65535 }\r\n", {200, 150}, {700, 400}},
      {"windowPos = { 200 150 }\r\nwindowSize = { -32768 -32768 }\r\n", {200, 150}, {700, 400}},
      {"windowPos = { 200 150 }\r\nwindowSize = { -nan -nan }\r\n", {200, 150}, {700, 400}},
      {"windowPos = { -nan 150 }\r\nwindowSize = { 900 -nan }\r\n", {100, 150}, {900, 400}},
      {"windowPos = { 30000 -30000 }\r\nwindowSize = { 900 600 }\r\n", {1020, 0}, {900, 600}},
      {"windowPos = { 99999 0 }\r\nwindowSize = { 900 600.4 }\r\n", {100, 0}, {900, 600}},
  };
  for (const Read& r : reads) {
    config_test::writeFile("config.txt", r.text);
    Config c;
    c.load();
    EXPECT_EQ(c.windowPos, r.wantPos) << r.text;
    EXPECT_EQ(c.windowSize, r.wantSize) << r.text;
  }
}

TEST_F(ConfigTest, OnlyTheProcessWideRecordSavesWhenDestroyed) {
  Config& global = Config::createGlobal();
  global.uiScale = 90;
  {
    Config copy(global);  // the options window's working copy
    copy.uiScale = 10;
  }
  EXPECT_FALSE(std::filesystem::exists("config.txt"));
  Config::destroyGlobal();
  Config back;
  back.load();
  EXPECT_EQ(back.uiScale, 90);
}

TEST_F(ConfigTest, SaveReplacesTheFileOnlyWhenTheNewTextIsComplete) {
  config_test::writeFile("config.txt", "uiScale = 55\r\n");
  Config c;
  c.uiScale = 77;
  config_save_seam::beforeRename = [](const char*) { return false; };  // "crash" before the rename
  EXPECT_FALSE(Config::save(c));
  EXPECT_EQ(config_test::readFile("config.txt"), "uiScale = 55\r\n");

  config_save_seam::beforeRename = nullptr;
  EXPECT_TRUE(Config::save(c));
  EXPECT_FALSE(std::filesystem::exists("config.txt.tmp"));
  Config back;
  back.load();
  EXPECT_EQ(back.uiScale, 77);

  // A save that cannot write its temporary file fails and leaves the file alone.
  std::filesystem::create_directory("config.txt.tmp");
  c.uiScale = 12;
  EXPECT_FALSE(Config::save(c));
  back.load();
  EXPECT_EQ(back.uiScale, 77);
}

TEST_F(ConfigTest, BindingsComeFromTheInputModuleAndGoBack) {
  Config c;
  c.add_default_events();
  ASSERT_EQ(c.events.size(), 39u);
  EXPECT_TRUE(std::is_sorted(c.events.begin(), c.events.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  EXPECT_EQ(c.events.front().first, 0);
  EXPECT_EQ(c.events.back().first, 49);
  EXPECT_EQ(c.event(8).slots[1], (Config::Scans{2, 239, 0, 0}));
  EXPECT_EQ(c.event(36).slots[0], Config::Scans{});
  EXPECT_EQ(c.findEvent(38), nullptr);  // PvP is not kept

  // A file binding of an action that the record does not hold is skipped.
  readText(c, "Events = { G_PL_TOGGLE_PVP = { slots = [ { 5 0 0 0 } { 0 0 0 0 } ] } "
              "G_PL_TOGGLE_MAP = { slots = [ { 50 42 0 0 } { 0 0 0 0 } ] } }\r\n");
  EXPECT_EQ(c.findEvent(38), nullptr);
  EXPECT_EQ(c.event(37).slots[0], (Config::Scans{50, 42, 0, 0}));

  c.push_bindings();
  auto& calls = FakeInput::setCalls();
  ASSERT_EQ(calls.size(), 78u);
  EXPECT_NE(std::find(calls.begin(), calls.end(), std::make_tuple(50, 37, 0, 42, 0, 0)), calls.end());
}

TEST_F(ConfigTest, EnumDescriptionsNameTheirValues) {
  EXPECT_STREQ(ScreenshotTypeEnum().name(SCREENSHOT_PNG), "PNG");
  EXPECT_EQ(ScreenshotTypeEnum().value("JPG"), 2);
  const refl::EnumDescription& chat = ChatChannelEnumDescription();
  EXPECT_STREQ(chat.name(0x1), "GLOBAL");
  EXPECT_STREQ(chat.name(0x80), "DEALT_DAMAGE");
  EXPECT_STREQ(chat.name(0x4000), "GM");
  EXPECT_EQ(chat.names().size(), 15u);
  RegisterChatChannels();  // once is enough; again changes nothing
  EXPECT_EQ(chat.names().size(), 15u);
}

}  // namespace

// With the real input module: its defaults reach the record and come back unchanged.
#include "app/input/input_module.h"
#include "app/modules/messenger.h"
#include "app/modules/module.h"

namespace {

TEST(ConfigWithInputModule, DefaultBindingsRoundTrip) {
  RegisterScreenshotTypes();
  RegisterChatChannels();
  basemodule_list_c modules;
  gmessenger_c bus;
  module_input_c input;
  int key = 0, m1 = 0, m2 = 0, m3 = 0;
  ASSERT_TRUE(input.get_binding(0, G_PL_TOGGLE_BAG, key, m1, m2, m3));
  const int bagKey = key;

  Config c;
  c.add_default_events();
  EXPECT_EQ(c.event(G_PL_TOGGLE_BAG).slots[0].scan, bagKey);
  refl::TextOArchive ar(80);
  c.serialize(ar);
  EXPECT_NE(ar.str().find("G_PL_TOGGLE_BAG = { slots = [ { " + std::to_string(bagKey) + " 0 0 0 }"),
            std::string::npos);

  c.event(G_PL_TOGGLE_BAG).slots[0] = {44, 0, 0, 0};
  c.push_bindings();
  ASSERT_TRUE(input.get_binding(0, G_PL_TOGGLE_BAG, key, m1, m2, m3));
  EXPECT_EQ(key, 44);
}

}  // namespace
