/*
 * Turns one run of an object's serialize function into rows, either in a tree's model or as a
 * default row registered on destruction. The overloads make a row and hand it to updateRow, which
 * places it under currentNode_; a row that can hold others then becomes currentNode_ until
 * closeStruct goes back to its parent. lastNode_ remembers the row written last, so that the next
 * one can be put right behind it. During a refresh the refilled flag tells the rows written this
 * time from stale ones, which closeStruct drops. Opening and closing calls must therefore nest
 * exactly.
 */
#include "proptree/property_oarchive.h"

#include "proptree/container_rows.h"
#include "proptree/numeric_rows.h"
#include "proptree/row_factory.h"
#include "proptree/row_strings.h"
#include "proptree/string_rows.h"
#include "proptree/tree_model.h"
#include "proptree/value_rows.h"
#include "refl/Serializer.h"

namespace ww {

namespace {

// Rows of default values stand for objects that lived only while they were written:
// no row built from them may keep a binding to them.
void unbind(PropertyRow& row) {
  row.serializer = refl::Serializer();
  for (auto& child : row.children) {
    if (child) unbind(*child);
  }
}

}  // namespace

PropertyOArchive::PropertyOArchive(PropertyTreeModel* model)
    : refl::Archive(OUTPUT | EDIT), model_(model) {
  PropertyRow* root = model_->root();
  // A root without children is filled as if new. Otherwise the marks of the previous run are
  // cleared on the root and all rows below it, since a row still marked refilled would be passed
  // over by the search and kept by closeStruct.
  if (root && !root->children.empty()) {
    updateMode_ = true;
    root->refilled = false;
    root->refillCursor = 0;
    root->walkChildren(
        [](PropertyRow& row, PropertyTree*) {
          row.refilled = false;
          row.refillCursor = 0;
          return VISIT_CHILDREN;
        },
        nullptr);
  }
}

// Only a null derivedTypeName picks the element form; an empty one counts as a derived name. Its
// pointer is kept as given, while the other two strings are copied, so its text must outlive the
// archive.
PropertyOArchive::PropertyOArchive(PropertyTreeModel* model, const char* typeName, const char* derivedTypeName,
                                   const char* derivedTypeNameAlt)
    : refl::Archive(OUTPUT | EDIT),
      model_(model),
      typeName_(typeName ? typeName : ""),
      derivedTypeName_(derivedTypeName),
      derivedTypeNameAlt_(derivedTypeNameAlt ? derivedTypeNameAlt : "") {
  if (derivedTypeName_) {
    model_->addDerivedTemplate(nullptr, typeName_.c_str(), derivedTypeName_, derivedTypeNameAlt_.c_str());
  } else {
    model_->setElementTemplate(nullptr, typeName_.c_str());
  }
}

PropertyOArchive::~PropertyOArchive() {
  // An empty typeName_ marks the tree form, whose rows are in the model already. When no row was
  // written nothing is registered over the null row from the constructor.
  if (typeName_.empty() || !rootNode_) return;
  unbind(*rootNode_);
  if (derivedTypeName_) {
    // The row still carries the type name it was created with; it takes the name its class is
    // registered under, so that the row and its entry in the model agree.
    rootNode_->typeName = derivedTypeName_;
    model_->addDerivedTemplate(rootNode_, typeName_.c_str(), derivedTypeName_, derivedTypeNameAlt_.c_str());
  } else {
    model_->setElementTemplate(rootNode_, typeName_.c_str());
  }
}

PropertyRow* PropertyOArchive::currentRoot() const { return rootNode_ ? rootNode_.get() : model_->root(); }

void PropertyOArchive::enterNode(PropertyRow* row) { currentNode_ = row; }

void PropertyOArchive::closeStruct(const char*) {
  if (!currentNode_) return;
  // Keeps the row alive while currentNode_ moves on to the parent, which is null after the top
  // row.
  refl::SharedPtr<PropertyRow> closed = currentNode_;
  lastNode_ = closed.get();
  currentNode_ = closed->parent();
  if (updateMode_) {
    // Runs only once all children have been written. If a list of three elements is refreshed with
    // two, rows 0 and 1 were replaced and marked, and the third goes here. Its parent pointer is
    // cleared first, as something else may still hold the row.
    std::erase_if(closed->children, [](const refl::SharedPtr<PropertyRow>& child) {
      if (child && child->refilled) return false;
      if (child) child->setParent(nullptr);
      return true;
    });
  }
  closed->markLabelDirty();
}

void PropertyOArchive::applyExpandLevels(PropertyRow* row) const {
  // A setting of -1 opens every new row and 0 opens none. Otherwise the depth of the parent
  // counts, with the root at 1: a setting of 1 opens the rows right under the root, 2 also those
  // one level deeper.
  const int levels = model_->expandLevels();
  if (levels == -1 || (levels != 0 && levels >= currentNode_->depth())) row->setExpandedRecursive(true);
}

PropertyRow* PropertyOArchive::updateRow(PropertyRow* newRow, bool block, PropertyRow* previous) {
  if (!newRow) return nullptr;
  refl::SharedPtr<PropertyRow> row = newRow;  // held until it has its place
  const char* label = row->label;
  if (!previous) previous = lastNode_;

  if (!currentNode_) {
    if (updateMode_) {
      // The new top row takes over the old root's children, all unmarked by the constructor, so
      // the values written next find their earlier rows below it.
      row->exchangeChildren(currentRoot());
      row->setParent(nullptr);
      model_->setRoot(row.get());
      row->refilled = true;
      // The same text is set again because the row has its place only now: this marks its
      // ancestors' labels dirty too, which the row's constructor could not do.
      row->setLabel(label);
    } else if (typeName_.empty()) {
      model_->setRoot(row.get());
    } else {
      rootNode_ = row;
    }
    return row.get();
  }

  if (updateMode_ || block) {
    // A refresh meets the rows in the order it wrote them: the search for a row not yet
    // refilled starts after the refilled ones, and the row before is looked for beside
    // the one found, so a refresh of a long list stays linear.
    PropertyRow& node = *currentNode_;
    int at = -1;
    // A block is also looked for among rows already refilled, and outside a refresh as well.
    // Opening the same label twice under one parent thus finds the first row again, and the new
    // one takes over its children.
    if (block) {
      if (PropertyRow* named = node.childNamed(row->name, nullptr, row->typeName, false)) at = node.indexOfChild(named);
    } else {
      at = node.indexOfUnrefilled(row->name, row->typeName);
    }
    PropertyRow* found = node.childAt(at);
    // The row found must stand directly behind the sibling written before it. With rows a, b, c
    // and a run that writes a and then c, c is found at 2 but wanted at 1: the old c is removed
    // and the new one goes in after a, without the old state or children. If previous is no child
    // of this row, nothing was written here yet and the row found is used where it stands.
    if (found && previous && previous->parent() == &node) {
      const int previousAt = at > 0 && node.childAt(at - 1) == previous ? at - 1 : node.indexOfChild(previous);
      if (at != previousAt + 1) {
        node.removeChild(found);
        node.refillCursor = 0;
        found = nullptr;
      }
    }
    if (found) {
      node.replaceChildAt(at, row.get(), true);
      row->refilled = true;
      row->setLabel(label);
      return row.get();
    }
    applyExpandLevels(row.get());
    currentNode_->insertAfter(row.get(), previous);
    row->setLabel(label);
    row->refilled = true;
    return row.get();
  }

  applyExpandLevels(row.get());
  currentNode_->insertAfter(row.get());
  return row.get();
}

refl::SharedPtr<PropertyOArchive> PropertyOArchive::defaultValueArchive(const char* typeName,
                                                                        const char* derivedTypeName,
                                                                        const char* derivedTypeNameAlt) {
  // The null row registered by a default-row archive counts as known. For a type that holds a list
  // of its own type, the inner list gets null here and the recursion ends.
  const bool known = derivedTypeName ? model_->hasDerivedTemplate(typeName, derivedTypeName)
                                     : model_->hasElementTemplate(typeName);
  if (known) return nullptr;
  return new PropertyOArchive(model_, typeName, derivedTypeName, derivedTypeNameAlt);
}

bool PropertyOArchive::addValueRow(PropertyRow* row) {
  // The row becomes lastNode_ without becoming current, so the next value lands behind it at the
  // same level.
  lastNode_ = updateRow(row);
  return true;
}

bool PropertyOArchive::operator()(char& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowNumeric<char>(name, label, value));
}
bool PropertyOArchive::operator()(signed char& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowNumeric<signed char>(name, label, value));
}
bool PropertyOArchive::operator()(unsigned char& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowNumeric<unsigned char>(name, label, value));
}
bool PropertyOArchive::operator()(short& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowNumeric<short>(name, label, value));
}
bool PropertyOArchive::operator()(unsigned short& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowNumeric<unsigned short>(name, label, value));
}
bool PropertyOArchive::operator()(unsigned long long& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowNumeric<unsigned long long>(name, label, value));
}
bool PropertyOArchive::operator()(long long& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowNumeric<long long>(name, label, value));
}
bool PropertyOArchive::operator()(unsigned int& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowNumeric<unsigned int>(name, label, value));
}
bool PropertyOArchive::operator()(int& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowNumeric<int>(name, label, value));
}
bool PropertyOArchive::operator()(double& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowNumeric<double>(name, label, value));
}
bool PropertyOArchive::operator()(float& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowNumeric<float>(name, label, value));
}
bool PropertyOArchive::operator()(std::u16string& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowString(name, label, value));
}
bool PropertyOArchive::operator()(std::string& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowString(name, label, value));
}
bool PropertyOArchive::operator()(bool& value, const char* name, const char* label) {
  return addValueRow(new PropertyRowBool(name, label, value));
}

