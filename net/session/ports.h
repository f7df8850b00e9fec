// What the session calls in the subsystems that come after it in the library order: the
// entities, the location, the models, the game windows and the chat. Those subsystems
// call the session themselves, so it reaches them only through these small interfaces.
// Each has a default that does nothing (no entity, no location, plain windows, no chat
// window) until its owner installs the real one at start-up; tests install recording
// fakes. Every setter returns the previous object; null restores the default.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/math/matrix.h"
#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "net/link/packet.h"

class Control;
class Form;
class TaskBase;
class SessionTask;
class LogicPlayer;
class camera_target_c;
class MessageBoxAction;
class EditTextAction;
struct ItemRecord;

// ---- Entities ----

// State flag bits of a server-driven entity.
constexpr std::uint32_t kEntityAlive = 1u << 1;
constexpr std::uint32_t kEntityVisible = 1u << 2;
constexpr std::uint32_t kEntityShown = 1u << 3;
constexpr std::uint32_t kEntityDuelling = 1u << 4;

// Type words the session tells apart.
constexpr std::uint32_t kTypeMob = 12;
constexpr std::uint32_t kTypeChest = 20;
constexpr std::uint32_t kTypePawn = 0x404;
constexpr std::uint32_t kTypeCharacterBits = 0x44;  // both set: a character (the player too)

inline bool isCharacterType(std::uint32_t typeWord) {
  return (typeWord & kTypeCharacterBits) == kTypeCharacterBits;
}

// Motion flags of the player that ask for a movement report when both are set.
constexpr std::uint32_t kMotionReportPair = 4u | 32u;

// The ranged weapon a character wields: how its projectile is launched and of which kind.
struct RangedWeapon {
  std::int32_t attachKind = 6;
  std::int32_t weaponKind = 0;
};

// A server-driven entity as the session calls it. Windows and queues keep weak handles.
class SessionEntity : public SafeObject {
 public:
  // An entity action held back until an attack lands: the frame-clock time it applies as
  // of and a copy of the whole message (length, id, payload).
  struct QueuedAction {
    std::int32_t time = 0;
    std::vector<std::uint8_t> message;
  };

  virtual ~SessionEntity() = default;
  virtual std::uint32_t serverId() const = 0;
  virtual std::uint32_t typeWord() const = 0;
  virtual std::uint32_t stateFlags() const = 0;
  virtual void setStateFlags(std::uint32_t flags) = 0;
  virtual float x() const = 0;
  virtual float y() const = 0;
  virtual std::u16string name() const = 0;
  // The current target, or null.
  virtual SessionEntity* target() const = 0;
  // Whether this entity, as someone's target, gets a target frame.
  virtual bool showsTargetFrame() const = 0;
  // The blend by which a newly shown entity comes out of its source.
  virtual void emergeFrom(const Mat4f& sourcePlacement, float seconds) = 0;
  // Destroys the entity (the session's own entities: the player, the waiting inserts).
  virtual void destroy() = 0;

