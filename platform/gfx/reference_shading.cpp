// The reference device's side of shader draws: the texture units shaders sample (in
// float, 2D and cube textures, filtering, addressing and mip levels from the sampler
// states) and the pixel program the rasteriser runs, a shader with its draw's
// constants and samplers behind the shader engine's executor.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#include <immintrin.h>

#include "platform/gfx/draw_pipeline.h"
#include "platform/gfx/reference_device.h"
#include "platform/gfx/shader/shader_internal.h"
#include "platform/gfx/states.h"

namespace plat::gfx {
namespace {

// Index of texel i along an axis of n texels; -1 for the border. Mirror once (5) is
// mirrored about the first texel and clamped.
int32_t addressTexel(uint32_t mode, int32_t i, int32_t n) {
  if (mode == 5) return std::clamp(i < 0 ? -1 - i : i, 0, n - 1);
  return raster::addressTexel(mode, i, n);
}

// floor(t) defined for every input: NaN and values beyond +-2^30 clamp. Truncated and
// stepped down where that rounded up (std::floor is a library call where the processor
// baseline has no rounding instruction); every float in range is exact as an int.
int32_t floorIndex(float t) {
  if (!(t > -1073741824.0f)) return -1073741824;
  if (!(t < 1073741824.0f)) return 1073741824;
  const auto i = static_cast<int32_t>(t);
  return i - (static_cast<float>(i) > t ? 1 : 0);
}

// The texel at addressed indices (addressTexel's), or the border where either is -1.
void texel(const ShaderSampler& s, const FloatTexelView& t, int32_t ax, int32_t ay, float out[4]) {
  if (ax < 0 || ay < 0) {
    std::memcpy(out, s.border, sizeof s.border);
    return;
  }
  const size_t at = static_cast<size_t>(ay) * t.pitch + static_cast<uint32_t>(ax);
  if (t.unorm16) {
    const uint16_t* p = t.unorm16 + t.unorm16Channels * at;
    for (uint32_t k = 0; k < 4; ++k) {
      out[k] = k < t.unorm16Channels ? static_cast<float>(p[k]) / 65535.0f : k == 3 ? 1.0f : 0.0f;
    }
    return;
  }
  if (t.rgba) {
    std::memcpy(out, t.rgba + 4 * at, 4 * sizeof(float));
    return;
  }
  const uint32_t c = t.argb[at];
  out[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(c & 0xFF) / 255.0f;
  out[3] = static_cast<float>(c >> 24) / 255.0f;
}

void sampleLevel(const ShaderSampler& s, const FloatTexelView& t, float u, float v, bool linear, float out[4]) {
  const auto w = static_cast<int32_t>(t.width), h = static_cast<int32_t>(t.height);
  if (!linear) {
    texel(s, t, addressTexel(s.addressU, floorIndex(u * static_cast<float>(w)), w),
          addressTexel(s.addressV, floorIndex(v * static_cast<float>(h)), h), out);
    return;
  }
  float tu = u * static_cast<float>(w) - 0.5f, tv = v * static_cast<float>(h) - 0.5f;
  int32_t x0 = floorIndex(tu), y0 = floorIndex(tv);
  float fu = tu - static_cast<float>(x0), fv = tv - static_cast<float>(y0);
  if (!(fu >= 0.0f && fu <= 1.0f)) fu = 0.0f;
  if (!(fv >= 0.0f && fv <= 1.0f)) fv = 0.0f;
  // Each column and row addressed once (floorIndex keeps x0 + 1 in range).
  const int32_t ax0 = addressTexel(s.addressU, x0, w), ax1 = addressTexel(s.addressU, x0 + 1, w);
  const int32_t ay0 = addressTexel(s.addressV, y0, h), ay1 = addressTexel(s.addressV, y0 + 1, h);
  float c00[4], c10[4], c01[4], c11[4];
  texel(s, t, ax0, ay0, c00);
  texel(s, t, ax1, ay0, c10);
  texel(s, t, ax0, ay1, c01);
  texel(s, t, ax1, ay1, c11);
  // The four channels at once: the same products and sums as one at a time.
  const __m128 a = _mm_loadu_ps(c00), b = _mm_loadu_ps(c10), c = _mm_loadu_ps(c01), d = _mm_loadu_ps(c11);
  const __m128 wu = _mm_set1_ps(fu);
  const __m128 top = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), wu));
  const __m128 bottom = _mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(d, c), wu));
  _mm_storeu_ps(out, _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), _mm_set1_ps(fv))));
}

// The face a cube coordinate points at and its 2D coordinates on that face.
uint32_t cubeFace(float x, float y, float z, float* u, float* v) {
  float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  uint32_t face;
  float sc, tc, ma;
  if (ax >= ay && ax >= az) {
    face = x >= 0 ? 0 : 1;
    sc = x >= 0 ? -z : z, tc = -y, ma = ax;
  } else if (ay >= az) {
    face = y >= 0 ? 2 : 3;
    sc = x, tc = y >= 0 ? z : -z, ma = ay;
  } else {
    face = z >= 0 ? 4 : 5;
    sc = z >= 0 ? x : -x, tc = -y, ma = az;
  }
  float inv = ma > 0.0f ? 0.5f / ma : 0.0f;
  *u = sc * inv + 0.5f;
  *v = tc * inv + 0.5f;
  return face;
}

// The levels a lookup at one level of detail reads, as the fixed-function sample()
// picks them: level a with the magnifying or minifying filter, and where blend is set,
// level b blended in by w.
struct LevelPick {
  uint32_t a = 0, b = 0;
  float w = 0.0f;
  bool linear = false, blend = false;
};

__attribute__((always_inline)) inline LevelPick pickLevels(const ShaderSampler& s, float lod) {
  LevelPick p;
  const uint32_t base = std::min(s.maxMipLevel, s.levelCount - 1);
  p.a = base;
  if (!(lod > 0.0f)) {  // also NaN
    p.linear = s.magFilter >= 2;
    return p;
  }
  p.linear = s.minFilter >= 2;
  if (s.mipFilter == 0 || s.levelCount == 1) return p;
  float last = static_cast<float>(s.levelCount - 1);
  lod = std::min(lod, 64.0f);
  // lod is in (0, 64] here: floored by truncation (std::floor is a library call where
  // the processor baseline has no rounding instruction).
  auto floorPositive = [](float x) { return static_cast<float>(static_cast<int32_t>(x)); };
  if (s.mipFilter == 1) {
    p.a = static_cast<uint32_t>(std::min(floorPositive(lod + 0.5f) + static_cast<float>(base), last));
    return p;
  }
  float l0 = floorPositive(lod);
  float a = std::min(l0 + static_cast<float>(base), last);
  float b = std::min(a + 1.0f, last);
  p.a = static_cast<uint32_t>(a), p.b = static_cast<uint32_t>(b);
  p.w = lod - l0;
  p.blend = !(p.w == 0.0f || a == b);
  return p;
}

// The lookup at one lane from the face's levels that p picks.
void sampleAt(const ShaderSampler& s, uint32_t face, float u, float v, const LevelPick& p, float out[4]) {
  const FloatTexelView* levels = s.levels[face];
  sampleLevel(s, levels[p.a], u, v, p.linear, out);
  if (!p.blend) return;
  float other[4];
  sampleLevel(s, levels[p.b], u, v, p.linear, other);
  for (int k = 0; k < 4; ++k) out[k] += (other[k] - out[k]) * p.w;
}

}  // namespace

namespace {

// The level of detail of lane l from the square of its longer screen step in texels:
// log2 of the step, plus the request's bias.
float lodOfStep(const shader::SampleRequest& r, uint32_t l, double longest) {
  float lod = static_cast<float>(0.5 * std::log2(longest));
  if (r.bias) lod += r.bias[l];
  return lod;
}

// The level of detail of lane l from the request (without the sampler's bias): the
// level texldl gives, or log2 of the longer screen step in texels of the top level. A
// cube's steps are taken on the face the lane's coordinate points at.
float laneLod(const shader::SampleRequest& r, uint32_t l, bool cube, uint32_t face, const FloatTexelView& top) {
  if (r.lod) return r.lod[l];
  auto at = [&](const float* p) { return p ? p[l] : 0.0f; };
  auto step = [&](const float* const d[3]) {
    float du = at(d[0]), dv = at(d[1]);
    if (cube) {
      float x = at(r.coord[0]), y = at(r.coord[1]), z = at(r.coord[2]);
      float fu, fv;
      cubeFace(x, y, z, &fu, &fv);
      // The neighbour projected on the same face: through the same major axis.
      float nx = x + du, ny = y + dv, nz = z + at(d[2]);
      float ma = face < 2 ? std::fabs(nx) : face < 4 ? std::fabs(ny) : std::fabs(nz);
      float sc = face == 0 ? -nz : face == 1 ? nz : face == 5 ? -nx : nx;
      float tc = face == 2 ? nz : face == 3 ? -nz : -ny;
      float inv = ma > 0.0f ? 0.5f / ma : 0.0f;
      du = sc * inv + 0.5f - fu, dv = tc * inv + 0.5f - fv;
    }
    double x = static_cast<double>(du) * top.width, y = static_cast<double>(dv) * top.height;
    return x * x + y * y;
  };
  return lodOfStep(r, l, std::max(step(r.ddx), step(r.ddy)));
}

// Four floats from p + from as doubles; none as zeros.
__attribute__((target("avx2"), always_inline)) inline __m256d widen4(const float* p, uint32_t from) {
  return p ? _mm256_cvtps_pd(_mm_loadu_ps(p + from)) : _mm256_setzero_pd();
}

// The squares of the longer screen steps of lanes [l, l + 8) of a 2D lookup in texels of
// its top level, as laneLod works them out (the same products and sums in double).
__attribute__((target("avx2"))) void longestSteps8(const shader::SampleRequest& r, uint32_t l,
                                                   const FloatTexelView& top, double out[8]) {
  const __m256d width = _mm256_set1_pd(static_cast<double>(top.width));
  const __m256d height = _mm256_set1_pd(static_cast<double>(top.height));
  for (uint32_t from = l; from < l + 8; from += 4) {
    __m256d square[2];
    for (int d = 0; d < 2; ++d) {
      const float* const* steps = d == 0 ? r.ddx : r.ddy;
      const __m256d x = _mm256_mul_pd(widen4(steps[0], from), width), y = _mm256_mul_pd(widen4(steps[1], from), height);
      square[d] = _mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y));
    }
    // std::max(ddx's, ddy's): ddx's unless it is below ddy's.
    _mm256_storeu_pd(out + (from - l), _mm256_max_pd(square[1], square[0]));
  }
}

// 0.5 * log2(x) of four lanes as floats, where x is a positive, finite, normal double,
// in lanes where that float is known to be lodOfStep's, static_cast<float>(0.5 *
// std::log2(x)); the other lanes all bits set in `refused`. x = m 2^e with m within
// sqrt(1/2) .. sqrt(2), and log2(m) = 2 atanh(s) / ln 2 with s = (m - 1) / (m + 1) (|s| at
// most 0.172) from its series up to s^19: the double comes within 2^-49 of 0.5 * log2(x)
// relative to it (a few units in its last place), as does the library's. Both round to
// the same float unless 0.5 * log2(x) lies within that of a float's rounding boundary,
// the middle between two floats: the bits of the double below a float's precision (29)
// are then within 2^14 of their middle value, and those lanes are refused (about one in
// 16,000 of evenly spread values), so that the library works them out.
__attribute__((target("avx2"), always_inline)) inline __m128 halfLog2x4(__m256d x, __m256d& refused) {
  const __m256i bits = _mm256_castpd_si256(x);
  const __m256i one = _mm256_set1_epi64x(0x3FF0000000000000ll);
  __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll)), one));
  // The exponent, one more where m is above sqrt(2) and halved.
  const __m256d above = _mm256_cmp_pd(m, _mm256_set1_pd(1.4142135623730951), _CMP_GT_OQ);
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), above);
  __m256i e = _mm256_sub_epi64(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(1023));
  e = _mm256_sub_epi64(e, _mm256_castpd_si256(above));
  // The exponent (-1022 .. 1024) as a double: added to 1.5 * 2^52's bits, less 1.5 * 2^52.
  const __m256d magic = _mm256_set1_pd(6755399441055744.0);
  const __m256d exponent =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(e, _mm256_castpd_si256(magic))), magic);
  const __m256d s = _mm256_div_pd(_mm256_sub_pd(m, _mm256_set1_pd(1.0)), _mm256_add_pd(m, _mm256_set1_pd(1.0)));
  const __m256d z = _mm256_mul_pd(s, s);
  // 1 + z / 3 + z^2 / 5 + ... + z^9 / 19.
  static constexpr double kOdd[10] = {1.0,       1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,
                                      1.0 / 11,  1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19};
  __m256d p = _mm256_set1_pd(kOdd[9]);
