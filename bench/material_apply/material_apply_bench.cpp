// Mesh materials on the reference device: frames of 10,000 draws cycling over 20
// materials, each draw applying its material for a lit pass, writing the frame and
// lighting constants, flushing and drawing.
//
// Through the caches the state requests and the constants reach the device only where
// they changed, and an unchanged shader is not bound again. Without them the same draws
// send every requested state, bind both shaders and upload every constant register
// written since the previous draw, one call each. Both rows report the device calls per
// draw (counted in one extra frame through a counting wrapper) and the time per draw
// (per_draw, in ns), which includes the reference device's own cost per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/strings/static_object.h"
#include "platform/gfx/reference_device.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"
#include "render/device/state_cache.h"
#include "render/mesh/lighting.h"
#include "render/mesh/material.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/tests/device_scene.h"
#include "render/tests/recording_gfx.h"
#include "render/tests/shader_file.h"

namespace {

using namespace plat::gfx;

constexpr int kDraws = 10000;
constexpr int kMaterials = 20;

// Rows 5 and 4 with their options; every constant the material and lighting code
// writes has a register (pixel constants past 31 fold into the pixel file).
std::vector<uint8_t> shaderBytes() {
  render_test::ShaderFile file;
  std::vector<std::pair<int32_t, uint8_t>> vertexRegs, pixelRegs;
  for (int32_t c = 0; c < kShaderConstants; ++c) {
    if (c == 12) continue;  // the row's view-projection, not written here
    vertexRegs.push_back({c, static_cast<uint8_t>(c + 16)});
    pixelRegs.push_back({c, static_cast<uint8_t>(c < 32 ? c : c - 12)});
  }
  file.rows[5] = render_test::optionRecord({2, 2, 16, 17}, {0, 0, 0, 16}, vertexRegs, true);
  file.rows[4] =
      render_test::optionRecord({2, 2, 4, 4, 2, 3, 3, 2}, {0, 0, 0, 0, 0, 0, 2, 0}, pixelRegs, true);
  return file.bytes();
}

// Twenty materials that differ in what apply and the constants send: sidedness, the
// mask, normal, environment and tint maps, the lighting model and the colours.
std::vector<std::unique_ptr<MeshMaterial>> materials() {
  std::vector<std::unique_ptr<MeshMaterial>> out;
  for (int i = 0; i < kMaterials; ++i) {
    auto m = std::make_unique<MeshMaterial>();
    if (i % 4 == 1) m->flags |= MeshMaterial::kTwoSided;
    if (i % 5 == 2) {
      m->maskMap.name = "mask";
      m->flags |= MeshMaterial::kSeparateMask;
    }
    if (i % 2) m->normalMap.name = "normal";
    if (i % 7 == 3) m->environmentMap.name = "env";
    if (i % 6 == 5) m->tintMask.name = "tint";
    m->lightingModel = (i % 3 == 0) ? 3 : 0;
    m->roughness = 0.3f + 0.02f * static_cast<float>(i);
    m->diffuse[0] = 0.5f + 0.01f * static_cast<float>(i);
    m->opacity = i % 8 == 7 ? 0.5f : 1.0f;
    out.push_back(std::move(m));
  }
  return out;
}

struct Scene {
  render_test::DeviceScene device{3};
  Device* real = device.real;
  std::vector<std::unique_ptr<MeshMaterial>> mats;
  std::vector<MaterialVariant> variants;

  Scene() {
    g_renderHooks.flushShaderConstants = &FlushShaderConstants;
    g_renderHooks.forgetBoundShaderVariants = &ForgetBoundShaderVariants;
    const std::vector<uint8_t> bytes = shaderBytes();
    LoadCompiledShadersFromBytes(bytes.data(), bytes.size(), kCompiledShadersFile);
    SceneLighting& l = sceneLighting();
    l = SceneLighting{};
    l.direction = {0.3f, -0.4f, -0.8f};
    l.dif = {0.9f, 0.85f, 0.8f};
    l.amb = {0.3f, 0.3f, 0.35f};
    l.fogColour = {0.5f, 0.6f, 0.7f};
    l.fogStart = 50;
    l.fogEnd = 400;
    l.heightFogRange = 20;
    mats = materials();
    for (int i = 0; i < kMaterials; ++i) {
      variants.push_back(MaterialVariant::make(i % 3 ? 4 : 0, 1 + i % 4, 0,
                                               i % 2 ? MaterialVariant::kWrap : 0));
    }
  }

  ~Scene() {
    g_device = real;
    mats.clear();
    ReleaseCompiledShaders();
    StaticObjectBase::resetAll();  // the specular table goes before the device
    g_renderHooks = RenderHooks{};
  }

