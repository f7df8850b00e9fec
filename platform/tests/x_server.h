// An X server of a test program's own (Xvfb on a display number the program picks) and a
// hand on it (xdotool), for the tests of what the client shows on a real display.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

// The visible windows of this program as the toolkit shows them (its popup menus; the
// small windows it keeps for itself and the main window left out).
inline std::vector<WindowGeometry> shownMenus() {
  std::string out;
  std::vector<WindowGeometry> windows;
  // Named by the program as well: the main window on the display has its caption.
  const std::string name = std::string("'^") + program_invocation_short_name + "$'";
  if (!xdotool("search --all --onlyvisible --classname --name " + name, &out)) return windows;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string id = out.substr(start, end - start);
    start = end + 1;
    if (id.empty()) continue;
    const WindowGeometry g = windowGeometry(id);
    if (g.width > 20 && g.height > 20) windows.push_back(g);
  }
  return windows;
}

// Waits until `count` menu windows are shown; the last one opened (the rightmost), or
// an empty geometry after a while.
inline WindowGeometry waitForMenus(size_t count) {
  for (int i = 0; i < 200; ++i) {
    const std::vector<WindowGeometry> menus = shownMenus();
    if (menus.size() >= count) {
      WindowGeometry last = menus[0];
      for (const auto& m : menus)
        if (m.x > last.x) last = m;
      return last;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

inline void clickAt(int x, int y) {
  xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  xdotool("click 1");
}

// Runs `show` on this thread (it blocks until the user answers) while `hand` plays the
// user on another. Should the hand not end the window, Escape is pressed after a while
// until it ends, so that a failing test still ends.
template <class Show, class Hand>
auto whileUserActs(Show show, Hand hand) {
  std::atomic<bool> done{false};
  std::thread user([&] {
    hand();
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (!done) {
      xdotool("key Escape");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  auto result = show();
  done = true;
  user.join();
  return result;
}

// Starts an X server on display `number` once for the whole program, and the screen on
// it: the desktop toolkit, once started, keeps its connection to the server until the
// process ends. Empty when the display is there; otherwise why not.
inline const std::string& startDisplayOnce(int number, bool (*openDisplay)()) {
  static const std::string* reason = [&] {
    // The toolkit's accessibility bridge and settings store are the desktop session's;
    // the test's server has none.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    static XServer server;
    std::string why = server.start(number);
    if (why.empty() && !openDisplay()) why = "the screen or the desktop toolkit could not start on the test's X server";
    std::atexit([] { server.stop(); });
    return new std::string(why);
  }();
  return *reason;
}

}  // namespace orv_test
