/*
 * Runs the window behind a property tree: it maps mouse, keys and scrolling to rows, paints the
 * rows and moves container elements by dragging. TreeImpl receives the messages and hands them to
 * the tree; RowDragTracker goes from press through track to drop or cancel, with DragWindow
 * showing the floating image and PropertyRow doing the check and the move. area, scrollOffset and
 * contentSize link window and row coordinates. The tree can go before the window, so handlers test
 * it for null.
 */
#include "proptree/tree_impl.h"

#include <algorithm>

#include "platform/gdi.h"
#include "platform/window.h"
#include "proptree/container_rows.h"
#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/row_paint.h"
#include "proptree/tree_model.h"
#include "widgets/drawing.h"
#include "widgets/entry.h"
#include "widgets/tooltip.h"

namespace ww {

namespace {

constexpr uint8_t kShadowAlpha = 96;

// Posted to the tree's window when replaced editors wait to be destroyed.
uint32_t freeEditorsMessage() {
  static const uint32_t message = plat::registerWindowMessage(u"ww.PropertyTree.FreeEditors");
  return message;
}

// Adds to the present origin, so calls accumulate; the returned old origin is what setViewportOrg
// needs to undo them.
plat::Point offsetOrigin(plat::HDC dc, int dx, int dy) {
  const plat::Point origin = plat::viewportOrg(dc);
  plat::setViewportOrg(dc, plat::Point{origin.x + dx, origin.y + dy});
  return origin;
}

void fillWith(plat::HDC dc, int left, int top, int right, int bottom, int colorIndex) {
  plat::fillRect(dc, plat::Rect{left, top, right, bottom}, plat::sysColorBrush(colorIndex));
}

Vect2 cursorPoint() {
  const plat::Point p = plat::cursorPos();
  return Vect2(p.x, p.y);
}

}  // namespace

// ---- Dropping a row ----------------------------------------------------------------------------

bool PropertyRow::canBeDroppedOn(const PropertyRow* parentRow, const PropertyRow* beforeRow,
                                 const PropertyTree* tree) const {
  if (!parentRow || !tree) return false;
  // A row that shows a container inline stands for that container, here and in dropInto.
  const PropertyRow* container = parentRow->inlinedContainer ? parentRow->inlinedContainer.get() : parentRow;
  if (!container->isContainer()) return false;
  // A fixed-size or read-only container neither takes nor gives away elements: only its
  // own elements move, and only within it.
  const auto locked = [](const PropertyRow* row) {
    const auto* ops = dynamic_cast<const ContainerElementOps*>(row);
    return row->readOnly || (ops && ops->isFixedSize());
  };
  if (container != parent() && (locked(container) || (parent() && parent()->isContainer() && locked(parent()))))
    return false;
  if (beforeRow && beforeRow->parent() != container) return false;
  const auto* typed = dynamic_cast<const PropertyRowContainer*>(container);
  // The default row stands for the element type; without one, nothing can be dropped. Type names
  // are compared by text, not by address.
  const PropertyRow* element = typed ? typed->defaultRow(tree->model()) : nullptr;
  return element && std::string_view(element->typeName) == typeName;
}

void PropertyRow::dropInto(PropertyRow* parentRow, PropertyRow* beforeRow, PropertyTree* tree, bool before) {
  // Keeps the row alive between its removal from the old parent and its insertion into the new
  // one.
  refl::SharedPtr<PropertyRow> self(this);
  if (!parentRow || !tree) return;
  PropertyRow* container = parentRow->inlinedContainer ? parentRow->inlinedContainer.get() : parentRow;
  if (!container->isContainer()) return;
  PropertyTreeModel* model = tree->model();
  // The root is announced as changing because the old and the new parent can lie in different
  // branches.
  model->beforeRowChange(model->root());
  if (parent_) parent_->removeChild(this);
  if (before)
    container->insertBefore(this, beforeRow);
  else
    container->insertAfter(this, beforeRow);
  model->selectRow(this, true, true);
  // afterRowChange may replace row objects, so the row is found again by its path, taken after the
  // move and before that call.
  const TreePath path = model->pathOf(this);
  model->afterRowChange(model->root());
  tree->ensureVisible(model->rowAt(path), true);
}

// ---- DragWindow --------------------------------------------------------------------------------

DragWindow::DragWindow(TreeImpl* treeWindow) : treeWindow(treeWindow) {
  // The layered style allows alpha blending; disabled and transparent let mouse input go to the
  // windows beneath, so the image does not catch the pointer.
  create(u"", plat::WS_POPUP | plat::WS_DISABLED, Rect(0, 0, 320, 320), nullptr,
         plat::WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | plat::WS_EX_TOPMOST);
}

// The rectangle is in client coordinates of the tree window; screenOffset starts as that window's
// client origin on the screen, and the sum of both is the image position.
void DragWindow::setImage(PropertyRow* row, const Rect& rowRect) {
  plat::Point origin{0, 0};
  plat::clientToScreen(treeWindow->handle(), origin);
  screenOffset = Vect2(origin.x, origin.y);
  this->row = row;
  this->rowRect = rowRect;
}

void DragWindow::show() {
  updateLayeredImage();
  placeWindow(true);
  updateLayeredImage();
}

void DragWindow::hide() { placeWindow(false); }

void DragWindow::moveBy(int dx, int dy) {
  screenOffset += Vect2(dx, dy);
  // placeWindow sets the visibility too, so the present state is passed on and a hidden image
  // moves without appearing.
  placeWindow(plat::isWindowVisible(handle()));
}

void DragWindow::placeWindow(bool show) {
  plat::setWindowPos(handle(), nullptr, rowRect.minX + screenOffset.x, rowRect.minY + screenOffset.y,
                     rowRect.width(), rowRect.height(),
                     plat::SWP_NOACTIVATE | plat::SWP_NOOWNERZORDER |
                         (show ? plat::SWP_SHOWWINDOW : plat::SWP_HIDEWINDOW));
}

void DragWindow::drawImage(plat::HDC dc) {
  const plat::HGDIOBJ brush = plat::selectObject(dc, plat::sysColorBrush(plat::COLOR_BTNFACE));
  const plat::HGDIOBJ pen = plat::selectObject(dc, plat::stockObject(7));  // the black pen
  plat::rectangle(dc, 0, 0, rowRect.width(), rowRect.height());
  plat::selectObject(dc, pen);
  plat::selectObject(dc, brush);
  PropertyTree* tree = treeWindow->tree;
  if (!row || !tree) return;
  const Rect line = row->rowRect();
  // Moves the part right of the indentation to the image's corner: with minX 0, minY 100 and an
  // indent of 21, row point (21, 100) lands on (0, 0). track narrows the image by the same indent.
  plat::setViewportOrg(dc, plat::Point{-line.minX - tree->indentWidth, -line.minY});
  row->paint(dc, tree);
  row->paintInlined(dc, tree);
  plat::setViewportOrg(dc, plat::Point{0, 0});
}

void DragWindow::updateLayeredImage() {
  plat::PaintStruct paint;
  const plat::HDC dc = plat::beginPaint(handle(), paint);
  BufferedPaint buffer;
  buffer.begin(dc);
  drawImage(buffer.memoryDC);
  buffer.end();
  const plat::Point position{rowRect.minX + screenOffset.x, rowRect.minY + screenOffset.y};
  const plat::Point size{rowRect.width(), rowRect.height()};
  plat::updateLayeredWindow(handle(), &position, &size, kImageAlpha, plat::ULW_ALPHA);
  plat::setLayeredWindowAttributes(handle(), 0, kWindowAlpha, plat::LWA_ALPHA);
  plat::endPaint(handle(), paint);
}

Win32::LRESULT DragWindow::onEraseBackground(Win32::HDC) { return 1; }

// The layered image is the window's content: a paint request only validates it.
void DragWindow::onPaint() {
  plat::PaintStruct paint;
  plat::beginPaint(handle(), paint);
  plat::endPaint(handle(), paint);
}

// ---- RowDragTracker ----------------------------------------------------------------------------

RowDragTracker::RowDragTracker(TreeImpl* treeWindow) : window(new DragWindow(treeWindow)), treeWindow(treeWindow) {}

RowDragTracker::~RowDragTracker() = default;

// Only arms the drag; it begins in track once the pointer has moved far enough. Points are in
// screen coordinates, as for track.
void RowDragTracker::press(PropertyRow* row, int x, int y) {
  this->row = row;
  startPoint = lastPoint = Vect2(x, y);
  pressed = true;
  dragging = false;
}

bool RowDragTracker::track(int x, int y) {
  // Moves by the step since the last call, which is why lastPoint is set at the end of each call.
  window->moveBy(x - lastPoint.x, y - lastPoint.y);
  bool started = false;
  const int dx = x - startPoint.x;
  const int dy = y - startPoint.y;
  PropertyTree* tree = treeWindow->tree;
  // Compares squared distances, which needs no root. Only container elements can be dragged, and
  // the true result comes once per drag, on the call that starts it.
  if (!dragging && row && tree && dx * dx + dy * dy > kStartDistanceSquared && row->isElement()) {
    Rect image = row->rowRect().translated(Vect2(-treeWindow->scrollOffset.x, -treeWindow->scrollOffset.y));
    image.minX += tree->indentWidth;
    window->setImage(row, image);
    window->show();
    dragging = true;
    started = true;
  }
  if (dragging) {
    plat::Point client{x, y};
    plat::screenToClient(treeWindow->handle(), client);
    updateTarget(client.x, client.y);
  }
  lastPoint = Vect2(x, y);
  return started;
}

void RowDragTracker::updateTarget(int x, int y) {
  targetRow = nullptr;
  destinationRow = nullptr;
  PropertyTree* tree = treeWindow->tree;
  PropertyRow* under = treeWindow->rowUnder(x, y);
  PropertyRow* r = under ? under->lineOwner() : nullptr;
  // The root, the dragged row itself and rows below it are no targets; moving a row into its own
  // subtree would cut that subtree off the tree.
  if (!r || !row || !tree || !r->parent() || r->isDescendantOf(row) || r == row) return;
  // Position within the line from 0 to 1. For a line at 40 of height 20, y 43 gives 0.15 and means
  // before, 57 gives 0.85 and means after, and 50 gives 0.5 and means into the row. A line without
  // height counts as its middle.
  const float f = r->size.y > 0
                      ? float(treeWindow->pointToRowSpace(x, y).y - r->position.y) / float(r->size.y)
                      : 0.5f;
  if (row->canBeDroppedOn(r->parent(), r, tree)) {
    if (f < 0.25f || f > 0.75f) {
      destinationRow = r->parent();
      targetRow = r;
      insertBefore = f < 0.25f;
      return;
    }
  }
  // Equal pointers mean a drop into the row; drop, paintUnder and paintOver tell the two kinds
  // apart by this.
  if (row->canBeDroppedOn(r, nullptr, tree)) destinationRow = targetRow = r;
}

void RowDragTracker::cancel() {
  pressed = false;
  dragging = false;
  row = nullptr;
  targetRow = nullptr;
  destinationRow = nullptr;
  window->hide();
}

void RowDragTracker::drop(int, int) {
  if (row && targetRow && destinationRow && treeWindow->tree) {
    refl::SharedPtr<PropertyRow> dragged(row);
    PropertyRow* beforeRow = targetRow == destinationRow ? nullptr : targetRow;
    row->dropInto(destinationRow, beforeRow, treeWindow->tree, insertBefore);
  }
  cancel();
  insertBefore = false;
}

void RowDragTracker::paintUnder(plat::HDC dc) {
  PropertyTree* tree = treeWindow->tree;
  if (!dragging || !tree || !targetRow || targetRow != destinationRow) return;
  const Rect r = targetRow->rowRect();
  fillWith(dc, r.minX + tree->indentWidth, r.minY, r.maxX, r.maxY, plat::COLOR_HIGHLIGHT);
}

void RowDragTracker::paintOver(plat::HDC dc) {
  PropertyTree* tree = treeWindow->tree;
  if (!dragging || !row || !tree) return;
  const Rect r = row->rowRect();
  const plat::HGDIOBJ brush = plat::selectObject(dc, plat::sysColorBrush(plat::COLOR_BTNFACE));
  const plat::HGDIOBJ pen = plat::selectObject(dc, plat::stockObject(plat::NULL_PEN));
  plat::rectangle(dc, r.minX - 1, r.minY - 1, r.maxX + 3, r.maxY + 2);
  plat::selectObject(dc, pen);
  plat::selectObject(dc, brush);
  if (!targetRow || targetRow == destinationRow) return;
  const Rect target = targetRow->rowRect();
  const int left = target.minX + tree->indentWidth;
  const int right = target.maxX;
  // The mark sits on the edge where the row would go: at edge 60 the line covers 59 to 61 and its
  // end caps 56 to 64.
  const int edge = insertBefore ? target.minY : target.maxY;
  fillWith(dc, left - 1, edge - 1, right + 1, edge + 1, plat::COLOR_HIGHLIGHT);
  fillWith(dc, left - 1, edge - 4, left + 1, edge + 4, plat::COLOR_HIGHLIGHT);
  fillWith(dc, right - 1, edge - 4, right + 1, edge + 4, plat::COLOR_HIGHLIGHT);
}

// ---- TreeImpl ----------------------------------------------------------------------------------

TreeImpl::TreeImpl(PropertyTree* tree) : _ContainerWindow(tree), tree(tree), drag(this) {
  create(u"", kStyle, Rect(0, 0, 40, 40), defaultWindowHandle());
}

TreeImpl::~TreeImpl() {
  // Messages sent while the window is torn down must find no tree. The drag window points back to
  // this object, so it is let go while the object still exists.
  tree = nullptr;
  owner = nullptr;
  drag.window = nullptr;
}

// For a window that outlives its tree. The drag and the pressed row point at rows of that tree, so
// they are dropped with it.
void TreeImpl::detachTree() {
  drag.cancel();
  pressedRow = nullptr;
  tree = nullptr;
  owner = nullptr;
}

void TreeImpl::requestFreeEditors() {
  // Posted and not sent, so the editors are destroyed after the current handler has returned and
  // not under an editor still at work.
  if (plat::isWindow(handle())) plat::postMessage(handle(), freeEditorsMessage(), 0, 0);
}

Rect TreeImpl::clientRect() const {
  plat::Rect client;
  plat::getClientRect(handle(), client);
  return Rect(client.left, client.top, client.right, client.bottom);
}

void TreeImpl::takeFocus() { plat::setFocus(handle()); }

// RDW_UPDATENOW asks for the paint at once, but inside a message onPaint puts it off to the end of
// the outermost one.
void TreeImpl::repaintNow() { plat::redrawWindow(handle(), nullptr, plat::RDW_INVALIDATE | plat::RDW_UPDATENOW); }

PropertyRow* TreeImpl::rowUnder(int x, int y) {
  if (!tree || x < area.minX || x >= area.maxX || y < area.minY || y >= area.maxY) return nullptr;
  return tree->model()->root()->rowAtPoint(tree, pointToRowSpace(x, y));
}

// With area.minY 1 and a scroll offset of 100, window y 11 becomes row y 110.
Vect2 TreeImpl::pointToRowSpace(int x, int y) const {
  return Vect2(x + scrollOffset.x - area.minX, y + scrollOffset.y - area.minY);
}

int TreeImpl::hitCode(PropertyRow* row, int x, int y, const Rect& rowRect) {
  const Vect2 point = pointToRowSpace(x, y);
  if (!row->hasShownChildren(tree, false) && holds(row->expanderRect(), point)) return 0;
  if (holds(row->textRect(), point)) return 1;
  if (holds(rowRect, point)) return 2;
  return 3;
}

bool TreeImpl::toggleRow(PropertyRow* row) {
  if (!tree || !row || !row->canExpand(tree)) return false;
  tree->expandRow(row, !row->expanded);
  updateScrollBars();
  plat::invalidateRect(handle(), nullptr, false);
  return true;
}

bool TreeImpl::lineRectOf(PropertyRow* row, Rect& out, bool onlyVisible) {
  if (!tree || !row || !tree->model()->root()) return false;
  // The line is the one of the row's line owner, whose height covers the rows inlined
  // into it.
  const PropertyRow* owner = row->lineOwner();
  const int top = owner->position.y;
  const int height = owner->size.y;
  if (onlyVisible && (top < scrollOffset.y || top >= area.height() + scrollOffset.y)) return false;
  const int clientTop = area.minY + top - scrollOffset.y;
  out = Rect(area.minX, clientTop, area.maxX, clientTop + height);
  return true;
}

void TreeImpl::ensureVisible(PropertyRow* row, bool update) {
  if (!tree || !row || row->isRoot()) return;
  tree->expandParents(row);
  // Rows just expanded (or read back) have no place yet.
  if (tree->needUpdate) tree->updateHeights();
  const Rect r = row->rowRect();
  // Scrolls by the least amount: with an area height of 200 and offset 0, a row from 230 to 250
  // gives offset 50.
  if (r.minY < scrollOffset.y)
    scrollOffset.y = r.minY;
  else if (r.maxY > scrollOffset.y + area.height())
    scrollOffset.y = r.maxY - area.height();
  if (update) tree->update();
}

int TreeImpl::updateArea() {
  const Rect client = clientRect();
  // One pixel on each side is left for the frame paintContents draws; the filter entry takes its
  // height plus 4 from the top.
  area = Rect(client.minX + 1, client.minY + 1, client.maxX - 1, client.maxY - 1);
  if (tree && tree->filterMode && tree->filterEntry()) area.minY += tree->filterEntry()->_minimalSize().y + 4;
  if (tree) tree->_arrangeChildren();
  updateScrollBars();
  if (tree && area.width() > 0) tree->needUpdate = true;
  return area.width();
}

void TreeImpl::updateScrollBars() {
  // std::clamp needs an upper bound not below the lower one, hence the inner max with 0 when the
  // content fits. A content height of 500 in an area of 200 allows vertical offsets up to 300.
  scrollOffset.x = std::clamp(scrollOffset.x, 0, std::max(0, contentSize.x - area.maxX - 1));
  scrollOffset.y = std::clamp(scrollOffset.y, 0, std::max(0, contentSize.y - area.height()));
  plat::ScrollInfo info;
  info.mask = plat::SIF_RANGE | plat::SIF_PAGE | plat::SIF_POS;
  info.min = 0;
  info.max = contentSize.y;
  info.page = uint32_t(std::max(0, area.height()));
  info.pos = scrollOffset.y;
  plat::setScrollInfo(handle(), plat::SB_VERT, info);
  info.max = contentSize.x;
  info.page = uint32_t(std::max(0, area.maxX + 1));
  info.pos = scrollOffset.x;
  plat::setScrollInfo(handle(), plat::SB_HORZ, info);
}

void TreeImpl::paintContents(plat::HDC dc) {
  if (!tree) return;
  // Rows are painted and skipped by their stored positions, so stale ones are recalculated first.
  if (tree->needUpdate) tree->updateHeights();
  const Rect client = clientRect();
  {
    Gdiplus::Graphics graphics(dc);
    Gdiplus::SolidBrush face(systemColor(plat::COLOR_BTNFACE));
    graphics.FillRectangle(&face, toGdiplusRect(client));
  }

  if (tree->filterMode && tree->filterEntry()) {
    const plat::HGDIOBJ font = plat::selectObject(dc, Win32::defaultFont());
    const int mode = plat::setBkMode(dc, plat::TRANSPARENT);
    const std::u16string caption = u"Filter:";
    plat::Point size;
    plat::getTextExtentPoint32(dc, caption, &size);
    plat::textOut(dc, tree->filterEntry()->position().minX - size.x - 6, 6, caption);
    plat::setBkMode(dc, mode);
    plat::selectObject(dc, font);
  }

  // Clipped before the origin moves, because the rectangle is given in coordinates of the current
  // origin.
  plat::intersectClipRect(dc, area.minX, area.minY, area.maxX, area.maxY);
  const plat::Point origin = offsetOrigin(dc, -scrollOffset.x, -scrollOffset.y);
  if (drag.dragging) drag.paintUnder(dc);
  offsetOrigin(dc, area.minX, area.minY);

  const int bottom = area.height() + scrollOffset.y;
  bool passedBottom = false;
  tree->model()->root()->walkChildren(
      [&](PropertyRow& row, PropertyTree* tree) {
        if (!row.isShown(tree)) return VISIT_SKIP_CHILDREN;
        // Rows come from top to bottom, so after the first one below the view the others are
        // skipped with their children. Inlined rows are exempt, as they share the line of a row
        // above them in the tree.
        if (!row.inlined && ((row.parent() && !row.parent()->expanded) || passedBottom)) return VISIT_SKIP_CHILDREN;
        if (row.position.y > bottom) passedBottom = true;
        // A row above the view is not painted, but its children are still visited, since they can
        // reach into it.
        if (row.position.y + row.size.y > scrollOffset.y) row.paint(dc, tree);
        return VISIT_CHILDREN;
      },
      tree);

  plat::setViewportOrg(dc, origin);
  plat::selectClipRgn(dc, 0);
  plat::intersectClipRect(dc, area.minX - 1, area.minY - 1, area.maxX + 1, area.maxY + 1);

  if (client.height() < contentSize.y) {
    Gdiplus::Graphics graphics(dc);
    const Gdiplus::Color shade(kShadowAlpha, 0, 0, 0);
    const Gdiplus::Color clear(0, 0, 0, 0);
    const Gdiplus::Rect top{area.minX - 1, area.minY - 1, area.width() + 2, 11};
    Gdiplus::LinearGradientBrush topBrush(top, shade, clear, Gdiplus::LinearGradientModeVertical);
    // A gradient brush repeats outside its rectangle, so the fill keeps one pixel inside it (9 of
    // 11 pixel rows) and the edge does not show the color of the other end.
    graphics.FillRectangle(&topBrush, Gdiplus::Rect{top.X, top.Y + 1, top.Width, top.Height - 2});
    const Gdiplus::Rect lower{area.minX, area.maxY - 6, area.width(), 7};
    Gdiplus::LinearGradientBrush lowerBrush(lower, clear, shade, Gdiplus::LinearGradientModeVertical);
    graphics.FillRectangle(&lowerBrush, Gdiplus::Rect{lower.X, lower.Y + 1, lower.Width, lower.Height - 2});
    fillWith(dc, client.minX, area.minY - 1, client.minX + 1, area.maxY + 1, plat::COLOR_3DDKSHADOW);
    fillWith(dc, client.maxX - 1, area.minY - 1, client.maxX, area.maxY + 1, plat::COLOR_3DDKSHADOW);
    fillWith(dc, client.minX, area.minY - 1, client.maxX, area.minY, plat::COLOR_3DDKSHADOW);
    fillWith(dc, client.minX, area.maxY, client.maxX, area.maxY + 1, plat::COLOR_3DDKSHADOW);
  }

  if (drag.dragging) {
    const plat::Point saved = offsetOrigin(dc, -scrollOffset.x, -scrollOffset.y);
    drag.paintOver(dc);
    plat::setViewportOrg(dc, saved);
  } else if (tree->model()->focusedRow() == tree->model()->root() && tree->hasFocusOrInplaceInFocus()) {
    plat::drawFocusRect(dc, plat::Rect{client.minX + 2, client.minY + 2, client.maxX - 2, client.maxY - 2});
  }
}

void TreeImpl::onScroll(uint32_t message, int code) {
  takeFocus();
  int step = 2;
  if (const plat::HDC dc = plat::getDC(handle())) {
    const plat::HGDIOBJ font = plat::selectObject(dc, Win32::defaultFont());
    plat::TextMetric metric;
    if (plat::getTextMetrics(dc, &metric)) step = metric.tmHeight + 2;
    plat::selectObject(dc, font);
    plat::releaseDC(handle(), dc);
  }
  const int bar = message == plat::WM_VSCROLL ? plat::SB_VERT : plat::SB_HORZ;
  plat::ScrollInfo info;
  info.mask = plat::SIF_ALL;
  plat::getScrollInfo(handle(), bar, info);
  int position = info.pos;
  switch (code) {
    case plat::SB_LINEUP:
      position -= step;
      break;
    case plat::SB_LINEDOWN:
      position += step;
      break;
    case plat::SB_PAGEUP:
      position -= int(info.page);
      break;
    case plat::SB_PAGEDOWN:
      position += int(info.page);
      break;
    case plat::SB_THUMBTRACK:
      // Read from the scroll bar, since the message itself carries only 16 bits of position.
      position = info.trackPos;
      break;
    case plat::SB_TOP:
      position = info.min;
      break;
    case plat::SB_BOTTOM:
      position = info.max;
      break;
    default:
      break;
  }
  plat::ScrollInfo set;
  set.mask = plat::SIF_POS;
  set.pos = position;
  // Setting and reading back lets Windows limit the position to the range, so the cases above need
  // no checks of their own.
  plat::setScrollInfo(handle(), bar, set);
  plat::ScrollInfo now;
  now.mask = plat::SIF_POS;
  plat::getScrollInfo(handle(), bar, now);
  int& offset = bar == plat::SB_VERT ? scrollOffset.y : scrollOffset.x;
  if (now.pos == offset) return;
  offset = now.pos;
  if (tree) tree->_arrangeChildren();
  repaintNow();
  updateScrollBars();
}

Win32::LRESULT TreeImpl::onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) {
  // A handler may drop the tree's last reference: the window lives to the end of it.
  refl::SharedPtr<TreeImpl> hold;
  // While the constructor creates the window there may be no reference yet; taking and releasing
  // one then would destroy the object.
  if (refCount() > 0) hold = this;
  // Messages can nest, as a handler may send others; only the outermost call clears the flag and
  // paints.
  const bool outermost = !insideMessage;
  insideMessage = true;
  Win32::LRESULT result = 0;
  if (message == freeEditorsMessage()) {
    if (tree) tree->freeReleasedWidgets();
  } else {
    if (message == plat::WM_HSCROLL || message == plat::WM_VSCROLL) onScroll(message, plat::loWord(wParam));
    result = _ContainerWindow::onMessage(message, wParam, lParam);
  }
  if (outermost) {
    insideMessage = false;
    // A paint asked for by the handler happens now, never inside it.
    if (paintPending) onPaint();
  }
  return result;
}

