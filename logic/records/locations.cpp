/*
 * Reads location records, thins their point clouds, and finds the gate that leads towards a quest
 * target. Reading merges mobs, items and interactive objects into one list sorted by target code,
 * which the target checks then bisect. The route search goes depth first from gate to gate and
 * marks its current path in the location records themselves, so two searches must not overlap. Map
 * conversion uses a location's own bound when its two x limits differ, and otherwise the installed
 * transform of the loaded location.
 */
#include "logic/records/locations.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "app/config/prm.h"
#include "logic/storage/logic_storage.h"

namespace {

// Serves both as the "no candidate" squared distance when thinning and as the "unreachable" hop
// count when routing.
constexpr float kFar = 1e30f;

location_map_to_world_fn g_mapToWorld = nullptr;
location_world_to_map_fn g_worldToMap = nullptr;

// The squared distance of two points, or kFar when it is not a candidate at all (NaN or
// at least kFar never replaces the scan's starting value).
float pairDistance(const LogicLocationPoint& a, const LogicLocationPoint& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float d = dx * dx + dy * dy;
  return d < kFar ? d : kFar;
}

// The bound as an editor shows it: two corners of two integers each.
struct BoundCorner {
  // Points into the location record, so a value changed by an editor lands there directly.
  std::int32_t* x;
  std::int32_t* y;
  void serialize(refl::Archive& ar) {
    ar(*x, "", "^x");
    ar(*y, "", "^y");
  }
};
struct BoundBox {
  BoundCorner min, max;
  void serialize(refl::Archive& ar) {
    ar(min, "min", "^min");
    ar(max, "max", "^max");
  }
};

// Bisects, so the list must be sorted by first, as logic_location::serialize leaves targets.
bool holdsCode(const std::vector<logic_location::TargetPlace>& list, std::uint32_t code) {
  auto it = std::lower_bound(list.begin(), list.end(), code,
                             [](const logic_location::TargetPlace& p, std::uint32_t c) { return p.first < c; });
  return it != list.end() && it->first == code;
}

}  // namespace

void logic_location::Gate::serialize(refl::Archive& ar) {
  ar(locationId, "locationId", "^");
  ar(posX, "posX", "^posX");
  ar(posY, "posY", "^posY");
  ar(type, "type", "^type");
}

void logic_location::NpcPlace::serialize(refl::Archive& ar) {
  ar(first, "id", "^");
  ar(second.x, "posX", "^x");
  ar(second.y, "posY", "^y");
}

void logic_location::TargetPlace::serialize(refl::Archive& ar) {
  ar(first, "id", "^");
  ar(second, "points", "^points");
  // Points are thinned only when read as data; an editor pass keeps each point as entered.
  if (ar.isInput() && !ar.isEdit()) simplifyTargetPlace(*this);
}

void logic_location::Market::serialize(refl::Archive& ar) {
  ar(x, "x", "^x");
  ar(y, "y", "^y");
  ar(radius, "radius", "^radius");
}

void logic_location::serialize(refl::Archive& ar) {
  LogicBase::serialize(ar);
  serializeIdKeyedList(ar, npcs, "npcs", "!npcs");
  ar(gates, "gates", "!gates");
  serializeIdKeyedList(ar, mobs, "mobs", "!mobs");
  serializeIdKeyedList(ar, items, "items", "!items");
  serializeIdKeyedList(ar, iobjs, "iobjs", "!iobjs");
  ar(markets, "markets", "markets");
  // An editor sees the bound as one nested box, while the other archives carry four flat integers.
  // Returning here also means that targets is not rebuilt after an edit.
  if (ar.isEdit()) {
    BoundBox bound{{&boundMinX, &boundMinY}, {&boundMaxX, &boundMaxY}};
    ar(bound, "bound", "bound");
    return;
  }
  ar(boundMinX, "boundMinX", nullptr);
  ar(boundMinY, "boundMinY", nullptr);
  ar(boundMaxX, "boundMaxX", nullptr);
  ar(boundMaxY, "boundMaxY", nullptr);
  if (!ar.isInput()) return;
  // Assigning replaces the old list, so reading a record again does not pile up entries. Mobs keep
  // their ids, item 5 becomes 1073741829 (2^30 + 5) and interactive object 5 becomes 2147483653
  // (2^31 + 5).
  targets = mobs;
  for (const TargetPlace& p : items) targets.push_back({p.first + kTargetItemBase, p.second});
  for (const TargetPlace& p : iobjs) targets.push_back({p.first + kTargetIobjBase, p.second});
  // Ids of 2^30 and more overlap the next range; the search needs the order all the same.
  std::stable_sort(targets.begin(), targets.end(),
                   [](const TargetPlace& a, const TargetPlace& b) { return a.first < b.first; });
}

