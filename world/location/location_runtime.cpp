// The location's frame: update and render, the object registry, the zone blending at
// the player's point, the lighting application and the small queries.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/camera/camera.h"
#include "app/config/prm.h"
#include "app/modules/messenger.h"
#include "logic/records/locations.h"
#include "logic/storage/logic_storage.h"
#include "render/device/render_device.h"
#include "render/mesh/lighting.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"
#include "world/terrain/terrain.h"

namespace {

// Measured per axis against the point of the last evaluation, not of the last frame, so slow drift
// adds up: steps of 0.0004 trigger on the third frame.
constexpr float kMovedEpsilon = 0.001f;

void CopyVec(Vect3f& out, const float in[3]) { out = Vect3f(in[0], in[1], in[2]); }

// The lighting record as its 31 floats in field order.
constexpr int kLightingFloats = 31;
// The memcpy below needs a record of exactly 31 packed floats; a new field stops the build here,
// and the offsets in ApplyLighting must then change with it.
static_assert(sizeof(LightingRecord) == kLightingFloats * sizeof(float));
void ToFloats(const LightingRecord& r, float out[kLightingFloats]) { std::memcpy(out, &r, sizeof r); }

}  // namespace

// ---- Lighting --------------------------------------------------------------------------

SceneLightingState& sceneLightingState() {
  static SceneLightingState state;
  return state;
}

void ApplyLighting(const std::pair<const LightingRecord*, float>* pairs, const LightingRecord& base, int count,
                   float baseWeight) {
  float blended[kLightingFloats];
  ToFloats(base, blended);
  if (count >= 1) {
    for (float& v : blended) v *= baseWeight;
    for (int p = 0; p < count; ++p) {
      float record[kLightingFloats];
      ToFloats(*pairs[p].first, record);
      for (int i = 0; i < kLightingFloats; ++i) blended[i] += record[i] * pairs[p].second;
    }
  }
  // Field offsets: dir 0, sha 3, the block 4..20 (fds 16, fde 17), pdf 21, pam 24, pic 27.
  SceneLightingState& s = sceneLightingState();
  // The direction comes from the base record and not from the blend, so zones never turn the
  // light.
  std::memcpy(s.direction, base.dir, sizeof s.direction);
  std::memcpy(s.block, blended + 4, sizeof s.block);
  s.sha = blended[3];
  std::memcpy(s.pdf, blended + 21, sizeof s.pdf);
  std::memcpy(s.pam, blended + 24, sizeof s.pam);
  std::memcpy(s.pic, blended + 27, sizeof s.pic);
  // The block was just rewritten from the blend, so the scale does not pile up over calls. Block
  // indices are the field offset minus 4: fds 16 is block[12]. With zk 1 an fds of 5 becomes 500.
  const location_c* current = CurrentLocation();
  const float scale = (current ? current->zk : 1.0f) * 100.0f;
  s.block[12] *= scale;  // fds
  s.block[13] *= scale;  // fde

  SceneLighting& render = sceneLighting();
  CopyVec(render.direction, s.direction);
  CopyVec(render.dif, s.block + 0);
  CopyVec(render.amb, s.block + 3);
  CopyVec(render.inc, s.block + 6);
  CopyVec(render.fogColour, s.block + 9);
  render.fogStart = s.block[12];
  render.fogEnd = s.block[13];
  render.heightFogBase = s.block[14];
  render.heightFogRange = s.block[15];
  render.heightFogStrength = s.block[16];

  // The far plane follows the fog end, so each lighting change also makes the camera rebuild.
  if (module_camera_processor_c* camera = module_camera_processor_c::instance()) {
    camera->state().zfar = s.block[13];
    camera->markRebuild();
  }
}

// Each point is a (value, position) pair, and the positions must ascend. Outside them the end
// values hold; between two points the value is linear: (1, 0) and (0, 1) give 0.75 at t 0.25.
float LightCurve::at(float t) const {
  if (points.empty()) return 0.0f;
  if (t < points.front().second) return points.front().first;
  if (t > points.back().second) return points.back().first;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const auto& a = points[i - 1];
    const auto& b = points[i];
    if (t > b.second) continue;
    const float length = b.second - a.second;
    // Two leading points at the same position would divide by zero; the later value wins.
    if (length <= 0.0f) return b.first;
    return a.first + (b.first - a.first) * ((t - a.second) / length);
  }
  // A curve of one point ends here when t equals its position, as there is no segment to walk.
  return points.back().first;
}

