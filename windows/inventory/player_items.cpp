#include "windows/inventory/player_items.h"

#include "net/session/client.h"

namespace {

SessionPlayer* player() {
  Client* client = currentClient();
  return client ? client->playerModel() : nullptr;
}

}  // namespace

bool PlayerExists() { return player() != nullptr; }

bool PlayerMoveItem(StorageId from, StorageId to, bool doIt) {
  SessionPlayer* p = player();
  return p && p->useItem(from, to, doIt);
}

bool PlayerDropItem(StorageId) { return false; }

bool PlayerDropConfirmationOpen() { return false; }

float PlayerCooldownProgress(std::uint32_t) { return 1.0f; }
