/*
 * Turns input actions into cursor actions, held-button bits and item pickups, and lets one object
 * answer the camera, the session, the scripts and the game logic. Most of those answers read state
 * kept by the base character or the current location, so methods that need a location test for its
 * absence first. A frame runs through tick, which settles the cursor and motion before the base
 * step and the look flags and location effect after it. bindInfo publishes the player to the
 * script and tag lookup, and unbindInfo, also run on destruction, withdraws it.
 */
#include "entities/player/model_instance_player.h"

#include <algorithm>
#include <bit>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/input/input_module.h"
#include "entities/dynamic/entity_update.h"
#include "entities/helpers/helpers.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/script/script_text.h"
#include "models/attach/attachment.h"
#include "models/fx/fxmgr.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/frame_time.h"
#include "world/location/location.h"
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
  // The script player and the root's tag translator refer to this object from outside, so they are
  // withdrawn while it is still whole.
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

// The request carries the answer in its payload: the camera reads the target back from it.
std::uint32_t model_instance_player_c::getplclazz1301::handle(gmessage_param_s& param) {
  get_player_s answer = param.get<get_player_s>();
  answer.target = owner_;
  // The answer is a local copy, so without this the sender would not see the target.
  param.set(answer);
  return kGetPlayerFound;
}

// ---- the entity's operations ------------------------------------------------------------

namespace {
// The abilities window, when shown, fills its abilities and talents again.
void RefillShownAbilities() {
  if (Client* client = currentClient())
    if (Form* abilities = client->storageForm(IS_ABILITY, false)) gameWindows().refillAbilities(*abilities);
}
}  // namespace

void model_instance_player_c::removeBuff(std::int32_t buffId, std::int32_t casterId) {
  // Presence is compared by id alone, before and after the base call. If a buff of the same id is
  // still found afterwards, the abilities window is not refilled.
  const bool before = findBuff(buffId) != nullptr;
  model_instance_char_c::removeBuff(buffId, casterId);
  if (before != (findBuff(buffId) != nullptr)) RefillShownAbilities();
}

void model_instance_player_c::applyBuff(const BuffPtr& buff) {
  // A null buff still goes to the base method but never causes a refill. Renewing a buff that was
  // already present causes none either, since only a change of presence counts.
  const bool before = buff && findBuff(buff->buffId) != nullptr;
  model_instance_char_c::applyBuff(buff);
  if (buff && before != (findBuff(buff->buffId) != nullptr)) RefillShownAbilities();
}

void model_instance_player_c::stopMovement(bool flag) {
  model_instance_char_c::stopMovement(flag);
  if (flag) actionFlags &= static_cast<std::uint8_t>(~kActionLeftHeld);
}

bool model_instance_player_c::translateTag(const WideString& name, const WideString&, WideString& out, Control*) {
  std::string key;
  for (char16_t c : name.view()) {
    // Without this test the cast below would keep only the low byte: the letter U+0431 would
    // become 0x31, the digit 1, and could match a wrong key.
    if (c > 0x7F) return false;  // the keys are plain ASCII
    key.push_back(static_cast<char>(c));
  }
  std::u16string text;
  // An unknown key leaves the output untouched and reports the tag as not handled.
  if (!infoValue(key, text)) return false;
  out = WideString(std::u16string_view(text));
  return true;
}

void model_instance_player_c::bindInfo() {
  setScriptPlayer(this);
  translator_ = new TagTranslatorDelegate(this, &model_instance_player_c::translateTag);
  ui().root.tagTranslator = translator_.get();
}

void model_instance_player_c::unbindInfo() {
  // A set translator_ marks the player as bound, so a second call, or one without bindInfo, leaves
  // the script player alone.
  if (!translator_) return;
  setScriptPlayer(nullptr);
  // Another translator installed since stays.
  if (ui().root.tagTranslator.get() == translator_.get()) ui().root.tagTranslator = nullptr;
  translator_ = nullptr;
}

bool model_instance_player_c::setLookFlags(std::uint8_t flags) {
  // When the base method refuses the flags, nothing is sent. Otherwise the packet carries the
  // stored lookFlags rather than the argument, after a zero byte.
  if (!model_instance_char_c::setLookFlags(flags)) return false;
  if (Client* client = currentClient()) {
    PacketWriter signal(CQ_CLIENT_SIGNAL);
    signal.putU8(0).putU8(lookFlags);
    client->link.queuePacket(signal);
  }
  return true;
}

