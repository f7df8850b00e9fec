// The game on a Wayland desktop: a compositor of the test's own (weston, nested in the
// test's Xvfb through its X11 backend, on a socket in a runtime folder of the test's own).
// The window shows there the picture the game draws, and the session ends without a box,
// by its own close and by SIGTERM. Where the Wayland display cannot show the window (no
// compositor listens, or no picture reaches its windows), the window opens on the X
// display when there is one; without one the client ends at once, saying why, with a
// failure status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/x_server.h"

// Last: the display library's macros (None, Status, ...) reach no other header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;

// What the X screen shows, as 0xRRGGBB pixels: the compositor's output window covers it.
Picture screenPicture(Display* d) {
  Picture p;
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, kScreenWidth, kScreenHeight, AllPlanes, ZPixmap);
  if (!image) return p;
  p.width = kScreenWidth;
  p.height = kScreenHeight;
  p.rgb.resize(std::size_t(kScreenWidth) * kScreenHeight);
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x)
      p.rgb[std::size_t(y) * kScreenWidth + std::size_t(x)] = std::uint32_t(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return p;
}

bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {16, 8, 0})
    if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > 8) return false;
  return true;
}

// Whether `screen` shows `drawn` whole somewhere (all but a few pixels alike): the place
// is found through the drawn picture's most varied stretch of 64 pixels of a row, then
// every pixel is compared there.
bool shows(const Picture& screen, const Picture& drawn) {
  if (drawn.width < 64 || drawn.width > screen.width || drawn.height > screen.height) return false;
  int bestX = 0, bestY = 0;
  std::size_t bestVariety = 0;
  for (int y = 0; y < drawn.height; y += 8)
    for (int x = 0; x + 64 <= drawn.width; x += 16) {
      std::set<std::uint32_t> colours;
      for (int k = 0; k < 64; ++k) colours.insert(drawn.at(x + k, y));
      if (colours.size() > bestVariety) {
        bestVariety = colours.size();
        bestX = x;
        bestY = y;
      }
    }
  for (int oy = 0; oy + drawn.height <= screen.height; ++oy)
    for (int ox = 0; ox + drawn.width <= screen.width; ++ox) {
      bool anchor = true;
      for (int k = 0; k < 64 && anchor; ++k) anchor = near(screen.at(ox + bestX + k, oy + bestY), drawn.at(bestX + k, bestY));
      if (!anchor) continue;
      long alike = 0;
      for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x) alike += near(screen.at(ox + x, oy + y), drawn.at(x, y));
      if (alike * 100 >= long(drawn.width) * drawn.height * 99) return true;
    }
  return false;
}

// weston on the test's X server, drawing in software, on a socket in a runtime folder of
// the test's own (a Wayland runtime folder is the user's alone).
class Compositor {
 public:
  ~Compositor() { stop(); }
  // Empty on success; otherwise why no compositor runs, which fails the test:
  // scripts/install-deps installs weston.
  std::string start(const fs::path& folder) {
    if (!orv_test::onPath("weston")) return "weston is not installed (scripts/install-deps installs it)";
    runtime = folder;
    fs::remove_all(runtime);
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    socket = "orvessa-test-" + std::to_string(getpid());
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0 && std::string(*e).rfind("WAYLAND_DISPLAY=", 0) != 0)
        vars.push_back(*e);
    vars.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string socketArg = "--socket=" + socket, width = "--width=" + std::to_string(kScreenWidth),
                      height = "--height=" + std::to_string(kScreenHeight);
    const char* argv[] = {"weston", "--backend=x11-backend.so", "--use-pixman", socketArg.c_str(), "--idle-time=0",
                          width.c_str(), height.c_str(), nullptr};
    log_ = (runtime / "weston.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int failed = posix_spawnp(&pid_, "weston", &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
      pid_ = 0;
      return "weston could not be started";
    }
    // It takes clients once its socket is there.
    if (!waitUntil([&] { return fs::exists(runtime / socket) || waitpid(pid_, nullptr, WNOHANG) == pid_; },
                   seconds(30)) ||
        !fs::exists(runtime / socket)) {
      pid_ = 0;
      return "weston did not start: " + readFile(log_);
    }
    return {};
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::string log() const { return readFile(log_); }

