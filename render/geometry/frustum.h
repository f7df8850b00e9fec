// The view frustum: six outward planes, their corner-select bits, the eight corners with
// their box and bounding sphere, and the culling and clipping tests.
//
// A plane is (a, b, c, d) with signed distance a*x + b*y + c*z + d; the normals point out
// of the volume, so a point is inside a plane when its distance is <= 0.
#pragma once

#include <cstdint>

#include "core/math/matrix.h"
#include "render/geometry/bounds.h"

inline float PlaneDistance(const Vec4f& plane, const Vect3f& p) {
    return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w;
}

struct Frustum {
    // Three bits per plane (plane i uses bits 3i..3i+2): set when the plane's a, b or c is
    // not >= 0. They pick the box corner nearest to the inside of each plane.
    uint32_t flags = 0;
    // Left, right, bottom, top, near, far; (a, b, c) of unit length.
    Vec4f planes[6];
    Aabb box;
    BoundingSphere sphere;
    // Storage for the eight corners, owned by whoever owns the frustum; when it is null the
    // corners are only used to build the box and the sphere.
    Vect3f* corners = nullptr;

    // Builds the frustum of the view-projection matrix viewProj (clip = p x viewProj) with
    // its inverse. The corners span clip depth 0 to 1.
    static void fromMatrix(const Mat4f& viewProj, Frustum& f, const Mat4f& invViewProj);

    // True when the sphere is outside (culled). It is rejected first by the frustum's own
    // bounding sphere (touching counts as outside), then plane by plane.
    bool testSphere(const BoundingSphere& s) const;
    // True when every point is outside one plane; a point on a plane counts as outside.
    bool testPoints(const Vect3f* points, int count) const;
    // True when the box is outside (culled). Without exact, one corner per plane decides and
    // a box near a frustum edge may be kept though it is outside; with exact, such a box is
    // settled by clipping its faces.
    bool testBox(const Aabb& box, bool exact) const;
    // True when the box is wholly inside.
    bool containsBox(const Aabb& box) const;
    // Clips the polygon in place against the six planes.
    void clipPolygon(ClipPolygon& poly) const;
};

// The point where the ray origin + t*dir (t >= 0) meets the plane. False when the ray is
// nearly parallel to it (|normal . dir| < 0.001) or the plane lies behind the origin.
bool IntersectRayPlane(const Vect3f& dir, const Vec4f& plane, const Vect3f& origin, Vect3f& out);

// The part of the polygon in[0..n) inside the plane, written to out (at most capacity
// points; further points are dropped). Returns the number of points written.
int ClipPolygonByPlane(Vect3f* out, int capacity, const Vec4f& plane, const Vect3f* in, int n);
int ClipPolygonByPlane(ClipPolygon& out, const Vec4f& plane, const ClipPolygon& in);

// Every point of the polygon with, before each point, the point where the edge into it
// crosses the plane (ends on opposite sides). Returns the number of points written.
int SplitPolygonByPlane(Vect3f* out, int capacity, const Vec4f& plane, const Vect3f* in, int n);
int SplitPolygonByPlane(ClipPolygon& out, const Vec4f& plane, const ClipPolygon& in);
