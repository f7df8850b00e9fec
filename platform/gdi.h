// The drawing services of the window system: device contexts, GDI objects and the
// GDI+ calls the toolkit makes.
//
// Headless: every device context keeps the state callers set (viewport origin, clip
// rectangle or rounded region, text and background colour and mode, smoothing, page
// unit, the selected font, pen, brush and bitmap) and a list of the drawing calls made
// on it, each with its arguments in device coordinates. Tests read the list; the
// live-object counters tell leaks. A window's paint or common context keeps its list
// per window (windowDrawCalls) until the window's list is cleared, so what a window
// painted can be read after the paint ended; a memory context keeps its own until it
// is deleted. Drawing on a memory context whose bitmap holds pixels also paints them:
// solid fills, lines, outlines, text (FreeType glyphs), blits and images, enough to
// look at a picture; gradients and hatches paint with their first colour.
//
// Text is measured through one measurer: DejaVu Sans through FreeType by default (the
// message font is 8 pt at 96 dpi, height = ascent + descent of the face), or a
// fixed-advance measurer (7 pixels per character, 13 high) that tests install for
// exact numbers. A font is known by a 32-bit id, never by its address.
//
// There is no theme library on this platform. Nothing here runs before main: fonts,
// the check-mark bitmap and the FreeType library are made on first use.
//
// Main thread only, as the windows that paint.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace plat {

using HDC = uintptr_t;
using HGDIOBJ = uintptr_t;
using HFONT = uintptr_t;
using HPEN = uintptr_t;
using HBRUSH = uintptr_t;
using HBITMAP = uintptr_t;
using HRGN = uintptr_t;
using COLORREF = uint32_t;

constexpr COLORREF rgb(uint8_t r, uint8_t g, uint8_t b) {
  return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}

// ---- Fonts and text measurement ------------------------------------------------------

constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;

struct LogFont {
  int32_t height = 0;  // negative: character height in pixels; positive: cell height
  int32_t weight = FW_NORMAL;
  bool italic = false;
  std::u16string faceName;
};

struct NonClientMetrics {
  LogFont messageFont;
};
constexpr uint32_t SPI_GETNONCLIENTMETRICS = 0x29;
// The system's non-client metrics (the message font: DejaVu Sans, 8 pt at 96 dpi).
NonClientMetrics nonClientMetrics();

struct TextMetric {
  int32_t tmHeight = 0;
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmExternalLeading = 0;
  int32_t tmAveCharWidth = 0;
};

// Measures text in a font: every measurement of this layer goes through the installed
// measurer.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual Point extent(const LogFont& font, std::u16string_view text) = 0;
  virtual TextMetric metrics(const LogFont& font) = 0;
};

// 7 pixels per character, 13 pixels high, ascent 10 (tests that need exact numbers).
class FixedAdvanceMeasurer : public TextMeasurer {
 public:
  static constexpr int kAdvance = 7;
  static constexpr int kHeight = 13;
  static constexpr int kAscent = 10;
  Point extent(const LogFont& font, std::u16string_view text) override;
  TextMetric metrics(const LogFont& font) override;
};

// Installs a measurer (not owned); null brings back the FreeType one. Returns the
// previous one (null when it was the default).
TextMeasurer* setTextMeasurer(TextMeasurer* measurer);
TextMeasurer& textMeasurer();

// Installs the fixed-advance measurer for a scope.
class FixedTextMeasurerScope {
 public:
  FixedTextMeasurerScope() : previous_(setTextMeasurer(&fixed_)) {}
  ~FixedTextMeasurerScope() { setTextMeasurer(previous_); }

 private:
  FixedAdvanceMeasurer fixed_;
  TextMeasurer* previous_;
};

HFONT createFontIndirect(const LogFont& font);
// The description and 32-bit id of a font; false for an unknown handle.
bool fontInfo(HFONT font, LogFont* out, uint32_t* id = nullptr);

// ---- Objects -------------------------------------------------------------------------

constexpr int PS_SOLID = 0;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;
constexpr int HS_BDIAGONAL = 3;

HPEN createPen(int style, int width, COLORREF color);
HBRUSH createSolidBrush(COLORREF color);
HBRUSH createHatchBrush(int style, COLORREF color);
// The stock brush of a system colour: shared, never deleted, not counted.
HBRUSH sysColorBrush(int index);
constexpr int NULL_BRUSH = 5;
constexpr int NULL_PEN = 8;
constexpr int DEFAULT_GUI_FONT = 17;
HGDIOBJ stockObject(int index);

