/*
 * Moves a projectile in a straight line toward an aim point that is looked up again on every tick,
 * with an arc added on top as a separate height. The constructor takes position and orientation
 * from the launch matrix and derives speed and arc from the model. Each tick takes off the old arc
 * height, steps along the line, adds the new height and rebuilds the placement, until a step
 * reaches the aim and the bullet is marked for removal. Two free functions answer questions about
 * projectile models without a bullet.
 */
#include "entities/bullet/model_instance_bullet.h"

#include <algorithm>
#include <cmath>

#include "models/params/model_enums.h"
#include "models/params/model_prm.h"
#include "models/store/models_container.h"
#include "world/location/location.h"

namespace {

// Logic values the shot hands over: the attach kind and the weapon kind.
constexpr std::int32_t kShotValueA = 11;
constexpr std::int32_t kShotValueB = 5;
// Keeps the flight time finite at speed 0.
constexpr float kFlightEpsilon = 1.1920929e-7f;

}  // namespace

model_instance_bullet_c::model_instance_bullet_c(std::uint32_t uid, SessionEntity* target, float x, float y,
                                                 std::int32_t layer, std::int32_t value11, std::int32_t value5,
                                                 const Mat4f& launch) {
  kindMask = kKindBullet;
  set_model(uid);
  model_instance_c::flags |= kReflected;
  set_scale(1.0f);
  set_placement_matrix(launch);
  logic_params().setAndNotify(kShotValueA, value11);
  logic_params().setAndNotify(kShotValueB, value5);
  position = {launch.m[3][0], launch.m[3][1], launch.m[3][2]};
  Matrix3 rotation;
  rotation.copy(launch);
  orientation = Quat::fromMatrix(rotation);
  target_ = target;
  destination = {x, y};
  destinationLayer = layer;
  // Without a model the speed stays 0, which makes the first tick put the bullet on its aim point.
  speed = model ? model->params.velocity : 0.0f;
  const float heightMax = model ? model->params.heightMax : 0.0f;
  if (heightMax != 0) {
    // Measured on the ground to the destination point, even when a target is given, so the arc's
    // timing does not follow a moving target.
    const float d = std::hypot(x - position.x, y - position.y);
    const float height = std::clamp(heightMax * d * 0.1f, 0.0f, heightMax);
    const float t = d / (speed + kFlightEpsilon);
    // A shot at its own start point arrives at once, without an arc.
    if (t > 0) {
      // Start speed and gravity of a parabola that peaks at height after t / 2 and is back at 0
      // after t. For height 2 and t 1 they are 8 and 16: at 0.5 the offset is 8 x 0.5 - 8 x 0.25 =
      // 2.
      arcVelocity = 4 * height / t;
      arcGravity = 8 * height / (t * t);
    }
  }
  chooseStateAnimation();
}

Vect3f model_instance_bullet_c::aimPoint() {
  // The target reads as null once its entity is gone, and the flight then goes on to the ground
  // point.
  if (SessionEntity* aim = target_.get()) {
    const Mat4f hit = aim->attachPoint(kAttachPointHit);
    return {hit.m[3][0], hit.m[3][1], hit.m[3][2]};
  }
  location_c* here = location();
  const float z = here ? here->groundHeightAt(destination.x, destination.y, destinationLayer) : 0.0f;
  return {destination.x, destination.y, z};
}

void model_instance_bullet_c::tick(float dt) {
  if (motionFlags & kMotionRemove) return;
  // A frame without time moves nothing (its zero step would make the flight direction NaN).
  if (speed != 0 && !(dt * speed > 0)) return;
  // The position still holds the last frame's arc height. Without taking it off, the heights would
  // pile up and distort the distance to the aim.
  position.z -= arcOffset;
  const Vect3f aim = aimPoint();
  const Vect3f toAim{aim.x - position.x, aim.y - position.y, aim.z - position.z};
  const float distance = std::sqrt(toAim.x * toAim.x + toAim.y * toAim.y + toAim.z * toAim.z);
  const float step = dt * speed;
  // A step that equals the distance already counts as arrival, so the distance divided by below is
  // above 0.
  if (speed != 0 && step < distance) {
    const float f = step / distance;
    const Vect3f move{toAim.x * f, toAim.y * f, toAim.z * f};
    position = {position.x + move.x, position.y + move.y, position.z + move.z};
    arcVelocity -= dt * arcGravity;
    // Held at 0 so that the arc never pulls the bullet below its straight line.
    arcOffset = std::max(0.0f, arcOffset + dt * arcVelocity);
    position.z += arcOffset;
    // The model's forward axis (-Y) along the step plus the arc's rise.
    const float rise = dt > 0 ? arcVelocity * dt : 0.0f;
    Vect3f forward{move.x, move.y, move.z + rise};
    const float length = std::sqrt(forward.x * forward.x + forward.y * forward.y + forward.z * forward.z);
    forward = {forward.x / length, forward.y / length, forward.z / length};
    const float flat = std::hypot(forward.x, forward.y);
    // A vertical flight has no horizontal direction to turn into a side, so the x axis stands in.
    // For forward (0, 1, 0), side is (-1, 0, 0), back (0, -1, 0) and up (0, 0, 1).
    const Vect3f side = flat > 0 ? Vect3f{-forward.y / flat, forward.x / flat, 0} : Vect3f{1, 0, 0};
    // Rows X, Y, Z of the placement: side, backward along the flight, and their up.
    const Vect3f back{-forward.x, -forward.y, -forward.z};
    const Vect3f up{side.y * back.z - side.z * back.y, side.z * back.x - side.x * back.z,
                    side.x * back.y - side.y * back.x};
    Mat4f m;
    m.setUniform(1);
    const Vect3f rows[3] = {side, back, up};
    for (int r = 0; r < 3; ++r) {
      m.m[r][0] = rows[r].x;
      m.m[r][1] = rows[r].y;
      m.m[r][2] = rows[r].z;
    }
    Matrix3 rotation;
    rotation.copy(m);
    orientation = Quat::fromMatrix(rotation);
    m.m[3][0] = position.x;
    m.m[3][1] = position.y;
    m.m[3][2] = position.z;
    set_placement_matrix(m);
    return;
  }
  // Lands exactly on the aim and keeps the rotation of the last flight step.
  position = aim;
  arcOffset = 0;
  Mat4f m = placementMatrix();
  m.m[3][0] = aim.x;
  m.m[3][1] = aim.y;
  m.m[3][2] = aim.z;
  set_placement_matrix(m);
  target_ = nullptr;
  motionFlags |= kMotionRemove;
}

float ProjectileSpeed(std::uint32_t uid) {
  models_container_c* store = models_container_c::instance();
  model_c* m = store && uid ? store->get_model(uid) : nullptr;
  if (!m) return 0;
  const float velocity = m->params.velocity;
  // The store's get_model hands out a reference that must be given back; the velocity is copied
  // first, since the model may not outlive the release.
  m->release();
  return velocity;
}

std::uint32_t WeaponProjectile(std::int32_t weaponType) {
  if (weaponType < 0 || weaponType >= kWeaponTypeCount) return 0;
  return modelPrm().bullets[weaponType];
}
