/*
 * Draws and edits icon rows, and holds the parts of the slider rows that do not depend on the
 * number type. A slider drag runs in a fixed order: beforeSliderChange while the row still has its
 * old value, then the value is set and beginSliderDrag captures the mouse, and endSliderDrag
 * notifies the model on release. Moves in between change the row's value without telling the
 * model, so one drag gives one before and after pair.
 */
#include "proptree/slider_rows.h"

#include "platform/window.h"
#include "proptree/property_tree.h"
#include "proptree/row_paint.h"
#include "proptree/tree_impl.h"
#include "proptree/tree_model.h"
#include "widgets/drawing.h"

namespace ww {

PropertyRowIcon::PropertyRowIcon(const void* object, std::size_t size, const char* name, const char* label,
                                 const char* typeName)
    : PropertyRow(name, label, typeName ? typeName : defaultValueTypeName<Icon>()) {
  if (object && size == sizeof(Icon)) icon = *static_cast<const Icon*>(object);
}

void PropertyRowIcon::drawWidget(const RowPaintContext& context) const { context.drawIcon(context.widgetRect, icon); }

PropertyRow* PropertyRowIcon::clone() const {
  auto* copy = new PropertyRowIcon(&icon, sizeof(Icon), name, label);
  cloneChildrenInto(copy);
  return copy;
}

PropertyRowIconToggle::PropertyRowIconToggle(const void* object, std::size_t, const char* name,
                                             const char* label, const char* typeName)
    : PropertyRowImpl(name, label, detachedCopy<IconToggle>(object, &IconToggle::variable), typeName) {}

bool PropertyRowIconToggle::writeValueTo(void* object, std::size_t size) {
  if (!object || size != sizeof(IconToggle)) return false;
  static_cast<IconToggle*>(object)->value = value.value;
  return true;
}

void PropertyRowIconToggle::drawWidget(const RowPaintContext& context) const {
  context.drawIcon(context.widgetRect, value.value ? value.iconTrue : value.iconFalse);
}

bool PropertyRowIconToggle::activate(PropertyTree* tree, bool) {
  changeRow(this, tree, [this] { value.value = !value.value; });
  return true;
}

// The pointer is never read; its type alone picks the overload, so the slider template can pass a
// typed null.
SliderDecoratorf defaultSliderDecorator(const SliderDecoratorf*) {
  SliderDecoratorf d;
  d.maxValue = 1;
  d.step = 1;
  return d;
}

SliderDecoratori defaultSliderDecorator(const SliderDecoratori*) {
  SliderDecoratori d;
  d.maxValue = 100;
  d.step = 10;
  return d;
}

void drawSliderStrip(const RowPaintContext& context, float position) {
  const Rect& strip = context.extraRect;
  const plat::HDC dc = context.graphics->GetHDC();
  // One pixel is left free above and below, so a strip 12 high gets a bar 10 high.
  drawSliderBar(dc, plat::Rect{strip.minX, strip.minY + 1, strip.maxX, strip.maxY - 1}, position, false);
  context.graphics->ReleaseHDC(dc);
}

void beforeSliderChange(PropertyRow* row, PropertyTree* tree) {
  if (PropertyTreeModel* model = tree ? tree->model() : nullptr) model->beforeRowChange(row);
}

void beginSliderDrag(PropertyTree* tree) {
  if (!tree) return;
  tree->redraw();
  if (TreeImpl* view = tree->impl()) plat::setCapture(view->handle());
}

void endSliderDrag(PropertyRow* row, PropertyTree* tree) {
  if (!tree) return;
  // Read before the notice. The capture is then released only if this window still holds it, so a
  // capture taken elsewhere meanwhile is left alone.
  const plat::WindowHandle window = tree->impl() ? tree->impl()->handle() : nullptr;
  // The row may be rebuilt by the notice: nothing of it is used afterwards.
  if (PropertyTreeModel* model = tree->model()) model->afterRowChange(row);
  if (window && plat::captureWindow() == window) plat::releaseCapture();
}

}  // namespace ww
