// The water's CPU work per frame for 4 parameter blocks: the time step of each block, and
// the rebuild of its eight noise layers from the slice bank (the part of the noise update
// that runs before the upload), beside a plain copy of the 16 KiB of layer texels in the
// same run. Figures: time per frame; no target.
//
// BM_NoiseUpdate: the whole noise update of a frame on the reference device with the
// sample shader table (the layers blended and uploaded, the height and normal passes of
// 256 x 256 drawn and finished), for frames whose noise steps (a time step, as every
// frame of a running client), frames whose noise stands still (no time passed) and
// frames that draw two groups of the same noise. Each beside its anchor in the same run:
// the same frames with what the targets hold forgotten before every update, so that
// every update draws as it did before updates that change nothing were left out.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/strings/static_object.h"
#include "platform/fs.h"
#include "platform/gfx/reference_device.h"
#include "render/device/render_hooks.h"
#include "render/device/state_cache.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/tests/device_scene.h"
#include "world/water/water_surface.h"

namespace {

constexpr int kBlocks = 4;

const std::vector<float>& Bank() {
  static const std::vector<float> bank = [] {
    std::vector<float> b;
    BuildNoiseSlices(b);
    return b;
  }();
  return bank;
}

void BM_AdvanceFourBlocks(benchmark::State& state) {
  WaterParams blocks[kBlocks];
  for (auto _ : state) {
    for (WaterParams& p : blocks) p.advance(0.016f);
    benchmark::DoNotOptimize(blocks[kBlocks - 1].layerPhase[7]);
  }
}
BENCHMARK(BM_AdvanceFourBlocks);

void BM_RebuildLayersFourBlocks(benchmark::State& state) {
  const std::vector<float>& bank = Bank();
  WaterParams blocks[kBlocks];
  for (int i = 0; i < kBlocks; ++i) blocks[i].octaveGain = 0.5f + 0.1f * float(i);
  std::vector<std::uint16_t> texels(std::size_t(kWaterLayers) * kWaterNoiseTexels);
  for (auto _ : state) {
    for (WaterParams& p : blocks) {
      p.advance(0.016f);
      float w[kWaterLayers], sums[2] = {};
      WaterLayerWeights(p.octaveGain, w, sums);
      BlendWaterLayers(p, bank, w, sums, texels.data());
    }
    benchmark::DoNotOptimize(texels.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RebuildLayersFourBlocks);

void BM_CopyLayerTexelsFourBlocks(benchmark::State& state) {
  std::vector<std::uint16_t> source(std::size_t(kWaterLayers) * kWaterNoiseTexels, 7);
  std::vector<std::uint16_t> dest(source.size());
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; ++i) {
      std::memcpy(dest.data(), source.data(), source.size() * sizeof(std::uint16_t));
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dest.data());
  }
}
BENCHMARK(BM_CopyLayerTexelsFourBlocks);

// The reference device as the client makes it, the sample shader table and the water's
// resources; all given back at the end.
struct NoiseScene {
  render_test::DeviceScene device{3};
  bool ready = false;

  NoiseScene() {
    g_renderHooks.flushShaderConstants = &FlushShaderConstants;
    g_renderHooks.forgetBoundShaderVariants = &ForgetBoundShaderVariants;
    const std::string file = "/tmp/bench_water_shaders." + std::to_string(::getpid()) + ".bin";
    const std::string make = "python3 " ORV_SOURCE_DIR "/scripts/make-shaders " + file + " >/dev/null";
    std::vector<std::uint8_t> bytes;
    ready = std::system(make.c_str()) == 0 && plat::readWholeFile(file, bytes) &&
            LoadCompiledShadersFromBytes(bytes.data(), bytes.size(), file.c_str());
    std::remove(file.c_str());
    createWaterResources();
  }
  ~NoiseScene() {
    ReleaseCompiledShaders();
    StaticObjectBase::resetAll();  // the water's textures and targets go before the device
    g_renderHooks = RenderHooks{};
  }
};

enum NoiseFrames { kStepped, kStill, kTwoGroupsSameNoise };

void BM_NoiseUpdate(benchmark::State& state) {
  const auto frames = static_cast<NoiseFrames>(state.range(0));
  const bool forget = state.range(1) != 0;
  NoiseScene scene;
  if (!scene.ready) {
    state.SkipWithError("the sample shader table could not be made");
    return;
  }
  plat::gfx::ReferenceDevice* ref = plat::gfx::asReference(g_device);
  WaterParams a, b;
  b.c4xyz[0] = 0.9f;  // another look, the same noise
  a.advance(0.5f);
  b.advance(0.5f);
  long rebuilt = 0;
  for (auto _ : state) {
    g_device->BeginScene();
    const float dt = frames == kStill ? 0.0f : 0.016f;
    a.advance(dt);
    b.advance(dt);
    for (WaterParams* p : {&a, &b}) {
      if (p == &b && frames != kTwoGroupsSameNoise) break;
      if (forget) ForgetWaterNoise();
      const std::size_t before = ref->currentFrame().draws.size();
      float sums[2] = {};
      updateWaterNoise(*p, sums);
      rebuilt += ref->currentFrame().draws.size() != before;
    }
    ref->flushDraws();
    g_device->EndScene();
    g_device->Present(nullptr, nullptr, nullptr);
  }
  state.counters["rebuilds_per_frame"] = double(rebuilt) / double(state.iterations());
}
BENCHMARK(BM_NoiseUpdate)
    ->ArgNames({"frames", "forgotten"})
    ->Args({kStepped, 0})
    ->Args({kStepped, 1})
    ->Args({kStill, 0})
    ->Args({kStill, 1})
    ->Args({kTwoGroupsSameNoise, 0})
    ->Args({kTwoGroupsSameNoise, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
