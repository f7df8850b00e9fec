// Rope bridges: the build from the bound model, the chain simulation with its blow-up
// guard, the plank poses and the height, load and ray queries over the published
// joint positions.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/math/float_math.h"
#include "core/strings/murmur.h"
#include "render/mesh/mesh.h"
#include "render/mesh/mesh_render.h"
#include "render/mesh/mesh_set.h"
#include "world/data/terrain_records.h"
#include "world/location/location_links.h"
#include "world/navigation/collision/collision_tree.h"
#include "refl/DamagedInput.h"

namespace {
// Returned by heightAt where there is no deck. intersectRay compares with it exactly.
constexpr float kNoDeck = -FLT_MAX;
// A chain longer than this comes from damaged ends or slack, not from a bridge.
constexpr double kMaxBridgeLinks = 4096;
}  // namespace

// The pose source of one plank: the skinning transform of every skeleton bone, the
// three joint bones written by the bridge, the others left as they were.
class PlankPose final : public AnimComposer {
 public:
  explicit PlankPose(AnimBlock* block) : block_(block) {
    // One entry per bone. A missing skeleton or a negative count leaves the pose empty, and pose()
    // then returns null.
    if (block_) pose_.resize(std::size_t(std::max(0, block_->boneCount())));
  }
  AnimBlock* animBlock() const override { return block_; }
  std::int32_t poseCount() const override { return std::int32_t(pose_.size()); }
  const DualQuat* pose() const override { return pose_.empty() ? nullptr : pose_.data(); }
  // The pose is the bridge's own: bounds follow it rather than an animation.
  bool hasPoseModifier() const override { return true; }
  std::uint32_t flagsWord() const override { return 0; }

  // A bone outside the skeleton, such as the -1 of a failed search, is ignored.
  void set(int bone, const DualQuat& dq) {
    if (bone >= 0 && std::size_t(bone) < pose_.size()) pose_[std::size_t(bone)] = dq;
  }

 private:
  AnimBlock* block_;  // the mesh holds it
  std::vector<DualQuat> pose_;
};

namespace {

// The rigid transform of rotation q followed by translation t: dual = t q / 2.
DualQuat MakeDualQuat(float qx, float qy, float qz, float qw, const Vect3f& t) {
  DualQuat d;
  d.rx = qx, d.ry = qy, d.rz = qz, d.rw = qw;
  d.dw = -0.5f * (t.x * qx + t.y * qy + t.z * qz);
  d.dx = 0.5f * (t.x * qw + t.y * qz - t.z * qy);
  d.dy = 0.5f * (-t.x * qz + t.y * qw + t.z * qx);
  d.dz = 0.5f * (t.x * qy - t.y * qx + t.z * qw);
  return d;
}

// The bind translation of a skeleton bone: the inverse of its inverse bind transform.
Vect3f BindTranslation(const AnimBlock& skeleton, int bone) {
  Mat4f inverseBind, bind;
  DualQuatToMatrix(skeleton.inverseBindPose(bone), inverseBind);
  Mat4f::inverse(inverseBind, bind);
  // Matrices here act on row vectors, so the translation is in the fourth row.
  return {bind.m[3][0], bind.m[3][1], bind.m[3][2]};
}

// The number a part's name starts with (spaces and tabs skipped, optional sign, digits
// and fraction); 0 without one.
float LeadingNumber(const std::u16string& name) {
  std::string ascii;
  for (char16_t c : name) {
    // A character outside ASCII cannot be part of the number, so the copy ends there.
    if (c > 0x7F) break;
    ascii.push_back(char(c));
  }
  std::size_t i = 0;
  while (i < ascii.size() && (ascii[i] == ' ' || ascii[i] == '\t')) ++i;
  std::size_t j = i;
  if (j < ascii.size() && (ascii[j] == '+' || ascii[j] == '-')) ++j;
  const std::size_t digits = j;
  while (j < ascii.size() && ascii[j] >= '0' && ascii[j] <= '9') ++j;
  // A sign or a point alone is no number: at least one digit must stand before or after the point.
  bool any = j > digits;
  if (j < ascii.size() && ascii[j] == '.') {
    ++j;
    const std::size_t fraction = j;
    while (j < ascii.size() && ascii[j] >= '0' && ascii[j] <= '9') ++j;
    any = any || j > fraction;
  }
  if (!any) return 0.0f;
  // Only the matched span is converted, so " 2.5 plank" gives 2.5 and "2e3" gives 2, the exponent
  // being left out.
  return std::strtof(ascii.substr(i, j - i).c_str(), nullptr);
}

}  // namespace

