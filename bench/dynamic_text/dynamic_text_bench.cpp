// One frame of floating texts on the reference device: DynamicText::updateAll over live
// objects, two in three combat numbers of three digits with a loaded atlas and one in
// three shown name labels, spread over the screen. 300 is the list's cap for numbers
// (the game's case); the growth run also times 150 and 600 objects, the numbers past the
// cap put into the list directly, so the table after the run shows the cost per text
// against the list's size (flat: linear). Beside each size, in the same run, the anchor:
// as many points projected and their depths stably sorted (BM_ProjectAndSortFloor). The
// reference device rasterises every quad: with digits as high as the screen its fill takes
// most of the frame, so a second run draws digits a tenth as high (BM_UpdateAllSmallDigits).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_table.h"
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

const std::vector<int> kSizes = {150, 300, 600};

// Spread evenly over the screen whatever the count (an additive recurrence of two
// irrational steps), so that a text covers as many pixels on average at every size.
Vect3f pointOf(int i) {
  const double x = std::fmod(0.5 + i * 0.7548776662466927, 1.0), y = std::fmod(0.5 + i * 0.5698402909980532, 1.0);
  return {static_cast<float>(x * 1.6 - 0.8), static_cast<float>(y * 1.6 - 0.8), 0.2f + static_cast<float>(i % 7) * 0.1f};
}

struct Scene {
  // digitScale: a digit's height as a part of the screen's (1: the whole height, as the
  // identity projection makes it).
  Scene(int count, float digitScale) {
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
    pattern.scale.keys = {{0, digitScale}, {100, digitScale}};
    pattern.scale.downKeys.clear();
    style.useBar = false;
    // Interleaved, so that labels and numbers share the screen at every size.
    for (int i = 0; i < count; ++i) {
      if (i % 3 == 2) {
        texts.addLabel(u"Name", pointOf(i), style, Color4f(1, 1, 1, 1))->show(true);
        continue;
      }
      SharedRef<DynamicText::SpriteInstance> n(new DynamicText::SpriteInstance(pattern, pointOf(i), 100 + i % 900));
      for (auto& g : n->glyphs) g.texture = atlas;
      n->digitsPlaced = false;
      texts.objects.emplace_back(n.get());
    }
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

// The anchor: as many points projected and their depths stably sorted.
void BM_ProjectAndSortFloor(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  render_test::ReferenceScene device;
  Mat4f identity;
  identity.setUniform(1);
  g_renderView.viewProjection = identity;
  std::vector<float> depths(static_cast<size_t>(count));
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      Vect3f clip;
      Vect2f screen;
      WorldToScreen(pointOf(i), &clip, screen);
      depths[static_cast<size_t>(i)] = clip.z;
    }
    std::stable_sort(depths.begin(), depths.end(), [](float a, float b) { return a > b; });
    benchmark::DoNotOptimize(depths.data());
  }
}
BENCHMARK(BM_ProjectAndSortFloor)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMicrosecond);

// One frame: every object updated and drawn, the list sorted.
void updateFrames(benchmark::State& state, float digitScale) {
  Scene s(static_cast<int>(state.range(0)), digitScale);
  g_renderDevice.frameDt = 0.016f;
  for (auto _ : state) {
    g_device->BeginScene();
    s.texts.updateAll(true, true);
    g_device->EndScene();
    g_device->Present(nullptr, nullptr, nullptr);
  }
  state.counters["objects"] = static_cast<double>(s.texts.objects.size());
}

// Digits as high as the screen: the rasteriser's fill takes most of the frame.
void BM_UpdateAll(benchmark::State& state) { updateFrames(state, 1.0f); }
BENCHMARK(BM_UpdateAll)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMicrosecond);

// The same with digits a tenth of the screen's height (20 pixels), as numbers over
// entities some way off stand: what the texts cost besides the fill.
void BM_UpdateAllSmallDigits(benchmark::State& state) { updateFrames(state, 0.1f); }
BENCHMARK(BM_UpdateAllSmallDigits)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return benchratio::Main(argc, argv, [](const benchratio::Reporter& r) {
    for (int n : kSizes)
      benchratio::PrintRatio(r, "BM_UpdateAll/" + std::to_string(n), "BM_ProjectAndSortFloor/" + std::to_string(n));
    for (int n : kSizes)
      benchratio::PrintRatio(r, "BM_UpdateAllSmallDigits/" + std::to_string(n), "BM_ProjectAndSortFloor/" + std::to_string(n));
    benchratio::PrintGrowth(r, "BM_UpdateAll", kSizes, 1, "text");
    benchratio::PrintGrowth(r, "BM_UpdateAllSmallDigits", kSizes, 1, "text");
  });
}
