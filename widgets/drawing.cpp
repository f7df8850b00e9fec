/*
 * Keeps the shared GDI+ fonts, icon bitmaps and theme functions that widgets paint with, and draws
 * check, radio and slider marks from system colours read on each call. DrawingResources counts its
 * users: the first acquire() loads the theme functions and starts GDI+, and the last release()
 * frees everything that depends on them before shutting them down. Painters given a Graphics, and
 * the icon cache, therefore need a successful acquire() still in force. Icons are parsed on first
 * use and stay cached until the cache is cleared. The rounded shapes all go through
 * addRoundRectPath.
 */
#include "widgets/drawing.h"

#include <algorithm>
#include <cmath>

#include "core/math/float_math.h"
#include "platform/window.h"
#include "widgets/native_window.h"

namespace ww {

namespace {

// A holder owns one font or none; setting a new one deletes the old.
struct FontHolder {
  void set(Gdiplus::Font* font) { held.reset(font); }
  std::unique_ptr<Gdiplus::Font> held;
};

// Empty until acquire() fills it, and emptied again by the last release().
FontHolder& regularHolder() {
  static FontHolder holder;
  return holder;
}

FontHolder& boldHolder() {
  static FontHolder holder;
  return holder;
}

// XPM text: 16 by 16 pixels, two colours, one character per pixel. A space is transparent and a
// dot is black.
const char* const kCheckMark[] = {
    "16 16 2 1",
    " \tc None",
    ".\tc Black",
    "                ",
    "                ",
    "                ",
    "                ",
    "           .    ",
    "          ..    ",
    "         ...    ",
    "    .   ....    ",
    "    .. ....     ",
    "    ......      ",
    "     ....       ",
    "      ..        ",
    "                ",
    "                ",
    "                ",
    "                ",
};

// A COLORREF keeps red in its lowest byte, so 0x0000FF becomes pure red. It has no alpha, which is
// why that comes separately.
Gdiplus::Color fromColorRef(uint32_t c, uint8_t alpha = 255) {
  return Gdiplus::Color(alpha, uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
}

// The top-left corner of a 16-pixel mark centred in the rectangle.
plat::Point markCorner(const plat::Rect& r) {
  // A side shorter than 16 gives a negative offset: a width of 10 starts the mark 3 pixels left of
  // the rectangle.
  return plat::Point{r.left + (r.width() - 16) / 2, r.top + (r.height() - 16) / 2};
}

void drawCircle(Gdiplus::Graphics& g, int x, int y, int size) {
  Gdiplus::SolidBrush window(systemColor(plat::COLOR_WINDOW));
  Gdiplus::Pen shadow(systemColor(plat::COLOR_BTNSHADOW), 1);
  g.FillEllipse(&window, x, y, size, size);
  g.DrawEllipse(&shadow, x, y, size, size);
}

// A vertical three-stop gradient over the rectangle.
void setBlend(Gdiplus::LinearGradientBrush& brush, const Gdiplus::Color& a, const Gdiplus::Color& b,
              const Gdiplus::Color& c) {
  const Gdiplus::Color colors[3] = {a, b, c};
  // GDI+ needs the first position to be 0 and the last 1. These stops replace the two colours
  // given to the brush's constructor.
  const float positions[3] = {0.0f, 0.66f, 1.0f};
  brush.SetInterpolationColors(colors, positions, 3);
}

}  // namespace

// ---- Resources ---------------------------------------------------------------------------

DrawingResources& DrawingResources::instance() {
  static DrawingResources resources;
  return resources;
}

// The count rises only at the end, so when GDI+ fails to start it stays 0 and the next call tries
// again; the check on buttonTheme then keeps the theme from being opened twice.
void DrawingResources::acquire() {
  if (useCount == 0) {
    ThemeLibrary& theme = ThemeLibrary::instance();
    if (theme.load() && !buttonTheme) buttonTheme = theme.openThemeData(defaultWindowHandle(), u"Button");
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr) != Gdiplus::Ok) return;
  }
  // The fonts are rebuilt on every call, not just the first, so a pointer from defaultFont() or
  // defaultBoldFont() is good only until the next acquire().
  plat::LogFont font = plat::nonClientMetrics().messageFont;
  const plat::HDC desktop = plat::getDC(nullptr);
  regularHolder().set(new Gdiplus::Font(desktop, &font));
  font.weight = plat::FW_BOLD;
  boldHolder().set(new Gdiplus::Font(desktop, &font));
  plat::releaseDC(nullptr, desktop);
  ++useCount;
}

