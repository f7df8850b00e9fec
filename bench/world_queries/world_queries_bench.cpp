// Scene queries of the World over 10,000 and 100,000 static boxes: the visibility walk
// with random frusta, the nearest-hit ray cast with random segments and the rectangle
// query with random rectangles, each beside a brute-force loop over the same objects in
// the same run. Then the collision tree: building over 10,000 and 100,000 triangles, and
// segments per second against the brute-force nearest hit. Figures: time per query or
// build and items_per_second; no target.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "render/geometry/tests/test_util.h"
#include "world/navigation/collision/collision_tree.h"
#include "world/scene/world.h"

namespace {

// Raised by each submitted box, so the tree walk and the brute-force loop do the same small work
// per visible object and leave a result behind.
std::size_t g_sink = 0;

class BoxObject : public StaticWorldObject {
 public:
  // The base constructor receives the world before the box is set, so the tree must be rebuilt
  // after construction for its nodes to see the real bounds.
  BoxObject(World* w, const Aabb& b) : StaticWorldObject(w) { box = b; }
  void submit() override { ++g_sink; }
  bool intersectRay(const Ray& ray, float& t) override { return RayIntersectsBox(ray, box, t); }
};

// Boxes of up to 4 units (one in 20 up to 40) scattered over a square whose side grows
// with the count, so that density stays that of a location.
struct Scene {
  // Declared before the objects so that it is destroyed after them: each object was constructed
  // with a pointer to this world.
  World world;
  std::vector<std::unique_ptr<BoxObject>> objects;
  float extent;
  std::vector<std::unique_ptr<CameraFrustum>> frusta;
  std::vector<std::pair<Vect3f, Vect3f>> rays;
  std::vector<std::array<float, 4>> rects;

  // The side is 8 * sqrt(n), about 800 units for 10,000 boxes and 2,530 for 100,000, which leaves
  // 64 square units of ground per box at either size. The fixed seed gives the same scene and
  // queries in each run.
  explicit Scene(int n) : extent(std::sqrt(float(n)) * 8) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> p(0, extent), z(0, 20), s(0.2f, 4), u(-1, 1);
    for (int i = 0; i < n; ++i) {
      const float k = i % 20 == 0 ? 10.0f : 1.0f;
      const Vect3f a{p(rng), p(rng), z(rng)};
      // Braced initialisers are evaluated left to right, so the random numbers are drawn in a
      // fixed order. Every size is positive, which keeps min below max on each axis.
      objects.push_back(std::make_unique<BoxObject>(&world, Aabb{a, a + Vect3f{s(rng) * k, s(rng) * k, s(rng) * k}}));
    }
    world.rebuildTree();
    for (int i = 0; i < 64; ++i) {
      // The eye is 30 to 50 units up and the direction has z = -1 before normalising, so each view
      // looks down into the boxes.
      const Vect3f eye{p(rng), p(rng), 30 + z(rng)};
      frusta.push_back(std::make_unique<CameraFrustum>(eye, Vect3f{u(rng), u(rng), -1}.normalize(), 1.0f, 1.5f, 1.0f, 150.0f));
      // Camera-like segments: down into the scene from above, 200 units long at most.
      const Vect3f from{p(rng), p(rng), 40};
      // The second vector is the displacement from the start, not the end point. It drops 40 to 60
      // units from height 40, so each segment ends at or below the ground and passes through the
      // full range of box base heights.
      rays.push_back({from, Vect3f{u(rng) * 100, u(rng) * 100, -40 - z(rng)}});
      const float x = p(rng), y = p(rng);
      // Stored as min x, min y, max x, max y, the order the brute-force test reads.
      rects.push_back({x, y, x + 8, y + 8});
    }
  }
};

// Builds each scene on first use and shares it between the rows. The slot is chosen by n <= 10000,
// not by the exact count, so only one size on each side of that limit can be used: a later call
// with another n gets the scene already there.
Scene& SceneOf(int n) {
  static std::unique_ptr<Scene> small, large;
  auto& s = n <= 10000 ? small : large;
  if (!s) s = std::make_unique<Scene>(n);
  return *s;
}

