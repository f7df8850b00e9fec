// The player's item operations as the item windows call them: the player's entity decides
// and sends; the windows only ask. Without a player nothing moves.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "logic/records/storage_id.h"

class PacketWriter;
class model_instance_player_c;

// Whether the session has a player's entity.
bool PlayerExists();
// The session's player when it is the player's own entity; null otherwise.
model_instance_player_c* PlayerEntity();
// Moves the item of `from` onto `to` (0: uses it); with doIt false only asks.
bool PlayerMoveItem(StorageId from, StorageId to, bool doIt);
// Offers the item of the place for dropping on the ground; true when accepted.
bool PlayerDropItem(StorageId place);
// A confirmation of a drop on the ground is open.
bool PlayerDropConfirmationOpen();
// The ability's cooldown: 0 to 1, 1 = ready.
float PlayerCooldownProgress(std::uint32_t ability);

// Queues a request on the session's link; nothing without a session.
void SendRequest(PacketWriter& message);
// A chat command (CQ_SYS_MESSAGE) of the command word and its argument ("invite " and a
// name).
void SendSystemCommand(std::u16string_view command, std::u16string_view argument);
// A request of two places (CQ_ITEM_EXCHANGE {from, to}, CQ_STACK_JOIN {onto, from}).
void SendTwoPlaces(std::uint16_t id, StorageId first, StorageId second);
// A request of the message id and its 32-bit values in order (none: the id alone).
void SendIds(std::uint16_t id, std::initializer_list<std::uint32_t> values);
// The item's "stackSize"; 0 for an unknown item.
std::int32_t ItemStackSize(std::int32_t typeId);
// Puts the item of the place onto the first stack of the storage kind (key order) that
// holds its type and has room for its whole count; with doIt the join is sent. False when
// no stack has room or the item does not stack (a "stackSize" of 1 or less).
bool JoinOntoStack(StorageId item, std::int32_t kind, bool doIt);
// Stores the item of `place` into the first free place of its own bag page: with doIt the
// exchange is sent, or, when the page is full, the box "Нет места в сумке." shows. False
// when the page is full (or the item unknown).
bool TakeIntoBag(StorageId place, bool doIt);
