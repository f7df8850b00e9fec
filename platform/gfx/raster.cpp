#include "platform/gfx/raster.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/cpu.h"

namespace plat::gfx::raster {
namespace {

// ---- 8-bit arithmetic ----------------------------------------------------------------

// x / 255 rounded to the nearest integer, for 0 <= x <= 255 * 255 * 4.
inline uint32_t div255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }
inline uint32_t channel(uint32_t c, int i) { return (c >> (8 * i)) & 0xFF; }
inline uint32_t alphaOf(uint32_t c) { return c >> 24; }

// x / 255 rounded, as div255, in each of eight 16-bit lanes holding at most 255 * 255:
// with y = x + 128, (y + (y >> 8)) >> 8 is the high half of y * 257 (y * 257 / 65536
// lies less than one 256th above (y + (y >> 8)) / 256, so both round down alike).
inline __m128i div255x8(__m128i x) {
  return _mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

// Four channels of four pixels at once: x * y / 255, rounded.
inline __m128i mulChannels(__m128i a, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
  __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
  return _mm_packus_epi16(div255x8(lo), div255x8(hi));
}

// The alpha of each of four pixels, in all four of its channels.
inline __m128i replicateAlpha(__m128i c) {
  __m128i a = _mm_srli_epi32(c, 24);
  a = _mm_or_si128(a, _mm_slli_epi32(a, 8));
  return _mm_or_si128(a, _mm_slli_epi32(a, 16));
}

// a * w + b * (255 - w), / 255 rounded, on 16-bit channels.
inline __m128i lerpWide(__m128i a, __m128i b, __m128i w) {
  const __m128i left = _mm_sub_epi16(_mm_set1_epi16(255), w);
  return div255x8(_mm_add_epi16(_mm_mullo_epi16(a, w), _mm_mullo_epi16(b, left)));
}

// a * w + b * (255 - w), / 255 rounded, with w per pixel in all of its channels.
inline __m128i lerpChannels(__m128i a, __m128i b, __m128i w) {
  const __m128i z = _mm_setzero_si128();
  return _mm_packus_epi16(lerpWide(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(w, z)),
                          lerpWide(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(w, z)));
}

inline uint32_t replicate(uint32_t a) { return a * 0x01010101u; }

// The same on eight pixels, in functions built for AVX2 and called only where the
// processor has it: 256-bit operations that work on two 128-bit halves, each as the
// four-pixel ones do, or the four-pixel ones on each half; each lane's result is the
// same.
#define RASTER_AVX2 __attribute__((target("avx2")))

RASTER_AVX2 inline __m256i div255x16(__m256i x) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}

RASTER_AVX2 inline __m256i mulChannels8(__m256i a, __m256i b) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
  __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
  return _mm256_packus_epi16(div255x16(lo), div255x16(hi));
}

RASTER_AVX2 inline __m256i replicateAlpha8(__m256i c) {
  __m256i a = _mm256_srli_epi32(c, 24);
  a = _mm256_or_si256(a, _mm256_slli_epi32(a, 8));
  return _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
}

RASTER_AVX2 inline __m256i lerpWide8(__m256i a, __m256i b, __m256i w) {
  const __m256i left = _mm256_sub_epi16(_mm256_set1_epi16(255), w);
  return div255x16(_mm256_add_epi16(_mm256_mullo_epi16(a, w), _mm256_mullo_epi16(b, left)));
}

RASTER_AVX2 inline __m256i lerpChannels8(__m256i a, __m256i b, __m256i w) {
  const __m256i z = _mm256_setzero_si256();
  return _mm256_packus_epi16(
      lerpWide8(_mm256_unpacklo_epi8(a, z), _mm256_unpacklo_epi8(b, z), _mm256_unpacklo_epi8(w, z)),
      lerpWide8(_mm256_unpackhi_epi8(a, z), _mm256_unpackhi_epi8(b, z), _mm256_unpackhi_epi8(w, z)));
}

RASTER_AVX2 inline __m256i load8(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Which width the pixel loops use: eight lanes by default where the processor has AVX2.
std::atomic<bool> g_eightLanes{plat::processorHasAvx2()};

// ---- Fixed point ---------------------------------------------------------------------

constexpr int kSubBits = 8;
constexpr int64_t kSub = 1 << kSubBits;

inline int64_t floorDiv(int64_t n, int64_t d) {  // d > 0
  int64_t q = n / d;
  if ((n % d) != 0 && n < 0) --q;
  return q;
}
inline int64_t ceilDiv(int64_t n, int64_t d) { return -floorDiv(-n, d); }

// Positions beyond this many pixels are not drawn (the device clips to a band inside).
constexpr float kMaxCoordinate = 4194304.0f;

template <class V>
inline bool drawable(const V& v) {
  return std::fabs(v.x) <= kMaxCoordinate && std::fabs(v.y) <= kMaxCoordinate;
}

// v * kSub rounded to the nearest, a half to the even one (nearbyint in the default
// mode): within 2^51 by adding and taking away 1.5 * 2^52, which rounds alike, as the
// library call showed in frames of small triangles.
inline int64_t snap(float v) {
  const double x = static_cast<double>(v) * kSub;
  if (std::fabs(x) < 0x1p51) return static_cast<int64_t>((x + 0x1.8p52) - 0x1.8p52);
  return static_cast<int64_t>(std::nearbyint(x));
}

// The pixel whose centre is nearest v, a half going to the lower pixel.
inline int64_t nearestPixel(double v) { return static_cast<int64_t>(std::ceil(v - 0.5)); }

// Float to int that is defined for every input: NaN and values beyond +-2^30 clamp.
inline int32_t floorToInt(float t) {
  if (!(t > -1073741824.0f)) return -1073741824;
  if (!(t < 1073741824.0f)) return 1073741824;
  int32_t i = static_cast<int32_t>(t);
  return static_cast<float>(i) > t ? i - 1 : i;
}

// ---- Sampling ------------------------------------------------------------------------

// Index of texel i along an axis of n texels; -1 for the border.
inline int32_t address(uint32_t mode, int32_t i, int32_t n) {
  switch (mode) {
    case 2: {  // mirror
      int32_t period = 2 * n;
      int32_t m = i % period;
      if (m < 0) m += period;
      return m < n ? m : period - 1 - m;
    }
    case 3: return std::clamp(i, 0, n - 1);        // clamp
    case 4: return i >= 0 && i < n ? i : -1;       // border
    default: {                                     // wrap
      if ((n & (n - 1)) == 0) return i & (n - 1);
      int32_t m = i % n;
      return m < 0 ? m + n : m;
    }
  }
}

inline uint32_t fetch(const Sampler& s, const TexelView& t, int32_t x, int32_t y) {
  int32_t ax = address(s.addressU, x, static_cast<int32_t>(t.width));
  int32_t ay = address(s.addressV, y, static_cast<int32_t>(t.height));
  if (ax < 0 || ay < 0) return s.border;
  return t.texels[static_cast<size_t>(ay) * t.pitch + static_cast<uint32_t>(ax)];
}

// Four lanes at a time, for the addressing modes fastAxis() accepts: floor(x) defined
// for every input (NaN becomes the low bound), and a texel index wrapped or clamped.
inline __m128i floorLanes(__m128 x) {
  const __m128 lo = _mm_set1_ps(-1073741824.0f), hi = _mm_set1_ps(1073741824.0f);
  x = _mm_min_ps(_mm_max_ps(x, lo), hi);
  x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
  __m128i i = _mm_cvttps_epi32(x);
  return _mm_sub_epi32(i, _mm_and_si128(_mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), x)),
                                        _mm_set1_epi32(1)));
}

inline __m128i addressLanes(__m128i i, uint32_t mode, int32_t count) {
  if (mode == 3) {  // clamp
    __m128i last = _mm_set1_epi32(count - 1);
    i = _mm_andnot_si128(_mm_cmplt_epi32(i, _mm_setzero_si128()), i);
    __m128i over = _mm_cmpgt_epi32(i, last);
    return _mm_or_si128(_mm_andnot_si128(over, i), _mm_and_si128(over, last));
  }
  return _mm_and_si128(i, _mm_set1_epi32(count - 1));  // wrap, a power of two
}

// The weight of the second texel along an axis from the texel position c and its floor
// i: round(fraction * 256), 0 .. 256; a fraction that is not a number weighs 0.
inline __m128i weightLanes(__m128 c, __m128i i) {
  __m128 f = _mm_sub_ps(c, _mm_cvtepi32_ps(i));
  f = _mm_and_ps(f, _mm_cmpord_ps(f, f));
  f = _mm_add_ps(_mm_mul_ps(f, _mm_set1_ps(256.0f)), _mm_set1_ps(0.5f));
  return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(f, _mm_setzero_ps()), _mm_set1_ps(256.0f)));
}

// The bilinear blend of four pixels' texels, c00 and c10 from the upper row, c01 and c11
// from the lower, with weights wx and wy in 1/256 (one 32-bit lane per pixel): each
// row in 16 bits (at most 255 * 256), then the two rows in 32 bits; the sum of texel
// times weight (in 1/65536) plus one half, truncated. The rows are moved to signed 16
// bits (less 32768) so that one multiply-add per channel weighs both; the 32768 * 256
// it takes off comes back with the half.
//
// One formula for both widths: P is the prefix of the vector operations (_mm for four
// pixels in 128 bits, _mm256 for eight in 256), S the suffix of the whole-register
// ones; every 256-bit operation used works on each 128-bit half as the 128-bit one does,
// so pixels 0..3 and 4..7 of eight come out as two blends of four.
//
// The result is left in 16 bits per channel, pixels 0 and 1 in lo, 2 and 3 in hi (the
// layout of unpacking the packed result's bytes with zeros), for the callers that go on
// in 16 bits.
#define RASTER_BILINEAR(NAME, ATTR, V, P, S)                                                           \
  ATTR inline void NAME##Weighed(V c00, V c10, V c01, V c11, V wx, V wy0, V wy1, V wy2, V wy3, V* lo,    \
                                V* hi) {                                                               \
    const V zero = P##_setzero_##S(), full = P##_set1_epi16(256), flip = P##_set1_epi16(-32768);       \
    /* Each pixel's weight in its four channels: pixels 0 and 1 (lo), 2 and 3 (hi). */                 \
    V wxPair = P##_or_##S(wx, P##_slli_epi32(wx, 16));                                                 \
    V wxLo = P##_unpacklo_epi32(wxPair, wxPair), wxHi = P##_unpackhi_epi32(wxPair, wxPair);            \
    V wxLoLeft = P##_sub_epi16(full, wxLo), wxHiLeft = P##_sub_epi16(full, wxHi);                      \
    V topLo = P##_add_epi16(P##_mullo_epi16(P##_unpacklo_epi8(c00, zero), wxLoLeft),                   \
                            P##_mullo_epi16(P##_unpacklo_epi8(c10, zero), wxLo));                      \
    V topHi = P##_add_epi16(P##_mullo_epi16(P##_unpackhi_epi8(c00, zero), wxHiLeft),                   \
                            P##_mullo_epi16(P##_unpackhi_epi8(c10, zero), wxHi));                      \
    V bottomLo = P##_add_epi16(P##_mullo_epi16(P##_unpacklo_epi8(c01, zero), wxLoLeft),                \
                               P##_mullo_epi16(P##_unpacklo_epi8(c11, zero), wxLo));                   \
    V bottomHi = P##_add_epi16(P##_mullo_epi16(P##_unpackhi_epi8(c01, zero), wxHiLeft),                \
                               P##_mullo_epi16(P##_unpackhi_epi8(c11, zero), wxHi));                   \
    topLo = P##_xor_##S(topLo, flip), topHi = P##_xor_##S(topHi, flip);                                \
    bottomLo = P##_xor_##S(bottomLo, flip), bottomHi = P##_xor_##S(bottomHi, flip);                    \
    /* (256 - wy, wy) of each pixel (wyK: pixel K of each four), against (top, bottom). */            \
    const V bias = P##_set1_epi32(32768 * 256 + 32768);                                                \
    V p0 = P##_madd_epi16(P##_unpacklo_epi16(topLo, bottomLo), wy0);                                   \
    V p1 = P##_madd_epi16(P##_unpackhi_epi16(topLo, bottomLo), wy1);                                   \
    V p2 = P##_madd_epi16(P##_unpacklo_epi16(topHi, bottomHi), wy2);                                   \
    V p3 = P##_madd_epi16(P##_unpackhi_epi16(topHi, bottomHi), wy3);                                   \
    p0 = P##_srli_epi32(P##_add_epi32(p0, bias), 16), p1 = P##_srli_epi32(P##_add_epi32(p1, bias), 16); \
    p2 = P##_srli_epi32(P##_add_epi32(p2, bias), 16), p3 = P##_srli_epi32(P##_add_epi32(p3, bias), 16); \
    *lo = P##_packs_epi32(p0, p1), *hi = P##_packs_epi32(p2, p3);                                      \
  }                                                                                                    \
  /* (256 - wy, wy) of each pixel in one lane. */                                                      \
  ATTR inline V NAME##Pairs(V wy) { return P##_or_##S(P##_sub_epi32(P##_set1_epi32(256), wy), P##_slli_epi32(wy, 16)); } \
  /* Each pixel's (256 - wy, wy) for NAME##Weighed, from them in one lane each. */                   \
  ATTR inline void NAME##Spread(V w, V* wy0, V* wy1, V* wy2, V* wy3) {                                  \
    *wy0 = P##_shuffle_epi32(w, 0x00), *wy1 = P##_shuffle_epi32(w, 0x55);                              \
    *wy2 = P##_shuffle_epi32(w, 0xAA), *wy3 = P##_shuffle_epi32(w, 0xFF);                              \
  }

RASTER_BILINEAR(bilinear4, , __m128i, _mm, si128)

inline __m128i bilinear4(__m128i c00, __m128i c10, __m128i c01, __m128i c11, __m128i wx, __m128i wy) {
  __m128i w[4], lo, hi;
  bilinear4Spread(bilinear4Pairs(wy), &w[0], &w[1], &w[2], &w[3]);
  bilinear4Weighed(c00, c10, c01, c11, wx, w[0], w[1], w[2], w[3], &lo, &hi);
  return _mm_packus_epi16(lo, hi);
}

// Point sampling of n (a multiple of 4) coordinates: the texel positions four at a
// time, then the texels.
void samplePointRow(const Sampler& s, const TexelView& t, const float* us, const float* vs,
                    uint32_t* out, int n) {
  const __m128 w = _mm_set1_ps(static_cast<float>(t.width)), h = _mm_set1_ps(static_cast<float>(t.height));
  const int32_t tw = static_cast<int32_t>(t.width), th = static_cast<int32_t>(t.height);
  alignas(16) int32_t xs[4], ys[4];
  for (int k = 0; k < n; k += 4) {
    __m128i x = addressLanes(floorLanes(_mm_mul_ps(_mm_load_ps(us + k), w)), s.addressU, tw);
    __m128i y = addressLanes(floorLanes(_mm_mul_ps(_mm_load_ps(vs + k), h)), s.addressV, th);
    _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
    _mm_store_si128(reinterpret_cast<__m128i*>(ys), y);
    for (int j = 0; j < 4; ++j) out[k + j] = t.texels[static_cast<size_t>(ys[j]) * t.pitch + static_cast<uint32_t>(xs[j])];
  }
}

// Linear sampling of n (a multiple of 4) coordinates, as sampleLinear: positions and
// weights four at a time, the sixteen texels one by one, the blend four at a time.
void sampleLinearRow(const Sampler& s, const TexelView& t, const float* us, const float* vs,
                     uint32_t* out, int n) {
  const __m128 w = _mm_set1_ps(static_cast<float>(t.width)), h = _mm_set1_ps(static_cast<float>(t.height));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i one = _mm_set1_epi32(1);
  const int32_t tw = static_cast<int32_t>(t.width), th = static_cast<int32_t>(t.height);
  alignas(16) int32_t x0[4], x1[4], y0[4], y1[4];
  alignas(16) uint32_t c[4][4];
  for (int k = 0; k < n; k += 4) {
    __m128 cu = _mm_sub_ps(_mm_mul_ps(_mm_load_ps(us + k), w), half);
    __m128 cv = _mm_sub_ps(_mm_mul_ps(_mm_load_ps(vs + k), h), half);
    __m128i iu = floorLanes(cu), iv = floorLanes(cv);
    _mm_store_si128(reinterpret_cast<__m128i*>(x0), addressLanes(iu, s.addressU, tw));
    _mm_store_si128(reinterpret_cast<__m128i*>(x1), addressLanes(_mm_add_epi32(iu, one), s.addressU, tw));
    _mm_store_si128(reinterpret_cast<__m128i*>(y0), addressLanes(iv, s.addressV, th));
    _mm_store_si128(reinterpret_cast<__m128i*>(y1), addressLanes(_mm_add_epi32(iv, one), s.addressV, th));
    for (int j = 0; j < 4; ++j) {
      const uint32_t* r0 = t.texels + static_cast<size_t>(y0[j]) * t.pitch;
      const uint32_t* r1 = t.texels + static_cast<size_t>(y1[j]) * t.pitch;
      c[0][j] = r0[x0[j]], c[1][j] = r0[x1[j]], c[2][j] = r1[x0[j]], c[3][j] = r1[x1[j]];
    }
    auto texels = [&](int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(c[i])); };
    _mm_store_si128(reinterpret_cast<__m128i*>(out + k),
                    bilinear4(texels(0), texels(1), texels(2), texels(3), weightLanes(cu, iu), weightLanes(cv, iv)));
  }
}

// ---- Sampling eight lanes at a time (AVX2) --------------------------------------------

RASTER_AVX2 inline __m256i floorLanes8(__m256 x) {
  const __m256 lo = _mm256_set1_ps(-1073741824.0f), hi = _mm256_set1_ps(1073741824.0f);
  x = _mm256_min_ps(_mm256_max_ps(x, lo), hi);
  x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
  __m256i i = _mm256_cvttps_epi32(x);
  return _mm256_sub_epi32(i, _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(i), x, _CMP_GT_OQ)),
                                              _mm256_set1_epi32(1)));
}

RASTER_AVX2 inline __m256i addressLanes8(__m256i i, uint32_t mode, int32_t count) {
  if (mode == 3) return _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()), _mm256_set1_epi32(count - 1));
  return _mm256_and_si256(i, _mm256_set1_epi32(count - 1));
}

RASTER_AVX2 inline __m256i weightLanes8(__m256 c, __m256i i) {
  __m256 f = _mm256_sub_ps(c, _mm256_cvtepi32_ps(i));
  f = _mm256_and_ps(f, _mm256_cmp_ps(f, f, _CMP_ORD_Q));
  f = _mm256_add_ps(_mm256_mul_ps(f, _mm256_set1_ps(256.0f)), _mm256_set1_ps(0.5f));
  return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(f, _mm256_setzero_ps()), _mm256_set1_ps(256.0f)));
}

RASTER_BILINEAR(bilinear8, RASTER_AVX2, __m256i, _mm256, si256)

// One texture level sampled eight coordinates at a time, for the addressing fastAxis()
// accepts, the texels gathered by a 32-bit index (pitch * height must fit).
struct Gather8 {
  float width = 0, height = 0;
  int32_t pitch = 0, columns = 0, rows = 0;
  uint32_t addressU = 0, addressV = 0;
  const int* texels = nullptr;
  Gather8() = default;
  Gather8(const Sampler& s, const TexelView& t)
      : width(static_cast<float>(t.width)), height(static_cast<float>(t.height)),
        pitch(static_cast<int32_t>(t.pitch)), columns(static_cast<int32_t>(t.width)),
        rows(static_cast<int32_t>(t.height)), addressU(s.addressU), addressV(s.addressV),
        texels(reinterpret_cast<const int*>(t.texels)) {}
  static bool fits(const TexelView& t) { return static_cast<uint64_t>(t.pitch) * t.height <= INT32_MAX; }
};

// floor(x) of each lane as floorLanes8 gives it and, for linear sampling, the weight of
// its fraction as weightLanes8 gives it. kModest: every lane is known to be a number
// within +-2^28, where rounding down is the same and neither needs holding to a range.
template <bool kModest>
RASTER_AVX2 inline __m256i floor8(__m256 x) {
  if constexpr (kModest) return _mm256_cvttps_epi32(_mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
  return floorLanes8(x);
}

template <bool kModest>
RASTER_AVX2 inline __m256i floorAndWeight8(__m256 x, __m256i* weight) {
  if constexpr (kModest) {
    const __m256 whole = _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256 fraction = _mm256_sub_ps(x, whole);
    *weight = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(fraction, _mm256_set1_ps(256.0f)), _mm256_set1_ps(0.5f)));
    return _mm256_cvttps_epi32(whole);
  }
  const __m256i i = floorLanes8(x);
  *weight = weightLanes8(x, i);
  return i;
}

// The offsets (row times pitch) of the texel rows of eight coordinates v, for point
// sampling.
template <bool kModest>
RASTER_AVX2 inline __m256i pointRows8(const Gather8& g, __m256 v) {
  __m256i y = addressLanes8(floor8<kModest>(_mm256_mul_ps(v, _mm256_set1_ps(g.height))), g.addressV, g.rows);
  return _mm256_mullo_epi32(y, _mm256_set1_epi32(g.pitch));
}

// Sixteen texels side by side, from lo and hi, picked by index 0 .. 15 in each lane.
RASTER_AVX2 inline __m256i pick16(__m256i lo, __m256i hi, __m256i index) {
  return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, index), _mm256_permutevar8x32_epi32(hi, index),
                            _mm256_cmpgt_epi32(index, _mm256_set1_epi32(7)));
}

// Where all eight lanes read one texel row (rows: the same offset in every lane) and
// their columns lie within sixteen from the first lane's (or within the row's last
// sixteen): the window's first column and each lane's index in it, else false. Two
// loads and a permute then stand in for a gather.
RASTER_AVX2 inline bool window16(const Gather8& g, __m256i x0, __m256i x1, int* start, __m256i* d0, __m256i* d1) {
  if (g.columns < 16) return false;
  const int first = std::min(_mm256_cvtsi256_si32(x0), g.columns - 16);
  const __m256i base = _mm256_set1_epi32(first), last = _mm256_set1_epi32(15);
  *d0 = _mm256_sub_epi32(x0, base), *d1 = _mm256_sub_epi32(x1, base);
  // Unsigned: a column before the first is far past the last.
  const __m256i inside = _mm256_cmpeq_epi32(_mm256_max_epu32(_mm256_max_epu32(*d0, *d1), last), last);
  *start = first;
  return _mm256_movemask_epi8(inside) == -1;
}

// samplePoint on eight coordinates, the rows' offsets from pointRows8; kUniform: all
// eight lanes' rows are the same.
template <bool kModest, bool kUniform = false>
RASTER_AVX2 inline __m256i samplePointAt8(const Gather8& g, __m256 u, __m256i rows) {
  __m256i x = addressLanes8(floor8<kModest>(_mm256_mul_ps(u, _mm256_set1_ps(g.width))), g.addressU, g.columns);
  if constexpr (kUniform) {
    int start;
    __m256i d;
    if (window16(g, x, x, &start, &d, &d)) {
      const int* at = g.texels + _mm256_cvtsi256_si32(rows) + start;
      return pick16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 8)), d);
    }
  }
  return _mm256_i32gather_epi32(g.texels, _mm256_add_epi32(rows, x), 4);
}

// The texels at the eight indices and the ones after them (left and right), gathered as
// four 64-bit pairs twice.
RASTER_AVX2 inline void gatherPairs8(const int* texels, __m256i at, __m256i* left, __m256i* right) {
  const auto* pairs = reinterpret_cast<const long long*>(texels);
  // Pixels 0..3 and 4..7, each pair (left, right) in one 64-bit lane.
  __m256 a = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(at), 4));
  __m256 b = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(at, 1), 4));
  // Lefts and rights apart (pixels 0 1 4 5 | 2 3 6 7), then in order.
  const __m256i l = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i r = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  *left = _mm256_permute4x64_epi64(l, _MM_SHUFFLE(3, 1, 2, 0));
  *right = _mm256_permute4x64_epi64(r, _MM_SHUFFLE(3, 1, 2, 0));
}

// The two texel rows of eight coordinates v for linear sampling: their offsets (row
// times pitch) and the lower one's weight as bilinear8Pairs takes it.
struct LinearRows8 {
  __m256i upper, lower, weights;
};

template <bool kModest>
RASTER_AVX2 __attribute__((always_inline)) inline LinearRows8 linearRows8(const Gather8& g, __m256 v) {
  const __m256i one = _mm256_set1_epi32(1), pitch = _mm256_set1_epi32(g.pitch);
  __m256 cv = _mm256_sub_ps(_mm256_mul_ps(v, _mm256_set1_ps(g.height)), _mm256_set1_ps(0.5f));
  __m256i wy;
  __m256i iv = floorAndWeight8<kModest>(cv, &wy);
  return LinearRows8{_mm256_mullo_epi32(addressLanes8(iv, g.addressV, g.rows), pitch),
                     _mm256_mullo_epi32(addressLanes8(_mm256_add_epi32(iv, one), g.addressV, g.rows), pitch),
                     bilinear8Pairs(wy)};
}

