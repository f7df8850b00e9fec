/*
 * Plays one animation on a model instance, part by part. A start picks a part and setup_part gives
 * it a repeat count; step then advances it once per call through advance_parts, which counts
 * repeats down and moves to the queued or following part. The visible side is a composer layer,
 * known to the state by its id. Actions, receivers and off handlers are called along the way and
 * may destroy the run or its instance, so a SafePtr and a watch_s are checked after such calls
 * before members are used again.
 */
#include "models/anim/anim_run.h"

#include <algorithm>

#include "models/anim/anim_composer.h"
#include "models/anim/animation.h"
#include "models/instance/model_instance.h"
#include "render/device/render_device.h"

// Set through current_guard_s while a part is advanced or the run is stopped.
anim_run_s* anim_run_s::current = nullptr;

namespace {

// Publishes the run as the current one and puts back the one before on every way out
// (a frame action may start and advance a run of its own meanwhile).
class current_guard_s {
 public:
  explicit current_guard_s(anim_run_s* run) : before_(anim_run_s::current) { anim_run_s::current = run; }
  ~current_guard_s() { anim_run_s::current = before_; }
  current_guard_s(const current_guard_s&) = delete;
  current_guard_s& operator=(const current_guard_s&) = delete;

 private:
  anim_run_s* before_;
};

}  // namespace

// ---- the state ------------------------------------------------------------------------------

models::AnimComposer* anim_state_s::composer_of(model_instance_c& instance) const {
  return composer != 0 ? instance.get_anim_composer(composer) : nullptr;
}

void anim_state_s::start_layer(model_instance_c& instance, bool base, float s, float f, float k, float o, bool h) {
  // Cleared first, so that a start that fails leaves no layer.
  layer = 0;
  if (blockAnimation < 0) return;
  models::AnimComposer* c = composer_of(instance);
  if (!c) return;
  if (base) {
    models::AnimComposer::BlendLayer& l = c->startBlend(blockAnimation, k);
    l.speed = l.baseSpeed * s;
    l.hold = h ? 1 : 0;
    // f counts frames at frameRate, while the layer counts at its own base speed. With f = 10,
    // frameRate 20 and base speed 30 this is half a second in, so layer frame 15.
    l.time = f / frameRate * l.baseSpeed;
    layer = l.id;
  } else {
    // startOver divides by the fade-in time, so 0 becomes a millionth of a second, which reaches
    // full weight practically at once.
    const int32_t id = c->startOver(blockAnimation, k != 0 ? k : 1e-6f, o).id;
    // Looked up by id to apply the speed, which also moves the start of the fade-out.
    models::AnimComposer::OverLayer& l = c->setOverSpeed(id, s);
    l.time = f / frameRate * l.baseSpeed;
    layer = id;
  }
  // Starting a layer does not mark the pose, so without this it would not show before the next
  // update.
  c->flags |= models::AnimComposer::kPoseDirty;
}

void anim_state_s::drop_over_layer(model_instance_c& instance) {
  // 0 seconds removes the layer at once. The state keeps the id, which then matches nothing.
  if (models::AnimComposer* c = composer_of(instance)) c->fadeOutOverById(layer, 0);
}

void anim_state_s::set_layer_speed(model_instance_c& instance, bool base, float s) {
  models::AnimComposer* c = composer_of(instance);
  if (!c || !layer) return;
  if (base) c->setBlendSpeed(layer, s);
  else c->setOverSpeed(layer, s);
}

// ---- the receiver ---------------------------------------------------------------------------

animation_event_receiver_c::~animation_event_receiver_c() {
  // The runs outlive the receiver, so each is unlinked and plays on without anyone to tell.
  while (runs) {
    anim_run_s* r = runs;
    runs = r->receiverNext;
    r->receiver = nullptr;
    r->receiverPrev = r->receiverNext = nullptr;
  }
}

// ---- construction -----------------------------------------------------------------------------

anim_run_s::anim_run_s(model_instance_c* instance, uint32_t animationId, animation_event_receiver_c* receiver,
                       uint32_t linkKey, int32_t length)
    : instance(instance), receiver(receiver) {
  // Linked in before start, because starting already reports the first part to the receiver.
  if (receiver) {
    receiverNext = receiver->runs;
    if (receiverNext) receiverNext->receiverPrev = this;
    receiver->runs = this;
  }
  start(animationId, linkKey, length);
}

