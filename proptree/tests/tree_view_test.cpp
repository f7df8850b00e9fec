// The tree widget in a shown window, driven by injected input on a small object: the
// drag of container elements, the wheel and the scroll bar, deferred painting, the
// filter caption and double clicks; then the widget's own protocol: its defaults,
// several attached objects, revert and apply in both update modes, the in-place editor
// and its end, and the saved view state.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/window.h"
#include "proptree/container_rows.h"
#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_impl.h"
#include "proptree/tree_model.h"
#include "proptree/numeric_rows.h"
#include "refl/Serializer.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "widgets/entry.h"
#include "widgets/tests/test_support.h"

namespace {

using proptree_test::ChangeCounter;
using proptree_test::registerTestRows;
using IntRow = ww::PropertyRowNumeric<int>;
using ww::PropertyRow;
using ww_test::pump;

// A single int field, so that the content and order of a whole list can be compared as plain
// numbers through valuesOf().
struct Item {
  int v = 0;
  void serialize(refl::Archive& ar) { ar(v, "v", "V"); }
};

// Built like Item but a type of its own with another field name, so a refused drop between the two
// shows that the element type decides, not the layout.
struct Other {
  int w = 0;
  void serialize(refl::Archive& ar) { ar(w, "w", "W"); }
};

// The starting values do not repeat across the containers (1 2 3, 9, 7, 4 5), so a test can tell
// from the numbers alone which element moved and where it landed. The list rows are found by the
// names given in serialize().
struct Board {
  int number = 5;
  std::vector<Item> list{{1}, {2}, {3}};
  std::vector<Item> spare{{9}};
  std::vector<Other> others{{7}};
  Item fixed[2] = {{4}, {5}};
  void serialize(refl::Archive& ar) {
    ar(number, "number", "Number");
    ar(list, "list", "List");
    ar(spare, "spare", "Spare");
    ar(others, "others", "Others");
    ar(fixed, "fixed", "Fixed");
  }
};

// Takes a vector, so the two elements of the fixed array are passed as a braced pair.
std::vector<int> valuesOf(const std::vector<Item>& items) {
  std::vector<int> out;
  for (const Item& item : items) out.push_back(item.v);
  return out;
}

// A tree that runs a probe inside its key handler, that is inside a window message, and
// that can take a press on a row itself, noting the rows its moves and release reach.
class ProbeTree : public ww::PropertyTree {
 public:
  // The probe runs before the base handler, so it sees the view while the key message is still
  // being handled.
  bool onKeyDown(PropertyRow* row, ww::KeyPress key) override {
    if (probe) probe();
    return PropertyTree::onKeyDown(row, key);
  }
  // True claims the press for the tree: the view then remembers the row in pressedRow and does not
  // start its own drag state. False, the default here, leaves the press to the view's drag.
  bool onRowLMBDown(PropertyRow*, const ww::Rect&, ww::Vect2) override { return takesPress; }
  // Both this and the release handler read the row's name, so a call shows up as an entry in
  // pressReached. A test that expects no call checks that the list is still empty.
  void onRowMouseMove(PropertyRow* row, const ww::Rect&, ww::Vect2) override { pressReached.push_back(row->name); }
  void onRowLMBUp(PropertyRow* row, const ww::Rect&, ww::Vect2) override { pressReached.push_back(row->name); }
  std::function<void()> probe;
  bool takesPress = false;
  std::vector<std::string> pressReached;
};

class TreeViewTest : public ww_test::HostedWidgetTest {
 protected:
  // The order matters: the base makes the window that host() puts the tree in, and the row classes
  // are registered before attach() builds rows from the board.
  void SetUp() override {
    HostedWidgetTest::SetUp();
    registerTestRows();
    tree = new ProbeTree;
    tree->setRequestSize(300, 400);
    host(tree.get());
    tree->attach(refl::Serializer(board));
    // The containers are opened so that their elements are laid out; at() needs the position and
    // size of an element's row to aim the mouse at it.
    for (const char* name : {"list", "spare", "others", "fixed"}) tree->expandRow(row(name), true);
    tree->update();
    pump();
  }
  void TearDown() override {
    // The fixture's own reference goes before the base class takes its part down.
    tree = nullptr;
    HostedWidgetTest::TearDown();
  }

  ww::TreeImpl* view() const { return tree->impl(); }
  plat::WindowHandle native() const { return view()->handle(); }
  // Looks the row up on each call. Reverts and drops read the rows back from the object, so a
  // pointer kept from before one of them may be stale, while the name still finds the current row.
  PropertyRow* row(const char* name) const { return tree->model()->root()->childNamed(name); }
  PropertyRow* element(const char* name, int index) const { return row(name)->childAt(index); }

