// The messages of the NPC shop window as the server sends them: the catalogue's opening
// (the NPC and the player's buy-back list), the dynamic shop's list of goods with prices
// and delivery times, and the index of a bought-back entry. Kept apart from the window so
// that the readers can be exercised alone.
#pragma once
#include <cstdint>
#include <vector>

#include "entities/items/item_record.h"

class PacketReader;

// One good of a dynamic shop: the item, its price in a currency and the local time (wall
// clock seconds) from which it can be had; an item count of 0 means it is still being
// delivered.
struct DynShopEntry : ItemRecord {
  std::int64_t cost = 0;
  std::uint8_t currency = 0;
  std::int64_t availableAt = 0;
};

// The dynamic shop's list: the owner entity, the stamp purchases echo, the goods.
struct DynShopList {
  std::uint32_t owner = 0;
  std::uint32_t stamp = 0;
  std::vector<DynShopEntry> entries;
  bool complete = false;  // every counted entry read whole
};

// The catalogue's opening: the NPC id as sent and the buy-back items.
struct ShopOpening {
  std::uint32_t npcId = 0;
  std::vector<ItemRecord> refunds;
  bool complete = false;
};

// a - b, held at the ends of the 64-bit range instead of wrapping.
std::int64_t SaturatingDifference(std::int64_t a, std::int64_t b);
// A server time less the offset of the server's clock to ours, held at the ends of the
// 64-bit range instead of wrapping.
std::int64_t LocalTimeOf(std::int64_t serverTime, std::int64_t serverTimeOffset);

// byte currency, signed 64-bit cost, signed 64-bit time in server seconds, item entry
// (64-bit values low u32 first). False when the entry does not read whole.
bool readDynShopEntry(PacketReader& reader, DynShopEntry& entry, std::int64_t serverTimeOffset);
// u32 owner, u32 stamp, u16 n, n entries. False when the header does not read; the count
// only bounds the loop: an entry cut short ends the list after the entries read whole.
bool readDynShopList(PacketReader& reader, DynShopList& list, std::int64_t serverTimeOffset);
// u32 NPC id, u16 n, n item entries; false when the id does not read, the entries read
// whole kept.
bool readShopOpening(PacketReader& reader, ShopOpening& opening);
// u32 index; false when it does not read.
bool readShopRedeem(PacketReader& reader, std::uint32_t& index);
