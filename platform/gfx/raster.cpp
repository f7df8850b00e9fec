#include "platform/gfx/raster.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plat::gfx::raster {
namespace {

// ---- 8-bit arithmetic ----------------------------------------------------------------

// x / 255 rounded to the nearest integer, for 0 <= x <= 255 * 255 * 4.
inline uint32_t div255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }
inline uint32_t channel(uint32_t c, int i) { return (c >> (8 * i)) & 0xFF; }
inline uint32_t alphaOf(uint32_t c) { return c >> 24; }

// Four channels of four pixels at once: x * y / 255, rounded.
inline __m128i mulChannels(__m128i a, __m128i b) {
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
  __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
  __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
  lo = _mm_add_epi16(lo, half);
  hi = _mm_add_epi16(hi, half);
  lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
  return _mm_packus_epi16(lo, hi);
}

// The alpha of each of four pixels, in all four of its channels.
inline __m128i replicateAlpha(__m128i c) {
  __m128i a = _mm_srli_epi32(c, 24);
  a = _mm_or_si128(a, _mm_slli_epi32(a, 8));
  return _mm_or_si128(a, _mm_slli_epi32(a, 16));
}

// a * w + b * (255 - w), / 255 rounded, with w per pixel in all of its channels.
inline __m128i lerpChannels(__m128i a, __m128i b, __m128i w) {
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
  const __m128i full = _mm_set1_epi16(255);
  __m128i wlo = _mm_unpacklo_epi8(w, zero), whi = _mm_unpackhi_epi8(w, zero);
  __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wlo),
                             _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), _mm_sub_epi16(full, wlo)));
  __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), whi),
                             _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), _mm_sub_epi16(full, whi)));
  lo = _mm_add_epi16(lo, half);
  hi = _mm_add_epi16(hi, half);
  lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
  return _mm_packus_epi16(lo, hi);
}

inline uint32_t replicate(uint32_t a) { return a * 0x01010101u; }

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

inline bool drawable(const Vertex& v) {
  return std::fabs(v.x) <= kMaxCoordinate && std::fabs(v.y) <= kMaxCoordinate;
}

inline int64_t snap(float v) { return static_cast<int64_t>(std::nearbyint(static_cast<double>(v) * kSub)); }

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

// The bilinear blend of four texels with weights wx, wy in 1/256: rows first in 16
// bits (at most 255 * 256), then the columns in 32 bits; the sum of texel times
// weight (in 1/65536) plus one half, truncated.
inline uint32_t bilinear(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t wx, uint32_t wy) {
  const __m128i zero = _mm_setzero_si128();
  __m128i top = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(c00)),
                                                     _mm_cvtsi32_si128(static_cast<int>(c10))), zero);
  __m128i bottom = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(c01)),
                                                        _mm_cvtsi32_si128(static_cast<int>(c11))), zero);
  __m128i wxs = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(256 - wx)),
                                   _mm_set1_epi16(static_cast<int16_t>(wx)));
  top = _mm_mullo_epi16(top, wxs);
  bottom = _mm_mullo_epi16(bottom, wxs);
  top = _mm_add_epi16(top, _mm_srli_si128(top, 8));
  bottom = _mm_add_epi16(bottom, _mm_srli_si128(bottom, 8));
  __m128i wt = _mm_set1_epi16(static_cast<int16_t>(256 - wy)), wb = _mm_set1_epi16(static_cast<int16_t>(wy));
  __m128i pt = _mm_unpacklo_epi16(_mm_mullo_epi16(top, wt), _mm_mulhi_epu16(top, wt));
  __m128i pb = _mm_unpacklo_epi16(_mm_mullo_epi16(bottom, wb), _mm_mulhi_epu16(bottom, wb));
  __m128i sum = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(pt, pb), _mm_set1_epi32(32768)), 16);
  sum = _mm_packs_epi32(sum, sum);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
}

