// The results: the text file of a run compared with golden files and read back by the
// text reader, the order of the timers, the rows only the editor sees, and the showing
// and saving at a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/config/tests/golden.h"
#include "platform/process.h"
#include "profiler/profiler.h"
#include "profiler/tests/profiler_fixture.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "proptree/editor_dialog.h"
#include "widgets/tests/test_support.h"

namespace {

using config_test::expectGolden;
using config_test::readFile;
using profiler_test::editorRecord;
using profiler_test::ProfilerFixture;

// Puts the profiler in the state after a run of known figures, so the expected text follows by
// hand: 4000000000 ticks in 2000 ms is 2000 MHz, and 120 frames in 2000 ms is 60 FPS. Members used
// by the golden cases are public because their lambdas reach them through a ResultsTest&, which
// protected access from a derived test class would not allow.
class ResultsTest : public ProfilerFixture {
 public:
  void SetUp() override {
    ProfilerFixture::SetUp();
    Profiler::timeInterval = 2000;
    Profiler::ticks = 4000000000;  // 2000 MHz
    Profiler::profileMode = kProfileBuildingTree;
    Profiler::startTicks = 1000000;
    main_->frames = 120;
  }
  void TearDown() override {
    // Timers hold their children by counted pointers, so a cycle such as Walk and Visit calling
    // each other would keep itself alive. The links are cut while the timer lists still reach
    // every timer, which means before the base TearDown empties them.
    for (Profiler* p : made_) {
      for (refl::SharedPtr<TimerData>& t : p->timers) t->children.clear();
    }
    for (refl::SharedPtr<TimerData>& t : main_->timers) t->children.clear();
    // These are plain pointers, kept alive by the `threads` list that the base TearDown replaces.
    // Tests that call TearDown and SetUp between cases would otherwise walk deleted profilers the
    // next time.
    made_.clear();
    ProfilerFixture::TearDown();
  }
  // A second thread's profiler (joins `threads`).
  Profiler* another() {
    auto* p = new Profiler;
    made_.push_back(p);
    return p;
  }
  // Moves the main profiler's newest timer to p.
  TimerData* moveLastTimer(Profiler* p) {
    // A new timer registers with the profiler of the thread that makes it, so one meant for
    // another profiler has to be moved. It is added to p before it leaves the main list, so its
    // count never drops to zero. The main list must not be empty.
    p->timers.push_back(main_->timers.back());
    main_->timers.pop_back();
    return p->timers.back().get();
  }
  // Goes through the main profiler whichever profilers are listed, so it also works when `threads`
  // is empty.
  std::string write() {
    refl::TextOArchive ar(80);
    main_->serializeAll(ar);
    return ar.str();
  }

