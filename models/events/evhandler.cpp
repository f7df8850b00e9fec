#include "models/events/evhandler.h"

#include "core/math/random.h"
#include "core/strings/safe_ptr.h"
#include "models/anim/anim_run.h"
#include "models/events/evmgr.h"
#include "models/instance/model_instance.h"

void evhandler_c::fire(model_instance_c& instance, bool immediate) {
  if (d2 != 0 && !immediate) {
    const uint32_t spread = d2 >= d1 ? d2 - d1 : 0;
    const auto delay = static_cast<int32_t>(d1 + static_cast<uint32_t>(RandomBelow(ModelRandomSource(), uint64_t{spread} + 1)));
    if (delay > 0) {
      if (evmgr_c* mgr = evmgr_c::instance()) mgr->addTimed(&instance, this, delay);
      return;
    }
  }
  // Attachments these actions show do not follow any running animation.
  anim_run_s::current = nullptr;
  SafePtr<model_instance_c> self(&instance);
  for (const std::unique_ptr<aact_c>& action : actions) {
    aact_c::try_fire(*action, instance, nullptr);
    if (!self) return;
  }
}
