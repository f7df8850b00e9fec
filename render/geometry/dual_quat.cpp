/*
 * Turns a dual quaternion into its translation, a row-vector matrix or a moved point. Nothing here
 * normalises, so the real part must have unit length for the results to be rigid.
 */
#include "render/geometry/dual_quat.h"

Vect3f DualQuatTranslation(const DualQuat& q) {
    Vect3f qr(q.rx, q.ry, q.rz), qd(q.dx, q.dy, q.dz);
    return (qd * q.rw - qr * q.dw + qr.cross(qd)) * 2.0f;
}

void DualQuatToMatrix(const DualQuat& q, Mat4f& out) {
    const float x = q.rx, y = q.ry, z = q.rz, w = q.rw;
    auto& m = out.m;
    m[0][0] = 1 - 2 * (y * y + z * z), m[0][1] = 2 * (x * y + w * z), m[0][2] = 2 * (x * z - w * y), m[0][3] = 0;
    m[1][0] = 2 * (x * y - w * z), m[1][1] = 1 - 2 * (x * x + z * z), m[1][2] = 2 * (y * z + w * x), m[1][3] = 0;
    m[2][0] = 2 * (x * z + w * y), m[2][1] = 2 * (y * z - w * x), m[2][2] = 1 - 2 * (x * x + y * y), m[2][3] = 0;
    Vect3f t = DualQuatTranslation(q);
    m[3][0] = t.x, m[3][1] = t.y, m[3][2] = t.z, m[3][3] = 1;
}

Vect3f DualQuatTransformPoint(const DualQuat& q, const Vect3f& p) {
    Vect3f qr(q.rx, q.ry, q.rz), qd(q.dx, q.dy, q.dz);
    // Putting qd inside the outer cross product adds the qr x qd term of the translation to the
    // rotation.
    Vect3f inner = p * q.rw + qr.cross(p) + qd;
    return p + (qd * q.rw - qr * q.dw + qr.cross(inner)) * 2.0f;
}
