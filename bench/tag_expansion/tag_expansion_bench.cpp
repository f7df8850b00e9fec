// Tag expansion of control texts: 10,000 texts of 40 to 200 code units in four sets (no
// "<", layout tags only, one snippet already compiled, one tag answered by a native
// translator of the control), expanded through the interface VM and the control's
// translators. Same-run yardstick: a plain scan for "<" over the same texts.
// items_per_second counts texts (ns per text = 1e9 / items_per_second).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "interface/core/control.h"
#include "interface/script/script_host.h"
#include "interface/script/script_text.h"
#include "platform/debug_output.h"

namespace {

constexpr int kTexts = 10000;

enum Set { kPlain, kLayout, kSnippet, kTranslated };

std::u16string filler(std::mt19937& rng, int n) {
  static const char16_t kLetters[] = u"abcdefghij klmnopqrst \u0430\u0431\u0432\u0433\u0434 0123456789,.";
  std::uniform_int_distribution<int> pick(0, int(std::size(kLetters)) - 2);
  std::u16string s;
  for (int i = 0; i < n; ++i) s += kLetters[pick(rng)];
  return s;
}

// Texts of 40 to 200 units; the tag of the set sits in the middle.
const std::vector<std::u16string>& texts(Set set) {
  static std::vector<std::u16string> sets[4];
  std::vector<std::u16string>& out = sets[set];
  if (!out.empty()) return out;
  std::mt19937 rng(17 + set);
  std::uniform_int_distribution<int> len(40, 200);
  static const std::u16string kTags[4] = {u"", u"<color=255,200,0>gold</color>", u"<$1 + 2$>", u"<Count=5>"};
  for (int i = 0; i < kTexts; ++i) {
    const int n = len(rng) - int(kTags[set].size());
    out.push_back(filler(rng, n / 2) + kTags[set] + filler(rng, n - n / 2));
  }
  return out;
}

class Window {
 public:
  bool translate(const WideString& name, const WideString&, WideString& out, Control*) {
    if (name.view() != u"Count") return false;
    out = WideString(u"17");
    return true;
  }
};

Control* control() {
  static Window window;
  static Control* c = [] {
    InitUIScripts();
    auto* d = new DControl;
    d->addRef();
    d->tagTranslator = new TagTranslatorDelegate(&window, &Window::translate);
    return d;
  }();
  return c;
}

void BM_Expand(benchmark::State& state) {
  const Set set = Set(state.range(0));
  const std::vector<std::u16string>& in = texts(set);
  Control* c = control();
  for (auto _ : state) {
    for (const std::u16string& t : in) {
      std::u16string s = t;
      TranslateTextTags(s, c);
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}

void BM_ScanForTag(benchmark::State& state) {
  const std::vector<std::u16string>& in = texts(Set(state.range(0)));
  for (auto _ : state) {
    for (const std::u16string& t : in) {
      std::u16string s = t;
      benchmark::DoNotOptimize(s.find(u'<'));
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}

BENCHMARK(BM_Expand)->ArgName("set")->DenseRange(kPlain, kTranslated);
BENCHMARK(BM_ScanForTag)->ArgName("set")->DenseRange(kPlain, kTranslated);

}  // namespace

BENCHMARK_MAIN();
