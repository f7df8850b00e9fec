#include "core/image/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/image/bitmap.h"
#include "core/image/resampler_kernels.h"
#include "core/image/tests/image_test_util.h"

using servlib::bitmap_c;

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(ResamplerTables, CubicPhaseZeroIsTheIdentity) {
  const auto t = servlib::build_filter_table(servlib::ResamplerCubicFilter(1.0, -0.6));
  ASSERT_EQ(t.size(), 4u * 256);
  EXPECT_EQ(std::vector<int32_t>(t.begin(), t.begin() + 4), (std::vector<int32_t>{0, 16384, 0, 0}));
}

TEST(ResamplerTables, EveryPhaseSumsTo16384WithinRounding) {
  std::vector<std::unique_ptr<servlib::IResamplerFilter>> filters;
  for (double s : {1.0, 0.5, 0.37, 0.1}) {
    filters.push_back(std::make_unique<servlib::ResamplerLinearFilter>(s));
    filters.push_back(std::make_unique<servlib::ResamplerCubicFilter>(s, -0.75));
    filters.push_back(std::make_unique<servlib::ResamplerCubicFilter>(s, -1.0));
    filters.push_back(std::make_unique<servlib::ResamplerLanczos3Filter>(s));
  }
  for (const auto& f : filters) {
    const int taps = f->tapCount();
    const auto t = servlib::build_filter_table(*f);
    for (int i = 0; i < 256; ++i) {
      int sum = 0;
      for (int k = 0; k < taps; ++k) sum += t[i * taps + k];
      EXPECT_LE(std::abs(sum - 16384), taps / 2) << "taps " << taps << " phase " << i;
    }
  }
  EXPECT_EQ(servlib::ResamplerLanczos3Filter(1.0).tapCount(), 6);
  EXPECT_EQ(servlib::ResamplerLanczos3Filter(0.5).tapCount(), 12);
  EXPECT_EQ(servlib::ResamplerCubicFilter(0.5, -0.6).tapCount(), 8);
  EXPECT_EQ(servlib::ResamplerLinearFilter(0.3).tapCount(), 8);
}

TEST(ResamplerStages, Sse2LoopsGiveThePortableBytes) {
  namespace rk = servlib::resampler_kernels;
  // Every x86-64 compiler targets SSE2: the vector loops are always built.
  ASSERT_TRUE(rk::have_sse2()) << "a build without SSE2 would leave the vector loops untested";
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const int taps : {2, 4, 6, 8, 12, 60}) {
    SCOPED_TRACE(taps);
    // Random coefficients with large negative and positive values, so that sums
    // leave 0..255 both ways; pixels include 0 and 255.
    std::vector<int32_t> table(static_cast<size_t>(taps) * 256);
    for (auto& c : table) c = static_cast<int32_t>(next() % 40001) - 20000;
    const std::vector<uint32_t> pairs = rk::pack_pairs(table, taps);
    ASSERT_EQ(pairs.size(), table.size() / 2);
    std::vector<uint8_t> src(static_cast<size_t>(taps + 300) * 4);
    for (auto& p : src) p = (next() >> 7) % 5 == 0 ? 255 : static_cast<uint8_t>(next() >> 24);
    std::vector<uint8_t> a(4 * 200), b(4 * 200);
    const int64_t du = 65536 + 12345;
    rk::table_row_plain(a.data(), src.data(), 200, 777, du, table.data(), taps);
    rk::table_row_sse2(b.data(), src.data(), 200, 777, du, pairs.data(), taps);
    EXPECT_EQ(a, b);

    std::vector<const uint8_t*> rows;
    for (int k = 0; k < taps; ++k) rows.push_back(src.data() + k * 4);
    for (const int phase : {0, 77, 255}) {
      std::vector<uint8_t> c(203), d(203);  // not a multiple of 8: the tail too
      rk::table_col_plain(c.data(), rows.data(), 203, table.data() + phase * taps, taps);
      rk::table_col_sse2(d.data(), rows.data(), 203, pairs.data() + phase * taps / 2, taps);
      EXPECT_EQ(c, d);
    }
  }
  // Coefficients beyond 16 bits or odd taps keep the portable loops.
  EXPECT_TRUE(rk::pack_pairs({40000, 0}, 2).empty());
  EXPECT_TRUE(rk::pack_pairs({1, 2, 3}, 3).empty());
}

