// Copy and paste of rows through the clipboard: the paste matrix on the rows of a real
// object (read back into the object afterwards), the paste check, and blocks that are
// not copies of rows: foreign bytes, forged row classes and type names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "proptree/container_rows.h"
#include "proptree/numeric_rows.h"
#include "proptree/property_iarchive.h"
#include "proptree/property_oarchive.h"
#include "proptree/property_tree.h"
#include "proptree/string_rows.h"
#include "proptree/tests/sample_object.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_clipboard.h"
#include "proptree/tree_model.h"
#include "refl/BinaryOArchive.h"
#include "refl/Serializer.h"

namespace {

using namespace proptree_test;
using ww::PropertyRow;
using Row = refl::SharedPtr<PropertyRow>;

// Members of the same type hold different values, so a pasted value can be told from the one it
// replaces, as with speed 12 onto other 3.5. The names given in serialize are the ones the tests
// look rows up by, and their order sets the rows' places: speed is child 0, other is child 1.
struct Edited {
  float speed = 12.0f;
  float other = 3.5f;
  int count = 5;
  Inner first{1, "one"};
  Inner second{2, "two"};
  Shape plain;
  std::vector<int> ints{1, 2};
  std::vector<int> moreInts{7, 8, 9};
  std::vector<Inner> inners{{4, "four"}};
  refl::SharedPtr<Shape> shape;
  void serialize(refl::Archive& ar) {
    ar(speed, "speed", "Speed");
    ar(other, "other", "Other");
    ar(count, "count", "Count");
    ar(first, "first", "First");
    ar(second, "second", "Second");
    ar(plain, "plain", "Plain");
    ar(ints, "ints", "Ints");
    ar(moreInts, "moreInts", "More ints");
    ar(inners, "inners", "Inners");
    ar(shape, "shape", "Shape");
  }
};

// The object's rows in a tree, and the object read back from them after a change.
class ClipboardTest : public ::testing::Test {
 public:
  void SetUp() override {
    registerTestRows();
    registerSampleTypes();
    // The pointer test later expects this 6 behind shape, once the row of plain has been pasted
    // there.
    object.plain.id = 6;
    object.shape = new Circle;
    show();
  }
  // Writes the object into the tree's rows. Rows and object are not tied together: a paste changes
  // rows only, and the object sees nothing of it until apply reads them back.
  void show() {
    ww::PropertyOArchive ar(tree.model());
    ar(refl::Serializer(object), "", "");
    root()->refreshLabels();
  }
  void apply() {
    ww::PropertyIArchive ar(tree.model());
    ar(refl::Serializer(object), "", "");
  }
  PropertyRow* root() { return tree.model()->root(); }
  // Reports a missing row by its name and still returns null, because gtest's ASSERT macros cannot
  // be used in a function that returns a value.
  PropertyRow* row(const char* name) {
    PropertyRow* found = root()->childNamed(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // Makes a new clipboard object for each call, so paste learns of the copied row through the
  // platform's clipboard and not through state that copy left in a TreeClipboard.
  ww::TreeClipboard clipboard() { return ww::TreeClipboard(&tree, &pool, tree.model(), 0); }
  bool copy(const char* name) { return clipboard().copy(row(name)); }
  bool paste(const char* name, bool onlyCheck) { return clipboard().paste(row(name), onlyCheck); }

  RowTree tree;
  ww::RowStringPool pool;
  Edited object;
};

// Puts the bytes on the clipboard under the rows' format.
void putBytes(const std::string& bytes) {
  // Registering the same name gives the same format number, so a paste finds these bytes just as
  // if a row had been copied.
  const uint32_t format = plat::registerClipboardFormat(ww::TreeClipboard::kFormatName);
  ASSERT_TRUE(plat::openClipboard(nullptr));
  plat::GlobalHandle block = plat::globalAlloc(plat::GMEM_ZEROINIT, bytes.size());
  std::memcpy(plat::globalLock(block), bytes.data(), bytes.size());
  plat::globalUnlock(block);
  // Once set, the block belongs to the clipboard, which is why it is not freed here.
  ASSERT_EQ(plat::setClipboardData(format, block), block);
  plat::closeClipboard();
}

// The bytes a copy of the row would put there.
std::string archived(const Row& row) {
  refl::BinaryOArchive ar(true);
  // Copies the shared pointer and not the row, so the row as the caller forged it is what gets
  // written.
  Row copy = row;
  EXPECT_TRUE(ar(copy, "row", "Row"));
  // The length is passed along because binary data may hold zero bytes, at which a plain C string
  // would end.
  return std::string(static_cast<const char*>(ar.buffer()), ar.length());
}

// Each case runs copy, check, apply, paste, apply on a newly filled object. The first apply shows
// whether the check alone altered a row, the second brings the pasted rows into the object, where
// the case's own check looks at them.
TEST_F(ClipboardTest, PasteMatrixOnTheRowsOfAnObject) {
  struct Case {
    const char* what;
    const char* from;
    const char* onto;
    bool fits;
    std::function<void(ClipboardTest&)> check;
  };
  const std::vector<Case> cases = {
      {"float onto float: the value moves, the name stays", "speed", "other", true,
       [](ClipboardTest& t) {
         EXPECT_EQ(t.object.other, 12.0f);
         EXPECT_EQ(t.object.speed, 12.0f);
         // The copied row was labelled "Speed"; the target's label and its place 1 have to survive
         // the paste.
         EXPECT_STREQ(t.row("other")->label, "Other");
         EXPECT_EQ(t.root()->indexOfChild(t.row("other")), 1);
       }},
      {"float onto int", "speed", "count", false, nullptr},
      {"int onto float", "count", "speed", false, nullptr},
      {"structure onto a structure of its type", "first", "second", true,
       [](ClipboardTest& t) { EXPECT_EQ(t.object.second, (Inner{1, "one"})); }},
      {"element onto its container: appended", "inners", "inners", true,
       [](ClipboardTest& t) {
         ASSERT_EQ(t.object.inners.size(), 1u);  // the whole container replaced itself
       }},
      {"a structure onto a container of its type: appended", "first", "inners", true,
       [](ClipboardTest& t) {
         // The element {4, "four"} was there first, so the appended structure is found at index 1.
         ASSERT_EQ(t.object.inners.size(), 2u);
         EXPECT_EQ(t.object.inners[1], (Inner{1, "one"}));
       }},
      {"a whole container onto a container of its type", "moreInts", "ints", true,
       [](ClipboardTest& t) { EXPECT_EQ(t.object.ints, (std::vector<int>{7, 8, 9})); }},
      {"an int onto a container of ints: appended", "count", "ints", true,
       [](ClipboardTest& t) { EXPECT_EQ(t.object.ints, (std::vector<int>{1, 2, 5})); }},
      {"a structure onto a container of other elements", "first", "ints", false, nullptr},
      {"a container onto a structure", "ints", "first", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    object = Edited();
    // A default Edited has a null shape, so the pointer that SetUp gave the first object must be
    // set again.
    object.shape = new Circle;
    show();
    ASSERT_TRUE(copy(c.from));
    EXPECT_EQ(paste(c.onto, true), c.fits);
    apply();
    EXPECT_EQ(object.speed, 12.0f);  // the check changed nothing
    EXPECT_EQ(object.other, 3.5f);
    EXPECT_EQ(object.ints.size(), 2u);
    EXPECT_EQ(object.inners.size(), 1u);
    // The real paste must give the same answer as the check did, also when that answer is no.
    EXPECT_EQ(paste(c.onto, false), c.fits);
    apply();
    // Refused cases carry no check function, and calling an empty std::function would throw.
    if (c.fits) c.check(*this);
  }
}

// A plain Shape is pasted where a pointer to Shape is shown. The result must still be a pointer
// row with the old base and derived types, now holding the children of the copied structure.
TEST_F(ClipboardTest, StructureOntoAPointerRowIsWrappedAndKeepsTheTypes) {
  auto* pointer = dynamic_cast<ww::PropertyRowPointer*>(row("shape"));
  ASSERT_NE(pointer, nullptr);
  // Both types are saved before the paste puts another row in this place. Afterwards the old
  // pointer is only compared as an address and not followed.
  const refl::TypeID base = pointer->baseType;
  const refl::TypeID derived = pointer->derivedType;
  ASSERT_STREQ(row("plain")->typeName, pointer->typeName);
  ASSERT_TRUE(copy("plain"));
  ASSERT_TRUE(paste("shape", false));
  auto* pasted = dynamic_cast<ww::PropertyRowPointer*>(row("shape"));
  ASSERT_NE(pasted, nullptr);
  EXPECT_NE(pasted, pointer);
  EXPECT_EQ(pasted->baseType, base);
  EXPECT_EQ(pasted->derivedType, derived);
  EXPECT_STREQ(pasted->label, "Shape");
  ASSERT_NE(pasted->childNamed("id"), nullptr);
  apply();
  ASSERT_TRUE(object.shape);
  EXPECT_EQ(object.shape->id, 6);
}

// Copies the whole root of a second tree. The root is the exception to replacement: its row object
// stays, and only the children under it change, with their parent set to the old root.
TEST_F(ClipboardTest, TheRootKeepsItsRowObjectAndTakesThePastedChildren) {
  Edited source;
  source.speed = 99.0f;
  source.shape = new Square;
  RowTree other;
  {
    ww::PropertyOArchive ar(other.model());
    ar(refl::Serializer(source), "", "");
  }
  ASSERT_TRUE(ww::TreeClipboard(&other, nullptr, other.model(), 0).copy(other.model()->root()));
  PropertyRow* rootBefore = root();
  ASSERT_TRUE(clipboard().paste(root(), false));
  EXPECT_EQ(root(), rootBefore);
  EXPECT_EQ(row("speed")->parent(), rootBefore);
  apply();
  EXPECT_EQ(object.speed, 99.0f);
  EXPECT_EQ(object.shape->id, 2);
}

TEST_F(ClipboardTest, CanBePastedOnComparesTheTypeName) {
  ASSERT_TRUE(copy("speed"));
  EXPECT_TRUE(clipboard().canBePastedOn("float"));
  EXPECT_FALSE(clipboard().canBePastedOn("int"));
  // Texts of the pasted rows live in the pool given, which is current only meanwhile.
  EXPECT_EQ(&ww::currentRowStringPool(), &ww::defaultRowStringPool());
  EXPECT_GT(pool.size(), 0u);
}

TEST_F(ClipboardTest, BlocksThatAreNotFittingCopiesAreRefusedAndChangeNothing) {
  // The type name says float but the row class holds a double, and 1e300 is beyond a float's
  // range. A comparison of type names alone would let it through.
  auto forgedDouble = [] {
    Row r = new ww::PropertyRowNumeric<double>("speed", "Speed", 1e300, "float");
    return archived(r);
  };
  // The text "77" under the type name int would show up as a count other than 5 if it were
  // accepted.
  auto textRowAsInt = [] { return archived(Row(new TextRow("count", "Count", "77", "int"))); };
  auto unknownClass = [] {
    std::string bytes = archived(Row(new ww::PropertyRowNumeric<float>("speed", "Speed", 1.0f)));
    const std::size_t at = bytes.find("PropertyRowFloat");
    EXPECT_NE(at, std::string::npos);
    // The replacement is 16 characters long like the original, so the rest of the block keeps its
    // layout and the unknown class name is the only thing wrong.
    bytes.replace(at, 16, "PropertyRowFloaX");
    return bytes;
  };
  // Kept out of the table below because this block is accepted, while the table holds refused
  // ones.
  auto enumAsStructure = [] {
    Row r = new ww::PropertyRowEnum("first", "First", 3, nullptr);
    r->typeName = ww::rowTypeName(refl::TypeID::get<Inner>());
    return archived(r);
  };
  // The outer row matches its target in class and type name, so the refusal has to come from
  // looking at the child as well.
  auto forgedChild = [] {
    Row r = new PropertyRow("first", "First", ww::rowTypeName(refl::TypeID::get<Inner>()));
    r->insertAfter(new ww::PropertyRowNumeric<double>("a", "A", 1e300, "int"));
    return archived(r);
  };
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    const char* onto;
  };
  const std::vector<Case> cases = {
      {"foreign text", [] { return std::string("hello, not rows"); }, "speed"},
      {"empty block", [] { return std::string(); }, "speed"},
      {"a double row calling itself float", forgedDouble, "speed"},
      {"a row class foreign to its type name", textRowAsInt, "count"},
      {"an unknown row class", unknownClass, "speed"},
      {"a child of a class foreign to its type name", forgedChild, "first"},
      {"a truncated copy", [] { return archived(Row(new ww::PropertyRowNumeric<float>("s", "S", 2.0f))).substr(0, 12); },
       "speed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    putBytes(c.bytes());
    // Check, paste and the type name query must agree on the refusal, and the apply after them
    // shows that the rows still hold the starting values.
    EXPECT_FALSE(paste(c.onto, true));
    EXPECT_FALSE(paste(c.onto, false));
    EXPECT_FALSE(clipboard().canBePastedOn(row(c.onto)->typeName));
    apply();
    EXPECT_EQ(object.speed, 12.0f);
    EXPECT_EQ(object.count, 5);
    EXPECT_EQ(object.first, (Inner{1, "one"}));
  }
  // An enum row under a structure's type name pastes, but its value does not fit the
  // structure's size: the object keeps its value.
  putBytes(enumAsStructure());
  EXPECT_TRUE(paste("first", false));
  apply();
  EXPECT_EQ(object.first, (Inner{1, "one"}));
}

// Works without a tree, a pool or a model, since only access to the platform's clipboard matters
// here. While the test holds the clipboard open, both copy and check report failure.
TEST(TreeClipboardPlatform, ACopyFailsWhileTheClipboardIsHeldAndLeavesOtherFormats) {
  registerTestRows();
  Row row = new ww::PropertyRowNumeric<float>("speed", "Speed", 1.0f);
  plat::clipboardSetText(u"text stays");
  ASSERT_TRUE(plat::openClipboard(nullptr));
  ww::TreeClipboard clipboard(nullptr, nullptr, nullptr, 0);
  EXPECT_FALSE(clipboard.copy(row.get()));
  EXPECT_FALSE(clipboard.canBePastedOn("float"));
  plat::closeClipboard();
  // The same TreeClipboard succeeds once the clipboard is free, so a failed attempt leaves nothing
  // behind that blocks the next.
  EXPECT_TRUE(clipboard.copy(row.get()));
  EXPECT_TRUE(clipboard.canBePastedOn("float"));
  // The text was set before the copy, so it is only still here if the copy adds its format without
  // emptying the clipboard.
  EXPECT_EQ(plat::clipboardGetText(), u"text stays");
}

}  // namespace
