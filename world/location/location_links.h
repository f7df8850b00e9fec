// The location's links to the subsystems built above the world: the placed objects of a
// location (model instances and entities) with their factories, the model-instance
// updater, the questions the location asks of entities, the model descriptions that
// bridges bind to, the drawer's pre-render hooks, the effect dispatcher, the readers of
// the location file's later sections, the ambient sound player and the game-interface
// module. The world never links those subsystems: each link is an interface with a
// do-nothing default here, and the start-up code installs the real one once its owner
// exists. Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/math/vec.h"
#include "core/strings/dllist.h"

namespace servlib {
class storage_folder_c;
class storage_item_base_c;
}
class location_c;
class Mesh;
class Material;
using MaterialArray = std::vector<std::unique_ptr<Material>>;
class ColourGrading;
struct Ray;
struct WaterParams;
class WorldBridge;

// ---- Placed objects ------------------------------------------------------------------

// Flags of a placed object that the location reads.
inline constexpr std::uint32_t kObjectNoActiveUpdate = 0x80;      // kept out of the active list
inline constexpr std::uint32_t kObjectOwnPlacement = 0x100;       // has its own adjustment
inline constexpr std::uint32_t kObjectRegisteredResource = 0x4000;
inline constexpr std::uint32_t kObjectAnimatedStatic = 0x40000;
inline constexpr std::uint32_t kObjectHexPlatform = 0x200000;

// A placement adjustment record: the three-float values "e", "m", "a", "s", "c" and a
// 3 x 4 matrix.
struct PlacementAdjust {
  float e[3] = {0, 0, 0}, m[3] = {1, 1, 1}, a[3] = {0, 0, 0}, s[3] = {1, 1, 1}, c[3] = {1, 1, 1};
  float matrix[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
};

// One object of a location's registry: a placed model or an entity. The model instances
// and entities derive from it; the location owns the objects in its registry and deletes
// them through the virtual destructor. Entities are also on the location's entity list.
class LocationObject : public DLListItem<LocationObject> {
 public:
  LocationObject() = default;
  LocationObject(const LocationObject&) = delete;
  // The next entity of the location's entity list, or null.
  LocationObject* nextEntity() const { return next ? next->object() : nullptr; }
  LocationObject& operator=(const LocationObject&) = delete;
  // A weak handle that points at the object is nulled here.
  virtual ~LocationObject() {
    if (handleSlot_) *handleSlot_ = nullptr;
  }
  // The one weak handle on the object (null: none): the slot reads null once the object
  // is deleted.
  void setHandleSlot(LocationObject** slot) { handleSlot_ = slot; }

  // True, with the ray parameter t, when the ray hits the object.
  virtual bool rayTest(const Ray& /*ray*/, float& /*t*/) { return false; }
  // Starts the object once it has joined its location.
  virtual void start() {}
  virtual void setLoopingAnimation(std::uint32_t /*animationId*/) {}
  virtual location_c* owningLocation() const { return owner_; }
  virtual void setOwningLocation(location_c* location) { owner_ = location; }
  // Moves the object; it takes the surface code under the new position from its
  // location.
  virtual void setPosition(float x, float y, float z, bool /*flag*/) { position = {x, y, z}; }
  virtual void setPlacementAngle(float /*angle*/) {}
  virtual void setScaleFactor(float /*factor*/) {}
  virtual void setModel(std::uint32_t /*uid*/) {}
  virtual void detachAll() {}
  // The two pairs of notifications around joining and leaving a location.
  virtual void firstAttach(location_c& /*location*/) {}
  virtual void firstDetach(location_c& /*location*/) {}
  virtual void secondAttach(location_c& /*location*/) {}
  virtual void secondDetach(location_c& /*location*/) {}
  virtual bool isEntity() const { return false; }
  // Reads the object from its folder of the location file's "models"; false: unusable.
  virtual bool readFromFolder(location_c& /*location*/, const servlib::storage_folder_c& /*folder*/) {
    return false;
  }
  // Copies the record into the object's own adjustment (created on first use; null
  // deletes it) and sets kObjectOwnPlacement.
  virtual void setPlacementAdjust(const PlacementAdjust* /*adjust*/) {}
  // Drops the model attachments that are themselves location objects.
  virtual void dropLocationAttachments() {}
  virtual void restartAttachments() {}
  // Leaves the resource registry; clears kObjectRegisteredResource.
  virtual void unregisterResources() { flags &= ~kObjectRegisteredResource; }
  virtual void rearmEventHandlers() {}
  virtual bool hasStateHolder() const { return false; }
  // The display mode of the object's render state (notified when it changes).
  virtual void setDisplayMode(int /*mode*/) {}
  // Refreshes the display state of the attached state holder.
  virtual void refreshStateHolder() {}
  // The state the server gives an interactive object; others ignore it.
  virtual void setVisualState(std::uint32_t /*state*/) {}

