// A clean profiler state for each test: the main thread's profiler alone in `threads`
// with empty lists, no run, the default settings, a fake clock, fresh input state and a
// recording results editor (answering Cancel unless told otherwise).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/window.h"
#include "profiler/profiler.h"

namespace profiler_test {

// What the results editor was called with.
struct EditorCall {
  std::string stateFile;
  int flags;
  int mode;       // the run's mode while the results were shown
  int frames;     // the stopping profiler's frames
  int timeInterval;
};

struct EditorRecord {
  std::vector<EditorCall> calls;
  bool answer = false;  // true: closed with OK
  // Run in the dialog before it answers (as the user's edits would be applied).
  void (*edit)() = nullptr;
};

inline EditorRecord& editorRecord() {
  static EditorRecord record;
  return record;
}

inline bool recordingEditor(const refl::Serializer& results, const char* stateFile, int flags) {
  EditorRecord& r = editorRecord();
  auto* all = static_cast<SerializeAll*>(results.object());
  r.calls.push_back({stateFile, flags, Profiler::profileMode, all->profiler->frames, Profiler::timeInterval});
  if (r.edit) r.edit();
  return r.answer;
}

class ProfilerFixture : public testing::Test {
 public:
  void SetUp() override {
    RegisterProfilerTypes();
    main_ = Profiler::instance();
    saved_ = std::exchange(Profiler::threads, {});
    Profiler::threads.emplace_back(main_);
    main_->timers.clear();
    main_->tree.clear();
    main_->statistics.clear();
    main_->frames = 0;
    main_->inQuant = false;
    Profiler::profiling = false;
    Profiler::profileMode = 0;
    Profiler::startTicks = 0;
    Profiler::timeInterval = 0;
    Profiler::ticks = 0;
    Profiler::msPerTick = 0;
    Profiler::currentProfiler = nullptr;
    Profiler::sortByAvr = true;
    Profiler::profileFile = "profile";
    Profiler::toggleKeyHeld = false;
    editorRecord() = EditorRecord{};
    previousEditor_ = setResultsEditor(&recordingEditor);
    plat::resetInputState();
  }
  void TearDown() override {
    setResultsEditor(previousEditor_);
    plat::resetInputState();
    main_->timers.clear();
    main_->tree.clear();
    main_->statistics.clear();
    Profiler::threads = std::move(saved_);
  }

  // A timer of the main thread's profiler.
  TimerData* timer(const char* name, int64_t totalTicks, int calls, int64_t maxTicks = 0) {
    auto* t = new TimerData;
    t->name = name;
    t->totalTicks = totalTicks;
    t->calls = calls;
    t->maxTicks = maxTicks;
    return t;
  }

  plat::FakeClock clock_;
  plat::ScopedClock scopedClock_{&clock_};
  Profiler* main_ = nullptr;

 private:
  std::vector<refl::SharedPtr<Profiler>> saved_;
  ResultsEditor previousEditor_ = nullptr;
};

}  // namespace profiler_test
