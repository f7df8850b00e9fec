/*
 * Lets a user edit one colour through several linked controls. Each native window keeps a plain
 * pointer back to its widget, which the widget's destructor clears, so painting and mouse code can
 * outlive the widget. A pick in the ramp goes from mouse position to hue, saturation and value,
 * then to RGB, then by signal to the chooser. The chooser's colour is the shared state: each
 * handler reads its own kind of control, writes that colour, passes it to other controls and then
 * emits. The dialog copies it on that signal.
 */
#include "widgets/color_chooser.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/math/float_math.h"
#include "platform/controls.h"
#include "platform/window.h"
#include "refl/BinArchive.h"
#include "widgets/drawing.h"
#include "widgets/label.h"
#include "widgets/tooltip.h"

namespace ww {

namespace {

constexpr uintptr_t kCrossCursor = 32515;  // the system's cross cursor
constexpr uint32_t kLeftButtonHeld = 0x0001;

const Color4c kBlack(0, 0, 0, 255);
const Color4c kWhite(255, 255, 255, 255);

// Fills a rectangle with a solid colour through a brush of its own.
void fillWith(plat::HDC dc, const plat::Rect& rect, const Color4c& color) {
  // The brush is owned here and deleted after one fill; otherwise each repaint would use up GDI
  // handles.
  const plat::HBRUSH brush = plat::createSolidBrush(toColorRef(color));
  plat::fillRect(dc, rect, brush);
  plat::deleteObject(brush);
}

// The channel ramp of the hue: rises over 0..60, holds to 180, falls to 240.
float hueRamp(float h) {
  // One wrap is enough because toRGB shifts a hue of 0 to 360 by at most 120 degrees either way,
  // giving -120 to 480.
  if (h > 360.0f)
    h -= 360.0f;
  else if (h < 0.0f)
    h += 360.0f;
  // For example 30 gives 0.5 on the way up, 210 gives 0.5 on the way down, and 300 gives 0.
  if (h < 60.0f) return h / 60.0f;
  if (h < 180.0f) return 1.0f;
  if (h < 240.0f) return (240.0f - h) / 60.0f;
  return 0.0f;
}

// The whole context area is painted into the off-screen buffer and copied back in one go.
template <class Paint>
void paintBuffered(Win32::HWND window, Paint&& paint) {
  // The buffer has to end before endPaint, because its copy goes to the context that endPaint
  // releases.
  plat::PaintStruct ps;
  const plat::HDC dc = plat::beginPaint(window, ps);
  BufferedPaint buffer;
  buffer.begin(dc);
  plat::Rect client;
  plat::getClientRect(window, client);
  paint(buffer.memoryDC, client);
  buffer.end();
  plat::endPaint(window, ps);
}

void redrawNow(Win32::HWND window) {
  // RDW_UPDATENOW paints before the call returns, so the picture keeps up with a drag instead of
  // waiting for the queue.
  plat::redrawWindow(window, nullptr, plat::RDW_INVALIDATE | plat::RDW_UPDATENOW);
}

}  // namespace

// ---- Swatch --------------------------------------------------------------------------------

ColorRectImpl::ColorRectImpl(ColorRect* owner) : _WidgetWindow(nullptr), rect(owner) {
  create(u"", plat::WS_CHILD, Rect(0, 0, 10, 10), defaultWindowHandle());
}

// Skipping the erase avoids flicker: onPaint covers the whole client area anyway.
Win32::LRESULT ColorRectImpl::onEraseBackground(Win32::HDC) { return 0; }

void ColorRectImpl::onPaint() {
  paintBuffered(handle(), [this](plat::HDC dc, const plat::Rect& r) { paint(dc, r); });
}

void ColorRectImpl::paint(plat::HDC dc, const plat::Rect& r) {
  // The pointer is null once the widget is gone; a late paint then uses a default colour.
  const Color4c color = rect ? rect->color() : Color4c();
  plat::fillRect(dc, r, plat::sysColorBrush(plat::COLOR_BTNFACE));
  // With the null pen the rounded shape has no outline of its own. The earlier pen and brush go
  // back before the context is used further.
  const plat::HGDIOBJ pen = plat::selectObject(dc, plat::stockObject(plat::NULL_PEN));
  const plat::HGDIOBJ brush = plat::selectObject(dc, plat::sysColorBrush(plat::COLOR_BTNSHADOW));
  plat::roundRect(dc, r.left, r.top, r.right, r.bottom, 7, 7);
  plat::selectObject(dc, brush);
  plat::selectObject(dc, pen);
  // The clip lies one pixel inside the shadow-coloured shape, which leaves that shape visible as a
  // thin frame. Selecting a clip region copies it, so the handle can be deleted straight away.
  const plat::HRGN region = plat::createRoundRectRgn(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1, 7, 5);
  plat::selectClipRgn(dc, region);
  plat::deleteObject(region);

  // The inner area is divided into a 4 by 4 grid. A 66 pixel square client gives 16 pixel cells,
  // and the checkerboard takes the lower two rows, from y 32 to 64.
  const float cw = float(r.right - r.left - 2) * 0.25f;
  const float ch = float(r.bottom - r.top - 2) * 0.25f;
  const float a = float(color.a) / 255.0f;
  const Color4c overBlack = mixColors(kBlack, color, a);
  const Color4c overWhite = mixColors(kWhite, color, a);
  // The cells are measured from 0, not from the inner rectangle's corner.
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 4; ++i)
      fillWith(dc,
               plat::Rect{int(float(i) * cw), int(float(k + 2) * ch), int(float(i + 1) * cw),
                          int(float(k + 3) * ch)},
               (i + k) % 2 ? overWhite : overBlack);
  const Color4c opaque(color.r, color.g, color.b, 255);
  // Drawn after the checkerboard because it starts one pixel lower than the grid: with 16 pixel
  // cells it ends at 33 and covers the first pixel row of the cells.
  fillWith(dc, plat::Rect{r.left + 1, r.top + 1, r.left + 1 + int(4 * cw), r.top + 1 + int(2 * ch)}, opaque);
  plat::selectClipRgn(dc, 0);
}

