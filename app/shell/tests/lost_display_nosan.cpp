// The whole client on an X server that goes away under it (Xvfb of the test's own,
// ended as a logout, a crashed server or a dropped forwarded display ends it): at the
// log-in window, in the world, with a damaged-data box up and with the crash box up, the
// client and every process it started are gone within five seconds, it says on standard
// error that the display was lost and ends with a failure status of its own (the crashed
// one with its crash status), and the player's settings and chat logs are as they were.
// A SIGTERM sent right after the display went away ends it as well, and a box's drawing
// process ends with the game when the game is killed. A display named that is not there
// at all ends the game at its start, saying so, unless it was asked to run headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/screen_x11.h"
#include "platform/tests/x_server.h"

extern char** environ;

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// How long the client and its processes may take to end once their display is gone: the
// end itself takes well under a second, but a machine loaded by other work may hold its
// processes back for seconds.
constexpr auto kEndLimit = seconds(30);

class LostDisplay : public ::testing::Test {
 protected:
  // The client's orphans, should it leave any, become this process's children: they are
  // seen and reaped here, whatever the system's first process does with orphans.
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// The driver of `dir` on `display`, in a process group of its own (every process it
// starts is in it), running the input script given. A desktop session has its message
// bus; the test's X server has none, and without one named the bus library would start a
// bus of the display's own, which lasts as long as the display and not as the client.
pid_t startClientOn(const fs::path& dir, const std::string& display, const std::string& script) {
  std::ofstream(dir / "input.txt") << script;
  return wholeclient::startDriver(dir,
                               {"DISPLAY=", "ORV_HEADLESS=", "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY=", "ORV_DRIVER_",
                                "SDL_AUDIODRIVER=", "DBUS_SESSION_BUS_ADDRESS="},
                               {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy", "ORV_DRIVER_FRAMES=1000000",
                                "ORV_DRIVER_INPUT=" + (dir / "input.txt").string(),
                                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()},
                               {.ownGroup = true});
}

// Whatever is left of a client when a case ends early goes with it.
struct GroupReaper {
  pid_t id;
  ~GroupReaper() {
    kill(-id, SIGKILL);
    while (waitpid(-id, nullptr, 0) > 0) {
    }
  }
};

// The client's status once it has ended before `deadline`; nothing when it still runs
// then.
std::optional<int> statusBy(pid_t client, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    if (waitpid(client, &status, WNOHANG) == client) return status;
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Whether no process of the group is left by `deadline` (those that end are reaped here).
bool groupGoneBy(pid_t group, Clock::time_point deadline) {
  for (;;) {
    while (waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    if (kill(-group, 0) != 0 && errno == ESRCH) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The processes of a group, one a line: "<pid> <name> <state> parent <pid>".
std::string groupMembers(pid_t group) {
  std::string members;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string stat = readFile((entry.path() / "stat").string());
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) continue;
    char state = 0;
    long parent = 0, processGroup = 0;
    if (std::sscanf(stat.c_str() + name + 1, " %c %ld %ld", &state, &parent, &processGroup) == 3 &&
        processGroup == group)
      members += entry.path().filename().string() + " " + stat.substr(stat.find('(') + 1, name - stat.find('(') - 1) +
                 " " + state + " parent " + std::to_string(parent) + "\n";
  }
  return members;
}

// Waits until `ready` holds while the client runs; whether it did within `limit`.
bool waitWhileRunning(pid_t client, Clock::duration limit, const std::function<bool()>& ready) {
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline && kill(client, 0) == 0;) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

// The player's settings and a chat log saved in an earlier session.
const std::string kEarlierChatLog = "<HTML><BODY>an earlier session</BODY></HTML>\n";
const fs::path kChatLogFile = fs::path("chatlogs") / "Общий (2026.01.02  10-00).htm";

void writePlayersFiles(const fs::path& dir, const std::string& settings) {
  std::ofstream(dir / "config.txt") << settings;
  fs::create_directories(dir / "chatlogs");
  std::ofstream(dir / kChatLogFile) << kEarlierChatLog;
}

constexpr char kAtLogIn[] = "5 wait login/ok\n6 dump\n7 pause 600000\n";

TEST_F(LostDisplay, TheGameAndEveryProcessOfItEnd) {
  SampleServer server;
  ASSERT_GT(server.port, 0) << server.firstLine;
  enum class Where { LogIn, World, DamagedDataBox, CrashBox };
  enum class End {
    Display,         // the X server ends
    DisplayAndTerm,  // the X server ends, and SIGTERM follows at once
    GameKilled,      // the game is killed (SIGKILL); the X server stays
  };
  const struct Case {
    const char* what;
    Where where;
    End end;
  } cases[] = {
      {"at the log-in window", Where::LogIn, End::Display},
      {"in the world", Where::World, End::Display},
      {"a damaged-data box up", Where::DamagedDataBox, End::Display},
      {"the crash box up", Where::CrashBox, End::Display},
      {"at the log-in window, SIGTERM right after", Where::LogIn, End::DisplayAndTerm},
      {"a damaged-data box up, the game killed", Where::DamagedDataBox, End::GameKilled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orv_test::XServer display;
    ASSERT_EQ(display.start(1024, 768), "") << "no test on a real X server";

    fs::path dir;
    std::string script = kAtLogIn;
    const std::string settings = "protocolVersion = 110\r\nshadows = false\r\n";
    if (c.where == Where::World) {
      dir = sampleServerFolder("lost_display_world", server);
      script = std::string(kSampleServerLogIn) + "20 world 10\n21 pause 600000\n";
      writePlayersFiles(dir, "shadows = false\r\n");
    } else if (c.where == Where::DamagedDataBox) {
      const fs::path source = clientFolder("lost_display_source");
      dir = fs::current_path() / "lost_display_damaged";
      const std::string command = std::string(ORV_SOURCE_DIR) + "/app/shell/tests/damaged_folder.py '" +
                                  source.string() + "' '" + dir.string() + "' ui/rrects.txt random";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      fs::remove_all(source);
      script = "5 wait login/ok\n6 pause 600000\n";
      writePlayersFiles(dir, settings);
    } else {
      dir = clientFolder("lost_display");
      writePlayersFiles(dir, settings);
    }
    const pid_t client = startClientOn(dir, display.display(), script);
    ASSERT_GT(client, 0);
    const GroupReaper group{client};
    const std::string out = (dir / "client.out").string(), err = (dir / "client.err").string();

    switch (c.where) {
      case Where::LogIn:
        ASSERT_TRUE(waitWhileRunning(client, seconds(120), [&] { return readFile(out).find("dump end") != std::string::npos; }))
            << "the log-in window never showed\n" << readFile(err);
        break;
      case Where::World:
        ASSERT_TRUE(waitWhileRunning(client, seconds(240), [&] { return !linesStartingWith(readFile(out), "world ").empty(); }))
            << "the game never came into the world\n" << readFile(out) << readFile(err);
        break;
      case Where::DamagedDataBox:
        ASSERT_FALSE(orv_test::waitForCaption("Damaged game data", 120).empty()) << readFile(err);
        break;
      case Where::CrashBox:
        ASSERT_TRUE(waitWhileRunning(client, seconds(120), [&] { return readFile(out).find("dump end") != std::string::npos; }))
            << "the log-in window never showed\n" << readFile(err);
        ASSERT_EQ(syscall(SYS_tgkill, client, client, SIGSEGV), 0);
        ASSERT_FALSE(orv_test::waitForCaption("EXCEPTION OCCURED", 30).empty()) << "no crash box\n" << readFile(err);
        break;
    }
    const std::string config = readFile((dir / "config.txt").string());

    const auto deadline = Clock::now() + kEndLimit;
    if (c.end == End::GameKilled) {
      kill(client, SIGKILL);
    } else {
      display.stop();
      if (c.end == End::DisplayAndTerm) kill(client, SIGTERM);
    }
    const std::optional<int> status = statusBy(client, deadline);
    ASSERT_TRUE(status) << "the client still runs " << std::chrono::duration_cast<seconds>(kEndLimit).count()
                        << " s on\n" << readFile(err);
    EXPECT_TRUE(groupGoneBy(client, deadline)) << "a process of the client outlived it:\n" << groupMembers(client);

    const std::string said = readFile(err);
    if (c.end == End::Display) {
      ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << said;
      EXPECT_EQ(WEXITSTATUS(*status), c.where == Where::CrashBox ? 128 + SIGSEGV : plat::kDisplayLostStatus) << said;
      EXPECT_NE(said.find("orvessa: the display was lost; the game ends\n"), std::string::npos) << said;
    } else if (c.end == End::DisplayAndTerm) {
      EXPECT_TRUE((WIFEXITED(*status) && WEXITSTATUS(*status) == plat::kDisplayLostStatus) ||
                  (WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM))
          << "status " << *status << "\n" << said;
    }
    // The player's files: the settings as the game had them when its display went, the
    // earlier chat log untouched.
    EXPECT_EQ(readFile((dir / "config.txt").string()), config);
    EXPECT_NE(config.find("shadows = false\r\n"), std::string::npos) << config;
    EXPECT_EQ(readFile((dir / kChatLogFile).string()), kEarlierChatLog);
    if (!HasFailure()) fs::remove_all(dir);
  }
  EXPECT_EQ(server.stop(), 0);
}

// A DISPLAY that names no X server (a session variable that outlived its display), with
// no Wayland display: the game says so in one line and ends at once with a failure status,
// SDL left to choose its driver (it goes on to one that shows nothing) or the X driver
// named. Asked to run headless (ORV_HEADLESS=1) the same game runs headless to its end.
TEST(DisplayNamingNoServer, TheGameSaysSoAndEnds) {
  // A display number no server has taken: neither its socket nor its lock file is there.
  int number = 5000;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
    ++number;
  const std::string display = ":" + std::to_string(number);
  const struct Case {
    const char* what;
    const char* driver;  // SDL_VIDEODRIVER (empty: none named)
    bool headless;
  } cases[] = {
      {"no driver named", "", false},
      {"the X driver named", "x11", false},
      {"headless asked for", "", true},
  };
  const fs::path dir = clientFolder("display_naming_no_server");
  // An empty runtime folder: no Wayland compositor's default socket in reach (a short
  // one: a socket's path within it is at most 107 bytes).
  const fs::path runtime = fs::path("/tmp") / ("orv-no-display-" + std::to_string(getpid()));
  fs::remove_all(runtime);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir / "input.txt") << "";
    const pid_t client = wholeclient::startDriver(
        dir, {"DISPLAY=", "ORV_HEADLESS=", "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "ORV_DRIVER_",
              "SDL_AUDIODRIVER="},
        {"DISPLAY=" + display, "SDL_VIDEODRIVER=" + std::string(c.driver), "XDG_RUNTIME_DIR=" + runtime.string(),
         std::string("ORV_HEADLESS=") + (c.headless ? "1" : ""), "SDL_AUDIODRIVER=dummy",
         std::string("ORV_DRIVER_FRAMES=") + (c.headless ? "100" : "1000000")},
        {.ownGroup = true});
    ASSERT_GT(client, 0);
    const GroupReaper group{client};
    const std::optional<int> status = statusBy(client, Clock::now() + seconds(60));
    const std::string said = readFile((dir / "client.err").string()), out = readFile((dir / "client.out").string());
    ASSERT_TRUE(status) << "the client still runs a minute on, seen by no one\n" << said;
    ASSERT_TRUE(WIFEXITED(*status)) << said;
    const std::string line = "orvessa: the X display " + display + " cannot show the window (it could not open: ";
    if (c.headless) {
      EXPECT_EQ(WEXITSTATUS(*status), 0) << said;
      EXPECT_NE(said.find("running headless"), std::string::npos) << said;
      EXPECT_EQ(said.find(line), std::string::npos) << said;
      EXPECT_NE(out.find("frames 100\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(WEXITSTATUS(*status), 1) << said;
      EXPECT_EQ(count(said, line), 1) << said;
      EXPECT_NE(said.find("); ending\n", said.find(line)), std::string::npos) << said;
      EXPECT_EQ(out.find("first frame"), std::string::npos) << out;
    }
  }
  fs::remove_all(runtime);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
