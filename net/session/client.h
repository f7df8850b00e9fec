// Client: the one game session of the process. It owns the connection, the registry of
// open game windows with their held slots, the player's entity, the queues of delayed
// entity insertions and removals, the traffic and ping averages and the session values
// the server sends. The application runs Client::quant once per frame; everything runs
// on the main thread. Windows and entities reach the session through currentClient().
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/modules/messenger.h"
#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "interface/core/mouse_event.h"
#include "net/link/netlink.h"
#include "net/session/character_list.h"
#include "net/session/keep_alive.h"
#include "net/session/ports.h"
#include "platform/types.h"

class Control;
class EditBox;
class Form;
struct RsaPrivateKey;

// The Client's hold on its player's entity. The Client owns the player and takes it out of
// the location before the location clears its entities; a location deleted under the
// session all the same (at shut-down the location module stops before the game module)
// deletes the entities it holds, and the hold then reads null: the gone player is neither
// used nor destroyed a second time.
class PlayerHold {
 public:
  PlayerHold& operator=(SessionPlayer* player) {
    player_ = player;
    alive_ = player;
    return *this;
  }
  SessionPlayer* get() const { return alive_.get() ? player_ : nullptr; }
  operator SessionPlayer*() const { return get(); }  // NOLINT: used as the pointer it holds
  SessionPlayer* operator->() const { return get(); }

 private:
  SessionPlayer* player_ = nullptr;
  SafePtr<SessionEntity> alive_;
};

enum class ClientState : std::int32_t {
  Start = 0,       // quant decides between the agreement, connecting and the login
  Login = 1,       // the login and server windows are up
  Connecting = 2,  // a session with the connect server: characters and the queue
  InGame = 3,      // the player's entity exists
  Error = 4,       // the error window is up; its "ok" leads to Login
};

// The mean of the last N values, the initial zeros counted until N values arrived.
// Samples are stored already divided by N.
struct RunningAverage {
  static constexpr int N = 10;
  float samples[N] = {};
  float average = 0;
  std::int32_t index = 0;

  void add(float value);
};

// Bytes the session counted, and the frame-clock time of the last rate sample.
struct TrafficCounters {
  std::int32_t sentBytes = 0;
  std::int32_t receivedBytes = 0;
  std::int64_t lastRateSample = 0;
};
TrafficCounters& traffic();

// Held slot roles.
constexpr int kHeldError = 0;
constexpr int kHeldMessageBox = 1;
constexpr int kHeldPrompt = 2;
constexpr int kHeldPlayerFrame = 3;
constexpr int kHeldStorage = 4;  // + storage kind; kind 0 holds the target frame
constexpr int kHeldTargetFrame = 4;
constexpr int kHeldMiniMap = 23;
constexpr int kHeldMap = 24;
constexpr int kHeldNpc = 26;
constexpr int kHeldHint = 27;
constexpr int kHeldLoading = 28;
constexpr int kHeldPartyOptions = 29;
constexpr int kHeldOverlay = 31;
constexpr int kHeldSlots = 32;
// Storage kinds that have a held slot of their own (slots 5 to 22).
constexpr int kFirstHeldStorageKind = 1;
constexpr int kLastHeldStorageKind = 18;

// Maps the message-kind nibble of a chat message to the chat store's channel index.
inline constexpr std::uint8_t ChatChannelByKind[11] = {2, 4, 3, 1, 0, 13, 14, 5, 5, 6, 6};
// The chat channel of the session's own notices.
constexpr int kNoticeChannel = 12;

// A member of the player's party as the server reports it.
struct PartyMember {
  static constexpr std::uint32_t kLeader = 1u << 28;
  static constexpr std::uint32_t kFar = 1u << 31;
  std::uint32_t id = 0;
  std::uint32_t value = 0;
  std::u16string name;  // as the server sent it; markup escapes it
  std::uint32_t hp = 0;
  std::uint32_t hp2 = 0;
  std::uint32_t sp = 0;
  std::uint32_t sp2 = 0;
  std::uint32_t flags = 0;
};

