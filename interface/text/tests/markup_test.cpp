/*
 * Checks text layout, hint measuring, pixel blending and the small hex and colour tag helpers
 * against values worked out by hand or recomputed with plain formulas. The layout tests run
 * LayoutText over a font with round metrics and turn the resulting pieces into one string to
 * compare. The compositor tests fill GlyphImage records by hand and draw them into small buffers.
 * BlendPixel is first checked against a separate reference and then serves as the measure for
 * whole pictures, so a failure there makes the later compositor failures meaningless. Random
 * inputs come from fixed seeds, so a failing round can be repeated.
 */
#include "interface/text/markup.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "interface/text/tests/text_fixture.h"

namespace {

GlyphBitmap* MakeGlyph(int advance, int width, int rows, int top, int left) {
  // One raw block holds the struct and its width * rows coverage bytes, so it has to come from
  // operator new with the extra size; a plain new of the struct would leave no room for the
  // pixels.
  auto* g = static_cast<GlyphBitmap*>(::operator new(sizeof(GlyphBitmap) + std::size_t(width) * rows));
  *g = GlyphBitmap{advance, top, left, width, rows, 0, nullptr};
  std::memset(g->pixels(), 255, std::size_t(width) * rows);
  return g;
}

// A hand-made font: every printable glyph 6 x 8 at left 1, top 8, advance 10; the space
// advances 10 without pixels, the dot 4.
std::unique_ptr<SizedFont> MonoFont() {
  // There is no face behind this font, so every metric and glyph the tests use has to be set by
  // hand. One line is 10 + 3 = 13 high and each further line adds 14, hence heights of 13, 27 and
  // 41; a glyph with top 8 starts at y = 10 - 8 = 2.
  auto f = std::make_unique<SizedFont>(nullptr, FontSizeKey{10, 10, 0, 0, 0.2f, 0.0f});
  f->ascent = 10;
  f->descent = -3;
  f->lineHeight = 14;
  f->underlinePosition = -2;
  f->underlineThickness = 1.0f;
  for (char16_t c = 0x21; c < 0x7F; ++c) f->setGlyph(c, MakeGlyph(10, 6, 8, 8, 1));
  f->setGlyph(u' ', MakeGlyph(10, 0, 0, 0, 0));
  // The loop above has already given the dot a 6 x 8 glyph, so this call must come after it.
  f->setGlyph(u'.', MakeGlyph(4, 2, 2, 2, 1));
  return f;
}

// "x,y" of every piece, ":colour" when not opaque white, "/w x h" for sizes other than
// a 6 x 8 glyph, and " u(t,dx,dy,len)" for a drawn underline.
std::string Describe(const std::vector<GlyphImage>& pieces) {
  std::string out;
  char buf[128];
  for (const GlyphImage& p : pieces) {
    if (!out.empty()) out += ' ';
    std::snprintf(buf, sizeof buf, "%d,%d", p.x, p.y);
    out += buf;
    // Printed without leading zeros, so a transparent white 0x00ffffff appears as ":ffffff".
    if (p.colour != 0xFFFFFFFFu) {
      std::snprintf(buf, sizeof buf, ":%x", p.colour);
      out += buf;
    }
    // A space is 0 x 0 but has a pixel pointer, so its size is left out; a rule is 0 x 0 without
    // pixels and shows as "/0x0".
    if (!(p.width == 6 && p.height == 8) && !(p.width == 0 && p.height == 0 && p.pixels)) {
      std::snprintf(buf, sizeof buf, "/%dx%d", p.width, p.height);
      out += buf;
    }
    if (p.underlineThickness > 0) {
      std::snprintf(buf, sizeof buf, "u(%g,%d,%d,%d)", p.underlineThickness, p.underlineX, p.underlineY,
                    p.underlineLength);
      out += buf;
    }
  }
  return out;
}

class MarkupTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    font = MonoFont();
    // The layout cases name this picture as "pic", without the extension. It is wider and higher
    // than a line, so text has to flow beside it.
    addFile("pic.png", MakePng(32, 20, 30, 0x80));
  }
  std::unique_ptr<SizedFont> font;
};

