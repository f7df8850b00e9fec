/*
 * Decodes the guild warehouse packet into a fresh list, keeping the entries read before the data
 * ran out.
 */
#include "windows/inventory/guild_warehouse_list.h"

#include "net/link/packet.h"

bool ReadGuildWarehouse(PacketReader& reader, GuildWarehouseList& list) {
  list = {};
  const std::uint16_t size = reader.getU16();
  const std::uint16_t count = reader.getU16();
  if (reader.failed()) return false;
  list.size = size;
  for (std::uint16_t i = 0; i < count; ++i) {
    const StorageId place = reader.getU32();
    ItemRecord item;
    if (reader.failed() || !readItem(reader, item)) return true;
    list.entries.emplace_back(place, std::move(item));
  }
  // Reached only when the loop ran its full count, zero included.
  list.complete = true;
  return true;
}
