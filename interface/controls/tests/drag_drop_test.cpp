/*
 * Scripted mouse messages drive a drop source among accepting, refusing and hidden targets, and
 * the tests compare what it was asked, where it ends up and which targets carry canDrop.
 * RecordingSource answers from fields a case can change and logs the questions in order, so one
 * string shows the whole course of a drag. DragDropTest builds the scene afresh for each case,
 * because a drag moves or destroys controls and the drag state and mouse capture are shared by the
 * whole interface. A second test loads targets from a layout and reads back the skins they draw
 * outside and during a drag.
 */
#include "interface/controls/drag_drop.h"

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "interface/controls/tests/controls_fixture.h"
#include "interface/core/control_load.h"

namespace {

using ui_test::ControlsTest;

// Records the six operations and answers them from its fields.
class RecordingSource : public DropSource {
 public:
  // Logs the name before answering, so the log also shows who was not asked: t3 and t4 are in the
  // accepted set, yet no expected log names them, as they are hidden.
  bool canDropOn(Control* target) override {
    word(std::string("can:") + target->name.c_str());
    return accepted.count(target->name.c_str()) != 0;
  }
  // With true the source becomes the target's child in place of the old content; with false the
  // source is destroyed and the old content stays.
  bool moveIntoTarget() override {
    word("move");
    return moveInto;
  }
  void onDragStart() override { word("start"); }
  void onDropped() override { word("dropped"); }
  // True leaves the source where the cancel found it, still a child of the root; false sends it
  // back to its home parent.
  bool onDragCancelled(bool overInterface) override {
    word(overInterface ? "cancel:1" : "cancel:0");
    return cancelHandled;
  }
  // Asked when a dragAfterMove source is released without having moved: true ends the matter,
  // false begins the drag.
  bool onClick() override {
    word("click");
    return clickHandled;
  }