// sampleLinear on eight coordinates, the result in 16 bits (as bilinear8Weighed): the rows
// from linearRows8; kUniform: all eight lanes' rows are the same.
template <bool kModest, bool kUniform = false>
RASTER_AVX2 __attribute__((always_inline)) inline void sampleLinearAt8(const Gather8& g, __m256 u, const LinearRows8& rows,
                                                                       __m256i* lo, __m256i* hi) {
  const __m256i one = _mm256_set1_epi32(1);
  __m256 cu = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(g.width)), _mm256_set1_ps(0.5f));
  __m256i wx;
  __m256i iu = floorAndWeight8<kModest>(cu, &wx);
  __m256i x0 = addressLanes8(iu, g.addressU, g.columns);
  __m256i x1 = addressLanes8(_mm256_add_epi32(iu, one), g.addressU, g.columns);
  const __m256i r0 = rows.upper, r1 = rows.lower;
  __m256i c00, c10, c01, c11, d0, d1;
  int start;
  if (kUniform && window16(g, x0, x1, &start, &d0, &d1)) {
    const int* upper = g.texels + _mm256_cvtsi256_si32(r0) + start;
    const int* lower = g.texels + _mm256_cvtsi256_si32(r1) + start;
    const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper));
    const __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + 8));
    const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower));
    const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + 8));
    c00 = pick16(u0, u1, d0), c10 = pick16(u0, u1, d1), c01 = pick16(l0, l1, d0), c11 = pick16(l0, l1, d1);
  } else if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(x1, _mm256_add_epi32(x0, one))) == -1) {
    // Every pixel's two texels of a row lie side by side: one 64-bit load each.
    gatherPairs8(g.texels, _mm256_add_epi32(r0, x0), &c00, &c10);
    gatherPairs8(g.texels, _mm256_add_epi32(r1, x0), &c01, &c11);
  } else {
    c00 = _mm256_i32gather_epi32(g.texels, _mm256_add_epi32(r0, x0), 4);
    c10 = _mm256_i32gather_epi32(g.texels, _mm256_add_epi32(r0, x1), 4);
    c01 = _mm256_i32gather_epi32(g.texels, _mm256_add_epi32(r1, x0), 4);
    c11 = _mm256_i32gather_epi32(g.texels, _mm256_add_epi32(r1, x1), 4);
  }
  __m256i w[4] = {rows.weights, rows.weights, rows.weights, rows.weights};
  if constexpr (!kUniform) bilinear8Spread(rows.weights, &w[0], &w[1], &w[2], &w[3]);
  bilinear8Weighed(c00, c10, c01, c11, wx, w[0], w[1], w[2], w[3], lo, hi);
}

// Where the columns x0 and x1 of all eight lanes lie within eight texels of a row from
// two before the first lane's (held within the row): the window's first column and each
// lane's index in it, else false. One load and a permute then stand in for a gather;
// the window reaches back so that columns that fall from lane to lane fit as well.
RASTER_AVX2 inline bool window8(const Gather8& g, __m256i x0, __m256i x1, int* start, __m256i* d0, __m256i* d1) {
  if (g.columns < 8) return false;
  const int first = std::clamp(_mm256_cvtsi256_si32(x0) - 2, 0, g.columns - 8);
  const __m256i base = _mm256_set1_epi32(first);
  *d0 = _mm256_sub_epi32(x0, base), *d1 = _mm256_sub_epi32(x1, base);
  *start = first;
  // Unsigned: a column before the first is far past the last.
  const __m256i high = _mm256_srli_epi32(_mm256_or_si256(*d0, *d1), 3);
  return _mm256_testz_si256(high, high);
}

// The texels of an eight-texel window of a row (first: its start) at each lane's two
// indices in it (d0 and d1, as window8 gives them).
RASTER_AVX2 inline void pickRow8(const int* first, __m256i d0, __m256i d1, __m256i* c0, __m256i* c1) {
  const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
  *c0 = _mm256_permutevar8x32_epi32(row, d0), *c1 = _mm256_permutevar8x32_epi32(row, d1);
}

// The lanes whose value is the last lane's (worked out only where a path needs them).
RASTER_AVX2 inline __m256i lastLanes8(__m256i v) {
  return _mm256_cmpeq_epi32(v, _mm256_shuffle_epi32(_mm256_permute4x64_epi64(v, 0xFF), 0xFF));
}

// The texels of sampleLinear on eight coordinates of a shader's lookup. Where the lanes
// read the same two texel rows (a magnified texture), or the first lane's two rows and
// the last lane's (the pixel rows of a chunk on either side of a texel row's edge),
// each keeps its own weight between them, and their texels come from loads of the rows
// picked lane by lane.
//
// Each lane's four texels (c: c00, c10, c01, c11), its weight along u (wx) and its
// (256 - wy, wy) pair (wy), for bilinear8Channels.
template <bool kModest>
RASTER_AVX2 __attribute__((always_inline)) inline void linearTexels8(const Gather8& g, __m256 u, __m256 v, __m256i c[4],
                                                                     __m256i* wxOut, __m256i* wyOut) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256 cv = _mm256_sub_ps(_mm256_mul_ps(v, _mm256_set1_ps(g.height)), _mm256_set1_ps(0.5f));
  __m256i wy;
  const __m256i iv = floorAndWeight8<kModest>(cv, &wy);
  const __m256 cu = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(g.width)), _mm256_set1_ps(0.5f));
  __m256i wx;
  const __m256i iu = floorAndWeight8<kModest>(cu, &wx);
  const __m256i x0 = addressLanes8(iu, g.addressU, g.columns);
  const __m256i x1 = addressLanes8(_mm256_add_epi32(iu, one), g.addressU, g.columns);
  const __m256i pitch = _mm256_set1_epi32(g.pitch);
  const __m256i r0 = _mm256_mullo_epi32(addressLanes8(iv, g.addressV, g.rows), pitch);
  const __m256i r1 = _mm256_mullo_epi32(addressLanes8(_mm256_add_epi32(iv, one), g.addressV, g.rows), pitch);
  // Lanes whose row index is the first lane's, and the last lane's: the same index gives
  // the same two rows. (Lanes held at an edge from different indices read the same rows
  // too; those take the slower ways below.)
  const __m256i isFirst = _mm256_cmpeq_epi32(iv, _mm256_broadcastd_epi32(_mm256_castsi256_si128(iv)));
  const int* upper = g.texels + _mm256_cvtsi256_si32(r0);
  const int* lower = g.texels + _mm256_cvtsi256_si32(r1);
  __m256i c00, c10, c01, c11, d0, d1;
  int start;
  const bool shared = _mm256_movemask_epi8(isFirst) == -1;
  if (shared && window8(g, x0, x1, &start, &d0, &d1)) {
    pickRow8(upper + start, d0, d1, &c00, &c10);
    pickRow8(lower + start, d0, d1, &c01, &c11);
  } else if (shared && window16(g, x0, x1, &start, &d0, &d1)) {
    const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + start));
    const __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + start + 8));
    const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + start));
    const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + start + 8));
    c00 = pick16(u0, u1, d0), c10 = pick16(u0, u1, d1), c01 = pick16(l0, l1, d0), c11 = pick16(l0, l1, d1);
  } else if (!shared && _mm256_movemask_epi8(_mm256_or_si256(isFirst, lastLanes8(iv))) == -1 &&
             window8(g, x0, x1, &start, &d0, &d1)) {
    // The last lane's rows where a lane's are not the first lane's.
    const int* lastUpper = g.texels + _mm256_extract_epi32(r0, 7);
    const int* lastLower = g.texels + _mm256_extract_epi32(r1, 7);
    __m256i a00, a10, a01, a11;
    pickRow8(upper + start, d0, d1, &c00, &c10);
    pickRow8(lower + start, d0, d1, &c01, &c11);
    pickRow8(lastUpper + start, d0, d1, &a00, &a10);
    pickRow8(lastLower + start, d0, d1, &a01, &a11);
    // Whole lanes chosen by their sign (isFirst is all ones or none in a lane).
    auto pick = [isFirst](__m256i last, __m256i first) RASTER_AVX2 {
      return _mm256_castps_si256(
          _mm256_blendv_ps(_mm256_castsi256_ps(last), _mm256_castsi256_ps(first), _mm256_castsi256_ps(isFirst)));
    };
    c00 = pick(a00, c00), c10 = pick(a10, c10), c01 = pick(a01, c01), c11 = pick(a11, c11);
  } else if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(x1, _mm256_add_epi32(x0, one))) == -1) {
    // Every pixel's two texels of a row lie side by side: one 64-bit load each.
    gatherPairs8(g.texels, _mm256_add_epi32(r0, x0), &c00, &c10);
    gatherPairs8(g.texels, _mm256_add_epi32(r1, x0), &c01, &c11);
  } else {
    c00 = _mm256_i32gather_epi32(g.texels, _mm256_add_epi32(r0, x0), 4);
    c10 = _mm256_i32gather_epi32(g.texels, _mm256_add_epi32(r0, x1), 4);
    c01 = _mm256_i32gather_epi32(g.texels, _mm256_add_epi32(r1, x0), 4);
    c11 = _mm256_i32gather_epi32(g.texels, _mm256_add_epi32(r1, x1), 4);
  }
  c[0] = c00, c[1] = c10, c[2] = c01, c[3] = c11;
  *wxOut = wx, *wyOut = bilinear8Pairs(wy);
}

// The blend of bilinear8Weighed (the same sums, channel by channel) of eight lanes'
// texels from linearTexels8: each pixel's b, g, r and a, 0 .. 255, in its own 32-bit lane
// (pixel order). Each texel's even bytes and odd ones are taken apart in 16-bit halves of
// its own lane, which keep each pixel's weights where they are: far fewer shuffles than
// unpacking the bytes takes. The lower row's halves are taken the other way round, so
// that one blend of 16-bit halves puts a channel's two rows side by side in its pixel's
// lane.
struct Channels8 {
  __m256i b, g, r, a;
};

RASTER_AVX2 __attribute__((always_inline)) inline Channels8 bilinear8Channels(const __m256i c[4], __m256i wx, __m256i wy) {
  const __m256i low = _mm256_set1_epi16(0xFF), full = _mm256_set1_epi16(256), flip = _mm256_set1_epi16(-32768);
  const __m256i right = _mm256_or_si256(wx, _mm256_slli_epi32(wx, 16)), left = _mm256_sub_epi16(full, right);
  // Each row's blend along u in 16 bits (at most 255 * 256), less 32768 as
  // bilinear8Weighed takes it, of two channels (the pair's order in the lane as the
  // texels' bytes are picked: the upper row's b r and g a, the lower row's r b and a g).
  auto across = [&](__m256i c0Even, __m256i c1Even, __m256i c0Odd, __m256i c1Odd, __m256i* even, __m256i* odd) RASTER_AVX2 {
    *even = _mm256_xor_si256(_mm256_add_epi16(_mm256_mullo_epi16(c0Even, left), _mm256_mullo_epi16(c1Even, right)), flip);
    *odd = _mm256_xor_si256(_mm256_add_epi16(_mm256_mullo_epi16(c0Odd, left), _mm256_mullo_epi16(c1Odd, right)), flip);
  };
  // The lower row's channels: r b (bytes 2 and 0) and a g (bytes 3 and 1) of each texel.
  const __m256i rb = _mm256_setr_epi8(2, -1, 0, -1, 6, -1, 4, -1, 10, -1, 8, -1, 14, -1, 12, -1, 2, -1, 0, -1, 6, -1, 4, -1,
                                      10, -1, 8, -1, 14, -1, 12, -1);
  const __m256i ag = _mm256_setr_epi8(3, -1, 1, -1, 7, -1, 5, -1, 11, -1, 9, -1, 15, -1, 13, -1, 3, -1, 1, -1, 7, -1, 5, -1,
                                      11, -1, 9, -1, 15, -1, 13, -1);
  __m256i topBr, topGa, bottomRb, bottomAg;
  across(_mm256_and_si256(c[0], low), _mm256_and_si256(c[1], low), _mm256_srli_epi16(c[0], 8),
         _mm256_srli_epi16(c[1], 8), &topBr, &topGa);
  across(_mm256_shuffle_epi8(c[2], rb), _mm256_shuffle_epi8(c[3], rb), _mm256_shuffle_epi8(c[2], ag),
         _mm256_shuffle_epi8(c[3], ag), &bottomRb, &bottomAg);
  // Each channel's (top, bottom) in its pixel's lane against the pixel's (256 - wy, wy);
  // the second channel of a pair comes as (bottom, top), against (wy, 256 - wy).
  const __m256i bias = _mm256_set1_epi32(32768 * 256 + 32768);
  const __m256i swapped = _mm256_shuffle_epi8(
      wy, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15,
                           12, 13));
  auto down = [&](__m256i top, __m256i bottom, __m256i* first, __m256i* second) RASTER_AVX2 {
    *first = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_blend_epi16(top, bottom, 0xAA), wy), bias), 16);
    *second =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_blend_epi16(bottom, top, 0xAA), swapped), bias), 16);
  };
  Channels8 out;
  down(topBr, bottomRb, &out.b, &out.r);
  down(topGa, bottomAg, &out.g, &out.a);
  return out;
}

// The channels as packed ARGB texels.
RASTER_AVX2 __attribute__((always_inline)) inline __m256i packChannels8(const Channels8& k) {
  // Four pixels' b, then g, r and a (each half), then a pixel's four bytes side by side.
  const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(k.b, k.g), _mm256_packus_epi32(k.r, k.a));
  return _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                                     9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}

// sampleLinear on eight coordinates of a shader's lookup, packed ARGB.
template <bool kModest>
RASTER_AVX2 __attribute__((always_inline)) inline __m256i sampleLinearLanes8(const Gather8& g, __m256 u, __m256 v) {
  __m256i c[4], wx, wy;
  linearTexels8<kModest>(g, u, v, c, &wx, &wy);
  return packChannels8(bilinear8Channels(c, wx, wy));
}

// The channels as floats of 0 .. 1 in r, g, b and a (lane k of each pixel k's), the same
// conversion and product as storeUnit8's.
RASTER_AVX2 __attribute__((always_inline)) inline void unitChannels8(const Channels8& k, __m256* r, __m256* g, __m256* b,
                                                                     __m256* a) {
  const __m256 unit = _mm256_set1_ps(1.0f / 255.0f);
  *b = _mm256_mul_ps(_mm256_cvtepi32_ps(k.b), unit), *g = _mm256_mul_ps(_mm256_cvtepi32_ps(k.g), unit);
  *r = _mm256_mul_ps(_mm256_cvtepi32_ps(k.r), unit), *a = _mm256_mul_ps(_mm256_cvtepi32_ps(k.a), unit);
}

// samplePoint on eight coordinates of a shader's lookup. Where the lanes read one texel
// row, or the first lane's row and the last lane's within eight columns, loads of the
// rows stand in for the gather.
template <bool kModest>
RASTER_AVX2 __attribute__((always_inline)) inline __m256i samplePointLanes8(const Gather8& g, __m256 u, __m256 v) {
  const __m256i rows = pointRows8<kModest>(g, v);
  const __m256i lastRow = _mm256_permutevar8x32_epi32(rows, _mm256_set1_epi32(7));
  const __m256i isFirst = _mm256_cmpeq_epi32(rows, _mm256_broadcastd_epi32(_mm256_castsi256_si128(rows)));
  if (_mm256_movemask_epi8(isFirst) == -1) return samplePointAt8<kModest, true>(g, u, rows);
  const __m256i x = addressLanes8(floor8<kModest>(_mm256_mul_ps(u, _mm256_set1_ps(g.width))), g.addressU, g.columns);
  int start;
  __m256i d;
  if (_mm256_movemask_epi8(_mm256_or_si256(isFirst, _mm256_cmpeq_epi32(rows, lastRow))) == -1 &&
      window8(g, x, x, &start, &d, &d)) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.texels + _mm256_cvtsi256_si32(rows) + start));
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.texels + _mm256_cvtsi256_si32(lastRow) + start));
    return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(last, d), _mm256_permutevar8x32_epi32(first, d), isFirst);
  }
  return _mm256_i32gather_epi32(g.texels, _mm256_add_epi32(rows, x), 4);
}

// A mask of the first n lanes of eight (n below 8): masked loads read only those (the
// others as 0, nothing past them touched), masked stores write only those.
RASTER_AVX2 inline __m256i firstLanes8(int n) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Eight pixels' r, g, b and a into rows of each from lane k; only the rows' first `lanes`
// are written.
RASTER_AVX2 inline void storeFloats8(__m256 fr, __m256 fg, __m256 fb, __m256 fa, float* const rgba[4], int k, int lanes) {
  if (k + 8 <= lanes) {
    _mm256_storeu_ps(rgba[0] + k, fr), _mm256_storeu_ps(rgba[1] + k, fg);
    _mm256_storeu_ps(rgba[2] + k, fb), _mm256_storeu_ps(rgba[3] + k, fa);
    return;
  }
  const __m256i first = firstLanes8(lanes - k);
  _mm256_maskstore_ps(rgba[0] + k, first, fr), _mm256_maskstore_ps(rgba[1] + k, first, fg);
  _mm256_maskstore_ps(rgba[2] + k, first, fb), _mm256_maskstore_ps(rgba[3] + k, first, fa);
}

// Eight pixels' channels (0 .. 255 in 32-bit lanes) as floats of 0 .. 1 in rows of r, g, b
// and a from lane k, the same conversion and product as unpacking the ARGB texels lane by
// lane, as storeFloats8 writes them.
RASTER_AVX2 inline void storeUnit8(__m256i r, __m256i g, __m256i b, __m256i a, float* const rgba[4], int k, int lanes) {
  const __m256 unit = _mm256_set1_ps(1.0f / 255.0f);
  storeFloats8(_mm256_mul_ps(_mm256_cvtepi32_ps(r), unit), _mm256_mul_ps(_mm256_cvtepi32_ps(g), unit),
               _mm256_mul_ps(_mm256_cvtepi32_ps(b), unit), _mm256_mul_ps(_mm256_cvtepi32_ps(a), unit), rgba, k, lanes);
}

// Point or linear sampling of n coordinates (a multiple of 8), eight at a time, into
// packed ARGB texels (argb) or, kUnit, floats of 0 .. 1 in rows of r, g, b and a (the
// first `lanes` of them; the coordinates past `lanes` are not read but taken as 0).
// Eight whose texel positions are all numbers well within range (what a shader's
// lookups nearly always are) take the short floor.
template <bool kLinear, bool kUnit>
RASTER_AVX2 void sampleRows8(const Gather8& level, const float* us, const float* vs, int n, uint32_t* argb,
                             float* const rgba[4], int lanes) {
  const Gather8 g = level;  // a copy the stores cannot touch: read once
  float* const rows[4] = {kUnit ? rgba[0] : nullptr, kUnit ? rgba[1] : nullptr, kUnit ? rgba[2] : nullptr,
                          kUnit ? rgba[3] : nullptr};  // likewise
  // |u| below 2^27 / width keeps |u * width - 0.5| below 2^28 (and v alike).
  const __m256 limitU = _mm256_set1_ps(134217728.0f / g.width), limitV = _mm256_set1_ps(134217728.0f / g.height);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  for (int k = 0; k < n; k += 8) {
    __m256 u, v;
    if (k + 8 <= lanes) {
      u = _mm256_loadu_ps(us + k), v = _mm256_loadu_ps(vs + k);
    } else {
      const __m256i first = firstLanes8(lanes - k);
      u = _mm256_maskload_ps(us + k, first), v = _mm256_maskload_ps(vs + k, first);
    }
    // Not below the limit: out of range, or not a number.
    const __m256 far = _mm256_or_ps(_mm256_cmp_ps(_mm256_and_ps(u, magnitude), limitU, _CMP_NLT_UQ),
                                    _mm256_cmp_ps(_mm256_and_ps(v, magnitude), limitV, _CMP_NLT_UQ));
    const bool modest = _mm256_testz_ps(far, far);
    if constexpr (kLinear) {
      // The texels by either floor, then one blend.
      __m256i c[4], wx, wy;
      if (modest) {
        linearTexels8<true>(g, u, v, c, &wx, &wy);
      } else {
        linearTexels8<false>(g, u, v, c, &wx, &wy);
      }
      const Channels8 channels = bilinear8Channels(c, wx, wy);
      if constexpr (kUnit) {
        __m256 fr, fg, fb, fa;
        unitChannels8(channels, &fr, &fg, &fb, &fa);
        storeFloats8(fr, fg, fb, fa, rows, k, lanes);
      } else {
        _mm256_store_si256(reinterpret_cast<__m256i*>(argb + k), packChannels8(channels));
      }
    } else {
      const __m256i c = modest ? samplePointLanes8<true>(g, u, v) : samplePointLanes8<false>(g, u, v);
      if constexpr (kUnit) {
        const __m256i low = _mm256_set1_epi32(0xFF);
        storeUnit8(_mm256_and_si256(_mm256_srli_epi32(c, 16), low), _mm256_and_si256(_mm256_srli_epi32(c, 8), low),
                   _mm256_and_si256(c, low), _mm256_srli_epi32(c, 24), rows, k, lanes);
      } else {
        _mm256_store_si256(reinterpret_cast<__m256i*>(argb + k), c);
      }
    }
  }
}

// sample() of eight coordinates with a level of detail each, the levels and weights
// picked per lane as sample() picks them: the lanes that read the same level with the
// same filter looked up together (the others' results dropped), then the levels blended
// in mixed with each lane's weight by sample()'s sums. levels: every level of s from
// the top one in use down, as eight-lane lookups take them (eightLaneLevel).
RASTER_AVX2 __m256i sampleLevels8(const Sampler& s, const Gather8* levels, __m256 u, __m256 v, __m256 lod) {
  const uint32_t base = std::min(s.maxMipLevel, s.levelCount - 1);
  const __m256 zero = _mm256_setzero_ps();
  lod = _mm256_add_ps(lod, _mm256_set1_ps(s.lodBias));
  // Not above 0 (or not a number): magnified, from the top level in use.
  const __m256 minified = _mm256_cmp_ps(lod, zero, _CMP_GT_OQ);
  const __m256i linear = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_set1_epi32(s.magFilter >= 2)),
                                                              _mm256_castsi256_ps(_mm256_set1_epi32(s.minFilter >= 2)),
                                                              minified));
  __m256i a = _mm256_set1_epi32(static_cast<int32_t>(base)), b = a, weight = _mm256_setzero_si256();
  __m256 mixed = zero;  // the lanes blending in level b
  if (s.mipFilter != 0 && s.levelCount != 1) {
    const __m256 last = _mm256_set1_ps(static_cast<float>(s.levelCount - 1));
    const __m256 first = _mm256_set1_ps(static_cast<float>(base));
    const int floor = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    __m256 picked;
    if (s.mipFilter == 1) {
      picked = _mm256_min_ps(_mm256_add_ps(_mm256_round_ps(_mm256_add_ps(lod, _mm256_set1_ps(0.5f)), floor), first), last);
    } else {
      const __m256 whole = _mm256_round_ps(lod, floor);
      // weight(): the fraction in 1/256, rounded, 0 where it is not above 0 (or not a number).
      const __m256 q = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(lod, whole), _mm256_set1_ps(256.0f)), _mm256_set1_ps(0.5f));
      weight = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_and_ps(q, _mm256_cmp_ps(q, zero, _CMP_GT_OQ)), _mm256_set1_ps(256.0f)));
      picked = _mm256_min_ps(_mm256_add_ps(whole, first), last);
      const __m256 next = _mm256_min_ps(_mm256_add_ps(picked, _mm256_set1_ps(1.0f)), last);
      mixed = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(weight, _mm256_setzero_si256())),
                               _mm256_and_ps(_mm256_cmp_ps(picked, next, _CMP_NEQ_UQ), minified));
      b = _mm256_cvttps_epi32(next);
    }
    a = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(_mm256_cvttps_epi32(picked)), minified));
  }
  auto lookUp = [&](uint32_t key) RASTER_AVX2 {
    const Gather8& g = levels[(key >> 1) - base];
    if (!(key & 1)) return samplePointLanes8<false>(g, u, v);
    return sampleLinearLanes8<false>(g, u, v);
  };
  // Each level read once for the lanes reading it: the first fills every lane.
  alignas(32) uint32_t keys[8];
  __m256i out = _mm256_setzero_si256();
  const __m256i firstKeys = _mm256_add_epi32(_mm256_add_epi32(a, a), linear);
  _mm256_store_si256(reinterpret_cast<__m256i*>(keys), firstKeys);
  for (uint32_t left = 0xFF, pass = 0; left; ++pass) {
    const uint32_t key = keys[__builtin_ctz(left)];
    const __m256i same = _mm256_cmpeq_epi32(firstKeys, _mm256_set1_epi32(static_cast<int32_t>(key)));
    out = pass == 0 ? lookUp(key) : _mm256_blendv_epi8(out, lookUp(key), same);
    left &= ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(same)));
  }
  auto mixing = static_cast<uint32_t>(_mm256_movemask_ps(mixed));
  if (!mixing) return out;
  // The levels blended in: each channel (a (256 - w) + b w + 128) >> 8, in 16 bits
  // (at most 255 * 256 + 128), pixels 0 1 | 4 5 low and 2 3 | 6 7 high.
  const __m256i secondKeys = _mm256_add_epi32(_mm256_add_epi32(b, b), linear);
  _mm256_store_si256(reinterpret_cast<__m256i*>(keys), secondKeys);
  const __m256i full = _mm256_set1_epi16(256), half = _mm256_set1_epi16(128), none = _mm256_setzero_si256();
  const __m256i pair = _mm256_or_si256(weight, _mm256_slli_epi32(weight, 16));
  const __m256i wLo = _mm256_unpacklo_epi32(pair, pair), wHi = _mm256_unpackhi_epi32(pair, pair);
  while (mixing) {
    const uint32_t key = keys[__builtin_ctz(mixing)];
    const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(secondKeys, _mm256_set1_epi32(static_cast<int32_t>(key))),
                                          _mm256_castps_si256(mixed));
    const __m256i other = lookUp(key);
    const __m256i lo = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(out, none), _mm256_sub_epi16(full, wLo)),
                                          _mm256_mullo_epi16(_mm256_unpacklo_epi8(other, none), wLo)),
                         half),
        8);
    const __m256i hi = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(out, none), _mm256_sub_epi16(full, wHi)),
                                          _mm256_mullo_epi16(_mm256_unpackhi_epi8(other, none), wHi)),
                         half),
        8);
    out = _mm256_blendv_epi8(out, _mm256_packus_epi16(lo, hi), same);
    mixing &= ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(same)));
  }
  return out;
}

