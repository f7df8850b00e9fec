// Dual quaternions of rigid bone transforms: a real part (rotation) and a dual part that
// carries the translation.
#pragma once

#include "core/math/matrix.h"
#include "core/math/vec.h"

struct DualQuat {
    // Real part then dual part, each (x, y, z, w) with w the scalar.
    float rx = 0, ry = 0, rz = 0, rw = 1;
    float dx = 0, dy = 0, dz = 0, dw = 0;
};

// The translation: 2 * (wr*qd - wd*qr + qr x qd).
Vect3f DualQuatTranslation(const DualQuat& dq);

// The rotation of the real part as row-vector rows, fourth column (0, 0, 0, 1), and the
// translation as the last row.
void DualQuatToMatrix(const DualQuat& dq, Mat4f& out);

// p rotated by the real part and moved by the translation.
Vect3f DualQuatTransformPoint(const DualQuat& dq, const Vect3f& p);
