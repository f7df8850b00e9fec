// The row filter: the filter text's parts and the test of one text with its highlight,
// the rows a filter keeps, expands and collapses in a tree of hand-made rows, the
// highlight drawn under a matching text, and the filter field's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi.h"
#include "platform/window.h"
#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/row_filter.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_impl.h"
#include "proptree/tree_model.h"
#include "widgets/drawing.h"
#include "widgets/entry.h"
#include "widgets/tests/test_support.h"

namespace {

using proptree_test::add;
using proptree_test::TextRow;
using ww::PropertyRow;
using ww::PropertyTree;
using ww_test::pump;

TEST(RowFilterText, PartsAndMatchesWithTheirHighlight) {
  struct Case {
    const char16_t* filter;
    int part;
    const char16_t* text;
    bool matches;
    int hiStart;
    int hiEnd;
  };
  const Case cases[] = {
      {u"abc", PropertyTree::NAME, u"abc", true, 0, 3},
      {u"abc", PropertyTree::NAME, u"abcd", true, 0, 3},
      {u"abc", PropertyTree::NAME, u"ABC-X", true, 0, 3},
      {u"abc", PropertyTree::NAME, u"xabc", false, 0, 0},
      {u"*abc", PropertyTree::NAME, u"xabc", true, 1, 4},
      {u"\"abc\"", PropertyTree::NAME, u"abc", true, 0, 3},
      {u"\"abc\"", PropertyTree::NAME, u"ABC", true, 0, 3},
      {u"\"abc\"", PropertyTree::NAME, u"abcd", false, 0, 3},
      {u"a *c", PropertyTree::NAME, u"abc", true, 0, 3},
      {u"a *c", PropertyTree::NAME, u"cab", false, 0, 0},
      // After c at 2 the search for b starts at 1 (the entry's length on), finding it.
      {u"*c *b", PropertyTree::NAME, u"abc", true, 2, 2},
      {u"=5", PropertyTree::VALUE, u"5", true, 0, 1},
      {u"=5", PropertyTree::VALUE, u"15", false, 0, 0},
      {u"=5", PropertyTree::NAME, u"anything", true, 0, 0},
      {u":int", PropertyTree::TYPE, u"int", true, 0, 3},
      {u":int", PropertyTree::TYPE, u"Color", false, 0, 0},
      {u"max =5 :int", PropertyTree::NAME, u"Maximum", true, 0, 3},
      // An unclosed quote stays part of the start text.
      {u"\"ab", PropertyTree::NAME, u"\"abc", true, 0, 3},
      {u"\"ab", PropertyTree::NAME, u"abc", false, 0, 0},
      // The value part opened twice: the second start text replaces the first.
      {u"=a b=c", PropertyTree::VALUE, u"cab", true, 0, 3},
      {u"=a b=c", PropertyTree::VALUE, u"ab", false, 0, 0},
      {u"Ща", PropertyTree::NAME, u"щавель", true, 0, 2},
      {nullptr, PropertyTree::NAME, u"anything", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter ? "filter set" : "null filter") + ", case text length " +
                 std::to_string(std::u16string(c.text).size()));
    PropertyTree::RowFilter filter;
    PropertyTree::parseFilter(filter, c.filter);
    int hiStart = -1;
    int hiEnd = -1;
    EXPECT_EQ(PropertyTree::matchFilter(filter, c.text, c.part, &hiStart, &hiEnd), c.matches);
    if (c.matches) {
      EXPECT_EQ(hiStart, c.hiStart);
      EXPECT_EQ(hiEnd, c.hiEnd);
    }
    EXPECT_FALSE(PropertyTree::matchFilter(filter, nullptr, c.part));
  }
}

TEST(RowFilterText, ParsedPartsAndTheirRelevance) {
  PropertyTree::RowFilter filter;
  PropertyTree::parseFilter(filter, u"Max *Im =\"5\" :Int *Eg");
  EXPECT_EQ(filter.start[PropertyTree::NAME], u"max");
  EXPECT_EQ(filter.substrings[PropertyTree::NAME], std::vector<std::u16string>{u"im"});
  EXPECT_EQ(filter.start[PropertyTree::VALUE], u"5");
  EXPECT_TRUE(filter.exact[PropertyTree::VALUE]);
  EXPECT_EQ(filter.start[PropertyTree::TYPE], u"int");
  EXPECT_EQ(filter.substrings[PropertyTree::TYPE], std::vector<std::u16string>{u"eg"});
  EXPECT_TRUE(filter.typeRelevant(PropertyTree::TYPE));
  PropertyTree::parseFilter(filter, u"speed");
  EXPECT_FALSE(filter.typeRelevant(PropertyTree::TYPE));
  EXPECT_FALSE(filter.typeRelevant(PropertyTree::VALUE));
  EXPECT_TRUE(filter.typeRelevant(PropertyTree::NAME));
}

