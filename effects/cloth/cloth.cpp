/*
 * Simulates a sheet or strand of particles hung on a body skeleton and writes the outcome into the
 * cape skeleton's skinning pose. An update measures the body's motion once, then cuts the frame
 * time into slices; until both parts are found, a step tries the setup instead. A slice moves the
 * held particles with the body, damps, integrates, computes frames, runs the constraint and
 * collision passes, and derives new velocities from the distance covered. Links point into the
 * particle vector and bends into the link vector, so neither may grow once setup has wired them.
 * Parameters and placed capsules sit in function statics that each slice overwrites.
 */
#include "effects/cloth/cloth.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/config/applied_settings.h"
#include "app/state/app_state.h"
#include "models/anim/anim_block.h"
#include "models/anim/anim_composer.h"
#include "models/ground/ground_height.h"
#include "models/instance/model_instance.h"

namespace {

// Divisors that may be 0 get this added; shorter steps do nothing.
constexpr float kEpsilon = 1.1920929e-7f;
// The slice a cloth whose stored step is not a usable length takes.
constexpr float kDefaultStep = 0.01f;
// The grid position of held bones outside the grid.
constexpr int32_t kOffGrid = -100;

// Shared by every cloth and filled by each solver call (main thread only).
ClothData::Prm& CurrentPrm() {
  static ClothData::Prm prm;
  return prm;
}
std::vector<ClothCapsule>& PlacedCapsules() {
  static std::vector<ClothCapsule> capsules;
  return capsules;
}

Quat RotationOf(const DualQuat& d) { return Quat(d.rx, d.ry, d.rz, d.rw); }
Quat Conjugate(const Quat& q) { return Quat(-q.x, -q.y, -q.z, q.w); }
float Dot(const Quat& a, const Quat& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
// The Hamilton product p q.
Quat Product(const Quat& p, const Quat& q) {
  return Quat(p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y, p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
              p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w, p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z);
}
// The inverse of a rigid transform: both halves conjugated.
DualQuat Inverse(const DualQuat& d) { return DualQuat{-d.rx, -d.ry, -d.rz, d.rw, -d.dx, -d.dy, -d.dz, d.dw}; }

// The bone's rest transform in model space: the inverse of the stored inverse.
DualQuat RestTransform(const models::AnimBlock& block, int32_t bone) { return Inverse(block.inverseBindPose(bone)); }

// The angular velocity that turns previous into q over 1 / k seconds. q is first made to
// agree in sign with previous; previous then takes it.
Vect3f TurnRate(Quat q, Quat& previous, float k) {
  // q and -q are the same rotation; without the flip, a sign change between two samples would read
  // as a huge turn.
  if (Dot(q, previous) < 0) q = Quat(-q.x, -q.y, -q.z, -q.w);
  // The vector part of this product is the axis times sin(angle / 2), so doubling it gives the
  // angle for small turns: 0.02 rad at k = 100 gives about 0.01 * 200 = 2 rad/s.
  const Quat d = Product(Quat(q.x - previous.x, q.y - previous.y, q.z - previous.z, q.w - previous.w),
                         Conjugate(previous));
  previous = q;
  return Vect3f(d.x, d.y, d.z) * (2 * k);
}

// v at the given length.
Vect3f Resize(const Vect3f& v, float length) { return v * (length / std::sqrt(v.lengthSq() + 1e-7f)); }

// v made unit; false (out untouched) for a vector without a direction.
bool Unit(const Vect3f& v, Vect3f& out) {
  const float l = v.length();
  // Written as a negated comparison so that a NaN length is refused too.
  if (!(l >= kEpsilon)) return false;
  out = v * (1.0f / l);
  return true;
}

// The rotation whose matrix has these rows (row-vector convention), normalised.
Quat FromRows(const Vect3f& r0, const Vect3f& r1, const Vect3f& r2) {
  Matrix3 m;
  m.setRow(0, r0);
  m.setRow(1, r1);
  m.setRow(2, r2);
  const Quat q = Quat::fromMatrix(m);
  const float l = std::sqrt(Dot(q, q));
  return l > 0 ? Quat(q.x / l, q.y / l, q.z / l, q.w / l) : Quat();
}

bool ValidBone(int32_t index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }

// The weighted blend of the bind's body bones; false when no node names a bone of the
// pose.
bool BlendBind(const ClothData::Bind& bind, const std::vector<DualQuat>& body, DualQuat& out) {
  float sum[8] = {};
  const DualQuat* first = nullptr;
  for (const ClothData::BindNode& node : bind.nodes) {
    if (!ValidBone(node.bone.index, body.size())) continue;
    const DualQuat& t = body[static_cast<size_t>(node.bone.index)];
    float w = node.weight;
    if (!first) {
      first = &t;
    } else if (t.rx * first->rx + t.ry * first->ry + t.rz * first->rz + t.rw * first->rw < 0) {
      // A dual quaternion and its negative are the same transform. Bones whose sign disagrees with
      // the first valid one are negated, or their shares would cancel instead of blending.
      w = -w;
    }
    const float c[8] = {t.rx, t.ry, t.rz, t.rw, t.dx, t.dy, t.dz, t.dw};
    for (int i = 0; i < 8; ++i) sum[i] += c[i] * w;
  }
  if (!first) return false;
  // Both halves are divided by the length of the rotation half, so the weights need not sum to 1:
  // two equal transforms weighted 2 and 2 give length 4 and come back unchanged. Shares that
  // cancel to length 0 fail below.
  const float l = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2] + sum[3] * sum[3]);
  if (!(l > 0)) return false;
  out = DualQuat{sum[0] / l, sum[1] / l, sum[2] / l, sum[3] / l, sum[4] / l, sum[5] / l, sum[6] / l, sum[7] / l};
  return true;
}

