/*
 * Opens popup menus at a cursor position and checks how they are chosen from, placed and closed.
 * The fixture writes the form that sets the row height, open() moves the cursor and creates the
 * menu there, and the callback collects chosen row ids, counted from 0. Menus can go away in the
 * middle of an event or a frame, so the tests watch them through SafePtr, which turns null once
 * the control is released.
 */
#include "interface/controls/popup_menu.h"

#include <algorithm>
#include <string>
#include <vector>

#include "interface/controls/tests/controls_fixture.h"
#include "render/device/render_device.h"

namespace {

class PopupMenuTest : public ui_test::ControlsLoaderTest {
 protected:
  void SetUp() override {
    ControlsLoaderTest::SetUp();
    // Rows 20 high and a scroll bar of width 0 are what the click positions and expected menu
    // sizes below are worked out from.
    writeData("ui/forms/popupmenu.form",
              "listbox=menu {\nsize=150,100\nitemHeight=20\nscrollBarWidth=0\nitemRRect_selected=sel\n}\n");
  }
  MenuItemsList* open(std::vector<std::u16string_view> items, Tvec<short, 2> cursor = {50, 50}) {
    ui().mousePos = cursor;
    return MenuItemsList::create(items, [this](std::int32_t id) { chosen.push_back(id); });
  }
  // The views point at string literals, so they stay valid after the return. n must be at most 10,
  // the length of the table.
  static std::vector<std::u16string_view> numbered(int n) {
    static const std::u16string_view names[] = {u"one", u"two", u"three", u"four", u"five",
                                                u"six", u"seven", u"eight", u"nine", u"ten"};
    return std::vector<std::u16string_view>(names, names + n);
  }
  std::vector<std::int32_t> chosen;
};

TEST_F(PopupMenuTest, ChoosingByKeyAndClick) {
  struct Case {
    const char* name;
    int rows;
    char key;            // 0: a click on the row instead
    int clickRow;
    std::vector<std::int32_t> chosen;
  };
  const Case cases[] = {
      {"3 chooses the third row", 5, '3', 0, {2}},
      {"0 chooses the tenth of ten", 10, '0', 0, {9}},
      {"0 in a menu of five", 5, '0', 0, {}},
      {"a click on the second row", 5, 0, 1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chosen.clear();
    SafePtr<Control> menu(open(numbered(c.rows)));
    ASSERT_NE(menu.get(), nullptr);
    EXPECT_EQ(ui().focus.get(), menu.get());
    EXPECT_EQ(menu->typeId(), 20);
    // The menu opens at 50,50, so a click at 50 + 20 * row + 10 hits the middle of a row: y = 80
    // for row 1, which spans 70 to 89.
    if (c.key)
      ui().keyEvent(0, c.key);
    else
      mouse(MouseEventType::lbDown, 60, short(50 + 20 * c.clickRow + 10));
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(menu.get() == nullptr, !c.chosen.empty());  // closed and released when chosen
    // A menu in which nothing was chosen is still open and holds the focus, so it is closed here
    // before the next case.
    if (menu) static_cast<MenuItemsList*>(menu.get())->close();
    EXPECT_EQ(ui().focus.get(), nullptr);
  }
}

TEST_F(PopupMenuTest, DisabledRowsLayoutAndPlacement) {
  MenuItemsList* menu = open({u"Open", u"!Delete", u"A much longer entry"});
  const SafePtr<Control> alive(menu);
  // The leading "!" disables the row and is dropped from the text shown. Neither its key nor a
  // click on it chooses anything or closes the menu.
  auto* del = static_cast<ListBox::TextItem*>(menu->findItem(1));
  ASSERT_NE(del, nullptr);
  EXPECT_TRUE(del->text->text.view() == u"Delete");
  EXPECT_TRUE(del->flags & Control::disabled);
  EXPECT_TRUE(del->text->flags & Text::autoWidth);
  EXPECT_FALSE(menu->keyEvent(0, '2'));
  EXPECT_TRUE(ui().keyEvent(0, '2'));  // a focused interface swallows every key
  mouse(MouseEventType::lbDown, 60, 75);
  EXPECT_TRUE(chosen.empty());
  EXPECT_NE(alive.get(), nullptr);
  // As wide as the widest text, as high as the rows.
  int widest = 0;
  for (Control* c = menu->container->firstChild(); c; c = c->nextSibling())
    widest = std::max<int>(widest, static_cast<ListBox::TextItem*>(c)->text->size.x);
  EXPECT_GT(widest, static_cast<ListBox::TextItem*>(menu->findItem(0))->text->size.x);
  EXPECT_EQ(menu->size, (Tvec<short, 2>{short(widest), 60}));
  EXPECT_EQ(menu->pos, (Tvec<short, 2>{50, 50}));
  // The position follows the interface scale.
  ui().scale = 200;
  // The argument is the scale before the change: going from 100 to 200 moves 50,50 to 100,100.
  menu->updatePosition(100);
  EXPECT_EQ(menu->pos, (Tvec<short, 2>{100, 100}));
  ui().scale = 100;
  // A press outside the rows closes it.
  mouse(MouseEventType::lbDown, 600, 400);
  EXPECT_EQ(alive.get(), nullptr);

  // Placement within the screen edges.
  MenuItemsList* edge = open({u"x", u"y"}, {630, 470});
  // Two rows are 40 high, so at the cursor's y = 470 the menu would run past 480; it is moved up
  // to 440, and left in the same way.
  EXPECT_EQ(edge->pos, (Tvec<short, 2>{short(640 - edge->size.x), short(480 - 40)}));
  edge->close();
}

TEST_F(PopupMenuTest, MenusOpenedLaterCloseWithTheirOpener) {
  const SafePtr<Control> first(open(numbered(2)));
  const SafePtr<Control> second(open(numbered(3), {200, 200}));
  const SafePtr<Control> third(open(numbered(3), {300, 300}));
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(ui().focus.get(), third.get());
  // Choosing in the focused menu closes it, not its opener.
  ui().keyEvent(0, '1');
  EXPECT_EQ(chosen, std::vector<std::int32_t>{0});
  EXPECT_EQ(third.get(), nullptr);
  EXPECT_NE(second.get(), nullptr);
  // Closing the first menu takes the second with it, although only the first is asked to close.
  static_cast<MenuItemsList*>(first.get())->close();
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(second.get(), nullptr);
  EXPECT_EQ(root().lastChild(), window);
}

TEST_F(PopupMenuTest, StrayControlAboveTheMenuClosedAfterASecond) {
  const SafePtr<Control> menu(open(numbered(2), {500, 400}));
  Control* strayControl = ui_test::addProbe(&root(), "stray", 0, 0, 10, 10);
  strayControl->flags |= Control::alwaysOnTop;
  ui_test::addProbe(&root(), "other", 20, 0, 10, 10)->flags |= Control::alwaysOnTop;
  const SafePtr<Control> stray(strayControl);
  ui().mousePos = {500, 400};
  const auto frame = [&](float dt) {
    ui_test::eventLog().clear();
    g_renderDevice.frameDt = dt;
    root().quantTree();
  };
  // Two frames add up to 0.8 seconds, still under the limit; the third makes 1.2, and the stray is
  // closed.
  frame(0.4f);
  frame(0.4f);
  EXPECT_NE(stray.get(), nullptr);
  EXPECT_EQ(ui_test::eventLog(), "window:quant stray:quant other:quant");
  frame(0.4f);  // the stray, the next sibling the root walk saved, goes inside the menu's step
  EXPECT_EQ(stray.get(), nullptr);
  EXPECT_EQ(ui_test::eventLog(), "window:quant other:quant");
  EXPECT_NE(menu.get(), nullptr);
  // The control under the cursor is never a candidate: "other" stays.
  ui().mousePos = {25, 5};
  frame(2.0f);
  frame(2.0f);
  EXPECT_EQ(ui_test::eventLog(), "window:quant other:quant");
  static_cast<MenuItemsList*>(menu.get())->close();
}

}  // namespace
