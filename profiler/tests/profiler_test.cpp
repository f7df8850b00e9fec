// The per-message check with its keys, the start and stop, the resets, the records'
// starting values, the per-thread profilers and the lock held over a stop.
#include "profiler/profiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <initializer_list>

#include "platform/thread.h"
#include "platform/window.h"
#include "profiler/tests/profiler_fixture.h"
#include "refl/ClassFactory.h"
#include "refl/TextOArchive.h"
#include "widgets/message_loop.h"
#include "widgets/tests/test_support.h"

namespace {

using profiler_test::editorRecord;
using profiler_test::ProfilerFixture;

class QuantTest : public ProfilerFixture {
 protected:
  void SetUp() override {
    ProfilerFixture::SetUp();
    plat::WindowCreateParams p;
    p.className = u"profilerfocus";
    p.rect = {0, 0, 100, 100};
    p.style = plat::WS_POPUP | plat::WS_VISIBLE;
    window_ = plat::createWindow(p);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    plat::destroyWindow(window_);
    ww_test::dropQueue();
    ProfilerFixture::TearDown();
  }
  plat::WindowHandle window_ = nullptr;
};

// One step: the keys held (all others up), whether a window of the thread has the focus,
// how many messages pass (a millisecond each), and the state after them.
struct Step {
  std::initializer_list<uint32_t> keys;
  bool focus;
  int messages;
  bool profiling;
  int mode;
  size_t shown;  // results shown so far
};

struct QuantCase {
  const char* what;
  std::initializer_list<Step> steps;
};

TEST_F(QuantTest, KeysStartAndStopOneRunPerPress) {
  using plat::VK_CONTROL;
  using plat::VK_F6;
  using plat::VK_SHIFT;
  const QuantCase cases[] = {
      {"F6 held over many messages starts one run; a second press stops it",
       {{{VK_F6}, true, 10, true, 1, 0}, {{}, true, 3, true, 1, 0}, {{VK_F6}, true, 5, false, 0, 1},
        {{VK_F6}, true, 5, false, 0, 1}}},
      {"without the focus F6 does nothing unless Ctrl is held",
       {{{VK_F6}, false, 4, false, 0, 0}, {{VK_CONTROL}, false, 2, false, 0, 0},
        {{VK_CONTROL, VK_F6}, false, 1, true, 1, 0}, {{}, false, 1, true, 1, 0},
        {{VK_F6}, false, 1, true, 1, 0}, {{VK_F6, VK_CONTROL}, false, 1, false, 0, 1}}},
      {"Shift+F6 starts mode 0 and a plain F6 stops it",
       {{{VK_SHIFT, VK_F6}, true, 2, true, 0, 0}, {{VK_SHIFT}, true, 1, true, 0, 0},
        {{VK_F6}, true, 1, false, 0, 1}}},
      {"Shift+F6 also stops a run of mode 1",
       {{{VK_F6}, true, 1, true, 1, 0}, {{}, true, 1, true, 1, 0}, {{VK_F6, VK_SHIFT}, true, 1, false, 0, 1}}},
  };
  for (const QuantCase& c : cases) {
    SCOPED_TRACE(c.what);
    Profiler::profiling = false;
    Profiler::profileMode = 0;
    Profiler::toggleKeyHeld = false;
    editorRecord().calls.clear();
    for (const Step& s : c.steps) {
      plat::resetInputState();
      for (uint32_t vk : s.keys) plat::injectKey(vk, 0, false, true);
      plat::setFocus(s.focus ? window_ : nullptr);
      for (int i = 0; i < s.messages; ++i) {
        clock_.advanceMs(1);
        Profiler::quant(0);
      }
      EXPECT_EQ(Profiler::profiling, s.profiling);
      EXPECT_EQ(Profiler::profileMode, s.mode);
      EXPECT_EQ(editorRecord().calls.size(), s.shown);
      EXPECT_FALSE(main_->inQuant);
    }
  }
}

// The focus of another thread's window is not this thread's focus.
TEST_F(QuantTest, TheFocusOfAnotherThreadsWindowDoesNotCount) {
  // The window lives as long as its thread: the thread waits until the check is done.
  plat::Event focused(true, false), done(true, false);
  plat::Thread thread;
  thread.start([&] {
    plat::WindowCreateParams p;
    p.className = u"profilerforeign";
    p.rect = {0, 0, 50, 50};
    p.style = plat::WS_POPUP | plat::WS_VISIBLE;
    plat::setFocus(plat::createWindow(p));
    focused.set();
    done.wait();
  });
  focused.wait();
  ASSERT_NE(plat::focusWindow(), nullptr);
  ASSERT_NE(plat::windowThreadId(plat::focusWindow()), plat::currentThreadId());
  plat::injectKey(plat::VK_F6, 0, false, true);
  Profiler::quant(0);
  EXPECT_FALSE(Profiler::profiling);
  done.set();
  thread.join();
  plat::setFocus(window_);
  Profiler::quant(0);
  EXPECT_TRUE(Profiler::profiling);
}

// A run's stop shows the results in the run's mode (never 2 from a key) with the frames
// counted since the start and the length on the performance counter.
TEST_F(QuantTest, AStopShowsTheRunsModeFramesAndLength) {
  plat::setFocus(window_);
  for (bool shift : {false, true}) {
    editorRecord().calls.clear();
    if (shift) plat::injectKey(plat::VK_SHIFT, 0, false, true);
    plat::injectKey(plat::VK_F6, 0, false, true);
    Profiler::quant(0);  // starts: the reset zeroes the frames counted so far
    plat::resetInputState();
    plat::setFocus(window_);
    for (int i = 0; i < 6; ++i) {
      clock_.advanceMicros(2500);
      Profiler::quant(0);
    }
    plat::injectKey(plat::VK_F6, 0, false, true);
    Profiler::quant(0);
    plat::resetInputState();
    plat::setFocus(window_);
    Profiler::quant(0);
    ASSERT_EQ(editorRecord().calls.size(), 1u);
    const profiler_test::EditorCall& call = editorRecord().calls[0];
    EXPECT_EQ(call.mode, shift ? kProfileAccurate : kProfileBuildingTree);
    EXPECT_EQ(call.frames, 7);  // six plain messages and the stopping one
    EXPECT_EQ(call.timeInterval, 15);
    EXPECT_EQ(call.flags, kResultsEditFlags);
    EXPECT_EQ(call.stateFile, profilerStatePath());
    EXPECT_EQ(Profiler::ticks, 15000 * 1000);  // the fake time-stamp counter: 1000 per microsecond
  }
}

// The check runs once per message of the main loop, never in the modal loop or while
// pending messages are processed, and only while the hook is installed.
TEST_F(QuantTest, TheMainLoopRunsTheCheckOncePerMessage) {
  refl::SharedPtr<ww_test::RecordingWindow> window(new ww_test::RecordingWindow);
  ASSERT_TRUE(window->makeTopLevel());
  ww_test::dropQueue();
  const Win32::PerMessageHook previous = Win32::setPerMessageHook(&profilerMessageHook);
  Win32::MessageLoop loop;
  for (int i = 0; i < 3; ++i) plat::postMessage(window->handle(), plat::WM_USER + 1, 0, 0);
  plat::postQuitMessage(0);
  loop.run();
  EXPECT_EQ(main_->frames, 3);

  plat::postMessage(window->handle(), plat::WM_USER + 1, 0, 0);
  plat::postQuitMessage(0);
  loop.processPending();
  plat::postMessage(window->handle(), plat::WM_USER + 1, 0, 0);
  plat::postQuitMessage(0);
  loop.runModal(window->handle());
  loop.processPending();  // the WM_QUIT the modal loop posted again
  EXPECT_EQ(main_->frames, 3);

  Win32::setPerMessageHook(previous);
  plat::postMessage(window->handle(), plat::WM_USER + 1, 0, 0);
  plat::postQuitMessage(0);
  loop.run();
  EXPECT_EQ(main_->frames, 3);
  window.reset();
}

TEST_F(ProfilerFixture, ResetKeepsTheTreeOnlyInMode0) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    main_->timers.clear();
    main_->tree.clear();
    TimerData* root = timer("root", 500, 5, 90);
    TimerData* child = timer("child", 100, 2, 60);
    root->children.emplace_back(child);
    root->maxTime = 7;
    root->size = 3;
    root->blocks = 4;
    root->operations = 5;
    root->describing = true;
    main_->tree.emplace_back(root);
    StatisticalData* s = new StatisticalData;
    s->sum = 3;
    s->sumOfSquares = 5;
    s->sampling = 2;
    s->max = 2;
    s->min = 1;
    s->maxTime = 8;
    s->minTime = 9;
    main_->frames = 12;
    main_->inQuant = true;

