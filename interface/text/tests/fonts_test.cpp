#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>

#include <string>
#include <vector>

#include "interface/text/tests/text_fixture.h"

namespace {

constexpr const char* kFontsTxt =
    "default=DejaVuSans.ttf,12,1,2,0.25,0.5\n"
    "wide=DejaVuSans.ttf,10/20,0,-3\n"
    "lead=DejaVuSans.ttf,12,1,-3\n"
    "lead2=DejaVuSans.ttf,12,1,4\n"
    "plain=DejaVuSans,12\n"
    "dotted=Deja.Vu,12\n";

class FontsTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    addFile("ui/fonts/DejaVuSans.ttf", DejaVuBytes());
    addText("ui/fonts.txt", kFontsTxt);
    LoadFonts();
  }
};

TEST_F(FontsTest, FontsFileValues) {
  struct Case {
    const char* text;
    const char* face;
    int size, size2, hinting, leading;
    float radius, hardness;
  };
  const Case cases[] = {
      {"a=f", "f", 0, 0, 1, 0, 0.2f, 0.0f},
      {"a=f,12", "f", 12, 12, 1, 0, 0.2f, 0.0f},
      {"a=f,12/14", "f", 12, 14, 1, 0, 0.2f, 0.0f},
      {"a=f, 12/14/99,0, -2,0.5,5", "f", 12, 14, 0, -2, 0.5f, 0.99f},
      {"a=f,8,1,1,0.1,0.25,junk,more", "f", 8, 8, 1, 1, 0.1f, 0.25f},
      {"a=g,1\na=f,9x,2", "f", 9, 9, 2, 0, 0.2f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LoadFontsFromText(c.text);
    const FontAlias* a = FindFontAlias("a");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->faceName.c_str(), c.face);
    EXPECT_EQ(a->size, c.size);
    EXPECT_EQ(a->size2, c.size2);
    EXPECT_EQ(a->hinting, c.hinting);
    EXPECT_EQ(a->leading, c.leading);
    EXPECT_FLOAT_EQ(a->haloRadius, c.radius);
    EXPECT_FLOAT_EQ(a->haloHardness, c.hardness);
  }
  // Without its table the interface has no font: the table is named in a box, and the
  // game ends with a failure.
  TextFiles().erase("ui/fonts.txt");
  LoadFonts();
  EXPECT_EQ(FindFontAlias("a"), nullptr);
  EXPECT_EQ(warnings, (std::vector<std::string>{"ui/fonts.txt: missing: no font to draw the interface's texts in"}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Cannot load ui/fonts.txt: missing: no font to draw the interface's texts in; the game cannot go on");
  EXPECT_TRUE(refl::endedByDamagedData());
}

TEST_F(FontsTest, SpecsResolveToSizes) {
  struct Case {
    const char* spec;
    int scale;
    int width, height, leading;  // the reference's fields
    int pixelW, pixelH, pixelLeading;  // the sized font's
  };
  const Case cases[] = {
      {"default", 100, 12, 12, 2, 12, 12, 2},
      {"default,150", 100, 18, 18, 3, 18, 18, 3},
      {"default,100/200", 100, 12, 24, 4, 12, 24, 4},
      {"nosuch,150", 100, 18, 18, 3, 18, 18, 3},
      {"default", 125, 12, 12, 2, 15, 15, 3},
      {"wide", 100, 10, 20, -3, 10, 20, -3},
      {"lead", 150, 12, 12, -3, 18, 18, -5},   // -4.5 rounds away from zero
      {"lead,50", 100, 6, 6, -1, 6, 6, -1},    // (-150 + 50) / 100 truncates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    SetFontScalePercent(c.scale);
    FontRef ref = resolveFont(c.spec);
    EXPECT_STREQ(ref.spec.c_str(), c.spec);
    EXPECT_EQ(ref.width, c.width);
    EXPECT_EQ(ref.height, c.height);
    EXPECT_EQ(ref.leading, c.leading);
    SizedFont* f = ref.get();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, c.pixelW);
    EXPECT_EQ(f->height, c.pixelH);
    EXPECT_EQ(f->leading, c.pixelLeading);
    EXPECT_NE(f->face, nullptr);
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(FontsTest, FaceNamesAndSharing) {
  // "plain" asks for DejaVuSans.otf, which is missing: the font table named once, then
  // the bytes of the face already loaded; the game goes on.
  FontRef def = resolveFont("default");
  FontRef plain = resolveFont("plain");
  FontRef plainAgain = resolveFont("plain,100");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "ui/fonts.txt: names the font \"DejaVuSans.otf\", which ui/fonts/ does not hold; another "
                         "font is drawn instead");
  EXPECT_NE(plain.get()->face, nullptr);
  EXPECT_EQ(plain.get(), plainAgain.get());
  // A dot anywhere keeps the name as it is.
  resolveFont("dotted");
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_NE(resolveFont("dotted").get()->face, nullptr);
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(refl::endedByDamagedData());
  // Different leading, different sizes; equal parameters share one.
  EXPECT_NE(resolveFont("lead").get(), resolveFont("lead2").get());
  EXPECT_EQ(resolveFont("default,200/100").get(), resolveFont("default,200/100").get());
}

// The face the interface is drawn with, cut short or not a font at all, with no other
// face to stand in: named in a box, and the game ends with a failure.
TEST_F(FontsTest, AnUnreadableFaceWithNoOtherEndsTheGame) {
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "random");
    StaticObjectBase::resetAll();
    FlushFontAndImageCaches();
    refl::forgetNamedDamagedFiles();
    warnings.clear();
    boxes.clear();
    std::vector<std::uint8_t> bytes = DejaVuBytes();
    if (cut) bytes.resize(bytes.size() / 2);
    else for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7919 >> 3);
    addFile("ui/fonts/Broken.ttf", bytes);
    addText("ui/fonts.txt", "default=Broken.ttf,12\n");
    LoadFonts();
    resolveFont("default");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "ui/fonts/Broken.ttf: not a font FreeType can read: no font to draw the interface's texts in"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Cannot load ui/fonts/Broken.ttf: ", 0), 0u) << boxes[0];
    EXPECT_TRUE(refl::endedByDamagedData());
  }
}

