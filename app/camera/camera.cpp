/*
 * Turns the followed entity's position, player input and the settings into the projection and view
 * of the render device. On each update the module runs its current controller, which writes a
 * shared camera state, and then builds both transforms from that state through the links. The
 * follow-player controller moves a wanted orbit of distance, pitch and yaw, and lets a second
 * orbit glide after it, steering around obstacles when clipping is on. At most one controller is
 * current and the module owns it; while the module is started, a destroyed controller hands
 * control back to its previous one.
 */
#include "app/camera/camera.h"

#include <algorithm>
#include <cmath>

#include "core/math/float_math.h"

namespace {

module_camera_processor_c* g_cameraModule = nullptr;

constexpr float kPi = 3.14159265358979f;
constexpr float kDegToRad = kPi / 180.0f;
constexpr float kMaxRotationStep = 3.1241395f;  // pi less one degree
constexpr float kTopPitch = 1.553343f;           // 89 degrees
constexpr float kEpsilon = 1.1920929e-7f;

// Input action event (bus message 3).
struct action_event_s {
  std::int32_t action;
  std::uint8_t state;
};
constexpr int kActionNorth = 0;
constexpr int kActionNoLimit = 2;

float sign(float x) { return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f); }

// Without a frame clock the time step is zero, so smoothing() gives 0 and the glides stand still.
float frameDt() {
  auto& l = cameraLinks();
  return l.frameDt ? l.frameDt() : 0.0f;
}

// Smoothing factor of a time constant.
float smoothing(float t) { return std::min(frameDt() / (t + kEpsilon), 1.0f); }

}  // namespace

camera_links_s& cameraLinks() {
  static camera_links_s links;
  return links;
}

const CameraPrm& GlobalCameraPrm() {
  static const CameraPrm defaults;
  const CameraPrm* p = cameraLinks().globalPrm;
  return p ? *p : defaults;
}

void CameraFovRead(float fovRadians) {
  if (module_camera_processor_c* m = module_camera_processor_c::instance()) {
    m->state().fov = fovRadians;
    m->markRebuild();
  }
}

// ---- Controllers -----------------------------------------------------------------------

camctl_c::~camctl_c() {
  module_camera_processor_c* m = g_cameraModule;
  // Clearing the current pointer comes first: setController below then finds nothing to drop and
  // cannot delete this object a second time.
  if (m && m->current_ == this) m->current_ = nullptr;
  camctl_c* previous = std::exchange(previous_, nullptr);
  if (!previous) return;
  if (m && m->started()) {
    m->setController(previous);
  } else {
    delete previous;
  }
}

// ---- Module ----------------------------------------------------------------------------

module_camera_processor_c::module_camera_processor_c() : basemodule_c(module_id) {
  g_cameraModule = this;
  current_ = new camctl_passive_c;
}

module_camera_processor_c::~module_camera_processor_c() {
  dropCurrent();
  // A controller deleted after this point must not reach a module that is gone.
  if (g_cameraModule == this) g_cameraModule = nullptr;
}

module_camera_processor_c* module_camera_processor_c::instance() { return g_cameraModule; }

// The loop is needed because a delete can refill current_: in a started module the destructor
// passes the previous controller to setController. With one previous controller, the first pass
// deletes the current one, the second deletes the restored one and the third finds null.
void module_camera_processor_c::dropCurrent() {
  while (camctl_c* c = std::exchange(current_, nullptr)) delete c;
}

void module_camera_processor_c::update(camctl_c* controller, bool force) {
  const bool changed = controller && controller->update(&state_, force);
  // A pending rebuild goes through even when the controller is null or reports no change. The
  // returns below leave the flag set, so a request made while the device or the client area is
  // missing is met by a later update.
  if (!changed && !(flags_ & flag_rebuild)) return;
  auto& l = cameraLinks();
  if (!l.deviceExists || !l.deviceExists()) return;
  int width = 0, height = 0;
  if (!l.clientSize || !l.clientSize(width, height) || height <= 0) return;
  if (l.setProjection)
    l.setProjection(state_.fov, static_cast<float>(width) / static_cast<float>(height),
                    state_.znear, state_.zfar);
  // The shake works on copies, so its offsets do not build up in state_ from frame to frame.
  Vect3f direction = state_.direction;
  Vect3f up = state_.up;
  if (l.shakerActive && l.shakerActive() && l.shake) l.shake(direction, up);
  Mat4f view;
  view.lookAt(direction, up, state_.position);
  if (l.setView) l.setView(view);
  flags_ &= ~flag_rebuild;
}

