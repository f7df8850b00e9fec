// The player's cursor actions: what lies under the mouse and what the character does with
// it, walking orders and their report to the server, picking up items and the area
// marker.
#include <algorithm>
#include <cmath>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "core/math/float_math.h"
#include "entities/dynamic/entity_actions.h"
#include "entities/dynamic/entity_update.h"
#include "entities/helpers/helpers.h"
#include "entities/location/interactive.h"
#include "entities/objects/model_instance_item.h"
#include "entities/player/model_instance_player.h"
#include "interface/core/ui.h"
#include "logic/records/abilities.h"
#include "logic/records/items.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "net/session/frame_time.h"
#include "render/device/render_device.h"
#include "world/location/location.h"
#include "world/navigation/path_finder.h"

namespace {

using Dyn = model_instance_dynamic_c;

constexpr float kTwoPi = 6.2831855f;
// Turns radians into a 16-bit turn, so half a turn (3.14159) becomes 32768. A yaw that rounds up
// to 65536 wraps to 0 in the 16-bit cast, which is the same direction.
constexpr float kFacingScale = 10430.378f;    // 65536 / 2 pi
constexpr float kDirectionScale = 40.743664f;  // 256 / 2 pi
// Chosen with kMaxReportedDistance so that the longest reported distance, 5.0 * 51, is 255 and
// just fills one byte. Raising either constant alone would overflow the byte.
constexpr float kDistanceScale = 51.0f;
constexpr float kMaxReportedDistance = 5.0f;
constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kMaxHeightStep = 2.0f;
// This is a squared distance, so the destination has to shift by about 0.32 units before it counts
// as changed.
constexpr float kMoveDirtySq = 0.1f;
// Walks stop slightly inside the reach they aim for. Without this margin, rounding could leave the
// player on the edge, where the strict distance test in takeIfInReach fails.
constexpr float kReachShrink = 0.99f;
constexpr int kPathSearchSize = 300;
constexpr int kPlayerPathRadius = 1;
// CQ_MOVE_XY flags.
constexpr std::uint32_t kMoveDirtyOrTracking = 0x1, kMoveTracking = 0x2, kMoveToCursor = 0x4, kMoveLayer = 0x8,
                        kMoveSteered = 0x10, kMoveStopping = 0x20, kMoveDirection = 0x400;
// Item kinds of the pick-up rules.
constexpr std::int32_t kItemStateSpecialReach = 5;
constexpr std::int32_t kCollectAnimationReach = 9;
// The marker models of an area ability without its own.
constexpr std::uint32_t kSelfAreaMarker = 138520, kPointAreaMarker = 133794;
// The way-point marker is advanced this many steps of 0.1 s before it shows.
constexpr int kWayPointSteps = 5;
constexpr float kWayPointStep = 0.1f;
// The riding toggle's ability.
constexpr std::uint32_t kMountAbility = 154;
constexpr std::uint32_t kNpcKind = 0x024;

// Brings a negative yaw up by full turns, so -1.5708 becomes about 4.7124. Yaws above a full turn
// are left as they are, because the callers' narrowing casts wrap them.
float NonNegativeYaw(float yaw) {
  while (yaw < 0) yaw += kTwoPi;
  return yaw;
}

// The path buffer the player's path requests share.
Array<PathPoint>& PathBuffer() {
  // Each moveTo call clears and refills this one buffer, even when it only probes, so read a
  // result before the next call. Points are stored goal first: path[0] is the destination and the
  // last element is the first point to walk to.
  static Array<PathPoint> buffer;
  return buffer;
}

// What the cursor's ray accepts and what it met on the way.
struct PickFilter {
  bool ignoreEntities = false;
  model_instance_cl_c* interactive = nullptr;  // the first usable interactive object met
};

// Decides whether the cursor ray may stop at a candidate. Objects that are neither entities nor
// interactive, such as the ground, are accepted, while entities must be attackable, not previews,
// and not switched off by the filter.
bool AcceptPick(void* context, WorldObject* candidate) {
  auto& filter = *static_cast<PickFilter*>(context);
  auto* model = dynamic_cast<model_instance_c*>(candidate);
  if (!model) return true;
  if (!model->model_flag()) return false;
  if (auto* located = dynamic_cast<model_instance_cl_c*>(model)) {
    if (interact_record_s* record = InteractiveRecordOf(*located)) {
      // The range check has to come first, because the state indexes the four-element states array
      // on the next line.
      if (record->state < 0 || record->state >= 4) return false;
      const std::uint32_t options = record->states[record->state].options;
      // A disabled state still accepts the ray when bit 0x8 is set. That is the same bit
      // cursorDecision reads as "use on arrival".
      if ((options & interact_record_s::kOptionDisabled) && !(options & 0x8)) return false;
      if (!filter.interactive) filter.interactive = located;
      return true;
    }
  }
  if (Dyn* entity = EntityOfPick(candidate))
    return entity->isAttackable() && !(entity->stateFlags_ & Dyn::kStatePreview) && !filter.ignoreEntities;
  return true;
}

// The nearest accepted hit along the ray: its object (null for none) and point.
WorldObject* CastRay(location_c& location, const Vect3f& origin, const Vect3f& ray, PickFilter& filter, Vect3f& at) {
  // The ray is not a unit vector: it spans the whole way from origin to end, so t = 1 is its far
  // end and origin + ray * t is the hit. On a miss the caller's point stays untouched.
  float t = 1;
  const RayFilter rayFilter{&filter, &AcceptPick};
  WorldObject* hit = location.heightLevels.count() > 0 ? location.rayCastLevelled(origin, ray, rayFilter, t)
                                                      : location.rayCast(origin, ray, rayFilter, t);
  if (hit) at = origin + ray * t;
  return hit;
}

}  // namespace