#pragma GCC unroll 9
  for (int k = 8; k >= 0; --k) p = _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(kOdd[k]));
  // 2 s p / ln 2.
  const __m256d log2m = _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(s, s), p), _mm256_set1_pd(1.4426950408889634));
  const __m256d half = _mm256_mul_pd(_mm256_add_pd(exponent, log2m), _mm256_set1_pd(0.5));
  // Refused: x not a positive normal finite double (not a number fails both), or the
  // result near a rounding boundary.
  const __m256d usable = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(0x1p-1022), _CMP_GE_OQ),
                                       _mm256_cmp_pd(x, _mm256_set1_pd(INFINITY), _CMP_LT_OQ));
  const __m256i low = _mm256_and_si256(_mm256_castpd_si256(half), _mm256_set1_epi64x((1 << 29) - 1));
  const __m256i offMiddle = _mm256_sub_epi64(low, _mm256_set1_epi64x(1 << 28));
  // |offMiddle| < 2^14: offMiddle + 2^14 (unsigned) below 2^15.
  const __m256i nearMiddle = _mm256_cmpgt_epi64(_mm256_set1_epi64x(1 << 15),
                                                _mm256_add_epi64(offMiddle, _mm256_set1_epi64x(1 << 14)));
  const __m256i nonNegative = _mm256_cmpgt_epi64(_mm256_add_epi64(offMiddle, _mm256_set1_epi64x(1 << 14)),
                                                 _mm256_set1_epi64x(-1));
  refused = _mm256_or_pd(_mm256_andnot_pd(usable, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))),
                         _mm256_castsi256_pd(_mm256_and_si256(nearMiddle, nonNegative)));
  return _mm256_cvtpd_ps(half);
}

// static_cast<float>(0.5 * std::log2(x[i])) of eight lanes, in each lane whose bit is set
// in `needed` (the others hold some float): halfLog2x4's, the library's in the lanes it
// refuses.
__attribute__((target("avx2"))) void halfLog2s8(const double x[8], uint32_t needed, float out[8]) {
  // Both halves before either's refusals, so that their long chains of operations overlap.
  __m256d refused[2];
  const __m128 low = halfLog2x4(_mm256_loadu_pd(x), refused[0]);
  const __m128 high = halfLog2x4(_mm256_loadu_pd(x + 4), refused[1]);
  _mm_storeu_ps(out, low);
  _mm_storeu_ps(out + 4, high);
  uint32_t left = (static_cast<uint32_t>(_mm256_movemask_pd(refused[0])) |
                   static_cast<uint32_t>(_mm256_movemask_pd(refused[1])) << 4) &
                  needed;
  for (; left; left &= left - 1) {
    const auto i = static_cast<uint32_t>(__builtin_ctz(left));
    out[i] = static_cast<float>(0.5 * std::log2(x[i]));
  }
}

// The levels of detail of lanes [l, l + 8) as laneLod gives them for a 2D lookup from
// its derivatives (lodOfStep of the longer step, with the request's bias), 0 in the
// lanes that are not active.
__attribute__((target("avx2"))) void stepLods8(const shader::SampleRequest& r, uint32_t l, uint32_t active,
                                               const FloatTexelView& top, float out[8]) {
  alignas(32) double longest[8];
  longestSteps8(r, l, top, longest);
  halfLog2s8(longest, active, out);
  __m256 lod = _mm256_loadu_ps(out);
  if (r.bias) lod = _mm256_add_ps(lod, _mm256_loadu_ps(r.bias + l));
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i lanes = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(active)), bit), bit);
  _mm256_storeu_ps(out, _mm256_and_ps(lod, _mm256_castsi256_ps(lanes)));
}

// ARGB texels to floats of 0 .. 1 in r, g, b, a order, four lanes at a time (the same
// conversion and product as one at a time).
// Eight lanes at a time where the raster threads use AVX2.
__attribute__((target("avx2"))) uint32_t unpackUnit8(const uint32_t* argb, uint32_t lanes, float* const rgba[4]) {
  const __m256 unit = _mm256_set1_ps(1.0f / 255.0f);
  const __m256i low = _mm256_set1_epi32(0xFF);
  uint32_t l = 0;
  for (; l + 8 <= lanes; l += 8) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(argb + l));
    const __m256i ch[4] = {_mm256_and_si256(_mm256_srli_epi32(c, 16), low),
                           _mm256_and_si256(_mm256_srli_epi32(c, 8), low), _mm256_and_si256(c, low),
                           _mm256_srli_epi32(c, 24)};
    for (int k = 0; k < 4; ++k) _mm256_storeu_ps(rgba[k] + l, _mm256_mul_ps(_mm256_cvtepi32_ps(ch[k]), unit));
  }
  return l;
}

void unpackUnit(const uint32_t* argb, uint32_t lanes, float* const rgba[4]) {
  constexpr float kUnit = 1.0f / 255.0f;
  const __m128 unit = _mm_set1_ps(kUnit);
  const __m128i low = _mm_set1_epi32(0xFF);
  uint32_t l = raster::lanes() == raster::Lanes::Eight ? unpackUnit8(argb, lanes, rgba) : 0;
  for (; l + 4 <= lanes; l += 4) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + l));
    const __m128i ch[4] = {_mm_and_si128(_mm_srli_epi32(c, 16), low), _mm_and_si128(_mm_srli_epi32(c, 8), low),
                           _mm_and_si128(c, low), _mm_srli_epi32(c, 24)};
    for (int k = 0; k < 4; ++k) _mm_storeu_ps(rgba[k] + l, _mm_mul_ps(_mm_cvtepi32_ps(ch[k]), unit));
  }
  for (; l < lanes; ++l) {
    const uint32_t c = argb[l];
    rgba[0][l] = static_cast<float>((c >> 16) & 0xFF) * kUnit;
    rgba[1][l] = static_cast<float>((c >> 8) & 0xFF) * kUnit;
    rgba[2][l] = static_cast<float>(c & 0xFF) * kUnit;
    rgba[3][l] = static_cast<float>(c >> 24) * kUnit;
  }
}

// `lanes` (a multiple of four, as a chunk's are) copies of x.
void fillQuads(float* to, uint32_t lanes, float x) {
  const __m128 v = _mm_set1_ps(x);
  for (uint32_t l = 0; l < lanes; l += 4) _mm_storeu_ps(to + l, v);
}

// Whether eight-lane gathers can read level t through s: float, in-place 16-bit or ARGB
// texels, addressed by clamping, by the border, or by wrapping over a power-of-two size,
// each texel's words indexed in 31 bits.
bool levelFits8(const ShaderSampler& s, const FloatTexelView& t) {
  auto fits = [](uint32_t mode, uint32_t n) {
    return n > 0 && (mode == 3 || mode == 4 || (mode != 2 && mode != 5 && (n & (n - 1)) == 0));
  };
  const uint64_t words = t.rgba ? 4 : t.unorm16 ? t.unorm16Channels / 2 : 1;
  return (t.rgba || t.unorm16 || t.argb) && fits(s.addressU, t.width) && fits(s.addressV, t.height) &&
         static_cast<uint64_t>(t.pitch) * t.height * words < (1ull << 31);
}

// Whether float lookups through s may go eight lanes at a time with one level read
// whole (sampleFloat8): one 2D level of float or in-place 16-bit texels whose level of
// detail picks nothing, on a processor the raster threads use AVX2 on.
bool floatRowFits(const ShaderSampler& s) {
  if (s.faces != 1 || samplerNeedsLod(s) || raster::lanes() != raster::Lanes::Eight) return false;
  const FloatTexelView& t = s.levels[0][std::min(s.maxMipLevel, s.levelCount - 1)];
  return (t.rgba || t.unorm16) && levelFits8(s, t);
}

// Whether the other float lookups through s may go eight lanes at a time with each
// lane's face and levels picked one at a time (sampleLevels8): every level a lane may
// pick (from the top one in use down) fits the gathers.
bool levelsFit8(const ShaderSampler& s) {
  if (raster::lanes() != raster::Lanes::Eight) return false;
  for (uint32_t f = 0; f < s.faces; ++f) {
    for (uint32_t l = std::min(s.maxMipLevel, s.levelCount - 1); l < s.levelCount; ++l) {
      if (!levelFits8(s, s.levels[f][l])) return false;
    }
  }
  return true;
}

// floorIndex of eight lanes: NaN and values beyond +-2^30 clamped, then floored.
__attribute__((target("avx2"), always_inline)) inline __m256i floorIndex8(__m256 t) {
  const __m256 low = _mm256_set1_ps(-1073741824.0f), high = _mm256_set1_ps(1073741824.0f);
  // max gives its second operand unless the first is above it (NaN too), min unless the
  // first is below it: t where t > low, else low, then the same against high.
  t = _mm256_min_ps(_mm256_max_ps(t, low), high);
  return _mm256_cvttps_epi32(_mm256_floor_ps(t));
}

// addressTexel of eight lanes for clamp, the border (-1 outside), or wrap over a
// power-of-two n.
__attribute__((target("avx2"), always_inline)) inline __m256i address8(uint32_t mode, __m256i i, int32_t n) {
  if (mode == 3) return _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()), _mm256_set1_epi32(n - 1));
  if (mode == 4) {
    const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(-1)),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(n), i));
    return _mm256_or_si256(_mm256_and_si256(inside, i), _mm256_andnot_si256(inside, _mm256_set1_epi32(-1)));
  }
  return _mm256_and_si256(i, _mm256_set1_epi32(n - 1));
}

// The two channels in the words of 16-bit texels, each as v / 65535 (the division
// texel() makes).
__attribute__((target("avx2"), always_inline)) inline void unorm16Pair8(__m256i w, __m256 out[2]) {
  const __m256 max = _mm256_set1_ps(65535.0f);
  out[0] = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(w, _mm256_set1_epi32(0xFFFF))), max);
  out[1] = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(w, 16)), max);
}

// The 32-bit words at positions `at` (counted in words from base) and those right after
// them, of eight lanes: each lane's two read as one 64-bit word, half as many reads as
// two gathers of words.
__attribute__((target("avx2"), always_inline)) inline void wordPairs8(const void* base, __m256i at, __m256i& first,
                                                                      __m256i& second) {
  const auto* words = static_cast<const long long*>(base);
  // Words f0 s0 f1 s1 | f2 s2 f3 s3, and f4 s4 f5 s5 | f6 s6 f7 s7.
  const __m256 low = _mm256_castsi256_ps(_mm256_i32gather_epi64(words, _mm256_castsi256_si128(at), 4));
  const __m256 high = _mm256_castsi256_ps(_mm256_i32gather_epi64(words, _mm256_extracti128_si256(at, 1), 4));
  // f0 f1 f4 f5 | f2 f3 f6 f7 put in order, and the same for s.
  const __m256i f = _mm256_castps_si256(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i s = _mm256_castps_si256(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
  first = _mm256_permute4x64_epi64(f, _MM_SHUFFLE(3, 1, 2, 0));
  second = _mm256_permute4x64_epi64(s, _MM_SHUFFLE(3, 1, 2, 0));
}

// The four channels of the texels at positions in the level (row times pitch plus
// column), with the divisions of texel(): float texels as they are, 16-bit ones each
// as v / 65535 (the channels G16R16 lacks as 0 and 1), ARGB ones each as v / 255.
__attribute__((target("avx2"), always_inline)) inline void texelsAt8(const FloatTexelView& t, __m256i at,
                                                                     __m256 out[4]) {
  if (t.rgba) {
    const __m256i first = _mm256_slli_epi32(at, 2);
    __m256i w[4];
    wordPairs8(t.rgba, first, w[0], w[1]);
    wordPairs8(t.rgba, _mm256_add_epi32(first, _mm256_set1_epi32(2)), w[2], w[3]);
    for (int k = 0; k < 4; ++k) out[k] = _mm256_castsi256_ps(w[k]);
    return;
  }
  if (!t.unorm16) {
    const __m256 max = _mm256_set1_ps(255.0f);
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i c = _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.argb), at, 4);
    const __m256i ch[4] = {_mm256_and_si256(_mm256_srli_epi32(c, 16), low),
                           _mm256_and_si256(_mm256_srli_epi32(c, 8), low), _mm256_and_si256(c, low),
                           _mm256_srli_epi32(c, 24)};
    for (int k = 0; k < 4; ++k) out[k] = _mm256_div_ps(_mm256_cvtepi32_ps(ch[k]), max);
    return;
  }
  // Two channels a word, the first in its low half.
  if (t.unorm16Channels == 2) {
    unorm16Pair8(_mm256_i32gather_epi32(reinterpret_cast<const int*>(t.unorm16), at, 4), out);
    out[2] = _mm256_setzero_ps(), out[3] = _mm256_set1_ps(1.0f);
    return;
  }
  __m256i rg, ba;
  wordPairs8(t.unorm16, _mm256_slli_epi32(at, 1), rg, ba);
  unorm16Pair8(rg, out);
  unorm16Pair8(ba, out + 2);
}