RASTER_AVX2 void sampleLevelsRow8(const Sampler& s, const Gather8* levels, const float* us, const float* vs,
                                  const float* lods, uint32_t* out, int n) {
  for (int k = 0; k + 8 <= n; k += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                        sampleLevels8(s, levels, _mm256_loadu_ps(us + k), _mm256_loadu_ps(vs + k), _mm256_loadu_ps(lods + k)));
  }
}

RASTER_AVX2 void sampleRow8(const Gather8& level, bool linear, const float* us, const float* vs, uint32_t* out, int n) {
  if (linear) {
    sampleRows8<true, false>(level, us, vs, n, out, nullptr, n);
  } else {
    sampleRows8<false, false>(level, us, vs, n, out, nullptr, n);
  }
}

// The bilinear blend of four texels, as bilinear4 does it.
inline uint32_t bilinear(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t wx, uint32_t wy) {
  auto lane = [](uint32_t v) { return _mm_cvtsi32_si128(static_cast<int>(v)); };
  return static_cast<uint32_t>(
      _mm_cvtsi128_si32(bilinear4(lane(c00), lane(c10), lane(c01), lane(c11), lane(wx), lane(wy))));
}

}  // namespace

int32_t addressTexel(uint32_t mode, int32_t i, int32_t n) { return address(mode, i, n); }

namespace {

// Whether the row samplers handle this addressing.
bool fastAxis(uint32_t mode, uint32_t size) {
  return mode == 3 || (mode != 2 && mode != 4 && (size & (size - 1)) == 0);
}

uint32_t samplePoint(const Sampler& s, const TexelView& t, float u, float v) {
  return fetch(s, t, floorToInt(u * static_cast<float>(t.width)),
               floorToInt(v * static_cast<float>(t.height)));
}

// Weights in 1/256: the fraction of a texel position, rounded, held to 0 .. 256 (a
// fraction that is not a number weighs 0).
inline uint32_t weight(float frac) {
  float q = frac * 256.0f + 0.5f;
  return !(q > 0.0f) ? 0 : q >= 256.0f ? 256 : static_cast<uint32_t>(q);
}

uint32_t sampleLinear(const Sampler& s, const TexelView& t, float u, float v) {
  float tu = u * static_cast<float>(t.width) - 0.5f;
  float tv = v * static_cast<float>(t.height) - 0.5f;
  int32_t x0 = floorToInt(tu), y0 = floorToInt(tv);
  float fu = tu - static_cast<float>(x0), fv = tv - static_cast<float>(y0);
  uint32_t wx = weight(fu), wy = weight(fv);
  int32_t w = static_cast<int32_t>(t.width), h = static_cast<int32_t>(t.height);
  int32_t ax0 = address(s.addressU, x0, w), ax1 = address(s.addressU, x0 + 1, w);
  int32_t ay0 = address(s.addressV, y0, h), ay1 = address(s.addressV, y0 + 1, h);
  auto at = [&](int32_t x, int32_t y) {
    return x < 0 || y < 0 ? s.border : t.texels[static_cast<size_t>(y) * t.pitch + static_cast<uint32_t>(x)];
  };
  return bilinear(at(ax0, ay0), at(ax1, ay0), at(ax0, ay1), at(ax1, ay1), wx, wy);
}

uint32_t sampleLevel(const Sampler& s, uint32_t level, float u, float v, bool linear) {
  const TexelView& t = s.levels[level];
  return linear ? sampleLinear(s, t, u, v) : samplePoint(s, t, u, v);
}

}  // namespace

Lanes lanes() { return g_eightLanes.load(std::memory_order_relaxed) ? Lanes::Eight : Lanes::Four; }

void setLanes(Lanes lanes) {
  g_eightLanes.store(lanes == Lanes::Eight && plat::processorHasAvx2(), std::memory_order_relaxed);
}

uint32_t sample(const Sampler& s, float u, float v, float lod) {
  if (s.levelCount == 0) return 0xFFFFFFFFu;
  uint32_t base = std::min(s.maxMipLevel, s.levelCount - 1);
  lod += s.lodBias;
  if (!(lod > 0.0f)) return sampleLevel(s, base, u, v, s.magFilter >= 2);  // also NaN
  bool linear = s.minFilter >= 2;
  if (s.mipFilter == 0 || s.levelCount == 1) return sampleLevel(s, base, u, v, linear);
  float last = static_cast<float>(s.levelCount - 1);
  if (s.mipFilter == 1) {
    float l = std::min(std::floor(lod + 0.5f) + static_cast<float>(base), last);
    return sampleLevel(s, static_cast<uint32_t>(l), u, v, linear);
  }
  float l0 = std::floor(lod);
  uint32_t w = weight(lod - l0);
  float a = std::min(l0 + static_cast<float>(base), last);
  float b = std::min(a + 1.0f, last);
  uint32_t ca = sampleLevel(s, static_cast<uint32_t>(a), u, v, linear);
  if (w == 0 || a == b) return ca;
  uint32_t cb = sampleLevel(s, static_cast<uint32_t>(b), u, v, linear);
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    out |= ((channel(ca, i) * (256 - w) + channel(cb, i) * w + 128) >> 8) << (8 * i);
  }
  return out;
}

bool compare(uint32_t func, uint32_t value, uint32_t reference) {
  switch (func) {
    case 1: return false;
    case 2: return value < reference;
    case 3: return value == reference;
    case 4: return value <= reference;
    case 5: return value > reference;
    case 6: return value != reference;
    case 7: return value >= reference;
    default: return true;
  }
}

uint32_t stageOp(uint32_t op, uint32_t a, uint32_t b, uint32_t diffuseAlpha, uint32_t textureAlpha,
                 uint32_t factorAlpha, uint32_t currentAlpha) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t x = channel(a, i), y = channel(b, i), r;
    switch (op) {
      case 2: r = x; break;                                          // select arg 1
      case 3: r = y; break;                                          // select arg 2
      case 5: r = std::min(255u, (4 * x * y + 255) / 510); break;   // modulate 2x
      case 6: r = std::min(255u, (8 * x * y + 255) / 510); break;   // modulate 4x
      case 7: r = std::min(255u, x + y); break;                      // add
      case 8: r = static_cast<uint32_t>(std::clamp(static_cast<int32_t>(x + y) - 128, 0, 255)); break;
      case 10: r = x > y ? x - y : 0; break;                         // subtract
      case 12: r = div255(x * diffuseAlpha + y * (255 - diffuseAlpha)); break;
      case 13: r = div255(x * textureAlpha + y * (255 - textureAlpha)); break;
      case 14: r = div255(x * factorAlpha + y * (255 - factorAlpha)); break;
      case 16: r = div255(x * currentAlpha + y * (255 - currentAlpha)); break;
      default: r = div255(x * y); break;                             // modulate
    }
    out |= r << (8 * i);
  }
  return out;
}

namespace {

// The factor of one channel (index i: 0 blue .. 3 alpha).
uint32_t blendFactor(uint32_t f, uint32_t src, uint32_t dst, uint32_t constant, int i) {
  uint32_t as = alphaOf(src), ad = alphaOf(dst);
  switch (f) {
    case 1: return 0;
    case 3: return channel(src, i);
    case 4: return 255 - channel(src, i);
    case 5: return as;
    case 6: return 255 - as;
    case 7: return ad;
    case 8: return 255 - ad;
    case 9: return channel(dst, i);
    case 10: return 255 - channel(dst, i);
    case 11: return i == 3 ? 255 : std::min(as, 255 - ad);
    case 14: return channel(constant, i);
    case 15: return 255 - channel(constant, i);
    default: return 255;  // one
  }
}

uint32_t blendChannel(uint32_t op, uint32_t s, uint32_t fs, uint32_t d, uint32_t fd) {
  switch (op) {
    case 2: {  // subtract
      uint32_t a = s * fs, b = d * fd;
      return a > b ? div255(a - b) : 0;
    }
    case 3: {  // reverse subtract
      uint32_t a = s * fs, b = d * fd;
      return b > a ? div255(b - a) : 0;
    }
    case 4: return std::min(s, d);
    case 5: return std::max(s, d);
    default: return std::min(255u, div255(s * fs + d * fd));
  }
}

}  // namespace

uint32_t blendPixel(const PixelState& st, uint32_t src, uint32_t dst) {
  // The "both" factors name the source and the destination factor at once.
  auto resolve = [](uint32_t sf, uint32_t df, uint32_t* s, uint32_t* d) {
    *s = sf;
    *d = df;
    if (sf == 12) *s = 5, *d = 6;
    if (sf == 13) *s = 6, *d = 5;
  };
  uint32_t sc, dc, sa, da;
  resolve(st.srcBlend, st.destBlend, &sc, &dc);
  if (st.srcBlendAlpha != st.srcBlend || st.destBlendAlpha != st.destBlend ||
      st.blendOpAlpha != st.blendOp) {
    resolve(st.srcBlendAlpha, st.destBlendAlpha, &sa, &da);
  } else {
    sa = sc, da = dc;
  }
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    bool alpha = i == 3;
    uint32_t sf = alpha ? sa : sc, df = alpha ? da : dc;
    uint32_t op = alpha ? st.blendOpAlpha : st.blendOp;
    uint32_t r = blendChannel(op, channel(src, i), blendFactor(sf, src, dst, st.blendFactor, i),
                              channel(dst, i), blendFactor(df, src, dst, st.blendFactor, i));
    out |= r << (8 * i);
  }
  return out;
}

// ---- The rasteriser ------------------------------------------------------------------

namespace {

constexpr int kChunk = 64;
// A chunk of quads' pixels in one of its two rows, with room for a whole vector read
// from the last one.
constexpr int kRowPixels = kQuadLanes / 2 + 8;

// Plane of one interpolated value: value = base + dx * (x - x0) + dy * (y - y0).
struct Plane {
  double at0, dx, dy;
};

// The blends the pixel loops do on whole vectors (Generic: blendPixel, pixel by pixel):
// Over: source alpha and its inverse; Add: one and one; Premultiplied: one and inverse
// source alpha (text and skins drawn from premultiplied texels); AddAlpha: source alpha
// and one (glows).
enum class Blend { None, Generic, Over, Add, Premultiplied, AddAlpha };

// Rows of the target a few ahead are fetched into the cache while one is drawn: each
// row of a small primitive starts a new stretch of memory. Only a row's first
// kAheadColumns pixels: the processor's own prefetch follows a longer row.
constexpr int64_t kAhead = 8;
constexpr int64_t kAheadColumns = 128;

// Inlined where it is called: as a function of its own g++ finds it has no effect
// (a prefetch changes nothing it can see) and drops every call to it.
// Row y's bytes from .. to (offsets in the row) are fetched; with depth, the depth row's
// pixels there too (from and to count four bytes a pixel).
__attribute__((always_inline)) inline void prefetchRow(const Target& t, int64_t y, int64_t from, int64_t to,
                                                       bool depth) {
  const char* row = reinterpret_cast<const char*>(t.colour + static_cast<size_t>(y) * t.pitch);
  for (int64_t at = from; at < to; at += 64) _mm_prefetch(row + at, _MM_HINT_T0);
  _mm_prefetch(row + to, _MM_HINT_T0);
  if (!depth) return;
  const int shift = t.depthFormat == fmt::D16 ? 1 : 0;
  const char* depthRow = reinterpret_cast<const char*>(t.depth + static_cast<size_t>(y) * t.depthPitch);
  for (int64_t at = from >> shift; at < to >> shift; at += 64) _mm_prefetch(depthRow + at, _MM_HINT_T0);
  _mm_prefetch(depthRow + (to >> shift), _MM_HINT_T0);
}

// A triangle's pixels row by row: rows rowBegin .. rowEnd and columns colBegin .. colEnd
// (clipped) bound them; where each edge crosses a row is stepped from row to row: a
// pixel column px is inside an edge when a * px + M >= 0, M = cy * py + c - bias; the
// bound is floor(M / |a|) (its negation for a > 0), kept as a quotient and a remainder
// in 0 .. |a| - 1.
struct RowWalk {
  struct Edge {
    int64_t a;      // coefficient of the pixel column
    int64_t cy;     // coefficient of the pixel row
    int64_t c;      // constant
    int64_t bias;   // 0 for top and left edges, 1 otherwise
  };
  struct Crossing {
    int64_t q, r;          // floor(M / d) and M - q * d at the current row
    int64_t stepQ, stepR;  // the same for cy, M's change from one row to the next
    int64_t d;             // |a|, 0 for a horizontal edge
    int64_t m;             // M (kept up to date for a horizontal edge only)
  };
  Edge e[3];
  Crossing cross[3];
  int64_t rowBegin, rowEnd, colBegin, colEnd;
  int64_t aheadFrom, aheadTo;  // the bytes of each row fetched ahead (see prefetchRow)
  const Target* target;
  bool depthAhead;  // the depth rows fetched too

  // Once the edges are set: the crossings at the first row, its first rows fetched (and
  // their depth where the pixels read it).
  void start(const Target& t, bool depth) {
    target = &t;
    depthAhead = depth;
    aheadFrom = colBegin * 4, aheadTo = std::min(colEnd, colBegin + kAheadColumns - 1) * 4;
    for (int64_t py = rowBegin; py <= std::min(rowEnd, rowBegin + kAhead - 1); ++py) {
      prefetchRow(t, py, aheadFrom, aheadTo, depth);
    }
    for (int i = 0; i < 3; ++i) {
      const Edge& g = e[i];
      Crossing& k = cross[i];
      k.m = g.cy * rowBegin + g.c - g.bias;
      k.d = g.a < 0 ? -g.a : g.a;
      if (k.d == 0) continue;
      k.q = floorDiv(k.m, k.d), k.r = k.m - k.q * k.d;
      k.stepQ = floorDiv(g.cy, k.d), k.stepR = g.cy - k.stepQ * k.d;
    }
  }
  // The columns lo .. hi of row py, false where none; called for each row in order
  // (inlined: a call per row shows in frames of small triangles).
  __attribute__((always_inline)) bool row(int64_t py, int64_t* lo, int64_t* hi) {
    if (py + kAhead <= rowEnd) prefetchRow(*target, py + kAhead, aheadFrom, aheadTo, depthAhead);
    *lo = colBegin, *hi = colEnd;
    // Unrolled, so that each edge's crossing stays in registers from row to row.
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
      Crossing& k = cross[i];
      if (e[i].a > 0) {
        *lo = std::max(*lo, -k.q);
      } else if (e[i].a < 0) {
        *hi = std::min(*hi, k.q);
      } else if (k.m < 0) {
        *hi = *lo - 1;
      }
      if (k.d == 0) {
        k.m += e[i].cy;
        continue;
      }
      // Without a branch: whether the remainder wraps follows the edge's slope row by
      // row, which a branch predicts badly.
      k.q += k.stepQ, k.r += k.stepR;
      const int64_t wrap = -static_cast<int64_t>(k.r >= k.d);
      k.r -= k.d & wrap, k.q -= wrap;
    }
    return *lo <= *hi;
  }
  // Rows first .. first + count - 1 (the next ones of the walk, in order) into lo and
  // hi, as row() gives them (lo > hi where none): one loop with no call in it, so that
  // the crossings stay in registers rather than going back to memory at each call the
  // rows' pixels make.
  void rows(int64_t first, int count, int64_t* lo, int64_t* hi) {
    Crossing k[3] = {cross[0], cross[1], cross[2]};
    const int64_t a[3] = {e[0].a, e[1].a, e[2].a}, cy[3] = {e[0].cy, e[1].cy, e[2].cy};
    for (int n = 0; n < count; ++n) {
      const int64_t py = first + n;
      if (py + kAhead <= rowEnd) prefetchRow(*target, py + kAhead, aheadFrom, aheadTo, depthAhead);
      int64_t l = colBegin, h = colEnd;
#pragma GCC unroll 3
      for (int i = 0; i < 3; ++i) {
        if (a[i] > 0) {
          l = std::max(l, -k[i].q);
        } else if (a[i] < 0) {
          h = std::min(h, k[i].q);
        } else if (k[i].m < 0) {
          h = l - 1;
        }
        if (k[i].d == 0) {
          k[i].m += cy[i];
          continue;
        }
        k[i].q += k[i].stepQ, k[i].r += k[i].stepR;
        const int64_t wrap = -static_cast<int64_t>(k[i].r >= k[i].d);
        k[i].r -= k[i].d & wrap, k[i].q -= wrap;
      }
      lo[n] = l, hi[n] = std::max(h, l - 1);
    }
    for (int i = 0; i < 3; ++i) cross[i] = k[i];
  }
};

// A triangle drawn in one pass (see drawFusedRows): the texture, the planes of its
// coordinates and their origin, the flat colour the texels are multiplied by (255 in
// the channels that take the texel alone), the alpha test (function 8: none).
struct FusedTriangle {
  Gather8 texture;
  Plane u, v;
  double ox, oy;
  uint32_t colour;
  uint32_t alphaFunc, alphaRef;
};
using FusedDraw = void (*)(const FusedTriangle& f, RowWalk& walk);

// A plane over a chunk of quads for a copying program's direct rows: at the chunk's first
// pixel, and its steps, as the chunk's lanes are worked out from them; flat: the same
// value in every lane.
struct CopyPlane {
  float base, dx, dy;
  bool flat, saturated;
};
// The one-pass loop for the sampling and blend; modest: see floor8; uniform: see
// drawFusedRows.
FusedDraw fusedDraw(bool linear, Blend blend, bool modest, bool uniform);

}  // namespace

struct Rasterizer::Impl {
  Target t;
  const PixelState* s = nullptr;

  // What the state needs, worked out once per begin().
  bool needDiffuse = false, needSpecular = false;
  bool needSet[kTexSets] = {};
  bool needLod[kStages] = {};
  bool sampled[kStages] = {};
  bool stageSingle[kStages] = {};
  Blend blend = Blend::None;
  uint32_t keepMask = 0;  // destination bits the colour write mask keeps
  bool alphaTestOn = false, depthOn = false;
  bool wide = false;  // eight lanes (AVX2) instead of four
  bool fusable = false;  // chunks of flat-coloured, affine triangles drawn in one pass
  uint32_t fusedKeep = 0;  // channels of the colour a fused draw leaves at 255 (the texel alone)

  // The primitive being drawn.
  bool perspective = false;
  bool flatDiffuse = false, flatSpecular = false;  // the chunk's colours filled once
  double ox = 0, oy = 0;  // origin of the planes
  Plane rhw{}, z{}, attr[kAttrs]{};
  bool affineLod = true;
  float lodConst[kStages] = {};

  // Per chunk, padded to whole vectors (lanes()).
  alignas(32) float w[kChunk];
  alignas(32) float zs[kChunk];
  alignas(32) float u[kTexSets][kChunk];
  alignas(32) float v[kTexSets][kChunk];
  alignas(32) float lod[kChunk];
  alignas(32) uint32_t diffuse[kChunk];
  alignas(32) uint32_t specular[kChunk];
  alignas(32) uint32_t factor[kChunk];  // the texture factor, filled when a stage reads it
  bool factorFilled = false;
  alignas(32) uint32_t tex[kStages][kChunk];
  alignas(32) uint32_t cur[kChunk];
  alignas(32) uint32_t arg[4][kChunk];
  alignas(32) uint32_t res[kChunk];
  alignas(32) uint8_t live[kChunk];

  void setup();
  void triangle(const Vertex* v[3]);
  void buildPlanes(const Vertex* v[3], const double x[3], const double y[3]);
  // The planes' origin, depth and 1/w, and whether the triangle is in perspective.
  template <class V>
  void basePlanes(const V* v[3], const double x[3], const double y[3]);
  void span(int32_t y, int32_t x0, int32_t x1);
  // The triangle whose planes were just built, drawn in one pass.
  void drawFused(RowWalk& walk);
  // n pixels rounded up to whole vectors.
  int padded(int n) const { return wide ? (n + 7) & ~7 : (n + 3) & ~3; }
  void shade(int32_t x, int32_t y, int n, double px, double py);
  void interpolate(int n, double px, double py);
  void computeLod(uint32_t stage, int n, double px, double py);
  void runStages(int n);
  const uint32_t* argument(uint32_t sel, uint32_t stage, int n, uint32_t* scratch);
  // The n pixels in cur (and their depths in zs) through the tests, the blend and the
  // write mask into row y from column x; liveSet: only those whose live byte is already
  // set are drawn.
  void output(int32_t x, int32_t y, int n, bool liveSet = false) { output(x, y, n, cur, zs, live, liveSet); }
  // The same from the colours src and depths (read in whole vectors), with the live
  // bytes lv (written in whole vectors).
  void output(int32_t x, int32_t y, int n, const uint32_t* src, const float* depths, uint8_t* lv, bool liveSet);
  void linePixel(const Vertex& a, const Vertex& b, double t, int32_t x, int32_t y);
  // Fog over the n finished pixels in cur.
  bool fogOn = false;
  void fog(int n, double px, double py);

  // Shader draws.
  const PixelProgram* program = nullptr;
  std::unique_ptr<QuadChunk> quads;
  bool sixteen = false;      // a target of 16-bit channels
  bool earlyDepth = false;   // the depth test runs before the program
  // The early test writes the depth too, where nothing after it drops a lane (no texkill,
  // no alpha test), and so the pixels' depth needs nothing more once the program ran.
  bool earlyDepthDone = false;
  bool depthTested = false;  // output(): the live pixels passed the depth test already
  bool depthDone = false;    // output(): their depth needs nothing more
  bool frontFace = true;
  Plane sattr[kShaderAttrs]{};
  // The input components the program reads (4 * input + component), worked out once
  // per program rather than for each chunk.
  struct InputComponent {
    uint8_t index;
    bool saturated;
    float* lanes;  // the chunk's lanes of it
    const Plane* plane;  // its plane (sattr)
  };
  InputComponent inputList[kShaderInputs * 4]{};
  int inputCount = 0;
  // Bit i: inputList[i] is the same over the whole primitive (not in perspective, its
  // plane without steps).
  uint64_t inputFlat = 0;
  static_assert(kShaderInputs * 4 <= 64);
  // The colour each chunk's pixels are written from, per component: the chunk's own, or,
  // for a program that only copies (PixelProgram::copies), its input's lanes or a row of
  // its constant, where the program is not run. With fog it copies into the chunk's
  // colour, which the fog then changes.
  bool copying = false, copyIntoColour = false;
  const float* colourAt[4] = {};
  alignas(32) float copyLanes[4][kQuadLanes];
  // A copying program into a G16R16 target with nothing after the early depth test on
  // a 16-bit or 24-bit buffer (or none) but the store of red and green: each chunk's rows are
  // tested and written straight from the planes (copySpans), as the quads would give
  // them, without filling the chunk's lanes.
  bool copyDirect = false;
  CopyPlane copyPlanes[4]{};          // the depth, 1 / w, red and green of the primitive
  const Plane* copyFrom[4] = {};      // their planes where each chunk takes its own value
  void prepareCopy();                 // once the primitive's planes are built
  // The chunks of the pairs of rows first, first + 1, ... (rows of them, even) whose
  // spans are lo .. hi, those shaderRows would give them, each tested and written
  // straight from the planes as the chunk's quads would give them.
  void copySpans(int64_t first, const int64_t* lo, const int64_t* hi, int rows);
  // Per input component, how many lanes of the chunk's array hold flatValue from an
  // earlier chunk (0: none): a flat component is not filled again for each chunk (the
  // program only reads its inputs).
  uint8_t flatLanes[kShaderInputs * 4]{};
  float flatValue[kShaderInputs * 4]{};
  void buildShaderPlanes(const ShaderVertex* v[3], const double x[3], const double y[3]);
  void shaderRows(RowWalk& walk);
  // nq quads from column cx (even) of rows cy, cy + 1; row r's pixels lo[r] .. hi[r]
  // are inside (none where lo > hi).
  void shadeQuads(int64_t cx, int64_t cy, int nq, const int64_t lo[2], const int64_t hi[2]);
  void shaderPixel(const ShaderVertex& a, const ShaderVertex& b, double t, int64_t x, int64_t y);
  void writeQuads(int64_t cx, int64_t cy, int nq);
  // The depth test of the chunk's covered lanes before its program runs: the lanes
  // that fail are no longer covered; false where none is left.
  bool earlyDepthTest(int64_t cx, int64_t cy, int nq, const int64_t lo[2], const int64_t hi[2]);
};

