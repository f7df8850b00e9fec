/*
 * Independent helpers for random draws, colour packing, rectangle overlap, local transforms and
 * levels matrices. The draws share g_randomFloatState, so each call shifts the sequence that later
 * callers see. LocalTransform records its current form in element [3][3] of its own matrix, which
 * convert reads and flips.
 */
#include "render/geometry/helpers.h"

#include <climits>
#include <cmath>

#include "core/math/color.h"

// Constant-initialised, so it holds 1 before any code runs.
uint32_t g_randomFloatState = 1;

int RandomInt15() {
    // Unsigned arithmetic wraps modulo 2^32. From state 1 the next state is 2745024, and the draw
    // is 41.
    g_randomFloatState = g_randomFloatState * 214013u + 2531011u;
    return static_cast<int>((g_randomFloatState >> 16) & 0x7FFFu);
}

float RandomFloat(float x) { return static_cast<float>(RandomInt15()) * x * (1.0f / 32767.0f); }

uint32_t packColorRGB(const Vect3f& rgb) {
    return 0xFF000000u | uint32_t(FloatToByteBits(rgb.x * 255.0f)) << 16 |
           uint32_t(FloatToByteBits(rgb.y * 255.0f)) << 8 | uint32_t(FloatToByteBits(rgb.z * 255.0f));
}

void IntersectRects(const IntRect& a, IntRect& out, const IntRect& b) {
    if (b.right >= a.left && a.right >= b.left && b.bottom >= a.top && a.bottom >= b.top) {
        out.left = a.left > b.left ? a.left : b.left;
        out.top = a.top > b.top ? a.top : b.top;
        out.right = a.right < b.right ? a.right : b.right;
        out.bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
    } else {
        out = {INT_MAX, INT_MAX, INT_MIN + 1, INT_MIN + 1};
    }
}

void LocalTransform::set(const Mat4f& m) {
    // The form must be read before the copy, which overwrites the marker in [3][3].
    bool wasDecomposed = isDecomposed();
    if (!matrix) matrix = std::make_unique<Mat4f>();
    *matrix = m;
    if (wasDecomposed) convert(true);
}

bool LocalTransform::isDecomposed() const { return matrix && matrix->m[3][3] == -1.0f; }

void LocalTransform::convert(bool toDecomposed) {
    if (!matrix) return;
    auto& m = matrix->m;
    if (toDecomposed && m[3][3] == 1.0f) {
        // A row (0, 3, 4) becomes (0, 0.6, 0.8) with 5 in its fourth element; the other branch
        // multiplies it back.
        for (int i = 0; i < 3; ++i) {
            float len = std::sqrt(m[i][0] * m[i][0] + m[i][1] * m[i][1] + m[i][2] * m[i][2]);
            for (int j = 0; j < 3; ++j) m[i][j] /= len;
            m[i][3] = len;
        }
        m[3][3] = -1.0f;
    } else if (!toDecomposed && m[3][3] == -1.0f) {
        for (int i = 0; i < 3; ++i) {
            float len = m[i][3];
            for (int j = 0; j < 3; ++j) m[i][j] *= len;
            m[i][3] = 0.0f;
        }
        m[3][3] = 1.0f;
    }
}

Mat4f MakeLevelsMatrix(float outLow, float outHigh, float inLow, float inHigh) {
    // Input 0.25 to 0.75 and output 0 to 1 give s = 2 and o = -0.5, so 0.25 maps to 0 and 0.75 to
    // 1.
    float s = (outHigh - outLow) / (inHigh - inLow);
    float o = outLow - s * inLow;
    Mat4f m;
    m.m[0][0] = s, m.m[0][3] = o;
    m.m[1][1] = s, m.m[1][3] = o;
    m.m[2][2] = s, m.m[2][3] = o;
    m.m[3][3] = 1.0f;
    return m;
}
