// Small stateless float functions: comparisons, rounding, square roots, angles, integer
// powers, an axis-angle rotation matrix and colour-space conversion.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

#include "core/math/simd.h"

struct Mat4f;

// 2*pi as the float the angle functions use.
inline constexpr float kTwoPi = 6.2831855f;

// Float to int conversions with the x86 result for values out of range: a NaN or a value
// outside the int range gives INT_MIN. Written out so that no conversion is undefined.
inline bool FloatFitsInt(float x) { return x >= -2147483648.0f && x < 2147483648.0f; }

// Truncation towards zero.
inline int FloatToIntTrunc(float x) { return FloatFitsInt(x) ? static_cast<int>(x) : INT_MIN; }

// The same for a double (the x86 conversion of a double gives INT_MIN the same way).
inline int DoubleToIntTrunc(double x) {
    return x >= -2147483648.0 && x < 2147483648.0 ? static_cast<int>(x) : INT_MIN;
}

// Round to nearest, ties to even (the processor's default rounding mode).
inline int FloatRound(float x) {
    return FloatFitsInt(x) ? _mm_cvtss_si32(_mm_set_ss(x)) : INT_MIN;
}

// Floor as round-to-nearest-even(2x - 0.5) shifted right by one: the ties of 2x - 0.5 fall
// on odd halves, so the rounding direction never matters and the shift gives the floor.
// Exact for |x| < 2^30; beyond that 2x - 0.5 leaves the int range and the result is the
// x86 one, INT_MIN shifted right.
inline int FloatFloor(float x) { return FloatRound(2.0f * x - 0.5f) >> 1; }

inline float FloatMin(float a, float b) { return a < b ? a : b; }
inline float FloatMax(float a, float b) { return a > b ? a : b; }

// max(lower, min(value, upper)).
inline float FloatClamp(const float* value, const float* upper, const float* lower) {
    return FloatMax(*lower, FloatMin(*value, *upper));
}

inline float FloatSign(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }
inline float FloatSquare(float x) { return x * x; }
inline float Fabsf(float x) { return std::fabs(x); }
inline double Fabs(double x) { return std::fabs(x); }
inline float Sqrtf(float x) { return std::sqrt(x); }
inline float FloatSqrt(float x) { return std::sqrt(x); }
inline float FloatCos(float x) { return std::cos(x); }
inline double FloatAcos(float x) { return std::acos(static_cast<double>(x)); }
inline float FloatAtan2(float a, float b) { return std::atan2(a, b); }

// Reciprocal square root from the processor's estimate refined by one Newton step.
inline float FloatRsqrt(float x) {
    float y = orvmath::RsqrtEstimate(x);
    return y * (3.0f - x * y * y) * 0.5f;
}

// The angle brought into [0, 2*pi).
float AngleWrap(float x);

// The signed difference a - b brought into [-pi, pi].
float AngleDiff(float a, float b);

// x to the integer power n by repeated squaring; n < 0 gives 1 / x^|n|, n = 0 gives 1.
float FloatPowInt(int n, float x);

namespace servlib {

// Rotation by angle (radians) about the unit axis (x, y, z), for row vectors.
Mat4f rotation_matrix(float x, float y, float z, float angle);

struct Hsv {
    float h = 0, s = 0, v = 0;
};
struct Rgb {
    float r = 0, g = 0, b = 0;
};

// h in [0, 1), s and v in [0, 1].
Hsv rgb_to_hsv(float r, float g, float b);
Rgb hsv_to_rgb(float h, float s, float v);

}  // namespace servlib
