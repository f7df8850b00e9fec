// The whole client from process start: the time to the first presented frame, and the
// mean cost of one frame of the idle client (no location, no session; the reference
// graphics device clears and presents the full-screen back buffer). Each iteration runs
// the driven client (app/shell/tests/driver) in a child process on the default data
// folder and reads what it reports.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

struct Report {
  double firstFrameMs = -1;
  double frameMs = -1;
  int frames = 0;
  bool ok = false;
};

Report runClient(int frames) {
  Report r;
  const std::string driver = std::string(ORV_BINARY_DIR) + "/app/orvessa_client_driver";
  int out[2];
  if (pipe(out) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 01, 0);
  const std::string count = std::to_string(frames);
  setenv("ORV_DRIVER_FRAMES", count.c_str(), 1);
  // Headless, so the figure does not depend on the machine having a display.
  char headless[] = "-headless";
  char* argv[] = {const_cast<char*>(driver.c_str()), headless, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return r;
  }
  FILE* f = fdopen(out[0], "r");
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    std::sscanf(line, "first frame %lf", &r.firstFrameMs);
    std::sscanf(line, "frame ms %lf", &r.frameMs);
    std::sscanf(line, "frames %d", &r.frames);
  }
  std::fclose(f);
  int status = 0;
  waitpid(pid, &status, 0);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

void BM_StartToFirstPresentedFrame(benchmark::State& state) {
  double sum = 0;
  int runs = 0;
  for (auto _ : state) {
    const Report r = runClient(1);
    if (!r.ok || r.firstFrameMs < 0) {
      state.SkipWithError("the client did not run");
      return;
    }
    sum += r.firstFrameMs;
    ++runs;
  }
  state.counters["first_frame_ms"] = runs ? sum / runs : 0;
}
BENCHMARK(BM_StartToFirstPresentedFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_IdleClientFrame(benchmark::State& state) {
  double sum = 0;
  int runs = 0;
  for (auto _ : state) {
    const Report r = runClient(210);
    if (!r.ok || r.frameMs < 0) {
      state.SkipWithError("the client did not run");
      return;
    }
    sum += r.frameMs;
    ++runs;
  }
  state.counters["frame_ms"] = runs ? sum / runs : 0;
  state.counters["frames_per_s"] = runs && sum > 0 ? 1000.0 * runs / sum : 0;
}
BENCHMARK(BM_IdleClientFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
