// A monster of the location as the server describes it: its logic record, a name label
// coloured by the level difference to the player, the aggro sign when it enters combat
// far from the player, turning toward its target and repeating its basic attack, the red
// tint when the camera comes close, and the values of the info panel and target frame.
#pragma once
#include <climits>
#include <cstdint>
#include <string>

#include "entities/dynamic/model_instance_dynamic.h"

class logic_mob;

class model_instance_mob_c : public model_instance_dynamic_c {
 public:
  static constexpr std::uint32_t kKindMob = 0x0C;
  // The record's feature bit: the mob never turns toward its target.
  static constexpr std::int32_t kFeatureNoTurn = 0x8;

  model_instance_mob_c();

  // u32 id, u16 mob id, i16 level, name, i32 health, f32 x, y, byte layer, f32 yaw,
  // u32 flags, u32 target, i32 maximum health, f32 speed, then the buff list.
  void readSpawn(PacketReader& reader) override;
  // atkTime / seconds for an ability with flag 0x4 (both nonzero), else 1.
  float castSpeed(std::uint32_t ability, float seconds) override;
  // The base's, then whether the target is the player or a party member.
  model_instance_dynamic_c* setTarget(model_instance_dynamic_c* entity) override;
  using model_instance_dynamic_c::setTarget;
  void setCombat(bool on) override;
  // A new label of the mobs' style, coloured by the level difference.
  void setLabel(const std::u16string& text) override;
  std::string infoIcon() const override;
  std::string infoPanelName() const override;
  // "mobGrade" in the script root table.
  void bindInfo() override;
  bool isInteractive() const override { return talkable != 0; }
  // Asks the server to talk to this mob.
  void activateSpeaking() override;
  bool infoValue(const std::string& key, std::u16string& text) override;
  void tick(float dt) override;

  // The session's mob marks.
  void setThreat(std::uint8_t value) override { threat = value; }
  void setAggro(std::uint8_t value) override { aggro = value; }
  std::uint32_t ownProjectile() const override;

  // The level difference the label is coloured by: mob level - player level - 1.
  std::int32_t currentLevelDiff() const;

  // ---- fields, in their order --------------------------------------------------------
  std::uint8_t threat = 0;
  std::uint8_t aggro = 0;
  std::uint8_t targetsGroup = 0;
  std::uint8_t noTurn = 0;
  std::uint8_t talkable = 0;
  const logic_mob* record = nullptr;
  std::int32_t levelDiff = INT_MAX;
  float agroRadius = 0;
  float combatRadius = 0;
  float distanceAtkRange = 0;
  std::uint32_t pendingTarget = 0;
};

// Asks the server to talk to the entity with that id (mobs and NPCs).
void SendTalkRequest(std::uint32_t serverId);

// The text of a defence level 0 to 3 ("нет" .. "высокая"); empty for any other.
const std::u16string& MobDefenceText(std::int32_t level);
