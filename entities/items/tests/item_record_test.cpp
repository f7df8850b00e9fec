#include "entities/items/item_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/memory/pools.h"
#include "core/memory/tests/pools_env.h"
#include "logic/records/abilities.h"
#include "logic/records/tests/record_fixture.h"
#include "logic/schema/tests/schema_fixture.h"
#include "logic/storage/logic_storage.h"
#include "net/link/packet.h"

namespace {

#include "entities/items/tests/item_entries.inc"

using namespace logic_test;

// "Item" has Numbers A00 .. A23 (positions 0 .. 23); A02 and A18 are dynamic, and so is
// the Enum A07 (positions the item records keep their typed fields at are avoided). "Skill" and "Char" have one Number each.
std::string itemSchemaXml() {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SchemaDataSet>\n";
  s += schema_test::nodeXml({1, 0, 1, "Char"});
  s += schema_test::nodeXml({2, 1, 3, "A00", "0"});
  s += schema_test::nodeXml({3, 0, 1, "Skill"});
  s += schema_test::nodeXml({4, 3, 3, "A00", "0"});
  s += schema_test::nodeXml({5, 0, 1, "Item"});
  for (int i = 0; i < 24; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "A%02d", i);
    const bool dynamic = i == 2 || i == 7 || i == 18;
    s += schema_test::nodeXml({10 + i, 5, i == 7 ? 8 : 3, name, "0", "", dynamic ? "true" : ""});
  }
  return s + "</SchemaDataSet>\n";
}

ItemMap g_playerItems;
ItemMap* playerItems() { return &g_playerItems; }

// Items 100 (plain: element value 3, level 5), 200 (equipment, fixed card 500, element 3,
// grade 2, dynamic A02 = 0.5) and 300 (equipment, no values set); ability 5.
class ItemRecords : public RecordsWithStorage {
 protected:
  void SetUp() override {
    RecordsWithStorage::SetUp();
    useSchema(itemSchemaXml());
    servlib::storage_folder_c root;
    servlib::storage_folder_c* items = addFolder(root, "items");
    servlib::storage_folder_c& plain = addItem(*items, 100, 1, 0);
    addProp(plain, "A10", 3.0f);
    addProp(plain, "A23", 5.0f);
    servlib::storage_folder_c& equip = addItem(*items, 200, 3, 7);
    addInt(equip, "fixedCard", 500);
    addInt(equip, "slotCount", 2);
    addProp(equip, "A10", 3.0f);
    addProp(equip, "A11", 2.0f);
    addProp(equip, "A02", 0.5f);
    addItem(*items, 300, 3, 7);
    servlib::storage_folder_c* abilities = addFolder(root, "abilities");
    servlib::storage_folder_c* ability = addFolder(*abilities);
    addUint(*ability, "id", 5);
    addProp(*ability, "A00", 42.0f);
    load(root);
    setPlayerItemMapSource(&playerItems);
  }
  void TearDown() override {
    g_playerItems.clear();
    setPlayerItemMapSource(nullptr);
    RecordsWithStorage::TearDown();
  }
  static const SchemaVectorHandle& itemValues(std::uint32_t id) { return *findItem(id)->body.get(); }
  // A bag entry of the player's map.
  static ItemRecord& bagEntry(std::uint32_t slot, std::int32_t id, std::int16_t count) {
    ItemRecord& entry = g_playerItems.lookup(makeStorageId(IS_BAG, 0, slot));
    entry = ItemRecord(id);
    entry.count = count;
    entry.cards = {7, 0};
    return entry;
  }
};

TEST_F(ItemRecords, ConstructionFromTypeIdsAndShopEntries) {
  const ItemRecord empty(0);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.vector, nullptr);

  const ItemRecord item(100);
  EXPECT_EQ(item.typeId, 100);
  EXPECT_EQ(item.count, 1);
  EXPECT_EQ(item.vector, itemValues(100).vector);  // shared with the logic record

  const ItemRecord ability(-5);
  EXPECT_EQ(ability.typeId, 5);
  EXPECT_EQ(ability.count, 1);
  EXPECT_EQ(ability.vector, findAbility(5)->vector);
  EXPECT_EQ(ability.get(0), 42.0f);

  logic_npc::ShopItem shop;
  shop.cost = 4000000000u;
  shop.slotCount = 0;
  shop.cardId = 77;
  shop.currency = 2;
  const ItemRecord noSlots(100, &shop);
  EXPECT_TRUE(noSlots.cards.empty());  // the card is dropped
  EXPECT_EQ(noSlots.count, -1);
  EXPECT_EQ(noSlots.price, 4000000000);
  EXPECT_EQ(noSlots.currency, 2);
  shop.slotCount = 3;
  EXPECT_EQ(ItemRecord(100, &shop).cards, (std::vector<std::uint32_t>{77, 0, 0}));
  shop.slotCount = -4;  // from the data: no slots rather than a huge array
  EXPECT_TRUE(ItemRecord(100, &shop).cards.empty());

  // A missing id resolves to the table's first record, and the record is still filled.
  const ItemRecord missing(999);
  EXPECT_EQ(missing.typeId, 999);
  EXPECT_EQ(missing.vector, itemValues(100).vector);
}

