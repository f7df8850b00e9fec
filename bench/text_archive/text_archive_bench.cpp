// Text archive: writing and reading parameter files of 1,000, 5,000 and 10,000 keys,
// read in file order, in reverse order and in a random order, with the time rapidxml
// takes to parse an XML file of the same content as a yardstick. Counters: bytes_per_second is the text's
// size over the time; after the table, the reversed and random reads are set against the
// ordered ones and against the key count (a block's fields are indexed by name on the
// first search that misses, so they should grow with the key count, not its square).
// An order is taken two ways: the reader visits its fields in that order over a file in
// field order (ReadReversed, ReadShuffled: the reader's own values are visited in that
// order too), or the file was written in that order and the reader visits its fields in
// its own order, as a serialize function does (ReadFileReversed, ReadFileShuffled: only
// the archive's work differs from the ordered read).
#include <benchmark/benchmark.h>

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

namespace {

// A flat parameter record: key i is an int, a float or a string by i % 3.
struct Params {
  std::vector<std::string> names;
  std::vector<int> ints;
  std::vector<float> floats;
  std::vector<std::string> strings;
  bool reversed = false;
  std::vector<int> order;  // when set, the keys are read in this order

  explicit Params(int n) : names(std::size_t(n)), ints(std::size_t(n)), floats(std::size_t(n)), strings(std::size_t(n)) {
    for (int i = 0; i < n; ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "param%05d", i);
      names[std::size_t(i)] = buf;
      ints[std::size_t(i)] = i * 37 - 1000;
      floats[std::size_t(i)] = float(i) * 0.25f;
      strings[std::size_t(i)] = "value of parameter " + std::to_string(i);
    }
  }

  void field(refl::Archive& ar, int i) {
    const char* name = names[std::size_t(i)].c_str();
    switch (i % 3) {
      case 0:
        ar(ints[std::size_t(i)], name, nullptr);
        break;
      case 1:
        ar(floats[std::size_t(i)], name, nullptr);
        break;
      default:
        ar(strings[std::size_t(i)], name, nullptr);
        break;
    }
  }

  void serialize(refl::Archive& ar) {
    int n = int(names.size());
    if (!order.empty()) {
      for (int i : order) field(ar, i);
    } else if (reversed) {
      for (int i = n - 1; i >= 0; --i) field(ar, i);
    } else {
      for (int i = 0; i < n; ++i) field(ar, i);
    }
  }
};

enum class Order { kFile, kReversed, kShuffled };
std::vector<int> shuffledOrder(int n);

void setOrder(Params& p, Order order) {
  p.reversed = order == Order::kReversed;
  if (order == Order::kShuffled) p.order = shuffledOrder(int(p.names.size()));
}

// The parameter file with its keys written in `order`.
std::string writeParams(int n, Order order = Order::kFile) {
  Params p(n);
  setOrder(p, order);
  refl::TextOArchive ar(80);
  p.serialize(ar);
  return ar.str();
}

std::string xmlParams(int n) {
  Params p(n);
  std::string xml = "<params>\n";
  for (int i = 0; i < n; ++i) {
    std::string value;
    switch (i % 3) {
      case 0:
        value = std::to_string(p.ints[std::size_t(i)]);
        break;
      case 1:
        value = std::to_string(p.floats[std::size_t(i)]);
        break;
      default:
        value = p.strings[std::size_t(i)];
        break;
    }
    xml += "\t<" + p.names[std::size_t(i)] + ">" + value + "</" + p.names[std::size_t(i)] + ">\n";
  }
  xml += "</params>\n";
  return xml;
}

void BM_Write(benchmark::State& state) {
  int n = int(state.range(0));
  Params p(n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    refl::TextOArchive ar(80);
    p.serialize(ar);
    bytes = ar.length();
    benchmark::DoNotOptimize(ar.c_str());
  }
  state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
}

// The keys 0 .. n-1 in the random order the benchmarks read them in.
std::vector<int> shuffledOrder(int n) {
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(1));
  return order;
}

// Reads the keys of a file written in `fileOrder` in `readOrder`.
void read(benchmark::State& state, Order readOrder, Order fileOrder = Order::kFile) {
  int n = int(state.range(0));
  std::string text = writeParams(n, fileOrder);
  Params p(n);
  setOrder(p, readOrder);
  for (auto _ : state) {
    refl::TextIArchive ar;
    ar.open(text.size(), text.c_str(), false);
    p.serialize(ar);
    benchmark::DoNotOptimize(p.ints.data());
  }
  state.SetBytesProcessed(std::int64_t(text.size()) * state.iterations());
}

void BM_ReadInOrder(benchmark::State& state) { read(state, Order::kFile); }
void BM_ReadReversed(benchmark::State& state) { read(state, Order::kReversed); }
void BM_ReadShuffled(benchmark::State& state) { read(state, Order::kShuffled); }
void BM_ReadFileReversed(benchmark::State& state) { read(state, Order::kFile, Order::kReversed); }
void BM_ReadFileShuffled(benchmark::State& state) { read(state, Order::kFile, Order::kShuffled); }

void BM_RapidXmlParse(benchmark::State& state) {
  std::string xml = xmlParams(int(state.range(0)));
  std::vector<char> buffer;
  for (auto _ : state) {
    buffer.assign(xml.begin(), xml.end());
    buffer.push_back(0);
    rapidxml::xml_document<> doc;
    doc.parse<0>(buffer.data());
    benchmark::DoNotOptimize(doc.first_node());
  }
  state.SetBytesProcessed(std::int64_t(xml.size()) * state.iterations());
}

BENCHMARK(BM_Write)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadInOrder)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadReversed)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadShuffled)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFileReversed)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFileShuffled)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RapidXmlParse)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Times one read of each size directly, for the growth table after the benchmarks.
double secondsPerRead(int n, Order readOrder, Order fileOrder = Order::kFile) {
  std::string text = writeParams(n, fileOrder);
  Params p(n);
  setOrder(p, readOrder);
  const int reps = 30;
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; ++r) {
    refl::TextIArchive ar;
    ar.open(text.size(), text.c_str(), false);
    p.serialize(ar);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nreversed and random reads against the ordered read and the key count\n"
              "(\"reader\": the reader visits its fields in that order; \"file\": the file was written in that order):\n");
  std::printf("%8s %11s %22s %22s %22s %22s\n", "keys", "ordered ms", "reader reversed", "reader random",
              "file reversed", "file random");
  const struct {
    Order read, file;
  } kOrders[] = {{Order::kReversed, Order::kFile},
                 {Order::kShuffled, Order::kFile},
                 {Order::kFile, Order::kReversed},
                 {Order::kFile, Order::kShuffled}};
  double basePerKey[4] = {};
  for (int n : {1000, 5000, 10000}) {
    const double ordered = secondsPerRead(n, Order::kFile);
    std::printf("%8d %11.3f", n, ordered * 1e3);
    for (int k = 0; k < 4; ++k) {
      const double t = secondsPerRead(n, kOrders[k].read, kOrders[k].file);
      const double perKey = t / double(n);
      if (basePerKey[k] == 0) basePerKey[k] = perKey;
      std::printf(" %6.3f ms %4.2fx x%4.2f", t * 1e3, t / ordered, perKey / basePerKey[k]);
    }
    std::printf("\n");
  }
  std::printf("(each: time, ratio to the ordered read, x: the time per key against 1,000 keys)\n");
  return 0;
}
