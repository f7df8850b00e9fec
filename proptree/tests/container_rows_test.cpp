// Container and pointer rows: their menus through a recording chooser, adding, inserting
// and removing elements, choosing a pointer's class, the button texts and drawing, and
// the read-only and fixed-size rules on every path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/menu.h"
#include "proptree/container_rows.h"
#include "proptree/numeric_rows.h"
#include "proptree/property_iarchive.h"
#include "proptree/property_oarchive.h"
#include "proptree/property_tree.h"
#include "proptree/tests/row_drawing.h"
#include "proptree/tests/sample_object.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_model.h"
#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"
#include "refl/Serializer.h"
#include "widgets/popup_menu.h"

namespace {

using namespace proptree_test;
using ww::PropertyRow;
using ww::PropertyRowContainer;
using ww::PropertyRowNumeric;
using ww::PropertyRowPointer;
using Row = refl::SharedPtr<PropertyRow>;

// Windows virtual-key codes of the Insert and Delete keys.
constexpr int kInsert = 0x2D;
constexpr int kDelete = 0x2E;

// Answers tracked menus with the first command whose text starts with the pick (an
// empty pick cancels) and keeps what it was shown and where.
class Chooser {
 public:
  // The installed handler refers to this object, so a chooser must stay where it was built for as
  // long as a menu may open.
  explicit Chooser(std::u16string pick = u"") : pick_(std::move(pick)) {
    plat::setMenuChooser([this](const std::vector<plat::MenuEntry>& items, plat::Point at, plat::WindowHandle) {
      // Recorded before the answer is looked up, so a cancelled menu counts as shown too.
      shown.push_back(items);
      where = at;
      return find(items);
    });
  }
  // Takes the handler away again, since it would otherwise point to a destroyed chooser in the
  // next test.
  ~Chooser() { plat::setMenuChooser(nullptr); }
  void pick(std::u16string text) { pick_ = std::move(text); }

  std::vector<std::vector<plat::MenuEntry>> shown;
  plat::Point where;

 private:
  // Searches depth first and returns the id of the first match, or 0 for a cancelled menu. An item
  // with children is only passed through: the pick "Square" is found below Add and Polygons, while
  // "Add" matches only where Add is a command itself.
  uint32_t find(const std::vector<plat::MenuEntry>& items) const {
    for (const plat::MenuEntry& e : items) {
      // The test for an empty pick is needed because an empty prefix would match the first command
      // of the menu.
      if (!pick_.empty() && e.children.empty() && e.text.substr(0, pick_.size()) == pick_) return e.id;
      if (uint32_t id = find(e.children)) return id;
    }
    return 0;
  }
  std::u16string pick_;
};

// One line per item: the path of texts, " (off)" for a disabled one.
void describe(const ww::PopupMenuItem& menu, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& item : menu.children) {
    out.push_back(prefix + item->textAnsi() + (item->enabled ? "" : " (off)"));
    // The prefix for the children leaves out the " (off)" mark, so a path is made of item texts
    // alone.
    describe(*item, prefix + item->textAnsi() + " > ", out);
  }
}

std::vector<std::string> describe(const ww::PopupMenuItem& menu) {
  std::vector<std::string> out;
  describe(menu, "", out);
  return out;
}

// One member for each kind of container: a growing vector, one made read-only by the "!" in its
// label, an array of fixed size, and a vector of pointers whose elements need a class to be
// chosen.
struct Bag {
  std::vector<int> ints{1, 2};
  std::vector<int> locked{5};
  int fixed[2] = {3, 4};
  std::vector<refl::SharedPtr<Shape>> shapes;
  void serialize(refl::Archive& ar) {
    ar(ints, "ints", "Ints");
    ar(locked, "locked", "!Locked");
    ar(fixed, "fixed", "Fixed");
    ar(shapes, "shapes", "Shapes");
  }
};

// A tree showing the object's rows, labels parsed as before the first paint.
template <class T>
void show(ww::PropertyTree& tree, T& object) {
  registerTestRows();
  registerSampleTypes();
  {
    // The inner block ends the archive before the labels are parsed.
    ww::PropertyOArchive ar(tree.model());
    ar(refl::Serializer(object), "", "");
  }
  // Parsing turns the "!" of a label into the read-only flag; without this step the locked
  // container would still offer its full menu.
  tree.model()->root()->refreshLabels();
}