void DrawingResources::release() {
  if (useCount <= 0) return;
  if (--useCount > 0) return;
  // Fonts and cached bitmaps are GDI+ objects and must be deleted while GDI+ is still running.
  regularHolder().set(nullptr);
  boldHolder().set(nullptr);
  clearIconCache();
  Gdiplus::GdiplusShutdown(gdiplusToken);
  gdiplusToken = 0;
  ThemeLibrary& theme = ThemeLibrary::instance();
  // The theme is closed before unload(), which clears the closeThemeData pointer needed here.
  if (buttonTheme && theme.closeThemeData) theme.closeThemeData(buttonTheme);
  buttonTheme = nullptr;
  theme.unload();
}

void DrawingResources::clearIconCache() { iconCache.clear(); }

ThemeLibrary& ThemeLibrary::instance() {
  static ThemeLibrary library = [] {
    ThemeLibrary made;
    // Loaded once for the life of the program; unload() leaves it alone, so drawMixedCheckBox can
    // use it without themes.
    made.checkBitmap = plat::loadBitmap(plat::OBM_CHECK);
    return made;
  }();
  return library;
}

bool ThemeLibrary::load(Lookup lookup) {
  if (module) return true;
  if (!lookup) return false;  // no visual-styles library here
  isAppThemed = reinterpret_cast<IsAppThemedFn>(lookup("IsAppThemed"));
  openThemeData = reinterpret_cast<OpenThemeDataFn>(lookup("OpenThemeData"));
  drawThemeBackground = lookup("DrawThemeBackground");
  closeThemeData = reinterpret_cast<CloseThemeDataFn>(lookup("CloseThemeData"));
  drawThemeText = lookup("DrawThemeText");
  getThemeBackgroundContentRect = lookup("GetThemeBackgroundContentRect");
  module = lookup;
  // It is all or nothing for these five: one missing function undoes the whole load. isAppThemed
  // may be absent, and themesActive() then reports false.
  if (!openThemeData || !drawThemeBackground || !closeThemeData || !drawThemeText ||
      !getThemeBackgroundContentRect) {
    unload();
    return false;
  }
  return true;
}

void ThemeLibrary::unload() {
  module = nullptr;
  isAppThemed = nullptr;
  openThemeData = nullptr;
  drawThemeBackground = nullptr;
  closeThemeData = nullptr;
  drawThemeText = nullptr;
  getThemeBackgroundContentRect = nullptr;
}

bool themesActive() {
  const ThemeLibrary& theme = ThemeLibrary::instance();
  return theme.loaded() && theme.isAppThemed && theme.isAppThemed() != 0;
}

// The cache owns the returned bitmap, so the pointer lasts until clearIconCache(). An icon that
// fails to parse gives null and is not remembered, so it is parsed again on the next call.
Gdiplus::Bitmap* iconBitmap(const Icon& icon) {
  auto& cache = DrawingResources::instance().iconCache;
  auto it = cache.find(icon);
  if (it != cache.end()) return it->second.bitmap.get();
  XpmImage image;
  if (!parseXpm(icon, image)) return nullptr;
  DrawingResources::IconEntry& entry = cache[icon];
  // The bitmap reads this pixel buffer in place instead of copying it, so both live in the same
  // cache entry and the pixels must not be resized or freed before the bitmap.
  entry.pixels = std::move(image.pixels);
  entry.bitmap = std::make_unique<Gdiplus::Bitmap>(image.width, image.height, image.width * 4,
                                                   Gdiplus::PixelFormat32bppARGB,
                                                   reinterpret_cast<uint8_t*>(entry.pixels.data()));
  return entry.bitmap.get();
}

const Icon& checkMarkIcon() {
  static const Icon icon(kCheckMark);
  return icon;
}

Gdiplus::Font* defaultFont() { return regularHolder().held.get(); }
Gdiplus::Font* defaultBoldFont() { return boldHolder().held.get(); }

Gdiplus::Color systemColor(int index) { return fromColorRef(plat::sysColor(index)); }

Gdiplus::Rect toGdiplusRect(const Rect& r) { return Gdiplus::Rect{r.minX, r.minY, r.width(), r.height()}; }

Gdiplus::RectF toGdiplusRectF(const Rect& r) {
  return Gdiplus::RectF{float(r.minX), float(r.minY), float(r.width()), float(r.height())};
}