// ---- walking ------------------------------------------------------------------------------

bool model_instance_player_c::straightLineClear(float x0, float y0, std::int32_t layer, float x1, float y1) {
  // With no location there is nothing to collide with, so the line counts as clear. A testLine
  // result of 0 is the only one taken as unobstructed here.
  location_c* here = location();
  if (!here) return true;
  return PathFinder::testLine(PathPoint{x0, y0, layer}, here->passField, PathPoint{x1, y1, layer},
                              kPlayerPathRadius) == 0;
}

// Finds a way to the point and, when apply is set, replaces the waypoints with it. Without apply
// it only answers whether the point can be reached, leaving movement alone but overwriting the
// shared path buffer. A stopDistanceSq above 0 ends the walk on a circle around the target instead
// of on the target itself.
bool model_instance_player_c::moveTo(float x, float y, std::int32_t layer, float z, bool apply,
                                     float stopDistanceSq) {
  const Vect3f point{x, y, z};
  // Any of the low four control bits blocks walking. Choosing an area is exempt, since
  // groundAction then calls with apply off merely to test the point under the cursor. A jump
  // blocks both cases.
  if (((controlFlags & 0xF) && !(targetingFlags & kTargetChoosingArea)) || (motionFlags & kMotionJumping))
    return false;
  location_c* here = location();
  if (!here) return false;
  ThePathFinder().setSearchSize(kPathSearchSize);
  Array<PathPoint>& path = PathBuffer();
  path.clear();
  const PathPoint goal{point.x, point.y, layer};
  bool found = true;
  if (PathFinder::testLine(PathPoint{position.x, position.y, layer_}, here->passField, goal, kPlayerPathRadius) == 0)
    path.push(goal);
  else
    found = FindPath(here->passField, position.x, position.y, layer_, goal, kPlayerPathRadius, path);
  if (path.empty()) return found;
  // The path's far end must lie at the height asked for (not on a roof above it).
  const PathPoint& end = path[0];
  // Compares the ground at the path's end with the requested z. With z = 0 and ground at 2.5 the
  // difference exceeds 2 and the order is refused before any waypoint changes.
  if (std::fabs(here->groundHeightAt(end.x, end.y, end.layer) - point.z) > kMaxHeightStep) return false;
  if (!apply || !(stateFlags_ & kStateMobile)) return found;
  // While the press is held, an incomplete path is not followed. For a single order, a non-empty
  // path is still walked even though the method returns false.
  if ((actionFlags & kActionGroundHeld) && !found) return false;

  const Vect2f target{point.x, point.y};
  // Marks the destination as changed for the next sendMove. The old last waypoint is compared with
  // the new target: a shift of (0.2, 0.2) gives 0.08 and is ignored, while (0.3, 0.2) gives 0.13
  // and is reported. This must run before the waypoints are cleared.
  if (waypoints.empty()) {
    moveDirty = 1;
  } else {
    const float dx = waypoints.back().x - point.x, dy = waypoints.back().y - point.y;
    if (dx * dx + dy * dy > kMoveDirtySq) moveDirty = 1;
  }
  waypoints.clear();
  const auto append = [this](float x, float y) {
    Waypoint w;
    w.x = x;
    w.y = y;
    waypoints.push_back(w);
  };
  const int count = path.count();
  if (stopDistanceSq == 0) {
    for (int i = count - 1; i >= 0; --i) append(path[i].x, path[i].y);
  } else {
    const float sx = position.x - target.x, sy = position.y - target.y;
    // The player may already be within the stop distance with a clear line to the target. Then no
    // waypoint is added and the empty list makes the player stand. Being close is not enough by
    // itself, because a wall may lie between.
    const bool inside = sx * sx + sy * sy <= stopDistanceSq && straightLineClear(position.x, position.y, layer_, target.x, target.y);
    Vect2f previous{position.x, position.y};
    for (int i = count - 1; i >= 0 && !inside; --i) {
      Vect2f p{path[i].x, path[i].y};
      const float ex = p.x - target.x, ey = p.y - target.y;
      // The walk ends at the first path point that is both inside the circle and in clear line
      // with the target. Points inside the circle but behind an obstacle are kept as ordinary
      // waypoints.
      if (ex * ex + ey * ey <= stopDistanceSq && straightLineClear(p.x, p.y, layer_, target.x, target.y)) {
        // The point where the leg enters the stop circle.
        const Vect2f d{p.x - previous.x, p.y - previous.y};
        // Solves |o + t * d|² = stopDistanceSq for t along the leg, with o the leg's start
        // relative to the target. From (10, 0) to a target at (0, 0) with a stop distance of 2: a
        // = 100, b = -200, disc = 1600, s = 40, t = 160 / 200 = 0.8, so the walk ends at (2, 0).
        const Vect2f o{previous.x - target.x, previous.y - target.y};
        const float a = d.x * d.x + d.y * d.y;
        const float b = 2 * (o.x * d.x + o.y * d.y);
        const float disc = b * b - 4 * a * (o.x * o.x + o.y * o.y - stopDistanceSq);
        if (disc >= 0) {
          const float s = std::sqrt(disc);
          // When both roots lie ahead, the smaller one is where the leg enters the circle. If the
          // leg starts inside, the larger root is its exit; a value of 1 or more is then rejected
          // below and the path point itself is kept. kEpsilon keeps the division finite for a leg
          // of zero length.
          const float t = s > -b ? (s - b) / (2 * a + kEpsilon) : (-s - b) / (2 * a + kEpsilon);
          if (-kEpsilon < t && t < 1) p = {previous.x + t * d.x, previous.y + t * d.y};
        }
        append(p.x, p.y);
        break;
      }
      append(p.x, p.y);
      previous = p;
    }
  }
  // The old velocity is saved before nextWaypoint runs, so the change this order causes can be
  // measured below.
  const Vect2f before = velocity;
  moveTimeLeft = 0;
  if (waypoints.empty()) velocity = {0, 0};  // already there: standing
  nextWaypoint();
  const float vx = velocity.x - before.x, vy = velocity.y - before.y;
  // A sharp change of velocity marks the move as urgent; a full reversal, for example, changes it
  // by twice the speed. The flag stays set until sendMove clears it.
  if (std::sqrt(vx * vx + vy * vy) > moveSpeed * prm().urgentVelocityDelta) actionFlags |= kActionUrgent;
  return found;
}

