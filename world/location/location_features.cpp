// The location's default links to its bridges and plants, which live in the world
// itself: the bridge binds to its model description and steps once a frame; the terrain
// lays out its plant atlas when the location is activated.
#include "render/device/render_device.h"
#include "world/data/terrain_records.h"
#include "world/location/location.h"
#include "world/location/location_links.h"

void LocationExtras::setBridgeModel(WorldBridge& bridge, const BridgeModel* model) {
  if (auto* b = dynamic_cast<PBridge*>(&bridge)) b->setModel(model);
}

void LocationExtras::updateBridge(WorldBridge& bridge, float startHeight, float endHeight) {
  if (auto* b = dynamic_cast<PBridge*>(&bridge))
    b->update(startHeight, endHeight, g_renderDevice.frameDt, BridgePhysicsFromPrm());
}

void LocationExtras::buildPlantsAtlas(location_c& location) {
  if (location.terrain) location.terrain->buildPlantsAtlas();
}
