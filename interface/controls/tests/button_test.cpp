/*
 * Drives buttons and check buttons with simulated mouse events and hand-timed frames, then
 * compares click counts, reported states, sounds, content offsets and recorded drawing with
 * expected values. The fixture swaps the global sound hook for a recorder and puts the real player
 * back afterwards. Controls are built directly or loaded from layout text, and hang below the
 * fixture's window or root. Offsets, tints and skins are settled while a button renders, so tests
 * render after an event and only then read them. States are numbered 0 normal, 1 mouse-over, 2
 * pressed and 3 disabled.
 */
#include "interface/controls/button.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interface/controls/tests/controls_fixture.h"
#include "interface/core/control_load.h"
#include "interface/skin/picture_box.h"
#include "interface/skin/skins.h"
#include "render/device/render_device.h"
#include "render/draw/immediate_mode.h"
#include "interface/skin/draw_image.h"

namespace {

using ui_test::ControlsTest;
using ui_test::FunctionListener;

// The interface sounds played, in order: which reference of which button.
std::vector<const SoundRef*>& playedSounds() {
  // The list outlives a single test, so SetUp empties it and the timeline test empties it again
  // between rows. It holds addresses only, which may be compared but not followed once the button
  // is gone.
  static std::vector<const SoundRef*> played;
  return played;
}

// Adds to the common controls fixture a sound recorder, a helper that places 100 x 30 buttons,
// exact frame steps and one click counter. The counter belongs to the fixture, so several buttons
// listened to in one test add to the same number.
class ButtonTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    playedSounds().clear();
    // Records the address of the reference, not a copy, so that a sound can be traced to the
    // button whose member it is even when two buttons have equal sounds.
    g_playInterfaceSound = [](const SoundRef& s) { playedSounds().push_back(&s); };
  }
  void TearDown() override {
    // The real player returns before the base teardown, so the recorder does not stay installed
    // for tests of other fixtures.
    g_playInterfaceSound = &PlayInterfaceSound;
    ControlsTest::TearDown();
  }
  int played(const SoundRef& s) const { return int(std::count(playedSounds().begin(), playedSounds().end(), &s)); }
  template <class B = Button>
  B* addButton(Control* parent, const char* name, short x, short y) {
    // Live and design geometry get the same values, so the button has its rectangle at once,
    // without a load. The test keeps only a plain pointer; the parent takes the button through
    // appendChild.
    auto* b = new B;
    b->name = name;
    b->pos = b->designPos = {x, y};
    b->size = b->designSize = {100, 30};
    parent->appendChild(b);
    return b;
  }
  void frame(float dt) {
    // The frame time is set before the quant pass, so a held button advances by exactly dt and the
    // timelines do not depend on the clock.
    g_renderDevice.frameDt = dt;
    root().quantTree();
  }
  // Counts lbClick listener calls and remembers the last point.
  void listen(Control* c) {
    // Writes the listener slot directly; a second listen on the same control would replace the
    // first. The lambda uses the fixture's counter, which a test running several rows has to reset
    // itself.
    c->listeners[int(MouseEventType::lbClick)] = new FunctionListener([this](MouseEventType, Control*) { ++calls; });
  }

  int calls = 0;
};

// One timeline per row: d press, m move, u release at a point (window pixels; the button
// covers 10..109 x 10..39), f one frame of dt seconds; after each step the number of
// clicks so far (listener calls; the event counter agrees) and the state the button
// reports (-1: not checked); at the end the pressed and mouse-over sounds played.
struct Step {
  char op;
  short x, y;
  float dt;
  int clicks;
  int state;
};
struct Timeline {
  const char* name;
  // Goes into pressedAutoClickInterval; 0 gives a plain button that clicks on release only.
  float interval;
  std::vector<Step> steps;
  int pressedSounds;  // only a click raised by the release plays it, never an automatic one
  int mouseOvers;  // the button keeps the hover while it holds the capture
};

