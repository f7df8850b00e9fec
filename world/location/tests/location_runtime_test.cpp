// The location's runtime: the object registry with its messages, the zone blending, the
// lighting application, the map conversions, music, and the entity queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/camera/camera.h"
#include "app/config/prm.h"
#include "logic/records/locations.h"
#include "logic/storage/logic_storage.h"
#include "render/mesh/lighting.h"
#include "world/location/tests/location_fixture.h"
#include "world/location/session_location.h"
#include "world/location/tests/ground_fixture.h"
#include "world/navigation/tests/pfd_writer.h"

namespace locationtest {
namespace {

// Follows a placed object, an entity and an anonymous entity through adding, keeping and removing,
// with the shared log giving the order of calls. Adding as anonymous takes the id away: 6 becomes
// 0, so a search for 6 finds nothing.
TEST_F(LocationTest, RegistryMessagesAndOperations) {
  location_c l;
  links.log.clear();
  messages.clear();
  auto* placed = new RecordingObject(links.log, 4);
  placed->stateHolder = true;
  auto* entity = new RecordingObject(links.log, 5, true);
  auto* anonymous = new RecordingObject(links.log, 6, true);
  l.addObject(placed);
  l.addObject(entity);
  l.addAnonymousObject(anonymous);
  l.addAnonymousObject(anonymous);  // already in: refused
  EXPECT_EQ(l.findObject(4), placed);
  EXPECT_EQ(l.findObject(6), nullptr);
  EXPECT_EQ(anonymous->objectId, 0u);
  EXPECT_EQ(l.entityHead(), entity);
  EXPECT_EQ(l.entityTail(), anonymous);
  // The refused second add leaves no calls here. The placed object gets a display mode where the
  // entities are started.
  EXPECT_EQ(links.only("object"),
            (Log{"object 4 firstAttach", "object 4 secondAttach", "object 4 setDisplayMode 3", "object 5 firstAttach",
                 "object 5 secondAttach", "object 5 start", "object 0 firstAttach", "object 0 secondAttach",
                 "object 0 start"}));
  EXPECT_EQ(messages, (Log{"6", "6"}));  // the placed object, and the anonymous entity

  // Keep: no message, not deleted, out of the registry and the entity list.
  links.log.clear();
  messages.clear();
  entity->flags |= kObjectRegisteredResource;
  // The second argument keeps the object alive, so the test owns it again and deletes it below.
  // The resource flag puts unregisterResources ahead of the detach calls.
  l.removeObjectById(5, true);
  EXPECT_EQ(l.findObject(5), nullptr);
  EXPECT_EQ(l.entityHead(), anonymous);
  EXPECT_EQ(links.only("object"), (Log{"object 5 unregisterResources", "object 5 firstDetach", "object 5 secondDetach",
                                       "object 5 dropLocationAttachments"}));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(l.objects().size(), 2u);
  delete entity;

  links.log.clear();
  l.removeObject(anonymous);  // no id: searched in the array
  l.removeObject(placed);  // with an id: by the id
  l.removeObjectById(99, false);  // not registered: nothing
  EXPECT_EQ(messages, (Log{"7", "7"}));
  // Without keeping, deletion comes last, after both detach calls. The object without an id has no
  // location attachments dropped.
  EXPECT_EQ(links.only("object"),
            (Log{"object 0 firstDetach", "object 0 secondDetach", "object 0 deleted", "object 4 firstDetach",
                 "object 4 secondDetach", "object 4 dropLocationAttachments", "object 4 deleted"}));
  EXPECT_TRUE(l.objects().empty());
  EXPECT_EQ(l.entityHead(), nullptr);
  EXPECT_EQ(l.entityTail(), nullptr);
}

// Both runs drop the two entities. Keeping placed objects leaves 1, 2 and 3; otherwise the
// animated and hex objects go as well and just the plain object 1 stays.
TEST_F(LocationTest, ClearEntitiesKeepsPlacedObjectsOnRequest) {
  for (bool keepPlaced : {true, false}) {
    SCOPED_TRACE(keepPlaced);
    location_c l;
    auto* plain = new RecordingObject(links.log, 1);
    auto* animated = new RecordingObject(links.log, 2);
    animated->flags = kObjectAnimatedStatic;
    auto* hex = new RecordingObject(links.log, 3);
    hex->flags = kObjectHexPlatform;
    l.addObject(plain);
    l.addObject(animated);
    l.addObject(hex);
    l.addObject(new RecordingObject(links.log, 4, true));
    l.addObject(new RecordingObject(links.log, 5, true));
    // Cleared after the adds, so the count below holds removals alone: 2 for the entities, or 4
    // with the two flagged objects.
    messages.clear();
    links.log.clear();
    l.clearEntities(keepPlaced);
    EXPECT_EQ(l.objects().size(), keepPlaced ? 3u : 1u);
    EXPECT_EQ(l.findObject(4), nullptr);
    EXPECT_EQ(l.findObject(1), plain);
    EXPECT_EQ(l.entityHead(), nullptr);
    EXPECT_EQ(messages.size(), keepPlaced ? 2u : 4u);
    EXPECT_EQ(links.only("effects"), (Log{"effects clear"}));
  }
}

// The weight is the curve read at distance divided by radius. At x = 11 the distance is 1 and the
// fraction 0.25, halfway between the points at 0 and 0.5, so the weight is 0.75. At x = 14 the
// fraction is exactly 1 and still counts; just beyond, the weight drops to 0 instead of staying at
// 0.2.
TEST(LightZoneWeight, CurveAtTheRadiusAndBeyond) {
  LightZone zone;
  zone.x = 10;
  zone.y = 0;
  zone.radius = 4;
  // A point holds its value first and its position along the radius second.
  zone.curve.points = {{1.0f, 0.0f}, {0.5f, 0.5f}, {0.2f, 1.0f}};
  struct Case {
    float x;
    float weight;
  };
  for (const Case& c : {Case{10, 1.0f}, Case{11, 0.75f}, Case{12, 0.5f}, Case{14, 0.2f}, Case{14.01f, 0.0f}}) {
    EXPECT_NEAR(zone.weightAt(c.x, 0), c.weight, 1e-5f) << c.x;
  }
  LightCurve flat;
  flat.points = {{0.3f, 0.5f}, {0.9f, 0.5f}};  // a segment without length: its end value
  EXPECT_FLOAT_EQ(flat.at(0.2f), 0.3f);
  EXPECT_FLOAT_EQ(flat.at(0.5f), 0.9f);
  EXPECT_FLOAT_EQ(flat.at(0.7f), 0.9f);
}

// The zone weights add up to S. Above 1 the zones are divided by S and the base gets nothing;
// below 1 the base takes the remaining 1 - S. The steps share one location, so each starts from
// the zone point and zones the previous one left.
TEST_F(LocationTest, ZoneLightingBlendsAndNormalises) {
  makeManager();
  location_c& l = *manager->enterLocation(5);  // current, so ApplyLighting reads its "zk"
  l.zk = 2.0f;
  l.lighting.setLoadValues();
  LightZone zone;
  zone.radius = 5;
  zone.lighting.dif[0] = 0.0f;
  zone.lighting.fds = 1.0f;
  l.lightZones.push_back(zone);
  l.lightZones.push_back(zone);  // two default curves: S = 2
  l.pending = location_c::kPendingLighting;
  l.zonePoint = Vec2(1, 1);
  l.updateZones(false);
  // A reference, so the checks further down see later updates without fetching the state again.
  const SceneLightingState& s = sceneLightingState();
  EXPECT_FLOAT_EQ(s.block[0], 0.0f);  // base weight 0, the zones halved
  EXPECT_FLOAT_EQ(s.block[12], 1.0f * 200.0f);
  EXPECT_FLOAT_EQ(sceneLighting().fogStart, 200.0f);

  // Not moved: nothing is applied again; forced: applied.
  sceneLightingState().block[0] = 7;
  // The 7 is a marker that no blend here produces: if it survives, the lighting was not written
  // again.
  l.updateZones(false);
  EXPECT_FLOAT_EQ(s.block[0], 7.0f);
  l.updateZones(true);
  EXPECT_FLOAT_EQ(s.block[0], 0.0f);
  // The light update alone does the same for the lighting (a drawing that lit its own
  // scene gives the location's light back with it).
  sceneLightingState().block[0] = 7;
  l.updateLighting(false);
  EXPECT_FLOAT_EQ(s.block[0], 7.0f);
  l.updateLighting(true);
  EXPECT_FLOAT_EQ(s.block[0], 0.0f);

  // Outside every zone: the base alone, unweighted.
  l.zonePoint = Vec2(50, 50);
  // The point has moved, so the update needs no forcing.
  l.updateZones(false);
  EXPECT_FLOAT_EQ(s.block[0], 0.9f);
  EXPECT_FLOAT_EQ(s.block[13], 1.0f * 200.0f);

  // One zone with half a weight: base 0.5 + zone 0.5.
  l.lightZones.pop_back();
  // Both points carry 0.5, so the weight is 0.5 anywhere inside the zone. With the base at 0.9 and
  // the zone at 0 the result is 0.9 * 0.5 + 0 * 0.5 = 0.45.
  l.lightZones[0].curve.points = {{0.5f, 0.0f}, {0.5f, 1.0f}};
  l.zonePoint = Vec2(0, 0);
  l.updateZones(false);
  EXPECT_FLOAT_EQ(s.block[0], 0.45f);
  // The direction is still the location's own, although the zone has half the weight.
  EXPECT_FLOAT_EQ(s.direction[0], l.lighting.dir[0]);
}

// Page bytes are record indices plus one, so areas[1] belongs to record 0. The record weighs as
// much as its share of the disc, and the base takes the rest.
TEST_F(LocationTest, LandlitRecordsWeighByCoveredArea) {
  makeManager();
  location_c& l = *manager->enterLocation(5);
  navtest::PageListWriter pages{1024, {}};
  // A page is 16 units wide, so these cover x from -16 to 16 and y from -16 to 32. The disc around
  // (0, 8) spans y from -2 to 18 and so needs all three rows.
  for (int px : {-1, 0})
    for (int py : {-1, 0, 1}) {
      auto& page = pages.add(px, py);
      std::memset(page.data(), 1, page.size());  // every cell selects record 0
    }
  const auto blob = pages.build();
  l.landlitPages.loadBytePages(blob.data(), blob.size());
  LightingRecord record;
  record.dif[0] = 0.0f;
  l.landlitRecords = {record, record};
  l.pending = location_c::kPendingLighting;
  l.zonePoint = Vec2(0, 8);  // the disc of radius 10 lies inside the pages: weight 1
  l.updateZones(false);
  EXPECT_NEAR(sceneLightingState().block[0], 0.0f, 1e-5f);
  l.zonePoint = Vec2(16, 8);  // part of the disc on the pages
  l.updateZones(false);
  float areas[256];
  const float total = CameraZoneWeights(l.landlitPages, 16, 8, areas);
  const float w = areas[1] / total;
  // The disc spans x from 6 to 26 and the pages end at 16, so w should be near 0.5. A share close
  // to 0 or 1 would make the last check prove little.
  ASSERT_GT(w, 0.3f);
  ASSERT_LT(w, 0.7f);
  EXPECT_NEAR(sceneLightingState().block[0], l.lighting.dif[0] * (1.0f - w), 1e-5f);
}

// Ambient zones around the point are prepared in list order, and the one with the nearer centre
// supplies the sounds: at x = 1 the distances are 1 and 3, so 'a' wins; at x = 3 they are 3 and 1,
// so 'b' does. Outside both, the location's own set is used.
TEST_F(LocationTest, AmbientAndCameraZones) {
  location_c l;
  AmbientZone a, b;
  a.x = 0, a.radius = 10, a.sounds.reset(new FakeSoundSet("a"));
  b.x = 4, b.radius = 10, b.sounds.reset(new FakeSoundSet("b"));
  l.ambientZones.push_back(std::move(a));
  l.ambientZones.push_back(std::move(b));
  l.ambientSounds.reset(new FakeSoundSet("location"));
  l.pending = location_c::kPendingAmbient | location_c::kPendingCamera;
  struct Case {
    float x;
    Log expected;
  };
  const Case cases[] = {
      {1, {"ambient prepareZone 'a'", "ambient prepareZone 'b'", "ambient setLocationSounds 'a'"}},
      {3, {"ambient prepareZone 'a'", "ambient prepareZone 'b'", "ambient setLocationSounds 'b'"}},
      {40, {"ambient setLocationSounds 'location'"}},
  };
  for (const Case& c : cases) {
    links.log.clear();
    l.zonePoint = Vec2(c.x, 0);
    l.updateZones(false);
    EXPECT_EQ(links.only("ambient"), c.expected) << c.x;
  }

  // Camera zones: outside every zone both factors are 1; inside, the zone's values
  // raised to at least 0.1.
  l.cameraZones.push_back(std::make_unique<CameraZone>(CameraZone{0.05f, 2.0f}));
  navtest::PageListWriter pages{1024, {}};
  for (int px : {-1, 0, 1})
    for (int py : {-1, 0, 1}) {
      auto& page = pages.add(px, py);
      // Every cell names camera zone 0, again as index plus one. The disc around (8, 8) lies
      // wholly on these pages, so no area without a zone takes part.
      std::memset(page.data(), 1, page.size());
    }
  const auto blob = pages.build();
  l.cameraZonePages.loadBytePages(blob.data(), blob.size());
  l.zonePoint = Vec2(8, 8);
  l.updateZones(false);
  EXPECT_FLOAT_EQ(l.cameraFactors[0], 0.1f);
  EXPECT_FLOAT_EQ(l.cameraFactors[1], 2.0f);
  l.zonePoint = Vec2(-100, -100);
  l.updateZones(false);
  EXPECT_FLOAT_EQ(l.cameraFactors[0], 1.0f);
  EXPECT_FLOAT_EQ(l.cameraFactors[1], 1.0f);
}

// The map is a square fitted to the tile bounds plus two tiles of 16 units at each end, and its
// vertical axis runs against world y. With all bounds 0 that leaves four tiles, 64 units from -32
// to 32.
TEST(LocationMap, RoundTripAndTheSquareWithoutTiles) {
  location_c l;
  l.tileMinX = l.tileMinY = l.tileMaxX = l.tileMaxY = 0;
  EXPECT_FLOAT_EQ(l.mapToWorld(0, 0).x, -32.0f);
  EXPECT_FLOAT_EQ(l.mapToWorld(0, 0).y, 32.0f);
  EXPECT_FLOAT_EQ(l.mapToWorld(1, 1).x, 32.0f);
  EXPECT_FLOAT_EQ(l.worldToMap(0, 0).x, 0.5f);
  // Across: 5 - (-3) + 4 = 12 tiles; high: 2 - 1 + 4 = 5. The left edge is (-3 - 2) * 16 = -80.
  l.tileMinX = -3, l.tileMinY = 1, l.tileMaxX = 5, l.tileMaxY = 2;
  for (Vec2 p : {Vec2(0, 0), Vec2(-40, 30), Vec2(100, -7)}) {
    const Vec2 uv = l.worldToMap(p.x, p.y);
    const Vec2 back = l.mapToWorld(uv.x, uv.y);
    EXPECT_NEAR(back.x, p.x, 1e-3f);
    EXPECT_NEAR(back.y, p.y, 1e-3f);
  }
  // The wider side sets the scale: 12 tiles across, 5 high.
  EXPECT_FLOAT_EQ(l.worldToMap(-80, 0).x, 0.0f);
  l.id = 12;
  EXPECT_EQ(l.minimapImage(), "ui/minimap/12.png");
}

// The cursor wraps at the end of the list, and one already past the end, here 7 with two entries,
// gives the first entry. A call on the empty list does not disturb the start: once filled, the
// list begins at "a".
TEST(LocationMusic, CyclesThroughTheList) {
  location_c l;
  EXPECT_EQ(l.nextMusic(), "");
  l.music = {"a", "b"};
  EXPECT_EQ(l.nextMusic(), "a");
  EXPECT_EQ(l.nextMusic(), "b");
  EXPECT_EQ(l.nextMusic(), "a");
  l.musicCursor = 7;
  EXPECT_EQ(l.nextMusic(), "a");
}

// anyObjectNear leaves out the object passed to it. nearestPickableItem measures from the player
// and compares the horizontal distance with a reach that depends on the item.
TEST_F(LocationTest, NearnessAndPickableItems) {
  location_c l;
  auto* player = new RecordingObject(links.log, 1, true);
  auto* hidden = new RecordingObject(links.log, 2, true);
  hidden->position = {1, 0, 0};
  l.addObject(player);
  l.addObject(hidden);
  links.queries.entities[hidden].state = 0x80;
  links.queries.playerObject = player;
  links.queries.playerRadiusValue = 0.5f;
  EXPECT_FALSE(l.anyObjectNear({1, 0, 0}, player, 5));  // bit 7 ignored
  links.queries.entities[hidden].state = 0;
  EXPECT_TRUE(l.anyObjectNear({1, 0, 2}, player, 2));  // 3D distance, inclusive
  EXPECT_FALSE(l.anyObjectNear({1, 0, 2.01f}, player, 2));
  // With the hidden object left out just the player remains, 1 unit away and beyond the range of
  // 0.5.
  EXPECT_FALSE(l.anyObjectNear({1, 0, 0}, hidden, 0.5f));

  // Different values, so the table shows which one applies. Loot reach is 0.5 + 0.5 + 2 = 3,
  // between 2.9 and 3.1; kind 9 reaches 1 + 5 = 6, so 5.9 is found; another kind reaches 1,
  // between 0.9 and 1.1.
  gameConstants().lootPickDistance = 2.0f;
  prm().collectDistance = 5.0f;
  auto* item = new RecordingObject(links.log, 3, true);
  l.addObject(item);
  struct Case {
    const char* name;
    float pickValue;
    int kind;
    int state;
    float distance;
    bool found;
  };
  // Reach: player 0.5 + item 0.5 + extra.
  const Case cases[] = {
      {"loot distance for a value of 0", 0, 0, 0, 2.9f, true},
      {"beyond the loot distance", 0, 0, 1, 3.1f, false},
      {"collect distance for kind 9", 1, 9, 0, 5.9f, true},
      {"no extra for another kind", 1, 3, 0, 1.1f, false},
      {"no extra for another kind, near", 1, 3, 0, 0.9f, true},
      {"not a pickable state", 0, 0, 2, 0.1f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    item->position = {c.distance, 0, 7};  // height is not counted
    auto& e = links.queries.entities[item];
    // Reset so that no field carries over from the previous case.
    e = {};
    e.item = true;
    e.radius = 0.5f;
    e.pickValue = c.pickValue;
    e.kind = c.kind;
    e.itemState = c.state;
    EXPECT_EQ(l.nearestPickableItem(), c.found ? item : nullptr);
  }
  links.queries.entities[item].pickable = false;
  // The last case left the item in state 2. Back in state 0, just the pickable flag can refuse it.
  links.queries.entities[item].itemState = 0;
  item->position = {0.1f, 0, 0};
  EXPECT_EQ(l.nearestPickableItem(), nullptr);
  // Both settings outlive this test, so they are set back for those that run after it.
  gameConstants() = logic_config{};
  prm().collectDistance = 1.0f;
}

// The circle must be smaller than its market and must not touch a totoro. At x = 21.5 with radius
// 1.5 the totoro at 24 is 2.5 away, exactly 1.5 + 1, and that is refused; at x = 17 it is 7 away
// against a sum of 2.
TEST_F(LocationTest, TotoroPlacementNeedsARealMarketCircle) {
  location_c l;
  logic_location record;
  // The second market spans x from 10 to 30, so the case at x = 10 sits on its very edge and is
  // refused.
  record.markets = {{0, 0, 3}, {20, 0, 10}};
  auto* totoro = new RecordingObject(links.log, 8, true);
  totoro->position = {24, 0, 0};
  l.addObject(totoro);
  links.queries.entities[totoro].totoro = true;
  links.queries.entities[totoro].radius = 1;
  struct Case {
    const char* name;
    Vect3f point;
    float radius;
    bool allowed;
  };
  const Case cases[] = {
      {"inside the small market", {1, 0, 0}, 1, true},
      {"larger than the market, at its centre", {0, 0, 0}, 5, false},
      {"as large as the market", {0, 0, 0}, 3, false},
      {"in no market", {10, 0, 0}, 1, false},
      {"near a totoro", {21.5f, 0, 0}, 1.5f, false},
      {"clear of the totoro", {17, 0, 0}, 1, true},
  };
  for (const Case& c : cases) EXPECT_EQ(l.canPlaceTotoroIn(&record, c.point, c.radius), c.allowed) << c.name;
  EXPECT_FALSE(l.canPlaceTotoroIn(nullptr, {0, 0, 0}, 1));
}

// The payload is a run of 4-byte ids and an incomplete last one is dropped: 7 bytes give one id, 9
// give two, 3 give none. A call replaces the earlier choice, so links it does not list are
// switched off.
TEST_F(LocationTest, DynamicUnpassTakesWholeIdsOnly) {
  location_c l;
  navtest::PfdWriter pfd;
  CellLink link;
  link.id = 3;
  link.mask[0] = 1;
  pfd.links.push_back(link);
  // The same record is reused, so the second link keeps the mask and differs in id and block
  // column.
  link.id = 4;
  link.blockX = 1;
  pfd.links.push_back(link);
  pfd.addFlags(0, 0, 0x22);
  const auto blob = pfd.build();
  l.loadPassField(blob.data(), blob.size());
  const std::uint32_t ids[2] = {3, 4};
  std::uint8_t payload[9];
  std::memcpy(payload, ids, 8);
  l.applyDynamicUnpass(payload, 7);  // one whole id
  EXPECT_TRUE(l.passField.links()[0].flags & kCellLinkOn);
  EXPECT_FALSE(l.passField.links()[1].flags & kCellLinkOn);
  l.applyDynamicUnpass(payload, 9);
  EXPECT_TRUE(l.passField.links()[1].flags & kCellLinkOn);
  l.applyDynamicUnpass(payload, 3);  // no whole id: every link off
  EXPECT_FALSE(l.passField.links()[0].flags & kCellLinkOn);
}

}  // namespace

namespace groundheight {

// The ground is the cells' 2 plus the height of a static object at the point; without an object, a
// bridge deck there gives its own height. At (8.5, 5) the box makes it 2 + 0.5 = 2.5, although the
// deck is at 9.
TEST(LocationGround, HeightOfCellsObjectsAndBridges) {
  groundtest::GroundScene scene;
  location_c& here = scene.here;
  // Declared after the scene, so it is destroyed before the location it refers to.
  groundtest::BoxObject overBridge(here, Aabb{{8, 4, 0}, {9, 6, 0.5f}});
  // The box came after the scene was set up, so the tree is rebuilt for the queries to find it.
  here.rebuildTree();
  const struct {
    const char* what;
    float x, y;
    int layer;
    float ground;
  } cases[] = {
      {"cells only", 1, 1, 0, 2},
      {"a static object adds its height above its base", 5, 5, 0, 2 + 3},
      {"the object's edge still counts", 6, 4, 0, 2 + 3},
      {"a box that only bounds drawing (a terrain patch's): the cells", 12, 12, 0, 2},
      {"a bridge over the point", 8.5f, 1, 0, 9},
      {"an object wins over a bridge on the same tile", 8.5f, 5, 0, 2.5f},
      {"beside the bridge's deck: the cells", 10, 1, 0, 2},
      {"layer 1 without its own page reads layer 0's", 1, 1, 1, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(here.groundHeightAt(c.x, c.y, c.layer), c.ground) << c.what;

  // The session's adapter asks the same static-object height.
  SessionLocationAdapter adapter;
  adapter.location = &here;
  float height = -1;
  // The adapter gives the object's height alone, 3 without the cells' 2, and returns false where
  // no static object counts, as for the box that only bounds drawing.
  EXPECT_TRUE(adapter.staticObjectHeight(5, 5, height));
  EXPECT_EQ(height, 3.0f);
  EXPECT_FALSE(adapter.staticObjectHeight(1, 1, height));
  EXPECT_FALSE(adapter.staticObjectHeight(12, 12, height));
}

}  // namespace groundheight
}  // namespace locationtest
