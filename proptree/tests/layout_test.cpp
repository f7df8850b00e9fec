// Row layout with the fixed-advance measurer (7 pixels a character, texts measured 3
// wider): line geometry, shrinking, the value column, the hit test, the measurement
// cache, and what painting a row records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/window.h"
#include "proptree/numeric_rows.h"
#include "proptree/property_tree.h"
#include "proptree/row_paint.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_model.h"
#include "proptree/value_rows.h"
#include "widgets/drawing.h"

namespace {

using plat::DrawCall;
using plat::DrawOp;
using proptree_test::add;
using proptree_test::FakeContainer;
using ww::PropertyRow;
using ww::Rect;
using ww::Vect2;
using IntRow = ww::PropertyRowNumeric<int>;

// Width of a measured text: 7 pixels a character plus 3.
int textWidthOf(const char* text) { return int(std::char_traits<char>::length(text)) * 7 + 3; }

// Counts what is measured.
class CountingMeasurer : public plat::FixedAdvanceMeasurer {
 public:
  plat::Point extent(const plat::LogFont& font, std::u16string_view text) override {
    measured.emplace_back(text);
    return FixedAdvanceMeasurer::extent(font, text);
  }
  std::vector<std::u16string> measured;
};

// A widget before the text with no width of its own.
class EmptyBeforeRow : public PropertyRow {
 public:
  using PropertyRow::PropertyRow;
  int widgetPlace() const override { return ww::PLACE_BEFORE_TEXT; }
};

class FocusTree : public ww::PropertyTree {
 public:
  bool hasFocusOrInplaceInFocus() const override { return focused; }
  bool focused = false;
};

class LayoutTest : public ::testing::Test {
 protected:
  LayoutTest() : previous_(plat::setTextMeasurer(&measurer)) {
    ww::DrawingResources::instance().acquire();
    root = tree.model()->root();
  }
  ~LayoutTest() override {
    ww::DrawingResources::instance().release();
    plat::setTextMeasurer(previous_);
  }

  // Both passes over an area of that width from x = 0; returns the content height.
  int layout(int width) {
    root->measure(&tree);
    int lineY = 0;
    int spare = 0;
    root->place(&tree, Rect(0, 0, width, 1000), 0, 0, &lineY, &spare);
    return lineY;
  }

  CountingMeasurer measurer;
  FocusTree tree;
  PropertyRow* root;

