/*
 * Lays out tagged UTF-16 text as positioned pieces and blends such pieces into a 32-bit pixel
 * buffer. LayoutText runs a TextParser over the text: characters and tags append items to a
 * pending line, a break or an overflow sends that line out, and emit turns its items into pieces.
 * Style tags push and pop stacks whose top entries are copied into new items. Without an output
 * list the same path only measures, which MeasureHintText uses to choose a size.
 * CompositeGlyphImages draws pieces in list order, later ones over earlier. Pieces borrow their
 * pixels from fonts and pictures, which must outlive them.
 */
#include "interface/text/markup.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/math/float_math.h"
#include "platform/cpu.h"
#include "core/strings/tstring.h"
#include "interface/text/data_math.h"

namespace {

using text_math::ScaleBy;
using text_math::Wrap;
// Division rounding towards minus infinity, where plain division truncates: -7 / 2 gives -3 with a
// remainder, the signs differ, so the result is -4. b must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Decimal: blanks and tabs, a sign, digits; wraps in 32 bits.
int ParseInt(std::u16string_view s) {
  // Parsing ends at the first character that is not a digit, so "12;5" gives 12, and text without
  // digits gives 0. Callers rely on this to read a number in front of ';' or '%'.
  std::size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  // Unsigned, so that a long run of digits wraps instead of overflowing a signed int.
  std::uint32_t v = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) v = v * 10u + std::uint32_t(s[i] - u'0');
  return Wrap(negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v));
}
// Decimal fraction with an optional sign and no exponent: "1.75" is 1 + 7 * 0.1 + 5 * 0.01, and
// "-.5" is -0.5. Reading stops at the first character that does not fit.
double ParseFraction(std::u16string_view s) {
  std::string narrow;
  // A character outside ASCII becomes '?', which ends the number rather than passing for a digit
  // after narrowing.
  for (char16_t c : s) narrow.push_back(c < 0x80 ? char(c) : '?');
  std::size_t i = 0;
  while (i < narrow.size() && (narrow[i] == ' ' || narrow[i] == '\t')) ++i;
  bool negative = false;
  if (i < narrow.size() && (narrow[i] == '-' || narrow[i] == '+')) negative = narrow[i++] == '-';
  double v = 0;
  for (; i < narrow.size() && narrow[i] >= '0' && narrow[i] <= '9'; ++i) v = v * 10 + (narrow[i] - '0');
  if (i < narrow.size() && narrow[i] == '.') {
    double unit = 0.1;
    for (++i; i < narrow.size() && narrow[i] >= '0' && narrow[i] <= '9'; ++i, unit *= 0.1) v += (narrow[i] - '0') * unit;
  }
  return negative ? -v : v;
}
AString Narrow(std::u16string_view s) { return AString::fromWide(s.data(), int(s.size())); }

// Splits at sep into at most maxParts parts; the rest after the last part is dropped.
int Split(std::u16string_view s, char16_t sep, std::u16string_view* parts, int maxParts) {
  // The result is at least 1, since empty text gives one empty part; callers may therefore read
  // parts[0] unchecked. Slots past the result are left as the caller had them. "a,b,c" with room
  // for two gives "a" and "b".
  int n = 0;
  for (;;) {
    const std::size_t at = s.find(sep);
    parts[n++] = s.substr(0, at);
    if (at == std::u16string_view::npos || n == maxParts) return n;
    s.remove_prefix(at + 1);
  }
}

// Keeps the low eight bits of each component rather than clamping: 256 becomes 0 and -1 becomes
// 255.
std::uint32_t Argb(int r, int g, int b, int a) {
  return std::uint32_t(a & 255) << 24 | std::uint32_t(r & 255) << 16 | std::uint32_t(g & 255) << 8 | std::uint32_t(b & 255);
}

// Up to four decimal components R,G,B[,A]; alpha 255 when absent, others 0.
std::uint32_t DecimalColour(std::u16string_view value) {
  std::u16string_view parts[4];
  const int n = Split(value, u',', parts, 4);
  // The defaults survive only for parts that are absent. "255,128" gives 0xFFFF8000, while
  // "1,2,3," has an empty fourth part, which parses as 0 and makes the colour transparent.
  int c[4] = {0, 0, 0, 255};
  for (int i = 0; i < n; ++i) c[i] = ParseInt(parts[i]);
  return Argb(c[0], c[1], c[2], c[3]);
}

// An entry of the pending line. It carries its own copy of the style in force when it was
// appended, so a tag that closes later in the line does not change it. Pictures have image set and
// glyph null; the other kinds the reverse.
struct MetaGlyph {
  std::uint32_t colour;
  SizedFont* font;
  int underline;  // 1 on, -1 off, 0 paragraph indent
  // Pen movement to the next item; addChar later adds the kerning against the following glyph.
  int advance;
  int shadowSize;
  std::uint32_t shadowColour;
  std::uint32_t outlineColour;
  // How far the picture's bottom edge lies below the baseline; a negative value raises it.
  int dy;
  int kind;  // 0 printable, non-breaking space or indent; 1 breakable space; 2 picture
  GlyphBitmap* glyph;
  ScaledImageContainer* image;
};

// Holds the state of one layout run. The positions, stacks and maximum width accumulate and are
// not reset, so an object serves for one call of layout. The text is held as a view and must
// outlive the parser.
class TextParser {
 public:
  struct ShadowPars {
    int size;
    std::uint32_t colour;
  };
  struct ParagraphPars {
    int indent;
    int spacing;
    int align;  // 0 left, 1 right, 2 justify, 3 centre
  };
  // The band a side picture takes: lines whose y_ is above bottom are narrowed by width.
  struct Float {
    int width = 0;
    int bottom = 0;
  };

  TextParser(std::u16string_view text, int width, std::vector<GlyphImage>* output, bool ellipsis, SizedFont* font,
             std::uint32_t colour)
      : text_(text), width_(width), output_(output), ellipsis_(ellipsis), scale_(FontScalePercent()) {
    // The bottom entry of these four stacks is the default. The closing tags never pop it, so
    // back() is valid however many closing tags the text has. The shadow stack has no default and
    // may be empty.
    colours_.push_back(colour);
    fonts_.push_back(font);
    paragraphs_.push_back({0, 0, 0});
    outlines_.push_back(0);
    avail_ = width;
    // A line holds at most a glyph per character (and an indent); longer texts grow it.
    line_.reserve(std::min<std::size_t>(text.size() + 1, 256));
  }

  TextSize layout();
  bool applyTag(std::u16string_view name, std::u16string_view value);
  bool brokeInsideWord() const { return brokeInsideWord_; }

