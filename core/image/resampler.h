// The image resampler behind bitmap_c::resize.
//
// Targets of 16 pixels or more in both directions go through PixmapResampler, a
// separable resampler: each source row is filtered horizontally into a ring of row
// buffers, then the buffered rows are filtered vertically. Positions are 16.16 fixed
// point, filters are 256-phase tables of 2.14 integer coefficients, and taps outside
// the image read the nearest edge pixel. Smaller targets use resize_lanczos_direct,
// a two-pass Lanczos resize in double precision.
//
// Filter modes of bitmap_c::resize:
//   0 (and any unknown value) point       3 linear               6 cubic, A = -1.0
//   1 linear, interpolation only          4 cubic, A = -0.75     7 Lanczos3
//   2 cubic A = -0.75, interpolation only 5 cubic, A = -0.6
// "Interpolation only" keeps the kernel at its natural width when shrinking; the other
// modes widen it by the reduction factor.
//
// All four bytes of a pixel (blue, green, red, alpha) are filtered as independent
// 8-bit channels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace servlib {

class bitmap_c;

constexpr int kPixmapFormat32 = 8;

// Image descriptor handed to the resampler.
struct pixmap_s {
  uint8_t* data = nullptr;
  const void* palette = nullptr;
  int width = 0;
  int height = 0;
  ptrdiff_t pitch = 0;
  int format = 0;
  int plane[4] = {0, 0, 0, 0};

  static pixmap_s from_bitmap(bitmap_c& bitmap);
  static pixmap_s from_bitmap(const bitmap_c& bitmap);  // for sources only
};

enum resampler_filter_e : int {
  kResamplerPoint = 0,
  kResamplerLinear = 1,
  kResamplerCubic = 2,
  kResamplerLanczos3 = 3,
};

// One direction of a pass. Positions and steps are 16.16 source pixels. The span of
// destination pixels is split into runs, in this order: precopy (every tap left of
// the image: the first source pixel), preclip (some taps left), active (all taps
// inside), postclip (some taps right), postcopy (every tap right: the last source
// pixel); or, when no pixel has all its taps inside, precopy, dualclip, postcopy.
struct resampler_axis_s {
  int count = 0;
  int64_t u = 0;   // first tap of the first pixel after the precopy run
  int64_t du = 0;  // step per destination pixel
  int precopy = 0;
  int preclip = 0;
  int active = 0;
  int postclip = 0;
  int postcopy = 0;
  int dualclip = 0;

  // x1..x2 (exclusive) destination span; start = 16.16 destination position of the
  // span's origin; base = 16.16 source origin less half the kernel; W = source size;
  // K = taps. `du` must be set and positive.
  void compute(int x1, int x2, int64_t start, int64_t base, int W, int K);
};

// Everything a pass needs: where to write, what to read, and the two axes.
struct resampler_pass_s {
  uint8_t* dst = nullptr;  // first processed destination pixel
  ptrdiff_t dst_pitch = 0;
  const uint8_t* src = nullptr;
  ptrdiff_t src_pitch = 0;
  int src_width = 0;
  int src_height = 0;
  resampler_axis_s x;
  resampler_axis_s y;
};

// ---- filters ------------------------------------------------------------------------

class IResamplerFilter {
 public:
  virtual ~IResamplerFilter() = default;
  virtual int tapCount() const = 0;
  // Writes 256 phases x tapCount() kernel values; tap k of phase i samples the kernel
  // at s x (k - (taps / 2 - 1) - i / 256).
  void fillTable(float* out) const;
  virtual double kernel(double t) const = 0;
  double scale() const { return scale_; }

 protected:
  explicit IResamplerFilter(double scale) : scale_(scale) {}
  double scale_;
};

class ResamplerLinearFilter final : public IResamplerFilter {
 public:
  explicit ResamplerLinearFilter(double scale) : IResamplerFilter(scale) {}
  int tapCount() const override;
  double kernel(double t) const override;
};

class ResamplerCubicFilter final : public IResamplerFilter {
 public:
  ResamplerCubicFilter(double scale, double a) : IResamplerFilter(scale), a_(a) {}
  int tapCount() const override;
  double kernel(double t) const override;

 private:
  double a_;
};

class ResamplerLanczos3Filter final : public IResamplerFilter {
 public:
  explicit ResamplerLanczos3Filter(double scale) : IResamplerFilter(scale) {}
  int tapCount() const override;
  double kernel(double t) const override;
};

// 256 phases x taps coefficients in 2.14 fixed point: each phase scaled so that its
// sum is 16384 (single precision), rounded to nearest with ties to even.
std::vector<int32_t> build_filter_table(const IResamplerFilter& filter);

// ---- stages -------------------------------------------------------------------------

class IResamplerStage {
 public:
  virtual ~IResamplerStage() = default;
  virtual void process(const resampler_pass_s&) {}
  virtual int windowWidth() const { return 1; }
  virtual int windowHeight() const { return 1; }
};

// Filters one row: count destination pixels, the first tap of pixel i at u + i x du.
class IResamplerSeparableRowStage {
 public:
  virtual ~IResamplerSeparableRowStage() = default;
  virtual void processRow(uint8_t* dst, const uint8_t* src, int count, int64_t u,
                          int64_t du) const = 0;
  virtual int window() const = 0;
};

// Combines window() row buffers into one destination row; the phase comes from the
// row's 16.16 position v.
class IResamplerSeparableColStage {
 public:
  virtual ~IResamplerSeparableColStage() = default;
  virtual int window() const = 0;
  virtual void processColumn(uint8_t* dst, const uint8_t* const* rows, int count,
                             int64_t v) const = 0;
};

