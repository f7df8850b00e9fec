// Model instances: one placed, animated copy of a model description. An instance owns
// the render state of every part of its model, its placement, its running animations and
// the shared pose composers that blend them, the fades of its alpha, dk and dks, and the
// fourteen logic values that condition programs test. The model-instance updater calls
// its per-frame update while it has something to do. Main thread only.
#pragma once
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/math/matrix.h"
#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "models/anim/anim_composer.h"
#include "models/anim/anim_run.h"
#include "models/store/model.h"
#include "render/mesh/mesh_set.h"
#include "world/scene/world_object.h"

class location_c;  // the world's location
class LocationObject;
class model_instance_c;
class mi_updater_c;
class aact_step_c;
class attachments_c;
class attach_point_c;

// A collision shape of the instance that its ray test asks (the capsule attachments).
class ray_capsule_c {
 public:
  virtual ~ray_capsule_c() = default;
  // The ray from origin along the unit direction; t the distance to the hit.
  virtual bool intersect_ray(const Vect3f& origin, const Vect3f& unitDirection, float& t) = 0;
};

// The per-instance shading record that every part state takes.
struct mi_shading_params_s {
  float e[3] = {0, 0, 0};
  float m[3] = {1, 1, 1};
  float a[3] = {0, 0, 0};
  float s[3] = {1, 1, 1};
  float c[3] = {1, 1, 1};
  float cm[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  friend bool operator==(const mi_shading_params_s&, const mi_shading_params_s&) = default;
  // The record every instance without its own uses.
  static const mi_shading_params_s& defaults();
};

// The generator shared by the model layer's scatter, footsteps and animation code:
// state x 214013 + 2531011, a draw is bits 16 to 30 of the new state (0..32767).
uint32_t& ModelsRandomState();
inline int32_t ModelsRandomDraw(uint32_t& state) {
  state = state * 214013u + 2531011u;
  return static_cast<int32_t>((state >> 16) & 0x7FFF);
}

// Something updated with its instance every frame (fades, attachments).
class updatable_c {
 public:
  virtual ~updatable_c() = default;
  virtual void pre_update() {}
  // False: the owner detaches it.
  virtual bool update(model_instance_c& owner) = 0;
  // Called once the owner has detached it.
  virtual void released(model_instance_c& owner) = 0;

  updatable_c* prev = nullptr;
  updatable_c* next = nullptr;
};

// The logic values of an instance as the condition programs number them.
class logic_params_c {
 public:
  virtual ~logic_params_c() = default;
  virtual void changed(int32_t index) = 0;
  // Field by its number (0..13) widened to 64 bits; 0 for other numbers.
  virtual int64_t get(int32_t index) const = 0;
};

// The placement record: the matrix (row 3 the position), yaw, tilt and spin, and the
// scale whose sign bit marks the matrix for rebuild. Tilt FLT_MAX: the matrix was given.
struct mi_placement_s {
  Mat4f matrix;
  float yaw = 0;
  float tilt = 0;
  float spin = 0;
  float scale = 1;