void model_instance_player_c::tick(float dt) {
  location_c* here = location();
  if (here) cursorAction(false, false, false);
  if ((controlFlags & kControlSteered) && isMovingNow())
    motionFlags |= kMotionPath;
  else
    motionFlags &= static_cast<std::uint8_t>(~kMotionPath);
  if (here) updateAction();
  model_instance_char_c::tick(dt);
  if (const Config* config = Config::globalPtr()) {
    // Bit 0 follows the head gear setting and the other bits stay: 0x6 becomes 0x7 with it on, and
    // 0x7 becomes 0x6 with it off. The comparison below keeps an unchanged value from being sent
    // every tick.
    const std::uint8_t wanted =
        static_cast<std::uint8_t>((lookFlags & ~std::uint8_t{1}) | (config->headGear ? 1 : 0));
    if (wanted != lookFlags) setLookFlags(wanted);
  }
  // Read again because the base tick may have changed the location; the pointer taken at the top
  // must not be used past it.
  here = location();
  if (!here) return;
  here->pending |= 7;
  here->zonePoint = {position.x, position.y};
  updateFollower(*here);
}

// Keeps one effect at the player's placement while the location names one. An effect from another
// location, or one no longer wanted, is released before a new one is spawned. If there is no pool
// or the spawn gives null, the next tick tries again.
void model_instance_player_c::updateFollower(location_c& here) {
  fxmgr_c* pool = fxmgr_c::instance();
  model_instance_c* held = follower.get();
  if (held && (here.fxm == 0 || held->location() != &here)) {
    releaseFollower();
    held = nullptr;
  }
  if (!held && here.fxm != 0 && pool) {
    held = pool->spawn(here.fxm, this, true);
    follower = held;
  }
  if (held) held->set_placement_matrix(placementMatrix());
}

void model_instance_player_c::releaseFollower() {
  // The pointer is taken before the handle is cleared, since the pool needs it afterwards. A
  // follower of another type gives null here and only loses its handle.
  auto* effect = dynamic_cast<fx_model_instance_c*>(follower.get());
  follower = nullptr;
  if (effect)
    if (fxmgr_c* pool = fxmgr_c::instance()) pool->release(effect);
}

void model_instance_player_c::onRemovedFromLocation(location_c& here) {
  // Done before the base method so that the effect does not outlast the player's stay in this
  // location.
  releaseFollower();
  model_instance_char_c::onRemovedFromLocation(here);
}

// ---- the input receiver -------------------------------------------------------------------

void model_instance_player_c::onInput(std::int32_t action, bool pressed) {
  Client* client = currentClient();
  // A loading form blocks input only while no error form is held with it.
  const bool loading = client && client->heldForm(kHeldLoading, true) && !client->heldForm(kHeldError, true);
  if (!(stateFlags_ & kStateMobile) || loading || !location()) {
    // Refused input includes button releases, so the held bit and the turning are cleared here;
    // otherwise a press made earlier would stay in force.
    actionFlags &= static_cast<std::uint8_t>(~kActionLeftHeld);
    turnSpeed = 0;
    return;
  }
  const float clickTime = prm().clickTime;
  switch (action) {
    case G_PL_LMB:
      cursorAction(pressed, false, false);
      if (pressed) {
        actionFlags |= kActionLeftHeld;
        lmbPressDue = DelayToDueTime(clickTime);
      } else {
        actionFlags &= static_cast<std::uint8_t>(~(kActionLeftHeld | kActionGroundHeld | kActionCursorPoint));
        // Only a long hold stops the movement on release. With a clickTime of 0.2, a hold of 0.5
        // stops the player, while a tap of 0.1 lets the walk continue.
        if (hasPassed(lmbPressDue)) stopMovement(false);
      }
      break;
    case G_PL_RMB:
      if (pressed) {
        rmbPressMouse = {ui().mousePos.x, ui().mousePos.y};
        rmbPressDue = DelayToDueTime(clickTime);
        rmbPressObject = HoveredEntity().get();
      } else {
        const bool still = ui().mousePos.x == rmbPressMouse[0] && ui().mousePos.y == rmbPressMouse[1];
        // This may be null, and the test below needs that check: a press and a release both over
        // empty ground would otherwise compare equal and count as a click.
        SessionEntity* began = rmbPressObject.get();
        // A click: quick and still, or ending over the entity it began on.
        if ((isAfterNow(rmbPressDue) && still) || (began && began == entityUnderCursor())) {
          cursorAction(false, false, true);
          actionFlags &= static_cast<std::uint8_t>(~kActionLeftHeld);
        }
        rmbPressDue = -1;
        rmbPressObject = nullptr;
      }
      break;
    case G_PL_PICK_ITEM:
      if (pressed)
        if (SessionEntity* item = nearestPickableItem()) takeItem(*item, false);
      break;
    default:
      break;
  }
}

// ---- the camera target ------------------------------------------------------------------

namespace {
// The camera point: attach point 22 of the model.
constexpr std::int32_t kCameraAttachPoint = 22;
// One degree in radians, the smallest location pitch that limitPitch accepts.
constexpr float kOneDegree = 0.017453292f;
constexpr float kLowestJumpCoordinate = -100.0f;
}  // namespace

