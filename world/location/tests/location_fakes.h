// Recording fakes of the location's links for the tests of the world and of the
// subsystems that implement those links: every call is appended to a shared log as one
// line ("object 7 firstAttach", "updater addActive 7", ...). LocationLinksScope installs
// a set of them and puts the defaults back when it ends.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/storage/storage.h"
#include "world/grading/colour_grading.h"
#include "world/location/location_links.h"

namespace locationtest {

using Log = std::vector<std::string>;

// A placed object or entity that records its operations as "object <id> <operation>".
class RecordingObject : public LocationObject {
 public:
  // The object keeps a reference to the log and writes a last line from its destructor, so the log
  // has to outlive it.
  RecordingObject(Log& log, std::uint32_t id, bool entity = false) : log_(log), entity_(entity) {
    objectId = id;
  }
  ~RecordingObject() override {
    note("deleted");
    // Lets a test learn of the deletion without touching the object. The flag must live at least
    // as long as the object.
    if (deletedFlag) *deletedFlag = true;
  }

  // Reports no hit and leaves the distance argument as it was.
  bool rayTest(const Ray&, float&) override {
    note("rayTest");
    return false;
  }
  void start() override { note("start"); }
  void setLoopingAnimation(std::uint32_t id) override { note("setLoopingAnimation " + std::to_string(id)); }
  void setOwningLocation(location_c* location) override {
    note(location ? "setOwningLocation" : "setOwningLocation null");
    // The base call keeps the real bookkeeping. The line is written first, so it precedes whatever
    // the base call may log.
    LocationObject::setOwningLocation(location);
  }
  void setPosition(float x, float y, float z, bool flag) override {
    note("setPosition");
    // The coordinates are not in the log line; tests read them from the object's position, which
    // the base call updates.
    LocationObject::setPosition(x, y, z, flag);
  }
  // Angle and scale are recorded as calls alone: the values are dropped and the base is not
  // called.
  void setPlacementAngle(float) override { note("setPlacementAngle"); }
  void setScaleFactor(float) override { note("setScaleFactor"); }
  void setModel(std::uint32_t uid) override {
    note("setModel " + std::to_string(uid));
    // Stores the uid directly in place of a base call, so setting a model here does nothing beyond
    // this field and the log line.
    modelUid = uid;
  }
  void detachAll() override { note("detachAll"); }
  void firstAttach(location_c&) override { note("firstAttach"); }
  void firstDetach(location_c&) override { note("firstDetach"); }
  void secondAttach(location_c&) override { note("secondAttach"); }
  void secondDetach(location_c&) override { note("secondDetach"); }
  bool isEntity() const override { return entity_; }
  // The call is logged under the id held before reading. An object made with id 0 that reads "id"
  // 7 logs "object 0 readFromFolder", and its later lines say "object 7". An empty folder, or one
  // without "id", leaves the id alone.
  bool readFromFolder(location_c&, const servlib::storage_folder_c& folder) override {
    note("readFromFolder");
    if (folder.count() > 0) {
      const int at = folder.find("id");
      if (at >= 0) objectId = folder.child(std::uint32_t(at))->get_uint();
    }
    // A test sets this to false to play a failed read. The id from the folder has been taken over
    // by then.
    return readResult;
  }
  void setPlacementAdjust(const PlacementAdjust* adjust) override {
    note(adjust ? "setPlacementAdjust" : "setPlacementAdjust null");
    // A null adjust is logged but does not take the flag away again.
    if (adjust) flags |= kObjectOwnPlacement;
  }
  void dropLocationAttachments() override { note("dropLocationAttachments"); }
  void restartAttachments() override { note("restartAttachments"); }
  void unregisterResources() override {
    note("unregisterResources");
    LocationObject::unregisterResources();
  }
  void rearmEventHandlers() override { note("rearmEventHandlers"); }
  bool hasStateHolder() const override { return stateHolder; }
  void setDisplayMode(int mode) override { note("setDisplayMode " + std::to_string(mode)); }
  void refreshStateHolder() override { note("refreshStateHolder"); }