Rasterizer::Rasterizer() : impl_(new Impl()) {}
Rasterizer::~Rasterizer() { delete impl_; }

void Rasterizer::begin(const Target& target, const PixelState& state) {
  impl_->t = target;
  impl_->s = &state;
  impl_->setup();
}

void Rasterizer::Impl::setup() {
  const PixelState& st = *s;
  wide = g_eightLanes.load(std::memory_order_relaxed);
  needDiffuse = st.stageCount == 0;
  needSpecular = false;
  bool needFactor = false;
  for (bool& b : needSet) b = false;
  for (uint32_t i = 0; i < kStages; ++i) needLod[i] = sampled[i] = stageSingle[i] = false;
  for (uint32_t i = 0; i < st.stageCount; ++i) {
    const Stage& g = st.stages[i];
    // The arguments each operation reads: both, or only the one it selects.
    uint32_t used[4];
    int count = 0;
    if (g.colorOp != 3) used[count++] = g.colorArg1;
    if (g.colorOp != 2) used[count++] = g.colorArg2;
    if (g.alphaOp != 1 && g.alphaOp != 3) used[count++] = g.alphaArg1;
    if (g.alphaOp != 1 && g.alphaOp != 2) used[count++] = g.alphaArg2;
    for (int k = 0; k < count; ++k) {
      uint32_t a = used[k] & 0xF;
      if (a == 0 || (a == 1 && i == 0)) needDiffuse = true;
      if (a == 4) needSpecular = true;
      if (a == 2) sampled[i] = true;
      if (a == 3) needFactor = true;
    }
    if (g.colorOp == 12 || g.alphaOp == 12) needDiffuse = true;
    if (g.colorOp == 13 || g.alphaOp == 13) sampled[i] = true;
    // Stage 0's current colour is the diffuse colour.
    if (i == 0 && (g.alphaOp == 1 || g.colorOp == 16 || g.alphaOp == 16)) needDiffuse = true;
    if (sampled[i] && g.sampler && g.sampler->levelCount > 0) {
      if (g.texSet < kTexSets) needSet[g.texSet] = true;
      const Sampler& sm = *g.sampler;
      needLod[i] = (sm.mipFilter != 0 && sm.levelCount > 1) || (sm.minFilter >= 2) != (sm.magFilter >= 2);
    }
    stageSingle[i] = g.colorOp == g.alphaOp && g.colorArg1 == g.alphaArg1 &&
                     g.colorArg2 == g.alphaArg2 && !((g.colorArg1 | g.colorArg2) & 0x20);
  }
  // Filled again only where it changed: a draw of a few pixels should not pay for it.
  if (needFactor && (!factorFilled || factor[0] != st.textureFactor)) {
    std::fill(std::begin(factor), std::end(factor), st.textureFactor);
    factorFilled = true;
  }
  alphaTestOn = st.alphaTest && st.alphaFunc != 8;
  depthOn = t.depth && (st.depthTest || st.depthWrite);
  blend = Blend::None;
  if (st.blend) {
    bool sameAlpha = st.srcBlendAlpha == st.srcBlend && st.destBlendAlpha == st.destBlend &&
                     st.blendOpAlpha == st.blendOp;
    blend = Blend::Generic;
    if (sameAlpha && st.blendOp == 1) {
      if (st.srcBlend == 5 && st.destBlend == 6) blend = Blend::Over;
      if (st.srcBlend == 12) blend = Blend::Over;
      if (st.srcBlend == 2 && st.destBlend == 1) blend = Blend::None;
      if (st.srcBlend == 2 && st.destBlend == 2) blend = Blend::Add;
      if (st.srcBlend == 2 && st.destBlend == 6) blend = Blend::Premultiplied;
      if (st.srcBlend == 5 && st.destBlend == 2) blend = Blend::AddAlpha;
    }
  }
  uint32_t m = 0;
  if (st.writeMask & 1) m |= 0x00FF0000u;
  if (st.writeMask & 2) m |= 0x0000FF00u;
  if (st.writeMask & 4) m |= 0x000000FFu;
  if (st.writeMask & 8) m |= 0xFF000000u;
  keepMask = ~m;

  // The interface's state (one stage taking a texture times the vertex colour, or the
  // texture alone, in its colour and its alpha; a blend done on whole vectors; perhaps an
  // alpha test; no fog; nothing else) draws its chunks in one pass.
  fogOn = st.fog != kFogNone;
  fusable = false;
  if (!wide || st.stageCount != 1 || depthOn || keepMask != 0 || !t.colourAlpha || blend == Blend::Generic ||
      fogOn) {
    return;
  }
  const Stage& g = st.stages[0];
  // 1: the texture times the diffuse colour (stage 0's current colour is the diffuse
  // one); 2: the texture alone; 0: anything else.
  auto source = [](uint32_t op, uint32_t arg1, uint32_t arg2) {
    auto colour = [](uint32_t a) { return a == 0 || a == 1; };
    if (op == 4 && ((arg1 == 2 && colour(arg2)) || (colour(arg1) && arg2 == 2))) return 1;
    if ((op == 2 && arg1 == 2) || (op == 3 && arg2 == 2)) return 2;
    return 0;
  };
  const int colourSource = source(g.colorOp, g.colorArg1, g.colorArg2);
  const int alphaSource = source(g.alphaOp, g.alphaArg1, g.alphaArg2);
  if (colourSource == 0 || alphaSource == 0) return;
  fusedKeep = (colourSource == 2 ? 0x00FFFFFFu : 0) | (alphaSource == 2 ? 0xFF000000u : 0);
  if (!g.sampler || g.sampler->levelCount == 0 || g.texSet >= kTexSets || needLod[0]) return;
  const Sampler& sm = *g.sampler;
  const TexelView& level = sm.levels[std::min(sm.maxMipLevel, sm.levelCount - 1)];
  fusable = fastAxis(sm.addressU, level.width) && fastAxis(sm.addressV, level.height) && Gather8::fits(level);
}

// ---- Triangles -----------------------------------------------------------------------

namespace {

// A triangle's corners snapped, culled and put clockwise (v reordered), its rows and
// columns clipped and its edges set for the row walk; false where it draws nothing.
template <class V>
__attribute__((always_inline)) inline bool setupWalk(const Rect& clip, const V* v[3], uint32_t cullMode,
                                                     RowWalk* walk, double x[3], double y[3]) {
  int64_t X[3] = {snap(v[0]->x), snap(v[1]->x), snap(v[2]->x)};
  int64_t Y[3] = {snap(v[0]->y), snap(v[1]->y), snap(v[2]->y)};
  int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (area == 0) return false;
  // Positive area is clockwise on the screen (y grows downwards).
  if ((cullMode == 2 && area > 0) || (cullMode == 3 && area < 0)) return false;
  if (area < 0) {
    std::swap(v[1], v[2]);
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
  }
  int64_t ymin = std::min({Y[0], Y[1], Y[2]}), ymax = std::max({Y[0], Y[1], Y[2]});
  int64_t xmin = std::min({X[0], X[1], X[2]}), xmax = std::max({X[0], X[1], X[2]});
  // Pixel centres: floor and ceiling of a division by kSub as arithmetic shifts.
  int64_t rowBegin = std::max<int64_t>(clip.top, -(-ymin >> kSubBits));
  int64_t rowEnd = std::min<int64_t>(clip.bottom - 1, ymax >> kSubBits);
  int64_t colBegin = std::max<int64_t>(clip.left, -(-xmin >> kSubBits));
  int64_t colEnd = std::min<int64_t>(clip.right - 1, xmax >> kSubBits);
  if (rowBegin > rowEnd || colBegin > colEnd) return false;

  walk->rowBegin = rowBegin, walk->rowEnd = rowEnd, walk->colBegin = colBegin, walk->colEnd = colEnd;
  for (int i = 0; i < 3; ++i) {
    int j = (i + 1) % 3;
    int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
    bool topLeft = (dy == 0 && dx > 0) || dy < 0;
    // E = dx * (py * 256 - Yi) - dy * (px * 256 - Xi) >= bias
    walk->e[i] = RowWalk::Edge{-dy * kSub, dx * kSub, -dx * Y[i] + dy * X[i], topLeft ? 0 : 1};
  }
  for (int i = 0; i < 3; ++i) {
    x[i] = static_cast<double>(X[i]) / kSub;
    y[i] = static_cast<double>(Y[i]) / kSub;
  }
  return true;
}

}  // namespace

void Rasterizer::triangle(const Vertex& a, const Vertex& b, const Vertex& c, uint32_t cullMode) {
  if (!drawable(a) || !drawable(b) || !drawable(c)) return;
  const Vertex* v[3] = {&a, &b, &c};
  Impl& m = *impl_;
  RowWalk walk;
  double x[3], y[3];
  if (!setupWalk(m.t.clip, v, cullMode, &walk, x, y)) return;
  const int64_t rowBegin = walk.rowBegin, rowEnd = walk.rowEnd;
  m.buildPlanes(v, x, y);
  walk.start(m.t, m.depthOn);
  if (m.fusable && (m.flatDiffuse || !m.needDiffuse) && !m.perspective) {
    m.drawFused(walk);
    return;
  }
  for (int64_t py = rowBegin; py <= rowEnd; ++py) {
    int64_t lo, hi;
    if (walk.row(py, &lo, &hi)) m.span(static_cast<int32_t>(py), static_cast<int32_t>(lo), static_cast<int32_t>(hi) + 1);
  }
}

namespace {

Plane plane(const double f[3], const double x[3], const double y[3]) {
  double x1 = x[1] - x[0], y1 = y[1] - y[0], x2 = x[2] - x[0], y2 = y[2] - y[0];
  double det = x1 * y2 - x2 * y1;
  double f1 = f[1] - f[0], f2 = f[2] - f[0];
  return Plane{f[0], (f1 * y2 - f2 * y1) / det, (f2 * x1 - f1 * x2) / det};
}

bool sameColour(const Vertex* v[3], uint32_t slot) {
  for (uint32_t k = 0; k < 4; ++k) {
    if (v[0]->attr[slot + k] != v[1]->attr[slot + k] || v[0]->attr[slot + k] != v[2]->attr[slot + k]) {
      return false;
    }
  }
  return true;
}

// Attribute k's plane (times 1/w where the triangle is drawn in perspective).
template <class V>
inline Plane attributePlane(const V* v[3], uint32_t k, const double x[3], const double y[3], bool perspective) {
  double f[3];
  for (int i = 0; i < 3; ++i) f[i] = perspective ? v[i]->attr[k] * static_cast<double>(v[i]->rhw) : v[i]->attr[k];
  return plane(f, x, y);
}

uint32_t packColour(const float* c) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    float x = c[k];
    // Rounded as nearbyint does it, by way of 1.5 * 2^23 (x is below 255).
    uint32_t b = !(x > 0.0f) ? 0 : x >= 255.0f ? 255 : static_cast<uint32_t>((x + 0x1.8p23f) - 0x1.8p23f);
    out |= b << (8 * k);
  }
  return out;
}

}  // namespace

template <class V>
void Rasterizer::Impl::basePlanes(const V* v[3], const double x[3], const double y[3]) {
  ox = x[0];
  oy = y[0];
  perspective = !(v[0]->rhw == v[1]->rhw && v[0]->rhw == v[2]->rhw);
  double f[3];
  for (int i = 0; i < 3; ++i) f[i] = v[i]->z;
  z = plane(f, x, y);
  for (int i = 0; i < 3; ++i) f[i] = v[i]->rhw;
  rhw = plane(f, x, y);
}

void Rasterizer::Impl::buildPlanes(const Vertex* v[3], const double x[3], const double y[3]) {
  basePlanes(v, x, y);
  auto attrPlane = [&](uint32_t k) { attr[k] = attributePlane(v, k, x, y, perspective); };
  // One colour over the whole triangle fills its chunk once, here.
  flatDiffuse = needDiffuse && sameColour(v, kDiffuse);
  if (flatDiffuse) std::fill(std::begin(diffuse), std::end(diffuse), packColour(&v[0]->attr[kDiffuse]));
  flatSpecular = needSpecular && sameColour(v, kSpecular);
  if (flatSpecular) std::fill(std::begin(specular), std::end(specular), packColour(&v[0]->attr[kSpecular]));
  for (uint32_t k = 0; k < 4; ++k) {
    if (needDiffuse && !flatDiffuse) attrPlane(kDiffuse + k);
    if (needSpecular && !flatSpecular) attrPlane(kSpecular + k);
  }
  // Vertex fog reads the specular alpha.
  if (fogOn && s->fog == kFogVertex && !(needSpecular && !flatSpecular)) attrPlane(kSpecular + 3);
  for (uint32_t set = 0; set < kTexSets; ++set) {
    if (!needSet[set]) continue;
    attrPlane(kTex + 2 * set);
    attrPlane(kTex + 2 * set + 1);
  }
  affineLod = !perspective;
  if (affineLod) {
    for (uint32_t i = 0; i < s->stageCount; ++i) {
      if (!needLod[i]) continue;
      const Stage& g = s->stages[i];
      const TexelView& top = g.sampler->levels[0];
      double dudx = 0, dudy = 0, dvdx = 0, dvdy = 0;
      if (g.texSet < kTexSets) {
        const Plane& pu = attr[kTex + 2 * g.texSet];
        const Plane& pv = attr[kTex + 2 * g.texSet + 1];
        dudx = pu.dx * top.width, dudy = pu.dy * top.width;
        dvdx = pv.dx * top.height, dvdy = pv.dy * top.height;
      }
      double rho = std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy);
      lodConst[i] = static_cast<float>(0.5 * std::log2(rho));
    }
  }
}

void Rasterizer::Impl::span(int32_t y, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; x += kChunk) {
    int n = std::min(kChunk, x1 - x);
    shade(x, y, n, static_cast<double>(x) - ox, static_cast<double>(y) - oy);
  }
}

namespace {

// Whether the plane p times size stays within +-2^28 (and is a number) over the columns
// x0 .. x1 and rows y0 .. y1 (relative to the planes' origin), with room for the
// rounding of the plane's terms and of the float steps from a span's first pixel: its
// values there are between those at the corners.
bool modestPlane(const Plane& p, float size, double x0, double x1, double y0, double y1) {
  double most = 0;
  for (double x : {x0, x1}) {
    for (double y : {y0, y1}) most = std::max(most, std::fabs(p.at0 + p.dx * x + p.dy * y));
  }
  const double terms = std::fabs(p.at0) + std::fabs(p.dx) * std::max(std::fabs(x0), std::fabs(x1)) +
                       std::fabs(p.dy) * std::max(std::fabs(y0), std::fabs(y1));
  const double bound = ((most + terms * 1e-9) * (1 + 1e-5) + 1) * size;
  return bound < 268435456.0;  // false for NaN
}

}  // namespace

void Rasterizer::Impl::drawFused(RowWalk& walk) {
  const Stage& g = s->stages[0];
  const Sampler& sm = *g.sampler;
  const FusedTriangle f{Gather8(sm, sm.levels[std::min(sm.maxMipLevel, sm.levelCount - 1)]),
                        attr[kTex + 2 * g.texSet],
                        attr[kTex + 2 * g.texSet + 1],
                        ox,
                        oy,
                        (needDiffuse ? diffuse[0] : 0) | fusedKeep,
                        alphaTestOn ? s->alphaFunc : 8,
                        s->alphaRef & 0xFF};
  // Vectors run up to seven pixels past a span's end.
  const double x0 = static_cast<double>(walk.colBegin) - ox, x1 = static_cast<double>(walk.colEnd + 7) - ox;
  const double y0 = static_cast<double>(walk.rowBegin) - oy, y1 = static_cast<double>(walk.rowEnd) - oy;
  const bool modest = modestPlane(f.u, f.texture.width, x0, x1, y0, y1) &&
                      modestPlane(f.v, f.texture.height, x0, x1, y0, y1);
  fusedDraw(sm.magFilter >= 2, blend, modest, static_cast<float>(f.v.dx) == 0.0f)(f, walk);
}

namespace {

// value + step * i for i in 0..n-1, in float, n a multiple of 4 (of 8 for ramp8).
void ramp4(float* out, int n, double value, double step) {
  float v0 = static_cast<float>(value), d = static_cast<float>(step);
  __m128 base = _mm_set1_ps(v0), inc = _mm_set1_ps(d);
  __m128 idx = _mm_setr_ps(0, 1, 2, 3);
  const __m128 four = _mm_set1_ps(4);
  for (int i = 0; i < n; i += 4) {
    _mm_store_ps(out + i, _mm_add_ps(base, _mm_mul_ps(inc, idx)));
    idx = _mm_add_ps(idx, four);
  }
}

RASTER_AVX2 void ramp8(float* out, int n, double value, double step) {
  __m256 base = _mm256_set1_ps(static_cast<float>(value)), inc = _mm256_set1_ps(static_cast<float>(step));
  __m256 idx = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 eight = _mm256_set1_ps(8);
  for (int i = 0; i < n; i += 8) {
    _mm256_store_ps(out + i, _mm256_add_ps(base, _mm256_mul_ps(inc, idx)));
    idx = _mm256_add_ps(idx, eight);
  }
}

}  // namespace

void Rasterizer::Impl::interpolate(int count, double px, double py) {
  auto at = [&](const Plane& p) { return p.at0 + p.dx * px + p.dy * py; };
  // Every lane of the vectors the pixels fill is worked out.
  const int n = padded(count);
  auto ramp = [&](float* out, const Plane& p) {
    if (wide) {
      ramp8(out, n, at(p), p.dx);
    } else {
      ramp4(out, n, at(p), p.dx);
    }
  };
  // Each value times w, a vector at a time (n is whole vectors).
  auto perspectiveDivide = [&](float* values) {
    for (int i = 0; i < n; i += 4) _mm_store_ps(values + i, _mm_mul_ps(_mm_load_ps(values + i), _mm_load_ps(w + i)));
  };
  // w only where something reads it: a flat-coloured triangle in perspective with no
  // texture (a tint over the scene) needs none.
  const bool colourRamps = (needDiffuse && !flatDiffuse) || (needSpecular && !flatSpecular);
  bool lodFromW = false;
  for (uint32_t i = 0; i < s->stageCount; ++i) lodFromW |= sampled[i] && needLod[i];
  const bool wRead = colourRamps || needSet[0] || needSet[1] || lodFromW || (fogOn && s->fog == kFogVertex);
  static_assert(kTexSets == 2);
  if (perspective && wRead) {
    ramp(w, rhw);
    const __m128 one = _mm_set1_ps(1.0f);
    for (int i = 0; i < n; i += 4) _mm_store_ps(w + i, _mm_div_ps(one, _mm_load_ps(w + i)));
  }
  if (depthOn) ramp(zs, z);
  auto colours = [&](uint32_t slot, uint32_t* out) {
    alignas(32) float c[4][kChunk];
    for (uint32_t k = 0; k < 4; ++k) {
      ramp(c[k], attr[slot + k]);
      if (perspective) perspectiveDivide(c[k]);
    }
    const __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(255.0f);
    for (int i = 0; i < n; i += 4) {
      __m128i ch[4];
      for (int k = 0; k < 4; ++k) {
        __m128 x = _mm_load_ps(c[k] + i);
        // max first: a NaN operand gives the second operand, zero.
        x = _mm_min_ps(_mm_max_ps(x, lo), hi);
        ch[k] = _mm_cvtps_epi32(x);
      }
      __m128i p = _mm_or_si128(_mm_or_si128(ch[0], _mm_slli_epi32(ch[1], 8)),
                               _mm_or_si128(_mm_slli_epi32(ch[2], 16), _mm_slli_epi32(ch[3], 24)));
      _mm_store_si128(reinterpret_cast<__m128i*>(out + i), p);
    }
  };
  if (needDiffuse && !flatDiffuse) colours(kDiffuse, diffuse);
  if (needSpecular && !flatSpecular) colours(kSpecular, specular);
  for (uint32_t set = 0; set < kTexSets; ++set) {
    if (!needSet[set]) continue;
    const Plane& pu = attr[kTex + 2 * set];
    const Plane& pv = attr[kTex + 2 * set + 1];
    ramp(u[set], pu);
    ramp(v[set], pv);
    if (perspective) {
      perspectiveDivide(u[set]);
      perspectiveDivide(v[set]);
    }
  }
}

void Rasterizer::Impl::computeLod(uint32_t stage, int n, double px, double py) {
  if (affineLod) {
    for (int i = 0; i < n; ++i) lod[i] = lodConst[stage];
    return;
  }
  const Stage& g = s->stages[stage];
  if (g.texSet >= kTexSets) {
    for (int i = 0; i < n; ++i) lod[i] = -INFINITY;
    return;
  }
  const TexelView& top = g.sampler->levels[0];
  const Plane& pu = attr[kTex + 2 * g.texSet];
  const Plane& pv = attr[kTex + 2 * g.texSet + 1];
  for (int i = 0; i < n; ++i) {
    // u = U / W with U and W linear on the screen: du/dx = (dU/dx - u dW/dx) / W.
    double wi = w[i], ui = u[g.texSet][i], vi = v[g.texSet][i];
    double dudx = (pu.dx - ui * rhw.dx) * wi * top.width, dudy = (pu.dy - ui * rhw.dy) * wi * top.width;
    double dvdx = (pv.dx - vi * rhw.dx) * wi * top.height, dvdy = (pv.dy - vi * rhw.dy) * wi * top.height;
    double rho = std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy);
    lod[i] = static_cast<float>(0.5 * std::log2(rho));
  }
  (void)px;
  (void)py;
}

const uint32_t* Rasterizer::Impl::argument(uint32_t sel, uint32_t stage, int n, uint32_t* scratch) {
  const uint32_t* src;
  switch (sel & 0xF) {
    case 0: src = diffuse; break;
    case 2: src = tex[stage]; break;
    case 3: src = factor; break;
    case 4: src = specular; break;
    default: src = stage == 0 ? diffuse : cur; break;
  }
  if (!(sel & 0x30)) return src;
  for (int i = 0; i < n; ++i) {
    uint32_t c = src[i];
    if (sel & 0x10) c = ~c;
    if (sel & 0x20) c = replicate(alphaOf(c));
    scratch[i] = c;
  }
  return scratch;
}

namespace {

void applyOp(uint32_t op, const uint32_t* a, const uint32_t* b, uint32_t* out, int n,
             const uint32_t* diffuse, const uint32_t* tex, uint32_t factorAlpha, const uint32_t* cur) {
  // A selected argument copied a vector at a time (n is whole vectors): a chunk's copy
  // is short, and a library call would cost more than it.
  auto copy = [&](const uint32_t* from) {
    if (out == from) return;
    for (int i = 0; i < n; i += 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
  };
  switch (op) {
    case 2: copy(a); return;
    case 3: copy(b); return;
    case 4:
      for (int i = 0; i < n; i += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), mulChannels(x, y));
      }
      return;
    case 7:
    case 10:
      for (int i = 0; i < n; i += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        __m128i r = op == 7 ? _mm_adds_epu8(x, y) : _mm_subs_epu8(x, y);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
      }
      return;
    case 12:
    case 13:
    case 16: {
      const uint32_t* weights = op == 12 ? diffuse : op == 13 ? tex : cur;
      for (int i = 0; i < n; i += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        __m128i w = replicateAlpha(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lerpChannels(x, y, w));
      }
      return;
    }
    case 14: {
      __m128i w = _mm_set1_epi8(static_cast<char>(factorAlpha));
      for (int i = 0; i < n; i += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lerpChannels(x, y, w));
      }
      return;
    }
    default:
      for (int i = 0; i < n; ++i) out[i] = stageOp(op, a[i], b[i], 0, 0, 0, 0);
      return;
  }
}

