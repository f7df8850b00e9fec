// The player's entity as the logic reads it. The entities implement it on the player's
// model instance; the session sets the current player. Until then there is none, and
// every read that needs the player gives 0.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "core/strings/safe_ptr.h"

class SchemaVector;
class SchemaVectorHandle;
class LogicItemInstance;

// A SafeObject, so that holders that may outlive the entity (the script instance of the
// player) keep it through a weak handle.
class LogicPlayer : public SafeObject {
 public:
  virtual ~LogicPlayer() = default;

  virtual uint32_t classId() const = 0;
  virtual int16_t level() const = 0;
  virtual void setLevel(int16_t level) = 0;
  virtual uint8_t sex() const = 0;
  virtual uint64_t rights() const = 0;
  virtual std::u16string name() const = 0;
  virtual int32_t experience() const = 0;
  // The experience factor of quest rewards.
  virtual float questExpFactor() const = 0;
  // The level slot of a talent; (id, 0) is inserted when missing.
  virtual int32_t& talentLevel(uint32_t id) = 0;
  // False for id 0.
  virtual bool hasTalent(uint32_t id) const = 0;
  // The active buff of that id, or null.
  virtual const SchemaVectorHandle* activeBuff(uint32_t id) const = 0;
  // The player's Char vector (bound as self and target), or null.
  virtual SchemaVector* charVector() const = 0;
  virtual bool hasItem(uint32_t itemId) const = 0;
  // The player's own item record at a storage place (a StorageId); null when the place
  // holds none (the lookup inserts nothing).
  virtual const LogicItemInstance* itemAt(uint32_t place) const = 0;
  // The progress record of a quest (from index 4 on: the counters of its tasks, in task
  // order); empty when the player has none for it.
  virtual std::span<const int32_t> questProgress(uint32_t questId) const = 0;
};

// The process-wide current player (none at start), held weakly: none again once the
// entity is destroyed. The session sets it when its player changes.
LogicPlayer* currentLogicPlayer();
void setCurrentLogicPlayer(LogicPlayer* player);
