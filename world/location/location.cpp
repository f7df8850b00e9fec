// Loading a location from its file, and its activation, unload and destruction.
#include "world/location/location.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/modules/messenger.h"
#include "core/archive/loader.h"
#include "core/storage/storage.h"
#include "render/mesh/mesh.h"
#include "render/textures/shared_textures.h"
#include "render/draw/post_effects.h"
#include "render/draw/render_queue.h"
#include "world/data/terrain_file.h"
#include "world/data/terrain_records.h"
#include "world/location/location_manager.h"
#include "world/terrain/terrain.h"

using servlib::storage_file_c;
using servlib::storage_folder_c;
using servlib::storage_item_base_c;

namespace {

// Relies on the numeric type codes lying in one unbroken range from STORAGE_INT to STORAGE_DOUBLE.
bool IsNumeric(const storage_item_base_c& item) {
  const int t = item.type();
  return t >= servlib::STORAGE_INT && t <= servlib::STORAGE_DOUBLE;
}

// Reads the keys of one folder in their stored order: each lookup starts after the
// previous hit and wraps around.
class KeyReader {
 public:
  explicit KeyReader(const storage_folder_c& folder) : folder_(folder) {}

  const storage_item_base_c* item(const char* name) {
    const int at = folder_.find_from(name, hint_);
    if (at < 0) return nullptr;
    // Only a hit moves the starting point, so asking for an absent key does not disturb the order
    // of the later lookups. A hit of the wrong type moves it as well.
    hint_ = at + 1;
    return folder_.child(std::uint32_t(at));
  }
  const storage_folder_c* folder(const char* name) {
    const storage_item_base_c* i = item(name);
    return i && i->type() == servlib::STORAGE_FOLDER ? static_cast<const storage_folder_c*>(i) : nullptr;
  }
  const storage_file_c* blob(const char* name) {
    const storage_item_base_c* i = item(name);
    return i && i->type() == servlib::STORAGE_FILE ? static_cast<const storage_file_c*>(i) : nullptr;
  }
  float real(const char* name, float def) {
    const storage_item_base_c* i = item(name);
    // An item of a non-numeric type counts as absent and gives the default, as in the two integer
    // readers below.
    return i && IsNumeric(*i) ? i->get_float() : def;
  }
  std::uint32_t u32(const char* name, std::uint32_t def) {
    const storage_item_base_c* i = item(name);
    return i && IsNumeric(*i) ? i->get_uint() : def;
  }
  std::int32_t i32(const char* name, std::int32_t def) {
    const storage_item_base_c* i = item(name);
    return i && IsNumeric(*i) ? i->get_int() : def;
  }
  // Takes an item of any type through get_str, unlike the numeric readers; an absent key gives an
  // empty string.
  std::string text(const char* name) {
    const storage_item_base_c* i = item(name);
    return i ? std::string(i->get_str().c_str()) : std::string();
  }
  // Floats from a blob of exactly n x 4 bytes, else the default.
  void floats(const char* name, float* out, const float* def, int n) {
    const storage_file_c* b = blob(name);
    if (b && b->size == std::uint32_t(n) * 4)
      std::memcpy(out, b->data, std::size_t(n) * 4);
    else
      std::memcpy(out, def, std::size_t(n) * 4);
  }

 private:
  const storage_folder_c& folder_;
  int hint_ = 0;
};

// A centre "po": two floats from an 8-byte blob, else (0, 0).
void ReadCentre(KeyReader& r, float& x, float& y) {
  static const float kOrigin[2] = {0, 0};
  float po[2];
  r.floats("po", po, kOrigin, 2);
  x = po[0];
  y = po[1];
}

const storage_folder_c* AsFolder(const storage_item_base_c* item) {
  return item && item->type() == servlib::STORAGE_FOLDER ? static_cast<const storage_folder_c*>(item) : nullptr;
}

// Without a messenger the message is dropped, so loading and unloading also work when none exists.
void PostLocation(int message, location_c* location) {
  gmessenger_c* bus = gmessenger_c::instance();
  if (!bus) return;
  gmessage_param_s param = gmessage_param_s::of(location);
  bus->send(message, param);
}

constexpr float kInvSqrt3 = 0.57735026f;

// Clears the old texture reference before the pointer is overwritten, and records the name even
// when no texture is fetched. An empty name therefore ends with an empty name field and no new
// texture.
void SetTexture(SharedTexture*& texture, TString<char>& name, const std::string& value, int formatIndex) {
  SharedTextureRef::clear(texture);
  name = TString<char>(value.c_str());
  if (value.empty()) return;
  TextureFormatDesc descriptor;
  descriptor.formatIndex = formatIndex;
  texture = GetSharedTextureByFormat(value.c_str(), descriptor);
}

}  // namespace