  std::uint32_t flags = 0;
  std::uint16_t runningAnimations = 0;
  std::uint16_t idleWork = 0;
  std::uint32_t objectId = 0;
  Vect3f position{0, 0, 0};
  std::uint32_t modelUid = 0;

 private:
  location_c* owner_ = nullptr;
  LocationObject** handleSlot_ = nullptr;
};

// The factories of placed objects: a static placed model, an animated static object and
// a hex platform. A missing factory gives no object.
struct LocationObjectFactories {
  LocationObject* (*staticModel)() = nullptr;
  LocationObject* (*animatedStatic)() = nullptr;
  LocationObject* (*hexPlatform)() = nullptr;
};
LocationObjectFactories& locationObjectFactories();

// ---- The model-instance updater ------------------------------------------------------

class ModelUpdater {
 public:
  virtual ~ModelUpdater() = default;
  virtual void addActive(LocationObject& /*object*/) {}
  virtual void removeActive(LocationObject& /*object*/) {}
  // Enters the object into the idle array once.
  virtual void addIdle(LocationObject& /*object*/) {}
  virtual void removeIdle(LocationObject& /*object*/) {}
  virtual void setCurrentLocation(location_c* location) { current_ = location; }
  virtual location_c* currentLocation() const { return current_; }
  // Around a location's load; idle registration is skipped while the depth is above 0.
  virtual void beginLoading() { ++loading_; }
  virtual void endLoading() { --loading_; }
  virtual int loadingDepth() const { return loading_; }
  // Once per frame.
  virtual void update() {}

