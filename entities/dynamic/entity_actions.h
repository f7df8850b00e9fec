// What happens to an entity in combat: the entity action messages (damage, heals,
// buffs, deaths, broken casts, hit models, temporary stops), the task that shows a hit
// when its attack lands, the hit models, the hit reaction and the selection flash.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/strings/safe_ptr.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "net/session/ports.h"

// Hit flags of a damage message.
constexpr std::uint32_t kHitMiss = 0x1;
constexpr std::uint32_t kHitCritical = 0x2;
constexpr std::uint32_t kHitFromBuff = 0x4;
constexpr std::uint32_t kHitRegeneration = 0x8;
// An amount that shows its number without a hit model.
constexpr std::int32_t kAmountWithoutHitModel = 0x7fffffff;

// Shows one hit on its victim: the hit model, the reaction and the floating number.
class DamageTask final : public TaskBase {
 public:
  DamageTask(std::int32_t amount, SessionEntity* attacker, model_instance_dynamic_c* victim, std::uint32_t hitFlags,
             std::int32_t sourceId);
  void run() override;

  std::int32_t amount;  // negative: a heal
  std::uint32_t hitFlags;
  std::int32_t sourceId;  // the ability, or the buff with kHitFromBuff; 0 none
  model_instance_dynamic_c* victim;  // the entity that keeps the task
  SafePtr<SessionEntity> attacker;
};

// A transient entity of its own: a hit model of type 6 standing in the location, or an
// area marker, that plays its action animation 1 and leaves its location when that ends.
class model_instance_ui final : public model_instance_dynamic_c {
 public:
  explicit model_instance_ui(std::uint32_t uid);
};

// Shows the model on the entity (direction (dx, dy), or none): a world model of type 6
// stands in the entity's location; others hang at the attach point their type selects.
// The model's hover curve lifts the entity. The attached or placed instance, or null.
model_instance_c* showHitModel(model_instance_dynamic_c& entity, std::uint32_t uid, float dx, float dy);
// Plays animation 1007 once (not while frozen or while one plays).
void playHitReaction(model_instance_dynamic_c& entity);
// Tints the entity with the selection colours for "setTargetColorTime" seconds, unless a
// tint buff holds its colours.
void flashSelection(model_instance_dynamic_c& entity);
// An area marker on the ground: the effect model with the level at the point, turned to
// the yaw, its animation started; not yet in a location.
model_instance_ui* makeAreaMarker(std::uint32_t effect, std::uint8_t level, float x, float y, float yaw);
