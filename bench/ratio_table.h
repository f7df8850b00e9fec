// The table printed after a benchmark run: each measured row as a ratio of time to its
// anchor from the same run, and growth runs as time per unit at each size beside the
// smallest size's (a flat column is linear growth; a rising one superlinear).
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchratio {

// Remembers each run's CPU time and wall time per iteration, in seconds, by name: the
// machine may be shared, and most of these programs run on one thread. With repetitions,
// a row's median over them stands for it.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const double unit = benchmark::GetTimeUnitMultiplier(benchmark::kSecond) /
                          benchmark::GetTimeUnitMultiplier(r.time_unit);
      const std::string name = r.run_name.str();
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (median) medians[name] = true;
      if (median || (r.run_type == Run::RT_Iteration && !medians.count(name))) {
        times[name] = r.GetAdjustedCPUTime() * unit;
        wall[name] = r.GetAdjustedRealTime() * unit;
      }
    }
  }
  // Seconds per iteration; negative when the run is missing (filtered out or skipped).
  double seconds(const std::string& name, bool wallTime = false) const {
    const std::map<std::string, double>& from = wallTime ? wall : times;
    const auto it = from.find(name);
    return it == from.end() ? -1.0 : it->second;
  }
  std::map<std::string, double> times, wall;
  std::map<std::string, bool> medians;
};

// "<row>  <ratio>x  (vs <anchor>)"; nothing when either run is missing.
// By wall time when asked (rows drawn on several threads).
inline void PrintRatio(const Reporter& r, const std::string& row, const std::string& anchor, bool wallTime = false) {
  const double a = r.seconds(row, wallTime), b = r.seconds(anchor, wallTime);
  if (a < 0 || b <= 0) return;
  std::printf("%-56s %9.2fx  (vs %s)\n", row.c_str(), a / b, anchor.c_str());
}

// For "<base>/<size>" runs: time per unit (units = size * perSize) at each size, and its
// ratio to the smallest size's.
inline void PrintGrowth(const Reporter& r, const std::string& base, const std::vector<int>& sizes, double perSize,
                        const char* unit) {
  double first = -1;
  for (int size : sizes) {
    const double s = r.seconds(base + "/" + std::to_string(size));
    if (s < 0) continue;
    const double perUnit = s / (double(size) * perSize) * 1e6;
    if (first < 0) first = perUnit;
    std::printf("%-44s %8d  %10.3f us/%s  %6.2fx the smallest\n", base.c_str(), size, perUnit, unit,
                perUnit / first);
  }
}

// Runs the benchmarks with the reporter, then prints the table made by `table`.
template <class Table>
int Main(int argc, char** argv, Table table) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nTime relative to the anchor of the same run, then growth (flat: linear)\n");
  table(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchratio
