// Linked into every test program: the program runs in a folder of its own below its
// working directory, named after its process id, so tests that ctest runs side by side
// (one process per test), or two runs of one program, never share the files they write.
// The temporary folder is the run's own too: TEMP, TMPDIR and TEST_TMPDIR name a folder
// inside it, so testing::TempDir(), std::filesystem::temp_directory_path() and the code
// that keeps its state files under TEMP or TMPDIR give each run its own files. The folder
// goes at the end and the variables get their earlier values back.
// A program killed before its end (ctest's time limit, Ctrl+C) cannot remove its folder:
// where the program has a run's watcher (platform/tests/run_guard.h), the folder is named
// to it, which removes it then; and every start removes the folders of runs whose process
// no longer exists.
// No session bus (DBUS_SESSION_BUS_ADDRESS=disabled:), whether ctest or a developer runs
// the program: a client under test neither talks to the desktop's bus nor, where there is
// none and dbus-x11 is installed, has SDL start one through dbus-launch, whose daemon
// outlives the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// In a namespace of its own: the program's sources compile in batches with this file
// last (cmake/unity.cmake), and their file-scope names reach it.
namespace orv_test_folder {
namespace {

constexpr std::array<const char*, 3> kTemporaryFolderVariables = {"TEMP", "TMPDIR", "TEST_TMPDIR"};
constexpr const char* kSessionBus = "DBUS_SESSION_BUS_ADDRESS";

class PrivateFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    std::error_code ec;
    previous_ = std::filesystem::current_path(ec);
    folder_ = previous_ / ("run-" + std::to_string(::getpid()));
    removeFoldersOfEndedRuns();
    std::filesystem::remove_all(folder_, ec);
    std::filesystem::create_directories(folder_ / "temp", ec);
    nameToTheRunsWatcher();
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
  // The folders beside this one whose program is gone (a folder whose number a live
  // process has now is kept).
  void removeFoldersOfEndedRuns() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(previous_, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("run-", 0) != 0 || name.size() == 4) continue;
      if (name.find_first_not_of("0123456789", 4) != std::string::npos) continue;
      const long pid = std::strtol(name.c_str() + 4, nullptr, 10);
      if (pid <= 0 || pid == ::getpid()) continue;
      if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
  // The run's watcher of this program is the last of the marks (ORV_TEST_RUNS); it
  // removes the folders listed in its folder's "elsewhere" when the program did not end
  // on its own.
  void nameToTheRunsWatcher() const {
    const char* marks = std::getenv("ORV_TEST_RUNS");
    if (!marks || !*marks) return;
    const std::string all = marks;
    const std::string run = all.substr(all.rfind(':') + 1);
    std::error_code ec;
    if (run.empty() || !std::filesystem::is_directory(run, ec)) return;
    std::ofstream(std::filesystem::path(run) / "elsewhere", std::ios::app) << folder_.string() << "\n";
  }

  std::filesystem::path previous_;
  std::filesystem::path folder_;
  std::array<std::optional<std::string>, kTemporaryFolderVariables.size()> saved_;
  std::optional<std::string> bus_;
};

::testing::Environment* const kPrivateFolder = ::testing::AddGlobalTestEnvironment(new PrivateFolder);

}  // namespace
}  // namespace orv_test_folder