// Replays each timeline on a fresh button and checks clicks and state after every step, so a click
// that comes one frame early or late fails at its own step and not just in the final total.
TEST_F(ButtonTest, PressReleaseAndAutoRepeatTimelines) {
  // With interval 0.1 the first automatic click comes after three intervals of holding: 0.25 s
  // gives none, 0.30 one, 0.35 still one, 0.40 two and 0.50 three. A release after automatic
  // clicks adds none, while one after 0.2 s clicks normally. Leaving a repeating button and coming
  // back gives up the click on release, which a plain button keeps.
  const Timeline timelines[] = {
      {"press and release inside", 0, {{'d', 20, 20, 0, 0, 2}, {'f', 0, 0, 0.5f, 0, 2}, {'u', 22, 21, 0, 1, 1}}, 1, 1},
      {"drag out and release outside",
       0,
       {{'d', 20, 20, 0, 0, 2}, {'m', 200, 200, 0, 0, 0}, {'f', 0, 0, 0.1f, 0, 0}, {'u', 200, 200, 0, 0, -1}}, 0, 1},
      {"plain button left and come back to while held",
       0,
       {{'d', 20, 20, 0, 0, 2}, {'m', 200, 200, 0, 0, 0}, {'m', 30, 20, 0, 0, 2}, {'u', 30, 20, 0, 1, 1}}, 1, 1},
      {"auto-repeat",
       0.1f,
       {{'d', 20, 20, 0, 0, 2},
        {'f', 0, 0, 0.25f, 0, 2},
        {'f', 0, 0, 0.05f, 1, 2},
        {'f', 0, 0, 0.05f, 1, 2},
        {'f', 0, 0, 0.05f, 2, 2},
        {'f', 0, 0, 0.1f, 3, 2},
        {'u', 20, 20, 0, 3, 1}},
       0,
       1},
      {"auto-repeat left and come back to while held",
       0.1f,
       {{'d', 20, 20, 0, 0, 2}, {'m', 200, 200, 0, 0, 0}, {'f', 0, 0, 0.1f, 0, 0}, {'m', 20, 20, 0, 0, 2},
        {'u', 20, 20, 0, 0, 1}},
       0,
       1},
      {"auto-repeat short press", 0.1f, {{'d', 20, 20, 0, 0, 2}, {'f', 0, 0, 0.2f, 0, 2}, {'u', 20, 20, 0, 1, 1}}, 1, 1},
  };
  for (const Timeline& t : timelines) {
    SCOPED_TRACE(t.name);
    Button* b = addButton(window, "b", 10, 10);
    b->pressedAutoClickInterval = t.interval;
    calls = 0;
    listen(b);
    // The new button appears where the last row's was, so the cursor has to move onto it before
    // the first step. This move also accounts for the one mouse-over sound each row expects.
    mouse(MouseEventType::mouseMove, 20, 20);
    int i = 0;
    for (const Step& s : t.steps) {
      // The step's index goes into the failure message, since several steps in a row can have the
      // same numbers.
      SCOPED_TRACE(i++);
      if (s.op == 'd') mouse(MouseEventType::lbDown, s.x, s.y);
      if (s.op == 'u') mouse(MouseEventType::lbUp, s.x, s.y);
      if (s.op == 'm') mouse(MouseEventType::mouseMove, s.x, s.y);
      if (s.op == 'f') frame(s.dt);
      EXPECT_EQ(calls, s.clicks);
      EXPECT_EQ(b->eventCounts[int(MouseEventType::lbClick)], s.clicks);
      if (s.state >= 0) {
        EXPECT_EQ(b->getState(), s.state);
      }
    }
    EXPECT_EQ(played(b->pressedSound), t.pressedSounds);
    EXPECT_EQ(played(b->mouseOverSound), t.mouseOvers);
    // Emptied before the button goes: the next row's button may be allocated at the same address,
    // and old entries would then count as its sounds.
    playedSounds().clear();
    // Every row has to end with the capture released, otherwise the next row's events would still
    // go to this button.
    EXPECT_EQ(ui().capture.get(), nullptr);
    window->removeChild(b);
  }
}

