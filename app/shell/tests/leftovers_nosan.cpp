// Nothing a display test starts outlives its program, however the program ends: a test
// program killed with SIGKILL in the middle of a case (as ctest does at its time limit)
// leaves none of the processes the case started running, nor their sockets, lock files
// and folders. The program under test is this one, run again with one case selected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/run_guard.h"
#include "platform/tests/x_server.h"
#include "platform/tests/x_window_manager.h"

extern char** environ;

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Run only by the test below, in a program of its own that it kills: an X server, a window
// manager on a session bus of its own (xfwm4), and weston showing its output on the X
// server, all running; then it waits to be killed.
TEST(Leftovers, DISABLED_ServersRunningUntilKilled) {
  orv_test::XServer server;
  ASSERT_EQ(server.start(1024, 768), "");
  orv_test::WindowManager manager;
  ASSERT_EQ(manager.start(orv_test::ManagerKind::Xfwm4), "");
  ASSERT_TRUE(orv_test::onPath("weston")) << "weston is not installed (scripts/install-deps installs it)";
  const fs::path runtime = orv_test::runFolder() / "wayland";
  fs::create_directories(runtime);
  chmod(runtime.c_str(), 0700);
  const std::string socket = "orv-leftovers", log = (runtime / "weston.log").string();
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) vars.push_back(*e);
  vars.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  const std::string socketArg = "--socket=" + socket;
  const char* argv[] = {"weston", "--backend=x11-backend.so", "--use-pixman", socketArg.c_str(), "--idle-time=0",
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t weston = 0;
  const int failed = posix_spawnp(&weston, "weston", &actions, nullptr, const_cast<char**>(argv), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(failed, 0);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(runtime / socket); }, seconds(60))) << readFile(log);
  std::printf("running\n");
  std::fflush(stdout);
  for (;;) pause();
}

// A process as /proc tells it.
struct Process {
  pid_t pid = 0;
  std::string name;
  char state = 0;
  unsigned long long started = 0;
  std::vector<std::string> runs;  // the marks of the runs it belongs to
};

// The processes that carry a mark of a run inside this one (their marks begin with this
// program's own), by the run they belong to.
std::map<std::string, std::vector<Process>> innerRuns() {
  std::map<std::string, std::vector<Process>> found;
  const std::string own = std::getenv(orv_test::kRunsVariable) ? std::getenv(orv_test::kRunsVariable) : "";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string env = readFile((entry.path() / "environ").string());
    const std::string mark = std::string(orv_test::kRunsVariable) + "=" + own + ":";
    std::size_t at = env.find(mark);
    if (own.empty() || at == std::string::npos || (at > 0 && env[at - 1] != '\0')) continue;
    at += mark.size();
    const std::string inner = env.substr(at, env.find('\0', at) - at);
    Process p;
    p.pid = pid_t(std::atol(name.c_str()));
    const std::string stat = readFile((entry.path() / "stat").string());
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    p.name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    fields >> p.state;
    for (int i = 1; i < 20 && fields >> field; ++i) {
    }
    p.started = std::strtoull(field.c_str(), nullptr, 10);
    if (p.state == 'Z' || p.state == 'X') continue;
    found[inner.substr(0, inner.find(':'))].push_back(p);
  }
  return found;
}

// Whether that very process (not another one given its id since) still runs.
bool stillRuns(const Process& p) {
  const std::string stat = readFile("/proc/" + std::to_string(p.pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 2));
  char state = 0;
  std::string field;
  fields >> state;
  for (int i = 1; i < 20 && fields >> field; ++i) {
  }
  return state != 'Z' && state != 'X' && std::strtoull(field.c_str(), nullptr, 10) == p.started;
}

// The named sockets those processes hold (an X server's, the compositor's, a bus's) that
// are on the disk, and the lock files of X servers among them that named a display.
std::vector<std::string> filesOf(const std::vector<Process>& processes) {
  std::set<std::string> inodes;
  for (const Process& p : processes) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(p.pid) + "/fd", error)) {
      const std::string target = fs::read_symlink(fd.path(), error).string();
      if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  std::vector<std::string> files;
  std::istringstream table(readFile("/proc/net/unix"));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field[8];
    for (std::string& f : field) fields >> f;
    if (inodes.count(field[6]) && field[7].rfind('/', 0) == 0 && fs::is_socket(field[7]) &&
        std::find(files.begin(), files.end(), field[7]) == files.end())
      files.push_back(field[7]);
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/tmp", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".X", 0) != 0 || name.size() < 8 || name.substr(name.size() - 5) != "-lock") continue;
    const pid_t owner = pid_t(std::atol(readFile(entry.path().string()).c_str()));
    if (std::any_of(processes.begin(), processes.end(), [&](const Process& p) { return p.pid == owner; }))
      files.push_back(entry.path().string());
  }
  return files;
}

