/*
 * Holds one item's data as the client sees it, counts the locks such records place on entries of
 * the player's map, and converts records to and from message bytes. A bound record knows its entry
 * only by storage id and looks it up through the installed source whenever a mark is set or
 * released. Copying goes through assign and bind and adds a mark, while moving hands the existing
 * one over. Reading and writing ask the logic's item table whether a type is equipment, so the
 * table must be loaded before dynamic values can be handled.
 */
#include "entities/items/item_record.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/math/float_math.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "logic/values/schema_values.h"
#include "net/link/packet.h"

namespace {

player_item_map_fn g_playerItemMapSource = nullptr;

// Elements of the element cards 1992 .. 1997.
constexpr std::int32_t kElementOfCard[6] = {3, 2, 1, 0, 5, 4};

// The body of an item's logic record; null while the items table is empty.
LogicItem* itemBody(std::int32_t typeId) {
  logic_item* record = findItem(static_cast<std::uint32_t>(typeId));
  return record ? record->body.get() : nullptr;
}

// Null both when there is no body and when the item is not equipment; callers treat the two alike.
LogicEquip* equipBody(std::int32_t typeId) {
  LogicItem* body = itemBody(typeId);
  return body ? body->asEquip() : nullptr;
}

// The most bytes of a chat link's entry.
constexpr std::ptrdiff_t kLinkEntryLimit = 2048;

}  // namespace

// ---- the logic's view ----

const ItemRecord& ItemRecordInstance::record() const { return static_cast<const ItemRecord&>(*this); }
// Inside these operations a plain count or flags would name the operation itself, so the fields
// are reached through record().
std::uint32_t ItemRecordInstance::itemId() const { return static_cast<std::uint32_t>(record().typeId); }
std::span<const std::uint32_t> ItemRecordInstance::cardSlots() const { return record().cards; }
const SchemaVectorHandle& ItemRecordInstance::values() const { return record(); }
std::int32_t ItemRecordInstance::grade() const {
  return record().vector ? itemGrade(record()) : kNeutralElement;
}
std::int16_t ItemRecordInstance::count() const { return record().count; }
std::uint32_t ItemRecordInstance::flags() const { return record().flags; }
std::int64_t ItemRecordInstance::price() const { return record().price; }
std::int32_t ItemRecordInstance::currency() const { return record().currency; }
bool ItemRecordInstance::locked() const { return record().locked; }
StorageId ItemRecordInstance::link() const { return record().storageId; }
std::int32_t ItemRecordInstance::optionGrade() const { return record().element(); }

// ---- the record ----

ItemRecord::ItemRecord(std::int32_t id, const logic_npc::ShopItem* shop) {
  // The magnitude in unsigned arithmetic: the most negative id has no positive int.
  const std::uint32_t magnitude = id < 0 ? 0u - static_cast<std::uint32_t>(id) : static_cast<std::uint32_t>(id);
  // An ability is stored under its positive id: -5 gives typeId 5, and only the schema values
  // taken below tell it from item 5.
  typeId = static_cast<std::int32_t>(magnitude);
  count = id != 0 ? 1 : 0;
  if (shop) {
    price = static_cast<std::int64_t>(shop->cost);
    // A negative slot count is raised to 0 before the cast, which would otherwise turn it into a
    // huge size.
    cards.assign(static_cast<std::size_t>(std::max(shop->slotCount, 0)), 0u);
    if (!cards.empty()) cards[0] = static_cast<std::uint32_t>(shop->cardId);
    currency = shop->currency;
    count = -1;
  }
  if (id > 0) {
    if (LogicItem* body = itemBody(typeId)) static_cast<SchemaVectorHandle&>(*this) = *body;
  } else if (id < 0) {
    if (logic_ability* ability = findAbility(magnitude)) static_cast<SchemaVectorHandle&>(*this) = *ability;
  }
}

// The bases start empty and locked starts false, so the reset inside assign finds no mark to
// release.
ItemRecord::ItemRecord(const ItemRecord& source) : SchemaVectorHandle(), ItemRecordInstance() { assign(source); }

ItemRecord::ItemRecord(ItemRecord&& source) noexcept : ItemRecordInstance() { take(source); }

ItemRecord& ItemRecord::operator=(ItemRecord&& source) noexcept {
  if (this == &source) return *this;
  // The old mark must be released before take overwrites storageId and locked, which are all that
  // lead back to its entry.
  reset();
  take(source);
  return *this;
}

// The entry's lockCount is not touched: the mark changes owner with the locked flag. Any mark this
// record held must already be released, as take does not reset.
void ItemRecord::take(ItemRecord& source) {
  static_cast<SchemaVectorHandle&>(*this) = std::move(static_cast<SchemaVectorHandle&>(source));
  cards = std::move(source.cards);
  copyFields(source);
  locked = source.locked;
  storageId = source.storageId;
  // The source no longer holds the mark nor anything else.
  source.locked = false;
  source.storageId = 0;
  source.typeId = 0;
  source.kind = kSubjectNone;
  source.vector.reset();
}

