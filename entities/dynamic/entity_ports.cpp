/*
 * Answers a location's questions about its objects and builds the session's entities, so that
 * callers need only the port interfaces and not the concrete model classes. Each question about an
 * object casts it at run time; an object of another kind gets the base class's answer, false or
 * zero. Questions about the player look up the current client or world player on each call, so
 * nothing is cached here. The creating functions return raw pointers and keep none, so the caller
 * must take each object over.
 */
#include "entities/dynamic/entity_ports.h"

#include "entities/bullet/model_instance_bullet.h"
#include "entities/chars/model_instance_char.h"
#include "entities/dynamic/entity_actions.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "entities/dynamic/world_player.h"
#include "entities/objects/model_instance_item.h"
#include "entities/location/interactive.h"
#include "entities/location/model_instance_static.h"
#include "entities/mob/model_instance_mob.h"
#include "entities/objects/model_instance_barrel.h"
#include "entities/objects/model_instance_npc.h"
#include "entities/objects/model_instance_totoro.h"
#include "entities/player/model_instance_player.h"
#include "logic/records/creatures.h"
#include "logic/records/items.h"
#include "net/session/client.h"

namespace {
// Null for an object that is no dynamic model, which is how radius and stateByte know to fall back
// to the base class's answer.
const model_instance_dynamic_c* AsEntity(const LocationObject& object) {
  return dynamic_cast<const model_instance_dynamic_c*>(&object);
}
// The port passes const references, but itemPickableByPlayer calls canTake through a non-const
// pointer, hence the const_cast. The other item questions only read the result.
model_instance_item_c* AsItem(const LocationObject& object) {
  return dynamic_cast<model_instance_item_c*>(const_cast<LocationObject*>(&object));
}
}  // namespace

float EntityQueriesPort::radius(const LocationObject& entity) {
  const model_instance_dynamic_c* e = AsEntity(entity);
  return e ? e->radius : EntityQueries::radius(entity);
}

std::uint8_t EntityQueriesPort::stateByte(const LocationObject& entity) {
  const model_instance_dynamic_c* e = AsEntity(entity);
  return e ? e->stateFlags_ : EntityQueries::stateByte(entity);
}

bool EntityQueriesPort::isItem(const LocationObject& entity) { return AsItem(entity) != nullptr; }

// 0 is also the answer for an object that is no item, so call isItem first where the difference
// matters.
int EntityQueriesPort::itemState(const LocationObject& item) {
  const model_instance_item_c* dropped = AsItem(item);
  return dropped ? dropped->kind : 0;
}

bool EntityQueriesPort::itemPickableByPlayer(const LocationObject& item) {
  model_instance_item_c* dropped = AsItem(item);
  return dropped && dropped->canTake(false);
}

// An item can be asked before its record is set; that gives 0, the same as no item at all.
float EntityQueriesPort::itemPickValue(const LocationObject& item) {
  const model_instance_item_c* dropped = AsItem(item);
  return dropped && dropped->item ? dropped->item->collectTime : 0.0f;
}

int EntityQueriesPort::itemKind(const LocationObject& item) {
  const model_instance_item_c* dropped = AsItem(item);
  return dropped && dropped->item ? dropped->item->collectAnimation : 0;
}

// The client's player model is a session type, so a cast is needed to reach its location object
// side. Null without a client or a player model.
LocationObject* EntityQueriesPort::player() {
  Client* client = currentClient();
  return client ? dynamic_cast<LocationObject*>(client->playerModel()) : nullptr;
}

float EntityQueriesPort::playerRadius() {
  WorldPlayer* player = CurrentWorldPlayer();
  return player ? player->worldRadius() : 0.0f;
}

bool EntityQueriesPort::isTotoro(const LocationObject& entity) {
  return dynamic_cast<const model_instance_totoro_c*>(&entity) != nullptr;
}

float EntityQueriesPort::totoroRadius(const LocationObject& totoro) {
  const auto* merchant = dynamic_cast<const model_instance_totoro_c*>(&totoro);
  return merchant && merchant->record ? merchant->record->radius : 0.0f;
}

LocationObject* MakeStaticModel() { return new model_instance_static_c; }

interact_state_s* MakeInteractiveRecord() { return new interact_record_s; }

Mat4f EntityPlacement(SessionEntity& entity) {
  if (auto* model = dynamic_cast<model_instance_dynamic_c*>(&entity)) return model->placementMatrix();
  Mat4f identity;
  identity.setUniform(1);
  return identity;
}

// Kinds outside 7 to 13 give null, so the caller must test the result: 9 makes a mob, 6 or 14
// makes nothing.
SessionEntity* EntityKindsPort::create(std::uint8_t kind) {
  constexpr std::uint8_t kSpawnChar = 8, kSpawnMob = 9;
  // The spawn record brings the character's sex.
  if (kind == kSpawnChar) return new model_instance_char_c(0);
  if (kind == kSpawnMob) return new model_instance_mob_c;
  constexpr std::uint8_t kSpawnNpc = 7, kSpawnBarrel = 10, kSpawnPawn = 11, kSpawnTotoro = 12, kSpawnPortal = 13;
  if (kind == kSpawnNpc) return new model_instance_npc_c;
  if (kind == kSpawnBarrel) return new model_instance_barrel_c;
  if (kind == kSpawnPawn) return new model_instance_pawn_c;
  if (kind == kSpawnTotoro) return new model_instance_totoro_c;
  if (kind == kSpawnPortal) return new model_instance_portal_c;
  return nullptr;
}

SessionPlayer* EntityKindsPort::createPlayer() { return new model_instance_player_c; }

SessionEntity* EntityKindsPort::createAreaMarker(std::uint32_t effect, std::uint8_t level, float x, float y,
                                                 float yaw) {
  return makeAreaMarker(effect, level, x, y, yaw);
}

// The constructor takes the layer before the two kinds, unlike this method. All three are 32-bit
// integers, so a swapped pair would still compile.
SessionEntity* EntityKindsPort::createBullet(std::uint32_t model, const Mat4f& launch, SessionEntity* target, float x,
                                             float y, std::int32_t attachKind, std::int32_t weaponKind,
                                             std::int32_t layer) {
  return new model_instance_bullet_c(model, target, x, y, layer, attachKind, weaponKind, launch);
}

SessionTask* EntityKindsPort::readItemTask(PacketReader& reader) { return new ItemTask(reader); }
