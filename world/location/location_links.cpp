/*
 * Gives the world one place to reach subsystems it does not link against. Each getter hands out a
 * reference to the installed implementation, or to a built-in default when none is installed, so
 * callers need no null check. Each setter swaps the pointer without taking ownership, so an
 * installed object must outlive its installation. The default LocationExtras is not empty: the
 * readers and light calls defined here pass straight to the location, the water parameters or the
 * grading.
 */
#include "world/location/location_links.h"

#include "core/storage/storage.h"
#include "world/grading/colour_grading.h"
#include "world/location/location.h"

namespace {

// One installed implementation over a default that lives as long as the process.
template <class T>
struct Link {
  T fallback;
  T* installed = nullptr;
  T& get() { return installed ? *installed : fallback; }
  T* set(T* next) {
    // Null brings the fallback back into use. The returned pointer can be handed to a later set to
    // undo this one, even when it is null.
    T* previous = installed;
    installed = next;
    return previous;
  }
};

// The link is built on the first call, so it can be used during another file's static
// initialisation.
Link<ModelUpdater>& updaterLink() {
  static Link<ModelUpdater> link;
  return link;
}
Link<EntityQueries>& queriesLink() {
  static Link<EntityQueries> link;
  return link;
}
Link<BridgeModels>& bridgeLink() {
  static Link<BridgeModels> link;
  return link;
}
Link<LocationDrawer>& drawerLink() {
  static Link<LocationDrawer> link;
  return link;
}
Link<BaseDispatcher>& dispatcherLink() {
  static Link<BaseDispatcher> link;
  return link;
}
Link<LocationExtras>& extrasLink() {
  static Link<LocationExtras> link;
  return link;
}
Link<AmbientSoundPlayer>& ambientLink() {
  static Link<AmbientSoundPlayer> link;
  return link;
}

}  // namespace

LocationObjectFactories& locationObjectFactories() {
  static LocationObjectFactories factories;
  return factories;
}

ModelUpdater& modelUpdater() { return updaterLink().get(); }
ModelUpdater* setModelUpdater(ModelUpdater* updater) { return updaterLink().set(updater); }

void registerForUpdate(LocationObject& object) {
  ModelUpdater& updater = modelUpdater();
  // The counters are read only here, so the call must be repeated after a change to the
  // animations, flags, idle work or location.
  if (object.runningAnimations != 0 && (object.flags & kObjectNoActiveUpdate) == 0)
    updater.addActive(object);
  else
    updater.removeActive(object);
  // With idle work of 2 and a loading depth of 1, the object is neither added nor removed, so it
  // needs another call once loading ends. The null check matters because an object without a
  // location would otherwise match an updater that has no current location.
  if (object.idleWork == 0) {
    updater.removeIdle(object);
  } else if (updater.loadingDepth() <= 0 && object.owningLocation() != nullptr &&
             object.owningLocation() == updater.currentLocation()) {
    updater.addIdle(object);
  }
}

EntityQueries& entityQueries() { return queriesLink().get(); }
EntityQueries* setEntityQueries(EntityQueries* queries) { return queriesLink().set(queries); }

BridgeModels& bridgeModels() { return bridgeLink().get(); }
BridgeModels* setBridgeModels(BridgeModels* models) { return bridgeLink().set(models); }

LocationDrawer& locationDrawer() { return drawerLink().get(); }
LocationDrawer* setLocationDrawer(LocationDrawer* drawer) { return drawerLink().set(drawer); }

BaseDispatcher& effectDispatcher() { return dispatcherLink().get(); }
BaseDispatcher* setEffectDispatcher(BaseDispatcher* dispatcher) { return dispatcherLink().set(dispatcher); }

void LocationExtras::readOmniLights(location_c& location, const servlib::storage_folder_c* omnis) {
  location.readOmniLights(omnis);
}
void LocationExtras::activateOmniLights(location_c& location) { location.activateOmniLights(); }
void LocationExtras::deactivateOmniLights(location_c& location) { location.deactivateOmniLights(); }
void LocationExtras::updateOmniLights(location_c& location) { location.updateOmniLights(); }
void LocationExtras::freeOmniLights(location_c& location) { location.freeOmniLights(); }
void LocationExtras::readWaterBlock(WaterParams& params, const servlib::storage_folder_c* folder) {
  WaterParams::readBlock(params, folder);
}
void LocationExtras::readColourGrading(ColourGrading& grading, const servlib::storage_folder_c* folder) {
  if (folder)
    grading.read(*folder);
  else
    grading.clear();
}
void LocationExtras::readHexagonGroups(location_c& location, const servlib::storage_folder_c* hexagons) {
  location.hexagons.readGroups(hexagons ? hexagons->get_folder("g") : nullptr);
}
LocationExtras& locationExtras() { return extrasLink().get(); }
LocationExtras* setLocationExtras(LocationExtras* extras) { return extrasLink().set(extras); }

AmbientSoundPlayer& ambientSoundPlayer() { return ambientLink().get(); }
AmbientSoundPlayer* setAmbientSoundPlayer(AmbientSoundPlayer* player) { return ambientLink().set(player); }

GameInterfaceLinks& gameInterfaceLinks() {
  static GameInterfaceLinks links;
  return links;
}
bool GameModuleStarted() {
  const GameInterfaceLinks& links = gameInterfaceLinks();
  // An unset function pointer counts as not started.
  return links.started && links.started();
}

void ResetLocationLinks() {
  locationObjectFactories() = LocationObjectFactories{};
  setModelUpdater(nullptr);
  // The default updater holds state, its current location and loading depth, which removing the
  // installed updater would leave behind.
  updaterLink().fallback = ModelUpdater{};
  setEntityQueries(nullptr);
  setBridgeModels(nullptr);
  setLocationDrawer(nullptr);
  setEffectDispatcher(nullptr);
  setLocationExtras(nullptr);
  setAmbientSoundPlayer(nullptr);
  gameInterfaceLinks() = GameInterfaceLinks{};
}
