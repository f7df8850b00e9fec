// The colour record, its hue conversions, and the XPM reader.
#include "widgets/color.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/window.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

namespace {

// Packs a colour's four bytes into one integer, so a whole pixel compares in one step. Blue comes
// first in memory, so on a little-endian machine the result reads 0xAARRGGBB. The copy goes
// through memcpy because reading a Color through a uint32_t pointer would break the aliasing
// rules.
uint32_t word(const ww::Color& c) {
  uint32_t w;
  std::memcpy(&w, &c, 4);
  return w;
}

TEST(Color, MemoryOrderIsBgraAndTheDefaultIsOpaqueWhite) {
  EXPECT_EQ(word(ww::Color()), 0xFFFFFFFFu);
  ww::Color c;
  c.set(0x112, 0x34, 0x56, 0x178);  // each channel truncated to 8 bits
  // 0x112 keeps 0x12 and 0x178 keeps 0x78, so from the top the word holds alpha 78, red 12, green
  // 34, blue 56.
  EXPECT_EQ(word(c), 0x78123456u);
  // The packed argument has red in its lowest byte: 0x00563412 gives red 0x12, green 0x34 and blue
  // 0x56. Its top byte is zero, yet alpha comes out as 255.
  EXPECT_EQ(ww::Color::fromRGB(0x00563412u), Color4c(0x12, 0x34, 0x56, 255));
}

TEST(Color, HsvConversions) {
  struct Case {
    float h, s, v;
    int alpha;
    int r, g, b;
  };
  const Case cases[] = {
      {0, 1, 1, 255, 255, 0, 0},
      {120, 1, 0.5f, 128, 0, 127, 0},     // 127.5 truncated
      {360, 1, 1, 255, 255, 0, 0},        // 360 counts as 0
      {240, 1, 1, 255, 0, 0, 255},
      {300, 1, 1, 255, 255, 0, 255},      // the last sector
      {90, 0.000001f, 0.5f, 9, 127, 127, 127},  // no saturation: grey
      {-120, 1, 1, 255, 0, 0, 255},       // below 0: one turn up, so 240
      {-1000, 1, 1, 255, 255, 0, 0},      // still below after a turn: 0
  };
  for (const Case& k : cases) {
    ww::Color c;
    c.setHSV(k.h, k.s, k.v, k.alpha);
    // The channels widen to int so that a mismatch prints numbers rather than characters, all four
    // together.
    EXPECT_EQ((std::vector<int>{c.r, c.g, c.b, c.a}), (std::vector<int>{k.r, k.g, k.b, k.alpha})) << "hue " << k.h;
  }

  struct Back {
    int r, g, b;
    float h, s, v;
  };
  // For (255, 0, 128) red is the maximum, so the hue is 60 * (0 - 128) / 255, about -30.1, which
  // wraps to 329.9. Black has a maximum of 0, which cannot serve as a divisor, and its saturation
  // is expected to be 0.
  const Back backs[] = {
      {128, 128, 128, 0, 0, 128 / 255.0f},
      {0, 0, 255, 240, 1, 1},
      {255, 0, 0, 0, 1, 1},
      {0, 255, 0, 120, 1, 1},
      {255, 0, 128, 330, 1, 1},  // a negative hue comes back up by 360
      {0, 0, 0, 0, 0, 0},
  };
  for (const Back& k : backs) {
    float h, s, v;
    ww::Color(k.r, k.g, k.b).toHSV(h, s, v);
    // Half a degree of slack covers hues that byte channels cannot hit exactly, such as 329.9
    // against 330.
    EXPECT_NEAR(h, k.h, 0.5f) << k.r << " " << k.g << " " << k.b;
    EXPECT_FLOAT_EQ(s, k.s);
    EXPECT_FLOAT_EQ(v, k.v);
  }
}

TEST(Color, SerializesAsUnnamedBytesAndIconToggleAsValue) {
  ww::Color c(1, 2, 3, 4);
  ww::IconToggle t;
  t.value = true;
  refl::TextOArchive oa(80, 0);
  oa(c, "color", "Color");
  oa(t, "toggle", "Toggle");
  const std::string text = oa.str();
  EXPECT_NE(text.find("value = true"), std::string::npos) << text;
  refl::TextIArchive ia;
  ASSERT_TRUE(ia.open(text.size(), text.c_str(), false));
  ww::Color in;
  ww::IconToggle back;
  ia(in, "color", "Color");
  ia(back, "toggle", "Toggle");
  // The bytes 1, 2, 3, 4 differ from the default opaque white, so a read that left its target
  // untouched would fail here.
  EXPECT_EQ(word(in), word(c));
  EXPECT_TRUE(back.value);
}

// One XPM case: the lines, whether it parses, and the expected pixels (ARGB words).
struct XpmCase {
  const char* what;
  std::vector<const char*> lines;
  bool parses;
  // Row by row from the top. Left empty for inputs that must fail, which never reach the pixel
  // comparison.
  std::vector<uint32_t> pixels;
};

// kWhite equals a default Color, which is what a pixel with an unlisted key keeps. kClear has zero
// colour channels as well as zero alpha.
constexpr uint32_t kWhite = 0xFFFFFFFFu, kRed = 0xFFFF0000u, kClear = 0, kBlue = 0xFF0000FFu;

TEST(Xpm, InputsTable) {
  // The header gives width, height, colours and characters per pixel, so the list must hold 1 +
  // colours + height lines: "1 2 1 1" needs four. Rows split into keys of the given length, so
  // "baab" is "ba" then "ab". In the overflow cases 1073741824 * 2 is one past the largest 32-bit
  // int, and 1073741824 * 4 wraps to 0 in 32 bits. With no characters per pixel an empty row has
  // the right length for any width, so that count must be refused itself.
  const XpmCase cases[] = {
      {"plain", {"2 1 2 1", "a c #0000ff", "b c None", "ab"}, true, {kBlue, kClear}},
      {"hotspot header", {"2 1 2 1 8 8", "a c #0000ff", "b c None", "ab"}, true, {kBlue, kClear}},
      {"five numbers", {"2 1 2 1 8", "a c #0000ff", "b c None", "ab"}, false, {}},
      {"three numbers", {"2 1 2", "a c #0000ff", "b c None", "ab"}, false, {}},
      {"two characters per pixel", {"2 1 2 2", "ab c #0000ff", "ba c None", "baab"}, true, {kClear, kBlue}},
      {"lower-case hex", {"1 1 1 1", "a c #ff0000", "a"}, true, {kRed}},
      {"upper-case hex", {"1 1 1 1", "a c #FF0000", "a"}, true, {kRed}},
      {"three hex digits stay white", {"1 1 1 1", "a c #f00", "a"}, true, {kWhite}},
      {"unreadable hex", {"1 1 1 1", "a c #zzzzzz", "a"}, false, {}},
      {"a name gives red", {"1 1 1 1", "a c Red", "a"}, true, {kRed}},
      {"none in any case", {"1 1 1 1", "a g none", "a"}, true, {kClear}},
      {"key letter m", {"1 1 1 1", "a m #0000ff", "a"}, false, {}},
      {"no key letter", {"1 1 1 1", "a", "a"}, false, {}},
      {"no colour value", {"1 1 1 1", "a c  ", "a"}, false, {}},
      {"short colour line", {"1 1 1 2", "a", "aa"}, false, {}},
      {"missing pixel key stays white", {"2 1 1 1", "a c None", "ax"}, true, {kClear, kWhite}},
      {"duplicate keys: the last wins", {"1 1 2 1", "a c None", "a c #0000ff", "a"}, true, {kBlue}},
      {"wrong row length", {"2 1 1 1", "a c None", "aaa"}, false, {}},
      {"line count off", {"1 2 1 1", "a c None", "a"}, false, {}},
      {"five characters per pixel", {"1 1 1 5", "abcde c None", "abcde"}, false, {}},
      {"too few lines", {"1 1 1 1", "a c None"}, false, {}},
      {"empty picture", {"0 0 2 1", "a c None", "b c None"}, true, {}},
      {"negative width", {"-1 1 1 1", "a c None", ""}, false, {}},
      {"negative height", {"1 -1 1 1", "a c None", "a"}, false, {}},
      {"negative colours", {"1 1 -1 1", "a c None", "a"}, false, {}},
      {"negative characters per pixel", {"1 1 1 -1", "a c None", "a"}, false, {}},
      {"no characters per pixel", {"2 1 1 0", " c None", ""}, false, {}},
      {"no characters per pixel, two billion of them", {"2000000000 1 1 0", " c None", ""}, false, {}},
      {"pixel count overflows", {"1073741824 2 1 1", "a c None", "a", "a"}, false, {}},
      {"row length overflows", {"1073741824 1 1 4", "abcd c None", "abcd"}, false, {}},
      {"number out of range", {"99999999999 1 1 1", "a c None", "a"}, false, {}},
  };
  for (const XpmCase& k : cases) {
    ww::Icon icon(k.lines.data(), int(k.lines.size()));
    ww::XpmImage image;
    image.width = 77;  // left alone on failure
    ASSERT_EQ(ww::parseXpm(icon, image), k.parses) << k.what;
    if (!k.parses) {
      EXPECT_EQ(image.width, 77) << k.what;
      continue;
    }
    std::vector<uint32_t> got;
    for (const ww::Color& c : image.pixels) got.push_back(word(c));
    EXPECT_EQ(got, k.pixels) << k.what;
  }
}

TEST(Xpm, BlackIsTheButtonTextColourAndTheIconReadsItsSize) {
  plat::setSysColor(plat::COLOR_BTNTEXT, 0x00332211);
  const char* const lines[] = {"16 16 2 1", " \tc None", ".\tc Black", "................", "               .",
                               "", "", "", "", "", "", "", "", "", "", "", "", "", ""};
  std::vector<const char*> full(lines, lines + 19);
  for (int i = 5; i < 19; ++i) full[size_t(i)] = "                ";
  ww::Icon icon(full.data(), int(full.size()));
  EXPECT_EQ(icon.width, 16);
  EXPECT_EQ(icon.height, 16);
  ww::XpmImage image;
  ASSERT_TRUE(ww::parseXpm(icon, image));
  // The pixels already hold the resolved colour, so restoring the system colours here does not
  // disturb the checks below.
  plat::resetSysColors();
  ASSERT_EQ(image.pixels.size(), 256u);
  // The system colour 0x00332211 has red in its lowest byte, so it becomes red 0x11, green 0x22,
  // blue 0x33 with full alpha.
  EXPECT_EQ(word(image.pixels[0]), 0xFF112233u);
  EXPECT_EQ(word(image.pixels[16]), kClear);
  // Index 31 is row 1, column 15: the single dot that ends the second row.
  EXPECT_EQ(word(image.pixels[31]), 0xFF112233u);

  const char* const bad[] = {"x y", "a c None", "a"};
  ww::Icon unreadable(bad);
  EXPECT_EQ(unreadable.width, 0);
  EXPECT_EQ(unreadable.height, 0);
}

}  // namespace
