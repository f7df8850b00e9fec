#include "refl/DamagedInput.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace refl {
namespace {

std::mutex& sinkLock() {
  static std::mutex m;
  return m;
}

DamagedInputSink& installedSink() {
  static DamagedInputSink sink;
  return sink;
}

}  // namespace

DamagedInputSink setDamagedInputSink(DamagedInputSink sink) {
  std::lock_guard<std::mutex> lock(sinkLock());
  return std::exchange(installedSink(), std::move(sink));
}

void reportDamagedInput(const char* where, const char* what) {
  DamagedInputSink sink;
  {
    std::lock_guard<std::mutex> lock(sinkLock());
    sink = installedSink();
  }
  if (sink) {
    sink(where, what);
  } else {
    std::fprintf(stderr, "warning: damaged archive input in %s: %s\n", where, what);
  }
}

}  // namespace refl
