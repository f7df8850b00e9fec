// The entity of the player's own character: a character with everything only the player
// has. It turns mouse actions into game actions (the input receiver and the cursor
// actions), is the camera's target, keeps the player's money, quests, talents,
// cooldowns, teleport points, the action in progress and the area-target marker, and is
// the session's player, the logic's player and the world entities' player at once. The
// Client creates it when the game starts and is its only owner. Main thread only.
//
// The operations live in several files of this folder, one per concern; the class below
// keeps one marked section of declarations per file.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/camera/camera.h"
#include "app/modules/messenger.h"
#include "core/strings/tstring.h"
#include "interface/core/mouse_event.h"
#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "entities/chars/model_instance_char.h"
#include "entities/dynamic/world_player.h"
#include "logic/records/storage_id.h"
#include "logic/schema/player.h"
#include "net/session/ports.h"

class model_instance_ui;
class WorldObject;
class logic_ability;

// The camera's interface under the names of the player's own operations. The landed
// interface's names clash with fields of the entity (position), so the entity answers
// through these.
class PlayerCameraTarget : public camera_target_c {
 public:
  void moveDirection(float& x, float& y) final { planarVelocity(x, y); }
  bool isMoving() final { return isSteering(); }
  void position(Vect3f& out) final { lookAtPoint(out); }
  bool takeCameraPreset(float& a, float& b, float& c) final { return takeJumpTarget(a, b, c); }
  float clampYaw(float yaw) final { return limitYaw(yaw); }
  float scalePitchRange(float value) final { return scaleHeight(value); }
  float maxDistance(float value) final { return limitDistance(value); }
  float adjustFov(float value) final { return limitPitch(value); }

 protected:
  virtual void planarVelocity(float& x, float& y) = 0;
  virtual bool isSteering() = 0;
  virtual void lookAtPoint(Vect3f& out) = 0;
  virtual bool takeJumpTarget(float& x, float& y, float& z) = 0;
  virtual float limitYaw(float yaw) = 0;
  virtual float scaleHeight(float value) = 0;
  virtual float limitDistance(float value) = 0;
  virtual float limitPitch(float value) = 0;
};

// The logic's view of the player. Its level, sex, experience, class and item test share
// names with the character's fields and operations, so the entity answers through these.
class PlayerLogicView : public LogicPlayer {
 public:
  uint32_t classId() const final { return logicClassId(); }
  int16_t level() const final { return logicLevel(); }
  void setLevel(int16_t level) final { setLogicLevel(level); }
  uint8_t sex() const final { return logicSex(); }
  int32_t experience() const final { return logicExperience(); }
  bool hasItem(uint32_t itemId) const final { return logicHasItem(itemId); }

 protected:
  virtual uint32_t logicClassId() const = 0;
  virtual int16_t logicLevel() const = 0;
  virtual void setLogicLevel(int16_t level) = 0;
  virtual uint8_t logicSex() const = 0;
  virtual int32_t logicExperience() const = 0;
  virtual bool logicHasItem(uint32_t itemId) const = 0;
};

// The session's view of the player. Its motion flags and guild id share names with the
// entity's fields, so the entity answers through these.
class PlayerSessionView : public SessionPlayer {
 public:
  std::uint32_t motionFlags() const final { return reportMotionFlags(); }
  std::uint32_t guildId() const final { return sessionGuildId(); }

 protected:
  virtual std::uint32_t reportMotionFlags() const = 0;
  virtual std::uint32_t sessionGuildId() const = 0;
};