// Passing the controller that is already current only forces an update, without a second
// activate(). The argument must not be the previous controller of the current one, because
// dropCurrent() deletes that one too.
void module_camera_processor_c::setController(camctl_c* controller) {
  if (controller != current_) {
    dropCurrent();
    current_ = controller;
    if (current_) current_->activate(&state_);
  }
  update(current_, true);
}

bool module_camera_processor_c::followPlayer() {
  gmessenger_c* bus = gmessenger_c::instance();
  if (!bus) return false;
  // The player is asked for before anything is changed, so a failure leaves the planes, the module
  // and its controller as they were.
  gmessage_param_s p = gmessage_param_s::of(get_player_s{});
  if (!(bus->send(gmsg_get_player, p) & kGetPlayerFound)) return false;
  auto& l = cameraLinks();
  const float scale = (l.locationLoaded && l.locationLoaded() && l.locationCameraScale)
                          ? l.locationCameraScale()
                          : 1.0f;
  state_.znear = 0.1f * scale;
  state_.zfar = 100.0f * scale;
  markRebuild();
  module_start(this);
  dropCurrent();
  // The new controller asks the bus for the player again in its constructor; the reply above only
  // decides whether to switch.
  current_ = new camctl_lookatplayer_c;
  update(current_, false);
  return true;
}

// ---- Follow-player controller ----------------------------------------------------------

camctl_lookatplayer_c::camctl_lookatplayer_c() {
  const float d = GlobalCameraPrm().distanceMax;
  target.distance = d;
  current.distance = d;
  acquirePlayer();
}

camctl_lookatplayer_c::~camctl_lookatplayer_c() {
  delete unlimited;
  unlimited = nullptr;
  followed = nullptr;
}

void camctl_lookatplayer_c::acquirePlayer() {
  gmessenger_c* bus = gmessenger_c::instance();
  if (!bus) return;
  gmessage_param_s p = gmessage_param_s::of(get_player_s{});
  if (!(bus->send(gmsg_get_player, p) & kGetPlayerFound)) return;
  camera_target_c* t = p.get<get_player_s>().target;
  if (!t) return;
  if (followed.get() != t) followed = t;
  // The look-at point jumps to the entity here, while later updates let it glide.
  t->position(lookAtPoint);
}

std::uint32_t camctl_lookatplayer_c::kbdevclazz175::handle(gmessage_param_s& p) {
  const auto e = p.get<action_event_s>();
  return owner_->onAction(e.action, e.state != 0);
}

std::uint32_t camctl_lookatplayer_c::onAction(int action, bool pressed) {
  if (gmessenger_c* bus = gmessenger_c::instance()) {
    gmessage_param_s q = gmessage_param_s::of(this);
    // Other receivers can veto an action: a reply with either bit of 0x11 set drops it.
    if (bus->send(gmsg_camera_query, q) & 0x11) return 0;
  }
  if (!pressed) return 0;
  if (action == kActionNorth) {
    target.yaw = 0;
  } else if (action == kActionNoLimit) {
    if (unlimited) {
      delete unlimited;
      unlimited = nullptr;
    } else {
      // The record is a copy taken at the key press, so later changes to the global settings do
      // not reach it. Pressing again deletes it and settings() falls back to the global record.
      unlimited = new CameraPrm(GlobalCameraPrm());
      unlimited->distanceMin = 1;
      unlimited->distanceMax = 30;
      unlimited->pitchMinDown = 0;
      unlimited->pitchMaxDown = 89;
      unlimited->pitchMinUp = 0;
      unlimited->pitchMaxUp = 89;
    }
  }
  return 0;
}

