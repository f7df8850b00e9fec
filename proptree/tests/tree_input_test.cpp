// The tree's answers to the user on a real object in a shown window: the keyboard's
// navigation and commands, clicks with and without Ctrl, the context menu with its
// "Filter by" items, copy, paste and undo through the tree, pasted rows that were made
// by the class factory (no description) activated safely, and a row edited apart.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/menu.h"
#include "platform/window.h"
#include "proptree/decorator_rows.h"
#include "proptree/editor_dialog.h"
#include "proptree/numeric_rows.h"
#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/string_rows.h"
#include "proptree/tests/sample_object.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_impl.h"
#include "proptree/tree_model.h"
#include "refl/Serializer.h"
#include "widgets/entry.h"
#include "widgets/tests/test_support.h"

namespace {

using proptree_test::Mood;
using ww::KeyPress;
using ww::PropertyRow;
using ww_test::pump;

// Windows virtual-key codes. Letter keys need no constant, as their code is the capital letter
// itself, so the tests pass 'C', 'V' and 'Z' directly.
constexpr int kEnd = 0x23;
constexpr int kHome = 0x24;
constexpr int kApps = 0x5D;
constexpr int kF2 = 0x71;
constexpr int kLeft = 0x25;
constexpr int kUp = 0x26;
constexpr int kRight = 0x27;
constexpr int kDown = 0x28;
constexpr int kEnter = 0x0D;
constexpr int kCtrl = ww::KEY_MOD_CONTROL;

// Its fields share one line: Pair, then X and Y.
struct Pair {
  int x = 1;
  int y = 2;
  void serialize(refl::Archive& ar) {
    // The ^ in a label draws the field inside its owner's line. Left and Right therefore walk
    // Pair, X, Y as positions 0, 1 and 2.
    ar(x, "x", "^X");
    ar(y, "y", "^Y");
  }
};

// Without the ^ its fields get lines of their own, which makes this the line that the tests open
// and close.
struct Part {
  int a = 1;
  int b = 2;
  void serialize(refl::Archive& ar) {
    ar(a, "a", "A");
    ar(b, "b", "B");
  }
};

// A container drawn inside its owner's line.
struct ItemsBag {
  std::vector<int> items;
  void serialize(refl::Archive& ar) { ar(items, "items", "^Items"); }
};

// Lines in order: Speed, Other, Pair (Pair, X, Y), Part (A, B when open), Locked,
// Size, Spare size, Flags, Spare flags, Path, Spare path, ItemsBag, On, Last.
struct Panel {
  float speed = 12.0f;
  float other = 3.5f;
  Pair pair;
  Part part;
  int locked = 4;
  refl::StringListStaticValue size{proptree_test::sizeNames(), 2};
  // The spare members are paste targets for their namesakes and start with other values, here
  // choice 0 against 2, so a value that arrives is visible.
  refl::StringListStaticValue spareSize{proptree_test::sizeNames(), 0};
  int flags = proptree_test::FLAG_A | proptree_test::FLAG_C;
  int spareFlags = 0;
  std::string path = "one.png";
  std::string sparePath = "two.png";
  // Held by the panel and not made inside serialize, since the file selectors receive only its
  // address.
  ww::FileSelector::Options options{"*.png", "data"};
  ItemsBag bag;
  bool on = false;
  int last = 9;
  void serialize(refl::Archive& ar) {
    ar(speed, "speed", "Speed");
    ar(other, "other", "Other");
    ar(pair, "pair", "Pair");
    ar(part, "part", "Part");
    // The ! in the label makes the row read-only.
    ar(locked, "locked", "!Locked");
    ar(size, "size", "Size");
    ar(spareSize, "spareSize", "Spare size");
    // Deducing the tuple turns string literals of different lengths into const char*, so both
    // tuples have one type and fit into one braced list.
    for (auto [value, name, label] : {std::tuple(&flags, "flags", "Flags"),
                                      std::tuple(&spareFlags, "spareFlags", "Spare flags")}) {
      // The wrapper gets the member's address, so reading the archive back through it changes
      // flags or spareFlags itself.
      refl::BitVectorWrapper bits(value, &refl::enumDescription<proptree_test::Flags>());
      ar(bits, name, label);
    }
    for (auto [value, name, label] : {std::tuple(&path, "path", "Path"),
                                      std::tuple(&sparePath, "sparePath", "Spare path")}) {
      ww::FileSelector file(*value, &options);
      ar(file, name, label);
    }
    ar(bag, "bag", "ItemsBag");
    ar(on, "on", "On");
    ar(last, "last", "Last");
  }
};

// Answers tracked menus: records the items and picks the command at a path of texts
// (each text matched up to its TAB), or cancels.
class MenuSpy {
 public:
  // The installed function holds this object's address, so a spy must stay where it was built for
  // as long as it is installed. The chooser that was there before is kept and put back by the
  // destructor.
  MenuSpy() {
    previous_ = plat::setMenuChooser([this](const std::vector<plat::MenuEntry>& items, plat::Point, plat::WindowHandle) {
      shown = items;
      ++count;
      // An empty pick finds no entry, and the answer 0 cancels the menu. Tests that only look at
      // the items leave pick empty.
      const plat::MenuEntry* entry = find(items, pick);
      return entry ? entry->id : 0u;
    });
  }
  ~MenuSpy() { plat::setMenuChooser(previous_); }

