#include "interface/forms/popup_menu_handle.h"

#include <vector>

#include "interface/controls/tests/controls_fixture.h"

namespace {

class PopupMenuHandleTest : public ui_test::ControlsLoaderTest {
 protected:
  void SetUp() override {
    ControlsLoaderTest::SetUp();
    writeData("ui/forms/popupmenu.form", "listbox=menu {\nsize=150,100\nitemHeight=20\nscrollBarWidth=0\n}\n");
    ui().mousePos = {50, 50};
  }
};

// The owner's notifier gets the index into menuItems; a "!" entry shows disabled and
// cannot be chosen; opening again closes the first menu.
TEST_F(PopupMenuHandleTest, OpensEntriesAndNotifiesIndex) {
  PopupMenuHandle owner;
  owner.menuItems = {u"Шепнуть", u"!Торговать", u"Дуэль"};
  std::vector<std::int32_t> chosen;
  MenuItemsList* first = owner.openMenu([&](std::int32_t i) { chosen.push_back(i); });
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(owner.menu.get(), first);
  SafePtr<Control> firstHandle(first);
  owner.openMenu([&](std::int32_t i) { chosen.push_back(i); });
  EXPECT_EQ(firstHandle.get(), nullptr);
  ui().keyEvent(0, '2');  // disabled
  EXPECT_TRUE(chosen.empty());
  ASSERT_NE(owner.menu.get(), nullptr);
  ui().keyEvent(0, '3');
  EXPECT_EQ(chosen, std::vector<std::int32_t>{2});
  EXPECT_EQ(owner.menu.get(), nullptr);
  EXPECT_EQ(owner.menuItems.size(), 3u);
  owner.closeMenu();  // nothing open: nothing happens
}

}  // namespace