 private:
  std::vector<Profiler*> made_;
};

// The header and a thread's numbers as the text reader reads them back.
struct ReadBack {
  // The ticks are kept as text because 4000000000 does not fit in a 32-bit int.
  std::string mode, ticks;
  // The numbers start at -1 so that one left unread cannot pass for a real figure.
  int timeInterval = -1, frames = -1;
  double cpuMhz = -1, fps = -1;
  bool sortByAvr = false;
  bool hasFrames = false, hasFps = false;
};

// Asks for the fields in the order they are written. Frames and FPS are only noted as present or
// absent, since not every file has them at the top level. The checks are EXPECT because gtest's
// ASSERT macros need a function returning void.
ReadBack readBack(const std::string& text) {
  refl::TextIArchive in;
  ReadBack r;
  EXPECT_TRUE(in.open(text.size(), text.c_str(), false));
  EXPECT_TRUE(in(r.mode, "Mode", nullptr));
  EXPECT_TRUE(in(r.timeInterval, "Time_interval_mS", nullptr));
  EXPECT_TRUE(in(r.ticks, "Ticks", nullptr));
  EXPECT_TRUE(in(r.cpuMhz, "CPU_MHz", nullptr));
  r.hasFrames = in(r.frames, "Frames", nullptr);
  r.hasFps = in(r.fps, "FPS", nullptr);
  EXPECT_TRUE(in(r.sortByAvr, "sortByAvr", nullptr));
  return r;
}

struct GoldenCase {
  const char* file;
  std::function<void(ResultsTest&)> setUp;
};

// Every file: written by our writer, equal to its golden file, readable by the text
// reader, and never holding the rows only the editor shows.
TEST_F(ResultsTest, FilesMatchTheirGoldenTexts) {
  const GoldenCase cases[] = {
      // No timers and no statistics: the header, frames, FPS and the sort flag.
      {"one_empty.txt", [](ResultsTest&) {}},
      {"one_thread.txt",
       [](ResultsTest& t) {
         // The longest call is stamped 2000000000 ticks after the start, half of the run's
         // 4000000000, so 1000 ms into it. The 240 calls over 120 frames make 2 per frame.
         t.timer("Render", 1000000000, 240, 9000000)->maxTime = 1000000 + 2000000000;
         t.timer("Idle", 0, 0);  // a top-level timer without calls is written
         // The record registers itself with this thread's profiler when it is made, which then
         // owns it; nothing here deletes it.
         auto* s = new StatisticalData;
         s->name = "Triangles";
         // The figures of the samples 180, 200 and 220: the sum is 600 and the squares 32400 +
         // 40000 + 48400 = 120800. The spread is 120800 - 600 * 600 / 3 = 800, so sigma is
         // sqrt(800 / 6), about 11.55.
         s->sum = 600;
         s->sumOfSquares = 120800;
         s->sampling = 3;
         s->max = 220;
         s->min = 180;
         s->maxTime = 1000000 + 4000000;
         s->minTime = 1000000;
         // Has no samples, so max and min still hold their starting values of -1e15 and 1e15 when
         // it reaches the writer.
         auto* empty = new StatisticalData;
         empty->name = "Unused";
       }},
      {"two_threads.txt",
       [](ResultsTest& t) {
         t.timer("Main", 2000000, 10, 400000);
         Profiler* other = t.another();
         other->frames = 0;  // written as 1
         t.timer("Loader", 8000000, 2, 6000000);
         t.moveLastTimer(other);
       }},
      {"no_data.txt", [](ResultsTest&) { Profiler::threads.clear(); }},
      {"memory.txt",
       [](ResultsTest& t) {
         Profiler::profileMode = kProfileMemory;
         // The smaller timer is made first and has more blocks and operations, so only ordering by
         // size puts Big ahead of it.
         TimerData* small = t.timer("Small", 0, 0);
         small->size = 64;
         small->blocks = 2;
         small->operations = 9;
         TimerData* big = t.timer("Big", 0, 0);
         big->size = 4096;
         big->blocks = 1;
         big->operations = 1;
       }},
      {"recursive.txt",
       [](ResultsTest& t) {
         // Walk calls Visit and Visit calls Walk, so the writer has to end the recursion itself.
         // Skipped has no calls either, but unlike Idle above it hangs below another timer.
         TimerData* walk = t.timer("Walk", 3000000, 3, 2000000);
         TimerData* visit = t.timer("Visit", 2000000, 6, 1000000);
         TimerData* skipped = t.timer("Skipped", 0, 0);
         walk->children = {visit, skipped};
         visit->children = {walk};
         t.main_->tree = {walk};
       }},
      {"accurate_without_tree.txt",
       [](ResultsTest& t) {
         Profiler::profileMode = kProfileAccurate;
         t.timer("Step", 4000, 1, 4000);
       }},
      {"accurate_with_tree.txt",
       [](ResultsTest& t) {
         // The same timer and mode as the case before; the root in `tree` is the only difference
         // between the two.
         Profiler::profileMode = kProfileAccurate;
         t.main_->tree = {t.timer("Step", 4000, 1, 4000)};
       }},
      {"short_run.txt",
       [](ResultsTest& t) {
         Profiler::timeInterval = 0;
         Profiler::ticks = 0;
         t.main_->frames = 0;
         t.timer("Tick", 0, 0);
       }},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.file);
    // gtest has already run SetUp once, so each case first closes that one and opens its own;
    // gtest's final TearDown closes the last. A second SetUp without a TearDown would save the
    // test's own list and editor over the real ones.
    TearDown();
    SetUp();
    c.setUp(*this);
    // Writing also changes the shared settings: in the short run the zero interval and ticks
    // become 1. The comparisons below read them after this call and so expect the raised values.
    const std::string text = write();
    expectGolden(text, c.file);
    for (const char* editorOnly : {"line1", "line2", "profileFile"})
      EXPECT_EQ(text.find(editorOnly), std::string::npos) << editorOnly;
    const ReadBack r = readBack(text);
    EXPECT_EQ(r.timeInterval, Profiler::timeInterval);
    EXPECT_EQ(r.ticks, std::to_string(Profiler::ticks));
    EXPECT_DOUBLE_EQ(r.cpuMhz, double(Profiler::ticks) / (Profiler::timeInterval * 1000.0));
    EXPECT_TRUE(r.sortByAvr);
    // Frames and FPS stand at the top level only for a single profiler outside mode 2.
    // two_threads.txt lists two profilers, no_data.txt none, and memory.txt is in mode 2, so those
    // three lack them.
    const bool inline1 = Profiler::threads.size() == 1 && Profiler::profileMode != kProfileMemory;
    EXPECT_EQ(r.hasFrames, inline1);
    EXPECT_EQ(r.hasFps, inline1);
  }
}