  void setPosition(const Vect3f& p) {
    matrix.m[3][0] = p.x;
    matrix.m[3][1] = p.y;
    matrix.m[3][2] = p.z;
  }
  // Stores the yaw; marks the matrix for rebuild unless it was given.
  void setAngle(float value) {
    yaw = value;
    if (!hasNoLimit()) mark();
  }
  bool hasNoLimit() const { return tilt == FLT_MAX; }
  bool marked() const { return std::signbit(scale); }
  void mark() { scale = -std::fabs(scale); }
  void unmark() { scale = std::fabs(scale); }
};

class model_instance_c : public SafeObject {
 public:
  // Instance flags.
  static constexpr uint32_t kComposersBound = 0x1;
  static constexpr uint32_t kBindingComposers = 0x2;
  static constexpr uint32_t kStepping = 0x4;
  static constexpr uint32_t kDestroying = 0x10;
  static constexpr uint32_t kHadCapsules = 0x20;
  static constexpr uint32_t kNoModel = 0x40;
  static constexpr uint32_t kNeverActive = 0x80;
  static constexpr uint32_t kShadingChanged = 0x100;
  static constexpr uint32_t kColourEnabled = 0x200;
  static constexpr uint32_t kReflected = 0x400;
  static constexpr uint32_t kPartBit3 = 0x800;
  static constexpr uint32_t kLoaded = 0x1000;
  static constexpr uint32_t kLoadSeen = 0x2000;
  static constexpr uint32_t kSpawnedEffects = 0x4000;
  static constexpr uint32_t kInView = 0x8000;
  static constexpr uint32_t kFrozen = 0x10000;
  static constexpr uint32_t kHidden = 0x20000;
  static constexpr uint32_t kNotFrozenWithCarrier = 0x1000000;
  // Update reasons: the low 16 bits keep the instance in the active list, the high ones
  // in the idle array.
  static constexpr uint32_t kReasonAnimations = 0x1;
  static constexpr uint32_t kReasonUpdatables = 0x2;
  static constexpr uint32_t kReasonResetUV = 0x4;
  static constexpr uint32_t kReasonPendingAnimation = 0x8;
  static constexpr uint32_t kReasonModel = 0x10;
  static constexpr uint32_t kReasonEntity = 0x20;
  static constexpr uint32_t kReasonInRadius = 0x10000;

  class mi_logic_params_c final : public logic_params_c {
   public:
    explicit mi_logic_params_c(model_instance_c& owner) : owner_(owner) {}
    void changed(int32_t index) override;
    int64_t get(int32_t index) const override;
    // Writes the field; true when it changed (no notification).
    bool set(int32_t index, int64_t value);
    // Writes the field and notifies it when it changed.
    void setAndNotify(int32_t index, int64_t value) {
      if (set(index, value)) changed(index);
    }
    // Writes each field of other that differs and notifies it, in field order.
    void assign(const mi_logic_params_c& other);

#pragma pack(push, 1)
    struct fields_s {
      uint16_t stateBits = 0;      // 0
      int16_t label = 0;           // 1
      int32_t baseAnimation = 0;   // 2: below 1000
      int32_t overAnimation = 0;   // 3: 1000 and above
      uint8_t phase = 0;           // 4
      int32_t values[4] = {};      // 5..8
      uint32_t bits = 0;           // 9
      int32_t elements[4] = {0, 6, 6, 6};  // 10..13
    } f;
#pragma pack(pop)

   private:
    model_instance_c& owner_;
  };

  // A fade of alpha, dk or dks of one part (or of every part, index -1).
  struct mutator_s : updatable_c {
    enum kind_e { alpha, dk, dks };
    explicit mutator_s(kind_e kind) : kind(kind) {}
    bool update(model_instance_c& owner) override;
    void released(model_instance_c& owner) override;
    float current() const { return timeLeft > 0 ? target + rate * timeLeft : target; }

    kind_e kind;
    float timeLeft = 0;
    float target = 0;
    float rate = 0;
    int32_t partIndex = -1;
  };
  struct alpha_mutator_s final : mutator_s {
    alpha_mutator_s() : mutator_s(alpha) {}
  };
  struct dk_mutator_s final : mutator_s {
    dk_mutator_s() : mutator_s(dk) {}
  };
  struct dks_mutator_s final : mutator_s {
    dks_mutator_s() : mutator_s(dks) {}
  };

  model_instance_c();
  model_instance_c(const model_instance_c&) = delete;
  model_instance_c& operator=(const model_instance_c&) = delete;
  virtual ~model_instance_c();

