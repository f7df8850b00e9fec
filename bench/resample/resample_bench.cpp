// bitmap_c::resize against a plain double-precision separable resampler doing the same
// job in the same run: 2048 x 2048 -> 1024 x 1024 point sampling (mode 0) and
// 256 x 256 -> 1024 x 1024 Lanczos3 (mode 7). The counters report megapixels of output
// per second; "x_reference" is how many times faster the fixed-point path is, and
// max_diff / mean_diff compare the two outputs (the fixed-point path keeps 8-bit rows
// between its passes, so sharp detail that overshoots is clipped there).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/image/bitmap.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

servlib::bitmap_c picture(int w, int h) {
  servlib::bitmap_c b;
  b.create32(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b.row(y);
    for (int x = 0; x < w; ++x, p += 4) {
      p[0] = static_cast<uint8_t>(127.5 + 120 * std::sin(x * 0.031) * std::cos(y * 0.027));
      p[1] = static_cast<uint8_t>((x ^ y) & 255);
      p[2] = static_cast<uint8_t>(x * 255 / w);
      p[3] = 255;
    }
  }
  return b;
}

double lanczos3(double t) {
  if (std::fabs(t) >= 3) return 0;
  if (std::fabs(t) < 1e-9) return 1;
  return std::sin(kPi * t) / (kPi * t) * std::sin(kPi * t / 3) / (kPi * t / 3);
}

// The reference: centre sampling, edge clamping, weights in double per pixel.
void reference(const servlib::bitmap_c& src, std::vector<uint8_t>& out, int dw, int dh,
               bool point) {
  const int sw = src.width(), sh = src.height();
  out.resize(static_cast<size_t>(dw) * dh * 4);
  if (point) {
    for (int y = 0; y < dh; ++y) {
      const int sy = std::min(sh - 1, static_cast<int>(std::floor((y + 0.5) * sh / dh)));
      for (int x = 0; x < dw; ++x) {
        const int sx = std::min(sw - 1, static_cast<int>(std::floor((x + 0.5) * sw / dw)));
        std::memcpy(&out[(static_cast<size_t>(y) * dw + x) * 4], src.row(sy) + sx * 4, 4);
      }
    }
    return;
  }
  std::vector<double> rows(static_cast<size_t>(dw) * sh * 4);
  auto pass = [](int n, int count, auto&& read, auto&& write) {
    const double step = static_cast<double>(n) / count;
    const double s = std::min(1.0, static_cast<double>(count) / n);
    const double r = 3.0 / s;
    for (int x = 0; x < count; ++x) {
      const double c = (x + 0.5) * step - 0.5;
      double total = 0, sum[4] = {0, 0, 0, 0};
      for (int i = static_cast<int>(std::floor(c - r)); i <= static_cast<int>(std::ceil(c + r)); ++i) {
        const double w = lanczos3((i - c) * s);
        const int j = std::clamp(i, 0, n - 1);
        total += w;
        for (int ch = 0; ch < 4; ++ch) sum[ch] += w * read(j, ch);
      }
      for (int ch = 0; ch < 4; ++ch) write(x, ch, sum[ch] / total);
    }
  };
  for (int y = 0; y < sh; ++y) {
    const uint8_t* in = src.row(y);
    double* o = &rows[static_cast<size_t>(y) * dw * 4];
    pass(sw, dw, [&](int i, int ch) { return static_cast<double>(in[i * 4 + ch]); },
         [&](int x, int ch, double v) { o[x * 4 + ch] = v; });
  }
  for (int x = 0; x < dw; ++x) {
    pass(sh, dh, [&](int i, int ch) { return rows[(static_cast<size_t>(i) * dw + x) * 4 + ch]; },
         [&](int y, int ch, double v) {
           out[(static_cast<size_t>(y) * dw + x) * 4 + ch] =
               static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
         });
  }
}

struct Job {
  int sw, sh, dw, dh, mode;
};
const Job kJobs[] = {{2048, 2048, 1024, 1024, 0}, {256, 256, 1024, 1024, 7}};

void BM_Resize(benchmark::State& state) {
  const Job& j = kJobs[state.range(0)];
  const servlib::bitmap_c src = picture(j.sw, j.sh);
  servlib::bitmap_c dst;
  for (auto _ : state) {
    servlib::bitmap_c::resize(dst, src, j.dw, j.dh, j.mode);
    benchmark::DoNotOptimize(dst.pixels());
  }
  state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(j.dw) * j.dh * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
  // The same job through the reference, timed here so that the ratio comes from one run.
  std::vector<uint8_t> ref;
  const auto t0 = std::chrono::steady_clock::now();
  reference(src, ref, j.dw, j.dh, j.mode == 0);
  const double ref_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto t1 = std::chrono::steady_clock::now();
  servlib::bitmap_c::resize(dst, src, j.dw, j.dh, j.mode);
  const double fix_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  int worst = 0;
  double total = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    const int diff = std::abs(dst.pixels()[i] - ref[i]);
    worst = std::max(worst, diff);
    total += diff;
  }
  state.counters["mean_diff"] = total / static_cast<double>(ref.size());
  state.counters["reference_ms"] = ref_s * 1e3;
  state.counters["x_reference"] = ref_s / fix_s;
  state.counters["max_diff"] = worst;
  state.SetLabel(j.mode == 0 ? "2048->1024 point" : "256->1024 Lanczos3");
}
BENCHMARK(BM_Resize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
