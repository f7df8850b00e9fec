// The entity's per-frame update and the movement messages that feed it: the server's
// path and walk mode, jumps, turns, casts and channels, and the dying.
#include <algorithm>
#include <cmath>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "core/math/float_math.h"
#include "entities/dynamic/entity_update.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "entities/helpers/helpers.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "models/attach/attachment.h"
#include "models/params/model_enums.h"
#include "net/session/client.h"
#include "net/session/frame_time.h"
#include "render/device/render_device.h"
#include "world/location/location.h"
#include "world/navigation/cell_grid.h"
#include "world/navigation/path_finder.h"

namespace {

// A leg with less time than this left counts as finished, so a rounding remainder does not keep it
// alive.
constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kPi = 3.14159265f;
constexpr std::uint32_t kKindNpc = 0x24;
// Waypoint and move-message flags.
constexpr std::uint32_t kWayRecompute = 0x001;
// Sets kMotionPath, which keeps the walk or run animation going while no leg has time left.
constexpr std::uint32_t kWayPath = 0x002;
constexpr std::uint32_t kWayTeleport = 0x004;
constexpr std::uint32_t kWayLayer = 0x008;
constexpr std::uint32_t kWayControl5 = 0x010;
// The leg brings its own speed. Without kWayRun beside it, the leg also switches the entity from
// running to walking.
constexpr std::uint32_t kWaySpeed = 0x040;
constexpr std::uint32_t kWayRun = 0x080;
// The end point of such a message is not queued as a leg; the next message gets its yaw from the
// direction to its own point.
constexpr std::uint32_t kWayFaceNext = 0x100;
constexpr std::uint32_t kWayTeleported = 0x800;
// motionFlags bit 2: face the next point the server sends.
constexpr std::uint8_t kMotionFaceNext = 0x04;
// controlFlags bit 5, copied from the move message.
constexpr std::uint8_t kControlBit5 = 0x20;
// The node budget of the server-driven entities' path requests.
constexpr int kEntitySearchSize = 100;
// Ability flag: the channel plays the ability's animation as the state animation.
constexpr std::int32_t kAbilityChannelAnimation = 0x4000;
// Logic field 0 bits.
constexpr std::uint16_t kLogicShown = 0x1;
// Set by beginDying when the ground around the body is uneven or its line test gives -1.
constexpr std::uint16_t kLogicOpenCorpse = 0x4;
constexpr std::uint16_t kLogicNaturalDeath = 0x8;

bool isPlayerKind(const model_instance_dynamic_c& e) { return e.kindMask == model_instance_dynamic_c::kKindPlayer; }

// A rotation about the vertical axis takes half the angle: a quarter turn gives z and w of about
// 0.707 each.
Quat yawQuat(float angle) { return Quat(0, 0, std::sin(angle * 0.5f), std::cos(angle * 0.5f)); }

// Hamilton product: b applied first, then a.
Quat mul(const Quat& a, const Quat& b) {
  return Quat(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
              a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

// The negated test also catches a NaN length, so a broken quaternion becomes the default one
// instead of spreading.
Quat normalised(const Quat& q) {
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!(n > 0)) return Quat();
  return Quat(q.x / n, q.y / n, q.z / n, q.w / n);
}

// A quaternion and its negative are the same rotation, so b is negated when the dot product is
// negative; the blend then takes the short way round.
Quat slerp(const Quat& a, Quat b, float f) {
  float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  if (c < 0) {
    c = -c;
    b = Quat(-b.x, -b.y, -b.z, -b.w);
  }
  float wa = 1 - f;
  float wb = f;
  // For nearly equal rotations the sine of the angle is close to zero and the division would lose
  // its precision, so the linear weights stay. The final normalising makes up for the shortened
  // length.
  if (c < 0.9999f) {
    const float angle = std::acos(c);
    const float s = std::sin(angle);
    wa = std::sin((1 - f) * angle) / s;
    wb = std::sin(f * angle) / s;
  }
  return normalised(Quat(a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb));
}

// The placement of a rotation, a uniform scale and a position (rows X, Y, Z, position).
Mat4f placementOf(const Quat& q, float scale, const Vect3f& at) {
  Mat4f m;
  m.setUniform(1);
  // The scale goes into the three axes only; the position row is written unscaled.
  const Vect3f axes[3] = {q.rotate({1, 0, 0}), q.rotate({0, 1, 0}), q.rotate({0, 0, 1})};
  for (int r = 0; r < 3; ++r) {
    m.m[r][0] = axes[r].x * scale;
    m.m[r][1] = axes[r].y * scale;
    m.m[r][2] = axes[r].z * scale;
  }
  m.m[3][0] = at.x;
  m.m[3][1] = at.y;
  m.m[3][2] = at.z;
  return m;
}

Vect3f modelPosition(model_instance_c& e) {
  const Mat4f& m = e.placementMatrix();
  return {m.m[3][0], m.m[3][1], m.m[3][2]};
}

// The curve has passed its last key (or is none).
bool curveEnded(const CurvePair<float>& curve) {
  // With 5 keys the last segment has index 3, and 3 + 2 reaches 5. Adding 2 to the index, not
  // taking it from the size, keeps the unsigned arithmetic right for a curve with fewer than two
  // keys.
  if (!curve.isCurve || !curve.up.keys) return true;
  // The iterator holds on its last segment with the whole segment spent.
  return static_cast<std::size_t>(curve.up.index) + 2 >= curve.up.keys->size() &&
         curve.up.time >= curve.up.segmentLength();
}

// Gives the cast bar only while the target frame shows this very entity, so the channels of other
// entities leave the bar alone.
Form* targetWindowOf(Client& client, const SessionEntity& entity) {
  Form* frame = client.heldForm(kHeldTargetFrame, false);
  if (!frame || gameWindows().frameEntity(*frame) != &entity) return nullptr;
  return client.targetCastBar();
}

}  // namespace

SafePtr<SessionEntity>& HoveredEntity() {
  static SafePtr<SessionEntity> hovered;
  return hovered;
}

// ---- the per-frame hook -------------------------------------------------------------------------

void model_instance_dynamic_c::tick(float dt) {
  // Held actions and due tasks can destroy this entity. The guard is tested after each of them,
  // and the update returns before it touches a member again.
  SafePtr<SessionEntity> alive(this);
  const Prm& p = prm();
  // 1. The fade-in once the model has loaded.
  if ((model_instance_c::flags & kLoaded) && !(motionFlags & kMotionFirstUpdate)) {
    // The flag is set even when no fade follows, so this decision is made once per entity. The
    // fade time is in milliseconds, as in fadeOut.
    motionFlags |= kMotionFirstUpdate;
    if (!(stateFlags_ & kStateReleased) && !(model && model->params.noFadeIn)) fade_alpha(1000, 1.0f, 0.0f);
  }
  // 2. Held actions: everything up to the newest one whose time has passed.
  for (std::size_t i = actionQueue.size(); i-- > 0;) {
    // The search runs from the newest action back. If only the first and third of four have
    // passed, the first three run in their order and the fourth stays: an action is never
    // overtaken by a later one.
    if (!hasPassed(actionQueue[i].time)) continue;
    // The due actions move to a local list first, so readAction may change the queue, or the
    // entity may go away, without harming the loop.
    std::vector<QueuedAction> due(std::make_move_iterator(actionQueue.begin()),
                                  std::make_move_iterator(actionQueue.begin() + static_cast<std::ptrdiff_t>(i) + 1));
    actionQueue.erase(actionQueue.begin(), actionQueue.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    for (const QueuedAction& held : due) {
      PacketReader copy(held.message.data(), held.message.size());
      // Messages with these ids have four bytes ahead of the part that readAction takes, so they
      // are skipped here.
      if (copy.id() >= 80 && copy.id() <= 89) copy.skip(4);
      readAction(held.time, copy);
      if (!alive.get()) return;
    }
    break;
  }
  // 3. Due tasks.
  tasks.runDue();
  if (!alive.get()) return;
  // 4. The dying of a mobile entity that is no longer alive.
  if (tasks.empty() && !(stateFlags_ & kStateAlive) && (stateFlags_ & kStateMobile)) beginDying();
  // 5. A cast's movement lock has run out while a leg waits.
  if (hasPassed(moveLockEnd) && moveTimeLeft != 0) {
    // A leg that arrived during the cast has waited behind the lock. It sets off only after
    // movementDelay, while the cast's animation is broken off. -1 marks the lock as not set, so
    // this runs once.
    moveLockEnd = -1;
    moveResume = DelayToDueTime(p.movementDelay);
    stop_over_animations(0, p.breakActionTime);
  }
  // 6. The cast phase is over.
  if (hasPassed(castPhaseEnd)) {
    motionFlags &= static_cast<std::uint8_t>(~kMotionChannelling);
    castPhaseEnd = -1;
  }
  // 7.
  chooseStateAnimation();
  // 8. Movement along the legs.
  Vect2f point{position.x, position.y};
  const bool jumping = (motionFlags & kMotionJumping) != 0;
  if (!(stateFlags_ & kStateMobile) && !jumping) {
    motionFlags &= static_cast<std::uint8_t>(~kMotionPath);
  } else if ((isMovingNow() || jumping) && !isAfterNow(moveResume) && !isAfterNow(stateHold)) {
    // The frame's time is split over the legs. With dt 0.05 and 0.02 left on the leg, step is 0.02
    // and rest 0.03, which goes to the next leg.
    float step = std::min(dt, moveTimeLeft);
    float rest = dt - step;
    moveTimeLeft -= step;
    bool moving = true;
    // Several short legs can end in one frame. The loop ends because each pass takes at least one
    // waypoint off the list or finds it empty.
    while (moveTimeLeft < kEpsilon) {
      moveTimeLeft = 0;
      // Taking the target itself instead of adding up steps keeps rounding errors from piling up
      // over the legs.
      point = {moveTarget.x, moveTarget.y};
      if (motionFlags & kMotionJumping) {
        layer_ = jumpLayer;
        if (isPlayerKind(*this))
          if (Client* client = currentClient()) client->sendTeleported();
      } else if (!isPlayerKind(*this)) {
        // The player's own layer is not taken from the waypoint; for the player it changes through
        // the cells below or a jump's landing.
        layer_ = (moveTarget.flags & kWayLayer) ? 1 : 0;
      }
      motionFlags &= static_cast<std::uint8_t>(~kMotionJumping);
      if (waypoints.empty()) {
        velocity = {0, 0};
        moving = false;
        break;
      }
      nextWaypoint();
      step = std::min(rest, moveTimeLeft);
      rest -= step;
      moveTimeLeft -= step;
    }
    if (moving) {
      point.x += velocity.x * step;
      point.y += velocity.y * step;
      // A jump keeps the direction readJump gave it, so it is not turned along its path.
      if (!(motionFlags & kMotionJumping)) faceToward(point.x, point.y);
    }
    // The cell under the new point.
    if (location_c* here = location()) {
      const std::uint8_t byte = here->cellByte(CellOfCoord(point.x), CellOfCoord(point.y), layer_);
      // The low four bits must exceed passThreshold for the cell to be passable, and bit 7
      // switches the layer. With a threshold of 3, byte 0x85 passes (5 > 3) and moves an entity
      // from layer 0 to 1.
      if ((byte & 15) > passThreshold) {
        if (byte & 0x80) layer_ ^= 1;
      } else if (isPlayerKind(*this)) {
        // Only the player is held by an impassable cell: the step is taken back and the legs
        // dropped. A jump keeps its flag but has no time left, so the next update takes it to
        // moveTarget.
        point = {position.x, position.y};
        stopMovement(false);
      }
    }
  }
  // 9. The hover curve of a hit model.
  if (hoverSpeed != 0) {
    hoverCurve.advance(dt * hoverSpeed);
    if (curveEnded(hoverCurve)) hoverSpeed = 0;
  }
  // 10. On the ground.
  if (location_c* here = location()) {
    const std::int32_t mode = model ? model->params.orientationType : OT_HUMAN;
    const bool mobile = (stateFlags_ & kStateMobile) != 0;
    // These stay upright and need only the height under one point. The others, and a human that is
    // no longer mobile, lean with the ground below.
    if (mode == OT_FIXED || (mode == OT_HUMAN && mobile)) {
      setPosition(point.x, point.y, layer_);
    } else {
      const Vect2f half = model ? model->params.analyzeSize : Vect2f{0.5f, 0.5f};
      // A model faces along its negative Y axis. Only the horizontal part of that direction is
      // used, scaled to half the body's length.
      const Vect3f ahead = orientation.rotate({0, -1, 0});
      Vect2f f{ahead.x, ahead.y};
      const float length = std::sqrt(f.x * f.x + f.y * f.y);
      f = length > 0 ? Vect2f{f.x / length * half.y, f.y / length * half.y} : Vect2f{0, 0};
      const float hb = here->heightAt(point.x - f.x, point.y - f.y, layer_);
      const float hf = here->heightAt(point.x + f.x, point.y + f.y, layer_);
      Vect3f normal;
      float height;
      if (mode == OT_SPIDER || !mobile) {
        const float sl = length > 0 ? half.x / half.y : 0;
        // At right angles to f and half.x long. For half (0.5, 1) and f (0, -1), sl is 0.5 and s
        // is (-0.5, 0).
        const Vect2f s = half.y != 0 ? Vect2f{f.y * sl, -f.x * sl} : Vect2f{0, 0};
        const float hs0 = here->heightAt(point.x - s.x, point.y - s.y, layer_);
        const float hs1 = here->heightAt(point.x + s.x, point.y + s.y, layer_);
        const Vect3f across{2 * s.x, 2 * s.y, hs1 - hs0};
        const Vect3f along{2 * f.x, 2 * f.y, hf - hb};
        // The cross product of the two ground lines, in this order, points up: with the numbers
        // above on level ground its z is 2.
        normal = {across.y * along.z - across.z * along.y, across.z * along.x - across.x * along.z,
                  across.x * along.y - across.y * along.x};
        height = (hb + hf + hs0 + hs1) * 0.25f;
      } else {
        // Only the front and back heights count here, so the body leans along its facing but not
        // sideways.
        normal = {f.x * (hb - hf), f.y * (hb - hf), 2.0f};
        height = (hb + hf) * 0.5f;
      }
      const float n = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
      normal = n > 0 ? Vect3f{normal.x / n, normal.y / n, normal.z / n} : Vect3f{0, 0, 1};
      groundNormal = normal;
      const Quat inverse(-orientation.x, -orientation.y, -orientation.z, orientation.w);
      // In the entity's own space the normal has no x or y part once the body stands square to the
      // ground, so the push below fades out by itself.
      const Vect3f own = inverse.rotate(normal);
      // The time is capped at dtMax, so one long frame cannot give the tilt a violent kick.
      const float k = std::min(dt, p.dtMax) * p.angularStiffness;
      tiltVelocity.y += own.x * k;
      tiltVelocity.x -= own.y * k;
      setLayeredPosition({point.x, point.y, here->surfaceOver(point.x, point.y, height)}, layer_);
    }
    // Comes after the position is set, because the load is applied at the new height.
    if (kindMask != kKindDynamic) here->applyBridgeLoad({point.x, point.y, position.z});
  }
  // 11. Turning.
  if ((stateFlags_ & kStateMobile) && turnDelta != 0 && (controlFlags & 0xF) == 0 && !isAfterNow(busyUntil)) {
    const float speed = isAfterNow(castPhaseEnd) ? p.rotationAbilitySpeed : p.rotationSpeed;
    turnElapsed += dt;
    // The share of the turn that is done. With speed 6, a turn of 1.5 and 0.125 seconds gone, t is
    // 0.5 and the cosine below applies 0.75, half of it. The lower limit on the angle avoids a
    // division by zero and keeps tiny turns from snapping.
    const float t = speed / std::max(std::fabs(turnDelta), p.deltaAngleMin) * turnElapsed;
    float applied;
    if (t >= 1) {
      applied = turnDelta;
      turnElapsed = 0;
      turnDelta = 0;
    } else {
      applied = turnDelta * (1 - std::cos(t * kPi)) / 2;
    }
    // Takes the present yaw out and puts the wanted one in, both about the world's vertical axis,
    // so the lean stays. Starting from turnStartYaw each time keeps the steps from adding up
    // errors.
    orientation = mul(mul(yawQuat(turnStartYaw + applied), yawQuat(-entityYaw(orientation))), orientation);
  }
  // 12. The tilt's angular velocity turns the orientation; the model takes the placement.
  const Quat omega(tiltVelocity.x, tiltVelocity.y, tiltVelocity.z, 0);
  // The rate of change of a rotation is half the angular velocity times the rotation. One step of
  // that lengthens the quaternion slightly, so it is normalised again.
  const Quat spin = mul(omega, orientation);
  const float h = 0.5f * dt;
  orientation = normalised(Quat(orientation.x + h * spin.x, orientation.y + h * spin.y, orientation.z + h * spin.z,
                                orientation.w + h * spin.w));
  set_placement_matrix(placementOf(orientation, scale(), position));
  // 13. Tilt damping.
  const float damping = std::min(2 * std::sqrt(p.angularStiffness) * dt, 1.0f);
  tiltVelocity = {tiltVelocity.x - damping * tiltVelocity.x, tiltVelocity.y - damping * tiltVelocity.y,
                  tiltVelocity.z - damping * tiltVelocity.z};
  // 14. The glide out of a summoner.
  if (isAfterNow(glideEnd)) {
    // Falls to 0 as the glide ends: at a glideRate of 2, 500 milliseconds left give 1 and 250 give
    // 0.5. Only the shown placement is blended; position and orientation already hold the real
    // place.
    const float f = static_cast<float>(glideEnd - Client::now()) * glideRate * 0.001f;
    const Vect3f at = modelPosition(*this);
    const Vect3f shown{at.x + (glidePosition.x - at.x) * f, at.y + (glidePosition.y - at.y) * f,
                       at.z + (glidePosition.z - at.z) * f};
    set_placement_matrix(placementOf(slerp(orientation, glideOrientation, f), scale(), shown));
  }
  // 15. Attachments shown or hidden, on one frame in sixteen or after an options change.
  const std::int32_t stamp = LabelOptionsCounter();
  // The server id spreads the entities over the frames: id 5 has its turn when the frame counter's
  // low four bits are 5.
  if (labelStamp != stamp || ((serverId() ^ g_renderDevice.frameCounter) & 15u) == 0) {
    labelStamp = stamp;
    Client* client = currentClient();
    // Bits 3 to 5 of effectCounters count the effects that hide the entity. The player's own model
    // and party members are shown regardless.
    bool show = ((effectCounters >> 3) & 7u) == 0 || isPlayerKind(*this) ||
                (client && client->findPartyMember(serverId()) != nullptr);
    // Hidden by stealth: shown only to a player who can see through it.
    if (!show && client)
      if (auto* viewer = dynamic_cast<model_instance_player_c*>(client->playerModel()))
        show = viewer->canSeeStealthed(*this);
    setAttachmentsVisible(show);
  }
  // 16. The label.
  if (label) updateLabel();
  // 17. The selection flash is over.
  if (hasPassed(flashEnd)) {
    const float white[3] = {1, 1, 1};
    const float none[3] = {0, 0, 0};
    set_shading_vector(white, false);
    set_shading_add(none);
    flashEnd = -1;
  }
}

void model_instance_dynamic_c::updateLabel() {
  label->hasTop = !labelSpot(*this, label->position, &label->topCorners);
  const LabelView view = labelView();
  // Shown or hidden as a whole first, then the bar and the text each by the view.
  label->show(view.name || view.bar);
  if (ProgressBar* bar = label->progressBar.get()) {
    bar->setProgress(view.health);
    if (view.bar) bar->flags &= ~Control::hidden;
    else bar->flags |= Control::hidden;
  }
  if (Control* text = label->textControl.get()) {
    if (view.name) text->flags &= ~Control::hidden;
    else text->flags |= Control::hidden;
  }
}

// A living entity's bar uses at least 1 hit point, so 0 of 200 still shows 0.005. With no maxHp,
// or once dead, health keeps its starting value.
model_instance_dynamic_c::LabelView model_instance_dynamic_c::labelView() {
  LabelView view;
  if (maxHp != 0 && (stateFlags_ & kStateAlive))
    view.health = std::clamp(static_cast<float>(hp < 2 ? 1 : hp) / static_cast<float>(maxHp), 0.0f, 1.0f);
  // Default settings are made only when there is no settings object (tests, start-up).
  std::optional<Config> defaults;
  // The optional lives until the function returns, so the reference c stays valid when the default
  // settings are used.
  const Config* config = Config::globalPtr();
  const Config& c = config ? *config : defaults.emplace();
  if (isPlayerKind(*this)) {
    view.name = c.showMyName;
    view.bar = c.showMyHealth;
  } else {
    const bool targeted = (controlFlags & kControlTarget) != 0;
    Client* client = currentClient();
    const bool party = client && client->findPartyMember(serverId()) != nullptr;
    location_c* here = location();
    view.name = isAltDown() || (targeted && c.showTargetName) || (HoveredEntity().get() == this && c.showHoveredName) ||
                (kindMask == kKindNpc && c.showNpcNames) ||
                (kindMask == kTypeCharacterBits && (c.showCharNames || (c.showPartyNames && party))) ||
                (here && here->ftype == 2) || banner.get() != nullptr;
    view.bar = targeted && c.showTargetHealth;
  }
  // Comes last because it overrules all the choices above: a model not yet seen loaded, or hidden,
  // shows no label.
  if (!(model_instance_c::flags & kLoadSeen) || (model_instance_c::flags & kHidden)) view.name = view.bar = false;
  return view;
}

// ---- the state animation ---------------------------------------------------------------------------

bool model_instance_dynamic_c::isMovingNow() const {
  // A leg with time left is not enough: a cast lock, a hold in the low four control bits or a busy
  // time makes it wait. The leg is kept and goes on when they end.
  return moveTimeLeft > 0 && !isAfterNow(moveLockEnd) && (controlFlags & 0xF) == 0 && !isAfterNow(busyUntil);
}

bool model_instance_dynamic_c::isCasting() const { return isAfterNow(castPhaseEnd); }

bool model_instance_dynamic_c::isBusy() const { return isAfterNow(busyUntil); }

// The order of the tests is the priority of the states. An animation starts only when the state
// changes, so calling this every frame, or in between as startCast does, does not restart it.
void model_instance_dynamic_c::chooseStateAnimation() {
  std::int32_t state;
  if (stateFlags_ & kStateMobile) {
    if (isAfterNow(stateHold)) return;
    const bool held = (controlFlags & 0xF) != 0;
    if (motionFlags & kMotionChannelling) {
      // startChannel may already have set animState to 7 with the ability's own animation; that
      // then counts as no change and keeps playing.
      state = 7;
    } else if (held && (motionFlags & kMotionRestPose)) {
      state = 1;  // immobilised in the rest pose
    } else if (held && (buffCounters & 0xF) && buffCounters > 15) {
      // Needs a count in the low four bits and one above them: 0x11 qualifies, 0x0F and 0x10 do
      // not.
      state = 8;  // held fast by a buff of both kinds
    } else if (isMovingNow() || (motionFlags & kMotionPath)) {
      state = (stateFlags_ & kStateRun) ? 4 : 2;
    } else if (isAfterNow(busyUntil) && animState == 4) {
      // Follows only from running: an entity that is busy in another state falls through to 3 or
      // 1.
      state = 5;
    } else {
      state = (controlFlags & kControlCombat) ? 3 : 1;
    }
  } else {
    // An entity that is not mobile also keeps its logic's shown bit in step with
    // kControlHideModel, and reports field 0 only when the bit really changed.
    const std::uint16_t before = logic_.f.stateBits;
    const std::uint16_t after = (controlFlags & kControlHideModel) ? static_cast<std::uint16_t>(before & ~kLogicShown)
                                                                   : static_cast<std::uint16_t>(before | kLogicShown);
    if (after != before) {
      logic_.f.stateBits = after;
      logic_.changed(0);
    }
    state = 6;
  }
  if (state == animState) return;
  animState = state;
  play_animation(state, kindMask == kKindNpc ? 1 : 0);
}

// ---- legs, turns and the movement messages ------------------------------------------------------

void model_instance_dynamic_c::changeSpeed(float speed) {
  // The distance left on the leg stays the same, so time shrinks as speed grows: from 4 to 8, 3
  // seconds left become 1.5 and the velocity doubles. From a standing speed of 0 the factor is 1,
  // and a new speed of 0 skips the division.
  const float factor = moveSpeed > 0 ? speed / moveSpeed : 1.0f;
  if (factor != 0) moveTimeLeft /= factor;
  velocity = {velocity.x * factor, velocity.y * factor};
  moveSpeed = speed;
}

// Takes waypoints off the front until one gives a real leg; an empty list changes nothing. The
// waypoint's speed is applied first, because the leg's time and velocity are worked out from
// moveSpeed.
void model_instance_dynamic_c::nextWaypoint() {
  while (!waypoints.empty()) {
    const Waypoint next = waypoints.front();
    moveTarget = next;
    legYaw = next.yaw;
    if (next.flags & (kWaySpeed | kWayRun)) {
      if (next.flags & kWayRun) stateFlags_ |= kStateRun;
      else stateFlags_ &= static_cast<std::uint8_t>(~kStateRun);
      changeSpeed(next.speed);
    }
    Vect2f v{next.x - position.x, next.y - position.y};
    const float d = std::sqrt(v.x * v.x + v.y * v.y);
    // A yaw of 0 in the waypoint means none was given, so the entity turns along the leg. Yaw 0
    // looks along negative Y, and a leg along positive X gives a quarter turn.
    turnTo(next.yaw != 0 ? next.yaw : std::atan2(v.x, -v.y));
    waypoints.erase(waypoints.begin());
    // A leg with no length, or with no speed to walk it, would divide by zero, so it is dropped
    // and the next one tried.
    if (d > 0.0001f && moveSpeed != 0) {
      moveTimeLeft = d / moveSpeed;
      velocity = {v.x / d * moveSpeed, v.y / d * moveSpeed};
      return;
    }
    velocity = v;
  }
}

// turnElapsed is left running: tick aims anew on each walking frame, and starting the easing from
// zero every time would hold the turn at its slow beginning.
void model_instance_dynamic_c::turnTo(float yaw) {
  turnStartYaw = entityYaw(orientation);
  turnDelta = wrapYaw(yaw - turnStartYaw);
}

// A point closer than 0.001 gives no usable direction, so the entity keeps its present yaw.
void model_instance_dynamic_c::faceToward(float x, float y) {
  const float dx = x - position.x;
  const float dy = y - position.y;
  turnTo(std::sqrt(dx * dx + dy * dy) > 0.001f ? std::atan2(dx, -dy) : entityYaw(orientation));
}

// Drops the legs and the turn but leaves the entity where it stands; the cast lock and moveResume
// are not touched. Without clearJump a running jump keeps its flag and still lands on the next
// update that may move.
void model_instance_dynamic_c::stopMovement(bool clearJump) {
  waypoints.clear();
  moveTimeLeft = turnElapsed = turnDelta = 0;
  velocity = {0, 0};
  motionFlags &= static_cast<std::uint8_t>(~kMotionPath);
  if (clearJump) motionFlags &= static_cast<std::uint8_t>(~kMotionJumping);
}

void model_instance_dynamic_c::readPathMove(PacketReader& reader) {
  Waypoint end;
  end.x = reader.getF32();
  end.y = reader.getF32();
  end.flags = reader.getU32();
  end.yaw = reader.getF32();
  end.speed = reader.getF32();
  if (reader.failed()) return;  // a record cut short moves nothing
  // Tested before the jump, so a teleport also ends a jump in progress, while other moves are
  // dropped until it has landed.
  if (end.flags & kWayTeleport) {
    stopMovement(true);
    setPosition(end.x, end.y, (end.flags & kWayLayer) ? 1 : 0);
    return;
  }
  if (motionFlags & kMotionJumping) return;
  if (motionFlags & kMotionFaceNext) {
    const Vect3f at = modelPosition(*this);
    end.yaw = std::atan2(end.x - at.x, -(end.y - at.y));
    motionFlags &= static_cast<std::uint8_t>(~kMotionFaceNext);
  }
  if (end.flags & kWayPath) motionFlags |= kMotionPath;
  else motionFlags &= static_cast<std::uint8_t>(~kMotionPath);
  if (end.flags & kWayControl5) controlFlags |= kControlBit5;
  else controlFlags &= static_cast<std::uint8_t>(~kControlBit5);
  // Replaces the waiting legs with a route from the present position. Without these flags the
  // point is just added behind them.
  if ((end.flags & (kWayRecompute | kWayFaceNext)) || prm().wayPointClearAlways) {
    if ((end.flags & kWayTeleported) && isPlayerKind(*this))
      if (Client* client = currentClient()) client->sendTeleported();
    waypoints.clear();
    moveTimeLeft = 0;
    location_c* here = location();
    const PathPoint from{position.x, position.y, layer_};
    const PathPoint to{end.x, end.y, layer_};
    // A result of 0 needs no search, and the end point alone becomes the leg.
    if (here && PathFinder::testLine(from, here->passField, to, passThreshold) != 0) {
      PathFinder& finder = ThePathFinder();
      // The path finder is shared, so its earlier node budget is put back right after the search.
      const int before = finder.setSearchSize(kEntitySearchSize);
      Array<PathPoint> path;
      FindPath(here->passField, from.x, from.y, from.layer, to, passThreshold, path);
      finder.setSearchSize(before);
      // The path runs goal first; its points between the start and the end become legs.
      Vect2f previous{position.x, position.y};
      // Walks from the start towards the goal and leaves out index 0, the goal: the message's end
      // point is queued for it below, with its own yaw and speed. With 4 points, indices 3, 2 and
      // 1 become legs.
      for (int i = path.count() - 1; i >= 1; --i) {
        const PathPoint& at = path[i];
        Waypoint w;
        w.x = at.x;
        w.y = at.y;
        w.flags = end.flags;
        w.yaw = std::atan2(at.x - previous.x, -(at.y - previous.y));
        w.speed = 0;
        waypoints.push_back(w);
        previous = {at.x, at.y};
      }
    }
  }
  if (end.flags & kWayFaceNext) motionFlags |= kMotionFaceNext;
  else waypoints.push_back(end);
  // A leg under way goes on to its end, and the update then takes the new one from the list.
  if (moveTimeLeft == 0) nextWaypoint();
}

void model_instance_dynamic_c::readWalkMode(PacketReader& reader) {
  const std::uint8_t gait = reader.getU8();
  const float speed = reader.getF32();
  if (reader.failed()) return;
  if (gait & 1) stateFlags_ |= kStateRun;
  else stateFlags_ &= static_cast<std::uint8_t>(~kStateRun);
  // Rescales the leg under way as well, so a change of gait in the middle of a leg still ends at
  // the same point.
  changeSpeed(speed);
}

void model_instance_dynamic_c::readJump(PacketReader& reader, bool face) {
  const float delay = reader.getF32();
  const float duration = reader.getF32();
  reader.skip(12);
  const float x = reader.getF32();
  const float y = reader.getF32();
  const std::uint32_t layer = reader.getU32();
  if (reader.failed()) return;
  // Must come before the fields below are set, since it clears the time left and the velocity. The
  // jump itself is a single leg that tick moves even while a cast lock or a hold would stop a
  // walk.
  stopMovement(false);
  motionFlags |= kMotionJumping;
  moveResume = DelayToDueTime(delay);
  // A duration that is not positive lands on the next update.
  moveTimeLeft = duration > 0 ? duration : 0;
  moveTarget.x = x;
  moveTarget.y = y;
  jumpLayer = static_cast<std::uint8_t>(layer & 0xFF);
  // Constant speed over the whole jump: 6 units in 1.5 seconds give 4 per second.
  velocity = duration > 0 ? Vect2f{(x - position.x) / duration, (y - position.y) / duration} : Vect2f{0, 0};
  if (face) faceToward(x, y);
}

// ---- casts and channels -------------------------------------------------------------------------

void model_instance_dynamic_c::startCast(std::uint32_t ability, float seconds) {
  if (!(stateFlags_ & kStateMobile)) return;
  // A different ability starts again from phase 0; the same one keeps the phase it has reached.
  if (static_cast<std::int32_t>(ability) != castAbility && logic_.f.phase != 0) {
    logic_.f.phase = 0;
    logic_.changed(4);
  }
  // The state animation is chosen again at once, so that the cast's action plays over a standing
  // entity and not over its walk.
  if (moveTimeLeft != 0) {
    stopMovement(false);
    chooseStateAnimation();
  }
  motionFlags &= static_cast<std::uint8_t>(~kMotionChannelling);
  castAbility = static_cast<std::int32_t>(ability);
  // 100 milliseconds after the cast's end. The sum is unsigned, so a clock near its limit wraps
  // instead of overflowing a signed number.
  castEndPad = static_cast<std::int32_t>(static_cast<std::uint32_t>(DelayToDueTime(seconds)) + 100u);
  // The phase lasts at least 0.1 seconds, so even an instant cast counts as casting for a moment,
  // while the movement lock takes the exact time.
  castPhaseEnd = DelayToDueTime(std::max(seconds, 0.1f));
  moveLockEnd = DelayToDueTime(seconds);
  const logic_ability* record = findAbility(ability);
  playActionAnimation(record ? record->animation : 0, castSpeed(ability, seconds));
}

// A positive time starts a channel; zero or less ends it, which is how beginDying calls it. An
// entity that is not mobile ignores both.
void model_instance_dynamic_c::startChannel(std::uint32_t ability, float seconds) {
  if (!(stateFlags_ & kStateMobile)) return;
  Client* client = currentClient();
  Form* bar = client ? targetWindowOf(*client, *this) : nullptr;
  if (seconds > 0) {
    motionFlags |= kMotionChannelling;
    moveLockEnd = castPhaseEnd = DelayToDueTime(seconds);
    const logic_ability* record = findAbility(ability);
    if (record && (record->options & kAbilityChannelAnimation)) {
      // Set by hand so that chooseStateAnimation sees state 7 in place and does not play the plain
      // channel animation over the ability's.
      animState = 7;
      play_animation(record->animation, 0);
    }
    if (bar) gameWindows().startCastBar(*bar, ability, seconds);
  } else {
    motionFlags &= static_cast<std::uint8_t>(~kMotionChannelling);
    moveLockEnd = castPhaseEnd = -1;
    if (bar) gameWindows().interruptCastBar(*bar);
  }
}

// ---- leaving and dying ---------------------------------------------------------------------------

float model_instance_dynamic_c::fadeOut() {
  for (std::int32_t point : {kAttachPointInfo, kAttachPointHit})
    if (get_attach_point(point, false)) removeModelAttachments(point, 0);
  const float seconds = prm().removeTime;
  // A model with noFade stays opaque, but the caller still gets the same removal time.
  if (!(model && model->params.noFade)) fade_alpha(FloatToIntTrunc(seconds * 1000.0f), 0.0f, -1.0f);
  return seconds;
}

// Clears kStateMobile, which keeps tick from starting the dying again. Tick calls this only once
// no tasks are left, so a pending hit is shown first; die calls it at once.
void model_instance_dynamic_c::beginDying() {
  // Must come before kStateMobile is cleared, because startChannel does nothing for an entity that
  // is not mobile and the target's cast bar would keep running.
  startChannel(0, 0);
  stateFlags_ &= static_cast<std::uint8_t>(~kStateMobile);
  controlFlags |= kControlHideModel;
  stopMovement(false);
  stop_over_animations(0, 0);
  setTarget(static_cast<model_instance_dynamic_c*>(nullptr));
  // Only kinds with both character bits keep their label after death; for the others the bar is
  // emptied and the label let go.
  if ((kindMask & kTypeCharacterBits) != kTypeCharacterBits && label) {
    if (ProgressBar* bar = label->progressBar.get()) bar->setProgress(0);
    label->die();
    label = SharedRef<DynamicText::MyText>();
  }
  if (!buffs.empty()) {
    // The effects are detached while the buffs still hold them; after the clear there would be
    // nothing left to find them by.
    for (const BuffPtr& buff : buffs)
      if (model_instance_c* effect = buff->effect.get()) detach_model_instance(effect);
    buffs.clear();
    buffsChanged();  // the frames showing them drop their icons
  }
  // The corpse check: flat ground and an open line behind the body.
  location_c* here = location();
  if (!here) return;
  const Mat4f& m = placementMatrix();
  // The second row of the placement is the model's Y axis. One height is taken half a body along
  // it, the other closedDeathDistance the opposite way.
  Vect2f axis{m.m[1][0], m.m[1][1]};
  const float n = std::sqrt(axis.x * axis.x + axis.y * axis.y);
  axis = n > 0 ? Vect2f{axis.x / n, axis.y / n} : Vect2f{0, 1};
  const float half = model ? model->params.analyzeSize.y : 0.5f;
  const float far = prm().closedDeathDistance;
  const Vect2f nearPoint{position.x + axis.x * half, position.y + axis.y * half};
  const Vect2f farPoint{position.x - axis.x * far, position.y - axis.y * far};
  const float h0 = here->heightAt(nearPoint.x, nearPoint.y, layer_);
  const float h1 = here->heightAt(farPoint.x, farPoint.y, layer_);
  const bool flat = std::fabs(h0 - h1) <= prm().closedDeathHeight;
  if (flat && PathFinder::testLine({position.x, position.y, layer_}, here->passField, {farPoint.x, farPoint.y, layer_},
                                   passThreshold) != -1)
    return;
  if (!(logic_.f.stateBits & kLogicOpenCorpse)) {
    logic_.f.stateBits |= kLogicOpenCorpse;
    logic_.changed(0);
  }
}

// The alive bit goes first, so the entity already counts as dead while beginDying runs. The
// natural death bit is reported only when it was not set before.
void model_instance_dynamic_c::die() {
  stateFlags_ &= static_cast<std::uint8_t>(~kStateAlive);
  beginDying();
  if (!(logic_.f.stateBits & kLogicNaturalDeath)) {
    logic_.f.stateBits |= kLogicNaturalDeath;
    logic_.changed(0);
  }
}

// ---- what the session reads ------------------------------------------------------------------------

float model_instance_dynamic_c::yaw() const { return entityYaw(orientation); }

std::int32_t model_instance_dynamic_c::hitEventCount() { return actionHitCount(actionAnimation); }

float model_instance_dynamic_c::hitEventTime(std::int32_t i) { return actionHitTime(actionAnimation, i); }

// An attach point the model has gives its own pose; otherwise the session entity's general answer
// is used.
Mat4f model_instance_dynamic_c::attachPoint(std::int32_t code) {
  if (attach_point_c* point = get_attach_point(code, false)) {
    Mat4f pose;
    point->pose(pose, 0);
    return pose;
  }
  return SessionEntity::attachPoint(code);
}
