/*
 * Finds the current player by a checked cast, null without one.
 */
#include "entities/dynamic/world_player.h"

#include "net/session/client.h"

WorldPlayer* CurrentWorldPlayer() {
  Client* client = currentClient();
  return client ? dynamic_cast<WorldPlayer*>(client->playerModel()) : nullptr;
}
