/*
 * Implements the tree that interface controls form, and the walks over it for layout, drawing,
 * per-frame work and input. A parent holds one reference to each child, and child order is also
 * depth: drawing goes first to last, while mouse and wheel input goes last to first, so the
 * control drawn on top is asked first. Layout runs in two passes over a subtree, positions and
 * then sizes, because the size step relies on what the position step prepared. Handlers may change
 * the tree while it is being walked, so the input and quant walks hold references and check
 * parent_ before they go on.
 */
#include "interface/core/control.h"

#include <algorithm>
#include <new>
#include <climits>

#include "core/math/float_math.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"

namespace {

// Draws reach 30 pixels beyond their control (shadows, glows), so culling keeps them.
constexpr int kCullMargin = 30;

// The clip of a control whose clipping rectangle misses its clip: no rectangle meets it.
constexpr plat::Rect kEmptyClip{INT_MAX, INT_MAX, INT_MIN + 1, INT_MIN + 1};

}  // namespace

Control::Control() = default;

// Clears parent_ in each child as well as releasing it, so a child that is still referenced
// elsewhere does not point to a destroyed parent.
Control::~Control() { removeChildren(); }

// ---- virtual operations ----------------------------------------------------------------

void Control::render(Tvec<short, 2> screenPos, const plat::Rect&) { renderSelf(screenPos); }

void Control::renderSelf(Tvec<short, 2> screenPos) { skin.draw(1.0f, 1.0f, 1.0f, screenPos, size, alpha); }

void Control::renderOverlay(Tvec<short, 2>) {}

// Overwrites the alpha of the children instead of multiplying it, so differing values below this
// control are lost.
void Control::setAlpha(float value) {
  alpha = value;
  for (Control* c = firstChild(); c; c = c->nextSibling()) c->setAlpha(value);
}

const char* Control::typeName() const { return ""; }

int Control::typeId() const { return -1; }

// The point is relative to the control's own top-left corner; dispatchMouse subtracts pos on the
// way down.
bool Control::hitTest(Tvec<short, 2> point) { return skin.hitTest(point, size); }

void Control::quant() {}

void Control::updatePosition(int) {
  skin.prepare((flags & variableSize) ? Tvec<short, 2>{-1, -1} : ui().scaleByPercent(designSize));
}

// Anchors are percentages of how far the parent has grown beyond its scaled design size, in the
// order left, top, right, bottom. If the parent is 60 wider, left 0 and right 100 keep the
// position and add 60 to the width, while 100 and 100 move the control by 60 at the same width.
// The parent's size must already be final.
void Control::updateSize() {
  Tvec<short, 2> growth;
  if (parent_) growth = parent_->size - ui().scaleByPercent(parent_->designSize);
  const float fx = static_cast<float>(growth.x) * 0.01f;
  const float fy = static_cast<float>(growth.y) * 0.01f;
  // Rounded to nearest, ties to even.
  const int l = FloatRound(static_cast<float>(anchors[0]) * fx);
  const int t = FloatRound(static_cast<float>(anchors[1]) * fy);
  const int r = FloatRound(static_cast<float>(anchors[2]) * fx);
  const int b = FloatRound(static_cast<float>(anchors[3]) * fy);
  // The corners are scaled, not the size, so adjacent controls share their edges.
  const Tvec<short, 2> topLeft = ui().scaleByPercent(designPos);
  const Tvec<short, 2> bottomRight = ui().scaleByPercent(designPos + designSize);
  pos = topLeft + Tvec<short, 2>{static_cast<short>(l), static_cast<short>(t)};
  size = (bottomRight - topLeft) + Tvec<short, 2>{static_cast<short>(r - l), static_cast<short>(b - t)};
}

void Control::afterChildrenLayout() {}

bool Control::keyEvent(int, int) { return false; }

bool Control::wheel(float) { return false; }

// Asked only while this control has the capture. By default it consumes events outside the control
// and lets those inside go on through the normal dispatch.
bool Control::mouseEvent(MouseEventType, Tvec<short, 2>, bool hit) { return !hit; }

