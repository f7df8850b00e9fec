// The game's full screen on desktops of real display modes and several monitors: Xorg
// with the dummy video driver (started here), two outputs side by side at 1280x800 each
// with a 1024x768 mode, or one 2560x800 screen split into two monitors; under a window
// manager (openbox) and bare. A game in a window on a monitor goes full screen on that
// monitor, at the chosen 1024x768 where the monitor has that mode (set there), else at
// the monitor's size, and comes back in a window, the desktop's modes back; the settings
// keep the chosen size. A fault in full screen at that mode: the desktop has its own mode
// again by the time the crash box shows, and the box stands on the game's monitor. The
// changed mode is the game's only while the player is in it (another program in front
// has the desktop's mode), and the desktop's mode comes back whatever number of games
// changed it, and however they ended. A game stopped or faulting while it notes its mode
// for the other games holds up no other program of the desktop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/x_server.h"
#include "platform/tests/x_window_manager.h"
#include "platform/tests/x_xorg.h"

// Last: the display library's macros (None, Status, ...) reach no other header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

extern char** environ;

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// A window's place on the screen and size, and whether it is shown.
struct Placed {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
  bool operator==(const Placed&) const = default;
};
Placed placed(const std::string& id) {
  Placed p;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return p;
  XWindowAttributes a{};
  const Window w = std::stoul(id);
  if (XGetWindowAttributes(d, w, &a)) {
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &p.x, &p.y, &child);
    p.width = a.width;
    p.height = a.height;
    p.viewable = a.map_state == IsViewable;
  }
  XCloseDisplay(d);
  return p;
}

std::string describe(const Placed& p) {
  return std::to_string(p.width) + "x" + std::to_string(p.height) + "+" + std::to_string(p.x) + "+" +
         std::to_string(p.y) + (p.viewable ? "" : " (not shown)");
}

// The size and place of each monitor xrandr lists, as "WxH+X+Y".
std::vector<std::string> monitorRects() {
  std::vector<std::string> rects;
  std::istringstream lines(orv_test::XorgServer::monitors());
  for (std::string line; std::getline(lines, line);) {
    int w = 0, h = 0, x = 0, y = 0;
    const size_t at = line.find(": ");
    if (at == std::string::npos) continue;
    const size_t size = line.find_first_of("0123456789", line.find(' ', at + 2));
    if (size == std::string::npos ||
        std::sscanf(line.c_str() + size, "%d/%*dx%d/%*d+%d+%d", &w, &h, &x, &y) != 4)
      continue;
    rects.push_back(std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y));
  }
  return rects;
}

const std::vector<std::string> kDesktop = {"1280x800+0+0", "1280x800+1280+0"};
const std::vector<std::string> kOneDesktop = {"1280x800+0+0"};

// The screen's size as a client that connects now sees it, "WxH".
std::string screenSize() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return "no display";
  const std::string size = std::to_string(DisplayWidth(d, DefaultScreen(d))) + "x" +
                           std::to_string(DisplayHeight(d, DefaultScreen(d)));
  XCloseDisplay(d);
  return size;
}

// The names of the root window's properties that note the games' display modes (any
// name that begins with the games' prefix).
std::vector<std::string> modeNotes() {
  std::vector<std::string> notes;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {"no display"};
  int count = 0;
  Atom* atoms = XListProperties(d, DefaultRootWindow(d), &count);
  for (int i = 0; i < count; ++i) {
    char* name = XGetAtomName(d, atoms[i]);
    if (name && std::string(name).rfind("_ORV_DESKTOP_MODES", 0) == 0) notes.push_back(name);
    if (name) XFree(name);
  }
  if (atoms) XFree(atoms);
  XCloseDisplay(d);
  return notes;
}

// How many holds of the games on an output their note on the display has (a line each).
int heldOutputs() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return -1;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int lines = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_ORV_DESKTOP_MODES", False), 0, 1 << 16, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data && format == 8)
    lines = int(std::count(data, data + count, '\n'));
  if (data) XFree(data);
  XCloseDisplay(d);
  return lines;
}

// Another program's window on the test's display: a plain window of a connection of its
// own, asked for at a place and size, for as long as it lives.
class OtherProgram {
 public:
  OtherProgram(int x, int y, int width, int height) : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, 0xFFFFFF);
    XStoreName(display_, window_, "another program");
    XSizeHints place{};
    place.flags = USPosition | USSize;
    place.x = x, place.y = y, place.width = width, place.height = height;
    XSetWMNormalHints(display_, window_, &place);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display_, window_, &hints);
    XMapWindow(display_, window_);
    XFlush(display_);
  }
  ~OtherProgram() {
    if (display_) XCloseDisplay(display_);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  std::string id() const { return std::to_string(window_); }

 private:
  Display* display_;
  Window window_ = 0;
};