 private:
  SizedFont* font() const { return fonts_.back(); }
  // The reference points into the vector, so a tag that changes parameters copies them before
  // pushing the new entry.
  const ParagraphPars& paragraph() const { return paragraphs_.back(); }
  MetaGlyph& newItem(int kind);
  void addChar(char16_t c);
  void addSpace(int kind, std::u16string_view value);
  void newLine(int h, bool none);
  void measure(std::size_t n, int& ascent, int& width, int& spaces);
  void flush(bool advance);
  void flushIfItems(bool advance) {
    if (!line_.empty()) flush(advance);
  }
  void wrap();
  void cutWithEllipsis();
  void emit(const MetaGlyph& item, int px, int py, int extra);
  void push(const GlyphImage& piece) { output_->push_back(piece); }
  void floatImage(std::u16string_view value, bool left);

  std::u16string_view text_;
  int width_;
  std::vector<GlyphImage>* output_;
  // Halos are gathered apart from the pieces and put in front of them at the end, so that no halo
  // covers a neighbouring letter.
  std::vector<GlyphImage> under_;
  bool ellipsis_;
  int scale_;
  std::vector<std::uint32_t> colours_;
  std::vector<SizedFont*> fonts_;
  std::vector<ParagraphPars> paragraphs_;
  std::vector<ShadowPars> shadows_;
  std::vector<std::uint32_t> outlines_;
  // Nesting depth of the underline tags; items are underlined while it is above 0.
  int underline_ = 0;
  // Running sum of the pending items' advances, compared with avail_ to decide on a wrap.
  int lineWidth_ = 0;
  // Lowest extent of the last measured line relative to its baseline, 0 or negative. layout
  // subtracts it to include the descenders in the height.
  int lineDescent_ = 0;
  // Left edge of the current line. While a line is sent out it serves as the pen, and newLine sets
  // it afresh.
  int xStart_ = 0;
  // 0 for the first line; after a line has gone out, its baseline plus leading and spacing. The
  // next baseline is this plus the ascent found by measure.
  int y_ = 0;
  std::vector<MetaGlyph> line_;
  int avail_ = 0;
  Float leftFloat_, rightFloat_;
  // Set by flush but not by wrap, so the indent goes to a paragraph's first line and not to its
  // wrapped continuations.
  bool lineStart_ = true;
  bool brokeInsideWord_ = false;
  bool stop_ = false;
  int maxLineWidth_ = 0;
};

// Appends an item with the current style, preceded by the paragraph's indent at a line's start.
// The returned reference is good until the next append, which may move the vector's storage.
MetaGlyph& TextParser::newItem(int kind) {
  if (lineStart_) {
    // Cleared before the nested call, which would otherwise ask for an indent again without end.
    lineStart_ = false;
    if (paragraph().indent > 0) {
      MetaGlyph& indent = newItem(0);
      // Zero makes the thickness in emit 0, so an underline does not run through the indent.
      indent.underline = 0;
      // measure and emit read the glyph of every item that is not a picture, so even an indent
      // needs one.
      indent.glyph = font()->glyph(u' ');
      indent.advance = paragraph().indent;
      lineWidth_ = Wrap(std::int64_t(lineWidth_) + indent.advance);
    }
  }
  // Made in place: a copy of an item just written field by field reads it back wider
  // than it was written, which stalls the processor.
  MetaGlyph& item = line_.emplace_back();
  item.colour = colours_.back();
  item.font = font();
  item.outlineColour = outlines_.back();
  // The -1 turns the font's thickness negative in emit, and the compositor draws underlines only
  // for a thickness above 0.
  item.underline = underline_ > 0 ? 1 : -1;
  if (!shadows_.empty()) {
    item.shadowSize = shadows_.back().size;
    item.shadowColour = shadows_.back().colour;
  }
  item.kind = kind;
  return item;
}

void TextParser::addChar(char16_t c) {
  SizedFont* f = font();
  GlyphBitmap* g = f->glyph(c);
  // newItem may put an indent in first, so the item before this one can be that indent.
  MetaGlyph& item = newItem(c == u' ' ? 1 : 0);
  item.glyph = g;
  item.advance = g->advance;
  lineWidth_ = Wrap(std::int64_t(lineWidth_) + item.advance);
  if (line_.size() >= 2) {
    // Kerning is known only once the right-hand glyph arrives, so it goes into the advance of the
    // item before. With advances 10 and 8 and a kerning of -1, the first becomes 9 and the line is
    // 17 wide. Breakable spaces and pictures keep their advance.
    MetaGlyph& before = line_[line_.size() - 2];
    if (before.kind == 0 && before.glyph) {
      const int k = f->kerning(before.glyph->glyphIndex, g->glyphIndex);
      before.advance = Wrap(std::int64_t(before.advance) + k);
      lineWidth_ = Wrap(std::int64_t(lineWidth_) + k);
    }
  }
}

void TextParser::addSpace(int kind, std::u16string_view value) {
  GlyphBitmap* g = font()->glyph(u' ');
  int advance = g->advance;
  // A value ending in '%' is a share of the font's own space: "150%" of a space 8 wide is 12. A
  // plain number is a width that follows the interface scale, and no value means an ordinary
  // space.
  if (!value.empty() && value.back() == u'%') advance = Wrap(std::int64_t(ParseInt(value)) * g->advance / 100);
  else if (!value.empty()) advance = ScaleBy(ParseInt(value), scale_);
  MetaGlyph& item = newItem(kind);
  item.glyph = g;
  item.advance = advance;
  lineWidth_ = Wrap(std::int64_t(lineWidth_) + advance);
}

// Starts a line h below, plus leading and spacing, or at the same height when none is set. y_
// moves first because the side pictures are tested against the new position. In a width of 300
// with a left picture 80 wide down to 60, a line at 45 starts at x 80 with 220 left, and one at 60
// has the full width.
void TextParser::newLine(int h, bool none) {
  if (!none) y_ = Wrap(std::int64_t(y_) + font()->leading + paragraph().spacing + h);
  avail_ = width_;
  xStart_ = 0;
  if (y_ < leftFloat_.bottom) {
    xStart_ = leftFloat_.width;
    avail_ = Wrap(std::int64_t(avail_) - leftFloat_.width);
  }
  if (y_ < rightFloat_.bottom) avail_ = Wrap(std::int64_t(avail_) - rightFloat_.width);
  // Items that stay in the pending line are not counted here; wrap adds them up again afterwards.
  lineWidth_ = 0;
}