 private:
  location_c* current_ = nullptr;
  int loading_ = 0;
};
ModelUpdater& modelUpdater();
// Installs the updater (null: the default); returns the previous one.
ModelUpdater* setModelUpdater(ModelUpdater* updater);

// Registers an object with the updater: in the active list while it has running
// animations and no kObjectNoActiveUpdate, else out of it; out of the idle array without
// idle work, else (unless a location is loading) into it once when the object's location
// is the updater's current one.
void registerForUpdate(LocationObject& object);

// ---- Entity queries ------------------------------------------------------------------

// What the location asks of its entities. The default answers as if no entity were of a
// special kind: no item, no totoro, no player.
class EntityQueries {
 public:
  virtual ~EntityQueries() = default;
  virtual float radius(const LocationObject& /*entity*/) { return 0.0f; }
  // Bit 7 excludes the entity from the nearness test.
  virtual std::uint8_t stateByte(const LocationObject& /*entity*/) { return 0; }
  virtual bool isItem(const LocationObject& /*entity*/) { return false; }
  virtual int itemState(const LocationObject& /*item*/) { return 0; }
  virtual bool itemPickableByPlayer(const LocationObject& /*item*/) { return false; }
  // The item description record's pick-distance value and its kind.
  virtual float itemPickValue(const LocationObject& /*item*/) { return 0.0f; }
  virtual int itemKind(const LocationObject& /*item*/) { return 0; }
  virtual bool isTotoro(const LocationObject& /*entity*/) { return false; }
  virtual float totoroRadius(const LocationObject& /*totoro*/) { return 0.0f; }
  virtual LocationObject* player() { return nullptr; }
  virtual float playerRadius() { return 0.0f; }
};
EntityQueries& entityQueries();
EntityQueries* setEntityQueries(EntityQueries* queries);

// ---- Bridge models -------------------------------------------------------------------

// A model description as a bridge binds to it: its core parts.
struct BridgeModelPart {
  std::u16string name;
  Mesh* mesh = nullptr;  // with bounds, node names, bind transforms and conversion mark
  float verticalOffset = 0.0f;
  const MaterialArray* materials = nullptr;  // the part's materials; null: not drawn
};
struct BridgeModel {
  std::uint32_t uid = 0;
  std::vector<BridgeModelPart> parts;
};

class BridgeModels {
 public:
  virtual ~BridgeModels() = default;
  // The model description of the uid; null: none (the bridge is not built).
  virtual const BridgeModel* getModel(std::uint32_t /*uid*/) { return nullptr; }
};
BridgeModels& bridgeModels();
BridgeModels* setBridgeModels(BridgeModels* models);

// ---- The drawer's pre-render hooks -----------------------------------------------------

class LocationDrawer {
 public:
  virtual ~LocationDrawer() = default;
  // Runs every registered pre-render hook with the location, in list order.
  virtual void preRender(location_c& /*location*/) {}
};
LocationDrawer& locationDrawer();
LocationDrawer* setLocationDrawer(LocationDrawer* drawer);

// ---- The effect dispatcher (the effects implement it; the base does nothing) ---------

class BaseDispatcher {
 public:
  virtual ~BaseDispatcher() = default;
  // Advances every running effect by dt seconds.
  virtual void update(float /*dt*/) {}
  // Submits the emitters of every running effect (inside the scene's render).
  virtual void draw() {}
  // Empties the list of effects.
  virtual void clearEffects() {}
};
BaseDispatcher& effectDispatcher();
BaseDispatcher* setEffectDispatcher(BaseDispatcher* dispatcher);

// ---- Readers of the location file's later sections -----------------------------------

class LocationExtras {
 public:
  virtual ~LocationExtras() = default;
  // Omni lights: read from "omnis" (null: none), activate, deactivate, per frame, free.
  virtual void readOmniLights(location_c& location, const servlib::storage_folder_c* omnis);
  virtual void activateOmniLights(location_c& location);
  virtual void deactivateOmniLights(location_c& location);
  virtual void updateOmniLights(location_c& location);
  virtual void freeOmniLights(location_c& location);
  // A water parameter block from its folder (null: the reader's defaults).
  virtual void readWaterBlock(WaterParams& params, const servlib::storage_folder_c* folder);
  // The colour-grading chain from "pef" (null: cleared).
  virtual void readColourGrading(ColourGrading& grading, const servlib::storage_folder_c* folder);
  // Hexagon groups from "hexagons"'s item "g" (null: cleared).
  virtual void readHexagonGroups(location_c& location, const servlib::storage_folder_c* hexagons);
  // Bridges: bind to a model description; the two end heights of a frame (stepped by
  // the frame time with the game parameters' bridge physics).
  virtual void setBridgeModel(WorldBridge& bridge, const BridgeModel* model);
  virtual void updateBridge(WorldBridge& bridge, float startHeight, float endHeight);
  // The plant atlas layout of the location's terrain.
  virtual void buildPlantsAtlas(location_c& location);
};
LocationExtras& locationExtras();
LocationExtras* setLocationExtras(LocationExtras* extras);

// ---- Ambient sounds --------------------------------------------------------------------

// A set of ambient sounds, as the ambient sound player reads and plays it.
class AmbientSoundSet {
 public:
  virtual ~AmbientSoundSet() = default;
};

class AmbientSoundPlayer {
 public:
  virtual ~AmbientSoundPlayer() = default;
  // A set read from its folder (null folder: an empty set); null when the player makes
  // no sets. The caller owns it.
  virtual AmbientSoundSet* readSet(const servlib::storage_folder_c* /*folder*/) { return nullptr; }
  virtual void stopAll() {}
  // Starts the set: radius above 0 a positional sound at the zone, 0 non-positional.
  virtual void startSet(AmbientSoundSet* /*set*/, float /*radius*/) {}
  // The set the player switches to (null: none).
  virtual void setLocationSounds(AmbientSoundSet* /*set*/) {}
  // A zone's set prepared and handed to the player because the zone holds the point.
  virtual void prepareZone(AmbientSoundSet* /*set*/, float /*x*/, float /*y*/, float /*radius*/) {}
  // Releases what the player holds of the location's sets.
  virtual void releaseLocation() {}
};
AmbientSoundPlayer& ambientSoundPlayer();
AmbientSoundPlayer* setAmbientSoundPlayer(AmbientSoundPlayer* player);

// ---- The game-interface module ---------------------------------------------------------

// Whether the game interface is started (what only the playing client needs: animated
// static objects, hex platforms, music, bridge heights at load), and its music player.
struct GameInterfaceLinks {
  bool (*started)() = nullptr;
  // Starts the game music for the location (it takes names with nextMusic).
  void (*startMusic)(location_c& location) = nullptr;
  // Stops the music source when there is one.
  void (*stopMusic)() = nullptr;
};
GameInterfaceLinks& gameInterfaceLinks();
// The game-interface module's own started state, read through the link above (the
// interface's info texts keep a flag of their own, GameInterfaceStarted).
bool GameModuleStarted();

// Puts every link of this file back to its default.
void ResetLocationLinks();
