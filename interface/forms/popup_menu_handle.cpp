/*
 * Opens and closes an owner's popup menu through a weak handle, so a menu that is already gone is
 * simply skipped.
 */
#include "interface/forms/popup_menu_handle.h"

#include <string_view>

MenuItemsList* PopupMenuHandle::openMenu(Notifier notifier) {
  closeMenu();
  const std::vector<std::u16string_view> texts(menuItems.begin(), menuItems.end());
  MenuItemsList* opened = MenuItemsList::create(texts, std::move(notifier));
  menu = opened;
  return opened;
}

void PopupMenuHandle::closeMenu() {
  if (MenuItemsList* open = menu.get()) open->close();
  menu = nullptr;
}
