// The player as the world's entities ask for it: the operations the location's kinds need
// of the player's entity. The player's entity implements it; a session whose player does
// not answers "no player". (The player's item map is reached through the item records'
// player item map source, playerItemMap().)
#pragma once
#include <cstdint>

#include "core/math/vec.h"

class SessionEntity;

class WorldPlayer {
 public:
  virtual ~WorldPlayer() = default;
  // Makes the entity the player's target, to be interacted with on arrival
  // (targetingFlags bit 0).
  virtual void targetToInteract(SessionEntity& entity) = 0;
  // The player entity's server id.
  virtual std::uint32_t worldServerId() const = 0;
  // The position of the player's model (x, y on the ground, z its height).
  virtual Vect3f worldPosition() const = 0;
  // The player entity's body radius.
  virtual float worldRadius() const = 0;
  // The id carried by the player's schema value 67: the 32 bits of the float value
  // rotated left by one bit. Items reserved for that id are the player's as well.
  virtual std::uint32_t ownerMark() const = 0;
  // Whether the player's bag has a free slot for count pieces of the item, or a stack of
  // it that can take them.
  virtual bool bagHasRoomFor(std::uint32_t itemId, std::int32_t count) const = 0;
  // Whether the player's bag holds an item of the id (a container's key).
  virtual bool hasKeyItem(std::uint32_t itemId) const = 0;
  // Whether one of the player's quests still needs the item: a task names it, or, with
  // asContainer, a task names it as the container to open. A quest id missing from the
  // quests table is asked as the table's first quest.
  virtual bool questNeedsItem(std::uint32_t itemId, bool asContainer) const = 0;
};

// The session's player as a WorldPlayer; null without a player or when it is none.
WorldPlayer* CurrentWorldPlayer();