bool PropertyOArchive::operator()(const refl::Serializer& ser, const char* name, const char* label) {
  const char* typeName = rowTypeName(ser.type());
  refl::SharedPtr<PropertyRow> row = PropertyRowFactory::instance().create(
      typeName, PropertyRowArg(ser.object(), ser.size(), name, label, typeName));
  // Types without a registered row class get a plain row bound to the object, and their members
  // become its children.
  if (!row) row = new PropertyRow(name, label, ser);

  // A whole-value row stands for the object by itself: the object's serialize function is not run
  // and no level is opened.
  if (row->isWholeValue() && currentNode_) {
    lastNode_ = updateRow(row.get(), false, lastNode_);
    return true;
  }
  // The sibling before must be saved first, because lastNode_ is then set to the enclosing row.
  // That row is no child of the new one, so the first member inside is not taken to follow a
  // sibling.
  PropertyRow* previous = lastNode_;
  lastNode_ = currentNode_.get();
  enterNode(updateRow(row.get(), false, previous));
  if (currentNode_->isWholeValue()) return false;
  ser(*this);
  closeStruct(name);
  return true;
}

bool PropertyOArchive::operator()(refl::ContainerSerializationInterface& ser, const char* name, const char* label) {
  const char* elementTypeName = rowTypeName(ser.elementType());
  lastNode_ = currentNode_.get();
  enterNode(updateRow(new PropertyRowContainer(name, label, elementTypeName, elementTypeName, ser.isFixedSize())));

  // The default row is registered when this archive is released at the end of the if, before the
  // elements themselves are written.
  if (refl::SharedPtr<PropertyOArchive> defaults = defaultValueArchive(elementTypeName, nullptr, nullptr)) {
    defaults->setFilter(filterWord());
    ser.serializeNewElement(*defaults, "default", "[+]");
  }

  if (ser.size() > 0) {
    do {
      // Elements pass no name of their own, so in a refresh they are matched by their order among
      // the unrefilled rows of the same type.
      ser(*this, "", "<");
    } while (ser.next());
  }
  closeStruct(name);
  return true;
}

