/*
 * Shows objects as editable rows: each attached serializer writes its object into the model's
 * rows, and apply() runs the same serializers over an input archive to carry the rows back. A
 * change in the model arrives in onModelUpdated, which closes the editor, updates the objects when
 * immediateUpdate is set, tells listeners and repaints. The open editor and a pressed drag both
 * refer to rows by plain pointer, so code that rebuilds rows ends both first. Layout is lazy:
 * needUpdate marks it stale and updateHeights recomputes it.
 */
#include "proptree/property_tree.h"

#include "platform/window.h"
#include "proptree/property_iarchive.h"
#include "proptree/property_oarchive.h"
#include "proptree/property_row.h"
#include "proptree/row_filter.h"
#include "proptree/tree_impl.h"
#include "proptree/tree_model.h"
#include "refl/Archive.h"
#include "widgets/entry.h"

namespace ww {

PropertyTree::PropertyTree(int border)
    : _ContainerWithWindow(new TreeImpl(this), border), TreeConfig(TreeConfig::defaultConfig()) {
  _setMinimalSize(0, 0);
  model_ = new PropertyTreeModel;
  // These fields are handed to the model here. Writing them directly later does not reach it, so
  // go through setExpandLevels and setUndoEnabled.
  model_->setExpandLevels(expandLevels);
  model_->setUndoEnabled(undoEnabled);
  model_->setUndoWholeTree(undoWholeTree);
  model_->signalChanged.connect(this, &PropertyTree::onModelUpdated);
  filterEntry_ = new FilterEntry(this);
  filterEntry_->_setParent(this);
  filterEntry_->signalChanged.connect(this, &PropertyTree::onFilterChanged);
  DrawingResources::instance().acquire();
}

// The view is told to let go of the tree before the members go. An editor still open is dropped
// without a commit.
PropertyTree::~PropertyTree() {
  DrawingResources::instance().release();
  if (TreeImpl* view = impl()) view->detachTree();
  filterEntry_ = nullptr;
  released_.clear();
  widget_ = nullptr;
}

// The cast holds because the constructor passes a TreeImpl as the window. The result is null once
// there is no window, which several callers check.
TreeImpl* PropertyTree::impl() const { return static_cast<TreeImpl*>(window_.get()); }

Entry* PropertyTree::filterEntry() const { return filterEntry_.get(); }

// ---- Attached objects ------------------------------------------------------------------------

void PropertyTree::fillModel(PropertyTreeModel& model, const refl::Serializer& serializer) const {
  PropertyOArchive archive(&model);
  archive.setFilter(filter);
  serializer(archive, "", "");
}

void PropertyTree::attach(const refl::Serializer& serializer) {
  attached_.clear();
  attached_.push_back(serializer);
  revert();
}

void PropertyTree::attach(const std::vector<refl::Serializer>& serializers) {
  attached_.clear();
  for (const refl::Serializer& serializer : serializers) attached_.push_back(serializer);
  revert();
}

// Children are cut loose from the root first, because their parent pointer is not counted and
// would dangle in a row that somebody else still holds.
void PropertyTree::detach() {
  interruptDrag();
  releaseWidget();
  attached_.clear();
  PropertyRow* root = model_->root();
  for (auto& child : root->children) child->setParent(nullptr);
  root->children.clear();
  update();
}

// Rebuilds the rows from the objects. Text in an open editor is discarded, not committed. With
// objects A, B and C, the model is filled from A, then B and C are each read into a temporary
// model and merged, leaving the rows all three share.
void PropertyTree::revert() {
  interruptDrag();
  releaseWidget();
  if (attached_.empty()) {
    model_->clear();
  } else {
    fillModel(*model_, attached_.front());
    for (std::size_t i = 1; i < attached_.size(); ++i) {
      PropertyTreeModel other;
      fillModel(other, attached_[i]);
      model_->root()->mergeOtherObject(other.root());
    }
  }
  if (filterMode) {
    // Rebuilt rows may have unparsed labels, so these are made current before the filter runs over
    // them again.
    model_->root()->refreshLabels();
    onFilterChanged();
  }
  update();
  updateAttachedPropertyTree();
}

// Every attached object is read from the same rows, each through an input archive of its own.
void PropertyTree::apply() {
  for (const refl::Serializer& serializer : attached_) {
    PropertyIArchive archive(model_.get());
    archive.setFilter(filter);
    serializer(archive, "", "");
  }
}

void PropertyTree::attachPropertyTree(PropertyTree* other) {
  if (attachedPropertyTree) attachedPropertyTree->signalChanged.disconnect(this);
  attachedPropertyTree = other;
  updateAttachedPropertyTree();
}

void PropertyTree::updateAttachedPropertyTree() {
  if (!attachedPropertyTree) return;
  std::vector<refl::Serializer> serializers;
  for (const TreePath& path : model_->selection()) {
    PropertyRow* row = model_->rowAt(path);
    // A non-null row is not proof enough: it counts only if its own path equals the stored one.
    if (!row || model_->pathOf(row) != path) continue;  // the row is gone
    // An inlined row without a binding stands in for its direct parent, so selecting it shows the
    // parent's object.
    const PropertyRow* source = !row->serializer && row->inlined && row->parent() ? row->parent() : row;
    const refl::Serializer& serializer = source->serializer;
    if (serializer) serializers.push_back(serializer);
  }
  // An empty list is passed on too. It makes the other tree clear its rows.
  attachedPropertyTree->attach(serializers);
}

void PropertyTree::setExpandLevels(int levels) {
  expandLevels = levels;
  model_->setExpandLevels(levels);
}

void PropertyTree::setUndoEnabled(bool enabled, bool full) {
  undoEnabled = enabled;
  undoWholeTree = full;
  model_->setUndoEnabled(enabled);
  model_->setUndoWholeTree(full);
}

// Works on a temporary model, so the tree's own rows stay untouched. The labels must be parsed
// before the digest is read, since the "&" prefix is what sends a child's text into its parent's
// digest.
std::u16string PropertyTree::digestOf(const refl::Serializer& serializer) {
  PropertyTreeModel model;
  fillModel(model, serializer);
  model.root()->refreshLabels();
  return model.root()->digestText();
}

void PropertyTree::onModelUpdated() {
  // The change may have removed the pressed row; a revert would end the press as well.
  interruptDrag();
  releaseWidget();
  // The order matters: objects are written before listeners hear of the change, and re-read only
  // afterwards, so that autoRevert picks up what listeners altered. Without immediateUpdate the
  // objects keep their old values, and the signal comes last; a listener can then call apply().
  if (immediateUpdate) {
    apply();
    signalChanged.emit();
    if (autoRevert) revert();
  }
  setFocus();
  update();
  updateAttachedPropertyTree();
  if (!immediateUpdate) signalChanged.emit();
}

// ---- Display -----------------------------------------------------------------------------------

void PropertyTree::update() {
  needUpdate = true;
  if (TreeImpl* view = impl())
    plat::redrawWindow(view->handle(), nullptr, plat::RDW_INVALIDATE | plat::RDW_UPDATENOW);
}

void PropertyTree::redraw() {
  if (TreeImpl* view = impl()) plat::redrawWindow(view->handle(), nullptr, plat::RDW_INVALIDATE);
}

void PropertyTree::updateHeights() {
  needUpdate = false;
  PropertyRow* root = model_->root();
  root->measure(this);
  TreeImpl* view = impl();
  // place() adds the line heights to this value, so it must start at 0 on every pass.
  view->contentSize.y = 0;
  const int inset = compact ? 0 : 4;
  plat::Rect client;
  plat::getClientRect(view->handle(), client);
  // Outside compact mode a client area 200 wide gives rows from x 4 to 196. treeSize adds the same
  // two insets back as its margin of 8.
  const Rect rowArea(inset, inset, client.right - inset, client.bottom - inset);
  int extraSpace = 0;
  root->place(this, rowArea, inset, inset, &view->contentSize.y, &extraSpace);
  view->updateScrollBars();
}

Vect2 PropertyTree::treeSize() const {
  const int margin = compact ? 0 : 8;
  return impl()->contentSize + Vect2(margin, margin);
}

void PropertyTree::ensureVisible(PropertyRow* row, bool update) { impl()->ensureVisible(row, update); }

Vect2 PropertyTree::toScreen(Vect2 point) const {
  const TreeImpl* view = impl();
  // Tree to window coordinates: add the view area's corner, subtract the scroll offset. With y
  // 500, a corner at 20 and a scroll of 480, the point lies at 40 in the window.
  plat::Point p{point.x + view->area.minX - view->scrollOffset.x, point.y + view->area.minY - view->scrollOffset.y};
  plat::clientToScreen(view->handle(), p);
  return Vect2(p.x, p.y);
}

bool PropertyTree::hasFocusOrInplaceInFocus() const {
  const plat::WindowHandle focus = plat::focusWindow();
  const plat::WindowHandle own = impl()->handle();
  // The child test covers the in-place editor, whose field has a window of its own inside the
  // tree's.
  return focus && (focus == own || plat::isChild(own, focus));
}

// ---- In-place editor ---------------------------------------------------------------------------

bool PropertyTree::spawnWidget(PropertyRow* row, bool force) {
  // False here means that no new editor was opened; the current one stays, uncommitted.
  if (widget_ && widget_->row == row) return false;
  interruptDrag();
  // The old editor commits before makeEditor runs, so the new one is built from rows that already
  // hold that value. It stays closed even if no new editor follows.
  setWidget(nullptr);
  PropertyRowWidget* editor = nullptr;
  if (!row->readOnly || (force && row->activatableReadOnly)) editor = row->makeEditor(this);
  setWidget(editor);
  return editor != nullptr;
}

void PropertyTree::setWidget(PropertyRowWidget* editor) {
  refl::SharedPtr<PropertyRowWidget> incoming = editor;
  if (widget_) {
    // Kept until the current message has been handled: the commit may reach the tree
    // again, and the editor may be replaced from inside its own field's handler.
    refl::SharedPtr<PropertyRowWidget> old = widget_;
    // Cleared before the commit, which may lead back to releaseWidget. That call then finds no
    // editor, and the old one is retired once, below.
    widget_ = nullptr;
    old->commit();
    retire(old);
  }
  widget_ = incoming;
  model_->cancelUpdate();
  if (widget_) {
    if (Widget* actual = widget_->actualWidget()) actual->_setParent(this);
    // Places and shows the new editor, or releases it again at once if its row is not shown.
    _arrangeChildren();
  }
}

// Closes the editor without writing its value. setWidget(nullptr) is the way to close it with a
// commit.
void PropertyTree::releaseWidget() {
  if (!widget_) return;
  refl::SharedPtr<PropertyRowWidget> old = widget_;
  widget_ = nullptr;
  retire(old);
}

void PropertyTree::retire(const refl::SharedPtr<PropertyRowWidget>& editor) {
  // A gone editor hears nothing more from its field: a late notice (the hidden field
  // losing the focus) would otherwise write into rows rebuilt since.
  if (auto* slots = dynamic_cast<sig::has_slots*>(editor.get())) slots->disconnectAll();
  if (Widget* actual = editor->actualWidget()) actual->hide();
  released_.push_back(editor);
  // One request at a time; without a window the tree's end frees them.
  if (released_.size() == 1) impl()->requestFreeEditors();
}

void PropertyTree::freeReleasedWidgets() {
  std::vector<refl::SharedPtr<PropertyRowWidget>> released;
  // The list is empty before the first editor dies, so one retired during that cleanup sees size 1
  // and places a new request.
  released.swap(released_);
  released.clear();  // an editor's end may release others: they wait for the next request
}

// ---- Rows and focus ----------------------------------------------------------------------------

void PropertyTree::onRowSelected(PropertyRow* row, bool addSelection, bool adjustCursorX) {
  if (!row) return;
  if (!row->isRoot()) {
    // Adding a row that is already selected takes it out again, but only while others are selected
    // too; the last one stays. The root is not selected, though it is still scrolled to and
    // signalled.
    if (addSelection && row->selected && model_->selection().size() > 1)
      model_->selectRow(row, false, false);
    else
      model_->selectRow(row, true, !addSelection);
  }
  ensureVisible(row, true);
  if (adjustCursorX) {
    PropertyRow* owner = row->lineOwner();
    // The place within the line: 0 for the line's owner, 2 for the second row inlined after its
    // text, -1 for the first one before it.
    cursorX = owner ? owner->inlineIndex(this, row) : 0;
  }
  updateAttachedPropertyTree();
  signalSelected.emit();
}

PropertyRow* PropertyTree::selectedRow() const {
  const auto& selection = model_->selection();
  return selection.empty() ? nullptr : model_->rowAt(selection.front());
}

void PropertyTree::selectByAddress(const void* object) {
  std::vector<TreePath> paths;
  // An object without a row leaves the list empty, which clears the selection.
  if (PropertyRow* row = model_->root()->rowForObject(object)) paths.push_back(model_->pathOf(row));
  model_->setSelection(paths);
}

// Used when a row collapses: a focused row beneath it would be hidden, so the selection moves up
// to the collapsed row. A focus elsewhere is left alone.
void PropertyTree::selectIfHoldingFocus(PropertyRow* row) {
  PropertyRow* focused = model_->focusedRow();
  if (focused == row || (focused && focused->isDescendantOf(row))) model_->selectRow(row, true, true);
}

void PropertyTree::expandRow(PropertyRow* row, bool expanded) {
  if (!row) return;
  row->setExpandedRecursive(expanded);
  if (!row->expanded) selectIfHoldingFocus(row);
  // Only marks the layout; repainting is left to the caller.
  needUpdate = true;
}

void PropertyTree::expandParents(PropertyRow* row) {
  if (!row) return;
  PropertyRow* owner = row->lineOwner();
  // Starts above the line's owner, because an inlined row is drawn on that line and needs only the
  // rows over it expanded.
  for (PropertyRow* r = owner ? owner->parent() : nullptr; r; r = r->parent()) expandRow(r, true);
}

void PropertyTree::expandAll(PropertyRow* row) {
  if (row) {
    row->setExpandedDeep(this, true);
  } else {
    // Walks a copy of the list, which keeps the children alive and the loop valid should expanding
    // a row change the original.
    for (auto& child : std::vector(model_->root()->children)) child->setExpandedDeep(this, true);
  }
  update();
}

void PropertyTree::collapseAll(PropertyRow* row) {
  if (row) {
    row->setExpandedDeep(this, false);
    selectIfHoldingFocus(row);
  } else {
    for (auto& child : std::vector(model_->root()->children)) child->setExpandedDeep(this, false);
  }
  update();
}

void PropertyTree::activateRow(PropertyRow* row) {
  interruptDrag();
  if (row) row->activate(this, false);
}

void PropertyTree::interruptDrag() {
  TreeImpl* view = impl();
  if (!view) return;
  // Forgotten even when no drag is in progress, since the row may be about to disappear.
  view->pressedRow = nullptr;
  if (!view->drag.pressed) return;
  view->drag.cancel();
  // The mouse capture is given up only if this window holds it, so another window's capture is not
  // broken.
  if (plat::captureWindow() == view->handle()) plat::releaseCapture();
  redraw();
}

// ---- Widget ------------------------------------------------------------------------------------

void PropertyTree::visitChildren(WidgetVisitor& visitor) {
  if (!widget_) return;
  if (Widget* actual = widget_->actualWidget()) visitor.visit(*actual);
}

void PropertyTree::serialize(refl::Archive& ar) {
  Widget::serialize(ar);
  if (ar.filter(1) && ar.isInput()) update();
  if (!ar.filter(2)) return;
  // Asked only when saving. On loading it starts as false, and the focus is taken only if the
  // archive says so.
  bool focused = ar.isOutput() && hasFocusOrInplaceInFocus();
  ar(focused, "focused", "");
  ar(impl()->scrollOffset, "offset", "");
  model_->serialize(ar, this);
  if (ar.isInput()) {
    // Must follow the model's own data, which determines the focused row; it may move the scroll
    // offset just read.
    ensureVisible(model_->focusedRow(), true);
    updateAttachedPropertyTree();
    if (focused) setFocus();
    update();
    signalSelected.emit();
  }
}

void PropertyTree::ensureFocus() { _ContainerWithWindow::ensureFocus(); }

void PropertyTree::_arrangeChildren() {
  TreeImpl* view = impl();
  if (widget_) {
    PropertyRow* row = widget_->row;
    Widget* actual = widget_->actualWidget();
    if (row && row->isShown(this)) {
      if (actual) {
        const Vect2 shift(view->area.minX - view->scrollOffset.x, view->area.minY - view->scrollOffset.y);
        actual->_setPosition(row->widgetRect().translated(shift));
        // Only a hidden editor is shown and given the focus, so later layouts move it without
        // taking the focus again.
        if (!actual->isVisible()) {
          actual->show();
          actual->setFocus();
        }
      }
    } else {
      // The row is no longer shown, for example after a collapse; its editor goes without a
      // commit.
      releaseWidget();
    }
  }
  if (filterEntry_) {
    plat::Rect client;
    plat::getClientRect(view->handle(), client);
    // The right edge stays clear of the scroll bar: a client width of 300 and a bar of 17 put it
    // at 281.
    filterEntry_->_setPosition(Rect(kFilterEntryX, kFilterEntryY,
                                    client.right - plat::systemMetric(plat::SM_CXVSCROLL) - 2,
                                    kFilterEntryY + filterEntry_->_minimalSize().y));
  }
}

}  // namespace ww
