// Small pieces the entities, the session and the game windows share: the key-state tests
// of the item operations, markup text, which entities the player can talk to, yaw and
// cell arithmetic, the footprint marks of the pass grid, schema and item-class tests and
// the hit moments of an entity's running action.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/math/vec.h"

class SessionEntity;
class model_instance_c;
struct Color4f;
class LogicItem;
class location_c;
struct SchemaNode;
class SchemaDataSet;
struct Quat;
struct anim_run_s;

// ---- keys ----

// 0x8001 while the key is down, else 0 (the asynchronous key state of the input services).
std::int16_t isCtrlDown();
std::int16_t isAltDown();
std::int16_t isShiftDown();

// ---- texts ----

// The text with every blank written as "<nbsp>".
std::u16string nbspText(std::u16string_view text);

// ---- entities ----

// Kind masks of the type word: 4 marks a dynamic entity and each kind adds its bit.
constexpr std::uint32_t kKindMaskMob = 0x00C;
constexpr std::uint32_t kKindMaskNpc = 0x024;
constexpr std::uint32_t kKindMaskTotoro = 0x804;
constexpr std::uint32_t kKindMaskPortal = 0x1004;

// Whether the player can talk to the entity: NPCs, hired merchants and portals always,
// mobs when they say they are interactive; nothing else (and no entity).
bool canActivate(const SessionEntity* entity);

// ---- angles ----

// The yaw of an orientation about the vertical axis.
float entityYaw(const Quat& orientation);
// The angle brought into (-pi, pi] by whole turns of 6.2831855.
float wrapYaw(float angle);

// A yaw range: its centre and how far either way it reaches (radians).
struct YawLimits {
  float centre = 0;
  float limit = 0;
};
// The angle kept within the limits, wrapped; a limit of 170 degrees or more only wraps.
float clampYaw(const YawLimits& limits, float angle);

// ---- cells ----

// Cells of the pass grid are half a unit: a point's cell is twice its x and y rounded to
// the nearest integer (ties to even).
struct CellCoords {
  std::int16_t x = 0;
  std::int16_t y = 0;
  bool operator==(const CellCoords&) const = default;
};
CellCoords cellCoords(Vect2f point);

// What the footprints and the layer test read and write of a location's pass grid.
class CellGridAccess {
 public:
  virtual ~CellGridAccess() = default;
  virtual std::uint8_t cellByte(int cx, int cy, int layer) const = 0;
  virtual void setCellFlags(bool on, int kind, int cx, int cy, int layer, int markRadius) = 0;
  virtual void flushDirtyCells(int radius) = 0;
};

// The grid of a location.
class LocationCells final : public CellGridAccess {
 public:
  explicit LocationCells(location_c& location) : location_(location) {}
  std::uint8_t cellByte(int cx, int cy, int layer) const override;
  void setCellFlags(bool on, int kind, int cx, int cy, int layer, int markRadius) override;
  void flushDirtyCells(int radius) override;

 private:
  location_c& location_;
};

// A point with the flag of the upper ground layer under it.
struct LayeredPoint {
  Vect3f point;
  bool upperLayer = false;
};
// The point, and unless the flag is already known, the top bit of its layer-0 cell byte.
LayeredPoint pointLayerFlag(const CellGridAccess& grid, const LayeredPoint& at, bool known);

// The pass-grid radius around a changed cell whose clearance is rebuilt.
constexpr int kFootprintMarkRadius = 9;
// Marks (on) or unmarks the cells whose centres lie in the rectangle of that width and
// height, centred on the point and turned by the direction (radians); a rectangle too
// thin to hold a cell centre marks the cells along its longer centre line. Mode 0 marks
// nothing; modes 1, 2 and 3 write the block kinds 1, 2 and 0. The grid is flushed after.
void markCellRect(CellGridAccess& grid, int mode, float direction, Vect2f centre, float width, float height, bool on,
                  int layer);

// ---- schema and item classes ----

// The named entry of a schema table (the members of the node); "a.b" looks for b in the
// table of the reference entry a. A missing name answers emptySchemaNode().
const SchemaNode& findSchemaNode(const SchemaDataSet& set, const SchemaNode& table, std::string_view name);
const SchemaNode& emptySchemaNode();

// The bag page of an item: 0 for type 3, 1 for type 6, 2 for type 2 and for type 7 of
// sub-type 268, else 3.
int itemCategory(const LogicItem& item);
bool isItemType1or15(const LogicItem& item);
bool isItemType17or18(const LogicItem& item);

// ---- hit moments ----

// The hit moments of a running action animation's current part: their count, and the
// time of moment i (the last one past the count; 0 for a negative i or without any).
// No run, or a run without a playable part, has none.
std::int32_t actionHitCount(const anim_run_s* action);
float actionHitTime(const anim_run_s* action, std::int32_t i);

// ---- name labels ----

// Where a name label stands over the model. With an information attach point: that
// point's position, and true. Without: the model's position raised by its box height
// times its scale and the game parameter "nameHeight" (an empty box has no height), and
// false; then `top`, when given, gets the corners of the box's top at that height,
// through the model's placement.
bool labelSpot(model_instance_c& model, Vect3f& at, std::array<Vect3f, 4>* top = nullptr);
// The name colour of a mob or an object in a location of type 2, by the relation bits:
// "charNameColors" entry 2 for bit 3, else the entry of bit 2; null in other locations.
const Color4f* relationLabelColour(const location_c* here, std::uint32_t relation);
