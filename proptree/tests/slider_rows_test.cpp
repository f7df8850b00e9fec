// Slider rows edited with the mouse, the arrow keys and as text; the icon row and the
// icon toggle; a slider row copied onto another.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/window.h"
#include "proptree/slider_rows.h"
#include "proptree/tests/edited_object.h"
#include "proptree/tests/row_drawing.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_clipboard.h"
#include "proptree/tree_impl.h"
#include "widgets/color.h"

namespace {

using namespace proptree_test;
using ww::PropertyRow;
using ww::PropertyRowSliderf;
using ww::PropertyRowSlideri;

// The strip below the row's line is 102 pixels wide from x = 10, so that x = 11 + n is
// n percent of the range.
template <class Row>
void placeStrip(Row& row) {
  // The row spans x = 0 to 112 and its text starts at 10, which leaves the 102 pixels. One pixel
  // at either end lies outside the inner width, so x = 11 is 0 percent and x = 111 is 100 percent.
  row.position = ww::Vect2(0, 0);
  row.size = ww::Vect2(112, PropertyRow::kLineHeight + row.extraHeight());
  row.textX = 10;
}

template <class Row, class Value>
refl::SharedPtr<Row> slider(Value minValue, Value maxValue, Value step, Value value) {
  // The fields are set directly, with no check of the value against the range. The case "minimum
  // equals maximum" below starts at 0 in a range from 0.5 to 0.5, and the click has to bring the
  // value inside.
  refl::SharedPtr<Row> row(new Row);
  row->value.minValue = minValue;
  row->value.maxValue = maxValue;
  row->value.step = step;
  row->value.value = value;
  placeStrip(*row);
  return row;
}

// A click turns the mouse position into a fraction of the range, rounds down to a whole step and
// clamps to the ends. At 74 percent of 0 to 1 with step 0.25 that is 0.74, which holds two whole
// steps, so 0.5. Rounding to the nearest step would give 0.75.
TEST(SliderRowTest, AClickSetsTheValueSnappedDownToAStepAndClamped) {
  struct Case {
    const char* what;
    float minValue, maxValue, step;
    int percent;  // of the strip's inner width
    float want;
  } cases[] = {
      {"three quarters", 0, 1, 0.25f, 75, 0.75f},
      {"just left of three quarters", 0, 1, 0.25f, 74, 0.5f},
      {"step 0 follows the mouse", 0, 1, 0, 37, 0.37f},
      {"beyond the right end", 0, 1, 0.25f, 180, 1.0f},
      {"beyond the left end", 0, 1, 0.25f, -30, 0.0f},
      {"minimum equals maximum", 0.5f, 0.5f, 0.1f, 20, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto row = slider<PropertyRowSliderf>(c.minValue, c.maxValue, c.step, 0.0f);
    row->setValueFromPoint(11 + c.percent);
    EXPECT_FLOAT_EQ(row->value.value, c.want);
  }

  auto whole = slider<PropertyRowSlideri>(0, 100, 10, 0);
  whole->setValueFromPoint(11 + 57);
  EXPECT_EQ(whole->value.value, 50);
  // A step of 0 means no snapping, so it must not be used as a divisor. The same click at 57
  // percent now gives 57 where step 10 gave 50.
  whole->value.step = 0;
  whole->setValueFromPoint(11 + 57);
  EXPECT_EQ(whole->value.value, 57);
  // A range wider than an int holds is spanned in floating point.
  auto wide = slider<PropertyRowSlideri>(INT_MIN, INT_MAX, 0, 0);
  // INT_MAX - INT_MIN is 4294967295 and would overflow an int. Half of it added to INT_MIN is
  // -0.5, and 0 is what remains once the fraction is dropped.
  wide->setValueFromPoint(11 + 50);
  EXPECT_EQ(wide->value.value, 0);
  auto fixed = slider<PropertyRowSlideri>(7, 7, 1, 7);
  // With both ends at 7 the click position cannot matter, here 90 percent along.
  fixed->setValueFromPoint(11 + 90);
  EXPECT_EQ(fixed->value.value, 7);
}

// A key press adds or subtracts one step and then clamps: 95 + 10 stops at 100, and 5 - 10 stops
// at 0. Near the end of int, 2147483640 + 10 does not fit the type, so the sum has to be limited
// before it can overflow.
TEST(SliderRowTest, LeftAndRightMoveOneStepWithinTheRangeAsOneChange) {
  registerTestRows();
  struct Case {
    const char* what;
    int minValue, maxValue, step, value;
    int key;
    int want;
  } cases[] = {
      {"Right from 95", 0, 100, 10, 95, 39, 100},
      {"Left from 5", 0, 100, 10, 5, 37, 0},
      {"Right from 40", 0, 100, 10, 40, 39, 50},
      {"minimum equals maximum", 7, 7, 3, 7, 39, 7},
      {"near the end of int", 0, 2147483647, 10, 2147483640, 39, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RowTree tree;
    tree.model()->setUndoEnabled(true);
    auto* row = add<PropertyRowSlideri>(tree.model()->root());
    row->value.minValue = c.minValue;
    row->value.maxValue = c.maxValue;
    row->value.step = c.step;
    row->value.value = c.value;
    ChangeCounter changes;
    tree.model()->signalChanged.connect(&changes, &ChangeCounter::count);
    EXPECT_TRUE(row->handleKey(&tree, ww::KeyPress(c.key, 0)));
    EXPECT_EQ(row->value.value, c.want);
    // This holds for the 7 to 7 range too: a press that cannot move the value is still taken,
    // recorded as one undo step and announced once.
    EXPECT_EQ(tree.model()->undoStack().size(), 1u);
    EXPECT_EQ(changes.n, 1);
  }
  PropertyRowSliderf real;
  real.value.step = 0.25f;
  real.value.value = 0.5f;
  // The row stands alone and the tree is null, so the step has to work without a model to record
  // or announce it.
  EXPECT_TRUE(real.handleKey(nullptr, ww::KeyPress(39, 0)));
  EXPECT_FLOAT_EQ(real.value.value, 0.75f);
  EXPECT_FALSE(real.handleKey(nullptr, ww::KeyPress(38, 0)));  // Up is not the slider's
}

TEST(SliderRowTest, TextEditsAndDefaults) {
  PropertyRowSliderf real;
  EXPECT_EQ(real.value.maxValue, 1.0f);
  EXPECT_EQ(real.value.step, 1.0f);
  EXPECT_EQ(real.extraHeight(), 12);
  EXPECT_EQ(real.minimalWidgetWidth(), 40);
  // The result tells whether the value changed, so the same text given a second time returns
  // false. Typed text is not snapped either: 0.3 is kept although the step is 1.
  EXPECT_TRUE(real.setValueFromString("0.3"));
  EXPECT_EQ(real.valueText(), "0.3");
  EXPECT_FALSE(real.setValueFromString("0.3"));
  PropertyRowSlideri whole;
  EXPECT_EQ(whole.value.maxValue, 100);
  EXPECT_EQ(whole.value.step, 10);
  // The integer row drops the fraction, giving 12, and does not snap it down to 10.
  EXPECT_TRUE(whole.setValueFromString("12.9"));
  EXPECT_EQ(whole.valueText(), "12");
}

struct Tuned {
  float gain = 0.5f;
  float other = 2.0f;
  bool on = false;
  void serialize(refl::Archive& ar) {
    // The decorators and the toggle are locals that end with this call. Rows built from them have
    // to keep their own copies, and the tests below check that the pointers inside those copies
    // are null.
    ww::SliderDecoratorf gainSlider(gain, 0.0f, 1.0f, 0.25f);
    ar(gainSlider, "gain", "Gain");
    ww::SliderDecoratorf otherSlider(other, 0.0f, 10.0f, 1.0f);
    ar(otherSlider, "other", "Other");
    // The picture lines are static so that they outlive the icons and rows made from them.
    static const char* const kOn[] = {"1 1 1 1", ". c #FFFFFF", "."};
    static const char* const kOff[] = {"2 1 1 1", ". c #000000", ".."};
    ww::IconToggle toggle(on, ww::Icon(kOn), ww::Icon(kOff));
    ar(toggle, "toggle", "Toggle");
  }
};

class SliderObjectTest : public EditedObjectTest<Tuned> {};

// The model hears of a drag once, at the release; the mouse is the tree's meanwhile.
TEST_F(SliderObjectTest, ADragInTheStripIsOneChangeWithTheMouseCaptured) {
  auto* gain = row<PropertyRowSliderf>("gain");
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(gain->value.valuePointer, nullptr);
  const ww::Rect strip = gain->extraRect();
  ASSERT_GT(strip.width(), 2);
  ASSERT_EQ(strip.height(), 12);
  bool changed = false;
  // Five pixels above the strip is the row's own line. The press is refused and leaves no undo
  // step behind.
  EXPECT_FALSE(gain->mousePressed(tree.get(), ww::Vect2(strip.minX + 5, strip.minY - 5), changed));
  EXPECT_EQ(undoSteps(), 0u);

  ChangeCounter changes;
  model()->signalChanged.connect(&changes, &ChangeCounter::count);
  // The press itself already sets the value: the strip's left edge is the minimum, so gain goes
  // from 0.5 to 0.
  EXPECT_TRUE(gain->mousePressed(tree.get(), ww::Vect2(strip.minX, strip.minY + 5), changed));
  EXPECT_EQ(gain->value.value, 0.0f);
  EXPECT_EQ(plat::captureWindow(), tree->impl()->handle());
  // This is 40 pixels beyond the strip. The capture keeps the mouse with the tree out there, and
  // the value is clamped to 1.
  gain->mouseDragged(tree.get(), ww::Vect2(strip.maxX + 40, strip.minY + 5));
  EXPECT_EQ(gain->value.value, 1.0f);
  EXPECT_EQ(changes.n, 0);
  // The undo step exists before the release, while no change has been announced yet. Recording it
  // later would store a value the drag had already altered.
  EXPECT_EQ(undoSteps(), 1u);
  gain->mouseReleased(tree.get(), ww::Vect2(strip.maxX + 40, strip.minY + 5));
  EXPECT_EQ(changes.n, 1);
  EXPECT_EQ(plat::captureWindow(), nullptr);
  // The release also writes the object, with no call to apply.
  EXPECT_EQ(object.gain, 1.0f);
}

TEST_F(SliderObjectTest, ASliderPastedOntoAnotherMovesTheWholeDecorator) {
  // The pool is declared before the clipboard that is given its address, so it is destroyed after
  // it.
  ww::RowStringPool pool;  // the texts of pasted rows
  ww::TreeClipboard clipboard(tree.get(), &pool, model(), 0);
  ASSERT_TRUE(clipboard.copy(row("gain")));
  ASSERT_TRUE(clipboard.paste(row("other"), false));
  // The row is looked up after the paste, since a pointer taken earlier might name a row that has
  // been replaced.
  auto* other = row<PropertyRowSliderf>("other");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->value.value, 0.5f);
  EXPECT_EQ(other->value.minValue, 0.0f);
  EXPECT_EQ(other->value.maxValue, 1.0f);
  EXPECT_EQ(other->value.step, 0.25f);
  // A pointer carried over from the copied row could send later writes to the wrong variable.
  EXPECT_EQ(other->value.valuePointer, nullptr);
  tree->apply();
  EXPECT_EQ(object.other, 0.5f);
  EXPECT_EQ(object.gain, 0.5f);
}

TEST_F(SliderObjectTest, AToggleFlipsItsPictureAndThenTheCallersBool) {
  // With immediate updates on, activating the toggle would write the object at once and the check
  // before apply would fail.
  tree->immediateUpdate = false;
  auto* toggle = row<ww::PropertyRowIconToggle>("toggle");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->value.variable, nullptr);
  EXPECT_EQ(toggle->minimalWidgetWidth(), 3);
  EXPECT_EQ(toggle->valueWText(), u"false");
  EXPECT_TRUE(toggle->activate(tree.get(), false));
  EXPECT_EQ(toggle->valueWText(), u"true");
  EXPECT_FALSE(object.on) << "not before the rows are applied";
  tree->apply();
  EXPECT_TRUE(object.on);
  EXPECT_EQ(undoSteps(), 1u);
}

TEST(IconRowTest, AnIconRowShowsItsPictureAndNeverWritesBack) {
  static const char* const kLines[] = {"3 2 1 1", ". c #FF0000", "...", "..."};
  const ww::Icon icon(kLines);
  ww::PropertyRowIcon row(&icon, sizeof icon, "i", "I");
  EXPECT_EQ(row.icon.source, icon.source);
  // The picture is 3 pixels wide and the row asks for 2 more.
  EXPECT_EQ(row.minimalWidgetWidth(), 5);
  EXPECT_FALSE(row.takesFocus());
  EXPECT_FALSE(row.activate(nullptr, true));
  // The size passed in is compared with that of an icon. On a mismatch the pointer is not read and
  // the row's icon stays empty.
  ww::PropertyRowIcon wrongSize(&icon, 4, "i", "I");
  EXPECT_EQ(wrongSize.icon.source, nullptr);

  ww::Icon target;
  EXPECT_FALSE(row.writeValueTo(&target, sizeof target));
  EXPECT_EQ(target.source, nullptr);
  refl::SharedPtr<PropertyRow> copy = row.clone();
  EXPECT_EQ(static_cast<ww::PropertyRowIcon&>(*copy).icon.source, icon.source);
  EXPECT_STREQ(copy->typeName, ww::PropertyRowIcon().typeName);
}

class SliderDrawingTest : public RowDrawingTest {};

TEST_F(SliderDrawingTest, TheValueTextAboveTheBarInTheStrip) {
  auto half = slider<PropertyRowSliderf>(0.0f, 1.0f, 0.25f, 0.5f);
  EXPECT_EQ(textsOf(draw(*half)), (std::vector<std::u16string>{u"0.5"}));
  // The bar follows the value text.
  EXPECT_GT(draw(*half).size(), draw(ww::PropertyRowNumeric<float>("n", "n", 0.5f)).size());
}

TEST_F(SliderDrawingTest, AnEmptyRangeDrawsTheBarAtItsStart) {
  // Keeps just the filled shapes, in drawing order. The two rows below show different value texts,
  // so their complete lists of calls could not be equal.
  const auto filledPaths = [](const std::vector<plat::DrawCall>& calls) {
    std::vector<std::vector<plat::PathElement>> out;
    for (const plat::DrawCall& c : calls)
      if (c.op == plat::DrawOp::GpFillPath) out.push_back(c.path);
    return out;
  };
  // Placing the value in a range of zero width would divide 0 by 0. The bar has to be drawn as for
  // fraction 0, which the second row gives with value 0 in 0 to 1.
  auto empty = slider<PropertyRowSliderf>(0.5f, 0.5f, 0.1f, 0.5f);
  auto atStart = slider<PropertyRowSliderf>(0.0f, 1.0f, 0.1f, 0.0f);
  EXPECT_EQ(filledPaths(draw(*empty)), filledPaths(draw(*atStart)));
}

}  // namespace
