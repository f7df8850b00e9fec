// Rows that edit small values through a modal dialog: a key press with the hot-key
// dialog, and colours of four types with the colour dialog, shown as a swatch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/math/color.h"
#include "proptree/value_rows.h"
#include "refl/MathSerialize.h"
#include "widgets/color.h"
#include "widgets/key_press.h"
#include "widgets/signals.h"

namespace ww {

class PropertyRowHotkey : public PropertyRowImpl<KeyPress, PropertyRowHotkey>, public sig::has_slots {
 public:
  using PropertyRowImpl::PropertyRowImpl;

  std::string valueText() const override { return value.toString(false); }
  // The hot-key dialog; its caught key becomes the value. False when it is cancelled.
  bool activate(PropertyTree* tree, bool force) override;
  // "Clear", then the row's usual items.
  bool fillContextMenu(PopupMenuItem& menu, PropertyTree* tree) override;

  // The empty key press as one change.
  void onMenuClear(PropertyTreeModel* model);
};

// Colours as the colour dialog and the swatch take them: 0xAARRGGBB.
std::uint32_t packedColor(const Color4c& color);  // also ww::Color
std::uint32_t packedColor(const Color3c& color);  // opaque
std::uint32_t packedColor(const Color4f& color);  // through the byte form
void unpackColor(std::uint32_t packed, Color& color);
void unpackColor(std::uint32_t packed, Color4c& color);
void unpackColor(std::uint32_t packed, Color3c& color);  // alpha dropped
void unpackColor(std::uint32_t packed, Color4f& color);  // each channel / 255
// The channels in parentheses: "(r g b a)" as integers, "(r g b)" for Color3c, the
// float channels in the "%g" form.
std::string colorText(const Color4c& color);
std::string colorText(const Color3c& color);
std::string colorText(const Color4f& color);

// The colour dialog for the packed colour with colour and alpha shown; true and the
// chosen colour in `packed` on its OK response.
bool chooseColor(PropertyTree* tree, std::uint32_t& packed);
// The swatch of the packed colour in the widget rectangle: one rounded rectangle over a
// checkerboard below 48 pixels, else an opaque part and a part with alpha.
void drawColorSwatch(const RowPaintContext& context, std::uint32_t packed);

// T is ww::Color, Color3c, Color4c or Color4f.
template <class T>
class PropertyRowColor : public PropertyRowImpl<T, PropertyRowColor<T>> {
  using Impl = PropertyRowImpl<T, PropertyRowColor<T>>;

 public:
  using Impl::Impl;

  std::string valueText() const override { return colorText(this->value); }
  int minimalWidgetWidth() const override { return this->labelWidgetWidth ? this->labelWidgetWidth : 21; }
  bool openOnInsert() const override { return true; }
  void drawWidget(const RowPaintContext& context) const override {
    if (this->valuesDiffer) this->PropertyRowField::drawWidget(context);
    else drawColorSwatch(context, packedColor(this->value));
  }
  bool activate(PropertyTree* tree, bool) override {
    std::uint32_t packed = packedColor(this->value);
    if (!chooseColor(tree, packed)) return false;
    changeRow(this, tree, [this, packed] { unpackColor(packed, this->value); });
    return true;
  }
};

}  // namespace ww
