// An X server of a test program's own (Xvfb on a free display it picks itself) and a
// hand on it (xdotool), for the tests of what the client shows on a real display.
#pragma once
#include <fcntl.h>
#include <poll.h>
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

#include "platform/tests/run_guard.h"

extern char** environ;

namespace orv_test {

// Runs a shell command on the test's display; returns its standard output, or nothing
// when it failed. The output is read until the command ends, not until its pipe closes:
// a process the test forks meanwhile (a box drawn by a child) holds a copy of the pipe
// for as long as it lives.
inline bool runOnDisplay(const std::string& command, std::string* out = nullptr) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (failed) {
    close(fds[0]);
    return false;
  }
  std::string text;
  int status = 0;
  bool ended = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, ended ? 0 : 50) > 0) {
      char buffer[256];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) break;
    }
    if (ended) break;  // all it wrote is read
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) waitpid(pid, &status, 0);
  close(fds[0]);
  if (out) *out = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// xdotool with the arguments; false when it failed.
inline bool xdotool(const std::string& args, std::string* out = nullptr) {
  return runOnDisplay("xdotool " + args, out);
}

// Whether a program can be started by its name.
inline bool onPath(const std::string& program) {
  return std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
}

// An X server of the test's own. Xvfb picks a display nobody uses (-displayfd) and
// writes its number once it takes connections, so two test programs running at once
// each get a server of their own and never drive the other's.
class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() { stop(); }

  // Starts the server with one screen of that size and points DISPLAY at it. Empty on
  // success; otherwise why no server runs, which fails the test: scripts/install-deps
  // installs Xvfb and the tools named (xdotool, xclip), so a display test that cannot
  // run where `make test` ran is a fault, never a pass.
  std::string start(int width = 1280, int height = 1024, const std::vector<std::string>& tools = {"xdotool"}) {
    if (!runGuardFailure().empty()) return runGuardFailure();
    std::vector<std::string> needed = {"Xvfb"};
    needed.insert(needed.end(), tools.begin(), tools.end());
    for (const std::string& tool : needed)
      if (!onPath(tool)) return tool + " is not installed (scripts/install-deps installs it)";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "no pipe for Xvfb's display number";
    const int writeEnd = 100;  // above what a test has open; not closed at the exec
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(writeEnd);
    // -noreset: the server stays as it is when its last client leaves; otherwise a
    // client that connects while it starts over (one test's game ended, the next one
    // starting) may be refused.
    const char* argv[] = {"Xvfb",   "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                          "tcp",    "-noreset",   nullptr};
    errorFile_ = (runFolder() / ("xvfb_" + std::to_string(getpid()) + "_" + std::to_string(++started()) + ".err")).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], writeEnd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed) {
      close(fds[0]);
      pid_ = 0;
      return "Xvfb could not be started";
    }
    // The number comes once the server is ready; an end of the pipe without it is a
    // server that ended.
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (char c = 0; std::chrono::steady_clock::now() < end;) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      stop();
      return "Xvfb did not start: " + errorText();
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    return {};
  }

  // The server's display (":<number>"), empty before it started.
  const std::string& display() const { return display_; }

  // A server a test stopped (SIGSTOP) and left so is continued to take the signal.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    std::remove(errorFile_.c_str());
  }

 private:
  std::string errorText() const {
    std::string text;
    if (FILE* f = std::fopen(errorFile_.c_str(), "r")) {
      char buffer[256];
      while (size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
      std::fclose(f);
    }
    return text.empty() ? "it said nothing" : text;
  }

  // How many servers the program started: each has an error file of its own.
  static std::atomic<int>& started() {
    static std::atomic<int> count{0};
    return count;
  }

  pid_t pid_ = 0;
  std::string display_, errorFile_;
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

// Waits until a visible window has exactly this caption (also one the display's text
// search does not match: SDL's boxes name themselves in UTF-8 only); its id, or empty
// after `seconds`.
inline std::string waitForCaption(const std::string& caption, double seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::string ids;
    xdotool("search --onlyvisible --class '.*'", &ids);
    size_t start = 0;
    while (start < ids.size()) {
      size_t stop = ids.find('\n', start);
      if (stop == std::string::npos) stop = ids.size();
      const std::string id = ids.substr(start, stop - start);
      start = stop + 1;
      std::string name;
      if (!id.empty() && xdotool("getwindowname " + id, &name) && name == caption + "\n") return id;
    }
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

// Starts an X server once for the whole program, and the screen on it: the desktop
// toolkit, once started, keeps its connection to the server until the process ends.
// Empty when the display is there; otherwise why not (the tests then fail with it).
inline const std::string& startDisplayOnce(bool (*openDisplay)()) {
  static const std::string* reason = [&] {
    // The toolkit's accessibility bridge and settings store are the desktop session's;
    // the test's server has none.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    static XServer server;
    std::string why = server.start();
    if (why.empty() && !openDisplay()) why = "the screen or the desktop toolkit could not start on the test's X server";
    std::atexit([] { server.stop(); });
    return new std::string(why);
  }();
  return *reason;
}

}  // namespace orv_test
