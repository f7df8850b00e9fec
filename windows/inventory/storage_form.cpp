/*
 * Draws the places of one storage kind as slots and keeps them in step with the player's item map.
 * refresh rebuilds the view: fillPage names the slots by their storage ids and empties them, then
 * fillSlot puts an item control into those whose entry holds something. windowQuant handles the
 * tabs and page buttons, which change currentTab or firstIndex and refresh again; those two values
 * decide which ids the slots stand for. Derived windows may replace the container or the fill
 * step. ItemsEqual holds the rule for treating two entries as the same item.
 */
#include "windows/inventory/storage_form.h"

#include <algorithm>
#include <string>

#include "core/archive/loader.h"
#include "entities/items/item_record.h"
#include "hints/hint_build.h"
#include "interface/controls/button.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/core/control_load.h"
#include "interface/core/ui.h"
#include "interface/forms/text_helpers.h"
#include "logic/values/schema_values.h"
#include "net/session/client.h"
#include "windows/inventory/item_control.h"

namespace {

constexpr char kItemLayout[] = "ui/forms/item.form";

int childCount(const Control& c) {
  int n = 0;
  for (Control* child = c.firstChild(); child; child = child->nextSibling()) ++n;
  return n;
}

std::int32_t valueAsInt(const ItemRecord& record, int index) {
  return static_cast<std::int32_t>(record.get(index));
}

void releaseCapture() { ui().setCapture(nullptr, false); }

void detachHeld() {
  if (Client* client = currentClient()) client->detachHeldControl();
}

CheckButton* tabButton(Control& window, int tab) {
  return window.getChild<Control>("tabs")->getChildAt<CheckButton>(tab);
}

}  // namespace

StorageForm::StorageForm(std::string_view name, int kind) : FormHandle(name, true) {
  slotsPerPage = settings->gridSize.x * settings->gridSize.y;
  usedCount = slotsPerPage;
  storageKind = kind;
  if (settings->tabsNumber >= 2 && !settings->expandedTabs) tabButton(*this, 0)->setChecked(true);
  releaseCapture();
}

StorageForm::~StorageForm() {
  releaseCapture();
  // Windows with this setting treat their places as temporary: the entries of the kind leave the
  // map together with the window.
  if (settings->clearItems)
    if (ItemMap* map = items()) map->clearKind(storageKind);
  detachHeld();
}

ItemMap* StorageForm::items() { return playerItemMap(); }

void StorageForm::show(bool visible) {
  FormHandle::show(visible);
  if (!visible) detachHeld();
}

void StorageForm::selectTab(int tab) {
  // Set before refresh, which fills the page of currentTab. It also keeps windowQuant from
  // selecting the same tab again.
  currentTab = tab;
  tabButton(*this, tab)->setChecked(true);
  refresh();
}

int StorageForm::findFreeSlot() {
  ItemMap* map = items();
  if (!map) return -1;
  // A scrolling storage is searched over its whole range, not just the visible page. The result is
  // an index on page 0, or -1 when there is no item map or no free place.
  const int range = settings->scrolls[0] ? maxSlots : slotsPerPage;
  for (int i = 0; i < range; ++i)
    if (map->lookup(makeStorageId(storageKind, 0, static_cast<std::uint32_t>(i))).empty()) return i;
  return -1;
}

void StorageForm::refresh() {
  releaseCapture();
  ParsedLayout itemLayout = ParsedLayout::fromFile(kItemLayout);
  // The layout is parsed once and shared by the item controls made during this refresh. It is a
  // local, so the pointer has to be cleared before returning; outside a refresh fillSlot loads the
  // file itself.
  refreshItemLayout_ = &itemLayout;
  fillShown();
  refreshItemLayout_ = nullptr;
}