 private:
  plat::TextMeasurer* previous_;
};

TEST_F(LayoutTest, ValueColumnStartsAtItsFractionOrAfterTheText) {
  auto* shortName = add<IntRow>(root, "a", "a", 0);
  const char* longName = "a name longer than the column";
  auto* longRow = add<IntRow>(root, "l", longName, 0);
  EXPECT_EQ(layout(400), 42);

  EXPECT_EQ(shortName->position, Vect2(0, 0));
  EXPECT_EQ(shortName->expanderWidth, 21);
  EXPECT_EQ(shortName->textX, 21);
  EXPECT_EQ(shortName->textWidth, textWidthOf("a"));
  EXPECT_EQ(shortName->widgetX, 200);
  EXPECT_EQ(shortName->widgetWidth, 200);  // stretched to the right edge
  EXPECT_EQ(shortName->size, Vect2(400, 21));

  EXPECT_EQ(longRow->position, Vect2(0, 21));
  EXPECT_EQ(longRow->widgetX, 21 + textWidthOf(longName));
  EXPECT_EQ(longRow->widgetX + longRow->widgetWidth, 400);
}

TEST_F(LayoutTest, InlinedRowsShareTheLineAndItsSpareWidth) {
  PropertyRow* s = add(root, "s", "s", "S");
  auto* x = add<IntRow>(s, "x", "^x", 0);
  auto* y = add<IntRow>(s, "y", "^y", 0);
  EXPECT_EQ(layout(400), 21);  // one line

  EXPECT_TRUE(x->inlined);
  EXPECT_EQ(s->minimalWidth, 10 + 2 * (10 + 40));
  EXPECT_EQ(s->stretchCount, 2);
  EXPECT_EQ(s->textX, 21);
  // The widgets start at the value column; the 100 spare pixels are split evenly.
  EXPECT_EQ(x->position, Vect2(200, 0));
  EXPECT_EQ(x->textX, 200);
  EXPECT_EQ(x->widgetX, 210);
  EXPECT_EQ(x->widgetWidth, 90);
  EXPECT_EQ(y->position, Vect2(300, 0));
  EXPECT_EQ(y->widgetX, 310);
  EXPECT_EQ(y->widgetWidth, 90);
  EXPECT_EQ(s->size, Vect2(400, 21));
  EXPECT_EQ(x->expanderWidth, 0);
}

// An element of a container with two inlined ints: the element's index text (" 0.",
// 24 wide) goes first, then every text of the line shrinks by one factor; the widgets
// keep their minimal widths.
TEST_F(LayoutTest, NarrowLinesShrinkTheirTextsIndexFirst) {
  auto* list = add<FakeContainer>(root, "list", "list");
  auto* element = add<IntRow>(list, "e", "e", 0);
  auto* x = add<IntRow>(element, "x", "^x", 0);
  auto* y = add<IntRow>(element, "y", "^y", 0);
  list->expanded = true;

  struct Case {
    int width;
    int elementText, childText, widgetWidth, lastWidgetWidth;
  } cases[] = {
      // Room for everything: the three widgets share 192 pixels, the last one also
      // takes the 2 left at the edge.
      {400, 24, 10, 104, 106},
      {176, 0, 7, 40, 40},  // 30 short: the index's 24, then a factor of 0.7 for the rest
      {100, 0, 0, 40, 40},  // nothing left for texts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    layout(c.width);
    EXPECT_EQ(element->position, Vect2(21, 21));
    EXPECT_EQ(element->measuredTextWidth, 24);
    EXPECT_EQ(element->textWidth, c.elementText);
    EXPECT_EQ(x->textWidth, c.childText);
    EXPECT_EQ(y->textWidth, c.childText);
    EXPECT_EQ(element->widgetWidth, c.widgetWidth);
    EXPECT_EQ(x->widgetWidth, c.widgetWidth);
    EXPECT_EQ(y->widgetWidth, c.lastWidgetWidth);
  }
}

// A fixed 100-pixel widget at the value column ends some pixels short of the edge.
TEST_F(LayoutTest, WidgetsOneToThreePixelsShortMeetTheEdge) {
  auto* row = add<IntRow>(root, "a", ">100>a", 0);
  struct Case {
    int width, widgetWidth;
  } cases[] = {{202, 101}, {204, 102}, {206, 103}, {208, 100}};
  for (const Case& c : cases) {
    layout(c.width);
    EXPECT_EQ(row->widgetX, c.width / 2) << c.width;
    EXPECT_EQ(row->widgetWidth, c.widgetWidth) << c.width;
  }
}

TEST_F(LayoutTest, WidgetsBeforeTheText) {
  auto* check = add<ww::PropertyRowBool>(root, "b", "b", true);
  auto* empty = add<EmptyBeforeRow>(root, "e", "e", "");
  layout(300);
  EXPECT_EQ(check->widgetX, 21);
  EXPECT_EQ(check->widgetWidth, 21);
  EXPECT_EQ(check->textX, 42);
  EXPECT_EQ(empty->widgetX, -1000);
  EXPECT_EQ(empty->textX, 21);
}

TEST_F(LayoutTest, EmptyTextsAreNeverMeasuredAndUnchangedOnesNotAgain) {
  auto* whole = add<IntRow>(root, "w", "<", 0);  // visible, with an empty text
  PropertyRow* s = add(root, "s", "s", "S");
  add<IntRow>(s, "x", "x", 0);
  s->expanded = true;
  layout(300);
  EXPECT_EQ(whole->measuredTextWidth, 0);
  EXPECT_EQ(measurer.measured, (std::vector<std::u16string>{u"root", u"s", u"x"}));

  measurer.measured.clear();
  layout(300);
  EXPECT_TRUE(measurer.measured.empty());

  s->setLabel("sum");
  layout(300);
  EXPECT_EQ(measurer.measured, std::vector<std::u16string>{u"sum"});
  EXPECT_EQ(s->measuredTextWidth, textWidthOf("sum"));
}

TEST_F(LayoutTest, ClicksFindTheDeepestRowOfALine) {
  PropertyRow* a = add(root, "a", "a", "S");
  PropertyRow* b = add<IntRow>(a, "b", "b", 0);
  auto* c = add<IntRow>(a, "c", "^c", 0);
  a->expanded = true;
  layout(400);
  ASSERT_EQ(b->position, Vect2(21, 21));

  EXPECT_EQ(root->rowAtPoint(&tree, Vect2(5, 30)), b);  // left of b's indentation
  EXPECT_EQ(root->rowAtPoint(&tree, Vect2(c->widgetX + 5, 10)), c);
  EXPECT_EQ(root->rowAtPoint(&tree, Vect2(30, 10)), a);
  EXPECT_EQ(root->rowAtPoint(&tree, Vect2(30, 500)), nullptr);

  // Collapsed, a's hidden child is not asked even where its old geometry lies over a;
  // the inlined child still is.
  a->setExpandedRecursive(false);
  layout(400);
  b->position = a->position;
  b->size = a->size;
  EXPECT_EQ(root->rowAtPoint(&tree, Vect2(30, 10)), a);
  EXPECT_EQ(root->rowAtPoint(&tree, Vect2(c->widgetX + 5, 10)), c);
}

// ---- Painting ------------------------------------------------------------------------

class PaintTest : public LayoutTest {
 protected:
  PaintTest() {
    dc = plat::createCompatibleDC(0);
    bitmap = plat::createCompatibleBitmap(dc, 400, 100);
    old_ = plat::selectObject(dc, bitmap);
  }
  ~PaintTest() override {
    plat::selectObject(dc, old_);
    plat::deleteObject(bitmap);
    plat::deleteDC(dc);
  }
  std::vector<DrawCall> callsOf(DrawOp op) const {
    std::vector<DrawCall> out;
    for (const DrawCall& c : *plat::drawCalls(dc))
      if (c.op == op) out.push_back(c);
    return out;
  }
  std::vector<std::u16string> texts() const {
    std::vector<std::u16string> out;
    for (const DrawCall& c : callsOf(DrawOp::GpDrawString)) out.push_back(c.text);
    return out;
  }
  static uint32_t sys(int index) { return ww::systemColor(index).GetValue(); }

