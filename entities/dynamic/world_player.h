// The player as the world's entities ask for it: the operations the location's kinds need
// of the player's entity. The player's entity implements it; a session whose player does
// not answers "no player".
#pragma once

class SessionEntity;

class WorldPlayer {
 public:
  virtual ~WorldPlayer() = default;
  // Makes the entity the player's target, to be interacted with on arrival
  // (targetingFlags bit 0).
  virtual void targetToInteract(SessionEntity& entity) = 0;
};

// The session's player as a WorldPlayer; null without a player or when it is none.
WorldPlayer* CurrentWorldPlayer();