// A dry run of moveTo: the player does not start walking, but the shared path buffer is
// overwritten. Entities that are not dynamic models count as unreachable.
bool model_instance_player_c::canReach(SessionEntity& entity) {
  auto* dyn = dynamic_cast<Dyn*>(&entity);
  if (!dyn) return false;
  return moveTo(dyn->position.x, dyn->position.y, dyn->layer_, dyn->position.z, false, 0);
}

// Reports position, facing and, while walking, a short predicted step to the server. Callers use
// it before sending an attack or a pick-up, so the position is queued ahead of the action that
// depends on it. A player who stands now and stood at the last report sends nothing, unless
// kMoveToCursor is passed.
void model_instance_player_c::sendMove(std::uint32_t flags) {
  Client* client = currentClient();
  if (!client) return;
  // The layer is reset before the flags are built, so kMoveLayer is not set for such a move.
  if (flags & kMoveToCursor) layer_ = 0;
  // During a turn the yaw it will end at is reported, not the one currently shown.
  const float facing = turnDelta != 0 ? turnStartYaw + turnDelta : model_instance_dynamic_c::yaw();
  const bool moving = isMovingNow();
  const bool tracking = ((controlFlags & kControlSteered) || (actionFlags & kActionGroundHeld)) && moving;
  bool direction = false;
  std::uint8_t directionByte = 0, distanceByte = 0;
  if (moving) {
    float dt = prm().dtPrediction;
    // When the current leg ends within the prediction time, the step is cut to the time left and
    // marked as stopping. Steered or held movement is exempt, as it is expected to go on.
    if (!tracking && moveTimeLeft < dt) {
      dt = moveTimeLeft;
      flags |= kMoveStopping;
    }
    const Vect2f offset{velocity.x * dt, velocity.y * dt};
    location_c* here = location();
    // A predicted step that testLine answers with -1 is left out of the message. The position and
    // flags are still sent.
    const bool walkable =
        !here || PathFinder::testLine(PathPoint{position.x, position.y, layer_}, here->passField,
                                      PathPoint{position.x + offset.x, position.y + offset.y, layer_},
                                      passThreshold) != -1;
    if (walkable) {
      const float length = std::sqrt(offset.x * offset.x + offset.y * offset.y);
      // Yaw 0 points along -y and a quarter turn along +x, so velocity (1, 0) gives 1.5708 * 40.74
      // = 64. A result of 256 wraps to 0, the same direction.
      directionByte = static_cast<std::uint8_t>(
          FloatRound(NonNegativeYaw(std::atan2(velocity.x, -velocity.y)) * kDirectionScale));
      // A step of 2 units is sent as 102 and one of 7 units is capped at 5 and sent as 255. A step
      // that rounds to 0 carries no direction at all.
      distanceByte = static_cast<std::uint8_t>(FloatRound(std::min(length, kMaxReportedDistance) * kDistanceScale));
      direction = distanceByte != 0;
    }
  } else if (!(flags & kMoveToCursor)) {
    flags |= kMoveStopping;
    // A standing player that stood at the last report says nothing new.
    if (!(actionFlags & kActionWasMoving)) return;
  }
  if (moveDirty || tracking) flags |= kMoveDirtyOrTracking;
  if (tracking) flags |= kMoveTracking;
  if (layer_ != 0) flags |= kMoveLayer;
  if (controlFlags & kControlSteered) flags |= kMoveSteered;
  if (direction) flags |= kMoveDirection;

  PacketWriter message(CQ_MOVE_XY);
  message.putF32(position.x).putF32(position.y);
  message.putU16(static_cast<std::uint16_t>(flags));
  message.putU16(static_cast<std::uint16_t>(FloatRound(NonNegativeYaw(facing) * kFacingScale)));
  // These two bytes are present only together with kMoveDirection, so the flag must be settled
  // before the flags are written above.
  if (direction) message.putU8(directionByte).putU8(distanceByte);
  client->link.queuePacket(message);

  moveDirty = 0;
  // Records what the next call compares against. kActionOnSchedule is worked out from the old
  // nextMoveTime, so this has to precede the assignment below.
  actionFlags = static_cast<std::uint8_t>((actionFlags & ~(kActionWasMoving | kActionUrgent | kActionOnSchedule)) |
                                          (moving ? kActionWasMoving : 0) |
                                          (nextMoveTime == -1 || hasPassed(nextMoveTime) ? kActionOnSchedule : 0));
  nextMoveTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(Client::now()) +
                                           static_cast<std::uint32_t>(prm().dtMoveXY));
}