Win32::LRESULT TreeImpl::onChar(uint32_t code, uint16_t count, uint16_t flags) {
  // Typing a printable character opens the filter. Codes below 32, such as Enter or Escape, do
  // not.
  if (code >= 32 && tree && tree->filterEntry()) {
    tree->setFilterMode(true);
    // The character is passed on so that the first one typed is not lost; flags go in the high
    // word and the count in the low one, so flags 0x1E and count 1 give 0x001E0001.
    if (Win32::Window32* entry = tree->filterEntry()->_window())
      plat::postMessage(entry->handle(), plat::WM_CHAR, code, Win32::LPARAM(uint32_t(flags) << 16 | count));
  }
  return _ContainerWindow::onChar(code, count, flags);
}

Win32::LRESULT TreeImpl::onKeyDown(uint32_t key, uint16_t count, uint16_t flags) {
  if (!tree) return _ContainerWindow::onKeyDown(key, count, flags);
  const KeyPress press = KeyPress::current(int(key));
  if (press == KeyPress('F', KEY_MOD_CONTROL))
    tree->setFilterMode(true);
  else if (tree->filterMode && press == KeyPress(int(plat::VK_ESCAPE), 0))
    tree->setFilterMode(false);
  const bool handled = tree->onKeyDown(tree->model()->focusedRow(), press);
  plat::invalidateRect(handle(), nullptr, false);
  if (handled) return 0;
  return _ContainerWindow::onKeyDown(key, count, flags);
}

