#include "windows/inventory/storage_windows.h"

#include "entities/items/item_record.h"
#include "windows/inventory/item_control.h"
#include "windows/inventory/storage_form.h"

int StorageWindowsPort::storageKind(Form& window) {
  auto* storage = dynamic_cast<StorageForm*>(&window);
  return storage ? storage->storageKind : -1;
}

void StorageWindowsPort::rebuildGrid(Form& window) {
  if (auto* storage = dynamic_cast<StorageForm*>(&window)) storage->refresh();
}

void StorageWindowsPort::fillSlot(Form& window, std::uint32_t storageId) {
  if (auto* storage = dynamic_cast<StorageForm*>(&window)) storage->fillSlot(storageId);
}

bool ItemSlotUnder(Control& control, const ItemRecord*& item) {
  for (Control* c = &control; c; c = c->parent()) {
    if (auto* slot = dynamic_cast<ItemControl*>(c)) {
      ItemMap* map = playerItemMap();
      item = map && slot->place ? map->find(slot->place) : nullptr;
      return true;
    }
  }
  return false;
}
