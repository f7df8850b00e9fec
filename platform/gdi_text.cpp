// Text of the drawing layer: the FreeType measurer over DejaVu Sans, the fixed-advance
// measurer, and glyph coverage for painting text into bitmaps.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/gdi.h"
#include "platform/gdi_internal.h"

namespace plat {

namespace {

const char* const kFaceFiles[2] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

// The FreeType library and the two faces, made on first use. A face that cannot be
// loaded leaves text to the fixed metrics.
struct Faces {
  FT_Library library = nullptr;
  FT_Face faces[2] = {nullptr, nullptr};
  bool tried[2] = {false, false};

  ~Faces() {
    for (FT_Face f : faces)
      if (f) FT_Done_Face(f);
    if (library) FT_Done_FreeType(library);
  }

  // The face of a weight sized for the font; null when there is none.
  FT_Face sized(const LogFont& font) {
    const int which = font.weight >= 600 ? 1 : 0;
    if (!tried[which]) {
      tried[which] = true;
      if (!library && FT_Init_FreeType(&library) != 0) library = nullptr;
      if (library && FT_New_Face(library, kFaceFiles[which], 0, &faces[which]) != 0) faces[which] = nullptr;
    }
    FT_Face face = faces[which];
    if (!face) return nullptr;
    int pixels = 11;  // the message font's character height
    if (font.height < 0) {
      pixels = -font.height;
    } else if (font.height > 0) {
      // A cell height: the character height that gives that ascent + descent.
      const int cell = face->ascender - face->descender;
      pixels = cell > 0 ? int(std::lround(double(font.height) * face->units_per_EM / cell)) : font.height;
    }
    pixels = std::clamp(pixels, 1, 1000);
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels)) != 0) return nullptr;
    return face;
  }
};

Faces& faces() {
  static Faces f;
  return f;
}

class FreeTypeMeasurer : public TextMeasurer {
 public:
  Point extent(const LogFont& font, std::u16string_view text) override {
    FT_Face face = faces().sized(font);
    if (!face) return fixed_.extent(font, text);
    int width = 0;
    for (char16_t c : text) {
      if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) == 0) width += int(face->glyph->advance.x >> 6);
    }
    return Point{width, height(face)};
  }
  TextMetric metrics(const LogFont& font) override {
    FT_Face face = faces().sized(font);
    if (!face) return fixed_.metrics(font);
    TextMetric m;
    m.tmAscent = int(face->size->metrics.ascender >> 6);
    m.tmDescent = int((-face->size->metrics.descender) >> 6);
    m.tmHeight = height(face);
    m.tmExternalLeading = 0;
    m.tmAveCharWidth = extent(font, u"x").x;
    return m;
  }

 private:
  static int height(FT_Face face) {
    return int((face->size->metrics.ascender - face->size->metrics.descender) >> 6);
  }
  FixedAdvanceMeasurer fixed_;
};

TextMeasurer* g_measurer = nullptr;

}  // namespace

Point FixedAdvanceMeasurer::extent(const LogFont&, std::u16string_view text) {
  return Point{kAdvance * int(text.size()), kHeight};
}

TextMetric FixedAdvanceMeasurer::metrics(const LogFont&) {
  TextMetric m;
  m.tmHeight = kHeight;
  m.tmAscent = kAscent;
  m.tmDescent = kHeight - kAscent;
  m.tmAveCharWidth = kAdvance;
  return m;
}

TextMeasurer* setTextMeasurer(TextMeasurer* measurer) { return std::exchange(g_measurer, measurer); }

TextMeasurer& textMeasurer() {
  static FreeTypeMeasurer freeType;
  return g_measurer ? *g_measurer : freeType;
}

NonClientMetrics nonClientMetrics() {
  NonClientMetrics m;
  m.messageFont.height = -11;  // 8 pt at 96 dpi
  m.messageFont.weight = FW_NORMAL;
  m.messageFont.faceName = u"DejaVu Sans";
  return m;
}

namespace gdi_detail {

void paintText(Surface& surface, const LogFont& font, std::u16string_view text, int x, int top,
               uint32_t argb, const Rect& clip) {
  FT_Face face = faces().sized(font);
  if (!face) {
    // No face: each character a box of the fixed metrics' size, so text still shows.
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u' ') continue;
      const int left = x + int(i) * FixedAdvanceMeasurer::kAdvance;
      surface.fill(left + 1, top + 2, left + FixedAdvanceMeasurer::kAdvance - 1,
                   top + FixedAdvanceMeasurer::kAscent, argb, clip);
    }
    return;
  }
  const int baseline = top + int(face->size->metrics.ascender >> 6);
  int pen = x;
  for (char16_t c : text) {
    if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& b = g->bitmap;
    if (b.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (unsigned row = 0; row < b.rows; ++row) {
        for (unsigned col = 0; col < b.width; ++col) {
          const uint8_t cover = b.buffer[row * unsigned(std::abs(b.pitch)) + col];
          if (cover) surface.blend(pen + g->bitmap_left + int(col), baseline - g->bitmap_top + int(row), argb, cover, clip);
        }
      }
    }
    pen += int(g->advance.x >> 6);
  }
}

}  // namespace gdi_detail

}  // namespace plat
