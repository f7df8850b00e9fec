// The drawing layer: objects, device contexts, the recorded calls and the painting of
// bitmap-backed contexts.
#include "platform/gdi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/gdi_internal.h"
#include "platform/window.h"

namespace plat {

using gdi_detail::PointF2;
using gdi_detail::Surface;

namespace {

// Every handle lives in one map whatever its kind, so code that expects a certain kind goes
// through objectOf, which checks it.
enum class Kind { Font, Pen, Brush, Bitmap, Region };

// One struct serves all kinds. Only the fields of its own kind carry meaning; the others keep
// their defaults.
struct Object {
  Kind kind = Kind::Brush;
  bool stock = false;
  int selected = 0;  // contexts that have it selected
  // font
  LogFont font;
  // Drawn from the same counter as the ids of Gdiplus::Font, so an id in a recorded call names one
  // font across both interfaces.
  uint32_t fontId = 0;
  // pen and brush
  int style = 0;  // pen style; brush: -1 solid, -2 hollow, else the hatch style
  int width = 0;
  COLORREF color = 0;
  // bitmap: pixels made on first use, so that big bitmaps nobody paints cost nothing
  int bw = 0, bh = 0;
  // Rows from the top down without padding, bw * bh values of 0xAARRGGBB. Empty means not made
  // yet, so a reader must check or allocate first.
  std::vector<uint32_t> pixels;
  // region
  Rect rect;
  Point corner;
};

// Holds the selected handles and attributes, the path being built and, for memory contexts, the
// recorded calls. All of it vanishes when closeDc drops the last reference.
struct Dc {
  WindowHandle window = nullptr;
  bool memory = false;
  // Opens not yet matched by a close. A window has a single entry however many times its context
  // is obtained.
  int refs = 0;
  DcState state;
  // In logical coordinates: the viewport origin is added when a line uses the point, not when
  // moveTo stores it.
  Point current;
  // beginPath sets pathOpen, endPath trades it for pathEnded, and stroking or filling requires
  // pathEnded and clears it.
  bool pathOpen = false;
  bool pathEnded = false;
  // In device coordinates: the origin in force when an element is added is already included, so a
  // later origin change does not move it.
  std::vector<PathElement> path;
  std::vector<DrawCall> calls;  // memory contexts only
};

// The counter is shifted left by four, which leaves the low bits of a handle free for tags: 2
// marks a memory context, 1 a window context. The shift by 40 needs a 64-bit uintptr_t.
constexpr uintptr_t kHandleBase = uintptr_t(1) << 40;
constexpr int kDefaultBitmap = 21;

// The state behind every function here. The maps are node based, so a pointer to an Object or Dc
// stays valid while other entries come and go, until its own entry is erased.
struct Registry {
  std::map<uintptr_t, Object> objects;
  std::map<HDC, Dc> dcs;
  // Keyed by window and not by context, so the calls outlast the release of the context they were
  // made on.
  std::map<uintptr_t, std::vector<DrawCall>> windowCalls;
  // Shared by objects and memory contexts and only ever raised, so the handle of a deleted object
  // is not handed out again.
  uintptr_t next = 1;
  uint32_t nextFontId = 1;
  GdiCounts gp;  // the GDI+ part of the counts
  std::map<int, HGDIOBJ> stock;
  std::map<int, HBRUSH> sysBrushes;
  HBITMAP check = 0;
  int startups = 0;
  bool failStartup = false;
  uintptr_t nextToken = 1;
};

Registry& reg() {
  static Registry* r = new Registry;  // lives to the end: objects may be released at exit
  return *r;
}

// Stores the object under a fresh handle: with next at 1 the result is 0x10000000010. Fonts alone
// take a font id here, which keeps the id counter for fonts.
HGDIOBJ add(Object o) {
  Registry& r = reg();
  const uintptr_t h = kHandleBase | (r.next++ << 4);
  if (o.kind == Kind::Font) o.fontId = r.nextFontId++;
  r.objects.emplace(h, std::move(o));
  return h;
}

// Null for zero and for handles that are unknown or deleted. The pointer lasts until deleteObject
// erases the entry.
Object* object(HGDIOBJ h) {
  auto it = reg().objects.find(h);
  return it == reg().objects.end() ? nullptr : &it->second;
}

// A handle of another kind is treated like an unknown one, so a pen passed as a brush makes the
// caller fail instead of reading the wrong fields.
Object* objectOf(HGDIOBJ h, Kind kind) {
  Object* o = object(h);
  return o && o->kind == kind ? o : nullptr;
}

Dc* dcOf(HDC dc) {
  auto it = reg().dcs.find(dc);
  return it == reg().dcs.end() ? nullptr : &it->second;
}

// COLORREF keeps red in the lowest byte, the pixels keep blue there, so the two swap and alpha
// becomes 255. For example 0x112233 becomes 0xFF332211.
uint32_t argbOf(COLORREF c) {
  return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// The object passed in counts only on the first request for an index; later requests return the
// stored handle and drop it. The stock flag must be set before add so that deleteObject refuses it
// and gdiCounts leaves it out.
HGDIOBJ stock(int index, Object o) {
  Registry& r = reg();
  auto it = r.stock.find(index);
  if (it != r.stock.end()) return it->second;
  o.stock = true;
  const HGDIOBJ h = add(std::move(o));
  r.stock[index] = h;
  return h;
}

// Only fills in the handles. Raising the selection counts is left to openDc, which does it for all
// four slots at once.
void initState(DcState& s) {
  s.font = stockObject(DEFAULT_GUI_FONT);
  s.pen = stockObject(7);   // black pen
  s.brush = stockObject(0);  // white brush
}

// The first open resets the entry and selects the defaults. Further opens only raise the count, so
// nested users of a window's context share origin, clip and selected objects.
HDC openDc(HDC id, WindowHandle window, bool memory) {
  Dc& d = reg().dcs[id];
  if (d.refs++ == 0) {
    d = Dc{};
    // The reset on the line before wiped the count that the condition had just raised.
    d.refs = 1;
    d.window = window;
    d.memory = memory;
    initState(d.state);
    // A memory context starts with the shared 1 x 1 bitmap, as on Windows, so that
    // selecting the previous bitmap back works.
    if (memory) d.state.bitmap = stockObject(kDefaultBitmap);
    // These counts must mirror the ones taken down in closeDc and moved in selectObject, or
    // objects become undeletable or are deleted while in use. A slot without an object is skipped.
    for (HGDIOBJ h : {d.state.font, d.state.pen, d.state.brush, d.state.bitmap})
      if (Object* o = object(h)) o->selected++;
  }
  return id;
}

// Only the last close does the work: it gives back the selections, after which the objects can be
// deleted, and then erases the entry. A Dc pointer held by the caller is dead from then on.
void closeDc(HDC id) {
  Dc* d = dcOf(id);
  if (!d || --d->refs > 0) return;
  for (HGDIOBJ h : {d->state.font, d->state.pen, d->state.brush, d->state.bitmap})
    if (Object* o = object(h)) o->selected--;
  reg().dcs.erase(id);
}

// The same window always yields the same id, which is what makes repeated opens share one entry.
// Setting the lowest bit relies on window addresses being even; a null window gives 1, still
// distinct from the 0 that means failure.
HDC windowDc(WindowHandle window) { return reinterpret_cast<uintptr_t>(window) | 1; }

// Pixels of a context's bitmap, or none.
bool surfaceOf(const Dc& d, Surface& s) {
  // Stock bitmaps are refused, so drawing on a memory context that still has its default bitmap is
  // recorded but changes no pixels.
  Object* b = objectOf(d.state.bitmap, Kind::Bitmap);
  if (!b || b->stock || b->bw <= 0 || b->bh <= 0) return false;
  // First use: the picture starts as all zeros, which is transparent black.
  if (b->pixels.empty()) b->pixels.assign(size_t(b->bw) * size_t(b->bh), 0);
  // The surface borrows the storage of the bitmap object and must not outlive it.
  s.pixels = b->pixels.data();
  s.width = b->bw;
  s.height = b->bh;
  return true;
}

// Starts from the whole bitmap and only shrinks, so the result never reaches outside the pixels.
// When nothing is left, right may lie below left, and the drawing loops then run zero times.
Rect clipOf(const Dc& d, const Surface& s) {
  Rect c{0, 0, s.width, s.height};
  if (d.state.clipped) {
    c.left = std::max(c.left, d.state.clip.left);
    c.top = std::max(c.top, d.state.clip.top);
    c.right = std::min(c.right, d.state.clip.right);
    c.bottom = std::min(c.bottom, d.state.clip.bottom);
  }
  return c;
}

// ---- Geometry of the recorded calls --------------------------------------------------

void arcPoints(std::vector<PointF2>& out, float x, float y, float w, float h, float start, float sweep) {
  // Chords span at most 10 degrees: a sweep of 90 gives 10 points and 9 chords, one of 360 gives
  // 37 points with the last on the first. The minimum of two keeps steps - 1 from being zero in
  // the division below.
  const int steps = std::max(2, int(std::ceil(std::fabs(sweep) / 10.0f)) + 1);
  const float cx = x + w / 2, cy = y + h / 2;
  for (int i = 0; i < steps; ++i) {
    // Zero degrees points right, and since y grows downwards, positive angles turn clockwise on
    // the picture.
    const double a = (start + sweep * float(i) / float(steps - 1)) * M_PI / 180.0;
    out.push_back({cx + float(std::cos(a)) * w / 2, cy + float(std::sin(a)) * h / 2});
  }
}

// The figures of a path as polygons; `closed` tells which figures were closed.
std::vector<std::vector<PointF2>> flatten(const std::vector<PathElement>& path, std::vector<bool>& closed) {
  // Elements between two closes go into one point list, so a gap between the end of one and the
  // start of the next is bridged by a straight edge. Each figure pushed gets its entry in
  // `closed`, which keeps the two lists parallel.
  std::vector<std::vector<PointF2>> figures;
  std::vector<PointF2> current;
  for (const PathElement& e : path) {
    switch (e.kind) {
      case PathElement::Line:
        // Both ends are added, so a line that continues another repeats the shared point. stroke
        // has its own branch for the zero-length segment this makes.
        current.push_back({e.ax, e.ay});
        current.push_back({e.bx, e.by});
        break;
      case PathElement::Arc:
        arcPoints(current, e.x, e.y, e.w, e.h, e.start, e.sweep);
        break;
      case PathElement::Close:
        // A close with no points before it yields no figure.
        if (!current.empty()) {
          figures.push_back(std::move(current));
          closed.push_back(true);
        }
        // After the move the vector's content is unspecified, so it is cleared before the next
        // figure uses it.
        current.clear();
        break;
    }
  }
  // Points after the last close form an open figure: stroke leaves its ends unjoined, while
  // fillPolygons still joins them.
  if (!current.empty()) {
    figures.push_back(std::move(current));
    closed.push_back(false);
  }
  return figures;
}

std::vector<PointF2> ellipsePolygon(float x, float y, float w, float h) {
  std::vector<PointF2> pts;
  arcPoints(pts, x, y, w, h, 0, 360);
  return pts;
}

// Four quarter arcs, clockwise from the left end of the top left corner; joining them makes the
// straight sides. cw and ch are whole ellipse diameters: with l = 0, r = 20 and cw = 8 the top
// side runs from 4 to 16.
std::vector<PointF2> roundRectPolygon(float l, float t, float r, float b, float cw, float ch) {
  std::vector<PointF2> pts;
  // A corner larger than the shape would make the arcs cross, so it is limited to the side's
  // length.
  cw = std::min(cw, r - l);
  ch = std::min(ch, b - t);
  arcPoints(pts, l, t, cw, ch, 180, 90);
  arcPoints(pts, r - cw, t, cw, ch, 270, 90);
  arcPoints(pts, r - cw, b - ch, cw, ch, 0, 90);
  arcPoints(pts, l, b - ch, cw, ch, 90, 90);
  return pts;
}

// Bitmaps are painted in one flat colour per fill: a gradient shows its first stop and a hatch its
// line colour. The recorded call still holds the full description.
uint32_t firstColor(const Fill& f) {
  if (f.kind == Fill::Gradient && !f.blendColors.empty()) return f.blendColors.front();
  return f.color;
}

// Paints a recorded call whose picture follows from its own fields.
void paint(Surface& s, const DrawCall& c, const Rect& clip) {
  // Rectangles are filled at once; the other shapes are gathered as polygons and filled and
  // stroked at the end. Text, blits and images fall to the default case, because their callers
  // paint them after recording.
  const bool filled = c.fill.kind != Fill::None;
  const uint32_t fill = firstColor(c.fill);
  std::vector<std::vector<PointF2>> shape;
  std::vector<bool> closed;
  switch (c.op) {
    case DrawOp::Rectangle:
    case DrawOp::FillRect:
    case DrawOp::GpFillRectangle:
    case DrawOp::GpDrawRectangle:
      if (filled) s.fill(int(c.x), int(c.y), int(c.x + c.w), int(c.y + c.h), fill, clip);
      if (c.op == DrawOp::Rectangle && c.penWidth > 0) {
        // GDI outlines inside the rectangle's edges.
        shape.push_back({{c.x, c.y}, {c.x + c.w - 1, c.y}, {c.x + c.w - 1, c.y + c.h - 1}, {c.x, c.y + c.h - 1}});
      } else if (c.penWidth > 0) {
        // GDI+ outlines lie on the far edges themselves: with x = 0, width 10 and a pen of 1,
        // columns 0 and 10 are painted, where GDI's Rectangle paints 0 and 9.
        shape.push_back({{c.x, c.y}, {c.x + c.w, c.y}, {c.x + c.w, c.y + c.h}, {c.x, c.y + c.h}});
      }
      // Pushed even when no outline was added; stroke walks the shapes, so a spare entry has no
      // effect.
      closed.push_back(true);
      break;
    case DrawOp::FrameRect:
    case DrawOp::Edge:
    case DrawOp::FrameControl:
    case DrawOp::FocusRect: {
      // A pen colour of zero counts as not set, and the frame then takes the fill colour.
      const uint32_t color = c.penColor ? c.penColor : fill;
      // Four strips, each one pixel thick and inside the rectangle: top, bottom, left, right.
      s.fill(int(c.x), int(c.y), int(c.x + c.w), int(c.y) + 1, color, clip);
      s.fill(int(c.x), int(c.y + c.h) - 1, int(c.x + c.w), int(c.y + c.h), color, clip);
      s.fill(int(c.x), int(c.y), int(c.x) + 1, int(c.y + c.h), color, clip);
      s.fill(int(c.x + c.w) - 1, int(c.y), int(c.x + c.w), int(c.y + c.h), color, clip);
      return;
    }
    case DrawOp::RoundRect:
      // The far edges are pulled in by one because stroke puts a line on the pixel its coordinate
      // names.
      shape.push_back(roundRectPolygon(c.x, c.y, c.x + c.w - 1, c.y + c.h - 1, float(c.cornerW), float(c.cornerH)));
      closed.push_back(true);
      break;
    case DrawOp::Ellipse:
    case DrawOp::GpFillEllipse:
    case DrawOp::GpDrawEllipse:
      shape.push_back(ellipsePolygon(c.x, c.y, c.w, c.h));
      closed.push_back(true);
      break;
    case DrawOp::Line:
    case DrawOp::GpDrawLine:
      // For lines w and h hold the end point, not a size.
      shape.push_back({{c.x, c.y}, {c.w, c.h}});
      closed.push_back(false);
      break;
    case DrawOp::StrokePath:
    case DrawOp::FillPath:
    case DrawOp::GpFillPath:
    case DrawOp::GpDrawPath:
      shape = flatten(c.path, closed);
      break;
    default:
      return;
  }
  // The listed rectangles have had their fill above. Filling comes before stroking so that the
  // outline lies on top.
  if (filled && c.op != DrawOp::Rectangle && c.op != DrawOp::FillRect && c.op != DrawOp::GpFillRectangle)
    s.fillPolygons(shape, fill, clip);
  if (c.penWidth > 0) s.stroke(shape, closed, c.penWidth, c.penColor, clip);
}

// Records a call made on a context (already in device coordinates) and paints it.
bool record(HDC id, DrawCall call) {
  // Recording does not depend on there being pixels: a window context or a default bitmap still
  // gets its call stored, and only the painting is skipped.
  Dc* d = dcOf(id);
  if (!d) return false;
  if (d->memory)
    d->calls.push_back(call);
  else
    reg().windowCalls[reinterpret_cast<uintptr_t>(d->window)].push_back(call);
  Surface s;
  if (surfaceOf(*d, s)) paint(s, call, clipOf(*d, s));
  return true;
}

// The pen and brush of a context as the fields of a call.
void penAndBrush(const Dc& d, DrawCall& c, bool withBrush) {
  // A PS_NULL pen leaves the pen fields of the call at their defaults.
  if (const Object* p = objectOf(d.state.pen, Kind::Pen); p && p->style != PS_NULL) {
    c.penColor = argbOf(p->color);
    // A pen of width 0 still draws a line one pixel wide.
    c.penWidth = float(std::max(1, p->width));
  }
  if (!withBrush) return;
  // The hollow brush, style -2, leaves the fill untouched. For the others the style goes into the
  // mode, so a hatch can be told apart in the record.
  if (const Object* b = objectOf(d.state.brush, Kind::Brush); b && b->style != -2) {
    c.fill.kind = b->style == -1 ? Fill::Solid : Fill::Hatch;
    c.fill.color = argbOf(b->color);
    c.fill.mode = b->style;
  }
}

// Turns logical edges into a device position and a size; the origin moves the position only. With
// origin (5, 5) the edges 10, 10, 30, 20 become x = 15, y = 15, w = 20, h = 10.
DrawCall at(Dc& d, DrawOp op, int left, int top, int right, int bottom) {
  DrawCall c{op};
  c.x = float(left + d.state.viewportOrigin.x);
  c.y = float(top + d.state.viewportOrigin.y);
  c.w = float(right - left);
  c.h = float(bottom - top);
  return c;
}

// When no font object is found the message font is used and `id` keeps the value the caller gave
// it.
LogFont fontOf(const Dc& d, uint32_t* id = nullptr) {
  if (const Object* f = objectOf(d.state.font, Kind::Font)) {
    if (id) *id = f->fontId;
    return f->font;
  }
  return nonClientMetrics().messageFont;
}

}  // namespace

// ---- Surface -------------------------------------------------------------------------

namespace gdi_detail {

// Source-over blending of one pixel, with `cover` scaling the colour's alpha. The clip and the
// surface are checked separately, since a caller's clip may be larger than the surface.
void Surface::blend(int x, int y, uint32_t argb, uint8_t cover, const Rect& clip) {
  if (x < clip.left || y < clip.top || x >= clip.right || y >= clip.bottom) return;
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  // Adding 127 before dividing by 255 rounds to nearest: alpha 255 with cover 128 gives 128.
  const uint32_t alpha = ((argb >> 24) * cover + 127) / 255;
  if (alpha == 0) return;
  uint32_t& p = pixels[size_t(y) * size_t(width) + size_t(x)];
  if (alpha == 255) {
    p = argb;
    return;
  }
  uint32_t out = 0;
  // The three colour channels are mixed by the source's alpha: white at 128 over black gives (255
  // * 128 + 127) / 255 = 128.
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t src = (argb >> shift) & 0xFF, dst = (p >> shift) & 0xFF;
    out |= ((src * alpha + dst * (255 - alpha) + 127) / 255) << shift;
  }
  // Alpha adds up instead of being mixed: 128 over 0 gives 128, 128 over 255 stays 255. The old
  // pixel must be read here, before it is overwritten.
  const uint32_t dstA = p >> 24;
  out |= (alpha + (dstA * (255 - alpha) + 127) / 255) << 24;
  p = out;
}

// Left and top are included, right and bottom are not. Clamping first keeps the loops within the
// visible part, and an empty or reversed rectangle paints nothing.
void Surface::fill(int left, int top, int right, int bottom, uint32_t argb, const Rect& clip) {
  left = std::max({left, clip.left, 0});
  top = std::max({top, clip.top, 0});
  right = std::min({right, clip.right, width});
  bottom = std::min({bottom, clip.bottom, height});
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) blend(x, y, argb, 255, clip);
}

// Scan conversion by the even-odd rule over all polygons together, so a figure inside another
// leaves a hole. Each polygon is treated as closed.
void Surface::fillPolygons(const std::vector<std::vector<PointF2>>& polygons, uint32_t argb, const Rect& clip) {
  // Without any points these starting values put y0 far above y1, and the row loop does not run.
  float minY = 1e9f, maxY = -1e9f;
  for (const auto& poly : polygons)
    for (const PointF2& p : poly) {
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
  const int y0 = std::max({int(std::floor(minY)), clip.top, 0});
  const int y1 = std::min({int(std::ceil(maxY)), clip.bottom, height});
  std::vector<float> xs;
  for (int y = y0; y < y1; ++y) {
    // Each row is sampled at the height of its pixel centres.
    const float sy = float(y) + 0.5f;
    xs.clear();
    for (const auto& poly : polygons) {
      for (size_t i = 0; i < poly.size(); ++i) {
        const PointF2& a = poly[i];
        const PointF2& b = poly[(i + 1) % poly.size()];
        // Counting a point on the line as above it makes a shared vertex count once where the
        // outline passes through. It also skips horizontal edges, so the division below never has
        // a zero divisor.
        if ((a.y <= sy) == (b.y <= sy)) continue;
        xs.push_back(a.x + (sy - a.y) * (b.x - a.x) / (b.y - a.y));
      }
    }
    // Crossings come in edge order; sorted by x, each pair bounds an inside span.
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      // A pixel belongs to the span if its centre does: crossings at 2.3 and 5.7 give 2 and 6, so
      // pixels 2 to 5 are filled. Two shapes that share an edge therefore neither overlap nor
      // leave a gap there.
      const int from = int(std::ceil(xs[i] - 0.5f));
      const int to = int(std::ceil(xs[i + 1] - 0.5f));
      fill(from, y, to, y + 1, argb, clip);
    }
  }
}

void Surface::stroke(const std::vector<std::vector<PointF2>>& lines, const std::vector<bool>& closed, float width,
                     uint32_t argb, const Rect& clip) {
  // Strokes thinner than a pixel are widened to one, since a thinner strip could miss every pixel
  // centre.
  const float half = std::max(width, 1.0f) / 2;
  for (size_t l = 0; l < lines.size(); ++l) {
    const auto& pts = lines[l];
    const size_t n = pts.size();
    // A closed figure has one more segment, from the last point back to the first. A missing entry
    // in `closed` means open, and the test of n keeps the unsigned n - 1 from wrapping when there
    // are no points.
    const size_t segments = (l < closed.size() && closed[l]) ? n : (n ? n - 1 : 0);
    for (size_t i = 0; i < segments; ++i) {
      // Pixel centres sit on whole coordinates for strokes: a 1-wide line along y = 10
      // covers row 10.
      PointF2 a = pts[i], b = pts[(i + 1) % n];
      // With y = 10 and width 1 the strip then runs from 10 to 11, and the centre at 10.5 lies
      // inside it.
      a.x += 0.5f, a.y += 0.5f, b.x += 0.5f, b.y += 0.5f;
      float dx = b.x - a.x, dy = b.y - a.y;
      const float len = std::sqrt(dx * dx + dy * dy);
      if (len == 0) {
        // A segment without length has no direction, and dividing by len would fail, so a square
        // of the pen's width is painted: width 3 at 10 covers pixels 9 to 11.
        fill(int(std::floor(a.x - half)), int(std::floor(a.y - half)), int(std::floor(a.x + half)),
             int(std::floor(a.y + half)), argb, clip);
        continue;
      }
      // Extended by half the width at both ends, so corners join.
      const float ux = dx / len * half, uy = dy / len * half;
      a.x -= ux, a.y -= uy, b.x += ux, b.y += uy;
      // The half-width vector turned by 90 degrees: adding and subtracting it at both ends gives
      // the four corners of the strip.
      const float nx = -uy, ny = ux;
      fillPolygons({{{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}}}, argb,
                   clip);
    }
  }
}

}  // namespace gdi_detail