void BM_SubmitTreeObjects(benchmark::State& state) {
  Scene& s = SceneOf(int(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    // The walk takes its frustum from this global, which is therefore set before each call and
    // cleared after the loop.
    g_worldCullFrustum = &s.frusta[i++ % s.frusta.size()]->frustum;
    s.world.submitTreeObjects();
  }
  g_worldCullFrustum = nullptr;
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}

void BM_SubmitBruteForce(benchmark::State& state) {
  Scene& s = SceneOf(int(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const Frustum& f = s.frusta[i++ % s.frusta.size()]->frustum;
    // A true result from testBox means the box is left out.
    for (auto& o : s.objects)
      if (!f.testBox(o->box, true)) o->submit();
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}

void BM_RayCast(benchmark::State& state) {
  Scene& s = SceneOf(int(state.range(0)));
  std::size_t i = 0;
  float t;
  for (auto _ : state) {
    const auto& r = s.rays[i++ % s.rays.size()];
    benchmark::DoNotOptimize(s.world.rayCast(r.first, r.second, RayFilter{}, t));
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}

void BM_RayCastBruteForce(benchmark::State& state) {
  Scene& s = SceneOf(int(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& r = s.rays[i++ % s.rays.size()];
    Ray ray;
    Ray::prepare(r.first, ray, r.second);
    // Ray parameters are fractions of the segment, so starting at 1 limits hits to those before
    // its end.
    float best = 1;
    WorldObject* hit = nullptr;
    for (auto& o : s.objects) {
      float t;
      // The box test and t < best come first to spare the virtual call: with best at 0.4, a box
      // entered at 0.6 is dropped at once. intersectRay then overwrites t, so it is compared
      // again.
      if (RayIntersectsBox(ray, o->box, t) && t >= 0 && t < best && o->intersectRay(ray, t) && t < best) {
        best = t;
        hit = o.get();
      }
    }
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}

// Also called directly by the brute-force loop, which ignores the result, so both rows count a hit
// the same way.
bool Count(void* n, StaticWorldObject*) {
  ++*static_cast<std::size_t*>(n);
  return false;
}

void BM_QueryRect(benchmark::State& state) {
  Scene& s = SceneOf(int(state.range(0)));
  std::size_t i = 0, found = 0;
  for (auto _ : state) s.world.queryRect(s.rects[i++ % s.rects.size()].data(), RectCallback{&found, Count});
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}

void BM_QueryRectBruteForce(benchmark::State& state) {
  Scene& s = SceneOf(int(state.range(0)));
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    const float* r = s.rects[i++ % s.rects.size()].data();
    // Edges are inclusive and z is ignored: for a rectangle from x = 10 to 18, a box whose min x
    // is 18 still counts.
    for (auto& o : s.objects)
      if (o->box.min.x <= r[2] && o->box.max.x >= r[0] && o->box.min.y <= r[3] && o->box.max.y >= r[1])
        Count(&found, o.get());
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}

// A triangle soup of n small triangles in a cube whose side grows with the count.
std::vector<CollisionTree::TriVForBuild> Soup(int n, float& side) {
  // Side 4 * cbrt(n) gives 64 cubic units per triangle at any n. It is handed back because the
  // rays must span the same cube.
  std::mt19937 rng(11);
  side = std::cbrt(float(n)) * 4;
  std::uniform_real_distribution<float> p(0, side), d(-2, 2);
  std::vector<CollisionTree::TriVForBuild> tris(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& t = tris[std::size_t(i)];
    t.tag = i;
    t.p = {p(rng), p(rng), p(rng)};
    t.q = t.p + Vect3f{d(rng), d(rng), d(rng)};
    t.r = t.p + Vect3f{d(rng), d(rng), d(rng)};
  }
  return tris;
}

void BM_CollisionBuild(benchmark::State& state) {
  float side;
  auto tris = Soup(int(state.range(0)), side);
  CollisionTree tree;
  // The same tree object is built again each time, so from the second iteration on it already
  // holds a tree. Items here are triangles, not queries.
  for (auto _ : state) tree.build(int(tris.size()), tris.data());
  state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// Segments between two random points of the cube, with b - a unnormalised so that t = 1 is the end
// point. The fixed seed gives the tree and the brute-force row identical rays.
struct RaySet {
  std::vector<Ray> rays;
  explicit RaySet(float side) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> p(0, side);
    for (int i = 0; i < 256; ++i) {
      Ray r;
      const Vect3f a{p(rng), p(rng), p(rng)}, b{p(rng), p(rng), p(rng)};
      Ray::prepare(a, r, b - a);
      rays.push_back(r);
    }
  }
};

void BM_CollisionRays(benchmark::State& state) {
  float side;
  auto tris = Soup(int(state.range(0)), side);
  CollisionTree tree;
  tree.build(int(tris.size()), tris.data());
  RaySet set(side);
  std::size_t i = 0;
  float t;
  for (auto _ : state) benchmark::DoNotOptimize(tree.intersectRay(set.rays[i++ % set.rays.size()], t));
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}

void BM_CollisionRaysBruteForce(benchmark::State& state) {
  float side;
  auto tris = Soup(int(state.range(0)), side);
  std::vector<CollisionTriangle> made;
  // Triangles are prepared before the timed loop, as the tree is in the row above, so only
  // intersection is measured.
  for (const auto& s : tris) made.push_back(CollisionTree::makeTriangle(s.p, s.q, s.r, s.tag));
  RaySet set(side);
  std::size_t i = 0;
  for (auto _ : state) {
    const Ray& r = set.rays[i++ % set.rays.size()];
    // Reset for each ray, then passed from triangle to triangle to carry the nearest hit so far.
    float best = 1;
    for (const CollisionTriangle& c : made) CollisionTree::intersectTriangle(c, r, best);
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}

// The two sizes match the two slots of SceneOf; a new size needs a slot of its own.
BENCHMARK(BM_SubmitTreeObjects)->Arg(10000)->Arg(100000);
BENCHMARK(BM_SubmitBruteForce)->Arg(10000)->Arg(100000);
BENCHMARK(BM_RayCast)->Arg(10000)->Arg(100000);
BENCHMARK(BM_RayCastBruteForce)->Arg(10000)->Arg(100000);
BENCHMARK(BM_QueryRect)->Arg(10000)->Arg(100000);
BENCHMARK(BM_QueryRectBruteForce)->Arg(10000)->Arg(100000);
BENCHMARK(BM_CollisionBuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollisionRays)->Arg(10000)->Arg(100000);
BENCHMARK(BM_CollisionRaysBruteForce)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
