/*
 * Turns server messages into plain structures for the windows. Values are read in wire order, and
 * one failed() check after a group covers all reads before it. Single records are copied out only
 * when whole, while lists keep the entries read before a cut.
 */
#include "windows/services/pvp_merchant_payloads.h"

#include "net/link/packet.h"

namespace {

bool readSigned64(PacketReader& reader, std::int64_t& value) {
  const std::int64_t read = reader.getI64();
  if (reader.failed()) return false;
  value = read;
  return true;
}

}  // namespace

bool readTeleportMenu(PacketReader& reader, std::vector<TeleportMenuEntry>& lines) {
  lines.clear();
  const std::uint16_t count = reader.getU16();
  if (reader.failed()) return false;
  for (std::uint16_t i = 0; i < count; ++i) {
    TeleportMenuEntry line;
    line.locationId = reader.getU32();
    line.minLevel = reader.getU32();
    line.maxLevel = reader.getU32();
    // Still a success: a count of 3 with only two whole lines yields two entries.
    if (reader.failed()) break;
    lines.push_back(line);
  }
  return true;
}

bool readTeleportMenuUpdate(PacketReader& reader, TeleportMenuUpdate& update) {
  // Read into a local, so a short message leaves the caller's update unchanged.
  TeleportMenuUpdate read;
  read.index = reader.getU8();
  read.parties = reader.getU8();
  read.kills = reader.getU8();
  read.killsMax = reader.getU8();
  read.minutes = reader.getU8();
  if (reader.failed()) return false;
  update = read;
  return true;
}

bool readPvpResults(PacketReader& reader, PvpResults& results) {
  // Cleared first, so a failed read leaves zeros and no items, not an earlier battle's results.
  results = {};
  const std::uint32_t money = reader.getU32();
  const std::uint32_t exp = reader.getU32();
  const std::uint32_t elenium = reader.getU32();
  if (reader.failed()) return false;
  results.money = money;
  results.exp = exp;
  results.elenium = elenium;
  // A cut item list shows only in complete; the function still returns true.
  results.complete = readItemList(reader, results.items);
  return true;
}

bool readTotoroIncome(PacketReader& reader, std::int64_t& amount) { return readSigned64(reader, amount); }

bool readTotoroProlong(PacketReader& reader, std::int64_t& serverTime) { return readSigned64(reader, serverTime); }
