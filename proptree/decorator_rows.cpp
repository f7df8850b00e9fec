/*
 * Provides rows for a file name, a set of flags and a push button, and draws the line, not and
 * radio marks. The file and flag rows edit a value held in the row, and writeValueTo later puts
 * just the edited part into the object. Flags exist twice, as bits and as joined label text, and
 * the combo box edits the text, from which the bits are worked out again. The button carries its
 * state from mouse press through drag to release, and a release over it can activate it.
 */
#include "proptree/decorator_rows.h"

#include <vector>

#include "platform/gdi.h"
#include "proptree/property_tree.h"
#include "proptree/row_paint.h"
#include "proptree/tree_model.h"
#include "refl/EnumDescription.h"
#include "refl/StringList.h"
#include "widgets/combo_box.h"
#include "widgets/file_dialog.h"
#include "widgets/popup_menu.h"
#include "widgets/values/file_helpers.h"

namespace ww {

// ---- File selector ---------------------------------------------------------------------

PropertyRowFileSelector::PropertyRowFileSelector(const void* object, std::size_t, const char* name,
                                                 const char* label, const char* typeName)
    : PropertyRowImpl(name, label, detachedCopy<FileSelector>(object, &FileSelector::target), typeName) {}

bool PropertyRowFileSelector::writeValueTo(void* object, std::size_t size) {
  // The size check guards the cast below. Only the file name is copied, so the object's other
  // members keep their values.
  if (!object || size != sizeof(FileSelector)) return false;
  static_cast<FileSelector*>(object)->fileName = value.fileName;
  return true;
}

void PropertyRowFileSelector::drawWidget(const RowPaintContext& context) const {
  if (valuesDiffer || readOnly) PropertyRowField::drawWidget(context);
  else context.drawEntryBox(valueWText(), 1, false);
}

bool PropertyRowFileSelector::activate(PropertyTree* tree, bool) {
  // The flag keeps a second activation from opening another dialog while this one is up, so every
  // way out after this point has to reset it. Without options there is nothing to set the dialog
  // up with.
  if (dialogOpen || !value.options) return false;
  dialogOpen = true;
  const FileSelector::Options& options = *value.options;

  const std::string display = "(" + options.filter + ")";
  // Pairs of shown text and pattern, ended by null: "*.txt" is listed as "(*.txt)". The pointers
  // refer to the strings above, which must outlive the dialog.
  const char* filters[] = {display.c_str(), options.filter.c_str(), nullptr};
  std::string folder = toBackslashes(options.rootDirectory.c_str());
  // The dot is replaced by the real directory, so that the start path and the later relative path
  // are worked out from a full folder name.
  if (folder == ".") folder = currentDirectory();
  std::string file = value.fileName;
  // Only a bare name is joined to the folder: "a.txt" in "C:\data" becomes "C:\data\a.txt". A name
  // with a backslash goes to the dialog unchanged.
  if (!folder.empty() && !file.empty() && file.find('\\') == std::string::npos)
    file = folder + (folder.back() == '\\' ? "" : "\\") + file;

  FileDialog dialog(tree, options.save, filters, folder.c_str(), file.c_str(), false);
  if (!dialog.show()) {
    dialogOpen = false;
    return false;
  }
  std::string chosen = dialog.fileName();
  if (!folder.empty()) {
    // A file outside the folder keeps its full path.
    std::string relative = relativePath(chosen.c_str(), folder.c_str());
    if (!relative.empty()) chosen = std::move(relative);
  }
  // Reset before the change, because a change notice may rebuild the rows and this one with them.
  dialogOpen = false;
  changeRow(this, tree, [this, &chosen] { value.fileName = chosen; });
  return true;
}

bool PropertyRowFileSelector::fillContextMenu(PopupMenuItem& menu, PropertyTree* tree) {
  if (!menu.children.empty()) menu.addSeparator();
  menu.add<PropertyTreeModel*>(u"Clear", tree ? tree->model() : nullptr)
      ->connect(this, &PropertyRowFileSelector::onMenuClear);
  return PropertyRowImpl::fillContextMenu(menu, tree);
}

void PropertyRowFileSelector::onMenuClear(PropertyTreeModel* model) {
  if (model) model->beforeRowChange(this);
  value.fileName.clear();
  if (model) model->afterRowChange(this);
}

// ---- Bit vector ------------------------------------------------------------------------

PropertyRowBitVector::PropertyRowBitVector() : PropertyRowBitVector("", "", refl::BitVectorWrapper(nullptr, nullptr)) {}

PropertyRowBitVector::PropertyRowBitVector(const void* object, std::size_t size, const char* name,
                                           const char* label, const char* typeName)
    : PropertyRowField(name, label, typeName ? typeName : defaultValueTypeName<refl::BitVectorWrapper>()) {
  // With a null object or another size the row stays without a description, and makeEditor then
  // offers no editor.
  if (object && size == sizeof(refl::BitVectorWrapper))
    takeWrapper(*static_cast<const refl::BitVectorWrapper*>(object));
}

PropertyRowBitVector::PropertyRowBitVector(const char* name, const char* label,
                                           const refl::BitVectorWrapper& wrapper)
    : PropertyRowField(name, label, wrapper.description ? defaultValueTypeName<refl::BitVectorWrapper>() : "") {
  takeWrapper(wrapper);
}

void PropertyRowBitVector::takeWrapper(const refl::BitVectorWrapper& wrapper) {
  description = wrapper.description;
  // Stops before the value is read, since a wrapper without a description may also have been built
  // on a null value pointer.
  if (!description) return;
  flags = wrapper.value;
  // The separator has to match the one setValueAlt splits at. Set flags labelled A and B give
  // "A|B".
  refl::joinStringList(&valueAlt, description->labelCombination(flags), '|');
}

bool PropertyRowBitVector::writeValueTo(void* object, std::size_t size) {
  if (!object || size != sizeof(refl::BitVectorWrapper)) return false;
  static_cast<refl::BitVectorWrapper*>(object)->value = flags;
  return true;
}

PropertyRowWidget* PropertyRowBitVector::makeEditor(PropertyTree* tree) {
  if (!description) return nullptr;
  return new PropertyRowWidgetBitVector(this, tree ? tree->model() : nullptr);
}

PropertyRow* PropertyRowBitVector::clone() const {
  // The wrapper wants the address of a changeable int, which a const method cannot give for flags.
  // The local only has to last through the constructor, because takeWrapper copies the number.
  int bits = flags;
  const refl::BitVectorWrapper wrapper(&bits, description);
  return new PropertyRowBitVector(name, label, wrapper);
}

void PropertyRowBitVector::serializeOwnValue(refl::Archive& ar) {
  ar(valueAlt, "valueAlt", "ValueAlt");
  ar(flags, "flags", "Flags");
}

// Starts from zero, so a label missing from the text clears its flag. With A as 1 and C as 4,
// "A|C" gives 5. Without a description the flags become 0 while the text is still kept.
void PropertyRowBitVector::setValueAlt(const char* text) {
  std::vector<std::string> pieces;
  refl::splitStringList(pieces, text ? text : "", '|');
  flags = 0;
  if (description) {
    for (const std::string& piece : pieces)
      if (!piece.empty()) flags |= description->valueByLabel(piece.c_str());
  }
  valueAlt = text ? text : "";
}

PropertyRowWidgetBitVector::PropertyRowWidgetBitVector(PropertyRowBitVector* row, PropertyTreeModel* model)
    : PropertyRowWidget(row, model), comboBox(new AutoDropCheckComboBox) {
  const refl::StringList& labels = row->description->labels();
  comboBox->set(std::vector<std::string>(labels.begin(), labels.end()), row->valueAlt.c_str());
  comboBox->setDropDownHeight(50);
  // Connected last, so that filling the box above cannot reach onChange and count as an edit.
  comboBox->signalEdited.connect(this, &PropertyRowWidgetBitVector::onChange);
}

// The detaching has to happen here: once this body ends the combo box is destroyed, and the base
// destructor can no longer reach this class's actualWidget.
PropertyRowWidgetBitVector::~PropertyRowWidgetBitVector() { detachActualWidget(); }

Widget* PropertyRowWidgetBitVector::actualWidget() { return comboBox.get(); }

void PropertyRowWidgetBitVector::onChange() {
  if (model) model->beforeRowChange(row);
  // The constructor accepts nothing but a bit vector row, which makes this cast valid.
  static_cast<PropertyRowBitVector*>(row)->setValueAlt(comboBox->value().c_str());
  if (model) model->afterRowChange(row);
}

// ---- Button ----------------------------------------------------------------------------

std::string PropertyRowButton::valueText() const {
  return value.pressed && value.text ? value.text : "";
}

void PropertyRowButton::drawWidget(const RowPaintContext& context) const {
  const Rect& w = context.widgetRect;
  const Rect rect(w.minX - 1, w.minY, w.maxX + 1, w.maxY + 2);
  const std::u16string caption = toWideString(value.text ? value.text : visibleLabel);
  const bool highlighted = selected && context.tree && context.tree->hasFocusOrInplaceInFocus();
  // Looks pushed only while the pointer is over it, so dragging off raises the button without
  // changing value.pressed.
  context.drawButton(rect, caption, pointerInside && value.pressed, highlighted);
}

bool PropertyRowButton::activate(PropertyTree* tree, bool) {
  // Set before the notice, so that whoever reads the row in response finds the button pressed.
  value.pressed = true;
  activated = true;
  if (PropertyTreeModel* model = tree ? tree->model() : nullptr) model->afterRowChange(this);
  return true;
}

bool PropertyRowButton::mousePressed(PropertyTree* tree, Vect2 point, bool&) {
  if (!holds(widgetRect(), point)) return false;
  value.pressed = !value.pressed;
  // A press is accepted only inside the rectangle, so this starts as true and mouseDragged keeps
  // it up to date.
  pointerInside = true;
  if (tree) tree->redraw();
  return true;
}

void PropertyRowButton::mouseDragged(PropertyTree* tree, Vect2 point) {
  const bool inside = holds(widgetRect(), point);
  // Redraws only when the pointer crosses the edge, not on every move.
  if (inside == pointerInside) return;
  pointerInside = inside;
  if (tree) tree->redraw();
}

void PropertyRowButton::mouseReleased(PropertyTree* tree, Vect2 point) {
  if (activated || !holds(widgetRect(), point)) {
    if (PropertyTreeModel* model = tree ? tree->model() : nullptr) model->beforeRowChange(this);
    value.pressed = false;
    if (tree) tree->redraw();
    return;
  }
  activate(tree, false);
}

// ---- Line and marks --------------------------------------------------------------------

void PropertyRowHLine::drawWidget(const RowPaintContext& context) const {
  const Rect& rect = context.widgetRect;
  // With minY 0 and height 20, y is 10 and the edge fills rows 9 and 10.
  const int y = rect.minY + rect.height() / 2;
  const plat::HDC dc = context.graphics->GetHDC();
  plat::drawEdge(dc, plat::Rect{rect.minX, y - 1, rect.maxX, y + 1}, plat::BDR_SUNKENOUTER, plat::BF_RECT);
  // Until the device context is released, the Graphics object cannot be used for other drawing.
  context.graphics->ReleaseHDC(dc);
}

void PropertyRowNot::drawWidget(const RowPaintContext& context) const {
  drawNotMark(*context.graphics, toPlatRect(context.widgetRect), value.value);
}

void PropertyRowRadio::drawWidget(const RowPaintContext& context) const {
  drawRadioMark(*context.graphics, toPlatRect(context.widgetRect), value.value);
}

}  // namespace ww
