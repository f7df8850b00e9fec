#include "models/events/evmgr.h"

#include <algorithm>

#include "core/math/float_math.h"
#include "models/events/evhandler.h"
#include "models/instance/model_instance.h"
#include "render/device/render_device.h"

namespace {

evmgr_c* g_evmgr = nullptr;

// One pair of a walk: the handler and the instance it runs on, held weakly so that a
// handler that destroys an instance earlier in the walk cannot make the walk use it.
struct pair_s {
  SafePtr<model_instance_c> link;
  model_instance_c* instance;
  evhandler_c* handler;
};

}  // namespace

evmgr_c::evmgr_c() {
  timed_.reserve(64);
  g_evmgr = this;
}

evmgr_c::~evmgr_c() {
  if (g_evmgr == this) g_evmgr = nullptr;
}

evmgr_c* evmgr_c::instance() { return g_evmgr; }

// ---- subscriptions ------------------------------------------------------------------------

void evmgr_c::subscribe(model_instance_c* instance, evhandler_gevent_c* handler) {
  if (!instance || !handler) return;
  records_t& records = subscriptions_.findOrInsert(handler->g)->value;
  auto record = std::find_if(records.begin(), records.end(),
                             [instance](const subscriber_s& r) { return r.instance == instance; });
  if (record == records.end()) {
    records.push_back({instance, {}});
    record = records.end() - 1;
  }
  std::vector<evhandler_c*>& handlers = record->handlers;
  if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end()) handlers.push_back(handler);
  ++changes_;
}

void evmgr_c::unsubscribeAll(model_instance_c* instance) {
  std::vector<int32_t> emptied;
  for (auto& node : subscriptions_) {
    records_t& records = node.value;
    for (size_t i = records.size(); i-- > 0;) {
      if (records[i].instance != instance) continue;
      // The last record moves into the freed slot.
      if (i + 1 != records.size()) records[i] = std::move(records.back());
      records.pop_back();
      ++changes_;
    }
    if (records.empty()) emptied.push_back(node.key);
  }
  for (int32_t id : emptied) subscriptions_.erase(id);
}

bool evmgr_c::still_subscribed(int32_t id, model_instance_c* instance, evhandler_c* handler) const {
  const auto* node = subscriptions_.find(id);
  if (!node) return false;
  for (const subscriber_s& r : node->value)
    if (r.instance == instance) return std::find(r.handlers.begin(), r.handlers.end(), handler) != r.handlers.end();
  return false;
}

// ---- raising ------------------------------------------------------------------------------

void evmgr_c::queue(int32_t id) { queuedIds_.push_back(id); }

void evmgr_c::queuePositioned(const Vect3f& position, float radius, int32_t id) {
  queuedPositioned_.push_back({position.x, position.y, position.z, radius, id});
}

void evmgr_c::addTimed(model_instance_c* instance, evhandler_c* handler, int32_t delayMs) {
  if (timed_.size() == timed_.capacity()) timed_.reserve(timed_.capacity() + 64);
  timed_.push_back({SafePtr<model_instance_c>(instance), handler, delayMs});
}

// ---- delivery -----------------------------------------------------------------------------

void evmgr_c::fire(int32_t id) { deliver(id, nullptr); }

void evmgr_c::fireNear(const positioned_s& event) { deliver(event.id, &event); }

// Handlers may subscribe, unsubscribe or destroy instances while the walk goes on: it
// walks a copy of the pairs taken when it starts, and skips a pair whose instance died
// or whose subscription went away meanwhile.
void evmgr_c::deliver(int32_t id, const positioned_s* near) {
  const auto* node = subscriptions_.find(id);
  if (!node) return;
  std::vector<pair_s> pairs;
  size_t count = 0;
  for (const subscriber_s& r : node->value) count += r.handlers.size();
  pairs.reserve(count);
  for (const subscriber_s& r : node->value)
    for (evhandler_c* h : r.handlers) pairs.push_back({SafePtr<model_instance_c>(r.instance), r.instance, h});
  const uint64_t before = changes_;
  const float r2 = near ? near->radius * near->radius : 0;
  for (pair_s& p : pairs) {
    model_instance_c* instance = p.link.get();
    if (!instance) continue;
    if (changes_ != before && !still_subscribed(id, p.instance, p.handler)) continue;
    if (near) {
      const Mat4f& m = instance->placementMatrix();
      const float dx = m.m[3][0] - near->x, dy = m.m[3][1] - near->y, dz = m.m[3][2] - near->z;
      if (dx * dx + dy * dy + dz * dz > r2) continue;
    }
    p.handler->fire(*instance, false);
  }
}

void evmgr_c::fireQueued() {
  // Only what is queued now: firing may queue more, which waits for the next delivery.
  if (const size_t n = queuedIds_.size(); n >= 1) {
    for (size_t i = 0; i < n; ++i) fire(queuedIds_[i]);
    queuedIds_.erase(queuedIds_.begin(), queuedIds_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (const size_t m = queuedPositioned_.size(); m >= 1) {
    for (size_t i = 0; i < m; ++i) {
      const positioned_s event = queuedPositioned_[i];  // the buffer may grow under the call
      fireNear(event);
    }
    queuedPositioned_.erase(queuedPositioned_.begin(), queuedPositioned_.begin() + static_cast<std::ptrdiff_t>(m));
  }
  if (!timed_.empty()) run_timed();
}

void evmgr_c::run_timed() {
  const int32_t dtMs = FloatRound(g_renderDevice.frameDt * 1000.0f);
  // Last to first; an entry taken out is replaced by the last one, and entries added by
  // the handlers run here go to the end, beyond this pass.
  for (size_t i = timed_.size(); i-- > 0;) {
    model_instance_c* instance = timed_[i].instance.get();
    if (instance) {
      timed_[i].delay -= dtMs;
      if (timed_[i].delay > 0) continue;
    }
    timed_s entry = std::move(timed_[i]);
    if (i + 1 != timed_.size()) timed_[i] = std::move(timed_.back());
    timed_.pop_back();
    if (!instance) continue;
    const model_c* model = instance->model;
    const bool held = model && std::any_of(model->handlers.begin(), model->handlers.end(),
                                           [&](const auto& h) { return h.get() == entry.handler; });
    if (held) entry.handler->fire(*instance, true);
  }
}
