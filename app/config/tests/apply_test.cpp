/*
 * Applies settings records and checks what arrives at the other end: the device's gamma ramp, the
 * shared applied-settings record, and the functions installed in the configuration links. Most
 * tests fill a local Config, call one of its apply methods and compare the result with a table of
 * cases; the rest check the helpers for key names, UTF-8 text and display modes. The links, the
 * game parameters, the applied settings and the display are shared by the whole process. A test
 * that changes one of them therefore restores it before the next test runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/config/applied_settings.h"
#include "app/config/config.h"
#include "app/config/links.h"
#include "app/config/prm.h"
#include "platform/display.h"
#include "platform/gfx/gfx.h"
#include "platform/gfx/reference_device.h"

namespace {

namespace gfx = plat::gfx;

// A reference device that the settings reach through the render link.
class GammaTest : public ::testing::Test {
 protected:
  // The link is installed only after the device exists, and the parameters go back to their
  // defaults so that the gamma limits do not depend on an earlier test.
  void SetUp() override {
    factory = gfx::createReferenceFactory(gfx::AdapterConfig::typical());
    gfx::PresentParameters p{};
    p.backBufferWidth = 16;
    p.backBufferHeight = 8;
    p.backBufferFormat = gfx::fmt::A8R8G8B8;
    p.backBufferCount = 1;
    p.windowed = true;
    p.presentationInterval = gfx::present::IntervalImmediate;
    // A failed creation ends SetUp here and skips the test body, but googletest still calls
    // TearDown, which is why the pointers start as null and are checked there.
    ASSERT_EQ(factory->CreateDevice(0, gfx::devtype::Hal, nullptr, gfx::create::HardwareVertexProcessing,
                                    &p, &device),
              gfx::kOk);
    current = device;
    // The lambda captures nothing, so it reads the static pointer and not the fixture's own
    // member.
    configLinks().device = [] { return current; };
    prm().set_defaults();
  }
  // The link is cut before the device is released, so nothing can fetch a released device through
  // it; the device goes before the factory that made it.
  void TearDown() override {
    configLinks().device = nullptr;
    current = nullptr;
    if (device) device->Release();
    if (factory) factory->Release();
  }
  gfx::GammaRamp ramp() {
    gfx::GammaRamp r{};
    device->GetGammaRamp(0, &r);
    return r;
  }

  static inline gfx::Device* current = nullptr;
  gfx::Factory* factory = nullptr;
  gfx::Device* device = nullptr;
};

// The exponent runs in two straight pieces: from the upper limit at gamma 0 to 1 at 0.5, then to
// the lower limit at 1. With limits 0.6 and 1.8, gamma 0.25 gives (1.8 + 1) / 2 = 1.4, where a
// single line between the limits would give 1.5.
TEST(GammaRamp, HalfIsLinearAndTheEndsUseTheLimits) {
  gfx::GammaRamp r{};
  BuildGammaRamp(0.5f, 0.6f, 1.8f, r);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(r.red[i], i * 256) << i;
    ASSERT_EQ(r.green[i], r.red[i]);
    ASSERT_EQ(r.blue[i], r.red[i]);
  }
  struct Case {
    float gamma, exponent;
  } cases[] = {{0.0f, 1.8f}, {1.0f, 0.6f}, {0.25f, 1.4f}};
  for (const Case& k : cases) {
    BuildGammaRamp(k.gamma, 0.6f, 1.8f, r);
    // Entry 128 is exactly half of the input range, so the expected value is 0.5 to the exponent:
    // about 18820 of 65536 for 1.8. The tolerance of 2 absorbs rounding.
    const float v = std::pow(128.0f / 256.0f, k.exponent);
    EXPECT_NEAR(r.red[128], v * 65536.0f, 2.0f) << k.gamma;
    EXPECT_EQ(r.red[0], 0);
    EXPECT_LT(r.red[255], 65536);
  }
}

TEST_F(GammaTest, RampReachesTheDeviceOnlyInFullScreen) {
  gfx::GammaRamp before = ramp();
  Config c;
  // Gamma 0 makes the exponent equal to the upper limit, so the changed gammaMax below shows
  // directly in the ramp.
  c.Gamma = 0.0f;
  c.fullscreen = false;
  c.apply_gamma();
  gfx::GammaRamp after = ramp();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

  c.fullscreen = true;
  prm().gammaMax = 2.5f;  // as a "config/prm" holding only gammaMax would set it
  c.apply_gamma();
  gfx::GammaRamp expected{};
  BuildGammaRamp(0.0f, 0.6f, 2.5f, expected);
  after = ramp();
  EXPECT_EQ(std::memcmp(&expected, &after, sizeof after), 0);
  prm().set_defaults();
}

// The scale is the smaller of width/1240 and height/870 in percent, held to 100, then multiplied
// by uiScale/100. A 1240x435 window gives ratios of 100 and 50, hence 50; 620x435 with uiScale 80
// gives 50 * 80 / 100 = 40. In the wrapping case the product 200000000000 becomes -1863462912 as a
// signed 32-bit value, and the result is -18634629.
TEST(UiScale, FollowsTheDesignSizeAndTheUserScale) {
  struct Case {
    int w, h, forms, fw, fh, uiScale, want;
  } cases[] = {
      {620, 435, 0, 0, 0, 100, 50},
      {620, 435, 0, 0, 0, 80, 40},
      {2480, 1740, 0, 0, 0, 100, 100},
      {2480, 1740, 0, 0, 0, 80, 80},
      {1240, 435, 0, 0, 0, 100, 50},
      // A huge uiScale from an edited settings file wraps like a 32-bit multiply.
      {2480, 1740, 0, 0, 0, 2000000000, int(std::uint32_t(100) * 2000000000u) / 100},
      // A window that scales to the screen ignores uiScale.
      {512, 384, 1, 1024, 768, 80, 50},
      {4096, 3072, 1, 1024, 768, 80, 100},
  };
  for (const Case& k : cases)
    EXPECT_EQ(ComputeUiScale(k.w, k.h, k.forms, k.fw, k.fh, 1240, 870, k.uiScale), k.want)
        << k.w << "x" << k.h << " uiScale " << k.uiScale;

  // Through the record: the client size and the interface root are links.
  static int applied = 0;
  configLinks().clientSize = [](int& w, int& h) { w = 620, h = 435; };
  // The result goes to a static local, which the lambda can reach without a capture.
  configLinks().setUiScale = [](int percent) { applied = percent; };
  Config c;
  c.uiScale = 80;
  c.apply_ui_scale();
  EXPECT_EQ(applied, 40);
  EXPECT_EQ(appliedSettings().uiScalePercent, 40);
  configLinks().clientSize = nullptr;
  configLinks().setUiScale = nullptr;
}

// The rows together show which bit follows which setting: 0x1 shadows, 0x4 grass, 0x20 any
// reflection above 0, and 0x40 as well for reflection 2.
TEST(ApplyGraphics, RenderBitsAndSwitches) {
  struct Case {
    int reflection;
    bool shadows, grass;
    std::uint32_t set, clear;
  } cases[] = {
      {0, true, true, 0x5, 0x60},
      {1, false, true, 0x24, 0x41},
      {2, true, false, 0x61, 0x4},
  };
  // The record is not reset between rows, so each row starts from the bits of the one before. Row
  // two must really clear the 0x1 that row one set, and row three the 0x4.
  AppliedSettings& s = appliedSettings();
  for (const Case& k : cases) {
    Config c;
    c.reflection = k.reflection;
    c.shadows = k.shadows;
    c.grass = k.grass;
    c.apply_graphics();
    EXPECT_EQ(s.renderFeatures & k.set, k.set) << k.reflection;
    EXPECT_EQ(s.renderFeatures & k.clear, 0u) << k.reflection;
    EXPECT_EQ(s.renderFeatures & 0x12, 0x12u);  // never touched
  }
  Config c;
  // A distance of 20 gives a fade band from 18 to 22, centred on the distance.
  c.grassDistance = 20.0f;
  c.hwCursor = false;
  // This flag works in reverse: setting it turns the effects off.
  c.sessionFlags[10] = true;
  c.apply_graphics();
  EXPECT_FLOAT_EQ(s.grassFadeNear, 18.0f);
  EXPECT_FLOAT_EQ(s.grassFadeFar, 22.0f);
  EXPECT_TRUE(s.softwareCursor);
  EXPECT_FALSE(s.effectsEnabled);
  // The name is a reference, so this assignment resets the shared record itself for later tests.
  s = AppliedSettings{};
}

// Every application of the graphics settings switches the effects to the settings' value.
struct EffectsSwitchRecord {
  static inline std::vector<bool> switched;
  static void set(bool on) { switched.push_back(on); }
};

TEST(ApplyGraphics, EffectsSwitchFollowsEveryApplication) {
  configLinks().setEffectsEnabled = &EffectsSwitchRecord::set;
  Config c;
  c.apply_graphics();
  c.sessionFlags[10] = true;
  c.apply_graphics();
  c.sessionFlags[10] = false;
  c.apply_graphics();
  EXPECT_EQ(EffectsSwitchRecord::switched, (std::vector<bool>{true, false, true}));
  // Clears the links in one call; the next line confirms it for the one installed here.
  ResetConfigLinks();
  EXPECT_EQ(configLinks().setEffectsEnabled, nullptr);
  appliedSettings() = AppliedSettings{};
}

// The renderer reports whether the texture quality changed; only a change re-creates
// the location's texture.
struct TextureLinkRecord {
  static inline std::vector<int> qualities;
  static inline int recreated = 0;
  static bool set(int q) {
    // The comparison must come before the push, or the last element would be the new value itself
    // and no change would ever be reported. The first quality received counts as a change.
    const bool changed = qualities.empty() || qualities.back() != q;
    qualities.push_back(q);
    return changed;
  }
  static void recreate() { ++recreated; }
};

TEST(ApplyGraphics, TextureQualityRecreatesTheLocationTextureOnlyOnAChange) {
  configLinks().setTextureQuality = &TextureLinkRecord::set;
  configLinks().recreateLocationTexture = &TextureLinkRecord::recreate;
  Config c;
  c.textureQuality = 2;
  c.apply_graphics();
  EXPECT_EQ(TextureLinkRecord::recreated, 1);
  c.apply_graphics();
  EXPECT_EQ(TextureLinkRecord::recreated, 1);
  c.textureQuality = 1;
  c.apply_graphics();
  EXPECT_EQ(TextureLinkRecord::recreated, 2);
  // The repeated 2 shows that the quality is sent on each application; only the texture's
  // re-creation depends on the returned answer.
  EXPECT_EQ(TextureLinkRecord::qualities, (std::vector<int>{2, 2, 1}));
  configLinks().setTextureQuality = nullptr;
  configLinks().recreateLocationTexture = nullptr;
  appliedSettings() = AppliedSettings{};
}

// The four group volumes go to the sound system only when a device exists.
struct SoundLinkRecord {
  static inline bool device = false;
  static inline std::vector<std::pair<int, float>> volumes;
  static bool exists() { return device; }
  static void setVolume(int group, float volume) { volumes.emplace_back(group, volume); }
};

// Groups 0 and 3 share the 3D sound volume and its switch, group 1 is music and group 2 the
// interface. A group switched off is sent volume 0 and not left out, so its old volume cannot stay
// in force. The comparison covers the order of the calls and the exact float values.
TEST(ApplyGraphics, SoundGroupVolumes) {
  using V = std::vector<std::pair<int, float>>;
  struct Case {
    bool linked, device, sound3dOn, musicOn, soundUiOn;
    V want;
  } cases[] = {
      {true, true, true, true, true, {{0, 0.7f}, {1, 0.5f}, {2, 0.25f}, {3, 0.7f}}},
      {true, true, false, false, true, {{0, 0.0f}, {1, 0.0f}, {2, 0.25f}, {3, 0.0f}}},
      {true, true, true, true, false, {{0, 0.7f}, {1, 0.5f}, {2, 0.0f}, {3, 0.7f}}},
      {true, false, true, true, true, {}},   // no device
      {false, true, true, true, true, {}},   // no sound system linked
  };
  for (const Case& k : cases) {
    SoundLinkRecord::device = k.device;
    SoundLinkRecord::volumes.clear();
    // An unlinked row relies on the reset at the end of the previous pass, which leaves both links
    // empty.
    if (k.linked) {
      configLinks().soundDeviceExists = &SoundLinkRecord::exists;
      configLinks().setSoundGroupVolume = &SoundLinkRecord::setVolume;
    }
    Config c;
    c.sound3dVolume = 0.7f;
    c.musicVolume = 0.5f;
    c.soundUiVolume = 0.25f;
    c.sound3dOn = k.sound3dOn;
    c.musicOn = k.musicOn;
    c.soundUiOn = k.soundUiOn;
    c.apply_graphics();
    EXPECT_EQ(SoundLinkRecord::volumes, k.want) << k.linked << k.device << k.sound3dOn << k.musicOn << k.soundUiOn;
    ResetConfigLinks();
  }
  appliedSettings() = AppliedSettings{};
}

// The first scan is the key and the others are modifiers, written before it in their stored order:
// 2 with 249 and 238 reads Shift+Alt+1. Without a named key the whole text is empty, even when a
// modifier is present, as with 0 and 239.
TEST(KeyNames, BindingTexts) {
  struct Case {
    Config::Scans scans;
    const char16_t* want;
  } cases[] = {
      {{30, 239, 0, 0}, u"Ctrl+A"},
      {{16, 239, 0, 0}, u"Ctrl+Q"},
      {{0, 239, 0, 0}, u""},
      {{43, 0, 0, 0}, u"/"},
      {{53, 0, 0, 0}, u"\\"},
      {{69, 0, 0, 0}, u"Pause"},
      {{197, 0, 0, 0}, u"Num Lock"},
      {{2, 249, 238, 0}, u"Shift+Alt+1"},
      {{30, 84, 0, 0}, u"+A"},  // a modifier without a name leaves its plus sign
      {{255, 0, 0, 0}, u""},
      {{236, 0, 0, 0}, u"Wheel Up"},
  };
  for (const Case& k : cases) EXPECT_EQ(KeyName(k.scans), TString<char16_t>(k.want)) << k.scans.scan;
  // Counting the codes that have a name catches an entry lost from or added to the name table,
  // which the few cases above could miss.
  int named = 0;
  for (int code = 0; code < 255; ++code) named += KeyCodeName(code).empty() ? 0 : 1;
  EXPECT_EQ(named, 116);
}

// The limit counts bytes and not characters, and a character that does not fit whole is dropped.
// The last case is a surrogate pair, two UTF-16 units that must join into one four-byte sequence.
TEST(WideToUtf8Narrow, KeepsWholeCharactersWithin127Bytes) {
  struct Case {
    std::u16string text;
    std::string want;
  } cases[] = {
      {u"player", "player"},
      {std::u16string(200, u'a'), std::string(127, 'a')},
      // Two-byte letters: 63 fit (126 bytes); the 64th would be cut in half.
      {std::u16string(100, u'ж'), [] {
         std::string s;
         for (int i = 0; i < 63; ++i) s += "\xD0\xB6";
         return s;
       }()},
      // 126 ASCII bytes leave no room for a three-byte character.
      {std::u16string(126, u'a') + u"€", std::string(126, 'a')},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const Case& k : cases) {
    TString<char> out = WideToUtf8Narrow(TString<char16_t>(std::u16string_view(k.text)));
    EXPECT_EQ(std::string(out.view()), k.want);
    EXPECT_LE(out.length(), 127);
  }
  Config c;
  c.login = u"вход";
  // The overload for a Config converts its login: four Cyrillic letters become eight bytes.
  EXPECT_EQ(std::string(WideToUtf8Narrow(c).view()), "\xD0\xB2\xD1\x85\xD0\xBE\xD0\xB4");
}

class DisplayModes : public ::testing::Test {
 protected:
  void TearDown() override { plat::resetDisplay(); }
};

// Depth is compared before rate, so 1024x768 at 16 bits and 85 Hz loses to the 32-bit modes, and
// 75 wins among those although 70 is listed after it. The 640x480 mode is left out, and the table
// is ordered by size although 800x600 is given after 1024x768.
TEST_F(DisplayModes, OneEntryPerSizeWithTheBestDepthAndRate) {
  plat::resetDisplay();
  plat::setDisplayModes(u"", {{640, 480, 32, 60},
                              {1024, 768, 16, 85},
                              {1024, 768, 32, 60},
                              {1024, 768, 32, 75},
                              {1024, 768, 32, 70},
                              {800, 600, 32, 60},
                              {1920, 1080, 32, 60}});
  Config c;
  c.detect_display_modes();
  EXPECT_EQ(c.adapterIndex, 0);
  EXPECT_FALSE(c.monitorDevice.empty());
  ASSERT_EQ(c.displayModes.size(), 3u);
  EXPECT_EQ(c.displayModes[0].size, (Tvec<short, 2>{800, 600}));
  EXPECT_EQ(c.displayModes[1].size, (Tvec<short, 2>{1024, 768}));
  EXPECT_EQ(c.displayModes[1].bitsPerPixel, 32);
  EXPECT_EQ(c.displayModes[1].frequency, 75);
  EXPECT_EQ(c.displayModes[2].size, (Tvec<short, 2>{1920, 1080}));

  // Filled once: a later call keeps the table and the stored adapter.
  c.forceAdapter = 3;
  c.detect_display_modes();
  EXPECT_EQ(c.adapterIndex, 0);
  EXPECT_EQ(c.displayModes.size(), 3u);
}

TEST_F(DisplayModes, SecondaryMonitorChoosesAdapterOne) {
  plat::MonitorInfo first{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, u"\\\\.\\DISPLAY1"};
  plat::MonitorInfo second{{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, false, u"\\\\.\\DISPLAY2"};
  plat::setMonitors({first, second});
  Config c;
  // The x of 2000 lies between 1920 and 3200, on the second monitor, whose place in the list gives
  // adapter 1.
  c.windowPos = {2000, 100};
  c.detect_display_modes();
  EXPECT_EQ(c.adapterIndex, 1);
  EXPECT_EQ(c.monitorDevice, TString<char16_t>(u"\\\\.\\DISPLAY2"));
  EXPECT_FALSE(c.displayModes.empty());
  EXPECT_EQ(c.displayModes.front().size.x, 800);
}

}  // namespace
