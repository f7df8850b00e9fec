// A whole frame of the sample location as the running client draws it: the data folder
// scripts/make-data-folder writes, the sample game server (server/sample_server.py) that
// puts the player's character and the wolf where the sample has them, the client itself
// (the real World and location, the seams InstallSeams fills, the water hook among them,
// the camera that follows the player) on the reference device at 1280x800 with the
// default settings (shadows on), with the interface a player has after entering the world
// (the player frame, the chat, the mini map, the quick bar): a frame is the client's frame
// step (updates, the location's render with its shadow, water and post passes, the
// windows, present).
//
// Each count of drawing threads (1 and 4, the calling thread among them) is a client in a
// child process of its own (location_frame_client.cpp, copied into the data folder, with
// a sample server of its own) pinned to as many processors of its own: the one-thread
// client to the first of those this program may use, the four-thread client to the four
// after it (run it under taskset to choose them; it needs five). No processor is shared,
// so neither client's other threads (sound, loader, ticker), which run on while it waits,
// take time from the other's frames. With fewer than five, a client for which too few
// are left runs unpinned, on every processor this program may use, and its rows' label
// and its table say so (its figures then share processors with the other client's idle
// threads, and four threads on fewer than four processors are not held to the target).
// Both are started at once; each
// logs in, waits until the player and the wolf are on the screen and gives its window a
// 1280x800 client area. Then they measure their rounds in turn, round by round (one
// client's round, then the other's, the one that goes first alternating; the one not
// measuring waits, drawing nothing), so the two counts are measured side by side in time
// and the figure of four threads against one does not compare two runs made minutes
// apart. A round measures, interleaved: the frame as it is ("shaded": the camera stands,
// so the shadow map is drawn again only where the wolf and the player move); the same
// frame with the shadows setting off, as the options window turns it off ("no_shadows");
// the same frame with the shadow map cleared, drawn and blurred whole each frame
// ("whole_blur": what the shadow pass costs when nothing is known of the frames before,
// as in each frame of a camera that moves); the same frame with every row of the shader
// table bound as no shader, so each draw goes through the fixed-function path instead ("fixed_function": the cost
// before shaders, so the shaders' share shows; the positions the vertex shaders would
// compute are not there, so these draws do not cover the shaded frame's pixels); the
// same frame with only the pixel-shader rows bound as none ("fixed_pixels": the same
// triangles and pixels as the shaded frame, each pixel through the fixed-function
// stages: the pixel shaders' share); the same frame with the World's water hook empty
// ("no_water": what is left when the water pass draws nothing). Before the
// rounds, one frame counts the pixels of the frame's target that the water pass
// changed, beside the whole target: the share of the screen the water covers.
//
// Every benchmark iteration is one of the child's frames (manual time: the wall time of
// the frame, so the raster threads' work is in it). --benchmark_repetitions=N makes the
// child measure N rounds, one for each repetition. After the run, a table gives ms a
// frame (median over the frames measured), the ratio of the frame with shadows to the
// frame without (target 1.3), the shaders' and the water's shares, the water's share of
// the screen and the targets beside them: at most 66 ms a frame on one drawing thread and
// 33 ms on four. No figure is asserted.
//
// A client waits, drawing nothing and sending nothing, while the other measures, so its
// sample server is given an idle limit far longer than any run (a day; the server's
// default would drop a client that waits half a minute). ORV_LOCATION_FRAME_IDLE_SECONDS
// gives another, to see a dropped client fail the run. Each client checks after every frame
// that it is still in the world; one that is not gives up with the round and the reason,
// the rounds stop, every row of its count is skipped with that reason, and the program
// ends with status 1, as it does whenever a client measured nothing. It ends with 0 when
// every round both clients measured stayed in the world, pinned or not.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/location_frame/location_frame.h"
#include "app/shell/tests/sample_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using namespace location_frame;

// A frame's targets on a quiet machine: on one drawing thread and on four; the frame with
// shadows against the frame without.
double targetMs(int threads) { return threads == 4 ? 33.0 : threads == 1 ? 66.0 : -1.0; }
constexpr double kShadowsTarget = 1.3;

struct Measured {
  std::map<std::string, std::vector<double>> ms;  // by variant, in the order measured
  std::map<std::string, std::size_t> taken;       // samples handed to iterations so far
  long waterPixels = -1, targetPixels = 0;
  unsigned width = 0, height = 0;
  bool pinned = false;
  int processors = 0;     // pinned to, or the processors it ran on unpinned
  std::string placement;  // the rows' label: "pinned to N processors" or "unpinned on N processors ..."
  std::string error;
};