// The keyboard's focus reaching a window, and the first monitor coming back to the
// desktop's 1280x800 after that, each as the display's event is read (on a connection and
// a thread of the watch's own), for as long as the watch lives.
class FocusAndModeWatch {
 public:
  explicit FocusAndModeWatch(const std::string& window) : display_(XOpenDisplay(nullptr)) {
    int error = 0;
    if (!display_ || !XRRQueryExtension(display_, &randrEvent_, &error)) return;
    XSelectInput(display_, std::stoul(window), FocusChangeMask);
    XRRSelectInput(display_, DefaultRootWindow(display_), RRCrtcChangeNotifyMask);
    XSync(display_, False);
    reader_ = std::thread([this] { read(); });
  }
  ~FocusAndModeWatch() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (display_) XCloseDisplay(display_);
  }
  FocusAndModeWatch(const FocusAndModeWatch&) = delete;
  FocusAndModeWatch& operator=(const FocusAndModeWatch&) = delete;

  // Once the window has the focus (within `focusLimit`): how long after that the monitor
  // had the desktop's mode, waited for at most `limit`; nothing when it had not by then.
  std::optional<Clock::duration> modeBackAfterFocus(Clock::duration focusLimit, Clock::duration limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, focusLimit, [&] { return focused_.has_value(); })) return std::nullopt;
    if (!changed_.wait_until(lock, *focused_ + limit, [&] { return back_.has_value(); })) return std::nullopt;
    return *back_ - *focused_;
  }
  bool focused() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return focused_.has_value();
  }

 private:
  void read() {
    while (!stop_) {
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, 50);
      while (XPending(display_)) {
        XEvent e{};
        XNextEvent(display_, &e);
        const auto now = Clock::now();
        const std::lock_guard<std::mutex> lock(mutex_);
        if (e.type == FocusIn && e.xfocus.detail != NotifyPointer && !focused_) {
          focused_ = now;
        } else if (e.type == randrEvent_ + RRNotify &&
                   reinterpret_cast<XRRNotifyEvent*>(&e)->subtype == RRNotify_CrtcChange) {
          const auto& c = *reinterpret_cast<XRRCrtcChangeNotifyEvent*>(&e);
          if (focused_ && !back_ && c.mode != 0 && c.x == 0 && c.y == 0 && c.width == 1280 && c.height == 800)
            back_ = now;
        }
        changed_.notify_all();
      }
    }
  }

  Display* display_;
  int randrEvent_ = 0;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> focused_, back_;
};

// Whether window `top` is stacked above window `bottom` among the root window's children
// (a display without a window manager stacks the programs' own windows there).
bool stackedAbove(const std::string& top, const std::string& bottom) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  long topAt = -1, bottomAt = -1;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {  // bottom to top
      if (children[i] == std::stoul(top)) topAt = i;
      if (children[i] == std::stoul(bottom)) bottomAt = i;
    }
  }
  if (children) XFree(children);
  XCloseDisplay(d);
  return topAt >= 0 && bottomAt >= 0 && topAt > bottomAt;
}

// Whether another client connects to the display and has an answer from it within
// `seconds` (a server another client holds grabbed answers no one else).
bool anotherClientConnects(int seconds) {
  return orv_test::runOnDisplay("timeout " + std::to_string(seconds) + " xdotool getdisplaygeometry");
}

// The id of a thread of `process` whose name is `name`; 0 when there is none.
pid_t threadNamed(pid_t process, const std::string& name) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
    std::string comm = readFile((task.path() / "comm").string());
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return pid_t(std::atol(task.path().filename().c_str()));
  }
  return 0;
}

// The window that has the keyboard's focus holds the game's window (the game's keys go
// to it).
bool focusIsOn(const std::string& game) {
  std::string focus;
  if (!orv_test::xdotool("getwindowfocus", &focus)) return false;
  return std::stoul(focus) == std::stoul(game);
}

// The input script of a game that, once past the licence box, waits until the test writes
// `done`'s file, then ends.
std::string untilSignalled(const fs::path& done) {
  return "10 wait licence/ok\n11 signal " + done.string() + "\n12 end\n";
}