// ---- Fonts ---------------------------------------------------------------------------

HFONT createFontIndirect(const LogFont& font) {
  Object o;
  o.kind = Kind::Font;
  o.font = font;
  return add(std::move(o));
}

// Both outputs are optional and stay untouched when the handle is not a font.
bool fontInfo(HFONT font, LogFont* out, uint32_t* id) {
  const Object* f = objectOf(font, Kind::Font);
  if (!f) return false;
  if (out) *out = f->font;
  if (id) *id = f->fontId;
  return true;
}

// ---- Objects -------------------------------------------------------------------------

HPEN createPen(int style, int width, COLORREF color) {
  Object o;
  o.kind = Kind::Pen;
  o.style = style;
  o.width = width;
  o.color = color;
  return add(std::move(o));
}

// Style -1 marks a solid brush; the hatch styles start at 0.
HBRUSH createSolidBrush(COLORREF color) {
  Object o;
  o.kind = Kind::Brush;
  o.style = -1;
  o.color = color;
  return add(std::move(o));
}

HBRUSH createHatchBrush(int style, COLORREF color) {
  Object o;
  o.kind = Kind::Brush;
  // Negative values are reserved for the solid and hollow markers, so a negative hatch style is
  // raised to 0.
  o.style = std::max(0, style);
  o.color = color;
  return add(std::move(o));
}

