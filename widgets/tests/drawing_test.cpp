// The drawing resources and painters on the recording canvas of the drawing layer.
#include "widgets/drawing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/window.h"
#include "widgets/native_window.h"
#include "widgets/tests/test_support.h"

namespace {

using plat::DrawCall;
using plat::DrawOp;
using plat::PathElement;

uint32_t argbOfSys(int index) { return ww::systemColor(index).GetValue(); }

// A memory context with a bitmap; every painter test checks the live-object counts
// come back to where they started.
class DrawingTest : public testing::Test {
 protected:
  void SetUp() override {
    ww::ThemeLibrary::instance();  // the built-in check bitmap is made once, up front
    // Counted after the theme library exists and before dc and bitmap do, so TearDown may compare
    // once it has deleted those two. Whatever a test creates on top of this it must delete itself,
    // or the comparison fails.
    start_ = plat::gdiCounts();
    dc = plat::createCompatibleDC(0);
    bitmap = plat::createCompatibleBitmap(dc, 64, 64);
    old_ = plat::selectObject(dc, bitmap);
  }
  void TearDown() override {
    // The bitmap has to leave the context before it is deleted, because GDI does not free a bitmap
    // that is still selected. This order also lets the counts return to start_.
    plat::selectObject(dc, old_);
    plat::deleteObject(bitmap);
    plat::deleteDC(dc);
    EXPECT_EQ(plat::gdiCounts(), start_) << "a painter left an object behind";
    // The resources are one shared instance, so an acquire without its release would carry over
    // into later tests.
    EXPECT_EQ(ww::DrawingResources::instance().useCount, 0);
  }
  const std::vector<DrawCall>& calls() const { return *plat::drawCalls(dc); }
  // Copies the matching calls in recorded order, so index 0 is the first call of that kind
  // whatever was drawn between.
  std::vector<DrawCall> callsOf(DrawOp op) const {
    std::vector<DrawCall> out;
    for (const DrawCall& c : calls())
      if (c.op == op) out.push_back(c);
    return out;
  }

  plat::HDC dc = 0;
  plat::HBITMAP bitmap = 0;

 private:
  plat::GdiCounts start_;
  plat::HGDIOBJ old_ = 0;
};

// Flattens the arcs in path order into x, y, w, h runs, so four corners become sixteen numbers
// that compare with a table row. Other elements, such as the closing one, are skipped.
std::vector<float> arcBoxes(const Gdiplus::GraphicsPath& path) {
  std::vector<float> out;
  for (const PathElement& e : path.elements)
    if (e.kind == PathElement::Arc) out.insert(out.end(), {e.x, e.y, e.w, e.h});
  return out;
}

TEST_F(DrawingTest, RoundRectPathLimitsTheDiameterAndAdjustsOnlyAtTwenty) {
  struct Case {
    Gdiplus::Rect rect;
    int d;
    std::vector<float> boxes;  // four arcs: x, y, w, h each
  };
  // The far corners start at x + w - d - 1 and y + h - d - 1. In the first row d drops from 20 to
  // 6, giving 10 - 6 - 1 = 3 and 6 - 6 - 1 = -1. It ends at 6, so the adjustment for 20 does not
  // apply. In the last row the three later arcs use 21: 10 + 100 - 21 - 1 = 88 and 20 + 50 - 21 -
  // 1 = 48.
  const Case cases[] = {
      // Limited to the smaller side.
      {{0, 0, 10, 6}, 20, {0, 0, 6, 6, 3, 0, 6, 6, 3, -1, 6, 6, 0, -1, 6, 6}},
      // 18 and 22: corners at w - d - 1 from the left.
      {{10, 20, 100, 50}, 18, {10, 20, 18, 18, 91, 20, 18, 18, 91, 51, 18, 18, 10, 51, 18, 18}},
      {{10, 20, 100, 50}, 22, {10, 20, 22, 22, 87, 20, 22, 22, 87, 47, 22, 22, 10, 47, 22, 22}},
      // 20: the last three corners one larger and the far sides one nearer.
      {{10, 20, 100, 50}, 20, {10, 20, 20, 20, 88, 20, 21, 21, 88, 48, 21, 21, 10, 48, 21, 21}},
  };
  for (const Case& k : cases) {
    Gdiplus::GraphicsPath path;
    path.AddLine(0, 0, 1, 1);  // reset first
    ww::addRoundRectPath(path, k.rect, k.d);
    EXPECT_EQ(arcBoxes(path), k.boxes) << "d = " << k.d;
    // Four arcs and the closing element. The line added above would make a sixth if the path were
    // not reset.
    ASSERT_EQ(path.elements.size(), 5u);
    EXPECT_EQ(path.elements.back().kind, PathElement::Close);
    // Angles are in degrees clockwise from the x axis, so the second arc starts at the top of its
    // circle and a sweep of 90 is one quarter.
    EXPECT_EQ(path.elements[1].start, 270);
    EXPECT_EQ(path.elements[3].sweep, 90);
  }
}

TEST_F(DrawingTest, RoundRectangleFillsThenOutlinesInPixels) {
  Gdiplus::Graphics g(dc);
  Gdiplus::SolidBrush brush(Gdiplus::Color(1, 2, 3));
  ww::drawRoundRectangle(g, brush, Gdiplus::Rect{0, 0, 40, 30}, Gdiplus::Color(4, 5, 6), 10);
  // The fill comes first so that the outline lies on top of its edge. The smaller side is 30,
  // which leaves the diameter of 20 unlimited.
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].op, DrawOp::GpFillPath);
  EXPECT_EQ(calls()[1].op, DrawOp::GpDrawPath);
  EXPECT_EQ(calls()[1].penWidth, 1);
  EXPECT_EQ(calls()[1].penAlignment, Gdiplus::PenAlignmentCenter);
  EXPECT_EQ(calls()[1].pageUnit, Gdiplus::UnitPixel);
  EXPECT_EQ(calls()[0].path[1].w, 21) << "radius 10 is the adjusted diameter 20";
}

