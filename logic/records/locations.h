// Location records: gates, NPC places, where mobs, items and interactive objects are
// found (weighted point clouds, thinned while read), markets and the bound in map cells;
// and the routing of the map window towards a quest target through the gates.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/math/vec.h"
#include "logic/records/records.h"
#include "logic/records/sub_records.h"

// Target codes: mob ids as they are, items from 2^30, interactive objects from 2^31, and
// locations themselves above 3 * 2^30.
inline constexpr std::uint32_t kTargetItemBase = 1u << 30;
inline constexpr std::uint32_t kTargetIobjBase = 1u << 31;
inline constexpr std::uint32_t kTargetLocationBase = 3u << 30;

class logic_location final : public LogicBase {
 public:
  using Point = LogicLocationPoint;
  struct Gate {
    float posX = 0.0f;
    float posY = 0.0f;
    std::uint32_t locationId = 0;
    std::int32_t type = 0;  // -1: dropped after loading
    void serialize(refl::Archive& ar);
  };
  struct NpcPlace {
    std::uint32_t first = 0;  // NPC id
    Vec2 second{0.0f, 0.0f};
    void serialize(refl::Archive& ar);
  };
  struct TargetPlace {
    std::uint32_t first = 0;  // mob, item or interactive-object id; a target code when combined
    std::vector<Point> second;
    // On input the points are thinned right after they are read.
    void serialize(refl::Archive& ar);
  };
  struct Market {
    float x = 0.0f;
    float y = 0.0f;
    float radius = 0.0f;
    void serialize(refl::Archive& ar);
  };

  void serialize(refl::Archive& ar) override;

  std::vector<Gate> gates;
  std::vector<NpcPlace> npcs;
  std::vector<TargetPlace> mobs;
  std::vector<TargetPlace> items;
  std::vector<TargetPlace> iobjs;
  std::vector<TargetPlace> targets;  // the three lists by target code, derived while read
  std::vector<Market> markets;
  std::int32_t boundMinX = 0;
  std::int32_t boundMinY = 0;
  std::int32_t boundMaxX = 0;
  std::int32_t boundMaxY = 0;
  bool visited = false;  // during a route search only
};

// Merges the closest pair of points once, when the place holds more than
// prm().simplifyCounter points and that pair lies within prm().simplifyRadius: the later
// point's weight goes to the earlier one, which keeps its position.
bool simplifyTargetPoints(logic_location::TargetPlace& place);
// Thins a place as reading does: merges until no pair qualifies. The same merges as
// calling simplifyTargetPoints until it reports false, in O(n^2 log n).
void simplifyTargetPlace(logic_location::TargetPlace& place);

// Drops the gates to locations the table lacks and those of type -1.
void pruneGates(logic_location& location);
// Whether the location's NPC places hold the NPC.
bool locationListsNpc(const logic_location& location, std::uint32_t npcId);
bool locationHasTarget(const logic_location& location, std::uint32_t npcId, std::span<const std::uint32_t> codes);
// The gate through which the target is nearest, within prm().pathfindDistanceMax hops;
// null when the location holds the target itself or no gate leads there.
const logic_location::Gate* findGateTowards(logic_location& location, std::uint32_t npcId,
                                            std::span<const std::uint32_t> codes);
// The hops from the location to the nearest one holding the target (1e30 past
// prm().pathfindDistanceMax or for no location).
float hopDistance(logic_location* location, std::uint32_t npcId, std::span<const std::uint32_t> codes,
                  int depth);

// A point of the map window (0..1 across, v downwards) in world units: by the location's
// bound, or through the loaded location's transform when it has none.
Vec2 logicLocationMapToWorld(Vec2 mapPoint, const logic_location& location);
// Its inverse: a world point (x, y) as a point of the location's map (0..1 across, v
// downwards), the bound's square with a two-cell margin, or the loaded location's
// transform when the location has no bound.
Vec2 worldToMapUV(Vec2 worldPoint, const logic_location& location);
// The map transform of the location loaded now, both ways; (0, 0) until one is installed.
// Each setter returns the function it replaces.
using location_map_to_world_fn = Vec2 (*)(Vec2 mapPoint);
using location_world_to_map_fn = Vec2 (*)(Vec2 worldPoint);
location_map_to_world_fn setLocationMapToWorld(location_map_to_world_fn fn);
location_world_to_map_fn setLocationWorldToMap(location_world_to_map_fn fn);
// A world point (x, y) as a point of the loaded location's map; (0, 0) while no location
// is loaded.
Vec2 loadedLocationWorldToMap(Vec2 worldPoint);
