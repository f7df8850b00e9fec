// The reference device's rasteriser on a 1920 x 1080 frame: 2,000 textured,
// alpha-blended screen quads of mixed sizes (about twice the screen's pixels, as the
// interface draws them: pre-transformed strips, the texture modulated by the vertex
// colour), one full-screen textured quad, and a plain fill (Clear) of the same surface
// for comparison. Mpix_per_s counts the pixels the quads cover. The threads argument
// is the device's raster threads: 1 draws each call at once, more queue the frame and
// draw it in bands of rows across that many threads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/gfx/reference_device.h"
#include "platform/gfx/states.h"

namespace {

using namespace plat::gfx;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr int kQuads = 2000;

struct Vertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};

struct Frame {
  Factory* factory = nullptr;
  Device* device = nullptr;
  Texture* texture = nullptr;
  std::vector<Vertex> quads;  // four vertices each
  double quadPixels = 0;

  explicit Frame(uint32_t threads) {
    AdapterConfig config = AdapterConfig::typical();
    config.rasterThreads = threads;
    factory = createReferenceFactory(config);
    PresentParameters p;
    p.backBufferWidth = kWidth;
    p.backBufferHeight = kHeight;
    p.backBufferFormat = fmt::A8R8G8B8;
    p.windowed = true;
    factory->CreateDevice(0, devtype::Hal, nullptr, create::HardwareVertexProcessing, &p, &device);
    device->CreateTexture(64, 64, 1, 0, fmt::A8R8G8B8, pool::Managed, &texture);
    LockedRect lr;
    texture->LockRect(0, &lr, nullptr, 0);
    for (uint32_t y = 0; y < 64; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.bits) + y * lr.pitch);
      for (uint32_t x = 0; x < 64; ++x) row[x] = ((x * 4) << 24) | (y * 4) << 16 | (x ^ y) << 10 | 0x40;
    }
    texture->UnlockRect(0);
    // Sizes 8 .. 83 pixels a side (2,070 pixels on average), placed on the screen.
    uint32_t seed = 93;
    auto next = [&](uint32_t n) {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) % n;
    };
    for (int i = 0; i < kQuads; ++i) {
      float w = static_cast<float>(8 + next(76)), h = static_cast<float>(8 + next(76));
      float l = static_cast<float>(next(kWidth - static_cast<uint32_t>(w)));
      float t = static_cast<float>(next(kHeight - static_cast<uint32_t>(h)));
      uint32_t colour = 0x80000000u | next(0x1000000);
      quadPixels += static_cast<double>(w) * h;
      for (Vertex v : {Vertex{l, t, 0, 1, colour, 0, 0}, Vertex{l, t + h, 0, 1, colour, 0, 1},
                       Vertex{l + w, t, 0, 1, colour, 1, 0}, Vertex{l + w, t + h, 0, 1, colour, 1, 1}}) {
        v.x -= 0.5f;
        v.y -= 0.5f;
        quads.push_back(v);
      }
    }
    device->SetRenderState(rs::Lighting, 0);
    device->SetRenderState(rs::ZEnable, 0);
    device->SetRenderState(rs::CullMode, val::CullCw);
    device->SetRenderState(rs::AlphaBlendEnable, 1);
    device->SetRenderState(rs::SrcBlend, val::BlendSrcAlpha);
    device->SetRenderState(rs::DestBlend, val::BlendInvSrcAlpha);
    device->SetTextureStageState(0, tss::ColorOp, val::TopModulate);
    device->SetTextureStageState(0, tss::AlphaOp, val::TopModulate);
    device->SetTexture(0, texture);
    device->SetFVF(fvf::XYZRHW | fvf::Diffuse | fvf::Tex1);
  }
  ~Frame() {
    texture->Release();
    device->Release();
    factory->Release();
  }

  void filter(TextureFilter f) {
    device->SetSamplerState(0, samp::MagFilter, f);
    device->SetSamplerState(0, samp::MinFilter, f);
  }
  // Each frame ends with a Present (untimed), which starts a new draw log.
  void present(benchmark::State& state) {
    state.PauseTiming();
    device->Present(nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
  void drawQuads() {
    device->BeginScene();
    for (int i = 0; i < kQuads; ++i) {
      device->DrawPrimitiveUP(prim::TriangleStrip, 2, &quads[static_cast<size_t>(i) * 4], sizeof(Vertex));
    }
    device->EndScene();
  }
  void drawFullScreen() {
    const float w = kWidth - 0.5f, h = kHeight - 0.5f;
    const Vertex q[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0}, {-0.5f, h, 0, 1, 0xFFFFFFFFu, 0, 8},
                         {w, -0.5f, 0, 1, 0xFFFFFFFFu, 16, 0}, {w, h, 0, 1, 0xFFFFFFFFu, 16, 8}};
    device->BeginScene();
    device->DrawPrimitiveUP(prim::TriangleStrip, 2, q, sizeof(Vertex));
    device->EndScene();
  }
};

Frame& frame(uint32_t threads) {
  static Frame* frames[9] = {};
  if (!frames[threads]) frames[threads] = new Frame(threads);
  return *frames[threads];
}

void setPixelRate(benchmark::State& state, double pixels) {
  state.counters["Mpix_per_s"] =
      benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PlainFill(benchmark::State& state) {
  Frame& f = frame(1);
  for (auto _ : state) f.device->Clear(0, nullptr, clear::Target, 0xFF203040u, 1.0f, 0);
  setPixelRate(state, double{kWidth} * kHeight);
}
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMillisecond);

void BM_Quads2000(benchmark::State& state) {
  Frame& f = frame(static_cast<uint32_t>(state.range(1)));
  f.filter(state.range(0) ? filter::Linear : filter::Point);
  for (auto _ : state) {
    f.drawQuads();
    f.present(state);
  }
  setPixelRate(state, f.quadPixels);
  state.counters["overdraw"] = f.quadPixels / (double{kWidth} * kHeight);
}
BENCHMARK(BM_Quads2000)
    ->ArgNames({"linear", "threads"})
    ->ArgsProduct({{0, 1}, {1, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FullScreenTexturedQuad(benchmark::State& state) {
  Frame& f = frame(static_cast<uint32_t>(state.range(1)));
  f.filter(state.range(0) ? filter::Linear : filter::Point);
  for (auto _ : state) {
    f.drawFullScreen();
    f.present(state);
  }
  setPixelRate(state, double{kWidth} * kHeight);
}
BENCHMARK(BM_FullScreenTexturedQuad)
    ->ArgNames({"linear", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