// An event notice of the notification window.
struct EventNotice {
  std::u16string parameter;  // as the server sent it
  std::int64_t expiry = 0;
  std::int64_t eventTime = 0;
  std::uint16_t kind = 0;
  std::uint32_t id = 0;
  std::uint8_t chatOnly = 0;
};

// A system text: a plain line of the chat store on the channel with the author; with
// toFeed also a row of the message window, where it shows literally (its markup escaped).
void ShowSystemMessage(const std::u16string& text, int channel, const std::u16string& author, bool toFeed);

class Client {
 public:
  static constexpr int kProtocolVersion = 110;
  static constexpr std::uint32_t kInitialChannel = 768;
  static constexpr short kChatInputLimit = 500;

  // The game module's construction: the link notifies the main window and generates its
  // key pair.
  Client();
  // A link notifying the given window, with a ready key pair.
  Client(plat::WindowHandle window, const RsaPrivateKey& key);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void addRef() { ++refCount; }
  // Destroys the session with the last reference.
  void release();

  // ---- the session ----
  void quant();
  void reset();
  Form* showLogin();
  void connect();
  void changeChar();
  void showError(const char16_t* text);
  SessionEntity* findEntity(std::uint32_t id);
  SessionPlayer* playerModel() const { return player_; }
  // Takes the player's entity (destroying the one before, out of the location first); the
  // logic, the camera and the shell read the new one from here on.
  void setPlayer(SessionPlayer* player);
  bool isPremium() const;
  void buildGameInterface();
  // Frame-clock milliseconds of the current frame.
  static std::int32_t now();

  // ---- incoming messages ----
  // Hands every complete received message to its receiver: the addressed entity's
  // actions, the open windows, the player, then the session's own cases. Returns early,
  // leaving the rest for the next frame, when a window, the player or an addressed
  // entity took a message.
  void receiveQuant();
  // The party member of that id, or null.
  PartyMember* findPartyMember(std::uint32_t id);
  // Queues CA_TELEPORTED.
  void sendTeleported();
  // SA_ACTION: an ability use, turned into animations, hit times, projectiles and area
  // effects.
  void readAction(PacketReader& reader);

  // ---- hints, party frames and small services ----
  // Once a frame: the tooltip of what lies under the cursor, shown after the hint delay
  // and kept for the hint keep time, in the window held in slot 27.
  void updateHint();
  // Shows the text at the cursor after a delay of 0.1 s.
  void setCursorHint(const std::u16string& text);
  // Keeps, removes and makes the party members' target frames and stacks them below the
  // player's frame. layoutChanged: the member count crossed 4 (every frame is remade).
  void refreshPartyFrames(bool layoutChanged = false);
  // The chat line and the box of a finished duel (duelResult not 0: the player won).
  void showDuelResult();
  // Holds the entity as the duel partner and queues CQ_DUEL_INVITE.
  void inviteToDuel(SessionEntity* entity);
  // The buff tags of the player's and the target's frames.
  void refreshBuffIcons();
  // The quick bar, the trade and the upgrade window rebuild their grids.
  void refreshItemWindows();
  // The minimap shows the square of half-size "radarRadius" around the camera's ground
  // position, turned against the camera's yaw with "rotateRadar"; u to the right, v down.
  Vect2f worldToMinimap(float x, float y) const;
  Vect2f minimapToWorld(float u, float v) const;
  void setLoadingProgress(float value);
  // Closes the castles window when open, else asks the server for it.
  void toggleCastles();
  // An i64 server time as the local time.
  std::int64_t readServerTime(PacketReader& reader) const;
  // Whether a dropped item of that owner id is the player's.
  bool isItemOwner(std::uint32_t ownerId) const;
  // The message panel's input opened for typing on the current channel.
  void openChatInput();
  // ---- player commands ----
  // An input action of the input module (presses only); always 0, so the other
  // receivers get the message too.
  std::uint32_t gmessage_input(gmessage_param_s& param);
  // Writes one screenshot into "screenshots" (at most one per 250 ms).
  void takeScreenshot();
  // The game master's move of the player to the point under the cursor.
  void moveToCursor();
  // Closes the remote shop, or asks the server to open it.
  void toggleRemoteShop();
  std::int32_t screenshotCooldown = -1;
  // Fills the server text's markers in order of appearance from the message: "<i>" with
  // an i32 in decimal, "<s>" with a string. The search goes on after each inserted value,
  // so markers inside a value stay as they are.
  static std::u16string formatServerText(std::u16string text, PacketReader& reader);
  // SQ_ACCONF: u16 size and that many bytes of the configuration's archive. A size of 0,
  // bytes that do not open as an archive or a size past the message's end change nothing.
  void readAccountConfig(PacketReader& reader);
  // CQ_ACCCONF_CHANGE with the whole configuration; false (nothing queued) when its
  // archive does not fit one message.
  bool sendAccountConfig();
  // The player's quest state changed.
  void questStateChanged() { ++questStateCounter; }

