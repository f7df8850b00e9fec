/*
 * Edits a key press or a colour through a modal dialog and paints the colour swatch. Colours of
 * the four types travel as one packed 32-bit number: packedColor builds it, chooseColor passes it
 * through the dialog, and unpackColor turns the result back into the row's own type. A dialog
 * result is applied with changeRow, while clearing a key press calls the model's two notices
 * directly around the assignment.
 */
#include "proptree/color_rows.h"

#include <cstdio>

#include "proptree/property_tree.h"
#include "proptree/row_paint.h"
#include "proptree/tree_model.h"
#include "refl/SharedPtr.h"
#include "widgets/color_chooser.h"
#include "widgets/drawing.h"
#include "widgets/hotkey.h"
#include "widgets/popup_menu.h"

namespace ww {

bool PropertyRowHotkey::activate(PropertyTree* tree, bool) {
  refl::SharedPtr<HotkeyDialog> dialog(new HotkeyDialog(tree, value));
  // On any other response the row stays as it was and no change is announced.
  if (dialog->showModal() != Dialog::RESPONSE_OK) return false;
  const KeyPress key = dialog->key();
  changeRow(this, tree, [this, key] { value = key; });
  return true;
}

bool PropertyRowHotkey::fillContextMenu(PopupMenuItem& menu, PropertyTree* tree) {
  if (!menu.children.empty()) menu.addSeparator();
  menu.add<PropertyTreeModel*>(u"Clear", tree ? tree->model() : nullptr)->connect(this, &PropertyRowHotkey::onMenuClear);
  return PropertyRowImpl::fillContextMenu(menu, tree);
}

void PropertyRowHotkey::onMenuClear(PropertyTreeModel* model) {
  // The model is null when the menu was built without a tree; the key press is then cleared
  // without notices.
  if (model) model->beforeRowChange(this);
  value = KeyPress();
  if (model) model->afterRowChange(this);
}

std::uint32_t packedColor(const Color4c& color) { return color.argb(); }
// Alpha 255 makes the result opaque: channels 255, 128, 0 give 0xFFFF8000.
std::uint32_t packedColor(const Color3c& color) { return Color4c(color.r, color.g, color.b, 255).argb(); }
std::uint32_t packedColor(const Color4f& color) { return Color4c(color).argb(); }

void unpackColor(std::uint32_t packed, Color4c& color) {
  // Each cast keeps the low eight bits of the shifted number, so 0x80FF4000 gives r 255, g 64, b 0
  // and a 128.
  color.set(std::uint8_t(packed >> 16), std::uint8_t(packed >> 8), std::uint8_t(packed), std::uint8_t(packed >> 24));
}

// The cast selects the Color4c overload; without it the call would pick this same function and
// never end.
void unpackColor(std::uint32_t packed, Color& color) { unpackColor(packed, static_cast<Color4c&>(color)); }

void unpackColor(std::uint32_t packed, Color3c& color) {
  color = Color3c(std::uint8_t(packed >> 16), std::uint8_t(packed >> 8), std::uint8_t(packed));
}

void unpackColor(std::uint32_t packed, Color4f& color) {
  Color4c bytes;
  unpackColor(packed, bytes);
  color = Color4f(bytes.r / 255.0f, bytes.g / 255.0f, bytes.b / 255.0f, bytes.a / 255.0f);
}

std::string colorText(const Color4c& color) {
  char text[64];
  std::snprintf(text, sizeof text, "(%i %i %i %i)", color.r, color.g, color.b, color.a);
  return text;
}

std::string colorText(const Color3c& color) {
  char text[64];
  std::snprintf(text, sizeof text, "(%i %i %i)", color.r, color.g, color.b);
  return text;
}

std::string colorText(const Color4f& color) {
  char text[64];
  std::snprintf(text, sizeof text, "(%g %g %g %g)", double(color.r), double(color.g), double(color.b),
                double(color.a));
  return text;
}

bool chooseColor(PropertyTree* tree, std::uint32_t& packed) {
  Color4c color;
  unpackColor(packed, color);
  refl::SharedPtr<ColorChooserDialog> dialog(new ColorChooserDialog(tree, color, true, true));
  // A cancelled dialog leaves packed untouched, so callers may pass in their current colour.
  if (dialog->showModal() != Dialog::RESPONSE_OK) return false;
  packed = packedColor(dialog->color());
  return true;
}

namespace {

// The small checkerboard of the hatch styles.
constexpr auto kHatchSmallCheckerBoard = Gdiplus::HatchStyleSmallCheckerBoard;

Gdiplus::Color argbColor(std::uint32_t argb) {
  Gdiplus::Color color;
  color.argb = argb;
  return color;
}

}  // namespace

void drawColorSwatch(const RowPaintContext& context, std::uint32_t packed) {
  const Rect& w = context.widgetRect;
  const Rect rect(w.minX + 1, w.minY, w.maxX, w.maxY - 1);
  Gdiplus::Graphics& graphics = *context.graphics;
  Gdiplus::SolidBrush colorBrush(argbColor(packed));
  Gdiplus::HatchBrush checkerBrush(kHatchSmallCheckerBoard, argbColor(0xFF000000u),
                                   argbColor(0xFFFFFFFFu));
  const Gdiplus::Color outline = systemColor(plat::COLOR_BTNSHADOW);
  // The colour with its alpha over the checkerboard.
  const auto drawWithAlpha = [&](const Rect& part) {
    // The checkerboard goes first, with a fully transparent outline, so that it shows through the
    // colour drawn over it.
    drawRoundRectangle(graphics, checkerBrush, toGdiplusRect(part), argbColor(0), 6);
    drawRoundRectangle(graphics, colorBrush, toGdiplusRect(part), outline, 6);
  };
  if (rect.width() < 48) {
    drawWithAlpha(rect);
    return;
  }
  // For a rect from 0 to 100 the alpha part covers 76 to 100 and the opaque part 0 to 74, with a
  // gap of two pixels.
  drawWithAlpha(Rect(rect.maxX - 24, rect.minY, rect.maxX, rect.maxY));
  // Setting the top byte shows the colour unblended, even when its alpha is 0.
  Gdiplus::SolidBrush opaqueBrush(argbColor(packed | 0xFF000000u));
  drawRoundRectangle(graphics, opaqueBrush, toGdiplusRect(Rect(rect.minX, rect.minY, rect.maxX - 26, rect.maxY)),
                     outline, 6);
}

}  // namespace ww
