/*
 * Paints the shared pieces of property rows: icons, check boxes, push buttons, plain values and
 * entry boxes. The methods only read the context; the place comes from a rectangle argument or
 * from widgetRect. Drawing goes through one Gdiplus::Graphics, and where a device-context painter
 * is needed its HDC is borrowed and handed back before the next GDI+ call, which would fail
 * otherwise. Value text goes through the tree, so drawValueText and drawEntryBox need tree as well
 * as graphics.
 */
#include "proptree/row_paint.h"

#include "platform/window.h"
#include "proptree/property_tree.h"
#include "widgets/color.h"

namespace ww {

plat::Rect toPlatRect(const Rect& rect) { return plat::Rect{rect.minX, rect.minY, rect.maxX, rect.maxY}; }

void RowPaintContext::drawIcon(const Rect& rect, const Icon& icon) const {
  Gdiplus::Bitmap* bitmap = iconBitmap(icon);
  if (!bitmap) return;
  const int width = int(bitmap->GetWidth());
  const int height = int(bitmap->GetHeight());
  // Half of the spare space goes on each side: a 16 pixel icon in a 20 pixel width starts 2 pixels
  // in. For an icon larger than the rectangle the offset turns negative and the picture sticks
  // out.
  graphics->DrawImage(bitmap, rect.minX + (rect.width() - width) / 2, rect.minY + (rect.height() - height) / 2);
}

void RowPaintContext::drawCheck(const Rect& rect, bool mixed, bool checked) const {
  if (mixed) {
    const plat::HDC dc = graphics->GetHDC();
    drawMixedCheckBox(dc, toPlatRect(rect));
    graphics->ReleaseHDC(dc);
  } else {
    drawCheckBox(*graphics, toGdiplusRect(rect), checked);
  }
}

void RowPaintContext::drawButton(const Rect& rect, const std::u16string& text, bool pressed, bool) const {
  // The classic look: there is no visual-styles library to draw a themed one.
  Gdiplus::SolidBrush face(systemColor(plat::COLOR_BTNFACE));
  graphics->FillRectangle(&face, toGdiplusRect(rect));
  const plat::HDC dc = graphics->GetHDC();
  plat::drawFrameControl(dc, toPlatRect(rect), plat::DFC_BUTTON,
                         plat::DFCS_BUTTONPUSH | (pressed ? plat::DFCS_PUSHED : 0));
  graphics->ReleaseHDC(dc);

  Gdiplus::StringFormat format(Gdiplus::StringFormatFlagsNoWrap);
  format.SetAlignment(Gdiplus::StringAlignmentCenter);
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
  Gdiplus::SolidBrush brush(systemColor(plat::COLOR_WINDOWTEXT));
  // A pressed caption moves one pixel right and down, from offset 2, 1 to 3, 2. The box keeps its
  // size, so a long caption is trimmed alike in both states.
  const Gdiplus::RectF box{float(rect.minX + (pressed ? 3 : 2)), float(rect.minY + (pressed ? 2 : 1)),
                           float(rect.width() - 4), float(rect.height())};
  graphics->DrawString(text.c_str(), -1, defaultFont(), box, &format, &brush);
}

void RowPaintContext::drawValueText(bool selected, const std::u16string& text) const {
  const Rect box(widgetRect.minX + 3, widgetRect.minY + 2, widgetRect.maxX - 3, widgetRect.maxY - 2);
  const Gdiplus::Color color = systemColor(selected ? plat::COLOR_HIGHLIGHTTEXT : plat::COLOR_BTNTEXT);
  tree->drawFilteredString(*graphics, text.c_str(), PropertyTree::VALUE, defaultFont(), box, color, false, false);
}

void RowPaintContext::drawEntryBox(const std::u16string& text, int flags, bool pressed) const {
  const Rect box(widgetRect.minX + 1, widgetRect.minY + 1, widgetRect.maxX - 1, widgetRect.maxY - 1);
  const Gdiplus::Color c1 = systemColor(pressed ? plat::COLOR_BTNFACE : plat::COLOR_WINDOW);
  const Gdiplus::Color c2 = systemColor(pressed ? plat::COLOR_BTNSHADOW : plat::COLOR_BTNFACE);
  Gdiplus::LinearGradientBrush brush(toGdiplusRect(box), c1, c2, Gdiplus::LinearGradientModeVertical);
  // These stops replace the plain two-colour blend: c2 at the top edge turns into c1 at 40 percent
  // of the height and stays c1 to the bottom, so a box 20 high is shaded over its first 8 pixels.
  // GDI+ requires the first position to be 0 and the last to be 1.
  const Gdiplus::Color colors[3] = {c2, c1, c1};
  const float positions[3] = {0.0f, 0.4f, 1.0f};
  brush.SetInterpolationColors(colors, positions, 3);
  drawRoundRectangle(*graphics, brush, toGdiplusRect(box), systemColor(plat::COLOR_BTNSHADOW), 5);

  const Rect textBox(box.minX + 3, box.minY + 1, box.maxX - 3, box.maxY - 2);
  tree->drawFilteredString(*graphics, text.c_str(), PropertyTree::VALUE, defaultFont(), textBox,
                           systemColor(plat::COLOR_WINDOWTEXT), (flags & 1) != 0, false);
}

}  // namespace ww
