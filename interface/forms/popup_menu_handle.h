// PopupMenuHandle: the owner of a popup menu (target frames, the guild, friends and
// players-list windows). The owner fills menuItems with the entry texts ("!" at the start
// shows an entry disabled), then opens the menu; choosing an entry calls the owner's
// notifier with the entry's index into menuItems.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/strings/safe_ptr.h"
#include "interface/controls/popup_menu.h"

class PopupMenuHandle {
 public:
  using Notifier = std::function<void(std::int32_t index)>;

  // Closes a menu of this owner that is still open, then opens one at the cursor with
  // menuItems. The menu keeps its own copy of the texts; menuItems stays as it was.
  MenuItemsList* openMenu(Notifier notifier);
  // Closes the open menu, if any.
  void closeMenu();

  SafePtr<MenuItemsList> menu;
  std::vector<std::u16string> menuItems;
};
