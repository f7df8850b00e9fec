#include "interface/core/form.h"

#include <algorithm>

#include "core/math/float_math.h"
#include "interface/blockpar/tblockpar.h"
#include "interface/core/ui.h"
#include "render/device/render_device.h"

namespace {

// Whether one of parent's shown children would take the point (relative to parent) when
// it is offered: its own hit test says so, or it passes missed events on and one of its
// shown children would take the point.
bool ShownChildTakes(const Control& parent, Tvec<short, 2> point) {
  for (Control* child = parent.lastChild(); child; child = child->prevSibling()) {
    if (child->flags & Control::hidden) continue;
    const Tvec<short, 2> local = point - child->pos;
    if (child->hitTest(local)) return true;
    if ((child->flags & Control::passThrough) && ShownChildTakes(*child, local)) return true;
  }
  return false;
}

}  // namespace

namespace {

// v at that scale percent as the interface scales a value: half away from zero.
short scaleUiAt(short v, int percent) {
  const std::int64_t sign = v > 0 ? 1 : (v < 0 ? -1 : 0);
  return static_cast<short>((static_cast<std::int64_t>(v) * percent + 50 * sign) / 100);
}

}  // namespace

short ClampToScreen(int v, int upper) { return static_cast<short>(std::max(0, std::min(v, upper))); }

int RelativePlace(int at, int room, int newRoom) {
  // No room (a form as wide as the screen): measured against a tiny room, as the layout
  // always did; a form there stands at 0 anyway.
  if (room == 0) return at == 0 ? 0 : FloatToIntTrunc(static_cast<float>(at) / 0.000001f * static_cast<float>(newRoom));
  return static_cast<int>(static_cast<std::int64_t>(at) * newRoom / room);
}

Tvec<short, 2> UiScreenSize() {
  return {static_cast<short>(g_renderDevice.viewportWidth), static_cast<short>(g_renderDevice.viewportHeight)};
}

Form::Form() { flags |= variableSize | setForegroundOnLB; }

void Form::load(const LoadContext& context) {
  Control::load(context);
  const TBlockPar& block = context.block;
  minSize = block.getVec2s("minSize", designSize);
  const auto flag = [&](const char* key, std::uint32_t bit, double def) {
    if (block.getNumber(key, def) != 0)
      flags |= bit;
    else
      flags &= ~bit;
  };
  flag("disableMove", disableMove, 0);
  flag("disableResizeX", disableResizeX, 0);
  flag("disableResizeY", disableResizeY, 0);
  flag("passThrough", passThrough, 0);
  flag("setForegroundOnLB", setForegroundOnLB, 1);
  const std::array<short, 4> zone = block.getVec4s("resizingZone", {30, 30, 30, 30});
  std::copy(zone.begin(), zone.end(), resizingZone);
  zOrder = block.getInt("zOrder", 0);
  loadChildren(context);
}

bool Form::hitTest(Tvec<short, 2> point) {
  if (!(flags & hitWhereDrawn)) return Control::hitTest(point);
  // A skin that names nothing draws nothing, so it takes nothing here.
  const bool drawsSkin = skin.index >= 0 || skin.animation;
  if (drawsSkin && skin.hitTest(point, size)) return true;
  return ShownChildTakes(*this, point);
}

std::uint32_t Form::stackingKey() const {
  return ((8u + (flags & alwaysOnTop)) << 28) + static_cast<std::uint32_t>(zOrder);
}

void Form::bringToFront(Form* form) {
  Control* parent = form->parent();
  if (!parent) return;
  const std::uint32_t key = form->stackingKey();
  Control* below = parent->lastChild();
  for (; below; below = below->prevSibling()) {
    if (below == form) continue;
    const Form* sibling = dynamic_cast<const Form*>(below);
    if (!sibling) continue;
    if (sibling->stackingKey() <= key) break;
  }
  Control* before = below ? below->nextSibling() : parent->firstChild();
  if (before == form) return;  // already there
  parent->insertChild(form, before);
}

