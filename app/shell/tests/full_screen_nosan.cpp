// The game's window on a real X server (Xvfb, started here), bare and under a window
// manager (openbox) with a panel: a game whose settings say full screen opens its window
// covering the whole screen, above the panel, at the desktop's size whatever full-screen
// size the settings ask for, and draws its frame there at the screen's size; in full
// screen the game holds the Windows keys and no more of the keyboard. In the world, a window minimised and restored comes
// back with the frame it had: the back buffer the window's size again, every window's
// pixels as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/x_server.h"
#include "platform/tests/x_window_manager.h"

// Last: the display library's macros (None, Status, ...) reach no other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/shell/tests/x_screen.h"

#include "platform/tests/x_grabs.h"

extern char** environ;

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr int kScreenWidth = 1280, kScreenHeight = 800;
constexpr int kPanelHeight = 40;
constexpr unsigned long kPanelColour = 0x00FF00;

// A connection of the test's own to its display.
struct Connection {
  Display* display = nullptr;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

// A window's place on the screen and size, and whether it is shown.
struct Placed {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};
Placed placed(Display* d, const std::string& id) {
  Placed p;
  XWindowAttributes a{};
  const Window w = std::stoul(id);
  if (!XGetWindowAttributes(d, w, &a)) return p;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &p.x, &p.y, &child);
  p.width = a.width;
  p.height = a.height;
  p.viewable = a.map_state == IsViewable;
  return p;
}

// A picture the client captured, once it is written whole.
Picture waitForCapture(const fs::path& file) {
  Picture p;
  waitUntil([&] {
    p = fs::exists(file) ? readPicture(file) : Picture{};
    return p.width > 0;
  });
  return p;
}

// Whether another client of the display is refused the keyboard (the game holds it).
bool keyboardHeld() { return orv_test::grabsRefused().find("keyboard") != std::string::npos; }
// The window that has the keyboard's focus, as xdotool names it.
std::string focusedWindow() {
  std::string focused;
  orv_test::xdotool("getwindowfocus", &focused);
  if (!focused.empty() && focused.back() == '\n') focused.pop_back();
  return focused;
}

// Whether the game holds the Windows keys on its window.
bool windowsKeysHeld(const std::string& game) { return orv_test::windowsKeysHeldOn(std::stoul(game)); }

// A panel along the screen's bottom, as a desktop's task bar is: a dock window that keeps
// its strip free of other windows (its strut), painted green.
Window makePanel(Display* d) {
  XSetWindowAttributes a{};
  a.background_pixel = kPanelColour;
  const Window panel = XCreateWindow(d, DefaultRootWindow(d), 0, kScreenHeight - kPanelHeight, kScreenWidth,
                                     kPanelHeight, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(d, panel, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
  const long strut[12] = {0, 0, 0, kPanelHeight, 0, 0, 0, 0, 0, 0, 0, kScreenWidth - 1};
  XChangeProperty(d, panel, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  XChangeProperty(d, panel, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 4);
  // Placed where it asks to be, as a panel program places itself.
  XSizeHints hints{};
  hints.flags = USPosition | USSize | PMinSize | PMaxSize;
  hints.x = 0;
  hints.y = kScreenHeight - kPanelHeight;
  hints.width = hints.min_width = hints.max_width = kScreenWidth;
  hints.height = hints.min_height = hints.max_height = kPanelHeight;
  XSetWMNormalHints(d, panel, &hints);
  XMapWindow(d, panel);
  XSync(d, False);
  return panel;
}

// How many pixels of a part of the screen are the panel's green.
int panelPixels(const Picture& p) {
  return int(std::count(p.rgb.begin(), p.rgb.end(), std::uint32_t(kPanelColour)));
}

// How two pictures of one size differ inside a rectangle, compared in 2x2 blocks as the
// other frame tests do: a block differs when a channel of its mean is more than `near`
// away.
struct Difference {
  int compared = 0, differing = 0;
};
Difference compareBlocks(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1, int near) {
  Difference d;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min({x1, a.width, b.width});
  y1 = std::min({y1, a.height, b.height});
  for (int y = y0; y + 1 < y1; y += 2)
    for (int x = x0; x + 1 < x1; x += 2) {
      ++d.compared;
      d.differing += blocksDiffer(a, x, y, b, x, y, near);
    }
  return d;
}

class FullScreenClient : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.start(kScreenWidth, kScreenHeight), "") << "no test on a real X server";
    x_.display = XOpenDisplay(nullptr);
    ASSERT_NE(x_.display, nullptr);
  }
  void TearDown() override {
    if (client_.joinable()) client_.join();
  }
  // The driver of `dir` on the test's display, on a thread of the test's own, with the
  // input script given; its run is kept in run_.
  void startClient(const fs::path& dir, const std::string& script) {
    std::ofstream(dir / "input.txt") << script;
    input_ = (dir / "input.txt").string();
    client_ = std::thread([this, dir] {
      run_ = runDriver((dir / "client").c_str(),
                       {{"ORV_HEADLESS", nullptr}, {"SDL_VIDEODRIVER", nullptr}, {"WAYLAND_DISPLAY", nullptr},
                        {"ORV_DRIVER_INPUT", input_.c_str()}},
                       dir, "1000000");
    });
  }
  // The game's window once it is shown; empty after a minute.
  std::string gameWindow() { return orv_test::waitForWindow("--name '^Orvessa$'", 120); }
  void endClient() {
    if (client_.joinable()) client_.join();
    expectCleanEnd(run_, -1);
  }

  orv_test::XServer server_;
  Connection x_;  // closed before the server ends
  std::thread client_;
  std::string input_;
  ClientRun run_;
};

