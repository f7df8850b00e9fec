/*
 * Converts rotation matrices to quaternions and rotates vectors with them. Matrices with
 * four-float rows are first reduced to an orthonormal 3x3, then converted as a Quat and reordered
 * into a Quat4f. The rotation formulas assume unit length and do not normalise.
 */
#include "core/math/quat.h"

#include <cmath>

Quat Quat::fromMatrix(const Matrix3& r) {
    const auto& m = r.m;
    float t = m[0][0] + m[1][1] + m[2][2];
    Quat q;
    float d;
    // Each branch makes d four times the square of one component. For a finite rotation d is at
    // least 1 in whichever branch runs, so the root below stays away from zero. The identity has t
    // = 3 and d = 4, so s = 0.25 and w = 1.
    if (t >= 0.0f) {
        d = t + 1.0f;
        q = {m[1][2] - m[2][1], m[2][0] - m[0][2], m[0][1] - m[1][0], d};
    } else if (m[0][0] - m[1][1] - m[2][2] >= 0.0f) {
        d = m[0][0] - m[1][1] - m[2][2] + 1.0f;
        q = {d, m[1][0] + m[0][1], m[2][0] + m[0][2], m[1][2] - m[2][1]};
    } else if (m[1][1] - m[0][0] - m[2][2] >= 0.0f) {
        d = m[1][1] - m[0][0] - m[2][2] + 1.0f;
        q = {m[1][0] + m[0][1], d, m[2][1] + m[1][2], m[2][0] - m[0][2]};
    } else {
        d = m[2][2] - m[0][0] - m[1][1] + 1.0f;
        q = {m[2][0] + m[0][2], m[2][1] + m[1][2], d, m[0][1] - m[1][0]};
    }
    float s = 1.0f / (2.0f * std::sqrt(d));
    return {q.x * s, q.y * s, q.z * s, q.w * s};
}

Vect3f Quat::rotate(const Vect3f& v) const {
    Vect3f qv(x, y, z);
    Vect3f t = v * w + qv.cross(v);
    return v + qv.cross(t) * 2.0f;
}

namespace {

// The rotation part of a matrix whose rows hold four floats, made orthonormal first.
template <class M>
Quat4f FromRotationRows(const M& m) {
    Matrix3 r;
    r.copy(m);
    r.orthonormalize();
    Quat q = Quat::fromMatrix(r);
    // Quat keeps the scalar last, Quat4f first.
    return {q.w, q.x, q.y, q.z};
}

}  // namespace

Quat4f Quat4f::fromMatrix(const Mat4f& m) { return FromRotationRows(m); }

Quat4f Quat4f::fromMatrix(const Matrix34& m) { return FromRotationRows(m); }

Quat4f Quat4f::fromAxisAngle(const Vect3f& axis, float angle) {
    float s = std::sin(angle * 0.5f);
    return {std::cos(angle * 0.5f), axis.x * s, axis.y * s, axis.z * s};
}

Vect3f Quat4f::rotate(const Vect3f& v) const {
    Vect3f qv = vec();
    Vect3f t = qv.cross(v);
    return v + t * (2.0f * w) + qv.cross(t) * 2.0f;
}

void Quat4f::rotateInverse(Vect3f& v) const {
    Vect3f qv = vec();
    Vect3f t = qv.cross(v);
    // Conjugating negates qv: the single cross product changes sign, while the double one contains
    // qv twice and keeps its sign.
    v = v + t * (-2.0f * w) + qv.cross(t) * 2.0f;
}

Quat4f Quat4f::normalize() const {
    float n = w * w + x * x + y * y + z * z;
    float e = orvmath::RsqrtEstimate(n);
    e = e * (3.0f - n * e * e) * 0.5f;
    return {w * e, x * e, y * e, z * e};
}

float Quat4f::length() const { return std::sqrt(w * w + x * x + y * y + z * z); }
