/*
 * Lets a control be carried with the mouse from one parent to another. A press reaches
 * DropSource::onEvent, which either only takes the capture or starts at once through beginDrag;
 * from then on mouseEvent drives the drag from the captured events. The steps share the one
 * DragState, the canDrop bits on the targets and the source's alwaysOnTop bit, which doubles as
 * the sign that a drag is running. However the drag ends, the cleanup is done on captureLost, so
 * ending one means letting go of the capture.
 */
#include "interface/controls/drag_drop.h"

#include <cstdint>

#include "interface/blockpar/tblockpar.h"
#include "interface/controls/button.h"
#include "interface/core/ui.h"

namespace {

// Farther than this many pixels from the press (squared) counts as a move.
constexpr std::int64_t kDragThresholdSquared = 100;

// Visits every control of the visible tree under the root control, a control before its
// children; hidden controls are skipped with their subtrees.
template <class F>
void walkVisible(Control* parent, F&& visit) {
  for (Control* c = parent->firstChild(); c; c = c->nextSibling()) {
    if (c->flags & Control::hidden) continue;
    visit(c);
    walkVisible(c, visit);
  }
}

}  // namespace

DragState& dragState() {
  static DragState state;
  return state;
}

SafePtr<Control>& dragHomeParent() {
  static StaticObject<SafePtr<Control>> home;
  return home.get();
}

bool markDropTargets(DropSource* source) {
  bool any = false;
  walkVisible(&ui().root, [&](Control* c) {
    if (c->typeId() == DropTarget::kTypeId && source->canDropOn(c)) {
      c->flags |= DropTarget::canDrop;
      any = true;
    }
  });
  return any;
}

void clearDropTargets() {
  walkVisible(&ui().root, [](Control* c) {
    if (c->typeId() == DropTarget::kTypeId) c->flags &= ~DropTarget::canDrop;
  });
}

// ---- DropSource ------------------------------------------------------------------------

bool DropSource::canDropOn(Control*) { return true; }
bool DropSource::moveIntoTarget() { return true; }
void DropSource::onDragStart() {}
void DropSource::onDropped() {}
bool DropSource::onDragCancelled(bool) { return false; }
bool DropSource::onClick() { return false; }

void DropSource::onEvent(MouseEventType type, Tvec<short, 2> point) {
  if (type != MouseEventType::lbDown) return;
  if (flags & dragAfterMove)
    ui().setCapture(this, false);
  else
    beginDrag();
  // beginDrag reads none of these three fields, so they may be set after it. grabPoint is relative
  // to the source, pressCursor to the screen.
  DragState& s = dragState();
  s.grabPoint = point;
  s.pressCursor = ui().mousePos;
  s.dragMoved = false;
}

void DropSource::beginDrag() {
  // With no accepting target this returns before the capture, the parent or a flag has changed.
  if (!markDropTargets(this)) return;
  const SharedRef<Control> hold(this);
  onDragStart();
  DragState& s = dragState();
  s.dragDropped = false;
  s.dragOverInterface = true;
  ui().setCapture(this, false);
  // The home parent and the absolute position must be taken before appendChild, which changes the
  // parent both depend on.
  dragHomeParent() = parent();
  pos = getAbsolutePos();
  ui().root.appendChild(this);
  flags |= alwaysOnTop;
  bringToFront();
}

