// The player's item operations: dropping, moving, using, stacking, splitting and equipping
// items, and the bag questions the shops and windows ask. Every change is a request to
// the server; the records change only when the server answers (the item change and the
// item exchange messages).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "core/util/format.h"
#include "entities/helpers/helpers.h"
#include "entities/items/item_record.h"
#include "entities/player/model_instance_player.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "logic/records/items.h"
#include "logic/records/records.h"
#include "logic/storage/logic_storage.h"
#include "models/params/model_enums.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "net/session/frame_time.h"
#include "world/location/location.h"

namespace {

// Equipment slots: the hands and the rings.
constexpr std::int32_t kSlotRight = 4, kSlotLeft = 5, kSlotRing = 11, kSlotSecondRing = 12;
// The storage kinds of the client's own windows: the temporary panel, and the window that
// uses what is dropped from it.
constexpr std::int32_t kTempKind = 10, kSecondWarehouseKind = 14, kUsingWindowKind = 15;
// The bag's pages; page 1 always has room for this many slots.
constexpr std::int32_t kBagPages = 4, kOpenPage = 1, kOpenPageSlots = 65;
// A set of items ("type1"), a box ("type1"), a usable item ("type0").
constexpr std::uint32_t kTypeSet = 262, kTypeSetOther = 265, kTypeBox = 268, kTypeUsable = 2;
// Two-handed ("hand").
constexpr std::int32_t kTwoHanded = 2;
// The privilege that lifts the class, level and sex checks of equipping.
constexpr std::uint64_t kPrivilegeAnyEquipment = std::uint64_t{1} << 10;
// Class ids the weapon slots ask for.
constexpr std::uint32_t kClassDaggers = 4, kClassDualWield = 9, kClassRiderA = 5, kClassRiderB = 11;
// A set naming itself (or a loop of sets) stops here.
constexpr int kSetDepth = 8;

constexpr StorageId equipId(std::int32_t slot) { return makeStorageId(IS_EQUIP, 0, static_cast<std::uint32_t>(slot)); }
constexpr StorageId bagId(std::int32_t page, std::int32_t slot) {
  return makeStorageId(IS_BAG, static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(slot));
}
std::int32_t slotOf(StorageId id) { return static_cast<std::int32_t>(storageSlot(id)); }
std::int32_t pageOf(StorageId id) { return static_cast<std::int32_t>(storagePage(id)); }

LogicItem* itemBody(std::int32_t itemId) {
  logic_item* record = findItem(static_cast<std::uint32_t>(itemId));
  return record ? record->body.get() : nullptr;
}

bool isShadow(const ItemRecord& record) { return (record.flags & kItemShadowFlag) != 0; }

void queue(PacketWriter& message) {
  if (Client* client = currentClient()) client->link.queuePacket(message);
}
void sendExchange(StorageId from, StorageId to) {
  PacketWriter message(CQ_ITEM_EXCHANGE);
  message.putU32(from).putU32(to);
  queue(message);
}
void sendUse(StorageId id) {
  PacketWriter message(CQ_ITEM_USE);
  message.putU32(id);
  queue(message);
}

void chatText(const std::u16string& text) { chatPort().addMessage(text, kNoticeChannel, u""); }

// ---- drop confirmations ----

std::int32_t g_dropConfirmations = 0;

// What a slot holds, as far as a confirmation cares: the item and its shadow bit.
struct SlotContents {
  std::int32_t typeId = 0;
  bool shadow = false;
  bool operator==(const SlotContents&) const = default;
};
SlotContents contentsOf(StorageId id) {
  const ItemMap* map = PlayerCharacterItems();
  const ItemRecord* record = map ? map->find(id) : nullptr;
  if (!record || record->empty()) return {};
  return {record->typeId, isShadow(*record)};
}

// Throws away (or destroys) the item of a slot once the player confirms. The slot may
// change while the question is open; the drop then goes nowhere, so that the player never
// loses an item other than the one asked about.
class DropOp final : public MessageBoxAction {
 public:
  DropOp(StorageId id, bool bothHands)
      : id_(id),
        bothHands_(bothHands),
        held_(contentsOf(id)),
        left_(bothHands ? contentsOf(equipId(kSlotLeft)) : SlotContents{}) {
    ++g_dropConfirmations;
  }
  ~DropOp() override { --g_dropConfirmations; }