TEST_F(ItemRecords, BindLockAssignAndReset) {
  ItemRecord& entry = bagEntry(3, 200, 4);
  const StorageId slot = makeStorageId(IS_BAG, 0, 3);
  {
    ItemRecord first;
    first.bind(slot, true, -1);
    EXPECT_EQ(first.typeId, 200);
    EXPECT_EQ(first.count, 4);
    EXPECT_EQ(first.cards, (std::vector<std::uint32_t>{7, 0}));
    EXPECT_EQ(first.vector, g_playerItems.find(slot)->vector);
    EXPECT_TRUE(first.locked);
    std::optional<ItemRecord> second(std::in_place);
    second->bind(slot, true, 2);
    EXPECT_EQ(second->count, 2);
    EXPECT_EQ(g_playerItems.find(slot)->lockCount, 2);
    {
      // Assigning a locked record adds a mark; an unlocked one adds none.
      ItemRecord copy(first);
      EXPECT_EQ(g_playerItems.find(slot)->lockCount, 3);
      EXPECT_EQ(copy.typeId, 200);
      EXPECT_EQ(copy.count, 4);
      EXPECT_TRUE(copy.locked);
      ItemRecord unlocked;
      unlocked.bind(slot, false, -1);
      ItemRecord other;
      other = unlocked;
      EXPECT_EQ(g_playerItems.find(slot)->lockCount, 3);
      EXPECT_EQ(other.storageId, slot);
      EXPECT_FALSE(other.locked);
    }
    EXPECT_EQ(g_playerItems.find(slot)->lockCount, 2);
    // The destruction of one of the two leaves the other's mark.
    second.reset();
    EXPECT_EQ(g_playerItems.find(slot)->lockCount, 1);
  }
  // Both destroyed: the entry is free again.
  EXPECT_EQ(g_playerItems.find(slot)->lockCount, 0);
  (void)entry;

  // Binding again releases the old mark first; binding a missing slot keeps the slot and
  // the lock but nothing else.
  ItemRecord moving;
  moving.bind(slot, true, -1);
  moving.bind(makeStorageId(IS_BAG, 0, 9), true, -1);
  EXPECT_EQ(g_playerItems.find(slot)->lockCount, 0);
  EXPECT_TRUE(moving.empty());
  EXPECT_TRUE(moving.locked);
  EXPECT_EQ(moving.storageId, makeStorageId(IS_BAG, 0, 9));

  // A reset after the entry was removed changes nothing.
  ItemRecord held;
  held.bind(slot, true, -1);
  EXPECT_EQ(g_playerItems.find(slot)->lockCount, 1);
  EXPECT_TRUE(g_playerItems.erase(slot));
  held.reset();
  EXPECT_FALSE(held.locked);
  EXPECT_EQ(held.storageId, 0u);
  EXPECT_EQ(held.count, 4);  // counts and cards stay
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(held.vector, nullptr);
  // A mark of 0 is never taken below 0.
  ItemRecord& fresh = bagEntry(3, 100, 1);
  ItemRecord stale;
  stale.storageId = slot;
  stale.locked = true;
  stale.reset();
  EXPECT_EQ(fresh.lockCount, 0);

  // Without a player nothing is bound and nothing is released.
  setPlayerItemMapSource(nullptr);
  ItemRecord alone;
  alone.bind(slot, true, -1);
  EXPECT_TRUE(alone.empty());
  EXPECT_TRUE(alone.locked);
  alone.reset();
  setPlayerItemMapSource(&playerItems);
  EXPECT_EQ(g_playerItems.find(slot)->lockCount, 0);
}

