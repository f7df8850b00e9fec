/*
 * Exercises ListBox through its public surface: lists are built from key text, then driven by
 * synthetic mouse events or direct calls, and their layout, selection and drawn skins are checked.
 * Each list is loaded into the fixture's window at a fixed place and size, so the click
 * coordinates and expected pixel values all depend on that geometry. The first test runs a table
 * of cases that share one window, each on a fresh list that is removed afterwards. The other two
 * tests cover key loading and rows that are themselves loaded from panel text.
 */
#include "interface/controls/list_box.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interface/controls/tests/controls_fixture.h"
#include "interface/core/control_load.h"

namespace {

using ui_test::ControlsTest;

// Answers from a flag and remembers the rows it was asked about.
class Gate final : public ListBox::SelectionListener {
 public:
  // Every query is recorded, even when refused, so a test can tell a refusal from never being
  // asked.
  bool allow(ListBox*, Control* row) override {
    asked.push_back(row);
    return answer;
  }
  // Refuses until a test sets it to true.
  bool answer = false;
  std::vector<Control*> asked;
};

class ListBoxTest : public ControlsTest {
 protected:
  // A list at (10, 10) in the window, 200 x 100, with the extra keys, laid out.
  ListBox* loadList(const std::string& keys) {
    // The closing brace is appended directly, so non-empty keys must end with a newline or the
    // brace would join the last value.
    const std::string text = "listbox=list,10,10 {\nsize=200,100\n" + keys + "}\n";
    Control* c = CreateControl("listbox");
    window->appendChild(c);
    c->loadFromText(text.data(), int(text.size()), 0, {0, 0}, true);
    return dynamic_cast<ListBox*>(c);
  }
  static std::vector<ListBox::Item*> rows(const Control* rowsParent) {
    std::vector<ListBox::Item*> out;
    // A child that is not a ListBox::Item is kept as a null entry, so the indexes still match
    // child order.
    for (Control* c = rowsParent->firstChild(); c; c = c->nextSibling()) out.push_back(dynamic_cast<ListBox::Item*>(c));
    return out;
  }
  // Takes window coordinates. With the list at y 10 and unscrolled rows of 25, row n starts at 10
  // + 25n, so y 45 falls in row 1, which spans 35 to 60.
  void click(short x, short y) {
    mouse(MouseEventType::mouseMove, x, y);
    mouse(MouseEventType::lbDown, x, y);
    mouse(MouseEventType::lbUp, x, y);
  }
  // A node row of 150 x 25 with an expander, child rows with the given ids, collapsed.
  ListBox::NodeItem* addNode(ListBox* list, Control* into, std::vector<int> childIds) {
    auto* node = new ListBox::NodeItem;
    node->designSize = node->size = {150, 25};
    // A deliberately wrong x, so that a caller can check that addItem puts it back to 0.
    node->designPos.x = 7;
    auto* expander = new CheckButton;
    expander->designSize = expander->size = {20, 20};
    node->appendChild(expander);
    // Only rows added to the list itself go through addItem, which numbers them. A nested node is
    // merely appended, so its id is left for the caller to set.
    if (into == list->container)
      list->addItem(node, false);
    else
      into->appendChild(node);
    // Must come after the expander is appended and before the child rows: without an expander no
    // subContainer is made, and the loop below needs one.
    node->setCheckBoxExpand(true, false);
    for (int id : childIds) {
      auto* row = new ListBox::TextItem(*list);
      row->text->setText(u"child", false);
      row->id = id;
      node->subContainer->appendChild(row);
    }
    return node;
  }
};

// Each case pairs list keys with a check on the loaded list. A failed ASSERT inside a check only
// leaves that lambda, so the loop still removes the list and goes on to the next case.
TEST_F(ListBoxTest, ListsAsOneTable) {
  defineSkins({"bg", "normal", "over", "sel"});
  struct Case {
    const char* name;
    std::string keys;
    std::function<void(ListBox*)> check;
  };
  const Case cases[] = {
      {"no selected skin, no selection by click",
       "textItems=`a\nb\nc`\nitemRRect_normal=normal\n",
       [&](ListBox* list) {
         const auto r = rows(list->container);
         ASSERT_EQ(r.size(), 3u);
         click(50, 45);  // row 1
         // Loading had already selected row 0, and the click on row 1 leaves that unchanged while
         // the selected skin has no name.
         EXPECT_EQ(list->selected.get(), r[0]);
         list->itemSkins[2].name = "sel";
         click(50, 45);
         EXPECT_EQ(list->selected.get(), r[1]);
         // A double click clicks the default button of the list's window.
         auto* ok = new Button;
         ok->flags |= Button::defaultButton;
         window->appendChild(ok);
         int clicked = 0;
         ok->listeners[int(MouseEventType::lbClick)] =
             new ui_test::FunctionListener([&](MouseEventType, Control*) { ++clicked; });
         mouse(MouseEventType::lbDblClick, 50, 20);
         EXPECT_EQ(clicked, 1);
         // The listener refers to the local counter, so the button has to leave the window before
         // this lambda returns.
         window->removeChild(ok);
       }},
      {"text rows from lines",
       "textItems=`a\n\nb`\n",
       [&](ListBox* list) {
         const auto r = rows(list->container);
         // The empty line between a and b makes no row, and ids stay consecutive.
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(r[0]->id, 0);
         EXPECT_EQ(r[1]->id, 1);
         EXPECT_TRUE(static_cast<ListBox::TextItem*>(r[1])->text->text.view() == u"b");
         EXPECT_EQ(list->selected.get(), r[0]);
         EXPECT_EQ(r[1]->pos.y, 25);
         EXPECT_EQ(r[1]->size.x, 175);  // less the bar
         EXPECT_EQ(list->findItem(1), r[1]);
         EXPECT_EQ(list->findItem(2), nullptr);
         EXPECT_EQ(list->addTextItem(u"c")->id, 2);
       }},
      {"odd rows without their normal skin",
       "textItems=`0\n1\n2\n3`\nhideOddItemsRN=1\nitemRRect_background=bg\nitemRRect_normal=normal\n"
       "itemRRect_mouseover=over\nitemRRect_selected=sel\n",
       [&](ListBox* list) {
         const auto r = rows(list->container);
         const auto drawAll = [&] {
           std::string all;
           for (ListBox::Item* row : r) all += skinsDrawn([&] { row->renderSelf({0, 0}); }) + "|";
           return all;
         };
         // Loading selects row 0, which would otherwise draw its selected skin here.
         list->selected = nullptr;
         EXPECT_EQ(drawAll(), "bg normal|bg|bg normal|bg|");
         list->selected = r[1];
         ui().hover = r[3];
         // Only the normal skin is withheld from odd rows: row 1 still shows sel when selected and
         // row 3 still shows over when hovered.
         EXPECT_EQ(drawAll(), "bg normal|bg sel|bg normal|bg over|");
         r[2]->flags |= Control::disabled;  // no disabled skin is ever named
         EXPECT_EQ(skinsDrawn([&] { r[2]->renderSelf({0, 0}); }), "bg");
         // Drawn over the children instead.
         list->flags |= ListBox::renderItemsRRectsOver;
         EXPECT_EQ(skinsDrawn([&] { r[0]->renderSelf({0, 0}); }), "");
         EXPECT_EQ(skinsDrawn([&] { r[0]->renderOverlay({0, 0}); }), "bg normal");
       }},
      {"a refused selection still scrolls",
       "textItems=`0\n1\n2\n3\n4\n5\n6\n7\n8\n9`\n",
       [&](ListBox* list) {
         const auto r = rows(list->container);
         SharedRef<Gate> gate(new Gate);
         list->selectionListener = gate.get();
         list->select(r[8]);
         EXPECT_EQ(list->selected.get(), r[0]);
         EXPECT_EQ(gate->asked, std::vector<Control*>{r[8]});
         EXPECT_FLOAT_EQ(list->bar->position, 125);  // row 8 ends at 225, the page is 100
         EXPECT_EQ(list->container->pos.y, -125);
         gate->answer = true;
         list->select(r[2]);
         EXPECT_EQ(list->selected.get(), r[2]);
         // Row 2 spans 50 to 75, above the view that now starts at 125, so the list scrolls back
         // just far enough to put the row's top at the page's top.
         EXPECT_FLOAT_EQ(list->bar->position, 50);
       }},
      {"autoHideScroll",
       "textItems=`0\n1\n2`\nautoHideScroll=1\n",
       [&](ListBox* list) {
         // Three rows of 25 take 75 of the 100 available, so the bar hides and rows use the full
         // width. The two rows added below make 125, which brings the bar back and costs the rows
         // 25 in width.
         EXPECT_TRUE(list->bar->flags & Control::hidden);
         for (ListBox::Item* row : rows(list->container)) {
           EXPECT_EQ(row->size.x, 200);
           EXPECT_EQ(static_cast<ListBox::TextItem*>(row)->text->size.x, 200);
         }
         list->addTextItem(u"3");
         list->addTextItem(u"4");
         list->arrangeItems(true);
         EXPECT_FALSE(list->bar->flags & Control::hidden);
         for (ListBox::Item* row : rows(list->container)) EXPECT_EQ(row->size.x, 175);
       }},
      {"rows of their own height with spacing",
       "textItems=`0\n1\n2`\nitemHeight=-10\n",
       [&](ListBox* list) {
         const auto r = rows(list->container);
         const Text* text = static_cast<ListBox::TextItem*>(r[0])->text;
         EXPECT_GT(text->size.y, 0);
         // A negative itemHeight means the text's own height plus that many pixels, here 10, split
         // evenly so the text starts at 5.
         EXPECT_EQ(r[0]->size.y, text->size.y + 10);
         EXPECT_EQ(text->pos.y, 5);
         EXPECT_EQ(r[1]->pos.y, r[0]->size.y);
         r[1]->flags |= Control::hidden;
         list->arrangeItems(true);
         // Arranging collapses a hidden row to zero height, so row 2 moves up to where row 1
         // began.
         EXPECT_EQ(r[1]->size.y, 0);
         EXPECT_EQ(r[2]->pos.y, r[0]->size.y);
       }},
      {"nodes expanded and collapsed",
       "itemHeight=0\n",
       [&](ListBox* list) {
         ListBox::NodeItem* node = addNode(list, list->container, {10, 11});
         EXPECT_EQ(node->designPos.x, 0);  // reset
         ListBox::TextItem* after = list->addTextItem(u"after");
         list->arrangeItems(true);
         EXPECT_EQ(node->size.y, 25);
         EXPECT_EQ(after->pos.y, 25);
         // The node's top left corner is at (10, 10) in the window and the expander is 20 x 20, so
         // this point hits it. The later click at x 100 is still in the 25 high header but clear
         // of the expander.
         click(15, 15);  // the expander
         EXPECT_FALSE(node->subContainer->flags & Control::hidden);
         const Control* last = node->subContainer->lastChild();
         EXPECT_GT(last->pos.y, 0);
         // An expanded node is its own 25 plus the bottom edge of its last child row, and the row
         // after it moves down by the same amount.
         EXPECT_EQ(node->size.y, 25 + last->pos.y + last->size.y);
         EXPECT_EQ(after->pos.y, node->size.y);
         click(15, 15);
         EXPECT_EQ(node->size.y, 25);
         EXPECT_EQ(after->pos.y, 25);
         // A node selects itself without a selected skin.
         click(100, 20);
         EXPECT_EQ(list->selected.get(), node);
         // Without an expander nothing happens.
         ListBox::NodeItem bare;
         bare.setCheckBoxExpand(true, true);
         EXPECT_EQ(bare.subContainer, nullptr);
       }},
      {"findItem inside nested nodes",
       "",
       [&](ListBox* list) {
         list->addTextItem(u"first");
         ListBox::NodeItem* outer = addNode(list, list->container, {5});
         ListBox::NodeItem* inner = addNode(list, outer->subContainer, {42});
         // Set by hand because nested rows get no number from the list. That is also why outer is
         // 1 and the last row is 2, despite the rows nested between them.
         inner->id = 6;
         list->addTextItem(u"last");
         EXPECT_EQ(outer->id, 1);
         EXPECT_EQ(list->findItem(6), inner);
         EXPECT_EQ(list->findItem(42), inner->subContainer->firstChild());
         EXPECT_EQ(list->findItem(2), list->container->lastChild());
         EXPECT_EQ(list->findItem(43), nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListBox* list = loadList(c.keys);
    ASSERT_NE(list, nullptr);
    c.check(list);
    // The odd rows case points hover at one of its rows, which must not carry over once that list
    // is gone.
    ui().hover = nullptr;
    window->removeChild(list);
  }
}

// Loads one list with many keys at once and checks where each value lands: in the list's own
// arrays, or passed on to the text row made from textItems. Colours without a key keep their
// defaults.
TEST_F(ListBoxTest, LoadedKeysAndFactory) {
  ListBox* list = loadList(
      "marginsLeftRight=4,6\nitemColor_selected=16,32,48\nitemHeight=30\ntextItemsFont=big\n"
      "textItemsFormat=<b>\nscrollBarWidth=0\ntextItems=x\nitemRRect_mouseover=over\n");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(window->getChild<ListBox>("list"), list);
  EXPECT_EQ(window->getChildAt<ListBox>(0), list);
  EXPECT_EQ(list->itemColor[0], Color4c(255, 255, 255, 255));
  EXPECT_EQ(list->itemColor[1], Color4c(0, 0, 100, 255));
  EXPECT_EQ(list->itemColor[2], Color4c(0x10, 0x20, 0x30, 0xFF));
  EXPECT_EQ(list->itemColor[3], Color4c(160, 160, 160, 255));
  EXPECT_STREQ(list->itemSkins[1].name.c_str(), "over");
  EXPECT_TRUE(list->bar->flags & Control::hidden);  // no bar width
  EXPECT_FALSE(list->container->flags & Control::childrenLoaded);
  auto* row = dynamic_cast<ListBox::TextItem*>(list->container->firstChild());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->typeId(), 19);
  EXPECT_EQ(row->text->marginLeft, 4);
  EXPECT_EQ(row->text->marginRight, 6);
  EXPECT_TRUE(row->text->format.view() == u"<b>");
  EXPECT_STREQ(row->text->font.spec.c_str(), "big");
  // The full 200 is available because a zero scrollBarWidth hides the bar, and 30 is the
  // itemHeight key.
  EXPECT_EQ(row->size, (Tvec<short, 2>{200, 30}));
  // The selected row's colour reaches its text.
  row->renderSelf({0, 0});
  // The only row was selected on loading, so it takes itemColor[2]: 16,32,48 becomes 0x102030 with
  // full alpha in the top byte.
  EXPECT_EQ(row->text->colour, 0xFF102030u);
}

// A generic row can take its size and children from panel text before it joins a list, and adding
// it must leave the button at its loaded offset of (4, 4).
TEST_F(ListBoxTest, RowsLoadedFromPanelsHoldTheirControls) {
  static const char kRow[] = "panel=row,0,0 {\nsize=150,30\nchildren {\n button=ok,4,4 {\n  size=40,20\n }\n}\n}\n";
  ListBox* list = loadList("itemHeight=0\n");
  std::vector<ListBox::Item*> loaded;
  for (int i = 0; i < 2; ++i) {
    auto* row = new ListBox::Item;
    // The length excludes the array's terminating zero.
    row->loadFromText(kRow, int(sizeof kRow - 1), 0, {0, 0}, false);
    // Only the last add passes true, and no arrangeItems call follows, so the second row's y of
    // 30, the first row's own height, has to come from the adds themselves.
    list->addItem(row, i == 1);
    loaded.push_back(row);
  }
  EXPECT_EQ(loaded[1]->id, 1);
  for (ListBox::Item* row : loaded) {
    auto* ok = dynamic_cast<Button*>(row->findChild("ok", false));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->pos, (Tvec<short, 2>{4, 4}));
  }
  EXPECT_EQ(loaded[1]->pos.y, 30);
}

}  // namespace