// The curve runs over the distance as a share of the radius: 5 units from the centre of a zone of
// radius 20 reads it at 0.25. The radius test also keeps the division from zero.
float LightZone::weightAt(float px, float py) const {
  const float dx = px - x, dy = py - y;
  const float d = std::sqrt(dx * dx + dy * dy);
  if (d > radius || radius <= 0.0f) return 0.0f;
  return curve.at(d / radius);
}

// ---- Frame -----------------------------------------------------------------------------

void location_c::update() {
  World::update();
  updateBridges();
  const float dt = g_renderDevice.frameDt;
  for (auto& preset : waterPresets) preset->advance(dt);
  locationExtras().updateOmniLights(*this);
  modelUpdater().update();
  // The dispatcher installed now (the World draws the same one this frame).
  effectDispatcher = &::effectDispatcher();
  effectDispatcher->update(dt);
  updateZones(false);
}

void location_c::render() {
  locationDrawer().preRender(*this);
  World::render(true);
  if (gmessenger_c* bus = gmessenger_c::instance()) {
    location_c* self = this;
    gmessage_param_s param = gmessage_param_s::of(self);
    bus->send(gmsg_loc_render, param);
  }
}

// ---- Object registry -------------------------------------------------------------------

void location_c::post(int message, LocationObject* object) {
  // Without a message bus the notice is dropped, while the registry change that led to it stands.
  gmessenger_c* bus = gmessenger_c::instance();
  if (!bus) return;
  // This pair lives on the stack, so a receiver that needs it after the call must copy it.
  struct {
    LocationObject* object;
    location_c* location;
  } data{object, this};
  gmessage_param_s param = gmessage_param_s::of(data);
  bus->send(message, param);
}

// Fills the gap with the last element, so the order of objects_ is not kept: removing B from A, B,
// C, D leaves A, D, C.
bool location_c::takeFromArray(LocationObject* object) {
  for (std::size_t i = objects_.size(); i-- > 0;) {
    if (objects_[i] != object) continue;
    objects_[i] = objects_.back();
    objects_.pop_back();
    return true;
  }
  return false;
}

// Runs both attach hooks, then starts an entity or sets the display mode of anything else. The
// result, true for an entity, lets addObject skip its added message; addAnonymousObject ignores it
// and always posts.
bool location_c::attachObject(LocationObject* object) {
  object->firstAttach(*this);
  object->secondAttach(*this);
  if (object->isEntity()) {
    entities_.insertBefore(object, nullptr);
    object->start();
    return true;
  }
  object->setDisplayMode(object->hasStateHolder() ? 3 : 0);
  return false;
}

// The object enters the array and the id map before its attach hooks run, so they can already find
// it. Its id must be free: a second object with the same id takes over the map entry.
void location_c::addObject(LocationObject* object) {
  objects_.push_back(object);
  if (object->objectId != 0) idMap_.findOrInsert(object->objectId)->value = object;
  if (!attachObject(object)) post(gmsg_loc_object_added, object);
}

// An object already in the array only loses its id and is not attached again; one that has no id
// either is left alone. A new object is attached and announced.
void location_c::addAnonymousObject(LocationObject* object) {
  const bool inArray = std::find(objects_.begin(), objects_.end(), object) != objects_.end();
  if (object->objectId != 0) {
    idMap_.erase(object->objectId);
  } else if (inArray) {
    return;
  }
  object->objectId = 0;
  if (inArray) return;
  objects_.push_back(object);
  attachObject(object);
  post(gmsg_loc_object_added, object);
}

