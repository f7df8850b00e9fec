/*
 * Sends mouse and wheel events into small trees of probe controls and compares the text log the
 * probes write with the expected order of receivers. The scenario table builds a fresh scene for
 * each row, applies an optional set-up, dispatches one event and checks the result, the log and
 * the hover control. The other tests cover click counters, the wheel, the delegate binders and the
 * passing of capture from one control to another. Capture, hover, the event log and the handled
 * flag are shared state, so the tests clear the log, and the table resets the interface object,
 * before the next step is judged.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "interface/core/tests/ui_fixture.h"

namespace ui_test {
namespace {

using RoutingTest = UiTest;

// A window w (0, 0, 100 x 100) holding two overlapping siblings, a (10, 10, 30 x 30) and,
// above it, b (20, 20, 30 x 30), and a panel p (60, 60, 20 x 20) whose child k
// (15, 15, 20 x 20) sticks out of it.
struct Scene {
  Probe* w;
  Probe* a;
  Probe* b;
  Probe* p;
  Probe* k;
  // The order of creation matters: b is appended after a, so it lies above a and is tried first.
  // The tree holds the probes and these pointers are plain, so one dangles once its control has
  // been removed and nothing else holds it.
  explicit Scene(Control& root) {
    w = addProbe(&root, "w", 0, 0, 100, 100);
    a = addProbe(w, "a", 10, 10, 30, 30);
    b = addProbe(w, "b", 20, 20, 30, 30);
    p = addProbe(w, "p", 60, 60, 20, 20);
    k = addProbe(p, "k", 15, 15, 20, 20);
  }
};

// Wraps a callable in a new listener. The result goes straight to setListener, whose slot then
// keeps it alive.
MouseEventListener* listener(std::function<void(MouseEventType, Control*)> f) {
  return new FunctionListener(std::move(f));
}

TEST_F(RoutingTest, ScenarioTable) {
  using T = MouseEventType;
  struct Case {
    const char* what;
    std::function<void(Scene&)> setup;
    T type;
    Tvec<short, 2> point;  // in w's parent (the root)
    // What dispatchMouse returned. It can be true with an empty log, as when a disabled control
    // swallows a click.
    bool consumed;
    // Entries are in firing order, as name:event@x,y with the point local to that control: {25,
    // 25} is 5,5 in b at (20, 20) and 15,15 in a at (10, 10).
    const char* log;
    const char* hover;  // after the event; "" for none
  };
  const Case cases[] = {
      {"the upper of two overlapping siblings first", nullptr, T::lbDown, {25, 25}, true,
       "b:lbDown@5,5", ""},
      {"the lower one where the upper misses", nullptr, T::lbDown, {15, 15}, true,
       "a:lbDown@5,5", ""},
      {"a move makes the receiver the hover control", nullptr, T::mouseMove, {25, 25}, true,
       "b:mouseMove@5,5", "b"},
      {"a press let through goes on to the sibling below",
       [](Scene& s) { s.b->setListener(T::lbDown, FalseResultMouseEventListener::instance()); },
       T::lbDown, {25, 25}, true, "b:lbDown@5,5 a:lbDown@15,15", ""},
      {"and then to the parent",
       [](Scene& s) { s.b->setListener(T::lbDown, FalseResultMouseEventListener::instance()); },
       T::lbDown, {45, 45}, true, "b:lbDown@25,25 w:lbDown@45,45", ""},
      {"let through everywhere: nothing handles it",
       [](Scene& s) { s.w->setListener(T::lbDown, FalseResultMouseEventListener::instance()); },
       T::lbDown, {45, 45}, false, "b:lbDown@25,25 w:lbDown@45,45", ""},
      {"a pass-through panel passes a miss to its child",
       [](Scene& s) { s.p->flags |= Control::passThrough; }, T::lbDown, {90, 90}, true,
       "k:lbDown@15,15", ""},
      {"without pass-through the child gets nothing there", nullptr, T::lbDown, {90, 90}, true,
       "w:lbDown@90,90", ""},
      {"a disabled control swallows the click unfired",
       [](Scene& s) { s.b->flags |= Control::disabled; }, T::lbDown, {25, 25}, true, "", ""},
      {"a disabled control under a move becomes the hover control",
       [](Scene& s) { s.b->flags |= Control::disabled; }, T::mouseMove, {25, 25}, true, "", "b"},
      {"a subtree listener runs with the child that took the press",
       [](Scene& s) {
         s.w->setListener(T::lbDown, listener([](T, Control* c) { note(std::string("L:") + c->name.c_str()); }));
       },
       T::lbDown, {25, 25}, true, "b:lbDown@5,5 L:b", ""},
      {"and with the panel itself for a press on it",
       [](Scene& s) {
         // The press misses every child, so the control passed to the listener is w itself.
         s.w->setListener(T::lbDown, listener([](T, Control* c) { note(std::string("L:") + c->name.c_str()); }));
       },
       T::lbDown, {5, 5}, true, "w:lbDown@5,5 L:w", ""},
      {"a hidden control consumes nothing", [](Scene& s) { s.b->setVisible(false); }, T::lbDown,
       {25, 25}, true, "a:lbDown@15,15", ""},
      {"nor does its subtree", [](Scene& s) { s.p->setVisible(false); s.p->flags |= Control::passThrough; },
       T::lbDown, {90, 90}, true, "w:lbDown@90,90", ""},
      {"a captured control swallows events outside itself",
       [](Scene& s) { ui().setCapture(s.b, false); }, T::lbDown, {5, 5}, true,
       "b:captured:lbDown", ""},
      {"and routes those inside itself",
       [](Scene& s) { ui().setCapture(s.b, false); }, T::lbDown, {25, 25}, true,
       "b:captured:lbDown b:lbDown@5,5", ""},
      {"mouseOut is fired, not routed", nullptr, T::mouseOut, {500, 500}, true,
       "w:mouseOut@500,500", ""},
      // Handlers that destroy what routing still walks.
      {"a handler destroys its own control",
       [](Scene& s) {
         Control* w = s.w;
         s.b->setListener(T::lbDown, listener([w](T, Control* c) {
                            // The child list held b, so b goes away while routing is still walking
                            // the siblings. The walk then has no place to go on from: a also
                            // contains {25, 25} but is skipped, and w is next.
                            w->removeChild(c);
                            // Marks the press as not handled. Without this routing would stop at b
                            // and the row would not reach the step after the removal.
                            g_mouseEventHandled = false;
                          }));
       },
       T::lbDown, {25, 25}, true, "b:lbDown@5,5 w:lbDown@25,25", ""},
      {"a handler destroys the next sibling to be tried",
       [](Scene& s) {
         Control* w = s.w;
         Control* a = s.a;
         s.b->setListener(T::lbDown, listener([w, a](T, Control*) {
                            // Removes the control that would be tried next, which must get no
                            // event. The press goes on to w.
                            w->removeChild(a);
                            g_mouseEventHandled = false;
                          }));
       },
       T::lbDown, {25, 25}, true, "b:lbDown@5,5 w:lbDown@25,25", ""},
      {"a handler destroys its whole window",
       [](Scene& s) {
         s.b->setListener(T::lbDown, listener([](T, Control*) {
                            // Takes w out of the root in the middle of the dispatch. The reference
                            // held by the loop keeps w and its remaining children alive, so a
                            // still receives the press.
                            ui().root.removeChildren();
                            g_mouseEventHandled = false;
                          }));
       },
       T::lbDown, {25, 25}, true, "b:lbDown@5,5 a:lbDown@15,15", ""},
  };
  for (const Case& c : cases) {
    {
      Scene s(ui().root);
      if (c.setup) c.setup(s);
      eventLog().clear();
      // Held as the interface root holds what it routes to.
      Control* capture = ui().capture.get();
      // Needed for the rows whose handlers remove controls: without it w could be destroyed while
      // its own dispatchMouse is running.
      const SharedRef<Control> hold(capture ? capture : s.w);
      // With a capture, the captured control gets the event directly, in its own coordinates: {5,
      // 5} becomes -15,-15 for b, which is outside it. Otherwise w gets it, and as w's parent is
      // the root its pos is enough for the conversion.
      const bool consumed = capture ? capture->dispatchMouse(c.type, c.point - capture->getAbsolutePos())
                                    : s.w->dispatchMouse(c.type, c.point - s.w->pos);
      EXPECT_EQ(consumed, c.consumed) << c.what;
      EXPECT_EQ(eventLog(), c.log) << c.what;
      Control* hover = ui().hover.get();
      EXPECT_EQ(hover ? hover->name.c_str() : "", std::string(c.hover)) << c.what;
    }
    // Runs after the inner block has closed, so the held reference is gone before the tree is
    // reset for the next row.
    uiStaticObject().reset();
  }
}

TEST_F(RoutingTest, CountersAndPolledClicks) {
  Probe* b = addProbe(&root(), "b", 0, 0, 10, 10);
  // Makes each click count as unhandled, so fireEvent returns false below.
  b->setListener(MouseEventType::lbClick, FalseResultMouseEventListener::instance());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(b->fireEvent(MouseEventType::lbClick, {1, 1}));
  // Counted even when a handler cleared the handled flag.
  EXPECT_TRUE(b->popClick());
  EXPECT_TRUE(b->popClick());
  EXPECT_TRUE(b->popClick());
  // Three clicks were fired and each popClick took one, so the fourth finds none.
  EXPECT_FALSE(b->popClick());
  // 8-bit counters wrap.
  for (int i = 0; i < 256; ++i) b->fireEvent(MouseEventType::rbUp, {0, 0});
  // 256 events bring the counter back to 0.
  EXPECT_EQ(b->eventCounts[int(MouseEventType::rbUp)], 0);
  // Out-of-range types fire nothing.
  EXPECT_FALSE(b->fireEvent(static_cast<MouseEventType>(17), {0, 0}));
}

TEST_F(RoutingTest, WheelGoesUpUntilTaken) {
  Scene s(root());
  s.w->takesWheel = true;
  // Each probe under the point logs the wheel even when it refuses it, so b and a appear before w
  // takes it.
  EXPECT_TRUE(s.w->dispatchWheel(1.0f, {25, 25}));
  EXPECT_EQ(eventLog(), "b:wheel a:wheel w:wheel");
  eventLog().clear();
  s.w->takesWheel = false;
  EXPECT_FALSE(s.w->dispatchWheel(-1.0f, {25, 25}));
  // A miss reaches the children of a pass-through panel, but not the panel's own wheel.
  eventLog().clear();
  s.p->flags |= Control::passThrough;
  // The point is local to p here: {30, 30} is outside its 20 x 20 area but inside k, which spans
  // 15 to 35. k refuses the wheel, and p is not asked.
  EXPECT_FALSE(s.p->dispatchWheel(1.0f, {30, 30}));
  EXPECT_EQ(eventLog(), "k:wheel");
  eventLog().clear();
  s.p->flags &= ~Control::passThrough;
  EXPECT_FALSE(s.p->dispatchWheel(1.0f, {30, 30}));
  s.b->setVisible(false);
  EXPECT_FALSE(s.b->dispatchWheel(1.0f, {5, 5}));
  // The log was not cleared between the last two dispatches, so this covers both the plain panel
  // and the hidden control.
  EXPECT_EQ(eventLog(), "");
}

// A window with members the binders point at.
struct Owner {
  std::string calls;
  void clicked(Control* c) { calls += std::string("clicked:") + c->name.c_str() + " "; }
  // The extra value is fixed when the delegate is set, not when the event fires.
  void row(Control* c, int v) { calls += std::string("row:") + c->name.c_str() + ":" + std::to_string(v) + " "; }
  struct Item {
    std::string label;
  };
  void item(Control* c, const Item& it) { calls += std::string("item:") + c->name.c_str() + ":" + it.label + " "; }
};

TEST_F(RoutingTest, BindersStoreDelegatesInTheirSlots) {
  using T = MouseEventType;
  Owner owner;
  Probe* w = addProbe(&root(), "w", 0, 0, 100, 100);
  Probe* c = addProbe(w, "c", 0, 0, 10, 10);
  c->setClickDelegate(&owner, &Owner::clicked);
  c->fireEvent(T::lbClick, {});
  // Takes the place of the delegate set before: the next click logs only the row entry.
  c->setClickDelegate(&owner, &Owner::row, 4);
  c->fireEvent(T::lbClick, {});
  c->setMouseDelegate1<int>(T::lbDown, &owner, &Owner::row, 7);
  c->fireEvent(T::lbDown, {});
  Owner::Item item{"sword"};
  // Without an event type this binder uses the click slot, as the lbClick fired below shows.
  c->setMouseDelegate1<Owner::Item>(&owner, &Owner::item, item);
  item.label = "changed";  // the listener owns a copy
  c->fireEvent(T::lbClick, {});
  c->setMouseDelegate(T::focusLost, &owner, &Owner::clicked);
  c->fireEvent(T::focusLost, {});
  EXPECT_EQ(owner.calls, "clicked:c row:c:4 row:c:7 item:c:sword clicked:c ");

  // The subtree binder reaches the children; the single-slot ones do not.
  owner.calls.clear();
  // The press lands in c, and the listener on w is called with c as the control.
  w->bindListener(T::rbDown, &owner, &Owner::clicked);
  w->dispatchMouse(T::rbDown, {5, 5});
  // This one sits in w's own slot. c takes the event, so w does not fire and nothing is added to
  // the calls.
  w->setMouseDelegate(T::rbUp, &owner, &Owner::clicked);
  w->dispatchMouse(T::rbUp, {5, 5});
  EXPECT_EQ(owner.calls, "clicked:c ");

  // Replacing a listener releases the one that was there.
  int alive = 0;
  // Counts its living instances, which makes the moment of release visible.
  struct Counted : MouseEventListener {
    int* alive;
    explicit Counted(int* a) : alive(a) { ++*alive; }
    ~Counted() override { --*alive; }
    void exec(MouseEventType, Tvec<short, 2>, Control*) override {}
  };
  w->setListener(T::mbDown, new Counted(&alive));
  EXPECT_EQ(alive, 1);
  // Adding a null listener to the child leaves the one on its parent alone.
  addMouseListener(c, T::mbDown, nullptr);
  EXPECT_EQ(alive, 1);  // still held by w
  // Null empties the slot and drops the last reference, which destroys the listener.
  w->setListener(T::mbDown, nullptr);
  EXPECT_EQ(alive, 0);
}

TEST_F(RoutingTest, CaptureHandOver) {
  Probe* w = addProbe(&root(), "w", 10, 10, 100, 100);
  Probe* a = addProbe(w, "a", 5, 5, 10, 10);
  Probe* b = addProbe(w, "b", 20, 20, 10, 10);
  // Outside both children: b spans 30 to 40 on the screen. The mouseMove that b gets on taking the
  // capture is therefore logged only as captured, with no routed entry.
  ui().mousePos = {50, 50};
  ui().setCapture(a, false);
  ui().setCapture(a, true);  // already held: nothing
  EXPECT_EQ(eventLog(), "");
  ui().setCapture(b, true);
  // The old holder hears of the loss before the new one gets its first event.
  EXPECT_EQ(eventLog(), "a:captured:captureLost b:captured:mouseMove");
  EXPECT_EQ(ui().capture.get(), b);
  // b is destroyed along with its parent, and the capture does not keep it alive.
  root().removeChild(w);
  EXPECT_EQ(ui().capture.get(), nullptr);  // the destroyed control left its role
}

}  // namespace
}  // namespace ui_test
