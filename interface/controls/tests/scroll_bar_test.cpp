/*
 * Checks scroll bars alone, then inside scrollable areas and text boxes, where the bar's position
 * moves the content. Tests of held parts alternate mouse events and frames: drawing lays out the
 * arrows, track and slider, the mouse acts on those places, and the frame step advances repeats
 * and smooth motion. Layout therefore has to come before input. The text box tests also count tag
 * expansions, to tell a mere scroll from a new text layout.
 */
#include "interface/controls/scroll_bar.h"

#include <cstring>
#include <string>

#include "interface/controls/tests/controls_fixture.h"
#include "interface/core/control_load.h"
#include "interface/script/script_text.h"
#include "render/device/render_device.h"

namespace {

using ui_test::ControlsTest;

class ScrollBarTest : public ControlsTest {
 protected:
  // A vertical bar at (10, 10), 20 x 200, range 0 to 100, no smooth motion.
  ScrollBar* addBar(float page, short arrow = 0) {
    auto* b = new ScrollBar;
    b->pos = b->designPos = {10, 10};
    b->size = b->designSize = {20, 200};
    b->page = page;
    // With smooth motion off, the position jumps straight to its new value, so the timelines can
    // compare exact numbers after each step.
    b->smoothScrollSpeed = 0;
    b->arrowLength = arrow;
    b->arrow1->size = {20, arrow};
    b->arrow2->size = {20, arrow};
    window->appendChild(b);
    // The parts get their places from drawing, so a press sent before this first call would not
    // find them where the tests expect.
    b->renderSelf({10, 10});
    return b;
  }
  // One frame: the parts laid out (as drawing does), then the step.
  void frame(ScrollBar* bar, float dt) {
    bar->renderSelf({10, 10});
    g_renderDevice.frameDt = dt;
    root().quantTree();
    bar->renderSelf({10, 10});
  }
};

TEST_F(ScrollBarTest, ClampAndSnap) {
  struct Case {
    float minimum, maximum, page, snap, value, expected;
  };
  // The upper limit is maximum - page, 100 - 30 = 70 in the first row; where that falls below the
  // minimum, as 60 - 30 does against 50, the minimum wins. Snapping rounds to a multiple of the
  // step with ties going to the even one: 37.5 / 5 = 7.5 becomes 8 and gives 40, but 32.5 / 5 =
  // 6.5 becomes 6 and gives 30.
  const Case cases[] = {
      {0, 100, 30, 0, 85, 70},    {0, 100, 30, 0, -5, 0},     {0, 100, 30, 0, 42.25f, 42.25f},
      {50, 60, 30, 0, 55, 50},    {50, 60, 30, 0, 10, 50},    // maximum - page below the minimum
      {0, 100, 0, 5, 37.5f, 40},  {0, 100, 0, 5, 32.5f, 30},  {0, 100, 0, 5, 33, 35},
  };
  ScrollBar bar;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " page " << c.page << " value " << c.value);
    bar.minimum = c.minimum;
    bar.maximum = c.maximum;
    bar.page = c.page;
    bar.snapStep = c.snap;
    EXPECT_FLOAT_EQ(bar.clampPosition(c.value), c.expected);
  }
}

TEST_F(ScrollBarTest, LoadedKeysAndSnapFromNegativeSpeed) {
  const char* layout =
      "scrollbar=bar,1,2 {\nsize=20,100\nhorizontal=1\nscrollRange=10,90\nstepSize_pageSize=3,20\n"
      "smoothScrollSpeed=-5\nb2_size=12\nsliderMoveStartEnd=2,-3\nminSliderSize=7\n}\n";
  Control* c = CreateControl("scrollbar");
  window->appendChild(c);
  c->loadFromText(layout, int(std::strlen(layout)), 0, {0, 0}, false);
  auto* bar = dynamic_cast<ScrollBar*>(c);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->flags & ScrollBar::horizontal);
  EXPECT_FLOAT_EQ(bar->minimum, 10);
  EXPECT_FLOAT_EQ(bar->maximum, 90);
  EXPECT_FLOAT_EQ(bar->step, 3);
  EXPECT_FLOAT_EQ(bar->page, 20);
  // A negative smoothScrollSpeed sets the snap step to its absolute value.
  EXPECT_FLOAT_EQ(bar->snapStep, 5);
  EXPECT_EQ(bar->arrowLength, 12);
  EXPECT_EQ(bar->trackInsets[1], -3);
  EXPECT_FLOAT_EQ(bar->minSliderSize, 7);
  EXPECT_EQ(window->getChild<ScrollBar>("bar"), bar);
  // The children in their order.
  EXPECT_EQ(bar->firstChild(), bar->page1);
  EXPECT_EQ(bar->page1->nextSibling(), bar->page2);
  EXPECT_EQ(bar->page2->nextSibling(), bar->arrow1);
  EXPECT_EQ(bar->arrow1->nextSibling(), bar->arrow2);
  EXPECT_EQ(bar->lastChild(), bar->slider);
}

