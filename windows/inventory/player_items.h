// The player's item operations as the item slots call them: the player's entity decides
// and sends; the slots only ask. Without a player nothing moves.
#pragma once
#include <cstdint>

#include "logic/records/storage_id.h"

// Whether the session has a player's entity.
bool PlayerExists();
// Moves the item of `from` onto `to` (0: uses it); with doIt false only asks.
bool PlayerMoveItem(StorageId from, StorageId to, bool doIt);
// Offers the item of the place for dropping on the ground; true when accepted.
bool PlayerDropItem(StorageId place);
// A confirmation of a drop on the ground is open.
bool PlayerDropConfirmationOpen();
// The ability's cooldown: 0 to 1, 1 = ready.
float PlayerCooldownProgress(std::uint32_t ability);
