/*
 * Combines the processor's own AVX2 report with an environment switch that only some builds
 * compile in.
 */
#include "platform/cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

#if ORV_ESTIMATE_SWITCH
bool readBaseline() {
  const char* text = std::getenv("ORV_BASELINE_CPU");
  if (!text || !*text || std::strcmp(text, "0") == 0) return false;
  if (std::strcmp(text, "1") == 0) return true;
  std::fprintf(stderr, "ORV_BASELINE_CPU=%s: expected 0 or 1\n", text);
  std::abort();
}
#endif

}  // namespace

bool baselineProcessor() {
#if ORV_ESTIMATE_SWITCH
  // The static runs readBaseline on the first call only, so later changes to the environment
  // variable have no effect.
  static const bool baseline = readBaseline();
  return baseline;
#else
  return false;
#endif
}

bool processorHasAvx2() {
  __builtin_cpu_init();
  return !baselineProcessor() && __builtin_cpu_supports("avx2");
}

}  // namespace plat
