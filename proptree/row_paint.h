// What a row kind's drawWidget receives: the paint's graphics, the row's widget and
// extra rectangles, and the drawing operations the row kinds share.
#pragma once
#include <string>

#include "widgets/drawing.h"
#include "widgets/geometry.h"

namespace ww {

class PropertyTree;
struct Icon;

// Width of the text in the font on the hidden default window; 0 when it cannot be
// measured (no font outside the drawing resources' use).
float measureTextWidth(const std::u16string& text, const Gdiplus::Font* font);
// Containment with all four edges included (row hit tests).
bool holds(const Rect& rect, Vect2 point);
// The same rectangle for the device-context painters.
plat::Rect toPlatRect(const Rect& rect);

struct RowPaintContext {
  // The icon's bitmap at its own size, centred in the rectangle; nothing without one.
  void drawIcon(const Rect& rect, const Icon& icon) const;
  // mixed: the greyed box of a value the edited objects disagree on.
  void drawCheck(const Rect& rect, bool mixed, bool checked) const;
  // A classic push button with its caption centred.
  void drawButton(const Rect& rect, const std::u16string& text, bool pressed, bool highlighted) const;
  // Plain value text in the widget rectangle (a read-only value).
  void drawValueText(bool selected, const std::u16string& text) const;
  // A rounded entry box over the widget rectangle with the text in it; flags 1 puts the
  // ellipsis of a long text in the middle (paths), 0 at the end.
  void drawEntryBox(const std::u16string& text, int flags, bool pressed) const;

  PropertyTree* tree = nullptr;
  Gdiplus::Graphics* graphics = nullptr;
  Rect widgetRect;
  Rect extraRect;
};

}  // namespace ww