// The red and green of the G16R16 texels at positions `at` of the level (as texelsAt8)
// and of the texels right of them, which must be in the same row.
__attribute__((target("avx2"), always_inline)) inline void texelPairs8(const FloatTexelView& t, __m256i at,
                                                                       __m256 left[2], __m256 right[2]) {
  __m256i l, r;
  wordPairs8(t.unorm16, at, l, r);
  unorm16Pair8(l, left);
  unorm16Pair8(r, right);
}

// A bilinear lookup's eight lanes (two quads: four pixel columns by two pixel rows)
// where they read few texel rows close together, as a chunk's pixels do at or near one
// texel a pixel: the lanes of the upper pixel row (0, 1, 4, 5) read one texel row for
// their upper texels and one for their lower, those of the lower pixel row (2, 3, 6, 7)
// the same, and every lane's two columns lie in one window of `span` texels. Each such
// texel row's window is then one load of eight words, and permutes pick the lanes'
// texels from it in place of gathers.
struct RowWindows8 {
  const uint32_t* upper[2];  // the window's words in the upper pixel row's upper texel row, the lower's
  const uint32_t* lower[2];
  __m256i d0, d1;  // each lane's two columns counted from the window's first
};

// Whether each lane reads the same texel rows as the first lane of its pixel row (lane 0
// or 2), all bits set in those that do.
__attribute__((target("avx2"), always_inline)) inline __m256i sameRows8(__m256i ay0, __m256i ay1) {
  const __m256i firsts = _mm256_setr_epi32(0, 0, 2, 2, 0, 0, 2, 2);
  return _mm256_and_si256(_mm256_cmpeq_epi32(ay0, _mm256_permutevar8x32_epi32(ay0, firsts)),
                          _mm256_cmpeq_epi32(ay1, _mm256_permutevar8x32_epi32(ay1, firsts)));
}

// What rowWindows8 needs of a level of 16-bit texels of `words` words each, worked out
// once for a row of lookups: windows of span = 8 / words texels.
struct WindowLevel8 {
  const uint32_t* words;  // the level's
  __m128i rowWords;       // words a row
  __m256i lastFirst;      // the last column a window may start at (width - span)
  __m256i lastInWindow;   // span - 1
  bool wide;              // whether a row holds a window
};

__attribute__((target("avx2"), always_inline)) inline WindowLevel8 windowLevel8(const FloatTexelView& t,
                                                                               uint32_t words) {
  const auto span = static_cast<int32_t>(8 / words), width = static_cast<int32_t>(t.width);
  return {reinterpret_cast<const uint32_t*>(t.unorm16), _mm_set1_epi32(static_cast<int32_t>(t.pitch * words)),
          _mm256_set1_epi32(width - span), _mm256_set1_epi32(span - 1), width >= span};
}

// Whether `fits` is set in every lane and every lane's two columns lie within the window
// that starts at column `first` (in every lane); each lane's columns counted from it go
// to w.
__attribute__((target("avx2"), always_inline)) inline bool windowHolds8(const WindowLevel8& k, __m256i fits,
                                                                        __m256i ax0, __m256i ax1, __m256i first,
                                                                        RowWindows8* w) {
  w->d0 = _mm256_sub_epi32(ax0, first), w->d1 = _mm256_sub_epi32(ax1, first);
  // Unsigned: a column before the window's first is far past its last.
  const __m256i last = k.lastInWindow;
  const __m256i inside = _mm256_cmpeq_epi32(_mm256_max_epu32(_mm256_max_epu32(w->d0, w->d1), last), last);
  return _mm256_movemask_epi8(_mm256_and_si256(fits, inside)) == -1;
}

// The windows of eight lanes' addressed columns and rows in level k, or false where they
// do not fit, a lane reads the border or sameRows (sameRows8 of the lanes' rows) is not
// set in every lane. The window starts at lane 0's column, as it does where the texture
// runs left to right across the screen; where that leaves a lane out, at the leftmost
// column. Either way it starts no later than the row's last `span` columns, so that it
// never reads past the row.
template <uint32_t kWords>
__attribute__((target("avx2"), always_inline)) inline bool rowWindows8(const WindowLevel8& k, bool mayBorder,
                                                                       __m256i sameRows, __m256i ax0, __m256i ax1,
                                                                       __m256i ay0, __m256i ay1, RowWindows8* w) {
  if (!k.wide) return false;
  __m256i fits = sameRows;
  if (mayBorder) {
    // No column or row may be the border's -1 (where an axis has a border: the other
    // modes address every index).
    const __m256i lowest = _mm256_min_epi32(_mm256_min_epi32(ax0, ax1), _mm256_min_epi32(ay0, ay1));
    fits = _mm256_and_si256(fits, _mm256_cmpgt_epi32(lowest, _mm256_set1_epi32(-1)));
  }
  __m256i first = _mm256_min_epi32(_mm256_broadcastd_epi32(_mm256_castsi256_si128(ax0)), k.lastFirst);
  if (!windowHolds8(k, fits, ax0, ax1, first, w)) {
    // The least column in every lane.
    __m256i m = _mm256_min_epi32(ax0, _mm256_permute4x64_epi64(ax0, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256i leftmost = _mm256_min_epi32(m, k.lastFirst);
    if (_mm256_cvtsi256_si32(leftmost) == _mm256_cvtsi256_si32(first) ||
        !windowHolds8(k, fits, ax0, ax1, leftmost, w)) {
      return false;
    }
    first = leftmost;
  }
  // The four rows (lanes 0 and 2 of ay0, the same of ay1; lanes 1 and 3 are equal to
  // them) as word offsets of the windows, below 2^31 as levelFits8 has it.
  const __m128i rows = _mm256_castsi256_si128(_mm256_blend_epi32(ay0, ay1, 0b1010));
  __m128i firstWord = _mm256_castsi256_si128(first);
  if (kWords == 2) firstWord = _mm_add_epi32(firstWord, firstWord);
  const __m128i at = _mm_add_epi32(_mm_mullo_epi32(rows, k.rowWords), firstWord);
  w->upper[0] = k.words + static_cast<uint32_t>(_mm_cvtsi128_si32(at));
  w->lower[0] = k.words + static_cast<uint32_t>(_mm_extract_epi32(at, 1));
  w->upper[1] = k.words + static_cast<uint32_t>(_mm_extract_epi32(at, 2));
  w->lower[1] = k.words + static_cast<uint32_t>(_mm_extract_epi32(at, 3));
  return true;
}

// The words at index i of each lane's window: the upper pixel row's lanes (0, 1, 4, 5)
// from the first, the lower's (2, 3, 6, 7) from the second.
__attribute__((target("avx2"), always_inline)) inline __m256i pickWindows8(__m256i first, __m256i second,
                                                                         __m256i i) {
  return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(first, i), _mm256_permutevar8x32_epi32(second, i), 0xCC);
}

// One texel of each lane at its column d counted from its window's first, from what
// pick(i) gives of each lane's window's words at index i, converted as texelsAt8
// converts it.
template <uint32_t kChannels, class Pick>
__attribute__((target("avx2"), always_inline)) inline void pickedTexel8(const Pick& pick, __m256i d, __m256 out[4]) {
  if (kChannels == 2) {
    unorm16Pair8(pick(d), out);
    return;
  }
  // Two words a texel: red and green, then blue and alpha.
  const __m256i rg = _mm256_add_epi32(d, d);
  unorm16Pair8(pick(rg), out);
  unorm16Pair8(pick(_mm256_add_epi32(rg, _mm256_set1_epi32(1))), out + 2);
}

// One texel of each lane from a texel row's two windows (the upper pixel row's, the
// lower's) at each lane's column d counted from the windows' first.
template <uint32_t kChannels>
__attribute__((target("avx2"), always_inline)) inline void windowTexel8(const uint32_t* const rows[2], __m256i d,
                                                                        __m256 out[4]) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[0]));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[1]));
  pickedTexel8<kChannels>([&](__m256i i) __attribute__((target("avx2"), always_inline)) {
    return pickWindows8(first, second, i);
  }, d, out);
}

// texelsAt8 at addressed indices; with a border, the border where either index is -1.
__attribute__((target("avx2"), always_inline)) inline void texels8(const FloatTexelView& t, __m256i pitch,
                                                                   __m256i ax, __m256i ay, const float* border,
                                                                   __m256 out[4]) {
  __m256i outside = _mm256_setzero_si256();
  if (border) {
    // The lanes outside read texel (0, 0) before the border replaces it.
    outside = _mm256_srai_epi32(_mm256_or_si256(ax, ay), 31);
    ax = _mm256_andnot_si256(outside, ax), ay = _mm256_andnot_si256(outside, ay);
  }
  texelsAt8(t, _mm256_add_epi32(_mm256_mullo_epi32(ay, pitch), ax), out);
  if (!border) return;
  const __m256 outsideLanes = _mm256_castsi256_ps(outside);
  for (int k = 0; k < 4; ++k) out[k] = _mm256_blendv_ps(out[k], _mm256_set1_ps(border[k]), outsideLanes);
}

// a + (b - a) * w of the first kChannels channels of eight lanes: one of sampleLevel's
// blends.
template <int kChannels>
__attribute__((target("avx2"), always_inline)) inline void lerp8(const __m256* a, const __m256* b, __m256 w,
                                                                 __m256* out) {
#pragma GCC unroll 4
  for (int k = 0; k < kChannels; ++k) out[k] = _mm256_add_ps(a[k], _mm256_mul_ps(_mm256_sub_ps(b[k], a[k]), w));
}

// The first kChannels channels of four texels of eight lanes blended by the weights,
// in sampleLevel's order.
template <int kChannels>
__attribute__((target("avx2"), always_inline)) inline void bilinear8(const __m256* c00, const __m256* c10,
                                                                     const __m256* c01, const __m256* c11, __m256 fu,
                                                                     __m256 fv, __m256* out) {
#pragma GCC unroll 4
  for (int k = 0; k < kChannels; ++k) {
    const __m256 top = _mm256_add_ps(c00[k], _mm256_mul_ps(_mm256_sub_ps(c10[k], c00[k]), fu));
    const __m256 bottom = _mm256_add_ps(c01[k], _mm256_mul_ps(_mm256_sub_ps(c11[k], c01[k]), fu));
    out[k] = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), fv));
  }
}

// A bilinear lookup's weights and addressed columns and rows of eight lanes at (u, v)
// in level t, as sampleLevel works them out per lane.
struct Bilinear8 {
  __m256 fu, fv;
  __m256i ax0, ax1, ay0, ay1;
};

__attribute__((target("avx2"), always_inline)) inline Bilinear8 bilinearAt8(uint32_t addressU, uint32_t addressV,
                                                                           const FloatTexelView& t, __m256 u,
                                                                           __m256 v) {
  const auto w = static_cast<int32_t>(t.width), h = static_cast<int32_t>(t.height);
  const __m256 fw = _mm256_set1_ps(static_cast<float>(w)), fh = _mm256_set1_ps(static_cast<float>(h));
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
  const __m256 tu = _mm256_sub_ps(_mm256_mul_ps(u, fw), half), tv = _mm256_sub_ps(_mm256_mul_ps(v, fh), half);
  const __m256i x0 = floorIndex8(tu), y0 = floorIndex8(tv);
  Bilinear8 b;
  b.fu = _mm256_sub_ps(tu, _mm256_cvtepi32_ps(x0)), b.fv = _mm256_sub_ps(tv, _mm256_cvtepi32_ps(y0));
  // A fraction outside 0 .. 1 (or not a number) weighs 0.
  b.fu = _mm256_and_ps(b.fu, _mm256_and_ps(_mm256_cmp_ps(b.fu, zero, _CMP_GE_OQ), _mm256_cmp_ps(b.fu, one, _CMP_LE_OQ)));
  b.fv = _mm256_and_ps(b.fv, _mm256_and_ps(_mm256_cmp_ps(b.fv, zero, _CMP_GE_OQ), _mm256_cmp_ps(b.fv, one, _CMP_LE_OQ)));
  const __m256i next = _mm256_set1_epi32(1);
  b.ax0 = address8(addressU, x0, w), b.ax1 = address8(addressU, _mm256_add_epi32(x0, next), w);
  b.ay0 = address8(addressV, y0, h), b.ay1 = address8(addressV, _mm256_add_epi32(y0, next), h);
  return b;
}