ItemRecord::~ItemRecord() { reset(); }

// lockCount has to be among these fields: when the map shifts an entry to make room, the marks
// counted on it must move along.
void ItemRecord::copyFields(const ItemRecord& source) {
  typeId = source.typeId;
  flags = source.flags;
  count = source.count;
  price = source.price;
  listValue = source.listValue;
  listIndex = source.listIndex;
  lockCount = source.lockCount;
  currency = source.currency;
}

void ItemRecord::assign(const ItemRecord& source) {
  if (this == &source) return;
  // This call matters for the binding and the mark. The type, values, count and cards it loads
  // from the entry are replaced below by the source's, which may differ from what the slot holds
  // now.
  bind(source.storageId, source.locked, -1);
  static_cast<SchemaVectorHandle&>(*this) = source;
  copyFields(source);
  cards = source.cards;
}

void ItemRecord::bind(StorageId id, bool lock, std::int16_t wanted) {
  // Runs while storageId still names the old slot, so the old mark comes off the right entry.
  reset();
  storageId = id;
  locked = lock;
  ItemMap* map = playerItemMap();
  ItemRecord* entry = map ? map->find(id) : nullptr;
  if (!entry) return;
  typeId = entry->typeId;
  static_cast<SchemaVectorHandle&>(*this) = *entry;
  if (entry != this) cards = entry->cards;
  count = wanted == -1 ? entry->count : wanted;
  if (lock) ++entry->lockCount;
}

void ItemRecord::reset() {
  if (locked) {
    if (ItemMap* map = playerItemMap()) {
      // The entry is searched again because it may have moved or gone since binding. A new entry
      // in the same slot may have no marks, and the zero test keeps its unsigned count from
      // wrapping to 255.
      if (ItemRecord* entry = map->find(storageId); entry && entry->lockCount != 0) --entry->lockCount;
    }
  }
  storageId = 0;
  locked = false;
  typeId = 0;
  kind = kSubjectNone;
  vector.reset();
}

std::int32_t ItemRecord::element() const {
  // Schema values take precedence: a record with value 0 and card 1995 gives 6, not the card's
  // element.
  if (vector) {
    // Only 1 to 7 name an element; anything else (0, or a stray value from the data or
    // the wire, INT_MIN when out of range) has none.
    const std::int32_t g = FloatToIntTrunc(get(10));
    return g >= 1 && g <= 7 ? g - 1 : kNeutralElement;
  }
  for (std::uint32_t card : cards) {
    // The first element card in slot order decides: for cards 0, 1995, 1992 the index is 1995 -
    // 1992 = 3, which gives element 0.
    if (card >= kFirstElementCard && card <= kLastElementCard) return kElementOfCard[card - kFirstElementCard];
  }
  return kNeutralElement;
}

bool ItemRecord::hasRemovableCards() const {
  const LogicEquip* equip = equipBody(typeId);
  // Without equipment the fixed card is 0, so any nonzero card counts as removable.
  const std::uint32_t fixed = equip ? static_cast<std::uint32_t>(equip->fixedCard) : 0u;
  return std::any_of(cards.begin(), cards.end(), [fixed](std::uint32_t c) { return c != 0 && c != fixed; });
}

bool ItemRecord::readLink(const std::uint8_t* text, std::ptrdiff_t length, ItemRecord& record) {
  if (!text || length <= 0) return false;
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(text, 0, static_cast<std::size_t>(length)));
  if (!zero) return false;
  // The bytes after the 0: a link of 23 bytes with its 0 at index 2 leaves 20.
  const std::ptrdiff_t rest = length - (zero + 1 - text);
  if (rest > kLinkEntryLimit) return false;
  // The entry in a frame of its own behind a 4-byte header (length and id).
  std::uint8_t frame[4 + kLinkEntryLimit] = {};
  const std::uint16_t size = static_cast<std::uint16_t>(4 + rest);
  std::memcpy(frame, &size, 2);
  if (rest > 0) std::memcpy(frame + 4, zero + 1, static_cast<std::size_t>(rest));
  // The reader gets the used size, not the whole buffer, so the zeros behind a cut entry cannot
  // complete it.
  PacketReader reader(frame, static_cast<std::size_t>(size));
  ItemRecord read;
  if (!readItem(reader, read)) return false;
  record = std::move(read);
  return true;
}

// ---- the map ----

std::vector<ItemMap::Entry>::iterator ItemMap::lowerBound(StorageId id) {
  return std::lower_bound(entries_.begin(), entries_.end(), id,
                          [](const Entry& e, StorageId key) { return e.first < key; });
}

ItemRecord* ItemMap::find(StorageId id) {
  auto it = lowerBound(id);
  // lowerBound may stop at the next higher slot or the end, so the key is compared too.
  return it != entries_.end() && it->first == id ? &it->second : nullptr;
}

const ItemRecord* ItemMap::find(StorageId id) const { return const_cast<ItemMap*>(this)->find(id); }