bool Form::inDragRect(Tvec<short, 2> point, bool& hasDragRect) const {
  const Control* drag = findChild("dragrect", false);
  hasDragRect = drag != nullptr;
  if (!drag) return false;
  return point.x >= drag->pos.x && point.y >= drag->pos.y && point.x <= drag->pos.x + drag->size.x &&
         point.y <= drag->pos.y + drag->size.y;
}

void Form::onEvent(MouseEventType type, Tvec<short, 2> point) {
  const bool transparent = flags & transparentBackground;
  if (type == MouseEventType::mouseMove) {
    grabPoint = point;
    Tvec<short, 2> low = ui().scaleByPercent({resizingZone[0], resizingZone[1]});
    Tvec<short, 2> high = ui().scaleByPercent({resizingZone[2], resizingZone[3]});
    if (flags & disableResizeX) low.x = high.x = -100;
    if (flags & disableResizeY) low.y = high.y = -100;
    const int at[2] = {point.x, point.y};
    const int lowZone[2] = {low.x, low.y};
    const int highZone[2] = {high.x, high.y};
    const int extent[2] = {size.x, size.y};
    short* grab[2] = {&grabPoint.x, &grabPoint.y};
    for (int axis = 0; axis < 2; ++axis) {
      if (at[axis] < lowZone[axis]) {
        resizeEdge[axis] = 0;
      } else if (at[axis] >= extent[axis] - highZone[axis]) {
        resizeEdge[axis] = 1;
        *grab[axis] = static_cast<short>(at[axis] - extent[axis]);
      } else {
        resizeEdge[axis] = -1;
      }
    }
    if (resizeEdge[0] == -1 && resizeEdge[1] == -1) {
      if (transparent) g_mouseEventHandled = false;
      return;
    }
    bool hasDragRect = false;
    if (inDragRect(point, hasDragRect)) return;
    if (resizeEdge[1] == -1)
      ui().setCursor("hresize");
    else if (resizeEdge[0] == -1)
      ui().setCursor("vresize");
    else
      ui().setCursor(resizeEdge[0] == resizeEdge[1] ? "d2resize" : "dresize");
    return;
  }
  if (type == MouseEventType::lbDown) {
    if (transparent) g_mouseEventHandled = false;
    bool hasDragRect = false;
    const bool inside = inDragRect(point, hasDragRect);
    if (hasDragRect) {
      if (inside) {
        resizeEdge[0] = resizeEdge[1] = -1;
      } else if (resizeEdge[0] == -1 && resizeEdge[1] == -1) {
        return;
      }
    }
    if (resizeEdge[0] == -1 && resizeEdge[1] == -1 && (flags & disableMove) && transparent) return;
    g_mouseEventHandled = true;
    ui().setCapture(this, false);
    return;
  }
  if (transparent) g_mouseEventHandled = false;
}

bool Form::mouseEvent(MouseEventType type, Tvec<short, 2> point, bool) {
  if (type == MouseEventType::lbUp) {
    ui().setCapture(nullptr, false);
    return true;
  }
  if (type != MouseEventType::mouseMove) return true;
  const Tvec<short, 2> screen = UiScreenSize();
  // The cursor in the parent's space, less the grab point.
  const int cx = point.x + pos.x - grabPoint.x;
  const int cy = point.y + pos.y - grabPoint.y;
  if (resizeEdge[0] == -1 && resizeEdge[1] == -1) {
    if (!(flags & disableMove))
      pos = {ClampToScreen(cx, screen.x - size.x), ClampToScreen(cy, screen.y - size.y)};
    keepPlacement(ui().scale, screen);
    return true;
  }
  const Tvec<short, 2> least = ui().scaleByPercent(minSize);
  int left = pos.x, top = pos.y, right = pos.x + size.x, bottom = pos.y + size.y;
  if (resizeEdge[0] == 0) left = std::min(cx, right - least.x);
  if (resizeEdge[0] == 1) right = std::max(cx, left + least.x);
  if (resizeEdge[1] == 0) top = std::min(cy, bottom - least.y);
  if (resizeEdge[1] == 1) bottom = std::max(cy, top + least.y);
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, static_cast<int>(screen.x));
  bottom = std::min(bottom, static_cast<int>(screen.y));
  pos = {static_cast<short>(left), static_cast<short>(top)};
  size = {static_cast<short>(std::max(right - left, static_cast<int>(least.x))),
          static_cast<short>(std::max(bottom - top, static_cast<int>(least.y)))};
  keepPlacement(ui().scale, screen);
  updateSizes();
  return true;
}

