// Stand-ins for the session's tests, its fuzz target and its benchmark: an entity and a
// location that answer the session's interfaces plainly, and a small link key made once.
#pragma once
#include <cstdint>
#include <iterator>
#include <map>
#include <string>

#include "net/link/link_random.h"
#include "net/link/rsa.h"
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

}  // namespace session_stub
