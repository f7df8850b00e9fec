// StorageForm: the base of every game window that shows the player's items in a grid of
// slots (bag, warehouses, quick bar, equipment, abilities, shops, trade, mail, upgrade,
// cards, rewards). It mirrors one storage kind of the player's item map, a page at a time
// or with all tabs side by side, with optional tab buttons and page controls, and keeps
// one ItemControl in each slot that holds an item.
//
// Its slots are drop targets named by their place (the StorageId in decimal). Moves of
// items between windows are decided by the windows of the two storage kinds: the source
// window's canTake, the target window's move, the item's window's use, and a window's
// accept for a bag item used while it is open. With doIt false these only answer whether
// the action is possible.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string_view>

#include "interface/forms/form_handle.h"
#include "logic/records/storage_id.h"

class ItemMap;
class ParsedLayout;
struct ItemRecord;

class StorageForm : public FormHandle {
 public:
  static constexpr int kMaxTabs = 4;

  // name: the window (and its layout "ui/forms/<name>.form"); storageKind: the kind it
  // shows.
  StorageForm(std::string_view name, int storageKind);
  // Releases the capture; with clearItems drops the kind's entries of the player; lets
  // the session's held item control go.
  ~StorageForm() override;

  // Tab buttons, page controls, then the base quant.
  bool windowQuant() override;
  // The base's show; on hiding, the session's held item control goes.
  void show(bool visible) override;

  // Rebuilds the shown page(s) and fills every slot of the kind on them.
  virtual void refresh();
  // Brings one place's slot up to date (places off the shown page are ignored).
  virtual void fillSlot(StorageId id);
  // The slot drop target of a page's index (panelInSlot: the first child of the grid
  // panel); the shared dummy when absent.
  virtual Control* slotControl(int page, int index);
  // Whether the session takes the window as the current target for items while visible.
  virtual bool isActive() { return true; }
  // False forbids taking the item out of the window.
  virtual bool canTake(StorageId /*item*/) { return true; }
  // A bag item offered to the window (the player uses it while the window is open).
  virtual bool accept(StorageId /*item*/, bool /*doIt*/) { return false; }
  // An item of this window used.
  virtual bool use(StorageId /*item*/, bool /*doIt*/) { return false; }
  // An item dropped onto the place `to` of this window.
  virtual bool move(StorageId /*from*/, StorageId /*to*/, bool /*doIt*/) { return false; }

  // Makes the tab current, checks its button and refreshes.
  void selectTab(int tab);
  // The first index of page 0 whose place is empty (looked up by index, so empty records
  // are left in the map), within maxSlots on a paged first tab, else slotsPerPage; -1
  // when every place is taken.
  int findFreeSlot();
  // Builds the page's grid (fillGrid) and names and empties its slots.
  void fillPage(int page);

  // The player's item map, or null while there is no player.
  static ItemMap* items();

  std::int32_t firstIndex[kMaxTabs] = {0, 0, 0, 0};
  std::int32_t slotsPerPage = 0;
  std::int32_t maxSlots = 64;
  std::int32_t usedCount = 0;
  std::int32_t storageKind = 0;
  std::int32_t currentTab = 0;

 private:
  // The page controls of a paged tab.
  void pageQuant();
  // The refresh's work: the shown pages built and every slot of the kind filled.
  void fillShown();

  // While a refresh fills every slot: the item control's layout, parsed once for all of
  // them; a single slot's fill reads it from its file.
  ParsedLayout* refreshItemLayout_ = nullptr;
};

// Two records show the same item: type, the flag bit 8, grade (11) and upgrade level
// (23) as integers, option grade and the card list.
bool ItemsEqual(const ItemRecord& a, const ItemRecord& b);