void Control::onEvent(MouseEventType, Tvec<short, 2>) {}

// ---- tree ------------------------------------------------------------------------------

void Control::insertChild(Control* child, Control* before) {
  if (before && before->parent_ != this) before = nullptr;  // not a sibling: linked last
  // Taken before the old parent lets go: its reference may be the last one, and removeChild would
  // then destroy the child in the middle of the move.
  child->addRef();
  if (child->parent_) child->parent_->removeChild(child);
  children_.insertBefore(child, before);
  child->parent_ = this;
}

void Control::removeChild(Control* child) {
  if (!child || child->parent_ != this) return;  // not in this list: nothing to unlink
  child->detachFrom(children_);
  // Cleared before the release, which may destroy the child. The walks below also compare parent_
  // to notice that a control was taken out.
  child->parent_ = nullptr;
  child->release();
}

void Control::removeChildren() {
  while (Control* c = firstChild()) removeChild(c);
}

// Direct children are all compared before any of them is searched, so a direct child wins over a
// control of the same name nested in an earlier sibling. The length is passed along because a
// string_view need not end in a zero.
Control* Control::findChild(std::string_view childName, bool recursive) const {
  const int n = static_cast<int>(childName.size());
  for (Control* c = firstChild(); c; c = c->nextSibling())
    if (c->name.equals(childName.data(), n)) return c;
  if (recursive) {
    for (Control* c = firstChild(); c; c = c->nextSibling())
      if (Control* found = c->findChild(childName, true)) return found;
  }
  return nullptr;
}

// An index past the end gives null, because the walk stops when the siblings run out.
Control* Control::childAt(int index) const {
  if (index < 0) return nullptr;
  Control* c = firstChild();
  for (; c && index > 0; --index) c = c->nextSibling();
  return c;
}

Tvec<short, 2> Control::getAbsolutePos() const {
  Tvec<short, 2> p = pos;
  for (const Control* a = parent_; a; a = a->parent_) p += a->pos;
  return p;
}

// Takes unscaled design coordinates. The parent's whole subtree is laid out again; without a
// parent the value is only stored until the next layout.
void Control::setPosition(Tvec<short, 2> newDesignPos) {
  if (newDesignPos == designPos) return;
  designPos = newDesignPos;
  if (parent_) parent_->updateLayout();
}

void Control::setVisible(bool visible) {
  if (visible) {
    flags &= ~hidden;
    return;
  }
  flags |= hidden;
  // A hidden control refuses mouse events before the capture is even considered, so keeping the
  // capture would serve nothing.
  if (ui().capture.get() == this) ui().setCapture(nullptr, false);
}

void Control::bringToFront() {
  if (typeId() == kFormTypeId) {
    if (auto* form = dynamic_cast<Form*>(this)) {
      Form::bringToFront(form);
      return;
    }
  }
  if (!parent_) return;
  // Siblings with a higher alwaysOnTop bit stay above. With children A, B and T, where only T has
  // the flag, raising A gives B, A, T.
  const std::uint32_t mine = flags & alwaysOnTop;
  Control* after = parent_->lastChild();
  while (after && (after->flags & alwaysOnTop) > mine) after = after->prevSibling();
  if (after == this) return;
  // Relinked within the same list: the list's reference stays.
  Control* before = after ? after->nextSibling() : parent_->firstChild();
  if (before == this) return;
  parent_->children_.insertBefore(this, before);
}

// ---- layout ----------------------------------------------------------------------------

void Control::updateLayout() {
  // The scale has not changed here, so the current one is passed as the previous one. Sizes wait
  // until the whole subtree has been through updatePosition, where a Text, for instance, loads the
  // font its size step lays out with.
  const int scale = ui().scale;
  updatePosition(scale);
  for (Control* c = firstChild(); c; c = c->nextSibling()) c->updatePositions(scale);
  updateSizes();
}

void Control::updatePositions(int previousScale) {
  updatePosition(previousScale);
  for (Control* c = firstChild(); c; c = c->nextSibling()) c->updatePositions(previousScale);
}