  // ---- the window registry ----
  Form* addForm(Form* window);
  Form* findForm(std::string_view name) const;
  bool toggleForm(std::string_view name);
  bool closeForms(int level);
  void updateForms();
  void refreshStorageSlot(std::uint32_t storageId);
  // The account data of the authentication answer: premium end, real money, account id.
  void readAccountInfo(PacketReader& reader);
  // u16 count and that many records, the list emptied first. False when the message
  // ends inside a record (the records read before it stay).
  bool readCharacterList(PacketReader& reader, std::vector<CharacterRecord>& list);
  // The window in a slot when alive (and visible, unless evenHidden).
  Form* heldForm(int slot, bool evenHidden) const;
  void setHeldForm(int slot, Form* window);
  Form* showMessageForm();
  // The window held for a storage kind (1 to 18) when it exists, is a storage window, is
  // shown and takes items now (its isActive); with evenHidden also a hidden one. A shown
  // window that takes no items (the mail window's inbox) is no target either way.
  Form* storageForm(int storageKind, bool evenHidden) const;
  // The player's and the target's cast bars ("cast", "castTarget"), or null.
  Form* playerCastBar() const { return findForm("cast"); }
  Form* targetCastBar() const { return findForm("castTarget"); }
  // Removes the registered window of that name when open.
  void closeForm(std::string_view name);
  void removeForm(std::string_view name) { closeForm(name); }
  // The trade window when alive and visible.
  Form* getHeldControl() const;
  // Takes the control kept for the item windows out of the interface.
  void detachHeldControl();
  SafePtr<Control> heldItemControl;

  // ---- openers: show-or-create ----
  // The upgrade window in a mode: "grind" shows an open one again; "unseal" shows an open
  // one in mode 1 and closes one in another mode first.
  Form* openGrind(std::string_view name, std::int32_t mode);
  Form* openMail();
  Form* openWarehouse();
  // The travel window for the NPC of that logic id (an open one is shown as it is).
  Form* openInfantas(std::uint32_t npcId);
  Form* openSelectChar();
  // The server window; an existing one is shown when asked interactively, else left as
  // it is.
  Form* openSelectServer(bool interactive = true);
  Form* openPremium();
  Form* openQBar();
  Form* openEquip();
  Form* openLicence();
  Form* openQueue();
  Form* openTrade();
  Form* openNpcShop();
  Form* openPvpStart();
  Form* openWarehouseGuild();
  Form* openPlayersList();
  Form* openCards(const ItemRecord* item);
  // The temporary panel ("temp", storage kind 10).
  Form* openTemp();
  Form* openEquipEnemy(SessionEntity* character);
  Form* showBag();
  // ---- openers: toggle ----
  Form* togglePostBugForm();
  Form* toggleCreateGuild();
  Form* toggleRevive();
  // The options window closed or shown; a new one opens on the page (empty: its first).
  Form* toggleOptions(std::string_view page = {});
  Form* toggleItemShop();
  Form* toggleCurrency();
  Form* toggleNotificationForm();
  Form* toggleEquipForm();
  Form* toggleBag();
  Form* toggleMapForm();
  Form* toggleAbilitiesForm();
  Form* toggleMainMenu();
  Form* toggleBuddiesForm();
  Form* toggleGuildForm();
  // Removes the held party options window when open, else creates, holds and registers it
  // (read-only: the options are shown but cannot be changed).
  Form* togglePartyOptions(bool readOnly = false);
  // The entity a trade is being arranged with (a trade invitation sent or received).
  void setTradePartner(SessionEntity* entity) { tradePartner = entity; }