class Monitors : public testing::Test {
 protected:
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  void TearDown() override {
    endClient();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // A desk of its own (the one before ends), under a window manager or bare.
  void startDesk(orv_test::XorgServer::Desk desk, bool managed) {
    endClient();
    manager_.reset();
    xorg_.reset();
    xorg_ = std::make_unique<orv_test::XorgServer>();
    ASSERT_EQ(xorg_->start(desk), "") << "no test on a display with modes and monitors";
    ASSERT_EQ(monitorRects(), desk == orv_test::XorgServer::Desk::One ? kOneDesktop : kDesktop)
        << orv_test::XorgServer::monitors();
    if (managed) {
      manager_ = std::make_unique<orv_test::WindowManager>();
      ASSERT_EQ(manager_->start(), "");
    }
  }

  void endClient() {
    for (pid_t* game : {&client_, &second_}) {
      if (*game <= 0) continue;
      kill(-*game, SIGKILL);
      while (waitpid(-*game, nullptr, 0) > 0) {
      }
      *game = -1;
    }
  }

  // The driver of `dir` on the test's display, in a process group of its own, with the
  // input script given; its process id.
  pid_t startGame(const fs::path& dir, const std::string& script) {
    std::ofstream(dir / "input.txt") << script;
    return wholeclient::startDriver(
        dir, {"DISPLAY=", "ORV_HEADLESS=", "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY=", "ORV_DRIVER_"},
        {std::string("DISPLAY=") + std::getenv("DISPLAY"), "ORV_DRIVER_FRAMES=1000000",
         "ORV_DRIVER_INPUT=" + (dir / "input.txt").string(), "SDL_AUDIODRIVER=dummy"},
        {.workThere = true, .ownGroup = true});
  }
  void startClient(const fs::path& dir, const std::string& script) {
    client_ = startGame(dir, script);
    err_ = (dir / "client.err").string();
  }
  // Starts the game of `dir` (startClient) and waits for its window (`ownOnly`: one of
  // this game's process, where a window of an earlier game may still be on the display):
  // its id, or empty when no game started or no window showed.
  std::string showGame(const fs::path& dir, const std::string& script, bool ownOnly = false) {
    startClient(dir, script);
    if (client_ <= 0) return {};
    const std::string own = ownOnly ? "--all --pid " + std::to_string(client_) + " " : "";
    return orv_test::waitForWindow(own + "--name '^Orvessa$'", 120);
  }

  // A game's status once it ended (-1 when it did not within `limit`), its processes
  // reaped.
  static int endedGame(pid_t& game, seconds limit) {
    int status = -1;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (waitpid(game, &status, WNOHANG) == game) {
        while (waitpid(-game, nullptr, WNOHANG) > 0) {
        }
        game = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  int ended(seconds limit) { return endedGame(client_, limit); }

  // Alt+Enter on the game until its window is `want` (the game takes a second switch
  // only a second after the first). Without a window manager the keys go where the
  // pointer is.
  template <class Condition>
  bool switchUntil(const std::string& game, Condition reached) {
    for (int tries = 0; tries < 10; ++tries) {
      if (manager_) orv_test::xdotool("windowactivate --sync " + game + " key alt+Return");
      else orv_test::xdotool("mousemove --window " + game + " 100 100 key alt+Return");
      if (waitUntil([&] { return reached(placed(game)); }, seconds(5))) return true;
    }
    return false;
  }
  bool switchUntil(const std::string& game, const Placed& want) {
    return switchUntil(game, [&](const Placed& p) { return p == want; });
  }

  std::string said() const { return readFile(err_); }

  pid_t client_ = -1;  // ended before the desk
  pid_t second_ = -1;  // a second game on the same desk
  std::unique_ptr<orv_test::XorgServer> xorg_;
  std::unique_ptr<orv_test::WindowManager> manager_;  // ends before its server
  std::string err_;
};

// A game in a window on one monitor goes full screen there (Alt+Enter) and comes back in a
// window. Two real monitors under a window manager, the window on the first and on the
// second, and bare (no window manager) on the second: the monitor's mode is the chosen
// 1024x768 and the window covers it; the other monitor keeps its mode; the keyboard goes
// to the game. One screen split into two monitors, the window on the right one, which has
// no mode of its own: the window covers that monitor at its size, and the frame is drawn
// at that size (not squeezed into it). Back in a window, of the player's size on its
// monitor, the desktop's modes are back. The settings keep the chosen size (the monitor's
// where it had no such mode).
TEST_F(Monitors, FullScreenOnTheMonitorOfTheWindowAtTheChosenModeWhereItHasIt) {
  using Desk = orv_test::XorgServer::Desk;
  struct Case {
    const char* name;
    Desk desk;
    bool managed;
    int left;                           // the window's place in the settings
    Placed full;                        // the window in full screen
    std::vector<std::string> monitors;  // the monitors then
    const char* kept;                   // the full-screen size the settings then keep
  };
  const std::vector<std::string> secondAt1024 = {"1280x800+0+0", "1024x768+1280+0"};
  const Case cases[] = {
      {"two monitors, the first", Desk::Two, true, 100, {0, 0, 1024, 768, true}, {"1024x768+0+0", "1280x800+1280+0"},
       "{ 1024 768 }"},
      {"two monitors, the second", Desk::Two, true, 1380, {1280, 0, 1024, 768, true}, secondAt1024, "{ 1024 768 }"},
      {"two monitors, the second, bare", Desk::Two, false, 1380, {1280, 0, 1024, 768, true}, secondAt1024,
       "{ 1024 768 }"},
      {"a split screen, the right monitor", Desk::Split, true, 1380, {1280, 0, 1280, 800, true}, kDesktop,
       "{ 1280 800 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startDesk(c.desk, c.managed);
    if (HasFatalFailure()) return;
    const fs::path dir = clientFolder("monitors_full_screen");
    std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = false\r\nfullscreenSize = { 1024 768 }\r\n"
                                      << "windowPos = { " << c.left << " 100 }\r\nwindowSize = { 900 600 }\r\n"
                                      << "windowMaximized = false\r\n";
    const fs::path full = dir / "full", frame = dir / "frame.png", done = dir / "done";
    const std::string game = showGame(dir, "10 wait licence/ok\n11 signal " + full.string() + "\n12 capture " +
                                                  frame.string() + "\n13 signal " + done.string() + "\n14 end\n");
    ASSERT_FALSE(game.empty()) << "the game's window never showed\n" << said();
    // The window is placed (a window manager's answer comes after it shows).
    Placed windowed;
    ASSERT_TRUE(waitUntil([&] {
      const Placed before = placed(game);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      windowed = placed(game);
      return windowed.viewable && windowed == before;
    }));
    EXPECT_GE(windowed.x, c.left);
    EXPECT_LT(windowed.x, c.left + 200) << describe(windowed);

    EXPECT_TRUE(switchUntil(game, c.full)) << "not full screen on its monitor: " << describe(placed(game)) << "\n"
                                           << orv_test::XorgServer::monitors();
    EXPECT_TRUE(waitUntil([&] { return monitorRects() == c.monitors; })) << orv_test::XorgServer::monitors();
    if (c.managed) {
      EXPECT_TRUE(waitUntil([&] { return focusIsOn(game); })) << "the keyboard is not the game's";
    }
    std::ofstream(full).put('\n');
    const wholeclient::Picture drawn = [&] {
      wholeclient::Picture p;
      waitUntil([&] {
        p = fs::exists(frame) ? readPicture(frame) : wholeclient::Picture{};
        return p.width > 0;
      }, seconds(60));
      return p;
    }();
    EXPECT_EQ(drawn.width, c.full.width) << "the frame is not drawn at the size shown";
    EXPECT_EQ(drawn.height, c.full.height) << "the frame is not drawn at the size shown";

    // Back in a window of the player's size on its monitor (to the pixel where it was is
    // the windowed placement's own test).
    const int monitorLeft = c.full.x;
    EXPECT_TRUE(switchUntil(game, [&](const Placed& p) {
      return p.viewable && p.x >= monitorLeft && p.x + p.width <= monitorLeft + 1280 && p.y >= 0 &&
             p.y + p.height <= 800 && p.width > 800 && p.width <= 900 && p.height > 500 && p.height <= 600;
    })) << "not back in its window: " << describe(placed(game)) << ", was " << describe(windowed);
    EXPECT_TRUE(waitUntil([&] { return monitorRects() == kDesktop; })) << orv_test::XorgServer::monitors();

    std::ofstream(done).put('\n');
    const int status = ended(seconds(60));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said();
    const std::string settings = readFile((dir / "config.txt").string());
    EXPECT_NE(settings.find(std::string("fullscreenSize = ") + c.kept), std::string::npos) << settings;
    EXPECT_EQ(monitorRects(), kDesktop) << "the desktop's modes are not back at the end";
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// A desk wider and taller than 1920x1080 (one 3840x2160 monitor, bare): a saved window
// right of x = 1920 and larger than 1920x1080 opens where and as large as it was saved,
// and the settings keep it so.
TEST_F(Monitors, ASavedWindowOnAWideDeskOpensWhereItWas) {
  orv_test::XServer wide;
  ASSERT_EQ(wide.start(3840, 2160), "") << "no test on a real X server";
  const fs::path dir = clientFolder("monitors_wide");
  std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = false\r\n"
                                    << "windowPos = { 1000 300 }\r\nwindowSize = { 2400 1500 }\r\n"
                                    << "windowMaximized = false\r\n";
  const fs::path done = dir / "done";
  const std::string game = showGame(dir, untilSignalled(done));
  ASSERT_FALSE(game.empty()) << "the game's window never showed\n" << said();
  Placed shown;
  EXPECT_TRUE(waitUntil([&] {
    shown = placed(game);
    // The client area inside the saved window rectangle, less at most a frame's width.
    return shown.viewable && shown.x >= 1000 && shown.x < 1040 && shown.y >= 300 && shown.y < 360 &&
           shown.width > 2360 && shown.width <= 2400 && shown.height > 1440 && shown.height <= 1500;
  })) << describe(shown);
  std::ofstream(done).put('\n');
  const int status = ended(seconds(60));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said();
  const std::string settings = readFile((dir / "config.txt").string());
  EXPECT_NE(settings.find("windowPos = { 1000 300 }"), std::string::npos) << settings;
  EXPECT_NE(settings.find("windowSize = { 2400 1500 }"), std::string::npos) << settings;
  if (!HasFailure()) fs::remove_all(dir);
}

// A fault in full screen at 1024x768, on either monitor, under a window manager and bare:
// when the crash box shows, the monitor is at the desktop's 1280x800 again (the crashed
// game cannot put it back itself; the box's own process does), and it stays so once the
// box is answered; the box stands in the middle of the game's monitor, not across the
// two. A game that starts in full screen, its window saved on the second monitor, covers
// the primary one at 1024x768; a SIGTERM then ends it with the desktop's mode back as well.
TEST_F(Monitors, AFaultInFullScreenGivesTheDesktopItsModeBackBeforeTheBox) {
  struct Case {
    const char* name;
    int left;  // the window's place in the settings
    Placed full;
    std::vector<std::string> monitors;
    bool fault;  // else SIGTERM
    bool managed = true;
  };
  const Case cases[] = {
      {"a fault, the first monitor", 100, {0, 0, 1024, 768, true}, {"1024x768+0+0", "1280x800+1280+0"}, true},
      {"a fault, the second monitor", 1380, {1280, 0, 1024, 768, true}, {"1280x800+0+0", "1024x768+1280+0"}, true},
      {"a fault, the second monitor, bare", 1380, {1280, 0, 1024, 768, true}, {"1280x800+0+0", "1024x768+1280+0"},
       true, false},
      {"started in full screen, SIGTERM", 1380, {0, 0, 1024, 768, true}, {"1024x768+0+0", "1280x800+1280+0"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startDesk(orv_test::XorgServer::Desk::Two, c.managed);
    if (HasFatalFailure()) return;
    const fs::path dir = clientFolder("monitors_crash");
    std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = " << (c.fault ? "false" : "true")
                                      << "\r\nfullscreenSize = { 1024 768 }\r\n"
                                      << "windowPos = { " << c.left << " 100 }\r\nwindowSize = { 900 600 }\r\n"
                                      << "windowMaximized = false\r\n";
    const fs::path fault = dir / "fault";
    const std::string game =
        showGame(dir, "10 wait licence/ok\n11 signal " + fault.string() + "\n12 crash\n13 pause 600000\n");
    ASSERT_FALSE(game.empty()) << "the game's window never showed\n" << said();
    ASSERT_TRUE(waitUntil([&] { return placed(game).viewable; }));
    if (c.fault) {
      ASSERT_TRUE(switchUntil(game, c.full)) << "not full screen on its monitor: " << describe(placed(game));
    } else {
      ASSERT_TRUE(waitUntil([&] { return placed(game) == c.full; }))
          << "not full screen on the primary monitor: " << describe(placed(game));
    }
    ASSERT_TRUE(waitUntil([&] { return monitorRects() == c.monitors; })) << orv_test::XorgServer::monitors();

    if (!c.fault) {
      kill(client_, SIGTERM);
      const int status = ended(seconds(60));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said();
      EXPECT_EQ(monitorRects(), kDesktop) << "the desktop's mode is not back after SIGTERM";
      continue;
    }
    std::ofstream(fault).put('\n');
    const std::string box = orv_test::waitForCaption("EXCEPTION OCCURED", 60);
    ASSERT_FALSE(box.empty()) << "no crash box\n" << said();
    // Read at once: the box is up, nothing else is asked of anyone yet.
    EXPECT_EQ(monitorRects(), kDesktop) << "the crash box shows while the desktop is still at the game's mode";
    // In the middle of the game's monitor (1280x800 again), give or take a frame.
    const int middle = c.full.x + 640;
    Placed shown;
    EXPECT_TRUE(waitUntil([&] {
      shown = placed(box);
      return shown.viewable && shown.x >= c.full.x && shown.x + shown.width <= c.full.x + 1280 &&
             std::abs(shown.x + shown.width / 2 - middle) <= 40 && std::abs(shown.y + shown.height / 2 - 400) <= 40;
    }, seconds(10))) << "the box is not in the middle of the game's monitor: " << describe(shown);
    orv_test::xdotool("windowfocus --sync " + box + " key Return");
    const int status = ended(seconds(30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGSEGV) << status << "\n" << said();
    EXPECT_EQ(monitorRects(), kDesktop);
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// The game full screen at 1024x768 on the first of two monitors: when another program's
// window takes the keyboard's focus (activated, or clicked on the second monitor, under a
// window manager; given the focus where none runs) the first monitor has the desktop's
// 1280x800 again within a second of it, and the game leaves the monitor to the desktop
// (minimised; without a window manager, under the other program's window); given the
// focus again, the game is full screen at 1024x768 once more (above the other window). At
// the end the desktop's modes are back.
TEST_F(Monitors, AnotherProgramInFrontHasTheDesktopsMode) {
  enum class Taken { Activated, Clicked, Focused };
  struct Case {
    const char* name;
    bool managed;
    Taken taken;
  };
  const Case cases[] = {{"another program activated", true, Taken::Activated},
                        {"a click on another program", true, Taken::Clicked},
                        {"another program given the focus, bare", false, Taken::Focused}};
  const std::vector<std::string> inGame = {"1024x768+0+0", "1280x800+1280+0"};
  const Placed full{0, 0, 1024, 768, true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startDesk(orv_test::XorgServer::Desk::Two, c.managed);
    if (HasFatalFailure()) return;
    const OtherProgram other(1480, 200, 600, 400);
    ASSERT_TRUE(waitUntil([&] { return placed(other.id()).viewable; })) << "the other program's window never showed";
    const fs::path dir = clientFolder("monitors_focus");
    std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = true\r\nfullscreenSize = { 1024 768 }\r\n"
                                      << "windowPos = { 100 100 }\r\nwindowSize = { 900 600 }\r\n"
                                      << "windowMaximized = false\r\n";
    const fs::path done = dir / "done";
    const std::string game = showGame(dir, untilSignalled(done));
    ASSERT_FALSE(game.empty()) << "the game's window never showed\n" << said();
    // Without a window manager no one gives the game the focus: the player's click does
    // not either (the keys go where the pointer is); a program of the desktop does.
    if (!c.managed) orv_test::xdotool("windowfocus --sync " + game);
    ASSERT_TRUE(waitUntil([&] { return placed(game) == full && monitorRects() == inGame && focusIsOn(game); }))
        << describe(placed(game)) << "\n" << orv_test::XorgServer::monitors();

    {
      FocusAndModeWatch watch(other.id());
      switch (c.taken) {
        case Taken::Activated: orv_test::xdotool("windowactivate " + other.id()); break;
        case Taken::Clicked: orv_test::clickAt(1780, 400); break;
        case Taken::Focused: orv_test::xdotool("windowfocus " + other.id()); break;
      }
      const std::optional<Clock::duration> back = watch.modeBackAfterFocus(seconds(30), seconds(1));
      EXPECT_TRUE(watch.focused()) << "the other program never had the focus";
      EXPECT_TRUE(back.has_value()) << "the desktop's mode is not back within a second of the other program's focus\n"
                                    << orv_test::XorgServer::monitors();
    }
    EXPECT_TRUE(waitUntil([&] { return monitorRects() == kDesktop; }, seconds(10)))
        << orv_test::XorgServer::monitors();
    if (c.managed) {
      EXPECT_TRUE(waitUntil([&] { return !placed(game).viewable; }, seconds(10)))
          << "the game did not leave the monitor to the desktop: " << describe(placed(game));
    } else {
      EXPECT_TRUE(waitUntil([&] { return stackedAbove(other.id(), game); }, seconds(10)))
          << "the game stays above the program that has the focus";
    }
    EXPECT_EQ(monitorRects(), kDesktop) << "the game took its mode back while another program is in front";

    orv_test::xdotool((c.managed ? "windowactivate " : "windowfocus ") + game);
    EXPECT_TRUE(waitUntil([&] { return monitorRects() == inGame && placed(game) == full; }, seconds(30)))
        << "the game is not full screen at its mode again: " << describe(placed(game)) << "\n"
        << orv_test::XorgServer::monitors();
    if (!c.managed) {
      EXPECT_TRUE(waitUntil([&] { return stackedAbove(game, other.id()); }, seconds(10)))
          << "the game is back at its mode under the other program's window";
    }

    std::ofstream(done).put('\n');
    const int status = ended(seconds(60));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said();
    EXPECT_EQ(monitorRects(), kDesktop) << "the desktop's modes are not back at the end";
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// A game stopped (SIGSTOP, as Ctrl+Z or a debugger stops it) or faulting on a drawing
// thread at the moment it has its hold on the output noted for the other games (the test
// build stops it there, on its switch to full screen at 1024x768): the display answers
// every other program meanwhile. Stopped, a second game started full screen at 832x624
// sets its mode all the same, and the first, continued, plays on; both ended, the
// desktop has its mode and no note is left. Faulted: the crash box shows, the
// desktop at its own mode.
TEST_F(Monitors, AGameStoppedOrFaultingAsItNotesItsModeHoldsUpNoOne) {
  for (const bool fault : {false, true}) {
    SCOPED_TRACE(fault ? "a fault on a drawing thread" : "stopped");
    // Stopped, bare: the first game, continued, is told of no focus it lost meanwhile.
    startDesk(orv_test::XorgServer::Desk::One, fault);
    if (HasFatalFailure()) return;
    const fs::path dir = clientFolder("monitors_noted");
    std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = false\r\nfullscreenSize = { 1024 768 }\r\n"
                                      << "windowPos = { 100 100 }\r\nwindowSize = { 900 600 }\r\n"
                                      << "windowMaximized = false\r\n";
    const fs::path noted = dir / "noted", done = dir / "done";
    std::ofstream(dir / "input.txt") << untilSignalled(done);
    client_ = wholeclient::startDriver(
        dir, {"DISPLAY=", "ORV_HEADLESS=", "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY=", "ORV_DRIVER_"},
        {std::string("DISPLAY=") + std::getenv("DISPLAY"), "ORV_DRIVER_FRAMES=1000000",
         "ORV_DRIVER_INPUT=" + (dir / "input.txt").string(), "ORV_DRIVER_MODES_NOTED=" + noted.string(),
         "SDL_AUDIODRIVER=dummy"},
        {.workThere = true, .ownGroup = true});
    err_ = (dir / "client.err").string();
    ASSERT_GT(client_, 0);
    const std::string game = orv_test::waitForWindow("--name '^Orvessa$'", 120);
    ASSERT_FALSE(game.empty()) << "the game's window never showed\n" << said();
    ASSERT_TRUE(waitUntil([&] { return placed(game).viewable; }));
    // The drawing threads start with the first frame's draws, which a loaded machine may
    // not have reached when the window shows.
    if (fault)
      ASSERT_TRUE(waitUntil([&] { return threadNamed(client_, "orv-draw") > 0; }, seconds(120)))
          << "the game never started a drawing thread\n" << said();
    // Alt+Enter until the game stops with its hold noted (it takes a second switch only a
    // second after the first).
    ASSERT_TRUE(waitUntil([&] {
      if (!fs::exists(noted)) {
        orv_test::xdotool(manager_ ? "windowactivate --sync " + game + " key alt+Return"
                                   : "mousemove --window " + game + " 100 100 key alt+Return");
      }
      return waitUntil([&] { return fs::exists(noted); }, seconds(5));
    }, seconds(60))) << "the game never noted its mode\n" << said();

    if (!fault) {
      ASSERT_EQ(kill(client_, SIGSTOP), 0);
      ASSERT_TRUE(anotherClientConnects(20)) << "the display answers no one while the game is stopped";
      const fs::path secondDir = clientFolder("monitors_noted_second");
      std::ofstream(secondDir / "config.txt") << "shadows = false\r\nfullscreen = true\r\n"
                                              << "fullscreenSize = { 832 624 }\r\nwindowPos = { 100 100 }\r\n"
                                              << "windowSize = { 900 600 }\r\nwindowMaximized = false\r\n";
      second_ = startGame(secondDir, "10 wait licence/ok\n11 pause 600000\n");
      ASSERT_GT(second_, 0);
      EXPECT_TRUE(waitUntil([&] { return monitorRects() == std::vector<std::string>{"832x624+0+0"}; }, seconds(120)))
          << "the second game did not set its mode while the first is stopped\n" << orv_test::XorgServer::monitors()
          << readFile((secondDir / "client.err").string());
      ASSERT_EQ(kill(client_, SIGCONT), 0);
      fs::remove(noted);
      // Continued, it finds its lock taken and the second game's window holding the focus:
      // it plays on, and leaves the monitor to the second.
      EXPECT_TRUE(waitUntil([&] { return heldOutputs() == 1; }, seconds(30)))
          << "the first game, continued, keeps a hold on the output the second took";
      kill(second_, SIGTERM);
      const int secondStatus = endedGame(second_, seconds(60));
      EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << secondStatus;
      std::ofstream(done).put('\n');
      const int status = ended(seconds(60));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said();
      EXPECT_TRUE(waitUntil([&] { return monitorRects() == kOneDesktop; }, seconds(10)))
          << "the desktop's mode is not back after both games\n" << orv_test::XorgServer::monitors();
      EXPECT_EQ(modeNotes(), std::vector<std::string>{}) << "a note of the games stays on the display";
      if (!HasFailure()) fs::remove_all(secondDir);
    } else {
      const pid_t drawing = threadNamed(client_, "orv-draw");
      ASSERT_GT(drawing, 0) << "the game has no drawing thread";
      ASSERT_EQ(syscall(SYS_tgkill, client_, drawing, SIGSEGV), 0);
      ASSERT_TRUE(anotherClientConnects(20)) << "the display answers no one after the fault";
      const std::string box = orv_test::waitForCaption("EXCEPTION OCCURED", 60);
      ASSERT_FALSE(box.empty()) << "no crash box\n" << said();
      EXPECT_EQ(monitorRects(), kOneDesktop) << "the crash box shows while the desktop is not at its mode";
      orv_test::xdotool("windowfocus --sync " + box + " key Return");
      const int status = ended(seconds(30));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGSEGV) << status << "\n" << said();
      EXPECT_EQ(monitorRects(), kOneDesktop);
    }
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// Two games full screen on one output, the first at 1024x768, then the second at
// 832x624, ended by SIGTERM in either order, under a window manager and bare (the first
// leaves the monitor to the second, which takes the focus as it shows): the output has
// the desktop's 1280x800 at the end (the second never takes the first one's mode for the
// desktop's), and no note of theirs stays on the display. In between it has the mode of
// the game that still holds it, or the desktop's.
TEST_F(Monitors, TwoGamesOnOneOutputLeaveTheDesktopsMode) {
  struct Case {
    const char* name;
    bool managed;
    bool firstEndsFirst;
    const char* between;  // the output once one game ended
  };
  const Case cases[] = {
      {"the first ends first", true, true, "832x624+0+0"},
      {"the second ends first", true, false, "1280x800+0+0"},
      {"bare, the first ends first", false, true, "832x624+0+0"},
      {"bare, the second ends first", false, false, "1280x800+0+0"},
  };
  const auto config = [](const fs::path& dir, const char* size) {
    std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = true\r\nfullscreenSize = { " << size
                                      << " }\r\nwindowPos = { 100 100 }\r\nwindowSize = { 900 600 }\r\n"
                                      << "windowMaximized = false\r\n";
  };
  const std::string script = "10 wait licence/ok\n11 pause 600000\n";
  const auto windowOf = [](pid_t game) {
    return orv_test::waitForWindow("--all --pid " + std::to_string(game) + " --name '^Orvessa$'", 120);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startDesk(orv_test::XorgServer::Desk::One, c.managed);
    if (HasFatalFailure()) return;
    const fs::path first = clientFolder("monitors_first_game"), second = clientFolder("monitors_second_game");
    config(first, "1024 768");
    config(second, "832 624");
    startClient(first, script);
    ASSERT_GT(client_, 0);
    const std::string firstWindow = windowOf(client_);
    ASSERT_FALSE(firstWindow.empty()) << "the first game's window never showed\n" << said();
    ASSERT_TRUE(waitUntil([&] {
      return placed(firstWindow) == Placed{0, 0, 1024, 768, true} &&
             monitorRects() == std::vector<std::string>{"1024x768+0+0"};
    })) << describe(placed(firstWindow)) << "\n" << orv_test::XorgServer::monitors();

    second_ = startGame(second, script);
    ASSERT_GT(second_, 0);
    const std::string secondWindow = windowOf(second_);
    ASSERT_FALSE(secondWindow.empty()) << "the second game's window never showed\n"
                                       << readFile((second / "client.err").string());
    ASSERT_TRUE(waitUntil([&] {
      return placed(secondWindow) == Placed{0, 0, 832, 624, true} &&
             monitorRects() == std::vector<std::string>{"832x624+0+0"};
    })) << describe(placed(secondWindow)) << "\n" << orv_test::XorgServer::monitors();
    if (c.managed) {
      EXPECT_TRUE(waitUntil([&] { return !placed(firstWindow).viewable; }, seconds(10)))
          << "the first game did not leave the monitor to the second: " << describe(placed(firstWindow));
    }
    EXPECT_TRUE(waitUntil([&] { return heldOutputs() == 1; }, seconds(10)))
        << "the first game did not give its hold on the output up to the second";

    pid_t* order[] = {&client_, &second_};
    if (!c.firstEndsFirst) std::swap(order[0], order[1]);
    for (pid_t* game : order) {
      kill(*game, SIGTERM);
      const int status = endedGame(*game, seconds(60));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      if (game == order[0]) {
        EXPECT_TRUE(waitUntil([&] { return monitorRects() == std::vector<std::string>{c.between}; }, seconds(10)))
            << "once one game ended\n" << orv_test::XorgServer::monitors() << "the first game's window "
            << describe(placed(firstWindow));
      }
    }
    EXPECT_TRUE(waitUntil([&] { return monitorRects() == kOneDesktop; }, seconds(10)))
        << "the desktop's mode is not back after both games\n" << orv_test::XorgServer::monitors();
    EXPECT_EQ(modeNotes(), std::vector<std::string>{}) << "a note of the games stays on the display";
    if (!HasFailure()) {
      fs::remove_all(first);
      fs::remove_all(second);
    }
  }
}

// After a game in full screen at another mode, the desktop has its own mode and the screen
// its own size again, and no note of the game stays on the display: a desktop at 1024x768
// and a game at 1280x800 (the screen grows for it), closed; a game at 1024x768 killed
// (SIGKILL runs none of its code), then a start of the game, which puts the desktop's mode
// back before anything else, and a close.
TEST_F(Monitors, TheDesktopsModeAndScreenSizeComeBackAfterTheGame) {
  struct Case {
    const char* name;
    const char* desktop;  // the output's mode before the game, and the screen's size
    const char* size;     // the game's full-screen size
    bool killed;
  };
  const Case cases[] = {
      {"a larger mode than the desktop's, closed", "1024x768", "1280 800", false},
      {"killed at a changed mode, then a start and a close", "1280x800", "1024 768", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startDesk(orv_test::XorgServer::Desk::One, true);
    if (HasFatalFailure()) return;
    const std::vector<std::string> desktop = {std::string(c.desktop) + "+0+0"};
    if (desktop != kOneDesktop) {
      ASSERT_TRUE(orv_test::runOnDisplay(std::string("xrandr --output DUMMY0 --mode ") + c.desktop));
    }
    ASSERT_TRUE(waitUntil([&] { return monitorRects() == desktop && screenSize() == c.desktop; }))
        << orv_test::XorgServer::monitors() << screenSize();
    const fs::path dir = clientFolder("monitors_desktop_mode");
    const auto config = [&](bool fullScreen) {
      std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = " << (fullScreen ? "true" : "false")
                                        << "\r\nfullscreenSize = { " << c.size
                                        << " }\r\nwindowPos = { 100 100 }\r\nwindowSize = { 700 500 }\r\n"
                                        << "windowMaximized = false\r\n";
    };
    config(true);
    const fs::path done = dir / "done";
    std::string game = showGame(dir, untilSignalled(done));
    ASSERT_FALSE(game.empty()) << "the game's window never showed\n" << said();
    std::string size = c.size;
    size[size.find(' ')] = 'x';
    ASSERT_TRUE(waitUntil([&] { return monitorRects() == std::vector<std::string>{size + "+0+0"}; }))
        << orv_test::XorgServer::monitors();

    if (c.killed) {
      kill(-client_, SIGKILL);
      ended(seconds(60));
      EXPECT_EQ(monitorRects(), std::vector<std::string>{size + "+0+0"}) << "nothing is left to give back";
      config(false);
      game = showGame(dir, untilSignalled(done), true);
      ASSERT_FALSE(game.empty()) << "the game's window never showed after the kill\n" << said();
      EXPECT_TRUE(waitUntil([&] { return monitorRects() == desktop; }, seconds(10)))
          << "the start did not put the killed game's mode back\n" << orv_test::XorgServer::monitors();
    }
    std::ofstream(done).put('\n');
    const int status = ended(seconds(60));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said();
    EXPECT_EQ(monitorRects(), desktop) << "the desktop's mode is not back";
    EXPECT_EQ(screenSize(), c.desktop) << "the screen's size is not back";
    EXPECT_EQ(modeNotes(), std::vector<std::string>{}) << "a note of the game stays on the display";
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// A box of the game while it runs in a window standing across two monitors, most of it on
// the second (the damaged-data box, a data file damaged), under a window manager and
// bare: the box stands in the middle of the second monitor, not across the two.
TEST_F(Monitors, TheGamesBoxStandsOnTheMonitorOfItsWindow) {
  for (const bool managed : {true, false}) {
    SCOPED_TRACE(managed ? "under a window manager" : "bare");
    startDesk(orv_test::XorgServer::Desk::Two, managed);
    if (HasFatalFailure()) return;
    const fs::path source = clientFolder("monitors_box_source");
    const fs::path dir = fs::current_path() / "monitors_box";
    const std::string command = std::string(ORV_SOURCE_DIR) + "/app/shell/tests/damaged_folder.py '" +
                                source.string() + "' '" + dir.string() + "' ui/rrects.txt random";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    fs::remove_all(source);
    std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\nfullscreen = false\r\n"
                                      << "windowPos = { 1000 100 }\r\nwindowSize = { 900 600 }\r\n"
                                      << "windowMaximized = false\r\n";
    startClient(dir, "5 wait login/ok\n6 pause 500\n7 end\n");
    ASSERT_GT(client_, 0);
    const std::string box = orv_test::waitForCaption("Damaged game data", 120);
    ASSERT_FALSE(box.empty()) << "no box\n" << said();
    Placed shown;
    EXPECT_TRUE(waitUntil([&] {
      shown = placed(box);
      return shown.viewable && shown.x >= 1280 && std::abs(shown.x + shown.width / 2 - 1920) <= 40 &&
             std::abs(shown.y + shown.height / 2 - 400) <= 40;
    }, seconds(10))) << "the box is not in the middle of the second monitor: " << describe(shown);
    orv_test::xdotool("windowfocus --sync " + box + " key Return");
    const int status = ended(seconds(120));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said();
    if (!HasFailure()) fs::remove_all(dir);
  }
}

}  // namespace