// Linear sampling of n (a multiple of 4) coordinates, as sampleLinear.
void sampleLinearRow(const Sampler& s, const TexelView& t, const float* us, const float* vs,
                     uint32_t* out, int n) {
  const __m128 w = _mm_set1_ps(static_cast<float>(t.width)), h = _mm_set1_ps(static_cast<float>(t.height));
  const __m128 half = _mm_set1_ps(0.5f), scale = _mm_set1_ps(256.0f);
  const __m128i one = _mm_set1_epi32(1);
  const int32_t tw = static_cast<int32_t>(t.width), th = static_cast<int32_t>(t.height);
  alignas(16) int32_t x0[4], x1[4], y0[4], y1[4], wx[4], wy[4];
  auto weights = [&](__m128 c, __m128i i) {
    // round(fraction * 256), 0 .. 256; a fraction that is not a number weighs 0.
    __m128 f = _mm_sub_ps(c, _mm_cvtepi32_ps(i));
    f = _mm_and_ps(f, _mm_cmpord_ps(f, f));
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(f, scale), half), _mm_setzero_ps()),
                                       _mm_set1_ps(256.0f)));
  };
  for (int k = 0; k < n; k += 4) {
    __m128 cu = _mm_sub_ps(_mm_mul_ps(_mm_load_ps(us + k), w), half);
    __m128 cv = _mm_sub_ps(_mm_mul_ps(_mm_load_ps(vs + k), h), half);
    __m128i iu = floorLanes(cu), iv = floorLanes(cv);
    _mm_store_si128(reinterpret_cast<__m128i*>(wx), weights(cu, iu));
    _mm_store_si128(reinterpret_cast<__m128i*>(wy), weights(cv, iv));
    _mm_store_si128(reinterpret_cast<__m128i*>(x0), addressLanes(iu, s.addressU, tw));
    _mm_store_si128(reinterpret_cast<__m128i*>(x1), addressLanes(_mm_add_epi32(iu, one), s.addressU, tw));
    _mm_store_si128(reinterpret_cast<__m128i*>(y0), addressLanes(iv, s.addressV, th));
    _mm_store_si128(reinterpret_cast<__m128i*>(y1), addressLanes(_mm_add_epi32(iv, one), s.addressV, th));
    for (int j = 0; j < 4; ++j) {
      const uint32_t* r0 = t.texels + static_cast<size_t>(y0[j]) * t.pitch;
      const uint32_t* r1 = t.texels + static_cast<size_t>(y1[j]) * t.pitch;
      out[k + j] = bilinear(r0[x0[j]], r0[x1[j]], r1[x0[j]], r1[x1[j]], static_cast<uint32_t>(wx[j]),
                            static_cast<uint32_t>(wy[j]));
    }
  }
}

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

// Plane of one interpolated value: value = base + dx * (x - x0) + dy * (y - y0).
struct Plane {
  double at0, dx, dy;
};

enum class Blend { None, Generic, Over, Add };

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

  // The primitive being drawn.
  bool perspective = false;
  bool flatDiffuse = false, flatSpecular = false;
  uint32_t diffuseConst = 0, specularConst = 0;
  double ox = 0, oy = 0;  // origin of the planes
  Plane rhw{}, z{}, attr[kAttrs]{};
  bool affineLod = true;
  float lodConst[kStages] = {};

  // Per chunk.
  alignas(16) float w[kChunk];
  alignas(16) float zs[kChunk];
  alignas(16) float u[kTexSets][kChunk];
  alignas(16) float v[kTexSets][kChunk];
  alignas(16) float lod[kChunk];
  alignas(16) uint32_t diffuse[kChunk];
  alignas(16) uint32_t specular[kChunk];
  alignas(16) uint32_t factor[kChunk];
  alignas(16) uint32_t tex[kStages][kChunk];
  alignas(16) uint32_t cur[kChunk];
  alignas(16) uint32_t arg[4][kChunk];
  alignas(16) uint32_t res[kChunk];
  alignas(16) uint8_t live[kChunk];

  void setup();
  void triangle(const Vertex* v[3]);
  void buildPlanes(const Vertex* v[3], const double x[3], const double y[3]);
  void span(int32_t y, int32_t x0, int32_t x1);
  void prefetchRow(int64_t y, int64_t x0, int64_t x1) {
    const char* row = reinterpret_cast<const char*>(t.colour + static_cast<size_t>(y) * t.pitch);
    for (int64_t x = x0; x <= x1 + 15; x += 16) _mm_prefetch(row + std::min(x, x1) * 4, _MM_HINT_T0);
  }
  void shade(int32_t x, int32_t y, int n, double px, double py);
  void interpolate(int n, double px, double py);
  void computeLod(uint32_t stage, int n, double px, double py);
  void runStages(int n);
  const uint32_t* argument(uint32_t sel, uint32_t stage, int n, uint32_t* scratch);
  void output(int32_t x, int32_t y, int n);
  void linePixel(const Vertex& a, const Vertex& b, double t, int32_t x, int32_t y);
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
  needDiffuse = st.stageCount == 0;
  needSpecular = false;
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
  for (int i = 0; i < kChunk; ++i) factor[i] = st.textureFactor;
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
    }
  }
  uint32_t m = 0;
  if (st.writeMask & 1) m |= 0x00FF0000u;
  if (st.writeMask & 2) m |= 0x0000FF00u;
  if (st.writeMask & 4) m |= 0x000000FFu;
  if (st.writeMask & 8) m |= 0xFF000000u;
  keepMask = ~m;
}

