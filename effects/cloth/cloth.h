// The cloth solver: one ClothData running on one model instance. The grid bones of the
// cape part's skeleton become particles joined by stretch, shear and bend constraints;
// bones named by the binds are held by body bones; the free particles move under the
// body's inertia, the force, the wind and damping, stay above the ground and outside the
// body capsules, and every particle's transform is written back into the cape part's
// pose, so the cape mesh follows. Everything is in the model's own space; the effect's
// pose matrix measures the body's motion and reaches the ground in world space.
// Main thread only: the current parameter set and the capsule list are shared by every
// cloth and rebuilt by each solver call.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/matrix.h"
#include "core/math/quat.h"
#include "core/math/vec.h"
#include "effects/data/cloth_data.h"
#include "render/geometry/dual_quat.h"

class model_instance_c;
namespace models {
class AnimBlock;
class AnimComposer;
}  // namespace models

struct ClothParticle {
  int32_t bone = 0;  // in the cape skeleton
  int32_t column = 0, row = 0;  // (-100, -100) for held bones outside the grid
  Vect3f position, previous, velocity;
  Vect3f normal{0, 1, 0};
  Quat rotation;
  // Grid neighbours, the particle itself where there is none; for hair columnPrev and
  // columnNext are null and rowPrev/rowNext run along the strand.
  ClothParticle* columnPrev = nullptr;
  ClothParticle* columnNext = nullptr;
  ClothParticle* rowPrev = nullptr;
  ClothParticle* rowNext = nullptr;
  const ClothData::Bind* bind = nullptr;  // null: free
  float straighten = 0;

  bool held() const { return bind != nullptr; }
  // Moves a free particle by the body's inertia, the wind, the force, damping and its
  // velocity over h seconds; previous takes the position first.
  void integrate(float h, const Vect3f& wind, const Vect3f& pivot, const Vect3f& linearVelocity,
                 const Vect3f& angularVelocity);
  // The particle's normal and rotation from its neighbours; false when no frame was
  // computed (held, or the column span is degenerate).
  bool updateFrame();
  // Keeps a free particle above the ground (pose: model to world) and outside the placed
  // capsules.
  void collide(const Mat4f& pose, float radius);
};

struct ClothLink {
  enum Kind : int32_t { kStretch = 0, kShear = 1 };
  ClothParticle* a = nullptr;
  ClothParticle* b = nullptr;
  float restLength = 0;
  Vect3f direction;  // from a to b, left by the last solve
  Kind kind = kStretch;

  void solve(float h);
  void damp(float h);
};

struct ClothBend {
  ClothLink* first = nullptr;
  ClothLink* second = nullptr;  // starts at first's b
  Vect3f direction;             // the middle's normal at the last solve

  void solve(float h);
  void damp(float h);
};

// A body capsule placed for one solver call.
struct ClothCapsule {
  Vect3f base;
  Vect3f axis;  // unit
  float radius = 0;
  float radiusSquared = 0;
  float length = 0;

  // On the bone's current model transform; the radius grows by the cloth's.
  void place(const Capsule& capsule, const DualQuat& boneTransform, float clothRadius);
  // The push that moves p out of the capsule; false when p is outside (or exactly on the
  // axis segment, which has no way out).
  bool push(const Vect3f& p, Vect3f& out) const;
};

class Cloth {
 public:
  // Nothing is looked up until the first update. The data outlives the cloth.
  Cloth(const ClothData& data, model_instance_c& owner);
  Cloth(Cloth&&) noexcept = default;
  Cloth& operator=(Cloth&&) noexcept = default;
  Cloth(const Cloth&) = delete;
  Cloth& operator=(const Cloth&) = delete;

  // Hides the cape part while cloth is switched off, else measures the body's motion
  // and steps the solver (the first updates set it up).
  void update(float dt);
  // The velocities of the pose and of the pivot bone since the last measurement.
  void measureMotion(float dt);
  // Advances the solver by dt in slices of at most the data's step.
  void step(float dt);
  // Finds the parts and builds particles, links and bends; false while a part or the
  // model's resources are missing.
  bool setup();
  // The cloth draws nothing itself: it is seen through the cape part.
  void draw() {}

  // The slow/fast blend weight from the measured speeds, 0..1.
  float speedFactor() const;
  // The constraint passes at that weight: trunc(steps x w) + 2.
  static int32_t iterationCount(int32_t steps, float w);
  // The longest slice: the data's dt, or 0.01 where that is not a usable length.
  float stepLength() const;

  // The stored link between the particles at the two grid positions; null when none.
  // Positions are wide, so that the neighbours of a grid position read from a bone name
  // near the 32-bit limit do not overflow.
  ClothLink* findLink(int64_t column0, int64_t row0, int64_t column1, int64_t row1);
  // The particle at a grid position; null when none.
  ClothParticle* findParticle(int64_t column, int64_t row);

  // The parameter set the last solver call used.
  static const ClothData::Prm& currentPrm();

  const ClothData* data;
  model_instance_c* owner;
  // The top instance of the owner's chain of attached models: its aux_flag and model
  // parameters (capsules) apply. The owner unless the effect sets it.
  model_instance_c* root;
  int32_t capePart = 0;  // 1-based; 0 until found
  int32_t bodyPart = 0;
  Mat4f pose;  // model to world
  Vect3f previousPosition;
  Quat previousRotation;
  Vect3f linearVelocity;   // of the pose, in the model's frame
  Vect3f angularVelocity;  // of the pose, in the model's frame
  Vect3f pivotPosition;
  Quat previousPivotRotation;
  Vect3f pivotAngularVelocity;
  std::vector<ClothParticle> particles;
  std::vector<ClothLink> links;
  std::vector<ClothBend> bends;

 private:
  void stepOnce(float h);
  models::AnimComposer* partComposer(int32_t part) const;
  // Whether the owner's part states match its model's parts (their flags may be set).
  bool partsMatch() const;
};
