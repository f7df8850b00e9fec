// The property tree's row layout over 10,000 rows with the FreeType measurer: both
// passes (measure, then place) cold, with every text measured because no row has laid
// out before, and warm, the same rows again, where each text is only hashed against
// the last measurement. The rows are 1,000 structures with 9 fields each, half of the
// fields inlined into their structure's line, all expanded. After the table, the warm
// pass's time over the cold one's (no target: no player path lays out these rows).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "proptree/numeric_rows.h"
#include "proptree/property_tree.h"
#include "proptree/tree_model.h"
#include "proptree/value_rows.h"
#include "widgets/drawing.h"

namespace {

constexpr int kStructs = 1000;
constexpr int kFields = 9;  // 10 rows a structure

// Row texts live as long as the rows.
std::vector<std::string>& texts() {
  static std::vector<std::string> all = [] {
    std::vector<std::string> t;
    for (int i = 0; i < kStructs; ++i) {
      t.push_back("structure " + std::to_string(i));
      for (int f = 0; f < kFields; ++f) t.push_back((f % 2 ? "^field " : "field ") + std::to_string(i * kFields + f));
    }
    return t;
  }();
  return all;
}

void build(ww::PropertyTree& tree) {
  ww::PropertyRow* root = tree.model()->root();
  std::size_t k = 0;
  for (int i = 0; i < kStructs; ++i) {
    auto* s = new ww::PropertyRow("s", texts()[k++].c_str(), "S");
    root->insertAfter(s);
    for (int f = 0; f < kFields; ++f) {
      const char* label = texts()[k++].c_str();
      s->insertAfter(new ww::PropertyRowNumeric<int>(label, label, f));
    }
    s->setExpandedRecursive(true);
  }
}

void forget(ww::PropertyRow& row) {
  row.textHash = 0;
  for (auto& child : row.children) forget(*child);
}

void layout(ww::PropertyTree& tree) {
  ww::PropertyRow* root = tree.model()->root();
  root->measure(&tree);
  int lineY = 0;
  int spare = 0;
  root->place(&tree, ww::Rect(4, 4, 600, 4), 4, 4, &lineY, &spare);
  benchmark::DoNotOptimize(lineY);
}

struct Resources {
  Resources() { ww::DrawingResources::instance().acquire(); }
  ~Resources() { ww::DrawingResources::instance().release(); }
};

void BM_Layout(benchmark::State& state) {
  Resources resources;
  const bool warm = state.range(0) != 0;
  ww::PropertyTree tree;
  build(tree);
  layout(tree);
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      forget(*tree.model()->root());
      state.ResumeTiming();
    }
    layout(tree);
  }
  state.SetItemsProcessed(state.iterations() * kStructs * (kFields + 1));
  state.SetLabel(warm ? "warm" : "cold");
}
BENCHMARK(BM_Layout)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Medians of alternating cold and warm passes.
void ratio() {
  Resources resources;
  ww::PropertyTree tree;
  build(tree);
  std::vector<double> cold, warm;
  for (int rep = 0; rep < 21; ++rep) {
    forget(*tree.model()->root());
    for (std::vector<double>* times : {&cold, &warm}) {
      const auto t0 = std::chrono::steady_clock::now();
      layout(tree);
      times->push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::nth_element(cold.begin(), cold.begin() + 10, cold.end());
  std::nth_element(warm.begin(), warm.begin() + 10, warm.end());
  std::printf("\n10,000 rows, medians of 21 passes: cold %.2f ms, warm %.2f ms, warm/cold %.5f\n",
              cold[10] * 1e3, warm[10] * 1e3, warm[10] / cold[10]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ratio();
  return 0;
}