TEST_F(ScrollBarTest, PartsFollowThePosition) {
  ScrollBar* bar = addBar(30, 20);
  bar->setPosition(70, false);
  bar->renderSelf({10, 10});
  // Track 200, slider floor(200 / 100 * 30 + 0.5) = 60 long at (200 - 60) * 70 / 70.
  EXPECT_EQ(bar->slider->size, (Tvec<short, 2>{20, 60}));
  EXPECT_EQ(bar->slider->pos.y, 140);
  EXPECT_EQ(bar->arrow2->pos.y, 180);
  // The two page areas meet at the slider's centre, 140 + 30 = 170: the first runs from the end of
  // arrow 1 at 20 to 170, the second from 170 to arrow 2 at 180.
  EXPECT_EQ(bar->page1->pos.y, 20);
  EXPECT_EQ(bar->page1->size.y, 30 - 20 + 140);
  EXPECT_EQ(bar->page2->pos.y, 170);
  EXPECT_EQ(bar->page2->size.y, 10);
  EXPECT_FALSE(bar->arrow1->flags & Control::disabled);
  EXPECT_TRUE(bar->arrow2->flags & Control::disabled);
  EXPECT_FALSE(bar->slider->flags & Control::disabled);
  // A page as long as the range leaves nothing to scroll.
  bar->page = 100;
  bar->renderSelf({10, 10});
  EXPECT_TRUE(bar->slider->flags & Control::disabled);
  EXPECT_FLOAT_EQ(bar->position, 0);  // clamped again by the layout
}

// Timelines of held parts: d press, m move, u release (window pixels; the bar spans
// 10..29 x 10..209), f a frame of dt; after each step the position.
struct ScrollStep {
  // Frame steps use dt and ignore x and y; mouse steps do the reverse.
  char op;
  short x, y;
  float dt;
  float position;
};

TEST_F(ScrollBarTest, HeldPartsTimelines) {
  struct Timeline {
    const char* name;
    float page;
    short arrow;
    std::vector<ScrollStep> steps;
  };
  // A held arrow waits until 0.3 seconds have passed, then moves by 1 per 0.1; released before
  // that, it makes its one step on release. A held track moves by a page, 30, 60, then stops at
  // the limit of 70. With page 0, the press sets the position directly: y = 110 is 100 into a
  // track of 200, hence 50. A grabbed slider keeps its offset from the cursor: 70 pixels of its
  // 140 of travel give half of 70, which is 35.
  const Timeline timelines[] = {
      {"arrow 2 held", 30, 20,
       {{'d', 15, 200, 0, 0}, {'f', 0, 0, 0.25f, 0}, {'f', 0, 0, 0.05f, 1}, {'f', 0, 0, 0.1f, 2},
        {'f', 0, 0, 0.1f, 3}, {'u', 15, 200, 0, 3}}},
      {"arrow 2 short click", 30, 20, {{'d', 15, 200, 0, 0}, {'f', 0, 0, 0.1f, 0}, {'u', 15, 200, 0, 1}}},
      {"track held below the slider", 30, 0,
       {{'d', 15, 200, 0, 0}, {'f', 0, 0, 0.3f, 30}, {'f', 0, 0, 0.2f, 60}, {'f', 0, 0, 0.2f, 70},
        {'f', 0, 0, 0.2f, 70}, {'u', 15, 200, 0, 70}}},
      {"track of a bar with page 0", 0, 0,
       {{'d', 15, 110, 0, 50}, {'m', 15, 160, 0, 75}, {'m', 15, 10, 0, 0}, {'u', 15, 10, 0, 0}}},
      {"slider grabbed below its centre", 30, 0,
       {{'d', 15, 60, 0, 0}, {'m', 15, 130, 0, 35}, {'m', 15, 400, 0, 70}, {'u', 15, 400, 0, 70}}},
  };
  for (const Timeline& t : timelines) {
    SCOPED_TRACE(t.name);
    ScrollBar* bar = addBar(t.page, t.arrow);
    mouse(MouseEventType::mouseMove, t.steps[0].x, t.steps[0].y);
    int i = 0;
    for (const ScrollStep& s : t.steps) {
      SCOPED_TRACE(i++);
      if (s.op == 'd') mouse(MouseEventType::lbDown, s.x, s.y);
      if (s.op == 'u') mouse(MouseEventType::lbUp, s.x, s.y);
      if (s.op == 'm') mouse(MouseEventType::mouseMove, s.x, s.y);
      if (s.op == 'f') frame(bar, s.dt);
      bar->renderSelf({10, 10});
      EXPECT_FLOAT_EQ(bar->position, s.position);
    }
    EXPECT_EQ(ui().capture.get(), nullptr);
    // The next timeline puts its bar in the same place, so the old one has to go first.
    window->removeChild(bar);
  }
}