ItemRecord& ItemMap::lookup(StorageId id) {
  auto it = lowerBound(id);
  // Inserting at the lower bound keeps the order the binary search relies on; emplace returns a
  // fresh iterator because the old one is no longer valid.
  if (it == entries_.end() || it->first != id) it = entries_.emplace(it, id, ItemRecord());
  return it->second;
}

bool ItemMap::erase(StorageId id) {
  auto it = lowerBound(id);
  if (it == entries_.end() || it->first != id) return false;
  entries_.erase(it);
  return true;
}

void ItemMap::clearKind(std::int32_t kind) {
  // The lowest id of the kind, whether or not it is present, marks where its run starts.
  const auto first = lowerBound(makeStorageId(kind, 0, 0));
  auto last = first;
  while (last != entries_.end() && storageKind(last->first) == kind) ++last;
  entries_.erase(first, last);
}

// Returns the source it replaces, so a caller can put it back.
player_item_map_fn setPlayerItemMapSource(player_item_map_fn source) {
  const player_item_map_fn previous = g_playerItemMapSource;
  g_playerItemMapSource = source;
  return previous;
}

ItemMap* playerItemMap() { return g_playerItemMapSource ? g_playerItemMapSource() : nullptr; }

// ---- the item entry ----

bool readItem(PacketReader& reader, ItemRecord& record) {
  record.typeId = reader.getI32();
  record.count = reader.getI16();
  record.flags = reader.getU32();
  const std::uint16_t n = reader.getU16();
  record.cards.clear();
  // No more room than the message can hold.
  record.cards.reserve(std::min<std::size_t>(n, reader.remaining() / 4));
  for (std::uint16_t i = 0; i < n && !reader.failed(); ++i) {
    const std::uint32_t card = reader.getU32();
    // A card cut off by the end of the message is not stored.
    if (!reader.failed()) record.cards.push_back(card);
  }
  if (reader.failed()) return false;

  LogicItem* body = itemBody(record.typeId);
  SchemaVectorHandle& values = record;
  // Without a body nothing tells whether dynamic values follow, so the entry is taken to end after
  // its cards.
  if (!body) {
    values = SchemaVectorHandle{};
    return true;
  }
  if (!body->asEquip()) {
    values = *body;
    return true;
  }
  // Equipment needs its own copy, since writing the message's values into the shared vector would
  // change every record that uses it.
  values = SchemaVectorHandle::cloneFrom(*body);
  if (!values.vector) return true;
  // Measured before copyValues consumes the bytes, at 4 per value: three dynamic values need 12
  // bytes.
  const bool whole = reader.remaining() / 4 >= dynamicValueCount(*values.vector);
  copyValues(*values.vector, reader);
  // Skipping one byte more than is left puts the reader in its failed state, so the caller sees
  // the cut there as well.
  if (!whole) reader.skip(reader.remaining() + 1);  // the entry ran past the message
  return whole;
}

void writeItem(PacketWriter& writer, const ItemRecord& record) {
  writer.putI32(record.typeId);
  writer.putI16(record.count);
  writer.putU32(record.flags);
  // The count field holds 16 bits; the same limit drives the loop, so the count and the cards
  // written agree.
  const std::size_t n = std::min<std::size_t>(record.cards.size(), 0xffff);
  writer.putU16(static_cast<std::uint16_t>(n));
  for (std::size_t i = 0; i < n; ++i) writer.putU32(record.cards[i]);
  LogicItem* body = itemBody(record.typeId);
  if (!body || !body->asEquip()) return;
  // Equipment without values of its own writes the logic record's, because readItem expects
  // dynamic values for every equipment type that has them.
  if (const SchemaVector* values = record.vector ? record.vector.get() : body->vector.get())
    writeDynamicValues(writer, *values);
}

bool readItemList(PacketReader& reader, std::vector<ItemRecord>& list) {
  // Destroying the old records also releases any marks they held.
  list.clear();
  const std::uint16_t n = reader.getU16();
  // The 12 bytes are the type id (4), count (2), flags (4) and card count (2), with no cards or
  // values.
  if (reader.failed()) return false;
  // An entry takes at least 12 bytes.
  list.reserve(std::min<std::size_t>(n, reader.remaining() / 12));
  for (std::uint16_t i = 0; i < n; ++i) {
    ItemRecord record;
    if (!readItem(reader, record)) return false;
    list.push_back(std::move(record));
  }
  return true;
}

std::unique_ptr<LogicItemInstance> makeTemporaryItemRecord(std::uint32_t itemId, std::int16_t count,
                                                           std::span<const std::uint32_t> cards) {
  // The constructor supplies the shared schema values and a count of 1, which is then replaced.
  // The record is never bound, so it holds no mark.
  auto record = std::make_unique<ItemRecord>(static_cast<std::int32_t>(itemId));
  record->count = count;
  record->cards.assign(cards.begin(), cards.end());
  return record;
}
