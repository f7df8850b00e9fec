// The drawing layer: contexts and their objects, what a call records, what a bitmap
// context paints, text measurement and the GDI+ calls.
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/window.h"

namespace {

using namespace plat;
namespace gp = plat::Gdiplus;

// Pixels lie row after row from the top, so in a bitmap 40 wide (2, 2) is index 2 * 40 + 2 = 82.
// The caller keeps x and y inside the bitmap, as nothing here checks them.
uint32_t pixelAt(HBITMAP bitmap, int x, int y) {
  int w = 0, h = 0;
  const uint32_t* px = bitmapPixels(bitmap, &w, &h);
  return px[size_t(y * w + x)];
}

// A memory context with a bitmap of its own, released (and checked) at the end.
struct Canvas {
  explicit Canvas(int w, int h) {
    dc = createCompatibleDC(0);
    bitmap = createCompatibleBitmap(dc, w, h);
    old = selectObject(dc, bitmap);
  }
  // The order matters: a bitmap still selected is refused by deleteObject, so the object that was
  // there before goes back first, and only then can the bitmap and the context go.
  ~Canvas() {
    selectObject(dc, old);
    deleteObject(bitmap);
    deleteDC(dc);
  }
  // This is the context's live list, not a copy: a reference taken once also shows the calls
  // recorded after it.
  const std::vector<DrawCall>& calls() const { return *drawCalls(dc); }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

TEST(Gdi, ObjectsAndContextsAreCountedUntilReleasedAndSelectedOnesStay) {
  // Each count is compared with this snapshot rather than with zero, so objects that exist before
  // the test do not disturb it.
  const GdiCounts start = gdiCounts();
  {
    // The inner block ends the canvas's life before the counts are compared again, so its own
    // context and bitmap must be gone by then too.
    Canvas c(8, 8);
    const HPEN pen = createPen(PS_SOLID, 1, rgb(1, 2, 3));
    const HBRUSH brush = createSolidBrush(rgb(4, 5, 6));
    const HFONT font = createFontIndirect(nonClientMetrics().messageFont);
    GdiCounts now = gdiCounts();
    EXPECT_EQ(now.dcs, start.dcs + 1);
    EXPECT_EQ(now.bitmaps, start.bitmaps + 1);
    EXPECT_EQ(now.pens, start.pens + 1);
    EXPECT_EQ(now.brushes, start.brushes + 1);
    EXPECT_EQ(now.fonts, start.fonts + 1);

    const HGDIOBJ oldPen = selectObject(c.dc, pen);
    EXPECT_FALSE(deleteObject(pen)) << "a selected object stays";
    selectObject(c.dc, oldPen);
    EXPECT_TRUE(deleteObject(pen));
    EXPECT_FALSE(deleteObject(pen)) << "twice";
    EXPECT_FALSE(deleteObject(stockObject(NULL_BRUSH)));
    EXPECT_FALSE(deleteObject(loadBitmap(OBM_CHECK))) << "the built-in bitmap is shared";

    // A bitmap lives in one memory context at a time.
    const HDC other = createCompatibleDC(0);
    // The canvas still holds its bitmap, so the second context gets 0 and nothing is selected into
    // it.
    EXPECT_EQ(selectObject(other, c.bitmap), 0u);
    deleteDC(other);
    deleteObject(brush);
    deleteObject(font);
  }
  EXPECT_EQ(gdiCounts(), start);
}

TEST(Gdi, WindowContextsRecordPerWindowInDeviceCoordinates) {
  WindowCreateParams p;
  p.className = u"gdi.test";
  p.rect = {0, 0, 100, 60};
  p.style = WS_POPUP;
  WindowHandle w = createWindow(p);
  ASSERT_NE(w, nullptr);
  // Taken after the window is made, so the later comparison covers only what painting creates: the
  // context that endPaint gives back and the brush.
  const GdiCounts start = gdiCounts();
  PaintStruct ps;
  const HDC dc = beginPaint(w, ps);
  ASSERT_NE(dc, 0u);
  EXPECT_EQ(ps.paint, (Rect{0, 0, 100, 60}));
  EXPECT_EQ(windowFromDC(dc), w);
  // From here on the origin is added to each coordinate: the fill's corner (1, 2) is recorded as
  // (11, 22), while its width stays 5 - 1 = 4.
  setViewportOrg(dc, {10, 20});
  const HBRUSH brush = createSolidBrush(rgb(255, 0, 0));
  fillRect(dc, Rect{1, 2, 5, 6}, brush);
  // Setting the position records nothing, which is why the fill and the line make two calls, not
  // three.
  moveTo(dc, 0, 0);
  lineTo(dc, 3, 4);
  endPaint(w, ps);
  deleteObject(brush);
  EXPECT_EQ(gdiCounts(), start);

  // The list belongs to the window, so it can still be read after endPaint has released the
  // context.
  const auto& calls = windowDrawCalls(w);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, DrawOp::FillRect);
  EXPECT_EQ(calls[0].x, 11);
  EXPECT_EQ(calls[0].y, 22);
  EXPECT_EQ(calls[0].w, 4);
  // Recorded colours are ARGB with full alpha, so the red of rgb(255, 0, 0), its lowest byte,
  // moves up to bits 16 to 23.
  EXPECT_EQ(calls[0].fill.color, 0xFFFF0000u);
  EXPECT_EQ(calls[1].op, DrawOp::Line);
  // For a line, w and h hold the end point and not a size: (3, 4) moved by the origin gives (13,
  // 24).
  EXPECT_EQ((std::array{calls[1].x, calls[1].y, calls[1].w, calls[1].h}), (std::array{10.f, 20.f, 13.f, 24.f}));

