/*
 * Runs the current location's model instances once per frame: first the linked list in order, then
 * a rotating slice of the idle array. Both admit an instance only while nothing is loading and its
 * location is the current one, but let it leave at any time, even from inside a callback. The list
 * walk copes with that through cursor_, the slice through null slots that are compacted
 * afterwards.
 */
#include "models/update/mi_updater.h"

#include <algorithm>
#include <cmath>

#include "models/instance/model_instance.h"
#include "render/device/render_device.h"

namespace {
mi_updater_c* g_updater = nullptr;
}

mi_updater_c::mi_updater_c() {
  idle_.reserve(2);
  g_updater = this;
}

mi_updater_c::~mi_updater_c() {
  if (g_updater == this) g_updater = nullptr;
}

mi_updater_c* mi_updater_c::instance() { return g_updater; }

void mi_updater_c::add(model_instance_c* instance) {
  if (loading_ > 0 || instance->in_active_list()) return;
  if (instance->location() != current_) return;
  instance->prev = tail_;
  instance->next = nullptr;
  if (tail_) tail_->next = instance;
  else head_ = instance;
  tail_ = instance;
}

void mi_updater_c::remove(model_instance_c* instance) {
  if (!instance->in_active_list()) return;
  // The walk in update has already chosen its next step; without this it would go on to an
  // unlinked instance.
  if (cursor_ == instance) cursor_ = instance->next;
  if (instance->prev) instance->prev->next = instance->next;
  else head_ = instance->next;
  if (instance->next) instance->next->prev = instance->prev;
  else tail_ = instance->prev;
  instance->prev = nullptr;
  instance->next = nullptr;
}

void mi_updater_c::idle_add(model_instance_c* instance) {
  if (loading_ > 0 || instance->location() != current_) return;
  if (std::find(idle_.begin(), idle_.end(), instance) != idle_.end()) return;
  idle_.push_back(instance);
}

void mi_updater_c::idle_remove(model_instance_c* instance) {
  auto it = std::find(idle_.begin(), idle_.end(), instance);
  if (it == idle_.end()) return;
  // A swap during the slice could move an unvisited entry into a slot already passed, so the slot
  // only goes null.
  if (idlePass_) {
    *it = nullptr;
    idleHoles_ = true;
    return;
  }
  *it = idle_.back();
  idle_.pop_back();
}

void mi_updater_c::compactIdle() {
  // From the back, the entry swapped in is either slot i itself or already known to be non-null.
  for (size_t i = idle_.size(); i-- > 0;) {
    if (idle_[i]) continue;
    idle_[i] = idle_.back();
    idle_.pop_back();
  }
  idleHoles_ = false;
}

int32_t mi_updater_c::idleSlice(float frameSeconds, int32_t n) {
  const float dtMs = frameSeconds * 1000.0f;
  // With 10 entries, 109.2 ms gives 4.0, and 1 ms gives 0.04, which is raised to 1. For n = 0 the
  // last min brings that 1 back to 0.
  const float q = dtMs * static_cast<float>(n) / 273.0f;
  int32_t k = static_cast<int32_t>(std::nearbyint(q));  // ties to even
  k = std::max(k, 1);
  return std::min(k, n);
}

void mi_updater_c::update(float frameSeconds) {
  // Active list.
  for (model_instance_c* inst = head_; inst; inst = cursor_) {
    // Taken before the update, which may unlink inst. An instance appended by the last entry's
    // update waits for the next frame.
    cursor_ = inst->next;
    if (inst->updated_by_carrier()) continue;
    if (inst->location() == current_) inst->update();
    else remove(inst);
  }
  cursor_ = nullptr;

  // Idle slice.
  const int32_t n = static_cast<int32_t>(idle_.size());
  const int32_t k = idleSlice(frameSeconds, n);
  int32_t start = sliceEnd;
  int32_t end;
  // With n = 10, start 8 and k 4, end wraps to 2. A start at or past n, after a finished round or
  // removals, begins again at 0.
  if (start >= 0 && start < n) {
    end = start + k;
    if (end > n) end -= n;
  } else {
    start = 0;
    end = k;
  }
  idlePass_ = true;
  auto visit = [this](int32_t i) {
    if (model_instance_c* inst = idle_[static_cast<size_t>(i)]) inst->idle_tick();
  };
  if (start < end) {
    for (int32_t i = start; i < end; ++i) visit(i);
  } else {
    // Also reached when start equals end: a full round from start, or nothing when n is 0.
    for (int32_t i = start; i < n; ++i) visit(i);
    for (int32_t i = 0; i < end; ++i) visit(i);
  }
  idlePass_ = false;
  if (idleHoles_) compactIdle();
  sliceStart = start;
  sliceEnd = end;
}

namespace {
model_instance_c* asInstance(LocationObject& object) { return dynamic_cast<model_instance_c*>(&object); }
}  // namespace

void mi_updater_c::addActive(LocationObject& object) {
  if (model_instance_c* inst = asInstance(object)) add(inst);
}
void mi_updater_c::removeActive(LocationObject& object) {
  if (model_instance_c* inst = asInstance(object)) remove(inst);
}
void mi_updater_c::addIdle(LocationObject& object) {
  if (model_instance_c* inst = asInstance(object)) idle_add(inst);
}
void mi_updater_c::removeIdle(LocationObject& object) {
  if (model_instance_c* inst = asInstance(object)) idle_remove(inst);
}
void mi_updater_c::update() { update(g_renderDevice.frameDt); }

mi_loading_guard_s::mi_loading_guard_s() {
  if (mi_updater_c* u = mi_updater_c::instance()) u->beginLoading();
}

mi_loading_guard_s::~mi_loading_guard_s() {
  if (mi_updater_c* u = mi_updater_c::instance()) u->endLoading();
}