anim_run_s::anim_run_s(model_instance_c* instance, uint32_t animationId, bool randomStart) : instance(instance) {
  if (randomStart) state.flags |= anim_state_s::kRandomStart;
  if (!instance || !instance->model) return;
  model_ = instance->model;
  animation = model_->find_animation(animationId);
  if (!animation) return;
  instance->add_running_animation(this);
  start_first();
}

anim_run_s::anim_run_s(model_instance_c* instance, animation_c* animation, animation_part_c* part)
    : instance(instance), animation(animation) {
  if (!instance || !animation) return;
  model_ = instance->model;
  instance->add_running_animation(this);
  state.part = part;
  // A repeat of -1 does not count down: as a base run the part plays over and over, otherwise it
  // ends after one pass.
  state.repeat = -1;
  state.flags = anim_state_s::kFirstPass | anim_state_s::kRestart;
  state.time = 0;
  state.layer = part ? part->sync(*instance, 0, is_base()) : 0;
}

anim_run_s::~anim_run_s() {
  // Tells every call still on the stack for this run that its members are gone.
  for (watch_s* w = watch_; w; w = w->prev) w->dead = true;
  state.flags &= ~anim_state_s::kOwned;
  if (instance) {
    // The handlers fire while the run is still on the instance's list, and the receiver is let go
    // last.
    anim_run_s::fire_off_handlers();
    instance->remove_running_animation(this);
  }
  unlink_receiver();
}

void anim_run_s::unlink_receiver() {
  if (!receiver) return;
  // Without a predecessor the run is the head of the list, so the receiver's own pointer has to
  // move on.
  if (receiverPrev) receiverPrev->receiverNext = receiverNext;
  else receiver->runs = receiverNext;
  if (receiverNext) receiverNext->receiverPrev = receiverPrev;
  receiverPrev = receiverNext = nullptr;
  receiver = nullptr;
}

uint32_t anim_run_s::animation_id() const { return animation ? animation->id : 0; }

// ---- starting -----------------------------------------------------------------------------------

void anim_run_s::start(uint32_t animationId, uint32_t linkKey, int32_t length) {
  model_c* description = instance ? instance->model : nullptr;
  animation = description ? description->find_animation(animationId) : nullptr;
  // An unknown id leaves the run without an animation and off the instance's list; step then does
  // nothing.
  if (!animation) return;
  model_ = description;
  instance->add_running_animation(this);
  if (linkKey != 0) start_linked(linkKey, length);
  else start_first();
}

void anim_run_s::start_first() {
  if (!animation || animation->parts.empty()) return;
  state.part = animation->parts.front().get();
  state.flags |= anim_state_s::kFirstPass;
  state.layer = 0;
  state.next = nullptr;  // queued by the part left, perhaps of another animation
  // On a restart this ends what the previous part left switched on, before the new part is set up.
  fire_off_handlers();
  setup_part();
}

void anim_run_s::start_linked(uint32_t linkKey, int32_t length) {
  if (!animation || animation->parts.empty()) return;
  state.part = find_part_by_link(linkKey, length);
  // A link that matches no part falls back to the first one.
  if (!state.part) state.part = animation->parts.front().get();
  state.flags |= anim_state_s::kFirstPass;
  state.layer = 0;
  state.next = nullptr;  // queued by the part left, perhaps of another animation
  fire_off_handlers();
  setup_part();
}

void anim_run_s::tell_part_started() {
  if (receiver && instance && state.part)
    receiver->onPartStarted(*instance, animation_id(), state.part->uid, state.repeat);
}

void anim_run_s::setup_part() {
  // Bounds the search, so that a cycle of parts that are all skipped comes to an end. With three
  // parts at most four are tried.
  const size_t hops = animation ? animation->parts.size() + 1 : 0;
  for (size_t i = 0; i < hops && state.part && instance; ++i) {
    state.repeat = static_cast<int16_t>(state.part->repeat_count(*instance));
    tell_part_started();
    // A part is kept when it has repeats and either has a length or belongs to a base run. Others
    // are skipped, though the receiver has been told of them. If the chain runs out, the part is
    // null.
    if (state.repeat != 0 && (state.part->length() != 0 || is_base())) break;
    state.part = find_part(state.part->next_part(*instance));
  }
  state.nextAction = 0;
  state.time = 0;
  state.flags = (state.flags & ~anim_state_s::kOverFlag) | anim_state_s::kRestart;
}