  bool readResult = true;
  bool stateHolder = false;
  bool* deletedFlag = nullptr;

 private:
  // The id is looked up at the time of the call, so the lines of one object change their prefix
  // when its objectId changes.
  void note(const std::string& what) const { log_.push_back("object " + std::to_string(objectId) + " " + what); }
  Log& log_;
  bool entity_;
};

// Calls that change the active and idle lists, and update(), are recorded and go no further. The
// current location and the loading brackets are also passed to the base, so the state it keeps for
// them stays real.
class RecordingUpdater : public ModelUpdater {
 public:
  explicit RecordingUpdater(Log& log) : log_(log) {}
  void addActive(LocationObject& o) override { note("addActive", o); }
  void removeActive(LocationObject& o) override { note("removeActive", o); }
  void addIdle(LocationObject& o) override { note("addIdle", o); }
  void removeIdle(LocationObject& o) override { note("removeIdle", o); }
  void setCurrentLocation(location_c* location) override {
    log_.push_back(location ? "updater setCurrentLocation" : "updater setCurrentLocation null");
    ModelUpdater::setCurrentLocation(location);
  }
  void beginLoading() override {
    log_.push_back("updater beginLoading");
    ModelUpdater::beginLoading();
  }
  void endLoading() override {
    log_.push_back("updater endLoading");
    ModelUpdater::endLoading();
  }
  void update() override { log_.push_back("updater update"); }

 private:
  void note(const char* what, LocationObject& o) {
    log_.push_back(std::string("updater ") + what + " " + std::to_string(o.objectId));
  }
  Log& log_;
};

// Answers from per-object records; objects without a record answer as the default.
class FakeEntityQueries : public EntityQueries {
 public:
  struct Entity {
    float radius = 0;
    std::uint8_t state = 0;
    bool item = false;
    int itemState = 0;
    // Pickable unless a test says otherwise; the other answers default to zero or false.
    bool pickable = true;
    float pickValue = 0;
    int kind = 0;
    bool totoro = false;
  };
  float radius(const LocationObject& e) override { return at(e).radius; }
  std::uint8_t stateByte(const LocationObject& e) override { return at(e).state; }
  bool isItem(const LocationObject& e) override { return at(e).item; }
  int itemState(const LocationObject& e) override { return at(e).itemState; }
  bool itemPickableByPlayer(const LocationObject& e) override { return at(e).pickable; }
  float itemPickValue(const LocationObject& e) override { return at(e).pickValue; }
  int itemKind(const LocationObject& e) override { return at(e).kind; }
  bool isTotoro(const LocationObject& e) override { return at(e).totoro; }
  // Shares the radius field with radius(), so one record cannot give the two queries different
  // answers.
  float totoroRadius(const LocationObject& e) override { return at(e).radius; }
  LocationObject* player() override { return playerObject; }
  float playerRadius() override { return playerRadiusValue; }

  // Keyed by address: a record left behind after its object is deleted would apply to a new object
  // placed at the same address.
  std::map<const LocationObject*, Entity> entities;
  LocationObject* playerObject = nullptr;
  float playerRadiusValue = 0;

 private:
  Entity at(const LocationObject& e) {
    // Uses find() instead of operator[], so asking about an unknown object does not add a record
    // for it.
    auto it = entities.find(&e);
    return it == entities.end() ? Entity{} : it->second;
  }
};

class FakeBridgeModels : public BridgeModels {
 public:
  explicit FakeBridgeModels(Log& log) : log_(log) {}
  const BridgeModel* getModel(std::uint32_t uid) override {
    // Logged before the lookup, so requests for unknown uids show up too.
    log_.push_back("bridges getModel " + std::to_string(uid));
    auto it = models.find(uid);
    // Points into the map. Adding other models does not move the entry, so the pointer holds until
    // this uid is erased.
    return it == models.end() ? nullptr : &it->second;
  }
  std::map<std::uint32_t, BridgeModel> models;

