// Stand-ins for the session's tests, its fuzz targets and its benchmark: an entity, a
// location and a location holder that answer the session's interfaces plainly, whole
// messages as the link carries them, a small link key made once, and one client kept
// for a whole fuzz run.
#pragma once
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "net/link/link_random.h"
#include "net/link/rsa.h"
#include "net/session/client.h"
#include "net/session/ports.h"

namespace session_stub {

class StubPlayer : public SessionPlayer {
 public:
  explicit StubPlayer(std::uint32_t id = 0, std::uint32_t type = 0, std::u16string name = u"stub")
      : id(id), type(type), entityName(std::move(name)) {}

  std::uint32_t serverId() const override { return id; }
  std::uint32_t typeWord() const override { return type; }
  std::uint32_t stateFlags() const override { return flags; }
  void setStateFlags(std::uint32_t f) override { flags = f; }
  float x() const override { return 0; }
  float y() const override { return 0; }
  std::u16string name() const override { return entityName; }
  SessionEntity* target() const override { return targetEntity; }
  bool showsTargetFrame() const override { return false; }
  void emergeFrom(const Mat4f&, float) override {}
  void destroy() override { delete this; }
  bool alive() const override { return (flags & kEntityAlive) != 0; }
  bool inCombat() const override { return false; }
  bool hasPrivilege(std::uint32_t, std::uint32_t) const override { return false; }
  std::int32_t nextMoveReportTime() const override { return 1 << 30; }
  std::uint32_t motionFlags() const override { return 0; }
  void sendMove(std::uint32_t) override {}
  PlayerGlowFields glowFields() const override { return {}; }
  LogicPlayer* logicPlayer() override { return nullptr; }
  camera_target_c* cameraTarget() override { return nullptr; }
  void bindInterface() override {}

  std::uint32_t id;
  std::uint32_t type;
  std::uint32_t flags = kEntityAlive;
  std::u16string entityName;
  SessionEntity* targetEntity = nullptr;
};

// A location keeping the entities it is given by id (not owning them).
class StubLocation : public SessionLocation {
 public:
  void addObject(SessionEntity* e) override { objects[e->serverId()] = e; }
  void removeObject(SessionEntity* e) override { objects.erase(e->serverId()); }
  void removeObjectById(std::uint32_t id, bool) override { objects.erase(id); }
  void clearEntities() override { objects.clear(); }
  SessionEntity* findObject(std::uint32_t id) override {
    auto it = objects.find(id);
    return it == objects.end() ? nullptr : it->second;
  }
  std::int32_t kind() const override { return 1; }
  std::int32_t id() const override { return 7; }
  std::string minimapImage() const override { return "mini"; }
  std::u16string displayName() const override { return u"Town"; }

  // Drops every id under which the entity is kept.
  void forget(SessionEntity* e) {
    for (auto it = objects.begin(); it != objects.end();) it = it->second == e ? objects.erase(it) : std::next(it);
  }

  std::map<std::uint32_t, SessionEntity*> objects;
};

// Answers the location it is given.
class StubHolder final : public LocationHolderPort {
 public:
  SessionLocation* current() override { return held; }
  SessionLocation* held = nullptr;
};

// A whole message: u16 length, u16 id, payload.
inline std::vector<std::uint8_t> frame(std::uint16_t id, const std::uint8_t* payload, std::size_t size) {
  std::vector<std::uint8_t> out(4 + size);
  const auto length = static_cast<std::uint16_t>(out.size());
  std::memcpy(out.data(), &length, 2);
  std::memcpy(out.data() + 2, &id, 2);
  if (size) std::memcpy(out.data() + 4, payload, size);
  return out;
}
inline std::vector<std::uint8_t> frame(std::uint16_t id, const std::vector<std::uint8_t>& payload) {
  return frame(id, payload.data(), payload.size());
}

// A short key pair for the link, generated once from a fixed seed.
inline const RsaPrivateKey& stubLinkKey() {
  static const RsaPrivateKey key = [] {
    std::uint8_t seed[256] = {3, 1, 4};
    randomInitWithKey(seed);
    RsaPrivateKey k;
    rsaGenerateKey(k, 9);
    return k;
  }();
  return key;
}

// The program's one client, reset for the next input: in game, with a stub character
// (id 1) as the player and no action hold.
inline Client& inGameClient() {
  static Client& client = *new Client(nullptr, stubLinkKey());
  client.reset();
  client.setPlayer(new StubPlayer(1, 0x44));
  client.state = ClientState::InGame;
  client.actionHoldUntil = -1;
  return client;
}

}  // namespace session_stub
