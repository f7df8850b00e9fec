// Value rows: numbers read from and written as text, the numeric in-place editor, the bool
// row, writing values back into objects, the value-field drawing, and the row classes and
// the row factory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/gdi.h"
#include "proptree/color_rows.h"
#include "proptree/container_rows.h"
#include "proptree/decorator_rows.h"
#include "proptree/numeric_rows.h"
#include "proptree/property_tree.h"
#include "proptree/row_factory.h"
#include "proptree/row_paint.h"
#include "proptree/slider_rows.h"
#include "proptree/string_rows.h"
#include "proptree/tests/row_drawing.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_model.h"
#include "proptree/value_rows.h"
#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"
#include "refl/ClassFactory.h"
#include "widgets/entry.h"
#include "widgets/signals.h"

namespace {

using proptree_test::add;
using proptree_test::ChangeCounter;
using ww::PropertyRow;
using ww::PropertyRowNumeric;
using Row = refl::SharedPtr<PropertyRow>;

// What a text gives in a row of type T, as that row shows it again.
template <class T>
std::string parsed(const char* text) {
  // Starts from a zero value, reads the text and shows the result as text again, so each expected
  // string covers both the conversion into the type and the way the row prints it.
  PropertyRowNumeric<T> row("n", "n", T());
  row.setValueFromString(text);
  return row.valueText();
}

TEST(NumericRowTest, TextsBecomeValuesOfTheRowsWidth) {
  // The fraction is cut off towards zero, so 12.9 gives 12 and -12.9 gives -12. A whole number too
  // large for a narrow type keeps only its low bits: 300 - 256 = 44, 200 - 256 = -56, 70000 -
  // 65536 = 4464, and 4294967297 - 4294967296 = 1. Text without a number gives 0; leading spaces
  // and a trailing letter do not matter, so "  1e3x" is 1000.
  struct Case {
    const char* what;
    // Doubles above 2^53 lie two apart. 9007199254740993 is halfway between two of them and goes
    // to the even neighbour, ending in 992; 9007199254740995 goes up to the one ending in 996 for
    // the same reason. A value outside the range of the 64-bit type, such as 1e30, ends as its
    // minimum.
    std::string got, want;
  } cases[] = {
      {"int 12.9", parsed<int>("12.9"), "12"},
      {"int -12.9", parsed<int>("-12.9"), "-12"},
      {"int no number", parsed<int>("speed"), "0"},
      {"int empty", parsed<int>(""), "0"},
      {"int 1e3", parsed<int>("  1e3x"), "1000"},
      {"unsigned char 300", parsed<unsigned char>("300"), "44"},
      {"signed char 200", parsed<signed char>("200"), "-56"},
      {"char 65", parsed<char>("65"), "65"},
      {"short 70000", parsed<short>("70000"), "4464"},
      {"unsigned short -1", parsed<unsigned short>("-1"), "65535"},
      {"unsigned int 4294967295", parsed<unsigned int>("4294967295"), "4294967295"},
      {"unsigned int 4294967297", parsed<unsigned int>("4294967297"), "1"},
      // Outside the 32-bit range the conversion gives its minimum.
      {"int 4294967295", parsed<int>("4294967295"), "-2147483648"},
      {"int nan", parsed<int>("nan"), "-2147483648"},
      {"long 4294967295", [] {
         // The long row is a class of its own and not an instance of the numeric template, so
         // parsed() cannot make it. With 32 bits on Windows, long gives the same result as int.
         ww::PropertyRowLong row;
         row.setValueFromString("4294967295");
         return row.valueText();
       }(), "-2147483648"},
      // Through a double: an odd value above 2^53 comes back as a neighbour.
      {"long long 2^53+1", parsed<long long>("9007199254740993"), "9007199254740992"},
      {"long long -2^53-1", parsed<long long>("-9007199254740993"), "-9007199254740992"},
      {"unsigned long long 2^53+3", parsed<unsigned long long>("9007199254740995"), "9007199254740996"},
      {"long long 1e30", parsed<long long>("1e30"), "-9223372036854775808"},
      {"float 0.1", parsed<float>("0.1"), "0.1"},
      {"double -2.5e-3", parsed<double>("-2.5e-3"), "-0.0025"},
      {"double 1/3", parsed<double>("0.333333333"), "0.33333"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // A char is shown as its number and not as a letter, in both the narrow and the wide text.
  PropertyRowNumeric<char> letter("c", "c", 'A');
  EXPECT_EQ(letter.valueText(), "65");
  EXPECT_EQ(letter.valueWText(), u"65");
}

TEST(NumericRowTest, SetValueFromStringTellsWhetherTheValueChanged) {
  PropertyRowNumeric<int> whole("n", "n", 12);
  // The comparison is made on the converted value and not on the text: 12.7 becomes 12, which the
  // row already holds.
  EXPECT_FALSE(whole.setValueFromString("12.7"));  // still 12
  EXPECT_TRUE(whole.setValueFromString("13"));
  EXPECT_EQ(whole.value, 13);

  // 0.5 has an exact float, so reading it back is no change, while 0.50001 is far enough away to
  // be another float.
  PropertyRowNumeric<float> real("f", "f", 0.5f);
  EXPECT_FALSE(real.setValueFromString("0.5"));
  EXPECT_TRUE(real.setValueFromString("0.50001"));
}


// ---- The numeric editor --------------------------------------------------------------

// The editor of an int row holding 12, opened by the tree; the typed text is committed
// as when editing ends.
TEST(NumericEditorTest, CommittedTextChangesTheRowOrClosesTheEditor) {
  // The cases separate two questions: whether the text gives a new value, and whether the objects
  // disagree. Either one is enough for the change to be written; with neither, the editor closes
  // and no notice is sent.
  struct Case {
    const char* text;
    bool valuesDiffer;
    int value;
    bool changeNotice;  // afterRowChange reached the model
    bool editorKept;
  } cases[] = {
      // A change reaches the tree, whose update drops the editor as well.
      {"13", false, 13, true, false},
      {"12.9", false, 12, false, false},  // the same value: nothing to write
      {"12", true, 12, true, false},      // the objects disagree: written to all of them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A tree of its own for each case, so the undo stack and the editor start empty.
    proptree_test::RowTree tree;
    tree.model()->setUndoEnabled(true);
    auto* row = add<PropertyRowNumeric<int>>(tree.model()->root(), "n", "n", 12);
    // Set before the editor opens. The field still starts with the row's own 12, not with a sign
    // that the objects differ.
    row->valuesDiffer = c.valuesDiffer;
    ChangeCounter changes;
    tree.model()->signalChanged.connect(&changes, &ChangeCounter::count);

    ASSERT_TRUE(tree.spawnWidget(row, false));
    auto* editor = dynamic_cast<ww::PropertyRowWidgetNumeric*>(tree.widget());
    ASSERT_NE(editor, nullptr);
    ww::Entry* entry = editor->entry.get();
    EXPECT_EQ(entry->text(), "12");
    EXPECT_EQ(editor->actualWidget(), entry);
    EXPECT_TRUE(entry->swallowReturn() && entry->swallowArrows() && entry->swallowEscape());
    EXPECT_TRUE(entry->flat());

    entry->setText(c.text);
    // Does what the end of editing does, without any window messages. The editor may be gone after
    // this call, so the checks below ask the row, the model and the tree, and no longer use the
    // entry.
    entry->commit();
    EXPECT_EQ(row->value, c.value);
    EXPECT_EQ(changes.n, c.changeNotice ? 1 : 0);
    EXPECT_EQ(tree.widget() != nullptr, c.editorKept);
    EXPECT_EQ(tree.model()->undoStack().size(), 1u);  // recorded before the text was read
  }
}

TEST(NumericEditorTest, ReadOnlyRowsOpenNoEditorUnlessActivatable) {
  proptree_test::RowTree tree;
  auto* row = add<PropertyRowNumeric<float>>(tree.model()->root(), "f", "!f", 1.5f);
  row->refreshLabels();
  // A single exclamation mark refuses the editor even though the activation is forced.
  EXPECT_FALSE(row->activate(&tree, true));
  row->setLabel("!!f");
  // The marks in the label take effect when labels are refreshed, so a new label alone would not
  // make the row activatable.
  row->refreshLabels();
  EXPECT_TRUE(row->activate(&tree, true));
  auto* editor = dynamic_cast<ww::PropertyRowWidgetNumeric*>(tree.widget());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->entry->text(), "1.5");
}

// Each row kind writes only into an object of exactly its value's size.
TEST(ValueRowTest, WriteValueToRefusesOtherSizes) {
  // A recognisable pattern, so that a write by a row that should have refused would show as a
  // changed value.
  std::uint64_t object = 0xAAAAAAAAAAAAAAAAull;
  const std::uint64_t untouched = object;

  PropertyRowNumeric<short> narrow("s", "s", -2);
  // Eight bytes are offered to a two-byte value. The row must refuse and not fill a part of the
  // object.
  EXPECT_FALSE(narrow.writeValueTo(&object, sizeof object));
  // The size is right here, so it is the null address that is refused.
  EXPECT_FALSE(narrow.writeValueTo(nullptr, sizeof(short)));
  EXPECT_EQ(object, untouched);
  short s = 0;
  EXPECT_TRUE(narrow.writeValueTo(&s, sizeof s));
  EXPECT_EQ(s, -2);

  PropertyRowNumeric<double> wide("d", "d", 1.5);
  // The opposite case: the object is smaller than the value, and writing would run past its end.
  char small[4] = {};
  EXPECT_FALSE(wide.writeValueTo(small, sizeof small));
  double d = 0;
  EXPECT_TRUE(wide.writeValueTo(&d, sizeof d));
  EXPECT_EQ(d, 1.5);

  ww::PropertyRowBool flag("b", "b", true);
  EXPECT_FALSE(flag.writeValueTo(&object, sizeof object));
  EXPECT_EQ(object, untouched);
  bool b = false;
  EXPECT_TRUE(flag.writeValueTo(&b, sizeof b));
  EXPECT_TRUE(b);
}

TEST(ValueRowTest, TypeNamesAndClones) {
  EXPECT_STREQ(PropertyRowNumeric<int>("a", "A", 1).typeName, "int");
  // The type name of the 64-bit row is the Windows spelling, while the row class is registered
  // under the label "long long".
  EXPECT_STREQ(PropertyRowNumeric<long long>("a", "A", 1).typeName, "__int64");
  EXPECT_STREQ(ww::PropertyRowLong("a", "A", 1).typeName, "long");
  EXPECT_STREQ(ww::PropertyRowUnsignedLong("a", "A", 1).typeName, "unsigned long");
  EXPECT_STREQ(ww::PropertyRowBool("a", "A", true).typeName, "bool");
  // A fourth argument takes the place of the name that would follow from the value's type.
  EXPECT_STREQ(PropertyRowNumeric<int>("a", "A", 1, "count").typeName, "count");

  Row parent = new ww::PropertyRowLong("a", "A", 7, "count");
  // The child is there to show that a clone copies the whole subtree and not just the row itself.
  add<ww::PropertyRowBool>(parent.get(), "b", "B", true);
  Row copy = parent->clone();
  auto* longCopy = dynamic_cast<ww::PropertyRowLong*>(copy.get());
  ASSERT_NE(longCopy, nullptr);
  EXPECT_EQ(longCopy->value, 7);
  EXPECT_STREQ(longCopy->typeName, "count");
  EXPECT_STREQ(longCopy->label, "A");
  ASSERT_EQ(copy->children.size(), 1u);
  auto* boolCopy = dynamic_cast<ww::PropertyRowBool*>(copy->childAt(0));
  ASSERT_NE(boolCopy, nullptr);
  EXPECT_TRUE(boolCopy->value);
  // The copied child must point to the copied parent; a link to the original would tie the two
  // trees together.
  EXPECT_EQ(boolCopy->parent(), copy.get());

  EXPECT_TRUE(copy->isWholeValue());
  EXPECT_FALSE(copy->drawsNoWidget());
  // A number is edited in the value column, while a bool has its check box in front of the label.
  EXPECT_EQ(copy->widgetPlace(), ww::PLACE_VALUE_COLUMN);
  EXPECT_EQ(boolCopy->widgetPlace(), ww::PLACE_BEFORE_TEXT);
}

TEST(ValueRowTest, ValueFieldWidthsComeFromTheLabel) {
  PropertyRowNumeric<int> row("a", "a", 1);
  row.refreshLabels();
  EXPECT_EQ(row.minimalWidgetWidth(), 40);
  // The number between the angle brackets sets the width of the value field, 70 in place of the
  // default 40, and the field then also keeps that width.
  row.setLabel(">70>a");
  row.refreshLabels();
  EXPECT_EQ(row.minimalWidgetWidth(), 70);
  EXPECT_TRUE(row.widgetKeepsWidth());
}

TEST(BoolRowTest, ActivationTogglesAsOneUndoableChange) {
  proptree_test::RowTree tree;
  // Switched on before the first toggle, so that every activation leaves a record.
  tree.model()->setUndoEnabled(true);
  auto* flag = add<ww::PropertyRowBool>(tree.model()->root(), "on", "on", false);
  for (bool expected : {true, false, true}) {
    EXPECT_TRUE(flag->activate(&tree, false));
    // Looked up again after each activation, since a change reported to the tree may replace the
    // rows.
    flag = dynamic_cast<ww::PropertyRowBool*>(tree.model()->root()->childAt(0));
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->value, expected);
  }
  // Three toggles from off give on, off, on, and each is a record of its own, so they can be
  // undone one by one.
  EXPECT_EQ(tree.model()->undoStack().size(), 3u);
  EXPECT_EQ(flag->valueWText(), u"true");
}

TEST(BoolRowTest, AnAmpersandLabelFeedsTheParentWhileOn) {
  Row parent = new PropertyRow("p", "p", "S");
  auto* flag = add<ww::PropertyRowBool>(parent.get(), "fast", "&Fast", true);
  add<ww::PropertyRowBool>(parent.get(), "slow", "&Slow", false);
  parent->refreshLabels();
  // Only the flag that is on gives its label, without the ampersand, to the parent. The slow one
  // is off and leaves no trace in the digest.
  EXPECT_EQ(parent->digest, u"Fast");

  flag->value = false;
  // The value was set directly, so the row has to be marked by hand; otherwise the refresh could
  // keep the parent's old digest.
  flag->markLabelDirty();
  parent->refreshLabels();
  EXPECT_EQ(parent->digest, u"");
}

// The value field and the check box on the recording canvas.
using ValueDrawingTest = proptree_test::RowDrawingTest;

TEST_F(ValueDrawingTest, FieldShowsValueDifferenceOrPlainReadOnlyText) {
  PropertyRowNumeric<int> row("a", "a", 42);
  auto calls = draw(row);
  ASSERT_EQ(calls.size(), 3u);  // entry box fill and outline, then the text
  EXPECT_EQ(calls[0].op, plat::DrawOp::GpFillPath);
  // The box starts at 101 and its text at 104, so the text is set in from the edge of the box.
  EXPECT_EQ(calls[0].path.front().x, 101.0f);  // the widget rectangle less 1
  EXPECT_EQ(calls[2].text, u"42");
  EXPECT_EQ(calls[2].x, 104.0f);
  EXPECT_EQ(calls[2].w, 92.0f);

  // The row still holds 42, but with several objects that disagree the field shows dots instead,
  // on a shadow-coloured box.
  row.valuesDiffer = true;
  calls = draw(row);
  EXPECT_EQ(textsOf(calls), std::vector<std::u16string>{u" ... "});
  EXPECT_EQ(calls[0].fill.blendColors.front(), ww::systemColor(plat::COLOR_BTNSHADOW).GetValue());

  row.valuesDiffer = false;
  row.readOnly = true;
  calls = draw(row);
  // A read-only value is drawn as plain text in the button text colour. Without a box there is a
  // single call, and the text starts at 103, one pixel further left than in the field.
  ASSERT_EQ(calls.size(), 1u);  // no box
  EXPECT_EQ(calls[0].text, u"42");
  EXPECT_EQ(calls[0].x, 103.0f);
  EXPECT_EQ(calls[0].fill.color, ww::systemColor(plat::COLOR_BTNTEXT).GetValue());
}

TEST_F(ValueDrawingTest, BoolDrawsACheckBoxOrTheMixedBox) {
  ww::PropertyRowBool flag("b", "b", true);
  auto calls = draw(flag);
  ASSERT_FALSE(calls.empty());
  // The mark comes last because it is drawn over the box.
  EXPECT_EQ(calls.back().op, plat::DrawOp::GpDrawImage);  // the check mark

  // The value is still true, yet the mixed box takes the place of the check mark: with differing
  // values the row's own value is not shown.
  flag.valuesDiffer = true;
  calls = draw(flag);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].op, plat::DrawOp::RoundRect);
  EXPECT_EQ(calls.back().op, plat::DrawOp::DrawState);
}