// The joint's special members are defined here because PlankPose, which it owns, is a complete
// type only in this file.
PBridge::Joint::Joint() = default;
PBridge::Joint::Joint(Joint&&) noexcept = default;
PBridge::Joint& PBridge::Joint::operator=(Joint&&) noexcept = default;
PBridge::Joint::~Joint() {
  // The state points at the pose: it goes first.
  plank.reset();
}

PBridge::~PBridge() = default;

// Finds the two end parts by exact name, and the last match wins if a name repeats. An index of -1
// means the part is absent, which makes build give up.
void PBridge::setModel(const BridgeModel* bound) {
  model = bound;
  startPart = endPart = -1;
  startLift = endLift = 0;
  if (!model) return;
  for (std::size_t i = 0; i < model->parts.size(); ++i) {
    const BridgeModelPart& part = model->parts[i];
    if (part.name == u"start") {
      startPart = int(i);
      startLift = -part.verticalOffset;
    } else if (part.name == u"end") {
      endPart = int(i);
      endLift = -part.verticalOffset;
    }
  }
}

// The flag makes build return at once from then on, so just the first reason is reported.
void PBridge::reportUnusable(const char* why) {
  // The bridge's model record is in models.strg; its parts' files are named by their
  // own readers.
  if (!m_unusable)
    refl::reportDamagedFileOnce("models.strg", ("bridge model " + std::to_string(unsigned(modelRef)) + ": " + why +
                                                "; the bridge is not built")
                                                   .c_str());
  m_unusable = true;
}

