// Drawing a row's widget on the recording canvas, and what the drawing left there.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi.h"
#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/row_paint.h"
#include "widgets/drawing.h"

namespace proptree_test {

class RowDrawingTest : public ::testing::Test {
 protected:
  RowDrawingTest() {
    ww::DrawingResources::instance().acquire();
    dc = plat::createCompatibleDC(0);
  }
  ~RowDrawingTest() override {
    plat::deleteDC(dc);
    ww::DrawingResources::instance().release();
  }
  // The calls of one drawWidget in the widget rectangle, (100, 0) - (200, 21) unless given.
  std::vector<plat::DrawCall> draw(const ww::PropertyRow& row, const ww::Rect& widgetRect = ww::Rect(100, 0, 200, 21)) {
    const std::size_t before = plat::drawCalls(dc)->size();
    Gdiplus::Graphics graphics(dc);
    ww::RowPaintContext context;
    context.tree = &tree;
    context.graphics = &graphics;
    context.widgetRect = widgetRect;
    row.drawWidget(context);
    return std::vector<plat::DrawCall>(plat::drawCalls(dc)->begin() + long(before), plat::drawCalls(dc)->end());
  }
  static std::vector<std::u16string> textsOf(const std::vector<plat::DrawCall>& calls) {
    std::vector<std::u16string> out;
    for (const auto& c : calls)
      if (c.op == plat::DrawOp::GpDrawString) out.push_back(c.text);
    return out;
  }

  ww::PropertyTree tree;
  plat::HDC dc = 0;
};

}  // namespace proptree_test
