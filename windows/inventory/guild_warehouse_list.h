// The guild warehouse's list as the server sends it (SA_GUILD_GET_WAREHOUSE): the number
// of places granted and the items stored, each under its place.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "entities/items/item_record.h"
#include "logic/records/storage_id.h"

class PacketReader;

// The payload of the guild warehouse's list: u16 size, u16 count, then entries of a u32
// place and an item entry.
struct GuildWarehouseList {
  std::uint16_t size = 0;
  std::vector<std::pair<StorageId, ItemRecord>> entries;
  bool complete = false;  // every counted entry read whole
};
// Reads the list; false when the header (size and count) does not read. The count only
// bounds the loop (nothing is reserved from it): an entry cut short ends the list after
// the entries read whole.
bool ReadGuildWarehouse(PacketReader& reader, GuildWarehouseList& list);
