#include "entities/player/model_instance_player.h"

#include <algorithm>
#include <bit>

#include "app/input/input_module.h"
#include "logic/records/items.h"
#include "logic/records/quests.h"
#include "logic/storage/logic_storage.h"
#include "logic/script/logic_script.h"
#include "net/session/client.h"

model_instance_player_c::model_instance_player_c() : model_instance_char_c(0) { kindMask = kKindPlayer; }

model_instance_player_c::~model_instance_player_c() {
  // No weak handle may find the player while it goes: each interface's list first.
  model_instance_c::releaseSafeHandles();
  SessionEntity::releaseSafeHandles();
  LogicPlayer::releaseSafeHandles();
  camera_target_c::releaseSafeHandles();
  unbindInfo();
  if (model_instance_c* model = follower.get()) model->detach_all();
  follower = nullptr;
  hitTimeCount = 0;
  cooldowns.clear();
  interactTarget = nullptr;
  takeTarget = nullptr;
  nextTarget = nullptr;
  talents.clear();
  teleportPointsA.clear();
  teleportPointsB.clear();
  infantaPoints.clear();
  quests.clear();
  inputReceiver.unlink();
  playerQueryReceiver.unlink();
}

// ---- the bus receivers ------------------------------------------------------------------

std::uint32_t model_instance_player_c::inputclazz1300::handle(gmessage_param_s& param) {
  const auto event = param.get<input_event_s>();
  owner_->onInput(event.action, event.state != 0);
  return 0;
}

std::uint32_t model_instance_player_c::getplclazz1301::handle(gmessage_param_s& param) {
  if (get_player_s* request = param.get<get_player_s*>()) request->target = owner_;
  return kGetPlayerFound;
}

// ---- the entity's operations ------------------------------------------------------------

void model_instance_player_c::removeBuff(std::int32_t buffId, std::int32_t casterId) {
  model_instance_char_c::removeBuff(buffId, casterId);
}

void model_instance_player_c::applyBuff(const BuffPtr& buff) { model_instance_char_c::applyBuff(buff); }

void model_instance_player_c::stopMovement(bool flag) {
  model_instance_char_c::stopMovement(flag);
  if (flag) actionFlags &= static_cast<std::uint8_t>(~kActionLeftHeld);
}

void model_instance_player_c::bindInfo() { setScriptPlayer(this); }

void model_instance_player_c::unbindInfo() { setScriptPlayer(nullptr); }

bool model_instance_player_c::setLookFlags(std::uint8_t flags) { return model_instance_char_c::setLookFlags(flags); }

void model_instance_player_c::tick(float dt) { model_instance_char_c::tick(dt); }

void model_instance_player_c::onInput(std::int32_t, bool) {}

// ---- the camera target ------------------------------------------------------------------

void model_instance_player_c::planarVelocity(float& x, float& y) {
  x = velocity.x;
  y = velocity.y;
}

bool model_instance_player_c::isSteering() { return (actionFlags & kActionGroundHeld) != 0; }

void model_instance_player_c::lookAtPoint(Vect3f& out) { out = position; }

bool model_instance_player_c::takeJumpTarget(float&, float&, float&) {
  teleportJumpPoint = 0;
  return false;
}

float model_instance_player_c::limitYaw(float yaw) { return yaw; }
float model_instance_player_c::scaleHeight(float value) { return value; }
float model_instance_player_c::limitDistance(float value) { return value; }
float model_instance_player_c::limitPitch(float value) { return value; }

// ---- the session's player ---------------------------------------------------------------

bool model_instance_player_c::alive() const { return (stateFlags_ & kStateMobile) != 0; }

bool model_instance_player_c::inCombat() const { return (controlFlags & kControlCombat) != 0; }

bool model_instance_player_c::hasPrivilege(std::uint32_t low, std::uint32_t high) const {
  const std::uint64_t mask = (std::uint64_t{high} << 32) | low;
  return (privileges & mask) != 0;
}

PlayerGlowFields model_instance_player_c::glowFields() const {
  PlayerGlowFields glow;
  glow.alive = (stateFlags_ & kStateAlive) != 0;
  glow.health = hp;
  glow.maxHealth = maxHp;
  glow.lowHealthMark = (stateFlags_ & kStateOneShot) != 0;
  glow.hitTime = lastDamageTime;
  return glow;
}

namespace {
// The statistics value whose effective value marks the items kept for the player.
constexpr std::size_t kOwnerValue = 67;
}  // namespace

bool model_instance_player_c::ownerStatistics(float values[4]) const {
  const CharValuePart& part = valueParts[kOwnerValue];
  std::copy(std::begin(part.components), std::end(part.components), values);
  values[3] = part.floor;
  return true;
}

std::uint32_t model_instance_player_c::reportMotionFlags() const {
  std::uint32_t flags = 0;
  if (actionFlags & kActionUrgent) flags |= 4;
  if (actionFlags & kActionOnSchedule) flags |= 32;
  return flags;
}

// ---- the logic's player -----------------------------------------------------------------

std::uint32_t model_instance_player_c::logicClassId() const { return charClass ? charClass->id : 0; }

bool model_instance_player_c::logicHasItem(std::uint32_t itemId) const {
  return model_instance_char_c::hasItem(static_cast<std::int32_t>(itemId));
}

const SchemaVectorHandle* model_instance_player_c::activeBuff(std::uint32_t id) const {
  return findBuff(static_cast<std::int32_t>(id));
}

const LogicItemInstance* model_instance_player_c::itemAt(std::uint32_t place) const { return items.find(place); }

std::span<const std::int32_t> model_instance_player_c::questProgress(std::uint32_t questId) const {
  const auto it = quests.find(questId);
  if (it == quests.end()) return {};
  return it->second.values;
}

// ---- the world entities' player ---------------------------------------------------------

void model_instance_player_c::targetToInteract(SessionEntity&) {}

std::uint32_t model_instance_player_c::ownerMark() const {
  return std::rotl(std::bit_cast<std::uint32_t>(valueParts[kOwnerValue].effective()), 1);
}