std::uint32_t camctl_lookatplayer_c::onMouse(const sevt_mouse_s& mouse) {
  if (mouse.message == 0x20A) {
    // The wheel delta is the signed high word, 120 per notch. One notch forward subtracts 1, so a
    // distance of 20 becomes 19; notches add up until the next update applies them.
    const auto delta = static_cast<std::int16_t>((mouse.wparam >> 16) & 0xFFFF);
    pendingDistance -= static_cast<float>(delta) / 120.0f;
  }
  return 0;
}

// Yaw 0 looks along +y, and a positive pitch looks down, which puts the camera above the look-at
// point. With pitch 30 degrees and distance 20 the direction is (0, 0.87, -0.5) and the camera
// sits at about (0, -17.3, 10) from that point.
Vect3f camctl_lookatplayer_c::OrbitDirection(const triple_s& t) {
  return {std::sin(t.yaw) * std::cos(t.pitch), std::cos(t.yaw) * std::cos(t.pitch),
          -std::sin(t.pitch)};
}

Vect3f camctl_lookatplayer_c::OrbitPosition(const triple_s& t, const Vect3f& lookAt) {
  const Vect3f d = OrbitDirection(t);
  return {lookAt.x - t.distance * d.x, lookAt.y - t.distance * d.y, lookAt.z - t.distance * d.z};
}

bool camctl_lookatplayer_c::blocksCamera(const camera_blocker_s& object) {
  switch (object.kind) {
    case camera_blocker_s::entity:
    case camera_blocker_s::attachment: return false;
    case camera_blocker_s::static_model: return object.static_blocks_camera;
    case camera_blocker_s::other: return true;
  }
  return true;
}

namespace {

// Lifts both angles to zero or above and then takes the shorter way round. From 350 to 10 degrees
// the difference is -340, which becomes +20; a factor of 0.25 gives 355, returned as -5. Within
// the precision the lifted aim itself is returned, so a result can also lie above pi.
float approachAngle(float current, float aim, float factor, float precision) {
  while (current < 0) current += 2 * kPi;
  while (aim < 0) aim += 2 * kPi;
  float m = aim - current;
  if (current < kPi && m > kPi) m -= 2 * kPi;
  if (current >= kPi && m < -kPi) m += 2 * kPi;
  if (std::fabs(m) <= precision) return aim;
  float r = current + m * factor;
  while (r > kPi) r -= 2 * kPi;
  while (r <= -kPi) r += 2 * kPi;
  return r;
}

}  // namespace

void camctl_lookatplayer_c::approach(triple_s& cur, const triple_s& aim, float distanceFactor,
                                     float pitchFactor, float yawFactor) {
  const CameraPrm& G = GlobalCameraPrm();
  if (std::fabs(aim.distance - cur.distance) > G.distancePrecision) {
    cur.distance += (aim.distance - cur.distance) * distanceFactor;
  } else {
    cur.distance = aim.distance;
  }
  cur.pitch = approachAngle(cur.pitch, aim.pitch, pitchFactor, G.anglePrecision);
  cur.yaw = approachAngle(cur.yaw, aim.yaw, yawFactor, G.anglePrecision);
}

// True means blocked. The first of the three rays to hit decides, even if a later one would hit
// nearer. A hit at a quarter of a distance of 20 leaves 5 less castDeltaZ, and never less than
// zero. Without a loaded location the way counts as free.
bool camctl_lookatplayer_c::collide(const Vect3f& lookAt, triple_s& t) const {
  auto& l = cameraLinks();
  if (!l.locationLoaded || !l.locationLoaded() || !l.rayCast) return false;
  const CameraPrm& G = GlobalCameraPrm();
  const Vect3f d = OrbitDirection(t);
  const Vect3f back{-d.x, -d.y, -d.z};
  const Vect3f start{lookAt.x + back.x * G.castOffset, lookAt.y + back.y * G.castOffset,
                     lookAt.z + back.z * G.castOffset};
  const Vect3f ray{back.x * t.distance, back.y * t.distance, back.z * t.distance};
  const bool levelled = l.locationLevelled && l.locationLevelled();
  const float offsets[] = {0.0f, G.castDeltaXY, -G.castDeltaXY};
  for (float dz : offsets) {
    float q = 1;
    if (l.rayCast(ray, {start.x, start.y, start.z + dz}, q, levelled, &blocksCamera)) {
      t.distance = std::max(t.distance * q - G.castDeltaZ, 0.0f);
      return true;
    }
  }
  return false;
}

