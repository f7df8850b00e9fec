// Linked into every test program: the program runs in a folder of its own below its
// working directory, named after its process id, so tests that ctest runs side by side
// (one process per test), or two runs of one program, never share the files they write.
// The temporary folder is the run's own too: TEMP, TMPDIR and TEST_TMPDIR name a folder
// inside it, so testing::TempDir(), std::filesystem::temp_directory_path() and the code
// that keeps its state files under TEMP or TMPDIR give each run its own files. The folder
// goes at the end and the variables get their earlier values back.
// No session bus (DBUS_SESSION_BUS_ADDRESS=disabled:), whether ctest or a developer runs
// the program: a client under test neither talks to the desktop's bus nor, where there is
// none and dbus-x11 is installed, has SDL start one through dbus-launch, whose daemon
// outlives the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace {

constexpr std::array<const char*, 3> kTemporaryFolderVariables = {"TEMP", "TMPDIR", "TEST_TMPDIR"};
constexpr const char* kSessionBus = "DBUS_SESSION_BUS_ADDRESS";

class PrivateFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    std::error_code ec;
    previous_ = std::filesystem::current_path(ec);
    folder_ = previous_ / ("run-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_, ec);
    std::filesystem::create_directories(folder_ / "temp", ec);
    std::filesystem::current_path(folder_, ec);
    const std::string temp = (folder_ / "temp").string();
    for (std::size_t i = 0; i < kTemporaryFolderVariables.size(); ++i) {
      const char* value = std::getenv(kTemporaryFolderVariables[i]);
      if (value) saved_[i] = value;
      ::setenv(kTemporaryFolderVariables[i], temp.c_str(), 1);
    }
    if (const char* bus = std::getenv(kSessionBus)) bus_ = bus;
    ::setenv(kSessionBus, "disabled:", 1);
  }
  void TearDown() override {
    for (std::size_t i = 0; i < kTemporaryFolderVariables.size(); ++i) {
      if (saved_[i]) ::setenv(kTemporaryFolderVariables[i], saved_[i]->c_str(), 1);
      else ::unsetenv(kTemporaryFolderVariables[i]);
    }
    if (bus_) ::setenv(kSessionBus, bus_->c_str(), 1);
    else ::unsetenv(kSessionBus);
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path folder_;
  std::array<std::optional<std::string>, kTemporaryFolderVariables.size()> saved_;
  std::optional<std::string> bus_;
};

::testing::Environment* const kPrivateFolder = ::testing::AddGlobalTestEnvironment(new PrivateFolder);

}  // namespace
