// The profilers, their records, the reset and the start and stop of a run.
#include "profiler/profiler.h"

#include <algorithm>
#include <cmath>

#include "core/math/float_math.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/window.h"

std::vector<refl::SharedPtr<Profiler>> Profiler::threads;
bool Profiler::profiling = false;
int Profiler::profileMode = 0;
// 0 until the first Profiler is constructed. toggle divides by it, but as a member it needs a
// profiler to run on.
int64_t Profiler::counterFrequency = 0;
int64_t Profiler::startCounter = 0;
uint64_t Profiler::startTicks = 0;
int Profiler::timeInterval = 0;
int64_t Profiler::ticks = 0;
// Set by serializeAll, not by toggle: times converted before the results are written use the
// earlier value.
double Profiler::msPerTick = 0;
Profiler* Profiler::currentProfiler = nullptr;
bool Profiler::sortByAvr = true;
std::string Profiler::profileFile;
bool Profiler::toggleKeyHeld = false;

namespace {

// Not owned: `threads` holds the profiler.
thread_local Profiler* t_profiler = nullptr;

}  // namespace

ProfilerInterface::~ProfilerInterface() = default;

// ---- Records ---------------------------------------------------------------------------

TimerData::TimerData() {
  reset();
  // The list's SharedPtr takes its reference from this raw pointer, so the timer belongs to the
  // profiler from here on.
  Profiler::instance()->addTimer(this);
}

TimerData::~TimerData() = default;

void TimerData::reset() {
  totalTicks = 0;
  calls = 0;
  maxTicks = 0;
  maxTime = 0;
  describing = false;
  size = 0;
  blocks = 0;
  operations = 0;
}

StatisticalData::StatisticalData() { Profiler::instance()->addStatistics(this); }

StatisticalData::~StatisticalData() = default;

double StatisticalData::sigma() const {
  const int n = sampling;
  if (n <= 1) return 0;
  // The samples 2, 4 and 6 have sum 12 and squares 56: v = 56 - 144 / 3 = 8, and the result is
  // sqrt(8 / (2 * 3)) = 1.155.
  const double v = sumOfSquares - sum * sum / n;
  // Rounding can bring v slightly below zero for equal samples; the negated test also turns away
  // NaN before the root.
  if (!(v > 0)) return 0;
  // Multiplied as double, since (n - 1) * n no longer fits an int from 46342 samples on.
  return std::sqrt(v / (double(n - 1) * n));
}

int ticksToMilliseconds(uint64_t stamp) {
  const double ms = double(stamp - Profiler::startTicks) * Profiler::msPerTick;
  return DoubleToIntTrunc(std::nearbyint(ms));
}

// ---- Profiler --------------------------------------------------------------------------

plat::CriticalSection& Profiler::lock() {
  static plat::CriticalSection section;
  return section;
}

Profiler* Profiler::instance() {
  // The pointer is set only once the constructor has returned, so the constructor must not call
  // instance(), nor make a timer or statistic, which does: each call would build another profiler.
  if (!t_profiler) t_profiler = new Profiler;
  return t_profiler;
}

Profiler::Profiler() {
  plat::CsLock hold(lock());
  counterFrequency = plat::performanceFrequency();
  profileFile = "profile";
  // Takes the lock again while it is held here, which is why the lock must be re-entrant.
  reset();
  threads.emplace_back(this);
}

Profiler::~Profiler() {
  // A profiler deleted while `threads` still names it (the class factory deletes the
  // objects it makes for an editor's templates): drop that entry without a second delete.
  if (refCount() > 0) {
    plat::CsLock hold(lock());
    auto it = std::find_if(threads.begin(), threads.end(),
                           [this](const refl::SharedPtr<Profiler>& p) { return p.get() == this; });
    if (it != threads.end()) {
      acquire();  // the entry's release must not reach zero again
      threads.erase(it);
    }
  }
  if (t_profiler == this) t_profiler = nullptr;
  if (currentProfiler == this) currentProfiler = nullptr;
  // Timers may name one another as children: cut those links so that all are freed.
  tree.clear();
  for (refl::SharedPtr<TimerData>& timer : timers) timer->children.clear();
  statistics.clear();
  timers.clear();
}

void Profiler::addTimer(TimerData* timer) {
  plat::CsLock hold(lock());
  timers.emplace_back(timer);
}

void Profiler::addStatistics(StatisticalData* statistic) {
  plat::CsLock hold(lock());
  statistics.emplace_back(statistic);
}

void Profiler::reset() {
  plat::CsLock hold(lock());
  if (profileMode != kProfileAccurate) tree.clear();
  // Each timer made on this thread is in this list, so those reached through the tree are cleared
  // here too.
  for (refl::SharedPtr<TimerData>& timer : timers) {
    timer->reset();
    if (profileMode != kProfileAccurate) timer->children.clear();
  }
  for (refl::SharedPtr<StatisticalData>& s : statistics) {
    s->sum = 0;
    s->sumOfSquares = 0;
    s->sampling = 0;
    s->maxTime = 0;
    s->minTime = 0;
    s->max = StatisticalData::kMaxStart;
    s->min = StatisticalData::kMinStart;
  }
  frames = 0;
  inQuant = false;
}

void Profiler::toggle(int mode) {
  plat::CsLock hold(lock());
  if (!profiling) {
    profiling = true;
    profileMode = mode;
    // profileMode must be set by now, as reset reads it to decide whether the trees stay. The
    // clocks are read after the resets, which keeps their time out of the run.
    for (refl::SharedPtr<Profiler>& p : threads) p->reset();
    startCounter = plat::performanceCounter();
    startTicks = plat::timeStampCounter();
    return;
  }
  const int64_t counter = plat::performanceCounter();
  // Multiplying first keeps the milliseconds: 25,004,000 counts at 10,000,000 a second give 2500,
  // where dividing first would give 2000.
  timeInterval = int((counter - startCounter) * 1000 / counterFrequency);
  ticks = int64_t(plat::timeStampCounter() - startTicks);
  // Both lengths are taken before this, so the time the dialog is open is not counted. The mode is
  // cleared only afterwards, because the writing reads it.
  showResults();
  profiling = false;
  profileMode = 0;
}

void Profiler::quant(int) {
  Profiler* p = instance();
  // A message loop run inside toggle, as by a modal dialog, comes back here on the same thread; it
  // then neither counts a frame nor toggles again.
  if (p->inQuant) return;
  // The call that starts a run has its frame wiped by reset, while the call that stops it is
  // counted: a stop on the third call after the start shows 3 frames.
  ++p->frames;
  p->inQuant = true;
  // The high bit tells that the key is down now; the other bits are ignored.
  const auto down = [](uint32_t vk) { return (plat::getAsyncKeyState(vk) & 0x8000) != 0; };
  // The focus counts only in a window of this thread, as the thread's own focus would.
  const auto threadHasFocus = [] {
    const plat::WindowHandle focus = plat::focusWindow();
    return focus && plat::windowThreadId(focus) == plat::currentThreadId();
  };
  const bool pressed = down(plat::VK_F6) && (down(plat::VK_CONTROL) || threadHasFocus());
  if (pressed) {
    if (!toggleKeyHeld) {
      // Set before toggle, which returns only when the results are closed if it stops a run.
      toggleKeyHeld = true;
      p->toggle(down(plat::VK_SHIFT) ? kProfileAccurate : kProfileBuildingTree);
    }
  } else {
    toggleKeyHeld = false;
  }
  p->inQuant = false;
}

void profilerMessageHook() { Profiler::quant(0); }
