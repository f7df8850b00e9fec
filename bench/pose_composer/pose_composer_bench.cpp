// Pose composition per frame: 200 composers over one block of 64 bones (a chain of
// branches), each with two blend layers and one over layer, advanced and composed every
// frame. Reports µs per frame and ns per bone beside, in the same run, a matrix-palette
// reference: the bottom layer's keys sampled, made 4 x 4 matrices, chained down the
// hierarchy and multiplied by the inverse bind matrices.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/memory/pools.h"
#include "models/anim/anim_composer.h"

namespace {

constexpr int kComposers = 200;
constexpr int32_t kBones = 64;
constexpr int32_t kFrames = 30;

Quat Turn(float x, float y, float z, float angle) {
  const float s = std::sin(angle / 2), l = std::sqrt(x * x + y * y + z * z);
  return Quat(x / l * s, y / l * s, z / l * s, std::cos(angle / 2));
}

models::AnimBlock* MakeBlock() {
  auto* b = new models::AnimBlock();
  b->addRef();
  for (int32_t i = 0; i < kBones; ++i) {
    b->parents.push_back(i == 0 ? -1 : (i - 1) / 2);
    b->restPose.push_back(DualQuatFromRotationTranslation(Quat(), {0, 1, 0}));
    b->bindInverse.push_back(DualQuatFromRotationTranslation(Quat(), {0, -1, 0}));
  }
  for (int a = 0; a < 3; ++a) {
    models::AnimBlock::Animation& anim = b->animations.emplace_back();
    anim.framesPerSecond = 30;
    anim.frameCount = kFrames;
    for (int32_t i = 0; i < kBones; ++i) {
      models::AnimBlock::Track& t = anim.tracks.emplace_back();
      for (int32_t k = 0; k <= kFrames; ++k) {
        t.rotations.push_back(Turn(1, float(a + 1), float(i % 5), 0.05f * float(k + i)));
        t.translations.push_back({0.01f * float(k), 1, 0.02f * float(a)});
      }
      anim.keyedTracks.push_back(static_cast<int16_t>(i));
    }
  }
  return b;
}

struct Scene {
  Scene() : block(MakeBlock()) {
    for (auto& c : composers) {
      c = std::make_unique<models::AnimComposer>();
      c->setAnimBlock(block);
      c->startBlend(0, 0);
      c->startBlend(1, 1000);  // fades in for ever: both blend layers stay
      c->startOver(2, 0.5f, 0.5f).lifetime = -1;
      c->overLayers[0].fadeOutStart = 1e9f;
    }
  }
  models::AnimBlock* block;
  std::unique_ptr<models::AnimComposer> composers[kComposers];
};

Scene& scene() {
  static Scene* s = [] {
    servlib::initialize();
    return new Scene();
  }();
  return *s;
}

// Time per frame (every composer once) and per bone, shown as times.
void ReportPerBone(benchmark::State& state) {
  const auto kPer = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
  state.counters["per_frame"] = benchmark::Counter(double(state.iterations()), kPer);
  state.counters["per_bone"] = benchmark::Counter(double(state.iterations()) * kComposers * kBones, kPer);
}

void BM_PoseComposerFrame(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    for (auto& c : s.composers) {
      c->advance(1.0f / 60);
      c->flags |= models::AnimComposer::kPoseDirty;
      benchmark::DoNotOptimize(c->getPose().data());
    }
  }
  ReportPerBone(state);
}
BENCHMARK(BM_PoseComposerFrame)->Unit(benchmark::kMicrosecond);

// Row-vector 4 x 4 matrices, as the render core's.
struct M {
  float m[4][4];
};
void Mul(const M& a, const M& b, M& out) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      out.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
}
M FromKey(const Quat& q, const Vect3f& t) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0},
           {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0},
           {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0},
           {t.x, t.y, t.z, 1}}};
}

void BM_MatrixPaletteReference(benchmark::State& state) {
  Scene& s = scene();
  const models::AnimBlock& b = *s.block;
  std::vector<M> model(kBones), skin(kBones), bind(kBones);
  for (int32_t i = 0; i < kBones; ++i) bind[size_t(i)] = FromKey(Quat(), {0, -1, 0});
  float time = 0;
  for (auto _ : state) {
    time += 0.5f;
    for (int c = 0; c < kComposers; ++c) {
      const float t = std::fmod(time + float(c), float(kFrames));
      const auto frame = static_cast<size_t>(t);
      const float f = t - float(frame);
      for (int32_t i = 0; i < kBones; ++i) {
        const models::AnimBlock::Track& track = b.animations[0].tracks[size_t(i)];
        const Vect3f& t0 = track.translations[frame];
        const Vect3f& t1 = track.translations[frame + 1];
        const M local = FromKey(QuatNlerp(track.rotations[frame], track.rotations[frame + 1], f),
                                {t0.x + (t1.x - t0.x) * f, t0.y + (t1.y - t0.y) * f, t0.z + (t1.z - t0.z) * f});
        if (i == 0) {
          model[0] = local;
        } else {
          Mul(local, model[size_t((i - 1) / 2)], model[size_t(i)]);
        }
        Mul(bind[size_t(i)], model[size_t(i)], skin[size_t(i)]);
      }
      benchmark::DoNotOptimize(skin.data());
    }
  }
  ReportPerBone(state);
}
BENCHMARK(BM_MatrixPaletteReference)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