// ---- Row classes and the row factory ---------------------------------------------------

struct RegisteredRow {
  const char* name;
  const char* label;
  const std::type_info& type;
  // What valueText() gives for a row made without a value. For a bool that is off this is an empty
  // text, not "false".
  std::string defaultText;
};

// The order of the entries counts: it is compared with the order in the class factory. A new row
// class therefore has its place here where it is registered, not simply at the end.
const std::vector<RegisteredRow>& registeredRows() {
  static const std::vector<RegisteredRow> rows = {
      {"PropertyRow", "Structure", typeid(PropertyRow), ""},
      {"PropertyRowContainer", "Container", typeid(ww::PropertyRowContainer), "0"},
      {"PropertyRowEnum", "Enum", typeid(ww::PropertyRowEnum), ""},
      {"PropertyRowPointer", "SharedPtr", typeid(ww::PropertyRowPointer), ""},
      {"PropertyRowFloat", "float", typeid(PropertyRowNumeric<float>), "0"},
      {"PropertyRowDouble", "double", typeid(PropertyRowNumeric<double>), "0"},
      {"PropertyRowChar", "char", typeid(PropertyRowNumeric<char>), "0"},
      {"PropertyRowSignedChar", "signed char", typeid(PropertyRowNumeric<signed char>), "0"},
      {"PropertyRowUnsignedChar", "unsigned char", typeid(PropertyRowNumeric<unsigned char>), "0"},
      {"PropertyRowShort", "short", typeid(PropertyRowNumeric<short>), "0"},
      {"PropertyRowInt", "int", typeid(PropertyRowNumeric<int>), "0"},
      {"PropertyRowLong", "long", typeid(ww::PropertyRowLong), "0"},
      {"PropertyRowLongLong", "long long", typeid(PropertyRowNumeric<long long>), "0"},
      {"PropertyRowUnsignedShort", "unsigned short", typeid(PropertyRowNumeric<unsigned short>), "0"},
      {"PropertyRowUnsignedInt", "unsigned int", typeid(PropertyRowNumeric<unsigned int>), "0"},
      {"PropertyRowUnsignedLong", "unsigned long", typeid(ww::PropertyRowUnsignedLong), "0"},
      {"PropertyRowUnsignedLongLong", "unsigned long long", typeid(PropertyRowNumeric<unsigned long long>),
       "0"},
      {"PropertyRowString", "string", typeid(ww::PropertyRowString), ""},
      {"PropertyRowStringListValue", "StringListValue", typeid(ww::PropertyRowStringListValue), ""},
      {"PropertyRowStringListStaticValue", "StringListStaticValue", typeid(ww::PropertyRowStringListStaticValue),
       ""},
      {"PropertyRowIcon", "Icon", typeid(ww::PropertyRowIcon), ""},
      {"PropertyRowIconToggle", "IconToggle", typeid(ww::PropertyRowIconToggle), ""},
      {"PropertyRowSliderf", "SliderDecoratorf", typeid(ww::PropertyRowSliderf), "0"},
      {"PropertyRowSlideri", "SliderDecoratori", typeid(ww::PropertyRowSlideri), "0"},
      {"PropertyRowHotkey", "KeyPress", typeid(ww::PropertyRowHotkey), ww::KeyPress().toString(false)},
      {"PropertyRowWWColor", "Color", typeid(ww::PropertyRowColor<ww::Color>), "(255 255 255 255)"},
      {"PropertyRowColor3c", "Color3c", typeid(ww::PropertyRowColor<Color3c>), "(0 0 0)"},
      {"PropertyRowColor4c", "Color4c", typeid(ww::PropertyRowColor<Color4c>), "(255 255 255 255)"},
      {"PropertyRowColor4f", "Color4f", typeid(ww::PropertyRowColor<Color4f>), "(0 0 0 0)"},
      {"PropertyRowFileSelector", "FileSelector", typeid(ww::PropertyRowFileSelector), ""},
      {"PropertyRowBitVector", "BitVectorWrapper", typeid(ww::PropertyRowBitVector), ""},
      {"PropertyRowButton", "ButtonDecorator", typeid(ww::PropertyRowButton), ""},
      {"PropertyRowHLine", "HLineDecorator", typeid(ww::PropertyRowHLine), ""},
      {"PropertyRowNot", "NotDecorator", typeid(ww::PropertyRowNot), ""},
      {"PropertyRowRadio", "RadioDecorator", typeid(ww::PropertyRowRadio), ""},
      {"PropertyRowBool", "bool", typeid(ww::PropertyRowBool), ""},
  };
  return rows;
}