// paintContents fills the whole client area off screen, so erasing first would only add flicker.
Win32::LRESULT TreeImpl::onEraseBackground(Win32::HDC) { return 0; }

Win32::LRESULT TreeImpl::onSize(uint32_t, uint16_t, uint16_t) {
  if (!creating_) updateArea();
  return 1;
}

Win32::LRESULT TreeImpl::onKillFocus(Win32::HWND gaining) {
  repaintNow();
  return _ContainerWindow::onKillFocus(gaining);
}

Win32::LRESULT TreeImpl::onSetFocus(Win32::HWND losing) {
  if (creating_) return 0;
  const Win32::LRESULT result = _ContainerWindow::onSetFocus(losing);
  if (tree) tree->ensureFocus();
  repaintNow();
  return result;
}

void TreeImpl::onMouseMove(uint32_t keys, int x, int y) {
  if (drag.pressed) {
    // The button was let go where this window did not see it, so the drag ends without a drop.
    if (!(keys & plat::MK_LBUTTON)) {
      drag.cancel();
    } else {
      const Vect2 cursor = cursorPoint();
      // From the start of the drag the mouse is captured, so moves outside the window still
      // arrive; onLeftButtonUp releases it.
      if (drag.track(cursor.x, cursor.y) && plat::captureWindow() != handle()) plat::setCapture(handle());
      repaintNow();
      return;
    }
  }
  if (!drag.pressed && pressedRow && tree) {
    Rect line;
    if (!lineRectOf(pressedRow, line, true)) line = Rect();
    tree->onRowMouseMove(pressedRow, line, pointToRowSpace(x, y));
  }
  _ContainerWindow::onMouseMove(keys, x, y);
}

