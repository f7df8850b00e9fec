// Immediate-mode drawing on the reference device: frames of 100,000 screen quads through
// ImmediateMode::drawQuad (one lock, copy, stream bind and draw per quad), and the same
// 400,000 vertices as long triangle lists that cross the buffer switches (one draw per
// full buffer). Both report vertices per second (vertices) beside a plain copy of the
// same bytes in the same run (BM_PlainCopyOfTheSameBytes), and the device calls per frame.
// Most of the quad row is the reference device's own cost per call: bench/gfx_device
// measures it (its per_draw counter), and BM_DeviceCallsOfTheQuadFrameAlone issues the
// quad frame's device calls without the render core, for subtraction.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/ratio_table.h"
#include "render/draw/immediate_mode.h"
#include "render/tests/recording_gfx.h"
#include "render/tests/reference_scene.h"

namespace {

using namespace plat::gfx;

constexpr int kQuads = 100000;
constexpr int kVertices = kQuads * 4;
constexpr int kLists = 10;

void quadFrame() {
  ImmediateMode& im = GetImmediateMode();
  g_device->BeginScene();
  for (int i = 0; i < kQuads; ++i) {
    const float x = static_cast<float>(i % 300), y = static_cast<float>(i % 190);
    im.drawQuad(x, y, x + 8, y + 8, 1, 1, 0, 0);
  }
  g_device->EndScene();
  g_device->Present(nullptr, nullptr, nullptr);
}

void listFrame() {
  ImmediateMode& im = GetImmediateMode();
  g_device->BeginScene();
  for (int l = 0; l < kLists; ++l) {
    im.begin(prim::TriangleList, true);
    for (int i = 0; i < kVertices / kLists; ++i) {
      im.addVertices(static_cast<float>(i % 300), static_cast<float>(i % 190), 0, 1);
    }
    im.flush();
    im.primitive = 0;
  }
  g_device->EndScene();
  g_device->Present(nullptr, nullptr, nullptr);
}

void report(benchmark::State& state, render_test::ReferenceScene& s, void (*frame)()) {
  state.counters["vertices"] =
      benchmark::Counter(kVertices, benchmark::Counter::kIsIterationInvariantRate);
  render_test::RecordingDevice counter(g_device);
  counter.keepLog = false;
  g_device = &counter;
  frame();
  g_device = counter.inner();
  state.counters["device_calls_per_frame"] = static_cast<double>(counter.otherCalls);
  state.counters["misuse"] = static_cast<double>(s.ref->misuseCount());
}

// Argument 1: the device keeps its draw log, as in the tests; 0: it does not, as in the
// running client.
void BM_ScreenQuads(benchmark::State& state) {
  render_test::ReferenceScene s(state.range(0) != 0);
  for (auto _ : state) quadFrame();
  report(state, s, &quadFrame);
}
BENCHMARK(BM_ScreenQuads)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_LongTriangleLists(benchmark::State& state) {
  render_test::ReferenceScene s;
  for (auto _ : state) listFrame();
  report(state, s, &listFrame);
}
BENCHMARK(BM_LongTriangleLists)->Unit(benchmark::kMillisecond);

// The reference device's own cost for the quad frame's calls: per quad one lock, copy
// and unlock of 4 vertices, the stream bind and the draw, issued without ImmediateMode.
// Its draw log grows by 100,000 records per frame (the quad row with argument 0 keeps none).
void BM_DeviceCallsOfTheQuadFrameAlone(benchmark::State& state) {
  render_test::ReferenceScene s;
  VertexBuffer* buffer = nullptr;
  g_device->CreateVertexBuffer(kImmediateBufferBytes, usage::Dynamic | usage::WriteOnly, 0,
                               pool::Default, &buffer);
  const ImmediateVertex quad[4] = {};
  for (auto _ : state) {
    g_device->BeginScene();
    g_device->SetFVF(kImmediateFvf);
    for (int i = 0; i < kQuads; ++i) {
      const uint32_t first = static_cast<uint32_t>((i * 4) % (kImmediateVertices - 8));
      void* data = nullptr;
      buffer->Lock(first * sizeof(ImmediateVertex), sizeof quad, &data,
                   lock::NoSysLock | (first == 0 ? lock::Discard : lock::NoOverwrite));
      std::memcpy(data, quad, sizeof quad);
      buffer->Unlock();
      g_device->SetStreamSource(0, buffer, 0, sizeof(ImmediateVertex));
      g_device->DrawPrimitive(prim::TriangleStrip, first, 2);
    }
    g_device->EndScene();
    g_device->Present(nullptr, nullptr, nullptr);
  }
  state.counters["vertices"] =
      benchmark::Counter(kVertices, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["misuse"] = static_cast<double>(s.ref->misuseCount());
  g_device->SetStreamSource(0, nullptr, 0, 0);
  buffer->Release();
}
BENCHMARK(BM_DeviceCallsOfTheQuadFrameAlone)->Unit(benchmark::kMillisecond);

// The floor: the same bytes copied once, as one gathered batch would be.
void BM_PlainCopyOfTheSameBytes(benchmark::State& state) {
  std::vector<ImmediateVertex> from(kVertices), to(kVertices);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), sizeof(ImmediateVertex) * kVertices);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.counters["vertices"] =
      benchmark::Counter(kVertices, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainCopyOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return benchratio::Main(argc, argv, [](const benchratio::Reporter& r) {
    benchratio::PrintRatio(r, "BM_ScreenQuads/0", "BM_PlainCopyOfTheSameBytes");
    benchratio::PrintRatio(r, "BM_ScreenQuads/1", "BM_PlainCopyOfTheSameBytes");
    benchratio::PrintRatio(r, "BM_ScreenQuads/1", "BM_ScreenQuads/0");
    benchratio::PrintRatio(r, "BM_LongTriangleLists", "BM_PlainCopyOfTheSameBytes");
  });
}