// A game that starts in full screen: bare, and under a window manager with a panel, at
// the desktop's size and at a smaller size the display has no mode for. Its window is on
// the screen and covers it whole, the panel too; the frame is drawn at the screen's size
// and the screen shows it as drawn (not squeezed, not scaled); the game holds the Windows
// keys on its window and leaves the rest of the keyboard free. Alt+Enter then puts it in
// a window of the back buffer's size, and the Windows keys are the desktop's again.
TEST_F(FullScreenClient, AGameThatStartsInFullScreenCoversTheScreen) {
  struct Case {
    const char* name;
    bool managed;
    const char* size;  // the settings' full-screen size line, or none
  };
  const Case cases[] = {
      {"bare", false, nullptr},
      {"panel", true, nullptr},
      {"panel_smaller", true, "fullscreenSize = { 1024 768 }"},
  };
  orv_test::WindowManager manager;
  Window panel = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.managed && !panel) {
      ASSERT_EQ(manager.start(), "");
      panel = makePanel(x_.display);
      // The window manager centres a new window whatever it asks for: the panel moves
      // itself to its place once it is shown.
      ASSERT_TRUE(waitUntil([&] {
        XMoveWindow(x_.display, panel, 0, kScreenHeight - kPanelHeight);
        XSync(x_.display, False);
        return panelPixels(screenPicture(x_.display, 0, kScreenHeight - kPanelHeight, kScreenWidth, kPanelHeight)) ==
               kScreenWidth * kPanelHeight;
      }, seconds(20))) << "the panel is not drawn";
    }
    const fs::path dir = clientFolder(std::string("full_screen_") + c.name);
    std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = true\r\n"
                                      << (c.size ? std::string(c.size) + "\r\n" : std::string());
    const fs::path drawn = dir / "drawn.png", seen = dir / "seen", windowed = dir / "windowed.png",
                   done = dir / "done";
    startClient(dir, "10 wait licence/ok\n11 pause 300\n12 capture " + drawn.string() + "\n13 signal " +
                         seen.string() + "\n14 pause 300\n15 capture " + windowed.string() + "\n16 signal " +
                         done.string() + "\n17 end\n");
    const std::string game = gameWindow();
    const Picture frame = waitForCapture(drawn);
    const auto release = [&] {
      std::ofstream(seen).put('\n');
      std::ofstream(done).put('\n');
    };
    if (game.empty() || frame.width == 0) {
      release();
      endClient();
      ADD_FAILURE() << "the game's window never showed\n" << run_.err;
      continue;
    }
    // The window covers the screen.
    ASSERT_TRUE(waitUntil([&] {
      const Placed p = placed(x_.display, game);
      return p.viewable && p.x == 0 && p.y == 0 && p.width == kScreenWidth && p.height == kScreenHeight;
    }, seconds(10)));
    // The frame is the screen's size, and the screen shows it as drawn: above the panel,
    // to its last row.
    EXPECT_EQ(frame.width, kScreenWidth);
    EXPECT_EQ(frame.height, kScreenHeight);
    const Picture shown = screenPicture(x_.display, 0, 0, kScreenWidth, kScreenHeight);
    EXPECT_EQ(panelPixels(shown), 0) << "the panel shows over the game";
    const Difference d = compareBlocks(frame, shown, 0, 0, kScreenWidth, kScreenHeight, 4);
    EXPECT_LE(d.differing, d.compared / 200) << d.differing << " of " << d.compared << " blocks differ";
    // The Windows keys are the game's; another client can take the keyboard.
    EXPECT_TRUE(windowsKeysHeld(game)) << "the game does not hold the Windows keys in full screen";
    EXPECT_FALSE(keyboardHeld()) << "the game holds the whole keyboard in full screen";
    // Alt+Enter (its keys go to the game): back in a window, the game lets the Windows
    // keys go, the panel shows again, and the back buffer is the window's size.
    EXPECT_TRUE(orv_test::xdotool("key alt+Return"));
    EXPECT_TRUE(waitUntil([&] {
      const Placed p = placed(x_.display, game);
      return p.viewable && p.height < kScreenHeight;
    }, seconds(20))) << "the game stays full screen";
    std::ofstream(seen).put('\n');
    const Picture back = waitForCapture(windowed);
    const Placed window = placed(x_.display, game);
    EXPECT_EQ(back.width, window.width);
    EXPECT_EQ(back.height, window.height);
    if (c.managed) {
      EXPECT_EQ(panelPixels(screenPicture(x_.display, 0, kScreenHeight - kPanelHeight, kScreenWidth, kPanelHeight)),
                kScreenWidth * kPanelHeight)
          << "the panel does not show beside the window";
    }
    EXPECT_FALSE(windowsKeysHeld(game)) << "the game holds the Windows keys in a window";
    EXPECT_FALSE(keyboardHeld()) << "the game holds the keyboard in a window";
    // And Alt+Enter from the window covers the screen again, the panel too (the game
    // takes a second switch only a second after the first: the keys are pressed again
    // until it does).
    // (Without a window manager the keys go where the pointer is.)
    orv_test::xdotool("mousemove --window " + game + " 200 200");
    bool covers = false;
    for (int tries = 0; tries < 20 && !covers; ++tries) {
      orv_test::xdotool("key alt+Return");
      covers = waitUntil([&] {
        const Placed p = placed(x_.display, game);
        return p.viewable && p.x == 0 && p.y == 0 && p.width == kScreenWidth && p.height == kScreenHeight;
      }, seconds(2));
    }
    EXPECT_TRUE(covers) << "Alt+Enter from the window does not cover the screen";
    if (c.managed && covers) {
      EXPECT_TRUE(waitUntil([&] { return panelPixels(screenPicture(x_.display, 0, 0, kScreenWidth, kScreenHeight)) == 0; },
                            seconds(10)))
          << "the panel shows over the game";
      // Alt+Tab is the window manager's: it leaves the full-screen game for another
      // program's window, which takes the keyboard's focus; the game holds no keyboard.
      // Activated again, the game covers the screen again.
      const Window other = XCreateSimpleWindow(x_.display, DefaultRootWindow(x_.display), 100, 100, 300, 200, 0, 0,
                                               0xFFFFFF);
      XStoreName(x_.display, other, "another program");
      XMapWindow(x_.display, other);
      XSync(x_.display, False);
      const std::string otherId = std::to_string(other);
      EXPECT_TRUE(waitUntil([&] { return placed(x_.display, otherId).viewable; }, seconds(20)));
      orv_test::xdotool("windowactivate --sync " + game);
      EXPECT_TRUE(waitUntil([&] { return focusedWindow() == game; }, seconds(20))) << "the game is not focused";
      EXPECT_TRUE(orv_test::xdotool("key alt+Tab"));
      EXPECT_TRUE(waitUntil([&] { return focusedWindow() == otherId; }, seconds(20)))
          << "Alt+Tab does not leave the game for the other window";
      EXPECT_FALSE(keyboardHeld()) << "the game left by Alt+Tab holds the keyboard";
      orv_test::xdotool("windowactivate " + game);
      EXPECT_TRUE(waitUntil([&] {
        const Placed p = placed(x_.display, game);
        return p.viewable && p.x == 0 && p.y == 0 && p.width == kScreenWidth && p.height == kScreenHeight;
      }, seconds(20))) << "the game does not come back full screen";
      XDestroyWindow(x_.display, other);
      XSync(x_.display, False);
    }
    release();
    endClient();
    // The display has no mode of the size asked for: the game took the desktop's, and the
    // settings keep it.
    if (c.size) {
      EXPECT_NE(readFile((dir / "config.txt").string()).find("fullscreenSize = { 1280 800 }"), std::string::npos);
    }
    if (!HasFailure()) fs::remove_all(dir);
  }
}

}  // namespace

