// The options window's frame with nothing changed: every control read back, the settings
// compared with the applied copy, the graphics settings applied and the copy taken again,
// over a settings record holding the default key bindings and eight chat tabs. Same-run
// yardstick: the per-frame step of a plain window (the base window's step) over the same
// window's controls. Times are per frame in microseconds.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "windows/services/options.h"
#include "windows/services/tests/chat_window_kit.h"

namespace {

// The chat windows' test kit, set up once by hand: the loader over a private folder, the
// fonts, the settings record, the chat store and the options layout.
class Kit final : public chat_test::ChatWindowTest {
 public:
  Kit() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orv_bench_options_frame";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    SetUpTestSuite();
    SetUp();
    writeData("ui/forms/options.form",
              login_test::readFile(std::filesystem::path(ORV_SOURCE_DIR) / "windows/services/options_layouts/options.form"));
    for (int id = 3; config().tabs.size() < 8; ++id) {
      ChatConfig::Tab tab;
      tab.id = id;
      tab.filter = 0x7FFF;
      tab.name = TString<char16_t>(std::u16string_view(u"extra"));
      config().tabs.push_back(tab);
    }
  }
  void TestBody() override {}
};

Kit& kit() {
  static Kit* k = new Kit;  // kept to the end: the windows' statics outlive the runs
  return *k;
}

int controlsBelow(const Control& c) {
  int n = 0;
  for (const Control* child = c.firstChild(); child; child = child->nextSibling()) n += 1 + controlsBelow(*child);
  return n;
}

// Frames of an options window on its graphics page, through `step`.
template <class Step>
void frames(benchmark::State& state, Step step) {
  kit();
  state.counters["bindings"] = double(Config::global().events.size());
  state.counters["chatTabs"] = double(Config::global().chat.tabs.size());
  auto* window = new Options("graphics");
  SharedRef<Control> hold(window);
  state.counters["controls"] = controlsBelow(*window);
  window->windowQuant();  // the first frame settles what the constructor left
  for (auto _ : state) benchmark::DoNotOptimize(step(*window));
  state.SetItemsProcessed(state.iterations());
  ui().root.removeChild(window);
}

void BM_OptionsFrameNoChange(benchmark::State& state) {
  frames(state, [](Options& w) { return w.windowQuant(); });
}
BENCHMARK(BM_OptionsFrameNoChange)->Unit(benchmark::kMicrosecond);

// The same window's controls stepped as a plain window's: the base step alone.
void BM_PlainWindowFrameSameControls(benchmark::State& state) {
  frames(state, [](Options& w) { return w.FormHandle::windowQuant(); });
}
BENCHMARK(BM_PlainWindowFrameSameControls)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
