// The keyboard of a desktop with the game full screen on it (Xvfb started here, bare and
// under a window manager, openbox). The game keeps only the two Windows keys from the
// desktop: a shortcut the desktop holds on Super with a letter does not fire over the
// game, while another program can take the keyboard at any time. A box the game shows
// over its full-screen window is answered by Enter, and the keyboard is free while it is
// up. A game stopped in full screen (as a hang or a debugger leaves it) holds nothing
// another program needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/x_server.h"
#include "platform/tests/x_window_manager.h"

// Last: the display library's macros (None, Status, ...) reach no other header.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/tests/x_grabs.h"

extern char** environ;

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr int kScreenWidth = 1280, kScreenHeight = 800;

bool keyboardFree() { return orv_test::grabsRefused().find("keyboard") == std::string::npos; }

// Whether the window covers the whole screen and is shown.
bool coversTheScreen(const std::string& window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XWindowAttributes a{};
  int x = -1, y = -1;
  Window child = 0;
  const Window w = std::stoul(window);
  const bool covers = XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable &&
                      XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child) && x == 0 && y == 0 &&
                      a.width == kScreenWidth && a.height == kScreenHeight;
  XCloseDisplay(d);
  return covers;
}

// The window that has the keyboard's focus, as xdotool names it.
std::string focusedWindow() {
  std::string focused;
  orv_test::xdotool("getwindowfocus", &focused);
  if (!focused.empty() && focused.back() == '\n') focused.pop_back();
  return focused;
}

// A program of the desktop with shortcuts of its own, as a window manager or a launcher
// has them: Super+Y held on the root window (a passive grab, which the display gives it
// whichever window has the focus), Scroll Lock likewise, and every key that reaches the
// root window reported to it.
class DesktopShortcuts {
 public:
  // Empty when the shortcuts are held; otherwise why not.
  std::string start() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return "no display";
    const Window root = DefaultRootWindow(display_);
    superY_ = XKeysymToKeycode(display_, XK_y);
    scrollLock_ = XKeysymToKeycode(display_, XK_Scroll_Lock);
    // Super's modifier in this keyboard map.
    XModifierKeymap* map = XGetModifierMapping(display_);
    const KeyCode superL = XKeysymToKeycode(display_, XK_Super_L);
    for (int m = 0; m < 8 && !superMask_; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (superL != 0 && map->modifiermap[m * map->max_keypermod + k] == superL) superMask_ = 1u << m;
    XFreeModifiermap(map);
    if (!superY_ || !scrollLock_ || !superMask_) return "the keyboard map has no Super, Y or Scroll Lock";
    static int errors = 0;
    errors = 0;
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler([](Display*, XErrorEvent*) {
      ++errors;
      return 0;
    });
    XGrabKey(display_, superY_, superMask_, root, False, GrabModeAsync, GrabModeAsync);
    XGrabKey(display_, scrollLock_, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
    XSelectInput(display_, root, KeyPressMask);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return errors == 0 ? "" : "the shortcuts are held by another program";
  }
  ~DesktopShortcuts() {
    if (display_) XCloseDisplay(display_);
  }

  // Presses Super+Y, then Scroll Lock, on the real keyboard; the keys the desktop got
  // before the Scroll Lock (which it holds whatever has the focus, so it marks that every
  // key before it was delivered), as "<keycode> " each; "no Scroll Lock" after a while.
  std::string pressSuperYThenScrollLock() {
    orv_test::xdotool("key super+y");
    orv_test::xdotool("key Scroll_Lock");
    std::string got;
    for (const auto deadline = Clock::now() + seconds(20); Clock::now() < deadline;) {
      while (XPending(display_)) {
        XEvent e{};
        XNextEvent(display_, &e);
        if (e.type != KeyPress) continue;
        if (e.xkey.keycode == scrollLock_) return got;
        got += std::to_string(e.xkey.keycode) + " ";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got + "no Scroll Lock";
  }

 private:
  Display* display_ = nullptr;
  KeyCode superY_ = 0, scrollLock_ = 0;
  unsigned superMask_ = 0;
};

class FullScreenKeys : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.start(kScreenWidth, kScreenHeight), "") << "no test on a real X server"; }
  void TearDown() override { stopClient(); }