// applyOp's vector operations eight pixels at a time (n a multiple of 8); false for the
// others, which applyOp does.
RASTER_AVX2 bool applyOp8(uint32_t op, const uint32_t* a, const uint32_t* b, uint32_t* out, int n,
                          const uint32_t* diffuse, const uint32_t* tex, uint32_t factorAlpha, const uint32_t* cur) {
  if (op == 4) {
    for (int i = 0; i < n; i += 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), mulChannels8(load8(a + i), load8(b + i)));
    }
    return true;
  }
  if (op != 7 && op != 10 && op != 12 && op != 13 && op != 14 && op != 16) return false;
  const uint32_t* weights = op == 12 ? diffuse : op == 13 ? tex : cur;
  const __m256i factor = _mm256_set1_epi8(static_cast<char>(factorAlpha));
  for (int i = 0; i < n; i += 8) {
    __m256i x = load8(a + i), y = load8(b + i), r;
    if (op == 7) {
      r = _mm256_adds_epu8(x, y);
    } else if (op == 10) {
      r = _mm256_subs_epu8(x, y);
    } else {
      r = lerpChannels8(x, y, op == 14 ? factor : replicateAlpha8(load8(weights + i)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
  }
  return true;
}

}  // namespace

void Rasterizer::Impl::runStages(int n) {
  const PixelState& st = *s;
  // Chunks are padded to whole vectors so the vector loops need no tail.
  const int filled = padded(n);
  auto apply = [&](uint32_t op, const uint32_t* a, const uint32_t* b, uint32_t* out, uint32_t stage,
                   uint32_t factorAlpha, const uint32_t* stageCur) {
    if (wide && applyOp8(op, a, b, out, filled, diffuse, tex[stage], factorAlpha, stageCur)) return;
    applyOp(op, a, b, out, filled, diffuse, tex[stage], factorAlpha, stageCur);
  };
  if (st.stageCount == 0) {
    std::memcpy(cur, diffuse, static_cast<size_t>(filled) * 4);
    return;
  }
  uint32_t factorAlpha = alphaOf(st.textureFactor);
  for (uint32_t i = 0; i < st.stageCount; ++i) {
    const Stage& g = st.stages[i];
    const uint32_t* stageCur = i == 0 ? diffuse : cur;
    const uint32_t* a = argument(g.colorArg1, i, filled, arg[0]);
    const uint32_t* b = argument(g.colorArg2, i, filled, arg[1]);
    if (stageSingle[i]) {
      // Every operation reads lane k of its inputs before it writes lane k, so the
      // result may go straight over the current colour.
      apply(g.colorOp, a, b, cur, i, factorAlpha, stageCur);
      continue;
    }
    apply(g.colorOp, a, b, res, i, factorAlpha, stageCur);
    if (g.alphaOp == 1) {
      for (int k = 0; k < filled; ++k) cur[k] = (res[k] & 0x00FFFFFFu) | (stageCur[k] & 0xFF000000u);
      continue;
    }
    const uint32_t* aa = argument(g.alphaArg1 & ~0x20u, i, filled, arg[2]);
    const uint32_t* ab = argument(g.alphaArg2 & ~0x20u, i, filled, arg[3]);
    for (int k = 0; k < filled; ++k) {
      uint32_t alpha = stageOp(g.alphaOp, aa[k] & 0xFF000000u, ab[k] & 0xFF000000u, alphaOf(diffuse[k]),
                               alphaOf(tex[i][k]), factorAlpha, alphaOf(stageCur[k]));
      cur[k] = (res[k] & 0x00FFFFFFu) | (alpha & 0xFF000000u);
    }
  }
}

namespace {

// The whole-vector blends of four pixels of src over dst, as blendPixel gives them: with
// div255 exact, s * 255 + d * f over 255 is s plus d * f over 255, and so on.
inline __m128i blend4(Blend blend, __m128i sc, __m128i dc) {
  switch (blend) {
    case Blend::None: return sc;
    case Blend::Add: return _mm_adds_epu8(sc, dc);
    case Blend::Premultiplied: return _mm_adds_epu8(sc, mulChannels(dc, _mm_xor_si128(replicateAlpha(sc), _mm_set1_epi8(-1))));
    case Blend::AddAlpha: return _mm_adds_epu8(mulChannels(sc, replicateAlpha(sc)), dc);
    default: return lerpChannels(sc, dc, replicateAlpha(sc));
  }
}

// The same on eight pixels.
RASTER_AVX2 inline __m256i blend8(Blend blend, __m256i sc, __m256i dc) {
  switch (blend) {
    case Blend::None: return sc;
    case Blend::Add: return _mm256_adds_epu8(sc, dc);
    case Blend::Premultiplied:
      return _mm256_adds_epu8(sc, mulChannels8(dc, _mm256_xor_si256(replicateAlpha8(sc), _mm256_set1_epi8(-1))));
    case Blend::AddAlpha: return _mm256_adds_epu8(mulChannels8(sc, replicateAlpha8(sc)), dc);
    default: return lerpChannels8(sc, dc, replicateAlpha8(sc));
  }
}

// Eight pixels of src blended over dst (Blend::None: src itself); where fewer than eight
// are left, those alone are read and written.
RASTER_AVX2 inline void blendPixels8(Blend blend, __m256i src, uint32_t* dst, int left) {
  auto over = [blend](__m256i sc, __m256i dc) RASTER_AVX2 { return blend8(blend, sc, dc); };
  if (left >= 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), over(src, load8(dst)));
    return;
  }
  const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  int* d = reinterpret_cast<int*>(dst);
  _mm256_maskstore_epi32(d, mask, over(src, _mm256_maskload_epi32(d, mask)));
}

// The blend of src over dst, n pixels; src is padded to a whole vector.
RASTER_AVX2 void blendSpan8(Blend blend, const uint32_t* src, uint32_t* dst, int n) {
  for (int i = 0; i < n; i += 8) {
    blendPixels8(blend, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), dst + i, n - i);
  }
}

// blendSpan8 for the pixels whose live byte is set (the alpha and depth tests passed);
// the others keep their colour.
RASTER_AVX2 void blendLiveSpan8(Blend blend, const uint32_t* src, const uint8_t* live, uint32_t* dst, int n) {
  const __m256i zero = _mm256_setzero_si256(), lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int i = 0; i < n; i += 8) {
    __m128i bytes;
    std::memcpy(&bytes, live + i, 8);
    __m256i keep = _mm256_cmpgt_epi32(_mm256_cvtepu8_epi32(bytes), zero);
    const __m256i sc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    if (n - i >= 8) {
      const __m256i old = load8(dst + i);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_blendv_epi8(old, blend8(blend, sc, old), keep));
      continue;
    }
    keep = _mm256_and_si256(keep, _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lanes));
    int* d = reinterpret_cast<int*>(dst + i);
    _mm256_maskstore_epi32(d, keep, blend8(blend, sc, _mm256_maskload_epi32(d, keep)));
  }
}

// The blend of eight pixels of src, in 16 bits per channel (lo: pixels 0, 1, 4, 5; hi:
// 2, 3, 6, 7, as unpacking bytes with zeros lays them out), over dst: as blendPixels8.
template <Blend kBlend>
RASTER_AVX2 inline __m256i blendWide8(__m256i lo, __m256i hi, __m256i dst) {
  if constexpr (kBlend == Blend::Over) {
    const __m256i zero = _mm256_setzero_si256();
    // Each pixel's alpha in its four channels.
    const __m256i alpha = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,  //
                                           6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    return _mm256_packus_epi16(lerpWide8(lo, _mm256_unpacklo_epi8(dst, zero), _mm256_shuffle_epi8(lo, alpha)),
                               lerpWide8(hi, _mm256_unpackhi_epi8(dst, zero), _mm256_shuffle_epi8(hi, alpha)));
  }
  return blend8(kBlend, _mm256_packus_epi16(lo, hi), dst);
}

// Each of eight pixels (all bits of its lane) whose alpha passes the alpha test, as
// compare() decides it.
RASTER_AVX2 inline __m256i alphaPasses8(uint32_t func, __m256i alpha, __m256i reference) {
  const __m256i all = _mm256_set1_epi32(-1);
  switch (func) {
    case 1: return _mm256_setzero_si256();
    case 2: return _mm256_cmpgt_epi32(reference, alpha);
    case 3: return _mm256_cmpeq_epi32(alpha, reference);
    case 4: return _mm256_xor_si256(_mm256_cmpgt_epi32(alpha, reference), all);
    case 5: return _mm256_cmpgt_epi32(alpha, reference);
    case 6: return _mm256_xor_si256(_mm256_cmpeq_epi32(alpha, reference), all);
    case 7: return _mm256_xor_si256(_mm256_cmpgt_epi32(reference, alpha), all);
    default: return all;
  }
}

// The alpha test of n pixels (n padded to whole vectors of eight): the live bytes (0 or
// 1) of those that fail are cleared.
RASTER_AVX2 void alphaTestSpan8(uint32_t func, uint32_t reference, const uint32_t* src, uint8_t* live, int n) {
  const __m256i ref = _mm256_set1_epi32(static_cast<int>(reference));
  for (int i = 0; i < n; i += 8) {
    const __m256i alpha = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), 24);
    __m256i pass = alphaPasses8(func, alpha, ref);
    // Each lane's mask to a byte: pixels 0..3 in the low half's first four, 4..7 in the
    // high half's.
    pass = _mm256_packs_epi16(_mm256_packs_epi32(pass, pass), pass);
    uint32_t low = static_cast<uint32_t>(_mm256_extract_epi32(pass, 0)) & 0x01010101u;
    uint32_t high = static_cast<uint32_t>(_mm256_extract_epi32(pass, 4)) & 0x01010101u;
    uint32_t was[2];
    std::memcpy(was, live + i, 8);
    low &= was[0], high &= was[1];
    std::memcpy(live + i, &low, 4);
    std::memcpy(live + i + 4, &high, 4);
  }
}

// A triangle drawn in one pass, eight pixels at a time, for the common state fusable
// names: in chunks as span() cuts its rows, texture coordinates stepped from each
// chunk's first pixel as ramp8 steps them, the texel modulated by one flat colour (as
// mulChannels8, kept in 16 bits), blended over the target (as blendPixels8) or put
// there, only where it passes the alpha test if there is one; where fewer than eight
// pixels are left, those alone are read and written.
// kUniform: the texture coordinate v does not change along a row (an upright quad's),
// so each chunk's texel rows are worked out once.
template <bool kLinear, Blend kBlend, bool kModest, bool kUniform>
RASTER_AVX2 void drawFusedRows(const FusedTriangle& f, RowWalk& walk) {
  const Gather8 texture = f.texture;  // a copy the stores cannot touch: read once
  const Target& t = *walk.target;
  const __m256 du = _mm256_set1_ps(static_cast<float>(f.u.dx)), dv = _mm256_set1_ps(static_cast<float>(f.v.dx));
  const __m256 eight = _mm256_set1_ps(8), first = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i zero = _mm256_setzero_si256(), colour = _mm256_set1_epi32(static_cast<int>(f.colour));
  const __m256i colourLo = _mm256_unpacklo_epi8(colour, zero), colourHi = _mm256_unpackhi_epi8(colour, zero);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const int64_t rowPixels = t.pitch / 4;
  const bool tested = f.alphaFunc != 8;
  const __m256i reference = _mm256_set1_epi32(static_cast<int>(f.alphaRef));
  for (int64_t py = walk.rowBegin; py <= walk.rowEnd; ++py) {
    int64_t lo, hi;
    if (!walk.row(py, &lo, &hi)) continue;
    const double y = static_cast<double>(py) - f.oy;
    uint32_t* row = reinterpret_cast<uint32_t*>(t.colour + static_cast<size_t>(py) * t.pitch);
    for (int64_t x = lo; x <= hi; x += kChunk) {
      const double px = static_cast<double>(x) - f.ox;
      const __m256 u0 = _mm256_set1_ps(static_cast<float>(f.u.at0 + f.u.dx * px + f.u.dy * y));
      const __m256 v0 = _mm256_set1_ps(static_cast<float>(f.v.at0 + f.v.dx * px + f.v.dy * y));
      const int n = static_cast<int>(std::min<int64_t>(kChunk, hi + 1 - x));
      uint32_t* dst = row + x;
      // Every lane's v is v0 where its step is zero.
      LinearRows8 linearRows{};
      __m256i pointRows = zero;
      if constexpr (kUniform && kLinear) linearRows = linearRows8<kModest>(texture, v0);
      if constexpr (kUniform && !kLinear) pointRows = pointRows8<kModest>(texture, v0);
      __m256 idx = first;
      for (int i = 0; i < n; i += 8) {
        __m256 u = _mm256_add_ps(u0, _mm256_mul_ps(du, idx)), v = _mm256_add_ps(v0, _mm256_mul_ps(dv, idx));
        idx = _mm256_add_ps(idx, eight);
        __m256i texLo, texHi;
        if constexpr (kLinear) {
          if constexpr (!kUniform) linearRows = linearRows8<kModest>(texture, v);
          sampleLinearAt8<kModest, kUniform>(texture, u, linearRows, &texLo, &texHi);
        } else {
          if constexpr (!kUniform) pointRows = pointRows8<kModest>(texture, v);
          const __m256i texel = samplePointAt8<kModest, kUniform>(texture, u, pointRows);
          texLo = _mm256_unpacklo_epi8(texel, zero), texHi = _mm256_unpackhi_epi8(texel, zero);
        }
        texLo = div255x16(_mm256_mullo_epi16(texLo, colourLo));
        texHi = div255x16(_mm256_mullo_epi16(texHi, colourHi));
        uint32_t* d = dst + i;
        __m256i pass = zero;
        if (tested) pass = alphaPasses8(f.alphaFunc, _mm256_srli_epi32(_mm256_packus_epi16(texLo, texHi), 24), reference);
        if (n - i >= 8) {
          if (!tested) {
            const __m256i old = kBlend == Blend::None ? zero : load8(d);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), blendWide8<kBlend>(texLo, texHi, old));
          } else {
            const __m256i old = load8(d);
            const __m256i out = blendWide8<kBlend>(texLo, texHi, kBlend == Blend::None ? zero : old);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_blendv_epi8(old, out, pass));
          }
          continue;
        }
        __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lanes);
        if (tested) mask = _mm256_and_si256(mask, pass);
        if (x + i + 8 <= rowPixels) {
          // The pixels after the span are in the same row, which no other thread draws
          // meanwhile: read whole and written back as they were (a masked load and
          // store cost more).
          const __m256i old = load8(d);
          const __m256i out = blendWide8<kBlend>(texLo, texHi, kBlend == Blend::None ? zero : old);
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_blendv_epi8(old, out, mask));
          continue;
        }
        int* p = reinterpret_cast<int*>(d);
        const __m256i old = kBlend == Blend::None ? zero : _mm256_maskload_epi32(p, mask);
        _mm256_maskstore_epi32(p, mask, blendWide8<kBlend>(texLo, texHi, old));
      }
    }
  }
}

template <bool kLinear, Blend kBlend>
FusedDraw fusedDrawOf(bool modest, bool uniform) {
  if (modest) return uniform ? drawFusedRows<kLinear, kBlend, true, true> : drawFusedRows<kLinear, kBlend, true, false>;
  return uniform ? drawFusedRows<kLinear, kBlend, false, true> : drawFusedRows<kLinear, kBlend, false, false>;
}

FusedDraw fusedDraw(bool linear, Blend blend, bool modest, bool uniform) {
  switch (blend) {
    case Blend::Over:
      return linear ? fusedDrawOf<true, Blend::Over>(modest, uniform) : fusedDrawOf<false, Blend::Over>(modest, uniform);
    case Blend::Add:
      return linear ? fusedDrawOf<true, Blend::Add>(modest, uniform) : fusedDrawOf<false, Blend::Add>(modest, uniform);
    case Blend::Premultiplied:
      return linear ? fusedDrawOf<true, Blend::Premultiplied>(modest, uniform)
                    : fusedDrawOf<false, Blend::Premultiplied>(modest, uniform);
    case Blend::AddAlpha:
      return linear ? fusedDrawOf<true, Blend::AddAlpha>(modest, uniform)
                    : fusedDrawOf<false, Blend::AddAlpha>(modest, uniform);
    default:
      return linear ? fusedDrawOf<true, Blend::None>(modest, uniform) : fusedDrawOf<false, Blend::None>(modest, uniform);
  }
}

}  // namespace

namespace {

// The level sampleBase reads.
inline const TexelView& baseLevel(const Sampler& sm) { return sm.levels[std::min(sm.maxMipLevel, sm.levelCount - 1)]; }

// Whether the eight-lane lookups serve this level (with AVX2 in use).
inline bool eightLaneLevel(const Sampler& sm, const TexelView& level) {
  return fastAxis(sm.addressU, level.width) && fastAxis(sm.addressV, level.height) && Gather8::fits(level);
}

// n lookups of the base level (the sampler needs no level of detail) into out, the
// vectors' lanes up to `padded` filled too.
inline void sampleBase(const Sampler& sm, const float* us, const float* vs, uint32_t* out, int n, int padded,
                       bool wide) {
  const TexelView& level = baseLevel(sm);
  bool fast = fastAxis(sm.addressU, level.width) && fastAxis(sm.addressV, level.height);
  if (wide && eightLaneLevel(sm, level)) {
    sampleRow8(Gather8(sm, level), sm.magFilter >= 2, us, vs, out, padded);
  } else if (fast) {
    if (sm.magFilter >= 2) {
      sampleLinearRow(sm, level, us, vs, out, padded);
    } else {
      samplePointRow(sm, level, us, vs, out, padded);
    }
  } else if (sm.magFilter >= 2) {
    for (int k = 0; k < n; ++k) out[k] = sampleLinear(sm, level, us[k], vs[k]);
  } else {
    for (int k = 0; k < n; ++k) out[k] = samplePoint(sm, level, us[k], vs[k]);
  }
}

}  // namespace

void sampleRowLevels(const Sampler& s, const float* u, const float* v, const float* lod, uint32_t* out, int n) {
  int k = 0;
  if (s.levelCount > 0 && n >= 8 && g_eightLanes.load(std::memory_order_relaxed)) {
    const uint32_t base = std::min(s.maxMipLevel, s.levelCount - 1);
    Gather8 levels[kMaxLevels];
    bool wide = true;
    for (uint32_t l = base; l < s.levelCount && wide; ++l) {
      wide = eightLaneLevel(s, s.levels[l]);
      levels[l - base] = Gather8(s, s.levels[l]);
    }
    if (wide) {
      k = n & ~7;
      sampleLevelsRow8(s, levels, u, v, lod, out, k);
    }
  }
  for (; k < n; ++k) out[k] = sample(s, u[k], v[k], lod[k]);
}

bool needsLod(const Sampler& s) {
  return (s.mipFilter != 0 && s.levelCount > 1) || (s.minFilter >= 2) != (s.magFilter >= 2);
}

void sampleRow(const Sampler& s, const float* u, const float* v, uint32_t* out, int n) {
  if (s.levelCount == 0) {
    std::fill(out, out + n, 0xFFFFFFFFu);
    return;
  }
  sampleBase(s, u, v, out, n, n, g_eightLanes.load(std::memory_order_relaxed));
}

bool sampleRowUnit(const Sampler& s, const float* u, const float* v, float* const rgba[4], int lanes) {
  const int n = (lanes + 7) & ~7;
  if (s.levelCount == 0 || !g_eightLanes.load(std::memory_order_relaxed)) return false;
  const TexelView& level = baseLevel(s);
  if (!eightLaneLevel(s, level)) return false;
  if (s.magFilter >= 2) {
    sampleRows8<true, true>(Gather8(s, level), u, v, n, nullptr, rgba, lanes);
  } else {
    sampleRows8<false, true>(Gather8(s, level), u, v, n, nullptr, rgba, lanes);
  }
  return true;
}

namespace {

// The depth test of the pixel at column x of a depth row: whether it passes; where it
// does and write is set, the pixel's depth is stored.
// The format comes by value: a local the caller loads once (stores through the depth row
// could otherwise be taken to change it).
__attribute__((always_inline)) inline bool depthPixel(Format depthFormat, const PixelState& st, uint8_t* row,
                                                      int32_t x, float zf, bool write) {
  bool d16 = depthFormat == fmt::D16, d32 = depthFormat == fmt::D32;
  double scale = d16 ? 65535.0 : d32 ? 4294967295.0 : 16777215.0;
  zf = !(zf > 0.0f) ? 0.0f : zf > 1.0f ? 1.0f : zf;
  uint32_t zi = d32 ? static_cast<uint32_t>(static_cast<double>(zf) * scale + 0.5)
                    : static_cast<uint32_t>(static_cast<double>(zf * static_cast<float>(scale)) + 0.5);
  uint8_t* p = row + static_cast<size_t>(x) * (d16 ? 2 : 4);
  uint32_t stored;
  if (d16) {
    uint16_t h;
    std::memcpy(&h, p, 2);
    stored = h;
  } else {
    std::memcpy(&stored, p, 4);
  }
  uint32_t old = d16 || d32 ? stored : stored >> 8;
  if (st.depthTest && !compare(st.depthFunc, zi, old)) return false;
  if (!write) return true;
  if (d16) {
    uint16_t h = static_cast<uint16_t>(zi);
    std::memcpy(p, &h, 2);
  } else {
    uint32_t nv = d32 ? zi : zi << 8 | (stored & 0xFF);
    std::memcpy(p, &nv, 4);
  }
  return true;
}

// Whether depthRow8 takes this depth format: 16 bits, or 24 over 8 (the values of both
// fit a signed 32-bit lane).
inline bool depthRowFormat(Format f) { return f != fmt::D32; }

// The first n (0 .. 8) bytes at p as the low bytes of a word, the others zero; none past
// them read. Fixed-size copies only: each is one move, where a copy of a length not known
// here would be a library call and a stall on the store it makes.
inline uint64_t loadFew(const uint8_t* p, int n) {
  uint64_t v = 0;
  if (n >= 8) {
    std::memcpy(&v, p, 8);
    return v;
  }
  int at = 0;
  if (n & 4) {
    uint32_t d;
    std::memcpy(&d, p, 4);
    v = d, at = 4;
  }
  if (n & 2) {
    uint16_t h;
    std::memcpy(&h, p + at, 2);
    v |= static_cast<uint64_t>(h) << (8 * at), at += 2;
  }
  if (n & 1) v |= static_cast<uint64_t>(p[at]) << (8 * at);
  return v;
}
// The low n (0 .. 8) bytes of v to p; none past them written.
inline void storeFew(uint8_t* p, uint64_t v, int n) {
  if (n >= 8) {
    std::memcpy(p, &v, 8);
    return;
  }
  int at = 0;
  if (n & 4) {
    const auto d = static_cast<uint32_t>(v);
    std::memcpy(p, &d, 4);
    at = 4;
  }
  if (n & 2) {
    const auto h = static_cast<uint16_t>(v >> (8 * at));
    std::memcpy(p + at, &h, 2);
    at += 2;
  }
  if (n & 1) p[at] = static_cast<uint8_t>(v >> (8 * at));
}
// The first n (0 .. 16) bytes at p in a vector, the others zero; none past them read.
RASTER_AVX2 inline __m128i loadFew16(const uint8_t* p, int n) {
  const uint64_t lo = loadFew(p, std::min(n, 8));
  const uint64_t hi = n > 8 ? loadFew(p + 8, n - 8) : 0;
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}
// The first n (0 .. 16) bytes of v to p; none past them written.
RASTER_AVX2 inline void storeFew16(uint8_t* p, __m128i v, int n) {
  storeFew(p, static_cast<uint64_t>(_mm_cvtsi128_si64(v)), std::min(n, 8));
  if (n > 8) storeFew(p + 8, static_cast<uint64_t>(_mm_extract_epi64(v, 1)), n - 8);
}

// depthPixel over n pixels of a depth row from column x, eight at a time: live[i] (0 or
// 1) is cleared where pixel i fails the test; pixels not live are neither read nor
// written, nor those past n (each pixel's depth is z[i]; z is read in whole vectors).
RASTER_AVX2 void depthRow8(Format format, uint32_t func, bool test, bool write, uint8_t* row, int32_t x,
                           const float* z, uint8_t* live, int n) {
  const bool d16 = format == fmt::D16;
  const __m256 scale = _mm256_set1_ps(d16 ? 65535.0f : 16777215.0f);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), zero = _mm256_setzero_si256();
  const __m256d half = _mm256_set1_pd(0.5);
  for (int i = 0; i < n; i += 8) {
    __m128i bytes;
    std::memcpy(&bytes, live + i, 8);
    const int left = n - i;
    __m256i mask = _mm256_cmpgt_epi32(_mm256_cvtepu8_epi32(bytes), zero);
    if (left < 8) mask = _mm256_and_si256(mask, _mm256_cmpgt_epi32(_mm256_set1_epi32(left), lanes));
    if (_mm256_testz_si256(mask, mask)) continue;
    // Held to 0 .. 1 (max first: a NaN gives zero), scaled in float, rounded in double.
    __m256 zf = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(z + i), _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    zf = _mm256_mul_ps(zf, scale);
    const __m128i zlo = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(zf)), half));
    const __m128i zhi = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(zf, 1)), half));
    const __m256i zi = _mm256_setr_m128i(zlo, zhi);
    uint8_t* at = row + static_cast<size_t>(x + i) * (d16 ? 2 : 4);
    __m256i stored, old;
    if (d16) {
      const __m128i row16 = left >= 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)) : loadFew16(at, 2 * left);
      stored = old = _mm256_cvtepu16_epi32(row16);
    } else {
      stored = _mm256_maskload_epi32(reinterpret_cast<const int*>(at), mask);
      old = _mm256_srli_epi32(stored, 8);
    }
    const __m256i pass = test ? _mm256_and_si256(mask, alphaPasses8(func, zi, old)) : mask;
    if (write && !_mm256_testz_si256(pass, pass)) {
      if (d16) {
        const __m256i merged = _mm256_blendv_epi8(stored, zi, pass);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(merged, merged), 0x08);
        if (left >= 8) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(packed));
        } else {
          storeFew16(at, _mm256_castsi256_si128(packed), 2 * left);
        }
      } else {
        const __m256i nv = _mm256_or_si256(_mm256_slli_epi32(zi, 8), _mm256_and_si256(stored, _mm256_set1_epi32(0xFF)));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(at), pass, nv);
      }
    }
    // Each lane's mask to a byte, as alphaTestSpan8 does it.
    const __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(pass, pass), pass);
    const uint32_t low = static_cast<uint32_t>(_mm256_extract_epi32(packed, 0)) & 0x01010101u;
    const uint32_t high = static_cast<uint32_t>(_mm256_extract_epi32(packed, 4)) & 0x01010101u;
    storeFew(live + i, low | static_cast<uint64_t>(high) << 32, std::min(left, 8));
  }
}