TEST_F(ScrollBarTest, SmoothMotionReachesItsTarget) {
  ScrollBar* bar = addBar(0);
  bar->smoothScrollSpeed = 25;
  float told = -1;
  bar->onChange = [&](float p) { told = p; };
  // This sets the target and leaves the position alone; the frames then move it, and onChange is
  // told the positions on the way.
  bar->setPosition(50, true);
  EXPECT_FLOAT_EQ(bar->position, 0);
  EXPECT_FLOAT_EQ(bar->target, 50);
  frame(bar, 0.05f);
  EXPECT_GT(bar->position, 0);
  EXPECT_LT(bar->position, 50);
  EXPECT_FLOAT_EQ(told, bar->position);
  float last = bar->position;
  // The loop stops on an exact compare, so the motion must land on 50 itself and not just come
  // close. The bound of 100 frames keeps a failure from hanging the test.
  for (int i = 0; i < 100 && bar->position != 50; ++i) {
    frame(bar, 0.05f);
    EXPECT_GT(bar->position, last);
    last = bar->position;
  }
  EXPECT_FLOAT_EQ(bar->position, 50);
  // A frame as long as maxSmoothScrollTime ends any motion.
  bar->setPosition(0, true);
  frame(bar, 0.25f);
  EXPECT_FLOAT_EQ(bar->position, 0);
}

TEST_F(ScrollBarTest, ScrollableAreaRangeWheelAndScale) {
  const char* layout =
      "scrollable=area,0,0 {\nsize=200,200\nscrollBarWidth=20\nmarginBottom=5\nchildren {\n"
      "control=a,0,0 {\nsize=10,100\n}\ncontrol=b,0,250 {\nsize=10,50\nhidden=1\n}\n}\n}\n";
  Control* c = CreateControl("scrollable");
  window->appendChild(c);
  c->loadFromText(layout, int(std::strlen(layout)), 0, {0, 0}, true);
  auto* area = dynamic_cast<ScrollableArea*>(c);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->firstChild(), area->container);
  EXPECT_FLOAT_EQ(area->bar->minimum, 0);
  // The hidden child counts towards the range: it ends at 250 + 50 = 300, and the bottom margin
  // adds 5. The furthest position is 305 less the page of 200, which is 105.
  EXPECT_FLOAT_EQ(area->bar->maximum, 305);
  EXPECT_FLOAT_EQ(area->bar->page, 200);
  EXPECT_FLOAT_EQ(area->bar->clampPosition(1000), 105);
  EXPECT_EQ(area->bar->pos.x, 180);
  SetScrollBarPosition(area->bar, 105);
  EXPECT_EQ(area->container->pos.y, -105);
  // Scrolled-away children are not hit.
  EXPECT_FALSE(area->container->hitTest({5, 50}));
  EXPECT_TRUE(area->container->hitTest({5, 150}));
  SetScrollBarPosition(area->bar, 50);
  // A change of scale carries the scroll position along, so the same content stays in view: 50
  // becomes 100, and goes back again.
  ui().setScale(200);
  EXPECT_EQ(area->container->pos.y, -100);
  EXPECT_FLOAT_EQ(area->bar->position, 100);
  ui().setScale(100);
  EXPECT_EQ(area->container->pos.y, -50);
  // The wheel scrolls by 50.5 per notch at 100 %.
  area->bar->smoothScrollSpeed = 0;
  EXPECT_TRUE(area->wheel(1));
  EXPECT_FLOAT_EQ(area->bar->position, 100.5f);
  // Without a bar the wheel is consumed and nothing moves.
  area->scrollBarWidth = 0;
  EXPECT_TRUE(root().dispatchWheel(1, {50, 50}));
  EXPECT_FLOAT_EQ(area->bar->position, 100.5f);
}

