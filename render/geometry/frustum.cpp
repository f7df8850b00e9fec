/*
 * Derives a frustum's planes, corner-select bits, box and sphere from a view-projection matrix and
 * its inverse, then culls and clips against them. fromMatrix has to run first, since the tests
 * only read what it stored. Boxes, spheres and point sets are rejected by signed plane distance,
 * and the exact box test goes on to clip the box's faces. The polygon functions walk the edges and
 * compare the distances of both ends.
 */
#include "render/geometry/frustum.h"

#include <cmath>

namespace {

// A set bit takes the max side. A plane normal (1, -2, 0) has bits 2, giving (min x, max y, min
// z), the corner with the smallest signed distance.
Vect3f NearestCorner(const Aabb& b, uint32_t bits) {
    return {bits & 1 ? b.max.x : b.min.x, bits & 2 ? b.max.y : b.min.y, bits & 4 ? b.max.z : b.min.z};
}

bool Append(Vect3f* out, int capacity, int& count, const Vect3f& p) {
    if (count >= capacity) return false;
    out[count++] = p;
    return true;
}

}  // namespace

void Frustum::fromMatrix(const Mat4f& M, Frustum& f, const Mat4f& inv) {
    auto column = [&](int j) { return Vec4f(M.m[0][j], M.m[1][j], M.m[2][j], M.m[3][j]); };
    const Vec4f c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);
    const Vec4f zero;
    // Column j dotted with (p, 1) is clip component j. So planes[0] measures -(x + w), which is <=
    // 0 when x >= -w, and planes[1] measures x - w, which is <= 0 when x <= w.
    f.planes[0] = zero - (c0 + c3);
    f.planes[1] = c0 - c3;
    f.planes[2] = zero - (c1 + c3);
    f.planes[3] = c1 - c3;
    f.planes[4] = zero - (c2 + c3);
    f.planes[5] = c2 - c3;

    f.flags = 0;
    for (int i = 0; i < 6; ++i) {
        Vec4f& p = f.planes[i];
        // d is scaled along with the normal, so distances come out in world units and testSphere
        // can compare them with a radius.
        p *= 1.0f / std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        // "not >= 0" so that a NaN sets the bit as well.
        if (!(p.x >= 0.0f)) f.flags |= 1u << (3 * i);
        if (!(p.y >= 0.0f)) f.flags |= 2u << (3 * i);
        if (!(p.z >= 0.0f)) f.flags |= 4u << (3 * i);
    }

    Vect3f local[8];
    Vect3f* corners = f.corners ? f.corners : local;
    for (int k = 0; k < 8; ++k) {
        // Bit order matches Aabb::corners: k = 5 gives (1, -1, 1, 1).
        Vec4f clip(k & 1 ? 1.0f : -1.0f, k & 2 ? 1.0f : -1.0f, k & 4 ? 1.0f : 0.0f, 1.0f);
        Vec4f p;
        Mat4f::transformVec4(p, inv, clip);
        float w = p.w == 0.0f ? 1e-6f : p.w;
        corners[k].set(p.x / w, p.y / w, p.z / w);
    }
    f.box.min = f.box.max = corners[0];
    for (int k = 1; k < 8; ++k) GrowBoxByPoint(f.box, corners[k]);
    f.sphere = FrustumBoundingSphere(corners);
}

bool Frustum::testSphere(const BoundingSphere& s) const {
    float r = sphere.radius + s.radius;
    if (r * r <= (s.centre - sphere.centre).lengthSq()) return true;
    // Unlike the sphere check above, a sphere that just touches a plane from outside is kept.
    for (const Vec4f& p : planes)
        if (PlaneDistance(p, s.centre) > s.radius) return true;
    return false;
}

// False does not prove visibility, as the points may lie outside different planes. With count 0
// the first plane already returns true.
bool Frustum::testPoints(const Vect3f* points, int count) const {
    for (const Vec4f& p : planes) {
        bool anyInside = false;
        for (int i = 0; i < count && !anyInside; ++i) anyInside = PlaneDistance(p, points[i]) < 0.0f;
        if (!anyInside) return true;
    }
    return false;
}

bool Frustum::testBox(const Aabb& b, bool exact) const {
    for (int i = 0; i < 6; ++i)
        if (PlaneDistance(planes[i], NearestCorner(b, flags >> (3 * i))) > 0.0f) return true;
    if (!exact) return false;

    Vect3f c[8];
    Aabb::corners(c, b);
    ClipPolygon faces[6];
    BoxFacePolygons(faces, c);
    for (ClipPolygon& face : faces) {
        clipPolygon(face);
        if (face.count >= 3) return false;
    }
    // No face reaches into the frustum: the box is either outside or it holds the whole
    // frustum, and then the frustum's own box lies inside it.
    bool enclosesFrustum = b.min.x <= box.min.x && b.min.y <= box.min.y && b.min.z <= box.min.z &&
                           b.max.x >= box.max.x && b.max.y >= box.max.y && b.max.z >= box.max.z;
    return !enclosesFrustum;
}