// ---- LightingRecord ------------------------------------------------------------------------

void LightingRecord::setLoadValues() {
  // Three equal components of 1 / sqrt(3) make a vector of length 1.
  dir[0] = dir[1] = dir[2] = kInvSqrt3;
  sha = 1.0f;
  for (int i = 0; i < 3; ++i) {
    dif[i] = 0.9f;
    amb[i] = 0.2f;
    inc[i] = 1.0f;
    fco[i] = 0.5f;
    pdf[i] = 1.0f;
    pam[i] = 1.0f;
    pic[i] = 1.0f;
  }
  pic[3] = 0.5f;
  fds = 0.8f;
  fde = 1.0f;
  fhh = 0.0f;
  fht = 1.0f;
  fhd = 0.0f;
}

// Overwrites every value that setLoadValues sets, so nothing of an earlier record shows through
// when a key is missing.
void LightingRecord::read(const storage_folder_c& folder) {
  static const float kDir[3] = {kInvSqrt3, kInvSqrt3, kInvSqrt3};
  static const float kDif[3] = {0.9f, 0.9f, 0.9f};
  static const float kAmb[3] = {0.2f, 0.2f, 0.2f};
  static const float kOne[3] = {1, 1, 1};
  static const float kFco[3] = {0.5f, 0.5f, 0.5f};
  static const float kPic[4] = {1, 1, 1, 0.5f};
  KeyReader r(folder);
  r.floats("dir", dir, kDir, 3);
  sha = r.real("sha", 1.0f);
  r.floats("dif", dif, kDif, 3);
  r.floats("amb", amb, kAmb, 3);
  r.floats("inc", inc, kOne, 3);
  r.floats("fco", fco, kFco, 3);
  // The fallbacks of these five keys are 0 and differ in part from setLoadValues: a folder without
  // fds gives 0, while a location with no lighting folder keeps 0.8.
  fds = r.real("fds", 0.0f);
  fde = r.real("fde", 0.0f);
  fhh = r.real("fhh", 0.0f);
  fht = r.real("fht", 0.0f);
  fhd = r.real("fhd", 0.0f);
  r.floats("pdf", pdf, kOne, 3);
  r.floats("pam", pam, kOne, 3);
  r.floats("pic", pic, kPic, 4);
}

// ---- Heat haze -------------------------------------------------------------------------

void HeatHaze::reset() {
  release();
  firstName = TString<char>();
  secondName = TString<char>();
  x = 0;
  y0 = 0.1f;
  y1 = 1.0f;
  t = 1.0f;
  s = 0.1f;
  a = 1.0f;
  d = 0.003f;
  phase = 0;
}

// No folder and an incomplete folder give different results: without a folder y1 becomes 1 through
// reset, but with a folder that lacks y1 it becomes 0.
void HeatHaze::read(const storage_folder_c* heat) {
  if (!heat) {
    reset();
    return;
  }
  KeyReader r(*heat);
  SetTexture(first, firstName, r.text("m"), 0);
  SetTexture(second, secondName, r.text("f"), 5);
  x = r.real("x", 0);
  y0 = r.real("y0", 0);
  y1 = r.real("y1", 0);
  t = r.real("t", 0);
  s = r.real("s", 0);
  a = r.real("a", 0);
  d = r.real("d", 0);
  phase = 0;
}

// ---- location_c: construction and destruction ----------------------------------------

location_c::location_c() {
  // The reserved sizes merely save early reallocations; they are not limits.
  music.reserve(8);
  ambientZones.reserve(32);
  lightZones.reserve(2);
  landlitRecords.reserve(2);
  waterPresets.reserve(4);
  // The leading :: is needed because the member of the same name hides the function.
  effectDispatcher = &::effectDispatcher();
}