TEST(RowRegistrationTest, EveryNameCreatesItsClassWithTheDefaultValue) {
  ww::registerPropertyRows();
  auto& factory = refl::ClassFactory<PropertyRow>::instance();
  std::vector<std::string> listed;
  // Taken before any row is made, as the plain list of names in the factory's own order.
  for (int i = 0; i < factory.size(); ++i) listed.emplace_back(factory.descriptionByIndex(i)->name);

  std::vector<std::string> expectedOrder;
  for (const RegisteredRow& r : registeredRows()) {
    SCOPED_TRACE(r.name);
    expectedOrder.emplace_back(r.name);
    Row row = factory.create(r.name);
    ASSERT_TRUE(row);
    // Applied to a reference to a polymorphic object, typeid gives the class of the object made
    // and not the declared type of the pointer.
    const PropertyRow& made = *row;
    EXPECT_EQ(typeid(made), r.type);
    EXPECT_EQ(row->valueText(), r.defaultText);
    EXPECT_STREQ(row->name, "");
    EXPECT_STREQ(row->label, "");
    // The way back from the class to its name and label, which is needed when a row is written to
    // an archive.
    EXPECT_EQ(refl::TypeID(typeid(made)).name(), r.name);
    EXPECT_EQ(refl::TypeID(typeid(made)).label(), r.label);
  }
  // In start-up order, before any class registered after them.
  ASSERT_GE(listed.size(), expectedOrder.size());
  // Classes registered by other tests share this factory, so names not in the table are left out
  // before the order is compared. A name registered twice would appear twice here and fail the
  // comparison.
  std::vector<std::string> ours;
  for (const std::string& name : listed) {
    if (std::find(expectedOrder.begin(), expectedOrder.end(), name) != expectedOrder.end()) ours.push_back(name);
  }
  EXPECT_EQ(ours, expectedOrder);
  // The registration also covers the enum of the undo operations, so its values can be found by
  // description.
  EXPECT_GE(refl::enumDescription<ww::PropertyTreeOperator::Type>().indexOf(ww::PropertyTreeOperator::ADD), 0);
}

