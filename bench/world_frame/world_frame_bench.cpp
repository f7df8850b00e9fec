// One World frame on the reference device: 2,000 draw operations queued over 7 classes,
// 200 depth-ordered entries (screen rectangles partly overlapping, so the reorder pass has
// both swaps and refusals) and 4 visible water quads, through World::render with the
// clear, the sort by class and key, the hooks left empty (water, rivers, effects, shadow
// pass) and the depth-ordered list. Each operation and entry draws one triangle.
//
// BM_WorldFrame reports the frame's CPU time and, counted in one extra frame through a
// counting wrapper, its draws, state calls and other device calls. BM_DeviceCostPerDraw
// is the yardstick of the same run: the device's own cost per draw (per_draw), with
// bench/gfx_device's state changes before each draw (/1), and with only the binding the
// frame's objects do (/0); the frame's draws times the /0 figure is about what the device
// alone costs of the frame, the rest is the World's own work. No time target: the counts are printed so that a
// change adding draws or state calls shows up.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <vector>

#include "platform/gfx/reference_device.h"
#include "platform/gfx/states.h"
#include "render/device/render_hooks.h"
#include "render/draw/post_effects.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/tests/device_scene.h"
#include "render/tests/recording_gfx.h"
#include "render/tests/shader_file.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"
#include "world/water/water_params.h"

namespace {

using namespace plat::gfx;

constexpr int kOps = 2000;
constexpr int kClasses = 7;
constexpr int kDepthEntries = 200;
constexpr int kWaterQuads = 4;

// Draws one triangle from the scene's stream.
class Triangle : public RenderObject {
 public:
  void render(uintptr_t, uint32_t) override {
    g_device->SetFVF(fvf::XYZ);
    g_device->SetStreamSource(0, vertices, 0, 12);
    g_device->DrawPrimitive(prim::TriangleList, 0, 1);
  }
  static inline plat::gfx::VertexBuffer* vertices = nullptr;
};

// Queues the operations and the depth-ordered entries each frame.
class SyntheticObject : public WorldObject {
 public:
  SyntheticObject() : objects_(kOps + kDepthEntries) {}
  void submit() override {
    for (int i = 0; i < kOps; ++i) {
      RenderOp& op = NewRenderOp(RenderOps());
      op = RenderOp{i % kClasses, 0, static_cast<float>((i * 37) % 101), &objects_[static_cast<size_t>(i)], 0};
    }
    for (int i = 0; i < kDepthEntries; ++i) {
      RenderQueueNode& n = objects_[static_cast<size_t>(kOps + i)].queueNode;
      n.depth = static_cast<float>((i * 53) % kDepthEntries);
      // 20 columns of 16-pixel steps with 20-pixel rectangles: neighbours overlap.
      const int16_t x = static_cast<int16_t>((i % 20) * 16), y = static_cast<int16_t>((i / 20) * 16);
      n.screenRect = Rect16{x, y, static_cast<int16_t>(x + 20), static_cast<int16_t>(y + 20)};
      SubmitRenderOp(n, 0);
    }
  }

 private:
  std::deque<Triangle> objects_;
};

struct Scene {
  render_test::DeviceScene device{3};
  ReferenceDevice* ref = asReference(device.real);
  World world;
  SyntheticObject object;
  WaterParams params;

  Scene() {
    g_renderHooks.flushShaderConstants = &FlushShaderConstants;
    g_renderHooks.forgetBoundShaderVariants = &ForgetBoundShaderVariants;
    render_test::ShaderFile file;
    file.rows[34] = render_test::optionRecord({}, {}, {{12, 0}}, true);
    render_test::loadShaderBytes(file.bytes());
    // A small triangle in front of the camera, so that every draw covers a few pixels.
    const float corners[9] = {0, 20, 9, 1, 20, 9, 0, 20, 10};
    void* data = nullptr;
    device.vertices->Lock(0, 0, &data, 0);
    std::memcpy(data, corners, sizeof corners);
    device.vertices->Unlock();
    Triangle::vertices = device.vertices;
    SetProjection(1.0f, g_renderDevice.viewportWidth / g_renderDevice.viewportHeight, 1.0f, 1000.0f);
    // At (0, 0, 10) looking along +y with z up.
    Mat4f view;
    view.setUniform(0);
    view.m[0][0] = 1;
    view.m[1][2] = -1;
    view.m[2][1] = 1;
    view.m[3][1] = -10;
    view.m[3][3] = 1;
    SetView(view);
    g_renderDevice.sortedSubmission = true;
    object.linkLoose(world);
    world.hasDefaultWater = true;
    for (int i = 0; i < kWaterQuads; ++i) {
      const float x = static_cast<float>(i) * 30 - 60;
      world.waterQuads.push(WaterQuad{x, 10, x + 25, 100, 0, &params});
    }
  }
  ~Scene() {
    while (g_renderListHead) g_renderListHead->object->removeFromRenderQueue();
    RenderOps().clear();
    VisibleWaterListA().clear();
    VisibleWaterListB().clear();
    ReleaseCompiledShaders();
    StaticObjectBase::resetAll();
    g_renderHooks = RenderHooks{};
  }

  void frame() {
    ++g_renderDevice.frameCounter;
    g_device->BeginScene();
    world.render(true);
    // The water hook is empty: list B is the water pass's to empty.
    VisibleWaterListB().clear();
    g_device->EndScene();
    g_device->Present(nullptr, nullptr, nullptr);
  }
};

void BM_WorldFrame(benchmark::State& state) {
  Scene s;
  for (auto _ : state) s.frame();
  render_test::RecordingDevice counter(g_device);
  counter.keepLog = false;
  g_device = &counter;
  s.frame();
  g_device = counter.inner();
  state.counters["draws"] = static_cast<double>(s.ref->lastFrame().draws.size());
  state.counters["state_calls"] = static_cast<double>(counter.stateCallCount);
  state.counters["other_calls"] = static_cast<double>(counter.otherCalls);
  state.counters["misuse"] = static_cast<double>(s.ref->misuseCount());
}
BENCHMARK(BM_WorldFrame)->Unit(benchmark::kMillisecond);

// The yardstick: 10,000 draws of the frame's triangle in the states the frame leaves on
// the device, each after the binding the frame's objects do and, with the argument 1,
// a render state, a sampler state and a shader constant as in bench/gfx_device.
void BM_DeviceCostPerDraw(benchmark::State& state) {
  constexpr int kDraws = 10000;
  const bool stateChanges = state.range(0) != 0;
  Scene s;  // the same device, camera and triangle as the frame's
  s.frame();  // and the device states a frame leaves, in which its objects draw
  for (auto _ : state) {
    g_device->BeginScene();
    for (int i = 0; i < kDraws; ++i) {
      if (stateChanges) {
        g_device->SetRenderState(rs::CullMode, (i & 1) ? val::CullNone : val::CullCw);
        g_device->SetSamplerState(0, samp::MinFilter, (i & 2) ? 3 : 2);
        const float colour[4] = {1, 1, 1, static_cast<float>(i & 255) / 255.0f};
        g_device->SetVertexShaderConstantF(8, colour, 1);
      }
      g_device->SetFVF(fvf::XYZ);
      g_device->SetStreamSource(0, s.device.vertices, 0, 12);
      g_device->DrawPrimitive(prim::TriangleList, 0, 1);
    }
    g_device->EndScene();
    g_device->Present(nullptr, nullptr, nullptr);
  }
  state.counters["per_draw"] = benchmark::Counter(
      kDraws, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["misuse"] = static_cast<double>(s.ref->misuseCount());
}
BENCHMARK(BM_DeviceCostPerDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