// ---- items --------------------------------------------------------------------------------

namespace {
// The reach of the pick-up rules beyond both radii.
float TakeExtra(const model_instance_item_c& item) {
  // Items that take no time to collect get the loot distance, and those with the special collect
  // animation get prm().collectDistance. Anything else must be within the two radii alone.
  if (item.kind == kItemStateSpecialReach || !item.item) return 0;
  if (item.item->collectTime == 0) return gameConstants().lootPickDistance;
  if (item.item->collectAnimation == kCollectAnimationReach) return prm().collectDistance;
  return 0;
}
}  // namespace

// With apply, walks to the item and remembers it, leaving the pick-up to updateAction once the
// player stands. Without apply, only checks that the item can be reached and then tries to take it
// from where the player is.
void model_instance_player_c::takeItem(SessionEntity& entity, bool apply) {
  auto* item = dynamic_cast<model_instance_item_c*>(&entity);
  if (!item || !item->canTake(true) || isAfterNow(stateHold)) return;
  // This must come before takeTarget is set, because checkAbilityUse clears it.
  if (apply) checkAbilityUse(0);
  float extra = 0;
  if (item->kind != kItemStateSpecialReach && item->item && item->item->collectTime != 0 &&
      item->item->collectAnimation == kCollectAnimationReach)
    extra = prm().collectDistance;
  // The loot distance of instantly collected items is not added here, only in takeIfInReach. The
  // walk therefore aims closer than the pick-up itself demands.
  const float reach = (item->radius + radius + extra) * kReachShrink;
  if (!moveTo(item->position.x, item->position.y, item->layer_, item->position.z, apply, reach * reach)) return;
  takeTarget = item;
  if (!apply) takeIfInReach();
}

// While the item is out of reach, takeTarget is kept so that a later update can try again. Once in
// reach it is dropped whether or not the take was sent, so a busy or refused item is not retried.
void model_instance_player_c::takeIfInReach() {
  auto* item = dynamic_cast<model_instance_item_c*>(takeTarget.get());
  if (!item) return;
  const float reach = item->radius + radius + TakeExtra(*item);
  const float dx = item->position.x - position.x, dy = item->position.y - position.y;
  if (dx * dx + dy * dy >= reach * reach) return;
  if (item->canTake(false) && !isAfterNow(item->busyUntil)) {
    // The standing position is queued before the take request, so the server learns where the
    // player is first.
    sendMove(0);
    if (Client* client = currentClient()) {
      PacketWriter take(CQ_TAKE);
      take.putU32(item->serverId());
      client->link.queuePacket(take);
    }
    item->collect();
  }
  takeTarget = nullptr;
}

