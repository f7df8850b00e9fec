/*
 * Exercises location records from four sides: reading and writing them, thinning the points of
 * target places, finding the gate that leads towards a target, and converting between map and
 * world points. Helpers build a folder tree that plays the stored data; a test then either loads
 * the whole tree and looks locations up by id, or serializes one folder straight into a record.
 * Thinning and routing take their limits from global parameters, and unbounded map conversions go
 * through two global callbacks, so the fixture puts both back after a test. Bounded conversions
 * work from the record's own cell bound.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "core/storage/sfi/sfi_archive.h"
#include "logic/records/locations.h"
#include "logic/records/tests/record_fixture.h"
#include "logic/records/tests/recording_archive.h"

namespace {

using namespace logic_test;
using Place = logic_location::TargetPlace;

// Keeps global state from passing between tests: the parameters start at their defaults whatever
// ran earlier, and map callbacks installed by a test are gone once it ends.
class LocationRecords : public RecordsWithStorage {
 protected:
  void SetUp() override {
    RecordsWithStorage::SetUp();
    prm().set_defaults();
  }
  void TearDown() override {
    // Null stands for "no location loaded", the state in which an unbounded conversion gives (0,
    // 0). A callback left behind would break the tests that check for that zero first.
    setLocationMapToWorld(nullptr);
    setLocationWorldToMap(nullptr);
    prm().set_defaults();
    RecordsWithStorage::TearDown();
  }
};

// Returns the new record so that the caller can hang gates, places and NPCs on it. An empty name
// is not written at all, so such a location has no "name" field rather than an empty one.
servlib::storage_folder_c& addLocation(servlib::storage_folder_c& table, std::uint32_t id, const char* name = "") {
  servlib::storage_folder_c* r = addFolder(table);
  addUint(*r, "id", id);
  if (*name) addStr(*r, "name", name);
  return *r;
}

// The "gates" folder is made on the first call and reused later, so gates keep the order of the
// calls. The routing tests rely on that order when they name a gate by its index.
void addGate(servlib::storage_folder_c& location, std::uint32_t to, std::int32_t type = 0) {
  servlib::storage_folder_c* gates = location.get_folder("gates");
  if (!gates) gates = addFolder(location, "gates");
  servlib::storage_folder_c* g = addFolder(*gates);
  addUint(*g, "locationId", to);
  addInt(*g, "type", type);
}

// Appends to the folder named by list, creating it when needed. Points are stored as x and y
// without a weight; a reader is expected to give them weight 1. Without an explicit list the place
// has one point at the origin.
void addPlace(servlib::storage_folder_c& location, const char* list, std::uint32_t id,
              const std::vector<std::pair<float, float>>& points = {{0, 0}}) {
  servlib::storage_folder_c* l = location.get_folder(list);
  if (!l) l = addFolder(location, list);
  servlib::storage_folder_c* p = addFolder(*l);
  addUint(*p, "id", id);
  servlib::storage_folder_c* pts = addFolder(*p, "points");
  for (auto [x, y] : points) {
    servlib::storage_folder_c* pt = addFolder(*pts);
    addFloat(*pt, "x", x);
    addFloat(*pt, "y", y);
  }
}

// Builds in memory what reading the same points gives before any thinning: weight 1 for each, in
// the given order. The id is left alone because the thinning tests compare points, not ids.
Place place(const std::vector<std::pair<float, float>>& points) {
  Place p;
  for (auto [x, y] : points) p.second.push_back({x, y, 1});
  return p;
}

std::vector<std::uint32_t> firstIds(const auto& list) {
  std::vector<std::uint32_t> ids;
  for (const auto& e : list) ids.push_back(e.first);
  return ids;
}

TEST_F(LocationRecords, ListsTargetsGatesAndTheBound) {
  servlib::storage_folder_c root;
  servlib::storage_folder_c* table = addFolder(root, "locations");
  servlib::storage_folder_c& a = addLocation(*table, 7, "Harbour");
  servlib::storage_folder_c* npcs = addFolder(a, "npcs");
  // The ids are out of order, hold 5 twice and include one with the top bit set. They must come
  // out as 3, 5, 5, 7, 0x80000000: duplicates stay, and the comparison is unsigned, since a signed
  // one would put the last id first.
  for (std::uint32_t id : {7u, 3u, 5u, 5u, 0x80000000u}) {
    servlib::storage_folder_c* n = addFolder(*npcs);
    addUint(*n, "id", id);
    addFloat(*n, "posX", float(id % 100));
  }
  addPlace(a, "mobs", 9);
  addPlace(a, "mobs", 2);
  addPlace(a, "items", 5);
  addPlace(a, "iobjs", 1);
  addGate(a, 99);     // no such location
  addGate(a, 3, -1);  // dead
  addGate(a, 3);
  addGate(a, 7);  // to itself
  addInt(a, "boundMaxX", 10);
  addInt(a, "boundMaxY", 12);
  // Location 3 follows location 7 in the table although 7 has a gate to it, so a gate's target has
  // to be found regardless of record order. It also has no name, which must differ from an unknown
  // id.
  addLocation(*table, 3);
  load(root);

  logic_location& l = *findLocation(7);
  EXPECT_EQ(firstIds(l.npcs), (std::vector<std::uint32_t>{3, 5, 5, 7, 0x80000000u}));
  // Mobs, items and objects share one list, sorted within mobs (2 before 9). The base added to
  // item and object ids keeps equal numbers of different kinds apart, so item 5 cannot be taken
  // for mob 5.
  EXPECT_EQ(firstIds(l.targets), (std::vector<std::uint32_t>{2, 9, 5 + kTargetItemBase, 1 + kTargetIobjBase}));
  // Of the four gates written, the one to the absent location 99 and the one with type -1 are
  // dropped. The gate leading back to location 7 itself stays.
  ASSERT_EQ(l.gates.size(), 2u);
  EXPECT_EQ(l.gates[0].locationId, 3u);
  EXPECT_EQ(l.gates[1].locationId, 7u);
  EXPECT_EQ(l.boundMaxY, 12);
  EXPECT_EQ(GetLocationName(7), u"Harbour");
  EXPECT_EQ(GetLocationName(3), u"");  // found with an empty name
  EXPECT_EQ(GetLocationName(17), u"location 17");

  // An editor sees the bound as one structure and leaves the lists as they are; a plain
  // write sorts them.
  std::swap(l.npcs.front(), l.npcs.back());
  // The swap has put 0x80000000 first and 3 last, so the front NPC shows after each write whether
  // the list was sorted.
  RecordingArchive ed(refl::Archive::OUTPUT | refl::Archive::EDIT);
  l.serialize(ed);
  auto at = std::find(ed.rows.begin(), ed.rows.end(), "struct bound | bound");
  ASSERT_NE(at, ed.rows.end());
  // Comparing up to the end of the rows also checks that nothing is written after the bound.
  EXPECT_EQ(std::vector<std::string>(at, ed.rows.end()),
            (std::vector<std::string>{"struct bound | bound", "struct min | ^min", "int  | ^x", "int  | ^y",
                                      "struct max | ^max", "int  | ^x", "int  | ^y"}));
  EXPECT_EQ(l.npcs.front().first, 0x80000000u);
  RecordingArchive out(refl::Archive::OUTPUT);
  l.serialize(out);
  EXPECT_EQ(l.npcs.front().first, 3u);
  // A plain write keeps the bound as flat fields, with boundMaxY the last of them, in contrast to
  // the nested structure of the editor rows.
  EXPECT_EQ(out.rows.back(), "int boundMaxY | -");
}

// Reads each case through the archive and expects the thinned result straight away. With the
// default parameters ten points stay even when 1 apart; an eleventh starts the merging, which then
// stops at ten points or when the closest pair is too far apart, as with points 60 apart.
TEST_F(LocationRecords, TargetPointsThinWhileRead) {
  struct Case {
    const char* what;
    std::vector<std::pair<float, float>> points;
    // Left empty when the points must come back unchanged. A merged pair keeps the position of its
    // earlier point: 900 and 903 become 900, not their middle.
    std::vector<std::pair<float, float>> kept;
    // Left empty when all weights are 1. A merge adds the two weights: the points 0, 1, 2 and 3 of
    // the last case need three merges and end as one point of weight 4, which takes 13 points to
    // 10.
    std::vector<int> weights;
  } cases[] = {
      {"ten points stay", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}, {}, {}},
      {"eleven: the closest pair merges",
       {{0, 0}, {100, 0}, {200, 0}, {300, 0}, {400, 0}, {500, 0}, {600, 0}, {700, 0}, {800, 0}, {900, 0}, {903, 0}},
       {{0, 0}, {100, 0}, {200, 0}, {300, 0}, {400, 0}, {500, 0}, {600, 0}, {700, 0}, {800, 0}, {900, 0}},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 2}},
      {"all 60 apart",
       {{0, 0}, {60, 0}, {120, 0}, {180, 0}, {240, 0}, {300, 0}, {360, 0}, {420, 0}, {480, 0}, {540, 0}, {600, 0}},
       {},
       {}},
      {"a tie: the first pair in scan order",
       {{0, 0}, {200, 0}, {400, 0}, {600, 0}, {800, 0}, {1000, 0}, {1200, 0}, {1400, 0}, {1800, 0}, {1804, 0},
        {4, 0}},
       {{0, 0}, {200, 0}, {400, 0}, {600, 0}, {800, 0}, {1000, 0}, {1200, 0}, {1400, 0}, {1800, 0}, {1804, 0}},
       {2, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"merged weights add up",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {100, 0}, {200, 0}, {300, 0}, {400, 0}, {500, 0}, {600, 0}, {700, 0},
        {800, 0}, {900, 0}},
       {{0, 0}, {100, 0}, {200, 0}, {300, 0}, {400, 0}, {500, 0}, {600, 0}, {700, 0}, {800, 0}, {900, 0}},
       {4, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    servlib::storage_folder_c loc;
    addPlace(loc, "mobs", 1, c.points);
    // A bare record is enough here: thinning happens in serialize itself and needs no loaded
    // table.
    logic_location l;
    SFIArchive ar(loc);
    l.serialize(ar);
    ASSERT_EQ(l.mobs.size(), 1u);
    const auto& kept = c.kept.empty() ? c.points : c.kept;
    const auto& pts = l.mobs[0].second;
    ASSERT_EQ(pts.size(), kept.size()) << c.what;
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(pts[i].x, kept[i].first) << c.what << " " << i;
      EXPECT_EQ(pts[i].weight, c.weights.empty() ? 1 : c.weights[i]) << c.what << " " << i;
    }
    // The step the file reading repeats gives the same.
    Place scan = place(c.points);
    // One call merges at most one pair and returns false when nothing is left to merge, so the
    // empty loop runs the thinning to its end.
    while (simplifyTargetPoints(scan)) {
    }
    ASSERT_EQ(scan.second.size(), pts.size()) << c.what;
  }
  // A radius so large that no starting distance lies beyond it: points without a
  // distance (NaN) never merge.
  prm().simplifyRadius = 1e20f;
  // With a limit of 0 even two points are candidates for merging, so the count cannot be what
  // keeps them apart and only the NaN distance is tested.
  prm().simplifyCounter = 0;
  const float nan = std::nanf("");
  // Both x values are NaN, so their difference is NaN as well, and comparisons such as "closer
  // than" are false for it.
  Place odd = place({{nan, 0}, {nan, 1}});
  EXPECT_FALSE(simplifyTargetPoints(odd));
  simplifyTargetPlace(odd);
  EXPECT_EQ(odd.second.size(), 2u);
}

// The thinning by distance order and the repeated closest-pair scan give the same
// points, positions and weights: on a few thousand small random places with many ties,
// and on the benchmark's places of 100 and 500 points with the default parameters.
TEST_F(LocationRecords, FastThinningMatchesTheScan) {
  // Floats are compared exactly because both ways must keep input positions and not compute new
  // ones. The ASSERT leaves just the lambda, which protects the indexing below it while the
  // remaining rounds still run.
  auto same = [](const Place& fast, const Place& scan, const std::string& what) {
    ASSERT_EQ(fast.second.size(), scan.second.size()) << what;
    for (size_t i = 0; i < scan.second.size(); ++i) {
      EXPECT_EQ(fast.second[i].x, scan.second[i].x) << what;
      EXPECT_EQ(fast.second[i].y, scan.second[i].y) << what;
      EXPECT_EQ(fast.second[i].weight, scan.second[i].weight) << what;
    }
  };
  for (int n : {100, 500}) {
    // The seed is the point count, so a failing place can be made again by running the test anew.
    std::mt19937 at{std::uint32_t(n)};
    std::uniform_real_distribution<float> coord(0.0f, 2000.0f);
    Place scan;
    // Elements of a braced list are evaluated left to right, so x always takes the earlier draw
    // and y the later.
    for (int i = 0; i < n; ++i) scan.second.push_back({coord(at), coord(at), 1});
    // Copied before the loop because simplifyTargetPoints changes the place it is given.
    Place fast = scan;
    while (simplifyTargetPoints(scan)) {
    }
    simplifyTargetPlace(fast);
    same(fast, scan, "benchmark place of " + std::to_string(n));
  }
  std::mt19937 gen(11);
  for (int round = 0; round < 3000; ++round) {
    // The ranges take in the edges: a limit of 0, a radius of 0, an empty place, and fewer points
    // than the limit. The draws share one generator, so a change in their order or number alters
    // all later rounds.
    prm().simplifyCounter = int(gen() % 12);
    prm().simplifyRadius = float(gen() % 40);
    const int n = int(gen() % 60);
    std::vector<std::pair<float, float>> points;
    for (int i = 0; i < n; ++i) points.push_back({float(gen() % 100), float(gen() % 100)});  // many ties
    Place scan = place(points);
    while (simplifyTargetPoints(scan)) {
    }
    Place fast = place(points);
    simplifyTargetPlace(fast);
    same(fast, scan, "round " + std::to_string(round));
  }
}

// Locations 1 .. 5: 1 -> 2 -> 3 -> 4 -> 1 (a cycle), 1 -> 5 twice, 5 -> 5 (a self-gate);
// mob 50 lives in 3 and in 5, item 6 in 3, NPC 8 stands in 4.
class Routes : public LocationRecords {
 protected:
  void SetUp() override {
    LocationRecords::SetUp();
    servlib::storage_folder_c root;
    servlib::storage_folder_c* t = addFolder(root, "locations");
    servlib::storage_folder_c& l1 = addLocation(*t, 1);
    addGate(l1, 2);
    addGate(l1, 5);
    // A second gate to the same location makes two routes of equal length; the earlier gate has to
    // win.
    addGate(l1, 5);
    addGate(addLocation(*t, 2), 3);
    servlib::storage_folder_c& l3 = addLocation(*t, 3);
    addGate(l3, 4);
    addPlace(l3, "mobs", 50);
    addPlace(l3, "items", 6);
    servlib::storage_folder_c& l4 = addLocation(*t, 4);
    addGate(l4, 1);
    servlib::storage_folder_c* npcs = addFolder(l4, "npcs");
    addUint(*addFolder(*npcs), "id", 8);
    servlib::storage_folder_c& l5 = addLocation(*t, 5);
    addGate(l5, 5);
    // The way out of location 5 comes second, behind the self-gate, so a search from here must
    // pass over the first gate to get anywhere.
    addGate(l5, 1);
    addPlace(l5, "mobs", 50);
    load(root);
  }
  // The found gate lies inside the location's own gate list, so subtracting the start of the list
  // gives its index. One is added to leave 0 free for "no gate".
  static std::uint32_t via(std::uint32_t from, std::uint32_t npc, std::vector<std::uint32_t> codes) {
    const logic_location::Gate* g = findGateTowards(*findLocation(from), npc, codes);
    return g ? std::uint32_t(g - findLocation(from)->gates.data()) + 1 : 0;  // 1-based gate index, 0 none
  }
};

TEST_F(Routes, TargetsAndGates) {
  struct Case {
    std::uint32_t location, npc;
    std::vector<std::uint32_t> codes;
    bool has;
  } has[] = {
      {3, 0, {50}, true},
      {3, 0, {6 + kTargetItemBase}, true},
      {3, 0, {6}, false},
      {3, 0, {kTargetLocationBase + 3}, true},
      {3, 0, {kTargetLocationBase + 4, 50}, false},  // a location code answers at once
      {3, 0, {kTargetLocationBase}, false},          // exactly 3 * 2^30 names no location
      {4, 8, {}, true},
      {4, 9, {}, false},
  };
  // A bare number is a mob id: 6 is not found in location 3 although item 6 lies there. The NPC is
  // matched apart from the codes, so location 4 answers for NPC 8 with an empty code list.
  for (const Case& c : has) EXPECT_EQ(locationHasTarget(*findLocation(c.location), c.npc, c.codes), c.has);

  struct Route {
    std::uint32_t from, npc;
    std::vector<std::uint32_t> codes;
    std::uint32_t gate;
  } routes[] = {
      {3, 0, {50}, 0},     // here already
      {1, 0, {50}, 2},     // 5 holds the mob one hop away; the second gate to 5 ties and loses
      {1, 0, {6 + kTargetItemBase}, 1},  // two gates away through 2
      {2, 8, {}, 1},
      {5, 0, {kTargetLocationBase + 4}, 2},  // the self-gate costs a hop more
      {1, 0, {77}, 0},                       // nowhere
  };
  for (const Route& r : routes) EXPECT_EQ(via(r.from, r.npc, r.codes), r.gate) << r.from;
  // The location asked about counts as a hop too: 2 gives the first and 3, which holds the item,
  // the second. A null location gives 1e30, a distance no real route reaches.
  EXPECT_FLOAT_EQ(hopDistance(findLocation(2), 0, std::vector<std::uint32_t>{6 + kTargetItemBase}, 0), 2.0f);
  EXPECT_FLOAT_EQ(hopDistance(nullptr, 0, {}, 0), 1e30f);
  // The marks must be down again after the searches above, found or not, or a later search could
  // take a location as already passed.
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(findLocation(std::uint32_t(i))->visited);

  // Within the hop limit only.
  prm().pathfindDistanceMax = 2.0f;
  // From 1 the item lies two gates away, through 2 into 3. A limit of 2 is still too small and a
  // limit of 3 is enough, so the limit itself is excluded.
  EXPECT_EQ(via(1, 0, {6 + kTargetItemBase}), 0u);
  prm().pathfindDistanceMax = 3.0f;
  EXPECT_EQ(via(1, 0, {6 + kTargetItemBase}), 1u);
}

TEST_F(LocationRecords, MapPointsToWorld) {
  logic_location bounded;
  bounded.boundMaxX = 10;
  bounded.boundMaxY = 10;
  // A cell is 16 world units wide, so the middle of cells 0..10 is 5 * 16 = 80 on both axes.
  const Vec2 c = logicLocationMapToWorld({0.5f, 0.5f}, bounded);
  EXPECT_FLOAT_EQ(c.x, 80.0f);
  EXPECT_FLOAT_EQ(c.y, 80.0f);
  bounded.boundMaxY = 20;  // taller than wide: the height sets the size
  // The height is 20 * 16 = 320 plus a margin of 32 at both ends, 384 in all. Half of that, 192,
  // goes to each side of the centre (80, 160), and v = 0 is the top.
  const Vec2 corner = logicLocationMapToWorld({0.0f, 0.0f}, bounded);
  EXPECT_FLOAT_EQ(corner.x, 80.0f - 192.0f);
  EXPECT_FLOAT_EQ(corner.y, 160.0f + 192.0f);

  logic_location unbounded;
  const Vec2 none = logicLocationMapToWorld({0.25f, 0.75f}, unbounded);
  EXPECT_EQ(none.x, 0.0f);
  EXPECT_EQ(none.y, 0.0f);
  setLocationMapToWorld([](Vec2 p) { return Vec2{p.x * 1000.0f, p.y * 10.0f}; });
  const Vec2 loaded = logicLocationMapToWorld({0.25f, 0.75f}, unbounded);
  EXPECT_FLOAT_EQ(loaded.x, 250.0f);
  EXPECT_FLOAT_EQ(loaded.y, 7.5f);
}

// The bound 0..10 by 0..20 cells: with the margin x -32..192 and y -32..352, a square of
// side 384 around (80, 160); the taller side fills the picture, v points down.
TEST_F(LocationRecords, WorldPointsToTheBoundSquareAndBack) {
  logic_location bounded;
  bounded.boundMaxX = 10;
  bounded.boundMaxY = 20;
  struct Case {
    const char* what;
    Vec2 world;
    Vec2 uv;
  };
  // Here u = (x + 112) / 384 and v = (352 - y) / 384. For y = 256 that gives 96 / 384 = 0.25; for
  // x = 192 it gives 304 / 384, the same as 0.5 + 112 / 384.
  const Case cases[] = {
      {"centre", {80.0f, 160.0f}, {0.5f, 0.5f}},
      {"top left corner", {80.0f - 192.0f, 352.0f}, {0.0f, 0.0f}},
      {"bottom right corner", {80.0f + 192.0f, -32.0f}, {1.0f, 1.0f}},
      {"top right corner", {80.0f + 192.0f, 352.0f}, {1.0f, 0.0f}},
      {"long axis, low end", {80.0f, -32.0f}, {0.5f, 1.0f}},
      {"long axis, a quarter up", {80.0f, 256.0f}, {0.5f, 0.25f}},
      {"short axis, margin's right edge", {192.0f, 160.0f}, {0.5f + 112.0f / 384.0f, 0.5f}},
      {"short axis, margin's left edge", {-32.0f, 160.0f}, {0.5f - 112.0f / 384.0f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Vec2 uv = worldToMapUV(c.world, bounded);
    EXPECT_FLOAT_EQ(uv.x, c.uv.x);
    EXPECT_FLOAT_EQ(uv.y, c.uv.y);
    const Vec2 back = logicLocationMapToWorld(uv, bounded);
    EXPECT_NEAR(back.x, c.world.x, 1e-4f * 384.0f);
    EXPECT_NEAR(back.y, c.world.y, 1e-4f * 384.0f);
  }
  // A wide bound with negative cells and odd margins round-trips as well.
  logic_location wide;
  // In world units with the margin, x runs from -4832 to 11232, a side of 16064, while y spans
  // just 624 to 1472. The square is therefore set by the width and centred on y = 1048.
  wide.boundMinX = -300;
  wide.boundMaxX = 700;
  wide.boundMinY = 41;
  wide.boundMaxY = 90;
  for (const Vec2 p : {Vec2{-4832.0f, 592.0f}, Vec2{11232.0f, 1472.0f}, Vec2{3.25f, -7.5f}, Vec2{5000.0f, 1000.0f}}) {
    const Vec2 back = logicLocationMapToWorld(worldToMapUV(p, wide), wide);
    EXPECT_NEAR(back.x, p.x, 16064.0f * 1e-6f);
    EXPECT_NEAR(back.y, p.y, 16064.0f * 1e-6f);
  }
  const Vec2 wideCorner = worldToMapUV({-4832.0f, 1048.0f + 8032.0f}, wide);  // x0 and the square's top
  EXPECT_NEAR(wideCorner.x, 0.0f, 1e-6f);
  EXPECT_NEAR(wideCorner.y, 0.0f, 1e-6f);
}

// Without a bound both ways go through the loaded location's transform.
TEST_F(LocationRecords, WorldPointsOfAnUnboundedLocationUseTheLoadedTransform) {
  logic_location unbounded;
  unbounded.boundMinY = 3;  // equal x ends alone mean no bound
  unbounded.boundMaxY = 9;
  const Vec2 none = worldToMapUV({250.0f, 7.5f}, unbounded);
  EXPECT_EQ(none.x, 0.0f);
  EXPECT_EQ(none.y, 0.0f);
  // The two callbacks are exact opposites of each other, which is what lets the point return to
  // where it started.
  setLocationMapToWorld([](Vec2 p) { return Vec2{p.x * 1000.0f, p.y * 10.0f}; });
  setLocationWorldToMap([](Vec2 p) { return Vec2{p.x / 1000.0f, p.y / 10.0f}; });
  const Vec2 uv = worldToMapUV({250.0f, 7.5f}, unbounded);
  EXPECT_FLOAT_EQ(uv.x, 0.25f);
  EXPECT_FLOAT_EQ(uv.y, 0.75f);
  const Vec2 back = logicLocationMapToWorld(uv, unbounded);
  EXPECT_FLOAT_EQ(back.x, 250.0f);
  EXPECT_FLOAT_EQ(back.y, 7.5f);
}

TEST_F(LocationRecords, WorldPointsToTheLoadedMap) {
  // This conversion takes no location at all, so without a callback there is nothing to fall back
  // on and the result is zero.
  const Vec2 none = loadedLocationWorldToMap({250.0f, 7.5f});
  EXPECT_EQ(none.x, 0.0f);
  EXPECT_EQ(none.y, 0.0f);
  setLocationMapToWorld([](Vec2 p) { return Vec2{p.x * 1000.0f, p.y * 10.0f}; });
  setLocationWorldToMap([](Vec2 p) { return Vec2{p.x / 1000.0f, p.y / 10.0f}; });
  const Vec2 map = loadedLocationWorldToMap({250.0f, 7.5f});
  EXPECT_FLOAT_EQ(map.x, 0.25f);
  EXPECT_FLOAT_EQ(map.y, 0.75f);
  logic_location unbounded;
  const Vec2 back = logicLocationMapToWorld(map, unbounded);  // the same location both ways
  EXPECT_FLOAT_EQ(back.x, 250.0f);
  EXPECT_FLOAT_EQ(back.y, 7.5f);
}

}  // namespace
