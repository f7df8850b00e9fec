#include "windows/inventory/player_items.h"

#include "entities/player/model_instance_player.h"
#include "net/session/client.h"

namespace {

SessionPlayer* player() {
  Client* client = currentClient();
  return client ? client->playerModel() : nullptr;
}

model_instance_player_c* playerEntity() { return dynamic_cast<model_instance_player_c*>(player()); }

}  // namespace

bool PlayerExists() { return player() != nullptr; }

// The session's use of an item (a quick bar key) is the player's move to place 0.
bool PlayerMoveItem(StorageId from, StorageId to, bool doIt) {
  SessionPlayer* p = player();
  return p && p->useItem(from, to, doIt);
}

bool PlayerDropItem(StorageId) { return false; }

bool PlayerDropConfirmationOpen() { return false; }

float PlayerCooldownProgress(std::uint32_t ability) {
  const model_instance_player_c* p = playerEntity();
  return p ? p->cooldownFraction(ability) : 1.0f;
}