void anim_run_s::queue_next() {
  if (!animation || !instance) return;
  animation_part_c* p = state.part;
  // Looks ahead for the next playable part, so that the current one can be advanced knowing its
  // successor. Parts that are not playable or have a repeat count of 0 are passed over.
  for (size_t i = 0; p && i <= animation->parts.size(); ++i) {
    animation_part_c* q = find_part(p->next_part(*instance));
    if (!q) return;
    if (q->is_playable()) {
      // No count is stored for a part that follows itself; advance_parts sends it through
      // setup_part again.
      if (q == state.part) {
        state.next = q;
        return;
      }
      if (static_cast<animation_logical_c*>(q)->bs == 0) return;
      const int32_t repeat = q->repeat_count(*instance);
      if (repeat > 0) {
        state.next = q;
        // Kept with the part, because the switch in advance_parts uses this count instead of
        // asking for a new one.
        state.queuedRepeat = static_cast<int16_t>(repeat);
        return;
      }
      if (repeat < 0) return;
    }
    p = q;
  }
}

animation_part_c* anim_run_s::find_part(uint32_t uid) const { return animation ? animation->find_part(uid) : nullptr; }

animation_part_c* anim_run_s::find_part_by_link(uint32_t linkKey, int32_t length) const {
  if (!animation) return nullptr;
  for (const auto& p : animation->parts) {
    // A length of 0 accepts any length; the first match in part order is taken.
    if (p->link == linkKey && (length == 0 || p->length() == length)) return p.get();
  }
  return nullptr;
}

// ---- the frame ------------------------------------------------------------------------------------

bool anim_run_s::step() {
  if (!instance || !animation) return false;
  SafePtr<model_instance_c> self(instance);
  watch_s watch(*this);
  instance->flags |= model_instance_c::kStepping;
  const bool ended = advance_parts();
  if (!self) return true;  // the instance took the run with it
  if (watch.dead) return false;  // gone from the list already
  if (ended) return true;
  // An owned run whose part is gone is over. A run without an owner and without a part is not
  // reported as finished and stays idle.
  const bool finished = (state.flags & anim_state_s::kOwned) && !state.part;
  if (!finished) instance->flags &= ~model_instance_c::kStepping;
  return finished;
}

bool anim_run_s::advance_parts() {
  if (!instance || !animation) return false;
  const uint32_t id = animation_id();
  const bool base = is_base();
  // Reported on every call; 3 is also the number used for overAnimation when it is cleared below.
  instance->logic_.setAndNotify(base ? 2 : 3, static_cast<int32_t>(id));
  if (!state.part) return false;

  SafePtr<model_instance_c> self(instance);
  watch_s watch(*this);
  bool ended = false;
  // Parts of no length end as soon as they start; a cycle of them goes on next frame.
  size_t passes = animation->parts.size() + 1;
  do {
    animation_part_c* part = state.part;
    // Read before the advance, which gets the state and may change its flags.
    const bool first = (state.flags & anim_state_s::kFirstPass) && part->is_playable() && part->length() > 0;
    if ((state.flags & anim_state_s::kFirstPass) && !state.next) queue_next();
    {
      // The guard ends with this block, before the checks below. It touches only the static
      // pointer and its own copy, so it works even if the run has been destroyed.
      current_guard_s publish(this);
      ended = part->advance(*instance, state, id);
    }
    if (!self) return true;
    // Members may be used only past this point. step looks at its own watch before this result, so
    // true is not taken for a normal end.
    if (watch.dead) return true;

    if (state.flags & anim_state_s::kFading) {
      // Counts in frame time, apart from the part's own time; when it is used up the run ends,
      // whatever part it is in.
      state.fade -= g_renderDevice.frameDt;
      if (state.fade <= 0) {
        if (!ended) {
          // Only a part cut short by the fade is flushed here.
          part->flush_actions(*instance, state, base);
          if (!self || watch.dead) return true;
        }
        return true;
      }
    }
    if (!ended) return false;

    state.time = 0;
    state.nextAction = 0;
    state.flags = (state.flags & ~anim_state_s::kOverFlag) | anim_state_s::kRestart;

    if (state.repeat > 0) {
      // A count of 3 plays the part three times: the receiver is told 3 at setup, then 2 and 1 as
      // the later passes start.
      --state.repeat;
      if (state.repeat > 0) {
        tell_part_started();
      } else {
        if (!base) {
          if (models::AnimComposer* c = state.composer_of(*instance)) {
            float seconds = 0;
            if (part->is_playable()) {
              // bl is divided by 1000 to give seconds and shortened by a faster speed: 300 at
              // speed 2 gives 0.15 seconds. For a part that is not playable the time stays 0 and
              // the layer goes at once.
              seconds = static_cast<float>(static_cast<animation_logical_c*>(part)->bl) / 1000.0f;
              if (state.speed > 0) seconds /= state.speed;
            }
            c->fadeOutOverById(state.layer, seconds);
          }
        }
        fire_off_handlers();
        if (!self) return true;
        if (watch.dead) return true;
        // An owned run does not go on to another part; with the part cleared, step reports it as
        // finished.
        if (state.flags & anim_state_s::kOwned) {
          state.part = nullptr;
          return false;
        }
        state.flags |= anim_state_s::kFirstPass;
        if (state.next && state.next == part) {
          state.next = nullptr;
          setup_part();
        } else if (state.next) {
          state.part = state.next;
          // setup_part is left out here, since it would ask for the count again and tell the
          // receiver twice.
          state.repeat = state.queuedRepeat;
          tell_part_started();
          state.next = nullptr;
          state.nextAction = 0;
          state.time = 0;
          state.flags = (state.flags & ~anim_state_s::kOverFlag) | anim_state_s::kRestart;
        } else {
          // Nothing was queued, so the successor is looked up now; setup_part may skip further
          // ahead.
          state.part = find_part(part->next_part(*instance));
          if (state.part) setup_part();
        }
      }
    } else {
      if (base) return false;  // the part plays again from its start
      model_instance_c::mi_logic_params_c& logic = instance->logic_;
      // Cleared only while it still names this animation, so that a later one's entry is left
      // alone.
      if (logic.f.overAnimation == static_cast<int32_t>(id) && logic.f.overAnimation != 0) {
        logic.f.overAnimation = 0;
        logic.changed(3);
        if (!self) return true;
      }
      // The receiver's answer decides whether step reports the run as finished; without a receiver
      // it does not.
      const bool owned = receiver && receiver->onAnimationEnd(*this);
      if (!self || watch.dead) return true;
      if (owned) state.flags |= anim_state_s::kOwned;
      else state.flags &= ~anim_state_s::kOwned;
      state.part = nullptr;
    }
    // A part with length ends the loop after its first pass, so its successor starts with the next
    // call. The pass count stops a cycle of parts without length.
    if (first || --passes == 0) break;
  } while (state.part && ended);
  return false;
}

