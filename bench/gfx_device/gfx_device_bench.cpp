// The reference device's own cost per draw: frames of 10,000 draws with state changes
// between them, as a renderer issues them (render states, a texture, sampler states,
// shader constants and a stream per draw). The counter per_draw is what a benchmark
// of the render core on this device can subtract. The split rows show where the time
// goes: the state calls alone, and the draws alone. Then a new device's first two
// frames with its draw log on, beside the same two frames with the log off (the log's
// memory is touched for the first time in them). Last, the full-screen clear an empty
// interface frame starts with.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/gfx_device/screen_device.h"
#include "bench/ratio_table.h"
#include "platform/gfx/gfx.h"
#include "platform/gfx/reference_device.h"
#include "platform/gfx/states.h"

namespace {

using namespace plat::gfx;

constexpr int kDraws = 10000;
constexpr uint32_t kVsCode[] = {0xFFFE0200u, 0x0000FFFFu};
constexpr uint32_t kPsCode[] = {0xFFFF0200u, 0x0000FFFFu};

struct Scene {
  Factory* factory = nullptr;
  Device* device = nullptr;
  ReferenceDevice* ref = nullptr;
  std::vector<VertexBuffer*> buffers;
  std::vector<Texture*> textures;
  IndexBuffer* indices = nullptr;
  VertexDeclaration* decl = nullptr;
  VertexShader* vs = nullptr;
  PixelShader* ps = nullptr;

  explicit Scene(bool drawLog = true) {
    AdapterConfig config = AdapterConfig::typical();
    config.drawLog = drawLog;
    factory = createReferenceFactory(config);
    device = createDevice(factory, 320, 200, fmt::D24X8);
    ref = asReference(device);
    const VertexElement elements[] = {
        {0, 0, decltype_::Float3, 0, declusage::Position, 0},
        {0, 12, decltype_::Color, 0, declusage::Color, 0},
        {0, 16, decltype_::Float2, 0, declusage::TexCoord, 0},
        kDeclEnd};
    device->CreateVertexDeclaration(elements, &decl);
    for (int i = 0; i < 8; ++i) {
      VertexBuffer* vb = nullptr;
      device->CreateVertexBuffer(64 * 24, usage::WriteOnly, 0, pool::Managed, &vb);
      void* data = nullptr;
      vb->Lock(0, 0, &data, 0);
      std::memset(data, 0, 64 * 24);
      vb->Unlock();
      buffers.push_back(vb);
    }
    for (int i = 0; i < 4; ++i) {
      Texture* t = nullptr;
      device->CreateTexture(64, 64, 0, 0, fmt::DXT5, pool::Managed, &t);
      textures.push_back(t);
    }
    device->CreateIndexBuffer(96 * 2, usage::WriteOnly, fmt::Index16, pool::Managed, &indices);
    void* data = nullptr;
    indices->Lock(0, 0, &data, 0);
    auto* idx = static_cast<uint16_t*>(data);
    for (uint16_t q = 0; q < 16; ++q) {
      const uint16_t k = static_cast<uint16_t>(q * 4);
      const uint16_t quad[6] = {k, static_cast<uint16_t>(k + 1), static_cast<uint16_t>(k + 2),
                                static_cast<uint16_t>(k + 1), static_cast<uint16_t>(k + 3),
                                static_cast<uint16_t>(k + 2)};
      std::memcpy(idx + q * 6, quad, sizeof quad);
    }
    indices->Unlock();
    device->CreateVertexShader(kVsCode, sizeof kVsCode, &vs);
    device->CreatePixelShader(kPsCode, sizeof kPsCode, &ps);
    device->SetVertexDeclaration(decl);
    device->SetIndices(indices);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
  }

  ~Scene() {
    for (auto* b : buffers) b->Release();
    for (auto* t : textures) t->Release();
    indices->Release();
    decl->Release();
    vs->Release();
    ps->Release();
    device->Release();
    factory->Release();
  }

