// The session driven without a server: a link whose send buffer the tests read and whose
// receive buffer they fill, fake clocks and sleeps, and recording ports.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/config/config.h"
#include "app/localization/localization.h"
#include "app/state/app_state.h"
#include "core/strings/safe_ptr.h"
#include "core/util/format.h"
#include "interface/controls/drag_drop.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "net/link/link_random.h"
#include "net/link/rsa.h"
#include "net/session/client.h"
#include "net/session/tests/stubs.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace session_test {

// UTF-8 of a wide text, for logs and messages.
inline std::string utf8(std::u16string_view text) {
  // The copy owns its characters, so the result stays usable after the temporary conversion is
  // gone.
  return std::string(ToUtf8(TString<char16_t>(text)).view());
}

// A payload built field by field, little-endian as the wire carries it.
struct Bytes {
  std::vector<std::uint8_t> b;
  // Appends the bytes of v as they lie in memory, so the little-endian order comes from a
  // little-endian host. The width is that of the deduced type: a plain put(1) would append four
  // bytes, which is why the named wrappers below fix the type. u16(0x0102) appends 02 01.
  template <class T>
  Bytes& put(T v) {
    std::uint8_t raw[sizeof v];
    std::memcpy(raw, &v, sizeof v);
    b.insert(b.end(), raw, raw + sizeof v);
    return *this;
  }
  Bytes& u8(std::uint8_t v) { return put(v); }
  Bytes& u16(std::uint16_t v) { return put(v); }
  Bytes& i16(std::int16_t v) { return put(v); }
  Bytes& u32(std::uint32_t v) { return put(v); }
  Bytes& i32(std::int32_t v) { return put(v); }
  Bytes& u64(std::uint64_t v) { return put(v); }
  Bytes& i64(std::int64_t v) { return put(v); }
  Bytes& f32(float v) { return put(v); }
  // A wire string: u16 count with the NUL, the UTF-8 bytes, the NUL.
  Bytes& str(std::string_view text) {
    // The count covers the closing NUL: "ab" becomes 03 00 61 62 00. The text can have at most
    // 65534 bytes, or the count no longer fits its 16 bits.
    u16(static_cast<std::uint16_t>(text.size() + 1));
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return *this;
  }
  // The count is in UTF-8 bytes, not characters: two Cyrillic letters take four bytes, so the
  // count written is 5.
  Bytes& wstr(std::u16string_view text) { return str(utf8(text)); }
};

// A whole frame: u16 length, u16 id, the payload.
inline std::vector<std::uint8_t> framed(std::uint16_t id, const std::vector<std::uint8_t>& payload) {
  // The length is left at zero here and filled in once the payload is in place. It counts the four
  // header bytes too: id 0x0102 with a payload of three bytes starts 07 00 02 01. A payload can
  // have at most 65531 bytes, or the length wraps.
  std::vector<std::uint8_t> bytes{0, 0, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  bytes[0] = static_cast<std::uint8_t>(bytes.size());
  bytes[1] = static_cast<std::uint8_t>(bytes.size() >> 8);
  return bytes;
}

// Two lowercase digits a byte, high half first, with no separators: the bytes 10 and 255 give
// "0aff".
inline std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t v : bytes) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

