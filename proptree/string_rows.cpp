#include "proptree/string_rows.h"

#include "proptree/property_tree.h"
#include "proptree/tree_model.h"
#include "refl/Archive.h"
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

namespace {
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

PropertyRowEnum::PropertyRowEnum(const char* name, const char* label, int value,
                                 const refl::EnumDescription* descriptor)
    : PropertyRow(name, label, ""), value(value), descriptor(descriptor) {}

bool PropertyRowEnum::writeValueTo(void* object, std::size_t size) {
  if (!object || size != 4) return false;
  *static_cast<int*>(object) = value;
  return true;
}

std::string PropertyRowEnum::valueText() const {
  if (!descriptor || descriptor->indexOf(value) < 0) return std::string();
  return descriptor->label(value);
}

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

PropertyRowWidgetString::~PropertyRowWidgetString() { detachActualWidget(); }

Widget* PropertyRowWidgetString::actualWidget() { return entry.get(); }

void PropertyRowWidgetString::commit() {
  if (entry) entry->commit();
}

void PropertyRowWidgetString::onChange() {
  if (entry->textW() != initialValue || row->valuesDiffer) {
    if (model) model->beforeRowChange(row);
    static_cast<PropertyRowString*>(row)->setValue(entry->textW());
    if (model) model->afterRowChange(row);
  } else if (tree && tree->widget() == this) {
    // Nothing changed: the editor goes (it outlives this handler, see releaseWidget).
    tree->releaseWidget();
  }
}

}  // namespace ww