TEST_F(MarkupTest, LayoutPiecesAndSize) {
  struct Case {
    const char16_t* text;
    // A negative limit breaks lines as its absolute value does, but the measured width comes back
    // negative when a word had to be split: "abcdef" at -25 gives -20, while "ab cd" breaks at its
    // space and gives 20.
    int width;
    // With the ellipsis the text stays on one line and the dots count towards the limit: at 35,
    // two letters and three dots take 20 + 12 = 32, and a third letter would make 42.
    bool ellipsis;
    TextSize size;
    const char* pieces;
  };
  // An unclosed "<" drops the rest of the text, while a closed but unknown tag such as "<b>" is
  // drawn as plain characters. Hex colours are written with alpha last and stored with alpha on
  // top; missing digits count as 0, so "#FF8" gives ff8000. The colour 0,0,0,0 becomes transparent
  // white, because colour 0 marks a piece with its own 32-bit pixels. Justifying moves the pieces
  // but the reported width stays the natural 70. A tab stop already passed moves nothing: twelve
  // letters end at 120, so the next one starts there despite the stop at 100.
  const Case cases[] = {
      {u"", 100, false, {0, 0}, ""},
      {u"a<|b", 100, false, {30, 13}, "1,2 11,2 21,2"},
      {u"a<b", 100, false, {10, 13}, "1,2"},
      {u"<b>c", 100, false, {40, 13}, "1,2 11,2 21,2 31,2"},
      {u"<color=#FF000080>a</color>b</color>c", 100, false, {30, 13}, "1,2:80ff0000 11,2 21,2"},
      {u"<color=0,255,0>a<color=#FF8>b", 100, false, {20, 13}, "1,2:ff00ff00 11,2:ffff8000"},
      {u"<color=0,0,0,0>a", 100, false, {10, 13}, "1,2:ffffff"},
      {u"<shadow>a", 100, false, {10, 13}, "2,3:ff000000 3,4:ff000000 1,2"},
      {u"<shadow=3;255,0,0>a</shadow>b", 100, false, {20, 13}, "2,3:ffff0000 3,4:ffff0000 4,5:ffff0000 1,2 11,2"},
      // 10 spare pixels over 3 spaces: 3, 3, 4; the last line left-aligned.
      {u"<p=j>a b c d eeee", 80, false, {70, 27},
       "1,2 10,10 24,2 33,10 47,2 56,10 71,2 1,16 11,16 21,16 31,16"},
      // A label and a right-aligned value on one line: the wider part is the width.
      {u"ab<pr>cd", 100, false, {20, 13}, "1,2 11,2 81,2 91,2"},
      {u"abcdef", -25, false, {-20, 41}, "1,2 11,2 1,16 11,16 1,30 11,30"},
      {u"abcdef", 25, false, {20, 41}, "1,2 11,2 1,16 11,16 1,30 11,30"},
      {u"ab cd", -25, false, {20, 27}, "1,2 11,2 1,16 11,16"},
      {u"abcdef", 35, true, {32, 13}, "1,2 11,2 21,8/2x2 25,8/2x2 29,8/2x2"},
      {u"abcdefghijkl<tab=100>m", 1000, false, {130, 13},
       "1,2 11,2 21,2 31,2 41,2 51,2 61,2 71,2 81,2 91,2 101,2 111,2 121,2"},
      {u"ab<tab=100>c", 1000, false, {110, 13}, "1,2 11,2 20,10 101,2"},
      {u"<imgl=pic>aa aa aa", 60, false, {20, 41}, "0,0:0/20x30 21,2 31,2 21,16 31,16 21,30 31,30"},
      {u"<imgl=pic>a<imgl=pic>b", 60, false, {10, 60}, "0,0:0/20x30 21,2 0,30:0/20x30 21,36"},
      {u"<outline=255,0,0>a</outline>b", 100, false, {20, 13}, "-1,0:ffff0000/10x12 1,2 11,2"},
      {u"<u>a</u>b", 100, false, {20, 13}, "1,2u(1,-1,10,10) 11,2"},
      {u"<hr>", 100, false, {0, 14}, "3,7/0x0u(1.75,0,0,94)"},
      {u"a\n\nb", 100, false, {10, 41}, "1,2 1,30"},
  };
  for (const Case& c : cases) {
    // Narrowing each unit to a char loses nothing here, as the case texts are plain ASCII.
    const std::string trace(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    SCOPED_TRACE(trace);
    std::vector<GlyphImage> pieces;
    // The base colour is the opaque white that Describe leaves out, so only pieces recoloured by a
    // tag show a colour.
    const TextSize size = LayoutText(c.ellipsis, font.get(), c.width, c.text, &pieces, 0xFFFFFFFFu);
    EXPECT_EQ(size.width, c.size.width);
    EXPECT_EQ(size.height, c.size.height);
    EXPECT_EQ(Describe(pieces), c.pieces);
    // Measuring alone gives the same size.
    EXPECT_EQ(LayoutText(c.ellipsis, font.get(), c.width, c.text, nullptr, 0xFFFFFFFFu), size);
  }
}

TEST_F(MarkupTest, EscapedTextLaysOutAsItsCharacters) {
  // Markup characters and real tag names, so that random joins often form working tags such as
  // "<br>" or "<hr>". None contains a space or a dot, which keeps each character's advance at 10.
  const std::u16string pieces[] = {u"<", u"|", u">", u"=", u"a", u"Z", u"br", u"color", u"p", u"/u", u"font", u"hr"};
  std::mt19937 rng(29);
  for (int round = 0; round < 300; ++round) {
    std::u16string text;
    const int n = int(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    std::vector<GlyphImage> out;
    // The limit is far above the longest possible text, so no line break can disturb the
    // positions.
    const TextSize size = LayoutText(false, font.get(), 100000, EscapeMarkup(text), &out, 0xFFFFFFFFu);
    // One piece for each character of the unescaped text: the escapes themselves must leave no
    // piece and no width. A round with n = 0 checks the empty text.
    ASSERT_EQ(out.size(), text.size());
    EXPECT_EQ(size.width, int(text.size()) * 10);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].x, int(i) * 10 + 1);
  }
}

