// Game-event delivery: 1,000 subscriptions (1,000 instances, five to each of 200 event
// ids, each with a handler of no actions) and 50 events raised per frame, delivered by
// fireQueued. Reported beside, in the same run, a loop that only looks the same ids up
// in the subscription map (the floor); the ratio is printed after the run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/ratio_table.h"
#include "models/events/evhandler.h"
#include "models/events/evmgr.h"
#include "models/instance/model_instance.h"
#include "render/device/render_device.h"

namespace {

constexpr int kInstances = 1000, kIds = 200, kEventsPerFrame = 50;

class bench_instance_c final : public model_instance_c {
 public:
  location_c* location() override { return nullptr; }
  location_c* set_location(location_c*) override { return nullptr; }
};

struct Scene {
  Scene() {
    for (int i = 0; i < kIds; ++i) {
      auto h = std::make_unique<evhandler_gevent_c>();
      h->g = 1000 + i * 7;
      handlers.push_back(std::move(h));
    }
    for (int i = 0; i < kInstances; ++i) {
      instances.push_back(std::make_unique<bench_instance_c>());
      events.subscribe(instances.back().get(), handlers[static_cast<size_t>(i % kIds)].get());
    }
  }
  int32_t id(int frame, int k) const { return handlers[static_cast<size_t>((frame * kEventsPerFrame + k) % kIds)]->g; }

  evmgr_c events;
  std::vector<std::unique_ptr<evhandler_gevent_c>> handlers;
  std::vector<std::unique_ptr<bench_instance_c>> instances;
};

void BM_FireQueued(benchmark::State& state) {
  Scene scene;
  g_renderDevice.frameDt = 0.016f;
  int frame = 0;
  for (auto _ : state) {
    for (int k = 0; k < kEventsPerFrame; ++k) scene.events.queue(scene.id(frame, k));
    scene.events.fireQueued();
    ++frame;
  }
  state.counters["events_per_frame"] = kEventsPerFrame;
}
BENCHMARK(BM_FireQueued)->Unit(benchmark::kMicrosecond);

void BM_LookUpOnly(benchmark::State& state) {
  Scene scene;
  int frame = 0;
  for (auto _ : state) {
    size_t records = 0;
    for (int k = 0; k < kEventsPerFrame; ++k)
      if (const auto* node = scene.events.subscriptions().find(scene.id(frame, k))) records += node->value.size();
    benchmark::DoNotOptimize(records);
    ++frame;
  }
  state.counters["events_per_frame"] = kEventsPerFrame;
}
BENCHMARK(BM_LookUpOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return benchratio::Main(argc, argv, [](const benchratio::Reporter& r) {
    benchratio::PrintRatio(r, "BM_FireQueued", "BM_LookUpOnly");
  });
}
