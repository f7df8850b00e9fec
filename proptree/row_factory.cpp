/*
 * Ties value types and registered names to the row classes that edit them. registerPropertyRows
 * fills two tables at start-up: the class factory, which makes a row from its registered name, and
 * the row factory, which makes a row for a value's type. The value itself reaches a creator
 * through the static fields of PropertyRowArg, so the record is built first and the row created
 * from it before another record replaces the fields.
 */
#include "proptree/row_factory.h"

#include "proptree/color_rows.h"
#include "proptree/container_rows.h"
#include "proptree/decorator_rows.h"
#include "proptree/numeric_rows.h"
#include "proptree/row_strings.h"
#include "proptree/slider_rows.h"
#include "proptree/string_rows.h"
#include "proptree/tree_operator.h"
#include "proptree/value_rows.h"
#include "refl/ClassFactory.h"

namespace ww {

// The starting values equal those of a record without a value, so a creator that runs before the
// first record makes its default row.
void* PropertyRowArg::object = nullptr;
std::size_t PropertyRowArg::size = 0;
const char* PropertyRowArg::name = "";
const char* PropertyRowArg::nameAlt = "";
const char* PropertyRowArg::typeName = "";

// The parameters hide the static fields of the same names, so each assignment names the class; a
// bare "size = size" would assign the parameter to itself. Only pointers are stored: the value and
// the three texts must stay alive until the creator has used them.
PropertyRowArg::PropertyRowArg(void* object, std::size_t size, const char* name,
                               const char* nameAlt, const char* typeName) {
  PropertyRowArg::object = object;
  PropertyRowArg::size = size;
  PropertyRowArg::name = name;
  PropertyRowArg::nameAlt = nameAlt;
  PropertyRowArg::typeName = typeName;
}

namespace {

// The name is the key a row is read back by, so changing one cuts off rows written under the old
// name.
template <class Row>
void addRowClass(const char* name, const char* label) {
  refl::registerClass<PropertyRow, Row>(name, label);
}

}  // namespace

void registerPropertyRows() {
  // Set before the first registration, so a call made while the registrations run returns at once
  // as well.
  static bool done = false;
  if (done) return;
  done = true;

  // The rows from here to PropertyRowString get a class name but no row factory entry in this
  // function.
  addRowClass<PropertyRow>("PropertyRow", "Structure");
  addRowClass<PropertyRowContainer>("PropertyRowContainer", "Container");
  addRowClass<PropertyRowEnum>("PropertyRowEnum", "Enum");
  addRowClass<PropertyRowPointer>("PropertyRowPointer", "SharedPtr");
  addRowClass<PropertyRowNumeric<float>>("PropertyRowFloat", "float");
  addRowClass<PropertyRowNumeric<double>>("PropertyRowDouble", "double");
  addRowClass<PropertyRowNumeric<char>>("PropertyRowChar", "char");
  addRowClass<PropertyRowNumeric<signed char>>("PropertyRowSignedChar", "signed char");
  addRowClass<PropertyRowNumeric<unsigned char>>("PropertyRowUnsignedChar", "unsigned char");
  addRowClass<PropertyRowNumeric<short>>("PropertyRowShort", "short");
  addRowClass<PropertyRowNumeric<int>>("PropertyRowInt", "int");
  addRowClass<PropertyRowLong>("PropertyRowLong", "long");
  addRowClass<PropertyRowNumeric<long long>>("PropertyRowLongLong", "long long");
  addRowClass<PropertyRowNumeric<unsigned short>>("PropertyRowUnsignedShort", "unsigned short");
  addRowClass<PropertyRowNumeric<unsigned int>>("PropertyRowUnsignedInt", "unsigned int");
  addRowClass<PropertyRowUnsignedLong>("PropertyRowUnsignedLong", "unsigned long");
  addRowClass<PropertyRowNumeric<unsigned long long>>("PropertyRowUnsignedLongLong", "unsigned long long");
  addRowClass<PropertyRowString>("PropertyRowString", "string");
  // From here a value type comes with two calls: the entry lets a value of that type find its row,
  // the class name lets the row be read back. A new row kind of this sort needs both.
  addRowFactoryEntry<refl::StringListValue, PropertyRowStringListValue>();
  addRowClass<PropertyRowStringListValue>("PropertyRowStringListValue", "StringListValue");
  addRowFactoryEntry<refl::StringListStaticValue, PropertyRowStringListStaticValue>();
  addRowClass<PropertyRowStringListStaticValue>("PropertyRowStringListStaticValue", "StringListStaticValue");
  // Keep the place of this call: keys are taken from the type names at the moment of each entry,
  // and registering a type can change its name.
  registerTreeOperatorTypes();
  addRowFactoryEntry<Icon, PropertyRowIcon>();
  addRowClass<PropertyRowIcon>("PropertyRowIcon", "Icon");
  addRowFactoryEntry<IconToggle, PropertyRowIconToggle>();
  addRowClass<PropertyRowIconToggle>("PropertyRowIconToggle", "IconToggle");
  addRowFactoryEntry<SliderDecoratorf, PropertyRowSliderf>();
  addRowClass<PropertyRowSliderf>("PropertyRowSliderf", "SliderDecoratorf");
  addRowFactoryEntry<SliderDecoratori, PropertyRowSlideri>();
  addRowClass<PropertyRowSlideri>("PropertyRowSlideri", "SliderDecoratori");
  addRowFactoryEntry<KeyPress, PropertyRowHotkey>();
  addRowClass<PropertyRowHotkey>("PropertyRowHotkey", "KeyPress");
  // The four colour types share one row template, but each instance has its own key and its own
  // name.
  addRowFactoryEntry<Color, PropertyRowColor<Color>>();
  addRowClass<PropertyRowColor<Color>>("PropertyRowWWColor", "Color");
  addRowFactoryEntry<Color3c, PropertyRowColor<Color3c>>();
  addRowClass<PropertyRowColor<Color3c>>("PropertyRowColor3c", "Color3c");
  addRowFactoryEntry<Color4c, PropertyRowColor<Color4c>>();
  addRowClass<PropertyRowColor<Color4c>>("PropertyRowColor4c", "Color4c");
  addRowFactoryEntry<Color4f, PropertyRowColor<Color4f>>();
  addRowClass<PropertyRowColor<Color4f>>("PropertyRowColor4f", "Color4f");
  addRowFactoryEntry<FileSelector, PropertyRowFileSelector>();
  addRowClass<PropertyRowFileSelector>("PropertyRowFileSelector", "FileSelector");
  addRowFactoryEntry<refl::BitVectorWrapper, PropertyRowBitVector>();
  addRowClass<PropertyRowBitVector>("PropertyRowBitVector", "BitVectorWrapper");
  addRowFactoryEntry<ButtonDecorator, PropertyRowButton>();
  addRowClass<PropertyRowButton>("PropertyRowButton", "ButtonDecorator");
  addRowFactoryEntry<HLineDecorator, PropertyRowHLine>();
  addRowClass<PropertyRowHLine>("PropertyRowHLine", "HLineDecorator");
  addRowFactoryEntry<NotDecorator, PropertyRowNot>();
  addRowClass<PropertyRowNot>("PropertyRowNot", "NotDecorator");
  addRowFactoryEntry<RadioDecorator, PropertyRowRadio>();
  addRowClass<PropertyRowRadio>("PropertyRowRadio", "RadioDecorator");
  // Called for its effect alone, the result is dropped: the pool takes its place in the start-up
  // order here, before the row of bool.
  defaultRowStringPool();
  addRowClass<PropertyRowBool>("PropertyRowBool", "bool");
}

}  // namespace ww
