// One loaded location: the World scene plus everything its file describes (lighting,
// sky, music, camera limits, terrain, passability and heights, surfaces, water, local
// lighting, ambient and camera zones, teleport points) and the registry of the objects
// placed in it. The location manager creates, activates, unloads and deletes locations;
// the frame loop updates and draws the current one. Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/strings/hash_map.h"
#include "core/strings/safe_ptr.h"
#include "world/grading/colour_grading.h"
#include "world/location/hexagons.h"
#include "world/location/location_lights.h"
#include "world/location/location_links.h"
#include "world/navigation/cell_grid.h"
#include "world/navigation/pass_field.h"
#include "world/scene/world.h"

namespace servlib {
class storage_folder_c;
class storage_item_base_c;
}

// A location's lighting parameters; the constructor gives the load values.
struct LightingRecord {
  LightingRecord() { setLoadValues(); }
  void setLoadValues();
  // Reads the keys of the folder; a missing key takes its reader default.
  void read(const servlib::storage_folder_c& folder);

  float dir[3];
  float sha;
  // The 17 floats from dif to fhd form one block.
  float dif[3];
  float amb[3];
  float inc[3];
  float fco[3];
  float fds, fde, fhh, fht, fhd;
  float pdf[3];
  float pam[3];
  float pic[4];
};

// The lighting the shaders read: the sun direction, the 17-float block from "dif" to
// "fhd", "sha", "pdf", "pam" and "pic". ApplyLighting writes it and hands it to the
// render core's scene lighting.
struct SceneLightingState {
  float direction[3] = {0, 0, 0};
  float block[17] = {};
  float sha = 0;
  float pdf[3] = {0, 0, 0};
  float pam[3] = {0, 0, 0};
  float pic[4] = {0, 0, 0, 0};
};
SceneLightingState& sceneLightingState();

// Blends the records: the base record times the base weight plus each pair's record
// times its weight (with no pairs the base alone, unweighted); the sun direction is
// always the base's. "fds" and "fde" are then scaled by 100 x "zk" of the current
// location and the camera's far distance becomes the scaled "fde".
void ApplyLighting(const std::pair<const LightingRecord*, float>* pairs, const LightingRecord& base, int count,
                   float baseWeight);

// A curve of (value, position) pairs, positions ascending.
struct LightCurve {
  std::vector<std::pair<float, float>> points{{1.0f, 0.0f}, {1.0f, 1.0f}};
  // Below the first position the first value, beyond the last the last value, linear
  // in between (a segment without length gives its end value).
  float at(float t) const;
  // From a blob of whole (value, position) float pairs; a blob of fewer than two pairs
  // gives the default curve; bytes past the last whole pair are ignored.
  void read(const std::uint8_t* bytes, std::uint32_t size);
};

// A local lighting zone of "landlit".
struct LightZone {
  float x = 0, y = 0;
  float radius = 0;
  LightCurve curve;
  LightingRecord lighting;
  // The curve at distance / radius; 0 beyond the radius.
  float weightAt(float px, float py) const;
};

// An ambient-sound zone of "ambland".
struct AmbientZone {
  float x = 0, y = 0;
  float radius = 0;
  std::unique_ptr<AmbientSoundSet> sounds;
};

// A teleport point of "tels": the camera position for the teleport id.
struct TeleportRecord {
  std::uint32_t id = 0;
  float cam[3] = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
};

class location_c : public World, public SafeObject {
 public:
  // Pending bits of the zone blending.
  static constexpr std::uint32_t kPendingLighting = 1;
  static constexpr std::uint32_t kPendingAmbient = 2;
  static constexpr std::uint32_t kPendingCamera = 4;

  location_c();
  ~location_c() override;

  // ---- Loading and lifecycle ----
  // Fills the location from its folder (null: defaults only); no failure result.
  virtual void load(std::uint32_t locationId, const servlib::storage_folder_c* folder);
  virtual void activate();
  virtual void activateExtras();
  virtual void unload();
  void applyPendingFlags();
  void reregisterObjects();
  // An entry of "models": a placed object that reads itself from the folder.
  void createModelEntry(const servlib::storage_item_base_c& item);

  // ---- Per frame ----
  void update() override;
  void render();
  // Lighting, ambient and camera zones at the zone point (force: even when it did not
  // move).
  void updateZones(bool force);
  // The light state alone at the zone point (force: even when it did not move), for a
  // drawing that applied lighting of its own and gives the location's back.
  void updateLighting(bool force) { zoneLighting(force); }

  // ---- Object registry ----
  void addObject(LocationObject* object);
  void addAnonymousObject(LocationObject* object);
  void removeObject(LocationObject* object);
  void removeObjectById(std::uint32_t objectId, bool keep);
  LocationObject* findObject(std::uint32_t objectId) const;
  void clearEntities(bool keepPlaced);
  const std::vector<LocationObject*>& objects() const { return objects_; }
  LocationObject* entityHead() const { return entities_.first ? entities_.first->object() : nullptr; }
  LocationObject* entityTail() const { return entities_.last ? entities_.last->object() : nullptr; }

  // ---- Queries ----
  std::string minimapImage() const;
  Vec2 worldToMap(float x, float y) const;
  Vec2 mapToWorld(float u, float v) const;
  // The next music name (empty for none), cycling.
  std::string nextMusic();
  bool anyObjectNear(const Vect3f& point, const LocationObject* skip, float radius) const;
  LocationObject* nearestPickableItem() const;
  bool canPlaceTotoro(const Vect3f& point, float radius) const;
  // The same over the markets of a location record (none: false).
  bool canPlaceTotoroIn(const class logic_location* record, const Vect3f& point, float radius) const;
  // The cell-link ids of an "SA_DYNAMIC_UNPASS" payload: whole u32 ids only.
  void applyDynamicUnpass(const std::uint8_t* payload, std::size_t size);

