// A read-only chat log: 10,000 encoded chat lines (a coloured name, a colour marker, text
// of 20 to 80 characters, one item link with a payload in every other line) appended to
// a multi-line edit box of 400 x 300, then scrolled to 50 places and redrawn into its
// texture on the reference graphics device (drawn off the screen, so that the device's
// software rasteriser, which a real device does not have, stays out of it). Same-run yardsticks: LayoutText of the same
// lines as markup (the append's share of the work), and LayoutText with
// CompositeGlyphImages of the lines one redraw shows, into a buffer of the same size.
// per_append and per_redraw are printed in seconds (read the prefix: u = µs).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "interface/controls/edit_box.h"
#include "interface/core/tests/device_scope.h"
#include "interface/core/ui.h"
#include "interface/text/markup.h"
#include "interface/text/tests/dejavu_loader.h"

namespace {

constexpr int kLines = 10000;
constexpr int kRedraws = 50;
constexpr short kW = 400, kH = 300, kBar = 16;

struct ChatLines {
  std::vector<std::u16string> encoded;
  std::vector<std::u16string> markup;  // the same lines for the text layout
};

const ChatLines& Lines() {
  static const ChatLines lines = [] {
    ChatLines out;
    std::mt19937 rng(33);
    const std::u16string words = u"abcdefghijklmnopqrstuvwxyz  ABCDEFGH абвгдежзийклмноп ";
    for (int i = 0; i < kLines; ++i) {
      std::u16string enc = u"\x0001\x0001" u"00C8FFFF\x0001[Player" + std::u16string(1, char16_t(u'0' + i % 10)) + u"]: ";
      std::u16string mark = u"<color=255,200,0>[Player" + std::u16string(1, char16_t(u'0' + i % 10)) + u"]: </color>";
      enc += u"\x0001\x0001" u"FFFFFFFF\x0001";
      const int n = 20 + int(rng() % 61);
      std::u16string text;
      for (int c = 0; c < n; ++c) text += words[rng() % words.size()];
      enc += text.substr(0, std::size_t(n / 2));
      mark += text.substr(0, std::size_t(n / 2));
      if (i % 2 == 0) {
        enc += u"\x0001[Sword of Dawn]\x0001" u"FF8000FF0102030405060708\x0001";
        mark += u"<color=255,128,0>[Sword of Dawn]</color>";
      }
      enc += text.substr(std::size_t(n / 2));
      mark += text.substr(std::size_t(n / 2));
      out.encoded.push_back(enc);
      out.markup.push_back(mark);
    }
    return out;
  }();
  return lines;
}

struct Scene {
  ui_test::DeviceScope device{640, 480};

  Scene() {
    SetTextFileLoader(&LoadDejaVuAsAnyFont);
    InitFreeType();
    InterfaceStaticStartup();
    uiStaticObject().reset();
    LoadFontsFromText("default=DejaVuSans.ttf,14\n");
    ui().defaultFont.setName("default,100", true);
  }
  ~Scene() { uiStaticObject().reset(); }

  EditBox* newLog() {
    auto* log = new EditBox;
    log->size = log->designSize = {kW, kH};
    log->scrollBarWidth = kBar;
    log->bar->smoothScrollSpeed = 0;
    log->flags |= EditBox::readonly;
    ui().root.appendChild(log);
    log->updateLayout();
    return log;
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_Append(benchmark::State& state) {
  Scene& scene = TheScene();
  const ChatLines& lines = Lines();
  for (auto _ : state) {
    EditBox* log = scene.newLog();
    for (const std::u16string& line : lines.encoded) log->appendLine(line);
    benchmark::DoNotOptimize(log->lines.size());
    state.PauseTiming();
    ui().root.removeChild(log);
    state.ResumeTiming();
  }
  state.counters["per_append"] =
      benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Append)->Unit(benchmark::kMillisecond);

void BM_AppendYardstickLayoutText(benchmark::State& state) {
  TheScene();
  SizedFont* font = ui().defaultFont.get();
  const ChatLines& lines = Lines();
  for (auto _ : state) {
    for (const std::u16string& line : lines.markup)
      benchmark::DoNotOptimize(LayoutText(false, font, kW - kBar, line, nullptr, 0xFFFFFFFFu));
  }
  state.counters["per_append"] =
      benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendYardstickLayoutText)->Unit(benchmark::kMillisecond);

void BM_ScrollAndRedraw(benchmark::State& state) {
  Scene& scene = TheScene();
  EditBox* log = scene.newLog();
  for (const std::u16string& line : Lines().encoded) log->appendLine(line);
  const float range = log->bar->maximum - log->bar->page;
  g_device->BeginScene();
  for (auto _ : state) {
    for (int i = 0; i < kRedraws; ++i) {
      log->bar->setPosition(range * float(i) / kRedraws, false);
      log->renderSelf({-2000, -2000});
    }
  }
  g_device->EndScene();
  ui().root.removeChild(log);
  state.counters["per_redraw"] =
      benchmark::Counter(kRedraws, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScrollAndRedraw)->Unit(benchmark::kMillisecond);

void BM_RedrawYardstickLayoutAndComposite(benchmark::State& state) {
  TheScene();
  SizedFont* font = ui().defaultFont.get();
  const ChatLines& lines = Lines();
  // As many lines as one view of the log shows, at the same 50 places.
  const int shown = kH / font->lineHeight + 1;
  std::vector<std::uint32_t> buffer(std::size_t(kW - kBar) * kH);
  std::vector<GlyphImage> pieces;
  for (auto _ : state) {
    for (int i = 0; i < kRedraws; ++i) {
      std::u16string view;
      const int first = (kLines - shown) * i / kRedraws;
      for (int l = first; l < first + shown; ++l) view += lines.markup[std::size_t(l)] + u"\n";
      pieces.clear();
      LayoutText(false, font, kW - kBar, view, &pieces, 0xFFFFFFFFu);
      CompositeGlyphImages((kW - kBar) * 4, buffer.data(), kW - kBar, kH, true, pieces.data(), int(pieces.size()), 0,
                           0);
    }
  }
  state.counters["per_redraw"] =
      benchmark::Counter(kRedraws, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RedrawYardstickLayoutAndComposite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