// The click is raised from inside the button's own quant, and its listener removes the window that
// holds the button. The frame has to finish without using the button again, and later frames and
// events must find nothing to click.
TEST_F(ButtonTest, AutomaticClickWhoseListenerClosesTheWindow) {
  Button* b = addButton(window, "b", 10, 10);
  b->pressedAutoClickInterval = 0.1f;
  // Counting comes first and the removal last, because the button raising this click goes away
  // with the window.
  b->listeners[int(MouseEventType::lbClick)] = new FunctionListener([this](MouseEventType, Control*) {
    ++calls;
    root().removeChild(window);
  });
  mouse(MouseEventType::mouseMove, 20, 20);
  mouse(MouseEventType::lbDown, 20, 20);
  // 0.35 s is past the three intervals of 0.1 after which the first automatic click is due, so
  // this single frame raises it.
  frame(0.35f);  // the window and its button go inside the listener
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(root().firstChild(), nullptr);
  frame(0.1f);
  mouse(MouseEventType::lbUp, 20, 20);
  EXPECT_EQ(calls, 1);
}

// A disabled button reports state 3 under the cursor and during a press, raises no click and tints
// its caption with the disabled colour. The ordinary text colour is white here, so a tint taken
// from it would show up as 1.0.
TEST_F(ButtonTest, DisabledButtonIsNeverPressed) {
  Button* b = addButton(window, "b", 10, 10);
  b->flags |= Control::disabled;
  b->textColor = Color4c(255, 255, 255, 255);
  b->disabledTextColor = Color4c(51, 102, 153, 255);
  auto* caption = new Text;
  b->content()->appendChild(caption);
  listen(b);
  mouse(MouseEventType::mouseMove, 20, 20);
  mouse(MouseEventType::lbDown, 20, 20);
  EXPECT_EQ(b->getState(), 3);
  mouse(MouseEventType::lbUp, 20, 20);
  EXPECT_EQ(calls, 0);
  // Another control may take the press, so the test rules out only the button itself as holder of
  // the capture.
  EXPECT_NE(ui().capture.get(), b);
  b->renderSelf({10, 10});
  EXPECT_EQ(b->lastDrawnState, 3);
  // The tint is the colour's byte over 255: 51 / 255 = 0.2, 102 / 255 = 0.4 and 153 / 255 = 0.6.
  EXPECT_FLOAT_EQ(caption->tint[0], 0.2f);
  EXPECT_FLOAT_EQ(caption->tint[1], 0.4f);
  EXPECT_FLOAT_EQ(caption->tint[2], 0.6f);
}

// The content's position is rewritten on render, so each event is followed by renderSelf before
// the position is read. No pressed offset is set here, and the step from (3, 4) to (4, 5) shows a
// default of (1, 1) added to textOffset.
TEST_F(ButtonTest, PressedOffsetMovesTheContent) {
  Button* b = addButton(window, "b", 10, 10);
  b->textOffset = {3, 4};
  mouse(MouseEventType::mouseMove, 20, 20);
  b->renderSelf({10, 10});
  EXPECT_EQ(b->lastDrawnState, 1);
  EXPECT_EQ(b->content()->pos, (Tvec<short, 2>{3, 4}));
  mouse(MouseEventType::lbDown, 20, 20);
  b->renderSelf({10, 10});
  EXPECT_EQ(b->content()->pos, (Tvec<short, 2>{4, 5}));
}