// The depth test of n pixels of row y from column x (depthPixel on each live one);
// tested: the live ones are known to pass, only the write is left.
inline void depthRow(const Target& t, const PixelState& st, bool wide, int32_t x, int32_t y, const float* z,
                     uint8_t* live, int n, bool write, bool tested = false) {
  if (tested && !write) return;
  uint8_t* row = t.depth + static_cast<size_t>(y) * t.depthPitch;
  const Format format = t.depthFormat;
  if (wide && depthRowFormat(format)) {
    depthRow8(format, st.depthFunc, st.depthTest && !tested, write, row, x, z, live, n);
    return;
  }
  for (int i = 0; i < n; ++i) {
    if (live[i]) live[i] = depthPixel(format, st, row, x + i, z[i], write);
  }
}

}  // namespace

float fogFactor(uint32_t mode, float d, float start, float end, float density) {
  float f;
  switch (mode) {
    case 1: f = std::exp(-density * d); break;
    case 2: f = std::exp(-(density * d) * (density * d)); break;
    case 3: f = end != start ? (end - d) / (end - start) : d < end ? 1.0f : 0.0f; break;
    default: return 1.0f;
  }
  return !(f > 0.0f) ? 0.0f : f > 1.0f ? 1.0f : f;
}

namespace {

// The fog factor of a pixel from the state and d: the vertices' factor (0 .. 1), or the
// depth z or eye distance w the table reads.
inline float pixelFog(const PixelState& st, float d) {
  if (st.fog == kFogVertex) return !(d > 0.0f) ? 0.0f : d > 1.0f ? 1.0f : d;
  return fogFactor(st.fogTable, d, st.fogStart, st.fogEnd, st.fogDensity);
}

// Red, green and blue of c drawn towards the fog colour by 1 - f.
inline uint32_t foggedPixel(uint32_t c, float f, uint32_t fogColour) {
  const auto keep = static_cast<uint32_t>(std::nearbyint(f * 255.0f));
  uint32_t o = c & 0xFF000000u;
  for (int k = 0; k < 3; ++k) o |= div255(channel(c, k) * keep + channel(fogColour, k) * (255 - keep)) << (8 * k);
  return o;
}

}  // namespace

void Rasterizer::Impl::fog(int n, double px, double py) {
  const PixelState& st = *s;
  const int lanes = padded(n);
  alignas(32) float d[kChunk];
  auto ramp = [&](const Plane& p) {
    if (wide) {
      ramp8(d, lanes, p.at0 + p.dx * px + p.dy * py, p.dx);
    } else {
      ramp4(d, lanes, p.at0 + p.dx * px + p.dy * py, p.dx);
    }
  };
  if (st.fog == kFogVertex) {
    // The specular alpha, perspective-correct as the colours are.
    ramp(attr[kSpecular + 3]);
    for (int i = 0; i < n; ++i) d[i] = (perspective ? d[i] * w[i] : d[i]) / 255.0f;
  } else if (st.fogFromW) {
    ramp(rhw);
    for (int i = 0; i < n; ++i) d[i] = 1.0f / d[i];
  } else {
    ramp(z);
  }
  for (int i = 0; i < n; ++i) cur[i] = foggedPixel(cur[i], pixelFog(st, d[i]), st.fogColour);
}

void Rasterizer::Impl::shade(int32_t x, int32_t y, int n, double px, double py) {
  const PixelState& st = *s;
  interpolate(n, px, py);
  for (uint32_t i = 0; i < st.stageCount; ++i) {
    if (!sampled[i]) continue;
    const Stage& g = st.stages[i];
    if (!g.sampler || g.sampler->levelCount == 0) {
      for (int k = 0; k < n; ++k) tex[i][k] = 0xFFFFFFFFu;
      continue;
    }
    const Sampler& sm = *g.sampler;
    if (g.texSet >= kTexSets) {
      uint32_t c = sample(sm, 0.0f, 0.0f, 0.0f);
      for (int k = 0; k < n; ++k) tex[i][k] = c;
      continue;
    }
    const float* us = u[g.texSet];
    const float* vs = v[g.texSet];
    if (!needLod[i]) {
      sampleBase(sm, us, vs, tex[i], n, padded(n), wide);
      continue;
    }
    computeLod(i, n, px, py);
    sampleRowLevels(sm, us, vs, lod, tex[i], n);
  }
  runStages(n);
  if (fogOn) fog(n, px, py);
  output(x, y, n);
}

void Rasterizer::Impl::output(int32_t x, int32_t y, int n, const uint32_t* src, const float* depths,
                              uint8_t* lv, bool liveSet) {
  const PixelState& st = *s;
  bool masked = alphaTestOn || depthOn || liveSet;
  if (masked) {
    if (!liveSet) std::memset(lv, 1, static_cast<size_t>(n));
    if (alphaTestOn && wide) {
      alphaTestSpan8(st.alphaFunc, st.alphaRef & 0xFF, src, lv, padded(n));
    } else if (alphaTestOn) {
      uint32_t ref = st.alphaRef & 0xFF;
      for (int i = 0; i < n; ++i) lv[i] = lv[i] && compare(st.alphaFunc, alphaOf(src[i]), ref);
    }
    if (depthOn && !depthDone) depthRow(t, st, wide, x, y, depths, lv, n, st.depthWrite, depthTested);
  }
  uint32_t* dst = reinterpret_cast<uint32_t*>(t.colour + static_cast<size_t>(y) * t.pitch) + x;
  uint32_t destAlpha = t.colourAlpha ? 0 : 0xFF000000u;
  int i = 0;
  if (masked && keepMask == 0 && destAlpha == 0 && blend != Blend::Generic) {
    // The tested pixels' common blends on whole vectors too, each kept or written as its
    // lv byte says.
    if (wide) {
      blendLiveSpan8(blend, src, lv, dst, n);
      return;
    }
    const __m128i zero = _mm_setzero_si128();
    for (; i < n; i += 4) {
      int32_t bytes;
      std::memcpy(&bytes, lv + i, 4);
      const __m128i keep =
          _mm_cmpgt_epi32(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero), zero);
      // The last one to three pixels by way of a whole vector.
      alignas(16) uint32_t last[4] = {};
      const bool whole = n - i >= 4;
      const size_t bytesLeft = static_cast<size_t>(std::min(n - i, 4)) * 4;
      if (!whole) std::memcpy(last, dst + i, bytesLeft);
      uint32_t* at = whole ? dst + i : last;
      const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i out = blend4(blend, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), old);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                       _mm_or_si128(_mm_and_si128(keep, out), _mm_andnot_si128(keep, old)));
      if (!whole) std::memcpy(dst + i, last, bytesLeft);
    }
    return;
  }
  if (!masked && keepMask == 0 && destAlpha == 0) {
    // The common cases four pixels at a time.
    if (blend == Blend::None) {
      std::memcpy(dst, src, static_cast<size_t>(n) * 4);
      return;
    }
    if (blend != Blend::Generic) {
      if (wide) {
        blendSpan8(blend, src, dst, n);
        return;
      }
      for (; i + 4 <= n; i += 4) {
        __m128i sc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i dc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), blend4(blend, sc, dc));
      }
      if (i < n) {
        // The last one to three pixels through the same blend, by way of a whole vector.
        alignas(16) uint32_t last[4] = {};
        const size_t bytes = static_cast<size_t>(n - i) * 4;
        std::memcpy(last, dst + i, bytes);
        __m128i r = blend4(blend, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)),
                           _mm_load_si128(reinterpret_cast<const __m128i*>(last)));
        _mm_store_si128(reinterpret_cast<__m128i*>(last), r);
        std::memcpy(dst + i, last, bytes);
      }
      return;
    }
  }
  for (; i < n; ++i) {
    if (masked && !lv[i]) continue;
    uint32_t d = dst[i];
    uint32_t c = src[i];
    switch (blend) {
      case Blend::None: break;
      case Blend::Over: {
        uint32_t a = alphaOf(c), dd = d | destAlpha, o = 0;
        for (int k = 0; k < 4; ++k) o |= div255(channel(c, k) * a + channel(dd, k) * (255 - a)) << (8 * k);
        c = o;
        break;
      }
      case Blend::Add: {
        uint32_t dd = d | destAlpha, o = 0;
        for (int k = 0; k < 4; ++k) o |= std::min(255u, channel(c, k) + channel(dd, k)) << (8 * k);
        c = o;
        break;
      }
      default: c = blendPixel(st, c, d | destAlpha); break;
    }
    dst[i] = (c & ~keepMask) | (d & keepMask);
  }
}

// ---- Lines and points ----------------------------------------------------------------

void Rasterizer::Impl::linePixel(const Vertex& a, const Vertex& b, double t, int32_t x, int32_t y) {
  if (x < this->t.clip.left || x >= this->t.clip.right || y < this->t.clip.top || y >= this->t.clip.bottom) {
    return;
  }
  // One pixel: planes that are constant, with the value at the pixel.
  t = std::clamp(t, 0.0, 1.0);
  double ra = a.rhw, rb = b.rhw;
  double r = ra + (rb - ra) * t;
  double pa = 1.0 - t, pb = t;
  if (perspective) {
    // Weights of the two ends for values that are linear in w, not on the screen.
    pa = (1.0 - t) * ra / r;
    pb = t * rb / r;
  }
  z = Plane{a.z + (b.z - a.z) * t, 0, 0};
  rhw = Plane{r, 0, 0};
  bool wasPerspective = perspective;
  perspective = false;
  for (uint32_t k = 0; k < kAttrs; ++k) attr[k] = Plane{a.attr[k] * pa + b.attr[k] * pb, 0, 0};
  flatDiffuse = flatSpecular = false;
  affineLod = true;
  for (float& l : lodConst) l = -INFINITY;
  shade(x, y, 1, 0, 0);
  perspective = wasPerspective;
}

namespace {

// The pixels a line from a to b covers, each as pixel(t, x, y) with t its place along
// the line: the pixels whose centres it passes along its major axis, the first one in
// and the last one out (it is where the line ends), and with lastPixel that end too.
// Only the pixels inside the clip rectangle along the major axis are walked; the
// callback drops those outside along the minor one.
template <class V, class Pixel>
void walkLine(const V& a, const V& b, bool lastPixel, const Rect& clip, const Pixel& pixel) {
  double x0 = static_cast<double>(snap(a.x)) / kSub, y0 = static_cast<double>(snap(a.y)) / kSub;
  double x1 = static_cast<double>(snap(b.x)) / kSub, y1 = static_cast<double>(snap(b.y)) / kSub;
  double dx = x1 - x0, dy = y1 - y0;
  if (dx == 0 && dy == 0) return;
  bool xMajor = std::abs(dx) >= std::abs(dy);
  double major0 = xMajor ? x0 : y0, major1 = xMajor ? x1 : y1;
  double minor0 = xMajor ? y0 : x0, dMajor = xMajor ? dx : dy, dMinor = xMajor ? dy : dx;
  int64_t first, last;
  int64_t step = dMajor > 0 ? 1 : -1;
  if (step > 0) {
    first = nearestPixel(major0);
    last = nearestPixel(major1);
  } else {
    first = static_cast<int64_t>(std::floor(major0 + 0.5));
    last = static_cast<int64_t>(std::floor(major1 + 0.5));
  }
  int64_t lo = xMajor ? clip.left : clip.top, hi = (xMajor ? clip.right : clip.bottom) - 1;
  for (int64_t p = first; p != last; p += step) {
    if ((step > 0 && p > hi) || (step < 0 && p < lo)) break;
    if ((step > 0 && p < lo) || (step < 0 && p > hi)) {
      int64_t skip = step > 0 ? lo : hi;
      if ((step > 0 && skip >= last) || (step < 0 && skip <= last)) break;
      p = skip;
    }
    double t = (static_cast<double>(p) - major0) / dMajor;
    int64_t q = nearestPixel(minor0 + dMinor * t);
    pixel(t, xMajor ? p : q, xMajor ? q : p);
  }
  if (lastPixel) pixel(1.0, nearestPixel(x1), nearestPixel(y1));
}

bool insideClip(const Rect& clip, int64_t x, int64_t y) {
  return x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
}

}  // namespace

void Rasterizer::line(const Vertex& a, const Vertex& b, bool lastPixel) {
  if (!drawable(a) || !drawable(b)) return;
  Impl& m = *impl_;
  m.perspective = a.rhw != b.rhw;
  walkLine(a, b, lastPixel, m.t.clip, [&](double t, int64_t px, int64_t py) {
    if (insideClip(m.t.clip, px, py)) m.linePixel(a, b, t, static_cast<int32_t>(px), static_cast<int32_t>(py));
  });
}

void Rasterizer::point(const Vertex& a) {
  if (!drawable(a)) return;
  Impl& m = *impl_;
  double x = static_cast<double>(snap(a.x)) / kSub, y = static_cast<double>(snap(a.y)) / kSub;
  int64_t px = nearestPixel(x), py = nearestPixel(y);
  const Rect& clip = m.t.clip;
  if (px < clip.left || px >= clip.right || py < clip.top || py >= clip.bottom) return;
  m.perspective = false;
  m.linePixel(a, a, 0.0, static_cast<int32_t>(px), static_cast<int32_t>(py));
}


// ---- Shader draws --------------------------------------------------------------------

void Rasterizer::beginShader(const Target& target, const PixelState& state, const PixelProgram* program) {
  Impl& m = *impl_;
  m.t = target;
  m.s = &state;
  m.setup();
  m.program = program;
  if (!m.quads) m.quads = std::make_unique<QuadChunk>();
  m.sixteen = target.colourFormat == fmt::G16R16 || target.colourFormat == fmt::A16B16G16R16;
  m.earlyDepth = m.depthOn && state.depthTest && !program->writesDepth;
  m.earlyDepthDone = m.earlyDepth && (!state.depthWrite || (!program->kills && !m.alphaTestOn));
  m.inputCount = 0;
  std::fill(std::begin(m.flatLanes), std::end(m.flatLanes), uint8_t{0});
  for (uint32_t r = 0; r < kShaderInputs; ++r) {
    if (!(program->inputs & (1u << r))) continue;
    for (uint32_t k = 0; k < 4; ++k) {
      if (!(program->inputComponents[r] & (1u << k))) continue;
      m.inputList[m.inputCount++] = {static_cast<uint8_t>(4 * r + k), ((program->saturated >> r) & 1) != 0,
                                     m.quads->in[r][k], &m.sattr[4 * r + k]};
    }
  }
  // A copying program's colour comes from inputs that are filled in (those it reads).
  auto filled = [&](uint8_t c) {
    return c == PixelProgram::kCopyConstant || (c / 4 < kShaderInputs && (program->inputs >> (c / 4) & 1) &&
                                                (program->inputComponents[c / 4] >> (c % 4) & 1));
  };
  m.copying = program->copies && !program->writesDepth && !program->kills;
  for (uint8_t c : program->copyInput) m.copying = m.copying && filled(c);
  m.copyIntoColour = m.copying && m.fogOn && program->fogged;
  QuadChunk& q = *m.quads;
  for (int k = 0; k < 4; ++k) {
    const uint8_t c = program->copyInput[k];
    m.colourAt[k] = q.colour[k];
    if (!m.copying) continue;
    if (c == PixelProgram::kCopyConstant) {
      std::fill(std::begin(m.copyLanes[k]), std::end(m.copyLanes[k]), program->copyValue[k]);
      if (!m.copyIntoColour) m.colourAt[k] = m.copyLanes[k];
    } else if (!m.copyIntoColour) {
      m.colourAt[k] = q.in[c / 4][c % 4];
    }
  }
  // Nothing clears a lane's live byte where no program runs.
  if (m.copying) std::memset(q.live, 1, sizeof q.live);
  m.copyDirect = m.copying && !m.copyIntoColour && m.wide && target.colourFormat == fmt::G16R16 && !state.blend &&
                 (state.writeMask & 3) == 3 && !m.alphaTestOn &&
                 (!m.depthOn || (m.earlyDepthDone && depthRowFormat(target.depthFormat)));
}

void Rasterizer::Impl::buildShaderPlanes(const ShaderVertex* v[3], const double x[3], const double y[3]) {
  basePlanes(v, x, y);
  // The planes of the components the program reads, and which of them are flat.
  uint64_t flat = 0;
  for (int i = 0; i < inputCount; ++i) {
    const uint8_t c = inputList[i].index;
    const Plane& p = sattr[c] = attributePlane(v, c, x, y, perspective);
    flat |= static_cast<uint64_t>(!perspective && p.dx == 0.0 && p.dy == 0.0) << i;
  }
  inputFlat = flat;
  if (fogOn && program->fogged && s->fog == kFogVertex) sattr[kShaderFog] = attributePlane(v, kShaderFog, x, y, perspective);
  if (copyDirect) prepareCopy();
}

void Rasterizer::shaderTriangle(const ShaderVertex& a, const ShaderVertex& b, const ShaderVertex& c,
                                uint32_t cullMode) {
  if (!drawable(a) || !drawable(b) || !drawable(c)) return;
  const ShaderVertex* v[3] = {&a, &b, &c};
  Impl& m = *impl_;
  RowWalk walk;
  double x[3], y[3];
  if (!setupWalk(m.t.clip, v, cullMode, &walk, x, y)) return;
  // Clockwise on the screen is the front (setupWalk swaps the others into that order).
  m.frontFace = v[1] == &b && v[2] == &c;
  m.buildShaderPlanes(v, x, y);
  walk.start(m.t, m.depthOn);
  m.shaderRows(walk);
}

void Rasterizer::Impl::shaderRows(RowWalk& walk) {
  // Quads start at even rows and columns, so that a pixel's quad is the same whatever
  // primitive covers it.
  // The rows' spans a batch at a time (each batch from an even row; a row outside the
  // triangle has none).
  constexpr int kBatch = 32;
  int64_t spanLo[kBatch], spanHi[kBatch];
  for (int64_t first = walk.rowBegin & ~int64_t{1}; first <= walk.rowEnd; first += kBatch) {
    const int64_t from = std::max(first, walk.rowBegin), to = std::min(first + kBatch - 1, walk.rowEnd);
    const int skip = static_cast<int>(from - first), count = static_cast<int>(to - from + 1);
    for (int r = 0; r < skip; ++r) spanLo[r] = 1, spanHi[r] = 0;
    walk.rows(from, count, spanLo + skip, spanHi + skip);
    const int rows = skip + count;
    if (rows & 1) spanLo[rows] = 1, spanHi[rows] = 0;
    if (copyDirect) {
      copySpans(first, spanLo, spanHi, (rows + 1) & ~1);
      continue;
    }
    for (int r = 0; r < rows; r += 2) {
      const int64_t* lo = spanLo + r;
      const int64_t* hi = spanHi + r;
      const bool top = lo[0] <= hi[0], bottom = lo[1] <= hi[1];
      if (!top && !bottom) continue;
      int64_t left = top && bottom ? std::min(lo[0], lo[1]) : top ? lo[0] : lo[1];
      int64_t right = top && bottom ? std::max(hi[0], hi[1]) : top ? hi[0] : hi[1];
      left &= ~int64_t{1};
      for (int64_t cx = left; cx <= right; cx += 2 * (kQuadLanes / 4)) {
        int nq = static_cast<int>(std::min<int64_t>(kQuadLanes / 4, (right - cx) / 2 + 1));
        shadeQuads(cx, first + r, nq, lo, hi);
      }
    }
  }
}

namespace {

// Each lane's column and row in its chunk of quads.
constexpr std::array<float, kQuadLanes> quadOffsets(bool row) {
  std::array<float, kQuadLanes> out{};
  for (int l = 0; l < kQuadLanes; ++l) out[l] = static_cast<float>(row ? (l >> 1) & 1 : 2 * (l >> 2) + (l & 1));
  return out;
}
alignas(32) constexpr std::array<float, kQuadLanes> kQuadColumn = quadOffsets(false);
alignas(32) constexpr std::array<float, kQuadLanes> kQuadRow = quadOffsets(true);

}  // namespace

namespace {

// Input lanes of a chunk of quads, eight at a time up to `lanes` rounded up: base + dx *
// column + dy * row (each lane's column and row in its chunk), times w where given,
// held to 0 .. 1 where saturated (max first: a NaN gives zero); each lane as the
// four-lane loops give it.
RASTER_AVX2 void quadInput8(float base, float dx, float dy, const float* w, bool saturated, float* out, int lanes) {
  const __m256 b = _mm256_set1_ps(base), x = _mm256_set1_ps(dx), y = _mm256_set1_ps(dy);
  const float* fx = kQuadColumn.data();
  const float* fy = kQuadRow.data();
  for (int l = 0; l < lanes; l += 8) {
    const __m256 across = _mm256_add_ps(b, _mm256_mul_ps(x, _mm256_load_ps(fx + l)));
    __m256 v = _mm256_add_ps(across, _mm256_mul_ps(y, _mm256_load_ps(fy + l)));
    if (w) v = _mm256_mul_ps(v, _mm256_load_ps(w + l));
    if (saturated) v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    _mm256_store_ps(out + l, v);
  }
}

// Lanes of a chunk of quads (count a multiple of 4) laid out as its two rows of
// pixels: rows[r][c] is the lane of column c in row r.
void quadsToRows(const float* lanes, int count, float (*rows)[kRowPixels]) {
  for (int l = 0; l < count; l += 8) {
    const int at = l / 2;
    const __m128 a = _mm_load_ps(lanes + l);
    const __m128 b = l + 4 < count ? _mm_load_ps(lanes + l + 4) : a;
    _mm_storeu_ps(rows[0] + at, _mm_movelh_ps(a, b));
    _mm_storeu_ps(rows[1] + at, _mm_movehl_ps(b, a));
  }
}

// The same for bytes, nq quads, and back: a quad's two pixels of a row are one
// 16-bit unit in both layouts.
void quadBytesToRows(const uint8_t* lanes, int nq, uint8_t (*rows)[kRowPixels]) {
  for (int k = 0; k < nq; ++k) {
    std::memcpy(rows[0] + 2 * k, lanes + 4 * k, 2);
    std::memcpy(rows[1] + 2 * k, lanes + 4 * k + 2, 2);
  }
}
void rowBytesToQuads(const uint8_t (*rows)[kRowPixels], int nq, uint8_t* lanes) {
  for (int k = 0; k < nq; ++k) {
    std::memcpy(lanes + 4 * k, rows[0] + 2 * k, 2);
    std::memcpy(lanes + 4 * k + 2, rows[1] + 2 * k, 2);
  }
}

// The same three, sixteen lanes (four quads) at a time (AVX2): each row written in whole
// 32-byte vectors (bytes: 8-byte words) from column 0, so that vectors read back from
// multiples of eight columns come straight from these stores. quadsToRows8 may write
// copies of lanes past count after the row's 2 * count / 4 columns; quadBytesToRows8
// writes zeros there (up to the next eight), rowBytesToQuads8 whatever the rows hold
// up to the next sixteen lanes.
RASTER_AVX2 void quadsToRows8(const float* lanes, int count, float (*rows)[kRowPixels]) {
  for (int l = 0; l < count; l += 16) {
    const __m256d a = _mm256_castps_pd(_mm256_load_ps(lanes + l));
    const __m256d b = count - l > 8 ? _mm256_castps_pd(_mm256_load_ps(lanes + l + 8)) : a;
    // Each 64-bit unit is a quad's two pixels of one row.
    _mm256_store_ps(rows[0] + l / 2, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xD8)));
    _mm256_store_ps(rows[1] + l / 2, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xD8)));
  }
}
RASTER_AVX2 void quadBytesToRows8(const uint8_t* lanes, int nq, uint8_t (*rows)[kRowPixels]) {
  const __m128i order = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i split = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  for (int l = 0; l < 4 * nq; l += 16) {
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + l));
    v = _mm_and_si128(v, _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(4 * nq - l)), order));
    v = _mm_shuffle_epi8(v, split);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[0] + l / 2), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[1] + l / 2), _mm_unpackhi_epi64(v, v));
  }
}
RASTER_AVX2 void rowBytesToQuads8(const uint8_t (*rows)[kRowPixels], int nq, uint8_t* lanes) {
  const __m128i join = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  for (int l = 0; l < 4 * nq; l += 16) {
    const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[0] + l / 2)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[1] + l / 2)));
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + l), _mm_shuffle_epi8(v, join));
  }
}