// A bitmap of 32-bit pixels (bytes b, g, r, a), all zero at first.
HBITMAP createBitmap(int width, int height);
HBITMAP createCompatibleBitmap(HDC dc, int width, int height);
// Built-in bitmaps: OBM_CHECK is a 16 x 16 monochrome check mark made here.
constexpr int OBM_CHECK = 0x7FF8;
HBITMAP loadBitmap(int id);
// Size and pixels of a bitmap; null pixels for an unknown handle.
uint32_t* bitmapPixels(HBITMAP bitmap, int* width, int* height);

HRGN createRectRgn(int left, int top, int right, int bottom);
HRGN createRoundRectRgn(int left, int top, int right, int bottom, int width, int height);

HGDIOBJ selectObject(HDC dc, HGDIOBJ object);
// False for an unknown handle, a stock object and an object still selected somewhere.
bool deleteObject(HGDIOBJ object);

// ---- Device contexts -----------------------------------------------------------------

struct PaintStruct {
  HDC hdc = 0;
  bool erase = false;
  Rect paint;
};
HDC beginPaint(WindowHandle window, PaintStruct& paint);
void endPaint(WindowHandle window, const PaintStruct& paint);
// A window's common context (null: the screen's).
HDC getDC(WindowHandle window);
int releaseDC(WindowHandle window, HDC dc);
HDC createCompatibleDC(HDC dc);
bool deleteDC(HDC dc);
// The window a context draws on (null for memory contexts and the screen).
WindowHandle windowFromDC(HDC dc);

Point setViewportOrg(HDC dc, Point origin);
Point viewportOrg(HDC dc);
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
constexpr int ERROR_REGION = 0;
int intersectClipRect(HDC dc, int left, int top, int right, int bottom);
// The clip rectangle in logical coordinates; without a clip, the whole surface (the
// window's client area, the bitmap, or the screen).
int getClipBox(HDC dc, Rect* out);
// A copy of the region becomes the clip (null removes the clip).
int selectClipRgn(HDC dc, HRGN region);
COLORREF setTextColor(HDC dc, COLORREF color);
COLORREF setBkColor(HDC dc, COLORREF color);
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
int setBkMode(HDC dc, int mode);

// State of a context as callers set it (tests).
struct DcState {
  Point viewportOrigin;
  bool clipped = false;
  Rect clip;               // device coordinates
  Point clipCorner;        // rounded region's corner ellipse (0 for a rectangle)
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  HFONT font = 0;
  HPEN pen = 0;
  HBRUSH brush = 0;
  HBITMAP bitmap = 0;
  int smoothing = 0;  // GDI+ smoothing mode last set through a graphics
  int pageUnit = 0;   // GDI+ page unit last set through a graphics
};
bool dcState(HDC dc, DcState* out);

// ---- Drawing -------------------------------------------------------------------------

constexpr int BDR_RAISEDOUTER = 0x1;
constexpr int BDR_SUNKENOUTER = 0x2;
constexpr int BDR_RAISEDINNER = 0x4;
constexpr int BDR_SUNKENINNER = 0x8;
constexpr int EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr int EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
constexpr int EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
constexpr int BF_TOP = 0x2;
constexpr int BF_RECT = 0xF;
constexpr int DFC_BUTTON = 4;
constexpr int DFCS_BUTTONCHECK = 0x0000;
constexpr int DFCS_BUTTONPUSH = 0x0010;
constexpr int DFCS_CHECKED = 0x0400;
constexpr int DFCS_PUSHED = 0x0200;
constexpr int DFCS_INACTIVE = 0x0100;
constexpr uint32_t DT_LEFT = 0x0000;
constexpr uint32_t DT_CENTER = 0x0001;
constexpr uint32_t DT_RIGHT = 0x0002;
constexpr uint32_t DT_VCENTER = 0x0004;
constexpr uint32_t DT_BOTTOM = 0x0008;
constexpr uint32_t DT_SINGLELINE = 0x0020;
constexpr uint32_t DT_CALCRECT = 0x0400;
constexpr uint32_t DT_PATH_ELLIPSIS = 0x4000;
constexpr uint32_t DT_END_ELLIPSIS = 0x8000;
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t DST_BITMAP = 0x0004;
constexpr uint32_t DSS_DISABLED = 0x0020;