bool simplifyTargetPoints(logic_location::TargetPlace& place) {
  std::vector<LogicLocationPoint>& p = place.second;
  const std::size_t n = p.size();
  // Both sides are widened to signed 64 bits, so the size and the setting compare by value.
  if (std::int64_t(n) <= std::int64_t(prm().simplifyCounter)) return false;
  float best = kFar;
  std::size_t bi = 0, bj = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      // The strict comparison keeps the first pair found among equally close ones.
      // simplifyTargetPlace gets the same choice by sorting on (d, i, j).
      const float d = pairDistance(p[i], p[j]);
      if (d < best) {
        best = d;
        bi = i;
        bj = j;
      }
    }
  }
  // No pair closer than the starting value: nothing to merge, whatever the radius.
  if (best >= kFar) return false;
  const float r = prm().simplifyRadius;
  // Compares squares and so needs no root. A pair exactly at the radius still merges: with radius
  // 5, the points (0,0) and (3,4) give 25 against 25.
  if (best > r * r) return false;
  p[bi].weight += p[bj].weight;
  p.erase(p.begin() + std::ptrdiff_t(bj));
  return true;
}

// Example: points at x 0, 1 and 3 on one line, radius 2, counter 1. The listed pairs are 0-1
// (distance squared 1) and 1-2 (4), while 0-2 (9) is too far. The first merge removes point 1, so
// the second pair is skipped and two points remain, although the counter would allow another
// merge.
void simplifyTargetPlace(logic_location::TargetPlace& place) {
  std::vector<LogicLocationPoint>& p = place.second;
  const std::int64_t counter = prm().simplifyCounter;
  std::int64_t left = std::int64_t(p.size());
  if (left <= counter) return;
  const float r = prm().simplifyRadius;
  const float limit = r * r;
  // Points never move, so pair distances never change: the pairs in order of (distance,
  // i, j) give the merges of the repeated scan, skipping pairs whose point is gone.
  std::vector<std::tuple<float, std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t i = 0; i < p.size(); ++i) {
    for (std::uint32_t j = i + 1; j < p.size(); ++j) {
      const float d = pairDistance(p[i], p[j]);
      // The kFar test is still needed when the squared radius is larger than kFar, since
      // pairDistance returns kFar for pairs that must not merge.
      if (d < kFar && d <= limit) pairs.emplace_back(d, i, j);
    }
  }
  std::sort(pairs.begin(), pairs.end());
  std::vector<bool> gone(p.size(), false);
  for (const auto& [d, i, j] : pairs) {
    if (left <= counter) break;
    if (gone[i] || gone[j]) continue;
    // The surviving point may already carry weight from earlier merges, so the total weight of the
    // place is carried along.
    p[i].weight += p[j].weight;
    gone[j] = true;
    --left;
  }
  // Closes the gaps in place and keeps the order. k never passes i, so no point is overwritten
  // before it has been read.
  std::size_t k = 0;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (!gone[i]) p[k++] = p[i];
  p.resize(k);
}

// Call it once the locations table is filled, because a gate to a location not yet in the table is
// dropped. Without the storage module all gates go.
void pruneGates(logic_location& location) {
  module_logic_storage_c* m = module_logic_storage_c::instance();
  std::erase_if(location.gates, [m](const logic_location::Gate& g) {
    return g.type == -1 || !m || !findLogicEntity(m->table(kTableLocations), g.locationId).found;
  });
}

// Codes are tried in order, and the first one above kTargetLocationBase decides alone: 3221225479
// asks only whether this is location 7, and later codes and the NPC are not looked at. The NPC
// counts when no code has decided.
bool locationHasTarget(const logic_location& location, std::uint32_t npcId, std::span<const std::uint32_t> codes) {
  for (std::uint32_t k : codes) {
    if (k > kTargetLocationBase) return location.id == k - kTargetLocationBase;
    if (holdsCode(location.targets, k)) return true;
  }
  return locationListsNpc(location, npcId);
}

// Relies on npcs being sorted by NPC id; an unsorted list could miss an entry.
bool locationListsNpc(const logic_location& location, std::uint32_t npcId) {
  auto it = std::lower_bound(location.npcs.begin(), location.npcs.end(), npcId,
                             [](const logic_location::NpcPlace& p, std::uint32_t id) { return p.first < id; });
  return it != location.npcs.end() && it->first == npcId;
}