  void exec(bool answer) override {
    Client* client = currentClient();
    if (!client) return;
    const bool unchanged = contentsOf(id_) == held_ && (!bothHands_ || contentsOf(equipId(kSlotLeft)) == left_);
    if (!answer || !unchanged) {
      client->refreshStorageSlot(id_);
      return;
    }
    if (bothHands_) {
      // The left weapon of the pair takes the right hand's place, then goes.
      sendExchange(equipId(kSlotRight), equipId(kSlotLeft));
      sendExchange(equipId(kSlotLeft), 0);
    } else {
      sendExchange(id_, 0);
    }
  }

 private:
  StorageId id_;
  bool bothHands_;
  SlotContents held_;
  SlotContents left_;
};

void dropAtOnce(StorageId id, bool bothHands) {
  SharedRef<DropOp> op(new DropOp(id, bothHands));
  op->exec(true);
}

// Uses a box item once the player accepts that the temporary panel's contents go.
class UseBoxOp final : public MessageBoxAction {
 public:
  explicit UseBoxOp(StorageId id) : id_(id) {}
  void exec(bool answer) override {
    if (answer) sendUse(id_);
  }

 private:
  StorageId id_;
};

// The held window of a storage kind, shown or not.
Form* storageWindow(std::int32_t kind) {
  Client* client = currentClient();
  return client ? client->storageForm(kind, true) : nullptr;
}

bool visibleForm(const Control& c) { return (c.flags & Control::hidden) == 0; }

}  // namespace

// ---- questions ---------------------------------------------------------------------------

std::int32_t model_instance_player_c::dropConfirmations() { return g_dropConfirmations; }

bool model_instance_player_c::canDropHere() {
  location_c* here = location();
  if (!here) return false;
  const CellCoords cell = cellCoords({position.x, position.y});
  return (here->cellByte(cell.x, cell.y, layer_) & 15) > passThreshold;
}

const ItemRecord* model_instance_player_c::itemRecord(StorageId id) const {
  const ItemRecord* record = items.find(id);
  return record && !record->empty() ? record : nullptr;
}

std::int32_t model_instance_player_c::bagTabOf(std::int32_t itemId) {
  const LogicItem* body = itemBody(itemId);
  return body ? itemCategory(*body) : -1;
}

std::int32_t model_instance_player_c::findFreeSlot(std::int32_t page) const {
  if (page < 0 || page >= kBagPages) return -1;
  const std::int32_t slots = page == kOpenPage ? kOpenPageSlots : bagSizes[static_cast<std::size_t>(page)];
  for (std::int32_t slot = 0; slot < slots; ++slot)
    if (!itemRecord(bagId(page, slot))) return slot;
  return -1;
}

namespace {

bool stackRoomOnPage(const ItemMap& items, std::int32_t page, std::int32_t itemId, int depth) {
  const LogicItem* body = itemBody(itemId);
  if (!body || depth > kSetDepth) return false;
  if (body->type1 == kTypeSet || body->type1 == kTypeSetOther)
    return std::any_of(body->containedItems.begin(), body->containedItems.end(), [&](std::uint32_t part) {
      return stackRoomOnPage(items, page, static_cast<std::int32_t>(part), depth + 1);
    });
  if (body->stackSize <= 1) return false;
  return std::any_of(items.begin(), items.end(), [&](const ItemMap::Entry& e) {
    return storageKind(e.first) == IS_BAG && pageOf(e.first) == page && e.second.typeId == itemId &&
           e.second.count < body->stackSize;
  });
}

}  // namespace

bool model_instance_player_c::hasStackRoom(std::int32_t page, std::int32_t itemId) const {
  return stackRoomOnPage(items, page, itemId, 0);
}

bool model_instance_player_c::countFreeSlotsFor(std::int32_t itemId, std::int32_t amount,
                                                const std::u16string& text) const {
  const LogicItem* body = itemBody(itemId);
  std::int64_t room = 0;
  if (body) {
    const std::int32_t page = itemCategory(*body);
    for (const auto& [id, record] : items) {
      if (storageKind(id) != IS_BAG || pageOf(id) != page) continue;
      if (record.empty())
        room += body->stackSize;
      else if (record.typeId == itemId)
        room += body->stackSize - record.count;
    }
  }
  if (body && amount <= room) return true;
  chatText(text);
  return false;
}

