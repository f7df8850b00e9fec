#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "interface/core/form.h"
#include "interface/core/tests/ui_fixture.h"
#include "render/device/render_device.h"

namespace ui_test {
namespace {

// An 800 x 600 screen.
class FormTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    saved_ = g_renderDevice;
    g_renderDevice.viewportWidth = 800;
    g_renderDevice.viewportHeight = 600;
  }
  void TearDown() override {
    UiTest::TearDown();
    g_renderDevice = saved_;
  }
  // A 200 x 100 form at (100, 100), minimum size 100 x 50, attached to the root.
  Form* addForm(const char* name, short x = 100, short y = 100, short w = 200, short h = 100) {
    auto* f = new Form;
    f->name = name;
    f->pos = f->designPos = {x, y};
    f->size = f->designSize = {w, h};
    f->minSize = {100, 50};
    root().appendChild(f);
    return f;
  }

 private:
  RenderDevice saved_;
};

// A drag area (40, 0, 100 x 20) that takes no events itself.
void dragRect(Form& f) { addProbe(&f, "dragrect", 40, 0, 100, 20)->flags |= Control::hidden; }

std::string names(const Control* parent) {
  std::string out;
  for (Control* c = parent->firstChild(); c; c = c->nextSibling()) out += c->name.c_str();
  return out;
}

