/*
 * Opens popup menus at the cursor and closes them on a choice, a key, a press or a timer. create
 * fills the rows, attaches the menu to the root, focuses it, and arranges it before placing it,
 * since the place depends on the size. Clicked rows and digit keys both end in select, which
 * closes first and answers afterwards. Open menus are siblings in the root: close and quant work
 * on the siblings that follow a menu, so their order there matters.
 */
#include "interface/controls/popup_menu.h"

#include <algorithm>

#include "core/strings/static_object.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "platform/window.h"
#include "render/device/render_device.h"

namespace {

// How long a control may stay above a menu away from the cursor, in seconds.
constexpr float kStrayCloseTime = 1.0f;

// One candidate and one timer serve every menu.
struct StrayAboveMenu {
  SafePtr<Control> candidate;
  float timer = 0;
};
StrayAboveMenu& stray() {
  static StaticObject<StrayAboveMenu> state;
  return state.get();
}

}  // namespace

MenuItemsList* MenuItemsList::create(std::span<const std::u16string_view> items, Callback callback) {
  auto* menu = new MenuItemsList;
  const SharedRef<Control> hold(menu);
  menu->callback = std::move(callback);
  menu->layout = LoadFileSync("ui/forms/popupmenu.form");
  // Without the form the menu is still built and gets its rows.
  if (menu->layout)
    menu->loadFromText(reinterpret_cast<const char*>(menu->layout.data()), int(menu->layout.size()), 0, {0, 0},
                       false);
  menu->flags |= alwaysOnTop;
  for (std::u16string_view item : items) {
    // "!Delete" becomes a disabled row reading "Delete". The empty test comes first because
    // item[0] needs a character.
    const bool off = !item.empty() && item[0] == u'!';
    TextItem* row = menu->addTextItem(off ? item.substr(1) : item);
    if (off) row->flags |= disabled;
    // afterChildrenLayout takes the menu's width from the row texts, so each must be as wide as
    // its own words.
    row->text->flags |= Text::autoWidth;
  }
  ui().root.appendChild(menu);
  ui().setFocus(menu, false);
  menu->arrangeItems(true);
  const Tvec<short, 2> cursor = ui().mousePos;
  const Tvec<short, 2> screen = UiScreenSize();
  // With a screen 1920 wide and a menu of 200, the limit for x is 1720, so a cursor at 1800 opens
  // the menu at 1720.
  menu->pos = {ClampToScreen(cursor.x, screen.x - menu->size.x), ClampToScreen(cursor.y, screen.y - menu->size.y)};
  return menu;
}

void MenuItemsList::afterChildrenLayout() {
  DropDownList::afterChildrenLayout();
  int width = 0;
  for (Control* c = container->firstChild(); c; c = c->nextSibling())
    if (c->typeId() == TextItem::kTypeId) width = std::max<int>(width, static_cast<TextItem*>(c)->text->size.x);
  // The height is the bottom edge of the last child, so rows have to be stacked in child order. A
  // menu without rows becomes 0 by 0.
  const Control* last = container->lastChild();
  size = {short(width), short(last ? last->pos.y + last->size.y : 0)};
}

void MenuItemsList::updatePosition(int previousScale) {
  DropDownList::updatePosition(previousScale);
  // Zero means there is no earlier scale to convert from, and it would be a divisor below. From
  // scale 100 to 150, a position of 300 becomes 450.
  if (previousScale == 0) return;
  const int scale = ui().scale;
  pos = {short(pos.x * scale / previousScale), short(pos.y * scale / previousScale)};
}

void MenuItemsList::updateSize() {
  // The menu stays where the cursor opened it, whatever position the base class works out.
  const Tvec<short, 2> kept = pos;
  DropDownList::updateSize();
  pos = kept;
}

void MenuItemsList::select(Item* row) {
  // The close below releases the focused menu, which may be this one: the callback is
  // read from a menu that is still alive.
  const SharedRef<Control> hold(this);
  if (Control* focused = ui().focus.get(); focused && focused->typeId() == kTypeId)
    static_cast<MenuItemsList*>(focused)->close();
  // A null row closes without an answer. The callback comes last, so it can open a new menu
  // without this call closing it.
  if (row && callback) callback(row->id);
}

bool MenuItemsList::keyEvent(int kind, int code) {
  if (kind != 0) return false;
  if (code == int(plat::VK_ESCAPE)) {
    close();
    return true;
  }
  if (code < '0' || code > '9') return false;
  // '1' to '9' give 0 to 8 and '0' gives 9. With fewer rows the walk ends on null, and the key is
  // reported as not handled.
  const int index = code == '0' ? 9 : code - '1';
  Control* c = container->firstChild();
  for (int i = 0; c && i < index; ++i) c = c->nextSibling();
  auto* row = dynamic_cast<Item*>(c);
  if (!row || (row->flags & disabled)) return false;
  select(row);
  return true;
}

void MenuItemsList::onEvent(MouseEventType type, Tvec<short, 2>) {
  if (type == MouseEventType::lbDown || type == MouseEventType::rbDown) close();
}

void MenuItemsList::close() {
  const SharedRef<Control> hold(this);
  // The recursion closes the last menu first: with A, B and C in a row, closing A removes C, then
  // B, then A. It stops at the first sibling that is not a menu.
  if (Control* next = nextSibling(); next && next->typeId() == kTypeId) static_cast<MenuItemsList*>(next)->close();
  if (Control* owner = parent()) owner->removeChild(this);
}

void MenuItemsList::quant() {
  Control* root = parent();
  if (!root) return;
  const SharedRef<Control> hold(this);
  const Tvec<short, 2> cursor = ui().mousePos;
  Control* candidate = nullptr;
  // Walks from the topmost control down to this menu and stops at the one under the cursor,
  // leaving the lowest control passed on the way. With A and B above the menu, a cursor over
  // neither picks A, over A picks B, and over B picks none.
  for (Control* c = root->lastChild(); c && c != this; c = c->prevSibling()) {
    if (c->hitTest(cursor - c->pos)) break;
    candidate = c;
  }
  StrayAboveMenu& s = stray();
  // A different candidate, or none, restarts the count, so the second must pass without a break.
  if (candidate != s.candidate.get()) {
    s.candidate = candidate;
    s.timer = 0;
  }
  if (!candidate) return;
  s.timer += g_renderDevice.frameDt;
  if (s.timer < kStrayCloseTime) return;
  s.timer = 0;
  const SharedRef<Control> closing(candidate);
  if (candidate->typeId() == kTypeId)
    static_cast<MenuItemsList*>(candidate)->close();
  else
    root->removeChild(candidate);
}
