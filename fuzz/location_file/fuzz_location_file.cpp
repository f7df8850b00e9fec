// A location file's bytes through the location manager's reading, then the location's
// load with the recording links (placed models included) and one frame: the update with
// every zone kind pending at a point taken from the input, and the forced zone update.
// The location's own readers of lights, water blocks, colour grading and hexagons run
// with the lights activated and animated and a hexagon lookup at the point. The placed
// models are the real ones (static and animated, with their interactive records), read
// through the location layer.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/memory/pools.h"
#include "core/storage/storage.h"
#include "entities/dynamic/entity_ports.h"
#include "models/instance/model_instance_cl.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"
#include "world/location/tests/location_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool pools = (servlib::initialize(), true);
  (void)pools;
  if (size > (1u << 24)) return 0;
  // The bytes in a buffer of their exact length, so any read past the end is caught.
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  float point[2] = {0, 0};
  if (size >= 8) std::memcpy(point, bytes.get() + size - 8, 8);

  locationtest::LocationLinksScope links;
  locationtest::LocationLinksScope::GameStarted() = size % 2 == 1;
  locationObjectFactories().staticModel = &MakeStaticModel;
  locationObjectFactories().animatedStatic = []() -> LocationObject* { return new model_instance_static_dynamic_c; };
  interactStateMaker() = &MakeInteractiveRecord;
  setLocationExtras(nullptr);
  servlib::storage_folder_c folder;
  if (!ReadLocationFolder(bytes.get(), std::uint32_t(size), folder)) return 0;
  {
    location_c location;
    location.load(1, &folder);
    location.pending = 7;
    location.zonePoint = Vec2(point[0], point[1]);
    location.update();
    location.updateZones(true);
    location.activateOmniLights();
    location.updateOmniLights();
    location.colourGrading.rebuild();
    (void)location.hexagons.elementAt(point[0], point[1]);
    location.deactivateOmniLights();
    location.clearEntities(false);
  }
  interactStateMaker() = nullptr;
  return 0;
}