ColorRect::ColorRect(int border) : _WidgetWithWindow(new ColorRectImpl(this), border) { _setMinimalSize(40, 40); }

ColorRect::~ColorRect() {
  // The native window may still be referenced elsewhere, so its way back to this object is cut
  // first.
  if (ColorRectImpl* native = impl()) native->rect = nullptr;
}

ColorRectImpl* ColorRect::impl() const { return static_cast<ColorRectImpl*>(window_.get()); }

void ColorRect::setColor(const Color4c& color) {
  color_ = color;
  // A hidden swatch just stores the colour, since paint reads it when the window is next drawn.
  if (window_ && window_->isVisible()) redrawNow(window_->handle());
}

// ---- Ramp ----------------------------------------------------------------------------------

ColorRampImpl::ColorRampImpl(ColorRamp* owner) : _WidgetWindow(nullptr), ramp(owner) {
  create(u"", plat::WS_CHILD | plat::WS_TABSTOP, Rect(0, 0, 40, 40), defaultWindowHandle(),
         plat::WS_EX_CLIENTEDGE);
  // The first picture uses the default hue of 0, pure red, until setColor gives another.
  buildPicture();
}

ColorRampImpl::~ColorRampImpl() {
  if (bitmap) plat::deleteObject(bitmap);
}