TEST_F(ItemRecords, ElementsCardsAndTheLogicView) {
  struct Case {
    const char* what;
    float value10;  // NaN: no schema values
    std::vector<std::uint32_t> cards;
    std::int32_t element;
  } cases[] = {
      {"value 3", 3.0f, {}, 2},
      {"value 0", 0.0f, {1995}, 6},
      {"value 7", 7.0f, {}, 6},
      {"value 1", 1.0f, {}, 0},
      // Values without an element number (from the data or an equipment's wire values).
      {"value 8", 8.0f, {}, 6},
      {"value -2", -2.0f, {}, 6},
      {"value beyond the integers", 3e9f, {}, 6},
      {"value infinite", INFINITY, {}, 6},
      {"earth card", NAN, {0, 1995, 1992}, 0},
      {"fire card", NAN, {1992}, 3},
      {"chaos card", NAN, {1997}, 4},
      {"no element card", NAN, {1991, 1998}, 6},
      {"nothing", NAN, {}, 6},
  };
  for (const Case& c : cases) {
    ItemRecord r(std::isnan(c.value10) ? 0 : 300);
    r.typeId = 300;
    if (!std::isnan(c.value10)) {
      r.vector = std::make_shared<SchemaVector>(*r.vector);
      setValueAt(*r.vector, 10, c.value10);
    }
    r.cards = c.cards;
    EXPECT_EQ(r.element(), c.element) << c.what;
    EXPECT_EQ(static_cast<const LogicItemInstance&>(r).optionGrade(), c.element) << c.what;
  }

  // The name prefix through the logic's rule: level 5, element 0.
  ItemRecord levelled(300);
  levelled.vector = std::make_shared<SchemaVector>(*levelled.vector);
  setValueAt(*levelled.vector, 23, 5.0f);
  EXPECT_EQ(levelled.elementText(false), u"+5 ");
  EXPECT_EQ(levelled.elementText(true), u"+5<nbsp>");

  // Removable cards: any card but the equipment's fixed one.
  ItemRecord equip(200);
  equip.cards = {500, 0};
  EXPECT_FALSE(equip.hasRemovableCards());
  equip.cards = {500, 9};
  EXPECT_TRUE(equip.hasRemovableCards());
  ItemRecord plain(100);
  plain.cards = {500};
  EXPECT_TRUE(plain.hasRemovableCards());  // no fixed card outside equipment
  plain.cards = {0, 0};
  EXPECT_FALSE(plain.hasRemovableCards());

  // What the logic and the hints read.
  ItemRecord& entry = bagEntry(1, 200, 3);
  ItemRecord bound;
  bound.bind(makeStorageId(IS_BAG, 0, 1), true, -1);
  bound.flags = kItemShadowFlag;
  bound.price = 12;
  const LogicItemInstance& view = bound;
  EXPECT_EQ(view.itemId(), 200u);
  EXPECT_EQ(view.count(), 3);
  EXPECT_EQ(view.flags(), kItemShadowFlag);
  EXPECT_EQ(view.price(), 12);
  EXPECT_TRUE(view.locked());
  EXPECT_EQ(view.link(), makeStorageId(IS_BAG, 0, 1));
  EXPECT_EQ(view.grade(), 2);
  EXPECT_EQ(view.cardSlots().size(), 2u);
  EXPECT_EQ(&view.values(), static_cast<const SchemaVectorHandle*>(&bound));
  EXPECT_EQ(static_cast<const LogicItemInstance&>(ItemRecord()).grade(), 6);  // no grade
  (void)entry;
}

TEST_F(ItemRecords, TemporaryItemsForHints) {
  const std::uint32_t cards[] = {1993, 0};
  const std::unique_ptr<LogicItemInstance> item = makeTemporaryItemRecord(200, 4, cards);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->itemId(), 200u);
  EXPECT_EQ(item->count(), 4);
  EXPECT_EQ(std::vector<std::uint32_t>(item->cardSlots().begin(), item->cardSlots().end()),
            (std::vector<std::uint32_t>{1993, 0}));
  EXPECT_EQ(item->values().vector, itemValues(200).vector);
}

