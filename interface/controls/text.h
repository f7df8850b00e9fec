// The label control ("text"): a marked-up UTF-16 text in one font and colour inside the
// control's rectangle, with margins, vertical centring, automatic size and a cut with
// three dots when it is one line high. The text is expanded, laid out and composited
// into a texture of the control's size whenever the text, the size or the font changes;
// a frame then draws one textured quad.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/strings/tstring.h"
#include "interface/core/control.h"
#include "interface/text/fonts.h"
#include "interface/text/markup.h"
#include "render/device/resources.h"

class TBlockPar;

// Reads a font spec key (default: defaultSpec, or the interface default font's spec when
// null) and points font at it without loading.
void ReadFontKey(const TBlockPar& block, std::string_view key, const char* defaultSpec, FontRef& font);

// One quad of a texture of composited (premultiplied) text over (x0, y0) .. (x1, y1),
// tinted with the four channels.
void DrawTextTexture(plat::gfx::BaseTexture* texture, float x0, float y0, float x1, float y1, float r, float g,
                     float b, float a);
// A solid rectangle of an ARGB colour, alpha-blended, clipped to clip (left, top, right,
// bottom).
void FillSolidRect(float x0, float y0, float x1, float y1, std::uint32_t argb, const float clip[4]);

class Text : public Control {
 public:
  static constexpr int kTypeId = 3;
  static constexpr std::uint32_t vertCentered = 0x100;
  static constexpr std::uint32_t autoWidth = 0x200;      // width := text width + margins
  static constexpr std::uint32_t autoHeight = 0x400;     // height := contentHeight
  static constexpr std::uint32_t noEllipsis = 0x800;     // never the single-line cut
  static constexpr std::uint32_t fixedFontSize = 0x1000;  // the font ignores the interface scale

  Text();

  // Nothing while the text is empty; one quad of the composited, premultiplied texture.
  void renderSelf(Tvec<short, 2> screenPos) override;
  // The text's own alpha only.
  void setAlpha(float value) override { alpha = value; }
  const char* typeName() const override { return "text"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  // A text without hint never takes the mouse; with one, its skin's hit test.
  bool hitTest(Tvec<short, 2> point) override;
  // The common step, then the font at the interface scale (unscaled with fixedFontSize).
  void updatePosition(int previousScale) override;
  // The common step, then relayout.
  void updateSize() override;

  // Stores the text (every "<" escaped when escape is set) and lays it out once the font
  // is resolved; an equal text does nothing.
  void setText(std::u16string_view value, bool escape);
  // Expands format + text, lays it out, applies the automatic sizes and redraws.
  void relayout();
  // Composites the last layout into the texture (re-created at a new size).
  void redraw();

  std::uint32_t colour;
  FontRef font;
  WideString format;
  WideString text;
  Texture texture;
  std::vector<GlyphImage> glyphs;
  int scrollOffset = 0;
  int contentHeight = 0;
  int marginLeft = 0;
  int marginRight = 0;
  int marginTop = 0;
  float tint[4] = {1.0f, 1.0f, 1.0f, 1.0f};

 private:
  int fontPercent() const { return (flags & fixedFontSize) ? 0 : 100; }
  // The font, reloaded when the caches were flushed since it was fetched; null while
  // it was never loaded.
  SizedFont* currentFont();
};