// Radio buttons under one parent form a group: checking one unchecks the other, and clicking the
// checked one again leaves it checked. A plain check button toggles and neither joins nor disturbs
// the group. The click heights 20, 60 and 100 fall into the buttons starting at 10, 50 and 90.
TEST_F(ButtonTest, RadioAndPlainCheckButtons) {
  auto* a = addButton<CheckButton>(window, "a", 10, 10);
  auto* c = addButton<CheckButton>(window, "c", 10, 50);
  auto* plain = addButton<CheckButton>(window, "p", 10, 90);
  a->flags |= CheckButton::radio;
  c->flags |= CheckButton::radio;
  const auto click = [&](short y) {
    mouse(MouseEventType::mouseMove, 20, y);
    mouse(MouseEventType::lbDown, 20, y);
    // Rendered between press and release to catch the held state. The first click skips the inner
    // check, as the button is not checked until its release; the second one makes it.
    if (y == 20) {
      a->renderSelf({10, 10});
      if (a->flags & CheckButton::checked) {
        EXPECT_EQ(a->lastDrawnState, 0);  // no pressed skin
      }
    }
    mouse(MouseEventType::lbUp, 20, y);
  };
  click(20);
  EXPECT_TRUE(a->flags & CheckButton::checked);
  click(20);
  EXPECT_TRUE(a->flags & CheckButton::checked);
  click(60);
  EXPECT_FALSE(a->flags & CheckButton::checked);
  EXPECT_TRUE(c->flags & CheckButton::checked);
  EXPECT_FALSE(plain->flags & CheckButton::checked);  // a plain one is not in the group
  click(100);
  EXPECT_TRUE(plain->flags & CheckButton::checked);
  click(100);
  EXPECT_FALSE(plain->flags & CheckButton::checked);
  EXPECT_TRUE(c->flags & CheckButton::checked);
  // Clearing a radio button from code is allowed and leaves the group with none checked, which a
  // click cannot do.
  c->setChecked(false);
  EXPECT_FALSE(c->flags & CheckButton::checked);
  EXPECT_EQ(played(a->pressedSound) + played(c->pressedSound) + played(plain->pressedSound), 0);
}