  fs::path runtime;
  std::string socket;

 private:
  pid_t pid_ = 0;
  std::string log_;
};

class WaylandSession : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.start(kScreenWidth, kScreenHeight), "") << "no test on a real X server";
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr);
    // A Wayland socket's path is at most 107 bytes, which a runtime folder inside a deep
    // build tree can pass: the folder is a short one of /tmp.
    ASSERT_EQ(compositor_.start(fs::path("/tmp") / ("orv-wayland-" + std::to_string(getpid()))), "");
  }
  void TearDown() override {
    if (client_.joinable()) client_.join();
    compositor_.stop();
    if (x_) XCloseDisplay(x_);
    if (!HasFailure()) fs::remove_all(compositor_.runtime);
  }
  // The environment of a client of the compositor: `x` keeps the test's X display beside
  // it (else the compositor is the only display), `driver` names SDL's video driver
  // (null: the platform's choice), `socket` the Wayland display (empty: the compositor's).
  std::vector<std::pair<const char*, const char*>> desktop(bool x, const char* driver, const std::string& socket = "") {
    socket_ = socket.empty() ? compositor_.socket : socket;
    runtime_ = compositor_.runtime.string();
    return {{"ORV_HEADLESS", nullptr},
            {"SDL_VIDEODRIVER", driver},
            {"DISPLAY", x ? server_.display().c_str() : nullptr},
            {"WAYLAND_DISPLAY", socket_.c_str()},
            {"XDG_RUNTIME_DIR", runtime_.c_str()}};
  }
  // The driver of `dir` with the input script given, on a thread of the test's own; its
  // run is kept in run_.
  void startClient(const fs::path& dir, const std::string& script, std::vector<std::pair<const char*, const char*>> env) {
    std::ofstream(dir / "input.txt") << script;
    input_ = (dir / "input.txt").string();
    env.emplace_back("ORV_DRIVER_INPUT", input_.c_str());
    client_ = std::thread([this, dir, env] { run_ = runDriver((dir / "client").c_str(), env, dir, "1000000"); });
  }
  void joinClient() {
    if (client_.joinable()) client_.join();
  }

  orv_test::XServer server_;
  Display* x_ = nullptr;
  Compositor compositor_;
  std::thread client_;
  std::string input_, socket_, runtime_;
  ClientRun run_;
};

