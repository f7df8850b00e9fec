// The player's ability use: the check that turns a request into the selection, the
// per-frame action update that walks into range and sends the use, the range rule,
// CQ_ATK, the cooldowns and hit moments, cancelling, and the player's target changes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "core/math/float_math.h"
#include "core/util/format.h"
#include "entities/helpers/helpers.h"
#include "entities/player/model_instance_player.h"
#include "interface/core/form.h"
#include "logic/formula/rules.h"
#include "logic/records/abilities.h"
#include "logic/records/items.h"
#include "logic/storage/logic_storage.h"
#include "models/params/model_enums.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "net/session/frame_time.h"
#include "world/location/location.h"

namespace {

using Player = model_instance_player_c;
using Dyn = model_instance_dynamic_c;

// Ability ids the player treats specially.
constexpr std::uint32_t kBasicAttack = 1;
constexpr std::uint32_t kSealAbility = 187;
// "options" flags of an ability: weapon-timed (the use time is the character's value 12,
// a lance reaches by the character's scale), needs the mount gear, an area centred on the
// player, used on dead targets, not disabled by buffs, the cooldown starts with the
// channel, a teleport to a portal point, untouched by the server's cooldown changes.
constexpr std::int32_t kOptWeaponTimed = 0x4, kOptMountGear = 0x8, kOptSelfCentred = 0x200, kOptDeadTargets = 0x800;
constexpr std::int32_t kOptBuffProof = 0x1000, kOptChannelCooldown = 0x4000, kOptTeleport = 0x8000;
constexpr std::int32_t kOptFixedCooldown = 0x40000;
// Use kinds (schema value 5).
enum UseKind : std::int32_t { kUseOnTarget = 1, kUseOnSelf = 2, kUseOnGround = 4 };
// controlFlags bit 5: following a moving target.
constexpr std::uint8_t kControlFollow = 0x20;
// The location's "fxm" bits the checks test.
constexpr std::uint32_t kFxmNoTeleport = 0x1;
constexpr std::uint32_t kFxmNoSeal = 0x2;
// The chat channel of information and refusals.
constexpr int kInfoChannel = 12;
constexpr std::size_t kMaxHitMoments = 5;

bool hasSchemaValue(const SchemaVectorHandle& record, std::int32_t index) {
  return record.vector && record.vector->entryAt(index).descriptor != nullptr;
}

// The target mask: schema value 35 when the ability has it, else the value 34 kept at load.
std::uint32_t targetMask(const logic_ability& a) {
  return hasSchemaValue(a, 35) ? static_cast<std::uint32_t>(FloatToIntTrunc(a.get(35)))
                               : static_cast<std::uint32_t>(a.skillInt34);
}

bool isTeleport(const logic_ability& a) { return (a.options & kOptTeleport) != 0; }

// The ability's full cooldown in seconds: the larger of its cooldown and its use time.
float fullCooldown(const logic_ability& a) { return std::max(a.get(16), a.get(11)); }

bool suits(std::uint32_t mask, const Dyn* target) { return target && (mask & target->relationFlags) != 0; }

float distanceSq(float x0, float y0, float x1, float y1) {
  const float dx = x1 - x0;
  const float dy = y1 - y0;
  return dx * dx + dy * dy;
}

Vect3f modelPosition(model_instance_c& m) {
  const Mat4f& p = m.placementMatrix();
  return {p.m[3][0], p.m[3][1], p.m[3][2]};
}

// The refusal, localized and filled, as an information line of the chat.
template <class... A>
void refuse(std::u16string_view source, const A&... args) {
  const WideString localized = Localize(source);
  TString<char16_t> out;
  FormatString(out, localized.c_str(), args...);
  chatPort().addMessage(std::u16string(out.view()), kInfoChannel, u"");
}

void queueAtk(std::uint32_t targetId, std::uint32_t abilityId, StorageId item, std::uint8_t teleport, Vect3f from,
              float x, float y, std::uint32_t layer) {
  Client* client = currentClient();
  if (!client) return;
  PacketWriter atk(CQ_ATK);
  atk.putU32(targetId).putU16(static_cast<std::uint16_t>(abilityId)).putU32(item).putU8(teleport);
  atk.putF32(from.x).putF32(from.y).putF32(x).putF32(y).putU32(layer);
  client->link.queuePacket(atk);
}

}  // namespace

