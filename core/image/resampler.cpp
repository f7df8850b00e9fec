/*
 * Resizes images of four bytes per pixel in two ways. PixmapResampler works in 16.16 fixed point:
 * configure derives the steps and picks row and column filters, resample clips the target and
 * splits both axes into runs, and ResamplerSeparableStage filters source rows horizontally into a
 * ring of buffers that the column filter then combines. Without a successful configure there is no
 * stage and resample draws nothing. Targets under 16 pixels on either side go through a separate
 * two-pass Lanczos in doubles. bitmap_c::resize chooses between the two.
 */
#include "core/image/resampler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "core/image/bitmap.h"
#include "core/image/resampler_kernels.h"

namespace servlib {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Double to integer, truncated; values outside the int64 range give INT64_MIN.
inline int64_t trunc_i64(double v) {
  // The test is written as a negation so that NaN, which fails both comparisons, also ends up as
  // INT64_MIN and not in an undefined cast.
  if (!(v >= -9.2e18 && v <= 9.2e18)) return INT64_MIN;
  return static_cast<int64_t>(v);
}
inline int64_t round_i64(double v) {
  if (!(v >= -9.2e18 && v <= 9.2e18)) return INT64_MIN;
  return std::llround(v);
}
// Rounds towards minus infinity, where plain division rounds towards zero: -1 / 65536 gives -1
// here, not 0. Coordinates left of or above the target rely on this. b must not be zero.
inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// ---- filters ------------------------------------------------------------------------

void IResamplerFilter::fillTable(float* out) const {
  // Fills 256 rows of taps, one for each 1/256 step of the fraction between two source pixels. The
  // argument is the distance from tap to sample point, times scale_. With 4 taps, scale 1 and i =
  // 128 the kernel is read at -1.5, -0.5, 0.5 and 1.5.
  const int taps = tapCount();
  for (int i = 0; i < 256; ++i) {
    double t = scale_ * (-(taps / 2 - 1) - i / 256.0);
    for (int k = 0; k < taps; ++k, t += scale_) out[i * taps + k] = static_cast<float>(kernel(t));
  }
}

// A scale below 1 widens the window so that shrinking averages more pixels: scale 1 gives 2 taps,
// scale 0.5 gives 4. The result is always even, which the centring in fillTable and the pair
// tables depend on.
int ResamplerLinearFilter::tapCount() const { return 2 * static_cast<int>(std::ceil(1.0 / scale_)); }
// The factor 2 has no effect on the final weights, because build_filter_table divides by their
// sum.
double ResamplerLinearFilter::kernel(double t) const { return 2.0 * std::max(0.0, 1.0 - std::fabs(t)); }

int ResamplerCubicFilter::tapCount() const { return 2 * static_cast<int>(std::ceil(2.0 / scale_)); }
// Two cubic pieces that meet at r = 1. For whatever a, the kernel is 1 at 0 and 0 at 1 and 2, so a
// sample that falls exactly on a source pixel returns that pixel at scale 1.
double ResamplerCubicFilter::kernel(double t) const {
  const double r = std::fabs(t);
  const double a = a_;
  if (r < 1.0) return (a + 2.0) * r * r * r - (a + 3.0) * r * r + 1.0;
  if (r < 2.0) return a * r * r * r - 5.0 * a * r * r + 8.0 * a * r - 4.0 * a;
  return 0.0;
}

int ResamplerLanczos3Filter::tapCount() const {
  return 2 * static_cast<int>(std::ceil(3.0 / scale_));
}
double ResamplerLanczos3Filter::kernel(double t) const {
  if (std::fabs(t) >= 3.0) return 0.0;
  // Near zero the quotient would become 0 / 0, so the limit value 1 is returned instead.
  auto sinc = [](double y) { return std::fabs(y) < 1e-9 ? 1.0 : std::sin(y) / y; };
  return sinc(kPi * t) * sinc(kPi * t / 3.0);
}

// Turns each phase into integer weights that add up to about 16384, so flat areas keep their
// brightness. For the linear filter at scale 1 and phase 64, the values 1.5 and 0.5 become 12288
// and 4096. Rounding each weight separately can leave the sum slightly off.
std::vector<int32_t> build_filter_table(const IResamplerFilter& filter) {
  const int taps = filter.tapCount();
  std::vector<float> values(static_cast<size_t>(taps) * 256);
  filter.fillTable(values.data());
  std::vector<int32_t> table(values.size());
  for (int i = 0; i < 256; ++i) {
    const float* v = &values[static_cast<size_t>(i) * taps];
    float sum = 0.0f;
    for (int k = 0; k < taps; ++k) sum += v[k];
    const float scale = sum != 0.0f ? 16384.0f / sum : 0.0f;
    for (int k = 0; k < taps; ++k) {
      // Ties to even: the default rounding mode.
      table[static_cast<size_t>(i) * taps + k] = static_cast<int32_t>(std::lrintf(scale * v[k]));
    }
  }
  return table;
}

// ---- stages -------------------------------------------------------------------------

void ResamplerSeparablePointRowStage::processRow(uint8_t* dst, const uint8_t* src, int count,
                                                 int64_t u, int64_t du) const {
  // u is a 16.16 position: the upper part picks the source pixel and the fraction is ignored.
  for (int i = 0; i < count; ++i, u += du, dst += 4) std::memcpy(dst, src + (u >> 16) * 4, 4);
}

void ResamplerSeparableLinearRowStage::processRow(uint8_t* dst, const uint8_t* src, int count,
                                                  int64_t u, int64_t du) const {
  for (int i = 0; i < count; ++i, u += du, dst += 4) {
    // Only the top 8 bits of the fraction are used. For u = 0x18000 the pixel is 1 and f is 128,
    // an even mix of pixels 1 and 2. The right neighbour is read even when f is 0, so the caller
    // must provide it.
    const int f = static_cast<int>((u >> 8) & 255);
    const uint8_t* p = src + (u >> 16) * 4;
    for (int c = 0; c < 4; ++c) dst[c] = static_cast<uint8_t>((p[c] * (256 - f) + p[c + 4] * f) >> 8);
  }
}

void ResamplerSeparableLinearColStage::processColumn(uint8_t* dst, const uint8_t* const* rows,
                                                     int count, int64_t v) const {
  // Only the fraction of v matters here, since the caller has already chosen the two rows that its
  // integer part points to.
  const int f = static_cast<int>((v >> 8) & 255);
  const uint8_t* r0 = rows[0];
  const uint8_t* r1 = rows[1];
  for (int i = 0; i < count * 4; ++i) dst[i] = static_cast<uint8_t>((r0[i] * (256 - f) + r1[i] * f) >> 8);
}

ResamplerSeparableTableRowStage::ResamplerSeparableTableRowStage(const IResamplerFilter& filter)
    : taps_(filter.tapCount()),
      table_(build_filter_table(filter)),
      pairs_(resampler_kernels::pack_pairs(table_, taps_)) {}

void ResamplerSeparableTableRowStage::processRow(uint8_t* dst, const uint8_t* src, int count,
                                                 int64_t u, int64_t du) const {
  // pairs_ holds the same weights as table_, packed for the SSE2 routine. With no pairs, or
  // without SSE2, the plain routine reads table_ directly.
  if (!pairs_.empty() && resampler_kernels::have_sse2()) {
    resampler_kernels::table_row_sse2(dst, src, count, u, du, pairs_.data(), taps_);
  } else {
    resampler_kernels::table_row_plain(dst, src, count, u, du, table_.data(), taps_);
  }
}

ResamplerSeparableTableColStage::ResamplerSeparableTableColStage(const IResamplerFilter& filter)
    : taps_(filter.tapCount()),
      table_(build_filter_table(filter)),
      pairs_(resampler_kernels::pack_pairs(table_, taps_)) {}

void ResamplerSeparableTableColStage::processColumn(uint8_t* dst, const uint8_t* const* rows,
                                                    int count, int64_t v) const {
  const size_t phase = static_cast<size_t>((v >> 8) & 255);
  if (!pairs_.empty() && resampler_kernels::have_sse2()) {
    // The packed table has one entry for two taps, so a phase starts at phase * (taps_ / 2) there
    // but at phase * taps_ in the plain table.
    resampler_kernels::table_col_sse2(dst, rows, count * 4, pairs_.data() + phase * (taps_ / 2), taps_);
  } else {
    resampler_kernels::table_col_plain(dst, rows, count * 4, table_.data() + phase * taps_, taps_);
  }
}

ResamplerSeparableCubicRowStage::ResamplerSeparableCubicRowStage(double a)
    : ResamplerSeparableTableRowStage(ResamplerCubicFilter(1.0, a)) {}

ResamplerSeparableCubicColStage::ResamplerSeparableCubicColStage(double a)
    : ResamplerSeparableTableColStage(ResamplerCubicFilter(1.0, a)) {}

// ---- axes ---------------------------------------------------------------------------

void resampler_axis_s::compute(int x1, int x2, int64_t start, int64_t base, int W, int K) {
  // Splits the output pixels into runs by where their window of K source pixels lies: wholly on
  // the first pixel or before it, across the left edge, inside, across the right edge, or wholly
  // on the last pixel or beyond. The step du must be positive, as the limits divide by it.
  const int64_t g = du;
  const int64_t k16 = int64_t{K} * 65536;
  const int64_t w16 = int64_t{W} * 65536;
  // Maps the centre of output pixel x1 to the source position of the first tap, rounded. For a 2:1
  // reduction with x1 and start 0, du is 131072 and the centre lands on 65536; with K = 2 the base
  // is -32768, so u = 32768 mixes pixels 0 and 1 evenly.
  u = base + ((g * (int64_t{x1} * 65536 - start + 32768) + 32768) >> 16);
  const int64_t n = x2 - x1;
  // These are rounded-up divisions that find the first output index past each limit. With W = 4, K
  // = 4, four output pixels and a 1:1 step, u is -65536 and the results are p = 0, a = 1, e = 2, b
  // = 4: one pixel clipped left, one active, two clipped right.
  int64_t a = (g - u - 1) / g;
  int64_t b = (g + w16 - u - 65537) / g;
  const int64_t c = g - u - k16 + 65535;
  int64_t p = (c + 65536) / g;
  int64_t e = (w16 + c) / g;
  // The clamps force 0 <= p <= a <= e <= b and then cap them at n, so no run gets a negative
  // length and together they cover n pixels.
  p = std::max<int64_t>(p, 0);
  a = std::max(a, p);
  e = std::max(e, a);
  b = std::max(b, e);
  p = std::min(p, n);
  a = std::min(a, n);
  e = std::min(e, n);
  b = std::min(b, n);
  count = static_cast<int>(n);
  precopy = static_cast<int>(p);
  preclip = static_cast<int>(a - p);
  active = static_cast<int>(e - a);
  postclip = static_cast<int>(b - e);
  postcopy = static_cast<int>(n - b);
  dualclip = 0;
  // The copied pixels need no position, so u moves on to the first filtered one.
  u += g * p;
  // No window fits wholly inside the source, as with a source narrower than the filter. The two
  // clipped runs become one, which processSourceRow pads on both sides at once.
  if (a == e) {
    dualclip = static_cast<int>(b - p);
    preclip = 0;
    postclip = 0;
  }
}

// ---- the separable stage ------------------------------------------------------------

ResamplerSeparableStage::ResamplerSeparableStage(std::unique_ptr<IResamplerSeparableRowStage> row,
                                                 std::unique_ptr<IResamplerSeparableColStage> col)
    : row_(std::move(row)),
      col_(std::move(col)),
      vtaps_(col_ ? col_->window() : 1),
      htaps_(row_->window()) {}

void ResamplerSeparableStage::process(const resampler_pass_s& pass) {
  pass_ = pass;
  const int K = htaps_;
  // The padded row holds the clipped runs: K edge copies on each side of at most the
  // whole row.
  const size_t scratch_pixels = (static_cast<size_t>(std::max(3 * K, pass.src_width + 2 * K)) + 3) & ~size_t{3};
  scratch_.assign(scratch_pixels * 4, 0);
  // With no column filter, output rows can be made straight from source rows. That pays when the
  // row stage is a plain copy, or when the vertical step is at least one row so no source row is
  // needed twice. Otherwise the buffered path saves resampling the same row again.
  if (!col_ && (htaps_ < 2 || pass.y.du > 65535)) {
    processPoint();
  } else {
    processFiltered();
  }
}

// Writes one output row of X.count pixels. Runs that touch an edge read from scratch, where the
// edge pixel is repeated, so the row filters themselves need no bounds checks.
void ResamplerSeparableStage::processSourceRow(uint8_t* dst, const uint8_t* src) {
  const resampler_axis_s& X = pass_.x;
  const int K = htaps_;
  const int W = pass_.src_width;
  const int64_t du = X.du;
  int64_t u = X.u;
  uint8_t* scratch = scratch_.data();
  // scratch[j] = source pixel first + j, clamped to the row.
  auto fill = [&](int64_t first, int64_t count) {
    for (int64_t j = 0; j < count; ++j) {
      const int64_t i = std::clamp<int64_t>(first + j, 0, W - 1);
      std::memcpy(scratch + j * 4, src + i * 4, 4);
    }
  };
  for (int i = 0; i < X.precopy; ++i, dst += 4) std::memcpy(dst, src, 4);
  if (X.dualclip > 0) {
    // scratch starts at source pixel -(K - 1), so positions shift right by K - 1 pixels. With K =
    // 4, u = -65536 becomes 131072: scratch pixel 2, which stands for source pixel -1 and holds a
    // copy of pixel 0.
    fill(-(K - 1), W + 2 * K - 2 > 2 * K ? W + 2 * K - 2 : 2 * K);
    row_->processRow(dst, scratch, X.dualclip, u + int64_t{K - 1} * 65536, du);
    dst += X.dualclip * 4;
  } else {
    if (X.preclip > 0) {
      fill(-(K - 1), 2 * K - 1);
      row_->processRow(dst, scratch, X.preclip, u + int64_t{K - 1} * 65536, du);
      u += du * X.preclip;
      dst += X.preclip * 4;
    }
    if (X.active > 0) {
      row_->processRow(dst, src, X.active, u, du);
      u += du * X.active;
      dst += X.active * 4;
    }
    if (X.postclip > 0) {
      // Clipped windows on the right begin at source pixel W - K + 1 or later. scratch starts
      // there, and u is made relative to it.
      fill(W - K + 1, 2 * K - 1);
      row_->processRow(dst, scratch, X.postclip, u - int64_t{W - K + 1} * 65536, du);
      dst += X.postclip * 4;
    }
  }
  const uint8_t* last = src + static_cast<size_t>(W - 1) * 4;
  for (int i = 0; i < X.postcopy; ++i, dst += 4) std::memcpy(dst, last, 4);
}

void ResamplerSeparableStage::processPoint() {
  const resampler_pass_s& p = pass_;
  const resampler_axis_s& Y = p.y;
  const int H = p.src_height;
  // Clamping the row index repeats the top and bottom rows for positions outside the source.
  auto src_row = [&](int64_t i) { return p.src + std::clamp<int64_t>(i, 0, H - 1) * p.src_pitch; };
  uint8_t* d = p.dst;
  for (int i = 0; i < Y.precopy; ++i, d += p.dst_pitch) processSourceRow(d, src_row(0));
  int64_t v = Y.u;
  const int mid = Y.preclip + Y.active + Y.postclip + Y.dualclip;
  for (int i = 0; i < mid; ++i, d += p.dst_pitch, v += Y.du) processSourceRow(d, src_row(v >> 16));
  for (int i = 0; i < Y.postcopy; ++i, d += p.dst_pitch) processSourceRow(d, src_row(H - 1));
}

// Resamples source rows horizontally as they are first needed and keeps the last K of them in a
// ring, so an output row costs one column pass plus the rows that newly enter the window.
void ResamplerSeparableStage::processFiltered() {
  const resampler_pass_s& p = pass_;
  const resampler_axis_s& Y = p.y;
  const int K = vtaps_;
  const int H = p.src_height;
  const int nx = p.x.count;
  const size_t row_bytes = static_cast<size_t>(nx) * 4;
  const size_t buf_bytes = ((static_cast<size_t>(nx) + 3) & ~size_t{3}) * 4;
  std::vector<uint8_t> buffers(buf_bytes * K, 0);
  auto buffer = [&](int i) { return buffers.data() + buf_bytes * i; };
  auto src_row = [&](int64_t i) { return p.src + i * p.src_pitch; };

  // Window of 2K entries: entry k and k + K are equal, so the K newest entries are
  // always K consecutive ones starting at `pos`.
  std::vector<const uint8_t*> window(2 * K, buffer(0));
  int pos = 0;
  int next_buffer = 0;
  int64_t next_row = 0;     // next source row to enter the window
  int64_t newest_row = -1;  // source row held by the newest window entry
  auto push = [&](const uint8_t* b) {
    window[pos] = window[pos + K] = b;
    pos = (pos + 1) % K;
  };
  auto resample_into_next = [&](int64_t r) {
    uint8_t* b = buffer(next_buffer);
    next_buffer = (next_buffer + 1) % K;
    processSourceRow(b, src_row(r));
    newest_row = r;
    return b;
  };

  // Row 0 goes into buffer 0, to which all window entries already point. Source rows above the top
  // therefore read as row 0 without being pushed: for top = -1 and K = 4, pushing rows 1 and 2
  // leaves 0, 0, 1, 2.
  if (Y.precopy > 0 || Y.u < 65536) {
    processSourceRow(buffer(0), src_row(0));
    next_buffer = 1 % K;
    next_row = 1;
    newest_row = 0;
  }
  uint8_t* d = p.dst;
  for (int i = 0; i < Y.precopy; ++i, d += p.dst_pitch) std::memcpy(d, buffer(0), row_bytes);

  int64_t v = Y.u;
  const int mid = Y.preclip + Y.active + Y.postclip + Y.dualclip;
  for (int i = 0; i < mid; ++i, d += p.dst_pitch, v += Y.du) {
    // The right shift rounds down for negative v too, so -32768 gives row -1.
    const int64_t top = v >> 16;
    if (next_row < top) next_row = top;  // rows skipped by a large step
    for (; next_row <= top + K - 1; ++next_row) {
      if (next_row < H) {
        push(resample_into_next(next_row));
      } else if (newest_row == H - 1) {
        // Pushing the same pointer again uses up no buffer, so the rows still in the window are
        // not overwritten.
        push(window[(pos + K - 1) % K]);  // below the bottom: repeat the last row
      } else {
        push(resample_into_next(H - 1));
      }
    }
    // Without a column filter K is 1, and the newest row is copied for as many output rows as it
    // covers.
    if (col_) {
      col_->processColumn(d, window.data() + pos, nx, v);
    } else {
      std::memcpy(d, window[(pos + K - 1) % K], row_bytes);
    }
  }
  if (Y.postcopy > 0) {
    // May reuse a buffer the window still points to, which does no harm because the window is no
    // longer read.
    const uint8_t* last = newest_row == H - 1 ? window[(pos + K - 1) % K] : resample_into_next(H - 1);
    for (int i = 0; i < Y.postcopy; ++i, d += p.dst_pitch) std::memcpy(d, last, row_bytes);
  }
}

// ---- the resampler -------------------------------------------------------------------

pixmap_s pixmap_s::from_bitmap(bitmap_c& bitmap) {
  return from_bitmap(static_cast<const bitmap_c&>(bitmap));
}

// The pixmap borrows the bitmap's pixels and must not outlive them. The const_cast lets one type
// serve source and target, so a pixmap made from a const bitmap is only to be read.
pixmap_s pixmap_s::from_bitmap(const bitmap_c& bitmap) {
  pixmap_s p;
  p.data = const_cast<uint8_t*>(bitmap.pixels());
  p.width = bitmap.width();
  p.height = bitmap.height();
  p.pitch = bitmap.stride();
  p.format = kPixmapFormat32;
  return p;
}

bool PixmapResampler::configure(double dst_w, double dst_h, int dst_format, double src_w,
                                double src_h, int src_format, int hfilter, int vfilter,
                                bool interpolation_only) {
  reset();
  if (dst_format != kPixmapFormat32 || src_format != kPixmapFormat32) return false;
  const double adw = std::fabs(dst_w), adh = std::fabs(dst_h);
  if (!(adw > 0.0) || !(adh > 0.0)) return false;
  // Step in source pixels for one output pixel, as 16.16: going from 100 to 200 pixels gives
  // 6553600 / 200 = 32768, half a pixel.
  const double du = std::floor(std::floor(std::fabs(src_w) * 65536.0) / adw);
  const double dv = std::floor(std::floor(std::fabs(src_h) * 65536.0) / adh);
  // A zero step would stand still (and divide by zero in the axis runs).
  if (!(du >= 1.0 && du < 2147483648.0) || !(dv >= 1.0 && dv < 2147483648.0)) return false;
  du_ = static_cast<int64_t>(du);
  dv_ = static_cast<int64_t>(dv);

  double xs = 1.0, ys = 1.0;
  // A ratio below 1 stretches the kernel so shrinking averages over the skipped pixels; 200 to 100
  // gives 0.5. With interpolation_only it stays 1 and the filter keeps its narrow window even when
  // shrinking.
  if (!interpolation_only) {
    xs = std::min(1.0, dst_w / src_w);
    ys = std::min(1.0, dst_h / src_h);
    if (!(xs > 0.0)) xs = 1.0;
    if (!(ys > 0.0)) ys = 1.0;
  }
  std::unique_ptr<IResamplerSeparableRowStage> row;
  std::unique_ptr<IResamplerSeparableColStage> col;
  switch (hfilter) {
    case kResamplerLinear:
      if (xs >= 1.0) row = std::make_unique<ResamplerSeparableLinearRowStage>();
      else row = std::make_unique<ResamplerSeparableTableRowStage>(ResamplerLinearFilter(xs));
      break;
    case kResamplerCubic:
      if (xs >= 1.0) row = std::make_unique<ResamplerSeparableCubicRowStage>(a_);
      else row = std::make_unique<ResamplerSeparableTableRowStage>(ResamplerCubicFilter(xs, a_));
      break;
    case kResamplerLanczos3:
      row = std::make_unique<ResamplerSeparableTableRowStage>(ResamplerLanczos3Filter(xs));
      break;
    default: row = std::make_unique<ResamplerSeparablePointRowStage>(); break;
  }
  switch (vfilter) {
    case kResamplerLinear:
      if (ys >= 1.0) col = std::make_unique<ResamplerSeparableLinearColStage>();
      else col = std::make_unique<ResamplerSeparableTableColStage>(ResamplerLinearFilter(ys));
      break;
    case kResamplerCubic:
      if (ys >= 1.0) col = std::make_unique<ResamplerSeparableCubicColStage>(a_);
      else col = std::make_unique<ResamplerSeparableTableColStage>(ResamplerCubicFilter(ys, a_));
      break;
    case kResamplerLanczos3:
      col = std::make_unique<ResamplerSeparableTableColStage>(ResamplerLanczos3Filter(ys));
      break;
    // An unknown filter leaves col empty, which the stage takes as picking rows without vertical
    // filtering.
    default: break;
  }
  stage_ = std::make_unique<ResamplerSeparableStage>(std::move(row), std::move(col));
  return true;
}

void PixmapResampler::resample(const pixmap_s& dst, double dx1, double dy1, double dx2,
                               double dy2, const pixmap_s& src, double sx, double sy) {
  if (!stage_ || !dst.data || !src.data || src.width < 1 || src.height < 1) return;
  // Converts an edge pair to a range of whole pixels by rounding, so 2.5 becomes 3. hi is
  // exclusive, reversed edges are swapped, the range is clipped to the image, and an empty one
  // ends the call.
  auto span = [](double a1, double a2, int limit, int64_t& lo, int64_t& hi) {
    lo = floor_div(round_i64(a1 * 65536.0) + 32768, 65536);
    hi = floor_div(32768 + trunc_i64(a2 * 65536.0), 65536);
    if (lo > hi) std::swap(lo, hi);
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, limit);
    return lo < hi;
  };
  int64_t x1, x2, y1, y2;
  if (!span(dx1, dx2, dst.width, x1, x2) || !span(dy1, dy2, dst.height, y1, y2)) return;
  const int hk = stage_->windowWidth();
  const int vk = stage_->windowHeight();
  resampler_pass_s pass;
  pass.x.du = du_;
  pass.y.du = dv_;
  // Taking off (K - 1) / 2 pixels centres the window on the sample point: for K = 4, -1.5 plus the
  // half-pixel centre starts it at source pixel -1. The unclipped dx1 is passed as the start, so
  // clipping the target does not shift the picture.
  pass.x.compute(static_cast<int>(x1), static_cast<int>(x2), round_i64(dx1 * 65536.0),
                 round_i64(sx * 65536.0) - int64_t{hk - 1} * 32768, src.width, hk);
  pass.y.compute(static_cast<int>(y1), static_cast<int>(y2), round_i64(dy1 * 65536.0),
                 round_i64(sy * 65536.0) - int64_t{vk - 1} * 32768, src.height, vk);
  // Only the target pointer moves to the clipped corner; the source offset is already contained in
  // the axis positions.
  pass.dst = dst.data + y1 * dst.pitch + x1 * 4;
  pass.dst_pitch = dst.pitch;
  pass.src = src.data;
  pass.src_pitch = src.pitch;
  pass.src_width = src.width;
  pass.src_height = src.height;
  stage_->process(pass);
}

