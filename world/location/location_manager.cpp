#include "world/location/location_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/modules/messenger.h"
#include "core/archive/loader.h"
#include "core/storage/storage.h"
#include "logic/records/locations.h"
#include "logic/storage/logic_storage.h"
#include "refl/DamagedInput.h"
#include "world/location/location.h"

// ---- stream_input_inmemory -------------------------------------------------------------

stream_input_inmemory::stream_input_inmemory(const std::uint8_t* bytes, std::uint32_t length)
    : data_(bytes), size_(length) {
  if (length > 4 && std::memcmp(bytes, "slcb", 4) == 0) {
    // A record the unpacker refuses (short header, sizes the bytes cannot produce,
    // damaged data) reads as an empty stream.
    if (servlib::unpack_slcb(bytes, length, unpacked_)) {
      data_ = unpacked_.data;
      size_ = unpacked_.size;
    } else {
      data_ = nullptr;
      size_ = 0;
    }
  }
}

stream_input_inmemory::~stream_input_inmemory() {
  if (unpacked_.data) servlib::byte_buffer_free(unpacked_);
}

int stream_input_inmemory::read(void* buffer, unsigned n) {
  const std::uint32_t left = size_ - position_;
  const std::uint32_t count = std::min<std::uint32_t>(n, left);
  if (count) std::memcpy(buffer, data_ + position_, count);
  position_ += count;
  return int(count);
}

// ---- LoadingProgress -------------------------------------------------------------------

const LoadingProgress::Stage LoadingProgress::kStages[kStageCount] = {
    {"getdata", 50}, {"int", 10}, {"land", 100}, {"models", 150}, {"other", 50}};

LoadingProgress& loadingProgress() {
  static LoadingProgress progress;
  return progress;
}

void PostLoadingProgress(float fraction, std::uint8_t flag) {
  gmessenger_c* bus = gmessenger_c::instance();
  if (!bus) return;
  struct {
    float fraction;
    std::uint8_t flag;
  } data{fraction, flag};
  gmessage_param_s param = gmessage_param_s::of(data);
  bus->send(gmsg_loading_progress, param);
}

void LoadingProgress::post(float fraction, std::uint8_t flag) { PostLoadingProgress(fraction, flag); }

float LoadingProgress::progress() const {
  float done = float(step_) * float(stageWeight_) * reciprocalSteps_ + float(weightBefore_);
  done = std::clamp(done, 0.0f, float(totalWeight_));
  return done * reciprocalTotal_;
}

void LoadingProgress::begin() {
  if (active()) return;
  stages_ = kStages;
  stageCount_ = kStageCount;
  totalWeight_ = 0;
  for (const Stage& s : kStages) totalWeight_ += s.weight;
  reciprocalTotal_ = 1.0f / float(totalWeight_);
  stageWeight_ = 0;
  stepCount_ = 0;
  reciprocalSteps_ = 0;
  step_ = 0;
  weightBefore_ = 0;
  post(0.0f, 0);
}

void LoadingProgress::beginStage(const char* name, int steps) {
  if (!active()) return;
  int found = -1;
  for (int i = 0; i < stageCount_; ++i) {
    if (std::strcmp(stages_[i].name, name) == 0) {
      found = i;
      break;
    }
  }
  if (found < 0) {
    end();
    return;
  }
  stepCount_ = std::max(steps, 1);
  reciprocalSteps_ = 1.0f / float(stepCount_);
  stageWeight_ = std::max(stages_[found].weight, 0);
  step_ = 0;
  weightBefore_ = 0;
  for (int i = 0; i < found; ++i) weightBefore_ += stages_[i].weight;
  std::uint8_t flag = 0;
  if (steps < 1) {
    weightBefore_ += stages_[found].weight;
    flag = 1;
  }
  post(progress(), flag);
}

void LoadingProgress::setStep(std::uint8_t flag, int step) {
  if (!active()) return;
  if (step < 0) step = stepCount_;
  step_ = std::clamp(step, 0, stepCount_);
  post(progress(), flag);
}

void LoadingProgress::end() {
  if (!active()) return;
  stages_ = nullptr;
  post(-1.0f, 0);
}

// ---- module_loc_mgr_c ------------------------------------------------------------------

namespace {

// Why the last data_get found no location: its file, whether the file is there, and what
// is wrong with it (plain storage: nothing of it is left to free at exit).
struct LocationFault {
  char file[48] = {};
  bool exists = false;
  const char* what = "";
  void set(const std::string& name, bool there, const char* why) {
    std::snprintf(file, sizeof file, "%s", name.c_str());
    exists = there;
    what = why;
  }
};
constexpr char kMissing[] = "missing; the character cannot enter the location";
constexpr char kDamaged[] = "no readable settings tree; the character cannot enter the location";

// The game tables hold a record of this very location (a finder gives the first record
// for an id it lacks).
bool KnownLocation(std::uint32_t id) {
  const logic_location* record = findLocation(id);
  return record && record->id == id;
}

LocationFault& locationFault() {
  static LocationFault fault;
  return fault;
}
module_loc_mgr_c* g_manager = nullptr;

servlib::storage_folder_c* ReadFolderFile(const std::string& name, bool& exists, bool& readOk) {
  SharedFileBuffer file = LoadFileSync(name.c_str());
  exists = bool(file);
  readOk = false;
  if (!exists) return nullptr;
  auto* folder = new servlib::storage_folder_c();
  readOk = ReadLocationFolder(file.data(), file.size(), *folder);
  return folder;
}
}  // namespace