    Profiler::profiling = false;
    main_->toggle(mode);  // start
    EXPECT_EQ(main_->tree.size(), mode == 0 ? 1u : 0u);
    EXPECT_EQ(root->children.size(), mode == 0 ? 1u : 0u);
    for (TimerData* t : {root, child}) {
      EXPECT_EQ(t->totalTicks, 0);
      EXPECT_EQ(t->calls, 0);
      EXPECT_EQ(t->maxTicks, 0);
      EXPECT_EQ(t->maxTime, 0u);
      EXPECT_FALSE(t->describing);
      EXPECT_EQ(t->size + t->blocks + t->operations, 0);
    }
    EXPECT_EQ(s->sum, 0);
    EXPECT_EQ(s->sumOfSquares, 0);
    EXPECT_EQ(s->sampling, 0);
    EXPECT_EQ(s->max, -1e15);
    EXPECT_EQ(s->min, 1e15);
    EXPECT_EQ(s->maxTime + s->minTime, 0u);
    EXPECT_EQ(main_->frames, 0);
    EXPECT_FALSE(main_->inQuant);
    main_->statistics.clear();
    main_->toggle(0);  // stop
  }
}

// A start resets every thread's profiler, not only the caller's; a stop leaves the
// counters for the results and ends the run.
TEST_F(ProfilerFixture, AStartResetsEveryThreadsProfiler) {
  Profiler* other = nullptr;
  plat::Thread thread;
  thread.start([&] {
    other = Profiler::instance();
    auto* t = new TimerData;
    t->calls = 4;
    other->frames = 9;
  });
  thread.join();
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, main_);
  ASSERT_EQ(Profiler::threads.size(), 2u);
  EXPECT_EQ(Profiler::threads[1].get(), other);
  timer("mine", 10, 3);

  main_->toggle(1);
  EXPECT_TRUE(Profiler::profiling);
  EXPECT_EQ(other->timers[0]->calls, 0);
  EXPECT_EQ(other->frames, 0);
  EXPECT_EQ(main_->timers[0]->calls, 0);
  main_->timers[0]->calls = 6;
  main_->toggle(2);  // a stop: the mode is ignored
  EXPECT_FALSE(Profiler::profiling);
  EXPECT_EQ(Profiler::profileMode, 0);
  EXPECT_EQ(editorRecord().calls.size(), 1u);
  EXPECT_EQ(editorRecord().calls[0].mode, 1);
  EXPECT_EQ(main_->timers[0]->calls, 6);
}