// One brush per index, made on first request. An older handle shows a changed system colour once
// this function has been called again for the index, because the update happens in the cached
// object.
HBRUSH sysColorBrush(int index) {
  Registry& r = reg();
  auto it = r.sysBrushes.find(index);
  if (it != r.sysBrushes.end()) {
    // The stock brush follows the system colour.
    object(it->second)->color = sysColor(index);
    return it->second;
  }
  Object o;
  o.kind = Kind::Brush;
  o.style = -1;
  o.color = sysColor(index);
  // Callers share this brush, so deleteObject must refuse it and gdiCounts must not count it.
  o.stock = true;
  const HBRUSH h = add(std::move(o));
  r.sysBrushes[index] = h;
  return h;
}

// Each known index builds a description, which stock uses only if the index has no object yet.
// Unknown indices give 0.
HGDIOBJ stockObject(int index) {
  Object o;
  switch (index) {
    case 0:  // white brush
      o.kind = Kind::Brush;
      o.style = -1;
      o.color = 0xFFFFFF;
      return stock(index, std::move(o));
    case NULL_BRUSH:
      o.kind = Kind::Brush;
      // The hollow marker: penAndBrush and brushCall then record no fill.
      o.style = -2;
      return stock(index, std::move(o));
    case 7:  // black pen
      o.kind = Kind::Pen;
      o.style = PS_SOLID;
      o.width = 1;
      return stock(index, std::move(o));
    case NULL_PEN:
      o.kind = Kind::Pen;
      o.style = PS_NULL;
      return stock(index, std::move(o));
    case kDefaultBitmap:
      o.kind = Kind::Bitmap;
      o.bw = o.bh = 1;
      return stock(index, std::move(o));
    case DEFAULT_GUI_FONT: {
      o.kind = Kind::Font;
      // Read when the font is first requested; later changes of the metrics do not reach the stock
      // font.
      o.font = nonClientMetrics().messageFont;
      return stock(index, std::move(o));
    }
    default:
      return 0;
  }
}