TEST_F(MarkupTest, HintSizes) {
  const std::vector<Tvec<short, 2>> sizes = {{20, 100}, {60, 100}};
  // The first entry is narrower than a word of 30, so it is passed over. At 60 the whole text of
  // 70 breaks at its space; the result is the widest line, 30, and not the entry's 60.
  EXPECT_EQ(MeasureHintText(u"aaa bbb", font.get(), sizes), (Tvec<short, 2>{30, 27}));
  // Too small for any entry: the unlimited width.
  EXPECT_EQ(MeasureHintText(u"aaa bbb", font.get(), {{20, 100}, {60, 20}}), (Tvec<short, 2>{70, 13}));
  // A right-aligned value measured on one unbreakable line with its label.
  EXPECT_EQ(MeasureHintText(u"ab cd<pr>ef", font.get(), {{60, 100}, {80, 100}}), (Tvec<short, 2>{80, 13}));
  // The middle line decides the width: label 20, value 20 and 10 between them, as much as a space,
  // make 50. Three lines make 14 + 14 + 13 = 41.
  EXPECT_EQ(MeasureHintText(u"x\nab<pr>ef\ny", font.get(), {{60, 100}}), (Tvec<short, 2>{50, 41}));
}

// An independent reference: per byte, with the formula's parts spelled out.
std::uint32_t ReferenceBlend(std::uint32_t dst, std::uint32_t src, int a) {
  std::uint8_t d[4], s[4], r[4];
  std::memcpy(d, &dst, 4);
  std::memcpy(s, &src, 4);
  // The divisor is 256 although the weights add up to 255, so even full coverage loses a little.
  // The source's own alpha byte takes no part; the caller has to work it into a.
  for (int i = 0; i < 3; ++i) r[i] = std::uint8_t(int(std::floor((s[i] * a + d[i] * (255 - a)) / 256.0)));
  // Byte 3 is the alpha on a little-endian machine. It is computed from what remains transparent,
  // so an opaque destination stays at 255 for every a.
  r[3] = std::uint8_t(int(std::floor((255.0 * 256 - (255 - d[3]) * (255 - a)) / 256.0)));
  std::uint32_t out;
  std::memcpy(&out, r, 4);
  return out;
}