namespace {

// Every window of a dump (the interface root's children) by name, with its rectangle.
std::vector<Shown> windowsOf(const std::vector<Shown>& dump) {
  std::vector<Shown> found;
  for (const Shown& c : dump)
    if (c.depth == 1 && c.name != "message") found.push_back(c);  // the location's name fades by itself
  return found;
}

// In the world, in a window (maximised on the work area, as a newcomer's opens), bare and
// under a window manager: minimised and restored three times, as a player does it (bare,
// with no manager to ask, the window is taken off the screen and put back). After each
// restore the window has its size, the back buffer is its size again, and every window of
// the interface is where it was and drawn as it was: its pixels (the world behind a
// window's translucent parts moves, so within the tolerance the other frame tests use)
// and its texts.
TEST_F(FullScreenClient, MinimisedAndRestoredTheGameComesBackAsItWas) {
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under a window manager" : "bare");
    orv_test::WindowManager manager;
    if (managed) {
      ASSERT_EQ(manager.start(), "");
    }
    SampleServer server("minimise.record");
    ASSERT_GT(server.port, 0) << server.firstLine;
    const fs::path dir = sampleServerFolder(managed ? "minimise_managed" : "minimise_bare", server);
    constexpr int kRounds = 3;
    const auto capture = [&](int round) { return dir / ("frame" + std::to_string(round) + ".png"); };
    const auto restored = [&](int round) { return dir / ("restored" + std::to_string(round)); };
    // Each capture between two dumps: a text the same in both was drawn so in the capture.
    std::string script = std::string(kSampleServerLogIn) + "20 world 30\n21 pause 1000\n22 dump\n23 capture " +
                         capture(0).string() + "\n24 dump\n";
    int step = 25;
    for (int round = 1; round <= kRounds; ++round) {
      script += std::to_string(step++) + " signal " + restored(round).string() + "\n";
      script += std::to_string(step++) + " pause 1000\n";
      script += std::to_string(step++) + " dump\n";
      script += std::to_string(step++) + " capture " + capture(round).string() + "\n";
      script += std::to_string(step++) + " dump\n";
    }
    script += std::to_string(step) + " end\n";
    startClient(dir, script);
    const std::string game = gameWindow();
    std::vector<Picture> frames{waitForCapture(capture(0))};
    std::vector<Placed> places{placed(x_.display, game)};
    for (int round = 1; round <= kRounds && !game.empty() && frames.back().width > 0; ++round) {
      const std::string id = " " + game;
      EXPECT_TRUE(orv_test::xdotool(managed ? "windowminimize" + id : "windowunmap" + id));
      EXPECT_TRUE(waitUntil([&] { return !placed(x_.display, game).viewable; })) << "round " << round;
      EXPECT_TRUE(orv_test::xdotool(managed ? "windowactivate" + id : "windowmap" + id));
      EXPECT_TRUE(waitUntil([&] { return placed(x_.display, game).viewable; })) << "round " << round;
      std::ofstream(restored(round)).put('\n');
      frames.push_back(waitForCapture(capture(round)));
      places.push_back(placed(x_.display, game));
    }
    for (int round = 1; round <= kRounds; ++round) std::ofstream(restored(round)).put('\n');  // a failed round ends too
    endClient();
    const std::vector<std::vector<Shown>> seen = dumps(run_.out);
    ASSERT_FALSE(game.empty()) << "the game's window never showed\n" << run_.err;
    ASSERT_EQ(frames.size(), std::size_t(kRounds + 1)) << run_.err;
    // The agreement's and the login's first, then two for each capture.
    ASSERT_EQ(seen.size(), std::size_t(2 * kRounds + 4)) << run_.out;
    const auto dumpsOf = [&](int capture) {
      return std::pair{seen[std::size_t(2 + 2 * capture)], seen[std::size_t(3 + 2 * capture)]};
    };
    const Picture& before = frames[0];
    const std::vector<Shown> windows = windowsOf(dumpsOf(0).first);
    EXPECT_EQ(before.width, places[0].width);
    EXPECT_EQ(before.height, places[0].height);
    EXPECT_GE(windows.size(), 5u);
    for (int round = 1; round <= kRounds; ++round) {
      SCOPED_TRACE("after restore " + std::to_string(round));
      const Picture& after = frames[std::size_t(round)];
      EXPECT_EQ(places[std::size_t(round)].width, places[0].width);
      EXPECT_EQ(places[std::size_t(round)].height, places[0].height);
      ASSERT_EQ(after.width, before.width) << "the back buffer is not the window's size";
      ASSERT_EQ(after.height, before.height) << "the back buffer is not the window's size";
      const std::vector<Shown> now = windowsOf(dumpsOf(round).first);
      for (const Shown& w : windows) {
        const auto match = std::find_if(now.begin(), now.end(), [&](const Shown& n) { return n.name == w.name; });
        ASSERT_NE(match, now.end()) << w.name << " is gone";
        EXPECT_TRUE(match->x == w.x && match->y == w.y && match->w == w.w && match->h == w.h) << w.name << " moved";
        const Difference d = compareBlocks(before, after, w.x, w.y, w.x + w.w, w.y + w.h, 4);
        EXPECT_LE(d.differing, d.compared / 20)
            << w.name << ": " << d.differing << " of " << d.compared << " blocks differ";
      }
      // Texts: every text of the interface is drawn as before, its own rectangle within
      // a tighter tolerance (a text drawn at another resolution and stretched loses rows
      // and columns of its glyphs). A text that changed by itself around either capture
      // (the mini map's clock, a chat line come in) is left out, as is the location's
      // name, which fades by itself.
      const auto [first, firstAfter] = dumpsOf(0);
      const auto [later, laterAfter] = dumpsOf(round);
      std::string form;
      for (const Shown& t : first) {
        if (t.depth == 1) form = t.name;
        if (t.type != "text" || t.text.empty() || t.depth < 2 || form == "message") continue;
        const auto in = [&](const std::vector<Shown>& dump) {
          return std::any_of(dump.begin(), dump.end(), [&](const Shown& n) {
            return n.type == t.type && n.name == t.name && n.text == t.text && n.x == t.x && n.y == t.y &&
                   n.w == t.w && n.h == t.h;
          });
        };
        if (!in(firstAfter) || !in(later) || !in(laterAfter)) continue;
        const Difference d = compareBlocks(before, after, t.x, t.y, t.x + t.w, t.y + t.h, 8);
        EXPECT_LE(d.differing, d.compared / 50) << t.name << " \"" << t.text << "\": " << d.differing << " of "
                                                << d.compared << " blocks differ";
      }
    }
    EXPECT_EQ(server.stop(), 0);
    if (!HasFailure()) fs::remove_all(dir);
  }
}

}  // namespace
