// The property archives over an object of about 10,000 fields: the first fill of an
// empty model (what a tree's first revert does), a refresh of the filled model in place
// (every revert after it), and an apply of the rows back into the object; a text
// archive write of the same object is the yardstick. A tree writing every edit back at
// once runs an apply and a refresh for each change. After the table, each pass's time
// over the text write's and the refresh's cost per field over lists of 250 to 2,000
// parts (flat: linear).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_table.h"
#include "proptree/property_iarchive.h"
#include "proptree/property_oarchive.h"
#include "proptree/row_factory.h"
#include "proptree/tree_model.h"
#include "refl/Serializer.h"
#include "refl/TextOArchive.h"

namespace {

constexpr int kParts = 1000;

struct Offset {
  int x = 1;
  float y = 2;
  void serialize(refl::Archive& ar) {
    ar(x, "x", "X");
    ar(y, "y", "Y");
  }
};

// Ten values and one nested structure.
struct Part {
  int count = 3;
  float weight = 0.5f;
  double scale = 1.25;
  bool enabled = true;
  std::string name = "part";
  short level = 2;
  unsigned int mask = 7;
  long long stamp = 123456789;
  Offset offset;
  void serialize(refl::Archive& ar) {
    ar(count, "count", "Count");
    ar(weight, "weight", "Weight");
    ar(scale, "scale", "Scale");
    ar(enabled, "enabled", "Enabled");
    ar(name, "name", "Name");
    ar(level, "level", "Level");
    ar(mask, "mask", "Mask");
    ar(stamp, "stamp", "Stamp");
    ar(offset, "offset", "Offset");
  }
};

struct Assembly {
  explicit Assembly(int count = kParts) : parts(static_cast<size_t>(count)) {}
  std::vector<Part> parts;
  void serialize(refl::Archive& ar) { ar(parts, "parts", "Parts"); }
};

void fill(ww::PropertyTreeModel& model, Assembly& object) {
  ww::PropertyOArchive ar(&model);
  ar(refl::Serializer(object), "", "");
}

void apply(ww::PropertyTreeModel& model, Assembly& object) {
  ww::PropertyIArchive ar(&model);
  ar(refl::Serializer(object), "", "");
}

void writeText(Assembly& object) {
  refl::TextOArchive ar(80);
  object.serialize(ar);
  benchmark::DoNotOptimize(ar.c_str());
}

void BM_FirstFill(benchmark::State& state) {
  Assembly object;
  for (auto _ : state) {
    ww::PropertyTreeModel model;
    fill(model, object);
  }
  state.SetItemsProcessed(state.iterations() * kParts * 10);
}
BENCHMARK(BM_FirstFill)->Unit(benchmark::kMillisecond);

// Passes over a filled model: 0 refreshes it from the object, 1 applies it to the object.
void BM_FilledModel(benchmark::State& state) {
  const bool applying = state.range(0) != 0;
  Assembly object;
  ww::PropertyTreeModel model;
  fill(model, object);
  for (auto _ : state) {
    if (applying) apply(model, object);
    else fill(model, object);
  }
  state.SetItemsProcessed(state.iterations() * kParts * 10);
  state.SetLabel(applying ? "apply" : "refresh");
}
BENCHMARK(BM_FilledModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Refreshes of lists of 250 to 2,000 parts: the growth with the list's length.
const std::vector<int> kSizes = {250, 500, 1000, 2000};

void BM_RefreshGrowth(benchmark::State& state) {
  Assembly object(static_cast<int>(state.range(0)));
  ww::PropertyTreeModel model;
  fill(model, object);
  for (auto _ : state) fill(model, object);
  state.SetItemsProcessed(state.iterations() * state.range(0) * 10);
}
BENCHMARK(BM_RefreshGrowth)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Arg(kSizes[3])->Unit(benchmark::kMillisecond);

void BM_TextWrite(benchmark::State& state) {
  Assembly object;
  for (auto _ : state) writeText(object);
  state.SetItemsProcessed(state.iterations() * kParts * 10);
}
BENCHMARK(BM_TextWrite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ww::registerPropertyRows();
  return benchratio::Main(argc, argv, [](const benchratio::Reporter& r) {
    benchratio::PrintRatio(r, "BM_FirstFill", "BM_TextWrite");
    benchratio::PrintRatio(r, "BM_FilledModel/0", "BM_TextWrite");
    benchratio::PrintRatio(r, "BM_FilledModel/1", "BM_TextWrite");
    benchratio::PrintGrowth(r, "BM_RefreshGrowth", kSizes, 10, "field");
  });
}