void Form::keepPlacement(int givenScale, Tvec<short, 2> screen) {
  const int at[2] = {pos.x, pos.y}, extent[2] = {size.x, size.y}, scr[2] = {screen.x, screen.y};
  for (int axis = 0; axis < 2; ++axis)
    given[axis] = {extent[axis], givenScale, at[axis], scr[axis] - extent[axis]};
  placed = true;
  shownPos = pos;
  shownSize = size;
}

Tvec<short, 2> Form::givenSize(int atScale) const {
  // Not laid out since it was given a size: that size.
  if (!placed || size != shownSize) return size;
  short out[2];
  for (int axis = 0; axis < 2; ++axis) {
    const GivenAxis& g = given[axis];
    const short designed = axis == 0 ? designSize.x : designSize.y;
    out[axis] = g.scale == kDesignScale ? scaleUiAt(designed, atScale)
                         : static_cast<short>(g.scale == 0 ? g.size : static_cast<std::int64_t>(g.size) * atScale / g.scale);
  }
  return {out[0], out[1]};
}

void Form::updatePosition(int previousScale) {
  Control::updatePosition(previousScale);
  const UI& root = ui();
  const Tvec<short, 2> screen = UiScreenSize();
  const int scr[2] = {screen.x, screen.y};
  const int last[2] = {root.lastScreenSize.x, root.lastScreenSize.y};
  int sz[2] = {size.x, size.y};
  int at[2] = {pos.x, pos.y};
  const int shownAt[2] = {shownPos.x, shownPos.y}, shownExtent[2] = {shownSize.x, shownSize.y};
  const Tvec<short, 2> least = root.scaleByPercent(minSize);
  const int leastAxis[2] = {least.x, least.y};
  const int design[2] = {designSize.x, designSize.y};
  for (int axis = 0; axis < 2; ++axis) {
    GivenAxis& g = given[axis];
    // What changed since the last layout was given at the previous scale, on the screen
    // of the last layout; a new size gives the place again too (its room changed).
    const bool resized = !placed || sz[axis] != shownExtent[axis];
    if (resized) {
      g.size = sz[axis];
      // A previous scale of 0 would divide by zero: the size is kept.
      g.scale = previousScale;
      // The layout's size (a size at the scale of 100, as every size of a layout is, before
      // the first layout) or that size at the scale it was given at (a window's code sizes
      // it so): the form shows its design at every scale, as one made at that scale does.
      if ((!placed && sz[axis] == design[axis]) || sz[axis] == scaleUiAt(short(design[axis]), previousScale))
        g.scale = kDesignScale;
    }
    if (resized || at[axis] != shownAt[axis]) {
      g.pos = at[axis];
      g.room = last[axis] - sz[axis];
    }
    if (g.scale == kDesignScale)
      sz[axis] = scaleUiAt(short(design[axis]), root.scale);
    else
      sz[axis] = g.scale == 0 ? g.size : static_cast<int>(static_cast<std::int64_t>(g.size) * root.scale / g.scale);
    at[axis] = RelativePlace(g.pos, g.room, scr[axis] - sz[axis]);
    sz[axis] = std::max(std::min(sz[axis], scr[axis]), leastAxis[axis]);
  }
  placed = true;
  if (flags & disableResizeX) sz[0] = scaleUi(designSize.x);
  if (flags & disableResizeY) sz[1] = scaleUi(designSize.y);
  for (int axis = 0; axis < 2; ++axis) at[axis] = ClampToScreen(at[axis], scr[axis] - sz[axis]);
  if (flags & disableMove) {
    at[0] = (scr[0] - sz[0]) * anchors[0] / 100 + scaleUi(anchors[2]);
    at[1] = (scr[1] - sz[1]) * anchors[1] / 100 + scaleUi(anchors[3]);
  }
  pos = {static_cast<short>(at[0]), static_cast<short>(at[1])};
  size = {static_cast<short>(sz[0]), static_cast<short>(sz[1])};
  shownPos = pos;
  shownSize = size;
}
