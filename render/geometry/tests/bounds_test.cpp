/*
 * Checks box operations, sphere transforms, circumspheres and minimal enclosing spheres, first on
 * small values worked out by hand, then on degenerate and seeded random points. For general point
 * sets, BruteForceRadius supplies a reference radius in double, and ExpectMinimalSphere checks
 * both enclosure and size against it. The deep frusta are instead held to the bound given by their
 * corners' box.
 */
#include "render/geometry/bounds.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "render/geometry/tests/test_util.h"

namespace {

TEST(Aabb, CornersMergeGrow) {
    Aabb b{{0, 1, 2}, {10, 11, 12}};
    Vect3f c[8];
    Aabb::corners(c, b);
    const Vect3f want[8] = {{0, 1, 2},  {10, 1, 2},  {0, 11, 2},  {10, 11, 2},
                            {0, 1, 12}, {10, 1, 12}, {0, 11, 12}, {10, 11, 12}};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(c[k], want[k]) << k;

    Aabb m = b;
    m.merge({{-1, 5, 5}, {3, 20, 6}});
    EXPECT_EQ(m.min, Vect3f(-1, 1, 2));
    EXPECT_EQ(m.max, Vect3f(10, 20, 12));
    // Only min y and max z move; x = 0 already lies between -1 and 10.
    GrowBoxByPoint(m, {0, -7, 30});
    EXPECT_EQ(m.min, Vect3f(-1, -7, 2));
    EXPECT_EQ(m.max, Vect3f(10, 20, 30));
    EXPECT_EQ(b.at(0), 0);
    // Index 4 is past the three min floats, so it reads max y.
    EXPECT_EQ(b.at(4), 11);
}

TEST(Aabb, TransformedCornersAndFaces) {
    Aabb b{{0, 0, 0}, {1, 2, 3}};
    Mat4f m;
    m.setScale({2, 2, 2});
    m.m[3][0] = 5;
    m.m[3][3] = 7;  // no division by w
    Vect3f c[8];
    TransformBoxCorners(b, c, m);
    EXPECT_EQ(c[0], Vect3f(5, 0, 0));
    // Corner (1, 2, 3) doubles to (2, 4, 6) and moves by 5 along x. Dividing by the 7 in [3][3]
    // would give x = 1 instead.
    EXPECT_EQ(c[7], Vect3f(7, 4, 6));

    Vect3f k[8];
    Aabb::corners(k, b);
    ClipPolygon faces[6];
    faces[1].append({9, 9, 9});  // points are appended after what is there
    BoxFacePolygons(faces, k);
    // Face order x min, x max, y min, y max, z min, z max; every point on its face.
    const float value[6] = {0, 1, 0, 2, 0, 3};
    for (int f = 0; f < 6; ++f) {
        int first = f == 1 ? 1 : 0;
        ASSERT_EQ(faces[f].count, first + 4);
        for (int i = first; i < faces[f].count; ++i) {
            const Vect3f& p = faces[f].points[i];
            // Faces come in min and max pairs, so f / 2 is the axis.
            EXPECT_EQ(f / 2 == 0 ? p.x : f / 2 == 1 ? p.y : p.z, value[f]) << f;
        }
    }
    // x min face: corners 0, 2, 6, 4 (m = y bit, n = z bit).
    EXPECT_EQ(faces[0].points[1], k[2]);
    EXPECT_EQ(faces[0].points[2], k[6]);
    EXPECT_EQ(faces[0].points[3], k[4]);
}

TEST(BoundingSphere, TransformSphere) {
    Mat4f m;
    m.setScale({1, 3, 2});
    m.m[3][0] = 10;
    // This also shows that the fourth column stays out of the axis lengths: counted in, row 0
    // would be about 5.1 long and the radius about 10.2 instead of 2 * 3.
    m.m[0][3] = 5;  // ignored: no division
    BoundingSphere s = TransformSphere(m, {{1, 1, 1}, 2});
    EXPECT_EQ(s.centre, Vect3f(11, 3, 2));
    EXPECT_EQ(s.radius, 6);  // the largest axis scale
}

TEST(BoundingSphere, Circumspheres) {
    // The third argument is o, here the right angle of the triangle, so the centre is the midpoint
    // of the opposite side.
    BoundingSphere s3 = CircumsphereOf3({2, 0, 0}, {0, 2, 0}, {0, 0, 0});
    EXPECT_TRUE(s3.centre.nearlyEqual({1, 1, 0}));
    EXPECT_NEAR(s3.radius, std::sqrt(2.0f), 1e-6f);
    // The four points are corners of a cube with side 2, so the centre is the cube's and the
    // radius is half its diagonal.
    BoundingSphere s4 = CircumsphereOf4({2, 0, 0}, {0, 2, 0}, {0, 0, 0}, {0, 0, 2});
    EXPECT_TRUE(s4.centre.nearlyEqual({1, 1, 1}));
    EXPECT_NEAR(s4.radius, std::sqrt(3.0f), 1e-6f);
}

// Brute force in double: the smallest of the spheres through 2, 3 or 4 of the points that
// holds them all.
struct D3 {
    double x, y, z;
};
D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// A minimal enclosing sphere is fixed by at most four points on its surface, so trying the centre
// of each pair, triple and quadruple finds it. The work grows with about the fifth power of the
// point count, which suits only small sets. Fewer than two points leave the result at 1e300.
double BruteForceRadius(const std::vector<Vect3f>& pts) {
    std::vector<D3> p;
    for (const Vect3f& v : pts) p.push_back({v.x, v.y, v.z});
    const size_t n = p.size();
    double best = 1e300;
    // The radius is the distance to the farthest point, so any centre passed in yields an
    // enclosing sphere and best cannot fall below the true minimum, rounding aside.
    auto consider = [&](D3 c) {
        double r2 = 0;
        for (const D3& q : p) r2 = std::max(r2, Dot(Sub(q, c), Sub(q, c)));
        best = std::min(best, std::sqrt(r2));
    };
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            consider({(p[i].x + p[j].x) / 2, (p[i].y + p[j].y) / 2, (p[i].z + p[j].z) / 2});
            for (size_t k = j + 1; k < n; ++k) {
                // Edges are taken from p[k]. With p[k] at the origin, u = (2, 0, 0) and v = (0, 2,
                // 0), uv is (0, 0, 4), den is 32 and c is (32, 32, 0), so the centre is (1, 1, 0).
                D3 u = Sub(p[i], p[k]), v = Sub(p[j], p[k]), uv = Cross(u, v);
                double den = 2 * Dot(uv, uv);
                // Collinear triples have no circumcentre; the pairs already cover them.
                if (den > 1e-12) {
                    D3 a = {Dot(u, u) * v.x - Dot(v, v) * u.x, Dot(u, u) * v.y - Dot(v, v) * u.y,
                            Dot(u, u) * v.z - Dot(v, v) * u.z};
                    D3 c = Cross(a, uv);
                    consider({p[k].x + c.x / den, p[k].y + c.y / den, p[k].z + c.z / den});
                }
                for (size_t l = k + 1; l < n; ++l) {
                    D3 w = Sub(p[l], p[k]);
                    // This is six times the tetrahedron's signed volume, near zero for coplanar
                    // points, whose minimal sphere is found from pairs and triples.
                    double det = Dot(u, Cross(v, w));
                    if (std::fabs(det) < 1e-9) continue;
                    D3 vw = Cross(v, w), wu = Cross(w, u);
                    double s = 1 / (2 * det);
                    consider({p[k].x + (Dot(u, u) * vw.x + Dot(v, v) * wu.x + Dot(w, w) * uv.x) * s,
                              p[k].y + (Dot(u, u) * vw.y + Dot(v, v) * wu.y + Dot(w, w) * uv.y) * s,
                              p[k].z + (Dot(u, u) * vw.z + Dot(v, v) * wu.z + Dot(w, w) * uv.z) * s});
                }
            }
        }
    return best;
}

