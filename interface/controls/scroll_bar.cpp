/*
 * Implements a scroll bar made of two arrows, two page areas and a slider, and two controls that
 * scroll with one: an area of children and a text box. Input sets target through setPosition;
 * position follows at once, or over several frames in quant when scrolling is smooth. Owners set
 * the range and page after their layout, and renderSelf places the parts from these values on each
 * draw. The owners receive positions through onChange and move their content. Positions are in
 * screen pixels there, so design values from the layout are scaled before use.
 */
#include "interface/controls/scroll_bar.h"

#include <algorithm>
#include <cmath>

#include "core/math/float_math.h"
#include "interface/blockpar/tblockpar.h"
#include "interface/core/ui.h"
#include "render/device/render_device.h"

namespace {

// Process-wide: one slider is dragged at a time.
Tvec<short, 2> g_sliderGrab;

// Returns a reference, so the same code reads and writes either axis.
short& along(Tvec<short, 2>& v, bool horizontal) { return horizontal ? v.x : v.y; }
void skinNames(const TBlockPar& block, const char* prefix, Button* button) {
  // The order must match the state numbers that index stateSkins; pressed is 2, as
  // Slider::renderSelf relies on.
  const char* states[4] = {"_normal", "_mouseover", "_pressed", "_disabled"};
  for (int i = 0; i < 4; ++i) button->stateSkins[i].name = block.getString(std::string(prefix) + states[i], AString());
}

}  // namespace

// Adds half a pixel away from zero and leaves the truncation to the caller: 25 at scale 150 gives
// 38, 10 at scale 100 gives 10.5, and zero stays zero.
float ScaledDesignAmount(float v) {
  const float sign = v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f;
  return (v * float(ui().scale) + 50.0f * sign) * 0.01f;
}

// A missing key leaves the part as it was constructed. The true marks the block as embedded, which
// makes ScrollBar::load skip the settings the owner provides.
void LoadEmbeddedPart(TBlockPar& block, std::string_view key, Control* into) {
  if (TBlockPar* sub = block.findMutable(key)) into->load({*sub, true});
}

// ---- ScrollBar -------------------------------------------------------------------------

void ScrollBar::ButtonsListener::exec(MouseEventType, Tvec<short, 2>, Control*) {
  // Read at the time of the click, so later changes of page and step count. A page of zero makes
  // the page areas do nothing here; they jump to the cursor instead.
  const float amount = page_ ? bar_->page : bar_->step;
  if (amount != 0) bar_->scrollBy(factor_ * amount);
}

ScrollBar::ScrollBar() {
  flags |= variableSize;
  page1 = new PageScroll;
  page2 = new PageScroll;
  arrow1 = new Button;
  arrow2 = new Button;
  slider = new Slider;
  slider->flags |= variableSize;
  const auto part = [this](Button* b, float factor, bool isPage) {
    // renderSelf gives the slider and the page areas their real sizes.
    b->size = b->designSize = {0, 0};
    b->listeners[int(MouseEventType::lbClick)] = new ButtonsListener(this, factor, isPage);
    b->pressedAutoClickInterval = isPage ? 0.2f : 0.1f;
    appendChild(b);
  };
  part(page1, -1, true);
  part(page2, 1, true);
  part(arrow1, -1, false);
  part(arrow2, 1, false);
  // Appended last to lie above the page areas, which both reach under it to its middle.
  appendChild(slider);
}

