// Loading a synthetic logic.strg of the kinds read so far (20,000 records: elements,
// grades, interactive objects, timers, teleport confirmations, and classes with talent
// trees), beside reading the same tree alone (the floor); the table sort beside
// std::sort, and the search by id beside std::lower_bound, on the same 50,000 ids, hits
// and misses. Lookups must allocate nothing: the counter allocs_per_call stays 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "app/modules/module.h"
#include "core/file/file_access.h"
#include "core/memory/heap.h"
#include "core/memory/pools.h"
#include "core/storage/storage.h"
#include "logic/records/tests/tree_builder.h"
#include "logic/storage/logic_storage.h"

namespace {

using namespace logic_test;

struct IdRecord final : logic_entity {
  void serialize(refl::Archive&) override {}
};

constexpr int kIds = 50000;

std::vector<std::uint32_t> shuffledIds() {
  std::vector<std::uint32_t> ids(kIds);
  for (int i = 0; i < kIds; ++i) ids[size_t(i)] = std::uint32_t(i) * 2 + 1;  // odd: hits; even: misses
  std::shuffle(ids.begin(), ids.end(), std::mt19937(3));
  return ids;
}

// The record form of a content tree of 20,000 records.
const std::vector<std::uint8_t>& contentBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    servlib::storage_folder_c root;
    const char* small[] = {"elements", "grades", "iobjs", "timers", "telconfirms"};
    for (const char* table : small) {
      servlib::storage_folder_c* t = addFolder(root, table);
      for (int i = 0; i < 3800; ++i) {
        servlib::storage_folder_c* r = addFolder(*t);
        addUint(*r, "id", std::uint32_t(3800 - i));
        addStr(*r, table[0] == 't' ? "t" : "name", "record text");
      }
    }
    servlib::storage_folder_c* classes = addFolder(root, "char_class");
    for (int i = 0; i < 1000; ++i) {
      servlib::storage_folder_c* c = addFolder(*classes);
      addUint(*c, "id", std::uint32_t(i));
      addStr(*c, "sysName", "class");
      servlib::storage_folder_c* groups = addFolder(*c, "talentTree");
      for (int g = 0; g < 3; ++g) {
        servlib::storage_folder_c* group = addFolder(*groups);
        addStr(*group, "name", "group");
        servlib::storage_folder_c* talents = addFolder(*group, "talents");
        for (int k = 0; k < 4; ++k) addUint(*talents, nullptr, std::uint32_t(k));
        addInt(*addFolder(*addFolder(*group, "groups")), "req", 2);
      }
    }
    servlib::stream_output_memory_c out;
    root.write(out, 0);
    return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
  }();
  return bytes;
}

module_logic_storage_c& storage() {
  static basemodule_list_c* list = new basemodule_list_c();
  static module_logic_storage_c* m = new module_logic_storage_c();
  (void)list;
  return *m;
}

void BM_ReadTreeOnly(benchmark::State& state) {
  const auto& bytes = contentBytes();
  for (auto _ : state) {
    servlib::stream_input_memory_c in(bytes.data(), bytes.size());
    servlib::storage_folder_c root;
    benchmark::DoNotOptimize(root.read(in, 0));
  }
}
BENCHMARK(BM_ReadTreeOnly)->Unit(benchmark::kMillisecond);

void BM_LoadTables(benchmark::State& state) {
  const auto& bytes = contentBytes();
  for (auto _ : state) {
    servlib::stream_input_memory_c in(bytes.data(), bytes.size());
    servlib::storage_folder_c root;
    root.read(in, 0);
    storage().loadRoot(root);
  }
  state.counters["records"] = 5 * 3800 + 1000;
}
BENCHMARK(BM_LoadTables)->Unit(benchmark::kMillisecond);

template <bool UseStd>
void sorts(benchmark::State& state) {
  const std::vector<std::uint32_t> ids = shuffledIds();
  std::vector<IdRecord> records(ids.size());
  std::vector<logic_entity*> p(ids.size());
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < ids.size(); ++i) {
      records[i].id = ids[i];
      p[i] = &records[i];
    }
    state.ResumeTiming();
    if constexpr (UseStd) {
      std::sort(p.begin(), p.end(), [](const logic_entity* a, const logic_entity* b) { return a->id < b->id; });
    } else {
      sortLogicTable(p.data(), int(p.size()));
    }
  }
}
void BM_SortLogicTable(benchmark::State& state) { sorts<false>(state); }
void BM_StdSort(benchmark::State& state) { sorts<true>(state); }
BENCHMARK(BM_SortLogicTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdSort)->Unit(benchmark::kMicrosecond);

// Keys 0 .. 2 * kIds: every odd one is a hit, every even one a miss.
template <bool UseStd>
void lookups(benchmark::State& state) {
  std::vector<IdRecord> records(kIds);
  std::vector<logic_entity*> p(kIds);
  for (int i = 0; i < kIds; ++i) {
    records[size_t(i)].id = std::uint32_t(i) * 2 + 1;
    p[size_t(i)] = &records[size_t(i)];
  }
  std::uint32_t key = 0;
  std::uint64_t allocs = 0, calls = 0;
  for (auto _ : state) {
    const std::uint64_t before = MemAllocCalls();
    if constexpr (UseStd) {
      auto it = std::lower_bound(p.begin(), p.end(), key, [](const logic_entity* e, std::uint32_t k) { return e->id < k; });
      benchmark::DoNotOptimize(it);
    } else {
      benchmark::DoNotOptimize(findLogicEntity(p.data(), kIds, key));
    }
    allocs += MemAllocCalls() - before;
    ++calls;
    key = key + 1 < 2 * kIds ? key + 1 : 0;
  }
  state.counters["allocs_per_call"] = calls ? double(allocs) / double(calls) : 0.0;
}
void BM_FindLogicEntity(benchmark::State& state) { lookups<false>(state); }
void BM_StdLowerBound(benchmark::State& state) { lookups<true>(state); }
BENCHMARK(BM_FindLogicEntity);
BENCHMARK(BM_StdLowerBound);

}  // namespace

int main(int argc, char** argv) {
  servlib::initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