void TreeImpl::onMouseWheel(int delta) {
  // The delta counts as pixels, so 120 moves the view up by 120; updateScrollBars then limits the
  // offset before it is used.
  scrollOffset.y -= delta;
  updateScrollBars();
  if (tree) tree->_arrangeChildren();
  repaintNow();
  _ContainerWindow::onMouseWheel(delta);
}

void TreeImpl::onLeftButtonDoubleClick(int x, int y) {
  takeFocus();
  if (tree) {
    if (PropertyRow* row = rowUnder(x, y)) {
      refl::SharedPtr<PropertyRow> hold(row);
      // On the value widget activation comes first and toggling is the fallback; elsewhere it is
      // the other way round.
      if (holds(row->widgetRect(), pointToRowSpace(x, y))) {
        if (!row->activate(tree, true)) toggleRow(row);
      } else if (!toggleRow(row)) {
        row->activate(tree, false);
      }
    }
  }
  _ContainerWindow::onLeftButtonDoubleClick(x, y);
}

void TreeImpl::onLeftButtonDown(uint32_t, int x, int y) {
  takeFocus();
  if (!tree) return;
  PropertyRow* row = rowUnder(x, y);
  if (row && !row->takesFocus()) row = row->parent();
  if (!row) {
    repaintNow();
    return;
  }
  // True means the row has taken the press: later moves and the release go to pressedRow, and no
  // drag is armed.
  if (tree->onRowLMBDown(row, row->rowRect(), pointToRowSpace(x, y))) {
    pressedRow = row;
    return;
  }
  // Looked up again, because onRowLMBDown may have changed the rows. An inlined row gives way to
  // its parent.
  PropertyRow* dragged = rowUnder(x, y);
  if (dragged) {
    if (!dragged->takesFocus() || dragged->inlined) dragged = dragged->parent();
  }
  if (!dragged || dragged->readOnly || tree->widget()) return;
  const Vect2 cursor = cursorPoint();
  drag.press(dragged, cursor.x, cursor.y);
}