TEST(ResamplerStages, ModesPickTheirStagesAndTaps) {
  const struct {
    int mode, sw, sh, dw, dh, htaps, vtaps;
  } cases[] = {
      {0, 32, 32, 16, 16, 1, 1},      // point, no column stage
      {1, 100, 100, 20, 20, 2, 2},    // interpolation only keeps two taps
      {3, 100, 100, 50, 50, 4, 4},    // linear widened by 2
      {2, 64, 64, 16, 16, 4, 4},      // cubic, interpolation only
      {5, 64, 64, 32, 16, 8, 16},     // cubic widened by 2 and 4
      {7, 16, 16, 64, 64, 6, 6},      // Lanczos3 at scale 1
      {7, 200, 100, 100, 50, 12, 12}, // Lanczos3 at scale 0.5
  };
  for (const auto& c : cases) {
    servlib::PixmapResampler r;
    ASSERT_TRUE(servlib::resize_configure(r, c.dw, c.dh, c.mode, c.sw, c.sh));
    ASSERT_NE(r.stage(), nullptr);
    EXPECT_EQ(r.stage()->windowWidth(), c.htaps) << "mode " << c.mode;
    EXPECT_EQ(r.stage()->windowHeight(), c.vtaps) << "mode " << c.mode;
    EXPECT_EQ(r.stage()->colStage() == nullptr, c.mode == 0);
  }
  servlib::PixmapResampler r;
  EXPECT_FALSE(r.configure(16, 16, 7, 16, 16, servlib::kPixmapFormat32, 0, 0, true));
  EXPECT_EQ(r.stage(), nullptr);
}

TEST(ResamplerAxis, RunsCoverTheSpan) {
  // 16 -> 64 with 6 taps: clipped runs at both ends, active in the middle.
  servlib::resampler_axis_s a;
  a.du = 16 * 65536 / 64;
  a.compute(0, 64, 0, -5 * 32768, 16, 6);
  EXPECT_EQ(a.precopy + a.preclip + a.active + a.postclip + a.postcopy + a.dualclip, 64);
  EXPECT_GT(a.preclip, 0);
  EXPECT_GT(a.active, 0);
  EXPECT_GT(a.postclip, 0);
  EXPECT_EQ(a.dualclip, 0);
  // 3 -> 64 with 6 taps: no pixel has all its taps inside.
  servlib::resampler_axis_s d;
  d.du = 3 * 65536 / 64;
  d.compute(0, 64, 0, -5 * 32768, 3, 6);
  EXPECT_EQ(d.active, 0);
  EXPECT_EQ(d.precopy + d.dualclip + d.postcopy, 64);
}

TEST(ResamplerSpan, ClipsToTheDestinationAndKeepsThePlacement) {
  const bitmap_c src = image_test::make32(32, 24, [](int x, int y) {
    return static_cast<uint32_t>((x * 7) | ((y * 9) << 8) | ((x + y) << 16) | 0xFF000000u);
  });
  servlib::PixmapResampler r;
  ASSERT_TRUE(servlib::resize_configure(r, 64, 48, 7, 32, 24));
  bitmap_c full;
  full.create32(64, 48);
  servlib::resize_run(r, full, src, 64, 48);

  // The same placement shifted 8 pixels left and 4 up: the part left of and above
  // the destination is clipped away, the rest matches the full pass.
  bitmap_c part = image_test::make32(64, 48, [](int, int) { return 0x12345678u; });
  r.resample(servlib::pixmap_s::from_bitmap(part), -8, -4, 56, 44, servlib::pixmap_s::from_bitmap(src), 0, 0);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      if (x < 56 && y < 44) {
        ASSERT_EQ(image_test::px(part, x, y), image_test::px(full, x + 8, y + 4)) << x << "," << y;
      } else {
        ASSERT_EQ(image_test::px(part, x, y), (std::vector<int>{0x78, 0x56, 0x34, 0x12})) << x << "," << y;
      }
    }
  }
  // A span that clips to nothing leaves the destination untouched.
  bitmap_c none = image_test::make32(64, 48, [](int, int) { return 0x12345678u; });
  r.resample(servlib::pixmap_s::from_bitmap(none), 70, 0, 90, 48, servlib::pixmap_s::from_bitmap(src), 0, 0);
  r.resample(servlib::pixmap_s::from_bitmap(none), 5, 5, 5, 40, servlib::pixmap_s::from_bitmap(src), 0, 0);
  for (int i = 0; i < 64 * 48; ++i) ASSERT_EQ(none.pixels()[i * 4], 0x78);
}

