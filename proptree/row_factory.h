// Which row class edits a value: the row factory, keyed by the value type's name, and
// the class factory of the rows, which reads rows back by their registered names.
#pragma once
#include <cstddef>
#include <string>

#include "proptree/property_row.h"
#include "refl/Factory.h"
#include "refl/TypesFactory.h"

namespace ww {

// The value the row factory's creators build their row from. The record carries
// nothing itself: its constructor stores the value's address, size, name, label and
// type name where the creators read them, and they stay there until the next record.
struct PropertyRowArg {
  // No value: creators make the row kind's default row.
  PropertyRowArg() : PropertyRowArg(nullptr, 0, "", "", "") {}
  PropertyRowArg(void* object, std::size_t size, const char* name, const char* nameAlt,
                 const char* typeName);

  static void* object;
  static std::size_t size;
  static const char* name;
  static const char* nameAlt;
  static const char* typeName;
};

using PropertyRowFactory = refl::Factory<std::string, PropertyRow, PropertyRowArg>;

// Makes Row from the value of the current PropertyRowArg (its constructor from a value
// pointer, size, name, label and type name), or Row's default row without a value.
template <class Row>
class PropertyRowCreator : public PropertyRowFactory::CreatorBase {
 public:
  PropertyRow* create(PropertyRowArg) const override {
    if (!PropertyRowArg::object) return new Row();
    return new Row(PropertyRowArg::object, PropertyRowArg::size, PropertyRowArg::name,
                   PropertyRowArg::nameAlt, PropertyRowArg::typeName);
  }
};

// The row factory's key of a value type: the name refl::TypeID gives it, which the
// property archive looks values up by. Take it only after every registration of the
// type library (a type registered later changes its name).
template <class Value>
std::string rowFactoryKey() {
  return refl::TypeID::get<Value>().name();
}

// Row edits values of type Value.
template <class Value, class Row>
void addRowFactoryEntry() {
  static const PropertyRowCreator<Row> creator;
  PropertyRowFactory::instance().add(rowFactoryKey<Value>(), &creator);
}

// Registers the row classes in the class factory of rows and their value types in the
// row factory, in the one start-up order; between them the tree operators' types and
// the default pool of row texts. The start-up calls it after every other registration
// of the type library; a second call registers nothing.
void registerPropertyRows();

}  // namespace ww