// Works out the ascent, width and breakable spaces of the first n items, and also updates
// lineDescent_ and maxLineWidth_. wrap passes fewer than the whole line, so carried items affect
// only the line they end up on.
void TextParser::measure(std::size_t n, int& ascent, int& width, int& spaces) {
  ascent = 0;
  spaces = 0;
  std::int64_t sum = 0;
  lineDescent_ = 0;
  const SizedFont* uFont = nullptr;  // the font u was worked out for
  int u = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const MetaGlyph& item = line_[i];
    const SizedFont* f = item.font;
    // The first line needs just the ascent above its baseline; later ones are a line height below
    // the previous baseline. With ascent 12, line height 15 and no leading or spacing, the
    // baselines are 12 and 27.
    ascent = std::max(ascent, y_ != 0 ? f->lineHeight : f->ascent);
    if (f != uFont) {
      uFont = f;
      // Lower reach of an underline in this font: for thickness 1, -1.5 rounds to the even -2 and
      // halves to -1, one row below the underline position. It counts whether or not the item is
      // underlined, so underlining does not change the height.
      u = Wrap(std::int64_t(f->underlinePosition) +
               DoubleToIntTrunc(std::floor(std::nearbyint(-0.5 - f->underlineThickness) / 2)));
    }
    int bottom;
    if (item.kind == 2) {
      // A picture 20 high with dy 4 reaches 16 above the baseline and 4 below.
      bottom = Wrap(-std::int64_t(item.dy));
      ascent = std::max(ascent, Wrap(std::int64_t(item.image->height) - item.dy));
    } else {
      // top counts upwards from the baseline: top 9 with 12 rows ends at -3.
      bottom = item.glyph->top - item.glyph->rows;
    }
    lineDescent_ = std::min({lineDescent_, bottom, u});
    if (item.kind == 1) ++spaces;
    sum += item.advance;
  }
  width = Wrap(sum);
  maxLineWidth_ = std::max(maxLineWidth_, width);
}

// Sends out the whole pending line. Alignment 2 gets no offset and no widened gaps here, so the
// last line of a justified paragraph stays at the left; only wrap spreads lines.
void TextParser::flush(bool advance) {
  int ascent, width, spaces;
  measure(line_.size(), ascent, width, spaces);
  if (output_) {
    int offset = 0;
    if (paragraph().align == 1) offset = Wrap(std::int64_t(avail_) - width);
    if (paragraph().align == 3) offset = Wrap((std::int64_t(avail_) - width) / 2);
    for (const MetaGlyph& item : line_) {
      emit(item, Wrap(std::int64_t(xStart_) + offset), Wrap(std::int64_t(y_) + ascent), 0);
      xStart_ = Wrap(std::int64_t(xStart_) + item.advance);
    }
  }
  // An empty line has ascent 0 and does not move down, not even by leading or spacing. Without
  // advance y_ stays, so the next text shares this line's height, as a left part and a "pr" part
  // do.
  if (advance) newLine(ascent, ascent == 0);
  else newLine(0, true);
  line_.clear();
  lineStart_ = true;
}

// Called with a line that is too wide and has at least two items. Sends out what fits and keeps
// the rest pending.
void TextParser::wrap() {
  if (ellipsis_) {
    cutWithEllipsis();
    return;
  }
  // Without a breakable space all items but the last go out. As there are two or more, at least
  // one leaves the line.
  std::size_t n = line_.size() - 1;
  bool found = false;
  // Searches backwards for the last breakable space. It is erased, so it takes no width on either
  // line: in "aa bb" overflowing at the final b, "aa" goes out and "bb" stays. If the space itself
  // overflowed, the whole rest goes out and nothing is carried over.
  for (std::size_t k = line_.size(); k-- > 0;) {
    if (line_[k].kind == 1) {
      line_.erase(line_.begin() + std::ptrdiff_t(k));
      n = k;
      found = true;
      break;
    }
  }
  if (!found) brokeInsideWord_ = true;
  int ascent, width, spaces;
  measure(n, ascent, width, spaces);
  if (output_) {
    const int align = paragraph().align;
    std::int64_t offset = 0;
    if (align == 1) offset = std::int64_t(avail_) - width;
    if (align == 3) offset = (std::int64_t(avail_) - width) / 2;
    const std::int64_t extra = std::int64_t(avail_) - width;
    int j = 0;
    std::int64_t given = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const MetaGlyph& item = line_[i];
      int e = 0;
      if (align == 2 && item.kind == 1 && spaces > 0) {
        ++j;
        // Differences of running totals hand out the remainder without loss: 10 spare pixels over
        // 3 spaces give 3, 3 and 4. Rounding down keeps the sum exact for a negative amount too:
        // -5 over 2 gives -3 and -2.
        e = int(FloorDiv(j * extra, spaces) - FloorDiv((j - 1) * extra, spaces));
      }
      // The share e lengthens the space's underline across the widened gap, while given shifts the
      // items after it.
      emit(item, Wrap(xStart_ + offset + given), Wrap(std::int64_t(y_) + ascent), e);
      given += e;
      xStart_ = Wrap(std::int64_t(xStart_) + item.advance);
    }
  }
  line_.erase(line_.begin(), line_.begin() + std::ptrdiff_t(n));
  // newLine zeroes lineWidth_, so the carried items' advances, kerning included, are summed only
  // after it.
  newLine(ascent, false);
  std::int64_t pending = 0;
  for (const MetaGlyph& item : line_) pending += item.advance;
  lineWidth_ = Wrap(pending);
}

// Drops items from the end until three dots fit. With 100 available, a line of 104 and dots of 9,
// the total of 131 falls as items leave. If nothing fits beside the dots, they stand alone, even
// when they are too wide themselves.
void TextParser::cutWithEllipsis() {
  GlyphBitmap* dot = font()->glyph(u'.');
  std::int64_t width = std::int64_t(lineWidth_) + 3 * std::int64_t(dot->advance);
  while (width > avail_ && line_.size() > 1) {
    width -= line_.back().advance;
    line_.pop_back();
  }
  if (width > avail_ && line_.size() == 1) {
    width -= line_.back().advance;
    line_.pop_back();
  }
  // The dots take the style in force at the cut. Their width is already in the total, so
  // lineWidth_ is set once below instead of growing here.
  for (int i = 0; i < 3; ++i) {
    MetaGlyph& item = newItem(0);
    item.glyph = dot;
    item.advance = dot->advance;
  }
  lineWidth_ = Wrap(width);
  // Ends the loop in layout; the flush after that loop sends the shortened line out.
  stop_ = true;
}