location_c::~location_c() {
  // Objects that leave while the location goes away compare against the mark so as not to
  // relink into it; it goes with the location, so it never names freed memory.
  struct BeingDestroyed {
    explicit BeingDestroyed(location_c* location) { LocationBeingDestroyed() = location; }
    ~BeingDestroyed() { LocationBeingDestroyed() = nullptr; }
  } mark(this);
  clearEntities(false);
  // Has to come before the objects are deleted, since unload detaches each of them and releases
  // the terrain's device data.
  if (CurrentLocation() == this) unload();
  idMap_.clear();
  while (!objects_.empty()) {
    LocationObject* object = objects_.back();
    // The object leaves the list before it is detached and deleted, so code reached from those
    // calls no longer finds it there.
    objects_.pop_back();
    object->firstDetach(*this);
    object->secondDetach(*this);
    delete object;
  }
  locationExtras().readHexagonGroups(*this, nullptr);
  locationExtras().freeOmniLights(*this);
  if (skyMesh) {
    // The callback is a member of this location, so it is cancelled before the mesh reference is
    // given up and before the location's memory goes.
    skyMeshLoadCallback.cancel();
    skyMesh->release();
    skyMesh = nullptr;
  }
  // The weak handles are nulled by SafeObject; the World base goes last.
}

// ---- Loading ---------------------------------------------------------------------------

void location_c::load(std::uint32_t locationId, const storage_folder_c* folder) {
  // Can run again on a loaded location: the old objects and terrain are replaced before the file
  // is read. The folder may be null; the location then gets a new, empty terrain, and the tree,
  // the tile bounds and the loaded message still follow.
  LoadingProgress& progress = loadingProgress();
  progress.beginStage("int", 2);
  id = locationId;
  fxm = 0;
  ftype = 0;
  lighting.setLoadValues();
  ambientSounds.reset();
  fl = 0;
  pending = 0;
  idMap_.clear();
  for (LocationObject* object : objects_) {
    object->firstDetach(*this);
    object->secondDetach(*this);
    delete object;
  }
  objects_.clear();

  // The member names the new terrain before the old one is deleted, so it does not point to freed
  // memory during that destructor.
  Terrain* previous = terrain;
  terrain = new Terrain(this);
  delete previous;
  progress.setStep(0, 0);

  if (folder) {
    // One reader serves the sections of the root folder, so its position moves along with them
    // when they are stored in the order asked for here.
    KeyReader root(*folder);
    // Must come early: it sets fl, which decides on the default water below, and the name of the
    // sky mesh that is fetched after the sections.
    if (const storage_folder_c* general = root.folder("general")) readGeneral(*general);
    progress.setStep(0, 1);

    progress.beginStage("land", 6);
    locationExtras().readHexagonGroups(*this, root.folder("hexagons"));
    progress.setStep(0, 0);

    readCameraZones(root.folder("camzo"));
    progress.setStep(0, 1);

    const storage_folder_c* landscape = root.folder("landscape");
    if (landscape) {
      if (const storage_file_c* ldata = KeyReader(*landscape).blob("ldata")) {
        const std::uint8_t* at = ldata->data;
        TerrainFile::read(at, ldata->data + ldata->size, *terrain);
        // The bridges exist once the terrain blob has been read, so their models are assigned
        // here. Bridges of a type other than PBridge are passed over.
        for (WorldBridge* bridge : terrain->bridges) {
          auto* pbridge = dynamic_cast<PBridge*>(bridge);
          if (!pbridge) continue;
          locationExtras().setBridgeModel(*pbridge, bridgeModels().getModel(pbridge->modelRef));
        }
      }
    }
    progress.setStep(0, 2);

    const storage_file_c* wdata = nullptr;
    if (const storage_folder_c* world = root.folder("world")) {
      wdata = KeyReader(*world).blob("wdata");
      // The landscape folder is a second place for this blob, but it is consulted just when a
      // world folder exists and lacks it.
      if (!wdata && landscape) wdata = KeyReader(*landscape).blob("wdata");
    }
    if (wdata) {
      const std::uint8_t* at = wdata->data;
      loadWorldData(at, wdata->data + wdata->size);
    }
    progress.setStep(0, 3);

    // Freed and reset before the lookup, so a location without a pass-field blob is left with the
    // reset field and not with that of the previous load.
    freePassField();
    resetPassField();
    if (const storage_folder_c* pass = root.folder("passfield"))
      if (const storage_file_c* pfd = KeyReader(*pass).blob("pfd")) loadPassField(pfd->data, pfd->size);
    progress.setStep(0, 4);

    const storage_file_c* sfd = nullptr;
    if (const storage_folder_c* surfs = root.folder("surfs")) sfd = KeyReader(*surfs).blob("sfd");
    if (sfd)
      surfaces.loadWordPages(sfd->data, sfd->size);
    else
      surfaces.freePages();
    progress.setStep(0, 5);

    if (const storage_folder_c* models = root.folder("models")) {
      progress.beginStage("models", int(models->count()));
      for (std::uint32_t i = 0; i < models->count(); ++i) {
        createModelEntry(*models->child(i));
        progress.setStep(0, int(i) + 1);
      }
    }

    progress.beginStage("other", 9);
    // The quads hold plain pointers to presets, so both lists are emptied together. It happens
    // here because readWater returns at once when there is no water folder.
    waterPresets.clear();
    waterQuads.clear();
    readWater(root.folder("water"));
    // The lowest bit of fl says whether the location has default water: fl = 5 sets it, fl = 4
    // does not.
    hasDefaultWater = (fl & 1) != 0;
    progress.setStep(0, 0);

    locationExtras().freeOmniLights(*this);
    locationExtras().readOmniLights(*this, root.folder("omnis"));
    progress.setStep(0, 1);

    readLandLit(root.folder("landlit"));
    progress.setStep(0, 2);

    readAmbientZones(root.folder("ambland"));
    progress.setStep(0, 3);

    readTeleports(root.folder("tels"));
    progress.setStep(0, 4);
  } else {
    hasDefaultWater = false;
  }

  // The sky.
  if (skyMesh) {
    // The old mesh is given up even when the name is unchanged; the callback is cancelled first so
    // that it cannot report for a mesh that is no longer held.
    skyMeshLoadCallback.cancel();
    skyMesh->release();
    skyMesh = nullptr;
    skyMaterials.deleteAll();
  }
  if (!skyMeshName.empty()) {
    skyMesh = Mesh::get(skyMeshName.c_str());
    if (skyMesh) skyMesh->wait(skyMeshLoadCallback);
  }
  if (folder) progress.setStep(0, 5);

  rebuildTree();
  computeTileBounds();
  if (folder) progress.setStep(0, 6);

  // Repeats until WaitForLoader returns false; the bridge heights and the loaded message wait for
  // that.
  while (WaitForLoader()) {
  }
  if (folder) progress.setStep(0, 7);

  if (GameModuleStarted()) {
    // The bridges take their end heights first, and the bridge map is built from the updated
    // bridges.
    updateBridges();
    terrain->buildBridgeMap();
  }
  if (folder) progress.setStep(0, 8);

  PostLocation(gmsg_loc_loaded, this);
}