SessionEntity* model_instance_player_c::nearestPickableItem() {
  location_c* here = location();
  if (!here) return nullptr;
  return dynamic_cast<SessionEntity*>(here->nearestPickableItem());
}

// ---- the area marker ----------------------------------------------------------------------

void model_instance_player_c::showAreaMarker() {
  // Can be called on every cursor update: an existing marker is kept and only placeAreaMarker
  // moves it.
  location_c* here = location();
  if (areaMarker || !here) return;
  std::uint32_t uid = selectedAreaMarkerModel();
  if (uid == 0) uid = (targetingFlags & kTargetAreaOnSelf) ? kSelfAreaMarker : kPointAreaMarker;
  auto* marker = new model_instance_ui(uid);
  marker->play_animation(1, 0);
  areaMarker = marker;
  // The location now holds the marker, while areaMarker refers to it for later moves and removal.
  here->addObject(marker);
}

void model_instance_player_c::hideAreaMarker(bool keepSelfCentred) {
  // Passing false leaves a self-centred marker standing, since losing the ground under the cursor
  // does not matter to it. Passing true removes either kind.
  if (!keepSelfCentred && (targetingFlags & kTargetAreaOnSelf)) return;
  model_instance_c* marker = areaMarker.get();
  areaMarker = nullptr;
  if (!marker) return;
  // A marker that is in a location is taken out through it; one that belongs to none is deleted
  // here.
  if (location_c* there = locationOf(*marker))
    there->removeObject(dynamic_cast<LocationObject*>(marker));
  else
    delete marker;
}

// ---- the cursor action --------------------------------------------------------------------

namespace {
// The hovered entity's tint and label back to neutral, unless its selection flash runs.
void ClearHover(Dyn& entity) {
  // The neutral tint depends on the mode: black when the colour is added, white when it
  // multiplies.
  if (entity.flashEnd != -1) return;
  if (prm().selectionColorAdd) {
    const float none[3] = {0, 0, 0};
    entity.set_shading_add(none);
  } else {
    const float white[3] = {1, 1, 1};
    entity.set_shading_vector(white, false);
  }
  if (entity.label) entity.label->fontSize = 100;
}

void TintHovered(Dyn& entity) {
  if (entity.flashEnd != -1) return;
  const Color4f& c = prm().selectionColor;
  const float colour[3] = {c.r, c.g, c.b};
  if (prm().selectionColorAdd)
    entity.set_shading_add(colour);
  else
    entity.set_shading_vector(colour, false);
  if (entity.label) entity.label->fontSize = prm().selectedFontSize;
}

interact_record_s* RecordOf(WorldObject* object) {
  auto* located = dynamic_cast<model_instance_cl_c*>(object);
  return located ? InteractiveRecordOf(*located) : nullptr;
}

void RefreshLabelOf(model_instance_c* object) {
  auto* located = dynamic_cast<model_instance_cl_c*>(object);
  if (interact_record_s* record = located ? InteractiveRecordOf(*located) : nullptr) refreshInteractiveLabel(*record);
}

// Bounds the repeated casts, which would otherwise not end if a step failed to move the start past
// a hit.
constexpr int kMaxHeldCasts = 64;
}  // namespace

SessionEntity* model_instance_player_c::entityUnderCursor() { return HoveredEntity().get(); }