std::uint32_t model_instance_player_c::abilityIdOf(StorageId ref) const {
  const ItemRecord* record = ref ? items.find(ref) : nullptr;
  if (!record) return 0;
  switch (storageKind(ref)) {
    case IS_ABILITY:
      return static_cast<std::uint32_t>(record->typeId);
    case IS_BAG: {
      const LogicItem* item = findItemFrom(ref);
      return item ? item->abilityId : 0;
    }
    default:
      return 0;
  }
}

const logic_ability* model_instance_player_c::abilityOf(StorageId ref) const {
  return ref ? findAbility(abilityIdOf(ref)) : nullptr;
}

bool model_instance_player_c::disabledByBuffs(const logic_ability& ability) const {
  if (ability.options & kOptBuffProof) return false;
  const std::uint8_t nibble = ability.skillFlag25 ? (buffCounters >> 4) : (buffCounters & 0xF);
  return nibble != 0;
}

bool model_instance_player_c::cooldownRunning(std::uint32_t abilityId) const {
  const auto it = cooldowns.find(abilityId);
  return it != cooldowns.end() && isAfterNow(it->second);
}

float model_instance_player_c::weaponUseTime() const {
  const bool fistLike = rightWeapon && (rightWeapon->weaponType == WT_FIST || rightWeapon->weaponType == WT_PISTOL);
  return value12 * (fistLike ? 2.0f : 1.0f);
}

void model_instance_player_c::clearAction() {
  controlFlags &= static_cast<std::uint8_t>(~kControlFollow);
  actionFlags &= static_cast<std::uint8_t>(~kActionRepeatAttack);
  selectedAction = 0;
  if (!isAfterNow(castPhaseEnd)) currentAction = 0;
}

// ---- the check ---------------------------------------------------------------------------------

