// Menus of the window system: popup menus and menu bars built item by item, a window's
// menu bar, and tracking a popup.
//
// trackPopupMenu hands the built menu to an injectable chooser, which answers with a
// command id or 0. Without one, on a real display (desktop.h) the menu is shown in a
// window of its own and tracked in a nested loop until the user chooses; anywhere else
// it is cancelled and written to standard error, so nothing blocks. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace plat {

using HMENU = uintptr_t;

constexpr uint32_t MF_STRING = 0x0000;
constexpr uint32_t MF_GRAYED = 0x0001;
constexpr uint32_t MF_CHECKED = 0x0008;
constexpr uint32_t MF_POPUP = 0x0010;
constexpr uint32_t MF_BYPOSITION = 0x0400;
constexpr uint32_t MF_SEPARATOR = 0x0800;
constexpr uint32_t MF_DEFAULT = 0x1000;
constexpr uint32_t TPM_RETURNCMD = 0x0100;

HMENU createPopupMenu();
HMENU createMenu();
// MF_POPUP: `idOrSubmenu` is a popup menu, which then belongs to this menu. Position -1
// (or past the end) appends; MF_BYPOSITION is the only placement here.
bool insertMenu(HMENU menu, int position, uint32_t flags, uintptr_t idOrSubmenu, std::u16string_view text);
bool appendMenu(HMENU menu, uint32_t flags, uintptr_t idOrSubmenu, std::u16string_view text);
// Destroys the menu and the submenus it holds.
bool destroyMenu(HMENU menu);
bool isMenu(HMENU menu);
int liveMenus();

// One item of a built menu as a chooser and tests see it.
struct MenuEntry {
  std::u16string text;  // with its TAB part
  uint32_t flags = 0;   // MF_* as given
  uint32_t id = 0;      // 0 for submenus
  std::vector<MenuEntry> children;
};
std::vector<MenuEntry> menuEntries(HMENU menu);

// The window's menu bar (the window does not own it here: the caller destroys it).
bool setMenu(WindowHandle window, HMENU menu);
HMENU getMenu(WindowHandle window);
// The user chooses a command of the window's menu bar: WM_COMMAND with the id, code 0
// and no control is sent to the window. False when the bar has no enabled command with
// that id.
bool injectMenuCommand(WindowHandle window, uint32_t id);

// Answers a tracked popup: the items, the screen point and the owner; returns the
// chosen command id or 0 for a cancel.
using MenuChooser = std::function<uint32_t(const std::vector<MenuEntry>& items, Point at, WindowHandle owner)>;
// Installs a chooser; an empty one brings back the default (the desktop's menu, or the
// cancel). Returns the previous one.
MenuChooser setMenuChooser(MenuChooser chooser);
// Asks the chooser. With TPM_RETURNCMD returns the chosen id (0: none); otherwise
// sends WM_COMMAND with the id to the owner and returns whether one was chosen.
int trackPopupMenu(HMENU menu, uint32_t flags, int x, int y, WindowHandle owner);

}  // namespace plat
