/*
 * Implements rows for text, for a choice from a string list and for an enum, together with the
 * editors that makeEditor creates for them. An editor is filled from its row and then connected to
 * its control's signalEdited. On an edit, onChange calls beforeRowChange, stores the new value in
 * the row and calls afterRowChange, in that order; without a model the row is still changed. The
 * row's value reaches the edited object separately, through writeValueTo or writeTo.
 */
#include "proptree/string_rows.h"

#include "proptree/property_tree.h"
#include "proptree/tree_model.h"
#include "refl/Archive.h"
#include "widgets/combo_box.h"
#include "widgets/entry.h"
#include "widgets/values/file_helpers.h"

namespace ww {

PropertyRowString::PropertyRowString(const char* name, const char* label, const std::string& value)
    : PropertyRowImpl(name, label, toWideString(value.c_str())) {}

std::string PropertyRowString::valueText() const { return fromWideString(value.c_str()); }

PropertyRowWidget* PropertyRowString::makeEditor(PropertyTree* tree) { return new PropertyRowWidgetString(this, tree); }

void PropertyRowString::writeTo(std::string& text) const { text = fromWideString(value.c_str()); }

bool PropertyRowStringListValue::writeValueTo(void* object, std::size_t size) {
  if (!object || size != sizeof(refl::StringListValue)) return false;
  *static_cast<refl::StringListValue*>(object) = value.c_str();
  return true;
}

PropertyRowWidget* PropertyRowStringListValue::makeEditor(PropertyTree* tree) {
  return new PropertyRowWidgetStringListValue(this, tree ? tree->model() : nullptr);
}

namespace {
// Built on first use and alive until exit, so a value that refers to this list does not outlive
// it. Rows without an object pair it with index -1, nothing chosen.
const refl::StringList& emptyStaticList() {
  static const refl::StringList list;
  return list;
}
}  // namespace

PropertyRowStringListStaticValue::PropertyRowStringListStaticValue()
    : PropertyRowImpl("", "", refl::StringListStaticValue(emptyStaticList(), -1)) {}

PropertyRowStringListStaticValue::PropertyRowStringListStaticValue(const void* object, std::size_t, const char* name,
                                                                   const char* label, const char* typeName)
    : PropertyRowImpl(name, label,
                      object ? *static_cast<const refl::StringListStaticValue*>(object)
                             : refl::StringListStaticValue(emptyStaticList(), -1),
                      typeName) {}

bool PropertyRowStringListStaticValue::writeValueTo(void* object, std::size_t size) {
  if (!object || size != sizeof(refl::StringListStaticValue)) return false;
  auto* target = static_cast<refl::StringListStaticValue*>(object);
  // An unchanged choice is left alone: "nothing chosen" is no index the list could check.
  if (target->index() != value.index()) *target = value.index();
  return true;
}

PropertyRowWidget* PropertyRowStringListStaticValue::makeEditor(PropertyTree* tree) {
  return new PropertyRowWidgetStringListValue(this, tree ? tree->model() : nullptr);
}

PropertyRowEnum::PropertyRowEnum(const char* name, const char* label, int value,
                                 const refl::EnumDescription* descriptor)
    : PropertyRow(name, label, ""), value(value), descriptor(descriptor) {}

bool PropertyRowEnum::writeValueTo(void* object, std::size_t size) {
  // The value is stored through an int pointer, so an enum of another width, such as one byte, is
  // refused rather than overrun.
  if (!object || size != 4) return false;
  *static_cast<int*>(object) = value;
  return true;
}

std::string PropertyRowEnum::valueText() const {
  // A value the description does not know shows as empty text; label() is not asked about it.
  if (!descriptor || descriptor->indexOf(value) < 0) return std::string();
  return descriptor->label(value);
}

PropertyRowWidget* PropertyRowEnum::makeEditor(PropertyTree* tree) {
  // The enum editor dereferences the descriptor without a check, so a row without one must not get
  // an editor.
  if (!descriptor) return nullptr;
  return new PropertyRowWidgetEnum(this, tree ? tree->model() : nullptr);
}

// The index counts only labels that are not empty: with the labels "", "A", "B", index 1 picks
// "B". A negative index, or one past the last such label, leaves the value alone.
void PropertyRowEnum::setValueByIndex(int index) {
  if (!descriptor || index < 0) return;
  int count = 0;
  for (const char* label : descriptor->labels()) {
    if (!label || !*label) continue;
    if (count++ == index) {
      value = descriptor->valueByLabel(label);
      return;
    }
  }
}

void PropertyRowEnum::serializeOwnValue(refl::Archive& ar) { ar(value, "value", "Значение"); }

PropertyRow* PropertyRowEnum::clone() const {
  auto* copy = new PropertyRowEnum(name, label, value, descriptor);
  // The constructor used above sets an empty type name, so the copy needs it assigned here.
  copy->typeName = typeName;
  return copy;
}

PropertyRowWidgetString::PropertyRowWidgetString(PropertyRowString* row, PropertyTree* tree)
    : PropertyRowWidget(row, tree ? tree->model() : nullptr),
      tree(tree),
      entry(new Entry(row->value.c_str(), false, 0)),
      initialValue(row->value) {
  entry->signalEdited.connect(this, &PropertyRowWidgetString::onChange);
  prepareEntry(*entry);
}

// Detaching belongs in this destructor: the entry still exists and actualWidget() still resolves
// to this class. By the time the base destructor runs, neither is true.
PropertyRowWidgetString::~PropertyRowWidgetString() { detachActualWidget(); }

Widget* PropertyRowWidgetString::actualWidget() { return entry.get(); }

void PropertyRowWidgetString::commit() {
  if (entry) entry->commit();
}

void PropertyRowWidgetString::onChange() {
  // With valuesDiffer set, even unedited text is stored and announced, so confirming the shown
  // text counts as a change.
  if (entry->textW() != initialValue || row->valuesDiffer) {
    // The model has to hear of the change while the row still holds its old value.
    if (model) model->beforeRowChange(row);
    static_cast<PropertyRowString*>(row)->setValue(entry->textW());
    if (model) model->afterRowChange(row);
  } else if (tree && tree->widget() == this) {
    // Nothing changed: the editor goes (it outlives this handler, see releaseWidget).
    tree->releaseWidget();
  }
}

PropertyRowWidgetStringListValue::PropertyRowWidgetStringListValue(PropertyRowStringListValue* row,
                                                                   PropertyTreeModel* model)
    : PropertyRowWidget(row, model), comboBox(new AutoDropComboBox) {
  fill(row->value);
}

PropertyRowWidgetStringListValue::PropertyRowWidgetStringListValue(PropertyRowStringListStaticValue* row,
                                                                   PropertyTreeModel* model)
    : PropertyRowWidget(row, model), comboBox(new AutoDropComboBox) {
  // The same list and index in the other value type, so one fill() serves both kinds of row.
  fill(refl::StringListValue(row->value.stringList(), row->value.index()));
}

PropertyRowWidgetStringListValue::~PropertyRowWidgetStringListValue() { detachActualWidget(); }

void PropertyRowWidgetStringListValue::fill(const refl::StringListValue& list) {
  comboBox->setItemsFromList(list, false);
  // Connected after the items are set, so a signal raised by filling cannot reach onChange and
  // pass for a choice.
  comboBox->signalEdited.connect(this, &PropertyRowWidgetStringListValue::onChange);
}

Widget* PropertyRowWidgetStringListValue::actualWidget() { return comboBox.get(); }

void PropertyRowWidgetStringListValue::onChange() {
  if (model) model->beforeRowChange(row);
  // The base class keeps the row only as a general row, so the cast finds out which of the two
  // constructors was used.
  if (auto* own = dynamic_cast<PropertyRowStringListValue*>(row)) {
    refl::StringListValue chosen;
    comboBox->value(chosen);
    own->setValue(chosen);
  } else if (auto* shared = dynamic_cast<PropertyRowStringListStaticValue*>(row)) {
    // The copy brings the row's own string list along; the combo box then sets the choice in it.
    refl::StringListStaticValue chosen = shared->value;
    comboBox->value(chosen);
    shared->setValue(chosen);
  }
  // Kept last because the notice may rebuild the row, so the row is not touched after it.
  if (model) model->afterRowChange(row);
}

PropertyRowWidgetEnum::PropertyRowWidgetEnum(PropertyRowEnum* row, PropertyTreeModel* model)
    : PropertyRowWidget(row, model), comboBox(new AutoDropComboBox) {
  const refl::EnumDescription& description = *row->descriptor;
  // A value the description does not know chooses no label (the first item).
  const char* current = description.indexOf(row->value) >= 0 ? description.label(row->value) : "";
  comboBox->setItemsFromList(refl::StringListValue(description.labels(), current), true);
  comboBox->signalEdited.connect(this, &PropertyRowWidgetEnum::onChange);
}

PropertyRowWidgetEnum::~PropertyRowWidgetEnum() { detachActualWidget(); }

Widget* PropertyRowWidgetEnum::actualWidget() { return comboBox.get(); }

void PropertyRowWidgetEnum::onChange() {
  if (model) model->beforeRowChange(row);
  // If the combo box reports a negative index, setValueByIndex keeps the old value, yet the model
  // still gets both notices.
  static_cast<PropertyRowEnum*>(row)->setValueByIndex(comboBox->selectedIndex());
  if (model) model->afterRowChange(row);
}

}  // namespace ww