bool model_instance_player_c::hasMoney(std::int64_t amount, const std::u16string& text) const {
  if (amount <= 0 || purse[0] >= static_cast<std::uint64_t>(amount)) return true;
  chatText(text);
  return false;
}

bool model_instance_player_c::hasBagItem(std::int32_t itemId) const {
  return std::any_of(items.begin(), items.end(), [itemId](const ItemMap::Entry& e) {
    return storageKind(e.first) == IS_BAG && !e.second.empty() && e.second.typeId == itemId;
  });
}

bool model_instance_player_c::bagHasRoomFor(std::uint32_t itemId, std::int32_t) const {
  const std::int32_t id = static_cast<std::int32_t>(itemId);
  const std::int32_t page = bagTabOf(id);
  return page >= 0 && (findFreeSlot(page) >= 0 || hasStackRoom(page, id));
}

bool model_instance_player_c::hasKeyItem(std::uint32_t itemId) const {
  return hasBagItem(static_cast<std::int32_t>(itemId));
}

// ---- messages ----------------------------------------------------------------------------

void model_instance_player_c::readBagSizes(PacketReader& reader) {
  const std::uint16_t page0 = reader.getU16();
  const std::uint16_t page2 = reader.getU16();
  const std::uint16_t page3 = reader.getU16();
  const std::uint16_t warehouse = reader.getU16();
  if (reader.failed()) return;
  bagSizes[0] = page0;
  bagSizes[2] = page2;
  bagSizes[3] = page3;
  bagSizes[4] = warehouse;
  // Page 1 follows the largest other page: one more, up to the next multiple of five,
  // less five.
  const std::int32_t largest = std::max({page0, page2, page3});
  const std::int32_t next = largest < kOpenPageSlots ? largest + 1 : largest;
  bagSizes[kOpenPage] = static_cast<std::uint16_t>((next + 4) / 5 * 5 - 5);
  for (std::int32_t page = 0; page < kBagPages; ++page)
    for (std::int32_t slot = 0; slot < bagSizes[static_cast<std::size_t>(page)]; ++slot)
      items.lookup(bagId(page, slot));
}

bool model_instance_player_c::followItemExchange(StorageId a, StorageId b) {
  const std::int32_t kind = storageKind(a);
  if (kind != IS_BAG && kind != IS_EQUIP) return false;
  if (!findEquipFrom(a)) return false;
  bool changed = false;
  for (auto& [id, record] : items) {
    if (storageKind(id) != IS_QBAR) continue;
    if (record.storageId == a) {
      if (b == 0)
        record.reset();
      else
        record.bind(b, false, -1);
      changed = true;
    } else if (b != 0 && record.storageId == b) {
      // (Unbound quick-bar slots hold id 0 and are no record of b.)
      record.bind(a, false, -1);
      changed = true;
    }
  }
  return changed;
}

void model_instance_player_c::exchangeItems(std::uint32_t from, std::uint32_t to, PacketReader& reader) {
  itemsChanged = true;
  if (to == 0) {
    if (ItemRecord* record = items.find(from)) record->reset();
  } else {
    // The new contents of both places, the destination's first; a message cut short
    // changes neither.
    ItemRecord arrived;
    ItemRecord left;
    if (!readItem(reader, arrived) || !readItem(reader, left)) return;
    for (auto [id, entry] : {std::pair<StorageId, ItemRecord*>{to, &arrived}, {from, &left}}) {
      ItemRecord& record = items.lookup(id);
      record.typeId = entry->count == 0 ? 0 : entry->typeId;
      static_cast<SchemaVectorHandle&>(record) = *entry;
      record.count = entry->count;
      record.flags = entry->flags;
      record.cards = entry->cards;
    }
  }
  followItemExchange(from, to);
}

void model_instance_player_c::readSlotCounts(PacketReader& reader) { readBagSizes(reader); }

bool model_instance_player_c::useItem(std::uint32_t source, std::uint32_t destination, bool flag) {
  return moveItem(source, destination, flag);
}

// ---- dropping ----------------------------------------------------------------------------

