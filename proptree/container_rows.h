// The rows that edit an object's structure: a container whose elements the user adds,
// inserts and removes, and a polymorphic pointer whose class (or none) the user
// chooses. Both show a small button and build their menus from the default rows the
// property archive registers in the model: a new element or object is a clone of the
// default row of its type.
#pragma once
#include <string>
#include <vector>

#include "proptree/property_row.h"
#include "refl/Serializer.h"
#include "refl/TypesFactory.h"
#include "widgets/signals.h"

namespace ww {

class PopupMenuItem;

// A container's elements are its children, in container order, each with an empty
// name and the label "<". A read-only container ("!" label) changes nothing; a
// fixed-size one lets its elements be edited but not added or removed. Both hold to
// that on every path: menu, container keys and the elements' own keys and menus.
class PropertyRowContainer : public PropertyRow, public ContainerElementOps {
 public:
  PropertyRowContainer() : PropertyRowContainer("", "", "", "", false) {}
  PropertyRowContainer(const char* name, const char* label, const char* typeName, const char* elementTypeName,
                       bool fixedSize);

  // The number of elements.
  std::string valueText() const override;
  int minimalWidgetWidth() const override { return 36; }
  int widgetPlace() const override { return PLACE_AFTER_TEXT; }
  void drawWidget(const RowPaintContext& context) const override;
  bool isContainer() const override { return true; }
  // Shows the container menu at the button.
  bool activate(PropertyTree* tree, bool force) override;
  // Insert adds an element, Shift+Delete removes all; other keys go to the base.
  bool handleKey(PropertyTree* tree, KeyPress key) override;
  bool fillContextMenu(PopupMenuItem& menu, PropertyTree* tree) override;
  PropertyRow* clone() const override;
  void clearDigest() override;
  void serializeOwnValue(refl::Archive& ar) override;

  // ContainerElementOps.
  bool isFixedSize() const override { return fixedSize; }
  void onMenuChildInsertBefore(PropertyRow* element, PropertyTree* tree) override;
  void onMenuChildRemove(PropertyRow* element, PropertyTreeModel* model) override;

  // "Add" (with the classes of a pointer element) and "Remove All", or one disabled
  // item telling why the container cannot change.
  void generateMenu(PopupMenuItem& menu, PropertyTree* tree);
  // The element type's default row; null when there is none.
  PropertyRow* defaultRow(PropertyTreeModel* model) const;
  void onMenuAppendElement(PropertyTree* tree);
  // A pointer element holding the class of that index in the element's class menu.
  void onMenuAppendPointerByIndex(int index, PropertyTree* tree);
  void onMenuRemoveAll(PropertyTreeModel* model);

  bool fixedSize = false;
  const char* elementTypeName = "";
  char16_t buttonLabel[8] = {};

 private:
  // Adding and removing elements is allowed (neither read-only nor fixed size).
  bool canResize() const { return !readOnly && !fixedSize; }
  // A clone of the element template appended at the end (null without a template),
  // with the container expanded for the first element.
  PropertyRow* appendDefaultElement(PropertyTree* tree);
  // Selects the tree's rows again after the model's change notice, and opens the
  // editor of a selected row that asks for it.
  static void afterElementAdded(PropertyRow* element, PropertyTree* tree);
};

// A polymorphic pointer: its children are the rows of the object it holds.
class PropertyRowPointer : public PropertyRow, public sig::has_slots {
 public:
  PropertyRowPointer();
  // From the pointer: its base type, the class it holds, its factory and the object.
  PropertyRowPointer(const char* name, const char* label, const refl::PointerSerializationInterface& ptr);
  PropertyRowPointer(const char* name, const char* label, const refl::TypeID& baseType,
                     const refl::TypeID& derivedType, refl::ClassFactoryBase* factory);

  // The held class's label, then " ( digest )" when there is a digest.
  std::string valueText() const override;
  int minimalWidgetWidth() const override;
  int widgetPlace() const override { return PLACE_VALUE_COLUMN; }
  void drawWidget(const RowPaintContext& context) const override;
  bool isPointer() const override { return true; }
  // Shows the class menu at the button.
  bool activate(PropertyTree* tree, bool force) override;
  bool mousePressed(PropertyTree* tree, Vect2 point, bool& changed) override;
  bool fillContextMenu(PopupMenuItem& menu, PropertyTree* tree) override;
  PropertyRow* clone() const override;
  void serializeOwnValue(refl::Archive& ar) override;

  // The button text: "..." while the objects disagree, the class label as "class
  // (group)", "NULL" without a factory, else the factory's text for no object.
  std::u16string generateLabel() const;
  // The class of the index-th entry of the base type's class menu: with useDefault
  // the rows become those of the class's default row. An entry without a row (no
  // object) and a negative index empty the pointer.
  void onMenuCreateByIndex(int index, bool useDefault, PropertyTree* tree);
  // Gives the pointer a new object when it holds another class than the row.
  bool assignDerivedType(const refl::PointerSerializationInterface& ptr) const;

  refl::TypeID baseType;
  refl::TypeID derivedType;
  refl::ClassFactoryBase* factory = nullptr;
};

// Turns class labels into menu items: a backslash in a label makes a submenu, and
// labels with the same leading part share it. Each label's item has the label's
// position in the list as its index.
class ClassMenuItemAdder {
 public:
  virtual ~ClassMenuItemAdder() = default;
  // A plain item with the text.
  virtual void addAction(PopupMenuItem& menu, int index, const char* text);
  void generateMenu(PopupMenuItem& menu, const std::vector<std::string>& labels);
};

// Items that append a pointer element of that class to the container; none while
// insert is on.
class ClassMenuItemAdderRowContainer : public ClassMenuItemAdder {
 public:
  ClassMenuItemAdderRowContainer(PropertyRowContainer* row, PropertyTree* tree, bool insert)
      : row(row), tree(tree), insert(insert) {}
  void addAction(PopupMenuItem& menu, int index, const char* text) override;

  PropertyRowContainer* row;
  PropertyTree* tree;
  bool insert;
};

// Items that give the pointer that class; the default rows are copied unless the tree
// writes every change back at once (it reads the new object's rows afterwards).
class ClassMenuItemAdderRowPointer : public ClassMenuItemAdder {
 public:
  ClassMenuItemAdderRowPointer(PropertyRowPointer* row, PropertyTree* tree) : row(row), tree(tree) {}
  void addAction(PopupMenuItem& menu, int index, const char* text) override;

  PropertyRowPointer* row;
  PropertyTree* tree;
};

}  // namespace ww