  // ---- what the server's messages do to an entity (the base does nothing) ----
  // The spawn record.
  virtual void readSpawn(PacketReader&) {}
  // The entity's own messages; true when it took the message.
  virtual bool readPacket(PacketReader&) { return false; }
  // One entity action as of the frame-clock time.
  virtual void applyAction(std::int32_t /*time*/, PacketReader&) {}
  // Starts the vanishing; the seconds until the entity may leave the location.
  virtual float beginRemoval() { return 0; }
  virtual void readPositionUpdate(PacketReader&) {}
  virtual void readBanner(PacketReader&) {}
  // A duration above 0 begins a cast, anything else ends it.
  virtual void setCasting(std::uint32_t /*ability*/, float /*duration*/) {}
  // Byte walk mode, f32 speed.
  virtual void readWalkMode(PacketReader&) {}
  // Ends a cast, clears the alive mark, stops, drops the target and plays the death.
  virtual void die() {}
  // A 32-byte movement block; the entity starts toward its end point.
  virtual void readMovement(PacketReader&, bool /*face*/) {}
  virtual void turnTo(float /*yaw*/) {}
  virtual void setTarget(SessionEntity*) {}
  virtual void stopMoving(bool) {}
  virtual void setPosition(float, float) {}
  // NPCs get the dialog window.
  virtual bool isNpc() const { return false; }
  // A mob the player can talk to.
  virtual bool isInteractive() const { return false; }
  // Takes the first queued hit time (frame clock) off the entity's list; -1 when empty.
  virtual std::int32_t takeFirstHitTime();
  virtual std::uint32_t displayState() const { return 0; }
  virtual void setDisplayState(std::uint32_t) {}
  virtual void showEmotion(std::uint8_t) {}
  // A character's stance; false when unchanged.
  virtual bool setStance(std::uint8_t) { return false; }
  // The item entry in the reader into an equipment slot; no reader clears the slot.
  virtual void equipSlot(std::uint8_t /*slotKind*/, PacketReader*) {}
  virtual void readCharInfo(PacketReader&) {}
  virtual void readGuild(PacketReader&) {}
  virtual void setThreat(std::uint8_t) {}
  virtual void setAggro(std::uint8_t) {}
  // Collecting an object: begins; ends (done or broken). The object's side: collected
  // (loses its alive mark and plays its end) or told that the collection broke.
  virtual void beginCollect(SessionEntity* /*object*/) {}
  virtual void endCollect() {}
  virtual void collected(bool /*done*/) {}
  // Runs the task at once when due is -1 or not later than now, else keeps it until then.
  virtual void addTask(std::int32_t /*due*/, TaskBase*) {}

  // ---- what an ability use does to its actor (the base does nothing) ----
  virtual std::uint8_t level() const { return 0; }
  virtual float yaw() const { return 0; }
  // The layer of the ground the entity stands on.
  virtual std::int32_t layer() const { return 0; }
  virtual bool isCasting() const { return false; }
  virtual bool isBusy() const { return false; }
  // The speed of the ability's action animation for that duration (seconds).
  virtual float actionAnimSpeed(std::uint32_t /*ability*/, float /*duration*/) { return 1; }
  // Plays the ability's animation and sets the busy times.
  virtual void playAction(std::uint32_t /*ability*/, float /*duration*/) {}
  // The hit events of the current animation, in seconds from its start.
  virtual std::int32_t hitEventCount() { return 0; }
  virtual float hitEventTime(std::int32_t /*i*/) { return 0; }
  virtual void facePoint(float /*x*/, float /*y*/) {}
  // The ability may be used again that many seconds from now.
  virtual void setCooldown(std::uint32_t /*ability*/, float /*seconds*/) {}
  // The placement of an attach point of the model by animation code (17 or 23); the
  // base: the entity's own position.
  virtual Mat4f attachPoint(std::int32_t code);
  // A character's ranged weapon; false without one.
  virtual bool rangedWeapon(RangedWeapon&) const { return false; }
  // The entity's own projectile model, 0 when none.
  virtual std::uint32_t ownProjectile() const { return 0; }

  // Due times (frame clock) of the hits of the current action, in order.
  std::vector<std::int32_t> hitTimes;
  // Actions held back while an attack is on its way, in arrival order.
  std::vector<QueuedAction> actionQueue;
};

// A timed task of the entities, run by the entity that keeps it when it is due.
class TaskBase : public SharedObject {
 public:
  virtual void run() = 0;
};

// A dropped item waiting for its source's hit.
class SessionTask : public TaskBase {
 public:
  // 2, 4 and 5 drop at once.
  virtual std::int32_t dropMode() const = 0;
  virtual void setSource(SessionEntity*) = 0;
};

// The player's fields that the red glow of the frame reads.
struct PlayerGlowFields {
  bool alive = false;
  int health = 0;
  int maxHealth = 0;
  bool lowHealthMark = false;  // state byte bit 0x40
  std::int64_t hitTime = 0;    // game clock of the last damage
};

// The player's own entity.
class SessionPlayer : public virtual SessionEntity {
 public:
  virtual bool alive() const = 0;
  virtual bool inCombat() const = 0;
  // Any bit of the 64-bit privilege mask set in (low, high).
  virtual bool hasPrivilege(std::uint32_t low, std::uint32_t high) const = 0;
  // Frame-clock milliseconds, -1 when none.
  virtual std::int32_t nextMoveReportTime() const = 0;
  virtual std::uint32_t motionFlags() const = 0;
  // Queues the movement report.
  virtual void sendMove(std::uint32_t flags) = 0;
  virtual PlayerGlowFields glowFields() const = 0;
  // The same entity as the logic and the camera read it.
  virtual LogicPlayer* logicPlayer() = 0;
  virtual camera_target_c* cameraTarget() = 0;
  // Binds the entity to the interface when the game interface is built.
  virtual void bindInterface() = 0;

