// Item records: one item as the client knows it (a bag or equipment slot, a shop or
// merchant entry, a mail attachment, a chat link, another character's equipment), the
// sorted item map every character owns, and the item entry, the wire form of a record
// inside the messages that carry items.
//
// A record can be bound to a slot of the player's item map: it then shows that slot's
// contents as they were when it was bound and, when bound with a lock, holds a lock mark
// on the slot's entry (counted, so several windows may hold the same entry). The mark is
// released by reset, by binding again and by destruction.
//
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "logic/records/creatures.h"
#include "logic/records/items.h"
#include "logic/records/storage_id.h"
#include "logic/schema/schema.h"

class PacketReader;
class PacketWriter;
struct ItemRecord;

// The flag of an item the server keeps apart from otherwise equal items.
constexpr std::uint32_t kItemUnmergedFlag = 0x100;

// The element numbers of the element cards 1992 to 1997.
constexpr std::uint32_t kFirstElementCard = 1992;
constexpr std::uint32_t kLastElementCard = 1997;
// The element of no element.
constexpr std::int32_t kNeutralElement = 6;

// The logic's view of an item record (LogicItemInstance). It is a base of its own
// because the record's fields share their names with these operations: a field of the
// record hides the operation of the same name, which the logic and the hints call
// through LogicItemInstance.
class ItemRecordInstance : public LogicItemInstance {
 public:
  std::uint32_t itemId() const override;
  std::span<const std::uint32_t> cardSlots() const override;
  const SchemaVectorHandle& values() const override;
  // The grade value (11); 6 for a record without schema values.
  std::int32_t grade() const override;
  std::int16_t count() const override;
  std::uint32_t flags() const override;
  std::int64_t price() const override;
  std::int32_t currency() const override;
  bool locked() const override;
  // The slot the record is bound to.
  StorageId link() const override;
  // ItemRecord::element.
  std::int32_t optionGrade() const override;

 protected:
  ItemRecordInstance() = default;
  ItemRecordInstance(const ItemRecordInstance&) = default;
  ItemRecordInstance& operator=(const ItemRecordInstance&) = default;

 private:
  const ItemRecord& record() const;
};

struct ItemRecord : public SchemaVectorHandle, public ItemRecordInstance {
  // An empty record.
  ItemRecord() = default;
  // From a type id: an item id, or an ability's id negated (an ability in the quick
  // bar); count 1, 0 for the id 0. With a shop entry: its cost, its card slots with its
  // card in the first, its currency and count -1. The schema values are the item's (or
  // the ability's) record's, shared; the table's first record stands in for a missing id.
  explicit ItemRecord(std::int32_t typeId, const logic_npc::ShopItem* shop = nullptr);
  // An empty record that then takes the source (assign): an equal record with a lock
  // mark of its own when the source holds one.
  ItemRecord(const ItemRecord& source);
  ItemRecord& operator=(const ItemRecord& source) {
    assign(source);
    return *this;
  }
  // Takes the source whole, its lock mark included; the source is left empty and
  // unbound. (The item map moves its entries when it inserts.)
  ItemRecord(ItemRecord&& source) noexcept;
  ItemRecord& operator=(ItemRecord&& source) noexcept;
  // Releases the lock mark.
  ~ItemRecord() override;

  // Binds to the source's slot with the source's lock (count from the entry), then takes
  // every field of the source.
  void assign(const ItemRecord& source);
  // Resets, then binds to the slot: the entry's type, schema values and cards with the
  // given count (-1: the entry's), and a lock mark on the entry when lock is set. With no
  // player or no such entry the record stays empty but keeps the slot and the lock.
  void bind(StorageId id, bool lock, std::int16_t count);
  // Releases the lock mark (when the entry still exists and has one), unbinds and
  // empties the type and the schema values; counts, flags, price, list values and cards
  // stay as they were.
  void reset();

  bool empty() const { return typeId == 0; }
  // The element 0 to 6: from the element value (10) minus 1 (values outside 1 to 7 give
  // 6), or from the first element card when the record has no schema values; 6 for none.
  std::int32_t element() const;
  // Whether a card slot holds a card other than the item's fixed card.
  bool hasRemovableCards() const;

  // Reads the item entry of a chat link: the card markers up to a 0 byte, then at most
  // 2048 bytes holding one entry. False, with the record unchanged, when the link has no
  // 0 byte, holds more than 2048 bytes after it, or its entry does not fit them.
  static bool readLink(const std::uint8_t* text, std::ptrdiff_t length, ItemRecord& record);

  std::int32_t typeId = 0;
  std::uint32_t flags = 0;
  std::int16_t count = 0;
  std::int64_t price = 0;
  std::uint32_t listValue = 0;
  std::vector<std::uint32_t> cards;
  std::uint8_t listIndex = 0;
  std::uint8_t lockCount = 0;
  bool locked = false;
  StorageId storageId = 0;
  std::int32_t currency = 0;  // of a shop entry's price

 private:
  // Takes every field but the schema values, the cards and the binding.
  void copyFields(const ItemRecord& source);
  // Takes everything of the source, which is left empty, unbound and without a mark.
  void take(ItemRecord& source);
};

// A character's items by slot, sorted by the slot as an unsigned number, so that the
// slots of one storage kind (its top byte) form one run. Inserting moves the records
// after the new one: pointers and references into the map last until the next insertion.
class ItemMap {
 public:
  using Entry = std::pair<StorageId, ItemRecord>;

  ItemRecord* find(StorageId id);
  const ItemRecord* find(StorageId id) const;
  // The record of the slot, inserted empty where the order puts it when missing.
  ItemRecord& lookup(StorageId id);
  // Removes the slot's entry; false when there was none.
  bool erase(StorageId id);
  // Removes every entry of a storage kind.
  void clearKind(std::int32_t kind);
  void clear() { entries_.clear(); }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  std::vector<Entry>::iterator begin() { return entries_.begin(); }
  std::vector<Entry>::iterator end() { return entries_.end(); }

 private:
  std::vector<Entry>::iterator lowerBound(StorageId id);
  std::vector<Entry> entries_;
};

// The player's item map that records bind to and release their marks on; null while
// there is no player. The player's entity installs its source; without one there is none.
using player_item_map_fn = ItemMap* (*)();
player_item_map_fn setPlayerItemMapSource(player_item_map_fn source);
ItemMap* playerItemMap();

// ---- the item entry ----

// One entry: type id, count, flags, the card list and, for equipment, the item's dynamic
// values. The record's other fields stay. False when the message ended inside the entry
// (the record keeps what was read; nothing is read past the message).
bool readItem(PacketReader& reader, ItemRecord& record);
// The exact inverse of readItem.
void writeItem(PacketWriter& writer, const ItemRecord& record);
// A u16 count and that many entries into a list emptied first. False when the message
// ended inside an entry; the list keeps the whole entries before it.
bool readItemList(PacketReader& reader, std::vector<ItemRecord>& list);

// A temporary record of an item with a count and cards, for the logic's hints
// (installed with setTemporaryItemFactory).
std::unique_ptr<LogicItemInstance> makeTemporaryItemRecord(std::uint32_t itemId, std::int16_t count,
                                                           std::span<const std::uint32_t> cards);