void model_instance_player_c::checkAbilityUse(StorageId ref) {
  takeTarget = nullptr;
  interactTarget = nullptr;
  if (Dyn* t = targetEntity(); t && t->kindMask == kKindMaskNpc) setTarget(static_cast<Dyn*>(nullptr));
  targetingFlags &= static_cast<std::uint8_t>(~(kTargetChoosingArea | kTargetAreaChosen));
  hideAreaMarker(true);
  if (isAfterNow(stateHold)) {
    stateHold = -1;
    hideWeapons(0);
  }
  if (!ref) {
    clearAction();
    return;
  }
  const logic_ability* a = findAbility(abilityIdOf(ref));
  if (!a) return;  // no abilities table
  if (disabledByBuffs(*a)) {
    clearAction();
    return;
  }
  location_c* here = location();
  if (a->id == kSealAbility && here && (here->fxm & kFxmNoSeal)) {
    refuse(u"В этом месте использовать печать нельзя.");
    return;
  }
  const logic_config& constants = gameConstants();
  if (a->id == constants.abilityDashId &&
      static_cast<std::int64_t>(Client::now()) - lastDamageTime < constants.abilityDashDisableOnDamageTime)
    return;
  if (a->options & kOptMountGear) {
    const ItemRecord* egg = items.find(makeStorageId(IS_EQUIP, 0, kSlotMount));
    const ItemRecord* lance = items.find(makeStorageId(IS_EQUIP, 0, kSlotMountedRight));
    if (!egg || egg->empty() || !lance || lance->empty()) {
      refuse(u"Нужно положить в специальные слоты копье и яйцо маунта, чтобы использовать способность "
             u"\"Оседлать\" и сесть на этого маунта.");
      return;
    }
  }
  if (isTeleport(*a) && here && (here->type != 0 || (here->fxm & kFxmNoTeleport))) {
    refuse(u"Телепортироваться можно только в pve локациях");
    return;
  }
  if (hasSchemaValue(*a, 29) && !(a->get(29) > 0.5f)) {
    if (storageKind(ref) == IS_ABILITY) {
      refuse(u"Умение \"<s>\" недоступно - <s>", a->name, formatFormula(*a, a->errorMessage));
    } else {
      const LogicItem* item = findItemFrom(ref);
      refuse(u"Невозможно использовать \"<s>\" - <s>", item ? item->name : std::u16string(),
             formatFormula(*a, a->hint));
    }
    return;
  }
  if (a->get(33) > static_cast<float>(sp)) {
    // The class's points are named by the class (its parent's when it has one); a class
    // past the list names nothing.
    const std::uint32_t classId = charClass ? (charClass->parentId ? charClass->parentId : charClass->id) : 0;
    std::u16string points;
    if (classId >= 1 && classId <= std::size(prm().spNames))
      points = std::u16string(LocalizeText(prm().spNames[classId - 1].text).view());
    refuse(u"Не хватает <s> для использования умения", points);
    return;
  }
  // A target chosen while a phase runs waits in nextTarget for the phase's end, and the
  // selection made with it is meant for it: a right click on an enemy during a strike
  // chooses it and its attack together, though the target itself changes only later.
  Dyn* aimed = targetEntity();
  if (isAfterNow(castPhaseEnd))
    if (Dyn* next = dynamic_cast<Dyn*>(nextTarget.get())) aimed = next;
  const std::uint32_t mask = targetMask(*a);
  if (!((mask & 1) || a->skillInt5 == kUseOnSelf || suits(mask, aimed) || a->skillInt5 == kUseOnGround))
    return;
  if (isTeleport(*a) && currentAction) return;
  selectedAction = ref;
  if (cooldownRunning(a->id)) {
    if (isTeleport(*a)) selectedAction = 0;
    return;
  }
  if (currentAction != kDefaultAttack) stopMovement(false);
  if (!isTeleport(*a)) return;
  Client* client = currentClient();
  if (!client) return;
  if (chosenTeleportPoint == -1) {
    if (Form* portal = client->findForm("portal")) {
      gameWindows().show(*portal, true);
    } else {
      GameWindowArgs args;
      args.name = "portal";
      args.abilityId = abilityIdOf(ref);
      client->addForm(gameWindows().create(GameWindow::Portal, args));
    }
  } else {
    client->closeForm("portal");
  }
}

void model_instance_player_c::checkAbilityUse() { checkAbilityUse(StorageId{0}); }

void model_instance_player_c::useAbility(std::uint32_t abilityId) {
  for (const auto& [id, record] : items)
    if (storageKind(id) == IS_ABILITY && record.typeId == static_cast<std::int32_t>(abilityId)) {
      checkAbilityUse(id);
      return;
    }
  checkAbilityUse(StorageId{0});
}

// ---- range and use -------------------------------------------------------------------------------

float model_instance_player_c::useRangeSq(const logic_ability& ability, bool approach) {
  const Prm& p = prm();
  float r = ability.get(17);
  if (approach) r *= r < 2.0f ? p.closeFactor : p.closeFactorRange;
  if ((ability.options & kOptWeaponTimed) && rightWeapon && rightWeapon->combat == 2)
    r = scaleValue * (approach ? p.closeFactorRange : 1.0f);
  float other = 0;
  if (ability.skillInt5 != kUseOnGround) {
    const Dyn* t = targetEntity();
    other = t ? t->radius : 1.0f;
  }
  const float reach = radius + other + r;
  return reach * reach;
}