bool DropSource::mouseEvent(MouseEventType type, Tvec<short, 2>, bool) {
  const SharedRef<Control> hold(this);
  DragState& s = dragState();
  const Tvec<short, 2> cursor = ui().mousePos;
  switch (type) {
    case MouseEventType::mouseMove: {
      // The distance is compared squared: a move of (10, 0) gives 100 and is still a click, (8, 7)
      // gives 113 and is a move.
      const std::int64_t dx = short(cursor.x - s.pressCursor.x), dy = short(cursor.y - s.pressCursor.y);
      if (dx * dx + dy * dy > kDragThresholdSquared) {
        s.dragMoved = true;
        if ((flags & dragAfterMove) && !(flags & alwaysOnTop)) beginDrag();
      }
      if (flags & alwaysOnTop) pos = cursor - s.grabPoint;
      break;
    }
    case MouseEventType::lbUp:
      // A release near the press does not drop. A source already in a drag stays on the cursor, to
      // be put down by a later press; an armed one asks onClick first.
      if (!s.dragMoved) {
        if (!(flags & dragAfterMove)) break;
        if (onClick())
          ui().setCapture(nullptr, false);
        else
          beginDrag();
        break;
      }
      [[fallthrough]];
    case MouseEventType::lbDown: {
      const bool over = dropTest(cursor, &ui().root);
      s.dragOverInterface = over;
      if (!s.dragDropped && over) break;  // put down on a control that does not take it
      if (type == MouseEventType::lbUp && !s.dragDropped) {
        s.dragOverInterface = true;  // a release over the world does not end the drag
        break;
      }
      ui().setCapture(nullptr, false);
      break;
    }
    case MouseEventType::rbDown:
      ui().setCapture(nullptr, false);
      break;
    case MouseEventType::captureLost: {
      // Without alwaysOnTop the press never grew into a drag, so there is nothing to undo.
      if (!(flags & alwaysOnTop)) break;
      clearDropTargets();
      flags &= ~alwaysOnTop;
      if (s.dragDropped || onDragCancelled(s.dragOverInterface)) break;
      // The drag overwrote pos, so the source is laid out again once it is back under its old
      // parent.
      if (Control* home = dragHomeParent().get()) home->appendChild(this);
      updateSizes();
      break;
    }
    default:
      break;
  }
  return true;
}

bool DropSource::dropTest(Tvec<short, 2> point, Control* control) {
  if (control->flags & hidden) return false;
  const SharedRef<Control> hold(control);
  const bool hit = control->hitTest(point);
  if (!hit && !(control->flags & passThrough)) return false;
  // Children are tried from last to first, the topmost first, with the point moved into each
  // child's own coordinates. The dragged source itself yields false, so the search goes on to what
  // lies beneath it.
  for (Control* child = control->lastChild(); child; child = child->prevSibling()) {
    if (dropTest(point - child->pos, child)) return true;
  }
  if (!hit) return false;
  if (control->typeId() == DropTarget::kTypeId && (control->flags & DropTarget::canDrop)) {
    acceptDrop(control);
    dragState().dragDropped = true;
  }
  if (control == &ui().root) return false;
  return dynamic_cast<DropSource*>(control) == nullptr;
}

void DropSource::acceptDrop(Control* target) {
  // Leaving its parent may drop the last other reference to the source, so this one keeps it alive
  // until the method returns.
  const SharedRef<Control> hold(this);
  if (moveIntoTarget()) {
    target->removeChildren();
    target->appendChild(this);
    updateSizes();
    onDropped();
    return;
  }
  onDropped();
  // The parent is asked for after onDropped, which may itself have moved the source.
  if (Control* owner = parent()) owner->removeChild(this);
}

// ---- DropTarget ------------------------------------------------------------------------

void DropTarget::load(const LoadContext& context) {
  Control::load(context);
  const char* keys[4] = {"rrect_normal", "rrect_mouseover", "rrect_hlcandrop", "rrect_disabled"};
  for (int i = 0; i < 4; ++i) targetSkins[i].name = context.block.getString(keys[i], AString());
}

void DropTarget::updatePosition(int previousScale) {
  Control::updatePosition(previousScale);
  for (SkinRef& s : targetSkins) s.prepare(StateSkinSize(*this));
}

void DropTarget::renderSelf(Tvec<short, 2> p) {
  if (drawCallback) {
    drawCallback(this, p);
    return;
  }
  skin.draw(1, 1, 1, p, size, alpha);
  const bool accepting = (flags & canDrop) != 0;
  // hitTest expects a point relative to the target, hence the subtraction of its absolute
  // position.
  const bool under = accepting && hitTest(ui().mousePos - getAbsolutePos());
  targetSkins[under ? 1 : 0].draw(1, 1, 1, p, size, alpha);
  if (accepting) targetSkins[2].draw(1, 1, 1, p, size, alpha);
}
