/*
 * Reads groups of hexagonal tiles from a storage folder, gives the tiles platform objects and
 * moves those platforms as messages arrive. ReadGroup builds a group's elements, neighbour
 * pointers and corner offsets. After that, frame creates missing platforms and advances the moves
 * and shakes that moveTo and shake have started. Messages look an element up through its platform,
 * so they have no effect on a tile until it has one. Riders form a linked list whose two ends the
 * element holds, and they are placed again after the platform is.
 */
#include "world/location/hexagons.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/storage/storage.h"
#include "render/device/render_device.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"

using servlib::storage_cursor_s;
using servlib::storage_file_c;
using servlib::storage_folder_c;
using servlib::storage_item_base_c;

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kInvSqrt3 = 0.57735026f;
constexpr float kShakeSeconds = 10.0f;

const storage_folder_c* AsFolder(const storage_item_base_c* item) {
  return item && item->type() == servlib::STORAGE_FOLDER ? static_cast<const storage_folder_c*>(item) : nullptr;
}

// The next item of the cursor's folder with that name, the lookup continuing after the
// previous hit.
const storage_item_base_c* Next(storage_cursor_s& c, const char* name) {
  const int at = c.folder->find_from(name, c.hint);
  if (at < 0) return nullptr;
  // A hit moves the hint past itself, so keys asked for in stored order are found without a
  // rescan; a miss leaves the hint alone.
  c.hint = at + 1;
  return c.folder->child(std::uint32_t(at));
}

const storage_file_c* AsBlob(const storage_item_base_c* item) {
  return item && item->type() == servlib::STORAGE_FILE ? static_cast<const storage_file_c*>(item) : nullptr;
}

std::unique_ptr<PlacementAdjust> ReadAdjust(const storage_folder_c& folder) {
  auto adjust = std::make_unique<PlacementAdjust>();
  storage_cursor_s c{&folder};
  const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  storage_folder_c::read_vec3(c, "e", adjust->e, zero);
  storage_folder_c::read_vec3(c, "m", adjust->m, one);
  storage_folder_c::read_vec3(c, "a", adjust->a, zero);
  storage_folder_c::read_vec3(c, "s", adjust->s, one);
  storage_folder_c::read_vec3(c, "c", adjust->c, one);
  return adjust;
}

std::unique_ptr<HexagonElement> ReadElement(const storage_folder_c& folder) {
  auto e = std::make_unique<HexagonElement>();
  storage_cursor_s c{&folder};
  // The position counts just as a blob of exactly three floats; otherwise the centre stays at the
  // origin.
  if (const storage_file_c* pos = AsBlob(Next(c, "pos")); pos && pos->size == 12) {
    float v[3];
    std::memcpy(v, pos->data, sizeof v);
    e->centre = {v[0], v[1], v[2]};
  }
  if (const storage_item_base_c* mid = Next(c, "mid")) e->modelUid = mid->get_uint();
  if (const storage_item_base_c* miid = Next(c, "miid")) e->platformId = miid->get_uint();
  // Up to six link ids; the sides the blob does not reach have none.
  if (const storage_file_c* dyns = AsBlob(Next(c, "dyns")))
    std::memcpy(e->sideLinks, dyns->data, std::min<std::size_t>(dyns->size, sizeof e->sideLinks));
  if (const storage_folder_c* acu = AsFolder(Next(c, "acu"))) e->adjust = ReadAdjust(*acu);
  return e;
}

// Links each side of an element to the element whose centre lies nearest the point where that
// neighbour should be, or to null when none is near enough.
void FindNeighbours(HexagonGroup& group) {
  const float s = group.size;
  // Squared 0.6 of the size, which saves a square root: size 10 gives 36, a radius of 6 around the
  // probe. The element itself lies a full 10 from the probe, so it is not picked as its own
  // neighbour.
  const float limit = 0.36f * s * s;
  for (auto& element : group.elements) {
    HexagonElement& e = *element;
    for (int j = 0; j < 6; ++j) {
      // The angle is measured from the y axis towards x. With a group angle of 0, side 0 has 120
      // degrees and its probe at (0.866 s, -0.5 s); side 2 has 0 degrees and its probe at (0, s).
      // Side j thus lies between corners j - 1 and j.
      const float theta = 2.0f * kPi / 3.0f - group.angle - float(j) * kPi / 3.0f;
      const Vect3f probe{e.centre.x + std::sin(theta) * s, e.centre.y + std::cos(theta) * s, e.centre.z};
      HexagonElement* nearest = nullptr;
      float best = limit;
      for (auto& other : group.elements) {
        const float dx = other->centre.x - probe.x, dy = other->centre.y - probe.y, dz = other->centre.z - probe.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 < best) {
          best = d2;
          nearest = other.get();
        }
      }
      e.neighbours[j] = nearest;
    }
  }
}

