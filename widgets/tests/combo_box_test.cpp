// The drop-down choice widgets over the platform's drop-down list, in a top-level window,
// driven by injected clicks and keys through the real message path.
#include "widgets/combo_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/window.h"
#include "refl/StringList.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "widgets/tests/test_support.h"
#include "widgets/values/file_helpers.h"

namespace {

using ww_test::pump;

// What the widgets' signals told, in order.
class Log : public sig::has_slots {
 public:
  void selection() { events.push_back("selection"); }
  void edited() { events.push_back("edited"); }
  int count(const std::string& event) const { return static_cast<int>(std::count(events.begin(), events.end(), event)); }
  // Kept in arrival order and never cleared by the slots, so a test empties it before each step it
  // wants to judge alone.
  std::vector<std::string> events;

};

// The point is taken by value, converted in place and handed back, so the caller's copy stays in
// client coordinates.
plat::Point screenPoint(plat::WindowHandle window, plat::Point client) {
  plat::clientToScreen(window, client);
  return client;
}

// Moves first, so that the press and release land at the given point, then pumps so that posted
// notifications have arrived before the caller checks anything. Button 0 is the left one and 1 the
// right.
void clickAt(plat::Point screen, int button = 0) {
  plat::injectMouseMove(screen);
  plat::injectMouseButton(button, true);
  plat::injectMouseButton(button, false);
  pump();
}

// A snapshot: it does not follow later changes, so callers ask again after each step.
plat::ComboState comboState(plat::WindowHandle control) {
  plat::ComboState cs;
  plat::comboState(control, &cs);
  return cs;
}

// The middle of an item of the control's dropped list, on the screen.
plat::Point onItem(plat::WindowHandle control, int item) {
  const plat::WindowHandle list = comboState(control).list;
  plat::Rect r;
  // The rectangle comes back in the list's own client coordinates, which is why the conversion
  // below uses the list window and not the control. The message is sent, not posted, so the local
  // is filled before the next line.
  plat::sendMessage(list, plat::LB_GETITEMRECT, static_cast<uintptr_t>(item), reinterpret_cast<intptr_t>(&r));
  return screenPoint(list, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// Measures the whole window, frame included. Comparing two heights cancels the frame.
int listHeight(plat::WindowHandle control) {
  plat::Rect r;
  plat::getWindowRect(comboState(control).list, r);
  return r.height();
}

class ComboBoxTest : public ww_test::HostedWidgetTest {
 protected:
  // The items go in before the signals are connected, so the log holds nothing from filling the
  // list.
  void make(std::initializer_list<const char*> items, int border = 0) {
    combo = new ww::ComboBox(true, border);
    for (const char* item : items) combo->addItem(item);
    combo->signalSelectionChanged.connect(&log, &Log::selection);
    combo->signalEdited.connect(&log, &Log::edited);
    host(combo.get());
  }
  plat::WindowHandle control() const { return combo->impl()->control; }
  // Asks the native control rather than the widget, so tests can see whether the two agree. It
  // gives -1 when nothing is selected there.
  int controlCurrent() const { return static_cast<int>(plat::sendMessage(control(), plat::CB_GETCURSEL, 0, 0)); }
  // The hosting window is as tall as the widget's minimal height, which leaves the
  // field's top pixels on the screen.
  void clickField() { clickAt(screenPoint(control(), {10, 1})); }
  refl::SharedPtr<ww::ComboBox> combo;
  Log log;
};

TEST_F(ComboBoxTest, TheFirstItemIsCurrentInTheControlAndTheItemsComeFromAJoinedString) {
  combo = new ww::ComboBox(false, 0);
  // With no items the two sides differ: the widget already reports 0 while the control has no
  // selection.
  EXPECT_EQ(combo->selectedIndex(), 0);
  EXPECT_EQ(controlCurrent(), -1);
  combo->addItem("first");
  EXPECT_EQ(controlCurrent(), 0) << "the first insert selects in the control";
  EXPECT_EQ(combo->selectedIndex(), 0);
  combo->insert(0, "zero");
  EXPECT_EQ(combo->items(), (std::vector<std::string>{"zero", "first"}));
  EXPECT_EQ(plat::sendMessage(control(), plat::CB_GETCOUNT, 0, 0), 2);

  struct Case {
    const char* items;
    const char* current;
    bool skipEmpty;
    std::vector<std::string> expected;
    int selected;
  };
  // Skipping empty pieces shifts the indexes: "a||b" puts b at 2 when the gap is kept and at 1
  // when it is dropped. A current string that matches no item selects the first.
  const Case cases[] = {
      {"a||b", "b", false, {"a", "", "b"}, 2},
      {"a||b", "b", true, {"a", "b"}, 1},
      {"a|b|a", "a", false, {"a", "b", "a"}, 2},  // the last match
      {"a|b", "none", false, {"a", "b"}, 0},
  };
  for (const Case& c : cases) {
    combo->setItemsFromString(c.items, c.current, c.skipEmpty);
    EXPECT_EQ(combo->items(), c.expected) << c.items << " skip " << c.skipEmpty;
    EXPECT_EQ(combo->selectedIndex(), c.selected) << c.items;
    EXPECT_EQ(controlCurrent(), c.selected) << c.items;
    EXPECT_EQ(plat::sendMessage(control(), plat::CB_GETCOUNT, 0, 0), static_cast<intptr_t>(c.expected.size()));
  }

  combo->setItemsFromList(refl::StringListValue(std::vector<std::string>{"x", "", "y"}, "y"), true);
  EXPECT_EQ(combo->items(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(combo->selectedIndex(), 1);
  refl::StringListValue value;
  combo->value(value);
  EXPECT_EQ(value.stringList(), combo->items());
  EXPECT_STREQ(value.c_str(), "y");
  const refl::StringList statics{"p", "q"};
  refl::StringListStaticValue chosen(statics, 1);
  // Neither -1 nor, further down, 5 is corrected on the way in. The text for such an index is
  // empty, and an index read out through value() becomes 0.
  combo->setSelectedIndex(-1);
  EXPECT_STREQ(combo->selectedString(), "");
  combo->value(value);
  EXPECT_EQ(value.index(), 0) << "out of range: the first item";
  // This value starts at index 1, so the 0 that follows proves it was written.
  combo->value(chosen);
  EXPECT_EQ(chosen.index(), 0);
  combo->setSelectedIndex(5);
  EXPECT_STREQ(combo->selectedString(), "");
}

TEST_F(ComboBoxTest, AClickChoiceEscapeAndFocusLossEachEndTheEditOncePerNotification) {
  make({"red", "green", "blue"});
  clickField();
  // onItem() needs an open list to measure, so the test stops here if the click did not drop it.
  ASSERT_TRUE(comboState(control()).dropped);
  clickAt(onItem(control(), 2));
  EXPECT_EQ(combo->selectedIndex(), 2);
  EXPECT_STREQ(combo->selectedString(), "blue");
  // The selection at once; the edit on each of the choice and the close, posted.
  EXPECT_EQ(log.events, (std::vector<std::string>{"selection", "edited", "edited"}));

  log.events.clear();
  clickField();
  ww_test::pressKey(plat::VK_DOWN);
  // Escape closes the list without a choice, so no selection is reported and index 2 stands.
  ww_test::pressKey(plat::VK_ESCAPE);
  EXPECT_EQ(log.events, (std::vector<std::string>{"edited"})) << "the close only";
  EXPECT_EQ(combo->selectedIndex(), 2);

  log.events.clear();
  // The list is already closed, so handing the focus to the hosting window isolates what losing it
  // reports.
  plat::setFocus(window->_window()->handle());
  pump();
  EXPECT_EQ(log.events, (std::vector<std::string>{"edited"})) << "the focus loss";
}

TEST_F(ComboBoxTest, TheControlFillsTheWindowDropsFarAndSitsInsideTwiceTheBorderAtTheFarSides) {
  make({"a", "longer"}, 3);
  // A space (7 x 13) and the longest item, plus the frame, the focus border and borders.
  const int focus = plat::systemMetric(plat::SM_CXFOCUSBORDER);
  const int edge = plat::systemMetric(plat::SM_CXBORDER);
  // "longer" is six characters of 7 pixels, so 42. The 4 and the 2 are the frame across and down,
  // and the 6 is the border of 3 taken twice.
  EXPECT_EQ(combo->minimalSize(), ww::Vect2(6 * 7 + 4 + 2 * focus + 6 + edge, 13 + 2 + 2 * focus + 6 + edge));
  combo->setExpandByContent(false);
  // Without the content only the space's 7 pixels count towards the width. The other terms stay.
  EXPECT_EQ(combo->minimalSize().x, 7 + 4 + 2 * focus + 6 + edge);

  // The widget gets 100 x 30 at (10, 20). The control starts 3 in from the left and top, at (13,
  // 23), and measures 91 x 21, so it ends at (104, 44), leaving 6 free on the right and at the
  // bottom.
  combo->_setPosition(ww::Rect(10, 20, 110, 50));
  pump();
  const ww::Rect native = combo->impl()->windowRect();
  // windowRect() is in screen coordinates, so the host's client origin is converted too and
  // subtracted.
  plat::Point origin{0, 0};
  plat::clientToScreen(window->_window()->handle(), origin);
  EXPECT_EQ(native.minX - origin.x, 13);
  EXPECT_EQ(native.minY - origin.y, 23);
  EXPECT_EQ(native.width(), 100 - 3 - 6);
  EXPECT_EQ(native.height(), 30 - 3 - 6);
  plat::Rect client;
  plat::getClientRect(control(), client);
  EXPECT_EQ(client.width(), native.width());
  EXPECT_EQ(comboState(control()).extent, 2000);
  combo->setDropDownHeight(2);
  pump();
  EXPECT_EQ(combo->dropDownHeight(), 2);
  EXPECT_EQ(comboState(control()).extent, 2000) << "the list's reach does not follow it";
}

TEST_F(ComboBoxTest, ReadingReplacesTheFieldsOnlyAndTheAutoDropVariantOpensWithTheFocus) {
  make({"one", "two"});
  combo->setSelectedIndex(1);
  refl::TextOArchive out(80, 0);
  out(*combo, "combo", "Combo");
  // Three items with z current differ from the saved two in both content and index, so the read
  // has something to restore. The native count of 3 then tells the old control contents from the
  // restored fields.
  combo->setItemsFromString("x|y|z", "z", false);
  refl::TextIArchive in;
  const std::string text = out.str();
  ASSERT_TRUE(in.open(text.size(), text.c_str(), false));
  in(*combo, "combo", "Combo");
  EXPECT_EQ(combo->items(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(combo->selectedIndex(), 1);
  EXPECT_EQ(plat::sendMessage(control(), plat::CB_GETCOUNT, 0, 0), 3) << "the native list is not refilled";
}

TEST_F(ComboBoxTest, TheAutoDropVariantOpensWithTheFocus) {
  refl::SharedPtr<ww::AutoDropComboBox> autoDrop(new ww::AutoDropComboBox);
  autoDrop->addItem("only");
  EXPECT_FALSE(autoDrop->expandByContent());
  EXPECT_EQ(autoDrop->border(), 0);
  // Nothing here sets the focus or opens the list explicitly: hosting the widget is enough for
  // both.
  host(autoDrop.get());
  EXPECT_EQ(plat::focusWindow(), autoDrop->impl()->control);
  EXPECT_TRUE(comboState(autoDrop->impl()->control).dropped);
  // Closes the list again so that the test does not end with it dropped.
  plat::sendMessage(autoDrop->impl()->control, plat::CB_SHOWDROPDOWN, 0, 0);
}

class CheckComboBoxTest : public ww_test::HostedWidgetTest {
 protected:
  void make(const char* value = "") {
    combo = new ww::CheckComboBox(true, 0);
    // Items and value are set before the signal is connected, so the log starts empty. The default
    // value checks nothing.
    combo->set({"red", "green", "blue"}, value);
    combo->signalEdited.connect(&log, &Log::edited);
    host(combo.get());
  }
  // Here the implementation's own window is the combo box, unlike the plain ComboBox, whose
  // control is a separate window inside it.
  plat::WindowHandle control() const { return combo->impl()->handle(); }
  plat::WindowHandle list() const { return comboState(control()).list; }
  void drop() {
    combo->showDropDown();
    pump();
  }
  refl::SharedPtr<ww::CheckComboBox> combo;
  Log log;
};

TEST_F(CheckComboBoxTest, TheValueNamesTheCheckedItemsInItemOrder) {
  make();
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"green|blue", "green|blue"},
      {"blue|red", "red|blue"},
      {"green|pink", "green"},  // an unknown piece is dropped
      {"", ""},
  };
  for (const auto& c : cases) {
    // Each call replaces the checks left by the case before, so the last case also shows that an
    // empty value clears them. Pieces are matched against the items and the result is rebuilt in
    // item order, which turns "blue|red" into "red|blue".
    combo->set({"red", "green", "blue"}, c.value);
    EXPECT_EQ(combo->value(), c.expected) << c.value;
    EXPECT_EQ(plat::windowText(control()), ww::toWideString(c.expected)) << "shown as the control's text";
  }
  EXPECT_EQ(plat::windowClassName(control()), u"COMBOBOX");
  // Items are as tall as a line of the font and two pixels.
  EXPECT_EQ(comboState(control()).fieldHeight, 13 + 2 + 6);
}

TEST_F(CheckComboBoxTest, TheDroppedListTogglesByClickSpaceAndRightClickAndNamesNoCurrentItem) {
  make("green");
  // Keys go to the focused window, so the control must have the focus before the key presses
  // below.
  plat::setFocus(control());
  drop();
  ASSERT_NE(list(), nullptr);
  EXPECT_NE(combo->impl()->listBox, nullptr) << "wrapped when its colours were asked";
  EXPECT_EQ(plat::sendMessage(list(), plat::LB_GETCURSEL, 0, 0), -1);

  clickAt(onItem(control(), 0), 1);  // right click: some unchecked, so all
  EXPECT_EQ(combo->value(), "red|green|blue");
  // All three are checked by now, so the same right click clears them instead.
  clickAt(onItem(control(), 2), 1);  // away from the first: not a double click
  EXPECT_EQ(combo->value(), "");
  EXPECT_TRUE(comboState(control()).dropped) << "a right click does not close the list";

  ww_test::pressKey(plat::VK_HOME);
  ww_test::pressKey(plat::VK_DOWN);  // the list's own current item: green
  // None of these changes a check, though g is the first letter of the current item and Enter
  // would normally choose it.
  for (char16_t c : u"xg\r") plat::injectChar(c);
  pump();
  EXPECT_EQ(combo->value(), "") << "only Space toggles";
  plat::injectChar(u' ');
  pump();
  EXPECT_EQ(combo->value(), "green");

  log.events.clear();
  // A left click toggles the item under it, adding blue to green, and closes the list, where the
  // right clicks left it open.
  clickAt(onItem(control(), 2));
  EXPECT_EQ(combo->value(), "green|blue");
  EXPECT_FALSE(comboState(control()).dropped);
  // The choice and the close each finish the edit.
  EXPECT_EQ(log.count("edited"), 2);
  EXPECT_EQ(plat::windowText(control()), u"green|blue");

  // Escape finishes as well.
  log.events.clear();
  drop();
  ww_test::pressKey(plat::VK_ESCAPE);
  // Two again, whereas Escape in the plain ComboBox reports a single edit.
  EXPECT_EQ(log.count("edited"), 2);
}

TEST_F(CheckComboBoxTest, TheDropDownHeightSetsHowTallTheListDrops) {
  make();
  // With the first three this makes 23 items, more than either height tested, so the list never
  // ends up short for lack of items.
  for (int i = 0; i < 20; ++i) combo->addItem(("item" + std::to_string(i)).c_str());
  window->showAll();
  pump();
  combo->setDropDownHeight(1);
  pump();
  drop();
  const int low = listHeight(control());
  // The list is closed before the height changes, so each measurement is taken on a fresh drop.
  plat::sendMessage(control(), plat::CB_SHOWDROPDOWN, 0, 0);
  combo->setDropDownHeight(4);
  pump();
  drop();
  const int high = listHeight(control());
  // Going from 1 to 4 adds three rows, each as tall as the widget's own minimal height. The frame
  // is in both measurements and cancels out.
  EXPECT_EQ(high - low, 3 * combo->_minimalSize().y);
  plat::sendMessage(control(), plat::CB_SHOWDROPDOWN, 0, 0);
}

TEST_F(CheckComboBoxTest, TheAutoDropVariantOpensWithoutTakingTheFocus) {
  // This local hides the fixture's member of the same name, which stays unset here. The control()
  // and list() helpers read the member, so the test goes through impl() itself.
  refl::SharedPtr<ww::AutoDropCheckComboBox> combo(new ww::AutoDropCheckComboBox);
  combo->set({"a", "b"}, "b");
  EXPECT_TRUE(combo->expandByContent());
  host(combo.get());
  EXPECT_TRUE(comboState(combo->impl()->handle()).dropped);
  // The list opens on hosting alone, whereas the plain auto-drop variant also takes the focus.
  EXPECT_NE(plat::focusWindow(), combo->impl()->handle());
  plat::sendMessage(combo->impl()->handle(), plat::CB_SHOWDROPDOWN, 0, 0);
}

}  // namespace
