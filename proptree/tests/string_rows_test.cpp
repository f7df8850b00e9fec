// Text, string-list and enum rows: their texts, what they write into objects, the enum's
// index over non-empty labels, the text editor and the drop-down editors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "proptree/property_tree.h"
#include "proptree/string_rows.h"
#include "proptree/tests/sample_object.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_model.h"
#include "refl/StringList.h"
#include "widgets/combo_box.h"
#include "widgets/entry.h"

namespace {

using namespace proptree_test;
using ww::PropertyRow;
using Row = refl::SharedPtr<PropertyRow>;

TEST(StringRowTest, EightBitTextsPassThroughTheAnsiCodePage) {
  ww::PropertyRowString cyrillic("s", "S", std::string("\xC0\xE1"));  // "Аб" in the ANSI code page
  // The row holds UTF-16 whatever it was built from, and valueText converts back to the same two
  // bytes.
  EXPECT_EQ(cyrillic.value, u"Аб");
  EXPECT_EQ(cyrillic.valueText(), "\xC0\xE1");
  EXPECT_STREQ(cyrillic.typeName, "string");

  ww::PropertyRowString outside("s", "S", std::u16string(u"Ωmega"));
  std::string narrow;
  // The conversion depends on the type of the target. Omega has no place in the ANSI code page and
  // becomes a question mark in the narrow string, while the wide string below receives the text
  // without loss.
  outside.writeTo(narrow);
  EXPECT_EQ(narrow, "?mega");
  std::u16string wide;
  EXPECT_TRUE(outside.writeValueTo(&wide, sizeof wide));
  EXPECT_EQ(wide, u"Ωmega");

  EXPECT_EQ(outside.minimalWidgetWidth(), 40);
  EXPECT_TRUE(outside.isWholeValue());
  EXPECT_EQ(outside.widgetPlace(), ww::PLACE_VALUE_COLUMN);
}

// Committing compares the entry's text with the text the editor opened with. Equal texts write
// nothing, unless the row stands for objects whose values differ: then "old" is a real change for
// some of them and is recorded and announced once.
TEST(StringEditorTest, AnUnchangedTextClosesTheEditorWithoutAnUndoStep) {
  struct Case {
    const char16_t* text;
    bool valuesDiffer;
    std::u16string value;
    int changes;  // change notices and undo records alike
    bool editorKept;
  } cases[] = {
      // A change reaches the tree, whose update drops the editor as well.
      {u"новый", false, u"новый", 1, false},
      {u"old", false, u"old", 0, false},
      {u"old", true, u"old", 1, false},  // the objects disagree: written to all of them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valuesDiffer);
    proptree_test::RowTree tree;
    tree.model()->setUndoEnabled(true);
    auto* row = add<ww::PropertyRowString>(tree.model()->root(), "s", "S", std::u16string(u"old"));
    row->valuesDiffer = c.valuesDiffer;
    ChangeCounter changes;
    tree.model()->signalChanged.connect(&changes, &ChangeCounter::count);

    ASSERT_TRUE(tree.spawnWidget(row, false));
    auto* editor = dynamic_cast<ww::PropertyRowWidgetString*>(tree.widget());
    ASSERT_NE(editor, nullptr);
    // These pointers are good only until the commit, which can drop the editor. After it the test
    // reads just the row and the tree, and the row survives because RowTree turns autoRevert off.
    ww::Entry* entry = editor->entry.get();
    EXPECT_EQ(editor->actualWidget(), entry);
    EXPECT_EQ(entry->textW(), u"old");
    EXPECT_EQ(editor->initialValue, u"old");
    // The whole text, from 0 to 3, is selected on opening, so typing replaces it.
    EXPECT_EQ(entry->selection(), (ww::EntrySelection{0, 3}));
    // The entry has to keep these keys for itself, as the tree around it answers to keys as well.
    EXPECT_TRUE(entry->swallowReturn() && entry->swallowArrows() && entry->swallowEscape());
    EXPECT_TRUE(entry->flat());

    entry->setText(c.text);
    entry->commit();
    EXPECT_EQ(row->value, c.value);
    EXPECT_EQ(changes.n, c.changes);
    EXPECT_EQ(int(tree.model()->undoStack().size()), c.changes);
    EXPECT_EQ(tree.widget() != nullptr, c.editorKept);
  }
}

TEST(StringListRowTest, ChoicesShowTheirStringAndWriteByStringOrIndex) {
  using List = refl::StringListValue::List;
  ww::PropertyRowStringListValue row("c", "C", refl::StringListValue(List{"a", "b", "c"}, 1));
  EXPECT_EQ(row.valueText(), "b");
  EXPECT_EQ(row.minimalWidgetWidth(), 80);

  // The target looks the string up in its own list.
  refl::StringListValue target(List{"x", "b"}, 0);
  // The string is what gets written: "b" is index 1 in the row's list and also index 1 in the
  // target's, though the lists differ.
  EXPECT_TRUE(row.writeValueTo(&target, sizeof target));
  EXPECT_EQ(target.index(), 1);
  refl::StringListValue stranger(List{"x"}, 0);
  // A string the target does not know still counts as written, and leaves the target with nothing
  // chosen, index -1.
  EXPECT_TRUE(row.writeValueTo(&stranger, sizeof stranger));
  EXPECT_EQ(stranger.index(), -1);
  int wrongSize = 0;
  EXPECT_FALSE(row.writeValueTo(&wrongSize, sizeof wrongSize));

  // Index 4 lies outside a list of one string, so the text is empty and no element is read.
  ww::PropertyRowStringListValue outside("c", "C", refl::StringListValue(List{"a"}, 4));
  EXPECT_EQ(outside.valueText(), "");

  // Both values refer to the list that sizeNames returns, so index 2 means "large" in either of
  // them.
  ww::PropertyRowStringListStaticValue size("s", "S", refl::StringListStaticValue(sizeNames(), 2));
  EXPECT_EQ(size.valueText(), "large");
  refl::StringListStaticValue chosen(sizeNames(), 0);
  EXPECT_TRUE(size.writeValueTo(&chosen, sizeof chosen));
  EXPECT_EQ(chosen.index(), 2);

  // Nothing chosen in the row and the object: the object is left as it is.
  ww::PropertyRowStringListStaticValue none("s", "S", refl::StringListStaticValue(sizeNames(), -1));
  EXPECT_EQ(none.valueText(), "");
  refl::StringListStaticValue unset(sizeNames(), -1);
  EXPECT_TRUE(none.writeValueTo(&unset, sizeof unset));
  EXPECT_EQ(unset.index(), -1);

  Row copy = size.clone();
  auto* sizeCopy = dynamic_cast<ww::PropertyRowStringListStaticValue*>(copy.get());
  ASSERT_NE(sizeCopy, nullptr);
  EXPECT_EQ(sizeCopy->valueText(), "large");
  EXPECT_STREQ(sizeCopy->typeName, size.typeName);
}

// Mood has the labels Calm, an empty one, Angry and Happy. Skipping the empty one gives the
// indexes 0, 1 and 2, so index 1 is ANGRY with value 5, not HIDDEN with value 1.
TEST(EnumRowTest, IndexesCountOnlyNonEmptyLabels) {
  registerSampleTypes();
  const refl::EnumDescription& mood = refl::enumDescription<Mood>();
  struct Case {
    int index;
    Mood value;
  } cases[] = {
      {0, Mood::CALM}, {1, Mood::ANGRY}, {2, Mood::HAPPY},
      {3, Mood::HIDDEN},  // past the last label: unchanged
      {-1, Mood::HIDDEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // The row starts at HIDDEN, which no index can select, so an ignored index shows as an
    // unchanged value.
    ww::PropertyRowEnum row("m", "M", int(Mood::HIDDEN), &mood);
    row.setValueByIndex(c.index);
    EXPECT_EQ(row.value, int(c.value));
  }

  ww::PropertyRowEnum angry("m", "M", int(Mood::ANGRY), &mood);
  EXPECT_EQ(angry.valueText(), "Angry");
  ww::PropertyRowEnum unknown("m", "M", 99, &mood);
  EXPECT_EQ(unknown.valueText(), "");
  int value = 0;
  // The stored value 5 is written, not the label's index 1. The target must have the size of an
  // int, so the short below is refused.
  EXPECT_TRUE(angry.writeValueTo(&value, 4));
  EXPECT_EQ(value, 5);
  short narrow = 0;
  EXPECT_FALSE(angry.writeValueTo(&narrow, sizeof narrow));

  // The child is there to show that a clone of an enum row leaves children behind, unlike the
  // clone of a TextRow. The description is shared by pointer, not copied.
  add<ww::PropertyRowBool>(&angry, "b", "B", true);
  Row copy = angry.clone();
  auto* enumCopy = dynamic_cast<ww::PropertyRowEnum*>(copy.get());
  ASSERT_NE(enumCopy, nullptr);
  EXPECT_EQ(enumCopy->value, 5);
  EXPECT_EQ(enumCopy->descriptor, &mood);
  EXPECT_TRUE(enumCopy->children.empty());
}

TEST(EnumRowTest, ARowWithoutDescriptionShowsNothingAndOffersNoEditor) {
  proptree_test::RowTree tree;
  auto* row = add<ww::PropertyRowEnum>(tree.model()->root());
  row->value = 5;
  EXPECT_EQ(row->valueText(), "");
  EXPECT_EQ(row->minimalWidgetWidth(), 40);
  // Without a description there are no labels to count, so index 0 is ignored like one past the
  // end.
  row->setValueByIndex(0);
  EXPECT_EQ(row->value, 5);
  EXPECT_FALSE(row->activate(&tree, false));
  EXPECT_EQ(tree.widget(), nullptr);
}

// The in-place drop-down of a row opened in a tree, or null when the row has another editor.
ww::AutoDropComboBox* openDropDown(ww::PropertyTree& tree, PropertyRow* row) {
  // Opening may fail or leave no widget, and the cast gives null for a different kind of editor.
  // Callers have one result to check.
  if (!tree.spawnWidget(row, false) || !tree.widget()) return nullptr;
  return dynamic_cast<ww::AutoDropComboBox*>(tree.widget()->actualWidget());
}

TEST(DropDownEditorTest, ListsTheChoicesAndWritesTheConfirmedOneBackThroughTheRow) {
  using List = refl::StringListValue::List;
  registerSampleTypes();
  const refl::EnumDescription& mood = refl::enumDescription<Mood>();
  // The drop-down's index is a position among the items shown. For the enum, HAPPY has value 7 but
  // opens at 2, and confirming 1 stores ANGRY. A row with nothing valid chosen opens at 0, and
  // confirming an index outside the items stores the first.
  struct Case {
    const char* what;
    // Builds the row under the given root, because the editor can be opened only for a row in the
    // tree.
    std::function<PropertyRow*(PropertyRow*)> make;
    std::vector<std::string> items;
    int selected;  // when opened
    int choice;    // then confirmed
    std::string text;  // the row's text afterwards
  } cases[] = {
      {"own list keeps empty strings",
       [](PropertyRow* root) {
         // Were the empty string left out, "c" would move to index 1 and no longer match its place
         // in the list.
         return add<ww::PropertyRowStringListValue>(root, "c", "C", refl::StringListValue(List{"a", "", "c"}, 2));
       },
       {"a", "", "c"}, 2, 0, "a"},
      {"own list, index outside it",
       [](PropertyRow* root) {
         return add<ww::PropertyRowStringListValue>(root, "c", "C", refl::StringListValue(List{"a", "b"}, 4));
       },
       {"a", "b"}, 0, 1, "b"},
      {"own list, choice outside the items stores the first",
       [](PropertyRow* root) {
         return add<ww::PropertyRowStringListValue>(root, "c", "C", refl::StringListValue(List{"a", "b"}, 1));
       },
       {"a", "b"}, 1, 7, "a"},
      {"shared list",
       [](PropertyRow* root) {
         return add<ww::PropertyRowStringListStaticValue>(root, "s", "S",
                                                          refl::StringListStaticValue(sizeNames(), 1));
       },
       {"small", "medium", "large"}, 1, 2, "large"},
      {"shared list, nothing chosen",
       [](PropertyRow* root) {
         return add<ww::PropertyRowStringListStaticValue>(root, "s", "S",
                                                          refl::StringListStaticValue(sizeNames(), -1));
       },
       {"small", "medium", "large"}, 0, -1, "small"},
      {"enum leaves out empty labels",
       [&](PropertyRow* root) { return add<ww::PropertyRowEnum>(root, "m", "M", int(Mood::HAPPY), &mood); },
       {"Calm", "Angry", "Happy"}, 2, 1, "Angry"},
      {"enum value without a label",
       [&](PropertyRow* root) { return add<ww::PropertyRowEnum>(root, "m", "M", int(Mood::HIDDEN), &mood); },
       {"Calm", "Angry", "Happy"}, 0, 0, "Calm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    proptree_test::RowTree tree;
    tree.model()->setUndoEnabled(true);
    PropertyRow* row = c.make(tree.model()->root());
    ChangeCounter changes;
    // Connected before the editor opens, so the single notice expected below also proves that
    // opening sends none.
    tree.model()->signalChanged.connect(&changes, &ChangeCounter::count);

    ww::AutoDropComboBox* combo = openDropDown(tree, row);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->items(), c.items);
    EXPECT_EQ(combo->selectedIndex(), c.selected);

    combo->setSelectedIndex(c.choice);
    // The signal is emitted by hand in place of the user's confirmation. The combo box is not
    // touched afterwards, because a change can drop the editor that owns it.
    combo->signalEdited.emit();
    EXPECT_EQ(row->valueText(), c.text);
    // One change is right for the rows that opened at 0 with nothing valid chosen as well:
    // confirming index 0 on HIDDEN still turns it into Calm.
    EXPECT_EQ(changes.n, 1);
    EXPECT_EQ(tree.model()->undoStack().size(), 1u);
  }
}

}  // namespace
