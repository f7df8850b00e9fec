/*
 * Turns a tree of items into a native menu and runs the item the user picks. track numbers the
 * commands, builds the native menu, waits for a choice, finds the item by its id and activates it.
 * createMenuBar stops after building and leaves the native menu to its caller. Numbering, building
 * and searching all walk the tree in the order given by nextItem.
 */
#include "widgets/popup_menu.h"

#include <algorithm>
#include <map>

#include "platform/window.h"
#include "widgets/native_window.h"
#include "widgets/values/file_helpers.h"
#include "widgets/widget.h"

namespace ww {

PopupMenuItem::PopupMenuItem(std::u16string text) : text(std::move(text)) {}

PopupMenuItem::~PopupMenuItem() {
  // Shared pointers elsewhere may keep a child alive, so its back pointer must not stay.
  for (auto& child : children)
    if (child) child->parent = nullptr;
}

PopupMenuItem0* PopupMenuItem::add(std::u16string_view itemText) {
  auto* item = new PopupMenuItem0(std::u16string(itemText));
  addChild(item);
  return item;
}

PopupMenuItem0* PopupMenuItem::add(const char* itemText) { return add(toWideString(itemText)); }

PopupMenuItem0* PopupMenuItem::addSeparator() { return add(u"-"); }

void PopupMenuItem::addChild(PopupMenuItem* item) {
  children.emplace_back(item);
  // nextItem climbs by this link; a child without it would end the walk early.
  item->parent = this;
}

PopupMenuItem* PopupMenuItem::setHotkey(KeyPress key) {
  hotkey = key;
  return this;
}

PopupMenuItem* PopupMenuItem::enable(bool value) {
  enabled = value;
  return this;
}

PopupMenuItem* PopupMenuItem::findChild(std::u16string_view wanted) const {
  for (const auto& child : children)
    if (child->text == wanted) return child.get();
  return nullptr;
}

PopupMenuItem* PopupMenuItem::findChild(const char* wanted) const { return findChild(toWideString(wanted)); }

std::string PopupMenuItem::textAnsi() const { return fromWideString(text.c_str()); }

PopupMenu::PopupMenu() = default;

PopupMenu::~PopupMenu() = default;

// For a root with File (holding Open and Save) and Help, the order is File, Open, Save, Help,
// null.
PopupMenuItem* PopupMenu::nextItem(PopupMenuItem* item) {
  if (!item->children.empty()) return item->children.front().get();
  for (PopupMenuItem* at = item; at && at != &root; at = at->parent) {
    PopupMenuItem* parent = at->parent;
    if (!parent) return nullptr;
    auto& siblings = parent->children;
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& s) { return s.get() == at; });
    if (it != siblings.end() && it + 1 != siblings.end()) return (it + 1)->get();
  }
  return nullptr;
}

// nextId carries over between calls, so the ids differ from the last showing. From 65535, three
// commands get 65534, 65533 and 65532, and the next call starts at 65530.
void PopupMenu::assignIds() {
  nextId -= 1;
  if (nextId < 0) nextId = 0;
  for (PopupMenuItem* item = &root; item; item = nextItem(item)) {
    if (item == &root || item->isSubmenu()) {
      item->id = 0;
      continue;
    }
    item->id = nextId;
    if (nextId > 0) --nextId;
  }
}

PopupMenuItem* PopupMenu::findById(int wanted) {
  for (PopupMenuItem* item = nextItem(&root); item; item = nextItem(item))
    if (!item->isSubmenu() && item->id == wanted) return item;
  return nullptr;
}

plat::HMENU PopupMenu::build(bool bar) {
  std::map<const PopupMenuItem*, plat::HMENU> native;
  const plat::HMENU top = bar ? plat::createMenu() : plat::createPopupMenu();
  native[&root] = top;
  for (PopupMenuItem* item = nextItem(&root); item; item = nextItem(item)) {
    // Tree order puts a submenu before its children, so its native menu is already in the map.
    const plat::HMENU parentMenu = native[item->parent];
    if (item->isSubmenu()) {
      const plat::HMENU sub = plat::createPopupMenu();
      native[item] = sub;
      plat::insertMenu(parentMenu, -1, plat::MF_BYPOSITION | plat::MF_POPUP, sub, item->text);
    } else if (item->text == u"-") {
      plat::appendMenu(parentMenu, plat::MF_SEPARATOR, uintptr_t(item->id), u"");
    } else {
      std::u16string label = item->text;
      if (item->hotkey != KeyPress()) {
        label += u'\t';
        label += toWideString(item->hotkey.toString(true).c_str());
      }
      uint32_t flags = 0;
      if (item->checked) flags |= plat::MF_CHECKED;
      if (!item->enabled) flags |= plat::MF_GRAYED;
      if (item->isDefault) flags |= plat::MF_DEFAULT;
      plat::appendMenu(parentMenu, flags, uintptr_t(item->id), label);
    }
  }
  return top;
}

void PopupMenu::track(int x, int y, Widget* owner) {
  if (root.children.empty()) return;
  assignIds();
  const plat::HMENU menu = build(false);
  Win32::HWND ownerWindow = nullptr;
  if (owner)
    if (Win32::Window32* window = findWindow(owner)) ownerWindow = window->handle();
  // TPM_RETURNCMD makes the call return the chosen id instead of sending WM_COMMAND.
  const int chosen = plat::trackPopupMenu(menu, plat::TPM_RETURNCMD, x, y, ownerWindow);
  // 0 is a cancel, even when more commands than ids were numbered and some got 0.
  if (chosen != 0)
    if (PopupMenuItem* item = findById(chosen)) item->activate();
  // Destroying the top menu also destroys the submenus attached to it.
  plat::destroyMenu(menu);
}

void PopupMenu::trackAtCursor(Widget* owner) {
  const plat::Point at = plat::cursorPos();
  track(at.x, at.y, owner);
}

plat::HMENU PopupMenu::createMenuBar() {
  if (root.children.empty()) return 0;
  // A later track or assignIds renumbers the items, after which findById no longer matches the ids
  // in this bar.
  assignIds();
  return build(true);
}

}  // namespace ww