void location_c::readGeneral(const storage_folder_c& general) {
  KeyReader r(general);
  fl = r.u32("fl", 0);
  surf = r.i32("surf", 0);
  ltype = r.u32("ltype", 0);
  // Load values go in first for the case without a lit folder; when there is one, read replaces
  // them all.
  lighting.setLoadValues();
  if (const storage_folder_c* lit = r.folder("lit")) lighting.read(*lit);
  ambientSounds.reset(ambientSoundPlayer().readSet(r.folder("ambs")));
  locationExtras().readColourGrading(colourGrading, r.folder("pef"));
  skyMeshName = r.text("skymesh");
  // An absent or non-numeric value leaves the field as it is, whereas the numeric keys around it
  // fall back to a default.
  if (const storage_item_base_c* h = r.item("horizonh"); h && IsNumeric(*h)) horizonHazeHeight = h->get_float();
  music.clear();
  musicCursor = 0;
  const std::string names = r.text("music");
  for (std::size_t from = 0; from < names.size();) {
    std::size_t to = names.find('?', from);
    if (to == std::string::npos) to = names.size();
    if (to > from) music.push_back(names.substr(from, to - from));
    from = to + 1;
  }
  ftype = r.u32("ftype", 0);
  type = r.u32("type", 0);
  fxm = r.u32("fxm", 0);
  limcama = r.real("limcama", 0);
  limcamd = r.real("limcamd", 3.1415927f);
  limcamdi = r.real("limcamdi", 0);
  limcamf = r.real("limcamf", 0);
  zk = r.real("zk", 1.0f);
  heatHaze.read(r.folder("heat"));
}

