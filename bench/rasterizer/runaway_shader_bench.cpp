// A frame with a program of four nested loops of 255 (billions of steps a pixel): a
// 1280 x 800 frame of two full-screen quads, the first through a plain pixel program
// (one move), the second through the looping one, presented. The looping program's
// batches run past the instruction budget: the first one that does marks the program,
// its pixels are not written, and its draws are skipped from then on, so the frame
// stays a frame.
//
// BM_RunawayShaderFirstFrame: the frame where the program is found out (a new program
// each frame, made outside the timing). BM_RunawayShaderLaterFrames: the frames after
// it (the program marked). BM_PlainShaderFrame: the same frame with the plain program
// in place of the looping one, the anchor. threads: the device's raster threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/gfx_device/screen_device.h"
#include "platform/gfx/gfx.h"
#include "platform/gfx/reference_device.h"
#include "platform/gfx/states.h"
#include "platform/gfx/tests/shader_asm.h"

namespace {

using namespace plat::gfx;
using namespace shader_asm;

constexpr uint32_t kWidth = 1280, kHeight = 800;

std::vector<uint32_t> plainProgram() {
  return Asm(kPs3).def(0, 0.25f, 0.5f, 0.75f, 1).ins(Mov, {dst(OC, 0), src(C, 0)}).end();
}

std::vector<uint32_t> loopingProgram() {
  Asm a(kPs3);
  a.defi(0, 255, 0, 1, 0).def(0, 0.001f, 0.001f, 0.001f, 0.001f);
  for (int i = 0; i < 4; ++i) a.ins(Loop, {src(AL, 0), src(I, 0)});
  a.ins(Add, {dst(R, 0), src(R, 0), src(C, 0)});
  for (int i = 0; i < 4; ++i) a.ins(EndLoop, {});
  a.ins(Mov, {dst(OC, 0), src(R, 0)});
  return a.end();
}

struct Corner {
  float x, y, z, rhw;
};

struct Frame {
  Factory* factory = nullptr;
  Device* device = nullptr;
  PixelShader* plain = nullptr;

  explicit Frame(uint32_t threads) {
    AdapterConfig config = AdapterConfig::typical();
    config.rasterThreads = threads;
    config.drawLog = false;  // as the running client has it
    factory = createReferenceFactory(config);
    device = createDevice(factory, kWidth, kHeight, fmt::D24S8);
    plain = make(plainProgram());
  }
  ~Frame() {
    plain->Release();
    device->Release();
    factory->Release();
  }
  PixelShader* make(const std::vector<uint32_t>& code) {
    PixelShader* ps = nullptr;
    device->CreatePixelShader(code.data(), code.size() * 4, &ps);
    return ps;
  }

  void draw(PixelShader* second) {
    static constexpr Corner kScreen[4] = {{-0.5f, -0.5f, 0.5f, 1},
                                          {kWidth - 0.5f, -0.5f, 0.5f, 1},
                                          {-0.5f, kHeight - 0.5f, 0.5f, 1},
                                          {kWidth - 0.5f, kHeight - 0.5f, 0.5f, 1}};
    device->BeginScene();
    device->Clear(0, nullptr, clear::Target | clear::ZBuffer, 0xFF000000u, 1.0f, 0);
    device->SetRenderState(rs::ZEnable, 0);
    device->SetRenderState(rs::CullMode, val::CullNone);
    device->SetFVF(fvf::XYZRHW);
    for (PixelShader* ps : {plain, second}) {
      device->SetPixelShader(ps);
      device->DrawPrimitiveUP(prim::TriangleStrip, 2, kScreen, sizeof kScreen[0]);
    }
    device->SetPixelShader(nullptr);
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr);
  }
};

void BM_RunawayShaderFirstFrame(benchmark::State& state) {
  Frame f(static_cast<uint32_t>(state.range(0)));
  bool marked = true;
  for (auto _ : state) {
    state.PauseTiming();
    PixelShader* looping = f.make(loopingProgram());
    state.ResumeTiming();
    f.draw(looping);
    state.PauseTiming();
    marked = marked && shaderRanPastBudget(looping);
    looping->Release();
    state.ResumeTiming();
  }
  state.counters["marked"] = marked ? 1 : 0;
}
BENCHMARK(BM_RunawayShaderFirstFrame)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunawayShaderLaterFrames(benchmark::State& state) {
  Frame f(static_cast<uint32_t>(state.range(0)));
  PixelShader* looping = f.make(loopingProgram());
  f.draw(looping);
  for (auto _ : state) f.draw(looping);
  state.counters["marked"] = shaderRanPastBudget(looping) ? 1 : 0;
  looping->Release();
}
BENCHMARK(BM_RunawayShaderLaterFrames)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainShaderFrame(benchmark::State& state) {
  Frame f(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) f.draw(f.plain);
}
BENCHMARK(BM_PlainShaderFrame)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