TEST_F(ProfilerFixture, NewRecordsRegisterWithTheirThreadsProfilerAndStartEmpty) {
  TimerData* t = timer(nullptr, 0, 0);
  StatisticalData* s = new StatisticalData;
  ASSERT_EQ(main_->timers.size(), 1u);
  ASSERT_EQ(main_->statistics.size(), 1u);
  EXPECT_EQ(main_->timers[0].get(), t);
  EXPECT_EQ(main_->statistics[0].get(), s);
  EXPECT_EQ(t->refCount(), 1);  // held by the profiler alone
  EXPECT_EQ(t->name, nullptr);
  EXPECT_EQ(s->name, nullptr);
  EXPECT_EQ(s->max, -1e15);
  EXPECT_EQ(s->min, 1e15);
  EXPECT_EQ(s->sampling, 0);
}

TEST_F(ProfilerFixture, SigmaIsTheStandardErrorOfTheMean) {
  struct Case {
    int sampling;
    double sum, sumOfSquares, sigma;
  };
  // Samples 1, 2, 3: v = 14 - 36 / 3 = 2, sigma = sqrt(2 / 6).
  const Case cases[] = {{0, 0, 0, 0}, {1, 5, 25, 0}, {3, 6, 14, 0.57735026918962573},
                        {2, 4, 8, 0} /* no spread */, {2, 4, 7, 0} /* rounding below zero */};
  for (const Case& c : cases) {
    auto* s = new StatisticalData;
    s->sampling = c.sampling;
    s->sum = c.sum;
    s->sumOfSquares = c.sumOfSquares;
    EXPECT_DOUBLE_EQ(s->sigma(), c.sigma) << c.sampling << " samples";
  }
}