bool PropertyOArchive::operator()(refl::PointerSerializationInterface& ptr, const char* name, const char* label) {
  lastNode_ = currentNode_.get();
  enterNode(updateRow(new PropertyRowPointer(name, label, ptr)));

  const char* baseTypeName = rowTypeName(ptr.baseType());
  if (refl::ClassFactoryBase* factory = ptr.factory()) {
    const int count = factory->size();
    const char* nullLabel = factory->nullLabel();
    // The null choice is stored under an empty class name. A factory without a null label gets the
    // standard text, and one whose label is an empty string gets no null choice at all.
    if (!nullLabel) model_->addDerivedTemplate(nullptr, baseTypeName, "", "[ null ]");
    else if (*nullLabel) model_->addDerivedTemplate(nullptr, baseTypeName, "", nullLabel);
    for (int i = 0; i < count; ++i) {
      const refl::TypeDescription* description = factory->descriptionByIndex(i);
      if (!description) continue;
      refl::SharedPtr<PropertyOArchive> defaults =
          defaultValueArchive(baseTypeName, description->name, description->label);
      if (!defaults) continue;
      defaults->copyContextFrom(*this);
      defaults->setFilter(filterWord());
      factory->serializeNewByIndex(*defaults, i, "name", "nameAlt");
    }
  }

  // The pointee's members go straight under the pointer's row. A null pointer writes none, so in a
  // refresh closeStruct clears the members of the object it held before.
  if (const refl::Serializer pointee = ptr.serializer(); pointee.isValid()) pointee(*this);
  closeStruct(name);
  return true;
}

bool PropertyOArchive::openBlock(const char*, const char* label) {
  lastNode_ = currentNode_.get();
  enterNode(updateRow(new PropertyRow(label, label, ""), true));
  return true;
}

// The name passed is ignored: whichever row is current gets closed.
void PropertyOArchive::closeBlock() { closeStruct("block"); }

}  // namespace ww