TEST_F(DrawingTest, CheckBoxIsA17PixelBoxCentredWithTheMarkWhenChecked) {
  ww::DrawingResources::instance().acquire();
  {
    // The inner block ends g before the release at the end of the test, since the last release
    // also shuts GDI+ down and its objects must be gone by then.
    Gdiplus::Graphics g(dc);
    ww::drawCheckBox(g, Gdiplus::Rect{10, 20, 30, 40}, false);
    ww::drawCheckBox(g, Gdiplus::Rect{10, 20, 30, 40}, true);
  }
  const auto fills = callsOf(DrawOp::GpFillPath);
  // One fill for each of the two boxes. Both are drawn at the same place, so the pixels checked
  // later are those of the checked box.
  ASSERT_EQ(fills.size(), 2u);
  // (30 - 17) / 2 = 6, (40 - 17) / 2 = 11; radius 4 gives corners of 8.
  EXPECT_EQ(fills[0].path[0].x, 16);
  EXPECT_EQ(fills[0].path[0].y, 31);
  EXPECT_EQ(fills[0].path[0].w, 8);
  EXPECT_EQ(fills[0].path[1].x, 16 + 17 - 8 - 1);
  EXPECT_EQ(fills[0].fill.color, argbOfSys(plat::COLOR_WINDOW));
  EXPECT_EQ(callsOf(DrawOp::GpDrawPath)[0].penColor, argbOfSys(plat::COLOR_BTNSHADOW));
  const auto images = callsOf(DrawOp::GpDrawImage);
  ASSERT_EQ(images.size(), 1u) << "only the checked box has the mark";
  EXPECT_EQ((std::vector<float>{images[0].x, images[0].y, images[0].w, images[0].h}),
            (std::vector<float>{16, 31, 17, 17}));
  // The source is 16 pixels wide and is stretched to the 17 of the box.
  EXPECT_EQ(images[0].sw, 16);
  // The bitmap holds the picture: box face inside, the mark's ink in button-text colour.
  int w = 0, h = 0;
  const uint32_t* px = plat::bitmapPixels(bitmap, &w, &h);
  // Row 39, column 17 is one pixel in from the left edge and clear of the mark, so the plain face
  // colour must show there.
  EXPECT_EQ(px[(31 + 8) * w + 16 + 1], argbOfSys(plat::COLOR_WINDOW));
  // Counts exact matches over the 17 by 17 box. The mark has 29 ink pixels at its own size, as the
  // next test spells out, so asking for more than 20 leaves some room for the stretching.
  int ink = 0;
  for (int y = 31; y < 48; ++y)
    for (int x = 16; x < 33; ++x) ink += px[y * w + x] == argbOfSys(plat::COLOR_BTNTEXT);
  EXPECT_GT(ink, 20);
  ww::DrawingResources::instance().release();
}