  plat::HDC dc = 0;
  plat::HBITMAP bitmap = 0;

 private:
  plat::HGDIOBJ old_ = 0;
};

TEST_F(PaintTest, PlainRowDrawsUnderlineEntryBoxAndName) {
  auto* row = add<IntRow>(root, "speed", "speed", 12);
  layout(400);
  row->paint(dc, &tree);

  // The underline: one gradient pixel row 3 above the bottom, one pixel in from each end.
  const auto rects = callsOf(DrawOp::GpFillRectangle);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].fill.kind, plat::Fill::Gradient);
  EXPECT_EQ(rects[0].x, float(row->textX));
  EXPECT_EQ(rects[0].y, 18.0f);
  EXPECT_EQ(rects[0].h, 1.0f);
  EXPECT_EQ(rects[0].w, float(400 - row->textX - 3 - 2));

  // No selection: the only filled path is the entry box, a vertical gradient.
  const auto fills = callsOf(DrawOp::GpFillPath);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].fill.kind, plat::Fill::Gradient);
  EXPECT_EQ(fills[0].fill.blendColors,
            (std::vector<uint32_t>{sys(plat::COLOR_BTNFACE), sys(plat::COLOR_WINDOW), sys(plat::COLOR_WINDOW)}));
  EXPECT_EQ(fills[0].fill.blendPositions, (std::vector<float>{0.0f, 0.4f, 1.0f}));
  EXPECT_EQ(texts(), (std::vector<std::u16string>{u"12", u"speed"}));
  const auto strings = callsOf(DrawOp::GpDrawString);
  EXPECT_EQ(strings[1].fill.color, sys(plat::COLOR_BTNTEXT));
  EXPECT_EQ(strings[1].x, float(row->textX));
}

TEST_F(PaintTest, SelectedRowsFillWithTheFocusColour) {
  auto* row = add<IntRow>(root, "speed", "speed", 12);
  row->selected = true;
  layout(400);
  for (bool focused : {false, true}) {
    SCOPED_TRACE(focused);
    tree.focused = focused;
    const std::size_t before = plat::drawCalls(dc)->size();
    row->paint(dc, &tree);
    std::vector<DrawCall> calls(plat::drawCalls(dc)->begin() + long(before), plat::drawCalls(dc)->end());
    const uint32_t colour = sys(focused ? plat::COLOR_HIGHLIGHT : plat::COLOR_3DDKSHADOW);
    // First the background, from the expander's right edge less 2.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[1].op, DrawOp::GpFillPath);
    EXPECT_EQ(calls[1].fill.color, colour);
    EXPECT_EQ(calls[1].path.front().x, 19.0f);
    EXPECT_EQ(calls[2].op, DrawOp::GpDrawPath);
    EXPECT_EQ(calls[2].penColor, (colour & 0xFFFFFF) | (0xFFu / 4) << 24);
    const DrawCall& name = calls.back();
    EXPECT_EQ(name.text, u"speed");
    EXPECT_EQ(name.fill.color, sys(plat::COLOR_HIGHLIGHTTEXT));
  }
}

