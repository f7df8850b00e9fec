/*
 * Keeps menus and window menu bars in one process-wide registry, addressed by handle. Items name
 * their submenus by handle, not by pointer, so a submenu that is gone is simply not found.
 * Commands are judged on a snapshot: menuEntries copies the item tree, hasCommand looks for the id
 * in it, and the result is sent as WM_COMMAND or returned. The registry has no lock.
 */
#include "platform/menu.h"

#include <cstdio>
#include <map>
#include <utility>

#include "platform/desktop.h"
#include "platform/text.h"
#include "platform/window.h"

namespace plat {

namespace {

struct Item {
  std::u16string text;
  uint32_t flags = 0;
  uint32_t id = 0;
  HMENU submenu = 0;
};

struct Menu {
  bool bar = false;
  std::vector<Item> items;
};

struct Menus {
  std::map<HMENU, Menu> menus;
  std::map<WindowHandle, HMENU> bars;
  // Counts up and is not wound back when a menu is destroyed, so an old handle does not come to
  // mean a newer menu. 0 stands for no menu.
  HMENU next = 1;
  MenuChooser chooser;
};

Menus& menus() {
  static Menus* m = new Menus;  // outlives every caller
  return *m;
}

// The pointer stays valid while other menus are added or erased, because std::map nodes do not
// move; it dies with its own menu.
Menu* find(HMENU menu) {
  auto it = menus().menus.find(menu);
  return it == menus().menus.end() ? nullptr : &it->second;
}

HMENU make(bool bar) {
  const HMENU h = menus().next++;
  menus().menus[h].bar = bar;
  return h;
}

void entries(const Menu& menu, std::vector<MenuEntry>& out) {
  for (const Item& item : menu.items) {
    MenuEntry e;
    e.text = item.text;
    e.flags = item.flags;
    e.id = item.id;
    // For a plain item, or a submenu already destroyed, nothing is found and children stays empty.
    if (const Menu* sub = find(item.submenu)) entries(*sub, e.children);
    out.push_back(std::move(e));
  }
}

void print(const std::vector<MenuEntry>& items, int depth) {
  for (const MenuEntry& e : items) {
    std::string text;
    utf16ToUtf8(e.text, text);
    if (e.flags & MF_SEPARATOR) text = "----";
    // Pads an empty string to the given width: 2 spaces at depth 0, 4 at depth 1.
    std::fprintf(stderr, "%*s%s (id %u, flags 0x%X)\n", depth * 2 + 2, "", text.c_str(), e.id, e.flags);
    print(e.children, depth + 1);
  }
}

uint32_t cancelAndShow(const std::vector<MenuEntry>& items, Point at, WindowHandle) {
  std::fprintf(stderr, "popup menu at (%d, %d), cancelled (no one to choose):\n", at.x, at.y);
  print(items, 0);
  return 0;
}

bool hasCommand(const std::vector<MenuEntry>& items, uint32_t id) {
  for (const MenuEntry& e : items) {
    // MF_POPUP is tested besides the children because an empty submenu has none either, and its id
    // of 0 could otherwise match.
    if (e.children.empty() && !(e.flags & (MF_SEPARATOR | MF_POPUP | MF_GRAYED)) && e.id == id) return true;
    if (hasCommand(e.children, id)) return true;
  }
  return false;
}

}  // namespace

HMENU createPopupMenu() { return make(false); }
HMENU createMenu() { return make(true); }

bool insertMenu(HMENU menu, int position, uint32_t flags, uintptr_t idOrSubmenu, std::u16string_view text) {
  Menu* m = find(menu);
  if (!m) return false;
  Item item;
  item.text = std::u16string(text);
  item.flags = flags & ~MF_BYPOSITION;
  if (flags & MF_POPUP) {
    // Checked before the insertion, so a refusal leaves the menu unchanged.
    if (!find(HMENU(idOrSubmenu)) || HMENU(idOrSubmenu) == menu) return false;
    item.submenu = HMENU(idOrSubmenu);
  } else {
    item.id = uint32_t(idOrSubmenu);
  }
  // The sign is tested before the cast, which would turn -1 into a huge number. With 3 items,
  // positions -1, 3 and 7 append, while 1 inserts before the second item.
  if (position < 0 || size_t(position) >= m->items.size())
    m->items.push_back(std::move(item));
  else
    m->items.insert(m->items.begin() + position, std::move(item));
  return true;
}

bool appendMenu(HMENU menu, uint32_t flags, uintptr_t idOrSubmenu, std::u16string_view text) {
  // A separator's text is dropped here; insertMenu stores the text it is given.
  return insertMenu(menu, -1, flags, idOrSubmenu, (flags & MF_SEPARATOR) ? std::u16string_view() : text);
}

bool destroyMenu(HMENU menu) {
  Menu* m = find(menu);
  if (!m) return false;
  // The handles are copied out first because the erase below frees the items. A submenu that is
  // already gone makes its own call return false, which is ignored.
  std::vector<HMENU> subs;
  for (const Item& item : m->items)
    if (item.submenu) subs.push_back(item.submenu);
  menus().menus.erase(menu);
  for (HMENU sub : subs) destroyMenu(sub);
  // Windows that used this menu as their bar lose the entry, so getMenu does not hand out a dead
  // handle.
  for (auto it = menus().bars.begin(); it != menus().bars.end();) {
    if (it->second == menu)
      it = menus().bars.erase(it);
    else
      ++it;
  }
  return true;
}

bool isMenu(HMENU menu) { return find(menu) != nullptr; }
int liveMenus() { return int(menus().menus.size()); }

std::vector<MenuEntry> menuEntries(HMENU menu) {
  std::vector<MenuEntry> out;
  if (const Menu* m = find(menu)) entries(*m, out);
  return out;
}

bool setMenu(WindowHandle window, HMENU menu) {
  // Menu 0 passes and removes the bar; a nonzero handle must name a live menu.
  if (!isWindow(window) || (menu && !find(menu))) return false;
  if (menu)
    menus().bars[window] = menu;
  else
    menus().bars.erase(window);
  return true;
}

HMENU getMenu(WindowHandle window) {
  auto it = menus().bars.find(window);
  return it == menus().bars.end() ? 0 : it->second;
}

bool injectMenuCommand(WindowHandle window, uint32_t id) {
  const HMENU bar = getMenu(window);
  if (!bar || !hasCommand(menuEntries(bar), id)) return false;
  // The mask keeps the id in the low word: 0x12345 would arrive as 0x2345.
  sendMessage(window, WM_COMMAND, uintptr_t(id & 0xFFFF), 0);
  return true;
}

MenuChooser setMenuChooser(MenuChooser chooser) { return std::exchange(menus().chooser, std::move(chooser)); }

int trackPopupMenu(HMENU menu, uint32_t flags, int x, int y, WindowHandle owner) {
  if (!find(menu)) return 0;
  // A copy, so a chooser that changes or destroys the menu affects neither the items it was given
  // nor the check of its answer.
  const std::vector<MenuEntry> items = menuEntries(menu);
  const MenuChooser chooser = menus().chooser;  // a chooser may install another
  uint32_t chosen = 0;
  if (chooser) {
    chosen = chooser(items, Point{x, y}, owner);
  } else if (const std::optional<uint32_t> onDesktop = desktopTrackPopup(items, Point{x, y})) {
    // An answer of 0 from the desktop is final; only an empty optional leads to the printed
    // cancel.
    chosen = *onDesktop;
  } else {
    chosen = cancelAndShow(items, Point{x, y}, owner);
  }
  // Only a command the menu holds can be chosen.
  if (chosen != 0 && !hasCommand(items, chosen)) chosen = 0;
  if (flags & TPM_RETURNCMD) return int(chosen);
  // With no owner nothing is sent, but the return value still reports the choice.
  if (chosen != 0 && owner) sendMessage(owner, WM_COMMAND, uintptr_t(chosen & 0xFFFF), 0);
  return chosen != 0;
}

}  // namespace plat
