// The shop window's three messages from arbitrary bytes against the small items table of
// the item-entry target. The first byte picks the message (0 the catalogue's opening, 1 the
// dynamic list, 2 a bought-back index), the second the server clock's offset; the rest is
// the payload. Nothing is read past the message, no more entries are kept than the count
// allows or the bytes can hold, and a list that reads complete leaves no entry cut.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/memory/pools.h"
#include "fuzz/item_entry/item_tables.h"
#include "net/link/packet.h"
#include "windows/services/shop_payloads.h"

// The smallest item entry (no cards) and the smallest dynamic entry around it.
constexpr std::size_t kSmallestItem = 12;
constexpr std::size_t kSmallestDynEntry = 1 + 8 + 8 + kSmallestItem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

using item_fuzz::countAt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t which = data[0] % 3;
  // Offsets at both ends of the range stress the time conversion.
  const std::int64_t offset = data[1] & 1 ? INT64_MIN + data[1] : INT64_MAX - data[1];
  const std::uint8_t* payload = data + 2;
  const std::size_t length = size - 2;
  const std::vector<std::uint8_t> frame = item_fuzz::framedWithTables(payload, length);
  PacketReader reader(frame.data(), frame.size());
  if (which == 0) {
    ShopOpening opening;
    const bool header = readShopOpening(reader, opening);
    if (!header && !opening.refunds.empty()) std::abort();
    if (header) {
      const std::size_t count = countAt(payload, length, 4);
      if (opening.refunds.size() > count || opening.refunds.size() > length / kSmallestItem) std::abort();
      if (opening.complete != (opening.refunds.size() == count && length >= 6)) std::abort();
    }
  } else if (which == 1) {
    DynShopList list;
    const bool header = readDynShopList(reader, list, offset);
    if (!header && !list.entries.empty()) std::abort();
    if (header) {
      const std::size_t count = countAt(payload, length, 8);
      if (list.entries.size() > count || list.entries.size() > (length - 10) / kSmallestDynEntry) std::abort();
      if (list.complete != (list.entries.size() == count)) std::abort();
    }
  } else {
    std::uint32_t index = 0;
    if (readShopRedeem(reader, index) != (length >= 4)) std::abort();
  }
  if (reader.cursor() > reader.end()) std::abort();
  return 0;
}
