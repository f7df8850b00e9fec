// Rows that show a picture (an icon, a two-state icon over a bool) and rows that edit a
// number between a minimum and a maximum with a slider drawn below the row's text.
#pragma once
#include <cmath>
#include <cstddef>
#include <string>
#include <type_traits>

#include "core/math/float_math.h"
#include "proptree/decorator_rows.h"
#include "proptree/numeric_rows.h"
#include "proptree/property_tree.h"
#include "proptree/row_paint.h"
#include "widgets/color.h"
#include "widgets/values/decorators.h"

namespace ww {

// A fixed picture; it edits nothing and passes clicks to its parent.
class PropertyRowIcon : public PropertyRow {
 public:
  PropertyRowIcon() : PropertyRowIcon(nullptr, 0, "", "") {}
  // The icon is taken only from an object of an icon's size.
  PropertyRowIcon(const void* object, std::size_t size, const char* name, const char* label,
                  const char* typeName = nullptr);

  // Never written back.
  bool writeValueTo(void*, std::size_t) override { return false; }
  std::u16string valueWText() const override { return std::u16string(); }
  int minimalWidgetWidth() const override { return icon.width + 2; }
  int widgetPlace() const override { return PLACE_BEFORE_TEXT; }
  void drawWidget(const RowPaintContext& context) const override;
  bool isWholeValue() const override { return true; }
  bool drawsNoWidget() const override { return false; }
  bool takesFocus() const override { return false; }
  bool activate(PropertyTree*, bool) override { return false; }
  PropertyRow* clone() const override;
  std::u16string digestText() const override { return std::u16string(); }
  void clearDigest() override {}
  // A copied icon row carries no picture.
  void serializeOwnValue(refl::Archive&) override {}

  Icon icon;
};

class PropertyRowIconToggle : public PropertyRowImpl<IconToggle, PropertyRowIconToggle> {
 public:
  PropertyRowIconToggle() = default;
  PropertyRowIconToggle(const void* object, std::size_t size, const char* name, const char* label,
                        const char* typeName = nullptr);