// ---- direct Lanczos -------------------------------------------------------------------

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (std::fabs(x) >= 3.0) return 0.0;
  const double px = kPi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

namespace {

// One pass along rows: `count` output pixels per line from `n` input pixels; the
// lines are `lines` apart and pixels `step` apart (in pixels) in both images.
void lanczos_pass(const uint8_t* in, int n, uint8_t* out, int count, int lines,
                  ptrdiff_t in_line, ptrdiff_t in_step, ptrdiff_t out_line, ptrdiff_t out_step,
                  int a, std::vector<double>& weights) {
  // When shrinking, q squeezes the distances and r widens the reach to match. From 32 to 8 pixels
  // with a = 3, scale is 0.25 and r is 12, so x = 2 has centre 8 and covers inputs -3 to 21, of
  // which 0 to 21 exist.
  const double scale = static_cast<double>(count) / n;
  const double q = std::min(scale, 1.0);
  const double r = scale > 1.0 ? a : a / scale;
  for (int x = 0; x < count; ++x) {
    const double centre = x / scale;
    const int64_t first = trunc_i64(centre + 0.5 - r);
    const int64_t last = trunc_i64(static_cast<double>(first) + 2.0 * r);
    weights.clear();
    int64_t lo = -1;
    double total = 0.0;
    for (int64_t i = std::max<int64_t>(first, 0); i <= last && i < n; ++i) {
      const double wgt = lanczos3((centre - static_cast<double>(i)) * q);
      if (lo < 0) lo = i;
      weights.push_back(wgt);
      // Dividing by the sum of the weights actually used keeps the brightness even where the
      // window is cut off at an edge.
      total += wgt;
    }
    for (int y = 0; y < lines; ++y) {
      double sum[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < weights.size(); ++k) {
        if (weights[k] == 0.0) continue;
        const uint8_t* p = in + y * in_line + (lo + static_cast<int64_t>(k)) * in_step * 4;
        for (int c = 0; c < 4; ++c) sum[c] += weights[k] * p[c];
      }
      uint8_t* o = out + y * out_line + x * out_step * 4;
      for (int c = 0; c < 4; ++c) {
        double v = total != 0.0 ? sum[c] / total : 0.0;
        // The negative lobes of Lanczos can push a sum outside the byte range, so it is clamped
        // before the cast, which then drops the fraction.
        v = std::clamp(v, 0.0, 255.0);
        o[c] = static_cast<uint8_t>(static_cast<int>(v));
      }
    }
  }
}

}  // namespace

