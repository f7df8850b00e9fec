// The connection outlives a display that stops answering and frames that crawl: the game
// in the world on the sample server, whose silence limit is set to 20 s here (30 s by
// default, with the client's ping every 10 s), stays logged in through its X server
// stopped for twice that limit, and through frames of two seconds each for as long.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "net/link/message_ids.h"
#include "platform/tests/x_server.h"

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr int kSilenceLimitSeconds = 20;
constexpr auto kStall = seconds(2 * kSilenceLimitSeconds);

// What the server's record says of the game's world connection: the frames it heard
// (message ids, in order) and whether it was closed.
struct WorldConnection {
  std::vector<unsigned> heard;
  bool closed = false;
};
WorldConnection worldConnection(const std::string& record) {
  WorldConnection world;
  for (const sampleserver::WorldEvent& e : sampleserver::worldEvents(readFile(record))) {
    if (e.kind == "closed") world.closed = true;
    if (e.kind == "recv") world.heard.push_back(e.id);
  }
  return world;
}

// The test's X server's process: the Xvfb this process started.
pid_t ownXServer() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string stat = readFile((entry.path() / "stat").string());
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || stat.substr(open + 1, close - open - 1) != "Xvfb")
      continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == getpid())
      return pid_t(std::atoi(entry.path().filename().c_str()));
  }
  return 0;
}

int pings(const WorldConnection& world, std::size_t from = 0) {
  int n = 0;
  for (std::size_t i = from; i < world.heard.size(); ++i) n += world.heard[i] == CQ_CONNECT_PING;
  return n;
}

// The driver of `dir` started with the input script given, on the display named (headless
// when it is empty); its output in <dir>/client.out and client.err.
pid_t startClient(const fs::path& dir, const std::string& display, const std::string& script) {
  std::ofstream(dir / "input.txt") << script;
  std::vector<std::string> added = {"SDL_AUDIODRIVER=dummy", "ORV_DRIVER_FRAMES=1000000",
                                    "ORV_DRIVER_INPUT=" + (dir / "input.txt").string(),
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()};
  if (display.empty()) added.push_back("ORV_HEADLESS=1");
  else added.push_back("DISPLAY=" + display);
  return startDriver(dir,
                     {"DISPLAY=", "ORV_HEADLESS=", "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY=", "ORV_DRIVER_",
                      "SDL_AUDIODRIVER=", "DBUS_SESSION_BUS_ADDRESS="},
                     added, {.ownGroup = true});
}

// Ends the client (and whatever it started) should the test stop early.
struct ClientGroup {
  pid_t id;
  ~ClientGroup() {
    if (id <= 0) return;
    kill(-id, SIGKILL);
    while (waitpid(-id, nullptr, 0) > 0) {
    }
  }
};

// Whether the client's output shows `line` while the client runs, within `limit`.
bool outputShows(pid_t client, const fs::path& dir, const std::string& part, Clock::duration limit) {
  return waitUntil([&] { return readFile((dir / "client.out").string()).find(part) != std::string::npos ||
                                waitpid(client, nullptr, WNOHANG) == client; },
                   limit) &&
         readFile((dir / "client.out").string()).find(part) != std::string::npos;
}

// The end of a run whose script ends it: the client's status, its last dump showing no
// error window, and the world connection still open until the client ended.
void expectLoggedInToTheEnd(pid_t client, const fs::path& dir, const std::string& record) {
  int status = -1;
  ASSERT_TRUE(waitUntil([&] { return waitpid(client, &status, WNOHANG) == client; }, seconds(120)))
      << "the client did not end\n" << readFile((dir / "client.err").string());
  const std::string out = readFile((dir / "client.out").string());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << readFile((dir / "client.err").string());
  const std::vector<std::vector<Shown>> shown = dumps(out);
  ASSERT_FALSE(shown.empty()) << out;
  EXPECT_EQ(findForm(shown.back(), "error"), nullptr) << "the connection was lost\n" << out;
  EXPECT_NE(findForm(shown.back(), "charInfo"), nullptr) << "not in the world\n" << out;
  EXPECT_TRUE(worldConnection(record).closed) << "the game's leaving is recorded";
}