  // Gives "Copy" for "Copy\tCtrl+C". Without a TAB, find returns npos and substr keeps the whole
  // text.
  static std::u16string head(const std::u16string& text) { return text.substr(0, text.find(u'\t')); }
  // Walks one menu level for each text of the path. The result points into the given items, so one
  // found in shown is stale once the next menu is tracked. An empty path gives null, and of
  // several matches on a level the last one wins.
  static const plat::MenuEntry* find(const std::vector<plat::MenuEntry>& items, const std::vector<std::u16string>& path) {
    const std::vector<plat::MenuEntry>* level = &items;
    const plat::MenuEntry* found = nullptr;
    for (const std::u16string& text : path) {
      // Cleared for each level, or a text missing in a submenu would be answered with the
      // submenu's own entry.
      found = nullptr;
      for (const plat::MenuEntry& entry : *level)
        if (entry.text == text || head(entry.text) == text) found = &entry;
      if (!found) return nullptr;
      level = &found->children;
    }
    return found;
  }
  // The top level's texts up to their TAB, separators left out.
  std::vector<std::u16string> heads() const {
    std::vector<std::u16string> out;
    for (const plat::MenuEntry& entry : shown)
      if (!(entry.flags & plat::MF_SEPARATOR)) out.push_back(head(entry.text));
    return out;
  }

  // A copy of the items, so they can still be examined after the menu has closed.
  std::vector<plat::MenuEntry> shown;
  std::vector<std::u16string> pick;
  int count = 0;

 private:
  plat::MenuChooser previous_;
};

class TreeInputTest : public ww_test::HostedWidgetTest {
 public:
  void SetUp() override {
    HostedWidgetTest::SetUp();
    proptree_test::registerTestRows();
    proptree_test::registerSampleTypes();
    build();
  }
  void TearDown() override {
    tree = nullptr;
    HostedWidgetTest::TearDown();
  }
  // A new tree over a new panel.
  void build() {
    // The old tree goes first, because it was attached to the panel that is overwritten in place
    // below.
    tree = nullptr;
    window.reset();
    panel = Panel();
    tree = new ww::PropertyTree;
    tree->setRequestSize(300, 400);
    host(tree.get());
    // Attached and updated only after hosting; the pump then handles the waiting window messages
    // before a test asks for row positions.
    tree->attach(refl::Serializer(panel));
    tree->update();
    pump();
  }