// ---- Painters ----------------------------------------------------------------------------

void addRoundRectPath(Gdiplus::GraphicsPath& path, const Gdiplus::Rect& rect, int d) {
  int w = rect.Width, h = rect.Height;
  // Caps the diameter at the shorter side: a slider fill 4 pixels wide asked for 10 gets 4.
  d = std::min({d, w, h});
  Gdiplus::Rect box{rect.X, rect.Y, d, d};
  path.Reset();
  path.AddArc(box, 180, 90);
  // A diameter of exactly 20 draws its other corners one pixel larger and closer.
  if (d == 20) {
    // The far edge stays put: for a width of 100 the box moves 78 and is 21 wide, ending at 99,
    // just as 79 plus 20 would.
    box.Width += 1;
    box.Height += 1;
    w -= 1;
    h -= 1;
  }
  // The extra 1 keeps the outline on the last pixel inside: with width 17 and diameter 8 the box
  // moves 8 and ends 16 from the left. The arcs run clockwise from the top left, and GDI+ joins
  // them with straight lines.
  box.X += w - d - 1;
  path.AddArc(box, 270, 90);
  box.Y += h - d - 1;
  path.AddArc(box, 0, 90);
  box.X -= w - d - 1;
  path.AddArc(box, 90, 90);
  path.CloseFigure();
}

void drawRoundRectangle(Gdiplus::Graphics& graphics, const Gdiplus::Brush& brush, const Gdiplus::Rect& rect,
                        const Gdiplus::Color& color, int radius) {
  graphics.SetPageUnit(Gdiplus::UnitPixel);
  Gdiplus::Pen pen(color, 1);
  pen.SetAlignment(Gdiplus::PenAlignmentCenter);
  Gdiplus::GraphicsPath path;
  // The path takes a diameter, hence the doubling. A colour with zero alpha leaves only the fill
  // visible.
  addRoundRectPath(path, rect, radius * 2);
  graphics.FillPath(&brush, &path);
  graphics.DrawPath(&pen, &path);
}

void drawCheckBox(Gdiplus::Graphics& graphics, const Gdiplus::Rect& rect, bool checked) {
  const Gdiplus::Rect box{rect.X + (rect.Width - 17) / 2, rect.Y + (rect.Height - 17) / 2, 17, 17};
  Gdiplus::SolidBrush brush(systemColor(plat::COLOR_WINDOW));
  drawRoundRectangle(graphics, brush, box, systemColor(plat::COLOR_BTNSHADOW), 4);
  if (!checked) return;
  // The 16-pixel mark is stretched over the 17-pixel box. Without a bitmap the box stays empty.
  if (Gdiplus::Bitmap* mark = iconBitmap(checkMarkIcon())) graphics.DrawImage(mark, box);
}

void drawMixedCheckBox(plat::HDC dc, const plat::Rect& rect) {
  const plat::Point m = markCorner(rect);
  const plat::HGDIOBJ oldBrush = plat::selectObject(dc, plat::sysColorBrush(plat::COLOR_BTNFACE));
  const plat::HPEN pen = plat::createPen(plat::PS_SOLID, 1, plat::sysColor(plat::COLOR_BTNSHADOW));
  const plat::HGDIOBJ oldPen = plat::selectObject(dc, pen);
  plat::roundRect(dc, m.x, m.y, m.x + 16, m.y + 16, 3, 3);
  // GDI cannot delete a pen that is still selected, so the old objects go back first. The brush
  // belongs to the system and is not deleted.
  plat::selectObject(dc, oldPen);
  plat::selectObject(dc, oldBrush);
  plat::deleteObject(pen);
  plat::drawState(dc, 0, ThemeLibrary::instance().checkBitmap, m.x + 2, m.y + 1, 14, 14,
                  plat::DST_BITMAP | plat::DSS_DISABLED);
}

void drawRadioMark(Gdiplus::Graphics& graphics, const plat::Rect& rect, bool ticked) {
  const plat::Point m = markCorner(rect);
  drawCircle(graphics, m.x, m.y, 16);
  if (!ticked) return;
  Gdiplus::SolidBrush text(systemColor(plat::COLOR_BTNTEXT));
  // An offset of 4 centres the 8-pixel dot in the 16-pixel circle.
  graphics.FillEllipse(&text, m.x + 4, m.y + 4, 8, 8);
}

