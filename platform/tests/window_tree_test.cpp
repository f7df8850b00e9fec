// Child and message-only windows, creation and destruction messages, window words,
// enabling, timers, registered messages, deferred positions, painting on demand,
// placement, sizing drags, scroll bars, mouse leave, layered windows, dialog keys,
// system metrics and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/window.h"
#include "platform/tests/seen_messages.h"

namespace {

using namespace plat;

using plat_test::Seen;
using plat_test::seenOnly;
using plat_test::seen;
// Answers a test sets for one message number.
thread_local uint32_t g_answerFor = 0;
// The result recordingAnsweringProc gives for the message in g_answerFor. SetUp leaves it alone:
// it is not read while g_answerFor is 0.
thread_local intptr_t g_answer = 0;
// What a window other than g_wantsAll answers to WM_GETDLGCODE. It applies to the whole thread,
// not to one control.
thread_local intptr_t g_dlgCode = 0;
thread_local WindowHandle g_wantsAll = nullptr;  // answers DLGC_WANTALLKEYS
// A copy, so that a test can read the record after the call that sent the message has returned.
thread_local WindowPos g_lastPos;                 // the last WM_WINDOWPOSCHANGED record

// Logs the message before deciding on an answer, so refused and answered messages are in the log
// too. An answer set through g_answerFor goes before the dialog code and the sizing rule and keeps
// the message from defaultWindowProc.
intptr_t recordingAnsweringProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  seen().push_back({w, m, wp, lp});
  // Stands before the early returns, so the record is kept even when a test answers this very
  // message.
  if (m == WM_WINDOWPOSCHANGED) g_lastPos = *reinterpret_cast<const WindowPos*>(lp);
  // 0 stands for "no answer set"; without the second check, a message numbered 0 would be given a
  // stale g_answer.
  if (m == g_answerFor && g_answerFor != 0) return g_answer;
  if (m == WM_GETDLGCODE) return w == g_wantsAll ? DLGC_WANTALLKEYS : g_dlgCode;
  if (m == WM_SIZING) {
    auto* rect = reinterpret_cast<Rect*>(lp);
    // Edits the caller's rectangle in place. A proposed 0..120 becomes 0..200, while 0..300 stays
    // as it is. The right edge gives way whichever edge is dragged.
    rect->right = std::max(rect->right, rect->left + 200);  // a minimum width of 200
  }
  return defaultWindowProc(w, m, wp, lp);
}

// Keeps the order of arrival and any repeats, so a comparison with a full list also catches extra
// messages.
std::vector<uint32_t> messagesOf(WindowHandle w) {
  std::vector<uint32_t> out;
  for (const Seen& s : seen())
    if (s.window == w) out.push_back(s.message);
  return out;
}


// Takes and dispatches every waiting message, WM_PAINT included.
void pump() {
  // Painting is left to the window procedures. A procedure that took WM_PAINT without validating
  // its window would keep this loop running, as the paint message comes back while an update area
  // remains.
  Message m;
  while (peekMessage(m)) dispatchMessage(m);
}

// Base for the window tests. The log, the chosen answers, the input state and the system colours
// outlive a single test, so the fixture resets them around each one and destroys the windows made
// through make().
class WindowTreeTest : public testing::Test {
 protected:
  void SetUp() override {
    resetDisplay();
    resetInputState();
    resetSysColors();
    seen().clear();
    g_answerFor = 0;
    g_dlgCode = 0;
    g_wantsAll = nullptr;
  }
  void TearDown() override {
    // Newest first, so children generally go before their parents. The isWindow check skips
    // handles a test has destroyed already, directly or along with a parent.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      if (isWindow(*it)) destroyWindow(*it);
    Message m;
    // Empties the queue so that nothing left over reaches the next test. Taking a WM_PAINT does
    // not end it: beginPaint has to clear the update area, or the same paint would be found again
    // without end.
    while (peekMessage(m)) {
      if (m.message == WM_PAINT) beginPaint(m.window);
    }
    resetInputState();
  }
  // Creates a window that logs through recordingAnsweringProc and notes it for TearDown. With
  // WS_CHILD in the style, parent is the real parent; without it, a parent passed here becomes the
  // owner. Creation messages land in the log, so tests usually clear it afterwards.
  WindowHandle make(Rect rect, uint32_t style, WindowHandle parent = nullptr, intptr_t id = 0) {
    WindowCreateParams p;
    p.rect = rect;
    p.style = style;
    p.parent = parent;
    p.id = id;
    p.proc = recordingAnsweringProc;
    WindowHandle w = createWindow(p);
    made_.push_back(w);
    return w;
  }
  // Windows for TearDown to destroy, in order of creation. Tests that call createWindow themselves
  // add their handle here or rely on a parent or owner taking the window down.
  std::vector<WindowHandle> made_;
};