TEST(RowRegistrationTest, RowsGoThroughArchivesByRegisteredName) {
  ww::registerPropertyRows();
  // The root has no value of its own. Its three children have different row classes, one of them
  // outside the numeric template, so each must be written with its class name.
  Row written = new PropertyRow("root", "root", "");
  add<PropertyRowNumeric<float>>(written.get(), "speed", "Speed", 2.5f);
  add<ww::PropertyRowLong>(written.get(), "count", "Count", -3);
  add<ww::PropertyRowBool>(written.get(), "on", "On", true);

  refl::BinaryOArchive out(true);
  written->serialize(out);
  // The registered name stands in the binary data itself. The reader creates the child from it, so
  // renaming a registered class would make older data unreadable.
  EXPECT_NE(std::string(out.buffer(), out.length()).find("PropertyRowFloat"), std::string::npos);

  refl::BinaryIArchive in(true);
  ASSERT_TRUE(in.open(out.buffer(), out.length()));
  // The root is made by hand and filled in place; only the rows below it are created by name.
  Row read = new PropertyRow();
  read->serialize(in);
  ASSERT_EQ(read->children.size(), 3u);
  auto* speed = dynamic_cast<PropertyRowNumeric<float>*>(read->childAt(0));
  // The cast proves that the child came back as its real class and not as a plain structure row.
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->value, 2.5f);
  EXPECT_STREQ(speed->typeName, "float");
  auto* count = dynamic_cast<ww::PropertyRowLong*>(read->childAt(1));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->value, -3);
  auto* on = dynamic_cast<ww::PropertyRowBool*>(read->childAt(2));
  ASSERT_NE(on, nullptr);
  EXPECT_TRUE(on->value);
}