// Finds what the mouse points at, refreshes the hover and the selected interactive object, then
// hands the result to cursorDecision. The old hover is cleared first and set again there, so a
// tint does not linger on an entity the mouse has left.
void model_instance_player_c::cursorAction(bool pressed, bool moveToCursor, bool rightClick) {
  location_c* here = location();
  if (!here) return;
  const Prm& p = prm();
  UI& face = ui();

  // Picking.
  if (auto* old = dynamic_cast<Dyn*>(HoveredEntity().get())) ClearHover(*old);
  HoveredEntity() = nullptr;
  const bool ctrl = isCtrlDown() != 0;
  PickFilter filter;
  // While an area is chosen, the ground press is held or Ctrl is down, the ray passes through
  // entities so the ground behind them can be hit.
  filter.ignoreEntities = (targetingFlags & kTargetChoosingArea) || (actionFlags & kActionGroundHeld) || ctrl;
  const Vect3f origin = GetCameraPosition();
  const Vect3f far = CursorFarPoint(face.mousePos.x, face.mousePos.y, face.lastScreenSize.x, face.lastScreenSize.y);
  const Vect3f ray = far - origin;
  // Until a ground point has been accepted, the player's own position is the reference for the
  // held search and for aiming.
  if (!(actionFlags & kActionCursorPoint)) cursorPoint = position;
  Vect3f point{0, 0, 0};
  WorldObject* object = nullptr;
  if (!(actionFlags & kActionGroundHeld)) {
    object = CastRay(*here, origin, ray, filter, point);
  } else {
    // Following a held press: the hit nearest to the point followed so far.
    const float length = std::sqrt(ray.x * ray.x + ray.y * ray.y + ray.z * ray.z);
    const Vect3f unit = length > 0 ? ray * (1.0f / length) : Vect3f{0, 0, 0};
    Vect3f start = origin;
    float best = 3.4028235e38f;
    // Casts through the scene surface by surface, starting again just behind each hit, and keeps
    // the hit closest to the last followed point. With hits 9 and 2 units from that point, 81 and
    // 4 are compared and the second wins, even if the first is nearer the camera. This keeps a
    // held walk from jumping onto a roof that comes into view.
    for (int i = 0; i < kMaxHeldCasts; ++i) {
      Vect3f at;
      WorldObject* hit = CastRay(*here, start, far - start, filter, at);
      if (!hit) break;
      const Vect3f d = at - cursorPoint;
      const float distSq = d.x * d.x + d.y * d.y + d.z * d.z;
      if (distSq < best) {
        best = distSq;
        object = hit;
        point = at;
      }
      start = at + unit * p.rayCastOffset;
    }
  }
  if (!object) {
    const float t = ray.z != 0 ? (position.z - origin.z) / ray.z : 0.0f;
    point = origin + ray * t;
  }
  // A model hung on an entity stands for the entity.
  if (Dyn* owner = EntityOfPick(object)) object = owner;
  // When the mouse is not free, the hit is discarded so that it does not trigger world actions. A
  // held ground press and Ctrl are exceptions.
  if (!face.isMouseFree() && !(actionFlags & kActionGroundHeld) && !ctrl) {
    object = nullptr;
    filter.interactive = nullptr;
  }
  model_instance_c* previousObject = SelectedObject().get();
  if (previousObject != filter.interactive) {
    SelectedObject() = filter.interactive;
    RefreshLabelOf(previousObject);
    if (interact_record_s* record = RecordOf(dynamic_cast<WorldObject*>(filter.interactive))) {
      Client* client = currentClient();
      if (client && record->state >= 0 && record->state < 4 && !record->states[record->state].hint.empty())
        client->setCursorHint(record->states[record->state].hint);
      refreshInteractiveLabel(*record);
    }
  }
  // A player who cannot act still gets hover and cursor feedback, but presses are dropped and held
  // orders end.
  if (!(stateFlags_ & kStateMobile)) {
    actionFlags &= static_cast<std::uint8_t>(~(kActionLeftHeld | kActionGroundHeld));
    pressed = false;
  }

  cursorDecision(object, point, pressed, moveToCursor, rightClick);
}