  // A screen point on the row's line, at a fraction of its height; x in row
  // coordinates, a little right of the row's left edge by default.
  plat::Point at(const PropertyRow* r, float fraction = 0.5f, int x = -1) const {
    const ww::TreeImpl* v = view();
    // A negative x stands for the default, 30 pixels right of the row's left edge.
    if (x < 0) x = r->position.x + 30;
    // Rows are placed in content coordinates; adding the area's corner and taking off the scroll
    // offset gives client coordinates. A row at y 100 with height 20, at fraction 0.5, lies at
    // content y 110; with the area starting at 2 and a scroll offset of 84 that is client y 28.
    plat::Point p{x + v->area.minX - v->scrollOffset.x,
                  r->position.y + int(fraction * float(r->size.y)) + v->area.minY - v->scrollOffset.y};
    plat::clientToScreen(native(), p);
    return p;
  }
  plat::Point shifted(plat::Point p, int dx, int dy) const { return plat::Point{p.x + dx, p.y + dy}; }

  // Press at one point, move to the other, release.
  void dragRow(plat::Point from, plat::Point to) {
    plat::resetInputState();  // no double click from an earlier press there
    // Each step is pumped by itself, so press, move and release are handled as separate messages
    // with the drag state updated in between. One move is enough: it passes the drag distance and
    // picks the drop target together. Both points were computed by the caller before the press, so
    // they follow the layout from before the drag.
    plat::injectMouseMove(from);
    plat::injectMouseButton(0, true);
    pump();
    plat::injectMouseMove(to);
    pump();
    plat::injectMouseButton(0, false);
    pump();
  }