// This program again, running that case alone; its output to `out`.
pid_t startProgram(const std::string& filter, const fs::path& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    // Its own selection and nothing of ctest's bookkeeping of this run.
    if (v.rfind("GTEST_", 0) != 0 && v.rfind("TEST_PREMATURE_EXIT_FILE=", 0) != 0 && v.rfind("ORV_DAMAGED_SHARD=", 0) != 0)
      env.push_back(v);
  }
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  const std::string self = fs::read_symlink("/proc/self/exe").string(), selection = "--gtest_filter=" + filter;
  const char* argv[] = {self.c_str(), selection.c_str(), "--gtest_also_run_disabled_tests", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char**>(argv), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string describe(const std::vector<Process>& processes) {
  std::string text;
  for (const Process& p : processes) text += std::to_string(p.pid) + " " + p.name + " " + p.state + "\n";
  return text;
}

// A test program killed (SIGKILL) in the middle of a case, once the case's processes run:
// a moment later none of them runs, and the sockets they held (the X server's, weston's)
// and the run's folder are gone, and so is the program's own working folder. The cases:
// - servers: an X server, a window manager with its session bus, and weston;
// - frozen display: the game in the world on the sample server, its X server stopped
//   (SIGSTOP) for the keep-alive test's stall: the stopped server ends too.
TEST(Leftovers, NothingOfAKilledDisplayTestIsLeft) {
  const struct Case {
    const char* name;
    const char* filter;
    std::set<std::string> running;  // the processes' names that show the case is under way
    bool stoppedServer;             // and its X server is stopped
    const char* socket;             // a socket in the run's folder, once it is there; or null
    Clock::duration limit;          // for them to be so
  } cases[] = {
      {"servers", "Leftovers.DISABLED_ServersRunningUntilKilled", {"Xvfb", "xfwm4", "dbus-daemon", "weston"}, false,
       "wayland/orv-leftovers", seconds(120)},
      {"frozen display", "KeepAlive.TheGameStaysLoggedInWhileItsDisplayIsStopped", {"Xvfb", "orvessa_client_"}, true,
       nullptr, seconds(400)},
  };
  // The folder of a run whose program is gone (a child's, reaped): the next start of a
  // program in the same working folder removes it.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const fs::path stale = fs::current_path() / ("run-" + std::to_string(gone));
  fs::create_directories(stale / "temp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = fs::current_path() / (std::string("leftovers_") + c.name + ".out");
    const pid_t program = startProgram(c.filter, out);
    ASSERT_GT(program, 0);
    // Ended and reaped, however the case goes.
    struct Reaped {
      pid_t pid;
      bool ended = false;
      bool check() { return ended = ended || waitpid(pid, nullptr, WNOHANG) == pid; }
      ~Reaped() {
        if (ended) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    } reaped{program};
    std::string run;
    std::vector<Process> processes;
    const bool underWay = waitUntil([&] {
      if (reaped.check()) return true;
      for (const auto& [inner, members] : innerRuns()) {
        std::set<std::string> names;
        for (const Process& p : members) names.insert(p.name);
        const bool stopped = std::any_of(members.begin(), members.end(),
                                         [](const Process& p) { return p.name == "Xvfb" && p.state == 'T'; });
        if (std::includes(names.begin(), names.end(), c.running.begin(), c.running.end()) &&
            (!c.stoppedServer || stopped) && (!c.socket || fs::exists(fs::path(inner) / c.socket))) {
          run = inner;
          processes = members;
          return true;
        }
      }
      return false;
    }, c.limit);
    ASSERT_TRUE(underWay && !run.empty()) << "the case did not get under way\n" << readFile(out.string());
    EXPECT_FALSE(fs::exists(stale)) << stale << " of an ended run is left";
    const std::vector<std::string> files = filesOf(processes);
    std::string named;
    for (const std::string& file : files) named += file + "\n";
    ASSERT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.rfind("/tmp/.X11-unix/X", 0) == 0; }))
        << "the case's X server holds no socket\n" << named << describe(processes);
    if (c.socket) {
      ASSERT_NE(std::find(files.begin(), files.end(), (fs::path(run) / c.socket).string()), files.end())
          << "weston holds no socket in the run's folder\n" << named;
    }

    // The program's own folder (its working folder and temporary files), which it removes
    // at its end when it ends on its own.
    const fs::path own = fs::current_path() / ("run-" + std::to_string(program));
    ASSERT_TRUE(fs::is_directory(own)) << own;

    const auto killed = Clock::now();
    ASSERT_EQ(kill(program, SIGKILL), 0);
    ASSERT_EQ(waitpid(program, nullptr, 0), program);
    reaped.ended = true;
    // The run's watcher removes the run's folder last, when it is done.
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(run); }, seconds(60))) << run << " is left";
    EXPECT_FALSE(fs::exists(own)) << own << " is left";
    const double took = std::chrono::duration<double>(Clock::now() - killed).count();
    std::printf("[ %s ] all gone %.2f s after the kill\n", c.name, took);
    RecordProperty(std::string(c.name == std::string("servers") ? "servers" : "frozen_display") + "_gone_after_s",
                   std::to_string(took));
    std::vector<Process> left;
    for (const Process& p : processes)
      if (stillRuns(p)) left.push_back(p);
    if (const auto inner = innerRuns(); inner.count(run))
      for (const Process& p : inner.at(run)) left.push_back(p);
    EXPECT_TRUE(left.empty()) << "still running after the kill:\n" << describe(left);
    for (const std::string& file : files) EXPECT_FALSE(fs::exists(file)) << file << " is left";
    if (!HasFailure()) fs::remove(out);
  }
}

}  // namespace