// An entity whose fields the tests set and whose calls they record.
class FakeEntity : public SessionPlayer {
 public:
  // The log is borrowed and may be null, which turns recording off. It has to outlive the entity,
  // since destroy still writes to it.
  explicit FakeEntity(std::uint32_t id, std::vector<std::string>* log = nullptr) : id_(id), log_(log) {}
  std::uint32_t serverId() const override { return id_; }
  std::uint32_t typeWord() const override { return 0; }
  std::uint32_t stateFlags() const override { return flags; }
  void setStateFlags(std::uint32_t f) override { flags = f; }
  float x() const override { return 0; }
  float y() const override { return 0; }
  std::u16string name() const override { return u"hero"; }
  SessionEntity* target() const override { return targetEntity; }
  bool showsTargetFrame() const override { return true; }
  void emergeFrom(const Mat4f& m, float seconds) override {
    emergedFrom = m;
    emergeSeconds = seconds;
    note("emerge");
  }
  // The entity deletes itself, so one that gets this call must have been made with new, and its
  // pointer is dead afterwards. The note comes first because it reads id_ and log_.
  void destroy() override {
    note("destroy");
    delete this;
  }
  // Follows the flags, so a test kills the entity by clearing kEntityAlive, either in the field or
  // through setStateFlags.
  bool alive() const override { return (flags & kEntityAlive) != 0; }
  bool inCombat() const override { return false; }
  bool hasPrivilege(std::uint32_t, std::uint32_t) const override { return false; }
  std::int32_t nextMoveReportTime() const override { return nextMove; }
  std::uint32_t motionFlags() const override { return motion; }
  // Only counted; nothing reaches the link from here, so a move leaves no frame for sent() to
  // find.
  void sendMove(std::uint32_t) override { ++moves; }
  PlayerGlowFields glowFields() const override { return glow; }
  LogicPlayer* logicPlayer() override { return nullptr; }
  camera_target_c* cameraTarget() override { return nullptr; }
  void bindInterface() override {}

  std::uint32_t flags = kEntityAlive;
  SessionEntity* targetEntity = nullptr;
  std::int32_t nextMove = 1 << 30;
  std::uint32_t motion = 0;
  int moves = 0;
  PlayerGlowFields glow;
  Mat4f emergedFrom;
  float emergeSeconds = 0;

 private:
  // Entries read as the call and the decimal id, such as "destroy:5". Several entities can share
  // one log, which then shows the order of calls between them.
  void note(const char* what) {
    if (log_) log_->push_back(std::string(what) + ":" + std::to_string(id_));
  }
  std::uint32_t id_;
  std::vector<std::string>* log_;
};

class FakeHolder;
// The holders alive: a location of a test's own scope leaves them as it goes, so the
// session's end finds no location rather than a gone one.
inline std::vector<FakeHolder*>& liveFakeHolders() {
  // Built on first use and shared by the whole program. The holders' constructor and destructor
  // keep it exact, so it has no pointer to a holder that is gone.
  static std::vector<FakeHolder*> holders;
  return holders;
}

// A location that records what is asked of it. It can't be copied, because holders refer to it by
// address and its destructor clears exactly those references.
class FakeLocation : public SessionLocation {
 public:
  FakeLocation() = default;
  FakeLocation(const FakeLocation&) = delete;
  FakeLocation& operator=(const FakeLocation&) = delete;
  // Defined after FakeHolder, whose members it needs to see.
  ~FakeLocation() override;
  // A second entity with the same id replaces the first in the map, while the log shows both
  // additions.
  void addObject(SessionEntity* e) override {
    log.push_back("add:" + std::to_string(e->serverId()));
    objects[e->serverId()] = e;
  }
  // removeObject and clearEntities record the call and leave the map as it is, so findObject still
  // answers with the entity afterwards.
  void removeObject(SessionEntity* e) override { log.push_back("remove:" + std::to_string(e->serverId())); }
  void clearEntities() override { log.push_back("clear"); }
  SessionEntity* findObject(std::uint32_t id) override {
    auto it = objects.find(id);
    return it == objects.end() ? nullptr : it->second;
  }
  std::int32_t kind() const override { return kindValue; }
  std::int32_t id() const override { return 7; }
  std::string minimapImage() const override { return "mini"; }
  std::u16string displayName() const override { return u"Town"; }

  std::vector<std::string> log;
  std::map<std::uint32_t, SessionEntity*> objects;  // not owned
  std::int32_t kindValue = 1;
};