  // ---- virtual operations --------------------------------------------------------------
  virtual void tick(float seconds) { (void)seconds; }
  virtual void idle_tick();
  virtual void update();
  virtual void start_alpha_fade(std::string_view part, int32_t ms, float target);
  virtual void start_dk_fade(std::string_view part, int32_t ms, float target);
  virtual void start_dks_fade(std::string_view part, int32_t ms, float target);
  virtual void set_placement_matrix(const Mat4f& m);
  virtual void stop_over_animations(int32_t key, float seconds);
  virtual float sound_volume() { return 1.0f; }
  virtual float sound_pitch() { return 1.0f; }
  virtual void play_animation(int32_t id, int32_t flag) { (void)id, (void)flag; }
  // A part of a running animation was placed at a position (attached models follow).
  // Forwarded to the instance of every model attachment.
  virtual void on_animation_started(animation_part_c& part, float position, bool is_base);
  // A running animation entered a part of that link key and length: forwarded to the
  // instance of every model attachment on the updatables list, so they enter theirs.
  virtual void on_animation_event(uint32_t link_key, float speed, uint32_t animation_id, int32_t length);
  // Attached models: plays animation 1001 once, then leaves the parent; 0 when the model
  // has no such animation (other instances: 0).
  virtual int32_t ensureIdleAnimation() { return 0; }
  // Frame actions switch attachments and labels and play footsteps through these.
  // The first attachment of that uid, point by point, is stopped (started) and kept in the
  // update list while the result asks for it; no such attachment: nothing, and start
  // answers false.
  virtual void stop_attachment(uint32_t uid);
  virtual bool start_attachment(uint32_t uid);
  // Shows or hides every attachment carrying the label, attached models included; a
  // hidden label is not searched below it.
  virtual void set_label_visible(uint32_t label, bool show);
  // The effect pool plays the step's footstep at this instance.
  virtual void play_footstep(const aact_step_c& step);
  virtual void add_running_animation(anim_run_s* run);
  virtual mi_logic_params_c& logic_params() { return logic_; }
  // Re-evaluates the conditions of the attachments listening to the logic values.
  virtual void on_logic_param_changed(int32_t index);
  virtual void set_logic_listener(void* attachment, bool add);
  virtual location_c* location() = 0;
  virtual location_c* set_location(location_c* location) = 0;
  virtual void attach_updatable(updatable_c* u, bool attach);
  virtual AnimComposer* part_composer(AnimComposer* composer);
  virtual models::AnimComposer* get_anim_composer(int32_t index);
  virtual void set_position(const Vect3f& p);
  virtual void set_placement_value(float angle);
  virtual void set_scale(float factor);
  virtual float aux_value() { return 0.0f; }
  virtual bool aux_flag() { return true; }
  virtual float scale() const { return std::fabs(placement.scale); }
  virtual Mat4f carrier_matrix() const;
  virtual void set_model(uint32_t uid);
  virtual bool model_flag() const { return model && model->params.tracable; }
  virtual void detach_all();
  virtual int32_t variant_key(int32_t id) { return (void)id, -1; }
  virtual int32_t exchange_variant(int32_t index, int32_t value) { return (void)index, (void)value, -1; }
  // A model hung on a carrier is updated by its carrier, not by the updater's pass.
  virtual bool updated_by_carrier() const { return false; }

  // ---- placement -----------------------------------------------------------------------
  const Mat4f& placementMatrix();
  static void set_transform(mi_placement_s& p, float scale, float yaw, float tilt, float spin);

  // ---- model and parts -----------------------------------------------------------------
  void ensure_model();
  bool is_loaded();
  void refresh_parts();
  void bind_part_composers();
  void bind_pose_post_process();
  // The anim block of "target?anim"; null when the target or the question mark is
  // missing (animation -1, composer index untouched).
  ::AnimBlock* resolve_animation(std::string_view reference, int32_t& animation, int32_t& composer);
  void set_texture_transform(int32_t part, int32_t material, const float offset[2], const float scale[2]);
  void draw_parts(float dz);

