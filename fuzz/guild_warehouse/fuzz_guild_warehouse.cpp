// The guild warehouse's list from arbitrary bytes against the small items table of the
// item-entry target: nothing is read past the message, no more entries are kept than the
// count allows or the bytes can hold, and a list that reads complete leaves no entry cut.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/memory/pools.h"
#include "fuzz/item_entry/item_tables.h"
#include "net/link/packet.h"
#include "windows/inventory/guild_warehouse_list.h"

// The smallest entry: a place and an item without cards (4 + 12 bytes).
constexpr std::size_t kSmallestEntry = 16;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> frame = item_fuzz::framedWithTables(data, size);
  PacketReader reader(frame.data(), frame.size());
  GuildWarehouseList list;
  const bool header = ReadGuildWarehouse(reader, list);
  if (reader.cursor() > reader.end()) std::abort();
  if (!header && (!list.entries.empty() || list.size != 0)) std::abort();
  if (header) {
    const std::size_t count = static_cast<std::size_t>(data[2] | (data[3] << 8));
    if (list.entries.size() > count || list.entries.size() > (size - 4) / kSmallestEntry) std::abort();
    if (list.complete != (list.entries.size() == count)) std::abort();
  }
  return 0;
}
