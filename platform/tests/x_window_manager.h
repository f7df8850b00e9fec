// A window manager (openbox) on a test's display, for tests that need a desktop's
// behaviour: decorations, minimise, activation, docks and their struts.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/tests/x_server.h"

namespace orv_test {

// Runs openbox on the display DISPLAY names while it lives.
class WindowManager {
 public:
  WindowManager() = default;
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  ~WindowManager() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  // Empty once it manages the display (openbox runs its start-up command only then);
  // otherwise why not, with what it said.
  std::string start() {
    namespace fs = std::filesystem;
    if (!onPath("openbox")) return "openbox is not installed (scripts/install-deps installs it)";
    const fs::path ready = fs::current_path() / ("openbox_" + std::to_string(getpid()) + ".ready");
    const std::string said = (fs::current_path() / ("openbox_" + std::to_string(getpid()) + ".err")).string();
    fs::remove(ready);
    const std::string command = "touch '" + ready.string() + "'";
    const char* argv[] = {"openbox", "--startup", command.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int failed = posix_spawnp(&pid_, "openbox", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
      pid_ = 0;
      return "openbox could not be started";
    }
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !fs::exists(ready) && std::chrono::steady_clock::now() < end;) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::error_code ignored;
    if (fs::remove(ready, ignored)) {
      fs::remove(said, ignored);
      return {};
    }
    std::ifstream in(said);
    return "openbox did not take the display; it said: " +
           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  pid_t pid_ = 0;
};

}  // namespace orv_test