// The three distances from the maximum place the colour between two primaries. For (255, 128, 0)
// they are 0, 0.498 and 1, so the hue is (1 + 6 - 0.498) * 60 = 390.1, folded to 30.1.
RampHSV ColorRampImpl::toHSV(const Color4c& color) {
  const float r = float(color.r) / 255.0f;
  const float g = float(color.g) / 255.0f;
  const float b = float(color.b) / 255.0f;
  const float max = std::max(r, std::max(g, b));
  const float min = std::min(r, std::min(g, b));
  RampHSV hsv;
  hsv.value = max;
  // Greys leave here because they have no hue and the divisions below would be by zero; black
  // would also divide by a zero maximum.
  if (max == min) {
    hsv.hue = 0.0f;
    hsv.saturation = 0.0f;
    return hsv;
  }
  const float d = max - min;
  const float rc = (max - r) / d;
  const float gc = (max - g) / d;
  const float bc = (max - b) / d;
  // Each later match overwrites the earlier one.
  if (max == r) hsv.hue = (bc + 6.0f - gc) * 60.0f;
  // When two channels share the maximum, both formulas give the same angle. Yellow gets 420 from
  // red, which is 60 after folding, and 60 from green.
  if (max == g) hsv.hue = (rc + 2.0f - bc) * 60.0f;
  if (max == b) hsv.hue = (gc + 4.0f - rc) * 60.0f;
  if (hsv.hue > 360.0f) hsv.hue -= 360.0f;
  hsv.saturation = d / max;
  return hsv;
}

Color4c ColorRampImpl::toRGB(const RampHSV& hsv) {
  // The grey of equal brightness is the end point that each channel moves towards as saturation
  // falls. Hue 0, value 1 and saturation 0.5 start from (255, 0, 0) with grey 255 and give (255,
  // 127, 127).
  const int grey = int(hsv.value * 255.0f);
  if (hsv.saturation == 0.0f) return Color4c(uint8_t(grey), uint8_t(grey), uint8_t(grey), 255);
  // The one ramp serves three channels through shifts of 120 degrees. At hue 0 red reads the ramp
  // at 120, which is 1, while green and blue read 0.
  const int pure[3] = {int(hueRamp(hsv.hue + 120.0f) * hsv.value * 255.0f),
                       int(hueRamp(hsv.hue) * hsv.value * 255.0f),
                       int(hueRamp(hsv.hue - 120.0f) * hsv.value * 255.0f)};
  uint8_t out[3];
  for (int c = 0; c < 3; ++c)
    out[c] = uint8_t(int(float(pure[c]) + (1.0f - hsv.saturation) * float(grey - pure[c])));
  return Color4c(out[0], out[1], out[2], 255);
}

void ColorRampImpl::buildPicture() {
  const plat::HBITMAP picture = plat::createBitmap(kPictureSize, kPictureSize);
  int width = 0, height = 0;
  uint32_t* pixels = plat::bitmapPixels(picture, &width, &height);
  if (!pixels) return;
  const Color4c pure = toRGB(RampHSV{hsv.hue, 1.0f, 1.0f});
  for (int i = 0; i < kPictureSize; ++i) {
    // Row i counts from the bottom; the bitmap's rows go from the top.
    uint32_t* row = pixels + size_t(kPictureSize - 1 - i) * size_t(kPictureSize);
    for (int j = 0; j < kPictureSize; ++j) {
      // Fixed point with eight fraction bits: i is the brightness, j blends from white to the pure
      // channel k. For k = 0, i = 255, j = 128 the result is 127 * 255 = 32385, which is 126 after
      // the shift.
      auto channel = [&](int k) { return ((k * i * j) >> 8) + (255 - j) * i; };
      const uint32_t vr = uint32_t(channel(pure.r)), vg = uint32_t(channel(pure.g)), vb = uint32_t(channel(pure.b));
      // Each sum is at most 255 * 255 = 65025, so it fits 16 bits and its high byte cannot carry
      // into the next channel. The pixel is packed as 0x00RRGGBB.
      row[j] = ((vr & ~0xFFu) << 8) + (vg & ~0xFFu) + (vb >> 8);
    }
  }
  // The old picture goes only after the new one is filled, so the early return above leaves the
  // previous picture usable.
  if (bitmap) plat::deleteObject(bitmap);
  bitmap = picture;
}

void ColorRampImpl::setColor(const Color4c& color) {
  // A grey comes back with hue 0, so the picture turns to the red one. No signal is emitted on
  // this path.
  hsv = toHSV(color);
  buildPicture();
  if (plat::isWindow(handle())) plat::invalidateWindow(handle());
}

plat::Rect ColorRampImpl::client() const {
  plat::Rect r;
  plat::getClientRect(handle(), r);
  return r;
}