// ---- stopping -------------------------------------------------------------------------------------

void anim_run_s::stop() {
  if (!state.part || !instance) return;
  current_guard_s publish(this);
  SafePtr<model_instance_c> self(instance);
  watch_s watch(*this);
  // While fading, the actions are left to advance_parts, which flushes them when the fade is over.
  if (!(state.flags & anim_state_s::kFading)) {
    state.part->flush_actions(*instance, state, is_base());
    if (!self || watch.dead) return;
  }
  if (models::AnimComposer* c = state.composer_of(*instance)) {
    // A base layer is only paused and keeps showing its pose; an over layer is faded out, or
    // removed at once when the run is not fading.
    if (is_base()) c->pauseTopBlend();
    else c->fadeOutOverById(state.layer, (state.flags & anim_state_s::kFading) ? state.fade : 0);
  }
}

void anim_run_s::pause_layer() {
  if (instance) state.set_layer_speed(*instance, is_base(), 0);
}

void anim_run_s::fade_out(float seconds) {
  // A second call is ignored, so the first fade time stands.
  if (state.flags & anim_state_s::kFading) return;
  // Set before stop, which reads kFading to fade the layer over state.fade instead of removing it.
  state.flags |= anim_state_s::kFading | anim_state_s::kOwned;
  state.fade = seconds;
  // With the speed at 0 the layer's fade rate is simply one over the seconds: 0.5 seconds gives 2
  // per second.
  pause_layer();
  stop();
}

void anim_run_s::sync(model_instance_c& target, float time, bool base) {
  if (state.part && state.part->is_playable()) state.layer = state.part->sync(target, time, base);
}

void anim_run_s::add_off_handler(aact_off_handler_c* handler) {
  // A handler is kept once however often it is added, so it fires once.
  if (std::find(state.offHandlers.begin(), state.offHandlers.end(), handler) == state.offHandlers.end())
    state.offHandlers.push_back(handler);
}

void anim_run_s::fire_off_handlers() {
  std::vector<aact_off_handler_c*> handlers;
  // The list is emptied first, so a handler added while these fire goes into the fresh list and
  // does not disturb the loop. On an instance being destroyed the handlers are dropped without
  // firing.
  handlers.swap(state.offHandlers);
  if (!instance || (instance->flags & model_instance_c::kDestroying)) return;
  for (aact_off_handler_c* h : handlers) h->off(*instance);
}