// The cape composer's after-sampling hook while a cloth drives it: nothing, but its
// presence makes the mesh take its bounds from the written pose.
void NoPoseHook(void*, models::AnimComposer&) {}

}  // namespace

// ---- particles, links, bends and capsules ---------------------------------------------------

void ClothParticle::integrate(float h, const Vect3f& wind, const Vect3f& pivot, const Vect3f& linear,
                              const Vect3f& angular) {
  // Recorded for held particles as well: the next slice derives their velocity from how far the
  // body has carried them since.
  previous = position;
  if (held()) return;
  const ClothData::Prm& prm = CurrentPrm();
  // Only particles at a column end have a non-zero factor. One of their neighbours is the particle
  // itself, so the difference is the vector between it and its single neighbour, and the factor's
  // sign makes the push point outward. Hair has no column neighbours and skips this.
  if (columnPrev && straighten != 0) {
    velocity += Resize(columnNext->position - columnPrev->position, straighten * prm.straightenForce);
  }
  // The cloth lags behind the body's motion.
  const Vect3f body = angular.cross(position - pivot) + linear;
  position -= body * (prm.inertia * h);
  position += wind * (h * h * 0.5f);
  velocity += prm.force * h;
  // Drag grows with the squared speed. With squared speed 100, damping2 0.01, damping 1 and h 0.01
  // the factor is 1 - 2 * 0.01 = 0.98. The floor at 0 keeps a long slice from reversing the
  // motion.
  velocity *= std::max(0.0f, 1 - (velocity.lengthSq() * prm.damping2 + prm.damping) * h);
  position += velocity * h;
}

bool ClothParticle::updateFrame() {
  if (held()) {
    normal = rotation.rotate(Vect3f(0, 1, 0));
    return false;
  }
  if (columnPrev) {
    Vect3f x;
    // Leaving here keeps the normal and rotation of the last frame that could be computed.
    if (!Unit(columnNext->position - columnPrev->position, x)) return false;
    const Vect3f u = rowPrev->position - rowNext->position;
    // A single row gives no second direction: no frame either.
    Vect3f n;
    if (!Unit(x.cross(u), n)) return false;
    normal = n;
    Vect3f z;
    if (!Unit((-x).cross(normal), z)) return false;
    rotation = FromRows(-x, normal, z);
    return true;
  }
  Vect3f u;
  if (!Unit(rowPrev->position - rowNext->position, u)) return false;
  u += Vect3f(0, 0, kEpsilon);
  // A strand has no second direction, so the normal is handed down from the previous particle and
  // made perpendicular to the strand. Particles are visited in bone order, so a previous particle
  // with a later bone supplies its normal from the last call. The strand's first particle carries
  // on with its own.
  const Vect3f along = rowPrev->normal;
  Vect3f n;
  if (!Unit(along - u * along.dot(u), n)) return false;
  normal = n;
  Vect3f x;
  if (!Unit(normal.cross(u), x)) return false;
  rotation = FromRows(x, normal, u);
  return true;
}

