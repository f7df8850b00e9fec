// Skins: reading "ui/rrects.txt", part areas, baking, sharing, hit tests and drawing.
#include "interface/skin/skins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "interface/skin/tests/picture_fixture.h"
#include "interface/text/fonts.h"
#include "interface/text/markup.h"
#include "refl/DamagedInput.h"
#include "render/draw/immediate_mode.h"

namespace picture_test {
namespace {

namespace gfx = plat::gfx;

std::map<std::string, Bytes>& files() {
  static std::map<std::string, Bytes> f;
  return f;
}
SharedFileBuffer serve(const char* name) {
  auto it = files().find(name);
  if (it == files().end()) return {};
  SharedFileBuffer b = SharedFileBuffer::allocate(std::uint32_t(it->second.size()));
  if (!it->second.empty()) std::memcpy(b.core()->data, it->second.data(), it->second.size());
  return b;
}

void part(const char* name, int w, int h, const std::vector<std::uint32_t>& argb) {
  files()[std::string("ui/images/rrects/") + name + ".png"] = EncodePng(w, h, argb);
}
std::vector<std::uint32_t> fill(int n, std::uint32_t v) { return std::vector<std::uint32_t>(std::size_t(n), v); }

class SkinTest : public DeviceUiTest {
 protected:
  void SetUp() override {
    DeviceUiTest::SetUp();
    files().clear();
    SetTextFileLoader(&serve);
    SetFontScalePercent(100);
    part("p43", 4, 3, fill(12, 0xFF102030u));
  }
  void TearDown() override {
    SetTextFileLoader(nullptr);
    FlushFontAndImageCaches();
    DeviceUiTest::TearDown();
  }
  static void load(const std::string& text) {
    files()["ui/rrects.txt"] = Bytes(text.begin(), text.end());
    LoadRRects();
  }
  static const RRectDesc::Image& partOf(int skin, int n) { return *RRectTable().at(std::size_t(skin))->parts.at(std::size_t(n)); }
};

// A skins file that is missing or damaged is named once through the damaged-input
// warning with its first fault (a text cut inside a block); a part whose picture is not
// there names the picture's file. The skins that can be read are kept; a whole file is
// named nowhere.
TEST_F(SkinTest, MissingAndDamagedSkinFilesAreNamed) {
  struct Case {
    const char* what;
    const char* text;  // null: no file
    const char* named;  // a part of the one report; null: none
    std::size_t skins;
    const char* file = "ui/rrects.txt";  // the file named
  } cases[] = {
      {"whole", "a {\n p43 = left\n}\nb {\n p43 = right\n}\n", nullptr, 2},
      {"missing", nullptr, "missing", 0},
      {"a part without its picture", "a {\n p43 = left\n gone = right\n}\n", "missing or not a picture; skin 'a'", 1,
       "ui/images/rrects/gone.png"},
      {"cut in half", "a {\n p43 = left\n}\nb {\n p4", "the text ends inside a block (cut short?)", 2},
      {"cut between skins", "a {\n p43 = left\n}\nb", "skin 'b' has no parts", 2},
  };
  std::vector<std::pair<std::string, std::string>> reports;
  // The sink is put back however the test ends: a failed assertion must not leave the
  // next test writing into this one's vector.
  struct SinkBack {
    refl::DamagedInputSink previous;
    ~SinkBack() { refl::setDamagedInputSink(std::move(previous)); }
  } sinkBack{refl::setDamagedInputSink([&](const char* where, const char* what) { reports.emplace_back(where, what); })};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    refl::forgetNamedDamagedFiles();
    reports.clear();
    if (c.text) {
      load(c.text);
    } else {
      files().erase("ui/rrects.txt");
      LoadRRects();
    }
    LoadRRects();  // read again (a new interface scale): not named again
    EXPECT_EQ(RRectTable().size(), c.skins);
    if (!c.named) {
      EXPECT_TRUE(reports.empty()) << reports.front().second;
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, c.file);
    EXPECT_NE(reports[0].second.find(c.named), std::string::npos) << reports[0].second;
  }
}

// A skin that lost a part's picture (its middle, say) still takes clicks over its whole
// control: a button dressed in it keeps answering where its picture is gone.
TEST_F(SkinTest, ASkinWithoutAPartsPictureTakesClicksOverItsControl) {
  refl::DamagedInputSink previous = refl::setDamagedInputSink([](const char*, const char*) {});
  load("whole {\n p43 = left\n}\nhollow {\n p43 = left\n gone = center\n}\n");
  const Tvec<short, 2> size{40, 20};
  SkinRef whole, hollow;
  whole.name = "whole";
  hollow.name = "hollow";
  whole.prepare(size);
  hollow.prepare(size);
  EXPECT_TRUE(whole.hitTest({2, 2}, size));
  EXPECT_FALSE(whole.hitTest({20, 10}, size));  // beyond its one part
  EXPECT_TRUE(hollow.hitTest({20, 10}, size));
  EXPECT_FALSE(hollow.hitTest({40, 10}, size));
  refl::setDamagedInputSink(std::move(previous));
  refl::forgetNamedDamagedFiles();
}

TEST_F(SkinTest, FlagWordsAndOffsets) {
  struct Case {
    const char* value;
    int flags;
    short left, top, right, bottom;
  };
  const Case cases[] = {
      {"left,top", rrect::left | rrect::top, 0, 0, 0, 0},
      {"left, top", rrect::left, 0, 0, 0, 0},  // a word with a blank matches nothing
      {",right,,bottom,", rrect::right | rrect::bottom, 0, 0, 0, 0},
      {"center,notile", rrect::center | rrect::notile, 0, 0, 0, 0},
      {"Left,TOP", 0, 0, 0, 0, 0},
      {"left,top;-5,-5", rrect::left | rrect::top, -5, -5, -5, -5},
      {"top;10,10", rrect::top, 10, 10, 10, 10},  // fewer than three: right, bottom follow
      {";7", 0, 7, 0, 7, 0},
      {";1,2,3", 0, 1, 2, 3, 0},
      {";1,2,3,4", 0, 1, 2, 3, 4},
      {";10+5-3,-2-2", 0, 12, -4, 12, -4},
  };
  std::string text = "s {\n";
  for (const Case& c : cases) text += std::string("p43 = `") + c.value + "`\n";
  text += "missing = left\n}\n";
  load(text);
  ASSERT_EQ(RRectTable().size(), 1u);
  ASSERT_EQ(RRectTable()[0]->parts.size(), std::size(cases));  // the part without an image is left out
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.value);
    const RRectDesc::Image& p = partOf(0, int(i));
    EXPECT_EQ(p.flags, c.flags);
    EXPECT_EQ((SkinExtent{p.left, p.top, p.right, p.bottom}), (SkinExtent{c.left, c.top, c.right, c.bottom}));
  }
}

