// Value decorators on the load path: a record of 1,000 slider floats and 200 file
// selectors written to and read from a text archive and a Bin archive, against the same
// record with bare fields, in the same run. After the table, the decorated record's time
// over the bare one's for each of the four (target for text: within 10%).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "refl/BinArchive.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "widgets/values/decorators.h"

namespace {

// Sliders take names 0 to 999 and selectors 1000 to 1199, so the first selector is "field1000".
constexpr int kSliders = 1000;
constexpr int kSelectors = 200;

// Selectors receive the address of this one object. Being static, it outlives them, and its
// construction is not repeated for each field.
const ww::FileSelector::Options& textures() {
  static const ww::FileSelector::Options options("*.png;*.tga;*.dds", "textures/particles/");
  return options;
}

// Bare and decorated records hold the same names and values; the flag changes just how serialize
// hands each value to the archive.
struct Record {
  std::vector<std::string> names;
  std::vector<float> floats;
  std::vector<std::string> paths;
  bool decorated = false;

  explicit Record(bool decorated) : decorated(decorated) {
    for (int i = 0; i < kSliders + kSelectors; ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "field%04d", i);
      names.push_back(buf);
    }
    // The values run from 0 to about 369.6, inside the slider range of 0 to 500 used below.
    for (int i = 0; i < kSliders; ++i) floats.push_back(float(i) * 0.37f);
    for (int i = 0; i < kSelectors; ++i) paths.push_back("textures\\particles\\fire" + std::to_string(i) + ".png");
  }

  // One routine serves both writing and reading, because the archive decides the direction. Field
  // order and names must stay the same for both forms, since both read the bytes of a bare record.
  void serialize(refl::Archive& ar) {
    for (int i = 0; i < kSliders; ++i) {
      const char* name = names[std::size_t(i)].c_str();
      if (decorated) {
        // The decorator is built around the stored float for each field on each pass, so its
        // construction is part of the measured cost.
        ww::SliderDecoratorf slider(floats[std::size_t(i)], 0.f, 500.f, 0.5f);
        ar(slider, name, "^");
      } else {
        ar(floats[std::size_t(i)], name, "^");
      }
    }
    for (int i = 0; i < kSelectors; ++i) {
      const char* name = names[std::size_t(kSliders + i)].c_str();
      if (decorated) {
        ww::FileSelector selector(paths[std::size_t(i)], &textures());
        ar(selector, name, "^");
      } else {
        ar(paths[std::size_t(i)], name, "^");
      }
    }
  }
};

// The values index kOpNames and are passed as the first benchmark argument, so both lists must
// keep the same order.
enum Op { TextWrite, TextRead, BinWrite, BinRead };
const char* const kOpNames[] = {"text write", "text read", "Bin write", "Bin read"};

// Made from a bare record, so both forms parse the same input.
std::string textOf() {
  Record r(false);
  refl::TextOArchive ar(80);
  r.serialize(ar);
  return ar.str();
}

std::string binOf() {
  Record r(false);
  refl::BinOArchive ar;
  r.serialize(ar);
  return ar.bytes();
}

// Each pass creates its own archive, so setup and teardown are timed along with the fields. Reads
// overwrite the record in place, and the input bytes are prepared by the caller.
void runOnce(Op op, Record& r, const std::string& text, const std::string& bin) {
  switch (op) {
    case TextWrite: {
      refl::TextOArchive ar(80);
      r.serialize(ar);
      benchmark::DoNotOptimize(ar.c_str());
      break;
    }
    case TextRead: {
      refl::TextIArchive ar;
      ar.open(text.size(), text.c_str(), false);
      r.serialize(ar);
      break;
    }
    case BinWrite: {
      refl::BinOArchive ar;
      r.serialize(ar);
      benchmark::DoNotOptimize(ar.buffer());
      break;
    }
    case BinRead: {
      refl::BinIArchive ar;
      ar.open(bin.data(), bin.size());
      r.serialize(ar);
      break;
    }
  }
  // Makes the record's data observable, so the stores of a read pass cannot be discarded.
  benchmark::DoNotOptimize(r.floats.data());
}

void BM_Record(benchmark::State& state) {
  // The first argument selects the operation, the second the form: 0 is bare, 1 is decorated.
  const Op op = Op(state.range(0));
  Record r(state.range(1) != 0);
  const std::string text = textOf();
  const std::string bin = binOf();
  for (auto _ : state) runOnce(op, r, text, bin);
  state.SetLabel(std::string(kOpNames[op]) + (r.decorated ? ", decorated" : ", bare"));
}

// Four operations by two forms give eight runs.
BENCHMARK(BM_Record)
    ->ArgsProduct({{TextWrite, TextRead, BinWrite, BinRead}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The median of many alternating timings of one pass, bare and decorated.
double ratio(Op op) {
  Record bare(false), decorated(true);
  const std::string text = textOf();
  const std::string bin = binOf();
  std::vector<double> b, d;
  for (int rep = 0; rep < 201; ++rep) {
    // Taking the two forms in turn within each repetition spreads slow changes in machine speed
    // over both sets of times.
    for (Record* r : {&bare, &decorated}) {
      const auto t0 = std::chrono::steady_clock::now();
      runOnce(op, *r, text, bin);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      (r == &bare ? b : d).push_back(s);
    }
  }
  // With 201 samples, index 100 has 100 on either side and is the exact median. The index must
  // follow any change to the repetition count.
  std::nth_element(b.begin(), b.begin() + 100, b.end());
  std::nth_element(d.begin(), d.begin() + 100, d.end());
  // Seconds are scaled to microseconds; a ratio of 1.100 means the decorated pass took 10% longer.
  std::printf("%-12s %10.1f %12.1f %8.3f\n", kOpNames[op], b[100] * 1e6, d[100] * 1e6, d[100] / b[100]);
  return d[100] / b[100];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\ndecorated record against bare record (medians of 201 passes):\n");
  std::printf("%-12s %10s %12s %8s\n", "", "bare us", "decorated us", "ratio");
  // These timings are taken separately from the library's runs, so a benchmark filter does not
  // shorten this table.
  for (Op op : {TextWrite, TextRead, BinWrite, BinRead}) ratio(op);
  return 0;
}