// Makes the pieces of one item whose pen is at px on the baseline py. extra is the widening of a
// justified space and affects the underline alone.
void TextParser::emit(const MetaGlyph& item, int px, int py, int extra) {
  // The shadow copies come before the piece; the piece and the halo are made in place
  // (see newItem).
  const int copies = ScaleBy(item.shadowSize, scale_);
  const std::size_t first = output_->size();
  // Grows the list once for the shadows and the piece, so the references taken below stay valid.
  // For two copies the order is shadow, shadow, piece.
  output_->resize(first + std::size_t(std::max(copies, 0)) + 1);
  GlyphImage& piece = output_->back();
  if (item.kind == 2) {
    piece.x = px;
    piece.y = Wrap(std::int64_t(py) + item.dy - item.image->height);
    piece.width = item.image->width;
    piece.height = item.image->height;
    piece.pixels = item.image->pixels;
    // Colour 0 tells the compositor that the pixels are 32-bit colours rather than coverage.
    piece.colour = 0;
  } else {
    piece.x = Wrap(std::int64_t(px) + item.glyph->left);
    piece.y = Wrap(std::int64_t(py) - item.glyph->top);
    piece.width = item.glyph->width;
    piece.height = item.glyph->rows;
    piece.pixels = item.glyph->pixels();
    // Text whose colour is 0 would be taken for a picture, so it becomes white with alpha 0, which
    // still counts as a tint.
    piece.colour = item.colour ? item.colour : 0x00FFFFFFu;
  }
  piece.underlineThickness = static_cast<float>(item.underline) * item.font->underlineThickness;
  // The underline is stored relative to the piece, so it moves along when a shadow copy or the
  // whole text is shifted. With the baseline at 20, position -2 and the piece at 11, underlineY is
  // 11, which is row 22.
  piece.underlineX = Wrap(std::int64_t(px) - piece.x);
  piece.underlineY = Wrap(std::int64_t(py) - item.font->underlinePosition - piece.y);
  piece.underlineLength = Wrap(std::int64_t(item.advance) + extra);
  for (int s = 1; s <= copies; ++s) {
    GlyphImage& shadow = (*output_)[first + std::size_t(s - 1)];
    shadow = piece;
    // Copy s lies further down and right than the one before, so the copies together form a
    // slanted trail.
    const int offset = ScaleBy(s, scale_);
    shadow.x = Wrap(std::int64_t(shadow.x) + offset);
    shadow.y = Wrap(std::int64_t(shadow.y) + offset);
    shadow.colour = item.shadowColour;
  }
  if (item.kind == 0 && item.outlineColour != 0) {
    const int r = item.font->haloMargin();
    GlyphImage& halo = under_.emplace_back();
    // The halo bitmap has r extra pixels on each side, so it starts r earlier in both directions
    // to stay lined up with the glyph.
    halo.x = Wrap(std::int64_t(px) + item.glyph->left - r);
    halo.y = Wrap(std::int64_t(py) - item.glyph->top - r);
    halo.width = item.glyph->width + 2 * r;
    halo.height = item.glyph->rows + 2 * r;
    halo.pixels = item.font->haloBitmap(*item.glyph);
    halo.colour = item.outlineColour;
  }
}

void TextParser::floatImage(std::u16string_view value, bool left) {
  // The pending line goes out first, so the picture starts below it rather than beside it.
  flushIfItems(true);
  Float& side = left ? leftFloat_ : rightFloat_;
  // A picture still standing on this side is passed first. The pictures therefore stack, and one
  // entry for each side is enough.
  y_ = std::max(y_, side.bottom);
  ScaledImageContainer* image = GetScaledImage(Narrow(value).c_str(), scale_, scale_);
  if (output_) {
    GlyphImage piece;
    piece.x = left ? 0 : Wrap(std::int64_t(width_) - image->width);
    piece.y = y_;
    piece.width = image->width;
    piece.height = image->height;
    piece.pixels = image->pixels;
    push(piece);
  }
  side = {image->width, Wrap(std::int64_t(y_) + image->height)};
  // Recomputes the left edge and the available width for the new picture without moving down.
  newLine(0, true);
}

