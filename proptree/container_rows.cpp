/*
 * Changes the structure behind two kinds of row: the elements of a container and the class of
 * object a pointer holds. Menus and keys lead to the onMenu methods, which check that the edit is
 * allowed, change the child rows and notify the model. New elements are clones of a template row
 * the model keeps for the element type. Class menus are built from the model's list of labels, and
 * the position of a label in that list comes back as the index that picks the class.
 */
#include "proptree/container_rows.h"

#include <cstring>

#include "core/math/float_math.h"
#include "platform/window.h"
#include "proptree/property_tree.h"
#include "proptree/row_paint.h"
#include "proptree/row_strings.h"
#include "proptree/tree_model.h"
#include "refl/Archive.h"
#include "widgets/drawing.h"
#include "widgets/popup_menu.h"
#include "widgets/values/file_helpers.h"

namespace ww {

namespace {

constexpr int kKeyInsert = 0x2D;
constexpr int kKeyDelete = 0x2E;

// A null tree gives a null model, which the handlers taking a model answer by doing nothing.
PropertyTreeModel* modelOf(PropertyTree* tree) { return tree ? tree->model() : nullptr; }

void removeAllChildren(PropertyRow& row) {
  // The parent links are cut before the list is emptied, so that a child still held elsewhere does
  // not go on pointing at this row.
  for (auto& child : row.children) child->setParent(nullptr);
  row.children.clear();
}

// Shows the menu below the row's button.
void trackAtButton(PopupMenu& menu, const PropertyRow& row, PropertyTree* tree) {
  // The point is in the tree's coordinates and becomes a screen position only when there is a tree
  // to convert it.
  Vect2 at(row.widgetRect().minX, row.position.y + PropertyRow::kLineHeight);
  if (tree) at = tree->toScreen(at);
  menu.track(at.x, at.y, tree);
}

// The rounded button both rows draw their value on; answers the text colour.
Gdiplus::Color drawButtonFace(const RowPaintContext& context, const PropertyRow& row) {
  const Rect& widget = context.widgetRect;
  const Gdiplus::Rect button{widget.minX, widget.minY + 1, widget.width() - 2, widget.height() - 2};
  // The gradient runs three pixels past the button, so the full shadow colour is never reached on
  // the visible face. For a button 17 high it spans 20 pixels: flat for the first 12, then fading,
  // and cut off at 0.85 of its length.
  const Gdiplus::Rect gradient{button.X, button.Y, button.Width, button.Height + 3};
  const Gdiplus::Color face = systemColor(plat::COLOR_BTNFACE);
  const Gdiplus::Color shadow = systemColor(plat::COLOR_BTNSHADOW);
  Gdiplus::LinearGradientBrush brush(gradient, face, shadow, Gdiplus::LinearGradientModeVertical);
  const Gdiplus::Color colors[3] = {face, face, shadow};
  const float positions[3] = {0.0f, 0.6f, 1.0f};
  brush.SetInterpolationColors(colors, positions, 3);
  drawRoundRectangle(*context.graphics, brush, button, shadow, 6);
  return systemColor(row.readOnly ? plat::COLOR_BTNSHADOW : plat::COLOR_WINDOWTEXT);
}

}  // namespace

// ---- Container ----------------------------------------------------------------------

PropertyRowContainer::PropertyRowContainer(const char* name, const char* label, const char* typeName,
                                           const char* elementTypeName, bool fixedSize)
    : PropertyRow(name, label, typeName),
      fixedSize(fixedSize),
      elementTypeName(elementTypeName ? elementTypeName : "") {}

std::string PropertyRowContainer::valueText() const { return std::to_string(unsigned(children.size())); }

void PropertyRowContainer::drawWidget(const RowPaintContext& context) const {
  const Gdiplus::Color color = drawButtonFace(context, *this);
  Gdiplus::StringFormat format(Gdiplus::StringFormatFlagsNoWrap);
  format.SetAlignment(Gdiplus::StringAlignmentCenter);
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  format.SetTrimming(Gdiplus::StringTrimmingNone);
  Gdiplus::SolidBrush brush(color);
  // With differing values there is no single count to show. Otherwise the text is the one
  // clearDigest last wrote.
  const char16_t* text = valuesDiffer ? u"..." : buttonLabel;
  context.graphics->DrawString(text, -1, defaultFont(), toGdiplusRectF(context.widgetRect), &format, &brush);
}

bool PropertyRowContainer::activate(PropertyTree* tree, bool) {
  // Only read-only stops the menu here; a fixed-size container still opens it and shows the one
  // disabled item that explains why.
  if (readOnly) return false;
  PopupMenu menu;
  generateMenu(menu.root, tree);
  trackAtButton(menu, *this, tree);
  return true;
}

// Both keys count as handled even when the called method refuses the edit, so on a read-only or
// fixed-size container they do not fall through to the base class.
bool PropertyRowContainer::handleKey(PropertyTree* tree, KeyPress key) {
  if (key == KeyPress(kKeyDelete, KEY_MOD_SHIFT)) {
    onMenuRemoveAll(modelOf(tree));
    return true;
  }
  if (key == KeyPress(kKeyInsert, 0)) {
    onMenuAppendElement(tree);
    return true;
  }
  return PropertyRow::handleKey(tree, key);
}

bool PropertyRowContainer::fillContextMenu(PopupMenuItem& menu, PropertyTree* tree) {
  if (!menu.children.empty()) menu.addSeparator();
  generateMenu(menu, tree);
  // An inlined container offers just its own items here and leaves out those of the base class.
  if (inlined) return !menu.children.empty();
  return PropertyRow::fillContextMenu(menu, tree);
}

PropertyRow* PropertyRowContainer::clone() const {
  // The count text is not handed over: buttonLabel starts empty in the copy and is written by
  // clearDigest.
  auto* copy = new PropertyRowContainer(name, label, typeName, elementTypeName, fixedSize);
  cloneChildrenInto(copy);
  return copy;
}

// Also refreshes the count on the button, so it has to run after the number of children changes
// for the button to be right. The buffer holds seven digits and the terminator; a longer count
// would be cut to its first seven digits.
void PropertyRowContainer::clearDigest() {
  const std::string count = std::to_string(int(children.size()));
  std::size_t n = 0;
  for (; n < count.size() && n + 1 < std::size(buttonLabel); ++n) buttonLabel[n] = char16_t(count[n]);
  buttonLabel[n] = 0;
  PropertyRow::clearDigest();
}

void PropertyRowContainer::serializeOwnValue(refl::Archive& ar) {
  serializePooledText(ar, elementTypeName, "elementTypeName", "ElementTypeName");
  ar(fixedSize, "fixedSize", "fixedSize");
}

void PropertyRowContainer::generateMenu(PopupMenuItem& menu, PropertyTree* tree) {
  // Fixed size is tested first, so a container that is also read-only shows the fixed-size text.
  if (fixedSize) {
    menu.add(u"[ Fixed Size Container ]")->enable(false);
    return;
  }
  if (readOnly) {
    menu.add(u"[ Read Only Container ]")->enable(false);
    return;
  }
  PropertyTreeModel* model = modelOf(tree);
  auto* add = menu.add<PropertyTree*>(u"Add", tree);
  add->connect(this, &PropertyRowContainer::onMenuAppendElement);
  add->setHotkey(KeyPress(kKeyInsert, 0));
  menu.addSeparator();
  PropertyRow* element = defaultRow(model);
  // defaultRow answers null without a model, so a non-null element also means that model can be
  // used below. For pointer elements the classes become items under "Add".
  if (element && element->isPointer()) {
    ClassMenuItemAdderRowContainer adder(this, tree, false);
    adder.generateMenu(*add, model->derivedLabels(element->typeName));
  }
  add->enable(true);
  auto* removeAll = menu.add<PropertyTreeModel*>(u"Remove All", model);
  removeAll->connect(this, &PropertyRowContainer::onMenuRemoveAll);
  removeAll->setHotkey(KeyPress(kKeyDelete, KEY_MOD_SHIFT))->enable(!readOnly);
}

// The answer is the model's own template row. Callers clone it before putting it among the
// children.
PropertyRow* PropertyRowContainer::defaultRow(PropertyTreeModel* model) const {
  return model ? model->elementTemplate(elementTypeName) : nullptr;
}

// Sends no change notice itself, and needs a non-null tree, which both callers check. The returned
// row is already a child of this container.
PropertyRow* PropertyRowContainer::appendDefaultElement(PropertyTree* tree) {
  PropertyTreeModel* model = tree->model();
  PropertyRow* element = defaultRow(model);
  if (!element) return nullptr;
  // From here on element is the clone; the template stays with the model for the next insertion.
  element = element->clone();
  // Tested before the insertion, while the list can still be empty. Only the first element opens
  // the container, so one with elements that the user has collapsed stays collapsed.
  if (children.empty()) tree->expandRow(this, true);
  insertAfter(element);
  valuesDiffer = false;
  // In a collapsed container the new row is not visible, so the selection is left where it was.
  if (expanded) model->selectRow(element, true, true);
  tree->expandRow(element, true);
  return element;
}

void PropertyRowContainer::afterElementAdded(PropertyRow* element, PropertyTree* tree) {
  // The change notice may rebuild the rows (and this container with them): from here on
  // only the tree and the model are used.
  PropertyTreeModel* model = tree->model();
  // Paths are kept instead of row pointers because they can be looked up again among rebuilt rows.
  const std::vector<TreePath> selection = model->selection();
  model->afterRowChange(element);
  model->setSelection(selection);
  tree->update();
  // The row is asked for anew, since element may be gone by now. A colour row, for example,
  // answers true to openOnInsert and so brings up its dialog straight after being added.
  PropertyRow* selected = tree->selectedRow();
  if (selected && selected->openOnInsert()) selected->activate(tree, false);
}

void PropertyRowContainer::onMenuAppendElement(PropertyTree* tree) {
  if (!tree || !canResize()) return;
  tree->model()->beforeRowChange(this);
  if (PropertyRow* element = appendDefaultElement(tree)) afterElementAdded(element, tree);
}

void PropertyRowContainer::onMenuAppendPointerByIndex(int index, PropertyTree* tree) {
  if (!tree || !canResize()) return;
  // The cast passes a null on, so the test below also covers an element type without a template.
  auto* pointer = dynamic_cast<PropertyRowPointer*>(appendDefaultElement(tree));
  if (!pointer) return;
  PropertyTreeModel* model = tree->model();
  const std::vector<TreePath> selection = model->selection();
  // This ends with the model's change notice, so pointer is not touched afterwards and the
  // selection is restored from the saved paths. Passing true fills the new element with the rows
  // of the class's default row.
  pointer->onMenuCreateByIndex(index, true, tree);
  model->setSelection(selection);
  tree->update();
}

void PropertyRowContainer::onMenuChildInsertBefore(PropertyRow* element, PropertyTree* tree) {
  // A negative index means that the row is not a child of this container, and then nothing is
  // inserted.
  if (!tree || !canResize() || indexOfChild(element) < 0) return;
  PropertyTreeModel* model = tree->model();
  model->beforeRowChange(this);
  PropertyRow* added = defaultRow(model);
  if (!added) return;
  added = insertBefore(added->clone(), element);
  valuesDiffer = false;
  // Unlike an appended element, an inserted one is selected without asking whether the container
  // is expanded.
  model->selectRow(added, true, true);
  afterElementAdded(added, tree);
}

void PropertyRowContainer::onMenuChildRemove(PropertyRow* element, PropertyTreeModel* model) {
  if (!model || !canResize() || indexOfChild(element) < 0) return;
  model->beforeRowChange(this);
  // After this the element may no longer exist, so the notice below names the container.
  removeChild(element);
  valuesDiffer = false;
  model->afterRowChange(this);
}

void PropertyRowContainer::onMenuRemoveAll(PropertyTreeModel* model) {
  if (!model || !canResize()) return;
  model->beforeRowChange(this);
  removeAllChildren(*this);
  model->afterRowChange(this);
}

// ---- Pointer ------------------------------------------------------------------------

PropertyRowPointer::PropertyRowPointer() : PropertyRow("", "", "") {}

PropertyRowPointer::PropertyRowPointer(const char* name, const char* label,
                                       const refl::PointerSerializationInterface& ptr)
    : PropertyRowPointer(name, label, ptr.baseType(), ptr.type(), ptr.factory()) {
  // The delegated constructor takes only types and factory, so the link to the object itself is
  // stored here.
  serializer = ptr.serializer();
}

PropertyRowPointer::PropertyRowPointer(const char* name, const char* label, const refl::TypeID& baseType,
                                       const refl::TypeID& derivedType, refl::ClassFactoryBase* factory)
    : PropertyRow(name, label, baseType.isSet() ? rowTypeName(baseType) : ""),
      baseType(baseType),
      derivedType(derivedType),
      factory(factory) {}

// Keeps the whole class label, group included, unlike generateLabel: label "Shapes\Box" with
// digest "red" gives "Shapes\Box ( red )".
std::string PropertyRowPointer::valueText() const {
  std::string text = derivedType.label();
  if (!digest.empty()) text += " ( " + fromWideString(digest.c_str()) + " )";
  return text;
}

int PropertyRowPointer::minimalWidgetWidth() const {
  // Measures the same text in the same font as drawWidget, whose margins of 4 and 5 pixels fit
  // into the 10 added here. Change the two together.
  return FloatToIntTrunc(measureTextWidth(generateLabel(), defaultBoldFont())) + 10;
}

void PropertyRowPointer::drawWidget(const RowPaintContext& context) const {
  const Gdiplus::Color color = drawButtonFace(context, *this);
  const Rect& widget = context.widgetRect;
  const Rect text(widget.minX + 4, widget.minY, widget.maxX - 5, widget.maxY);
  context.tree->drawFilteredString(*context.graphics, generateLabel().c_str(), PropertyTree::VALUE,
                                   defaultBoldFont(), text, color, false, false);
}

bool PropertyRowPointer::activate(PropertyTree* tree, bool) {
  if (readOnly || !tree) return false;
  PopupMenu menu;
  ClassMenuItemAdderRowPointer adder(this, tree);
  // The labels are listed for typeName, the same name onMenuCreateByIndex uses to look up the
  // chosen index. Both have to follow one order.
  adder.generateMenu(menu.root, tree->model()->derivedLabels(typeName));
  trackAtButton(menu, *this, tree);
  return true;
}

// The right and bottom edges lie outside the button. A shown menu is reported through changed
// only; the return value is false in either case.
bool PropertyRowPointer::mousePressed(PropertyTree* tree, Vect2 point, bool& changed) {
  const Rect widget = widgetRect();
  const bool inside = point.x >= widget.minX && point.x < widget.maxX && point.y >= widget.minY &&
                      point.y < widget.maxY;
  if (inside && activate(tree, false)) changed = true;
  return false;
}

bool PropertyRowPointer::fillContextMenu(PopupMenuItem& menu, PropertyTree* tree) {
  if (!menu.children.empty()) menu.addSeparator();
  if (!readOnly && tree) {
    PopupMenuItem* set = menu.add(u"Set");
    ClassMenuItemAdderRowPointer adder(this, tree);
    adder.generateMenu(*set, tree->model()->derivedLabels(typeName));
  }
  return PropertyRow::fillContextMenu(menu, tree);
}

PropertyRow* PropertyRowPointer::clone() const {
  auto* copy = new PropertyRowPointer(name, label, baseType, derivedType, factory);
  // The constructor derives typeName from baseType and leaves it empty when that is unset, so the
  // name is copied separately to keep class lookups working in the clone.
  copy->typeName = typeName;
  cloneChildrenInto(copy);
  return copy;
}

void PropertyRowPointer::serializeOwnValue(refl::Archive& ar) {
  refl::serializeTypeID(ar, derivedType, "derivedType", "DerivedType");
}

std::u16string PropertyRowPointer::generateLabel() const {
  if (valuesDiffer) return u"...";
  if (derivedType.isSet()) {
    const std::string label = derivedType.label();
    // Splits at the last backslash, so "Shapes\Solid\Box" becomes "Box (Shapes\Solid)".
    const std::size_t slash = label.rfind('\\');
    if (slash == std::string::npos) return toWideString(label.c_str());
    const std::string group = label.substr(0, slash);
    return toWideString((label.substr(slash + 1) + " (" + group + ")").c_str());
  }
  if (!factory) return u"NULL";
  return factory->nullLabel() ? toWideString(factory->nullLabel()) : u"[ null ]";
}

// Sets or empties the pointer as one change between the two notices. A negative index skips the
// lookup, and a lookup without a row ends the same way: no class and no children.
void PropertyRowPointer::onMenuCreateByIndex(int index, bool useDefault, PropertyTree* tree) {
  if (!tree) return;
  PropertyTreeModel* model = tree->model();
  model->beforeRowChange(this);
  PropertyRow* chosen = index < 0 ? nullptr : model->derivedTemplate(typeName, index);
  if (chosen) {
    // Without useDefault the children stay as they are here and only the class changes.
    if (useDefault) {
      removeAllChildren(*this);
      chosen->cloneChildrenInto(this);
    }
    // The template row carries the name of the derived class as its typeName.
    derivedType = refl::TypeID(chosen->typeName);
    tree->expandRow(this, true);
  } else {
    derivedType = refl::TypeID();
    removeAllChildren(*this);
  }
  model->afterRowChange(this);
}

bool PropertyRowPointer::assignDerivedType(const refl::PointerSerializationInterface& ptr) const {
  // An object that already has the right class is kept, along with its data. An unset derivedType
  // also differs from a held class and is then passed to create.
  if (ptr.type() != derivedType) ptr.create(derivedType);
  return true;
}

// ---- Class menus --------------------------------------------------------------------

void ClassMenuItemAdder::addAction(PopupMenuItem& menu, int, const char* text) { menu.add(text); }

// For "Shapes\Box", "Shapes\Ball" and "None", the first label makes the submenu Shapes with item
// 0, the second finds that submenu and adds item 1, and "None" becomes item 2 at the top. The
// index counts labels across all levels, since it is later used to look up the class.
void ClassMenuItemAdder::generateMenu(PopupMenuItem& menu, const std::vector<std::string>& labels) {
  int index = 0;
  for (const std::string& label : labels) {
    PopupMenuItem* at = &menu;
    std::size_t start = 0;
    // Each turn goes one submenu deeper and moves start past the backslash, which leaves start at
    // the item's own text. A label without a backslash skips the loop and is used whole.
    for (std::size_t slash; (slash = label.find('\\', start)) != std::string::npos; start = slash + 1) {
      const std::string part = label.substr(start, slash - start);
      PopupMenuItem* sub = at->findChild(part.c_str());
      at = sub ? sub : at->add(part.c_str());
    }
    addAction(*at, index++, label.c_str() + start);
  }
}

void ClassMenuItemAdderRowContainer::addAction(PopupMenuItem& menu, int index, const char* text) {
  if (insert) return;
  menu.add<int, PropertyTree*>(toWideString(text), index, tree)
      ->connect(row, &PropertyRowContainer::onMenuAppendPointerByIndex);
}

void ClassMenuItemAdderRowPointer::addAction(PopupMenuItem& menu, int index, const char* text) {
  // A tree with immediateUpdate on gets false, so choosing a class there does not put the default
  // rows in.
  const bool useDefault = !treeConfigOf(tree).immediateUpdate;
  menu.add<int, bool, PropertyTree*>(toWideString(text), index, useDefault, tree)
      ->connect(row, &PropertyRowPointer::onMenuCreateByIndex);
}

}  // namespace ww