// Deletes the object, so the caller's pointer is dead afterwards, unless the location did not hold
// it. The first detach hook runs while it is still registered, the second once it is out, and the
// message goes out before the delete so that receivers can still read it.
void location_c::removeObject(LocationObject* object) {
  if (object->objectId != 0) {
    removeObjectById(object->objectId, false);
    return;
  }
  if (std::find(objects_.begin(), objects_.end(), object) == objects_.end()) return;
  object->firstDetach(*this);
  takeFromArray(object);
  object->secondDetach(*this);
  if (object->isEntity()) object->detach();
  post(gmsg_loc_object_removed, object);
  delete object;
}

// With keep, the object survives and passes to the caller, who must already hold a pointer to it:
// its registered resources are released and no removed message is posted. Without keep it is
// announced and deleted. An unknown id does nothing.
void location_c::removeObjectById(std::uint32_t objectId, bool keep) {
  auto* node = idMap_.find(objectId);
  if (!node) return;
  LocationObject* object = node->value;
  if (keep && (object->flags & kObjectRegisteredResource)) object->unregisterResources();
  object->firstDetach(*this);
  idMap_.erase(objectId);
  takeFromArray(object);
  object->secondDetach(*this);
  if (object->isEntity()) object->detach();
  object->dropLocationAttachments();
  if (keep) return;
  post(gmsg_loc_object_removed, object);
  delete object;
}

LocationObject* location_c::findObject(std::uint32_t objectId) const {
  auto* node = idMap_.find(objectId);
  return node ? node->value : nullptr;
}

// Deletes the entities and, unless keepPlaced, the hex platforms and animated statics too. The
// walk runs from the end, so the last element moved into a freed slot has already been looked at.
void location_c::clearEntities(bool keepPlaced) {
  for (std::size_t i = objects_.size(); i-- > 0;) {
    // Detach hooks and message receivers run inside this loop and may shrink the array.
    if (i >= objects_.size()) continue;
    LocationObject* object = objects_[i];
    const bool remove = object->isEntity() ||
                        (!keepPlaced && (object->flags & (kObjectHexPlatform | kObjectAnimatedStatic)) != 0);
    if (!remove) continue;
    object->firstDetach(*this);
    if (object->objectId != 0) {
      auto* node = idMap_.find(object->objectId);
      // The entry goes only if it still points at this object; another one may have taken the id.
      if (node && node->value == object) idMap_.erase(object->objectId);
    }
    objects_[i] = objects_.back();
    objects_.pop_back();
    object->secondDetach(*this);
    object->detach();
    post(gmsg_loc_object_removed, object);
    delete object;
  }
  while (entities_.first) entities_.first->detach();
  ::effectDispatcher().clearEffects();
}

// ---- Zones -----------------------------------------------------------------------------

float location_c::cameraZoneWeights(float x, float y, float* weights, int count) const {
  // The full 256-float buffer is filled whatever count is, and outputs past it read 0. The weights
  // are raw; the caller divides by the returned total.
  float all[256];
  const float total = CameraZoneWeights(cameraZonePages, x, y, all);
  for (int k = 0; k < count; ++k) weights[k] = k < 256 ? all[k] : 0.0f;
  return total;
}

// Returns true when it evaluated the point. By then lastZonePoint is overwritten, so updateZones
// has to pass that result to the later steps.
bool location_c::zoneLighting(bool force) {
  const bool moved = std::fabs(zonePoint.x - lastZonePoint.x) >= kMovedEpsilon ||
                     std::fabs(zonePoint.y - lastZonePoint.y) >= kMovedEpsilon;
  if (!moved && !force) return false;
  lastZonePoint = zonePoint;
  std::vector<std::pair<const LightingRecord*, float>> pairs;
  if (!landlitRecords.empty()) {
    float areas[256];
    float total = CameraZoneWeights(landlitPages, zonePoint.x, zonePoint.y, areas);
    if (total == 0.0f) total = 1.0f;
    // Slot 0 is the area without a record, so record k weighs areas[k + 1], and records past the
    // 255th are not used.
    for (std::size_t k = 0; k < landlitRecords.size() && k + 1 < 256; ++k)
      if (areas[k + 1] > 0.0f) pairs.emplace_back(&landlitRecords[k], areas[k + 1] / total);
  }
  // Marks where the light zones start, because only they are scaled down below; the landlit
  // weights are already shares of their total.
  const std::size_t firstZone = pairs.size();
  for (const LightZone& zone : lightZones) {
    const float w = zone.weightAt(zonePoint.x, zonePoint.y);
    if (w != 0.0f) pairs.emplace_back(&zone.lighting, w);
  }
  float sum = 0.0f;
  for (const auto& p : pairs) sum += p.second;
  // The base lighting fills what the others leave: a sum of 0.7 gives it 0.3, a sum of 1 or more
  // gives it 0.
  const float baseWeight = std::clamp(1.0f - sum, 0.0f, 1.0f);
  // Overlapping zones are brought back in proportion: 1.2 and 0.8 alone sum to 2 and become 0.6
  // and 0.4.
  if (sum >= 1.0f && pairs.size() > firstZone)
    for (std::size_t i = firstZone; i < pairs.size(); ++i) pairs[i].second /= sum;
  if (pairs.empty())
    ApplyLighting(nullptr, lighting, 0, 1.0f);
  else
    ApplyLighting(pairs.data(), lighting, int(pairs.size()), baseWeight);
  return true;
}

