// The profiler: one Profiler per thread with its named timers and statistics, a run
// started and stopped with F6 from the toolkit's main loop, and the results written
// through any refl::Archive (shown in the property editor, saved as a text archive).
//
// Each thread's profiler is reached through a thread-local pointer; the process-wide list
// `threads` owns every profiler ever made. One re-entrant lock (made on first use) guards
// the lists, the resets and a whole start or stop, the results dialog included, so a
// thread that creates a timer while the results are shown waits until they are closed.
//
// Nothing here feeds the timers: the fields are filled by whoever measures (tests set
// them); the profiler resets them at a start and writes them at a stop.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "refl/Archive.h"
#include "refl/SharedPtr.h"

namespace plat {
class CriticalSection;
}

class Profiler;

// Base of the three record types; nothing but the virtual destructor.
class ProfilerInterface : public refl::PolyRefCounter {
 public:
  ~ProfilerInterface() override;
};

// One named timer. Made on a thread, it registers with that thread's profiler.
class TimerData : public ProfilerInterface {
 public:
  TimerData();
  ~TimerData() override;

  // Clears the counters (not the children).
  void reset();
  // The timer's line (named by `name`, label "^!") and its called timers below it.
  void describe(refl::Archive& ar);
  void serialize(refl::Archive& ar) { describe(ar); }

  int64_t totalTicks = 0;  // time-stamp-counter ticks summed over the run's calls
  int calls = 0;
  int64_t maxTicks = 0;     // the longest call
  uint64_t maxTime = 0;     // time-stamp counter when it happened; 0: none
  const char* name = nullptr;  // not owned
  bool describing = false;  // its children are being written
  std::vector<refl::SharedPtr<TimerData>> children;
  int size = 0;  // memory counters, shown in mode 2
  int blocks = 0;
  int operations = 0;
};

// One named statistic over samples. Made on a thread, it registers with that thread's
// profiler.
class StatisticalData : public ProfilerInterface {
 public:
  static constexpr double kMaxStart = -1e15;
  static constexpr double kMinStart = 1e15;

  StatisticalData();
  ~StatisticalData() override;

  // The standard error of the mean; 0 for fewer than two samples or no spread.
  double sigma() const;
  // The statistic's line under its `name`.
  void describe(refl::Archive& ar);
  void serialize(refl::Archive& ar) { describe(ar); }

  double sum = 0;
  double sumOfSquares = 0;
  double max = kMaxStart;
  double min = kMinStart;
  uint64_t maxTime = 0;  // time-stamp counter at max; 0: none
  uint64_t minTime = 0;
  const char* name = nullptr;  // not owned
  int sampling = 0;
};

// The run modes.
enum ProfileMode : int {
  kProfileAccurate = 0,       // keeps the call tree of an earlier run
  kProfileBuildingTree = 1,   // starts from an empty tree
  kProfileMemory = 2,         // memory counters; never started from a key
};

// The flags the results are edited with: rows with an empty label hidden, live mode.
constexpr int kResultsEditFlags = 3;

class Profiler : public ProfilerInterface {
 public:
  // Every profiler adds itself to `threads` and sets `profileFile` back to "profile".
  Profiler();
  ~Profiler() override;

  // The calling thread's profiler, made on the first call on that thread.
  static Profiler* instance();
  // The lock of the lists, the resets and the start and stop; re-entrant.
  static plat::CriticalSection& lock();

  void addTimer(TimerData* timer);
  void addStatistics(StatisticalData* statistic);
  // Clears the counters; modes other than 0 also empty the call tree.
  void reset();
  // Starts a run in `mode` when none is active; otherwise stops the active run (the
  // mode is then ignored), shows its results and saves them after OK.
  void toggle(int mode);
  // The check made once per message of the main loop: F6 (with the focus in one of the
  // thread's windows, or with Ctrl) starts a run in mode 1, Shift+F6 one in mode 0, and
  // the next press stops it. Holding the key toggles once.
  static void quant(int frame);

  // The whole results: the run's header and every thread's block.
  void serializeAll(refl::Archive& ar);
  // This thread's block: frames, timers and statistics.
  void serialize(refl::Archive& ar);

  std::vector<refl::SharedPtr<TimerData>> timers;
  std::vector<refl::SharedPtr<TimerData>> tree;
  std::vector<refl::SharedPtr<StatisticalData>> statistics;
  int frames = 0;
  bool inQuant = false;

  // Process-wide state.
  static std::vector<refl::SharedPtr<Profiler>> threads;
  static bool profiling;
  static int profileMode;
  static int64_t counterFrequency;
  static int64_t startCounter;
  static uint64_t startTicks;
  static int timeInterval;  // the last run, milliseconds
  static int64_t ticks;     // the last run, time-stamp-counter ticks
  static double msPerTick;
  static Profiler* currentProfiler;
  static bool sortByAvr;
  static std::string profileFile;
  static bool toggleKeyHeld;

 private:
  void showResults();
};

// A time-stamp-counter value as milliseconds from the start of the run, rounded to
// nearest; INT_MIN when that is no int (a stamp far outside the run).
int ticksToMilliseconds(uint64_t stamp);

// The structure handed to the editor: the results of one stopping profiler.
struct SerializeAll {
  Profiler* profiler = nullptr;
  bool serialize(refl::Archive& ar);
};

// Registers "TimerData", "StatisticalData" and "Profiler" with the type library and
// their class factories. Called once with the program's other registrations.
void RegisterProfilerTypes();

// Shows the results modally and answers whether they were closed with OK: the property
// editor, unless a test has put another in its place.
using ResultsEditor = bool (*)(const refl::Serializer& results, const char* stateFile, int flags);
// Sets the editor (null: the property editor); returns the previous one.
ResultsEditor setResultsEditor(ResultsEditor editor);

// The editor's state file: TEMP (else TMPDIR, else the C library's temporary folder)
// followed by "/profiler.tmp".
std::string profilerStatePath();

// The main loop's per-message hook: the check with frame 0.
void profilerMessageHook();