TEST(ItemMapOrder, KindsFormRunsAndInsertionKeepsTheOrder) {
  ItemMap map;
  const StorageId ids[] = {makeStorageId(13, 0, 2), makeStorageId(IS_EQUIP, 0, 5), makeStorageId(IS_BAG, 1, 0),
                           makeStorageId(13, 0, 1),  makeStorageId(IS_BAG, 0, 7),  makeStorageId(IS_EQUIP, 0, 1),
                           makeStorageId(IS_BAG, 0, 65535)};
  std::int32_t n = 1;
  for (StorageId id : ids) map.lookup(id).count = static_cast<std::int16_t>(n++);
  EXPECT_EQ(map.size(), 7u);
  std::vector<StorageId> order;
  for (const ItemMap::Entry& e : map) order.push_back(e.first);
  EXPECT_EQ(order, (std::vector<StorageId>{makeStorageId(IS_EQUIP, 0, 1), makeStorageId(IS_EQUIP, 0, 5),
                                           makeStorageId(IS_BAG, 0, 7), makeStorageId(IS_BAG, 0, 65535),
                                           makeStorageId(IS_BAG, 1, 0), makeStorageId(13, 0, 1),
                                           makeStorageId(13, 0, 2)}));
  // Lookup of a present slot finds it; of a missing one inserts an empty record in place.
  EXPECT_EQ(map.lookup(makeStorageId(IS_BAG, 0, 7)).count, 5);
  ItemRecord& inserted = map.lookup(makeStorageId(IS_BAG, 0, 8));
  EXPECT_TRUE(inserted.empty());
  EXPECT_EQ(inserted.count, 0);
  EXPECT_EQ(map.size(), 8u);
  EXPECT_EQ(map.find(makeStorageId(IS_BAG, 0, 65535))->count, 7);
  EXPECT_EQ(map.find(makeStorageId(IS_BAG, 0, 9)), nullptr);
  StorageId previous = 0;
  for (const ItemMap::Entry& e : map) {
    EXPECT_LT(previous, e.first);
    previous = e.first;
  }
  map.clearKind(IS_BAG);
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.find(makeStorageId(13, 0, 1))->count, 4);
  EXPECT_FALSE(map.erase(makeStorageId(IS_BAG, 0, 7)));
}

// ---- the wire ----

PacketReader readerOver(std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& payload) {
  frame.assign(4, 0);
  frame.insert(frame.end(), payload.begin(), payload.end());
  const auto size = static_cast<std::uint16_t>(frame.size());
  std::memcpy(frame.data(), &size, 2);
  return PacketReader(frame.data(), frame.size());
}

std::vector<std::uint8_t> written(const ItemRecord& r) {
  PacketWriter w(1);
  writeItem(w, r);
  return std::vector<std::uint8_t>(w.start() + 4, w.start() + w.length());
}

TEST_F(ItemRecords, EntriesReadAndWriteByteForByte) {
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>& bytes;
    std::int32_t typeId;
    std::int16_t count;
    std::uint32_t flags;
    std::vector<std::uint32_t> cards;
    std::size_t size;
  } cases[] = {
      {"plain item", kPlainEntry, 100, 7, 0x100, {1995, 0}, 12 + 4 * 2},
      {"equipment", kEquipEntry, 200, 1, 0x2, {33}, 12 + 4 * 1 + 4 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> payload = c.bytes;
    payload.push_back(0xEE);  // the next field of the message stays
    std::vector<std::uint8_t> frame;
    PacketReader reader = readerOver(frame, payload);
    ItemRecord r;
    r.listValue = 9;
    r.price = 3;
    ASSERT_TRUE(readItem(reader, r));
    EXPECT_EQ(reader.remaining(), 1u);
    EXPECT_EQ(c.bytes.size(), c.size);
    EXPECT_EQ(r.typeId, c.typeId);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.cards, c.cards);
    EXPECT_EQ(r.listValue, 9u);  // other fields untouched
    EXPECT_EQ(r.price, 3);
    EXPECT_EQ(written(r), c.bytes);
  }

  // Equipment holds a private copy with the dynamic values; plain items share theirs.
  std::vector<std::uint8_t> frame;
  PacketReader reader = readerOver(frame, kEquipEntry);
  ItemRecord equip;
  ASSERT_TRUE(readItem(reader, equip));
  EXPECT_NE(equip.vector, itemValues(200).vector);
  EXPECT_EQ(equip.kind, itemValues(200).kind);
  EXPECT_EQ(equip.get(2), 1.5f);
  EXPECT_EQ(equip.get(7), -2.0f);
  EXPECT_EQ(equip.get(18), 3.0f);
  EXPECT_EQ(equip.get(11), 2.0f);  // the rest as the logic record has it
  EXPECT_EQ(itemValues(200).get(2), 0.5f);
  EXPECT_EQ(itemValues(200).get(18), 0.0f);
  EXPECT_EQ(equip.element(), 2);
  PacketReader plainReader = readerOver(frame, kPlainEntry);
  ItemRecord plain;
  ASSERT_TRUE(readItem(plainReader, plain));
  EXPECT_EQ(plain.vector, itemValues(100).vector);

  // A list of both.
  PacketReader listReader = readerOver(frame, kEntryList);
  std::vector<ItemRecord> list(5);
  ASSERT_TRUE(readItemList(listReader, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].typeId, 100);
  EXPECT_EQ(list[1].get(7), -2.0f);
  EXPECT_TRUE(listReader.atEnd());
}