  // ---- the player's own messages (the base does nothing) ----
  // SQ_QBAR: the quick bar and quest tracker layout.
  virtual void readQuickBar(PacketReader&) {}
  virtual void saveQuickBar() {}
  // SQ_CHANGE_ABILITIES_COOLDOWN: the cooldowns of the listed abilities moved by the
  // factor times their full cooldown; the player's own abilities when none are listed.
  virtual void scaleCooldowns(float /*factor*/, const std::vector<std::uint16_t>& /*abilities*/) {}
  // SA_TELEPORT: the new place.
  virtual void applyTeleport(PacketReader&) {}
  // SQ_UPDATE_TELEPORT_POINTS after its leading byte (first: that byte is not 0): the
  // point list that follows it.
  virtual void readTeleportPoints(PacketReader&, bool /*first*/) {}
  // SA_PVP_SESSION_UPDATE: three u32.
  virtual void readPvpValues(PacketReader&) {}
  virtual void readSlotCounts(PacketReader&) {}
  virtual void clearTalents() {}
  virtual void readInfantas(PacketReader&) {}
  virtual void setGuildInfo(std::uint32_t /*id*/, std::uint32_t /*rank*/, const std::u16string& /*name*/) {}
  virtual void setPrivileges(std::uint64_t) {}
  virtual void checkAbilityUse() {}
  // Puts the ability of that logic id (its ability-storage entry) through the use check.
  virtual void useAbility(std::uint32_t /*abilityId*/) {}
  // The attack hits of the player's current action: their count and the time of hit i
  // (seconds from the start) for an action of that duration.
  virtual std::int32_t attackHitCount() const { return 0; }
  virtual float attackHitTiming(std::int32_t /*i*/, float /*duration*/) const { return 0; }
  // While casting: queues the cancellation and ends the cast. False when not casting.
  virtual bool cancelCast();
  // Uses the item or ability at a storage place, moved to the destination (0 for none).
  virtual bool useItem(std::uint32_t /*source*/, std::uint32_t /*destination*/, bool /*flag*/) { return false; }
  // The flag that lets privilege bit 8 move the player by the cursor.
  virtual bool cursorMoveFlag() const { return false; }
  virtual std::uint32_t guildId() const { return 0; }
  // Walks to the ground point under the cursor.
  virtual void cursorAction() {}
  // Moves, swaps, merges or clears the item records of two storage ids by the item data.
  virtual void exchangeItems(std::uint32_t /*from*/, std::uint32_t /*to*/, PacketReader&) {}
  // The four values of the statistics record that mark the items the player owns
  // besides those of its own id; false (all zero) when the player has no record.
  virtual bool ownerStatistics(float /*values*/[4]) const { return false; }
};

// The constructors of the entity kinds the server spawns.
class EntitiesPort {
 public:
  virtual ~EntitiesPort() = default;
  // Spawn kinds 7 npc, 8 character, 9 mob, 10 barrel, 11 pawn, 12 totoro, 13 portal; null
  // for any other kind (and from the default).
  virtual SessionEntity* create(std::uint8_t /*kind*/) { return nullptr; }
  virtual SessionPlayer* createPlayer() { return nullptr; }
  // A new task (not yet referenced) for the dropped item in the message; null when none
  // can be made.
  virtual SessionTask* readItemTask(PacketReader&) { return nullptr; }
  // An area marker on the ground: the effect loaded with the level, placed at the point,
  // turned to the yaw, its animation started. The caller owns it until it is added to a
  // location. Null when none can be made.
  virtual SessionEntity* createAreaMarker(std::uint32_t /*effect*/, std::uint8_t /*level*/, float /*x*/,
                                          float /*y*/, float /*yaw*/) {
    return nullptr;
  }
  // A projectile from the launch placement to the target entity (or, without one, the
  // point). Owned by the caller until it is added to a location; null when none.
  virtual SessionEntity* createBullet(std::uint32_t /*model*/, const Mat4f& /*launch*/, SessionEntity* /*target*/,
                                      float /*x*/, float /*y*/, std::int32_t /*attachKind*/,
                                      std::int32_t /*weaponKind*/, std::int32_t /*layer*/) {
    return nullptr;
  }
};

