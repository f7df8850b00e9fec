// The model-instance updater's frame: 2,000 instances of one location, 1,500 in the
// active list (each with a running dk fade on a loaded two-part model) and 500 in the
// idle array, driven for 60 frames of 16 ms. Reports ms per frame beside, in the same run,
// a loop that only walks the same instances' placement matrices (the floor); the ratio is
// printed after the run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/ratio_table.h"
#include "models/instance/model_instance.h"
#include "models/update/mi_updater.h"
#include "render/device/render_device.h"

namespace {

constexpr int kActive = 1500, kIdle = 500, kFrames = 60;
location_c* const kLocation = reinterpret_cast<location_c*>(0x1000);

class bench_instance_c final : public model_instance_c {
 public:
  location_c* location() override { return kLocation; }
  location_c* set_location(location_c*) override { return kLocation; }
};

using Clock = std::chrono::steady_clock;

// Wall-clock ms of one frame over the whole timed loop.
void ReportMsPerFrame(benchmark::State& state, Clock::time_point start) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  state.counters["ms_per_frame"] = ms / (static_cast<double>(state.iterations()) * kFrames);
}

struct Scene {
  Scene() {
    updater.setCurrentLocation(kLocation);
    model = new model_c(1);
    model->addRef();
    model->core.parts.resize(2);
    model->core.loaded = true;
    for (int i = 0; i < kActive + kIdle; ++i) {
      auto inst = std::make_unique<bench_instance_c>();
      model->addRef();
      inst->model->release();
      inst->model = model;
      inst->flags |= model_instance_c::kLoaded;
      inst->refresh_parts();
      if (i < kActive) {
        inst->start_dk_mutator(-1, 1000000, 0.0f);  // lasts the whole run
        updater.add(inst.get());
      } else {
        inst->updateReasons = model_instance_c::kReasonInRadius;
        inst->register_idle();
      }
      instances.push_back(std::move(inst));
    }
  }
  ~Scene() {
    instances.clear();
    model->release();
  }
  mi_updater_c updater;
  model_c* model = nullptr;
  std::vector<std::unique_ptr<bench_instance_c>> instances;
};

void BM_UpdaterFrames(benchmark::State& state) {
  Scene scene;
  g_renderDevice.frameDt = 0.016f;
  const auto start = Clock::now();
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      ++g_renderDevice.frameCounter;
      scene.updater.update(g_renderDevice.frameDt);
    }
  }
  ReportMsPerFrame(state, start);
}
BENCHMARK(BM_UpdaterFrames)->Unit(benchmark::kMillisecond);

void BM_PlacementWalkFloor(benchmark::State& state) {
  Scene scene;
  const auto start = Clock::now();
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      float sum = 0;
      for (auto& inst : scene.instances) sum += inst->placementMatrix().m[3][0];
      benchmark::DoNotOptimize(sum);
    }
  }
  ReportMsPerFrame(state, start);
}
BENCHMARK(BM_PlacementWalkFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return benchratio::Main(argc, argv, [](const benchratio::Reporter& r) {
    benchratio::PrintRatio(r, "BM_UpdaterFrames", "BM_PlacementWalkFloor");
  });
}