void model_instance_player_c::performUse(std::uint32_t targetId, float x, float y, std::uint32_t layer) {
  const logic_ability* a = abilityOf(selectedAction);
  if (!a) return;
  Dyn* t = targetEntity();
  const logic_ability* basic = findAbility(kBasicAttack);
  const std::uint32_t basicMask = basic ? targetMask(*basic) : 0;
  if (cooldownRunning(a->id)) {
    // The default attack goes out while the chosen ability waits.
    if (((actionFlags & kActionRepeatAttack) || a->skillFlag12) && !isAfterNow(castPhaseEnd) && t) {
      const ItemRecord* attack = items.find(kDefaultAttack);
      startCast(attack ? static_cast<std::uint32_t>(attack->typeId) : 0, weaponUseTime());
      const Vect3f at = modelPosition(*t);
      queueAtk(t->serverId(), kBasicAttack, 0, 0, modelPosition(*this), at.x, at.y, t->layer_);
    }
    return;
  }
  stopMovement(false);
  sendMove(0);
  const bool repeat = selectedAction == kDefaultAttack || (a->skillFlag12 && suits(basicMask, t)) ||
                      (a->skillFlag15 && (actionFlags & kActionRepeatAttack));
  if (repeat) actionFlags |= kActionRepeatAttack;
  else actionFlags &= static_cast<std::uint8_t>(~kActionRepeatAttack);
  currentAction = selectedAction;
  selectedAction = 0;
  const float channel = a->get(13);
  if (channel != 0) {
    startChannel(a->id, channel);
    if (Client* client = currentClient())
      if (Form* bar = client->playerCastBar()) gameWindows().startCastBar(*bar, a->id, channel);
  } else {
    startCast(a->id, (a->options & kOptWeaponTimed) ? weaponUseTime() : a->get(11));
  }
  const StorageId item = storageKind(currentAction) == IS_BAG ? currentAction : 0;
  if (targetId != 0 && t) {
    const Vect3f at = modelPosition(*t);
    x = at.x;
    y = at.y;
  }
  queueAtk(targetId, a->id, item, static_cast<std::uint8_t>(chosenTeleportPoint & 0xFF), modelPosition(*this), x, y,
           layer);
  chosenTeleportPoint = -1;
}

// ---- the action update -----------------------------------------------------------------------------

