// The native window of a property tree: a scrolling child window that paints the rows,
// turns mouse, wheel, scroll-bar and key messages into calls on the rows and the tree,
// shows the filter's caption, and lets the user drag a container element to another
// place under a semi-transparent image of its line.
//
// Row coordinates relate to client coordinates by
//   row point = client point + scrollOffset - (area.minX, area.minY).
// Main thread only: every handler runs from the window procedure.
#pragma once
#include <cstdint>

#include "platform/gdi.h"
#include "widgets/geometry.h"
#include "widgets/native_window.h"
#include "widgets/windowed.h"

namespace ww {

// Window styles the tree's windows use beyond those the platform layer names.
constexpr uint32_t WS_HSCROLL = 0x00100000;
constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;

class PropertyRow;
class PropertyTree;
class TreeImpl;

// A layered, click-through popup that shows the image of the dragged line. The window
// system only records its image and alpha settings: there is no screen to compose.
class DragWindow : public Win32::Window32 {
 public:
  explicit DragWindow(TreeImpl* treeWindow);

  // Remembers the row and its line rectangle (client coordinates of the tree window),
  // and where the tree's client origin lies on the screen.
  void setImage(PropertyRow* row, const Rect& rowRect);
  void show();
  void hide();
  void moveBy(int dx, int dy);
  void placeWindow(bool show);
  // The line drawn on the button face inside a black frame.
  void drawImage(plat::HDC dc);
  void updateLayeredImage();

  Win32::LRESULT onEraseBackground(Win32::HDC dc) override;
  void onPaint() override;

  static constexpr uint8_t kImageAlpha = 192;
  static constexpr uint8_t kWindowAlpha = 64;

  PropertyRow* row = nullptr;
  Rect rowRect;
  TreeImpl* treeWindow;
  Vect2 screenOffset;
};

// The state of one drag of a row, from the press on a draggable row to the drop.
class RowDragTracker {
 public:
  explicit RowDragTracker(TreeImpl* treeWindow);
  ~RowDragTracker();
  RowDragTracker(const RowDragTracker&) = delete;
  RowDragTracker& operator=(const RowDragTracker&) = delete;

  // Screen points.
  void press(PropertyRow* row, int x, int y);
  // True when the drag started in this call.
  bool track(int x, int y);
  // Client point of the tree window.
  void updateTarget(int x, int y);
  void cancel();
  void drop(int x, int y);
  // Row coordinates: the highlight of the container a drop goes into, under the rows.
  void paintUnder(plat::HDC dc);
  // Row coordinates: the dragged line blanked and the insertion mark, over the rows.
  void paintOver(plat::HDC dc);

  // The cursor must move further than this (squared) before a drag starts.
  static constexpr int kStartDistanceSquared = 24;

  refl::SharedPtr<DragWindow> window;
  TreeImpl* treeWindow;
  PropertyRow* row = nullptr;
  PropertyRow* targetRow = nullptr;
  PropertyRow* destinationRow = nullptr;
  Vect2 startPoint;
  Vect2 lastPoint;
  bool pressed = false;
  bool dragging = false;
  bool insertBefore = false;
};

class TreeImpl : public _ContainerWindow {
 public:
  explicit TreeImpl(PropertyTree* tree);
  ~TreeImpl() override;

  // The row under a client point; null outside the row area.
  PropertyRow* rowUnder(int x, int y);
  Vect2 pointToRowSpace(int x, int y) const;
  // 0 the expand sign of a row without shown children, 1 its text, 2 elsewhere on the
  // row, 3 outside it. The point is in client coordinates.
  int hitCode(PropertyRow* row, int x, int y, const Rect& rowRect);
  bool toggleRow(PropertyRow* row);
  // The line of the row in client coordinates; with onlyVisible, false for a line
  // scrolled out of sight.
  bool lineRectOf(PropertyRow* row, Rect& out, bool onlyVisible);
  void ensureVisible(PropertyRow* row, bool update);
  // The row area from the client rectangle (less the filter field when it shows);
  // returns its width.
  int updateArea();
  void updateScrollBars();
  void paintContents(plat::HDC dc);
  void onScroll(uint32_t message, int code);
  // Forgets the owner: the tree is going.
  void detachTree();
  // Asks for the tree's freeReleasedWidgets once the current message has been handled.
  void requestFreeEditors();

  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override;
  Win32::LRESULT onChar(uint32_t code, uint16_t count, uint16_t flags) override;
  Win32::LRESULT onKeyDown(uint32_t key, uint16_t count, uint16_t flags) override;
  Win32::LRESULT onEraseBackground(Win32::HDC dc) override;
  Win32::LRESULT onSize(uint32_t type, uint16_t width, uint16_t height) override;
  Win32::LRESULT onKillFocus(Win32::HWND gaining) override;
  Win32::LRESULT onSetFocus(Win32::HWND losing) override;
  void onMouseMove(uint32_t keys, int x, int y) override;
  void onMouseWheel(int delta) override;
  void onLeftButtonDoubleClick(int x, int y) override;
  void onLeftButtonDown(uint32_t keys, int x, int y) override;
  void onLeftButtonUp(uint32_t keys, int x, int y) override;
  void onMiddleButtonDown(uint32_t keys, int x, int y) override;
  void onRightButtonDown(uint32_t keys, int x, int y) override;
  void onPaint() override;
  Win32::LRESULT onGetDialogCode(uint32_t key, Win32::MSG* message) override;

  static constexpr uint32_t kStyle = plat::WS_CHILD | plat::WS_CLIPCHILDREN | plat::WS_VSCROLL |
                                     WS_HSCROLL | plat::WS_TABSTOP;

  Vect2 contentSize;
  Vect2 scrollOffset;
  Rect area;
  PropertyTree* tree;
  PropertyRow* pressedRow = nullptr;
  RowDragTracker drag;
  bool insideMessage = false;
  bool paintPending = false;

 private:
  // Invalidates and paints at once (deferred while a message is dispatched).
  void repaintNow();
  Rect clientRect() const;
  void takeFocus();
};

}  // namespace ww
