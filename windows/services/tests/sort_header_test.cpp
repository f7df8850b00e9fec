// The sorting column headers: which arrow shows, its frame, and the clicks taken.
#include <gtest/gtest.h>

#include "interface/core/tests/ui_fixture.h"
#include "interface/skin/picture_box.h"
#include "windows/services/sort_header.h"

namespace {

// Builds a header of four columns with one arrow each and drives setSortArrows and pollSortHeader
// on it. Clicks are planted directly in a column's event counter, so no mouse input passes through
// the interface. A poll takes a click out of that counter, updates the caller's column and
// direction and redraws the arrows, which expectArrows then compares with the expected state.
class SortHeaderTest : public ui_test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    header = ui_test::addProbe<DControl>(&root(), "head", 0, 0, 300, 20);
    for (int i = 0; i < 4; ++i) {
      Control* column = ui_test::addProbe<DControl>(header, "column", short(i * 60), 0, 60, 20);
      auto* arrow = ui_test::addProbe<PictureBox>(column, "arrow", 50, 5, 8, 8);
      arrow->cell[2] = 2;  // two frames across: up, down
      arrows[i] = arrow;
    }
  }
  // Sets the counter outright rather than adding to it. The index follows sibling order, which
  // matches the order in which SetUp adds the columns.
  void clicks(int index, int count) {
    Control* c = header->firstChild();
    for (int i = 0; i < index; ++i) c = c->nextSibling();
    c->eventCounts[int(MouseEventType::lbClick)] = std::uint8_t(count);
  }
  int clicksLeft(int index) {
    Control* c = header->firstChild();
    for (int i = 0; i < index; ++i) c = c->nextSibling();
    return c->eventCounts[int(MouseEventType::lbClick)];
  }
  // Checks the frame of hidden arrows too: the direction goes to all four, not just the visible
  // one. A column outside 0 to 3 expects no visible arrow.
  void expectArrows(int column, bool descending) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ((arrows[i]->flags & Control::hidden) == 0, i == column);
      EXPECT_EQ(arrows[i]->cell[0], descending ? 1 : 0);
    }
  }
  Control* header = nullptr;
  PictureBox* arrows[4] = {};
};

TEST_F(SortHeaderTest, OnlyTheSortColumnShowsItsArrowInTheDirectionsFrame) {
  // The columns -1 and 7 name no column of this header, so every arrow must hide while still
  // taking the frame.
  const struct {
    int column;
    bool descending;
  } cases[] = {{0, false}, {2, true}, {3, false}, {-1, true}, {7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    setSortArrows(*header, c.column, c.descending);
    expectArrows(c.column, c.descending);
  }
}

TEST_F(SortHeaderTest, AHiddenArrowGivesUpTheMouseCapture) {
  // Arrow 1 is hidden by sorting on column 0 and must let go of the mouse. Arrow 0 stays visible
  // below when only the direction turns, so it keeps the capture.
  ui().setCapture(arrows[1], false);
  setSortArrows(*header, 0, false);
  EXPECT_EQ(ui().capture.get(), nullptr);
  ui().setCapture(arrows[0], false);
  setSortArrows(*header, 0, true);
  EXPECT_EQ(ui().capture.get(), arrows[0]);
  ui().setCapture(nullptr, false);
}

TEST_F(SortHeaderTest, AClickChangesTheColumnOrReversesTheSameOne) {
  const struct {
    int clicked;  // -1: none
    int column;
    bool descending;
    bool polled;
    int columnAfter;
    bool descendingAfter;
  } cases[] = {
      {-1, 1, false, false, 1, false},  // nothing clicked: nothing changes
      {2, 1, false, true, 2, false},    // another column keeps the direction
      {2, 1, true, true, 2, true},
      {1, 1, false, true, 1, true},  // the same column reverses
      {1, 1, true, true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clicked << " " << c.column << " " << c.descending);
    setSortArrows(*header, c.column, c.descending);
    if (c.clicked >= 0) clicks(c.clicked, 1);
    int column = c.column;
    bool descending = c.descending;
    EXPECT_EQ(pollSortHeader(*header, column, descending), c.polled);
    EXPECT_EQ(column, c.columnAfter);
    EXPECT_EQ(descending, c.descendingAfter);
    expectArrows(c.columnAfter, c.descendingAfter);
    // The click was used up by the poll, so a second poll would not reverse the direction again.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(clicksLeft(i), 0);
  }
}

// From column 0 ascending, the polls give 1 ascending, 1 descending and 3 descending, and the
// fourth finds nothing. Column 3 waits until column 1 has no clicks left.
TEST_F(SortHeaderTest, OnePollTakesOneClickFromTheFirstClickedColumn) {
  clicks(1, 2);
  clicks(3, 1);
  int column = 0;
  bool descending = false;
  ASSERT_TRUE(pollSortHeader(*header, column, descending));
  EXPECT_EQ(column, 1);
  EXPECT_EQ(clicksLeft(1), 1);
  EXPECT_EQ(clicksLeft(3), 1);
  ASSERT_TRUE(pollSortHeader(*header, column, descending));  // the second click on 1 reverses
  EXPECT_EQ(column, 1);
  EXPECT_TRUE(descending);
  ASSERT_TRUE(pollSortHeader(*header, column, descending));
  EXPECT_EQ(column, 3);
  EXPECT_TRUE(descending);
  EXPECT_FALSE(pollSortHeader(*header, column, descending));
  expectArrows(3, true);
}

}  // namespace