// A level's sides as edgeBilinearAt8 takes them, worked out once for a row of lookups.
struct ClampedLevel8 {
  __m256 width, height;           // as floats
  __m256 lastColumn, lastRow;     // the last column's and row's indices as floats
  __m256i lastColumnI, lastRowI;  // and as integers
};

__attribute__((target("avx2"), always_inline)) inline ClampedLevel8 clampedLevel8(const FloatTexelView& t) {
  const auto w = static_cast<int32_t>(t.width), h = static_cast<int32_t>(t.height);
  return {_mm256_set1_ps(static_cast<float>(w)),     _mm256_set1_ps(static_cast<float>(h)),
          _mm256_set1_ps(static_cast<float>(w - 1)), _mm256_set1_ps(static_cast<float>(h - 1)),
          _mm256_set1_epi32(w - 1),                  _mm256_set1_epi32(h - 1)};
}

// bilinearAt8 with each axis clamped (address mode 3) or with the border (4), in a level
// whose sides are at most 2^24 (so that they are floats as they are), and each lane's
// texel row y0 (a lane's two rows follow from it: with a clamp, y0 is clamped to
// -1 .. height - 1, and -1 reads row 0 twice, height - 1 the last row twice; with the
// border, y0 and y0 + 1); false where a lane's u or v is not a number or infinite, or
// where a lane would read the border (a column or row outside the level along an axis
// with it: those lanes are left to bilinearAt8). The floor is taken without bounding the
// coordinates first: a finite coordinate's fraction t - floor(t) is within 0 .. 1 and is 0
// where its floor is beyond +-2^30 (floats are whole numbers there), which is what
// bilinearAt8 weighs such lanes by, and a clamp to the edges gives the same columns and
// rows as bilinearAt8's for every floor. Coordinates that are not numbers, or infinite,
// leave a fraction that is not a number.
template <uint32_t kAddressU, uint32_t kAddressV>
__attribute__((target("avx2"), always_inline)) inline bool edgeBilinearAt8(const ClampedLevel8& k, __m256 u, __m256 v,
                                                                          Bilinear8& b, __m256i& y0) {
  static_assert((kAddressU == 3 || kAddressU == 4) && (kAddressV == 3 || kAddressV == 4));
  const __m256 half = _mm256_set1_ps(0.5f), before = _mm256_set1_ps(-1.0f);
  const __m256 tu = _mm256_sub_ps(_mm256_mul_ps(u, k.width), half);
  const __m256 tv = _mm256_sub_ps(_mm256_mul_ps(v, k.height), half);
  const __m256 fx = _mm256_floor_ps(tu), fy = _mm256_floor_ps(tv);
  b.fu = _mm256_sub_ps(tu, fx), b.fv = _mm256_sub_ps(tv, fy);
  __m256 refused = _mm256_cmp_ps(b.fu, b.fv, _CMP_UNORD_Q);
  // Along an axis with the border, both columns (rows) within the level: a floor of
  // 0 .. side - 2 (a floor that is not a number fails the comparisons too).
  const __m256 zero = _mm256_setzero_ps();
  if constexpr (kAddressU == 4) {
    const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(fx, zero, _CMP_GE_OQ),
                                        _mm256_cmp_ps(fx, _mm256_sub_ps(k.lastColumn, _mm256_set1_ps(1.0f)),
                                                      _CMP_LE_OQ));
    refused = _mm256_or_ps(refused, _mm256_andnot_ps(inside, _mm256_castsi256_ps(_mm256_set1_epi32(-1))));
  }
  if constexpr (kAddressV == 4) {
    const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(fy, zero, _CMP_GE_OQ),
                                        _mm256_cmp_ps(fy, _mm256_sub_ps(k.lastRow, _mm256_set1_ps(1.0f)),
                                                      _CMP_LE_OQ));
    refused = _mm256_or_ps(refused, _mm256_andnot_ps(inside, _mm256_castsi256_ps(_mm256_set1_epi32(-1))));
  }
  if (_mm256_movemask_ps(refused) != 0) return false;
  const __m256i none = _mm256_setzero_si256(), next = _mm256_set1_epi32(1);
  if constexpr (kAddressU == 4) {
    b.ax0 = _mm256_cvttps_epi32(fx), b.ax1 = _mm256_add_epi32(b.ax0, next);
  } else {
    const __m256i x0 = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(fx, before), k.lastColumn));
    b.ax0 = _mm256_max_epi32(x0, none), b.ax1 = _mm256_min_epi32(_mm256_add_epi32(x0, next), k.lastColumnI);
  }
  if constexpr (kAddressV == 4) {
    y0 = _mm256_cvttps_epi32(fy);
    b.ay0 = y0, b.ay1 = _mm256_add_epi32(y0, next);
  } else {
    y0 = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(fy, before), k.lastRow));
    b.ay0 = _mm256_max_epi32(y0, none), b.ay1 = _mm256_min_epi32(_mm256_add_epi32(y0, next), k.lastRowI);
  }
  return true;
}

// The bilinear lookup b of eight lanes in a level of 16-bit texels (k: windowLevel8 of
// it) through row windows, or false where the lanes' texels do not fit them (sameRows as
// rowWindows8 takes it). G16R16's blue and alpha stay 0 and 1 whatever the weights (they
// are within 0 .. 1).
template <uint32_t kChannels>
__attribute__((target("avx2"), always_inline)) inline bool windowBilinear8(const WindowLevel8& k, bool mayBorder,
                                                                          const Bilinear8& b, __m256i sameRows,
                                                                          __m256 out[4]) {
  RowWindows8 w;
  if (!rowWindows8<kChannels / 2>(k, mayBorder, sameRows, b.ax0, b.ax1, b.ay0, b.ay1, &w)) return false;
  if (kChannels == 2) out[2] = _mm256_setzero_ps(), out[3] = _mm256_set1_ps(1.0f);
  // Where every lane weighs its right (lower) texels by 0, the blend gives the left
  // (upper) ones as they are: a + (b - a) * 0 is a for the texels' values, all finite and
  // none -0. Those texels are not read (a blur between the columns of its target's
  // texels weighs every column's neighbour by 0, and some of its taps every row's).
  const __m256 zero = _mm256_setzero_ps();
  const bool across = _mm256_movemask_ps(_mm256_cmp_ps(b.fu, zero, _CMP_EQ_OQ)) != 0xFF;
  const bool down = _mm256_movemask_ps(_mm256_cmp_ps(b.fv, zero, _CMP_EQ_OQ)) != 0xFF;
  __m256 c00[4], c10[4], c01[4], c11[4];
  windowTexel8<kChannels>(w.upper, w.d0, c00);
  if (across && down) {
    windowTexel8<kChannels>(w.upper, w.d1, c10);
    windowTexel8<kChannels>(w.lower, w.d0, c01);
    windowTexel8<kChannels>(w.lower, w.d1, c11);
    bilinear8<kChannels>(c00, c10, c01, c11, b.fu, b.fv, out);
    return true;
  }
  // One blend, along the axis that has weights.
  if (across) {
    windowTexel8<kChannels>(w.upper, w.d1, c10);
    lerp8<kChannels>(c00, c10, b.fu, out);
  } else if (down) {
    windowTexel8<kChannels>(w.lower, w.d0, c01);
    lerp8<kChannels>(c00, c01, b.fv, out);
  } else {
    for (uint32_t k = 0; k < kChannels; ++k) out[k] = c00[k];
  }
  return true;
}

// The distinct texel rows of eight lanes where they are at most four (as a lookup's upper
// or lower texels are where the texture runs askew across the screen, or steps more than
// a texel row from one pixel row to the next): each row and the lanes that read it, all
// bits set in those. False where there are more.
struct RowChoice8 {
  uint32_t count = 0;
  int32_t row[4];
  __m256i lanes[4];
};

__attribute__((target("avx2"), always_inline)) inline bool rowChoice8(__m256i rows, RowChoice8* c) {
  alignas(32) int32_t row[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(row), rows);
  uint32_t left = 0xFF;
  while (left) {
    if (c->count == 4) return false;
    const int32_t r = row[__builtin_ctz(left)];
    const __m256i same = _mm256_cmpeq_epi32(rows, _mm256_set1_epi32(r));
    c->row[c->count] = r, c->lanes[c->count] = same, ++c->count;
    left &= ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(same)));
  }
  return true;
}

// The words at index i of each lane's window, each lane's from the window of its row
// (windows[j] that of c.row[j]).
__attribute__((target("avx2"), always_inline)) inline __m256i pickRowWindows8(const RowChoice8& c,
                                                                            const uint32_t* const windows[4],
                                                                            __m256i i) {
  __m256i v = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(windows[0])), i);
  for (uint32_t j = 1; j < c.count; ++j) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(windows[j]));
    v = _mm256_blendv_epi8(v, _mm256_permutevar8x32_epi32(w, i), c.lanes[j]);
  }
  return v;
}

// One texel of each lane at its column d counted from the windows' first, from the
// window of its row, converted as texelsAt8 converts it.
template <uint32_t kChannels>
__attribute__((target("avx2"), always_inline)) inline void rowChoiceTexel8(const RowChoice8& c,
                                                                          const uint32_t* const windows[4], __m256i d,
                                                                          __m256 out[4]) {
  pickedTexel8<kChannels>([&](__m256i i) __attribute__((target("avx2"), always_inline)) {
    return pickRowWindows8(c, windows, i);
  }, d, out);
}