// Carries out one tag. Names must match exactly; false means an unknown name, which layout then
// shows as ordinary text. A closing tag without its opening one leaves its stack or counter
// unchanged.
bool TextParser::applyTag(std::u16string_view name, std::u16string_view value) {
  if (name == u"br") {
    // On an empty line there is nothing to measure, so the current font's line height is used. The
    // value adds scaled pixels on top, none when it is absent.
    if (!line_.empty()) flush(true);
    else newLine(font()->lineHeight, false);
    y_ = Wrap(std::int64_t(y_) + ScaleBy(ParseInt(value), scale_));
  } else if (name == u"color") {
    if (!value.empty() && value[0] == u'#') {
      // Up to eight digits in pairs; a lone last digit is paired with "0".
      char16_t digits[8];
      const std::size_t n = std::min<std::size_t>(value.size() - 1, 8);
      std::fill(std::begin(digits), std::end(digits), u'0');
      std::copy_n(value.data() + 1, n, digits);
      // Bytes are in the order red, green, blue, alpha. "#FF8000" fills three of them and keeps
      // alpha 255, giving 0xFFFF8000; a bare "#" is opaque black.
      std::uint8_t bytes[4] = {0, 0, 0, 255};
      HexToBytes(int((n + 1) / 2), digits, bytes);
      colours_.push_back(Argb(bytes[0], bytes[1], bytes[2], bytes[3]));
    } else {
      colours_.push_back(DecimalColour(value));
    }
  } else if (name == u"/color") {
    if (colours_.size() > 1) colours_.pop_back();
  } else if (name == u"u") {
    ++underline_;
  } else if (name == u"/u") {
    if (underline_ > 0) --underline_;
  } else if (name == u"shadow") {
    // "3;255,0,0" is a red shadow of size 3. The size parse stops at the ';', a value without
    // colour stays black, and the alpha is 255 in any case.
    ShadowPars shadow{2, 0xFF000000u};
    if (!value.empty()) {
      shadow.size = ParseInt(value);
      const std::size_t semi = value.find(u';');
      if (semi != std::u16string_view::npos) {
        std::u16string_view parts[3];
        const int n = Split(value.substr(semi + 1), u',', parts, 3);
        int c[3] = {0, 0, 0};
        for (int i = 0; i < n; ++i) c[i] = ParseInt(parts[i]);
        shadow.colour = Argb(c[0], c[1], c[2], 255);
      }
    }
    shadows_.push_back(shadow);
  } else if (name == u"/shadow") {
    if (!shadows_.empty()) shadows_.pop_back();
  } else if (name == u"outline") {
    // An empty value gives opaque black. "0,0,0,0" gives 0, which emit reads as no outline, so it
    // turns an outer outline off for a stretch.
    outlines_.push_back(DecimalColour(value));
  } else if (name == u"/outline") {
    if (outlines_.size() > 1) outlines_.pop_back();
  } else if (name == u"p") {
    flushIfItems(true);
    // Starts from the enclosing paragraph, so omitted parts are inherited: "j,,4" justifies and
    // sets the spacing but keeps the indent. The first letter alone decides the alignment, and an
    // unknown one changes nothing.
    ParagraphPars p = paragraph();
    std::u16string_view parts[3];
    const int n = Split(value, u',', parts, 3);
    if (!parts[0].empty()) {
      switch (parts[0][0]) {
        case u'l': p.align = 0; break;
        case u'r': p.align = 1; break;
        case u'j': p.align = 2; break;
        case u'c': p.align = 3; break;
        default: break;
      }
    }
    if (n > 1 && !parts[1].empty()) p.indent = ScaleBy(ParseInt(parts[1]), scale_);
    if (n > 2 && !parts[2].empty()) p.spacing = ScaleBy(ParseInt(parts[2]), scale_);
    paragraphs_.push_back(p);
  } else if (name == u"pr") {
    // The line goes out without moving down, so the right-aligned text that follows lands on the
    // same line.
    flushIfItems(false);
    ParagraphPars p = paragraph();
    p.align = 1;
    paragraphs_.push_back(p);
  } else if (name == u"/p") {
    // Flushed before the pop, so the pending line still gets the alignment of the paragraph being
    // closed. y_ stays; a line break after the tag does the moving down.
    flushIfItems(false);
    if (paragraphs_.size() > 1) paragraphs_.pop_back();
  } else if (name == u"nbsp") {
    // Kind 0 is what makes it non-breaking: wrap looks only for kind 1.
    addSpace(0, value);
  } else if (name == u"space") {
    addSpace(1, value);
  } else if (name == u"tab") {
    const int stop = ScaleBy(ParseInt(value), scale_);
    // The stop is counted from the start of the line, so the gap is what remains to it: a stop at
    // 100 after 60 pixels adds 40. A stop already passed adds nothing.
    if (stop > lineWidth_) {
      GlyphBitmap* g = font()->glyph(u' ');
      const int advance = Wrap(std::int64_t(stop) - lineWidth_);
      MetaGlyph& item = newItem(0);
      item.glyph = g;
      item.advance = advance;
      lineWidth_ = Wrap(std::int64_t(lineWidth_) + advance);
    }
  } else if (name == u"font") {
    // The raw pointer stays in use for the rest of the layout, without the check for a cache flush
    // that FontRef::get makes.
    fonts_.push_back(resolveFont(Narrow(value).c_str()).get());
  } else if (name == u"/font") {
    if (fonts_.size() > 1) fonts_.pop_back();
  } else if (name == u"hr") {
    flushIfItems(true);
    std::u16string_view parts[3];
    const int n = Split(value, u',', parts, 3);
    // The height applies above and below the rule. With the defaults 7 and 3 in 200 available
    // pixels, the rule lies 7 down, starts 3 in, is 194 long, and y_ moves by 14.
    const int h = ScaleBy(!parts[0].empty() ? ParseInt(parts[0]) : 7, scale_);
    const int m = ScaleBy(n > 1 && !parts[1].empty() ? ParseInt(parts[1]) : 3, scale_);
    const double w = n > 2 && !parts[2].empty() ? ParseFraction(parts[2]) : 1.75;
    if (output_) {
      // A rule is a piece with an underline and no bitmap, so the compositor needs no separate
      // case for it.
      GlyphImage rule;
      rule.x = Wrap(std::int64_t(xStart_) + m);
      rule.y = Wrap(std::int64_t(y_) + h);
      rule.colour = colours_.back();
      rule.underlineThickness = static_cast<float>(scale_ * 0.01 * w);
      rule.underlineLength = Wrap(std::int64_t(avail_) - 2 * std::int64_t(m));
      push(rule);
    }
    y_ = Wrap(std::int64_t(y_) + 2 * std::int64_t(h));
  } else if (name == u"img") {
    std::u16string_view parts[2];
    const int n = Split(value, u',', parts, 2);
    ScaledImageContainer* image = GetScaledImage(Narrow(parts[0]).c_str(), scale_, scale_);
    MetaGlyph& item = newItem(2);
    item.image = image;
    item.advance = image->width;
    // The offset is used in pixels as written, positive downwards.
    item.dy = n > 1 ? ParseInt(parts[1]) : 0;
    lineWidth_ = Wrap(std::int64_t(lineWidth_) + item.advance);
  } else if (name == u"imgl") {
    floatImage(value, true);
  } else if (name == u"imgr") {
    floatImage(value, false);
  } else {
    return false;
  }
  return true;
}

TextSize TextParser::layout() {
  if (output_) output_->reserve(output_->size() + text_.size());
  for (std::size_t i = 0; i < text_.size() && !stop_; ++i) {
    const char16_t c = text_[i];
    if (c == u'\n') {
      if (!line_.empty()) flush(true);
      else newLine(font()->lineHeight, false);
    } else if (c == u'<' && i + 1 < text_.size() && text_[i + 1] == u'|') {
      // Steps over the bar, so "<|" shows a single '<'. EscapeMarkup writes this form.
      ++i;
      addChar(u'<');
    } else if (c == u'<') {
      const std::size_t close = text_.find(u'>', i + 1);
      // A '<' that is never closed ends the text there, and the lines gathered so far still go out
      // below.
      if (close == std::u16string_view::npos) break;
      const std::u16string_view tag = text_.substr(i + 1, close - i - 1);
      const std::size_t eq = tag.find(u'=');
      // Split at the first '=', so a value may contain more of them. Without one the whole tag is
      // the name.
      const std::u16string_view name = tag.substr(0, eq);
      const std::u16string_view value = eq == std::u16string_view::npos ? std::u16string_view() : tag.substr(eq + 1);
      // A known tag is skipped up to its '>'. For an unknown one just the '<' is added and its
      // characters follow as text, so "<b>" appears as written.
      if (applyTag(name, value)) i = close;
      else addChar(u'<');
    } else {
      addChar(c);
    }
    // Tested after each character or tag. A single item wider than the line stays, as there is
    // nothing to split off.
    if (!stop_ && lineWidth_ > avail_ && line_.size() > 1) wrap();
  }
  flush(true);
  // Halos go in front of the whole list, beneath any pieces the caller already had in it; indices
  // into the list shift by their number.
  if (output_ && !under_.empty()) output_->insert(output_->begin(), under_.begin(), under_.end());
  // y_ stands at the last baseline, so subtracting the negative descent adds the part below it: 27
  // and -3 give 30. A side picture reaching lower sets the height instead.
  const int height = std::max({Wrap(std::int64_t(y_) - lineDescent_), leftFloat_.bottom, rightFloat_.bottom});
  return {maxLineWidth_, height};
}

}  // namespace