 private:
  Log& log_;
};

class RecordingDrawer : public LocationDrawer {
 public:
  explicit RecordingDrawer(Log& log) : log_(log) {}
  void preRender(location_c&) override { log_.push_back("drawer preRender"); }

 private:
  Log& log_;
};

class RecordingDispatcher : public BaseDispatcher {
 public:
  explicit RecordingDispatcher(Log& log) : log_(log) {}
  // std::to_string prints six decimals: a dt of 0.25 gives "effects update 0.250000", which
  // expected lines have to match.
  void update(float dt) override { log_.push_back("effects update " + std::to_string(dt)); }
  void draw() override { log_.push_back("effects draw"); }
  void clearEffects() override { log_.push_back("effects clear"); }

 private:
  Log& log_;
};

class RecordingExtras : public LocationExtras {
 public:
  explicit RecordingExtras(Log& log) : log_(log) {}
  void readOmniLights(location_c&, const servlib::storage_folder_c* f) override {
    log_.push_back(f ? "extras readOmniLights" : "extras readOmniLights null");
  }
  void activateOmniLights(location_c&) override { log_.push_back("extras activateOmniLights"); }
  void deactivateOmniLights(location_c&) override { log_.push_back("extras deactivateOmniLights"); }
  void updateOmniLights(location_c&) override { log_.push_back("extras updateOmniLights"); }
  void freeOmniLights(location_c&) override { log_.push_back("extras freeOmniLights"); }
  void readWaterBlock(WaterParams&, const servlib::storage_folder_c* f) override {
    log_.push_back(f ? "extras readWaterBlock" : "extras readWaterBlock null");
  }
  void readColourGrading(ColourGrading& grading, const servlib::storage_folder_c* f) override {
    log_.push_back(f ? "extras readColourGrading" : "extras readColourGrading null");
    // Leaves a result that tests can recognise: one generator with 0.5 in its three colour
    // entries, or an empty grading when the folder is null.
    grading.clear();
    if (!f) return;
    auto halve = std::make_unique<cmgen_colorbalance_c>();
    for (int i = 0; i < 3; ++i) halve->colour[i] = 0.5f;
    grading.add(std::move(halve));
  }
  // Reads nothing into the location, so the hexagon tests pass their folders to readGroups()
  // themselves.
  void readHexagonGroups(location_c&, const servlib::storage_folder_c* f) override {
    log_.push_back(f ? "extras readHexagonGroups" : "extras readHexagonGroups null");
  }
  void setBridgeModel(WorldBridge&, const BridgeModel* model) override {
    log_.push_back(model ? "extras setBridgeModel " + std::to_string(model->uid) : "extras setBridgeModel null");
  }
  void updateBridge(WorldBridge&, float a, float b) override {
    log_.push_back("extras updateBridge " + std::to_string(a) + " " + std::to_string(b));
  }
  void buildPlantsAtlas(location_c&) override { log_.push_back("extras buildPlantsAtlas"); }

