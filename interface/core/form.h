// Form: the top-level window of the interface. The player drags it by its body (or by a
// child named "dragrect" when it has one), resizes it at its edges and corners, and it
// keeps its relative place on screen when the screen size or the UI scale changes. Forms
// stack among their sibling forms by an always-on-top class and a z order.
//
// A form keeps the place and size it was given (by its layout, the player or its
// window's code) apart from the ones it shows: every layout derives what it shows from
// what it was given, never from what it showed before, so any number of screen changes
// there and back (full screen, a resize, a scale change) leave it where it was, to the
// pixel. A screen too small for it shrinks or moves what is shown, and it comes back
// when the screen can hold it again.
#pragma once
#include <cstdint>

#include "interface/core/control.h"

class Form : public Control {
 public:
  static constexpr int kTypeId = 18;

  static constexpr std::uint32_t disableMove = 0x100;            // placed by its anchors
  static constexpr std::uint32_t disableResizeX = 0x200;         // width: the scaled design width
  static constexpr std::uint32_t disableResizeY = 0x400;         // height: the scaled design height
  static constexpr std::uint32_t setForegroundOnLB = 0x800;      // a consumed press brings it up
  static constexpr std::uint32_t transparentBackground = 0x1000;  // events on the form fall through
  // The form takes the mouse only where it draws: where its own skin takes the point or a
  // shown child would (a child that passes missed events on, where its children would).
  // Set by windows that stand on the world with room around what they show, so that a
  // click beside the drawing, or over a hidden part, reaches the world below.
  static constexpr std::uint32_t hitWhereDrawn = 0x2000;

  Form();

  const char* typeName() const override { return "form"; }
  int typeId() const override { return kTypeId; }
  // Control's keys, then minSize, the flag keys, resizingZone, zOrder and the children.
  void load(const LoadContext& context) override;
  // Takes a place or size changed since the last layout as the one given (at the previous
  // scale, on the screen of the last layout), then shows the given size at the current
  // scale and the given place at the same relative place between the screen edges, kept
  // on screen; a form that cannot move sits where its anchors say. A form sized as its
  // design (its layout's size before its first layout, or the design at the scale it was
  // given at) shows the design at the current scale, as a form made at that scale does.
  void updatePosition(int previousScale) override;
  // The skin's hit test; with hitWhereDrawn, see there.
  bool hitTest(Tvec<short, 2> point) override;
  // Forms are sized by loading, by the player and by rescaling only.
  void updateSize() override {}
  // While the form holds the capture: drags move or resize it; the release ends the drag.
  bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;
  // Resize-zone hover (cursor and edges) and the press that starts a drag.
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;

  // Above every sibling form of an equal or lower stacking key, below the higher ones
  // (Control::bringToFront of a form comes here).
  static void bringToFront(Form* form);
  using Control::bringToFront;
  // (8 + the always-on-top bit) << 28, plus zOrder, as an unsigned number.
  std::uint32_t stackingKey() const;

  // The place and size shown now taken as the ones given, at that scale on a screen of
  // that size (a drag's end, a window that places itself).
  void keepPlacement(int givenScale, Tvec<short, 2> screen);
  // The given size at that scale (what the form shows there when the screen holds it).
  Tvec<short, 2> givenSize(int atScale) const;

  // One axis of what the form was given: its size at a scale, its place with the free
  // room beside it on the screen it was given on (screen - size).
  static constexpr int kDesignScale = -1;
  struct GivenAxis {
    int size = 0;
    // 0: the size is taken as it is at any scale; kDesignScale: the size is the form's
    // design size (its layout's, or as its code keeps it), shown at every scale as that
    // scale shows the design, whatever scale it was first laid out at.
    int scale = 0;
    int pos = 0;
    int room = 0;
    friend bool operator==(const GivenAxis&, const GivenAxis&) = default;
  };
  GivenAxis given[2];
  bool placed = false;  // given holds the form's place and size
  // What the last layout showed: a place or size that differs at the next one was changed
  // meanwhile, and is taken as given.
  Tvec<short, 2> shownPos, shownSize;

  int resizeEdge[2] = {-1, -1};  // per axis: -1 none, 0 left/top, 1 right/bottom
  Tvec<short, 2> minSize;        // at scale 100
  short resizingZone[4] = {30, 30, 30, 30};  // left, top, right, bottom, at scale 100
  std::int32_t zOrder = 0;
  // The cursor relative to the top-left corner at the last move, or to the right or
  // bottom edge on an axis being resized from that edge.
  Tvec<short, 2> grabPoint;

 private:
  // The "dragrect" child holds point (edges included); false without one.
  bool inDragRect(Tvec<short, 2> point, bool& hasDragRect) const;
};

// The screen the interface lays out on: the back buffer's size.
Tvec<short, 2> UiScreenSize();
// v kept within [0, upper]; an upper bound below 0 (something larger than the screen)
// gives 0, so its left and top edges stay on screen.
short ClampToScreen(int v, int upper);
// A place at the same relative place between the screen edges: at with room beside it
// (screen - size) becomes at * newRoom / room, truncated towards zero; exact when the room
// is the same, so a return to a screen gives the place back.
int RelativePlace(int at, int room, int newRoom);
