// An X server with real display modes and real monitors, for the tests of full screen at
// another mode: Xorg with the dummy video driver on a free display, its configuration
// and log in a folder of its own. The driver's outputs offer 1280x800 and 1024x768 (and
// the driver's own list of smaller modes). The desks:
// - one: the first output, the primary monitor, at 1280x800;
// - two: a second output at 1280x800 stands to its right (the driver makes its outputs
//   connected once a mode is set on them, which xrandr does here): two real monitors,
//   each with its own modes;
// - split: the first output at 2560x800, split into two monitors of 1280x800 (xrandr
//   --setmonitor), as a desktop defines monitors on one wide screen.
// Xorg runs as whoever runs the tests: the server binary itself (the one the `Xorg`
// wrapper starts, in the X libraries' folder), not the wrapper, which wants the console
// of a user who is not root. The dummy driver needs no device, so any user can run it;
// root starts it as `nobody`, so the road every developer takes is the one CI takes.
// scripts/install-deps installs it.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/tests/x_server.h"

extern char** environ;

namespace orv_test {

// The monitor modes the configuration names, as xrandr and the server's log call them
// (the wide one for the split screen alone).
constexpr const char* kXorgWideModeLine =
    "  Modeline \"2560x800\" 134.00 2560 2608 2640 2720 800 803 813 823 +hsync -vsync\n";
constexpr const char* kXorgModeLines =
    "  Modeline \"1280x800\" 83.50 1280 1352 1480 1680 800 803 809 831 -hsync +vsync\n"
    "  Modeline \"1024x768\" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync\n";

class XorgServer {
 public:
  XorgServer() = default;
  XorgServer(const XorgServer&) = delete;
  XorgServer& operator=(const XorgServer&) = delete;
  ~XorgServer() { stop(); }

  enum class Desk { One, Two, Split };