TEST(Compositor, BlendPixel) {
  const std::uint32_t colours[] = {0, 0xFFFFFFFFu, 0x00FFFFFFu, 0x80402010u, 0x12345678u};
  for (std::uint32_t dst : colours)
    for (std::uint32_t src : colours)
      for (int a : {0, 1, 128, 254, 255}) EXPECT_EQ(BlendPixel(dst, src, a), ReferenceBlend(dst, src, a));
  // 255 * 255 / 256 is 254 after truncation, so white at full coverage lands as FE in the colour
  // channels, while alpha reaches FF.
  EXPECT_EQ(BlendPixel(0, 0xFFFFFFFFu, 255), 0xFFFEFEFEu);
  // Coverage 0 is not a no-op: the green 255 becomes 254. Skipping such pixels in the compositor
  // would change its output.
  EXPECT_EQ(BlendPixel(0xFF00FF00u, 0xFFFFFFFFu, 0), 0xFF00FE00u);
  // Every coverage over many colour pairs, channel by channel.
  std::mt19937 gen(3);
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t dst = gen(), src = gen();
    for (int a = 0; a <= 255; ++a) ASSERT_EQ(BlendPixel(dst, src, a), ReferenceBlend(dst, src, a)) << dst << " " << src << " " << a;
  }
}

// Glyph images of every width from 1 to 19 (runs of eight, shorter ends, ends within and
// at the buffer's right edge), tinted (coverage) and not (colour with alpha), placed
// partly outside the buffer on every side, over a noisy buffer: each pixel as BlendPixel
// gives it alone, and nothing outside the piece changes.
TEST(Compositor, GlyphPixelsBlendAsBlendPixel) {
  std::mt19937 gen(11);
  constexpr int W = 31, H = 9;
  for (int round = 0; round < 600; ++round) {
    // Widths repeat after 19 rounds, an odd number, so each width meets both the tinted and the
    // untinted kind.
    const int gw = 1 + round % 19, gh = 1 + (round / 19) % 5;
    const bool tinted = round % 2 == 0;
    std::vector<std::uint8_t> cover(std::size_t(gw * gh));
    std::vector<std::uint32_t> colours(std::size_t(gw * gh));
    for (auto& c : cover) c = std::uint8_t(gen());
    for (auto& c : colours) c = gen();
    GlyphImage g{};
    // The generator's values are unsigned, so the cast has to come before the subtraction. x runs
    // from -10 to 32 in a buffer 31 wide, which also places some pieces wholly outside.
    g.x = int(gen() % (W + 12)) - 10;
    g.y = int(gen() % (H + 6)) - 4;
    g.width = gw;
    g.height = gh;
    // The low bit keeps a tinted colour from being 0, which would make the compositor read the
    // coverage bytes as 32-bit pixels.
    g.colour = tinted ? (gen() | 1u) : 0u;
    g.pixels = tinted ? static_cast<const void*>(cover.data()) : static_cast<const void*>(colours.data());
    std::vector<std::uint32_t> buffer(W * H), expected;
    for (auto& p : buffer) p = gen();
    expected = buffer;
    for (int r = 0; r < gh; ++r)
      for (int c = 0; c < gw; ++c) {
        const int px = g.x + c, py = g.y + r;
        if (px < 0 || px >= W || py < 0 || py >= H) continue;
        std::uint32_t& e = expected[std::size_t(py * W + px)];
        if (tinted) {
          // Coverage and the colour's alpha are multiplied and shifted, so an opaque glyph blends
          // at 255 * 255 >> 8 = 254 and not at 255.
          e = BlendPixel(e, g.colour, int((std::uint32_t(cover[std::size_t(r * gw + c)]) * (g.colour >> 24)) >> 8));
        } else {
          const std::uint32_t s = colours[std::size_t(r * gw + c)];
          e = BlendPixel(e, s, int(s >> 24));
        }
      }
    // The stride is in bytes. The false keeps the noise in the buffer, which the blending needs as
    // its destination.
    CompositeGlyphImages(W * 4, buffer.data(), W, H, false, &g, 1, 0, 0);
    ASSERT_EQ(buffer, expected) << "round " << round;
  }
}

