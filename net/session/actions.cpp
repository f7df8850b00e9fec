// Entity actions and ability uses: the actions held back while an attack is on its way
// and replayed with their times, and SA_ACTION turned into animations, hit times,
// projectiles and area effects.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/config/config.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "net/session/frame_time.h"

namespace {

// Ability option bits the actions read.
constexpr std::int32_t kAbilityInsertTarget = 1;      // the target enters the world at the hit
constexpr std::int32_t kAbilityInsertFromActor = 2;   // likewise, without a source
constexpr std::int32_t kAbilityOwnProjectile = 4;     // the actor's own projectile model
constexpr std::int32_t kAbilityNoWeaponShot = 0x10;   // not shot with the wielded weapon
constexpr std::int32_t kAbilityHighLaunch = 0x80;     // launched from attach point 17
constexpr std::int32_t kAbilityReach = 0x200;         // no area marker; the point moves by the reach

// Flag bits of SA_ACTION.
constexpr std::uint16_t kActionPoint = 1u << 0;
constexpr std::uint16_t kActionHold = 1u << 1;
constexpr std::uint16_t kActionCastStart = 1u << 2;
constexpr std::uint16_t kActionActorMoves = 1u << 3;
constexpr std::uint16_t kActionTargetMoves = 1u << 4;
constexpr std::uint16_t kActionCooldownOnly = 1u << 13;
constexpr std::uint16_t kActionAnimationHits = 1u << 15;

// The ability's schema value that a reach shot flies beyond its point: its range.
constexpr std::int32_t kAbilityRangeValue = 17;
// Animation codes of the launch attach points.
constexpr std::int32_t kAttachHigh = 17;
constexpr std::int32_t kAttachLow = 23;
// The body the line test of a reach shot checks.
constexpr float kReachLineRadius = 1.0f;
// Display word bit of an entity taken out of view until it emerges elsewhere.
constexpr std::uint32_t kDisplayHidden = 1u << 3;

// Whether the action of that id waits behind the entity's queue even without a hold.
bool queuesBehind(std::uint16_t id) { return id == SA_ACTION1 || id == SQ_REMOVE_BUFF || id == SA_UPDATE_PROPERTY; }

// The area marker of an ability: it enters the location when the hit lands.
class AOETask final : public TaskBase {
 public:
  explicit AOETask(SessionEntity* area) : area_(area) {}
  ~AOETask() override {
    if (area_) area_->destroy();
  }
  void run() override {
    SessionEntity* area = area_;
    if (!area) return;
    SessionLocation* location = locationHolder().current();
    if (!location) return;
    area_ = nullptr;
    location->addObject(area);
  }

 private:
  SessionEntity* area_;  // owned until it enters the location
};

// A projectile that leaves the actor when it is due.
class BulletTask final : public TaskBase {
 public:
  struct Shot {
    std::uint32_t model = 0;
    Mat4f launch;
    float x = 0;
    float y = 0;
    std::int32_t attachKind = 6;
    std::int32_t weaponKind = 0;
    std::int32_t layer = 0;
  };
  BulletTask(SessionLocation* location, SessionEntity* target, const Shot& shot)
      : location_(location), target_(target), shot_(shot) {}
  void run() override {
    // The location the shot was made in must still be the current one.
    SessionLocation* location = locationHolder().current();
    if (!location || location != location_) return;
    SessionEntity* bullet = entitiesPort().createBullet(shot_.model, shot_.launch, target_.get(), shot_.x, shot_.y,
                                                        shot_.attachKind, shot_.weaponKind, shot_.layer);
    if (bullet) location->addObject(bullet);
  }

 private:
  SessionLocation* location_;
  SafePtr<SessionEntity> target_;
  Shot shot_;
};

}  // namespace

