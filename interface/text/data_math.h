// Arithmetic on numbers read from data (fonts file, markup tags): products and sums are
// computed in 64 bits and wrapped to 32, so no value overflows.
#pragma once
#include <cstdint>

namespace text_math {

inline int Wrap(std::int64_t v) { return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v))); }
inline int Sign(std::int64_t v) { return (v > 0) - (v < 0); }
// (v * percent + 50 * sign(v)) / 100, truncating: half away from zero.
inline int ScaleBy(int v, int percent) {
  return Wrap((static_cast<std::int64_t>(v) * percent + 50 * Sign(v)) / 100);
}
// (a * b + 50) / 100 and (a * b + 5000) / 10000 as the font sizes use them.
inline int PercentOf(int a, int b) { return Wrap((static_cast<std::int64_t>(Wrap(std::int64_t(a) * b)) + 50) / 100); }

}  // namespace text_math