void ExpectMinimalSphere(const std::vector<Vect3f>& pts, const BoundingSphere& s) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(std::isfinite(s.radius) && std::isfinite(s.centre.x));
    // Float error grows with the coordinates, so the tolerances scale with the largest distance
    // from the origin.
    float scale = 0;
    for (const Vect3f& p : pts) scale = std::max(scale, p.length());
    for (const Vect3f& p : pts) EXPECT_LE((p - s.centre).length(), s.radius + 1e-5f * scale);
    // The fixed slack leaves room for the 0.001 margin in the radii.
    EXPECT_LE(s.radius, BruteForceRadius(pts) + 0.0021 + 1e-5 * scale);
}

TEST(BoundingSphere, MinimalSphereAgainstBruteForce) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> d(-10, 10);
    for (int n = 0; n < 300; ++n) {
        // Sizes cycle from 2 to 10, and each third set is flattened in z to bring it close to
        // coplanar.
        std::vector<Vect3f> pts(2 + n % 9);
        for (Vect3f& p : pts) p = {d(rng), d(rng), d(rng) * (n % 3 == 0 ? 0.1f : 1.0f)};
        // The pointers get reordered while pts stays put. At depth 0 there is no support set, so
        // nothing has to be stored before the first pointer.
        std::vector<const Vect3f*> ptrs;
        for (const Vect3f& p : pts) ptrs.push_back(&p);
        ExpectMinimalSphere(pts, MinimalBoundingSphere(ptrs.data(), int(ptrs.size()), 0));
    }
}

