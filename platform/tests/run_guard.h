// Nothing a test program starts outlives it: at its start the program makes a folder of
// its run (/tmp/orv-run-XXXXXX), marks its environment with it (ORV_TEST_RUNS, inherited
// by every process it starts, and by every process those start: X servers, window
// managers, their buses, compositors, the game and its boxes) and starts a watcher
// (platform/tests/run_guard.py). Once the program has ended, however it ended (SIGKILL
// at ctest's time limit included), the watcher ends every process that carries the mark,
// continuing one that was stopped, removes the sockets and lock files of X servers it
// had to kill, and removes the folder. A program started by a test program carries both
// runs' marks (the variable lists them), so it goes with either.
//
// The servers' own temporary files belong in the run's folder (runFolder()); a folder a
// test keeps elsewhere, for reading after a failure, is named to removeAfterKill(): the
// watcher removes it when the program did not end on its own.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace orv_test {

inline constexpr const char* kRunsVariable = "ORV_TEST_RUNS";

namespace run_guard_detail {

struct Run {
  std::filesystem::path folder;
  std::string failure;  // why there is no watcher (empty when there is one)
};

// The file that tells the watcher that the program ended on its own. Written at the exit
// itself, when the program's allocator may be gone: no allocation, its path made at the
// start.
// A child forked without an exec that exits runs the handler too: it marks nothing.
inline char endedMark[64];
inline pid_t markedBy = 0;
inline void markEnded() {
  if (getpid() != markedBy) return;
  const int fd = open(endedMark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

inline Run start() {
  Run run;
  char pattern[] = "/tmp/orv-run-XXXXXX";
  if (!mkdtemp(pattern)) {
    run.failure = std::string("no folder for the test's run: ") + std::strerror(errno);
    return run;
  }
  // Servers that root hands to another user (`nobody`) make folders of their own in it.
  chmod(pattern, 0755);
  const std::string folder = pattern;
  // The lock is this process's alone: a child forked without an exec does not hold it.
  const int lock = open((folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock whole{};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (lock < 0 || fcntl(lock, F_SETLK, &whole) != 0) {
    run.failure = std::string("no lock for the test's run: ") + std::strerror(errno);
    return run;
  }
  // The watcher's environment carries no mark: a watcher of an outer run leaves it be.
  std::vector<std::string> env;
  std::string marks;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind(std::string(kRunsVariable) + "=", 0) == 0) marks = v.substr(std::strlen(kRunsVariable) + 1);
    else env.push_back(v);
  }
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  // The system's interpreter, not a version manager's wrapper first on the path.
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string script = std::string(ORV_SOURCE_DIR) + "/platform/tests/run_guard.py";
  const char* argv[] = {python.c_str(), "-I", "-S", script.c_str(), folder.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0) {
    run.failure = "the run's watcher could not be started (python3 is not installed)";
    return run;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.failure = "the run's watcher did not start";
    return run;
  }
  setenv(kRunsVariable, (marks.empty() ? folder : marks + ":" + folder).c_str(), 1);
  run.folder = folder;
  std::snprintf(endedMark, sizeof endedMark, "%s/ended", folder.c_str());
  markedBy = getpid();
  std::atexit(markEnded);
  return run;
}

// Never destroyed: the tests' own objects that end at the exit may still ask for it.
inline Run& theRun() {
  static Run* run = new Run(start());
  return *run;
}

}  // namespace run_guard_detail

// The run's folder (removed by the watcher once the program ended); empty when the
// watcher could not start (runGuardFailure() says why).
inline const std::filesystem::path& runFolder() { return run_guard_detail::theRun().folder; }
inline const std::string& runGuardFailure() { return run_guard_detail::theRun().failure; }

// A folder outside the run's that the watcher removes should the program not end on its
// own.
inline void removeAfterKill(const std::filesystem::path& folder) {
  if (runFolder().empty()) return;
  std::ofstream(runFolder() / "elsewhere", std::ios::app) << std::filesystem::absolute(folder).string() << "\n";
}

// The mark as one variable of an environment, for a process started with an environment
// of the test's own making.
inline std::string runMark() {
  const char* marks = std::getenv(kRunsVariable);
  return std::string(kRunsVariable) + "=" + (marks ? marks : "");
}

// The watcher starts with the program, before any of its tests starts a process.
inline const bool kRunGuarded = !runFolder().empty();

}  // namespace orv_test
