// What the entities give the subsystems below them through their seams: the session's
// entity constructors, the location's questions about its entities, the location's
// static models and the interactive record of a location record. The shell installs
// them at start-up.
#pragma once
#include "models/instance/model_instance_cl.h"
#include "net/session/ports.h"
#include "world/location/location_links.h"

// The spawn kinds' constructors: NPCs (kind 7), other characters (8), mobs (9), barrels
// (10), pawns (11), hired merchants (12) and portals (13); bullets for the session's shots; the player's
// own entity at the game start; the dropped items' tasks. Area markers are the entities' own transient models.
class EntityKindsPort final : public EntitiesPort {
 public:
  SessionEntity* create(std::uint8_t kind) override;
  SessionPlayer* createPlayer() override;
  SessionEntity* createAreaMarker(std::uint32_t effect, std::uint8_t level, float x, float y, float yaw) override;
  SessionEntity* createBullet(std::uint32_t model, const Mat4f& launch, SessionEntity* target, float x, float y,
                              std::int32_t attachKind, std::int32_t weaponKind, std::int32_t layer) override;
  SessionTask* readItemTask(PacketReader& reader) override;
};

// The location's questions: an entity's body radius and its state byte (bit 7 keeps a
// local preview out of the nearness test); other objects answer the defaults.
class EntityQueriesPort final : public EntityQueries {
 public:
  float radius(const LocationObject& entity) override;
  std::uint8_t stateByte(const LocationObject& entity) override;
  // Dropped items: their kind as the state, whether the player may take them (nothing
  // told), and their record's collect time and collect animation.
  bool isItem(const LocationObject& entity) override;
  int itemState(const LocationObject& item) override;
  bool itemPickableByPlayer(const LocationObject& item) override;
  float itemPickValue(const LocationObject& item) override;
  int itemKind(const LocationObject& item) override;
  // The session's player as a location object, and its body radius.
  LocationObject* player() override;
  float playerRadius() override;
  // Hired merchants, and the radius of their record, for placing another one.
  bool isTotoro(const LocationObject& entity) override;
  float totoroRadius(const LocationObject& totoro) override;
};

// A new static model of a location file.
LocationObject* MakeStaticModel();
// A new interactive record for a location record's "i".
interact_state_s* MakeInteractiveRecord();
// The entity's placement matrix; identity for a session entity that is no model.
Mat4f EntityPlacement(SessionEntity& entity);
