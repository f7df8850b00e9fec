// Row labels: the prefix language, the visible rule and the digests children feed
// their parents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "proptree/property_row.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_model.h"

namespace {

using proptree_test::add;
using proptree_test::FakeContainer;
using proptree_test::TextRow;
using ww::PropertyRow;

// The tests build small row trees under a model's root, call refreshLabels() on that root and then
// read what the parse left in the rows: flags, visible text and digests. Nothing is parsed when a
// row is made, so the refresh has to come before the checks. Later edits are announced with
// afterRowChange() or setLabel(), and take effect in the flags and digests only at the next
// refresh. The prefix table runs one label per case, while the other tests cover groups, empty
// labels, digests, unbinding and expansion.
struct PrefixCase {
  const char* label;
  bool underRoot;  // else under a structure row
  const char* text;
  bool inlined, inlinedBefore, wholeLine, fixedWidget;
  // The number enclosed as ">50>", or 0 when the label has no such closed number.
  int widgetWidth;
  // "!" sets only readOnly; "!!" sets activatable as well.
  bool readOnly, activatable, expanded;
};

class LabelPrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(LabelPrefixTest, SetsTheFlagsAndTheVisibleText) {
  const PrefixCase& c = GetParam();
  ww::PropertyTreeModel model;
  PropertyRow* parent = model.root();
  if (!c.underRoot) parent = add(parent, "s", "Structure", "S");
  PropertyRow* row = add(parent, "field", c.label, "int");
  add(row, "inner", "Inner", "int");
  model.root()->refreshLabels();

  // The visible text is what remains of the label once the leading marks are consumed.
  EXPECT_STREQ(row->visibleLabel, c.text);
  EXPECT_EQ(row->inlined, c.inlined);
  EXPECT_EQ(row->inlinedBefore, c.inlinedBefore);
  EXPECT_EQ(row->wholeLine, c.wholeLine);
  EXPECT_EQ(row->fixedWidget, c.fixedWidget);
  EXPECT_EQ(row->labelWidgetWidth, c.widgetWidth);
  EXPECT_EQ(row->minimalWidgetWidth(), c.widgetWidth);
  EXPECT_EQ(row->readOnly, c.readOnly);
  EXPECT_EQ(row->activatableReadOnly, c.activatable);
  EXPECT_EQ(row->expanded, c.expanded);
  EXPECT_EQ(parent->hasInlinedChildren, false);  // only a [ ] group of the parent's own sets it
}

// Marks combine in any order before the text. "<!^>7>Mixed" reads as "<" whole line, "!"
// read-only, "^" inlined and ">7>" a fixed widget 7 wide, leaving "Mixed"; with a single "!" it is
// not activatable. Directly under the root "^" is still stripped from the text but does not inline
// the row, which is why "^x" appears twice.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, LabelPrefixTest,
    ::testing::Values(
        //          label          root   text      inl    before wholeL fixed  w   ro     act    exp
        PrefixCase{"^x", false, "x", true, false, false, false, 0, false, false, false},
        PrefixCase{"^x", true, "x", false, false, false, false, 0, false, false, false},
        PrefixCase{"^^Before", false, "Before", true, true, false, false, 0, false, false, false},
        PrefixCase{"+Open", false, "Open", false, false, false, false, 0, false, false, true},
        PrefixCase{"<Line", false, "Line", false, false, true, false, 0, false, false, false},
        PrefixCase{">50>Width", false, "Width", false, false, false, true, 50, false, false, false},
        PrefixCase{">Width", false, "Width", false, false, false, true, 0, false, false, false},
        // Digits without the closing ">" start the visible text, also at the label's end.
        PrefixCase{">50Width", false, "50Width", false, false, false, true, 0, false, false, false},
        PrefixCase{">50", false, "50", false, false, false, true, 0, false, false, false},
        PrefixCase{"!!Name", false, "Name", false, false, false, false, 0, true, true, false},
        PrefixCase{"!Name", false, "Name", false, false, false, false, 0, true, false, false},
        PrefixCase{"<!^>7>Mixed", false, "Mixed", true, false, true, true, 7, true, false, false},
        PrefixCase{"Plain", false, "Plain", false, false, false, false, 0, false, false, false}));

// Marks inside the brackets are meant for the children, not for the group row: "[^!]" makes a and
// b inlined and read-only while the group itself stays editable.
TEST(LabelTest, AGroupReplacesTheChildrensOwnPrefixes) {
  ww::PropertyTreeModel model;
  PropertyRow* s = add(model.root(), "s", "S", "S");
  PropertyRow* group = add(s, "g", "[^!]Group", "G");
  PropertyRow* a = add(group, "a", "a", "int");
  PropertyRow* b = add(group, "b", "<+b", "int");
  model.root()->refreshLabels();

  EXPECT_STREQ(group->visibleLabel, "Group");
  EXPECT_FALSE(group->readOnly);
  EXPECT_TRUE(group->hasInlinedChildren);
  for (PropertyRow* child : {a, b}) {
    EXPECT_TRUE(child->inlined) << child->name;
    EXPECT_TRUE(child->readOnly) << child->name;
  }
  EXPECT_FALSE(b->wholeLine);  // replaced by the group's prefixes
  // The child's own "<+" is still cut from its text although it has no effect.
  EXPECT_STREQ(b->visibleLabel, "b");
}