int g_rounds = 1;

using sampleserver::SampleServer;

// How many processors this program may use.
int usableProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

// The next `count` processors of those this program may use, after the first `skip` of
// them (given to a client before); false when there are fewer.
bool nextProcessors(int skip, int count, cpu_set_t& set) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  int seen = 0, taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed) || seen++ < skip) continue;
    CPU_SET(cpu, &set);
    ++taken;
  }
  return taken == count;
}

// A client started for one count of drawing threads, with its own sample server: it logs
// in and settles, then measures a round each time it is told to go (a line on its
// standard input) and says "wait" when it has finished one and waits for the next.
struct Client {
  std::unique_ptr<SampleServer> server;
  fs::path dir;
  pid_t pid = -1;
  FILE* out = nullptr;  // its standard output
  FILE* in = nullptr;   // its standard input
  Measured m;
};

// The client's lines up to its next "wait" (true) or the end of its output (false).
bool ReadUntilWait(Client& c) {
  char line[512];
  while (c.out && std::fgets(line, sizeof line, c.out)) {
    if (std::strcmp(line, "wait\n") == 0) return true;
    char variant[64];
    double ms = 0;
    if (std::sscanf(line, "frame %63s %lf", variant, &ms) == 2) c.m.ms[variant].push_back(ms);
    std::sscanf(line, "water %ld %ld", &c.m.waterPixels, &c.m.targetPixels);
    std::sscanf(line, "screen %u %u", &c.m.width, &c.m.height);
    if (std::strncmp(line, "error ", 6) == 0) c.m.error = std::string(line + 6, std::strcspn(line + 6, "\n"));
  }
  return false;
}