// The value types whose rows the row factory makes, without a value: their default rows.
TEST(RowFactoryTest, ValueTypesOfTheDecoratorAndDialogRowsGetTheirRows) {
  ww::registerPropertyRows();
  // The keys are those of the value types, not the registered names of the row classes; the two
  // factories are separate and are filled by the same registration call.
  const struct {
    std::string key;
    const std::type_info& row;
  } cases[] = {
      {ww::rowFactoryKey<ww::Icon>(), typeid(ww::PropertyRowIcon)},
      {ww::rowFactoryKey<ww::IconToggle>(), typeid(ww::PropertyRowIconToggle)},
      {ww::rowFactoryKey<ww::SliderDecoratorf>(), typeid(ww::PropertyRowSliderf)},
      {ww::rowFactoryKey<ww::SliderDecoratori>(), typeid(ww::PropertyRowSlideri)},
      {ww::rowFactoryKey<ww::KeyPress>(), typeid(ww::PropertyRowHotkey)},
      {ww::rowFactoryKey<ww::Color>(), typeid(ww::PropertyRowColor<ww::Color>)},
      {ww::rowFactoryKey<Color3c>(), typeid(ww::PropertyRowColor<Color3c>)},
      {ww::rowFactoryKey<Color4c>(), typeid(ww::PropertyRowColor<Color4c>)},
      {ww::rowFactoryKey<Color4f>(), typeid(ww::PropertyRowColor<Color4f>)},
      {ww::rowFactoryKey<ww::FileSelector>(), typeid(ww::PropertyRowFileSelector)},
      {ww::rowFactoryKey<refl::BitVectorWrapper>(), typeid(ww::PropertyRowBitVector)},
      {ww::rowFactoryKey<ww::ButtonDecorator>(), typeid(ww::PropertyRowButton)},
      {ww::rowFactoryKey<ww::HLineDecorator>(), typeid(ww::PropertyRowHLine)},
      {ww::rowFactoryKey<ww::NotDecorator>(), typeid(ww::PropertyRowNot)},
      {ww::rowFactoryKey<ww::RadioDecorator>(), typeid(ww::PropertyRowRadio)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // An empty argument carries no value, name or label, so the row must be able to start from its
    // default value. The empty name checked below shows that nothing was left over from another
    // creation.
    Row row = ww::PropertyRowFactory::instance().create(c.key, ww::PropertyRowArg());
    ASSERT_TRUE(row);
    const PropertyRow& made = *row;
    EXPECT_EQ(typeid(made), c.row);
    EXPECT_STREQ(row->name, "");
  }
}

// A value type and the row that edits it, entered in the row factory by the test.
struct Gauge {
  int level = 0;
  void serialize(refl::Archive& ar) { ar(level, "level", "Level"); }
};
// The inherited constructors let the factory build the row either from a value with its names or
// from nothing. The text shows the level, so a test can see which value arrived.
class GaugeRow : public ww::PropertyRowImpl<Gauge, GaugeRow> {
 public:
  using PropertyRowImpl::PropertyRowImpl;
  std::string valueText() const override { return std::to_string(value.level); }
};
// Adds no behaviour; it exists as a distinct type so that a cast can tell which of two entries
// made the row.
class OtherGaugeRow : public GaugeRow {
 public:
  using GaugeRow::GaugeRow;
};

TEST(RowFactoryTest, CreatesByTheValueTypesNameFromTheCurrentArgument) {
  auto& factory = ww::PropertyRowFactory::instance();
  const std::string key = ww::rowFactoryKey<Gauge>();
  EXPECT_EQ(key, refl::TypeID::get<Gauge>().name());
  // Asked before the entry below is added, since the factory is one shared instance and would then
  // know the key. An unknown key gives null and no substitute row.
  EXPECT_EQ(factory.create(key, ww::PropertyRowArg()), nullptr);  // no entry: a structure row's case

  ww::addRowFactoryEntry<Gauge, GaugeRow>();
  Gauge gauge{7};
  // The argument carries the address and size of the value together with the name, label and type
  // name. The level of 7 in the row's text shows that the value was passed on and not a default.
  Row row = factory.create(key, ww::PropertyRowArg(&gauge, sizeof gauge, "g", "Gauge", "gauge"));
  ASSERT_NE(dynamic_cast<GaugeRow*>(row.get()), nullptr);
  EXPECT_EQ(row->valueText(), "7");
  EXPECT_STREQ(row->name, "g");
  EXPECT_STREQ(row->label, "Gauge");
  EXPECT_STREQ(row->typeName, "gauge");

  // Without a value: the default row.
  row = factory.create(key, ww::PropertyRowArg());
  // Now the row holds a default Gauge, whose level is 0, and none of the names from the creation
  // before.
  EXPECT_EQ(row->valueText(), "0");
  EXPECT_STREQ(row->name, "");

  // A second entry under the key replaces the first.
  ww::addRowFactoryEntry<Gauge, OtherGaugeRow>();
  row = factory.create(key, ww::PropertyRowArg());
  // A GaugeRow would fail this cast, so it shows that the later entry is the one in use.
  EXPECT_NE(dynamic_cast<OtherGaugeRow*>(row.get()), nullptr);
}

}  // namespace