// Chooses the cursor shape and carries out the click, testing in order: interactive object,
// nothing hit, entity, ground. Most clicks only store a target or a selection; updateAction later
// does the walking, talking, taking or striking.
void model_instance_player_c::cursorDecision(WorldObject* object, const Vect3f& point, bool pressed,
                                             bool moveToCursor, bool rightClick) {
  const Prm& p = prm();
  UI& face = ui();
  const bool choosing = (targetingFlags & kTargetChoosingArea) != 0;
  const bool selfCentred = (targetingFlags & kTargetAreaOnSelf) != 0;
  const char* cursor = nullptr;
  auto* entity = dynamic_cast<Dyn*>(object);
  interact_record_s* record = RecordOf(object);
  if (record && record->state >= 0 && record->state < 4) {
    cursor = "take";
    if (pressed) {
      // With bit 0x8 the player walks right up to the object without using it first. Otherwise the
      // use must succeed now, and the walk stops at 0.99 of the record's radius.
      const bool onArrival = (record->states[record->state].options & 0x8) != 0;
      if (onArrival || ::useInteractiveObject(*this, *record)) {
        // Has to run before interactTarget is set, because it clears that field.
        checkAbilityUse(0);
        interactTarget = record->owner;
        const Mat4f& at = record->owner->placementMatrix();
        const float stop = onArrival ? 0.0f : (record->radius * kReachShrink) * (record->radius * kReachShrink);
        moveTo(at.m[3][0], at.m[3][1], 0, at.m[3][2], true, stop);
      }
    }
  } else if (!object) {
    cursor = choosing && !selfCentred ? "pointAoeDisabled" : "nopath";
    hideAreaMarker(false);
  } else if (entity) {
    HoveredEntity() = entity;
    TintHovered(*entity);
    auto* item = dynamic_cast<model_instance_item_c*>(entity);
    if (canActivate(entity)) {
      if (!entity->isInteractive()) {
        cursor = "takeDisabled";
      } else {
        cursor = "take";
        if (pressed) {
          // This flag makes updateAction walk up to the target and start the conversation. A right
          // click only selects it.
          targetingFlags |= kTargetInteract;
          setTarget(entity);
        } else if (rightClick) {
          setTarget(entity);
        }
      }
    } else if (item) {
      cursor = item->canTake(false) ? "take" : "takeDisabled";
      if (pressed) takeItem(*item, true);
    } else {
      cursor = "swords";
      if (pressed || rightClick) {
        const Config* config = Config::globalPtr();
        const bool swap = config && config->swapMouse;
        // With attackBySecondClick off, the primary button selects and the other one attacks; with
        // it on, the roles are exchanged. For example, with both settings off, a left click
        // selects and a right click attacks.
        const bool primary = swap ? rightClick : pressed;
        const bool selectOnly = primary ? !p.attackBySecondClick : p.attackBySecondClick;
        bool attack = !selectOnly;
        if (targetEntity() != entity) {
          // Drops a waiting action so that it is not used on the newly selected target.
          if (primary && selectOnly) selectedAction = 0;
          setTarget(entity);
          flashSelection(*entity);
        } else if (selectOnly && !(actionFlags & kActionLeftHeld)) {
          setTarget(entity);
        }
        if (attack) {
          setTarget(entity);
          // The target must be set before this check, which looks at it. During a cast phase
          // setTarget only stores the entity in nextTarget, and checkAbilityUse then aims at that
          // one.
          checkAbilityUse(kDefaultAttack);
        }
      }
    }
  } else {
    cursor = groundAction(point, pressed, cursor);
  }

  // The end step (a point chosen above is not chosen again).
  if ((targetingFlags & (kTargetChoosingArea | kTargetAreaOnSelf)) == (kTargetChoosingArea | kTargetAreaOnSelf)) {
    // A self-centred area stays at the player and only turns toward the cursor point. It is
    // handled here because it can be confirmed whatever the mouse is over.
    showAreaMarker();
    placeAreaMarker(position, layer_, cursorPoint);
    if (pressed) {
      chooseAreaPoint(cursorPoint, layer_);
      hideAreaMarker(true);
    }
  }
  if (cursor && face.isMouseFree()) face.setCursor(cursor);
  // A right click on nothing drops the current target, and a right click while choosing an area
  // cancels the choice.
  if (rightClick && ((!object && targetEntity()) || choosing)) {
    setTarget(static_cast<Dyn*>(nullptr));
    checkAbilityUse(0);
  }
  if (moveToCursor && object) setPositionOnLayer(point.x, point.y);
}

// Handles the mouse over ground: walks there, or previews and chooses the point of an area
// ability. It returns the cursor name, or the one passed in when the point is too close or the
// player is mounted.
const char* model_instance_player_c::groundAction(const Vect3f& point, bool pressed, const char* cursor) {
  location_c* here = location();
  const Prm& p = prm();
  const bool choosing = (targetingFlags & kTargetChoosingArea) != 0;
  const bool selfCentred = (targetingFlags & kTargetAreaOnSelf) != 0;
  // A channel or any current action except the default attack holds the player in place. A press
  // then only cancels the repeated attack and the waiting selection.
  if ((motionFlags & kMotionChannelling) || (currentAction != 0 && currentAction != kDefaultAttack)) {
    if (pressed) {
      actionFlags &= static_cast<std::uint8_t>(~kActionRepeatAttack);
      selectedAction = 0;
    }
    return "nopath";
  }
  const float dx = point.x - position.x, dy = point.y - position.y;
  const float least = isMovingNow() ? p.movingDistanceMin1 : p.movingDistanceMin0;
  if (std::sqrt(dx * dx + dy * dy) <= least) return cursor;
  if (mount) {
    // If the player does not have this ability, abilityEntry gives 0 and the check simply clears
    // the current action.
    if (pressed && !(actionFlags & kActionLeftHeld)) checkAbilityUse(abilityEntry(kMountAbility));
    return cursor;
  }
  const LayeredPoint layered = pointLayerFlag(LocationCells(*here), LayeredPoint{point, false}, false);
  const std::int32_t layer = layered.upperLayer ? 1 : 0;
  // When any of these conditions fails, moveTo only tests the point. A press made while an item or
  // object is pending therefore does not walk yet; the pending targets are cleared below and
  // kActionGroundHeld lets a following update start the walk.
  const bool apply = (pressed || (actionFlags & kActionGroundHeld)) && currentAction == 0 && !takeTarget &&
                     !interactTarget && !(targetingFlags & (kTargetChoosingArea | kTargetAreaChosen));
  if (!moveTo(point.x, point.y, layer, point.z, apply, 0)) {
    hideAreaMarker(false);
    return choosing ? "pointAoeDisabled" : "nopath";
  }
  cursor = choosing && !selfCentred ? "pointAoe" : "ui";
  actionFlags |= kActionCursorPoint;
  cursorPoint = point;
  if (pressed && !choosing) {
    const Array<PathPoint>& path = PathBuffer();
    // The last buffer element is the first point walked to, so the marker gets the layer the path
    // begins on.
    showWayPoint(point, path.count() > 0 ? path[path.count() - 1].layer : layer);
    if (selectedAction != 0) checkAbilityUse(0);
  }
  if (pressed && choosing) {
    chooseAreaPoint(point, layer);
    hideAreaMarker(true);
  } else if (choosing && !selfCentred) {
    showAreaMarker();
    placeAreaMarker(point, layer, point);
  }
  if ((stateFlags_ & kStateMobile) && pressed) actionFlags |= kActionGroundHeld;
  // The press that chose an area point is excluded, since chooseAreaPoint has just set
  // kTargetAreaChosen and checkAbilityUse would clear it again.
  if (pressed && !(targetingFlags & (kTargetChoosingArea | kTargetAreaChosen))) {
    takeTarget = nullptr;
    interactTarget = nullptr;
    if (model_instance_dynamic_c* target = targetEntity(); target && target->kindMask == kNpcKind)
      setTarget(static_cast<Dyn*>(nullptr));
    if (currentAction != 0 || selectedAction != 0) checkAbilityUse(0);
  }
  return cursor;
}

