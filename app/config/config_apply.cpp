/*
 * Carries the settings record over to the running program and turns some of its values into text.
 * The apply methods read the record, write derived values into one shared AppliedSettings object
 * and call optional hooks from configLinks(), testing each hook before its call so that an unset
 * one is skipped. Display mode detection works the other way and fills the record from the monitor
 * that its window rectangle lies on. The remaining functions are conversions: gamma to a ramp,
 * window size to an interface scale, key codes to names and UTF-16 to bounded UTF-8.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "app/config/applied_settings.h"
#include "app/config/config.h"
#include "app/config/links.h"
#include "app/config/prm.h"
#include "core/math/float_math.h"
#include "platform/display.h"
#include "platform/gfx/gfx.h"

// Built on the first call and returned by reference, so everything that calls this reads and
// changes the same object.
AppliedSettings& appliedSettings() {
  static AppliedSettings settings;
  return settings;
}

// ---- Display modes ---------------------------------------------------------------------

void Config::detect_display_modes() {
  // The monitor is picked by the stored window rectangle, so windowPos and windowSize must hold
  // their final values before this runs. Without a monitor the record stays untouched.
  plat::Rect r{windowPos.x, windowPos.y, windowPos.x + windowSize.x, windowPos.y + windowSize.y};
  std::optional<plat::MonitorInfo> monitor = plat::monitorFromRect(r, plat::MonitorFallback::Nearest);
  if (!monitor) return;
  int adapter = forceAdapter;
  // -1 means no forced adapter: the primary monitor gives 0 and any other monitor gives 1. Another
  // forceAdapter value is used as it is.
  if (adapter == -1) adapter = monitor->primary ? 0 : 1;
  // A filled list ends the call here, so a repeated call neither enumerates again nor changes
  // adapterIndex and monitorDevice.
  if (!displayModes.empty()) return;
  adapterIndex = adapter;
  monitorDevice = TString<char16_t>(std::u16string_view(monitor->deviceName));
  // The index runs until the platform reports no mode for it; modes narrower than 800 are passed
  // over without ending the loop.
  for (std::uint32_t i = 0;; ++i) {
    std::optional<plat::DisplayMode> mode = plat::displayModeAt(monitor->deviceName, i);
    if (!mode) break;
    if (mode->width < 800) continue;
    const short w = short(mode->width), h = short(mode->height);
    // The search serves both purposes: it finds the entry of this size, or the place where a new
    // one keeps the list sorted by width, then height. The comparison must match that order.
    auto it = std::lower_bound(displayModes.begin(), displayModes.end(), std::pair<short, short>(w, h),
                               [](const DisplayMode& m, std::pair<short, short> key) {
                                 return m.size.x != key.first ? m.size.x < key.first : m.size.y < key.second;
                               });
    if (it == displayModes.end() || it->size.x != w || it->size.y != h) {
      DisplayMode fresh;
      fresh.size = {w, h};
      it = displayModes.insert(it, fresh);
    }
    const int bits = int(mode->bitsPerPixel), hz = int(mode->frequency);
    // One entry is kept per size: the greatest colour depth wins, then the highest frequency at
    // that depth. Reports of 32 bits at 60, 32 at 144 and 16 at 240 leave 32 at 144. A fresh entry
    // starts at 0 and 0, so its first report fills it.
    if (bits > it->bitsPerPixel || (bits == it->bitsPerPixel && hz >= it->frequency)) {
      it->bitsPerPixel = bits;
      it->frequency = hz;
    }
  }
}

// ---- Gamma -----------------------------------------------------------------------------

void BuildGammaRamp(float gamma, float gammaMin, float gammaMax, plat::gfx::GammaRamp& ramp) {
  // The exponent is linear in two halves that meet at 1: gamma 0 gives gammaMax, 0.5 gives 1 and 1
  // gives gammaMin. At 0.5 the ramp is therefore a straight line, with entry 128 equal to 32768
  // and entry 255 equal to 65280.
  const float e = gamma < 0.5f ? 1.0f + 2.0f * (0.5f - gamma) * (gammaMax - 1.0f)
                               : gammaMin + 2.0f * (1.0f - gamma) * (1.0f - gammaMin);
  for (int i = 0; i < 256; ++i) {
    float v = std::pow(float(i) / 256.0f, e);
    v = std::clamp(v, 0.0f, 1.0f);
    // v is below 1 for every i, so the product stays under 65536.
    const auto entry = static_cast<std::uint16_t>(FloatToIntTrunc(v * 65536.0f));
    ramp.red[i] = ramp.green[i] = ramp.blue[i] = entry;
  }
}

void Config::apply_gamma() const {
  const ConfigLinks& links = configLinks();
  plat::gfx::Device* device = links.device ? links.device() : nullptr;
  // The ramp is set only in fullscreen mode and with a device present; otherwise the call changes
  // nothing.
  if (!device || !fullscreen) return;
  plat::gfx::GammaRamp ramp{};
  BuildGammaRamp(Gamma, prm().gammaMin, prm().gammaMax, ramp);
  device->SetGammaRamp(0, 0, &ramp);
}

// ---- Graphics and sound ----------------------------------------------------------------

void Config::apply_graphics() const {
  AppliedSettings& s = appliedSettings();
  // Changes one bit and keeps the others, so feature bits that this method doesn't handle survive.
  auto setBit = [&s](std::uint32_t bit, bool on) {
    s.renderFeatures = on ? (s.renderFeatures | bit) : (s.renderFeatures & ~bit);
  };
  setBit(0x1, shadows);
  setBit(0x4, grass);
  // The two reflection bits are cumulative: level 0 clears both, 1 sets 0x20, and 2 or more sets
  // both.
  setBit(0x20, reflection >= 1);
  setBit(0x40, reflection >= 2);
  s.selfShadowing = selfShadowing;
  s.shadowMapWidth = s.shadowMapHeight = shadowsRes;
  // Fading spans a tenth of the distance on either side of the setting: 40 gives 36 to 44.
  s.grassFadeNear = 0.9f * grassDistance;
  s.grassFadeFar = 1.1f * grassDistance;
  s.ptransparencyQuality = ptransparencyQuality;
  s.textureQuality = textureQuality;
  const ConfigLinks& links = configLinks();
  // The location texture is recreated only when the quality hook returns true, and after that hook
  // has run.
  if (links.setTextureQuality && links.setTextureQuality(textureQuality) && links.recreateLocationTexture)
    links.recreateLocationTexture();
  s.textureFilter = textureFilter;
  s.softwareCursor = !hwCursor;
  s.cursorScale = uiCursorScale;
  s.clothesEnabled = clothes;
  s.tilesTexCacheDisabled = !enableTilesTexCache;
  // The session flag is a switch-off, hence the negation; it isn't stored, unlike the settings
  // around it.
  s.effectsEnabled = !sessionFlags[10];
  if (links.setEffectsEnabled) links.setEffectsEnabled(s.effectsEnabled);
  // The group volumes, when a sound device exists: positional and ambient sounds both
  // follow the 3D setting.
  if (links.soundDeviceExists && links.setSoundGroupVolume && links.soundDeviceExists()) {
    // A group that is switched off gets volume 0, while the stored volume stays as it was for when
    // it is switched on again.
    const float volume3d = sound3dOn ? sound3dVolume : 0.0f;
    links.setSoundGroupVolume(0, volume3d);
    links.setSoundGroupVolume(1, musicOn ? musicVolume : 0.0f);
    links.setSoundGroupVolume(2, soundUiOn ? soundUiVolume : 0.0f);
    links.setSoundGroupVolume(3, volume3d);
  }
}

// ---- Interface scale -------------------------------------------------------------------

int ComputeUiScale(int width, int height, int fullScreenForms, int formWidth, int formHeight,
                   int designWidth, int designHeight, int uiScale) {
  // With a full-screen form open, the scale is the largest that fits the form in both directions,
  // at most 100, and the player's uiScale is ignored. A form of 1600 by 1000 in a window of 800 by
  // 600 gives ratios 0.5 and 0.6, hence 50.
  if (fullScreenForms > 0 && formWidth > 0 && formHeight > 0) {
    const float f = std::min(float(width) / float(formWidth), float(height) / float(formHeight));
    return std::min(FloatToIntTrunc(f * 100.0f), 100);
  }
  // Without a usable design size there is nothing to divide by, so the player's scale is returned
  // unchanged.
  if (designWidth <= 0 || designHeight <= 0) return uiScale;
  // The tighter direction decides. A 960 by 720 window against a 1280 by 800 design gives 75 and
  // 90, so 75; a uiScale of 120 then makes it 90. The cap of 100 comes before uiScale is applied,
  // so a uiScale of 150 in a large window still yields 150.
  int percent = std::min(width * 100 / designWidth, height * 100 / designHeight);
  percent = std::min(percent, 100);
  // uiScale comes from the settings file: the product wraps as a 32-bit multiply would
  // instead of overflowing.
  return int(std::uint32_t(percent) * std::uint32_t(uiScale)) / 100;
}

void Config::apply_ui_scale() const {
  const ConfigLinks& links = configLinks();
  int w = 0, h = 0;
  if (links.clientSize) links.clientSize(w, h);
  AppliedSettings& s = appliedSettings();
  const Tvec<int, 2>& design = prm().windowSizeForScale;
  // The full-screen form count and size are read from the shared settings, so they must be up to
  // date before this call.
  s.uiScalePercent = ComputeUiScale(w, h, s.fullScreenForms, s.fullScreenFormWidth,
                                    s.fullScreenFormHeight, design.x, design.y, uiScale);
  if (links.setUiScale) links.setUiScale(s.uiScalePercent);
  if (links.resetScreenInfoTexts) links.resetScreenInfoTexts();
}

// ---- Key names -------------------------------------------------------------------------

namespace {

// The names point at literals: the table takes no heap block, so the first key name
// shown (the options window's key list) leaves nothing for the leak check at exit.
const char16_t* keyCodeText(int code) {
  struct Table {
    const char16_t* names[255] = {};
  };
  // Filled once, on the first call; codes that are not set here stay null and come out as an empty
  // name.
  static const Table table = [] {
    Table names;
    const char16_t** t = names.names;
    auto set = [t](int c, const char16_t* n) { t[c] = n; };
    set(1, u"Esc");
    const char16_t* digits[] = {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"0"};
    // The digit codes start at 2 with "1" and end at 11 with "0", which is why "0" stands last in
    // the array.
    for (int i = 0; i < 10; ++i) set(2 + i, digits[i]);
    set(12, u"-");
    set(13, u"=");
    set(14, u"BackSpace");
    set(15, u"Tab");
    const char16_t* row1[] = {u"Q", u"W", u"E", u"R", u"T", u"Y", u"U", u"I", u"O", u"P"};
    for (int i = 0; i < 10; ++i) set(16 + i, row1[i]);
    set(26, u"[");
    set(27, u"]");
    set(28, u"Enter");
    set(29, u"LCtrl");
    const char16_t* row2[] = {u"A", u"S", u"D", u"F", u"G", u"H", u"J", u"K", u"L"};
    for (int i = 0; i < 9; ++i) set(30 + i, row2[i]);
    set(39, u";");
    set(40, u"'");
    set(41, u"~");
    set(42, u"LShift");
    set(43, u"/");
    const char16_t* row3[] = {u"Z", u"X", u"C", u"V", u"B", u"N", u"M"};
    for (int i = 0; i < 7; ++i) set(44 + i, row3[i]);
    set(51, u",");
    set(52, u".");
    set(53, u"\\");
    set(54, u"RShift");
    set(55, u"Pad *");
    set(56, u"LAlt");
    set(57, u"Space");
    set(58, u"Caps Lock");
    const char16_t* fkeys[] = {u"F1", u"F2", u"F3", u"F4", u"F5", u"F6", u"F7", u"F8", u"F9", u"F10"};
    for (int i = 0; i < 10; ++i) set(59 + i, fkeys[i]);
    set(69, u"Pause");
    set(70, u"Scroll Lock");
    set(71, u"Pad 7");
    set(72, u"Pad 8");
    set(73, u"Pad 9");
    set(74, u"Pad -");
    set(75, u"Pad 4");
    set(76, u"Pad 5");
    set(77, u"Pad 6");
    set(78, u"Pad +");
    set(79, u"Pad 1");
    set(80, u"Pad 2");
    set(81, u"Pad 3");
    set(82, u"Pad 0");
    set(83, u"Pad Del");
    set(87, u"F11");
    set(88, u"F12");
    set(156, u"Pad Enter");
    set(157, u"RCtrl");
    set(181, u"Pad /");
    set(183, u"Print screen");
    set(184, u"RAlt");
    set(197, u"Num Lock");
    set(199, u"Home");
    set(200, u"Up");
    set(201, u"PgUp");
    set(203, u"Left");
    set(205, u"Right");
    set(207, u"End");
    set(208, u"Down");
    set(209, u"PgDn");
    set(210, u"Ins");
    set(211, u"Del");
    set(219, u"LWin");
    set(220, u"RWin");
    set(221, u"Menu");
    set(230, u"Left Button");
    set(231, u"Right Button");
    set(232, u"Middle Button");
    set(233, u"Button 4");
    set(234, u"Button 5");
    set(236, u"Wheel Up");
    set(237, u"Wheel down");
    set(238, u"Alt");
    set(239, u"Ctrl");
    set(241, u"Win");
    set(242, u"Enter");
    set(249, u"Shift");
    return names;
  }();
  // The range test comes before the indexing, so any int is accepted. The result is never null,
  // which lets callers build a view or append it directly.
  const char16_t* name = code >= 0 && code < 255 ? table.names[code] : nullptr;
  return name ? name : u"";
}

}  // namespace

// The view refers to a literal, so it stays valid for the whole run.
std::u16string_view KeyCodeName(int code) { return keyCodeText(code); }

TString<char16_t> KeyName(const Config::Scans& scans) {
  TString<char16_t> text;
  if (scans.scan == 0) return text;
  // Modifiers come out in slot order, with zero slots skipped: mod1 239 and scan 16 give "Ctrl+Q".
  for (int mod : {scans.mod1, scans.mod2, scans.mod3})
    if (mod != 0) {
      text += keyCodeText(mod);
      text += u'+';
    }
  text += keyCodeText(scans.scan);
  return text;
}

// ---- Login text ------------------------------------------------------------------------

TString<char> WideToUtf8Narrow(const TString<char16_t>& text) {
  constexpr int kMaxBytes = 127;
  char out[kMaxBytes + 1];
  int n = 0;
  const char16_t* p = text.c_str();
  const int len = text.length();
  for (int i = 0; i < len; ++i) {
    std::uint32_t c = p[i];
    // A high and a low surrogate are joined into one code point, and the extra step of i consumes
    // the second unit. D83D DE00 becomes 1F600. The bound on i + 1 keeps a high surrogate at the
    // very end from reading past the text.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    char seq[4];
    int k;
    if (c < 0x80) {
      seq[0] = char(c);
      k = 1;
    } else if (c < 0x800) {
      seq[0] = char(0xC0 | (c >> 6));
      seq[1] = char(0x80 | (c & 0x3F));
      k = 2;
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: 20AC becomes E2 82 AC.
      seq[0] = char(0xE0 | (c >> 12));
      seq[1] = char(0x80 | ((c >> 6) & 0x3F));
      seq[2] = char(0x80 | (c & 0x3F));
      k = 3;
    } else {
      seq[0] = char(0xF0 | (c >> 18));
      seq[1] = char(0x80 | ((c >> 12) & 0x3F));
      seq[2] = char(0x80 | ((c >> 6) & 0x3F));
      seq[3] = char(0x80 | (c & 0x3F));
      k = 4;
    }
    // Whole characters only: one that does not fit ends the text.
    if (n + k > kMaxBytes) break;
    for (int j = 0; j < k; ++j) out[n++] = seq[j];
  }
  // The length is passed explicitly, so the buffer needs no terminator. A text of 43 three-byte
  // characters stops after 42 of them, at 126 bytes.
  return TString<char>(out, n);
}

TString<char> WideToUtf8Narrow(const Config& record) { return WideToUtf8Narrow(record.login); }
