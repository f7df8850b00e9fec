/*
 * Runs particle and cloth effects on model instances, from their shared records to the per-frame
 * step and draw. A record comes from the dispatcher's cache, which tells the caller when it is new
 * and still has to be filled; starting an effect then builds its running emitters and cloths from
 * it. Drawing feeds back into updating: draw decides whether the effect is visible, and an unseen
 * effect stops advancing once its start window has passed. A running effect points at its record
 * without owning it, so records must outlive the effects that use them.
 */
#include "effects/dispatch/effect.h"

#include <algorithm>

#include "app/state/app_state.h"
#include "effects/draw/emitter_drawing.h"
#include "models/attach/attachment.h"
#include "models/ground/ground_height.h"
#include "models/instance/model_instance.h"
#include "models/params/model_prm.h"
#include "refl/BinArchive.h"
#include "render/device/render_device.h"
#include "render/geometry/frustum.h"

namespace {

// Narrowed the same way as the deadline set in Effect::start, so the two compare directly.
int32_t ClockMs() { return static_cast<int32_t>(GameClock()); }

}  // namespace

EffectDebugFlags& effectDebugFlags() {
  static EffectDebugFlags flags;
  return flags;
}

// ---- EffectData ---------------------------------------------------------------------------

EffectData::EffectData() : emitters(1) {}

void EffectData::serialize(refl::Archive& ar) {
  ar(autoStart, "autoStart", "Auto start");
  ar(layering, "layering", "Layering");
  ar(Independed, "Independed", "Independed");
  ar(name, "name", "Name");
  ar(relaxTime, "relaxTime", "Relax time");
  // Written for the editor's display only; a stored value means nothing.
  float time = duration();
  ar(time, "time", "!Time");
  ar(emitters, "emitters", "Emitters");
  ar(clothes, "clothes", "Clothes");
  if (ar.isInput()) {
    // start uses this count only to reserve space; it tests the enabled flag of each emitter
    // itself.
    activeEmitterCount = static_cast<int32_t>(
        std::count_if(emitters.begin(), emitters.end(), [](const EmitterData& e) { return e.enabled; }));
  }
}

bool EffectData::readBinary(const void* bytes, size_t size) {
  refl::BinIArchive ar;
  if (ar.open(bytes, size)) {
    // The nesting flag is checked only after serialize returns, when the record may already be
    // partly filled, so a failure resets all of it.
    EmitterReadNesting nesting;
    ar.setContext(&nesting);
    serialize(ar);
    if (!nesting.tooDeep) return true;
  }
  *this = EffectData();
  return false;
}

std::string EffectData::writeBinary() {
  refl::BinOArchive ar;
  serialize(ar);
  return ar.bytes();
}

float EffectData::duration() const {
  float longest = 0;
  for (const EmitterData& e : emitters)
    if (e.enabled) longest = std::max(longest, e.duration());
  return longest;
}

model_instance_c* RootInstance(model_instance_c* instance) {
  const auto holder = AttachmentHooks().holder;
  // A chain of attached models is short; the bound guards against a cycle.
  for (int i = 0; instance && holder && i < 64; ++i) {
    attachment_c* held = holder(*instance);
    model_instance_c* up = held ? held->owner() : nullptr;
    if (!up) break;
    instance = up;
  }
  return instance;
}

// ---- Effect -------------------------------------------------------------------------------

void Effect::start(const EffectData* record, model_instance_c* ownerInstance) {
  // The root is looked up only here; attaching the owner elsewhere later does not change it until
  // the next start with an owner.
  if (ownerInstance) {
    owner = ownerInstance;
    root = RootInstance(ownerInstance);
  }
  time = 0;
  data = record;
  stopped = false;
  relaxed = false;
  // Started at clock 10000, an unseen effect still advances at 12999 and stops at 13000.
  deadline = static_cast<int32_t>(GameClock() + kStartWindowMs);
  model_instance_c* o = owner.get();
  emitters.clear();
  // Clamped because a negative count cast to size_t would ask for an enormous reservation.
  emitters.reserve(static_cast<size_t>(std::max(record->activeEmitterCount, 0)));
  for (const EmitterData& e : record->emitters)
    if (e.enabled) emitters.emplace_back(&e, o, 0.0f);
  cloths.clear();
  // A cloth lives on its owner's bones: there is none without an owner.
  if (!o) return;
  cloths.reserve(record->clothes.size());
  for (const ClothData& c : record->clothes) {
    Cloth& cloth = cloths.emplace_back(c, *o);
    cloth.root = root.get() ? root.get() : o;
  }
}

void Effect::dropClothsOfDeadOwner() {
  if (!cloths.empty() && (!owner.get() || !root.get())) cloths.clear();
}

void Effect::update(float dt) {
  // The skip also freezes time, so an effect that comes back into view resumes where it paused.
  if (!visible && (deadline == -1 || ClockMs() >= deadline)) return;
  time += dt;
  for (Emitter& e : emitters) e.update(dt, false);
  dropClothsOfDeadOwner();
  for (Cloth& c : cloths) c.update(dt);
}

void Effect::stop() {
  if (stopped || (data && data->Independed)) return;
  stopped = true;
  for (Emitter& e : emitters) e.stop();
  cloths.clear();
}