void ScrollBar::load(const LoadContext& context) {
  Control::load(context);
  const TBlockPar& block = context.block;
  if (!context.embedded) SetFlagBit(flags, horizontal, block.getNumber("horizontal", 0) != 0);
  skinNames(block, "b1", arrow1);
  skinNames(block, "b2", arrow2);
  // One length serves both ends: it places the second arrow and starts the first page area after
  // the first arrow.
  arrowLength = short(block.getInt("b2_size", 0));
  skinNames(block, "slider", slider);
  const Tvec<short, 2> insets = block.getVec2s("sliderMoveStartEnd", {0, 0});
  trackInsets[0] = insets.x;
  trackInsets[1] = insets.y;
  minSliderSize = block.getFloat("minSliderSize", 10);
  if (!context.embedded) {
    const TBlockPar* range = block.find("scrollRange");
    const TBlockPar* sizes = block.find("stepSize_pageSize");
    // A missing or empty entry changes nothing, and a single number sets just the first value:
    // "10" for stepSize_pageSize sets step and keeps page.
    const auto pair = [](const TBlockPar* entry, float& a, float& b) {
      if (!entry || !entry->hasValue() || entry->text().length() == 0) return;
      std::string_view parts[2];
      const int n = SplitText(entry->text().view(), ',', parts, 2);
      if (n > 0) a = float(TBlockPar::parseNumber(parts[0]));
      if (n > 1) b = float(TBlockPar::parseNumber(parts[1]));
    };
    pair(range, minimum, maximum);
    pair(sizes, step, page);
  }
  smoothScrollSpeed = block.getFloat("smoothScrollSpeed", 25);
  maxSmoothScrollTime = block.getFloat("maxSmoothScrollTime", 0.25f);
  // A negative speed turns smooth scrolling off and sets the snapping step: -5 snaps to multiples
  // of 5. Zero turns off both.
  if (smoothScrollSpeed <= 0) snapStep = -smoothScrollSpeed;
}

bool ScrollBar::hitTest(Tvec<short, 2> p) { return p.x >= 0 && p.y >= 0 && p.x < size.x && p.y < size.y; }

float ScrollBar::clampPosition(float value) const {
  // The lower bound is applied last, so content shorter than the page stays at the start: with a
  // range of 0 to 80 and a page of 100 the upper limit is -20, and the result is 0.
  float v = std::max(minimum, std::min(value, maximum - page));
  if (snapStep != 0) v = std::nearbyint(v / snapStep) * snapStep;  // halves to even
  return v;
}

void ScrollBar::setPosition(float value, bool smooth) {
  target = clampPosition(value);
  // Only target changes here; quant moves position and reports it.
  if (smooth && smoothScrollSpeed > 0) return;
  if (target != position) {
    position = target;
    changed(position);
  }
}

// Smooth steps add to target, not to the position on screen, so quick clicks add up: a second step
// of 20 on the way from 0 to 20 aims at 40.
void ScrollBar::scrollBy(float amount) { setPosition((smoothScrollSpeed > 0 ? target : getterValue()) + amount, true); }

// Reverses the slider placement in renderSelf, taking the point as the slider's start. With an
// axis of 200, no insets, a slider of 50, a range of 0 to 400 and a page of 100, the travel is 150
// and a point at 75 gives 150. The slider length is the one from the last draw.
void ScrollBar::setPositionFromPoint(Tvec<short, 2> point, bool smooth) {
  const bool h = (flags & horizontal) != 0;
  const int start = scaleUi(trackInsets[0]), end = scaleUi(trackInsets[1]);
  const int sliderLength = along(slider->size, h);
  const float travel = float(axisLength() + end - start - sliderLength);
  const float value = minimum + float(along(point, h) - start) * (maximum - minimum - page) / travel;
  setPosition(value, smooth);
}

// Takes over the value read from outside and calls changed only if clamping altered it, so drawing
// an unchanged bar reports nothing.
void ScrollBar::sync() {
  const float value = getterValue();
  position = clampPosition(value);
  if (position != value) changed(position);
}

