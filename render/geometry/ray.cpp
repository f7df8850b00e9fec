#include "render/geometry/ray.h"

#include <cmath>

void Ray::prepare(const Vect3f& origin, Ray& ray, const Vect3f& direction) {
    ray.origin = origin;
    ray.direction = direction;
    const float d[3] = {direction.x, direction.y, direction.z};
    float inv[3];
    for (int i = 0; i < 3; ++i) {
        inv[i] = std::fabs(d[i]) < 0.001f ? 0.0f : 1.0f / d[i];
        ray.selector[i] = d[i] > 0.0f ? 0 : 3;
    }
    ray.inverse.set(inv[0], inv[1], inv[2]);
}

namespace {

inline float Axis(const Vect3f& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

inline bool WithinSlab(const Aabb& b, const Vect3f& p, int i) {
    float v = Axis(p, i);
    return v > Axis(b.min, i) - 0.001f && v < Axis(b.max, i) + 0.001f;
}

}  // namespace

bool RayIntersectsBox(const Ray& ray, const Aabb& b, float& t) {
    const Vect3f& o = ray.origin;
    if (o.x >= b.min.x && o.x <= b.max.x && o.y >= b.min.y && o.y <= b.max.y && o.z >= b.min.z &&
        o.z <= b.max.z) {
        t = 0.0f;
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        float inv = Axis(ray.inverse, i);
        // A ray parallel to this axis's faces cannot enter through them; testing the slab
        // with t = 0 would report a hit at the origin of a ray that passes the box by.
        if (inv == 0.0f) continue;
        float ti = (b.at(ray.selector[i] + i) - Axis(o, i)) * inv;
        Vect3f p = o + ray.direction * ti;
        int j = (i + 1) % 3, k = (i + 2) % 3;  // x: y then z; y: z then x; z: x then y
        if (WithinSlab(b, p, j) && WithinSlab(b, p, k)) {
            t = ti;
            return true;
        }
    }
    return false;
}