void location_c::readCameraZones(const storage_folder_c* camzo) {
  cameraZones.clear();
  if (!camzo) {
    cameraZonePages.freePages();
    return;
  }
  // The type of a child decides its role: a folder is a zone, a blob holds the zone pages, and
  // anything else is ignored.
  for (std::uint32_t i = 0; i < camzo->count(); ++i) {
    const storage_item_base_c* item = camzo->child(i);
    if (const storage_folder_c* zone = AsFolder(item)) {
      cameraZones.push_back(std::make_unique<CameraZone>(CameraZone::read(*zone)));
    } else if (item->type() == servlib::STORAGE_FILE) {
      auto* blob = static_cast<const storage_file_c*>(item);
      cameraZonePages.loadBytePages(blob->data, blob->size);
    }
  }
}

void location_c::readWater(const storage_folder_c* water) {
  if (!water) return;
  KeyReader r(*water);
  locationExtras().readWaterBlock(defaultWater, r.folder("def"));
  const storage_item_base_c* lev = r.item("lev");
  // The World's level of its own water.
  defaultWaterQuad.level = lev && IsNumeric(*lev) ? lev->get_float() : 0.0f;
  if (const storage_folder_c* prs = r.folder("prs")) {
    // A child that is not a folder still takes a place in the list, so that preset numbers keep
    // matching the child positions that the quads refer to.
    for (std::uint32_t i = 0; i < prs->count(); ++i) {
      auto params = std::make_unique<WaterParams>();
      locationExtras().readWaterBlock(*params, AsFolder(prs->child(i)));
      waterPresets.push_back(std::move(params));
    }
  }
  // The quads are read after the presets because their index is resolved to a pointer at once.
  if (const storage_folder_c* quads = r.folder("quads")) {
    for (std::uint32_t i = 0; i < quads->count(); ++i) {
      const storage_folder_c* q = AsFolder(quads->child(i));
      if (!q) continue;
      KeyReader qr(*q);
      WaterQuad quad;
      // A rectangle of another size than four floats is ignored, and the quad keeps its initial
      // corners.
      if (const storage_file_c* rect = qr.blob("q"); rect && rect->size == 16) {
        float v[4];
        std::memcpy(v, rect->data, 16);
        quad.x0 = v[0];
        quad.y0 = v[1];
        quad.x1 = v[2];
        quad.y1 = v[3];
      }
      const std::int32_t preset = qr.i32("i", 0);
      // A negative index or one past the last preset gives null: with three presets, 2 is valid
      // and 3 is not. A missing key means preset 0. The pointer stays good while the list lives,
      // since the presets are allocated one by one.
      quad.params = preset >= 0 && std::size_t(preset) < waterPresets.size() ? waterPresets[std::size_t(preset)].get()
                                                                             : nullptr;
      quad.level = qr.real("l", 0);
      waterQuads.push(quad);
    }
  }
}

void LightCurve::read(const std::uint8_t* bytes, std::uint32_t size) {
  // Two floats make a pair and a remainder is dropped: 20 bytes give two pairs.
  const std::uint32_t pairs = size / 8;
  if (!bytes || pairs < 2) {
    // With no data or a single pair the curve gets two fixed points, so it has at least two after
    // every read.
    points = {{1.0f, 0.0f}, {1.0f, 1.0f}};
    return;
  }
  points.resize(pairs);
  for (std::uint32_t i = 0; i < pairs; ++i) {
    std::memcpy(&points[i].first, bytes + i * 8, 4);
    std::memcpy(&points[i].second, bytes + i * 8 + 4, 4);
  }
}