TEST_F(DrawingTest, TheCheckMarkIconHasTheBuiltInShape) {
  ww::XpmImage image;
  ASSERT_TRUE(ww::parseXpm(ww::checkMarkIcon(), image));
  // One header line, two colour lines and sixteen pixel rows make 19.
  EXPECT_EQ(ww::checkMarkIcon().lineCount, 19);
  std::string rows;
  for (int y = 0; y < 16; ++y) {
    // Draws each opaque pixel as a dot and each fully transparent one as a space, with a bar after
    // each row, so a mismatch prints as a readable picture.
    for (int x = 0; x < 16; ++x) rows += image.pixels[size_t(y * 16 + x)].a ? '.' : ' ';
    rows += '|';
  }
  EXPECT_EQ(rows,
            "                |                |                |                |"
            "           .    |          ..    |         ...    |    .   ....    |"
            "    .. ....     |    ......      |     ....       |      ..        |"
            "                |                |                |                |");
  // The ink is the button-text colour.
  EXPECT_EQ(ww::toColorRef(image.pixels[4 * 16 + 11]), plat::sysColor(plat::COLOR_BTNTEXT));
}

TEST_F(DrawingTest, MixedCheckBoxRadioAndNotMarks) {
  // The 20 by 20 rectangle is inset by 2 on each side, which gives the 16 by 16 box expected
  // below.
  ww::drawMixedCheckBox(dc, plat::Rect{0, 0, 20, 20});
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].op, DrawOp::RoundRect);
  EXPECT_EQ((std::vector<float>{calls()[0].x, calls()[0].y, calls()[0].w, calls()[0].h}),
            (std::vector<float>{2, 2, 16, 16}));
  EXPECT_EQ(calls()[0].cornerW, 3);
  EXPECT_EQ(calls()[0].fill.color, argbOfSys(plat::COLOR_BTNFACE));
  EXPECT_EQ(calls()[0].penColor, argbOfSys(plat::COLOR_BTNSHADOW));
  EXPECT_EQ(calls()[1].op, DrawOp::DrawState);
  // DSS_DISABLED asks for the greyed look, which sets the mixed state apart from a checked box.
  EXPECT_EQ(calls()[1].flags, int(plat::DST_BITMAP | plat::DSS_DISABLED));
  EXPECT_EQ((std::vector<float>{calls()[1].x, calls()[1].y, calls()[1].w}), (std::vector<float>{4, 3, 14}));
  EXPECT_EQ(calls()[1].source, plat::loadBitmap(plat::OBM_CHECK));

  // A second context starts with an empty recording, so the indices below count from the radio
  // mark. It must be deleted here, as TearDown compares the live-object counts.
  const plat::HDC radioDc = plat::createCompatibleDC(0);
  {
    Gdiplus::Graphics g(radioDc);
    ww::drawRadioMark(g, plat::Rect{0, 0, 16, 16}, true);
    ww::drawNotMark(g, plat::Rect{10, 10, 30, 30}, true);
  }
  const auto& r = *plat::drawCalls(radioDc);
  // Three calls for the radio mark, then four for the not mark, which therefore starts at r[3].
  ASSERT_EQ(r.size(), 3u + 4u);
  EXPECT_EQ(r[2].op, DrawOp::GpFillEllipse);
  // The dot is inset by 4 on each side of the 16 pixel square, leaving a width of 8.
  EXPECT_EQ((std::vector<float>{r[2].x, r[2].y, r[2].w}), (std::vector<float>{4, 4, 8}));
  EXPECT_EQ(r[2].fill.color, argbOfSys(plat::COLOR_BTNTEXT));
  // Not mark: dark red disc, inset circle, then the stroke through the centre (20, 20)
  // with dx = dy = trunc(cos(pi/4) * 8) - 1 = 4.
  EXPECT_EQ(r[3].fill.color, 0xFF800000u);
  // The rectangle is given by its edges, so 10 to 30 has its centre at 20. A circle of width 10
  // around it starts at 20 - 5 = 15.
  EXPECT_EQ((std::vector<float>{r[4].x, r[4].y, r[4].w}), (std::vector<float>{15, 15, 10}));
  const DrawCall& stroke = r[6];
  ASSERT_EQ(stroke.op, DrawOp::GpDrawLine);
  // For a line, w and h hold the end point and not a size: the stroke runs from (20 - 4, 20 + 4)
  // to (20 + 4, 20 - 4), rising to the right.
  EXPECT_EQ((std::vector<float>{stroke.x, stroke.y, stroke.w, stroke.h}), (std::vector<float>{16, 24, 24, 16}));
  EXPECT_EQ(stroke.penWidth, 3);
  plat::deleteDC(radioDc);
}

