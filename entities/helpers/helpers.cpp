/*
 * Holds small helpers for keys, markup, entity kinds, yaw, the pass grid, schema lookups, items,
 * hit moments and name labels. clampYaw combines two angle wrappers so that a range may cross the
 * seam at pi. World points become cells by doubling and rounding; pointLayerFlag and markCellRect
 * then work through CellGridAccess, which LocationCells forwards to a real location. Footprint
 * marks are written first and flushed once at the end. Found schema nodes and label colours are
 * handed out by reference or pointer, not copied.
 */
#include "entities/helpers/helpers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <utility>

#include "app/config/prm.h"
#include "app/events/input_services.h"
#include "core/math/float_math.h"
#include "core/math/quat.h"
#include "logic/records/items.h"
#include "logic/schema/schema.h"
#include "models/anim/anim_run.h"
#include "models/anim/animation.h"
#include "models/attach/attachment.h"
#include "models/params/model_enums.h"
#include "net/session/ports.h"
#include "platform/window.h"
#include "world/location/location.h"

namespace {

constexpr float kPi = 3.1415927f;
// 170 degrees: a limit this wide leaves the whole circle free.
constexpr float kOpenYawLimit = 2.9670599f;

// As a signed 16-bit value 0x8001 is negative and has bit 0 set, so a sign test and a non-zero
// test both read it as down.
std::int16_t keyState(int vk) { return input_services().key_down(vk) ? std::int16_t(0x8001) : std::int16_t(0); }

// The angle brought into [0, 2pi).
float positiveAngle(float a) {
  if (!std::isfinite(a)) return a;
  // fmod keeps the sign, so the loops below must still lift a negative remainder. A tiny negative
  // angle can round up to a full turn in the first loop; the second brings it to 0.
  if (std::fabs(a) > 64 * kTwoPi) a = std::fmod(a, kTwoPi);
  while (a < 0) a += kTwoPi;
  while (a >= kTwoPi) a -= kTwoPi;
  return a;
}

std::int16_t cellOf(float v) { return static_cast<std::int16_t>(FloatRound(v * 2.0f)); }

}  // namespace

std::int16_t isCtrlDown() { return keyState(static_cast<int>(plat::VK_CONTROL)); }
std::int16_t isAltDown() { return keyState(static_cast<int>(plat::VK_MENU)); }
std::int16_t isShiftDown() { return keyState(static_cast<int>(plat::VK_SHIFT)); }

std::u16string nbspText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c == u' ')
      out += u"<nbsp>";
    else
      out += c;
  }
  return out;
}

bool canActivate(const SessionEntity* entity) {
  if (!entity) return false;
  // The whole word is compared, not single bits: 0x025 is no NPC although it contains 0x024.
  switch (entity->typeWord()) {
    case kKindMaskNpc:
    case kKindMaskTotoro:
    case kKindMaskPortal:
      return true;
    case kKindMaskMob:
      return entity->isInteractive();
    default:
      return false;
  }
}

// Takes the heading of the turned y axis. For a pure turn by a about z the two atan2 arguments
// come to sin a and cos a.
float entityYaw(const Quat& q) {
  // (q0, q1, q2, q3) = (x, y, z, w).
  return std::atan2(2.0f * (q.w * q.z - q.y * q.x), 1.0f - 2.0f * (q.x * q.x + q.z * q.z));
}

float wrapYaw(float a) {
  // Infinity would keep the loops below running for ever, since taking a turn off it changes
  // nothing.
  if (!std::isfinite(a)) return a;
  // Far out the whole turns are taken at once; a loop of single turns would not end.
  if (std::fabs(a) > 64 * kTwoPi) a = std::fmod(a, kTwoPi);
  while (a > kPi) a -= kTwoPi;
  while (a <= -kPi) a += kTwoPi;
  return a;
}

float clampYaw(const YawLimits& limits, float angle) {
  if (limits.limit >= kOpenYawLimit) return wrapYaw(angle);
  const float centre = positiveAngle(limits.centre);
  // The offset is taken the short way round, so a range across pi works: centre 3 and angle -3
  // give 3.283 - 3 = 0.283. An angle outside goes to the nearer edge.
  const float relative = wrapYaw(positiveAngle(angle) - centre);
  if (relative > limits.limit) return wrapYaw(centre + limits.limit);
  if (relative < -limits.limit) return wrapYaw(centre - limits.limit);
  return wrapYaw(angle);
}