HBITMAP createBitmap(int width, int height) {
  // The upper limit keeps width * height at 2^30 or below, so pixel indices fit an int.
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return 0;
  Object o;
  o.kind = Kind::Bitmap;
  o.bw = width;
  o.bh = height;
  return add(std::move(o));
}

HBITMAP createCompatibleBitmap(HDC dc, int width, int height) {
  // The context only has to exist; bitmaps have one pixel format, so nothing is taken from it.
  if (!dcOf(dc)) return 0;
  return createBitmap(width, height);
}

HBITMAP loadBitmap(int id) {
  if (id != OBM_CHECK) return 0;
  Registry& r = reg();
  // One shared picture, made once. Being stock, it survives deleteObject.
  if (r.check) return r.check;
  // A 16 x 16 tick: black ink on white, two pixels thick, from (3, 7) down to (6, 10)
  // and up to (12, 4).
  Object o;
  o.kind = Kind::Bitmap;
  o.stock = true;
  o.bw = o.bh = 16;
  o.pixels.assign(256, 0xFFFFFFFFu);
  auto ink = [&](int x, int y) {
    // Inks the pixel and the one below it, which gives the tick its thickness. The lowest row
    // reached is 11, inside the 16 rows.
    for (int dy = 0; dy < 2; ++dy) o.pixels[size_t((y + dy) * 16 + x)] = 0xFF000000u;
  };
  for (int i = 0; i <= 3; ++i) ink(3 + i, 7 + i);
  // Starts at 1 because (6, 10) was inked by the downstroke.
  for (int i = 1; i <= 6; ++i) ink(6 + i, 10 - i);
  r.check = add(std::move(o));
  return r.check;
}

// Gives direct access to the object's own storage, made here if needed. What the caller writes
// shows in later blits, and the pointer is dead once the bitmap is deleted.
uint32_t* bitmapPixels(HBITMAP bitmap, int* width, int* height) {
  Object* b = objectOf(bitmap, Kind::Bitmap);
  if (!b) return nullptr;
  if (b->pixels.empty()) b->pixels.assign(size_t(b->bw) * size_t(b->bh), 0);
  if (width) *width = b->bw;
  if (height) *height = b->bh;
  return b->pixels.data();
}

HRGN createRectRgn(int left, int top, int right, int bottom) {
  Object o;
  o.kind = Kind::Region;
  o.rect = {left, top, right, bottom};
  return add(std::move(o));
}

HRGN createRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
  Object o;
  o.kind = Kind::Region;
  o.rect = {left, top, right, bottom};
  o.corner = {width, height};
  return add(std::move(o));
}

// Puts the object into the slot for its kind and returns the former one, which the caller should
// select back before deleting its own. Returns 0 without changing anything when the context or
// object is unknown.
HGDIOBJ selectObject(HDC dc, HGDIOBJ h) {
  Dc* d = dcOf(dc);
  Object* o = object(h);
  if (!d || !o) return 0;
  HGDIOBJ* slot = nullptr;
  switch (o->kind) {
    case Kind::Font: slot = &d->state.font; break;
    case Kind::Pen: slot = &d->state.pen; break;
    case Kind::Brush: slot = &d->state.brush; break;
    case Kind::Bitmap:
      // One context at a time, except the shared default bitmap.
      if (!d->memory || (o->selected > 0 && !o->stock && d->state.bitmap != h)) return 0;
      slot = &d->state.bitmap;
      break;
    case Kind::Region:
      // A region is copied into the clip and not held, so it can be deleted right after. The
      // result is the region code, not a previous handle.
      return HGDIOBJ(selectClipRgn(dc, h));
  }
  const HGDIOBJ previous = *slot;
  // Lowering the old count before raising the new one leaves the count unchanged when an object is
  // selected again in its own slot.
  if (Object* p = object(previous)) p->selected--;
  o->selected++;
  *slot = h;
  return previous;
}

// Fails for shared objects and for those still selected in some context, so no live context is
// left with a dead handle by this call.
bool deleteObject(HGDIOBJ h) {
  Object* o = object(h);
  if (!o || o->stock || o->selected > 0) return false;
  reg().objects.erase(h);
  return true;
}

// ---- Device contexts -----------------------------------------------------------------

HDC beginPaint(WindowHandle window, PaintStruct& paint) {
  paint = PaintStruct{};
  if (!isWindow(window)) return 0;
  // Opened before the window system's step, so that whatever draws during the erase message shares
  // this entry and its state.
  const HDC dc = openDc(windowDc(window), window, false);
  getClientRect(window, paint.paint);
  // The window system's own step: validates and sends WM_ERASEBKGND with this context.
  beginPaint(window);
  paint.hdc = dc;
  return dc;
}

void endPaint(WindowHandle window, const PaintStruct& paint) {
  // Matches the open in beginPaint. If getDC users still hold the same context, it lives on until
  // they release it.
  if (paint.hdc) closeDc(paint.hdc);
  endPaint(window);
}

HDC getDC(WindowHandle window) {
  // A null window is allowed and gives a context tied to no window, for which getClipBox answers
  // with the screen size.
  if (window && !isWindow(window)) return 0;
  return openDc(windowDc(window), window, false);
}

int releaseDC(WindowHandle window, HDC dc) {
  Dc* d = dcOf(dc);
  // The context must belong to the given window; memory contexts are closed through deleteDC
  // instead.
  if (!d || d->memory || d->window != window) return 0;
  closeDc(dc);
  return 1;
}

HDC createCompatibleDC(HDC) {
  Registry& r = reg();
  // Taken from the same counter as object handles, with the tag bit keeping it apart from them.
  // Unlike a window's context it is new on every call.
  const HDC id = kHandleBase | (r.next++ << 4) | 2;
  return openDc(id, nullptr, true);
}

bool deleteDC(HDC dc) {
  Dc* d = dcOf(dc);
  // Memory contexts are opened once, so this close is the last: it frees the selections and drops
  // the recorded calls.
  if (!d || !d->memory) return false;
  closeDc(dc);
  return true;
}

WindowHandle windowFromDC(HDC dc) {
  const Dc* d = dcOf(dc);
  return d ? d->window : nullptr;
}

// Returns the former origin for restoring later. The clip and any path elements are already in
// device coordinates and do not move with it.
Point setViewportOrg(HDC dc, Point origin) {
  Dc* d = dcOf(dc);
  if (!d) return {};
  return std::exchange(d->state.viewportOrigin, origin);
}

Point viewportOrg(HDC dc) {
  const Dc* d = dcOf(dc);
  return d ? d->state.viewportOrigin : Point{};
}

int intersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  Dc* d = dcOf(dc);
  if (!d) return ERROR_REGION;
  const Point o = d->state.viewportOrigin;
  // Moved to device coordinates, in which the clip is kept. With origin x = 5 and a clip of 0 to
  // 100, asking for 10 to 200 gives 15 to 205 and then 15 to 100.
  Rect r{left + o.x, top + o.y, right + o.x, bottom + o.y};
  if (d->state.clipped) {
    r.left = std::max(r.left, d->state.clip.left);
    r.top = std::max(r.top, d->state.clip.top);
    r.right = std::min(r.right, d->state.clip.right);
    r.bottom = std::min(r.bottom, d->state.clip.bottom);
    // Rounded corners last only while the clip rectangle is unchanged; once it is cut down, the
    // clip becomes a plain rectangle.
    if (d->state.clipCorner != Point{} && !(r == d->state.clip)) d->state.clipCorner = {};
  }
  d->state.clipped = true;
  d->state.clip = r;
  return r.empty() ? NULLREGION : (d->state.clipCorner == Point{} ? SIMPLEREGION : COMPLEXREGION);
}

int getClipBox(HDC dc, Rect* out) {
  const Dc* d = dcOf(dc);
  if (!d || !out) return ERROR_REGION;
  Rect r;
  // Falls back in order: the clip, the window's client area, the selected bitmap, the screen.
  if (d->state.clipped) {
    r = d->state.clip;
  } else if (d->window) {
    getClientRect(d->window, r);
  } else if (const Object* b = objectOf(d->state.bitmap, Kind::Bitmap)) {
    r = Rect{0, 0, b->bw, b->bh};
  } else {
    r = Rect{0, 0, systemMetric(SM_CXSCREEN), systemMetric(SM_CYSCREEN)};
  }
  // The box goes back to logical coordinates, the reverse of the shift in intersectClipRect.
  const Point o = d->state.viewportOrigin;
  *out = Rect{r.left - o.x, r.top - o.y, r.right - o.x, r.bottom - o.y};
  if (r.empty()) return NULLREGION;
  return d->state.clipCorner == Point{} ? SIMPLEREGION : COMPLEXREGION;
}

