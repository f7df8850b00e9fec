// The whole client faulting on a real X server (Xvfb, started here). Connected to a game
// server (a listening socket of the test's own): the server sees the connection end
// within the crash handler's time limit, before the crash box shows; the box fits the
// screen and names the report; and once the client has ended, nothing of it is left: no
// process, no window. In the world on the sample server, a fault on any of its threads
// stops the whole game at once under the box. Under a window manager, the box stays above
// the game's full-screen window whatever the player clicks. Whatever the player held at
// the fault, no grab of the game is left and the box is answered, bare and under a
// window manager; a crashed game ends when told; the report's call stack names the
// functions and source lines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/user.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/x_server.h"
#include "platform/tests/x_window_manager.h"

// Last: the display library's macros (None, Status, ...) reach no other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/tests/x_grabs.h"

extern char** environ;

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// The crash handler's limit for ending a handler that cannot finish.
constexpr auto kTimeLimit = seconds(5);
constexpr int kScreenWidth = 1024, kScreenHeight = 768;
// How long the box may take after a fault on a machine loaded by other work: the walk
// of a broken stack (up to 3 s), the park of the other threads (up to 2 s) and the naming
// of the frames (up to 10 s) may each take their whole limit, and the box's own start
// waits on a loaded display.
constexpr double kBoxSeconds = 120;
constexpr auto kBoxLimit = seconds(120);
// How long a stacking order or a focus the window manager applies may take to hold.
constexpr auto kWindowManagerLimit = seconds(30);

// A game server that only takes the connection: a listening socket on a free loopback
// port.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
  }
  ~Listener() {
    if (peer_ >= 0) close(peer_);
    close(fd_);
  }
  // Waits for the client's connection; false when none came in time.
  bool accept(Clock::duration limit) {
    pollfd p{fd_, POLLIN, 0};
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    if (poll(&p, 1, ms) != 1) return false;
    peer_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  // Whether the client's end has gone (what it sent before is read and dropped).
  bool peerGone() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) continue;
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }

  int port = 0;

 private:
  int fd_ = -1, peer_ = -1;
};