// ---- The location ----

class SessionLocation {
 public:
  virtual ~SessionLocation() = default;
  // Takes the entity into the location's objects.
  virtual void addObject(SessionEntity* entity) = 0;
  virtual void removeObject(SessionEntity* entity) = 0;
  virtual void clearEntities() = 0;
  virtual SessionEntity* findObject(std::uint32_t id) = 0;
  // Calls the visitor with every entity of the location, in the location's order; the
  // visitor must not add or remove entities. The default has none.
  virtual void forEachEntity(const std::function<void(SessionEntity&)>& /*visit*/) {}
  virtual std::int32_t kind() const = 0;
  virtual std::int32_t id() const = 0;
  virtual std::string minimapImage() const = 0;
  // The display name from the logic data.
  virtual std::u16string displayName() const = 0;
  // Takes the entity of that id out of the id map and the objects; keep: without
  // destroying it (it leaves later through a delayed removal).
  virtual void removeObjectById(std::uint32_t /*id*/, bool /*keep*/) {}
  // The hexagon field's messages (SA_HEXAGONS, SA_HEXAGON_MOVE, SA_HEXAGON_SHAKING).
  virtual void hexagonsMessage(std::uint16_t /*id*/, PacketReader&) {}
  // SA_DYNAMIC_UNPASS: the blocked cells.
  virtual void applyDynamicUnpass(PacketReader&) {}
  // The interactive object of that id, when it has a model, shows the state.
  virtual void setObjectVisualState(std::uint32_t /*id*/, std::uint32_t /*state*/) {}
  // Whether the straight line of a body of that radius from (x0, y0) on the layer to
  // (x1, y1) is blocked; when it is, where it stops.
  virtual bool testLine(float /*x0*/, float /*y0*/, std::int32_t /*layer*/, float /*x1*/, float /*y1*/,
                        float /*radius*/, float& /*stopX*/, float& /*stopY*/) {
    return false;
  }
  // The terrain height of layer 0 or 1 at a point on the tiles (the lowest float where
  // the layer has no tile).
  virtual float terrainHeight(float /*x*/, float /*y*/, int /*layer*/) { return kNoHeight; }
  // A static object standing at the point: its height above its base; false when none.
  virtual bool staticObjectHeight(float /*x*/, float /*y*/, float& /*height*/) { return false; }
  // The height of a bridge over the point, else the ground height given.
  virtual float bridgeHeightAt(float /*x*/, float /*y*/, float ground) { return ground; }

  static constexpr float kNoHeight = -3.4028235e38f;
};

// The holder of the location the session entered. The default holds none.
class LocationHolderPort {
 public:
  virtual ~LocationHolderPort() = default;
  virtual SessionLocation* current() { return nullptr; }
  // Clears the location's entities and drops it from the world (the session's reset).
  virtual void drop() {}
  // Makes the location of that id current, loading it when needed, and returns it; null
  // when the id has none (the location the session was in may then still be current).
  virtual SessionLocation* enterLocation(std::uint32_t /*id*/) { return nullptr; }
  // Drops a kept location, unloading it first when it is the current one.
  virtual void forgetLocation(std::uint32_t /*id*/) {}
};

// ---- Models ----

// A character model of the character windows (a preview model: it never enters a
// location). The windows own it and delete it.
class PreviewCharacter {
 public:
  virtual ~PreviewCharacter() = default;
  // 0 male, 1 female: the base model "boy" or "girl".
  virtual void setSex(std::uint8_t /*sex*/) {}
  // Hair colour, skin colour, face, hair style.
  virtual void setAppearance(const std::uint32_t (&/*appearance*/)[4]) {}
  // Takes off every worn item.
  virtual void clearEquipment() {}
  virtual void equipSlot(std::uint32_t /*slot*/, std::uint32_t /*item*/) {}
  // Brings the model up to date with its equipment (mode 1: at once).
  virtual void setEquipmentModel(std::int32_t /*mode*/) {}
};

