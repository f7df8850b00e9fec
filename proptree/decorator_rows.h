// Rows of the value decorators a serialize function hands to an editing archive: a
// path chosen with the file dialog, a set of flags, a push button, a separating line,
// and bools drawn as a not mark or a radio mark.
//
// Each row keeps a copy of the decorator that points to no variable of the caller, so
// destroying a row never writes into the caller's data; only writeValueTo changes the
// edited object.
#pragma once
#include <cstddef>
#include <string>

#include "proptree/value_rows.h"
#include "refl/Serializer.h"
#include "widgets/signals.h"
#include "widgets/values/decorators.h"

namespace refl {
class EnumDescription;
}

namespace ww {

class AutoDropCheckComboBox;

// A copy of the decorator at object (the decorator's default without one) whose link
// to the caller's variable is cut.
template <class T, class Base, class Pointer>
T detachedCopy(const void* object, Pointer* Base::*link) {
  T copy;
  if (object) {
    copy = *static_cast<const T*>(object);
    copy.*link = nullptr;
  }
  return copy;
}

class PropertyRowFileSelector : public PropertyRowImpl<FileSelector, PropertyRowFileSelector>,
                                public sig::has_slots {
 public:
  PropertyRowFileSelector() = default;
  PropertyRowFileSelector(const void* object, std::size_t size, const char* name, const char* label,
                          const char* typeName = nullptr);

  // The object's path only.
  bool writeValueTo(void* object, std::size_t size) override;
  std::string valueText() const override { return value.fileName; }
  // The value field with the ellipsis in the middle of the path.
  void drawWidget(const RowPaintContext& context) const override;
  bool openOnInsert() const override { return true; }
  // The file dialog in the options' root folder ("." is the current folder); a path
  // inside it is stored relative to it, any other in full. False while the dialog is
  // already open, when the user cancels, and for a row without options (one read back
  // from the clipboard): there is no filter or folder to offer.
  bool activate(PropertyTree* tree, bool force) override;
  // "Clear", then the row's usual items.
  bool fillContextMenu(PopupMenuItem& menu, PropertyTree* tree) override;
  void serializeOwnValue(refl::Archive& ar) override { ar(value.fileName, "value", "Value"); }

  // Empties the path as one change.
  void onMenuClear(PropertyTreeModel* model);

  bool dialogOpen = false;
};

// The flags of a refl::BitVectorWrapper and the labels of the set ones.
class PropertyRowBitVector : public PropertyRowField {
 public:
  PropertyRowBitVector();
  // From the wrapper at object, when the size is that of a wrapper.
  PropertyRowBitVector(const void* object, std::size_t size, const char* name, const char* label,
                       const char* typeName = nullptr);
  // A wrapper without a description gives a row with an empty type name and no flags.
  PropertyRowBitVector(const char* name, const char* label, const refl::BitVectorWrapper& wrapper);

  // The wrapper's value becomes the row's flags.
  bool writeValueTo(void* object, std::size_t size) override;
  std::string valueText() const override { return valueAlt; }
  // The check-box drop-down of the description's labels; none without a description.
  PropertyRowWidget* makeEditor(PropertyTree* tree) override;
  bool isWholeValue() const override { return true; }
  bool drawsNoWidget() const override { return false; }
  // The flags and the description; children are not cloned.
  PropertyRow* clone() const override;
  void serializeOwnValue(refl::Archive& ar) override;

  // flags = the OR of the values of the labels in the text (joined with "|"); flags
  // not named there are cleared.
  void setValueAlt(const char* text);

  std::string valueAlt;
  int flags = 0;
  const refl::EnumDescription* description = nullptr;

 private:
  void takeWrapper(const refl::BitVectorWrapper& wrapper);
};

// The bit-vector row's in-place editor: a check-box drop-down that opens at once; every
// edit of it is one change of the row.
class PropertyRowWidgetBitVector : public PropertyRowWidget, public sig::has_slots {
 public:
  // The row must have a description.
  PropertyRowWidgetBitVector(PropertyRowBitVector* row, PropertyTreeModel* model);
  ~PropertyRowWidgetBitVector() override;

  Widget* actualWidget() override;
  void commit() override {}

  refl::SharedPtr<AutoDropCheckComboBox> comboBox;

 private:
  void onChange();
};

// A push button. A press and a release on it hand the object a pressed decorator with
// the next application of the rows; a press dragged off and released elsewhere only
// resets the look.
class PropertyRowButton : public PropertyRowImpl<ButtonDecorator, PropertyRowButton> {
 public:
  using PropertyRowImpl::PropertyRowImpl;

  std::string valueText() const override;
  int minimalWidgetWidth() const override { return labelWidgetWidth ? labelWidgetWidth : 60; }
  int extraHeight() const override { return 3; }
  void drawWidget(const RowPaintContext& context) const override;
  bool activate(PropertyTree* tree, bool force) override;
  bool mousePressed(PropertyTree* tree, Vect2 point, bool& changed) override;
  void mouseDragged(PropertyTree* tree, Vect2 point) override;
  void mouseReleased(PropertyTree* tree, Vect2 point) override;

  bool pointerInside = false;
  bool activated = false;
};

// A sunken line across the row; it edits nothing and passes clicks to its parent.
class PropertyRowHLine : public PropertyRowImpl<HLineDecorator, PropertyRowHLine> {
 public:
  using PropertyRowImpl::PropertyRowImpl;

  bool writeValueTo(void*, std::size_t) override { return true; }
  bool takesFocus() const override { return false; }
  void drawWidget(const RowPaintContext& context) const override;
};

// A bool drawn as a mark before the row's text, toggled on activation.
template <class Decorator, class Row>
class PropertyRowMark : public PropertyRowImpl<Decorator, Row> {
  using Impl = PropertyRowImpl<Decorator, Row>;

 public:
  PropertyRowMark() = default;
  PropertyRowMark(const void* object, std::size_t, const char* name, const char* label,
                  const char* typeName = nullptr)
      : Impl(name, label, detachedCopy<Decorator>(object, &Decorator::target), typeName) {}

  // The object's value only.
  bool writeValueTo(void* object, std::size_t size) override {
    if (!object || size != sizeof(Decorator)) return false;
    static_cast<Decorator*>(object)->value = this->value.value;
    return true;
  }
  // The label with its prefixes while on.
  std::string valueText() const override { return this->value.value ? this->label : ""; }
  int minimalWidgetWidth() const override { return 21; }
  int widgetPlace() const override { return PLACE_BEFORE_TEXT; }
  bool activate(PropertyTree* tree, bool) override {
    changeRow(this, tree, [this] { this->value.value = !this->value.value; });
    return true;
  }
};

class PropertyRowNot : public PropertyRowMark<NotDecorator, PropertyRowNot> {
 public:
  using PropertyRowMark::PropertyRowMark;
  void drawWidget(const RowPaintContext& context) const override;
};

// Nothing clears the other radio rows: each is a bool of its own.
class PropertyRowRadio : public PropertyRowMark<RadioDecorator, PropertyRowRadio> {
 public:
  using PropertyRowMark::PropertyRowMark;
  void drawWidget(const RowPaintContext& context) const override;
};

}  // namespace ww
