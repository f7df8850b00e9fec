// Particle simulation per frame: 100 emitters with full rings of 128 looping particles,
// each moved by five controllers (one of them a pivot) and colliding with flat ground;
// every tenth emitter's particles each draw a ribbon, sub-stepped at dtMax. Reports
// particles updated per second beside, in the same run, a plain Euler integrator with a
// ground bounce over the same number of particles (the floor).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "effects/emitter/emitter.h"
#include "effects/emitter/tests/controller_fixture.h"
#include "models/ground/ground_height.h"

namespace {

constexpr int kEmitters = 100;
constexpr int32_t kParticles = 128;
constexpr float kDt = 1.0f / 60;

using emitter_test::Make;

float FlatGround(void*, float, float, float) { return 0; }

EmitterData* MakeDescription(bool ribbons) {
    auto* d = new EmitterData();
    d->acquire();
    d->positionMode = EmitterData::CS_OOO;
    d->ParticlesLimit = kParticles;
    d->rate.keys[0].value = 0;  // the rings are filled once and their particles loop
    d->loopedParticle = true;
    d->particleLifeTime.keys[0].value = 2;
    d->collide = true;
    d->collisionRadius = 0.1f;
    d->normalRest.max = 0.5f;
    emitter_test::SetControllers(*d, {Make(EmitterData::TRANSLATION_X, 1, true, {Make(EmitterData::ROTATION_Z, 30)}),
                                      Make(EmitterData::VELOCITY_X, 1), Make(EmitterData::VELOCITY_Z, 6),
                                      Make(EmitterData::ACCELERATION_Z, -10)});
    if (ribbons) {
        d->spawnEmitter = new EmitterData(true);
        EmitterData& r = *d->spawnEmitter;
        r.spriteType = EmitterData::RIBBON;
        r.positionMode = EmitterData::CS_OOO;
        r.ParticlesLimit = 32;
        r.rate.keys[0].value = 60;
        r.particleLifeTime.keys[0].value = 0.5f;
    }
    return d;
}

struct Scene {
    Scene() {
        SetGroundHeightQuery({nullptr, FlatGround});
        plain = MakeDescription(false);
        ribbon = MakeDescription(true);
        for (int i = 0; i < kEmitters; ++i) {
            emitters.push_back(std::make_unique<Emitter>(i % 10 == 9 ? ribbon : plain, nullptr, 0));
            Emitter& e = *emitters.back();
            e.setPlacement(placement);
            for (int32_t k = 0; k < kParticles; ++k)
                e.spawn(1, Quat4f(), Vect3f{float(i), 0, 0.01f * float(k)}, Vect3f{0, 0, 0}, 0, nullptr);
        }
        for (int f = 0; f < 60; ++f) frame();  // the ribbons grow to their steady length
    }

    void frame() {
        for (auto& e : emitters) {
            e->setPlacement(placement);
            e->update(kDt, false);
        }
    }

    // Particles in the rings: parents and ribbon points.
    int64_t particles() const {
        int64_t n = 0;
        for (const auto& e : emitters) {
            n += e->count;
            for (int32_t i = 0; i < e->count; ++i)
                if (const Emitter* r = e->at(i).childEmitter.get()) n += r->count;
        }
        return n;
    }

    EmitterPlacement placement;
    EmitterData* plain;
    EmitterData* ribbon;
    std::vector<std::unique_ptr<Emitter>> emitters;
};

Scene& scene() {
    static Scene* s = new Scene();
    return *s;
}

void ReportParticles(benchmark::State& state, int64_t perFrame) {
    state.counters["particles"] = double(perFrame);
    state.counters["particles_per_s"] =
        benchmark::Counter(double(state.iterations()) * double(perFrame), benchmark::Counter::kIsRate);
}

void BM_EmitterFrame(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) s.frame();
    ReportParticles(state, s.particles());
}
BENCHMARK(BM_EmitterFrame)->Unit(benchmark::kMicrosecond);

// The floor: position and velocity integrated with gravity and a bounce at the ground.
void BM_PlainEulerReference(benchmark::State& state) {
    const int64_t n = scene().particles();
    struct P {
        Vect3f p, v;
    };
    std::vector<P> ps(static_cast<size_t>(n));
    for (size_t i = 0; i < ps.size(); ++i) ps[i] = {{float(i % 100), 0, 0.01f * float(i % 128)}, {1, 0, 6}};
    for (auto _ : state) {
        for (P& q : ps) {
            q.v.z -= 10 * kDt;
            q.p = q.p + q.v * kDt;
            if (q.p.z < 0 && q.v.z < 0) {
                q.p.z = 0;
                q.v.z *= -0.5f;
            }
        }
        benchmark::DoNotOptimize(ps.data());
    }
    ReportParticles(state, n);
}
BENCHMARK(BM_PlainEulerReference)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
