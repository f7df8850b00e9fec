// Every box of the game shows once, where it stays: on an X server under openbox, the
// crash box (a fault on a drawing thread) and the damaged-data box, over the game
// windowed and full screen. The game paints nothing while a box is up (it has crashed, or
// waits for the answer), so a box that showed at one place and was then moved would leave
// a picture of itself on the game's window. Read from the X server while the box is up,
// the game's window shows, outside the box's frame, the picture the game drew (before the
// fault; for the damaged-data box, the same login window it draws again once the box is
// answered), and the box stands in the middle of the screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

#include <png.h>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/x_server.h"
#include "platform/tests/x_window_manager.h"

// Last: the display library's macros (None, Status, ...) reach no other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/shell/tests/x_screen.h"

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool holds(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// What the X screen shows, as 0xRRGGBB pixels.
Picture screenPicture() {
  Picture p;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return p;
  p = rootPicture(d, kScreenWidth, kScreenHeight);
  XCloseDisplay(d);
  return p;
}

void writePicture(const Picture& p, const fs::path& file) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t c : p.rgb) bytes.insert(bytes.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(p.width);
  image.height = png_uint_32(p.height);
  image.format = PNG_FORMAT_RGB;
  png_image_write_to_file(&image, file.c_str(), 0, bytes.data(), 0, nullptr);
}

// A window's rectangle on the screen (its client area; with `frame`, with the frame a
// window manager put round it, as its _NET_FRAME_EXTENTS say); empty when it is gone.
Rect onScreen(const std::string& id, bool frame) {
  Rect r;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return r;
  const Window w = std::stoul(id);
  XWindowAttributes a{};
  Window child = 0;
  if (XGetWindowAttributes(d, w, &a) &&
      XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &r.x, &r.y, &child)) {
    r.width = a.width;
    r.height = a.height;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (frame &&
        XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32 && count == 4) {
      const unsigned long* e = reinterpret_cast<const unsigned long*>(data);  // left, right, top, bottom
      r.x -= int(e[0]);
      r.y -= int(e[2]);
      r.width += int(e[0] + e[1]);
      r.height += int(e[2] + e[3]);
    }
    if (data) XFree(data);
  }
  XCloseDisplay(d);
  return r;
}

// The screen once two reads in a row, a quarter of a second apart, show the same picture
// (the game has presented its frame and the window manager drawn its own).
Picture steadyScreen(Clock::duration limit) {
  Picture last = screenPicture();
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    Picture now = screenPicture();
    if (now.rgb == last.rgb) return now;
    last = std::move(now);
  }
  return {};
}

// Where `shown` differs from `game` inside the game's window but outside the box's frame:
// the number of such pixels and the rectangle that holds them.
struct Difference {
  long pixels = 0;
  Rect around;
};
Difference outsideTheBox(const Picture& shown, const Picture& game, const Rect& window, const Rect& box) {
  Difference d;
  int left = kScreenWidth, top = kScreenHeight, right = -1, bottom = -1;
  for (int y = std::max(window.y, 0); y < std::min(window.y + window.height, kScreenHeight); ++y)
    for (int x = std::max(window.x, 0); x < std::min(window.x + window.width, kScreenWidth); ++x) {
      if (box.holds(x, y) || shown.at(x, y) == game.at(x, y)) continue;
      ++d.pixels;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  if (d.pixels) d.around = {left, top, right - left + 1, bottom - top + 1};
  return d;
}

// The client's group, and whatever it left, ended when a case ends.
struct ClientGroup {
  pid_t id;
  ~ClientGroup() {
    kill(-id, SIGKILL);
    while (waitpid(-id, nullptr, 0) > 0) {
    }
  }
};

// The first thread of the client whose name starts with `name`; 0 when there is none.
pid_t threadNamed(pid_t pid, const std::string& name) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    if (readFile((task.path() / "comm").string()).rfind(name, 0) == 0) return std::atoi(task.path().filename().c_str());
  return 0;
}