// The X server under the game in the world stopped (SIGSTOP) for twice the server's
// silence limit, then continued: the game's main loop waits on the display all that time,
// and the connection lives on (the server heard pings meanwhile).
TEST(KeepAlive, TheGameStaysLoggedInWhileItsDisplayIsStopped) {
  const std::string record = (fs::current_path() / "keep_alive_stopped.record").string();
  SampleServer server(record, 0, {"--idle-seconds", std::to_string(kSilenceLimitSeconds)});
  ASSERT_GT(server.port, 0) << server.firstLine;
  orv_test::XServer display;
  ASSERT_EQ(display.start(1024, 768, {}), "") << "no test on a real X server";
  const fs::path dir = sampleServerFolder("keep_alive_stopped", server);
  const fs::path go = dir / "continued";
  const pid_t client = startClient(dir, display.display(),
                                   std::string(kSampleServerLogIn) + "20 world 10\n21 signal " + go.string() +
                                       "\n22 pause 2000\n23 dump\n24 end\n");
  ASSERT_GT(client, 0);
  const ClientGroup group{client};
  ASSERT_TRUE(outputShows(client, dir, "\nworld ", seconds(240)))
      << "the game never came into the world\n" << readFile((dir / "client.err").string());
  const std::size_t before = worldConnection(record).heard.size();

  const pid_t xserver = ownXServer();
  ASSERT_GT(xserver, 0) << display.display();
  ASSERT_EQ(kill(xserver, SIGSTOP), 0);
  std::this_thread::sleep_for(kStall);  // the stall itself, not a wait for an event
  const WorldConnection during = worldConnection(record);
  ASSERT_EQ(kill(xserver, SIGCONT), 0);
  EXPECT_FALSE(during.closed) << "the server dropped the game while its display was stopped";
  EXPECT_GE(pings(during, before), 3) << "pings heard during the stall";
  std::ofstream(go) << "go\n";
  expectLoggedInToTheEnd(client, dir, record);
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}

// One frame in two seconds for twice the server's silence limit (the frame clock moves at
// most a quarter of a second a frame, so on it the ping would be due after 80 s): the
// pings keep coming every ten seconds and the game stays logged in.
TEST(KeepAlive, TheGameStaysLoggedInThroughFramesOfTwoSeconds) {
  const std::string record = (fs::current_path() / "keep_alive_slow.record").string();
  SampleServer server(record, 0, {"--idle-seconds", std::to_string(kSilenceLimitSeconds)});
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("keep_alive_slow", server);
  const fs::path go = dir / "read";
  const int stallMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(kStall).count());
  // The game waits after the crawl until the record is read: its leaving at the end of the
  // script closes the connection too, which must not be taken for the server's drop.
  const pid_t client = startClient(dir, "",
                                   std::string(kSampleServerLogIn) + "20 world 10\n21 slow 2000\n22 pause " +
                                       std::to_string(stallMs) + "\n23 slow 0\n24 signal " + go.string() +
                                       "\n25 dump\n26 end\n");
  ASSERT_GT(client, 0);
  const ClientGroup group{client};
  ASSERT_TRUE(outputShows(client, dir, " slow 2000\n", seconds(240)))
      << "the game never came into the world\n" << readFile((dir / "client.err").string());
  const std::size_t before = worldConnection(record).heard.size();
  ASSERT_TRUE(outputShows(client, dir, " slow 0\n", kStall + seconds(60))) << readFile((dir / "client.out").string());
  const WorldConnection during = worldConnection(record);
  EXPECT_FALSE(during.closed) << "the server dropped the game while its frames crawled";
  EXPECT_GE(pings(during, before), 3) << "pings heard while the frames crawled";
  std::ofstream(go) << "go\n";
  expectLoggedInToTheEnd(client, dir, record);
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