void TreeImpl::onLeftButtonUp(uint32_t keys, int x, int y) {
  if (drag.pressed) {
    if (plat::captureWindow() == handle()) plat::releaseCapture();
    const Vect2 cursor = cursorPoint();
    drag.drop(cursor.x, cursor.y);
    plat::invalidateRect(handle(), nullptr, false);
  }
  if (pressedRow) {
    PropertyRow* row = pressedRow;
    // Cleared before the call, so a message handled during onRowLMBUp finds no pressed row.
    pressedRow = nullptr;
    if (tree) tree->onRowLMBUp(row, row->rowRect(), pointToRowSpace(x, y));
  }
  _ContainerWindow::onLeftButtonUp(keys, x, y);
}

void TreeImpl::onMiddleButtonDown(uint32_t keys, int x, int y) {
  takeFocus();
  PropertyRow* row = tree ? rowUnder(x, y) : nullptr;
  if (row && hitCode(row, x, y, row->rowRect()) != 0) {
    tree->model()->setFocusedRow(row);
    repaintNow();
  }
  _ContainerWindow::onMiddleButtonDown(keys, x, y);
}

void TreeImpl::onRightButtonDown(uint32_t keys, int x, int y) {
  takeFocus();
  if (tree) {
    if (PropertyRow* row = rowUnder(x, y)) {
      tree->model()->setFocusedRow(row);
      repaintNow();
      tree->onRowRMBDown(row, row->rowRect(), pointToRowSpace(x, y));
    } else {
      tree->onRowRMBDown(tree->model()->root(), clientRect(), pointToRowSpace(x, y));
    }
  }
  _ContainerWindow::onRightButtonDown(keys, x, y);
}

void TreeImpl::onPaint() {
  // Rows may be changing while a handler runs, so the request is only noted; onMessage calls again
  // when the outermost message is done.
  if (insideMessage) {
    paintPending = true;
    return;
  }
  paintPending = false;
  plat::PaintStruct paint;
  const plat::HDC dc = plat::beginPaint(handle(), paint);
  BufferedPaint buffer;
  buffer.begin(dc);
  paintContents(buffer.memoryDC);
  buffer.end();
  plat::endPaint(handle(), paint);
  _ContainerWindow::onPaint();
}

Win32::LRESULT TreeImpl::onGetDialogCode(uint32_t key, Win32::MSG* message) {
  // Enter is kept from the dialog, and Escape only while the filter is open, so that Escape can
  // otherwise close the dialog. Tab is not claimed below and still moves between controls.
  if (!message || key == plat::VK_RETURN || (key == plat::VK_ESCAPE && tree && tree->filterMode))
    return plat::DLGC_WANTALLKEYS;
  return plat::DLGC_WANTARROWS | plat::DLGC_WANTCHARS;
}

}  // namespace ww