// Parents go first because a child's updateSize reads parent_->size; afterChildrenLayout runs once
// everything below has its size.
void Control::updateSizes() {
  updateSize();
  // The temporary reference keeps the listener alive if its own callback replaces or clears
  // resizeListener.
  if (resizeListener) SharedRef<ResizeControlListener>(resizeListener)->resized(this);
  for (Control* c = firstChild(); c; c = c->nextSibling()) c->updateSizes();
  afterChildrenLayout();
}

// ---- frame -----------------------------------------------------------------------------

void RenderControl(Control* control) {
  if (!control || !g_device) return;
  ResetRenderStates();
  ResetTextureStageStates();
  ResetSamplerStates();
  alphaToCoverageWanted = false;
  // Overlap is decided by drawing order alone, so depth testing and writing are off.
  SetRenderState(plat::gfx::rs::ZEnable, 0);
  SetRenderState(plat::gfx::rs::ZWriteEnable, 0);
  SetRenderState(plat::gfx::rs::ScissorTestEnable, 1);
  StateSaveRecord saved;
  PushStateDefaults(saved);
  const plat::Rect screen{0, 0, g_renderDevice.viewportWidth, g_renderDevice.viewportHeight};
  // Starts at the absolute position, so a control inside the tree can be drawn by itself in its
  // usual place; only the viewport clips it then, not its ancestors.
  control->renderTree(control->getAbsolutePos(), screen);
  PopStateDefaults(saved);
}

void Control::renderTree(Tvec<short, 2> screenPos, plat::Rect clip) {
  if (flags & hidden) return;
  const int x = screenPos.x, y = screenPos.y;
  const int right = x + size.x, bottom = y + size.y;
  // Skips the subtree as well. For a control starting at x = 100, a clip ending at 70 still draws
  // it and one ending at 69 does not.
  if (!(clip.left <= right + kCullMargin && clip.right >= x - kCullMargin &&
        clip.top <= bottom + kCullMargin && clip.bottom >= y - kCullMargin))
    return;
  // Set before the clip is narrowed, so the control's own shadow or glow may reach beyond its
  // rectangle while its children are cut to it.
  g_device->SetScissorRect(&clip);
  if (flags & clipChildren) {
    clip = {std::max(clip.left, x), std::max(clip.top, y), std::min(clip.right, right),
            std::min(clip.bottom, bottom)};
    // With this clip the culling test above fails for the children whatever their position, so
    // none of them is drawn.
    if (clip.left >= clip.right || clip.top >= clip.bottom) clip = kEmptyClip;
  }
  render(screenPos, clip);
  for (Control* c = firstChild(); c; c = c->nextSibling()) c->renderTree(screenPos + c->pos, clip);
  renderOverlay(screenPos);
}

void Control::quantTree() {
  quantChildren();
  quant();
}

void Control::quantChildren() {
  Control* child = firstChild();
  while (child) {
    // Both references are needed: quantTree may remove or release this child, its next sibling or
    // both.
    const SharedRef<Control> current(child);
    const SharedRef<Control> saved(child->nextSibling());
    child->quantTree();
    // Goes on with the sibling noted beforehand if it is still in this list, otherwise with
    // whatever now follows the current child, and stops if both have left. A control inserted
    // directly after the current one is therefore passed over this time, unless the current one
    // was last.
    if (saved && saved->parent_ == this)
      child = saved.get();
    else if (current->parent_ == this)
      child = current->nextSibling();
    else
      break;
  }
}

// ---- events ----------------------------------------------------------------------------

bool Control::fireEvent(MouseEventType type, Tvec<short, 2> point) {
  const int slot = static_cast<int>(type);
  if (slot < 0 || slot >= kMouseEventTypeCount) return false;
  // A handler may remove this control from the tree, and its members are still used after the
  // calls.
  const SharedRef<Control> hold(this);
  // Events count as handled unless onEvent or the listener clears this flag, so it has to be set
  // anew for each event.
  g_mouseEventHandled = true;
  onEvent(type, point);
  if (const SharedRef<MouseEventListener> listener = listeners[slot]) listener->exec(type, point, this);
  // Counted even if the handler declined the event; popClick consumes the click counter.
  ++eventCounts[slot];
  if (!g_mouseEventHandled) return false;
  if (type == MouseEventType::mouseMove) ui().hover = this;
  return true;
}

