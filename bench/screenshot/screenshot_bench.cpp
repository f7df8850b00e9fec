// Encoding a 1920 x 1080 screenshot: PNG at level 9 and JPEG at quality 93. The
// picture mixes flat areas, gradients and fine detail, as a game frame does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/image/bitmap.h"
#include "core/strings/byte_buffer.h"

namespace {

// The noise comes from a generator with a fixed seed, so both benchmarks encode the same picture,
// built once before their timed loops.
servlib::bitmap_c frame() {
  servlib::bitmap_c b;
  b.create32(1920, 1080);
  uint32_t seed = 7;
  for (int y = 0; y < 1080; ++y) {
    uint8_t* p = b.row(y);
    for (int x = 0; x < 1920; ++x, p += 4) {
      seed = seed * 1664525u + 1013904223u;
      const bool panel = x < 400 && y > 700;  // a flat interface panel
      // The top three bits give 0 to 7, so outside the panel the first channel stays within 20 to
      // 187 and the second within 30 to 157, which fits a byte.
      const int noise = static_cast<int>(seed >> 29);
      p[0] = panel ? 40 : static_cast<uint8_t>(100 + 80 * std::sin(x * 0.013 + y * 0.007) + noise);
      p[1] = panel ? 30 : static_cast<uint8_t>(90 + 60 * std::cos(y * 0.011) + noise);
      // A ramp across the width: x = 960 gives 127 and x = 1919 gives 254.
      p[2] = panel ? 20 : static_cast<uint8_t>((x * 255) / 1920);
      p[3] = 255;
    }
  }
  return b;
}

void BM_Png(benchmark::State& state) {
  const servlib::bitmap_c b = frame();
  servlib::byte_buffer out;
  servlib::byte_buffer_init(out);
  for (auto _ : state) {
    b.encode_png(out);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["bytes"] = static_cast<double>(out.size);
  servlib::byte_buffer_free(out);
  state.counters["Mpix/s"] = benchmark::Counter(1920.0 * 1080 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Png)->Unit(benchmark::kMillisecond);

void BM_Jpeg(benchmark::State& state) {
  const servlib::bitmap_c b = frame();
  const char* path = "bench_screenshot.jpg";
  for (auto _ : state) {
    // Mode "wb" empties the file on each pass, so one picture remains at the end. Opening and
    // writing the file count towards the time.
    b.save_jpeg(93, std::fopen(path, "wb"));  // closes the file
  }
  std::FILE* f = std::fopen(path, "rb");
  // Stays 0 in the report if the file can't be reopened.
  long size = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    size = std::ftell(f);
    std::fclose(f);
  }
  std::remove(path);
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["Mpix/s"] = benchmark::Counter(1920.0 * 1080 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Jpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