// Points at a location without owning it. Each holder is listed by address from construction to
// destruction, so copying is off: a copy would be missing from the list and keep its pointer after
// the location went.
class FakeHolder : public LocationHolderPort {
 public:
  FakeHolder() { liveFakeHolders().push_back(this); }
  FakeHolder(const FakeHolder&) = delete;
  FakeHolder& operator=(const FakeHolder&) = delete;
  ~FakeHolder() override { std::erase(liveFakeHolders(), this); }
  SessionLocation* current() override { return held; }
  // Lets go of the location without destroying it; the test still owns it. The count rises even
  // when nothing was held.
  void drop() override {
    ++drops;
    held = nullptr;
  }
  SessionLocation* held = nullptr;
  int drops = 0;
};

// Clears this location out of each live holder that points at it and leaves holders of other
// locations alone. A location local to a test body goes before TearDown ends the client, so by
// then current() returns null.
inline FakeLocation::~FakeLocation() {
  for (FakeHolder* holder : liveFakeHolders())
    if (holder->held == this) holder->held = nullptr;
}

class FakeModels : public ModelsPort {
 public:
  void loadModelPrm() override { ++loads; }
  Mat4f placementMatrix(SessionEntity& e) override {
    Mat4f m;
    // The entity's id goes into the matrix so that a test can tell whose placement was used, for
    // example by reading emergedFrom. A float holds ids exactly up to 16777216.
    m.m[3][0] = static_cast<float>(e.serverId());
    return m;
  }
  int loads = 0;
};

// What a double keeps for a window, found through a weak handle to the window: an entry
// whose window is gone reads as absent, so a new window that gets a freed one's address
// starts without it.
template <class T>
class PerWindow {
 public:
  // Finds the window's value or adds a default one. Entries of gone windows are swept only when
  // one is added, which keeps the list from growing. The reference holds until the next addition
  // or clear, since either can move or remove entries.
  T& operator[](Form* window) {
    if (T* value = find(*window)) return *value;
    std::erase_if(entries_, [](const auto& entry) { return !entry.first.get(); });
    entries_.emplace_back(SafePtr<Form>(window), T{});
    return entries_.back().second;
  }
  // Null when the window has no entry. A handle whose window is gone yields null and so can't
  // match, even before it is swept. The pointer is as short-lived as the reference from
  // operator[].
  T* find(const Form& window) {
    for (auto& [handle, value] : entries_)
      if (handle.get() == &window) return &value;
    return nullptr;
  }
  // The live windows with an entry, oldest first.
  std::vector<Form*> windows() const {
    std::vector<Form*> out;
    for (const auto& [handle, value] : entries_)
      if (handle.get()) out.push_back(handle.get());
    return out;
  }
  void clear() { entries_.clear(); }

 private:
  std::vector<std::pair<SafePtr<Form>, T>> entries_;
};

