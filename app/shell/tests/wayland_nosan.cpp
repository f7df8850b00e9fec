// The game on a Wayland desktop: a compositor of the test's own (weston, nested in the
// test's Xvfb through its X11 backend, on a socket in a runtime folder of the test's own).
// The window shows there the picture the game draws, and the session ends without a box,
// by its own close and by SIGTERM, the saved window place untouched. Where the Wayland
// display cannot show the window (no compositor listens, or no picture reaches its
// windows), the window opens on the X display when there is one; without one the client
// ends at once, saying why, with a failure status, whichever driver SDL took. The game's
// boxes show on the compositor and are answered there; a compositor that goes away ends
// the game as a lost X display does. On the compositor's X server for X clients (its
// Xwayland), a window that started maximised is given back the player's window when
// weston's manager of X windows restores it, and Alt+Enter with Enter held on past Alt's
// release only switches full screen (there and on an X server alone).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/x_server.h"
#include "platform/window.h"

// Last: the display library's macros (None, Status, ...) reach no other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "app/shell/tests/x_screen.h"
#include "platform/tests/x_window_state.h"

extern char** environ;

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;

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

// The processes of a group whose command name is `name` (a group's members are the
// client and all it started).
std::vector<pid_t> groupMembersNamed(pid_t group, const std::string& name) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string stat = readFile((entry.path() / "stat").string());
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    long parent = 0, processGroup = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &processGroup) == 3 &&
        processGroup == group && state != 'Z' && stat.substr(open + 1, close - open - 1) == name)
      found.push_back(pid_t(std::atol(entry.path().filename().c_str())));
  }
  return found;
}

// Whether a process of the group is left, other than zombies (those that end are reaped
// here when they are this process's children).
bool groupLeft(pid_t group) {
  while (waitpid(-group, nullptr, WNOHANG) > 0) {
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string stat = readFile((entry.path() / "stat").string());
    const std::size_t close = stat.rfind(')');
    char state = 0;
    long parent = 0, processGroup = 0;
    if (close != std::string::npos &&
        std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &processGroup) == 3 &&
        processGroup == group && state != 'Z')
      return true;
  }
  return false;
}

// A copy of the program folder with a data file filled with random bytes: by default one
// the game plays on without (named in a box once its window is open); the archive set's
// table of contents ends the start-up with a box, before any display opens.
fs::path damagedFolder(const std::string& name, const std::string& file = "ui/rrects.txt") {
  const fs::path source = clientFolder(name + "_source");
  const fs::path dir = fs::current_path() / name;
  const std::string command = std::string(ORV_SOURCE_DIR) + "/app/shell/tests/damaged_folder.py '" +
                              source.string() + "' '" + dir.string() + "' " + file + " random";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  fs::remove_all(source);
  return dir;
}

constexpr char kAtLogIn[] = "5 wait login/ok\n6 dump\n7 pause 600000\n";

