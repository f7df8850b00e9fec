// Menus: building, destroying with submenus, the choosers of tracked popups and the
// menu bar's commands.
#include "platform/menu.h"

#include <gtest/gtest.h>

#include "platform/window.h"

namespace {

using namespace plat;

TEST(Menu, SubmenusGoWithTheirMenuAndTheDefaultChooserCancels) {
  const int start = liveMenus();
  const HMENU top = createPopupMenu();
  const HMENU sub = createPopupMenu();
  // Position -1 appends. With MF_POPUP the next argument is the submenu's handle instead of a
  // command id.
  ASSERT_TRUE(insertMenu(top, -1, MF_BYPOSITION | MF_POPUP, sub, u"More"));
  ASSERT_TRUE(appendMenu(sub, MF_GRAYED, 7, u"Grey"));
  ASSERT_TRUE(appendMenu(sub, MF_STRING, 8, u"Fine\tCtrl+F"));
  // Position 0 puts this entry before "More", so the submenu is entries[1] below. The refused
  // insertion after it leaves the count at two.
  ASSERT_TRUE(insertMenu(top, 0, MF_BYPOSITION, 9, u"First"));
  EXPECT_FALSE(insertMenu(top, -1, MF_POPUP, top, u"Self")) << "a menu cannot hold itself";
  const auto entries = menuEntries(top);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, u"First");
  EXPECT_EQ(entries[1].children[1].text, u"Fine\tCtrl+F");

  testing::internal::CaptureStderr();
  // With no chooser set, the menu is written to standard error, submenu entries included, and 0 is
  // returned for no choice.
  EXPECT_EQ(trackPopupMenu(top, TPM_RETURNCMD, 3, 4, nullptr), 0);
  const std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("Fine"), std::string::npos) << shown;

  // A chooser may answer only with a command the menu has, enabled.
  for (const auto& [answer, result] : {std::pair{8u, 8}, std::pair{7u, 0}, std::pair{42u, 0}}) {
    // The answer is copied into the lambda under its own name, since C++17 cannot capture a
    // structured binding directly. Of the three, 8 is enabled in the submenu and comes back, 7 is
    // grey and 42 is absent, so both give 0.
    setMenuChooser([answer = answer](const std::vector<MenuEntry>&, Point, WindowHandle) { return answer; });
    EXPECT_EQ(trackPopupMenu(top, TPM_RETURNCMD, 0, 0, nullptr), result) << answer;
  }
  setMenuChooser(nullptr);
  EXPECT_TRUE(destroyMenu(top));
  EXPECT_FALSE(isMenu(sub));
  EXPECT_EQ(liveMenus(), start);
  EXPECT_FALSE(destroyMenu(top));
}

TEST(Menu, WithoutReturnCmdTheChoiceIsSentToTheOwner) {
  WindowCreateParams p;
  p.rect = {0, 0, 50, 50};
  p.style = WS_POPUP;
  // Static, so that the window procedure can write to it without capturing anything.
  static uintptr_t command = 0;
  p.proc = [](WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
    if (m == WM_COMMAND) command = wp;
    return defaultWindowProc(w, m, wp, lp);
  };
  const WindowHandle owner = createWindow(p);
  ASSERT_NE(owner, nullptr);
  const HMENU menu = createPopupMenu();
  appendMenu(menu, MF_STRING, 0x1234, u"Go");
  setMenuChooser([](const std::vector<MenuEntry>& items, Point, WindowHandle) { return items[0].id; });
  // Here 1 only says that a choice was made; the command itself reaches the owner in WM_COMMAND.
  EXPECT_EQ(trackPopupMenu(menu, 0, 0, 0, owner), 1);
  EXPECT_EQ(command, 0x1234u);
  setMenuChooser(nullptr);

  const HMENU bar = createMenu();
  appendMenu(bar, MF_STRING, 5, u"Bar");
  ASSERT_TRUE(setMenu(owner, bar));
  EXPECT_EQ(getMenu(owner), bar);
  EXPECT_TRUE(injectMenuCommand(owner, 5));
  EXPECT_EQ(command, 5u);
  // The bar is destroyed while its window still exists, so that the window can be asked for it
  // afterwards.
  destroyMenu(bar);
  EXPECT_EQ(getMenu(owner), 0u) << "a destroyed bar leaves its window";
  destroyMenu(menu);
  destroyWindow(owner);
}

}  // namespace