// Creates the joints in a straight line and returns true, or returns false. False can mean "not
// yet", with no model or a mesh still loading, and update then tries again on its next call. It
// can also mean "not at all", once m_unusable is set.
bool PBridge::build() {
  if (m_unusable || !model) return false;
  const std::vector<BridgeModelPart>& parts = model->parts;
  if (startPart < 0 || endPart < 0) {
    reportUnusable("the model has no \"start\" or \"end\" part");
    return false;
  }
  // 3. Plank candidates: the parts named by a number, weighted by it.
  std::vector<std::pair<int, float>> candidates;
  float total = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const float weight = LeadingNumber(parts[i].name);
    if (weight == 0.0f) continue;
    // Candidates store the running sum, not their own weight, for the draw in step 8. Weights 1
    // and 3 are stored as 1 and 4.
    total += weight;
    candidates.emplace_back(int(i), total);
  }
  if (candidates.empty()) {
    reportUnusable("the model has no plank part");
    return false;
  }
  Mesh* startMesh = parts[std::size_t(startPart)].mesh;
  // Meshes still loading: the build waits for a later frame.
  auto loading = [](const Mesh* m) { return m && !m->ready(); };
  if (loading(startMesh) || loading(parts[std::size_t(endPart)].mesh)) return false;
  for (const auto& c : candidates) {
    if (loading(parts[std::size_t(c.first)].mesh)) return false;
  }

  // 1. Anchors.
  const Vec2 a{startPoint[0], startPoint[1]}, b{endPoint[0], endPoint[1]};
  Vec2 dir = b - a;
  const float d = std::sqrt(dir.lengthSq());
  // Ends at the same place have no direction; the zero vector avoids a division by 0 and leaves
  // both anchors there.
  dir = d > 0 ? dir * (1.0f / d) : Vec2{0, 0};
  // A positive inset moves both anchors inwards: ends 10 apart with an inset of 0.5 leave a span
  // of 9.
  anchorA = a + dir * anchorInset;
  anchorB = b - dir * anchorInset;
  span = std::sqrt((anchorB - anchorA).lengthSq());

  // 2. Link length from the start part's third joint.
  const AnimBlock* skeleton = startMesh ? startMesh->animBlock : nullptr;
  const int joint3 = skeleton ? skeleton->findBone("joint3") : -1;
  if (joint3 < 0) {
    if (startMesh && !startMesh->skeletonName.empty() && !m_unusable) {
      // The skeleton is the file at fault (a damaged one reads as having no bones).
      refl::reportDamagedFileOnce(startMesh->skeletonName.c_str(),
                                  ("has no \"joint3\"; bridge model " + std::to_string(unsigned(modelRef)) +
                                   " is not built")
                                      .c_str());
      // Set before the call below, which then stays silent, so the fault is reported once and
      // against the skeleton.
      m_unusable = true;
    }
    reportUnusable("the start part has no \"joint3\"");
    return false;
  }
  // The distance of joint3 from the part's origin in the bind pose serves as the rest length of
  // every link.
  linkLength = BindTranslation(*skeleton, joint3).length();
  linkLength2 = linkLength * linkLength;
  // Written as a negation so that NaN is refused as well. The length divides the span below.
  if (!(linkLength > 0.0f)) {
    reportUnusable("the link length is 0");
    return false;
  }

  // 4. Width.
  const Mesh* firstPlank = parts[std::size_t(candidates[0].first)].mesh;
  plankWidth = widthOverride != 0.0f ? widthOverride : (firstPlank ? firstPlank->box.max.x - firstPlank->box.min.x : 0.0f);
  halfWidth = plankWidth * 0.5f;

  // 5. Joint count; a span of 0 still has its two ends.
  const double links = std::ceil(double(slack * span / linkLength));
  // Checked while still a double, before the conversion to int and the allocation of the joints.
  if (links > kMaxBridgeLinks) {
    reportUnusable("the slack span needs too many links");
    return false;
  }
  // One joint more than links, rounded up: slack 1.1, span 9 and link length 1 give 9.9, so 10
  // links and 11 joints.
  const int count = std::max(2, 1 + DoubleToIntTrunc(links));

  // 6. Placement.
  const float angle = std::atan2(anchorB.y - anchorA.y, anchorB.x - anchorA.x);
  const float c = std::cos(angle), s = std::sin(angle);
  // Local space has x along the bridge from the first anchor, y across it and z as the world
  // height. The chain is simulated in the x, z plane alone.
  worldMatrix.setUniform(1);
  worldMatrix.m[0][0] = c, worldMatrix.m[0][1] = s;
  worldMatrix.m[1][0] = -s, worldMatrix.m[1][1] = c;
  worldMatrix.m[3][0] = anchorA.x, worldMatrix.m[3][1] = anchorA.y;
  // The exact inverse of the rotation and translation.
  localFromWorld.setUniform(1);
  localFromWorld.m[0][0] = c, localFromWorld.m[0][1] = -s;
  localFromWorld.m[1][0] = s, localFromWorld.m[1][1] = c;
  // The anchor turned into local axes and negated, so that the first anchor maps to (0, 0).
  localFromWorld.m[3][0] = -(anchorA.x * c + anchorA.y * s);
  localFromWorld.m[3][1] = anchorA.x * s - anchorA.y * c;

  // 7. The same planks for the same ends.
  unsigned char ends[16];
  // The seed comes from the raw bytes of the end points, so the choice of planks needs no storage
  // and changes when an end moves.
  std::memcpy(ends, startPoint, 8);
  std::memcpy(ends + 8, endPoint, 8);
  std::uint32_t seed = MurmurHash2(ends, 16, 0);

  // 8. Joints.
  joints.clear();
  joints.resize(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    Joint& j = joints[std::size_t(i)];
    if (i == 0) {
      j.part = startPart;
    } else if (i == count - 1) {
      j.part = endPart;
    } else {
      // Unsigned arithmetic wraps at 32 bits, which the generator relies on.
      seed = seed * 1664525u + 1013904223u;
      const float r = float(double(seed) * (1.0 / 4294967296.0)) * total;
      // The fallback if rounding to float brings r up to the total, where no running sum is
      // greater. Otherwise the first sum above r wins: with sums 1 and 4, a draw of 2 takes the
      // second part.
      j.part = candidates.back().first;
      for (const auto& cand : candidates) {
        if (cand.second > r) {
          j.part = cand.first;
          break;
        }
      }
    }
    j.mesh = parts[std::size_t(j.part)].mesh;
    if (j.mesh) {
      // The plank state keeps a plain pointer to this pose. Both are allocated on their own, so
      // the pointer holds when the joint itself is moved. A joint without a mesh gets neither, but
      // still takes part in the simulation.
      j.pose = std::make_unique<PlankPose>(j.mesh->animBlock);
      j.plank = std::make_unique<MeshInstanceState>();
      j.plank->initSubMeshes(*j.mesh);
      j.plank->externalComposer = j.pose.get();
      j.plank->materials = parts[std::size_t(j.part)].materials;
      if (const AnimBlock* bones = j.mesh->animBlock) {
        const char* names[3] = {"joint1", "joint2", "joint3"};
        for (int k = 0; k < 3; ++k) {
          j.bones[k] = bones->findBone(names[k]);
          if (j.bones[k] >= 0) j.bindPositions[k] = BindTranslation(*bones, j.bones[k]);
        }
      }
    }
    // pos.x is the distance along the bridge and pos.y the height. Heights stay 0 until update
    // knows the ground and calls layStraight.
    j.pos = {count > 1 ? float(i) * span / float(count - 1) : 0.0f, 0.0f};
    j.vel = {0, 0};
    j.prevPos = j.pos;
    j.free = i > 0 && i < count - 1;
  }
  needsReset = true;
  return true;
}

