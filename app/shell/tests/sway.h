// sway for the tests of the game on a Wayland compositor: headless, drawing in software,
// run as `nobody` when root runs the tests (sway refuses root), with virtual keyboards
// (wtype) to type on it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/x_server.h"

namespace orv_sway {

using wholeclient::readFile;
using wholeclient::waitUntil;
using std::chrono::seconds;
namespace fs = std::filesystem;

// A program started with `env` as its whole environment, its output to `log`; its id, or
// -1. With `asUser` it runs as that user and group (root hands the compositor to
// `nobody`: it refuses to run as root).
inline pid_t spawnAs(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log,
              const passwd* asUser = nullptr) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  const std::string mark = orv_test::runMark();  // ended with the test program, however it ends
  envp.push_back(const_cast<char*>(mark.c_str()));
  envp.push_back(nullptr);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return -1;
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only calls safe after a fork of a threaded process, until the program replaces it.
    if (dup2(devNull, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || setpgid(0, 0) != 0) _exit(127);
    if (asUser && (setgroups(0, nullptr) != 0 || setgid(asUser->pw_gid) != 0 || setuid(asUser->pw_uid) != 0))
      _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out);
  close(devNull);
  return pid;
}

inline void endGroupOf(pid_t& pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = 0;
}

// sway without outputs of the machine's own (its headless backend, one output) on a socket
// in a folder of the test's own, with two bindings: Super+Y, which a full-screen game
// should hold, and Super+Z, marked to work while shortcuts are inhibited, which tells that
// the keys pressed before it were taken. Each binding leaves a file in out/.
class Sway {
 public:
  ~Sway() { stop(); }
  std::string start() {
    for (const char* tool : {"sway", "wtype"})
      if (!orv_test::onPath(tool)) return std::string(tool) + " is not installed (scripts/install-deps installs it)";
    const passwd* user = nullptr;
    if (geteuid() == 0) {
      user = getpwnam("nobody");
      if (!user) return "root starts sway as `nobody`, and there is no such user";
    }
    folder = fs::path("/tmp") / ("orv-sway-" + std::to_string(getpid()));
    fs::remove_all(folder);
    orv_test::removeAfterKill(folder);
    runtime = folder / "rt";
    out = folder / "out";
    fs::create_directories(runtime);
    fs::create_directories(out);
    chmod(folder.c_str(), 0755);
    chmod(runtime.c_str(), 0700);
    chmod(out.c_str(), 0777);
    if (user && chown(runtime.c_str(), user->pw_uid, user->pw_gid) != 0)
      return "sway's runtime folder cannot be given to `nobody`: " + std::string(std::strerror(errno));
    std::ofstream(folder / "config") << "output * bg #203040 solid_color\n"
                                     << "bindsym Mod4+y exec touch " << (out / "super_y").string() << "\n"
                                     << "bindsym --inhibited Mod4+z exec touch " << (out / "after").string() << "\n";
    chmod((folder / "config").c_str(), 0644);
    log_ = (folder / "sway.log").string();
    pid_ = spawnAs({"sway", "-d", "-c", (folder / "config").string()},
                   {"PATH=/usr/bin:/bin", "HOME=" + folder.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                    "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
                    "WLR_HEADLESS_OUTPUTS=1"},
                   log_, user);
    if (pid_ < 0) return "sway could not be started";
    if (!waitUntil([&] { return fs::exists(runtime / socket) || waitpid(pid_, nullptr, WNOHANG) == pid_; }, seconds(30)) ||
        !fs::exists(runtime / socket)) {
      pid_ = 0;
      return "sway did not start: " + readFile(log_);
    }
    return {};
  }
  void stop() { endGroupOf(pid_); }
  std::string log() const { return readFile(log_); }
  // A virtual keyboard that types `keys` (wtype's arguments) on the compositor.
  pid_t type(const std::vector<std::string>& keys, const std::string& name) const {
    std::vector<std::string> args{"wtype"};
    args.insert(args.end(), keys.begin(), keys.end());
    return spawnAs(args, {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime.string(), "WAYLAND_DISPLAY=" + socket},
                   (folder / (name + ".log")).string());
  }

  fs::path folder, runtime, out;
  const std::string socket = "wayland-1";

 private:
  pid_t pid_ = 0;
  std::string log_;
};

}  // namespace orv_sway
