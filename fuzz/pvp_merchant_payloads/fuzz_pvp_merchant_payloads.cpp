// The battle menu, its line update, a battle's results and the merchant's takings and
// contract end from arbitrary bytes against the small items table of the item-entry
// target. The first byte picks the message (0 the menu, 1 an update, 2 the results, 3 the
// takings, 4 the contract end); the rest is the payload. Nothing is read past the message,
// no more lines or items are kept than the count allows or the bytes can hold, and a list
// that reads complete leaves no entry cut.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/memory/pools.h"
#include "fuzz/item_entry/item_tables.h"
#include "net/link/packet.h"
#include "windows/services/pvp_merchant_payloads.h"

constexpr std::size_t kSmallestItem = 12;
constexpr std::size_t kMenuLine = 12;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

using item_fuzz::countAt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t which = data[0] % 5;
  const std::uint8_t* payload = data + 1;
  const std::size_t length = size - 1;
  const std::vector<std::uint8_t> frame = item_fuzz::framedWithTables(payload, length);
  PacketReader reader(frame.data(), frame.size());
  switch (which) {
    case 0: {
      std::vector<TeleportMenuEntry> lines;
      const bool header = readTeleportMenu(reader, lines);
      if (header != (length >= 2)) std::abort();
      if (lines.size() > countAt(payload, length, 0) || lines.size() > length / kMenuLine) std::abort();
      for (const TeleportMenuEntry& line : lines)
        if (line.parties || line.kills || line.killsMax || line.minutes) std::abort();
      break;
    }
    case 1: {
      TeleportMenuUpdate update;
      if (readTeleportMenuUpdate(reader, update) != (length >= 5)) std::abort();
      break;
    }
    case 2: {
      PvpResults results;
      const bool header = readPvpResults(reader, results);
      if (header != (length >= 12)) std::abort();
      if (!header && !results.items.empty()) std::abort();
      if (header) {
        const std::size_t count = countAt(payload, length, 12);
        if (results.items.size() > count || results.items.size() > (length - 12) / kSmallestItem) std::abort();
        if (results.complete != (results.items.size() == count && length >= 14)) std::abort();
      }
      break;
    }
    default: {
      std::int64_t value = 0;
      const bool read = which == 3 ? readTotoroIncome(reader, value) : readTotoroProlong(reader, value);
      if (read != (length >= 8)) std::abort();
      break;
    }
  }
  if (reader.cursor() > reader.end()) std::abort();
  return 0;
}