bool model_instance_player_c::dropItem(StorageId id) {
  Client* client = currentClient();
  if (g_dropConfirmations > 0 || !client) return false;
  const std::int32_t kind = storageKind(id);
  if ((kind == IS_EQUIP || kind == IS_BAG) && !canDropHere()) {
    client->messageBox(u"Нельзя выкидывать вещи, стоя в непроходимой области", nullptr, u"", u"", 0);
    return false;
  }
  switch (kind) {
    case IS_EQUIP: {
      const bool bothHands =
          slotOf(id) == kSlotRight && rightWeapon && leftWeapon && rightWeapon->type2 == leftWeapon->type2;
      if (!Config::global().askWhenDropEquip) {
        dropAtOnce(id, bothHands);
        return true;
      }
      const ItemRecord* record = itemRecord(id);
      const LogicItem* body = record ? itemBody(record->typeId) : nullptr;
      const std::u16string question(FormatString(u"Вы уверены, что хотите снять и выкинуть <s>?",
                                                 body ? body->name : std::u16string())
                                        .view());
      client->messageBox(question, new DropOp(id, bothHands), u"", u"", 0);
      return true;
    }
    case IS_BAG: {
      const ItemRecord* record = itemRecord(id);
      if (pageOf(id) == kOpenPage || !record) return false;
      if (isShadow(*record)) {
        client->messageBox(u"Теневой предмет будет уничтожен.", new DropOp(id, false), u"Уничтожить",
                           u"Отмена", 0);
        return true;
      }
      sendExchange(id, 0);
      return true;
    }
    case IS_QBAR:
      if (ItemRecord* record = items.find(id)) record->reset();
      client->refreshStorageSlot(id);
      saveQuickBar();
      return true;
    case kTempKind:
      dropAtOnce(id, false);
      return true;
    case kUsingWindowKind: {
      Form* window = client->storageForm(kind, false);
      return window && gameWindows().use(*window, id, true);
    }
    default:
      return false;
  }
}

// ---- moving ------------------------------------------------------------------------------

bool model_instance_player_c::moveItem(StorageId from, StorageId to, bool doIt) {
  if (g_dropConfirmations > 0 || !(stateFlags_ & kStateMobile) || from == 0 || !itemRecord(from)) return false;
  for (StorageId id : {from, to}) {
    if (storageKind(id) != IS_BAG) continue;
    if (const ItemRecord* record = items.find(id); record && record->lockCount > 0) return false;
  }
  GameWindowsPort& windows = gameWindows();
  Form* source = storageWindow(storageKind(from));
  if (!source || !windows.canGive(*source, from)) return false;
  if (to == from) return true;
  if (to == 0) return windows.use(*source, from, doIt);
  Form* target = storageWindow(storageKind(to));
  return target && windows.receive(*target, from, to, doIt);
}

bool model_instance_player_c::moveIntoBag(StorageId from, StorageId to, bool doIt) {
  const ItemRecord* record = itemRecord(from);
  switch (storageKind(from)) {
    case IS_BAG:
      return moveWithinStorage(from, to, doIt);
    case IS_WAREHOUSE:
    case kSecondWarehouseKind:
      return record && bagTabOf(record->typeId) == pageOf(to) && moveWithinStorage(from, to, doIt);
    case IS_EQUIP: {
      // Onto a bag item: that item is put on instead.
      if (itemRecord(to)) return moveItem(to, from, doIt);
      const std::int32_t slot = slotOf(from);
      if (mount.get() && (slot == kSlotMountedRight || slot == kSlotMount)) return false;
      if (pageOf(to) != pageOf(from)) return false;
      if (slot == kSlotRight) {
        // The right hand's item leaves the pair: the left weapon takes its place first
        // and is the one that goes.
        const LogicEquip* left = findEquipFrom(equipId(kSlotLeft));
        if (left && left->slot1 == kSlotLeft && doIt) {
          sendExchange(equipId(kSlotRight), equipId(kSlotLeft));
          from = equipId(kSlotLeft);
        }
      }
      if (doIt) sendExchange(from, to);
      return true;
    }
    case IS_SHOP: {
      // A good dragged into the bag is bought by the shop window, which asks before
      // spending real money.
      Form* shop = storageWindow(IS_SHOP);
      return shop && gameWindows().use(*shop, from, doIt);
    }
    case kTempKind:
      if (!record || bagTabOf(record->typeId) != pageOf(to) || itemRecord(to)) return false;
      if (doIt) sendExchange(from, to);
      return true;
    default:
      return false;
  }
}