void ClothParticle::collide(const Mat4f& pose, float radius) {
  if (held()) return;
  const Vect3f world = pose.transformPoint(position);
  // The ground is sampled in world space and the lift is added to the model's z: at world z 1.0
  // with radius 0.1 over ground at 1.2, below is -0.3 and the particle rises by 0.3.
  const float below = world.z - radius - GroundHeightAt(world.x, world.y, world.z);
  if (below < 0) position.z -= below;
  for (const ClothCapsule& c : PlacedCapsules()) {
    Vect3f push;
    // Applied at once, so the next capsule tests the moved position and the last one that pushes
    // has the final say.
    if (c.push(position, push)) position += push;
  }
}

void ClothLink::solve(float h) {
  const Vect3f d = b->position - a->position;
  const float l = d.length();
  float s = l - restLength;
  if (s > 0.1f) s += kEpsilon;
  // The added 0.001 avoids dividing by zero: two ends at the same point get a zero direction and
  // no correction. Otherwise the direction is slightly shorter than unit.
  direction = d / (l + 0.001f);
  const ClothData::SD& sd = kind == kShear ? CurrentPrm().shear : CurrentPrm().stretch;
  // Each free end takes the full correction. With length 1.2, rest length 1.0 and stiffness * h of
  // 0.25, both ends move about 0.05 and the gap closes by about 0.1. A link shorter than its rest
  // length gets a negative s and is pushed apart. A held end stays put and its share is not passed
  // to the other.
  const Vect3f e = direction * (s * sd.stiffness * h);
  if (!a->held()) a->position += e;
  if (!b->held()) b->position -= e;
}

void ClothLink::damp(float h) {
  const ClothData::SD& sd = kind == kShear ? CurrentPrm().shear : CurrentPrm().stretch;
  // Only the part of the relative velocity along the link is damped, using the direction left by
  // the last solve; swinging sideways is not slowed here.
  const Vect3f v = direction * (direction.dot(b->velocity - a->velocity) * sd.damping * h);
  if (!a->held()) a->velocity += v;
  if (!b->held()) b->velocity -= v;
}

void ClothBend::solve(float h) {
  ClothParticle* m = first->b;
  const Vect3f n = m->normal;
  // Zero while both links run the same way. For a ridge with directions (0.8, 0, 0.6) and (0.8, 0,
  // -0.6) and normal (0, 0, 1) it is (0, 0, -1.2), so the middle is pulled down and the ends go up
  // by half as much each. With all three free, these moves sum to zero.
  const Vect3f curvature = second->direction - first->direction;
  const Vect3f e = n * (n.dot(curvature) * CurrentPrm().bend.stiffness * h);
  direction = n;
  if (!m->held()) m->position += e;
  if (!first->a->held()) first->a->position -= e * 0.5f;
  if (!second->b->held()) second->b->position -= e * 0.5f;
}

void ClothBend::damp(float h) {
  ClothParticle* m = first->b;
  ClothParticle* e1 = first->a;
  ClothParticle* e2 = second->b;
  const Vect3f& n = direction;
  // Compares the middle's velocity with the mean of the two ends, so a cloth moving as a whole is
  // not slowed.
  const Vect3f v = n * (n.dot(m->velocity - (e1->velocity + e2->velocity) * 0.5f) * CurrentPrm().bend.damping * h);
  if (!m->held()) m->velocity -= v;
  if (!e1->held()) e1->velocity += v * 0.5f;
  if (!e2->held()) e2->velocity += v * 0.5f;
}