TEST_F(ResultsTest, OneEmptyProfilerWritesExactlyTheHeaderFramesFpsAndSortFlag) {
  const ReadBack r = readBack(write());
  EXPECT_EQ(r.mode, "Unaccurate sampling, building tree");
  EXPECT_EQ(r.timeInterval, 2000);
  EXPECT_EQ(r.ticks, "4000000000");
  EXPECT_DOUBLE_EQ(r.cpuMhz, 2000.0);
  EXPECT_EQ(r.frames, 120);
  EXPECT_DOUBLE_EQ(r.fps, 60.0);
}

// A run shorter than a millisecond: the zero lengths count as one before the header
// divides, so every figure is finite.
TEST_F(ResultsTest, ARunShorterThanAMillisecondGivesFiniteFigures) {
  Profiler::timeInterval = 0;
  Profiler::ticks = 0;
  main_->frames = 0;
  // With everything raised to 1, the clock is 1 / (1 * 1000) = 0.001 MHz, and one frame in one
  // millisecond is 1000 FPS.
  const ReadBack r = readBack(write());
  EXPECT_EQ(r.timeInterval, 1);
  EXPECT_EQ(r.ticks, "1");
  EXPECT_DOUBLE_EQ(r.cpuMhz, 0.001);
  EXPECT_EQ(r.frames, 1);
  EXPECT_DOUBLE_EQ(r.fps, 1000.0);
  EXPECT_DOUBLE_EQ(Profiler::msPerTick, 1.0);
}

// The names of the timers in the order the file lists them.
std::vector<std::string> timerOrder(const std::string& text, const std::vector<std::string>& names) {
  std::vector<std::pair<size_t, std::string>> at;
  // The tab before and the " = " after keep a name from matching inside another word. A missing
  // name gets npos, the largest position, so it sorts last and is reported by name.
  for (const std::string& n : names) at.push_back({text.find("\t" + n + " = "), n});
  std::sort(at.begin(), at.end());
  std::vector<std::string> out;
  for (const auto& [pos, n] : at) out.push_back(pos == std::string::npos ? "(missing " + n + ")" : n);
  return out;
}