int selectClipRgn(HDC dc, HRGN region) {
  Dc* d = dcOf(dc);
  if (!d) return ERROR_REGION;
  // No region means no clipping at all.
  if (!region) {
    d->state.clipped = false;
    d->state.clip = {};
    d->state.clipCorner = {};
    return SIMPLEREGION;
  }
  const Object* r = objectOf(region, Kind::Region);
  if (!r) return ERROR_REGION;
  // Regions are in device coordinates.
  d->state.clipped = true;
  // Replaces the former clip instead of intersecting with it, and copies the region's values.
  d->state.clip = r->rect;
  d->state.clipCorner = r->corner;
  return r->rect.empty() ? NULLREGION : (r->corner == Point{} ? SIMPLEREGION : COMPLEXREGION);
}

COLORREF setTextColor(HDC dc, COLORREF color) {
  Dc* d = dcOf(dc);
  // Returns the former colour. The 0 for an unknown context cannot be told from black.
  return d ? std::exchange(d->state.textColor, color) : 0;
}

COLORREF setBkColor(HDC dc, COLORREF color) {
  Dc* d = dcOf(dc);
  return d ? std::exchange(d->state.bkColor, color) : 0;
}

int setBkMode(HDC dc, int mode) {
  Dc* d = dcOf(dc);
  return d ? std::exchange(d->state.bkMode, mode) : 0;
}

bool dcState(HDC dc, DcState* out) {
  const Dc* d = dcOf(dc);
  if (!d) return false;
  if (out) *out = d->state;
  return true;
}

// ---- Drawing -------------------------------------------------------------------------

bool rectangle(HDC dc, int left, int top, int right, int bottom) {
  // The shape functions share one pattern: at places the call, penAndBrush adds the selected
  // tools, and record stores and paints it.
  Dc* d = dcOf(dc);
  if (!d) return false;
  DrawCall c = at(*d, DrawOp::Rectangle, left, top, right, bottom);
  penAndBrush(*d, c, true);
  return record(dc, std::move(c));
}

bool roundRect(HDC dc, int left, int top, int right, int bottom, int width, int height) {
  Dc* d = dcOf(dc);
  if (!d) return false;
  DrawCall c = at(*d, DrawOp::RoundRect, left, top, right, bottom);
  c.cornerW = width;
  c.cornerH = height;
  penAndBrush(*d, c, true);
  return record(dc, std::move(c));
}

bool ellipse(HDC dc, int left, int top, int right, int bottom) {
  Dc* d = dcOf(dc);
  if (!d) return false;
  DrawCall c = at(*d, DrawOp::Ellipse, left, top, right, bottom);
  penAndBrush(*d, c, true);
  return record(dc, std::move(c));
}

bool moveTo(HDC dc, int x, int y) {
  Dc* d = dcOf(dc);
  if (!d) return false;
  // Nothing is recorded; the point only serves as the start of the next line.
  d->current = {x, y};
  return true;
}

bool lineTo(HDC dc, int x, int y) {
  Dc* d = dcOf(dc);
  if (!d) return false;
  // While a path is open, lines are collected instead of drawn, and strokePath or fillPath later
  // records them as one call.
  if (d->pathOpen) {
    const Point o = d->state.viewportOrigin;
    PathElement e;
    e.kind = PathElement::Line;
    e.ax = float(d->current.x + o.x), e.ay = float(d->current.y + o.y);
    e.bx = float(x + o.x), e.by = float(y + o.y);
    d->path.push_back(e);
    d->current = {x, y};
    return true;
  }
  DrawCall c = at(*d, DrawOp::Line, d->current.x, d->current.y, 0, 0);
  // Overwrites the size from at with the end point in device coordinates: from (0, 0) to (10, 0)
  // with origin (5, 5) the call holds x = 5, y = 5, w = 15, h = 5.
  c.w = float(x + d->state.viewportOrigin.x);
  c.h = float(y + d->state.viewportOrigin.y);
  penAndBrush(*d, c, false);
  d->current = {x, y};
  return record(dc, std::move(c));
}

namespace {
// Uses the brush passed in, not the selected one, and fails if the handle is no brush.
bool brushCall(HDC dc, DrawOp op, const Rect& rect, HBRUSH brush) {
  Dc* d = dcOf(dc);
  const Object* b = objectOf(brush, Kind::Brush);
  if (!d || !b) return false;
  DrawCall c = at(*d, op, rect.left, rect.top, rect.right, rect.bottom);
  c.fill.kind = b->style == -2 ? Fill::None : (b->style == -1 ? Fill::Solid : Fill::Hatch);
  c.fill.color = argbOf(b->color);
  c.fill.mode = b->style;
  // paint takes a frame's colour from the pen field, so the brush colour moves there and the fill
  // is cleared.
  if (op == DrawOp::FrameRect) {
    c.penColor = c.fill.color;
    c.fill = Fill{};
  }
  return record(dc, std::move(c));
}
}  // namespace

bool fillRect(HDC dc, const Rect& rect, HBRUSH brush) { return brushCall(dc, DrawOp::FillRect, rect, brush); }
bool frameRect(HDC dc, const Rect& rect, HBRUSH brush) { return brushCall(dc, DrawOp::FrameRect, rect, brush); }

bool drawEdge(HDC dc, const Rect& rect, int edge, int flags) {
  Dc* d = dcOf(dc);
  if (!d) return false;
  DrawCall c = at(*d, DrawOp::Edge, rect.left, rect.top, rect.right, rect.bottom);
  // The edge sits in the low 16 bits and the flags above them; drawFrameControl puts its type in
  // the high half instead.
  c.flags = (edge & 0xFFFF) | (flags << 16);
  c.penColor = argbOf(sysColor(COLOR_BTNSHADOW));
  return record(dc, std::move(c));
}

bool drawFrameControl(HDC dc, const Rect& rect, int type, int state) {
  Dc* d = dcOf(dc);
  if (!d) return false;
  DrawCall c = at(*d, DrawOp::FrameControl, rect.left, rect.top, rect.right, rect.bottom);
  c.flags = (type << 16) | (state & 0xFFFF);
  c.fill.kind = Fill::Solid;
  // Buttons other than push buttons get the window colour as background, everything else the
  // button face colour.
  c.fill.color = argbOf(sysColor(type == DFC_BUTTON && !(state & DFCS_BUTTONPUSH) ? COLOR_WINDOW : COLOR_BTNFACE));
  c.penColor = argbOf(sysColor(COLOR_BTNSHADOW));
  return record(dc, std::move(c));
}

bool drawFocusRect(HDC dc, const Rect& rect) {
  Dc* d = dcOf(dc);
  if (!d) return false;
  DrawCall c = at(*d, DrawOp::FocusRect, rect.left, rect.top, rect.right, rect.bottom);
  c.penColor = 0xFF000000u;
  return record(dc, std::move(c));
}

bool beginPath(HDC dc) {
  Dc* d = dcOf(dc);
  if (!d) return false;
  d->pathOpen = true;
  d->pathEnded = false;
  // Whatever an earlier path had collected, ended or not, is dropped.
  d->path.clear();
  return true;
}

bool arcTo(HDC dc, int left, int top, int right, int bottom, float startDegrees, float sweepDegrees) {
  Dc* d = dcOf(dc);
  // Only valid inside an open path. The current point does not move, so a lineTo after an arc
  // starts from the old point unless moveTo is called in between.
  if (!d || !d->pathOpen) return false;
  const Point o = d->state.viewportOrigin;
  PathElement e;
  e.kind = PathElement::Arc;
  e.x = float(left + o.x), e.y = float(top + o.y), e.w = float(right - left), e.h = float(bottom - top);
  e.start = startDegrees;
  e.sweep = sweepDegrees;
  d->path.push_back(e);
  return true;
}

bool closeFigure(HDC dc) {
  Dc* d = dcOf(dc);
  if (!d || !d->pathOpen) return false;
  // Added even when the figure is empty; flatten ignores such a close.
  d->path.push_back(PathElement{PathElement::Close});
  return true;
}

bool endPath(HDC dc) {
  Dc* d = dcOf(dc);
  if (!d || !d->pathOpen) return false;
  d->pathOpen = false;
  d->pathEnded = true;
  return true;
}

namespace {
bool pathCall(HDC dc, DrawOp op) {
  Dc* d = dcOf(dc);
  // The path must have been ended, and it is used up here: a second strokePath or fillPath returns
  // false until a new path is built.
  if (!d || !d->pathEnded) return false;
  // The elements already include the viewport origin, so the call is built without at.
  DrawCall c{op};
  c.path = std::move(d->path);
  d->path.clear();
  d->pathEnded = false;
  penAndBrush(*d, c, op == DrawOp::FillPath);
  // penAndBrush sets the selected pen as well; without this a filled path would also be outlined.
  if (op == DrawOp::FillPath) c.penWidth = 0;
  return record(dc, std::move(c));
}
}  // namespace