TEST_F(WindowTreeTest, CreationSendsItsMessagesInOrderAndCanBeRefused) {
  // Only its address matters: it gives the creation parameter a value other than null.
  int param = 0;
  WindowCreateParams p;
  p.rect = {10, 20, 110, 70};
  p.proc = recordingAnsweringProc;
  p.createParam = &param;
  WindowHandle w = createWindow(p);
  made_.push_back(w);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(messagesOf(w),
            (std::vector<uint32_t>{WM_GETMINMAXINFO, WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
  // Entry 1 is WM_NCCREATE. The pointer is compared but not followed, because the creation it
  // belonged to is over by now.
  EXPECT_EQ(reinterpret_cast<const CreateStruct*>(seen()[1].lParam) != nullptr, true);
  // The size comes from the edges: 110 - 10 = 100 wide and 70 - 20 = 50 high. WM_MOVE then carries
  // the left and top edges, 10 and 20.
  EXPECT_EQ(seen()[3].lParam, makeLParam(100, 50));
  EXPECT_EQ(seen()[4].lParam, makeLParam(10, 20));

  // A procedure refusing WM_NCCREATE or WM_CREATE fails the creation; the second case
  // gets WM_DESTROY first.
  struct Case {
    uint32_t message;
    intptr_t answer;
    std::vector<uint32_t> seen;
  };
  // Refusal has a different value for each message: 0 for WM_NCCREATE, -1 for WM_CREATE. A window
  // refused at WM_NCCREATE gets no WM_DESTROY.
  for (const Case& c : {Case{WM_NCCREATE, 0, {WM_GETMINMAXINFO, WM_NCCREATE}},
                        Case{WM_CREATE, -1, {WM_GETMINMAXINFO, WM_NCCREATE, WM_CREATE, WM_DESTROY}}}) {
    seen().clear();
    g_answerFor = c.message;
    g_answer = c.answer;
    EXPECT_EQ(createWindow(p), nullptr);
    std::vector<uint32_t> messages;
    // Takes the messages of all windows, since a failed creation returns no handle to filter by.
    for (const Seen& s : seen()) messages.push_back(s.message);
    EXPECT_EQ(messages, c.seen);
    // The procedure was given a real handle during the creation; once that has failed, the handle
    // names no window.
    EXPECT_FALSE(isWindow(seen().front().window));
  }
}

// Creation parameter as the window procedure reads it during WM_NCCREATE.
thread_local void* g_paramSeen = nullptr;
// Reads the parameter while the message is being handled, when the CreateStruct behind lParam is
// valid. It logs nothing, which lets the next test tell it apart from recordingAnsweringProc.
intptr_t paramProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  if (m == WM_NCCREATE) g_paramSeen = reinterpret_cast<CreateStruct*>(lp)->createParams;
  return defaultWindowProc(w, m, wp, lp);
}

TEST_F(WindowTreeTest, WindowWordsAndTheCreationParameter) {
  int param = 0;
  WindowCreateParams p;
  p.proc = paramProc;
  p.createParam = &param;
  WindowHandle parent = createWindow(p);
  made_.push_back(parent);
  EXPECT_EQ(g_paramSeen, &param);
  WindowHandle child = make({1, 2, 30, 40}, WS_CHILD | WS_TABSTOP, parent, 77);

  EXPECT_EQ(getWindowLong(child, GWL_ID), 77);
  // setWindowLong returns the value it replaces, here 77; the new one shows in the next read. The
  // style and user data words below work the same way.
  EXPECT_EQ(setWindowLong(child, GWL_ID, 78), 77);
  EXPECT_EQ(getWindowLong(child, GWL_ID), 78);
  EXPECT_EQ(getWindowLong(child, GWL_STYLE), intptr_t{WS_CHILD | WS_TABSTOP});
  EXPECT_EQ(setWindowLong(child, GWL_EXSTYLE, WS_EX_LAYERED), 0);
  EXPECT_EQ(getWindowLong(child, GWL_EXSTYLE), intptr_t{WS_EX_LAYERED});
  EXPECT_EQ(setWindowLong(child, GWLP_USERDATA, 5), 0);
  EXPECT_EQ(getWindowLong(child, GWLP_USERDATA), 5);
  // Swapping the procedure hands back the former one, which is how a subclass gets something to
  // pass messages on to.
  const auto old = reinterpret_cast<WindowProc>(setWindowLong(
      child, GWLP_WNDPROC, reinterpret_cast<intptr_t>(&paramProc)));
  EXPECT_EQ(old, &recordingAnsweringProc);
  EXPECT_EQ(reinterpret_cast<WindowProc>(getWindowLong(child, GWLP_WNDPROC)), &paramProc);
  seen().clear();
  // Goes straight to the old procedure although the window now uses paramProc. The log entry
  // proves which one ran, as paramProc would leave none; the 0 is what the default procedure
  // returns for WM_USER.
  EXPECT_EQ(callWindowProc(old, child, WM_USER, 1, 2), 0);
  EXPECT_EQ(seen(), (std::vector<Seen>{{child, WM_USER, 1, 2}}));
  EXPECT_EQ(getWindowLong(nullptr, GWL_ID), 0);
}

TEST_F(WindowTreeTest, ChildrenLiveInTheirParentsClientArea) {
  WindowHandle top = make({100, 100, 400, 300}, WS_OVERLAPPEDWINDOW);
  WindowHandle child = make({10, 20, 60, 50}, WS_CHILD | WS_VISIBLE, top);
  WindowHandle grandchild = make({5, 5, 15, 15}, WS_CHILD | WS_VISIBLE, child);
  EXPECT_EQ(getParent(child), top);
  EXPECT_EQ(getParent(top), nullptr);
  EXPECT_TRUE(isChild(top, grandchild));
  EXPECT_FALSE(isChild(grandchild, top));
  EXPECT_EQ(rootWindow(grandchild), top);
  EXPECT_EQ(childWindows(top), (std::vector<WindowHandle>{child}));
  EXPECT_EQ(zOrder(), (std::vector<WindowHandle>{top}));  // children are not top-level

  // Screen places follow the parent's client origin.
  const Point origin{100 + kFrameBorder, 100 + kFrameBorder + kCaptionHeight};
  Rect r;
  ASSERT_TRUE(getWindowRect(grandchild, r));
  // Offsets add up through the chain: the child is at (10, 20) in top and the grandchild at (5, 5)
  // in the child, giving (15, 25) from top's client origin. Its size stays 10 by 10.
  EXPECT_EQ(r, (Rect{origin.x + 15, origin.y + 25, origin.x + 25, origin.y + 35}));
  Point p{0, 0};
  ASSERT_TRUE(clientToScreen(child, p));
  EXPECT_EQ(p, (Point{origin.x + 10, origin.y + 20}));

  // Shown only while the parent is.
  EXPECT_FALSE(isWindowVisible(child));
  // Both descendants have had WS_VISIBLE since creation; showing the top window is enough to make
  // the whole chain visible.
  showWindow(top, SW_SHOW);
  EXPECT_TRUE(isWindowVisible(grandchild));
  // The deepest window under the point wins. Relative to the origin the grandchild covers x 15..25
  // and y 25..35, so (16, 26) is in it; (40, 26) is past it but within the child's 10..60; (200,
  // 100) is outside both.
  EXPECT_EQ(windowFromPoint({origin.x + 16, origin.y + 26}), grandchild);
  EXPECT_EQ(windowFromPoint({origin.x + 40, origin.y + 26}), child);
  EXPECT_EQ(windowFromPoint({origin.x + 200, origin.y + 100}), top);

  // Moving under another parent, and out to the top level.
  WindowHandle other = make({0, 0, 50, 50}, WS_POPUP);
  // The return value is the former parent. The grandchild moves along with the child, as the next
  // check shows.
  EXPECT_EQ(setParent(child, other), top);
  EXPECT_TRUE(isChild(other, grandchild));
  // The grandchild lies below the child, so this would close a loop. The call returns null and the
  // parent stays as it was.
  EXPECT_EQ(setParent(child, grandchild), nullptr);  // no cycles
  EXPECT_EQ(getParent(child), other);
  // With no new parent the child becomes a root itself and keeps its own subtree.
  EXPECT_EQ(setParent(child, nullptr), other);
  EXPECT_EQ(rootWindow(grandchild), child);
}

// Siblings overlap in z order: a new child and a re-parented one go on top, the insert-
// after values order them among their siblings only, and the hit test and painting take
// the top one first. The creation order (the tab order) stays as it was.
TEST_F(WindowTreeTest, ChildWindowsAreOrderedAmongTheirSiblings) {
  // a covers 0..100 and b covers 50..150 both ways, so they share 50..100. The point (75, 75) used
  // throughout lies in that shared square.
  WindowHandle top = make({0, 0, 200, 200}, WS_POPUP | WS_VISIBLE);
  WindowHandle a = make({0, 0, 100, 100}, WS_CHILD | WS_VISIBLE, top);
  WindowHandle b = make({50, 50, 150, 150}, WS_CHILD | WS_VISIBLE, top);
  EXPECT_EQ(childZOrder(top), (std::vector<WindowHandle>{b, a}));
  EXPECT_EQ(windowFromPoint({75, 75}), b);  // the overlap belongs to the top sibling

  using Order = std::vector<WindowHandle>;
  // One reordering and the state expected after it. The steps build on each other: each starts
  // from the order the previous one left, so they cannot be shuffled or run alone.
  struct Step {
    const char* what;
    WindowHandle window, insertAfter;
    Order order;
    WindowHandle atOverlap;
  };
  const Step steps[] = {
      {"a to the bottom: no change", a, hwndBottom(), {b, a}, b},
      {"b to the bottom", b, hwndBottom(), {a, b}, a},
      {"b to the top", b, hwndTop(), {b, a}, b},
      {"b after a", b, a, {a, b}, a},
      {"a after b: its own place again", a, b, {b, a}, b},
      {"after a window of another parent: no change", a, top, {b, a}, b},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // The zeros for place and size are ignored because of the two flags; only the order may
    // change. Inserting after a sibling puts the window directly below it, which is why "b after
    // a" gives {a, b}.
    ASSERT_TRUE(setWindowPos(s.window, s.insertAfter, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(childZOrder(top), s.order);
    EXPECT_EQ(windowFromPoint({75, 75}), s.atOverlap);
  }
  // childWindows still lists creation order after all the reordering, unlike childZOrder.
  EXPECT_EQ(childWindows(top), (Order{a, b}));

  // Re-parented: on top of the new siblings, then to the bottom when asked.
  WindowHandle other = make({300, 0, 500, 200}, WS_POPUP | WS_VISIBLE);
  WindowHandle c = make({0, 0, 100, 100}, WS_CHILD | WS_VISIBLE, other);
  // b keeps its place relative to its parent, so under other, whose left edge is at 300, it covers
  // 350..450 by 50..150 on the screen. c covers 300..400 by 0..100. That makes (375, 75) common to
  // both and leaves (425, 125) to b alone.
  setParent(b, other);
  EXPECT_EQ(childZOrder(top), (Order{a}));
  EXPECT_EQ(childZOrder(other), (Order{b, c}));
  EXPECT_EQ(windowFromPoint({375, 75}), b);
  setWindowPos(b, hwndBottom(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(childZOrder(other), (Order{c, b}));
  EXPECT_EQ(windowFromPoint({375, 75}), c);
  EXPECT_EQ(windowFromPoint({425, 125}), b);  // where only b is

  // Painting takes the top sibling first.
  pump();
  // b is invalidated first on purpose: c coming out first below then shows that z order decides,
  // not the order of the requests. The pump before has cleared paints left from creation and
  // moving.
  invalidateWindow(b);
  invalidateWindow(c);
  Message m;
  ASSERT_TRUE(peekMessage(m));
  EXPECT_EQ(m.message, WM_PAINT);
  EXPECT_EQ(m.window, c);
  // The WM_PAINT taken above was not dispatched, so c still needs painting along with b.
  pump();

  // A destroyed child leaves both orders.
  destroyWindow(c);
  // b remains in both lists, so the removal takes out just the destroyed window.
  EXPECT_EQ(childZOrder(other), (Order{b}));
  EXPECT_EQ(childWindows(other), (Order{b}));
}

// A top-level window sent to the bottom goes under every other and loses topmost.
TEST_F(WindowTreeTest, ATopLevelWindowAtTheBottomLosesTopmost) {
  WindowHandle plain = make({0, 0, 10, 10}, WS_POPUP);
  WindowHandle pinned = make({0, 0, 10, 10}, WS_POPUP);
  // Distance from the top of the z order: 0 is the topmost place, and a window not in the list
  // gets the list's size. It fetches the order again on each call, so it can be used before and
  // after a change.
  const auto rank = [](WindowHandle w) {
    const std::vector<WindowHandle> z = zOrder();
    return std::find(z.begin(), z.end(), w) - z.begin();
  };
  setWindowPos(pinned, hwndTopmost(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(rank(pinned), 0);
  setWindowPos(pinned, hwndBottom(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_GT(rank(pinned), rank(plain));
  // The last index, so pinned is below every window in the order and not merely below plain.
  EXPECT_EQ(rank(pinned), std::ssize(zOrder()) - 1);
  EXPECT_EQ(getWindowLong(pinned, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
}

TEST_F(WindowTreeTest, DestroyingReachesTheParentThenTheChildrenAndNothingAfter) {
  // Despite its name it owns nothing here. It is unrelated to top and serves as the control: its
  // queued message must survive the destruction.
  WindowHandle owner = make({0, 0, 100, 100}, WS_POPUP);
  WindowHandle top = make({0, 0, 100, 100}, WS_POPUP, nullptr);
  WindowHandle a = make({0, 0, 10, 10}, WS_CHILD, top);
  WindowHandle a1 = make({0, 0, 5, 5}, WS_CHILD, a);
  WindowHandle b = make({0, 0, 10, 10}, WS_CHILD, top);
  WindowCreateParams p;
  p.proc = recordingAnsweringProc;
  p.parent = top;  // without WS_CHILD: the owner of a top-level window
  // Not added to made_, because destroying top takes its owned windows along.
  WindowHandle owned = createWindow(p);
  EXPECT_EQ(getOwner(owned), top);
  EXPECT_EQ(getParent(owned), nullptr);
  // One message for a window about to be destroyed and one for a window that stays; the second
  // must be the only one found later.
  postMessage(a1, WM_USER, 0, 0);
  postMessage(owner, WM_USER, 0, 0);

  seen().clear();
  ASSERT_TRUE(destroyWindow(top));
  std::vector<WindowHandle> order;
  for (const Seen& s : seen())
    if (s.message == WM_DESTROY) order.push_back(s.window);
  // Owned windows go first, then the window itself, then its children depth first: a1 directly
  // after its parent a and before a's sibling b.
  EXPECT_EQ(order, (std::vector<WindowHandle>{owned, top, a, a1, b}));
  for (WindowHandle w : {top, a, a1, b, owned}) EXPECT_FALSE(isWindow(w));

  // The queued messages of destroyed windows went with them; nothing reaches them.
  seen().clear();
  // Sending to a destroyed window gives 0 and runs no procedure, which the empty log at the end
  // confirms.
  EXPECT_EQ(sendMessage(a, WM_USER, 0, 0), 0);
  Message m;
  ASSERT_TRUE(peekMessage(m));
  EXPECT_EQ(m.window, owner);
  EXPECT_FALSE(peekMessage(m));
  EXPECT_TRUE(seen().empty());
}

// Sends to itself during its own WM_DESTROY and to its parent during a child's.
thread_local WindowHandle g_parentOfSender = nullptr;
// Works for any window that uses it, but sends only while g_parentOfSender is set, so destructions
// outside the tested call stay quiet.
intptr_t sendingProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  seen().push_back({w, m, wp, lp});
  if (m == WM_DESTROY && g_parentOfSender) sendMessage(g_parentOfSender, WM_USER + 5, 0, 0);
  return defaultWindowProc(w, m, wp, lp);
}

TEST_F(WindowTreeTest, AParentGetsNothingAfterItsDestroyEvenFromItsChildren) {
  WindowHandle top = make({0, 0, 100, 100}, WS_POPUP);
  WindowCreateParams p;
  p.proc = sendingProc;
  p.parent = top;
  p.style = WS_CHILD;
  WindowHandle child = createWindow(p);
  // Set just around the destruction. top logs all it receives, so a WM_USER + 5 reaching it would
  // show up in the filtered log.
  g_parentOfSender = top;
  seen().clear();
  destroyWindow(top);
  g_parentOfSender = nullptr;
  // The parent's WM_DESTROY comes first, so the child's send arrives at a parent past its own. The
  // child still gets its WM_DESTROY.
  EXPECT_EQ(seenOnly({WM_DESTROY, WM_USER + 5}),
            (std::vector<Seen>{{top, WM_DESTROY, 0, 0}, {child, WM_DESTROY, 0, 0}}));
}

TEST_F(WindowTreeTest, MessageOnlyWindowsAreNeverShownOrFound) {
  // hwndMessage() as the parent makes the window message-only. WS_VISIBLE is passed to show that
  // the style bit does not make it visible.
  WindowHandle w = make({0, 0, 100, 100}, WS_VISIBLE, hwndMessage());
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(isWindowVisible(w));
  EXPECT_FALSE(showWindow(w, SW_SHOW));
  EXPECT_FALSE(isWindowVisible(w));
  const std::vector<WindowHandle> order = zOrder();
  EXPECT_EQ(std::find(order.begin(), order.end(), w), order.end());
  // The point is inside the window's rectangle, so a normal visible window would have been found
  // here.
  EXPECT_EQ(windowFromPoint({50, 50}), nullptr);
  EXPECT_EQ(getParent(w), nullptr);
  // It still receives messages, and a child of it is never shown either.
  WindowHandle child = make({0, 0, 10, 10}, WS_CHILD | WS_VISIBLE, w);
  EXPECT_FALSE(isWindowVisible(child));
  seen().clear();
  postMessage(w, WM_USER, 3, 4);
  pump();
  EXPECT_EQ(seen(), (std::vector<Seen>{{w, WM_USER, 3, 4}}));
}

TEST_F(WindowTreeTest, DisabledWindowsGetNoInputAndNoFocus) {
  WindowHandle top = make({0, 0, 200, 200}, WS_POPUP | WS_VISIBLE);
  WindowHandle child = make({0, 0, 100, 100}, WS_CHILD | WS_VISIBLE, top);
  // setFocus returns the window that had the focus before: top had it from being created visible.
  EXPECT_EQ(setFocus(child), top);
  EXPECT_EQ(focusWindow(), child);
  seen().clear();
  EXPECT_FALSE(enableWindow(top, false));  // it was enabled
  EXPECT_FALSE(isWindowEnabled(top));
  EXPECT_TRUE(isWindowEnabled(child));  // its own flag
  // Disabling top takes the focus from its child although the child's own flag stays set. The loss
  // of focus is reported before WM_ENABLE.
  EXPECT_EQ(seenOnly({WM_KILLFOCUS, WM_ENABLE}),
            (std::vector<Seen>{{child, WM_KILLFOCUS, 0, 0}, {top, WM_ENABLE, 0, 0}}));
  EXPECT_EQ(focusWindow(), nullptr);
  // The child is enabled itself, but a disabled ancestor is enough to refuse it the focus.
  EXPECT_EQ(setFocus(child), nullptr);
  EXPECT_EQ(focusWindow(), nullptr);

  // Clears paints and other waiting messages first, so that the peek after the injected input can
  // expect an empty queue.
  pump();
  injectMouseMove({10, 10});
  injectMouseButton(0, true);
  injectMouseButton(0, false);
  Message m;
  EXPECT_FALSE(peekMessage(m));

  // The result tells whether the window was disabled before, hence true here and false when it was
  // disabled above.
  EXPECT_TRUE(enableWindow(top, true));
  setFocus(child);
  injectKey('A', 0x1E, false, true);
  injectMouseMove({11, 11});
  std::vector<std::pair<WindowHandle, uint32_t>> got;
  while (peekMessage(m)) {
    // Paints are handled but left out of the list. Without beginPaint, peekMessage would keep
    // returning the same WM_PAINT.
    if (m.message == WM_PAINT) beginPaint(m.window);
    else got.push_back({m.window, m.message});
  }
  // The key goes to the focus window and the mouse move to the window under the cursor, both the
  // child here. A WM_SETCURSOR goes ahead of the move.
  EXPECT_EQ(got, (std::vector<std::pair<WindowHandle, uint32_t>>{
                     {child, WM_KEYDOWN}, {child, WM_SETCURSOR}, {child, WM_MOUSEMOVE}}));
  // Lets go of the key pressed above, so it does not stay down in the shared input state.
  injectKey('A', 0x1E, false, false);
}

TEST_F(WindowTreeTest, TimersFireOnThePlatformClockOnePendingAtATime) {
  FakeClock clock(1000000);
  // Puts the fake clock in place for this scope. Time then moves only through advanceMs, which
  // makes the edge between 99 and 100 ms exact.
  ScopedClock useClock(&clock);
  WindowHandle w = make({0, 0, 10, 10}, WS_POPUP);
  EXPECT_EQ(setTimer(w, 7, 100), 7u);
  Message m;
  clock.advanceMs(99);
  EXPECT_FALSE(peekMessage(m));
  clock.advanceMs(1);
  // Posted after the timer has come due, yet delivered first.
  postMessage(w, WM_USER, 0, 0);
  ASSERT_TRUE(peekMessage(m));
  EXPECT_EQ(m.message, WM_USER);  // posted messages come before timers
  // PM_NOREMOVE leaves the timer message waiting, so the getMessage below receives the same one.
  ASSERT_TRUE(peekMessage(m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_TIMER);
  ASSERT_EQ(getMessage(m), 1);
  EXPECT_EQ(m.window, w);
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_EQ(m.lParam, 0);
  EXPECT_FALSE(peekMessage(m));  // fired: the next period starts now

  // Five full periods of 100 ms have passed; the missed ones are merged instead of queued up.
  clock.advanceMs(550);  // many periods: still one message
  ASSERT_TRUE(peekMessage(m));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_FALSE(peekMessage(m));

  EXPECT_TRUE(killTimer(w, 7));
  // The timer is gone after the first call, so killing it again reports false.
  EXPECT_FALSE(killTimer(w, 7));
  clock.advanceMs(1000);
  EXPECT_FALSE(peekMessage(m));
  EXPECT_EQ(setTimer(w, 7, 10), 7u);  // the id again, a new period
  clock.advanceMs(10);
  ASSERT_TRUE(peekMessage(m));
  EXPECT_EQ(m.wParam, 7u);
  destroyWindow(w);
  clock.advanceMs(1000);
  EXPECT_FALSE(peekMessage(m));  // timers die with their window
}

TEST_F(WindowTreeTest, RegisteredMessagesKeepTheirNumberPerName) {
  const uint32_t a = registerWindowMessage(u"tree.test.A");
  const uint32_t b = registerWindowMessage(u"tree.test.B");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(b, 0xFFFFu);
  EXPECT_NE(a, b);
  // The same name gives the same number again, so callers who share just the name agree on the
  // message.
  EXPECT_EQ(registerWindowMessage(u"tree.test.A"), a);
  EXPECT_EQ(registerWindowMessage(u""), 0u);
}

TEST_F(WindowTreeTest, ADeferredBatchIsAppliedAtOnce) {
  WindowHandle top = make({0, 0, 300, 300}, WS_POPUP);
  WindowHandle a = make({0, 0, 10, 10}, WS_CHILD, top);
  WindowHandle b = make({0, 0, 10, 10}, WS_CHILD, top);
  DeferHandle batch = beginDeferWindowPos(2);
  // The handle is taken from the result each time, since a failed call returns null in its place
  // and thereby ends the batch.
  batch = deferWindowPos(batch, a, nullptr, 5, 6, 20, 30, SWP_NOZORDER);
  // SWP_NOMOVE means b changes size only. That is why it gets no WM_MOVE later.
  batch = deferWindowPos(batch, b, nullptr, 0, 0, 40, 10, SWP_NOZORDER | SWP_NOMOVE);
  ASSERT_NE(batch, nullptr);
  Rect r;
  getWindowRect(a, r);
  EXPECT_EQ(r, (Rect{0, 0, 10, 10}));  // nothing moves before the end

  // When a's WM_WINDOWPOSCHANGED comes, b has moved already.
  seen().clear();
  ASSERT_TRUE(endDeferWindowPos(batch));
  // This local hides the seen() function for the rest of the test, so the log is cleared below
  // through plat_test::seen().
  const auto seen = seenOnly({WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE});
  // Three for a, which moved and changed size, and two for b, which only changed size.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].window, a);
  EXPECT_EQ(seen[0].message, WM_WINDOWPOSCHANGED);
  EXPECT_EQ(seen[1], (Seen{a, WM_SIZE, SIZE_RESTORED, makeLParam(20, 30)}));
  EXPECT_EQ(seen[2], (Seen{a, WM_MOVE, 0, makeLParam(5, 6)}));
  EXPECT_EQ(seen[3].message, WM_WINDOWPOSCHANGED);
  EXPECT_EQ(seen[4], (Seen{b, WM_SIZE, SIZE_RESTORED, makeLParam(40, 10)}));
  getWindowRect(b, r);
  EXPECT_EQ(r, (Rect{0, 0, 40, 10}));

  // A single move tells the window as well, with its rectangle as it now is.
  plat_test::seen().clear();
  ASSERT_TRUE(setWindowPos(a, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_EQ(messagesOf(a), (std::vector<uint32_t>{WM_WINDOWPOSCHANGED}));
  EXPECT_EQ(g_lastPos.window, a);
  EXPECT_EQ(g_lastPos.flags, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  // The record carries the full rectangle even though the flags say nothing moved: place (5, 6)
  // and size 20 by 30 give the edges 25 and 36.
  EXPECT_EQ((Rect{g_lastPos.x, g_lastPos.y, g_lastPos.x + g_lastPos.cx, g_lastPos.y + g_lastPos.cy}),
            (Rect{5, 6, 25, 36}));
  plat_test::seen().clear();
  ASSERT_TRUE(setWindowPos(a, nullptr, 1, 2, 3, 4, SWP_NOZORDER));
  // When both size and place change, WM_SIZE comes before WM_MOVE, and WM_WINDOWPOSCHANGED before
  // either.
  EXPECT_EQ(messagesOf(a), (std::vector<uint32_t>{WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}));

  // An invalid window ends the batch.
  DeferHandle broken = deferWindowPos(beginDeferWindowPos(1), nullptr, nullptr, 0, 0, 1, 1, 0);
  EXPECT_EQ(broken, nullptr);
  // A failed batch is null, and ending it reports failure too, so a caller can chain the calls and
  // check once at the end.
  EXPECT_FALSE(endDeferWindowPos(broken));
}

// Records WM_PAINT and whether a redraw call is still running.
thread_local bool g_inRedraw = false;
thread_local std::vector<std::pair<WindowHandle, bool>> g_paints;
// Logs paints and background requests separately and nothing else, so messagesOf on a window of
// this procedure yields WM_ERASEBKGND alone. WM_PAINT still goes on to the default procedure,
// which clears the update area and so ends the pump.
intptr_t paintProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  if (m == WM_PAINT) g_paints.push_back({w, g_inRedraw});
  if (m == WM_ERASEBKGND) seen().push_back({w, m, wp, lp});
  return defaultWindowProc(w, m, wp, lp);
}

TEST_F(WindowTreeTest, PaintingWaitsForAnEmptyQueueUnlessAskedNow) {
  WindowCreateParams p;
  p.proc = paintProc;
  p.rect = {0, 0, 100, 100};
  p.style = WS_POPUP;
  WindowHandle top = createWindow(p);
  made_.push_back(top);
  p.parent = top;
  p.style = WS_CHILD;
  p.rect = {0, 0, 10, 10};
  WindowHandle child = createWindow(p);
  pump();
  g_paints.clear();
  seen().clear();

  const Rect part{5, 5, 20, 20};
  invalidateRect(top, &part, false);
  const Rect more{30, 0, 40, 8};
  invalidateRect(top, &more, false);
  Rect update;
  ASSERT_TRUE(getUpdateRect(top, update));
  // Two separate areas become the one rectangle around both: left 5 and bottom 20 from the first,
  // top 0 and right 40 from the second.
  EXPECT_EQ(update, (Rect{5, 0, 40, 20}));
  postMessage(top, WM_USER, 0, 0);
  Message m;
  ASSERT_TRUE(peekMessage(m));
  // The paint was requested before this message was posted, yet it has to wait for it.
  EXPECT_EQ(m.message, WM_USER);
  pump();
  // A single paint covers both invalidations, and it ran outside a redraw call.
  EXPECT_EQ(g_paints, (std::vector<std::pair<WindowHandle, bool>>{{top, false}}));
  EXPECT_FALSE(getUpdateRect(top, update));

  // UPDATENOW paints inside the call, the parent before its children, and ERASE asks
  // for the background first.
  g_paints.clear();
  g_inRedraw = true;
  // RDW_ALLCHILDREN is what brings the child into the same call; the empty queue checked below
  // shows that no paint was put off.
  redrawWindow(top, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  g_inRedraw = false;
  EXPECT_EQ(g_paints, (std::vector<std::pair<WindowHandle, bool>>{{top, true}, {child, true}}));
  EXPECT_EQ(messagesOf(top), (std::vector<uint32_t>{WM_ERASEBKGND}));
  EXPECT_FALSE(peekMessage(m));

  // Without UPDATENOW the paint waits; updateWindow brings it at once.
  g_paints.clear();
  redrawWindow(top, nullptr, RDW_INVALIDATE | RDW_NOERASE);
  EXPECT_TRUE(g_paints.empty());
  updateWindow(top);
  EXPECT_EQ(g_paints.size(), 1u);
  destroyWindow(top);
}

TEST_F(WindowTreeTest, PlacementKeepsTheRestoredRectangle) {
  WindowHandle w = make({10, 10, 210, 110}, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  WindowPlacement wp;
  ASSERT_TRUE(getWindowPlacement(w, wp));
  EXPECT_EQ(wp.showCmd, SW_SHOWNORMAL);
  EXPECT_EQ(wp.normalPosition, (Rect{10, 10, 210, 110}));
  showWindow(w, SW_MAXIMIZE);
  ASSERT_TRUE(getWindowPlacement(w, wp));
  EXPECT_EQ(wp.showCmd, SW_SHOWMAXIMIZED);
  // Maximizing changed the window on the screen but not the rectangle it goes back to.
  EXPECT_EQ(wp.normalPosition, (Rect{10, 10, 210, 110}));
  wp.normalPosition = {50, 60, 150, 160};
  wp.showCmd = SW_SHOWNORMAL;
  // Setting a normal show command along with the rectangle restores the window and places it in
  // one call, without a showWindow first.
  ASSERT_TRUE(setWindowPlacement(w, wp));
  Rect r;
  getWindowRect(w, r);
  EXPECT_EQ(r, (Rect{50, 60, 150, 160}));
  EXPECT_FALSE(isZoomed(w));
}

// Places read from a file can hold any edges: a rectangle a 32-bit rectangle can hold is
// taken wherever it lies, one it cannot hold is refused and the window stays put.
TEST_F(WindowTreeTest, PlacesAtTheEdgesOfThe32BitRangeAreTakenOrRefused) {
  constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  // A restored rectangle and whether setWindowPlacement and moveWindow should accept it.
  struct Case {
    Rect place;
    bool taken;
  };
  const Case cases[] = {
      {{kMax - 30, 0, kMax, 40}, true},  // narrower than the window: the old width must not be added
      {{0, kMax - 5, 100, kMax}, true},
      {{kMin, kMin, kMin + 100, kMin + 50}, true},
      {{kMin, 0, kMax, 10}, false},  // wider than a 32-bit size
      {{0, kMin, 10, kMax}, false},
      {{10, 0, 5, 10}, false},  // crossed edges
  };
  // Each place is tried on a normal and on a maximized window, since the latter must also leave
  // its maximized state to take it.
  for (bool maximized : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "maximized " << maximized << ", place " << c.place.left << ","
                                        << c.place.top << "," << c.place.right << "," << c.place.bottom);
      WindowHandle w = make({10, 10, 210, 110}, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
      if (maximized) showWindow(w, SW_MAXIMIZE);
      WindowPlacement wp;
      ASSERT_TRUE(getWindowPlacement(w, wp));
      wp.normalPosition = c.place;
      wp.showCmd = SW_SHOWNORMAL;
      // For {kMin, 0, kMax, 10} the width would be 2^32 - 1, too large for a signed 32-bit size
      // although each edge fits on its own.
      EXPECT_EQ(setWindowPlacement(w, wp), c.taken);
      Rect r;
      getWindowRect(w, r);
      if (c.taken) EXPECT_EQ(r, c.place);
      if (!c.taken) {
        ASSERT_TRUE(getWindowPlacement(w, wp));
        // After a refusal the restored rectangle is still the one from creation, for the maximized
        // window as well.
        EXPECT_EQ(wp.normalPosition, (Rect{10, 10, 210, 110}));
      }
      // moveWindow follows the same rule for the same rectangle.
      EXPECT_EQ(moveWindow(w, c.place), c.taken);
      destroyWindow(w);
    }
  }
  // A move alone keeps the size, and the far edges must still fit.
  WindowHandle w = make({10, 10, 210, 110}, WS_POPUP);
  // The kept width is 200, so the right edge would be kMax - 5 + 200, past the range. In the next
  // line the kept left edge of 10 plus a width of kMax overflows in the same way.
  EXPECT_FALSE(setWindowPos(w, nullptr, kMax - 5, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_FALSE(setWindowPos(w, nullptr, 0, 0, kMax, 10, SWP_NOMOVE | SWP_NOZORDER));
  Rect r;
  getWindowRect(w, r);
  EXPECT_EQ(r, (Rect{10, 10, 210, 110}));
  // The limit itself is allowed: kMax - 200 plus the width of 200 is exactly kMax.
  EXPECT_TRUE(setWindowPos(w, nullptr, kMax - 200, kMin, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  getWindowRect(w, r);
  EXPECT_EQ(r, (Rect{kMax - 200, kMin, kMax, kMin + 100}));
  destroyWindow(w);
}

TEST_F(WindowTreeTest, ASizingDragAppliesWhatTheProcedureLeft) {
  WindowHandle w = make({0, 0, 300, 100}, WS_POPUP);
  seen().clear();
  // Proposes a width of 120. recordingAnsweringProc widens the rectangle during WM_SIZING, and the
  // window takes the changed version: 200 wide, with the proposed height of 90.
  ASSERT_TRUE(injectSizing(w, 2 /* right edge */, {0, 0, 120, 90}));
  ASSERT_FALSE(seen().empty());
  EXPECT_EQ(seen()[0].message, WM_SIZING);
  EXPECT_EQ(seen()[0].wParam, 2u);
  Rect r;
  getWindowRect(w, r);
  EXPECT_EQ(r, (Rect{0, 0, 200, 90}));  // the procedure's minimum width
  // Edge numbers run from 1 to 8, so 0 and 9 are the nearest invalid values on either side.
  EXPECT_FALSE(injectSizing(w, 0, {0, 0, 1, 1}));
  EXPECT_FALSE(injectSizing(w, 9, {0, 0, 1, 1}));
}

TEST_F(WindowTreeTest, ScrollPositionsAreClampedToTheRangeLessThePage) {
  WindowHandle w = make({0, 0, 100, 100}, WS_POPUP);
  // A range, page and position to set, with the position and page that should be stored.
  struct Case {
    int32_t min, max;
    uint32_t page;
    int32_t pos;
    int32_t expectPos;
    uint32_t expectPage;
  };
  // The highest position is max - page + 1: for 0..99 with a page of 10 that is 90, so 95 is cut
  // to 90. A page of 0 leaves 99 reachable. A page of 50 is itself cut to the 10 units of 0..9,
  // leaving 0 as the only position.
  for (const Case& c : {Case{0, 99, 10, 95, 90, 10}, Case{0, 99, 10, -5, 0, 10},
                        Case{0, 99, 0, 150, 99, 0}, Case{0, 9, 50, 3, 0, 10},
                        Case{10, 20, 1, 20, 20, 1}}) {
    ScrollInfo in;
    // All three parts are set every time, so no case inherits values from the one before on the
    // same bar.
    in.mask = SIF_RANGE | SIF_PAGE | SIF_POS;
    in.min = c.min;
    in.max = c.max;
    in.page = c.page;
    in.pos = c.pos;
    // The result is the position after clamping, not the one asked for.
    EXPECT_EQ(setScrollInfo(w, SB_VERT, in), c.expectPos) << c.min << ".." << c.max;
    ScrollInfo out;
    out.mask = SIF_ALL;
    ASSERT_TRUE(getScrollInfo(w, SB_VERT, out));
    EXPECT_EQ(out.pos, c.expectPos);
    EXPECT_EQ(out.page, c.expectPage);
  }
  ScrollInfo h;
  h.mask = SIF_ALL;
  ASSERT_TRUE(getScrollInfo(w, SB_HORZ, h));  // bars are separate
  EXPECT_EQ(h.max, 0);

  // The injected scrolls arrive through the queue in this order, with the scroll code in the low
  // word and the position in the high word.
  ASSERT_TRUE(injectScroll(w, SB_VERT, SB_THUMBTRACK, 42));
  ASSERT_TRUE(injectScroll(w, SB_HORZ, SB_LINEDOWN, 0));
  Message m;
  ASSERT_TRUE(peekMessage(m));
  EXPECT_EQ(m.message, WM_VSCROLL);
  EXPECT_EQ(loWord(m.wParam), SB_THUMBTRACK);
  EXPECT_EQ(hiWord(m.wParam), 42);
  ASSERT_TRUE(peekMessage(m));
  EXPECT_EQ(m.message, WM_HSCROLL);
  EXPECT_EQ(loWord(m.wParam), SB_LINEDOWN);
  ScrollInfo t;
  t.mask = SIF_TRACKPOS;
  getScrollInfo(w, SB_VERT, t);
  // The tracked position comes from the SB_THUMBTRACK injected above; it was not set through
  // setScrollInfo.
  EXPECT_EQ(t.trackPos, 42);
  EXPECT_FALSE(injectScroll(w, 2, SB_LINEUP, 0));
}

TEST_F(WindowTreeTest, MouseLeaveComesOnceWhenTheCursorLeaves) {
  WindowHandle a = make({0, 0, 100, 100}, WS_POPUP | WS_VISIBLE);
  WindowHandle b = make({100, 0, 200, 100}, WS_POPUP | WS_VISIBLE);
  // Empties the queue and returns the windows that got WM_MOUSELEAVE. Paints have to be carried
  // out on the way or the loop would not end.
  auto leaves = [] {
    std::vector<WindowHandle> out;
    Message m;
    while (peekMessage(m)) {
      if (m.message == WM_PAINT) beginPaint(m.window);
      if (m.message == WM_MOUSELEAVE) out.push_back(m.window);
    }
    return out;
  };
  injectMouseMove({10, 10});
  ASSERT_TRUE(trackMouseEvent(a, TME_LEAVE));
  injectMouseMove({20, 20});
  EXPECT_TRUE(leaves().empty());
  injectMouseMove({150, 20});
  injectMouseMove({10, 20});
  // The cursor leaves a twice, but one request is good for one report: the second departure brings
  // nothing until tracking is asked for again.
  injectMouseMove({150, 20});
  EXPECT_EQ(leaves(), (std::vector<WindowHandle>{a}));
  // Tracking a window the cursor is not over reports at once; a cancel stops it.
  ASSERT_TRUE(trackMouseEvent(a, TME_LEAVE));
  // The cursor is still at (150, 20), over b, when a asks.
  EXPECT_EQ(leaves(), (std::vector<WindowHandle>{a}));
  ASSERT_TRUE(trackMouseEvent(b, TME_LEAVE));
  ASSERT_TRUE(trackMouseEvent(b, TME_LEAVE | TME_CANCEL));
  // Leaves b for a. Without the cancel this move would have brought b its message.
  injectMouseMove({10, 20});
  EXPECT_TRUE(leaves().empty());
}

TEST_F(WindowTreeTest, LayeredAttributesAreRecorded) {
  WindowHandle plain = make({0, 0, 10, 10}, WS_POPUP);
  // Refused because the window does not have WS_EX_LAYERED yet; the same kind of call works once
  // the style is set.
  EXPECT_FALSE(setLayeredWindowAttributes(plain, 0, 128, LWA_ALPHA));
  setWindowExStyle(plain, WS_EX_LAYERED);
  EXPECT_TRUE(setLayeredWindowAttributes(plain, 0x00FF00FF, 128, LWA_ALPHA | LWA_COLORKEY));
  const Point at{30, 40};
  const Point size{50, 60};
  // Moves, resizes and sets the alpha in one call. The 200 replaces the 128 set before, while the
  // colour key stays. Only this call counts in updates.
  EXPECT_TRUE(updateLayeredWindow(plain, &at, &size, 200, ULW_ALPHA));
  LayeredAttributes la;
  ASSERT_TRUE(layeredAttributes(plain, la));
  EXPECT_EQ(la.colorKey, 0x00FF00FFu);
  EXPECT_EQ(la.alpha, 200);
  EXPECT_EQ(la.updates, 1u);
  Rect r;
  getWindowRect(plain, r);
  // Place (30, 40) plus size 50 by 60.
  EXPECT_EQ(r, (Rect{30, 40, 80, 100}));
}

// A dialog with three tab stops (one hidden, one disabled), a control that is not a
// tab stop, a cancel button of id 2 in some cases, and a foreign window.
class DialogKeysTest : public WindowTreeTest {
 protected:
  void SetUp() override {
    // Comes first because it resets the display and input state that the windows below are created
    // in.
    WindowTreeTest::SetUp();
    dialog = make({0, 0, 300, 200}, WS_POPUP | WS_VISIBLE);
    // Of the controls below, only first and last are tab stops that are visible and enabled at
    // once, so keyboard moves go back and forth between these two.
    first = make({0, 0, 10, 10}, WS_CHILD | WS_VISIBLE | WS_TABSTOP, dialog, 10);
    hidden = make({0, 0, 10, 10}, WS_CHILD | WS_TABSTOP, dialog, 11);
    plainChild = make({0, 0, 10, 10}, WS_CHILD | WS_VISIBLE, dialog, 12);
    disabled = make({0, 0, 10, 10}, WS_CHILD | WS_VISIBLE | WS_TABSTOP, dialog, 13);
    enableWindow(disabled, false);
    last = make({0, 0, 10, 10}, WS_CHILD | WS_VISIBLE | WS_TABSTOP, dialog, 14);
    foreign = make({400, 0, 500, 100}, WS_POPUP | WS_VISIBLE);
    setFocus(first);
    // Done last, so that the log starts without the messages from creation, disabling and focus.
    seen().clear();
  }
  // Builds a key message as the queue would deliver it, addressed to the window that has the focus
  // at the time of the call. It does not touch the real key state.
  Message key(uint32_t message, uint32_t vk) {
    Message m;
    m.window = focusWindow();
    m.message = message;
    m.wParam = vk;
    return m;
  }
  std::vector<Seen> commands() { return seenOnly({WM_COMMAND}); }

 public:
  // Public because the tests form pointers to these members through the fixture's name, which C++
  // does not allow for protected members from a derived test class.
  WindowHandle dialog, first, hidden, plainChild, disabled, last, foreign;
};

TEST_F(DialogKeysTest, TabAndArrowsMoveBetweenVisibleEnabledTabStops) {
  struct Step {
    uint32_t vk;
    bool shift;
    // Names the control through a member pointer, so the table can be written without reading the
    // handles; this->* fetches the handle when the step is checked.
    WindowHandle DialogKeysTest::*expect;
  };
  // Each step starts where the last one left the focus. From first, Tab skips hidden, plainChild
  // and disabled and reaches last; the next Tab wraps to first, and Shift+Tab from there wraps
  // backwards to last.
  for (const Step& s : {Step{VK_TAB, false, &DialogKeysTest::last},
                        Step{VK_TAB, false, &DialogKeysTest::first},  // wraps around
                        Step{VK_TAB, true, &DialogKeysTest::last},
                        Step{VK_UP, false, &DialogKeysTest::first},
                        Step{VK_DOWN, false, &DialogKeysTest::last},
                        Step{VK_RIGHT, false, &DialogKeysTest::first},
                        Step{VK_LEFT, false, &DialogKeysTest::last}}) {
    // Shift is not part of the key message. It has to be down in the input state during the call
    // and is released again before the next step.
    if (s.shift) injectKey(VK_SHIFT, 0x2A, false, true);
    EXPECT_TRUE(isDialogMessage(dialog, key(WM_KEYDOWN, s.vk)));
    if (s.shift) injectKey(VK_SHIFT, 0x2A, false, false);
    EXPECT_EQ(focusWindow(), this->*s.expect) << s.vk;
  }
  // The WM_GETDLGCODE question reached the focus window with the key and the message.
  const auto asked = seenOnly({WM_GETDLGCODE});
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].window, first);
  // wParam holds the key and lParam points to the message, so a control can decide for each key
  // whether it wants it.
  EXPECT_EQ(asked[0].wParam, VK_TAB);
  EXPECT_NE(asked[0].lParam, 0);
}

TEST_F(DialogKeysTest, AWindowThatWantsTheKeysKeepsThem) {
  g_wantsAll = first;
  EXPECT_FALSE(isDialogMessage(dialog, key(WM_KEYDOWN, VK_TAB)));
  // The character of the key is left alone as well, so the control gets both halves of the
  // keystroke.
  EXPECT_FALSE(isDialogMessage(dialog, key(WM_CHAR, '\t')));
  EXPECT_EQ(focusWindow(), first);
  g_wantsAll = nullptr;
  // From here on, each window asks for one kind of key instead of all keys.
  g_dlgCode = DLGC_WANTTAB;
  EXPECT_FALSE(isDialogMessage(dialog, key(WM_KEYDOWN, VK_TAB)));
  EXPECT_TRUE(isDialogMessage(dialog, key(WM_KEYDOWN, VK_DOWN)));  // wants Tab, not arrows
  EXPECT_EQ(focusWindow(), last);
  g_dlgCode = DLGC_WANTARROWS;
  // The previous step moved the focus to last, which now claims the arrows, so it stays there.
  EXPECT_FALSE(isDialogMessage(dialog, key(WM_KEYDOWN, VK_UP)));
  EXPECT_EQ(focusWindow(), last);
}

TEST_F(DialogKeysTest, EscapeAndEnterSendTheirCommands) {
  // The button's id goes in the low word and the notification in the high word, as for a real
  // click.
  const uintptr_t cancel = static_cast<uintptr_t>(makeLParam(IDCANCEL, BN_CLICKED));
  const uintptr_t ok = static_cast<uintptr_t>(makeLParam(IDOK, BN_CLICKED));
  EXPECT_TRUE(isDialogMessage(dialog, key(WM_KEYDOWN, VK_ESCAPE)));
  EXPECT_TRUE(isDialogMessage(dialog, key(WM_CHAR, 0x1B)));  // the character is eaten
  // One command for the two messages: the Escape character is consumed without a second one.
  // lParam is 0 because the dialog has no control with this id yet.
  EXPECT_EQ(commands(), (std::vector<Seen>{{dialog, WM_COMMAND, cancel, 0}}));

  WindowHandle cancelButton = make({0, 0, 5, 5}, WS_CHILD | WS_VISIBLE, dialog, IDCANCEL);
  // The keys are addressed to the focus window, so the focus is set explicitly before the next
  // round.
  setFocus(first);
  seen().clear();
  EXPECT_TRUE(isDialogMessage(dialog, key(WM_KEYDOWN, VK_ESCAPE)));
  EXPECT_TRUE(isDialogMessage(dialog, key(WM_KEYDOWN, VK_RETURN)));
  // Now that a control has the cancel id, its handle comes along in lParam. No control has IDOK,
  // so Enter still sends 0.
  EXPECT_EQ(commands(),
            (std::vector<Seen>{{dialog, WM_COMMAND, cancel, reinterpret_cast<intptr_t>(cancelButton)},
                               {dialog, WM_COMMAND, ok, 0}}));

  // A default id answered through DM_GETDEFID.
  seen().clear();
  g_answerFor = DM_GETDEFID;
  // The id is in the low word, and DC_HASDEFID in the high word marks it as valid. 14 is the id of
  // last, so Enter sends that id with last's handle in place of IDOK.
  g_answer = makeLParam(14, DC_HASDEFID);
  EXPECT_TRUE(isDialogMessage(dialog, key(WM_KEYDOWN, VK_RETURN)));
  const uintptr_t fourteen = static_cast<uintptr_t>(makeLParam(14, BN_CLICKED));
  EXPECT_EQ(commands(),
            (std::vector<Seen>{{dialog, WM_COMMAND, fourteen, reinterpret_cast<intptr_t>(last)}}));
}

TEST_F(DialogKeysTest, OtherMessagesAndForeignWindowsAreNotConsumed) {
  // With the focus outside the dialog, its key messages belong to another window and must be left
  // to normal dispatch.
  setFocus(foreign);
  EXPECT_FALSE(isDialogMessage(dialog, key(WM_KEYDOWN, VK_TAB)));
  EXPECT_EQ(focusWindow(), foreign);
  setFocus(first);
  EXPECT_FALSE(isDialogMessage(dialog, key(WM_KEYDOWN, 'A')));
  // Only the press moves the focus; the release goes on to the control.
  EXPECT_FALSE(isDialogMessage(dialog, key(WM_KEYUP, VK_TAB)));
  EXPECT_FALSE(isDialogMessage(dialog, key(WM_CHAR, 'a')));
  // Has no window set, so it cannot belong to the dialog even though its key is Tab.
  Message threadMessage;
  threadMessage.message = WM_KEYDOWN;
  threadMessage.wParam = VK_TAB;
  EXPECT_FALSE(isDialogMessage(dialog, threadMessage));
  EXPECT_TRUE(commands().empty());
}

TEST_F(WindowTreeTest, MetricsAndColoursHaveTheirFixedValues) {
  EXPECT_EQ(systemMetric(SM_CXSCREEN), screenWidth());
  EXPECT_EQ(systemMetric(SM_CYSCREEN), screenHeight());
  EXPECT_EQ(systemMetric(SM_CYCAPTION), kCaptionHeight);
  EXPECT_EQ(systemMetric(SM_CXVSCROLL), 17);
  EXPECT_EQ(systemMetric(SM_CXEDGE), 2);
  EXPECT_EQ(systemMetric(SM_CXFOCUSBORDER), 1);
  EXPECT_EQ(systemMetric(SM_CXMINSPACING), 160);
  // An unknown index gives 0 and not an error.
  EXPECT_EQ(systemMetric(-1), 0);
  EXPECT_EQ(sysColor(COLOR_WINDOW), 0x00FFFFFFu);
  EXPECT_EQ(sysColor(COLOR_BTNTEXT), 0u);
  EXPECT_NE(sysColor(COLOR_BTNFACE), sysColor(COLOR_BTNSHADOW));

  WindowHandle top = make({0, 0, 10, 10}, WS_POPUP);
  WindowHandle child = make({0, 0, 5, 5}, WS_CHILD, top);
  seen().clear();
  setSysColor(COLOR_BTNFACE, 0x00123456);
  EXPECT_EQ(sysColor(COLOR_BTNFACE), 0x00123456u);
  // The change is announced to top-level windows; the child hears nothing directly, as the next
  // check shows.
  EXPECT_EQ(messagesOf(top), (std::vector<uint32_t>{WM_SYSCOLORCHANGE}));
  EXPECT_TRUE(messagesOf(child).empty());
  resetSysColors();
  EXPECT_NE(sysColor(COLOR_BTNFACE), 0x00123456u);
}

TEST_F(WindowTreeTest, AnInjectedFailureEndsOneGetMessage) {
  injectGetMessageFailure();
  Message m;
  // No message is waiting, yet the call returns at once with -1. The failure is used up by this:
  // the next call delivers the posted message normally.
  EXPECT_EQ(getMessage(m), -1);
  postMessage(nullptr, WM_USER, 0, 0);
  EXPECT_EQ(getMessage(m), 1);
}

}  // namespace
