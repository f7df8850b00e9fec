// Loading the fixture script's largest location (64 x 64 tiles, dense landlit and
// camera-zone pages) stage by stage, timed against the progress tracker's weights, beside
// reading the same file's settings tree alone; the zone blending per moved point; the
// peak resident growth of one load; and the first load of a process, timed in several
// fresh processes (this program started again for one load each), since a process's
// first load pays for what later loads find ready (the pools grown, the pages faulted
// in) and varies from process to process.
//
// The load reports, per stage, its share of the load's time next to its share of the
// tracker's weight (counters <stage>_time and <stage>_weight, both in percent of the
// stages "int" to "other").
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/modules/messenger.h"
#include "bench/peak_memory.h"
#include "core/memory/pools.h"
#include "core/storage/storage.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"
#include "world/location/tests/location_fakes.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::uint8_t>& FileBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    servlib::initialize();
    // The script writes about 80 MB: into a temporary folder, removed once the one file
    // the benchmarks read is in memory.
    char dir[] = "/tmp/location_load_bench_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string folder = dir;
    const std::string command = "python3 " ORV_SOURCE_DIR "/scripts/make-location-data " + folder + " large";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "make-location-data failed\n");
    std::vector<std::uint8_t> file;
    {
      std::ifstream in(folder + "/locations/64.loc", std::ios::binary);
      file.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return file;
  }();
  return bytes;
}

// Records the time of every progress message.
class ProgressClock final : public gmessage_receiver_c {
 public:
  ProgressClock() : gmessage_receiver_c(gmsg_loading_progress) {}
  std::uint32_t handle(gmessage_param_s& p) override {
    marks.push_back({p.get<float>(), Clock::now()});
    return 0;
  }
  void removed() override {}
  struct Mark {
    float fraction;
    Clock::time_point at;
  };
  std::vector<Mark> marks;
};