  void word(const std::string& w) {
    if (!log.empty()) log += ' ';
    log += w;
  }
  std::set<std::string> accepted{"t1", "t3", "t4"};
  bool moveInto = true;
  bool cancelHandled = false;
  bool clickHandled = false;
  std::string log;
};

// The window (0, 0, 400 x 400) holds: "home" at (10, 10) with the source at (20, 20),
// 30 x 30, and a sibling after it; the accepting target "t1" at (200, 10) holding "old";
// the refusing target "t2" at (200, 100); the plain window "wall" at (300, 200); the
// hidden target "t3" at (100, 200); the target "t4" inside the hidden panel "hp" at
// (100, 300). Anything beyond the window is the world.
struct Scene {
  // Plain pointers into the control tree. source dangles once a drop discards it, so code that may
  // run after that looks at alive first.
  Control* home;
  RecordingSource* source;
  DropTarget* t1;
  DropTarget* t2;
  DropTarget* t3;
  DropTarget* t4;
  // old and alive read as null once their control is destroyed, which is how the cases tell a
  // discarded control from a moved one.
  SafePtr<Control> old;
  SafePtr<Control> alive;
  int lbDownListened = 0;
};

class DragDropTest : public ControlsTest {
 protected:
  // The sibling "after" makes the source the first of two children, so a source found last on its
  // return was appended and not put back in its old place.
  Scene build() {
    Scene s;
    s.home = ui_test::addProbe(window, "home", 10, 10, 100, 100);
    s.source = ui_test::addProbe<RecordingSource>(s.home, "src", 20, 20, 30, 30);
    ui_test::addProbe(s.home, "after", 0, 0, 5, 5);
    s.t1 = ui_test::addProbe<DropTarget>(window, "t1", 200, 10, 50, 50);
    s.old = ui_test::addProbe(s.t1, "old", 0, 0, 5, 5);
    s.t2 = ui_test::addProbe<DropTarget>(window, "t2", 200, 100, 50, 50);
    ui_test::addProbe(window, "wall", 300, 200, 80, 80);
    s.t3 = ui_test::addProbe<DropTarget>(window, "t3", 100, 200, 50, 50);
    s.t3->flags |= Control::hidden;
    Control* hp = ui_test::addProbe(window, "hp", 100, 300, 80, 80);
    hp->flags |= Control::hidden;
    s.t4 = ui_test::addProbe<DropTarget>(hp, "t4", 0, 0, 50, 50);
    s.alive = s.source;
    return s;
  }
  // A drag needs all four at once: the source lives, hangs directly under the root, is alwaysOnTop
  // and holds the mouse capture.
  static bool dragging(const Scene& s) {
    const Control* src = s.alive.get();
    return src && src->parent() == &ui().root && (src->flags & Control::alwaysOnTop) && ui().capture.get() == src;
  }
  // Reads all four targets, so none may be destroyed while a case runs; step 'k' removes only
  // home, which holds no target.
  static bool anyCanDrop(const Scene& s) {
    for (const DropTarget* t : {s.t1, s.t2, s.t3, s.t4})
      if (t->flags & DropTarget::canDrop) return true;
    return false;
  }
};

TEST_F(DragDropTest, ScriptedMessageSequences) {
  // d left press, u left release, m move, r right press, k the home parent destroyed;
  // then whether the source is being dragged ('y', 'n', or '-' for no check).
  struct Step {
    char op;
    short x, y;
    char dragged;
  };
  // setUp may be null and runs after the scene is built but before the first step, so it can
  // change the source's answers and flags.
  struct Case {
    const char* name;
    std::function<void(RecordingSource*)> setUp;
    std::vector<Step> steps;
    const char* log;
    std::function<void(Scene&)> check;
  };
  const auto afterMove = [](RecordingSource* s) { s->flags |= DropSource::dragAfterMove; };
  // The source has replaced the old content: it is first and last child at once, old is destroyed,
  // and its position is the (20, 20) it had at home.
  const auto inT1 = [](Scene& s) {
    EXPECT_EQ(s.source->parent(), s.t1);
    EXPECT_EQ(s.t1->firstChild(), s.source);
    EXPECT_EQ(s.t1->lastChild(), s.source);
    EXPECT_EQ(s.old.get(), nullptr);
    EXPECT_EQ(s.source->pos, (Tvec<short, 2>{20, 20}));
  };
  const auto backHome = [](Scene& s) {
    EXPECT_EQ(s.source->parent(), s.home);
    EXPECT_EQ(s.home->lastChild(), s.source);
    EXPECT_EQ(s.source->pos, (Tvec<short, 2>{20, 20}));
  };
  // The source lies at 10 + 20 = 30 on both axes, so a press at (40, 40) grabs it 10 pixels in and
  // a drag to (48, 47) puts it at (38, 37). The threshold is on the distance: a move of (10, 0) is
  // exactly 10 and does not count, while (8, 7) gives 64 + 49 = 113, more than 100, and does.
  const Case cases[] = {
      {"exactly 10 pixels does not count, (8, 7) does",
       afterMove,
       {{'d', 40, 40, 'n'}, {'m', 50, 40, 'n'}, {'m', 40, 30, 'n'}, {'m', 48, 47, 'y'}},
       "can:t1 can:t2 start",
       [](Scene& s) { EXPECT_EQ(s.source->pos, (Tvec<short, 2>{38, 37})); }},
      {"a first move far away counts",
       afterMove,
       {{'d', 40, 40, 'n'}, {'m', 400, 300, 'y'}},
       "can:t1 can:t2 start",
       [](Scene& s) { EXPECT_EQ(s.source->pos, (Tvec<short, 2>{390, 290})); }},
      {"no accepting target",
       [](RecordingSource* s) { s->accepted.clear(); },
       {{'d', 40, 40, 'n'}},
       "can:t1 can:t2",
       [](Scene& s) {
         EXPECT_EQ(ui().capture.get(), nullptr);
         EXPECT_EQ(s.source->parent(), s.home);
         // When no target accepts, the press is not used up by a drag and still reaches the
         // source's own listener, once.
         EXPECT_EQ(s.lbDownListened, 1);
       }},
      {"press and release without a move, then a press over a target",
       nullptr,
       {{'d', 40, 40, 'y'}, {'u', 40, 40, 'y'}, {'m', 100, 100, 'y'}, {'d', 210, 20, 'n'}},
       "can:t1 can:t2 start move dropped",
       inT1},
      {"release over an accepting target",
       nullptr,
       {{'d', 40, 40, 'y'}, {'m', 215, 25, 'y'}, {'u', 215, 25, 'n'}},
       "can:t1 can:t2 start move dropped",
       inT1},
      {"release over a window that is not a target, then a right press",
       nullptr,
       {{'d', 40, 40, 'y'}, {'m', 310, 210, 'y'}, {'u', 310, 210, 'y'}, {'d', 320, 220, 'y'}, {'r', 320, 220, 'n'}},
       "can:t1 can:t2 start cancel:1",
       backHome},
      {"release over the world goes on",
       nullptr,
       {{'d', 40, 40, 'y'}, {'m', 500, 450, 'y'}, {'u', 500, 450, 'y'}, {'r', 500, 450, 'n'}},
       "can:t1 can:t2 start cancel:1",
       backHome},
      {"hidden targets and targets in hidden panels are ignored",
       nullptr,
       {{'d', 40, 40, 'y'}, {'m', 110, 210, 'y'}, {'u', 110, 210, 'y'}, {'m', 110, 310, 'y'}, {'d', 110, 310, 'y'}},
       "can:t1 can:t2 start",
       [](Scene& s) {
         EXPECT_TRUE(s.t1->flags & DropTarget::canDrop);
         EXPECT_FALSE(s.t2->flags & DropTarget::canDrop);
         EXPECT_FALSE(s.t3->flags & DropTarget::canDrop);
         EXPECT_FALSE(s.t4->flags & DropTarget::canDrop);
         ui().setCapture(nullptr, false);  // any loss of the capture ends the drag
         EXPECT_FALSE(s.t1->flags & DropTarget::canDrop);
         EXPECT_EQ(s.source->parent(), s.home);
       }},
      {"a source that is not moved into its target is discarded",
       [](RecordingSource* s) { s->moveInto = false; },
       {{'d', 40, 40, 'y'}, {'m', 215, 25, 'y'}, {'u', 215, 25, 'n'}},
       "can:t1 can:t2 start move dropped",
       [](Scene& s) {
         // The source itself is gone here, so this check must not touch s.source.
         EXPECT_EQ(s.alive.get(), nullptr);
         EXPECT_NE(s.old.get(), nullptr);
       }},
      {"a left press over the world",
       nullptr,
       {{'d', 40, 40, 'y'}, {'m', 500, 450, 'y'}, {'d', 500, 450, 'n'}},
       "can:t1 can:t2 start cancel:0",
       backHome},
      {"a handled cancel stays where it is",
       [](RecordingSource* s) { s->cancelHandled = true; },
       {{'d', 40, 40, 'y'}, {'m', 500, 450, 'y'}, {'d', 500, 450, 'n'}},
       "can:t1 can:t2 start cancel:0",
       [](Scene& s) { EXPECT_EQ(s.source->parent(), &ui().root); }},
      {"the home parent destroyed during the drag",
       nullptr,
       {{'d', 40, 40, 'y'}, {'m', 300, 100, 'y'}, {'k', 0, 0, 'y'}, {'r', 300, 100, 'n'}},
       "can:t1 can:t2 start cancel:1",
       [](Scene& s) {
         EXPECT_EQ(s.source->parent(), &ui().root);
         // With no home to return to, the source stays under the root, but its old position is
         // restored and now counts from the root.
         EXPECT_EQ(s.source->pos, (Tvec<short, 2>{20, 20}));
       }},
      {"a handled click of a drag-after-move source",
       [](RecordingSource* s) {
         // dragAfterMove keeps the press from starting a drag, so the release at the same point is
         // a click, and the log holds no "can:" entries.
         s->flags |= DropSource::dragAfterMove;
         s->clickHandled = true;
       },
       {{'d', 40, 40, 'n'}, {'u', 40, 40, 'n'}},
       "click",
       [](Scene& s) { EXPECT_EQ(s.source->parent(), s.home); }},
      {"an unhandled click begins the drag",
       afterMove,
       {{'d', 40, 40, 'n'}, {'u', 40, 40, 'y'}, {'m', 60, 60, 'y'}, {'d', 210, 20, 'n'}},
       "click can:t1 can:t2 start move dropped",
       inT1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The drag state outlives a scene; without this reset a case would start with what the
    // previous one left.
    dragState() = DragState{};
    Scene s = build();
    if (c.setUp) c.setUp(s.source);
    // The lambda refers to s, so the scene must outlive the source's listener; the root is emptied
    // before s goes out of scope.
    s.source->listeners[int(MouseEventType::lbDown)] =
        new ui_test::FunctionListener([&](MouseEventType, Control*) { ++s.lbDownListened; });
    int i = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(i++);
      switch (step.op) {
        case 'd': mouse(MouseEventType::lbDown, step.x, step.y); break;
        case 'u': mouse(MouseEventType::lbUp, step.x, step.y); break;
        case 'm': mouse(MouseEventType::mouseMove, step.x, step.y); break;
        case 'r': mouse(MouseEventType::rbDown, step.x, step.y); break;
        // During a drag the source is a child of the root, so destroying its home parent does not
        // take it along.
        case 'k': window->removeChild(s.home); break;
      }
      if (step.dragged != '-') {
        EXPECT_EQ(dragging(s), step.dragged == 'y');
      }
    }
    // The log is a field of the source, so it can be compared only while the source lives.
    if (s.alive) {
      EXPECT_EQ(s.source->log, c.log);
    }
    // With no drag running and the source not holding the capture, no target may still be marked
    // canDrop and the source may not stay alwaysOnTop.
    if (!dragging(s) && ui().capture.get() != s.alive.get()) {
      EXPECT_FALSE(anyCanDrop(s));
      if (s.alive) {
        EXPECT_FALSE(s.source->flags & Control::alwaysOnTop);
      }
    }
    c.check(s);
    // Some cases end in the middle of a drag. Dropping the capture ends it while the controls
    // still exist, before the tree is emptied.
    ui().setCapture(nullptr, false);
    root().removeChildren();
    // Emptying the root destroyed the fixture's window too, so the member must point to a new one
    // before the next build().
    window = ui_test::addProbe(&root(), "window", 0, 0, 400, 400);
  }
}

TEST_F(DragDropTest, TargetSkinsAndLoad) {
  defineSkins({"own", "normal", "over", "hl"});
  const char* layout =
      "droptarget=t1,200,10 {\nsize=50,50\nanchors=0,0,100,100\nrrect=own\nrrect_normal=normal\nrrect_mouseover=over\n"
      "rrect_hlcandrop=hl\nrrect_disabled=normal\ncanDrop=1\n}\n";
  DropTarget* targets[2];
  // Both targets come from the same layout and are both called t1, hence the rename below, which
  // lets the source accept one and refuse the other.
  for (int i = 0; i < 2; ++i) {
    Control* c = CreateControl("droptarget");
    ASSERT_NE(c, nullptr);
    window->appendChild(c);
    c->loadFromText(layout, int(std::strlen(layout)), 0, {0, 0}, true);
    targets[i] = dynamic_cast<DropTarget*>(c);
    ASSERT_NE(targets[i], nullptr);
  }
  DropTarget* accepting = targets[0];
  DropTarget* refusing = targets[1];
  refusing->name = "t2";
  EXPECT_FALSE(accepting->flags & DropTarget::canDrop);  // never read from the layout
  EXPECT_EQ(window->getChild<DropTarget>("t1"), accepting);
  EXPECT_EQ(window->getChildAt<DropTarget>(1), refusing);
  EXPECT_STREQ(accepting->targetSkins[3].name.c_str(), "normal");
  const auto drawn = [&](DropTarget* t) { return skinsDrawn([&] { t->renderSelf({200, 10}); }); };
  // Sets the position without sending an event. Outside a drag even a target under the cursor
  // draws its normal skin.
  ui().mousePos = {210, 20};
  EXPECT_EQ(drawn(accepting), "own normal");  // outside a drag

  auto* source = ui_test::addProbe<RecordingSource>(window, "src", 0, 0, 30, 30);
  source->accepted = {"t1"};
  // The press alone starts the drag, as this source lacks dragAfterMove; the move then brings the
  // cursor over the targets.
  mouse(MouseEventType::lbDown, 10, 10);
  mouse(MouseEventType::mouseMove, 210, 20);
  EXPECT_TRUE(accepting->flags & DropTarget::canDrop);
  EXPECT_EQ(drawn(accepting), "own over hl");
  // Both targets lie under the cursor, but one that cannot take the source shows neither the
  // mouseover skin nor the highlight.
  EXPECT_EQ(drawn(refusing), "own normal");
  // Off the target the mouseover skin goes, while the highlight stays for as long as the drag
  // runs.
  ui().mousePos = {300, 300};
  EXPECT_EQ(drawn(accepting), "own normal hl");

  std::vector<Tvec<short, 2>> calls;
  // A draw callback takes the place of the skins altogether: nothing is drawn by the target, and
  // the callback gets the position passed to renderSelf.
  accepting->drawCallback = [&](DropTarget* t, Tvec<short, 2> at) {
    EXPECT_EQ(t, accepting);
    calls.push_back(at);
  };
  EXPECT_EQ(drawn(accepting), "");
  EXPECT_EQ(calls, (std::vector<Tvec<short, 2>>{{200, 10}}));
  ui().setCapture(nullptr, false);
}

}  // namespace
