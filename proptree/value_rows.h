// The rows that hold a copy of one value: the value-field base whose widget stands in
// the value column, the value-row template over the value's type, and the bool row.
//
// A row's copy is what the user edits; only writeValueTo changes the edited object,
// and only an object of exactly the value's size (rows may come from clipboard data of
// another process).
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>

#include "proptree/property_row.h"
#include "proptree/row_strings.h"

namespace ww {

// A user's change of a row, in the one order: the model's undo record, the change, the
// model's notice. The row may be gone once this returns (a tree that applies at once
// rebuilds its rows); without a tree only the change runs.
void changeRow(PropertyRow* row, PropertyTree* tree, const std::function<void()>& change);

class PropertyRowField : public PropertyRow {
 public:
  using PropertyRow::PropertyRow;

  int minimalWidgetWidth() const override { return labelWidgetWidth ? labelWidgetWidth : 40; }
  int widgetPlace() const override { return PLACE_VALUE_COLUMN; }
  // " ... " while the edited objects disagree, plain text when read-only, else the
  // value in an entry box.
  void drawWidget(const RowPaintContext& context) const override;
};

// The type name value rows carry when none is given: the scalar names both property
// archives use, else the type's registered or C++ name.
template <class T>
const char* defaultValueTypeName() {
  if constexpr (kScalarTypeName<T> != nullptr) return kScalarTypeName<T>;
  else return rowTypeName(refl::TypeID::get<T>());
}

// Row is the derived row class, which clone makes.
template <class T, class Row>
class PropertyRowImpl : public PropertyRowField {
 public:
  using ValueType = T;

  PropertyRowImpl() : PropertyRowImpl("", "", T()) {}
  PropertyRowImpl(const char* name, const char* label, const T& value, const char* typeName = nullptr)
      : PropertyRowField(name, label, typeName ? typeName : defaultValueTypeName<T>()), value(value) {}
  // From the value at object (the default value when it is null).
  PropertyRowImpl(const void* object, std::size_t, const char* name, const char* label,
                  const char* typeName = nullptr)
      : PropertyRowImpl(name, label, object ? *static_cast<const T*>(object) : T(), typeName) {}

  bool writeValueTo(void* object, std::size_t size) override {
    if (!object || size != sizeof(T)) return false;
    *static_cast<T*>(object) = value;
    return true;
  }
  void setValue(const T& newValue) { value = newValue; }
  bool isWholeValue() const override { return true; }
  bool drawsNoWidget() const override { return false; }
  void serializeOwnValue(refl::Archive& ar) override { ar(value, "value", "Value"); }
  PropertyRow* clone() const override {
    PropertyRow* copy = new Row(&value, sizeof(T), name, label, typeName);
    cloneChildrenInto(copy);
    return copy;
  }

  T value{};
};

class PropertyRowBool : public PropertyRow {
 public:
  PropertyRowBool() : PropertyRowBool("", "", false) {}
  PropertyRowBool(const char* name, const char* label, bool value);

  bool writeValueTo(void* object, std::size_t size) override;
  std::u16string valueWText() const override { return value ? u"true" : u"false"; }
  int minimalWidgetWidth() const override { return 21; }
  int widgetPlace() const override { return PLACE_BEFORE_TEXT; }
  void drawWidget(const RowPaintContext& context) const override;
  bool isWholeValue() const override { return true; }
  bool drawsNoWidget() const override { return false; }
  // Toggles the value as one change of the model.
  bool activate(PropertyTree* tree, bool force) override;
  PropertyRow* clone() const override;
  // The visible label while the value is on: "&" puts it into the parent's digest.
  std::u16string digestText() const override;
  void clearDigest() override { digest = digestText(); }
  void serializeOwnValue(refl::Archive& ar) override;

  bool value = false;
};

}  // namespace ww