// A tree of hand-made rows in a shown window:
//   Body (struct Body): Speed 12 float, Count 5 int (with Unit), Tint (struct ww::Color)
//     with Red 5
//   Title abc string, with Note
//   Line (struct Line) with Flag 7 int inlined into its line
class FilterTreeTest : public ww_test::HostedWidgetTest {
 protected:
  void SetUp() override {
    HostedWidgetTest::SetUp();
    proptree_test::registerTestRows();
    tree = new proptree_test::RowTree;
    tree->setRequestSize(300, 400);
    host(tree.get());
    PropertyRow* root = tree->model()->root();
    PropertyRow* body = add<PropertyRow>(root, "body", "Body", "struct Body");
    add<TextRow>(body, "speed", "Speed", "12", "float");
    PropertyRow* count = add<TextRow>(body, "count", "Count", "5", "int");
    add<TextRow>(count, "unit", "Unit", "u", "string");
    PropertyRow* tint = add<TextRow>(body, "tint", "Tint", "", "struct ww::Color");
    add<TextRow>(tint, "red", "Red", "5", "unsigned char");
    PropertyRow* title = add<TextRow>(root, "title", "Title", "abc", "string");
    add<TextRow>(title, "note", "Note", "x", "string");
    PropertyRow* line = add<PropertyRow>(root, "line", "Line", "struct Line");
    add<TextRow>(line, "flag", "^Flag", "7", "int");
    proptree_test::refreshAllLabels(root);
    tree->update();
    pump();
  }
  void TearDown() override {
    tree = nullptr;
    HostedWidgetTest::TearDown();
  }

  // Every row below the root by name.
  std::map<std::string, PropertyRow*> rows() const {
    std::map<std::string, PropertyRow*> out;
    tree->model()->root()->walkChildren(
        [&](PropertyRow& r, PropertyTree*) {
          out[r.name] = &r;
          return ww::VISIT_CHILDREN;
        },
        tree.get());
    return out;
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const auto& [name, row] : rows())
      if (row->isShown(tree.get())) out.push_back(name);
    return out;
  }
  std::vector<std::string> expanded() const {
    std::vector<std::string> out;
    for (const auto& [name, row] : rows())
      if (row->expanded) out.push_back(name);
    return out;
  }
  void filterBy(const char16_t* text) { tree->onFilterMenuItem(text); }

  refl::SharedPtr<proptree_test::RowTree> tree;
};

using Names = std::vector<std::string>;