TEST_F(FormTest, DragsResizesAndCursors) {
  using T = MouseEventType;
  struct Step {
    T type;
    short x, y;  // client pixels
  };
  struct Case {
    const char* what;
    std::function<void(Form&)> setup;
    std::vector<Step> steps;
    bool lastConsumed;
    const char* cursor;  // requested after the steps
    Tvec<short, 2> pos, size;
    bool captured;  // the form holds the capture after the steps
  };
  const Case cases[] = {
      {"10 px inside the right edge: horizontal resize",
       nullptr, {{T::mouseMove, 290, 150}, {T::lbDown, 290, 150}}, true, "hresize", {100, 100}, {200, 100}, true},
      {"and dragging the right edge widens the form (the drag's moves ask for no cursor)",
       nullptr, {{T::mouseMove, 290, 150}, {T::lbDown, 290, 150}, {T::mouseMove, 350, 150}}, true, "ui",
       {100, 100}, {260, 100}, true},
      {"at scale 200 the zone is 60 px: inside it",
       [](Form& f) { ui().scale = 200; f.size = {200, 300}; }, {{T::mouseMove, 245, 250}}, true, "hresize",
       {100, 100}, {200, 300}, false},
      {"at scale 200, 61 px in: no zone",
       [](Form& f) { ui().scale = 200; f.size = {200, 300}; }, {{T::mouseMove, 239, 250}}, true, "ui",
       {100, 100}, {200, 300}, false},
      {"bottom-left corner", nullptr, {{T::mouseMove, 105, 195}}, true, "dresize", {100, 100}, {200, 100}, false},
      {"bottom-right corner", nullptr, {{T::mouseMove, 295, 195}}, true, "d2resize", {100, 100}, {200, 100}, false},
      {"top edge", nullptr, {{T::mouseMove, 200, 105}}, true, "vresize", {100, 100}, {200, 100}, false},
      {"the left edge stops at the minimum width; the right edge stays",
       nullptr, {{T::mouseMove, 105, 150}, {T::lbDown, 105, 150}, {T::mouseMove, 500, 150}}, true, "ui",
       {200, 100}, {100, 100}, true},
      {"a drag past the screen edge keeps the form on screen",
       nullptr, {{T::mouseMove, 200, 150}, {T::lbDown, 200, 150}, {T::mouseMove, 2000, 2000}}, true, "ui",
       {600, 500}, {200, 100}, true},
      {"and past the other edge",
       nullptr, {{T::mouseMove, 200, 150}, {T::lbDown, 200, 150}, {T::mouseMove, -500, -500}}, true, "ui",
       {0, 0}, {200, 100}, true},
      {"the release ends the drag",
       nullptr, {{T::mouseMove, 200, 150}, {T::lbDown, 200, 150}, {T::lbUp, 200, 150}, {T::mouseMove, 150, 150}},
       true, "ui", {100, 100}, {200, 100}, false},
      {"a press outside the drag area does not move the form",
       [](Form& f) { dragRect(f); }, {{T::mouseMove, 200, 160}, {T::lbDown, 200, 160}}, true, "ui", {100, 100},
       {200, 100}, false},
      {"a press inside it does",
       [](Form& f) { dragRect(f); },
       {{T::mouseMove, 150, 105}, {T::lbDown, 150, 105}, {T::mouseMove, 250, 305}}, true, "ui", {200, 300},
       {200, 100}, true},
      {"a move over the drag area asks for no resize cursor",
       [](Form& f) { dragRect(f); }, {{T::mouseMove, 150, 105}}, true, "ui",
       {100, 100}, {200, 100}, false},
      {"locked horizontal resizing: no zone on that axis",
       [](Form& f) { f.flags |= Form::disableResizeX; }, {{T::mouseMove, 295, 150}}, true, "ui", {100, 100},
       {200, 100}, false},
      {"a form that cannot move holds the mouse without moving",
       [](Form& f) { f.flags |= Form::disableMove; },
       {{T::mouseMove, 200, 150}, {T::lbDown, 200, 150}, {T::mouseMove, 400, 400}}, true, "ui", {100, 100},
       {200, 100}, true},
      {"transparent: a move over the body falls through",
       [](Form& f) { f.flags |= Form::transparentBackground; }, {{T::mouseMove, 200, 150}}, false, "",
       {100, 100}, {200, 100}, false},
      {"transparent: a move over a zone is taken",
       [](Form& f) { f.flags |= Form::transparentBackground; }, {{T::mouseMove, 295, 150}}, true, "hresize",
       {100, 100}, {200, 100}, false},
      {"transparent: a press that starts a drag is taken",
       [](Form& f) { f.flags |= Form::transparentBackground; },
       {{T::mouseMove, 200, 150}, {T::lbDown, 200, 150}}, true, "", {100, 100}, {200, 100}, true},
      {"transparent: other presses fall through",
       [](Form& f) { f.flags |= Form::transparentBackground; }, {{T::rbDown, 200, 150}}, false, "", {100, 100},
       {200, 100}, false},
      {"transparent and unmovable: a body press falls through",
       [](Form& f) { f.flags |= Form::transparentBackground | Form::disableMove; },
       {{T::mouseMove, 200, 150}, {T::lbDown, 200, 150}}, false, "", {100, 100}, {200, 100}, false},
      {"a minimum size above the screen keeps the form at (0, 0) after a drag",
       [](Form& f) { f.minSize = {1000, 1000}; },
       {{T::mouseMove, 290, 150}, {T::lbDown, 290, 150}, {T::mouseMove, 350, 160}}, true, "ui", {100, 100},
       {1000, 1000}, true},
  };
  for (const Case& k : cases) {
    SetUp();
    Form* f = addForm("f");
    if (k.setup) k.setup(*f);
    bool consumed = false;
    for (const Step& s : k.steps) {
      if (s.type == T::mouseMove) ui().mousePos = {s.x, s.y};
      consumed = ui().mouseEvent(s.type, {s.x, s.y});
    }
    EXPECT_EQ(consumed, k.lastConsumed) << k.what;
    EXPECT_STREQ(ui().requestedCursor.c_str(), k.cursor) << k.what;
    EXPECT_EQ(f->pos, k.pos) << k.what;
    EXPECT_EQ(f->size, k.size) << k.what;
    EXPECT_EQ(ui().capture.get() == f, k.captured) << k.what;
    TearDown();
  }
}

TEST_F(FormTest, OversizedFormStaysAtTheOrigin) {
  Form* f = addForm("f", 100, 100);
  f->minSize = {1000, 1000};
  ui().mousePos = {200, 150};
  ui().mouseEvent(MouseEventType::mouseMove, {200, 150});
  ASSERT_TRUE(ui().mouseEvent(MouseEventType::lbDown, {200, 150}));
  f->size = {1000, 1000};
  ui().mouseEvent(MouseEventType::mouseMove, {300, 300});
  EXPECT_EQ(f->pos, (Tvec<short, 2>{0, 0}));
  f->pos = {50, 50};
  ui().setScale(100);
  EXPECT_EQ(f->pos, (Tvec<short, 2>{0, 0}));
  EXPECT_EQ(f->size, (Tvec<short, 2>{1000, 1000}));
}

