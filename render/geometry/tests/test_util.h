// Shared fixtures of the geometry tests.
#pragma once

#include <cmath>

#include "core/math/matrix.h"
#include "render/geometry/frustum.h"

// A right-handed perspective for row vectors, clip depth 0 at near and 1 at far.
inline Mat4f Perspective(float fovY, float aspect, float zn, float zf) {
    float h = 1.0f / std::tan(fovY / 2), w = h / aspect;
    Mat4f p;
    p.m[0][0] = w;
    p.m[1][1] = h;
    p.m[2][2] = zf / (zn - zf);
    p.m[2][3] = -1;
    p.m[3][2] = zn * zf / (zn - zf);
    return p;
}

struct CameraFrustum {
    Mat4f viewProj, inverse;
    Vect3f corners[8];
    Frustum frustum;

    CameraFrustum(const Vect3f& eye, const Vect3f& dir, float fov = 1.0f, float aspect = 1.5f, float zn = 1,
                  float zf = 50) {
        Mat4f view;
        view.lookAt(dir, Vect3f::J, eye);
        UpdateViewProjection(view, Perspective(fov, aspect, zn, zf), viewProj, inverse);
        frustum.corners = corners;
        Frustum::fromMatrix(viewProj, frustum, inverse);
    }
};