// While it lives, no locale is named in this process's environment, nor in that of the
// clients it starts (LANG, LC_ALL, LC_CTYPE and LC_MESSAGES unset): the POSIX locale of a
// minimal or container system, whose characters are ASCII alone.
class WithoutLocale {
 public:
  WithoutLocale() {
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
  }
  ~WithoutLocale() {
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  WithoutLocale(const WithoutLocale&) = delete;
  WithoutLocale& operator=(const WithoutLocale&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// weston on the test's X server, drawing in software, on a socket in a runtime folder of
// the test's own (a Wayland runtime folder is the user's alone); with `xwayland`, with its
// X server for X clients as well (Xwayland, on a display weston picks free, started at the
// first client's connection, and ended with weston).
class Compositor {
 public:
  ~Compositor() { stop(); }
  // Empty on success; otherwise why no compositor runs, which fails the test:
  // scripts/install-deps installs weston and Xwayland.
  std::string start(const fs::path& folder, bool xwayland = false) {
    if (!orv_test::onPath("weston")) return "weston is not installed (scripts/install-deps installs it)";
    if (xwayland && !orv_test::onPath("Xwayland"))
      return "Xwayland is not installed (scripts/install-deps installs it)";
    runtime = folder;
    fs::remove_all(runtime);
    orv_test::removeAfterKill(runtime);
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
    // Its log holds the protocol's messages too (the "proto" scope): which client's window
    // the keyboard is on, and the keys each client is sent.
    const char* argv[] = {"weston",        "--backend=x11-backend.so", "--use-pixman",  socketArg.c_str(),
                          "--idle-time=0", "--logger-scopes=log,proto", width.c_str(), height.c_str(),
                          xwayland ? "--xwayland" : nullptr, nullptr};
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
    // Its output window takes the X focus now, before any client shows a window, and keeps
    // it: weston's X11 backend puts its keyboard back on a window after a focus-in only
    // when it reads the X server's keyboard state in the same read as the focus-in, which
    // the server writes apart. Read apart, the keyboard stays on no window, whatever focus
    // changes follow, until the compositor activates a window (one newly shown): a focus
    // change while a box shows may leave the box without the keys.
    const std::string output = orv_test::waitForWindow("--class '^Weston Compositor$'", 30);
    if (output.empty() || !orv_test::xdotool("windowfocus --sync " + output))
      return "weston's output window did not take the X focus\n" + readFile(log_);
    return {};
  }
  // Ends the compositor by that signal (SIGTERM: its own shut-down; SIGKILL: a crash).
  void stop(int signal = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // Its own lines, without the protocol's.
  std::string log() const { return linesOf(false, [](const std::string&) { return true; }); }
  // The display of its X server for X clients (":<number>"), once it listens; empty when
  // it does not within `limit`.
  std::string xDisplay(Clock::duration limit = seconds(30)) const {
    static const std::string kSaid = "xserver listening on display ";
    std::string display;
    waitUntil([&] {
      const std::string said = log();
      const std::size_t at = said.find(kSaid);
      if (at == std::string::npos) return false;
      display = said.substr(at + kSaid.size(), said.find('\n', at) - at - kSaid.size());
      return true;
    }, limit);
    return display;
  }
  // What the protocol says of the keyboard: each window's title, the keyboard's focus going
  // to a client's window and leaving it, and the keys sent.
  std::string keyboardStory() const {
    return linesOf(true, [](const std::string& line) {
      if (line.find(".set_title(") != std::string::npos) return true;
      if (line.find(" ev wl_keyboard@") == std::string::npos) return false;
      for (const char* event : {".enter(", ".leave(", ".key("})
        if (line.find(event) != std::string::npos) return true;
      return false;
    });
  }
  // Whether the keyboard is on the window of the client that last titled a window `title`.
  bool keyboardOn(const std::string& title) const {
    std::string owner;
    bool on = false;
    std::istringstream lines(readFile(log_));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find("][proto] client ");
      if (at == std::string::npos) continue;
      const std::size_t from = at + 16, to = line.find(' ', from);
      if (to == std::string::npos) continue;
      const std::string client = line.substr(from, to - from), message = line.substr(to + 1);
      const std::size_t dot = message.find('.');
      if (dot == std::string::npos) continue;
      const std::string what = message.substr(dot);
      if (message.rfind("rq xdg_toplevel@", 0) == 0 && what == ".set_title(\"" + title + "\")") {
        owner = client;
        on = false;
      } else if (message.rfind("ev wl_keyboard@", 0) == 0 && what.rfind(".enter(", 0) == 0) {
        on = !owner.empty() && client == owner;
      } else if (message.rfind("ev wl_keyboard@", 0) == 0 && what.rfind(".leave(", 0) == 0 && client == owner) {
        on = false;
      }
    }
    return on;
  }

  fs::path runtime;
  std::string socket;

 private:
  // The log's whole lines that are the protocol's (or not) and that `keep` keeps.
  template <class Keep>
  std::string linesOf(bool protocol, Keep keep) const {
    std::string kept;
    std::istringstream lines(readFile(log_));
    for (std::string line; std::getline(lines, line);)
      if ((line.find("][proto] ") != std::string::npos) == protocol && keep(line)) kept += line + "\n";
    return kept;
  }

  pid_t pid_ = 0;
  std::string log_;
};

// A connection of the test's own to an X server, closed with it.
struct XConnection {
  Display* d;
  ~XConnection() {
    if (d) XCloseDisplay(d);
  }
};

// Whether a window manager runs on the display: its check window named on the root,
// naming itself.
bool managerRuns(Display* d) {
  const std::vector<long> check = orv_test::propertyLongs(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  return check.size() == 1 && orv_test::propertyLongs(d, Window(check[0]), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == check;
}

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
    endGroup();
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
    runEnded_ = false;
    client_ = std::thread([this, dir, env] {
      run_ = runDriver((dir / "client").c_str(), env, dir, "1000000");
      runEnded_ = true;
    });
  }
  void joinClient() {
    if (client_.joinable()) client_.join();
  }
  // Joins the client's thread once the client ended within `limit`; false (the client
  // killed, then joined) when it still ran then.
  bool clientEndsWithin(Clock::duration limit, const fs::path& dir) {
    const bool ended = waitUntil([&] { return runEnded_.load(); }, limit);
    if (!ended) {
      std::string pids;
      orv_test::runOnDisplay("pgrep -f '^" + (dir / "orvessa_client_driver").string() + "$'", &pids);
      for (std::size_t at = 0; at < pids.size();) {
        const std::size_t end = pids.find('\n', at);
        kill(pid_t(std::atoi(pids.substr(at, end - at).c_str())), SIGKILL);
        at = end == std::string::npos ? pids.size() : end + 1;
      }
    }
    joinClient();
    return ended;
  }

  // The driver of `dir` on the compositor alone, running the script given.
  pid_t startOnCompositor(const fs::path& dir, const std::string& script) {
    group_ = startDriverOnWayland(dir, script, compositor_.socket, compositor_.runtime);
    return group_;
  }
  // The status of the client started by startOnCompositor once it ended within `limit`.
  std::optional<int> groupLeaderEnds(Clock::duration limit) {
    int status = 0;
    bool ended = false;
    waitUntil([&] { return ended = ended || waitpid(group_, &status, WNOHANG) == group_; }, limit);
    if (!ended) return std::nullopt;
    return status;
  }
  void endGroup() {
    if (group_ <= 0) return;
    kill(-group_, SIGKILL);
    while (waitpid(-group_, nullptr, 0) > 0) {
    }
    group_ = 0;
  }
  // The game's box on the compositor (zenity, in the client's group): its process, once
  // it is up and stays up, waiting for an answer; 0 when none came within `limit`.
  pid_t boxUp(Clock::duration limit) {
    pid_t box = 0;
    waitUntil([&] {
      const std::vector<pid_t> up = groupMembersNamed(group_, "zenity");
      if (up.empty()) return false;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const std::vector<pid_t> still = groupMembersNamed(group_, "zenity");
      box = std::find(still.begin(), still.end(), up[0]) != still.end() ? up[0] : 0;
      return box != 0;
    }, limit);
    return box;
  }
  // Enter on the compositor's keyboard (the test's X display's, through the compositor's
  // output window, which has the X focus), until the box titled `title` has gone; whether
  // it did. The key is pressed once the compositor tells that its keyboard is on the box.
  bool answerWithEnter(const std::string& title, Clock::duration limit) {
    return waitUntil([&] {
      if (groupMembersNamed(group_, "zenity").empty()) return true;
      if (compositor_.keyboardOn(title)) orv_test::xdotool("key Return");
      return waitUntil([&] { return groupMembersNamed(group_, "zenity").empty(); }, seconds(3));
    }, limit);
  }

  orv_test::XServer server_;
  Display* x_ = nullptr;
  Compositor compositor_;
  std::thread client_;
  std::string input_, socket_, runtime_, xDisplay_;
  ClientRun run_;
  std::atomic<bool> runEnded_{false};
  pid_t group_ = 0;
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
    const bool shown = captured && waitUntil([&] { return shows(rootPicture(x_, kScreenWidth, kScreenHeight), frame); }, seconds(30));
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
// the graphics library does). With no driver named, SDL goes on to a driver of its own
// that shows nothing (offscreen) when no compositor listens: that is no display either.
// On the X display the saved window is fitted to its monitor (it is larger).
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
      {"no compositor, no X, no driver named", false, nullptr, false, false,
       "the Wayland display cannot show the window (it could not open: "},
  };
  const fs::path dir = clientFolder("wayland_refused");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = desktop(c.x, c.driver, c.listening ? "" : "orvessa-test-nobody-listens");
    if (c.noRenderer) env.emplace_back("SDL_FRAMEBUFFER_ACCELERATION", "0");
    const fs::path seen = dir / "seen";
    fs::remove(seen);
    std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = false\r\nwindowPos = { 100 100 }\r\n"
                                      << "windowSize = { 1600 900 }\r\nwindowMaximized = false\r\n";
    startClient(dir, "10 wait licence/ok\n11 signal " + seen.string() + "\n12 end\n", env);
    if (c.x) {
      const std::string window = orv_test::waitForWindow("--name '^Orvessa$'", 120);
      EXPECT_NE(window, "") << "the window is not on the X display";
      if (!window.empty()) {
        const orv_test::WindowGeometry placed = orv_test::windowGeometry(window);
        EXPECT_LE(placed.x + placed.width, kScreenWidth) << "the window reaches beyond the X display's monitor";
        EXPECT_LE(placed.y + placed.height, kScreenHeight) << "the window reaches beyond the X display's monitor";
      }
      std::ofstream(seen).put('\n');
      joinClient();
      expectCleanEnd(run_, -1);
    } else {
      EXPECT_TRUE(clientEndsWithin(seconds(60), dir)) << "the client ran on a minute with nothing shown";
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

// After a session on the compositor, which tells a window nothing of its place, the
// saved place is the one the session started from.
TEST_F(WaylandSession, TheSavedWindowPlaceOutlivesASession) {
  const fs::path dir = clientFolder("wayland_place");
  std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = false\r\nwindowPos = { 200 150 }\r\n"
                                    << "windowSize = { 800 600 }\r\nwindowMaximized = false\r\n";
  ASSERT_GT(startOnCompositor(dir, "10 wait licence/ok\n11 pause 1000\n12 end\n"), 0);
  const std::optional<int> status = groupLeaderEnds(seconds(180));
  const std::string said = readFile((dir / "client.err").string());
  ASSERT_TRUE(status) << "the session did not end\n" << said;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << said;
  const std::string settings = readFile((dir / "config.txt").string());
  EXPECT_NE(settings.find("windowPos = { 200 150 }\r\n"), std::string::npos) << settings;
  if (!HasFailure()) fs::remove_all(dir);
}

// The game as an X client of the compositor's X server, under weston's own manager of X
// windows: started maximised, the settings' rectangle 100,100 900x600, then restored as a
// pager or the title bar's button asks. The window is the player's again: its client area
// that rectangle's size less the game's frame, whole inside weston's frame below its title
// bar, showing the picture the game draws; and the settings keep the rectangle's size, no
// longer maximised. (weston places X windows itself: the place on the screen is its own,
// and the settings keep that place, as for any window there.)
TEST_F(WaylandSession, RestoringAMaximisedStartUnderXwaylandGivesThePlayersWindow) {
  constexpr int kWidth = 900 - 2 * plat::kFrameBorder, kHeight = 600 - 2 * plat::kFrameBorder - plat::kCaptionHeight;
  compositor_.stop();
  ASSERT_EQ(compositor_.start(compositor_.runtime, true), "");
  xDisplay_ = compositor_.xDisplay();
  ASSERT_NE(xDisplay_, "") << "weston's X server does not listen\n" << compositor_.log();
  const fs::path dir = clientFolder("xwayland_restore");
  std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = false\r\nwindowPos = { 100 100 }\r\n"
                                    << "windowSize = { 900 600 }\r\nwindowMaximized = true\r\n";
  const fs::path restored = dir / "restored", drawn = dir / "drawn.png", seen = dir / "seen";
  // A failed test still lets the client end.
  struct Release {
    std::vector<fs::path> files;
    ~Release() {
      for (const fs::path& f : files) std::ofstream(f).put('\n');
    }
  } release{{restored, seen}};
  // The X server starts at its first client's connection, weston's manager of X windows
  // with it: the game starts on a desktop whose manager runs (its check window named on
  // the root, naming itself).
  const XConnection xw{XOpenDisplay(xDisplay_.c_str())};
  ASSERT_NE(xw.d, nullptr);
  ASSERT_TRUE(waitUntil([&] { return managerRuns(xw.d); }))
      << "weston's manager of X windows does not run\n" << compositor_.log();
  startClient(dir,
              "10 wait licence/ok\n11 signal " + restored.string() + "\n12 pause 300\n13 capture " + drawn.string() +
                  "\n14 signal " + seen.string() + "\n15 end\n",
              {{"ORV_HEADLESS", nullptr},
               {"SDL_VIDEODRIVER", nullptr},
               {"DISPLAY", xDisplay_.c_str()},
               {"WAYLAND_DISPLAY", nullptr}});
  std::string found;
  ASSERT_TRUE(waitUntil([&] {
    return orv_test::runOnDisplay("DISPLAY=" + xDisplay_ + " xdotool search --onlyvisible --name '^Orvessa$'", &found) &&
           !found.empty();
  }, seconds(120))) << "the game's window never showed on weston's X server";
  const Window game = std::stoul(found);
  const auto maximised = [&] {
    int both = 0;
    for (long atom : orv_test::propertyLongs(xw.d, game, "_NET_WM_STATE", XA_ATOM))
      both += Atom(atom) == XInternAtom(xw.d, "_NET_WM_STATE_MAXIMIZED_VERT", False) ||
              Atom(atom) == XInternAtom(xw.d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    return both == 2;
  };
  // Maximised by the manager: marked so, and larger than the player's window.
  XWindowAttributes start{};
  ASSERT_TRUE(waitUntil([&] {
    return maximised() && XGetWindowAttributes(xw.d, game, &start) && start.width > kWidth && start.height > kHeight;
  })) << "the game did not start maximised: " << start.width << "x" << start.height;
  orv_test::askMaximised(xw.d, game, false);
  // The client area and weston's frame around it (the window's parent, a child of the
  // root), and where the client area lies on the screen (the X server's root is the
  // compositor's space, whose output is the test's X screen).
  std::string window;
  int left = 0, top = 0;
  const bool plain = waitUntil([&] {
    XWindowAttributes client{}, frame{};
    Window root = 0, parent = 0, *children = nullptr, child = 0;
    unsigned count = 0;
    if (!XGetWindowAttributes(xw.d, game, &client) || !XQueryTree(xw.d, game, &root, &parent, &children, &count))
      return false;
    if (children) XFree(children);
    if (parent == root || !XGetWindowAttributes(xw.d, parent, &frame)) return false;
    XTranslateCoordinates(xw.d, game, root, 0, 0, &left, &top, &child);
    window = std::to_string(client.width) + "x" + std::to_string(client.height) + " at " + std::to_string(client.x) +
             "," + std::to_string(client.y) + " in a frame of " + std::to_string(frame.width) + "x" +
             std::to_string(frame.height) + ", on the screen at " + std::to_string(left) + "," +
             std::to_string(top) + (maximised() ? ", maximised" : "");
    return client.map_state == IsViewable && !maximised() && client.width == kWidth && client.height == kHeight &&
           client.x >= 0 && client.y > client.x && client.x + client.width <= frame.width &&
           client.y + client.height <= frame.height;
  });
  EXPECT_TRUE(plain) << "restored: " << window;
  std::ofstream(restored).put('\n');
  Picture picture;
  EXPECT_TRUE(waitUntil([&] {
    picture = fs::exists(drawn) ? readPicture(drawn) : Picture{};
    return picture.width > 0;
  }, seconds(120))) << "the game drew nothing";
  EXPECT_EQ(picture.width, kWidth);
  EXPECT_EQ(picture.height, kHeight);
  // The screen shows the game's picture where the client area lies: weston places the
  // restored window itself (and tells the X server the place once it has placed it), and
  // may leave part of it beyond the screen's edges; the part on the screen is compared,
  // all but a few pixels alike (the compositor's pointer).
  if (plain && picture.width == kWidth && picture.height == kHeight) {
    long alike = 0, compared = 0;
    EXPECT_TRUE(waitUntil([&] {
      Window child = 0;
      XTranslateCoordinates(xw.d, game, DefaultRootWindow(xw.d), 0, 0, &left, &top, &child);
      const int x0 = std::max(left, 0), y0 = std::max(top, 0);
      const int x1 = std::min(left + picture.width, kScreenWidth), y1 = std::min(top + picture.height, kScreenHeight);
      compared = long(std::max(x1 - x0, 0)) * std::max(y1 - y0, 0);
      if (x1 - x0 < 32 || y1 - y0 < 32) return false;
      const Picture screen = rootPicture(x_, kScreenWidth, kScreenHeight);
      alike = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) alike += near(screen.at(x, y), picture.at(x - left, y - top));
      return alike * 100 >= compared * 99;
    }, seconds(30))) << "the screen shows " << alike << " pixels of the game's " << compared << " at "
                     << left << "," << top << ": " << window;
  }
  const auto playersRectangle = [&] {
    const std::string settings = readFile((dir / "config.txt").string());
    return settings.find("\nwindowSize = { 900 600 }\r\n") != std::string::npos &&
           settings.find("\nwindowMaximized = false\r\n") != std::string::npos;
  };
  EXPECT_TRUE(waitUntil(playersRectangle)) << readFile((dir / "config.txt").string());
  std::ofstream(seen).put('\n');
  joinClient();
  expectCleanEnd(run_, -1);
  EXPECT_TRUE(playersRectangle()) << readFile((dir / "config.txt").string());
  if (!HasFailure()) fs::remove_all(dir);
}

// Alt down, Enter down, Alt up, then Enter held until the X server repeats it, then Enter
// up (real keys through XTEST), at the log-in window with a login and a password typed:
// on weston's X server under its manager of X windows, and on an X server alone. The
// window switches full screen and that is all: Enter's repeats after Alt's release stand
// for the press that switched, so the log-in window stays, its fields as they were (an
// Enter there would log in, and the window come back with the saved password's
// placeholder in the password field).
TEST_F(WaylandSession, AltEnterHeldPastAltsReleaseOnlySwitchesFullScreen) {
  // A failed check ends its case only.
  const auto keysCase = [&](bool xwayland) {
    if (xwayland) {
      compositor_.stop();
      ASSERT_EQ(compositor_.start(compositor_.runtime, true), "");
    }
    xDisplay_ = xwayland ? compositor_.xDisplay() : server_.display();
    ASSERT_NE(xDisplay_, "") << "weston's X server does not listen\n" << compositor_.log();
    const fs::path dir = clientFolder(xwayland ? "xwayland_alt_enter" : "x_alt_enter");
    std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\nfullscreen = false\r\n"
                                      << "windowPos = { 100 100 }\r\nwindowSize = { 800 600 }\r\n"
                                      << "windowMaximized = false\r\n";
    const fs::path pressed = dir / "pressed";
    // A failed case still lets the client end (killed when it does not), and leaves no
    // client for the next.
    struct Join {
      std::function<void()> join;
      ~Join() { join(); }
    } join{[&] { clientEndsWithin(seconds(120), dir); }};
    struct Release {
      fs::path file;
      ~Release() { std::ofstream(file).put('\n'); }
    } release{pressed};
    const XConnection xw{XOpenDisplay(xDisplay_.c_str())};
    ASSERT_NE(xw.d, nullptr);
    // weston's X server starts its manager of X windows with its first client.
    ASSERT_TRUE(!xwayland || waitUntil([&] { return managerRuns(xw.d); }))
        << "weston's manager of X windows does not run\n" << compositor_.log();
    startClient(dir,
                "5 wait login/ok\n6 click login/login\n7 type player\n8 click login/password\n9 type secret\n"
                "10 dump\n11 signal " + pressed.string() + "\n12 pause 200\n13 dump\n14 end\n",
                {{"ORV_HEADLESS", nullptr},
                 {"SDL_VIDEODRIVER", nullptr},
                 {"DISPLAY", xDisplay_.c_str()},
                 {"WAYLAND_DISPLAY", nullptr}});
    const std::string onDisplay = "DISPLAY=" + xDisplay_ + " xdotool ";
    std::string found;
    ASSERT_TRUE(waitUntil([&] {
      return orv_test::runOnDisplay(onDisplay + "search --onlyvisible --name '^Orvessa$'", &found) && !found.empty();
    }, seconds(120))) << "the game's window never showed";
    const Window game = std::stoul(found);
    // The keys go to the game's window: weston gives it the focus as it shows it; on the X
    // server alone the test does, as a player pointing at it would.
    if (!xwayland) orv_test::runOnDisplay(onDisplay + "windowfocus --sync " + std::to_string(game));
    std::string focus;
    ASSERT_TRUE(waitUntil([&] {
      return orv_test::runOnDisplay(onDisplay + "getwindowfocus", &focus) &&
             std::strtoul(focus.c_str(), nullptr, 10) == game;
    })) << "the game's window has not the keyboard: " << focus;
    // The keys the game's window is sent are seen here too; the X server repeats a key
    // held down.
    XSelectInput(xw.d, game, KeyPressMask | KeyReleaseMask);
    XAutoRepeatOn(xw.d);
    XSync(xw.d, False);
    // The login and the password are typed once the first dump is out.
    ASSERT_TRUE(waitUntil([&] { return readFile((dir / "client.out").string()).find("dump end") != std::string::npos; },
                          seconds(120)))
        << "the login and the password were not typed\n" << readFile((dir / "client.err").string());
    ASSERT_TRUE(orv_test::runOnDisplay(onDisplay + "keydown alt keydown Return keyup alt"));
    const KeyCode enter = XKeysymToKeycode(xw.d, XK_Return), alt = XKeysymToKeycode(xw.d, XK_Alt_L);
    int repeats = 0;
    bool altUp = false;
    const bool repeated = waitUntil([&] {
      while (XPending(xw.d)) {
        XEvent e{};
        XNextEvent(xw.d, &e);
        if (e.type == KeyRelease && e.xkey.keycode == alt) altUp = true;
        if (e.type == KeyPress && e.xkey.keycode == enter && altUp) ++repeats;
      }
      return repeats >= 2;
    }, seconds(30));
    orv_test::runOnDisplay(onDisplay + "keyup Return");
    ASSERT_TRUE(repeated) << "Enter was not repeated after Alt's release (" << repeats << " repeats)";
    XWindowAttributes a{};
    int x = -1, y = -1;
    EXPECT_TRUE(waitUntil([&] {
      Window child = 0;
      return XGetWindowAttributes(xw.d, game, &a) &&
             XTranslateCoordinates(xw.d, game, DefaultRootWindow(xw.d), 0, 0, &x, &y, &child) && x == 0 && y == 0 &&
             a.width == kScreenWidth && a.height == kScreenHeight;
    })) << "the window did not switch full screen: " << a.width << "x" << a.height << " at " << x << "," << y;
    std::ofstream(pressed).put('\n');
    joinClient();
    const std::vector<std::vector<Shown>> seen = dumps(run_.out);
    ASSERT_EQ(seen.size(), 2u) << run_.out << run_.err;
    const Shown* login = findShown(seen[0], "login", "login");
    const Shown* password = findShown(seen[0], "login", "password");
    ASSERT_NE(login, nullptr) << run_.out;
    ASSERT_NE(password, nullptr) << run_.out;
    EXPECT_EQ(login->text, "player");
    EXPECT_EQ(password->text, "******");
    const Shown* loginAfter = findShown(seen[1], "login", "login");
    const Shown* passwordAfter = findShown(seen[1], "login", "password");
    expectCleanEnd(run_, -1);
    ASSERT_NE(loginAfter, nullptr) << "the log-in window went away\n" << run_.out;
    ASSERT_NE(passwordAfter, nullptr) << run_.out;
    EXPECT_EQ(loginAfter->text, login->text);
    EXPECT_EQ(passwordAfter->text, password->text) << "the password field changed";
    if (!HasFailure()) fs::remove_all(dir);
  };
  for (const bool xwayland : {true, false}) {
    SCOPED_TRACE(xwayland ? "weston's X server" : "an X server alone");
    keysCase(xwayland);
  }
}

// The game's boxes on a desktop whose only display is the compositor: the damaged-data
// box once the window is open, and the crash box (drawn by a process of its own after
// the fault). Each shows there and waits; Enter on the compositor's keyboard answers it,
// and the game then plays on (the damaged data) or ends with the fault's status. Without
// a locale too: the boxes' texts (Russian, file names) are shown all the same.
TEST_F(WaylandSession, TheGamesBoxesShowOnTheCompositor) {
  // SDL draws a box through zenity where Wayland is the only display.
  ASSERT_TRUE(orv_test::onPath("zenity")) << "zenity is not installed (scripts/install-deps installs it)";
  const WithoutLocale posix;
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "the crash box" : "the damaged-data box");
    const fs::path dir = crash ? clientFolder("wayland_crash_box") : damagedFolder("wayland_damaged_box");
    std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\n";
    ASSERT_GT(startOnCompositor(dir, crash ? kAtLogIn : "5 wait login/ok\n6 pause 500\n7 end\n"), 0);
    const std::string out = (dir / "client.out").string(), err = (dir / "client.err").string();
    if (crash) {
      ASSERT_TRUE(waitUntil([&] { return readFile(out).find("dump end") != std::string::npos; }, seconds(120)))
          << "the log-in window never showed\n" << readFile(err);
      ASSERT_EQ(syscall(SYS_tgkill, group_, group_, SIGSEGV), 0);
    }
    ASSERT_NE(boxUp(seconds(120)), 0) << "no box waits on the compositor\n" << readFile(err);
    const std::string caption = crash ? "EXCEPTION OCCURED" : "Damaged game data";
    EXPECT_TRUE(answerWithEnter(caption, seconds(60)))
        << "Enter on the compositor did not answer the box\n" << readFile(err) << "the compositor said:\n"
        << compositor_.log() << "of its keyboard:\n" << compositor_.keyboardStory();
    const std::optional<int> status = groupLeaderEnds(seconds(120));
    const std::string said = readFile(err);
    ASSERT_TRUE(status) << "the game did not end\n" << said;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == (crash ? 128 + SIGSEGV : 0)) << said;
    EXPECT_EQ(count(said, "[message box] " + caption + ": "), 1) << said;
    EXPECT_NE(said.find("-> OK (answered on the display)"), std::string::npos) << said;
    EXPECT_TRUE(waitUntil([&] { return !groupLeft(group_); }, seconds(10))) << "a process of the game outlived it";
    endGroup();
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// The compositor going away under the game (its own shut-down, or killed as in a crash):
// at the log-in window, with the damaged-data box up and with the crash box up, the game
// and every process it started end within seconds; it says that the display was lost and
// ends with that status (the crashed one with its fault's).
TEST_F(WaylandSession, TheGameEndsWhenTheCompositorGoesAway) {
  enum class Where { LogIn, DamagedDataBox, CrashBox };
  const struct Case {
    const char* what;
    Where where;
    int signal;  // the compositor's end
  } cases[] = {
      {"at the log-in window, the compositor shut down", Where::LogIn, SIGTERM},
      {"at the log-in window, the compositor killed", Where::LogIn, SIGKILL},
      {"a damaged-data box up, the compositor killed", Where::DamagedDataBox, SIGKILL},
      {"the crash box up, the compositor killed", Where::CrashBox, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != cases) {
      ASSERT_EQ(compositor_.start(compositor_.runtime), "");
    }
    // The damaged-data box without a locale: shown, whatever its text holds.
    std::optional<WithoutLocale> posix;
    if (c.where == Where::DamagedDataBox) posix.emplace();
    const fs::path dir =
        c.where == Where::DamagedDataBox ? damagedFolder("wayland_lost_damaged") : clientFolder("wayland_lost");
    std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\n";
    ASSERT_GT(startOnCompositor(dir, c.where == Where::DamagedDataBox ? "5 wait login/ok\n6 pause 600000\n" : kAtLogIn),
              0);
    const std::string out = (dir / "client.out").string(), err = (dir / "client.err").string();
    if (c.where != Where::DamagedDataBox) {
      ASSERT_TRUE(waitUntil([&] { return readFile(out).find("dump end") != std::string::npos; }, seconds(120)))
          << "the log-in window never showed\n" << readFile(err);
    }
    if (c.where == Where::CrashBox) {
      ASSERT_EQ(syscall(SYS_tgkill, group_, group_, SIGSEGV), 0);
    }
    if (c.where != Where::LogIn) {
      ASSERT_NE(boxUp(seconds(120)), 0) << "no box on the compositor\n" << readFile(err);
    }

    compositor_.stop(c.signal);
    const std::optional<int> status = groupLeaderEnds(seconds(10));
    const std::string said = readFile(err);
    ASSERT_TRUE(status) << "the game still runs 10 s after its compositor went away\n" << said;
    EXPECT_TRUE(waitUntil([&] { return !groupLeft(group_); }, seconds(10))) << "a process of the game outlived it";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << said;
    if (c.where == Where::CrashBox) {
      EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGSEGV) << said;
    } else {
      EXPECT_EQ(WEXITSTATUS(*status), 74) << said;
      EXPECT_NE(said.find("orvessa: the display was lost; the game ends\n"), std::string::npos) << said;
    }
    endGroup();
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// After a start on Wayland that fell back to the X display, the allocator's leak check
// speaks at exit as on X: the Wayland display that could not show the window loaded no
// library whose blocks would hide the program's own.
TEST_F(WaylandSession, AfterAFallBackToXTheLeakCheckSpeaks) {
  const fs::path dir = clientFolder("wayland_fallback_leak");
  auto env = desktop(true, "wayland");
  env.emplace_back("SDL_FRAMEBUFFER_ACCELERATION", "0");
  env.emplace_back("ORV_DRIVER_LEAK", "1");
  startClient(dir, "10 wait licence/ok\n11 end\n", env);
  EXPECT_TRUE(clientEndsWithin(seconds(180), dir)) << "the session did not end";
  EXPECT_NE(run_.err.find("it opens on the X display "), std::string::npos) << run_.err;
  ASSERT_TRUE(WIFEXITED(run_.status)) << run_.err;
  EXPECT_EQ(WEXITSTATUS(run_.status), 3) << "no leak box\n" << run_.err;
  EXPECT_NE(run_.err.find("[box] MB Allocator: Memory leak detected!"), std::string::npos) << run_.err;
  if (!HasFailure()) fs::remove_all(dir);
}

// A box on a desktop whose only display is Wayland when no compositor listens there (the
// fatal box of a damaged archive set, before the display opens): nobody sees it, so it is
// answered as headless and not told answered on the display; the client ends with its
// failure status.
TEST_F(WaylandSession, ABoxNoCompositorShowsIsAnsweredAsHeadless) {
  const fs::path dir = damagedFolder("wayland_box_nobody", ".toc");
  startClient(dir, "", desktop(false, nullptr, "orvessa-test-nobody-listens"));
  EXPECT_TRUE(clientEndsWithin(seconds(120), dir)) << "the client did not end";
  ASSERT_TRUE(WIFEXITED(run_.status)) << run_.err;
  EXPECT_EQ(WEXITSTATUS(run_.status), 1) << run_.err;
  EXPECT_NE(run_.err.find("[message box] Error: "), std::string::npos) << run_.err;
  EXPECT_NE(run_.err.find("[message box] cannot be shown on the display: no Wayland compositor answers\n"),
            std::string::npos)
      << run_.err;
  EXPECT_EQ(run_.err.find("(answered on the display)"), std::string::npos) << run_.err;
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
