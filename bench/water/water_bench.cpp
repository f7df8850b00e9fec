// The water's CPU work per frame for 4 parameter blocks: the time step of each block, and
// the rebuild of its eight noise layers from the slice bank (the part of the noise update
// that runs before the upload), beside a plain copy of the 16 KiB of layer texels in the
// same run. Figures: time per frame; no target.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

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

}  // namespace

BENCHMARK_MAIN();