bool strokePath(HDC dc) { return pathCall(dc, DrawOp::StrokePath); }
bool fillPath(HDC dc) { return pathCall(dc, DrawOp::FillPath); }

namespace {
// Shared by drawText and textOut. It records the call first and then paints the text itself,
// because paint has no case for text.
bool textCall(HDC dc, std::u16string_view text, int x, int y, int w, int h, int flags) {
  Dc* d = dcOf(dc);
  if (!d) return false;
  DrawCall c = at(*d, DrawOp::Text, x, y, x + w, y + h);
  c.text = std::u16string(text);
  c.flags = flags;
  const LogFont font = fontOf(*d, &c.fontId);
  c.penColor = argbOf(d->state.textColor);
  if (d->state.bkMode == OPAQUE) {
    c.fill.kind = Fill::Solid;
    c.fill.color = argbOf(d->state.bkColor);
  }
  Surface s;
  const bool paintIt = surfaceOf(*d, s);
  // record consumes the call, so its values are kept for the painting below; without a surface a
  // bare placeholder avoids copying the text.
  const DrawCall copy = paintIt ? c : DrawCall{DrawOp::Text};
  record(dc, std::move(c));
  if (paintIt) {
    Rect clip = clipOf(*d, s);
    const Point size = textMeasurer().extent(font, text);
    int tx = int(copy.x), ty = int(copy.y);
    // textOut passes zero for both sizes, and then the text is neither cut to a box nor aligned.
    if (w > 0 || h > 0) {
      clip.left = std::max(clip.left, int(copy.x));
      clip.top = std::max(clip.top, int(copy.y));
      clip.right = std::min(clip.right, int(copy.x + copy.w));
      clip.bottom = std::min(clip.bottom, int(copy.y + copy.h));
      // Aligned by the room left over: in a box 100 wide, text 40 wide moves by 30 when centred
      // and by 60 when right-aligned.
      if (flags & DT_CENTER) tx += (w - size.x) / 2;
      if (flags & DT_RIGHT) tx += w - size.x;
      if (flags & DT_VCENTER) ty += (h - size.y) / 2;
    }
    // An opaque background covers the text's extent, not the whole box, and goes in before the
    // glyphs.
    if (copy.fill.kind == Fill::Solid) s.fill(tx, ty, tx + size.x, ty + size.y, copy.fill.color, clip);
    gdi_detail::paintText(s, font, text, tx, ty, copy.penColor, clip);
  }
  return true;
}
}  // namespace

int drawText(HDC dc, std::u16string_view text, Rect& rect, uint32_t format) {
  Dc* d = dcOf(dc);
  if (!d) return 0;
  const Point size = textMeasurer().extent(fontOf(*d), text);
  // Only measures: the rectangle is resized around its top left corner and nothing is recorded.
  if (format & DT_CALCRECT) {
    rect.right = rect.left + size.x;
    rect.bottom = rect.top + size.y;
    return size.y;
  }
  textCall(dc, text, rect.left, rect.top, rect.width(), rect.height(), int(format));
  return size.y;
}

// Zero width and height tell textCall that there is no box.
bool textOut(HDC dc, int x, int y, std::u16string_view text) { return textCall(dc, text, x, y, 0, 0, 0); }

bool getTextExtentPoint32(HDC dc, std::u16string_view text, Point* size) {
  const Dc* d = dcOf(dc);
  if (!d || !size) return false;
  *size = textMeasurer().extent(fontOf(*d), text);
  return true;
}

bool getTextMetrics(HDC dc, TextMetric* out) {
  const Dc* d = dcOf(dc);
  if (!d || !out) return false;
  *out = textMeasurer().metrics(fontOf(*d));
  out->tmExternalLeading = 0;
  return true;
}

namespace {
// Copies (scaling by nearest pixel) from a source picture into a context's bitmap.
void copyPixels(Dc& dst, int x, int y, int w, int h, const uint32_t* src, int srcW, int srcH, int stridePixels,
                int sx, int sy, int sw, int sh, bool blendAlpha) {
  // Walks the destination pixels and looks up a source pixel for each, so enlarging leaves no
  // holes. Empty or negative sizes copy nothing.
  Surface s;
  if (!src || !surfaceOf(dst, s) || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return;
  const Rect clip = clipOf(dst, s);
  for (int j = 0; j < h; ++j) {
    // The product is formed in 64 bits so that large sizes do not overflow. Stretching 2 rows to 4
    // takes source rows 0, 0, 1, 1.
    const int v = sy + int(int64_t(j) * sh / h);
    // Destination pixels whose source lies outside the picture keep their old value.
    if (v < 0 || v >= srcH) continue;
    for (int i = 0; i < w; ++i) {
      const int u = sx + int(int64_t(i) * sw / w);
      if (u < 0 || u >= srcW) continue;
      const uint32_t p = src[size_t(v) * size_t(stridePixels) + size_t(u)];
      if (blendAlpha) {
        s.blend(x + i, y + j, p, 255, clip);
      } else if (x + i >= clip.left && x + i < clip.right && y + j >= clip.top && y + j < clip.bottom) {
        // A plain copy takes the alpha along unchanged. The clip comes from clipOf and lies within
        // the surface, so the index is in range.
        s.pixels[size_t(y + j) * size_t(s.width) + size_t(x + i)] = p;
      }
    }
  }
}

bool blit(DrawOp op, HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, uint32_t rop) {
  Dc* d = dcOf(dst);
  Dc* s = dcOf(src);
  if (!d || !s) return false;
  DrawCall c = at(*d, op, x, y, x + w, y + h);
  c.source = src;
  // The source position follows the source context's own origin, not the destination's.
  c.sx = float(sx + s->state.viewportOrigin.x);
  c.sy = float(sy + s->state.viewportOrigin.y);
  c.sw = float(sw);
  c.sh = float(sh);
  // The raster operation is kept in the record; the pixels below are copied as they are.
  c.flags = int(rop);
  const DrawCall copy = c;
  record(dst, std::move(c));
  Surface from;
  // A source without pixels of its own, such as a window context, leaves only the record.
  if (surfaceOf(*s, from))
    copyPixels(*d, int(copy.x), int(copy.y), w, h, from.pixels, from.width, from.height, from.width, int(copy.sx),
               int(copy.sy), sw, sh, false);
  return true;
}
}  // namespace

bool bitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, uint32_t rop) {
  return blit(DrawOp::BitBlt, dst, x, y, width, height, src, sx, sy, width, height, rop);
}

bool stretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, int sw, int sh,
                uint32_t rop) {
  return blit(DrawOp::StretchBlt, dst, x, y, width, height, src, sx, sy, sw, sh, rop);
}

bool drawState(HDC dc, HBRUSH, HBITMAP bitmap, int x, int y, int width, int height, uint32_t flags) {
  Dc* d = dcOf(dc);
  Object* b = objectOf(bitmap, Kind::Bitmap);
  if (!d || !b) return false;
  DrawCall c = at(*d, DrawOp::DrawState, x, y, x + width, y + height);
  // Here the source is a bitmap handle, while the blits store a context handle.
  c.source = bitmap;
  c.flags = int(flags);
  const DrawCall copy = c;
  record(dc, std::move(c));
  Surface s;
  // A bitmap whose pixels were never made has nothing dark in it, and indexing its empty vector
  // must be avoided.
  if (!surfaceOf(*d, s) || b->pixels.empty()) return true;
  // The dark pixels of the picture, in the shadow colour when disabled.
  const Rect clip = clipOf(*d, s);
  const uint32_t ink = (flags & DSS_DISABLED) ? argbOf(sysColor(COLOR_BTNSHADOW)) : 0xFF000000u;
  // The picture is not scaled: it is cut at the smaller of the box and the bitmap.
  for (int j = 0; j < std::min(height, b->bh); ++j)
    for (int i = 0; i < std::min(width, b->bw); ++i)
      if ((b->pixels[size_t(j * b->bw + i)] & 0xFFFFFF) == 0) s.blend(int(copy.x) + i, int(copy.y) + j, ink, 255, clip);
  return true;
}

// ---- What was drawn ------------------------------------------------------------------

const std::vector<DrawCall>* drawCalls(HDC dc) {
  const Dc* d = dcOf(dc);
  if (!d) return nullptr;
  // A memory context's list dies with the context, a window's list stays until it is cleared.
  return d->memory ? &d->calls : &windowDrawCalls(d->window);
}

const std::vector<DrawCall>& windowDrawCalls(WindowHandle window) {
  // Creates an empty list for a window without calls, so there is always something to refer to.
  // clearWindowDrawCalls ends the life of the reference.
  return reg().windowCalls[reinterpret_cast<uintptr_t>(window)];
}

void clearWindowDrawCalls(WindowHandle window) { reg().windowCalls.erase(reinterpret_cast<uintptr_t>(window)); }

