// The results of a run: the header, each thread's block, the timer and statistic lines,
// the order of the timers, the registrations, and the showing and saving at a stop.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/process.h"
#include "profiler/profiler.h"
#include "proptree/editor_dialog.h"
#include "refl/ClassFactory.h"
#include "refl/MemoryWriter.h"
#include "refl/TextOArchive.h"
#include "widgets/values/decorators.h"

namespace {

// The results are shown in the property editor; tests put a recording editor in its place.
bool propertyEditor(const refl::Serializer& results, const char* stateFile, int flags) {
  return ww::edit(results, stateFile, flags, nullptr);
}

// Never null: setResultsEditor puts propertyEditor here when it is given null, so showResults
// calls through it without a check.
ResultsEditor g_editor = &propertyEditor;

// Largest first by the run's key: size in mode 2, else total or longest ticks.
void sortTimers(std::vector<refl::SharedPtr<TimerData>>& list) {
  const auto key = [](const TimerData& t) -> int64_t {
    if (Profiler::profileMode == kProfileMemory) return t.size;
    return Profiler::sortByAvr ? t.totalTicks : t.maxTicks;
  };
  // Sorts the caller's own list in place, so the new order stays in the profiler after the write.
  // Timers with equal keys come in no fixed order, as std::sort is not stable.
  std::sort(list.begin(), list.end(),
            [&](const refl::SharedPtr<TimerData>& a, const refl::SharedPtr<TimerData>& b) {
              return key(*a) > key(*b);
            });
}

const char* modeText(const Profiler& stopping) {
  // In mode 0 the text depends on the tree of the one profiler that stops the run; the trees of
  // other threads are not looked at.
  switch (Profiler::profileMode) {
    case kProfileAccurate:
      return stopping.tree.empty() ? "Accurate sampling. Tree should be built before!" : "Accurate sampling";
    case kProfileBuildingTree:
      return "Unaccurate sampling, building tree";
    default:
      return "Memory profiling work in DEBUG-mode only!";
  }
}

// The run's lengths as divisors: a run shorter than a millisecond (or a tick) counts as
// one, so every figure written is finite.
void replaceZeroLengths() {
  // Written back to the statics, so the header shows the 1 as well. A stop 0.4 ms after the start
  // gives an interval of 0 in toggle and is shown as 1 ms.
  if (Profiler::timeInterval == 0) Profiler::timeInterval = 1;
  if (Profiler::ticks == 0) Profiler::ticks = 1;
}

}  // namespace

ResultsEditor setResultsEditor(ResultsEditor editor) {
  return std::exchange(g_editor, editor ? editor : &propertyEditor);
}

std::string profilerStatePath() {
  std::string folder = P_tmpdir;
  if (auto temp = plat::getEnv("TEMP")) folder = *temp;
  else if (auto tmpdir = plat::getEnv("TMPDIR")) folder = *tmpdir;
  return folder + "/profiler.tmp";
}

void RegisterProfilerTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  refl::registerClass<TimerData, TimerData>("TimerData", "TimerData");
  refl::registerClass<StatisticalData, StatisticalData>("StatisticalData", "StatisticalData");
  refl::registerClass<Profiler, Profiler>("Profiler", "Profiler");
}

bool SerializeAll::serialize(refl::Archive& ar) {
  if (!profiler) return false;
  profiler->serializeAll(ar);
  return true;
}

// ---- Writing ---------------------------------------------------------------------------

void Profiler::serializeAll(refl::Archive& ar) {
  // Comes before all else here: the divisions below need nonzero lengths, and the thread blocks
  // read msPerTick for every time they write. A run of 2000 ms and 6,000,000,000 ticks gives about
  // 3.33e-7 ms a tick.
  replaceZeroLengths();
  msPerTick = double(timeInterval) / double(ticks);

  std::string mode = modeText(*this);
  ar(mode, "Mode", "!Mode");
  ar(timeInterval, "Time_interval_mS", "!Time interval, mS");
  std::string ticksText = std::to_string(ticks);
  ar(ticksText, "Ticks", "!Ticks");
  // Ticks per microsecond, which is millions a second: 6,000,000,000 / (2000 * 1000) = 3000.
  double cpuMhz = double(ticks) / (timeInterval * 1000.0);
  ar(cpuMhz, "CPU_MHz", "!CPU, MHz");

  const bool editing = ar.isEdit();
  if (editing) {
    ww::HLineDecorator line;
    ar(line, "line1", "<");
  }
  if (threads.empty()) {
    std::string none = "No data";
    ar(none, "noData", "!<");
  } else if (threads.size() == 1) {
    // A lone thread's block goes straight into the results, without the "Threads" level around it.
    threads.front()->serialize(ar);
  } else {
    // Read-only: an element removed in the editor would free a profiler its thread still
    // uses, and restoring a cancelled edit would append to the list being walked.
    ar(threads, "Threads", "!Threads");
  }
  if (editing) {
    ww::HLineDecorator line;
    ar(line, "line2", "<");
  }
  // Bound to the static itself, so a value the editor writes back decides the order at the next
  // sortTimers, the one for the saved file included.
  ar(sortByAvr, "sortByAvr", "Sort by average");
  if (editing) ar(profileFile, "profileFile", "Save to file");
}