TEST_F(ItemRecords, CutEntriesAndListsStopAtTheEnd) {
  // Every cut of the equipment entry fails without reading past it.
  for (std::size_t cut = 0; cut < kEquipEntry.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<std::uint8_t> frame;
    PacketReader reader = readerOver(frame, std::vector<std::uint8_t>(kEquipEntry.begin(), kEquipEntry.begin() + cut));
    ItemRecord r;
    EXPECT_FALSE(readItem(reader, r));
    EXPECT_TRUE(reader.failed());
    EXPECT_TRUE(reader.atEnd());
  }
  // A card count far beyond the message: the cards read so far stay.
  std::vector<std::uint8_t> payload = {100, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xff, 0xff, 9, 0, 0, 0, 8, 0};
  std::vector<std::uint8_t> frame;
  PacketReader reader = readerOver(frame, payload);
  ItemRecord r;
  EXPECT_FALSE(readItem(reader, r));
  EXPECT_EQ(r.cards, (std::vector<std::uint32_t>{9}));
  EXPECT_LE(r.cards.capacity(), 2u);
  // A list whose second entry is cut keeps the first.
  std::vector<std::uint8_t> cutList(kEntryList.begin(), kEntryList.end() - 1);
  PacketReader listReader = readerOver(frame, cutList);
  std::vector<ItemRecord> list;
  EXPECT_FALSE(readItemList(listReader, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].typeId, 100);
  // A huge count over a short message reserves no more than the message holds.
  PacketReader hugeReader = readerOver(frame, {0xff, 0xff, 1, 2, 3});
  EXPECT_FALSE(readItemList(hugeReader, list));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(hugeReader.atEnd());
}

TEST_F(ItemRecords, ChatLinks) {
  ItemRecord r;
  ASSERT_TRUE(ItemRecord::readLink(kEquipLink.data(), static_cast<std::ptrdiff_t>(kEquipLink.size()), r));
  EXPECT_EQ(r.typeId, 200);
  EXPECT_EQ(r.cards, (std::vector<std::uint32_t>{33}));
  EXPECT_EQ(r.get(2), 1.5f);
  // With an empty slot marker and no card.
  std::vector<std::uint8_t> plainLink = {'e', 'e', 0};
  plainLink.insert(plainLink.end(), kPlainEntry.begin(), kPlainEntry.end());
  ASSERT_TRUE(ItemRecord::readLink(plainLink.data(), static_cast<std::ptrdiff_t>(plainLink.size()), r));
  EXPECT_EQ(r.typeId, 100);

  struct Refused {
    const char* what;
    std::vector<std::uint8_t> link;
  } refused[] = {
      {"no end of the markers", {'c', 'c', 'e'}},
      {"nothing after the markers", {'c', 0}},
      {"entry cut short", std::vector<std::uint8_t>(kEquipLink.begin(), kEquipLink.end() - 2)},
      {"more than 2048 bytes after the markers", [] {
         std::vector<std::uint8_t> v = kEquipLink;
         v.resize(2 + 2049, 0);
         return v;
       }()},
      {"a card count asking for far more than the link", [] {
         std::vector<std::uint8_t> v = {'c', 0, 100, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xff, 0xff};
         v.resize(v.size() + 2000, 1);
         return v;
       }()},
  };
  for (const Refused& c : refused) {
    ItemRecord kept(100);
    kept.count = 9;
    EXPECT_FALSE(ItemRecord::readLink(c.link.data(), static_cast<std::ptrdiff_t>(c.link.size()), kept)) << c.what;
    EXPECT_EQ(kept.count, 9) << c.what;
  }
  // Exactly 2048 bytes after the markers is taken (the rest of the frame is left unread).
  std::vector<std::uint8_t> full = kEquipLink;
  full.resize(2 + 2048, 0);
  EXPECT_TRUE(ItemRecord::readLink(full.data(), static_cast<std::ptrdiff_t>(full.size()), r));
  EXPECT_FALSE(ItemRecord::readLink(nullptr, 0, r));
  EXPECT_FALSE(ItemRecord::readLink(kEquipLink.data(), -1, r));
}

}  // namespace
