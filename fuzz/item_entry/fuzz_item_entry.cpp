// Item entries, lists and chat links from arbitrary bytes against a small items table
// with a plain item (1) and equipment with dynamic values (2): nothing is read past the
// input, and every entry that reads whole is written back to the same bytes and reads
// back equal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/modules/module.h"
#include "core/memory/pools.h"
#include "core/storage/storage.h"
#include "entities/items/item_record.h"
#include "logic/formula/context.h"
#include "logic/records/tests/tree_builder.h"
#include "logic/schema/tests/schema_fixture.h"
#include "logic/storage/logic_storage.h"
#include "net/link/packet.h"

namespace {

using namespace logic_test;

std::string schemaXml() {
  return schema_test::schemaXml({
      {1, 0, 1, "Char"},
      {2, 1, 3, "level", "0"},
      {3, 0, 1, "Item"},
      {4, 3, 3, "a", "1", "", "true"},
      {5, 3, 3, "b", "2"},
      {6, 3, 8, "c", "3", "", "true"},
      {7, 3, 4, "d", "4", "", "true"},
  });
}

struct Tables {
  Tables() {
    resetLogicStorageState();
    if (!schema_test::loadAndCompile(schemaXml()).ok) std::abort();
    installExecuteContext(std::make_unique<LogicRecordContext>(schemaDataSet()));
    compileSchemaFormulas(*executeContext());
    servlib::storage_folder_c root;
    servlib::storage_folder_c* items = addFolder(root, "items");
    for (auto [id, type0] : {std::pair{1u, 1}, {2u, 3}}) {
      servlib::storage_folder_c* r = addFolder(*items);
      addUint(*r, "id", id);
      addInt(*r, "type0", type0);
      addInt(*r, "type1", 7);
    }
    if (!module.loadRoot(root).ok) std::abort();
  }
  basemodule_list_c list;
  module_logic_storage_c module;
};

bool sameRecord(const ItemRecord& a, const ItemRecord& b) {
  if (a.typeId != b.typeId || a.count != b.count || a.flags != b.flags || a.cards != b.cards) return false;
  if ((a.vector == nullptr) != (b.vector == nullptr)) return false;
  if (!a.vector) return true;
  if (a.vector->entries.size() != b.vector->entries.size()) return false;
  for (std::size_t i = 0; i < a.vector->entries.size(); ++i)
    if (std::memcmp(&a.vector->entries[i].value, &b.vector->entries[i].value, 4) != 0) return false;
  return true;
}

std::vector<std::uint8_t> frameOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> frame(4, 0);
  frame.insert(frame.end(), data, data + size);
  return frame;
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
  static Tables* tables = new Tables;
  (void)tables;
  const std::vector<std::uint8_t> frame = frameOf(data, size);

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