bool model_instance_player_c::moveWithinStorage(StorageId from, StorageId to, bool doIt) {
  const ItemRecord* source = itemRecord(from);
  if (!source || pageOf(from) == kOpenPage) return false;
  const ItemRecord* target = itemRecord(to);
  if (target && (bagTabOf(target->typeId) != bagTabOf(source->typeId) || isShadow(*target) != isShadow(*source)))
    return false;
  const LogicItem* body = itemBody(source->typeId);
  const std::int32_t count = source->count;
  std::int32_t n = 0;
  bool join = false;
  if (!target || target->typeId == source->typeId) {
    if (isShiftDown()) {
      n = 1;
      join = count == 1;
    } else if (isCtrlDown()) {
      n = static_cast<std::int32_t>((static_cast<float>(count) + 0.5f) * 0.5f);
    } else if (isAltDown() && count > 2) {
      // The split window asks how many and sends the split itself.
      Client* client = currentClient();
      if (!client || client->findForm("split")) return false;
      if (doIt) {
        GameWindowArgs args;
        args.name = "split";
        args.from = from;
        args.to = to;
        client->addForm(gameWindows().create(GameWindow::Split, args));
      }
      return true;
    } else if (isAltDown()) {
      n = 1;
    } else if (target) {
      join = true;
      n = count;
    }
    // Only what joins a stack is held to the stack size; an exchange of two different
    // items is not.
    if ((target ? target->count : 0) + n > (body ? body->stackSize : 0)) return false;
  }
  if (n == count) n = 0;
  if (doIt) {
    if (join) {
      PacketWriter message(CQ_STACK_JOIN);
      message.putU32(to).putU32(from);
      queue(message);
    } else if (n != 0) {
      PacketWriter message(CQ_STACK_SPLIT);
      message.putU32(to).putU32(from).putU32(static_cast<std::uint32_t>(n));
      queue(message);
    } else {
      sendExchange(from, to);
    }
  }
  return true;
}

// ---- using and equipping -----------------------------------------------------------------

bool model_instance_player_c::useBag(StorageId id, bool doIt, bool tryWindows) {
  const ItemRecord* record = itemRecord(id);
  Client* client = currentClient();
  if (!record || isShadow(*record) || !client) return false;
  if (isShiftDown()) {
    if (!record->cards.empty() && doIt) client->openCards(record);
    return true;
  }
  if (tryWindows) {
    // The shown storage windows from the topmost down (the root's last child is on top):
    // a shop buys the item, a warehouse stores it. Held weakly: a window may close
    // another while it answers.
    std::vector<SafePtr<Form>> shown;
    GameWindowsPort& windows = gameWindows();
    for (Control* c = ui().root.lastChild(); c; c = c->prevSibling())
      if (auto* window = dynamic_cast<Form*>(c); window && visibleForm(*window) && windows.storageKind(*window) >= 0)
        shown.emplace_back(window);
    for (const SafePtr<Form>& window : shown)
      if (window.get() && windows.accept(*window.get(), id, doIt)) return true;
    record = itemRecord(id);
    if (!record) return false;
  }
  const LogicItem* body = itemBody(record->typeId);
  if (!body) return false;
  if (body->type0 == kTypeUsable) {
    if (record->count == 0) return false;
    if (doIt) {
      if (body->abilityId != 0)
        checkAbilityUse(id);
      else
        sendUse(id);
    }
    return true;
  }
  if (body->type1 == kTypeBox) {
    if (doIt) {
      // The box's contents arrive in the temporary panel, replacing what it holds.
      client->openTemp();
      if (itemRecord(makeStorageId(kTempKind, 0, 0)))
        client->messageBox(u"Содержимое временной панели будет утеряно. Продолжить?", new UseBoxOp(id), u"",
                           u"", 0);
      else
        sendUse(id);
    }
    return true;
  }
  const LogicEquip* equipment = findEquipFrom(id);
  if (!equipment || !maskBitSet(equipment->requiredSex, sex)) return false;
  if (doIt) {
    if (isAfterNow(castPhaseEnd) || isAfterNow(equipDelayDue)) {
      pendingEquip = {id, 0};
      return false;
    }
    equipDelayDue = DelayToDueTime(prm().useBagDelay);
    if (equipment->slot0 == kSlotRing && itemRecord(equipId(kSlotRing)))
      sendExchange(equipId(kSlotRing), equipId(kSlotSecondRing));
  }
  Form* equipWindow = storageWindow(IS_EQUIP);
  return equipWindow && gameWindows().receive(*equipWindow, id, equipId(equipment->slot0), doIt);
}

