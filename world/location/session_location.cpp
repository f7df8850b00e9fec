/*
 * Forwards the session's calls to the current location and to the location manager, casting
 * between session entities and location objects on the way. The holder looks the location up
 * afresh in current() and hands out its single adapter, so a pointer obtained earlier follows the
 * location whenever current() runs again. Callers should therefore ask for it before use and not
 * keep it across a change of location. Most adapter methods use the location without a null check
 * and rely on current() having returned non-null.
 */
#include "world/location/session_location.h"

#include "core/math/float_math.h"
#include "logic/records/locations.h"
#include "logic/storage/logic_storage.h"
#include "net/link/packet.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"
#include "world/navigation/path_finder.h"
#include "world/scene/world_object.h"

void SessionLocationAdapter::addObject(SessionEntity* entity) {
  if (auto* object = dynamic_cast<LocationObject*>(entity)) location->addObject(object);
}

// The location deletes the object it removes, so the entity must not be used afterwards.
void SessionLocationAdapter::removeObject(SessionEntity* entity) {
  if (auto* object = dynamic_cast<LocationObject*>(entity)) location->removeObject(object);
}

// True spares hex platforms and animated statics that are not entities.
void SessionLocationAdapter::clearEntities() { location->clearEntities(true); }

SessionEntity* SessionLocationAdapter::findObject(std::uint32_t objectId) {
  // An unknown id gives null, and casting null gives null again.
  return dynamic_cast<SessionEntity*>(location->findObject(objectId));
}

void SessionLocationAdapter::forEachEntity(const std::function<void(SessionEntity&)>& visit) {
  if (!location) return;
  for (LocationObject* object = location->entityHead(); object; object = object->nextEntity())
    if (auto* entity = dynamic_cast<SessionEntity*>(object)) visit(*entity);
}

std::int32_t SessionLocationAdapter::kind() const { return std::int32_t(location->ftype); }
std::int32_t SessionLocationAdapter::id() const { return std::int32_t(location->id); }
std::string SessionLocationAdapter::minimapImage() const { return location->minimapImage(); }

// The name comes from the logic record; without one it is empty.
std::u16string SessionLocationAdapter::displayName() const {
  const logic_location* record = findLocation(location->id);
  return record ? record->name : std::u16string();
}

void SessionLocationAdapter::removeObjectById(std::uint32_t objectId, bool keep) {
  location->removeObjectById(objectId, keep);
}

void SessionLocationAdapter::hexagonsMessage(std::uint16_t id, PacketReader& reader) {
  location->hexagons.onMessage(id, reader.cursor(), reader.remaining());
}

void SessionLocationAdapter::setObjectVisualState(std::uint32_t objectId, std::uint32_t state) {
  if (LocationObject* object = location->findObject(objectId)) object->setVisualState(state);
}

void SessionLocationAdapter::applyDynamicUnpass(PacketReader& reader) {
  location->applyDynamicUnpass(reader.cursor(), reader.remaining());
}

// True means blocked, with the stop point filled in; on a clear walk stopX and stopY stay
// untouched. The radius is cut to a whole number, so 2.9 tests as 2.
bool SessionLocationAdapter::testLine(float x0, float y0, std::int32_t layer, float x1, float y1, float radius,
                                      float& stopX, float& stopY) {
  if (!location) return false;
  PathPoint stop;
  if (PathFinder::testLine(PathPoint{x0, y0, layer}, location->passField, PathPoint{x1, y1, layer},
                           FloatToIntTrunc(radius), &stop) >= 0) {
    return false;
  }
  stopX = stop.x;
  stopY = stop.y;
  return true;
}

float SessionLocationAdapter::terrainHeight(float x, float y, int layer) { return location->heightAt(x, y, layer); }

bool SessionLocationAdapter::staticObjectHeight(float x, float y, float& height) {
  return location->objectHeightAt(x, y, height);
}

float SessionLocationAdapter::bridgeHeightAt(float x, float y, float ground) {
  return location->bridgeHeightAt(x, y, ground);
}

SessionLocation* LocationHolder::current() {
  adapter_.location = CurrentLocation();
  return adapter_.location ? &adapter_ : nullptr;
}

void LocationHolder::drop() {
  module_loc_mgr_c* manager = module_loc_mgr_c::instance();
  location_c* location = CurrentLocation();
  if (!manager || !location) return;
  // The entities go while the location is still loaded; its id is then read before the manager
  // drops it.
  location->clearEntities(true);
  manager->dropLocation(location->id);
}

// The manager keeps the previous location current when it cannot enter the new one: the
// session hears of the failure from the result, not from what is current.
SessionLocation* LocationHolder::enterLocation(std::uint32_t locationId) {
  module_loc_mgr_c* manager = module_loc_mgr_c::instance();
  if (!manager || !manager->enterLocation(locationId)) return nullptr;
  return current();
}

void LocationHolder::forgetLocation(std::uint32_t locationId) {
  if (module_loc_mgr_c* manager = module_loc_mgr_c::instance()) manager->dropLocation(locationId);
}