TEST_F(PaintTest, ALineWithASelectedInlinedRowIsTinted) {
  PropertyRow* s = add(root, "s", "s", "S");
  auto* x = add<IntRow>(s, "x", "^x", 1);
  x->selected = true;
  layout(400);
  s->paint(dc, &tree);
  const auto fills = callsOf(DrawOp::GpFillPath);
  ASSERT_EQ(fills.size(), 1u);  // the structure draws no widget
  const Gdiplus::Color face = ww::systemColor(plat::COLOR_BTNFACE);
  const Gdiplus::Color dark = ww::systemColor(plat::COLOR_3DDKSHADOW);
  const auto mix = [](int a, int b) { return uint32_t(int(float(a) + 0.22f * float(b - a))); };
  const uint32_t tint = 0xFF000000u | mix(face.GetR(), dark.GetR()) << 16 | mix(face.GetG(), dark.GetG()) << 8 |
                        mix(face.GetB(), dark.GetB());
  EXPECT_EQ(fills[0].fill.color, tint);
  EXPECT_EQ(callsOf(DrawOp::GpDrawPath)[0].penColor, (tint & 0xFFFFFF) | (0xFFu / 8) << 24);

  // The inlined row itself: its background is its own rectangle, 1 wider on the left
  // and 1 shorter at top and bottom, and its text is drawn in the selected colour.
  x->paint(dc, &tree);
  const auto all = callsOf(DrawOp::GpFillPath);
  ASSERT_EQ(all.size(), 3u);  // the selection, then the entry box
  EXPECT_EQ(all[1].path.front().x, float(x->position.x - 1));
  EXPECT_EQ(all[1].path.front().y, 1.0f);
  EXPECT_EQ(texts().back(), u"x");
  EXPECT_EQ(callsOf(DrawOp::GpDrawString).back().fill.color, sys(plat::COLOR_HIGHLIGHTTEXT));
}

TEST_F(PaintTest, DigestFollowsTheLinesContentUpToTheWidgetOrTheEdge) {
  PropertyRow* s = add(root, "s", "s", "S");
  add<IntRow>(s, "a", "&a", 5);
  auto* counted = add<IntRow>(root, "n", "n", 1);  // a value row with a digest of its own
  add<IntRow>(counted, "m", "&m", 6);
  layout(400);
  s->paint(dc, &tree);
  const DrawCall digest = callsOf(DrawOp::GpDrawString).back();
  EXPECT_EQ(digest.text, u"5");
  EXPECT_EQ(digest.x, float(s->digestX));
  EXPECT_EQ(digest.w, float(400 - s->digestX));
  EXPECT_EQ(digest.h, 21.0f);
  EXPECT_EQ(digest.fill.color, sys(plat::COLOR_BTNSHADOW));

  // In the value column the digest only fills the gap before the widget: none here.
  counted->paint(dc, &tree);
  EXPECT_EQ(texts().back(), u"n");
}

TEST_F(PaintTest, ExpanderIsANineByNineBoxWithItsStrokes) {
  Gdiplus::Graphics graphics(dc);
  for (bool expanded : {true, false}) {
    PropertyRow::paintExpander(graphics, Rect(0, 0, 21, 21), expanded);
  }
  const auto boxes = callsOf(DrawOp::GpFillPath);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].fill.color, sys(plat::COLOR_WINDOW));
  EXPECT_EQ(boxes[0].path.front().x, 6.0f);  // from the centre (10, 10) less 4
  EXPECT_EQ(boxes[0].path.front().y, 6.0f);
  const auto lines = callsOf(DrawOp::GpDrawLine);
  ASSERT_EQ(lines.size(), 3u);
  const auto stroke = [](const DrawCall& c) { return std::vector<float>{c.x, c.y, c.w, c.h}; };
  EXPECT_EQ(stroke(lines[0]), (std::vector<float>{8, 10, 12, 10}));  // minus
  EXPECT_EQ(stroke(lines[1]), (std::vector<float>{8, 10, 12, 10}));  // plus
  EXPECT_EQ(stroke(lines[2]), (std::vector<float>{10, 8, 10, 12}));
  EXPECT_EQ(lines[0].penColor, sys(plat::COLOR_3DDKSHADOW));
}

TEST_F(PaintTest, RowWithShownChildrenPaintsItsExpanderAndInlinedRowsPaintTogether) {
  PropertyRow* s = add(root, "s", "s", "S");
  add<IntRow>(s, "a", "a", 1);
  add<IntRow>(s, "x", "^x", 2);
  layout(400);
  s->paint(dc, &tree);
  EXPECT_EQ(callsOf(DrawOp::GpDrawLine).size(), 2u);  // collapsed: a plus

  plat::HDC other = plat::createCompatibleDC(0);
  s->paintInlined(other, &tree);
  std::vector<std::u16string> drawn;
  for (const DrawCall& c : *plat::drawCalls(other)) {
    if (c.op == DrawOp::GpDrawString) drawn.push_back(c.text);
  }
  EXPECT_EQ(drawn, (std::vector<std::u16string>{u"2", u"x"}));
  plat::deleteDC(other);
}

}  // namespace
