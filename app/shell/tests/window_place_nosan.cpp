// The game's window where the player left it, on a real X server (Xvfb, started here)
// under window managers of each kind: openbox, xfwm4 and metacity, which publish their
// frame's widths, and twm, which does not. A window at a place and size of the settings,
// and a maximised one, come back from full screen (Alt+Enter twice, any number of times)
// with the window manager's frame, at the rectangle they had, the settings' window
// entries as they were; a start opens the window where the last one closed it;
// minimising the maximised window leaves the settings saying maximised; the window
// manager's own maximise and restore give back the settings' rectangle and leave it
// stored; a start in full screen gives back a window the player can size and maximise,
// and under metacity the player's window every time; a maximised window twm resizes is
// plain from then on; a window at the screen's edge opens there again; and damaged window
// entries in the settings open the window on the screen and are written back as it is.
#include <gtest/gtest.h>

#include <algorithm>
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
#include <X11/Xutil.h>

#include "platform/tests/x_window_state.h"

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
  bool fullScreen = false;  // the window manager keeps it full screen
  // The window manager's frame window (the window's ancestor that is a child of the
  // root): its place on the screen; the client area's own rectangle where none frames it.
  int outerX = 0, outerY = 0;
  bool reparented = false;

  bool framed() const { return decorated && frame.size() == 4 && frame[2] > 0; }
  // The window manager's title bar lies on the screen (its work area: no panels here).
  bool titleOnScreen() const { return outerX >= 0 && outerY >= 0 && (!reparented || outerY < y); }
  bool sameRect(const Seen& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
  bool coversScreen() const { return viewable && x == 0 && y == 0 && width == kScreenWidth && height == kScreenHeight; }
  std::string text() const {
    std::string t = std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                    std::to_string(height) + (viewable ? " shown" : " hidden") + " frame";
    for (long f : frame) t += " " + std::to_string(f);
    t += " outer " + std::to_string(outerX) + "," + std::to_string(outerY) + (reparented ? "" : " (none)");
    return t + (decorated ? " decorated" : " undecorated") + (maximised ? " maximised" : "") +
           (fullScreen ? " full screen" : "");
  }
};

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
  s.frame = orv_test::propertyLongs(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  // flags, functions, decorations, input mode, status: decorated unless the decorations
  // are given (flag 2) as none.
  const std::vector<long> motif = orv_test::propertyLongs(d, w, "_MOTIF_WM_HINTS", AnyPropertyType);
  s.decorated = motif.size() < 3 || !(motif[0] & 2) || motif[2] != 0;
  const Atom vertical = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horizontal = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
  int both = 0;
  for (long atom : orv_test::propertyLongs(d, w, "_NET_WM_STATE", XA_ATOM)) {
    both += Atom(atom) == vertical || Atom(atom) == horizontal;
    s.fullScreen = s.fullScreen || Atom(atom) == full;
  }
  s.maximised = both == 2;
  Window top = w, root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  while (XQueryTree(d, top, &root, &parent, &children, &count)) {
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    top = parent;
  }
  XWindowAttributes outer{};
  s.reparented = top != w && XGetWindowAttributes(d, top, &outer);
  s.outerX = s.reparented ? outer.x : s.x;
  s.outerY = s.reparented ? outer.y : s.y;
  return s;
}