// With no cloths and no emitters this is true at once, so an effect started from an empty record
// is dropped at the dispatcher's next update. A cloth keeps the effect unfinished until stop or
// the loss of its owner removes it.
bool Effect::isFinished() const {
  if (!cloths.empty()) return false;
  return std::all_of(emitters.begin(), emitters.end(), [](const Emitter& e) { return e.isFinished(); });
}

void Effect::setPose(const EmitterPlacement& placement) {
  const Mat4f& m = placement.attach;
  position = Vect3f(m.m[3][0], m.m[3][1], m.m[3][2]);
  for (Emitter& e : emitters) e.setPlacement(placement);
  dropClothsOfDeadOwner();
  for (Cloth& c : cloths) c.pose = m;
  // The pose has already reached the emitters and cloths, so the pre-roll steps run at the new
  // place. start clears the flag, so a restarted effect relaxes again.
  if (relaxed) return;
  relaxed = true;
  if (!data || data->relaxTime == 0) return;
  const float step = modelPrm().relaxDeltaTime;
  // A relaxTime of 1 with a step of 0.3 gives 3.33, so three updates run and the remainder is
  // dropped.
  const float steps = data->relaxTime / step;
  // Truncated toward zero; a step of 0 or a huge quotient runs nothing rather than
  // looping without end.
  if (!(steps >= 1.0f) || steps > 1.0e6f) return;
  const int32_t n = static_cast<int32_t>(steps);
  for (int32_t i = 0; i < n; ++i) {
    update(step);
    ++relaxSteps_;
  }
}

void Effect::draw() {
  // Without autoStart the effect starts out as drawn; with it, visibility has to come from the
  // emitters, the frustum test or a cloth whose owner is in view.
  bool drawn = !(data && data->autoStart);
  for (Emitter& e : emitters) DrawEmitter(e, drawn);
  visible = drawn;
  if (!visible && g_renderDevice.frustum && !g_renderDevice.frustum->testPoints(&position, 1)) visible = true;
  dropClothsOfDeadOwner();
  for (Cloth& c : cloths) {
    if (c.owner && (c.owner->flags & model_instance_c::kInView)) visible = true;
    c.draw();
  }
}

// ---- EffectDispatcher ---------------------------------------------------------------------

EffectDispatcher::~EffectDispatcher() { clear(); }

bool EffectDispatcher::getData(refl::SharedPtr<EffectData>& out, int32_t ownerKey, int32_t id) {
  // Each call with key 0 adds another record, held until clear.
  if (ownerKey == 0) {
    out = new EffectData();
    anonymous.push_back(out);
    return true;
  }
  auto less = [](const CacheEntry& e, std::pair<int32_t, int32_t> key) {
    return e.ownerKey != key.first ? e.ownerKey < key.first : e.id < key.second;
  };
  // The cache stays sorted by owner key, then id, which this search relies on. With entries (1,5)
  // and (2,0), a lookup of (1,7) lands on (2,0), fails the match and inserts there, keeping the
  // order.
  auto at = std::lower_bound(cache.begin(), cache.end(), std::make_pair(ownerKey, id), less);
  if (at != cache.end() && at->ownerKey == ownerKey && at->id == id) {
    out = at->record;
    return false;
  }
  out = new EffectData();
  cache.insert(at, CacheEntry{ownerKey, id, out});
  return true;
}

Effect* EffectDispatcher::start(Effect* existing, const EffectData& record, model_instance_c* ownerInstance) {
  // This comes before the look at the existing effect, so null can be returned while that effect
  // is still running, untouched.
  if (particleBytesInUse > modelPrm().particlesAllocMax && record.clothes.empty()) return nullptr;
  if (!existing) {
    Effect* e = new Effect();
    effects.emplace_back(e);
    e->start(&record, ownerInstance);
    return e;
  }
  const bool listed = std::any_of(effects.begin(), effects.end(),
                                  [existing](const SharedRef<Effect>& e) { return e.get() == existing; });
  // A running effect is returned as it is, even when a different record is passed; only a finished
  // one restarts.
  if (listed) {
    if (existing->isFinished()) existing->start(&record, ownerInstance);
    return existing;
  }
  effects.emplace_back(existing);
  existing->start(&record, ownerInstance);
  return existing;
}

void EffectDispatcher::update(float dt) {
  if (!enabled) return;
  for (size_t i = 0; i < effects.size();) {
    // Held across the step: a handle may be the only other reference.
    SharedRef<Effect> e = effects[i];
    if (!e->isFinished()) e->update(dt);
    // Erasing moves the next effect into slot i, so the index advances only when nothing was
    // removed.
    if (e->isFinished()) effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(i));
    else ++i;
  }
}

void EffectDispatcher::draw() {
  if (!enabled) return;
  for (size_t i = 0; i < effects.size(); ++i) effects[i]->draw();
}

void EffectDispatcher::clearEffects() { effects.clear(); }

void EffectDispatcher::clear() {
  // Effects go first because they point into the records released next.
  effects.clear();
  cache.clear();
  anonymous.clear();
}

float EffectDispatcher::heightAt(const Vect3f& point) { return GroundHeightAt(point.x, point.y, point.z); }

EffectDispatcher& Effects() {
  static EffectDispatcher dispatcher;
  return dispatcher;
}