TEST_F(FontsTest, FlushRenewsLoadedReferencesOnly) {
  FontRef loaded = resolveFont("default");
  FontRef named;
  named.setName("default", false);
  SizedFont* before = loaded.get();
  const int generation = FontGeneration();
  SetFontScalePercent(200);
  FlushFontAndImageCaches();
  EXPECT_EQ(FontGeneration(), generation + 1);
  EXPECT_EQ(named.get(), nullptr);
  SizedFont* after = loaded.get();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->width, 24);
  EXPECT_EQ(loaded.stamp, FontGeneration());
  (void)before;
  named.load(100);
  EXPECT_EQ(named.get(), after);
}

// The face's header values read here through FreeType itself.
TEST_F(FontsTest, MetricsFollowTheFaceHeader) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, kDejaVuPath, 0, &face), 0);
  for (auto [w, h] : {std::pair{10, 20}, std::pair{30, 17}}) {
    SCOPED_TRACE(w);
    SizedFont* f = GetSizedFont("DejaVuSans.ttf", true, 0, 0.2f, 0.0f, w, h);
    const double s = double(h) / face->units_per_EM;
    EXPECT_EQ(f->ascent, int(std::ceil(face->ascender * s)));
    EXPECT_EQ(f->descent, int(std::floor(face->descender * s + 0.5)));
    EXPECT_EQ(f->lineHeight, int(std::floor(face->height * s + 0.5)));
    EXPECT_EQ(f->underlinePosition, int(std::floor(face->underline_position * s + 0.5)));
    EXPECT_FLOAT_EQ(f->underlineThickness, float(face->underline_thickness * s));
    EXPECT_LT(f->descent, 0);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

TEST_F(FontsTest, GlyphsAndKerning) {
  SizedFont* f = resolveFont("default,200").get();
  GlyphBitmap* a = f->glyph(u'A');
  EXPECT_EQ(f->glyph(u'A'), a);
  EXPECT_GT(a->width, 0);
  EXPECT_GT(a->rows, 0);
  EXPECT_GT(a->advance, 0);
  EXPECT_GT(a->glyphIndex, 0u);
  int covered = 0;
  for (int i = 0; i < a->width * a->rows; ++i) covered += a->pixels()[i] > 0;
  EXPECT_GT(covered, 0);
  // A code unit the face lacks: the fallback glyph in its own slot.
  GlyphBitmap* missing = f->glyph(char16_t(0xE123));
  GlyphBitmap* missing2 = f->glyph(char16_t(0xE124));
  EXPECT_NE(missing, missing2);
  EXPECT_EQ(missing->glyphIndex, 0u);
  // DejaVu kerns "AV" closer; a face without pairs gives 0.
  const int k = f->kerning(a->glyphIndex, f->glyph(u'V')->glyphIndex);
  EXPECT_LT(k, 0);
}

// Pairs answered again come from the font's table of pairs asked before: many more pairs
// than it holds, asked in two orders (so slots are shared and replaced), each answer as
// the face's own kerning gives it; indices of 65535 and above bypass the table.
TEST_F(FontsTest, KerningPairsAnsweredAgainMatchTheFace) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, kDejaVuPath, 0, &face), 0);
  ASSERT_TRUE(FT_HAS_KERNING(face));
  SizedFont* f = GetSizedFont("DejaVuSans.ttf", true, 0, 0.2f, 0.0f, 30, 17);
  auto expected = [&](std::uint32_t left, std::uint32_t right) {
    FT_Vector k{};
    if (FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0;
    return int(std::floor(double(k.x) * 30 / face->units_per_EM + 0.5));
  };
  int kerned = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (std::uint32_t i = 0; i < 160; ++i)
      for (std::uint32_t j = 0; j < 160; ++j) {
        const std::uint32_t left = pass ? 159 - j : i, right = pass ? 159 - i : j;
        const int want = expected(left, right);
        ASSERT_EQ(f->kerning(left, right), want) << left << " " << right;
        kerned += want != 0;
      }
  EXPECT_GT(kerned, 0);
  for (auto [left, right] : {std::pair{0xFFFFu, 36u}, std::pair{36u, 0x10000u}, std::pair{0x12345u, 0x12345u}})
    EXPECT_EQ(f->kerning(left, right), expected(left, right));
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// Offset and length of a table of the face file.
std::pair<std::size_t, std::size_t> FindTable(const std::vector<std::uint8_t>& bytes, const char* tag) {
  auto be32 = [&](std::size_t at) {
    return std::size_t(bytes[at]) << 24 | std::size_t(bytes[at + 1]) << 16 | std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  const int tables = bytes[4] << 8 | bytes[5];
  for (int t = 0; t < tables; ++t) {
    const std::size_t rec = 12 + 16 * std::size_t(t);
    if (std::memcmp(bytes.data() + rec, tag, 4) == 0) return {be32(rec + 8), be32(rec + 12)};
  }
  return {0, 0};
}

// Damaged copies of the DejaVu file: cut inside the table directory (FreeType refuses
// it) and with the glyph data spoiled from its middle on (it opens, glyphs there fail).
TEST_F(FontsTest, DamagedFacesAreMended) {
  std::vector<std::uint8_t> bytes = DejaVuBytes();
  addFile("ui/fonts/dir.ttf", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 40));
  std::vector<std::uint8_t> spoiled = bytes;
  const auto [glyf, glyfLength] = FindTable(bytes, "glyf");
  ASSERT_GT(glyfLength, 0u);
  for (std::size_t i = glyf + glyfLength / 2; i < glyf + glyfLength; ++i) spoiled[i] = 0xFF;
  addFile("ui/fonts/glyf.ttf", spoiled);
  SizedFont* good = GetSizedFont("DejaVuSans.ttf", true, 0, 0.2f, 0.0f, 16, 16);
  SizedFont* dir = GetSizedFont("dir.ttf", true, 0, 0.2f, 0.0f, 16, 16);
  // Another face stands in: the damaged file is named once, no box.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "ui/fonts/dir.ttf: not a font FreeType can read; another font is drawn instead"}));
  EXPECT_TRUE(boxes.empty());
  ASSERT_NE(dir->face, nullptr);
  EXPECT_EQ(dir->lineHeight, good->lineHeight);
  EXPECT_GT(dir->glyph(u'x')->width, 0);
  GetSizedFont("dir.ttf", true, 0, 0.2f, 0.0f, 20, 20);
  EXPECT_EQ(warnings.size(), 1u);

  SizedFont* cut = GetSizedFont("glyf.ttf", true, 0, 0.2f, 0.0f, 16, 16);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(boxes.empty());
  int empty = 0, drawn = 0;
  for (char16_t c = 0x20; c < 0x2000; ++c) {
    GlyphBitmap* g = cut->glyph(c);
    if (g->advance == 0 && g->width == 0) ++empty;
    else ++drawn;
  }
  EXPECT_GT(empty, 0);
  EXPECT_GT(drawn, 0);
}

TEST_F(FontsTest, EmptyAndBitmapOnlyFaces) {
  // units per em 0 in the 'head' table: treated as missing. With no other face loaded
  // the font is the empty face.
  std::vector<std::uint8_t> bytes = DejaVuBytes();
  const std::size_t head = FindTable(bytes, "head").first;
  ASSERT_GT(head, 0u);
  bytes[head + 18] = 0;
  bytes[head + 19] = 0;
  addFile("ui/fonts/noem.ttf", bytes);
  SizedFont* f = GetSizedFont("noem.ttf", true, 0, 0.2f, 0.0f, 16, 16);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(f->face, nullptr);
  EXPECT_EQ(f->ascent, 0);
  EXPECT_EQ(f->descent, 0);
  EXPECT_EQ(f->lineHeight, 1);
  EXPECT_EQ(f->underlinePosition, 0);
  EXPECT_EQ(f->underlineThickness, 0.0f);
  GlyphBitmap* g = f->glyph(u'A');
  EXPECT_EQ(g->advance, 0);
  EXPECT_EQ(g->width * g->rows, 0);
  EXPECT_EQ(f->kerning(1, 2), 0);
  // No "default" alias at all: the empty face too.
  LoadFontsFromText("");
  FontRef none = resolveFont("anything,150");
  ASSERT_NE(none.get(), nullptr);
  EXPECT_EQ(none.get()->lineHeight, 1);
}

// The halo from its formula, by brute force over every glyph pixel.
std::vector<std::uint8_t> ReferenceHalo(const std::vector<std::uint8_t>& px, int w, int rows, double R, double hard) {
  const int r = int(R);
  const int hw = w + 2 * r, hh = rows + 2 * r;
  std::vector<std::uint8_t> out(std::size_t(hw) * hh);
  const double k = 1 / (1 - hard), step = k / (R - 1);
  for (int j = 0; j < hh; ++j)
    for (int i = 0; i < hw; ++i) {
      double dmin = 10000;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < w; ++x) {
          const int v = px[y * w + x];
          if (!v || x < i - 2 * r || x > i || y < j - 2 * r || y > j) continue;
          dmin = std::min(dmin, std::hypot(x - (i - r), y - (j - r)) - v / 255.0);
        }
      out[j * hw + i] = std::uint8_t(std::lround(std::clamp(k - dmin * step, 0.0, 1.0) * 255));
    }
  return out;
}