std::unique_ptr<HexagonGroup> ReadGroup(const storage_folder_c& folder) {
  auto group = std::make_unique<HexagonGroup>();
  storage_cursor_s c{&folder};
  if (const storage_item_base_c* g = Next(c, "g")) group->value = g->get_uint();
  group->size = storage_folder_c::read_float(c, "s", 0.0f);
  group->angle = storage_folder_c::read_float(c, "a", 0.0f);
  group->scale = storage_folder_c::read_float(c, "m", 1.0f);
  if (const storage_folder_c* h = AsFolder(Next(c, "h"))) {
    for (std::uint32_t i = 0; i < h->count(); ++i)
      if (const storage_folder_c* element = AsFolder(h->child(i))) group->elements.push_back(ReadElement(*element));
  }
  // Needs the complete element list as well as size and angle, so it has to follow all of those
  // reads.
  FindNeighbours(*group);
  for (int i = 0; i < 6; ++i) {
    // A corner lies size / sqrt(3) from the centre, 5.77 for size 10. The corners run
    // counter-clockwise from the group's angle, and the sign test in Contains depends on that
    // direction.
    const float angle = float(i) * kPi / 3.0f + group->angle;
    group->corners[i][0] = std::cos(angle) * group->size * kInvSqrt3;
    group->corners[i][1] = std::sin(angle) * group->size * kInvSqrt3;
  }
  return group;
}

// Walks the six edges, from corner k - 1 to corner k, relative to the element's centre. The cross
// product is positive on the inner side of an edge, so one edge that fails settles the answer.
bool Contains(const HexagonGroup& group, const HexagonElement& e, float x, float y) {
  const float rx = x - e.centre.x, ry = y - e.centre.y;
  for (int k = 0; k < 6; ++k) {
    const float* p = group.corners[(k + 5) % 6];
    const float* q = group.corners[k];
    const float cross = (q[0] - p[0]) * (ry - p[1]) - (q[1] - p[1]) * (rx - p[0]);
    // Written as a negated comparison so that a NaN counts as outside too. A point exactly on an
    // edge is outside.
    if (!(cross > 0.0f)) return false;
  }
  return true;
}

// The shake's phase: a pseudo-random angle in [0, 2 pi).
float ShakePhase() {
  // Xorshift state: it must not be zero, which the three steps would map to zero again. The fixed
  // start gives the same sequence in each run.
  static std::uint32_t state = 0x2545F491u;
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  // The upper 24 bits fit a float exactly, and dividing by 2^24 keeps the fraction below 1.
  return float(state >> 8) * (2.0f * kPi / 16777216.0f);
}

// Copies the bytes because a payload offset need not be aligned for T.
template <class T>
T Read(const std::uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

}  // namespace

// ---- Riders ----------------------------------------------------------------------------

void HexagonRider::attachToHexagon(location_c& location) {
  // Unlinking first keeps a rider in at most one list. If no element is found below, it stays
  // unlinked with a null element.
  unlink();
  HexagonElement* e = location.hexagons.elementAt(object->position.x, object->position.y);
  if (!e) return;
  previousRider = e->lastRider;
  nextRider = nullptr;
  if (e->lastRider)
    e->lastRider->nextRider = this;
  else
    e->firstRider = this;
  e->lastRider = this;
  element = e;
}

// A non-null element marks a linked rider. Where a neighbour is missing, the element's own end
// pointer is changed instead, so the first, last and sole rider need no separate case. Clearing
// element makes a second call harmless, such as the one from the destructor.
void HexagonRider::unlink() {
  if (!element) return;
  (previousRider ? previousRider->nextRider : element->firstRider) = nextRider;
  (nextRider ? nextRider->previousRider : element->lastRider) = previousRider;
  previousRider = nextRider = nullptr;
  element = nullptr;
}

