// Text controls over the reference graphics device: 300 `Text` controls given new texts
// of 30 to 300 characters (each setText lays the text out again and redraws its texture),
// and one interface scale change, 100 % to 125 % and back, over those texts and 100
// skinned buttons (the hitch a player feels when changing the scale: fonts, skins and
// every control's position and size redone). The same-run yardstick is LayoutText and
// CompositeGlyphImages called directly on the same texts at the same widths, which is
// what the controls' own work comes down to; the difference is the controls' overhead
// (tag expansion, the texture lock and unlock, the tree walk). items_per_second counts
// texts; times are per iteration in milliseconds.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/image/bitmap.h"
#include "core/strings/byte_buffer.h"
#include "core/strings/static_object.h"
#include "interface/controls/button.h"
#include "interface/controls/text.h"
#include "interface/core/tests/device_scope.h"
#include "interface/core/ui.h"
#include "interface/skin/skins.h"
#include "interface/text/fonts.h"
#include "interface/text/markup.h"
#include "interface/text/tests/dejavu_loader.h"
#include "platform/fs.h"

namespace {

constexpr int kTexts = 300;
constexpr int kButtons = 100;
constexpr short kTextW = 360, kTextH = 90;

// The interface's files: the face, the font list, the skin list and its part images.
SharedFileBuffer Serve(const char* name) {
  static const std::vector<std::uint8_t> face = [] {
    std::vector<std::uint8_t> b;
    plat::readWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", b);
    return b;
  }();
  static const std::string fonts = "default=DejaVuSans.ttf,14\n";
  static const std::string rrects =
      "up {\n corner = `left,top`\n corner = `right,bottom`\n edge = top\n fill = center\n}\n"
      "over {\n edge = bottom\n fill = center\n}\n";
  static const std::vector<std::uint8_t> corner = SolidPng(8, 0xA0), edge = SolidPng(4, 0x60), fill = SolidPng(16, 0xC0);
  const std::vector<std::uint8_t>* bytes = nullptr;
  std::vector<std::uint8_t> text;
  if (std::strcmp(name, "ui/fonts/DejaVuSans.ttf") == 0) bytes = &face;
  else if (std::strcmp(name, "ui/fonts.txt") == 0) text.assign(fonts.begin(), fonts.end());
  else if (std::strcmp(name, "ui/rrects.txt") == 0) text.assign(rrects.begin(), rrects.end());
  else if (std::strcmp(name, "ui/images/rrects/corner.png") == 0) bytes = &corner;
  else if (std::strcmp(name, "ui/images/rrects/edge.png") == 0) bytes = &edge;
  else if (std::strcmp(name, "ui/images/rrects/fill.png") == 0) bytes = &fill;
  if (!bytes) bytes = &text;
  if (bytes->empty()) return {};
  SharedFileBuffer b = SharedFileBuffer::allocate(std::uint32_t(bytes->size()));
  std::memcpy(b.core()->data, bytes->data(), bytes->size());
  return b;
}

// Two texts per control (30 to 300 characters of Latin and Cyrillic words, a colour tag
// now and then), so that every setText changes the text.
std::vector<std::u16string> Texts() {
  std::mt19937 rng(300);
  const std::u16string words[] = {u"слово", u"текст", u"window", u"button", u"игрок", u"quest", u"мир", u"a"};
  std::vector<std::u16string> texts;
  for (int i = 0; i < 2 * kTexts; ++i) {
    const std::size_t n = 30 + rng() % 271;
    std::u16string t;
    while (t.size() < n) {
      if (rng() % 16 == 0) t += u"<color=255,200,0>";
      t += words[rng() % 8];
      t += u' ';
    }
    t.resize(n);
    texts.push_back(t);
  }
  return texts;
}

struct Scene {
  std::unique_ptr<ui_test::DeviceScope> device = std::make_unique<ui_test::DeviceScope>(1280, 1024);
  std::vector<Text*> texts;
  std::vector<Button*> buttons;
  std::vector<std::u16string> strings = Texts();

  Scene() {
    SetTextFileLoader(&Serve);
    InitFreeType();
    SetFontScalePercent(100);
    InterfaceStaticStartup();
    uiStaticObject().reset();
    g_uiScaleHooks.flushFontsAndImages = &FlushFontAndImageCaches;
    g_uiScaleHooks.reloadDefaultFont = [] { ui().defaultFont.load(100); };
    g_uiScaleHooks.reloadSkins = &LoadRRects;
    LoadFonts();
    LoadRRects();
    ui().defaultFont.setName("default,100", true);
    for (int i = 0; i < kTexts; ++i) {
      auto* t = new Text;
      t->designPos = t->pos = {short((i % 3) * 400), short((i / 3) % 10 * 100)};
      t->designSize = t->size = {kTextW, kTextH};
      ui().root.appendChild(t);
      t->updateLayout();
      texts.push_back(t);
    }
    for (int i = 0; i < kButtons; ++i) {
      auto* b = new Button;
      b->designPos = b->pos = {short((i % 10) * 120), short((i / 10) * 40)};
      b->designSize = b->size = {110, 34};
      b->stateSkins[0].name = "up";
      b->stateSkins[1].name = "over";
      b->stateSkins[2].name = "up";
      b->stateSkins[3].name = "over";
      ui().root.appendChild(b);
      b->updateLayout();
      buttons.push_back(b);
    }
  }
  // Everything the interface kept goes before FreeType does, so that the next scene
  // starts with no face left from this one.
  ~Scene() {
    uiStaticObject().reset();
    device.reset();
    g_uiScaleHooks = UiScaleHooks{};
    StaticObjectBase::resetAll();
    FlushFontAndImageCaches();
    ReleaseFreeType();
    SetTextFileLoader(nullptr);
  }
};

void BM_SetText(benchmark::State& state) {
  Scene scene;
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTexts; ++i) scene.texts[std::size_t(i)]->setText(scene.strings[std::size_t(2 * i + round)], false);
    round ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_SetText)->Unit(benchmark::kMillisecond);

// The yardstick: the same texts laid out and composited into a buffer of the same size.
void BM_LayoutAndCompositeReference(benchmark::State& state) {
  Scene scene;
  SizedFont* font = ui().defaultFont.get();
  std::vector<GlyphImage> glyphs;
  std::vector<std::uint32_t> pixels(std::size_t(kTextW) * kTextH);
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTexts; ++i) {
      glyphs.clear();
      LayoutText(false, font, kTextW, scene.strings[std::size_t(2 * i + round)], &glyphs, 0xFFFFFFFFu);
      CompositeGlyphImages(kTextW * 4, pixels.data(), kTextW, kTextH, true, glyphs.data(), int(glyphs.size()), 0, 0);
    }
    benchmark::DoNotOptimize(pixels.data());
    round ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_LayoutAndCompositeReference)->Unit(benchmark::kMillisecond);

// One scale change there and one back per iteration.
void BM_ScaleChange(benchmark::State& state) {
  Scene scene;
  for (int i = 0; i < kTexts; ++i) scene.texts[std::size_t(i)]->setText(scene.strings[std::size_t(2 * i)], false);
  for (auto _ : state) {
    ui().setScale(125);
    ui().setScale(100);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kTexts);
  int skinned = 0;  // shows that the buttons' skins were baked again, not skipped
  for (Button* b : scene.buttons) skinned += b->stateSkins[0].prepared.get() != nullptr;
  state.counters["skinned_buttons"] = skinned;
}
BENCHMARK(BM_ScaleChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