TEST(Resize, PointModeSamplesPixelCentres) {
  const bitmap_c src = image_test::make32(32, 32, [](int x, int y) {
    return static_cast<uint32_t>(x | (y << 8) | 0xFF000000u);
  });
  bitmap_c dst;
  ASSERT_TRUE(bitmap_c::resize(dst, src, 16, 16, 0));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(dst.row(y)[x * 4], 2 * x + 1);
      EXPECT_EQ(dst.row(y)[x * 4 + 1], 2 * y + 1);
    }
}

TEST(Resize, FailsForEmptyTargetsSourcesAndOtherFormats) {
  const bitmap_c src = image_test::make32(20, 20, [](int, int) { return 0xFF102030u; });
  bitmap_c dst;
  EXPECT_FALSE(bitmap_c::resize(dst, src, 0, 10, 7));
  EXPECT_FALSE(bitmap_c::resize(dst, src, 20, 0, 0));
  EXPECT_FALSE(bitmap_c::resize(dst, src, -4, 20, 0));
  EXPECT_FALSE(bitmap_c::resize(dst, bitmap_c(), 32, 32, 0));
  EXPECT_FALSE(bitmap_c::resize(dst, bitmap_c(), 8, 8, 7));
  bitmap_c rgb;
  rgb.create24(20, 20);
  EXPECT_FALSE(bitmap_c::resize(dst, rgb, 32, 32, 1));
  // A step below 1/65536 of a pixel cannot be represented.
  const bitmap_c one = image_test::make32(1, 1, [](int, int) { return 0u; });
  EXPECT_FALSE(bitmap_c::resize(dst, one, 70000, 16, 1));
  // Resizing a bitmap into itself reads the original pixels.
  bitmap_c self = src;
  EXPECT_TRUE(bitmap_c::resize(self, self, 40, 40, 7));
  EXPECT_EQ(image_test::px(self, 39, 39), (std::vector<int>{0x30, 0x20, 0x10, 0xFF}));
}

// ---- the double-precision reference ---------------------------------------------------

// Straightforward separable resampling: destination pixel x samples the source at
// (x + 0.5) x sw / dw - 0.5 (pixel centres), the kernel is widened by the reduction
// factor unless interpolation only, taps outside the image read the edge pixel, the
// weights are normalised, and nothing is rounded until the end.
struct RefFilter {
  int kind;  // 0 point, 1 linear, 2 cubic, 3 Lanczos3
  double a;
  bool interp;
  double radius() const { return kind == 1 ? 1.0 : kind == 2 ? 2.0 : 3.0; }
  double kernel(double t) const {
    const double r = std::fabs(t);
    if (kind == 1) return std::max(0.0, 1.0 - r);
    if (kind == 2) {
      if (r < 1) return (a + 2) * r * r * r - (a + 3) * r * r + 1;
      if (r < 2) return a * r * r * r - 5 * a * r * r + 8 * a * r - 4 * a;
      return 0;
    }
    if (r >= 3) return 0;
    if (r < 1e-9) return 1;
    return std::sin(kPi * t) / (kPi * t) * std::sin(kPi * t / 3) / (kPi * t / 3);
  }
};