// On a desktop whose only display is the compositor (WAYLAND_DISPLAY without DISPLAY),
// the game's window shows there the very picture the game drew, and the session ends
// cleanly, without the leak box: by its own close, and by SIGTERM, after which no process
// of the client is left running.
TEST_F(WaylandSession, TheWindowShowsTheGamesPictureOnTheCompositor) {
  for (const bool terminated : {false, true}) {
    SCOPED_TRACE(terminated ? "SIGTERM" : "closed");
    const fs::path dir = clientFolder(terminated ? "wayland_window_sigterm" : "wayland_window");
    const fs::path drawn = dir / "drawn.png", seen = dir / "seen";
    startClient(dir,
                "10 wait licence/ok\n11 pause 300\n12 capture " + drawn.string() + "\n13 signal " + seen.string() +
                    (terminated ? "\n14 signal " + (dir / "never").string() + "\n" : "\n14 end\n"),
                desktop(false, nullptr));
    Picture frame;
    const bool captured = waitUntil([&] {
      frame = fs::exists(drawn) ? readPicture(drawn) : Picture{};
      return frame.width > 0;
    }, seconds(120));
    const bool shown = captured && waitUntil([&] { return shows(screenPicture(x_), frame); }, seconds(30));
    std::ofstream(seen).put('\n');
    EXPECT_TRUE(captured) << "the game drew nothing";
    EXPECT_TRUE(shown) << "the compositor does not show the game's picture\n" << compositor_.log();
    if (terminated) {
      std::string pids;
      orv_test::runOnDisplay("pgrep -f '^" + (dir / "orvessa_client_driver").string() + "$'", &pids);
      for (std::size_t at = 0; at < pids.size();) {
        const std::size_t end = pids.find('\n', at);
        kill(pid_t(std::atoi(pids.substr(at, end - at).c_str())), SIGTERM);
        at = end == std::string::npos ? pids.size() : end + 1;
      }
      EXPECT_FALSE(pids.empty()) << "the client is not running";
    }
    joinClient();
    expectCleanEnd(run_, -1);
    EXPECT_EQ(run_.err.find("[box]"), std::string::npos) << run_.err;
    EXPECT_EQ(run_.err.find("cannot show"), std::string::npos) << run_.err;
    // Nothing of the client is left: no process runs the copy of the driver it started.
    std::string left;
    orv_test::runOnDisplay("pgrep -f '^" + (dir / "orvessa_client_driver").string() + "'", &left);
    EXPECT_EQ(left, "");
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// Where the Wayland display cannot show the window, the window opens on the X display
// when the desktop has one, and otherwise the client ends at once with a line that says
// why and a failure status (no window, no box). The display cannot show it when no
// compositor listens on its socket, or when no picture reaches its windows (no renderer
// for their framebuffer: SDL_FRAMEBUFFER_ACCELERATION=0 refuses it, as a machine without
// the graphics library does).
TEST_F(WaylandSession, WhereTheWaylandDisplayCannotShowTheWindow) {
  const struct Case {
    const char* name;
    bool x;
    const char* driver;
    bool listening;    // the socket is the compositor's
    bool noRenderer;
    const char* said;  // on standard error
  } cases[] = {
      {"no renderer, X there", true, "wayland", true, true,
       "the Wayland display cannot show the window (no renderer for its windows); it opens on the X display "},
      {"no compositor, X there", true, "wayland", false, false,
       "the Wayland display cannot show the window (it could not open: "},
      {"no renderer, no X", false, nullptr, true, true,
       "the Wayland display cannot show the window (no renderer for its windows) and there is no X display to show "
       "it on; ending\n"},
      {"no compositor, no X", false, "wayland", false, false,
       "and there is no X display to show it on; ending\n"},
  };
  const fs::path dir = clientFolder("wayland_refused");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = desktop(c.x, c.driver, c.listening ? "" : "orvessa-test-nobody-listens");
    if (c.noRenderer) env.emplace_back("SDL_FRAMEBUFFER_ACCELERATION", "0");
    const fs::path seen = dir / "seen";
    fs::remove(seen);
    startClient(dir, "10 wait licence/ok\n11 signal " + seen.string() + "\n12 end\n", env);
    if (c.x) {
      EXPECT_NE(orv_test::waitForWindow("--name '^Orvessa$'", 120), "") << "the window is not on the X display";
      std::ofstream(seen).put('\n');
      joinClient();
      expectCleanEnd(run_, -1);
    } else {
      joinClient();
      ASSERT_TRUE(WIFEXITED(run_.status)) << run_.err;
      EXPECT_EQ(WEXITSTATUS(run_.status), 1) << run_.err;
      EXPECT_EQ(run_.out.find("first frame"), std::string::npos) << run_.out;
    }
    EXPECT_NE(run_.err.find("orvessa: the Wayland display cannot show the window ("), std::string::npos) << run_.err;
    EXPECT_NE(run_.err.find(c.said), std::string::npos) << run_.err;
    EXPECT_EQ(run_.err.find("[box]"), std::string::npos) << run_.err;
  }
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