bool Control::offerMouseToChildren(MouseEventType type, Tvec<short, 2> point) {
  Control* child = lastChild();
  while (child) {
    const SharedRef<Control> hold(child);
    // Each level subtracts the child's pos, so every control tests the point in its own
    // coordinates.
    if (child->dispatchMouse(type, point - child->pos)) return true;
    if (child->parent_ != this) return false;  // taken out: the walk of this list ends
    child = child->prevSibling();
  }
  return false;
}

bool Control::dispatchMouse(MouseEventType type, Tvec<short, 2> point) {
  if (flags & hidden) return false;
  // Delivered without a hit test, since the pointer may no longer be over the control.
  if (type == MouseEventType::mouseOut) return fireEvent(type, point);
  const bool hit = hitTest(point);
  if (ui().capture.get() == this && mouseEvent(type, point, hit)) {
    if (type == MouseEventType::mouseMove) ui().hover = this;
    return true;
  }
  // With passThrough, children lying outside this control's own hit area can still receive the
  // event; the control itself does not fire.
  if (!hit) return (flags & passThrough) && offerMouseToChildren(type, point);
  // A disabled control swallows the event without firing it, so neither its children nor the
  // controls beneath it react.
  if (flags & disabled) {
    if (type == MouseEventType::mouseMove) ui().hover = this;
    return true;
  }
  // Children come before the control itself, which fires only if none of them accepted the event.
  if (offerMouseToChildren(type, point)) return true;
  return fireEvent(type, point);
}

bool Control::dispatchWheel(float delta, Tvec<short, 2> point) {
  if (flags & hidden) return false;
  const bool hit = hitTest(point);
  if (!hit && !(flags & passThrough)) return false;
  Control* child = lastChild();
  while (child) {
    const SharedRef<Control> hold(child);
    if (child->dispatchWheel(delta, point - child->pos)) return true;
    if (child->parent_ != this) return false;
    child = child->prevSibling();
  }
  // Reached once no child took the wheel; a control entered only through passThrough does not
  // handle it itself.
  return hit && wheel(delta);
}

// Replaces the listener of this type in the whole subtree, whereas addMouseListener sets it on a
// single control.
void Control::setListener(MouseEventType type, MouseEventListener* listener) {
  listeners[static_cast<int>(type)] = listener;
  for (Control* c = firstChild(); c; c = c->nextSibling()) c->setListener(type, listener);
}

// Takes one click from the count that fireEvent raises: after two clicks it returns true twice,
// then false.
bool Control::popClick() {
  std::uint8_t& clicks = eventCounts[static_cast<int>(MouseEventType::lbClick)];
  if (clicks == 0) return false;
  --clicks;
  return true;
}

// ---- listeners -------------------------------------------------------------------------

bool g_mouseEventHandled = false;

FalseResultMouseEventListener* FalseResultMouseEventListener::instance() {
  // Static storage, never destroyed: no heap block outlives the allocator's leak check at
  // shut-down, and no control releasing it late meets a destroyed object.
  alignas(FalseResultMouseEventListener) static unsigned char storage[sizeof(FalseResultMouseEventListener)];
  static FalseResultMouseEventListener* const shared = [] {
    auto* l = new (storage) FalseResultMouseEventListener;
    l->addRef();  // never released
    return l;
  }();
  return shared;
}

// Clearing the flag makes fireEvent return false, so the dispatch goes on to the siblings beneath
// and then to the parent, as if this control had not been hit.
void FalseResultMouseEventListener::exec(MouseEventType, Tvec<short, 2>, Control*) {
  g_mouseEventHandled = false;
}

void addMouseListener(Control* control, MouseEventType type, MouseEventListener* listener) {
  control->listeners[static_cast<int>(type)] = listener;
}
