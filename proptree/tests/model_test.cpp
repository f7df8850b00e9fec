// The tree model: paths, focus and selection, the update lock, undo records and their
// application, default rows, the view state, and the records' archive form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proptree/property_tree.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_model.h"
#include "proptree/tree_operator.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

namespace {

using proptree_test::add;
using proptree_test::TextRow;
using ww::PropertyRow;
using ww::PropertyTreeModel;
using ww::PropertyTreeOperator;
using ww::TreePath;
using ww::TreePathLeaf;

// Builds a path from child indices, root first: path({0, 2}) is the third child of the root's
// first child, and an empty list is the root itself.
TreePath path(std::initializer_list<int> indices) {
  TreePath p;
  for (int i : indices) p.emplace_back(i);
  return p;
}

// root: a { a0 a1 a2 }, b { b0 }
class ModelTest : public ::testing::Test {
 protected:
  // Each text row starts with the value "<name>=0", so a test can tell a restored value from an
  // edited one. The recorder is connected last and sees the undo offers of every test of the
  // fixture.
  ModelTest() {
    PropertyRow* root = model.root();
    a = add(root, "a", "A", "S");
    for (const char* n : {"a0", "a1", "a2"}) add<TextRow>(a, n, n, std::string(n) + "=0");
    b = add(root, "b", "B", "S");
    add<TextRow>(b, "b0", "B0", "b0=0");
    model.signalUndoOffered.connect(&offers, &Offers::record);
  }

  // Keeps a copy of each offered record. Copies share the record's row, so what is seen here is
  // the row the model offered, not a second clone.
  struct Offers : sig::has_slots {
    void record(PropertyTreeOperator* op, bool* handled) {
      seen.push_back(*op);
      // Written only when taking: otherwise the flag stays as the model passed it in, and the
      // model goes on to treat the record as its own.
      if (take) *handled = true;
    }
    std::vector<PropertyTreeOperator> seen;
    bool take = false;
  };
  struct Counter : sig::has_slots {
    void count() { ++n; }
    int n = 0;
  };