TEST_F(FontsTest, HaloMatchesItsFormula) {
  const int w = 5, rows = 4;
  std::vector<std::uint8_t> px = {0, 40, 255, 0, 0, 0, 128, 255, 200, 0, 10, 0, 255, 0, 0, 0, 0, 0, 0, 90};
  struct Case {
    int size;
    float radius;
    double R;
  };
  const Case cases[] = {{10, 0.05f, 1.1}, {10, 0.25f, 2.5}, {20, 0.5f, 6.0}};
  for (const Case& c : cases) {
    for (float hard : {0.0f, 0.5f}) {
      SCOPED_TRACE(c.R + hard);
      SizedFont f(nullptr, FontSizeKey{c.size, c.size / 2, 0, 0, c.radius, hard});
      EXPECT_FLOAT_EQ(f.haloRange(), float(c.R));
      GlyphBitmap* g = static_cast<GlyphBitmap*>(::operator new(sizeof(GlyphBitmap) + px.size()));
      *g = GlyphBitmap{3, 4, 0, w, rows, 7, nullptr};
      std::memcpy(g->pixels(), px.data(), px.size());
      const std::uint8_t* halo = f.haloBitmap(*g);
      EXPECT_EQ(f.haloBitmap(*g), halo);
      const int r = int(c.R);
      const auto want = ReferenceHalo(px, w, rows, float(c.R), hard);
      ASSERT_EQ(want.size(), std::size_t((w + 2 * r) * (rows + 2 * r)));
      for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(halo[i], want[i], 1) << i;
      delete[] g->halo;
      ::operator delete(g);
    }
  }
}

