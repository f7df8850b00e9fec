// Small vectors: Tvec<T, N> with components x, y (z, w).
//
// Used instances: float x 2, 3 and 4, int x 2 and short x 2. Vect3f and Vect2f are the
// names the rest of the client uses for the float vectors. Results are new values unless
// the operation says it works in place. Components start at zero.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "core/math/float_math.h"
#include "core/math/simd.h"

template <class T, int N>
struct Tvec;

// Two components.
template <class T>
struct Tvec<T, 2> {
    T x{}, y{};

    constexpr Tvec() = default;
    constexpr Tvec(T x_, T y_) : x(x_), y(y_) {}

    void set(T x_, T y_) { x = x_, y = y_; }
    void fill(T v) { x = y = v; }

    friend constexpr Tvec operator+(const Tvec& a, const Tvec& b) { return {T(a.x + b.x), T(a.y + b.y)}; }
    friend constexpr Tvec operator-(const Tvec& a, const Tvec& b) { return {T(a.x - b.x), T(a.y - b.y)}; }
    friend constexpr Tvec operator*(const Tvec& a, T s) { return {T(a.x * s), T(a.y * s)}; }
    Tvec& operator+=(const Tvec& o) { return *this = *this + o; }
    Tvec& operator-=(const Tvec& o) { return *this = *this - o; }
    Tvec& operator*=(T s) { return *this = *this * s; }
    friend constexpr bool operator==(const Tvec&, const Tvec&) = default;

    // Component-wise product and quotient.
    [[nodiscard]] constexpr Tvec mul(const Tvec& o) const { return {T(x * o.x), T(y * o.y)}; }
    [[nodiscard]] constexpr Tvec div(const Tvec& o) const { return {T(x / o.x), T(y / o.y)}; }

    constexpr T dot(const Tvec& o) const { return x * o.x + y * o.y; }
    constexpr T lengthSq() const { return x * x + y * y; }

    constexpr bool equals(const Tvec& o) const { return x == o.x && y == o.y; }

    // Every component closer than 0.001 (strictly).
    bool nearlyEqual(const Tvec& o) const
        requires std::is_floating_point_v<T>
    {
        return std::fabs(x - o.x) < T(0.001) && std::fabs(y - o.y) < T(0.001);
    }

    // Per component: below lo gives lo, else above hi gives hi, else the value.
    [[nodiscard]] constexpr Tvec clamp(const Tvec& lo, const Tvec& hi) const {
        return {x < lo.x ? lo.x : (x > hi.x ? hi.x : x), y < lo.y ? lo.y : (y > hi.y ? hi.y : y)};
    }

    // Both components rounded to nearest, ties to even (INT_MIN when out of range).
    Tvec<int, 2> roundToInt() const
        requires std::is_same_v<T, float>
    {
        return {FloatRound(x), FloatRound(y)};
    }
};

// Three components; the general 3D vector.
template <class T>
struct Tvec<T, 3> {
    T x{}, y{}, z{};

