// The render-state cache against sending every state: frames of 10,000 draws on the
// reference device, each with the states of one of a dozen materials (opaque, two-sided,
// alpha-tested, blended, additive, two-texture terrain, decal, water, shadow, interface,
// glow, stencil), in runs of one to six draws of the same material, as a world renderer
// sorted by material issues them.
//
// Through the cache every draw resets the requests, requests what its material needs
// and flushes; sending every state, every draw sets each state any material touches to
// its material's value or the program default. Both rows report the device's state
// calls per draw (counted in one extra frame through a counting wrapper) and the time
// per draw (per_draw, printed in ns), which includes the device's own cost per draw.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/gfx/reference_device.h"
#include "platform/gfx/states.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/tests/device_scene.h"
#include "render/tests/recording_gfx.h"

namespace {

using namespace plat::gfx;

constexpr int kDraws = 10000;

struct Value {
  uint32_t index;  // render-state number, stage * 33 + type, or sampler * 14 + type
  uint32_t value;
};

struct Material {
  std::vector<Value> render;
  std::vector<Value> stage;
  std::vector<Value> sampler;  // address modes
  int32_t filter0 = -1;        // SetSamplerFilter preset of sampler 0, -1 none
  int32_t filter1 = -1;
};

uint32_t st(uint32_t stage, uint32_t type) { return stage * kTextureStageStateTypes + type; }
uint32_t sa(uint32_t sampler, uint32_t type) { return sampler * kSamplerStateTypes + type; }

std::vector<Material> materials() {
  constexpr uint32_t kTFactor = 3, kOne = val::BlendOne;
  const Value wrap0[] = {{sa(0, samp::AddressU), val::AddressWrap},
                         {sa(0, samp::AddressV), val::AddressWrap}};
  std::vector<Material> m(12);
  m[0] = {{}, {}, {wrap0[0], wrap0[1]}, 4, -1};  // opaque
  m[1] = {{{rs::CullMode, val::CullNone}}, {}, {wrap0[0], wrap0[1]}, 4, -1};
  m[2] = {{{rs::AlphaTestEnable, 1}, {rs::AlphaRef, 128}, {rs::CullMode, val::CullNone}},
          {},
          {wrap0[0], wrap0[1]},
          4,
          -1};
  m[3] = {{{rs::AlphaBlendEnable, 1}, {rs::ZWriteEnable, 0}}, {}, {}, 2, -1};
  m[4] = {{{rs::AlphaBlendEnable, 1}, {rs::SrcBlend, kOne}, {rs::DestBlend, kOne},
           {rs::ZWriteEnable, 0}},
          {},
          {},
          2,
          -1};
  m[5] = {{},
          {{st(1, tss::ColorOp), val::TopModulate}, {st(1, tss::ColorArg2), val::TaCurrent}},
          {wrap0[0], wrap0[1], {sa(1, samp::AddressU), val::AddressWrap},
           {sa(1, samp::AddressV), val::AddressWrap}},
          4,
          4};
  m[6] = {{{rs::DepthBias, 0xB8D1B717u}, {rs::SlopeScaleDepthBias, 0xBF800000u},
           {rs::AlphaBlendEnable, 1}, {rs::ZWriteEnable, 0}},
          {},
          {},
          4,
          -1};
  m[7] = {{{rs::AlphaBlendEnable, 1}, {rs::ZWriteEnable, 0}, {rs::TextureFactor, 0x80306090u}},
          {{st(0, tss::ColorArg2), kTFactor}},
          {wrap0[0], wrap0[1]},
          5,
          -1};
  m[8] = {{{rs::ColorWriteEnable, 0}, {rs::CullMode, val::CullNone}}, {}, {}, 0, -1};
  m[9] = {{{rs::ZEnable, 0}, {rs::ZWriteEnable, 0}, {rs::AlphaBlendEnable, 1},
           {rs::CullMode, val::CullNone}},
          {{st(0, tss::AlphaOp), val::TopModulate}},
          {},
          1,
          -1};
  m[10] = {{{rs::AlphaBlendEnable, 1}, {rs::SrcBlend, kOne}, {rs::DestBlend, kOne},
            {rs::ZEnable, 0}},
           {},
           {},
           1,
           -1};
  m[11] = {{{rs::StencilEnable, 1}, {rs::ZWriteEnable, 0}, {rs::ColorWriteEnable, 0}},
           {},
           {},
           -1,
           -1};
  return m;
}

// Which material each draw uses: runs of one to six draws, opaque materials most often.
std::vector<uint8_t> drawOrder(size_t materialCount) {
  std::vector<uint8_t> order;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 16;
  };
  while (order.size() < kDraws) {
    uint32_t pick = next() % (materialCount + 4);
    if (pick >= materialCount) pick = pick % 3;  // the extra weight goes to 0..2
    const uint32_t run = 1 + next() % 6;
    for (uint32_t i = 0; i < run && order.size() < kDraws; ++i) {
      order.push_back(static_cast<uint8_t>(pick));
    }
  }
  return order;
}

// The device made by RenderDevice::create, with a vertex buffer bound for the draws.
struct Scene {
  render_test::DeviceScene device{64};
  Device* real = device.real;
  std::vector<Material> mats = materials();
  std::vector<uint8_t> order = drawOrder(mats.size());

  // Sending every state: each state any material touches, with this material's value
  // or the default the cache starts from.
  struct Full {
    std::vector<Value> render, stage, sampler;
  };
  std::vector<Full> full;

  Scene() { buildFull(); }