GdiCounts gdiCounts() {
  GdiCounts c = reg().gp;
  // Counts opens, not entries: two unreleased getDC calls on one window count as two.
  for (const auto& [h, d] : reg().dcs) c.dcs += d.refs;
  for (const auto& [h, o] : reg().objects) {
    // Shared objects are not the caller's to free, so they would look like leaks.
    if (o.stock) continue;
    switch (o.kind) {
      case Kind::Font: c.fonts++; break;
      case Kind::Pen: c.pens++; break;
      case Kind::Brush: c.brushes++; break;
      case Kind::Bitmap: c.bitmaps++; break;
      case Kind::Region: c.regions++; break;
    }
  }
  return c;
}

// ---- GDI+ ----------------------------------------------------------------------------

namespace Gdiplus {

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void*) {
  Registry& r = reg();
  if (!token || !input) return InvalidParameter;
  // Reading the flag clears it, so exactly one start fails. A call with null arguments returns
  // earlier and leaves the flag set.
  if (std::exchange(r.failStartup, false)) return GenericError;
  if (input->GdiplusVersion != 1) return InvalidParameter;
  *token = r.nextToken++;
  r.startups++;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  // The token is only tested for zero, and the count does not go below zero.
  if (token && reg().startups > 0) reg().startups--;
}

void failNextStartup() { reg().failStartup = true; }
int liveStartups() { return reg().startups; }

// Constructors and destructors keep the live counts that gdiCounts reports, so an object that was
// never destroyed shows up there.
Brush::Brush() { reg().gp.gpBrushes++; }
Brush::~Brush() { reg().gp.gpBrushes--; }

SolidBrush::SolidBrush(const Color& color) : color_(color) {
  fill.kind = Fill::Solid;
  fill.color = color.argb;
}

namespace {
// A two-colour gradient is stored as stops at 0 and 1, the same form SetInterpolationColors
// writes.
void gradient(Fill& fill, float x, float y, float w, float h, const Color& c1, const Color& c2, int mode) {
  fill.kind = Fill::Gradient;
  fill.color = c1.argb;
  fill.blendColors = {c1.argb, c2.argb};
  fill.blendPositions = {0.0f, 1.0f};
  fill.gx = x, fill.gy = y, fill.gw = w, fill.gh = h;
  fill.mode = mode;
}
}  // namespace

LinearGradientBrush::LinearGradientBrush(const Rect& rect, const Color& c1, const Color& c2, LinearGradientMode mode) {
  gradient(fill, float(rect.X), float(rect.Y), float(rect.Width), float(rect.Height), c1, c2, mode);
  if (rect.Width <= 0 || rect.Height <= 0) lastStatus = OutOfMemory;  // as the real one answers
}

LinearGradientBrush::LinearGradientBrush(const RectF& rect, const Color& c1, const Color& c2,
                                         LinearGradientMode mode) {
  gradient(fill, rect.X, rect.Y, rect.Width, rect.Height, c1, c2, mode);
  if (rect.Width <= 0 || rect.Height <= 0) lastStatus = OutOfMemory;
}

Status LinearGradientBrush::SetInterpolationColors(const Color* colors, const float* positions, int count) {
  // The positions must start at exactly 0 and end at exactly 1. On failure the former stops
  // remain.
  if (!colors || !positions || count < 2 || positions[0] != 0.0f || positions[count - 1] != 1.0f)
    return lastStatus = InvalidParameter;
  fill.blendColors.clear();
  fill.blendPositions.assign(positions, positions + count);
  for (int i = 0; i < count; ++i) fill.blendColors.push_back(colors[i].argb);
  return Ok;
}

HatchBrush::HatchBrush(HatchStyle style, const Color& fore, const Color& back) {
  fill.kind = Fill::Hatch;
  fill.color = fore.argb;
  fill.backColor = back.argb;
  fill.mode = style;
}

Pen::Pen(const Color& color, float width) : color(color), width(width) { reg().gp.gpPens++; }
Pen::~Pen() { reg().gp.gpPens--; }
Status Pen::SetAlignment(PenAlignment a) {
  alignment = a;
  return Ok;
}

GraphicsPath::GraphicsPath() { reg().gp.gpPaths++; }
GraphicsPath::~GraphicsPath() { reg().gp.gpPaths--; }

Status GraphicsPath::Reset() {
  elements.clear();
  return Ok;
}

Status GraphicsPath::AddArc(const RectF& rect, float startAngle, float sweepAngle) {
  // The other two overloads end up here, so the size is checked in one place.
  if (rect.Width <= 0 || rect.Height <= 0) return lastStatus = InvalidParameter;
  PathElement e;
  e.kind = PathElement::Arc;
  e.x = rect.X, e.y = rect.Y, e.w = rect.Width, e.h = rect.Height;
  e.start = startAngle;
  e.sweep = sweepAngle;
  elements.push_back(e);
  return Ok;
}

Status GraphicsPath::AddArc(int x, int y, int width, int height, float startAngle, float sweepAngle) {
  return AddArc(RectF{float(x), float(y), float(width), float(height)}, startAngle, sweepAngle);
}

Status GraphicsPath::AddArc(const Rect& r, float startAngle, float sweepAngle) {
  return AddArc(r.X, r.Y, r.Width, r.Height, startAngle, sweepAngle);
}

Status GraphicsPath::AddLine(float x1, float y1, float x2, float y2) {
  PathElement e;
  e.kind = PathElement::Line;
  e.ax = x1, e.ay = y1, e.bx = x2, e.by = y2;
  elements.push_back(e);
  return Ok;
}

Status GraphicsPath::CloseFigure() {
  // An empty path or one just closed gets no further close element.
  if (!elements.empty() && elements.back().kind != PathElement::Close) elements.push_back(PathElement{PathElement::Close});
  return Ok;
}

Font::Font(HDC dc, const LogFont* font) : id_(reg().nextFontId++) {
  // Counted before the checks, because the destructor lowers the count even for a font that
  // failed.
  reg().gp.gpFonts++;
  if (!font || !dcOf(dc)) {
    available_ = false;
    lastStatus = InvalidParameter;
    return;
  }
  logFont_ = *font;
}

Font::Font(const char16_t* family, float emSize, int style, Unit) : id_(reg().nextFontId++) {
  reg().gp.gpFonts++;
  logFont_.faceName = family ? family : u"";
  // A negative height asks for the size of the characters without internal leading, which is what
  // an em size means: 12 becomes -12.
  logFont_.height = -int(std::lround(emSize));
  logFont_.weight = (style & FontStyleBold) ? FW_BOLD : FW_NORMAL;
  if (emSize <= 0) {
    available_ = false;
    lastStatus = InvalidParameter;
  }
}

Font::~Font() { reg().gp.gpFonts--; }

// Wraps the caller's memory without copying it, so the buffer must stay alive as long as pixels
// are read from it.
Bitmap::Bitmap(int width, int height, int stride, int, uint8_t* scan0)
    : width_(width), height_(height), stride_(stride), scan0_(scan0) {
  reg().gp.gpBitmaps++;
  // A row needs at least four bytes per pixel, which also rules out negative strides.
  if (width <= 0 || height <= 0 || !scan0 || stride < width * 4) {
    lastStatus = InvalidParameter;
    // With zero size pixel returns 0 for every position and DrawImage refuses the picture.
    width_ = height_ = 0;
  }
}

Bitmap::~Bitmap() { reg().gp.gpBitmaps--; }

uint32_t Bitmap::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  uint32_t p;
  // memcpy reads the value without requiring the row to be aligned for uint32_t.
  std::memcpy(&p, scan0_ + size_t(y) * size_t(stride_) + size_t(x) * 4, 4);
  return p;
}

// Takes no reference on the context, so the caller must keep it open; every call looks it up again
// and fails once it is gone.
Graphics::Graphics(HDC dc) : dc_(dc) {
  reg().gp.graphics++;
  if (!dcOf(dc)) lastStatus_ = InvalidParameter;
}

Graphics::~Graphics() { reg().gp.graphics--; }

Status Graphics::finish(Status status) {
  // Only errors are stored, so a success does not wipe out an earlier failure.
  if (status != Ok) lastStatus_ = status;
  return status;
}

// All GDI+ drawing passes through here: it adds the viewport origin, stamps the current modes and
// hands the call to the shared record.
Status Graphics::record(DrawCall call) {
  Dc* d = dcOf(dc_);
  if (!d) return finish(InvalidParameter);
  const Point o = d->state.viewportOrigin;
  call.x += float(o.x);
  call.y += float(o.y);
  // A line's w and h are its end point and must move too; for other calls they are a size.
  if (call.op == DrawOp::GpDrawLine) {
    call.w += float(o.x);
    call.h += float(o.y);
  }
  // Shifts the call's own copy of the path, so the GraphicsPath can be drawn again. The fields an
  // element's kind does not use are shifted as well, to no effect.
  for (PathElement& e : call.path) {
    e.ax += float(o.x), e.bx += float(o.x), e.x += float(o.x);
    e.ay += float(o.y), e.by += float(o.y), e.y += float(o.y);
  }
  call.smoothing = smoothing_;
  call.pageUnit = pageUnit_;
  // The namespace is needed: a plain record would name this member.
  plat::record(dc_, std::move(call));
  return Ok;
}

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  smoothing_ = mode;
  // Mirrored into the context's state, where dcState can report it.
  if (Dc* d = dcOf(dc_)) d->state.smoothing = mode;
  return Ok;
}

