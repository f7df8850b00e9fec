// A window manager on a test's display, for tests that need a desktop's behaviour:
// decorations, minimise, maximise, activation, docks and their struts. Four kinds:
// openbox, xfwm4 and metacity (each publishes its frame's widths, _NET_FRAME_EXTENTS, and
// takes the desktop's requests: full screen, maximise; metacity also makes a window
// without decorations that covers its monitor full screen by itself), and twm (neither: a
// reparenting manager of the ICCCM alone).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/x_server.h"

namespace orv_test {

enum class ManagerKind { Openbox, Xfwm4, Twm, Metacity };

inline const char* managerName(ManagerKind kind) {
  switch (kind) {
    case ManagerKind::Xfwm4: return "xfwm4";
    case ManagerKind::Twm: return "twm";
    case ManagerKind::Metacity: return "metacity";
    default: return "openbox";
  }
}

// Runs a window manager on the display DISPLAY names while it lives.
class WindowManager {
 public:
  WindowManager() = default;
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  ~WindowManager() { stop(); }

  // Stops the manager (its whole process group) or lets it go on: a manager held so reads
  // nothing the display sends it, as a busy machine's may not for a while.
  void hold(bool held) {
    if (pid_ > 0) kill(-pid_, held ? SIGSTOP : SIGCONT);
  }

  // Ends the manager (and, for xfwm4, its session bus and settings service: the whole
  // process group it was started in). It returns once every process of the group has
  // ended: the group's leader (dbus-run-session for xfwm4) ends at once, while the manager
  // itself may still be giving its windows back and holding the root window's redirect,
  // which a manager started next would find taken.
  void stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    kill(-pid_, SIGCONT);
    waitpid(pid_, nullptr, 0);
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         groupRuns(pid_) && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pid_ = 0;
  }

  // Empty once it manages the display; otherwise why not, with what it said.
  //  - openbox runs its start-up command once it manages the display;
  //  - xfwm4 runs on a session bus of its own (its settings service is reached there),
  //    its compositor as asked, its settings in a folder of the test's own; it manages
  //    the display once it names its check window on the root window;
  //  - twm manages it once it has marked the root window with its colours;
  //  - metacity keeps its settings in memory (no settings service, no accessibility bus)
  //    and manages the display once it names its check window on the root window.
  std::string start(ManagerKind kind = ManagerKind::Openbox, bool compositor = false) {
    namespace fs = std::filesystem;
    if (!runGuardFailure().empty()) return runGuardFailure();
    const std::string name = managerName(kind);
    const std::string stem = (runFolder() / (name + "_" + std::to_string(getpid()))).string();
    const fs::path ready = stem + ".ready";
    const std::string said = stem + ".err";
    fs::remove(ready);
    std::vector<std::string> args;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::string needed = name;
    switch (kind) {
      case ManagerKind::Openbox:
        args = {"openbox", "--startup", "touch '" + ready.string() + "'"};
        break;
      case ManagerKind::Xfwm4:
        needed = "dbus-run-session";
        if (!onPath("xfwm4")) return "xfwm4 is not installed (scripts/install-deps installs it)";
        args = {"dbus-run-session", "--", "xfwm4", "--sm-client-disable",
                compositor ? "--compositor=on" : "--compositor=off"};
        fs::create_directories(stem + ".config");
        env.push_back("XDG_CONFIG_HOME=" + stem + ".config");
        break;
      case ManagerKind::Twm:
        args = {"twm"};
        break;
      case ManagerKind::Metacity:
        args = {"metacity", "--sm-disable", "--compositor=none"};
        env.push_back("GSETTINGS_BACKEND=memory");
        env.push_back("NO_AT_BRIDGE=1");
        break;
    }
    if (!onPath(needed)) return needed + " is not installed (scripts/install-deps installs it)";
    if (kind != ManagerKind::Openbox && !onPath("xprop"))
      return "xprop is not installed (scripts/install-deps installs it)";
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int failed = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
      pid_ = 0;
      return name + " could not be started";
    }
    const auto manages = [&] {
      switch (kind) {
        case ManagerKind::Openbox: return fs::exists(ready);
        case ManagerKind::Xfwm4:
        case ManagerKind::Metacity: return rootHas("_NET_SUPPORTING_WM_CHECK", "window id");
        case ManagerKind::Twm: return rootHas("_MIT_PRIORITY_COLORS", "=");
      }
      return false;
    };
    bool managing = false;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end;) {
      if ((managing = manages())) break;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::error_code ignored;
    fs::remove(ready, ignored);
    if (managing) {
      fs::remove(said, ignored);
      return {};
    }
    std::ifstream in(said);
    return name + " did not take the display; it said: " +
           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  // Whether the root window has that property, its text as xprop gives it holding `part`.
  static bool rootHas(const std::string& property, const std::string& part) {
    std::string out;
    return runOnDisplay("xprop -root " + property, &out) && out.find(part) != std::string::npos &&
           out.find("not found") == std::string::npos;
  }

  // Whether a process of that group still runs (one that ended and waits for its parent
  // to take its status, a zombie, no longer does).
  static bool groupRuns(pid_t group) {
    namespace fs = std::filesystem;
    std::error_code failed;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", failed)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "stat");
      const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // "pid (name) state ppid pgrp ...": the name ends at the last ')'.
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      long parent = 0, pgrp = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) == 3 && pgrp == group &&
          state != 'Z' && state != 'X')
        return true;
    }
    return false;
  }

  pid_t pid_ = 0;
};

}  // namespace orv_test
