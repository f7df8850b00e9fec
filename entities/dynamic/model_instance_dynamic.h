// The base of every server-driven entity of a location (mobs, barrels, NPCs, characters,
// the player, dropped items, bullets) and of the local entities that never come from the
// server. An entity is at once a scene object of its location (drawn and ray-tested), an
// animated model instance of the location layer, a receiver of its animations' ends and
// the entity the network session talks to. The kinds override the virtual operations
// below; the per-frame step and the action messages live in their own files. Main thread
// only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/math/quat.h"
#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "entities/dynamic/buff_list.h"
#include "effects/curves/curve_data.h"
#include "entities/helpers/task_queue.h"
#include "entities/texts/dynamic_text.h"
#include "logic/schema/schema.h"
#include "models/instance/model_instance_cl.h"
#include "net/session/ports.h"

class Control;
class logic_buff;

// The label-options counter: every change that may show or hide name labels bumps it,
// and an entity decides its label's visibility again when its stamp differs.
std::int32_t& LabelOptionsCounter();

// Names of fields that the session's entity interface already uses for its accessors
// carry a trailing underscore: stateFlags_, level_, name_, layer_ and target_.
class model_instance_dynamic_c : public model_instance_scene_c,
                                 public animation_event_receiver_c,
                                 public virtual SessionEntity {
 public:
  // Kind masks: 4 marks a dynamic entity, each kind adds its bit.
  static constexpr std::uint32_t kKindDynamic = 0x004;
  static constexpr std::uint32_t kKindPlayer = 0x0C4;

  // stateFlags_ bits.
  static constexpr std::uint8_t kStateRun = 0x01;
  static constexpr std::uint8_t kStateMobile = 0x02;
  static constexpr std::uint8_t kStateAlive = 0x04;
  static constexpr std::uint8_t kStateReleased = 0x08;
  static constexpr std::uint8_t kStateValue60 = 0x20;
  static constexpr std::uint8_t kStateOneShot = 0x40;
  static constexpr std::uint8_t kStatePreview = 0x80;
  // controlFlags bits (the low nibble counts the buffs that hold the entity still).
  static constexpr std::uint8_t kControlTarget = 0x10;
  static constexpr std::uint8_t kControlCombat = 0x40;
  static constexpr std::uint8_t kControlHideModel = 0x80;
  // motionFlags bits.
  static constexpr std::uint8_t kMotionChannelling = 0x01;
  static constexpr std::uint8_t kMotionPath = 0x02;
  static constexpr std::uint8_t kMotionJumping = 0x08;
  static constexpr std::uint8_t kMotionRestPose = 0x10;
  static constexpr std::uint8_t kMotionFirstUpdate = 0x20;
  static constexpr std::uint8_t kMotionRemove = 0x40;
  static constexpr std::uint8_t kMotionBanner = 0x80;
  // Buff flag bits of the logic buff's flag word.
  static constexpr std::int32_t kBuffCountLow = 0x4;
  static constexpr std::int32_t kBuffCountHigh = 0x8;
  static constexpr std::int32_t kBuffHold = 0x10;
  static constexpr std::int32_t kBuffTint = 0x80;
  static constexpr std::int32_t kBuffTransparent = 0x1000;

  // One active buff: a private copy of the logic buff's schema values with the values
  // sent with it, its ids, its end time and the model attachment that shows it.
  struct Buff : SchemaVectorHandle {
    std::int32_t buffId = 0;
    std::int32_t casterId = 0;
    std::int32_t endTime = 0;           // frame clock
    // The attachment showing it, or null; a handle, since the model can go first (an effect
    // that finished, the attach points emptied) and its address be taken by another.
    SafePtr<model_instance_c> effect;
    std::uint32_t sequence = 0;         // running number of the list
  };
  using BuffPtr = std::shared_ptr<Buff>;

  // One held-back action message: the time it applies as of and the whole message. The
  // session's queue of the entity (actionQueue) holds them.
  using InterHitPacket = SessionEntity::QueuedAction;

  // One leg of a path: its end point, flags (bit 3: take the layer on arrival), yaw and
  // speed.
  struct Waypoint {
    float x = 0;
    float y = 0;
    std::uint32_t flags = 0;
    float yaw = 0;
    float speed = 0;
  };

  model_instance_dynamic_c();
  ~model_instance_dynamic_c() override;

  // ---- the primary operations, in slot order -----------------------------------------
  // (Slots 1 and 2, the world object's visibility update and ray test, are the scene
  // model's: the parts drawn once loaded; capsules, else the mesh.)
  // The kind's spawn record; the base reads the u32 server id.
  void readSpawn(PacketReader& reader) override;
  // A message addressed to this entity; the base takes none.
  bool readPacket(PacketReader& reader) override;
  // Speed factor of a cast animation of the ability for that many seconds.
  virtual float castSpeed(std::uint32_t ability, float seconds);
  virtual void startCast(std::uint32_t ability, float seconds);
  virtual void startChannel(std::uint32_t ability, float seconds);
  // Removes the buff of both ids, undoing its counters; an absent pair changes nothing.
  virtual void removeBuff(std::int32_t buffId, std::int32_t casterId);
  // Moves the target mark (bit 4 of controlFlags) to the new target and keeps a weak
  // handle to it; answers it.
  virtual model_instance_dynamic_c* setTarget(model_instance_dynamic_c* entity);
  virtual void setCombat(bool on);
  virtual void stopMovement(bool flag);
  // Starts the removal fade; the seconds it lasts (0: remove at once).
  virtual float fadeOut();
  // Creates or renews the name label with the text (markup in it is shown literally).
  virtual void setLabel(const std::u16string& text);
  virtual bool isAttackable() const { return (stateFlags_ & kStateMobile) != 0; }
  virtual bool isTargetable() const { return true; }
  virtual std::string infoIcon() const { return {}; }
  virtual std::string infoPanelName() const { return {}; }
  // The entity's banner message: flag byte, wide text, u32 value.
  void readBanner(PacketReader& reader) override;
  // A context-menu command: 1 asks the server to let the entity join the party.
  virtual void menuCommand(std::int32_t command);
  virtual void bindInfo() {}
  virtual void unbindInfo() {}
  bool isInteractive() const override { return true; }
  virtual void activateSpeaking() {}
  virtual model_instance_c* modelInstance() { return this; }
  // Adds the buff, or lets it take over the entry it renews.
  virtual void applyBuff(const BuffPtr& buff);
  // An action message as of the frame-clock time.
  virtual void readAction(std::int32_t time, PacketReader& reader);
  virtual bool infoValue(const std::string& key, std::u16string& text);

  // ---- the model instance's operations -----------------------------------------------
  // The model instance update; then, with motionFlags bit 6, the entity leaves its
  // location (and is deleted by it).
  void update() override;
  // Ends the action animation when the key is 0 or its id, then the instance's own.
  void stop_over_animations(std::int32_t key, float seconds) override;
  // Starts, switches or (id 0) ends the state animation; nothing while frozen.
  void play_animation(std::int32_t id, std::int32_t flag) override;
  void setLayeredPosition(const Vect3f& point, std::int32_t layer) override;
  void set_placement_value(float angle) override;
  float aux_value() override { return moveSpeed; }
  void set_model(std::uint32_t uid) override;
  bool isDynamic() const override { return true; }

  // ---- the receiver -----------------------------------------------------------------
  // The end of a running animation: a one-shot entity is marked for removal; a hit
  // reaction ends; the finished action animation is handed to the instance's list.
  bool onAnimationEnd(anim_run_s& run) override;

  // ---- non-virtual operations --------------------------------------------------------
  // Plays the action animation id + 1000 at the speed factor; id 0 ends it.
  void playActionAnimation(std::int32_t id, float speed);
  // Places the entity on the ground of its location at (x, y) on the layer (z 0 without
  // a location).
  void setPosition(float x, float y, std::int32_t layer);
  void setPositionOnLayer(float x, float y) { setPosition(x, y, layer_); }
  model_instance_dynamic_c* targetEntity() const;
  // Stores the relation word; a change renews the label with the name.
  void setRelationFlags(std::uint32_t flags);
  // Runs the task now when due is -1 or not later than the frame clock, else keeps it.
  void scheduleTask(std::int32_t due, TaskBase* task) { tasks.schedule(due, task); }
  // Stores maxHp; hp becomes min(maxHp, alive ? max(hp, 1) : 0).
  void setMaxHp(std::int32_t value);
  Buff* findBuff(std::int32_t buffId) const;
  // An i16 count, then that many buff entries, each applied; a negative count reads
  // nothing and the first entry the reader cannot complete ends the list.
  void readBuffs(PacketReader& reader);
  // One buff entry with a private copy of the logic buff's values and the changed ones.
  BuffPtr readBuffEntry(PacketReader& reader);
  // Sizes the banner to its button.
  void fitBanner();

  // ---- the session's entity ------------------------------------------------------------
  std::uint32_t serverId() const override { return model_instance_c::objectId; }
  std::uint32_t typeWord() const override { return kindMask; }
  std::uint32_t stateFlags() const override { return stateFlags_; }
  void setStateFlags(std::uint32_t flags) override { stateFlags_ = static_cast<std::uint8_t>(flags); }
  float x() const override { return position.x; }
  float y() const override { return position.y; }
  std::u16string name() const override { return name_; }
  SessionEntity* target() const override { return targetEntity(); }
  bool showsTargetFrame() const override { return isTargetable(); }
  // The placement glide (startGlide): from the source's placement into the entity's own.
  void emergeFrom(const Mat4f& sourcePlacement, float seconds) override;
  void destroy() override { delete this; }
  void applyAction(std::int32_t time, PacketReader& reader) override { readAction(time, reader); }
  float beginRemoval() override { return fadeOut(); }
  void setCasting(std::uint32_t ability, float duration) override { startChannel(ability, duration); }
  void setTarget(SessionEntity* entity) override;
  void stopMoving(bool flag) override { stopMovement(flag); }
  void setPosition(float x, float y) override { setPositionOnLayer(x, y); }
  std::uint32_t displayState() const override { return relationFlags; }
  void setDisplayState(std::uint32_t flags) override { setRelationFlags(flags); }
  void addTask(std::int32_t due, TaskBase* task) override { scheduleTask(due, task); }
  std::uint8_t level() const override { return static_cast<std::uint8_t>(level_); }
  std::int32_t layer() const override { return layer_; }
  float actionAnimSpeed(std::uint32_t ability, float duration) override { return castSpeed(ability, duration); }
  void playAction(std::uint32_t ability, float duration) override { startCast(ability, duration); }
  using model_instance_scene_c::setPosition;

  // ---- the per-frame update and the movement messages (entity_update.cpp) --------------
  // The per-frame hook: held actions, tasks, the path, the ground, the turn, the state
  // animation, the glide, the attachments' visibility and the label.
  void tick(float dt) override;
  // SA_UPDATE_INTER_PC_POS after the entity id: f32 x, y, u32 flags, f32 yaw, speed.
  void readPathMove(PacketReader& reader);
  // SA_UPDATE_IPC_WM after the entity id: byte gait, f32 speed.
  void readWalkMode(PacketReader& reader) override;
  // The jump block: f32 delay, f32 duration, 12 bytes, f32 x, y, u32 layer (low byte).
  void readJump(PacketReader& reader, bool face);
  void turnTo(float yaw) override;
  // Starts a turn toward the point (no turn closer than 0.001).
  void faceToward(float x, float y);
  // Takes the next waypoint as the current leg; zero-length or zero-speed legs are passed.
  void nextWaypoint();
  // Ends the channel, stops, drops target, label and buffs, and marks a corpse that does
  // not lie flat and open (logic field 0 bit 2).
  void beginDying();
  void chooseStateAnimation();
  bool isMovingNow() const;
  bool isCasting() const override;
  bool isBusy() const override;
  // The speed factor moves the current leg along: the time left shrinks, the velocity grows.
  void changeSpeed(float speed);
  // Session operations answered by the above.
  void readPositionUpdate(PacketReader& reader) override { readPathMove(reader); }
  void readMovement(PacketReader& reader, bool face) override { readJump(reader, face); }
  void facePoint(float x, float y) override { faceToward(x, y); }
  // SQ_NATURAL_DEATH: not alive, dying, logic field 0 bit 3.
  void die() override;
  float yaw() const override;
  std::int32_t hitEventCount() override;
  float hitEventTime(std::int32_t i) override;
  Mat4f attachPoint(std::int32_t code) override;
  // What the label shows this frame: the name, the health bar and its fraction.
  struct LabelView {
    bool name = false;
    bool bar = false;
    float health = 0;
  };
  virtual LabelView labelView();

  // ---- fields, in their order --------------------------------------------------------
  std::uint8_t stateFlags_ = 7;
  std::uint8_t buffCounters = 0;
  std::uint8_t controlFlags = 0;
  std::uint8_t motionFlags = 0;
  std::uint32_t effectCounters = 0;
  std::int32_t labelStamp = -1;
  std::int16_t level_ = 1;
  std::u16string name_;
  std::uint32_t relationFlags = 0;
  float radius = 1.0f;
  std::int32_t maxHp = 100;
  std::int32_t lookCounter = 0;
  SchemaVectorListT<BuffPtr> buffs;  // formulas reach it once attached to a List entry
  std::uint32_t buffSequence = 0;
  // hitTimes and the held actions (actionQueue) are the session entity's fields.
  std::int32_t lastDamageTime = 0;
  std::int32_t hp = 100;
  std::int32_t animState = 0;
  float moveTimeLeft = 0;
  std::vector<Waypoint> waypoints;
  Waypoint moveTarget;
  float legYaw = 0;
  Vect2f velocity{0, 0};
  Vect3f position{0, 0, 0};
  Quat orientation;
  float turnDelta = 0;
  float turnStartYaw = 0;
  float turnElapsed = 0;
  Vect3f tiltVelocity{0, 0, 0};
  std::uint8_t layer_ = 0;
  std::uint8_t jumpLayer = 0;
  std::int8_t passThreshold = 1;
  float hoverSpeed = 0;
  CurvePair<float> hoverCurve;
  CurveDataBase<float> hoverData{0.0f, 0.0f, 10.0f, false};  // the curve hoverCurve runs over
  SafePtr<SessionEntity> target_;
  SharedRef<DynamicText::MyText> label;
  std::int32_t castEndPad = -1;
  std::int32_t moveLockEnd = -1;
  std::int32_t moveResume = -1;
  std::int32_t castPhaseEnd = -1;
  std::int32_t stateHold = -1;
  std::int32_t busyUntil = -1;
  std::int32_t castAbility = 0;
  float moveSpeed = 0;
  std::int32_t flashEnd = -1;
  std::int32_t glideEnd = -1;
  float glideRate = 0;
  Vect3f glidePosition{0, 0, 0};
  Quat glideOrientation;
  Vect3f groundNormal{0, 0, 1};
  SafePtr<Control> banner;
  anim_run_s* stateAnimation = nullptr;   // owned
  anim_run_s* actionAnimation = nullptr;  // owned until its end hands it over
  TaskQueue tasks;

 protected:
  // Shows the buff's effect model where its attach type hangs it, else as a hit model;
  // the attachment, or null.
  model_instance_c* attachBuffEffect(std::uint32_t uid);
  // Tells the session's buff displays that the list changed.
  void buffsChanged();

 private:
  void releaseRun(anim_run_s*& run);
  // Places the label over the model and shows its name and bar as labelView says.
  void updateLabel();
};

// The logic buff of an entry (the table's first for an unknown id; null while the table
// is empty).
const logic_buff* LogicBuffOf(std::int32_t buffId);

// The entity a picked object stands for: the entity itself, or the entity that carries a
// model hung on it (at any depth, weapons and what hangs on them included); null for
// anything else.
model_instance_dynamic_c* EntityOfPick(WorldObject* object);