 private:
  Log& log_;
};

class FakeSoundSet : public AmbientSoundSet {
 public:
  explicit FakeSoundSet(std::string n) : name(std::move(n)) {}
  std::string name;
};

class RecordingAmbientPlayer : public AmbientSoundPlayer {
 public:
  explicit RecordingAmbientPlayer(Log& log) : log_(log) {}
  // The set is named after the folder's "n" (empty without one).
  AmbientSoundSet* readSet(const servlib::storage_folder_c* folder) override {
    std::string name;
    if (folder) {
      const int at = folder->find("n");
      if (at >= 0) name = folder->child(std::uint32_t(at))->get_str().c_str();
    }
    // The player keeps no pointer to the set, so releasing it is up to the caller.
    return new FakeSoundSet(name);
  }
  void stopAll() override { log_.push_back("ambient stopAll"); }
  void startSet(AmbientSoundSet* set, float radius) override {
    log_.push_back("ambient startSet " + nameOf(set) + " " + std::to_string(radius));
  }
  void setLocationSounds(AmbientSoundSet* set) override { log_.push_back("ambient setLocationSounds " + nameOf(set)); }
  void prepareZone(AmbientSoundSet* set, float, float, float) override {
    log_.push_back("ambient prepareZone " + nameOf(set));
  }
  void releaseLocation() override { log_.push_back("ambient releaseLocation"); }

 private:
  static std::string nameOf(AmbientSoundSet* set) {
    // A null set and a set of another class both give "null". Real names are quoted, so an unnamed
    // set shows as '' and stays distinct.
    auto* s = dynamic_cast<FakeSoundSet*>(set);
    return s ? "'" + s->name + "'" : "null";
  }
  Log& log_;
};

// A factory that makes recording objects writing into one log.
inline Log*& FactoryLog() {
  // The factory functions take no arguments and find their log here. It is null outside a scope
  // with factories, and they dereference it unchecked.
  static Log* log = nullptr;
  return log;
}
inline LocationObject* MakeStaticModel() {
  auto* o = new RecordingObject(*FactoryLog(), 0);
  FactoryLog()->push_back("factory staticModel");
  return o;
}
inline LocationObject* MakeAnimatedStatic() {
  auto* o = new RecordingObject(*FactoryLog(), 0);
  // Set before the object is handed out, so the caller sees an animated static from the start.
  o->flags |= kObjectAnimatedStatic;
  FactoryLog()->push_back("factory animatedStatic");
  return o;
}

// Installs the recording links over one log for the life of the scope.
struct LocationLinksScope {
  explicit LocationLinksScope(bool withFactories = true)
      : updater(log), bridges(log), drawer(log), dispatcher(log), extras(log), ambient(log) {
    // The links receive addresses of this scope's members, so the scope must not be copied or
    // moved while installed.
    setModelUpdater(&updater);
    setEntityQueries(&queries);
    setBridgeModels(&bridges);
    setLocationDrawer(&drawer);
    setEffectDispatcher(&dispatcher);
    setLocationExtras(&extras);
    setAmbientSoundPlayer(&ambient);
    // Without factories the scope leaves the two model factories as it found them.
    if (withFactories) {
      FactoryLog() = &log;
      locationObjectFactories().staticModel = &MakeStaticModel;
      locationObjectFactories().animatedStatic = &MakeAnimatedStatic;
    }
    // Asks GameStarted() on each call, so a test can flip the flag at any moment after installing.
    gameInterfaceLinks().started = [] { return GameStarted(); };
  }
  ~LocationLinksScope() {
    // The destructor body runs before the members are destroyed, so the links let go of the fakes
    // while these still exist.
    ResetLocationLinks();
    FactoryLog() = nullptr;
    // The flag is static and outlives the scope; left true, it would make the next test begin with
    // the game started.
    GameStarted() = false;
  }
  static bool& GameStarted() {
    static bool started = false;
    return started;
  }
  // The lines of the log that begin with the prefix.
  Log only(const std::string& prefix) const {
    Log out;
    // The prefix is plain text: "object 1" also picks up the lines of object 10, while "object 1 "
    // with a trailing space does not.
    for (const std::string& line : log)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  // Declared first because the fakes below hold references to it: it is built before them and
  // destroyed after them.
  Log log;
  RecordingUpdater updater;
  FakeEntityQueries queries;
  FakeBridgeModels bridges;
  RecordingDrawer drawer;
  RecordingDispatcher dispatcher;
  RecordingExtras extras;
  RecordingAmbientPlayer ambient;
};

}  // namespace locationtest