TEST_F(FilterTreeTest, AFilterKeepsMatchesTheirAncestorsAndTheRowsBelowThem) {
  const Names all{"body", "count", "flag", "line", "note", "red", "speed", "tint", "title", "unit"};
  EXPECT_EQ(shown(), all);
  const struct {
    const char16_t* filter;
    Names shown;
    Names expanded;
  } cases[] = {
      // Value 5: the ancestors through insideFilterMatch, opened; the row below a match.
      {u"=5", {"body", "count", "red", "tint", "unit"}, {"body", "tint"}},
      // The type part: "struct ww::Color" is tested as "Color".
      {u":col", {"body", "red", "tint"}, {"body"}},
      // Opening a line opens the rows inlined into it too.
      {u":int", {"body", "count", "flag", "line", "unit"}, {"body", "flag", "line"}},
      // A match inlined into its parent's line shows the parent and all of its rows.
      {u"=7", {"flag", "line"}, {"flag", "line"}},
      {u"*it", {"body", "count", "note", "title", "unit"}, {"body", "count"}},
      {u"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter, c.filter + std::char_traits<char16_t>::length(c.filter)));
    tree->collapseAll(nullptr);
    filterBy(c.filter);
    EXPECT_TRUE(tree->filterMode);
    EXPECT_EQ(tree->filterEntry()->textW(), c.filter);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(expanded(), c.expanded);
  }
  // Filter mode off: every row again; rows opened by a filter stay open.
  filterBy(u"=5");
  tree->setFilterMode(false);
  EXPECT_EQ(shown(), all);
  EXPECT_EQ(expanded(), (Names{"body", "tint"}));
  // Back on, the kept text applies again.
  tree->setFilterMode(true);
  EXPECT_EQ(tree->filterEntry()->textW(), u"=5");
  EXPECT_EQ(shown(), (Names{"body", "count", "red", "tint", "unit"}));
}

TEST_F(FilterTreeTest, TheMatchIsDrawnOverAHighlightOnlyInFilterMode) {
  const plat::HDC dc = plat::createCompatibleDC(0);
  auto draw = [&](bool pathEllipsis = false, bool centered = false) {
    const std::size_t before = plat::drawCalls(dc)->size();
    Gdiplus::Graphics graphics(dc);
    tree->drawFilteredString(graphics, u"abcd", PropertyTree::NAME, ww::defaultFont(), ww::Rect(10, 0, 200, 21),
                             Gdiplus::Color(255, 0, 0, 0), pathEllipsis, centered);
    return std::vector<plat::DrawCall>(plat::drawCalls(dc)->begin() + long(before), plat::drawCalls(dc)->end());
  };
  auto ops = [](const std::vector<plat::DrawCall>& calls) {
    std::vector<plat::DrawOp> out;
    for (const auto& c : calls) out.push_back(c.op);
    return out;
  };
  tree->onFilterMenuItem(u"*bc");
  const auto calls = draw();
  ASSERT_EQ(ops(calls), (std::vector<plat::DrawOp>{plat::DrawOp::GpFillPath, plat::DrawOp::GpDrawPath,
                                                   plat::DrawOp::GpDrawString}));
  // Characters 1 to 3 at 7 pixels each, one pixel wider on the left; the hue is the
  // system highlight's less 175 degrees.
  const int advance = plat::FixedAdvanceMeasurer::kAdvance;
  auto span = [](const plat::DrawCall& path) {
    float minX = 1e9f, maxX = -1e9f;
    for (const auto& e : path.path) {
      if (e.kind == plat::PathElement::Arc) {
        minX = std::min(minX, e.x);
        maxX = std::max(maxX, e.x + e.w);
      }
    }
    return std::pair<int, int>(int(minX), int(maxX));
  };
  // The outline's last column is one left of the rectangle's right edge.
  EXPECT_EQ(span(calls[0]), (std::pair<int, int>(10 + advance - 1, 10 + 3 * advance - 1)));
  // A centred text: from where the whole text starts.
  const int centredLeft = 10 + (190 - 4 * advance) / 2;
  EXPECT_EQ(span(draw(false, true)[0]), (std::pair<int, int>(centredLeft + advance - 1, centredLeft + 3 * advance - 1)));
  EXPECT_EQ(calls[0].fill.color, 0xFFFFCF00u);
  EXPECT_EQ(calls[1].penColor, 0xFFFFE98Bu);
  EXPECT_EQ(calls[2].text, u"abcd");
  EXPECT_EQ(calls[2].flags >> 24, Gdiplus::StringTrimmingEllipsisCharacter);
  EXPECT_EQ(draw(true).back().flags >> 24, Gdiplus::StringTrimmingEllipsisPath);

  tree->onFilterMenuItem(u"xyz");
  EXPECT_EQ(ops(draw()), (std::vector<plat::DrawOp>{plat::DrawOp::GpDrawString})) << "no match";
  tree->onFilterMenuItem(u"*bc");
  tree->setFilterMode(false);
  EXPECT_EQ(ops(draw()), (std::vector<plat::DrawOp>{plat::DrawOp::GpDrawString})) << "filter mode off";
  plat::deleteDC(dc);
}

TEST_F(FilterTreeTest, TheFilterFieldHandsItsNavigationKeysToTheTree) {
  auto* entry = dynamic_cast<ww::FilterEntry*>(tree->filterEntry());
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->swallowReturn() && entry->swallowEscape() && entry->swallowArrows());
  const plat::WindowHandle treeWindow = tree->impl()->handle();
  const plat::WindowHandle entryWindow = entry->_window()->handle();
  tree->onRowSelected(tree->model()->root()->childNamed("body"), false, true);

  // Down: the tree takes the focus and moves to the next line (Body is collapsed).
  tree->setFilterMode(true);
  ASSERT_EQ(plat::focusWindow(), entryWindow);
  ww_test::injectPress(plat::VK_DOWN);
  pump();
  EXPECT_EQ(plat::focusWindow(), treeWindow);
  EXPECT_STREQ(tree->model()->focusedRow()->name, "title");

  // Up on the first line goes back into the field; Up, Return from there reach the tree.
  tree->onRowSelected(tree->model()->root()->childNamed("body"), false, true);
  ww_test::injectPress(plat::VK_UP);
  pump();
  EXPECT_EQ(plat::focusWindow(), entryWindow);
  EXPECT_TRUE(tree->filterMode);
  ww_test::injectPress(plat::VK_RETURN);
  pump();
  EXPECT_EQ(plat::focusWindow(), treeWindow);
  EXPECT_TRUE(tree->model()->root()->childNamed("body")->expanded) << "Return opened the focused row";

  // Escape reaches the tree, which ends filter mode.
  tree->setFilterMode(true);
  ww_test::injectPress(plat::VK_ESCAPE);
  pump();
  EXPECT_FALSE(tree->filterMode);

  // Backspace ends filter mode only on an empty text.
  tree->onFilterMenuItem(u"a");
  EXPECT_FALSE(entry->onKeyPress(ww::KeyPress(0x08, 0)));
  EXPECT_TRUE(tree->filterMode);
  entry->setText(u"");
  EXPECT_FALSE(entry->onKeyPress(ww::KeyPress(0x08, 0)));
  EXPECT_FALSE(tree->filterMode);
  EXPECT_FALSE(entry->isVisible());
}

}  // namespace