bool Frustum::containsBox(const Aabb& b) const {
    // Inverted bits select the corner farthest along each normal; if that one is not outside, no
    // other corner is.
    for (int i = 0; i < 6; ++i)
        if (PlaneDistance(planes[i], NearestCorner(b, ~flags >> (3 * i))) > 0.0f) return false;
    return true;
}

void Frustum::clipPolygon(ClipPolygon& poly) const {
    ClipPolygon scratch;
    for (int i = 0; i < 6; i += 2) {
        // Input and output alternate, so after each pair of planes the result is back in poly. A
        // polygon that becomes empty stays empty.
        ClipPolygonByPlane(scratch, planes[i], poly);
        ClipPolygonByPlane(poly, planes[i + 1], scratch);
    }
}

bool IntersectRayPlane(const Vect3f& dir, const Vec4f& plane, const Vect3f& origin, Vect3f& out) {
    Vect3f n(plane.x, plane.y, plane.z);
    float g = n.dot(dir);
    if (std::fabs(g) < 0.001f) return false;
    // Solves n . (origin + t*dir) + w = 0. For plane (0, 0, 1, -5), origin 0 and dir (0, 0, 2), t
    // is 2.5 and out is (0, 0, 5).
    float t = -(n.dot(origin) + plane.w) / g;
    if (t < 0.0f) return false;
    out = origin + dir * t;
    return true;
}

int ClipPolygonByPlane(Vect3f* out, int capacity, const Vec4f& plane, const Vect3f* in, int n) {
    int count = 0;
    if (n <= 0) return 0;
    // Starting from the last point makes the closing edge part of the loop. A triangle with
    // distances -1, 1, -1 yields four points: two kept and two crossings.
    const Vect3f* prev = &in[n - 1];
    float m = PlaneDistance(plane, *prev);
    for (int i = 0; i < n; ++i) {
        const Vect3f& cur = in[i];
        float o = PlaneDistance(plane, cur);
        Vect3f cross;
        // The margins nearly always leave the crossing computable; a rounding miss only
        // drops a point within about 0.001 of its neighbour.
        if (o <= 0.0f) {
            // dir is the whole edge, so the divisor in IntersectRayPlane is o - m, at least 0.001
            // in size here before rounding. The crossing goes in before cur to keep the winding.
            if (m >= 0.001f && IntersectRayPlane(cur - *prev, plane, *prev, cross)) Append(out, capacity, count, cross);
            Append(out, capacity, count, cur);
        } else if (m <= -0.001f && IntersectRayPlane(cur - *prev, plane, *prev, cross)) {
            Append(out, capacity, count, cross);
        }
        prev = &cur;
        m = o;
    }
    return count;
}

int ClipPolygonByPlane(ClipPolygon& out, const Vec4f& plane, const ClipPolygon& in) {
    // out and in must be different polygons, because points are written while in is still being
    // read.
    out.count = ClipPolygonByPlane(out.points, ClipPolygon::kCapacity, plane, in.points, in.count);
    return out.count;
}

// A point exactly on the plane makes the product of distances zero, so it is not doubled by a
// crossing. Distances -1, 1, -1 turn a triangle into five points.
int SplitPolygonByPlane(Vect3f* out, int capacity, const Vec4f& plane, const Vect3f* in, int n) {
    int count = 0;
    if (n <= 0) return 0;
    const Vect3f* prev = &in[n - 1];
    float m = PlaneDistance(plane, *prev);
    for (int i = 0; i < n; ++i) {
        const Vect3f& cur = in[i];
        float o = PlaneDistance(plane, cur);
        Vect3f cross;
        // Both ends can lie so close to the plane that the crossing is not computable; the
        // edge is then kept as it is rather than given a point without a value.
        if (m * o < 0.0f && IntersectRayPlane(cur - *prev, plane, *prev, cross)) Append(out, capacity, count, cross);
        Append(out, capacity, count, cur);
        prev = &cur;
        m = o;
    }
    return count;
}

int SplitPolygonByPlane(ClipPolygon& out, const Vec4f& plane, const ClipPolygon& in) {
    out.count = SplitPolygonByPlane(out.points, ClipPolygon::kCapacity, plane, in.points, in.count);
    return out.count;
}