bool camctl_lookatplayer_c::update(camera_s* state, bool) {
  camera_target_c* entity = followed.get();
  if (!entity) return false;
  const CameraPrm& S = settings();
  const CameraPrm& G = GlobalCameraPrm();
  auto& l = cameraLinks();
  const float dt = frameDt();

  // Distance: the wheel and a camera preset.
  float presetYaw = 0, presetBlend = 0, presetDistance = 0;
  // Taking the preset also clears it, so it is asked for once per update and the answer is kept
  // for distance, yaw and pitch.
  const bool preset = entity->takeCameraPreset(presetYaw, presetBlend, presetDistance);
  const bool distanceChanged = pendingDistance != 0 || preset;
  target.distance += pendingDistance;
  pendingDistance = 0;
  if (preset) target.distance = presetDistance;
  // The lower limit is applied last, so distanceMin wins when the entity allows even less.
  target.distance = std::max(S.distanceMin, std::min(target.distance, entity->maxDistance(S.distanceMax)));

  // Rotation with the mouse while the rotate action is held.
  bool pitchChanged = distanceChanged;
  if (l.rotateActive && l.rotateActive()) {
    int dx = 0, dy = 0;
    if (l.mouseDelta) l.mouseDelta(dx, dy);
    float step = static_cast<float>(dx) * S.yawSens + yawCarry;
    yawCarry = 0;
    // The smoothing takes the shorter way round, so a step beyond half a turn would swing the
    // camera backwards. Of a 4 radian step about 3.124 is applied now and 0.876 waits for the next
    // update with the rotate action held.
    if (step > kMaxRotationStep) {
      yawCarry = step - kMaxRotationStep;
      step = kMaxRotationStep;
    } else if (step < -kMaxRotationStep) {
      yawCarry = step + kMaxRotationStep;
      step = -kMaxRotationStep;
    }
    target.yaw += step;
    pitchBlend = std::clamp(static_cast<float>(dy) * S.pitchSens + pitchBlend, 0.0f, 1.0f);
    pitchChanged = dy != 0;
  }
  if (preset) {
    target.yaw = presetYaw;
    pitchBlend = presetBlend;
    pitchChanged = true;
  }

  // Smoothed movement direction.
  float mx = 0, my = 0;
  entity->moveDirection(mx, my);
  const float kv = std::min(dt / S.inertiaVelocity, 1.0f);
  smoothDir[0] += (mx - smoothDir[0]) * kv;
  smoothDir[1] += (my - smoothDir[1]) * kv;

  // Swing behind the walking player.
  if (S.yawByPlayer && entity->isMoving()) {
    // This is the yaw at which the camera looks along the movement: walking 30 degrees off +y
    // gives 30 degrees.
    const float wanted = kPi - std::atan2(smoothDir[0], -smoothDir[1]);
    float diff = AngleDiff(AngleWrap(wanted), AngleWrap(target.yaw));
    // Beyond the forward sector the player walks towards the camera, so the yaw lines up with the
    // reversed movement: a difference of 150 degrees becomes -30.
    if (std::fabs(diff) > S.forwardSector * kDegToRad)
      diff = sign(-diff) * (kPi - std::fabs(diff));
    float d;
    // The urge starts over inside the dead zone, when the wanted side changes, and while an
    // earlier swing still runs.
    if (std::fabs(diff) < S.yawDeltaMin * kDegToRad || swingUrge * diff < 0 ||
        std::fabs(swingRemaining) > 0.0001f) {
      swingUrge = 0;
      d = 0;
    } else {
      d = diff - sign(diff) * S.yawDeltaMin * kDegToRad;
    }
    const float t = std::fabs(d) / (S.forwardSector - S.yawDeltaMin);
    const float delay = (1 - t) * S.minAngleDelay + t * S.maxAngleDelay;
    // The urge grows by dt / delay, so it passes 1 after about delay seconds of steady walking,
    // and the swing is then handed to the spring.
    swingUrge += sign(d) / delay * dt;
    if (std::fabs(swingUrge) > 1) {
      swingRemaining = d;
      swingUrge = 0;
    }
  } else {
    swingUrge = 0;
  }

  // The spring that carries out a swing.
  {
    const float k = S.yawStiffness;
    // The damping of twice the root of the stiffness is critical, so the yaw settles without
    // swinging back. The cap keeps a long frame from reversing the rate.
    swingRate -= std::min(2 * std::sqrt(k) * dt, 1.0f) * swingRate;
    swingRate += k * swingRemaining * dt;
    float step = swingRate * dt;
    if (std::fabs(step) > std::fabs(swingRemaining)) {
      step = swingRemaining;
      swingRate = 0;
    }
    swingRemaining -= step;
    target.yaw += step;
  }

  // Pitch range by distance.
  {
    // The factor is 0 at the shortest distance and 1 at the longest, and blends the two pitch
    // ranges. Since low - high is negative, pitchBlend 0 gives the low end and 1 the high end.
    const float f = std::max((target.distance - S.distanceMin) / (S.distanceMax - S.distanceMin), 0.0f);
    const float low = S.pitchMinUp * f + S.pitchMinDown * (1 - f);
    const float high = S.pitchMaxUp * f + S.pitchMaxDown * (1 - f);
    const float mid = (low + high) / 2 * kDegToRad;
    const float h = entity->scalePitchRange((low - high) / 2 * kDegToRad);
    target.pitch = std::clamp((mid + h) * (1 - pitchBlend) + (mid - h) * pitchBlend, 0.0f, kTopPitch);
  }
  target.yaw = entity->clampYaw(target.yaw);

  const float fast = smoothing(S.inertia);
  if (!S.clip) {
    approach(current, target, fast, fast, fast);
  } else {
    const float slow = smoothing(S.inertiaReturn);
    triple_s aim = target;
    if (collide(lookAtPoint, aim)) {
      // A blocked camera first tries to rise. If the top pitch is free, halving steps search
      // downwards from it, keeping only pitches tested as free; from 35 degrees the first try is
      // 62. If the top is blocked as well, the aim keeps the target pitch and the shortened
      // distance.
      triple_s probe{target.distance, kTopPitch, target.yaw};
      if (!collide(lookAtPoint, probe)) {
        float best = kTopPitch;
        float step = (kTopPitch - target.pitch) / 2;
        while (step > S.anglePrecision) {
          triple_s lower{target.distance, best - step, target.yaw};
          if (!collide(lookAtPoint, lower)) best -= step;
          step /= 2;
        }
        aim = {target.distance, best, target.yaw};
      }
    }
    approach(current, aim, distanceChanged ? fast : slow, pitchChanged ? fast : slow, fast);
  }

  // Publish.
  Vect3f p;
  entity->position(p);
  lookAtPoint.z = p.z;
  state->direction = OrbitDirection(current);
  state->position = OrbitPosition(current, lookAtPoint);
  if (module_camera_processor_c* m = module_camera_processor_c::instance()) {
    m->lookAt = lookAtPoint;
    m->yaw = current.yaw;
  }
  if (l.plantsLookAt) *l.plantsLookAt = lookAtPoint;
  if (l.setShadowFocus) l.setShadowFocus(lookAtPoint);
  if (l.soundListener) {
    // The module sets the view after this update, so this axis comes from an earlier one.
    const Vect3f back = l.cameraBackward ? l.cameraBackward() : Vect3f{0, 0, 0};
    *l.soundListener = {lookAtPoint.x + 2 * back.x, lookAtPoint.y + 2 * back.y,
                        lookAtPoint.z + 2 * back.z};
  }

  // Follow the entity.
  const float dxp = p.x - lookAtPoint.x, dyp = p.y - lookAtPoint.y, dzp = p.z - lookAtPoint.z;
  if (std::sqrt(dxp * dxp + dyp * dyp + dzp * dzp) > G.positionPrecision) {
    lookAtPoint.x += dxp * fast;
    lookAtPoint.y += dyp * fast;
    lookAtPoint.z += dzp * smoothing(S.inertiaZ);
  } else {
    lookAtPoint = p;
  }
  // The entity receives its own last result as input, since the field of view stays in the state
  // between frames.
  state->fov = entity->adjustFov(state->fov);
  return true;
}
