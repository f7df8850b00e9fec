// The game's window where the player left it, on a real X server (Xvfb, started here)
// under a window manager (openbox): a window at a place and size of the settings, and a
// maximised one, come back from full screen (Alt+Enter twice, any number of times) with
// the window manager's frame, at the rectangle they had, the settings' window entries as
// they were; a start opens the window where the last one closed it; and minimising the
// maximised window leaves the settings saying maximised.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/x_server.h"
#include "platform/tests/x_window_manager.h"
#include "platform/window.h"

// Last: the display library's macros (None, Status, ...) reach no other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr int kScreenWidth = 1280, kScreenHeight = 800;
// The settings hold the window with the frame the game counts around its client area.
constexpr int kFrameWidth = 2 * plat::kFrameBorder, kFrameHeight = 2 * plat::kFrameBorder + plat::kCaptionHeight;

// The game's window as the desktop has it: its client area on the screen, whether it is
// shown, the window manager's frame around it (_NET_FRAME_EXTENTS: left, right, top,
// bottom; none without a frame), whether the game asks for a frame (its _MOTIF_WM_HINTS)
// and whether the window manager keeps it maximised.
struct Seen {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
  std::vector<long> frame;
  bool decorated = false;
  bool maximised = false;

  bool framed() const { return decorated && frame.size() == 4 && frame[2] > 0; }
  bool sameRect(const Seen& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
  bool coversScreen() const { return viewable && x == 0 && y == 0 && width == kScreenWidth && height == kScreenHeight; }
  std::string text() const {
    std::string t = std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                    std::to_string(height) + (viewable ? " shown" : " hidden") + " frame";
    for (long f : frame) t += " " + std::to_string(f);
    return t + (decorated ? " decorated" : " undecorated") + (maximised ? " maximised" : "");
  }
};

std::vector<long> longsOf(Display* d, Window w, const char* name, Atom type) {
  std::vector<long> values;
  Atom got = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, type, &got, &format, &count, &left,
                         &data) == Success &&
      data) {
    if (format == 32)
      for (unsigned long i = 0; i < count; ++i) values.push_back(reinterpret_cast<long*>(data)[i]);
    XFree(data);
  }
  return values;
}

Seen see(Display* d, const std::string& id) {
  Seen s;
  const Window w = std::stoul(id);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return s;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &s.x, &s.y, &child);
  s.width = a.width;
  s.height = a.height;
  s.viewable = a.map_state == IsViewable;
  s.frame = longsOf(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  // flags, functions, decorations, input mode, status: decorated unless the decorations
  // are given (flag 2) as none.
  const std::vector<long> motif = longsOf(d, w, "_MOTIF_WM_HINTS", AnyPropertyType);
  s.decorated = motif.size() < 3 || !(motif[0] & 2) || motif[2] != 0;
  const Atom vertical = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horizontal = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  int both = 0;
  for (long atom : longsOf(d, w, "_NET_WM_STATE", XA_ATOM)) both += Atom(atom) == vertical || Atom(atom) == horizontal;
  s.maximised = both == 2;
  return s;
}

// The window entries of a settings file, one line each.
std::string windowEntries(const fs::path& config) {
  std::string entries;
  for (const char* word : {"windowPos =", "windowSize =", "windowMaximized ="})
    for (const std::string& line : linesStartingWith(readFile(config.string()), word)) entries += line + "\n";
  return entries;
}

std::string settings(int x, int y, int width, int height, bool maximised) {
  return "shadows = false\r\nfullscreen = false\r\nwindowPos = { " + std::to_string(x) + " " + std::to_string(y) +
         " }\r\nwindowSize = { " + std::to_string(width) + " " + std::to_string(height) + " }\r\nwindowMaximized = " +
         (maximised ? "true" : "false") + "\r\n";
}

