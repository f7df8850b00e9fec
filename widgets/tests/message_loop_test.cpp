// The main and modal loops, their filters and hook, the idle signal, "ww.Finish" and
// the application object.
#include "widgets/message_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "widgets/tests/test_support.h"

namespace {

using ww_test::Got;
using ww_test::received;
using ww_test::RecordingPerMessageHook;
using ww_test::RecordingWindow;

// Consumes the messages whose number it is given, and logs every message it sees.
std::vector<std::pair<int, uint32_t>> g_offered;
// Several filters share one log, and the id tells them apart. A filter told to consume 0 matches
// only WM_NULL, so with the messages posted here it merely watches.
class TestFilter : public Win32::MessageFilter {
 public:
  TestFilter(int id, uint32_t consumes) : id(id), consumes(consumes) {}
  bool filter(Win32::MSG* m) override {
    g_offered.push_back({id, m->message});
    return m->message == consumes;
  }
  int id;
  uint32_t consumes;
};

class MessageLoopTest : public testing::Test {
 protected:
  // Creating the window logs messages too, so the log is cleared again afterwards and each test
  // starts from an empty one.
  void SetUp() override {
    received().clear();
    g_offered.clear();
    window = new RecordingWindow;
    ASSERT_TRUE(window->makeTopLevel());
    received().clear();
  }
  // Messages and quit requests belong to the thread's queue and not to a loop object. Left there,
  // they would be read by the next test's loop.
  void TearDown() override {
    window.reset();
    ww_test::dropQueue();
  }
  std::vector<uint32_t> dispatched() {
    std::vector<uint32_t> out;
    for (const Got& g : received()) out.push_back(g.message);
    return out;
  }
  refl::SharedPtr<RecordingWindow> window;
};

// Numbers from WM_USER up are private to a window class, so the system attaches no meaning to
// these two.
constexpr uint32_t A = plat::WM_USER + 1;
constexpr uint32_t B = plat::WM_USER + 2;

TEST_F(MessageLoopTest, RunOffersEveryMessageToEveryFilterAndDispatchesTheRest) {
  RecordingPerMessageHook hook;
  Win32::MessageLoop loop;
  refl::SharedPtr<TestFilter> first(new TestFilter(1, A)), second(new TestFilter(2, 0));
  loop.addFilter(first);
  loop.addFilter(second);
  plat::postMessage(window->handle(), A, 0, 0);
  plat::postMessage(window->handle(), B, 0, 0);
  // WM_QUIT is delivered after the messages already posted, so A and B are handled first. Its code
  // 5 becomes the result of run().
  plat::postQuitMessage(5);
  EXPECT_EQ(loop.run(), 5);
  // Filter 1 consumes A, yet filter 2 is still offered it: consuming stops the dispatch, not the
  // round through the filters.
  EXPECT_EQ(g_offered, (std::vector<std::pair<int, uint32_t>>{{1, A}, {2, A}, {1, B}, {2, B}}));
  EXPECT_EQ(dispatched(), (std::vector<uint32_t>{B}));  // A was consumed
  EXPECT_EQ(hook.count(), 2);  // once per message, consumed or not; not for WM_QUIT
}

TEST_F(MessageLoopTest, RemoveFilterTakesEveryEntryAndIgnoresStrangers) {
  Win32::MessageLoop loop;
  refl::SharedPtr<TestFilter> twice(new TestFilter(1, 0)), other(new TestFilter(2, 0)),
      stranger(new TestFilter(3, 0));
  loop.addFilter(twice);
  loop.addFilter(other);
  loop.addFilter(twice);
  // One reference is held by the local pointer and one by each of the two entries. Removal drops
  // both entries at once, which leaves 1.
  EXPECT_EQ(twice->refCount(), 3);
  loop.removeFilter(stranger);
  EXPECT_EQ(loop.filterCount(), 3u);
  loop.removeFilter(twice);
  EXPECT_EQ(loop.filterCount(), 1u);
  EXPECT_EQ(twice->refCount(), 1);
  plat::postMessage(window->handle(), A, 0, 0);
  plat::postQuitMessage(0);
  loop.run();
  EXPECT_EQ(g_offered, (std::vector<std::pair<int, uint32_t>>{{2, A}}));
}

// Runs a nested modal loop when it receives A.
class NestingWindow : public RecordingWindow {
 public:
  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override {
    // The inner loop runs while the outer one is still dispatching A, so the outer loop reads
    // nothing more until runModal() returns.
    if (message == A) {
      Win32::MessageLoop inner;
      innerResult = inner.runModal(handle());
    }
    return RecordingWindow::onMessage(message, wParam, lParam);
  }
  // The start value differs from the quit code, so the test can tell whether the inner loop ran at
  // all.
  int innerResult = -100;
};

TEST_F(MessageLoopTest, AQuitInsideAModalLoopEndsItAndThenTheOuterLoop) {
  refl::SharedPtr<NestingWindow> nesting(new NestingWindow);
  ASSERT_TRUE(nesting->makeTopLevel());
  plat::postMessage(nesting->handle(), A, 0, 0);
  plat::postQuitMessage(7);
  Win32::MessageLoop outer;
  // The inner loop reads the quit first and ends with 7. Reading takes WM_QUIT off the queue, so
  // the modal loop has to pass it on for the outer loop to end with 7 as well.
  EXPECT_EQ(outer.run(), 7);
  EXPECT_EQ(nesting->innerResult, 7);
}

TEST_F(MessageLoopTest, ModalLoopsEndOnFinishOrOnAFailingRead) {
  RecordingPerMessageHook hook;
  struct Case {
    const char* what;
    bool failRead;
    bool finishFirst;
    std::vector<uint32_t> expectDispatched;
  };
  // A finish requested in advance is noticed only after a message has been handled, so A is still
  // dispatched. A failing read ends the loop before any dispatch. Both ways return 0.
  for (const Case& c : {Case{"finish set before the run", false, true, {A}},
                        Case{"GetMessage fails", true, false, {}}}) {
    received().clear();
    Win32::MessageLoop loop;
    plat::postMessage(window->handle(), A, 0, 0);
    if (c.finishFirst) loop.finishModal();  // ends the next run after one message
    if (c.failRead) plat::injectGetMessageFailure();
    EXPECT_EQ(loop.runModal(window->handle()), 0) << c.what;
    // The modal window stays known after the run, while the finish request is used up and does not
    // affect a later one.
    EXPECT_EQ(loop.modalWindow(), window->handle());
    EXPECT_FALSE(loop.finishRequested());
    EXPECT_EQ(dispatched(), c.expectDispatched) << c.what;
    // After the failing read A is still in the queue.
    ww_test::dropQueue();
  }
  EXPECT_EQ(hook.count(), 0);  // the modal loop never runs the hook
}

// Calls finishModal when a message sent from another thread arrives.
class FinishingWindow : public RecordingWindow {
 public:
  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override {
    if (message == B && loop) loop->finishModal();
    return RecordingWindow::onMessage(message, wParam, lParam);
  }
  Win32::MessageLoop* loop = nullptr;
};

TEST_F(MessageLoopTest, FinishOnAnEmptyQueueEndsTheWaitingLoopAfterItsWakeUp) {
  refl::SharedPtr<FinishingWindow> dialog(new FinishingWindow);
  ASSERT_TRUE(dialog->makeTopLevel());
  // A message left from creating the window would give the loop something to read, and it would
  // not have to wait.
  ww_test::dropQueue();
  received().clear();
  Win32::MessageLoop loop;
  dialog->loop = &loop;
  // The loop blocks on the empty queue; the sent message runs inside its wait.
  std::thread sender([h = dialog->handle()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    plat::sendMessage(h, B, 0, 0);
  });
  EXPECT_EQ(loop.runModal(dialog->handle()), 0);
  // Sending to a window of another thread returns only once that thread has handled the message.
  // Joining before runModal() would therefore wait for ever.
  sender.join();
  // A sent message does not by itself make the waiting read return. The WM_NULL after B is the
  // posted message that does, and it is dispatched like any other.
  EXPECT_EQ(dispatched(), (std::vector<uint32_t>{B, plat::WM_NULL}));
}

TEST_F(MessageLoopTest, ProcessPendingDispatchesUpToAQuitAndDropsIt) {
  RecordingPerMessageHook hook;
  Win32::MessageLoop loop;
  refl::SharedPtr<TestFilter> filter(new TestFilter(1, A));
  loop.addFilter(filter);
  plat::postMessage(window->handle(), A, 0, 0);
  plat::postMessage(window->handle(), B, 0, 0);
  plat::postQuitMessage(3);
  // The result is nonzero because a quit was met. Unlike the modal loop, this call does not pass
  // the quit on to a later loop.
  EXPECT_NE(loop.processPending(), 0);
  EXPECT_EQ(dispatched(), (std::vector<uint32_t>{A, B}));  // no filters here
  EXPECT_TRUE(g_offered.empty());
  plat::Message m;
  EXPECT_FALSE(plat::peekMessage(m));  // the quit is gone
  EXPECT_EQ(loop.processPending(), 0);
  EXPECT_EQ(hook.count(), 0);
}

TEST_F(MessageLoopTest, QuitIdleAndTheApplication) {
  EXPECT_EQ(ww::Application::instance(), nullptr);
  {
    ww::Application app;
    EXPECT_EQ(ww::Application::instance(), &app);
    // The listener is declared after the application and is destroyed before it, so its slots go
    // while the signals still exist.
    struct Listener : sig::has_slots {
      int idles = 0;
      int quits = 0;
      ww::Application* app = nullptr;
      void onIdle() {
        // The first call only counts. Reaching the second shows that run() polls again after an
        // idle signal and does not block for good.
        if (++idles == 2) app->quit(9);  // the second idle poll ends the run
      }
      void onQuit() { ++quits; }
    } listener;
    listener.app = &app;
    app.signalIdle.connect(&listener, &Listener::onIdle);
    app.signalQuit.connect(&listener, &Listener::onQuit);
    EXPECT_EQ(app.run(), 9);
    EXPECT_EQ(listener.idles, 2);
    EXPECT_EQ(listener.quits, 1);
    plat::postMessage(window->handle(), A, 0, 0);
    app.processEvents();
    EXPECT_EQ(dispatched(), (std::vector<uint32_t>{A}));
  }
  EXPECT_EQ(ww::Application::instance(), nullptr);
}

TEST_F(MessageLoopTest, TheFinishMessageIsRegisteredOnceByName) {
  const uint32_t finish = ww::finishMessage();
  // Registered window messages have numbers from 0xC000 to 0xFFFF. The same string gives the same
  // number, which is why registering it again below returns an equal value.
  EXPECT_GE(finish, 0xC000u);
  EXPECT_EQ(ww::finishMessage(), finish);
  EXPECT_EQ(plat::registerWindowMessage(u"ww.Finish"), finish);
  EXPECT_EQ(&Win32::MessageLoop::instance(), &Win32::MessageLoop::instance());
}

}  // namespace