std::vector<double> ref_pass(const std::vector<double>& in, int n, int lines, int count,
                             bool along_rows, const RefFilter& f) {
  // in: lines x n samples of 4 channels (rows when along_rows, else columns).
  std::vector<double> out(static_cast<size_t>(lines) * count * 4);
  const double step = static_cast<double>(n) / count;
  const double s = f.interp ? 1.0 : std::min(1.0, static_cast<double>(count) / n);
  auto at = [&](int line, int i, int c) -> double {
    i = std::clamp(i, 0, n - 1);
    return along_rows ? in[(static_cast<size_t>(line) * n + i) * 4 + c]
                      : in[(static_cast<size_t>(i) * lines + line) * 4 + c];
  };
  for (int line = 0; line < lines; ++line) {
    for (int x = 0; x < count; ++x) {
      const size_t o = along_rows ? (static_cast<size_t>(line) * count + x) * 4
                                  : (static_cast<size_t>(x) * lines + line) * 4;
      if (f.kind == 0) {
        const int i = static_cast<int>(std::floor((x + 0.5) * step));
        for (int c = 0; c < 4; ++c) out[o + c] = at(line, i, c);
        continue;
      }
      const double centre = (x + 0.5) * step - 0.5;
      const double r = f.radius() / s;
      double total = 0, sum[4] = {0, 0, 0, 0};
      for (int i = static_cast<int>(std::floor(centre - r)); i <= static_cast<int>(std::ceil(centre + r)); ++i) {
        const double w = f.kernel((i - centre) * s);
        total += w;
        for (int c = 0; c < 4; ++c) sum[c] += w * at(line, i, c);
      }
      for (int c = 0; c < 4; ++c) out[o + c] = sum[c] / total;
    }
  }
  return out;
}

std::vector<double> reference(const bitmap_c& src, int dw, int dh, const RefFilter& f) {
  const int sw = src.width(), sh = src.height();
  std::vector<double> in(static_cast<size_t>(sw) * sh * 4);
  for (size_t i = 0; i < in.size(); ++i) in[i] = src.pixels()[i];
  const std::vector<double> rows = ref_pass(in, sw, sh, dw, true, f);
  return ref_pass(rows, sh, dw, dh, false, f);
}

// Smooth content kept away from 0 and 255, so that the kernels' overshoot is never
// clipped between the passes (the fixed-point path keeps 8-bit rows between them).
uint32_t smooth(int x, int y) {
  const int b = static_cast<int>(127.5 + 100 * std::sin(x * 0.21) * std::cos(y * 0.17));
  const int g = static_cast<int>(127.5 + 100 * std::sin(x * 0.1 + y * 0.13));
  const int r = static_cast<int>(127.5 + 100 * std::sin((x + y) * 0.05));
  const int a = static_cast<int>(127.5 + 100 * std::cos(x * 0.07 - y * 0.03));
  return static_cast<uint32_t>(b | (g << 8) | (r << 16) | (a << 24));
}

TEST(Resize, MatchesADoublePrecisionReference) {
  const struct {
    int mode, sw, sh, dw, dh;
    RefFilter f;
  } cases[] = {
      {1, 40, 30, 97, 61, {1, 0, true}},      // linear up
      {1, 100, 90, 20, 17, {1, 0, true}},     // linear down, rows skipped
      {3, 100, 90, 41, 33, {1, 0, false}},    // linear widened
      {2, 40, 30, 77, 50, {2, -0.75, true}},  // cubic up
      {4, 90, 80, 31, 29, {2, -0.75, false}},
      {5, 90, 80, 45, 40, {2, -0.6, false}},
      {6, 50, 40, 64, 64, {2, -1.0, false}},
      {7, 16, 16, 64, 64, {3, 0, false}},     // Lanczos3 at scale 1, edges repeated
      {7, 200, 100, 100, 50, {3, 0, false}},  // Lanczos3 at scale 0.5
      {7, 240, 200, 20, 16, {3, 0, false}},   // very wide kernels
      {7, 3, 4, 64, 40, {3, 0, false}},       // kernel wider than the image
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " " + std::to_string(c.sw) + "x" +
                 std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" + std::to_string(c.dh));
    const bitmap_c src = image_test::make32(c.sw, c.sh, &smooth);
    bitmap_c dst;
    ASSERT_TRUE(bitmap_c::resize(dst, src, c.dw, c.dh, c.mode));
    const std::vector<double> ref = reference(src, c.dw, c.dh, c.f);
    double worst = 0, total = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const double want = std::clamp(ref[i], 0.0, 255.0);
      const double diff = std::fabs(dst.pixels()[i] - want);
      worst = std::max(worst, diff);
      total += diff;
    }
    EXPECT_LE(worst, 2.5);
    EXPECT_LE(total / ref.size(), 1.0);
  }
}