// Ends the choosing and stores the point for updateAction, which uses the ability there or walks
// into range first.
void model_instance_player_c::chooseAreaPoint(const Vect3f& point, std::int32_t layer) {
  targetingFlags = static_cast<std::uint8_t>((targetingFlags & ~kTargetChoosingArea) | kTargetAreaChosen);
  Vect3f chosen = point;
  if (targetingFlags & kTargetAreaOnSelf) {
    const float dx = point.x - position.x, dy = point.y - position.y;
    const float d = std::sqrt(dx * dx + dy * dy);
    chosen = position;
    // A self-centred area keeps only the direction, one unit from the player. At (0, 0) with the
    // cursor at (3, 4), d = 5 and the point is (0.6, 0.8). When d is 0 the player's own position
    // is used, avoiding a division by zero.
    if (d > 0) {
      chosen.x += dx / d;
      chosen.y += dy / d;
    }
  }
  areaPoint.point = chosen;
  areaPoint.layer = static_cast<std::uint32_t>(layer);
}

void model_instance_player_c::placeAreaMarker(const Vect3f& at, std::int32_t layer, const Vect3f& toward) {
  auto* marker = dynamic_cast<Dyn*>(areaMarker.get());
  if (!marker) return;
  marker->setPosition(at.x, at.y, layer);
  // The angle is measured from the player, not from the marker, so a marker at a distant point
  // faces away from the player. It uses the same yaw convention as sendMove.
  marker->turnTo(std::atan2(toward.x - position.x, -(toward.y - position.y)));
}

void model_instance_player_c::showWayPoint(const Vect3f& point, std::int32_t layer) {
  location_c* here = location();
  const std::uint32_t uid = prm().wayPointModel;
  if (!here || uid == 0) return;
  auto* marker = new model_instance_ui(uid);
  marker->stateFlags_ |= kStatePreview | kStateOneShot;
  marker->setPosition(point.x, point.y, layer);
  marker->play_animation(1, 0);
  for (int i = 0; i < kWayPointSteps; ++i) marker->tick(kWayPointStep);
  here->addObject(marker);
}

StorageId model_instance_player_c::abilityEntry(std::uint32_t abilityId) const {
  // The top byte of a storage id is its kind. A result of 0 means the player has no such ability,
  // and checkAbilityUse treats 0 as a request to clear the action.
  for (const auto& [id, item] : items)
    if ((id >> 24) == IS_ABILITY && static_cast<std::uint32_t>(item.typeId) == abilityId) return id;
  return 0;
}

std::uint32_t model_instance_player_c::selectedAreaMarkerModel() const {
  // An item's use without an ability of its own names no record.
  const logic_ability* ability = abilityIdOf(selectedAction) != 0 ? abilityOf(selectedAction) : nullptr;
  // A result of 0 makes showAreaMarker fall back to one of its two default models.
  return ability ? ability->aoeCursorModel : 0;
}


bool model_instance_player_c::useInteractiveObject(model_instance_c& object) {
  auto* located = dynamic_cast<model_instance_cl_c*>(&object);
  interact_record_s* record = located ? InteractiveRecordOf(*located) : nullptr;
  // The leading :: selects the free function; without it the name would resolve to this method.
  return record && ::useInteractiveObject(*this, *record);
}