// Plain windows from the default, with the settings and storage kinds the tests give by
// name, and every call recorded.
class FakeWindows : public GameWindowsPort {
 public:
  // The default port builds the window; the rest records it and equips it. The "ok" and "copy"
  // children give click() something to find in a window.
  Form* create(GameWindow type, const GameWindowArgs& args) override {
    Form* w = GameWindowsPort::create(type, args);
    created.push_back({type, std::string(args.name), args.readOnly, args.npcId});
    for (const char* child : {"ok", "copy"}) {
      auto* c = new DControl;
      c->name = child;
      w->appendChild(c);
    }
    // The kind is looked up once, at creation, so a test must fill kinds before the window is made
    // or set storage for it later. The escape and hiding tables are instead read at each call.
    if (auto it = kinds.find(std::string(args.name)); it != kinds.end()) storage[w] = it->second;
    if (args.entity) entities[w] = args.entity;
    return w;
  }
  int escapeLevel(Form& w) override {
    auto it = escape.find(std::string(w.name.c_str()));
    return it == escape.end() ? 0 : it->second;
  }
  bool hideWhenRemove(Form& w) override { return hiding.count(std::string(w.name.c_str())) != 0; }
  // Answers -1 for a window that was given no kind.
  int storageKind(Form& w) override {
    const int* kind = storage.find(w);
    return kind ? *kind : -1;
  }
  void rebuildGrid(Form& w) override { log.push_back("rebuild:" + std::string(w.name.c_str())); }
  void fillSlot(Form& w, std::uint32_t id) override {
    log.push_back("fill:" + std::string(w.name.c_str()) + ":" + std::to_string(id));
  }
  // The storage windows' item operations: recorded with the window's name and the ids in
  // hexadecimal, answered by the test's hooks (the defaults without one).
  bool canGive(Form& w, std::uint32_t id) override {
    // The entry is written before the hook runs, so it comes ahead of anything the hook itself
    // logs. The other item operations follow the same order.
    log.push_back("canGive:" + std::string(w.name.c_str()) + ":" + hex(id));
    return onCanGive ? onCanGive(w, id) : GameWindowsPort::canGive(w, id);
  }
  bool accept(Form& w, std::uint32_t id, bool doIt) override {
    // The ending separates a trial from the real thing: for id 31 on a window named "bag" the
    // entry is "accept:bag:1f:ask" or "accept:bag:1f:do".
    log.push_back("accept:" + std::string(w.name.c_str()) + ":" + hex(id) + (doIt ? ":do" : ":ask"));
    return onAccept ? onAccept(w, id, doIt) : GameWindowsPort::accept(w, id, doIt);
  }
  bool use(Form& w, std::uint32_t id, bool doIt) override {
    log.push_back("use:" + std::string(w.name.c_str()) + ":" + hex(id) + (doIt ? ":do" : ":ask"));
    return onUse ? onUse(w, id, doIt) : GameWindowsPort::use(w, id, doIt);
  }
  bool receive(Form& w, std::uint32_t from, std::uint32_t to, bool doIt) override {
    log.push_back("receive:" + std::string(w.name.c_str()) + ":" + hex(from) + ":" + hex(to) + (doIt ? ":do" : ":ask"));
    return onReceive ? onReceive(w, from, to, doIt) : GameWindowsPort::receive(w, from, to, doIt);
  }
  void showBagPage(Form& w, int page) override {
    log.push_back("bagPage:" + std::string(w.name.c_str()) + ":" + std::to_string(page));
  }
  // Inside the class this name hides the hex for byte vectors above. There are no leading zeros:
  // 31 gives "1f". A 32-bit id needs at most eight digits and the NUL, which fits the buffer.
  static std::string hex(std::uint32_t id) {
    char text[12];
    std::snprintf(text, sizeof text, "%x", id);
    return text;
  }
  SessionEntity* frameEntity(Form& w) override {
    SessionEntity** entity = entities.find(w);
    return entity ? *entity : nullptr;
  }
  Form* createMessageBox(MessageBoxAction* action, const std::u16string& yes, const std::u16string& no,
                         float timeout) override {
    // Only the latest box is remembered; each new one overwrites the action, timeout and captions
    // of the one before.
    boxAction = action;
    boxTimeout = timeout;
    boxCaptions = {yes, no};
    return GameWindowsPort::createMessageBox(action, yes, no, timeout);
  }
  // Takes the ids listed for its name; records every offer.
  bool readPacket(Form& w, PacketReader& r) override {
    // Entries give the id in decimal, as in "chat:17". The answer comes from takes alone and
    // nothing is read from the payload, so a window not listed there declines every packet.
    const std::string name(w.name.c_str());
    offers.push_back(name + ":" + std::to_string(r.id()));
    if (Client* c = currentClient(); c && c->link.busy()) ++busyOffers;
    auto it = takes.find(name);
    return it != takes.end() && it->second.count(r.id()) != 0;
  }
  void addMessage(Form& w, const std::u16string& text, int kind) override {
    // The log gets the text as UTF-8 among the other calls, while rows keeps the original text for
    // direct comparison.
    log.push_back("row:" + std::string(w.name.c_str()) + ":" + std::to_string(kind) + ":" + utf8(text));
    rows.push_back(text);
  }
  void setMessageTimer(Form& w, std::uint32_t timer, std::uint8_t flag, std::uint32_t value) override {
    log.push_back("timer:" + std::string(w.name.c_str()) + ":" + std::to_string(timer) + ":" + std::to_string(flag) +
                  ":" + std::to_string(value));
  }
  void refreshQuestWindows(bool map) override { log.push_back(std::string("questWindows:") + (map ? "map" : "-")); }
  void setDistanceObject(Form& w, SessionEntity* e) override {
    // A null entity is written as id 0, as in the target, collect and NPC entries below.
    log.push_back("distance:" + std::string(w.name.c_str()) + ":" + std::to_string(e ? e->serverId() : 0));
  }
  void setDuelCountdown(Form&, float value, std::int32_t end) override {
    // std::to_string writes a float with six decimals, so a value of 1.5 shows as "1.500000" in
    // the entry. The minimap entry has the same form.
    log.push_back("countdown:" + std::to_string(value) + ":" + std::to_string(end));
  }
  void clearDuelPanel(Form&) override { log.push_back("clearDuel"); }
  void tradePartnerAccepted(Form&) override { log.push_back("tradeAccepted"); }
  void tradeResetAccept(Form&) override { log.push_back("tradeReset"); }
  void tradeFinished(Form&) override { log.push_back("tradeFinished"); }
  void setCreateGuildState(Form&, int state) override { log.push_back("guildState:" + std::to_string(state)); }
  void setFrameTarget(Form&, SessionEntity* e) override {
    log.push_back("frameTarget:" + std::to_string(e ? e->serverId() : 0));
  }
  void closeFrameMenu(Form&) override { log.push_back("closeMenu"); }
  void showCollect(Form&, bool on, SessionEntity* object) override {
    log.push_back(std::string("collect:") + (on ? "on:" : "off:") + std::to_string(object ? object->serverId() : 0));
  }
  void npcReadSnap(Form& w, PacketReader&) override {
    // The id is that of the entity passed when the window was created, or 0 if there was none.
    log.push_back("npcSnap:" + std::to_string(frameEntity(w) ? frameEntity(w)->serverId() : 0));
  }
  void npcClose(Form&) override { log.push_back("npcClose"); }
  void readCastles(Form&, PacketReader&) override { log.push_back("castles"); }
  void readCastleInfo(Form&, PacketReader&) override { log.push_back("castleInfo"); }
  void resetAbilities(Form&) override { log.push_back("abilitiesReset"); }
  void refillAbilities(Form& w) override { log.push_back("refill:" + std::string(w.name.c_str())); }
  void refreshMoney(Form& w) override { log.push_back("money:" + std::string(w.name.c_str())); }
  std::int32_t shopOperation(Form& w) override {
    // Answers -1 until the test sets an operation for this window, which it can do only once the
    // window exists, as the table goes by window and not by name.
    const std::int32_t* operation = operations.find(w);
    return operation ? *operation : -1;
  }
  void goToCursor(Form& w) override { log.push_back("goToCursor:" + std::string(w.name.c_str())); }
  // The minimap's world is 100 units on a side.
  bool minimapPoint(Form&, float u, float v, float& x, float& y) override {
    log.push_back("minimapPoint:" + std::to_string(u) + "," + std::to_string(v));
    // The fractions scale straight to world units: u 0.25 and v 0.5 give x 25 and y 50. There is
    // no range check, and each point is accepted.
    x = u * 100;
    y = v * 100;
    return true;
  }