bool rectangle(HDC dc, int left, int top, int right, int bottom);
bool roundRect(HDC dc, int left, int top, int right, int bottom, int width, int height);
bool ellipse(HDC dc, int left, int top, int right, int bottom);
bool moveTo(HDC dc, int x, int y);
bool lineTo(HDC dc, int x, int y);
bool fillRect(HDC dc, const Rect& rect, HBRUSH brush);
bool frameRect(HDC dc, const Rect& rect, HBRUSH brush);
bool drawEdge(HDC dc, const Rect& rect, int edge, int flags);
bool drawFrameControl(HDC dc, const Rect& rect, int type, int state);
bool drawFocusRect(HDC dc, const Rect& rect);
// Paths of the context: begin, lines and arcs (angles in degrees), close, then stroke
// or fill (which end the path).
bool beginPath(HDC dc);
bool arcTo(HDC dc, int left, int top, int right, int bottom, float startDegrees, float sweepDegrees);
bool closeFigure(HDC dc);
bool endPath(HDC dc);
bool strokePath(HDC dc);
bool fillPath(HDC dc);
// Returns the text height (DT_CALCRECT: measures into rect and draws nothing).
int drawText(HDC dc, std::u16string_view text, Rect& rect, uint32_t format);
bool textOut(HDC dc, int x, int y, std::u16string_view text);
bool getTextExtentPoint32(HDC dc, std::u16string_view text, Point* size);
bool getTextMetrics(HDC dc, TextMetric* out);
bool bitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, uint32_t rop);
bool stretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, int sw, int sh,
                uint32_t rop);
bool drawState(HDC dc, HBRUSH brush, HBITMAP bitmap, int x, int y, int width, int height, uint32_t flags);

// ---- What was drawn ------------------------------------------------------------------

enum class DrawOp {
  Rectangle,
  RoundRect,
  Ellipse,
  Line,
  FillRect,
  FrameRect,
  Edge,
  FrameControl,
  FocusRect,
  StrokePath,
  FillPath,
  Text,
  BitBlt,
  StretchBlt,
  DrawState,
  // GDI+ calls
  GpFillPath,
  GpDrawPath,
  GpFillRectangle,
  GpDrawRectangle,
  GpFillEllipse,
  GpDrawEllipse,
  GpDrawLine,
  GpDrawString,
  GpDrawImage,
};

// One element of a path: a line from `a` to `b`, an arc in `box` from `start` sweeping
// `sweep` degrees, or the close of a figure.
struct PathElement {
  enum Kind { Line, Arc, Close };
  PathElement() = default;
  explicit PathElement(Kind kind) : kind(kind) {}

  Kind kind = Line;
  float ax = 0, ay = 0, bx = 0, by = 0;  // line
  float x = 0, y = 0, w = 0, h = 0;      // arc box
  float start = 0, sweep = 0;
  bool operator==(const PathElement&) const = default;
};

// The kind of fill a call used.
struct Fill {
  enum Kind { None, Solid, Gradient, Hatch } kind = None;
  uint32_t color = 0;                 // ARGB (GDI: 0xFF000000 | the COLORREF's r, g, b)
  std::vector<uint32_t> blendColors;  // gradient: the interpolation colours
  std::vector<float> blendPositions;
  float gx = 0, gy = 0, gw = 0, gh = 0;  // gradient rectangle
  int mode = 0;                          // gradient mode or hatch style
  uint32_t backColor = 0;                // hatch background
};

struct DrawCall {
  DrawCall() = default;
  explicit DrawCall(DrawOp op) : op(op) {}

  DrawOp op = DrawOp::Rectangle;
  float x = 0, y = 0, w = 0, h = 0;  // the rectangle or box; line: (x, y) to (w, h)
  int cornerW = 0, cornerH = 0;      // round rectangles
  int flags = 0;                     // edge, frame-control state, text format, raster op
  Fill fill;
  uint32_t penColor = 0;  // ARGB
  float penWidth = 0;     // 0: no outline
  int penAlignment = 0;
  std::vector<PathElement> path;
  std::u16string text;
  uint32_t fontId = 0;
  HGDIOBJ source = 0;  // source context or bitmap of blits and images
  float sx = 0, sy = 0, sw = 0, sh = 0;
  int smoothing = 0;
  int pageUnit = 0;
};

// The calls made on a memory context, or on a window through any of its contexts.
const std::vector<DrawCall>* drawCalls(HDC dc);
const std::vector<DrawCall>& windowDrawCalls(WindowHandle window);
void clearWindowDrawCalls(WindowHandle window);