bool location_c::zoneAmbient(bool force, bool moved) {
  const bool movedNow = std::fabs(zonePoint.x - lastZonePoint.x) >= kMovedEpsilon ||
                        std::fabs(zonePoint.y - lastZonePoint.y) >= kMovedEpsilon;
  if (!movedNow && !force && !moved) return false;
  lastZonePoint = zonePoint;
  AmbientSoundPlayer& player = ambientSoundPlayer();
  const AmbientZone* selected = nullptr;
  float best = 0.0f;
  for (const AmbientZone& zone : ambientZones) {
    const float dx = zonePoint.x - zone.x, dy = zonePoint.y - zone.y;
    const float r = std::sqrt(dx * dx + dy * dy) / zone.radius;
    // Written as a negation so that NaN is skipped too, as from a zone of radius 0 with the point
    // at its centre.
    if (!(r <= 1.0f)) continue;
    // Every zone that holds the point is prepared, not just the one selected.
    player.prepareZone(zone.sounds.get(), zone.x, zone.y, zone.radius);
    // The smallest share of the radius wins, not the nearest centre: 10 units into radius 50 (0.2)
    // beats 5 into radius 10 (0.5). On a tie the earlier zone stays.
    if (!selected || r < best) {
      selected = &zone;
      best = r;
    }
  }
  player.setLocationSounds(selected ? selected->sounds.get() : ambientSounds.get());
  return true;
}

// Averages the zones' two values by weight, with the area outside them counting as 1. Weights 1
// and 3 with a value1 of 2 give 0.25 + 1.5 = 1.75.
void location_c::zoneCamera(bool force, bool moved) {
  const bool movedNow = std::fabs(zonePoint.x - lastZonePoint.x) >= kMovedEpsilon ||
                        std::fabs(zonePoint.y - lastZonePoint.y) >= kMovedEpsilon;
  if (!movedNow && !force && !moved) return;
  lastZonePoint = zonePoint;
  // Zone indices are bytes: zones past the 255th never weigh.
  const std::size_t count = std::min<std::size_t>(cameraZones.size() + 1, 256);
  float weights[256];
  const float total = cameraZoneWeights(zonePoint.x, zonePoint.y, weights, int(count));
  const float h = total == 0.0f ? 1.0f : 1.0f / total;
  float f1 = weights[0] * h;
  float f2 = weights[0] * h;
  bool contributed = false;
  for (std::size_t k = 1; k < count; ++k) {
    if (!(weights[k] > 0.0f)) continue;
    contributed = true;
    f1 += cameraZones[k - 1]->value1 * weights[k] * h;
    f2 += cameraZones[k - 1]->value2 * weights[k] * h;
  }
  if (contributed) {
    // The floor keeps small or negative zone values from bringing a factor to zero or below.
    cameraFactors[0] = std::max(f1, 0.1f);
    cameraFactors[1] = std::max(f2, 0.1f);
  } else {
    cameraFactors[0] = cameraFactors[1] = 1.0f;
  }
}