  // A second context of the same window adds to its list; releasing by another window
  // is refused.
  const HDC again = getDC(w);
  // The refused release leaves the context usable, so the rectangle below is still recorded as the
  // window's third call.
  EXPECT_EQ(releaseDC(nullptr, again), 0);
  rectangle(again, 0, 0, 2, 2);
  EXPECT_EQ(releaseDC(w, again), 1);
  EXPECT_EQ(windowDrawCalls(w).size(), 3u);
  clearWindowDrawCalls(w);
  EXPECT_TRUE(windowDrawCalls(w).empty());
  destroyWindow(w);
}

TEST(Gdi, BitmapContextsPaintFillsLinesTextAndBlits) {
  FixedTextMeasurerScope fixed;
  Canvas c(40, 20);
  const HBRUSH red = createSolidBrush(rgb(255, 0, 0));
  fillRect(c.dc, Rect{2, 2, 6, 6}, red);
  EXPECT_EQ(pixelAt(c.bitmap, 2, 2), 0xFFFF0000u);
  EXPECT_EQ(pixelAt(c.bitmap, 5, 5), 0xFFFF0000u);
  EXPECT_EQ(pixelAt(c.bitmap, 6, 6), 0u) << "right and bottom edges are exclusive";

  // A clip keeps paint inside it.
  intersectClipRect(c.dc, 0, 0, 10, 10);
  fillRect(c.dc, Rect{8, 8, 20, 20}, red);
  EXPECT_EQ(pixelAt(c.bitmap, 9, 9), 0xFFFF0000u);
  EXPECT_EQ(pixelAt(c.bitmap, 10, 10), 0u);
  // Region 0 takes the clip away. Without this the line and the text below, which lie beyond x =
  // 10, would leave no pixels.
  selectClipRgn(c.dc, 0);
  deleteObject(red);

  // A 1-pixel pen line covers its row from start to end.
  const HPEN blue = createPen(PS_SOLID, 1, rgb(0, 0, 255));
  const HGDIOBJ oldPen = selectObject(c.dc, blue);
  moveTo(c.dc, 12, 15);
  lineTo(c.dc, 20, 15);
  EXPECT_EQ(pixelAt(c.bitmap, 12, 15), 0xFF0000FFu);
  EXPECT_EQ(pixelAt(c.bitmap, 19, 15), 0xFF0000FFu);
  EXPECT_EQ(pixelAt(c.bitmap, 15, 14), 0u);
  selectObject(c.dc, oldPen);
  deleteObject(blue);

  // Text leaves ink of its colour inside its box (any glyph painting counts).
  setTextColor(c.dc, rgb(0, 255, 0));
  setBkMode(c.dc, TRANSPARENT);
  textOut(c.dc, 22, 2, u"H");
  int ink = 0;
  // The mask keeps the green byte alone, so the red fills and the blue line drawn earlier could
  // not be counted as ink.
  for (int y = 2; y < 15; ++y)
    for (int x = 22; x < 30; ++x) ink += (pixelAt(c.bitmap, x, y) & 0xFF00) != 0;
  EXPECT_GT(ink, 3);
  EXPECT_EQ(c.calls().back().op, DrawOp::Text);
  EXPECT_EQ(c.calls().back().text, u"H");

  // A blit copies pixels from another bitmap context.
  Canvas to(40, 20);
  bitBlt(to.dc, 0, 0, 10, 10, c.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(pixelAt(to.bitmap, 3, 3), 0xFFFF0000u);
  // The call is recorded in the list of the context painted on, with the context it read from as
  // its source.
  EXPECT_EQ(to.calls().back().source, c.dc);
}

TEST(Gdi, TextIsMeasuredByTheInstalledMeasurer) {
  const HDC dc = createCompatibleDC(0);
  Point fixedSize;
  {
    // While this scope lives, each character is 7 wide and 13 high, so "abcd" measures 4 * 7 = 28
    // by 13. When it ends, the measurements below come from the real face again.
    FixedTextMeasurerScope fixed;
    ASSERT_TRUE(getTextExtentPoint32(dc, u"abcd", &fixedSize));
    EXPECT_EQ(fixedSize, (Point{28, 13}));
    TextMetric m;
    ASSERT_TRUE(getTextMetrics(dc, &m));
    EXPECT_EQ(m.tmHeight, 13);
    EXPECT_EQ(m.tmExternalLeading, 0);
    Rect r{5, 5, 5, 5};
    // With DT_CALCRECT the rectangle is an output: its corner stays at (5, 5), the right edge
    // becomes 5 + 3 * 7 = 26 and the bottom 5 + 13 = 18. The return value is the text's height.
    EXPECT_EQ(drawText(dc, u"abc", r, DT_CALCRECT), 13);
    EXPECT_EQ(r, (Rect{5, 5, 26, 18}));
    EXPECT_TRUE(drawCalls(dc)->empty()) << "measuring draws nothing";
  }
  // The face's own numbers: height is ascent + descent, bold is wider, no leading.
  TextMetric m;
  ASSERT_TRUE(getTextMetrics(dc, &m));
  EXPECT_EQ(m.tmHeight, m.tmAscent + m.tmDescent);
  // The real face's figures may vary with the font, so the checks from here on are ranges and
  // comparisons instead of exact sizes.
  EXPECT_GT(m.tmHeight, 8);
  EXPECT_LT(m.tmHeight, 20);
  EXPECT_EQ(m.tmExternalLeading, 0);
  Point regular, bold, wide;
  getTextExtentPoint32(dc, u"Message", &regular);
  getTextExtentPoint32(dc, u"MMMMMMM", &wide);
  LogFont lf = nonClientMetrics().messageFont;
  lf.weight = FW_BOLD;
  const HFONT boldFont = createFontIndirect(lf);
  const HGDIOBJ old = selectObject(dc, boldFont);
  getTextExtentPoint32(dc, u"Message", &bold);
  // The bold font has to leave the context before it can be deleted.
  selectObject(dc, old);
  deleteObject(boldFont);
  deleteDC(dc);
  EXPECT_GT(regular.x, 20);
  EXPECT_GT(bold.x, regular.x);
  EXPECT_GT(wide.x, regular.x) << "proportional advances";
}

TEST(Gdi, FontsHaveDistinctIdsThatAreNotAddresses) {
  const LogFont lf = nonClientMetrics().messageFont;
  // A negative height asks for a character height of 11, without the internal leading that a
  // positive cell height would include.
  EXPECT_EQ(lf.height, -11);
  // Both fonts come from the same description and are alive together, so an id derived from the
  // description alone would fail here.
  const HFONT a = createFontIndirect(lf), b = createFontIndirect(lf);
  uint32_t ia = 0, ib = 0;
  ASSERT_TRUE(fontInfo(a, nullptr, &ia));
  ASSERT_TRUE(fontInfo(b, nullptr, &ib));
  EXPECT_NE(ia, ib);
  deleteObject(a);
  deleteObject(b);
  // Once its font is deleted, the handle no longer resolves to an id.
  EXPECT_FALSE(fontInfo(a, nullptr, &ia));
  gp::Font f1(u"DejaVu Sans", 11), f2(u"DejaVu Sans", 11);
  EXPECT_NE(f1.id(), f2.id());
}

TEST(Gdi, GdiplusCallsRecordTheirArgumentsAndKeepTheLastFailure) {
  const GdiCounts start = gdiCounts();
  gp::ULONG_PTR token = 0;
  gp::GdiplusStartupInput input;
  // Startup comes before any GDI+ object is made, and the block below destroys them all before the
  // shutdown.
  ASSERT_EQ(gp::GdiplusStartup(&token, &input, nullptr), gp::Ok);
  {
    Canvas c(30, 30);
    setViewportOrg(c.dc, {1, 1});
    gp::Graphics g(c.dc);
    g.SetPageUnit(gp::UnitPixel);
    g.SetSmoothingMode(gp::SmoothingModeAntiAlias);
    gp::LinearGradientBrush grad(gp::Rect{0, 0, 10, 10}, gp::Color(1, 2, 3), gp::Color(4, 5, 6),
                                 gp::LinearGradientModeVertical);
    // The last two stops share a colour, so the gradient runs from red to green over the first
    // 0.66 and stays green after it. The positions must begin at 0 and end at 1.
    const gp::Color colors[3] = {gp::Color(255, 0, 0), gp::Color(0, 255, 0), gp::Color(0, 255, 0)};
    const float positions[3] = {0.0f, 0.66f, 1.0f};
    ASSERT_EQ(grad.SetInterpolationColors(colors, positions, 3), gp::Ok);
    gp::GraphicsPath path;
    path.AddArc(0, 0, 10, 10, 180, 90);
    path.CloseFigure();
    EXPECT_EQ(g.FillPath(&grad, &path), gp::Ok);
    gp::Pen pen(gp::Color(9, 9, 9), 3);
    pen.SetAlignment(gp::PenAlignmentInset);
    g.DrawLine(&pen, 0, 0, 5, 5);

    const auto& calls = c.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, DrawOp::GpFillPath);
    EXPECT_EQ(calls[0].fill.blendPositions, (std::vector<float>{0.0f, 0.66f, 1.0f}));
    EXPECT_EQ(calls[0].fill.blendColors[1], 0xFF00FF00u);
    // The arc and the closing of the figure are one recorded element each.
    ASSERT_EQ(calls[0].path.size(), 2u);
    EXPECT_EQ(calls[0].path[0].x, 1) << "in device coordinates";
    EXPECT_EQ(calls[0].pageUnit, gp::UnitPixel);
    EXPECT_EQ(calls[0].smoothing, gp::SmoothingModeAntiAlias);
    EXPECT_EQ(calls[1].penWidth, 3);
    EXPECT_EQ(calls[1].penAlignment, gp::PenAlignmentInset);
    EXPECT_EQ(calls[1].x, 1);

    // A failing call keeps its status until read; the next good call does not clear it.
    EXPECT_EQ(g.FillRectangle(nullptr, gp::Rect{0, 0, 1, 1}), gp::InvalidParameter);
    gp::SolidBrush brush(gp::Color(7, 7, 7));
    EXPECT_EQ(g.FillRectangle(&brush, gp::Rect{0, 0, 1, 1}), gp::Ok);
    // Reading the status hands over the kept failure and resets it, so the second read gives Ok.
    EXPECT_EQ(g.GetLastStatus(), gp::InvalidParameter);
    EXPECT_EQ(g.GetLastStatus(), gp::Ok);
    EXPECT_EQ(calls.size(), 3u);

    gp::RectF bounds;
    FixedTextMeasurerScope fixed;
    const LogFont lf = nonClientMetrics().messageFont;
    gp::Font font(c.dc, &lf);
    // A length of -1 measures up to the terminating null. Without a format the text sits at the
    // layout's corner (2, 3), 3 * 7 = 21 wide and 13 high.
    ASSERT_EQ(g.MeasureString(u"abc", -1, &font, gp::RectF{2, 3, 100, 20}, nullptr, &bounds), gp::Ok);
    EXPECT_EQ(bounds, (gp::RectF{2, 3, 21, 13}));
    gp::StringFormat format(gp::StringFormatFlagsNoWrap);
    format.SetAlignment(gp::StringAlignmentCenter);
    format.SetLineAlignment(gp::StringAlignmentFar);
    ASSERT_EQ(g.MeasureString(u"abc", -1, &font, gp::RectF{2, 3, 100, 20}, &format, &bounds), gp::Ok);
    // Centred, x is 2 + 79 / 2 = 41.5; aligned to the far edge, y is 3 + 20 - 13 = 10.
    EXPECT_EQ(bounds, (gp::RectF{2 + (100 - 21) / 2.0f, 3 + 20 - 13, 21, 13})) << "placed as aligned";
    // The length of 2 cuts the string, so the recorded text is "ab".
    g.DrawString(u"abc", 2, &font, gp::RectF{0, 0, 20, 10}, &format, &brush);
    EXPECT_EQ(calls.back().text, u"ab");
    EXPECT_EQ(calls.back().fontId, font.id());
  }
  gp::GdiplusShutdown(token);
  EXPECT_EQ(gp::liveStartups(), 0);
  EXPECT_EQ(gdiCounts(), start);
  // Only the next startup fails. It leaves no live startup behind, so no shutdown follows it.
  gp::failNextStartup();
  EXPECT_EQ(gp::GdiplusStartup(&token, &input, nullptr), gp::GenericError);
  EXPECT_EQ(gp::liveStartups(), 0);
}

TEST(Gdi, ImagesAndTheCheckBitmapPaintTheirPixels) {
  Canvas c(20, 20);
  // Two rows of two pixels: red and transparent above, green and blue below. The stride of 8
  // passed to the image is 2 pixels of 4 bytes.
  uint32_t px[4] = {0xFFFF0000u, 0x00000000u, 0xFF00FF00u, 0xFF0000FFu};
  gp::Bitmap image(2, 2, 8, gp::PixelFormat32bppARGB, reinterpret_cast<uint8_t*>(px));
  gp::Graphics g(c.dc);
  ASSERT_EQ(g.DrawImage(&image, 3, 4), gp::Ok);
  EXPECT_EQ(pixelAt(c.bitmap, 3, 4), 0xFFFF0000u);
  EXPECT_EQ(pixelAt(c.bitmap, 4, 4), 0u) << "transparent pixels leave what was there";
  // Image pixel (1, 1) lands at (3 + 1, 4 + 1).
  EXPECT_EQ(pixelAt(c.bitmap, 4, 5), 0xFF0000FFu);
  // Scaled by two into a rectangle.
  g.DrawImage(&image, gp::Rect{10, 10, 4, 4});
  // The point is (1, 3) into the target; halved and rounded down it is (0, 1) in the image, the
  // green pixel.
  EXPECT_EQ(pixelAt(c.bitmap, 11, 13), 0xFF00FF00u);

  int w = 0, h = 0;
  const uint32_t* check = bitmapPixels(loadBitmap(OBM_CHECK), &w, &h);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  int black = 0;
  for (int i = 0; i < 256; ++i) black += check[i] == 0xFF000000u;
  EXPECT_GT(black, 10);
  EXPECT_EQ(loadBitmap(OBM_CHECK), loadBitmap(OBM_CHECK));
  // Drawn disabled: its ink in the shadow colour.
  drawState(c.dc, 0, loadBitmap(OBM_CHECK), 0, 0, 16, 16, DST_BITMAP | DSS_DISABLED);
  int shadow = 0;
  const uint32_t s = sysColor(COLOR_BTNSHADOW);
  // The system colour has red in its low byte and a pixel has blue there, so the two swap places
  // and full alpha is added: 0x332211 becomes 0xFF112233.
  const uint32_t argb = 0xFF000000u | ((s & 0xFF) << 16) | (s & 0xFF00) | ((s >> 16) & 0xFF);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) shadow += pixelAt(c.bitmap, x, y) == argb;
  // Equal counts mean that each black pixel of the check became one shadow pixel, and that no
  // other pixel in the box took that colour.
  EXPECT_EQ(shadow, black);
}

}  // namespace
