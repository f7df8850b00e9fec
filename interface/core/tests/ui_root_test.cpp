/*
 * Feeds raw window messages to the interface root and compares the returned flag, the ordered
 * words the probes note, and the root's state afterwards. The table tests build a new RootScene
 * for each row and call SetUp and TearDown themselves, so a row starts from a fresh root. Further
 * tests step UI::quant with a fake clock, let handlers remove their own window in the middle of
 * routing, reset the static root, and follow a cursor from its bytes to the drawn frame. Key state
 * and hooks are global, so whatever sets them has to put them back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/events/input_services.h"
#include "app/config/applied_settings.h"
#include "interface/core/cursors.h"
#include "interface/core/form.h"
#include "render/device/render_device.h"
#include "interface/core/tests/ui_fixture.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace ui_test {
namespace {

// A probe that also notes keys and wheel turns, and can ask for a cursor on a move.
class KeyProbe : public Probe {
 public:
  // kind is 0 for a key down, 1 for a release and 2 for a character, as processMessage passes
  // them; 'A' going down is noted as "key0,65".
  bool keyEvent(int kind, int code) override {
    note(std::string(name.c_str()) + ":key" + std::to_string(kind) + "," + std::to_string(code));
    // onKey may take this probe's window out of the tree. takesKeys is read after it, so the
    // caller has to hold a reference for the whole call, as UI::keyEvent does.
    if (onKey) onKey();
    return takesKeys;
  }
  bool wheel(float delta) override {
    note(std::string(name.c_str()) + ":wheel" + std::to_string(static_cast<int>(delta)));
    return true;
  }
  void onEvent(MouseEventType type, Tvec<short, 2> p) override {
    Probe::onEvent(type, p);
    if (type == MouseEventType::mouseMove && cursor) ui().setCursor(cursor);
  }
  std::function<void()> onKey;
  bool takesKeys = false;
  const char* cursor = nullptr;
};

KeyProbe* addKeyProbe(Control* parent, const char* name, short x, short y, short w, short h) {
  return addProbe<KeyProbe>(parent, name, x, y, w, h);
}

// Two windows: F (0, 0, 100 x 100) holding an edit box e (10, 10, 30 x 30) and a button
// b (50, 50, 30 x 30); above it G (200, 0, 100 x 100), a form.
struct RootScene {
  // Plain pointers: the controls belong to their parents' lists, so these dangle once a test
  // removes the window. A test that needs to know holds a SafePtr.
  Form* f;
  KeyProbe* e;
  KeyProbe* b;
  Form* g;
  explicit RootScene(Control& root) {
    f = new Form;
    f->name = "F";
    f->size = {100, 100};
    // F goes in first and G last; routing starts at the last child, so G is the topmost window
    // until something else is raised.
    root.appendChild(f);
    e = addKeyProbe(f, "e", 10, 10, 30, 30);
    b = addKeyProbe(f, "b", 50, 50, 30, 30);
    g = new Form;
    g->name = "G";
    g->pos = {200, 0};
    g->size = {100, 100};
    root.appendChild(g);
  }
};

struct Msg {
  std::uint32_t message;
  std::uintptr_t wParam;
  std::intptr_t lParam;
};
Msg at(std::uint32_t message, int x, int y, std::uintptr_t buttons = 0) {
  return {message, buttons, plat::makeLParam(x, y)};
}
// alt sets bit 29 of lParam, the context bit processMessage tests. Ctrl is not part of the message
// and is injected separately.
Msg key(std::uint32_t message, int code, bool alt = false) {
  return {message, static_cast<std::uintptr_t>(code), alt ? std::intptr_t(1) << 29 : 0};
}

std::vector<Control*>& defaultButtonCalls() {
  static std::vector<Control*> calls;
  return calls;
}

class UiRootTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Keys and the mouse capture live outside the root, so resetting the root alone would let a
    // Ctrl held by one row spoil the next row's characters.
    plat::resetInputState();
    injected_input().reset();
    defaultButtonCalls().clear();
    g_clickDefaultButton = [](Control* window) {
      defaultButtonCalls().push_back(window);
      note(std::string("default:") + window->name.c_str());
      return true;
    };
  }
  void TearDown() override {
    g_clickDefaultButton = nullptr;
    injected_input().reset();
    plat::resetInputState();
    UiTest::TearDown();
  }
  bool send(const Msg& m) { return ui().processMessage(nullptr, m.message, m.wParam, m.lParam); }
};

TEST_F(UiRootTest, MessageScenarios) {
  using namespace plat;
  // An empty setup or check is skipped. lastResult is the answer to the final message only;
  // earlier answers show just through the log and the state.
  struct Case {
    const char* what;
    std::function<void(RootScene&)> setup;
    std::vector<Msg> messages;
    bool lastResult;
    const char* log;
    std::function<void(RootScene&)> check;
  };
  // Rows that press at (90, 10) hit bare F: the point is inside its 100 x 100 but outside both
  // probes, hence their empty logs.
  const Case cases[] = {
      {"a press brings a form with setForegroundOnLB to the front", nullptr,
       {at(WM_LBUTTONDOWN, 90, 10)}, true, "",
       [](RootScene& s) { EXPECT_EQ(ui().root.lastChild(), s.f); }},
      {"not while a modal control exists", [](RootScene& s) { ui().modal = s.f; },
       {at(WM_LBUTTONDOWN, 90, 10)}, true, "",
       [](RootScene& s) { EXPECT_EQ(ui().root.lastChild(), s.g); }},
      {"a press elsewhere drops the focus",
       [](RootScene& s) { ui().setFocus(s.e, false); }, {at(WM_MOUSEMOVE, 60, 60), at(WM_LBUTTONDOWN, 60, 60)}, true,
       "b:mouseMove@10,10 b:mouseOver@10,10 b:lbDown@10,10 e:focusLost@0,0", [](RootScene&) { EXPECT_EQ(ui().focus.get(), nullptr); }},
      {"a press the focused control consumes keeps it",
       [](RootScene& s) { ui().setFocus(s.e, false); }, {at(WM_MOUSEMOVE, 20, 20), at(WM_LBUTTONDOWN, 20, 20)}, true,
       "e:mouseMove@10,10 e:mouseOver@10,10 e:lbDown@10,10", [](RootScene& s) { EXPECT_EQ(ui().focus.get(), s.e); }},
      {"Enter with no focus clicks the default button of the topmost visible window", nullptr,
       {key(WM_KEYDOWN, 13)}, true, "default:G", nullptr},
      {"a hidden topmost window clicks nothing", [](RootScene& s) { s.g->flags |= Control::hidden; },
       {key(WM_KEYDOWN, 13)}, false, "", nullptr},
      {"the modal control handles Enter first",
       [](RootScene& s) {
         // Without takesKeys the Enter would pass b by, reach the root and end at the default
         // button of G, noting "default:G" as well.
         s.b->takesKeys = true;
         ui().modal = s.b;
       },
       {key(WM_KEYDOWN, 13)}, true, "b:key0,13", nullptr},
      {"with the focus, Enter goes to the focus and its parents only",
       [](RootScene& s) { ui().setFocus(s.e, false); }, {key(WM_KEYDOWN, 13)}, true, "e:key0,13", nullptr},
      {"Alt held: a key down is not the interface's", [](RootScene& s) { ui().setFocus(s.e, false); },
       {key(WM_KEYDOWN, 'A', true)}, false, "", nullptr},
      {"key releases reach the focus", [](RootScene& s) { ui().setFocus(s.e, false); }, {key(WM_KEYUP, 'A')}, true,
       "e:key1,65", nullptr},
      {"Ctrl with a letter: the key down arrives, its character does not",
       [](RootScene& s) {
         // Ctrl is held, so the key down reaches e but the character stops in processMessage. The
         // row's result is the character's false, though the key down returned true.
         ui().setFocus(s.e, false);
         injected_input().set_key_down(0x11, true);
       },
       {key(WM_KEYDOWN, 'A'), key(WM_CHAR, 1)}, false, "e:key0,65", nullptr},
      {"AltGr characters are delivered",
       [](RootScene& s) {
         // The same held Ctrl, but the character message carries the Alt bit, so it is typed text
         // and goes out as kind 2: 0x40 is 64.
         ui().setFocus(s.e, false);
         injected_input().set_key_down(0x11, true);
       },
       {key(WM_CHAR, 0x40, true)}, true, "e:key2,64", nullptr},
      {"a drag that starts over the world sends no moves and no wheel", nullptr,
       {at(WM_LBUTTONDOWN, 500, 500), at(WM_MOUSEMOVE, 60, 60, MK_LBUTTON),
        {WM_MOUSEWHEEL, MK_LBUTTON | (std::uintptr_t(120) << 16), 0}},
       false, "", [](RootScene&) { EXPECT_FALSE(ui().mouseButtonOwned); }},
      {"an owned release sends up, then a move, and is not consumed", nullptr,
       {at(WM_LBUTTONDOWN, 60, 60), at(WM_LBUTTONUP, 61, 61)}, false,
       "b:lbDown@10,10 b:lbUp@11,11 b:mouseMove@11,11 b:mouseOver@11,11", [](RootScene&) {
         // Ownership ends before the closing move is routed, so mouseOverUi is true here because b
         // took that move. The result is still false, since a release is not reported as consumed.
         EXPECT_FALSE(ui().mouseButtonOwned);
         EXPECT_TRUE(ui().mouseOverUi);
       }},
      {"a double click sends down, then double click", nullptr, {at(WM_LBUTTONDBLCLK, 60, 60)}, true,
       "b:lbDown@10,10 b:lbDblClick@10,10", nullptr},
      {"right and middle buttons", nullptr,
       {at(WM_RBUTTONDOWN, 60, 60), at(WM_RBUTTONUP, 60, 60), at(WM_MBUTTONDBLCLK, 60, 60)}, true,
       "b:rbDown@10,10 b:rbUp@10,10 b:mouseMove@10,10 b:mouseOver@10,10 b:mbDown@10,10 b:mbDblClick@10,10", nullptr},
      {"with a modal control a press outside it reaches nothing", [](RootScene& s) { ui().modal = s.b; },
       {at(WM_LBUTTONDOWN, 20, 20)}, false, "", nullptr},
      {"the wheel: a notch away from the user is -1 at the last move's position", nullptr,
       {at(WM_MOUSEMOVE, 20, 20), {WM_MOUSEWHEEL, std::uintptr_t(120) << 16, plat::makeLParam(60, 60)},
        {WM_MOUSEWHEEL, std::uintptr_t(0xFF88) << 16, 0}},
       true, "e:mouseMove@10,10 e:mouseOver@10,10 e:wheel-1 e:wheel1", nullptr},
      {"a cursor chosen by a control stands after a consumed move", [](RootScene& s) { s.b->cursor = "link"; },
       {at(WM_MOUSEMOVE, 60, 60)}, true, "b:mouseMove@10,10 b:mouseOver@10,10",
       [](RootScene&) { EXPECT_STREQ(ui().requestedCursor.c_str(), "link"); }},
      {"and not after a move nothing consumed",
       [](RootScene& s) {
         // b gets the move and asks for "link", but F leaves it unconsumed, so the name saved on
         // entry comes back. "before" differs from the default "ui", which makes the restoring
         // visible.
         s.b->cursor = "link";
         ui().requestedCursor = "before";
         s.f->setListener(MouseEventType::mouseMove, FalseResultMouseEventListener::instance());
         s.f->flags |= Form::transparentBackground;
       },
       {at(WM_MOUSEMOVE, 60, 60)}, false, "b:mouseMove@10,10",
       [](RootScene&) { EXPECT_STREQ(ui().requestedCursor.c_str(), "before"); }},
      {"outside the client area the requested cursor is cleared",
       [](RootScene&) { ui().requestedCursor = "x"; }, {{WM_SETCURSOR, 0, plat::makeLParam(2, WM_MOUSEMOVE)}}, false,
       "", [](RootScene&) {
         EXPECT_STREQ(ui().requestedCursor.c_str(), "");
         EXPECT_FALSE(ui().cursorInClient);
         EXPECT_FALSE(ui().isMouseFree());
       }},
      {"the mouse is free over the world in the client area", nullptr,
       {{WM_SETCURSOR, 0, plat::makeLParam(HTCLIENT, WM_MOUSEMOVE)}, at(WM_MOUSEMOVE, 500, 500)}, false, "",
       [](RootScene&) { EXPECT_TRUE(ui().isMouseFree()); }},
      {"a hidden root takes nothing", [](RootScene&) { ui().root.flags |= Control::hidden; },
       {at(WM_LBUTTONDOWN, 60, 60)}, false, "", nullptr},
      {"other messages are not the interface's", nullptr, {{WM_PAINT, 0, 0}}, false, "", nullptr},
  };
  for (const Case& k : cases) {
    // gtest ran SetUp just once for the whole table, so each row does it again. It has to come
    // before the scene, because the reset destroys the old root's windows.
    SetUp();
    RootScene scene(root());
    if (k.setup) k.setup(scene);
    bool result = false;
    for (const Msg& m : k.messages) result = send(m);
    EXPECT_EQ(result, k.lastResult) << k.what;
    EXPECT_EQ(eventLog(), k.log) << k.what;
    if (k.check) k.check(scene);
    TearDown();
  }
}

TEST_F(UiRootTest, CaptureLostGoesToMouseEventUnfired) {
  RootScene s(root());
  ui().setCapture(s.b, false);
  ui().setCapture(s.e, true);
  EXPECT_EQ(eventLog(), "b:captured:captureLost e:captured:mouseMove");
  // The control hears of the loss through mouseEvent alone: the count of fired captureLost events
  // stays at zero.
  EXPECT_EQ(s.b->eventCounts[int(MouseEventType::captureLost)], 0);
}

TEST_F(UiRootTest, FrameStepHoverAndFocus) {
  // The clock must be in place before the first move, because mouseEvent stamps lastMoveTime from
  // it and quant measures against that stamp.
  plat::FakeClock clock(1000000);
  plat::ScopedClock useClock(&clock);
  RootScene s(root());
  send(at(plat::WM_MOUSEMOVE, 60, 60));
  EXPECT_EQ(ui().hover.get(), s.b);
  // The button moves away under a still cursor: within 100 ms it gets "mouseOut".
  s.b->pos = {0, 0};
  s.b->size = {5, 5};
  eventLog().clear();
  // 99 ms is one short of kHoverRefreshMs, so quant repeats no move yet.
  clock.advanceMs(99);
  ui().quant();
  EXPECT_EQ(eventLog().find("mouseOut"), std::string::npos);
  clock.advanceMs(1);
  eventLog().clear();
  ui().quant();
  EXPECT_NE(eventLog().find("b:mouseOut"), std::string::npos) << eventLog();
  EXPECT_EQ(ui().hover.get(), s.f);

  // Hiding the focused control's parent drops the focus (and the capture) next frame.
  ui().setFocus(s.e, false);
  ui().setCapture(s.e, false);
  s.f->setVisible(false);
  ui().quant();
  EXPECT_EQ(ui().focus.get(), nullptr);
  EXPECT_EQ(ui().capture.get(), nullptr);
}

// Handlers that take their own window out of the tree while the root still uses it.
TEST_F(UiRootTest, HandlersRemovingTheirWindowRunClean) {
  struct Case {
    const char* what;
    std::function<void(RootScene&)> arm;
    Msg message;
  };
  const Case cases[] = {
      {"the focused control's key handler",
       [](RootScene& s) {
         ui().setFocus(s.e, false);
         s.e->onKey = [&s] { ui().root.removeChild(s.f); };
       },
       key(plat::WM_KEYDOWN, 'A')},
      {"an ancestor's key handler (the focus walk ends)",
       [](RootScene& s) {
         // inner declines the key, so the walk climbs to e, whose handler drops F. e is then left
         // without a parent, which ends the walk before it gets to the root.
         KeyProbe* inner = addKeyProbe(s.e, "inner", 0, 0, 5, 5);
         ui().setFocus(inner, false);
         s.e->onKey = [&s] { ui().root.removeChild(s.f); };
       },
       key(plat::WM_KEYDOWN, 'A')},
      {"the modal control's key handler",
       [](RootScene& s) {
         ui().modal = s.b;
         s.b->onKey = [&s] { ui().root.removeChild(s.f); };
       },
       key(plat::WM_KEYDOWN, 'A')},
      {"Enter's default button",
       [](RootScene& s) {
         ui().root.appendChild(s.f);  // the topmost window
         // Replaces the hook SetUp installed; the next row's SetUp puts the noting one back.
         g_clickDefaultButton = [](Control* w) {
           ui().root.removeChild(w);
           return true;
         };
       },
       key(plat::WM_KEYDOWN, 13)},
      {"a captured control's mouse handler",
       [](RootScene& s) {
         ui().setCapture(s.b, false);
         s.b->setListener(MouseEventType::lbDown, new FunctionListener([](MouseEventType, Control* c) {
                            ui().root.removeChild(c->parent());
                          }));
       },
       at(plat::WM_LBUTTONDOWN, 60, 60)},
      {"the modal control's mouse handler",
       [](RootScene& s) {
         // F is modal this time, so mouseEvent enters at F and the removal happens deeper, inside
         // F's own dispatch.
         ui().modal = s.f;
         s.b->setListener(MouseEventType::lbDown, new FunctionListener([](MouseEventType, Control* c) {
                            ui().root.removeChild(c->parent());
                          }));
       },
       at(plat::WM_LBUTTONDOWN, 60, 60)},
  };
  for (const Case& k : cases) {
    SetUp();
    RootScene scene(root());
    SafePtr<Control> window(scene.f);
    k.arm(scene);
    send(k.message);
    // By now the references held during routing are released, so a window that still exists was
    // kept alive by something that never let go.
    EXPECT_EQ(window.get(), nullptr) << k.what;
    TearDown();
  }
}

TEST_F(UiRootTest, StaticResetDestroysEveryWindow) {
  RootScene s(root());
  SafePtr<Control> f(s.f), e(s.e), g(s.g);
  // A focused control must die as well: the focus role does not keep it alive.
  ui().setFocus(s.e, false);
  // The changed scale shows that the whole object is renewed, not just its child list.
  ui().scale = 150;
  uiStaticObject().reset();
  EXPECT_EQ(f.get(), nullptr);
  EXPECT_EQ(e.get(), nullptr);
  EXPECT_EQ(g.get(), nullptr);
  EXPECT_EQ(ui().focus.get(), nullptr);
  EXPECT_EQ(ui().scale, 100);
  EXPECT_EQ(ui().root.firstChild(), nullptr);
}

TEST_F(UiRootTest, CursorsSystemAndDrawn) {
  // Static, because the hooks below are lambdas without captures that still have to reach these.
  // They outlive one run of the test, so they are cleared by hand.
  static int framesRead = 0;
  static std::vector<float> drawnAt;
  framesRead = 0;
  drawnAt.clear();
  // This reader ignores the bytes and gives two frames of 10 each, so the animation wraps at 20.
  g_readCursorFile = [](const std::uint8_t*, std::size_t size, CursorContainer& into) {
    ++framesRead;
    into.frames.resize(2);
    into.steps = {{10, 0}, {10, 1}};
    into.totalDuration = 20;
    EXPECT_EQ(size, 3u);
    return true;
  };
  g_drawCursor = [](const CursorContainer& c, Tvec<short, 2> p, float scale) {
    drawnAt.insert(drawnAt.end(), {c.animTime, float(p.x), float(p.y), scale});
  };
  const std::uint8_t bytes[3] = {1, 2, 3};
  AddCursor("ui", bytes, 3);
  // Copied out before the second AddCursor, which destroys this cursor.
  const std::uintptr_t first = cursorMap().find("ui")->value.systemCursor;
  AddCursor("ui", bytes, 3);  // a second file of that name replaces the first cursor
  const std::uintptr_t handle = cursorMap().find("ui")->value.systemCursor;
  EXPECT_FALSE(plat::cursorExists(first));
  EXPECT_TRUE(plat::cursorExists(handle));
  EXPECT_EQ(framesRead, 2);

  // System cursors: the requested one is set; an unknown name leaves the cursor alone.
  ui().requestedCursor = "ui";
  ui().quant();
  EXPECT_EQ(plat::currentCursor(), handle);
  EXPECT_STREQ(ui().currentCursor.c_str(), "ui");
  // An arbitrary marker: if quant set some cursor for the unknown name, 77 would be gone.
  plat::setCursor(77);
  ui().requestedCursor = "nothing";
  ui().quant();
  EXPECT_EQ(plat::currentCursor(), 77u);
  // Hidden by the player's code: no cursor at all.
  ui().cursorShown = false;
  // The request has to be non-empty here, since quant hides the cursor only when one is asked for.
  ui().requestedCursor = "ui";
  ui().quant();
  EXPECT_EQ(plat::currentCursor(), 0u);
  ui().cursorShown = true;

  // Drawn cursors: the system cursor goes, the animation runs in sixtieths of a second
  // and wraps, and the frame draws at the cursor position at the settings' scale.
  const RenderDevice savedDevice = g_renderDevice;
  const AppliedSettings savedSettings = appliedSettings();
  appliedSettings().softwareCursor = true;
  appliedSettings().cursorScale = 150;
  g_renderDevice.frameDt = 0.5f;  // 30 sixtieths
  plat::setCursor(handle);
  ui().mousePos = {12, 34};
  ui().quant();
  EXPECT_EQ(plat::currentCursor(), 0u);
  // The animation stood at 0 until now, and 30 sixtieths on a loop of 20 leave 10.
  EXPECT_FLOAT_EQ(cursorMap().find("ui")->value.animTime, 10.0f);
  ui().renderFrame();
  EXPECT_EQ(drawnAt, (std::vector<float>{10.0f, 12.0f, 34.0f, 1.5f}));

  g_renderDevice = savedDevice;
  appliedSettings() = savedSettings;
  g_readCursorFile = nullptr;
  g_drawCursor = nullptr;
  cursorMap().clear();
  EXPECT_FALSE(plat::cursorExists(handle));  // the map's entries destroy their cursors
}

}  // namespace
}  // namespace ui_test