// A negative width lays out in its absolute value and also asks about broken words: the returned
// width is negative if a line had to be split without a breakable space. Callers passing one must
// check the sign.
TextSize LayoutText(bool ellipsis, SizedFont* font, int width, std::u16string_view text,
                    std::vector<GlyphImage>* output, std::uint32_t colour) {
  const int absWidth = width < 0 ? Wrap(-std::int64_t(width)) : width;
  TextParser parser(text, absWidth, output, ellipsis, font, colour);
  TextSize size = parser.layout();
  if (width < 0 && parser.brokeInsideWord()) size.width = Wrap(-std::int64_t(size.width));
  return size;
}

// Reads 2 * pairs digits and writes pairs bytes; the caller provides both. The digits are expected
// to be hexadecimal.
void HexToBytes(int pairs, const char16_t* digits, std::uint8_t* out) {
  auto value = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    // 'a' is 97, so lower-case letters give 10 to 15.
    return int(c) - 87;
  };
  for (int i = 0; i < pairs; ++i)
    out[i] = static_cast<std::uint8_t>((value(digits[2 * i]) * 16) | value(digits[2 * i + 1]));
}

namespace {

// BlendPixel with red and blue side by side in one word: each lane's sum is at most
// 255 * 255, so neither carries into the other and the result is the same to the bit.
inline std::uint32_t blendLanes(std::uint32_t dst, std::uint32_t src, std::uint32_t a) {
  // The two weights add up to 255 and the shift divides by 256, rounding down: 200 over 100 with a
  // = 128 is (25600 + 12700) >> 8 = 149.
  const std::uint32_t na = 255u - a;
  const std::uint32_t rb = (((src & 0xFF00FFu) * a + (dst & 0xFF00FFu) * na) >> 8) & 0xFF00FFu;
  const std::uint32_t g = ((((src >> 8) & 255u) * a + ((dst >> 8) & 255u) * na) >> 8) & 255u;
  // Coverage accumulates: over alpha 0, a = 128 gives (65280 - 255 * 127) >> 8 = 128, and an alpha
  // of 255 stays 255.
  const std::uint32_t alpha = (65280u - (255u - (dst >> 24)) * na) >> 8;
  return rb | g << 8 | alpha << 24;
}

// Four pixels at once, the same formula in 16-bit lanes: `a` holds each pixel's coverage
// in the low 16 bits of its 32-bit lane. With the source's alpha taken as 255, every
// channel is (s * a + d * (255 - a) + bias) >> 8, the bias 255 for alpha and 0 for the
// colours: for alpha that is 65280 - (255 - d) * (255 - a), as in blendLanes. No sum
// passes 65280, so the 16-bit lanes never wrap.
inline __m128i blendFour(__m128i dst, __m128i src, __m128i a) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
  const __m128i bias = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  src = _mm_or_si128(src, _mm_set1_epi32(int(0xFF000000u)));
  // Copies the coverage into the upper half of its lane; the unpacking at sa then repeats it for
  // all four channels of the pixel.
  a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
  __m128i out[2];
  for (int half = 0; half < 2; ++half) {
    const __m128i d = half ? _mm_unpackhi_epi8(dst, zero) : _mm_unpacklo_epi8(dst, zero);
    const __m128i s = half ? _mm_unpackhi_epi8(src, zero) : _mm_unpacklo_epi8(src, zero);
    const __m128i sa = half ? _mm_unpackhi_epi32(a, a) : _mm_unpacklo_epi32(a, a);
    const __m128i na = _mm_sub_epi16(full, sa);
    out[half] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s, sa), _mm_mullo_epi16(d, na)), bias), 8);
  }
  // The values are at most 255 after the shift, so the saturating pack changes none of them.
  return _mm_packus_epi16(out[0], out[1]);
}

// Eight pixels at once where the processor has 256-bit integer lanes: blendFour in both
// halves (the unpacking and packing work within each 128-bit half, so pixels keep their
// order).
__attribute__((target("avx2"))) inline __m256i blendEight(__m256i dst, __m256i src, __m256i a) {
  const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(255);
  const __m256i bias = _mm256_set_epi16(255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0);
  src = _mm256_or_si256(src, _mm256_set1_epi32(int(0xFF000000u)));
  a = _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
  __m256i out[2];
  for (int half = 0; half < 2; ++half) {
    // The low halves hold pixels 0, 1, 4 and 5, the high ones 2, 3, 6 and 7; packing both puts
    // them back in order.
    const __m256i d = half ? _mm256_unpackhi_epi8(dst, zero) : _mm256_unpacklo_epi8(dst, zero);
    const __m256i s = half ? _mm256_unpackhi_epi8(src, zero) : _mm256_unpacklo_epi8(src, zero);
    const __m256i sa = half ? _mm256_unpackhi_epi32(a, a) : _mm256_unpacklo_epi32(a, a);
    const __m256i na = _mm256_sub_epi16(full, sa);
    out[half] = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s, sa), _mm256_mullo_epi16(d, na)), bias), 8);
  }
  return _mm256_packus_epi16(out[0], out[1]);
}

// Lanes [0, n) of eight: kTailLanes + 8 - n.
constexpr std::int32_t kTailLanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// Eight pixels at `at` with their eight coverage bytes (the first in the low byte).
__attribute__((target("avx2"))) inline __m256i blendCovered(const std::uint32_t* at, std::uint64_t eight, __m256i colours,
                                                            __m256i alphas) {
  const __m256i covers = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(std::int64_t(eight)));
  // The same (cover * alpha) >> 8 as in the scalar path. The product is at most 65025, so the low
  // 16 bits hold it whole.
  const __m256i a = _mm256_srli_epi32(_mm256_mullo_epi16(covers, alphas), 8);
  return blendEight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), colours, a);
}

