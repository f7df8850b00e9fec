/*
 * Checks how a control's place and size come from its design rectangle, its anchors, the interface
 * scale and its parent's growth, and in what order a layout pass reaches a parent and its child.
 * The arithmetic tests set the scale on the shared interface object and compare single results,
 * calling the size update or the scaling functions directly. The order test instead builds a small
 * tree under the root, whose overrides and resize listener write to one shared event log.
 */
#include <gtest/gtest.h>

#include <climits>

#include "interface/core/tests/ui_fixture.h"

namespace ui_test {
namespace {

using LayoutTest = UiTest;

TEST_F(LayoutTest, AnchorsAndScaleTable) {
  struct Case {
    const char* what;
    int scale;
    Tvec<short, 2> parentDesign, parentSize;
    short anchors[4];
    Tvec<short, 2> designPos, designSize;
    Tvec<short, 2> pos, size;
  };
  // Growth is the parent's size less its scaled design size, and each anchor takes a percentage of
  // it: the first pair shifts the position, the second the far edge. At scale 150 a parent
  // designed 100 wide counts as 150, so at 160 it has grown by 10, and a child 10 wide with a far
  // anchor of 100 becomes 15 + 10 = 25.
  const Case cases[] = {
      {"stretch with 40 pixels of growth", 100, {100, 100}, {140, 140}, {0, 0, 100, 100},
       {10, 10}, {20, 20}, {10, 10}, {60, 60}},
      {"half anchors move by half the growth", 100, {100, 100}, {140, 100}, {50, 0, 50, 0},
       {10, 10}, {20, 20}, {30, 10}, {20, 20}},
      {"33 percent of 10 grows by 3", 100, {100, 100}, {110, 100}, {0, 0, 33, 0}, {10, 10},
       {20, 20}, {10, 10}, {23, 20}},
      {"half a pixel ties to even: 0", 100, {100, 100}, {101, 100}, {50, 0, 50, 0}, {10, 10},
       {20, 20}, {10, 10}, {20, 20}},
      {"one and a half pixels tie to even: 2", 100, {100, 100}, {103, 100}, {50, 0, 50, 0},
       {10, 10}, {20, 20}, {12, 10}, {20, 20}},
      {"scale 150 scales the corners", 150, {0, 0}, {0, 0}, {0, 0, 0, 0}, {10, 10}, {5, 5},
       {15, 15}, {8, 8}},
      {"growth is measured against the scaled parent", 150, {100, 100}, {160, 150},
       {0, 0, 100, 0}, {0, 0}, {10, 10}, {0, 0}, {25, 15}},
      {"a coordinate past 16 bits wraps", 150, {0, 0}, {0, 0}, {0, 0, 0, 0}, {30000, 0},
       {10, 10}, {-20536, 0}, {15, 15}},
  };
  for (const Case& c : cases) {
    ui().scale = c.scale;
    Control parent;
    parent.designSize = c.parentDesign;
    parent.size = c.parentSize;
    Control* child = new Control;
    parent.appendChild(child);
    for (int i = 0; i < 4; ++i) child->anchors[i] = c.anchors[i];
    child->designPos = c.designPos;
    child->designSize = c.designSize;
    // Called without a layout pass, so the parent keeps the size set by hand above.
    child->updateSize();
    EXPECT_EQ(child->pos, c.pos) << c.what;
    EXPECT_EQ(child->size, c.size) << c.what;
  }
}

TEST_F(LayoutTest, ScaleFunctionsRoundHalfAwayFromZeroAndWrap) {
  struct Case {
    int scale;
    int value;
    int expected;
  };
  // scaleUi: 16-bit results.
  const Case shorts[] = {{150, 3, 5},       {150, -3, -5}, {150, 0, 0},          {100, 17, 17},
                         {50, 1, 1},        {50, -1, -1},  {150, 30000, -20536}, {150, -30000, 20536},
                         {1000, 32767, -10}};
  // Wrapping example: 32767 at scale 1000 is 327670, and less 5 * 65536 that leaves -10.
  for (const Case& c : shorts) {
    ui().scale = c.scale;
    EXPECT_EQ(scaleUi(static_cast<short>(c.value)), c.expected) << c.scale << " " << c.value;
    // The second component is the negated value, which shows that rounding is symmetric about
    // zero.
    EXPECT_EQ(ui().scaleByPercent({static_cast<short>(c.value), static_cast<short>(-c.value)}),
              (Tvec<short, 2>{static_cast<short>(c.expected), static_cast<short>(-c.expected)}))
        << c.scale << " " << c.value;
  }
  // scaleUiInt: computed without overflow, wrapped to 32 bits.
  ui().scale = 150;
  EXPECT_EQ(scaleUiInt(2000000000), static_cast<int>(3000000000u));
  EXPECT_EQ(scaleUiInt(-2000000000), 1294967296);
  // INT_MIN * 1.5 is -3221225472, and adding 2^32 gives 1073741824.
  EXPECT_EQ(scaleUiInt(INT_MIN), 1073741824);
  EXPECT_EQ(scaleUiInt(3), 5);
}

// The order of one layout pass over a parent with one child.
class LayoutProbe : public Control {
 public:
  // Noted before the base call, so the log shows the order of entry.
  void updatePosition(int previousScale) override {
    note(std::string(name.c_str()) + ":position" + std::to_string(previousScale));
    Control::updatePosition(previousScale);
  }
  void updateSize() override {
    note(std::string(name.c_str()) + ":size");
    Control::updateSize();
  }
  void afterChildrenLayout() override { note(std::string(name.c_str()) + ":after"); }
};

class ResizeNote final : public ResizeControlListener {
 public:
  void resized(Control* c) override { note(std::string(c->name.c_str()) + ":resized"); }
};

TEST_F(LayoutTest, LayoutPassOrderAndSetPosition) {
  ui().scale = 120;
  auto* parent = new LayoutProbe;
  parent->name = "P";
  parent->designSize = {100, 50};
  root().appendChild(parent);
  auto* child = new LayoutProbe;
  child->name = "C";
  child->designPos = {10, 5};
  child->designSize = {20, 10};
  child->resizeListener = new ResizeNote;
  parent->appendChild(child);

  parent->updateLayout();
  // Positions and then sizes run parent first, while the closing calls run child first.
  EXPECT_EQ(eventLog(), "P:position120 C:position120 P:size C:size C:resized C:after P:after");
  EXPECT_EQ(child->pos, (Tvec<short, 2>{12, 6}));
  EXPECT_EQ(child->size, (Tvec<short, 2>{24, 12}));

  // A new design position lays the parent out again; the same one does nothing.
  eventLog().clear();
  child->setPosition({10, 5});
  EXPECT_EQ(eventLog(), "");
  // 20 at scale 120 gives the 24 expected below.
  child->setPosition({20, 5});
  EXPECT_EQ(eventLog(), "P:position120 C:position120 P:size C:size C:resized C:after P:after");
  EXPECT_EQ(child->pos, (Tvec<short, 2>{24, 6}));
}

}  // namespace
}  // namespace ui_test
