// Axis-aligned boxes, bounding spheres, the eight corners and six faces of a box, and the
// minimal enclosing sphere of a point set.
#pragma once

#include "core/math/matrix.h"
#include "core/math/vec.h"

struct Aabb {
    Vect3f min, max;

    // The six floats in order min x, y, z, max x, y, z.
    float at(int i) const { return i < 3 ? (&min.x)[i] : (&max.x)[i - 3]; }

    // Grows this box to contain other.
    void merge(const Aabb& other);
    // Corner k takes max x when bit 0 of k is set (else min x), max y for bit 1, max z for
    // bit 2.
    static void corners(Vect3f out[8], const Aabb& box);
};

struct BoundingSphere {
    Vect3f centre;
    float radius = 0;
};

// A convex polygon of at most ten points: a quad clipped by six planes gains at most one
// point per plane. Appending to a full polygon drops the point.
struct ClipPolygon {
    static constexpr int kCapacity = 10;
    int count = 0;
    Vect3f points[kCapacity];

    bool append(const Vect3f& p) {
        if (count >= kCapacity) return false;
        points[count++] = p;
        return true;
    }
};

// Grows box to contain point, per axis.
void GrowBoxByPoint(Aabb& box, const Vect3f& point);

// The corners of box in the order of Aabb::corners, each transformed as
// x*row0 + y*row1 + z*row2 + row3 (no division).
void TransformBoxCorners(const Aabb& box, Vect3f out[8], const Mat4f& m);

// The six faces of a box from its eight corners, axis x, y, z in turn with the min face
// before the max face; the four points of each are appended to the polygon's count.
void BoxFacePolygons(ClipPolygon out[6], const Vect3f corners[8]);

// The sphere under m: centre (c, 1) x m without division; radius scaled by the largest
// length of the three axis rows.
BoundingSphere TransformSphere(const Mat4f& m, const BoundingSphere& s);

// The sphere through o, a and b whose centre lies in their plane.
BoundingSphere CircumsphereOf3(const Vect3f& a, const Vect3f& b, const Vect3f& o);
// The sphere through o, a, b and c.
BoundingSphere CircumsphereOf4(const Vect3f& a, const Vect3f& b, const Vect3f& o, const Vect3f& c);

// Minimal enclosing sphere by move-to-front: points[0..count) are tested in turn and the
// depth pointers stored just before points (points[-depth..-1]) are the support set that
// lies on the sphere. The pointers are reordered; radii carry a 0.001 margin. At depth 0,
// a result that float rounding left not finite, not holding every point or larger than
// the sphere of the points' box is replaced by that box sphere.
BoundingSphere MinimalBoundingSphere(const Vect3f** points, int count, int depth);

// The minimal enclosing sphere of eight points (the frustum corners), with the same
// replacement.
BoundingSphere FrustumBoundingSphere(const Vect3f corners[8]);