TEST_F(FormTest, RelayoutKeepsPlaceAndAnchors) {
  // Unmovable, anchored 50 % across and 100 % down, 20 px above the bottom.
  Form* anchored = addForm("a");
  anchored->flags |= Form::disableMove;
  anchored->anchors[0] = 50;
  anchored->anchors[1] = 100;
  anchored->anchors[2] = 0;
  anchored->anchors[3] = -20;
  // Touching the right screen edge.
  Form* right = addForm("r", 600, 0);

  ui().setScale(100);
  EXPECT_EQ(anchored->pos, (Tvec<short, 2>{300, 480}));
  EXPECT_EQ(right->pos, (Tvec<short, 2>{600, 0}));

  ui().setScale(150);
  EXPECT_EQ(anchored->size, (Tvec<short, 2>{300, 150}));
  EXPECT_EQ(anchored->pos, (Tvec<short, 2>{250, 420}));  // centred, 30 px above the bottom
  EXPECT_EQ(right->size, (Tvec<short, 2>{300, 150}));
  EXPECT_EQ(right->pos.x + right->size.x, 800);

  // A smaller screen: still centred and on screen.
  g_renderDevice.viewportWidth = 400;
  g_renderDevice.viewportHeight = 300;
  ui().setScale(150);
  EXPECT_EQ(anchored->pos, (Tvec<short, 2>{50, 120}));
  EXPECT_EQ(right->pos.x + right->size.x, 400);

  // Locked resizing: the scaled design size.
  Form* locked = addForm("l");
  locked->flags |= Form::disableResizeX | Form::disableResizeY;
  locked->size = {123, 45};
  ui().setScale(150);
  EXPECT_EQ(locked->size, (Tvec<short, 2>{300, 150}));
}

// Screens the interface is laid out on in turn: the back buffer's size and the scale.
struct Screen {
  short width, height;
  int scale;
};

void layOut(const Screen& s) {
  g_renderDevice.viewportWidth = s.width;
  g_renderDevice.viewportHeight = s.height;
  ui().setScale(s.scale);
}

// Each form's place and size, "name x y w h", in tree order.
std::vector<std::string> rectangles(const Control& root) {
  std::vector<std::string> out;
  for (Control* c = root.firstChild(); c; c = c->nextSibling())
    out.push_back(std::string(c->name.c_str()) + " " + std::to_string(c->pos.x) + " " + std::to_string(c->pos.y) +
                  " " + std::to_string(c->size.x) + " " + std::to_string(c->size.y));
  return out;
}

// Switches to full screen and back, resizes and returns, at the scales the interface takes
// on each screen: every visit of a screen shows each form at the same place and size as
// the first visit did, to the pixel, however often the round trip is made. Each line runs
// from the first screen through others and back to it.
TEST_F(FormTest, RoundTripsOfTheScreenLeaveEveryFormToThePixel) {
  const std::vector<Screen> trips[] = {
      {{800, 600, 100}, {1280, 800, 91}, {800, 600, 100}},                      // full screen and back
      {{1264, 761, 87}, {1280, 800, 91}, {1000, 600, 80}, {1264, 761, 87}},    // and a smaller window
      {{1904, 1001, 100}, {1920, 1080, 100}, {1904, 1001, 100}},              // the scale kept
      {{800, 600, 100}, {800, 600, 77}, {640, 480, 64}, {800, 600, 100}},      // a scale alone
  };
  for (const std::vector<Screen>& trip : trips) {
    SCOPED_TRACE(std::to_string(trip[1].width) + "x" + std::to_string(trip[1].height));
    layOut(trip.front());
    // Odd sizes at odd places: in the middle, touching the right edge, touching the
    // bottom with a fixed width, and one that cannot move (placed by its anchors).
    addForm("a", 333, 211, 371, 149);
    addForm("b", short(trip.front().width - 200), 0, 200, 97);
    Form* c = addForm("c", 0, short(trip.front().height - 143), 301, 143);
    c->flags |= Form::disableResizeX;
    Form* d = addForm("d", 0, 0, 255, 77);
    d->flags |= Form::disableMove;
    d->anchors[0] = 50;
    d->anchors[1] = 100;
    d->anchors[3] = -20;
    root().updateLayout();
    std::vector<std::vector<std::string>> first;
    for (int round = 0; round < 20; ++round) {
      for (std::size_t i = 0; i < trip.size(); ++i) {
        layOut(trip[i]);
        if (round == 0 && i + 1 < trip.size()) first.push_back(rectangles(root()));
        ASSERT_EQ(rectangles(root()), first[i % (trip.size() - 1)]) << "round " << round << ", screen " << i;
      }
    }
    root().removeChildren();
  }
}