// The rows [r0, r1) of a tinted piece, columns [c0, c1), blended eight pixels at once; d
// is the buffer row of the piece's first row, at the piece's column 0, and room the
// buffer pixels from the piece's column 0 to the row's end. A run shorter than eight at a
// row's end is blended as eight where those eight pixels lie within the buffer's row,
// the pixels past the run written back as they were, and pixel by pixel where they do
// not (a piece at the buffer's right edge).
__attribute__((target("avx2"))) void compositeTintedAvx2(std::uint8_t* d, std::int64_t pitch, std::int64_t room,
                                                         const GlyphImage& g, std::int64_t c0, std::int64_t c1,
                                                         std::int64_t r0, std::int64_t r1) {
  const std::uint32_t colour = g.colour, alpha = g.colour >> 24;
  const __m256i colours = _mm256_set1_epi32(int(colour)), alphas = _mm256_set1_epi32(int(alpha));
  const std::uint8_t* cover = static_cast<const std::uint8_t*>(g.pixels);
  const std::uint8_t* coverEnd = cover + std::int64_t(g.width) * g.height;
  // Columns 3 to 24 are 21 pixels: two blocks of eight end at 19 and leave a tail of 5.
  const std::int64_t full = c0 + ((c1 - c0) & ~std::int64_t(7)), tail = c1 - full;
  const bool tailAsEight = tail > 0 && full + 8 <= room;
  // A tail of 5 loads from index 3: five lanes of ones, then three of zeros.
  const __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTailLanes + 8 - tail));
  for (std::int64_t r = r0; r < r1; ++r) {
    auto* row = reinterpret_cast<std::uint32_t*>(d + (r - r0) * pitch);
    // The coverage is indexed from the bitmap's first row, whereas d already points at row r0.
    const std::uint8_t* rowCover = cover + r * g.width;
    for (std::int64_t c = c0; c < full; c += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, rowCover + c, 8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + c), blendCovered(row + c, eight, colours, alphas));
    }
    if (tailAsEight) {
      // Eight coverage bytes from the run's start (those past the run are the next row's),
      // or, at the bitmap's end, the last eight shifted down to the run.
      const std::uint8_t* from = rowCover + full;
      std::uint64_t eight = 0;
      if (from + 8 <= coverEnd) {
        std::memcpy(&eight, from, 8);
      } else if (coverEnd - cover >= 8) {
        std::memcpy(&eight, coverEnd - 8, 8);
        // from lies 1 to 7 bytes after the start of these eight, so the shift stays below 64 bits.
        // For a run of 5 at the very end it is 24 bits, which leaves the five wanted bytes lowest.
        eight >>= 8 * (from - (coverEnd - 8));
      } else {
        // The bitmap has fewer than eight bytes in all, so only the run's own bytes are read, last
        // first, leaving the first one lowest.
        for (std::int64_t k = tail; k-- > 0;) eight = eight << 8 | from[k];
      }
      auto* at = reinterpret_cast<__m256i*>(row + full);
      _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), blendCovered(row + full, eight, colours, alphas), keep));
    } else {
      for (std::int64_t c = full; c < c1; ++c) row[c] = blendLanes(row[c], colour, (rowCover[c] * alpha) >> 8);
    }
  }
}

// Blends whole blocks of eight with each source pixel's own alpha and returns how many pixels are
// done; the caller finishes the remaining ones.
__attribute__((target("avx2"))) std::int64_t blendColouredEight(std::uint32_t* d, const std::uint32_t* src,
                                                                std::int64_t n) {
  std::int64_t c = 0;
  for (; c + 8 <= n; c += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c));
    auto* at = reinterpret_cast<__m256i*>(d + c);
    _mm256_storeu_si256(at, blendEight(_mm256_loadu_si256(at), s, _mm256_srli_epi32(s, 24)));
  }
  return c;
}

// Asked once and remembered. The functions built for this instruction set may be called only when
// it is true.
bool haveAvx2() {
  static const bool yes = plat::processorHasAvx2();
  return yes;
}

}  // namespace

// The weight is a alone, from 0 to 255; the alpha byte of src is ignored.
std::uint32_t BlendPixel(std::uint32_t dst, std::uint32_t src, int a) { return blendLanes(dst, src, std::uint32_t(a)); }

// The pen is on the baseline, and top counts upwards from it. The colour is passed on as given and
// must not be 0, which would mark the coverage as a picture.
GlyphImage GlyphPiece(GlyphBitmap* glyph, int penX, int penY, std::uint32_t colour) {
  GlyphImage piece;
  piece.x = penX + glyph->left;
  piece.y = penY - glyph->top;
  piece.width = glyph->width;
  piece.height = glyph->rows;
  piece.pixels = glyph->pixels();
  piece.colour = colour;
  return piece;
}

