/*
 * Checks dual quaternions against two independent routes, the matrix built from them and plain
 * rotate-then-translate. Random poses first return their translation, then carry one point by each
 * route, with the quaternion route as reference. A second test uses values that floats hold
 * exactly, so it compares without a tolerance.
 */
#include "render/geometry/dual_quat.h"

#include <gtest/gtest.h>

#include <random>

#include "core/math/quat.h"

namespace {

// The unit dual quaternion of rotation q followed by translation t: dual = 0.5 * (t, 0) * q.
DualQuat FromRotationTranslation(const Quat4f& q, const Vect3f& t) {
    DualQuat d;
    d.rx = q.x, d.ry = q.y, d.rz = q.z, d.rw = q.w;
    Vect3f qv = q.vec();
    // With q = (v, w), the product (t, 0) * q has vector part t * w + t x v and scalar part -(t .
    // v).
    Vect3f dv = (t * q.w + t.cross(qv)) * 0.5f;
    d.dx = dv.x, d.dy = dv.y, d.dz = dv.z;
    d.dw = -0.5f * t.dot(qv);
    return d;
}

TEST(DualQuat, TransformsAgreeWithMatrixTransform) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> d(-1, 1);
    for (int n = 0; n < 2000; ++n) {
        Vect3f axis = Vect3f(d(rng), d(rng), d(rng)).normalize();
        Quat4f q = Quat4f::fromAxisAngle(axis, 3.14159f * d(rng));
        Vect3f t = Vect3f(d(rng), d(rng), d(rng)) * 20.0f;
        DualQuat dq = FromRotationTranslation(q, t);

        Vect3f tr = DualQuatTranslation(dq);
        EXPECT_NEAR((tr - t).length(), 0, 1e-4f);

        Mat4f m;
        DualQuatToMatrix(dq, m);
        EXPECT_EQ(m.m[0][3], 0);
        EXPECT_EQ(m.m[3][3], 1);
        Vect3f p = Vect3f(d(rng), d(rng), d(rng)) * 5.0f;
        Vect3f viaMatrix = m.transformPoint(p);
        Vect3f viaDual = DualQuatTransformPoint(dq, p);
        Vect3f viaQuat = q.rotate(p) + t;
        EXPECT_NEAR((viaMatrix - viaQuat).length(), 0, 1e-4f);
        EXPECT_NEAR((viaDual - viaQuat).length(), 0, 1e-4f);
    }
}

TEST(DualQuat, IdentityAndPureTranslation) {
    DualQuat id;
    EXPECT_EQ(DualQuatTransformPoint(id, {1, 2, 3}), Vect3f(1, 2, 3));
    // Without rotation the dual part is half the translation, (2, 2.5, 3, 0).
    DualQuat tr = FromRotationTranslation(Quat4f(), {4, 5, 6});
    EXPECT_EQ(DualQuatTransformPoint(tr, {1, 2, 3}), Vect3f(5, 7, 9));
    Mat4f m;
    DualQuatToMatrix(tr, m);
    EXPECT_EQ(m.m[3][0], 4);
    EXPECT_EQ(m.m[0][0], 1);
}

}  // namespace