void ClothCapsule::place(const Capsule& capsule, const DualQuat& boneTransform, float clothRadius) {
  const Quat q = RotationOf(boneTransform);
  axis = q.rotate(Capsule::axisVector(capsule.axis));
  // The offset is one end of the capsule, not its centre: push measures along the axis from here,
  // from 0 to length.
  base = DualQuatTranslation(boneTransform) + q.rotate(Vect3f(capsule.offsetX, capsule.offsetY, capsule.offsetZ));
  // Growing the capsule by the cloth's radius lets push treat a particle as a bare point.
  radius = capsule.radius + clothRadius;
  radiusSquared = radius * radius;
  length = capsule.length;
}

bool ClothCapsule::push(const Vect3f& p, Vect3f& out) const {
  Vect3f d = p - base;
  // The nearest point on the axis segment; a zero or negative length turns the capsule into a
  // sphere around base.
  const float s = std::clamp(axis.dot(d), 0.0f, std::max(length, 0.0f));
  d -= axis * s;
  const float l2 = d.lengthSq();
  if (!(l2 < radiusSquared) || !(l2 > 0)) return false;
  const float l = std::sqrt(l2);
  // Lands the point on the surface: at distance 0.3 inside radius 0.5 the push is 0.2 long.
  out = d * ((radius - l) / l);
  return true;
}

// ---- the cloth ------------------------------------------------------------------------------

Cloth::Cloth(const ClothData& data, model_instance_c& owner) : data(&data), owner(&owner), root(&owner) {
  pose.setUniform(1);
}

const ClothData::Prm& Cloth::currentPrm() { return CurrentPrm(); }

float Cloth::stepLength() const { return data->dt >= kEpsilon ? data->dt : kDefaultStep; }

int32_t Cloth::iterationCount(int32_t steps, float w) {
  const int32_t n = FloatToIntTrunc(static_cast<float>(steps) * w);
  // With 8 steps, a body at rest gets 2 passes, weight 0.5 gets 6 and full speed gets 10. The
  // guard keeps the added 2 from overflowing.
  return n == INT_MIN || n > INT_MAX - 2 ? 2 : n + 2;
}

float Cloth::speedFactor() const {
  const float linear = linearVelocity.length() / data->linearVelocityMax;
  // The two turn rates are added as lengths, so opposite turns of the pose and the pivot add up
  // rather than cancel. The larger of the linear and angular ratios decides: 0.5 and 0.1 give 0.5.
  const float angular = (pivotAngularVelocity.length() + angularVelocity.length()) / data->angularVelocityMax;
  return std::min(1.0f, std::max(linear, angular));
}

models::AnimComposer* Cloth::partComposer(int32_t part) const {
  if (part < 1 || static_cast<size_t>(part) > owner->parts.size()) return nullptr;
  return dynamic_cast<models::AnimComposer*>(GetPoseSource(owner->parts[static_cast<size_t>(part - 1)]));
}

bool Cloth::partsMatch() const {
  return owner->model && static_cast<int32_t>(owner->parts.size()) == owner->model->subMeshCount() &&
         static_cast<size_t>(capePart) <= owner->parts.size();
}

ClothParticle* Cloth::findParticle(int64_t column, int64_t row) {
  for (ClothParticle& p : particles) {
    if (p.column == column && p.row == row) return &p;
  }
  return nullptr;
}

ClothLink* Cloth::findLink(int64_t column0, int64_t row0, int64_t column1, int64_t row1) {
  for (ClothLink& l : links) {
    // The order of the ends matters: a link is found only from its a to its b, which is how the
    // bends chain one link to the next.
    if (l.a->column == column0 && l.a->row == row0 && l.b->column == column1 && l.b->row == row1) return &l;
  }
  return nullptr;
}

void Cloth::update(float dt) {
  // Before setup has found the parts there is no flag to change, and the call falls through to
  // step, which runs the setup.
  if (capePart != 0) {
    const bool enabled = appliedSettings().clothesEnabled && (data->hair || !root || root->aux_flag());
    if (!data->hair && partsMatch()) {
      uint32_t& flags = owner->parts[static_cast<size_t>(capePart - 1)].flags;
      if (enabled) {
        flags &= ~MeshInstanceState::kHidden;
      } else {
        flags |= MeshInstanceState::kHidden;
      }
    }
    if (!enabled) return;
  }
  measureMotion(dt);
  step(dt);
}

