// The location manager: the module that owns every loaded location, knows the current
// one, reads location files from the archive and reports loading progress on the
// message bus. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "app/events/system_events.h"
#include "app/modules/module.h"
#include "core/file/file_access.h"
#include "core/strings/byte_buffer.h"
#include "core/strings/safe_ptr.h"

namespace servlib {
class storage_folder_c;
}
class location_c;

// A stream over a file already in memory. A file that begins with "slcb" is unpacked
// into a buffer of its own first; a file that does not unpack reads as an empty stream.
class stream_input_inmemory final : public servlib::stream_input_c {
 public:
  stream_input_inmemory(const std::uint8_t* bytes, std::uint32_t length);
  ~stream_input_inmemory() override;
  stream_input_inmemory(const stream_input_inmemory&) = delete;
  stream_input_inmemory& operator=(const stream_input_inmemory&) = delete;

  int read(void* buffer, unsigned n) override;
  int size() override { return int(size_); }
  std::int64_t remaining() override { return std::int64_t(size_) - position_; }

 private:
  const std::uint8_t* data_;
  std::uint32_t size_;
  std::uint32_t position_ = 0;
  servlib::byte_buffer unpacked_;
};

// The loading-progress tracker: five stages of fixed weights (360 in all); every change
// posts message 9 with the fraction done and a flag byte (fraction -1: loading ended).
class LoadingProgress {
 public:
  struct Stage {
    const char* name;
    std::int32_t weight;
  };
  static constexpr int kStageCount = 5;
  static const Stage kStages[kStageCount];

  // Starts tracking (nothing while active) and posts fraction 0.
  void begin();
  // Starts a stage of the table; an unknown name ends tracking and posts -1.
  void beginStage(const char* name, int steps);
  // Moves to a step of the current stage (negative: the last).
  void setStep(std::uint8_t flag, int step);
  // Ends tracking and posts -1 with flag 0 when active.
  void end();
  bool active() const { return stages_ != nullptr; }

 private:
  void post(float fraction, std::uint8_t flag);
  float progress() const;

  const Stage* stages_ = nullptr;
  int stageCount_ = 0;
  std::int32_t totalWeight_ = 0;
  float reciprocalTotal_ = 0;
  std::int32_t stageWeight_ = 0;
  std::int32_t stepCount_ = 0;
  float reciprocalSteps_ = 0;
  std::int32_t step_ = 0;
  std::int32_t weightBefore_ = 0;
};
LoadingProgress& loadingProgress();

// Posts loading progress on the message bus: the fraction and the flag byte.
void PostLoadingProgress(float fraction, std::uint8_t flag);

class module_loc_mgr_c final : public basemodule_c {
 public:
  static constexpr int kModuleId = 5;

  module_loc_mgr_c();
  ~module_loc_mgr_c() override;
  // The live manager, or null.
  static module_loc_mgr_c* instance();

  // Makes the location current, loading it when needed; null when it cannot (the one
  // current before is current and active again).
  location_c* enterLocation(std::uint32_t id);
  location_c* loadLocation(std::uint32_t id);
  // False when a receiver of message 15 vetoed.
  bool unloadLocation();
  bool dropLocation(std::uint32_t id);
  // The folder of the location's file, merged with its ".loc2" when the ".loc" has no
  // "general" folder; null when the ".loc" is missing or unreadable, or the ".loc2" it
  // needs is there but unreadable. The caller deletes it.
  servlib::storage_folder_c* data_get(std::uint32_t id, int unused);

  location_c* current() const { return current_.get(); }
  const std::vector<location_c*>& loaded() const { return loaded_; }

  // Unloads and deletes every location (the shutdown).
  void shutdown();

 private:
  class shutdownclazz55 final : public system_event_receiver_c {
   public:
    explicit shutdownclazz55(module_loc_mgr_c* owner) : system_event_receiver_c(2), owner_(owner) {}
    std::uint32_t handle(const void*) override {
      owner_->shutdown();
      return 0;
    }
    void removed() override {}

   private:
    module_loc_mgr_c* owner_;
  };

  shutdownclazz55 shutdown_{this};
  SafePtr<location_c> current_;
  std::vector<location_c*> loaded_;  // owned, in load order
};

// The location a destructor is running for (objects compare against it so as not to
// relink into a dying location; null again once that destructor is done), and the flag
// set while the shutdown deletes every location.
location_c*& LocationBeingDestroyed();
bool& LocationsShuttingDown();

// Reads a location file's bytes (plain or "slcb"-packed) into the folder; false when the
// settings tree refuses them.
bool ReadLocationFolder(const std::uint8_t* bytes, std::uint32_t size, servlib::storage_folder_c& folder);

// The current location of the live manager, or null.
location_c* CurrentLocation();