bool model_instance_player_c::equip(StorageId from, StorageId to, bool doIt) {
  if (doIt && isAfterNow(castPhaseEnd)) {
    pendingEquip = {from, to};
    return false;
  }
  const ItemRecord* record = itemRecord(from);
  switch (storageKind(from)) {
    case IS_BAG:
      if (record && isShadow(*record)) return false;
      break;
    case IS_EQUIP:
      if (slotOf(from) == kSlotRight && !itemRecord(equipId(kSlotLeft))) return false;
      break;
    default:
      return false;
  }
  const LogicEquip* item = findEquipFrom(from);
  if (!item) return false;
  const std::uint32_t classId = charClass ? charClass->id : 0;
  const std::uint32_t parentId = charClass ? charClass->parentId : 0;
  if (!(privileges & kPrivilegeAnyEquipment)) {
    const auto refuse = [doIt](std::u16string_view text) {
      if (doIt) chatText(std::u16string(text));
      return false;
    };
    if (!maskBitSet(item->requiredClassMask, std::int64_t{classId} - 1) &&
        !maskBitSet(item->requiredClassMask, std::int64_t{parentId} - 1))
      return refuse(u"Вещь не подходит по классу");
    if (level_ < item->requiredLevel) return refuse(u"Вещь не подходит по уровню");
    if (!maskBitSet(item->requiredSex, sex)) return refuse(u"Вещь не подходит по полу");
  }
  const std::int32_t slot = slotOf(to);
  if (slot != item->slot0 && slot != item->slot1) return false;
  if (mount.get() && slot == kSlotMount) return false;
  if (slot == item->slot1 && item->slot0 == kSlotRight) {
    // The second weapon of a pair: the right hand holds one of the same kind.
    const LogicEquip* right = findEquipFrom(equipId(kSlotRight));
    if (!right || right->type2 != item->type2) return false;
  }
  if (slot == kSlotLeft) {
    switch (item->weaponType) {
      case WT_HAMMER:
        return false;
      case WT_DAGGER:
        if ((parentId != 0 ? parentId : classId) != kClassDaggers) return false;
        break;
      case WT_SWORD:
      case WT_AXE:
        if (classId != kClassDualWield) return false;
        break;
      case WT_SHIELD:
      case WT_ORB: {
        const LogicEquip* right = findEquipFrom(equipId(kSlotRight));
        if (right && right->hand == kTwoHanded) {
          // The two-handed weapon goes to the bag first.
          const std::int32_t free = findFreeSlot(0);
          if (free < 0) return false;
          if (!doIt) return true;
          sendExchange(equipId(kSlotRight), bagId(0, free));
        }
        break;
      }
      default:
        break;
    }
  } else if (slot == kSlotMountedRight || slot == kSlotMount) {
    if (classId != kClassRiderA && classId != kClassRiderB) return false;
  } else if (slot == kSlotRight) {
    const LogicEquip* left = findEquipFrom(equipId(kSlotLeft));
    if (left && left->type2 != item->type2 && (left->slot1 == kSlotLeft || item->hand == kTwoHanded)) {
      // The left item cannot stay beside this one: it goes to the bag first.
      const std::int32_t free = findFreeSlot(0);
      if (free < 0) {
        if (doIt) {
          if (Client* client = currentClient())
            client->messageBox(u"Нет места в сумке.", nullptr, u"", u"", 0);
        }
        return false;
      }
      if (!doIt) return true;
      sendExchange(equipId(kSlotLeft), bagId(0, free));
    }
  }
  if (doIt) {
    if (itemRecord(from))
      sendExchange(from, to);
    else
      sendExchange(to, from);
  }
  return true;
}