  Board board;
  refl::SharedPtr<ProbeTree> tree;
};

TEST_F(TreeViewTest, ADragStartsBeyondFourPixelsAndOnlyForContainerElements) {
  const struct {
    const char* what;
    // These pointers can be kept for all four cases because no case ends in a drop, so the rows
    // are not read back in between.
    PropertyRow* pressed;
    int distance;
    bool drags;
  } cases[] = {
      {"element, 4 pixels", element("list", 0), 4, false},
      {"element, 5 pixels", element("list", 0), 5, true},
      {"plain field, 5 pixels", row("number"), 5, false},
      {"container, 9 pixels", row("list"), 9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plat::resetInputState();
    const plat::Point start = at(c.pressed);
    plat::injectMouseMove(start);
    plat::injectMouseButton(0, true);
    pump();
    // A press is noted on every row tried here; whether the row can be dragged shows only once the
    // mouse has moved.
    EXPECT_TRUE(view()->drag.pressed);
    plat::injectMouseMove(shifted(start, 0, c.distance));
    pump();
    // Two conditions must hold together. The element stays put at 4 pixels and drags at 5, while a
    // plain field at 5 and a container at 9 do not drag, however far beyond the limit they are.
    EXPECT_EQ(view()->drag.dragging, c.drags);
    EXPECT_EQ(plat::isWindowVisible(view()->drag.window->handle()), c.drags);
    if (c.drags) {
      // With the capture held, moves and the release still reach this window when the mouse leaves
      // it during the drag.
      EXPECT_EQ(plat::captureWindow(), native());
      plat::LayeredAttributes layered;
      ASSERT_TRUE(plat::layeredAttributes(view()->drag.window->handle(), layered));
      EXPECT_EQ(layered.alpha, ww::DragWindow::kWindowAlpha);
      EXPECT_EQ(layered.updates, 2u);
    }
    // A move without the button ends the drag.
    plat::sendMessage(native(), plat::WM_MOUSEMOVE, 0, plat::makeLParam(1, 1));
    EXPECT_FALSE(view()->drag.pressed);
    EXPECT_FALSE(plat::isWindowVisible(view()->drag.window->handle()));
    // The button comes up only after the drag has been ended, so this release has nothing to drop.
    plat::injectMouseButton(0, false);
    pump();
  }
  // One case did reach the dragging state, yet it was ended by a move without the button and not
  // by a release, so the list keeps its order.
  EXPECT_EQ(valuesOf(board.list), (std::vector<int>{1, 2, 3}));
}

// Each case drags the element holding 1. Dropped before the 3 it gives 2 1 3, after the 3 it gives
// 2 3 1, and on the middle of a container it is added at that container's end: 2 3 1 in its own, 9
// 1 in the spare one. The other targets refuse it and everything stays as it was.
TEST_F(TreeViewTest, ADropGoesBeforeOrAfterByQuarterOrIntoAMatchingContainer) {
  const struct {
    const char* what;
    // A function and not a point, because the target must be worked out from the rows as they are
    // after the case's own revert.
    std::function<plat::Point()> target;
    std::vector<int> list;
    std::vector<int> spare;
  } cases[] = {
      {"upper quarter of the third", [&] { return at(element("list", 2), 0.1f); }, {2, 1, 3}, {9}},
      {"lower quarter of the third", [&] { return at(element("list", 2), 0.9f); }, {2, 3, 1}, {9}},
      {"middle of its own container", [&] { return at(row("list"), 0.5f); }, {2, 3, 1}, {9}},
      {"middle of another container", [&] { return at(row("spare"), 0.5f); }, {2, 3}, {9, 1}},
      {"middle of a third element", [&] { return at(element("list", 2), 0.5f); }, {1, 2, 3}, {9}},
      {"itself", [&] { return at(element("list", 0), 0.9f); }, {1, 2, 3}, {9}},
      {"container of another type", [&] { return at(row("others"), 0.5f); }, {1, 2, 3}, {9}},
      {"fixed-size container", [&] { return at(row("fixed"), 0.5f); }, {1, 2, 3}, {9}},
      {"element of a fixed-size container", [&] { return at(element("fixed", 0), 0.1f); }, {1, 2, 3}, {9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The assignment changes only the object; the revert then reads it into the rows. Without this
    // pair each case would start from the result of the one before.
    board = Board();
    tree->revert();
    pump();
    dragRow(at(element("list", 0)), c.target());
    EXPECT_EQ(valuesOf(board.list), c.list);
    EXPECT_EQ(valuesOf(board.spare), c.spare);
    // Checked in every case, since no drop may change the container of the other type or the fixed
    // array, whether or not it is the target.
    EXPECT_EQ(board.others.size(), 1u);
    EXPECT_EQ(valuesOf({board.fixed[0], board.fixed[1]}), (std::vector<int>{4, 5}));
    EXPECT_FALSE(view()->drag.pressed);
    EXPECT_FALSE(plat::isWindowVisible(view()->drag.window->handle()));
  }
}

TEST_F(TreeViewTest, AnElementNeverLandsInsideItselfAndFixedSizeContainersOnlyReorder) {
  // Into a row of its own: the dragged element is open, its field under it.
  tree->expandRow(element("list", 0), true);
  // The update and the pump lay out the newly opened field row, whose position the next line aims
  // at.
  tree->update();
  pump();
  dragRow(at(element("list", 0)), at(element("list", 0)->childAt(0), 0.9f));
  EXPECT_EQ(valuesOf(board.list), (std::vector<int>{1, 2, 3}));

  // A fixed-size container's own elements change places; none leaves it.
  dragRow(at(element("fixed", 0)), at(element("fixed", 1), 0.9f));
  // The 4 was dropped on the lower part of the 5 and so went after it: 4 5 becomes 5 4.
  EXPECT_EQ(valuesOf({board.fixed[0], board.fixed[1]}), (std::vector<int>{5, 4}));
  // The first element is now the 5. The drop on the spare list is refused, so both containers are
  // compared with their content from before it.
  dragRow(at(element("fixed", 0)), at(row("spare"), 0.5f));
  EXPECT_EQ(valuesOf({board.fixed[0], board.fixed[1]}), (std::vector<int>{5, 4}));
  EXPECT_EQ(valuesOf(board.spare), (std::vector<int>{9}));

  // The same rule for a read-only container, checked on the rows.
  PropertyRow* list = row("list");
  PropertyRow* spare = row("spare");
  PropertyRow* first = list->childAt(0);
  PropertyRow* spareElement = spare->childAt(0);
  // Set directly on the row, so it concerns only these checks of canBeDroppedOn(), which make no
  // drop and leave the rows in place.
  spare->readOnly = true;
  // The second argument is the row to drop before; null means the container as a whole. With the
  // spare list read-only nothing may enter it from outside and its element may not leave, but a
  // move within it is still allowed.
  EXPECT_FALSE(first->canBeDroppedOn(spare, nullptr, tree.get()));
  EXPECT_FALSE(spareElement->canBeDroppedOn(list, nullptr, tree.get()));
  EXPECT_TRUE(spareElement->canBeDroppedOn(spare, nullptr, tree.get()));
  EXPECT_TRUE(first->canBeDroppedOn(list, list->childAt(2), tree.get()));
  EXPECT_FALSE(first->canBeDroppedOn(list, spareElement, tree.get())) << "before a row of another container";
  EXPECT_FALSE(first->canBeDroppedOn(row("number"), nullptr, tree.get())) << "not a container";
}

TEST_F(TreeViewTest, ADropIsOneUndoRecordOfTheWholeTree) {
  tree->setUndoEnabled(true, false);
  // Taken after undo was switched on, so the difference checked below is due to the drop alone.
  const std::size_t before = tree->model()->undoStack().size();
  dragRow(at(element("list", 2)), at(element("list", 0), 0.1f));
  // The 3 is dropped on the upper part of the 1 and goes before it: 1 2 3 becomes 3 1 2.
  EXPECT_EQ(valuesOf(board.list), (std::vector<int>{3, 1, 2}));
  ASSERT_EQ(tree->model()->undoStack().size(), before + 1);
  const ww::PropertyTreeOperator& record = tree->model()->undoStack().back();
  EXPECT_TRUE(record.path.empty()) << "the root's copy";
  EXPECT_EQ(record.row->childNamed("list")->children.size(), 3u);
  // The moved element is the selection, found again after the rows were read back.
  EXPECT_EQ(tree->selectedRow(), element("list", 0));
}

// The rows under a held button can go while it is held: by a detach, or by a change of
// the model that no revert follows. The press ends with them, whether the view drags the
// row or the tree took the press; the next moves and the release touch none of the old
// rows.
TEST_F(TreeViewTest, APressEndsWhenItsRowsGo) {
  const struct {
    const char* what;
    std::function<void()> removeRows;
    // The size of the object's list afterwards. A detach leaves all three elements in the board,
    // while the removal is written through to it and leaves none.
    std::size_t listAfter;
  } cases[] = {
      {"detach", [&] { tree->detach(); }, 3},
      {"remove all, no revert",
       [&] {
         // With this off the model change is not followed by a revert, so the removal itself has
         // to end the press.
         tree->autoRevert = false;
         static_cast<ww::PropertyRowContainer*>(row("list"))->onMenuRemoveAll(tree->model());
       },
       0},
  };
  for (const auto& c : cases) {
    for (const bool treeTakesPress : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (treeTakesPress ? ", press taken by the tree" : ", drag"));
      board = Board();
      // Undoes what the case before may have left: the revert switched off, or the tree detached,
      // which is why the board is also attached and its list opened again.
      tree->autoRevert = true;
      tree->takesPress = treeTakesPress;
      tree->pressReached.clear();
      tree->attach(refl::Serializer(board));
      tree->expandRow(row("list"), true);
      tree->update();
      pump();
      plat::resetInputState();
      const plat::Point start = at(element("list", 0));
      plat::injectMouseMove(start);
      plat::injectMouseButton(0, true);
      pump();
      // Makes sure that the press was taken in the intended way first; otherwise the checks after
      // the removal would pass without showing anything.
      ASSERT_TRUE(treeTakesPress ? view()->pressedRow != nullptr : view()->drag.pressed);
      c.removeRows();
      // Looked at before any further message is pumped, so the press must end during the removal
      // and not at the next mouse move.
      EXPECT_FALSE(view()->drag.pressed);
      EXPECT_EQ(view()->pressedRow, nullptr);
      // Nine pixels is beyond the drag distance, so a press that was still remembered would start
      // a drag here or hand the move to the tree. The second move and the release try the same
      // with a changed position.
      plat::injectMouseMove(shifted(start, 0, 9));
      pump();
      plat::injectMouseMove(shifted(start, 0, 40));
      pump();
      plat::injectMouseButton(0, false);
      pump();
      EXPECT_FALSE(view()->drag.dragging);
      // The list was emptied before the press, so even one move or release handed to the tree
      // would have left a name in it.
      EXPECT_TRUE(tree->pressReached.empty());
      EXPECT_EQ(board.list.size(), c.listAfter);
    }
  }
  tree->takesPress = false;
}

// The same tree with a list of 40 elements, so that its content is taller than the view and there
// is something to scroll.
class TreeScrollTest : public TreeViewTest {
 protected:
  void SetUp() override {
    // Must come before the base SetUp(), which attaches the board and lays out the rows from what
    // the list holds then.
    board.list.resize(40);
    TreeViewTest::SetUp();
    // Wheel messages go to the window with the focus, so without this the turns would not reach
    // the tree.
    plat::setFocus(native());
    pump();
  }
  // The offset at which the end of the content meets the bottom of the view: 900 pixels of content
  // in a view of 380 give 520.
  int maxOffset() const { return view()->contentSize.y - view()->area.height(); }
  int offset() const { return view()->scrollOffset.y; }
};

TEST_F(TreeScrollTest, TheWheelScrollsByItsDeltaWithinTheContent) {
  // The steps below go down to 240 and expect no clamping there, so the content has to reach
  // further than that.
  ASSERT_GT(maxOffset(), 240);
  // Each step starts where the last one ended, and the offset falls by the delta: from 0, -120
  // gives 120 and again -120 gives 240. The last turn up finds the offset at 0 and leaves it
  // there.
  const struct {
    int delta;
    int expected;
  } steps[] = {{-120, 120}, {-120, 240}, {120, 120}, {120, 0}, {120, 0}};
  for (const auto& s : steps) {
    plat::injectMouseWheel(s.delta);
    pump();
    EXPECT_EQ(offset(), s.expected) << s.delta;
  }
  // Together these ask for 2400 pixels down, and the offset is expected to stop at the end of the
  // content. They are queued and handled by one pump.
  for (int i = 0; i < 20; ++i) plat::injectMouseWheel(-120);
  pump();
  EXPECT_EQ(offset(), maxOffset());
  plat::ScrollInfo bar;
  bar.mask = plat::SIF_ALL;
  ASSERT_TRUE(plat::getScrollInfo(native(), plat::SB_VERT, bar));
  // The bar's range is the whole content and its page is the visible height, so the thumb shows
  // how much of the content is in view.
  EXPECT_EQ(bar.max, view()->contentSize.y);
  EXPECT_EQ(int(bar.page), view()->area.height());
}

TEST_F(TreeScrollTest, ScrollBarCodesMoveByLineAndPageAndToTheEnds) {
  int lineStep = 0;
  {
    // The expected line step is the height of the default font plus 2, measured here so that the
    // cases do not depend on the font of the machine.
    const plat::HDC dc = plat::getDC(native());
    const plat::HGDIOBJ font = plat::selectObject(dc, Win32::defaultFont());
    plat::TextMetric metric;
    ASSERT_TRUE(plat::getTextMetrics(dc, &metric));
    lineStep = metric.tmHeight + 2;
    // The former font is put back before the context is released, because the default font must
    // not stay selected in it.
    plat::selectObject(dc, font);
    plat::releaseDC(native(), dc);
  }
  const int page = view()->area.height();
  // The codes run one after another on the same view, so each expected offset follows from the one
  // before. A page down from one line step and a page up return to that line step. Only the thumb
  // code uses its position: it jumps to 77, and the end of the scrolling then leaves the offset at
  // 77. At both ends a further line changes nothing.
  const struct {
    int code;
    int position;
    int expected;
  } cases[] = {
      {plat::SB_LINEDOWN, 0, lineStep},
      {plat::SB_LINEDOWN, 0, 2 * lineStep},
      {plat::SB_LINEUP, 0, lineStep},
      {plat::SB_PAGEDOWN, 0, lineStep + page},
      {plat::SB_PAGEUP, 0, lineStep},
      {plat::SB_THUMBTRACK, 77, 77},
      {plat::SB_ENDSCROLL, 0, 77},
      {plat::SB_BOTTOM, 0, maxOffset()},
      {plat::SB_LINEDOWN, 0, maxOffset()},
      {plat::SB_TOP, 0, 0},
      {plat::SB_LINEUP, 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(plat::injectScroll(native(), plat::SB_VERT, c.code, c.position));
    pump();
    EXPECT_EQ(offset(), c.expected) << "code " << c.code;
  }
}

TEST_F(TreeViewTest, APaintAskedForInsideAHandlerHappensRightAfterIt) {
  auto blits = [&] {
    int n = 0;
    // A paint of the window ends in one BitBlt, so counting these calls counts the paints.
    for (const plat::DrawCall& call : plat::windowDrawCalls(native())) n += call.op == plat::DrawOp::BitBlt;
    return n;
  };
  plat::setFocus(native());
  // Lets whatever the focus change causes finish before the blits are counted.
  pump();
  const int before = blits();
  bool pendingInside = false;
  int blitsInside = -1;
  tree->probe = [&] {
    tree->update();  // asks for an immediate paint
    pendingInside = view()->paintPending;
    blitsInside = blits();
  };
  // Sent and not posted, and nothing is pumped afterwards. The paint counted below must therefore
  // have been made before the send returned, not by a later message from the queue.
  plat::sendMessage(native(), plat::WM_KEYDOWN, 'Q', 1);
  // The probe refers to local variables of this test and must not outlive them.
  tree->probe = nullptr;
  EXPECT_TRUE(pendingInside);
  EXPECT_EQ(blitsInside, before) << "nothing painted inside the handler";
  EXPECT_FALSE(view()->paintPending);
  EXPECT_EQ(blits(), before + 1) << "painted once right after it";
  // No invalid region is left over, so the same change would not be painted a second time by the
  // next pump.
  EXPECT_FALSE(plat::needsPaint(native()));
}

TEST_F(TreeViewTest, TheFilterCaptionEndsSixPixelsLeftOfTheFilterField) {
  auto captions = [&] {
    // The contents are painted into a memory context and the recorded text calls searched, which
    // needs no paint message. The calls are copied out before the context is deleted.
    const plat::HDC dc = plat::createCompatibleDC(0);
    view()->paintContents(dc);
    std::vector<plat::DrawCall> found;
    for (const plat::DrawCall& call : *plat::drawCalls(dc))
      if (call.op == plat::DrawOp::Text && call.text == u"Filter:") found.push_back(call);
    plat::deleteDC(dc);
    return found;
  };
  EXPECT_TRUE(captions().empty());
  const int areaTop = view()->area.minY;

  tree->setFilterMode(true);
  pump();
  ww::Entry* entry = tree->filterEntry();
  EXPECT_TRUE(entry->isVisible());
  EXPECT_EQ(entry->position().minX, 60);
  EXPECT_EQ(entry->position().minY, 2);
  // The rows move down to make room: a field 20 pixels high pushes the area down by 24.
  EXPECT_EQ(view()->area.minY, areaTop + entry->_minimalSize().y + 4);
  const auto shown = captions();
  ASSERT_EQ(shown.size(), 1u);
  plat::Point size;
  {
    const plat::HDC dc = plat::createCompatibleDC(0);
    plat::selectObject(dc, Win32::defaultFont());
    plat::getTextExtentPoint32(dc, u"Filter:", &size);
    plat::deleteDC(dc);
  }
  // The caption is aligned by its right edge. With the field at 60 it ends at 54, so a text 30
  // pixels wide would start at 24.
  EXPECT_EQ(int(shown[0].x) + size.x, entry->position().minX - 6);
  EXPECT_EQ(int(shown[0].y), 6);

  tree->setFilterMode(false);
  EXPECT_FALSE(entry->isVisible());
  EXPECT_EQ(view()->area.minY, areaTop);
  EXPECT_TRUE(captions().empty());
}

TEST_F(TreeViewTest, TypingOpensTheFilterAndEscapeClosesIt) {
  plat::setFocus(native());
  pump();
  plat::sendMessage(native(), plat::WM_CHAR, 'n', 1);
  EXPECT_TRUE(tree->filterMode);
  // Until this pump the first character is still in the queue; the filter is open but its field
  // does not hold the text yet.
  pump();  // the character was posted to the field
  EXPECT_EQ(tree->filterEntry()->textW(), u"n");
  plat::setFocus(native());
  plat::sendMessage(native(), plat::WM_KEYDOWN, plat::VK_ESCAPE, 1);
  EXPECT_FALSE(tree->filterMode);
  // Ctrl is injected as keyboard input and not only named in a message, since the handler of the F
  // key asks for the key state.
  plat::injectKey(plat::VK_CONTROL, 0x1D, false, true);
  pump();  // Ctrl's own message taken: the key state is that of the messages handled
  plat::sendMessage(native(), plat::WM_KEYDOWN, 'F', 1);
  plat::injectKey(plat::VK_CONTROL, 0x1D, false, false);
  EXPECT_TRUE(tree->filterMode);
  pump();
  // The n is the text from before: closing the filter with Escape kept it, and opening it again
  // neither cleared it nor added an f.
  EXPECT_EQ(tree->filterEntry()->textW(), u"n") << "Ctrl+F types nothing";
}

TEST_F(TreeViewTest, ADoubleClickOpensAValueEditorOrExpandsACollapsedRow) {
  auto doubleClick = [&](plat::Point p) {
    // at() gives screen points, while a double-click message carries client coordinates.
    plat::screenToClient(native(), p);
    plat::sendMessage(native(), plat::WM_LBUTTONDBLCLK, plat::MK_LBUTTON, plat::makeLParam(p.x, p.y));
    pump();
  };
  PropertyRow* number = row("number");
  // Five pixels inside the value field, so the click is on the value and not on the label.
  doubleClick(at(number, 0.5f, number->widgetX + 5));
  ASSERT_NE(tree->widget(), nullptr);
  EXPECT_EQ(tree->widget()->row, number);
  ww::Widget* editor = tree->widget()->actualWidget();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());

  PropertyRow* list = row("list");
  // SetUp() opened this row, so it is closed first to give the double click something to expand.
  tree->expandRow(list, false);
  tree->update();
  pump();
  doubleClick(at(list, 0.5f, list->textX + 2));
  EXPECT_TRUE(row("list")->expanded);
}

// ---- The widget's protocol ---------------------------------------------------------------------

struct PairAB {
  int a = 1;
  int b = 2;
  void serialize(refl::Archive& ar) {
    ar(a, "a", "A");
    ar(b, "b", "B");
  }
};

// Shares only the field a with PairAB, and with another value, 3 against 1.
struct Single {
  int a = 3;
  void serialize(refl::Archive& ar) { ar(a, "a", "A"); }
};

// The labels carry the behaviour under test: an empty one hides the row, "!" makes it read-only,
// and "!!" makes it read-only but lets an editor open when forced.
struct Labels {
  int shown = 1;
  int unnamed = 2;
  std::vector<int> items{1, 2};
  int locked = 3;
  int openable = 4;
  void serialize(refl::Archive& ar) {
    ar(shown, "shown", "Shown");
    ar(unnamed, "unnamed", "");
    ar(items, "items", "Items");
    ar(locked, "locked", "!Locked");
    ar(openable, "openable", "!!Openable");
  }
};

TEST_F(TreeViewTest, ANewTreeUpdatesAtOnceHidesUnnamedRowsAndExpandsNothing) {
  refl::SharedPtr<ww::PropertyTree> fresh = new ww::PropertyTree;
  EXPECT_TRUE(fresh->immediateUpdate);
  EXPECT_TRUE(fresh->hideUnnamedRows);
  EXPECT_FALSE(fresh->compact);
  EXPECT_FALSE(fresh->fullRowMode);
  EXPECT_EQ(fresh->valueColumnWidth, 0.5f);
  EXPECT_EQ(fresh->indentWidth, 21);
  EXPECT_EQ(fresh->expandLevels, 0);
  EXPECT_FALSE(fresh->undoEnabled);
  EXPECT_FALSE(fresh->model()->undoEnabled());
  EXPECT_EQ(fresh->minimalSize(), ww::Vect2(0, 0));
  EXPECT_FALSE(fresh->filterEntry()->isVisible());

  Labels labels;
  fresh->attach(refl::Serializer(labels));
  PropertyRow* root = fresh->model()->root();
  // Brings the labels up to date first, since whether a row is shown depends on its label.
  root->refreshLabels();
  EXPECT_TRUE(root->childNamed("shown")->isShown(fresh.get()));
  EXPECT_FALSE(root->childNamed("unnamed")->isShown(fresh.get()));
  PropertyRow* items = root->childNamed("items");
  EXPECT_FALSE(items->expanded);
  ASSERT_EQ(items->children.size(), 2u);
  EXPECT_TRUE(items->childAt(0)->isShown(fresh.get())) << "an element's label is \"<\"";
}

TEST_F(TreeViewTest, SeveralObjectsShowTheirCommonRowsAndApplyWritesAllOfThem) {
  PairAB first;
  Single other;
  // Only rows present in all objects are kept. Both have a, but 1 against 3, so its row is marked
  // as differing.
  tree->attach(std::vector<refl::Serializer>{refl::Serializer(first), refl::Serializer(other)});
  PropertyRow* root = tree->model()->root();
  EXPECT_EQ(proptree_test::namesOf(*root), (std::vector<std::string>{"a"})) << "b is missing in one";
  EXPECT_TRUE(root->childNamed("a")->valuesDiffer);

  PairAB second;
  second.b = 5;
  tree->attach(std::vector<refl::Serializer>{refl::Serializer(first), refl::Serializer(second)});
  root = tree->model()->root();
  EXPECT_EQ(proptree_test::namesOf(*root), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(root->childNamed("a")->valuesDiffer);
  EXPECT_TRUE(root->childNamed("b")->valuesDiffer);
  // The value is set on the row behind the model's back, so nothing reaches the objects until
  // apply() writes it.
  dynamic_cast<IntRow*>(root->childNamed("a"))->value = 7;
  tree->apply();
  EXPECT_EQ(first.a, 7);
  EXPECT_EQ(second.a, 7);
  // The row of b is marked as differing, 2 against 5, and apply() passes it over; writing it would
  // give both objects the same value.
  EXPECT_EQ(first.b, 2) << "a field the objects disagree on keeps each one's value";
  EXPECT_EQ(second.b, 5);
}

TEST_F(TreeViewTest, WithNothingAttachedRevertLeavesTheRootAndApplyChangesNothing) {
  tree->detach();
  EXPECT_TRUE(tree->attached().empty());
  EXPECT_TRUE(tree->model()->root()->children.empty());
  // A row added by hand gives apply() something it could write and revert() something to remove,
  // although no object is attached.
  proptree_test::add<IntRow>(tree->model()->root(), "n", "N", 1);
  tree->apply();
  tree->revert();
  EXPECT_TRUE(tree->model()->root()->children.empty());
  EXPECT_EQ(valuesOf(board.list), (std::vector<int>{1, 2, 3}));
}

TEST_F(TreeViewTest, AChangeIsSignalledOnceAndReachesTheObjectAtOnceOnlyInImmediateMode) {
  for (bool immediate : {true, false}) {
    SCOPED_TRACE(immediate);
    board = Board();
    tree->immediateUpdate = immediate;
    tree->revert();
    ChangeCounter changes;
    tree->signalChanged.connect(&changes, &ChangeCounter::count);
    // Fetched after the revert, which reads the rows back from the object.
    auto* number = dynamic_cast<IntRow*>(row("number"));
    ASSERT_NE(number, nullptr);
    // The sequence for changing a row: announce it, set the value, then report it. The signal and,
    // in immediate mode, the write to the object come from the last call.
    tree->model()->beforeRowChange(number);
    number->value = 42;
    tree->model()->afterRowChange(number);
    EXPECT_EQ(changes.n, 1);
    EXPECT_EQ(board.number, immediate ? 42 : 5);
    EXPECT_EQ(dynamic_cast<IntRow*>(row("number"))->value, 42) << "the rows hold it in both modes";
    tree->apply();
    EXPECT_EQ(board.number, 42);
    // The counter lives for one pass of the loop and the tree for longer, so the connection has to
    // go first.
    tree->signalChanged.disconnect(&changes);
  }
}

TEST_F(TreeViewTest, ReadOnlyRowsOpenAnEditorOnlyWhenForcedAndActivatable) {
  Labels labels;
  tree->attach(refl::Serializer(labels));
  tree->update();
  pump();
  const struct {
    const char* name;
    bool force;
    bool opens;
  } cases[] = {
      {"shown", false, true},    {"locked", false, false},  {"locked", true, false},
      {"openable", false, false}, {"openable", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.force ? " forced" : ""));
    // Closes the editor left by the case before, so that widget() tells about this case alone.
    tree->setWidget(nullptr);
    EXPECT_EQ(tree->spawnWidget(row(c.name), c.force), c.opens);
    EXPECT_EQ(tree->widget() != nullptr, c.opens);
  }
  // The last case left this editor open. Asking for the same row again reports false and keeps the
  // editor.
  EXPECT_FALSE(tree->spawnWidget(row("openable"), true)) << "its editor is already open";
  EXPECT_NE(tree->widget(), nullptr);
}

TEST_F(TreeViewTest, AReplacedEditorLivesUntilItsMessageWasHandled) {
  ChangeCounter destroyed;
  // Opens an editor and counts the end of its field. The returned pointer owns nothing and is good
  // only until the editor is freed.
  auto openOn = [&](const char* name) {
    EXPECT_TRUE(tree->spawnWidget(row(name), false));
    ww::Widget* field = tree->widget()->actualWidget();
    field->signalDestroyed.connect(&destroyed, &ChangeCounter::count);
    return field;
  };
  openOn("number");
  PropertyRow* first = element("list", 0)->childAt(0);
  tree->expandRow(element("list", 0), true);
  tree->update();
  pump();
  EXPECT_TRUE(tree->spawnWidget(first, false));
  EXPECT_EQ(destroyed.n, 0) << "replaced, still alive";
  pump();
  EXPECT_EQ(destroyed.n, 1) << "freed once the message queue was read";

  // Committed from the field's own key: the editor goes while its field handles Enter.
  tree->setWidget(nullptr);
  pump();
  destroyed.n = 0;
  ww::Widget* field = openOn("number");
  static_cast<ww::Entry*>(field)->setText("77");
  // The injected character goes to the window with the focus, which must be the field's own
  // window.
  plat::setFocus(field->_window()->handle());
  // Enter commits the text, the change reaches the tree, and the tree drops the editor while the
  // field is still in its key handler. Freeing it at that moment would leave the handler running
  // in a dead object, so it is freed later, and once.
  plat::injectChar(u'\r');
  pump();
  EXPECT_EQ(board.number, 77);
  EXPECT_EQ(tree->widget(), nullptr);
  EXPECT_EQ(destroyed.n, 1);
}

TEST_F(TreeViewTest, TheViewStateIsSavedAndReadBack) {
  // Thirty elements make the content tall enough to be scrolled by 84 pixels.
  board.list.resize(30);
  tree->revert();
  tree->update();
  pump();
  view()->scrollOffset.y = 84;
  PropertyRow* focus = element("list", 6);
  tree->onRowSelected(focus, false, true);
  const ww::TreePath focusedPath = tree->model()->focusedPath();
  // Read after the row was selected, so that the comparison uses the offset that is really saved.
  const ww::Vect2 offset = view()->scrollOffset;
  // The focus is part of the saved state, so the tree must have it when it is written.
  tree->setFocus();

  refl::TextOArchive out(80, 0);
  out.setFilter(2);
  out(*tree, "tree", "");
  const std::string text = out.str();

  refl::SharedPtr<ww::PropertyTree> copy = new ww::PropertyTree;
  copy->setRequestSize(300, 400);
  window->add(copy.get());
  window->showAll();
  copy->attach(refl::Serializer(board));
  // The copy has its rows before the state is read, because the state names rows by their paths.
  pump();
  // Connected after the attach, so that only the selection made by reading the state is counted.
  ChangeCounter selected;
  copy->signalSelected.connect(&selected, &ChangeCounter::count);
  refl::TextIArchive in;
  in.setFilter(2);
  ASSERT_TRUE(in.open(text.size(), text.c_str(), false));
  in(*copy, "tree", "");
  pump();
  EXPECT_EQ(copy->model()->focusedPath(), focusedPath) << text;
  EXPECT_EQ(copy->model()->selection(), std::vector<ww::TreePath>{focusedPath});
  EXPECT_TRUE(copy->model()->root()->childNamed("list")->expanded);
  // Requires the row to be expanded: SetUp() opened it in the first tree, and the copy, whose rows
  // start closed, has it from the saved state.
  EXPECT_FALSE(copy->model()->root()->childNamed("spare")->expanded == false);
  EXPECT_EQ(copy->impl()->scrollOffset, offset);
  EXPECT_TRUE(copy->hasFocusOrInplaceInFocus()) << "\"focused\" was written as true";
  EXPECT_EQ(selected.n, 1);
}

}  // namespace