TEST(Compositor, UnderlinesAndClipping) {
  constexpr int W = 8, H = 8, P = W + 2;  // two guard columns per row
  // The marker value in the guard columns shows both stray drawing and a clear that runs over the
  // full stride instead of the width.
  std::vector<std::uint32_t> buf(std::size_t(P) * H, 0xDEADBEEFu);
  auto at = [&](int x, int y) { return buf[std::size_t(y) * P + x]; };
  GlyphImage line;
  line.colour = 0xFF0000FFu;
  line.underlineThickness = 1.0f;
  line.underlineX = 1;
  line.underlineY = 2;
  line.underlineLength = 3;
  CompositeGlyphImages(P * 4, buf.data(), W, H, true, &line, 1, 0, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) EXPECT_EQ(at(x, y), y == 2 && x >= 1 && x < 4 ? BlendPixel(0, 0xFF0000FFu, 255) : 0u);
  // Thickness 2.5: three rows, the edges at alpha round(0.75 * 255).
  line.underlineThickness = 2.5f;
  // The middle row stays at underlineY and the remaining 1.5 is split evenly, 0.75 of a row above
  // and below.
  line.underlineY = 4;
  // This call clears the buffer again; the check of row 2 below depends on it, since the first
  // line was drawn there.
  CompositeGlyphImages(P * 4, buf.data(), W, H, true, &line, 1, 0, 0);
  EXPECT_EQ(at(1, 3), BlendPixel(0, 0xFF0000FFu, 191));
  EXPECT_EQ(at(1, 4), BlendPixel(0, 0xFF0000FFu, 255));
  EXPECT_EQ(at(1, 5), BlendPixel(0, 0xFF0000FFu, 191));
  EXPECT_EQ(at(1, 2), 0u);
  EXPECT_EQ(at(1, 6), 0u);

  // Pieces and underlines crossing every edge: nothing written outside.
  std::vector<std::uint8_t> cover(100, 200);
  std::vector<std::uint32_t> image(100, 0xFF00FF00u);
  std::vector<GlyphImage> pieces;
  // The far values put pieces wholly off the buffer; 2000000000 plus the underline length below
  // does not fit in a 32-bit int, so the clipping must not simply add them.
  for (int x : {-5, 3, -1000000, 2000000000})
    for (int y : {-5, 3, 6}) {
      GlyphImage g;
      g.x = x;
      g.y = y;
      g.width = g.height = 10;
      g.pixels = cover.data();
      g.colour = 0xFFFFFFFFu;
      g.underlineThickness = 3.0f;
      g.underlineX = -20;
      g.underlineY = 9;
      g.underlineLength = 2147483647;
      pieces.push_back(g);
      g.pixels = image.data();
      g.colour = 0;
      pieces.push_back(g);
    }
  CompositeGlyphImages(P * 4, buf.data(), W, H, true, pieces.data(), int(pieces.size()), 1, -1);
  for (int y = 0; y < H; ++y) {
    EXPECT_EQ(at(W, y), 0xDEADBEEFu);
    EXPECT_EQ(at(W + 1, y), 0xDEADBEEFu);
  }
  // Clipping must still draw the visible part: with the offset 1, -1 the piece at -5, -5 covers
  // columns -4 to 5 and rows -6 to 3, and so the first pixel.
  EXPECT_NE(at(0, 0), 0u);
  EXPECT_NE(at(7, 7), 0u);
}