  // ---- Omni lights ----
  // Replaces the lights by those of "omnis"'s "stat" and "dyns" (null: none).
  void readOmniLights(const servlib::storage_folder_c* omnis);
  // Links every light not yet linked into the light list (the dynamic ones restart their
  // cycle); unlinks every linked light.
  void activateOmniLights();
  void deactivateOmniLights();
  // Advances the cycle of every dynamic light by the frame time.
  void updateOmniLights();
  void freeDynamicLights();
  // Both lists, each light out of the light list first.
  void freeOmniLights();

  // ---- Cells ----
  float heightAt(float x, float y, int layer) const { return passField.heightAt(x, y, layer); }
  // The first static object one can stand on (carriesWalkers) whose box holds (x, y): its
  // height above its base (the box's height); false when none stands there. The terrain's
  // patches and the other boxes that only bound drawing are passed over.
  bool objectHeightAt(float x, float y, float& height);
  // The ground under (x, y) on the layer: surfaceOver the cell height.
  float groundHeightAt(float x, float y, int layer);
  // The ground over (x, y) from a given height: raised by the height of a static object
  // standing there; without one (or when that gives -3.4028235e38, "none") the bridge
  // height over the point, else the given height.
  float surfaceOver(float x, float y, float height);
  std::uint8_t cellByte(int cx, int cy, int layer) const { return passField.cellByte(cx, cy, layer); }
  // The surface code under (x, y): the grid's, else "surf".
  std::int32_t surfaceAt(float x, float y, bool secondLayer) const;
  void setCellFlags(bool on, int kind, int cx, int cy, int layer, int markRadius) {
    passField.setCellFlags(on, kind, cx, cy, layer, markRadius);
  }
  void flushDirtyCells(int radius) { passField.flushDirtyCells(radius); }
  bool updateCellLinks(std::uint16_t linkId, bool on) { return passField.updateCellLinks(linkId, on); }
  bool setActiveCellLinks(const std::uint32_t* ids, int count) { return passField.setActiveCellLinks(ids, count); }
  void freePassField() { passField.free(); }
  void resetPassField() { passField.reset(); }
  void loadPassField(const void* blob, std::size_t size) { passField.load(blob, size); }
  // The camera-zone weights at (x, y): weights[0] outside every zone, weights[k] zone k;
  // the result is the total area.
  float cameraZoneWeights(float x, float y, float* weights, int count) const;

  // ---- Fields ----
  Vec2 zonePoint{0, 0};
  Vec2 lastZonePoint{3.4028235e38f, 3.4028235e38f};
  std::int32_t tileMinX = 0x7fffffff, tileMinY = 0x7fffffff;
  std::int32_t tileMaxX = -0x7fffffff, tileMaxY = -0x7fffffff;
  float cameraFactors[2] = {1.0f, 1.0f};
  std::vector<TeleportRecord> teleports;
  std::uint32_t id = 0;
  std::uint32_t fl = 0;
  std::uint32_t pending = 0;
  std::int32_t surf = 0;
  std::uint32_t ltype = 0;
  std::string skyMeshName;
  float limcama = 0, limcamd = 3.1415927f, limcamdi = 0, limcamf = 0, zk = 1.0f;
  std::vector<std::string> music;
  int musicCursor = 0;
  std::vector<AmbientZone> ambientZones;
  std::vector<LightZone> lightZones;
  std::vector<LightingRecord> landlitRecords;
  CellGrid landlitPages{1};
  std::vector<std::unique_ptr<CameraZone>> cameraZones;
  CellGrid cameraZonePages{1};
  std::vector<std::unique_ptr<WaterParams>> waterPresets;
  ColourGrading colourGrading;
  LightingRecord lighting;
  PassField passField;
  CellGrid surfaces{4};
  std::unique_ptr<AmbientSoundSet> ambientSounds;
  std::uint32_t fxm = 0, ftype = 0, type = 0;
  std::vector<std::unique_ptr<OmniLight>> staticLights;
  std::vector<std::unique_ptr<OmniLight>> dynamicLights;
  hexagons_c hexagons{*this};

 private:
  void readGeneral(const servlib::storage_folder_c& general);
  void readCameraZones(const servlib::storage_folder_c* camzo);
  void readWater(const servlib::storage_folder_c* water);
  void readLandLit(const servlib::storage_folder_c* landlit);
  void readAmbientZones(const servlib::storage_folder_c* ambland);
  void readTeleports(const servlib::storage_folder_c* tels);
  void updateBridges();
  void computeTileBounds();
  // Takes the object out of the array (the last entry moves into its place); false when
  // it is not there.
  bool takeFromArray(LocationObject* object);
  // Both attach notifications; an entity then joins the entity list and starts, any other
  // object gets its display mode. True for an entity.
  bool attachObject(LocationObject* object);
  void post(int message, LocationObject* object);
  bool zoneLighting(bool force);
  bool zoneAmbient(bool force, bool moved);
  void zoneCamera(bool force, bool moved);

  std::vector<LocationObject*> objects_;  // owned
  HashMap<std::uint32_t, LocationObject*> idMap_;
  DLList<LocationObject> entities_;
};