// The first step that runs stores the new point, after which the others would see no movement;
// moved carries the news on to them. The pending bits are only read here.
void location_c::updateZones(bool force) {
  bool moved = false;
  bool lightingApplied = false;
  if ((pending & kPendingLighting) && (!lightZones.empty() || !landlitRecords.empty())) {
    lightingApplied = zoneLighting(force);
    moved = lightingApplied;
  }
  // The call stands left of the ||, so it runs even when moved is already true.
  if ((pending & kPendingAmbient) && !ambientZones.empty()) moved = zoneAmbient(force, moved) || moved;
  if ((pending & kPendingCamera) && !cameraZones.empty()) zoneCamera(force, moved);
  // A forced update must set some lighting even where no zone lighting ran.
  if (!lightingApplied && force) ApplyLighting(nullptr, lighting, 0, 1.0f);
}

// ---- Queries ---------------------------------------------------------------------------

std::string location_c::minimapImage() const { return "ui/minimap/" + std::to_string(id) + ".png"; }

namespace {
struct MapFrame {
  float cx, cy, s;
};
// Pads the tile range by two tiles of 16 units and takes the longer side as the scale, so the map
// is square and not stretched. Tiles 0 to 3 span -32 to 80: centre 24, side 112.
MapFrame FrameOf(const location_c& l) {
  const float left = float(l.tileMinX - 2) * 16.0f, right = float(l.tileMaxX + 2) * 16.0f;
  const float bottom = float(l.tileMinY - 2) * 16.0f, top = float(l.tileMaxY + 2) * 16.0f;
  return {(left + right) / 2, (bottom + top) / 2, std::max(right - left, top - bottom)};
}
}  // namespace

// The frame's centre lands on (0.5, 0.5). v is flipped, so larger world y lies nearer the top of
// the image.
Vec2 location_c::worldToMap(float x, float y) const {
  const MapFrame f = FrameOf(*this);
  return Vec2((x - f.cx) / f.s + 0.5f, 1.0f - ((y - f.cy) / f.s + 0.5f));
}

// The exact inverse of worldToMap; 0.5 - v undoes the flip.
Vec2 location_c::mapToWorld(float u, float v) const {
  const MapFrame f = FrameOf(*this);
  return Vec2((u - 0.5f) * f.s + f.cx, (0.5f - v) * f.s + f.cy);
}

// Plays the list round: two tracks give 0, 1, 0. The cursor is checked before use because the list
// may have become shorter.
std::string location_c::nextMusic() {
  if (musicCursor >= int(music.size())) musicCursor = 0;
  if (music.empty()) return std::string();
  return music[std::size_t(musicCursor++)];
}

// Measures in three dimensions to each entity's position, ignoring its own radius; a distance
// equal to radius counts. Entities with bit 0x80 in their state byte are passed over.
bool location_c::anyObjectNear(const Vect3f& point, const LocationObject* skip, float radius) const {
  EntityQueries& queries = entityQueries();
  for (LocationObject* e = entityHead(); e; e = e->nextEntity()) {
    if (e == skip || (queries.stateByte(*e) & 0x80)) continue;
    const float dx = e->position.x - point.x, dy = e->position.y - point.y, dz = e->position.z - point.z;
    if (dx * dx + dy * dy + dz * dz <= radius * radius) return true;
  }
  return false;
}

// Picks the nearest candidate in the plane first and tests the reach on that one alone, so a
// farther item with a longer reach is not tried.
LocationObject* location_c::nearestPickableItem() const {
  EntityQueries& queries = entityQueries();
  LocationObject* player = queries.player();
  if (!player) return nullptr;
  LocationObject* best = nullptr;
  float bestSq = 1e30f;
  for (LocationObject* e = entityHead(); e; e = e->nextEntity()) {
    if (!queries.isItem(*e)) continue;
    const int state = queries.itemState(*e);
    if (state != 0 && state != 1) continue;
    if (!queries.itemPickableByPlayer(*e)) continue;
    const float dx = e->position.x - player->position.x, dy = e->position.y - player->position.y;
    const float dsq = dx * dx + dy * dy;
    if (dsq < bestSq) {
      bestSq = dsq;
      best = e;
    }
  }
  if (!best) return nullptr;
  float extra = 0.0f;
  if (queries.itemState(*best) != 5) {
    const float value = queries.itemPickValue(*best);
    if (value == 0.0f)
      extra = gameConstants().lootPickDistance;
    else if (queries.itemKind(*best) == 9)
      extra = prm().collectDistance;
  }
  // Radii of 0.5 and 0.25 with an extra of 2 reach 2.75; the squares are compared, so no root is
  // needed.
  const float reach = queries.playerRadius() + queries.radius(*best) + extra;
  return bestSq < reach * reach ? best : nullptr;
}