  PropertyTreeModel model;
  Offers offers;
  PropertyRow* a;
  PropertyRow* b;
};

// A path is followed index by index and ends at the last row that could be reached, so rowAt
// answers with an ancestor where a path no longer fits. Callers that need an exact match have to
// compare further.
TEST_F(ModelTest, PathsResolveToTheDeepestReachableRow) {
  EXPECT_TRUE(model.pathOf(model.root()).empty());
  EXPECT_TRUE(model.pathOf(nullptr).empty());
  EXPECT_EQ(model.rowAt(TreePath()), model.root());
  EXPECT_EQ(model.pathOf(a->childAt(2)), path({0, 2}));
  EXPECT_EQ(model.rowAt(path({0, 2})), a->childAt(2));
  EXPECT_EQ(model.rowAt(path({0, 5})), a);
  // The -1 matches no child and ends the walk at b; the 0 after it is not tried, though b does
  // have a child 0.
  EXPECT_EQ(model.rowAt(path({1, -1, 0})), b);
  EXPECT_EQ(model.rowAt(path({7, 0})), model.root());
  PropertyRow detached("d", "D", "S");
  detached.acquire();
  detached.setParent(a);  // claims a parent that does not list it
  EXPECT_TRUE(model.pathOf(&detached).empty());
  EXPECT_EQ(TreePathLeaf().index, -1);
}

// The second argument of selectRow selects or deselects, the third drops the rest of the selection
// first. Paths and the rows' selected flags have to change together, so both are checked.
TEST_F(ModelTest, SelectionKeepsOnePathPerRowAndTheFocus) {
  PropertyRow* a1 = a->childAt(1);
  model.selectRow(a1, true, false);
  model.selectRow(a1, true, false);
  EXPECT_EQ(model.selection(), std::vector<TreePath>{path({0, 1})});
  EXPECT_TRUE(a1->selected);
  EXPECT_EQ(model.focusedRow(), a1);

  model.selectRow(b, true, false);
  EXPECT_EQ(model.selection().size(), 2u);
  // Exclusive: the paths of a1 and b go, and their flags with them.
  model.selectRow(a, true, true);
  EXPECT_EQ(model.selection(), std::vector<TreePath>{path({0})});
  EXPECT_FALSE(a1->selected || b->selected);

  model.selectRow(a, false, false);
  EXPECT_TRUE(model.selection().empty());
  EXPECT_FALSE(a->selected);
  // Deselecting leaves the focus where it was; selection and focus are separate state.
  EXPECT_EQ(model.focusedRow(), a);

  // A stale path selects the nearest row on its way.
  model.setSelection({path({1, 4}), path({0, 2})});
  // b has only child 0, so {1, 4} ends at b and is stored in its resolved form {1}. The last path
  // given, {0, 2}, also gets the focus.
  EXPECT_EQ(model.selection(), (std::vector<TreePath>{path({1}), path({0, 2})}));
  EXPECT_TRUE(b->selected);
  EXPECT_EQ(model.focusedRow(), a->childAt(2));
  model.clearSelection();
  EXPECT_FALSE(b->selected);
  EXPECT_TRUE(model.selection().empty());
}

// The focus is stored as a path and not as a row pointer, which is why it can survive the removal
// of every row and apply to whatever is built next.
TEST_F(ModelTest, ClearKeepsTheFocusedPathForTheNextRows) {
  model.selectRow(a->childAt(1), true, true);
  model.clear();
  EXPECT_STREQ(model.root()->name, "root");
  EXPECT_STREQ(model.root()->label, "root");
  EXPECT_TRUE(model.root()->children.empty());
  EXPECT_TRUE(model.selection().empty());
  EXPECT_EQ(model.focusedPath(), path({0, 1}));
  // With no rows left, {0, 1} resolves no further than the root.
  EXPECT_EQ(model.focusedRow(), model.root());
  PropertyRow* x = add(model.root(), "x", "X", "S");
  // Despite the variable's name this is the row "x0" at index 0. The kept path {0, 1} means the
  // row added after it.
  PropertyRow* x1 = add(x, "x0", "X0", "int");
  add(x, "x1", "X1", "int");
  EXPECT_NE(model.focusedRow(), x1);
  EXPECT_EQ(model.focusedRow(), x->childAt(1));
}

TEST_F(ModelTest, OneSignalPerLockAndNoneAfterACancel) {
  Counter changed;
  model.signalChanged.connect(&changed, &Counter::count);
  // With no hold alive, a request signals at once.
  model.requestUpdate();
  EXPECT_EQ(changed.n, 1);

  {
    // Both holds share one lock, so the two requests below are merged into a single signal, sent
    // when the last hold goes at the end of the block.
    auto hold = model.holdUpdate();
    auto again = model.holdUpdate();
    EXPECT_EQ(hold.get(), again.get());
    model.requestUpdate();
    model.requestUpdate();
    EXPECT_EQ(changed.n, 1);
  }
  EXPECT_EQ(changed.n, 2);

  {
    auto hold = model.holdUpdate();
    // Reporting a row change also asks for an update; the cancel has to clear that pending
    // request, or leaving the block would raise the count to 3.
    model.afterRowChange(a);
    model.cancelUpdate();
  }
  EXPECT_EQ(changed.n, 2);
  auto fresh = model.holdUpdate();  // the last lock is gone: a new one
  EXPECT_FALSE(fresh->changePending);
}

// The model dies while a hold with a pending update is still alive. Its destruction must clear the
// lock's model pointer, because the hold is released only at the end of the test and would
// otherwise signal through a deleted model.
TEST_F(ModelTest, AHoldOutlivingItsModelReachesNothing) {
  auto* own = new PropertyTreeModel;
  refl::SharedPtr<PropertyTreeModel> keep(own);
  auto hold = own->holdUpdate();
  own->requestUpdate();
  keep.reset();
  EXPECT_EQ(hold->model, nullptr);
}

// One combination of the two undo settings and what it must produce. A copy is made and stored
// exactly when undo is enabled; the whole-tree setting decides the path and which row is copied.
struct UndoCase {
  bool enabled;
  bool wholeTree;
  bool copyOfRoot;  // else of the changed row
  bool stored;
};

class UndoConfigTest : public ModelTest, public ::testing::WithParamInterface<UndoCase> {};

TEST_P(UndoConfigTest, BeforeRowChangeOffersOneRecord) {
  const UndoCase& c = GetParam();
  model.setUndoEnabled(c.enabled);
  model.setUndoWholeTree(c.wholeTree);
  PropertyRow* a1 = a->childAt(1);
  a1->expanded = true;
  model.beforeRowChange(a1);
  // A null row offers nothing, so the count below stays at one.
  model.beforeRowChange(nullptr);

  ASSERT_EQ(offers.seen.size(), 1u);
  const PropertyTreeOperator& op = offers.seen[0];
  EXPECT_EQ(op.type, PropertyTreeOperator::REPLACE);
  EXPECT_EQ(op.index, -1);
  EXPECT_EQ(op.path, c.wholeTree ? TreePath() : path({0, 1}));
  // With undo disabled the slot still hears of the change, but gets a record with a path and no
  // row.
  if (!c.enabled) {
    EXPECT_FALSE(op.row);
  } else {
    ASSERT_TRUE(op.row);
    EXPECT_NE(op.row.get(), a1);
    EXPECT_STREQ(op.row->name, c.copyOfRoot ? "root" : "a1");
    // In a copy of the whole tree, a1's counterpart sits at the same indices, 0 then 1.
    const PropertyRow* copied = c.copyOfRoot ? op.row->childAt(0)->childAt(1) : op.row.get();
    EXPECT_TRUE(copied->expanded);  // the copies carry their sources' flags
  }
  EXPECT_EQ(model.undoStack().size(), c.stored ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(FourConfigurations, UndoConfigTest,
                         ::testing::Values(UndoCase{true, true, true, true},
                                           UndoCase{false, true, false, false},
                                           UndoCase{true, false, false, true},
                                           UndoCase{false, false, false, false}));

TEST_F(ModelTest, ASlotThatTakesTheRecordKeepsItOffTheStack) {
  offers.take = true;
  model.beforeRowChange(a);
  EXPECT_EQ(offers.seen.size(), 1u);
  EXPECT_TRUE(model.undoStack().empty());
}

// Signals are counted through the whole test: 1 for the edit, 2 after the undo, still 2 for an
// undo on an empty stack, and 3 after the one operator that carries a row.
TEST_F(ModelTest, UndoPutsTheCopyBackOnceAndReportsTheChange) {
  Counter changed;
  model.signalChanged.connect(&changed, &Counter::count);
  auto* a1 = static_cast<TextRow*>(a->childAt(1));
  a1->selected = true;
  model.beforeRowChange(a1);
  a1->value = "a1=9";
  a1->valuesDiffer = true;
  model.afterRowChange(a1);
  EXPECT_FALSE(a1->valuesDiffer);
  EXPECT_EQ(changed.n, 1);
  // Clears the dirty flag first, so that finding it set on a after the undo proves that the
  // replacement marked the parent.
  model.root()->refreshLabels();
  EXPECT_FALSE(a->labelDirty);

  model.undo();
  // The undo replaces the row object, so the restored row is looked up again instead of being read
  // through a1.
  auto* restored = dynamic_cast<TextRow*>(a->childAt(1));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->value, "a1=0");
  EXPECT_EQ(restored->parent(), a);
  EXPECT_TRUE(restored->selected);
  EXPECT_TRUE(a->labelDirty);
  EXPECT_EQ(changed.n, 2);
  EXPECT_TRUE(model.undoStack().empty());
  model.undo();  // nothing left
  EXPECT_EQ(changed.n, 2);

  // A record gives its row away when applied: a second application does nothing.
  PropertyTreeOperator op(path({0, 0}), new TextRow("a0", "a0", "a0=5"));
  model.applyOperator(&op);
  EXPECT_FALSE(op.row);
  EXPECT_EQ(static_cast<TextRow*>(a->childAt(0))->value, "a0=5");
  PropertyRow* now = a->childAt(0);
  model.applyOperator(&op);
  EXPECT_EQ(a->childAt(0), now);
  // Neither a null operator nor a default one, of type NONE, changes the tree or signals.
  model.applyOperator(nullptr);
  PropertyTreeOperator empty;
  model.applyOperator(&empty);
  EXPECT_EQ(changed.n, 3);
}

// With a2 gone, the recorded path {0, 2} resolves only as far as a. The undo has to notice the
// shorter match; otherwise it would put the copy of a2 in place of a and lose a0 and a1.
TEST_F(ModelTest, AStalePathRestoresNothing) {
  model.beforeRowChange(a->childAt(2));
  ASSERT_EQ(model.undoStack().size(), 1u);
  a->removeChild(a->childAt(2));
  model.undo();
  EXPECT_EQ(model.root()->childAt(0), a);
  ASSERT_EQ(a->children.size(), 2u);
  EXPECT_STREQ(a->childAt(1)->name, "a1");
}

TEST_F(ModelTest, WholeTreeUndoRestoresAddedAndRemovedRows) {
  model.setUndoWholeTree(true);
  // Set before the record is taken, so the flag must come back with the copy.
  a->expanded = true;
  model.beforeRowChange(a->childAt(0));
  add(model.root(), "c", "C", "S");
  b->removeChild(b->childAt(0));
  PropertyRow* oldRoot = model.root();
  model.undo();
  // The root itself was swapped for the copy, so a and b no longer belong to the model's tree and
  // rows are reached from the new root.
  PropertyRow* root = model.root();
  EXPECT_NE(root, oldRoot);
  EXPECT_TRUE(root->isRoot());
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_STREQ(root->childAt(1)->name, "b");
  EXPECT_STREQ(root->childAt(1)->childAt(0)->name, "b0");
  EXPECT_TRUE(root->childAt(0)->expanded);
  EXPECT_EQ(root->childAt(0)->childAt(0)->parent(), root->childAt(0));
}

TEST_F(ModelTest, DefaultRowsForNewElements) {
  model.setElementTemplate(new PropertyRow("e", "E", "int"), "int");
  // A template set under a null type cannot be asked for: hasElementTemplate(nullptr) stays false.
  model.setElementTemplate(new PropertyRow("x", "X", "int"), nullptr);
  EXPECT_TRUE(model.hasElementTemplate("int"));
  EXPECT_FALSE(model.hasElementTemplate("float"));
  EXPECT_FALSE(model.hasElementTemplate(nullptr));
  EXPECT_STREQ(model.elementTemplate("int")->name, "e");
  EXPECT_EQ(model.elementTemplate("float"), nullptr);
  model.setElementTemplate(new PropertyRow("e2", "E2", "int"), "int");
  EXPECT_STREQ(model.elementTemplate("int")->name, "e2");

  model.addDerivedTemplate(new PropertyRow("one", "", "One"), "Base", "One", "First");
  model.addDerivedTemplate(new PropertyRow("two", "", "Two"), "Base", "Two", "Second");
  // Adding "One" again replaces the row in its old slot but keeps the first label: index 0 gives
  // "one'" under "First", and "Two" stays at index 1.
  model.addDerivedTemplate(new PropertyRow("one'", "", "One"), "Base", "One", "Again");
  EXPECT_EQ(model.derivedLabels("Base"), (std::vector<std::string>{"First", "Second"}));
  EXPECT_STREQ(model.derivedTemplate("Base", 0)->name, "one'");
  EXPECT_STREQ(model.derivedTemplate("Base", 1)->name, "two");
  EXPECT_EQ(model.derivedTemplate("Base", 2), nullptr);
  EXPECT_EQ(model.derivedTemplate("Base", -1), nullptr);
  EXPECT_EQ(model.derivedTemplate("Other", 0), nullptr);
  // A null derived type asks whether the base has any template at all.
  EXPECT_TRUE(model.hasDerivedTemplate("Base", nullptr));
  EXPECT_TRUE(model.hasDerivedTemplate("Base", "Two"));
  EXPECT_FALSE(model.hasDerivedTemplate("Base", "Three"));
  EXPECT_FALSE(model.hasDerivedTemplate("Other", nullptr));
  EXPECT_TRUE(model.derivedLabels("Other").empty());
}

// Writes the model's view state with the filter word, as text.
std::string saveState(PropertyTreeModel& model, ww::PropertyTree* tree, int filter) {
  refl::TextOArchive out(80);
  out.setFilter(filter);
  model.serialize(out, tree);
  return std::string(out.c_str(), out.length());
}

// Returns void because ASSERT_TRUE needs it; a failed open ends only this function, and the
// calling test runs on.
void loadState(PropertyTreeModel& model, ww::PropertyTree* tree, const std::string& text) {
  refl::TextIArchive in;
  ASSERT_TRUE(in.open(text.size(), text.c_str(), false));
  in.setFilter(2);
  model.serialize(in, tree);
}

// The same shape as ModelTest's tree, on a fresh model.
void buildShape(PropertyTreeModel& model) {
  PropertyRow* a = add(model.root(), "a", "A", "S");
  for (const char* n : {"a0", "a1", "a2"}) {
    PropertyRow* row = add(a, n, n, "S");
    add(row, "leaf", "Leaf", "int");
  }
  PropertyRow* b = add(model.root(), "b", "B", "S");
  add(add(b, "b0", "B0", "S"), "leaf", "Leaf", "int");
  model.root()->refreshLabels();
}

TEST(ModelStateTest, ViewStateTravelsOnlyUnderFilterBitTwo) {
  ww::PropertyTree tree;
  PropertyTreeModel& source = *tree.model();
  buildShape(source);
  PropertyRow* a = source.root()->childAt(0);
  a->setExpandedRecursive(true);
  // The call on a did not open its children, as the check of a0 after loading shows, so a2 is
  // opened on its own.
  a->childAt(2)->setExpandedRecursive(true);
  source.root()->childAt(1)->childAt(0)->expanded = true;  // inside a collapsed row: not kept
  source.selectRow(a->childAt(1), true, false);
  // Selected last, so b holds the focus that is expected back as {1}.
  source.selectRow(source.root()->childAt(1), true, false);

  EXPECT_EQ(saveState(source, &tree, 1), "");
  std::string text = saveState(source, &tree, 2);
  EXPECT_NE(text.find("expanded"), std::string::npos);

  PropertyTreeModel target;
  buildShape(target);
  loadState(target, &tree, text);
  PropertyRow* ta = target.root()->childAt(0);
  EXPECT_TRUE(ta->expanded);
  EXPECT_FALSE(ta->childAt(0)->expanded);
  EXPECT_TRUE(ta->childAt(2)->expanded);
  EXPECT_FALSE(target.root()->childAt(1)->expanded);
  EXPECT_FALSE(target.root()->childAt(1)->childAt(0)->expanded);
  EXPECT_EQ(target.selection(), (std::vector<TreePath>{path({0, 1}), path({1})}));
  EXPECT_TRUE(ta->childAt(1)->selected);
  EXPECT_EQ(target.focusedPath(), path({1}));

  // A shorter list (a smaller tree saved) leaves the later rows as they were.
  PropertyTreeModel small;
  add(add(small.root(), "a", "A", "S"), "leaf", "Leaf", "int");
  small.root()->refreshLabels();
  small.root()->childAt(0)->expanded = true;
  std::string shortText = saveState(small, &tree, 2);
  PropertyTreeModel big;
  buildShape(big);
  big.root()->childAt(1)->expanded = true;
  loadState(big, &tree, shortText);
  // The saved list has one entry, for the first row: it opens a, while b, beyond the list's end,
  // keeps its own expanded flag.
  EXPECT_TRUE(big.root()->childAt(0)->expanded);
  EXPECT_FALSE(big.root()->childAt(0)->childAt(0)->expanded);
  EXPECT_TRUE(big.root()->childAt(1)->expanded);
}

TEST(OperatorTest, DefaultsAndTheArchiveFormByEnumName) {
  ww::registerTreeOperatorTypes();
  ww::registerTreeOperatorTypes();  // once is enough
  EXPECT_EQ(refl::enumDescription<PropertyTreeOperator::Type>().names().size(), 3u);
  EXPECT_STREQ(refl::enumDescription<PropertyTreeOperator::Type>().label(PropertyTreeOperator::ADD), "Add");

  PropertyTreeOperator none;
  EXPECT_EQ(none.type, PropertyTreeOperator::NONE);
  EXPECT_TRUE(none.path.empty());
  EXPECT_FALSE(none.row);
  EXPECT_EQ(none.index, -1);

  // Comes before the archive is used, since the row is written under its type name and has to be
  // created again from that name when read.
  proptree_test::registerTestRows();
  PropertyTreeOperator op(path({1, 2}), new TextRow("t", "T", "v"));
  PropertyTreeOperator copy = op;  // the row is shared, the path copied
  EXPECT_EQ(copy.row.get(), op.row.get());
  refl::TextOArchive out(80);
  out(op, "op", nullptr);
  std::string text(out.c_str(), out.length());
  // The enum is stored by its name and not by its label, so changing a label does not affect saved
  // records.
  EXPECT_NE(text.find("REPLACE"), std::string::npos) << text;
  EXPECT_EQ(text.find("Replace"), std::string::npos) << text;
  EXPECT_NE(text.find("TestTextRow"), std::string::npos) << text;

  refl::TextIArchive in;
  ASSERT_TRUE(in.open(text.size(), text.c_str(), false));
  PropertyTreeOperator read;
  in(read, "op", nullptr);
  EXPECT_EQ(read.type, PropertyTreeOperator::REPLACE);
  EXPECT_EQ(read.path, path({1, 2}));
  ASSERT_TRUE(read.row);
  EXPECT_EQ(static_cast<TextRow*>(read.row.get())->value, "v");
  EXPECT_EQ(read.index, -1);
}

}  // namespace