// ---- Triangles -----------------------------------------------------------------------

void Rasterizer::triangle(const Vertex& a, const Vertex& b, const Vertex& c, uint32_t cullMode) {
  if (!drawable(a) || !drawable(b) || !drawable(c)) return;
  int64_t X[3] = {snap(a.x), snap(b.x), snap(c.x)};
  int64_t Y[3] = {snap(a.y), snap(b.y), snap(c.y)};
  int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (area == 0) return;
  // Positive area is clockwise on the screen (y grows downwards).
  if ((cullMode == 2 && area > 0) || (cullMode == 3 && area < 0)) return;
  const Vertex* v[3] = {&a, &b, &c};
  if (area < 0) {
    std::swap(v[1], v[2]);
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
  }
  Impl& m = *impl_;
  const Rect& clip = m.t.clip;
  int64_t ymin = std::min({Y[0], Y[1], Y[2]}), ymax = std::max({Y[0], Y[1], Y[2]});
  int64_t xmin = std::min({X[0], X[1], X[2]}), xmax = std::max({X[0], X[1], X[2]});
  int64_t rowBegin = std::max<int64_t>(clip.top, ceilDiv(ymin, kSub));
  int64_t rowEnd = std::min<int64_t>(clip.bottom - 1, floorDiv(ymax, kSub));
  int64_t colBegin = std::max<int64_t>(clip.left, ceilDiv(xmin, kSub));
  int64_t colEnd = std::min<int64_t>(clip.right - 1, floorDiv(xmax, kSub));
  if (rowBegin > rowEnd || colBegin > colEnd) return;

  struct Edge {
    int64_t a;      // coefficient of the pixel column
    int64_t cy;     // coefficient of the pixel row
    int64_t c;      // constant
    int64_t bias;   // 0 for top and left edges, 1 otherwise
  } e[3];
  for (int i = 0; i < 3; ++i) {
    int j = (i + 1) % 3;
    int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
    bool topLeft = (dy == 0 && dx > 0) || dy < 0;
    // E = dx * (py * 256 - Yi) - dy * (px * 256 - Xi) >= bias
    e[i] = Edge{-dy * kSub, dx * kSub, -dx * Y[i] + dy * X[i], topLeft ? 0 : 1};
  }
  double x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    x[i] = static_cast<double>(X[i]) / kSub;
    y[i] = static_cast<double>(Y[i]) / kSub;
  }
  m.buildPlanes(v, x, y);
  // Rows of the target a few ahead are fetched into the cache while this one is drawn:
  // each row of a small primitive starts a new stretch of memory.
  constexpr int64_t kAhead = 2;
  for (int64_t py = rowBegin; py <= std::min(rowEnd, rowBegin + kAhead - 1); ++py) m.prefetchRow(py, colBegin, colEnd);
  for (int64_t py = rowBegin; py <= rowEnd; ++py) {
    if (py + kAhead <= rowEnd) m.prefetchRow(py + kAhead, colBegin, colEnd);
    int64_t lo = colBegin, hi = colEnd;
    for (const Edge& g : e) {
      int64_t c = g.cy * py + g.c;
      if (g.a > 0) {
        lo = std::max(lo, ceilDiv(g.bias - c, g.a));
      } else if (g.a < 0) {
        hi = std::min(hi, floorDiv(c - g.bias, -g.a));
      } else if (c < g.bias) {
        hi = lo - 1;
      }
    }
    if (lo <= hi) m.span(static_cast<int32_t>(py), static_cast<int32_t>(lo), static_cast<int32_t>(hi) + 1);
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

uint32_t packColour(const float* c) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    float x = c[k];
    uint32_t b = !(x > 0.0f) ? 0 : x >= 255.0f ? 255 : static_cast<uint32_t>(std::nearbyint(x));
    out |= b << (8 * k);
  }
  return out;
}

}  // namespace

