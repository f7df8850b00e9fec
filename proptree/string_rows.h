// Rows of texts and choices: a text value edited in a text field, a choice from a list
// of strings (a list of its own, or a shared list the value points into), and an
// integer enum value chosen by its label.
//
// An enum written to the property archive arrives as a choice from the shared list of
// its labels; the enum row is made only by the row class factory and by cloning, and
// may have no description at all.
#pragma once
#include <cstddef>
#include <string>

#include "proptree/value_rows.h"
#include "refl/EnumDescription.h"
#include "refl/SharedPtr.h"
#include "refl/StringList.h"
#include "widgets/signals.h"

namespace ww {

class AutoDropComboBox;
class Entry;

// A text value. 8-bit texts are widened through the ANSI code page and narrowed back
// through it when written, so characters outside the code page come back changed.
class PropertyRowString : public PropertyRowImpl<std::u16string, PropertyRowString> {
 public:
  using PropertyRowImpl::PropertyRowImpl;
  PropertyRowString(const char* name, const char* label, const std::string& value);

  std::string valueText() const override;
  std::u16string valueWText() const override { return value; }
  PropertyRowWidget* makeEditor(PropertyTree* tree) override;
  // The value into an 8-bit text, narrowed through the ANSI code page.
  void writeTo(std::string& text) const;
};

// A choice from a list of its own.
class PropertyRowStringListValue : public PropertyRowImpl<refl::StringListValue, PropertyRowStringListValue> {
 public:
  using PropertyRowImpl::PropertyRowImpl;

  // The chosen string; empty when the index lies outside the list.
  std::string valueText() const override { return value.c_str(); }
  int minimalWidgetWidth() const override { return labelWidgetWidth ? labelWidgetWidth : 80; }
  // The target choice takes the string equal to the row's in the target's own list.
  bool writeValueTo(void* object, std::size_t size) override;
  PropertyRowWidget* makeEditor(PropertyTree* tree) override;
};

// A choice from a list that outlives every row (an enum's labels).
class PropertyRowStringListStaticValue
    : public PropertyRowImpl<refl::StringListStaticValue, PropertyRowStringListStaticValue> {
 public:
  // The empty list and no choice.
  PropertyRowStringListStaticValue();
  PropertyRowStringListStaticValue(const char* name, const char* label, const refl::StringListStaticValue& value,
                                   const char* typeName = nullptr)
      : PropertyRowImpl(name, label, value, typeName) {}
  // From the value at object (no choice from the empty list when it is null).
  PropertyRowStringListStaticValue(const void* object, std::size_t size, const char* name, const char* label,
                                   const char* typeName = nullptr);

  std::string valueText() const override { return value.c_str(); }
  int minimalWidgetWidth() const override { return labelWidgetWidth ? labelWidgetWidth : 80; }
  // The target choice takes the row's index (the target checks it against its list).
  bool writeValueTo(void* object, std::size_t size) override;
  PropertyRowWidget* makeEditor(PropertyTree* tree) override;
};

// An int enum value and the description of its enum (none in a row made by the class
// factory: such a row shows an empty text and offers no editor).
class PropertyRowEnum : public PropertyRow {
 public:
  PropertyRowEnum() : PropertyRowEnum("", "", 0, nullptr) {}
  PropertyRowEnum(const char* name, const char* label, int value, const refl::EnumDescription* descriptor);

  // Only into a 4-byte object.
  bool writeValueTo(void* object, std::size_t size) override;
  // The value's label; empty without a description or for a value it does not know.
  std::string valueText() const override;
  int minimalWidgetWidth() const override { return labelWidgetWidth ? labelWidgetWidth : 40; }
  // Null without a description: there are no labels to offer.
  PropertyRowWidget* makeEditor(PropertyTree* tree) override;
  // The value of the index-th non-empty label; an index past them (or no description)
  // leaves the value as it is.
  void setValueByIndex(int index);
  void serializeOwnValue(refl::Archive& ar) override;
  // The value and the description; children are not cloned.
  PropertyRow* clone() const override;

  int value = 0;
  const refl::EnumDescription* descriptor = nullptr;
};

// The in-place editor of a text row: a flat text field holding the text, all of it
// selected, keeping Enter, Escape and the arrows from the tree. An unchanged text
// closes the editor without a change, unless the edited objects disagree, when the
// text is written to all of them.
class PropertyRowWidgetString : public PropertyRowWidget, public sig::has_slots {
 public:
  PropertyRowWidgetString(PropertyRowString* row, PropertyTree* tree);
  ~PropertyRowWidgetString() override;

  Widget* actualWidget() override;
  void commit() override;

  PropertyTree* tree;  // the tree holding this editor; may be null
  refl::SharedPtr<Entry> entry;
  std::u16string initialValue;

 private:
  void onChange();
};

// The in-place editor of both string-list rows: a drop-down of the row's list (empty
// strings kept) that opens at once. A confirmed choice is stored in the row; a choice
// outside the items stores the first.
class PropertyRowWidgetStringListValue : public PropertyRowWidget, public sig::has_slots {
 public:
  PropertyRowWidgetStringListValue(PropertyRowStringListValue* row, PropertyTreeModel* model);
  PropertyRowWidgetStringListValue(PropertyRowStringListStaticValue* row, PropertyTreeModel* model);
  ~PropertyRowWidgetStringListValue() override;

  Widget* actualWidget() override;
  void commit() override {}

  refl::SharedPtr<AutoDropComboBox> comboBox;

 private:
  void fill(const refl::StringListValue& list);
  void onChange();
};

// The in-place editor of an enum row: a drop-down of the description's non-empty
// labels, the current value's label chosen; a confirmed choice sets the value by its
// position among them.
class PropertyRowWidgetEnum : public PropertyRowWidget, public sig::has_slots {
 public:
  // The row must have a description.
  PropertyRowWidgetEnum(PropertyRowEnum* row, PropertyTreeModel* model);
  ~PropertyRowWidgetEnum() override;

  Widget* actualWidget() override;
  void commit() override {}

  refl::SharedPtr<AutoDropComboBox> comboBox;

 private:
  void onChange();
};

}  // namespace ww
