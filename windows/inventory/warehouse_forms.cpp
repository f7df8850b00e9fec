#include "windows/inventory/warehouse_forms.h"

#include "entities/player/model_instance_player.h"
#include "interface/controls/panel.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "windows/inventory/guild_warehouse_list.h"
#include "windows/inventory/player_items.h"

namespace {

constexpr std::uint32_t kOpenBagPage = 1;
constexpr int kDesignRows = 5;

bool onOpenBagPage(StorageId id) { return storageKind(id) == IS_BAG && storagePage(id) == kOpenBagPage; }

// Rows below the first five for a number of places; the cell after the last place is
// left out once the window is full ("addSlot" needs none then).
int rowsFor(int places, int columns, bool full) { return (places + columns - (full ? 1 : 0)) / columns - kDesignRows; }

}  // namespace

// ---- WarehouseBaseForm -------------------------------------------------------------------

bool WarehouseBaseForm::accept(StorageId item, bool doIt) {
  if (onOpenBagPage(item)) return false;
  if (JoinOntoStack(item, storageKind, doIt)) return true;
  const int free = findFreeSlot();
  if (free < 0) return false;
  if (doIt) SendTwoPlaces(CQ_ITEM_EXCHANGE, item, makeStorageId(storageKind, 0, static_cast<std::uint32_t>(free)));
  return true;
}

bool WarehouseBaseForm::use(StorageId item, bool doIt) { return TakeIntoBag(item, doIt); }

bool WarehouseBaseForm::move(StorageId from, StorageId to, bool doIt) {
  const bool fromBag = ::storageKind(from) == IS_BAG && !onOpenBagPage(from);
  if (!fromBag && static_cast<int>(::storageKind(from)) != storageKind) return false;
  model_instance_player_c* player = PlayerEntity();
  return player && player->moveWithinStorage(from, to, doIt);
}

// ---- WarehouseForm -----------------------------------------------------------------------

WarehouseForm::WarehouseForm() : WarehouseBaseForm("warehouse", IS_WAREHOUSE, kMaxSlots) {}

void WarehouseForm::refresh() {
  if (const model_instance_player_c* player = PlayerEntity()) slotsPerPage = player->bagSizes[4];
  ExtendableForm::refresh();
}

int WarehouseForm::extraRows() {
  const model_instance_player_c* player = PlayerEntity();
  return rowsFor(player ? player->bagSizes[4] : 0, columns(), slotsPerPage >= maxSlots);
}

// ---- WarehouseGuildForm ------------------------------------------------------------------

WarehouseGuildForm::WarehouseGuildForm() : WarehouseBaseForm("warehouseGuild", kKind, kMaxSlots) {}

bool WarehouseGuildForm::readPacket(PacketReader& reader) {
  if (reader.id() != SA_GUILD_GET_WAREHOUSE) return false;
  GuildWarehouseList list;
  // A message too short for its header changes nothing.
  if (!ReadGuildWarehouse(reader, list)) return true;
  size = list.size;
  if (ItemMap* map = items()) {
    map->clearKind(kKind);
    // Only places of the guild warehouse are its own: an entry elsewhere would overwrite
    // another storage's item.
    for (auto& [place, item] : list.entries)
      if (static_cast<int>(::storageKind(place)) == kKind) map->lookup(place) = std::move(item);
  }
  refresh();
  if (Client* client = currentClient())
    if (Form* bag = client->storageForm(IS_BAG, true)) gameWindows().rebuildGrid(*bag);
  return true;
}

void WarehouseGuildForm::refresh() {
  busy = false;
  if (size == 0) {
    // Nothing is drawn: no slots (an earlier list's items are gone from the map) and no
    // "addSlot".
    getSlots(0).removeChildren();
    getChild<Control>("addSlot")->setVisible(false);
    return;
  }
  slotsPerPage = size;
  ExtendableForm::refresh();
}

bool WarehouseGuildForm::canTake(StorageId) { return !busy; }

bool WarehouseGuildForm::accept(StorageId item, bool doIt) {
  const bool done = WarehouseBaseForm::accept(item, doIt);
  busy = busy || (done && doIt);
  return done;
}

bool WarehouseGuildForm::use(StorageId item, bool doIt) {
  const bool done = WarehouseBaseForm::use(item, doIt);
  busy = busy || (done && doIt);
  return done;
}

bool WarehouseGuildForm::move(StorageId from, StorageId to, bool doIt) {
  const bool done = WarehouseBaseForm::move(from, to, doIt);
  busy = busy || (done && doIt);
  return done;
}

int WarehouseGuildForm::extraRows() { return rowsFor(size, columns(), slotsPerPage >= maxSlots); }