// Both images must be tightly packed, with rows of exactly width * 4 bytes, and dst must hold dw *
// dh pixels.
bool resize_lanczos_direct(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh,
                           int a) {
  if (!src || !dst || sw < 1 || sh < 1 || dw < 1 || dh < 1) return false;
  if (sw == dw && sh == dh) {
    std::memcpy(dst, src, static_cast<size_t>(sw) * sh * 4);
    return true;
  }
  // Holds the half-finished image, dw wide and sh high. The second pass runs the same routine down
  // its columns by swapping the roles of line and step distance.
  std::vector<uint8_t> scratch;
  std::vector<double> weights;
  try {
    scratch.resize(static_cast<size_t>(dw) * sh * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Rows: sw -> dw for every source row.
  lanczos_pass(src, sw, scratch.data(), dw, sh, ptrdiff_t{sw} * 4, 1, ptrdiff_t{dw} * 4, 1, a,
               weights);
  // Columns: sh -> dh for every scratch column.
  lanczos_pass(scratch.data(), sh, dst, dh, dw, 4, dw, 4, dw, a, weights);
  return true;
}

// ---- bitmap_c::resize -----------------------------------------------------------------

bool resize_configure(PixmapResampler& r, int w, int h, int mode, int src_w, int src_h) {
  if (w < 1 || h < 1) return false;
  int filter = kResamplerPoint;
  bool interp = true;
  double a = 0.0;
  // Modes 1 and 3 share the linear filter, and 2 and 4 the same cubic; the higher number of each
  // pair also widens the filter when shrinking. Unlisted modes pick the nearest source pixel.
  switch (mode) {
    case 1: filter = kResamplerLinear; break;
    case 2: filter = kResamplerCubic; a = -0.75; break;
    case 3: filter = kResamplerLinear; interp = false; break;
    case 4: filter = kResamplerCubic; a = -0.75; interp = false; break;
    case 5: filter = kResamplerCubic; a = -0.6; interp = false; break;
    case 6: filter = kResamplerCubic; a = -1.0; interp = false; break;
    case 7: filter = kResamplerLanczos3; interp = false; break;
    default: break;
  }
  // Has to come before configure, which builds the cubic tables from the parameter.
  if (filter == kResamplerCubic) r.setCubicParameter(a);
  return r.configure(w, h, kPixmapFormat32, src_w, src_h, kPixmapFormat32, filter, filter, interp);
}

// w and h must be the sizes given to resize_configure, since the steps were derived from them.
void resize_run(PixmapResampler& r, bitmap_c& dst, const bitmap_c& src, int w, int h) {
  r.resample(pixmap_s::from_bitmap(dst), 0, 0, w, h, pixmap_s::from_bitmap(src), 0, 0);
}

bool bitmap_c::resize(bitmap_c& dst, const bitmap_c& src_in, int w, int h, int mode) {
  const bitmap_c src(src_in);  // keeps the source alive when dst is the same bitmap
  if (src.bits_per_pixel() != 32) return false;
  if (!dst.create32(w, h)) return false;
  // One short side is enough: a 60 x 10 target takes this path as well, and mode is then ignored.
  // resize_lanczos_direct rejects an empty source itself, so the check for that can follow.
  if (w < 16 || h < 16) {
    return resize_lanczos_direct(src.pixels(), src.width(), src.height(), dst.pixels(), w, h, 3);
  }
  // An empty source has no pixel to sample.
  if (src.width() < 1 || src.height() < 1) return false;
  PixmapResampler r;
  if (!resize_configure(r, w, h, mode, src.width(), src.height())) return false;
  resize_run(r, dst, src, w, h);
  return true;
}

}  // namespace servlib