// The position of a child decides its meaning. Folders before the first item that is not a folder
// are light zones; folders after it are lighting records. Two folders, a blob and another folder
// thus give two zones and one record.
void location_c::readLandLit(const storage_folder_c* landlit) {
  lightZones.clear();
  landlitRecords.clear();
  bool blobSeen = false;
  if (landlit) {
    for (std::uint32_t i = 0; i < landlit->count(); ++i) {
      const storage_item_base_c* item = landlit->child(i);
      const storage_folder_c* folder = AsFolder(item);
      if (!folder) {
        // Just the first item that is not a folder affects the pages: a blob loads them, any other
        // type frees them. Later ones are skipped.
        if (!blobSeen && item->type() == servlib::STORAGE_FILE) {
          auto* blob = static_cast<const storage_file_c*>(item);
          landlitPages.loadBytePages(blob->data, blob->size);
        } else if (!blobSeen) {
          landlitPages.freePages();
        }
        blobSeen = true;
        continue;
      }
      if (blobSeen) {
        LightingRecord record;
        record.read(*folder);
        landlitRecords.push_back(record);
        continue;
      }
      LightZone zone;
      KeyReader r(*folder);
      ReadCentre(r, zone.x, zone.y);
      zone.radius = r.real("ra", 0);
      const storage_file_c* gr = r.blob("gr");
      // A missing blob is passed as null with size 0, which makes the curve take its two fixed
      // points.
      zone.curve.read(gr ? gr->data : nullptr, gr ? gr->size : 0);
      if (const storage_folder_c* lt = r.folder("lt")) zone.lighting.read(*lt);
      lightZones.push_back(std::move(zone));
    }
  }
  // With no such item at all, or no folder to read, the pages of an earlier load must still go.
  if (!blobSeen) landlitPages.freePages();
}

void location_c::readAmbientZones(const storage_folder_c* ambland) {
  ambientZones.clear();
  if (!ambland) return;
  for (std::uint32_t i = 0; i < ambland->count(); ++i) {
    const storage_folder_c* folder = AsFolder(ambland->child(i));
    // Children that are not folders leave no gap, so a zone's index can differ from its child
    // position.
    if (!folder) continue;
    KeyReader r(*folder);
    AmbientZone zone;
    ReadCentre(r, zone.x, zone.y);
    zone.radius = r.real("ra", 0);
    zone.sounds.reset(ambientSoundPlayer().readSet(r.folder("am")));
    ambientZones.push_back(std::move(zone));
  }
}

void location_c::readTeleports(const storage_folder_c* tels) {
  teleports.clear();
  if (!tels) return;
  teleports.reserve(tels->count() + 2);
  for (std::uint32_t i = 0; i < tels->count(); ++i) {
    TeleportRecord record;
    // A child that is not a folder still adds a record with its initial values, so the records
    // stay in step with the children.
    if (const storage_folder_c* folder = AsFolder(tels->child(i))) {
      KeyReader r(*folder);
      record.id = r.u32("id", 0);
      // The initial camera values are copied out because floats copies the default into the output
      // with memcpy, whose source and target must not overlap.
      const float def[3] = {record.cam[0], record.cam[1], record.cam[2]};
      r.floats("cam", record.cam, def, 3);
    }
    teleports.push_back(record);
  }
}

void location_c::createModelEntry(const storage_item_base_c& item) {
  const storage_folder_c* folder = AsFolder(&item);
  if (!folder) return;
  const std::uint32_t bits = KeyReader(*folder).u32("n", 0);
  const LocationObjectFactories& factories = locationObjectFactories();
  // Bit 3 of n asks for an animated object, which is honoured just while the game module is
  // started. With it started, n = 8 or 12 gives an animated object and n = 4 a static one;
  // otherwise both become static.
  LocationObject* (*make)() =
      GameModuleStarted() && (bits & 8) ? factories.animatedStatic : factories.staticModel;
  LocationObject* object = make ? make() : nullptr;
  if (!object) return;
  // An object that fails to read its folder has not been handed to the location, so it is deleted
  // here.
  if (object->readFromFolder(*this, *folder))
    addObject(object);
  else
    delete object;
}

// The upper bounds are exclusive: a single tile at (3, 5) gives minimum (3, 5) and maximum (4, 6).
// Without tiles all four are 0, an empty range.
void location_c::computeTileBounds() {
  tileMinX = tileMinY = 0;
  tileMaxX = tileMaxY = 0;
  if (!terrain || terrain->tiles.count() == 0) return;
  // Start values at the far ends of the range, so that the first tile replaces all four.
  tileMinX = tileMinY = 0x7fffffff;
  tileMaxX = tileMaxY = -0x7fffffff;
  for (Terrain::Tile* tile : terrain->tiles) {
    tileMinX = std::min<std::int32_t>(tileMinX, tile->tx);
    tileMinY = std::min<std::int32_t>(tileMinY, tile->ty);
    tileMaxX = std::max<std::int32_t>(tileMaxX, tile->tx + 1);
    tileMaxY = std::max<std::int32_t>(tileMaxY, tile->ty + 1);
  }
}