// depth is the number of locations already passed, so a target in the start location gives 1 for
// depth 0, and one gate further gives 2. The limit is checked before the target, so a location
// past it is not examined.
float hopDistance(logic_location* m, std::uint32_t npcId, std::span<const std::uint32_t> codes, int depth) {
  const int d = depth + 1;
  if (float(d) > prm().pathfindDistanceMax || !m) return kFar;
  if (locationHasTarget(*m, npcId, codes)) return float(d);
  // Marks only the current path. The mark stops gate cycles and is cleared on the way out, so a
  // different, shorter route may still pass through this location.
  m->visited = true;
  float best = kFar;
  for (const logic_location::Gate& g : m->gates) {
    logic_location* next = findLocation(g.locationId);
    if (!next || next->visited) continue;
    best = std::min(best, hopDistance(next, npcId, codes, d));
  }
  m->visited = false;
  return best;
}

// The result points into location.gates, so it is valid only until that list changes, for example
// through pruneGates.
const logic_location::Gate* findGateTowards(logic_location& location, std::uint32_t npcId,
                                            std::span<const std::uint32_t> codes) {
  if (locationHasTarget(location, npcId, codes)) return nullptr;
  // Routes explored from a neighbouring location skip the start while it is marked.
  location.visited = true;
  const logic_location::Gate* kept = nullptr;
  float keptDistance = kFar;
  for (const logic_location::Gate& g : location.gates) {
    const float d = hopDistance(findLocation(g.locationId), npcId, codes, 0);
    // The first gate is kept even when it is unreachable, and the final check discards it then. On
    // equal distances the earlier gate stays.
    if (!kept || d < keptDistance) {
      kept = &g;
      keptDistance = d;
    }
  }
  location.visited = false;
  return kept && keptDistance < prm().pathfindDistanceMax ? kept : nullptr;
}

location_map_to_world_fn setLocationMapToWorld(location_map_to_world_fn fn) { return std::exchange(g_mapToWorld, fn); }
location_world_to_map_fn setLocationWorldToMap(location_world_to_map_fn fn) { return std::exchange(g_worldToMap, fn); }

Vec2 loadedLocationWorldToMap(Vec2 worldPoint) {
  return g_worldToMap ? g_worldToMap(worldPoint) : Vec2{0.0f, 0.0f};
}

namespace {

// The square of the map picture in world units: the bound with two cells (16 units each)
// of margin, its centre and its larger side. In float, so that no bound from the file
// overflows.
struct MapSquare {
  float centreX, centreY, size;
};

// Example: x cells 0 to 10 and y cells 0 to 4 span -32 to 192 and -32 to 96, so the centre is (80,
// 32) and the size is 224, the larger side. The shorter side gets extra space around it.
MapSquare BoundSquare(const logic_location& l) {
  const float left = (float(l.boundMinX) - 2.0f) * 16.0f;
  const float right = (float(l.boundMaxX) + 2.0f) * 16.0f;
  const float bottom = (float(l.boundMinY) - 2.0f) * 16.0f;
  const float top = (float(l.boundMaxY) + 2.0f) * 16.0f;
  return {(left + right) / 2.0f, (bottom + top) / 2.0f, std::max(right - left, top - bottom)};
}

}  // namespace

// v grows downwards and world y upwards, hence the swapped subtraction. With the square centred at
// (80, 32) and 224 wide, (0.5, 0.5) gives the centre and (0, 0) the top left corner (-32, 144).
Vec2 logicLocationMapToWorld(Vec2 uv, const logic_location& l) {
  if (l.boundMaxX == l.boundMinX) return g_mapToWorld ? g_mapToWorld(uv) : Vec2{0.0f, 0.0f};
  const MapSquare q = BoundSquare(l);
  return {(uv.x - 0.5f) * q.size + q.centreX, (0.5f - uv.y) * q.size + q.centreY};
}

// Undoes logicLocationMapToWorld: in the same square, (-32, 144) gives (0, 0) again. The result is
// not clamped, so a point outside the square falls outside 0..1.
Vec2 worldToMapUV(Vec2 p, const logic_location& l) {
  if (l.boundMaxX == l.boundMinX) return loadedLocationWorldToMap(p);
  const MapSquare q = BoundSquare(l);
  const float s = 1.0f / q.size;
  return {s * (p.x - q.centreX) + 0.5f, 1.0f - (s * (p.y - q.centreY) + 0.5f)};
}