Win32::LRESULT ColorRampImpl::onEraseBackground(Win32::HDC) { return 0; }

// The hit-test value is ignored, so the cross appears over the square and the hue bar alike.
Win32::LRESULT ColorRampImpl::onSetCursor(Win32::HWND, uint16_t, uint16_t) {
  plat::setCursor(kCrossCursor);
  return 0;
}

void ColorRampImpl::onPaint() {
  paintBuffered(handle(), [this](plat::HDC dc, const plat::Rect& r) { paint(dc, r); });
}

void ColorRampImpl::paint(plat::HDC dc, const plat::Rect& r) {
  const int w = r.width(), h = r.height();
  // The square takes what the bars leave. A width of 200 gives a square of 186, a black bar from
  // 186 to 190 and the hue bar from 190 to 200.
  const int s = w - kBarWidth;
  const plat::HDC source = plat::createCompatibleDC(dc);
  const plat::HGDIOBJ previous = plat::selectObject(source, bitmap);
  plat::stretchBlt(dc, 0, 0, s, h, source, 0, 0, 255, 255, plat::SRCCOPY);
  // The bitmap must leave this context before the context is deleted, since buildPicture later
  // deletes the bitmap and GDI will not delete one that is still selected.
  plat::selectObject(source, previous);
  plat::deleteDC(source);

  // Saturation runs to the right and value upwards. In a 200 by 100 square, saturation 0.25 and
  // value 0.75 put the marker at (50, 25).
  const int x = FloatToIntTrunc(hsv.saturation * float(s));
  const int y = FloatToIntTrunc((1.0f - hsv.value) * float(h));
  fillWith(dc, plat::Rect{x - 4, y - 4, x + 5, y + 5}, kBlack);
  fillWith(dc, plat::Rect{x - 3, y - 3, x + 4, y + 4}, toRGB(hsv));
  // Drawn after the marker, so that this bar and the hue bar cover what spills over the square's
  // right edge at full saturation.
  fillWith(dc, plat::Rect{s, 0, s + 4, h}, kBlack);

  for (int row = 0; row < h; ++row) {
    // Each pixel row has its own hue from 0 at the top: row 60 of 180 is 120 degrees, green. The
    // pen is deselected before it is deleted, as GDI requires.
    const plat::HPEN pen =
        plat::createPen(plat::PS_SOLID, 1, toColorRef(toRGB(RampHSV{float(row) * 360.0f / float(h), 1.0f, 1.0f})));
    const plat::HGDIOBJ old = plat::selectObject(dc, pen);
    plat::moveTo(dc, w - 10, row);
    plat::lineTo(dc, 2 * w - 10, row);
    plat::selectObject(dc, old);
    plat::deleteObject(pen);
  }
  const int hueY = FloatToIntTrunc(float(h) * hsv.hue / 360.0f);
  fillWith(dc, plat::Rect{w - 12, hueY - 2, w + 2, hueY + 3}, kBlack);
  fillWith(dc, plat::Rect{w - 11, hueY - 1, w + 1, hueY + 2}, toRGB(RampHSV{hsv.hue, 1.0f, 1.0f}));
}

void ColorRampImpl::changed() {
  if (!ramp) return;
  // The colour is written directly rather than through setColor, which would derive the hue again
  // from rounded RGB and lose it for greys. Alpha is 255 here, so listeners must keep their own.
  ramp->color_ = toRGB(hsv);
  ramp->signalChanged.emit();
}

void ColorRampImpl::pickSquare(int x, int y) {
  const plat::Rect r = client();
  const int s = r.width() - kBarWidth;
  // A ramp squeezed to nothing has no square to pick in.
  if (s <= 0 || r.height() <= 0) return;
  // Capture lets a drag leave the window, so both values are clamped. With a height of 100, y = 25
  // gives 0.75 and y = -10 gives 1.
  hsv.value = ClampToRange(float(r.height() - y) / float(r.height()), 0.0f, 1.0f);
  hsv.saturation = ClampToRange(float(x) / float(s), 0.0f, 1.0f);
  changed();
  // Remembers where the press began: later moves keep changing the square even when the pointer is
  // over the hue bar.
  draggingSquare = true;
  plat::setCapture(handle());
  redrawNow(handle());
}