// ---- Elements --------------------------------------------------------------------------

HexagonElement::~HexagonElement() {
  while (firstRider) firstRider->unlink();
  // The platform outlives the element, so it must drop its pointer to this element's handle.
  setPlatform(nullptr);
}

// The old platform lets go of the slot first; otherwise its deletion could null a handle that
// already names the new one. The slot is the address of a member, so an element must not change
// its address.
void HexagonElement::setPlatform(LocationObject* object) {
  if (platform) platform->setHandleSlot(nullptr);
  platform = object;
  if (platform) platform->setHandleSlot(&platform);
}

void HexagonElement::moveRiders() {
  if (!platform) return;
  // The rise is taken from the centre, not from the last frame, so errors do not add up. With
  // centre 2 and platform 5 it is 3, and a rider of base height 2.5 goes to 5.5.
  const float rise = platform->position.z - centre.z;
  for (HexagonRider* r = firstRider; r; r = r->nextRider) {
    LocationObject& o = *r->object;
    o.setPosition(o.position.x, o.position.y, r->baseHeight + rise, false);
  }
}

// ---- The field -------------------------------------------------------------------------

hexagons_c::hexagons_c(location_c& location) : location_(location) {}

hexagons_c::~hexagons_c() { clearGroups(); }

void hexagons_c::readGroups(const storage_item_base_c* g) {
  clearGroups();
  const storage_folder_c* folder = AsFolder(g);
  if (!folder) return;
  for (std::uint32_t i = 0; i < folder->count(); ++i)
    if (const storage_folder_c* group = AsFolder(folder->child(i))) groups_.push_back(ReadGroup(*group));
}

void hexagons_c::clearGroups() { groups_.clear(); }

HexagonElement* hexagons_c::elementAt(float x, float y) const {
  std::vector<HexagonElement*> candidates;
  for (const auto& group : groups_) {
    candidates.clear();
    // Inside the inscribed circle a point is surely in the hexagon, outside the circumscribed one
    // surely not. For size 10 the radii are 5 and 5.77, so a point 5.5 from a centre needs the
    // edge test. Height plays no part.
    const float inner = group->size * 0.5f;
    const float outer = group->size * kInvSqrt3;
    for (const auto& element : group->elements) {
      const float dx = x - element->centre.x, dy = y - element->centre.y;
      const float d2 = dx * dx + dy * dy;
      if (d2 <= inner * inner) return element.get();
      if (d2 <= outer * outer) candidates.push_back(element.get());
    }
    // Damaged data may put any number of centres around the point: each is tested.
    for (HexagonElement* e : candidates)
      if (Contains(*group, *e, x, y)) return e;
  }
  return nullptr;
}

// A result has a non-null platform, which the callers use without a further test.
HexagonElement* hexagons_c::findPlatform(std::uint32_t platformId) const {
  for (const auto& group : groups_)
    for (const auto& element : group->elements)
      if (element->platform && element->platform->objectId == platformId) return element.get();
  return nullptr;
}

void hexagons_c::createPlatform(const HexagonGroup& group, HexagonElement& element) {
  LocationObject* (*make)() = locationObjectFactories().hexPlatform;
  LocationObject* platform = make ? make() : nullptr;
  // Without a factory or an object the element keeps no platform, and frame tries again on its
  // next call.
  if (!platform) return;
  element.setPlatform(platform);
  platform->setModel(element.modelUid);
  platform->objectId = element.platformId;
  platform->setPlacementAngle(group.angle);
  platform->setScaleFactor(group.scale);
  platform->setPosition(element.centre.x, element.centre.y, element.centre.z, false);
  if (element.adjust) platform->setPlacementAdjust(element.adjust.get());
  location_.addObject(platform);
  // Riders may have joined while there was no platform, when moveRiders does nothing; they are
  // brought into line now.
  element.moveRiders();
}

