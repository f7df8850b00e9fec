/*
 * Builds event handlers from a model's stored records and runs their actions on an instance.
 * Loading picks the handler class from the record name, then the base part reads the actions and
 * delays before the subclass reads its own key. Attaching hands the handler to the instance or to
 * the event manager, which later calls fire. A delayed firing goes through the manager's timed
 * list and comes back as an immediate one.
 */
#include "models/events/evhandler.h"

#include <algorithm>
#include <limits>

#include "core/math/random.h"
#include "core/strings/safe_ptr.h"
#include "models/anim/anim_run.h"
#include "models/anim/record_read.h"
#include "models/events/evmgr.h"
#include "models/instance/model_instance.h"

using models::record::Next;
using models::record::ReadFloat;
using models::record::ReadInt;
using models::record::ReadUint;

void evhandler_c::load(const servlib::storage_folder_c& folder) {
  servlib::storage_cursor_s c{&folder, 0};
  aact_c::load_list(Next(c, "act"), actions);
  d1 = ReadUint(c, "d1");
  d2 = ReadUint(c, "d2");
}

int32_t evhandler_c::draw_delay() const {
  // A record whose "d2" is below "d1" names the same range the other way round.
  const uint64_t lo = std::min(d1, d2), hi = std::max(d1, d2);
  // The 64-bit sum keeps the full range 0 to 4294967295 from wrapping to a count of 0. With d1 300
  // and d2 100, it draws from 201 values, giving 100 to 300.
  const uint64_t delay = lo + RandomBelow(ModelRandomSource(), hi - lo + 1);
  return static_cast<int32_t>(std::min<uint64_t>(delay, std::numeric_limits<int32_t>::max()));
}

void evhandler_c::fire(model_instance_c& instance, bool immediate) {
  if (d2 != 0 && !immediate) {
    const int32_t delay = draw_delay();
    if (delay > 0) {
      // Without a manager the delayed firing is dropped, not run at once.
      if (evmgr_c* mgr = evmgr_c::instance()) mgr->addTimed(&instance, this, delay);
      return;
    }
  }
  // Attachments these actions show do not follow any running animation.
  anim_run_s::current = nullptr;
  // An action may destroy the instance, so the weak link is tested after each one, before the list
  // is touched again.
  SafePtr<model_instance_c> self(&instance);
  for (const std::unique_ptr<aact_c>& action : actions) {
    aact_c::try_fire(*action, instance, nullptr);
    if (!self) return;
  }
}

void evhandler_inradius_c::attach(model_instance_c& instance) { instance.add_inradius_handler(this); }

void evhandler_inradius_c::load(const servlib::storage_folder_c& folder) {
  evhandler_c::load(folder);
  servlib::storage_cursor_s c{&folder, 0};
  r = ReadFloat(c, "r", 5.0f);
}

void evhandler_gevent_c::attach(model_instance_c& instance) {
  // The subscription is filed under the current g, so load must come first.
  if (evmgr_c* mgr = evmgr_c::instance()) mgr->subscribe(&instance, this);
}

void evhandler_gevent_c::load(const servlib::storage_folder_c& folder) {
  evhandler_c::load(folder);
  servlib::storage_cursor_s c{&folder, 0};
  g = ReadInt(c, "g", 0);
}

void LoadEventHandlers(const servlib::storage_folder_c* evhs, std::vector<std::unique_ptr<evhandler_c>>& handlers) {
  while (!handlers.empty()) handlers.pop_back();
  if (!evhs) return;
  for (uint32_t i = 0; i < evhs->count(); ++i) {
    const auto* record = dynamic_cast<const servlib::storage_folder_c*>(evhs->child(i));
    const char* name = record ? record->name.c_str() : nullptr;
    if (!name) continue;
    std::unique_ptr<evhandler_c> h;
    if (name[0] == 'r') h = std::make_unique<evhandler_inradius_c>();
    else if (name[0] == 'g') h = std::make_unique<evhandler_gevent_c>();
    if (!h) continue;
    h->load(*record);
    handlers.push_back(std::move(h));
  }
}
