// The control tree over the reference graphics device: 20 windows of 100 children (2,020
// controls), some windows clipping their children and some off the screen, so part of the
// tree is culled. Each control draws one quad, as a skin does. Rows: RenderControl of the
// whole interface, the frame step (quantTree), one routed mouse move, the three as one
// frame, and the yardstick: a flat loop over the same rectangles with their clips doing
// the cull test and the same device calls (scissor, quad). per_control is the time per
// control of the tree (printed in seconds; read the prefix: n = ns). The root's rows: one
// main-window mouse move through the interface root and one root frame step whose hover
// refresh repeats the move (the clock moved on by 100 ms each frame).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "interface/core/control.h"
#include "interface/core/tests/device_scope.h"
#include "interface/core/ui.h"
#include "platform/clock.h"
#include "platform/gfx/gfx.h"
#include "platform/window.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"

namespace {

namespace gfx = plat::gfx;

constexpr int kWindows = 20;
constexpr int kChildren = 100;
constexpr int kControls = kWindows * (kChildren + 1);
constexpr short kScreenW = 640, kScreenH = 360;

struct Vertex {
  float x, y, z, w;
};

void drawQuad(int x, int y, int w, int h) {
  const float l = static_cast<float>(x) - 0.5f, t = static_cast<float>(y) - 0.5f;
  const float r = l + static_cast<float>(w), b = t + static_cast<float>(h);
  const Vertex quad[4] = {{l, t, 0, 1}, {r, t, 0, 1}, {l, b, 0, 1}, {r, b, 0, 1}};
  g_device->DrawPrimitiveUP(gfx::prim::TriangleStrip, 2, quad, sizeof(Vertex));
}

class Box final : public Control {
 public:
  void renderSelf(Tvec<short, 2> p) override { drawQuad(p.x, p.y, size.x, size.y); }
};

// One rectangle of the flat loop: its screen rectangle and the clip it is tested against.
struct FlatRect {
  int x, y, w, h;
  plat::Rect clip;
};

struct Scene {
  ui_test::DeviceScope device{kScreenW, kScreenH};
  std::vector<FlatRect> flat;
  int move = 0;

  Scene() {
    g_device->SetFVF(gfx::fvf::XYZRHW);
    InterfaceStaticStartup();
    uiStaticObject().reset();
    build();
  }
  ~Scene() { uiStaticObject().reset(); }

  // Windows in rows of five, the last four off the screen; every third one clips its
  // children, which reach past its edges.
  void build() {
    const plat::Rect screen{0, 0, kScreenW, kScreenH};
    for (int i = 0; i < kWindows; ++i) {
      auto* w = new Box;
      w->pos = i < 16 ? Tvec<short, 2>{static_cast<short>((i % 5) * 130), static_cast<short>((i / 5) * 90)}
                      : Tvec<short, 2>{static_cast<short>(2000 + i * 130), 10};
      w->size = {120, 80};
      if (i % 3 == 0) w->flags |= Control::clipChildren;
      ui().root.appendChild(w);
      flat.push_back({w->pos.x, w->pos.y, 120, 80, screen});
      const plat::Rect inner{std::max(0, int(w->pos.x)), std::max(0, int(w->pos.y)),
                             std::min(int(kScreenW), w->pos.x + 120), std::min(int(kScreenH), w->pos.y + 80)};
      for (int j = 0; j < kChildren; ++j) {
        auto* c = new Box;
        c->pos = {static_cast<short>((j % 10) * 20), static_cast<short>((j / 10) * 14)};
        c->size = {16, 10};
        w->appendChild(c);
        flat.push_back({w->pos.x + c->pos.x, w->pos.y + c->pos.y, 16, 10,
                        (w->flags & Control::clipChildren) ? inner : screen});
      }
    }
  }

  void render() {
    g_device->BeginScene();
    RenderControl(&ui().root);
    g_device->EndScene();
  }
  void quant() { ui().root.quantTree(); }
  void routeMove() {
    move = (move + 37) % (kScreenW * kScreenH);
    ui().root.dispatchMouse(MouseEventType::mouseMove,
                            {static_cast<short>(move % kScreenW), static_cast<short>(move / kScreenW)});
  }
  void flatLoop() {
    g_device->BeginScene();
    for (const FlatRect& r : flat) {
      const plat::Rect& c = r.clip;
      if (!(c.left <= r.x + r.w + 30 && c.right >= r.x - 30 && c.top <= r.y + r.h + 30 &&
            c.bottom >= r.y - 30))
        continue;
      g_device->SetScissorRect(&c);
      drawQuad(r.x, r.y, r.w, r.h);
    }
    g_device->EndScene();
  }
  // Closes the device's frame log, outside the timing.
  void present(benchmark::State& state) {
    state.PauseTiming();
    g_device->Present(nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
};

void perControl(benchmark::State& state) {
  state.counters["per_control"] = benchmark::Counter(
      kControls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RenderControl(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    s.render();
    s.present(state);
  }
  perControl(state);
}
BENCHMARK(BM_RenderControl)->Unit(benchmark::kMicrosecond);

void BM_QuantTree(benchmark::State& state) {
  Scene s;
  for (auto _ : state) s.quant();
  perControl(state);
}
BENCHMARK(BM_QuantTree)->Unit(benchmark::kMicrosecond);

void BM_RoutedMouseMove(benchmark::State& state) {
  Scene s;
  for (auto _ : state) s.routeMove();
}
BENCHMARK(BM_RoutedMouseMove)->Unit(benchmark::kMicrosecond);

void BM_Frame(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    s.render();
    s.quant();
    s.routeMove();
    s.present(state);
  }
  perControl(state);
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

void BM_RootMoveAndHoverRefresh(benchmark::State& state) {
  Scene s;
  plat::FakeClock clock(1000000);
  plat::ScopedClock useClock(&clock);
  for (auto _ : state) {
    s.move = (s.move + 37) % (kScreenW * kScreenH);
    ui().processMessage(nullptr, plat::WM_MOUSEMOVE, 0, plat::makeLParam(s.move % kScreenW, s.move / kScreenW));
    clock.advanceMs(100);
    ui().quant();
  }
  perControl(state);
}
BENCHMARK(BM_RootMoveAndHoverRefresh)->Unit(benchmark::kMicrosecond);

void BM_FlatRectLoop(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    s.flatLoop();
    s.present(state);
  }
  perControl(state);
}
BENCHMARK(BM_FlatRectLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
