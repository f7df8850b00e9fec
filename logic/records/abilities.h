// Ability and buff records: schema records of "Skill" and "Buff" with the typed fields
// the client reads directly, and the player rules for using abilities.
#pragma once
#include <cstdint>
#include <string>

#include "logic/records/records.h"

class logic_ability final : public LogicSchema {
 public:
  logic_ability() : LogicSchema("Skill") {}
  void serialize(refl::Archive& ar) override;

  std::u16string hint;
  std::uint32_t classId = 0;  // key "class"; 1000: every class
  std::int32_t abilityUser = 0;
  std::string icon;
  bool enabled = false;  // the class rule applies
  // Values of the ability's own schema values, taken once while it is read.
  bool skillFlag15 = false;
  bool skillFlag12 = false;
  bool skillIs3At10 = false;
  bool skillFlag25 = false;
  std::int32_t skillInt34 = 0;
  std::int32_t animation = 0;
  std::uint32_t hitModel = 0;
  std::uint32_t hitModel2 = 0;
  std::uint32_t bulletModel = 0;
  std::uint32_t aoeCursorModel = 0;
  std::int32_t options = 0;
  std::uint32_t useRights = 0;
  std::int32_t skillInt5 = 0;
  std::uint32_t talentId = 0;
  std::u16string errorMessage;
  // A teleport ability's points: kind 1 works on the player's first portal-point list,
  // any other kind on the second; with rememberPoint set it stores a point instead of
  // opening a portal.
  std::int32_t portalKind = 0;
  bool rememberPoint = false;
};

class logic_buff final : public LogicSchema {
 public:
  logic_buff() : LogicSchema("Buff") {}
  void serialize(refl::Archive& ar) override;

  std::string icon;
  std::u16string hint;
  std::uint32_t charClass = 0;
  std::int32_t type = 0;
  std::int32_t level = 0;
  std::uint32_t hitModel = 0;
  std::uint32_t hitModel2 = 0;
  std::int32_t kind = 0;
  std::int32_t options = 0;
  std::int32_t maxStackCount = 0;
  bool unique = false;
  std::uint32_t abilityId = 0;
};

// Whether the current player may use the ability now: rights first, then the class rule
// (when enabled), then the granting talent. False without a player.
bool CanUseAbilityNow(const logic_ability& ability);
// Whether the current player's level reaches the record's value at position 26.
bool meetsLevelRequirement(const SchemaVectorHandle& record);
// Whether the 64-bit mask (low, high) shares a bit with the current player's rights.
bool playerHasRights(std::uint32_t low, std::uint32_t high);
