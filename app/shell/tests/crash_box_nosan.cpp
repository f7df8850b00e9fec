// The whole client faulting on a real X server (Xvfb, started here) while it is connected
// to a game server (a listening socket of the test's own): the server sees the
// connection end within the crash handler's time limit, before the crash box shows; the
// box fits the screen and names the report; and once the client has ended, nothing of
// it is left: no process, no window.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/x_server.h"

extern char** environ;

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// The crash handler's limit for ending a handler that cannot finish.
constexpr auto kTimeLimit = seconds(5);
constexpr int kScreenWidth = 1024, kScreenHeight = 768;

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
  // starts is in it), logging in to the listener and then idling.
  pid_t startClient(const fs::path& dir) {
    std::ofstream(dir / "input.txt") << "5 wait login/ok\n"
                                        "6 click login/login\n"
                                        "7 type player\n"
                                        "8 click login/password\n"
                                        "9 type secret\n"
                                        "10 click login/ok\n"
                                        "11 pause 600000\n";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      bool dropped = false;
      for (const char* name : {"DISPLAY=", "ORV_HEADLESS=", "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY=", "ORV_DRIVER_"})
        dropped = dropped || v.rfind(name, 0) == 0;
      if (!dropped) env.push_back(v);
    }
    env.push_back("DISPLAY=" + xserver_.display());
    env.push_back("ORV_DRIVER_FRAMES=1000000");
    env.push_back("ORV_DRIVER_INPUT=" + (dir / "input.txt").string());
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string driver = (dir / "orvessa_client_driver").string();
    const std::string out = (dir / "client.out").string(), err = (dir / "client.err").string();
    char* argv[] = {const_cast<char*>(driver.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, driver.c_str(), &actions, &attributes, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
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
    const pid_t client = startClient(dir);
    ASSERT_GT(client, 0);
    // Whatever is left of the client when the case ends early goes with it.
    struct Group {
      pid_t id;
      ~Group() {
        kill(-id, SIGKILL);
        while (waitpid(-id, nullptr, 0) > 0) {
        }
      }
    } group{client};
    const std::string err = (dir / "client.err").string();
    ASSERT_TRUE(server.accept(seconds(120))) << "the client did not connect\n" << readFile(err);
    std::this_thread::sleep_for(seconds(1));

    kill(client, SIGSEGV);
    const auto faulted = Clock::now();
    std::optional<Clock::duration> closedAfter;
    std::string box;
    bool closedBeforeBox = false;
    while (box.empty() && Clock::now() < faulted + seconds(30)) {
      if (!closedAfter && server.peerGone()) closedAfter = Clock::now() - faulted;
      box = orv_test::waitForCaption("EXCEPTION OCCURED", 0.1);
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
      orv_test::xdotool("windowfocus --sync " + box + " key Return");
      const auto deadline = Clock::now() + seconds(20);
      while (waitpid(client, &status, WNOHANG) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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

}  // namespace
