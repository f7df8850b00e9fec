// The property archives: objects become rows (fresh and refreshed in place, default
// rows for containers and pointers), and edited rows go back into objects.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "proptree/container_rows.h"
#include "proptree/numeric_rows.h"
#include "proptree/property_iarchive.h"
#include "proptree/property_oarchive.h"
#include "proptree/property_tree.h"
#include "proptree/row_factory.h"
#include "proptree/string_rows.h"
#include "proptree/tests/sample_object.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_model.h"
#include "proptree/value_rows.h"
#include "refl/Serializer.h"

namespace {

using namespace proptree_test;
using ww::PropertyRow;
using ww::PropertyRowNumeric;
using Row = refl::SharedPtr<PropertyRow>;

// A plain function and not a fixture hook, so a test calls it itself before it fills a model. The
// archives can then find row kinds for the fields and classes for the pointers.
void setUp() {
  registerTestRows();
  registerSampleTypes();
}

// The empty name and label put the object at the top, so its row becomes the model's root. Each
// call makes its own archive: on an empty model it builds fresh rows, on a filled one it refreshes
// them. The root's serializer keeps the object's address, so the object should outlive any use of
// it. The result is the archive's own answer, and false does not mean that nothing was built.
template <class T>
bool fill(ww::PropertyTreeModel& model, T& object) {
  ww::PropertyOArchive ar(&model);
  return ar(refl::Serializer(object), "", "");
}

// Fields that find no row keep the value they had, so tests pass in an object with known starting
// values and check those too. The archive's result is dropped; the object itself is what gets
// compared.
template <class T>
void applyTo(ww::PropertyTreeModel& model, T& object) {
  ww::PropertyIArchive ar(&model);
  ar(refl::Serializer(object), "", "");
}

// The child of that name as the row kind the test expects.
template <class R>
R* child(PropertyRow* parent, const char* name) {
  // A null parent is treated like a missing child, so a failed lookup further up is reported here
  // by name. The checks are EXPECT because gtest's ASSERT returns without a value and cannot stand
  // in a function that returns a pointer. A missing row fails both checks, as the cast of null is
  // null again.
  PropertyRow* row = parent ? parent->childNamed(name) : nullptr;
  EXPECT_NE(row, nullptr) << name;
  auto* typed = dynamic_cast<R*>(row);
  EXPECT_NE(typed, nullptr) << name << " is a " << (row ? typeid(*row).name() : "null");
  return typed;
}

// Writes an int per name, in the order given (names outlive the rows: literals).
struct Fields {
  // May hold a name more than once, which a map alone could not express; the repeated name then
  // serializes the same int again under a second row.
  std::vector<const char*> order;
  std::map<std::string, int> values;
  void serialize(refl::Archive& ar) {
    // Indexing the map inserts 0 for a name without a value, so a test that cares only about the
    // rows can leave the map empty. Map nodes do not move when later names are inserted, so the
    // address of an int already handed to the archive stays good.
    for (const char* name : order) ar(values[name], name, name);
  }
};

// Round trip over the sample's field kinds: fill the model, edit the rows directly, then apply
// them to a second object. Fields that are not edited, such as extraA and the first element of
// fixed, must come through as well.
TEST(PropertyArchivesTest, AnObjectBecomesRowsAndTheEditedRowsGoBack) {
  setUp();
  Sample sample;
  proptree_test::RowTree tree;
  ww::PropertyTreeModel& model = *tree.model();
  ASSERT_TRUE(fill(model, sample));
  PropertyRow* root = model.root();
  EXPECT_EQ(root->serializer.object(), &sample);
  // Rows follow the order in which the object serializes its fields. "Extra" is the odd one: a
  // group row standing between them, with extraA and extraB as its children and not as children of
  // the root.
  EXPECT_EQ(namesOf(*root),
            (std::vector<std::string>{"flag", "c", "sc", "uc", "s", "us", "i", "ui", "ll", "ull", "f", "d", "narrow",
                                      "wide", "choice", "size", "mood", "flags", "inner", "Extra", "items", "fixed",
                                      "shape"}));

  child<ww::PropertyRowBool>(root, "flag")->value = true;
  child<PropertyRowNumeric<char>>(root, "c")->value = 'Z';
  child<PropertyRowNumeric<signed char>>(root, "sc")->value = -100;
  child<PropertyRowNumeric<unsigned char>>(root, "uc")->value = 7;
  child<PropertyRowNumeric<short>>(root, "s")->value = 1234;
  // The largest 16-bit unsigned value; a row that went through a signed short would bring back -1.
  // The 1 << 40 given to ull below does the same for a path through 32 bits.
  child<PropertyRowNumeric<unsigned short>>(root, "us")->value = 65535;
  child<PropertyRowNumeric<int>>(root, "i")->value = 42;
  child<PropertyRowNumeric<unsigned int>>(root, "ui")->value = 3u;
  child<PropertyRowNumeric<long long>>(root, "ll")->value = -1;
  child<PropertyRowNumeric<unsigned long long>>(root, "ull")->value = 1ull << 40;
  child<PropertyRowNumeric<float>>(root, "f")->value = -0.25f;
  child<PropertyRowNumeric<double>>(root, "d")->value = 1e10;
  child<ww::PropertyRowString>(root, "narrow")->value = u"edited";
  child<ww::PropertyRowString>(root, "wide")->value = u"ещё";
  auto* choice = child<ww::PropertyRowStringListValue>(root, "choice");
  EXPECT_EQ(choice->valueText(), "green");
  // The row's value carries its own list, so list and index are replaced together. On the way back
  // the target looks for the same string in its own list, which is why the check below compares
  // the text "blue" and not an index.
  choice->value = refl::StringListValue(refl::StringListValue::List{"red", "green", "blue"}, 2);
  child<ww::PropertyRowStringListStaticValue>(root, "size")->value = refl::StringListStaticValue(sizeNames(), 2);
  auto* mood = child<ww::PropertyRowStringListStaticValue>(root, "mood");
  EXPECT_EQ(mood->valueText(), "Calm");
  // The enum's row is a choice from the shared label list, so the edit picks a label by position.
  // Index 2 is "Angry", and the input archive has to turn that label back into Mood::ANGRY.
  mood->value = refl::StringListStaticValue(refl::enumDescription<Mood>().labels(), 2);  // "Angry"
  auto* flags = child<ww::PropertyRowString>(root, "flags");
  // Bit flags arrive as one text with the set labels joined by "|". Writing back parses the text,
  // so "FLAG_B" replaces both earlier flags and is not added to them.
  EXPECT_EQ(flags->value, u"FLAG_A|FLAG_C");
  flags->value = u"FLAG_B";
  PropertyRow* inner = child<PropertyRow>(root, "inner");
  child<PropertyRowNumeric<int>>(inner, "a")->value = 30;
  child<ww::PropertyRowString>(inner, "note")->value = u"nested";
  PropertyRow* extra = child<PropertyRow>(root, "Extra");
  EXPECT_EQ(namesOf(*extra), (std::vector<std::string>{"extraA", "extraB"}));
  child<PropertyRowNumeric<int>>(extra, "extraB")->value = 21;

  auto* items = child<ww::PropertyRowContainer>(root, "items");
  ASSERT_EQ(items->children.size(), 3u);
  EXPECT_FALSE(items->fixedSize);
  // Removing the second of three rows moves the third to index 1, so the edit on the next line
  // lands on the element noted "three". The vector read back is therefore {1, "one"}, {33,
  // "three"}.
  items->removeChild(items->childAt(1));
  child<PropertyRowNumeric<int>>(items->childAt(1), "a")->value = 33;
  auto* fixed = child<ww::PropertyRowContainer>(root, "fixed");
  EXPECT_TRUE(fixed->fixedSize);
  ASSERT_EQ(fixed->children.size(), 3u);
  // Elements of the fixed array are reached by position; only the last is changed, so the first
  // must still read 7 at the end.
  dynamic_cast<PropertyRowNumeric<int>*>(fixed->childAt(2))->value = 90;

  auto* shape = child<ww::PropertyRowPointer>(root, "shape");
  EXPECT_EQ(shape->generateLabel(), u"Circle");
  EXPECT_EQ(namesOf(*shape), (std::vector<std::string>{"id", "radius"}));
  // The second argument asks for the new class's default rows: the circle's "radius" gives way to
  // "side". With false the old rows would stay, as the pointer test of the input archive shows.
  shape->onMenuCreateByIndex(2, true, &tree);  // after "[ null ]" and "Circle"
  // The class is registered as "Polygons\Square"; the row's label shows the part before the
  // backslash in parentheses after the name.
  EXPECT_EQ(shape->generateLabel(), u"Square (Polygons)");
  ASSERT_EQ(namesOf(*shape), (std::vector<std::string>{"id", "side"}));
  child<PropertyRowNumeric<int>>(shape, "side")->value = 12;

  // A new object and not the one that filled the model, so the edited values found in it can only
  // have come through the rows.
  Sample out;
  applyTo(model, out);
  EXPECT_TRUE(out.flag);
  EXPECT_EQ(out.c, 'Z');
  EXPECT_EQ(out.sc, -100);
  EXPECT_EQ(out.uc, 7);
  EXPECT_EQ(out.s, 1234);
  EXPECT_EQ(out.us, 65535);
  EXPECT_EQ(out.i, 42);
  EXPECT_EQ(out.ui, 3u);
  EXPECT_EQ(out.ll, -1);
  EXPECT_EQ(out.ull, 1ull << 40);
  EXPECT_EQ(out.f, -0.25f);
  EXPECT_EQ(out.d, 1e10);
  EXPECT_EQ(out.narrow, "edited");
  EXPECT_EQ(out.wide, u"ещё");
  EXPECT_STREQ(out.choice.c_str(), "blue");
  EXPECT_EQ(out.size.index(), 2);
  EXPECT_EQ(out.mood, Mood::ANGRY);
  EXPECT_EQ(out.flags, FLAG_B);
  EXPECT_EQ(out.inner, (Inner{30, "nested"}));
  EXPECT_EQ(out.extraA, 10);
  EXPECT_EQ(out.extraB, 21);
  EXPECT_EQ(out.items, (std::vector<Inner>{{1, "one"}, {33, "three"}}));
  EXPECT_EQ(out.fixed[0], 7);
  EXPECT_EQ(out.fixed[2], 90);
  // The member is typed by its base class, so the cast proves that the archive created an object
  // of the class chosen in the row.
  auto* square = dynamic_cast<Square*>(out.shape.get());
  ASSERT_NE(square, nullptr);
  EXPECT_EQ(square->id, 2);
  EXPECT_EQ(square->side, 12);
}

// ---- Output archive --------------------------------------------------------------------

TEST(PropertyOArchiveTest, ARefreshReplacesRowsButKeepsTheirState) {
  // A refresh builds new row objects and carries the user's state over from the old ones:
  // selection, position and place in the tree. The test marks the middle row, refreshes the
  // unchanged object and looks for the marks on its successor.
  setUp();
  Fields object{{"a", "b", "c"}, {}};
  ww::PropertyTreeModel model;
  {
    ww::PropertyOArchive fresh(&model);
    EXPECT_FALSE(fresh.updateMode());
    fresh(refl::Serializer(object), "", "");
  }
  EXPECT_EQ(namesOf(*model.root()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(model.root()->childAt(1)->refilled);

  // These counted references keep the old rows alive through the refresh. Without them the rows
  // could be freed and their addresses reused, and the comparisons of old and new pointers below
  // would prove nothing.
  Row oldRoot = model.root();
  Row oldB = oldRoot->childAt(1);
  oldB->position = ww::Vect2(5, 42);
  model.selectRow(oldB.get(), true, true);
  {
    ww::PropertyOArchive refresh(&model);
    EXPECT_TRUE(refresh.updateMode());
    refresh(refl::Serializer(object), "", "");
  }
  PropertyRow* root = model.root();
  EXPECT_NE(root, oldRoot.get());
  EXPECT_TRUE(oldRoot->children.empty()) << "the old root handed its rows over";
  ASSERT_EQ(namesOf(*root), (std::vector<std::string>{"a", "b", "c"}));
  PropertyRow* b = root->childAt(1);
  EXPECT_NE(b, oldB.get());
  EXPECT_TRUE(b->selected);
  EXPECT_TRUE(b->refilled);
  EXPECT_EQ(b->position.y, 42);
  EXPECT_EQ(b->parent(), root);
  // The selection is held as a path of child indexes, so it still names the second row under the
  // root although that row is a new object.
  EXPECT_EQ(model.selection(), (std::vector<ww::TreePath>{{ww::TreePathLeaf(1)}}));
}

// Each case fills a model with one field order, marks the rows, then refreshes with another order.
// A matching name is not enough to keep a row's state; the place counts too. In "new first", a and
// b are still there, yet both lose their state because z now comes before them.
TEST(PropertyOArchiveTest, ARefreshFollowsFieldsThatGoMoveOrRepeat) {
  setUp();
  struct Case {
    const char* what;
    // In every case listed, rows equals after: whatever state is lost, the refreshed rows must
    // show exactly the new fields in their new order.
    std::vector<const char*> before, after, rows;
    std::vector<bool> kept;  // the row object's state was taken over
  } cases[] = {
      {"unchanged", {"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}, {true, true, true}},
      // c no longer follows its old predecessor: it is built anew after a.
      {"dropped", {"a", "b", "c"}, {"a", "c"}, {"a", "c"}, {true, false}},
      {"moved", {"a", "b", "c"}, {"b", "a", "c"}, {"b", "a", "c"}, {true, false, true}},
      {"new first", {"a", "b"}, {"z", "a", "b"}, {"z", "a", "b"}, {false, false, false}},
      {"repeated", {"x", "x"}, {"x", "x"}, {"x", "x"}, {true, true}},
      {"repeated once more", {"x"}, {"x", "x"}, {"x", "x"}, {true, false}},
      {"dropped among repeats", {"x", "y", "x", "y"}, {"x", "x", "y"}, {"x", "x", "y"}, {true, false, true}},
      {"moved to the end", {"a", "b", "c", "d"}, {"a", "c", "d", "b"}, {"a", "c", "d", "b"}, {true, false, false, true}},
      {"repeats moved", {"x", "y", "x", "x"}, {"y", "x", "x", "x"}, {"y", "x", "x", "x"}, {true, false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fields object{c.before, {}};
    ww::PropertyTreeModel model;
    fill(model, object);
    ASSERT_EQ(model.root()->children.size(), c.before.size());
    // A row built anew comes up collapsed here, so expanded tells the two kinds apart afterwards.
    // For "dropped" the flags read back are true for a and false for c.
    for (auto& row : model.root()->children) row->expanded = true;  // the state to keep

    object.order = c.after;
    fill(model, object);
    ASSERT_EQ(namesOf(*model.root()), std::vector<std::string>(c.rows.begin(), c.rows.end()));
    std::vector<bool> kept;
    for (auto& row : model.root()->children) kept.push_back(row->expanded);
    EXPECT_EQ(kept, c.kept);

    // A refresh of the same fields keeps every row: each pass starts its search over.
    for (auto& row : model.root()->children) row->expanded = true;
    fill(model, object);
    ASSERT_EQ(namesOf(*model.root()), std::vector<std::string>(c.rows.begin(), c.rows.end()));
    for (auto& row : model.root()->children) EXPECT_TRUE(row->expanded) << row->name;
  }
}

// The two blocks differ in name but share a label, and b is serialized between them, so the second
// block has to find a group row that is no longer the last one added.
struct TwoBlocks {
  int a = 1, b = 2, c = 3;
  void serialize(refl::Archive& ar) {
    ar.openBlock("one", "Group");
    ar(a, "a", "A");
    ar.closeBlock();
    ar(b, "b", "B");
    ar.openBlock("two", "Group");
    ar(c, "c", "C");
    ar.closeBlock();
  }
};

TEST(PropertyOArchiveTest, BlocksWithOneLabelShareOneRow) {
  setUp();
  TwoBlocks object;
  ww::PropertyTreeModel model;
  // The second pass runs over the rows of the first. It must still give one group with a and c,
  // not a second group or doubled fields.
  for (const char* pass : {"fresh", "refresh"}) {
    SCOPED_TRACE(pass);
    fill(model, object);
    // The group keeps the place of its first block, so it precedes b although c is serialized
    // after b. Its name is the label "Group"; "one" and "two" appear nowhere.
    ASSERT_EQ(namesOf(*model.root()), (std::vector<std::string>{"Group", "b"}));
    PropertyRow* group = model.root()->childAt(0);
    EXPECT_STREQ(group->label, "Group");
    EXPECT_STREQ(group->typeName, "");
    EXPECT_EQ(namesOf(*group), (std::vector<std::string>{"a", "c"}));
  }

  // Read back by the label, which names the row.
  child<PropertyRowNumeric<int>>(model.root()->childAt(0), "c")->value = 30;
  TwoBlocks out;
  applyTo(model, out);
  EXPECT_EQ(out.a, 1);
  EXPECT_EQ(out.b, 2);
  EXPECT_EQ(out.c, 30);
}

TEST(PropertyOArchiveTest, NewRowsExpandToTheModelsDepth) {
  setUp();
  struct Outer {
    Inner inner;
    void serialize(refl::Archive& ar) { ar(inner, "inner", "Inner"); }
  } object;
  // The root does not count as a level: 1 opens inner but not its fields, 2 opens both, and -1
  // sets no limit.
  struct Case {
    int levels;
    bool innerExpanded, fieldExpanded;
  } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {-1, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    ww::PropertyTreeModel model;
    // Set before the model is filled, because rows take their expanded state when they are built.
    model.setExpandLevels(c.levels);
    fill(model, object);
    PropertyRow* inner = model.root()->childAt(0);
    EXPECT_EQ(inner->expanded, c.innerExpanded);
    EXPECT_EQ(inner->childAt(0)->expanded, c.fieldExpanded);
  }
}

struct Holder {
  std::vector<Inner> list;
  void serialize(refl::Archive& ar) { ar(list, "list", "List"); }
};

// Contains a list of its own type, so making a default row for the element meets the same element
// type again. The archive must notice this, or it would build default rows without end.
struct Node {
  int v = 0;
  std::vector<Node> kids;
  void serialize(refl::Archive& ar) {
    ar(v, "v", "V");
    ar(kids, "kids", "Kids");
  }
};

// Even an empty list leaves a default element row in the model, filed under the element's type
// name. It is built from a temporary element, so the row keeps the element's fields but no
// reference to the object.
TEST(PropertyOArchiveTest, ContainersRegisterOneDefaultRowPerModel) {
  setUp();
  Holder empty;
  ww::PropertyTreeModel model;
  fill(model, empty);
  auto* list = dynamic_cast<ww::PropertyRowContainer*>(model.root()->childAt(0));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->children.empty());
  EXPECT_EQ(list->valueText(), "0");
  const std::string innerType = refl::TypeID::get<Inner>().name();
  EXPECT_STREQ(list->typeName, innerType.c_str());
  EXPECT_STREQ(list->elementTypeName, innerType.c_str());

  PropertyRow* element = model.elementTemplate(innerType.c_str());
  ASSERT_NE(element, nullptr);
  EXPECT_STREQ(element->name, "default");
  EXPECT_STREQ(element->label, "[+]");
  EXPECT_EQ(namesOf(*element), (std::vector<std::string>{"a", "note"}));
  EXPECT_FALSE(element->serializer.isValid()) << "the default element is gone; the row must not point at it";

  // The list is still empty, so this refresh meets the same element type again; the unchanged
  // pointer shows that the existing default row was reused.
  fill(model, empty);
  EXPECT_EQ(model.elementTemplate(innerType.c_str()), element) << "built once per model";

  // An element type holding a container of itself: one default row, then it stops.
  Node tree{1, {Node{2, {}}}};
  ww::PropertyTreeModel nodes;
  fill(nodes, tree);
  PropertyRow* node = nodes.elementTemplate(refl::TypeID::get<Node>().name().c_str());
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(namesOf(*node), (std::vector<std::string>{"v", "kids"}));
  // A default Node has no kids, so the default row ends here, while the real tree's "kids" row
  // below holds its one element.
  EXPECT_TRUE(node->childAt(1)->children.empty());
  PropertyRow* kids = nodes.root()->childAt(1);
  ASSERT_EQ(kids->children.size(), 1u);
  EXPECT_STREQ(kids->childAt(0)->label, "<");
}

TEST(PropertyOArchiveTest, PointersRegisterTheirClassesAndTheEntryForNoObject) {
  setUp();
  auto& factory = refl::ClassFactory<Shape>::instance();
  const std::string base = refl::TypeID::get<Shape>().name();
  struct Case {
    const char* nullLabel;
    std::vector<std::string> labels;
  } cases[] = {
      {nullptr, {"[ null ]", "Circle", "Polygons\\Square"}},
      {"", {"Circle", "Polygons\\Square"}},
      {"Nothing", {"Nothing", "Circle", "Polygons\\Square"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nullLabel ? c.nullLabel : "no null label");
    // The factory is shared by the whole process, and the label is read while the model is filled,
    // so it is set first. Null gives the standard "[ null ]" entry, an empty text removes the
    // entry for no object, and any other text names it.
    factory.setNullLabel(c.nullLabel);
    Holds object;
    ww::PropertyTreeModel model;
    fill(model, object);
    fill(model, object);  // a second pointer row adds no entries
    EXPECT_EQ(model.derivedLabels(base.c_str()), c.labels);
    // Index of "Circle": with three labels it is 1, after the entry for no object; with two it is
    // 0. The entry for no object, when there is one, has no default row, as the check below
    // requires.
    const int first = int(c.labels.size()) - 2;
    if (first > 0) {
      EXPECT_EQ(model.derivedTemplate(base.c_str(), 0), nullptr);
    }
    PropertyRow* circle = model.derivedTemplate(base.c_str(), first);
    ASSERT_NE(circle, nullptr);
    EXPECT_STREQ(circle->typeName, "TestCircle");
    EXPECT_STREQ(circle->name, "name");
    EXPECT_STREQ(circle->label, "nameAlt");
    EXPECT_EQ(namesOf(*circle), (std::vector<std::string>{"id", "radius"}));
    EXPECT_FALSE(circle->serializer.isValid());

    auto* pointer = dynamic_cast<ww::PropertyRowPointer*>(model.root()->childAt(0));
    ASSERT_NE(pointer, nullptr);
    EXPECT_TRUE(pointer->children.empty());
    // An empty pointer's row still carries the base class's type name, which is the key under
    // which the derived classes are listed.
    EXPECT_STREQ(pointer->typeName, base.c_str());
    EXPECT_EQ(pointer->factory, &factory);
  }
  // Puts the shared factory back. Other tests choose classes by menu position, counting "[ null ]"
  // as 0, and would pick the wrong entry if a changed label stayed.
  factory.setNullLabel(nullptr);
}

TEST(PropertyOArchiveTest, AWholeValueAtTheTopBecomesTheRoot) {
  setUp();
  refl::StringListValue choice(refl::StringListValue::List{"a", "b"}, 1);
  ww::PropertyTreeModel model;
  ww::PropertyOArchive ar(&model);
  // False although the root is built: a value held whole by its row answers differently from a
  // struct, for which fill returns true. The result must not be read as a failure.
  EXPECT_FALSE(ar(refl::Serializer(choice), "", ""));
  auto* root = dynamic_cast<ww::PropertyRowStringListValue*>(model.root());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->valueText(), "b");
}

// ---- Input archive ---------------------------------------------------------------------

struct Twins {
  // Three fields with one name and two types, so the name alone cannot tell the rows apart. The
  // values differ from those put into the rows, which shows which fields were written.
  int i = 1;
  float f = 2;
  int j = 3;
  void serialize(refl::Archive& ar) {
    ar(i, "x", "X");
    ar(f, "x", "X");
    ar(j, "x", "X");  // same name and type as i: finds i's row
  }
};

// The same layout with the first field under a name that has no row, to show that a miss leaves
// that field alone and does not disturb the lookups after it.
struct Renamed {
  int i = 1;
  float f = 2;
  int j = 3;
  void serialize(refl::Archive& ar) {
    ar(i, "y", "X");
    ar(f, "x", "X");
    ar(j, "x", "X");
  }
};

TEST(PropertyIArchiveTest, ValuesFindTheirRowsByNameAndTypeName) {
  setUp();
  Twins object;
  ww::PropertyTreeModel model;
  fill(model, object);
  ASSERT_EQ(model.root()->children.size(), 3u);
  dynamic_cast<PropertyRowNumeric<int>*>(model.root()->childAt(0))->value = 10;
  dynamic_cast<PropertyRowNumeric<float>*>(model.root()->childAt(1))->value = 20;
  dynamic_cast<PropertyRowNumeric<int>*>(model.root()->childAt(2))->value = 30;

  Twins out;
  applyTo(model, out);
  // The rows hold 10, 20 and 30. i takes the first int row, f passes over it to the float row, and
  // j finds the first int row again, so the 30 is never read.
  EXPECT_EQ(out.i, 10);
  EXPECT_EQ(out.f, 20);
  EXPECT_EQ(out.j, 10);

  // Another type landing on the root: fields match by name, a renamed one keeps its value.
  Renamed renamed;
  applyTo(model, renamed);
  EXPECT_EQ(renamed.i, 1);
  EXPECT_EQ(renamed.f, 20);
  EXPECT_EQ(renamed.j, 10);
}

TEST(PropertyIArchiveTest, ContainersTakeTheRowCountAndTheElementsInOrder) {
  setUp();
  Holder object{{{1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}}};
  ww::PropertyTreeModel model;
  fill(model, object);
  PropertyRow* list = model.root()->childAt(0);
  list->removeChild(list->childAt(0));
  // This index counts after the first removal: the rows are then 2, 3, 4, so index 1 drops 3 and
  // leaves 2 and 4.
  list->removeChild(list->childAt(1));
  // Element names do not matter.
  list->childAt(0)->name = "renamed";

  applyTo(model, object);
  EXPECT_EQ(object.list, (std::vector<Inner>{{2, "two"}, {4, "four"}}));

  // Rows showing differing values keep the container's size; missing elements keep theirs.
  object.list = {{5, "five"}, {6, "six"}, {7, "seven"}};
  // With the flag set, the row count no longer resizes the vector. Two rows meet three elements:
  // the first two are overwritten and {7, "seven"} stays.
  list->valuesDiffer = true;
  applyTo(model, object);
  EXPECT_EQ(object.list, (std::vector<Inner>{{2, "two"}, {4, "four"}, {7, "seven"}}));
}

// Models several objects edited at once: one set of rows is applied to each object in turn. A row
// whose objects disagree must not overwrite them with the one value it happens to show.
TEST(PropertyIArchiveTest, RowsWithDifferingValuesAreSkippedUntilEdited) {
  setUp();
  Fields first{{"a", "b"}, {{"a", 1}, {"b", 1}}};
  Fields second{{"a", "b"}, {{"a", 2}, {"b", 2}}};
  ww::PropertyTreeModel model;
  fill(model, first);
  auto* a = dynamic_cast<PropertyRowNumeric<int>*>(model.root()->childAt(0));
  // The flag is set by hand, as only the first object filled the model. The 9 stored next must not
  // reach either object, so a stays 1 and 2, while b, which is not flagged, becomes 5 in both.
  a->valuesDiffer = true;
  a->value = 9;
  dynamic_cast<PropertyRowNumeric<int>*>(model.root()->childAt(1))->value = 5;
  for (Fields* object : {&first, &second}) applyTo(model, *object);
  EXPECT_EQ(first.values, (std::map<std::string, int>{{"a", 1}, {"b", 5}}));
  EXPECT_EQ(second.values, (std::map<std::string, int>{{"a", 2}, {"b", 5}}));

  // An edit announced by this pair of calls counts as the user's decision for all objects: the row
  // no longer passes for differing, and 9 is written to both. The bare assignment above did not
  // have that effect.
  model.beforeRowChange(a);
  a->value = 9;
  model.afterRowChange(a);
  for (Fields* object : {&first, &second}) applyTo(model, *object);
  EXPECT_EQ(first.values["a"], 9);
  EXPECT_EQ(second.values["a"], 9);
}

TEST(PropertyIArchiveTest, APointerTakesTheRowsClassThenItsFields) {
  setUp();
  Holds object;
  object.shape = new Square;
  proptree_test::RowTree tree;
  fill(*tree.model(), object);
  auto* pointer = dynamic_cast<ww::PropertyRowPointer*>(tree.model()->root()->childAt(0));
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(namesOf(*pointer), (std::vector<std::string>{"id", "side"}));

  // Without the default rows the old fields stay; the ones the new class shares are read.
  pointer->onMenuCreateByIndex(1, false, &tree);
  EXPECT_EQ(namesOf(*pointer), (std::vector<std::string>{"id", "side"}));
  dynamic_cast<PropertyRowNumeric<int>*>(pointer->childAt(0))->value = 77;
  applyTo(*tree.model(), object);
  auto* circle = dynamic_cast<Circle*>(object.shape.get());
  ASSERT_NE(circle, nullptr);
  EXPECT_EQ(circle->id, 77);
  EXPECT_EQ(circle->radius, 0.5f);

  // The entry for no object empties the pointer.
  pointer->onMenuCreateByIndex(0, true, &tree);
  EXPECT_TRUE(pointer->children.empty());
  applyTo(*tree.model(), object);
  EXPECT_FALSE(object.shape);
}

// Opens with a block that the rows of the test below do not have, followed by two fields that they
// do.
struct BlockFirst {
  int x = 0;
  std::map<std::string, int> values;
  void serialize(refl::Archive& ar) {
    ar.openBlock("group", "Group");
    ar(x, "x", "X");
    ar.closeBlock();
    ar(values["a"], "a", "a");
    ar(values["b"], "b", "b");
  }
};

// The archive has to take the close of a block it never found without leaving the root, or a and b
// would be looked up in the wrong place. Their map entries start at 0, so 1 and 2 can only come
// from the rows, while x keeps its 0.
TEST(PropertyIArchiveTest, ABlockWithoutItsRowLeavesTheFieldsAfterItInPlace) {
  setUp();
  Fields rows{{"a", "b"}, {{"a", 1}, {"b", 2}}};
  ww::PropertyTreeModel model;
  fill(model, rows);
  BlockFirst object;
  applyTo(model, object);
  EXPECT_EQ(object.x, 0);
  EXPECT_EQ(object.values, (std::map<std::string, int>{{"a", 1}, {"b", 2}}));
}

// A value its row writes in one piece, as colours, key presses and sliders are.
struct Tint {
  int r = 0, g = 0, b = 0;
  // Counts the calls of serialize over all instances, which lets the test prove that the archives
  // never went through the separate fields.
  static inline int serialized = 0;
  void serialize(refl::Archive& ar) {
    ++serialized;
    ar(r, "r", "R");
    ar(g, "g", "G");
    ar(b, "b", "B");
  }
};
// Overrides nothing: holding the value and writing it back come from PropertyRowImpl, so
// registering the class is enough to make a type travel in one piece.
class TintRow : public ww::PropertyRowImpl<Tint, TintRow> {
 public:
  using PropertyRowImpl::PropertyRowImpl;
};

TEST(PropertyIArchiveTest, WholeValueRowsWriteTheirValueInOnePiece) {
  setUp();
  // Must come before the fill: with this entry a Tint gets a TintRow, whereas a struct without a
  // row class of its own is opened into a row per field.
  ww::addRowFactoryEntry<Tint, TintRow>();
  struct Paint {
    Tint tint{1, 2, 3};
    void serialize(refl::Archive& ar) { ar(tint, "tint", "Tint"); }
  } object;
  ww::PropertyTreeModel model;
  // The counter is static and outlives the test, so it is cleared before the calls are counted.
  Tint::serialized = 0;
  fill(model, object);
  auto* row = dynamic_cast<TintRow*>(model.root()->childAt(0));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->children.empty());
  EXPECT_EQ(Tint::serialized, 0);
  row->value = Tint{7, 8, 9};

  applyTo(model, object);
  EXPECT_EQ(Tint::serialized, 0);
  EXPECT_EQ(object.tint.r, 7);
  EXPECT_EQ(object.tint.b, 9);
}

}  // namespace