void Cloth::measureMotion(float dt) {
  if (capePart == 0 || bodyPart == 0 || !(dt >= kEpsilon)) return;
  models::AnimComposer* body = partComposer(bodyPart);
  if (!body || !body->block()) return;
  const std::vector<DualQuat>& bodyPose = body->getPose();
  // Without a pivot on the body skeleton there is nothing to measure against.
  const int32_t pivot = data->pivotBone.index;
  if (!ValidBone(pivot, bodyPose.size())) return;
  // A frame shorter than the slice is measured as if it lasted a full slice, which limits the
  // speeds it reports: with a slice of 0.01, a 0.002 frame uses k = 100 rather than 500.
  const float k = 1.0f / std::max(dt, stepLength());

  const Vect3f position(pose.m[3][0], pose.m[3][1], pose.m[3][2]);
  const Vect3f linearWorld = (position - previousPosition) * k;
  previousPosition = position;
  const Quat4f r = Quat4f::fromMatrix(pose);
  const Vect3f angularWorld = TurnRate(Quat(r.x, r.y, r.z, r.w), previousRotation, k);
  // Must follow TurnRate, which has just stored the current rotation in previousRotation; its
  // conjugate takes world vectors into the model's frame.
  const Quat toModel = Conjugate(previousRotation);
  linearVelocity = toModel.rotate(linearWorld);
  angularVelocity = toModel.rotate(angularWorld);

  DualQuat current;
  // Pose entries lead from the rest position to the current one, so putting the rest transform
  // first yields the bone's current transform in model space.
  DualQuatMultiply(RestTransform(*body->block(), pivot), bodyPose[static_cast<size_t>(pivot)], current);
  pivotPosition = DualQuatTranslation(current);
  pivotAngularVelocity = TurnRate(RotationOf(current), previousPivotRotation, k);
}

void Cloth::step(float dt) {
  if (capePart == 0 || bodyPart == 0) {
    setup();
    return;
  }
  // A frame time that is not a number or not finite has no slices to cut.
  if (!std::isfinite(dt)) return;
  const float slice = stepLength();
  // A frame of 0.025 with a slice of 0.01 runs as 0.01, 0.01 and 0.005. All slices share the
  // velocities measured once for the frame. stepOnce ignores a remainder that is zero, negative or
  // tiny.
  while (dt > slice) {
    stepOnce(slice);
    dt -= slice;
  }
  stepOnce(std::min(dt, slice));
}