Status Graphics::SetPageUnit(Unit unit) {
  // Coordinates are not scaled anywhere, so units that would need it are refused.
  if (unit != UnitPixel && unit != UnitDisplay && unit != UnitWorld) return finish(NotImplemented);
  pageUnit_ = unit;
  if (Dc* d = dcOf(dc_)) d->state.pageUnit = unit;
  return Ok;
}

namespace {
DrawCall gpCall(DrawOp op, float x, float y, float w, float h) {
  DrawCall c{op};
  c.x = x, c.y = y, c.w = w, c.h = h;
  return c;
}
void withPen(DrawCall& c, const Pen& pen) {
  c.penColor = pen.color.argb;
  c.penWidth = pen.width;
  c.penAlignment = pen.alignment;
}
}  // namespace

Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path) {
  if (!brush || !path) return finish(InvalidParameter);
  DrawCall c{DrawOp::GpFillPath};
  // Fill and path are copied into the call, so the caller may destroy both afterwards.
  c.fill = brush->fill;
  c.path = path->elements;
  return record(std::move(c));
}

Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path) {
  if (!pen || !path) return finish(InvalidParameter);
  DrawCall c{DrawOp::GpDrawPath};
  withPen(c, *pen);
  c.path = path->elements;
  return record(std::move(c));
}

Status Graphics::FillRectangle(const Brush* brush, const RectF& r) {
  if (!brush) return finish(InvalidParameter);
  DrawCall c = gpCall(DrawOp::GpFillRectangle, r.X, r.Y, r.Width, r.Height);
  c.fill = brush->fill;
  return record(std::move(c));
}

Status Graphics::FillRectangle(const Brush* brush, const Rect& r) {
  return FillRectangle(brush, RectF{float(r.X), float(r.Y), float(r.Width), float(r.Height)});
}

Status Graphics::FillRectangle(const Brush* brush, int x, int y, int width, int height) {
  return FillRectangle(brush, Rect{x, y, width, height});
}

Status Graphics::DrawRectangle(const Pen* pen, const Rect& r) {
  if (!pen) return finish(InvalidParameter);
  DrawCall c = gpCall(DrawOp::GpDrawRectangle, float(r.X), float(r.Y), float(r.Width), float(r.Height));
  withPen(c, *pen);
  return record(std::move(c));
}

Status Graphics::FillEllipse(const Brush* brush, int x, int y, int width, int height) {
  if (!brush) return finish(InvalidParameter);
  DrawCall c = gpCall(DrawOp::GpFillEllipse, float(x), float(y), float(width), float(height));
  c.fill = brush->fill;
  return record(std::move(c));
}

Status Graphics::DrawEllipse(const Pen* pen, int x, int y, int width, int height) {
  if (!pen) return finish(InvalidParameter);
  DrawCall c = gpCall(DrawOp::GpDrawEllipse, float(x), float(y), float(width), float(height));
  withPen(c, *pen);
  return record(std::move(c));
}

Status Graphics::DrawLine(const Pen* pen, int x1, int y1, int x2, int y2) {
  if (!pen) return finish(InvalidParameter);
  DrawCall c = gpCall(DrawOp::GpDrawLine, float(x1), float(y1), float(x2), float(y2));
  withPen(c, *pen);
  return record(std::move(c));
}

namespace {
std::u16string_view textOf(const char16_t* text, int length) {
  if (!text) return {};
  // A negative length means the text ends at its terminating zero; otherwise the caller vouches
  // for that many characters.
  if (length < 0) return std::u16string_view(text);
  return std::u16string_view(text, size_t(length));
}
}  // namespace

Status Graphics::DrawString(const char16_t* text, int length, const Font* font, const RectF& layout,
                            const StringFormat* format, const Brush* brush) {
  if (!text || !font || !brush) return finish(InvalidParameter);
  const std::u16string_view s = textOf(text, length);
  DrawCall c = gpCall(DrawOp::GpDrawString, layout.X, layout.Y, layout.Width, layout.Height);
  c.text = std::u16string(s);
  c.fontId = font->id();
  c.fill = brush->fill;
  if (format) {
    // Flags take the bits below 16, then alignment from bit 16, line alignment from 20 and
    // trimming from 24.
    c.flags = format->flags | (format->alignment << 16) | (format->lineAlignment << 20) | (format->trimming << 24);
  }
  // Passed as a copy, since the painting below works from the layout. paint ignores text, so the
  // glyphs are drawn here.
  const Status st = record(c);
  Dc* d = dcOf(dc_);
  Surface surface;
  if (st != Ok || !d || !surfaceOf(*d, surface)) return st;
  const Point o = d->state.viewportOrigin;
  const Point size = textMeasurer().extent(font->logFont(), s);
  // record shifted only its own copy, so the origin is added again for the painting.
  float x = layout.X + float(o.x), y = layout.Y + float(o.y);
  plat::Rect clip = clipOf(*d, surface);
  // A layout without area gives just a starting point: no cutting and no alignment.
  if (layout.Width > 0 && layout.Height > 0) {
    clip.left = std::max(clip.left, int(x));
    clip.top = std::max(clip.top, int(y));
    clip.right = std::min(clip.right, int(std::ceil(x + layout.Width)));
    clip.bottom = std::min(clip.bottom, int(std::ceil(y + layout.Height)));
    const int h = format ? format->alignment : 0, v = format ? format->lineAlignment : 0;
    // Near, centre and far are 0, 1 and 2 halves of the free room: with 100 wide and text of 40
    // the shift is 0, 30 or 60.
    x += (layout.Width - float(size.x)) * float(h) / 2;
    y += (layout.Height - float(size.y)) * float(v) / 2;
  }
  gdi_detail::paintText(surface, font->logFont(), s, int(x), int(y), firstColor(brush->fill), clip);
  return st;
}

Status Graphics::MeasureString(const char16_t* text, int length, const Font* font, const RectF& layout,
                               const StringFormat* format, RectF* bounds) {
  if (!text || !font || !bounds) return finish(InvalidParameter);
  // Needs no context: the size depends only on the font and the text.
  const Point size = textMeasurer().extent(font->logFont(), textOf(text, length));
  // The box lies where the format's alignments put the text in the layout.
  auto place = [](float start, float room, float extent, StringAlignment alignment) {
    if (alignment == StringAlignmentCenter) return start + (room - extent) / 2;
    if (alignment == StringAlignmentFar) return start + room - extent;
    return start;
  };
  float x = layout.X;
  float y = layout.Y;
  if (format) {
    x = place(layout.X, layout.Width, float(size.x), format->alignment);
    y = place(layout.Y, layout.Height, float(size.y), format->lineAlignment);
  }
  *bounds = RectF{x, y, float(size.x), float(size.y)};
  return Ok;
}

Status Graphics::DrawImage(Bitmap* image, const RectF& r) {
  // Zero width is what the Bitmap constructor leaves after rejecting its arguments.
  if (!image || image->GetWidth() == 0) return finish(InvalidParameter);
  DrawCall c = gpCall(DrawOp::GpDrawImage, r.X, r.Y, r.Width, r.Height);
  // The object's address serves as identity in the record; nothing here reads through it later.
  c.source = reinterpret_cast<uintptr_t>(image);
  c.sw = float(image->GetWidth());
  c.sh = float(image->GetHeight());
  const Status st = record(c);
  Dc* d = dcOf(dc_);
  if (st != Ok || !d) return st;
  // The image's rows through its stride, scaled into the rectangle.
  const int w = int(image->GetWidth()), h = int(image->GetHeight());
  // Copied into rows without padding, so copyPixels can take the width as its stride.
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[size_t(y * w + x)] = image->pixel(x, y);
  const Point o = d->state.viewportOrigin;
  // Blended, unlike the GDI blits, so transparent parts of the image keep what is below them.
  copyPixels(*d, int(r.X) + o.x, int(r.Y) + o.y, int(r.Width), int(r.Height), px.data(), w, h, w, 0, 0, w, h, true);
  return st;
}

Status Graphics::DrawImage(Bitmap* image, const Rect& r) {
  return DrawImage(image, RectF{float(r.X), float(r.Y), float(r.Width), float(r.Height)});
}

Status Graphics::DrawImage(Bitmap* image, int x, int y) {
  // Checked here as well because the size is read before the other overload is reached.
  if (!image) return finish(InvalidParameter);
  return DrawImage(image, Rect{x, y, int(image->GetWidth()), int(image->GetHeight())});
}

// Hands out the very context it was built on without a new reference, so ReleaseHDC has nothing to
// give back.
HDC Graphics::GetHDC() { return dc_; }
void Graphics::ReleaseHDC(HDC) {}

}  // namespace Gdiplus

}  // namespace plat
