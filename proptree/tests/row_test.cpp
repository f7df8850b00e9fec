// Rows: the child list, copies, merging a second object, type names, the row's own
// archive form, element keys and menus, display rules and the navigation walks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/scoped_restore.h"
#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/row_strings.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_model.h"
#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"
#include "widgets/drawing.h"
#include "widgets/popup_menu.h"

namespace {

using proptree_test::add;
using proptree_test::namesOf;
using proptree_test::FakeContainer;
using proptree_test::TextRow;
using ww::PropertyRow;
using Row = refl::SharedPtr<PropertyRow>;

TEST(RowStructureTest, StrangersAppendAndLookUpsAnswerNothing) {
  Row parent = new PropertyRow("p", "P", "S");
  PropertyRow* a = add(parent.get(), "a", "A", "int");
  PropertyRow stranger("x", "X", "int");
  stranger.acquire();  // on the stack: no shared pointer may delete it

  // An anchor that is no child of the parent makes both insert calls append, whether it is a
  // foreign row, null or the parent itself. The rows b to e therefore stand in the order of the
  // calls.
  parent->insertAfter(new PropertyRow("b", "B", "int"), &stranger);
  parent->insertBefore(new PropertyRow("c", "C", "int"), nullptr);
  parent->insertAfter(new PropertyRow("d", "D", "int"), parent.get());
  parent->insertBefore(new PropertyRow("e", "E", "int"), &stranger);
  EXPECT_EQ(namesOf(*parent), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  // With a real child as anchor the position counts: a2 lands directly behind a, then a0 directly
  // before it, which gives a0, a, a2 and leaves b to e behind them.
  parent->insertAfter(new PropertyRow("a2", "A2", "int"), a);
  parent->insertBefore(new PropertyRow("a0", "A0", "int"), a);
  EXPECT_EQ(namesOf(*parent), (std::vector<std::string>{"a0", "a", "a2", "b", "c", "d", "e"}));
  // The parent link has to be set on the appending path as well as on the positioned one, since
  // depth and the descendant test below depend on it.
  for (const auto& child : parent->children) EXPECT_EQ(child->parent(), parent.get());

  // An index below zero or equal to the child count answers null instead of failing. Row a is at 1
  // by now because a0 was put in front of it.
  EXPECT_EQ(parent->childAt(-1), nullptr);
  EXPECT_EQ(parent->childAt(int(parent->children.size())), nullptr);
  EXPECT_EQ(parent->childAt(1), a);
  EXPECT_EQ(parent->indexOfChild(&stranger), -1);
  EXPECT_EQ(parent->indexOfChild(a), 1);

  // Depth counts the row itself and its ancestors: parent is 1, a is 2, deep is 3. The descendant
  // test is strict, so a row is not its own descendant.
  PropertyRow* deep = add(a, "deep", "Deep", "int");
  EXPECT_TRUE(deep->isDescendantOf(parent.get()));
  EXPECT_FALSE(parent->isDescendantOf(deep));
  EXPECT_FALSE(deep->isDescendantOf(deep));
  EXPECT_EQ(deep->depth(), 3);
  EXPECT_TRUE(parent->isRoot());

  // Replacing a row that is not a child changes nothing.
  Row replacement = new PropertyRow("r", "R", "int");
  // The refused replacement must come out without a parent link, or it would point to a row that
  // does not list it. The shared pointer above keeps it alive for these checks.
  parent->replaceChild(&stranger, replacement.get(), true);
  EXPECT_EQ(parent->indexOfChild(replacement.get()), -1);
  EXPECT_EQ(replacement->parent(), nullptr);
}

TEST(RowStructureTest, ReplaceAndExchangeMoveChildrenAndParents) {
  Row parent = new PropertyRow("p", "P", "S");
  PropertyRow* old = add(parent.get(), "old", "Old", "S");
  PropertyRow* kid = add(old, "kid", "Kid", "int");
  old->readOnly = true;
  old->expanded = true;
  old->widgetX = 40;
  // Holds a reference of its own, because old is still read after the parent has let go of it.
  Row keepOld = old;

  auto* fresh = new PropertyRow("new", "New", "S");
  // The new row takes over the old one's place, its read-only and expanded flags, its widget
  // position and its children. The children are moved, not copied: kid is the same object with a
  // new parent, and old ends up empty.
  parent->replaceChild(old, fresh, true);
  EXPECT_EQ(parent->childAt(0), fresh);
  EXPECT_EQ(fresh->parent(), parent.get());
  EXPECT_TRUE(fresh->readOnly);
  EXPECT_TRUE(fresh->expanded);
  EXPECT_EQ(fresh->widgetX, 40);
  ASSERT_EQ(fresh->children.size(), 1u);
  EXPECT_EQ(fresh->childAt(0), kid);
  EXPECT_EQ(kid->parent(), fresh);
  EXPECT_TRUE(old->children.empty());

  parent->removeChild(fresh);
  EXPECT_TRUE(parent->children.empty());
}

TEST(RowCopyTest, CloneIsDeepAndCopyStateMatchesByNameOrIndex) {
  proptree_test::Point bound;
  Row source = new PropertyRow("s", "S", "S");
  PropertyRow* a = add(source.get(), "a", "A", "int");
  PropertyRow* b = add(source.get(), "b", "B", "int");
  PropertyRow* unnamed = add(source.get(), "", "", "int");
  auto* value = new TextRow("t", "T", "7");
  source->insertAfter(value);
  // Bound to an object on this test's stack, and placed under a, so that the clone has to carry a
  // binding one level down.
  auto* boundRow = new PropertyRow("v", "V", refl::Serializer(bound));
  a->insertAfter(boundRow);
  a->expanded = true;
  b->selected = true;
  unnamed->expanded = true;
  source->expanded = true;

  // The clone takes the structure, the values and the row classes, but not the expansion. That
  // state comes over in a separate step, copyStateFrom.
  Row copy = source->clone();
  EXPECT_EQ(namesOf(*copy), namesOf(*source));
  EXPECT_FALSE(copy->expanded);
  EXPECT_FALSE(copy->childAt(0)->expanded);
  EXPECT_EQ(copy->childAt(0)->parent(), copy.get());
  // The cloned row is bound to the same object, not to a copy of it, so the object has to outlive
  // both trees.
  EXPECT_EQ(copy->childAt(0)->childAt(0)->serializer.object(), &bound);
  // Index 3 is the text row, inserted without an anchor and so last. The cast succeeds only if
  // clone keeps the row's own class.
  auto* copiedValue = dynamic_cast<TextRow*>(copy->childAt(3));
  ASSERT_NE(copiedValue, nullptr);
  EXPECT_EQ(copiedValue->value, "7");

  // State is copied down the tree. Rows a and b are paired by name; the row at index 2 has an
  // empty name and is paired by its index.
  copy->copyStateFrom(source.get(), true);
  EXPECT_TRUE(copy->expanded);
  EXPECT_TRUE(copy->childAt(0)->expanded);
  EXPECT_TRUE(copy->childAt(1)->selected);
  EXPECT_TRUE(copy->childAt(2)->expanded);

  // Named rows are found wherever they stand; unnamed ones only at their index.
  Row shuffled = new PropertyRow("s", "S", "S");
  PropertyRow* first = add(shuffled.get(), "", "", "int");
  PropertyRow* sb = add(shuffled.get(), "b", "B", "int");
  PropertyRow* sa = add(shuffled.get(), "a", "A", "int");
  PropertyRow* otherType = add(shuffled.get(), "t", "T", "float");
  shuffled->copyStateFrom(source.get(), true);
  EXPECT_TRUE(sa->expanded);
  EXPECT_TRUE(sb->selected);
  // The unnamed first row takes the state of the source's first row, whatever its name.
  EXPECT_TRUE(first->expanded);
  // Source row 0 is a, which is expanded but not selected; a selected flag here would have to come
  // from some other row.
  EXPECT_FALSE(first->selected);
  EXPECT_FALSE(otherType->expanded || otherType->selected);
}

TEST(RowCopyTest, ChildNamedAndRowForObject) {
  proptree_test::Point x, y;
  Row s = new PropertyRow("s", "S", "S");
  std::string name = "a";  // another copy of the text: found by its characters
  PropertyRow* a1 = add(s.get(), "a", "A", "int");
  PropertyRow* a2 = add(s.get(), "a", "A", "float");
  auto* bound = new PropertyRow("y", "Y", refl::Serializer(y));
  a2->insertAfter(bound);

  // Two children share this name; with no further criteria the first one wins.
  EXPECT_EQ(s->childNamed(name.c_str()), a1);
  // Label and type narrow the search. Both rows agree in name and label, so the type alone picks
  // the second.
  EXPECT_EQ(s->childNamed("a", "A", "float"), a2);
  EXPECT_EQ(s->childNamed("a", "B"), nullptr);
  a1->refilled = true;
  // Null for label and type accepts any. The last argument passes over rows already marked as
  // refilled, so with a1 marked the second row of the same name is found.
  EXPECT_EQ(s->childNamed("a", nullptr, nullptr, true), a2);
  EXPECT_EQ(s->childNamed("missing"), nullptr);

  // The search goes below the direct children, as bound sits under a2, and compares the object's
  // address: x has the same type as y but is bound to no row.
  EXPECT_EQ(s->rowForObject(&y), bound);
  EXPECT_EQ(s->rowForObject(&x), nullptr);
}

TEST(RowMergeTest, TypeMismatchRemovesTheRowAndDifferentValuesAreMarked) {
  Row mine = new PropertyRow("s", "S", "S");
  add<TextRow>(mine.get(), "a", "A", "1", "int");
  add<TextRow>(mine.get(), "b", "B", "2", "float");
  add<TextRow>(mine.get(), "c", "C", "3", "int");
  add<TextRow>(mine.get(), "d", "D", "4", "int");
  Row theirs = new PropertyRow("s", "S", "S");
  add<TextRow>(theirs.get(), "a", "A", "1", "int");
  add<TextRow>(theirs.get(), "b", "B", "5", "int");

  // Children are paired by index. At 1, float meets int and my b is removed, which moves c down to
  // 1; it then meets the same int row, 3 against 5, and is kept but marked. At 2 nothing is left
  // to pair with d, so d goes too.
  mine->mergeOtherObject(theirs.get());
  // b differs in type and goes; c is matched by position with their b; d has no match.
  EXPECT_EQ(namesOf(*mine), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(mine->childAt(0)->valuesDiffer);
  EXPECT_TRUE(mine->childAt(1)->valuesDiffer);
  // A difference in a child does not mark the parent.
  EXPECT_FALSE(mine->valuesDiffer);
  EXPECT_EQ(mine->childAt(1)->parent(), mine.get());
}

TEST(RowTypeNameTest, ShortTypeNameStripsOneKeywordThenOneNamespace) {
  struct Case {
    const char* typeName;
    const char* shortName;
  };
  // Each step is taken at most once, and the keyword goes first. "class std::vector<int>" becomes
  // "std::vector<int>" and then "vector<int>"; "struct class X" keeps its second keyword, and
  // "ww::refl::X" its second namespace.
  for (const Case& c : {Case{"struct ww::Color", "Color"},
                        Case{"class std::vector<int>", "vector<int>"},
                        Case{"enum Mode", "Mode"},
                        Case{"struct class X", "class X"},
                        Case{"refl::TypeID", "TypeID"},
                        Case{"ww::refl::X", "refl::X"},
                        Case{"int", "int"},
                        Case{"", ""}}) {
    PropertyRow row("r", "R", c.typeName);
    EXPECT_STREQ(row.shortTypeName(), c.shortName) << c.typeName;
  }
}

TEST(RowTypeNameTest, RowsCarryRegisteredOrReadableTypeNames) {
  // The 64-bit integers carry Microsoft's spelling whatever the compiler, and both string types
  // share one name, so the type name alone does not tell them apart.
  EXPECT_STREQ(ww::kScalarTypeName<unsigned long long>, "unsigned __int64");
  EXPECT_STREQ(ww::kScalarTypeName<long long>, "__int64");
  EXPECT_STREQ(ww::kScalarTypeName<std::u16string>, "string");
  EXPECT_STREQ(ww::kScalarTypeName<std::string>, "string");
  EXPECT_STREQ(ww::kScalarTypeName<signed char>, "signed char");

  struct Unregistered {
    void serialize(refl::Archive&) {}
  } value;
  PropertyRow row("v", "V", refl::Serializer(value));
  // 12 is the length of "Unregistered". The check is that the name ends with it, because a type
  // local to a function may have its enclosing scope spelled out in front.
  EXPECT_EQ(std::string(row.typeName).find("Unregistered"), std::string(row.typeName).size() - 12);
  EXPECT_EQ(std::string(row.typeName).find("_Z"), std::string::npos);  // never mangled
  proptree_test::registerTestRows();
  EXPECT_STREQ(ww::rowTypeName(refl::TypeID::get<TextRow>()), "TestTextRow");
}

// Registered in the type library only: written by name, but no row class to read it back.
struct UnknownRow : PropertyRow {
  UnknownRow() : PropertyRow("unknown", "Unknown", "int") {}
};

TEST(RowArchiveTest, RoundTripThroughTheBinaryArchiveInternsTextsAndDropsUnknownRows) {
  proptree_test::registerTestRows();
  refl::registerType<UnknownRow>("TestUnknownRow", "Unknown");
  Row source = new PropertyRow("s", "^S", "Struct");
  add<TextRow>(source.get(), "a", "&A", "1", "int");
  // Stands between two rows that can be read, so the reader has to drop it and still find the row
  // behind it.
  source->insertAfter(new UnknownRow);
  PropertyRow* inner = add(source.get(), "", "Inner", "Inner");
  add<TextRow>(inner, "b", "!B", "2", "float");

  refl::BinaryOArchive out(true);
  EXPECT_TRUE(out.isEdit());
  out(source, "row", nullptr);

  // Declared before the row that is read: locals are destroyed in reverse order, so the pool
  // outlives the row whose texts point into it.
  ww::RowStringPool pool;
  refl::BinaryIArchive in(true);
  Row read;
  {
    ww::setCurrentRowStringPool(&pool);
    // Resets the current pool on leaving the block, also when the ASSERT below returns early;
    // otherwise the global setting would keep pointing to a destroyed local.
    test_support::AtExit poolBack([] { ww::setCurrentRowStringPool(nullptr); });
    ASSERT_TRUE(in.open(out.buffer(), out.length()));
    EXPECT_TRUE(in(read, "row", nullptr));
  }

  ASSERT_TRUE(read);
  EXPECT_STREQ(read->name, "s");
  EXPECT_STREQ(read->label, "^S");
  EXPECT_STREQ(read->typeName, "Struct");
  // Compares addresses, not characters: interning an equal text again has to give the pointer the
  // row already holds.
  EXPECT_EQ(read->name, pool.intern("s"));  // the pool's own copy
  // The label comes back in its raw form, with the leading ^, and marked as still to be processed.
  EXPECT_TRUE(read->labelDirty);
  ASSERT_EQ(namesOf(*read), (std::vector<std::string>{"a", "Inner"}));
  auto* a = dynamic_cast<TextRow*>(read->childAt(0));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->value, "1");
  EXPECT_STREQ(a->label, "&A");
  PropertyRow* readInner = read->childAt(1);
  // Parent links have to be right after reading at both levels, for the direct children and for
  // the row inside Inner.
  EXPECT_EQ(readInner->parent(), read.get());
  EXPECT_EQ(a->parent(), read.get());
  ASSERT_EQ(readInner->children.size(), 1u);
  EXPECT_EQ(readInner->childAt(0)->parent(), readInner);
  EXPECT_STREQ(readInner->childAt(0)->typeName, "float");
  EXPECT_EQ(dynamic_cast<TextRow*>(readInner->childAt(0))->value, "2");
}

// A container with two elements, the first with a child and the second a leaf, which decides
// whether a menu has expansion items. The tree owns the rows; the plain pointers are valid as long
// as it lives.
class ElementTest : public ::testing::Test {
 protected:
  ElementTest() {
    list = add<FakeContainer>(tree.model()->root(), "list", "List");
    first = add(list, "e0", "<", "int");
    add(first, "x", "X", "int");
    second = add(list, "e1", "<", "int");
    // Comes after the last add, so that the labels of the rows above are all processed before a
    // test asks for texts or visibility.
    tree.model()->root()->refreshLabels();
  }
  ww::PropertyTree tree;
  FakeContainer* list;
  PropertyRow* first;
  PropertyRow* second;
};

TEST_F(ElementTest, DeleteAndShiftInsertReachTheContainer) {
  constexpr int kInsert = 0x2D, kDelete = 0x2E;
  EXPECT_TRUE(second->handleKey(&tree, ww::KeyPress(kDelete, 0)));
  EXPECT_TRUE(second->handleKey(&tree, ww::KeyPress(kInsert, ww::KEY_MOD_SHIFT)));
  EXPECT_FALSE(second->handleKey(&tree, ww::KeyPress(kInsert, 0)));
  EXPECT_FALSE(second->handleKey(&tree, ww::KeyPress(kDelete, ww::KEY_MOD_SHIFT)));
  // The element hands the work to its container. The log has just two entries, so the two refused
  // key combinations did not reach the container.
  EXPECT_EQ(list->calls, (std::vector<std::string>{"remove e1", "insert e1"}));
  EXPECT_EQ(list->lastModel, tree.model());
  EXPECT_EQ(list->lastTree, &tree);
  // Rows that are no elements handle no key.
  EXPECT_FALSE(list->handleKey(&tree, ww::KeyPress(kDelete, 0)));
  // Being inside an element is not enough: the direct parent of x is a plain row, not a container.
  EXPECT_FALSE(first->childAt(0)->handleKey(&tree, ww::KeyPress(kDelete, 0)));
}

TEST_F(ElementTest, ContextMenuOffersElementAndExpansionItems) {
  ww::PopupMenu menu;
  EXPECT_TRUE(first->fillContextMenu(menu.root, &tree));
  std::vector<std::string> texts;
  for (const auto& item : menu.root.children) texts.push_back(item->textAnsi());
  EXPECT_EQ(texts, (std::vector<std::string>{"Insert Before", "Remove", "-", "Expand", "Collapse"}));
  ww::PopupMenuItem* insert = menu.root.findChild("Insert Before");
  ww::PopupMenuItem* remove = menu.root.findChild("Remove");
  EXPECT_EQ(insert->hotkey, ww::KeyPress(0x2D, ww::KEY_MOD_SHIFT));
  EXPECT_EQ(remove->hotkey, ww::KeyPress(0x2E, ww::KEY_MOD_SHIFT));
  EXPECT_TRUE(insert->enabled && remove->enabled);
  // Activating an item runs its action on the row that filled the menu, here e0, whatever is
  // selected.
  insert->activate();
  remove->activate();
  EXPECT_EQ(list->calls, (std::vector<std::string>{"insert e0", "remove e0"}));

  menu.root.findChild("Expand")->activate();
  EXPECT_TRUE(first->expanded);
  // Puts selection and focus on a row that the collapse is about to hide. Both then have to move
  // to the collapsed row, or keys would go to a row nobody can see.
  tree.model()->selectRow(first->childAt(0), true, true);
  menu.root.findChild("Collapse")->activate();
  EXPECT_FALSE(first->expanded);
  EXPECT_EQ(tree.model()->focusedRow(), first);
  EXPECT_EQ(tree.model()->selection().size(), 1u);

  // A leaf element of a read-only container: disabled items, no expansion items.
  list->readOnly = true;
  ww::PopupMenu leafMenu;
  EXPECT_TRUE(second->fillContextMenu(leafMenu.root, &tree));
  ASSERT_EQ(leafMenu.root.children.size(), 2u);
  EXPECT_FALSE(leafMenu.root.children[0]->enabled || leafMenu.root.children[1]->enabled);

  // A fixed-size container offers neither; a plain leaf fills nothing.
  list->fixedSize = true;
  ww::PopupMenu none;
  // The container is still read-only here, so a fixed size goes further than that flag: the items
  // are left out, not just disabled. A false result tells the caller that there is nothing to
  // show.
  EXPECT_FALSE(second->fillContextMenu(none.root, &tree));
  EXPECT_TRUE(none.root.children.empty());
}

TEST_F(ElementTest, ElementsShowTheirIndexAndUseTheWholeLine) {
  // The text is the position counted from zero, with a space in front of a single digit; e1 is the
  // second element and shows 1.
  EXPECT_EQ(second->nameColumnText(), " 1.");
  EXPECT_EQ(list->nameColumnText(), "List");
  EXPECT_TRUE(second->isElement());
  // An element takes the whole line even with the tree's full row mode off; the container itself
  // does so only once the mode is on.
  EXPECT_TRUE(second->usesWholeLine(&tree));
  EXPECT_FALSE(list->usesWholeLine(&tree));
  tree.fullRowMode = true;
  EXPECT_TRUE(list->usesWholeLine(&tree));
}

// A row whose editor records its commits.
class EditedRow : public PropertyRow {
 public:
  struct Editor : ww::PropertyRowWidget {
    Editor(PropertyRow* row, ww::PropertyTreeModel* model, std::vector<std::string>* log)
        : PropertyRowWidget(row, model), log(log) {}
    // Writes down the row's name, so the log shows which editor was committed and in what order.
    void commit() override { log->push_back(std::string("commit ") + row->name); }
    std::vector<std::string>* log;
  };
  EditedRow(const char* name, const char* label, std::vector<std::string>* log)
      : PropertyRow(name, label, "int"), log(log) {}
  ww::PropertyRowWidget* makeEditor(ww::PropertyTree* tree) override {
    return new Editor(this, tree->model(), log);
  }
  std::vector<std::string>* log;
};

TEST(RowActivateTest, TheTreeOpensEditorsUnlessReadOnlyAndCommitsTheReplacedOne) {
  // Declared before the tree and so destroyed after it, since the rows and their editors keep a
  // pointer to it.
  std::vector<std::string> log;
  ww::PropertyTree tree;
  PropertyRow* root = tree.model()->root();
  // The marks in the labels take effect with refreshLabels: a single ! keeps the editor shut even
  // when the second argument is true, while !! opens it only when that argument is true.
  auto* plain = add<EditedRow>(root, "plain", "Plain", &log);
  auto* locked = add<EditedRow>(root, "locked", "!Locked", &log);
  auto* activatable = add<EditedRow>(root, "act", "!!Act", &log);
  PropertyRow* structure = add(root, "s", "S", "S");
  root->refreshLabels();

  EXPECT_TRUE(plain->activate(&tree, false));
  ASSERT_NE(tree.widget(), nullptr);
  EXPECT_EQ(tree.widget()->row, plain);
  EXPECT_EQ(tree.widget()->model, tree.model());
  EXPECT_FALSE(plain->activate(&tree, false));  // already open: nothing changes
  EXPECT_TRUE(log.empty());

  // The attempt fails, yet it still commits and closes the editor that was open, so no edit is
  // left hanging when the user turns to another row.
  EXPECT_FALSE(locked->activate(&tree, true));
  EXPECT_EQ(log, std::vector<std::string>{"commit plain"});
  EXPECT_EQ(tree.widget(), nullptr);
  EXPECT_FALSE(activatable->activate(&tree, false));
  EXPECT_TRUE(activatable->activate(&tree, true));
  // This call ends the editor of act in the same way, which is where the second log entry comes
  // from.
  EXPECT_FALSE(structure->activate(&tree, false));  // no editor of its own
  EXPECT_EQ(log, (std::vector<std::string>{"commit plain", "commit act"}));
  EXPECT_FALSE(plain->activate(nullptr, false));
}

TEST(RowDisplayTest, ShownExpandableAndExpansionRules) {
  ww::PropertyTree tree;
  PropertyRow* root = tree.model()->root();
  PropertyRow* top = add(root, "top", "Top", "S");
  // A row counts as unnamed by its empty label; it does have a name, u.
  PropertyRow* unnamed = add(top, "u", "", "int");
  PropertyRow* mid = add(top, "mid", "Mid", "S");
  PropertyRow* inl = add(mid, "inl", "^Inl", "S");
  add(inl, "deep", "Deep", "int");
  PropertyRow* onlyHidden = add(root, "h", "H", "S");
  add(onlyHidden, "u2", "", "int");
  root->refreshLabels();

  EXPECT_FALSE(unnamed->isShown(&tree));
  EXPECT_TRUE(top->canExpand(&tree));
  EXPECT_FALSE(onlyHidden->hasShownChildren(&tree));
  EXPECT_FALSE(onlyHidden->canExpand(&tree));
  // An inlined row's children count for the row it is inlined into.
  EXPECT_TRUE(mid->hasShownChildren(&tree));
  // By default an inlined row reports no shown children of its own, since deep is credited to mid.
  // The last argument asks for them all the same.
  EXPECT_FALSE(inl->hasShownChildren(&tree));
  EXPECT_TRUE(inl->hasShownChildren(&tree, true));

  tree.hideUnnamedRows = false;
  EXPECT_TRUE(unnamed->isShown(&tree));
  EXPECT_TRUE(onlyHidden->canExpand(&tree));
  tree.hideUnnamedRows = true;
  unnamed->filterMatch = false;
  // Lying inside a filter match does not bring back a row that is hidden for its empty label.
  unnamed->insideFilterMatch = true;
  EXPECT_FALSE(unnamed->isShown(&tree));

  tree.compact = true;  // top rows cannot be collapsed, so they do not expand either
  EXPECT_FALSE(top->canExpand(&tree));
  EXPECT_TRUE(mid->canExpand(&tree));
  tree.compact = false;

  // Reaches inlined rows as well, but leaves a leaf without the flag.
  top->setExpandedDeep(&tree, true);
  EXPECT_TRUE(top->expanded && mid->expanded && inl->expanded);
  EXPECT_FALSE(unnamed->expanded);
  // Works downwards from mid, so top keeps its state.
  mid->setExpandedRecursive(false);
  EXPECT_FALSE(inl->expanded);  // inlined rows follow
  EXPECT_TRUE(top->expanded);

  // The default fonts belong to shared drawing resources, which are held for the font checks and
  // given back after them.
  ww::DrawingResources::instance().acquire();
  EXPECT_NE(ww::defaultBoldFont(), ww::defaultFont());
  EXPECT_EQ(top->textFont(&tree), ww::defaultBoldFont());
  EXPECT_EQ(onlyHidden->textFont(&tree), ww::defaultFont());
  ww::DrawingResources::instance().release();

  // An inlined row is part of mid's line, so it counts as selected with mid although its own flag
  // is not set. Selection does not pass up to top.
  EXPECT_EQ(inl->lineOwner(), mid);
  mid->selected = true;
  EXPECT_TRUE(inl->lineSelected());
  EXPECT_FALSE(top->lineSelected());
}

TEST(RowNavigationTest, LineAndInlineIndicesWalkWhatIsShown) {
  ww::PropertyTree tree;
  PropertyRow* root = tree.model()->root();
  PropertyRow* a = add(root, "a", "A", "S");
  PropertyRow* a1 = add(a, "a1", "A1", "int");
  PropertyRow* hidden = add(a, "h", "", "int");
  PropertyRow* a2 = add(a, "a2", "A2", "S");
  PropertyRow* i1 = add(a2, "i1", "^I1", "int");
  PropertyRow* i2 = add(a2, "i2", "^I2", "S");
  PropertyRow* nested = add(i2, "n", "^N", "int");
  PropertyRow* j1 = add(a2, "j1", "^^J1", "int");
  PropertyRow* j2 = add(a2, "j2", "^^J2", "int");
  PropertyRow* b = add(root, "b", "B", "S");
  add(b, "b1", "B1", "int");
  root->refreshLabels();
  // Only a is opened. The lines are then a, a1, a2 and b: the unlabelled row and the rows inlined
  // into a2 take no line, and b1 stays hidden in b.
  a->setExpandedRecursive(true);

  EXPECT_EQ(root->lineIndex(&tree, a), 0);
  EXPECT_EQ(root->lineIndex(&tree, a2), 2);
  EXPECT_EQ(root->lineIndex(&tree, b), 3);
  EXPECT_EQ(root->rowAtLineIndex(&tree, 0), a);
  EXPECT_EQ(root->rowAtLineIndex(&tree, 1), a1);
  EXPECT_EQ(root->rowAtLineIndex(&tree, 2), a2);
  EXPECT_EQ(root->rowAtLineIndex(&tree, 3), b);
  EXPECT_EQ(root->rowAtLineIndex(&tree, 99), b);  // b is collapsed: the last line
  // Indices outside the range are clamped to the first or last line. A row that has no line at
  // all, as in the next check, answers null.
  EXPECT_EQ(root->rowAtLineIndex(&tree, -1), a);
  EXPECT_EQ(hidden->rowAtLineIndex(&tree, 0), nullptr);

  // The line runs j1, j2, a2, i1, i2, n with a2 at 0. Rows marked ^ count up from 1, a nested one
  // right after its parent; rows marked ^^ count down, so the last of them, j2, is -1 and j1 is
  // -2.
  EXPECT_EQ(a2->inlineIndex(&tree, a2), 0);
  EXPECT_EQ(a2->inlineIndex(&tree, i1), 1);
  EXPECT_EQ(a2->inlineIndex(&tree, i2), 2);
  EXPECT_EQ(a2->inlineIndex(&tree, nested), 3);
  EXPECT_EQ(a2->inlineIndex(&tree, j2), -1);
  EXPECT_EQ(a2->inlineIndex(&tree, j1), -2);
  EXPECT_EQ(a2->rowAtInlineIndex(&tree, 0), a2);
  EXPECT_EQ(a2->rowAtInlineIndex(&tree, 2), i2);
  EXPECT_EQ(a2->rowAtInlineIndex(&tree, 3), nested);
  // Clamped to the end of the line, as for line indices. A row with nothing inlined, such as a1
  // below, therefore answers itself.
  EXPECT_EQ(a2->rowAtInlineIndex(&tree, 9), nested);
  EXPECT_EQ(a2->rowAtInlineIndex(&tree, -1), j2);
  EXPECT_EQ(a2->rowAtInlineIndex(&tree, -2), j1);
  EXPECT_EQ(a1->rowAtInlineIndex(&tree, 1), a1);
}

TEST(RowWalkTest, WalkResultsStopSkipOrDescend) {
  PropertyRow root;
  PropertyRow* a = add(&root, "a", "A", "S");
  add(a, "a1", "A1", "int");
  add(a, "a2", "A2", "int");
  PropertyRow* b = add(&root, "b", "B", "S");
  add(b, "b1", "B1", "int");
  add(&root, "c", "C", "int");

  // Collects the names in visiting order and then how the walk ended. The given answer is returned
  // at the row named stopAt; an empty stopAt matches no row here, so the walk runs through.
  auto visitAll = [](const char* stopAt, int answer, bool reverse, PropertyRow& root) {
    std::vector<std::string> seen;
    ww::RowVisitor visitor = [&](PropertyRow& row, ww::PropertyTree*) {
      seen.emplace_back(row.name);
      return std::string(row.name) == stopAt ? answer : ww::VISIT_CHILDREN;
    };
    // The walk starts with the children, so the root itself is not visited. The result is false
    // when a visitor ended the walk early.
    bool finished = reverse ? root.walkChildrenReverse(visitor, nullptr) : root.walkChildren(visitor, nullptr);
    seen.push_back(finished ? "end" : "stopped");
    return seen;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(visitAll("", 0, false, root), (V{"a", "a1", "a2", "b", "b1", "c", "end"}));
  EXPECT_EQ(visitAll("a", ww::VISIT_SKIP_CHILDREN, false, root), (V{"a", "b", "b1", "c", "end"}));
  // The children of a are still visited, but its sibling b is not, and the walk reports that it
  // was stopped. With VISIT_STOP in the next check even a2 is left out.
  EXPECT_EQ(visitAll("a", ww::VISIT_CHILDREN_THEN_STOP, false, root), (V{"a", "a1", "a2", "stopped"}));
  EXPECT_EQ(visitAll("a1", ww::VISIT_STOP, false, root), (V{"a", "a1", "stopped"}));
  // Siblings come in reverse order at both levels, but a parent still comes before its children,
  // so this is not the forward list read backwards.
  EXPECT_EQ(visitAll("", 0, true, root), (V{"c", "b", "b1", "a", "a2", "a1", "end"}));
}

}  // namespace
