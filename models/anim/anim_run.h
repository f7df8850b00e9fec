// Running animations: one animation description playing on one model instance. A run
// walks the animation's parts, plays the block animation of each playable part on one of
// the instance's pose composers, fires the part's frame actions, repeats parts, chooses
// and blends into the next part, and tells an optional receiver when parts start and
// when the animation ends. Base animations (id below 1000) play on a blend layer and
// never end by themselves; over animations play on the over layer and end after their
// last part. The instance advances each of its runs once per frame stamp. Main thread
// only.
#pragma once
#include <cstdint>
#include <vector>

#include "core/strings/safe_ptr.h"
#include "models/store/model.h"

class model_instance_c;
class animation_c;
class animation_part_c;
class aact_off_handler_c;
struct anim_run_s;

namespace models {
class AnimComposer;
}

// The playing state of a run: its current and queued part, their repeats, the part time
// and the block animation's layer on its composer.
struct anim_state_s {
  static constexpr uint32_t kFirstPass = 0x1;   // the part was just entered
  static constexpr uint32_t kRestart = 0x2;     // the part (re)started: place its block animation
  static constexpr uint32_t kOwned = 0x4;       // the instance destroys the run when it finishes
  static constexpr uint32_t kFading = 0x8;
  static constexpr uint32_t kOverFlag = 0x10;   // set and cleared by frame actions of over animations
  static constexpr uint32_t kOwnerMark = 0x20;  // free for the owner
  static constexpr uint32_t kFrozen = 0x40;     // the part time stands still
  static constexpr uint32_t kRandomStart = 0x80;

  // Every running composer layer needs its own id; frame rate of a part without a
  // block animation.
  static constexpr float kDefaultFrameRate = 25.0f;

  // The composer of the block animation; null when none is set or it does not exist.
  models::AnimComposer* composer_of(model_instance_c& instance) const;
  // Starts the part's block animation on its composer: speed s, start frame f, cross-fade
  // k and fade-out o in seconds, hold h. Nothing without a composer or block animation.
  void start_layer(model_instance_c& instance, bool base, float s, float f, float k, float o, bool h);
  // Removes the over layer at once.
  void drop_over_layer(model_instance_c& instance);
  // Sets the layer's speed (0 pauses it).
  void set_layer_speed(model_instance_c& instance, bool base, float s);

  std::vector<aact_off_handler_c*> offHandlers;
  animation_part_c* part = nullptr;
  animation_part_c* next = nullptr;
  float speed = 1.0f;
  int16_t repeat = -1;
  int16_t queuedRepeat = -1;
  float time = 0;
  float frameRate = 0;
  float factor = 1.0f;
  float fade = 0;
  int32_t loopEnd = -1;
  int32_t duration = 0;
  int32_t layer = 0;
  int32_t composer = 0;  // above 0 a sub-mesh's, below 0 a shared one; 0 none
  int32_t blockAnimation = -1;
  int32_t nextAction = 0;
  uint32_t flags = kFirstPass | kRestart;
};

// What an owner of runs hears from them. Every run in its list forgets it when it goes.
class animation_event_receiver_c {
 public:
  animation_event_receiver_c() = default;
  animation_event_receiver_c(const animation_event_receiver_c&) = delete;
  animation_event_receiver_c& operator=(const animation_event_receiver_c&) = delete;
  virtual ~animation_event_receiver_c();
  virtual void onPartStarted(model_instance_c& instance, uint32_t animationId, uint32_t partUid, int32_t repeat) {
    (void)instance, (void)animationId, (void)partUid, (void)repeat;
  }
  // True: the run becomes owned, and the instance removes and destroys it.
  virtual bool onAnimationEnd(anim_run_s& run) { return (void)run, false; }

  anim_run_s* runs = nullptr;  // head of the list
};

// Step, stop, the off handlers and the fade are virtual so that holders of a run (and
// tests) can keep it from being handed to the instance's list for deletion.
struct anim_run_s {
  using state_s = anim_state_s;
  static constexpr uint32_t kOwned = anim_state_s::kOwned;
  static constexpr uint32_t kFading = anim_state_s::kFading;
  static constexpr uint32_t kOverFlag = anim_state_s::kOverFlag;
  static constexpr uint32_t kFrozen = anim_state_s::kFrozen;

  // The run whose part is being advanced or stopped; null otherwise.
  static anim_run_s* current;

  // Without instance or animation: plays nothing (the holders' and tests' blank run).
  anim_run_s() = default;
  // Joins the receiver's list, then starts the animation of that id.
  anim_run_s(model_instance_c* instance, uint32_t animationId, animation_event_receiver_c* receiver,
             uint32_t linkKey, int32_t length);
  // Starts the animation of that id at its first part, at a random time of it when asked.
  anim_run_s(model_instance_c* instance, uint32_t animationId, bool randomStart);
  // Plays the animation from that part on, repeating it without end.
  anim_run_s(model_instance_c* instance, animation_c* animation, animation_part_c* part);
  anim_run_s(const anim_run_s&) = delete;
  anim_run_s& operator=(const anim_run_s&) = delete;
  virtual ~anim_run_s();

  // One frame; true when the run has finished and the instance is to remove it.
  virtual bool step();
  virtual void stop();
  virtual void fire_off_handlers();
  virtual void fade_out(float seconds);

  // The animation of that id of the instance's model; without one the run does nothing.
  void start(uint32_t animationId, uint32_t linkKey, int32_t length);
  void start_first();
  void start_linked(uint32_t linkKey, int32_t length);
  void setup_part();
  // Chooses the successor early at a part's first pass, so that it can blend in.
  void queue_next();
  // True when the instance was destroyed or a fade-out completed.
  bool advance_parts();
  void pause_layer();
  void set_factor(float factor) { state.factor = factor; }
  void sync(model_instance_c& target, float time, bool base);
  void add_off_handler(aact_off_handler_c* handler);
  animation_part_c* find_part_by_link(uint32_t linkKey, int32_t length) const;
  animation_part_c* find_part(uint32_t uid) const;

  // The animation's id; 0 without animation.
  uint32_t animation_id() const;
  bool is_base() const { return animation_id() < 1000; }

  model_instance_c* instance = nullptr;
  animation_c* animation = nullptr;
  anim_state_s state;
  anim_run_s* receiverPrev = nullptr;
  anim_run_s* receiverNext = nullptr;
  animation_event_receiver_c* receiver = nullptr;

 private:
  // Tells the runs' callers that it went away: each watch is a frame of a caller that
  // must not touch the run after a call that may destroy it.
  struct watch_s {
    explicit watch_s(anim_run_s& run) : run(run), prev(run.watch_) { run.watch_ = this; }
    ~watch_s() {
      if (!dead) run.watch_ = prev;
    }
    anim_run_s& run;
    watch_s* prev;
    bool dead = false;
  };
  void unlink_receiver();
  void tell_part_started();

  watch_s* watch_ = nullptr;
  // The description `animation` and the parts belong to: the instance may change or drop
  // its model while the run is still listed or held.
  SharedRef<model_c> model_;
};