bool location_c::canPlaceTotoro(const Vect3f& point, float radius) const {
  return canPlaceTotoroIn(findLocation(id), point, radius);
}

// The first market that holds the whole circle decides, and later ones are not tried. A market of
// radius 10 takes a circle of radius 3 whose centre is less than 7 from its own. Circles that just
// touch another totoro count as overlapping.
bool location_c::canPlaceTotoroIn(const logic_location* record, const Vect3f& point, float radius) const {
  if (!record) return false;
  EntityQueries& queries = entityQueries();
  for (const logic_location::Market& market : record->markets) {
    const float dx = point.x - market.x, dy = point.y - market.y;
    const float inner = market.radius - radius;
    // The market's circle shrunk by the radius must be a real circle holding the point.
    if (!(inner > 0.0f) || !(inner * inner > dx * dx + dy * dy)) continue;
    for (LocationObject* e = entityHead(); e; e = e->nextEntity()) {
      if (!queries.isTotoro(*e)) continue;
      const float ex = e->position.x - point.x, ey = e->position.y - point.y;
      const float reach = queries.totoroRadius(*e) + radius;
      if (ex * ex + ey * ey <= reach * reach) return false;
    }
    return true;
  }
  return false;
}

// Reads the payload as 32-bit ids, copied because the bytes need not be aligned. A tail under four
// bytes is ignored, so 10 bytes give 2 ids; a null payload acts as an empty list.
void location_c::applyDynamicUnpass(const std::uint8_t* payload, std::size_t size) {
  const std::size_t count = payload ? size / 4 : 0;
  std::vector<std::uint32_t> ids(count);
  if (count) std::memcpy(ids.data(), payload, count * 4);
  if (setActiveCellLinks(ids.data(), int(count))) flushDirtyCells(7);
}

// Cell code 0 means no surface of its own, and the location's default applies.
std::int32_t location_c::surfaceAt(float x, float y, bool secondLayer) const {
  const std::uint16_t code = surfaces.cellAtPoint(secondLayer, x, y);
  return code ? std::int32_t(code) : surf;
}

// Queries a rectangle shrunk to the point and tests each candidate's box again, edges included.
// The height is the box's thickness and not its top: z from 10 to 13 gives 3. On false, height is
// left untouched.
bool location_c::objectHeightAt(float x, float y, float& height) {
  struct Found {
    float x, y;
    StaticWorldObject* object = nullptr;
  } found{x, y};
  const float rect[4] = {x, y, x, y};
  queryRect(rect, RectCallback{&found, [](void* self, StaticWorldObject* candidate) {
                                 auto* f = static_cast<Found*>(self);
                                 if (!candidate->carriesWalkers()) return false;
                                 const Aabb& b = candidate->box;
                                 if (f->x < b.min.x || f->x > b.max.x || f->y < b.min.y || f->y > b.max.y) return false;
                                 f->object = candidate;
                                 return true;
                               }});
  if (!found.object) return false;
  height = found.object->box.max.z - found.object->box.min.z;
  return true;
}

float location_c::groundHeightAt(float x, float y, int layer) { return surfaceOver(x, y, heightAt(x, y, layer)); }

// An object comes before a bridge: ground at 2 under a box 3 thick gives 5, and the bridge is not
// asked. Adding an ordinary thickness to kNone rounds back to kNone, so missing ground falls
// through to the bridge.
float location_c::surfaceOver(float x, float y, float height) {
  constexpr float kNone = -3.4028235e38f;
  float objectHeight = 0;
  if (objectHeightAt(x, y, objectHeight)) {
    const float top = height + objectHeight;
    if (top != kNone) return top;
  }
  return bridgeHeightAt(x, y, height);
}
