// Rays prepared for the slab test against axis-aligned boxes.
#pragma once

#include <cstdint>

#include "core/math/vec.h"
#include "render/geometry/bounds.h"

struct Ray {
    // Per axis, the box float of the face the ray meets first: 0 (min face) when the
    // direction component is > 0, else 3 (max face).
    uint8_t selector[3] = {};
    Vect3f origin;
    Vect3f direction;
    // 1 / direction per axis, or 0 where the component's magnitude is below 0.001 (the ray
    // counts as parallel to that axis's faces).
    Vect3f inverse;

    static void prepare(const Vect3f& origin, Ray& ray, const Vect3f& direction);
};

// True when the ray meets the box, with t the ray parameter of the hit (0 when the origin
// is inside the box, faces included). t is not checked against any range, so a box behind
// the origin reports a negative t; callers compare t with their own range.
bool RayIntersectsBox(const Ray& ray, const Aabb& box, float& t);