// Starts the client for that many threads pinned to the processors after the first `skip`
// this program may use, or, when fewer are left, unpinned on all of them; false (with its
// error set) when it could not.
bool StartClient(Client& c, int threads, int skip) {
  const char* idle = std::getenv("ORV_LOCATION_FRAME_IDLE_SECONDS");
  c.server = std::make_unique<SampleServer>(std::string(), 0,
                                            std::vector<std::string>{"--idle-seconds", idle && *idle ? idle : "86400"});
  if (c.server->port <= 0) {
    c.m.error = "the sample server did not start: " + c.server->firstLine;
    return false;
  }
  c.dir = fs::temp_directory_path() /
          ("orv_bench_location_frame." + std::to_string(::getpid()) + "." + std::to_string(threads));
  fs::remove_all(c.dir);
  fs::create_directories(c.dir);
  // The client reads its data folder beside its program.
  const fs::path program = c.dir / "location_frame_client";
  fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "location_frame_client", program);
  const std::string script = std::string(ORV_SOURCE_DIR) + "/scripts/make-data-folder --login-port " +
                             std::to_string(c.server->port) + " '" + c.dir.string() + "' >/dev/null";
  if (std::system(script.c_str()) != 0) {
    c.m.error = script + " failed";
    return false;
  }

  // Close-on-exec: the other client, started later, must not hold these ends open.
  int out[2], in[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    c.m.error = "no pipe for the client's output";
    return false;
  }
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    c.m.error = "no pipe for the client's input";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  const std::string err = (c.dir / "client.err").string();
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, c.dir.c_str());
  // The child is pinned to as many processors as it has drawing threads, none of them
  // another client's (it inherits the mask from this thread, which takes its own back
  // after the spawn; every thread the client starts keeps within it). With too few left it
  // inherits this program's own mask: unpinned, on every processor there is.
  cpu_set_t pinned, own;
  const int usable = usableProcessors();
  c.m.pinned = skip + threads <= usable;
  const bool placed = ::sched_getaffinity(0, sizeof own, &own) == 0 &&
                      (!c.m.pinned || (nextProcessors(skip, threads, pinned) &&
                                       ::sched_setaffinity(0, sizeof pinned, &pinned) == 0));
  c.m.processors = c.m.pinned ? threads : usable;
  c.m.placement = c.m.pinned ? "pinned to " + std::to_string(threads) + " processor" + (threads == 1 ? "" : "s")
                             : "unpinned on " + std::to_string(usable) + " processor" + (usable == 1 ? "" : "s") +
                                   " (" + std::to_string(skip + threads) + " needed to pin)";
  int spawned = -1;
  pid_t pid = 0;
  if (placed) {
    const std::string threadsText = std::to_string(threads), roundsText = std::to_string(g_rounds);
    setenv("ORV_HEADLESS", "1", 1);
    setenv("ORV_LOCATION_FRAME_THREADS", threadsText.c_str(), 1);
    setenv("ORV_LOCATION_FRAME_ROUNDS", roundsText.c_str(), 1);
    setenv("ORV_LOCATION_FRAME_PACED", "1", 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    if (c.m.pinned) ::sched_setaffinity(0, sizeof own, &own);
    unsetenv("ORV_LOCATION_FRAME_THREADS");
    unsetenv("ORV_LOCATION_FRAME_ROUNDS");
    unsetenv("ORV_LOCATION_FRAME_PACED");
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(in[0]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(in[1]);
    c.m.error = placed ? "the client did not start" : "the client's processors could not be set";
    return false;
  }
  c.pid = pid;
  c.out = fdopen(out[0], "r");
  c.in = fdopen(in[1], "w");
  return true;
}

// Its input closed (a client still waiting gives up), its end awaited, its folder removed.
void CloseClient(Client& c) {
  if (c.in) std::fclose(c.in);
  c.in = nullptr;
  // What it still says as it ends (a client stopped before its last round) is read to its
  // end, so it never writes into a closed pipe.
  char line[512];
  while (c.out && std::fgets(line, sizeof line, c.out)) {
  }
  if (c.out) std::fclose(c.out);
  c.out = nullptr;
  int status = 0;
  if (c.pid > 0) ::waitpid(c.pid, &status, 0);
  if (c.pid > 0 && c.m.error.empty() && c.m.ms.empty()) {
    std::ifstream in(c.dir / "client.err");
    std::stringstream text;
    text << in.rdbuf();
    std::string tail = text.str();
    if (tail.size() > 2000) tail.erase(0, tail.size() - 2000);
    c.m.error = "the client measured nothing (status " + std::to_string(status) + "): " + tail;
  }
  c.pid = -1;
  if (!c.dir.empty()) fs::remove_all(c.dir);
  c.server.reset();
}

// The measured frames by count of drawing threads.
std::map<int, Measured>& runs() {
  static std::map<int, Measured> made;
  return made;
}

// The clients for 1 and 4 drawing threads both started and settled, then told to measure
// their rounds in turn, round by round, the one that goes first alternating: both counts
// meet the same state of the machine, and four threads against one compares rounds
// measured side by side in time, not two runs minutes apart.
void MeasureAlternated() {
  const int counts[2] = {1, 4};
  Client clients[2];
  bool live[2] = {false, false};
  // Processors of their own: the first client's, then the second's after them (or, when
  // too few are left for it, all of them, unpinned).
  for (int k = 0, skip = 0; k < 2; skip += counts[k], ++k) live[k] = StartClient(clients[k], counts[k], skip);
  // Each says "wait" once it is in the world, settled, at the sized window.
  for (int k = 0; k < 2; ++k) live[k] = live[k] && ReadUntilWait(clients[k]) && clients[k].m.error.empty();
  for (int round = 0; round < g_rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const int k = round % 2 == 0 ? turn : 1 - turn;
      if (!live[k]) continue;
      std::fputs("go\n", clients[k].in);
      std::fflush(clients[k].in);
      // After its last round the client closes, and its output ends.
      live[k] = ReadUntilWait(clients[k]) && clients[k].m.error.empty();
      // A client that gave up fails the run: the other's rounds stop with it.
      if (!clients[k].m.error.empty()) {
        const int other = 1 - k;
        if (live[other] && clients[other].m.error.empty())
          clients[other].m.error = "stopped after round " + std::to_string(round + 1) + ": the client with " +
                                   std::to_string(counts[k]) + " drawing thread" + (counts[k] == 1 ? "" : "s") +
                                   " failed";
        round = g_rounds;
        break;
      }
    }
  }
  for (int k = 0; k < 2; ++k) {
    CloseClient(clients[k]);
    runs()[counts[k]] = std::move(clients[k].m);
  }
}

