#include "render/geometry/frustum.h"

#include <gtest/gtest.h>

#include <random>

#include "render/geometry/tests/test_util.h"

namespace {

// An axis-aligned unit frustum from hand-made planes: -1 <= x, y <= 1, 0 <= z <= 1.
Frustum BoxFrustum() {
    Frustum f;
    f.planes[0] = {-1, 0, 0, -1};
    f.planes[1] = {1, 0, 0, -1};
    f.planes[2] = {0, -1, 0, -1};
    f.planes[3] = {0, 1, 0, -1};
    f.planes[4] = {0, 0, -1, 0};
    f.planes[5] = {0, 0, 1, -1};
    f.flags = 0;
    for (int i = 0; i < 6; ++i) {
        const Vec4f& p = f.planes[i];
        f.flags |= (p.x < 0 ? 1u : 0u) << 3 * i | (p.y < 0 ? 2u : 0u) << 3 * i | (p.z < 0 ? 4u : 0u) << 3 * i;
    }
    f.box = {{-1, -1, 0}, {1, 1, 1}};
    f.sphere = {{0, 0, 0.5f}, 2};
    return f;
}

TEST(Frustum, FromMatrixBuildsPlanesCornersBoxAndSphere) {
    CameraFrustum cam(Vect3f(3, 4, -2), Vect3f(1, -0.3f, 0.6f));
    const Frustum& f = cam.frustum;
    for (int i = 0; i < 6; ++i) {
        const Vec4f& p = f.planes[i];
        EXPECT_NEAR(p.xyz().length(), 1, 1e-5f);
        uint32_t bits = (f.flags >> 3 * i) & 7;
        EXPECT_EQ(bits, (p.x < 0 ? 1u : 0u) | (p.y < 0 ? 2u : 0u) | (p.z < 0 ? 4u : 0u));
    }
    EXPECT_EQ(f.flags >> 18, 0u);
    for (int k = 0; k < 8; ++k) {
        // Each corner maps back to its clip-space point.
        Vec4f clip;
        Mat4f::transformVec4(clip, cam.viewProj, ToVec4(cam.corners[k], 1));
        EXPECT_NEAR(clip.x / clip.w, k & 1 ? 1 : -1, 1e-4f);
        EXPECT_NEAR(clip.y / clip.w, k & 2 ? 1 : -1, 1e-4f);
        EXPECT_NEAR(clip.z / clip.w, k & 4 ? 1 : 0, 1e-4f);
        EXPECT_TRUE(cam.corners[k].x >= f.box.min.x && cam.corners[k].x <= f.box.max.x);
        EXPECT_TRUE(cam.corners[k].z >= f.box.min.z && cam.corners[k].z <= f.box.max.z);
        EXPECT_LE((cam.corners[k] - f.sphere.centre).length(), f.sphere.radius + 1e-4f);
        // The far corners lie on the far plane; the near corners (clip depth 0) lie inside
        // the near plane, which culls at clip depth -w.
        if (k & 4)
            EXPECT_NEAR(PlaneDistance(f.planes[5], cam.corners[k]), 0, 1e-3f);
        else
            EXPECT_LT(PlaneDistance(f.planes[4], cam.corners[k]), 0);
    }

    // Without corner storage the box and sphere are still built.
    Frustum bare;
    Frustum::fromMatrix(cam.viewProj, bare, cam.inverse);
    EXPECT_EQ(bare.box.min, f.box.min);
    EXPECT_EQ(bare.sphere.radius, f.sphere.radius);
}

// Culling tests against the plane-by-plane evaluation of the eight box corners.
TEST(Frustum, BoxAndPointTestsAgreeWithCornerEvaluation) {
    CameraFrustum cam(Vect3f(0, 2, 0), Vect3f(0.2f, -0.1f, -1));
    const Frustum& f = cam.frustum;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> pos(-60, 60), size(0.01f, 15);
    int culled = 0, inside = 0;
    for (int n = 0; n < 20000; ++n) {
        Vect3f c(pos(rng), pos(rng) * 0.5f, pos(rng));
        Vect3f h(size(rng), size(rng), size(rng));
        Aabb box{c - h, c + h};
        Vect3f corners[8];
        Aabb::corners(corners, box);
        bool allOutsideOne = false, allInsideAll = true, noneStrictlyInsideOne = false;
        for (const Vec4f& p : f.planes) {
            bool allOut = true, anyIn = false;
            for (const Vect3f& k : corners) {
                float d = PlaneDistance(p, k);
                allOut = allOut && d > 0;
                allInsideAll = allInsideAll && d <= 0;
                anyIn = anyIn || d < 0;
            }
            allOutsideOne = allOutsideOne || allOut;
            noneStrictlyInsideOne = noneStrictlyInsideOne || !anyIn;
        }
        ASSERT_EQ(f.testBox(box, false), allOutsideOne);
        ASSERT_EQ(f.containsBox(box), allInsideAll);
        ASSERT_EQ(f.testPoints(corners, 8), noneStrictlyInsideOne);
        culled += allOutsideOne;
        inside += allInsideAll;
    }
    // The sample covers both outcomes of both tests.
    EXPECT_GT(culled, 100);
    EXPECT_GT(inside, 10);
}

TEST(Frustum, SphereTestAgreesWithBoundingSphereAndPlanes) {
    CameraFrustum cam(Vect3f(1, 1, 1), Vect3f(-1, 0, -1));
    const Frustum& f = cam.frustum;
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> pos(-60, 60), rad(0.01f, 10);
    for (int n = 0; n < 20000; ++n) {
        BoundingSphere s{{pos(rng), pos(rng), pos(rng)}, rad(rng)};
        float r = f.sphere.radius + s.radius;
        bool want = r * r <= (s.centre - f.sphere.centre).lengthSq();
        for (const Vec4f& p : f.planes) want = want || PlaneDistance(p, s.centre) > s.radius;
        ASSERT_EQ(f.testSphere(s), want);
    }
}

TEST(Frustum, ExactEdgeCases) {
    const Frustum f = BoxFrustum();
    // Touching the frustum's bounding sphere exactly is culled.
    EXPECT_TRUE(f.testSphere({{3, 0, 0.5f}, 1}));
    EXPECT_FALSE(f.testSphere({{1.9f, 0, 0.5f}, 1}));
    // Centre exactly one radius outside a plane: visible.
    EXPECT_FALSE(f.testSphere({{1.5f, 0, 0.5f}, 0.5f}));
    EXPECT_TRUE(f.testSphere({{1.5f, 0, 0.5f}, 0.25f}));
    // A box whose nearest corner lies on a plane is not culled by it.
    EXPECT_FALSE(f.testBox({{1, 0, 0}, {2, 0.5f, 0.5f}}, false));
    EXPECT_TRUE(f.testBox({{1.5f, 0, 0}, {2, 0.5f, 0.5f}}, false));
    // All points on one plane: culled.
    const Vect3f onPlane[] = {{1, 0, 0.5f}, {1, 0.5f, 0.2f}, {1, -1, 1}};
    EXPECT_TRUE(f.testPoints(onPlane, 3));
    const Vect3f oneIn[] = {{1, 0, 0.5f}, {0.999f, 0, 0.5f}};
    EXPECT_FALSE(f.testPoints(oneIn, 2));
    EXPECT_TRUE(f.containsBox({{-1, -1, 0}, {1, 1, 1}}));
    EXPECT_FALSE(f.containsBox({{-1, -1, 0}, {1.01f, 1, 1}}));
}

TEST(Frustum, ExactBoxTest) {
    CameraFrustum cam(Vect3f(0, 0, 0), Vect3f(0, 0, -1), 1.0f, 1.0f, 1, 50);
    const Frustum& f = cam.frustum;
    // Just beyond the edge where the right and far planes meet (x <= 0.5463 * -z, z >= -50):
    // each plane alone keeps the box, but no point of it is inside both.
    Aabb edge{{27.5f, -1, -55}, {35, 1, -49}};
    ASSERT_FALSE(f.testBox(edge, false));
    EXPECT_TRUE(f.testBox(edge, true));
    // A box that reaches into the view through one face is visible.
    EXPECT_FALSE(f.testBox({{-1, -1, -20}, {1, 1, -10}}, true));
    EXPECT_FALSE(f.testBox({{5, -1, -25}, {40, 1, -20}}, true));
    // A box that holds the whole frustum is visible too.
    EXPECT_FALSE(f.testBox({{-100, -100, -100}, {100, 100, 100}}, true));
    EXPECT_FALSE(f.testBox({{-100, -100, -100}, {100, 100, 100}}, false));
}

TEST(Clipping, ClipPolygonByPlane) {
    const Vec4f plane{1, 0, 0, -1};  // keeps x <= 1
    struct Case {
        std::vector<Vect3f> in, want;
    };
    const Case cases[] = {
        {{}, {}},
        {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 2, 0}}},
        {{{2, 0, 0}, {3, 0, 0}, {2, 1, 0}}, {}},                           // wholly outside
        {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},  // touching kept
        // A point just outside: the crossing into it is kept, the one back from it lies within
        // the margin and is not added.
        {{{0, 0, 0}, {1.0005f, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
    };
    for (const Case& c : cases) {
        Vect3f out[16];
        int n = ClipPolygonByPlane(out, 16, plane, c.in.data(), int(c.in.size()));
        ASSERT_EQ(n, int(c.want.size()));
        for (int i = 0; i < n; ++i) EXPECT_TRUE(out[i].nearlyEqual(c.want[i])) << i;
    }
}

TEST(Clipping, FullPolygonDoesNotOverflow) {
    // A convex decagon cut near one vertex gains a point; the polygon keeps ten.
    ClipPolygon in, out;
    for (int i = 0; i < 10; ++i) {
        float a = 6.2831855f * i / 10;
        in.append({std::cos(a), std::sin(a), 0});
    }
    EXPECT_FALSE(in.append({0, 0, 0}));
    EXPECT_EQ(ClipPolygonByPlane(out, Vec4f(1, 0, 0, -0.95f), in), 10);
    for (int i = 0; i < out.count; ++i) EXPECT_LE(out.points[i].x, 0.9501f);
}

TEST(Clipping, FrustumClipsQuadToItsCrossSection) {
    const Frustum f = BoxFrustum();
    ClipPolygon quad;
    for (Vect3f p : {Vect3f(-5, -5, 0.5f), Vect3f(5, -5, 0.5f), Vect3f(5, 5, 0.5f), Vect3f(-5, 5, 0.5f)}) quad.append(p);
    f.clipPolygon(quad);
    ASSERT_EQ(quad.count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(std::fabs(quad.points[i].x), 1);
        EXPECT_FLOAT_EQ(std::fabs(quad.points[i].y), 1);
    }
    ClipPolygon outside;
    for (Vect3f p : {Vect3f(-5, -5, 2), Vect3f(5, -5, 2), Vect3f(5, 5, 2)}) outside.append(p);
    f.clipPolygon(outside);
    EXPECT_EQ(outside.count, 0);
}

TEST(Clipping, SplitPolygonByPlane) {
    const Vec4f plane{1, 0, 0, 0};
    const Vect3f square[] = {{-1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 1, 0}};
    Vect3f out[16];
    ASSERT_EQ(SplitPolygonByPlane(out, 16, plane, square, 4), 6);
    const Vect3f want[] = {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}};
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(out[i].nearlyEqual(want[i])) << i;

    // Both ends of the crossing edges within 0.0005 of the plane: the crossing cannot be
    // computed, and the input points come back alone, none of them unset.
    const Vect3f thin[] = {{-0.0004f, 0, 0}, {0.0004f, 1, 0}, {0.0004f, 1, 1}};
    Vect3f guard[8];
    for (Vect3f& g : guard) g = {99, 99, 99};
    ASSERT_EQ(SplitPolygonByPlane(guard, 8, plane, thin, 3), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(guard[i], thin[i]);
}

TEST(IntersectRayPlane, MarginsAndDirection) {
    const Vec4f plane{1, 0, 0, 0};
    Vect3f out;
    // n . dir exactly 0.001 still intersects.
    ASSERT_TRUE(IntersectRayPlane({0.001f, 0, 0}, plane, {-0.002f, 5, 0}, out));
    EXPECT_NEAR(out.x, 0, 1e-6f);
    EXPECT_EQ(out.y, 5);
    EXPECT_FALSE(IntersectRayPlane({0.0009f, 1, 0}, plane, {-1, 0, 0}, out));
    // The plane just behind the origin: t slightly below 0.
    EXPECT_FALSE(IntersectRayPlane({1, 0, 0}, plane, {0.0001f, 0, 0}, out));
    EXPECT_TRUE(IntersectRayPlane({1, 0, 0}, plane, {-0.0001f, 0, 0}, out));
    EXPECT_TRUE(IntersectRayPlane({-2, 0, 0}, plane, {3, 1, 1}, out));
    EXPECT_TRUE(out.nearlyEqual({0, 1, 1}));
}

}  // namespace