void ColorRampImpl::pickHue(int y) {
  const plat::Rect r = client();
  if (r.height() <= 0) return;
  const float hue = ClampToRange(float(y) * 360.0f / float(r.height()), 0.0f, 360.0f);
  // The picture depends on the hue alone and costs 65536 pixels, so it is rebuilt only on a real
  // change. A press at the current hue emits nothing but still starts a drag.
  if (std::fabs(hue - hsv.hue) > FLT_EPSILON) {
    hsv.hue = hue;
    buildPicture();
    changed();
    redrawNow(handle());
  }
  draggingSquare = false;
  plat::setCapture(handle());
}

void ColorRampImpl::onLeftButtonDown(uint32_t keys, int x, int y) {
  // The boundary column itself belongs to the square, where it means saturation 1.
  if (x > client().width() - kBarWidth)
    pickHue(y);
  else
    pickSquare(x, y);
  plat::setFocus(handle());
  _WidgetWindow::onLeftButtonDown(keys, x, y);
}

void ColorRampImpl::onMouseMove(uint32_t keys, int x, int y) {
  // Moves count only while this window holds the capture, so a press that began in another window
  // and slides over this one picks nothing.
  if ((keys & kLeftButtonHeld) && plat::captureWindow() == handle()) {
    if (draggingSquare)
      pickSquare(x, y);
    else
      pickHue(y);
  }
  _WidgetWindow::onMouseMove(keys, x, y);
}

void ColorRampImpl::onLeftButtonUp(uint32_t keys, int x, int y) {
  if (plat::captureWindow() == handle()) plat::releaseCapture();
  _WidgetWindow::onLeftButtonUp(keys, x, y);
}

ColorRamp::ColorRamp(int border) : _WidgetWithWindow(new ColorRampImpl(this), border) {}

ColorRamp::~ColorRamp() {
  // From here on changed() returns early instead of writing to a destroyed widget.
  if (ColorRampImpl* native = impl()) native->ramp = nullptr;
}

ColorRampImpl* ColorRamp::impl() const { return static_cast<ColorRampImpl*>(window_.get()); }

void ColorRamp::setColor(const Color4c& color) {
  color_ = color;
  if (ColorRampImpl* native = impl()) native->setColor(color);
}

// ---- Chooser -------------------------------------------------------------------------------

int readColorChannel(const std::string& text) {
  // Blanks and one sign may precede the digits, and reading stops at the first other character.
  // "12ab" gives 12, "-5" gives 0, and "300" passes 3 and 30, stops at 256 and returns 255.
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  int value = 0;
  // Past 255 every further digit changes nothing: the value saturates.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    value = std::min(256, value * 10 + (text[at] - '0'));
  if (negative) return 0;
  return std::min(value, 255);
}

ColorChooser::ColorChooser(int border) : VBox(5, border) { buildControls(); }

void ColorChooser::setShowColor(bool show) {
  // Rebuilding gives the current colour to the swatch alone, so call setColor afterwards to fill
  // the other controls.
  showColor_ = show;
  buildControls();
}

void ColorChooser::setShowAlpha(bool show) {
  showAlpha_ = show;
  buildControls();
}

