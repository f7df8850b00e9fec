// Inner loops of the table stages, in a portable form and an SSE2 form that gives the
// same bytes. Each output channel is clamp((8192 + sum of c_k x p_k) >> 14, 0, 255).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace servlib::resampler_kernels {

// Coefficients of one table as 16-bit pairs (c_k low, c_k+1 high) per 32-bit word, for
// pmaddwd. Empty when the taps are odd or a coefficient does not fit 16 bits; the
// callers then use the portable loops.
std::vector<uint32_t> pack_pairs(const std::vector<int32_t>& table, int taps);

// Row: count pixels of 4 channels; pixel i reads taps source pixels from index
// (u + i du) >> 16 with the coefficients of phase ((u + i du) >> 8) & 255.
void table_row_plain(uint8_t* dst, const uint8_t* src, int count, int64_t u, int64_t du,
                     const int32_t* table, int taps);
// Column: `bytes` output bytes, each from the same byte of the taps rows.
void table_col_plain(uint8_t* dst, const uint8_t* const* rows, int bytes, const int32_t* coefs,
                     int taps);

bool have_sse2();
void table_row_sse2(uint8_t* dst, const uint8_t* src, int count, int64_t u, int64_t du,
                    const uint32_t* pairs, int taps);
void table_col_sse2(uint8_t* dst, const uint8_t* const* rows, int bytes, const uint32_t* pairs,
                    int taps);

}  // namespace servlib::resampler_kernels