TEST(BoxShownOnce, TheBoxLeavesNoPictureOfItselfOnTheGame) {
  orv_test::XServer xserver;
  ASSERT_EQ(xserver.start(kScreenWidth, kScreenHeight), "") << "no test on a real X server";
  orv_test::WindowManager manager;
  ASSERT_EQ(manager.start(orv_test::ManagerKind::Openbox), "");
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const struct Case {
    const char* what;
    bool crash;  // else the damaged-data box
    bool fullScreen;
  } cases[] = {
      {"the crash box, windowed", true, false},
      {"the crash box, full screen", true, true},
      {"the damaged-data box, windowed", false, false},
      {"the damaged-data box, full screen", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string("box_once_") + (c.crash ? "crash" : "damaged") + (c.fullScreen ? "_full" : "");
    fs::path dir;
    if (c.crash) {
      dir = clientFolder(name);
    } else {
      // A data file the game plays on without, filled with random bytes: named in a box
      // once the window is open.
      const fs::path source = clientFolder(name + "_source");
      dir = fs::current_path() / name;
      const std::string command = std::string(ORV_SOURCE_DIR) + "/app/shell/tests/damaged_folder.py '" +
                                  source.string() + "' '" + dir.string() + "' ui/rrects.txt random";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      fs::remove_all(source);
    }
    std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\nwindowPos = { 120 90 }\r\n"
                                      << "windowSize = { 800 560 }\r\nwindowMaximized = false\r\nfullscreen = "
                                      << (c.fullScreen ? "true" : "false") << "\r\n";
    std::ofstream(dir / "input.txt") << "5 wait login/ok\n6 dump\n7 pause 600000\n";
    const pid_t client = startDriver(
        dir, {"DISPLAY=", "ORV_HEADLESS=", "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY=", "ORV_DRIVER_", "SDL_AUDIODRIVER="},
        {"DISPLAY=" + xserver.display(), "SDL_AUDIODRIVER=dummy", "ORV_DRIVER_FRAMES=1000000",
         "ORV_DRIVER_INPUT=" + (dir / "input.txt").string()},
        {.ownGroup = true});
    ASSERT_GT(client, 0);
    const ClientGroup group{client};
    const std::string out = (dir / "client.out").string(), err = (dir / "client.err").string();
    const std::string game = orv_test::waitForWindow("--name '^Orvessa'", 120);
    ASSERT_FALSE(game.empty()) << "the game's window never showed\n" << readFile(err);
    const std::string caption = c.crash ? "EXCEPTION OCCURED" : "Damaged game data";

    // The game's picture: for the crash, the login window the game shows before the
    // fault; the damaged-data box comes with the game's first frames, and the game draws
    // the same login window again once the box is answered.
    Picture drawn;
    if (c.crash) {
      ASSERT_TRUE(waitUntil([&] { return readFile(out).find("dump end") != std::string::npos; }, seconds(120)))
          << "the login window never showed\n" << readFile(err);
      drawn = steadyScreen(seconds(60));
      ASSERT_GT(drawn.width, 0) << "the game's picture never held still";
      const pid_t thread = threadNamed(client, "orv-draw");
      ASSERT_GT(thread, 0) << "no drawing thread";
      ASSERT_EQ(syscall(SYS_tgkill, client, thread, SIGSEGV), 0);
    }
    const std::string box = orv_test::waitForCaption(caption, 120);
    ASSERT_FALSE(box.empty()) << "no box\n" << readFile(err);
    // Up, with the keyboard's focus, and in the middle of the screen (within the widths of
    // its frame, so that a box moved there after it showed counts as come): then the
    // screen is read.
    const auto centredWithin = [&](int slack) {
      const Rect client = onScreen(box, false), frame = onScreen(box, true);
      const int slackX = slack + (frame.width - client.width), slackY = slack + (frame.height - client.height);
      return client.width > 0 && std::abs(2 * frame.x + frame.width - kScreenWidth) <= 2 * slackX &&
             std::abs(2 * frame.y + frame.height - kScreenHeight) <= 2 * slackY;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
          std::string focused;
          orv_test::xdotool("getwindowfocus", &focused);
          return focused == box + "\n" && centredWithin(2);
        },
        seconds(60)))
        << "the box never stood in the middle of the screen with the keyboard's focus\n" << readFile(err);
    const Picture shown = steadyScreen(seconds(60));
    ASSERT_GT(shown.width, 0) << "the screen never held still under the box";
    const Rect frame = onScreen(box, true);
    const Rect window = c.fullScreen ? Rect{0, 0, kScreenWidth, kScreenHeight} : onScreen(game, false);
    EXPECT_LE(std::abs(2 * frame.x + frame.width - kScreenWidth), 2) << "the box's frame is not centred across";
    EXPECT_LE(std::abs(2 * frame.y + frame.height - kScreenHeight), 2) << "the box's frame is not centred down";

    ASSERT_TRUE(orv_test::xdotool("windowfocus --sync " + box + " key Return"));
    if (!c.crash) {
      // The game plays on: its window, the box gone, shows the login window again.
      ASSERT_TRUE(waitUntil([&] { return readFile(out).find("dump end") != std::string::npos; }, seconds(120)))
          << "the login window never showed\n" << readFile(err);
      ASSERT_TRUE(waitUntil([&] { return orv_test::waitForCaption(caption, 0.1).empty(); }, seconds(60)));
      drawn = steadyScreen(seconds(60));
      ASSERT_GT(drawn.width, 0) << "the game's picture never held still";
    }
    const Difference left = outsideTheBox(shown, drawn, window, frame);
    EXPECT_EQ(left.pixels, 0) << "beside the box (frame at " << frame.x << "," << frame.y << " " << frame.width << "x"
                              << frame.height << ") the game's window shows what the game did not draw, in "
                              << left.around.x << "," << left.around.y << " " << left.around.width << "x"
                              << left.around.height << " (" << (dir / "shown.png").string() << ", "
                              << (dir / "drawn.png").string() << ")";
    if (HasFailure()) {
      writePicture(shown, dir / "shown.png");
      writePicture(drawn, dir / "drawn.png");
    }
    int status = 0;
    const auto deadline = Clock::now() + seconds(60);
    if (c.crash) {
      while (waitpid(client, &status, WNOHANG) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGSEGV) << readFile(err);
    }
    if (!HasFailure()) fs::remove_all(dir);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