  struct Created {
    GameWindow type;
    std::string name;
    bool readOnly = false;
    std::uint32_t npcId = 0;
  };
  std::vector<Created> created;
  std::vector<std::string> log;
  std::map<std::string, int> kinds;  // storage kind of windows created by name
  std::map<std::string, int> escape;
  std::set<std::string> hiding;
  PerWindow<int> storage;
  PerWindow<SessionEntity*> entities;
  std::map<std::string, std::set<std::uint16_t>> takes;  // window name: ids it takes
  PerWindow<std::int32_t> operations;                    // the NPC operation of a shop window
  std::vector<std::string> offers;
  std::vector<std::u16string> rows;
  int busyOffers = 0;  // offers made while the link was marked busy
  SharedRef<MessageBoxAction> boxAction;
  float boxTimeout = -1;
  std::pair<std::u16string, std::u16string> boxCaptions;  // yes, no
  std::function<bool(Form&, std::uint32_t)> onCanGive;
  std::function<bool(Form&, std::uint32_t, bool)> onAccept;
  std::function<bool(Form&, std::uint32_t, bool)> onUse;
  std::function<bool(Form&, std::uint32_t, std::uint32_t, bool)> onReceive;
};

// An action that counts its answers, and may run something when it answers.
class CountingAction : public MessageBoxAction {
 public:
  void exec(bool answer) override {
    // The answer is stored before the hook runs, so the hook already sees it counted. Without a
    // hook the action just records.
    answers.push_back(answer);
    if (onExec) onExec();
  }
  std::vector<bool> answers;
  std::function<void()> onExec;
};

