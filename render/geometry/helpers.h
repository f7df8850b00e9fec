// Small shared helpers of the renderer and the model code: the process-wide float draw,
// colour packing, rectangle intersection, an attachment's local transform, the levels
// colour matrix and float guards.
#pragma once

#include <cstdint>
#include <memory>

#include "core/math/matrix.h"
#include "core/math/vec.h"

// State of the process-wide draw behind RandomFloat, shared by the effects and curve code.
// Starts at 1.
extern uint32_t g_randomFloatState;

// One step of the shared generator (state * 214013 + 2531011) and its bits 16 to 30: a
// value in [0, 32767].
int RandomInt15();

// A float in [0, x] from one step of the shared generator.
float RandomFloat(float x);

// 0xFFRRGGBB from three float channels, each times 255 truncated towards zero and cut to
// its low 8 bits (no clamping).
uint32_t packColorRGB(const Vect3f& rgb);

struct IntRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const IntRect&, const IntRect&) = default;
};

// out = the overlap of a and b (touching edges count and give a zero-width or zero-height
// rectangle); when they do not overlap, out = (INT_MAX, INT_MAX, INT_MIN + 1, INT_MIN + 1).
void IntersectRects(const IntRect& a, IntRect& out, const IntRect& b);

// An attachment's optional local matrix, created on first use. It is kept plain
// (element [3][3] = 1) or decomposed: rows 0 to 2 hold unit axes in their first three
// elements and the axis length in the fourth, row 3 the translation with [3][3] = -1.
struct LocalTransform {
    std::unique_ptr<Mat4f> matrix;

    // Copies m in (allocating on first use); a transform that was decomposed stays so.
    void set(const Mat4f& m);
    bool isDecomposed() const;
    // Converts between the two forms; a matrix already in the asked form, or none, is left
    // as it is.
    void convert(bool toDecomposed);
};

// The colour matrix mapping inLow to outLow and inHigh to outHigh on each channel, applied
// to (r, g, b, 1) as a column vector. Equal input bounds give infinities or NaNs.
Mat4f MakeLevelsMatrix(float outLow, float outHigh, float inLow, float inHigh);

// x, or 1e-6 when x is zero of either sign (a NaN is returned unchanged).
inline float NonZeroFloat(float x) { return x == 0.0f ? 1e-6f : x; }

// Each of the four values times factor.
inline void ScaleFloat4(float v[4], float factor) {
    for (int i = 0; i < 4; ++i) v[i] *= factor;
}
