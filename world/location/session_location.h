// The session's view of the locations: the holder of the current location over the
// location manager, and the current location as the session's packet handling uses it.
// Entities reach the location through their location-object side; a session entity that
// is not a location object is not taken.
#pragma once
#include "net/session/ports.h"

class location_c;

class SessionLocationAdapter final : public SessionLocation {
 public:
  void addObject(SessionEntity* entity) override;
  void removeObject(SessionEntity* entity) override;
  void clearEntities() override;
  SessionEntity* findObject(std::uint32_t id) override;
  // The location's entity list.
  void forEachEntity(const std::function<void(SessionEntity&)>& visit) override;
  std::int32_t kind() const override;
  std::int32_t id() const override;
  std::string minimapImage() const override;
  std::u16string displayName() const override;
  void removeObjectById(std::uint32_t id, bool keep) override;
  void applyDynamicUnpass(PacketReader& reader) override;
  void hexagonsMessage(std::uint16_t id, PacketReader& reader) override;
  // The object of that id, when there is one, takes the state.
  void setObjectVisualState(std::uint32_t id, std::uint32_t state) override;
  float terrainHeight(float x, float y, int layer) override;
  bool staticObjectHeight(float x, float y, float& height) override;
  float bridgeHeightAt(float x, float y, float ground) override;
  // The straight walk over the location's pass field on the layer, both ends on it; when
  // it is blocked, the farthest point found safe.
  bool testLine(float x0, float y0, std::int32_t layer, float x1, float y1, float radius, float& stopX,
                float& stopY) override;

  location_c* location = nullptr;
};

class LocationHolder final : public LocationHolderPort {
 public:
  SessionLocation* current() override;
  void drop() override;
  SessionLocation* enterLocation(std::uint32_t id) override;
  void forgetLocation(std::uint32_t id) override;

 private:
  SessionLocationAdapter adapter_;
};
