// The location tests' fixture: the library pools, a message bus whose location messages
// are recorded as text lines, the recording links, and the loader over the location files
// that scripts/make-location-data writes (made once per program).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/modules/messenger.h"
#include "app/modules/module.h"
#include "core/archive/loader.h"
#include "core/memory/pools.h"
#include "platform/fs.h"
#include "render/tests/loader_fixture.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"
#include "world/location/tests/location_fakes.h"

namespace locationtest {

class LibraryPools : public testing::Environment {
 public:
  void SetUp() override { servlib::initialize(); }
  void TearDown() override { servlib::shutdown(); }
};
// Registered once for the whole test program.
inline const testing::Environment* const g_locationPools = testing::AddGlobalTestEnvironment(new LibraryPools);

// Records the location messages 6 to 15 as lines: "9 <fraction x 360> <flag>", "12 <id>",
// "15 <id>", the others by number alone.
class MessageRecorder final : public gmessage_receiver_c {
 public:
  MessageRecorder(int id, Log& log, std::uint32_t* answer) : gmessage_receiver_c(id), log_(log), answer_(answer) {}
  std::uint32_t handle(gmessage_param_s& p) override {
    char line[64];
    switch (id()) {
      case gmsg_loading_progress: {
        struct {
          float fraction;
          std::uint8_t flag;
        } data = p.get<decltype(data)>();
        if (data.fraction < 0)
          std::snprintf(line, sizeof line, "9 end %d", data.flag);
        else
          std::snprintf(line, sizeof line, "9 %.2f %d", double(data.fraction) * 360.0, data.flag);
        break;
      }
      case gmsg_loc_12:
      case gmsg_loc_unloaded:
        std::snprintf(line, sizeof line, "%d %u", id(), p.get<std::uint32_t>());
        break;
      default:
        std::snprintf(line, sizeof line, "%d", id());
    }
    log_.push_back(line);
    return id() == gmsg_loc_unloaded && answer_ ? *answer_ : 0;
  }
  void removed() override {}

 private:
  Log& log_;
  std::uint32_t* answer_;
};

class LocationTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    render_test::WriteTestArchiveSet();
    ASSERT_EQ(std::system("python3 " ORV_SOURCE_DIR "/scripts/make-location-data data tests"), 0);
  }
  void SetUp() override {
    ASSERT_TRUE(StartArchiveFS());
    bus = std::make_unique<gmessenger_c>();
    for (int id = 6; id <= 15; ++id)
      if (id != 8) recorders.push_back(std::make_unique<MessageRecorder>(id, messages, &veto));
  }
  void TearDown() override {
    manager.reset();
    recorders.clear();
    bus.reset();
    render_test::DrainLoader();
    ShutdownArchiveFS();
  }
  module_loc_mgr_c& makeManager() {
    manager = std::make_unique<module_loc_mgr_c>();
    return *manager;
  }

  LocationLinksScope links;
  Log messages;
  std::uint32_t veto = 0;
  std::unique_ptr<gmessenger_c> bus;
  std::vector<std::unique_ptr<MessageRecorder>> recorders;
  std::unique_ptr<module_loc_mgr_c> manager;
};

}  // namespace locationtest
