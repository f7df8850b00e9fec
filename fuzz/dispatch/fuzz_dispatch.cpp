// Arbitrary received bytes through Client::receiveQuant, in three states: no player, the
// player without a location, the player in a location. The first input byte picks the
// state; the rest arrives as received data, cut into frames by the link. The entities,
// the location, the chat and the windows are recording stand-ins that read a little of
// their messages; one registered window takes some ids. Every read must stay inside its
// frame (the sanitizers check), and the session must drain what it can take.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "app/config/config.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "net/session/client.h"
#include "net/session/tests/stubs.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

class FuzzLocation;
FuzzLocation* g_location = nullptr;
std::set<class FuzzEntity*>* g_alive = nullptr;

class FuzzEntity final : public session_stub::StubPlayer {
 public:
  explicit FuzzEntity(std::uint32_t id) : StubPlayer(id) { g_alive->insert(this); }
  ~FuzzEntity() override;

  void readSpawn(PacketReader& r) override {
    id = r.getU32();
    type = r.getU32();
  }
  bool readPacket(PacketReader& r) override { return r.getU8() != 0; }
  void applyAction(std::int32_t, PacketReader& r) override { r.getU32(); }
  float beginRemoval() override { return (id & 1) ? 1.5f : 0.0f; }
  void readPositionUpdate(PacketReader& r) override { r.skip(8); }
  void readMovement(PacketReader& r, bool) override { r.skip(32); }
  std::int32_t takeFirstHitTime() override { return Client::now() + 100; }
  void equipSlot(std::uint8_t, PacketReader* item) override {
    if (item) item->getU32();
  }
  void addTask(std::int32_t, TaskBase* task) override {
    SharedRef<TaskBase> hold(task);
    task->run();
  }
  void readQuickBar(PacketReader& r) override { r.skip(r.remaining()); }
  void exchangeItems(std::uint32_t, std::uint32_t, PacketReader& r) override { r.getU32(); }
};

class FuzzLocation final : public session_stub::StubLocation {
 public:
  // An entity that goes leaves every place it had here.
  void removeObject(SessionEntity* e) override { forget(e); }
  void hexagonsMessage(std::uint16_t, PacketReader& r) override { r.getU32(); }
  void applyDynamicUnpass(PacketReader& r) override { r.getU16(); }
};

FuzzEntity::~FuzzEntity() {
  if (g_location) g_location->forget(this);
  g_alive->erase(this);
}

class FuzzHolder final : public LocationHolderPort {
 public:
  SessionLocation* current() override { return held; }
  void drop() override { held = nullptr; }
  SessionLocation* enterLocation(std::uint32_t id) override {
    held = (id & 1) ? g_location : nullptr;
    return held;
  }
  SessionLocation* held = nullptr;
};

class FuzzTask final : public SessionTask {
 public:
  explicit FuzzTask(std::int32_t mode) : mode_(mode) {}
  void run() override {}
  std::int32_t dropMode() const override { return mode_; }
  void setSource(SessionEntity*) override {}

 private:
  std::int32_t mode_;
};

class FuzzEntities final : public EntitiesPort {
 public:
  SessionEntity* create(std::uint8_t kind) override { return kind >= 7 && kind <= 13 ? new FuzzEntity(0) : nullptr; }
  SessionPlayer* createPlayer() override { return new FuzzEntity(0); }
  SessionTask* readItemTask(PacketReader& r) override { return new FuzzTask(r.getU8()); }
};

// Plain windows; the one named "taker" takes the ids divisible by 5 and reads a byte of
// them. The windows' own readers read a little of what they are given.
class FuzzWindows final : public GameWindowsPort {
 public:
  bool readPacket(Form& w, PacketReader& r) override {
    if (w.name.view() != "taker" || r.id() % 5 != 0) return false;
    r.getU8();
    return true;
  }
  void npcReadSnap(Form&, PacketReader& r) override { r.getU32(); }
  void readCastles(Form&, PacketReader& r) override { r.getU16(); }
  void readCastleInfo(Form&, PacketReader& r) override { r.getU16(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool once = [] {
    Config::createGlobal();
    return true;
  }();
  (void)once;
  std::set<FuzzEntity*> alive;
  g_alive = &alive;
  FuzzLocation location;
  g_location = &location;
  FuzzHolder holder;
  FuzzEntities entities;
  FuzzWindows windows;
  setLocationHolder(&holder);
  setEntitiesPort(&entities);
  setGameWindows(&windows);
  // One session for every input (its link's buffers are large); each input starts from
  // a closed session without windows, player or waiting entities.
  static Client& client = *new Client(nullptr, session_stub::stubLinkKey());
  client.reset();
  client.closeForms(0);
  client.setPlayer(nullptr);
  client.state = ClientState::Start;
  client.actionHoldUntil = -1;
  {
    const int state = data[0] % 3;
    if (state >= 1) {
      client.setPlayer(new FuzzEntity(1));
      client.state = ClientState::InGame;
    }
    if (state == 2) {
      holder.held = &location;
      location.addObject(new FuzzEntity(2));
      location.addObject(new FuzzEntity(3));
    }
    GameWindowArgs args;
    args.name = "taker";
    client.addForm(windows.create(GameWindow::Plain, args));
    check(client.link.testAppendReceived(data + 1, size - 1));
    // Each pass takes at least one frame or stops at an incomplete one.
    for (size_t pass = 0; pass <= size; ++pass) {
      const std::uint8_t* before = client.link.receiveRead();
      client.receiveQuant();
      check(!client.link.busy());
      if (client.link.receiveRead() == before) break;
    }
    client.reset();
    client.closeForms(0);
    client.setPlayer(nullptr);
    client.delayedRemovals.clear();
  }
  ui().root.removeChildren();
  ui().modal = nullptr;
  setLocationHolder(nullptr);
  setEntitiesPort(nullptr);
  setGameWindows(nullptr);
  g_location = nullptr;
  while (!alive.empty()) delete *alive.begin();
  g_alive = nullptr;
  return 0;
}