void Cloth::stepOnce(float dt) {
  if (!(dt >= kEpsilon)) return;
  const float h = dt * data->timeFactor;
  // Checked again after scaling because k divides by h; a time factor of 0 therefore freezes the
  // cloth.
  if (!(h >= kEpsilon)) return;
  const float k = 1.0f / h;
  models::AnimComposer* body = partComposer(bodyPart);
  models::AnimComposer* cape = partComposer(capePart);
  if (!body || !cape || !body->block() || !cape->block()) return;
  const models::AnimBlock& bodyBlock = *body->block();
  const models::AnimBlock& capeBlock = *cape->block();
  const std::vector<DualQuat>& bodyPose = body->getPose();

  const float w = speedFactor();
  ClothData::Prm& prm = CurrentPrm();
  // Fast is used alone whenever slow is not in use, even if fast is not marked for use either; the
  // two are blended only when both are.
  if (!data->slow.use) {
    prm = data->fast;
  } else if (data->fast.use) {
    prm.lerp(w, data->fast, data->slow);
  } else {
    prm = data->slow;
  }
  const int32_t iterations = iterationCount(data->steps, w);

  for (ClothParticle& p : particles) {
    if (!p.held()) continue;
    DualQuat blend;
    // If no bind bone is valid the particle stays where it was, and its velocity below comes out
    // as zero.
    if (BlendBind(*p.bind, bodyPose, blend)) {
      DualQuat t;
      // The bone's own rest transform followed by the blended body motion keeps a held bone fixed
      // to the body as it sat at rest.
      DualQuatMultiply(RestTransform(capeBlock, p.bone), blend, t);
      p.position = DualQuatTranslation(t);
      p.rotation = RotationOf(t);
    }
    p.velocity = (p.position - p.previous) * k;
  }
  // Damping runs on the velocities from the end of the last slice and the directions of its last
  // solve, before integrate turns velocity into movement.
  for (ClothLink& l : links) l.damp(h);
  for (ClothBend& b : bends) b.damp(h);
  const int64_t clock = data->harmonics.empty() ? 0 : GameClock();
  for (ClothParticle& p : particles) {
    const Vect3f wind = p.held() ? Vect3f()
                                 : data->windAt(Vect3f(static_cast<float>(p.column), static_cast<float>(p.row), 0),
                                                clock);
    p.integrate(h, wind, pivotPosition, linearVelocity, angularVelocity);
  }
  // A separate loop, because a frame reads its neighbours' new positions. The bends use these
  // normals in every pass below, and these rotations are the ones written to the pose, since the
  // passes change positions only.
  for (ClothParticle& p : particles) p.updateFrame();

  std::vector<ClothCapsule>& placed = PlacedCapsules();
  placed.clear();
  if (root && root->model) {
    const std::vector<Capsule>& capsules = data->hair ? root->model->params.hairCapsules : root->model->params.capsules;
    for (const Capsule& c : capsules) {
      // A capsule on a bone the body skeleton does not have is passed over.
      if (!ValidBone(c.bone.index, bodyPose.size())) continue;
      DualQuat t;
      DualQuatMultiply(RestTransform(bodyBlock, c.bone.index), bodyPose[static_cast<size_t>(c.bone.index)], t);
      placed.emplace_back().place(c, t, data->radius);
    }
  }

  // The order matters: solving the links refreshes the directions the bends compare, and colliding
  // last lets the ground and capsules override the constraints.
  for (int32_t i = 0; i < iterations; ++i) {
    for (ClothLink& l : links) l.solve(h);
    for (ClothBend& b : bends) b.solve(h);
    for (ClothParticle& p : particles) p.collide(pose, data->radius);
  }
  // Taken from the whole displacement, so inertia, wind, constraints and collisions all carry into
  // the next slice's velocity. Held particles end at zero here and get theirs at the start of the
  // next slice.
  for (ClothParticle& p : particles) p.velocity = (p.position - p.previous) * k;

  cape->getPose();  // composed now, so that a later request keeps what is written below
  std::vector<DualQuat>& out = cape->skinningPose;
  for (const ClothParticle& p : particles) {
    if (!ValidBone(p.bone, out.size())) continue;
    const DualQuat t = DualQuatFromRotationTranslation(p.rotation, p.position);
    // The stored inverse comes first, so a particle in its rest frame gives the identity and
    // leaves the mesh undeformed.
    DualQuatMultiply(capeBlock.inverseBindPose(p.bone), t, out[static_cast<size_t>(p.bone)]);
  }
}