  // ---- prompts and the chat input ----
  Form* messageBox(const std::u16string& text, MessageBoxAction* action, const std::u16string& yesCaption,
                   const std::u16string& noCaption, float timeLimitSeconds);
  Form* editTextBox(const std::u16string& title, EditTextAction* action, bool allowEmpty);
  void hideChatInput();
  // Opens the chat input on a channel word; on the whisper channel a non-empty text
  // becomes the whisper target.
  void addMessage(const std::u16string& text, std::uint32_t channel);
  // Opens the chat input on the whisper channel with the whisper line "name: ", the
  // target that the line's ": " separates from the text.
  void openWhisper(std::u16string_view name);
  // Sends the input's text: a slash command, or a line on the current channel. A whisper
  // line that lost its target is not sent (it stays in the input).
  void sendChat();
  // The chat input's Enter: sends a non-empty text, then closes the input.
  bool onChatAccept(EditBox* input);
  // The chat input's Escape: clears a text that keeps something, else closes the input.
  bool onChatCancel(EditBox* input);
  // The chat input lost the keyboard focus: kept open for its own channel list, taken
  // back for its window, the window's pop-up, text controls and, when no control took
  // the focus, an item slot under the cursor; closed otherwise.
  void onChatFocusLost(Control* input);
  // A row of the channel list was pressed: the focus goes back to the chat input (the
  // frame step picks up the new channel).
  void onChannelSelected(Control* row);
  // A link of the chat input pressed: with Ctrl its text, in brackets, and data replace
  // the selection at the caret (the input opened when closed); without Ctrl an item it
  // carries opens the cards window when the item has cards.
  void onChatLink(MouseEventType type, const std::u16string& text, const std::uint8_t* data, int size);
  // Puts a link (its visible text and its data) in place of the selection at the chat
  // input's caret, opening the input first when it is closed.
  void insertChatLink(const std::u16string& shown, const std::uint8_t* data, int size);
  // The chat input of the first chat window, or null.
  EditBox* chatInput() const;

  // ---- the shell's questions ----
  // The loading window is up and the minimap is not: the first entry into the game.
  bool worldHidden() const;
  bool playerGlow(PlayerGlowFields& out) const;

  std::int32_t refCount = 0;
  ClientState state = ClientState::Start;
  bool autoConnect = false;
  bool chatInputOpen = false;
  bool changingCharacter = false;
  SafePtr<Form> held[kHeldSlots];
  std::vector<SafePtr<Form>> forms;
  NetLink link;
  // The ping's due times, on the wall clock; its thread is started by the game module.
  KeepAlive keepAlive;
  std::int64_t premiumEnd = 0;
  std::int32_t realMoney = 0;
  std::int32_t locationId = 0;
  std::uint32_t partyOptions = 0;
  std::uint32_t messageType = kInitialChannel;
  std::uint32_t lastChannel = kInitialChannel;
  std::u16string whisperTarget;
  std::u16string duelPartnerName;
  std::uint8_t duelResult = 0;
  std::uint8_t duelResultPending = 0;
  std::int64_t lastReceiveTime = 0;
  RunningAverage echoRoundTrip;
  RunningAverage pingRoundTrip;
  RunningAverage sentRate;
  RunningAverage receivedRate;
  std::int32_t echoDeadline = -1;

  struct DelayedInsert {
    std::uint32_t id = 0;
    std::int32_t due = -1;
    SessionEntity* entity = nullptr;  // owned until it enters the location
    SafePtr<SessionEntity> source;
  };
  struct DelayedRemoval {
    std::int32_t due = -1;
    SafePtr<SessionEntity> entity;  // let go by the location: destroyed when due or cleared
  };
  std::vector<DelayedInsert> delayedInserts;  // sorted by id
  std::deque<DelayedRemoval> delayedRemovals;
  // The entry of that id, inserted (due -1) when missing.
  DelayedInsert& delayedInsert(std::uint32_t id);
  // The entry of that id, or null.
  DelayedInsert* findDelayedInsert(std::uint32_t id);