TEST_F(DrawingTest, SliderBarFillsByPosition) {
  struct Case {
    float position;
    bool focused;
    float filled;
  };
  // Width 105: trunc(p * 100) + 4, the position clamped to 0..1.
  const Case cases[] = {{0, false, 4}, {0.5f, true, 54}, {1, false, 104}, {-3, false, 4}, {7, true, 104}};
  for (const Case& k : cases) {
    // A new context for each case keeps the call indices starting at zero.
    const plat::HDC bar = plat::createCompatibleDC(0);
    ww::drawSliderBar(bar, plat::Rect{5, 5, 110, 20}, k.position, k.focused);
    const auto& c = *plat::drawCalls(bar);
    // Calls 0 and 1 are the trough, 2 begins the filled part, 4 is the outline of the whole bar,
    // and 5 and 6 are the handle.
    ASSERT_EQ(c.size(), 7u);
    // Trough: gradient of face, window, window, with no visible outline.
    EXPECT_EQ(c[0].fill.kind, plat::Fill::Gradient);
    EXPECT_EQ(c[0].fill.blendColors, (std::vector<uint32_t>{argbOfSys(plat::COLOR_BTNFACE),
                                                            argbOfSys(plat::COLOR_WINDOW),
                                                            argbOfSys(plat::COLOR_WINDOW)}));
    // The top byte is alpha, so zero means a fully transparent pen.
    EXPECT_EQ(c[1].penColor >> 24, 0u);
    EXPECT_EQ(c[0].smoothing, Gdiplus::SmoothingModeAntiAlias);
    // The filled part's right arc ends at x + filled.
    const PathElement& right = c[2].path[1];
    // The right arc starts at x + w - d - 1, so its right end plus 1 is x + w. At position 0.5
    // that is 5 + 54 = 59.
    EXPECT_EQ(right.x + right.w + 1, 5 + k.filled) << k.position;
    EXPECT_EQ(c[2].fill.kind, k.focused ? plat::Fill::Solid : plat::Fill::Gradient);
    if (k.focused) {
      EXPECT_EQ(c[2].fill.color, argbOfSys(plat::COLOR_HIGHLIGHT));
    }
    // The whole bar's outline, then the handle at the filled part's end.
    EXPECT_EQ(c[4].op, DrawOp::GpDrawPath);
    EXPECT_EQ(c[4].penColor, argbOfSys(plat::COLOR_BTNSHADOW));
    // The handle is 4 wide and its right edge meets the end of the filled part. The 4 added to the
    // filled width keeps it inside the bar at both ends: it starts at 5 for position 0 and at 105
    // for position 1, where the bar ends at 110.
    EXPECT_EQ((std::vector<float>{c[5].x, c[5].y, c[5].w, c[5].h}),
              (std::vector<float>{5 + k.filled - 4, 4, 4, 16}));
    EXPECT_EQ(c[6].op, DrawOp::GpDrawRectangle);
    plat::deleteDC(bar);
  }
}