// A screen too small for a form shrinks it and moves it onto the screen; a screen that
// holds it again gives it back its place and size. A place and size its window's code or
// the player gives it on the small screen are kept from then on.
TEST_F(FormTest, AFormShrunkByASmallScreenComesBackOnALargerOne) {
  const Screen large{800, 600, 100}, small{500, 300, 100};
  layOut(large);
  Form* f = addForm("f", 150, 120, 600, 400);
  f->minSize = {100, 50};
  root().updateLayout();
  layOut(small);
  EXPECT_EQ(f->size, (Tvec<short, 2>{500, 300}));
  EXPECT_EQ(f->pos, (Tvec<short, 2>{0, 0}));
  layOut(large);
  EXPECT_EQ(f->size, (Tvec<short, 2>{600, 400}));
  EXPECT_EQ(f->pos, (Tvec<short, 2>{150, 120}));

  // Given a new size and place on the small screen (the window's code sets them).
  layOut(small);
  f->size = {250, 150};
  f->pos = {125, 75};
  root().updateLayout();
  EXPECT_EQ(f->size, (Tvec<short, 2>{250, 150}));
  EXPECT_EQ(f->pos, (Tvec<short, 2>{125, 75}));
  layOut(large);
  EXPECT_EQ(f->size, (Tvec<short, 2>{250, 150}));
  EXPECT_EQ(f->pos, (Tvec<short, 2>{275, 225}));  // halfway across the free room, as before
  layOut(small);
  EXPECT_EQ(f->pos, (Tvec<short, 2>{125, 75}));

  // Dragged by the player on the large screen: the place it was dropped at is the one kept.
  layOut(large);
  ui().mousePos = {400, 300};
  ui().mouseEvent(MouseEventType::mouseMove, {400, 300});
  ASSERT_TRUE(ui().mouseEvent(MouseEventType::lbDown, {400, 300}));
  ui().mouseEvent(MouseEventType::mouseMove, {411, 307});
  ui().mouseEvent(MouseEventType::lbUp, {411, 307});
  EXPECT_EQ(f->pos, (Tvec<short, 2>{286, 232}));
  layOut(small);
  layOut(large);
  EXPECT_EQ(f->pos, (Tvec<short, 2>{286, 232}));
  EXPECT_EQ(f->givenSize(100), (Tvec<short, 2>{250, 150}));
  EXPECT_EQ(f->givenSize(50), (Tvec<short, 2>{125, 75}));
}

TEST_F(FormTest, StackingByClassAndZOrder) {
  Form* low = addForm("L");
  Form* high = addForm("H");
  Form* top = addForm("T");
  high->zOrder = 5;
  top->flags |= Control::alwaysOnTop;
  addProbe(&root(), "p", 0, 0, 10, 10);  // not a form: skipped by the walk
  EXPECT_EQ(top->stackingKey(), 0xC0000000u);
  EXPECT_EQ(high->stackingKey(), 0x80000005u);

  low->bringToFront();
  EXPECT_EQ(names(&root()), "LHTp");
  high->bringToFront();
  EXPECT_EQ(names(&root()), "LHTp");
  top->bringToFront();
  EXPECT_EQ(names(&root()), "LHTp");
  // Equal keys: the form goes above the other.
  Form* other = addForm("O");
  root().insertChild(other, low);
  EXPECT_EQ(names(&root()), "OLHTp");
  other->bringToFront();
  EXPECT_EQ(names(&root()), "LOHTp");

  // A consumed press brings a form with setForegroundOnLB up among its class.
  Form* second = addForm("S", 100, 100);
  root().insertChild(second, low);  // lowest
  high->flags |= Control::hidden;
  top->flags |= Control::hidden;
  other->flags |= Control::hidden;
  low->flags |= Control::hidden;
  root().findChild("p", false)->flags |= Control::hidden;
  ui().mouseEvent(MouseEventType::lbDown, {150, 150});
  EXPECT_EQ(names(&root()), "LOSHTp");
}