void StorageForm::fillShown() {
  if (!settings->expandedTabs) {
    fillPage(currentTab);
  } else {
    for (int t = 0; t < settings->tabsNumber; ++t) fillPage(t);
  }
  usedCount = 0;
  ItemMap* map = items();
  if (!map) return;
  // fillSlot may insert into the map (an absent place reads empty), so the walk goes by
  // key rather than by iterator.
  const StorageId first = makeStorageId(storageKind, 0, 0);
  std::vector<StorageId> ids;
  for (const ItemMap::Entry& entry : *map) {
    // Keys are sorted by kind, so the walk can stop at the first entry of another one.
    if (entry.first < first) continue;
    if (::storageKind(entry.first) != storageKind) break;
    ids.push_back(entry.first);
  }
  for (StorageId id : ids) {
    if (!settings->expandedTabs && static_cast<std::int32_t>(storagePage(id)) != currentTab) continue;
    fillSlot(id);
    // Holds the highest place seen plus one, not the number of items: entries at 0, 3 and 17 give
    // 18. pageQuant derives the page total from it.
    usedCount = std::max(usedCount, static_cast<std::int32_t>(storageSlot(id)) + 1);
  }
}

void StorageForm::fillPage(int page) {
  Panel& container = getSlots(page);
  if (settings->fillGrid) {
    const int columns = settings->gridSize.x;
    // Rounded up, so 10 slots in 4 columns make 3 rows.
    const int rows = columns > 0 ? (slotsPerPage + columns - 1) / columns : 0;
    container.fillGridPanels(columns, rows, settings->gridElement.c_str(), slotsPerPage);
  }
  // A layout with fewer panels than slotsPerPage limits the loop, so no absent child is asked for.
  const int n = std::min(slotsPerPage, childCount(container));
  for (int i = 0; i < n; ++i) {
    Control* slot = slotControl(page, i);
    // The id moves with the scroll position: when the first index is 20, the slot at position 3
    // stands for place 23. The mask keeps the place within 16 bits.
    const StorageId id = makeStorageId(storageKind, static_cast<std::uint32_t>(page),
                                       static_cast<std::uint32_t>(firstIndex[currentTab] + i) & 0xffffu);
    slot->name = std::to_string(id).c_str();
    slot->removeChildren();
  }
}

Control* StorageForm::slotControl(int page, int index) {
  Control& container = getSlots(page);
  if (settings->panelInSlot) return container.getChildAt<Control>(index)->getChildAt<Control>(0);
  return container.getChildAt<Control>(index);
}

void StorageForm::fillSlot(StorageId id) {
  const int page = static_cast<int>(storagePage(id));
  // The reverse of the naming in fillPage: place 23 with a first index of 20 gives position 3.
  // Places scrolled out of view fall outside the range and are not drawn.
  const int index = static_cast<int>(storageSlot(id)) - firstIndex[currentTab];
  if (page != currentTab && !settings->expandedTabs) return;
  if (::storageKind(id) == IS_ABILITY) return;
  if (index < 0 || index >= slotsPerPage) return;
  ItemMap* map = items();
  if (!map) return;

  Control* slot = slotControl(page, index);
  const ItemRecord& record = map->lookup(id);
  if (!record.empty()) {
    auto* control = dynamic_cast<ItemControl*>(slot->firstChild());
    if (!control) {
      // A linked entry takes its kind from the link, so a quick slot that refers to an ability
      // gets an ability control.
      const StorageId kindSource = record.storageId ? record.storageId : id;
      control = new ItemControl(::storageKind(kindSource) != IS_ABILITY,
                                storageKind == IS_ABILITY || storageKind == IS_SHOP);
      slot->appendChild(control);
      if (refreshItemLayout_)
        LoadFromParsed(*control, *refreshItemLayout_, {0, 0}, 0, true);
      else
        control->loadFromFile(kItemLayout, {0, 0}, 0, true);
    }
    // Stays -1 when no count is to be passed on, as for a single bag item. A shop entry passes
    // even a 1, and a quick slot with a non-equipment item passes even a 0, so a used-up stack can
    // be seen.
    std::int32_t count = -1;
    const int kind = ::storageKind(id);
    if (record.count > 1 || (kind == IS_SHOP && record.count != 0)) {
      count = record.count;
    } else if (kind == IS_QBAR && record.storageId && ::storageKind(record.storageId) != IS_ABILITY) {
      const LogicItem* body = logicItemBody(static_cast<std::uint32_t>(record.typeId));
      if (!dynamic_cast<const LogicEquip*>(body)) count = record.count;
    }
    control->setItem(count, static_cast<std::uint32_t>(record.typeId), id);
  } else if (slot->firstChild()) {
    slot->removeChildren();
  }

  // The window's "name" text, found beside the slot.
  Control* holder = slot->parent();
  Text* label = holder ? dynamic_cast<Text*>(holder->findChild("name", true)) : nullptr;
  if (!label) return;
  const ItemRecord& shown = map->lookup(id);  // the lookup above may have moved the entries
  if (shown.empty()) {
    label->setText(u"", false);
    return;
  }
  const LogicItem* body = logicItemBody(static_cast<std::uint32_t>(shown.typeId));
  std::u16string text = shown.elementText(false);
  text += ColorTagFromColor4f(itemGradeColor(shown));
  if (body) text += body->name;
  text += u"</color>";
  label->setText(text, false);
}