bool Cloth::setup() {
  if (!owner->model || !owner->model->resources_ready()) return false;
  owner->refresh_parts();
  // Adding 1 turns a result of -1 into the 0 that stands for not found.
  capePart = owner->model->find_submesh(data->capeName) + 1;
  bodyPart = owner->model->find_submesh(data->skeletonName) + 1;
  if (capePart == 0 || bodyPart == 0) return false;
  models::AnimComposer* cape = partComposer(capePart);
  if (!cape || !partComposer(bodyPart)) {
    // step takes non-zero parts as a finished setup, so both go back to 0 to have it tried again.
    capePart = bodyPart = 0;
    return false;
  }

  CurrentPrm() = data->slow;
  particles.clear();
  links.clear();
  bends.clear();
  cape->postProcess = &NoPoseHook;
  cape->postProcessContext = nullptr;

  models::AnimBlock* block = cape->block();
  const size_t boneCount = block ? block->boneNames.size() : 0;
  int32_t maxRow = INT_MIN;
  for (size_t i = 0; i < boneCount; ++i) {
    const std::string& name = block->boneNames[i];
    int32_t row = kOffGrid, column = kOffGrid;
    const bool grid = data->gridPosition(name, row, column);
    const ClothData::Bind* bind = data->findBind(name);
    // A bone with both a grid place and a bind becomes a held particle inside the grid; one with
    // neither is not simulated.
    if (!grid && !bind) continue;
    if (grid) maxRow = std::max(maxRow, row);
    ClothParticle& p = particles.emplace_back();
    p.bone = static_cast<int32_t>(i);
    p.column = column;
    p.row = row;
    p.bind = bind;
    p.position = DualQuatTranslation(RestTransform(*block, p.bone));
    p.previous = p.position;
  }
  const int64_t m = maxRow == INT_MIN ? 0 : int64_t{maxRow} - 1;

  for (ClothParticle& p : particles) {
    // Pointers into the vector are taken from here on, so no particle may be added after this.
    p.columnPrev = p.columnNext = p.rowPrev = p.rowNext = &p;
    if (data->hair) p.columnPrev = p.columnNext = nullptr;
  }
  const auto link = [this](ClothParticle& a, ClothParticle& b, ClothLink::Kind kind) {
    ClothLink& l = links.emplace_back();
    l.a = &a;
    l.b = &b;
    l.restLength = (b.position - a.position).length();
    l.kind = kind;
  };
  for (ClothParticle& p : particles) {
    const int64_t column = p.column, row = p.row;
    // Looking only towards higher columns and rows finds each neighbouring pair once: a 2 by 2
    // sheet gets 4 stretch and 2 shear links. Held bones outside the grid share one position, and
    // as neighbours differ in column or row they are not linked to each other.
    if (ClothParticle* q = findParticle(column + 1, row)) {
      link(p, *q, ClothLink::kStretch);
      // Hair strands are numbered along the column, but their neighbours go into the row pointers,
      // which updateFrame reads as the strand's direction.
      if (data->hair) {
        p.rowNext = q;
        q->rowPrev = &p;
        continue;
      }
      p.columnNext = q;
      q->columnPrev = &p;
    }
    if (data->hair) continue;
    if (ClothParticle* q = findParticle(column, row + 1)) {
      link(p, *q, ClothLink::kStretch);
      p.rowNext = q;
      q->rowPrev = &p;
    }
    if (ClothParticle* q = findParticle(column + 1, row + 1)) link(p, *q, ClothLink::kShear);
    if (ClothParticle* q = findParticle(column - 1, row + 1)) link(p, *q, ClothLink::kShear);
  }
  // Runs after the links are complete, because bends keep pointers to them. Both continuations are
  // tried, so a link across followed by one down is joined as well; in a flat sheet that corner
  // lies at right angles to the normal and causes no bending.
  for (ClothLink& l : links) {
    if (l.kind != ClothLink::kStretch) continue;
    const int64_t column = l.b->column, row = l.b->row;
    if (ClothLink* next = findLink(column, row, column + 1, row)) bends.push_back({&l, next, {}});
    if (ClothLink* next = findLink(column, row, column, row + 1)) bends.push_back({&l, next, {}});
  }

  // The skeleton's grid bones take the particles' frames as their rest rotations, once
  // for every cloth that uses the skeleton.
  if (block && !(block->flags & 1u)) {
    for (ClothParticle& p : particles) {
      if (!p.updateFrame() || !ValidBone(p.bone, block->bindInverse.size())) continue;
      const Vect3f at = DualQuatTranslation(RestTransform(*block, p.bone));
      // Only the rotation changes, the rest position stays. The solver writes rotations built by
      // updateFrame, so rest rotations built otherwise would twist the mesh even at rest.
      block->bindInverse[static_cast<size_t>(p.bone)] = Inverse(DualQuatFromRotationTranslation(p.rotation, at));
    }
    block->flags |= 1u;
  }
  for (ClothParticle& p : particles) {
    // The block can be dereferenced here because particles exist only if it does.
    p.rotation = RotationOf(RestTransform(*block, p.bone));
    // m is 0 when there is no grid bone or the last row is 1, and would be divided by below.
    if (m == 0) continue;
    // Fades the straightening towards the last row: with a last row of 5, m is 4, so row 1 gets 1,
    // row 3 gets 0.5 and row 5 gets 0.
    const float f = static_cast<float>(m - p.row + 1) / static_cast<float>(m);
    p.straighten = p.columnPrev == &p ? -f : p.columnNext == &p ? f : 0.0f;
  }
  // Runs one second of simulation so that hair starts out settled. The parts are set by now, so
  // step does not come back into setup.
  if (data->hair) step(1.0f);
  return true;
}
