// Shader constants on the reference device: frames of 10,000 draws, each writing a
// 4-register matrix that changes every draw (registers 0 to 3) and 8 further registers
// (4 to 11) of which 6 repeat the previous draw's values. Through the caches the writes
// go to the pending copies and the draw wrapper uploads what changed; as written, every
// write is its own device call (9 per draw), with no shadow copies. Both rows report the
// constant uploads per draw and the time per draw (per_draw, in ns), which includes the
// reference device's own cost per call (bench/gfx_device).
#include <benchmark/benchmark.h>

#include "render/device/state_cache.h"
#include "render/shaders/shader_constants.h"
#include "render/tests/reference_scene.h"

namespace {

using namespace plat::gfx;

constexpr int kDraws = 10000;

struct Values {
  float matrix[16];
  float rest[8][4];
  // Draw d: the matrix moves; of the 8 registers only 6 and 7 change.
  void forDraw(int d) {
    for (int i = 0; i < 16; ++i) matrix[i] = static_cast<float>(d + i);
    for (int r = 0; r < 8; ++r) {
      const float v = r >= 6 ? static_cast<float>(d) : static_cast<float>(r);
      for (float& c : rest[r]) c = v;
    }
  }
};

void frameThroughCaches(Values& v) {
  g_device->BeginScene();
  for (int d = 0; d < kDraws; ++d) {
    v.forDraw(d);
    VSConstF().set(0, 4, v.matrix);
    for (int r = 0; r < 8; ++r) SetVSFloat4Register(4 + r, v.rest[r]);
    DrawPrimitiveFlushed(prim::TriangleList, 0, 1);
  }
  g_device->EndScene();
}

void frameAsWritten(Values& v) {
  Device* device = g_device;
  device->BeginScene();
  for (int d = 0; d < kDraws; ++d) {
    v.forDraw(d);
    device->SetVertexShaderConstantF(0, v.matrix, 4);
    for (int r = 0; r < 8; ++r) device->SetVertexShaderConstantF(4 + r, v.rest[r], 1);
    device->DrawPrimitive(prim::TriangleList, 0, 1);
  }
  device->EndScene();
}

template <void (*Frame)(Values&)>
void run(benchmark::State& state) {
  render_test::ReferenceScene s;
  s.bindTriangle();
  Values v{};
  double uploads = 0;
  for (auto _ : state) {
    Frame(v);
    uploads = static_cast<double>(s.ref->currentFrame().constWrites.size()) / kDraws;
    g_device->Present(nullptr, nullptr, nullptr);
  }
  state.counters["per_draw"] = benchmark::Counter(
      kDraws, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["constant_calls_per_draw"] = uploads;
  state.counters["misuse"] = static_cast<double>(s.ref->misuseCount());
}

void BM_ConstantsThroughTheCaches(benchmark::State& state) { run<&frameThroughCaches>(state); }
BENCHMARK(BM_ConstantsThroughTheCaches)->Unit(benchmark::kMillisecond);

void BM_ConstantsAsWritten(benchmark::State& state) { run<&frameAsWritten>(state); }
BENCHMARK(BM_ConstantsAsWritten)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