CellCoords cellCoords(Vect2f point) { return {cellOf(point.x), cellOf(point.y)}; }

std::uint8_t LocationCells::cellByte(int cx, int cy, int layer) const { return location_.cellByte(cx, cy, layer); }

void LocationCells::setCellFlags(bool on, int kind, int cx, int cy, int layer, int markRadius) {
  location_.setCellFlags(on, kind, cx, cy, layer, markRadius);
}

void LocationCells::flushDirtyCells(int radius) { location_.flushDirtyCells(radius); }

LayeredPoint pointLayerFlag(const CellGridAccess& grid, const LayeredPoint& at, bool known) {
  if (known) return at;
  LayeredPoint out = at;
  const CellCoords cell = cellCoords(Vect2f{at.point.x, at.point.y});
  out.upperLayer = (grid.cellByte(cell.x, cell.y, 0) & 0x80) != 0;
  return out;
}

void markCellRect(CellGridAccess& grid, int mode, float direction, Vect2f centre, float width, float height, bool on,
                  int layer) {
  static constexpr int kKindOfMode[4] = {-1, 1, 2, 0};
  if (mode < 1 || mode > 3) return;
  const int kind = kKindOfMode[mode];
  // A NaN would pass through the clamp below and reach a float-to-int conversion that has no
  // defined result.
  if (!std::isfinite(direction) || !std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(width) ||
      !std::isfinite(height))
    return;
  // In cell units: the centre, the rectangle's axes and its half extents.
  const float cx = centre.x * 2.0f;
  const float cy = centre.y * 2.0f;
  const float ux = std::cos(direction);
  const float uy = std::sin(direction);
  const float halfW = std::fabs(width);   // width / 2 units = width cells
  const float halfH = std::fabs(height);
  // Half the size of the upright box round the turned rectangle: half extents 2 and 1 at 45
  // degrees reach 0.707 * 3 = 2.12 cells both ways.
  const float reachX = std::fabs(ux) * halfW + std::fabs(uy) * halfH;
  const float reachY = std::fabs(uy) * halfW + std::fabs(ux) * halfH;
  const auto clampCell = [](float v) { return static_cast<int>(std::clamp(v, -32768.0f, 32767.0f)); };
  const int x0 = clampCell(std::ceil(cx - reachX));
  const int x1 = clampCell(std::floor(cx + reachX));
  const int y0 = clampCell(std::ceil(cy - reachY));
  const int y1 = clampCell(std::floor(cy + reachY));

  bool marked = false;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const float dx = static_cast<float>(x) - cx;
      const float dy = static_cast<float>(y) - cy;
      const float along = dx * ux + dy * uy;
      const float across = -dx * uy + dy * ux;
      // The upright box can be larger than the turned rectangle, so each cell is tested along the
      // rectangle's own axes; a centre on the edge counts as inside.
      if (std::fabs(along) > halfW || std::fabs(across) > halfH) continue;
      grid.setCellFlags(on, kind, x, y, layer, kFootprintMarkRadius);
      marked = true;
    }
  }
  if (!marked) {
    // Too thin for any cell centre: the cells under the longer centre line, each once.
    const bool alongWidth = halfW >= halfH;
    const float half = alongWidth ? halfW : halfH;
    const float ax = alongWidth ? ux : -uy;
    const float ay = alongWidth ? uy : ux;
    // Half-cell steps, so no cell under the line is stepped over.
    const int steps = static_cast<int>(std::min(std::ceil(half * 4.0f), 65536.0f));
    std::set<std::pair<int, int>> done;
    for (int i = 0; i <= steps; ++i) {
      // With half = 1 there are 4 steps and t runs -1, -0.5, 0, 0.5, 1. A rectangle of no size has
      // no steps and marks the cell under its centre, without a division by zero.
      const float t = steps == 0 ? 0.0f : -half + 2.0f * half * static_cast<float>(i) / static_cast<float>(steps);
      const int x = FloatRound(cx + ax * t);
      const int y = FloatRound(cy + ay * t);
      if (!done.insert({x, y}).second) continue;
      grid.setCellFlags(on, kind, x, y, layer, kFootprintMarkRadius);
    }
  }
  grid.flushDirtyCells(kFootprintMarkRadius);
}

// One shared node stands for a missing name, so callers can tell a miss by comparing addresses.
const SchemaNode& emptySchemaNode() {
  static const SchemaNode empty;
  return empty;
}