void PBridge::layStraight(float hStart, float hEnd) {
  const std::size_t n = joints.size();
  // Needs at least two joints, which build ensures, or the division below would be by 0. With
  // heights 2 and 4 and five joints, the middle one gets 3.
  for (std::size_t i = 0; i < n; ++i) {
    const float f = float(i) / float(n - 1);
    joints[i].pos.y = hStart + f * (hEnd - hStart);
    joints[i].prevPos = joints[i].pos;
  }
}

// Advances the bridge by dt. The order matters: build if needed, settle a new chain, pin the ends
// to the ground, simulate, check for blow-up, and only then publish, so that queries see finished
// positions.
void PBridge::update(float startGround, float endGround, float dt, const BridgePhysics& physics) {
  const float hStart = startLift + startGround, hEnd = endLift + endGround;
  if (joints.empty() && !build()) return;
  const std::size_t n = joints.size();
  if (needsReset) {
    needsReset = false;
    layStraight(hStart, hEnd);
    // Lets a new chain find its sag before it is first shown.
    step(physics.relaxTime, physics);
  }
  // Pinned ends: a jump of the ground shows in the end joint's velocity.
  const Vec2 ends[2] = {{0, hStart}, {span, hEnd}};
  Joint* pinned[2] = {&joints.front(), &joints.back()};
  for (int e = 0; e < 2; ++e) {
    // Ground that rises 0.2 in a dt of 0.1 gives the end a velocity of 2. The end is not moved by
    // it, but link damping passes it on to the neighbour. The small term covers a dt of 0.
    pinned[e]->vel = (ends[e] - pinned[e]->pos) * (1.0f / (dt + 0.0000001f));
    pinned[e]->pos = pinned[e]->prevPos = ends[e];
  }
  step(dt, physics);
  // Blow-up guard: a link of 100 or more lays the chain straight again.
  bool blown = false;
  // Compares squares: 10000 is 100 times 100.
  for (std::size_t i = 1; i < n && !blown; ++i) blown = (joints[i].pos - joints[i - 1].pos).lengthSq() >= 10000.0f;
  if (blown) {
    for (std::size_t i = 0; i < n; ++i) {
      Joint& j = joints[i];
      if (j.free) {
        j.pos = ends[0] + (ends[1] - ends[0]) * (float(i) / float(n - 1));
        j.prevPos = j.pos;
        j.vel = {0, 0};
      }
      // Cleared for the ends too, so the next link damping does not act along directions left from
      // the blown chain.
      j.linkDir = {0, 0};
    }
  }
  publish();
  posePlanks();
}