// The direct path: centre of destination pixel x is x / scale, no half-pixel offset;
// Lanczos3 weights normalised per pixel; truncation toward zero.
std::vector<uint8_t> direct_reference(const bitmap_c& src, int dw, int dh) {
  auto pass = [](const std::vector<double>& in, int n, int lines, int count, bool rows) {
    std::vector<double> out(static_cast<size_t>(lines) * count * 4);
    const double scale = static_cast<double>(count) / n;
    const double q = std::min(scale, 1.0);
    const double r = scale > 1 ? 3.0 : 3.0 / scale;
    for (int line = 0; line < lines; ++line)
      for (int x = 0; x < count; ++x) {
        const double centre = x / scale;
        double total = 0, sum[4] = {0, 0, 0, 0};
        for (int i = 0; i < n; ++i) {
          if (std::fabs(centre - i) > r + 1) continue;
          const double t = (centre - i) * q;
          const double w = t == 0 ? 1 : std::fabs(t) >= 3 ? 0 : 3 * std::sin(kPi * t) * std::sin(kPi * t / 3) / (kPi * t * kPi * t);
          total += w;
          for (int c = 0; c < 4; ++c)
            sum[c] += w * (rows ? in[(static_cast<size_t>(line) * n + i) * 4 + c] : in[(static_cast<size_t>(i) * lines + line) * 4 + c]);
        }
        const size_t o = rows ? (static_cast<size_t>(line) * count + x) * 4 : (static_cast<size_t>(x) * lines + line) * 4;
        for (int c = 0; c < 4; ++c) out[o + c] = std::trunc(std::clamp(sum[c] / total, 0.0, 255.0));
      }
    return out;
  };
  std::vector<double> in(static_cast<size_t>(src.width()) * src.height() * 4);
  for (size_t i = 0; i < in.size(); ++i) in[i] = src.pixels()[i];
  const auto rows = pass(in, src.width(), src.height(), dw, true);
  const auto all = pass(rows, src.height(), dw, dh, false);
  return std::vector<uint8_t>(all.begin(), all.end());
}

TEST(Resize, SmallTargetsUseTheDirectLanczosPath) {
  const struct {
    int sw, sh, dw, dh;
  } cases[] = {{30, 100, 15, 200}, {64, 64, 8, 8}, {5, 40, 12, 20}, {40, 7, 100, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dw) + "x" + std::to_string(c.dh));
    const bitmap_c src = image_test::make32(c.sw, c.sh, &smooth);
    bitmap_c dst;
    ASSERT_TRUE(bitmap_c::resize(dst, src, c.dw, c.dh, 0));  // the mode does not matter here
    const std::vector<uint8_t> want = direct_reference(src, c.dw, c.dh);
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(dst.pixels()[i] - want[i]));
    EXPECT_LE(worst, 1);
  }
  // Equal sizes copy the pixels.
  const bitmap_c src = image_test::make32(10, 10, &smooth);
  bitmap_c dst;
  ASSERT_TRUE(bitmap_c::resize(dst, src, 10, 10, 7));
  EXPECT_TRUE(std::equal(src.pixels(), src.pixels() + 400, dst.pixels()));
}

}  // namespace
