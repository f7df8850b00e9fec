// Cloth per frame: 20 capes of 8 columns x 10 rows (top row held), three constraint steps
// at full speed, a 0.01 s solver step, 60 Hz frames and bodies walking at half the fast
// speed (three passes a slice). Reports µs per frame and ns per particle and slice
// beside, in the same run, a plain Verlet mass-spring loop over the same particles and
// links with the same slices and passes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/memory/pools.h"
#include "effects/cloth/tests/cloth_fixture.h"

namespace {

constexpr int kCapes = 20;
constexpr int32_t kColumns = 8;
constexpr int32_t kRows = 10;
constexpr float kFrame = 1.0f / 60;
constexpr int kSlices = 2;  // 1/60 s in steps of at most 0.01 s

struct Cape {
  Cape() : scene(kRows, kColumns), data(cloth_test::CapeData(kColumns)) {
    data.steps = 3;
    data.dt = 0.01f;
    data.fast.stretch = {80, 8};
    data.fast.inertia = 0.8f;
    ClothData::Harmonic& wind = data.harmonics.emplace_back();
    wind.Ax = 2;
    wind.Az = 1;
    cloth = std::make_unique<Cloth>(data, scene.instance);
    cloth->update(kFrame);  // set up
  }
  cloth_test::Scene scene;
  ClothData data;
  std::unique_ptr<Cloth> cloth;
  float x = 0;
};

std::vector<std::unique_ptr<Cape>>& capes() {
  static std::vector<std::unique_ptr<Cape>>* s = [] {
    servlib::initialize();
    InstallAnimSeams();
    auto* v = new std::vector<std::unique_ptr<Cape>>();
    for (int i = 0; i < kCapes; ++i) v->push_back(std::make_unique<Cape>());
    return v;
  }();
  return *s;
}

void Report(benchmark::State& state) {
  const auto kPer = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
  state.counters["per_frame"] = benchmark::Counter(double(state.iterations()), kPer);
  state.counters["per_particle_slice"] =
      benchmark::Counter(double(state.iterations()) * kCapes * kColumns * kRows * kSlices, kPer);
}

void BM_ClothFrame(benchmark::State& state) {
  std::vector<std::unique_ptr<Cape>>& all = capes();
  for (auto _ : state) {
    for (auto& c : all) {
      c->x += 2.5f * kFrame;  // half of the default 5 m/s: three passes a slice
      c->cloth->pose.m[3][0] = c->x;
      c->cloth->update(kFrame);
    }
  }
  benchmark::DoNotOptimize(all[0]->cloth->particles[0].position);
  Report(state);
}
BENCHMARK(BM_ClothFrame)->Unit(benchmark::kMicrosecond);

// The reference: positions and previous positions, gravity, a velocity damping factor,
// and each link pulled to its rest length by half the error at each end.
struct Verlet {
  struct Link {
    int a, b;
    float rest;
  };
  std::vector<Vect3f> position, previous;
  std::vector<char> pinned;
  std::vector<Link> links;
};

void BM_VerletReference(benchmark::State& state) {
  std::vector<std::unique_ptr<Cape>>& all = capes();
  std::vector<Verlet> sims(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const Cloth& c = *all[i]->cloth;
    Verlet& v = sims[i];
    for (const ClothParticle& p : c.particles) {
      v.position.push_back(p.position);
      v.previous.push_back(p.position);
      v.pinned.push_back(p.held() ? 1 : 0);
    }
    for (const ClothLink& l : c.links) {
      v.links.push_back({static_cast<int>(l.a - c.particles.data()), static_cast<int>(l.b - c.particles.data()),
                         l.restLength});
    }
  }
  const float slices[kSlices] = {0.01f, kFrame - 0.01f};
  const Vect3f gravity(0, 0, -10);
  for (auto _ : state) {
    for (Verlet& v : sims) {
      for (float h : slices) {
        for (size_t p = 0; p < v.position.size(); ++p) {
          if (v.pinned[p]) continue;
          const Vect3f now = v.position[p];
          v.position[p] += (now - v.previous[p]) * 0.99f + gravity * (h * h);
          v.previous[p] = now;
        }
        for (int pass = 0; pass < 3; ++pass) {
          for (const Verlet::Link& l : v.links) {
            const Vect3f d = v.position[size_t(l.b)] - v.position[size_t(l.a)];
            const float len = d.length();
            const Vect3f e = d * ((len - l.rest) / (len + 0.001f) * 0.5f);
            if (!v.pinned[size_t(l.a)]) v.position[size_t(l.a)] += e;
            if (!v.pinned[size_t(l.b)]) v.position[size_t(l.b)] -= e;
          }
          for (size_t p = 0; p < v.position.size(); ++p) {
            if (v.position[p].z < 0) v.position[p].z = 0;
          }
        }
      }
    }
  }
  benchmark::DoNotOptimize(sims[0].position[0]);
  Report(state);
}
BENCHMARK(BM_VerletReference)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