// Live objects, for leak checks. GDI+ objects are counted as long as they live.
struct GdiCounts {
  int dcs = 0;
  int bitmaps = 0;
  int fonts = 0;
  int pens = 0;
  int brushes = 0;
  int regions = 0;
  int graphics = 0;
  int gpBrushes = 0;
  int gpPens = 0;
  int gpFonts = 0;
  int gpBitmaps = 0;
  int gpPaths = 0;
  bool operator==(const GdiCounts&) const = default;
};
GdiCounts gdiCounts();

// ---- GDI+ ----------------------------------------------------------------------------

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  NotImplemented = 6,
  WrongState = 8,
  GdiplusNotInitialized = 18,
};

enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3 };
enum SmoothingMode { SmoothingModeDefault = 0, SmoothingModeHighQuality = 2, SmoothingModeAntiAlias = 4 };
enum PenAlignment { PenAlignmentCenter = 0, PenAlignmentInset = 1 };
enum LinearGradientMode { LinearGradientModeHorizontal = 0, LinearGradientModeVertical = 1 };
enum HatchStyle { HatchStyleBackwardDiagonal = 3, HatchStyle50Percent = 18, HatchStyleSmallCheckerBoard = 49 };
enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1 };
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum StringTrimming {
  StringTrimmingNone = 0,
  StringTrimmingCharacter = 1,
  StringTrimmingEllipsisCharacter = 3,
  StringTrimmingEllipsisPath = 5,
};
enum HotkeyPrefix { HotkeyPrefixNone = 0, HotkeyPrefixShow = 1, HotkeyPrefixHide = 2 };
constexpr int StringFormatFlagsNoWrap = 0x1000;
constexpr int PixelFormat32bppARGB = 0x0026200A;

struct Color {
  Color() = default;
  Color(uint8_t r, uint8_t g, uint8_t b) : argb(0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b) {}
  Color(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
      : argb((uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b) {}
  uint8_t GetA() const { return uint8_t(argb >> 24); }
  uint8_t GetR() const { return uint8_t(argb >> 16); }
  uint8_t GetG() const { return uint8_t(argb >> 8); }
  uint8_t GetB() const { return uint8_t(argb); }
  uint32_t GetValue() const { return argb; }
  bool operator==(const Color&) const = default;
  uint32_t argb = 0xFF000000u;
};

struct Rect {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const Rect&) const = default;
};
struct RectF {
  float X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const RectF&) const = default;
};
struct PointF {
  float X = 0, Y = 0;
};

using ULONG_PTR = uintptr_t;
struct GdiplusStartupInput {
  uint32_t GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  bool SuppressBackgroundThread = false;
};
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(ULONG_PTR token);
// Tests: the next start-up fails with GenericError.
void failNextStartup();
// Started and not yet shut down.
int liveStartups();

class Brush {
 public:
  virtual ~Brush();
  Status GetLastStatus() { return std::exchange(lastStatus, Ok); }
  Fill fill;
  Status lastStatus = Ok;

 protected:
  Brush();
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color);
  Color GetColor() const { return color_; }

 private:
  Color color_;
};

class LinearGradientBrush : public Brush {
 public:
  LinearGradientBrush(const Rect& rect, const Color& c1, const Color& c2, LinearGradientMode mode);
  LinearGradientBrush(const RectF& rect, const Color& c1, const Color& c2, LinearGradientMode mode);
  Status SetInterpolationColors(const Color* colors, const float* positions, int count);
};

class HatchBrush : public Brush {
 public:
  HatchBrush(HatchStyle style, const Color& fore, const Color& back);
};

class Pen {
 public:
  explicit Pen(const Color& color, float width = 1.0f);
  ~Pen();
  Pen(const Pen&) = delete;
  Pen& operator=(const Pen&) = delete;
  Status SetAlignment(PenAlignment alignment);
  Status GetLastStatus() { return std::exchange(lastStatus, Ok); }
  Color color;
  float width;
  PenAlignment alignment = PenAlignmentCenter;
  Status lastStatus = Ok;
};

class GraphicsPath {
 public:
  GraphicsPath();
  ~GraphicsPath();
  GraphicsPath(const GraphicsPath&) = delete;
  GraphicsPath& operator=(const GraphicsPath&) = delete;
  Status Reset();
  Status AddArc(int x, int y, int width, int height, float startAngle, float sweepAngle);
  Status AddArc(const Rect& rect, float startAngle, float sweepAngle);
  Status AddArc(const RectF& rect, float startAngle, float sweepAngle);
  Status AddLine(float x1, float y1, float x2, float y2);
  Status CloseFigure();
  Status GetLastStatus() { return std::exchange(lastStatus, Ok); }
  std::vector<PathElement> elements;
  Status lastStatus = Ok;
};

