/*
 * Gives the item windows free functions over the current session, so they need not hold a client
 * or player pointer. Queries and moves look the player up afresh on each call and fall back to a
 * harmless answer when there is none. Requests are built as packets and pass through SendRequest,
 * which queues them on the client's link. The functions with `doIt` run the same checks either
 * way, so a window can ask first and act later.
 */
#include "windows/inventory/player_items.h"

#include "app/localization/localization.h"
#include "entities/items/item_record.h"
#include "entities/player/model_instance_player.h"
#include "logic/records/items.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"

namespace {

// The pointer is looked up per call and not kept, so it can't outlast a change of session.
SessionPlayer* player() {
  Client* client = currentClient();
  return client ? client->playerModel() : nullptr;
}

}  // namespace

bool PlayerExists() { return player() != nullptr; }

// The cast gives null both for a missing player and for a session player of another class.
model_instance_player_c* PlayerEntity() { return dynamic_cast<model_instance_player_c*>(player()); }

// The session's use of an item (a quick bar key) is the player's move to place 0.
bool PlayerMoveItem(StorageId from, StorageId to, bool doIt) {
  // Works on the session's player type, so unlike dropping it doesn't need the cast to the
  // player's own entity.
  SessionPlayer* p = player();
  return p && p->useItem(from, to, doIt);
}

bool PlayerDropItem(StorageId place) {
  model_instance_player_c* p = PlayerEntity();
  return p && p->dropItem(place);
}

bool PlayerDropConfirmationOpen() { return model_instance_player_c::dropConfirmations() > 0; }

float PlayerCooldownProgress(std::uint32_t ability) {
  const model_instance_player_c* p = PlayerEntity();
  // Without an entity the ability counts as ready.
  return p ? p->cooldownFraction(ability) : 1.0f;
}

void SendRequest(PacketWriter& message) {
  // Without a client the message is silently dropped, and callers get no sign of it.
  if (Client* client = currentClient()) client->link.queuePacket(message);
}

void SendSystemCommand(std::u16string_view command, std::u16string_view argument) {
  PacketWriter message(CQ_SYS_MESSAGE);
  message.writeWideString(std::u16string(command) + std::u16string(argument));
  SendRequest(message);
}

std::int32_t ItemStackSize(std::int32_t typeId) {
  const logic_item* record = findItem(static_cast<std::uint32_t>(typeId));
  // The 0 for an unknown item makes JoinOntoStack treat it as not stackable.
  return record && record->body ? record->body->stackSize : 0;
}

void SendTwoPlaces(std::uint16_t id, StorageId first, StorageId second) { SendIds(id, {first, second}); }

void SendIds(std::uint16_t id, std::initializer_list<std::uint32_t> values) {
  PacketWriter message(id);
  for (const std::uint32_t value : values) message.putU32(value);
  SendRequest(message);
}

bool JoinOntoStack(StorageId item, std::int32_t kind, bool doIt) {
  const ItemMap* map = playerItemMap();
  const ItemRecord* record = map ? map->find(item) : nullptr;
  if (!record || record->empty()) return false;
  const std::int32_t stackSize = ItemStackSize(record->typeId);
  if (stackSize <= 1) return false;
  for (const auto& [id, entry] : *map) {
    // The whole count must fit, as nothing is split: with a stack size of 20, a stack of 15 takes
    // 5 more but is passed over for 6.
    if (storageKind(id) != kind || entry.typeId != record->typeId || entry.count + record->count > stackSize) continue;
    if (doIt) SendTwoPlaces(CQ_STACK_JOIN, id, item);
    return true;
  }
  return false;
}

bool TakeIntoBag(StorageId place, bool doIt) {
  model_instance_player_c* p = PlayerEntity();
  const ItemRecord* record = p ? p->itemRecord(place) : nullptr;
  if (!record) return false;
  const std::int32_t page = model_instance_player_c::bagTabOf(record->typeId);
  // A negative result means the page has no free place.
  const std::int32_t free = p->findFreeSlot(page);
  if (free < 0) {
    if (doIt)
      if (Client* client = currentClient())
        client->messageBox(std::u16string(Localize(u"Нет места в сумке.").view()), nullptr, u"", u"", 0);
    return false;
  }
  // Only the request is queued; the item's record is not changed here.
  if (doIt) SendTwoPlaces(CQ_ITEM_EXCHANGE, place, makeStorageId(IS_BAG, static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(free)));
  return true;
}
