/*
 * Effect instances are recycled through three linked lists: active, precreated and reusable. spawn
 * takes an idle instance of the wanted model or creates one, and release stops it and files it for
 * the next use. An instance is in at most one list, named by its poolIndex, so it must be unlinked
 * before it is appended elsewhere. Footsteps build on spawn, adding the choice of effect, the
 * culling and the placement. A separate table remembers one value per variant id.
 */
#include "models/fx/fxmgr.h"

#include <algorithm>
#include <cmath>

#include "models/anim/frame_actions.h"
#include "models/attach/attachment.h"
#include "models/instance/model_instance.h"
#include "render/device/render_device.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"

namespace {

// Effects reach the manager through this pointer, also from their destructors.
fxmgr_c* g_fxmgr = nullptr;

Vect3f Row(const Mat4f& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }
void SetRow(Mat4f& m, int r, const Vect3f& v) { m.m[r][0] = v.x, m.m[r][1] = v.y, m.m[r][2] = v.z; }

// The step's frame in the world: its scale, then its local matrix, then the placement
// (row vectors, a point goes through the scale first).
Mat4f StepFrame(const Mat4f& placement, const aact_step_c& step) {
  Mat4f scale;
  scale.setUniform(1);
  scale.m[0][0] = scale.m[1][1] = scale.m[2][2] = step.s;
  return ThenMatrix(ThenMatrix(scale, step.m), placement);
}

}  // namespace

fxmgr_c::fxmgr_c() {
  variants_.reserve(16);
  g_fxmgr = this;
}

fxmgr_c::~fxmgr_c() {
  // The lists are emptied while instance() still answers. Each effect unlinks itself through it
  // when destroyed, and destroyList relies on that to advance the head.
  destroyList(active);
  destroyPooled();
  if (g_fxmgr == this) g_fxmgr = nullptr;
}

fxmgr_c* fxmgr_c::instance() { return g_fxmgr; }

// ---- lists ----------------------------------------------------------------------------------

void fxmgr_c::append(list_e which, fx_model_instance_c* instance) {
  // The instance must be in no list, since its links are overwritten. In an empty list the tail is
  // null and the instance becomes the head as well.
  list_s& l = lists_[which];
  instance->poolPrev = l.tail;
  instance->poolNext = nullptr;
  (l.tail ? l.tail->poolNext : l.head) = instance;
  l.tail = instance;
  ++l.count;
  instance->poolIndex = which;
}

void fxmgr_c::unlink(fx_model_instance_c* instance) {
  // An instance outside the lists is left alone, so release can call this without checking first.
  if (instance->poolIndex < 0 || instance->poolIndex >= list_count) return;
  list_s& l = lists_[instance->poolIndex];
  (instance->poolPrev ? instance->poolPrev->poolNext : l.head) = instance->poolNext;
  (instance->poolNext ? instance->poolNext->poolPrev : l.tail) = instance->poolPrev;
  instance->poolPrev = instance->poolNext = nullptr;
  // The effect's destructor tests for this 3 to skip unlinking.
  instance->poolIndex = 3;
  --l.count;
}

fx_model_instance_c* fxmgr_c::take(list_e which, uint32_t uid) {
  // Appending goes to the tail, so the match found first is the one that has waited longest. It is
  // returned belonging to no list.
  for (fx_model_instance_c* e = lists_[which].head; e; e = e->poolNext) {
    if (e->model && e->model->uid == uid) {
      unlink(e);
      return e;
    }
  }
  return nullptr;
}

void fxmgr_c::destroyList(list_e which) {
  while (fx_model_instance_c* e = lists_[which].head) delete e;  // its destructor unlinks it
}

void fxmgr_c::destroyPooled() {
  destroyList(precreated);
  destroyList(reusable);
}

// ---- spawning and releasing -----------------------------------------------------------------

fx_model_instance_c* fxmgr_c::spawn(uint32_t uid, model_instance_c* parent, bool flag) {
  // A precreated instance is used only when no reusable one has the model.
  fx_model_instance_c* e = take(reusable, uid);
  if (!e) e = take(precreated, uid);
  if (e) e->parent = parent;
  else e = fx_model_instance_c::create(parent, uid);
  if (!e) return nullptr;
  append(active, e);
  // These play animation 1 or 1001. Either call does nothing if the model lacks that animation.
  if (flag) e->play_animation(1, 0);
  else e->start_effect_animation(1);
  // The parent has to be set by now, because the effect enters the parent's location; without a
  // parent it enters none.
  e->enterLocation();
  // The flag counts a parent once however many effects it spawns: three effects of one parent add
  // 1, which releaseAll takes off again.
  if (parent && !(parent->flags & model_instance_c::kSpawnedEffects)) {
    parent->flags |= model_instance_c::kSpawnedEffects;
    ++parentCount_;
  }
  return e;
}

void fxmgr_c::release(fx_model_instance_c* instance) {
  if (!instance) return;
  unlink(instance);
  // This destroys a running animation. After a natural end the effect has already let go of its
  // run, so nothing happens here.
  instance->play_animation(0, 0);
  // Leaving comes before the location is cleared, because leaveLocation needs the old location to
  // unlink the effect from it.
  instance->leaveLocation();
  instance->parent = nullptr;
  instance->set_location(nullptr);
  // During shutdown nothing is kept for reuse, so the caller's pointer is dead after this call.
  if (LocationsShuttingDown()) {
    delete instance;
    return;
  }
  if (instance->flags & fx_model_instance_c::kPrecreated) {
    append(precreated, instance);
    return;
  }
  // At the cap the longest waiting instance makes room. The one being released is not in the list
  // yet, so it cannot be the one deleted.
  if (lists_[reusable].count >= kReusableCap) delete lists_[reusable].head;
  append(reusable, instance);
}

