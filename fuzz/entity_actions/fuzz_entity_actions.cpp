// Arbitrary ability uses (SA_ACTION payloads through Client::readAction) and entity
// actions (ids 80 to 96 through the receive pass and its hold and replay), mixed with
// clock steps, holds and task runs, against recording entities in a location. The first
// bytes choose what the entities answer (hit events, animation speed, busy and casting
// marks, a ranged weapon); the rest is a list of operations. A movement block may destroy
// an entity of the message while it is read. Every read must stay inside its message,
// every time conversion must be defined (the sanitizers check), and every entity, marker
// and projectile must be released in the end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "app/config/config.h"
#include "app/modules/module.h"
#include "app/state/app_state.h"
#include "interface/core/ui.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "net/session/tests/stubs.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// What the entities answer, taken from the input's first bytes.
struct Profile {
  std::uint8_t bits = 0;
  float eventTimes[3] = {};
  float animSpeed = 1;
};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  std::uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
  float f32() {
    float v = 0;
    if (end_ - p_ >= 4) {
      std::memcpy(&v, p_, 4);
      p_ += 4;
    }
    return v;
  }
  std::vector<std::uint8_t> bytes(std::size_t n) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
    std::vector<std::uint8_t> out(p_, p_ + n);
    p_ += n;
    return out;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

std::set<class Actor*>* g_alive = nullptr;
class Place;
Place* g_place = nullptr;
SessionEntity* g_placeObject(std::uint32_t id);

class Actor final : public session_stub::StubPlayer {
 public:
  Actor(std::uint32_t id, std::uint32_t type, const Profile& profile, float px, float py)
      : StubPlayer(id, type), profile_(profile), px_(px), py_(py) {
    g_alive->insert(this);
  }
  ~Actor() override;

  float x() const override { return px_; }
  float y() const override { return py_; }
  void applyAction(std::int32_t, PacketReader& r) override { r.getU32(); }
  // A movement block starting with 0xDD destroys the entity named by its next byte
  // (2, 3 or the actor itself), as a movement that removes an entity would.
  void readMovement(PacketReader& r, bool) override {
    const std::uint8_t mark = r.getU8();
    const std::uint8_t victim = r.getU8();
    r.skip(30);
    if (mark != 0xDD) return;
    SessionEntity* doomed = (victim & 3) == 0 ? this : g_placeObject(2 + (victim & 1));
    if (doomed && doomed->serverId() != 1) doomed->destroy();
  }
  void setCasting(std::uint32_t, float d) override { casting_ = d > 0; }
  bool isCasting() const override { return casting_; }
  bool isBusy() const override { return (profile_.bits & 2) != 0; }
  float actionAnimSpeed(std::uint32_t, float) override { return profile_.animSpeed; }
  std::int32_t hitEventCount() override { return profile_.bits >> 6; }
  float hitEventTime(std::int32_t i) override { return profile_.eventTimes[i % 3]; }
  bool rangedWeapon(RangedWeapon& w) const override {
    if (!(profile_.bits & 4)) return false;
    w.weaponKind = profile_.bits & 7;
    return true;
  }
  std::uint32_t ownProjectile() const override { return (profile_.bits & 8) ? 500 : 0; }
  std::int32_t attackHitCount() const override { return (profile_.bits >> 4) & 3; }
  float attackHitTiming(std::int32_t i, float duration) const override {
    return profile_.eventTimes[i % 3] * duration;
  }
  void addTask(std::int32_t due, TaskBase* task) override {
    SharedRef<TaskBase> hold(task);
    if (due == -1 || due <= Client::now())
      task->run();
    else
      tasks.push_back(hold);
  }
  void destroy() override { delete this; }

  std::vector<SharedRef<TaskBase>> tasks;

 private:
  const Profile& profile_;
  bool casting_ = false;
  float px_;
  float py_;
};

// A location that keeps what enters it, blocking lines from the right half.
class Place final : public session_stub::StubLocation {
 public:
  void removeObject(SessionEntity* e) override { forget(e); }
  bool testLine(float, float, std::int32_t, float x1, float y1, float, float& sx, float& sy) override {
    if (!(x1 > 0)) return false;
    sx = x1 / 2;
    sy = y1 / 2;
    return true;
  }
};

SessionEntity* g_placeObject(std::uint32_t id) { return g_place ? g_place->findObject(id) : nullptr; }

Actor::~Actor() {
  if (g_place) g_place->forget(this);
  g_alive->erase(this);
}

class Holder final : public LocationHolderPort {
 public:
  SessionLocation* current() override { return held; }
  void drop() override { held = nullptr; }
  SessionLocation* held = nullptr;
};

class Models final : public ModelsPort {
 public:
  float projectileSpeed(std::uint32_t model) override { return model == 500 ? 20.0f : model == 501 ? 0.0f : 3.0f; }
  std::uint32_t weaponProjectile(std::int32_t kind) override { return kind ? 500u + static_cast<std::uint32_t>(kind & 1) : 0; }
};