// A message as the link left it: u16 length, u16 id, payload.
struct Frame {
  // The length is not kept, as the payload's size carries it: the wire length is that size plus
  // four.
  std::uint16_t id;
  std::vector<std::uint8_t> payload;
};

// A drop source in its home control and another control beside it, both under the UI
// root, for drags that end or stay while one of them holds the capture.
struct DragScene {
  Control* home;
  DropSource* source;
  Control* other;
};
inline DragScene dragScene() {
  // The scene holds plain pointers into the tree under the UI root. TearDown empties that root, so
  // a scene is good for one test only.
  DragScene scene{new Control, new DropSource, new Control};
  ui().root.appendChild(scene.home);
  scene.home->appendChild(scene.source);
  ui().root.appendChild(scene.other);
  return scene;
}

inline const RsaPrivateKey& linkKey() { return session_stub::stubLinkKey(); }

class SessionTest : public ::testing::Test {
 protected:
  // Runs once for the suite: the link layer and the small window are shared by its tests, while
  // each test gets its own client on that window.
  static void SetUpTestSuite() {
    linkStartup();
    plat::WindowCreateParams p;
    p.title = u"session test";
    p.rect = plat::Rect{0, 0, 64, 64};
    s_window = plat::createWindow(p);
    linkKey();
  }
  static void TearDownTestSuite() {
    plat::destroyWindow(s_window);
    linkShutdown();
  }