void BM_LocationFrame(benchmark::State& state, int threads, const char* variant) {
  Measured& m = runs()[threads];
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  state.SetLabel(m.placement);
  const std::vector<double>& samples = m.ms[variant];
  std::size_t& taken = m.taken[variant];
  for (auto _ : state) {
    if (taken >= samples.size()) {
      state.SkipWithError("the client measured fewer frames than the repetitions ask for");
      break;
    }
    state.SetIterationTime(samples[taken++] / 1000.0);
  }
  if (std::strcmp(variant, "shaded") == 0 && m.targetPixels > 0)
    state.counters["water_screen_pct"] = 100.0 * double(m.waterPixels) / double(m.targetPixels);
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void PrintTable() {
  std::printf("\nA frame of the sample location, %dx%d, the interface shown, default settings: median ms over "
              "the measured frames\n",
              kWidth, kHeight);
  for (auto& [threads, m] : runs()) {
    if (!m.error.empty()) {
      std::printf("threads %d: %s\n", threads, m.error.c_str());
      continue;
    }
    const double shaded = median(m.ms["shaded"]), unshadowed = median(m.ms["no_shadows"]),
                 wholeBlur = median(m.ms["whole_blur"]),
                 fixed = median(m.ms["fixed_function"]), fixedPixels = median(m.ms["fixed_pixels"]),
                 dry = median(m.ms["no_water"]);
    // The target is for as many processors of its own as drawing threads.
    const double target = m.pinned || m.processors >= threads ? targetMs(threads) : -1.0;
    std::printf("%d drawing thread%s %s  screen %ux%u\n", threads, threads == 1 ? "" : "s", m.placement.c_str(),
                m.width, m.height);
    if (target > 0)
      std::printf("  %-40s %9.1f ms  target %.0f ms: %s\n", "frame (shadows on)", shaded, target,
                  shaded <= target ? "met" : "NOT met");
    else if (targetMs(threads) > 0)
      std::printf("  %-40s %9.1f ms  target %.0f ms: not judged on %d processor%s\n", "frame (shadows on)", shaded,
                  targetMs(threads), m.processors, m.processors == 1 ? "" : "s");
    else
      std::printf("  %-40s %9.1f ms\n", "frame (shadows on)", shaded);
    std::printf("  %-40s %9.1f ms  shadows on %.2fx it; target %.1fx: %s\n", "shadows off", unshadowed,
                shaded / unshadowed, kShadowsTarget, shaded / unshadowed <= kShadowsTarget ? "met" : "NOT met");
    std::printf("  %-40s %9.1f ms  shaded %.2fx it\n", "shadow map cleared and blurred whole", wholeBlur, shaded / wholeBlur);
    std::printf("  %-40s %9.1f ms  shaded %.2fx it; shaders' share %.0f %%\n", "fixed-function stand-ins", fixed,
                shaded / fixed, 100.0 * (shaded - fixed) / shaded);
    std::printf("  %-40s %9.1f ms  shaded %.2fx it; pixel shaders' share %.0f %%\n",
                "fixed-function pixels", fixedPixels, shaded / fixedPixels,
                100.0 * (shaded - fixedPixels) / shaded);
    std::printf("  %-40s %9.1f ms  water's share %.0f %% of the frame\n", "water hook empty", dry,
                100.0 * (shaded - dry) / shaded);
    if (m.targetPixels > 0)
      std::printf("  %-40s %9ld px  %.1f %% of %ld\n", "pixels the water pass changed", m.waterPixels,
                  100.0 * double(m.waterPixels) / double(m.targetPixels), m.targetPixels);
    else
      std::printf("  %-40s not counted\n", "pixels the water pass changed");
  }
  if (runs().count(1) == 0 || runs().count(4) == 0 || !runs()[1].error.empty() || !runs()[4].error.empty()) return;
  const double one = median(runs()[1].ms["shaded"]), four = median(runs()[4].ms["shaded"]);
  if (one > 0 && four > 0) std::printf("four drawing threads: %.2fx one thread's speed\n", one / four);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_repetitions=", 24) == 0) g_rounds = std::max(1, std::atoi(argv[i] + 24));
  for (int threads : {1, 4}) {
    for (const char* variant : kVariants) {
      const std::string name = "BM_LocationFrame/threads:" + std::to_string(threads) + "/" + variant;
      benchmark::RegisterBenchmark(name.c_str(), BM_LocationFrame, threads, variant)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(kFramesPerRound);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Every round of both clients first: the rows then hand out their frames in whatever
  // order they run (random interleaving included).
  MeasureAlternated();
  benchmark::RunSpecifiedBenchmarks();
  PrintTable();
  benchmark::Shutdown();
  for (const auto& [threads, m] : runs())
    if (!m.error.empty()) return 1;
  return 0;
}