void model_instance_player_c::planarVelocity(float& x, float& y) {
  x = velocity.x;
  y = velocity.y;
}

bool model_instance_player_c::isSteering() { return (actionFlags & kActionGroundHeld) != 0; }

void model_instance_player_c::lookAtPoint(Vect3f& out) {
  // While mounted, the camera follows the mount's model instead of the player's. If that model
  // lacks the attach point, the translation row of its placement is used.
  model_instance_c* model = mount ? mount.get() : static_cast<model_instance_c*>(this);
  if (attach_point_c* point = model->get_attach_point(kCameraAttachPoint, false)) {
    Mat4f pose;
    point->pose(pose, 0);
    out = {pose.m[3][0], pose.m[3][1], pose.m[3][2]};
    return;
  }
  const Mat4f& placement = model->placementMatrix();
  out = {placement.m[3][0], placement.m[3][1], placement.m[3][2]};
}

bool model_instance_player_c::takeJumpTarget(float& x, float& y, float& z) {
  const std::uint32_t id = teleportJumpPoint;
  // Cleared before any check, so a request is used up even when the call fails, and x, y and z are
  // then left unchanged.
  teleportJumpPoint = 0;
  location_c* here = location();
  if (id == 0 || !here) return false;
  for (const TeleportRecord& point : here->teleports) {
    if (point.id != id) continue;
    // All three coordinates must be strictly above -100: a point at (-100, 5, 5) is refused, one
    // at (-99, 5, 5) is taken. The first record with the id decides, and later ones are not tried.
    if (!(point.cam[0] > kLowestJumpCoordinate && point.cam[1] > kLowestJumpCoordinate &&
          point.cam[2] > kLowestJumpCoordinate))
      return false;
    x = point.cam[0];
    y = point.cam[1];
    z = point.cam[2];
    return true;
  }
  return false;
}

float model_instance_player_c::limitYaw(float yaw) {
  location_c* here = location();
  if (!here) return wrapYaw(yaw);
  return ::clampYaw(YawLimits{here->limcama, here->limcamd}, yaw);
}

float model_instance_player_c::scaleHeight(float value) {
  location_c* here = location();
  return here ? value * here->cameraFactors[1] : value;
}

float model_instance_player_c::limitDistance(float value) {
  location_c* here = location();
  if (!here) return value;
  // A location distance of 1 or more replaces the value rather than capping it: with 12, both 5
  // and 30 give 12. Below 1 the value is scaled, so 5 with a factor of 2 gives 10.
  return here->limcamdi >= 1.0f ? here->limcamdi : value * here->cameraFactors[0];
}

float model_instance_player_c::limitPitch(float value) {
  location_c* here = location();
  // As with the distance, the location's pitch replaces the value instead of limiting it.
  return here && here->limcamf >= kOneDegree ? here->limcamf : value;
}

// ---- the session's player ---------------------------------------------------------------

bool model_instance_player_c::alive() const { return (stateFlags_ & kStateMobile) != 0; }

bool model_instance_player_c::inCombat() const { return (controlFlags & kControlCombat) != 0; }

bool model_instance_player_c::hasPrivilege(std::uint32_t low, std::uint32_t high) const {
  // One shared bit is enough, and an empty mask gives false. The high word covers bits 32 to 63,
  // so high 1 with low 0 asks for bit 32.
  const std::uint64_t mask = (std::uint64_t{high} << 32) | low;
  return (privileges & mask) != 0;
}

PlayerGlowFields model_instance_player_c::glowFields() const {
  PlayerGlowFields glow;
  // Reads kStateAlive, whereas alive() reads kStateMobile, so the two answers can differ.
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
  // Written after the components, so index 3 holds the floor whatever the copy put there.
  values[3] = part.floor;
  return true;
}

std::uint32_t model_instance_player_c::reportMotionFlags() const {
  // The two bits are independent: urgent and on schedule together give 36.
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
  // The span views the stored values without copying, so it must not be kept across a change to
  // the quest. An unknown quest gives an empty span.
  return it->second.values;
}

// ---- the world entities' player ---------------------------------------------------------

void model_instance_player_c::targetToInteract(SessionEntity& entity) {
  targetingFlags |= kTargetInteract;
  // An entity that is not a dynamic model makes the cast null, and setTarget then receives null
  // with the interact flag already set.
  setTarget(dynamic_cast<model_instance_dynamic_c*>(&entity));
}

std::uint32_t model_instance_player_c::ownerMark() const {
  // Takes the float's bit pattern, not its numeric value, and rotates it left by one, moving the
  // sign to bit 0: 1.0 (0x3F800000) gives 0x7F000000 and -1.0 gives 0x7F000001.
  return std::rotl(std::bit_cast<std::uint32_t>(valueParts[kOwnerValue].effective()), 1);
}