// Peak resident growth of reading the file's settings tree and loading the location from
// it, the file's bytes already in memory; first, so no earlier benchmark has grown the
// pools. The time is that of one load.
void BM_LoadPeakMemory(benchmark::State& state) {
  const auto& bytes = FileBytes();
  locationtest::LocationLinksScope links;
  benchmem::RunPeakGrowth(state, bytes.size(), [] {}, [&] {
    servlib::storage_folder_c folder;
    ReadLocationFolder(bytes.data(), std::uint32_t(bytes.size()), folder);
    location_c location;
    location.load(64, &folder);
    benchmark::DoNotOptimize(location.terrain);
  });
}
BENCHMARK(BM_LoadPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr const char* kFirstReadVariable = "ORV_LOCATION_LOAD_FIRST_READ";
constexpr int kFreshProcesses = 5;

// The first load of a process: the file read in, then its settings tree read and the
// location loaded from it, timed. Prints "first_read_ms <ms>".
int FirstReadChild(const char* path) {
  servlib::initialize();
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (bytes.empty()) return 1;
  locationtest::LocationLinksScope links;
  const Clock::time_point start = Clock::now();
  {
    servlib::storage_folder_c folder;
    ReadLocationFolder(bytes.data(), std::uint32_t(bytes.size()), folder);
    location_c location;
    location.load(64, &folder);
    benchmark::DoNotOptimize(location.terrain);
  }
  std::printf("first_read_ms %.3f\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  return 0;
}

// The first load, once in each of several fresh processes: the median time, the fastest
// and the slowest beside it.
void BM_FirstReadFreshProcesses(benchmark::State& state) {
  const auto& bytes = FileBytes();
  char path[] = "/tmp/location_load_first_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  ::close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::vector<double> ms;
  std::string error;
  setenv(kFirstReadVariable, path, 1);
  for (int n = 0; n < kFreshProcesses && error.empty(); ++n) {
    int out[2];
    if (::pipe(out) != 0) {
      error = "no pipe";
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::string program = "/proc/self/exe";
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      error = "the fresh process did not start";
      break;
    }
    FILE* f = fdopen(out[0], "r");
    char line[128];
    double value = -1;
    while (std::fgets(line, sizeof line, f)) std::sscanf(line, "first_read_ms %lf", &value);
    std::fclose(f);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (value < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      error = "a fresh process measured nothing";
    else
      ms.push_back(value);
  }
  unsetenv(kFirstReadVariable);
  std::remove(path);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::sort(ms.begin(), ms.end());
  for (auto _ : state) state.SetIterationTime(ms[ms.size() / 2] / 1000.0);
  state.counters["fastest_ms"] = ms.front();
  state.counters["slowest_ms"] = ms.back();
  state.counters["processes"] = double(ms.size());
}
BENCHMARK(BM_FirstReadFreshProcesses)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReadTreeAlone(benchmark::State& state) {
  const auto& bytes = FileBytes();
  for (auto _ : state) {
    servlib::storage_folder_c folder;
    benchmark::DoNotOptimize(ReadLocationFolder(bytes.data(), std::uint32_t(bytes.size()), folder));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_ReadTreeAlone)->Unit(benchmark::kMillisecond);

void BM_LoadStageByStage(benchmark::State& state) {
  const auto& bytes = FileBytes();
  gmessenger_c bus;
  ProgressClock clock;
  locationtest::LocationLinksScope links;
  // Stage bounds in tracker weight: int 50-60, land 60-160, models 160-310, other 310-360.
  const char* names[] = {"int", "land", "models", "other"};
  const float bounds[] = {50, 60, 160, 310, 360};
  double seconds[4] = {};
  for (auto _ : state) {
    clock.marks.clear();
    LoadingProgress& progress = loadingProgress();
    progress.begin();
    progress.beginStage("getdata", 10);
    servlib::storage_folder_c folder;
    ReadLocationFolder(bytes.data(), std::uint32_t(bytes.size()), folder);
    progress.setStep(0, 9);
    {
      location_c location;
      location.load(64, &folder);
      progress.end();
      benchmark::DoNotOptimize(location.terrain);
    }
    // The time between two marks belongs to the stage the later mark is in.
    for (std::size_t i = 1; i < clock.marks.size(); ++i) {
      const float w = clock.marks[i].fraction * 360.0f;
      if (clock.marks[i].fraction < 0) continue;
      for (int s = 0; s < 4; ++s)
        if (w > bounds[s] && w <= bounds[s + 1] + 0.01f)
          seconds[s] += std::chrono::duration<double>(clock.marks[i].at - clock.marks[i - 1].at).count();
    }
  }
  double total = 0;
  for (double s : seconds) total += s;
  for (int s = 0; s < 4; ++s) {
    state.counters[std::string(names[s]) + "_time"] = total > 0 ? 100.0 * seconds[s] / total : 0.0;
    state.counters[std::string(names[s]) + "_weight"] = 100.0 * (bounds[s + 1] - bounds[s]) / 310.0;
  }
}
BENCHMARK(BM_LoadStageByStage)->Unit(benchmark::kMillisecond);

void BM_UpdateZonesPerMovedPoint(benchmark::State& state) {
  const auto& bytes = FileBytes();
  locationtest::LocationLinksScope links;
  servlib::storage_folder_c folder;
  ReadLocationFolder(bytes.data(), std::uint32_t(bytes.size()), folder);
  location_c location;
  location.load(64, &folder);
  location.pending = location_c::kPendingLighting | location_c::kPendingCamera;
  float x = -300.0f;
  for (auto _ : state) {
    x += 0.5f;
    if (x > 300.0f) x = -300.0f;
    location.zonePoint = Vec2(x, x * 0.5f);
    location.updateZones(false);
  }
  state.counters["landlit_pages"] = location.landlitPages.pageCount();
  state.counters["camera_pages"] = location.cameraZonePages.pageCount();
}
BENCHMARK(BM_UpdateZonesPerMovedPoint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv(kFirstReadVariable)) return FirstReadChild(path);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