class model_instance_player_c : public model_instance_char_c,
                                public PlayerCameraTarget,
                                public PlayerSessionView,
                                public PlayerLogicView,
                                public WorldPlayer {
 public:
  // actionFlags bits.
  static constexpr std::uint8_t kActionLeftHeld = 0x01;
  static constexpr std::uint8_t kActionGroundHeld = 0x02;
  static constexpr std::uint8_t kActionUrgent = 0x04;
  static constexpr std::uint8_t kActionRepeatAttack = 0x08;
  static constexpr std::uint8_t kActionCursorPoint = 0x10;
  static constexpr std::uint8_t kActionOnSchedule = 0x20;
  static constexpr std::uint8_t kActionWasMoving = 0x40;
  // targetingFlags bits.
  static constexpr std::uint8_t kTargetInteract = 0x01;
  static constexpr std::uint8_t kTargetChoosingArea = 0x02;
  static constexpr std::uint8_t kTargetAreaChosen = 0x04;
  static constexpr std::uint8_t kTargetAreaOnSelf = 0x08;
  static constexpr std::uint8_t kTargetWasMobile = 0x10;
  static constexpr std::uint8_t kTargetHalfTransparent = 0x20;
  // controlFlags bit 5: the server steers the player's motion.
  static constexpr std::uint8_t kControlSteered = 0x20;
  // The default attack as an action (kind 4, position 0).
  static constexpr StorageId kDefaultAttack = StorageId{4} << 24;

  // One quest: its task values (the state is the low byte of the first) and the
  // tracker's flag (1 when the entry is made).
  struct QuestEntry {
    std::vector<std::int32_t> values;
    std::uint8_t tracked = 1;
  };
  // One point of a teleport list as the server sends it: the point id (0 a free slot)
  // and the three values the portal window shows.
  struct TeleportPoint {
    std::uint32_t id = 0;
    std::uint32_t values[3] = {0, 0, 0};
  };
  // The chosen point of an area ability and its layer.
  struct AreaPoint {
    Vect3f point{0, 0, 0};
    std::uint32_t layer = 0;
  };

  // Input events (bus message 3).
  class inputclazz1300 final : public gmessage_receiver_c {
   public:
    explicit inputclazz1300(model_instance_player_c* owner) : gmessage_receiver_c(gmsg_input), owner_(owner) {}
    std::uint32_t handle(gmessage_param_s& param) override;
    // The bus forgets the receiver; the player stays the Client's.
    void removed() override {}

   private:
    model_instance_player_c* owner_;
  };
  // The request for the player (bus message 8): answers with the camera target.
  class getplclazz1301 final : public gmessage_receiver_c {
   public:
    explicit getplclazz1301(model_instance_player_c* owner) : gmessage_receiver_c(gmsg_get_player), owner_(owner) {}
    std::uint32_t handle(gmessage_param_s& param) override;
    void removed() override {}

   private:
    model_instance_player_c* owner_;
  };

  model_instance_player_c();
  ~model_instance_player_c() override;
  model_instance_player_c(const model_instance_player_c&) = delete;
  model_instance_player_c& operator=(const model_instance_player_c&) = delete;

  // Names found in more than one base: the entity's own.
  using model_instance_dynamic_c::position;
  using model_instance_dynamic_c::motionFlags;
  using model_instance_dynamic_c::level;
  using model_instance_char_c::hasItem;
  using model_instance_char_c::sex;
  using model_instance_char_c::guildId;
  std::u16string name() const override { return name_; }

  // ---- the entity's operations (model_instance_player.cpp) ---------------------------
  void removeBuff(std::int32_t buffId, std::int32_t casterId) override;
  void applyBuff(const BuffPtr& buff) override;
  // With true it also forgets that the left button is held.
  void stopMovement(bool flag) override;
  // The interface scripts' "player" and the markup translator answering through infoValue.
  void bindInfo() override;
  void unbindInfo() override;
  // A change of the look flags goes to the server.
  bool setLookFlags(std::uint8_t flags) override;
  // The per-frame step while in a location.
  void tick(float dt) override;
  // The input receiver's work: one input event.
  void onInput(std::int32_t action, bool pressed);
  // Leaving a location releases the follower.
  void onRemovedFromLocation(location_c& location) override;

  // ---- the camera target -------------------------------------------------------------
  void planarVelocity(float& x, float& y) override;
  bool isSteering() override;
  void lookAtPoint(Vect3f& out) override;
  bool takeJumpTarget(float& x, float& y, float& z) override;
  float limitYaw(float yaw) override;
  float scaleHeight(float value) override;
  float limitDistance(float value) override;
  float limitPitch(float value) override;

  // ---- the session's player ----------------------------------------------------------
  bool alive() const override;
  bool inCombat() const override;
  bool hasPrivilege(std::uint32_t low, std::uint32_t high) const override;
  // The player flag privilege bit 8 asks for before the cursor moves the player: alive.
  bool cursorMoveFlag() const override { return alive(); }
  std::int32_t nextMoveReportTime() const override { return nextMoveTime; }
  PlayerGlowFields glowFields() const override;
  LogicPlayer* logicPlayer() override { return this; }
  camera_target_c* cameraTarget() override { return this; }
  void bindInterface() override { bindInfo(); }
  bool ownerStatistics(float values[4]) const override;
  std::uint32_t reportMotionFlags() const override;
  std::uint32_t sessionGuildId() const override { return static_cast<std::uint32_t>(guildId); }

  // ---- the logic's player ------------------------------------------------------------
  std::uint32_t logicClassId() const override;
  std::int16_t logicLevel() const override { return level_; }
  void setLogicLevel(std::int16_t level) override { level_ = level; }
  std::uint8_t logicSex() const override { return sex; }
  std::int32_t logicExperience() const override { return static_cast<std::int32_t>(experience); }
  bool logicHasItem(std::uint32_t itemId) const override;
  std::uint64_t rights() const override { return privileges; }
  // No value of the player scales quest experience.
  float questExpFactor() const override { return 1.0f; }
  std::int32_t& talentLevel(std::uint32_t id) override { return talents[id]; }
  const SchemaVectorHandle* activeBuff(std::uint32_t id) const override;
  SchemaVector* charVector() const override { return values.get(); }
  const LogicItemInstance* itemAt(std::uint32_t place) const override;
  std::span<const std::int32_t> questProgress(std::uint32_t questId) const override;

  // ---- the world entities' player ----------------------------------------------------
  void targetToInteract(SessionEntity& entity) override;
  std::uint32_t worldServerId() const override { return serverId(); }
  Vect3f worldPosition() const override { return position; }
  float worldRadius() const override { return radius; }
  std::uint32_t ownerMark() const override;

  // ---- cursor actions (player_cursor.cpp) --------------------------------------------
  // What lies under the cursor and what the player does with it: hover, cursor name,
  // selection, attack, interaction, pick-up, walking and the area point.
  void cursorAction(bool pressed, bool moveToCursor, bool rightClick);
  // What the player does with the object (null: none) and point under the cursor, and
  // the cursor's name: the part of the cursor action after the pick.
  void cursorDecision(WorldObject* object, const Vect3f& point, bool pressed, bool moveToCursor, bool rightClick);
  // The session's G_MOVE_TO_CURSOR.
  void cursorAction() override { cursorAction(false, true, false); }
  // Plans a path to the point (x, y, layer) at height z; with apply the player walks it.
  // False when the player cannot walk there.
  bool moveTo(float x, float y, std::int32_t layer, float z, bool apply, float stopDistanceSq);
  bool canReach(SessionEntity& entity);
  // The location's straight walk from one point to another on the layer is clear.
  bool straightLineClear(float x0, float y0, std::int32_t layer, float x1, float y1);
  // Uses an interactive object of the location; true when it is out of reach.
  bool useInteractiveObject(model_instance_c& object);
  // Queues the movement report (CQ_MOVE_XY) with the flags.
  void sendMove(std::uint32_t flags) override;
  // Walks to a dropped item to pick it up.
  void takeItem(SessionEntity& item, bool apply);
  // Picks up the item of takeTarget once in reach.
  void takeIfInReach();
  // The dropped item the pick-up key takes, or null.
  SessionEntity* nearestPickableItem();
  void showAreaMarker();
  void hideAreaMarker(bool keepSelfCentred);
  // The dynamic entity under the mouse now (the cursor's last pick).
  SessionEntity* entityUnderCursor();
  // The marker model of the selected area ability; 0 for the default ones.
  std::uint32_t selectedAreaMarkerModel() const;
  // The first ability-storage entry of that ability id; 0 when none.
  StorageId abilityEntry(std::uint32_t abilityId) const;

 private:
  // The cursor over a ground point; the cursor name chosen (the one given when none).
  const char* groundAction(const Vect3f& point, bool pressed, const char* cursor);
  // The area ability's point chosen: centred on the player, one unit toward the point.
  void chooseAreaPoint(const Vect3f& point, std::int32_t layer);
  // The area marker at the point and layer, turned from the player toward a point.
  void placeAreaMarker(const Vect3f& at, std::int32_t layer, const Vect3f& toward);
  // The way-point marker where the player walks to.
  void showWayPoint(const Vect3f& point, std::int32_t layer);

 public:

  // ---- ability use (player_abilities.cpp) --------------------------------------------
  // The ability an action names: a record's type id in the ability storage, a bag item's
  // "abilityId"; 0 for other kinds and the empty id.
  std::uint32_t abilityIdOf(StorageId ref) const;
  // Selects the ability or item use of ref, or (with 0) cancels the selection; tells the
  // player in the chat why a request is refused.
  void checkAbilityUse(StorageId ref);
  // The per-frame action update: following, the end of a use phase, talking and picking
  // up on arrival, and the use once in range.
  void updateAction();
  // The squared distance within which the use goes out (approach: where walking stops).
  float useRangeSq(const logic_ability& ability, bool approach);
  // Starts the selected use and sends CQ_ATK.
  void performUse(std::uint32_t targetId, float x, float y, std::uint32_t layer);
  // When the index-th hit of the running use lands (seconds from now, for an action of
  // that length).
  float hitDelay(std::uint32_t ability, std::int32_t index, float seconds);
  // Ends a channel, the choosing of an area point or a walk to a use, else drops the
  // target; false when there was nothing to cancel.
  bool cancelAction();
  // The part of the ability's cooldown that has passed, 0 to 1.
  float cooldownFraction(std::uint32_t abilityId) const;
  // SQ_CHANGE_ABILITIES_COOLDOWN: the cooldowns of the listed abilities (the player's own
  // when none) moved by factor times their full cooldown.
  void applyCooldownChange(float factor, const std::vector<std::uint16_t>& abilities);
  void startCast(std::uint32_t ability, float seconds) override;
  void startChannel(std::uint32_t ability, float seconds) override;
  using model_instance_dynamic_c::setTarget;
  model_instance_dynamic_c* setTarget(model_instance_dynamic_c* entity) override;
  void setCooldown(std::uint32_t ability, float seconds) override;
  // The session's names of the above.
  void checkAbilityUse() override;
  void useAbility(std::uint32_t abilityId) override;
  std::int32_t attackHitCount() const override { return hitTimeCount; }
  float attackHitTiming(std::int32_t i, float duration) const override;
  bool cancelCast() override { return cancelAction(); }
  void scaleCooldowns(float factor, const std::vector<std::uint16_t>& abilities) override {
    applyCooldownChange(factor, abilities);
  }

 private:
  const logic_ability* abilityOf(StorageId ref) const;
  bool disabledByBuffs(const logic_ability& ability) const;
  bool cooldownRunning(std::uint32_t abilityId) const;
  // value12, doubled for a fist or pistol in the right hand.
  float weaponUseTime() const;
  // Drops the selection and the repeat (and the current action unless its phase runs).
  void clearAction();

 public:

  // ---- item operations (player_items.cpp) --------------------------------------------
  // Every operation with doIt false only asks whether it would be done: it sends nothing
  // and shows no text. Requests go to the server; the records change when it answers.
  // Throws the item of a place away (destroys a shadow item), asking first where the
  // player confirms; false when nothing was done or asked.
  bool dropItem(StorageId id);
  // Moves an item between places through the storage windows (to 0: the source's window
  // uses it).
  bool moveItem(StorageId from, StorageId to, bool doIt);
  // Uses a bag item: a shown storage window may take it first (tryWindows); a usable
  // item is used, a box opened, equipment put on.
  bool useBag(StorageId id, bool doIt, bool tryWindows);
  // An item of any storage moved onto a bag place.
  bool moveIntoBag(StorageId from, StorageId to, bool doIt);
  // Within the bag or between a warehouse and the bag: Shift moves one, Ctrl half, Alt
  // hands a stack of three or more to the split window; stacks of one item join, other
  // items exchange places.
  bool moveWithinStorage(StorageId from, StorageId to, bool doIt);
  // An item put on an equipment place: the class, level and sex checks (their texts only
  // when done, none with privilege bit 10), then the rules of the slots and hands.
  bool equip(StorageId from, StorageId to, bool doIt);
  // Whether the ground cell under the player lets items be dropped.
  bool canDropHere();
  // The first free slot of a bag page (page 1 always has 65), -1 when none.
  std::int32_t findFreeSlot(std::int32_t page) const;
  // Whether a stack of the item on the page has room (for a set: of any of its items).
  bool hasStackRoom(std::int32_t page, std::int32_t itemId) const;
  // Whether the item's bag page has room for the amount; otherwise the text goes to the
  // chat.
  bool countFreeSlotsFor(std::int32_t itemId, std::int32_t amount, const std::u16string& text) const;
  // Whether the money of currency 0 reaches the amount; otherwise the text goes to the
  // chat.
  bool hasMoney(std::int64_t amount, const std::u16string& text) const;
  // Whether some bag place of any page holds the item (the equipment test is hasItem).
  bool hasBagItem(std::int32_t itemId) const;
  // The bag sizes (pages 0, 2, 3 and the warehouse; page 1 follows them) and a record for
  // every slot of pages 0 to 3.
  void readBagSizes(PacketReader& reader);
  // After the places a and b exchanged: when the item now at a (a bag or equipment place)
  // is equipment, the quick-bar records bound to a follow it to b (emptied when b is 0)
  // and those bound to b go to a. True when any changed.
  bool followItemExchange(StorageId a, StorageId b);
  // The bag page of an item; -1 for an unknown item.
  static std::int32_t bagTabOf(std::int32_t itemId);
  // The drop confirmations alive.
  static std::int32_t dropConfirmations();
  void readSlotCounts(PacketReader& reader) override;
  // The records of both places take the contents that follow the ids, then the quick bar
  // follows (the Client saves it).
  void exchangeItems(std::uint32_t from, std::uint32_t to, PacketReader& reader) override;
  // The quick bar's keys: moveItem.
  bool useItem(std::uint32_t source, std::uint32_t destination, bool flag) override;
  // A free slot of the item's page or a stack of it with room; a key item in the bag.
  bool bagHasRoomFor(std::uint32_t itemId, std::int32_t count) const override;
  bool hasKeyItem(std::uint32_t itemId) const override;
  // The record of a place when it holds an item.
  const ItemRecord* itemRecord(StorageId id) const;

  // ---- messages and spawn record (player_messages.cpp) -------------------------------
  // The character's record, then the player's part; then bindInfo.
  void readSpawn(PacketReader& reader) override;
  // The player's messages (31, 112, 1012, 1013, 1016, 1017, 1018); false for other ids.
  bool readPacket(PacketReader& reader) override;
  // Action messages 90 to 96 are the player's; the others the character's.
  void readAction(std::int32_t time, PacketReader& reader) override;
  // SA_TELEPORT: point id, x, y, facing, layer byte (bit 4: shown half transparent).
  void applyTeleport(PacketReader& reader) override;
  // A teleport point list into teleportPointsA (first) or teleportPointsB.
  void readTeleportPoints(PacketReader& reader, bool first) override;
  // Three u32 into pvpValues.
  void readPvpValues(PacketReader& reader) override;
  // SQ_INFANTAS_LIST: u16 count, then the travel points' NPC ids (u32).
  void readInfantas(PacketReader& reader) override;
  // SA_GUILD_INFO: the guild id, the rank (kept as the guild value) and the name.
  void setGuildInfo(std::uint32_t id, std::uint32_t rank, const std::u16string& guild) override;
  // The player's part of the spawn record after the character's.
  void readPlayerRecord(PacketReader& reader);
  // i32 count and that many quest entries into quests (emptied first); unknown quests are
  // dropped, the first trackable one becomes trackedQuest when none is. False when the
  // list was cut short.
  bool readQuestList(PacketReader& reader);
  // Byte n and n task values; false when cut short.
  static bool readTaskValues(PacketReader& reader, std::vector<std::int32_t>& values);
  void readItemChange(PacketReader& reader);
  void readClassChange(PacketReader& reader);
  void readTeleportQuestion(PacketReader& reader);
  void readQuestNotice(PacketReader& reader);
  void readQuestUpdate(PacketReader& reader);

  // ---- quests, talents, shown values, quick bar (player_quests.cpp) ------------------
  // The quest state of task values: the low byte of the first, 0 without one.
  static std::int32_t questState(const std::vector<std::int32_t>& values);
  // CQ_QBAR_CHANGE with the quick bar and quest tracker layout.
  void saveQuickBar() override;
  // SQ_QBAR: the layout read back (an empty or unreadable archive changes nothing); the
  // quick bar window refreshes in any case.
  void readQuickBar(PacketReader& reader) override;
  // The quest followed on the maps; none for 0 or a finished quest (state 4).
  void setTrackedQuest(std::uint32_t questId);
  // The NPC the tracked quest leads to once its state is 3 ("npc2", else "npc"); 0 when none.
  std::uint32_t trackedQuestTarget() const;
  // The quests offered from the quest button (bit 0x100 of the first task value).
  std::int32_t offeredQuestCount() const;
  // CQ_BEGIN_QUEST_DIALOG for the first offered quest in id order; nothing without one.
  void openOfferedQuest();
  // Whether one of the player's quests still needs the item (or, asContainer, opens it).
  bool questNeedsItem(std::uint32_t itemId, bool asContainer) const override;
  // CQ_LEARN_TALENTS with the talents whose level differs from the stored one (sent even
  // when none does); the levels sent are stored.
  void learnTalents(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pending);
  // False for id 0; a stored talent by its level, else whether a buff of that id is on.
  bool hasTalent(std::uint32_t id) const override;
  void clearTalents() override;
  void setPrivileges(std::uint64_t bits) override;
  // The character's keys, then "Infanta", "Exp", "ExpMax" and "ExpToLv".
  bool infoValue(const std::string& key, std::u16string& text) override;
  // The gold icon and the amount, coloured by whether purse[0] covers it.
  std::u16string moneyText(std::uint32_t amount) const;
  // Whether the player sees the stealthed entity.
  bool canSeeStealthed(model_instance_dynamic_c& entity);

  // ---- fields, in their order --------------------------------------------------------
  // (The camera target's weak handles are the camera_target_c's own SafeObject list.)
  inputclazz1300 inputReceiver{this};
  getplclazz1301 playerQueryReceiver{this};
  std::array<std::uint64_t, 4> purse{};        // money by currency; 0 is what prices use
  std::map<std::uint32_t, QuestEntry> quests;  // by quest id
  std::vector<std::uint32_t> infantaPoints;    // the paid-travel points (the Client fills them)
  std::uint32_t experience = 0;
  std::vector<TeleportPoint> teleportPointsA;  // offered by teleport abilities of kind 1
  std::vector<TeleportPoint> teleportPointsB;  // offered by the other teleport abilities
  std::array<std::uint32_t, 3> pvpValues{};
  std::array<std::uint16_t, 5> bagSizes{};     // bag pages 0 to 3, then the warehouse
  std::map<std::uint32_t, std::int32_t> talents;  // talent id -> level
  std::uint64_t privileges = 0;                   // bit 10 lifts the equipment class check
  std::int32_t moveDirty = 0;
  std::uint8_t actionFlags = kActionOnSchedule;
  std::uint8_t targetingFlags = 0;
  float turnSpeed = 0;
  StorageId currentAction = 0;
  StorageId selectedAction = 0;
  SafePtr<SessionEntity> nextTarget;
  std::int32_t rmbPressDue = -1;
  std::int32_t lmbPressDue = -1;
  std::array<std::int16_t, 2> rmbPressMouse{};
  // Only compared with the entity under the mouse; a handle, so that another entity at
  // the same address never passes for it.
  SafePtr<SessionEntity> rmbPressObject;
  SafePtr<SessionEntity> takeTarget;
  // The interactive object to use on arrival (a location model).
  SafePtr<model_instance_c> interactTarget;
  std::map<std::uint32_t, std::int32_t> cooldowns;  // ability id -> due time
  Vect3f cursorPoint{0, 0, 0};
  std::int32_t nextMoveTime = -1;
  std::uint32_t trackedQuest = 0;
  std::int32_t hitTimeCount = 0;
  std::array<float, 5> hitTimeFractions{};
  std::array<StorageId, 2> pendingEquip{};
  std::uint32_t teleportJumpPoint = 0;
  AreaPoint areaPoint;
  // A handle: the location may take the marker away with its other objects.
  SafePtr<model_instance_c> areaMarker;
  SafePtr<model_instance_c> follower;
  float huntProgress = 0;
  std::int32_t chosenTeleportPoint = -1;
  std::uint32_t infantaId = 0;
  std::int32_t equipDelayDue = -1;
  // Set whenever the server exchanges or changes an item of the player; the mail window
  // takes the next attachment once the last one arrived, and clears it.
  bool itemsChanged = false;

 private:
  bool translateTag(const WideString& name, const WideString& value, WideString& out, Control* control);
  // The location's follower model: created, dropped and placed.
  void updateFollower(location_c& location);
  void releaseFollower();

  SharedRef<TagTranslator> translator_;  // the one bindInfo installed
};