class WindowPlace : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.start(kScreenWidth, kScreenHeight), "") << "no test on a real X server";
    ASSERT_EQ(manager_.start(), "");
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    releaseAll();
    if (client_.joinable()) client_.join();
    if (display_) XCloseDisplay(display_);
  }

  // The driver of `dir` on the test's display, on a thread of the test's own, with the
  // input script given. The script's "signal" steps wait for the files `signals_` names.
  void startClient(const fs::path& dir, const std::string& script) {
    std::ofstream(dir / "input.txt") << script;
    input_ = (dir / "input.txt").string();
    const std::string name = (dir / ("client" + std::to_string(++runs_))).string();
    client_ = std::thread([this, dir, name] {
      run_ = runDriver(name.c_str(),
                       {{"ORV_HEADLESS", nullptr}, {"SDL_VIDEODRIVER", nullptr}, {"WAYLAND_DISPLAY", nullptr},
                        {"ORV_DRIVER_INPUT", input_.c_str()}},
                       dir, "1000000");
    });
  }
  // The script's n-th signal file.
  fs::path signalFile(const fs::path& dir, int n) const { return dir / ("go" + std::to_string(n)); }
  void release(const fs::path& file) { std::ofstream(file).put('\n'); }
  // Every signal the script may wait for: a failed test still lets the client end.
  void releaseAll() {
    for (const fs::path& f : signals_) release(f);
  }
  void endClient() {
    releaseAll();
    if (client_.joinable()) client_.join();
    expectCleanEnd(run_, -1);
  }
  std::string gameWindow() { return orv_test::waitForWindow("--name '^Orvessa$'", 120); }

  // The window once the window manager has framed it (and, asked for, maximised it).
  Seen framed(const std::string& game, bool maximised) {
    Seen s;
    EXPECT_TRUE(waitUntil([&] {
      s = see(display_, game);
      return s.viewable && s.framed() && s.maximised == maximised;
    })) << s.text();
    return s;
  }

  orv_test::XServer server_;
  orv_test::WindowManager manager_;
  Display* display_ = nullptr;  // closed before the server ends
  std::thread client_;
  std::string input_;
  int runs_ = 0;  // the client's runs, each with its output files
  std::vector<fs::path> signals_;
  ClientRun run_;
};

