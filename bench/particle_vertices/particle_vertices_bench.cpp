// Particle vertices for one frame: 50,000 quads with every slot block on (the largest
// quad vertex, 64 bytes), written into the vertex stream's staging buffer. Beside them,
// in the same run, a plain copy of the same bytes into a buffer of the staging size: the
// floor the writer is measured against. The full row adds the stream's flushes: locks,
// copies into the dynamic buffers and 49 or 50 draws of up to 1024 quads on the reference
// device (a frame starts where the previous one left the buffer); the gfx_device
// benchmark's per_draw is the device's own share of those draws.
// Counters: bytes written per second and the draws per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "effects/draw/particle_vertices.h"
#include "effects/draw/vertex_stream.h"
#include "render/tests/reference_scene.h"

namespace {

constexpr int kQuads = 50000;
constexpr QuadLayout kLayout{3, true, true, true};
constexpr uint32_t kVsCode[] = {0xFFFE0300u, 0x0000FFFFu};
constexpr uint32_t kPsCode[] = {0xFFFF0300u, 0x0000FFFFu};

QuadVertex quadAt(int i) {
  QuadVertex v;
  v.position = Vect3f{static_cast<float>(i % 100), static_cast<float>(i / 100), 1};
  v.colour = 0xFF808080u;
  v.size = 0.5f;
  v.ratio = 1;
  v.birthRotation = Quat4f(1, 0, 0, 0);
  v.angle = static_cast<float>(i);
  v.frame = 2;
  v.distortionFactor = 1;
  v.distortionAlpha = 0.5f;
  return v;
}

int64_t frameBytes() { return int64_t{kQuads} * 4 * kLayout.stride(); }

// The writer alone: the staging buffer is refilled from its start every 1024 quads.
void BM_WriteQuadVerticesToStaging(benchmark::State& state) {
  auto stream = std::make_unique<VertexStream>();
  stream->stride = kLayout.stride();
  for (auto _ : state) {
    for (int i = 0; i < kQuads; ++i) {
      if (i % VertexStream::kIndexedQuads == 0) stream->writeOffset = 0;
      WriteQuadVertices(*stream, kLayout, quadAt(i));
    }
    benchmark::DoNotOptimize(stream->staging);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * frameBytes());
}
BENCHMARK(BM_WriteQuadVerticesToStaging)->Unit(benchmark::kMillisecond);

// The same bytes copied, 256 KiB at a time, from a prepared frame.
void BM_CopySameBytes(benchmark::State& state) {
  std::vector<uint8_t> source(static_cast<size_t>(frameBytes()));
  {
    auto stream = std::make_unique<VertexStream>();
    stream->stride = kLayout.stride();
    size_t at = 0;
    for (int i = 0; i < kQuads; ++i) {
      stream->writeOffset = 0;
      WriteQuadVertices(*stream, kLayout, quadAt(i));
      std::memcpy(source.data() + at, stream->staging, static_cast<size_t>(stream->writeOffset));
      at += static_cast<size_t>(stream->writeOffset);
    }
  }
  std::vector<uint8_t> target(VertexStream::kBytes);
  for (auto _ : state) {
    for (size_t at = 0; at < source.size(); at += VertexStream::kBytes) {
      const size_t n = std::min<size_t>(VertexStream::kBytes, source.size() - at);
      std::memcpy(target.data(), source.data() + at, n);
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * frameBytes());
}
BENCHMARK(BM_CopySameBytes)->Unit(benchmark::kMillisecond);

// The whole frame through the stream on the reference device: writes, flushes, draws.
void BM_FrameOfQuadsThroughTheStream(benchmark::State& state) {
  render_test::ReferenceScene scene;
  plat::gfx::VertexShader* vs = nullptr;
  plat::gfx::PixelShader* ps = nullptr;
  g_device->CreateVertexShader(kVsCode, sizeof kVsCode, &vs);
  g_device->CreatePixelShader(kPsCode, sizeof kPsCode, &ps);
  // With shaders bound the device records the draws without rasterising them.
  g_device->SetVertexShader(vs);
  g_device->SetPixelShader(ps);
  VertexStream& stream = GetVertexStream();
  plat::gfx::VertexDeclaration* decl = QuadVertexDeclarations().get(kLayout.blocks());
  size_t draws = 0;
  for (auto _ : state) {
    g_device->BeginScene();
    stream.begin(decl, VertexStream::kQuads, kLayout.stride());
    for (int i = 0; i < kQuads; ++i) WriteQuadVertices(stream, kLayout, quadAt(i));
    stream.end();
    g_device->EndScene();
    draws = scene.ref->currentFrame().draws.size();
    g_device->Present(nullptr, nullptr, nullptr);
  }
  state.SetBytesProcessed(state.iterations() * frameBytes());
  state.counters["draws"] = static_cast<double>(draws);
  state.counters["misuse"] = static_cast<double>(scene.ref->misuseCount());
  g_device->SetVertexShader(nullptr);
  g_device->SetPixelShader(nullptr);
  vs->Release();
  ps->Release();
}
BENCHMARK(BM_FrameOfQuadsThroughTheStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