void Rasterizer::Impl::buildPlanes(const Vertex* v[3], const double x[3], const double y[3]) {
  ox = x[0];
  oy = y[0];
  perspective = !(v[0]->rhw == v[1]->rhw && v[0]->rhw == v[2]->rhw);
  double f[3];
  for (int i = 0; i < 3; ++i) f[i] = v[i]->z;
  z = plane(f, x, y);
  for (int i = 0; i < 3; ++i) f[i] = v[i]->rhw;
  rhw = plane(f, x, y);
  auto attrPlane = [&](uint32_t k) {
    for (int i = 0; i < 3; ++i) f[i] = perspective ? v[i]->attr[k] * static_cast<double>(v[i]->rhw) : v[i]->attr[k];
    attr[k] = plane(f, x, y);
  };
  flatDiffuse = needDiffuse && sameColour(v, kDiffuse);
  if (flatDiffuse) diffuseConst = packColour(&v[0]->attr[kDiffuse]);
  flatSpecular = needSpecular && sameColour(v, kSpecular);
  if (flatSpecular) specularConst = packColour(&v[0]->attr[kSpecular]);
  for (uint32_t k = 0; k < 4; ++k) {
    if (needDiffuse && !flatDiffuse) attrPlane(kDiffuse + k);
    if (needSpecular && !flatSpecular) attrPlane(kSpecular + k);
  }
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

// value + step * i for i in 0..n-1, in float.
void ramp(float* out, int n, double value, double step) {
  float v0 = static_cast<float>(value), d = static_cast<float>(step);
  __m128 base = _mm_set1_ps(v0), inc = _mm_set1_ps(d);
  __m128 idx = _mm_setr_ps(0, 1, 2, 3);
  const __m128 four = _mm_set1_ps(4);
  for (int i = 0; i < n; i += 4) {
    _mm_store_ps(out + i, _mm_add_ps(base, _mm_mul_ps(inc, idx)));
    idx = _mm_add_ps(idx, four);
  }
}

}  // namespace

