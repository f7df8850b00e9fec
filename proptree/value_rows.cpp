/*
 * Carries a user's edit of a value row through the model, and implements the bool row along with
 * the drawing of value fields. A click on the bool row reaches activate, which flips the row's own
 * copy inside changeRow; writeValueTo later copies it to the edited object.
 */
#include "proptree/value_rows.h"

#include "proptree/property_tree.h"
#include "proptree/row_paint.h"
#include "proptree/tree_model.h"
#include "refl/Archive.h"
#include "widgets/values/file_helpers.h"

namespace ww {

void changeRow(PropertyRow* row, PropertyTree* tree, const std::function<void()>& change) {
  PropertyTreeModel* model = tree ? tree->model() : nullptr;
  // The undo record copies the row, so it has to be made while the old value is still in place.
  if (model) model->beforeRowChange(row);
  change();
  if (model) model->afterRowChange(row);
}

void PropertyRowField::drawWidget(const RowPaintContext& context) const {
  // Differing values win over read-only, since no single value could be shown.
  if (valuesDiffer) context.drawEntryBox(u" ... ", 0, true);
  else if (readOnly) context.drawValueText(lineSelected(), valueWText());
  else context.drawEntryBox(valueWText(), 0, false);
}

PropertyRowBool::PropertyRowBool(const char* name, const char* label, bool value)
    : PropertyRow(name, label, kScalarTypeName<bool>), value(value) {}

bool PropertyRowBool::writeValueTo(void* object, std::size_t size) {
  // The size is the only check on the untyped target, so a mismatch leaves it unwritten.
  if (!object || size != sizeof(bool)) return false;
  *static_cast<bool*>(object) = value;
  return true;
}

void PropertyRowBool::drawWidget(const RowPaintContext& context) const {
  context.drawCheck(context.widgetRect, valuesDiffer, value);
}

bool PropertyRowBool::activate(PropertyTree* tree, bool) {
  changeRow(this, tree, [this] { value = !value; });
  // No member is touched after changeRow, as this row may already be destroyed.
  return true;
}

PropertyRow* PropertyRowBool::clone() const {
  auto* copy = new PropertyRowBool(name, label, value);
  cloneChildrenInto(copy);
  return copy;
}

std::u16string PropertyRowBool::digestText() const {
  if (!value || !visibleLabel) return std::u16string();
  return toWideString(visibleLabel);
}

void PropertyRowBool::serializeOwnValue(refl::Archive& ar) { ar(value, "value", "Value"); }

}  // namespace ww