void drawNotMark(Gdiplus::Graphics& graphics, const plat::Rect& rect, bool ticked) {
  const plat::Point m = markCorner(rect);
  if (!ticked) {
    drawCircle(graphics, m.x, m.y, 16);
    return;
  }
  const Gdiplus::Color darkRed(255, 128, 0, 0);
  Gdiplus::SolidBrush red(darkRed);
  graphics.FillEllipse(&red, m.x, m.y, 16, 16);
  // An inner circle of 10 set in by 3 leaves a red ring 3 pixels thick, matching the stroke's
  // width.
  drawCircle(graphics, m.x + 3, m.y + 3, 10);
  const int r = 8;
  // 8 times cos 45° is about 5.66, cut to 5, less 1 is 4, so the stroke runs from 4 left and below
  // the centre to 4 right and above it, staying within the ring.
  const int dx = FloatToIntTrunc(std::cos(float(M_PI) / 4) * r) - 1;
  const int dy = FloatToIntTrunc(std::sin(float(M_PI) / 4) * r) - 1;
  const plat::Point c{rect.left + rect.width() / 2, rect.top + rect.height() / 2};
  Gdiplus::Pen stroke(darkRed, 3);
  graphics.DrawLine(&stroke, c.x - dx, c.y + dy, c.x + dx, c.y - dy);
}

void drawSliderBar(plat::HDC dc, const plat::Rect& rect, float position, bool focused) {
  Gdiplus::Graphics g(dc);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  g.SetPageUnit(Gdiplus::UnitPixel);
  const Gdiplus::Rect bar{rect.left, rect.top, rect.width(), rect.height()};
  const Gdiplus::Color face = systemColor(plat::COLOR_BTNFACE);
  const Gdiplus::Color window = systemColor(plat::COLOR_WINDOW);
  const Gdiplus::Color shadow = systemColor(plat::COLOR_BTNSHADOW);
  const Gdiplus::Color invisible(0, 0, 0, 0);

  Gdiplus::LinearGradientBrush trough(bar, face, window, Gdiplus::LinearGradientModeVertical);
  setBlend(trough, face, window, window);
  drawRoundRectangle(g, trough, bar, invisible, 5);

  const float clamped = ClampToRange(position, 0.0f, 1.0f);
  // Leaves room for the 4-pixel handle at both ends: a bar 105 wide is filled to 4 at position 0,
  // 54 at 0.5 and 104 at 1.
  const Gdiplus::Rect filled{bar.X, bar.Y, FloatToIntTrunc(clamped * float(bar.Width - 5)) + 4, bar.Height};
  if (focused) {
    Gdiplus::SolidBrush highlight(systemColor(plat::COLOR_HIGHLIGHT));
    drawRoundRectangle(g, highlight, filled, invisible, 5);
  } else {
    Gdiplus::LinearGradientBrush part(bar, face, shadow, Gdiplus::LinearGradientModeVertical);
    setBlend(part, face, face, shadow);
    drawRoundRectangle(g, part, filled, invisible, 5);
  }

  // Drawn after the fills, which would otherwise cover the outline.
  Gdiplus::Pen outline(shadow, 1);
  Gdiplus::GraphicsPath path;
  addRoundRectPath(path, bar, 10);
  g.DrawPath(&outline, &path);

  // The handle ends where the fill ends and stands out one pixel above and below the bar.
  const Gdiplus::Rect handle{filled.X + filled.Width - 4, bar.Y - 1, 4, bar.Height + 1};
  Gdiplus::SolidBrush handleFill(face);
  g.FillRectangle(&handleFill, handle);
  g.DrawRectangle(&outline, handle);
}

// The reverse of fromColorRef; alpha is dropped.
uint32_t toColorRef(const Color4c& c) { return uint32_t(c.r) | (uint32_t(c.g) << 8) | (uint32_t(c.b) << 16); }

Color4c mixColors(const Color4c& a, const Color4c& b, float t) {
  // The difference is taken as signed so that a channel can fall: 200 to 100 at 0.25 gives 175.
  // Callers keep t within 0 to 1, since the result is not clamped before it is narrowed to a byte.
  auto mix = [t](uint8_t x, uint8_t y) { return uint8_t(FloatToIntTrunc(float(x) + t * float(int(y) - int(x)))); };
  return Color4c(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a));
}

}  // namespace ww

// The low limit is tested first and wins if the limits are reversed and the value lies below it.
// NaN comes back as NaN, because both comparisons are false.
float ClampToRange(float value, float low, float high) { return low > value ? low : std::min(value, high); }