// The bilinear lookup b of eight lanes in a level of 16-bit texels (k: windowLevel8 of
// it) where rowWindows8 refuses them because the lanes' rows do not follow their pixel
// rows: every lane's two columns within one window that starts at the leftmost lane's
// first column, the upper texels on at most four rows and the lower ones alike, none the
// border. Each row's window is one load of eight words, and each lane picks its texels
// from its rows' windows; false where the lanes do not fit that (they go to gathers).
template <uint32_t kChannels>
__attribute__((target("avx2"), always_inline)) inline bool rowChoiceBilinear8(const WindowLevel8& k, bool mayBorder,
                                                                             const Bilinear8& b, __m256 out[4]) {
  if (!k.wide) return false;
  __m256i fits = _mm256_set1_epi32(-1);
  if (mayBorder) {
    const __m256i lowest = _mm256_min_epi32(_mm256_min_epi32(b.ax0, b.ax1), _mm256_min_epi32(b.ay0, b.ay1));
    fits = _mm256_cmpgt_epi32(lowest, fits);
  }
  __m256i m = _mm256_min_epi32(b.ax0, _mm256_permute4x64_epi64(b.ax0, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256i first = _mm256_min_epi32(m, k.lastFirst);
  RowWindows8 w;
  if (!windowHolds8(k, fits, b.ax0, b.ax1, first, &w)) return false;
  RowChoice8 upper, lower;
  if (!rowChoice8(b.ay0, &upper) || !rowChoice8(b.ay1, &lower)) return false;
  const size_t rowWords = static_cast<uint32_t>(_mm_cvtsi128_si32(k.rowWords));
  const size_t firstWord = static_cast<size_t>(_mm256_cvtsi256_si32(first)) * (kChannels / 2);
  const uint32_t* upperWindows[4];
  const uint32_t* lowerWindows[4];
  for (uint32_t j = 0; j < upper.count; ++j) upperWindows[j] = k.words + static_cast<size_t>(upper.row[j]) * rowWords + firstWord;
  for (uint32_t j = 0; j < lower.count; ++j) lowerWindows[j] = k.words + static_cast<size_t>(lower.row[j]) * rowWords + firstWord;
  __m256 c00[4], c10[4], c01[4], c11[4];
  rowChoiceTexel8<kChannels>(upper, upperWindows, w.d0, c00);
  rowChoiceTexel8<kChannels>(upper, upperWindows, w.d1, c10);
  rowChoiceTexel8<kChannels>(lower, lowerWindows, w.d0, c01);
  rowChoiceTexel8<kChannels>(lower, lowerWindows, w.d1, c11);
  bilinear8<kChannels>(c00, c10, c01, c11, b.fu, b.fv, out);
  // G16R16's blue and alpha stay 0 and 1 whatever the weights (they are within 0 .. 1).
  if (kChannels == 2) out[2] = _mm256_setzero_ps(), out[3] = _mm256_set1_ps(1.0f);
  return true;
}

// Each lane's words from one of four (p[j]: those picked from the j-th row's window), the
// row its two bits give: m0 holds bit 0 (rows 1 and 3), m1 bit 1 (rows 2 and 3), each in
// the lane's sign bit.
__attribute__((target("avx2"), always_inline)) inline __m256 pickFour8(const __m256 p[4], __m256 m0, __m256 m1) {
  return _mm256_blendv_ps(_mm256_blendv_ps(p[0], p[1], m0), _mm256_blendv_ps(p[2], p[3], m0), m1);
}

// The least of eight lanes, in every lane.
__attribute__((target("avx2"), always_inline)) inline __m256i least8(__m256i v) {
  __m256i m = _mm256_min_epi32(v, _mm256_permute4x64_epi64(v, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
}

// The bilinear lookup b of eight lanes in a level of 16-bit texels (k: windowLevel8 of
// it) where their texel rows lie within four rows that follow each other and their
// columns within one window, as the lookups of a magnified texture turned to the screen
// have them: each of the four rows' windows is one load of eight words, the words at each
// lane's columns are picked from all four by permutes and the lane's rows by blends on
// the bits of its row counted from the first. Like rowChoiceBilinear8, but without a lane
// by lane search for the distinct rows; false where the lanes do not fit it.
template <uint32_t kChannels>
__attribute__((target("avx2"), always_inline)) inline bool rowBlockBilinear8(const WindowLevel8& k, uint32_t height,
                                                                            bool mayBorder, const Bilinear8& b,
                                                                            __m256 out[4]) {
  if (!k.wide || height < 4) return false;
  __m256i fits = _mm256_set1_epi32(-1);
  if (mayBorder) {
    const __m256i lowest = _mm256_min_epi32(_mm256_min_epi32(b.ax0, b.ax1), _mm256_min_epi32(b.ay0, b.ay1));
    fits = _mm256_cmpgt_epi32(lowest, fits);
  }
  const __m256i first = _mm256_min_epi32(least8(b.ax0), k.lastFirst);
  RowWindows8 w;
  if (!windowHolds8(k, fits, b.ax0, b.ax1, first, &w)) return false;
  // The four rows from the least (no later than the last four), each lane's rows counted
  // from it: 0 .. 3 (unsigned: a row before the first is far past 3).
  const __m256i top = _mm256_min_epi32(least8(_mm256_min_epi32(b.ay0, b.ay1)),
                                       _mm256_set1_epi32(static_cast<int32_t>(height - 4)));
  const __m256i dy0 = _mm256_sub_epi32(b.ay0, top), dy1 = _mm256_sub_epi32(b.ay1, top);
  const __m256i three = _mm256_set1_epi32(3);
  const __m256i within = _mm256_cmpeq_epi32(_mm256_max_epu32(_mm256_max_epu32(dy0, dy1), three), three);
  if (_mm256_movemask_epi8(within) != -1) return false;
  const size_t rowWords = static_cast<uint32_t>(_mm_cvtsi128_si32(k.rowWords));
  const uint32_t* at = k.words + static_cast<size_t>(_mm256_cvtsi256_si32(top)) * rowWords +
                       static_cast<size_t>(_mm256_cvtsi256_si32(first)) * (kChannels / 2);
  __m256i rows[4];
  for (uint32_t j = 0; j < 4; ++j) rows[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + j * rowWords));
  // Each lane's row bits in the sign bit: bit 0, then bit 1, of the upper and lower rows.
  const __m256 upper0 = _mm256_castsi256_ps(_mm256_slli_epi32(dy0, 31));
  const __m256 upper1 = _mm256_castsi256_ps(_mm256_slli_epi32(dy0, 30));
  const __m256 lower0 = _mm256_castsi256_ps(_mm256_slli_epi32(dy1, 31));
  const __m256 lower1 = _mm256_castsi256_ps(_mm256_slli_epi32(dy1, 30));
  __m256 c00[4], c10[4], c01[4], c11[4];
  // The texels of one column (d: each lane's, counted from the window's first) in the
  // upper and lower rows, converted as texelsAt8 converts them.
  auto column = [&](__m256i d, __m256* upper, __m256* lower) __attribute__((target("avx2"), always_inline)) {
    constexpr uint32_t kWords = kChannels / 2;
    for (uint32_t word = 0; word < kWords; ++word) {
      const __m256i i = kWords == 1 ? d : _mm256_add_epi32(_mm256_add_epi32(d, d), _mm256_set1_epi32(static_cast<int>(word)));
      __m256 picked[4];
      for (uint32_t j = 0; j < 4; ++j) picked[j] = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(rows[j], i));
      unorm16Pair8(_mm256_castps_si256(pickFour8(picked, upper0, upper1)), upper + 2 * word);
      unorm16Pair8(_mm256_castps_si256(pickFour8(picked, lower0, lower1)), lower + 2 * word);
    }
  };
  column(w.d0, c00, c01);
  column(w.d1, c10, c11);
  bilinear8<kChannels>(c00, c10, c01, c11, b.fu, b.fv, out);
  // G16R16's blue and alpha stay 0 and 1 whatever the weights (they are within 0 .. 1).
  if (kChannels == 2) out[2] = _mm256_setzero_ps(), out[3] = _mm256_set1_ps(1.0f);
  return true;
}

// The bilinear lookup b of eight lanes in a level that levelFits8 through gathers; border
// as sampleLevel8 takes it.
__attribute__((target("avx2"), always_inline)) inline void gatherBilinear8(const FloatTexelView& t, const Bilinear8& b,
                                                                          const float* border, __m256 out[4]) {
  const __m256i pitch = _mm256_set1_epi32(static_cast<int32_t>(t.pitch));
  __m256 c00[4], c10[4], c01[4], c11[4];
  const __m256i adjacent = _mm256_cmpeq_epi32(b.ax1, _mm256_add_epi32(b.ax0, _mm256_set1_epi32(1)));
  if (!border && t.unorm16 && t.unorm16Channels == 2 && _mm256_movemask_ps(_mm256_castsi256_ps(adjacent)) == 0xFF) {
    // Each lane's two columns side by side in the level (all but the edges): read in
    // pairs. Blue and alpha stay 0 and 1 whatever the weights (they are within 0 .. 1).
    texelPairs8(t, _mm256_add_epi32(_mm256_mullo_epi32(b.ay0, pitch), b.ax0), c00, c10);
    texelPairs8(t, _mm256_add_epi32(_mm256_mullo_epi32(b.ay1, pitch), b.ax0), c01, c11);
    bilinear8<2>(c00, c10, c01, c11, b.fu, b.fv, out);
    out[2] = _mm256_setzero_ps(), out[3] = _mm256_set1_ps(1.0f);
    return;
  }
  texels8(t, pitch, b.ax0, b.ay0, border, c00);
  texels8(t, pitch, b.ax1, b.ay0, border, c10);
  texels8(t, pitch, b.ax0, b.ay1, border, c01);
  texels8(t, pitch, b.ax1, b.ay1, border, c11);
  bilinear8<4>(c00, c10, c01, c11, b.fu, b.fv, out);
}

// The lanes whose pair (a, b) is that of lane `lane` (in every lane of it).
__attribute__((target("avx2"), always_inline)) inline __m256i sameAsLane8(__m256i a, __m256i b, __m256i lane) {
  return _mm256_and_si256(_mm256_cmpeq_epi32(a, _mm256_permutevar8x32_epi32(a, lane)),
                          _mm256_cmpeq_epi32(b, _mm256_permutevar8x32_epi32(b, lane)));
}

// The four channels of one bilinear corner of eight lanes from the float texels at
// `at`: row and column offsets (in floats) of lane 0 ([0]) and of lane 7 ([1]); each lane
// takes lane 7's column where `across` is set (kAcross), lane 7's row where `down` is
// (kDown), else lane 0's.
template <bool kAcross, bool kDown>
__attribute__((target("avx2"), always_inline)) inline void pickCorner8(const float* texels, const size_t rows[2],
                                                                       const size_t columns[2], __m256 across,
                                                                       __m256 down, __m256 out[4]) {
  const float* upper = texels + rows[0];
  const float* lower = texels + rows[1];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    __m256 c = _mm256_broadcast_ss(upper + columns[0] + k);
    if constexpr (kAcross) c = _mm256_blendv_ps(c, _mm256_broadcast_ss(upper + columns[1] + k), across);
    if constexpr (kDown) {
      __m256 below = _mm256_broadcast_ss(lower + columns[0] + k);
      if constexpr (kAcross) below = _mm256_blendv_ps(below, _mm256_broadcast_ss(lower + columns[1] + k), across);
      c = _mm256_blendv_ps(c, below, down);
    }
    out[k] = c;
  }
}

// fewFloatTexels8's bilinear lookup once the lanes' texels are known to fit it.
template <bool kAcross, bool kDown>
__attribute__((target("avx2"), always_inline)) inline void fewFloatTexels8(const float* texels, const Bilinear8& b,
                                                                           const size_t rows[2][2],
                                                                           const size_t columns[2][2], __m256 across,
                                                                           __m256 down, __m256 out[4]) {
  __m256 c00[4], c10[4], c01[4], c11[4];
  pickCorner8<kAcross, kDown>(texels, rows[0], columns[0], across, down, c00);
  pickCorner8<kAcross, kDown>(texels, rows[0], columns[1], across, down, c10);
  pickCorner8<kAcross, kDown>(texels, rows[1], columns[0], across, down, c01);
  pickCorner8<kAcross, kDown>(texels, rows[1], columns[1], across, down, c11);
  bilinear8<4>(c00, c10, c01, c11, b.fu, b.fv, out);
}

// The bilinear lookup b of eight lanes in a level of float texels where every lane reads
// the two columns of lane 0 or those of lane 7, and the two rows of lane 0 or those of
// lane 7 (a magnified texture: the lanes lie within a texel or two), none the border:
// each texel read once, its channels broadcast and picked lane by lane in place of
// gathers. False where the lanes read other texels.
__attribute__((target("avx2"), always_inline)) inline bool fewFloatTexels8(const FloatTexelView& t,
                                                                           const Bilinear8& b, __m256 out[4]) {
  const __m256i firstColumns = sameAsLane8(b.ax0, b.ax1, _mm256_setzero_si256());
  const __m256i lastColumns = sameAsLane8(b.ax0, b.ax1, _mm256_set1_epi32(7));
  const __m256i firstRows = sameAsLane8(b.ay0, b.ay1, _mm256_setzero_si256());
  const __m256i lastRows = sameAsLane8(b.ay0, b.ay1, _mm256_set1_epi32(7));
  // No index may be the border's -1.
  const __m256i lowest = _mm256_min_epi32(_mm256_min_epi32(b.ax0, b.ax1), _mm256_min_epi32(b.ay0, b.ay1));
  const __m256i fits = _mm256_andnot_si256(_mm256_srai_epi32(lowest, 31),
                                           _mm256_and_si256(_mm256_or_si256(firstColumns, lastColumns),
                                                            _mm256_or_si256(firstRows, lastRows)));
  if (_mm256_movemask_epi8(fits) != -1) return false;
  // The lanes reading lane 7's columns, rows (lane 0's where both are the same).
  const __m256 across = _mm256_castsi256_ps(_mm256_andnot_si256(firstColumns, _mm256_set1_epi32(-1)));
  const __m256 down = _mm256_castsi256_ps(_mm256_andnot_si256(firstRows, _mm256_set1_epi32(-1)));
  auto column = [](int32_t x) { return 4 * static_cast<size_t>(x); };
  auto row = [&](int32_t y) { return 4 * static_cast<size_t>(y) * t.pitch; };
  const size_t columns[2][2] = {{column(_mm256_cvtsi256_si32(b.ax0)), column(_mm256_extract_epi32(b.ax0, 7))},
                                {column(_mm256_cvtsi256_si32(b.ax1)), column(_mm256_extract_epi32(b.ax1, 7))}};
  const size_t rows[2][2] = {{row(_mm256_cvtsi256_si32(b.ay0)), row(_mm256_extract_epi32(b.ay0, 7))},
                             {row(_mm256_cvtsi256_si32(b.ay1)), row(_mm256_extract_epi32(b.ay1, 7))}};
  switch ((_mm256_testz_ps(across, across) ? 0 : 1) + (_mm256_testz_ps(down, down) ? 0 : 2)) {
    case 0: fewFloatTexels8<false, false>(t.rgba, b, rows, columns, across, down, out); break;
    case 1: fewFloatTexels8<true, false>(t.rgba, b, rows, columns, across, down, out); break;
    case 2: fewFloatTexels8<false, true>(t.rgba, b, rows, columns, across, down, out); break;
    default: fewFloatTexels8<true, true>(t.rgba, b, rows, columns, across, down, out); break;
  }
  return true;
}

// sampleLevel of eight lanes at (u, v) in a level that levelFits8, with its operations
// in the same order per lane (the same floats); border is s.border where an axis uses it.
__attribute__((target("avx2"), always_inline)) inline void sampleLevel8(uint32_t addressU, uint32_t addressV,
                                                                        const FloatTexelView& t, bool linear,
                                                                        const float* border, __m256 u, __m256 v,
                                                                        __m256 out[4]) {
  if (!linear) {
    const __m256i pitch = _mm256_set1_epi32(static_cast<int32_t>(t.pitch));
    const auto w = static_cast<int32_t>(t.width), h = static_cast<int32_t>(t.height);
    const __m256 fw = _mm256_set1_ps(static_cast<float>(w)), fh = _mm256_set1_ps(static_cast<float>(h));
    const __m256i ax = address8(addressU, floorIndex8(_mm256_mul_ps(u, fw)), w);
    const __m256i ay = address8(addressV, floorIndex8(_mm256_mul_ps(v, fh)), h);
    texels8(t, pitch, ax, ay, border, out);
    return;
  }
  const Bilinear8 b = bilinearAt8(addressU, addressV, t, u, v);
  if (t.unorm16) {
    const bool mayBorder = addressU == 4 || addressV == 4;
    const __m256i sameRows = sameRows8(b.ay0, b.ay1);
    if (t.unorm16Channels == 2 ? windowBilinear8<2>(windowLevel8(t, 1), mayBorder, b, sameRows, out)
                               : windowBilinear8<4>(windowLevel8(t, 2), mayBorder, b, sameRows, out)) {
      return;
    }
  } else if (t.rgba && fewFloatTexels8(t, b, out)) {
    return;
  }
  gatherBilinear8(t, b, border, out);
}

// Eight lanes, all bits set in those whose bit is set in m.
__attribute__((target("avx2"))) inline __m256 laneMask8(uint32_t m) {
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i set = _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(m)), bit);
  return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, bit));
}

