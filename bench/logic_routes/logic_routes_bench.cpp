// The thinning of a location's target points while it is read, the repeated closest-pair
// scan beside the merge of pairs in distance order, for places of 100, 500 and 2,000
// points; and the gate search towards a target on a ring of 200 locations and on a 14 x
// 14 grid (wrapping, four gates each), beside a breadth-first hop count over the same
// gates as a yardstick.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <random>
#include <unordered_map>
#include <vector>

#include "app/config/prm.h"
#include "app/modules/module.h"
#include "core/memory/pools.h"
#include "core/storage/storage.h"
#include "logic/records/locations.h"
#include "logic/records/tests/tree_builder.h"
#include "logic/storage/logic_storage.h"

namespace {

using namespace logic_test;

// Points over a square of 2,000 units: most are more than the radius apart, so the
// thinning stops well before the counter.
logic_location::TargetPlace randomPlace(int n) {
  std::mt19937 gen{std::uint32_t(n)};
  std::uniform_real_distribution<float> coord(0.0f, 2000.0f);
  logic_location::TargetPlace p;
  for (int i = 0; i < n; ++i) p.second.push_back({coord(gen), coord(gen), 1});
  return p;
}

void BM_ThinScan(benchmark::State& state) {
  const logic_location::TargetPlace source = randomPlace(int(state.range(0)));
  std::size_t kept = 0;
  for (auto _ : state) {
    logic_location::TargetPlace p = source;
    while (simplifyTargetPoints(p)) {
    }
    kept = p.second.size();
  }
  state.counters["kept"] = double(kept);
}
void BM_ThinByDistanceOrder(benchmark::State& state) {
  const logic_location::TargetPlace source = randomPlace(int(state.range(0)));
  std::size_t kept = 0;
  for (auto _ : state) {
    logic_location::TargetPlace p = source;
    simplifyTargetPlace(p);
    kept = p.second.size();
  }
  state.counters["kept"] = double(kept);
}
BENCHMARK(BM_ThinScan)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThinByDistanceOrder)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

module_logic_storage_c& storage() {
  static basemodule_list_c* list = new basemodule_list_c();
  static module_logic_storage_c* m = new module_logic_storage_c();
  (void)list;
  return *m;
}

// Loads locations 1 .. n whose gates lead to the ids that `next` gives; NPC 1 stands in
// location `target`.
template <class Next>
void loadGraph(int n, std::uint32_t target, Next next) {
  servlib::storage_folder_c root;
  servlib::storage_folder_c* table = addFolder(root, "locations");
  for (int i = 1; i <= n; ++i) {
    servlib::storage_folder_c* l = addFolder(*table);
    addUint(*l, "id", std::uint32_t(i));
    servlib::storage_folder_c* gates = addFolder(*l, "gates");
    for (std::uint32_t to : next(i)) addUint(*addFolder(*gates), "locationId", to);
    if (std::uint32_t(i) == target) addUint(*addFolder(*addFolder(*l, "npcs")), "id", 1);
  }
  storage().loadRoot(root);
}

void ring() {
  loadGraph(200, 9, [](int i) {
    return std::vector<std::uint32_t>{std::uint32_t(i % 200 + 1), std::uint32_t((i + 198) % 200 + 1)};
  });
}
// Location (x, y) has id 1 + y * 14 + x; the target lies 4 + 4 steps from (0, 0).
void grid() {
  loadGraph(196, 1 + 4 * 14 + 4, [](int i) {
    const int x = (i - 1) % 14, y = (i - 1) / 14;
    auto id = [](int gx, int gy) { return std::uint32_t(1 + ((gy + 14) % 14) * 14 + (gx + 14) % 14); };
    return std::vector<std::uint32_t>{id(x + 1, y), id(x - 1, y), id(x, y + 1), id(x, y - 1)};
  });
}

void gateSearch(benchmark::State& state, void (*build)()) {
  prm().set_defaults();
  build();
  logic_location& from = *findLocation(1);
  const std::vector<std::uint32_t> codes;
  const logic_location::Gate* g = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(g = findGateTowards(from, 1, codes));
  state.counters["found"] = g ? 1 : 0;
}

// The hops from location 1 to the NPC's location over the same gates.
void breadthFirst(benchmark::State& state, void (*build)()) {
  build();
  int hops = -1;
  for (auto _ : state) {
    std::unordered_map<std::uint32_t, int> seen{{1u, 0}};
    std::deque<std::uint32_t> queue{1u};
    hops = -1;
    while (!queue.empty()) {
      const std::uint32_t at = queue.front();
      queue.pop_front();
      const logic_location& l = *findLocation(at);
      if (locationHasTarget(l, 1, {})) {
        hops = seen[at];
        break;
      }
      for (const logic_location::Gate& g : l.gates) {
        if (seen.emplace(g.locationId, seen[at] + 1).second) queue.push_back(g.locationId);
      }
    }
  }
  state.counters["hops"] = hops;
}

void BM_GateTowardsRing(benchmark::State& state) { gateSearch(state, &ring); }
void BM_GateTowardsGrid(benchmark::State& state) { gateSearch(state, &grid); }
void BM_BreadthFirstRing(benchmark::State& state) { breadthFirst(state, &ring); }
void BM_BreadthFirstGrid(benchmark::State& state) { breadthFirst(state, &grid); }
BENCHMARK(BM_GateTowardsRing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BreadthFirstRing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GateTowardsGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BreadthFirstGrid)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  servlib::initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
