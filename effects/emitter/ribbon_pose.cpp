// The path along which ribbon points are born: the straight path from the previous to the
// newest pose, blended with a smoothed path by the tension. Poses are unit dual
// quaternions, added, subtracted and scaled component by component.
#include <cmath>

#include "effects/emitter/emitter.h"

namespace {

using Pose = RibbonPoseInterpolator::Pose;

Pose Combine(const Pose& a, float wa, const Pose& b, float wb) {
    Pose r;
    for (int i = 0; i < 8; ++i) r.v[i] = a.v[i] * wa + b.v[i] * wb;
    return r;
}

}  // namespace

Pose RibbonPoseInterpolator::fromPose(const Quat4f& q, const Vect3f& t) {
    // The dual part is (0, t) x q / 2: the rotation first, then the translation.
    Pose r;
    r.v[0] = q.w, r.v[1] = q.x, r.v[2] = q.y, r.v[3] = q.z;
    const Vect3f qv{q.x, q.y, q.z};
    const Vect3f dv = (t * q.w + t.cross(qv)) * 0.5f;
    r.v[4] = -0.5f * t.dot(qv);
    r.v[5] = dv.x, r.v[6] = dv.y, r.v[7] = dv.z;
    return r;
}

void RibbonPoseInterpolator::toPose(const Pose& p, Quat4f& rotation, Vect3f& position) {
    rotation = Quat4f(p.v[0], p.v[1], p.v[2], p.v[3]);
    const Vect3f qv{p.v[1], p.v[2], p.v[3]};
    const Vect3f dv{p.v[5], p.v[6], p.v[7]};
    // 2 x the vector part of d x conjugate(q).
    position = (dv * p.v[0] - qv * p.v[4] - dv.cross(qv)) * 2.0f;
}

void RibbonPoseInterpolator::start(const Quat4f& rotation, const Vect3f& position) {
    n = c0 = s0 = fromPose(rotation, position);
    c1 = s1 = Pose{};
    first = true;
    tau = 1;
}

void RibbonPoseInterpolator::push(const Quat4f& rotation, const Vect3f& position, float newTau) {
    s0 = Combine(s0, 1 - tau, c0, tau);
    s1 = Combine(s1, 1 - tau, c1, tau);
    s0 = Combine(s0, 1, s1, 1);
    tau = newTau;
    c0 = n;
    n = fromPose(rotation, position);
    const float dot = n.v[0] * c0.v[0] + n.v[1] * c0.v[1] + n.v[2] * c0.v[2] + n.v[3] * c0.v[3];
    if (dot < 0)
        for (float& x : n.v) x = -x;
    c1 = Combine(n, 1, c0, -1);
    if (first) {
        first = false;
        s0 = c0;
        s1 = c1;
    }
}

void RibbonPoseInterpolator::sample(float t, Quat4f& rotation, Vect3f& position) const {
    const float a = t * tau;
    const Pose x = Combine(Combine(c0, 1, c1, t), a, Combine(s0, 1, s1, t), 1 - a);
    const float length = std::sqrt(x.v[0] * x.v[0] + x.v[1] * x.v[1] + x.v[2] * x.v[2] + x.v[3] * x.v[3]);
    toPose(Combine(x, 1 / (length + kEmitterEpsilon), x, 0), rotation, position);
}
