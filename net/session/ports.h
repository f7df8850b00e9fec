// What the session calls in the subsystems that come after it in the library order: the
// entities, the location, the models, the game windows and the chat. Those subsystems
// call the session themselves, so it reaches them only through these small interfaces.
// Each has a default that does nothing (no entity, no location, plain windows, no chat
// window) until its owner installs the real one at start-up; tests install recording
// fakes. Every setter returns the previous object; null restores the default.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/math/matrix.h"
#include "core/strings/safe_ptr.h"

class Control;
class Form;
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

// Motion flags of the player that ask for a movement report when both are set.
constexpr std::uint32_t kMotionReportPair = 4u | 32u;

// A server-driven entity as the session calls it. Windows and queues keep weak handles.
class SessionEntity : public SafeObject {
 public:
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
class SessionPlayer : public SessionEntity {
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
  virtual std::int32_t kind() const = 0;
  virtual std::int32_t id() const = 0;
  virtual std::string minimapImage() const = 0;
  // The display name from the logic data.
  virtual std::u16string displayName() const = 0;
};

// The holder of the location the session entered. The default holds none.
class LocationHolderPort {
 public:
  virtual ~LocationHolderPort() = default;
  virtual SessionLocation* current() { return nullptr; }
  // Clears the location's entities and drops it from the world (the session's reset).
  virtual void drop() {}
};

// ---- Models ----

class ModelsPort {
 public:
  virtual ~ModelsPort() = default;
  // Reads "config/modelPrm".
  virtual void loadModelPrm() {}
  virtual Mat4f placementMatrix(SessionEntity&) { return Mat4f{}; }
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
};

// What a window class is constructed with (each class reads its own fields).
struct GameWindowArgs {
  std::string_view name;                 // the window's name
  SessionEntity* entity = nullptr;       // TargetInfo, EquipEnemy
  std::int32_t mode = 0;                 // Grind
  std::uint32_t options = 0;             // PartyOptions
  const ItemRecord* item = nullptr;      // Cards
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
  virtual void rebuildGrid(Form&) {}
  virtual void fillSlot(Form&, std::uint32_t /*storageId*/) {}
  // The entity of a target frame.
  virtual SessionEntity* frameEntity(Form&) { return nullptr; }
  virtual void loadMinimap(Form&, const std::string& /*picture*/) {}
  // kind 0: a row of the feed; 1: the centre-screen line.
  virtual void addMessage(Form&, const std::u16string& /*text*/, int /*kind*/) {}
  virtual void refreshQuestMarkers() {}
};

// ---- Chat ----

class ChatPort {
 public:
  virtual ~ChatPort() = default;
  // The first chat window, or null (the default has none).
  virtual Control* chatWindow() { return nullptr; }
  virtual void removePopup() {}
  // The chat store's lines dropped.
  virtual void clearData() {}
  // The chat windows emptied.
  virtual void resetWindows() {}
};

LocationHolderPort& locationHolder();
LocationHolderPort* setLocationHolder(LocationHolderPort* port);
ModelsPort& modelsPort();
ModelsPort* setModelsPort(ModelsPort* port);
GameWindowsPort& gameWindows();
GameWindowsPort* setGameWindows(GameWindowsPort* port);
ChatPort& chatPort();
ChatPort* setChatPort(ChatPort* port);