void ScrollBar::renderSelf(Tvec<short, 2> p) {
  skin.draw(1, 1, 1, p, size, alpha);
  // Must come before the placement below, which depends on position.
  sync();
  const bool h = (flags & horizontal) != 0;
  const int length = axisLength();
  const int arrow = scaleUi(arrowLength);
  const int start = scaleUi(trackInsets[0]), end = scaleUi(trackInsets[1]);
  const int track = length + end - start;
  arrow1->pos = {0, 0};
  arrow2->pos = {0, 0};
  along(arrow2->pos, h) = short(length - arrow);
  int sliderLength = 0;
  if (page != 0) {
    // The slider takes the page's share of the track: a track of 200, a range of 400 and a page of
    // 100 give 50. The lower bound on the range avoids a division by zero, and minSliderSize keeps
    // the slider from getting too short.
    const float fit = std::floor(float(track) / std::max(maximum - minimum, 0.0001f) * page + 0.5f);
    sliderLength = FloatToIntTrunc(std::max(fit, ScaledDesignAmount(minSliderSize)));
  }
  slider->size = size;
  along(slider->size, h) = short(sliderLength);
  slider->pos = {0, 0};
  const float span = maximum - minimum - page;
  // A zero span, where the content just fills the page, would be a divisor; the slider then stays
  // at 0.
  if (span != 0)
    along(slider->pos, h) = short(start + FloatToIntTrunc(float(track - sliderLength) * (position - minimum) / span));
  const int at = along(slider->pos, h);
  page1->pos = {0, 0};
  along(page1->pos, h) = short(arrow);
  page1->size = size;
  // Each page area ends at the slider's middle. With a length of 200, arrows of 20 and a slider of
  // 50 at 75, the first covers 20 to 100 and the second 100 to 180.
  along(page1->size, h) = short(sliderLength / 2 - arrow + at);
  const int second = sliderLength / 2 + at;
  page2->pos = {0, 0};
  along(page2->pos, h) = short(second);
  page2->size = size;
  along(page2->size, h) = short(along(arrow2->pos, h) - second);
  SetFlagBit(arrow1->flags, disabled, position <= minimum);
  SetFlagBit(arrow2->flags, disabled, position >= maximum - page);
  SetFlagBit(slider->flags, disabled, maximum - minimum <= page);
}

void ScrollBar::quant() {
  if (smoothScrollSpeed <= 0 || position == target) return;
  // The range may have changed since target was set.
  target = clampPosition(target);
  const float diff = target - position;
  const int h = (flags & horizontal) ? size.x : size.y;
  const float track = float(h + scaleUi(trackInsets[1]) - scaleUi(trackInsets[0]));
  const float speed = (maximum - minimum) / track * ScaledDesignAmount(smoothScrollSpeed);
  // The step is a share of the remaining distance, so the motion slows down near the end: 100 left
  // at 0.25 s gives 400 a second. The fixed speed, converted from pixels along the track to scroll
  // units, is the lower limit that lets it finish.
  const float move = g_renderDevice.frameDt * std::max(std::fabs(diff) / maxSmoothScrollTime, speed);
  // Landing exactly on target makes the equality test above end the motion.
  if (move >= std::fabs(diff))
    position = target;
  else
    position += diff > 0 ? move : -move;
  changed(position);
}

void ScrollBar::onEvent(MouseEventType type, Tvec<short, 2>) {
  if (type == MouseEventType::lbDown) ui().setCapture(this, false);
}

bool ScrollBar::mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) {
  if (type == MouseEventType::lbUp) {
    // Click listeners may remove the bar, so it is held until the dispatch is over.
    const SharedRef<Control> hold(this);
    ui().setCapture(nullptr, false);
    // A release away from the bar ends the capture without a click.
    if (hit) dispatchMouse(MouseEventType::lbClick, point);
  }
  return true;
}

// Subtracts the middle of the normal skin, so that the slider's picture is centred on the cursor
// and does not start there.
void ScrollBar::jumpToCursor() {
  const SkinExtent e = slider->stateSkins[0].extent({0, 0});
  const Tvec<short, 2> middle{short((e.left + e.right) / 2), short((e.top + e.bottom) / 2)};
  setPositionFromPoint(ui().mousePos - middle - getAbsolutePos(), true);
}

void ScrollBar::Slider::renderSelf(Tvec<short, 2> p) {
  skin.draw(1, 1, 1, p, size, alpha);
  // During a drag the slider looks pressed even when the cursor has left it.
  const int state = ui().capture.get() == this ? 2 : getState();
  stateSkins[state].draw(1, 1, 1, p, size, alpha);
}

void ScrollBar::Slider::onEvent(MouseEventType type, Tvec<short, 2> point) {
  if (type == MouseEventType::lbDown) {
    // Remembers where inside the slider the press fell, so it does not jump under the cursor:
    // gripped at 10, with the cursor at 85 along the bar, it starts at 75.
    g_sliderGrab = point;
    ui().setCapture(this, false);
    return;
  }
  Button::onEvent(type, point);
}