void ColorChooser::buildControls() {
  clear();
  // These pointers refer to controls the cleared boxes owned. Null marks a control as not shown,
  // which the update methods and handlers test for.
  entryRed_ = entryGreen_ = entryBlue_ = entryAlpha_ = entryHex_ = nullptr;
  sliderRed_ = sliderGreen_ = sliderBlue_ = sliderAlpha_ = nullptr;
  ramp_ = nullptr;
  colorRect_ = nullptr;

  if (showColor_) {
    ramp_ = new ColorRamp(0);
    ramp_->signalChanged.connect(this, &ColorChooser::onRampChanged);
    add(ramp_, PACK_FILL);
  }
  auto* row = new HBox(5, 0);
  add(row, PACK_COMPACT);
  colorRect_ = new ColorRect(0);
  colorRect_->setRequestSize(64, 64);
  colorRect_->setColor(color_);
  row->add(colorRect_, PACK_COMPACT);
  auto* labels = new VBox(0, 0);
  row->add(labels, PACK_COMPACT);
  if (showColor_) {
    for (const char* name : {"R", "G", "B"}) labels->add(new Label(name, false, 0), PACK_FILL);
  }
  if (showAlpha_) labels->add(new Label("A", false, 0), PACK_FILL);
  auto* sliders = new VBox(0, 0);
  row->add(sliders, PACK_FILL);
  // The sliders share one handler that reads them all. Labels, sliders and entries are added in
  // the same order, R, G, B, A, so that the three columns line up.
  auto makeSlider = [&]() {
    auto* slider = new Slider(0);
    slider->signalChanged.connect(this, &ColorChooser::onSliderChanged);
    sliders->add(slider, PACK_FILL);
    return slider;
  };
  if (showColor_) {
    sliderRed_ = makeSlider();
    sliderGreen_ = makeSlider();
    sliderBlue_ = makeSlider();
  }
  if (showAlpha_) sliderAlpha_ = makeSlider();
  auto* entries = new VBox(0, 0);
  entries->setRequestSize(50, 10);
  row->add(entries, PACK_COMPACT);
  auto makeEntry = [&]() {
    auto* entry = new Entry(u"", false, 0);
    entry->signalChanged.connect(this, &ColorChooser::onNumberChanged);
    entries->add(entry, PACK_FILL);
    return entry;
  };
  if (showColor_) {
    entryRed_ = makeEntry();
    entryGreen_ = makeEntry();
    entryBlue_ = makeEntry();
  }
  if (showAlpha_) entryAlpha_ = makeEntry();

  if (showColor_ || showAlpha_) {
    entryHex_ = new Entry(u"", false, 0);
    entryHex_->signalChanged.connect(this, &ColorChooser::onHexChanged);
    add(entryHex_, PACK_COMPACT);
  }
}

// Works for any choice of shown controls, since missing ones are skipped.
void ColorChooser::setColor(const Color4c& color) {
  color_ = color;
  if (ramp_) ramp_->setColor(color_);
  if (colorRect_) colorRect_->setColor(color_);
  updateEntries();
  updateSliders();
  updateHex();
}

void ColorChooser::updateSliders() {
  auto put = [](Slider* slider, int channel) {
    if (slider) slider->setValue(float(channel) / 255.0f);
  };
  put(sliderRed_, color_.r);
  put(sliderGreen_, color_.g);
  put(sliderBlue_, color_.b);
  put(sliderAlpha_, color_.a);
}

void ColorChooser::updateEntries() {
  auto put = [](Entry* entry, int channel) {
    if (!entry) return;
    char text[16];
    std::snprintf(text, sizeof text, "%i", channel);
    entry->setText(text);
  };
  put(entryRed_, color_.r);
  put(entryGreen_, color_.g);
  put(entryBlue_, color_.b);
  put(entryAlpha_, color_.a);
}

void ColorChooser::updateHex() {
  if (!entryHex_) return;
  char text[16];
  // Alpha comes last and is written even when its controls are hidden: opaque (255, 128, 0)
  // becomes "FF8000FF".
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", color_.r, color_.g, color_.b, color_.a);
  entryHex_->setText(text);
}

void ColorChooser::onRampChanged() {
  const Color4c picked = ramp_->color();
  // The ramp knows no transparency, so the chooser's alpha is carried over.
  color_ = Color4c(picked.r, picked.g, picked.b, color_.a);
  updateSliders();
  updateEntries();
  updateHex();
  // The ramp is not set back from this colour, so it keeps its exact hue and marker position.
  if (colorRect_) colorRect_->setColor(color_);
  signalChanged.emit();
}