// pitch is in bytes, the width and height in pixels. Parts of a piece outside the buffer are
// clipped, and offsetX and offsetY shift all pieces alike.
void CompositeGlyphImages(int pitch, std::uint32_t* pixels, int width, int height, bool clear,
                          const GlyphImage* images, int count, int offsetX, int offsetY) {
  auto rowOf = [&](std::int64_t y) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) + y * pitch);
  };
  if (clear)
    for (int y = 0; y < height; ++y) std::memset(rowOf(y), 0, std::size_t(std::max(width, 0)) * 4);
  const bool avx2 = haveAvx2();
  for (int n = 0; n < count; ++n) {
    const GlyphImage& g = images[n];
    // Positions are summed in 64 bits, so extreme coordinates are clipped below rather than
    // wrapping into view.
    const std::int64_t x = std::int64_t(g.x) + offsetX, y = std::int64_t(g.y) + offsetY;
    const bool tinted = g.colour != 0;
    if (g.underlineThickness > 0) {
      const float t = g.underlineThickness;
      const double o = (std::max(t, 1.0f) - 1.0f) * 0.5;
      // v is 0 or negative, and the underline covers the rows from v to -v around its centre. For
      // thickness 1.75, o is 0.375 and v is -1: three rows, the edges with 0.375 of the alpha and
      // the middle in full, 1.75 together. A thickness below 1 is drawn as 1.
      const int v = DoubleToIntTrunc(std::floor(std::nearbyint(-0.5 - 2 * o) / 2));
      // A picture has no tint of its own, so its underline is opaque white.
      const std::uint32_t colour = tinted ? g.colour : 0xFFFFFFFFu;
      const int alpha = int(colour >> 24);
      const std::int64_t x0 = std::max<std::int64_t>(0, x + g.underlineX);
      const std::int64_t x1 = std::min<std::int64_t>(width, x + g.underlineX + g.underlineLength);
      const std::int64_t top = y + g.underlineY + v, bottom = y + g.underlineY - v;
      // The edge rows' share of the alpha, rounded with ties to even.
      const int edge = DoubleToIntTrunc(std::nearbyint((o + 1 + v) * alpha));
      for (std::int64_t row = std::max<std::int64_t>(top, 0); row <= bottom && row < height; ++row) {
        const int a = row == top || row == bottom ? edge : alpha;
        std::uint32_t* d = rowOf(row);
        for (std::int64_t col = x0; col < x1; ++col) d[col] = blendLanes(d[col], colour, std::uint32_t(std::clamp(a, 0, 255)));
      }
    }
    // Rules have no bitmap and are finished here.
    if (!g.pixels || g.width <= 0 || g.height <= 0) continue;
    // The clip is in the piece's own columns and rows: at x = -3 with width 10 in a buffer 5 wide,
    // columns 3 to 8 remain.
    const std::int64_t c0 = std::max<std::int64_t>(0, -x), c1 = std::min<std::int64_t>(g.width, width - x);
    const std::int64_t r0 = std::max<std::int64_t>(0, -y), r1 = std::min<std::int64_t>(g.height, height - y);
    if (tinted && avx2) {
      if (r0 < r1 && c0 < c1)
        compositeTintedAvx2(reinterpret_cast<std::uint8_t*>(rowOf(y + r0) + x), pitch, width - x, g, c0, c1, r0, r1);
      continue;
    }
    for (std::int64_t r = r0; r < r1; ++r) {
      std::uint32_t* d = rowOf(y + r);
      std::int64_t c = c0;
      if (tinted) {
        const std::uint8_t* cover = static_cast<const std::uint8_t*>(g.pixels) + r * g.width;
        const std::uint32_t colour = g.colour, alpha = g.colour >> 24;
        const __m128i colours = _mm_set1_epi32(int(colour)), alphas = _mm_set1_epi32(int(alpha));
        for (; c + 4 <= c1; c += 4) {
          std::uint32_t four;
          std::memcpy(&four, cover + c, 4);
          const __m128i covers = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), _mm_setzero_si128()),
                                                    _mm_setzero_si128());
          const __m128i a = _mm_srli_epi32(_mm_mullo_epi16(covers, alphas), 8);
          auto* at = reinterpret_cast<__m128i*>(d + x + c);
          _mm_storeu_si128(at, blendFour(_mm_loadu_si128(at), colours, a));
        }
        for (; c < c1; ++c) d[x + c] = blendLanes(d[x + c], colour, (cover[c] * alpha) >> 8);
      } else {
        const std::uint32_t* src = static_cast<const std::uint32_t*>(g.pixels) + r * g.width;
        // The widest step goes first, and c carries on through the fours to the single pixels, so
        // each pixel is blended once.
        if (avx2) c += blendColouredEight(d + x + c, src + c, c1 - c);
        for (; c + 4 <= c1; c += 4) {
          const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c));
          auto* at = reinterpret_cast<__m128i*>(d + x + c);
          _mm_storeu_si128(at, blendFour(_mm_loadu_si128(at), s, _mm_srli_epi32(s, 24)));
        }
        // The colour channels are multiplied by the alpha here, so pictures hold them
        // unmultiplied.
        for (; c < c1; ++c) d[x + c] = blendLanes(d[x + c], src[c], src[c] >> 24);
      }
    }
  }
}

// Tries the sizes in the order given and takes the first that holds the text without splitting a
// word. If none does, the text is measured without a width limit. "Cost<pr>5 gold" is measured as
// "Cost<nbsp>5<nbsp>gold".
Tvec<short, 2> MeasureHintText(std::u16string_view text, SizedFont* font, const std::vector<Tvec<short, 2>>& sizes) {
  std::u16string measured(text);
  // A line holding "<pr>" becomes one unbreakable line, right part included.
  for (std::size_t at = measured.find(u"<pr>"); at != std::u16string::npos; at = measured.find(u"<pr>", at)) {
    std::size_t begin = 0;
    for (std::u16string_view mark : {std::u16string_view(u"<p"), std::u16string_view(u"\n"), std::u16string_view(u"<br>")}) {
      // The search starts before the tag, because "<p" also matches the start of "<pr>". At
      // position 0 it can still find the tag itself, which b < at rejects.
      const std::size_t b = measured.rfind(mark, at == 0 ? 0 : at - 1);
      if (b != std::u16string::npos && b < at) begin = std::max(begin, b + mark.size());
    }
    std::size_t end = measured.size();
    for (std::u16string_view mark : {std::u16string_view(u"<p"), std::u16string_view(u"\n"), std::u16string_view(u"<br>")}) {
      const std::size_t e = measured.find(mark, at + 1);
      if (e != std::u16string::npos) end = std::min(end, e);
    }
    std::u16string span = measured.substr(begin, end - begin), out;
    for (std::size_t i = 0; i < span.size();) {
      if (span.compare(i, 4, u"<pr>") == 0) {
        out += u"<nbsp>";
        i += 4;
      } else if (span.compare(i, 6, u"<space") == 0) {
        // Only the name is replaced, so a width given with the tag is kept: "<space=10>" becomes
        // "<nbsp=10>".
        out += u"<nbsp";
        i += 6;
      } else if (span[i] == u' ') {
        out += u"<nbsp>";
        ++i;
      } else {
        out += span[i++];
      }
    }
    measured.replace(begin, end - begin, out);
    // Continues behind the rewritten span, which no longer contains the tag, so the loop comes to
    // an end.
    at = begin + out.size();
  }
  for (const Tvec<short, 2>& size : sizes) {
    // The negative width asks for the sign that marks a split word, which the test below rejects.
    const TextSize s = LayoutText(false, font, -int(size.x), measured, nullptr, 0xFFFFFFFFu);
    if (s.width > 0 && s.height <= size.y) return {short(s.width), short(s.height)};
  }
  const TextSize s = LayoutText(false, font, 2147483647, measured, nullptr, 0xFFFFFFFFu);
  return {short(s.width), short(s.height)};
}

// Writes the decimal form that DecimalColour reads, always with four components. Fractions are cut
// off: 0.5 becomes 127. Components should lie between 0 and 1, since the reader keeps eight bits:
// 1.1 is written as 280 and read as 24.
std::u16string ColorTagFromColor4f(const Color4f& colour, std::u16string_view tag) {
  std::u16string out = u"<";
  out += tag;
  out += u'=';
  const float parts[4] = {colour.r, colour.g, colour.b, colour.a};
  for (int i = 0; i < 4; ++i) {
    if (i) out += u',';
    for (char c : std::to_string(FloatToIntTrunc(parts[i] * 255.0f))) out += static_cast<char16_t>(c);
  }
  out += u'>';
  return out;
}

// Makes text show literally: "a<b" becomes "a<|b", which layout shows as "a<b". A '>' needs no
// escape because it matters only after an open '<'. Applied twice, the text would show the bar.
std::u16string EscapeMarkup(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    out += c;
    if (c == u'<') out += u'|';
  }
  return out;
}