// The way back: the rows' values are written into the object. Edits made on a tree filled by show
// reach the object only through this call.
template <class T>
void apply(ww::PropertyTree& tree, T& object) {
  ww::PropertyIArchive ar(tree.model());
  ar(refl::Serializer(object), "", "");
}

template <class R = PropertyRowContainer>
R* rowNamed(ww::PropertyTree& tree, const char* name) {
  // A missing name and a row of another class both record a failure and return null.
  auto* row = dynamic_cast<R*>(tree.model()->root()->childNamed(name));
  EXPECT_NE(row, nullptr) << name;
  return row;
}

TEST(ContainerRowTest, MenusFollowTheContainerKind) {
  proptree_test::RowTree tree;
  Bag bag;
  show(tree, bag);
  // A "-" stands for a separator. A container that cannot change gets a single disabled line
  // telling why, and one of pointers gets the class menu below Add, with [ null ] ahead of the
  // classes.
  struct Case {
    const char* row;
    std::vector<std::string> menu;
  } cases[] = {
      {"ints", {"Add", "-", "Remove All"}},
      {"locked", {"[ Read Only Container ] (off)"}},
      {"fixed", {"[ Fixed Size Container ] (off)"}},
      {"shapes",
       {"Add", "Add > [ null ]", "Add > Circle", "Add > Polygons", "Add > Polygons > Square", "-", "Remove All"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    ww::PopupMenu menu;
    rowNamed(tree, c.row)->generateMenu(menu.root, &tree);
    EXPECT_EQ(describe(menu.root), c.menu);
  }

  ww::PopupMenu menu;
  rowNamed(tree, "ints")->generateMenu(menu.root, &tree);
  // Index 1 is the separator, so Remove All is at index 2.
  EXPECT_EQ(menu.root.children[0]->hotkey, ww::KeyPress(kInsert, 0));
  EXPECT_EQ(menu.root.children[2]->hotkey, ww::KeyPress(kDelete, ww::KEY_MOD_SHIFT));

  // The context menu goes on with the row's own items.
  ww::PopupMenu context;
  // The menu already holds an item, so the container puts a separator before its own commands.
  context.root.add(u"Copy");
  EXPECT_TRUE(rowNamed(tree, "ints")->fillContextMenu(context.root, &tree));
  EXPECT_EQ(describe(context.root),
            (std::vector<std::string>{"Copy", "-", "Add", "-", "Remove All", "-", "Expand", "Collapse"}));
}

TEST(ContainerRowTest, TheFirstElementAddedExpandsTheContainerAndIsSelected) {
  proptree_test::RowTree tree;
  tree.model()->setUndoEnabled(true);
  struct Empty {
    std::vector<int> ints;
    void serialize(refl::Archive& ar) { ar(ints, "ints", "Ints"); }
  } object;
  show(tree, object);
  PropertyRowContainer* ints = rowNamed(tree, "ints");
  // The place is set by hand instead of by a layout. The menu is expected at the widget's x, 70,
  // and 21 pixels below the row's top: 40 + 21 = 61.
  ints->position = ww::Vect2(0, 40);
  ints->widgetX = 70;
  ChangeCounter changes;
  // Connected after the rows were written, so only the addition is counted.
  tree.model()->signalChanged.connect(&changes, &ChangeCounter::count);

  Chooser chooser(u"Add");
  EXPECT_TRUE(ints->activate(&tree, false));
  ASSERT_EQ(chooser.shown.size(), 1u);
  EXPECT_EQ(chooser.where.x, 70);
  EXPECT_EQ(chooser.where.y, 61);  // below the row's line
  ASSERT_EQ(ints->children.size(), 1u);
  EXPECT_TRUE(ints->expanded);
  EXPECT_EQ(tree.selectedRow(), ints->childAt(0));
  // Adding, expanding and selecting together make one undo step and one change signal.
  EXPECT_EQ(tree.model()->undoStack().size(), 1u);
  EXPECT_EQ(changes.n, 1);

  apply(tree, object);
  // The new element carries the default value of its type, so one zero arrives in the vector.
  EXPECT_EQ(object.ints, std::vector<int>{0});

  // A read-only container shows no menu.
  ints->readOnly = true;
  EXPECT_FALSE(ints->activate(&tree, false));
  // The count is still 1, so the second activation was refused before a menu came up.
  EXPECT_EQ(chooser.shown.size(), 1u);
}

TEST(ContainerRowTest, AddingAClassAppendsAPointerWithTheClassesRows) {
  proptree_test::RowTree tree;
  Bag bag;
  show(tree, bag);
  // The pick names a command two levels down; its submenus Add and Polygons are not answers
  // themselves.
  Chooser chooser(u"Square");
  PropertyRowContainer* shapes = rowNamed(tree, "shapes");
  EXPECT_TRUE(shapes->activate(&tree, false));
  ASSERT_EQ(shapes->children.size(), 1u);
  auto* added = dynamic_cast<PropertyRowPointer*>(shapes->childAt(0));
  ASSERT_NE(added, nullptr);
  // Three names are in play: the registered name TestSquare, the menu path Polygons > Square, and
  // the button text, which puts the group in brackets after the class.
  EXPECT_EQ(added->derivedType.name(), "TestSquare");
  EXPECT_EQ(namesOf(*added), (std::vector<std::string>{"id", "side"}));
  EXPECT_EQ(added->generateLabel(), u"Square (Polygons)");

  // Until here only rows exist and the vector is empty; writing back creates the Square.
  apply(tree, bag);
  ASSERT_EQ(bag.shapes.size(), 1u);
  auto* square = dynamic_cast<Square*>(bag.shapes[0].get());
  ASSERT_NE(square, nullptr);
  EXPECT_EQ(square->side, 4);
}

// Runs the same five commands on a free, a read-only and a fixed-size container, through the
// container's keys, an element's keys and a direct call, so no path can get round the rule.
TEST(ContainerRowTest, KeysAndElementCommandsKeepReadOnlyAndFixedSize) {
  struct Case {
    const char* label;
    bool fixedSize;
    bool changes;
  } cases[] = {{"Items", false, true}, {"!Items", false, false}, {"Items", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + (c.fixedSize ? " fixed" : ""));
    proptree_test::RowTree tree;
    ww::PropertyTreeModel* model = tree.model();
    model->setUndoEnabled(true);
    // These rows are built by hand and no archive has left a template for "int", so the test
    // supplies one; insertion depends on it.
    model->setElementTemplate(new PropertyRowNumeric<int>("default", "[+]", 9), "int");
    auto* items = add<PropertyRowContainer>(model->root(), "items", c.label, "int", "int", c.fixedSize);
    add<PropertyRowNumeric<int>>(items, "", "<", 1);
    add<PropertyRowNumeric<int>>(items, "", "<", 2);
    model->root()->refreshLabels();

    std::vector<std::size_t> counts;
    // The keys return true in the refused cases as well: the row has taken the key even though
    // nothing changes.
    EXPECT_TRUE(items->handleKey(&tree, ww::KeyPress(kInsert, 0)));
    counts.push_back(items->children.size());
    EXPECT_TRUE(items->childAt(0)->handleKey(&tree, ww::KeyPress(kInsert, ww::KEY_MOD_SHIFT)));
    counts.push_back(items->children.size());
    EXPECT_TRUE(items->childAt(0)->handleKey(&tree, ww::KeyPress(kDelete, 0)));
    counts.push_back(items->children.size());
    // Called without a menu, so the refusal has to come from the command itself and not from a
    // disabled item.
    items->onMenuChildRemove(items->childAt(0), model);
    counts.push_back(items->children.size());
    EXPECT_TRUE(items->handleKey(&tree, ww::KeyPress(kDelete, ww::KEY_MOD_SHIFT)));
    counts.push_back(items->children.size());

    if (c.changes) {
      // From two elements: Insert on the container gives 3, Shift+Insert on the first element 4,
      // Delete on an element 3, the direct removal 2, and Shift+Delete on the container 0. Each of
      // the five is an undo step of its own.
      EXPECT_EQ(counts, (std::vector<std::size_t>{3, 4, 3, 2, 0}));
      EXPECT_EQ(model->undoStack().size(), 5u);
    } else {
      EXPECT_EQ(counts, (std::vector<std::size_t>{2, 2, 2, 2, 2}));
      EXPECT_TRUE(model->undoStack().empty()) << "a refused change records nothing";
    }
  }
}

TEST(ContainerRowTest, InsertBeforeClonesTheTemplateInPlace) {
  proptree_test::RowTree tree;
  ww::PropertyTreeModel* model = tree.model();
  auto* items = add<PropertyRowContainer>(model->root(), "items", "Items", "int", "int", false);
  add<PropertyRowNumeric<int>>(items, "", "<", 1);
  add<PropertyRowNumeric<int>>(items, "", "<", 2);

  // No template yet (the element type was never written): nothing is added.
  items->onMenuChildInsertBefore(items->childAt(1), &tree);
  EXPECT_EQ(items->children.size(), 2u);

  model->setElementTemplate(new PropertyRowNumeric<int>("default", "[+]", 9), "int");
  // Set by hand to show that an insertion clears it, as the list has now been edited as a whole.
  items->valuesDiffer = true;
  // The row at index 1 is the one to insert before: the new row takes index 1 and the old one
  // moves to 2.
  items->onMenuChildInsertBefore(items->childAt(1), &tree);
  ASSERT_EQ(items->children.size(), 3u);
  auto* inserted = dynamic_cast<PropertyRowNumeric<int>*>(items->childAt(1));
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(inserted->value, 9);
  // The inserted row must be a copy. If it were the template itself, editing the element would
  // change what later insertions start from.
  EXPECT_NE(inserted, model->elementTemplate("int"));
  EXPECT_FALSE(items->valuesDiffer);
  EXPECT_EQ(tree.selectedRow(), inserted);
}

TEST(ContainerRowTest, ClonesKeepTheFixedSizeFlagAndTheElements) {
  for (bool fixedSize : {false, true}) {
    SCOPED_TRACE(fixedSize);
    Row items = new PropertyRowContainer("items", "!Items", "int", "int", fixedSize);
    add<PropertyRowNumeric<int>>(items.get(), "", "<", 4);
    // Only after this is the "!" in force; the clone is then compared with a container that is
    // really read-only.
    items->refreshLabels();
    ASSERT_TRUE(items->readOnly);
    Row copy = items->clone();
    auto* container = dynamic_cast<PropertyRowContainer*>(copy.get());
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->fixedSize, fixedSize);
    EXPECT_STREQ(container->elementTypeName, "int");
    // The clone keeps the raw label with its "!", not the parsed one.
    EXPECT_STREQ(container->label, "!Items");
    ASSERT_EQ(container->children.size(), 1u);
    // Cloned elements must point to the copy as their parent, not to the container they came from.
    EXPECT_EQ(container->childAt(0)->parent(), container);
  }
}

TEST(ContainerRowTest, CountTextAndOwnValues) {
  // Reading the rows back creates them by class, so the row classes have to be registered first.
  registerTestRows();
  registerSampleTypes();
  Row items = new PropertyRowContainer("items", "Items", "int", "int", true);
  for (int i = 0; i < 12; ++i) add<PropertyRowNumeric<int>>(items.get(), "", "<", i);
  items->refreshLabels();
  auto* container = dynamic_cast<PropertyRowContainer*>(items.get());
  EXPECT_EQ(container->valueText(), "12");
  EXPECT_EQ(std::u16string(container->buttonLabel), u"12");
  EXPECT_EQ(container->widgetPlace(), ww::PLACE_AFTER_TEXT);
  EXPECT_EQ(container->minimalWidgetWidth(), 36);

  // The class is given by its registered name here and compared with the type's own id after
  // reading, so both have to mean the same class.
  Row pointer = new PropertyRowPointer("shape", "Shape", refl::TypeID::get<Shape>(), refl::TypeID("TestCircle"),
                                       &refl::ClassFactory<Shape>::instance());
  Row parent = new PropertyRow("root", "root", "");
  parent->insertAfter(items.get());
  parent->insertAfter(pointer.get());
  // Both rows travel inside a plain parent row, so the archive has to restore their classes as
  // well as their own fields: the element type and fixed size of the container, the chosen class
  // of the pointer.
  refl::BinaryOArchive out(true);
  parent->serialize(out);
  refl::BinaryIArchive in(true);
  ASSERT_TRUE(in.open(out.buffer(), out.length()));
  Row read = new PropertyRow();
  read->serialize(in);
  ASSERT_EQ(read->children.size(), 2u);
  auto* readItems = dynamic_cast<PropertyRowContainer*>(read->childAt(0));
  ASSERT_NE(readItems, nullptr);
  EXPECT_STREQ(readItems->elementTypeName, "int");
  EXPECT_TRUE(readItems->fixedSize);
  EXPECT_EQ(readItems->children.size(), 12u);
  auto* readPointer = dynamic_cast<PropertyRowPointer*>(read->childAt(1));
  ASSERT_NE(readPointer, nullptr);
  EXPECT_EQ(readPointer->derivedType, refl::TypeID::get<Circle>());
}

// ---- Pointer rows ----------------------------------------------------------------------

TEST(PointerRowTest, ChoosingAClassCopiesTheDefaultRowsUnlessTheTreeUpdatesAtOnce) {
  proptree_test::RowTree tree;
  Holds object;
  object.shape = new Circle;
  show(tree, object);
  auto* pointer = rowNamed<PropertyRowPointer>(tree, "shape");
  ASSERT_EQ(namesOf(*pointer), (std::vector<std::string>{"id", "radius"}));

  Chooser chooser(u"Square");
  // Without immediate update the row itself replaces its children: radius goes and side comes in
  // from the default rows of the new class.
  tree.immediateUpdate = false;
  EXPECT_TRUE(pointer->activate(&tree, false));
  EXPECT_EQ(pointer->derivedType.name(), "TestSquare");
  EXPECT_EQ(namesOf(*pointer), (std::vector<std::string>{"id", "side"}));
  EXPECT_TRUE(pointer->expanded);

  // Written back at once, the tree reads the new object's rows itself.
  tree.immediateUpdate = true;
  chooser.pick(u"Circle");
  EXPECT_TRUE(pointer->activate(&tree, false));
  EXPECT_EQ(pointer->derivedType.name(), "TestCircle");
  EXPECT_EQ(namesOf(*pointer), (std::vector<std::string>{"id", "side"}));

  // A press on the button opens the menu; elsewhere on the line it does not.
  pointer->position = ww::Vect2(0, 21);
  pointer->widgetX = 100;
  pointer->widgetWidth = 80;
  chooser.pick(u"[ null ]");
  bool changed = false;
  EXPECT_FALSE(pointer->mousePressed(&tree, ww::Vect2(50, 30), changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(pointer->derivedType.name(), "TestCircle");
  // The return value is false for a hit too; a change is reported through the last argument alone.
  EXPECT_FALSE(pointer->mousePressed(&tree, ww::Vect2(120, 30), changed));
  EXPECT_TRUE(changed);
  // Choosing null unsets the class and removes the object's rows with it.
  EXPECT_FALSE(pointer->derivedType.isSet());
  EXPECT_TRUE(pointer->children.empty());
  EXPECT_EQ(pointer->generateLabel(), u"[ null ]");

  ww::PopupMenu context;
  pointer->fillContextMenu(context.root, &tree);
  EXPECT_EQ(describe(context.root),
            (std::vector<std::string>{"Set", "Set > [ null ]", "Set > Circle", "Set > Polygons",
                                      "Set > Polygons > Square"}));
  pointer->readOnly = true;
  ww::PopupMenu readOnly;
  EXPECT_FALSE(pointer->fillContextMenu(readOnly.root, &tree));
  EXPECT_FALSE(pointer->activate(&tree, false));
}

TEST(PointerRowTest, ButtonTextsAndValueText) {
  registerSampleTypes();
  refl::ClassFactory<Shape>& factory = refl::ClassFactory<Shape>::instance();
  const refl::TypeID base = refl::TypeID::get<Shape>();
  // The order of precedence: differing values beat the class name. Without an object the text is
  // NULL when there is no factory, else the factory's null label, which is [ null ] unless one was
  // set.
  struct Case {
    const char* what;
    refl::TypeID derived;
    refl::ClassFactoryBase* factory;
    const char* nullLabel;
    bool valuesDiffer;
    std::u16string label;
  } cases[] = {
      {"class", refl::TypeID::get<Circle>(), &factory, nullptr, false, u"Circle"},
      {"grouped class", refl::TypeID::get<Square>(), &factory, nullptr, false, u"Square (Polygons)"},
      {"objects differ", refl::TypeID::get<Square>(), &factory, nullptr, true, u"..."},
      {"no object, no factory", refl::TypeID(), nullptr, nullptr, false, u"NULL"},
      {"no object", refl::TypeID(), &factory, nullptr, false, u"[ null ]"},
      {"no object, null label", refl::TypeID(), &factory, "None", false, u"None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The factory is shared by the whole process, so the label set here is taken back after the
    // loop; the menu tests expect [ null ].
    factory.setNullLabel(c.nullLabel);
    PropertyRowPointer row("p", "P", base, c.derived, c.factory);
    row.valuesDiffer = c.valuesDiffer;
    EXPECT_EQ(row.generateLabel(), c.label);
  }
  factory.setNullLabel(nullptr);

  PropertyRowPointer square("p", "P", base, refl::TypeID::get<Square>(), &factory);
  // The value text keeps the full path with its backslash, unlike the button text, and adds a
  // digest in brackets when there is one.
  EXPECT_EQ(square.valueText(), "Polygons\\Square");
  square.digest = u"side 4";
  EXPECT_EQ(square.valueText(), "Polygons\\Square ( side 4 )");
  EXPECT_EQ(square.widgetPlace(), ww::PLACE_VALUE_COLUMN);
  Row copy = square.clone();
  auto* pointerCopy = dynamic_cast<PropertyRowPointer*>(copy.get());
  ASSERT_NE(pointerCopy, nullptr);
  EXPECT_EQ(pointerCopy->derivedType, refl::TypeID::get<Square>());
  // The clone refers to the same factory and does not get one of its own.
  EXPECT_EQ(pointerCopy->factory, &factory);
  EXPECT_STREQ(pointerCopy->typeName, square.typeName);
}

TEST(ClassMenuTest, BackslashGroupsShareOneSubmenuAndIndexesCountLabels) {
  struct Recorder : ww::ClassMenuItemAdder {
    // Receives the last part of the label and the submenu it belongs in, and has to add the item
    // itself.
    void addAction(ww::PopupMenuItem& menu, int index, const char* text) override {
      menu.add(text);
      calls.push_back(std::to_string(index) + " " + text);
    }
    std::vector<std::string> calls;
  } adder;
  ww::PopupMenu menu;
  adder.generateMenu(menu.root, {"Plain", "Group\\One", "Other\\Deep\\Two", "Group\\Three"});
  EXPECT_EQ(describe(menu.root),
            (std::vector<std::string>{"Plain", "Group", "Group > One", "Group > Three", "Other", "Other > Deep",
                                      "Other > Deep > Two"}));
  // The index is the label's place in the list, not in the menu: Group > Three is shown before
  // Other but keeps index 3. A caller can therefore use it to look up the class.
  EXPECT_EQ(adder.calls, (std::vector<std::string>{"0 Plain", "1 One", "2 Two", "3 Three"}));
}

// ---- Drawing ---------------------------------------------------------------------------

using StructureRowDrawingTest = RowDrawingTest;

TEST_F(StructureRowDrawingTest, ButtonsShowTheCountOrTheClass) {
  PropertyRowContainer items("items", "Items", "int", "int", false);
  add<PropertyRowNumeric<int>>(&items, "", "<", 1);
  add<PropertyRowNumeric<int>>(&items, "", "<", 2);
  items.refreshLabels();
  auto calls = draw(items);
  ASSERT_FALSE(calls.empty());
  // The button's face is the first call and its text the last, which is why the checks below look
  // at both ends.
  EXPECT_EQ(calls[0].op, plat::DrawOp::GpFillPath);
  // The face colour stays flat down to 60 percent of the height and then runs into the shadow
  // colour.
  EXPECT_EQ(calls[0].fill.blendPositions, (std::vector<float>{0.0f, 0.6f, 1.0f}));
  const uint32_t face = ww::systemColor(plat::COLOR_BTNFACE).GetValue();
  const uint32_t shadow = ww::systemColor(plat::COLOR_BTNSHADOW).GetValue();
  EXPECT_EQ(calls[0].fill.blendColors, (std::vector<uint32_t>{face, face, shadow}));
  EXPECT_EQ(calls[0].fill.gh, 19.0f + 3.0f);  // the button, 3 pixels further down
  EXPECT_EQ(calls.back().text, u"2");
  EXPECT_EQ(calls.back().x, 100.0f);  // centred in the whole widget
  EXPECT_EQ(calls.back().w, 100.0f);
  EXPECT_EQ(calls.back().fill.color, ww::systemColor(plat::COLOR_WINDOWTEXT).GetValue());

  // Both flags at once: the dots replace the count and the text turns from the window text colour
  // to the shadow colour.
  items.valuesDiffer = true;
  items.readOnly = true;
  calls = draw(items);
  EXPECT_EQ(calls.back().text, u"...");
  EXPECT_EQ(calls.back().fill.color, shadow);

  PropertyRowPointer pointer("p", "P", refl::TypeID::get<Shape>(), refl::TypeID(), nullptr);
  calls = draw(pointer);
  EXPECT_EQ(textsOf(calls), std::vector<std::u16string>{u"NULL"});
  // Unlike the centred count, the class text is set in from the button's edges: it starts 4 pixels
  // in and ends at 104 + 91 = 195.
  EXPECT_EQ(calls.back().x, 104.0f);
  EXPECT_EQ(calls.back().w, 91.0f);
  EXPECT_EQ(calls.back().fontId, ww::defaultBoldFont()->id());
}

}  // namespace