void model_instance_player_c::updateAction() {
  Dyn* t = targetEntity();
  // 1. The target is lost when it died after being chosen alive, or its model went.
  if (t && ((!(t->stateFlags_ & kStateMobile) && (targetingFlags & kTargetWasMobile)) ||
            (t->model_instance_c::flags & model_instance_c::kHidden))) {
    setTarget(dynamic_cast<Dyn*>(nextTarget.get()));
    t = targetEntity();
  }
  // 2. A player that cannot act, or a channel its buffs now forbid, ends the action.
  const logic_ability* running = abilityOf(currentAction);
  if (!(stateFlags_ & kStateMobile) ||
      ((motionFlags & kMotionChannelling) && running && disabledByBuffs(*running)))
    checkAbilityUse(StorageId{0});
  const logic_ability* a = abilityOf(selectedAction);
  // 3. Following a moving target.
  if (t && t->isMovingNow() && a && a->skillIs3At10) controlFlags |= kControlFollow;
  else controlFlags &= static_cast<std::uint8_t>(~kControlFollow);
  // 4. The use phase.
  if (castPhaseEnd != -1) {
    const logic_ability* u = abilityOf(currentAction);
    if (u && u->skillInt5 != kUseOnGround && suits(targetMask(*u), t)) {
      faceToward(t->position.x, t->position.y);
      if (controlFlags & kControlFollow) {
        const float lead = prm().dtPredictionAttack;
        moveTo(t->position.x + t->velocity.x * lead, t->position.y + t->velocity.y * lead, t->layer_,
               t->position.z, true, useRangeSq(*u, true));
      }
    }
    if (isAfterNow(castPhaseEnd)) return;
    if (motionFlags & kMotionChannelling) {
      if (u) startCast(u->id, (u->options & kOptWeaponTimed) ? value12 : u->get(11));
      return;
    }
    if (pendingEquip[0] || pendingEquip[1]) {
      moveItem(pendingEquip[0], pendingEquip[1], true);
      pendingEquip = {0, 0};
      castPhaseEnd = DelayToDueTime(prm().changeWeaponTime);
      return;
    }
    currentAction = 0;
    castPhaseEnd = -1;
    // The target chosen during the phase is taken now, with or without an action to
    // follow: a choice that only selects must not wait for a later phase that may never
    // come.
    Dyn* next = dynamic_cast<Dyn*>(nextTarget.get());
    if (next) {
      setTarget(next);
      t = targetEntity();
    }
    if (!selectedAction) {
      if (!(actionFlags & kActionRepeatAttack)) return;
      selectedAction = kDefaultAttack;
    }
    if (next) {
      const logic_ability* basic = findAbility(kBasicAttack);
      if (!suits(basic ? targetMask(*basic) : 0, t)) checkAbilityUse(StorageId{0});
    }
    // A selection made here is used in this same step.
    a = abilityOf(selectedAction);
  }
  // 5. An item that left the bag.
  if (selectedAction && storageKind(selectedAction) != IS_ABILITY) {
    const ItemRecord* record = items.find(selectedAction);
    if (!record || record->empty()) {
      checkAbilityUse(StorageId{0});
      a = nullptr;
    }
  }
  // 6. Nothing to aim at.
  if (!t) {
    controlFlags &= static_cast<std::uint8_t>(~kControlFollow);
    actionFlags &= static_cast<std::uint8_t>(~kActionRepeatAttack);
    auto needsTarget = [](const logic_ability* x) { return x && x->skillInt5 == kUseOnTarget && !(targetMask(*x) & 1); };
    if (needsTarget(a)) {
      selectedAction = 0;
      a = nullptr;
    }
    if (needsTarget(abilityOf(currentAction)) && !isAfterNow(castPhaseEnd)) currentAction = 0;
  }
  // 7. Talking on arrival.
  if (t && canActivate(t) && (targetingFlags & kTargetInteract)) {
    const float reach = t->radius + radius;
    const float reachSq = reach * reach;
    const float dSq = distanceSq(position.x, position.y, t->position.x, t->position.y);
    if (dSq >= reachSq + 0.1f) {
      if (moveTo(t->position.x, t->position.y, t->layer_, t->position.z, true, reachSq)) return;
      const float dialog = gameConstants().dialogDistance;
      if (!(dSq < dialog * dialog && !isMovingNow())) return;
    }
    faceToward(t->position.x, t->position.y);
    targetingFlags &= static_cast<std::uint8_t>(~kTargetInteract);
    t->activateSpeaking();
    return;
  }
  // 8. Picking up and using objects once standing.
  if (!isMovingNow()) {
    takeIfInReach();
    if (model_instance_c* object = interactTarget.get()) {
      useInteractiveObject(*object);
      interactTarget = nullptr;
    }
  }
  // 9. The use.
  if (!(currentAction || selectedAction) || !a) return;
  if (isTeleport(*a) && chosenTeleportPoint == -1) return;
  Vect3f goal;
  std::uint32_t goalLayer = 0;
  const std::uint32_t mask = targetMask(*a);
  if (a->skillInt5 == kUseOnGround) {
    if (!(targetingFlags & kTargetAreaChosen)) {
      if ((targetingFlags & kTargetChoosingArea) || cooldownRunning(a->id)) return;
      targetingFlags |= kTargetChoosingArea;
      if (a->options & kOptSelfCentred) targetingFlags |= kTargetAreaOnSelf;
      else targetingFlags &= static_cast<std::uint8_t>(~kTargetAreaOnSelf);
      return;
    }
    goal = areaPoint.point;
    goalLayer = areaPoint.layer;
  } else {
    if (a->skillInt5 == kUseOnSelf || ((mask & 1) && (!t || canActivate(t) || !suits(mask, t)))) {
      performUse(serverId(), 0, 0, 0);
      return;
    }
    if (!t) return;
    goal = t->position;
    goalLayer = t->layer_;
  }
  const bool following = (controlFlags & kControlFollow) != 0;
  const float dSq = distanceSq(position.x, position.y, goal.x, goal.y);
  const Vect3f from = modelPosition(*this);
  if (dSq <= useRangeSq(*a, false) && (following || !isMovingNow()) &&
      straightLineClear(from.x, from.y, layer_, goal.x, goal.y)) {
    if (!following) {
      stopMovement(false);
      chooseStateAnimation();
    }
    if (a->skillInt5 == kUseOnGround) {
      targetingFlags &= static_cast<std::uint8_t>(~kTargetAreaChosen);
      performUse(0, goal.x, goal.y, areaPoint.layer);
    } else if (t && ((a->options & kOptDeadTargets) != 0) != ((t->stateFlags_ & kStateMobile) != 0)) {
      performUse(t->serverId(), 0, 0, 0);
    }
    faceToward(goal.x, goal.y);
    return;
  }
  if (following || !isAfterNow(castPhaseEnd))
    moveTo(goal.x, goal.y, goalLayer, goal.z, true, useRangeSq(*a, true));
}