    constexpr Tvec() = default;
    constexpr Tvec(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

    void assign(const Tvec& o) { *this = o; }
    void set(T x_, T y_, T z_) { x = x_, y = y_, z = z_; }
    void fill(T v) { x = y = z = v; }

    friend constexpr Tvec operator+(const Tvec& a, const Tvec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend constexpr Tvec operator-(const Tvec& a, const Tvec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend constexpr Tvec operator*(const Tvec& a, const Tvec& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    friend constexpr Tvec operator*(const Tvec& a, T s) { return {a.x * s, a.y * s, a.z * s}; }
    friend constexpr Tvec operator*(T s, const Tvec& a) { return a * s; }
    // Division multiplies by the reciprocal.
    friend constexpr Tvec operator/(const Tvec& a, T s) { return a * (T(1) / s); }
    Tvec& operator+=(const Tvec& o) { return *this = *this + o; }
    Tvec& operator-=(const Tvec& o) { return *this = *this - o; }
    Tvec& operator*=(T s) { return *this = *this * s; }
    friend constexpr bool operator==(const Tvec&, const Tvec&) = default;

    [[nodiscard]] constexpr Tvec scaled(T s) const { return *this * s; }

    // Every sign bit flipped, so 0 becomes -0.
    [[nodiscard]] constexpr Tvec negate() const { return {-x, -y, -z}; }
    constexpr Tvec operator-() const { return negate(); }

    bool nearlyEqual(const Tvec& o) const
        requires std::is_floating_point_v<T>
    {
        return std::fabs(x - o.x) < T(0.001) && std::fabs(y - o.y) < T(0.001) &&
               std::fabs(z - o.z) < T(0.001);
    }

    constexpr T dot(const Tvec& o) const { return x * o.x + y * o.y + z * o.z; }
    constexpr T lengthSq() const { return x * x + y * y + z * z; }
    T length() const
        requires std::is_floating_point_v<T>
    {
        return std::sqrt(x * x + y * y + z * z);
    }

    [[nodiscard]] constexpr Tvec cross(const Tvec& b) const {
        return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x};
    }

    // Unit vector from the reciprocal-square-root estimate refined once. The zero vector has
    // no direction and gives a non-finite result.
    [[nodiscard]] Tvec normalize() const
        requires std::is_same_v<T, float>
    {
        float l = x * x + y * y + z * z;
        float r = orvmath::RsqrtEstimate(l);
        r = r * (3.0f - r * r * l) * 0.5f;
        return {x * r, y * r, z * r};
    }

    static const Tvec ZERO;
    static const Tvec J;
    static const Tvec K;
};

template <class T>
inline constexpr Tvec<T, 3> Tvec<T, 3>::ZERO{T(0), T(0), T(0)};
template <class T>
inline constexpr Tvec<T, 3> Tvec<T, 3>::J{T(0), T(1), T(0)};
template <class T>
inline constexpr Tvec<T, 3> Tvec<T, 3>::K{T(0), T(0), T(1)};

// Four components (x, y, z, w); sixteen-byte aligned for the SIMD code.
template <class T>
struct alignas(4 * sizeof(T) == 16 ? 16 : alignof(T)) Tvec<T, 4> {
    T x{}, y{}, z{}, w{};

    constexpr Tvec() = default;
    constexpr Tvec(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}

    void set(T x_, T y_, T z_, T w_) { x = x_, y = y_, z = z_, w = w_; }
    // The one-argument form: (0, 0, 0, w).
    void set(T w_) { x = y = z = T(0), w = w_; }
    void fill(T v) { x = y = z = w = v; }

    friend constexpr Tvec operator+(const Tvec& a, const Tvec& b) {
        return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
    }
    friend constexpr Tvec operator-(const Tvec& a, const Tvec& b) {
        return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
    }
    friend constexpr Tvec operator*(const Tvec& a, T s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
    Tvec& operator+=(const Tvec& o) { return *this = *this + o; }
    Tvec& operator*=(T s) { return *this = *this * s; }
    friend constexpr bool operator==(const Tvec&, const Tvec&) = default;

    constexpr T dot(const Tvec& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    constexpr Tvec<T, 3> xyz() const { return {x, y, z}; }
};

using Vect3f = Tvec<float, 3>;
using Vect2f = Tvec<float, 2>;
using Vec2 = Tvec<float, 2>;
using Tvec2f = Tvec<float, 2>;
using Tvec2i = Tvec<int, 2>;
using Tvec2s = Tvec<short, 2>;
using Vec4f = Tvec<float, 4>;

// (x, y, z, w) from a 3D vector and w.
constexpr Vec4f ToVec4(const Vect3f& v, float w) { return {v.x, v.y, v.z, w}; }

// Per-component clamp of a 2D short vector.
constexpr Tvec2s ClampTvec2s(const Tvec2s& v, const Tvec2s& lo, const Tvec2s& hi) { return v.clamp(lo, hi); }

// A rectangle of four shorts (x0, y0, x1, y1).
struct Rect16 {
    short x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// True when p lies inside r, edges included: on both axes |x0 + x1 - 2p| <= x1 - x0.
constexpr bool rectContains16(const Rect16& r, const Tvec2s& p) {
    auto absi = [](int v) { return v < 0 ? -v : v; };
    return absi(r.x0 + r.x1 - 2 * p.x) <= r.x1 - r.x0 && absi(r.y0 + r.y1 - 2 * p.y) <= r.y1 - r.y0;
}

// A 2D float range.
struct Bounds2f {
    Vect2f min, max;
};

// v = 0: the empty range (min +FLT_MAX, max -FLT_MAX) ready to grow; otherwise the square
// from (-v, -v) to (v, v).
inline void boundsSetEmpty(Bounds2f& b, float v) {
    if (v == 0.0f) {
        b.min.set(3.4028235e38f, 3.4028235e38f);
        b.max.set(-3.4028235e38f, -3.4028235e38f);
    } else {
        b.min.set(-v, -v);
        b.max.set(v, v);
    }
}
