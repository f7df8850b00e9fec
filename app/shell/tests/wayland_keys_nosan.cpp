// The Windows keys on a Wayland compositor that offers the keyboard-shortcuts inhibitor
// (sway, headless, drawing in software): while the game is full screen and has the
// keyboard, the compositor's shortcuts of the Windows keys go to the game; in a window they
// stay the compositor's. The keys come from virtual keyboards (wtype): one held for the
// whole case, so that the seat has a keyboard and the game its focus, and one that presses.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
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

namespace {

using namespace wholeclient;
using std::chrono::seconds;

// A program started with `env` as its whole environment, its output to `log`; its id, or
// -1. With `asUser` it runs as that user and group (root hands the compositor to
// `nobody`: it refuses to run as root).
pid_t spawnAs(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log,
              const passwd* asUser = nullptr) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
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

void endGroupOf(pid_t& pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = 0;
}

// sway without outputs of the machine's own (its headless backend, one output) on a socket
// in a folder of the test's own, with two bindings: Super+Y, which the game should hold
// in full screen, and Super+Z, marked to work while shortcuts are inhibited, which tells
// that the keys pressed before it were taken. Each binding leaves a file in out/.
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

class WaylandWindowsKeys : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sway_.start(), ""); }
  void TearDown() override {
    endGroupOf(holder_);
    endGroupOf(game_);
    const bool keep = HasFailure();
    sway_.stop();
    if (!keep) fs::remove_all(sway_.folder);
  }

  Sway sway_;
  pid_t game_ = 0, holder_ = 0;
};

// Super+Y pressed while the game shows its log-in window, full screen and in a window.
TEST_F(WaylandWindowsKeys, FullScreenTheGameHoldsThemInAWindowTheCompositorKeepsThem) {
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full screen" : "in a window");
    const fs::path dir = clientFolder(full ? "wayland_keys_full" : "wayland_keys_window");
    std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\nfullscreen = "
                                      << (full ? "true" : "false") << "\r\n";
    for (const char* mark : {"super_y", "after"}) fs::remove(sway_.out / mark);
    const std::string inhibited = "Adding keyboard shortcuts inhibitor";
    const int inhibitorsBefore = count(sway_.log(), inhibited);
    game_ = startDriverOnWayland(dir, "5 wait login/ok\n6 dump\n7 pause 600000\n", sway_.socket, sway_.runtime);
    ASSERT_GT(game_, 0);
    const std::string out = (dir / "client.out").string(), err = (dir / "client.err").string();
    ASSERT_TRUE(waitUntil([&] { return readFile(out).find("dump end") != std::string::npos; }, seconds(120)))
        << "the log-in window never showed\n" << readFile(err);
    // A keyboard on the seat for the rest of the case: the game has the keyboard's focus,
    // and asks for the inhibitor where it holds the keys.
    holder_ = sway_.type({"-s", "600000", "-k", "Shift_L"}, "holder");
    ASSERT_GT(holder_, 0);
    if (full) {
      ASSERT_TRUE(waitUntil([&] { return count(sway_.log(), inhibited) > inhibitorsBefore; }, seconds(60)))
          << "the full-screen game asked the compositor to hold no shortcuts\n" << readFile(err);
    }
    pid_t presser = sway_.type({"-M", "logo", "-k", "y", "-k", "z", "-m", "logo"}, "presser");
    ASSERT_GT(presser, 0);
    int status = 0;
    ASSERT_TRUE(waitUntil([&] { return waitpid(presser, &status, WNOHANG) == presser; }, seconds(60)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile((sway_.folder / "presser.log").string());
    // Super+Z works however the shortcuts stand: once its mark is there, the compositor
    // has taken Super+Y before it.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(sway_.out / "after"); }, seconds(30)))
        << "the compositor took no key\n" << sway_.log();
    if (full) {
      EXPECT_FALSE(waitUntil([&] { return fs::exists(sway_.out / "super_y"); }, seconds(2)))
          << "the compositor ran its Super+Y over the full-screen game";
    } else {
      EXPECT_TRUE(waitUntil([&] { return fs::exists(sway_.out / "super_y"); }, seconds(30)))
          << "the compositor's Super+Y did not run beside the game's window";
    }
    endGroupOf(holder_);
    endGroupOf(game_);
    if (!HasFailure()) fs::remove_all(dir);
  }
}

}  // namespace