  // ---- fades ---------------------------------------------------------------------------
  void start_alpha_mutator(int32_t index, int32_t ms, float target, float start);
  void start_dk_mutator(int32_t index, int32_t ms, float target);
  void start_dks_mutator(int32_t index, int32_t ms, float target);
  void fade_alpha(int32_t ms, float target, float start);
  void apply_alpha(int32_t index, float value);
  void apply_dk(int32_t index, float value);
  void apply_dks(int32_t index, float value);
  // Every part's alpha, dk and dks back to the model's values of that part.
  void reset_part_values();

  // ---- running animations --------------------------------------------------------------
  void remove_running_animation(anim_run_s* run);
  void clear_running_animations();
  bool advance_animations(bool force);
  bool has_over_animation() const;
  bool over_animation_flag() const;
  void freeze_animations();
  void unfreeze_animations();
  using visitor_fn = bool (*)(model_instance_c& instance, void* argument);
  bool for_each_attached_model(visitor_fn visitor, void* argument, bool include_self);

  // ---- attachments, capsules and shading ------------------------------------------------
  // Builds the attachment set from the model's description (none: no set) and binds it.
  void rebuild_attachments();
  attach_point_c* get_attach_point(int32_t kind, bool create);
  void add_attach_point(attach_point_c* point);
  model_instance_c* attach_model(uint32_t uid, attach_point_c* point, int32_t animation, bool place);
  model_instance_c* attachModelAt(int32_t kind, uint32_t uid, int32_t animation, bool place);
  model_instance_c* find_attached_model(int32_t kind, uint32_t uid);
  void detach_model_instance(model_instance_c* attached);
  void removeModelAttachments(int32_t kind, uint32_t uid);
  void remove_kind_attachments(int32_t partType);
  void removeFinishedAttachedModels();
  void setAttachmentsVisible(bool show);
  void applyAppearance(int32_t element);
  void register_capsule(ray_capsule_c* capsule, bool add);
  // The first capsule hit; t in lengths of the direction. A zero direction hits nothing.
  bool intersect_capsules(float& t, const Vect3f& origin, const Vect3f& direction);
  // The ray against the collision capsules when there are any, else against the model's
  // mesh, where the last draw placed it (the current placement before any draw).
  bool ray_test(const Ray& ray, float& t);
  void add_inradius_handler(evhandler_inradius_c* handler);
  // Tests the radius handlers, smallest |r| first, against the location's entities other
  // than self (null: none skipped): from the first radius somebody stands within, that
  // handler and every larger one becomes inside (a non-negative r fires); every smaller
  // one becomes outside (a negative r fires). Nothing without a location.
  void test_inradius_handlers(const LocationObject* self);
  // Attaches every event handler of the model to this instance.
  void attach_event_handlers();
  mi_shading_params_s& shading_params();
  void set_shading_vector(const float v[3], bool second);
  void set_shading_add(const float v[3]);
  void set_colour(const float rgb[3], bool enable);
  void set_shading_params(const mi_shading_params_s* source);
  void copy_look(model_instance_c& other);

  struct inradius_entry_s {
    evhandler_inradius_c* handler;
    int32_t state;
  };

  // ---- registration --------------------------------------------------------------------
  // Active list by the low update reasons (never with flag 0x80), idle array by the high.
  void register_active();
  void register_idle();
  // Leaves the updater's active list and idle array and drops its game-event subscriptions.
  void leave_updates();
  bool in_active_list() const;