void Client::deliverEntityAction(SessionEntity& entity, PacketReader& reader) {
  const std::uint16_t id = reader.id();
  std::int32_t hold = actionHoldUntil;
  if (hold == -1 && !entity.actionQueue.empty() && queuesBehind(id)) hold = entity.actionQueue.back().time;
  const std::int32_t t = now();
  if (hold != -1 && t < hold) {
    SessionEntity::QueuedAction held;
    held.time = hold;
    held.message.assign(reader.begin(), reader.end());
    entity.actionQueue.push_back(std::move(held));
    return;
  }
  // The entity may act on the queue while it replays; it is taken out first.
  std::vector<SessionEntity::QueuedAction> queue = std::move(entity.actionQueue);
  entity.actionQueue.clear();
  SafePtr<SessionEntity> alive(&entity);
  for (const SessionEntity::QueuedAction& held : queue) {
    if (!alive.get()) return;
    PacketReader copy(held.message.data(), held.message.size());
    if (copy.id() >= SQ_DAMAGE && copy.id() <= SQ_SHOW_HITMODEL) copy.skip(4);
    entity.applyAction(held.time, copy);
  }
  if (alive.get()) entity.applyAction(t, reader);
}

void Client::readAction(PacketReader& reader) {
  const std::uint32_t actorId = reader.getU32();
  const std::uint16_t abilityId = static_cast<std::uint16_t>(reader.getI16());
  const std::uint16_t flags = static_cast<std::uint16_t>(reader.getI16());
  const float duration = reader.getF32();
  if (reader.failed()) return;
  SessionEntity* actor = findEntity(actorId);
  if (!actor) return;

  SessionEntity* target = nullptr;
  std::uint32_t targetId = 0;
  bool hasPoint = false;
  float x = 0;
  float y = 0;
  std::uint8_t level = 0;
  if (flags & kActionPoint) {
    x = reader.getF32();
    y = reader.getF32();
    level = static_cast<std::uint8_t>(reader.getI32());
    if (reader.failed()) return;
    hasPoint = true;
  } else {
    targetId = reader.getU32();
    if (reader.failed()) return;
    target = findEntity(targetId);
    if (target) {
      hasPoint = true;
      x = target->x();
      y = target->y();
      level = target->level();
    }
  }
  // Entities act on what they read; hold weak handles across those calls.
  SafePtr<SessionEntity> actorHandle(actor);
  SafePtr<SessionEntity> targetHandle(target);
  if (flags & kActionActorMoves) actor->readMovement(reader, true);
  if (flags & kActionTargetMoves) {
    // The actor's movement may have destroyed the target.
    if (!targetHandle.get()) return;
    target->readMovement(reader, false);
  }
  if (!actorHandle.get()) return;
  if (target && !targetHandle.get()) target = nullptr;

  const logic_ability* ability = findAbility(abilityId);
  const std::int32_t options = ability ? ability->options : 0;
  const bool fromPlayer = actor == player_;
  const std::int32_t t = now();

  if (flags & kActionCooldownOnly) {
    actor->setCooldown(abilityId, duration);
    return;
  }
  if (flags & kActionCastStart) {
    if (!fromPlayer) actor->setCasting(abilityId, duration);
    return;
  }
  if (!fromPlayer && actor->isCasting()) actor->setCasting(abilityId, 0);

  // The projectile and its travel to the point.
  const bool character = isCharacterType(actor->typeWord());
  RangedWeapon weapon;
  const bool hasWeapon = character && actor->rangedWeapon(weapon);
  std::uint32_t projectile = 0;
  float travel = 0;
  const Mat4f launch = actor->attachPoint((options & kAbilityHighLaunch) ? kAttachHigh : kAttachLow);
  if (hasPoint) {
    if (!(options & kAbilityNoWeaponShot) && character) {
      if (!hasWeapon) return;
      projectile = ability && ability->bulletModel ? ability->bulletModel : modelsPort().weaponProjectile(weapon.weaponKind);
    } else if (options & kAbilityOwnProjectile) {
      projectile = actor->ownProjectile();
    } else {
      projectile = ability ? ability->bulletModel : 0;
    }
    const float speed = projectile ? modelsPort().projectileSpeed(projectile) : 0.0f;
    if (speed != 0) {
      const float dx = x - launch.m[3][0];
      const float dy = y - launch.m[3][1];
      travel = std::sqrt(dx * dx + dy * dy) / speed;
    }
  }

  // The hit times.
  std::vector<std::int32_t>& hits = actor->hitTimes;
  hits.clear();
  if (fromPlayer && !(flags & kActionAnimationHits)) {
    const std::int32_t count = player_->attackHitCount();
    for (std::int32_t i = 0; i < count; ++i) hits.push_back(DelayToDueTime(player_->attackHitTiming(i, duration) + travel, t));
  } else {
    if (actor->isCasting() || !actor->isBusy()) {
      actor->playAction(abilityId, duration);
      if (hasPoint) actor->facePoint(x, y);
    }
    const float speed = actor->actionAnimSpeed(abilityId, duration);
    const std::int32_t count = actor->hitEventCount();
    for (std::int32_t i = 0; i < count; ++i) hits.push_back(DelayToDueTime(actor->hitEventTime(i) / speed + travel, t));
  }
  if (hits.empty()) hits.push_back(t);

  if (!hasPoint) {
    // The target is not here yet: it enters the world when the hit lands.
    if (options & (kAbilityInsertTarget | kAbilityInsertFromActor)) {
      DelayedInsert& entry = delayedInsert(targetId);
      entry.due = hits.front();
      if (options & kAbilityInsertTarget) {
        entry.source = actor;
        actor->setStateFlags(actor->stateFlags() & ~(kEntityAlive | kEntityVisible));
        actor->setDisplayState(actor->displayState() | kDisplayHidden);
      }
    }
    return;
  }

  if ((flags & kActionPoint) && !(options & kAbilityReach) && ability && ability->aoeCursorModel) {
    if (SessionEntity* area = entitiesPort().createAreaMarker(ability->aoeCursorModel, level, x, y, actor->yaw())) {
      const float firstEvent = area->hitEventCount() > 0 ? area->hitEventTime(0) : 0.0f;
      SharedRef<TaskBase> task(new AOETask(area));
      actor->addTask(hits.front(), task.get());
      if (!actorHandle.get()) return;
      if (firstEvent != 0 && !actor->hitTimes.empty())
        actor->hitTimes.front() = DelayToDueTime(firstEvent, actor->hitTimes.front());
    }
  }

  if (projectile) {
    BulletTask::Shot shot;
    shot.model = projectile;
    shot.launch = launch;
    shot.x = x;
    shot.y = y;
    shot.layer = actor->layer();
    if (hasWeapon) {
      shot.attachKind = weapon.attachKind;
      shot.weaponKind = weapon.weaponKind;
    }
    if ((options & kAbilityReach) && ability) {
      const float dx = x - actor->x();
      const float dy = y - actor->y();
      const float length = std::sqrt(dx * dx + dy * dy);
      if (length > 0) {
        const float reach = ability->get(kAbilityRangeValue);
        shot.x = x + dx / length * reach;
        shot.y = y + dy / length * reach;
      }
      float stopX = 0;
      float stopY = 0;
      if (SessionLocation* location = locationHolder().current();
          location && location->testLine(actor->x(), actor->y(), actor->layer(), shot.x, shot.y, kReachLineRadius,
                                         stopX, stopY)) {
        shot.x = stopX;
        shot.y = stopY;
      }
    }
    const std::int32_t first = actor->hitTimes.empty() ? t : actor->hitTimes.front();
    const float lead = std::max(0.0f, static_cast<float>(static_cast<std::int64_t>(first) - t) / 1000.0f - duration);
    SharedRef<TaskBase> task(new BulletTask(locationHolder().current(), target, shot));
    actor->addTask(DelayToDueTime(lead, t), task.get());
    if (!actorHandle.get()) return;
  }

  // A mob attacking an idle player without a target becomes its target.
  if (player_ && target == player_ && !player_->target() && !player_->isBusy() && actor->typeWord() == kTypeMob) {
    const Config* config = Config::globalPtr();
    if (config && config->autoSelectTarget) {
      player_->setTarget(actor);
      player_->checkAbilityUse();
    }
  }

  if (flags & kActionHold) actionHoldUntil = actor->takeFirstHitTime();
}