// ---- casts, channels and hit moments ------------------------------------------------------------

void model_instance_player_c::startCast(std::uint32_t ability, float seconds) {
  model_instance_char_c::startCast(ability, seconds);
  // The hit moments of the action's current part; more than five keep the first five.
  const std::int32_t count = actionHitCount(actionAnimation);
  hitTimeCount = std::min<std::int32_t>(count, static_cast<std::int32_t>(kMaxHitMoments));
  for (std::int32_t i = 0; i < hitTimeCount; ++i)
    hitTimeFractions[static_cast<std::size_t>(i)] = std::max(actionHitTime(actionAnimation, i), 0.0f);
  const logic_ability* a = findAbility(ability);
  if (a && !(a->options & kOptChannelCooldown)) cooldowns[ability] = DelayToDueTime(std::max(a->get(16), seconds));
}

void model_instance_player_c::startChannel(std::uint32_t ability, float seconds) {
  model_instance_char_c::startChannel(ability, seconds);
  if (seconds <= 0) {
    if (currentAction) {
      if (const logic_ability* u = abilityOf(currentAction)) {
        if (!(u->options & kOptChannelCooldown)) cooldowns[u->id] = -1;
        if (seconds < 0) cooldowns[u->id] = DelayToDueTime(u->get(16));
      }
      currentAction = 0;
    }
    actionFlags &= static_cast<std::uint8_t>(~kActionRepeatAttack);
    if (Client* client = currentClient())
      if (Form* bar = client->playerCastBar()) gameWindows().hideCastBar(*bar);
    return;
  }
  const logic_ability* a = findAbility(ability);
  if (a && (a->options & kOptChannelCooldown)) cooldowns[ability] = DelayToDueTime(std::max(a->get(16), seconds));
}

float model_instance_player_c::hitDelay(std::uint32_t ability, std::int32_t index, float seconds) {
  const float fraction =
      index >= 0 && index < hitTimeCount ? hitTimeFractions[static_cast<std::size_t>(index)] : 0.0f;
  // A cast speed of 0 (a weapon class without a speed) times the hit as at normal speed.
  const float speed = castSpeed(ability, seconds);
  const float d = fraction / (speed > 0 ? speed : 1.0f);
  if (!isAfterNow(castPhaseEnd)) return d;
  const float left = static_cast<float>(castPhaseEnd - Client::now()) * 0.001f;
  return std::max(left + d - seconds, 0.0f);
}

