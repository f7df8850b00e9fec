// What the map tests draw markers with: an icon renderer that records the quads with the
// name of the picture each came from (map coordinates through the location record, mini
// map coordinates through the session's radar view), the radar icons pointed at pictures
// named after them for one test, and a real location of the world current through the
// session's holder, with entities of the real kinds on its entity list.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "logic/records/locations.h"
#include "net/session/client.h"
#include "world/location/location.h"
#include "world/location/session_location.h"

namespace inventory_test {

class MarkerRecorder final : public IconRenderer {
 public:
  MarkerRecorder() : previous_(GetIconRenderer()) { SetIconRenderer(this); }
  MarkerRecorder(const MarkerRecorder&) = delete;
  MarkerRecorder& operator=(const MarkerRecorder&) = delete;
  ~MarkerRecorder() override { SetIconRenderer(previous_); }

  // The texture of a path is its name in the set.
  void* loadTexture(const char* path) override {
    return const_cast<std::string*>(&*paths_.insert(path).first);
  }
  void releaseTexture(void*) override {}
  void* loadAnimation(const char*) override { return nullptr; }
  void* animationFrame(void*) override { return nullptr; }
  void resetAnimation(void*) override {}
  void worldToMapUV(const float world[3], const void* transform, float& u, float& v) override {
    const Vec2 uv = ::worldToMapUV({world[0], world[1]}, *static_cast<const logic_location*>(transform));
    u = uv.x;
    v = uv.y;
  }
  void miniMapUV(const float world[3], float& u, float& v) override {
    const Vect2f uv = currentClient()->worldToMinimap(world[0], world[1]);
    u = uv.x;
    v = uv.y;
  }
  int scalePercent() override { return 100; }
  void drawImage(const Quad& quad) override { quads.push_back(quad); }

  static std::string picture(const Quad& quad) { return *static_cast<const std::string*>(quad.texture); }

  std::vector<Quad> quads;

 private:
  std::set<std::string> paths_;
  IconRenderer* previous_;
};

// The eight radar icons draw pictures named after them ("mob", "npc" ...), of size 4 in
// their own white, while the object lives; an empty name leaves that icon out.
class RadarIcons {
 public:
  struct Names {
    const char* player = "player";
    const char* chars = "char";
    const char* npc = "npc";
    const char* mob = "mob";
    const char* teleIn = "teleIn";
    const char* quest = "quest";
    const char* key = "key";
    const char* portal = "portal";
  };
  explicit RadarIcons(const Names& names) {
    Prm& p = prm();
    PrmIcon* icons[] = {&p.playerIcon, &p.charIcon, &p.npcIcon, &p.mobIcon,
                        &p.teleInIcon, &p.questIcon, &p.keyIcon, &p.portalIcon};
    const char* given[] = {names.player, names.chars, names.npc, names.mob,
                           names.teleIn, names.quest, names.key, names.portal};
    for (int k = 0; k < 8; ++k) {
      saved_[k] = *icons[k];
      *icons[k] = PrmIcon{};
      icons[k]->size = 4;
      icons[k]->texturePath = given[k];
    }
  }
  RadarIcons(const RadarIcons&) = delete;
  RadarIcons& operator=(const RadarIcons&) = delete;
  ~RadarIcons() {
    Prm& p = prm();
    PrmIcon* icons[] = {&p.playerIcon, &p.charIcon, &p.npcIcon, &p.mobIcon,
                        &p.teleInIcon, &p.questIcon, &p.keyIcon, &p.portalIcon};
    for (int k = 0; k < 8; ++k) *icons[k] = saved_[k];
  }

 private:
  PrmIcon saved_[8];
};

// A location of the world of that id, current for the session while the object lives.
// The entities added belong to it; they leave before the holder is put back.
class RealLocation {
 public:
  explicit RealLocation(std::uint32_t id) {
    world_.id = id;
    session_.location = &world_;
    holder_.session = &session_;
    previous_ = setLocationHolder(&holder_);
  }
  RealLocation(const RealLocation&) = delete;
  RealLocation& operator=(const RealLocation&) = delete;
  ~RealLocation() {
    world_.clearEntities(false);
    setLocationHolder(previous_);
  }

  // Takes the new entity onto the entity list at (x, y) with the relation flags and id
  // (0: none).
  template <class Entity>
  Entity& add(Entity* entity, float x, float y, std::uint32_t relation = 0, std::uint32_t id = 0) {
    entity->setPosition(x, y);
    entity->relationFlags = relation;
    entity->model_instance_c::objectId = id;
    entity->LocationObject::objectId = id;
    session_.addObject(entity);
    return *entity;
  }

 private:
  struct Holder final : LocationHolderPort {
    SessionLocation* current() override { return session; }
    SessionLocation* session = nullptr;
  };
  location_c world_;
  SessionLocationAdapter session_;
  Holder holder_;
  LocationHolderPort* previous_ = nullptr;
};

}  // namespace inventory_test