bool ScrollBar::Slider::mouseEvent(MouseEventType type, Tvec<short, 2>, bool) {
  auto* bar = dynamic_cast<ScrollBar*>(parent());
  // Not smooth, so the slider keeps up with the cursor.
  if (type == MouseEventType::mouseMove && bar)
    bar->setPositionFromPoint(ui().mousePos - g_sliderGrab - bar->getAbsolutePos(), false);
  if (type == MouseEventType::lbUp) ui().setCapture(nullptr, false);
  return true;
}

bool ScrollBar::PageScroll::hitTest(Tvec<short, 2> point) {
  auto* bar = dynamic_cast<ScrollBar*>(parent());
  // While paging, the slider reaching the cursor stops it.
  if (bar && ui().capture.get() == this && bar->slider->hitTest(point + pos - bar->slider->pos)) return false;
  return Button::hitTest(point);
}

void ScrollBar::PageScroll::onEvent(MouseEventType type, Tvec<short, 2> point) {
  auto* bar = dynamic_cast<ScrollBar*>(parent());
  // Without a page size there is no amount to page by, so the press goes straight to the cursor,
  // unless the area has its own press listener.
  if (type == MouseEventType::lbDown && !listeners[int(MouseEventType::lbDown)] && bar && bar->page == 0)
    bar->jumpToCursor();
  Button::onEvent(type, point);
}

bool ScrollBar::PageScroll::mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) {
  auto* bar = dynamic_cast<ScrollBar*>(parent());
  // Moving on with the button held keeps the slider following the cursor.
  if (type == MouseEventType::mouseMove && bar && bar->page == 0) {
    bar->jumpToCursor();
    return true;
  }
  return Button::mouseEvent(type, point, hit);
}

float ScrollBarPosition(Control* bar) { return static_cast<ScrollBar*>(bar)->position; }

// Sets target too, which ends any smooth motion. onChange is called even when the value stays the
// same. The control must be a ScrollBar, as the cast does not check.
void SetScrollBarPosition(Control* c, float value) {
  auto* bar = static_cast<ScrollBar*>(c);
  const float v = bar->clampPosition(value);
  bar->target = v;
  bar->position = v;
  if (bar->onChange) bar->onChange(v);
}

// ---- ScrollableArea --------------------------------------------------------------------

bool ScrollableArea::Container::hitTest(Tvec<short, 2> point) {
  const Control* area = parent();
  if (!area) return false;
  const Tvec<short, 2> p = point + pos;
  return p.x >= 0 && p.y >= 0 && p.x < area->size.x && p.y < area->size.y;
}

void ScrollableArea::Container::updateSize() {
  // The vertical position is the scroll offset, which a size update must not reset.
  const short offset = pos.y;
  Control::updateSize();
  pos.y = offset;
}

ScrollableArea::ScrollableArea() {
  flags |= clipChildren | variableSize;
  container = new Container;
  container->name = "container";
  container->flags |= childrenLoaded;
  container->anchors[2] = 100;
  appendChild(container);
  bar = new ScrollBar;
  // Content moves up as the position grows: 30.7 puts the container at -30.
  bar->onChange = [this](float p) { container->pos.y = short(-FloatToIntTrunc(p)); };
  appendChild(bar);
}

void ScrollableArea::load(const LoadContext& context) {
  Control::load(context);
  TBlockPar& block = context.block;
  wheelScrollStepSize = block.getFloat("wheelScrollStepSize", 50);
  stepSize = short(block.getInt("stepSize", 20));
  scrollBarWidth = short(block.getInt("scrollBarWidth", 25));
  marginBottom = short(block.getInt("marginBottom", 5));
  container->skin.name = block.getString("scrollableRRect", AString());
  LoadEmbeddedPart(block, "scrollbar", bar);
  // The layout's children go into the container, so that they scroll while the bar stays in place.
  container->loadChildren(context);
  bar->designPos = bar->pos = {short(size.x - scrollBarWidth), 0};
  bar->designSize = bar->size = {scrollBarWidth, size.y};
  const short a[4] = {100, 0, 100, 100};
  std::copy(a, a + 4, bar->anchors);
  bar->page = size.y;
  // The range stays empty until afterChildrenLayout has measured the children.
  bar->minimum = bar->maximum = 0;
  container->designSize = container->size = {short(size.x - scrollBarWidth), size.y};
}

