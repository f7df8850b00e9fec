// Rows of integer and floating-point values, edited as text.
//
// The text is read as a double ("C" number syntax, leading blanks, reading stops at the
// first character that does not fit, no number gives 0), truncated toward zero into a
// 32-bit integer (a 64-bit one for unsigned int and the 64-bit types) and cut to the
// value's width; a double outside the intermediate integer's range gives its minimum.
// There is no range check and no clamping: the value is whatever the text gives.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "core/math/float_math.h"
#include "core/storage/parse.h"
#include "proptree/value_rows.h"
#include "refl/MemoryWriter.h"
#include "refl/SharedPtr.h"
#include "widgets/signals.h"

namespace ww {

class Entry;

// What the numeric editor needs of its row, whatever the value's type.
class PropertyRowNumericInterface {
 public:
  // Parses the text into the row's value; true when the value changed.
  virtual bool setValueFromString(const char* text) = 0;
  virtual std::string valueText() const = 0;

 protected:
  ~PropertyRowNumericInterface() = default;
};

// The in-place editor of a numeric row: a flat text field holding the value's text, all
// of it selected, keeping Enter, Escape and the arrows from the tree. When editing ends
// the text is parsed into the row; a text that leaves the value as it was closes the
// editor without a change, unless the edited objects disagree, when the value is
// written to all of them.
class PropertyRowWidgetNumeric : public PropertyRowWidget, public sig::has_slots {
 public:
  PropertyRowWidgetNumeric(PropertyRow* row, PropertyTreeModel* model, PropertyRowNumericInterface* numeric,
                           PropertyTree* tree);
  ~PropertyRowWidgetNumeric() override;

  Widget* actualWidget() override;
  void commit() override;

  refl::SharedPtr<Entry> entry;
  PropertyRowNumericInterface* numeric;
  PropertyTree* tree;  // the tree holding this editor; may be null

 private:
  void onChange();
};

// The numeric editor of a row, with the tree's model.
PropertyRowWidget* makeNumericEditor(PropertyRow* row, PropertyRowNumericInterface* numeric,
                                     PropertyTree* tree);

// As the row class of PropertyRowNumeric: the numeric row class itself.
struct Unspecified_Derived_Argument {};

// The value the text gives for a T (see the top of the file).
template <class T>
T numberFromText(const char* text) {
  const double number = std::atof(text ? text : "");
  if constexpr (std::is_floating_point_v<T>) {
    return T(number);
  } else if constexpr (sizeof(T) < 4 || std::is_same_v<T, std::int32_t>) {
    return T(DoubleToIntTrunc(number));
  } else {
    // unsigned int keeps the low 32 bits of the 64-bit integer.
    return T(servlib::trunc_to_int64(number));
  }
}

// The value as text: "%i" for the types up to 32 bits (the bytes by their numeric
// value), "%u" for unsigned 32-bit values, the 64-bit forms, and the text archive's
// form of a double for float and double.
template <class T>
std::string numberText(T value) {
  refl::MemoryWriter writer(128);
  if constexpr (std::is_same_v<T, short> || std::is_same_v<T, unsigned short>) writer << int(value);
  else writer << value;
  return writer.c_str();
}

template <class T, class Row = Unspecified_Derived_Argument>
class PropertyRowNumeric
    : public PropertyRowImpl<T, std::conditional_t<std::is_same_v<Row, Unspecified_Derived_Argument>,
                                                   PropertyRowNumeric<T, Row>, Row>>,
      public PropertyRowNumericInterface {
  using Impl = PropertyRowImpl<T, std::conditional_t<std::is_same_v<Row, Unspecified_Derived_Argument>,
                                                     PropertyRowNumeric<T, Row>, Row>>;

 public:
  using Impl::Impl;

  bool setValueFromString(const char* text) override {
    const T old = this->value;
    this->value = numberFromText<T>(text);
    return old != this->value;
  }
  std::string valueText() const override { return numberText(this->value); }
  PropertyRowWidget* makeEditor(PropertyTree* tree) override { return makeNumericEditor(this, this, tree); }
};

// The 32-bit "long" rows of stored data: their own classes (the value type is shared
// with the int rows), carrying the type names "long" and "unsigned long".
class PropertyRowLong : public PropertyRowNumeric<std::int32_t, PropertyRowLong> {
 public:
  PropertyRowLong() : PropertyRowLong("", "", 0) {}
  PropertyRowLong(const char* name, const char* label, std::int32_t value, const char* typeName = nullptr)
      : PropertyRowNumeric(name, label, value, typeName ? typeName : "long") {}
  PropertyRowLong(const void* object, std::size_t size, const char* name, const char* label,
                  const char* typeName = nullptr)
      : PropertyRowNumeric(object, size, name, label, typeName ? typeName : "long") {}
};

class PropertyRowUnsignedLong : public PropertyRowNumeric<std::uint32_t, PropertyRowUnsignedLong> {
 public:
  PropertyRowUnsignedLong() : PropertyRowUnsignedLong("", "", 0) {}
  PropertyRowUnsignedLong(const char* name, const char* label, std::uint32_t value,
                          const char* typeName = nullptr)
      : PropertyRowNumeric(name, label, value, typeName ? typeName : "unsigned long") {}
  PropertyRowUnsignedLong(const void* object, std::size_t size, const char* name, const char* label,
                          const char* typeName = nullptr)
      : PropertyRowNumeric(object, size, name, label, typeName ? typeName : "unsigned long") {}
};

}  // namespace ww
