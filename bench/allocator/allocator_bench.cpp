// The size-class allocator against the C library's malloc/free in the same run: batches
// of mixed-size blocks allocated, touched and released in LIFO or random order, on one
// thread and on three threads at once. After the runs a table gives each case's speed
// ratio (size-class allocator throughput / C library throughput; above 1 = faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/memory/small_alloc.h"

namespace {

constexpr int kBatch = 512;
constexpr int kPatterns = 64;

struct Workload {
  std::vector<std::size_t> sizes;  // kPatterns batches of kBatch sizes
  std::vector<int> order;          // a random release order per batch
};

// Sizes spread evenly on a log scale between lo and hi, so that small blocks dominate
// the way they do in the program.
Workload makeWorkload(std::size_t lo, std::size_t hi, unsigned seed) {
  Workload w;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(std::log(double(lo)), std::log(double(hi) + 1));
  for (int i = 0; i < kPatterns * kBatch; ++i) {
    std::size_t n = static_cast<std::size_t>(std::exp(u(rng)));
    w.sizes.push_back(n < lo ? lo : n > hi ? hi : n);
  }
  for (int b = 0; b < kPatterns; ++b) {
    std::vector<int> perm(kBatch);
    for (int i = 0; i < kBatch; ++i) perm[i] = i;
    std::shuffle(perm.begin(), perm.end(), rng);
    w.order.insert(w.order.end(), perm.begin(), perm.end());
  }
  return w;
}

const Workload& workload(int range) {
  static const Workload small = makeWorkload(8, 512, 1);
  static const Workload mixed = makeWorkload(8, 16380, 2);
  return range == 0 ? small : mixed;
}

struct SizeClass {
  static void* alloc(std::size_t n) { return SmallAlloc(n); }
  static void release(void* p) { SmallFree(p); }
};
struct CLib {
  static void* alloc(std::size_t n) { return std::malloc(n); }
  static void release(void* p) { std::free(p); }
};

// range: 0 = 8..512 bytes, 1 = 8..16380 bytes; random: release order.
template <class A>
void churn(benchmark::State& state) {
  const int range = static_cast<int>(state.range(0));
  const bool random = state.range(1) != 0;
  const Workload& w = workload(range);
  void* blocks[kBatch];
  int pattern = state.thread_index() * 7;
  for (auto _ : state) {
    const std::size_t* sizes = &w.sizes[std::size_t(pattern) * kBatch];
    for (int i = 0; i < kBatch; ++i) {
      auto* p = static_cast<char*>(A::alloc(sizes[i]));
      p[0] = static_cast<char>(i);
      blocks[i] = p;
    }
    benchmark::DoNotOptimize(blocks);
    if (random) {
      const int* order = &w.order[std::size_t(pattern) * kBatch];
      for (int i = 0; i < kBatch; ++i) A::release(blocks[order[i]]);
    } else {
      for (int i = kBatch - 1; i >= 0; --i) A::release(blocks[i]);
    }
    pattern = (pattern + 1) % kPatterns;
  }
  state.SetItemsProcessed(state.iterations() * kBatch * 2);
}

void args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"range", "random"});
  for (int range : {0, 1})
    for (int random : {0, 1}) b->Args({range, random});
  b->UseRealTime();
}

BENCHMARK(churn<SizeClass>)->Apply(args)->Threads(1)->Threads(3);
BENCHMARK(churn<CLib>)->Apply(args)->Threads(1)->Threads(3);

// Collects items per second per case and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration && r.aggregate_name != "mean") continue;
      std::string name = r.benchmark_name();
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      const bool ours = name.find("SizeClass") != std::string::npos;
      const std::size_t slash = name.find('/');
      const std::string key = slash == std::string::npos ? name : name.substr(slash);
      (ours ? ours_ : clib_)[key] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nsize-class allocator / C library (items per second; above 1 = faster)\n");
    for (const auto& [key, v] : ours_) {
      auto it = clib_.find(key);
      if (it == clib_.end() || it->second <= 0) continue;
      std::printf("  %-40s %6.2f\n", key.c_str(), v / it->second);
    }
  }

 private:
  std::map<std::string, double> ours_, clib_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