void ScrollableArea::updatePosition(int previousScale) {
  Control::updatePosition(previousScale);
  bar->step = float(scaleUi(stepSize));
  const int from = previousScale != 0 ? previousScale : ui().scale;
  // The value is recovered from the container's offset and converted to the new scale: -200 at 100
  // becomes 300 at 150. Without a previous scale the offset is kept.
  const float value = bar->clampPosition(float(-(container->pos.y * ui().scale / from)));
  const bool moved = value != bar->position;
  bar->position = bar->target = value;
  if (moved && bar->onChange) bar->onChange(value);
}

void ScrollableArea::updateSize() {
  Control::updateSize();
  bar->page = size.y;
}

void ScrollableArea::afterChildrenLayout() {
  int content = 0;
  // The lowest bottom edge counts, whatever the order of the children: one at 400, 20 high, with a
  // margin of 5 at scale 100 gives 425.
  for (Control* c = container->firstChild(); c; c = c->nextSibling()) content = std::max(content, c->pos.y + c->size.y);
  container->size.y = short(std::max(1, content + scaleUi(marginBottom)));
  container->size.x = short(size.x - scaleUi(scrollBarWidth));
  bar->minimum = 0;
  bar->maximum = container->size.y;
}

bool ScrollableArea::wheel(float delta) {
  // A bar width of zero or less turns wheel scrolling off, yet the event still counts as handled.
  if (scrollBarWidth > 0) bar->scrollBy(delta * ScaledDesignAmount(wheelScrollStepSize));
  return true;
}

// ---- TextBox ---------------------------------------------------------------------------

TextBox::TextBox() {
  flags |= variableSize;
  text = new Text;
  appendChild(text);
  bar = new ScrollBar;
  bar->onChange = [this](float p) { onScroll(p); };
  appendChild(bar);
}

void TextBox::load(const LoadContext& context) {
  Control::load(context);
  TBlockPar& block = context.block;
  LoadEmbeddedPart(block, "text", text);
  LoadEmbeddedPart(block, "scrollbar", bar);
  wheelScrollStepSize = block.getFloat("wheelScrollStepSize", 50);
  stepSize = short(block.getInt("stepSize", 20));
  const short width = short(block.getInt("scrollBarWidth", 30));
  SetFlagBit(flags, leftScrollbar, block.getNumber("leftScrollbar", 0) != 0);
  const bool left = (flags & leftScrollbar) != 0;
  const short w = size.x, h = size.y;
  // Set after the embedded blocks are loaded, so these values replace any position or size given
  // there. In a box 300 wide with a bar of 30, the text is 270 wide and starts at 0, or at 30 with
  // the bar on the left.
  text->designPos = text->pos = {short(left ? width : 0), 0};
  text->designSize = text->size = {short(w - width), h};
  const short ta[4] = {0, 0, 100, 100};
  std::copy(ta, ta + 4, text->anchors);
  bar->designPos = bar->pos = {short(left ? 0 : w - width), 0};
  bar->designSize = bar->size = {width, h};
  const short ba[4] = {short(left ? 0 : 100), 0, short(left ? 0 : 100), 100};
  std::copy(ba, ba + 4, bar->anchors);
}

void TextBox::updateSize() {
  Control::updateSize();
  bar->step = float(scaleUiInt(stepSize));
}

void TextBox::afterChildrenLayout() {
  // The text keeps the size of the box; only its content height sets how far it can scroll.
  bar->page = text->size.y;
  bar->minimum = 0;
  bar->maximum = float(text->contentHeight);
}

// During a smooth motion the wheel just moves target further and quant goes on from there. At rest
// the text jumps at once, and position is set with target so that quant has nothing left to do.
bool TextBox::wheel(float delta) {
  const bool moving = bar->animating();
  const float base = moving ? bar->target : bar->position;
  const float wanted = bar->clampPosition(base + ScaledDesignAmount(wheelScrollStepSize) * delta);
  bar->target = wanted;
  if (!moving && wanted != bar->position) {
    bar->position = wanted;
    onScroll(wanted);
  }
  return true;
}

void TextBox::onScroll(float value) {
  // Whole pixels only, and the text has to be redrawn for the new offset to show.
  text->scrollOffset = FloatToIntTrunc(value);
  text->redraw();
}