bool ReadLocationFolder(const std::uint8_t* bytes, std::uint32_t size, servlib::storage_folder_c& folder) {
  stream_input_inmemory in(bytes, size);
  return folder.read(in, 0);
}

location_c*& LocationBeingDestroyed() {
  static location_c* location = nullptr;
  return location;
}

bool& LocationsShuttingDown() {
  static bool flag = false;
  return flag;
}

location_c* CurrentLocation() { return g_manager ? g_manager->current() : nullptr; }

module_loc_mgr_c::module_loc_mgr_c() : basemodule_c(kModuleId) {
  loaded_.reserve(1);
  g_manager = this;
}

module_loc_mgr_c::~module_loc_mgr_c() {
  module_stop(this);
  while (!loaded_.empty()) {
    location_c* location = loaded_.back();
    loaded_.pop_back();
    delete location;
  }
  loaded_.shrink_to_fit();
  current_.release();
  shutdown_.unlink();
  if (g_manager == this) g_manager = nullptr;
}

module_loc_mgr_c* module_loc_mgr_c::instance() { return g_manager; }

location_c* module_loc_mgr_c::enterLocation(std::uint32_t id) {
  location_c* previous = current_.get();
  if (previous && previous->id == id) {
    previous->activateExtras();
    return previous;
  }
  if (previous && !unloadLocation()) return nullptr;
  LoadingProgress& progress = loadingProgress();
  progress.begin();
  location_c* result = loadLocation(id);
  progress.end();
  if (result) {
    current_ = result;
    result->activate();
    return result;
  }
  // The location current before stays loaded: it becomes current and active again.
  current_ = previous;
  if (previous) previous->activate();
  return nullptr;
}

location_c* module_loc_mgr_c::loadLocation(std::uint32_t id) {
  for (location_c* location : loaded_)
    if (location->id == id) return location;
  if (id == 0) return nullptr;
  LoadingProgress& progress = loadingProgress();
  progress.beginStage("getdata", 10);
  servlib::storage_folder_c* folder = data_get(id, 0);
  if (!folder) {
    // No location: the session shows the player why and goes back to the log-in; the game
    // goes on. The file is named when the folder should hold it whole: it is there but
    // damaged, or the game tables know the location. An id that neither knows is the
    // server's to answer for, not damage to the data.
    const LocationFault& fault = locationFault();
    if (fault.exists || KnownLocation(id)) refl::reportDamagedFileOnce(fault.file, fault.what);
    return nullptr;
  }
  progress.setStep(0, 9);
  auto* location = new location_c();
  ModelUpdater& updater = modelUpdater();
  updater.beginLoading();
  location->load(id, folder);
  updater.endLoading();
  loaded_.push_back(location);
  delete folder;
  return location;
}

servlib::storage_folder_c* module_loc_mgr_c::data_get(std::uint32_t id, int) {
  const std::string base = "locations/" + std::to_string(id);
  bool exists = false, readOk = false;
  servlib::storage_folder_c* folder = ReadFolderFile(base + ".loc", exists, readOk);
  locationFault().set(base + ".loc", exists, exists ? kDamaged : kMissing);
  if (!exists) return nullptr;
  if (!readOk) {
    delete folder;
    return nullptr;
  }
  if (folder->count() == 0 || folder->find_general()) return folder;
  // A ".loc" without "general" supplements the ".loc2" of the same id.
  servlib::storage_folder_c* merged = ReadFolderFile(base + ".loc2", exists, readOk);
  if (!exists) return folder;
  if (!readOk) {
    // A damaged base is refused as a damaged ".loc" is, not merged in part.
    locationFault().set(base + ".loc2", true, kDamaged);
    delete merged;
    delete folder;
    return nullptr;
  }
  for (std::uint32_t i = 0; i < folder->count(); ++i) merged->add(folder->child(i));
  // The children now belong to the merged folder.
  folder->children.reset_count();
  delete folder;
  return merged;
}

bool module_loc_mgr_c::unloadLocation() {
  location_c* location = current_.get();
  if (!location) return true;
  if (gmessenger_c* bus = gmessenger_c::instance()) {
    gmessage_param_s param = gmessage_param_s::of(location->id);
    if (bus->send(gmsg_loc_unloaded, param) & (gmsg_stop | gmsg_custom)) return false;
  }
  location->unload();
  current_.release();
  return true;
}

bool module_loc_mgr_c::dropLocation(std::uint32_t id) {
  auto it = std::find_if(loaded_.begin(), loaded_.end(), [id](location_c* l) { return l->id == id; });
  if (it == loaded_.end()) return true;
  location_c* location = *it;
  if (location == current_.get() && !unloadLocation()) return false;
  loaded_.erase(it);
  delete location;
  if (gmessenger_c* bus = gmessenger_c::instance()) {
    gmessage_param_s param = gmessage_param_s::of(id);
    bus->send(gmsg_loc_12, param);
  }
  return true;
}

void module_loc_mgr_c::shutdown() {
  unloadLocation();
  LocationsShuttingDown() = true;
  while (!loaded_.empty()) {
    location_c* location = loaded_.back();
    loaded_.pop_back();
    delete location;
  }
  LocationsShuttingDown() = false;
}