// The chunk's pixel centres (q.x, q.y) and covered bytes for `lanes` lanes from column
// cx (even) of rows cy, cy + 1, eight lanes (two quads) at a time: a lane is covered
// between its row's lo and hi (0: row cy, 1: row cy + 1). Lanes past `lanes` up to the
// next eight are left uncovered. Whether any lane is covered.
RASTER_AVX2 bool coverQuads8(QuadChunk& q, int32_t cx, int32_t cy, int lanes, const int32_t lo[2],
                             const int32_t hi[2]) {
  const __m256i rowLo = _mm256_setr_epi32(lo[0], lo[0], lo[1], lo[1], lo[0], lo[0], lo[1], lo[1]);
  const __m256i rowHi = _mm256_setr_epi32(hi[0], hi[0], hi[1], hi[1], hi[0], hi[0], hi[1], hi[1]);
  const __m256 rows = _mm256_cvtepi32_ps(_mm256_setr_epi32(cy, cy, cy + 1, cy + 1, cy, cy, cy + 1, cy + 1));
  const __m256i order = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), one = _mm256_set1_epi32(1);
  __m256i column = _mm256_add_epi32(_mm256_set1_epi32(cx), _mm256_setr_epi32(0, 1, 0, 1, 2, 3, 2, 3));
  const int32_t last = cx + lanes / 2 - 1;
  if (lo[0] <= cx && lo[1] <= cx && hi[0] >= last && hi[1] >= last) {
    // Every lane inside (a chunk in the middle of a larger primitive).
    for (int l = 0; l < lanes; l += 8) {
      _mm256_store_ps(q.x + l, _mm256_cvtepi32_ps(column));
      _mm256_store_ps(q.y + l, rows);
      column = _mm256_add_epi32(column, _mm256_set1_epi32(4));
    }
    // Bytes 0 .. lanes - 1 set, the rest of the array clear, in two vectors.
    const __m256i count = _mm256_set1_epi8(static_cast<char>(lanes));
    const __m256i index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                           21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i bit = _mm256_set1_epi8(1);
    static_assert(kQuadLanes == 64);
    _mm256_store_si256(reinterpret_cast<__m256i*>(q.covered), _mm256_and_si256(_mm256_cmpgt_epi8(count, index), bit));
    _mm256_store_si256(reinterpret_cast<__m256i*>(q.covered + 32),
                       _mm256_and_si256(_mm256_cmpgt_epi8(count, _mm256_add_epi8(index, _mm256_set1_epi8(32))), bit));
    return true;
  }
  __m256i any = _mm256_setzero_si256();
  for (int l = 0; l < lanes; l += 8) {
    const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(rowLo, column), _mm256_cmpgt_epi32(column, rowHi));
    __m256i in = _mm256_andnot_si256(outside, one);
    if (lanes - l < 8) in = _mm256_and_si256(in, _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes - l), order));
    _mm256_store_ps(q.x + l, _mm256_cvtepi32_ps(column));
    _mm256_store_ps(q.y + l, rows);
    // 0 or 1 in each lane's 32 bits to a byte: lanes 0 .. 3 in bytes 0 .. 3 of the
    // lower half, 4 .. 7 in those of the upper.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(in, in), _mm256_setzero_si256());
    const uint64_t packed = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 0)) |
                            static_cast<uint64_t>(static_cast<uint32_t>(_mm256_extract_epi32(bytes, 4))) << 32;
    std::memcpy(q.covered + l, &packed, 8);
    any = _mm256_or_si256(any, in);
    column = _mm256_add_epi32(column, _mm256_set1_epi32(4));
  }
  return !_mm256_testz_si256(any, any);
}

// 1 / w in `lanes` lanes (rounded up to eight) of w.
RASTER_AVX2 void reciprocal8(float* w, int lanes) {
  const __m256 one = _mm256_set1_ps(1.0f);
  for (int l = 0; l < lanes; l += 8) _mm256_store_ps(w + l, _mm256_div_ps(one, _mm256_load_ps(w + l)));
}

// v in `lanes` lanes (rounded up to eight) of out.
RASTER_AVX2 void fillLanes8(float* out, float v, int lanes) {
  const __m256 all = _mm256_set1_ps(v);
  for (int l = 0; l < lanes; l += 8) _mm256_store_ps(out + l, all);
}

}  // namespace

namespace {

// The depth test (and write, where `write`) of a chunk's covered lanes as depthRow8 does
// it, on a depth buffer of 24 bits over 8, straight from the chunk's quads: rows `row`
// and the one after, from column cx (even). A lane that fails is no longer covered;
// whether any is left.
RASTER_AVX2 bool depthQuads24(QuadChunk& q, uint8_t* row, uint32_t pitch, int cx, int lanes, uint32_t func, bool test,
                              bool write) {
  const __m256 scale = _mm256_set1_ps(16777215.0f);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256i order = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // Lanes 0 1 4 5 (the first row's four pixels) then 2 3 6 7 (the second's); the same
  // order takes them back.
  const __m256i rows = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  __m256i any = _mm256_setzero_si256();
  for (int l = 0; l < lanes; l += 8) {
    __m128i bytes;
    std::memcpy(&bytes, q.covered + l, 8);
    __m256i mask = _mm256_cmpgt_epi32(_mm256_cvtepu8_epi32(bytes), _mm256_setzero_si256());
    mask = _mm256_and_si256(mask, _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes - l), order));
    if (_mm256_testz_si256(mask, mask)) continue;
    // Held to 0 .. 1 (max first: a NaN gives zero), scaled in float, rounded in double.
    __m256 zf = _mm256_min_ps(_mm256_max_ps(_mm256_load_ps(q.depth + l), _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    zf = _mm256_mul_ps(zf, scale);
    const __m128i zlo = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(zf)), half));
    const __m128i zhi = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(zf, 1)), half));
    const __m256i zi = _mm256_permutevar8x32_epi32(_mm256_setr_m128i(zlo, zhi), rows);
    const __m256i where = _mm256_permutevar8x32_epi32(mask, rows);
    int* first = reinterpret_cast<int*>(row + static_cast<size_t>(cx + l / 2) * 4);
    int* second = reinterpret_cast<int*>(row + pitch + static_cast<size_t>(cx + l / 2) * 4);
    const __m128i whereFirst = _mm256_castsi256_si128(where), whereSecond = _mm256_extracti128_si256(where, 1);
    // A row none of whose lanes is covered may lie past the buffer: not touched.
    const bool inFirst = !_mm_testz_si128(whereFirst, whereFirst), inSecond = !_mm_testz_si128(whereSecond, whereSecond);
    const __m256i stored = _mm256_setr_m128i(inFirst ? _mm_maskload_epi32(first, whereFirst) : _mm_setzero_si128(),
                                             inSecond ? _mm_maskload_epi32(second, whereSecond) : _mm_setzero_si128());
    const __m256i pass = test ? _mm256_and_si256(where, alphaPasses8(func, zi, _mm256_srli_epi32(stored, 8))) : where;
    if (write && !_mm256_testz_si256(pass, pass)) {
      const __m256i nv = _mm256_or_si256(_mm256_slli_epi32(zi, 8), _mm256_and_si256(stored, _mm256_set1_epi32(0xFF)));
      const __m128i passFirst = _mm256_castsi256_si128(pass), passSecond = _mm256_extracti128_si256(pass, 1);
      if (inFirst) _mm_maskstore_epi32(first, passFirst, _mm256_castsi256_si128(nv));
      if (inSecond) _mm_maskstore_epi32(second, passSecond, _mm256_extracti128_si256(nv, 1));
    }
    // Back in the quads' order, each lane's mask to a byte.
    const __m256i kept = _mm256_permutevar8x32_epi32(pass, rows);
    const __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(kept, kept), kept);
    const uint32_t low = static_cast<uint32_t>(_mm256_extract_epi32(packed, 0)) & 0x01010101u;
    const uint32_t high = static_cast<uint32_t>(_mm256_extract_epi32(packed, 4)) & 0x01010101u;
    const uint64_t covered = low | static_cast<uint64_t>(high) << 32;
    std::memcpy(q.covered + l, &covered, 8);
    any = _mm256_or_si256(any, kept);
  }
  return !_mm256_testz_si256(any, any);
}

}  // namespace

namespace {

RASTER_AVX2 inline __m256i unitScaled8(__m256 c, __m256 scale);

// A plane's lanes eight at a time for copyChunk: (base + dx * column) + dy * row, times
// `scale` (1 / rhw in perspective, else 1). A flat plane's one value comes out of the
// same sum with zero steps and a scale of 1: only a -0 becomes +0 on the way, which the
// stores and the depth (held to 0 .. 1 with the max first) take alike.
struct PlaneLanes {
  __m256 base, dx, dy;
  bool flat;
};
RASTER_AVX2 inline PlaneLanes planeLanes(const CopyPlane& p) {
  if (p.flat) return PlaneLanes{_mm256_set1_ps(p.base), _mm256_setzero_ps(), _mm256_setzero_ps(), true};
  return PlaneLanes{_mm256_set1_ps(p.base), _mm256_set1_ps(p.dx), _mm256_set1_ps(p.dy), false};
}
RASTER_AVX2 __attribute__((always_inline)) inline __m256 planeAt(const PlaneLanes& p, __m256 column, __m256 rowStep) {
  return _mm256_add_ps(_mm256_add_ps(p.base, _mm256_mul_ps(p.dx, column)), rowStep);
}

// The depth functions as which of less, equal and greater pass (all bits of a lane),
// so that a row's test needs no branch: alphaPasses8 on each lane.
struct DepthPasses {
  __m256i less, equal, greater;
};
RASTER_AVX2 inline DepthPasses depthPasses(uint32_t func) {
  const bool lt = func == 2 || func == 4 || func == 6 || func < 1 || func > 7;
  const bool eq = func == 3 || func == 4 || func == 7 || func < 1 || func > 7;
  const bool gt = func == 5 || func == 6 || func == 7 || func < 1 || func > 7;
  return DepthPasses{_mm256_set1_epi32(lt ? -1 : 0), _mm256_set1_epi32(eq ? -1 : 0), _mm256_set1_epi32(gt ? -1 : 0)};
}
RASTER_AVX2 __attribute__((always_inline)) inline __m256i depthPass(const DepthPasses& f, __m256i value,
                                                                    __m256i stored) {
  const __m256i less = _mm256_cmpgt_epi32(stored, value), greater = _mm256_cmpgt_epi32(value, stored);
  const __m256i equal = _mm256_cmpeq_epi32(value, stored);
  return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(less, f.less), _mm256_and_si256(greater, f.greater)),
                         _mm256_and_si256(equal, f.equal));
}

// The depth buffer a direct copy tests: none, 16 bits or 24 bits over 8.
enum class CopyDepth { None, D16, D24 };

// The two rows of a chunk (row r's pixels from[r] .. to[r], columns counted from the
// chunk's first, cx) of a G16R16 target (`colour`: row 0's pixel 0), red and green from
// their planes, after the depth test and write on a 16-bit or 24-bit buffer (`depth`:
// row 0's pixel 0) as depthQuads24 and depthRow8 do them (a 16-bit row's pixels up to
// the row's last rewritten whole, those that fail as they were); in perspective (rhw
// given) red and green times 1 / rhw, the depth as it is. Eight pixels at a time, each
// lane's values as quadInput8 and reciprocal8 give the chunk's lanes and storeQuadsTwo
// stores them (red and green held to 0 .. 1 there: the stores hold them again, which
// changes nothing).
template <CopyDepth kDepth, bool kPerspective>
RASTER_AVX2 __attribute__((always_inline)) inline void copyChunk(const CopyPlane& zPlane, const CopyPlane& rhwPlane, const CopyPlane* rgPlanes,
                           const int from[2], const int to[2], int64_t cx, uint8_t* colour, uint32_t pitch,
                           uint8_t* depth, uint32_t depthPitch, uint32_t func, bool write) {
  constexpr bool d16 = kDepth == CopyDepth::D16;
  const __m256 order = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 depthScale = _mm256_set1_ps(d16 ? 65535.0f : 16777215.0f), colourScale = _mm256_set1_ps(65535.0f);
  const __m256d half = _mm256_set1_pd(0.5);
  const DepthPasses passes = depthPasses(func);
  const PlaneLanes z = planeLanes(zPlane), red = planeLanes(rgPlanes[0]), green = planeLanes(rgPlanes[1]);
  const PlaneLanes rhw = planeLanes(rhwPlane);
  for (int r = 0; r < 2; ++r) {
    if (from[r] > to[r]) continue;
    const __m256 row = _mm256_set1_ps(static_cast<float>(r));
    // Each plane's step down to the row, the same for every column.
    const __m256 zRow = _mm256_mul_ps(z.dy, row), rhwRow = _mm256_mul_ps(rhw.dy, row);
    const __m256 redRow = _mm256_mul_ps(red.dy, row), greenRow = _mm256_mul_ps(green.dy, row);
    int* pixels = reinterpret_cast<int*>(colour + r * static_cast<size_t>(pitch) + static_cast<size_t>(cx) * 4);
    uint8_t* depths = kDepth == CopyDepth::None ? nullptr
                                                : depth + r * static_cast<size_t>(depthPitch) +
                                                      static_cast<size_t>(cx) * (d16 ? 2 : 4);
    for (int c = from[r]; c <= to[r]; c += 8) {
      __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(to[r] + 1 - c), lanes);
      const __m256 column = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(c)), order);
      if constexpr (kDepth != CopyDepth::None) {
        const __m256 zf = _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(planeAt(z, column, zRow), zero), one), depthScale);
        const __m128i zlo = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(zf)), half));
        const __m128i zhi = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(zf, 1)), half));
        const __m256i zi = _mm256_setr_m128i(zlo, zhi);
        if constexpr (d16) {
          uint8_t* at = depths + static_cast<size_t>(c) * 2;
          const int left = to[r] + 1 - c;
          const __m256i old = _mm256_cvtepu16_epi32(
              left >= 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)) : loadFew16(at, 2 * left));
          mask = _mm256_and_si256(mask, depthPass(passes, zi, old));
          if (_mm256_testz_si256(mask, mask)) continue;
          if (write) {
            const __m256i merged = _mm256_blendv_epi8(old, zi, mask);
            const __m128i packed =
                _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(merged, merged), 0x08));
            if (left >= 8) {
              _mm_storeu_si128(reinterpret_cast<__m128i*>(at), packed);
            } else {
              storeFew16(at, packed, 2 * left);
            }
          }
        } else {
          int* at = reinterpret_cast<int*>(depths) + c;
          const __m256i old = _mm256_maskload_epi32(at, mask);
          mask = _mm256_and_si256(mask, depthPass(passes, zi, _mm256_srli_epi32(old, 8)));
          if (_mm256_testz_si256(mask, mask)) continue;
          if (write) {
            const __m256i stencil = _mm256_and_si256(old, _mm256_set1_epi32(0xFF));
            _mm256_maskstore_epi32(at, mask, _mm256_or_si256(_mm256_slli_epi32(zi, 8), stencil));
          }
        }
      }
      __m256 redScale = one, greenScale = one;
      if constexpr (kPerspective) {
        const __m256 w = _mm256_div_ps(one, planeAt(rhw, column, rhwRow));
        if (!red.flat) redScale = w;
        if (!green.flat) greenScale = w;
      }
      const __m256 fr = _mm256_mul_ps(planeAt(red, column, redRow), redScale);
      const __m256 fg = _mm256_mul_ps(planeAt(green, column, greenRow), greenScale);
      const __m256i pixel =
          _mm256_or_si256(unitScaled8(fr, colourScale), _mm256_slli_epi32(unitScaled8(fg, colourScale), 16));
      _mm256_maskstore_epi32(pixels + c, mask, pixel);
    }
  }
}

// What copySpans needs of a primitive: its planes as prepareCopy left them, the origin
// of their values, the target's rows and the depth test.
struct CopySpans {
  const CopyPlane* steps;
  const Plane* const* from;
  double ox, oy;
  uint8_t* colour;
  uint32_t pitch;
  uint8_t* depth;
  uint32_t depthPitch;
  uint32_t func;
  bool write;
};

// The chunks of each pair of rows as shaderRows makes them (from the even column at or
// before the pair's first pixel, sixteen quads each), each through copyChunk with the
// planes' values at its first pixel worked out as shadeQuads works out a chunk's.
template <CopyDepth kDepth, bool kPerspective>
RASTER_AVX2 void copySpans(const CopySpans& j, int64_t first, const int64_t* spanLo, const int64_t* spanHi, int rows) {
  for (int r = 0; r < rows; r += 2) {
    const int64_t* lo = spanLo + r;
    const int64_t* hi = spanHi + r;
    const bool top = lo[0] <= hi[0], bottom = lo[1] <= hi[1];
    if (!top && !bottom) continue;
    const int64_t left = (top && bottom ? std::min(lo[0], lo[1]) : top ? lo[0] : lo[1]) & ~int64_t{1};
    const int64_t right = top && bottom ? std::max(hi[0], hi[1]) : top ? hi[0] : hi[1];
    const int64_t cy = first + r;
    const double by = static_cast<double>(cy) - j.oy;
    const size_t y = static_cast<size_t>(cy);
    uint8_t* const colour = j.colour + y * j.pitch;
    uint8_t* const depth = kDepth == CopyDepth::None ? nullptr : j.depth + y * j.depthPitch;
    for (int64_t cx = left; cx <= right; cx += 2 * (kQuadLanes / 4)) {
      const int nq = static_cast<int>(std::min<int64_t>(kQuadLanes / 4, (right - cx) / 2 + 1));
      const double bx = static_cast<double>(cx) - j.ox;
      CopyPlane planes[4];
      for (int i = 0; i < 4; ++i) {
        planes[i] = j.steps[i];
        if (const Plane* p = j.from[i]) planes[i].base = static_cast<float>(p->at0 + p->dx * bx + p->dy * by);
      }
      const int64_t last = cx + 2 * nq - 1;
      int from[2], to[2];
      for (int k = 0; k < 2; ++k) {
        from[k] = static_cast<int>(std::max(lo[k], cx) - cx), to[k] = static_cast<int>(std::min(hi[k], last) - cx);
        if (from[k] > to[k]) from[k] = 1, to[k] = 0;
      }
      copyChunk<kDepth, kPerspective>(planes[0], planes[1], planes + 2, from, to, cx, colour, j.pitch, depth,
                                      j.depthPitch, j.func, j.write);
    }
  }
}

}  // namespace

void Rasterizer::Impl::copySpans(int64_t first, const int64_t* lo, const int64_t* hi, int rows) {
  const CopySpans j{copyPlanes, copyFrom, ox, oy, t.colour, t.pitch, t.depth, t.depthPitch, s->depthFunc, s->depthWrite};
  auto run = [&]<CopyDepth kDepth>() {
    if (perspective) {
      raster::copySpans<kDepth, true>(j, first, lo, hi, rows);
    } else {
      raster::copySpans<kDepth, false>(j, first, lo, hi, rows);
    }
  };
  if (!depthOn) {
    run.template operator()<CopyDepth::None>();
  } else if (t.depthFormat == fmt::D16) {
    run.template operator()<CopyDepth::D16>();
  } else {
    run.template operator()<CopyDepth::D24>();
  }
}

void Rasterizer::Impl::prepareCopy() {
  // The depth, 1 / w, red and green: the planes' steps once per primitive, their value at
  // each chunk's first pixel (copySpans) from copyFrom; the others hold one value.
  auto steps = [](const Plane& p, bool saturated) {
    return CopyPlane{0.0f, static_cast<float>(p.dx), static_cast<float>(p.dy), false, saturated};
  };
  copyFrom[0] = depthOn ? &z : nullptr, copyFrom[1] = perspective ? &rhw : nullptr;
  copyPlanes[0] = steps(z, false), copyPlanes[1] = steps(rhw, false);
  // Red and green as the chunk's inputs hold them: a flat input filled with its value
  // (held to 0 .. 1 once where saturated; the same whatever the chunk), a constant of
  // the program's.
  for (int k = 0; k < 2; ++k) {
    const uint8_t c = program->copyInput[k];
    copyFrom[2 + k] = nullptr;
    if (c == PixelProgram::kCopyConstant) {
      copyPlanes[2 + k] = CopyPlane{program->copyValue[k], 0, 0, true, false};
      continue;
    }
    const Plane& p = sattr[c];
    const bool sat = ((program->saturated >> (c / 4)) & 1) != 0;
    if (!perspective && p.dx == 0.0 && p.dy == 0.0) {
      float f = static_cast<float>(p.at0 + p.dx * 0.0 + p.dy * 0.0) + 0.0f;
      if (sat) f = _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(f), _mm_setzero_ps()), _mm_set_ss(1.0f)));
      copyPlanes[2 + k] = CopyPlane{f, 0, 0, true, false};
      continue;
    }
    copyPlanes[2 + k] = steps(p, sat);
    copyFrom[2 + k] = &p;
  }
}

bool Rasterizer::Impl::earlyDepthTest(int64_t cx, int64_t cy, int nq, const int64_t lo[2], const int64_t hi[2]) {
  QuadChunk& q = *quads;
  if (wide && t.depthFormat != fmt::D16 && t.depthFormat != fmt::D32) {
    return depthQuads24(q, t.depth + static_cast<size_t>(cy) * t.depthPitch, t.depthPitch, static_cast<int>(cx), 4 * nq,
                        s->depthFunc, s->depthTest, earlyDepthDone && s->depthWrite);
  }
  // Only the columns the row's test reads are filled in (the depths in whole vectors).
  alignas(32) float depth[2][kRowPixels];
  alignas(32) uint8_t covered[2][kRowPixels] = {};
  if (wide) {
    quadsToRows8(q.depth, 4 * nq, depth);
    quadBytesToRows8(q.covered, nq, covered);
  } else {
    quadsToRows(q.depth, 4 * nq, depth);
    quadBytesToRows(q.covered, nq, covered);
  }
  const int64_t last = cx + 2 * nq - 1;
  for (int r = 0; r < 2; ++r) {
    // Only the row's pixels inside the primitive (and so inside the target) are read,
    // and those of the chunk before them (not covered) where the row's vectors start
    // from a multiple of eight columns: its depths read back whole from quadsToRows8.
    const int64_t from = std::max(lo[r], cx), to = std::min(hi[r], last);
    if (from > to) continue;
    const int first = wide ? static_cast<int>(from - cx) & ~7 : static_cast<int>(from - cx);
    depthRow(t, *s, wide, static_cast<int32_t>(cx + first), static_cast<int32_t>(cy + r), depth[r] + first,
             covered[r] + first, static_cast<int>(to - cx) - first + 1, earlyDepthDone && s->depthWrite);
  }
  // Covered bytes are 0 or 1, and 0 past the chunk's columns.
  uint64_t any = 0;
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2 * nq; c += 8) {
      uint64_t word;
      std::memcpy(&word, covered[r] + c, 8);
      any |= word;
    }
  }
  if (wide) {
    rowBytesToQuads8(covered, nq, q.covered);
  } else {
    rowBytesToQuads(covered, nq, q.covered);
  }
  return any != 0;
}