  // A client a failed case left running is ended.
  void stopClient() {
    if (client_ <= 0) return;
    kill(client_, SIGCONT);
    kill(client_, SIGKILL);
    waitpid(client_, nullptr, 0);
    client_ = -1;
  }

  // The driver of `dir` on the test's display with the input script given, its output in
  // <dir>/client.out and client.err.
  pid_t startClient(const fs::path& dir, const std::string& script) {
    stopClient();
    std::ofstream(dir / "input.txt") << script;
    client_ = wholeclient::startDriver(
        dir, {"ORV_HEADLESS=", "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=", "ORV_DRIVER_"},
        {"ORV_DRIVER_FRAMES=1000000", "ORV_DRIVER_INPUT=" + (dir / "input.txt").string(), "SDL_AUDIODRIVER=dummy"},
        {.workThere = true});
    return client_;
  }

  // The client's exit status once it ended; nothing when it runs on after `limit`.
  std::optional<int> ended(Clock::duration limit) {
    int status = 0;
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
      if (waitpid(client_, &status, WNOHANG) == client_) {
        client_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // The game's window once it covers the screen and has drawn its first frame; empty
  // after two minutes.
  std::string fullScreenGame(const fs::path& dir) {
    const std::string game = orv_test::waitForWindow("--name '^Orvessa$'", 120);
    if (game.empty()) return game;
    const bool ready = waitUntil(
        [&] {
          return coversTheScreen(game) && readFile((dir / "client.out").string()).find("first frame") != std::string::npos;
        },
        seconds(60));
    return ready ? game : std::string();
  }

  // The keyboard's focus given to the game as a player gives it: under a window manager
  // by activating the window, on a bare display (where the keys go to the window under
  // the pointer) by pointing at it.
  void focusGame(const std::string& game, bool managed) {
    if (managed) {
      orv_test::xdotool("windowactivate --sync " + game);
    } else {
      orv_test::xdotool("mousemove --sync --window " + game + " 100 100");
      orv_test::xdotool("windowfocus --sync " + game);
    }
  }

  // One case of each test, on the display as it is (bare or managed): a failed check
  // ends the case only.
  void keysCase(bool managed) {
    DesktopShortcuts desktop;
    ASSERT_EQ(desktop.start(), "");
    const fs::path dir = clientFolder(std::string("full_screen_keys_") + (managed ? "managed" : "bare"));
    std::ofstream(dir / "config.txt") << "shadows = false\r\nfullscreen = true\r\n";
    const fs::path focused = dir / "focused", go = dir / "go";
    ASSERT_GT(startClient(dir, "10 wait licence/ok\n11 signal " + focused.string() + "\n12 pause 200\n13 signal " +
                                   go.string() + "\n14 end\n"),
              0);
    const std::string err = (dir / "client.err").string();
    const std::string game = fullScreenGame(dir);
    ASSERT_FALSE(game.empty()) << "the game never covered the screen\n" << readFile(err);
    focusGame(game, managed);
    EXPECT_TRUE(orv_test::windowsKeysHeldOn(std::stoul(game))) << "the Windows keys are not held in full screen";
    EXPECT_TRUE(keyboardFree()) << "the running game holds the whole keyboard";
    // The keys are pressed once the game has taken in what the display told it meanwhile
    // (the focus given, the pointer back from the grab above): the display library lets
    // go of any keyboard grab of its connection as it does, a Windows key's too. Frames
    // the game ran after that have.
    std::ofstream(focused).put('\n');
    ASSERT_TRUE(waitUntil([&] { return readFile((dir / "client.out").string()).find(" pause 200\n") != std::string::npos; },
                          seconds(60)))
        << readFile(err);
    EXPECT_EQ(desktop.pressSuperYThenScrollLock(), "")
        << "the desktop got keys of Super+Y over the game (the focus on " << focusedWindow() << ", the game " << game
        << ")";

    ASSERT_EQ(kill(client_, SIGSTOP), 0);
    EXPECT_TRUE(keyboardFree()) << "the stopped game holds the keyboard";
    // A Windows key pressed on the stopped game is held only while it is down.
    orv_test::xdotool("key super");
    EXPECT_TRUE(keyboardFree()) << "the stopped game holds the keyboard after a Windows key";
    // Alt+Tab and the rest reach the desktop: its Scroll Lock comes through.
    EXPECT_EQ(desktop.pressSuperYThenScrollLock(), "") << "the desktop got keys of Super+Y over the stopped game";
    ASSERT_EQ(kill(client_, SIGCONT), 0);

    std::ofstream(go).put('\n');
    const std::optional<int> status = ended(seconds(60));
    ASSERT_TRUE(status) << "the game did not end\n" << readFile(err);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << readFile(err);
    if (!HasFailure()) fs::remove_all(dir);
  }

  void boxCase(bool managed) {
    const std::string name = std::string("full_screen_box_") + (managed ? "managed" : "bare");
    const fs::path source = clientFolder(name + "_source");
    const fs::path dir = fs::current_path() / name;
    const std::string command = std::string(ORV_SOURCE_DIR) + "/app/shell/tests/damaged_folder.py '" +
                                source.string() + "' '" + dir.string() + "' ui/rrects.txt random";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    fs::remove_all(source);
    std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\nfullscreen = true\r\n";
    ASSERT_GT(startClient(dir, "5 wait login/ok\n6 pause 500\n7 end\n"), 0);
    const std::string err = (dir / "client.err").string();

    const std::string box = orv_test::waitForCaption("Damaged game data", 120);
    ASSERT_FALSE(box.empty()) << "no box\n" << readFile(err);
    const std::string game = orv_test::waitForWindow("--name '^Orvessa$'", 10);
    ASSERT_FALSE(game.empty());
    EXPECT_TRUE(coversTheScreen(game)) << "the game is not full screen under its box";
    EXPECT_TRUE(keyboardFree()) << "the game holds the keyboard while its box is up";
    EXPECT_TRUE(waitUntil([&] { return focusedWindow() == box; }, seconds(20)))
        << "the box has not the keyboard's focus (" << focusedWindow() << ")";
    orv_test::xdotool("key Return");
    const std::optional<int> status = ended(seconds(120));
    ASSERT_TRUE(status) << "Enter did not answer the box, or the game did not end\n" << readFile(err);
    const std::string text = readFile(err);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << text;
    EXPECT_EQ(count(text, "[message box] Damaged game data: "), 1) << text;
    EXPECT_NE(text.find("-> OK (answered on the display)"), std::string::npos) << text;
    if (!HasFailure()) fs::remove_all(dir);
  }

  orv_test::XServer server_;
  pid_t client_ = -1;
};

// The game full screen and focused, bare and under a window manager: the Windows keys are
// held on its window and nothing else; the desktop's Super+Y does not fire over the game,
// yet another program can take the keyboard. Stopped (SIGSTOP), the game holds no
// keyboard either, also after a Windows key was pressed on it; let go on (SIGCONT), it
// ends as asked.
TEST_F(FullScreenKeys, TheGameKeepsTheWindowsKeysAndNothingElseRunningOrStopped) {
  orv_test::WindowManager manager;
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under a window manager" : "bare");
    if (managed) {
      ASSERT_EQ(manager.start(), "");
    }
    keysCase(managed);
  }
}

// A data file damaged (the rounded-rectangle skins, which the game plays on without): the
// game, started full screen, shows its "Damaged game data" box above its window. While
// the box is up the keyboard is free (another program takes it), the box has the
// keyboard's focus (with or without a window manager) and Enter answers it; the game
// then goes on to its end.
TEST_F(FullScreenKeys, ABoxOverTheFullScreenGameIsAnsweredByEnter) {
  orv_test::WindowManager manager;
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under a window manager" : "bare");
    if (managed) {
      ASSERT_EQ(manager.start(), "");
    }
    boxCase(managed);
  }
}

}  // namespace
