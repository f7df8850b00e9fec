// Quaternions in two layouts and the rotation-plus-translation pair.
//
// Quat stores (x, y, z, w) and Quat4f stores (w, x, y, z); w is the scalar part in both.
// Rotating a vector by the quaternion of a row-vector rotation matrix M gives v x M.
#pragma once

#include "core/math/matrix.h"
#include "core/math/vec.h"

struct Quat {
    float x = 0, y = 0, z = 0, w = 1;

    constexpr Quat() = default;
    constexpr Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    // The quaternion of a 3x3 rotation, from whichever of the trace or a diagonal element
    // gives the largest divisor.
    static Quat fromMatrix(const Matrix3& m);

    // v rotated: t = w*v + q.xyz x v; v + 2*(q.xyz x t).
    Vect3f rotate(const Vect3f& v) const;
};

struct Quat4f {
    float w = 1, x = 0, y = 0, z = 0;

    constexpr Quat4f() = default;
    constexpr Quat4f(float w_, float x_, float y_, float z_) : w(w_), x(x_), y(y_), z(z_) {}
    friend constexpr bool operator==(const Quat4f&, const Quat4f&) = default;

    // From the rotation part of a matrix whose rows hold four floats; the rows are made
    // orthonormal first, so a scaled matrix still gives a unit quaternion.
    static Quat4f fromMatrix(const Mat4f& m);
    static Quat4f fromMatrix(const Matrix34& m);
    // w = cos(angle/2), (x, y, z) = axis * sin(angle/2); the axis is taken as given.
    static Quat4f fromAxisAngle(const Vect3f& axis, float angle);

    // v rotated: t = q.xyz x v; v + 2w*t + 2*(q.xyz x t).
    Vect3f rotate(const Vect3f& v) const;
    void rotateInPlace(Vect3f& v) const { v = rotate(v); }
    // Rotation by the conjugate, in place.
    void rotateInverse(Vect3f& v) const;

    // q scaled to unit length through the reciprocal-square-root estimate refined once.
    [[nodiscard]] Quat4f normalize() const;
    float length() const;

    Vect3f vec() const { return {x, y, z}; }
};

// A rotation followed by a translation.
struct Se3f {
    Quat4f rot;
    Vect3f trans;

    static const Se3f ID;
};

inline constexpr Se3f Se3f::ID{Quat4f(1, 0, 0, 0), Vect3f(0, 0, 0)};  // translation Vect3f::ZERO
