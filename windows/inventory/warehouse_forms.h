// The warehouses: the personal warehouse ("warehouse", storage kind 3), whose size is the
// player's, and the guild warehouse ("warehouseGuild", kind 14), whose size and contents
// come with the server's list. Both store items from the bag and give them back to the
// bag page their type belongs to; the guild warehouse lets nothing more out after one
// accepted action until the server's next list.
//
// Main thread only.
#pragma once
#include <cstdint>
#include "windows/inventory/extendable_form.h"

class PacketReader;

class WarehouseBaseForm : public ExtendableForm {
 public:
  using ExtendableForm::ExtendableForm;

  // Stores a bag item (not one of bag page 1): onto a stack of the same item with room
  // for all of it, else into the first free place.
  bool accept(StorageId item, bool doIt) override;
  // Takes an item back into the first free place of its bag page.
  bool use(StorageId item, bool doIt) override;
  // A bag item (not of page 1) or one of this window dropped onto a place here.
  bool move(StorageId from, StorageId to, bool doIt) override;
};

class WarehouseForm : public WarehouseBaseForm {
 public:
  static constexpr int kMaxSlots = 63;

  WarehouseForm();

  // The player's warehouse size, then the extendable refresh.
  void refresh() override;
  int extraRows() override;
};

class WarehouseGuildForm : public WarehouseBaseForm {
 public:
  static constexpr int kKind = 14;
  static constexpr int kMaxSlots = 100;

  WarehouseGuildForm();

  // SA_GUILD_GET_WAREHOUSE: the size and the contents replace the kind's entries; the
  // window and the bag are refreshed.
  bool readPacket(PacketReader& reader) override;
  // Busy ends; with a size the window is drawn, with none its grid is emptied.
  void refresh() override;
  bool canTake(StorageId item) override;
  // The base operations; one done makes the window busy.
  bool accept(StorageId item, bool doIt) override;
  bool use(StorageId item, bool doIt) override;
  bool move(StorageId from, StorageId to, bool doIt) override;
  int extraRows() override;

  std::uint16_t size = 0;  // the places the server granted; 0 until the first list
  bool busy = false;       // an action was sent and the next list has not come
};