// The portrait control that draws a character model with a camera (placed into a
// control of a window's layout). The default draws nothing.
class CharPortraitControl {
 public:
  virtual ~CharPortraitControl() = default;
  virtual void setModel(PreviewCharacter* /*model*/) {}
  virtual void setCamera(const float (&/*camera*/)[9]) {}
  // The model's turn about the vertical axis, radians.
  virtual void setTurn(float /*angle*/) {}
};

class ModelsPort {
 public:
  virtual ~ModelsPort() = default;
  // A new preview character model (the default: one that does nothing).
  virtual PreviewCharacter* createPreviewCharacter() { return new PreviewCharacter; }
  // The part kind ("partType") of a model's parameters; 3 is head gear. -1 when unknown.
  virtual std::int32_t modelPartType(std::uint32_t /*model*/) { return -1; }
  // Reads "config/modelPrm".
  virtual void loadModelPrm() {}
  virtual Mat4f placementMatrix(SessionEntity&) { return Mat4f{}; }
  // The flight speed of a projectile model (its description's velocity); 0 when the
  // model is unknown.
  virtual float projectileSpeed(std::uint32_t /*model*/) { return 0; }
  // The projectile a weapon kind shoots when the ability names none; 0 when none.
  virtual std::uint32_t weaponProjectile(std::int32_t /*weaponKind*/) { return 0; }
};

// ---- Game windows ----

// The window classes the session constructs.
enum class GameWindow {
  Plain,
  TargetInfo,
  MiniMap,
  Message,
  Loading,
  QBar,
  Equip,
  EquipEnemy,
  Bag,
  Map,
  Abilities,
  Notification,
  Warehouse,
  WarehouseGuild,
  Grind,
  Cards,
  Revive,
  Mail,
  Infantas,
  Premium,
  Trade,
  NpcShop,
  PvpStart,
  PlayersList,
  Options,
  ItemShop,
  PartyOptions,
  Currency,
  CreateGuild,
  MainMenu,
  Buddies,
  Guild,
  SelectChar,
  SelectServer,
  Licence,
  Queue,
  PostBug,
  Npc,
  Castles,
  PvpComplete,
  PvpSession,
  TotoroDialog,  // a hired merchant's contract window (its merchant in the entity)
  TotoroShop,    // a hired merchant's shop window (its merchant in the entity)
  Portal,        // the teleport points of a teleport ability (its id in the arguments)
  Temp,          // the temporary panel ("temp", storage kind 10)
  Split,         // the stack split window ("split": from, to)
};

// What a window class is constructed with (each class reads its own fields).
struct GameWindowArgs {
  std::string_view name;                 // the window's name
  SessionEntity* entity = nullptr;       // TargetInfo, EquipEnemy, TotoroDialog, TotoroShop
  std::int32_t mode = 0;                 // Grind
  std::uint32_t options = 0;             // PartyOptions
  const ItemRecord* item = nullptr;      // Cards
  std::uint32_t partyMember = 0;         // TargetInfo of a party member: its id
  std::uint32_t abilityId = 0;           // Portal
  std::uint32_t npcId = 0;               // Infantas: the logic id of the NPC it was opened at
  std::uint32_t from = 0;                // Split: the stack's place
  std::uint32_t to = 0;                  // Split: where the split part goes
  std::string_view page{};               // Options: the page shown first (empty: the window's own)
  bool readOnly = false;                 // PartyOptions: shown, not changeable
};

// The game windows and the window base as the session uses them. The default creates a
// plain window of the given name under the interface root and does nothing else; its
// message box stand-in still gives its action the one answer "no" when it goes away.
class GameWindowsPort {
 public:
  virtual ~GameWindowsPort() = default;
  virtual Form* create(GameWindow type, const GameWindowArgs& args);
  virtual Form* createMessageBox(MessageBoxAction* action, const std::u16string& yesCaption,
                                 const std::u16string& noCaption, float timeoutSeconds);
  virtual Form* createEditText(EditTextAction* action, const std::u16string& title, bool allowEmpty);

  // The window base: its settings, showing and closing, its parent window, texts.
  virtual int escapeLevel(Form& window);
  virtual bool hideWhenRemove(Form& window);
  virtual void show(Form& window, bool visible);
  // Hides a window kept on removal, removes any other from the interface.
  virtual void close(Form& window);
  virtual Form* parentForm(Form& window);
  virtual void setText(Control& window, std::string_view child, std::u16string_view text);
  virtual std::u16string text(Control& window, std::string_view child);