// A checked button draws its checked skin, moves its content by the checked offset (the
// pressed offset wins while pressed) and shows its caption in the checked format.
TEST_F(ButtonTest, CheckedButtonDrawsItsCheckedSkinOffsetAndFormat) {
  // The drawn skin is read from the draws recorded by the reference device, so the test cannot run
  // without one.
  ASSERT_NE(device->reference, nullptr);
  addFile("ui/images/rrects/plain.png", MakePng(32, 4, 4, 0x40));
  addFile("ui/images/rrects/tick.png", MakePng(32, 4, 4, 0xC0));
  LoadRRectsFromText("plain {\n plain = center\n}\ntick {\n tick = center\n}\n");
  const char* layout =
      "checkbutton=c,10,10 {\nsize=100,30\nrrect_normal=plain\nrrect_mouseover=plain\nrrect_pressed=plain\n"
      "checked_normal=tick\nchecked_pressed=tick\ntext=Go\ntextFormat=<b>\ncheckedTextFormat=<i>\n"
      "textOffset=1,1\ncheckedOffset=2,3\npressedOffset=5,5\n}\n";
  Control* made = CreateControl("checkbutton");
  window->appendChild(made);
  made->loadFromText(layout, int(std::strlen(layout)), 0, {0, 0}, true);
  auto* c = dynamic_cast<CheckButton*>(made);
  ASSERT_NE(c, nullptr);
  Text* caption = c->getCaptionText();
  ASSERT_NE(caption, nullptr);
  // Returns the texture of the first draw this render adds, which is the skin, since the caption
  // comes after it. Returns null when nothing was drawn, so that the index stays within the list.
  const auto drawnTexture = [&] {
    const auto& draws = device->reference->currentFrame().draws;
    const std::size_t before = draws.size();
    g_device->BeginScene();
    c->renderSelf({10, 10});
    g_device->EndScene();
    EXPECT_GT(draws.size(), before);
    return draws.size() > before ? draws[before].textures[0] : nullptr;
  };
  struct Case {
    const char* name;
    bool checked, pressed;
    bool tickSkin;
    Tvec<short, 2> offset;
    const char16_t* format;
  };
  // Offsets add to textOffset (1, 1): checked gives (1 + 2, 1 + 3) = (3, 4), and pressed gives (1
  // + 5, 1 + 5) = (6, 6) with the checked offset left out. The rows run in order on one button,
  // and the last shows that skin, offset and format all go back.
  const Case cases[] = {
      {"unchecked", false, false, false, {1, 1}, u"<b>"},
      {"checked", true, false, true, {3, 4}, u"<i>"},
      {"checked and pressed", true, true, true, {6, 6}, u"<i>"},
      {"unchecked again", false, false, false, {1, 1}, u"<b>"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c->setChecked(k.checked);
    if (k.pressed) {
      mouse(MouseEventType::mouseMove, 20, 20);
      mouse(MouseEventType::lbDown, 20, 20);
    }
    const auto* texture = drawnTexture();
    // Skins are indexed by state number, so 2 is the pressed checked skin and 0 the normal one.
    const SkinRef& wanted = k.tickSkin ? c->checkedSkins[k.pressed ? 2 : 0] : c->stateSkins[0];
    ASSERT_NE(wanted.prepared.get(), nullptr);
    EXPECT_EQ(texture, wanted.prepared->texture.texture);
    EXPECT_EQ(c->content()->pos, k.offset);
    EXPECT_TRUE(caption->format.view() == k.format);
    if (k.pressed) {  // released outside: no click
      mouse(MouseEventType::mouseMove, 300, 300);
      mouse(MouseEventType::lbUp, 300, 300);
    }
  }
}

// The search goes down through panels, passes over hidden and disabled buttons, does not look
// inside another button's content, and takes the first match in child order.
TEST_F(ButtonTest, ClickDefaultButtonSearch) {
  struct Case {
    const char* name;
    std::function<Button*(Control* w)> build;  // the button expected clicked, or null
  };
  const auto mark = [](Button* b, std::uint32_t extra = 0) {
    // Adds to the flags the button already has and returns it, so a builder can mark a button and
    // name it as the expected one in a single expression.
    b->flags |= Button::defaultButton | extra;
    return b;
  };
  const Case cases[] = {
      {"hidden", [&](Control* w) { mark(addButton(w, "b", 0, 0), Control::hidden); return nullptr; }},
      {"disabled", [&](Control* w) { mark(addButton(w, "b", 0, 0), Control::disabled); return nullptr; }},
      {"nested panel",
       [&](Control* w) {
         Control* panel = ui_test::addProbe(w, "panel", 0, 0, 200, 200);
         return mark(addButton(panel, "b", 0, 0));
       }},
      {"inside another button",
       [&](Control* w) {
         Button* outer = addButton(w, "outer", 0, 0);
         mark(addButton(outer->content(), "b", 0, 0));
         return nullptr;
       }},
      {"two defaults",
       [&](Control* w) {
         Button* first = mark(addButton(w, "first", 0, 0));
         mark(addButton(w, "second", 0, 40));
         return first;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own window, so default buttons of earlier cases cannot be found.
    Control* w = ui_test::addProbe(&root(), "w", 0, 0, 300, 300);
    Button* expected = c.build(w);
    std::vector<Control*> clicked;
    // The listener sits on the window, not on the button: the click travels up and still names the
    // button as its control, which tells which one was chosen.
    w->setListener(MouseEventType::lbClick,
                   new FunctionListener([&](MouseEventType, Control* b) { clicked.push_back(b); }));
    EXPECT_EQ(ClickDefaultButton(w), expected != nullptr);
    EXPECT_EQ(clicked, expected ? std::vector<Control*>{expected} : std::vector<Control*>{});
    // The window goes before the vector leaves scope, because its listener holds a reference to
    // it.
    root().removeChild(w);
  }
  EXPECT_FALSE(ClickDefaultButton(nullptr));
}

// A button's content is a picture, a caption or loaded children. The first layout has both an
// image and a text, and the image wins.
TEST_F(ButtonTest, ThreeContentKindsAndFactory) {
  addFile("pic.png", MakePng(32, 8, 8, 0xFF));
  const char* layouts[] = {
      "button=pic,5,5 {\nsize=80,20\nimage=pic.png\ntext=ignored\n}\n",
      "button=cap,5,5 {\nsize=80,20\ntext=Go\ntextFormat=<b>\n}\n",
      "button=kids,5,5 {\nsize=80,20\nchildren {\ncontrol=inner {\nsize=4,4\n}\n}\n}\n",
  };
  Button* made[3];
  for (int i = 0; i < 3; ++i) {
    Control* c = CreateControl("button");
    ASSERT_NE(c, nullptr);
    window->appendChild(c);
    c->loadFromText(layouts[i], int(std::strlen(layouts[i])), 0, {0, 0}, true);
    made[i] = dynamic_cast<Button*>(c);
    ASSERT_NE(made[i], nullptr);
  }
  auto* picture = dynamic_cast<PictureBox*>(made[0]->content()->firstChild());
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->flags, 0x1E00u);
  EXPECT_FALSE(made[0]->content()->flags & Control::childrenLoaded);
  Text* caption = made[1]->getCaptionText();
  ASSERT_EQ(caption->parent(), made[1]->content());
  EXPECT_TRUE(caption->flags & Text::vertCentered);
  EXPECT_EQ(caption->colour, 0xFFFFFFFFu);
  EXPECT_TRUE(caption->text.view() == u"Go");
  EXPECT_TRUE(caption->format.view() == u"<b>");
  // A caption's container lets the mouse through, while one with loaded children can be hit, as
  // the last layout shows below.
  EXPECT_FALSE(made[1]->content()->hitTest({1, 1}));
  EXPECT_STREQ(made[2]->content()->firstChild()->name.c_str(), "inner");
  EXPECT_TRUE(made[2]->content()->hitTest({1, 1}));
  EXPECT_EQ(window->getChild<Button>("cap"), made[1]);
  EXPECT_EQ(window->getChildAt<Button>(1), made[1]);
  // A lookup by index also respects the type asked for: a plain button is not returned as a check
  // button.
  EXPECT_NE(window->getChildAt<CheckButton>(1), static_cast<Control*>(made[1]));
  // Events on the loaded content's container fall through to the button.
  mouse(MouseEventType::mouseMove, 40, 15);
  mouse(MouseEventType::lbDown, 40, 15);
  // The three buttons share one rectangle, so the one appended last lies on top and takes the
  // press.
  EXPECT_EQ(ui().capture.get(), made[2]);
  mouse(MouseEventType::lbUp, 40, 15);
}

TEST_F(ButtonTest, MouseOverImageIsCentred) {
  ASSERT_NE(device->reference, nullptr);
  Button* b = addButton(window, "b", 10, 10);
  Texture image;
  ASSERT_TRUE(image.create(true, 1, 20, 10, plat::gfx::fmt::A8R8G8B8));
  b->mouseOverImage = SharedTexture::create();
  b->mouseOverImage->width = 20;
  b->mouseOverImage->height = 10;
  b->mouseOverImage->texture = image.texture;
  // The same texture is now held by both the local image and the shared texture, so it needs a
  // second reference for each to release its own.
  image.texture->AddRef();
  // The overlay goes by the state last drawn, so the test sets that field and needs no mouse
  // events.
  b->lastDrawnState = 0;
  const int untouched = GetImmediateMode().count;
  b->renderOverlay({10, 10});
  EXPECT_EQ(GetImmediateMode().count, untouched);  // only in the mouseover state
  b->lastDrawnState = 1;
  ImmediateMode& im = GetImmediateMode();
  const int before = im.count;
  b->renderOverlay({10, 10});
  // One quad adds four vertices; the assertion also keeps the loop below from reading vertices of
  // an earlier draw.
  ASSERT_GE(im.count, before + 4);
  float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
  for (int i = im.count - 4; i < im.count; ++i) {
    minX = std::min(minX, im.vertices[i].x);
    maxX = std::max(maxX, im.vertices[i].x);
    minY = std::min(minY, im.vertices[i].y);
    maxY = std::max(maxY, im.vertices[i].y);
  }
  // (100 - 20) / 2 = 40 and (30 - 10) / 2 = 10 from the button's corner.
  EXPECT_NEAR(minX, 50.0f, 0.6f);
  // Right edge 50 + 20 = 70 and bottom edge 20 + 10 = 30. The tolerance of 0.6 leaves room for a
  // half-pixel shift of the vertices.
  EXPECT_NEAR(maxX, 70.0f, 0.6f);
  EXPECT_NEAR(minY, 20.0f, 0.6f);
  EXPECT_NEAR(maxY, 30.0f, 0.6f);
}

}  // namespace
