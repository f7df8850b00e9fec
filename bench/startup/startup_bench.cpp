// The whole client from process start: the time to the first presented frame, and the
// mean cost of one idle frame at the login road's first screen (the agreement; no
// location, no session) on a full 1920x1080 back buffer of the reference graphics device,
// which clears and presents it every frame. Each iteration runs the driven client
// (app/shell/tests/driver) in a child process and reads what it reports. Beside the frame,
// the full-screen clear alone, measured here on the same device, gives the clear's share;
// the per_pixel_clear row puts in its place a clear that writes every pixel on its own and
// rounds the depth value again for each, as the device did before it filled rows.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/gfx_device/screen_device.h"
#include "platform/gfx/format.h"
#include "platform/gfx/reference_device.h"
#include "platform/gfx/reference_resources.h"

extern char** environ;

namespace {

struct Report {
  double firstFrameMs = -1;
  double frameMs = -1;
  int frames = 0;
  bool ok = false;
};

namespace fs = std::filesystem;
using namespace plat::gfx;

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// A program folder of the benchmark's own, removed at exit: the driver beside the data
// folder the script writes, and settings for a full-screen 1920x1080 back buffer (a
// maximised window's client area is smaller by the frame and the task bar). The
// agreement is not yet accepted there, so the login road shows its first screen.
struct ProgramFolder {
  fs::path dir = fs::temp_directory_path() / ("orv_bench_startup." + std::to_string(getpid()));
  ProgramFolder() {
    fs::create_directories(dir);
    fs::copy_file(fs::path(ORV_BINARY_DIR) / "app/orvessa_client_driver", dir / "orvessa_client_driver",
                  fs::copy_options::overwrite_existing);
    const std::string script = std::string(ORV_SOURCE_DIR) + "/scripts/make-data-folder '" + dir.string() + "' >/dev/null";
    if (std::system(script.c_str()) != 0) std::fprintf(stderr, "bench_startup: %s failed\n", script.c_str());
    std::ofstream(dir / "config.txt") << "fullscreen = true\nfullscreenSize = { " << kWidth << " " << kHeight << " }\n";
  }
  ~ProgramFolder() { fs::remove_all(dir); }
};

Report runClient(int frames) {
  static const ProgramFolder folder;
  Report r;
  const std::string driver = (folder.dir / "orvessa_client_driver").string();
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

// The clear as the device made it before it filled rows, on images like its own: each
// colour pixel copied on its own, and for each depth pixel the row looked up, the format
// and flags tested, the pixel read, its stored value rounded again and written back.
void fillPerPixel(Image& im, const uint8_t* pixel, uint32_t bpp) {
  for (uint32_t y = 0; y < im.height; ++y) {
    uint8_t* p = im.row(y);
    for (uint32_t x = 0; x < im.width; ++x, p += bpp) std::memcpy(p, pixel, bpp);
  }
}

void perPixelClear(Image& colour, Image& depth, uint32_t flags, uint32_t argb, float z, uint32_t stencil) {
  uint8_t pixel[4];
  std::memcpy(pixel, &argb, 4);
  if (flags & clear::Target) fillPerPixel(colour, pixel, formatInfo(colour.format).bytesPerPixel);
  for (uint32_t y = 0; y < depth.height; ++y) {
    for (uint32_t x = 0; x < depth.width; ++x) {
      uint8_t* p = depth.row(y);
      if (depth.format == fmt::D16) {
        if (flags & clear::ZBuffer) {
          const uint16_t v = static_cast<uint16_t>(std::lround(z * 65535.0f));
          std::memcpy(p + x * 2, &v, 2);
        }
        continue;
      }
      uint32_t v;
      std::memcpy(&v, p + x * 4, 4);
      if (flags & clear::ZBuffer) v = static_cast<uint32_t>(std::lround(z * 16777215.0f)) << 8 | (v & 0xFF);
      if (flags & clear::Stencil) v = (v & ~0xFFu) | (stencil & 0xFF);
      std::memcpy(p + x * 4, &v, 4);
    }
  }
  colour.touched();
  depth.touched();
}

// Milliseconds per full-screen clear of colour, depth and stencil (D24S8), the clear an
// idle frame starts with: the device's own, or the per-pixel one on images of its size.
double clearMs(bool perPixel) {
  constexpr int kClears = 40;
  constexpr uint32_t kAll = clear::Target | clear::ZBuffer | clear::Stencil;
  Factory* factory = createReferenceFactory(AdapterConfig::typical());
  Device* device = createDevice(factory, kWidth, kHeight, fmt::D24S8);
  Image colour, depth;
  colour.allocate(fmt::A8R8G8B8, kWidth, kHeight, 4);
  depth.allocate(fmt::D24S8, kWidth, kHeight, 4);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kClears; ++i) {
    if (perPixel) {
      perPixelClear(colour, depth, kAll, 0xFF000000u, 1.0f, 0);
      benchmark::DoNotOptimize(depth.bytes.data());
    } else {
      device->Clear(0, nullptr, kAll, 0xFF000000u, 1.0f, 0);
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  device->Release();
  factory->Release();
  return ms / kClears;
}

// Counters: frame_ms (the idle frame), clear_ms (its clear alone) and clear_share. With
// per_pixel_clear set, frame_ms is the measured frame with its clear's cost replaced by
// the per-pixel clear's.
void BM_IdleClientFrame(benchmark::State& state) {
  const bool perPixel = state.range(0) != 0;
  double frames = 0, clears = 0;
  int runs = 0;
  for (auto _ : state) {
    const Report r = runClient(210);
    if (!r.ok || r.frameMs < 0) {
      state.SkipWithError("the client did not run");
      return;
    }
    const double now = clearMs(false);
    const double clear = perPixel ? clearMs(true) : now;
    frames += r.frameMs - now + clear;
    clears += clear;
    ++runs;
  }
  const double frame = runs ? frames / runs : 0, clear = runs ? clears / runs : 0;
  state.counters["frame_ms"] = frame;
  state.counters["frames_per_s"] = frame > 0 ? 1000.0 / frame : 0;
  state.counters["clear_ms"] = clear;
  state.counters["clear_share"] = frame > 0 ? clear / frame : 0;
}
BENCHMARK(BM_IdleClientFrame)->ArgName("per_pixel_clear")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
