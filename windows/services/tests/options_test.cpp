// The options window on its kit: the committed options layout, a fake device
// (anisotropy, multisample list, alpha to coverage) and the settings record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/modules/messenger.h"
#include "interface/controls/panel.h"
#include "net/session/client.h"
#include "platform/gfx/reference_device.h"
#include "windows/services/services_windows.h"
#include "windows/services/tests/options_kit.h"

namespace {

using options_test::g_volumes;
using options_test::OptionsTest;

// A row's id packs the size, width in the low 16 bits and height above: 1024x768 gives 1024 + 768
// * 65536 = 50332672.
TEST_F(OptionsTest, ResolutionsListTheDisplayModesAndSelectTheStoredSize) {
  struct Case {
    Tvec<short, 2> stored;
    int expected;
  } cases[] = {
      {{1024, 768}, 1024 | (768 << 16)},
      {{1600, 900}, 1280 | (1024 << 16)},  // not listed: the last mode
  };
  for (const Case& k : cases) {
    Config::global().fullscreenSize = k.stored;
    open();
    EXPECT_EQ(ids("resolutions"), (std::vector<int>{800 | (600 << 16), 1024 | (768 << 16), 1280 | (1024 << 16)}));
    EXPECT_EQ(selected("resolutions"), k.expected);
    close();
  }
  open();
  EXPECT_EQ(selectedText("resolutions"), u"1280x1024");
}

// Anisotropy adds filter rows to ids 1 and 2, one per doubling in these cases: 1 adds none, 4 adds
// ids 3 and 4, 16 adds 3 to 6. Transparency item 2 is enabled only in the cases with both alpha to
// coverage and stored multisample type 4; elsewhere a stored 2 drops to 1.
TEST_F(OptionsTest, DeviceCapabilitiesShapeTheCombos) {
  struct Case {
    unsigned anisotropy;
    bool alphaToCoverage;
    int storedFilter, storedMultisample, storedTransparency;
    std::vector<int> filters;
    int filter, transparency;
    bool item2Enabled;
  } cases[] = {
      {4, true, 0, 4, 2, {1, 2, 3, 4}, 1, 2, true},
      {4, true, 1, 4, 2, {1, 2, 3, 4}, 1, 2, true},
      {4, true, 6, 2, 2, {1, 2, 3, 4}, 1, 1, false},  // filter gone: id 1 stays selected
      {16, false, 6, 4, 2, {1, 2, 3, 4, 5, 6}, 6, 1, false},
      {1, true, 3, 4, 0, {1, 2}, 1, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.anisotropy);
    // Set before open(), because the checks below run without a frame and so see what building the
    // window alone did.
    device(k.anisotropy, k.alphaToCoverage, {{u"2x", 2, 0}, {u"4x", 4, 0}});
    Config& c = Config::global();
    c.textureFilter = k.storedFilter;
    c.multisampleType = k.storedMultisample;
    c.multisampleQuality = 0;
    c.ptransparencyQuality = k.storedTransparency;
    open();
    EXPECT_EQ(ids("textureFilter"), k.filters);
    EXPECT_EQ(selected("textureFilter"), k.filter);
    EXPECT_EQ(c.ptransparencyQuality, k.transparency);
    EXPECT_EQ(selected("ptransparencyQuality"), k.transparency);
    EXPECT_EQ(!(list("ptransparencyQuality").findItem(2)->flags & Control::disabled), k.item2Enabled);
    // Row ids are places in the device's mode list, with -1 for off: type 2 is at 0 and type 4 at
    // 1.
    EXPECT_EQ(ids("multisample"), (std::vector<int>{-1, 0, 1}));
    EXPECT_EQ(selected("multisample"), k.storedMultisample == 4 ? 1 : 0);
    close();
  }
}

TEST_F(OptionsTest, MultisampleOffStoresZeroAndResetsTheDisplayOnce) {
  Config& c = Config::global();
  c.multisampleType = 4;
  c.multisampleQuality = 2;
  c.ptransparencyQuality = 2;
  open();
  EXPECT_EQ(selected("multisample"), 2);
  EXPECT_EQ(selectedText("multisample"), u"4xQ");
  choose("multisample", -1);
  EXPECT_TRUE(frame());
  EXPECT_EQ(c.multisampleType, 0);
  EXPECT_EQ(c.multisampleQuality, 0);
  // Type and quality both changed, yet the frame resets the display once; the second frame below
  // shows the change is not applied again.
  EXPECT_EQ(shell.resets, 1);
  // Item 2 of the transparency quality went away with the multisampling.
  EXPECT_EQ(c.ptransparencyQuality, 1);
  EXPECT_TRUE(list("ptransparencyQuality").findItem(2)->flags & Control::disabled);
  EXPECT_TRUE(frame());
  EXPECT_EQ(shell.resets, 1);
}

TEST_F(OptionsTest, MissingCheckBoxBindsNothing) {
  auto& w = open();
  bool value = true;
  // The callback fails the test if it ever runs; addBool must also not create the missing box, as
  // the lookup after it checks.
  w.addBool(value, "noSuchBox", [] { FAIL(); });
  EXPECT_EQ(w.findChild("noSuchBox", true), nullptr);

  int changes = 0;
  bool flag = false;
  // An existing box takes the bound value at once, and a click writes the value and calls back
  // without waiting for a frame.
  w.addBool(flag, "shadows", [&] { ++changes; });
  EXPECT_FALSE(checked("shadows"));
  tick("shadows");
  EXPECT_TRUE(flag);
  EXPECT_EQ(changes, 1);
}

// A page passed to the window wins over the stored one, which counts only when none is passed. An
// unknown page leads to graphics, not to the stored page: "nothing" with "chat" stored shows
// graphics.
TEST_F(OptionsTest, TheFirstPage) {
  struct Case {
    const char* page;
    const char* stored;
    const char* shown;
  } cases[] = {
      {"sound", "", "sound"},
      {"", "interface", "interface"},
      {"", "", "graphics"},
      {"nothing", "chat", "graphics"},
  };
  for (const Case& k : cases) {
    // Set in every round, because closing a window stores its page in the same field.
    Config::global().optionsTab = k.stored;
    open(k.page);
    EXPECT_EQ(shownPage(), k.shown) << k.page;
    EXPECT_FALSE(window_->findChild(std::string("tab") + k.shown, true)->flags & Control::hidden);
    close();
  }
}

TEST_F(OptionsTest, ChangesTakeEffectOnTheNextFrame) {
  Config& c = Config::global();
  c.shadows = false;
  c.musicVolume = 0.4f;
  c.sound3dOn = true;
  c.sound3dVolume = 0.5f;
  open();
  // The opening frame runs first and its volume calls are dropped, so later entries come from the
  // changes made here.
  ASSERT_TRUE(frame());
  g_volumes.clear();

  tick("shadows");
  bar("musicVolume").onChange(0.75f);
  EXPECT_TRUE(frame());
  EXPECT_TRUE(c.shadows);
  EXPECT_TRUE(appliedSettings().renderFeatures & 0x1);
  EXPECT_FLOAT_EQ(c.musicVolume, 0.75f);
  // Searched for anywhere in the list, since a frame may set other groups too; music goes to group
  // 1.
  EXPECT_NE(std::find(g_volumes.begin(), g_volumes.end(), std::pair{1, 0.75f}), g_volumes.end());

  g_volumes.clear();
  tick("sound3dOn");
  EXPECT_TRUE(frame());
  EXPECT_FALSE(c.sound3dOn);
  // Switching 3D sound off sends volume 0 to group 0 but keeps the stored 0.5.
  EXPECT_FLOAT_EQ(c.sound3dVolume, 0.5f);
  EXPECT_NE(std::find(g_volumes.begin(), g_volumes.end(), std::pair{0, 0.0f}), g_volumes.end());
  EXPECT_EQ(shell.resets, 0);

  tick("vSync");
  EXPECT_TRUE(frame());
  EXPECT_TRUE(frame());
  EXPECT_EQ(shell.resets, 1);
}

// With the game module running, the reset goes through it: placement tracking stops
// before the window is placed again, so the change is not written as a new placement.
TEST_F(OptionsTest, VSyncResetsTheDisplayOnceThroughTheGameModule) {
  Config& c = Config::global();
  c.fullscreen = false;
  c.vSync = false;
  open();
  ASSERT_TRUE(frame());
  module_ui_game_c game;
  ASSERT_TRUE(basemodule_c::module_start(&game));
  gmessage_param_s place{};
  game.on_window_params(place);  // a windowed placement turns tracking on
  ASSERT_NE(game.flags() & module_ui_game_c::flag_tracking, 0u);
  // Only the counter is cleared. trackingAtReset has to be empty already, as the check below
  // expects exactly one entry.
  shell.resets = 0;

  tick("vSync");
  EXPECT_TRUE(frame());
  EXPECT_TRUE(frame());
  EXPECT_TRUE(c.vSync);
  EXPECT_EQ(shell.resets, 1);
  EXPECT_EQ(shell.trackingAtReset, std::vector<bool>{false});
  EXPECT_EQ(game.flags() & module_ui_game_c::flag_tracking, 0u);
}

TEST_F(OptionsTest, FullScreenSwitchedElsewhereFlipsTheBoxWithoutASecondReset) {
  Config& c = Config::global();
  open();
  ASSERT_TRUE(frame());
  // The hot key's work, done between two frames: the switch and its own reset.
  c.fullscreen = true;
  // This call is the first of the counted resets; the window's next frame must only update the box
  // and add none.
  shellModules().applyWindow();
  EXPECT_TRUE(frame());
  EXPECT_TRUE(checked("fullscreen"));
  EXPECT_TRUE(frame());
  EXPECT_EQ(shell.resets, 1);
  // Unticked here: this window's own change resets the display.
  tick("fullscreen");
  EXPECT_TRUE(frame());
  EXPECT_FALSE(c.fullscreen);
  EXPECT_EQ(shell.resets, 2);
}

// The gamma ramp is the whole screen's: a window leaves the desktop's ramp alone.
TEST_F(OptionsTest, GammaReachesTheDeviceOnlyInFullScreen) {
  namespace gfx = plat::gfx;
  // Static so that the device hook, a lambda without captures, can return it.
  static gfx::Device* s_device = nullptr;
  gfx::Factory* factory = gfx::createReferenceFactory(gfx::AdapterConfig::typical());
  gfx::PresentParameters params{};
  params.backBufferWidth = 16, params.backBufferHeight = 8, params.backBufferCount = 1;
  params.backBufferFormat = gfx::fmt::A8R8G8B8;
  // The device stays windowed in both rounds; only the record's fullscreen flag differs.
  params.windowed = true;
  ASSERT_EQ(factory->CreateDevice(0, gfx::devtype::Hal, nullptr, gfx::create::HardwareVertexProcessing, &params,
                                  &s_device),
            gfx::kOk);
  configLinks().device = [] { return s_device; };
  auto ramp = [] {
    gfx::GammaRamp r{};
    s_device->GetGammaRamp(0, &r);
    return std::vector<std::uint16_t>(std::begin(r.red), std::end(r.red));
  };

  Config& c = Config::global();
  for (bool fullscreen : {false, true}) {
    c.fullscreen = fullscreen;
    c.Gamma = 0.5f;
    open();
    // Applies the starting gamma of 0.5, so a difference from the ramp read next comes from the
    // slider alone.
    ASSERT_TRUE(frame());
    const std::vector<std::uint16_t> before = ramp();
    bar("gamma").onChange(0.9f);
    EXPECT_TRUE(frame());
    EXPECT_FLOAT_EQ(c.Gamma, 0.9f);
    EXPECT_EQ(ramp() != before, fullscreen) << fullscreen;
    close();
  }
  EXPECT_EQ(shell.resets, 0);
  configLinks().device = nullptr;
  s_device->Release();
  factory->Release();
}

TEST_F(OptionsTest, SlidersAndCursorScale) {
  Config& c = Config::global();
  c.hwCursor = true;
  c.uiScale = 100;
  open();
  EXPECT_FLOAT_EQ(bar("uiScale").position, 100.0f);
  EXPECT_TRUE(frame());
  EXPECT_TRUE(bar("uiCursorScale").flags & Control::disabled);
  tick("hwCursor");
  EXPECT_TRUE(frame());
  EXPECT_FALSE(bar("uiCursorScale").flags & Control::disabled);

  // The interface scale waits for the dragged slider's release.
  bar("uiScale").onChange(150.7f);
  // The fraction is dropped, not rounded, and the record changes at once; only applying it waits.
  EXPECT_EQ(c.uiScale, 150);
  // Capture stands for the mouse holding the slider: while it lasts, a frame leaves the applied
  // percent alone.
  ui().setCapture(&bar("uiScale"), false);
  const int before = appliedSettings().uiScalePercent;
  EXPECT_TRUE(frame());
  EXPECT_EQ(appliedSettings().uiScalePercent, before);
  ui().setCapture(nullptr, false);
  EXPECT_TRUE(frame());
  EXPECT_NE(appliedSettings().uiScalePercent, before);
}

TEST_F(OptionsTest, ComboWithoutSelectionLeavesItsSetting) {
  Config& c = Config::global();
  // Without display modes the resolutions combo has no row to select, and the reflection combo is
  // cleared by hand below; the frame must not write a value for either.
  c.displayModes.clear();
  c.fullscreenSize = {1024, 768};
  c.reflection = 1;
  open();
  list("reflection").select(nullptr);
  EXPECT_TRUE(frame());
  EXPECT_EQ(c.fullscreenSize, (Tvec<short, 2>{1024, 768}));
  EXPECT_EQ(c.reflection, 1);
}

TEST_F(OptionsTest, ChatRowsAndFontScale) {
  Config& c = Config::global();
  c.chat.fontScale = 100;
  open("chat");
  EXPECT_NE(window_->findChild("chatColorizeAuthors", true), nullptr);
  // The resolutions combo is found although the window opened on chat: controls of other pages
  // exist too.
  EXPECT_NE(list("resolutions").findItem(1024 | (768 << 16)), nullptr);
  const bool before = c.chat.alwaysShowBG;
  tick("alwaysShowBG");
  EXPECT_NE(c.chat.alwaysShowBG, before);
  // The layout's ranges: the opacity is a fraction, the font scale a percent.
  EXPECT_FLOAT_EQ(bar("chatBGAlpha").position, c.chat.bgAlpha);
  EXPECT_FLOAT_EQ(bar("chatFontScale").position, 100.0f);
  bar("chatFontScale").onChange(120.9f);
  EXPECT_EQ(c.chat.fontScale, 120);
}

// Closing the window frees what its pages made: no listener of its controls outlives it
// (one kept for the whole process is still allocated at the leak check when the client
// ends, and the allocator reports a leak).
TEST_F(OptionsTest, ClosingFreesEveryListenerOfItsControls) {
  open("chat");
  // Each entry holds its own reference, so a count of 1 after close() means nobody else kept the
  // listener.
  std::vector<std::pair<std::string, SharedRef<MouseEventListener>>> held;
  const auto walk = [&held](const auto& self, Control* c) -> void {
    for (const SharedRef<MouseEventListener>& l : c->listeners)
      if (l.get()) held.emplace_back(std::string(c->name.view()), l);
    for (Control* child = c->firstChild(); child; child = child->nextSibling()) self(self, child);
  };
  walk(walk, window_.get());
  // Makes sure the walk reached a known listener; an empty list would pass the loop below without
  // checking anything.
  ASSERT_NE(std::find_if(held.begin(), held.end(), [](const auto& h) { return h.first == "addTab"; }), held.end());
  close();
  for (const auto& [name, listener] : held) EXPECT_EQ(listener->refCount(), 1) << name;
}

TEST_F(OptionsTest, ClosingSavesAndRemembersThePage) {
  // With any earlier file gone, the one found after close() must have been written during this
  // test.
  std::filesystem::remove(Config::file_name().c_str());
  open("sound");
  close();
  EXPECT_EQ(std::string(Config::global().optionsTab.view()), "sound");
  EXPECT_TRUE(std::filesystem::exists(Config::file_name().c_str()));

  // toggleOptions gets no page, so the reopened window takes it from the record. The port is local
  // and has to be replaced before the test returns.
  ServicesWindowsPort port;
  setGameWindows(&port);
  Form* again = client->toggleOptions();
  ASSERT_NE(again, nullptr);
  window_ = again;
  EXPECT_EQ(shownPage(), "sound");
  setGameWindows(&optionsWindows);
}

}  // namespace