  void states(int i) {
    device->SetRenderState(rs::CullMode, (i & 1) ? val::CullNone : val::CullCw);
    device->SetRenderState(rs::AlphaBlendEnable, (i & 2) ? 1 : 0);
    device->SetRenderState(rs::ZWriteEnable, (i & 4) ? 0 : 1);
    device->SetTexture(0, textures[static_cast<size_t>(i) & 3]);
    device->SetSamplerState(0, samp::MinFilter, (i & 8) ? 3 : 2);
    device->SetSamplerState(0, samp::MaxAnisotropy, (i & 8) ? 4 : 1);
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, static_cast<float>(i), 0, 0, 1};
    device->SetVertexShaderConstantF(8, world, 4);
    const float colour[4] = {1, 1, 1, static_cast<float>(i & 255) / 255.0f};
    device->SetPixelShaderConstantF(2, colour, 1);
    device->SetStreamSource(0, buffers[static_cast<size_t>(i) & 7], 0, 24);
  }

  void draw(int i) {
    if (i & 1) {
      device->DrawIndexedPrimitive(prim::TriangleList, 0, 0, 64, 0, 32);
    } else {
      device->DrawPrimitive(prim::TriangleStrip, 0, 62);
    }
  }
};

void report(benchmark::State& state, const Scene& s) {
  // Seconds per draw, printed with an SI prefix (n for nanoseconds).
  state.counters["per_draw"] = benchmark::Counter(
      kDraws, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["misuse"] = static_cast<double>(s.ref->misuseCount());
}

// The full per-draw work: state changes, then the draw.
void BM_FrameOfDrawsWithStateChanges(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    s.device->BeginScene();
    for (int i = 0; i < kDraws; ++i) {
      s.states(i);
      s.draw(i);
    }
    s.device->EndScene();
    s.device->Present(nullptr, nullptr, nullptr);
  }
  benchmark::DoNotOptimize(s.ref->lastFrame().draws.size());
  report(state, s);
}
BENCHMARK(BM_FrameOfDrawsWithStateChanges)->Unit(benchmark::kMillisecond);

// Only the state calls of those draws.
void BM_FrameOfStateChangesOnly(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i) s.states(i);
    s.device->Present(nullptr, nullptr, nullptr);
  }
  report(state, s);
}
BENCHMARK(BM_FrameOfStateChangesOnly)->Unit(benchmark::kMillisecond);

// Only the draws, with nothing changing between them.
void BM_FrameOfDrawsOnly(benchmark::State& state) {
  Scene s;
  s.states(1);
  for (auto _ : state) {
    s.device->BeginScene();
    for (int i = 0; i < kDraws; ++i) s.draw(i);
    s.device->EndScene();
    s.device->Present(nullptr, nullptr, nullptr);
  }
  report(state, s);
}
BENCHMARK(BM_FrameOfDrawsOnly)->Unit(benchmark::kMillisecond);

// A new device's first two frames of draws with state changes; argument 1: with its
// draw log (as in the tests), 0: without (the anchor). The device is made and released
// outside the timing.
void BM_FirstTwoFramesOfANewDevice(benchmark::State& state) {
  const bool drawLog = state.range(0) != 0;
  size_t logged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Scene>(drawLog);
    state.ResumeTiming();
    for (int frame = 0; frame < 2; ++frame) {
      s->device->BeginScene();
      for (int i = 0; i < kDraws; ++i) {
        s->states(i);
        s->draw(i);
      }
      s->device->EndScene();
      s->device->Present(nullptr, nullptr, nullptr);
    }
    logged = s->ref->lastFrame().draws.size();
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.counters["logged_draws"] = static_cast<double>(logged);
}
BENCHMARK(BM_FirstTwoFramesOfANewDevice)->ArgName("log")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The clear of an empty interface frame at 1920x1080: colour, depth and stencil of the
// back buffer and its depth surface, as the client clears before it draws the interface.
void BM_ClearFullScreen(benchmark::State& state) {
  Factory* factory = createReferenceFactory(AdapterConfig::typical());
  Device* device = createDevice(factory, 1920, 1080, fmt::D24S8);
  for (auto _ : state) {
    device->Clear(0, nullptr, clear::Target | clear::ZBuffer | clear::Stencil, 0xFF000000u, 1.0f, 0);
  }
  state.counters["misuse"] = static_cast<double>(asReference(device)->misuseCount());
  device->Release();
  factory->Release();
}
BENCHMARK(BM_ClearFullScreen)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return benchratio::Main(argc, argv, [](const benchratio::Reporter& r) {
    benchratio::PrintRatio(r, "BM_FirstTwoFramesOfANewDevice/log:1", "BM_FirstTwoFramesOfANewDevice/log:0");
  });
}