  // Starts Xorg with that desk and points DISPLAY at it (until stop). Empty on success; otherwise why
  // no server runs, which fails the test.
  std::string start(Desk desk) {
    for (const char* tool : {"xrandr", "xdotool"})
      if (!onPath(tool)) return std::string(tool) + " is not installed (scripts/install-deps installs it)";
    if (!runGuardFailure().empty()) return runGuardFailure();
    const std::string server = serverBinary();
    if (server.empty()) return "the Xorg server is not installed (scripts/install-deps installs it)";
    if (!std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so"))
      return "Xorg's dummy video driver is not installed (scripts/install-deps installs it)";
    // Root hands the server to `nobody`, whose files are its own folder's alone.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (uid == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (!nobody) return "root starts Xorg as `nobody`, and there is no such user";
      uid = nobody->pw_uid;
      gid = nobody->pw_gid;
    }
    std::string pattern = (runFolder() / "xorg_XXXXXX").string();
    if (!mkdtemp(pattern.data())) return std::string("no folder for Xorg's configuration: ") + std::strerror(errno);
    folder_ = pattern.c_str();
    std::filesystem::create_directory(folder_ / "conf.d");
    std::ofstream(folder_ / "xorg.conf") << configuration(desk);
    const std::string config = (folder_ / "xorg.conf").string(), configDir = (folder_ / "conf.d").string(),
                      log = (folder_ / "Xorg.log").string(), err = (folder_ / "Xorg.err").string();
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errFd < 0) return "no file for Xorg's errors: " + std::string(std::strerror(errno));
    if (geteuid() == 0)
      for (const std::string& path : {folder_.string(), configDir, config, err})
        if (chown(path.c_str(), uid, gid) != 0) {
          close(errFd);
          return "Xorg's folder cannot be given to `nobody`: " + std::string(std::strerror(errno));
        }
    int fds[2], execFds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      close(errFd);
      return "no pipe for Xorg's display number";
    }
    if (pipe2(execFds, O_CLOEXEC) != 0) {
      close(errFd);
      close(fds[0]);
      close(fds[1]);
      return "no pipe for Xorg's start";
    }
    const int writeEnd = 100;
    const std::string fd = std::to_string(writeEnd);
    const char* argv[] = {server.c_str(), "-displayfd", fd.c_str(), "-config", config.c_str(), "-configdir",
                          configDir.c_str(), "-logfile", log.c_str(), "-nolisten", "tcp", "-noreset",
                          "-novtswitch", "-sharevts", nullptr};
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const bool dropRoot = geteuid() == 0;
    pid_ = fork();
    if (pid_ == 0) {
      // Only calls safe after a fork of a threaded process, until the server replaces it.
      // A session of its own: the server's terminal handling reaches no terminal of the test.
      int step = 0;
      if (dup2(fds[1], writeEnd) < 0 || dup2(devNull, 0) < 0 || dup2(devNull, 1) < 0 || dup2(errFd, 2) < 0)
        step = 1;
      else if (setsid() < 0)
        step = 2;
      else if (dropRoot && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
        step = 3;
      else
        execv(server.c_str(), const_cast<char**>(argv));
      const int why[2] = {step ? step : 4, errno};
      (void)!write(execFds[1], why, sizeof why);
      _exit(127);
    }
    close(errFd);
    if (devNull >= 0) close(devNull);
    close(fds[1]);
    close(execFds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      close(execFds[0]);
      pid_ = 0;
      return std::string("Xorg could not be started: ") + std::strerror(errno);
    }
    int why[2] = {0, 0};
    const ssize_t told = read(execFds[0], why, sizeof why);
    close(execFds[0]);
    if (told == sizeof why) {
      close(fds[0]);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
      const char* const steps[] = {"", "its standard files", "its session", "the user `nobody`", server.c_str()};
      return std::string("Xorg could not be started (") + steps[why[0] < 5 ? why[0] : 0] + "): " + std::strerror(why[1]);
    }
    std::string number;
    bool ended = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (char c = 0; std::chrono::steady_clock::now() < end;) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = 0;
          ended = true;
          break;
        }
        continue;
      }
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      const std::string why = (ended ? "Xorg ended at its start (as uid " : "Xorg named no display within 60 s (as uid ") +
                              std::to_string(uid) + "): " + logTail();
      stop();
      return why;
    }
    display_ = ":" + number;
    if (const char* before = std::getenv("DISPLAY")) previous_ = before;
    setenv("DISPLAY", display_.c_str(), 1);
    if (desk == Desk::Two) {
      // The second output takes the modes and stands right of the first.
      if (!runOnDisplay("xrandr --addmode DUMMY1 1280x800 && xrandr --addmode DUMMY1 1024x768 && "
                        "xrandr --output DUMMY1 --mode 1280x800 --right-of DUMMY0"))
        return "the second monitor could not be set up";
    } else if (desk == Desk::Split) {
      if (!runOnDisplay("xrandr --setmonitor left 1280/339x800/212+0+0 DUMMY0 && "
                        "xrandr --setmonitor right 1280/339x800/212+1280+0 none"))
        return "the screen could not be split into two monitors";
    }
    return {};
  }

  const std::string& display() const { return display_; }

  // The user id the server runs as (-1 when none runs).
  long serverUser() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; pid_ > 0 && std::getline(status, line);)
      if (line.rfind("Uid:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
    return -1;
  }

  // The server binary the `Xorg` wrapper starts (in the X libraries' folder); empty when
  // there is none.
  static std::string serverBinary() {
    for (const char* path : {"/usr/lib/xorg/Xorg", "/usr/libexec/Xorg"})
      if (access(path, X_OK) == 0) return path;
    return {};
  }

  // The monitors as xrandr lists them ("0: +*DUMMY0 1280/339x800/212+0+0  DUMMY0" ...).
  static std::string monitors() {
    std::string out;
    runOnDisplay("xrandr --listmonitors", &out);
    return out;
  }

  // Ends the server; DISPLAY names the display it named before (another test's server the
  // program keeps for its whole run) or nothing.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      kill(pid_, SIGCONT);  // one a test stopped takes it too
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (!display_.empty()) {
      if (previous_) setenv("DISPLAY", previous_->c_str(), 1);
      else unsetenv("DISPLAY");
      display_.clear();
      previous_.reset();
    }
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
      folder_.clear();
    }
  }

 private:
  static std::string configuration(Desk desk) {
    const char* modes = desk == Desk::Split ? "\"2560x800\" \"1280x800\" \"1024x768\"" : "\"1280x800\" \"1024x768\"";
    std::string monitor = std::string("  HorizSync 5.0 - 1000.0\n  VertRefresh 5.0 - 200.0\n") +
                          (desk == Desk::Split ? kXorgWideModeLine : "") + kXorgModeLines;
    return "Section \"ServerFlags\"\n"
           "  Option \"AutoAddDevices\" \"false\"\n"
           "  Option \"AutoAddGPU\" \"false\"\n"
           "  Option \"AutoEnableDevices\" \"false\"\n"
           "  Option \"DontVTSwitch\" \"true\"\n"
           "EndSection\n"
           "Section \"Device\"\n"
           "  Identifier \"card\"\n"
           "  Driver \"dummy\"\n"
           "  VideoRam 65536\n"
           "  Option \"Monitor-DUMMY0\" \"first\"\n"
           "EndSection\n"
           "Section \"Monitor\"\n"
           "  Identifier \"first\"\n" +
           monitor +
           "EndSection\n"
           "Section \"Screen\"\n"
           "  Identifier \"screen\"\n"
           "  Device \"card\"\n"
           "  Monitor \"first\"\n"
           "  DefaultDepth 24\n"
           "  SubSection \"Display\"\n"
           "    Depth 24\n"
           "    Modes " + modes + "\n"
           "  EndSubSection\n"
           "EndSection\n";
  }

  std::string logTail() const {
    std::string text;
    for (const char* name : {"Xorg.err", "Xorg.log"}) {
      std::ifstream f(folder_ / name);
      std::string line, last;
      while (std::getline(f, line))
        if (line.find("(EE)") != std::string::npos || line.find("Fatal") != std::string::npos) last += line + "\n";
      text += last;
    }
    return text.empty() ? "it said nothing" : text;
  }

  pid_t pid_ = 0;
  std::filesystem::path folder_;
  std::string display_;
  std::optional<std::string> previous_;  // DISPLAY before the server started
};

}  // namespace orv_test
