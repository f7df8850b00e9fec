// HashMap against std::unordered_map, and TString against the standard strings, in one
// run. After the table, each engine figure is printed as a ratio of time to the
// standard container's (below 1.00 means the engine's is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/strings/hash_map.h"
#include "core/strings/tstring.h"

namespace {

// Serves as the number of stored keys, the number of probes and the items per iteration, so the
// reported rate is probes per second.
constexpr int kKeys = 100000;

// Resource-like names: "textures/props/obj_12345.dds" and a few shorter ones.
std::string keyText(int i) {
  // The longest name asked for, "textures/props/obj_199999.dds", has 29 characters, so 64 leaves
  // ample room for the terminator.
  char buf[64];
  if (i % 4 == 0)
    std::snprintf(buf, sizeof buf, "bone%d", i);
  else
    std::snprintf(buf, sizeof buf, "textures/props/obj_%05d.dds", i);
  return buf;
}

// The two pairs of vectors hold the same texts at the same indices, so both maps are given
// identical work in identical order.
struct Keys {
  std::vector<std::string> stdKeys, stdProbes;
  std::vector<TString<char>> keys, probes;
  Keys() {
    for (int i = 0; i < kKeys; ++i) {
      stdKeys.push_back(keyText(i));
      keys.emplace_back(stdKeys.back().c_str());
    }
    // Probes: 3 of 4 hit an existing key, 1 of 4 misses; shuffled.
    std::mt19937 rng(7);
    for (int i = 0; i < kKeys; ++i) {
      const bool hit = (i % 4) != 3;
      // Hits draw a number below kKeys and misses one from kKeys to 2 * kKeys - 1, a range that no
      // stored name uses. The generator's fixed seed gives the same probes on each run. Draws may
      // repeat, so a cache built from the probes finds some keys already present.
      const std::string k = hit ? keyText(int(rng() % kKeys)) : keyText(kKeys + int(rng() % kKeys));
      stdProbes.push_back(k);
      probes.emplace_back(k.c_str());
    }
  }
};

// Built on the first call and then shared by the four map benchmarks. Each calls it before its
// timed loop, so building the texts is not measured.
const Keys& keys() {
  static const Keys k;
  return k;
}

void BM_HashMap_Find(benchmark::State& state) {
  const Keys& k = keys();
  HashMap<TString<char>, int> m;
  // The table is filled before the loop, so the timing covers lookups in a map that no longer
  // changes.
  for (int i = 0; i < kKeys; ++i) m.findOrInsert(k.keys[std::size_t(i)])->value = i;
  for (auto _ : state) {
    long found = 0;
    // Counting the hits gives each lookup a result that is used; without it and DoNotOptimize the
    // compiler could drop the work.
    for (const auto& p : k.probes) found += m.find(p) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_HashMap_Find);

void BM_StdUnorderedMap_Find(benchmark::State& state) {
  const Keys& k = keys();
  std::unordered_map<std::string, int> m;
  for (int i = 0; i < kKeys; ++i) m.emplace(k.stdKeys[std::size_t(i)], i);
  for (auto _ : state) {
    long found = 0;
    for (const auto& p : k.stdProbes) found += m.find(p) != m.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdUnorderedMap_Find);

// Building a cache from empty: every probe is found or inserted.
void BM_HashMap_FindOrInsert(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state) {
    // A new map in each iteration puts growth from empty and the final destruction inside the
    // timed region, as in the standard counterpart below.
    HashMap<TString<char>, int> m;
    bool inserted;
    for (const auto& p : k.probes) m.findOrInsert(p, inserted)->value += 1;
    benchmark::DoNotOptimize(m.count());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_HashMap_FindOrInsert);

void BM_StdUnorderedMap_FindOrInsert(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state) {
    std::unordered_map<std::string, int> m;
    // operator[] inserts a missing key with the value 0, so a first probe ends at 1 and a repeated
    // one counts up.
    for (const auto& p : k.stdProbes) m[p] += 1;
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdUnorderedMap_FindOrInsert);

// --- strings ---------------------------------------------------------------------------

template <class S, class Ch>
const Ch* sample(int which) {
  // The unit size picks the table. Both tables list the same texts in the same order, so narrow
  // and wide runs differ in unit width alone. The mask keeps the index within the four entries.
  if constexpr (sizeof(Ch) == 1) {
    static const char* const t[] = {"button_ok", "label", "icon_small_07", "hp"};
    return t[which & 3];
  } else {
    static const char16_t* const t[] = {u"button_ok", u"label", u"icon_small_07", u"hp"};
    return t[which & 3];
  }
}

template <class S, class Ch>
std::size_t len(const Ch* t) {
  return std::char_traits<Ch>::length(t);
}

template <class S, class Ch>
void BM_AssignShort(benchmark::State& state) {
  // Zero filling leaves a terminator after each copied text; the longest has 13 units, well under
  // 32.
  Ch texts[4][32] = {};  // sources of unknown length to the optimiser, as in real use
  std::size_t lens[4];
  for (int i = 0; i < 4; ++i) {
    lens[i] = len<S, Ch>(sample<S, Ch>(i));
    std::char_traits<Ch>::copy(texts[i], sample<S, Ch>(i), lens[i]);
  }
  benchmark::DoNotOptimize(texts);
  S s;
  int i = 0;
  for (auto _ : state) {
    // The same string is assigned over and over, so storage it already holds can be reused. The
    // cast gives the length the type that each string class uses for its own.
    s.assign(texts[i & 3], static_cast<decltype(s.length())>(lens[i & 3]));
    benchmark::DoNotOptimize(s);
    ++i;
  }
}

template <class S, class Ch>
void BM_CopyShort(benchmark::State& state) {
  // Sample 2 is "icon_small_07", 13 units. Whether that fits in a string's inline storage depends
  // on the class and on the unit width.
  const S src(sample<S, Ch>(2));
  for (auto _ : state) {
    // The copy is destroyed at the end of each iteration, so the time includes releasing whatever
    // it allocated.
    S copy(src);
    benchmark::DoNotOptimize(copy);
  }
}

template <class S, class Ch>
void BM_CopyLong(benchmark::State& state) {
  S src(sample<S, Ch>(2));
  // Starting from 13 units, the four samples add 9, 5, 13 and 2, which makes 42.
  for (int i = 0; i < 4; ++i) src += sample<S, Ch>(i);  // about 40 units
  for (auto _ : state) {
    S copy(src);
    benchmark::DoNotOptimize(copy);
  }
}

template <class S, class Ch>
void BM_AppendShort(benchmark::State& state) {
  const Ch* a = sample<S, Ch>(1);  // 5 units
  const Ch* b = sample<S, Ch>(3);  // 2 units
  benchmark::DoNotOptimize(a);     // texts of unknown origin, as in real use
  benchmark::DoNotOptimize(b);
  for (auto _ : state) {
    // The constructor gets no length and has to find the terminator, while both appends are told
    // theirs. The result is "labelhphp", 9 units, and any growth on the way is timed.
    S s(a);
    s.append(b, 2);
    s.append(b, 2);
    benchmark::DoNotOptimize(s);
  }
}

template <class S, class Ch>
void BM_CompareShort(benchmark::State& state) {
  // a and b hold equal text in separate objects, so their comparison must look at the contents. c
  // differs from a in length (9 against 13) and in its first unit, which allows an early answer.
  // Each iteration therefore adds exactly 1 to eq.
  const S a(sample<S, Ch>(2)), b(sample<S, Ch>(2)), c(sample<S, Ch>(0));
  int eq = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    eq += (a == b) + (a == c);
  }
  benchmark::DoNotOptimize(eq);
}

// The registered name is built from the arguments as spelled here, for example
// "BM_AssignShort<TString<char>, char>". main looks the times up by that text, so a change of type
// or spacing here must be repeated there.
BENCHMARK_TEMPLATE(BM_AssignShort, TString<char>, char);
BENCHMARK_TEMPLATE(BM_AssignShort, std::string, char);
BENCHMARK_TEMPLATE(BM_AssignShort, TString<char16_t>, char16_t);
BENCHMARK_TEMPLATE(BM_AssignShort, std::u16string, char16_t);
BENCHMARK_TEMPLATE(BM_CopyShort, TString<char>, char);
BENCHMARK_TEMPLATE(BM_CopyShort, std::string, char);
BENCHMARK_TEMPLATE(BM_CopyShort, TString<char16_t>, char16_t);
BENCHMARK_TEMPLATE(BM_CopyShort, std::u16string, char16_t);
BENCHMARK_TEMPLATE(BM_CopyLong, TString<char>, char);
BENCHMARK_TEMPLATE(BM_CopyLong, std::string, char);
BENCHMARK_TEMPLATE(BM_CopyLong, TString<char16_t>, char16_t);
BENCHMARK_TEMPLATE(BM_CopyLong, std::u16string, char16_t);
BENCHMARK_TEMPLATE(BM_AppendShort, TString<char>, char);
BENCHMARK_TEMPLATE(BM_AppendShort, std::string, char);
BENCHMARK_TEMPLATE(BM_AppendShort, TString<char16_t>, char16_t);
BENCHMARK_TEMPLATE(BM_AppendShort, std::u16string, char16_t);
BENCHMARK_TEMPLATE(BM_CompareShort, TString<char>, char);
BENCHMARK_TEMPLATE(BM_CompareShort, std::string, char);
BENCHMARK_TEMPLATE(BM_CompareShort, TString<char16_t>, char16_t);
BENCHMARK_TEMPLATE(BM_CompareShort, std::u16string, char16_t);

// Remembers each run's time per iteration for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The base call keeps the normal console table. Aggregates such as means are not stored, and a
  // later run of the same name replaces the earlier time.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

void printRatio(const RatioReporter& r, const std::string& ours, const std::string& theirs) {
  auto a = r.times.find(ours), b = r.times.find(theirs);
  // A benchmark left out by a command-line filter has no entry, so its ratio line is skipped; the
  // last test prevents a division by zero.
  if (a == r.times.end() || b == r.times.end() || b->second <= 0) return;
  std::printf("%-52s %5.2f  (vs %s)\n", ours.c_str(), a->second / b->second, theirs.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv, and has to come before the benchmarks are run.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // The ratios below depend on the times the reporter collects during this call.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nTime relative to the standard library (below 1.00: ours is faster)\n");
  printRatio(reporter, "BM_HashMap_Find", "BM_StdUnorderedMap_Find");
  printRatio(reporter, "BM_HashMap_FindOrInsert", "BM_StdUnorderedMap_FindOrInsert");
  for (const char* op : {"BM_AssignShort", "BM_CopyShort", "BM_CopyLong", "BM_AppendShort", "BM_CompareShort"}) {
    const std::string o(op);
    // Rebuilds the names under which the template benchmarks were registered.
    printRatio(reporter, o + "<TString<char>, char>", o + "<std::string, char>");
    printRatio(reporter, o + "<TString<char16_t>, char16_t>", o + "<std::u16string, char16_t>");
  }
  benchmark::Shutdown();
  return 0;
}
