// The effect-instance pool: spawns short-lived effect models for a parent instance, keeps
// them in the parent's location while they play and takes them back when they end, so
// that footsteps and similar effects reuse their loaded models instead of creating and
// destroying one every time. It also plays the footsteps of the step frame action: the
// effect model of the step type and the ground under the instance, culled by the view
// and by distance, at a random volume and pitch. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "core/util/singleton.h"
#include "models/params/model_prm.h"

class aact_step_c;
class fx_model_instance_c;
class model_instance_c;

class fxmgr_c : public servlib::singleton_c {
 public:
  // The lists by their index.
  enum list_e { active = 0, precreated = 1, reusable = 2, list_count = 3 };
  // The reusable list never holds more.
  static constexpr int32_t kReusableCap = 128;
  // Steps farther from the camera (squared) play nothing.
  static constexpr float kFootstepDistanceSq = 2500.0f;

  struct list_s {
    fx_model_instance_c* head = nullptr;  // the oldest
    fx_model_instance_c* tail = nullptr;
    int32_t count = 0;
  };
  struct variant_s {
    int32_t id;
    int32_t value;
  };

  fxmgr_c();
  ~fxmgr_c() override;
  fxmgr_c(const fxmgr_c&) = delete;
  fxmgr_c& operator=(const fxmgr_c&) = delete;
  // The process's pool; null before it is created and after it is destroyed.
  static fxmgr_c* instance();

  // An effect of the uid for the parent: the first reusable one of that model, else the
  // first pre-created one, else a new one; it plays animation 1 until released (flag) or
  // its effect animation 1001 once, and joins the parent's location. Null when creation
  // failed.
  fx_model_instance_c* spawn(uint32_t uid, model_instance_c* parent, bool flag);
  // Takes the effect out of its location; it goes back to the pre-created or reusable
  // list (the oldest reusable one is destroyed when that list is full), or is destroyed
  // while the locations shut down.
  void release(fx_model_instance_c* instance);
  // Releases every active effect of the parent; once no parent has effects any more the
  // reusable list is emptied.
  void releaseAll(model_instance_c* parent);
  // Creates, once per model uid named by the footstep table, an effect without parent
  // for the pre-created list.
  void precreate();
  // Plays the step's footstep effect at the instance.
  void footstep(const aact_step_c& step, model_instance_c& instance);
  // The footstep table's entry of the step type and surface.
  const ModelPrm::StepPrm& findFootstep(int32_t stepType, int32_t surface) const;
  // Destroys every instance of the pre-created and reusable lists.
  void destroyPooled();

  // The index of the id in the variant memory, appended with value -1 when absent.
  int32_t variant_key(int32_t id);
  // Stores the value at the index and returns the previous one; -1 outside the memory.
  int32_t exchange_variant(int32_t index, int32_t value);

  const list_s& list(list_e which) const { return lists_[which]; }
  int32_t parentCount() const { return parentCount_; }

  // Unlinks the instance from the list it is in (nothing when in none).
  void unlink(fx_model_instance_c* instance);

 private:
  void append(list_e which, fx_model_instance_c* instance);
  fx_model_instance_c* take(list_e which, uint32_t uid);
  void destroyList(list_e which);

  int32_t parentCount_ = 0;
  std::vector<variant_s> variants_;
  list_s lists_[list_count];
};