const float* borderOf(const ShaderSampler& s) { return s.addressU == 4 || s.addressV == 4 ? s.border : nullptr; }

// sampleFloat8's bilinear lookups of 16-bit texels of kChannels channels (the shadow
// maps' blur and their lookups among them): eight lanes through row windows where they
// fit and none reads the border (the windows of the pixel rows' texel rows, of four texel
// rows that follow each other, or of a few rows anywhere), else as sampleLevel8 reads
// them. The level and the results' rows are copies, so that the stores cannot change them
// and what follows from them is worked out once; with both axes clamped (Clamped), the
// addressing is known here, and where each axis is clamped or has the border (kAddressU,
// kAddressV), both coordinates are given and the level's sides are at most 2^24 (Whole)
// the lanes' columns and rows are worked out as edgeBilinearAt8 does.
enum class Unorm16Rows { Any, Clamped, Whole };

template <uint32_t kChannels, Unorm16Rows kRows, uint32_t kAddressU = 3, uint32_t kAddressV = 3>
__attribute__((target("avx2"), always_inline)) inline uint32_t unorm16LinearRows8(const FloatTexelView& level,
                                                                                 uint32_t addressU, uint32_t addressV,
                                                                                 const float* border,
                                                                                 const shader::SampleRequest& r,
                                                                                 float* const rgba[4]) {
  const FloatTexelView t = level;
  float* const to[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
  const float* const us = r.coord[0];
  const float* const vs = r.coord[1];
  const uint32_t lanes = r.lanes;
  if (kRows == Unorm16Rows::Clamped) addressU = addressV = 3;
  if (kRows == Unorm16Rows::Whole) addressU = kAddressU, addressV = kAddressV;
  const bool mayBorder = addressU == 4 || addressV == 4;
  const ClampedLevel8 clamped = clampedLevel8(t);
  const WindowLevel8 windows = windowLevel8(t, kChannels / 2);
  const __m256i firsts = _mm256_setr_epi32(0, 0, 2, 2, 0, 0, 2, 2);
  const __m256 zero = _mm256_setzero_ps();
  uint32_t l = 0;
  for (; l + 8 <= lanes; l += 8) {
    const bool whole = kRows == Unorm16Rows::Whole;
    const __m256 u = whole || us ? _mm256_loadu_ps(us + l) : zero;
    const __m256 v = whole || vs ? _mm256_loadu_ps(vs + l) : zero;
    __m256 c[4];
    Bilinear8 b;
    __m256i sameRows;
    __m256i y0;
    bool borderless = false;
    if (whole && edgeBilinearAt8<kAddressU, kAddressV>(clamped, u, v, b, y0)) {
      sameRows = _mm256_cmpeq_epi32(y0, _mm256_permutevar8x32_epi32(y0, firsts));
      borderless = true;
    } else {
      b = bilinearAt8(addressU, addressV, t, u, v);
      sameRows = sameRows8(b.ay0, b.ay1);
    }
    if (!windowBilinear8<kChannels>(windows, mayBorder && !borderless, b, sameRows, c) &&
        !rowBlockBilinear8<kChannels>(windows, t.height, mayBorder && !borderless, b, c) &&
        !rowChoiceBilinear8<kChannels>(windows, mayBorder && !borderless, b, c)) {
      gatherBilinear8(t, b, border, c);
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) _mm256_storeu_ps(to[k] + l, c[k]);
  }
  return l;
}

template <uint32_t kChannels>
__attribute__((target("avx2"))) uint32_t sampleUnorm16Linear8(const FloatTexelView& level, uint32_t addressU,
                                                             uint32_t addressV, const float* border,
                                                             const shader::SampleRequest& r, float* const rgba[4]) {
  const bool edges = (addressU == 3 || addressU == 4) && (addressV == 3 || addressV == 4);
  if (edges && r.coord[0] && r.coord[1] && level.width <= (1u << 24) && level.height <= (1u << 24)) {
    constexpr auto kWhole = Unorm16Rows::Whole;
    switch ((addressU == 4 ? 1 : 0) + (addressV == 4 ? 2 : 0)) {
      case 0: return unorm16LinearRows8<kChannels, kWhole, 3, 3>(level, 3, 3, border, r, rgba);
      case 1: return unorm16LinearRows8<kChannels, kWhole, 4, 3>(level, 4, 3, border, r, rgba);
      case 2: return unorm16LinearRows8<kChannels, kWhole, 3, 4>(level, 3, 4, border, r, rgba);
      default: return unorm16LinearRows8<kChannels, kWhole, 4, 4>(level, 4, 4, border, r, rgba);
    }
  }
  if (addressU == 3 && addressV == 3) {
    return unorm16LinearRows8<kChannels, Unorm16Rows::Clamped>(level, 3, 3, border, r, rgba);
  }
  return unorm16LinearRows8<kChannels, Unorm16Rows::Any>(level, addressU, addressV, border, r, rgba);
}

// sampleFloat8 where its level is of 16-bit texels of kChannels channels and the filter
// linear: the route to the lookup itself.
template <uint32_t kChannels>
__attribute__((target("avx2"))) uint32_t sampleUnorm16Float8(const ShaderSampler& s, const shader::SampleRequest& r,
                                                            float* const rgba[4]) {
  const FloatTexelView& t = s.levels[0][std::min(s.maxMipLevel, s.levelCount - 1)];
  return sampleUnorm16Linear8<kChannels>(t, s.addressU, s.addressV, borderOf(s), r, rgba);
}

// Lanes [0, lanes - lanes % 8) of a lookup that floatRowFits (bilinear ones of 16-bit
// texels go through sampleUnorm16Float8); returns the lanes done.
__attribute__((target("avx2"))) uint32_t sampleFloat8(const ShaderSampler& s, const shader::SampleRequest& r,
                                                      float* const rgba[4]) {
  const FloatTexelView& t = s.levels[0][std::min(s.maxMipLevel, s.levelCount - 1)];
  const bool linear = s.magFilter >= 2;
  const float* border = borderOf(s);
  // The level, the states and the results' rows as copies, so that the stores cannot
  // change them and what follows from them is worked out once.
  const FloatTexelView level = t;
  const uint32_t addressU = s.addressU, addressV = s.addressV;
  float* const to[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
  const __m256 zero = _mm256_setzero_ps();
  uint32_t l = 0;
  for (; l + 8 <= r.lanes; l += 8) {
    const __m256 u = r.coord[0] ? _mm256_loadu_ps(r.coord[0] + l) : zero;
    const __m256 v = r.coord[1] ? _mm256_loadu_ps(r.coord[1] + l) : zero;
    __m256 c[4];
    sampleLevel8(addressU, addressV, level, linear, border, u, v, c);
    for (int k = 0; k < 4; ++k) _mm256_storeu_ps(to[k] + l, c[k]);
  }
  return l;
}

// Level reads of eight lanes: for the level read first (0) and the one blended in (1),
// each distinct read's key (the face, the level, the filter, as sampleLevels8 makes them)
// and the lanes taking it, in the order of their first lanes.
struct LevelReads8 {
  static constexpr uint32_t kMost = 4;  // reads eight lanes may share; past it, one lane at a time
  uint32_t keys[2][kMost], masks[2][kMost], count[2] = {};
};

// The reads of eight lanes of keys (kNone where a lane reads nothing) into pass `pass` of
// reads; false once they make more than LevelReads8::kMost with the other pass's.
__attribute__((target("avx2"), always_inline)) inline bool shareReads8(__m256i keys, uint32_t pass,
                                                                      LevelReads8* reads) {
  alignas(32) uint32_t key[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(key), keys);
  uint32_t left = static_cast<uint32_t>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(keys, _mm256_set1_epi32(-1))))) ^ 0xFFu;
  while (left) {
    if (reads->count[0] + reads->count[1] == LevelReads8::kMost) return false;
    const uint32_t k = key[__builtin_ctz(left)];
    const auto same = static_cast<uint32_t>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(keys, _mm256_set1_epi32(static_cast<int32_t>(k))))));
    reads->keys[pass][reads->count[pass]] = k, reads->masks[pass][reads->count[pass]] = same & left;
    ++reads->count[pass];
    left &= ~same;
  }
  return true;
}

// sampleLevels8's levels of eight lanes l .. l + 8 of a 2D lookup whose level of detail
// comes from the derivatives, eight at a time (halfLog2s8's log2): pickLevels with the
// same float operations per lane. The lanes' coordinates (0 where not active)
// into u and v, the weights of the levels blended in (else 0) into w. False where the
// lanes make more than LevelReads8::kMost reads.
__attribute__((target("avx2"))) bool pickReads8(const ShaderSampler& s, const shader::SampleRequest& r, uint32_t l,
                                                uint32_t active, float u[8], float v[8], float w[8],
                                                LevelReads8* reads) {
  alignas(32) double longest[8];
  longestSteps8(r, l, s.levels[0][0], longest);
  alignas(32) float steps[8];
  // Without a bias, a lane whose longer step is at most a texel (or not a number) has a
  // level of detail not above 0 whatever its log2: it is magnified, and nothing else of
  // its level of detail is used, so its log2 is not worked out (0 stands for it).
  const bool unbiased = !r.bias && s.lodBias == 0.0f;
  uint32_t needed = active;
  if (unbiased) {
    const __m256d one = _mm256_set1_pd(1.0);
    needed &= static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_load_pd(longest), one, _CMP_GT_OQ))) |
              static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_load_pd(longest + 4), one, _CMP_GT_OQ)))
                  << 4;
  }
  halfLog2s8(longest, needed, steps);
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i neededLanes =
      _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(needed)), bit), bit);
  // lodOfStep's lod plus the sampler's bias.
  __m256 lod = _mm256_and_ps(_mm256_load_ps(steps), _mm256_castsi256_ps(neededLanes));
  if (r.bias) lod = _mm256_add_ps(lod, _mm256_loadu_ps(r.bias + l));
  lod = _mm256_add_ps(lod, _mm256_set1_ps(s.lodBias));
  const __m256 lanes = _mm256_castsi256_ps(
      _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(active)),
                                          _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
                         _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)));
  const __m256 zero = _mm256_setzero_ps();
  _mm256_store_ps(u, r.coord[0] ? _mm256_and_ps(_mm256_loadu_ps(r.coord[0] + l), lanes) : zero);
  _mm256_store_ps(v, r.coord[1] ? _mm256_and_ps(_mm256_loadu_ps(r.coord[1] + l), lanes) : zero);
  // pickLevels: lanes whose lod is not above 0 (or not a number) magnified from the
  // top level in use; the others minified, from the levels the mip filter picks.
  const uint32_t base = std::min(s.maxMipLevel, s.levelCount - 1);
  const __m256 minified = _mm256_cmp_ps(lod, zero, _CMP_GT_OQ);
  const __m256i linear = _mm256_castps_si256(_mm256_blendv_ps(
      _mm256_castsi256_ps(_mm256_set1_epi32(s.magFilter >= 2)), _mm256_castsi256_ps(_mm256_set1_epi32(s.minFilter >= 2)),
      minified));
  __m256i a = _mm256_set1_epi32(static_cast<int32_t>(base)), b = a;
  __m256 weight = zero, blend = zero;
  if (s.mipFilter != 0 && s.levelCount != 1) {
    const __m256 last = _mm256_set1_ps(static_cast<float>(s.levelCount - 1));
    const __m256 first = _mm256_set1_ps(static_cast<float>(base));
    // In (0, 64] in the minified lanes: floored by truncation.
    const __m256 held = _mm256_min_ps(lod, _mm256_set1_ps(64.0f));
    __m256 picked;
    if (s.mipFilter == 1) {
      const __m256 nearest = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_add_ps(held, _mm256_set1_ps(0.5f))));
      picked = _mm256_min_ps(_mm256_add_ps(nearest, first), last);
    } else {
      const __m256 whole = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(held));
      picked = _mm256_min_ps(_mm256_add_ps(whole, first), last);
      const __m256 next = _mm256_min_ps(_mm256_add_ps(picked, _mm256_set1_ps(1.0f)), last);
      weight = _mm256_sub_ps(held, whole);
      blend = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(weight, zero, _CMP_NEQ_UQ),
                                          _mm256_cmp_ps(picked, next, _CMP_NEQ_UQ)),
                            minified);
      b = _mm256_cvttps_epi32(next);
    }
    a = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(a),
                                             _mm256_castsi256_ps(_mm256_cvttps_epi32(picked)), minified));
  }
  const __m256i none = _mm256_set1_epi32(-1);
  const __m256i first = _mm256_add_epi32(_mm256_add_epi32(a, a), linear);
  const __m256i second = _mm256_add_epi32(_mm256_add_epi32(b, b), linear);
  blend = _mm256_and_ps(blend, lanes);
  _mm256_store_ps(w, _mm256_and_ps(weight, blend));
  return shareReads8(_mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(none), _mm256_castsi256_ps(first), lanes)),
                     0, reads) &&
         shareReads8(_mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(none), _mm256_castsi256_ps(second), blend)),
                     1, reads);
}

