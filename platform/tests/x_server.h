// An X server of a test program's own (Xvfb on a display number the program picks) and a
// hand on it (xdotool), for the tests of what the client shows on a real display.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace orv_test {

// Runs a shell command on the test's display; returns its standard output, or nothing
// when it failed.
inline bool runOnDisplay(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return false;
  std::string text;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  const int status = pclose(pipe);
  if (out) *out = text;
  return status == 0;
}

// xdotool with the arguments; false when it failed.
inline bool xdotool(const std::string& args, std::string* out = nullptr) {
  return runOnDisplay("xdotool " + args, out);
}

class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() { stop(); }

  // Starts Xvfb on display `number` and points DISPLAY at it. Empty on success; otherwise
  // why no server could start (the test then skips, saying so).
  std::string start(int number) {
    if (!runOnDisplay("command -v Xvfb") || !runOnDisplay("command -v xdotool"))
      return "Xvfb or xdotool is not installed (scripts/install-deps installs them)";
    const std::string display = ":" + std::to_string(number);
    const char* argv[] = {"Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
      pid_ = 0;
      return "Xvfb could not be started";
    }
    setenv("DISPLAY", display.c_str(), 1);
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return "Xvfb ended at once (display " + display + " taken?)";
      }
      if (xdotool("getdisplaygeometry")) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    return "Xvfb did not answer on " + display;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// Waits until a visible window whose name matches `pattern` (xdotool's search) is shown;
// its id, or empty after `seconds`.
inline std::string waitForWindow(const std::string& searchArgs, double seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::string out;
    if (xdotool("search --onlyvisible " + searchArgs, &out) && !out.empty()) return out.substr(0, out.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};
inline WindowGeometry windowGeometry(const std::string& window) {
  WindowGeometry g;
  std::string out;
  if (!xdotool("getwindowgeometry --shell " + window, &out)) return g;
  std::sscanf(out.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y, &g.width, &g.height);
  return g;
}

}  // namespace orv_test
