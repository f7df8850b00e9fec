/*
 * Computes weighted sums of source pixels in 2.14 fixed point, along a row or down a stack of
 * rows, and clamps each sum to a byte. The plain functions read 32-bit coefficients; the SSE2 ones
 * read the words pack_pairs makes from the same table, so they need a non-empty result from it.
 * Nothing is kept between calls, and taps are read without a bounds check, so positions must stay
 * inside the source row.
 */
#include "core/image/resampler_kernels.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace servlib::resampler_kernels {
namespace {

inline uint8_t clamp_byte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A nonzero T fixes the tap count at compile time so the inner loop can be unrolled; T = 0 takes
// the count from taps.
template <int T>
void row_plain(uint8_t* dst, const uint8_t* src, int count, int64_t u, int64_t du,
               const int32_t* table, int taps) {
  const int n = T ? T : taps;
  for (int i = 0; i < count; ++i, u += du, dst += 4) {
    // The top 8 fraction bits choose the phase and the bits above 16 the first pixel: u = 0x18000
    // (1.5) gives phase 128 from pixel 1.
    const int32_t* c = table + static_cast<size_t>((u >> 8) & 255) * n;
    const uint8_t* p = src + (u >> 16) * 4;
    // 8192 is half of 16384, so the shift by 14 rounds to nearest instead of down.
    int32_t s0 = 8192, s1 = 8192, s2 = 8192, s3 = 8192;
    for (int k = 0; k < n; ++k, p += 4) {
      s0 += c[k] * p[0];
      s1 += c[k] * p[1];
      s2 += c[k] * p[2];
      s3 += c[k] * p[3];
    }
    // Negative coefficients can push a sum below 0 or above 255, hence the clamp.
    dst[0] = clamp_byte(s0 >> 14);
    dst[1] = clamp_byte(s1 >> 14);
    dst[2] = clamp_byte(s2 >> 14);
    dst[3] = clamp_byte(s3 >> 14);
  }
}

}  // namespace

std::vector<uint32_t> pack_pairs(const std::vector<int32_t>& table, int taps) {
  if (taps % 2 != 0) return {};
  for (int32_t c : table) {
    if (c < INT16_MIN || c > INT16_MAX) return {};
  }
  std::vector<uint32_t> pairs(table.size() / 2);
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Going through uint16_t stops a negative low coefficient from sign-extending over the high
    // half: (-1, 2) packs to 0x0002FFFF.
    pairs[i] = (static_cast<uint32_t>(static_cast<uint16_t>(table[2 * i + 1])) << 16) |
               static_cast<uint16_t>(table[2 * i]);
  }
  return pairs;
}

void table_row_plain(uint8_t* dst, const uint8_t* src, int count, int64_t u, int64_t du,
                     const int32_t* table, int taps) {
  switch (taps) {
    case 4: row_plain<4>(dst, src, count, u, du, table, taps); break;
    case 6: row_plain<6>(dst, src, count, u, du, table, taps); break;
    case 8: row_plain<8>(dst, src, count, u, du, table, taps); break;
    default: row_plain<0>(dst, src, count, u, du, table, taps); break;
  }
}

void table_col_plain(uint8_t* dst, const uint8_t* const* rows, int bytes, const int32_t* c,
                     int taps) {
  // Working in blocks of 256 bytes keeps the sums in a small stack array while each row is read
  // sequentially; 600 bytes run as 256, 256 and 88.
  int32_t acc[256];
  for (int base = 0; base < bytes; base += 256) {
    const int m = std::min(256, bytes - base);
    for (int i = 0; i < m; ++i) acc[i] = 8192;
    for (int k = 0; k < taps; ++k) {
      const uint8_t* r = rows[k] + base;
      const int32_t ck = c[k];
      for (int i = 0; i < m; ++i) acc[i] += ck * r[i];
    }
    for (int i = 0; i < m; ++i) dst[base + i] = clamp_byte(acc[i] >> 14);
  }
}

#if defined(__SSE2__)

bool have_sse2() { return true; }

void table_row_sse2(uint8_t* dst, const uint8_t* src, int count, int64_t u, int64_t du,
                    const uint32_t* pairs, int taps) {
  const int half = taps / 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(8192);
  for (int i = 0; i < count; ++i, u += du, dst += 4) {
    const uint32_t* c = pairs + static_cast<size_t>((u >> 8) & 255) * half;
    const uint8_t* p = src + (u >> 16) * 4;
    __m128i acc = round;
    // Each step loads exactly 8 bytes, two pixels, so the loop reads no further than the last tap.
    for (int k = 0; k < half; ++k, p += 8) {
      // Two neighbouring pixels as b0 g0 r0 a0 b1 g1 r1 a1, regrouped per channel into
      // (b0, b1) (g0, g1) (r0, r1) (a0, a1) pairs.
      const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
      const __m128i y = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(y, _mm_set1_epi32(static_cast<int>(c[k]))));
    }
    const __m128i v = _mm_srai_epi32(acc, 14);
    // The two saturating packs do the work of clamp_byte: 300 becomes 255 and -5 becomes 0.
    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(v, v), zero);
    const int word = _mm_cvtsi128_si32(b);
    __builtin_memcpy(dst, &word, 4);
  }
}

void table_col_sse2(uint8_t* dst, const uint8_t* const* rows, int bytes, const uint32_t* pairs,
                    int taps) {
  const int half = taps / 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(8192);
  int i = 0;
  for (; i + 8 <= bytes; i += 8) {
    __m128i lo = round, hi = round;
    for (int k = 0; k < half; ++k) {
      const __m128i a = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[2 * k] + i)), zero);
      const __m128i b = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[2 * k + 1] + i)), zero);
      const __m128i cp = _mm_set1_epi32(static_cast<int>(pairs[k]));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), cp));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), cp));
    }
    const __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(v, zero));
  }
  // Handles the bytes left after the groups of 8: with 20 bytes, the last 4. The int16_t casts
  // restore the sign lost in packing, so these bytes match the vector part.
  for (; i < bytes; ++i) {
    int32_t acc = 8192;
    for (int k = 0; k < half; ++k) {
      const int32_t c0 = static_cast<int16_t>(pairs[k] & 0xFFFF);
      const int32_t c1 = static_cast<int16_t>(pairs[k] >> 16);
      acc += c0 * rows[2 * k][i] + c1 * rows[2 * k + 1][i];
    }
    dst[i] = clamp_byte(acc >> 14);
  }
}

#else

bool have_sse2() { return false; }
// These stubs leave dst unwritten; have_sse2() returning false tells callers to take the plain
// loops.
void table_row_sse2(uint8_t*, const uint8_t*, int, int64_t, int64_t, const uint32_t*, int) {}
void table_col_sse2(uint8_t*, const uint8_t* const*, int, const uint32_t*, int) {}

#endif

}  // namespace servlib::resampler_kernels