  std::int32_t actionHoldUntil = -1;
  std::int32_t dpsLastTime = -1;
  float dpsSeconds = 0;
  float dpsDamage = 0;
  SafePtr<Form> dpsForm;
  std::int32_t serverTimeOffset = 0;
  std::uint32_t questStateCounter = 0;
  // Milliseconds between the last two receive passes; pings after a long gap are not
  // counted.
  std::int64_t frameGap = 0;
  std::vector<PartyMember> party;  // sorted by id
  SafePtr<SessionEntity> duelPartner;
  SafePtr<SessionEntity> tradePartner;
  std::vector<std::array<std::uint8_t, 12>> castleKeys;
  std::vector<std::array<std::uint8_t, 8>> castlePortals;
  std::vector<EventNotice> notices;
  // The tooltip: the cursor last seen, the key of the text and control shown, the
  // frame-clock times it shows from and is kept until (-1: none), the forced text.
  Tvec<short, 2> tooltipCursor{-1, -1};
  std::uint32_t tooltipKey = 0;
  std::int32_t tooltipShowTime = -1;
  std::int32_t tooltipKeepTime = -1;
  std::u16string forcedHintText;
  float forcedHintTime = 0;
  std::int32_t hintFrameTime = -1;  // the frame of the last step, for the forced hint's count

 private:
  // Input events (gmessage 3) go to gmessage_input; its removal destroys the session.
  class inputclazz51 final : public gmessage_receiver_c {
   public:
    explicit inputclazz51(Client* owner) : gmessage_receiver_c(gmsg_input), owner_(owner) {}
    std::uint32_t handle(gmessage_param_s& param) override { return owner_->gmessage_input(param); }
    void removed() override { delete owner_; }

   private:
    Client* owner_;
  };
  void init();
  // One received message through the chain; true when the pass ends with it.
  bool dispatch(PacketReader& reader);
  // The session's own cases.
  void handleMessage(PacketReader& reader);
  // An entity action (ids 80 to 96): held back on the entity's queue while an attack is
  // on its way, else applied after the queue's earlier actions with their own times.
  void deliverEntityAction(SessionEntity& entity, PacketReader& reader);
  void loadLocation(PacketReader& reader);
  void spawnEntity(PacketReader& reader);
  void removeEntity(PacketReader& reader);
  void dropItem(PacketReader& reader);
  void readChatMessage(PacketReader& reader);
  void updatePartyMember(PacketReader& reader);
  void removePartyMember(std::uint32_t id);
  // Gives the message to the window (its own reader).
  void giveMessage(Form* window, PacketReader& reader);
  // Complete messages wait in the receive buffer.
  bool messagePending() const;
  void sendPing();
  void updateRates();
  void runDelayedQueues();
  void destroyDelayedInserts();
  // Removes a window from the interface. Held slots naming it are emptied first: code
  // that its destruction runs (a box's unanswered action) must not find it there.
  void removeWindow(Form* window);
  Form* showOrCreate(GameWindow type, const GameWindowArgs& args);
  Form* toggleWindow(GameWindow type, const GameWindowArgs& args);
  Form* createAndAdd(GameWindow type, const GameWindowArgs& args);
  // Takes the player's entity out of the location, kept (no-op without either).
  void takePlayerOut(SessionLocation* location, SessionPlayer* player);
  // Clears the location's entities, the player's excepted.
  void clearLocationEntities(SessionLocation* location);

  PlayerHold player_;
  std::unique_ptr<inputclazz51> input_;
};

// The current session, or null.
Client* currentClient();

// The tooltips built from the item templates in this process; each build counts first.
std::uint32_t& hintBuildCounter();

// The ground height under (x, y) near the height z in the current location: the terrain
// layer nearer to z, raised by a static object standing there or else by a bridge; 0
// without a location.
float groundHeightAt(float x, float y, float z);

// The notice's end time has come.
bool isNoticeExpired(const EventNotice& notice);

// Face and hair style (appearance values 2 and 3) outside the class's allowed lists
// become the list's first value; a value whose list is empty is kept.
void clampAppearance(std::uint32_t appearance[4], const std::vector<std::uint32_t>& faces,
                     const std::vector<std::uint32_t>& hairStyles);