class Font {
 public:
  // The font a GDI font description gives on a context (its character height in pixels).
  Font(HDC dc, const LogFont* font);
  Font(const char16_t* family, float emSize, int style = FontStyleRegular, Unit unit = UnitPixel);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  bool IsAvailable() const { return available_; }
  Status GetLastStatus() { return std::exchange(lastStatus, Ok); }
  // The 32-bit identity of the font (stable for its life, never reused).
  uint32_t id() const { return id_; }
  const LogFont& logFont() const { return logFont_; }
  Status lastStatus = Ok;

 private:
  LogFont logFont_;
  uint32_t id_ = 0;
  bool available_ = true;
};

class StringFormat {
 public:
  explicit StringFormat(int flags = 0) : flags(flags) {}
  Status SetAlignment(StringAlignment a) {
    alignment = a;
    return Ok;
  }
  Status SetLineAlignment(StringAlignment a) {
    lineAlignment = a;
    return Ok;
  }
  Status SetTrimming(StringTrimming t) {
    trimming = t;
    return Ok;
  }
  Status SetHotkeyPrefix(HotkeyPrefix p) {
    hotkeyPrefix = p;
    return Ok;
  }
  Status SetFormatFlags(int f) {
    flags = f;
    return Ok;
  }
  int flags;
  StringAlignment alignment = StringAlignmentNear;
  StringAlignment lineAlignment = StringAlignmentNear;
  StringTrimming trimming = StringTrimmingCharacter;
  HotkeyPrefix hotkeyPrefix = HotkeyPrefixNone;
};

class Bitmap {
 public:
  // Over the caller's pixels (kept by the caller for the bitmap's life).
  Bitmap(int width, int height, int stride, int format, uint8_t* scan0);
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  unsigned GetWidth() const { return unsigned(width_); }
  unsigned GetHeight() const { return unsigned(height_); }
  Status GetLastStatus() { return std::exchange(lastStatus, Ok); }
  // The pixel (x, y) as ARGB; 0 outside.
  uint32_t pixel(int x, int y) const;
  int stride() const { return stride_; }
  Status lastStatus = Ok;

 private:
  int width_;
  int height_;
  int stride_;
  uint8_t* scan0_;
};

class Graphics {
 public:
  explicit Graphics(HDC dc);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Status SetSmoothingMode(SmoothingMode mode);
  Status SetPageUnit(Unit unit);
  Unit GetPageUnit() const { return pageUnit_; }
  Status FillPath(const Brush* brush, const GraphicsPath* path);
  Status DrawPath(const Pen* pen, const GraphicsPath* path);
  Status FillRectangle(const Brush* brush, const Rect& rect);
  Status FillRectangle(const Brush* brush, const RectF& rect);
  Status FillRectangle(const Brush* brush, int x, int y, int width, int height);
  Status DrawRectangle(const Pen* pen, const Rect& rect);
  Status FillEllipse(const Brush* brush, int x, int y, int width, int height);
  Status DrawEllipse(const Pen* pen, int x, int y, int width, int height);
  Status DrawLine(const Pen* pen, int x1, int y1, int x2, int y2);
  Status DrawString(const char16_t* text, int length, const Font* font, const RectF& layout,
                    const StringFormat* format, const Brush* brush);
  Status MeasureString(const char16_t* text, int length, const Font* font, const RectF& layout,
                       const StringFormat* format, RectF* bounds);
  Status DrawImage(Bitmap* image, int x, int y);
  Status DrawImage(Bitmap* image, const Rect& rect);
  Status DrawImage(Bitmap* image, const RectF& rect);
  HDC GetHDC();
  void ReleaseHDC(HDC dc);
  Status GetLastStatus() { return std::exchange(lastStatus_, Ok); }
  HDC dc() const { return dc_; }

 private:
  Status finish(Status status);
  Status record(DrawCall call);

  HDC dc_;
  Unit pageUnit_ = UnitDisplay;
  SmoothingMode smoothing_ = SmoothingModeDefault;
  Status lastStatus_ = Ok;
};

}  // namespace Gdiplus

}  // namespace plat