// Copies the simulated positions to queryPos and derives what the queries use for each link. Link
// data is kept at the joint that ends the link, so joint 0 has none.
void PBridge::publish() {
  minZ = FLT_MAX;
  maxZ = -FLT_MAX;
  for (Joint& j : joints) {
    j.queryPos = j.pos;
    minZ = std::min(minZ, j.pos.y);
    maxZ = std::max(maxZ, j.pos.y);
  }
  for (std::size_t i = 1; i < joints.size(); ++i) {
    Joint& j = joints[i];
    const Vec2 e = j.queryPos - joints[i - 1].queryPos;
    const float length = std::sqrt(e.lengthSq());
    // The link direction turned a quarter, giving a unit normal in the x, z plane. A level link at
    // height 2 has the plane (0, 0, 1, -2). A link of no length gets a zero normal, which
    // intersectRay skips.
    const float mx = length > 0 ? -e.y / length : 0.0f, mz = length > 0 ? e.x / length : 0.0f;
    j.segmentPlane[0] = mx;
    j.segmentPlane[1] = 0;
    j.segmentPlane[2] = mz;
    j.segmentPlane[3] = -(mx * j.queryPos.x + mz * j.queryPos.y);
    // A nearly vertical link has no usable slope, and 1 stands in to avoid dividing by almost 0.
    if (std::fabs(e.x) < 0.001f) {
      j.invDx = j.slope = 1.0f;
    } else {
      j.invDx = 1.0f / e.x;
      // The negated rise per unit, because heightAt measures back from the far joint. A link
      // rising 0.5 over 2 has slope -0.25, so halfway along the height is 0.25 below that joint.
      j.slope = -e.y / e.x;
    }
  }
}

void PBridge::posePlanks() {
  const int n = int(joints.size());
  // All joint transforms are made before any plank is posed, as a plank also needs the one of the
  // joint after it.
  std::vector<DualQuat>& transforms = m_poses;
  transforms.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Joint& j = joints[std::size_t(i)];
    float qy = 0, qw = 1;
    // Inner joints tilt along the line between their two neighbours. The ends stay level, which
    // the end collision in intersectRay counts on.
    if (i > 0 && i < n - 1) {
      const Vec2 d = joints[std::size_t(i + 1)].pos - joints[std::size_t(i - 1)].pos;
      const float half = 0.5f * std::atan2(d.y, d.x);
      // About (0, -1, 0).
      qy = -std::sin(half);
      qw = std::cos(half);
    }
    transforms[std::size_t(i)] = MakeDualQuat(0, qy, 0, qw, Vect3f(j.pos.x, 0, j.pos.y));
  }
  for (int i = 0; i < n; ++i) {
    Joint& j = joints[std::size_t(i)];
    if (j.plank) j.plank->world = worldMatrix;
    if (!j.plank || !j.pose) continue;
    for (int k = 0; k < 3; ++k) {
      // The three bones follow the previous joint, this one and the next, so neighbouring planks
      // bend together. At the ends one neighbour is missing and that bone keeps its pose.
      const int source = i - 1 + k;
      if (j.bones[k] < 0 || source < 0 || source >= n) continue;
      // The node as a pure translation back from its bind position, then the joint's
      // transform.
      const DualQuat& t = transforms[std::size_t(source)];
      // Undoing the bind position under the same rotation makes the bone's bind point land exactly
      // on the joint.
      const Vect3f rotated =
          DualQuatTransformPoint(DualQuat{t.rx, t.ry, t.rz, t.rw, 0, 0, 0, 0}, j.bindPositions[k] * -1.0f);
      j.pose->set(j.bones[k], MakeDualQuat(t.rx, t.ry, t.rz, t.rw, DualQuatTranslation(t) + rotated));
    }
    j.plank->boundsFrame = -1;
  }
}

// Splits t into pieces of at most dtMax: 0.25 with a dtMax of 0.1 runs as 0.1, 0.1 and about 0.05.
// A t of 0 still runs one sub-step, which sets the link directions.
void PBridge::step(float t, const BridgePhysics& physics) {
  // A step length that is not positive would never end the split.
  if (physics.dtMax > 0.0f) {
    while (t > physics.dtMax) {
      subStep(physics.dtMax, physics);
      t -= physics.dtMax;
    }
    t = std::min(t, physics.dtMax);
  }
  subStep(t, physics);
}