void ColorChooser::onSliderChanged() {
  auto take = [](Slider* slider, uint8_t& channel) {
    // A hidden channel has no slider and keeps its present value.
    if (slider) channel = uint8_t(FloatToIntTrunc(slider->value() * 255.0f));
  };
  take(sliderRed_, color_.r);
  take(sliderGreen_, color_.g);
  take(sliderBlue_, color_.b);
  take(sliderAlpha_, color_.a);
  if (ramp_) ramp_->setColor(color_);
  if (colorRect_) colorRect_->setColor(color_);
  updateEntries();
  updateHex();
  signalChanged.emit();
}

void ColorChooser::onNumberChanged() {
  auto take = [](Entry* entry, uint8_t& channel) {
    // This handler does not call updateEntries, which would replace the text being typed; "300"
    // counts as 255 without being rewritten.
    if (entry) channel = uint8_t(readColorChannel(entry->text()));
  };
  take(entryRed_, color_.r);
  take(entryGreen_, color_.g);
  take(entryBlue_, color_.b);
  take(entryAlpha_, color_.a);
  if (ramp_) ramp_->setColor(color_);
  if (colorRect_) colorRect_->setColor(color_);
  updateSliders();
  updateHex();
  signalChanged.emit();
}

void ColorChooser::onHexChanged() {
  // Pairs not yet typed stay at 255: "FF80" gives red 255, green 128, blue 255 and alpha 255, and
  // an empty field gives opaque white.
  unsigned int r = 255, g = 255, b = 255, a = 255;
  std::sscanf(entryHex_->text().c_str(), "%2X%2X%2X%2X", &r, &g, &b, &a);
  color_ = Color4c(uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a));
  // The ramp keeps its picture and markers.
  if (colorRect_) colorRect_->setColor(color_);
  updateEntries();
  updateSliders();
  signalChanged.emit();
}

// ---- Dialog --------------------------------------------------------------------------------

std::string colorChooserStatePath(const char* temp, const char* tmpdir) {
  // An empty variable counts as unset.
  const char* folder = temp && *temp ? temp : tmpdir && *tmpdir ? tmpdir : P_tmpdir;
  return std::string(folder) + "\\colorChooserDialog.tmp";
}

const std::string& colorChooserStatePath() {
  // Computed once, so loading and saving use the same path even if the environment changes in
  // between.
  static const std::string path = colorChooserStatePath(std::getenv("TEMP"), std::getenv("TMPDIR"));
  return path;
}

ColorChooserDialog::ColorChooserDialog(Widget* owner, const Color4c& color, bool showColor, bool showAlpha)
    : Dialog(owner, 12) {
  setTitle(showColor ? "Choose Color" : "Choose Alpha");
  if (showColor)
    setDefaultSize(350, 400);
  else
    setDefaultSize(400, 0);
  setResizeable(true);

  // The order matters: both setShow calls rebuild the controls, so the colour is set after them.
  // The signal belongs to the chooser itself and survives the rebuilds.
  chooser_ = new ColorChooser(0);
  chooser_->signalChanged.connect(this, &ColorChooserDialog::onChooserChanged);
  chooser_->setShowColor(showColor);
  chooser_->setShowAlpha(showAlpha);
  add(chooser_, Box::PACK_FILL);
  addButton("OK", RESPONSE_OK, true);
  addButton("Cancel", RESPONSE_CANCEL, true);

  // Stored here directly because the chooser's setColor emits nothing.
  color_ = color;
  chooser_->setColor(color_);

  refl::BinIArchive state;
  // Without a readable state file the default size stays. The filter and the name must match those
  // used in the destructor.
  if (state.load(colorChooserStatePath().c_str())) {
    state.setFilter(2);
    state(*this, "window", "");
  }
}

ColorChooserDialog::~ColorChooserDialog() {
  // Saving happens in this destructor body, while the dialog and its base parts still exist to be
  // written.
  refl::BinOArchive state;
  state.setFilter(2);
  state(*this, "window", "");
  state.save(colorChooserStatePath().c_str());
}

// The colour follows edits while the dialog is open, before OK or Cancel, so the caller must look
// at the response before using it.
void ColorChooserDialog::onChooserChanged() { color_ = chooser_->color(); }

}  // namespace ww