  // Item windows: the storage kind, -1 for a window that is no storage window.
  virtual int storageKind(Form&) { return -1; }
  // Whether a storage window takes items now (a window may refuse while it shows a page
  // without slots).
  virtual bool storageActive(Form&) { return true; }
  // The mode of an item upgrade window; -1 for any other window.
  virtual int grindMode(Form&) { return -1; }
  virtual void rebuildGrid(Form&) {}
  virtual void fillSlot(Form&, std::uint32_t /*storageId*/) {}
  // A storage window's item operations (storage ids; doIt false only asks): may the item
  // leave; an item dropped onto the window; the item used from the window; an item moved
  // into the window's storage.
  virtual bool canGive(Form&, std::uint32_t /*id*/) { return true; }
  virtual bool accept(Form&, std::uint32_t /*id*/, bool /*doIt*/) { return false; }
  virtual bool use(Form&, std::uint32_t /*id*/, bool /*doIt*/) { return false; }
  virtual bool receive(Form&, std::uint32_t /*from*/, std::uint32_t /*to*/, bool /*doIt*/) { return false; }
  // The bag window shows one of its pages.
  virtual void showBagPage(Form& /*bag*/, int /*page*/) {}
  // The entity of a target frame.
  virtual SessionEntity* frameEntity(Form&) { return nullptr; }
  virtual void loadMinimap(Form&, const std::string& /*picture*/) {}
  // kind 0: a row of the feed; 1: the centre-screen line.
  virtual void addMessage(Form&, const std::u16string& /*text*/, int /*kind*/) {}
  // The message window's timer list: the timer of the logic table "timers" with the value
  // as its time and the flag; a value of 0 removes it.
  virtual void setMessageTimer(Form&, std::uint32_t /*timerId*/, std::uint8_t /*flag*/, std::uint32_t /*value*/) {}
  virtual void refreshQuestMarkers() {}
  // After the player's quests changed: the map window's quest list (when asked and the
  // map is open) and the quest window (when open).
  virtual void refreshQuestWindows(bool /*map*/) {}
  // The abilities window fills its talents and abilities again and lays itself out.
  virtual void refillAbilities(Form&) {}

  // A character portrait put into the control (it draws the model with the camera); the
  // control keeps it. The default makes one that draws nothing.
  virtual CharPortraitControl* createCharPortrait(Control& place);

  // The window's own message handler; true when it took the message.
  virtual bool readPacket(Form& window, PacketReader& reader);
  // The window closes when the player walks away from the entity.
  virtual void setDistanceObject(Form&, SessionEntity*) {}
  // The message window's duel countdown and duel panel.
  virtual void setDuelCountdown(Form&, float /*value*/, std::int32_t /*end*/) {}
  virtual void clearDuelPanel(Form&) {}
  // The trade window.
  virtual void tradePartnerAccepted(Form&) {}
  virtual void tradeResetAccept(Form&) {}
  virtual void tradeFinished(Form&) {}
  // The guild creation window: 1 refused, 2 accepted.
  virtual void setCreateGuildState(Form&, int) {}
  // Target frames: the entity, the menu, the collect display.
  virtual void setFrameTarget(Form&, SessionEntity*) {}
  virtual void closeFrameMenu(Form&) {}
  // The player's frame: a collect of the object begun (collecting) or ended.
  virtual void showCollect(Form&, bool /*collecting*/, SessionEntity* /*object*/) {}
  // An open friends window shows the ignore list again.
  virtual void refreshBuddies(Form&) {}
  // The NPC dialog: its snapshot, its close mark.
  virtual void npcReadSnap(Form&, PacketReader&) {}
  virtual void npcClose(Form&) {}
  // The castles window's readers.
  virtual void readCastles(Form&, PacketReader&) {}
  virtual void readCastleInfo(Form&, PacketReader&) {}
  // The abilities window after the talents were reset; the bag's money.
  virtual void resetAbilities(Form&) {}
  virtual void refreshMoney(Form&) {}
  // The NPC operation whose shop the window shows; -1 when not known.
  virtual std::int32_t shopOperation(Form&) { return -1; }
  // The map window sends the player to the point under the cursor.
  virtual void goToCursor(Form& /*map*/) {}
  // The minimap's world point of a place on its map given as a fraction of the map's
  // size; false when it has none.
  virtual bool minimapPoint(Form& /*minimap*/, float /*u*/, float /*v*/, float& /*x*/, float& /*y*/) { return false; }
  // A target frame made for a party member: true with the member's id.
  virtual bool partyMember(Form& /*frame*/, std::uint32_t& /*id*/) { return false; }
  // The buff tags of a player or target frame rebuilt.
  virtual void refreshBuffTags(Form&) {}
  // The loading window's progress.
  virtual void setLoadingProgress(Form&, float /*value*/) {}
  // The cast bars (the player's or the target's): an ability's cast of that many seconds
  // shown, the cast broken off, the bar hidden.
  virtual void startCastBar(Form& /*bar*/, std::uint32_t /*ability*/, float /*seconds*/) {}
  virtual void interruptCastBar(Form& /*bar*/) {}
  virtual void hideCastBar(Form& /*bar*/) {}
};