  // The object's value only; the object's toggle writes its variable when it ends.
  bool writeValueTo(void* object, std::size_t size) override;
  std::u16string valueWText() const override { return value.value ? u"true" : u"false"; }
  int minimalWidgetWidth() const override { return value.iconFalse.width + 1; }
  int widgetPlace() const override { return PLACE_BEFORE_TEXT; }
  void drawWidget(const RowPaintContext& context) const override;
  bool activate(PropertyTree* tree, bool force) override;
  std::u16string digestText() const override { return std::u16string(); }
  void clearDigest() override {}
};

// The default decorator of a slider row.
SliderDecoratorf defaultSliderDecorator(const SliderDecoratorf*);
SliderDecoratori defaultSliderDecorator(const SliderDecoratori*);

// The slider bar in the context's extra strip at that position (0 to 1).
void drawSliderStrip(const RowPaintContext& context, float position);
// A press in the strip: the row's undo record; then the tree repainted and the mouse
// captured for the tree's window.
void beforeSliderChange(PropertyRow* row, PropertyTree* tree);
void beginSliderDrag(PropertyTree* tree);
// Its release: the model told once, the capture released.
void endSliderDrag(PropertyRow* row, PropertyTree* tree);

// Decorator is SliderDecoratorf or SliderDecoratori, Value its number type. The mouse
// edits the value in the strip below the row's first line (snapped down to a multiple
// of the step, then clamped); Left and Right move it by one step; the numeric editor
// edits it as text.
template <class Decorator, class Value>
class PropertyRowSlider : public PropertyRowImpl<Decorator, PropertyRowSlider<Decorator, Value>>,
                          public PropertyRowNumericInterface {
  using Impl = PropertyRowImpl<Decorator, PropertyRowSlider<Decorator, Value>>;

 public:
  static constexpr int kVirtualKeyLeft = 37;
  static constexpr int kVirtualKeyRight = 39;

  PropertyRowSlider() : Impl("", "", defaultSliderDecorator(static_cast<const Decorator*>(nullptr))) {}
  PropertyRowSlider(const void* object, std::size_t, const char* name, const char* label,
                    const char* typeName = nullptr)
      : Impl(name, label, detachedCopy<Decorator>(object, &Decorator::valuePointer), typeName) {}

  // The object's value only; the object's decorator writes its variable when it ends.
  bool writeValueTo(void* object, std::size_t size) override {
    if (!object || size != sizeof(Decorator)) return false;
    static_cast<Decorator*>(object)->value = this->value.value;
    return true;
  }
  std::string valueText() const override { return numberText(this->value.value); }
  bool setValueFromString(const char* text) override {
    const Value old = this->value.value;
    this->value.value = numberFromText<Value>(text);
    return old != this->value.value;
  }
  int extraHeight() const override { return 12; }
  void drawWidget(const RowPaintContext& context) const override {
    this->PropertyRowField::drawWidget(context);
    const Decorator& d = this->value;
    // In floating point: the int range may be wider than an int holds. An empty range
    // draws the bar at its start (0 / 0 is no position).
    const float span = float(d.maxValue) - float(d.minValue);
    drawSliderStrip(context, span != 0 ? (float(d.value) - float(d.minValue)) / span : 0.0f);
  }
  PropertyRowWidget* makeEditor(PropertyTree* tree) override { return makeNumericEditor(this, this, tree); }
  bool handleKey(PropertyTree* tree, KeyPress key) override {
    if (key.value != kVirtualKeyLeft && key.value != kVirtualKeyRight) return Impl::handleKey(tree, key);
    const bool up = key.value == kVirtualKeyRight;
    changeRow(this, tree, [this, up] { stepValue(up); });
    return true;
  }
  bool mousePressed(PropertyTree* tree, Vect2 point, bool&) override {
    if (!holds(this->extraRect(), point)) return false;
    beforeSliderChange(this, tree);
    setValueFromPoint(point.x);
    beginSliderDrag(tree);
    return true;
  }
  void mouseDragged(PropertyTree* tree, Vect2 point) override {
    setValueFromPoint(point.x);
    if (tree) tree->redraw();
  }
  void mouseReleased(PropertyTree* tree, Vect2) override { endSliderDrag(this, tree); }

  // The value at x in the extra strip: the strip's inner width spans the range.
  void setValueFromPoint(int x) {
    Decorator& d = this->value;
    const Rect strip = this->extraRect();
    const float fraction = float(x - strip.minX - 1) / float(strip.width() - 2);
    if constexpr (std::is_floating_point_v<Value>) {
      d.value = d.minValue + (d.maxValue - d.minValue) * fraction;
      if (d.step != 0) d.value = d.value - std::fmod(d.value, d.step);
    } else {
      d.value = FloatToIntTrunc(float(d.minValue) + (float(d.maxValue) - float(d.minValue)) * fraction);
      if (d.step != 0) d.value = DoubleToIntTrunc(d.value - std::fmod(double(d.value), double(d.step)));
    }
    d.clampValue();
  }
  // One step up or down, kept in the range.
  void stepValue(bool up) {
    Decorator& d = this->value;
    if constexpr (std::is_floating_point_v<Value>) {
      d.value = ClampToRange(up ? d.value + d.step : d.value - d.step, d.minValue, d.maxValue);
    } else {
      // In 64 bits: a step past the int range clamps instead of overflowing.
      const long long next = up ? (long long)d.value + d.step : (long long)d.value - d.step;
      d.value = next < d.minValue ? d.minValue : next > d.maxValue ? d.maxValue : Value(next);
    }
  }
};

using PropertyRowSliderf = PropertyRowSlider<SliderDecoratorf, float>;
using PropertyRowSlideri = PropertyRowSlider<SliderDecoratori, int>;

}  // namespace ww