// The edge rows' alpha is rounded to nearest with ties to even.
TEST(Compositor, UnderlineEdgeRowsRoundTiesToEven) {
  constexpr int W = 4, H = 9;
  struct Case {
    std::uint32_t colour;
    float thickness;
    // Thickness 4 leaves 1.5 rows on each side of the middle one: a whole row and then an edge row
    // at half strength, so 2.
    int halfRows;   // rows above and below the middle one
    int edgeAlpha;  // of the first and last rows
  } cases[] = {
      {0x81FF0000u, 2.0f, 1, 64},   // 0.5 x 129 = 64.5
      {0x85FF0000u, 2.0f, 1, 66},   // 0.5 x 133 = 66.5
      {0x80FF0000u, 2.0f, 1, 64},   // no tie
      {0x82FF0000u, 1.5f, 1, 32},   // 0.25 x 130 = 32.5
      {0x83FF0000u, 4.0f, 2, 66},   // 0.5 x 131 = 65.5
      {0x81FF0000u, 3.0f, 1, 129},  // whole rows
  };
  // The ties go both ways, 64.5 down to 64 and 65.5 up to 66, so neither rounding halves up nor
  // cutting them off passes all cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thickness);
    SCOPED_TRACE(c.colour);
    std::vector<std::uint32_t> buf(std::size_t(W) * H, 0);
    GlyphImage line;
    line.colour = c.colour;
    line.y = 4;
    line.underlineThickness = c.thickness;
    line.underlineLength = W;
    CompositeGlyphImages(W * 4, buf.data(), W, H, true, &line, 1, 0, 0);
    const int alpha = int(c.colour >> 24);
    for (int y = 0; y < H; ++y) {
      const int d = std::abs(y - 4);
      const std::uint32_t want = d > c.halfRows    ? 0u
                                 : d == c.halfRows ? BlendPixel(0, c.colour, c.edgeAlpha)
                                                   : BlendPixel(0, c.colour, alpha);
      for (int x = 0; x < W; ++x) EXPECT_EQ(buf[std::size_t(y) * W + x], want) << x << ", " << y;
    }
  }
  // The reproduction's edge row as bytes.
  EXPECT_EQ(BlendPixel(0, 0x81FF0000u, 64), 0x403F0000u);
}

TEST(HexDigits, PairsToBytes) {
  std::uint8_t out[4] = {};
  // The count is in output bytes, so 4 reads eight digits.
  HexToBytes(4, u"0aFf7G1z", out);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  // Characters beyond F are not refused: they go through the lower-case formula and are joined by
  // OR, so their excess bits reach the upper half. 'G' gives -16 and the byte F0; 'z' gives 35 and
  // the byte 33.
  EXPECT_EQ(out[2], std::uint8_t((7 * 16) | ('G' - 87)));
  EXPECT_EQ(out[3], std::uint8_t((1 * 16) | ('z' - 87)));
}

TEST(ColorTags, ComponentsTimes255Truncated) {
  EXPECT_EQ(ColorTagFromColor4f(Color4f{1, 0.5f, 0.999f, 0}, u"color"), u"<color=255,127,254,0>");
  // Components are not clamped to 0..255, and the cut is towards zero: -127.5 becomes -127, and 2
  // becomes 510.
  EXPECT_EQ(ColorTagFromColor4f(Color4f{-0.5f, 2, 0, 1}, u"outline"), u"<outline=-127,510,0,255>");
  // Out of the int range: INT_MIN, as the x86 conversion gives.
  EXPECT_EQ(ColorTagFromColor4f(Color4f{1e30f, 0, 0, 0}, u"color"), u"<color=-2147483648,0,0,0>");
}

}  // namespace