class Entities final : public EntitiesPort {
 public:
  explicit Entities(const Profile& profile) : profile_(profile) {}
  SessionEntity* createAreaMarker(std::uint32_t, std::uint8_t, float x, float y, float) override {
    return new Actor(1000 + next_++, 0, profile_, x, y);
  }
  SessionEntity* createBullet(std::uint32_t, const Mat4f&, SessionEntity*, float x, float y, std::int32_t,
                              std::int32_t, std::int32_t) override {
    return new Actor(1000 + next_++, 0, profile_, x, y);
  }

 private:
  const Profile& profile_;
  std::uint32_t next_ = 0;
};

// Abilities 1 to 8 with every option bit the uses read, projectiles and area effects.
void makeAbilities(module_logic_storage_c& storage) {
  const std::int32_t options[] = {0, 0x10, 0x11, 0x12, 0x14, 0x90, 0x210, 0x3ff};
  LogicTable& table = storage.table(kTableAbilities);
  for (std::uint32_t i = 0; i < 8; ++i) {
    auto* a = new logic_ability;
    a->id = i + 1;
    a->options = options[i];
    a->bulletModel = (i & 1) ? 500 + (i & 2) : 0;
    a->aoeCursorModel = (i & 4) ? 600 : 0;
    a->kind = kSubjectAbility;
    a->vector = std::make_shared<SchemaVector>();
    a->vector->entries.resize(20);
    setValueAt(*a->vector, 17, static_cast<float>(i));
    table.append(a);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const bool once = [] {
    Config::createGlobal();
    static basemodule_list_c modules;
    static module_logic_storage_c storage;
    makeAbilities(storage);
    return true;
  }();
  (void)once;
  Input in(data, size);
  Profile profile;
  profile.bits = in.u8();
  profile.animSpeed = in.f32();
  for (float& t : profile.eventTimes) t = in.f32();
  Config::global().autoSelectTarget = (profile.bits & 1) != 0;

  std::set<Actor*> alive;
  g_alive = &alive;
  Place place;
  g_place = &place;
  Holder holder;
  holder.held = &place;
  Models models;
  Entities entities(profile);
  setLocationHolder(&holder);
  setModelsPort(&models);
  setEntitiesPort(&entities);
  static Client& client = *new Client(nullptr, session_stub::stubLinkKey());
  client.reset();
  holder.held = &place;
  client.delayedInserts.clear();
  client.actionHoldUntil = -1;
  ResetGameClock();
  {
    // The player (1, a character), a mob (2) and a character (3) in the location.
    client.setPlayer(new Actor(1, 0x44, profile, 0, 0));
    client.state = ClientState::InGame;
    place.addObject(client.playerModel());
    place.addObject(new Actor(2, kTypeMob, profile, 3, 4));
    place.addObject(new Actor(3, 0x44, profile, -5, 1));

    for (int ops = 0; !in.empty() && ops < 256; ++ops) {
      const std::uint8_t op = in.u8();
      switch (op % 5) {
        case 0: {  // an ability use
          const std::vector<std::uint8_t> message = session_stub::frame(SA_ACTION, in.bytes(in.u8() % 64));
          PacketReader reader(message.data(), message.size());
          client.readAction(reader);
          break;
        }
        case 1: {  // an entity action through the receive pass
          const auto id = static_cast<std::uint16_t>(SQ_DAMAGE + in.u8() % 17);
          const std::vector<std::uint8_t> message = session_stub::frame(id, in.bytes(in.u8() % 16));
          check(client.link.testAppendReceived(message.data(), message.size()));
          client.receiveQuant();
          break;
        }
        case 2:
          UpdateGameClock(static_cast<float>(in.u8()) / 100.0f);
          break;
        case 3:
          client.actionHoldUntil = (op & 8) ? -1 : Client::now() + in.u8() * 10;
          break;
        case 4:  // the entities run what is due
          for (Actor* a : std::vector<Actor*>(alive.begin(), alive.end())) {
            if (!alive.count(a)) continue;
            std::vector<SharedRef<TaskBase>> due = std::move(a->tasks);
            for (SharedRef<TaskBase>& t : due) t->run();
          }
          break;
      }
    }
    // Whatever is still queued leaves with the session.
    client.reset();
    client.setPlayer(nullptr);
    client.delayedInserts.clear();
    client.delayedRemovals.clear();
  }
  ui().root.removeChildren();
  ui().modal = nullptr;
  setLocationHolder(nullptr);
  setModelsPort(nullptr);
  setEntitiesPort(nullptr);
  // Tasks hold markers that were never added; dropping them destroys those.
  for (Actor* a : std::vector<Actor*>(alive.begin(), alive.end()))
    if (alive.count(a)) a->tasks.clear();
  g_place = nullptr;
  while (!alive.empty()) delete *alive.begin();
  g_alive = nullptr;
  return 0;
}
