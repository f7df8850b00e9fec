#include "render/geometry/ray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

const Aabb kBox{{-1, -2, -3}, {1, 2, 3}};

TEST(Ray, PrepareSelectorsAndInverse) {
    Ray r;
    Ray::prepare({1, 2, 3}, r, {0.0009f, -0.5f, 0});
    EXPECT_EQ(r.origin, Vect3f(1, 2, 3));
    EXPECT_EQ(r.inverse, Vect3f(0, -2, 0));  // below 0.001 counts as parallel
    EXPECT_EQ(r.selector[0], 0);
    EXPECT_EQ(r.selector[1], 3);
    EXPECT_EQ(r.selector[2], 3);  // 0 is not > 0
    Ray::prepare({0, 0, 0}, r, {-0.001f, 0.001f, 4});
    EXPECT_EQ(r.inverse, Vect3f(1 / -0.001f, 1 / 0.001f, 0.25f));
}

TEST(RayIntersectsBox, ExactCases) {
    struct Case {
        Vect3f origin, dir;
        bool hit;
        float t;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, true, 0},           // origin inside
        {{1, 2, 3}, {1, 1, 1}, true, 0},           // origin on a corner counts as inside
        {{-5, 0, 0}, {1, 0, 0}, true, 4},          // x slab
        {{0, 10, 0}, {0, -2, 0}, true, 4},         // y slab from above
        {{0.5f, 0.5f, -7}, {0, 0, 1}, true, 4},    // z slab
        {{-5, 0, 0}, {1, 0.5f, 0}, true, 4},       // enters the x face at y = 2
        {{-5, 0, 0}, {1, 1, 0}, false, 0},         // passes above the box
        {{5, 0, 0}, {1, 0, 0}, true, -6},          // pointing away: a hit behind the origin
        // Parallel to x, beside the box on x but within its y and z range: no hit.
        {{5, 0, 0}, {0, 1, 0}, false, 0},
        {{5, 0, 0}, {0, 0, -1}, false, 0},
        // Parallel to y, within the x and z range: enters through the y face.
        {{0.5f, -9, 1}, {0, 1, 0}, true, 7},
    };
    for (const Case& c : cases) {
        Ray r;
        Ray::prepare(c.origin, r, c.dir);
        float t = 123;
        EXPECT_EQ(RayIntersectsBox(r, kBox, t), c.hit) << c.origin.x << "," << c.origin.y << "," << c.origin.z;
        if (c.hit) {
            EXPECT_NEAR(t, c.t, 1e-5f);
        }
    }
}

// The slab method on the whole line: entry parameter where the line enters the box.
bool LineEntry(const Vect3f& o, const Vect3f& d, const Aabb& b, float& enter, float& exit) {
    enter = -1e30f, exit = 1e30f;
    const float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
    for (int i = 0; i < 3; ++i) {
        float t0 = (b.at(i) - oo[i]) / dd[i], t1 = (b.at(i + 3) - oo[i]) / dd[i];
        enter = std::max(enter, std::min(t0, t1));
        exit = std::min(exit, std::max(t0, t1));
    }
    return enter <= exit;
}

TEST(RayIntersectsBox, AgreesWithSlabMethodAwayFromEdges) {
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> pos(-10, 10), dir(-1, 1);
    int hits = 0;
    for (int n = 0; n < 20000; ++n) {
        Vect3f o(pos(rng), pos(rng), pos(rng)), d(dir(rng), dir(rng), dir(rng));
        if (std::min({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)}) < 0.01f) continue;
        if (o.x >= -1 && o.x <= 1 && o.y >= -2 && o.y <= 2 && o.z >= -3 && o.z <= 3) continue;
        float enter, exit;
        bool want = LineEntry(o, d, kBox, enter, exit);
        if (std::fabs(exit - enter) < 0.01f) continue;  // grazing an edge: the margins decide
        Ray r;
        Ray::prepare(o, r, d);
        float t;
        ASSERT_EQ(RayIntersectsBox(r, kBox, t), want) << n;
        if (want) {
            EXPECT_NEAR(t, enter, 1e-3f * std::max(1.0f, std::fabs(enter)));
            ++hits;
        }
    }
    EXPECT_GT(hits, 1000);
}

}  // namespace