  // Fields in their order.
  uint32_t objectId = 0;
  model_instance_c* prev = nullptr;  // the updater's active list
  model_instance_c* next = nullptr;
  updatable_c* updatablesHead = nullptr;
  updatable_c* updatablesTail = nullptr;
  std::vector<void*> logicListeners;
  mi_logic_params_c logic_{*this};
  attachments_c* attachments = nullptr;  // owned; null without attach points
  uint32_t flags = 0;
  uint32_t updateReasons = 0;
  model_c* model = nullptr;  // one reference
  std::vector<MeshInstanceState> parts;
  std::vector<std::unique_ptr<models::AnimComposer>> sharedComposers;
  std::vector<mutator_s*> alphaFades;  // slot 0 the whole instance, p + 1 part p
  std::vector<mutator_s*> dkFades;
  std::vector<mutator_s*> dksFades;
  mi_placement_s placement;
  int32_t pendingAnimation = 0;
  int32_t lastAdvanceStamp = 0;
  uint32_t packedColour = 0xFFFFFFFFu;
  std::vector<anim_run_s*> runningAnimations;
  std::vector<ray_capsule_c*> capsules;
  std::vector<inradius_entry_s> inradiusHandlers;
  std::unique_ptr<mi_shading_params_s> shading;
  // The placement of the last draw (its height offset in it) and whether there was one:
  // the pick meets the model where it was drawn.
  Mat4f drawnPlacement;
  bool drawnPlaced = false;

 private:
  void start_mutator(mutator_s::kind_e kind, int32_t index, int32_t ms, float target, float start,
                     bool startGiven);
  void apply(mutator_s::kind_e kind, int32_t index, float value);
  void fade_by_name(mutator_s::kind_e kind, std::string_view part, int32_t ms, float target);
  void release_run(anim_run_s* run);
  void set_frozen_bits(bool frozen);
  void drop_model_state();
};

// The root correction of a model whose zScale or zOffset is not neutral: the root
// translation t becomes t x zScale / scale, then t.z grows by (scale - zScale) x
// zOffset / scale. The context is the model.
void RootCorrection(void* model, ::models::AnimComposer& composer);

// A model instance spawned by the effect pool. While it plays it stands in its parent's
// location as a loose scene object; its effect animation's end gives it back to the pool.
class fx_model_instance_c : public model_instance_c, public WorldObject, public animation_event_receiver_c {
 public:
  static constexpr uint32_t kInLocation = 0x40000;
  static constexpr uint32_t kPlacementGiven = 0x80000;
  static constexpr uint32_t kPrecreated = 0x100000;

  // Builds the base, then sets the model while the updater refuses registrations, so the
  // new instance does not enter the updater from its constructor.
  fx_model_instance_c(model_instance_c* parent, uint32_t uid);
  ~fx_model_instance_c() override;
  static fx_model_instance_c* create(model_instance_c* parent, uint32_t uid);

  location_c* location() override { return location_; }
  location_c* set_location(location_c* location) override;
  float sound_volume() override { return volume; }
  float sound_pitch() override { return pitch; }
  mi_logic_params_c& logic_params() override {
    return parent ? parent->logic_params() : model_instance_c::logic_params();
  }
  void set_placement_matrix(const Mat4f& m) override;
  bool model_flag() const override { return false; }
  // Id 0 destroys the effect animation; another id of the model restarts it with that id,
  // or starts it when none runs.
  void play_animation(int32_t id, int32_t flag) override;
  int32_t variant_key(int32_t id) override;
  int32_t exchange_variant(int32_t index, int32_t value) override;
  // Plays the model's animation 1000 + k once; its end gives the instance back to the pool.
  void start_effect_animation(int32_t k);

  // Joins the parent's location: its loose objects, the updater; part values reset.
  void enterLocation();
  void leaveLocation();

  // The location's visit draws it once its placement was given; rays never hit it.
  void submit() override;
  bool intersectRay(const Ray& ray, float& t) override;
  bool onAnimationEnd(anim_run_s& run) override;

  model_instance_c* parent = nullptr;
  float volume = 1.0f;
  float pitch = 1.0f;
  anim_run_s* effectRun = nullptr;  // owned
  fx_model_instance_c* poolPrev = nullptr;
  fx_model_instance_c* poolNext = nullptr;
  int32_t poolIndex = 3;  // 0 active, 1 pre-created, 2 reusable, 3 in no list

 private:
  location_c* location_ = nullptr;
};