  PropertyRow* root() const { return tree->model()->root(); }
  // Searches the root's children first and then one level below, which is how "x" is found under
  // pair. A name that occurs on both levels gives the upper row, and deeper rows are not found.
  PropertyRow* row(const char* name) const {
    PropertyRow* found = root()->childNamed(name);
    if (!found)
      for (const auto& child : root()->children)
        if ((found = child->childNamed(name))) break;
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  void focus(const char* name) { tree->onRowSelected(row(name), false, true); }
  std::string focused() const {
    PropertyRow* r = tree->model()->focusedRow();
    return r ? r->name : "(none)";
  }
  // Calls the tree's key handler directly with the focused row. The result is the handler's own
  // answer on whether it took the key.
  bool key(int code, int modifiers = 0) { return tree->onKeyDown(tree->model()->focusedRow(), KeyPress(code, modifiers)); }
  // A point of the row in client coordinates of the tree window: on its text, or at a
  // row-space point given.
  plat::Point client(ww::Vect2 rowPoint) const {
    const ww::TreeImpl* view = tree->impl();
    return plat::Point{rowPoint.x + view->area.minX - view->scrollOffset.x,
                       rowPoint.y + view->area.minY - view->scrollOffset.y};
  }
  // Aims 2 units inside the left edge of the text and at half the row's height, so the point does
  // not sit on a border.
  ww::Vect2 onText(const PropertyRow* r) const {
    return ww::Vect2(r->textRect().minX + 2, r->position.y + r->size.y / 2);
  }
  void click(ww::Vect2 rowPoint, bool control = false) {
    // Worked out once before the press, so the release lands on the same spot even if the press
    // opens a line and moves the rows.
    const plat::Point p = client(rowPoint);
    // Control goes in as a key that is down, because the button message below carries only the
    // left button's flag.
    if (control) plat::injectKey(plat::VK_CONTROL, 0x1D, false, true);
    plat::sendMessage(tree->impl()->handle(), plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, plat::makeLParam(p.x, p.y));
    plat::sendMessage(tree->impl()->handle(), plat::WM_LBUTTONUP, 0, plat::makeLParam(p.x, p.y));
    if (control) plat::injectKey(plat::VK_CONTROL, 0x1D, false, false);
    // Clears the key and button state, so that one click cannot influence the next.
    plat::resetInputState();
    pump();
  }
  // A tree of hand-made rows, shown in the test's window instead of the object's.
  refl::SharedPtr<proptree_test::RowTree> handTree() {
    refl::SharedPtr<proptree_test::RowTree> hand = new proptree_test::RowTree;
    hand->setRequestSize(300, 200);
    host(hand.get());
    return hand;
  }
  // The model keeps its selection as paths, so each is resolved to a row here. The order is the
  // model's, and the tests compare it too.
  std::vector<std::string> selection() const {
    std::vector<std::string> out;
    for (const auto& path : tree->model()->selection()) out.emplace_back(tree->model()->rowAt(path)->name);
    return out;
  }

  Panel panel;
  // Declared after panel and so destroyed before it, which keeps the attached object alive for as
  // long as the tree.
  refl::SharedPtr<ww::PropertyTree> tree;
};

// Each case states where the focus starts, the key, the handler's answer and where the focus ends.
// The answer says nothing on whether something happened: F2 opens an editor and still gives false,
// while Down on the last line gives true and moves nothing.
TEST_F(TreeInputTest, NavigationKeys) {
  struct Case {
    const char* what;
    std::function<void(TreeInputTest&)> prepare;
    const char* from;
    int key;
    int modifiers;
    bool handled;
    const char* to;
    std::function<void(TreeInputTest&)> check;
  };
  auto openPart = [](TreeInputTest& t) { t.tree->expandRow(t.row("part"), true); };
  const std::vector<Case> cases = {
      {"Left on an open line's first field closes it", openPart, "part", kLeft, 0, true, "part",
       [](TreeInputTest& t) { EXPECT_FALSE(t.row("part")->expanded); }},
      {"Right on a closed line's last field opens it", nullptr, "part", kRight, 0, true, "part",
       [](TreeInputTest& t) { EXPECT_TRUE(t.row("part")->expanded); }},
      {"Right on an open line's last field does nothing", openPart, "part", kRight, 0, true, "part",
       [](TreeInputTest& t) { EXPECT_TRUE(t.row("part")->expanded); }},
      {"Left and Right walk the fields of a line", nullptr, "x", kLeft, 0, true, "pair", nullptr},
      {"Right to the next field", nullptr, "x", kRight, 0, true, "y", nullptr},
      {"Home: the line's first field", nullptr, "y", kHome, 0, true, "pair",
       [](TreeInputTest& t) { EXPECT_EQ(t.tree->cursorX, INT_MIN); }},
      {"End: the line's last field", nullptr, "pair", kEnd, 0, true, "y",
       [](TreeInputTest& t) { EXPECT_EQ(t.tree->cursorX, INT_MAX); }},
      {"Down to the next line", nullptr, "speed", kDown, 0, true, "other", nullptr},
      {"Up on the first line stays there", nullptr, "speed", kUp, 0, true, "speed", nullptr},
      {"Down on the last line stays there", nullptr, "last", kDown, 0, true, "last", nullptr},
      {"Ctrl+Home: the first line", nullptr, "locked", kHome, kCtrl, true, "speed", nullptr},
      {"Ctrl+End: the last line", nullptr, "other", kEnd, kCtrl, true, "last", nullptr},
      {"Up on the first line in filter mode goes into the filter field",
       [](TreeInputTest& t) {
         t.tree->setFilterMode(true);
         // Puts the keyboard focus on the tree, so the check can see Up move it from there to the
         // filter field.
         t.tree->setFocus();
       },
       "speed", kUp, 0, false, "speed",
       [](TreeInputTest& t) { EXPECT_EQ(plat::focusWindow(), t.tree->filterEntry()->_window()->handle()); }},
      {"Ctrl+Z with nothing to undo", nullptr, "speed", 'Z', kCtrl, false, "speed", nullptr},
      {"F2 opens the selected row's editor but reports the key not handled", nullptr, "other", kF2, 0, false,
       "other",
       [](TreeInputTest& t) {
         ASSERT_NE(t.tree->widget(), nullptr);
         EXPECT_EQ(t.tree->widget()->row, t.row("other"));
       }},
      {"F2 opens the editor of a read-only row", nullptr, "locked", kF2, 0, false, "locked",
       [](TreeInputTest& t) { EXPECT_EQ(t.tree->widget(), nullptr) << "not activatable"; }},
      {"Enter on a leaf opens its editor, not handled", nullptr, "speed", kEnter, 0, false, "speed",
       [](TreeInputTest& t) {
         ASSERT_NE(t.tree->widget(), nullptr);
         EXPECT_EQ(t.tree->widget()->row, t.row("speed"));
       }},
      {"Enter on a line that opens toggles it, not handled", nullptr, "part", kEnter, 0, false, "part",
       [](TreeInputTest& t) { EXPECT_TRUE(t.row("part")->expanded); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Back to the start: no editor, no filter, every line closed.
    tree->releaseWidget();
    tree->setFilterMode(false);
    tree->collapseAll(nullptr);
    tree->setFocus();
    // The preparation comes before the starting focus is set, so opening a line or the filter
    // cannot shift the row the key acts on.
    if (c.prepare) c.prepare(*this);
    focus(c.from);
    EXPECT_EQ(key(c.key, c.modifiers), c.handled);
    EXPECT_EQ(focused(), c.to);
    if (c.check) c.check(*this);
  }
}

TEST_F(TreeInputTest, UpAndDownKeepTheFieldPosition) {
  focus("y");
  // Counted from 0 along the line Pair, X, Y, so Y is at 2. Home and End store INT_MIN and INT_MAX
  // instead of a real position.
  EXPECT_EQ(tree->cursorX, 2);
  EXPECT_TRUE(key(kDown));
  EXPECT_EQ(focused(), "part");  // a line of one field gives its nearest end
  // Part's line has only position 0, yet the wanted 2 is kept and not cut down to fit. That is
  // what brings the following Up back to Y and not to Pair.
  EXPECT_EQ(tree->cursorX, 2);
  EXPECT_TRUE(key(kUp));
  EXPECT_EQ(focused(), "y");
}

TEST_F(TreeInputTest, ClicksSelectAndCtrlAddsOnlyInATreeThatFeedsAnAttachedTree) {
  click(onText(row("speed")));
  click(onText(row("other")), true);
  EXPECT_EQ(selection(), (std::vector<std::string>{"other"})) << "no attached tree: Ctrl selects alone";

  ww::PropertyTree attached;
  tree->attachPropertyTree(&attached);
  // A plain click replaces the selection, so what the first half of the test left selected does
  // not count here.
  click(onText(row("speed")));
  click(onText(row("other")), true);
  EXPECT_EQ(selection(), (std::vector<std::string>{"speed", "other"}));
  click(onText(row("other")), true);
  EXPECT_EQ(selection(), (std::vector<std::string>{"speed"})) << "a second Ctrl+click takes it out";
  // The attached tree is a local object and the fixture's tree outlives it, so the link is cut
  // before the test ends.
  tree->attachPropertyTree(nullptr);
}

TEST_F(TreeInputTest, APressTogglesTheExpandSignChangesTheValueOnceOrOpensTheEditor) {
  PropertyRow* part = row("part");
  const ww::Rect sign = part->expanderRect();
  click(ww::Vect2((sign.minX + sign.maxX) / 2, (sign.minY + sign.maxY) / 2));
  // Looked up again by name, so the check does not depend on the row object from before the click.
  EXPECT_TRUE(row("part")->expanded);
  EXPECT_EQ(tree->widget(), nullptr);

  // A check box toggles as one change, which reaches the object once the press ends.
  proptree_test::ChangeCounter changes;
  tree->signalChanged.connect(&changes, &proptree_test::ChangeCounter::count);
  const ww::Rect box = row("on")->widgetRect();
  click(ww::Vect2((box.minX + box.maxX) / 2, (box.minY + box.maxY) / 2));
  EXPECT_TRUE(panel.on);
  // Press and release together must count as a single change, even though the click sends two
  // messages.
  EXPECT_EQ(changes.n, 1);
  EXPECT_EQ(tree->widget(), nullptr);

  PropertyRow* other = row("other");
  const ww::Rect value = other->widgetRect();
  // Aims 3 units inside the value's left edge, since it is the value part of the row that opens
  // the editor here.
  click(ww::Vect2(value.minX + 3, (value.minY + value.maxY) / 2));
  ASSERT_NE(tree->widget(), nullptr);
  EXPECT_EQ(tree->widget()->row, row("other"));
  EXPECT_EQ(focused(), "other");
}

TEST_F(TreeInputTest, TheContextMenuOfAReadOnlyRowHasNoPaste) {
  MenuSpy spy;
  focus("locked");
  EXPECT_TRUE(key(kApps));
  EXPECT_EQ(spy.count, 1);
  // Undo is missing as well, because it is not enabled until the next step.
  EXPECT_EQ(spy.heads(), (std::vector<std::u16string>{u"Copy", u"Filter by"}));

  tree->setUndoEnabled(true, false);
  tree->copyRow(row("other"));
  focus("speed");
  EXPECT_TRUE(key(kApps));
  EXPECT_EQ(spy.heads(), (std::vector<std::u16string>{u"Undo", u"Copy", u"Paste", u"Filter by"}));
  // With undo enabled but no record yet, the item is listed and grayed, not left out.
  EXPECT_TRUE(MenuSpy::find(spy.shown, {u"Undo"})->flags & plat::MF_GRAYED) << "nothing to undo";
  EXPECT_FALSE(MenuSpy::find(spy.shown, {u"Paste"})->flags & plat::MF_GRAYED) << "a float fits";
  EXPECT_EQ(MenuSpy::find(spy.shown, {u"Copy"})->text, u"Copy\tCtrl+C");

  // The items of a container inlined into the line come first.
  tree->setUndoEnabled(false, false);
  focus("bag");
  EXPECT_TRUE(key(kApps));
  // The list shows only which items exist. heads ignores the gray flag, so Paste appearing here
  // does not mean that the copied float fits the bag.
  EXPECT_EQ(spy.heads(), (std::vector<std::u16string>{u"Add", u"Remove All", u"Copy", u"Paste", u"Filter by"}));
}

TEST_F(TreeInputTest, FilterByItemsOfARowSpeed12OfTypeFloat) {
  MenuSpy spy;
  // The item is given with its full text, because the part after the TAB is what ends up in the
  // filter field. A bare quoted text filters by name, = by value and : by type.
  const struct {
    const char16_t* item;
    const char16_t* filter;
  } items[] = {
      {u"Name:\t\"Speed\"", u"\"Speed\""},
      {u"Value:\t=\"12\"", u"=\"12\""},
      {u"Type:\t:\"float\"", u":\"float\""},
  };
  for (const auto& item : items) {
    // The trace tells the cases apart by the filter's length: 7 for the name, 5 for the value and
    // 8 for the type.
    SCOPED_TRACE(std::u16string(item.filter).size());
    // A new tree for each item, as picking one leaves the tree in filter mode with that text
    // entered.
    refl::SharedPtr<proptree_test::RowTree> hand = handTree();
    PropertyRow* top = hand->model()->root();
    PropertyRow* speed = proptree_test::add<proptree_test::TextRow>(top, "speed", "Speed", "12", "float");
    // Differs from the speed row in name, value and type, so each of the three filters has to hide
    // it.
    PropertyRow* last = proptree_test::add<proptree_test::TextRow>(top, "last", "Last", "9", "int");
    proptree_test::refreshAllLabels(top);
    spy.pick = {u"Filter by", item.item};
    // The chooser answers inside this call, so the filter is already set when it returns.
    hand->onRowRMBDown(speed, speed->rowRect(), ww::Vect2());
    ASSERT_NE(MenuSpy::find(spy.shown, spy.pick), nullptr);
    EXPECT_EQ(hand->model()->focusedRow(), speed);
    EXPECT_TRUE(hand->filterMode);
    EXPECT_EQ(hand->filterEntry()->textW(), item.filter);
    EXPECT_TRUE(speed->isShown(hand.get()));
    EXPECT_FALSE(last->isShown(hand.get()));
  }
}

// The menu moves up by one level only. A click on inner gives the menu of holder, while a click on
// deep meets orphan, which refuses the focus too, and no menu opens.
TEST_F(TreeInputTest, ARightClickOnARowThatTakesNoFocusOpensItsParentsMenu) {
  class NoFocusRow : public proptree_test::TextRow {
   public:
    using TextRow::TextRow;
    bool takesFocus() const override { return false; }
  };
  refl::SharedPtr<proptree_test::RowTree> hand = handTree();
  PropertyRow* top = hand->model()->root();
  PropertyRow* holder = proptree_test::add<proptree_test::TextRow>(top, "holder", "Holder", "h");
  PropertyRow* inner = proptree_test::add<NoFocusRow>(holder, "inner", "Inner", "i");
  PropertyRow* orphan = proptree_test::add<NoFocusRow>(top, "orphan", "Orphan", "o");
  PropertyRow* deep = proptree_test::add<NoFocusRow>(orphan, "deep", "Deep", "d");
  proptree_test::refreshAllLabels(top);

  MenuSpy spy;
  hand->onRowRMBDown(inner, inner->rowRect(), ww::Vect2());
  EXPECT_EQ(spy.count, 1);
  // The name in the "Filter by" item proves which row the menu was built for.
  EXPECT_NE(MenuSpy::find(spy.shown, {u"Filter by", u"Name:\t\"Holder\""}), nullptr);
  EXPECT_EQ(hand->model()->focusedRow(), holder);
  hand->onRowRMBDown(deep, deep->rowRect(), ww::Vect2());
  EXPECT_EQ(spy.count, 1) << "neither the row nor its parent takes the focus";
  hand = nullptr;
}

TEST_F(TreeInputTest, CopyPasteAndUndoThroughTheKeys) {
  tree->setUndoEnabled(true, false);
  focus("speed");
  EXPECT_TRUE(key('C', kCtrl));
  focus("other");
  EXPECT_TRUE(tree->canBePasted(row("other")));
  EXPECT_TRUE(tree->canBePasted("float"));
  EXPECT_FALSE(tree->canBePasted("int"));
  EXPECT_TRUE(key('V', kCtrl));
  // The value is in the panel without a call to apply, as this tree updates its object
  // immediately.
  EXPECT_EQ(panel.other, 12.0f);
  EXPECT_STREQ(row("other")->label, "Other");
  EXPECT_FALSE(tree->constStrings.empty()) << "the pasted texts live in the tree's pool";

  // Refused: a type that does not fit, a read-only row; the key is still taken.
  focus("last");
  // The key counts as handled even though the paste is refused, so the answer cannot be used to
  // tell whether a value arrived.
  EXPECT_TRUE(key('V', kCtrl));
  EXPECT_EQ(panel.last, 9);
  EXPECT_FALSE(tree->canBePasted(row("locked")));
  EXPECT_FALSE(tree->pasteRow(row("locked")));
  EXPECT_EQ(tree->model()->undoStack().size(), 1u) << "no record for a refused paste";

  EXPECT_TRUE(key('Z', kCtrl));
  EXPECT_EQ(panel.other, 3.5f);
  // The only record was used up by the first undo, so the handler now declines the key.
  EXPECT_FALSE(key('Z', kCtrl));
}

TEST_F(TreeInputTest, PastedRowsWithoutADescriptionActivateSafely) {
  // Made by the class factory, a pasted row carries no enum description and no list of
  // its own: activated, through the keys and drawn, it reads nothing that is not there.
  auto exercise = [](ww::PropertyTree* t, PropertyRow* pasted) {
    t->onRowSelected(pasted, false, true);
    pasted->activate(t, false);
    pasted->activate(t, true);
    EXPECT_FALSE(t->onKeyDown(pasted, KeyPress(kEnter, 0)));
    EXPECT_FALSE(t->onKeyDown(pasted, KeyPress(kF2, 0)));
    t->update();
    pump();
  };

  refl::SharedPtr<proptree_test::RowTree> hand = handTree();
  PropertyRow* top = hand->model()->root();
  const refl::EnumDescription* moods = &refl::enumDescription<Mood>();
  auto* mood = proptree_test::add<ww::PropertyRowEnum>(top, "mood", "Mood", int(Mood::ANGRY), moods);
  auto* spare = proptree_test::add<ww::PropertyRowEnum>(top, "spare", "Spare", int(Mood::CALM), moods);
  // Both rows get the same type name, since a paste compares the names.
  mood->typeName = spare->typeName = "enum Mood";
  proptree_test::refreshAllLabels(top);
  hand->copyRow(mood);
  ASSERT_TRUE(hand->pasteRow(spare));
  // Found under the target's name, because the pasted row takes over the name of the one it
  // replaces.
  auto* pasted = dynamic_cast<ww::PropertyRowEnum*>(top->childNamed("spare"));
  ASSERT_NE(pasted, nullptr);
  EXPECT_NE(pasted, spare);
  // The number travels through the clipboard but the description does not. With no labels to look
  // up, the value's text is empty and there is no list to open.
  EXPECT_EQ(pasted->descriptor, nullptr);
  EXPECT_EQ(pasted->value, int(Mood::ANGRY));
  EXPECT_EQ(pasted->valueText(), "");
  exercise(hand.get(), pasted);
  EXPECT_EQ(hand->widget(), nullptr) << "no labels to offer";
  hand = nullptr;

  // A list choice, a set of flags and a path on a real object, kept as pasted until
  // apply.
  build();
  // With immediate updating on, the paste would go straight to the object, and the rows would not
  // stay in their pasted state for the exercise.
  tree->immediateUpdate = false;
  for (const char* name : {"size", "flags", "path"}) {
    SCOPED_TRACE(name);
    // Builds the target's name by raising the first letter: "size" gives 'S' plus "ize", so
    // "spareSize". This needs names that start with a lower-case ASCII letter.
    const std::string spare = std::string("spare") + char(name[0] - 'a' + 'A') + (name + 1);
    tree->copyRow(row(name));
    ASSERT_TRUE(tree->pasteRow(row(spare.c_str())));
    exercise(tree.get(), row(spare.c_str()));
    // Drops an editor that the exercise may have opened before the next row is pasted.
    tree->setWidget(nullptr);
  }
  auto* flags = dynamic_cast<ww::PropertyRowBitVector*>(row("spareFlags"));
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags->description, nullptr);
  // The values pasted without descriptions must still be readable into the object, where the list
  // choice goes from 0 to 2 and the path from "two.png" to "one.png".
  tree->apply();
  EXPECT_EQ(panel.spareSize.index(), 2);
  EXPECT_EQ(panel.spareFlags, proptree_test::FLAG_A | proptree_test::FLAG_C);
  EXPECT_EQ(panel.sparePath, "one.png");
}

TEST_F(TreeInputTest, ARowEditedApartIsACopyAndNothingComesBack) {
  // The step is queued before the dialog opens, because the modal dialog holds up the test inside
  // editRowInDialog until it is answered.
  ww_test::Stepper stepper;
  // Both texts start empty, so a dialog without the expected rows fails the comparisons below.
  std::u16string value;
  std::u16string type;
  stepper.then([&] {
    // The cast relies on the editor dialog being the topmost modal one while the step runs.
    auto* dialog = static_cast<ww::EditorDialog*>(ww::Dialog::modalStack().back());
    PropertyRow* shown = dialog->tree()->model()->root();
    if (PropertyRow* r = shown->childNamed("value")) value = r->valueWText();
    if (PropertyRow* r = shown->childNamed("type")) type = r->valueWText();
    // An edit of the copy.
    if (auto* r = dynamic_cast<ww::PropertyRowNumeric<float>*>(shown->childNamed("value"))) {
      // The value is written directly into the row, so the model is told before and after, as for
      // an edit by the user.
      dialog->tree()->model()->beforeRowChange(r);
      r->value = 99.0f;
      dialog->tree()->model()->afterRowChange(r);
    }
    // Answers OK and not cancel, so the test shows that even an accepted edit of 99 stays in the
    // copy and the panel keeps 12.
    dialog->onResponse(ww::Dialog::RESPONSE_OK);
  });
  tree->editRowInDialog(row("speed"));
  EXPECT_EQ(value, u"12.");
  EXPECT_EQ(type, u"float");
  EXPECT_EQ(panel.speed, 12.0f);
  EXPECT_EQ(row("speed")->valueWText(), u"12.");
}

}  // namespace