// With no closing bracket for the group, the rest of the label belongs to it and no visible text
// is left. In "[![]x" the only "]" pairs with the inner "[", so the outer group stays open; in
// "[!>12" the label ends in the middle of a width.
TEST(LabelTest, UnclosedGroupsEndAtTheLabelsEnd) {
  for (const char* label : {"[!", "[!name", "[![]x", "[!>12"}) {
    // The label alone in its own buffer, so that reading past its end shows.
    std::string owned(label);
    // Declared after the string and so destroyed before it, because the rows keep pointers into
    // that buffer.
    ww::PropertyTreeModel model;
    PropertyRow* s = add(model.root(), "s", "S", "S");
    PropertyRow* group = add(s, "g", owned.c_str(), "G");
    PropertyRow* child = add(group, "c", "c", "int");
    model.root()->refreshLabels();
    EXPECT_STREQ(group->visibleLabel, "") << label;
    // Compares addresses: visibleLabel points into the caller's label, here exactly at its
    // terminating zero, and is not a copy.
    EXPECT_EQ(group->visibleLabel, owned.c_str() + owned.size()) << label;
    EXPECT_FALSE(group->visible) << label;
    // The "!" read before the label ran out still reaches the child.
    EXPECT_TRUE(child->readOnly) << label;
  }
}

// Only a wholly empty label hides the row, and its name then stands in as text. A lone "<" or "^"
// also leaves no text, but the row stays visible and the name is not substituted.
TEST(LabelTest, VisibleRuleAndTheNameAsTextOfAnEmptyLabel) {
  ww::PropertyTreeModel model;
  PropertyRow* s = add(model.root(), "s", "S", "S");
  PropertyRow* speed = add(s, "speed", "", "float");
  PropertyRow* whole = add(s, "w", "<", "float");
  PropertyRow* inl = add(s, "i", "^", "float");
  model.root()->refreshLabels();

  EXPECT_FALSE(speed->visible);
  EXPECT_STREQ(speed->visibleLabel, "speed");
  EXPECT_TRUE(whole->visible);
  EXPECT_STREQ(whole->visibleLabel, "");
  EXPECT_TRUE(inl->visible);
  EXPECT_TRUE(model.root()->visible);
  EXPECT_STREQ(model.root()->name, "root");
}

TEST(LabelTest, ConstructorsTakeTheLabelAsNameWhenTheNameIsEmpty) {
  PropertyRow plain;
  EXPECT_STREQ(plain.name, "");
  EXPECT_STREQ(plain.label, "");
  EXPECT_STREQ(plain.typeName, "");
  // Null until the first parse, unlike name and label, which are empty strings from the start;
  // code that reads it needs a refresh first.
  EXPECT_EQ(plain.visibleLabel, nullptr);
  EXPECT_TRUE(plain.labelDirty);
  EXPECT_TRUE(plain.visible && plain.filterMatch);
  EXPECT_FALSE(plain.expanded || plain.selected || plain.readOnly || plain.valuesDiffer);

  PropertyRow speed("", "Speed", "float");
  EXPECT_STREQ(speed.name, "Speed");
  PropertyRow nullLabel("n", nullptr, "float");
  // A null label is stored as an empty string, so label can be read without a null check.
  EXPECT_STREQ(nullLabel.label, "");
  EXPECT_STREQ(nullLabel.name, "n");

  proptree_test::Point value;
  PropertyRow bound("v", "V", refl::Serializer(value));
  // The row is bound to the caller's object itself, not to a copy, and takes its type name from
  // that object's type.
  EXPECT_EQ(bound.serializer.object(), &value);
  EXPECT_STREQ(bound.typeName, refl::TypeID::get<proptree_test::Point>().name().c_str());
}

