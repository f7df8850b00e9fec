/*
 * Turns the shop messages into plain records, reading fields strictly in wire order. Reads are
 * checked in groups through the reader's failed state, and the return value tells whether the
 * fixed part arrived, while complete tells whether the list behind it did.
 */
#include "windows/services/shop_payloads.h"

#include <limits>

#include "net/link/packet.h"

namespace {

// Reads the low u32 first, then the high u32.
std::int64_t readInt64(PacketReader& reader) {
  // Two separate statements fix the order of the reads; within one expression it would be
  // unspecified. Low 5 and high 1 give 4294967301.
  const std::uint64_t low = reader.getU32();
  const std::uint64_t high = reader.getU32();
  return static_cast<std::int64_t>(low | (high << 32));
}

}  // namespace

std::int64_t SaturatingDifference(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // Overflow needs operands of opposite sign, so the sign of b names the end that was passed: 0
  // minus the minimum gives the maximum, the minimum minus 1 stays the minimum.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t LocalTimeOf(std::int64_t serverTime, std::int64_t serverTimeOffset) {
  return SaturatingDifference(serverTime, serverTimeOffset);
}

bool readDynShopEntry(PacketReader& reader, DynShopEntry& entry, std::int64_t serverTimeOffset) {
  const std::uint8_t currency = reader.getU8();
  const std::int64_t cost = readInt64(reader);
  const std::int64_t availableAt = readInt64(reader);
  if (reader.failed() || !readItem(reader, entry)) return false;
  entry.currency = currency;
  entry.cost = cost;
  entry.availableAt = LocalTimeOf(availableAt, serverTimeOffset);
  return true;
}

bool readDynShopList(PacketReader& reader, DynShopList& list, std::int64_t serverTimeOffset) {
  list = {};
  const std::uint32_t owner = reader.getU32();
  const std::uint32_t stamp = reader.getU32();
  const std::uint16_t count = reader.getU16();
  if (reader.failed()) return false;
  list.owner = owner;
  list.stamp = stamp;
  for (std::uint16_t i = 0; i < count; ++i) {
    DynShopEntry entry;
    // A cut entry still returns true, with complete left false, so callers must check both.
    if (!readDynShopEntry(reader, entry, serverTimeOffset)) return true;
    list.entries.push_back(std::move(entry));
  }
  list.complete = true;
  return true;
}

bool readShopOpening(PacketReader& reader, ShopOpening& opening) {
  opening = {};
  opening.npcId = reader.getU32();
  if (reader.failed()) return false;
  opening.complete = readItemList(reader, opening.refunds);
  return true;
}

bool readShopRedeem(PacketReader& reader, std::uint32_t& index) {
  index = reader.getU32();
  return !reader.failed();
}