// ---- Names of new characters ----

// The client's own tests of a character name, on its UTF-8 bytes: true for an
// acceptable name. The default accepts every name.
class NameTestsPort {
 public:
  virtual ~NameTestsPort() = default;
  virtual bool checkNamePatterns(const char* /*utf8*/, std::size_t /*size*/) { return true; }
  // The word test uses two work buffers of 64 KB each.
  virtual bool checkNameWords(const char* /*utf8*/, std::size_t /*size*/, char* /*work1*/, char* /*work2*/) {
    return true;
  }
};

// ---- Chat ----

class ChatPort {
 public:
  virtual ~ChatPort() = default;
  // The first chat window, or null (the default has none).
  virtual Control* chatWindow() { return nullptr; }
  // The first chat window's open pop-up window, or null.
  virtual Control* popup() { return nullptr; }
  virtual void removePopup() {}
  // The chat store's lines dropped.
  virtual void clearData() {}
  // The chat windows emptied.
  virtual void resetWindows() {}
  // The chat windows made from the settings and shown, on entering the world; the default
  // makes none.
  virtual void openWindows() {}
  // A line of the chat store on a channel (12: the session's notices), plain text.
  virtual void addMessage(const std::u16string& /*text*/, int /*channel*/, const std::u16string& /*author*/) {}
  // The item record a chat link's data bytes carry (kept by the port until the next call),
  // or null when they hold none; the default decodes nothing.
  virtual const ItemRecord* linkedItem(const std::uint8_t* /*data*/, int /*size*/) { return nullptr; }
  // Whether the item carries cards.
  virtual bool hasCards(const ItemRecord& /*item*/) { return false; }
};

// ---- Hints ----

// What the tooltip reads from the chat, the item slots and the hint templates. The
// default knows no item link and no item slot and builds no tooltip.
class HintPort {
 public:
  virtual ~HintPort() = default;
  // The decoded item of the chat text's item link under the cursor (client pixels);
  // false when the control is no chat text or no link is under the cursor.
  virtual bool chatItemLink(Control& /*control*/, Tvec<short, 2> /*cursor*/, const ItemRecord*& /*item*/) {
    return false;
  }
  // Whether the control is an item slot, with the item it holds (null when empty).
  virtual bool itemSlot(Control& /*control*/, const ItemRecord*& /*item*/) { return false; }
  // The "item" template built for the item with the context {counter, the item record,
  // the item's logic record, zeros}.
  virtual std::u16string itemTooltip(const ItemRecord& /*item*/, std::uint32_t /*counter*/) { return {}; }
};

LocationHolderPort& locationHolder();
LocationHolderPort* setLocationHolder(LocationHolderPort* port);
ModelsPort& modelsPort();
ModelsPort* setModelsPort(ModelsPort* port);
GameWindowsPort& gameWindows();
GameWindowsPort* setGameWindows(GameWindowsPort* port);
EntitiesPort& entitiesPort();
EntitiesPort* setEntitiesPort(EntitiesPort* port);
NameTestsPort& nameTests();
NameTestsPort* setNameTests(NameTestsPort* port);
ChatPort& chatPort();
ChatPort* setChatPort(ChatPort* port);
HintPort& hintPort();
HintPort* setHintPort(HintPort* port);
