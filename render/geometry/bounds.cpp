#include "render/geometry/bounds.h"

#include <algorithm>
#include <cmath>

void Aabb::merge(const Aabb& o) {
    min.set(std::min(min.x, o.min.x), std::min(min.y, o.min.y), std::min(min.z, o.min.z));
    max.set(std::max(max.x, o.max.x), std::max(max.y, o.max.y), std::max(max.z, o.max.z));
}

void Aabb::corners(Vect3f out[8], const Aabb& b) {
    for (int k = 0; k < 8; ++k)
        out[k].set(k & 1 ? b.max.x : b.min.x, k & 2 ? b.max.y : b.min.y, k & 4 ? b.max.z : b.min.z);
}

void GrowBoxByPoint(Aabb& box, const Vect3f& p) {
    box.min.set(std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z));
    box.max.set(std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z));
}

void TransformBoxCorners(const Aabb& box, Vect3f out[8], const Mat4f& m) {
    Vect3f c[8];
    Aabb::corners(c, box);
    for (int k = 0; k < 8; ++k) {
        const Vect3f& p = c[k];
        for (int j = 0; j < 3; ++j) {
            float v = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
            (j == 0 ? out[k].x : j == 1 ? out[k].y : out[k].z) = v;
        }
    }
}

void BoxFacePolygons(ClipPolygon out[6], const Vect3f corners[8]) {
    for (int i = 0; i < 3; ++i) {
        int m = 1 << ((i + 1) % 3);
        int n = 1 << ((i + 2) % 3);
        for (int side = 0; side < 2; ++side) {
            int b = side ? 1 << i : 0;
            ClipPolygon& poly = out[2 * i + side];
            poly.append(corners[b]);
            poly.append(corners[b | m]);
            poly.append(corners[b | m | n]);
            poly.append(corners[b | n]);
        }
    }
}

BoundingSphere TransformSphere(const Mat4f& m, const BoundingSphere& s) {
    BoundingSphere out;
    const Vect3f& c = s.centre;
    out.centre.set(c.x * m.m[0][0] + c.y * m.m[1][0] + c.z * m.m[2][0] + m.m[3][0],
                   c.x * m.m[0][1] + c.y * m.m[1][1] + c.z * m.m[2][1] + m.m[3][1],
                   c.x * m.m[0][2] + c.y * m.m[1][2] + c.z * m.m[2][2] + m.m[3][2]);
    float l = 0;
    for (int i = 0; i < 3; ++i)
        l = std::max(l, m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2]);
    out.radius = s.radius * std::sqrt(l);
    return out;
}

BoundingSphere CircumsphereOf3(const Vect3f& a, const Vect3f& b, const Vect3f& o) {
    Vect3f u = a - o, v = b - o;
    Vect3f uv = u.cross(v);
    Vect3f num = (v * u.lengthSq() - u * v.lengthSq()).cross(uv);
    BoundingSphere s;
    s.centre = o + num / (2.0f * uv.lengthSq());
    s.radius = (s.centre - o).length();
    return s;
}

BoundingSphere CircumsphereOf4(const Vect3f& a, const Vect3f& b, const Vect3f& o, const Vect3f& c) {
    // Centre x - o solves 2 e.(x - o) = |e|^2 for the three edges e from o; by Cramer's
    // rule x - o = (|u|^2 (v x w) + |v|^2 (w x u) + |w|^2 (u x v)) / (2 det).
    Vect3f u = a - o, v = b - o, w = c - o;
    Vect3f vw = v.cross(w), wu = w.cross(u), uv = u.cross(v);
    float inv = 1.0f / (2.0f * u.dot(vw));
    BoundingSphere s;
    s.centre = o + (vw * u.lengthSq() + wu * v.lengthSq() + uv * w.lengthSq()) * inv;
    s.radius = (s.centre - o).length();
    return s;
}

namespace {

BoundingSphere MoveToFront(const Vect3f** points, int count, int depth);

BoundingSphere GrowByPoints(BoundingSphere s, const Vect3f** points, int count, int depth) {
    for (int i = 0; i < count; ++i) {
        if ((*points[i] - s.centre).lengthSq() >= s.radius * s.radius) {
            // Move the point to the front; it joins the support set of the recursion.
            const Vect3f* p = points[i];
            for (int j = i; j > 0; --j) points[j] = points[j - 1];
            points[0] = p;
            s = MoveToFront(points + 1, i, depth + 1);
        }
    }
    return s;
}

// The move-to-front proper; depth > 0 only in its own recursion.
BoundingSphere MoveToFront(const Vect3f** points, int count, int depth) {
    const Vect3f* const* sup = points - depth;
    BoundingSphere s;
    switch (depth) {
        case 0:
            s.radius = -0.001f;
            break;
        case 1:
            s.centre = *sup[0];
            break;
        case 2:
            s.centre = (*sup[0] + *sup[1]) * 0.5f;
            s.radius = (*sup[0] - *sup[1]).length() * 0.5f;
            break;
        case 3:
            s = CircumsphereOf3(*sup[1], *sup[2], *sup[0]);
            break;
        default:
            s = CircumsphereOf4(*sup[1], *sup[2], *sup[0], *sup[3]);
            s.radius += 0.001f;
            return s;
    }
    s.radius += 0.001f;
    return GrowByPoints(s, points, count, depth);
}

// The move-to-front's margins are absolute (0.001), so far from the origin or over
// thousands of units float rounding outgrows them: nearly coplanar points then reach the
// four-point circumsphere, whose result is not finite or leaves points outside. A sphere
// that does not hold every point, or is larger than the sphere of the points' box, is
// replaced by that box sphere, so that culling by it never drops what is in view.
BoundingSphere Enclosing(const BoundingSphere& s, const Vect3f* const* points, int count) {
    if (count <= 0) return s;
    Aabb box{*points[0], *points[0]};
    for (int i = 1; i < count; ++i) GrowBoxByPoint(box, *points[i]);
    const float half = (box.max - box.min).length() * 0.5f;
    bool ok = std::isfinite(s.centre.x) && std::isfinite(s.centre.y) && std::isfinite(s.centre.z) &&
              s.radius <= half * 1.0001f + 0.005f;  // false for a NaN radius too
    for (int i = 0; ok && i < count; ++i) ok = (*points[i] - s.centre).length() <= s.radius * 1.0001f + 0.001f;
    if (ok) return s;
    BoundingSphere b;
    b.centre = (box.min + box.max) * 0.5f;
    for (int i = 0; i < count; ++i) b.radius = std::max(b.radius, (*points[i] - b.centre).length());
    b.radius += 0.001f + b.radius * 1e-5f;
    return b;
}

}  // namespace

BoundingSphere MinimalBoundingSphere(const Vect3f** points, int count, int depth) {
    const BoundingSphere s = MoveToFront(points, count, depth);
    // The support points before `points` belong to the caller's own recursion.
    return depth == 0 ? Enclosing(s, points, count) : s;
}

BoundingSphere FrustumBoundingSphere(const Vect3f corners[8]) {
    // Scratch pointers on the stack: the move-to-front reorders them, never the corners.
    const Vect3f* ptrs[8];
    for (int i = 0; i < 8; ++i) ptrs[i] = &corners[i];
    BoundingSphere s;  // centre 0, radius 0
    return Enclosing(GrowByPoints(s, ptrs, 8, 0), ptrs, 8);
}