TEST_F(FontsTest, ScaledImages) {
  addFile("rgb.png", MakePng(24, 4, 2, 0x40));
  addFile("gray.png", MakePng(8, 4, 2, 0x40));
  addFile("argb.png", MakePng(32, 10, 10, 0x40));
  ScaledImageContainer* rgb = GetScaledImage("rgb", 100, 100);
  ASSERT_EQ(rgb->width, 4);
  EXPECT_EQ(rgb->height, 2);
  EXPECT_EQ(rgb->pixels[0], 0xFF404040u);
  EXPECT_EQ(rgb->bitmap.bits_per_pixel(), 32);
  EXPECT_EQ(GetScaledImage("rgb.png", 100, 100), rgb);
  // At 100 percent the decoded pixels are kept as they are.
  ScaledImageContainer* same = GetScaledImage("argb.png", 100, 100);
  EXPECT_EQ(same->pixels[55], 0x40404040u);
  ScaledImageContainer* small = GetScaledImage("argb.png", 1, 250);
  EXPECT_EQ(small->width, 1);
  EXPECT_EQ(small->height, 25);
  // An 8-bit image stays empty and is not tried again until the flush.
  ScaledImageContainer* gray = GetScaledImage("gray.png", 100, 100);
  EXPECT_EQ(gray->width, 0);
  EXPECT_EQ(gray->pixels, nullptr);
  addFile("gray.png", MakePng(32, 3, 3, 0x40));
  EXPECT_EQ(GetScaledImage("gray.png", 100, 100)->width, 0);
  FlushFontAndImageCaches();
  EXPECT_EQ(GetScaledImage("gray.png", 100, 100)->width, 3);
  // A picture that is not there, or not a picture, is named once, at any scale (the
  // 8-bit one above is a picture the text cannot draw, and is not named).
  std::vector<std::uint8_t> cut = MakePng(32, 3, 3, 0x40);
  cut.resize(cut.size() / 2);
  addFile("cut.png", cut);
  EXPECT_EQ(GetScaledImage("missing", 100, 100)->width, 0);
  EXPECT_EQ(GetScaledImage("missing", 50, 50)->width, 0);
  EXPECT_EQ(GetScaledImage("cut.png", 100, 100)->width, 0);
  EXPECT_EQ(GetScaledImage("cut.png", 50, 50)->width, 0);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("missing.png: missing", 0), 0u) << warnings[0];
  EXPECT_EQ(warnings[1].rfind("cut.png: not a PNG picture", 0), 0u) << warnings[1];
}

}  // namespace