// Requires an existing platform. Just its height changes, and the riders follow in the same call.
void hexagons_c::placePlatform(HexagonElement& element, float height) {
  LocationObject& p = *element.platform;
  p.setPosition(p.position.x, p.position.y, height, false);
  element.moveRiders();
}

void hexagons_c::frame() {
  if (CurrentLocation() != &location_ || !GameModuleStarted()) return;
  const float dt = g_renderDevice.frameDt;
  for (const auto& group : groups_) {
    for (const auto& element : group->elements) {
      HexagonElement& e = *element;
      if (!e.platform) createPlatform(*group, e);
      if (!e.platform) continue;
      // A move and a shake share the time field, so they exclude each other: moveTo ends a shake,
      // and shake is refused during a move.
      if (e.speed != 0.0f) {
        // Tests the time from before this frame's step, so a move is drawn from its very start and
        // lands exactly on the target in the frame after time has passed 1.
        const float t = e.time;
        e.time += e.speed * dt;
        // A move of no duration (infinite speed) ends at once.
        if (t > 1.0f || std::isinf(e.speed)) {
          e.speed = 0.0f;
          placePlatform(e, e.targetHeight);
        } else {
          // Cosine easing, slow at both ends: t = 0.25 gives a weight of about 0.15, and t = 0.5
          // gives 0.5.
          const float w = 0.5f - 0.5f * std::cos(t * kPi);
          placePlatform(e, (1.0f - w) * e.startHeight + w * e.targetHeight);
        }
      } else if (e.shaking) {
        e.time += dt;
        if (e.time < kShakeSeconds) {
          // Swings 0.1 to either side of the height stored by shake, at 50 radians a second, or
          // about eight swings.
          placePlatform(e, e.targetHeight + 0.1f * std::sin(e.shakePhase + e.time * 50.0f));
        } else {
          e.shaking = false;
          placePlatform(e, e.targetHeight);
        }
      }
    }
  }
}

void hexagons_c::setHeight(std::uint32_t platformId, float height) {
  if (HexagonElement* e = findPlatform(platformId)) placePlatform(*e, height);
}

void hexagons_c::moveTo(std::uint32_t platformId, float height, std::uint32_t durationMs) {
  HexagonElement* e = findPlatform(platformId);
  if (!e) return;
  // Placing first makes the start height read below equal to the target, and the division by zero
  // further down yields the infinite speed that frame tests for.
  if (durationMs == 0) placePlatform(*e, height);
  e->targetHeight = height;
  e->startHeight = e->platform->position.z;
  e->time = 0.0f;
  e->shaking = false;
  // The share of the way covered per second: 2000 ms gives 0.5.
  e->speed = 1000.0f / float(durationMs);
  bool changed = false;
  // The |= does not short-circuit, so every nonzero link is updated, and the dirty cells are
  // flushed once afterwards.
  for (std::uint32_t link : e->sideLinks)
    if (link != 0) changed |= location_.updateCellLinks(std::uint16_t(link), true);
  if (changed) location_.flushDirtyCells(7);
}

void hexagons_c::shake(std::uint32_t platformId) {
  HexagonElement* e = findPlatform(platformId);
  if (!e || e->speed != 0.0f) return;
  e->time = 0.0f;
  e->targetHeight = e->platform->position.z;
  // Different phases keep platforms that are shaken together from swinging in step.
  e->shakePhase = ShakePhase();
  e->shaking = true;
}

void hexagons_c::onMessage(std::uint16_t id, const std::uint8_t* payload, std::size_t size) {
  switch (id) {
    case 1007:  // SA_HEXAGONS: whole (id, height) pairs
      // Bytes after the last whole pair are dropped: a payload of 20 bytes sets two heights and
      // ignores 4 bytes.
      for (std::size_t at = 0; at + 8 <= size; at += 8)
        setHeight(Read<std::uint32_t>(payload + at), Read<float>(payload + at + 4));
      break;
    case 1008:  // SA_HEXAGON_MOVE
      if (size >= 12)
        moveTo(Read<std::uint32_t>(payload), Read<float>(payload + 4), Read<std::uint32_t>(payload + 8));
      break;
    case 1011:  // SA_HEXAGON_SHAKING
      if (size >= 4) shake(Read<std::uint32_t>(payload));
      break;
    default:
      break;
  }
}