// Moves the free joints by their velocities, pulls the links towards their rest length, and then
// takes the velocities back from the distance really moved. Pinned joints are read but not moved.
void PBridge::subStep(float t, const BridgePhysics& physics) {
  const std::size_t n = joints.size();
  // Link damping.
  for (std::size_t i = 1; i < n; ++i) {
    Joint& a = joints[i - 1];
    Joint& b = joints[i];
    // Positive when the joints move apart along the link. The direction is the one left by the
    // previous sub-step, as this one has not worked out its own yet.
    const float r = a.linkDir.dot(b.vel - a.vel) * physics.linkDamping * t;
    if (a.free) a.vel += a.linkDir * r;
    if (b.free) b.vel -= a.linkDir * r;
  }
  // Divides by the number of loads, so the bridge carries one mass shared among them. With span
  // 10, mass 50 and two loads, a joint with load 1 gets 1 + 50 / 20 = 3.5 times gravity.
  const float k = loadCount == 0.0f ? 0.0f : 1.0f / (span * loadCount);
  for (Joint& j : joints) {
    if (!j.free) continue;
    j.prevPos = j.pos;
    j.vel.y += (j.load * physics.mass * k + 1.0f) * physics.gravity * t;
    // Limited at 0 so that strong damping or a long step stops the joint instead of reversing it.
    const float f = std::max(0.0f, 1.0f - (physics.damping + physics.damping2 * j.vel.lengthSq()) * t);
    j.vel *= f;
    j.pos += j.vel * t;
    // Loads are used up by the first sub-step. Those added since the last update do not act in the
    // later pieces of a split step.
    j.load = 0;
  }
  loadCount = 0;
  for (int pass = 0; pass < physics.iterations; ++pass) {
    // Works in place, so each link already sees the correction of the one before it. More passes
    // spread a pull further along the chain.
    for (std::size_t i = 1; i < n; ++i) {
      Joint& a = joints[i - 1];
      Joint& b = joints[i];
      const Vec2 d = b.pos - a.pos;
      const float length = std::sqrt(d.lengthSq());
      // The small term avoids dividing by 0 when two joints coincide.
      a.linkDir = d * (1.0f / (length + 0.001f));
      // Positive for a stretched link, which draws its ends together. With length 1.2, rest length
      // 1, stiffness 5 and t = 0.1, each free end moves about 0.1. A short link pushes them apart.
      const float c = physics.stiffness * (length - linkLength) * t;
      if (a.free) a.pos += a.linkDir * c;
      if (b.free) b.pos -= a.linkDir * c;
    }
  }
  for (Joint& j : joints) {
    // Replaces the integrated velocity, so the link corrections also count as motion in the next
    // sub-step.
    if (j.free) j.vel = (j.pos - j.prevPos) * (1.0f / (t + 0.0000001f));
  }
}

namespace {

// The first joint at or past x (from the second), else the last.
std::size_t JointAtOrPast(const std::vector<PBridge::Joint>& joints, float x) {
  // Starting at 1 means the result always has a joint before it, which addLoad uses. The list must
  // not be empty.
  for (std::size_t i = 1; i < joints.size(); ++i) {
    if (joints[i].queryPos.x >= x) return i;
  }
  return joints.size() - 1;
}

}  // namespace

// Records a load at a world position for the next sub-step. Points beside the deck or beyond its
// ends are ignored.
void PBridge::addLoad(const Vect3f& point) {
  if (joints.size() < 2) return;
  const Vect3f p = localFromWorld.transformPoint(point);
  if (!(std::fabs(p.y) < halfWidth) || p.x < 0.0f || p.x > span) return;
  const std::size_t i = JointAtOrPast(joints, p.x);
  // The share of the nearer end of the link, by distance. Between joints at 4 and 6, a point at
  // 4.5 gives u = 0.75, so the joint at 4 takes 0.75 and the one at 6 takes 0.25.
  const float u = (joints[i].queryPos.x - p.x) * joints[i].invDx;
  joints[i].load += 1.0f - u;
  joints[i - 1].load += u;
  loadCount += 1.0f;
}