void Profiler::serialize(refl::Archive& ar) {
  replaceZeroLengths();
  if (frames == 0) frames = 1;
  // A timer has no link to its profiler, so TimerData::describe finds the frame count through this
  // pointer. It must be set before the timers are written, and anew for each thread's block.
  currentProfiler = this;

  if (profileMode != kProfileMemory) {
    ar(frames, "Frames", "!Frames");
    double fps = frames * 1000.0 / timeInterval;
    ar(fps, "FPS", "!FPS");
  }
  // With a call tree, its entries form the top level and other timers appear only as children;
  // without one, all the thread's timers are written side by side.
  std::vector<refl::SharedPtr<TimerData>>& list = tree.empty() ? timers : tree;
  sortTimers(list);
  for (refl::SharedPtr<TimerData>& timer : list) ar(*timer, timer->name, timer->name);

  if (ar.openBlock("Stat", "!Statistics")) {
    for (refl::SharedPtr<StatisticalData>& s : statistics) s->describe(ar);
    ar.closeBlock();
  }
}

void TimerData::describe(refl::Archive& ar) {
  refl::MemoryWriter line(128);
  line.setDigits(4);
  if (Profiler::profileMode == kProfileMemory) {
    line << "size = " << size << ", blocks = " << blocks << ", operations = " << operations;
  } else {
    const Profiler* current = Profiler::currentProfiler;
    const int frames = current && current->frames ? current->frames : 1;
    // With 6,000,000,000 ticks in 2000 ms and 120 frames, a timer of 1,500,000,000 ticks in 300
    // calls gives 25 %, 500 / 300 = 1.667 ms a call, 150 calls a second and 2.5 a frame. The
    // percentage is of the whole run, for a child too, not of its parent.
    const double percent = totalTicks * 100.0 / Profiler::ticks;
    const double average = calls ? totalTicks * Profiler::msPerTick / calls : 0;
    const double perSecond = calls * 1000.0 / Profiler::timeInterval;
    const double perFrame = double(calls) / frames;
    const double longest = maxTicks * Profiler::msPerTick;
    // 0 means no longest call was noted; converting it would subtract startTicks from 0 and wrap
    // round.
    const int at = maxTime ? ticksToMilliseconds(maxTime) : 0;
    line << percent << " %, " << average << " ms, " << perSecond << " cps, " << perFrame
         << " cpq, max = " << longest << " (" << at << ")";
  }
  std::string text = line.c_str();
  ar(text, name, "^!");

  if (children.empty()) return;
  // Marks this timer as being on the path now written. If A calls B and B calls A, the inner A
  // becomes the line "Recursive", which ends the descent and keeps this list from being sorted
  // again while it is walked. A timer with two parents is still written in full under both, since
  // the mark is cleared at the end.
  describing = true;
  sortTimers(children);
  for (refl::SharedPtr<TimerData>& child : children) {
    // A tree kept from an earlier run still links timers this run never called; reset has put
    // their calls at 0, and they are left out here.
    if (child->calls == 0) continue;
    if (child->describing) {
      std::string recursive = "Recursive";
      ar(recursive, child->name, child->name);
    } else {
      ar(*child, child->name, child->name);
    }
  }
  describing = false;
}

void StatisticalData::describe(refl::Archive& ar) {
  const double average = sampling ? sum / sampling : 0;
  // The error is a share of the mean, so a mean of 0 gives 0 instead of a division by zero.
  const double error = average != 0 ? sigma() * 100.0 / average : 0;
  const int atMax = maxTime ? ticksToMilliseconds(maxTime) : 0;
  const int atMin = minTime ? ticksToMilliseconds(minTime) : 0;
  refl::MemoryWriter line(128);
  line.setDigits(4);
  // 0xB1 is the plus-minus sign of the 8-bit code page.
  line << average << " \xB1 " << error << " %, max = " << max << " (" << atMax << "), min = " << min
       << " (" << atMin << "), sampling: " << sampling;
  std::string text = line.c_str();
  ar(text, name, name);
}

// ---- Showing and saving ------------------------------------------------------------------

void Profiler::showResults() {
  SerializeAll all{this};
  const std::string statePath = profilerStatePath();
  // Anything but OK ends here without a file. After OK the results are written afresh by
  // serializeAll, so the file follows the settings as they stand when the editor closes.
  if (!g_editor(refl::Serializer(all), statePath.c_str(), kResultsEditFlags)) return;
  if (profileFile.empty()) return;
  refl::TextOArchive file(80);
  serializeAll(file);
  if (!file.save(profileFile.c_str()))
    std::fprintf(stderr, "Profiler: the results could not be saved to \"%s\"\n", profileFile.c_str());
}