  // The material's requests and constants for draw d.
  void prepare(int d) {
    const MeshMaterial& m = *mats[static_cast<size_t>(d % kMaterials)];
    m.apply(variants[static_cast<size_t>(d % kMaterials)]);
    m.setFrameConstants(1.0f);
    const float x = static_cast<float>(d % 97);
    SetLightingShaderConstants({x, 2, -30}, {m.ambient[0], m.ambient[1], m.ambient[2]},
                               {m.diffuse[0], m.diffuse[1], m.diffuse[2]}, {0, 0, 0}, m.opacity,
                               {1, 1, 1}, {1, 1, 1, 0});
  }

  void frameThroughCaches() {
    g_device->BeginScene();
    for (int d = 0; d < kDraws; ++d) {
      prepare(d);
      FlushStateRequests();
      DrawPrimitiveFlushed(prim::TriangleList, 0, 1);
    }
    g_device->EndScene();
    g_device->Present(nullptr, nullptr, nullptr);
  }

  // Every listed request of a table goes to the device; the cache then agrees with it.
  template <class Table, class Send>
  static void sendListed(Table& table, Send send) {
    for (int32_t i = table.dirtyHead; i >= 0; i = table.states[i].nextDirty) {
      CachedState& s = table.states[i];
      send(static_cast<uint32_t>(i), s.requestedValue);
      s.deviceValue = s.requestedValue;
    }
  }
  // Every register written since the last upload, one call each.
  template <class Cache, class Send>
  static void uploadWritten(Cache& cache, Send send) {
    for (int32_t r = cache.dirtyBegin; r < cache.dirtyEnd; ++r) {
      send(static_cast<uint32_t>(r), cache.pending[r]);
      std::memcpy(cache.deviceCopy[r], cache.pending[r], sizeof cache.pending[r]);
    }
    cache.dirtyBegin = kConstRangeEmptyBegin;
    cache.dirtyEnd = kConstRangeEmptyEnd;
  }

  void frameWithoutCaches() {
    Device* dev = g_device;
    dev->BeginScene();
    for (int d = 0; d < kDraws; ++d) {
      ForgetBoundShaderVariants();  // both shaders are bound again
      prepare(d);
      sendListed(g_renderStates, [dev](uint32_t i, uint32_t v) { dev->SetRenderState(i, v); });
      sendListed(g_textureStageStates, [dev](uint32_t i, uint32_t v) {
        dev->SetTextureStageState(i / kTextureStageStateTypes, i % kTextureStageStateTypes, v);
      });
      sendListed(g_samplerStates, [dev](uint32_t i, uint32_t v) {
        dev->SetSamplerState(i / kSamplerStateTypes, i % kSamplerStateTypes, v);
      });
      FlushStateRequests();  // the lists' bookkeeping; nothing differs any more
      uploadWritten(VSConstF(), [dev](uint32_t r, const float* v) { dev->SetVertexShaderConstantF(r, v, 1); });
      uploadWritten(PSConstF(), [dev](uint32_t r, const float* v) { dev->SetPixelShaderConstantF(r, v, 1); });
      dev->DrawPrimitive(prim::TriangleList, 0, 1);
    }
    dev->EndScene();
    dev->Present(nullptr, nullptr, nullptr);
  }

  // Device calls of one frame (states, shaders, textures, constants, draws), counted
  // through a wrapper in front of the device.
  double deviceCallsPerDraw(void (Scene::*frame)()) {
    render_test::RecordingDevice counter(real);
    counter.keepLog = false;
    g_device = &counter;
    (this->*frame)();
    g_device = real;
    return static_cast<double>(counter.stateCallCount + counter.otherCalls) / kDraws;
  }
};

void run(benchmark::State& state, void (Scene::*frame)()) {
  Scene s;
  (s.*frame)();  // warm: the specular table is built and the device holds a material
  for (auto _ : state) (s.*frame)();
  state.counters["per_draw"] = benchmark::Counter(
      kDraws, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["device_calls_per_draw"] = s.deviceCallsPerDraw(frame);
  state.counters["misuse"] = static_cast<double>(asReference(s.real)->misuseCount());
}

void BM_MaterialDrawsThroughTheCaches(benchmark::State& state) {
  run(state, &Scene::frameThroughCaches);
}
BENCHMARK(BM_MaterialDrawsThroughTheCaches)->Unit(benchmark::kMillisecond);

void BM_MaterialDrawsWithoutTheCaches(benchmark::State& state) {
  run(state, &Scene::frameWithoutCaches);
}
BENCHMARK(BM_MaterialDrawsWithoutTheCaches)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
