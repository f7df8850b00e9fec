// The model attachment ('m'): a whole second model on an attach point (a weapon in a
// hand, a helmet, a head on a body, an effect model). The attachment owns an attached
// instance that knows its parent and its holder: it takes its placement from the attach
// point every frame, mirrors the parent's animations unless it plays its own ("an"), can
// copy alpha, dk, dks and clip planes from one of the parent's parts ("in"), and joins or
// leaves the parent's scene with its attachment. Main thread only.
#pragma once
#include <cstdint>

#include "core/strings/safe_ptr.h"
#include "models/attach/attachment.h"
#include "world/scene/world_object.h"

class attach_model_instance_c;

// Fills the factory's model slot and the attachment hooks that reach this kind.
void RegisterModelAttachment(fabrika_c& factory);

class attmnt_model_c final : public attachment_c {
 public:
  // Stored flags.
  static constexpr uint32_t kAlwaysOn = 0x10000;  // on at once and never stopped
  static constexpr uint32_t kCopyAlpha = 0x20000;
  static constexpr uint32_t kCopyDk = 0x40000;
  static constexpr uint32_t kCopyDks = 0x80000;
  static constexpr uint32_t kCopyClipPlanes = 0x100000;
  static constexpr uint32_t kCopyAny = kCopyAlpha | kCopyDk | kCopyDks | kCopyClipPlanes;
  // Run-time flags.
  static constexpr uint32_t kInstanceShown = 0x100;
  static constexpr uint32_t kCreateFailed = 0x2000;

  explicit attmnt_model_c(attach_point_c* point) : attachment_c(point) {}
  ~attmnt_model_c() override;

  uint32_t bind() override;
  uint32_t start() override;
  uint32_t show(bool on) override;
  uint32_t update_pose(const Mat4f& pose) override;
  uint32_t stop() override;
  void suspend() override;
  void pre_update() override;
  const char* type_letter() const override { return "m"; }
  void save(servlib::storage_folder_c& folder) override;
  void load(const servlib::storage_folder_c& folder) override;

  attach_model_instance_c* instance() const { return instance_.get(); }

  uint32_t mu = 0;      // the attached model's uid; 0 none
  int32_t an = 0;       // its own animation; 0 mirrors the parent
  int32_t inPart = -1;  // the parent's part of "in"; -1 unresolved
  servlib::string_c in;

 private:
  // Resolves "in" and creates the instance when it is missing and may be made.
  void prepare();
  // Shows the instance when the attachment runs and it is not shown yet.
  void register_shown();

  SafePtr<attach_model_instance_c> instance_;  // owned
};

class attach_model_instance_c final : public model_instance_c,
                                      public WorldObject,
                                      public animation_event_receiver_c {
 public:
  static constexpr uint32_t kPlacementGiven = 0x100000;
  static constexpr uint32_t kStartingGuard = 0x400000;
  // Models created inside models being created stop at this depth.
  static constexpr int32_t kMaxNesting = 10;
  enum layer_e { base_layer = 0, over_layer = 1 };

  // A new instance of the uid for the parent, held by the attachment; null when the
  // nesting of models created inside models is too deep.
  static attach_model_instance_c* create(model_instance_c* parent, attmnt_model_c* holder, uint32_t uid);
  ~attach_model_instance_c() override;

  // ---- model instance ------------------------------------------------------------------
  void start_alpha_fade(std::string_view part, int32_t ms, float target) override;
  void start_dk_fade(std::string_view part, int32_t ms, float target) override;
  void start_dks_fade(std::string_view part, int32_t ms, float target) override;
  void set_placement_matrix(const Mat4f& m) override;
  void play_animation(int32_t id, int32_t flag) override;
  void on_animation_started(animation_part_c& part, float position, bool is_base) override;
  void on_animation_event(uint32_t link_key, float speed, uint32_t animation_id, int32_t length) override;
  mi_logic_params_c& logic_params() override { return parent->logic_params(); }
  void set_logic_listener(void* attachment, bool add) override { parent->set_logic_listener(attachment, add); }
  AnimComposer* part_composer(AnimComposer* composer) override { return parent->part_composer(composer); }
  Mat4f carrier_matrix() const override { return parent->carrier_matrix(); }
  float aux_value() override { return parent->aux_value(); }
  float scale() const override { return parent->scale(); }
  models::AnimComposer* get_anim_composer(int32_t index) override;
  void attach_updatable(updatable_c* u, bool attach) override;
  location_c* location() override { return scene_; }
  location_c* set_location(location_c* location) override;
  int32_t ensureIdleAnimation() override;
  // Its carrier's attachment updates it with the pose, once a frame: the updater's pass
  // skips it.
  bool updated_by_carrier() const override { return holder != nullptr; }

  // ---- scene object and receiver -------------------------------------------------------
  void submit() override;
  bool intersectRay(const Ray& ray, float& t) override;
  bool onAnimationEnd(anim_run_s& run) override;

  // Joins the parent's scene while attached-visible, leaves it when no longer.
  void apply_visibility();
  // Plays the layer's event record with the kept link key and length at the speed.
  void play_record(layer_e layer, float speed);
  // Enters the parent's running part, or plays the over record once at speed 1.
  void sync_with_parent();
  // Destroys the event records of this instance and of every model attached to it.
  void stop_event_animations();
  // Hooks the first part's root to the parent's "Head" bone when the model is a head.
  void hook_head();
  void keep_head_hooked();

  model_instance_c* parent;
  attmnt_model_c* holder;
  anim_run_s* records[2] = {};  // owned: base layer, over layer
  uint32_t keptLink[2] = {};
  int32_t keptLength[2] = {};
  int32_t headBone = -1;
  bool waitingForHead = false;
  bool attachedVisible = false;
  bool inWorld = false;
  bool playOnce = false;

 private:
  attach_model_instance_c(model_instance_c* parent, attmnt_model_c* holder);
  void drop_record(layer_e layer);
  // The id the parent plays on the layer (logic field 2 or 3).
  int32_t parent_id(layer_e layer) const;

  location_c* scene_ = nullptr;
};