TEST_F(ProfilerFixture, ProfilersFromTheClassFactoryJoinTheListAndResetTheFileName) {
  Profiler::profileFile = "typed";
  refl::SharedPtr<Profiler> made(refl::ClassFactory<Profiler>::instance().create("Profiler"));
  ASSERT_TRUE(made);
  EXPECT_EQ(Profiler::profileFile, "profile");
  ASSERT_EQ(Profiler::threads.size(), 2u);
  EXPECT_EQ(Profiler::threads[1].get(), made.get());
  EXPECT_EQ(made->refCount(), 2);
  EXPECT_EQ(Profiler::instance(), main_);  // the thread keeps its own
  refl::SharedPtr<TimerData> timer(refl::ClassFactory<TimerData>::instance().create("TimerData"));
  ASSERT_TRUE(timer);
  EXPECT_EQ(main_->timers.back().get(), timer.get());
}

// An editor's template is made and deleted by the factory at once: the list must not
// keep naming the deleted profiler.
TEST_F(ProfilerFixture, AProfilerDeletedByTheFactoryLeavesTheList) {
  refl::TextOArchive archive(80);
  refl::ClassFactoryBase& factory = refl::ClassFactory<Profiler>::instance();
  for (int i = 0; i < factory.size(); ++i) factory.serializeNewByIndex(archive, i, "name", "label");
  ASSERT_EQ(Profiler::threads.size(), 1u);
  EXPECT_EQ(Profiler::threads[0].get(), main_);
  EXPECT_EQ(Profiler::currentProfiler, nullptr);  // it wrote itself, then went
  main_->toggle(1);  // resets every listed profiler
  main_->toggle(1);
}

TEST_F(ProfilerFixture, TicksToMillisecondsRoundsAndGivesIntMinOutsideTheRun) {
  Profiler::startTicks = 1000;
  Profiler::msPerTick = 0.001;
  EXPECT_EQ(ticksToMilliseconds(1000), 0);
  EXPECT_EQ(ticksToMilliseconds(3499), 2);
  EXPECT_EQ(ticksToMilliseconds(3501), 3);
  EXPECT_EQ(ticksToMilliseconds(999), INT_MIN);  // before the start: the difference wraps
  EXPECT_EQ(ticksToMilliseconds(1000 + 3000000000000ull), INT_MIN);
}

// Timers made on three threads while a stop shows its results wait for the lock, then
// land in their own threads' profilers.
TEST_F(ProfilerFixture, TimersMadeDuringAStopWaitForItAndLandInTheirOwnProfilers) {
  struct Made {
    Profiler* profiler = nullptr;
    TimerData* timer = nullptr;
  };
  static Made made[3];
  static std::atomic<int> finished;
  static plat::Thread threads[3];
  finished = 0;
  for (Made& m : made) m = Made{};
  editorRecord().edit = [] {
    for (int i = 0; i < 3; ++i) {
      threads[i].start([i] {
        made[i].timer = new TimerData;
        made[i].profiler = Profiler::instance();
        ++finished;
      });
    }
    plat::sleepMs(30);
    EXPECT_EQ(finished.load(), 0) << "a thread passed the lock held by the stop";
  };
  main_->toggle(1);
  main_->toggle(1);
  for (plat::Thread& t : threads) t.join();
  EXPECT_EQ(finished.load(), 3);
  for (const Made& m : made) {
    ASSERT_NE(m.profiler, nullptr);
    EXPECT_NE(m.profiler, main_);
    ASSERT_EQ(m.profiler->timers.size(), 1u);
    EXPECT_EQ(m.profiler->timers[0].get(), m.timer);
  }
  EXPECT_NE(made[0].profiler, made[1].profiler);
  EXPECT_NE(made[1].profiler, made[2].profiler);
  EXPECT_NE(made[0].profiler, made[2].profiler);
  EXPECT_EQ(Profiler::threads.size(), 4u);
  EXPECT_TRUE(main_->timers.empty());
}

}  // namespace
