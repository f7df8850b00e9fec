// The game on a desktop whose Wayland display the try of a window cannot use because the
// try dies there, as SDL's Wayland driver ends the process that starts it on a compositor
// without a seat: a stand-in for the try that ends by SIGSEGV, and where the Wayland
// display is, a socket of the test's own that notes every process that connects to it and
// answers none. The game never starts SDL's Wayland driver itself (no process of it
// connects), says why, and opens on the X display where there is one; without one it
// ends with that line and status 1.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/x_server.h"

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// A Wayland display's socket that takes every connection and answers nothing: the
// processes that connected, for as long as it lives.
class SilentDisplay {
 public:
  explicit SilentDisplay(const fs::path& runtime) : runtime_(runtime) {
    fs::remove_all(runtime_);
    fs::create_directories(runtime_);
    chmod(runtime_.c_str(), 0700);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (runtime_ / kName).string();
    if (listener_ < 0 || path.size() >= sizeof address.sun_path) return;
    path.copy(address.sun_path, path.size());
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0)
      return;
    listening_ = true;
    taker_ = std::thread([this] { take(); });
  }
  ~SilentDisplay() {
    stop_ = true;
    if (taker_.joinable()) taker_.join();
    for (const int fd : taken_) close(fd);
    if (listener_ >= 0) close(listener_);
    fs::remove_all(runtime_);
  }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;

  bool listening() const { return listening_; }
  // The processes that connected, "pid pid ...".
  std::string connected() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
  }

  static constexpr const char* kName = "wayland-test";

 private:
  void take() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ucred peer{};
      socklen_t size = sizeof peer;
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size);
      const std::lock_guard<std::mutex> lock(mutex_);
      connected_ += std::to_string(peer.pid) + " ";
      taken_.push_back(fd);  // kept open, unanswered: the driver waits on it as on a stuck compositor
    }
  }

  fs::path runtime_;
  int listener_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread taker_;
  std::mutex mutex_;
  std::string connected_;
  std::vector<int> taken_;
};

class WaylandTry : public testing::Test {
 protected:
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  void TearDown() override {
    endGame();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  void endGame() {
    if (game_ <= 0) return;
    kill(-game_, SIGKILL);
    while (waitpid(-game_, nullptr, 0) > 0) {
    }
    game_ = -1;
  }
  // The game's status once it ended within `limit`; -1 when it still ran then.
  int ended(Clock::duration limit) {
    int status = -1;
    if (!waitUntil([&] { return waitpid(game_, &status, WNOHANG) == game_; }, limit)) return -1;
    while (waitpid(-game_, nullptr, WNOHANG) > 0) {
    }
    game_ = -1;
    return status;
  }
  pid_t game_ = -1;
};

// With the X display beside it (the Wayland driver named) the window opens there; without
// one (the Wayland driver named, or no driver named) the game ends at once. Either way the
// line says that the try died, and nothing of the game connects to the Wayland display.
TEST_F(WaylandTry, WhereTheTryOfAWindowDiesTheGameStartsNoWaylandDriver) {
  const struct Case {
    const char* name;
    bool x;
    const char* driver;
  } cases[] = {
      {"X beside it, the Wayland driver named", true, "wayland"},
      {"no X, the Wayland driver named", false, "wayland"},
      {"no X, no driver named", false, nullptr},
  };
  orv_test::XServer x;
  ASSERT_EQ(x.start(1024, 768), "") << "no test on a real X server";
  const fs::path dir = clientFolder("wayland_try");
  const fs::path dying = dir / "dying-try";
  std::ofstream(dying) << "#!/bin/sh\nulimit -c 0\nkill -SEGV $$\n";
  fs::permissions(dying, fs::perms::owner_all);
  const fs::path shown = dir / "shown";
  std::ofstream(dir / "input.txt") << "10 wait licence/ok\n11 signal " << shown.string() << "\n12 end\n";
  std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = false\r\nwindowPos = { 100 100 }\r\n"
                                    << "windowSize = { 800 600 }\r\nwindowMaximized = false\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A Wayland socket's path is at most 107 bytes: the runtime folder is a short one.
    SilentDisplay wayland(fs::path("/tmp") / ("orv-wtry-" + std::to_string(getpid())));
    ASSERT_TRUE(wayland.listening());
    fs::remove(shown);
    std::vector<std::string> env = {"WAYLAND_DISPLAY=" + std::string(SilentDisplay::kName),
                                    "XDG_RUNTIME_DIR=/tmp/orv-wtry-" + std::to_string(getpid()),
                                    "ORV_DRIVER_WAYLAND_PROBE=" + dying.string(), "ORV_DRIVER_FRAMES=1000000",
                                    "ORV_DRIVER_INPUT=" + (dir / "input.txt").string(), "SDL_AUDIODRIVER=dummy"};
    if (c.x) env.push_back("DISPLAY=" + x.display());
    if (c.driver) env.push_back(std::string("SDL_VIDEODRIVER=") + c.driver);
    game_ = startDriver(dir,
                        {"DISPLAY=", "ORV_HEADLESS=", "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=",
                         "ORV_DRIVER_", "SDL_AUDIODRIVER="},
                        env, {.workThere = true, .ownGroup = true});
    ASSERT_GT(game_, 0);
    const std::string err = (dir / "client.err").string();
    int status = -1;
    if (c.x) {
      const std::string window = orv_test::waitForWindow("--name '^Orvessa$'", 120);
      EXPECT_NE(window, "") << "the window is not on the X display\n" << readFile(err);
      std::ofstream(shown).put('\n');
      status = ended(seconds(60));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << readFile(err);
    } else {
      status = ended(seconds(60));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << readFile(err);
    }
    endGame();
    EXPECT_EQ(wayland.connected(), "") << "a process of the game connected to the Wayland display";
    const std::string said = readFile(err);
    EXPECT_NE(said.find("orvessa: the Wayland display cannot show the window (the try of a window there ended by "
                        "signal 11)"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(c.x ? "; it opens on the X display " : " and there is no X display to show it on; ending\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("[box]"), std::string::npos) << said;
  }
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