// The visual-styles entry points a test library offers; `missing` names one it lacks.
const char* g_missing = nullptr;
// Themes open at the moment: raised by openTheme, lowered by closeTheme. Its address doubles as
// the non-null handle that openTheme returns.
int g_opened = 0;
int isAppThemed() { return 1; }
void* openTheme(plat::WindowHandle, const char16_t*) {
  ++g_opened;
  return &g_opened;
}
int closeTheme(void*) {
  --g_opened;
  return 0;
}
void* lookup(const char* name) {
  if (g_missing && std::strcmp(name, g_missing) == 0) return nullptr;
  if (std::strcmp(name, "IsAppThemed") == 0) return reinterpret_cast<void*>(&isAppThemed);
  if (std::strcmp(name, "OpenThemeData") == 0) return reinterpret_cast<void*>(&openTheme);
  if (std::strcmp(name, "CloseThemeData") == 0) return reinterpret_cast<void*>(&closeTheme);
  return reinterpret_cast<void*>(&lookup);
}

TEST_F(DrawingTest, WithoutTheThemeLibraryEverythingIsClassic) {
  ww::DrawingResources& res = ww::DrawingResources::instance();
  res.release();  // without an acquire: nothing
  EXPECT_EQ(res.useCount, 0);
  EXPECT_EQ(Gdiplus::liveStartups(), 0);
  EXPECT_EQ(ww::defaultFont(), nullptr);

  res.acquire();
  // Nothing has loaded a theme library yet, so acquiring brings up GDI+ and the fonts but opens no
  // button theme.
  EXPECT_FALSE(ww::themesActive());
  EXPECT_EQ(res.buttonTheme, nullptr);
  EXPECT_EQ(Gdiplus::liveStartups(), 1);
  ASSERT_NE(ww::defaultFont(), nullptr);
  ASSERT_NE(ww::defaultBoldFont(), nullptr);
  EXPECT_EQ(ww::defaultBoldFont()->logFont().weight, plat::FW_BOLD);
  EXPECT_EQ(ww::defaultFont()->logFont().height, plat::nonClientMetrics().messageFont.height);
  res.acquire();
  res.release();
  EXPECT_NE(ww::defaultFont(), nullptr) << "still held once";
  res.release();
  EXPECT_EQ(ww::defaultFont(), nullptr);
  EXPECT_EQ(Gdiplus::liveStartups(), 0);

  // A library that lacks any of the five entry points after IsAppThemed is dropped.
  ww::ThemeLibrary& theme = ww::ThemeLibrary::instance();
  for (const char* name : {"OpenThemeData", "DrawThemeBackground", "CloseThemeData", "DrawThemeText",
                           "GetThemeBackgroundContentRect"}) {
    g_missing = name;
    // Each failed load must leave the library unloaded, so that every round starts from the same
    // state.
    EXPECT_FALSE(theme.load(&lookup)) << name;
    EXPECT_FALSE(theme.loaded());
    EXPECT_FALSE(ww::themesActive());
  }
  g_missing = nullptr;
  ASSERT_TRUE(theme.load(&lookup));
  EXPECT_TRUE(ww::themesActive());
  // The library is loaded before this acquire because it is acquiring that opens the button theme.
  res.acquire();
  EXPECT_EQ(g_opened, 1);
  EXPECT_NE(res.buttonTheme, nullptr);
  res.release();
  EXPECT_EQ(g_opened, 0);
  EXPECT_FALSE(theme.loaded()) << "the last release unloads the library";
  EXPECT_FALSE(ww::themesActive());
}

TEST_F(DrawingTest, AFailedStartUpLeavesTheResourcesUnacquired) {
  // Arms a failure for the start-up that acquire makes. The test calls no release afterwards,
  // since the failed acquire has left nothing held.
  Gdiplus::failNextStartup();
  ww::DrawingResources::instance().acquire();
  EXPECT_EQ(ww::DrawingResources::instance().useCount, 0);
  EXPECT_EQ(ww::defaultFont(), nullptr);
}

// Clears the icon cache when the system colours change, as a top-level window does.
class ColourWatcher : public ww_test::RecordingWindow {
 public:
  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override {
    // Clears the cache and still hands the message on, so the base class sees it too.
    if (message == plat::WM_SYSCOLORCHANGE) ww::DrawingResources::instance().clearIconCache();
    return RecordingWindow::onMessage(message, wParam, lParam);
  }
};