// Lanes [0, lanes - lanes % 8) of a lookup that levelsFit8: each active lane's face,
// coordinates on it and levels worked out as the one-lane path does (eight at a time by
// pickReads8 for a 2D lookup's levels from its derivatives, else one at a time), then
// the lanes that read the same level with the same filter gathered from it eight at a
// time (the others' results dropped), and the same for the levels blended in. Eight
// lanes that read more than a few levels go one at a time. Returns the lanes done.
__attribute__((target("avx2"))) uint32_t sampleLevels8(const ShaderSampler& s, const shader::SampleRequest& r,
                                                       float* const rgba[4]) {
  constexpr uint32_t kNone = ~0u;
  const bool cube = s.faces == 6, lodMatters = samplerNeedsLod(s);
  const bool steps8 = lodMatters && !cube && !r.lod;
  const float* border = borderOf(s);
  // A read's key: the face, the level, the filter.
  auto viewOf = [&](uint32_t key) -> const FloatTexelView& {
    return s.levels[key / (2 * raster::kMaxLevels)][(key / 2) % raster::kMaxLevels];
  };
  uint32_t l = 0;
  for (; l + 8 <= r.lanes; l += 8) {
    const uint32_t active = static_cast<uint32_t>(r.active >> l) & 0xFF;
    if (!active) continue;
    alignas(32) float u[8] = {}, v[8] = {}, w[8] = {};
    LevelReads8 reads;
    // A 2D lookup's levels from its derivatives eight lanes at a time.
    if (!steps8 || !pickReads8(s, r, l, active, u, v, w, &reads)) {
      uint32_t first[8], second[8], face[8] = {};
      LevelPick pick[8];
      for (uint32_t i = 0; i < 8; ++i) {
        first[i] = second[i] = kNone;
        w[i] = 0.0f;
        if (!((active >> i) & 1)) continue;
        const uint32_t at = l + i;
        u[i] = r.coord[0] ? r.coord[0][at] : 0.0f, v[i] = r.coord[1] ? r.coord[1][at] : 0.0f;
        if (cube) face[i] = cubeFace(u[i], v[i], r.coord[2] ? r.coord[2][at] : 0.0f, &u[i], &v[i]);
        const float lod = lodMatters ? laneLod(r, at, cube, face[i], s.levels[face[i]][0]) + s.lodBias : 0.0f;
        pick[i] = pickLevels(s, lod);
        const uint32_t levels = face[i] * raster::kMaxLevels;
        first[i] = 2 * (levels + pick[i].a) + pick[i].linear;
        if (pick[i].blend) second[i] = 2 * (levels + pick[i].b) + pick[i].linear, w[i] = pick[i].w;
      }
      // The reads the lanes share, each once: past kMost, one lane at a time.
      reads = LevelReads8{};
      bool few = true;
      for (uint32_t pass = 0; pass < 2 && few; ++pass) {
        few = shareReads8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pass == 0 ? first : second)), pass,
                          &reads);
      }
      if (!few) {
        for (uint32_t i = 0; i < 8; ++i) {
          if (!((active >> i) & 1)) continue;
          float out[4];
          sampleAt(s, face[i], u[i], v[i], pick[i], out);
          for (int k = 0; k < 4; ++k) rgba[k][l + i] = out[k];
        }
        continue;
      }
    }
    const __m256 lu = _mm256_load_ps(u), lv = _mm256_load_ps(v), weight = _mm256_load_ps(w);
    __m256 out[4], c[4];
    for (uint32_t j = 0; j < reads.count[0]; ++j) {
      const uint32_t key = reads.keys[0][j];
      sampleLevel8(s.addressU, s.addressV, viewOf(key), key & 1, border, lu, lv, j == 0 ? out : c);
      if (j == 0) continue;  // the first read fills every lane
      const __m256 m = laneMask8(reads.masks[0][j]);
      for (int k = 0; k < 4; ++k) out[k] = _mm256_blendv_ps(out[k], c[k], m);
    }
    for (uint32_t j = 0; j < reads.count[1]; ++j) {
      const uint32_t key = reads.keys[1][j];
      sampleLevel8(s.addressU, s.addressV, viewOf(key), key & 1, border, lu, lv, c);
      const __m256 m = laneMask8(reads.masks[1][j]);
      for (int k = 0; k < 4; ++k) {
        const __m256 blended = _mm256_add_ps(out[k], _mm256_mul_ps(_mm256_sub_ps(c[k], out[k]), weight));
        out[k] = _mm256_blendv_ps(out[k], blended, m);
      }
    }
    for (int k = 0; k < 4; ++k) _mm256_storeu_ps(rgba[k] + l, out[k]);
  }
  return l;
}

}  // namespace

bool samplerNeedsLod(const ShaderSampler& s) {
  if (s.levelCount == 0) return false;
  if (s.eightBit) return raster::needsLod(s.eightBitSampler);
  return (s.mipFilter != 0 && s.levelCount > 1) || ((s.magFilter >= 2) != (s.minFilter >= 2));
}

namespace {

// How float lookups through a sampler go, from its states and texture alone: whole rows
// through one of the eight-lane lookups (or none), and whether a level of detail is
// worked out. A draw's samplers keep theirs for all its lookups.
struct SampleRoute {
  using Rows = uint32_t (*)(const ShaderSampler&, const shader::SampleRequest&, float* const[4]);
  Rows rows = nullptr;
  bool lodMatters = false;
};

SampleRoute routeOf(const ShaderSampler& s) {
  SampleRoute route;
  if (s.levelCount == 0 || s.eightBit) return route;
  // With one level in use and one filter for both magnifying and minifying, the level
  // of detail picks nothing: it is not worked out (a log2 and, for cubes, a projection
  // per lane).
  route.lodMatters = samplerNeedsLod(s);
  if (floatRowFits(s)) {
    const FloatTexelView& t = s.levels[0][std::min(s.maxMipLevel, s.levelCount - 1)];
    route.rows = s.magFilter < 2 || !t.unorm16 ? &sampleFloat8
                 : t.unorm16Channels == 2      ? &sampleUnorm16Float8<2>
                                               : &sampleUnorm16Float8<4>;
  } else if (levelsFit8(s)) {
    route.rows = &sampleLevels8;
  }
  return route;
}

__attribute__((noinline)) void sampleLanesRouted(const ShaderSampler& s, const SampleRoute& route,
                                                 const shader::SampleRequest& r, float* const rgba[4]) {
  const uint32_t lanes = r.lanes;
  if (s.levelCount == 0) {
    for (uint32_t l = 0; l < lanes; ++l) rgba[0][l] = rgba[1][l] = rgba[2][l] = 0.0f, rgba[3][l] = 1.0f;
    return;
  }
  if (s.eightBit) {
    // 8-bit texels through the texture stages' own lookups, a row of lanes at a time.
    const bool lodMatters = raster::needsLod(s.eightBitSampler);
    if (!lodMatters) {
      // Straight to floats where the eight-lane lookups serve the sampler: they read the
      // coordinates where they are (a missing one as 0).
      alignas(32) static constexpr float kZeros[shader::kMaxLanes] = {};
      const float* us = r.coord[0] ? r.coord[0] : kZeros;
      const float* vs = r.coord[1] ? r.coord[1] : kZeros;
      if (raster::sampleRowUnit(s.eightBitSampler, us, vs, rgba, static_cast<int>(lanes))) return;
    }
    // The coordinates, the lanes past `lanes` up to a multiple of eight as 0.
    const uint32_t padded = (lanes + 7) & ~7u;
    alignas(32) float u[shader::kMaxLanes], v[shader::kMaxLanes];
    alignas(32) uint32_t out[shader::kMaxLanes];
    // Whole rows of eight are read where they are.
    const float* us = r.coord[0];
    const float* vs = r.coord[1];
    if (padded != lanes || !us || !vs) {
      for (auto [from, to] : {std::pair{r.coord[0], u}, std::pair{r.coord[1], v}}) {
        if (from) {
          std::copy_n(from, lanes, to);
          std::fill(to + lanes, to + padded, 0.0f);
        } else {
          std::fill(to, to + padded, 0.0f);
        }
      }
      us = u, vs = v;
    }
    if (!lodMatters) {
      raster::sampleRow(s.eightBitSampler, us, vs, out, static_cast<int>(padded));
    } else {
      // Each active lane's level of detail (the others' 0), eight at a time from the
      // derivatives where the raster threads use AVX2, then the lookups a row at a time.
      alignas(32) float lod[shader::kMaxLanes];
      uint32_t l = 0;
      if (!r.lod && raster::lanes() == raster::Lanes::Eight) {
        for (; l + 8 <= lanes; l += 8) {
          stepLods8(r, l, static_cast<uint32_t>(r.active >> l) & 0xFF, s.levels[0][0], lod + l);
        }
      }
      for (; l < lanes; ++l) {
        lod[l] = (r.active >> l) & 1 ? laneLod(r, l, false, 0, s.levels[0][0]) : 0.0f;
      }
      raster::sampleRowLevels(s.eightBitSampler, us, vs, lod, out, static_cast<int>(lanes));
    }
    unpackUnit(out, lanes, rgba);
    return;
  }
  const bool cube = s.faces == 6;
  const bool lodMatters = route.lodMatters;
  const SampleRoute::Rows rows = route.rows;
  uint32_t first = 0;
  if (rows) {
    first = rows(s, r, rgba);
    const uint32_t n = lanes - first;
    const uint64_t tailActive = n == 0 ? 0 : (r.active >> first) & ((1u << n) - 1);
    if (__builtin_popcountll(tailActive) > 1) {
      // The last lanes (fewer than eight) padded to eight, the padding not active; a
      // single lane is looked up alone (below), which costs less. The padding repeats the
      // lanes before it (lane i that of i - n): its lookups then read the texels the real
      // lanes read, as the rest of a chunk's quads do, so that they keep the eight lanes
      // on the lookups' own paths (zeros would read the border or another corner of the
      // texture, which sends the whole eight to gathers).
      alignas(32) float in[11][8], out[4][8];
      shader::SampleRequest tail;
      tail.lanes = 8;
      tail.active = tailActive;
      auto pad = [&](const float* from, float* to) -> const float* {
        if (!from) return nullptr;
        std::copy_n(from + first, n, to);
        for (uint32_t i = n; i < 8; ++i) to[i] = to[i - n];
        return to;
      };
      for (int k = 0; k < 3; ++k) {
        tail.coord[k] = pad(r.coord[k], in[k]);
        tail.ddx[k] = pad(r.ddx[k], in[3 + k]);
        tail.ddy[k] = pad(r.ddy[k], in[6 + k]);
      }
      tail.lod = pad(r.lod, in[9]);
      tail.bias = pad(r.bias, in[10]);
      float* const to[4] = {out[0], out[1], out[2], out[3]};
      rows(s, tail, to);
      for (int k = 0; k < 4; ++k) std::copy_n(out[k], n, rgba[k] + first);
      first = lanes;
    }
  }
  for (uint32_t l = first; l < lanes; ++l) {
    if (!((r.active >> l) & 1)) continue;
    float u = r.coord[0] ? r.coord[0][l] : 0.0f, v = r.coord[1] ? r.coord[1][l] : 0.0f;
    float w = r.coord[2] ? r.coord[2][l] : 0.0f;
    uint32_t face = 0;
    if (cube) face = cubeFace(u, v, w, &u, &v);
    float out[4];
    const float lod = lodMatters ? laneLod(r, l, cube, face, s.levels[face][0]) + s.lodBias : 0.0f;
    sampleAt(s, face, u, v, pickLevels(s, lod), out);
    for (int k = 0; k < 4; ++k) rgba[k][l] = out[k];
  }
}

// sampleLanesRouted; whole rows of eight lanes through an eight-lane lookup go straight
// to it (nothing is left over for the lanes one at a time).
inline void sampleRouted(const ShaderSampler& s, const SampleRoute& route, const shader::SampleRequest& r,
                         float* const rgba[4]) {
  if (route.rows && r.lanes % 8 == 0) {
    route.rows(s, r, rgba);
    return;
  }
  sampleLanesRouted(s, route, r, rgba);
}

}  // namespace