// A child whose label starts with "&" adds its value text to its parent's digest. "skipped"
// belongs to a child without the mark, so it must not show up.
TEST(LabelTest, DigestsGatherTheAmpersandChildrenAndSurviveAChangeOfOne) {
  ww::PropertyTreeModel model;
  PropertyRow* s = add(model.root(), "s", "S", "S");
  auto* x = add<TextRow>(s, "x", "&X", "a");
  add<TextRow>(s, "hidden", "H", "skipped");
  add<TextRow>(s, "y", "&Y", "b");
  model.root()->refreshLabels();
  EXPECT_EQ(s->digest, u"a, b");
  EXPECT_EQ(s->valueText(), "( a, b )");
  // Digests climb one level per "&": the label of s has none, so nothing reaches the root.
  EXPECT_EQ(model.root()->digest, u"");

  // A change of x re-parses x and its ancestors; y is unchanged and still counts.
  model.beforeRowChange(x);
  x->value = "c";
  model.afterRowChange(x);
  model.root()->refreshLabels();
  EXPECT_EQ(s->valueText(), "( c, b )");

  // A row whose label no longer has "&" stops feeding.
  x->setLabel("X");
  // setLabel() needs no afterRowChange() here; the refresh parses the new label, and s is gathered
  // anew from y alone.
  model.root()->refreshLabels();
  EXPECT_EQ(s->valueText(), "( b )");
}

// "[&]" gives the mark to p and q, so their values gather in the group's own digest.
TEST(LabelTest, AGroupFeedsTheDigestOncePerParse) {
  ww::PropertyTreeModel model;
  PropertyRow* s = add(model.root(), "s", "S", "S");
  PropertyRow* group = add(s, "g", "[&]G", "G");
  auto* p = add<TextRow>(group, "p", "P", "1");
  add<TextRow>(group, "q", "Q", "2");
  model.root()->refreshLabels();
  EXPECT_EQ(group->digest, u"1, 2");
  p->value = "3";
  // Only p changed, yet q has to be counted again as well, in its old place after p.
  model.afterRowChange(p);
  model.root()->refreshLabels();
  EXPECT_EQ(group->digest, u"3, 2");
  // Here the group itself is reported as changed. Its digest must be started afresh by the parse;
  // appending to the old one would give "3, 2, 3, 2".
  model.afterRowChange(group);
  model.root()->refreshLabels();
  EXPECT_EQ(group->digest, u"3, 2");
}

// Empty texts add neither themselves nor a separator, so the four calls leave "a, b" and not "a, ,
// b". The parentheses come only with a non-empty digest: after clearDigest() the value text is
// empty, not "( )".
TEST(LabelTest, AppendDigestSeparatesLaterTexts) {
  PropertyRow row;
  row.appendDigest(u"");
  EXPECT_EQ(row.digest, u"");
  row.appendDigest(u"a");
  row.appendDigest(u"");
  row.appendDigest(u"b");
  EXPECT_EQ(row.digest, u"a, b");
  EXPECT_EQ(row.valueWText(), u"( a, b )");
  row.clearDigest();
  EXPECT_EQ(row.valueText(), "");
}

TEST(LabelTest, TildeUnbindsEveryRowBelow) {
  // Declared before the model so that the objects outlive the rows bound to them.
  proptree_test::Point a, b, c;
  ww::PropertyTreeModel model;
  auto* top = new PropertyRow("t", "~T", refl::Serializer(a));
  model.root()->insertAfter(top);
  auto* child = new PropertyRow("c", "C", refl::Serializer(b));
  top->insertAfter(child);
  auto* grandchild = new PropertyRow("g", "G", refl::Serializer(c));
  child->insertAfter(grandchild);
  model.root()->refreshLabels();
  // The row that carries "~" keeps its own binding; only its descendants lose theirs, including
  // the grandchild, whose direct parent has no mark.
  EXPECT_EQ(top->serializer.object(), &a);
  EXPECT_FALSE(child->serializer.isValid());
  EXPECT_FALSE(grandchild->serializer.isValid());
}

TEST(LabelTest, PlusExpandsAgainAtTheNextParseAndAnInlinedContainerFollows) {
  ww::PropertyTreeModel model;
  PropertyRow* s = add(model.root(), "s", "S", "S");
  PropertyRow* row = add(s, "r", "+R", "R");
  auto* list = add<FakeContainer>(row, "list", "^List");
  PropertyRow* leaf = add(row, "leaf", "Leaf", "int");
  model.root()->refreshLabels();
  EXPECT_TRUE(row->expanded);
  EXPECT_TRUE(list->inlined);
  EXPECT_EQ(row->inlinedContainer.get(), list);
  // The list has no "+" of its own; it opens because the row that inlines it did.
  EXPECT_TRUE(list->expanded);
  EXPECT_FALSE(row->drawsNoWidget());

  row->setExpandedRecursive(false);
  // No parse has happened since the collapse, so "+" has not had its chance to open the row again.
  EXPECT_FALSE(list->expanded);
  // A change in the leaf, not in the row itself, is enough: ancestors are parsed again too, so the
  // "+" of their label is applied once more and takes the inlined list with it.
  model.afterRowChange(leaf);
  model.root()->refreshLabels();
  EXPECT_TRUE(row->expanded);
  EXPECT_TRUE(list->expanded);
}

}  // namespace