// The actions the window manager offers for the window (_NET_WM_ALLOWED_ACTIONS), by name.
std::vector<std::string> allowedActions(Display* d, const std::string& id) {
  std::vector<std::string> names;
  for (long atom : orv_test::propertyLongs(d, std::stoul(id), "_NET_WM_ALLOWED_ACTIONS", XA_ATOM)) {
    if (char* name = XGetAtomName(d, Atom(atom))) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  return names;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The window's size limits (WM_NORMAL_HINTS): whether a size other than the current one
// may be given, that is no maximum size or one larger than the minimum.
bool sizable(Display* d, const std::string& id, std::string& said) {
  XSizeHints hints{};
  long given = 0;
  if (!XGetWMNormalHints(d, std::stoul(id), &hints, &given)) {
    said = "no WM_NORMAL_HINTS";
    return true;
  }
  said = "flags " + std::to_string(hints.flags) + " min " + std::to_string(hints.min_width) + "x" +
         std::to_string(hints.min_height) + " max " + std::to_string(hints.max_width) + "x" +
         std::to_string(hints.max_height);
  if (!(hints.flags & PMaxSize)) return true;
  return hints.max_width > hints.min_width && hints.max_height > hints.min_height && hints.max_width >= 1200 &&
         hints.max_height >= 700;
}

// The window entries of a settings file, one line each.
std::string windowEntries(const fs::path& config) {
  std::string entries;
  for (const char* word : {"windowPos =", "windowSize =", "windowMaximized ="})
    for (const std::string& line : linesStartingWith(readFile(config.string()), word)) entries += line + "\n";
  entries.erase(std::remove(entries.begin(), entries.end(), '\r'), entries.end());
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
  // The display's window manager from now on: that kind (openbox at the start).
  std::string manageWith(orv_test::ManagerKind kind) {
    if (kind == kind_) return {};
    manager_.stop();
    kind_ = kind;
    return manager_.start(kind);
  }
  bool publishesFrame() const { return kind_ != orv_test::ManagerKind::Twm; }
  // Whether the manager marks a window maximised (twm has no maximised state: the game
  // sizes its maximised window to the work area itself).
  bool marksMaximised() const { return kind_ != orv_test::ManagerKind::Twm; }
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
  // Starts a game that, once past the licence box, waits for the `n`-th signal file and
  // ends, and waits for its window: its id, or empty (the game then made to end).
  std::string startPlainGame(const fs::path& dir, int n = 0) {
    signals_ = {signalFile(dir, n)};
    startClient(dir, "10 wait licence/ok\n11 signal " + signalFile(dir, n).string() + "\n12 end\n");
    const std::string game = gameWindow();
    if (game.empty()) endClient();
    return game;
  }

  // The window once the window manager has framed it (and, asked for, maximised it).
  Seen framed(const std::string& game, bool maximised) {
    Seen s;
    EXPECT_TRUE(waitUntil([&] {
      s = see(display_, game);
      return s.viewable && (publishesFrame() ? s.framed() : s.reparented) && s.maximised == (maximised && marksMaximised());
    })) << s.text();
    return s;
  }
  // The settings' window entries of the window seen: its frame's corner (under a manager
  // that publishes no frame, the client area's corner less the game's own frame) and its
  // client size with the game's frame.
  std::string entriesOf(const Seen& s, bool maximised) const {
    const long left = publishesFrame() && s.frame.size() == 4 ? s.frame[0] : plat::kFrameBorder;
    const long top = publishesFrame() && s.frame.size() == 4 ? s.frame[2] : plat::kFrameBorder + plat::kCaptionHeight;
    return "windowPos = { " + std::to_string(s.x - left) + " " + std::to_string(s.y - top) + " }\nwindowSize = { " +
           std::to_string(s.width + kFrameWidth) + " " + std::to_string(s.height + kFrameHeight) +
           " }\nwindowMaximized = " + (maximised ? "true" : "false") + "\n";
  }
  // The window seen stands where the settings' rectangle puts it.
  void expectAt(const Seen& s, int x, int y, int width, int height) {
    EXPECT_EQ(entriesOf(s, false), windowEntriesText(x, y, width, height, false)) << s.text();
  }
  // The window comes to stand there (the window manager frames a window before it gives
  // it its size and place).
  Seen placedAt(const std::string& game, int x, int y, int width, int height) {
    Seen s;
    const std::string want = windowEntriesText(x, y, width, height, false);
    EXPECT_TRUE(waitUntil([&] {
      s = see(display_, game);
      return s.viewable && entriesOf(s, false) == want;
    })) << s.text() << "\n" << entriesOf(s, false);
    return s;
  }
  static std::string windowEntriesText(int x, int y, int width, int height, bool maximised) {
    return "windowPos = { " + std::to_string(x) + " " + std::to_string(y) + " }\nwindowSize = { " +
           std::to_string(width) + " " + std::to_string(height) + " }\nwindowMaximized = " +
           (maximised ? "true" : "false") + "\n";
  }

  orv_test::XServer server_;
  orv_test::WindowManager manager_;
  orv_test::ManagerKind kind_ = orv_test::ManagerKind::Openbox;
  Display* display_ = nullptr;  // closed before the server ends
  std::thread client_;
  std::string input_;
  int runs_ = 0;  // the client's runs, each with its output files
  std::vector<fs::path> signals_;
  ClientRun run_;
};

// Full screen and back, once and ten times, for a window at a place and size of the
// settings (at 100,100 and in the screen's corner) and for a maximised one, under a
// window manager that publishes its frame's widths and one that does not: back in a
// window it has the window manager's frame again, its title bar on the screen, and the
// rectangle it had before, and the settings' window entries are the ones the game started
// with. The window starts where the settings say: its frame's corner at windowPos (where
// the manager tells its frame; else its client area inside the game's own frame there),
// its client area windowSize less the game's frame.
TEST_F(WindowPlace, FullScreenAndBackGivesTheWindowItHad) {
  using orv_test::ManagerKind;
  struct Case {
    const char* name;
    ManagerKind manager;
    int x, y;
    bool maximised;
    int trips;
  };
  const Case cases[] = {
      {"placed_once", ManagerKind::Openbox, 100, 100, false, 1},
      {"maximised_once", ManagerKind::Openbox, 100, 100, true, 1},
      {"placed_ten", ManagerKind::Openbox, 100, 100, false, 10},
      {"maximised_ten", ManagerKind::Openbox, 100, 100, true, 10},
      {"corner_ten", ManagerKind::Openbox, 0, 0, false, 10},
      {"xfwm4_corner_ten", ManagerKind::Xfwm4, 0, 0, false, 10},
      {"twm_corner_ten", ManagerKind::Twm, 0, 0, false, 10},
      {"twm_placed_ten", ManagerKind::Twm, 100, 100, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(manageWith(c.manager), "");
    const fs::path dir = clientFolder(std::string("window_place_") + c.name);
    std::ofstream(dir / "config.txt") << settings(c.x, c.y, 800, 600, c.maximised);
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
    if (!c.maximised) expectAt(before, c.x, c.y, 800, 600);
    EXPECT_TRUE(before.titleOnScreen()) << before.text();
    release(signalFile(dir, 0));
    for (int trip = 1; trip <= c.trips && !HasFailure(); ++trip) {
      SCOPED_TRACE("trip " + std::to_string(trip));
      Seen full;
      EXPECT_TRUE(waitUntil([&] { return (full = see(display_, game)).coversScreen(); })) << full.text();
      release(signalFile(dir, 2 * trip - 1));
      Seen back;
      EXPECT_TRUE(waitUntil([&] {
        back = see(display_, game);
        return back.viewable && (publishesFrame() ? back.framed() && back.frame == before.frame : back.reparented) &&
               back.maximised == c.maximised && back.sameRect(before) && back.outerX == before.outerX &&
               back.outerY == before.outerY;
      })) << "before " << before.text() << "\nafter " << back.text();
      EXPECT_TRUE(back.titleOnScreen()) << back.text();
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
    const std::string game = startPlainGame(dir, start);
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
// windowed size that fits the screen), and the next start opens maximised. Under openbox,
// which marks the window maximised, and under twm, which keeps no maximised state (the
// game sizes the window to the screen itself) and gives an iconified window back when it
// is mapped again.
TEST_F(WindowPlace, MinimisingTheMaximisedWindowKeepsItMaximised) {
  using orv_test::ManagerKind;
  for (const ManagerKind manager : {ManagerKind::Openbox, ManagerKind::Twm}) {
    SCOPED_TRACE(orv_test::managerName(manager));
    ASSERT_EQ(manageWith(manager), "");
    const fs::path dir = clientFolder(std::string("window_place_minimise_") + orv_test::managerName(manager));
    std::ofstream(dir / "config.txt") << settings(100, 100, 800, 600, true);
    const std::string entries = windowEntries(dir / "config.txt");
    const std::string game = startPlainGame(dir);
    ASSERT_FALSE(game.empty()) << "the game's window never showed";
    const Seen before = framed(game, true);
    // Maximised, it lies on the screen, its title bar with it.
    EXPECT_TRUE(before.titleOnScreen() && before.x + before.width <= kScreenWidth &&
                before.y + before.height <= kScreenHeight)
        << before.text();
    for (int round = 1; round <= 3 && !HasFailure(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      EXPECT_TRUE(orv_test::xdotool("windowminimize " + game));
      EXPECT_TRUE(waitUntil([&] { return !see(display_, game).viewable; }));
      EXPECT_TRUE(orv_test::xdotool((marksMaximised() ? "windowactivate " : "windowmap ") + game));
      Seen back;
      EXPECT_TRUE(waitUntil([&] {
        back = see(display_, game);
        return back.viewable && back.maximised == marksMaximised() && back.sameRect(before);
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

    const std::string again = startPlainGame(dir, 1);
    ASSERT_FALSE(again.empty()) << "the game's window never showed";
    const Seen next = framed(again, true);
    EXPECT_TRUE(next.sameRect(before)) << "first " << before.text() << "\nnext " << next.text();
    endClient();
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// The window manager's own maximise and restore (its buttons, keys, a pager: here its
// _NET_WM_STATE request), under openbox and under xfwm4 (which sizes and moves the window
// before it marks it maximised). A window that starts maximised, with the settings'
// rectangle 200,150 900x600, is restored to that rectangle; maximised and restored again
// it comes back to it; the settings keep windowPos and windowSize through all of it.
TEST_F(WindowPlace, TheManagersMaximiseAndRestoreKeepTheSettingsRectangle) {
  using orv_test::ManagerKind;
  struct Case {
    const char* name;
    ManagerKind manager;
    bool startMaximised;
  };
  const Case cases[] = {
      {"openbox_maximised_start", ManagerKind::Openbox, true},
      {"openbox_plain_start", ManagerKind::Openbox, false},
      {"xfwm4_maximised_start", ManagerKind::Xfwm4, true},
      {"xfwm4_plain_start", ManagerKind::Xfwm4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(manageWith(c.manager), "");
    const fs::path dir = clientFolder(std::string("window_place_") + c.name);
    std::ofstream(dir / "config.txt") << settings(200, 150, 900, 600, c.startMaximised);
    const std::string placed = windowEntriesText(200, 150, 900, 600, false);
    const std::string maximised = windowEntriesText(200, 150, 900, 600, true);
    const std::string game = startPlainGame(dir);
    if (game.empty()) {
      ADD_FAILURE() << "the game's window never showed\n" << run_.err;
      continue;
    }
    Seen seen = framed(game, c.startMaximised);
    // The states in turn: restored (a maximised start), maximised, restored.
    std::vector<bool> steps = {true, false};
    if (c.startMaximised) steps.insert(steps.begin(), false);
    for (const bool maximise : steps) {
      SCOPED_TRACE(maximise ? "maximised by the manager" : "restored by the manager");
      orv_test::askMaximised(display_, std::stoul(game), maximise);
      EXPECT_TRUE(waitUntil([&] {
        seen = see(display_, game);
        return seen.viewable && seen.maximised == maximise && (maximise || entriesOf(seen, false) == placed);
      })) << seen.text() << "\n" << entriesOf(seen, false);
      // What the game stored follows the window (maximised or not) and keeps its rectangle.
      EXPECT_TRUE(waitUntil([&] { return windowEntries(dir / "config.txt") == (maximise ? maximised : placed); }))
          << readFile((dir / "config.txt").string());
      if (HasFailure()) break;
    }
    endClient();
    EXPECT_EQ(windowEntries(dir / "config.txt"), placed) << readFile((dir / "config.txt").string());
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// The player drags the window by the window manager's title bar, under openbox and xfwm4:
// the game stores the place the window was dragged to (its frame's corner), and the next
// start opens the window there. (twm holds the whole display while it moves a window, so
// the test's synthetic pointer could not end the drag there.)
TEST_F(WindowPlace, ADragOfTheTitleBarIsStoredAndTheNextStartOpensThere) {
  using orv_test::ManagerKind;
  constexpr int kRight = 120, kDown = -60;  // clear of the screen's edges, which managers resist
  for (const ManagerKind manager : {ManagerKind::Openbox, ManagerKind::Xfwm4}) {
    SCOPED_TRACE(orv_test::managerName(manager));
    ASSERT_EQ(manageWith(manager), "");
    const fs::path dir = clientFolder(std::string("window_place_drag_") + orv_test::managerName(manager));
    std::ofstream(dir / "config.txt") << settings(200, 150, 900, 600, false);
    const std::string game = startPlainGame(dir);
    ASSERT_FALSE(game.empty()) << "the game's window never showed";
    framed(game, false);
    const Seen before = placedAt(game, 200, 150, 900, 600);
    // The middle of the title bar: above the client area, inside the manager's frame.
    const int grabX = before.x + before.width / 2, grabY = before.y - (before.y - before.outerY) / 2;
    ASSERT_LT(before.outerY, before.y) << "no title bar above the window: " << before.text();
    EXPECT_TRUE(orv_test::xdotool("mousemove " + std::to_string(grabX) + " " + std::to_string(grabY) +
                                  " sleep 0.3 mousedown 1 sleep 0.3 mousemove_relative -- 10 5 sleep 0.3"
                                  " mousemove " + std::to_string(grabX + kRight) + " " + std::to_string(grabY + kDown) +
                                  " sleep 0.3 mouseup 1"));
    Seen after;
    EXPECT_TRUE(waitUntil([&] {
      after = see(display_, game);
      return after.viewable && after.x == before.x + kRight && after.y == before.y + kDown;
    })) << "before " << before.text() << "\nafter " << after.text();
    const std::string moved = windowEntriesText(200 + kRight, 150 + kDown, 900, 600, false);
    EXPECT_TRUE(waitUntil([&] { return windowEntries(dir / "config.txt") == moved; }))
        << readFile((dir / "config.txt").string());
    endClient();
    EXPECT_EQ(windowEntries(dir / "config.txt"), moved) << readFile((dir / "config.txt").string());
    const std::string again = startPlainGame(dir, 1);
    ASSERT_FALSE(again.empty()) << "the game's window never showed";
    framed(again, false);
    placedAt(again, 200 + kRight, 150 + kDown, 900, 600);
    endClient();
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// A start in full screen, then Alt+Enter: the window given back is the game's windowed
// window whatever way it started, one the player can size and maximise: its size limits
// allow other sizes, the window manager offers resizing and maximising, a resize through
// the window manager takes, and so does its maximise.
TEST_F(WindowPlace, AStartInFullScreenGivesBackASizableWindow) {
  using orv_test::ManagerKind;
  for (const ManagerKind manager : {ManagerKind::Openbox, ManagerKind::Xfwm4}) {
    SCOPED_TRACE(orv_test::managerName(manager));
    ASSERT_EQ(manageWith(manager), "");
    const fs::path dir = clientFolder(std::string("window_place_full_start_") + orv_test::managerName(manager));
    std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = true\r\nwindowPos = { 100 100 }\r\n"
                                         "windowSize = { 800 600 }\r\nwindowMaximized = false\r\n";
    signals_ = {signalFile(dir, 0), signalFile(dir, 1)};
    startClient(dir, "10 wait licence/ok\n11 signal " + signalFile(dir, 0).string() +
                         "\n12 pause 1100\n13 hold Alt\n14 key Enter\n15 release Alt\n16 signal " +
                         signalFile(dir, 1).string() + "\n17 end\n");
    const std::string game = gameWindow();
    if (game.empty()) {
      endClient();
      ADD_FAILURE() << "the game's window never showed\n" << run_.err;
      continue;
    }
    Seen seen;
    EXPECT_TRUE(waitUntil([&] { return (seen = see(display_, game)).coversScreen(); })) << seen.text();
    release(signalFile(dir, 0));
    framed(game, false);
    seen = placedAt(game, 100, 100, 800, 600);
    std::string hints;
    EXPECT_TRUE(waitUntil([&] { return sizable(display_, game, hints); })) << hints;
    std::vector<std::string> actions;
    EXPECT_TRUE(waitUntil([&] {
      actions = allowedActions(display_, game);
      return has(actions, "_NET_WM_ACTION_RESIZE") && has(actions, "_NET_WM_ACTION_MAXIMIZE_HORZ") &&
             has(actions, "_NET_WM_ACTION_MAXIMIZE_VERT");
    })) << testing::PrintToString(actions);
    EXPECT_TRUE(orv_test::xdotool("windowsize " + game + " 700 500"));
    EXPECT_TRUE(waitUntil([&] {
      seen = see(display_, game);
      return seen.width == 700 && seen.height == 500;
    })) << seen.text();
    orv_test::askMaximised(display_, std::stoul(game), true);
    EXPECT_TRUE(waitUntil([&] {
      seen = see(display_, game);
      return seen.maximised && seen.width > 1000 && seen.height > 600;
    })) << seen.text();
    endClient();
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// Starts in full screen under metacity, each followed by Alt+Enter: every time the game
// is given back as the player's plain window, framed and out of the manager's full
// screen, at the settings' rectangle (200,150 900x600), and the settings say what the
// window is: windowed, at that rectangle. (metacity makes a window without decorations
// that covers its monitor full screen by itself, and takes such a window's resize for a
// full-screen request.)
TEST_F(WindowPlace, EveryStartInFullScreenGoesBackToThePlayersWindow) {
  ASSERT_EQ(manageWith(orv_test::ManagerKind::Metacity), "");
  constexpr int kStarts = 20;
  const fs::path dir = clientFolder("window_place_metacity_full_starts");
  const std::string placed = windowEntriesText(200, 150, 900, 600, false);
  for (int start = 1; start <= kStarts && !HasFailure(); ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = true\r\nwindowPos = { 200 150 }\r\n"
                                         "windowSize = { 900 600 }\r\nwindowMaximized = false\r\n";
    const fs::path shown = signalFile(dir, 2 * start), seen = signalFile(dir, 2 * start + 1);
    signals_ = {shown, seen};
    startClient(dir, "10 wait licence/ok\n11 signal " + shown.string() +
                         "\n12 pause 1100\n13 hold Alt\n14 key Enter\n15 release Alt\n16 signal " + seen.string() +
                         "\n17 end\n");
    const std::string game = gameWindow();
    if (game.empty()) {
      endClient();
      ADD_FAILURE() << "the game's window never showed\n" << run_.err;
      break;
    }
    Seen s;
    EXPECT_TRUE(waitUntil([&] { return (s = see(display_, game)).coversScreen() && s.fullScreen; })) << s.text();
    release(shown);
    EXPECT_TRUE(waitUntil([&] {
      s = see(display_, game);
      return s.viewable && s.framed() && !s.fullScreen && !s.maximised && entriesOf(s, false) == placed;
    })) << s.text() << "\n" << entriesOf(s, false);
    const auto settingsSayWindowed = [&] {
      const std::string config = readFile((dir / "config.txt").string());
      return windowEntries(dir / "config.txt") == placed && config.find("fullscreen = false") != std::string::npos;
    };
    EXPECT_TRUE(waitUntil(settingsSayWindowed)) << readFile((dir / "config.txt").string());
    release(seen);
    endClient();
    EXPECT_TRUE(settingsSayWindowed()) << readFile((dir / "config.txt").string());
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// Under twm, which keeps no maximised state (the game sizes its maximised window to the
// screen itself), a maximised game that the manager resizes to 800x500: it is a plain
// window from then on, the settings say so with its new size, and the next start opens
// it plain, at that size.
TEST_F(WindowPlace, AMaximisedWindowThatTwmResizesIsPlainFromThen) {
  ASSERT_EQ(manageWith(orv_test::ManagerKind::Twm), "");
  const fs::path dir = clientFolder("window_place_twm_resized");
  std::ofstream(dir / "config.txt") << settings(200, 150, 900, 600, true);
  const std::string game = startPlainGame(dir);
  ASSERT_FALSE(game.empty()) << "the game's window never showed";
  Seen seen = framed(game, true);
  EXPECT_GT(seen.width, 1000) << "not maximised: " << seen.text();
  EXPECT_TRUE(orv_test::xdotool("windowsize " + game + " 800 500"));
  EXPECT_TRUE(waitUntil([&] {
    seen = see(display_, game);
    return seen.width == 800 && seen.height == 500;
  })) << seen.text();
  const auto plainEntries = [&] {
    const std::string entries = windowEntries(dir / "config.txt");
    return entries.find("windowMaximized = false") != std::string::npos &&
           entries.find("windowSize = { " + std::to_string(800 + kFrameWidth) + " " +
                        std::to_string(500 + kFrameHeight) + " }") != std::string::npos;
  };
  EXPECT_TRUE(waitUntil(plainEntries)) << readFile((dir / "config.txt").string());
  endClient();
  EXPECT_TRUE(plainEntries()) << readFile((dir / "config.txt").string());
  const std::string again = startPlainGame(dir, 1);
  ASSERT_FALSE(again.empty()) << "the game's window never showed";
  EXPECT_TRUE(waitUntil([&] {
    seen = see(display_, again);
    return seen.viewable && seen.reparented && seen.width == 800 && seen.height == 500;
  })) << seen.text();
  endClient();
  if (!HasFailure()) fs::remove_all(dir);
}

// A window whose manager's frame reaches the screen's right and bottom edges, under openbox
// and xfwm4 (whose frames are thinner than the game's own): it opens there, and the
// settings keep its place. (The place is reckoned from the manager's frame widths, seen
// on a first start.)
TEST_F(WindowPlace, AWindowAtTheScreensEdgeOpensWhereItClosed) {
  using orv_test::ManagerKind;
  for (const ManagerKind manager : {ManagerKind::Openbox, ManagerKind::Xfwm4}) {
    SCOPED_TRACE(orv_test::managerName(manager));
    ASSERT_EQ(manageWith(manager), "");
    const fs::path dir = clientFolder(std::string("window_place_edge_") + orv_test::managerName(manager));
    std::ofstream(dir / "config.txt") << settings(200, 150, 900, 600, false);
    const std::string first = startPlainGame(dir);
    ASSERT_FALSE(first.empty()) << "the game's window never showed";
    const Seen seen = framed(first, false);
    endClient();
    ASSERT_EQ(seen.frame.size(), 4u) << seen.text();
    const int x = kScreenWidth - (seen.width + int(seen.frame[0] + seen.frame[1]));
    const int y = kScreenHeight - (seen.height + int(seen.frame[2] + seen.frame[3]));
    std::ofstream(dir / "config.txt") << settings(x, y, 900, 600, false);
    const std::string entries = windowEntries(dir / "config.txt");
    const std::string game = startPlainGame(dir, 1);
    ASSERT_FALSE(game.empty()) << "the game's window never showed";
    framed(game, false);
    const Seen edge = placedAt(game, x, y, 900, 600);
    EXPECT_EQ(edge.x + edge.width + edge.frame[1], kScreenWidth) << edge.text();
    EXPECT_EQ(edge.y + edge.height + edge.frame[3], kScreenHeight) << edge.text();
    endClient();
    EXPECT_EQ(windowEntries(dir / "config.txt"), entries) << readFile((dir / "config.txt").string());
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// Damaged window entries in the settings (a size of none, past a short's range, at its
// lowest, not a number; a place far off the screen): the window opens whole on the
// screen, nothing is named damaged (no box), and the settings after the session hold the
// rectangle the window had.
TEST_F(WindowPlace, DamagedWindowEntriesOpenTheWindowOnTheScreen) {
  struct Case {
    const char* name;
    const char* pos;
    const char* size;
  };
  const Case cases[] = {
      {"size_none", "200 150", "-1 -1"},
      {"size_past_a_short", "200 150", "65535 65535"},
      {"size_lowest", "200 150", "-32768 -32768"},
      {"size_not_a_number", "200 150", "-nan -nan"},
      {"place_far_off", "30000 -30000", "900 600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = clientFolder(std::string("window_place_damaged_") + c.name);
    std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = false\r\nwindowPos = { " << c.pos
                                      << " }\r\nwindowSize = { " << c.size << " }\r\nwindowMaximized = false\r\n";
    const std::string game = startPlainGame(dir);
    if (game.empty()) {
      ADD_FAILURE() << "the game's window never showed\n" << run_.err;
      continue;
    }
    const Seen seen = framed(game, false);
    ASSERT_EQ(seen.frame.size(), 4u) << seen.text();
    EXPECT_TRUE(seen.titleOnScreen()) << seen.text();
    EXPECT_GE(seen.x - seen.frame[0], 0) << seen.text();
    EXPECT_LE(seen.x + seen.width + seen.frame[1], kScreenWidth) << seen.text();
    EXPECT_LE(seen.y + seen.height + seen.frame[3], kScreenHeight) << seen.text();
    EXPECT_GE(seen.width, 600) << seen.text();
    EXPECT_GE(seen.height, 300) << seen.text();
    const std::string had = entriesOf(seen, false);
    endClient();
    EXPECT_EQ(windowEntries(dir / "config.txt"), had) << readFile((dir / "config.txt").string());
    if (!HasFailure()) fs::remove_all(dir);
  }
}

}  // namespace
