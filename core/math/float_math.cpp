/*
 * Stateless angle, power, rotation and colour conversions. The angle functions rely on fmod, whose
 * result keeps the sign of its dividend, so negative inputs need an extra step. Both colour
 * functions work with a hue split into six sectors, with red at 0, green at 2 and blue at 4.
 */
#include "core/math/float_math.h"

#include "core/math/matrix.h"

// The first fmod may be negative; adding a turn and reducing again fixes that: -1 gives 5.283.
float AngleWrap(float x) { return std::fmod(std::fmod(x, kTwoPi) + kTwoPi, kTwoPi); }

float AngleDiff(float a, float b) {
    float r = std::fmod(a - b, kTwoPi);
    float m = std::fabs(r);
    // Keeps r unless going the other way round is shorter: 0.1 - 6.2 gives -6.1, which becomes
    // about 0.183.
    if (kTwoPi - m >= m) return r;
    return r < 0.0f ? r + kTwoPi : r - kTwoPi;
}

float FloatPowInt(int n, float x) {
    // The magnitude of n as unsigned so that INT_MIN has one too.
    unsigned e = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    float result = 1.0f;
    float base = x;
    while (e != 0) {
        // For n = 5 (binary 101) the factors taken are x and x^4.
        if (e & 1u) result *= base;
        base *= base;
        e >>= 1;
    }
    return n < 0 ? 1.0f / result : result;
}

namespace servlib {

Mat4f rotation_matrix(float x, float y, float z, float angle) {
    float k = std::cos(angle);
    float s = std::sin(angle);
    float t = 1.0f - k;
    Mat4f m;
    m.m[0][0] = k + t * x * x;
    m.m[0][1] = t * x * y + z * s;
    m.m[0][2] = t * x * z - y * s;
    m.m[1][0] = t * x * y - z * s;
    m.m[1][1] = k + t * y * y;
    m.m[1][2] = t * y * z + x * s;
    m.m[2][0] = t * x * z + y * s;
    m.m[2][1] = t * y * z - x * s;
    m.m[2][2] = k + t * z * z;
    m.m[3][3] = 1.0f;
    return m;
}

Hsv rgb_to_hsv(float r, float g, float b) {
    float mx = FloatMax(r, FloatMax(g, b));
    float mn = FloatMin(r, FloatMin(g, b));
    Hsv out;
    out.v = mx;
    out.s = mx != 0.0f ? (mx - mn) / mx : 0.0f;
    // Greys and black leave here, before d = 0 could divide.
    if (out.s == 0.0f) {
        out.h = 0.0f;
        return out;
    }
    float d = mx - mn;
    float h;
    if (r == mx)
        h = (mx - b) / d - (mx - g) / d;
    else if (g == mx)
        h = 2.0f + (mx - r) / d - (mx - b) / d;
    else
        h = 4.0f + (mx - g) / d - (mx - r) / d;
    // Hues between magenta and red come out negative: (1, 0, 1) gives -1, then 5, so h = 5/6.
    if (h < 0.0f) h += 6.0f;
    out.h = h / 6.0f;
    return out;
}

Rgb hsv_to_rgb(float h, float s, float v) {
    // fmod rather than a loop of +-6 so that a huge or infinite hue cannot spin.
    float h6 = std::fmod(h * 6.0f, 6.0f);
    if (h6 < 0.0f) h6 += 6.0f;
    if (h6 >= 6.0f) h6 -= 6.0f;  // -tiny + 6 rounds to 6
    float fi = std::floor(h6);
    int i = FloatToIntTrunc(fi);
    // A NaN hue arrives as INT_MIN and takes sector 0.
    if (i < 0 || i > 5) i = 0;
    float f = h6 - fi;
    float p = v * (1.0f - s);
    float q = v * (1.0f - f * s);
    float t = v * (1.0f - (1.0f - f) * s);
    switch (i) {
        case 0: return {v, t, p};
        case 1: return {q, v, p};
        case 2: return {p, v, t};
        case 3: return {p, q, v};
        case 4: return {t, p, v};
        default: return {v, p, q};
    }
}

}  // namespace servlib
