/*
 * Copies the values held by a tree's rows into an object while the object's serialize function
 * runs. Each read goes through findNode, which picks a row below currentNode_ and makes it
 * current; the caller then takes the value or lets nested fields read from the row's children, and
 * closeNode steps back to the parent. lastNode_ keeps the row found last, which lets container
 * elements be taken in order. A successful findNode needs exactly one closeNode, or later fields
 * are looked up under the wrong row.
 */
#include "proptree/property_iarchive.h"

#include <type_traits>

#include "proptree/container_rows.h"
#include "proptree/property_row.h"
#include "proptree/row_strings.h"
#include "proptree/string_rows.h"
#include "proptree/tree_model.h"
#include "refl/Serializer.h"

namespace ww {

PropertyIArchive::PropertyIArchive(PropertyTreeModel* model) : refl::Archive(INPUT | EDIT), model_(model) {}

// Null means no row was entered: callers then leave the value alone and must not call closeNode.
// The first call enters the root whatever name it is given, and an unnamed field is looked up by
// its label.
PropertyRow* PropertyIArchive::findNode(const char* name, const char* label, const char* typeName) {
  if (!name) return nullptr;
  if (!*name && label && *label) name = label;
  if (!currentNode_) {
    currentNode_ = lastNode_ = model_->root();
    return currentNode_;
  }
  if (currentNode_->children.empty()) return nullptr;

  PropertyRow* found = nullptr;
  if (currentNode_->isContainer()) {
    // Elements go by position, not by name. Right after a container is entered both pointers are
    // equal, so child 0 is taken. Later lastNode_ may be a field deep inside element 0; climbing
    // from it reaches element 0, and the next one is child 1.
    if (lastNode_ == currentNode_) {
      found = currentNode_->childAt(0);
    } else {
      // The element that holds the row found last, then the one after it.
      PropertyRow* element = lastNode_;
      while (element && element->parent() != currentNode_) element = element->parent();
      if (element) found = currentNode_->childAt(currentNode_->indexOfChild(element) + 1);
    }
  } else {
    found = currentNode_->childNamed(name, nullptr, typeName);
  }
  if (!found) return nullptr;
  // Moved before the valuesDiffer test, so a refused element is still passed over by the next
  // lookup. Refusing the row lets each edited object keep its own value; containers are entered
  // even when they differ.
  lastNode_ = found;
  if (!found->isContainer() && found->valuesDiffer) return nullptr;
  currentNode_ = found;
  return found;
}

// Leaves lastNode_ alone, because findNode needs it to find the next element.
void PropertyIArchive::closeNode() {
  if (currentNode_) currentNode_ = currentNode_->parent();
}

template <class T>
bool PropertyIArchive::readValue(T& value, const char* name, const char* label) {
  PropertyRow* row = findNode(name, label, kScalarTypeName<T>);
  if (!row) return false;
  row->writeValueTo(&value, sizeof value);
  closeNode();
  return true;
}

template <class Text>
bool PropertyIArchive::readText(Text& value, const char* name, const char* label) {
  PropertyRow* row = findNode(name, label, kScalarTypeName<Text>);
  if (!row) return false;
  // A matching row of another class leaves the value untouched and gives false, yet the row was
  // entered and still has to be closed.
  auto* text = dynamic_cast<PropertyRowString*>(row);
  if (text) {
    if constexpr (std::is_same_v<Text, std::string>) text->writeTo(value);
    else value = text->value;
  }
  closeNode();
  return text != nullptr;
}

bool PropertyIArchive::operator()(char& value, const char* name, const char* label) {
  return readValue(value, name, label);
}
bool PropertyIArchive::operator()(signed char& value, const char* name, const char* label) {
  return readValue(value, name, label);
}
bool PropertyIArchive::operator()(unsigned char& value, const char* name, const char* label) {
  return readValue(value, name, label);
}
bool PropertyIArchive::operator()(short& value, const char* name, const char* label) {
  return readValue(value, name, label);
}
bool PropertyIArchive::operator()(unsigned short& value, const char* name, const char* label) {
  return readValue(value, name, label);
}
bool PropertyIArchive::operator()(unsigned long long& value, const char* name, const char* label) {
  return readValue(value, name, label);
}
bool PropertyIArchive::operator()(long long& value, const char* name, const char* label) {
  return readValue(value, name, label);
}
bool PropertyIArchive::operator()(unsigned int& value, const char* name, const char* label) {
  return readValue(value, name, label);
}
bool PropertyIArchive::operator()(int& value, const char* name, const char* label) {
  return readValue(value, name, label);
}
bool PropertyIArchive::operator()(double& value, const char* name, const char* label) {
  return readValue(value, name, label);
}
bool PropertyIArchive::operator()(float& value, const char* name, const char* label) {
  return readValue(value, name, label);
}
bool PropertyIArchive::operator()(bool& value, const char* name, const char* label) {
  return readValue(value, name, label);
}
bool PropertyIArchive::operator()(std::u16string& value, const char* name, const char* label) {
  return readText(value, name, label);
}
bool PropertyIArchive::operator()(std::string& value, const char* name, const char* label) {
  return readText(value, name, label);
}

bool PropertyIArchive::operator()(const refl::Serializer& ser, const char* name, const char* label) {
  const std::string typeName = ser.type().name();
  PropertyRow* row = findNode(name, label, typeName.c_str());
  if (!row) return false;
  // A whole-value row writes the object in one go. Otherwise the object's own serialize function
  // runs, and its fields come back to this archive with this row as the current one.
  if (!row->isWholeValue() || row->isRoot()) ser(*this);
  else row->writeValueTo(ser.object(), ser.size());
  closeNode();
  return true;
}

bool PropertyIArchive::operator()(refl::ContainerSerializationInterface& ser, const char* name, const char* label) {
  const std::string typeName = ser.elementType().name();
  PropertyRow* row = findNode(name, label, typeName.c_str());
  if (!row) return false;
  // Makes the object hold one element per row: with 3 rows, 5 elements are cut to 3. When the
  // edited objects disagree each keeps its own count, so the loop follows the size asked for
  // afterwards.
  if (!row->valuesDiffer) ser.resize(row->children.size());
  const std::size_t size = ser.size();
  for (std::size_t i = 0; i < size; ++i) {
    ser(*this, "", "<");
    ser.next();
  }
  closeNode();
  return true;
}

bool PropertyIArchive::operator()(refl::PointerSerializationInterface& ptr, const char* name, const char* label) {
  const std::string typeName = ptr.baseType().name();
  PropertyRow* row = findNode(name, label, typeName.c_str());
  if (!row) return false;
  auto* pointer = dynamic_cast<PropertyRowPointer*>(row);
  if (!pointer) {
    closeNode();
    return false;
  }
  // Must come before serializer(), so that the pointee read below is of the type chosen in the
  // row. Its fields are then found among the pointer row's children.
  pointer->assignDerivedType(ptr);
  if (const refl::Serializer pointee = ptr.serializer(); pointee.isValid()) pointee(*this);
  closeNode();
  return true;
}

bool PropertyIArchive::openBlock(const char*, const char* label) {
  const char* blockName = label ? label : "";
  const bool found = findNode(blockName, blockName, "") != nullptr;
  // A failed lookup is recorded too, so that closeBlock pops one entry per block and calls
  // closeNode only for a row that was entered.
  openBlocks_.push_back(found);
  return found;
}

void PropertyIArchive::closeBlock() {
  const bool found = !openBlocks_.empty() && openBlocks_.back();
  if (!openBlocks_.empty()) openBlocks_.pop_back();
  if (found) closeNode();
}

}  // namespace ww