  // The order matters: directory, configuration, clock, hooks and ports are all in place before
  // the client is built, so its constructor already meets the fakes.
  void SetUp() override {
    previousDir_ = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Named after the suite and the test, so tests started from the same directory don't share
    // files. Removing it first clears what a run that never reached TearDown left behind.
    dir_ = previousDir_ / (std::string("session.") + info->test_suite_name() + "." + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    RegisterScreenshotTypes();
    RegisterChatChannels();
    Config& config = Config::createGlobal();
    config.protocolVersion = Client::kProtocolVersion;
    // The fake clock goes in before the game clock is reset, so a reset that reads the platform
    // clock gets fake time.
    plat::setClockSource(&clock_);
    ResetGameClock();
    traffic() = TrafficCounters{};
    // The hook captures this fixture, so TearDown has to take it out before the fixture is
    // destroyed.
    plat::setSleepHook([this](std::uint32_t ms) { sleeps.push_back(ms); });
    // Every text localizes to itself.
    set_localization_lookup([](const AString& key) -> const WideString* {
      // Only texts registered in sourceTexts are found; other keys get null. The returned pointer
      // stays good while more texts are added, because a std::map doesn't move its elements.
      auto it = sourceTexts().find(std::string(key.c_str()));
      return it == sourceTexts().end() ? nullptr : &it->second;
    });
    for (const char16_t* text : {u"Сервер не найден", u"Соединение с сервером закрыто"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    setGameWindows(&windows);
    setLocationHolder(&holder);
    setModelsPort(&models);
    client = std::make_unique<Client>(s_window, linkKey());
    // Taken after construction, so whatever the constructor queued is not reported by the first
    // sent().
    sendMark_ = client->link.sendEnd();
  }

  void TearDown() override {
    // The client goes first, while the configuration, clock and ports it may still use as it ends
    // are in place. Only then are the globals that point into this fixture cleared.
    client.reset();
    ui().root.removeChildren();
    ui().modal = nullptr;
    setGameWindows(nullptr);
    setLocationHolder(nullptr);
    setModelsPort(nullptr);
    set_localization_lookup(nullptr);
    plat::setSleepHook(nullptr);
    plat::setClockSource(nullptr);
    Config::destroyGlobal();
    // The working directory must be left before it is deleted, since Windows refuses to remove a
    // directory in use as one.
    std::filesystem::current_path(previousDir_);
    std::filesystem::remove_all(dir_);
  }

  // Static because the lookup captures nothing and so can't reach a member. Texts a test adds stay
  // for later tests in the same process.
  static std::map<std::string, WideString>& sourceTexts() {
    static std::map<std::string, WideString> texts;
    return texts;
  }

  // Both clocks forward: the millisecond clock and the frame clock.
  void advance(std::int64_t ms) {
    // An advance of 250 moves the first clock by 250 ms and the second by 0.25 s. The step must
    // not be negative, as the unsigned cast would turn it into a huge jump.
    clock_.advanceMs(static_cast<std::uint64_t>(ms));
    UpdateGameClock(static_cast<float>(ms) / 1000.0f);
  }

  // Frames queued since the last call.
  std::vector<Frame> sent() {
    std::vector<Frame> out;
    const std::uint8_t* p = sendMark_;
    const std::uint8_t* end = client->link.sendEnd();
    // The mark is a bare pointer into the send buffer. If it no longer lies between the buffer's
    // start and end, because the buffer was reset or moved meanwhile, reading restarts at the send
    // cursor.
    if (p < client->link.sendStart() || p > end) p = client->link.sendCursor();
    // Steps from frame to frame by the length, which includes the header: a length of 7 gives
    // three payload bytes and moves on by 7. This relies on whole frames with a length of at least
    // 4.
    while (end - p >= 4) {
      const std::uint16_t length = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
      const std::uint16_t id = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
      out.push_back(Frame{id, std::vector<std::uint8_t>(p + 4, p + length)});
      p += length;
    }
    sendMark_ = end;
    return out;
  }

  // A message placed in the receive buffer as received and decrypted.
  void receive(std::uint16_t id, const std::vector<std::uint8_t>& payload) {
    // Only fills the buffer; handling the message is left to the client. A failed ASSERT returns
    // from this helper alone, and the test body goes on unless it checks for the failure.
    const std::vector<std::uint8_t> bytes = framed(id, payload);
    ASSERT_TRUE(client->link.testAppendReceived(bytes.data(), bytes.size()));
  }

  std::u16string errorText() {
    // The placeholder makes a failed comparison show that no error window was open, as opposed to
    // one with an empty text.
    Form* error = client->heldForm(kHeldError, true);
    return error ? windows.text(*error, "text") : u"<no error window>";
  }

  static void click(Control* window, const char* child) {
    Control* c = window->findChild(child, true);
    ASSERT_NE(c, nullptr) << child;
    // Raises the click count that the control's owner reads, without sending a mouse event, so
    // nothing happens until the code that polls the count runs.
    ++c->eventCounts[static_cast<int>(MouseEventType::lbClick)];
  }

  inline static plat::WindowHandle s_window = nullptr;
  plat::FakeClock clock_{1000000};
  FakeWindows windows;
  FakeHolder holder;
  FakeModels models;
  std::vector<std::uint32_t> sleeps;
  // Declared after the clock, windows, holder and models, so it is destroyed before them even if
  // TearDown did not reset it.
  std::unique_ptr<Client> client;

 private:
  std::filesystem::path previousDir_;
  std::filesystem::path dir_;
  // Points into the link's send buffer, just past the last frame that sent() has returned; it owns
  // nothing.
  const std::uint8_t* sendMark_ = nullptr;
};

}  // namespace session_test