bool StorageForm::windowQuant() {
  if (settings->tabsNumber >= 2 && !settings->expandedTabs) {
    for (int i = 0; i < settings->tabsNumber && i < kMaxTabs; ++i) {
      if ((tabButton(*this, i)->flags & CheckButton::checked) && i != currentTab) selectTab(i);
    }
  }
  if (currentTab >= 0 && currentTab < kMaxTabs && settings->scrolls[currentTab]) {
    pageQuant();
  } else if (std::any_of(std::begin(settings->scrolls), std::end(settings->scrolls), [](bool b) { return b; })) {
    // Another tab of this window scrolls but the current one does not, so the page controls are
    // hidden.
    if (Control* pages = findChild("pages", true)) pages->setVisible(false);
  }
  return FormHandle::windowQuant();
}

void StorageForm::pageQuant() {
  const std::int32_t per = std::max(slotsPerPage, 1);
  std::int32_t& first = firstIndex[currentTab];
  // Both numbers are rounded up. With 20 slots a page, a first index of 20 and 45 places used,
  // this shows page 2 of 3.
  const std::int32_t page = (first + per - 1) / per + 1;
  const std::int32_t total = std::max((usedCount + per - 1) / per, 1);
  Control* pages = getChild<Control>("pages");
  pages->setVisible(!settings->hideScroll || total >= 2);
  pages->getChild<Text>("numbers")->setText(DecimalText(page) + u"/" + DecimalText(total), false);
  Button* next = getChild<Button>("next");
  Button* prev = getChild<Button>("prev");
  SetFlagBit(next->flags, Control::disabled, !(page < total));
  SetFlagBit(prev->flags, Control::disabled, !(page > 1));
  if (next->popClick()) {
    // Never goes beyond the start of the last page: with 45 places used and 20 a page that is 40.
    // The reference changes firstIndex itself, so refresh sees the new position.
    first = std::min(first + per, per * ((usedCount - 1) / per));
    refresh();
  }
  if (prev->popClick()) {
    first = std::max(0, first - per);
    refresh();
  }
}

// Counts and links are left out of the comparison, so stacks of different sizes can be equal. The
// quick bar relies on this to add them up.
bool ItemsEqual(const ItemRecord& a, const ItemRecord& b) {
  return a.typeId == b.typeId && (a.flags & kItemUnmergedFlag) == (b.flags & kItemUnmergedFlag) &&
         valueAsInt(a, 11) == valueAsInt(b, 11) && valueAsInt(a, 23) == valueAsInt(b, 23) &&
         a.element() == b.element() && a.cards == b.cards;
}