void Rasterizer::Impl::interpolate(int n, double px, double py) {
  auto at = [&](const Plane& p) { return p.at0 + p.dx * px + p.dy * py; };
  if (perspective) {
    ramp(w, n, at(rhw), rhw.dx);
    for (int i = 0; i < n; ++i) w[i] = 1.0f / w[i];
  }
  if (depthOn) ramp(zs, n, at(z), z.dx);
  auto colours = [&](uint32_t slot, uint32_t* out) {
    alignas(16) float c[4][kChunk];
    for (uint32_t k = 0; k < 4; ++k) {
      ramp(c[k], n, at(attr[slot + k]), attr[slot + k].dx);
      if (perspective) {
        for (int i = 0; i < n; ++i) c[k][i] *= w[i];
      }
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
  if (needDiffuse) {
    if (flatDiffuse) {
      for (int i = 0; i < n; ++i) diffuse[i] = diffuseConst;
    } else {
      colours(kDiffuse, diffuse);
    }
  }
  if (needSpecular) {
    if (flatSpecular) {
      for (int i = 0; i < n; ++i) specular[i] = specularConst;
    } else {
      colours(kSpecular, specular);
    }
  }
  for (uint32_t set = 0; set < kTexSets; ++set) {
    if (!needSet[set]) continue;
    const Plane& pu = attr[kTex + 2 * set];
    const Plane& pv = attr[kTex + 2 * set + 1];
    ramp(u[set], n, at(pu), pu.dx);
    ramp(v[set], n, at(pv), pv.dx);
    if (perspective) {
      for (int i = 0; i < n; ++i) {
        u[set][i] *= w[i];
        v[set][i] *= w[i];
      }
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
  switch (op) {
    case 2: if (out != a) std::memcpy(out, a, static_cast<size_t>(n) * 4); return;
    case 3: if (out != b) std::memcpy(out, b, static_cast<size_t>(n) * 4); return;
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

}  // namespace

void Rasterizer::Impl::runStages(int n) {
  const PixelState& st = *s;
  // Chunks are padded to a multiple of 4 so the vector loops need no tail.
  int padded = (n + 3) & ~3;
  if (st.stageCount == 0) {
    std::memcpy(cur, diffuse, static_cast<size_t>(padded) * 4);
    return;
  }
  uint32_t factorAlpha = alphaOf(st.textureFactor);
  for (uint32_t i = 0; i < st.stageCount; ++i) {
    const Stage& g = st.stages[i];
    const uint32_t* stageCur = i == 0 ? diffuse : cur;
    const uint32_t* a = argument(g.colorArg1, i, padded, arg[0]);
    const uint32_t* b = argument(g.colorArg2, i, padded, arg[1]);
    if (stageSingle[i]) {
      // Every operation reads lane k of its inputs before it writes lane k, so the
      // result may go straight over the current colour.
      applyOp(g.colorOp, a, b, cur, padded, diffuse, tex[i], factorAlpha, stageCur);
      continue;
    }
    applyOp(g.colorOp, a, b, res, padded, diffuse, tex[i], factorAlpha, stageCur);
    if (g.alphaOp == 1) {
      for (int k = 0; k < padded; ++k) cur[k] = (res[k] & 0x00FFFFFFu) | (stageCur[k] & 0xFF000000u);
      continue;
    }
    const uint32_t* aa = argument(g.alphaArg1 & ~0x20u, i, padded, arg[2]);
    const uint32_t* ab = argument(g.alphaArg2 & ~0x20u, i, padded, arg[3]);
    for (int k = 0; k < padded; ++k) {
      uint32_t alpha = stageOp(g.alphaOp, aa[k] & 0xFF000000u, ab[k] & 0xFF000000u, alphaOf(diffuse[k]),
                               alphaOf(tex[i][k]), factorAlpha, alphaOf(stageCur[k]));
      cur[k] = (res[k] & 0x00FFFFFFu) | (alpha & 0xFF000000u);
    }
  }
}

void Rasterizer::Impl::shade(int32_t x, int32_t y, int n, double px, double py) {
  interpolate(n, px, py);
  const PixelState& st = *s;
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
      uint32_t base = std::min(sm.maxMipLevel, sm.levelCount - 1);
      const TexelView& level = sm.levels[base];
      bool fast = fastAxis(sm.addressU, level.width) && fastAxis(sm.addressV, level.height);
      if (fast) {
        if (sm.magFilter >= 2) {
          sampleLinearRow(sm, level, us, vs, tex[i], (n + 3) & ~3);
        } else {
          samplePointRow(sm, level, us, vs, tex[i], (n + 3) & ~3);
        }
      } else if (sm.magFilter >= 2) {
        for (int k = 0; k < n; ++k) tex[i][k] = sampleLinear(sm, level, us[k], vs[k]);
      } else {
        for (int k = 0; k < n; ++k) tex[i][k] = samplePoint(sm, level, us[k], vs[k]);
      }
      continue;
    }
    computeLod(i, n, px, py);
    for (int k = 0; k < n; ++k) tex[i][k] = sample(sm, us[k], vs[k], lod[k]);
  }
  runStages(n);
  output(x, y, n);
}

void Rasterizer::Impl::output(int32_t x, int32_t y, int n) {
  const PixelState& st = *s;
  bool masked = alphaTestOn || depthOn;
  if (masked) {
    for (int i = 0; i < n; ++i) live[i] = 1;
    if (alphaTestOn) {
      uint32_t ref = st.alphaRef & 0xFF;
      for (int i = 0; i < n; ++i) live[i] = compare(st.alphaFunc, alphaOf(cur[i]), ref);
    }
    if (depthOn) {
      uint8_t* row = t.depth + static_cast<size_t>(y) * t.depthPitch;
      bool d16 = t.depthFormat == fmt::D16, d32 = t.depthFormat == fmt::D32;
      double scale = d16 ? 65535.0 : d32 ? 4294967295.0 : 16777215.0;
      for (int i = 0; i < n; ++i) {
        if (!live[i]) continue;
        float zf = zs[i];
        zf = !(zf > 0.0f) ? 0.0f : zf > 1.0f ? 1.0f : zf;
        uint32_t zi = d32 ? static_cast<uint32_t>(static_cast<double>(zf) * scale + 0.5)
                          : static_cast<uint32_t>(static_cast<double>(zf * static_cast<float>(scale)) + 0.5);
        uint8_t* p = row + static_cast<size_t>(x + i) * (d16 ? 2 : 4);
        uint32_t stored;
        if (d16) {
          uint16_t h;
          std::memcpy(&h, p, 2);
          stored = h;
        } else {
          std::memcpy(&stored, p, 4);
        }
        uint32_t old = d16 || d32 ? stored : stored >> 8;
        if (st.depthTest && !compare(st.depthFunc, zi, old)) {
          live[i] = 0;
          continue;
        }
        if (!st.depthWrite) continue;
        if (d16) {
          uint16_t h = static_cast<uint16_t>(zi);
          std::memcpy(p, &h, 2);
        } else {
          uint32_t nv = d32 ? zi : zi << 8 | (stored & 0xFF);
          std::memcpy(p, &nv, 4);
        }
      }
    }
  }
  uint32_t* dst = reinterpret_cast<uint32_t*>(t.colour + static_cast<size_t>(y) * t.pitch) + x;
  uint32_t destAlpha = t.colourAlpha ? 0 : 0xFF000000u;
  int i = 0;
  if (!masked && keepMask == 0 && destAlpha == 0) {
    // The common cases four pixels at a time.
    if (blend == Blend::None) {
      std::memcpy(dst, cur, static_cast<size_t>(n) * 4);
      return;
    }
    if (blend == Blend::Over || blend == Blend::Add) {
      for (; i + 4 <= n; i += 4) {
        __m128i sc = _mm_load_si128(reinterpret_cast<const __m128i*>(cur + i));
        __m128i dc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        __m128i r = blend == Blend::Add ? _mm_adds_epu8(sc, dc) : lerpChannels(sc, dc, replicateAlpha(sc));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r);
      }
    }
  }
  for (; i < n; ++i) {
    if (masked && !live[i]) continue;
    uint32_t d = dst[i];
    uint32_t c = cur[i];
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
      case Blend::Generic: c = blendPixel(st, c, d | destAlpha); break;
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

void Rasterizer::line(const Vertex& a, const Vertex& b, bool lastPixel) {
  if (!drawable(a) || !drawable(b)) return;
  Impl& m = *impl_;
  double x0 = static_cast<double>(snap(a.x)) / kSub, y0 = static_cast<double>(snap(a.y)) / kSub;
  double x1 = static_cast<double>(snap(b.x)) / kSub, y1 = static_cast<double>(snap(b.y)) / kSub;
  double dx = x1 - x0, dy = y1 - y0;
  if (dx == 0 && dy == 0) return;
  m.perspective = a.rhw != b.rhw;
  bool xMajor = std::abs(dx) >= std::abs(dy);
  double major0 = xMajor ? x0 : y0, major1 = xMajor ? x1 : y1;
  double minor0 = xMajor ? y0 : x0, dMajor = xMajor ? dx : dy, dMinor = xMajor ? dy : dx;
  // The pixels whose centres the line passes along its major axis, the first one in
  // and the last one out (it is where the line ends).
  int64_t first, last;
  int64_t step = dMajor > 0 ? 1 : -1;
  if (step > 0) {
    first = nearestPixel(major0);
    last = nearestPixel(major1);
  } else {
    first = static_cast<int64_t>(std::floor(major0 + 0.5));
    last = static_cast<int64_t>(std::floor(major1 + 0.5));
  }
  // Only the pixels inside the clip rectangle along the major axis matter.
  const Rect& clip = m.t.clip;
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
    int64_t px = xMajor ? p : q, py = xMajor ? q : p;
    if (px < INT32_MIN || px > INT32_MAX || py < INT32_MIN || py > INT32_MAX) continue;
    m.linePixel(a, b, t, static_cast<int32_t>(px), static_cast<int32_t>(py));
  }
  if (lastPixel) {
    int64_t px = nearestPixel(x1), py = nearestPixel(y1);
    if (px >= clip.left && px < clip.right && py >= clip.top && py < clip.bottom) {
      m.linePixel(a, b, 1.0, static_cast<int32_t>(px), static_cast<int32_t>(py));
    }
  }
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

}  // namespace plat::gfx::raster