class TextBoxTest : public ScrollBarTest {
 protected:
  TextBox* loadBox(const char* extra) {
    const std::string layout = std::string("textbox=tb,0,0 {\nsize=200,100\n") + extra + "}\n";
    Control* c = CreateControl("textbox");
    window->appendChild(c);
    c->loadFromText(layout.data(), int(layout.size()), 0, {0, 0}, true);
    auto* box = dynamic_cast<TextBox*>(c);
    EXPECT_NE(box, nullptr);
    std::u16string words;
    for (int i = 0; i < 200; ++i) words += u"word ";
    // The translator has to be set before the text, since the <N=x> tag in front of the words is
    // what calls it. The tag is expanded when the text is laid out, which makes expansions a count
    // of layouts.
    box->text->tagTranslator = new TagTranslatorDelegate(this, &TextBoxTest::count);
    box->text->setText(u"<N=x>" + words, false);
    box->updateLayout();
    return box;
  }
  bool count(const WideString&, const WideString&, WideString& out, Control*) {
    ++expansions;
    // An empty result with true removes the tag from the text, so it adds nothing to the measured
    // height.
    out = u"";
    return true;
  }
  int expansions = 0;
};

TEST_F(TextBoxTest, WheelScrollsThePictureWithoutALayout) {
  TextBox* box = loadBox("");
  EXPECT_FLOAT_EQ(box->bar->page, 100);
  EXPECT_FLOAT_EQ(box->bar->maximum, float(box->text->contentHeight));
  ASSERT_GT(box->text->contentHeight, 400);
  EXPECT_EQ(box->text->pos.x, 0);
  EXPECT_EQ(box->bar->pos.x, 170);
  const int layouts = expansions;
  EXPECT_TRUE(box->wheel(1));
  EXPECT_FLOAT_EQ(box->bar->position, 50.5f);
  // The text is drawn at whole pixels, so the fraction is dropped from the offset while the bar
  // keeps it: two notches give 101, not 100.
  EXPECT_EQ(box->text->scrollOffset, 50);
  EXPECT_TRUE(box->wheel(1));
  EXPECT_FLOAT_EQ(box->bar->position, 101);
  EXPECT_EQ(box->text->scrollOffset, 101);
  EXPECT_EQ(expansions, layouts);
  window->removeChild(box);

  ui().setScale(150);
  box = loadBox("");
  EXPECT_TRUE(box->wheel(1));
  // A notch is 50 times the scale plus 0.5, so 150 % gives 75 + 0.5. The offset of 75 shows that
  // the half is cut off, not rounded.
  EXPECT_FLOAT_EQ(box->bar->position, 75.5f);
  EXPECT_EQ(box->text->scrollOffset, 75);
}

// The "scrollbar" sub-block is an embedded load: the bar's own keys apply, but not its
// orientation, range, step and page, which the text box owns; the step is stepSize scaled
// by the interface scale.
TEST_F(TextBoxTest, ScrollbarSubBlockAndScaledStep) {
  const char* sub =
      "stepSize=12\nscrollbar {\nhorizontal=1\nscrollRange=5,50\nstepSize_pageSize=7,9\nsize=3,3\n"
      "b2_size=14\nminSliderSize=6\nsmoothScrollSpeed=-4\n}\n";
  for (const int scale : {100, 150}) {
    SCOPED_TRACE(scale);
    ui().setScale(scale);
    TextBox* box = loadBox(sub);
    ScrollBar* bar = box->bar;
    EXPECT_FALSE(bar->flags & ScrollBar::horizontal);
    EXPECT_FLOAT_EQ(bar->minimum, 0);
    EXPECT_FLOAT_EQ(bar->maximum, float(box->text->contentHeight));
    EXPECT_FLOAT_EQ(bar->page, float(box->text->size.y));
    // 12 * 1.5 = 18 at scale 150, while the arrow length, minimum slider size and snap step below
    // keep their layout values at both scales.
    EXPECT_FLOAT_EQ(bar->step, scale == 100 ? 12 : 18);
    EXPECT_EQ(bar->designSize, (Tvec<short, 2>{30, 100}));  // placed by the box, not by "size"
    EXPECT_EQ(bar->arrowLength, 14);
    EXPECT_FLOAT_EQ(bar->minSliderSize, 6);
    EXPECT_FLOAT_EQ(bar->snapStep, 4);
    window->removeChild(box);
  }
}

TEST_F(TextBoxTest, LeftScrollbar) {
  TextBox* box = loadBox("leftScrollbar=1\nscrollBarWidth=25\n");
  EXPECT_EQ(box->bar->pos.x, 0);
  EXPECT_EQ(box->bar->size.x, 25);
  // The text starts where the bar ends and takes the rest of the width, 200 - 25 = 175.
  EXPECT_EQ(box->text->pos.x, 25);
  EXPECT_EQ(box->text->size.x, 175);
  EXPECT_EQ(box->bar->anchors[0], 0);
  EXPECT_EQ(box->bar->anchors[2], 0);
  EXPECT_EQ(window->getChild<TextBox>("tb"), box);
}

}  // namespace