// A control that takes no point itself and passes missed events on to its children (a
// panel without a skin).
class Frame : public Probe {
 public:
  bool hitTest(Tvec<short, 2>) override { return false; }
};

// A window over the world that is larger than what it draws (a 200 x 320 form at (100,
// 100) holding a 118 x 130 picture, a frame below it with a row, and a list hidden over
// the frame's place): with hitWhereDrawn only its shown children's places take a press,
// anything else of its rectangle is the world's below it.
TEST_F(FormTest, AFormThatTakesTheMouseWhereItDraws) {
  struct Case {
    const char* what;
    bool hitWhereDrawn;
    bool listShown;
    Tvec<short, 2> press;
    const char* taker;  // the probe that got the press ("" the form itself)
  };
  const Case cases[] = {
      {"on the picture", true, false, {150, 150}, "bg"},
      {"beside the picture, inside the form", true, false, {280, 150}, "world"},
      {"below the picture, over the hidden list", true, false, {150, 350}, "world"},
      {"on the frame's row", true, false, {150, 400}, "row"},
      {"on the frame beside its row: the frame takes nothing itself", true, false, {290, 410}, "world"},
      {"over the list once it is shown", true, true, {150, 350}, "list"},
      {"outside the form", true, false, {50, 50}, "world"},
      {"without the bit the form takes its whole rectangle", false, false, {280, 150}, ""},
      {"and the hidden list's place too", false, false, {150, 350}, ""},
  };
  for (const Case& k : cases) {
    SetUp();
    addProbe(&root(), "world", 0, 0, 800, 600);
    Form* f = addForm("f", 100, 100, 200, 320);
    if (k.hitWhereDrawn) f->flags |= Form::hitWhereDrawn;
    addProbe(f, "bg", 0, 0, 118, 130);
    Control* list = addProbe(f, "list", 0, 200, 200, 60);
    if (!k.listShown) list->flags |= Control::hidden;
    Control* frame = addProbe<Frame>(f, "frame", 0, 280, 200, 40);
    frame->flags |= Control::passThrough;
    addProbe(frame, "row", 0, 10, 120, 20);
    const bool consumed = ui().mouseEvent(MouseEventType::lbDown, k.press);
    EXPECT_TRUE(consumed) << k.what;
    const std::string log = eventLog();
    const std::string taker = log.substr(0, log.find(':'));
    EXPECT_EQ(taker, k.taker) << k.what << ": " << log;
    TearDown();
  }
}

TEST_F(FormTest, LoadReadsTheFormKeys) {
  auto* f = new Form;
  root().appendChild(f);
  const std::string text =
      "form=w {\n size=300,200\n minSize=120,80\n disableMove=1\n setForegroundOnLB=0\n"
      " resizingZone=1,2,3,4\n zOrder=-7\n passThrough=1\n children { control=c { }\n }\n}";
  f->loadFromText(text.data(), static_cast<int>(text.size()), 0, {0, 0}, false);
  EXPECT_EQ(f->minSize, (Tvec<short, 2>{120, 80}));
  EXPECT_EQ(f->flags & (Form::disableMove | Form::setForegroundOnLB | Control::passThrough),
            Form::disableMove | Control::passThrough);
  EXPECT_EQ(f->resizingZone[3], 4);
  EXPECT_EQ(f->zOrder, -7);
  EXPECT_TRUE(f->findChild("c", false));
  EXPECT_TRUE(f->flags & Control::variableSize);

  auto* d = new Form;
  root().appendChild(d);
  const std::string plain = "form=d {\n size=40,30\n}";
  d->loadFromText(plain.data(), static_cast<int>(plain.size()), 0, {0, 0}, false);
  EXPECT_EQ(d->minSize, (Tvec<short, 2>{40, 30}));
  EXPECT_TRUE(d->flags & Form::setForegroundOnLB);
  EXPECT_EQ(d->resizingZone[0], 30);
  EXPECT_EQ(d->resizingZone[2], 30);
}

}  // namespace
}  // namespace ui_test