float model_instance_player_c::attackHitTiming(std::int32_t i, float duration) const {
  return const_cast<model_instance_player_c*>(this)->hitDelay(static_cast<std::uint32_t>(castAbility), i, duration);
}

bool model_instance_player_c::cancelAction() {
  if (motionFlags & kMotionChannelling) {
    if (Client* client = currentClient()) {
      PacketWriter cancel(CQ_CAST_CANCEL);
      client->link.queuePacket(cancel);
    }
    startChannel(0, 0);
    return true;
  }
  if ((targetingFlags & kTargetChoosingArea) || (isMovingNow() && selectedAction)) {
    checkAbilityUse(StorageId{0});
    stopMovement(false);
    return true;
  }
  if (targetEntity()) {
    setTarget(static_cast<Dyn*>(nullptr));
    return true;
  }
  return false;
}

// ---- cooldowns -------------------------------------------------------------------------------------

float model_instance_player_c::cooldownFraction(std::uint32_t abilityId) const {
  const auto it = cooldowns.find(abilityId);
  if (it == cooldowns.end() || !isAfterNow(it->second)) return 1.0f;
  const logic_ability* a = findAbility(abilityId);
  const float full = a ? fullCooldown(*a) : 0.0f;
  // A cooldown longer than the ability's own (a long cast) has no part passed to show.
  if (!(full > 0)) return 0.0f;
  const float left = static_cast<float>(it->second - Client::now()) * 0.001f;
  return std::clamp(1.0f - left / full, 0.0f, 1.0f);
}

void model_instance_player_c::setCooldown(std::uint32_t ability, float seconds) {
  cooldowns[ability] = DelayToDueTime(seconds);
}

void model_instance_player_c::applyCooldownChange(float factor, const std::vector<std::uint16_t>& abilities) {
  auto change = [&](std::uint32_t id) {
    const logic_ability* a = findAbility(id);
    if (!a) return;
    const std::int64_t full = FloatToIntTrunc(fullCooldown(*a) * 1000.0f);
    if (full < 0) return;  // a cooldown out of range has nothing to scale
    std::int32_t& due = cooldowns.try_emplace(id, -1).first->second;
    std::int64_t left = isAfterNow(due) ? static_cast<std::int64_t>(due) - Client::now() : 0;
    left += FloatToIntTrunc(static_cast<float>(full) * factor);
    left = std::clamp<std::int64_t>(left, 0, full);
    due = static_cast<std::int32_t>(static_cast<std::uint32_t>(Client::now()) + static_cast<std::uint32_t>(left));
  };
  if (!abilities.empty()) {
    for (std::uint16_t id : abilities) change(id);
    return;
  }
  for (const auto& [id, record] : items) {
    if (storageKind(id) != IS_ABILITY || record.empty()) continue;
    const logic_ability* a = findAbility(static_cast<std::uint32_t>(record.typeId));
    if (a && a->abilityUser == 1 && !(a->options & kOptFixedCooldown)) change(a->id);
  }
}

// ---- the target ------------------------------------------------------------------------------------

model_instance_dynamic_c* model_instance_player_c::setTarget(model_instance_dynamic_c* entity) {
  Dyn* current = targetEntity();
  if (entity == current) return current;
  // A forced target holds until the server lifts it.
  if (valueTarget != 0 && (!entity || entity->serverId() != static_cast<std::uint32_t>(valueTarget))) return current;
  if (entity && isAfterNow(castPhaseEnd)) {
    nextTarget = static_cast<SessionEntity*>(entity);
    return current;
  }
  nextTarget = nullptr;
  if (current) current->unbindInfo();
  model_instance_dynamic_c::setTarget(entity);
  if (entity) {
    entity->bindInfo();
  }
  if (entity && (entity->stateFlags_ & kStateMobile)) targetingFlags |= kTargetWasMobile;
  else targetingFlags &= static_cast<std::uint8_t>(~kTargetWasMobile);
  takeTarget = nullptr;
  interactTarget = nullptr;
  return entity;
}