TEST_F(DrawingTest, IconCacheIsSharedPerLineTableAndEmptiedByAColourChange) {
  // A one by one picture with a single colour. The table declared as other below has the same text
  // at a different address, which shows that the cache goes by the address of the table and not by
  // its contents.
  static const char* const lines[] = {"1 1 1 1", "a c Black", "a"};
  const ww::Icon first(lines), second(lines);
  const char* const other[] = {"1 1 1 1", "a c Black", "a"};
  auto& cache = ww::DrawingResources::instance().iconCache;
  // The cache is shared by the whole process, so it is emptied first to make the size checks below
  // exact.
  cache.clear();
  Gdiplus::Bitmap* a = ww::iconBitmap(first);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ww::iconBitmap(second), a);
  EXPECT_NE(ww::iconBitmap(ww::Icon(other)), a) << "another table is another entry";
  EXPECT_EQ(cache.size(), 2u);
  // This table has only an m entry, the monochrome one, and no c entry for colour, so the parse
  // fails.
  const char* const broken[] = {"1 1 1 1", "a m Black", "a"};
  EXPECT_EQ(ww::iconBitmap(ww::Icon(broken)), nullptr);
  EXPECT_EQ(cache.size(), 2u) << "nothing cached for a picture that does not parse";

  refl::SharedPtr<ColourWatcher> window(new ColourWatcher);
  ASSERT_TRUE(window->makeTopLevel());
  // A COLORREF keeps red in its low byte, so this is pure red and appears as 0xFFFF0000 in ARGB
  // below. The cache must be empty as soon as the call returns, without pumping messages. The
  // pointer a is not used from here on.
  plat::setSysColor(plat::COLOR_BTNTEXT, 0x000000FF);
  EXPECT_TRUE(cache.empty());
  Gdiplus::Bitmap* rebuilt = ww::iconBitmap(first);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->pixel(0, 0), 0xFFFF0000u) << "the new button-text colour";
  // Colours and cache both outlive the test, so they are put back for the tests that follow.
  plat::resetSysColors();
  cache.clear();
  window->destroyWindow();
}

TEST(DrawingHelpers, ColourRoutinesRectanglesAndClamp) {
  // Red lands in the low byte and blue in the third, while the alpha 0x78 is dropped.
  EXPECT_EQ(ww::toColorRef(Color4c(0x12, 0x34, 0x56, 0x78)), 0x00563412u);
  // Each channel moves 0.22 of the way from the first colour to the second and is then truncated:
  // blue is 200 + 55 * 0.22 = 212.1, giving 212, and alpha is 255 * 0.78 = 198.9, giving 198.
  EXPECT_EQ(ww::mixColors(Color4c(0, 100, 200, 255), Color4c(100, 0, 255, 0), 0.22f),
            Color4c(22, 78, 212, 198));
  EXPECT_EQ(ww::systemColor(plat::COLOR_WINDOW).GetValue(),
            0xFF000000u | ((plat::sysColor(plat::COLOR_WINDOW) & 0xFF) << 16) |
                (plat::sysColor(plat::COLOR_WINDOW) & 0xFF00) | ((plat::sysColor(plat::COLOR_WINDOW) >> 16) & 0xFF));
  // The source holds edges and the result holds a size: 11 - 1 = 10 wide and 22 - 2 = 20 high.
  EXPECT_EQ(ww::toGdiplusRect(ww::Rect(1, 2, 11, 22)), (Gdiplus::Rect{1, 2, 10, 20}));
  EXPECT_EQ(ww::toGdiplusRectF(ww::Rect(1, 2, 11, 22)), (Gdiplus::RectF{1, 2, 10, 20}));
  struct Case {
    float value, low, high, result;
  };
  // In the last case the bounds are crossed: 5 is below the low bound 6 and above the high bound
  // 4, and the low bound wins.
  for (const Case& k : {Case{1.5f, 0, 1, 1}, Case{-2, 0, 1, 0}, Case{0.3f, 0, 1, 0.3f}, Case{5, 6, 4, 6}})
    EXPECT_EQ(ClampToRange(k.value, k.low, k.high), k.result);
}

}  // namespace