void sampleLanes(const ShaderSampler& s, const shader::SampleRequest& r, float* const rgba[4]) {
  sampleRouted(s, routeOf(s), r, rgba);
}

void halfLog2Lanes(const double* x, uint32_t n, float* out) {
  uint32_t i = 0;
  if (raster::lanes() == raster::Lanes::Eight) {
    for (; i + 8 <= n; i += 8) halfLog2s8(x + i, 0xFF, out + i);
  }
  for (; i < n; ++i) out[i] = static_cast<float>(0.5 * std::log2(x[i]));
}

// ---- Pixel programs ------------------------------------------------------------------

namespace {

std::atomic<uint64_t> g_serial{1};

// A raster thread's executor and the draw it was last bound to, with the batch of the
// last chunk it ran: a raster thread shades its chunks in one place, so the batch's
// arrays stay the same from one chunk to the next of a draw.
struct ThreadExecutor {
  std::unique_ptr<shader::Executor> executor;
  uint64_t serial = 0;
  const raster::QuadChunk* chunk = nullptr;  // the batch's arrays are this chunk's
  shader::Batch batch;
  alignas(32) float face[raster::kQuadLanes];
  SampleRoute routes[shader::kMaxSamplers];  // the bound draw's samplers'
};

ThreadExecutor& threadExecutor() {
  thread_local ThreadExecutor t;
  if (!t.executor) t.executor = std::make_unique<shader::Executor>();
  return t;
}

// Whether the program's colour is a plain copy of interpolated inputs and constants:
// straight-line moves of whole values (no modifier, saturation or predicate, no
// relative register) through temporaries into oC0, every component of oC0 it writes
// known. Then `out` gets, per component, the input (4 * slot + component) or the
// constant (the program's def, else the draw's value: `floats`, 0 past them), and the
// components it never writes read (0, 0, 0, 1) as ShadedPixels::run gives them. A
// shader that kills, writes depth or looks anything up is not one.
void classifyCopy(const shader::Program& p, const std::vector<float>& floats, uint8_t colourWritten,
                  raster::PixelProgram& out) {
  using shader::File;
  if (p.writesDepth || p.usesTexkill || !p.samplers.empty() || !p.code) return;
  const shader::Program::Code& code = *p.code;
  if (code.usesAddress || code.usesPredicate || code.usesRelConst) return;
  // What each row of the executor's float file holds, per component: an input component,
  // a constant, or (kUnknown) neither.
  struct Value {
    uint8_t input;  // raster::PixelProgram::kCopyConstant: `value`
    float value;
  };
  constexpr uint8_t kUnknown = 0xFE;
  constexpr Value unknown{kUnknown, 0.0f};
  auto constant = [&](uint32_t reg, uint32_t k) {
    float v = 4 * reg + k < floats.size() ? floats[4 * reg + k] : 0.0f;
    for (const shader::FloatDef& d : p.floatDefs)
      if (d.reg == reg) v = d.value[k];
    return Value{raster::PixelProgram::kCopyConstant, v};
  };
  auto source = [&](uint32_t row, uint32_t k, const Value (*temps)[4], const Value* colour) -> Value {
    if (row >= shader::kTempRow && row < shader::kTempRow + shader::kMaxTemps) return temps[row - shader::kTempRow][k];
    if (row >= shader::kInputRow && row < shader::kInputRow + raster::kShaderInputs)
      return Value{static_cast<uint8_t>(4 * (row - shader::kInputRow) + k), 0.0f};
    if (row == shader::kOutputRow) return colour[k];
    if (row >= shader::kConstRow && row - shader::kConstRow < code.constRows.size())
      return constant(code.constRows[row - shader::kConstRow], k);
    return unknown;
  };
  Value temps[shader::kMaxTemps][4];
  for (auto& t : temps) std::fill(std::begin(t), std::end(t), unknown);
  Value colour[4] = {unknown, unknown, unknown, unknown};
  for (const shader::Instruction& in : code.ins) {
    if (in.opcode == shader::op::Nop) continue;
    if (in.opcode == shader::op::Ret) break;  // the main program's end; nothing follows it
    if (in.opcode != shader::op::Mov || in.predicated || in.dst.saturate) return;
    const shader::Operand& a = in.src[0];
    if (a.file != File::Float || a.mod != shader::kModNone || in.dst.file != File::Float) return;
    Value* to = nullptr;
    if (in.dst.index >= shader::kTempRow && in.dst.index < shader::kTempRow + shader::kMaxTemps) {
      to = temps[in.dst.index - shader::kTempRow];
    } else if (in.dst.index == shader::kOutputRow) {
      to = colour;
    } else {
      return;
    }
    // Every component read before any is written: a swizzle may read what it writes.
    Value read[4];
    for (uint32_t k = 0; k < 4; ++k) read[k] = source(a.index, a.swizzle[k], temps, colour);
    for (uint32_t k = 0; k < 4; ++k)
      if (in.dst.mask & (1u << k)) to[k] = read[k];
  }
  for (uint32_t k = 0; k < 4; ++k) {
    if (!((colourWritten >> k) & 1)) colour[k] = Value{raster::PixelProgram::kCopyConstant, k == 3 ? 1.0f : 0.0f};
    if (colour[k].input == kUnknown) return;
  }
  for (uint32_t k = 0; k < 4; ++k) {
    // Only the inputs the rasteriser fills in.
    const uint8_t c = colour[k].input;
    if (c == raster::PixelProgram::kCopyConstant) continue;
    if (!((out.inputs >> (c / 4)) & 1) || !((out.inputComponents[c / 4] >> (c % 4)) & 1)) return;
  }
  for (uint32_t k = 0; k < 4; ++k) out.copyInput[k] = colour[k].input, out.copyValue[k] = colour[k].value;
  out.copies = true;
}

}  // namespace

ShadedPixels::ShadedPixels(std::shared_ptr<const shader::Program> program, const uint32_t* floats,
                           const uint32_t* ints, const uint32_t* bools)
    : program_(std::move(program)), serial_(g_serial.fetch_add(1)) {
  const shader::Program& p = *program_;
  // The registers the program reads, copied: the device's may change before a queued
  // draw is drawn.
  auto copy = [](auto& to, const uint32_t* from, size_t words) {
    to.resize(words);
    if (words > 0) std::memcpy(to.data(), from, words * 4);
  };
  copy(floats_, floats, static_cast<size_t>(std::min(p.floatConstants, kPixelFloatConsts)) * 4);
  copy(ints_, ints, static_cast<size_t>(std::min(p.intConstants, kIntConsts)) * 4);
  copy(bools_, bools, std::min(p.boolConstants, kBoolConsts));
  for (const shader::InputDecl& in : p.inputs) {
    if (in.slot >= raster::kShaderInputs) continue;
    inputs |= 1u << in.slot;
    inputComponents[in.slot] = p.inputComponents[in.slot];
    if (in.usage == shader::usage::Color) saturated |= 1u << in.slot;
  }
  writesDepth = p.writesDepth;
  // A program that may run past the instruction budget discards the pixels of a batch
  // that does, so its depth is written only with its colour.
  kills = p.usesTexkill || p.mayStop;
  fogged = p.major < 3;  // a model 3 pixel shader does its own fog
  for (const shader::OutputDecl& o : p.outputs)
    if (o.slot == 0) colourWritten_ = o.mask;
  uint32_t used = 0;
  for (const shader::SamplerDecl& d : p.samplers) used = std::max(used, d.reg + 1u);
  samplers.resize(std::min(used, shader::kMaxSamplers));
  classifyCopy(p, floats_, colourWritten_, *this);
}

void ShadedPixels::sample(uint32_t sampler, shader::TextureType, const shader::SampleRequest& request,
                          float* const rgba[4]) {
  if (sampler >= samplers.size()) {
    for (uint32_t l = 0; l < request.lanes; ++l) rgba[0][l] = rgba[1][l] = rgba[2][l] = 0.0f, rgba[3][l] = 1.0f;
    return;
  }
  // Called from run(), on the thread whose executor is bound to this draw.
  sampleRouted(samplers[sampler], threadExecutor().routes[sampler], request, rgba);
}

bool ShadedPixels::needsDerivatives(uint32_t sampler) const {
  return sampler < samplers.size() && samplerNeedsLod(samplers[sampler]);
}

void ShadedPixels::run(raster::QuadChunk& chunk) const {
  if (program_->ranPastBudget() || shaderProgramsStopped()) {
    // Nothing it gives is used: the rest of its draws go by undrawn.
    std::memset(chunk.live, 0, sizeof chunk.live);
    return;
  }
  ThreadExecutor& t = threadExecutor();
  if (t.serial != serial_) {
    shader::Constants c;
    c.f = floats_.data(), c.fCount = static_cast<uint32_t>(floats_.size() / 4);
    c.i = ints_.data(), c.iCount = static_cast<uint32_t>(ints_.size() / 4);
    c.b = bools_.data(), c.bCount = static_cast<uint32_t>(bools_.size());
    t.executor->bind(*program_, c, const_cast<ShadedPixels*>(this));
    for (size_t i = 0; i < samplers.size(); ++i) t.routes[i] = routeOf(samplers[i]);
    t.serial = serial_;
    t.chunk = nullptr;
  }
  shader::Batch& b = t.batch;
  if (t.chunk != &chunk) {
    b = shader::Batch{};
    for (uint32_t r = 0; r < raster::kShaderInputs; ++r) {
      if (!(inputs & (1u << r))) continue;
      for (int k = 0; k < 4; ++k) b.inputs[r][k] = chunk.in[r][k];
    }
    b.inputs[shader::kPosSlot][0] = chunk.x;
    b.inputs[shader::kPosSlot][1] = chunk.y;
    b.inputs[shader::kFaceSlot][0] = t.face;
    for (int k = 0; k < 4; ++k) b.outputs[0][k] = chunk.colour[k];
    b.outputs[shader::kDepthSlot][0] = chunk.depth;
    t.chunk = &chunk;
  }
  const uint32_t lanes = static_cast<uint32_t>(chunk.lanes);
  b.lanes = lanes;
  b.room = raster::kQuadLanes;  // the chunk's arrays hold every lane
  if (program_->inputComponents[shader::kFaceSlot]) fillQuads(t.face, lanes, chunk.frontFace ? 1.0f : -1.0f);
  // What the program writes nowhere reads (0, 0, 0, 1).
  for (int k = 0; k < 4; ++k)
    if (!((colourWritten_ >> k) & 1)) fillQuads(chunk.colour[k], lanes, k == 3 ? 1.0f : 0.0f);
  // The covered lanes as bits, sixteen bytes at a time (the chunk's array holds all
  // kQuadLanes).
  static_assert(raster::kQuadLanes % 16 == 0);
  uint64_t covered = 0;
  for (uint32_t l = 0; l < lanes; l += 16) {
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(chunk.covered + l));
    const auto zero = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_setzero_si128())));
    covered |= static_cast<uint64_t>(~zero & 0xFFFFu) << l;
  }
  b.live = lanes >= 64 ? covered : covered & ((uint64_t{1} << lanes) - 1);
  t.executor->run(b);
  if (b.stopped) {
    // Outputs as far as the budget let it go: none of the batch's pixels is written.
    program_->markPastBudget();
    std::memset(chunk.live, 0, sizeof chunk.live);
    return;
  }
  if (b.killed) {
    for (uint32_t l = 0; l < lanes; ++l) {
      if ((b.killed >> l) & 1) chunk.live[l] = 0;
    }
  }
}

}  // namespace plat::gfx
