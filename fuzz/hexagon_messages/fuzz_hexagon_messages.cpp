// Hexagon messages of arbitrary bytes over a small group of three platforms: the input
// is a run of records {u8 kind, u8 length, length payload bytes}; the kind picks
// SA_HEXAGONS, SA_HEXAGON_MOVE or SA_HEXAGON_SHAKING, and the platforms' ids are 1..3.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/memory/pools.h"
#include "core/storage/storage.h"
#include "world/location/location.h"
#include "world/location/tests/location_fakes.h"

namespace {

void AddGroup(servlib::storage_folder_c& g) {
  auto* group = new servlib::storage_folder_c("0");
  g.add(group);
  group->add_float("s", 2.0f);
  auto* h = new servlib::storage_folder_c("h");
  group->add(h);
  const float centres[3][3] = {{0, 0, 0}, {2, 0, 0}, {1, 1.7320508f, 0}};
  const std::uint32_t links[6] = {1, 2, 3, 0, 0, 0};
  for (const auto& c : centres) {
    auto* e = new servlib::storage_folder_c("e");
    h->add(e);
    auto* pos = new servlib::storage_file_c();
    pos->name = servlib::string_c("pos");
    pos->set(c, 12);
    e->add(pos);
    auto* dyns = new servlib::storage_file_c();
    dyns->name = servlib::string_c("dyns");
    dyns->set(links, sizeof links);
    e->add(dyns);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool pools = (servlib::initialize(), true);
  (void)pools;
  static locationtest::LocationLinksScope* links = new locationtest::LocationLinksScope;
  // One location for the whole run (it is costly to make); each input starts from a
  // freshly read group and leaves no platform behind.
  static location_c* shared = new location_c;
  location_c& location = *shared;
  {
    servlib::storage_folder_c g("g");
    AddGroup(g);
    location.hexagons.readGroups(&g);
  }
  std::uint32_t id = 1;
  std::vector<std::unique_ptr<locationtest::RecordingObject>> riders;
  std::vector<std::unique_ptr<HexagonRider>> seats;
  for (const auto& group : location.hexagons.groups()) {
    for (const auto& element : group->elements) {
      auto* platform = new locationtest::RecordingObject(links->log, id++);
      element->setPlatform(platform);
      location.addObject(platform);
      riders.push_back(std::make_unique<locationtest::RecordingObject>(links->log, 100 + id));
      riders.back()->position = element->centre;
      seats.push_back(std::make_unique<HexagonRider>(*riders.back()));
      seats.back()->attachToHexagon(location);
    }
  }
  static const std::uint16_t kIds[3] = {1007, 1008, 1011};
  for (std::size_t at = 0; at + 2 <= size;) {
    const std::uint16_t message = kIds[data[at] % 3];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    // The payload in a buffer of its exact length, so any read past it is caught.
    std::unique_ptr<std::uint8_t[]> payload(new std::uint8_t[length ? length : 1]);
    if (length) std::memcpy(payload.get(), data + at + 2, length);
    location.hexagons.onMessage(message, payload.get(), length);
    at += 2 + length;
  }
  for (const auto& r : riders) (void)location.hexagons.elementAt(r->position.x, r->position.y);
  for (std::uint32_t platform = 1; platform < id; ++platform) location.removeObjectById(platform, false);
  location.hexagons.clearGroups();
  links->log.clear();
  return 0;
}