// Takes local coordinates, x along the bridge and y across. The result is also a world height,
// since local z is not changed by the placement.
float PBridge::heightAt(float x, float y) const {
  if (joints.size() < 2) return kNoDeck;
  if (!(std::fabs(y) < halfWidth) || x < 0.0f || x > span) return kNoDeck;
  const Joint& j = joints[JointAtOrPast(joints, x)];
  return j.queryPos.y + (j.queryPos.x - x) * j.slope;
}

// Tests the deck first and the end parts after it. t is a fraction of the direction's length, so a
// deck hit lies between 0 and 1. It is written by the deck tests only on a hit.
bool PBridge::intersectRay(const Ray& ray, float& t) {
  if (joints.size() < 2) return false;
  Vect3f origin = ray.origin;
  // The published heights do not include the level offset, so it is applied to the ray's origin
  // instead.
  if (owner) origin.z += owner->levelOffsetAt(origin.x, origin.y);
  origin = localFromWorld.transformPoint(origin);
  // Only the rotation applies to a direction, so it is turned by hand without the translation. s
  // holds the negative sine.
  const float c = localFromWorld.m[0][0], s = localFromWorld.m[0][1];
  const Vect3f& wd = ray.direction;
  bool planes = true;
  // A vertical ray has one x and y, so a height lookup replaces the search over links. With the
  // origin at 5, the deck at 3 and an inverse of -0.1, the hit is at 0.2.
  if (wd.x == 0.0f && wd.y == 0.0f) {
    planes = false;
    const float h = heightAt(origin.x, origin.y);
    if (h != kNoDeck) {
      const float hit = (h - origin.z) * ray.inverse.z;
      if (hit >= 0.0f && hit < 1.0f) {
        t = hit;
        return true;
      }
    }
  }
  const Vect3f direction(wd.x * c - wd.y * s, wd.x * s + wd.y * c, wd.z);
  if (planes) {
    Ray local;
    Ray::prepare(origin, local, direction);
    // The box spans the published height range, so most of the work is skipped for a ray that
    // misses the whole bridge.
    const Aabb box{{0, -halfWidth, minZ}, {span, halfWidth, maxZ}};
    float boxT = 0;
    if (RayIntersectsBox(local, box, boxT) && boxT <= 1.0f) {
      // The nearest segment the ray meets.
      bool hit = false;
      // Above any accepted value, so the first valid hit replaces it.
      float best = 2.0f;
      for (std::size_t i = 1; i < joints.size(); ++i) {
        const float* m = joints[i].segmentPlane;
        const float denominator = m[0] * direction.x + m[2] * direction.z;
        // The ray runs almost along the link, where the division would blow up.
        if (std::fabs(denominator) < 0.001f) continue;
        const float u = -(m[0] * origin.x + m[2] * origin.z + m[3]) / denominator;
        if (u < 0.0f || u > 1.0f || u >= best) continue;
        const Vect3f p = origin + direction * u;
        // Joints can swing past each other, so the two x values are put in order before the test.
        const float x0 = joints[i - 1].queryPos.x, x1 = joints[i].queryPos.x;
        if (std::fabs(p.y) < halfWidth && p.x >= std::min(x0, x1) && p.x <= std::max(x0, x1)) {
          best = u;
          hit = true;
        }
      }
      if (hit) {
        t = best;
        return true;
      }
    }
  }
  // The end parts' own collision, placed at the end joints.
  const int ends[2] = {startPart, endPart};
  const Joint* at[2] = {&joints.front(), &joints.back()};
  for (int e = 0; e < 2; ++e) {
    const Mesh* mesh = model && ends[e] >= 0 ? model->parts[std::size_t(ends[e])].mesh : nullptr;
    if (!mesh || mesh->collisionTree().empty()) continue;
    Ray local;
    // The collision tree is in the part's own space. Moving the origin by the joint's position is
    // enough, because the end parts are not tilted.
    Ray::prepare(origin - Vect3f(at[e]->queryPos.x, 0, at[e]->queryPos.y), local, direction);
    if (CollisionTree::intersectRay(mesh->collisionTree().data(), mesh->collisionTree().size(), local, t)) return true;
  }
  return false;
}

void PBridge::submit() {
  for (Joint& j : joints) {
    if (j.plank && j.mesh && j.mesh->ready()) SubMesh::submit(*j.mesh, *j.plank);
  }
}
