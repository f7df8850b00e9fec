// One frame of floating texts on the reference device: DynamicText::updateAll over 300
// live objects (200 combat numbers of three digits with a loaded atlas, 100 shown name
// labels), beside the floor of the same run: 300 points projected and their depths
// stably sorted (BM_ProjectAndSortFloor, run first). The frame case reports its cost
// above the floor (us_above_floor), what the texts themselves add; there is no target.
// The reference device rasterises every quad, and its rasteriser takes most of the frame
// (about four fifths in a profile).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "core/strings/static_object.h"
#include "entities/texts/dynamic_text.h"
#include "interface/controls/panel.h"
#include "interface/core/tests/device_scope.h"
#include "interface/core/ui.h"
#include "interface/text/fonts.h"
#include "interface/text/tests/dejavu_loader.h"
#include "render/device/render_device.h"
#include "render/tests/reference_scene.h"

namespace {

constexpr int kNumbers = 200;
constexpr int kLabels = 100;

Vect3f pointOf(int i) { return {static_cast<float>(i % 20) * 0.05f - 0.5f, static_cast<float>(i / 20) * 0.05f - 0.3f,
                                0.2f + static_cast<float>(i % 7) * 0.1f}; }

struct Scene {
  Scene() {
    SetTextFileLoader(&LoadDejaVuAsAnyFont);
    InitFreeType();
    SetFontScalePercent(100);
    InterfaceStaticStartup();
    uiStaticObject().reset();
    LoadFontsFromText("default=DejaVuSans.ttf,14\n");
    ui().defaultFont.setName("default,100", true);
    Mat4f identity;
    identity.setUniform(1);
    g_renderView.viewProjection = identity;
    atlas = SharedTexture::create();
    atlas->width = 100;
    atlas->height = 14;
    plat::gfx::Texture* texture = nullptr;
    g_device->CreateTexture(100, 14, 1, 0, plat::gfx::fmt::A8R8G8B8, plat::gfx::pool::Managed, &texture);
    atlas->texture = texture;
    pattern.time = 1e9f;  // the numbers live through the whole run
    for (int i = 0; i < kNumbers; ++i) {
      DynamicText::SpriteInstance* n = texts.addNumber(pattern, pointOf(i), 100 + i);
      for (auto& g : n->glyphs) g.texture = atlas;
      n->digitsPlaced = false;
    }
    style.useBar = false;
    for (int i = 0; i < kLabels; ++i)
      texts.addLabel(u"Name", pointOf(kNumbers + i), style, Color4f(1, 1, 1, 1))->show(true);
  }
  ~Scene() {
    texts.objects.clear();
    atlas = nullptr;
    uiStaticObject().reset();
    device.reset();
    StaticObjectBase::resetAll();
    FlushFontAndImageCaches();
    ReleaseFreeType();
    SetTextFileLoader(nullptr);
  }

  std::unique_ptr<ui_test::DeviceScope> device = std::make_unique<ui_test::DeviceScope>(320, 200);
  DynamicText texts;
  DynamicText::PatternNumeric pattern;
  DynamicText::PatternText style;
  SharedRef<SharedTexture> atlas;
};

// The floor runs first: the frame case reports its cost above it.
double g_floorMicros = 0;

void BM_ProjectAndSortFloor(benchmark::State& state) {
  render_test::ReferenceScene device;
  Mat4f identity;
  identity.setUniform(1);
  g_renderView.viewProjection = identity;
  std::vector<float> depths(kNumbers + kLabels);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kNumbers + kLabels; ++i) {
      Vect3f clip;
      Vect2f screen;
      WorldToScreen(pointOf(i), &clip, screen);
      depths[static_cast<size_t>(i)] = clip.z;
    }
    std::stable_sort(depths.begin(), depths.end(), [](float a, float b) { return a > b; });
    benchmark::DoNotOptimize(depths.data());
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  g_floorMicros = elapsed.count() / double(state.iterations());
}
BENCHMARK(BM_ProjectAndSortFloor)->Unit(benchmark::kMicrosecond);

void BM_UpdateAllThreeHundred(benchmark::State& state) {
  Scene s;
  g_renderDevice.frameDt = 0.016f;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    g_device->BeginScene();
    s.texts.updateAll(true, true);
    g_device->EndScene();
    g_device->Present(nullptr, nullptr, nullptr);
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  const double micros = elapsed.count() / double(state.iterations());
  state.counters["us_per_frame"] = micros;
  if (g_floorMicros > 0) state.counters["us_above_floor"] = micros - g_floorMicros;
  state.counters["objects"] = static_cast<double>(s.texts.objects.size());
}
BENCHMARK(BM_UpdateAllThreeHundred)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