class ResamplerSeparablePointRowStage final : public IResamplerSeparableRowStage {
 public:
  void processRow(uint8_t* dst, const uint8_t* src, int count, int64_t u,
                  int64_t du) const override;
  int window() const override { return 1; }
};

class ResamplerSeparableLinearRowStage final : public IResamplerSeparableRowStage {
 public:
  void processRow(uint8_t* dst, const uint8_t* src, int count, int64_t u,
                  int64_t du) const override;
  int window() const override { return 2; }
};

class ResamplerSeparableLinearColStage final : public IResamplerSeparableColStage {
 public:
  int window() const override { return 2; }
  void processColumn(uint8_t* dst, const uint8_t* const* rows, int count,
                     int64_t v) const override;
};

class ResamplerSeparableTableRowStage : public IResamplerSeparableRowStage {
 public:
  explicit ResamplerSeparableTableRowStage(const IResamplerFilter& filter);
  void processRow(uint8_t* dst, const uint8_t* src, int count, int64_t u,
                  int64_t du) const override;
  int window() const override { return taps_; }
  const std::vector<int32_t>& table() const { return table_; }

 private:
  int taps_;
  std::vector<int32_t> table_;
  std::vector<uint32_t> pairs_;  // the same coefficients as 16-bit pairs for SSE2
};

class ResamplerSeparableTableColStage : public IResamplerSeparableColStage {
 public:
  explicit ResamplerSeparableTableColStage(const IResamplerFilter& filter);
  int window() const override { return taps_; }
  void processColumn(uint8_t* dst, const uint8_t* const* rows, int count,
                     int64_t v) const override;
  const std::vector<int32_t>& table() const { return table_; }

 private:
  int taps_;
  std::vector<int32_t> table_;
  std::vector<uint32_t> pairs_;  // the same coefficients as 16-bit pairs for SSE2
};

// The 4-tap cubic stages: table stages over ResamplerCubicFilter(1, A).
class ResamplerSeparableCubicRowStage final : public ResamplerSeparableTableRowStage {
 public:
  explicit ResamplerSeparableCubicRowStage(double a);
};

class ResamplerSeparableCubicColStage final : public ResamplerSeparableTableColStage {
 public:
  explicit ResamplerSeparableCubicColStage(double a);
};

// A row stage, an optional column stage, and the row buffers between them.
class ResamplerSeparableStage final : public IResamplerStage {
 public:
  ResamplerSeparableStage(std::unique_ptr<IResamplerSeparableRowStage> row,
                          std::unique_ptr<IResamplerSeparableColStage> col);
  void process(const resampler_pass_s& pass) override;
  int windowWidth() const override { return htaps_; }
  int windowHeight() const override { return vtaps_; }
  const IResamplerSeparableRowStage* rowStage() const { return row_.get(); }
  const IResamplerSeparableColStage* colStage() const { return col_.get(); }

 private:
  void processSourceRow(uint8_t* dst, const uint8_t* src);
  void processPoint();
  void processFiltered();

  std::unique_ptr<IResamplerSeparableRowStage> row_;
  std::unique_ptr<IResamplerSeparableColStage> col_;
  int vtaps_;
  int htaps_;
  resampler_pass_s pass_;
  std::vector<uint8_t> scratch_;  // padded copy of a source row's edge
};

// ---- the resampler -------------------------------------------------------------------

class IPixmapResampler {
 public:
  virtual ~IPixmapResampler() = default;
  virtual void setCubicParameter(double a) = 0;
  virtual bool configure(double dst_w, double dst_h, int dst_format, double src_w,
                         double src_h, int src_format, int hfilter, int vfilter,
                         bool interpolation_only) = 0;
  virtual void reset() = 0;
  virtual void resample(const pixmap_s& dst, double dx1, double dy1, double dx2, double dy2,
                        const pixmap_s& src, double sx, double sy) = 0;
};

class PixmapResampler final : public IPixmapResampler {
 public:
  PixmapResampler() = default;
  ~PixmapResampler() override { reset(); }
  void setCubicParameter(double a) override { a_ = a; }
  // False for a format other than kPixmapFormat32, or for sizes whose 16.16 step is 0
  // or does not fit (a zero destination, or one over 65536 times the source).
  bool configure(double dst_w, double dst_h, int dst_format, double src_w, double src_h,
                 int src_format, int hfilter, int vfilter, bool interpolation_only) override;
  void reset() override { stage_.reset(); }
  // Fills the destination span dx1..dx2, dy1..dy2 (clipped to the destination) from
  // the source placed at sx, sy. Does nothing unless configured, or for an empty
  // source or span.
  void resample(const pixmap_s& dst, double dx1, double dy1, double dx2, double dy2,
                const pixmap_s& src, double sx, double sy) override;
  const ResamplerSeparableStage* stage() const { return stage_.get(); }

 private:
  std::unique_ptr<ResamplerSeparableStage> stage_;
  double a_ = -0.6;
  int64_t du_ = 0;
  int64_t dv_ = 0;
};

// Two-pass Lanczos resize in double precision for small targets (support `a`, 3 for
// Lanczos3). False for a size below 1 or a null pointer.
bool resize_lanczos_direct(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh,
                           int a);
double lanczos3(double x);

// bitmap_c::resize in two steps, usable on their own.
bool resize_configure(PixmapResampler& r, int w, int h, int mode, int src_w, int src_h);
void resize_run(PixmapResampler& r, bitmap_c& dst, const bitmap_c& src, int w, int h);

}  // namespace servlib