TEST_F(ResultsTest, TimersAreListedLargestFirstByTheRunsKey) {
  struct Case {
    const char* what;
    int mode;
    bool sortByAvr;
    std::vector<std::string> order;
  };
  // Each key gives the three timers a different order (totals 100, 300, 200; longest calls 50, 10,
  // 90; sizes 30, 20, 10), so sorting by another of these keys fails the case.
  const Case cases[] = {
      {"by total ticks", kProfileBuildingTree, true, {"B", "C", "A"}},
      {"by the longest call", kProfileBuildingTree, false, {"C", "A", "B"}},
      {"by size in mode 2", kProfileMemory, true, {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Profiler::profileMode = c.mode;
    Profiler::sortByAvr = c.sortByAvr;
    TimerData* a = timer("A", 100, 1, 50);
    TimerData* b = timer("B", 300, 1, 10);
    TimerData* cc = timer("C", 200, 1, 90);
    a->size = 30;
    b->size = 20;
    cc->size = 10;
    // The same order for the called timers of a root.
    TimerData* root = timer("Root", 1000, 1, 1000);
    root->children = {a, b, cc};
    main_->tree = {root};
    refl::TextOArchive ar(0);
    main_->serializeAll(ar);
    EXPECT_EQ(timerOrder(ar.str(), {"A", "B", "C"}), c.order);
    std::vector<std::string> sorted;
    for (const refl::SharedPtr<TimerData>& t : root->children) sorted.push_back(t->name);
    EXPECT_EQ(sorted, c.order);  // sorted in place
  }
}

// An editing archive that logs the names and labels reaching it.
class EditLog : public refl::Archive {
 public:
  // The EDIT flag makes the profiler hand over the rows that the text files never hold.
  EditLog() : refl::Archive(OUTPUT | EDIT) {}
  using refl::Archive::operator();
  // Logs the object and then descends into it, so its fields follow in the log. Containers below
  // are logged without their elements.
  bool operator()(const refl::Serializer& ser, const char* name, const char* label) override {
    add(name, label);
    ser(*this);
    return true;
  }
  bool operator()(refl::ContainerSerializationInterface&, const char* name, const char* label) override {
    add(name, label);
    return true;
  }
  bool operator()(int&, const char* name, const char* label) override { return add(name, label); }
  bool operator()(double&, const char* name, const char* label) override { return add(name, label); }
  bool operator()(bool&, const char* name, const char* label) override { return add(name, label); }
  bool operator()(std::string&, const char* name, const char* label) override { return add(name, label); }
  bool openBlock(const char* name, const char* label) override { return add(name, label); }
  void closeBlock() override {}
  std::vector<std::string> log;

 private:
  bool add(const char* name, const char* label) {
    // A null name or label is logged as empty, since a std::string must not be built from null.
    log.push_back(std::string(name ? name : "") + "[" + (label ? label : "") + "]");
    return true;
  }
};

TEST_F(ResultsTest, TheEditorAlsoSeesTheLinesTheFileNameAndAReadOnlyThreadList) {
  EditLog one;
  main_->serializeAll(one);
  EXPECT_EQ(one.log, (std::vector<std::string>{
                         "Mode[!Mode]", "Time_interval_mS[!Time interval, mS]", "Ticks[!Ticks]",
                         "CPU_MHz[!CPU, MHz]", "line1[<]", "Frames[!Frames]", "FPS[!FPS]",
                         "Stat[!Statistics]", "line2[<]", "sortByAvr[Sort by average]",
                         "profileFile[Save to file]"}));
  another();
  EditLog two;
  main_->serializeAll(two);
  // Entries 0 to 4 are the four header fields and line1; with two profilers the thread list stands
  // where Frames stood for one.
  EXPECT_EQ(two.log[5], "Threads[!Threads]");
}

// A timer line needs the profiler being written; a lone timer written first counts one
// frame instead of reading a profiler that is not there.
TEST_F(ResultsTest, ALoneTimerWrittenFirstCountsOneFrame) {
  TimerData* t = timer("Lone", 2000, 4, 1000);
  // Set by hand because no header is written here to work it out. SetUp left no current profiler,
  // so the 4 calls are divided by one frame and give 4; main_'s 120 frames would give about 0.03.
  Profiler::msPerTick = 0.5;
  refl::TextOArchive ar(80);
  ar(*t, "Lone", "Lone");
  EXPECT_NE(ar.str().find(", 4. cpq, "), std::string::npos) << ar.str();
}

// ---- Showing and saving at a stop --------------------------------------------------------

class ShowTest : public ResultsTest {
 protected:
  void stop() {
    // Marks a run as going without starting one, because a start through toggle would zero the
    // timers and frames the test has set up.
    Profiler::profiling = true;
    main_->toggle(0);
  }
};

TEST_F(ShowTest, OkSavesTheNamedFileAndCancelOrAnEmptyNameSavesNothing) {
  struct Case {
    const char* what;
    bool ok;
    const char* typed;  // null: the name stays "profile"
    const char* saved;  // null: no file
  };
  const Case cases[] = {
      {"OK saves \"profile\"", true, nullptr, "profile"},
      {"a typed name is used", true, "run1.txt", "run1.txt"},
      {"an emptied name saves nothing", true, "", nullptr},
      {"Cancel saves nothing", false, nullptr, nullptr},
  };
  // The edit hook is a plain function pointer, so its lambda cannot capture; a static local can be
  // used in it without capturing.
  static const char* typed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Leftovers of an earlier case would look like a save by this one.
    for (const char* f : {"profile", "run1.txt"}) std::remove(f);
    editorRecord().calls.clear();
    editorRecord().answer = c.ok;
    typed = c.typed;
    editorRecord().edit = [] {
      if (typed) Profiler::profileFile = typed;
    };
    timer("Work", 10, 1, 10);
    stop();
    ASSERT_EQ(editorRecord().calls.size(), 1u);
    EXPECT_EQ(editorRecord().calls[0].flags, kResultsEditFlags);
    // Both names are checked in every case, so a save under the wrong name fails too. A file that
    // is not there is expected to read as empty text.
    for (const char* f : {"profile", "run1.txt"}) {
      const bool expected = c.saved && std::string(c.saved) == f;
      const std::string text = readFile(f);
      EXPECT_EQ(!text.empty(), expected) << f;
      if (expected) {
        EXPECT_EQ(text.rfind("Mode = ", 0), 0u) << "the header stands at the top level";
        EXPECT_EQ(readBack(text).timeInterval, Profiler::timeInterval);
      }
    }
  }
  for (const char* f : {"profile", "run1.txt"}) std::remove(f);
}

TEST_F(ShowTest, AFailedSaveIsReportedOnStandardError) {
  // The answer must be OK for a save to be tried at all; the missing folder then makes it fail.
  // The message has to name the file and take exactly one line.
  editorRecord().answer = true;
  Profiler::profileFile = "no-such-folder/profile";
  testing::internal::CaptureStderr();
  stop();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\"no-such-folder/profile\""), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

// Without a test editor the stop opens the property editor on the results; its OK saves.
TEST_F(ShowTest, TheStopOpensThePropertyEditorTitledWithTheStatePath) {
  // Removes the recording editor that SetUp installed; TearDown puts the earlier one back.
  setResultsEditor(nullptr);
  plat::FixedTextMeasurerScope measurer;
  ww_test::Stepper stepper;
  std::remove("profile");
  std::string title;
  // Queued before the stop, because the stop does not return until the modal dialog closes. The
  // step runs inside the dialog's loop, takes the title while the dialog still exists and answers
  // OK.
  stepper.then([&] {
    auto* dialog = static_cast<ww::EditorDialog*>(ww::Dialog::modalStack().back());
    title = dialog->title();
    dialog->onResponse(ww::Dialog::RESPONSE_OK);
  });
  timer("Work", 10, 1, 10);
  stop();
  EXPECT_EQ(title, "Property Editor: " + profilerStatePath());
  EXPECT_EQ(readFile("profile").rfind("Mode = ", 0), 0u);
  std::remove("profile");
  std::remove(profilerStatePath().c_str());
}

TEST(ProfilerStatePath, TempThenTmpdirThenTheLibraryDefault) {
  // The variables belong to the whole process, so they are kept here and put back at the end. An
  // empty optional means the variable was unset, which is restored as unset and not as an empty
  // string.
  const std::optional<std::string> temp = plat::getEnv("TEMP");
  const std::optional<std::string> tmpdir = plat::getEnv("TMPDIR");
  struct Case {
    const char* temp;
    const char* tmpdir;
    std::string path;
  };
  const Case cases[] = {
      {"/var/t", "/other", "/var/t/profiler.tmp"},
      {nullptr, "/other", "/other/profiler.tmp"},
      {nullptr, nullptr, std::string(P_tmpdir) + "/profiler.tmp"},
  };
  for (const Case& c : cases) {
    if (c.temp) setenv("TEMP", c.temp, 1);
    else unsetenv("TEMP");
    if (c.tmpdir) setenv("TMPDIR", c.tmpdir, 1);
    else unsetenv("TMPDIR");
    // EXPECT and not ASSERT: a failure must not leave the test before the variables are restored.
    EXPECT_EQ(profilerStatePath(), c.path);
  }
  if (temp) setenv("TEMP", temp->c_str(), 1);
  else unsetenv("TEMP");
  if (tmpdir) setenv("TMPDIR", tmpdir->c_str(), 1);
  else unsetenv("TMPDIR");
}

}  // namespace