// ---- Activation ------------------------------------------------------------------------

void location_c::activate() {
  modelUpdater().setCurrentLocation(this);
  activateExtras();
  // Posted last, so receivers find the location current, with its lighting and sounds already
  // applied.
  PostLocation(gmsg_loc_10, this);
}

void location_c::activateExtras() {
  modelUpdater().setCurrentLocation(this);
  if (GameModuleStarted() && !music.empty() && gameInterfaceLinks().startMusic)
    gameInterfaceLinks().startMusic(*this);
  ApplyLighting(nullptr, lighting, 0, 1.0f);
  locationExtras().activateOmniLights(*this);
  // Must come before the copy: a stale matrix carries the mark -1 in its last element, and that
  // would reach the screen matrix.
  colourGrading.rebuild();
  std::memcpy(screenColourMatrix().m, colourGrading.combined().data(), sizeof(float) * 16);
  AmbientSoundPlayer& ambient = ambientSoundPlayer();
  ambient.stopAll();
  ambient.startSet(ambientSounds.get(), 0.0f);
  ambient.setLocationSounds(ambientSounds.get());
  applyPendingFlags();
  reregisterObjects();
  locationExtras().buildPlantsAtlas(*this);
}

void location_c::applyPendingFlags() {
  if (pending & kPendingLighting) ApplyLighting(nullptr, lighting, 0, 1.0f);
  if (pending & kPendingAmbient) ambientSoundPlayer().setLocationSounds(ambientSounds.get());
  if (pending & kPendingCamera) cameraFactors[0] = cameraFactors[1] = 1.0f;
  // Clears the three lowest bits and keeps the others: a value of 13 becomes 8.
  pending &= ~std::uint32_t(7);
  lastZonePoint = Vec2(3.4028235e38f, 3.4028235e38f);
}

// The counterpart of the detaching in unload: objects stay in the list while the location is
// inactive, and their attachments, updates and event handlers are set up again here.
void location_c::reregisterObjects() {
  const bool game = GameModuleStarted();
  for (LocationObject* object : objects_) {
    object->restartAttachments();
    registerForUpdate(*object);
    object->rearmEventHandlers();
    if (game) object->refreshStateHolder();
  }
}

void location_c::unload() {
  ::effectDispatcher().clearEffects();
  if (GameModuleStarted() && gameInterfaceLinks().stopMusic) gameInterfaceLinks().stopMusic();
  AmbientSoundPlayer& ambient = ambientSoundPlayer();
  ambient.stopAll();
  ambient.releaseLocation();
  locationExtras().deactivateOmniLights(*this);
  RenderOps().clear();
  // Objects are detached but not deleted, so the location can be activated again without a new
  // load.
  for (LocationObject* object : objects_) object->detachAll();
  if (terrain) terrain->releaseDeviceData();
  PostLocation(gmsg_loc_11, this);
  // Comes after the message, so its receivers still find the current location set.
  modelUpdater().setCurrentLocation(nullptr);
}

// Works out the ground height under both ends of each PBridge and passes the two heights on; other
// bridge types are skipped.
void location_c::updateBridges() {
  if (!terrain) return;
  for (WorldBridge* bridge : terrain->bridges) {
    auto* pbridge = dynamic_cast<PBridge*>(bridge);
    if (!pbridge) continue;
    float heights[2];
    const float* ends[2] = {pbridge->startPoint, pbridge->endPoint};
    for (int e = 0; e < 2; ++e) {
      float h = heightAt(ends[e][0], ends[e][1], 0);
      if (heightLevels.count() > 0) {
        const std::uint8_t level = heightLevelMap[Terrain::tileIndexAt(ends[e][0], ends[e][1])];
        // The tile under the end may name a height level whose offset is added: ground 12 with
        // offset 1.5 gives 13.5. Tiles marked kNoEntry, and numbers beyond the list of levels,
        // keep the plain ground height.
        if (level != kNoEntry && level < heightLevels.count()) h += heightLevels[level].offset;
      }
      heights[e] = h;
    }
    locationExtras().updateBridge(*pbridge, heights[0], heights[1]);
  }
}