// Each call resolves one part of a dotted name. A found node is a reference into set.nodes, valid
// only while those elements stay in place.
const SchemaNode& findSchemaNode(const SchemaDataSet& set, const SchemaNode& table, std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view head = name.substr(0, dot);
  for (const SchemaNode& n : set.nodes) {
    if (n.schemaId != table.id || n.name != head || &n == &table) continue;
    if (dot == std::string_view::npos) return n;
    // Only the first entry of the name counts: if it is no reference, the path ends in the empty
    // node.
    if (n.type != kNodeReference) break;
    // The nested table: the schema the reference names, else the reference's own members.
    const std::string_view rest = name.substr(dot + 1);
    const int32_t target = set.schemaNode(n.expr);
    const SchemaNode& nested = target >= 0 ? set.nodes[size_t(target)] : n;
    if (&nested == &table) break;
    return findSchemaNode(set, nested, rest);
  }
  return emptySchemaNode();
}

int itemCategory(const LogicItem& item) {
  switch (item.type0) {
    case 3: return 0;
    case 6: return 1;
    case 2: return 2;
    case 7: return item.type1 == 268 ? 2 : 3;
    default: return 3;
  }
}

bool isItemType1or15(const LogicItem& item) { return item.type0 == 1 || item.type0 == 15; }
bool isItemType17or18(const LogicItem& item) { return item.type0 == 17 || item.type0 == 18; }

namespace {

const std::vector<uint32_t>* hitMoments(const anim_run_s* action) {
  if (!action) return nullptr;
  const auto* part = dynamic_cast<const animation_logical_c*>(action->state.part);
  return part ? &part->ke[0] : nullptr;
}

}  // namespace

std::int32_t actionHitCount(const anim_run_s* action) {
  const std::vector<uint32_t>* moments = hitMoments(action);
  return moments ? static_cast<std::int32_t>(moments->size()) : 0;
}

float actionHitTime(const anim_run_s* action, std::int32_t i) {
  const std::vector<uint32_t>* moments = hitMoments(action);
  // The empty list is ruled out here because size() - 1 would wrap round below.
  if (!moments || moments->empty() || i < 0) return 0;
  const uint32_t bits = (*moments)[std::min<size_t>(size_t(i), moments->size() - 1)];
  return std::bit_cast<float>(bits);
}

// ---- name labels ----

const Color4f* relationLabelColour(const location_c* here, std::uint32_t relation) {
  if (!here || here->ftype != 2) return nullptr;
  // Bit 3 wins over bit 2: 0x8 and 0xC give entry 2, 0x4 gives entry 1 and 0 gives entry 0.
  return &prm().charNameColors[(relation & 0x8) ? 2 : ((relation >> 2) & 1)];
}

bool labelSpot(model_instance_c& model, Vect3f& at, std::array<Vect3f, 4>* top) {
  // This branch leaves top untouched, so a caller must check the result before reading the
  // corners.
  if (attach_point_c* point = model.get_attach_point(kAttachPointInfo, false)) {
    Mat4f pose;
    point->pose(pose, 0);
    at = {pose.m[3][0], pose.m[3][1], pose.m[3][2]};
    return true;
  }
  const Mat4f& m = model.placementMatrix();
  const Aabb& box = model.model ? model.model->core.box : Aabb{};
  const float height = box.max.z > box.min.z ? (box.max.z - box.min.z) * model.scale() : 0.0f;
  at = {m.m[3][0], m.m[3][1], m.m[3][2] + (height + prm().nameHeight)};
  if (top) {
    // A box of no area (none, or damaged) has its top at the point.
    const bool area = box.max.x >= box.min.x && box.max.y >= box.min.y && std::isfinite(box.max.x - box.min.x) &&
                      std::isfinite(box.max.y - box.min.y);
    const float xs[2] = {area ? box.min.x : 0.0f, area ? box.max.x : 0.0f};
    const float ys[2] = {area ? box.min.y : 0.0f, area ? box.max.y : 0.0f};
    for (int i = 0; i < 4; ++i) {
      // Bit 0 of i picks x and bit 1 picks y, so the corners come as min-min, max-min, min-max,
      // max-max, not in order round the edge.
      const float x = xs[i & 1], y = ys[i >> 1];
      (*top)[i] = {x * m.m[0][0] + y * m.m[1][0] + m.m[3][0], x * m.m[0][1] + y * m.m[1][1] + m.m[3][1], at.z};
    }
  }
  return false;
}