class CrashBox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(xserver_.start(kScreenWidth, kScreenHeight), "") << "no test on a real X server";
    // The client's orphans, should it leave any, become this process's children: they
    // are seen and reaped here, whatever the system's first process does with orphans.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }

  // The driver of `dir` on this display, in a process group of its own (every process it
  // starts is in it), running the input script given, with `more` added to its
  // environment.
  pid_t startClient(const fs::path& dir, const std::string& script, const std::vector<std::string>& more = {}) {
    std::ofstream(dir / "input.txt") << script;
    std::vector<std::string> env = {"DISPLAY=" + xserver_.display(), "ORV_DRIVER_FRAMES=1000000",
                                    "ORV_DRIVER_INPUT=" + (dir / "input.txt").string()};
    env.insert(env.end(), more.begin(), more.end());
    return wholeclient::startDriver(
        dir, {"DISPLAY=", "ORV_HEADLESS=", "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY=", "ORV_DRIVER_"}, env,
        {.ownGroup = true});
  }

  // Waits until no process of the group is left (reaping those that end here); false
  // after `limit`, the ones left then killed.
  static bool groupGone(pid_t group, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      while (waitpid(-group, nullptr, WNOHANG) > 0) {
      }
      if (kill(-group, 0) != 0 && errno == ESRCH) return true;
      if (Clock::now() > deadline) {
        kill(-group, SIGKILL);
        while (waitpid(-group, nullptr, 0) > 0) {
        }
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  orv_test::XServer xserver_;
};

// Whatever is left of a client when a case ends early goes with it.
struct ClientGroup {
  pid_t id;
  ~ClientGroup() {
    kill(-id, SIGKILL);
    while (waitpid(-id, nullptr, 0) > 0) {
    }
  }
};

// The client's status once it has ended (0 when it did not within `limit`).
int statusOnceEnded(pid_t client, Clock::duration limit) {
  int status = 0;
  const auto deadline = Clock::now() + limit;
  while (waitpid(client, &status, WNOHANG) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return status;
}

// The player's answer to the box (xdotool's arguments), then the client's status once it
// has ended (0 when it did not within 60 s).
int answerBox(const std::string& keys, pid_t client) {
  orv_test::xdotool(keys);
  return statusOnceEnded(client, seconds(60));
}

// Logs in to the listener, then idles.
constexpr char kListenerLogIn[] =
    "5 wait login/ok\n"
    "6 click login/login\n"
    "7 type player\n"
    "8 click login/password\n"
    "9 type secret\n"
    "10 click login/ok\n"
    "11 pause 600000\n";

TEST_F(CrashBox, TheConnectionEndsBeforeTheBoxWhichFitsTheScreenAndNothingOfTheClientStays) {
  struct Case {
    const char* what;
    bool answered;  // the box answered by the player; else the client killed meanwhile
  };
  for (const Case& c : {Case{"the box answered", true}, Case{"the client killed while the box is up", false}}) {
    SCOPED_TRACE(c.what);
    Listener server;
    ASSERT_GT(server.port, 0);
    const fs::path dir = clientFolder(c.answered ? "crash_answered" : "crash_killed", "", server.port);
    std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\n";
    const pid_t client = startClient(dir, kListenerLogIn);
    ASSERT_GT(client, 0);
    const ClientGroup group{client};
    const std::string err = (dir / "client.err").string();
    ASSERT_TRUE(server.accept(seconds(120))) << "the client did not connect\n" << readFile(err);
    std::this_thread::sleep_for(seconds(1));

    kill(client, SIGSEGV);
    const auto faulted = Clock::now();
    std::optional<Clock::duration> closedAfter;
    std::string box;
    bool closedBeforeBox = false;
    // The box may show within one look for it (the whole handling takes well under a
    // tenth of a second): the connection is looked at again as soon as the box is seen.
    while (box.empty() && Clock::now() < faulted + kBoxLimit) {
      if (!closedAfter && server.peerGone()) closedAfter = Clock::now() - faulted;
      box = orv_test::waitForCaption("EXCEPTION OCCURED", 0.1);
      if (!box.empty() && !closedAfter && server.peerGone()) closedAfter = Clock::now() - faulted;
      closedBeforeBox = closedAfter.has_value();
    }
    ASSERT_TRUE(closedAfter) << "the server never saw the connection end\n" << readFile(err);
    EXPECT_LT(*closedAfter, kTimeLimit);
    ASSERT_FALSE(box.empty()) << "no crash box\n" << readFile(err);
    EXPECT_TRUE(closedBeforeBox) << "the box showed while the connection was still up";
    const orv_test::WindowGeometry shown = orv_test::windowGeometry(box);
    EXPECT_GT(shown.width, 0);
    EXPECT_GE(shown.x, 0);
    EXPECT_GE(shown.y, 0);
    EXPECT_LE(shown.x + shown.width, kScreenWidth);
    EXPECT_LE(shown.y + shown.height, kScreenHeight);

    int status = 0;
    if (c.answered) {
      // The box waits for the player, the client with it.
      std::this_thread::sleep_for(kTimeLimit + seconds(1));
      EXPECT_EQ(waitpid(client, &status, WNOHANG), 0) << "the client ended before the box was answered";
      status = answerBox("windowfocus --sync " + box + " key Return", client);
      ASSERT_TRUE(WIFEXITED(status)) << readFile(err);
      EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV);
    } else {
      kill(client, SIGKILL);
      waitpid(client, &status, 0);
    }
    EXPECT_TRUE(groupGone(client, seconds(10))) << "a process of the client outlived it";
    EXPECT_EQ(orv_test::waitForCaption("EXCEPTION OCCURED", 0.5), "") << "the box outlived the client";
    std::string root, windows;
    orv_test::xdotool("search --maxdepth 0 --class '.*'", &root);
    orv_test::xdotool("search --onlyvisible --class '.*'", &windows);
    EXPECT_EQ(windows, root) << "windows of the client left on the display (besides the root window)";

    EXPECT_NE(readFile((dir / "Error.log").string()).find("MEMORY ACCESS VIOLATION AT LOCATION 0x"), std::string::npos);
    if (c.answered) {
      // The box named the report's file (its path broken into the box's lines).
      const std::string said = readFile(err);
      EXPECT_EQ(count(said, "[message box] EXCEPTION OCCURED: "), 1) << said;
      const std::string intro = "The full report is in\n";
      const size_t at = said.find(intro);
      ASSERT_NE(at, std::string::npos) << said;
      std::string named = said.substr(at + intro.size());
      named = named.substr(0, named.find(" [OK] -> OK (answered on the display)"));
      named.erase(std::remove(named.begin(), named.end(), '\n'), named.end());
      EXPECT_EQ(named, (dir / "Error.log").string()) << said;
    }
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// The threads of a process: id and name (/proc/<pid>/task/*/comm).
std::vector<std::pair<pid_t, std::string>> threadsOf(pid_t pid) {
  std::vector<std::pair<pid_t, std::string>> threads;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::string name = readFile((task.path() / "comm").string());
    if (!name.empty() && name.back() == '\n') name.pop_back();
    threads.emplace_back(std::atoi(task.path().filename().c_str()), name);
  }
  return threads;
}

// What became of a client that showed no box, for the failure's message: ended (how, and
// whether it wrote its report), or still there with each thread's state and the kernel
// function it waits in.
std::string whatBecameOf(pid_t client, const fs::path& dir) {
  std::string said = fs::exists(dir / "Error.log") ? "Error.log written\n" : "no Error.log\n";
  int status = 0;
  if (waitpid(client, &status, WNOHANG) == client) {
    if (WIFSIGNALED(status)) return said + "the client ended by signal " + std::to_string(WTERMSIG(status));
    return said + "the client ended with status " + std::to_string(WEXITSTATUS(status));
  }
  said += "the client runs:\n";
  for (const auto& [id, name] : threadsOf(client)) {
    const std::string task = "/proc/" + std::to_string(client) + "/task/" + std::to_string(id) + "/";
    const std::string stat = readFile(task + "stat");
    const size_t end = stat.rfind(')');
    said += "  " + name + " " + (end == std::string::npos ? std::string("?") : stat.substr(end + 2, 1)) + " " +
            readFile(task + "wchan") + "\n";
  }
  return said;
}

// The first thread whose name starts with `name`; 0 when there is none.
pid_t threadNamed(pid_t pid, const std::string& name) {
  for (const auto& [id, its] : threadsOf(pid))
    if (its.rfind(name, 0) == 0) return id;
  return 0;
}

std::string threadNames(pid_t pid) {
  std::string names;
  for (const auto& thread : threadsOf(pid)) names += thread.second + " ";
  return names;
}

// The processor time the process (all its threads) has used, in clock ticks.
long processorTicks(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(name + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {  // fields 3.. after the name
    if (i == 14) user = std::atol(field.c_str());
    if (i == 15) system = std::atol(field.c_str());
  }
  return user + system;
}

std::uintmax_t sizeOf(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : size;
}

// In the world on the sample server, a fault (SIGSEGV sent to one thread, as a fault
// raises it there) on any kind of the game's threads stops the whole game under the box:
// over five seconds the client uses no more processor time than the box's handling
// takes, the audio output gets nothing more (SDL's disk output: the file stops growing),
// the server hears nothing more and sees no new connection; the box is up, one box; once
// answered, the client has ended with 128 + the signal and nothing of it is left.
TEST_F(CrashBox, AFaultOnAnyThreadStopsTheWholeGameUnderTheBox) {
  const fs::path record = fs::current_path() / "crash_threads.record";
  SampleServer server(record.string());
  ASSERT_GT(server.port, 0) << server.firstLine;
  // A tenth of a second in clock ticks: the box's handling in the crashed process takes
  // less.
  const long margin = sysconf(_SC_CLK_TCK) / 10;
  const struct Kind {
    const char* what;
    const char* name;  // the start of the thread's name; null for the main thread
  } kinds[] = {
      {"the main thread", nullptr},
      {"the loader", "orv-loader"},
      {"a drawing thread", "orv-draw"},
      {"the sound update thread", "orv-sound"},
      {"the audio output's thread", "SDLAudio"},
      {"the socket service", "orv-sockets"},
      {"the signal watcher", "orv-signals"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    const fs::path dir = sampleServerFolder(std::string("crash_") + (k.name ? k.name : "main"), server);
    const fs::path audio = dir / "audio.raw";
    const pid_t client = startClient(dir, std::string(kSampleServerLogIn) + "20 world 10\n21 pause 600000\n",
                                     {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio.string()});
    ASSERT_GT(client, 0);
    const ClientGroup group{client};
    const std::string out = (dir / "client.out").string(), err = (dir / "client.err").string();
    const auto inWorld = [&] { return !linesStartingWith(readFile(out), "world ").empty(); };
    for (const auto deadline = Clock::now() + seconds(240); !inWorld() && Clock::now() < deadline && kill(client, 0) == 0;)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(inWorld()) << readFile(out) << readFile(err);
    ASSERT_GT(sizeOf(audio), 0u) << "the game plays nothing on the audio output\n" << readFile(err);
    const pid_t thread = k.name ? threadNamed(client, k.name) : client;
    ASSERT_GT(thread, 0) << "no thread named " << k.name << "*: " << threadNames(client);

    ASSERT_EQ(syscall(SYS_tgkill, client, thread, SIGSEGV), 0);
    const std::string box = orv_test::waitForCaption("EXCEPTION OCCURED", kBoxSeconds);
    ASSERT_FALSE(box.empty()) << "no crash box\n" << readFile(err);
    // The report written and the connections ended (the server has written their end).
    std::this_thread::sleep_for(seconds(1));
    const long used = processorTicks(client);
    const std::uintmax_t heard = sizeOf(audio), received = sizeOf(record);
    std::this_thread::sleep_for(seconds(5));
    EXPECT_LE(processorTicks(client) - used, margin) << "the game went on using the processor";
    EXPECT_EQ(sizeOf(audio), heard) << "the game went on playing";
    EXPECT_EQ(sizeOf(record), received) << "the server went on hearing from the game:\n"
                                        << readFile(record.string()).substr(received);
    EXPECT_EQ(orv_test::waitForCaption("EXCEPTION OCCURED", 0.5), box) << "the box is no longer up";

    const int status = answerBox("windowfocus --sync " + box + " key Return", client);
    ASSERT_TRUE(WIFEXITED(status)) << readFile(err);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV) << readFile(err);
    EXPECT_TRUE(groupGone(client, seconds(10))) << "a process of the client outlived it";
    EXPECT_EQ(count(readFile(err), "[message box] EXCEPTION OCCURED: "), 1) << readFile(err);
    if (!HasFailure()) fs::remove_all(dir);
  }
  EXPECT_EQ(server.stop(), 0);
}

// A fault on the client's first thread whose name starts with `name` (SIGSEGV sent to
// it, as a fault raises it there), then the crash box: its window id; empty when there
// is no such thread or no box came.
std::string faultThread(pid_t client, const std::string& name) {
  const pid_t thread = threadNamed(client, name);
  if (thread <= 0 || syscall(SYS_tgkill, client, thread, SIGSEGV) != 0) return {};
  return orv_test::waitForCaption("EXCEPTION OCCURED", kBoxSeconds);
}

// A window list the window manager keeps on the root window (empty without one).
std::vector<unsigned long> rootWindowList(const char* property) {
  std::vector<unsigned long> windows;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return windows;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, property, False), 0, 4096, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const unsigned long* listed = reinterpret_cast<const unsigned long*>(data);
    windows.assign(listed, listed + count);
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return windows;
}

// Whether window `top` is stacked above window `bottom` (both xdotool's decimal ids).
bool stackedAbove(const std::string& top, const std::string& bottom) {
  const std::vector<unsigned long> order = rootWindowList("_NET_CLIENT_LIST_STACKING");  // bottom to top
  const auto at = [&](const std::string& id) {
    return std::find(order.begin(), order.end(), std::stoul(id)) - order.begin();
  };
  const auto topAt = at(top), bottomAt = at(bottom);
  return topAt < static_cast<long>(order.size()) && bottomAt < topAt;
}

std::string waitForGame(pid_t client, const fs::path& dir);

// Whether the game's window fills the screen.
bool fullScreen(const std::string& game) {
  const orv_test::WindowGeometry g = orv_test::windowGeometry(game);
  return g.width == kScreenWidth && g.height == kScreenHeight;
}

// Alt+Enter on the game (given the keyboard's focus first: `activate` under a window
// manager) until its window fills the screen; whether it did. The game takes the key only
// once its game module runs and not within a second of its last switch, so a press that
// came too early on a loaded machine is pressed again.
bool makeFullScreen(const std::string& game, bool activate) {
  for (int tries = 0; tries < 12; ++tries) {
    orv_test::xdotool((activate ? "windowactivate --sync " : "windowfocus --sync ") + game + " key alt+Return");
    if (waitUntil([&] { return fullScreen(game); }, seconds(10))) return true;
  }
  return false;
}

// Under a window manager, the game full screen (Alt+Enter, as a player makes it) and
// frozen by a fault on a drawing thread: the box shows above it, a click on the game
// leaves the box above, and Enter, going where the keyboard's focus is, answers it.
TEST_F(CrashBox, TheBoxStaysAboveTheFullScreenGameWhateverThePlayerClicks) {
  orv_test::WindowManager manager;
  ASSERT_EQ(manager.start(), "");
  const fs::path dir = clientFolder("crash_on_top");
  const pid_t client = startClient(dir, "5 wait login/ok\n6 pause 600000\n", {"SDL_AUDIODRIVER=dummy"});
  ASSERT_GT(client, 0);
  const ClientGroup group{client};
  const std::string err = (dir / "client.err").string();
  const std::string game = waitForGame(client, dir);
  ASSERT_FALSE(game.empty()) << "the game's window never showed\n" << readFile(err);
  ASSERT_TRUE(makeFullScreen(game, true)) << "Alt+Enter did not make the game full screen\n" << readFile(err);

  const std::string box = faultThread(client, "orv-draw");
  ASSERT_FALSE(box.empty()) << "no crash box; threads: " << threadNames(client) << "\n" << readFile(err);
  EXPECT_TRUE(waitUntil([&] { return stackedAbove(box, game); }, kWindowManagerLimit)) << "the box opened under the game";

  // A click on the game, away from the box (which stands in the middle of the screen),
  // given a second to reach the window manager: then the box is above and has the
  // keyboard's focus, or is soon again (the box's keeper raises it on a poll, which a
  // loaded window manager may apply later).
  orv_test::clickAt(5, 5);
  std::this_thread::sleep_for(seconds(1));
  std::string focused;
  EXPECT_TRUE(waitUntil(
      [&] {
        focused.clear();
        orv_test::xdotool("getwindowfocus", &focused);
        return stackedAbove(box, game) && focused == box + "\n";
      },
      kWindowManagerLimit))
      << "the click raised the game over the box, or the box lost the keyboard's focus (focus on " << focused << ")";

  const int status = answerBox("key Return", client);
  ASSERT_TRUE(WIFEXITED(status)) << readFile(err);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV) << readFile(err);
  EXPECT_TRUE(groupGone(client, seconds(10))) << "a process of the client outlived it";
  if (!HasFailure()) fs::remove_all(dir);
}

// Waits until another client can grab the pointer and the keyboard; what it still could
// not grab after `limit`.
std::string waitForFreeGrabs(Clock::duration limit) {
  std::string refused;
  for (const auto deadline = Clock::now() + limit;
       !(refused = orv_test::grabsRefused()).empty() && Clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return refused;
}

// Waits until the keyboard's focus is on `window`; the window that has it then.
std::string waitForFocus(const std::string& window, Clock::duration limit) {
  std::string focused;
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    focused.clear();
    orv_test::xdotool("getwindowfocus", &focused);
    if (focused == window + "\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return focused;
}

// A click on the box's one button (OK): centred at the bottom of the box. Where the box
// is on the screen is asked of the display itself (inside a window manager's frame too).
void clickOk(const std::string& box) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window = std::stoul(box);
  XWindowAttributes attributes{};
  int x = 0, y = 0;
  Window child = 0;
  const bool known = XGetWindowAttributes(display, window, &attributes) &&
                     XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  XCloseDisplay(display);
  ASSERT_TRUE(known) << "the box is gone";
  orv_test::clickAt(x + attributes.width / 2, y + attributes.height - 18);
}

// The game's window on this display, once the game has presented its first frame there:
// its window id, or empty.
std::string waitForGame(pid_t client, const fs::path& dir) {
  const std::string game = orv_test::waitForWindow("--name '^Orvessa'", 120);
  if (game.empty()) return game;
  const std::string out = (dir / "client.out").string();
  for (const auto deadline = Clock::now() + seconds(120);
       readFile(out).find("first frame ") == std::string::npos && kill(client, 0) == 0 && Clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(seconds(1));
  return game;
}

// Whatever the player was doing when a drawing thread faulted (a mouse button held on
// the game, as SDL grabs the pointer for while it is held; a key held; in full screen),
// once they let go no grab of the game is left: another client grabs the pointer, the
// keyboard and the Windows keys on the game's window (which the game holds in full
// screen, and no more), the box has the keyboard's focus, and a click on its OK (or
// Enter, without a window manager too) answers it. Bare and under a window manager.
TEST_F(CrashBox, NoGrabOfTheGameOutlivesTheFaultAndTheBoxIsAnswered) {
  const struct Case {
    const char* what;
    bool manager;     // under a window manager
    bool fullScreen;  // the game made full screen first (Alt+Enter)
    const char* hold;     // xdotool's press, on the game (its release follows the fault)
    const char* release;
    const char* answer;   // xdotool's answer to the box; null for a click on OK
  } cases[] = {
      {"a button held, bare", false, false, "mousedown 1", "mouseup 1", nullptr},
      {"a key held, bare, Enter answers", false, false, "keydown Up", "keyup Up", "key Return"},
      {"a key held in full screen, bare, Enter answers", false, true, "keydown Up", "keyup Up", "key Return"},
      {"a button held, under a window manager", true, false, "mousedown 1", "mouseup 1", nullptr},
      {"a button held in full screen, under a window manager", true, true, "mousedown 1", "mouseup 1", nullptr},
      {"a key held in full screen, under a window manager", true, true, "keydown Up", "keyup Up", nullptr},
  };
  // One window manager, started for the first case that needs one and kept for the
  // rest: the bare cases come first.
  std::optional<orv_test::WindowManager> manager;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.manager || !manager) << "a bare case after one under the window manager";
    if (c.manager && !manager) {
      ASSERT_EQ(manager.emplace().start(), "");
    }
    const fs::path dir = clientFolder("crash_grabs");
    const pid_t client = startClient(dir, "5 pause 600000\n", {"SDL_AUDIODRIVER=dummy"});
    ASSERT_GT(client, 0);
    const ClientGroup group{client};
    const std::string err = (dir / "client.err").string();
    const std::string game = waitForGame(client, dir);
    ASSERT_FALSE(game.empty()) << "the game's window never showed\n" << readFile(err);
    orv_test::xdotool((c.manager ? "windowactivate --sync " : "windowfocus --sync ") + game);
    if (c.fullScreen) {
      ASSERT_TRUE(makeFullScreen(game, c.manager)) << "Alt+Enter did not make the game full screen\n" << readFile(err);
      // In full screen the game holds the Windows keys on its window, and no more.
      EXPECT_TRUE(waitUntil([&] { return orv_test::windowsKeysHeldOn(std::stoul(game)); }, seconds(20)))
          << "the Windows keys are not held in full screen";
      EXPECT_EQ(orv_test::grabsRefused(), "") << "the game holds more than the Windows keys";
    }
    // The press on the game (away from the middle, where the box will be), taken in by
    // the game before the fault.
    const bool pressed = orv_test::xdotool("mousemove --sync --window " + game + " 20 20 " + c.hold);
    if (std::string(c.hold).rfind("mousedown", 0) == 0) {
      // Where the press went, should it reach no window: the window under the pointer
      // and the game's place then.
      const auto where = [&] {
        std::string pointer, place;
        orv_test::xdotool("getmouselocation", &pointer);
        orv_test::xdotool("getwindowgeometry " + game, &place);
        return "xdotool " + std::string(pressed ? "pressed" : "failed") + "; pointer: " + pointer + "game " + game +
               ": " + place;
      };
      ASSERT_TRUE(waitUntil([] { return orv_test::grabsRefused().find("pointer") != std::string::npos; }, seconds(20)))
          << "the held button reached no window\n" << where();
    }
    std::this_thread::sleep_for(seconds(1));

    const std::string box = faultThread(client, "orv-draw");
    ASSERT_FALSE(box.empty()) << "no crash box; threads: " << threadNames(client) << "\n" << readFile(err);
    orv_test::xdotool(c.release);

    EXPECT_EQ(waitForFreeGrabs(kWindowManagerLimit), "") << "a grab of the crashed game is left";
    bool keysHeld = true;
    for (const auto deadline = Clock::now() + kWindowManagerLimit;
         (keysHeld = orv_test::windowsKeysHeldOn(std::stoul(game))) && Clock::now() < deadline;)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(keysHeld) << "the crashed game holds the Windows keys";
    EXPECT_EQ(waitForFocus(box, kWindowManagerLimit), box + "\n") << "the box has not the keyboard's focus";
    if (c.answer) {
      orv_test::xdotool(c.answer);
    } else {
      clickOk(box);
    }
    const int status = statusOnceEnded(client, seconds(20));
    ASSERT_TRUE(WIFEXITED(status)) << "the box was not answered\n" << readFile(err);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV) << readFile(err);
    EXPECT_TRUE(groupGone(client, seconds(10))) << "a process of the client outlived it";
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// One mapping of /proc/<pid>/maps.
struct Mapping {
  uint64_t start = 0, end = 0;
  std::string perms;
};

std::vector<Mapping> mappingsOf(pid_t pid) {
  std::vector<Mapping> mappings;
  std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(lines, line);) {
    Mapping m;
    std::istringstream fields(line);
    std::string range;
    fields >> range >> m.perms;
    m.start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    m.end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    mappings.push_back(m);
  }
  return mappings;
}

// Where a thread's stack pointer goes past its stack's end, from where it points now:
// just below the lowest address of a thread's stack, in its guard page;
// for the main thread, whose stack grows, the address its size limit keeps it from
// growing to. 0 when that address lies in any mapping.
uint64_t pastTheStacksEnd(pid_t process, bool mainThread, uint64_t sp) {
  const std::vector<Mapping> mappings = mappingsOf(process);
  uint64_t to = 0;
  for (const Mapping& m : mappings) {
    if (sp < m.start || sp >= m.end) continue;
    if (!mainThread) {
      to = m.start - 256;
    } else {
      const std::string limits = readFile("/proc/" + std::to_string(process) + "/limits");
      const size_t at = limits.find("Max stack size");
      if (at == std::string::npos) return 0;
      const uint64_t limit = std::strtoull(limits.c_str() + at + 14, nullptr, 10);
      if (limit == 0 || limit > m.end) return 0;
      to = m.end - limit - 4096;
    }
  }
  for (const Mapping& m : mappings)
    if (to - 64 < m.end && to > m.start && m.perms.find("rw") == 0) return 0;
  return to;
}

// Moves the stack pointer of a thread of the client as a debugger does (ptrace): the
// thread faults at its next use of its stack. Where to (0x10000 when `wild`, else past
// its stack's end); 0 when it could not.
uint64_t moveStackPointer(pid_t process, pid_t thread, bool wild, std::string& why) {
  if (ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0) {
    why = std::string("PTRACE_SEIZE: ") + std::strerror(errno);
    return 0;
  }
  int status = 0;
  if (ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0 || waitpid(thread, &status, __WALL) != thread) {
    why = std::string("no stop: ") + std::strerror(errno);
    ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
    return 0;
  }
  user_regs_struct registers{};
  uint64_t to = 0;
  if (ptrace(PTRACE_GETREGS, thread, nullptr, &registers) == 0) {
    to = wild ? 0x10000 : pastTheStacksEnd(process, thread == process, registers.rsp);
    registers.rsp = to;
    if (to == 0) why = "no unmapped address past the stack's end";
    if (to != 0 && ptrace(PTRACE_SETREGS, thread, nullptr, &registers) != 0) {
      why = std::string("PTRACE_SETREGS: ") + std::strerror(errno);
      to = 0;
    }
  }
  ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
  return to;
}

// A stack the crash report's walk cannot read, on the main thread, a drawing thread, the
// sound update thread and the audio output's own thread (SDL's): its pointer moved past
// the stack's end, or wild (as a buffer overrun on the stack leaves it). Error.log is
// written, with the fault, the registers (the stack pointer where it was moved), the
// code bytes, the stack words and the call stack as far as it can be read (empty or
// short where the walk needs the stack pointer; a function that keeps its frame in
// another register is walked further); the box shows and is answered. And a real overflow of the main thread's stack by recursion: "UNKNOWN ERROR
// TYPE", the recursing function named, the box.
TEST_F(CrashBox, ABrokenStackOnAnyThreadGivesTheReportAndTheBox) {
  const struct Case {
    const char* what;
    const char* thread;  // the start of its name; null for the main thread
    bool wild;
  } cases[] = {
      {"the main thread, past its stack's end", nullptr, false},
      {"the main thread, wild", nullptr, true},
      {"a drawing thread, past its stack's end", "orv-draw", false},
      {"a drawing thread, wild", "orv-draw", true},
      {"the sound update thread, past its stack's end", "orv-sound", false},
      {"the sound update thread, wild", "orv-sound", true},
      {"the audio output's thread, past its stack's end", "SDLAudio", false},
      {"the audio output's thread, wild", "SDLAudio", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = clientFolder("crash_broken_stack");
    const pid_t client = startClient(dir, "5 pause 600000\n", {"SDL_AUDIODRIVER=dummy"});
    ASSERT_GT(client, 0);
    const ClientGroup group{client};
    const std::string err = (dir / "client.err").string();
    ASSERT_FALSE(waitForGame(client, dir).empty()) << "the game's window never showed\n" << readFile(err);
    const pid_t thread = c.thread ? threadNamed(client, c.thread) : client;
    ASSERT_GT(thread, 0) << "no thread named " << c.thread << "*: " << threadNames(client);
    std::string why;
    const uint64_t to = moveStackPointer(client, thread, c.wild, why);
    ASSERT_NE(to, 0u) << why;

    const std::string box = orv_test::waitForCaption("EXCEPTION OCCURED", kBoxSeconds);
    ASSERT_FALSE(box.empty()) << "no crash box\n" << whatBecameOf(client, dir) << "\n" << readFile(err);
    const std::string log = readFile((dir / "Error.log").string());
    const std::regex layout(
        "^[^\r]*\n\r\n(UNKNOWN ERROR TYPE|MEMORY ACCESS VIOLATION) AT LOCATION 0x[0-9A-F]+\r\n\r\n"
        "Registers:\r\nRAX=.*\r\nRBX=[0-9a-f]{16}  SS=[0-9a-f]{4}  RSP=([0-9a-f]{16})  RBP=.*\r\n"
        "RCX=.*\r\nRDX=.*\r\nR8=.*\r\n\r\nBytes at CS::EIP:\r\n(([0-9a-f]{2}|\\?\\?) ){16}\r\n\r\n"
        "Stack dump:\r\n(.*\r\n){4}\r\nCall stack:\r\n((0033:[0-9A-F]{16} .*\r\n)*)$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log, m, layout)) << log;
    // Where the fault left it: at the moved pointer, or a little past it where the
    // thread's next instruction reached it.
    const uint64_t rsp = std::stoull(m[2].str(), nullptr, 16);
    EXPECT_LT(rsp > to ? rsp - to : to - rsp, 64u * 1024) << log;

    const int status = answerBox("windowfocus --sync " + box + " key Return", client);
    ASSERT_TRUE(WIFEXITED(status)) << readFile(err);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV) << readFile(err);
    EXPECT_TRUE(groupGone(client, seconds(10))) << "a process of the client outlived it";
    if (!HasFailure()) fs::remove_all(dir);
  }

  SCOPED_TRACE("an overflow of the main thread's stack by recursion");
  const fs::path dir = clientFolder("crash_overflow");
  const pid_t client = startClient(dir, "20 overflow\n21 pause 600000\n", {"SDL_AUDIODRIVER=dummy"});
  ASSERT_GT(client, 0);
  const ClientGroup group{client};
  const std::string err = (dir / "client.err").string();
  const std::string box = orv_test::waitForCaption("EXCEPTION OCCURED", 120);
  ASSERT_FALSE(box.empty()) << "no crash box\n" << readFile(err);
  const std::string log = readFile((dir / "Error.log").string());
  EXPECT_NE(log.find("\r\nUNKNOWN ERROR TYPE AT LOCATION 0x"), std::string::npos) << log;
  const size_t stack = log.find("\r\nCall stack:\r\n");
  ASSERT_NE(stack, std::string::npos) << log;
  EXPECT_NE(log.find("overflowInTheDriver(int)", stack), std::string::npos) << log;
  const int status = answerBox("windowfocus --sync " + box + " key Return", client);
  ASSERT_TRUE(WIFEXITED(status)) << readFile(err);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV) << readFile(err);
  EXPECT_TRUE(groupGone(client, seconds(10))) << "a process of the client outlived it";
  if (!HasFailure()) fs::remove_all(dir);
}

// A crashed game with its box up ends when told to (a logout's SIGTERM, Ctrl+C's SIGINT,
// its terminal's SIGHUP): at once, by that signal, and nothing of it is left, the box
// and its helper included.
TEST_F(CrashBox, ACrashedGameEndsWhenTold) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const fs::path dir = clientFolder("crash_told");
    const pid_t client = startClient(dir, "5 pause 600000\n", {"SDL_AUDIODRIVER=dummy"});
    ASSERT_GT(client, 0);
    const ClientGroup group{client};
    const std::string err = (dir / "client.err").string();
    ASSERT_FALSE(waitForGame(client, dir).empty()) << "the game's window never showed\n" << readFile(err);
    ASSERT_FALSE(faultThread(client, "orv-sound").empty())
        << "no crash box; threads: " << threadNames(client) << "\n" << readFile(err);

    ASSERT_EQ(kill(client, signal), 0);
    const int status = statusOnceEnded(client, seconds(10));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the crashed game did not end by the signal\n" << readFile(err);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(groupGone(client, seconds(10))) << "a process of the client outlived it";
    EXPECT_EQ(orv_test::waitForCaption("EXCEPTION OCCURED", 0.5), "") << "the box outlived the client";
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// A termination signal (a logout's SIGTERM, a closed terminal's SIGHUP) sent at once
// after a fault is never lost, whichever thread faulted (the audio output's thread blocks
// those signals) and whichever thread the signal reaches first (the window system's
// handler, whose close no main loop will carry out, or the fault's handler itself): the
// game ends by it each time, its report written, and nothing of it is left.
TEST_F(CrashBox, ASignalRightAfterAFaultEndsTheGameEveryTime) {
  constexpr int kRuns = 24;
  const struct Faulting {
    const char* what;
    const char* name;  // the start of the thread's name; null for the main thread
  } threads[] = {{"the main thread", nullptr}, {"a drawing thread", "orv-draw"}, {"the audio output's thread", "SDLAudio"}};
  const fs::path dir = clientFolder("crash_then_term");
  for (int run = 0; run < kRuns && !HasFailure(); ++run) {
    const Faulting& faulting = threads[(run / 2) % std::size(threads)];
    const int signal = run % 2 == 0 ? SIGTERM : SIGHUP;
    SCOPED_TRACE("run " + std::to_string(run) + ", " + faulting.what + ", " + strsignal(signal));
    fs::remove(dir / "Error.log");
    const pid_t client = startClient(dir, "5 pause 600000\n", {"SDL_AUDIODRIVER=dummy"});
    ASSERT_GT(client, 0);
    const ClientGroup group{client};
    const std::string err = (dir / "client.err").string();
    ASSERT_FALSE(waitForGame(client, dir).empty()) << "the game's window never showed\n" << readFile(err);
    const pid_t thread = faulting.name ? threadNamed(client, faulting.name) : client;
    ASSERT_GT(thread, 0) << threadNames(client);

    ASSERT_EQ(syscall(SYS_tgkill, client, thread, SIGSEGV), 0);
    ASSERT_EQ(kill(client, signal), 0);
    const int status = statusOnceEnded(client, seconds(10));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the crashed game did not end by the signal (status " << status << ")\n"
                                     << readFile(err);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(groupGone(client, seconds(10))) << "a process of the client outlived it";
    EXPECT_NE(readFile((dir / "Error.log").string()).find("MEMORY ACCESS VIOLATION AT LOCATION 0x"), std::string::npos);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// A fault in a function of the client's own (the driver's, which carries debug
// information): Error.log's call stack names that function, with its displacement, its
// source file and line (and addr2line, given the frame's offset, the same function),
// and frames in code without line information keep at least their module and offset.
// The box's text stays the same.
TEST_F(CrashBox, TheCallStackNamesTheFunctionsAndSourceLines) {
  const fs::path dir = clientFolder("crash_names");
  const pid_t client = startClient(dir, "20 crash\n21 pause 600000\n", {"SDL_AUDIODRIVER=dummy"});
  ASSERT_GT(client, 0);
  const ClientGroup group{client};
  const std::string err = (dir / "client.err").string();
  const std::string box = orv_test::waitForCaption("EXCEPTION OCCURED", 120);
  ASSERT_FALSE(box.empty()) << "no crash box\n" << readFile(err);
  // Complete before the box showed.
  const std::string log = readFile((dir / "Error.log").string());
  const size_t stack = log.find("\r\nCall stack:\r\n");
  ASSERT_NE(stack, std::string::npos) << log;
  std::vector<std::string> frames;
  for (size_t at = stack + 15, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
    frames.push_back(log.substr(at, end - at));
  ASSERT_FALSE(frames.empty()) << log;
  const std::regex named(
      "^[0-9A-F]{4}:[0-9A-F]{16} orvessa_client_driver\\+0x[0-9A-F]+, "
      "\\(anonymous namespace\\)::faultInTheDriver\\(\\)(\\+[0-9]+ byte\\(s\\))?, "
      "\\S*/client_driver\\.cpp, line [0-9]+(\\+[0-9]+ byte\\(s\\))?$");
  EXPECT_TRUE(std::regex_match(frames[0], named)) << log;
  // The frame's offset is the address a debugger takes for the program: addr2line names
  // the same function there.
  const size_t plus = frames[0].find("+0x");
  ASSERT_NE(plus, std::string::npos) << frames[0];
  std::string looked;
  if (FILE* pipe = popen(("addr2line -f -C -e '" + (dir / "orvessa_client_driver").string() + "' " +
                          frames[0].substr(plus + 1, frames[0].find(',') - plus - 1))
                             .c_str(),
                         "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) looked.append(buffer, n);
    pclose(pipe);
  }
  EXPECT_NE(looked.substr(0, looked.find('\n')).find("faultInTheDriver"), std::string::npos) << looked;
  const std::regex line("^[0-9A-F]{4}:[0-9A-F]{16} (\\S+\\+0x[0-9A-F]+|<UNKNOWN>)(, .+\\+[0-9]+ byte\\(s\\)|, [^,]+)?(, \\S+, line [0-9]+.*)?$");
  for (const std::string& frame : frames) EXPECT_TRUE(std::regex_match(frame, line)) << frame;
  // Every frame in the driver names the source line the debug information gives its
  // address (a return address: the call's, one byte back), as addr2line reads it, and
  // none where it gives none: the start-up code (_start, at the bottom of the main
  // thread's stack), which has no line information, names no line of another function's.
  const std::regex inDriver(
      "^[0-9A-F]{4}:[0-9A-F]{16} orvessa_client_driver\\+0x([0-9A-F]+)(, .*?)??"
      "(, (\\S+), line ([0-9]+)(\\+[0-9]+ byte\\(s\\))?)?$");
  std::string offsets;
  std::vector<std::pair<std::string, std::string>> lined;  // the frame, its "file:line" or ""
  for (size_t i = 0; i < frames.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(frames[i], m, inDriver)) continue;
    const uint64_t offset = std::stoull(m[1].str(), nullptr, 16) - (i == 0 ? 0 : 1);
    std::ostringstream hex;
    hex << std::hex << offset;
    offsets += " 0x" + hex.str();
    const std::string file = m[4].str();
    lined.emplace_back(frames[i], m[3].matched ? file.substr(file.rfind('/') + 1) + ":" + m[5].str() : "");
  }
  ASSERT_FALSE(lined.empty()) << log;
  EXPECT_TRUE(std::any_of(lined.begin(), lined.end(),
                          [](const auto& f) { return f.first.find(", _start()") != std::string::npos; }))
      << "the main thread's stack does not reach the start-up code:\n" << log;
  std::string lines;
  if (FILE* pipe = popen(("addr2line -e '" + (dir / "orvessa_client_driver").string() + "'" + offsets).c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) lines.append(buffer, n);
    pclose(pipe);
  }
  std::istringstream told(lines);
  for (const auto& [frame, fileLine] : lined) {
    std::string where;
    ASSERT_TRUE(std::getline(told, where)) << "addr2line said too little:\n" << lines;
    where = where.substr(0, where.find(' '));  // less " (discriminator N)"
    const bool known = !where.empty() && where.rfind("??", 0) != 0 && where.find(":0") == std::string::npos &&
                       where.back() != '?';
    EXPECT_EQ(fileLine, known ? where.substr(where.rfind('/') + 1) : "") << frame << "\naddr2line: " << where;
  }
  // The driver's own caller, named too (a return address: the call's line).
  EXPECT_NE(log.find("client_driver.cpp, line", log.find("\r\n", stack + 15)), std::string::npos) << log;

  const int status = answerBox("windowfocus --sync " + box + " key Return", client);
  ASSERT_TRUE(WIFEXITED(status)) << readFile(err);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV);
  const std::string said = readFile(err);
  EXPECT_NE(said.find("[message box] EXCEPTION OCCURED: "), std::string::npos) << said;
  EXPECT_EQ(said.find("faultInTheDriver"), std::string::npos) << "the box shows more than it did:\n" << said;
  if (!HasFailure()) fs::remove_all(dir);
}

// The display going away under the box (its X server ended) with nobody having answered:
// the box's process says the display was lost, never that the box was answered there, and
// the crashed game ends with its fault's status.
TEST_F(CrashBox, TheBoxSaysSoWhenTheDisplayWentAwayUnderIt) {
  const fs::path dir = clientFolder("crash_display_lost");
  const pid_t client = startClient(dir, "5 pause 600000\n", {"SDL_AUDIODRIVER=dummy"});
  ASSERT_GT(client, 0);
  const ClientGroup group{client};
  const std::string err = (dir / "client.err").string();
  ASSERT_FALSE(waitForGame(client, dir).empty()) << "the game's window never showed\n" << readFile(err);
  ASSERT_FALSE(faultThread(client, "orv-draw").empty())
      << "no crash box; threads: " << threadNames(client) << "\n" << readFile(err);

  xserver_.stop();
  const int status = statusOnceEnded(client, seconds(60));
  const std::string said = readFile(err);
  ASSERT_TRUE(WIFEXITED(status)) << "the crashed game did not end once its display was gone\n" << said;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV) << said;
  EXPECT_TRUE(groupGone(client, seconds(10))) << "a process of the client outlived it";
  EXPECT_EQ(said.find("(answered on the display)"), std::string::npos) << said;
  EXPECT_NE(said.find("[message box] cannot be shown on the display: the display was lost\n"), std::string::npos)
      << said;
  EXPECT_EQ(count(said, "[message box] EXCEPTION OCCURED: "), 1) << said;
  if (!HasFailure()) fs::remove_all(dir);
}

// The process started from `pid` (a child, stopped at its exec): its command line, the
// arguments joined by spaces.
std::string commandLineOf(pid_t pid) {
  std::string line = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(line.begin(), line.end(), '\0', ' ');
  return line;
}

// Naming the call stack never holds the box past the crash path's own bound, however
// slow it is. The test traces the crashing thread (the main one: every program the crash
// path starts from it comes to the test at its start) and holds the naming process still
// at its start, so that naming never ends; killed at its limit, that process is not even
// taken down (a traced process that ended is the tracer's to reap first) until the box
// has come. The box comes, and the report keeps its frames unnamed.
TEST_F(CrashBox, ASlowNamingDoesNotHoldTheBox) {
  const fs::path dir = clientFolder("crash_slow_names");
  const pid_t client = startClient(dir, "5 pause 600000\n", {"SDL_AUDIODRIVER=dummy"});
  ASSERT_GT(client, 0);
  const ClientGroup group{client};
  const std::string err = (dir / "client.err").string();
  ASSERT_FALSE(waitForGame(client, dir).empty()) << "the game's window never showed\n" << readFile(err);
  ASSERT_EQ(ptrace(PTRACE_SEIZE, client, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC)),
            0)
      << std::strerror(errno);
  ASSERT_EQ(syscall(SYS_tgkill, client, client, SIGSEGV), 0);

  // The tracer's work until the box shows: the crashing thread's signals go on to it, the
  // programs it starts are let run to their exec, and there the naming process is held
  // while every other one goes free.
  std::vector<pid_t> started;
  pid_t naming = 0;
  std::string box;
  bool clientEnded = false;
  for (const auto deadline = Clock::now() + kBoxLimit; box.empty() && !clientEnded && Clock::now() < deadline;) {
    int status = 0;
    bool traced = false;
    if (waitpid(client, &status, __WALL | WNOHANG) == client) {
      traced = true;
      if (!WIFSTOPPED(status)) {
        clientEnded = true;
        break;
      }
      const int event = status >> 16;
      if (event == PTRACE_EVENT_VFORK) {
        unsigned long child = 0;
        ptrace(PTRACE_GETEVENTMSG, client, nullptr, &child);
        started.push_back(pid_t(child));
      }
      ptrace(PTRACE_CONT, client, nullptr, reinterpret_cast<void*>(event == 0 ? WSTOPSIG(status) : 0));
    }
    for (const pid_t child : started) {
      if (child == naming || waitpid(child, &status, __WALL | WNOHANG) != child) continue;
      traced = true;
      if (!WIFSTOPPED(status)) continue;
      const int event = status >> 16;
      if (event == PTRACE_EVENT_EXEC && commandLineOf(child).find("--orv-crash-names") != std::string::npos) {
        naming = child;  // held here for good
      } else if (event == PTRACE_EVENT_EXEC) {
        ptrace(PTRACE_DETACH, child, nullptr, nullptr);
      } else {
        const bool held = event != 0 || WSTOPSIG(status) == SIGSTOP;
        ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(held ? 0 : WSTOPSIG(status)));
      }
    }
    if (!traced) box = orv_test::waitForCaption("EXCEPTION OCCURED", 0.05);
  }
  ASSERT_FALSE(clientEnded) << readFile(err);
  EXPECT_NE(naming, 0) << "the call stack was not named in a program of its own";
  EXPECT_FALSE(box.empty()) << "no crash box while naming never ended\n" << readFile(err);
  // The naming process was killed at its limit, and only now taken down.
  if (naming != 0) {
    int status = 0;
    ASSERT_EQ(waitpid(naming, &status, __WALL), naming);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }
  // The crashing thread let go, stopped first as a tracer must have it.
  ASSERT_EQ(ptrace(PTRACE_INTERRUPT, client, nullptr, nullptr), 0);
  for (int status = 0; waitpid(client, &status, __WALL) == client && WIFSTOPPED(status);) {
    if (status >> 16 == PTRACE_EVENT_STOP) {
      ptrace(PTRACE_DETACH, client, nullptr, nullptr);
      break;
    }
    ptrace(PTRACE_CONT, client, nullptr, reinterpret_cast<void*>(status >> 16 == 0 ? WSTOPSIG(status) : 0));
  }
  ASSERT_FALSE(box.empty());

  const std::string log = readFile((dir / "Error.log").string());
  const size_t stack = log.find("\r\nCall stack:\r\n");
  ASSERT_NE(stack, std::string::npos) << log;
  EXPECT_NE(log.find(" orvessa_client_driver+0x", stack), std::string::npos) << log;
  EXPECT_EQ(log.find(", line ", stack), std::string::npos) << "named all the same:\n" << log;
  const int status = answerBox("windowfocus --sync " + box + " key Return", client);
  ASSERT_TRUE(WIFEXITED(status)) << readFile(err);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV) << readFile(err);
  EXPECT_TRUE(groupGone(client, seconds(10))) << "a process of the client outlived it";
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