// Full screen and back, once and ten times, for a window at a place and size of the
// settings and for a maximised one: back in a window it has the window manager's frame
// again and the rectangle it had before, and the settings' window entries are the ones
// the game started with. The window starts where the settings say: its frame's corner at
// windowPos, its client area windowSize less the game's frame.
TEST_F(WindowPlace, FullScreenAndBackGivesTheWindowItHad) {
  struct Case {
    const char* name;
    bool maximised;
    int trips;
  };
  const Case cases[] = {
      {"placed_once", false, 1},
      {"maximised_once", true, 1},
      {"placed_ten", false, 10},
      {"maximised_ten", true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = clientFolder(std::string("window_place_") + c.name);
    std::ofstream(dir / "config.txt") << settings(100, 100, 800, 600, c.maximised);
    const std::string entries = windowEntries(dir / "config.txt");
    // Each trip: Alt+Enter, the test sees full screen; Alt+Enter again (the game takes a
    // switch a second after the last), the test sees the window.
    signals_.clear();
    std::string script = "10 wait licence/ok\n11 signal " + signalFile(dir, 0).string() + "\n";
    signals_.push_back(signalFile(dir, 0));
    int step = 12;
    for (int n = 1; n <= 2 * c.trips; ++n) {
      script += std::to_string(step++) + " pause 1100\n";
      script += std::to_string(step++) + " hold Alt\n";
      script += std::to_string(step++) + " key Enter\n";
      script += std::to_string(step++) + " release Alt\n";
      script += std::to_string(step++) + " signal " + signalFile(dir, n).string() + "\n";
      signals_.push_back(signalFile(dir, n));
    }
    script += std::to_string(step) + " end\n";
    startClient(dir, script);
    const std::string game = gameWindow();
    if (game.empty()) {
      endClient();
      ADD_FAILURE() << "the game's window never showed\n" << run_.err;
      continue;
    }
    const Seen before = framed(game, c.maximised);
    if (!c.maximised && before.frame.size() == 4) {
      EXPECT_EQ(before.x - before.frame[0], 100) << before.text();
      EXPECT_EQ(before.y - before.frame[2], 100) << before.text();
      EXPECT_EQ(before.width, 800 - kFrameWidth) << before.text();
      EXPECT_EQ(before.height, 600 - kFrameHeight) << before.text();
    }
    release(signalFile(dir, 0));
    for (int trip = 1; trip <= c.trips && !HasFailure(); ++trip) {
      SCOPED_TRACE("trip " + std::to_string(trip));
      Seen full;
      EXPECT_TRUE(waitUntil([&] { return (full = see(display_, game)).coversScreen(); })) << full.text();
      release(signalFile(dir, 2 * trip - 1));
      Seen back;
      EXPECT_TRUE(waitUntil([&] {
        back = see(display_, game);
        return back.viewable && back.framed() && back.maximised == c.maximised && back.sameRect(before) &&
               back.frame == before.frame;
      })) << "before " << before.text() << "\nafter " << back.text();
      EXPECT_EQ(windowEntries(dir / "config.txt"), entries);
      release(signalFile(dir, 2 * trip));
    }
    endClient();
    EXPECT_EQ(windowEntries(dir / "config.txt"), entries) << readFile((dir / "config.txt").string());
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// Three starts of a windowed game, each ended by a close of its window: the window opens
// at the same place and size every time, and the settings keep the place they started with.
TEST_F(WindowPlace, EachStartOpensWhereTheLastClosed) {
  const fs::path dir = clientFolder("window_place_starts");
  std::ofstream(dir / "config.txt") << settings(100, 100, 900, 600, false);
  const std::string entries = windowEntries(dir / "config.txt");
  std::vector<Seen> starts;
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    signals_ = {signalFile(dir, start)};
    startClient(dir, "10 wait licence/ok\n11 signal " + signalFile(dir, start).string() + "\n12 end\n");
    const std::string game = gameWindow();
    ASSERT_FALSE(game.empty()) << "the game's window never showed";
    starts.push_back(framed(game, false));
    endClient();
    EXPECT_EQ(windowEntries(dir / "config.txt"), entries) << readFile((dir / "config.txt").string());
  }
  for (const Seen& s : starts) {
    EXPECT_TRUE(s.sameRect(starts[0])) << "first " << starts[0].text() << "\nlater " << s.text();
    ASSERT_EQ(s.frame.size(), 4u);
    EXPECT_EQ(s.x - s.frame[0], 100) << s.text();
    EXPECT_EQ(s.y - s.frame[2], 100) << s.text();
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// A maximised window minimised and restored three times (as the task bar does it), then
// closed: the settings' window entries are the ones it started with (maximised, with a
// windowed size that fits the screen), and the next start opens maximised.
TEST_F(WindowPlace, MinimisingTheMaximisedWindowKeepsItMaximised) {
  const fs::path dir = clientFolder("window_place_minimise");
  std::ofstream(dir / "config.txt") << settings(100, 100, 800, 600, true);
  const std::string entries = windowEntries(dir / "config.txt");
  signals_ = {signalFile(dir, 0)};
  startClient(dir, "10 wait licence/ok\n11 signal " + signalFile(dir, 0).string() + "\n12 end\n");
  const std::string game = gameWindow();
  ASSERT_FALSE(game.empty()) << "the game's window never showed";
  const Seen before = framed(game, true);
  for (int round = 1; round <= 3 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_TRUE(orv_test::xdotool("windowminimize " + game));
    EXPECT_TRUE(waitUntil([&] { return !see(display_, game).viewable; }));
    EXPECT_TRUE(orv_test::xdotool("windowactivate " + game));
    Seen back;
    EXPECT_TRUE(waitUntil([&] {
      back = see(display_, game);
      return back.viewable && back.maximised && back.sameRect(before);
    })) << "before " << before.text() << "\nafter " << back.text();
  }
  endClient();
  const std::string config = readFile((dir / "config.txt").string());
  EXPECT_EQ(windowEntries(dir / "config.txt"), entries) << config;
  EXPECT_NE(config.find("windowMaximized = true"), std::string::npos) << config;
  const std::vector<std::string> size = linesStartingWith(config, "windowSize =");
  ASSERT_EQ(size.size(), 1u) << config;
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(size[0].c_str(), "windowSize = { %d %d }", &width, &height), 2) << size[0];
  EXPECT_LE(width, kScreenWidth) << size[0];
  EXPECT_LE(height, kScreenHeight) << size[0];

  signals_ = {signalFile(dir, 1)};
  startClient(dir, "10 wait licence/ok\n11 signal " + signalFile(dir, 1).string() + "\n12 end\n");
  const std::string again = gameWindow();
  ASSERT_FALSE(again.empty()) << "the game's window never showed";
  const Seen next = framed(again, true);
  EXPECT_TRUE(next.sameRect(before)) << "first " << before.text() << "\nnext " << next.text();
  endClient();
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