void fxmgr_c::releaseAll(model_instance_c* parent) {
  if (!parent || !(parent->flags & model_instance_c::kSpawnedEffects)) return;
  // A release moves only the released instance and may destroy only a reusable one, so
  // the next active one stays valid.
  for (fx_model_instance_c* e = lists_[active].head; e;) {
    fx_model_instance_c* following = e->poolNext;
    if (e->parent == parent) release(e);
    e = following;
  }
  // With the flag cleared, a later spawn counts this parent again.
  parent->flags &= ~model_instance_c::kSpawnedEffects;
  // Reusable effects go with the last counted parent: from 2 to 1 they stay, from 1 to 0 they are
  // destroyed. Precreated ones remain.
  if (--parentCount_ <= 0) {
    parentCount_ = 0;
    destroyList(reusable);
  }
}

// Makes one idle instance per distinct footstep model, however many step types and surfaces share
// it.
void fxmgr_c::precreate() {
  const ModelPrm& prm = modelPrm();
  std::vector<uint32_t> uids;
  auto add = [&uids](uint32_t uid) {
    if (std::find(uids.begin(), uids.end(), uid) == uids.end()) uids.push_back(uid);
  };
  add(prm.noStep.model);
  for (const auto& [type, row] : prm.stepTypePrms) {
    add(row.defaultStep.model);
    for (const auto& [surface, step] : row.steps) add(step.model);
  }
  for (uint32_t uid : uids) {
    if (uid == 0) continue;
    fx_model_instance_c* e = fx_model_instance_c::create(nullptr, uid);
    // The flag sends the instance back to the precreated list on release, where the reusable cap
    // does not apply.
    e->flags |= fx_model_instance_c::kPrecreated;
    append(precreated, e);
  }
}

// ---- footsteps ------------------------------------------------------------------------------

const ModelPrm::StepPrm& fxmgr_c::findFootstep(int32_t stepType, int32_t surface) const {
  return modelPrm().findStep(stepType, surface);
}

void fxmgr_c::footstep(const aact_step_c& step, model_instance_c& instance) {
  // A negative t leaves the choice to the model's own step type, or 0 without a model.
  const int32_t kind = step.t >= 0 ? step.t : (instance.model ? instance.model->params.stepsType : 0);
  const ModelPrm::StepPrm& entry = findFootstep(kind, static_cast<int32_t>(instance.logic_params().get(10)));
  if (entry.model == 0) return;

  Mat4f p = instance.placementMatrix();
  Mat4f w = StepFrame(p, step);
  // The position comes from the full placement, before its scale is removed. With a placement
  // scale of 2 and a step offset of 1, the foot is 2 away from the origin, while the orthonormal
  // frame would put it at 1.
  Vect3f position = Row(w, 3);
  // The placement's rotation made orthonormal, so that the effect takes no scale or shear.
  Matrix3 rotation;
  rotation.copy(p);
  rotation.orthonormalize();
  for (int r = 0; r < 3; ++r) SetRow(p, r, rotation.row(r));
  w = StepFrame(p, step);

  // Steps out of view or too far away end before an effect is taken from the pool.
  if (g_renderView.frustum.testSphere(BoundingSphere{position, 1.0f})) return;
  const Vect3f eye = GetCameraPosition();
  const Vect3f d = position - eye;
  if (d.dot(d) > kFootstepDistanceSq) return;

  fx_model_instance_c* e = spawn(entry.model, &instance, false);
  if (!e) return;
  uint32_t& random = ModelsRandomState();
  const int32_t r1 = ModelsRandomDraw(random);
  const int32_t r2 = ModelsRandomDraw(random);
  // A draw of 0 gives v0 and a draw of 32767 gives v1.
  e->volume = step.v0 + (step.v1 - step.v0) * static_cast<float>(r1) / 32767.0f;
  // The shift lies between -p and p semitones, and twelve make an octave: with p at 12, a draw of
  // 32767 gives a pitch of about 2 and a draw of 0 about 0.5.
  const float semitones = -step.p + 2.0f * step.p * static_cast<float>(r2) / 32767.0f;
  e->pitch = std::pow(2.0f, semitones * 0.083333333f);
  if (entry.water) {
    if (location_c* here = instance.location()) {
      const float level = here->waterLevelAt(position.x, position.y);
      // Water only lifts the effect to its surface; a foot above the level keeps its height.
      if (level > position.z) position.z = level;
    }
  }
  SetRow(w, 3, position);
  // Until this call marks the placement as given, the effect draws nothing.
  e->set_placement_matrix(w);
}

void model_instance_c::play_footstep(const aact_step_c& step) {
  if (fxmgr_c* pool = fxmgr_c::instance()) pool->footstep(step, *this);
}

// ---- variant memory -------------------------------------------------------------------------

int32_t fxmgr_c::variant_key(int32_t id) {
  // The key is the index in the table. A new id starts with value -1, so its first exchange
  // reports -1.
  for (size_t i = 0; i < variants_.size(); ++i)
    if (variants_[i].id == id) return static_cast<int32_t>(i);
  variants_.push_back({id, -1});
  return static_cast<int32_t>(variants_.size() - 1);
}

int32_t fxmgr_c::exchange_variant(int32_t index, int32_t value) {
  // An unknown key also yields -1 and stores nothing. For a new key 0, storing 4 returns -1, and
  // storing 2 next returns 4.
  if (index < 0 || static_cast<size_t>(index) >= variants_.size()) return -1;
  const int32_t previous = variants_[static_cast<size_t>(index)].value;
  variants_[static_cast<size_t>(index)].value = value;
  return previous;
}