TEST(BoundingSphere, DegenerateSets) {
    // Coincident, collinear and coplanar points.
    const std::vector<std::vector<Vect3f>> sets = {
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1.5f, 0, 0}},
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5f, 0.5f, 0}, {2, 2, 0}},
        {{-1, -1, 5}, {1, -1, 5}, {-1, 1, 5}, {1, 1, 5}, {-1, -1, 5}, {1, 1, 5}, {0, 0, 5}, {1, -1, 5}},
    };
    // For the collinear set the reference skips all triples, and the pair 0 and 3 gives centre 1.5
    // and radius 1.5. The coincident set has reference radius 0.
    for (const auto& pts : sets) {
        std::vector<const Vect3f*> ptrs;
        for (const Vect3f& p : pts) ptrs.push_back(&p);
        ExpectMinimalSphere(pts, MinimalBoundingSphere(ptrs.data(), int(ptrs.size()), 0));
    }
}

TEST(BoundingSphere, FrustumCorners) {
    std::mt19937 rng(37);
    std::uniform_real_distribution<float> d(-1, 1);
    for (int n = 0; n < 100; ++n) {
        Vect3f dir(d(rng), d(rng), d(rng));
        if (dir.length() < 0.1f || std::fabs(dir.normalize().y) > 0.99f) continue;
        CameraFrustum cam(Vect3f(d(rng), d(rng), d(rng)) * 100, dir, 0.3f + std::fabs(d(rng)), 1.3f, 0.5f,
                          5 + 100 * std::fabs(d(rng)));
        std::vector<Vect3f> pts(cam.corners, cam.corners + 8);
        Vect3f before[8];
        std::copy(cam.corners, cam.corners + 8, before);
        BoundingSphere s = FrustumBoundingSphere(cam.corners);
        ExpectMinimalSphere(pts, s);
        EXPECT_TRUE(std::equal(before, before + 8, cam.corners));  // the corners stay in place
        // Exact equality: the radius stored in the frustum must match a fresh call on the same
        // corners.
        EXPECT_EQ(s.radius, cam.frustum.sphere.radius);
    }
}

}  // namespace

namespace {

// Deep frusta (far plane thousands of units away): float rounding there is larger than
// the move-to-front's 0.001 margins, so the four coplanar far corners can reach the
// four-point circumsphere. The sphere must still be finite, hold every corner and be no
// larger than the sphere of the corners' box.
TEST(BoundingSphere, DeepFrustaStayEnclosed) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> d(-1, 1);
    int checked = 0;
    for (int n = 0; n < 3000; ++n) {
        Vect3f dir(d(rng), d(rng), d(rng));
        if (dir.length() < 0.1f || std::fabs(dir.normalize().y) > 0.99f) continue;
        const float zf = 2000 + 20000 * std::fabs(d(rng));
        CameraFrustum cam(Vect3f(d(rng), d(rng), d(rng)) * 100, dir, 0.3f + std::fabs(d(rng)), 1.3f,
                          0.5f + std::fabs(d(rng)), zf);
        const BoundingSphere& s = cam.frustum.sphere;
        ASSERT_TRUE(std::isfinite(s.radius) && std::isfinite(s.centre.x) && std::isfinite(s.centre.y) &&
                    std::isfinite(s.centre.z))
            << n;
        const Aabb& box = cam.frustum.box;
        // Half the box diagonal is the radius of the box's own sphere, the upper limit that the
        // replacement guarantees; the factor and the offset absorb rounding.
        ASSERT_LE(s.radius, (box.max - box.min).length() * 0.5f * 1.0001f + 0.01f) << n;
        for (const Vect3f& c : cam.corners) ASSERT_LE((c - s.centre).length(), s.radius * 1.0001f + 0.001f) << n;
        ++checked;
    }
    // Skipped directions do not count, so this keeps the test from passing with few frusta
    // examined.
    EXPECT_GT(checked, 2000);
}

}  // namespace
