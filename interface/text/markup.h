// Text markup and layout: a UTF-16 text with lower-case tags in angle brackets, a
// starting font and colour and a maximum line width give a list of positioned pieces
// (glyphs, shadow copies, outline halos, pictures, rules) and the measured size; the
// compositor draws such a list into a 32-bit ARGB buffer.
//
// Every length in a tag is in design pixels, scaled by the interface scale. Sums of
// values from the text wrap in 32 bits instead of overflowing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/math/color.h"
#include "core/math/vec.h"
#include "interface/text/fonts.h"

// One drawn piece. colour 0: pixels are 32-bit ARGB drawn as they are; otherwise 8-bit
// coverage tinted with colour.
struct GlyphImage {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  const void* pixels = nullptr;
  std::uint32_t colour = 0;
  float underlineThickness = 0.0f;  // a line is drawn under the piece when above 0
  int underlineX = 0;               // from x to the line's start
  int underlineY = 0;               // from y to the line's centre row
  int underlineLength = 0;
};

struct TextSize {
  int width = 0;
  int height = 0;
  bool operator==(const TextSize&) const = default;
};

// Lays the text out. A negative width is used as its absolute value, and the measured
// width comes back negated when a word had to be broken between two glyphs. Without an
// output only the size is measured. The pieces point into the font and image caches and
// die with the next FlushFontAndImageCaches.
TextSize LayoutText(bool ellipsis, SizedFont* font, int width, std::u16string_view text,
                    std::vector<GlyphImage>* output, std::uint32_t colour);

// A glyph's piece with its pen at (penX, penY) on the baseline, tinted with colour.
GlyphImage GlyphPiece(GlyphBitmap* glyph, int penX, int penY, std::uint32_t colour);

// Source colour with alpha a over dst, 8-bit channels of ARGB.
std::uint32_t BlendPixel(std::uint32_t dst, std::uint32_t src, int a);

// Draws count pieces shifted by (offsetX, offsetY) into a buffer of width x height ARGB
// pixels, rows pitch bytes apart; cleared to 0 first when asked. Everything is clipped.
void CompositeGlyphImages(int pitch, std::uint32_t* pixels, int width, int height, bool clear,
                          const GlyphImage* images, int count, int offsetX, int offsetY);

// The size of a tooltip box: the first of sizes whose layout fits without breaking a
// word, else the layout at unlimited width. A line holding "<pr>" is measured as one
// unbreakable line.
Tvec<short, 2> MeasureHintText(std::u16string_view text, SizedFont* font, const std::vector<Tvec<short, 2>>& sizes);

// Every "<" becomes "<|", so the text lays out as exactly its characters.
std::u16string EscapeMarkup(std::u16string_view text);

// "<" tag "=" R "," G "," B "," A ">": each component times 255, truncated.
std::u16string ColorTagFromColor4f(const Color4f& colour, std::u16string_view tag);

// pairs digit pairs of UTF-16 hex text into bytes: "0"-"9" and "A"-"F" as 0-15, any
// other unit as its code minus 87 (so "a"-"f" are 10-15); each byte kept to 8 bits.
void HexToBytes(int pairs, const char16_t* digits, std::uint8_t* out);