TEST_F(SkinTest, OffsetsScalePerTerm) {
  ui().scale = 150;
  const std::pair<const char*, int> cases[] = {
      {"10+5-3", 15 + 8 - 5}, {"-5", -8}, {"+3", 5}, {"", 0}, {"1", 2}, {"0-1", -2}};
  for (const auto& [text, v] : cases) EXPECT_EQ(ParseScaledOffset(text), v) << text;
}

TEST_F(SkinTest, PartAreas) {
  load("s {\n p43 = `left,top;-5,-5`\n p43 = top\n p43 = right\n p43 = bottom\n p43 = \"\"\n"
       " p43 = center\n p43 = `center,notile`\n p43 = `notile;2,2`\n}\n");
  const SkinExtent expected[] = {
      {-5, -5, -1, -2},  // a corner 5 pixels outside
      {0, 0, 20, 3},     {16, 0, 20, 10}, {0, 7, 20, 10},
      {0, 0, 20, 10},    {0, 0, 20, 10},
      {8, 3, 12, 6},     // centred once at its own size
      {2, 2, 22, 12},    // two offsets shift the area
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(partOf(0, int(i)).rect(20, 10), expected[i]) << i;
  EXPECT_EQ(SkinBounds(*RRectTable()[0], 20, 10), (SkinExtent{-5, -5, 22, 12}));
}

TEST_F(SkinTest, BakingBySize) {
  load("s {\n p43 = `left,top;-5,-5`\n p43 = \"\"\n}\n");
  struct Case {
    short w, h;
    bool baked;
  };
  const Case cases[] = {{256, 256, true}, {300, 300, false}, {-1, -1, false}, {100, 20, true}};
  for (const Case& c : cases) {
    SkinRef skin;
    skin.name = "s";
    skin.prepare({c.w, c.h});
    EXPECT_EQ(skin.index, 0);
    EXPECT_EQ(bool(skin.prepared), c.baked) << c.w;
    if (c.baked) {
      EXPECT_EQ(skin.prepared->bounds, (SkinExtent{-5, -5, c.w, c.h}));
    }
    EXPECT_EQ(skin.extent({c.w, c.h}), (SkinExtent{-5, -5, c.w, c.h}));
  }
  SkinRef unknown;
  unknown.name = "nothing";
  unknown.prepare({10, 10});
  EXPECT_EQ(unknown.index, -1);
  EXPECT_EQ(unknown.extent({10, 10}), (SkinExtent{0, 0, 10, 10}));
}

TEST_F(SkinTest, BakedPixelsFollowTheFillRules) {
  // A corner with straight alpha, a centred repeat larger than its image, a stretch.
  part("corner", 2, 2, {0x80FF0000u, 0xFF00FF00u, 0x00000000u, 0x400000FFu});
  part("tile", 3, 1, {0xFF010101u, 0xFF020202u, 0xFF030303u});
  part("grad", 2, 1, {0xFF000000u, 0xFFC8C8C8u});
  load("s {\n tile = `center;0,4,0,-3`\n grad = `notile;0,6,0,0`\n corner = `left,top`\n}\n");
  const short w = 8, h = 8;
  SkinRef skin;
  skin.name = "s";
  skin.prepare({w, h});
  ASSERT_TRUE(skin.prepared);
  ASSERT_EQ(skin.prepared->bounds, (SkinExtent{0, 0, 8, 8}));

  // The reference: premultiplied colour from blending onto a cleared texture.
  std::vector<std::uint32_t> expected(64, 0);
  auto put = [&](int x, int y, std::uint32_t s) {
    std::uint32_t& d = expected[std::size_t(y) * 8 + std::size_t(x)];
    d = BlendPixel(d, s, int(s >> 24));
  };
  const std::uint32_t tile[3] = {0xFF010101u, 0xFF020202u, 0xFF030303u};
  for (int x = 0; x < 8; ++x) put(x, 4, tile[(3 * 1024 + (3 - 8) / 2 + x) % 3]);  // row 4: area 8 x 1
  for (int x = 0; x < 8; ++x)
    for (int y = 6; y < 8; ++y) {
      // Stretched over 8 x 2 from 2 x 1: step 1/7 across, the one row down.
      const float fx = float(x) / 7.0f;
      const int v = int(0.0f * (1 - fx) + 200.0f * fx);
      put(x, y, 0xFF000000u | (std::uint32_t(v) << 16) | (std::uint32_t(v) << 8) | std::uint32_t(v));
    }
  put(0, 0, 0x80FF0000u);
  put(1, 0, 0xFF00FF00u);
  put(0, 1, 0u);
  put(1, 1, 0x400000FFu);

  std::vector<std::uint32_t> baked(64, 0xDEADBEEFu);
  BakeSkin(*RRectTable()[0], w, h, skin.prepared->bounds, baked.data(), 32);
  EXPECT_EQ(baked, expected);
  // The texture holds the same.
  std::uint32_t pitch = 0;
  const std::uint8_t* bytes = ref->levelBytes(skin.prepared->texture.texture, 0, 0, &pitch);
  ASSERT_NE(bytes, nullptr);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(std::memcmp(bytes + y * pitch, &expected[std::size_t(y) * 8], 32), 0) << y;
}

TEST_F(SkinTest, CentredRepeatFarLargerThanItsImage) {
  // (start + column) mod size stays within the image when start goes negative.
  part("one", 1, 1, {0xFF112233u});
  load("s {\n one = center\n}\n");
  std::vector<std::uint32_t> px(4000 * 1, 0);
  BakeSkin(*RRectTable()[0], 4000, 1, {0, 0, 4000, 1}, px.data(), 16000);
  EXPECT_EQ(px.front(), BlendPixel(0, 0xFF112233u, 255));
  EXPECT_EQ(px.back(), px.front());
  part("three", 3, 1, {0xFF000001u, 0xFF000002u, 0xFF000003u});
  load("s {\n three = center\n}\n");
  px.assign(7000, 0);
  BakeSkin(*RRectTable()[0], 7000, 1, {0, 0, 7000, 1}, px.data(), 28000);
  const std::int64_t start = 3 * 1024 + (3 - 7000) / 2;
  for (int x : {0, 1, 2, 3499, 6999}) {
    const std::int64_t r = ((start + x) % 3 + 3) % 3;
    EXPECT_EQ(px[std::size_t(x)] & 0xFF, std::uint32_t(r + 1) * 255 >> 8) << x;
  }
}

TEST_F(SkinTest, PreparedSkinsAreSharedPerSize) {
  load("s {\n p43 = \"\"\n}\n");
  SkinRef a, b, c;
  a.name = b.name = c.name = "s";
  a.prepare({20, 10});
  b.prepare({20, 10});
  c.prepare({21, 10});
  EXPECT_EQ(a.prepared.get(), b.prepared.get());
  EXPECT_NE(a.prepared.get(), c.prepared.get());
  const SafePtr<PreparedSkin> weak(a.prepared.get());
  a.prepare({-1, -1});
  EXPECT_NE(weak.get(), nullptr);  // b still holds it
  b.name = "";
  b.prepare({20, 10});
  EXPECT_EQ(weak.get(), nullptr);  // the last holder let go
  a.prepare({20, 10});
  ASSERT_TRUE(a.prepared);
  EXPECT_NE(a.prepared->texture.texture, nullptr);  // baked again
  EXPECT_EQ(RRectTable()[0]->prepared.count(), 2);
}

TEST_F(SkinTest, ScaleChangeKeepsIndicesAndLiveSkins) {
  load("a {\n p43 = left\n}\nb {\n p43 = `left;2`\n}\n");
  SkinRef skin;
  skin.name = "b";
  skin.prepare({20, 10});
  const SafePtr<PreparedSkin> held(skin.prepared.get());
  g_uiScaleHooks.flushFontsAndImages = &FlushFontAndImageCaches;
  g_uiScaleHooks.reloadSkins = &LoadRRects;
  ui().setScale(200);
  g_uiScaleHooks = UiScaleHooks{};
  EXPECT_NE(held.get(), nullptr);  // held by the control until it prepares again
  skin.prepare(ui().scaleByPercent({20, 10}));
  EXPECT_EQ(skin.index, 1);
  EXPECT_EQ(partOf(1, 0).image.width, 8);
  EXPECT_EQ(partOf(1, 0).left, 4);
  EXPECT_EQ(held.get(), nullptr);
}

TEST_F(SkinTest, HitTests) {
  part("edge", 2, 1, {0x05FFFFFFu, 0x06000000u});       // alpha 5, alpha 6
  part("dot", 4, 1, {0u, 0xFF000000u, 0u, 0u});         // only the second is opaque
  part("ring", 2, 2, {0xFF000000u, 0u, 0u, 0u});
  load("stretch {\n edge = notile\n}\n"
       "centred {\n dot = center\n}\n"
       "corner {\n ring = `left,top;-5,-5`\n}\n");
  struct Case {
    const char* skin;
    Tvec<short, 2> size;
    bool baked;
    Tvec<short, 2> point;
    bool hit;
  };
  const Case cases[] = {
      {"stretch", {10, 4}, false, {0, 0}, false},   // alpha 5
      {"stretch", {10, 4}, false, {9, 0}, true},    // alpha 6
      {"stretch", {10, 4}, false, {10, 4}, true},   // the far edge clamps into the image
      {"stretch", {10, 4}, true, {10, 4}, false},   // outside the baked rectangle
      {"stretch", {10, 4}, true, {9, 3}, true},
      {"stretch", {10, 4}, false, {11, 0}, false},
      // A centred repeat 10 wide of a 4 wide image: at the area's top-left corner the
      // coordinate is -3/4, whose fraction 1/4 reads the opaque second pixel.
      {"centred", {10, 1}, false, {0, 0}, true},
      {"centred", {10, 1}, false, {1, 0}, false},
      {"centred", {10, 1}, true, {4, 0}, true},
      {"centred", {10, 1}, true, {3, 0}, false},
      {"corner", {20, 20}, true, {-5, -5}, true},
      {"corner", {20, 20}, true, {-6, -5}, false},
      {"corner", {20, 20}, true, {-4, -4}, false},  // a transparent pixel of the part
      {"corner", {20, 20}, true, {5, 5}, false},    // inside the control, no part there
      {"nothing", {20, 20}, false, {5, 5}, true},   // no skin: the rectangle
      {"nothing", {20, 20}, false, {20, 5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.skin) + " " + std::to_string(c.point.x) + "," + std::to_string(c.point.y));
    SkinRef skin;
    skin.name = c.skin;
    skin.prepare(c.baked ? c.size : Tvec<short, 2>{-1, -1});
    EXPECT_EQ(bool(skin.prepared), c.baked);
    EXPECT_EQ(skin.hitTest(c.point, c.size), c.hit);
  }
}

TEST_F(SkinTest, DrawingOnTheDrawLog) {
  part("tile", 2, 2, fill(4, 0xFF00FF00u));
  part("grad", 2, 1, fill(2, 0xFF0000FFu));
  load("s {\n tile = center\n grad = notile\n tile = `center,notile`\n}\n");
  SkinRef baked;
  baked.name = "s";
  baked.prepare({10, 8});
  const std::size_t first = log().draws.size();
  baked.draw(1.0f, 0.5f, 0.0f, {30, 20}, {10, 8}, 0.5f);
  ASSERT_EQ(log().draws.size(), first + 1);
  const gfx::DrawRecord& quad = log().draws.back();
  EXPECT_EQ(quad.textures[0], baked.prepared->texture.texture);
  EXPECT_EQ(quad.pixelShader, nullptr);
  EXPECT_EQ(log().renderState(quad, gfx::rs::SrcBlend), gfx::val::BlendOne);
  EXPECT_EQ(log().renderState(quad, gfx::rs::DestBlend), gfx::val::BlendInvSrcAlpha);
  const ImmediateVertex* v = GetImmediateMode().vertices;
  EXPECT_EQ(v[0].colour, 0x7F7F3F00u);  // colour times alpha, with alpha
  EXPECT_FLOAT_EQ(v[0].x, 29.5f);
  EXPECT_FLOAT_EQ(v[3].x, 39.5f);

  SkinRef any;
  any.name = "s";
  any.prepare({-1, -1});
  const std::uint32_t minFilterDefault = g_samplerStates.states[gfx::samp::MinFilter].defaultValue;
  any.draw(1.0f, 1.0f, 1.0f, {0, 0}, {10, 8}, 1.0f);
  ASSERT_EQ(log().draws.size(), first + 4);  // one quad per part
  const gfx::DrawRecord* parts = &log().draws[first + 1];
  EXPECT_EQ(parts[0].pixelShader, PixelShaderOfRow(23));  // repeating
  EXPECT_EQ(parts[1].pixelShader, nullptr);               // stretched, filtered
  EXPECT_EQ(log().samplerState(parts[1], 0, gfx::samp::MinFilter), gfx::filter::Linear);
  EXPECT_EQ(log().samplerState(parts[1], 0, gfx::samp::MagFilter), gfx::filter::Linear);
  EXPECT_EQ(parts[2].pixelShader, nullptr);  // once, unfiltered
  EXPECT_NE(log().samplerState(parts[2], 0, gfx::samp::MinFilter), gfx::filter::Linear);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log().renderState(parts[i], gfx::rs::SrcBlend), gfx::val::BlendSrcAlpha);
    EXPECT_EQ(parts[i].textures[0], RRectTable()[0]->parts[std::size_t(i)]->texture.texture);
  }
  // The pushed defaults are popped after the draw.
  EXPECT_EQ(g_samplerStates.states[gfx::samp::MinFilter].defaultValue, minFilterDefault);
}

}  // namespace
}  // namespace picture_test