void Rasterizer::Impl::shadeQuads(int64_t cx, int64_t cy, int nq, const int64_t lo[2], const int64_t hi[2]) {
  QuadChunk& q = *quads;
  const int lanes = nq * 4;
  q.lanes = lanes;
  q.frontFace = frontFace;
  // Each quad's lanes, four at a time: columns cx + 2q + (0, 1, 0, 1), rows cy + (0, 0,
  // 1, 1); a lane is covered between its row's lo and hi. Pixel positions are well
  // inside 32 bits (the clip is); the row bounds are held to them.
  auto to32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  if (wide) {
    const int32_t rowLo[2] = {to32(lo[0]), to32(lo[1])}, rowHi[2] = {to32(hi[0]), to32(hi[1])};
    if (!coverQuads8(q, static_cast<int32_t>(cx), static_cast<int32_t>(cy), lanes, rowLo, rowHi)) return;
  } else {
    const __m128i rowLo = _mm_set_epi32(to32(lo[1]), to32(lo[1]), to32(lo[0]), to32(lo[0]));
    const __m128i rowHi = _mm_set_epi32(to32(hi[1]), to32(hi[1]), to32(hi[0]), to32(hi[0]));
    const __m128 rows = _mm_cvtepi32_ps(_mm_set_epi32(static_cast<int32_t>(cy + 1), static_cast<int32_t>(cy + 1),
                                                      static_cast<int32_t>(cy), static_cast<int32_t>(cy)));
    __m128i column = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(cx)), _mm_set_epi32(1, 0, 1, 0));
    int any = 0;
    for (int l = 0; l < lanes; l += 4) {
      const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(rowLo, column), _mm_cmpgt_epi32(column, rowHi));
      const int in = ~_mm_movemask_ps(_mm_castsi128_ps(outside)) & 0xF;
      _mm_store_ps(q.x + l, _mm_cvtepi32_ps(column));
      _mm_store_ps(q.y + l, rows);
      const uint32_t bytes = (in & 1u) | (in & 2u) << 7 | (in & 4u) << 14 | (in & 8u) << 21;
      std::memcpy(q.covered + l, &bytes, 4);
      any |= in;
      column = _mm_add_epi32(column, _mm_set1_epi32(2));
    }
    if (!any) return;
  }
  // The planes at the chunk's first pixel; each lane's offset from it is small.
  const double bx = static_cast<double>(cx) - ox, by = static_cast<double>(cy) - oy;
  alignas(32) float w[kQuadLanes];
  const float* fx = kQuadColumn.data();
  const float* fy = kQuadRow.data();
  // base + dx * column + dy * row, four lanes at a time, or eight (the lanes past the
  // chunk's are worked out too, in the arrays' room).
  auto ramp = [&](const Plane& p, float* out) {
    const float base = static_cast<float>(p.at0 + p.dx * bx + p.dy * by);
    if (wide) {
      quadInput8(base, static_cast<float>(p.dx), static_cast<float>(p.dy), nullptr, false, out, lanes);
      return;
    }
    const __m128 b = _mm_set1_ps(base);
    const __m128 dx = _mm_set1_ps(static_cast<float>(p.dx)), dy = _mm_set1_ps(static_cast<float>(p.dy));
    for (int l = 0; l < lanes; l += 4) {
      const __m128 across = _mm_add_ps(b, _mm_mul_ps(dx, _mm_load_ps(fx + l)));
      _mm_store_ps(out + l, _mm_add_ps(across, _mm_mul_ps(dy, _mm_load_ps(fy + l))));
    }
  };
  // The depth only where a test or a write reads it.
  if (depthOn) ramp(z, q.depth);
  // A chunk the depth test hides whole runs no program.
  if (earlyDepth && !earlyDepthTest(cx, cy, nq, lo, hi)) return;
  if (perspective) {
    ramp(rhw, w);
    if (wide) {
      reciprocal8(w, lanes);
    } else {
      for (int l = 0; l < lanes; l += 4) _mm_store_ps(w + l, _mm_div_ps(_mm_set1_ps(1.0f), _mm_load_ps(w + l)));
    }
  }
  for (int i = 0; i < inputCount; ++i) {
    const InputComponent& c = inputList[i];
    const bool sat = c.saturated;
    float* out = c.lanes;
    const Plane& p = *c.plane;
    const bool flat = (inputFlat >> i) & 1;
    if (!flat) flatLanes[c.index] = 0;
    if (wide && !flat) {
      // The ramp, the perspective divide and the saturation in one pass.
      quadInput8(static_cast<float>(p.at0 + p.dx * bx + p.dy * by), static_cast<float>(p.dx),
                 static_cast<float>(p.dy), perspective ? w : nullptr, sat, out, lanes);
      continue;
    }
    if (flat) {
      // The same value in every lane (a flat colour, say), held to 0 .. 1 once (max
      // first: a NaN gives zero): what ramp() and the loops below would give each lane.
      // Left as it is where the lanes hold the same bits already.
      float f = static_cast<float>(p.at0 + p.dx * bx + p.dy * by) + 0.0f;
      if (sat) f = _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(f), _mm_setzero_ps()), _mm_set_ss(1.0f)));
      if (flatLanes[c.index] >= lanes && std::memcmp(&flatValue[c.index], &f, sizeof f) == 0) continue;
      flatLanes[c.index] = static_cast<uint8_t>(lanes);
      flatValue[c.index] = f;
      if (wide) {
        fillLanes8(out, f, lanes);
      } else {
        const __m128 v = _mm_set1_ps(f);
        for (int l = 0; l < lanes; l += 4) _mm_store_ps(out + l, v);
      }
      continue;
    }
    ramp(p, out);
    if (perspective) {
      for (int l = 0; l < lanes; l += 4) _mm_store_ps(out + l, _mm_mul_ps(_mm_load_ps(out + l), _mm_load_ps(w + l)));
    }
    if (sat) {
      // max first: a NaN gives zero.
      const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
      for (int l = 0; l < lanes; l += 4) _mm_store_ps(out + l, _mm_min_ps(_mm_max_ps(_mm_load_ps(out + l), zero), one));
    }
  }
  if (copyIntoColour) {
    for (int k = 0; k < 4; ++k) {
      const uint8_t c = program->copyInput[k];
      const float* from = c == PixelProgram::kCopyConstant ? copyLanes[k] : q.in[c / 4][c % 4];
      std::memcpy(q.colour[k], from, sizeof(float) * static_cast<size_t>(lanes));
    }
  } else if (!copying) {
    // Every lane of the array (a fixed size: a few stores rather than a library call).
    std::memset(q.live, 1, sizeof q.live);
    program->run(q);
  }
  if (fogOn && program->fogged) {
    // Fog over the program's colour, in float: the factor from the vertices' fog
    // attribute or from the depth.
    const PixelState& st = *s;
    alignas(32) float d[kQuadLanes];
    if (st.fog == kFogVertex) {
      ramp(sattr[kShaderFog], d);
      if (perspective) {
        for (int l = 0; l < lanes; ++l) d[l] *= w[l];
      }
    } else if (st.fogFromW) {
      ramp(rhw, d);
      for (int l = 0; l < lanes; ++l) d[l] = 1.0f / d[l];
    } else {
      ramp(z, d);
    }
    float fogColour[3];
    for (int k = 0; k < 3; ++k) fogColour[k] = static_cast<float>(channel(st.fogColour, 2 - k)) / 255.0f;
    for (int l = 0; l < lanes; ++l) {
      const float f = pixelFog(st, d[l]);
      for (int k = 0; k < 3; ++k) q.colour[k][l] = q.colour[k][l] * f + fogColour[k] * (1.0f - f);
    }
  }
  writeQuads(cx, cy, nq);
}

namespace {

// c held to 0 .. 1 (a NaN gives zero) times `scale`, rounded to the nearest.
inline uint32_t unitScaled(float c, float scale) {
  if (!(c > 0.0f)) return 0;
  return static_cast<uint32_t>(std::nearbyint(std::min(c, 1.0f) * scale));
}
inline uint32_t unitByte(float c) { return unitScaled(c, 255.0f); }
inline uint16_t unitShort(float c) { return static_cast<uint16_t>(unitScaled(c, 65535.0f)); }

// The blend of a source over a destination colour in float (r, g, b, a, each 0 .. 1), as
// blendPixel does it on 8-bit channels, for targets of 16-bit channels; the result held
// to 0 .. 1.
void blendSixteen(const PixelState& st, const float src[4], const float dst[4], float out[4]) {
  auto factor = [&](uint32_t f, int k) -> float {
    const float as = src[3], ad = dst[3];
    const int shift = k == 3 ? 24 : 16 - 8 * k;  // ARGB constant
    const float constant = static_cast<float>((st.blendFactor >> shift) & 0xFF) / 255.0f;
    switch (f) {
      case 1: return 0.0f;
      case 3: return src[k];
      case 4: return 1.0f - src[k];
      case 5: return as;
      case 6: return 1.0f - as;
      case 7: return ad;
      case 8: return 1.0f - ad;
      case 9: return dst[k];
      case 10: return 1.0f - dst[k];
      case 11: return k == 3 ? 1.0f : std::min(as, 1.0f - ad);
      case 14: return constant;
      case 15: return 1.0f - constant;
      default: return 1.0f;  // one
    }
  };
  // The "both" factors name the source and the destination factor at once.
  auto resolve = [](uint32_t sf, uint32_t df, uint32_t* s, uint32_t* d) {
    *s = sf == 12 ? 5 : sf == 13 ? 6 : sf;
    *d = sf == 12 ? 6 : sf == 13 ? 5 : df;
  };
  uint32_t sc, dc, sa, da;
  resolve(st.srcBlend, st.destBlend, &sc, &dc);
  resolve(st.srcBlendAlpha, st.destBlendAlpha, &sa, &da);
  float r[4];
  for (int k = 0; k < 4; ++k) {
    const bool alpha = k == 3;
    const float s = src[k] * factor(alpha ? sa : sc, k), d = dst[k] * factor(alpha ? da : dc, k);
    switch (alpha ? st.blendOpAlpha : st.blendOp) {
      case 2: r[k] = s - d; break;
      case 3: r[k] = d - s; break;
      case 4: r[k] = std::min(src[k], dst[k]); break;
      case 5: r[k] = std::max(src[k], dst[k]); break;
      default: r[k] = s + d; break;
    }
  }
  for (int k = 0; k < 4; ++k) out[k] = !(r[k] > 0.0f) ? 0.0f : std::min(r[k], 1.0f);
}

}  // namespace

namespace {

// Eight lanes held to 0 .. 1 (max first: a NaN gives zero), times scale, rounded to the
// nearest (a half to the even one, as nearbyint in the default mode): unitScaled on each.
RASTER_AVX2 inline __m256i unitScaled8(__m256 c, __m256 scale) {
  return _mm256_cvtps_epi32(
      _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(1.0f)), scale));
}

// The colours of lanes lanes (r, g, b, a planes) as ARGB, eight at a time.
RASTER_AVX2 void packColours8(const float* const colour[4], uint32_t* argb, int lanes) {
  const __m256 scale = _mm256_set1_ps(255.0f);
  for (int l = 0; l < lanes; l += 8) {
    auto ch = [&](int k) RASTER_AVX2 { return unitScaled8(_mm256_load_ps(colour[k] + l), scale); };
    const __m256i c = _mm256_or_si256(_mm256_or_si256(ch(2), _mm256_slli_epi32(ch(1), 8)),
                                      _mm256_or_si256(_mm256_slli_epi32(ch(0), 16), _mm256_slli_epi32(ch(3), 24)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(argb + l), c);
  }
}

// Eight pixels of a row of a G16R16 (four: A16B16G16R16) target from `at` written from
// r, g, b, a (0 .. 1 each, as unitShort takes them) where mask (all bits of a lane) is
// set; every channel written.
RASTER_AVX2 void storeSixteen8(bool four, uint8_t* at, __m256 r, __m256 g, __m256 b, __m256 a, __m256i mask) {
  const __m256 scale = _mm256_set1_ps(65535.0f);
  const __m256i rg = _mm256_or_si256(unitScaled8(r, scale), _mm256_slli_epi32(unitScaled8(g, scale), 16));
  if (!four) {
    _mm256_maskstore_epi32(reinterpret_cast<int*>(at), mask, rg);
    return;
  }
  const __m256i ba = _mm256_or_si256(unitScaled8(b, scale), _mm256_slli_epi32(unitScaled8(a, scale), 16));
  // Pixels 0 1 4 5 and 2 3 6 7 of eight, 64 bits each, then in order.
  const __m256i lo = _mm256_unpacklo_epi32(rg, ba), hi = _mm256_unpackhi_epi32(rg, ba);
  const __m256i maskLo = _mm256_unpacklo_epi32(mask, mask), maskHi = _mm256_unpackhi_epi32(mask, mask);
  auto* p = reinterpret_cast<long long*>(at);
  _mm256_maskstore_epi64(p, _mm256_permute2x128_si256(maskLo, maskHi, 0x20), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_maskstore_epi64(p + 4, _mm256_permute2x128_si256(maskLo, maskHi, 0x31),
                         _mm256_permute2x128_si256(lo, hi, 0x31));
}

// Pixels from .. to of a row of a 16-bit target (row: its pixel 0) written from the
// channels' rows (r, g, b, a; read in whole vectors; G16R16 reads red and green alone)
// where their live byte is set, eight at a time.
RASTER_AVX2 void storeSixteenRow8(bool four, uint8_t* row, const float* const channels[4], const uint8_t* live,
                                  int from, int to) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int c = from; c <= to; c += 8) {
    __m128i bytes;
    std::memcpy(&bytes, live + c, 8);
    const __m256i set = _mm256_cmpgt_epi32(_mm256_cvtepu8_epi32(bytes), _mm256_setzero_si256());
    const __m256i mask = _mm256_and_si256(set, _mm256_cmpgt_epi32(_mm256_set1_epi32(to + 1 - c), lanes));
    const __m256 r = _mm256_loadu_ps(channels[0] + c), g = _mm256_loadu_ps(channels[1] + c);
    uint8_t* at = row + static_cast<size_t>(c) * (four ? 8 : 4);
    if (four) {
      storeSixteen8(true, at, r, g, _mm256_loadu_ps(channels[2] + c), _mm256_loadu_ps(channels[3] + c), mask);
    } else {
      storeSixteen8(false, at, r, g, r, g, mask);
    }
  }
}

// The live pixels (live bytes 0 or 1) of `lanes` lanes of a chunk of quads from column cx
// (even) of a G16R16 target's two rows from `row`, each written whole from its red and
// green as storeSixteen8 writes them, two quads (eight lanes) at a time: a quad's two
// pixels of a row are neighbours in both layouts.
RASTER_AVX2 void storeQuadsTwo(const float* red, const float* green, const uint8_t* live, uint8_t* row, uint32_t pitch,
                               int cx, int lanes) {
  const __m256 scale = _mm256_set1_ps(65535.0f);
  // Lanes 0 1 4 5 (the first row's four pixels) then 2 3 6 7 (the second's).
  const __m256i rows = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  const __m256i order = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int l = 0; l < lanes; l += 8) {
    __m128i bytes;
    std::memcpy(&bytes, live + l, 8);
    __m256i mask = _mm256_cmpgt_epi32(_mm256_cvtepu8_epi32(bytes), _mm256_setzero_si256());
    mask = _mm256_and_si256(mask, _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes - l), order));
    if (_mm256_testz_si256(mask, mask)) continue;
    const __m256i rg = _mm256_or_si256(unitScaled8(_mm256_load_ps(red + l), scale),
                                       _mm256_slli_epi32(unitScaled8(_mm256_load_ps(green + l), scale), 16));
    const __m256i pixels = _mm256_permutevar8x32_epi32(rg, rows);
    const __m256i where = _mm256_permutevar8x32_epi32(mask, rows);
    const size_t at = static_cast<size_t>(cx + l / 2) * 4;
    const __m128i first = _mm256_castsi256_si128(where), second = _mm256_extracti128_si256(where, 1);
    if (!_mm_testz_si128(first, first)) {
      _mm_maskstore_epi32(reinterpret_cast<int*>(row + at), first, _mm256_castsi256_si128(pixels));
    }
    if (!_mm_testz_si128(second, second)) {
      _mm_maskstore_epi32(reinterpret_cast<int*>(row + pitch + at), second, _mm256_extracti128_si256(pixels, 1));
    }
  }
}

// The live bytes (0 or 1) of a row's first `columns` (at most 32) pixels as bits; the
// row holds 32 bytes.
inline uint32_t liveBits(const uint8_t* live, int columns) {
  static_assert(kRowPixels >= 32 && kQuadLanes / 2 <= 32);
  const __m128i zero = _mm_setzero_si128();
  const auto lo = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(live)), zero)));
  const auto hi = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(live + 16)), zero)));
  return (lo | hi << 16) & (columns >= 32 ? ~0u : (1u << columns) - 1);
}

// The first and last pixel of a row whose live byte is set (of columns, at most 32);
// false where none is.
bool liveBounds(const uint8_t* live, int columns, int* from, int* to) {
  const uint32_t bits = liveBits(live, columns);
  if (bits == 0) return false;
  *from = std::countr_zero(bits), *to = 31 - std::countl_zero(bits);
  return true;
}

}  // namespace

void Rasterizer::Impl::writeQuads(int64_t cx, int64_t cy, int nq) {
  QuadChunk& q = *quads;
  const PixelState& st = *s;
  const int columns = 2 * nq, lanes = 4 * nq;
  // Each row's pixels out of the quads: which are covered and live, their depths.
  // Both are 0 or 1 in each lane: their bytes' and, sixteen at a time.
  alignas(32) uint8_t quadLive[kQuadLanes];
  static_assert(kQuadLanes % 16 == 0);
  for (int l = 0; l < lanes; l += 16) {
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(q.covered + l));
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(q.live + l));
    _mm_store_si128(reinterpret_cast<__m128i*>(quadLive + l), _mm_and_si128(c, v));
  }
  const bool two = sixteen && t.colourFormat == fmt::G16R16;
  if (two && wide && !st.blend && (st.writeMask & 3) == 3 && !alphaTestOn && !(depthOn && !earlyDepthDone)) {
    // Nothing left but red and green of the live pixels (a shadow map's depth pass):
    // stored from the quads as they are.
    storeQuadsTwo(colourAt[0], colourAt[1], quadLive, t.colour + static_cast<size_t>(cy) * t.pitch, t.pitch,
                  static_cast<int>(cx), lanes);
    return;
  }
  alignas(32) uint8_t rowLive[2][kRowPixels] = {};
  // Eight lanes wide, the rows' vectors are read from multiples of eight columns (a
  // row's live pixels from the one at or before its first): they come back whole from
  // the stores of quadsToRows8.
  auto toRows = [&](const float* from, float (*rows)[kRowPixels]) {
    if (wide) {
      quadsToRows8(from, lanes, rows);
    } else {
      quadsToRows(from, lanes, rows);
    }
  };
  if (wide) {
    quadBytesToRows8(quadLive, nq, rowLive);
  } else {
    quadBytesToRows(quadLive, nq, rowLive);
  }
  // The depth only where the early test left something to do.
  const bool depthLeft = depthOn && !earlyDepthDone;
  alignas(32) float rowDepth[2][kRowPixels];
  if (depthLeft) toRows(q.depth, rowDepth);
  if (sixteen) {
    const bool four = t.colourFormat == fmt::A16B16G16R16;
    const uint32_t channels = four ? 0xF : 0x3;
    const bool whole = wide && !st.blend && (st.writeMask & channels) == channels;
    // A G16R16 target written whole takes red and green alone (and the alpha test its
    // alpha); a blend reads all four.
    const bool twoOnly = whole && !four;
    alignas(32) float colour[4][2][kRowPixels];
    for (int k = 0; k < 4; ++k) {
      if (!twoOnly || k < 2 || (k == 3 && alphaTestOn)) toRows(colourAt[k], colour[k]);
    }
    for (int r = 0; r < 2; ++r) {
      int from, to;
      uint8_t* live = rowLive[r];
      if (!liveBounds(live, columns, &from, &to)) continue;
      const int32_t y = static_cast<int32_t>(cy + r);
      uint8_t* row = t.colour + static_cast<size_t>(y) * t.pitch;
      if (alphaTestOn) {
        for (int c = from; c <= to; ++c) {
          if (live[c] && !compare(st.alphaFunc, unitByte(colour[3][r][c]), st.alphaRef & 0xFF)) live[c] = 0;
        }
      }
      // The pixels before `from` are not live: neither tested nor written.
      const int start = wide ? from & ~7 : from;
      if (depthLeft) {
        depthRow(t, st, wide, static_cast<int32_t>(cx + start), y, rowDepth[r] + start, live + start,
                 to - start + 1, st.depthWrite, earlyDepth);
      }
      if (whole) {
        const float* channels[4] = {colour[0][r], colour[1][r], colour[2][r], colour[3][r]};
        storeSixteenRow8(four, row + static_cast<size_t>(cx) * (four ? 8 : 4), channels, live, start, to);
        continue;
      }
      for (int c = from; c <= to; ++c) {
        if (!live[c]) continue;
        uint16_t* p = reinterpret_cast<uint16_t*>(row + static_cast<size_t>(cx + c) * (four ? 8 : 4));
        float out[4] = {colour[0][r][c], colour[1][r][c], colour[2][r][c], colour[3][r][c]};
        if (st.blend) {
          // G16R16 reads blue and alpha as 1.
          float src[4], dst[4];
          for (int k = 0; k < 4; ++k) {
            src[k] = !(out[k] > 0.0f) ? 0.0f : std::min(out[k], 1.0f);
            dst[k] = four || k < 2 ? static_cast<float>(p[k]) / 65535.0f : 1.0f;
          }
          blendSixteen(st, src, dst, out);
        }
        for (int k = 0; k < (four ? 4 : 2); ++k) {
          if (st.writeMask & (1u << k)) p[k] = unitShort(out[k]);
        }
      }
    }
    return;
  }
  // The colours as ARGB: held to 0 .. 1 (max first: a NaN gives zero), times 255,
  // rounded to the nearest; four lanes at a time, or eight.
  alignas(32) uint32_t argb[kQuadLanes];
  if (wide) {
    packColours8(colourAt, argb, lanes);
  } else {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f);
    for (int l = 0; l < lanes; l += 4) {
      __m128i ch[4];
      for (int k = 0; k < 4; ++k) {
        __m128 x = _mm_min_ps(_mm_max_ps(_mm_load_ps(colourAt[k] + l), zero), one);
        ch[k] = _mm_cvtps_epi32(_mm_mul_ps(x, scale));
      }
      __m128i c = _mm_or_si128(_mm_or_si128(ch[2], _mm_slli_epi32(ch[1], 8)),
                               _mm_or_si128(_mm_slli_epi32(ch[0], 16), _mm_slli_epi32(ch[3], 24)));
      _mm_store_si128(reinterpret_cast<__m128i*>(argb + l), c);
    }
  }
  alignas(32) float rowColour[2][kRowPixels];
  toRows(reinterpret_cast<const float*>(argb), rowColour);
  // Each row's live pixels through the output stage of the fixed-function draws at
  // once, those between that do not live left as they are (and, where the pixels are
  // tested anyway, those before the first from a multiple of eight columns).
  const bool tested = alphaTestOn || depthOn;
  for (int r = 0; r < 2; ++r) {
    int from, to;
    if (!liveBounds(rowLive[r], columns, &from, &to)) continue;
    if (wide && tested) from &= ~7;
    const int n = to - from + 1;
    // Every pixel of from .. to live, or not (none past `to` is): the n bits from `from`
    // all set (compared whole: a count of bits is a library call on this target).
    const bool gaps = (uint64_t{liveBits(rowLive[r], columns)} >> from) != (uint64_t{1} << n) - 1;
    depthTested = earlyDepth, depthDone = !depthLeft;
    output(static_cast<int32_t>(cx + from), static_cast<int32_t>(cy + r), n,
           reinterpret_cast<const uint32_t*>(rowColour[r] + from), rowDepth[r] + from, rowLive[r] + from, gaps);
    depthTested = depthDone = false;
  }
}

// One pixel of a line or point: constant planes with the value at the pixel, in the
// quad that holds it (its neighbours carry the same values, so derivatives are zero).
void Rasterizer::Impl::shaderPixel(const ShaderVertex& a, const ShaderVertex& b, double f, int64_t x, int64_t y) {
  if (x < t.clip.left || x >= t.clip.right || y < t.clip.top || y >= t.clip.bottom) return;
  f = std::clamp(f, 0.0, 1.0);
  double ra = a.rhw, rb = b.rhw;
  double r = ra + (rb - ra) * f;
  double pa = 1.0 - f, pb = f;
  if (ra != rb) pa = (1.0 - f) * ra / r, pb = f * rb / r;
  z = Plane{a.z + (b.z - a.z) * f, 0, 0};
  rhw = Plane{r, 0, 0};
  perspective = false;
  for (uint32_t k = 0; k < kShaderAttrs; ++k) sattr[k] = Plane{a.attr[k] * pa + b.attr[k] * pb, 0, 0};
  inputFlat = ~uint64_t{0};
  ox = oy = 0;
  frontFace = true;
  int64_t lo[2] = {1, 1}, hi[2] = {0, 0};
  lo[y & 1] = hi[y & 1] = x;
  if (copyDirect) {
    // The one quad's pair of rows: its chunk is the quad alone, as shadeQuads has it.
    prepareCopy();
    copySpans(floorDiv(y, 2) * 2, lo, hi, 2);
    return;
  }
  shadeQuads(floorDiv(x, 2) * 2, floorDiv(y, 2) * 2, 1, lo, hi);
}

void Rasterizer::shaderLine(const ShaderVertex& a, const ShaderVertex& b, bool lastPixel) {
  if (!drawable(a) || !drawable(b)) return;
  Impl& m = *impl_;
  walkLine(a, b, lastPixel, m.t.clip, [&](double f, int64_t px, int64_t py) { m.shaderPixel(a, b, f, px, py); });
}

void Rasterizer::shaderPoint(const ShaderVertex& a) {
  if (!drawable(a)) return;
  double x = static_cast<double>(snap(a.x)) / kSub, y = static_cast<double>(snap(a.y)) / kSub;
  impl_->shaderPixel(a, a, 0.0, nearestPixel(x), nearestPixel(y));
}

}  // namespace plat::gfx::raster
