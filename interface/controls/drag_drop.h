// Drag and drop of controls. A DropSource is picked up with the left button, hung under
// the root control on top of everything and moved with the cursor while it holds the
// mouse capture; the drop targets ("droptarget") that accept it are highlighted. Put
// down on an accepting target it becomes the target's only child or is discarded;
// otherwise it goes back to the end of the parent it came from, unless it handles the
// end of the drag itself. What a drop means to the game is the source's business, in
// its six operations. One drag at a time: the state is process-wide.
#pragma once
#include <cstdint>
#include <functional>

#include "interface/core/control.h"

class DropSource : public Control {
 public:
  // The drag begins only after the cursor moved beyond the threshold, or after a click
  // that onClick does not handle, instead of at the press.
  static constexpr std::uint32_t dragAfterMove = 0x100;

  // While the source holds the capture: the drag itself. Always consumed.
  bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;
  // The press: arms the source (dragAfterMove) or begins the drag.
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;

  // Whether the source may be put down on a visible target (asked when a drag begins).
  virtual bool canDropOn(Control* target);
  // On an accepted drop: true makes the source the target's only child, false discards
  // it.
  virtual bool moveIntoTarget();
  // The drag begins; the source still hangs under its own parent.
  virtual void onDragStart();
  // An accepted drop, after the move into the target or before the source is discarded.
  virtual void onDropped();
  // The drag ended without an accepted drop; true when the source took care of itself
  // and is not to be returned home. overInterface is false when a left press landed
  // on no interface control.
  virtual bool onDragCancelled(bool overInterface);
  // A release without a move (dragAfterMove sources only): true ends the press, false
  // begins the drag.
  virtual bool onClick();

  // Marks the accepting targets; without any nothing begins.
  void beginDrag();
  // The deepest, topmost control under the point (relative to control) that is not a
  // source decides: an accepting target takes the source. False when only sources and
  // the root lie under it.
  bool dropTest(Tvec<short, 2> point, Control* control);
  void acceptDrop(Control* target);
};

// The walks over the visible tree that set canDrop on every target the source accepts
// (true when there was one) and clear it on every target.
bool markDropTargets(DropSource* source);
void clearDropTargets();

class DropTarget : public Control {
 public:
  static constexpr int kTypeId = 16;
  // Set by the drag code while the dragged source accepts this target.
  static constexpr std::uint32_t canDrop = 0x100;

  // The callback when set; otherwise the own skin, the normal or (under an accepting
  // drag) mouseover skin, and the highlight while it can take the source.
  void renderSelf(Tvec<short, 2> screenPos) override;
  const char* typeName() const override { return "droptarget"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  void updatePosition(int previousScale) override;

  SkinRef targetSkins[4];  // normal, mouseover, hlcandrop, disabled
  // Draws the target instead of the skins; for the game's windows.
  std::function<void(DropTarget*, Tvec<short, 2>)> drawCallback;
};

// The process-wide drag state.
struct DragState {
  Tvec<short, 2> grabPoint;    // the point of the source kept under the cursor
  Tvec<short, 2> pressCursor;  // the cursor at the press
  bool dragMoved = false;      // farther than 10 pixels from the press since it
  bool dragDropped = false;    // a target took the source during this drag
  bool dragOverInterface = false;
};
DragState& dragState();
// The parent the source had when the drag began; null once it is gone.
SafePtr<Control>& dragHomeParent();