  void buildFull() {
    // Every material's effective values, the sampler filters included.
    std::vector<std::vector<Value>> render, stage, sampler;
    for (const Material& m : mats) {
      ResetRenderStates();
      ResetTextureStageStates();
      ResetSamplerStates();
      request(m);
      std::vector<Value> r, s, p;
      for (int32_t i = g_renderStates.dirtyHead; i >= 0; i = g_renderStates.states[i].nextDirty) {
        r.push_back({static_cast<uint32_t>(i), g_renderStates.states[i].requestedValue});
      }
      for (int32_t i = g_textureStageStates.dirtyHead; i >= 0;
           i = g_textureStageStates.states[i].nextDirty) {
        s.push_back({static_cast<uint32_t>(i), g_textureStageStates.states[i].requestedValue});
      }
      for (int32_t i = g_samplerStates.dirtyHead; i >= 0; i = g_samplerStates.states[i].nextDirty) {
        p.push_back({static_cast<uint32_t>(i), g_samplerStates.states[i].requestedValue});
      }
      render.push_back(r);
      stage.push_back(s);
      sampler.push_back(p);
    }
    ResetRenderStates();
    ResetTextureStageStates();
    ResetSamplerStates();
    FlushRenderStates();
    FlushTextureStageStates();
    FlushSamplerStates();

    auto unionOf = [](const std::vector<std::vector<Value>>& all) {
      std::vector<uint32_t> idx;
      for (const auto& list : all) {
        for (const Value& v : list) idx.push_back(v.index);
      }
      std::sort(idx.begin(), idx.end());
      idx.erase(std::unique(idx.begin(), idx.end()), idx.end());
      return idx;
    };
    const std::vector<uint32_t> ur = unionOf(render), us = unionOf(stage), up = unionOf(sampler);
    for (size_t k = 0; k < mats.size(); ++k) {
      Full f;
      auto fill = [](const std::vector<uint32_t>& u, const std::vector<Value>& own,
                     const CachedState* table, std::vector<Value>& out) {
        for (uint32_t i : u) {
          uint32_t v = table[i].defaultValue;
          for (const Value& o : own) {
            if (o.index == i) v = o.value;
          }
          out.push_back({i, v});
        }
      };
      fill(ur, render[k], g_renderStates.states, f.render);
      fill(us, stage[k], g_textureStageStates.states, f.stage);
      fill(up, sampler[k], g_samplerStates.states, f.sampler);
      full.push_back(f);
    }
  }

  static void request(const Material& m) {
    for (const Value& v : m.render) SetRenderState(v.index, v.value);
    for (const Value& v : m.stage) {
      SetTextureStageState(v.index / kTextureStageStateTypes, v.index % kTextureStageStateTypes,
                           v.value);
    }
    for (const Value& v : m.sampler) {
      SetSamplerState(v.index / kSamplerStateTypes, v.index % kSamplerStateTypes, v.value);
    }
    if (m.filter0 >= 0) SetSamplerFilter(0, m.filter0);
    if (m.filter1 >= 0) SetSamplerFilter(1, m.filter1);
  }

  void frameThroughCache() {
    g_device->BeginScene();
    for (uint8_t k : order) {
      ResetRenderStates();
      ResetTextureStageStates();
      ResetSamplerStates();
      request(mats[k]);
      FlushRenderStates();
      FlushTextureStageStates();
      FlushSamplerStates();
      ApplyAlphaToCoverage();
      DrawPrimitiveFlushed(prim::TriangleList, 0, 20);
    }
    g_device->EndScene();
    g_device->Present(nullptr, nullptr, nullptr);
  }

  void frameSendingEverything() {
    Device* d = g_device;
    d->BeginScene();
    for (uint8_t k : order) {
      const Full& f = full[k];
      for (const Value& v : f.render) d->SetRenderState(v.index, v.value);
      for (const Value& v : f.stage) {
        d->SetTextureStageState(v.index / kTextureStageStateTypes,
                                v.index % kTextureStageStateTypes, v.value);
      }
      for (const Value& v : f.sampler) {
        d->SetSamplerState(v.index / kSamplerStateTypes, v.index % kSamplerStateTypes, v.value);
      }
      d->DrawPrimitive(prim::TriangleList, 0, 20);
    }
    d->EndScene();
    d->Present(nullptr, nullptr, nullptr);
  }

  // State calls of one frame, counted through a wrapper in front of the device.
  template <class Frame>
  double stateCallsPerDraw(Frame frame) {
    render_test::RecordingDevice counter(real);
    counter.keepLog = false;
    g_device = &counter;
    (this->*frame)();
    g_device = real;
    return static_cast<double>(counter.stateCallCount) / kDraws;
  }
};

void report(benchmark::State& state, Scene& s, double callsPerDraw) {
  state.counters["per_draw"] = benchmark::Counter(
      kDraws, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["state_calls_per_draw"] = callsPerDraw;
  state.counters["misuse"] = static_cast<double>(plat::gfx::asReference(s.real)->misuseCount());
}

void BM_DrawsThroughTheCache(benchmark::State& state) {
  Scene s;
  s.frameThroughCache();  // warm: the device holds the first material's states
  for (auto _ : state) s.frameThroughCache();
  report(state, s, s.stateCallsPerDraw(&Scene::frameThroughCache));
}
BENCHMARK(BM_DrawsThroughTheCache)->Unit(benchmark::kMillisecond);

void BM_DrawsSendingEveryState(benchmark::State& state) {
  Scene s;
  for (auto _ : state) s.frameSendingEverything();
  report(state, s, s.stateCallsPerDraw(&Scene::frameSendingEverything));
}
BENCHMARK(BM_DrawsSendingEveryState)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
