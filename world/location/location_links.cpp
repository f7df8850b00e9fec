#include "world/location/location_links.h"

#include "world/location/colour_grading.h"

namespace {

// One installed implementation over a default that lives as long as the process.
template <class T>
struct Link {
  T fallback;
  T* installed = nullptr;
  T& get() { return installed ? *installed : fallback; }
  T* set(T* next) {
    T* previous = installed;
    installed = next;
    return previous;
  }
};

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
Link<EffectDispatcher>& dispatcherLink() {
  static Link<EffectDispatcher> link;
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
  if (object.runningAnimations != 0 && (object.flags & kObjectNoActiveUpdate) == 0)
    updater.addActive(object);
  else
    updater.removeActive(object);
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

EffectDispatcher& effectDispatcher() { return dispatcherLink().get(); }
EffectDispatcher* setEffectDispatcher(EffectDispatcher* dispatcher) { return dispatcherLink().set(dispatcher); }

void LocationExtras::readColourGrading(ColourGrading& grading, const servlib::storage_folder_c*) {
  grading.clear();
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
  return links.started && links.started();
}

void ResetLocationLinks() {
  locationObjectFactories() = LocationObjectFactories{};
  setModelUpdater(nullptr);
  updaterLink().fallback = ModelUpdater{};
  setEntityQueries(nullptr);
  setBridgeModels(nullptr);
  setLocationDrawer(nullptr);
  setEffectDispatcher(nullptr);
  setLocationExtras(nullptr);
  setAmbientSoundPlayer(nullptr);
  gameInterfaceLinks() = GameInterfaceLinks{};
}
