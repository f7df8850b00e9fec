// The float values the math tests feed where ordinary arithmetic ends.
#pragma once
#include <limits>

namespace math_test {

inline const float kInf = std::numeric_limits<float>::infinity();
inline const float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace math_test
