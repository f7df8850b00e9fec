// The peak resident growth of a piece of work, for the benchmarks that report memory:
// freed memory is handed back and the kernel's peak reset when the measure starts, and
// the peak read against the resident size of that moment.
#pragma once
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace benchmem {

// A "kB" line of /proc/self/status; -1 when absent.
inline long StatusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

class PeakGrowth {
 public:
  PeakGrowth() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    before_ = StatusKb("VmRSS:");
  }
  // The peak since the start over the resident size then, in MB.
  double megabytes() const { return double(StatusKb("VmHWM:") - before_) / 1024.0; }

 private:
  long before_ = 0;
};

// Each iteration times `load` (after `prepare`, untimed) from a reset peak; the counters
// give the last one's peak growth and the size of the file it read.
template <class Prepare, class Load>
void RunPeakGrowth(benchmark::State& state, std::size_t fileBytes, Prepare&& prepare, Load&& load) {
  double peakMb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    const PeakGrowth peak;
    state.ResumeTiming();
    load();
    state.PauseTiming();
    peakMb = peak.megabytes();
    state.ResumeTiming();
  }
  state.counters["peak_rss_growth_MB"] = peakMb;
  state.counters["file_MB"] = double(fileBytes) / (1024.0 * 1024.0);
}

}  // namespace benchmem
