// The chat text view over a full store: 1,500 lines (100 on each of the 15 channels) of 20
// to 120 code units, half of them with an author, one in three with smiles (100 smiles
// loaded, pictures of 16 x 16) and one in four with an item link, laid out from the first
// line at 380 pixels in DejaVu Sans 12; and one stale render of a full view of 380 x 300
// into its texture on the reference graphics device (drawn off the screen, so that the
// device's software rasteriser stays out of it). Same-run yardstick: the glyph advances of
// the same display texts summed in a plain loop. per_line is printed in seconds (read the
// prefix: n = ns, u = µs): per stored line for the layout and the yardstick, per shown
// line for the render.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "interface/core/control.h"
#include "interface/core/tests/device_scope.h"
#include "interface/core/ui.h"
#include "windows/services/chat_data.h"
#include "windows/services/tests/chat_fakes.h"
#include "windows/services/tests/chat_text_fakes.h"

namespace {

constexpr int kSmiles = 100;
constexpr int kLinesPerChannel = ChatData::kMaxLinesPerChannel;
constexpr int kLines = kLinesPerChannel * kChatChannelCount;
constexpr short kW = 380, kH = 300;

// Smile files "!" + two letters + "!": codes ":ab:" and so on.
std::string smileFile(int i) { return std::string("!") + char('a' + i / 26) + char('a' + i % 26) + "!.png"; }
std::u16string smileCode(int i) {
  return std::u16string(u":") + char16_t(u'a' + i / 26) + char16_t(u'a' + i % 26) + u":";
}

struct Scene {
  ui_test::DeviceScope device{640, 480};
  chat_test::TextWindow<Control>* window = nullptr;
  ChatWindow::Text* view = nullptr;

  Scene() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orv_bench_chat_layout";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    for (int i = 0; i < kSmiles; ++i) chat_test::addSmileFile(smileFile(i));
    SetTextFileLoader(&chat_test::LoadFontsAndPictures);
    InitFreeType();
    InterfaceStaticStartup();
    uiStaticObject().reset();
    LoadFontsFromText("default=DejaVuSans.ttf,12\n");
    ui().defaultFont.setName("default,100", true);

    ChatData& store = ChatData::createGlobal();
    std::mt19937 rng(7);
    static const char16_t kLetters[] = u"abcdefghij klmnopqrst \u0430\u0431\u0432\u0433\u0434 ABCDEFG,.";
    std::uniform_int_distribution<int> letter(0, int(std::size(kLetters)) - 2), length(20, 120), smile(0, kSmiles - 1);
    for (int i = 0; i < kLines; ++i) {
      std::u16string text;
      const int n = length(rng);
      while (int(text.size()) < n) {
        text += kLetters[letter(rng)];
        if (i % 3 == 0 && text.size() % 30 == 15) text += smileCode(smile(rng)) + u" ";
      }
      if (i % 4 == 0) text += u" \x01[Sword of dawn]\x01" u"FF8000FF" u"6162000102030405060708\x01 sold";
      store.addMessage(text, i % kChatChannelCount, i % 2 ? u"Someone" : u"");
    }
    window = new chat_test::TextWindow<Control>;
    window->size = window->designSize = {640, 480};
    ui().root.appendChild(window);
    view = window->text;
    view->designSize = view->size = {kW, kH};
    view->updateLayout();
    store.windows.push_back({window, window});
  }
  ~Scene() {
    ChatData::destroyGlobal();
    uiStaticObject().reset();
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_Relayout(benchmark::State& state) {
  ChatWindow::Text* view = TheScene().view;
  for (auto _ : state) {
    view->relayout(0);
    benchmark::DoNotOptimize(view->lines.data());
  }
  state.counters["lines"] = double(view->lines.size());
  state.counters["per_line"] =
      benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Relayout)->Unit(benchmark::kMillisecond);

void BM_RelayoutYardstickAdvances(benchmark::State& state) {
  TheScene();
  SizedFont* font = ui().defaultFont.get();
  const ChatData& store = ChatData::global();
  for (auto _ : state) {
    long sum = 0;
    for (const ChatData::Message& m : store.messages)
      for (char16_t c : m.text) sum += font->glyph(c)->advance;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per_line"] =
      benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RelayoutYardstickAdvances)->Unit(benchmark::kMillisecond);

void BM_StaleRender(benchmark::State& state) {
  ChatWindow::Text* view = TheScene().view;
  view->relayout(0);
  view->scrollToNewestLine();
  const int shown = kH / ui().defaultFont.get()->lineHeight + 1;
  g_device->BeginScene();
  for (auto _ : state) {
    view->flags |= ChatWindow::Text::redraw;
    view->renderSelf({-2000, -2000});
  }
  g_device->EndScene();
  state.counters["per_line"] =
      benchmark::Counter(shown, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StaleRender)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
