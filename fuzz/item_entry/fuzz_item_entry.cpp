// Item entries, lists and chat links from arbitrary bytes against a small items table
// with a plain item (1) and equipment with dynamic values (2): nothing is read past the
// input, and every entry that reads whole is written back to the same bytes and reads
// back equal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory/pools.h"
#include "entities/items/item_record.h"
#include "fuzz/item_entry/item_tables.h"
#include "net/link/packet.h"

namespace {

bool sameRecord(const ItemRecord& a, const ItemRecord& b) {
  if (a.typeId != b.typeId || a.count != b.count || a.flags != b.flags || a.cards != b.cards) return false;
  if ((a.vector == nullptr) != (b.vector == nullptr)) return false;
  if (!a.vector) return true;
  if (a.vector->entries.size() != b.vector->entries.size()) return false;
  for (std::size_t i = 0; i < a.vector->entries.size(); ++i)
    if (std::memcmp(&a.vector->entries[i].value, &b.vector->entries[i].value, 4) != 0) return false;
  return true;
}

// Writes the record and checks the bytes are the ones read, then reads them back.
void roundTrip(const ItemRecord& r, const std::uint8_t* from, std::size_t n) {
  PacketWriter w(1);
  writeItem(w, r);
  if (w.failed()) return;  // more cards than one message holds
  const std::size_t size = std::size_t(w.length()) - 4;
  if (size != n || std::memcmp(w.start() + 4, from, n) != 0) std::abort();
  PacketReader again(w.start(), w.length());
  ItemRecord back;
  if (!readItem(again, back) || !again.atEnd() || !sameRecord(back, r)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> frame = item_fuzz::framedWithTables(data, size);

  PacketReader one(frame.data(), frame.size());
  ItemRecord record;
  const std::uint8_t* start = one.cursor();
  if (readItem(one, record)) roundTrip(record, start, std::size_t(one.cursor() - start));
  if (one.cursor() > one.end()) std::abort();

  PacketReader many(frame.data(), frame.size());
  std::vector<ItemRecord> list;
  readItemList(many, list);
  if (list.size() > size / 12 + 1) std::abort();

  ItemRecord linked;
  ItemRecord::readLink(data, static_cast<std::ptrdiff_t>(size), linked);
  return 0;
}
